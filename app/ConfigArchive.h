// Configuration archives: a configuration (.uln) packed with its device
// template into a zip file, and such a file unpacked again (docs/archives.md).
// libzip in-process; no zip program is started.
//
// Archives come from other installations and from anyone who mails one, so an
// import trusts nothing in them: only regular files with bare names, a bounded
// number of entries, sizes counted while reading (a header may lie), and every
// check passes before anything is written outside a private temporary folder.
// Questions (replace a file, a template that differs) go through
// IArchiveQuestions; the functions show nothing themselves.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace configarchive {

struct Limits {
    int maxEntries = 64;
    int64_t maxEntryBytes = int64_t(32) << 20;
    int64_t maxTotalBytes = int64_t(64) << 20;
};

// The output file name the dialog proposes: "a.uln" -> "a.zip" (export),
// "b.zip" -> "b.uln" (import). Only the last four characters are replaced,
// case-sensitively; another name is taken as it is.
QString OutputFileName(const QString& inputPath, bool exportMode);

// The configuration's template file: the text of configuration/template,
// relative to the catalog folder; refused when it is empty, absolute, leaves
// the catalog or names no existing regular file. nullopt with the reason.
std::optional<QString> TemplateOfConfiguration(
    const QByteArray& configuration, const QString& configName, const QString& catalogFolder, QString* why);

struct ExportResult {
    bool ok = false;
    QString error; // why not, naming the file
};

// Writes `archivePath` anew with two flat entries named as the files: the
// configuration and its template. Through a temporary file and a rename: an
// existing archive is replaced only when the new one was written whole (the
// caller asks before), and on failure nothing is left behind.
ExportResult ExportConfiguration(
    const QString& configPath, const QString& catalogFolder, const QString& archivePath);

enum class TemplateChoice { Replace, Keep, Cancel };

class IArchiveQuestions {
public:
    virtual ~IArchiveQuestions() = default;
    // An existing configuration in the output folder: replace it?
    virtual bool ReplaceConfiguration(const QString& path) = 0;
    // The catalog's template differs from the archive's.
    virtual TemplateChoice TemplateDiffers(const QString& path) = 0;
};

struct ImportResult {
    enum class Status { Imported, Refused, Cancelled, Failed };
    Status status = Status::Refused;
    QString error; // Refused, Failed: why, naming the archive entry or file
    QString configurationPath; // the configuration written (Imported)
    QString templatePath; // where the template is or went
    bool templateWritten = false;
    QStringList otherEntries; // entries that were not unpacked
};

// Unpacks `zipPath`: the configuration (the archive's name with ".uln"; a
// same-named ".qvn" wins) goes to `outputFolder` under that name, the template
// to where the configuration's reference names it in the catalog.
ImportResult ImportConfiguration(const QString& zipPath, const QString& outputFolder,
    const QString& catalogFolder, IArchiveQuestions& questions, const Limits& limits = {});

} // namespace configarchive
