// The connection string a template or configuration brings names a port of
// the PC it was made on. Before it is used here it takes the port this PC last
// used for its protocol, kept in the profile by the communication settings:
//   section "Settings", key "PortType_<protocol>"  the port type ("COM")
//   section "Settings", key "Port_<port type>"     the port settings: a COM
//       number or device path, optionally followed by ",baud,parity,data,stop"
// A TCP/IP string is used as it is. docs/template-loading.md has the rules.
#pragma once

#include <QString>

class CProfile;

// The adjusted string, or the string unchanged when it does not parse, names
// TCP/IP, the profile has no port for it, or the saved port would make it
// invalid (a stale profile entry never spoils a good string).
QString AdjustConnectionToProfile(const QString& connection, const CProfile& profile);
