/*
 * Registers the program for the current user by writing four small text files below one data
 * folder, and undoes this by deleting them. Register first builds the contents, quoting the
 * program path in two ways because the service file and the desktop entry follow different rules,
 * then writes the files one after another and has the desktop tool reread the file types. Writing,
 * removing and checking share the same path functions, so they agree on where the files lie.
 * Nothing is kept in memory between calls: the files are the whole state.
 */
#include "app/Registration.h"

#include "app/BusServer.h"

#include "platform/Trace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace ulvek::registration {

namespace {

// Goes through QSaveFile, which fills a temporary file and puts it in place on commit, so a failed
// write leaves an earlier file as it was. error may be null.
bool writeFile(const QString& path, const QByteArray& data, QString* error)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        if (error)
            *error = QStringLiteral("cannot create the folder of %1").arg(path);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// Lets the desktop learn the new file type when the tool is there; the
// registration stands without it (the next login refreshes the database).
void refreshMimeDatabase()
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-mime-database"));
    if (tool.isEmpty())
        return;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, { DataHome() + QStringLiteral("/mime") });
    // Waits up to 10 s, then kills the tool and allows 1 s for its end, so a hanging tool cannot
    // hold up registration for good. A tool that could not be started lands here too.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        Trace(TraceBase, QStringLiteral("update-mime-database did not finish"));
    }
}

} // namespace

QString DataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString ServiceFilePath()
{
    return DataHome() + QStringLiteral("/dbus-1/services/%1.service").arg(QLatin1String(kServiceName));
}

QString DesktopFilePath()
{
    return DataHome() + QStringLiteral("/applications/ulvek-nomira.desktop");
}

QString InterfaceFilePath()
{
    return DataHome() + QStringLiteral("/dbus-1/interfaces/%1.xml").arg(QLatin1String(busserver::kInterface));
}

QString MimeFilePath()
{
    return DataHome() + QStringLiteral("/mime/packages/ulvek-nomira.xml");
}

QString DesktopExecQuote(const QString& word)
{
    // Exec rules: reserved characters need double quotes, inside which " ` $
    // and \ take a backslash; then the whole value is a string value, whose
    // backslashes are escaped once more. A literal % is written %%.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty word needs the quotes too, or it would vanish from the command line.
    bool quote = word.isEmpty();
    for (QChar c : word)
        quote = quote || reserved.contains(c);
    QString out;
    for (QChar c : word) {
        if (c == u'%') {
            out += QLatin1String("%%");
            continue;
        }
        if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            out += u'\\';
        out += c;
    }
    if (quote)
        out = u'"' + out + u'"';
    // Has to come last, so that it also doubles the backslashes added above. Example: /opt/a b$c
    // is quoted for its space and becomes "/opt/a b\$c", then "/opt/a b\\$c". A backslash in the
    // path itself ends up as four.
    out.replace(u'\\', QLatin1String("\\\\"));
    return out;
}

QString ShellQuote(const QString& word)
{
    QString out = word;
    // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
    // quote added and the text reopened: it's becomes 'it'\''s'.
    out.replace(u'\'', QLatin1String("'\\''"));
    return u'\'' + out + u'\'';
}

bool Register(const QString& programPath, QString* error)
{
    const QString program = QFileInfo(programPath).absoluteFilePath();
    const QByteArray service = QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2 /Automation\n")
                                   .arg(QLatin1String(kServiceName), ShellQuote(program))
                                   .toUtf8();
    // One arg call fills both markers in a single pass, so a percent sign in the path is not taken
    // for a marker. %f is no marker and stays for the desktop, which puts the opened file there.
    const QByteArray desktop = QStringLiteral("[Desktop Entry]\n"
                                              "Type=Application\n"
                                              "Name=Ulvek_Nomira\n"
                                              "Comment=Configure and commission variable-speed drives\n"
                                              "Exec=%1 %f\n"
                                              "MimeType=%2;\n"
                                              "Terminal=false\n"
                                              "Categories=Development;Engineering;\n")
                                   .arg(DesktopExecQuote(program), QLatin1String(kMimeType))
                                   .toUtf8();
    const QByteArray mime
        = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                         "  <mime-type type=\"%1\">\n"
                         "    <comment>Ulvek_Nomira configuration</comment>\n"
                         "    <sub-class-of type=\"application/xml\"/>\n"
                         "    <glob pattern=\"*.uln\"/>\n"
                         "  </mime-type>\n"
                         "</mime-info>\n")
              .arg(QLatin1String(kMimeType))
              .toUtf8();
    // The first failure ends the chain, so error names that file and the later ones are not tried.
    if (!writeFile(ServiceFilePath(), service, error) || !writeFile(DesktopFilePath(), desktop, error)
        || !writeFile(MimeFilePath(), mime, error)
        || !writeFile(InterfaceFilePath(), busserver::IntrospectionDocument().toUtf8(), error))
        return false;
    refreshMimeDatabase();
    return true;
}

bool Unregister(QString* error)
{
    bool ok = true;
    for (const QString& path : { ServiceFilePath(), DesktopFilePath(), MimeFilePath(), InterfaceFilePath() }) {
        // A failure does not end the loop, so the other files still go; error then names the last
        // one that stayed.
        if (QFile::exists(path) && !QFile::remove(path)) {
            ok = false;
            if (error)
                *error = QStringLiteral("cannot remove %1").arg(path);
        }
    }
    if (ok)
        refreshMimeDatabase();
    return ok;
}

// Checks existence alone: files written for a program at another path count as well.
bool IsRegistered()
{
    return QFile::exists(ServiceFilePath()) && QFile::exists(DesktopFilePath())
        && QFile::exists(MimeFilePath()) && QFile::exists(InterfaceFilePath());
}

} // namespace ulvek::registration
