/*
 * Turns the command line into a SimOptions and then puts those options into a DriveSimCore.
 * parseSimOptions() checks syntax and ranges without opening a file or knowing which parameters
 * exist. applySimOptions() then sets the unit id, faults and movers, and applyTargetOptions() the
 * family's target, its memory images and its faults; both turn addresses into indexes through a
 * lookup, or take them as indexes when there is none. All three report failure through their
 * return value and a message in *error, which is written only on failure.
 */
#include "tools/drivesim/SimOptions.h"

#include "tools/drivesim/ValueLayout.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace ulvek::drivesim {

namespace {

// inet_pton() resolves no names, so "localhost" is refused. One in6_addr serves both attempts
// because it is larger than the four bytes AF_INET writes, and the bytes themselves are not used.
bool isNumericAddress(const QString& text)
{
    const QByteArray a = text.toLatin1();
    in6_addr buf {};
    return ::inet_pton(AF_INET, a.constData(), &buf) == 1 || ::inet_pton(AF_INET6, a.constData(), &buf) == 1;
}

// Reads decimal only, ignoring blanks around the number, and accepts min and max themselves. *out
// is written only on success, so a caller's default survives bad input.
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
    // split() gives at least one part even for empty text, so parts[0] exists. A leading minus, as
    // in "-5", makes that part empty and toInt() refuses it.
    const QStringList parts = text.split(u'-');
    if (parts.size() > 2 || !toInt(parts[0], 0, 65535, first))
        return false;
    *last = *first;
    // FIRST is the lower bound for LAST: "10-20" gives 10 and 20, "7" gives 7 and 7, and "20-10"
    // is refused. On that failure *first and *last have already been written, so callers must not
    // use them.
    return parts.size() == 1 || (toInt(parts[1], *first, 65535, last));
}

} // namespace

// The defaults quoted here are plain text. The values in effect are those a fresh SimOptions
// starts with, or those set in parseSimOptions(), so a change there has to be repeated here.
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
                          "Targets, for the service programs (docs/drive-simulator.md):\n"
                          "  --family NAME        ejd, ozd, iqf or yub: boot-loader packets, memory and\n"
                          "                       the family's loader (application and loader mode)\n"
                          "  --restart ADDR       ejd, ozd: a write of this parameter opens the boot\n"
                          "                       window (ADDR: an ipa with a template, else an index)\n"
                          "  --boot-window MS     length of the boot window (default 2000)\n"
                          "  --syncro ADDR        iqf: the GDB stub listens from a write of this\n"
                          "                       parameter on (default: from the start)\n"
                          "  --unreachable MS     ozd over TCP: restart time after 20h (default 3000)\n"
                          "  --loader             start in the loader (status bit 0x80)\n"
                          "  --load FILE@ADDR     place a binary image at ADDR (hex) in flash or RAM\n"
                          "  --target-fault NAME[=MS][@ADDR[-LAST]][/N]  no-reply, garbled,\n"
                          "                       bad-checksum, refusal, drop, hang-up, slow-erase=MS or\n"
                          "                       verify-mismatch; on exchanges touching those memory\n"
                          "                       addresses (hex), after the first N; repeatable\n"
                          "  --alarms WORD        the template's ALARMS word (hex with 0x, or decimal)\n"
                          "  --reset-polls K|never  reads of the RESALARMS parameter that stay busy\n"
                          "                       after a reset (default 1)\n"
                          "  --history N          N alarm history records at the start of the RAM,\n"
                          "                       as the template's $AHA and $AH<n> place them;\n"
                          "                       ALAHIS and HISLEN read their start and count\n"
                          "\n"
                          "  --log FILE           write every request and reply to FILE\n"
                          "  --help               this text\n");
}

// Repeatable options are read with values(), the others with value(), which gives the last one
// when an option is repeated: "--unit 3 --unit 5" means 5. The first element of arguments is taken
// as the program name and skipped.
ParseResult parseSimOptions(const QStringList& arguments, SimOptions* options, QString* error)
{
    QCommandLineParser parser;
    // Lets "-port 5020" mean the same as "--port 5020" instead of a row of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // An option with a value name takes a value; one without, such as rtu or loader, is a plain
    // switch. The descriptions stay empty because the help text comes from simUsage() and not from
    // the parser.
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
    const QCommandLineOption family("family", QString(), "NAME");
    const QCommandLineOption restart("restart", QString(), "ADDR");
    const QCommandLineOption bootWindow("boot-window", QString(), "MS");
    const QCommandLineOption syncro("syncro", QString(), "ADDR");
    const QCommandLineOption unreachable("unreachable", QString(), "MS");
    const QCommandLineOption loader("loader");
    const QCommandLineOption load("load", QString(), "FILE@ADDR");
    const QCommandLineOption targetFault("target-fault", QString(), "NAME");
    const QCommandLineOption alarms("alarms", QString(), "WORD");
    const QCommandLineOption resetPolls("reset-polls", QString(), "K");
    const QCommandLineOption history("history", QString(), "N");
    parser.addOptions({ help, port, bind, rtu, unit, delay, exception, dropAfter, failNth, fault, byteByByte,
        move, templ, config, catalog, log, family, restart, bootWindow, syncro, unreachable, loader, load,
        targetFault, alarms, resetPolls, history });
    // parse() hands the error back, where process() would print it and end the program.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return ParseResult::Error;
    }
    // Tested before any value is read, so --help wins over a bad value such as "--port x". An
    // unknown option has already failed above.
    if (parser.isSet(help))
        return ParseResult::Help;
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first());
        return ParseResult::Error;
    }
    // Fills *error and returns Error, so that each check below can end with a single return
    // statement.
    const auto bad = [error](const QString& option, const QString& value) {
        *error = QStringLiteral("bad value \"%1\" for --%2").arg(value, option);
        return ParseResult::Error;
    };

    // Everything is collected in a local copy that reaches *options only at the end; after Help or
    // Error the caller's options are unchanged.
    SimOptions o;
    int v = 0;
    if (parser.isSet(port)) {
        if (!toInt(parser.value(port), 0, 65535, &v))
            return bad("port", parser.value(port));
        o.port = static_cast<uint16_t>(v);
    }
    o.rtu = parser.isSet(rtu);
    // No option gives TCP only, --rtu alone gives RTU only, and --rtu with --port gives both, even
    // with "--port 0".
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
    // The faults are listed in the order of the blocks from here to --byte-by-byte, whatever their
    // order on the command line. Only repeated uses of one option keep the order they were given
    // in.
    if (parser.isSet(delay)) {
        if (!toInt(parser.value(delay), 0, 600000, &v))
            return bad("delay", parser.value(delay));
        o.faults.push_back(Fault::delayReply(v));
    }
    // "100-110:2" gives code 2 for addresses 100 to 110; "100" alone keeps ServerDeviceFailure for
    // that one address. The part count is tested first, so that a second colon is refused and not
    // ignored.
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
    // 0 is accepted here: the connection then closes on its first request, before any answer.
    // --fail-nth counts requests from 1 and so refuses 0.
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
        // -1 for both ends stands for a fault without an address range, which no typed address can
        // produce since parseRange() starts at 0.
        int first = -1;
        int last = -1;
        if (parts.size() == 2 && !parseRange(parts[1], &first, &last))
            return bad("fault", text);
        o.faults.push_back(Fault::simple(*kind, first, last));
    }
    // The gap has to be at least 1 ms, because a gap of 0 in OutputQueue means that the reply is
    // written whole.
    if (parser.isSet(byteByByte)) {
        if (!toInt(parser.value(byteByByte), 1, 60000, &v))
            return bad("byte-by-byte", parser.value(byteByByte));
        o.faults.push_back(Fault::byteByByte(v));
    }
    // Only the form and the 16-bit range are checked here. Whether a value that can move lies at
    // the address is decided in applySimOptions(), where the lookup is at hand.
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
    if (parser.isSet(family)) {
        const std::optional<Family> f = familyFromName(parser.value(family).trimmed().toLower());
        if (!f)
            return bad("family", parser.value(family));
        o.family = *f;
    }
    // toInt() writes straight into the field, here and in the three checks that follow. An option
    // not given leaves the field at its initial value, and after a bad one the whole local copy is
    // dropped.
    if (parser.isSet(restart) && !toInt(parser.value(restart), 0, 65535, &o.restartAddress))
        return bad("restart", parser.value(restart));
    if (parser.isSet(syncro) && !toInt(parser.value(syncro), 0, 65535, &o.syncroAddress))
        return bad("syncro", parser.value(syncro));
    if (parser.isSet(bootWindow) && !toInt(parser.value(bootWindow), 0, 600000, &o.bootWindowMs))
        return bad("boot-window", parser.value(bootWindow));
    if (parser.isSet(unreachable) && !toInt(parser.value(unreachable), 0, 600000, &o.unreachableMs))
        return bad("unreachable", parser.value(unreachable));
    o.loaderAtStart = parser.isSet(loader);
    for (const QString& text : parser.values(load)) {
        const qsizetype at = text.lastIndexOf(u'@');
        bool ok = false;
        // With no @, or nothing before it, ok stays false and the option is refused. Parsing in 64
        // bits lets the next test catch an address above 32 bits before the cast could cut it.
        const qulonglong address = at > 0 ? text.mid(at + 1).trimmed().toULongLong(&ok, 16) : 0;
        if (!ok || address > 0xFFFFFFFFull)
            return bad("load", text);
        o.loads.push_back({ text.left(at), static_cast<uint32_t>(address) });
    }
    // "slow-erase=500@8000-8FFF/2" gives the captures slow-erase, 500, 8000, 8FFF and 2. Only the
    // name is required. The value and the count are decimal, the addresses hexadecimal without a
    // 0x prefix.
    for (const QString& text : parser.values(targetFault)) {
        // NAME[=MS][@FIRST[-LAST]][/N]
        static const QRegularExpression form(
            QStringLiteral(R"(^([a-z-]+)(?:=(\d+))?(?:@([0-9A-Fa-f]+)(?:-([0-9A-Fa-f]+))?)?(?:/(\d+))?$)"));
        const QRegularExpressionMatch m = form.match(text.trimmed());
        const std::optional<TargetFaultKind> kind
            = m.hasMatch() ? targetFaultFromName(m.captured(1)) : std::nullopt;
        // Exactly slow-erase takes a value: both "slow-erase" without one and "refusal=5" with one
        // are refused.
        if (!kind || (m.hasCaptured(2) != (*kind == TargetFaultKind::SlowErase)))
            return bad("target-fault", text);
        TargetFault f;
        f.kind = *kind;
        // An absent value is an empty capture, which toInt() turns into 0.
        f.value = m.captured(2).toInt();
        // A single address becomes a range of one. Without the @ part, both ends keep what
        // TargetFault starts with.
        if (m.hasCaptured(3)) {
            f.firstAddress = static_cast<int64_t>(m.captured(3).toULongLong(nullptr, 16));
            f.lastAddress = m.hasCaptured(4) ? static_cast<int64_t>(m.captured(4).toULongLong(nullptr, 16))
                                             : f.firstAddress;
            if (f.lastAddress < f.firstAddress)
                return bad("target-fault", text);
        }
        // The count is optional too; when absent, f.after is left alone.
        if (m.hasCaptured(5) && !toInt(m.captured(5), 0, 1000000000, &f.after))
            return bad("target-fault", text);
        o.targetFaults.push_back(f);
    }
    if (parser.isSet(alarms)) {
        const QString text = parser.value(alarms).trimmed();
        bool ok = false;
        // The prefix is cut off and picks the base: "0x1F" and "31" both give 31, while "1F" fails
        // as a decimal number.
        const qulonglong word = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
            ? text.mid(2).toULongLong(&ok, 16)
            : text.toULongLong(&ok, 10);
        if (!ok || word > 0xFFFFFFFFull)
            return bad("alarms", text);
        o.alarmWord = static_cast<uint32_t>(word);
    }
    // -1 stands for "never" and cannot be typed as a number, since toInt() starts at 0 here. The
    // word must be in lower case; "Never" is tried as a number and refused.
    if (parser.isSet(resetPolls)) {
        const QString text = parser.value(resetPolls).trimmed();
        if (text == u"never")
            o.resetPolls = -1;
        else if (!toInt(text, 0, 1000000, &o.resetPolls))
            return bad("reset-polls", text);
    }
    if (parser.isSet(history) && !toInt(parser.value(history).trimmed(), 0, 2047, &o.historyRecords))
        return bad("history", parser.value(history));
    // Tested after all options have been read, so --family may stand anywhere on the command line.
    // --alarms and --reset-polls are not counted and are accepted without a family.
    const bool targetSet = parser.isSet(history) || parser.isSet(restart) || parser.isSet(syncro)
        || parser.isSet(bootWindow) || parser.isSet(unreachable) || o.loaderAtStart || !o.loads.empty()
        || !o.targetFaults.empty();
    if (targetSet && o.family == Family::None) {
        *error = QStringLiteral("the target options need --family");
        return ParseResult::Error;
    }
    // value() is empty for an option not given, so an empty string means none. The names are
    // passed on without checking that the files exist.
    o.templateFile = parser.value(templ);
    o.configFile = parser.value(config);
    o.catalogFolder = parser.value(catalog);
    o.logFile = parser.value(log);
    *options = o;
    return ParseResult::Ok;
}

// Used when there is no lookup: the address is then itself the parameter index, and the type and
// swing are fixed here because no template describes the value. An index above kMaxIndex gives
// nullopt, which applySimOptions() reports as an error.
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

// Stops at the first move that finds no parameter. The unit id, the faults and the movers added
// before it stay in the core, so after false the core is only partly set up.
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

// Without a family this succeeds and leaves the core as it is. After a failed lookup nothing has
// been set either, but after a failed image the target and the earlier images are already in
// place.
bool applyTargetOptions(
    const SimOptions& options, DriveSimCore& core, const IndexLookup& lookup, QString* error)
{
    if (options.family == Family::None)
        return true;
    TargetSettings t = TargetSettings::forFamily(options.family);
    const auto indexOf = [&](int address, const char* option, int* out) {
        // A negative address can only be an initial value, as the parser accepts 0 to 65535. It
        // counts as not given, and the index from forFamily() stays.
        if (address < 0)
            return true;
        const std::optional<int> index = lookup ? lookup(address) : std::optional<int>(address);
        if (!index) {
            *error = QStringLiteral("--%1 %2: no such parameter").arg(QLatin1String(option)).arg(address);
            return false;
        }
        *out = *index;
        return true;
    };
    // The second lookup is skipped once the first fails, so *error names the option that failed
    // first.
    if (!indexOf(options.restartAddress, "restart", &t.restartIndex)
        || !indexOf(options.syncroAddress, "syncro", &t.syncroIndex))
        return false;
    t.bootWindowMs = options.bootWindowMs;
    t.unreachableMs = options.unreachableMs;
    t.loaderAtStart = options.loaderAtStart;
    // Comes before the images, because loadMemory() places them in the memory of the target set
    // here.
    core.setTarget(t);
    for (const LoadImage& image : options.loads) {
        QFile file(image.file);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("--load %1: %2").arg(image.file, file.errorString());
            return false;
        }
        // Each file is read whole and offered in one piece, in command-line order. The message
        // gives the address in hexadecimal, as it was typed.
        if (!core.loadMemory(image.address, file.readAll())) {
            *error = QStringLiteral("--load %1: does not fit the target's memory at 0x%2")
                         .arg(image.file)
                         .arg(image.address, 0, 16);
            return false;
        }
    }
    for (const TargetFault& f : options.targetFaults)
        core.addTargetFault(f);
    return true;
}

} // namespace ulvek::drivesim
