// Per-user registration of Ulvek_Nomira: what /RegServer writes and
// /UnregServer removes. Nothing needs administrator rights:
//
//   <data>/dbus-1/services/org.ulvek.Nomira.service   starts "Ulvek_Nomira /Automation"
//                                                      when a client calls the name
//   <data>/applications/ulvek-nomira.desktop           desktop entry, opens .uln files
//   <data>/mime/packages/ulvek-nomira.xml              the .uln file type
//   <data>/dbus-1/interfaces/org.ulvek.Nomira.UlvnInterface.xml
//                                                      the automation interface
//
// <data> is $XDG_DATA_HOME, else ~/.local/share (QStandardPaths).
#pragma once

#include <QString>
#include <QStringList>

namespace ulvek::registration {

// The bus name the automation server owns on the session bus.
inline constexpr const char* kServiceName = "org.ulvek.Nomira";
inline constexpr const char* kMimeType = "application/x-ulvek-configuration";

QString DataHome();
QString ServiceFilePath();
QString DesktopFilePath();
QString MimeFilePath();
// The interface's introspection XML, beside the service file.
QString InterfaceFilePath();

// The three files, for the program at programPath (absolute). False with the
// reason when one cannot be written; the files already written stay.
bool Register(const QString& programPath, QString* error);
// Removes the files; a missing file is no error.
bool Unregister(QString* error);
// All three files exist.
bool IsRegistered();

// A word quoted for the Exec key of a desktop entry (already escaped for the
// entry's string value).
QString DesktopExecQuote(const QString& word);
// A word quoted for the Exec line of a D-Bus service file (shell rules).
QString ShellQuote(const QString& word);

} // namespace ulvek::registration
