/*
 * Works out where a program's settings file and its catalog folder lie. findCatalogFolder reads
 * the profiles and hands the strings it found to catalogFolderFrom, which makes the choice and
 * probes for a catalog only through the callback it is given. Paths are joined by plain
 * concatenation, so programFolder must arrive with its trailing slash. No state is kept between
 * calls.
 */
#include "platform/ProgramFolders.h"

#include "platform/Path.h"
#include "platform/Profile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace programfolders {

namespace {

const QString kSettings = QStringLiteral("Settings");
const QString kCatalogKey = QStringLiteral("CatalogPath");
// The longest folder name the profile beside the program may give (a path
// buffer of the system the catalogs were first written for).
constexpr int kMaxBesideLength = 260;

QString withTrailingSlash(const QString& folder)
{
    // Empty stays empty: adding a slash would turn a missing folder into the root.
    if (folder.isEmpty() || folder.endsWith(u'/'))
        return folder;
    return folder + u'/';
}

} // namespace

QString profileFilePath(const QString& fileName)
{
    const QString appData = qEnvironmentVariable("APPDATA");
    if (!appData.isEmpty())
        return QDir(appData).filePath(fileName);
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!config.isEmpty())
        return QDir(config).filePath(fileName);
    // With no home folder either, the bare name is returned, which resolves against the current
    // directory.
    const QString home = QDir::homePath();
    return home.isEmpty() ? fileName : QDir(home).filePath(fileName);
}

QString catalogKeyName()
{
    return kCatalogKey;
}

QStringList defaultCatalogFolders(const QString& programFolder, const QString& buildTree)
{
    const auto folder
        = [](const QString& path) { return withTrailingSlash(CPath(path, true, true).DrivePath()); };
    QStringList out { folder(programFolder + QStringLiteral("../Catalog/")),
        folder(programFolder + QStringLiteral("../share/ulvek/Catalog/")) };
    if (!buildTree.isEmpty()) {
        const QString tree = withTrailingSlash(QDir::cleanPath(buildTree));
        // Both sides end in a slash so that whole folder names are compared: with the tree
        // /work/build/, a program in /work/build2/ does not count as inside it.
        if (QDir::cleanPath(programFolder).append(u'/').startsWith(tree))
            out << folder(tree + QStringLiteral("sample-root/Catalog/"));
    }
    return out;
}

bool folderHasCatalog(const QString& folder)
{
    return QFileInfo(QDir(folder).filePath(QStringLiteral("catalog.xml"))).isFile();
}

CatalogFolder catalogFolderFrom(const QString& profileValue, const QString& besideValue,
    const QString& programFolder, const HasCatalog& hasCatalog, const QString& buildTree)
{
    CatalogFolder out;
    out.configured = true;
    QString path = profileValue.isEmpty() ? besideValue.left(kMaxBesideLength) : profileValue;
    if (path.isEmpty()) {
        out.configured = false;
        out.tried = defaultCatalogFolders(programFolder, buildTree);
        // The list holds at least two entries, so front() is valid. It stays the answer when no
        // folder passes the test or no callback is given, with dataBeside false.
        out.path = out.tried.front();
        for (const QString& folder : out.tried) {
            if (hasCatalog && hasCatalog(folder)) {
                out.path = folder;
                out.dataBeside = folder != out.tried.front();
                break;
            }
        }
        return out;
    }
    out.dataBeside = true;
    // For example /opt/app/bin/ and ../Data are joined to /opt/app/bin/../Data before CPath
    // handles them.
    if (QDir::isRelativePath(path))
        path = CPath(programFolder + path, true, true).DrivePath();
    out.path = withTrailingSlash(path);
    out.tried = { out.path };
    return out;
}

CatalogFolder findCatalogFolder(const CProfile& profile, const QString& programFolder,
    const QString& profileName, const QString& buildTree)
{
    const QString fromProfile = profile.getString(kSettings, kCatalogKey);
    QString beside;
    if (fromProfile.isEmpty()) {
        // A profile that fails to load leaves beside empty, which leads to the default folders.
        CProfile besideProgram;
        if (besideProgram.load(programFolder + profileName))
            beside = besideProgram.getString(kSettings, kCatalogKey);
    }
    return catalogFolderFrom(fromProfile, beside, programFolder, &folderHasCatalog, buildTree);
}

} // namespace programfolders
