/*
 * Swaps the port part of a connection string for the saved one. FromProfile copies the port keys
 * into a LastPorts, and AdjustConnectionToPorts then works from that copy alone;
 * AdjustConnectionToProfile does both in one call. Each early exit returns the caller's own
 * string.
 */
#include "database/ConnectionProfile.h"

#include "device/CommStringParser.h"
#include "platform/Profile.h"

namespace {

const QString kSection = QStringLiteral("Settings");

bool isPortKey(const QString& key)
{
    // Both tests are needed: "PortType_" does not begin with "Port_".
    return key.startsWith(QLatin1String("PortType_"), Qt::CaseInsensitive)
        || key.startsWith(QLatin1String("Port_"), Qt::CaseInsensitive);
}

} // namespace

LastPorts LastPorts::FromProfile(const CProfile& profile)
{
    LastPorts ports;
    for (const QString& key : profile.keys(kSection)) {
        if (isPortKey(key))
            ports.Set(key, profile.getString(kSection, key));
    }
    return ports;
}

void LastPorts::Set(const QString& key, const QString& value)
{
    // Keys differing only in case share one entry; the later value wins.
    values_.insert(key.toLower(), value);
}

QString LastPorts::Get(const QString& key) const
{
    return values_.value(key.toLower());
}

QString AdjustConnectionToPorts(const QString& connection, const LastPorts& ports)
{
    CCommStringParser parser;
    if (!parser.SetCommString(connection) || parser.IsTcp())
        return connection;
    // Two lookups chained: a "PortType_" value of "COM" makes the next key "Port_COM".
    const QString portType = ports.Get(QStringLiteral("PortType_") + parser.GetProtocol());
    if (portType.isEmpty())
        return connection;
    const QString port = ports.Get(QStringLiteral("Port_") + portType);
    if (port.isEmpty())
        return connection;

    const QString text = parser.GetCommString();
    const qsizetype hash = text.indexOf(u'#');
    if (hash < 0)
        return connection;
    QString portSettings = port;
    // A saved bare port (COM number or device path) keeps the line settings
    // (baud, parity, bits) that the string gives.
    if (!port.contains(u',') && parser.IsSerial() && portType.compare(u"COM", Qt::CaseInsensitive) == 0) {
        // With text ending "#COM:1,9600,N,8,1" and saved port "3", the tail from the first comma
        // is appended, giving "3,9600,N,8,1".
        const qsizetype colon = text.indexOf(u':', hash);
        const qsizetype comma = colon < 0 ? -1 : text.indexOf(u',', colon);
        if (comma >= 0)
            portSettings += text.mid(comma);
    }
    const QString rebuilt = text.left(hash) + u'#' + portType + u':' + portSettings;
    // A fresh parser must accept the result before it replaces the original.
    CCommStringParser check;
    if (!check.SetCommString(rebuilt))
        return connection;
    return check.GetCommString();
}

QString AdjustConnectionToProfile(const QString& connection, const CProfile& profile)
{
    return AdjustConnectionToPorts(connection, LastPorts::FromProfile(profile));
}
