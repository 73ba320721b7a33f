// CPath splits a path into its parts; pathutil::resolve turns a file name
// that came from a template, configuration or page into a path on this
// machine. docs/paths.md says which one to use where.
#pragma once

#include <QString>

#include <optional>

// A path split into folder, name and extension.
//
// Both "/" and "\" separate components, because the paths the programs handle
// were often written on Windows; the parts come back with "/". Drive is always
// empty here (use IsAbsolute() where Windows code tested for a drive).
class CPath {
public:
    CPath() = default;
    // `isFolder`: the whole path names a folder (no name or extension part).
    // `clean`: collapse "." and ".." components and repeated separators
    // (lexically, without touching the file system).
    explicit CPath(const QString& path, bool isFolder = false, bool clean = true);
    void Set(const QString& path, bool isFolder = false, bool clean = true);

    QString Drive() const { return {}; }
    // The folder with a trailing "/" ("" for a bare file name).
    QString Path() const { return folder_; }
    // The folder without its trailing "/" (the root stays "/").
    QString PathNoEnd() const;
    QString DrivePath() const { return Drive() + Path(); }
    // File name without its extension.
    QString Name() const { return name_; }
    // Extension with its dot (".uln"), or "".
    QString Ext() const { return ext_; }
    QString FileName() const { return name_ + ext_; }
    // The whole path: folder, name and extension.
    QString PathName() const { return folder_ + name_ + ext_; }

    bool IsAbsolute() const { return folder_.startsWith(u'/'); }
    bool IsEmpty() const { return folder_.isEmpty() && name_.isEmpty() && ext_.isEmpty(); }

    // The file exists (a folder path: the folder exists).
    bool Exist() const;
    // This path relative to the folder `base` ("sub/file.qvt", "../x/a.qvt");
    // a relative path comes back as it is; a folder path keeps its trailing
    // "/", and the base itself gives "".
    QString BasedPath(const QString& base) const;
    // There is deliberately no way to make the folder the current one: the
    // current folder is shared by all threads; resolve names against an
    // explicit folder (pathutil::resolve).

private:
    QString folder_;
    QString name_;
    QString ext_;
};

namespace pathutil {

struct Options {
    // Refuse a result outside `base` (after "..", and through symbolic
    // links). Without a base there is nothing to confine to.
    bool confineToBase = true;
    // Refuse a name that does not exist (after case-insensitive lookup);
    // otherwise the missing part is returned as written, for files to create.
    bool mustExist = false;
};

// Resolves `name` (from a file written on Windows or Linux) against the folder
// `base` (a native path; relative to the current folder when relative; empty
// means the current folder and no confinement).
// - "\" and "/" both separate; "." and ".." are applied lexically.
// - A Windows absolute name ("C:\x", "\\server\x") is refused; a drive-relative
//   one ("C:x") loses its drive letter and is relative to `base`; a name
//   starting with one separator is absolute on this machine.
// - Each component that does not exist exactly is looked up without regard to
//   case; the exact name wins; among several that differ only in case the
//   smallest by code units wins.
// Returns the absolute, cleaned path, or nullopt with the reason in `error`.
std::optional<QString> resolve(
    const QString& base, const QString& name, const Options& options = {}, QString* error = nullptr);

// True when `path` lies inside or is the folder `folder`, both compared after
// resolving symbolic links of their existing parts.
bool isInside(const QString& folder, const QString& path);

} // namespace pathutil
