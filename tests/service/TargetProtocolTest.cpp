// The target protocols against the drive simulator: chunks and their
// replies, entering and leaving the loader, the erase time-out, the second
// link of the Iqf family, and what each family cannot do. Pauses go through
// a clock that moves the simulator's time, so nothing waits for real.
#include "service/EjdProtocol.h"
#include "service/IqfProtocol.h"
#include "service/OzdProtocol.h"
#include "service/TargetFamily.h"
#include "service/YubProtocol.h"
#include "tests/service/ServiceTestSupport.h"

#include "device/DeviceMng.h"

#include <gtest/gtest.h>

#include <QByteArray>

using namespace ulvek::drivesim;

namespace {

// Goes into both connection strings that SimTarget builds, so it is the device's starting
// time-out. Tests that need another value call SetTimeOut on the open device.
constexpr int kTimeOutMs = 300;

// Byte i is (i * 7 + seed) modulo 256: seed 1 gives 1, 8, 15 and seed 9 gives 9, 16, 23. Since 7
// is odd, no value repeats within 256 bytes, so a chunk stored at the wrong offset shows up in a
// comparison. Two seeds that differ by less than 256 differ at each position, which tells old
// memory from newly written memory.
QByteArray pattern(int n, int seed = 1)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return b;
}

// The pointer belongs to the byte array and holds only while that array lives unchanged, so the
// array must outlast the call it is passed to.
const uint8_t* u8(const QByteArray& b)
{
    return reinterpret_cast<const uint8_t*>(b.constData());
}

// A simulated drive of one family with the device open on it, over a
// pseudo-terminal (RTU) or loopback TCP.
class SimTarget {
public:
    // Builds the drive first, then one server, then the connection, because the connection string
    // needs the port or path that the started server reports. Failures are kept in flags, since a
    // fatal gtest assertion cannot be used in a constructor; a test must check ok() before it goes
    // on.
    SimTarget(Family family, bool tcp, TargetSettings settings = {})
        : rtu(core)
        , tcpServer(core)
    {
        // Settings whose family is None are replaced whole, so other fields set in them would be
        // lost. A test that changes one field therefore starts from forFamily(), as the
        // loaderAtStart and unreachableMs cases do.
        if (settings.family == Family::None)
            settings = TargetSettings::forFamily(family);
        core.setTarget(settings);
        device.SetMsgOn(false);
        if (tcp) {
            started = tcpServer.start(0);
            connection
                = QStringLiteral("ModbusTCP:1,%1#TCPIP:127.0.0.1,%2").arg(kTimeOutMs).arg(tcpServer.port());
        } else {
            started = rtu.start();
            connection
                = QStringLiteral("Modbus:1,%1#COM:%2,19200,E,8,1").arg(kTimeOutMs).arg(rtu.slavePath());
        }
        // The device is opened only if the server started; otherwise opened stays false and ok()
        // reports the failure.
        opened = started && device.Open(connection);
    }
    // The device closes its connection while the server is still there, and the servers stop
    // before the members are destroyed. Both are stopped, although the constructor started just
    // one of them.
    ~SimTarget()
    {
        device.Close();
        rtu.stop();
        tcpServer.stop();
    }
    bool ok() const { return started && opened; }

    // Declared before the servers because they are constructed with a reference to it. Members are
    // destroyed in reverse order, so the core also outlives them.
    DriveSimCore core;
    DriveSimRtuServer rtu;
    DriveSimTcpServer tcpServer;
    CDeviceMng device;
    QString connection;
    bool started = false;
    bool opened = false;
};

// --- chunks: every chunk's reply counts

struct ChunkRow {
    // Also the name of the test case, so it must be unique within the table and hold only letters,
    // digits and underscores.
    const char* what;
    Family family;
    bool write; // else read
    int length;
    std::vector<uint32_t> requests; // offsets of the requests from the start address
    // An index into requests, not an offset: 1 with requests { 0, 48, 96 } refuses the request at
    // offset 48.
    int refusedRequest; // -1 none: the request refused
};

// gtest finds this overload by argument lookup and prints the row's name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const ChunkRow& r, std::ostream* os)
{
    *os << r.what;
}

class Chunks : public ::testing::TestWithParam<ChunkRow> { };

// Runs one read or write and compares the packet addresses logged by the simulator with the
// expected split. The memory contents are compared too, because correct addresses alone would not
// show that the data landed in the right place.
TEST_P(Chunks, GoAsRequestsAndStopAtTheFirstRefusedOne)
{
    const ChunkRow& r = GetParam();
    SimTarget sim(r.family, false);
    ASSERT_TRUE(sim.ok());
    auto protocol
        = CreateTargetProtocol(r.family == Family::Ozd ? TargetFamily::Ozd : TargetFamily::Ejd, &sim.device);
    const uint32_t start = kSimRam + 0x100;
    const QByteArray data = pattern(r.length);
    // The memory starts with seed 1 while a write sends seed 9, so bytes that were never written
    // can be recognised afterwards.
    ASSERT_TRUE(sim.core.loadMemory(start, data));
    if (r.refusedRequest >= 0) {
        // For the middle-refused rows this is start + 48. The same address is given twice to tie
        // the fault to that one request, where other tests pass -1 for both to leave the address
        // open.
        const uint32_t at = start + r.requests[r.refusedRequest];
        sim.core.addTargetFault({ TargetFaultKind::Refusal, 0, at, at, 0 });
    }
    // Drops what opening the device may have logged, so that the addresses collected below come
    // from the operation under test.
    sim.core.clearLog();

    bool ok = false;
    // The filler differs from the expected data, so a read that reports success without filling
    // the buffer fails the comparison.
    QByteArray in(r.length, '\x5A');
    const QByteArray written = pattern(r.length, 9);
    if (r.write)
        ok = protocol->WriteMemory(start, static_cast<uint16_t>(r.length), u8(written));
    else
        ok = protocol->ReadMemory(
            start, static_cast<uint16_t>(r.length), reinterpret_cast<uint8_t*>(in.data()));

    std::vector<uint32_t> sent;
    // The log holds absolute addresses; subtracting the start makes them comparable with the
    // offsets in the row.
    for (uint32_t a : packetAddresses(sim.core))
        sent.push_back(a - start);
    if (r.refusedRequest < 0) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(sent, r.requests);
        if (r.write)
            EXPECT_EQ(sim.core.memory(start, r.length), written);
        else
            EXPECT_EQ(in, data);
        return;
    }
    EXPECT_FALSE(ok) << "a refused request in the middle fails the whole";
    // Nothing after the refused request.
    EXPECT_EQ(sent, std::vector<uint32_t>(r.requests.begin(), r.requests.begin() + r.refusedRequest + 1));
    // Applies when a request follows the refused one. In the 100-byte write refused at index 1,
    // the next offset is 96, so the last 4 bytes must still hold the seed 1 data. The refused
    // chunk itself, offsets 48 to 95, is not compared.
    if (r.write && r.refusedRequest + 1 < int(r.requests.size())) {
        const uint32_t after = r.requests[r.refusedRequest + 1];
        EXPECT_EQ(sim.core.memory(start + after, r.length - int(after)), data.mid(after))
            << "the rest not written";
    }
}

// The Ozd rows sit on both sides of the 48-byte limit: 48 bytes fit one request, 49 become 48 + 1,
// and 100 become 48 + 48 + 4. The Ejd rows send the same 100 bytes in one request. Refusals at the
// first and at a middle request show that the stop does not depend on the position.
INSTANTIATE_TEST_SUITE_P(Cases, Chunks,
    ::testing::Values(ChunkRow { "ozd_read_48_one_request", Family::Ozd, false, 48, { 0 }, -1 },
        ChunkRow { "ozd_read_49_two", Family::Ozd, false, 49, { 0, 48 }, -1 },
        ChunkRow { "ozd_read_100_three", Family::Ozd, false, 100, { 0, 48, 96 }, -1 },
        ChunkRow { "ozd_write_100_three", Family::Ozd, true, 100, { 0, 48, 96 }, -1 },
        ChunkRow { "ozd_read_100_middle_refused", Family::Ozd, false, 100, { 0, 48, 96 }, 1 },
        ChunkRow { "ozd_write_100_middle_refused", Family::Ozd, true, 100, { 0, 48, 96 }, 1 },
        ChunkRow { "ozd_read_49_first_refused", Family::Ozd, false, 49, { 0, 48 }, 0 },
        ChunkRow { "ejd_read_100_one_request", Family::Ejd, false, 100, { 0 }, -1 },
        ChunkRow { "ejd_write_100_one_request", Family::Ejd, true, 100, { 0 }, -1 },
        ChunkRow { "ejd_read_refused", Family::Ejd, false, 100, { 0 }, 0 }),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ReadMemory, TakesABufferOfExactlyTheLengthAsked)
{
    // The loader's AAh after the data stays inside the protocol: a buffer of
    // the length asked, with a guard byte the test watches.
    for (const Family family : { Family::Ejd, Family::Ozd, Family::Yub }) {
        SimTarget sim(family, false);
        ASSERT_TRUE(sim.ok());
        const TargetFamily tf = family == Family::Ozd ? TargetFamily::Ozd
            : family == Family::Yub                   ? TargetFamily::Yub
                                                      : TargetFamily::Ejd;
        auto protocol = CreateTargetProtocol(tf, &sim.device);
        ASSERT_TRUE(sim.core.loadMemory(kSimRam, pattern(60)));
        // One byte longer than the read: indexes 0 to 59 take the data, and index 60 is the guard
        // that must keep its filler.
        QByteArray buffer(61, '\x5A');
        ASSERT_TRUE(protocol->ReadMemory(kSimRam, 60, reinterpret_cast<uint8_t*>(buffer.data())))
            << FamilyName(tf).toStdString();
        EXPECT_EQ(buffer.left(60), pattern(60));
        EXPECT_EQ(buffer[60], '\x5A') << FamilyName(tf).toStdString() << ": no AAh past the buffer";
    }
}

TEST(WriteMemory, AWrongByteStoredIsAcknowledgedAndShowsOnlyOnReadBack)
{
    // The verify-mismatch fault: the loader says AAh and stores a wrong
    // byte. Only a comparison (the firmware loader's) can catch it.
    SimTarget sim(Family::Ozd, false);
    ASSERT_TRUE(sim.ok());
    OzdProtocol protocol(&sim.device);
    // The fault is set before the write and alters what is stored, not the reply, which is why
    // WriteMemory still returns true.
    sim.core.addTargetFault({ TargetFaultKind::VerifyMismatch, 0, -1, -1, 0 });
    const QByteArray data = pattern(8);
    ASSERT_TRUE(protocol.WriteMemory(kSimRam, 8, u8(data)));
    QByteArray in(8, '\0');
    ASSERT_TRUE(protocol.ReadMemory(kSimRam, 8, reinterpret_cast<uint8_t*>(in.data())));
    EXPECT_NE(in, data);
    // From the second byte on the data is intact, so the difference found above lies in the first
    // byte alone.
    EXPECT_EQ(in.mid(1), data.mid(1));
}

// --- entering and leaving the loader (Ozd)

struct EnterRow {
    const char* what;
    bool loaderAtStart;
    bool statusFails;
    bool switchRefused;
    bool entered;
    std::vector<int> enterPackets; // commands sent by EnterBoot
    std::vector<int> leavePackets; // then by LeaveBoot
    bool left;
};

void PrintTo(const EnterRow& r, std::ostream* os)
{
    *os << r.what;
}

class OzdEnterLeave : public ::testing::TestWithParam<EnterRow> { };

// Enters and then leaves with the same protocol object, because what LeaveBoot sends depends on
// how EnterBoot ended. The faults apply to entering only.
TEST_P(OzdEnterLeave, FollowTheStatusWord)
{
    const EnterRow& r = GetParam();
    TargetSettings settings = TargetSettings::forFamily(Family::Ozd);
    settings.loaderAtStart = r.loaderAtStart;
    SimTarget sim(Family::Ozd, false, settings);
    ASSERT_TRUE(sim.ok());
    SimClock clock(sim.core);
    OzdProtocol protocol(&sim.device);
    protocol.SetClock(&clock);
    if (r.statusFails)
        sim.core.addFault(Fault::exception(4, 0, 0));
    if (r.switchRefused)
        sim.core.addTargetFault({ TargetFaultKind::Refusal, 0, -1, -1, 0 });
    // Comes after the set-up so that the first packet list holds just what EnterBoot sends.
    sim.core.clearLog();

    EXPECT_EQ(protocol.EnterBoot(false), r.entered);
    EXPECT_EQ(packetCommands(sim.core), r.enterPackets);
    EXPECT_EQ(sim.core.loaderMode(), r.entered);
    // Both kinds of fault are removed before leaving; otherwise a failing status read or a refused
    // switch would spoil the second half of the test. The log is emptied as well, so the two
    // packet lists do not mix.
    sim.core.clearFaults();
    sim.core.clearTargetFaults();
    sim.core.clearLog();
    EXPECT_EQ(protocol.LeaveBoot(), r.left);
    EXPECT_EQ(packetCommands(sim.core), r.leavePackets);
    EXPECT_FALSE(sim.core.loaderMode());
}

// A failed status read ends the entry before any packet, and a drive already in its loader needs
// none. The switch 0x20 is sent when the status can be read and the loader is not running. Leaving
// sends 0x20 after both successful entries, and nothing after the failed ones, where it still
// returns true.
INSTANTIATE_TEST_SUITE_P(Cases, OzdEnterLeave,
    ::testing::Values(EnterRow { "status_negative", false, true, false, false, {}, {}, true },
        EnterRow { "already_in_loader", true, false, false, true, {}, { 0x20 }, true },
        EnterRow { "switched_into_loader", false, false, false, true, { 0x20 }, { 0x20 }, true },
        EnterRow { "switch_refused", false, false, true, false, { 0x20 }, {}, true }),
    [](const auto& info) { return std::string(info.param.what); });

TEST(OzdEnterLeave, WaitsForTheLoaderAfterTheSwitch)
{
    SimTarget sim(Family::Ozd, false);
    ASSERT_TRUE(sim.ok());
    SimClock clock(sim.core);
    OzdProtocol protocol(&sim.device);
    protocol.SetClock(&clock);
    TargetTiming timing;
    // An unusual value, so the recorded sleep can only come from this setting and not from a
    // default.
    timing.bootSwitchWaitMs = 1234;
    protocol.SetTiming(timing);
    ASSERT_TRUE(protocol.EnterBoot(false));
    // Comparing the whole list also proves that over the serial line there is a single pause and
    // no polling.
    EXPECT_EQ(clock.Sleeps(), std::vector<int>({ 1234 }));
    // Bit 0x80 is set in the status word while the loader runs, and the protocol keeps the status
    // it read after the switch.
    EXPECT_EQ(protocol.LastStatus() & 0x80, 0x80);
}

struct TcpRow {
    const char* what;
    int unreachableMs;
    bool entered;
};

void PrintTo(const TcpRow& r, std::ostream* os)
{
    *os << r.what;
}

class OzdOverTcp : public ::testing::TestWithParam<TcpRow> { };

// Over TCP the drive drops out while it restarts, so one pause is not enough: EnterBoot sends the
// switch once and then polls. The simulated clock advances with each pause, which lets the drive
// come back without real waiting.
TEST_P(OzdOverTcp, EnterSwitchesAndPollsUntilTheDriveAnswers)
{
    const TcpRow& r = GetParam();
    TargetSettings settings = TargetSettings::forFamily(Family::Ozd);
    settings.unreachableMs = r.unreachableMs;
    SimTarget sim(Family::Ozd, true, settings);
    ASSERT_TRUE(sim.ok());
    sim.core.setHoldingRegister(2, 0x0102);
    SimClock clock(sim.core);
    OzdProtocol protocol(&sim.device);
    ASSERT_TRUE(protocol.IsModbusTcp());
    protocol.SetClock(&clock);
    TargetTiming timing;
    timing.tcpPollTries = 20;
    timing.tcpPollPauseMs = 200;
    // With no switch pause, the 200 ms sleeps counted below can only be poll pauses.
    timing.bootSwitchWaitMs = 0;
    protocol.SetTiming(timing);
    sim.core.clearLog();

    EXPECT_EQ(protocol.EnterBoot(false), r.entered);
    EXPECT_EQ(packetCommands(sim.core), std::vector<int>({ 0x20 }));
    // Holds even in the row where EnterBoot returns false: the drive took the switch but was not
    // reachable again before the polls ran out.
    EXPECT_TRUE(sim.core.loaderMode());
    // Polled while the drive restarts: 200 ms apart, 20 at most.
    const std::vector<int> sleeps = clock.Sleeps();
    const int polls = static_cast<int>(std::count(sleeps.begin(), sleeps.end(), 200));
    // Rounds the restart time up to whole pauses and adds one: 1000 ms gives 1199 / 200 + 1 = 6,
    // and 0 ms gives 0 + 1 = 1. In the failing row 20 pauses cover 4000 ms of the 10000 ms
    // restart.
    if (r.entered)
        EXPECT_EQ(polls, (r.unreachableMs + 199) / 200 + 1);
    else
        EXPECT_EQ(polls, 20);
    // Over TCP leaving always sends the switch.
    sim.core.clearLog();
    // Moves the simulated time past the restart, so that leaving is tested against a reachable
    // drive even after a failed entry.
    clock.now += r.unreachableMs;
    EXPECT_TRUE(protocol.LeaveBoot());
    EXPECT_EQ(packetCommands(sim.core), std::vector<int>({ 0x20 }));
}

INSTANTIATE_TEST_SUITE_P(Cases, OzdOverTcp,
    ::testing::Values(TcpRow { "answers_after_1000_ms", 1000, true }, TcpRow { "answers_at_once", 0, true },
        TcpRow { "restarts_longer_than_the_polls", 10000, false }),
    [](const auto& info) { return std::string(info.param.what); });

// The counterpart of the TCP case: on a serial link, with no EnterBoot before it, LeaveBoot
// succeeds without sending the switch.
TEST(OzdEnterLeave, LeavingASerialDriveThatNeverRanItsLoaderSendsNothing)
{
    SimTarget sim(Family::Ozd, false);
    ASSERT_TRUE(sim.ok());
    OzdProtocol protocol(&sim.device);
    sim.core.clearLog();
    EXPECT_TRUE(protocol.LeaveBoot());
    EXPECT_TRUE(packetCommands(sim.core).empty());
}

// --- the erase time-out

struct EraseRow {
    const char* what;
    Family family;
    // SlowErase together with a slowEraseMs of 0 stands for no fault at all, as in the row with
    // the wrong start address.
    TargetFaultKind fault;
    int slowEraseMs;
    uint32_t address;
    bool erased;
};

void PrintTo(const EraseRow& r, std::ostream* os)
{
    *os << r.what;
}

class EraseTimeOut : public ::testing::TestWithParam<EraseRow> { };

// The three times are ordered on purpose: the device waits 100 ms, the slow erase takes 300 ms and
// the erase time-out is 800 ms. The slow erase can succeed only if EraseFlash raises the time-out,
// and the 100 ms must be back afterwards whether the erase succeeds, gets no reply, is garbled or
// is refused.
TEST_P(EraseTimeOut, IsTheEraseOnesAndThePreviousOneComesBackOnEveryPath)
{
    const EraseRow& r = GetParam();
    SimTarget sim(r.family, false);
    ASSERT_TRUE(sim.ok());
    ASSERT_TRUE(sim.device.SetTimeOut(100));
    auto protocol
        = CreateTargetProtocol(r.family == Family::Ozd ? TargetFamily::Ozd : TargetFamily::Ejd, &sim.device);
    TargetTiming timing;
    timing.eraseTimeoutMs = 800; // longer than the slow erase, far longer than the device's
    protocol->SetTiming(timing);
    // Zeros are loaded first because an erased block reads FF; without them an erase that did
    // nothing could pass.
    ASSERT_TRUE(sim.core.loadMemory(kSimBlock, QByteArray(4, '\0')));
    // A positive duration takes precedence over the fault field. The second branch skips
    // SlowErase, so a row with that kind and no duration adds no fault.
    if (r.slowEraseMs > 0)
        sim.core.addTargetFault({ TargetFaultKind::SlowErase, 0, -1, -1, r.slowEraseMs });
    else if (r.fault != TargetFaultKind::SlowErase)
        sim.core.addTargetFault({ r.fault, 0, -1, -1, 0 });

    EXPECT_EQ(protocol->EraseFlash(r.address), r.erased);
    EXPECT_EQ(sim.device.GetTimeOut(), 100);
    if (r.erased) {
        EXPECT_EQ(sim.core.memory(kSimBlock, 4), QByteArray(4, '\xFF'));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EraseTimeOut,
    ::testing::Values(EraseRow { "ozd_slow_erase_within_its_time_out", Family::Ozd,
                          TargetFaultKind::SlowErase, 300, kSimBlock, true },
        EraseRow { "ejd_slow_erase_within_its_time_out", Family::Ejd, TargetFaultKind::SlowErase, 300,
            kSimBlock, true },
        EraseRow { "ozd_no_reply", Family::Ozd, TargetFaultKind::NoReply, 0, kSimBlock, false },
        EraseRow { "ejd_garbled", Family::Ejd, TargetFaultKind::Garbled, 0, kSimBlock, false },
        EraseRow {
            "ozd_not_a_block_start", Family::Ozd, TargetFaultKind::SlowErase, 0, kSimBlock + 1, false }),
    [](const auto& info) { return std::string(info.param.what); });

// --- hardware release (Ozd)

TEST(OzdHardwareRelease, IsFalseWhenItCannotBeRead)
{
    SimTarget sim(Family::Ozd, false);
    ASSERT_TRUE(sim.ok());
    // The high byte is the major release and the low byte the minor one, so 0x0305 must read as 3
    // and 5.
    sim.core.setHoldingRegister(2, 0x0305);
    OzdProtocol protocol(&sim.device);
    uint8_t major = 0xEE;
    uint8_t minor = 0xEE;
    ASSERT_TRUE(protocol.GetHardwareRelease(&major, &minor));
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 5);

    sim.core.addFault(Fault::exception(2, 2, 3));
    // Set to a marker again because the successful read above overwrote both; the failed call must
    // leave it in place.
    major = minor = 0xEE;
    EXPECT_FALSE(protocol.GetHardwareRelease(&major, &minor));
    EXPECT_EQ(major, 0xEE) << "nothing made up";
}

// --- Yub: memory by packets (its flash through the M16C loader:
// M16CBootProtocolTest.cpp)

TEST(YubProtocolTest, ReadsAndWritesMemoryByPackets)
{
    SimTarget sim(Family::Yub, false);
    ASSERT_TRUE(sim.ok());
    YubProtocol protocol(&sim.device);
    const QByteArray data = pattern(20);
    ASSERT_TRUE(protocol.WriteMemory(kSimRam, 20, u8(data)));
    QByteArray in(20, '\0');
    ASSERT_TRUE(protocol.ReadMemory(kSimRam, 20, reinterpret_cast<uint8_t*>(in.data())));
    EXPECT_EQ(in, data);
}

// --- the family rule

struct FamilyRow {
    const char* target;
    TargetFamily family;
};

class FamilyRule : public ::testing::TestWithParam<FamilyRow> { };

TEST_P(FamilyRule, IsTheTargetNamesStartWithCase)
{
    EXPECT_EQ(
        FamilyName(FamilyOfTarget(QString::fromLatin1(GetParam().target))), FamilyName(GetParam().family));
}

// The match is on the complete prefix, with case and leading blanks counting: "OLBEN7" is Ozd, but
// "OLBE" is too short. Names that match no prefix, including "iqf300", " IQF" and the empty one,
// fall back to Ejd. Two different prefixes lead to Yub.
INSTANTIATE_TEST_SUITE_P(Cases, FamilyRule,
    ::testing::Values(FamilyRow { "IQF300", TargetFamily::Iqf }, FamilyRow { "YUB1", TargetFamily::Yub },
        FamilyRow { "ZORP-A", TargetFamily::Yub }, FamilyRow { "OLBEN7", TargetFamily::Ozd },
        FamilyRow { "ULV400", TargetFamily::Ejd }, FamilyRow { "iqf300", TargetFamily::Ejd },
        FamilyRow { "OLBE", TargetFamily::Ejd }, FamilyRow { "", TargetFamily::Ejd },
        FamilyRow { " IQF", TargetFamily::Ejd }),
    [](const auto& info) {
        // gtest accepts only letters, digits and underscores in a case name and needs each name to
        // be unique. Other characters become underscores and the index is appended, so " IQF" at
        // index 8 becomes "t__IQF_8", and the empty target still gets a usable name.
        std::string s = std::string("t_") + info.param.target;
        for (char& c : s)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return s + "_" + std::to_string(info.index);
    });

// --- Iqf: the second link

struct PortFieldRow {
    const char* loadConnection;
    const char* port;
    const char* expected;
};

class IqfPortField : public ::testing::TestWithParam<PortFieldRow> { };

TEST_P(IqfPortField, IsReplacedWhole)
{
    const PortFieldRow& r = GetParam();
    EXPECT_EQ(IqfProtocol::WithPort(QString::fromLatin1(r.loadConnection), QString::fromLatin1(r.port)),
        QString::fromLatin1(r.expected));
}

// The port field runs from the colon after COM to the next comma or to the end of the text, so
// ports of different lengths and device paths can replace each other. COM is found in either case
// and its spelling is kept. A connection without that field gives an empty string.
INSTANTIATE_TEST_SUITE_P(Cases, IqfPortField,
    ::testing::Values(PortFieldRow { "GDB:1,1000#COM:1,38400,N,8,1", "3", "GDB:1,1000#COM:3,38400,N,8,1" },
        PortFieldRow { "GDB:1,1000#COM:1,38400,N,8,1", "10", "GDB:1,1000#COM:10,38400,N,8,1" },
        PortFieldRow { "GDB:1,1000#COM:12,38400,N,8,1", "4", "GDB:1,1000#COM:4,38400,N,8,1" },
        PortFieldRow {
            "GDB:1,1000#COM:1,38400,N,8,1", "/dev/pts/7", "GDB:1,1000#COM:/dev/pts/7,38400,N,8,1" },
        PortFieldRow { "GDB:1,500#COM:/dev/ttyUSB0", "2", "GDB:1,500#COM:2" },
        PortFieldRow { "GDB:1,500#com:1,9600", "5", "GDB:1,500#com:5,9600" },
        PortFieldRow { "GDB:1,500#TCPIP:10.0.0.1", "5", "" }));

// Follows the port through its owners: the protocol takes it from the dialog's device, uses it for
// memory and flash, blocks the device meanwhile, gives it back with CloseLink, and takes it again
// for LeaveBoot.
TEST(IqfOwnLink, TakesTheDialogsPortAndGivesItBack)
{
    SimTarget sim(Family::Iqf, false);
    ASSERT_TRUE(sim.ok());
    IqfProtocol protocol(&sim.device);
    ASSERT_TRUE(protocol.OpenOwnLink());
    EXPECT_EQ(protocol.GetLoadConnection(),
        QStringLiteral("GDB:1,1000#COM:%1,38400,N,8,1").arg(sim.rtu.slavePath()));
    // The serial part is the load connection after the '#', with the dialog's port already filled
    // in.
    EXPECT_EQ(protocol.SerialPart(), QStringLiteral("COM:%1,38400,N,8,1").arg(sim.rtu.slavePath()));
    EXPECT_TRUE(protocol.HasOwnLink());

    const QByteArray data = pattern(16);
    ASSERT_TRUE(protocol.WriteMemory(kSimRam, 16, u8(data)));
    QByteArray in(16, '\0');
    ASSERT_TRUE(protocol.ReadMemory(kSimRam, 16, reinterpret_cast<uint8_t*>(in.data())));
    EXPECT_EQ(in, data);
    ASSERT_TRUE(protocol.EraseFlash(kSimBlock));
    ASSERT_TRUE(protocol.WriteFlash(kSimBlock, 16, u8(data)));
    EXPECT_EQ(sim.core.memory(kSimBlock, 16), data);

    // The own link holds the port: the dialog's connection waits.
    sim.device.GetDeviceStatus();
    EXPECT_EQ(sim.device.GetErrorCode(), CDeviceMng::ErrPortInUse);
    // OpenLink must also succeed while the own link is already open. A single CloseLink after it
    // is enough to free the port for the dialog's device.
    ASSERT_TRUE(protocol.OpenLink());
    protocol.CloseLink();
    EXPECT_GE(sim.device.GetDeviceStatus(), 0) << sim.device.GetErrorCode();
    EXPECT_TRUE(protocol.LeaveBoot()) << "the own link takes the port again";
}

TEST(IqfOwnLink, WithoutASerialPortEveryOperationFailsAndSyncFails)
{
    SimTarget sim(Family::Iqf, true); // Modbus TCP: no serial port to share
    ASSERT_TRUE(sim.ok());
    IqfProtocol protocol(&sim.device);
    // With a sync parameter set, the failure of StartSync below must come from the missing serial
    // port and not from the missing parameter, which has its own test.
    protocol.SetSyncIpa(7);
    uint8_t b[4] = {};
    EXPECT_FALSE(protocol.OpenOwnLink());
    EXPECT_FALSE(protocol.ReadMemory(kSimRam, 4, b));
    EXPECT_FALSE(protocol.WriteMemory(kSimRam, 4, b));
    EXPECT_FALSE(protocol.EraseFlash(kSimBlock));
    EXPECT_FALSE(protocol.WriteFlash(kSimBlock, 4, b));
    EXPECT_FALSE(protocol.LeaveBoot());
    protocol.StartSync();
    // Checked without waiting, because the failure must be known as soon as StartSync returns.
    EXPECT_TRUE(protocol.IsSyncFailed());
    EXPECT_FALSE(protocol.HasOwnLink());
}

TEST(IqfSync, WithoutASyncParameterFailsAtOnceWritingNothing)
{
    SimTarget sim(Family::Iqf, false);
    ASSERT_TRUE(sim.ok());
    IqfProtocol protocol(&sim.device);
    sim.core.clearLog();
    protocol.StartSync();
    EXPECT_TRUE(protocol.IsSyncFailed());
    // The whole log is compared, not just the packets, so even a plain register access before the
    // failure would be noticed.
    EXPECT_TRUE(sim.core.log().empty());
    EXPECT_FALSE(protocol.HasOwnLink());
}

TEST(IqfSync, TheSyncWriteWakesTheStubAndTheReadsFindIt)
{
    TargetSettings settings = TargetSettings::forFamily(Family::Iqf);
    // Must match the index given to SetSyncIpa, or the write does not wake the stub. Index 40 lies
    // at holding register 80, twice the index, which is why registers are defined there.
    settings.syncroIndex = 40;
    SimTarget sim(Family::Iqf, false, settings);
    ASSERT_TRUE(sim.ok());
    sim.core.defineHoldingRegisters(80, 2);
    SimClock clock(sim.core);
    IqfProtocol protocol(&sim.device);
    protocol.SetClock(&clock);
    protocol.SetSyncIpa(40);
    protocol.SetSyncType(VT_UI2);
    // The value is given as a double while the type is VT_UI2, so the write has to convert it; the
    // register must then hold the integer 3.
    protocol.SetSyncValue(Variant(3.0));
    // Makes sure the stub sleeps beforehand; otherwise the check at the end would prove nothing
    // about the sync write.
    ASSERT_FALSE(sim.core.gdbListening());

    protocol.StartSync();
    // Waits for either outcome, so a failed sync ends the wait at once instead of using up its
    // time limit.
    EXPECT_TRUE(waitUntil([&] { return protocol.IsSynchronised() || protocol.IsSyncFailed(); }));
    EXPECT_TRUE(protocol.IsSynchronised());
    EXPECT_EQ(sim.core.holdingRegister(80), 3);
    EXPECT_TRUE(sim.core.gdbListening());
}

TEST(IqfSync, AStubThatNeverAnswersIsRetriedUntilStoppedAndTheDestructorJoins)
{
    TargetSettings settings = TargetSettings::forFamily(Family::Iqf);
    settings.syncroIndex = 41; // the write below goes elsewhere: the stub sleeps
    SimTarget sim(Family::Iqf, false, settings);
    ASSERT_TRUE(sim.ok());
    // The register for index 40 still exists, so the write succeeds and the thread starts,
    // although it wakes nothing.
    sim.core.defineHoldingRegisters(80, 2);
    // The drive answers the write that wakes the stub: a generous time-out,
    // so a loaded machine never fails the start. Only the own link stays
    // short, since its silence is what is retried.
    ASSERT_TRUE(sim.device.SetTimeOut(5000));
    // Declared before the protocol so that it is destroyed after it; the sync thread pauses
    // through this clock until the protocol has joined it.
    SimClock clock(sim.core);
    auto protocol = std::make_unique<IqfProtocol>(&sim.device);
    protocol->SetClock(&clock);
    protocol->SetSyncIpa(40);
    protocol->SetSyncType(VT_UI2);
    // The 20 in the connection is the short time-out of the own link, so each unanswered read ends
    // quickly in real time. The pauses between the tries go through the simulated clock.
    protocol->SetLoadConnection(QStringLiteral("GDB:1,20#COM:1,38400,N,8,1"));
    protocol->StartSync();
    ASSERT_EQ(protocol->SyncStateValue(), CTargetProtocol::SyncRunning);
    // Two recorded pauses mean that the thread went on after its first failed try. The first must
    // be the 300 ms retry pause.
    EXPECT_TRUE(waitUntil([&] { return clock.Sleeps().size() >= 2; })) << "retried, 300 ms apart";
    EXPECT_EQ(clock.Sleeps().front(), 300);
    // Destroyed while the thread reads through the own link: the thread ends first.
    protocol.reset();
    // There is no further value to check: the test passes if the destructor returns instead of
    // hanging on the thread or crashing.
    SUCCEED();
}

} // namespace
