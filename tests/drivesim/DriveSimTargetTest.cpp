// The simulated drive families (docs/drive-simulator.md, "Targets"): memory
// rules, boot-loader packets and modes, the boot window, the GDB stub, the
// alarm reset, the target faults and their command-line options, fed PDUs
// and line units directly.
#include "tools/drivesim/DriveSimTarget.h"
#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/ModbusFrame.h"
#include "tools/drivesim/SimOptions.h"

#include "DriveSimTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace ulvek::drivesim;

namespace {

// A packet PDU: function, byte count, the loader request.
QByteArray packetPdu(uint8_t function, const QByteArray& request)
{
    // The count goes out as a single byte, so a request has to stay within 255 bytes. An erase
    // request of five bytes becomes 41 05 followed by those five bytes.
    return QByteArray(1, static_cast<char>(function)) + QByteArray(1, static_cast<char>(request.size()))
        + request;
}

// Builds a loader request as one command byte, the address low byte first and, except for an
// erase, a two-byte length low byte first and the data. Reading 3 bytes at 0x100000 gives the
// command, then 00 00 10 00, then 03 00. A negative length means the size of the data. An explicit
// one serves reads, which carry no data, and requests whose length is meant to disagree with their
// data.
QByteArray loaderRequest(uint8_t command, uint32_t address, const QByteArray& data = {}, int length = -1)
{
    QByteArray r(1, static_cast<char>(command));
    for (int i = 0; i < 4; ++i)
        r.append(static_cast<char>((address >> (8 * i)) & 0xFF));
    // An erase names its block by address alone, so the request ends here after five bytes, and
    // any data or length passed in is ignored.
    if (command == CmdEraseFlash)
        return r;
    const int n = length >= 0 ? length : static_cast<int>(data.size());
    r.append(static_cast<char>(n & 0xFF));
    r.append(static_cast<char>(n >> 8));
    return r + data;
}

// The reply's payload after function and byte count; empty without a reply.
QByteArray payload(const Response& r)
{
    // An exception reply such as c1 03 is two bytes long, so it also yields an empty payload.
    // Tests that expect an exception therefore compare the whole PDU instead.
    if (r.action != Response::Action::Reply || r.pdu.size() < 2)
        return {};
    return r.pdu.mid(2);
}

// Frames the data as the GDB remote protocol does, with the sum of the data bytes modulo 256 as
// two lower-case hex digits. For "g" the sum is 0x67, giving $g#67. For "OK" it is 0x4f + 0x4b =
// 0x9a. The padding keeps two digits for small sums, so empty data becomes $#00.
QByteArray gdbPacket(const QByteArray& data)
{
    unsigned sum = 0;
    for (const char c : data)
        sum += static_cast<uint8_t>(c);
    return '$' + data + '#' + QByteArray::number(sum & 0xFF, 16).rightJustified(2, '0');
}

// The first RAM address of the families tested here. The bounds checks below put the last RAM byte
// at kRam + 0xFFFF.
constexpr uint32_t kRam = 0x100000;
// The size of a flash block. Used as an address it is the start of the second block, since flash
// begins at 0.
constexpr uint32_t kBlock = 0x4000;

// --- memory

TEST(TargetMemoryRules, ProgrammingOnlyClearsBitsAndEraseNamesABlockStart)
{
    // The memory is driven directly here, without packets, so the return values are the refusal
    // codes themselves. The steps build on each other: each write depends on the bits that the
    // earlier ones left cleared.
    TargetMemory m;
    const TargetSettings s = TargetSettings::forFamily(Family::Ejd);
    m.setLayout(s.flashBlocks, s.ram);
    EXPECT_EQ(m.read(kBlock, 2), hex("ff ff")) << "erased flash";
    EXPECT_EQ(m.read(kRam, 2), hex("00 00"));

    // From the erased ff ff, writing 0f f0 clears bits and so passes. The next write goes from 0f
    // to 0e and from f0 to 00, which again turns ones into zeros and nothing else.
    EXPECT_EQ(m.programFlash(kBlock, hex("0f f0"), false), kAccepted);
    EXPECT_EQ(m.programFlash(kBlock, hex("0e 00"), false), kAccepted) << "clearing more bits is fine";
    EXPECT_EQ(m.read(kBlock, 2), hex("0e 00"));
    // The second byte would have to go from 00 to 01, which sets a bit, and only an erase can do
    // that. The first byte is unchanged and would pass alone, but the write is refused as a whole.
    EXPECT_EQ(m.programFlash(kBlock, hex("0e 01"), false), RefusedNotErased);
    EXPECT_EQ(m.read(kBlock, 2), hex("0e 00")) << "refused whole: nothing stored";

    // The address has to be the exact start of a block. An address inside it is refused, not
    // rounded down, and the block keeps its content until the proper erase on the next line.
    EXPECT_EQ(m.eraseBlock(kBlock + 1), RefusedNotBlockStart);
    EXPECT_EQ(m.eraseBlock(kBlock), kAccepted);
    EXPECT_EQ(m.read(kBlock, 2), hex("ff ff"));
    EXPECT_EQ(m.programFlash(kBlock, hex("0e 01"), false), kAccepted) << "the retried write passes";

    // Across two blocks, out of range, RAM writes into flash.
    EXPECT_EQ(m.programFlash(2 * kBlock - 1, hex("00 00"), false), kAccepted);
    // Flash ends at 16 * 0x4000 = 0x40000. The first byte would land on the last flash byte,
    // 0x3FFFF, and the second just past the end, so the range is refused although its start is
    // valid.
    EXPECT_EQ(m.programFlash(16 * kBlock - 1, hex("00 00"), false), RefusedAddress);
    // Flash and RAM have separate write calls, and the RAM one refuses a flash address instead of
    // programming it.
    EXPECT_EQ(m.writeRam(kBlock, hex("00"), false), RefusedAddress);
    EXPECT_EQ(m.writeRam(kRam + 0xFFFF, hex("01 02"), false), RefusedAddress);
    // A read that runs over the end of RAM gives no value at all, not a shortened one.
    EXPECT_FALSE(m.read(kRam + 0xFFFF, 2).has_value());
    // 0x80000 lies above the end of flash and below the start of RAM, so it belongs to neither
    // area.
    EXPECT_FALSE(m.read(0x80000, 1).has_value());

    // The verify-mismatch fault stores a wrong first byte.
    EXPECT_EQ(m.writeRam(kRam, hex("10 20"), true), kAccepted);
    // The write above reported success, yet 0x10 was stored as 0x11, while the second byte is
    // intact. Reading the memory back is what reveals the fault.
    EXPECT_EQ(m.read(kRam, 2), hex("11 20"));

    // Loading an image is a separate way in that reports success as a bool, not as a refusal code.
    // An address outside both areas, such as 0x200000 below, makes it return false.
    EXPECT_TRUE(m.load(kBlock * 3, hex("12 34")));
    EXPECT_EQ(m.read(kBlock * 3, 2), hex("12 34")) << "an image is stored as it is";
    EXPECT_FALSE(m.load(0x200000, hex("00")));
}

// --- packets and modes

TEST(TargetPackets, ReadWriteEraseAndTheirRefusals)
{
    // The same memory rules as above, now seen through packet PDUs. The status byte closes the
    // payload: aa for accepted, otherwise the refusal code.
    DriveSimCore core;
    core.setTarget(TargetSettings::forFamily(Family::Ejd));
    ASSERT_TRUE(core.loadMemory(kRam, hex("01 02 03")));

    // A read answers with the data first and the status byte last, so three requested bytes come
    // back as four.
    EXPECT_EQ(payload(core.process(1, packetPdu(0x41, loaderRequest(CmdReadMemory, kRam, {}, 3)))),
        hex("01 02 03 aa"));
    // A refused read keeps its length: zeros and the code.
    EXPECT_EQ(payload(core.process(1, packetPdu(0x41, loaderRequest(CmdReadMemory, 0x300000, {}, 3)))),
        hex("00 00 00 01"));
    EXPECT_EQ(payload(core.process(1, packetPdu(0x41, loaderRequest(CmdWriteMemory, kRam, hex("aa bb"))))),
        hex("aa"));
    // Looks at the memory itself, since the aa in the reply shows that the write was accepted but
    // not what was stored.
    EXPECT_EQ(core.memory(kRam, 2), hex("aa bb"));
    EXPECT_EQ(payload(core.process(1, packetPdu(0x41, loaderRequest(CmdWriteFlash, kBlock, hex("00"))))),
        hex("aa"));
    // The byte was programmed to 00 just before, so ff would need bits set again. That is the
    // not-erased refusal, code 02.
    EXPECT_EQ(payload(core.process(1, packetPdu(0x41, loaderRequest(CmdWriteFlash, kBlock, hex("ff"))))),
        hex("02"));
    // Two bytes past the block start gives code 03. The erase of the real start that follows then
    // succeeds.
    EXPECT_EQ(payload(core.process(1, packetPdu(0x41, loaderRequest(CmdEraseFlash, kBlock + 2)))), hex("03"));
    EXPECT_EQ(payload(core.process(1, packetPdu(0x41, loaderRequest(CmdEraseFlash, kBlock)))), hex("aa"));
    // A length field that does not match the data, an unknown command.
    EXPECT_EQ(payload(core.process(1, packetPdu(0x41, loaderRequest(CmdWriteMemory, kRam, hex("01"), 2)))),
        hex("04"));
    // An unknown command gets the same code 04 as a malformed length. Both are answered inside a
    // normal packet reply, whereas the wrong byte count and the wrong function code below are
    // answered as Modbus exceptions, with 0x80 added to the function code.
    EXPECT_EQ(payload(core.process(1, packetPdu(0x41, hex("77")))), hex("04"));
    // A byte count that is not the PDU's.
    EXPECT_EQ(core.process(1, hex("41 05 02 00")).pdu, hex("c1 03"));
    // The other family's function code.
    EXPECT_EQ(core.process(1, packetPdu(0x42, loaderRequest(CmdReadMemory, kRam, {}, 1))).pdu, hex("c2 01"));
}

// Without a target family the packet function is unknown to the drive. It answers exception 01,
// illegal function, even though defineAll has been called.
TEST(TargetPackets, NoFamilyNoPackets)
{
    DriveSimCore core;
    core.defineAll();
    EXPECT_EQ(core.process(1, packetPdu(0x41, loaderRequest(CmdReadMemory, 0, {}, 1))).pdu, hex("c1 01"));
}

// One switch request is sent twice: the first enters the loader, the second leaves it. Between the
// two, the status word and the parameter reads show the mode.
TEST(TargetModes, TheSwitchTogglesTheLoaderAndTheStatusWordShowsIt)
{
    DriveSimCore core;
    core.setTarget(TargetSettings::forFamily(Family::Ozd));
    // The loader mode adds 0x0080 to this word. The 0001 set here reads as 0081 while the loader
    // runs, so the other status bits survive.
    core.setStatusWord(0x0001);
    // Registers 20 and 21 stand for an ordinary parameter. They are read below at address 0x14 =
    // 20, once in the loader and once after it.
    core.defineHoldingRegisters(20, 2);
    core.setHoldingRegister(2, 0x0201);
    // Command 0x20 is followed by six zero bytes, seven in all. Function 0x42 is the one this
    // family answers to.
    const QByteArray boot = packetPdu(0x42, hex("20 00 00 00 00 00 00"));

    EXPECT_EQ(core.process(1, hex("04 0000 0001")).pdu, hex("04 02 0001"));
    EXPECT_EQ(payload(core.process(1, boot)), hex("aa"));
    EXPECT_TRUE(core.loaderMode());
    EXPECT_EQ(core.process(1, hex("04 0000 0001")).pdu, hex("04 02 0081"));
    // In the loader: the hardware release yes, other parameters no.
    EXPECT_EQ(core.process(1, hex("03 0002 0001")).pdu, hex("03 02 0201"));
    // Exception 04 here, not 02: the register exists but cannot be read while the loader runs. The
    // same read succeeds once the mode is left.
    EXPECT_EQ(core.process(1, hex("03 0014 0001")).pdu, hex("83 04"));
    EXPECT_EQ(payload(core.process(1, boot)), hex("aa"));
    EXPECT_FALSE(core.loaderMode());
    EXPECT_EQ(core.process(1, hex("03 0014 0001")).pdu, hex("03 02 0000"));
    // The switch is seven bytes for this family.
    EXPECT_EQ(payload(core.process(1, packetPdu(0x42, hex("20")))), hex("04"));
}

// The switch request itself is still answered. After it, requests from a TCP session are dropped
// for unreachableMs, measured on the injected clock so that the test need not wait.
TEST(TargetModes, AnOzdDriveOverTcpIsUnreachableWhileItRestarts)
{
    DriveSimCore core;
    TargetSettings s = TargetSettings::forFamily(Family::Ozd);
    s.unreachableMs = 500;
    core.setTarget(s);
    int64_t now = 1000;
    // The clock reads the local variable by reference, so changing `now` moves the simulated time.
    core.setClock([&] { return now; });
    Session tcp;
    tcp.tcp = true;
    EXPECT_EQ(payload(core.process(tcp, 1, packetPdu(0x42, hex("20 00 00 00 00 00 00")))), hex("aa"));
    // The restart began at 1000 and lasts 500 ms. At 1499 the request is dropped, and at 1500 it
    // is answered, so the end of the time is exclusive.
    now += 499;
    EXPECT_EQ(core.process(tcp, 1, hex("04 0000 0001")).action, Response::Action::Drop);
    now += 1;
    EXPECT_EQ(core.process(tcp, 1, hex("04 0000 0001")).action, Response::Action::Reply);
}

// This family takes the bare command byte as a complete switch, the form that the Ozd drive
// refuses with code 04.
TEST(TargetModes, YubAcceptsItsOneByteSwitch)
{
    DriveSimCore core;
    core.setTarget(TargetSettings::forFamily(Family::Yub));
    EXPECT_EQ(payload(core.process(1, packetPdu(0x41, hex("20")))), hex("aa"));
}

// --- boot window and sync

TEST(TargetSync, KOnlyInTheBootWindowAndAt38400)
{
    // Routing and answering are separate decisions. The byte 0x1B at 38400 baud goes to the sync
    // route whether or not a window is open, and processSync then decides whether a K comes back.
    DriveSimCore core;
    TargetSettings s = TargetSettings::forFamily(Family::Ejd);
    // An index takes two registers, so index 30 is register 60. It is defined below and written as
    // 0x3c.
    s.restartIndex = 30;
    s.bootWindowMs = 100;
    core.setTarget(s);
    core.defineHoldingRegisters(60, 2);
    int64_t now = 0;
    core.setClock([&] { return now; });
    Session line;
    EXPECT_EQ(core.routeOf(0x1B, 38400), DriveTarget::Route::Sync);
    EXPECT_EQ(core.routeOf(0x1B, 19200), DriveTarget::Route::Modbus);
    EXPECT_EQ(core.processSync(line, 0x1B, 38400).action, Response::Action::NoReply) << "no window yet";

    EXPECT_EQ(core.process(1, hex("06 003c 0001")).pdu, hex("06 003c 0001")) << "the restart write";
    now = 50;
    // processSync checks the speed itself as well. A sync byte at 19200 is ignored inside the
    // window and does not use the window up, as the K that follows shows.
    EXPECT_EQ(core.processSync(line, 0x1B, 19200).action, Response::Action::NoReply) << "another speed";
    const Response k = core.processSync(line, 0x1B, 38400);
    EXPECT_EQ(k.action, Response::Action::Reply);
    EXPECT_EQ(k.pdu, QByteArray("K"));
    // Answering K also puts the drive into the loader, with no switch packet needed.
    EXPECT_TRUE(core.loaderMode());
    now = 100;
    // The window opened at 0 and lasts 100 ms, so 100 is already outside it.
    EXPECT_EQ(core.processSync(line, 0x1B, 38400).action, Response::Action::NoReply) << "the window closed";
    // The unanswered sync byte is logged too. Its time of 100 ms appears as 0.100 seconds in the
    // log line.
    EXPECT_EQ(core.log().back().channel, QStringLiteral("sync"));
    EXPECT_EQ(core.log().back().timeMs, 100);
    EXPECT_TRUE(core.log().back().toLogLine().startsWith(QLatin1String("0.100 ")));
}

// --- the GDB stub

TEST(TargetGdb, AnswersFromTheSyncWriteOnUntilRun)
{
    // A stub session in order: asleep, woken by the sync write, memory access in RAM and then in
    // flash, refusals, and back to sleep on Run. The order matters, because flash access stays on
    // once it is requested.
    DriveSimCore core;
    TargetSettings s = TargetSettings::forFamily(Family::Iqf);
    // Index 40 is register 80, which is the 0x0050 of the write that wakes the stub.
    s.syncroIndex = 40;
    core.setTarget(s);
    core.defineHoldingRegisters(80, 2);
    ASSERT_TRUE(core.loadMemory(kRam, hex("de ad")));
    Session line;
    EXPECT_EQ(core.routeOf('$', 38400), DriveTarget::Route::Modbus) << "asleep";
    core.process(1, hex("06 0050 0001"));
    EXPECT_TRUE(core.gdbListening());
    // Once awake, the stub takes a `$` at 9600 baud as well, unlike the sync byte, which is tied
    // to one speed.
    EXPECT_EQ(core.routeOf('$', 9600), DriveTarget::Route::Gdb);

    // Address and length are hex digits in the GDB packet. A good packet is acknowledged with +
    // directly before the reply packet.
    EXPECT_EQ(core.processGdb(line, gdbPacket("m100000,2")).pdu, '+' + gdbPacket("dead"));
    // A - from the client asks for the last packet again. It comes back without a new +, since no
    // new packet was received.
    EXPECT_EQ(core.processGdb(line, "-").pdu, gdbPacket("dead")) << "sent again";
    // The right checksum would be ec, so 00 fails and the request is not carried out. The lone -
    // asks the client to send it again.
    EXPECT_EQ(core.processGdb(line, "$m100000,2#00").pdu, QByteArray("-"))
        << "a wrong checksum from the client";
    EXPECT_EQ(core.processGdb(line, gdbPacket("M100000,1:01")).pdu, '+' + gdbPacket("OK"));
    EXPECT_EQ(core.processGdb(line, gdbPacket("M4000,1:00")).pdu, '+' + gdbPacket("E01"))
        << "flash needs the flash packet";
    // From here on, M packets may also program flash: the write to 0x4000 that was refused above
    // now passes.
    EXPECT_EQ(core.processGdb(line, gdbPacket("QUlvek.Flash")).pdu, '+' + gdbPacket("OK"));
    EXPECT_EQ(core.processGdb(line, gdbPacket("M4000,1:00")).pdu, '+' + gdbPacket("OK"));
    // The digits after E are the refusal codes of the loader packets: 03 for an address that is
    // not a block start, and below 01 for one outside memory and 04 for a request that cannot be
    // parsed.
    EXPECT_EQ(core.processGdb(line, gdbPacket("QUlvek.Erase:4001")).pdu, '+' + gdbPacket("E03"));
    EXPECT_EQ(core.processGdb(line, gdbPacket("m1000000,1")).pdu, '+' + gdbPacket("E01"));
    EXPECT_EQ(core.processGdb(line, gdbPacket("m10000x,1")).pdu, '+' + gdbPacket("E04"));
    EXPECT_EQ(core.processGdb(line, gdbPacket("?")).pdu, '+' + gdbPacket("S05"));
    // An empty packet is the protocol's way of saying that a request is not supported.
    EXPECT_EQ(core.processGdb(line, gdbPacket("vMustReplyEmpty")).pdu, '+' + gdbPacket(""));
    EXPECT_EQ(core.processGdb(line, gdbPacket("QUlvek.Run")).pdu, '+' + gdbPacket("OK"));
    EXPECT_FALSE(core.gdbListening()) << "asleep until the next sync write";
}

// One case for takeGdbUnit: the bytes received, whether the line has gone quiet, the unit expected
// from them, and what must stay in the buffer. No unit means that nothing complete could be cut.
struct UnitRow {
    const char* what;
    QByteArray buffer;
    bool quiet;
    std::optional<QByteArray> unit;
    QByteArray left;
};

// GoogleTest finds this overload by its name and argument type and prints the case by its label
// instead of by its raw bytes.
void PrintTo(const UnitRow& r, std::ostream* os)
{
    *os << r.what;
}

class GdbUnits : public ::testing::TestWithParam<UnitRow> { };

// Compares both the returned unit and the remaining buffer, because bytes that are cut wrongly
// would be lost to the next call.
TEST_P(GdbUnits, AreCutFromTheLine)
{
    const UnitRow& r = GetParam();
    // The function removes what it takes from the buffer, and the parameter is const, so it works
    // on a copy.
    QByteArray buffer = r.buffer;
    EXPECT_EQ(takeGdbUnit(buffer, r.quiet), r.unit);
    EXPECT_EQ(buffer, r.left);
}

// A half packet is kept while more may come and thrown away once the line is quiet. Bytes that do
// not begin a GDB unit are left in place, since they may be the start of a Modbus frame. The
// labels become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, GdbUnits,
    ::testing::Values(UnitRow { "ack", "+$g#67", false, QByteArray("+"), "$g#67" },
        UnitRow { "interrupt", QByteArray("\x03", 1), false, QByteArray("\x03", 1), "" },
        UnitRow { "packet", "$g#67\x01", false, QByteArray("$g#67"), "\x01" },
        UnitRow { "half_a_packet_waits", "$m10", false, std::nullopt, "$m10" },
        UnitRow { "half_a_packet_on_a_quiet_line_is_noise", "$m10", true, std::nullopt, "" },
        UnitRow { "not_ours", "\x01\x03", false, std::nullopt, "\x01\x03" }),
    [](const auto& info) { return std::string(info.param.what); });

TEST(RtuCutter, NeverDropsAnotherRoutesByteAsNoiseAndCutsPacketsByTheirCount)
{
    // A lone byte on a quiet line would otherwise count as noise. The predicate marks 0x1B as
    // belonging to another route, so it has to remain in the buffer.
    QByteArray line = hex("1b");
    EXPECT_FALSE(takeRtuFrame(line, true, [](uint8_t b) { return b == 0x1B; }).has_value());
    EXPECT_EQ(line, hex("1b"));
    // A packet frame is whole once its count says so, quiet line or not.
    const QByteArray frame = makeRtuFrame(1, packetPdu(0x41, loaderRequest(CmdReadMemory, 0, {}, 1)));
    // The read request is 7 bytes, so the frame is 1 address + 1 function + 1 count + 7 + 2 CRC =
    // 12 bytes. With 11 of them nothing is cut. With one byte too many, exactly the 12 come out.
    line = frame.left(frame.size() - 1);
    EXPECT_FALSE(takeRtuFrame(line, false).has_value());
    line = frame + hex("01");
    EXPECT_EQ(takeRtuFrame(line, false), frame);
}

// --- faults

struct FaultRow {
    // A fault and the response it should give. garbled and badCrc are marks on the Response, so
    // they are compared as flags and not by looking at damaged bytes.
    const char* what;
    TargetFault fault;
    Response::Action action;
    bool garbled;
    bool badCrc;
    int delayMs;
};

void PrintTo(const FaultRow& r, std::ostream* os)
{
    *os << r.what;
}

class TargetFaults : public ::testing::TestWithParam<FaultRow> { };

// Sends one erase of the block at 0x4000 with the fault in place and checks how the response is
// marked.
TEST_P(TargetFaults, ShapeTheAnswer)
{
    const FaultRow& r = GetParam();
    DriveSimCore core;
    core.setTarget(TargetSettings::forFamily(Family::Ejd));
    core.addTargetFault(r.fault);
    const QByteArray erase = packetPdu(0x41, loaderRequest(CmdEraseFlash, kBlock));
    const Response first = core.process(1, erase);
    EXPECT_EQ(first.action, r.action);
    EXPECT_EQ(first.garbled, r.garbled);
    EXPECT_EQ(first.badCrc, r.badCrc);
    EXPECT_EQ(first.delayMs, r.delayMs);
    // A refusal is still a normal reply. Its code, 05, differs from the codes that the memory
    // rules give.
    if (r.fault.kind == TargetFaultKind::Refusal) {
        EXPECT_EQ(payload(first), hex("05"));
    }
    // These two faults leave the core itself silent. Clearing the fault list does not bring it
    // back, so the same request still gets no reply.
    if (r.action == Response::Action::Drop || r.action == Response::Action::HangUp) {
        core.clearTargetFaults();
        EXPECT_EQ(core.process(1, erase).action, Response::Action::NoReply) << "the line stays silent";
    }
}

// The fault fields are kind, requests to let pass first, first address, last address and value,
// where -1 for the addresses means no limit. With a count of 1 the first request is still answered
// normally. The range from kRam to kRam + 10 does not include the erased address 0x4000, so that
// fault stays out of play.
INSTANTIATE_TEST_SUITE_P(Cases, TargetFaults,
    ::testing::Values(FaultRow { "no_reply", { TargetFaultKind::NoReply, 0, -1, -1, 0 },
                          Response::Action::NoReply, false, false, 0 },
        FaultRow {
            "garbled", { TargetFaultKind::Garbled, 0, -1, -1, 0 }, Response::Action::Reply, true, false, 0 },
        FaultRow { "bad_checksum", { TargetFaultKind::BadChecksum, 0, -1, -1, 0 }, Response::Action::Reply,
            false, true, 0 },
        FaultRow {
            "refusal", { TargetFaultKind::Refusal, 0, -1, -1, 0 }, Response::Action::Reply, false, false, 0 },
        FaultRow {
            "drop", { TargetFaultKind::DropAfter, 0, -1, -1, 0 }, Response::Action::Drop, false, false, 0 },
        FaultRow {
            "hang_up", { TargetFaultKind::HangUp, 0, -1, -1, 0 }, Response::Action::HangUp, false, false, 0 },
        FaultRow { "slow_erase", { TargetFaultKind::SlowErase, 0, -1, -1, 250 }, Response::Action::Reply,
            false, false, 250 },
        FaultRow { "after_n_not_yet", { TargetFaultKind::NoReply, 1, -1, -1, 0 }, Response::Action::Reply,
            false, false, 0 },
        FaultRow { "other_address", { TargetFaultKind::NoReply, 0, kRam, kRam + 10, 0 },
            Response::Action::Reply, false, false, 0 }),
    [](const auto& info) { return std::string(info.param.what); });

// --- alarms

TEST(TargetAlarms, TheResetParameterIsBusyForKReadsThenClearsTheWord)
{
    DriveSimCore core;
    // The alarm word is passed as a double, which holds all 32-bit values exactly, including this
    // one with its top bit set.
    ASSERT_TRUE(core.setParameter({ 2, 4, double(0x80000005u), {}, 0 }));
    AlarmReset reset;
    reset.alarmIndex = 2;
    reset.alarmType = 4;
    // Index 9 is register 18, the 0x12 in the requests below. Writing 1 starts the reset, and
    // reading the same register polls it.
    reset.resetIndex = 9;
    reset.resetType = 3;
    reset.busyPolls = 2;
    core.setAlarmReset(reset);
    EXPECT_EQ(core.process(1, hex("06 0012 0001")).pdu, hex("06 0012 0001"));
    EXPECT_EQ(core.process(1, hex("03 0012 0001")).pdu, hex("03 02 0001"));
    EXPECT_EQ(core.process(1, hex("03 0012 0001")).pdu, hex("03 02 0001"));
    // After two busy reads the alarm word is still complete. The third read returns 0, and by then
    // the word has been cleared.
    EXPECT_EQ(core.parameterNumber(2, 4), double(0x80000005u));
    EXPECT_EQ(core.process(1, hex("03 0012 0001")).pdu, hex("03 02 0000"));
    EXPECT_EQ(core.parameterNumber(2, 4), 0.0);

    // Through the coil, and never done.
    reset.busyPolls = -1;
    core.setAlarmReset(reset);
    // Coils are addressed by the index itself, so the reset is coil 9, while its progress is still
    // read from register 18.
    EXPECT_EQ(core.process(1, hex("05 0009 ff00")).pdu, hex("05 0009 ff00"));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(core.process(1, hex("03 0012 0001")).pdu, hex("03 02 0001"));
}

// --- options

TEST(TargetOptions, AreReadAndNeedAFamily)
{
    // One command line uses the target options together, so the test also shows that they do not
    // disturb each other.
    SimOptions o;
    QString error;
    ASSERT_EQ(
        parseSimOptions(
            { "ulvek-drivesim", "--family", "ozd", "--restart", "30", "--boot-window", "500", "--unreachable",
                "100", "--loader", "--load", "img.bin@4000", "--target-fault", "no-reply", "--target-fault",
                "slow-erase=250@4000-7fff/2", "--reset-polls", "never", "--alarms", "0x80000001" },
            &o, &error),
        ParseResult::Ok)
        << error.toStdString();
    EXPECT_EQ(o.family, Family::Ozd);
    EXPECT_EQ(o.restartAddress, 30);
    EXPECT_EQ(o.bootWindowMs, 500);
    EXPECT_EQ(o.unreachableMs, 100);
    EXPECT_TRUE(o.loaderAtStart);
    ASSERT_EQ(o.loads.size(), 1u);
    EXPECT_EQ(o.loads[0].file, QStringLiteral("img.bin"));
    // The address after @ is hex without a prefix, so 4000 means 0x4000.
    EXPECT_EQ(o.loads[0].address, 0x4000u);
    // The option may be repeated, and the faults keep the order of the command line.
    ASSERT_EQ(o.targetFaults.size(), 2u);
    // The text reads as kind=value@first-last/after: 250 is the value, 4000 and 7fff are hex
    // addresses, and 2 is the number of requests let pass.
    EXPECT_EQ(o.targetFaults[1].kind, TargetFaultKind::SlowErase);
    EXPECT_EQ(o.targetFaults[1].value, 250);
    EXPECT_EQ(o.targetFaults[1].firstAddress, 0x4000);
    EXPECT_EQ(o.targetFaults[1].lastAddress, 0x7fff);
    EXPECT_EQ(o.targetFaults[1].after, 2);
    // "never" is stored as -1, the same value that makes the alarm reset stay busy for good.
    EXPECT_EQ(o.resetPolls, -1);
    EXPECT_EQ(o.alarmWord, 0x80000001u);

    // Command lines that must be refused, among them a target option without a family, a
    // slow-erase without its time, a no-reply with a value it does not take, a range that runs
    // backwards, a load without an address and an alarm word wider than 32 bits.
    for (const QStringList& bad : { QStringList { "--loader" }, QStringList { "--family", "abc" },
             QStringList { "--family", "iqf", "--target-fault", "slow-erase" },
             QStringList { "--family", "iqf", "--target-fault", "no-reply=5" },
             QStringList { "--family", "iqf", "--target-fault", "melt" },
             QStringList { "--family", "iqf", "--target-fault", "refusal@20-10" },
             QStringList { "--family", "iqf", "--load", "file" }, QStringList { "--alarms", "0x100000000" },
             QStringList { "--reset-polls", "sometimes" }, QStringList { "--history", "3" },
             QStringList { "--family", "ejd", "--history", "2048" } }) {
        // Fresh options for each line keep one case from influencing the next.
        SimOptions b;
        EXPECT_EQ(parseSimOptions(QStringList { "ulvek-drivesim" } + bad, &b, &error), ParseResult::Error)
            << bad.join(u' ').toStdString();
    }
}

TEST(TargetOptions, ApplyPlacesImagesAndFindsParametersByIpa)
{
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("img.bin"));
    QFile f(image);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(hex("11 22 33"));
    // Closing the file flushes the three bytes to disk before the options read it by name.
    f.close();

    SimOptions o;
    o.family = Family::Ejd;
    o.restartAddress = 7; // an ipa the lookup places at index 2007
    o.loads.push_back({ image, kRam + 4 });
    o.targetFaults.push_back({ TargetFaultKind::NoReply, 0, -1, -1, 0 });
    DriveSimCore core;
    QString error;
    // Stands in for a template's lookup. It knows ipa 7 and nothing else, which lets the same
    // function serve the failing case further down.
    const IndexLookup lookup
        = [](int ipa) -> std::optional<int> { return ipa == 7 ? std::optional<int>(2007) : std::nullopt; };
    ASSERT_TRUE(applyTargetOptions(o, core, lookup, &error)) << error.toStdString();
    EXPECT_EQ(core.family(), Family::Ejd);
    EXPECT_EQ(core.memory(kRam + 4, 3), hex("11 22 33"));
    EXPECT_EQ(core.targetFaults().size(), 1u);
    // Index 2007 is register 4014 = 0x0fae, so the write below reaches the restart parameter just
    // where the lookup placed it.
    core.defineHoldingRegisters(4014, 2);
    core.process(1, hex("06 0fae 0001"));
    Session line;
    // The no-reply fault covers sync bytes as well as packets. Once it is cleared, the same byte
    // gets its K, provided the window is still open.
    EXPECT_EQ(core.processSync(line, 0x1B, 38400).action, Response::Action::NoReply) << "the fault";
    core.clearTargetFaults();
    EXPECT_EQ(core.processSync(line, 0x1B, 38400).pdu, QByteArray("K"))
        << "the restart at index 2007 opened the window";

    // The lookup finds no index for ipa 8. The error names the option with its value, so that the
    // user can see which one to correct.
    SimOptions unknown = o;
    unknown.restartAddress = 8;
    EXPECT_FALSE(applyTargetOptions(unknown, core, lookup, &error));
    EXPECT_TRUE(error.contains(QLatin1String("--restart 8"))) << error.toStdString();
    SimOptions tooBig = o;
    // -1 switches the restart parameter off, which is why the empty lookup passed below is enough
    // and the image is what makes the call fail.
    tooBig.restartAddress = -1;
    // Three bytes from 0x10FFFE would end at 0x110000, one byte past the last RAM address,
    // 0x10FFFF.
    tooBig.loads = { { image, 0x10FFFE } };
    EXPECT_FALSE(applyTargetOptions(tooBig, core, {}, &error));
    EXPECT_TRUE(error.contains(QLatin1String("does not fit"))) << error.toStdString();
    SimOptions missing = o;
    missing.restartAddress = -1;
    missing.loads = { { dir.filePath(QStringLiteral("none.bin")), 0 } };
    EXPECT_FALSE(applyTargetOptions(missing, core, {}, &error));
}

} // namespace
