#include "tools/drivesim/SimOptions.h"

#include "tools/drivesim/ValueLayout.h"

#include <QCommandLineParser>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace ulvek::drivesim {

namespace {

bool isNumericAddress(const QString& text)
{
    const QByteArray a = text.toLatin1();
    in6_addr buf {};
    return ::inet_pton(AF_INET, a.constData(), &buf) == 1 || ::inet_pton(AF_INET6, a.constData(), &buf) == 1;
}

bool toInt(const QString& text, int min, int max, int* out)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    if (!ok || v < min || v > max)
        return false;
    *out = v;
    return true;
}

// FIRST[-LAST] as PDU addresses.
bool parseRange(const QString& text, int* first, int* last)
{
    const QStringList parts = text.split(u'-');
    if (parts.size() > 2 || !toInt(parts[0], 0, 65535, first))
        return false;
    *last = *first;
    return parts.size() == 1 || (toInt(parts[1], *first, 65535, last));
}

} // namespace

QString simUsage()
{
    return QStringLiteral("Usage: ulvek-drivesim [options]\n"
                          "Plays a drive over Modbus TCP and Modbus RTU (docs/device-protocol.md) until\n"
                          "SIGINT or SIGTERM.\n"
                          "\n"
                          "Where it listens:\n"
                          "  --port N             TCP port (default 5020); 0 takes a free port. Prints\n"
                          "                       \"listening on ADDRESS:PORT\" on stdout.\n"
                          "  --bind ADDR          numeric address to listen on (default 127.0.0.1)\n"
                          "  --rtu                also serve Modbus RTU on a pseudo-terminal; prints\n"
                          "                       \"rtu on /dev/pts/N\". Without --port, RTU only.\n"
                          "  --unit N             node address (unit id), 1 .. 247 (default 1)\n"
                          "\n"
                          "What it serves:\n"
                          "  --template FILE      serve the parameters of a device template at their\n"
                          "                       Modbus addresses with their default values\n"
                          "  --config FILE        serve the values of a configuration (and its template)\n"
                          "  --catalog FOLDER     the catalog folder a configuration names its template\n"
                          "                       in; default: the main program's (the profile's\n"
                          "                       CatalogPath, else PROGRAM_FOLDER/../Catalog)\n"
                          "  Without either, every register, coil and input exists and reads 0.\n"
                          "  --move ADDR:sine|ramp  make a value move (ADDR: an ipa with a template,\n"
                          "                       else a parameter index); repeatable\n"
                          "\n"
                          "Faults (ADDR is a PDU address, 0-based: index i is registers 2i and 2i+1):\n"
                          "  --delay MS           answer every request MS milliseconds late\n"
                          "  --exception ADDR[-LAST][:CODE]  answer exception CODE (default 4) to\n"
                          "                       requests touching those addresses; repeatable\n"
                          "  --drop-after N       close a connection on its request after N answers\n"
                          "                       (RTU: fall silent)\n"
                          "  --fail-nth N         answer the N-th request with exception 4, once\n"
                          "  --byte-by-byte MS    write every reply one byte at a time, MS ms apart\n"
                          "  --fault NAME[@ADDR[-LAST]]  no-reply, wrong-unit, wrong-transaction,\n"
                          "                       wrong-protocol, short-frame, bad-crc or byte-by-byte\n"
                          "                       (1 ms apart); repeatable\n"
                          "\n"
                          "  --log FILE           write every request and reply to FILE\n"
                          "  --help               this text\n");
}

ParseResult parseSimOptions(const QStringList& arguments, SimOptions* options, QString* error)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList { "help", "h" });
    const QCommandLineOption port("port", QString(), "N");
    const QCommandLineOption bind("bind", QString(), "ADDR");
    const QCommandLineOption rtu("rtu");
    const QCommandLineOption unit("unit", QString(), "N");
    const QCommandLineOption delay("delay", QString(), "MS");
    const QCommandLineOption exception("exception", QString(), "ADDR");
    const QCommandLineOption dropAfter("drop-after", QString(), "N");
    const QCommandLineOption failNth("fail-nth", QString(), "N");
    const QCommandLineOption fault("fault", QString(), "NAME");
    const QCommandLineOption byteByByte("byte-by-byte", QString(), "MS");
    const QCommandLineOption move("move", QString(), "ADDR");
    const QCommandLineOption templ("template", QString(), "FILE");
    const QCommandLineOption config("config", QString(), "FILE");
    const QCommandLineOption catalog("catalog", QString(), "FOLDER");
    const QCommandLineOption log("log", QString(), "FILE");
    parser.addOptions({ help, port, bind, rtu, unit, delay, exception, dropAfter, failNth, fault, byteByByte,
        move, templ, config, catalog, log });
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return ParseResult::Error;
    }
    if (parser.isSet(help))
        return ParseResult::Help;
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first());
        return ParseResult::Error;
    }
    const auto bad = [error](const QString& option, const QString& value) {
        *error = QStringLiteral("bad value \"%1\" for --%2").arg(value, option);
        return ParseResult::Error;
    };

    SimOptions o;
    int v = 0;
    if (parser.isSet(port)) {
        if (!toInt(parser.value(port), 0, 65535, &v))
            return bad("port", parser.value(port));
        o.port = static_cast<uint16_t>(v);
    }
    o.rtu = parser.isSet(rtu);
    o.tcp = !o.rtu || parser.isSet(port);
    if (parser.isSet(bind)) {
        const QString addr = parser.value(bind).trimmed();
        if (!isNumericAddress(addr))
            return bad("bind", addr);
        o.bindAddress = addr;
    }
    if (parser.isSet(unit)) {
        if (!toInt(parser.value(unit), 1, 247, &v))
            return bad("unit", parser.value(unit));
        o.unit = static_cast<uint8_t>(v);
    }
    if (parser.isSet(delay)) {
        if (!toInt(parser.value(delay), 0, 600000, &v))
            return bad("delay", parser.value(delay));
        o.faults.push_back(Fault::delayReply(v));
    }
    for (const QString& text : parser.values(exception)) {
        const QStringList parts = text.split(u':');
        int first = 0;
        int last = 0;
        int code = ServerDeviceFailure;
        if (parts.size() > 2 || !parseRange(parts[0], &first, &last)
            || (parts.size() == 2 && !toInt(parts[1], 1, 255, &code)))
            return bad("exception", text);
        o.faults.push_back(Fault::exception(code, first, last));
    }
    if (parser.isSet(dropAfter)) {
        if (!toInt(parser.value(dropAfter), 0, 1000000000, &v))
            return bad("drop-after", parser.value(dropAfter));
        o.faults.push_back(Fault::dropAfter(v));
    }
    if (parser.isSet(failNth)) {
        if (!toInt(parser.value(failNth), 1, 1000000000, &v))
            return bad("fail-nth", parser.value(failNth));
        o.faults.push_back(Fault::failNth(v));
    }
    for (const QString& text : parser.values(fault)) {
        const QStringList parts = text.split(u'@');
        const std::optional<FaultKind> kind = faultKindFromName(parts[0].trimmed());
        // The faults that take a value have options of their own.
        if (parts.size() > 2 || !kind || *kind == FaultKind::Exception || *kind == FaultKind::DelayReply
            || *kind == FaultKind::DropAfter || *kind == FaultKind::FailNth)
            return bad("fault", text);
        int first = -1;
        int last = -1;
        if (parts.size() == 2 && !parseRange(parts[1], &first, &last))
            return bad("fault", text);
        o.faults.push_back(Fault::simple(*kind, first, last));
    }
    if (parser.isSet(byteByByte)) {
        if (!toInt(parser.value(byteByByte), 1, 60000, &v))
            return bad("byte-by-byte", parser.value(byteByByte));
        o.faults.push_back(Fault::byteByByte(v));
    }
    for (const QString& text : parser.values(move)) {
        const QStringList parts = text.split(u':');
        MoveOption m;
        if (parts.size() != 2 || !toInt(parts[0], 0, 65535, &m.address))
            return bad("move", text);
        const QString shape = parts[1].trimmed().toLower();
        if (shape == u"sine")
            m.shape = Mover::Shape::Sine;
        else if (shape == u"ramp")
            m.shape = Mover::Shape::Ramp;
        else
            return bad("move", text);
        o.moves.push_back(m);
    }
    o.templateFile = parser.value(templ);
    o.configFile = parser.value(config);
    o.catalogFolder = parser.value(catalog);
    o.logFile = parser.value(log);
    *options = o;
    return ParseResult::Ok;
}

std::optional<Mover> bareMover(const MoveOption& move)
{
    if (move.address > kMaxIndex)
        return std::nullopt;
    Mover m;
    m.index = move.address;
    m.type = 1; // signed 16 bits, so that a sine can go below zero
    m.shape = move.shape;
    m.amplitude = 1000;
    m.offset = 0;
    return m;
}

bool applySimOptions(const SimOptions& options, DriveSimCore& core, const MoverLookup& lookup, QString* error)
{
    core.setUnitId(options.unit);
    for (const Fault& f : options.faults)
        core.addFault(f);
    for (const MoveOption& move : options.moves) {
        const std::optional<Mover> m = lookup ? lookup(move) : bareMover(move);
        if (!m) {
            *error = QStringLiteral("--move %1: no parameter there that can move").arg(move.address);
            return false;
        }
        core.addMover(*m);
    }
    return true;
}

} // namespace ulvek::drivesim
