// The M16C boot-loader protocol and the Yub family through it, against the
// simulator's M16C loader on a pseudo-terminal: the rate negotiation and its
// fall-backs, the page as it goes on the line, and a whole enter, erase,
// program and leave of a Yub drive, checked in the simulator's flash and log.
#include "service/M16CBootProtocol.h"
#include "service/YubProtocol.h"
#include "tests/service/ServiceTestSupport.h"

#include "device/DeviceMng.h"

#include <gtest/gtest.h>

using namespace ulvek::drivesim;

namespace {

// start() gives this ID to the simulated loader, and a test that has to pass the ID check hands
// over the same bytes.
const std::array<uint8_t, 7> kId = { 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70 };

// The M16C requests the simulator received, each as its first byte (and the
// whole unit where asked).
std::vector<QByteArray> m16cRequests(const DriveSimCore& core)
{
    // The units are copied in log order, so the list outlives a later clearLog(). It holds
    // everything since the last clear, which is why tests clear the log just before the call they
    // measure.
    std::vector<QByteArray> out;
    for (const LogEntry& e : core.log())
        if (e.channel == QLatin1String("m16c"))
            out.push_back(e.request);
    return out;
}

QByteArray firstBytes(const std::vector<QByteArray>& requests)
{
    // An empty request would add no byte here, so the string has one byte for each request that is
    // not empty.
    QByteArray out;
    for (const QByteArray& r : requests)
        out += r.left(1);
    return out;
}

M16cTimeouts shortTimeouts()
{
    M16cTimeouts t;
    // The short waits keep a test quick where no answer comes, as in the NoEchoB3 row below.
    t.syncMs = t.statusMs = t.resetMs = t.idMs = t.lockMs = t.programMs = t.exitMs = t.baudMs = 300;
    t.eraseMs = 1000;
    return t;
}

class M16cLine : public ::testing::Test {
protected:
    void start(M16cMode mode, bool loaderAtStart = true)
    {
        TargetSettings s = TargetSettings::forFamily(Family::Yub);
        s.loaderAtStart = loaderAtStart;
        s.m16cId = kId;
        s.m16cMode = mode;
        // The target settings go in before the server starts to answer on the line. The ASSERT
        // that follows ends start() only, not the test that called it.
        core.setTarget(s);
        ASSERT_TRUE(rtu.start());
    }
    void TearDown() override { rtu.stop(); }

    // rtu is built on core, so core has to be declared first. It is then also destroyed last.
    DriveSimCore core;
    DriveSimRtuServer rtu { core };
};

TEST_F(M16cLine, SetBaudFallsBackOnADifferingEchoOnly)
{
    struct Row {
        M16cMode mode;
        long asked;
        long result;
        const char* sent; // the command bytes after the ID check and its status read
    };
    // The rows pair B0 with 9600, B1 with 19200, B2 with 38400 and B3 with 57600, and each
    // negotiation begins at B0. With EchoOnlyB2 the first B3 is not confirmed, so B2 is tried and
    // 38400 is the result. Without an echo nothing follows B3 and the result is -1. For 115200,
    // which has no command here, the link stays at 9600.
    const Row rows[] = {
        { M16cMode::Normal, 57600, 57600, "B0 B3 B3 70" },
        { M16cMode::EchoOnlyB2, 57600, 38400, "B0 B3 B2 B2 70" },
        { M16cMode::NoEchoB3, 57600, -1, "B0 B3" },
        { M16cMode::Normal, 19200, 19200, "B0 B1 B1 70" },
        { M16cMode::Normal, 115200, 9600, "B0 B0 B0 70" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(m16cModeName(row.mode)).arg(row.asked).toStdString());
        // Each row gets a freshly started server in its own mode. In the first row there is
        // nothing to stop yet.
        rtu.stop();
        start(row.mode);
        CM16CBootProtocol m16c;
        m16c.SetTimeouts(shortTimeouts());
        ASSERT_TRUE(m16c.Open(0, rtu.slavePath()));
        ASSERT_TRUE(m16c.IdCheck(kId.data()));
        // The requests of the ID check are dropped here, so that the comparison sees those of
        // SetBaud() alone.
        core.clearLog();
        EXPECT_EQ(m16c.SetBaud(row.asked), row.result);
        EXPECT_EQ(firstBytes(m16cRequests(core)).toHex(' ').toUpper(), QByteArray(row.sent));
        m16c.Close();
    }
}

TEST_F(M16cLine, APageIsAlways256BytesOnTheLine)
{
    start(M16cMode::Normal);
    CM16CBootProtocol m16c;
    m16c.SetTimeouts(shortTimeouts());
    ASSERT_TRUE(m16c.Open(0, rtu.slavePath()));
    ASSERT_TRUE(m16c.IdCheck(kId.data()));
    EXPECT_EQ(m16c.ReadStatus(), 0x0C80);
    core.clearLog();
    const QByteArray data = QByteArray::fromHex("00112233445566778899");
    ASSERT_TRUE(m16c.PageProgram(0x81234, 10, reinterpret_cast<const uint8_t*>(data.constData())));
    const std::vector<QByteArray> sent = m16cRequests(core);
    ASSERT_EQ(sent.size(), 1u);
    // One command byte, two address bytes and 256 data bytes make 259. The ASSERT on the count
    // above protects the indexing of sent[0].
    ASSERT_EQ(sent[0].size(), 259);
    EXPECT_EQ(sent[0].left(3), QByteArray::fromHex("411208")) << "the address's bits 8 to 23";
    EXPECT_EQ(sent[0].mid(3, 10), data);
    // The 10 data bytes end at offset 13, and the other 246 of the page are filled with FF, the
    // value of erased flash.
    EXPECT_EQ(sent[0].mid(13), QByteArray(246, '\xFF'));
    // The low address byte 34h is not sent, so the data lands at the page start 81200h and not at
    // 81234h.
    EXPECT_EQ(core.memory(0x81200, 10), data);

    core.clearLog();
    // One byte more than a page holds. It has to be refused whole, not cut to 256.
    const QByteArray tooLong(257, '\0');
    EXPECT_FALSE(m16c.PageProgram(0x81300, 257, reinterpret_cast<const uint8_t*>(tooLong.constData())));
    EXPECT_TRUE(m16cRequests(core).empty()) << "nothing is sent";
}

TEST_F(M16cLine, EveryOperationIsFalseWhileClosed)
{
    start(M16cMode::Normal);
    CM16CBootProtocol m16c;
    // The page, the ID and the rate are all acceptable ones, so a refusal can only come from the
    // link being closed.
    const uint8_t page[1] = { 0 };
    EXPECT_FALSE(m16c.Sync());
    EXPECT_EQ(m16c.ReadStatus(), -1);
    EXPECT_EQ(m16c.SetBaud(38400), -1);
    EXPECT_FALSE(m16c.IdCheck(kId.data()));
    EXPECT_FALSE(m16c.PageProgram(0x80000, 1, page));
    EXPECT_FALSE(m16c.EraseAllUnlocked());
    EXPECT_FALSE(m16c.Exit());
    EXPECT_TRUE(m16cRequests(core).empty());
}

// A Yub drive entered from its application, erased, programmed and left,
// all through YubProtocol on the dialog's connection.
TEST_F(M16cLine, YubEntersProgramsAndLeavesThroughTheM16cLoader)
{
    start(M16cMode::Normal, false);
    CDeviceMng device;
    device.SetMsgOn(false);
    ASSERT_TRUE(device.Open(QStringLiteral("Modbus:1,300#COM:%1,19200,E,8,1").arg(rtu.slavePath())));
    ASSERT_TRUE(core.loadMemory(0x80000, QByteArray(64, 0x00))) << "old firmware";
    SimClock clock(core);
    {
        // The inner block destroys yub before the final loaderMode() check, while the clock and
        // the device it points to still exist.
        YubProtocol yub(&device);
        yub.SetClock(&clock);
        yub.M16c().SetTimeouts(shortTimeouts());
        yub.SetBootId(kId.data());
        // The argument corresponds to the loaderAtStart given to start(): here the drive still
        // runs its application.
        ASSERT_TRUE(yub.EnterBoot(false));
        EXPECT_EQ(clock.Sleeps(), std::vector<int>({ 1000, 100 }));
        // F5 70 is the ID check with its status read. The closing B0 B2 B2 70 is the same sequence
        // as a change to 38400 in the SetBaud() rows.
        EXPECT_EQ(firstBytes(m16cRequests(core)).toHex(' ').toUpper(),
            QByteArray("C0 B0 B0 B0 70 50 F5 70 B0 B2 B2 70"));
        // Entering must leave the old firmware alone. The zero also shows that the FF bytes found
        // later come from the erase.
        EXPECT_EQ(core.memory(0x80000, 1), QByteArray(1, '\0'));

        core.clearLog();
        ASSERT_TRUE(yub.EraseFlash(0x80000));
        EXPECT_EQ(firstBytes(m16cRequests(core)).toHex(' ').toUpper(), QByteArray("77 77 77 A7"));
        EXPECT_EQ(m16cRequests(core)[0], QByteArray::fromHex("77FF0FD0"));
        EXPECT_EQ(core.memory(0x80000, 64), QByteArray(64, '\xFF'));
        QByteArray image(512, '\0');
        // As 13 is odd, the 256 bytes of a page all differ, so a shifted or repeated byte shows.
        // The cast keeps the low eight bits: i = 20 gives 261, stored as 5.
        for (int i = 0; i < image.size(); ++i)
            image[i] = static_cast<char>(i * 13 + 1);
        for (int page = 0; page < 2; ++page)
            ASSERT_TRUE(yub.WriteFlash(
                0x80000 + 256 * page, 256, reinterpret_cast<const uint8_t*>(image.constData()) + 256 * page));
        EXPECT_EQ(core.memory(0x80000, 512), image);
        ASSERT_TRUE(yub.LeaveBoot());
        EXPECT_FALSE(core.m16cRunning());
    }
    EXPECT_FALSE(core.loaderMode()) << "the drive runs its application again";
}

TEST_F(M16cLine, AWrongIdEndsTheEnterWithTheLinkClosed)
{
    start(M16cMode::Normal, true);
    CDeviceMng device;
    device.SetMsgOn(false);
    ASSERT_TRUE(device.Open(QStringLiteral("Modbus:1,300#COM:%1,19200,E,8,1").arg(rtu.slavePath())));
    SimClock clock(core);
    YubProtocol yub(&device);
    yub.SetClock(&clock);
    yub.M16c().SetTimeouts(shortTimeouts());
    const std::array<uint8_t, 7> wrong = { 1, 2, 3, 4, 5, 6, 7 };
    yub.SetBootId(wrong.data());
    EXPECT_FALSE(yub.EnterBoot(true));
    EXPECT_FALSE(yub.M16c().IsOpen());
    // The requests match those of the successful enter up to the status read after F5, and the
    // rate change is missing.
    EXPECT_EQ(firstBytes(m16cRequests(core)).toHex(' ').toUpper(), QByteArray("C0 B0 B0 B0 70 50 F5 70"))
        << "no 20h request for a drive already in its loader, and nothing after the failed check";
    // The failed enter closes the link but does not make the loader leave.
    EXPECT_EQ(core.m16cRunning(), true);
}

} // namespace
