// Where the main program keeps its settings and finds the device catalog.
// The drive simulator follows the same rules, so that it serves a
// configuration from the catalog the main program opens it with
// (docs/catalog.md, docs/command-line.md).
#pragma once

#include <QString>

class CProfile;

namespace programfolders {

// The profile file `fileName` in $APPDATA when set, else in the XDG
// configuration folder ($XDG_CONFIG_HOME, ~/.config), else in the home
// folder.
QString profileFilePath(const QString& fileName);

struct CatalogFolder {
    QString path; // ends with "/"
    bool configured = false; // named by a profile; false: the default beside the program
};

// The rule, without reading anything. First match wins: `profileValue` (the
// profile's Settings/CatalogPath), `besideValue` (the same key of the profile
// file beside the program), `<programFolder>../Catalog/`. A relative folder
// from a profile is taken relative to `programFolder` (which ends with "/").
CatalogFolder catalogFolderFrom(
    const QString& profileValue, const QString& besideValue, const QString& programFolder);

// The rule with its inputs: `profile` is the user's profile; the profile file
// named `profileName` beside the program is read only when `profile` names no
// folder.
CatalogFolder findCatalogFolder(
    const CProfile& profile, const QString& programFolder, const QString& profileName);

} // namespace programfolders
