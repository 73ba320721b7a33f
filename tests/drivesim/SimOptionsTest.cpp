// The simulator's command line.
#include "tools/drivesim/SimOptions.h"

#include "DriveSimTestSupport.h"

#include <gtest/gtest.h>

using namespace ulvek::drivesim;

namespace {

// The list is taken by value, so putting the program name in front changes only this copy.
// parseSimOptions gets the list in the shape of a full command line, with the program first, and
// the tests name only the options themselves.
ParseResult parse(QStringList args, SimOptions* o, QString* error = nullptr)
{
    // Takes the message when a test passes no error string, so parseSimOptions gets a valid
    // pointer either way.
    QString dummy;
    args.prepend(QStringLiteral("ulvek-drivesim"));
    return parseSimOptions(args, o, error ? error : &dummy);
}

} // namespace

// An empty list still reaches the parser with the program name in it. That is the plain start
// without options: TCP on, RTU off, unit 1 and no faults.
TEST(SimOptions, DefaultsServeTcpOnLoopback)
{
    SimOptions o;
    ASSERT_EQ(parse({}, &o), ParseResult::Ok);
    EXPECT_TRUE(o.tcp);
    EXPECT_FALSE(o.rtu);
    EXPECT_EQ(o.bindAddress, "127.0.0.1");
    EXPECT_EQ(o.unit, 1);
    EXPECT_TRUE(o.faults.empty());
}

TEST(SimOptions, ReadsEveryOption)
{
    SimOptions o;
    QString error;
    // Faults are expected in the order of the command line, whichever option they come from:
    // --delay gives entry 0, the two --exception entries 1 and 2, --drop-after 3, --fail-nth 4,
    // the three --fault 5 to 7 and --byte-by-byte 8. Moving an argument here shifts the indexes
    // below.
    ASSERT_EQ(parse({ "--port", "0", "--bind", "::1", "--rtu", "--unit", "17", "--delay", "40", "--exception",
                        "20-23:2", "--exception", "8", "--drop-after", "3", "--fail-nth", "5", "--fault",
                        "bad-crc@4", "--fault", "byte-by-byte", "--fault", "wrong-protocol", "--byte-by-byte",
                        "30", "--move", "12:ramp", "--move", "3:sine", "--template", "a.qvt", "--config",
                        "b.uln", "--catalog", "cat", "--log", "x.log" },
                  &o, &error),
        ParseResult::Ok)
        << error.toStdString();
    EXPECT_TRUE(o.tcp) << "--rtu with --port serves both";
    EXPECT_TRUE(o.rtu);
    EXPECT_EQ(o.port, 0);
    EXPECT_EQ(o.bindAddress, "::1");
    EXPECT_EQ(o.unit, 17);
    // Fatal on purpose: with fewer entries the indexed checks below would read past the end.
    ASSERT_EQ(o.faults.size(), 9u);
    EXPECT_EQ(o.faults[0].kind, FaultKind::DelayReply);
    EXPECT_EQ(o.faults[0].value, 40);
    EXPECT_EQ(o.faults[1].kind, FaultKind::Exception);
    EXPECT_EQ(o.faults[1].code, 2);
    EXPECT_EQ(o.faults[1].firstAddress, 20);
    EXPECT_EQ(o.faults[1].lastAddress, 23);
    // "8" gives neither a range nor a code, so both ends of the range become 8 and the code falls
    // back to the default.
    EXPECT_EQ(o.faults[2].code, ServerDeviceFailure) << "default code";
    EXPECT_EQ(o.faults[2].firstAddress, 8);
    EXPECT_EQ(o.faults[2].lastAddress, 8);
    EXPECT_EQ(o.faults[3].kind, FaultKind::DropAfter);
    EXPECT_EQ(o.faults[3].value, 3);
    EXPECT_EQ(o.faults[4].kind, FaultKind::FailNth);
    EXPECT_EQ(o.faults[4].value, 5);
    EXPECT_EQ(o.faults[5].kind, FaultKind::BadCrc);
    EXPECT_EQ(o.faults[5].firstAddress, 4);
    EXPECT_EQ(o.faults[6].kind, FaultKind::ByteByByte);
    // -1 stands for a fault given without "@address"; "bad-crc@4" above keeps its 4.
    EXPECT_EQ(o.faults[6].firstAddress, -1);
    EXPECT_EQ(o.faults[7].kind, FaultKind::WrongProtocolId);
    // The same kind as entry 6, reached through the option of its own, which also carries the
    // pause.
    EXPECT_EQ(o.faults[8].kind, FaultKind::ByteByByte);
    EXPECT_EQ(o.faults[8].value, 30) << "milliseconds between bytes";
    ASSERT_EQ(o.moves.size(), 2u);
    EXPECT_EQ(o.moves[0].address, 12);
    EXPECT_EQ(o.moves[0].shape, Mover::Shape::Ramp);
    EXPECT_EQ(o.moves[1].shape, Mover::Shape::Sine);
    EXPECT_EQ(o.templateFile, "a.qvt");
    EXPECT_EQ(o.configFile, "b.uln");
    EXPECT_EQ(o.catalogFolder, "cat");
    EXPECT_EQ(o.logFile, "x.log");
}

// --rtu switches the TCP default off; only together with --port, as in the test above, are both
// served.
TEST(SimOptions, RtuAloneServesNoTcp)
{
    SimOptions o;
    ASSERT_EQ(parse({ "--rtu" }, &o), ParseResult::Ok);
    EXPECT_TRUE(o.rtu);
    EXPECT_FALSE(o.tcp);
}

TEST(SimOptions, HelpIsAskedFor)
{
    SimOptions o;
    // Help is a result of its own, neither Ok nor Error.
    EXPECT_EQ(parse({ "--help" }, &o), ParseResult::Help);
    EXPECT_TRUE(simUsage().contains("--drop-after"));
}

TEST(SimOptions, RefusesBadValuesNamingThem)
{
    // Several rows sit one step outside a limit: port 65536 is one above the highest, units 0 and
    // 248 enclose the allowed 1 to 247. Others break the form: "20-10" runs backwards, "5:0" has
    // code 0, "5:2:1" has a part too many. Port 0 is missing here because it is valid.
    const QStringList rows[] = {
        { "--port", "65536" },
        { "--port", "-1" },
        { "--port", "abc" },
        { "--bind", "localhost" },
        { "--bind", "127.0.0.1 --x" },
        { "--unit", "0" },
        { "--unit", "248" },
        { "--delay", "-5" },
        { "--exception", "70000" },
        { "--exception", "20-10" },
        { "--exception", "5:0" },
        { "--exception", "5:2:1" },
        { "--fail-nth", "0" },
        { "--byte-by-byte", "0" },
        { "--byte-by-byte", "x" },
        { "--fault", "exception" }, // takes a code: has its own option
        { "--fault", "nonsense" },
        { "--fault", "bad-crc@x" },
        { "--move", "5" },
        { "--move", "5:square" },
        { "--nonsense" },
        { "stray" },
    };
    for (const QStringList& args : rows) {
        // New options for each row, so nothing parsed from one row can colour the next.
        SimOptions o;
        QString error;
        EXPECT_EQ(parse(args, &o, &error), ParseResult::Error) << args.join(' ').toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(SimOptions, ApplyPutsFaultsMoversAndUnitIntoTheCore)
{
    SimOptions o;
    ASSERT_EQ(parse({ "--unit", "9", "--exception", "4:3", "--move", "2:ramp" }, &o), ParseResult::Ok);
    DriveSimCore core;
    core.defineAll();
    QString error;
    ASSERT_TRUE(applySimOptions(o, core, bareMover, &error)) << error.toStdString();
    EXPECT_EQ(core.unitId(), 9);
    // The request is function 03 for one register from address 4. The answer is 83, which is 03
    // with the top bit set to mark an exception, followed by code 03 from "4:3".
    EXPECT_EQ(toHex(core.process(9, hex("03 0004 0001")).pdu), "83 03");
    // After 5000 of 10,000 ms the ramp stands at 500, which fits a rise from 0 to 1000.
    core.tick(5000); // half the default period of the bare ramp
    EXPECT_EQ(core.parameterNumber(2, 1), 500.0);

    // A lookup that finds no mover makes the whole call fail, and the message names the option
    // with its address.
    const MoverLookup none = [](const MoveOption&) { return std::optional<Mover>(); };
    EXPECT_FALSE(applySimOptions(o, core, none, &error));
    EXPECT_TRUE(error.contains("--move 2")) << error.toStdString();
}
