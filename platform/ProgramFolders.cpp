#include "platform/ProgramFolders.h"

#include "platform/Path.h"
#include "platform/Profile.h"

#include <QDir>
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
    const QString home = QDir::homePath();
    return home.isEmpty() ? fileName : QDir(home).filePath(fileName);
}

CatalogFolder catalogFolderFrom(
    const QString& profileValue, const QString& besideValue, const QString& programFolder)
{
    CatalogFolder out;
    out.configured = true;
    QString path = profileValue.isEmpty() ? besideValue.left(kMaxBesideLength) : profileValue;
    if (path.isEmpty()) {
        path = CPath(programFolder + QStringLiteral("../Catalog/"), true, true).DrivePath();
        out.configured = false;
    } else if (QDir::isRelativePath(path)) {
        path = CPath(programFolder + path, true, true).DrivePath();
    }
    out.path = withTrailingSlash(path);
    return out;
}

CatalogFolder findCatalogFolder(
    const CProfile& profile, const QString& programFolder, const QString& profileName)
{
    const QString fromProfile = profile.getString(kSettings, kCatalogKey);
    QString beside;
    if (fromProfile.isEmpty()) {
        CProfile besideProgram;
        if (besideProgram.load(programFolder + profileName))
            beside = besideProgram.getString(kSettings, kCatalogKey);
    }
    return catalogFolderFrom(fromProfile, beside, programFolder);
}

} // namespace programfolders
