// The template's script files as text: reading with their encoding,
// resolving their names, and the joined JavaScript text with its line map.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace ulvek::script {

// One script file: the name the engine reports it under and its text
// (lines end with LF).
struct ScriptFile {
    QString path;
    QString text;
};

// Bytes to text: a byte-order mark says UTF-8 or UTF-16 (LE/BE); without
// one, UTF-8 when the bytes are valid UTF-8, else Windows-1252 (the files
// were written on Windows). CRLF and lone CR become LF.
QString DecodeScriptBytes(const QByteArray& bytes);

// Reads a file; false with the reason in `why` when it cannot be read.
bool ReadScriptFile(const QString& path, ScriptFile& out, QString& why);

// A script file name from the template, as a path: a name that starts with
// "{root}" (in this case) has every "{root}" replaced by the environment
// variable ULVEKTOOLSROOT (empty when unset); then it is resolved against
// the template's folder, unconfined (a script may live anywhere the
// template names). False with the reason in `why`.
bool ResolveScriptName(const QString& templateFolder, const QString& name, QString& path, QString& why);

// The JavaScript text of several files: each between a start and an end
// banner naming its file, so a reader of the joined text sees where each
// part came from. `Locate` maps a line of the joined text (from 1) back to
// its file and line; banner lines map to the file that follows or
// precedes with line 0.
class CJoinedScript {
public:
    explicit CJoinedScript(const std::vector<ScriptFile>& files);
    const QString& Text() const { return m_text; }
    void Locate(int joinedLine, QString& file, int& line) const;

private:
    struct Part {
        int firstLine; // joined line of the file's first line
        int lines;
        QString file;
    };
    QString m_text;
    std::vector<Part> m_parts;
};

// The line `line` (from 1) of `text`, without its end; empty when beyond.
QString LineOf(const QString& text, int line);

} // namespace ulvek::script
