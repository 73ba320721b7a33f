#include "database/ConnectionProfile.h"

#include "device/CommStringParser.h"
#include "platform/Profile.h"

QString AdjustConnectionToProfile(const QString& connection, const CProfile& profile)
{
    CCommStringParser parser;
    if (!parser.SetCommString(connection) || parser.IsTcp())
        return connection;
    const QString settings = QStringLiteral("Settings");
    const QString portType = profile.getString(settings, QStringLiteral("PortType_") + parser.GetProtocol());
    if (portType.isEmpty())
        return connection;
    const QString port = profile.getString(settings, QStringLiteral("Port_") + portType);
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
        const qsizetype colon = text.indexOf(u':', hash);
        const qsizetype comma = colon < 0 ? -1 : text.indexOf(u',', colon);
        if (comma >= 0)
            portSettings += text.mid(comma);
    }
    const QString rebuilt = text.left(hash) + u'#' + portType + u':' + portSettings;
    CCommStringParser check;
    if (!check.SetCommString(rebuilt))
        return connection;
    return check.GetCommString();
}
