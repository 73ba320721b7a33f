// Configuration archive import: a zip file from anyone, unpacked into a small
// installation (an output folder, a catalog with a template, a link out of
// the catalog, a folder beside it). The first input byte picks the answers to
// the questions, which files (or a folder in the configuration's place) are
// there already, and whether the rest is the zip file itself or a list of
// entries (name NUL content NUL ...) packed into one here. Rules: an import
// changes nothing but the configuration in the output folder and the
// template the configuration names inside the catalog (and the folders on
// the way to it there); a refusal, a cancel or a failure changes nothing; a
// refusal says why.
#include "FuzzSupport.h"

#include "app/ConfigArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <zip.h>

#include <array>
#include <map>

using namespace configarchive;

namespace {

const QByteArray kTemplate = "<template>present</template>\n";

struct Answers : IArchiveQuestions {
    bool replace = false;
    TemplateChoice choice = TemplateChoice::Cancel;
    bool ReplaceConfiguration(const QString&) override { return replace; }
    TemplateChoice TemplateDiffers(const QString&) override { return choice; }
};

void Write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(f.write(bytes) == bytes.size());
}

// Every file, folder and link below `root`, with its contents.
std::map<QString, QByteArray> Snapshot(const QString& root)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString key = path.mid(root.size());
        if (info.isSymLink()) {
            files[key] = "link:" + QFile::encodeName(info.symLinkTarget());
        } else if (info.isDir()) {
            files[key] = "folder";
        } else {
            QFile f(path);
            FUZZ_CHECK(f.open(QIODevice::ReadOnly));
            files[key] = "file:" + f.readAll();
        }
    }
    return files;
}

bool Inside(const QString& path, const QString& folder)
{
    return path.startsWith(folder + u'/');
}

// The archive from a list of entries; false when libzip takes none of it.
bool Pack(const QString& zipPath, const QByteArray& list)
{
    int code = 0;
    zip_t* z = zip_open(QFile::encodeName(zipPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!z)
        return false;
    const QList<QByteArray> parts = list.split('\0');
    for (qsizetype i = 0; i + 1 < parts.size() && i < 16; i += 2) {
        // The parts outlive zip_close, which reads them.
        const QByteArray& content = parts[i + 1];
        zip_source_t* source = zip_source_buffer(z, content.constData(), zip_uint64_t(content.size()), 0);
        if (!source)
            continue;
        const zip_int64_t index = zip_file_add(z, parts[i].constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0)
            zip_source_free(source);
        else // stored: deflating here would take most of the time of a run
            zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(z) != 0) {
        zip_discard(z);
        return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool inMemory = (fuzz::tempInMemory(), true);
    static QTemporaryDir dir;
    (void)inMemory;
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    const QByteArray rest = fuzz::bytes(data + 1, size - 1);

    // A fresh installation for every input.
    const QString root = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/site");
    QDir(root).removeRecursively();
    const QString output = root + QStringLiteral("/out");
    const QString catalog = root + QStringLiteral("/catalog");
    QDir().mkpath(output);
    QDir().mkpath(catalog + QStringLiteral("/Drives"));
    QDir().mkpath(root + QStringLiteral("/elsewhere"));
    Write(root + QStringLiteral("/elsewhere/t.xml"), kTemplate);
    Write(root + QStringLiteral("/catalogue.xml"), kTemplate);
    FUZZ_CHECK(QFile::link(root + QStringLiteral("/elsewhere"), catalog + QStringLiteral("/link")));
    if (flags & 0x10)
        Write(catalog + QStringLiteral("/Drives/t.xml"), kTemplate);
    if (flags & 0x40)
        QDir().mkpath(output + QStringLiteral("/conf.uln")); // a folder where the configuration goes
    else if (flags & 0x20)
        Write(output + QStringLiteral("/conf.uln"), "<configuration/>\n");
    const QString zipPath = root + QStringLiteral("/in/conf.zip");
    QDir().mkpath(root + QStringLiteral("/in"));
    if (flags & 1)
        Write(zipPath, rest);
    else if (!Pack(zipPath, rest))
        return 0;

    Answers answers;
    answers.replace = flags & 2;
    answers.choice = std::array { TemplateChoice::Replace, TemplateChoice::Keep, TemplateChoice::Cancel,
        TemplateChoice::Replace }[(flags >> 2) & 3];
    const std::map<QString, QByteArray> before = Snapshot(root);
    Limits limits;
    limits.maxEntries = 8;
    limits.maxEntryBytes = 4096;
    limits.maxTotalBytes = 8192;
    const ImportResult result = ImportConfiguration(zipPath, output, catalog, answers, limits);
    const std::map<QString, QByteArray> after = Snapshot(root);

    using Status = ImportResult::Status;
    if (result.status != Status::Imported) {
        FUZZ_CHECK(result.status == Status::Cancelled || !result.error.isEmpty());
        FUZZ_CHECK(after == before);
        return 0;
    }

    // What may have changed: the configuration, the template, folders on the way to it.
    const QString config = output + QStringLiteral("/conf.uln");
    FUZZ_CHECK(result.configurationPath == config);
    const QString templatePath = QFileInfo(result.templatePath).absoluteFilePath();
    FUZZ_CHECK(Inside(templatePath, catalog));
    const QString templateReal = QFileInfo(templatePath).canonicalFilePath();
    FUZZ_CHECK(Inside(templateReal, catalog));
    for (const auto& [key, was] : before) {
        const auto now = after.find(key);
        if (now != after.end() && now->second == was)
            continue;
        const QString path = root + key;
        FUZZ_CHECK(path == config || (result.templateWritten && path == templateReal));
        FUZZ_CHECK(now != after.end());
    }
    for (const auto& [key, now] : after) {
        if (before.count(key))
            continue;
        const QString path = root + key;
        const bool onTheWay = now == "folder" && Inside(templateReal, path) && Inside(path, catalog);
        FUZZ_CHECK(path == config || (result.templateWritten && path == templateReal) || onTheWay);
    }
    FUZZ_CHECK(after.at(config.mid(root.size())).startsWith("file:"));
    FUZZ_CHECK(after.at(templateReal.mid(root.size())).startsWith("file:"));
    return 0;
}
