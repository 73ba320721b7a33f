// The readers of the files a parameter database is filled from: device
// templates (.qvt), configurations (.uln) and recipe files (.qvr, .qvp).
//
// Entry points (members of CParDatabase; a fuzz target calls them with a
// byte buffer):
//
//   int  CParDatabase::ReadTemplate(const ReaderInput& input, const LoadSettings& settings)
//        A template; its <?include?> directives are found in input.baseFolder.
//   int  CParDatabase::ReadConfiguration(const ReaderInput& input, const LoadSettings& settings)
//        A configuration and the template it names: the reference is
//        resolved in settings.catalogFolder (empty: input.baseFolder) and may
//        not leave it; the template is read from that file.
//   bool CParDatabase::ReadRecipeFile(const ReaderInput& input)
//        One recipe file into the loaded database (password items decode
//        with the default key of the last template read).
//
// The results are those of LoadTemplate and LoadRecipeFile (ParDatabase.h).
// What the reader refused, mended or has to tell the user is in
// CParDatabase::GetLoadMessages() afterwards, in the order it happened
// (LoaderHost.h, LoaderMessage); nothing is shown while reading.
//
// A reader changes no working directory, asks nothing of the program around
// it (no message box, no string table, no profile) and reads no file but
// the includes, the template a configuration names, and dictionary files
// through settings.translator. Malformed input of any kind gives a result
// and messages, never a crash. LoadTemplate and LoadRecipeFile read a file
// into a ReaderInput (ReaderInput::FromFile) and call these.
#pragma once

#include "database/ConnectionProfile.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

class CProfile;
class ITemplateTranslator;

// The bytes of one file and where it stands.
struct ReaderInput {
    QByteArray bytes;
    // The name messages give for the file (a path when it came from one).
    QString name;
    // The absolute folder relative names of the file are found in; empty:
    // the file may name no other file.
    QString baseFolder;
    // Why the file could not be read; readers treat such an input as a file
    // they cannot load (with this reason in the load report).
    QString readError;

    // The file at `path`, its folder as the base folder. Files above
    // kMaxFileBytes are not read (readError says so).
    static ReaderInput FromFile(const QString& path);
    static constexpr int64_t kMaxFileBytes = 256LL * 1024 * 1024;
};

// What a read needs from the program, handed in before it starts.
struct LoadSettings {
    // The catalog folder: configurations name their template relative to
    // it. Empty: the configuration's own folder.
    QString catalogFolder;
    // A template outside the catalog folder that the user allowed for this
    // read (an absolute path as GetRefusedOutsideTemplate gave it); any
    // other outside template is refused.
    QString allowedTemplateOutsideCatalog;
    // The default key of password strings (profile Settings/PasswordKey).
    uint32_t defaultPasswordKey = kBuiltInPasswordKey;
    // The ports this PC last used, per protocol (ConnectionProfile.h).
    LastPorts lastPorts;
    // The dictionary, not owned, used only during the read; null translates
    // nothing.
    ITemplateTranslator* translator = nullptr;

    static constexpr uint32_t kBuiltInPasswordKey = 0x5EC7A11Bu;
    // The default key and the last ports from the profile's section
    // "Settings"; the rest stays as it is.
    static LoadSettings FromProfile(const CProfile& profile);
    // The key a "PasswordKey" setting names (decimal or 0x hexadecimal); the
    // built-in key for an empty text or one that is no number.
    static uint32_t PasswordKeyOfSetting(const QString& text);
};
