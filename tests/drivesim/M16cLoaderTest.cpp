// The Yub drive's M16C boot loader in the simulator, exchange by exchange at
// the line's speed: what it answers before and after the ID check, the rate
// negotiation (echo at the old rate, then only the new rate understood), the
// lock bits and the erase, the boot area, and its ways of answering the rate
// requests.
#include "tools/drivesim/DriveSimCore.h"

#include <gtest/gtest.h>

using namespace ulvek::drivesim;

namespace {

// Exercises the simulator core's boot loader in process, with no serial port: each exchange is a
// byte unit and a baud rate handed to processM16c. The fixture sets up a Yub target whose loader
// already runs, and send() folds the Response into bytes that can be compared. The rate, ID check,
// locks and memory carry over from one exchange to the next, so the order of the sends in a test
// matters. Two tests outside the fixture build their own core, one per rate mode and one to enter
// the loader by a Modbus request.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// start() stores these bytes in the target and checkId() spells them out again in its request, so
// both must change together.
const std::array<uint8_t, 7> kId = { 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77 };

class M16cSim : public ::testing::Test {
protected:
    // Tests of this fixture call it before the first send(), because a default core has no Yub
    // target and no running loader.
    void start(M16cMode mode = M16cMode::Normal)
    {
        TargetSettings s = TargetSettings::forFamily(Family::Yub);
        s.loaderAtStart = true;
        s.m16cId = kId;
        s.m16cMode = mode;
        core.setTarget(s);
    }
    // The reply bytes, or "none".
    QByteArray send(const QByteArray& unit, int baud = 9600)
    {
        const Response r = core.processM16c(line, unit, baud);
        // Whatever action is not a Reply becomes the text "none", so silence can be compared like
        // any other answer.
        return r.action == Response::Action::Reply ? r.pdu : QByteArray("none");
    }
    void checkId() { ASSERT_EQ(send(hex("F5 FE FF 0F 07 11 22 33 44 55 66 77")), hex("F5 00")); }
    QByteArray page(uint32_t address, char fill)
    {
        // The unit carries just the middle and high address bytes, so the address must be a
        // multiple of 256: 0x80100 gives 41 01 08, then 256 data bytes.
        QByteArray unit(3, '\x41');
        unit[1] = static_cast<char>(address >> 8);
        unit[2] = static_cast<char>(address >> 16);
        return unit + QByteArray(256, fill);
    }

    DriveSimCore core;
    Session line;
};

TEST_F(M16cSim, StatusAndIdCheck)
{
    start();
    EXPECT_EQ(core.routeOf(0x70, 9600), DriveTarget::Route::M16c);
    EXPECT_EQ(send(hex("70")), hex("80 00")) << "after reset";
    EXPECT_EQ(send(page(0x80000, 0x12)), "none") << "nothing is programmed before the ID check";
    // The wrong ID gets the same F5 00 as the right one; the status read that follows is what
    // tells them apart.
    EXPECT_EQ(send(hex("F5 FE FF 0F 07 11 22 33 44 55 66 78")), hex("F5 00"));
    EXPECT_EQ(send(hex("70")), hex("80 00")) << "a wrong ID leaves it unchecked";
    checkId();
    EXPECT_EQ(send(hex("70")), hex("80 0C"));
    EXPECT_EQ(send(hex("50")), hex("50 00"));
    EXPECT_EQ(send(hex("C0")), hex("C0 00"));
}

TEST_F(M16cSim, RateChangesAfterItsEcho)
{
    start();
    // This B2 must leave the rate alone too, or the next request at 9600 would get no echo.
    EXPECT_EQ(send(hex("B2"), 19200), "none") << "a byte at another rate is not understood";
    EXPECT_EQ(send(hex("B2"), 9600), hex("B2")) << "echoed at the old rate";
    EXPECT_EQ(send(hex("70"), 9600), "none") << "the old rate holds no more";
    EXPECT_EQ(send(hex("B2"), 38400), hex("B2"));
    EXPECT_EQ(send(hex("70"), 38400), hex("80 00"));
    EXPECT_EQ(send(hex("B0"), 38400), hex("B0"));
    EXPECT_EQ(send(hex("70"), 9600), hex("80 00"));
}

TEST(M16cModes, AnswerTheRateRequestsAsConfigured)
{
    struct Row {
        M16cMode mode;
        const char* b3;
        const char* b2;
    };
    const Row rows[] = {
        { M16cMode::Normal, "B3", "B2" },
        { M16cMode::NoEchoB3, "none", "B2" },
        { M16cMode::EchoOnlyB2, "00", "B2" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(m16cModeName(row.mode).toStdString());
        DriveSimCore core;
        TargetSettings s = TargetSettings::forFamily(Family::Yub);
        s.loaderAtStart = true;
        s.m16cMode = row.mode;
        core.setTarget(s);
        Session line;
        const Response b3 = core.processM16c(line, hex("B3"), 9600);
        const QByteArray b3Reply = b3.action == Response::Action::Reply ? b3.pdu.toHex().toUpper() : "none";
        EXPECT_EQ(b3Reply, QByteArray(row.b3));
        // Only the normal mode takes up the new rate after B3. The other two stay at 9600, so B2
        // has to be sent there to be understood.
        const int rate = row.mode == M16cMode::Normal ? 57600 : 9600;
        EXPECT_EQ(core.processM16c(line, hex("B2"), rate).pdu.toHex().toUpper(), QByteArray(row.b2));
    }
}

TEST_F(M16cSim, EraseSparesLockedBlocksAndTheBootAreaNeverChanges)
{
    start();
    ASSERT_TRUE(core.loadMemory(0x80000, QByteArray(16, 0x01)));
    ASSERT_TRUE(core.loadMemory(0xC4000, QByteArray(16, 0x02)));
    ASSERT_TRUE(core.loadMemory(0xFC000, QByteArray(16, 0x03)));
    checkId();
    // 40 0C are the middle and high bytes of C4000h, in the same order as in page().
    EXPECT_EQ(send(hex("77 40 0C D0")), hex("77 00")) << "lock the block at C4000h";
    EXPECT_EQ(send(hex("A7 D0")), hex("A7 00"));
    EXPECT_EQ(core.memory(0x80000, 16), QByteArray(16, '\xFF'));
    EXPECT_EQ(core.memory(0xC4000, 16), QByteArray(16, 0x02));
    EXPECT_EQ(core.memory(0xFC000, 16), QByteArray(16, 0x03));

    EXPECT_EQ(send(page(0x80100, 0x5A)), hex("41 00"));
    EXPECT_EQ(core.memory(0x80100, 256), QByteArray(256, 0x5A));
    // 0x0F has bits 0 and 2 set where 0x5A left them 0, and programming flash can only clear bits.
    EXPECT_EQ(send(page(0x80100, 0x0F)).at(1), 0x10) << "programmed again without an erase";
    EXPECT_EQ(send(page(0xFC000, 0x00)), hex("41 10"));
    EXPECT_EQ(send(page(0xFFF00, 0x00)), hex("41 10"));
    EXPECT_EQ(core.memory(0xFC000, 16), QByteArray(16, 0x03));
    // Nothing was loaded here, so FF shows that the refused page of zeros left no trace.
    EXPECT_EQ(core.memory(0xFFF00, 16), QByteArray(16, '\xFF'));

    EXPECT_TRUE(core.m16cRunning());
    EXPECT_EQ(send(hex("BF")), hex("BF 00"));
    EXPECT_FALSE(core.m16cRunning());
    EXPECT_FALSE(core.loaderMode());
    EXPECT_EQ(core.routeOf(0x70, 9600), DriveTarget::Route::Modbus);
}

TEST(M16cStart, TheSwitchRequestStartsTheLoader)
{
    DriveSimCore core;
    core.setTarget(TargetSettings::forFamily(Family::Yub));
    EXPECT_EQ(core.routeOf(0x70, 9600), DriveTarget::Route::Modbus);
    const Response r = core.process(1, hex("41 01 20"));
    ASSERT_EQ(r.action, Response::Action::Reply);
    EXPECT_TRUE(core.m16cRunning());
    // Even 0x01 at 19200 goes to the loader now, though it could be a Modbus unit number and the
    // loader has not been set to that rate.
    EXPECT_EQ(core.routeOf(0x01, 19200), DriveTarget::Route::M16c) << "the line is the loader's";
}

} // namespace
