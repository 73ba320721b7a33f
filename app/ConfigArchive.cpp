/*
 * Packs a configuration and its template into a flat zip and unpacks such a zip again. Export
 * holds both files in memory until zip_close writes them. Import runs in stages whose order
 * matters: ExtractAll checks the entries and unpacks them to a scratch folder, the configuration
 * tells where its template belongs, the questions are asked, and only then is the template
 * written, followed by the configuration. Both directions refuse an absolute template reference,
 * but only export needs the template to be in the catalog already.
 */
#include "app/ConfigArchive.h"

#include "platform/Path.h"
#include "platform/SafeFile.h"
#include "platform/Xml.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <zip.h>

#include <memory>
#include <vector>

namespace configarchive {
namespace {

// zip_discard closes without writing changes, so an early return during an export leaves the
// target file as it was.
struct ZipCloser {
    void operator()(zip_t* z) const
    {
        if (z)
            zip_discard(z);
    }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
    void operator()(zip_file_t* f) const
    {
        if (f)
            zip_fclose(f);
    }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

QString ZipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text is copied into a QString before zip_error_fini, which may free the string libzip
    // returned.
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// On failure `why` names the path, and `bytes` may hold a part of the file.
bool ReadWholeFile(const QString& path, QByteArray& bytes, QString* why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    bytes = file.readAll();
    // readAll returns whatever it got and has no failure result of its own, so a read that broke
    // off shows only in error().
    if (file.error() != QFileDevice::NoError) {
        *why = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return true;
}

// The last component of a reference written on Windows or Linux.
QString BareName(const QString& reference)
{
    // With no separator both searches give -1, so the cut is at 0 and the whole reference is
    // returned. "acme\drives/x.qvt" gives "x.qvt".
    const qsizetype cut = std::max(reference.lastIndexOf(u'/'), reference.lastIndexOf(u'\\'));
    return reference.mid(cut + 1);
}

bool StartsWithDriveLetter(const QString& name)
{
    // Only ASCII letters count as drives. "C:x.qvt" matches too, although no separator follows the
    // colon.
    return name.size() >= 2 && name[1] == u':' && name[0].isLetter() && name[0].unicode() < 128;
}

// Why an entry name may not be unpacked; empty when it is a bare file name.
QString RefusedName(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("it has no name");
    // The backslash is tested as well because Linux would take it as an ordinary character of the
    // name.
    if (name.contains(u'/') || name.contains(u'\\'))
        return QStringLiteral("it names a folder");
    if (name == u"." || name == u"..")
        return QStringLiteral("it names a folder");
    if (StartsWithDriveLetter(name))
        return QStringLiteral("it names a drive");
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("its name holds a control character");
    }
    return {};
}

// Why an entry is not a regular file by its stored attributes; empty when it
// is one (or the attributes do not say).
QString RefusedKind(zip_t* archive, zip_uint64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0)
        return QStringLiteral("its attributes cannot be read");
    if (opsys == ZIP_OPSYS_UNIX) {
        // Unix entries keep the file mode in the upper 16 bits: 0x81A40000 gives 0x81A4, octal
        // 100644, a regular file.
        const mode_t mode = attributes >> 16;
        const mode_t type = mode & S_IFMT;
        if (type == S_IFLNK)
            return QStringLiteral("it is a symbolic link");
        if (type == S_IFDIR)
            return QStringLiteral("it is a folder");
        // Type 0 means that the archiver stored no file type, so such an entry is let through.
        if (type != 0 && type != S_IFREG)
            return QStringLiteral("it is not a regular file");
    } else if (opsys == ZIP_OPSYS_DOS && (attributes & 0x10) != 0) {
        return QStringLiteral("it is a folder");
    }
    return {};
}

// ExtractAll adds one of these per archive entry in archive order, so the position in the vector
// is also the zip index.
struct Extracted {
    QString name;
    QString path; // in the private temporary folder
};

} // namespace

QString OutputFileName(const QString& inputPath, bool exportMode)
{
    const QString name = QFileInfo(inputPath).fileName();
    const QString from = exportMode ? QStringLiteral(".uln") : QStringLiteral(".zip");
    const QString to = exportMode ? QStringLiteral(".zip") : QStringLiteral(".uln");
    // "b.ZIP" does not match and comes back unchanged, which makes ImportConfiguration refuse it.
    if (name.endsWith(from, Qt::CaseSensitive))
        return name.left(name.size() - from.size()) + to;
    return name;
}

std::optional<QString> TemplateOfConfiguration(
    const QByteArray& configuration, const QString& configName, const QString& catalogFolder, QString* why)
{
    CZelXml xml;
    if (!xml.LoadFromBuffer(configuration, configName)) {
        *why = xml.LastError();
        return std::nullopt;
    }
    CZelXmlNode node;
    // The surrounding blanks are trimmed, so an element that holds only line breaks counts as
    // naming no template.
    if (xml.GoToXPath(QStringLiteral("/configuration/template"), node) != 0
        || node.Text().trimmed().isEmpty()) {
        *why = QStringLiteral("%1 names no template (element configuration/template)").arg(configName);
        return std::nullopt;
    }
    const QString reference = node.Text().trimmed();
    // Tested before the path is resolved, so that the reason given is the absolute path. The drive
    // test catches "C:\x.qvt", which Linux would treat as a relative name.
    if (reference.startsWith(u'/') || reference.startsWith(u'\\') || StartsWithDriveLetter(reference)) {
        *why = QStringLiteral(
            "the template \"%1\" is an absolute path; it must be relative to the catalog folder")
                   .arg(reference);
        return std::nullopt;
    }
    if (catalogFolder.isEmpty()) {
        *why = QStringLiteral("there is no catalog folder to find the template \"%1\" in").arg(reference);
        return std::nullopt;
    }
    QString resolveWhy;
    const auto path = pathutil::resolve(
        catalogFolder, reference, { .confineToBase = true, .mustExist = true }, &resolveWhy);
    if (!path) {
        *why = QStringLiteral("the template \"%1\": %2").arg(reference, resolveWhy);
        return std::nullopt;
    }
    // A reference to an existing folder gets through mustExist, so the kind is tested separately.
    if (!QFileInfo(*path).isFile()) {
        *why = QStringLiteral("the template \"%1\" names no file").arg(reference);
        return std::nullopt;
    }
    return path;
}

ExportResult ExportConfiguration(
    const QString& configPath, const QString& catalogFolder, const QString& archivePath)
{
    // `ok` stays false until zip_close has succeeded, so each early return reports a failure with
    // the text its step left in `error`.
    ExportResult result;
    QByteArray configuration;
    if (!ReadWholeFile(configPath, configuration, &result.error))
        return result;
    const QString configName = QFileInfo(configPath).fileName();
    const auto templatePath
        = TemplateOfConfiguration(configuration, configName, catalogFolder, &result.error);
    if (!templatePath)
        return result;
    QByteArray templateBytes;
    if (!ReadWholeFile(*templatePath, templateBytes, &result.error))
        return result;
    const QString templateName = QFileInfo(*templatePath).fileName();
    // The archive has no folders, so both names share one space. Case is ignored because the
    // import refuses names that differ only in case, and such an archive could not be unpacked
    // again.
    if (templateName.compare(configName, Qt::CaseInsensitive) == 0) {
        result.error
            = QStringLiteral("the configuration and its template have the same name %1").arg(configName);
        return result;
    }

    // ZIP_TRUNCATE: the archive is made anew, never an old one updated;
    // libzip writes a temporary file beside it and renames it over the old
    // one in zip_close, so a failure leaves the old archive whole.
    int code = 0;
    ZipPtr archive(zip_open(QFile::encodeName(archivePath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!archive) {
        result.error
            = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(archivePath), ZipErrorText(code));
        return result;
    }
    // Name and bytes are references to locals of the function, which must live until zip_close.
    // The path serves only to read the modification time.
    struct Entry {
        const QString& name;
        const QByteArray& bytes;
        QString path;
    };
    const Entry entries[]
        = { { configName, configuration, configPath }, { templateName, templateBytes, *templatePath } };
    for (const Entry& entry : entries) {
        // The buffers outlive zip_close, so libzip need not copy them.
        zip_source_t* source
            = zip_source_buffer(archive.get(), entry.bytes.constData(), entry.bytes.size(), 0);
        const zip_int64_t index = source
            ? zip_file_add(archive.get(), entry.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8)
            : -1;
        if (index < 0) {
            // libzip takes over the source only when zip_file_add succeeds. After a failed add it
            // is still ours and must be freed here.
            if (source)
                zip_source_free(source);
            result.error
                = QStringLiteral("%1: %2").arg(entry.name, QString::fromUtf8(zip_strerror(archive.get())));
            return result;
        }
        // Marks the entry as a regular file with mode 0644, whatever the mode of the file on disk.
        // RefusedKind reads this same field on import.
        zip_file_set_external_attributes(
            archive.get(), index, 0, ZIP_OPSYS_UNIX, zip_uint32_t(S_IFREG | 0644) << 16);
        const QDateTime modified = QFileInfo(entry.path).lastModified();
        if (modified.isValid())
            zip_file_set_mtime(archive.get(), index, time_t(modified.toSecsSinceEpoch()), 0);
    }
    // The buffers are read and the archive is written here, so a full disk or a missing folder
    // shows up at this point. After a failure the handle is still valid, which the error text
    // relies on.
    if (zip_close(archive.get()) != 0) {
        result.error = QStringLiteral("%1: %2").arg(
            QDir::toNativeSeparators(archivePath), QString::fromUtf8(zip_strerror(archive.get())));
        return result; // the deleter discards what was not written
    }
    // A successful zip_close has freed the handle. Without the release the deleter would discard
    // it a second time.
    archive.release();
    result.ok = true;
    return result;
}

namespace {

// Reads and checks every entry into `folder`; empty on success, else why the
// archive is refused.
QString ExtractAll(
    const QString& zipPath, const QString& folder, const Limits& limits, std::vector<Extracted>& out)
{
    // Works in three passes: names and kinds of all entries, the consistency check, then the data.
    // Nothing is unpacked until the first two have passed. Files unpacked before a later failure
    // stay in `folder`, which the caller removes.
    const QByteArray nativeZip = QFile::encodeName(zipPath);
    int code = 0;
    ZipPtr archive(zip_open(nativeZip.constData(), ZIP_RDONLY, &code));
    if (!archive)
        return QStringLiteral("it is no readable zip archive (%1)").arg(ZipErrorText(code));

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // The limit itself is still accepted: with the default, 64 entries pass and 65 are refused. An
    // empty archive passes too and is refused later for lack of a configuration.
    if (count < 0 || count > limits.maxEntries)
        return QStringLiteral("it holds %1 entries; at most %2 are accepted")
            .arg(count)
            .arg(limits.maxEntries);

    QSet<QString> seen;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        // A name that libzip cannot give becomes an empty one, which RefusedName turns down.
        const QString name = raw ? QString::fromUtf8(raw) : QString();
        QString why = RefusedName(name);
        if (why.isEmpty())
            why = RefusedKind(archive.get(), zip_uint64_t(i));
        // "A.uln" and "a.uln" count as the same name. FindEntry falls back to ignoring case, and
        // with both present its answer would depend on their order.
        if (why.isEmpty() && seen.contains(name.toCaseFolded()))
            why = QStringLiteral("the name is given twice");
        if (!why.isEmpty())
            return QStringLiteral("entry \"%1\": %2").arg(name, why);
        seen.insert(name.toCaseFolded());
        out.push_back({ name, folder + u'/' + name });
    }

    // Duplicates and overlapping entries are what the consistency check
    // looks at; names were checked above so that a refusal names the entry.
    ZipPtr checked(zip_open(nativeZip.constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!checked)
        return QStringLiteral("it is damaged (%1)").arg(ZipErrorText(code));
    // Only the verdict of this second open is wanted. The data is read through the first handle.
    checked.reset();

    int64_t total = 0;
    std::vector<char> buffer(64 * 1024);
    for (zip_int64_t i = 0; i < count; ++i) {
        const Extracted& entry = out[size_t(i)];
        ZipFilePtr in(zip_fopen_index(archive.get(), zip_uint64_t(i), 0));
        if (!in)
            return QStringLiteral("entry \"%1\": %2")
                .arg(entry.name, QString::fromUtf8(zip_strerror(archive.get())));
        QFile file(entry.path);
        // NewOnly fails when the file is already there, so one entry cannot overwrite another even
        // if the file system treats their names as equal.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return QStringLiteral("entry \"%1\": %2").arg(entry.name, file.errorString());
        int64_t size = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
            if (n < 0)
                return QStringLiteral("entry \"%1\": %2")
                    .arg(entry.name, QString::fromUtf8(zip_file_strerror(in.get())));
            if (n == 0)
                break;
            // Both sums are tested before the write, so bytes beyond a limit do not reach the
            // disk. By default an entry of exactly 33554432 bytes passes and one byte more is
            // refused, and two such entries just fill the total.
            size += n;
            total += n;
            if (size > limits.maxEntryBytes)
                return QStringLiteral("entry \"%1\" unpacks to more than %2 bytes")
                    .arg(entry.name)
                    .arg(limits.maxEntryBytes);
            if (total > limits.maxTotalBytes)
                return QStringLiteral("entry \"%1\": the archive unpacks to more than %2 bytes")
                    .arg(entry.name)
                    .arg(limits.maxTotalBytes);
            if (file.write(buffer.data(), n) != n)
                return QStringLiteral("entry \"%1\": %2").arg(entry.name, file.errorString());
        }
        // Buffered data may reach the disk only now, and the destructor would not report a failed
        // write.
        if (!file.flush())
            return QStringLiteral("entry \"%1\": %2").arg(entry.name, file.errorString());
    }
    return {};
}

const Extracted* FindEntry(const std::vector<Extracted>& entries, const QString& name)
{
    // An exact match anywhere wins over one that differs in case, hence two passes. The result
    // points into the vector, which must not grow while the pointer is in use.
    for (const Extracted& e : entries) {
        if (e.name == name)
            return &e;
    }
    for (const Extracted& e : entries) {
        if (e.name.compare(name, Qt::CaseInsensitive) == 0)
            return &e;
    }
    return nullptr;
}

} // namespace

ImportResult ImportConfiguration(const QString& zipPath, const QString& outputFolder,
    const QString& catalogFolder, IArchiveQuestions& questions, const Limits& limits)
{
    using Status = ImportResult::Status;
    ImportResult result;
    const QString zipName = QFileInfo(zipPath).fileName();
    // Sets the shared result and returns a copy, so that a check can refuse in one statement.
    // Fields filled earlier, such as templatePath, stay in it.
    auto refuse = [&](const QString& why) {
        result.status = Status::Refused;
        result.error = QStringLiteral("%1: %2").arg(zipName, why);
        return result;
    };
    if (!QFileInfo(outputFolder).isDir())
        return refuse(QStringLiteral("the output folder %1 does not exist")
                          .arg(QDir::toNativeSeparators(outputFolder)));

    // Lives until the function returns. What is needed from it is read into memory before the
    // writes begin.
    QTemporaryDir scratch; // private (0700), removed with everything in it
    if (!scratch.isValid()) {
        result.status = Status::Failed;
        result.error = QStringLiteral("no temporary folder: %1").arg(scratch.errorString());
        return result;
    }
    std::vector<Extracted> entries;
    if (const QString why = ExtractAll(zipPath, scratch.path(), limits, entries); !why.isEmpty())
        return refuse(why);

    const QString outputName = OutputFileName(zipPath, false);
    if (!outputName.endsWith(QStringLiteral(".uln")))
        return refuse(QStringLiteral("the archive's name does not end in .zip"));
    // For "b.zip" the output name is "b.uln" and the base "b", so "b.qvn" is looked for first and
    // then "b.uln". Either one is written as "b.uln".
    const QString base = outputName.left(outputName.size() - 4);
    const Extracted* configuration = FindEntry(entries, base + QStringLiteral(".qvn"));
    if (!configuration)
        configuration = FindEntry(entries, outputName);
    if (!configuration)
        return refuse(QStringLiteral("it holds no configuration %1").arg(outputName));

    QByteArray configBytes;
    QString why;
    if (!ReadWholeFile(configuration->path, configBytes, &why))
        return refuse(why);

    // The template goes where the configuration names it in the catalog, or
    // the configuration would not open; the reference may not leave it.
    CZelXml xml;
    CZelXmlNode node;
    if (!xml.LoadFromBuffer(configBytes, configuration->name)
        || xml.GoToXPath(QStringLiteral("/configuration/template"), node) != 0
        || node.Text().trimmed().isEmpty())
        return refuse(QStringLiteral("entry \"%1\" names no template").arg(configuration->name));
    const QString reference = node.Text().trimmed();
    if (reference.startsWith(u'/') || reference.startsWith(u'\\') || StartsWithDriveLetter(reference))
        return refuse(QStringLiteral("the template \"%1\" is an absolute path").arg(reference));
    if (catalogFolder.isEmpty())
        return refuse(QStringLiteral("there is no catalog folder for the template \"%1\"").arg(reference));
    // The template may be new to this catalog, so it need not exist, but its place must still lie
    // inside the catalog.
    const auto templatePath
        = pathutil::resolve(catalogFolder, reference, { .confineToBase = true, .mustExist = false }, &why);
    if (!templatePath)
        return refuse(QStringLiteral("the template \"%1\": %2").arg(reference, why));
    // The archive is flat, so a reference such as "acme\x.qvt" is looked up as "x.qvt". The second
    // test refuses a configuration that names itself as its template.
    const Extracted* templateEntry = FindEntry(entries, BareName(reference));
    if (!templateEntry || templateEntry == configuration)
        return refuse(QStringLiteral("it holds no template %1").arg(BareName(reference)));
    result.templatePath = *templatePath;

    for (const Extracted& e : entries) {
        // Entries are compared by address, which works because both pointers come from this same
        // vector.
        if (&e != configuration && &e != templateEntry)
            result.otherEntries << e.name;
    }

    QByteArray templateBytes;
    if (!ReadWholeFile(templateEntry->path, templateBytes, &why))
        return refuse(why);

    // Every question before the first write: Cancel leaves everything as it was.
    const QString configTarget = QDir(outputFolder).filePath(outputName);
    // Asked only when the file exists. A "no" ends the whole import, not just this one file.
    if (QFileInfo::exists(configTarget) && !questions.ReplaceConfiguration(configTarget)) {
        result.status = Status::Cancelled;
        return result;
    }
    // A missing template is written and an identical one is left alone, both without a question.
    // Only different bytes lead to TemplateDiffers.
    bool writeTemplate = true;
    bool templatePresent = false;
    // Serves twice: for the comparison here and as the old content that undoTemplate puts back.
    QByteArray present;
    if (QFileInfo(*templatePath).exists()) {
        templatePresent = true;
        if (!QFileInfo(*templatePath).isFile() || !ReadWholeFile(*templatePath, present, &why)) {
            result.status = Status::Failed;
            // When the path is no regular file, ReadWholeFile does not run and leaves no reason,
            // so one is made here.
            result.error = why.isEmpty() ? QStringLiteral("%1 is not a file").arg(*templatePath) : why;
            return result;
        }
        if (present == templateBytes) {
            writeTemplate = false;
        } else {
            switch (questions.TemplateDiffers(*templatePath)) {
            case TemplateChoice::Replace:
                break;
            case TemplateChoice::Keep:
                // Keep goes on with the import: the configuration is written and the catalog's
                // template stays.
                writeTemplate = false;
                break;
            case TemplateChoice::Cancel:
                result.status = Status::Cancelled;
                return result;
            }
        }
    }

    // An import is whole or not at all: when a later step fails, the template
    // goes back as it was and the folders made for it go again.
    QStringList madeFolders; // outermost first
    auto undoTemplate = [&]() {
        // A replaced template gets its old bytes back, a new one is removed, and one not yet
        // written is not touched.
        if (result.templateWritten) {
            QString ignored;
            if (templatePresent)
                WriteFileAtomically(*templatePath, present, &ignored);
            else
                QFile::remove(*templatePath);
            result.templateWritten = false;
        }
        // Innermost folders go first because rmdir removes only empty ones. A folder that has
        // meanwhile received other files therefore stays.
        for (auto it = madeFolders.crbegin(); it != madeFolders.crend(); ++it)
            QDir().rmdir(*it);
    };
    if (writeTemplate) {
        const QString folder = QFileInfo(*templatePath).absolutePath();
        // Climbs until a folder exists. With only /c present and the template at /c/a/b/x.qvt, the
        // list becomes /c/a, /c/a/b.
        for (QString f = folder; !QFileInfo::exists(f); f = QFileInfo(f).absolutePath())
            madeFolders.prepend(f);
        // The folder is inside the catalog (resolve confined it); a link met
        // on the way would have been refused there.
        if (!QDir().mkpath(folder)) {
            // Needed although no template was written: mkpath may have made the outer folders
            // before it failed.
            undoTemplate();
            result.status = Status::Failed;
            result.error = QStringLiteral("the folder %1 cannot be made").arg(folder);
            return result;
        }
        if (!WriteFileAtomically(*templatePath, templateBytes, &why)) {
            undoTemplate();
            result.status = Status::Failed;
            result.error = why;
            return result;
        }
        // Set only after the write succeeded, since undoTemplate goes by it.
        result.templateWritten = true;
    }
    // The configuration comes last, so it does not appear in the output folder when its template
    // could not be written.
    if (!WriteFileAtomically(configTarget, configBytes, &why)) {
        undoTemplate();
        result.status = Status::Failed;
        result.error = why;
        return result;
    }
    result.configurationPath = configTarget;
    result.status = Status::Imported;
    return result;
}

} // namespace configarchive
