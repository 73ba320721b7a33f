// The connection string a template or configuration brings names a port of
// the PC it was made on. Before it is used here it takes the port this PC last
// used for its protocol, kept in the profile by the communication settings:
//   section "Settings", key "PortType_<protocol>"  the port type ("COM")
//   section "Settings", key "Port_<port type>"     the port settings: a COM
//       number or device path, optionally followed by ",baud,parity,data,stop"
// A TCP/IP string is used as it is. docs/template-loading.md has the rules.
#pragma once

#include <QHash>
#include <QString>

class CProfile;

// The two kinds of keys above, taken from the profile before a load so that
// the load itself reads no profile. Key names ignore case, as in the profile.
class LastPorts {
public:
    // Every "PortType_..." and "Port_..." key of section "Settings".
    static LastPorts FromProfile(const CProfile& profile);
    void Set(const QString& key, const QString& value);
    // "" when absent.
    QString Get(const QString& key) const;

private:
    QHash<QString, QString> values_; // key folded to lower case -> value
};

// The adjusted string, or the string unchanged when it does not parse, names
// TCP/IP, there is no port for it, or the saved port would make it invalid (a
// stale profile entry never spoils a good string).
QString AdjustConnectionToPorts(const QString& connection, const LastPorts& ports);
QString AdjustConnectionToProfile(const QString& connection, const CProfile& profile);
