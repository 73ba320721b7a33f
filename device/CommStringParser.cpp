/*
 * Takes a connection string apart at '#', ':' and ',' and stores each field after checking its
 * range. SetCommString() resets the object, then runs parseProtocol() on the left half and
 * parseTcp() or parseCom() on the right, and sets the port type and the valid mark last. A fault
 * anywhere goes through fail(), which wipes what had been stored so far. COM numbers become device
 * paths in ResolveComPort(), which uses a path table shared by the whole process. Paths named
 * directly and paths resolved from a number both have to pass IsAllowedDevicePath().
 */
#include "device/CommStringParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

constexpr int kMaxTimeOutMs = 60000;
constexpr int kDefaultTcpPort = 502;
constexpr std::array<int, 12> kBaudRates
    = { 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200, 230400 };

// One table for all parsers, built at the first call, so it exists even when a static initialiser
// elsewhere is the first to use it. There is no lock around it.
QMap<int, QString>& comPortMap()
{
    static QMap<int, QString> map;
    return map;
}

// Plain decimal digits only (no sign, no blanks inside, no hex), so that
// "1e3", "0x10" or "-1" never slip through as numbers.
bool parseDecimal(const QString& text, int lo, int hi, int& out)
{
    // Nine digits at most, so that toInt() cannot overflow: 999999999 still fits in an int.
    // Leading zeros count too, so "0000000001" is refused.
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    const int v = text.toInt();
    if (v < lo || v > hi)
        return false;
    // Written on success alone. Callers rely on this when they pass a member that already holds
    // its default.
    out = v;
    return true;
}

// inet_pton() takes just the full dotted form with four decimal parts and returns 1 for it, so a
// short form such as "127.1" is refused here.
bool isIpv4(const QString& host)
{
    in_addr a {};
    return inet_pton(AF_INET, host.toLatin1().constData(), &a) == 1;
}

bool isIpv6(const QString& host)
{
    in6_addr a {};
    return inet_pton(AF_INET6, host.toLatin1().constData(), &a) == 1;
}

// Each label has 1 to 63 characters and begins and ends with a letter or digit. An underscore, an
// empty label or a trailing dot makes the name fail.
bool isHostName(const QString& host)
{
    static const QRegularExpression re(QStringLiteral(
        "^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    if (host.size() > 253 || !re.match(host).hasMatch())
        return false;
    // All-numeric labels are an IPv4 address or nothing: "999.1.1.1" must not
    // be looked up as a name.
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    return !numeric.match(host).hasMatch() || isIpv4(host);
}

} // namespace

bool CCommStringParser::fail(const QString& why)
{
    // The assignment below replaces every member, so the text is saved first. GetCommString() can
    // then still show the string that was refused.
    const QString text = text_;
    *this = CCommStringParser();
    text_ = text;
    error_ = why;
    return false;
}

bool CCommStringParser::SetCommString(const QString& input)
{
    *this = CCommStringParser();
    text_ = input.trimmed();
    if (text_.isEmpty())
        return fail(QStringLiteral("empty connection string"));
    if (text_.size() > 512)
        return fail(QStringLiteral("connection string too long"));
    // Comes before any splitting, so the later steps and the error texts deal with plain ASCII.
    // Blanks at the ends were trimmed above, but a tab inside the string is refused.
    for (QChar c : text_) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return fail(QStringLiteral("connection string has a character that is not printable ASCII"));
    }

    const qsizetype hash = text_.indexOf(QLatin1Char('#'));
    if (hash < 0)
        return fail(QStringLiteral("no '#' between protocol and port"));
    if (text_.indexOf(QLatin1Char('#'), hash + 1) >= 0)
        return fail(QStringLiteral("more than one '#'"));
    // The parse functions have already called fail() with their own reason. Calling it again here
    // would replace that reason.
    if (!parseProtocol(text_.left(hash).trimmed()))
        return false;

    const QString portPart = text_.mid(hash + 1).trimmed();
    // Splits at the first ':' and leaves later ones alone, which IPv6 needs: "TCPIP:[::1],502"
    // gives the type "TCPIP" and the settings "[::1],502".
    const qsizetype colon = portPart.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return fail(QStringLiteral("no ':' after the port type"));
    // Upper case lets "com" match, and it is this form that gets stored, because IsTcp() and
    // IsSerial() compare exactly.
    const QString type = portPart.left(colon).trimmed().toUpper();
    const QString settings = portPart.mid(colon + 1).trimmed();
    if (type == QLatin1String("TCPIP")) {
        if (!parseTcp(settings))
            return false;
    } else if (type == QLatin1String("COM")) {
        if (!parseCom(settings))
            return false;
    } else {
        return fail(QStringLiteral("unknown port type \"%1\"").arg(portPart.left(colon).trimmed()));
    }
    portType_ = type;
    valid_ = true;
    return true;
}

bool CCommStringParser::parseProtocol(const QString& part)
{
    // "Modbus:1,1000" gives the name "Modbus", node 1 and time-out 1000. Without a ':' the node
    // and time-out keep the defaults set in the class.
    const qsizetype colon = part.indexOf(QLatin1Char(':'));
    const QString name = (colon < 0 ? part : part.left(colon)).trimmed();
    static const QRegularExpression nameRe(QStringLiteral("^[A-Za-z][A-Za-z0-9_]{0,31}$"));
    if (!nameRe.match(name).hasMatch())
        return fail(QStringLiteral("bad protocol name \"%1\"").arg(name));
    protocol_ = name;
    if (colon < 0)
        return true;

    const QStringList fields = part.mid(colon + 1).split(QLatin1Char(','));
    if (fields.size() > 2)
        return fail(QStringLiteral("too many protocol settings"));
    // "Modbus:" yields a single blank field and counts as no settings. "Modbus:,500" has two
    // fields, so its blank node is an error and not a default.
    if (!(fields.size() == 1 && fields[0].trimmed().isEmpty())) {
        if (!parseDecimal(fields[0].trimmed(), 0, 255, node_))
            return fail(QStringLiteral("node address must be 0 to 255"));
        if (fields.size() == 2 && !parseDecimal(fields[1].trimmed(), 1, kMaxTimeOutMs, timeOut_))
            return fail(QStringLiteral("time-out must be 1 to %1 ms").arg(kMaxTimeOutMs));
    }
    return true;
}

bool CCommStringParser::parseTcp(const QString& settings)
{
    const QStringList fields = settings.split(QLatin1Char(','));
    if (fields.size() > 2)
        return fail(QStringLiteral("too many TCPIP settings"));
    // split() returns at least one field even for empty text, so fields[0] exists; an empty host
    // is refused below.
    QString host = fields[0].trimmed();
    // IPv6 has to be in brackets, since neither of the other two checks lets a ':' through. The
    // host is stored without them, and GetPortName() puts them back.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
        if (!isIpv6(host))
            return fail(QStringLiteral("bad IPv6 address \"%1\"").arg(host));
    } else if (host.isEmpty() || !(isIpv4(host) || isHostName(host))) {
        return fail(QStringLiteral("bad host \"%1\"").arg(host));
    }
    host_ = host;
    port_ = kDefaultTcpPort;
    if (fields.size() == 2 && !parseDecimal(fields[1].trimmed(), 1, 65535, port_))
        return fail(QStringLiteral("TCP port must be 1 to 65535"));
    return true;
}

bool CCommStringParser::parseCom(const QString& settings)
{
    const QStringList fields = settings.split(QLatin1Char(','));
    if (fields.size() > 5)
        return fail(QStringLiteral("too many COM settings"));
    const QString first = fields[0].trimmed();
    QString why;
    if (first.startsWith(QLatin1Char('/'))) {
        if (!IsAllowedDevicePath(first, &why))
            return fail(why);
        devicePath_ = first;
        // 0 marks a port named by its path, which makes GetPortName() return the path and not
        // "COM<n>".
        port_ = 0;
    } else {
        int n = 0;
        if (!parseDecimal(first, 1, 255, n))
            return fail(QStringLiteral("COM port must be 1 to 255 or a device path under /dev/"));
        // The number is resolved while parsing, so a later SetComPortPath() does not change a
        // string that is already parsed.
        devicePath_ = ResolveComPort(n, &why);
        if (devicePath_.isEmpty())
            return fail(why);
        port_ = n;
    }
    // Settings go by position and may be left off from the end: "COM:1,9600" keeps parity E, 8
    // data bits and 1 stop bit. A blank in the middle, as in "COM:1,,N", is an error.
    if (fields.size() > 1) {
        int baud = 0;
        if (!parseDecimal(fields[1].trimmed(), 1, 10000000, baud)
            || std::find(kBaudRates.begin(), kBaudRates.end(), baud) == kBaudRates.end())
            return fail(QStringLiteral("unsupported baud rate \"%1\"").arg(fields[1].trimmed()));
        baud_ = baud;
    }
    if (fields.size() > 2) {
        const QString p = fields[2].trimmed().toUpper();
        if (p != QLatin1String("N") && p != QLatin1String("E") && p != QLatin1String("O"))
            return fail(QStringLiteral("parity must be N, E or O"));
        parity_ = p[0].toLatin1();
    }
    if (fields.size() > 3 && !parseDecimal(fields[3].trimmed(), 7, 8, dataBits_))
        return fail(QStringLiteral("data bits must be 7 or 8"));
    if (fields.size() > 4 && !parseDecimal(fields[4].trimmed(), 1, 2, stopBits_))
        return fail(QStringLiteral("stop bits must be 1 or 2"));
    return true;
}

QString CCommStringParser::GetPortName() const
{
    if (!valid_)
        return QString();
    if (IsTcp()) {
        const QString host
            = host_.contains(QLatin1Char(':')) ? QLatin1Char('[') + host_ + QLatin1Char(']') : host_;
        return host + QLatin1Char(':') + QString::number(port_);
    }
    return port_ > 0 ? QStringLiteral("COM%1").arg(port_) : devicePath_;
}

bool CCommStringParser::IsAllowedDevicePath(const QString& path, QString* error)
{
    auto refuse = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!path.startsWith(QLatin1String("/dev/")) || path.size() <= 5)
        return refuse(QStringLiteral("device path \"%1\" is not under /dev/").arg(path));
    // cleanPath() resolves ".." and doubled slashes, so a path that would climb out of /dev/
    // differs from its cleaned form: "/dev/../tmp/x" becomes "/tmp/x". A trailing slash is refused
    // as well.
    if (QDir::cleanPath(path) != path)
        return refuse(QStringLiteral("device path \"%1\" is not a clean path").arg(path));
    const QFileInfo info(path);
    // canonicalFilePath() follows the whole chain of links and is empty when the target does not
    // exist, so a dangling link is refused too.
    if (info.isSymLink()) {
        const QString target = info.canonicalFilePath();
        if (!target.startsWith(QLatin1String("/dev/")))
            return refuse(QStringLiteral("device path \"%1\" leads outside /dev/").arg(path));
    }
    // A path that does not exist (yet) fails when opened; one that exists must
    // be a terminal-like device, not a file someone left in /dev/shm.
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISCHR(st.st_mode))
        return refuse(QStringLiteral("\"%1\" is not a character device").arg(path));
    return true;
}

bool CCommStringParser::SetComPortPath(int comNumber, const QString& path)
{
    if (comNumber < 1 || comNumber > 255)
        return false;
    // Removing an entry that is not there succeeds as well. ResolveComPort() checks a stored path
    // again at each use, as the device behind it may have changed since.
    if (path.isEmpty()) {
        comPortMap().remove(comNumber);
        return true;
    }
    if (!IsAllowedDevicePath(path))
        return false;
    comPortMap().insert(comNumber, path);
    return true;
}

void CCommStringParser::ClearComPortPaths()
{
    comPortMap().clear();
}

QString CCommStringParser::ResolveComPort(int comNumber, QString* error)
{
    if (comNumber < 1 || comNumber > 255) {
        if (error)
            *error = QStringLiteral("COM port must be 1 to 255");
        return QString();
    }
    // The first source that is not empty decides. If its path is then refused, the call fails
    // without trying the next source. With neither source set, COM3 becomes /dev/ttyS2.
    QString path = qEnvironmentVariable(QStringLiteral("ULVEK_COM%1").arg(comNumber).toLatin1().constData());
    if (path.isEmpty())
        path = comPortMap().value(comNumber);
    if (path.isEmpty())
        path = QStringLiteral("/dev/ttyS%1").arg(comNumber - 1);
    QString why;
    if (!IsAllowedDevicePath(path, &why)) {
        if (error)
            *error = QStringLiteral("COM%1: %2").arg(comNumber).arg(why);
        return QString();
    }
    return path;
}
