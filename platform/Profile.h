// CProfile: the INI profile with Windows profile semantics.
//
// Section and key names compare case-insensitively and are kept as written
// (a section may be named "Settings\Column"); values are raw strings; integers
// parse an optional sign and leading decimal digits or "0x" hex; a missing key
// gives the caller's default. Comments, blank and unreadable lines and the
// order of everything are kept on save. Files are UTF-8 (Latin-1 is accepted
// on load) and are saved through QSaveFile. Rules: docs/ini-profile.md.
//
// A CProfile is safe to use from several threads (one mutex).
#pragma once

#include <QMutex>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class CProfile {
public:
    CProfile();
    ~CProfile();
    CProfile(const CProfile&) = delete;
    CProfile& operator=(const CProfile&) = delete;

    // Reads the file. A missing file gives an empty profile and true; an
    // unreadable one gives false and leaves the profile empty, and writing
    // through then fails rather than replace that file (save() and saveAs()
    // still write, and setPath() names another file).
    bool load(const QString& path);
    // Parses text as the profile's content (the path is kept as it was).
    void loadFromData(const QByteArray& data);
    bool save();
    bool saveAs(const QString& path);
    QByteArray toData() const;
    QString path() const;
    void setPath(const QString& path);

    // When on, every successful change is saved at once (as the Windows
    // profile functions do); a failed save makes the change return false.
    void setWriteThrough(bool on);

    QString getString(const QString& section, const QString& key, const QString& def = {}) const;
    int getInt(const QString& section, const QString& key, int def) const;
    bool contains(const QString& section, const QString& key) const;
    QStringList sections() const;
    QStringList keys(const QString& section) const;

    // False when a name or value cannot be stored in an INI line (empty or
    // with a line break; a section with ']', a key with '=' or starting '[' or ';').
    bool writeString(const QString& section, const QString& key, const QString& value);
    bool writeInt(const QString& section, const QString& key, int value);
    bool deleteKey(const QString& section, const QString& key);
    bool deleteSection(const QString& section);
    void clear();

private:
    struct Data;
    bool commit();
    mutable QMutex mutex_;
    QRecursiveMutex saveMutex_; // serialises saves
    std::unique_ptr<Data> d_;
};

// The program's profile. The application sets its path at start
// (SetAppProfilePath); until then it is an empty profile kept in memory.
CProfile& AppProfile();
bool SetAppProfilePath(const QString& path);

// Windows-named shorthands on AppProfile().
QString GetProfileString(const QString& section, const QString& key, const QString& def = {});
int GetProfileInt(const QString& section, const QString& key, int def);
bool WriteProfileString(const QString& section, const QString& key, const QString& value);
bool WriteProfileInt(const QString& section, const QString& key, int value);
