// Where the main program keeps its settings and finds the device catalog.
// The drive simulator follows the same rules, so that it serves a
// configuration from the catalog the main program opens it with
// (docs/catalog.md, docs/command-line.md).
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class CProfile;

namespace programfolders {

// The profile file `fileName` in $APPDATA when set, else in the XDG
// configuration folder ($XDG_CONFIG_HOME, ~/.config), else in the home
// folder.
QString profileFilePath(const QString& fileName);

struct CatalogFolder {
    QString path; // ends with "/"
    bool configured = false; // named by a profile; false: a default folder
    // The program data folder is <path>../Ulvek_Nomira/ (a profile named the
    // folder, or it is an installation's share/ulvek or the build's sample
    // tree); false: the program's own folder (the default beside it).
    bool dataBeside = false;
    // The folders looked at, in order (one when a profile names the folder):
    // what a "cannot load the catalog" message lists.
    QStringList tried;
};

// The profile key (in section Settings) that names the catalog folder.
QString catalogKeyName();

// Where a program finds a catalog nobody named, in order:
// <programFolder>../Catalog/ (an installation tree of the catalog's own),
// <programFolder>../share/ulvek/Catalog/ (`cmake --install` into a prefix),
// and, only for a program inside the build tree `buildTree`, that build's
// sample catalog (<buildTree>/sample-root/Catalog/). `programFolder` ends
// with "/"; an empty `buildTree` adds nothing.
QStringList defaultCatalogFolders(const QString& programFolder, const QString& buildTree);

// The rule, reading nothing itself. First match wins: `profileValue` (the
// profile's Settings/CatalogPath), `besideValue` (the same key of the profile
// file beside the program), else the first of defaultCatalogFolders() for
// which `hasCatalog` holds, else the first of them. A relative folder from a
// profile is taken relative to `programFolder` (which ends with "/").
using HasCatalog = std::function<bool(const QString& folder)>;
CatalogFolder catalogFolderFrom(const QString& profileValue, const QString& besideValue,
    const QString& programFolder, const HasCatalog& hasCatalog = {}, const QString& buildTree = {});

// True when `folder` holds a catalog file (catalog.xml).
bool folderHasCatalog(const QString& folder);

// The rule with its inputs: `profile` is the user's profile; the profile file
// named `profileName` beside the program is read only when `profile` names no
// folder; the default folders are asked folderHasCatalog().
CatalogFolder findCatalogFolder(const CProfile& profile, const QString& programFolder,
    const QString& profileName, const QString& buildTree = {});

} // namespace programfolders
