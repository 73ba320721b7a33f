// Each named fault: what the core decides, and what a client sees through
// the TCP and RTU front ends.
#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/DriveSimRtuServer.h"
#include "tools/drivesim/DriveSimTcpServer.h"
#include "tools/drivesim/ModbusFrame.h"

#include "DriveSimTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>

using namespace ulvek::drivesim;

namespace {

// Calls the core directly, with registers 0 to 31 at zero and no front end, so these tests see the
// core's decision and not its effect on a line.
class FaultTest : public ::testing::Test {
protected:
    void SetUp() override { core.defineHoldingRegisters(0, 32); }
    Response read(int address, Session* s = nullptr)
    {
        QByteArray pdu = hex("03 0000 0001");
        // Only the low address byte is set, which is enough for the 32 registers defined here.
        pdu[2] = static_cast<char>(address);
        return s ? core.process(*s, 1, pdu) : core.process(1, pdu);
    }
    DriveSimCore core;
};

} // namespace

TEST_F(FaultTest, NoReplySwallowsOnlyTheChosenAddresses)
{
    // Both ends of the range are included. Address 9 is still answered.
    core.addFault(Fault::noReply(10, 11));
    EXPECT_EQ(read(9).action, Response::Action::Reply);
    EXPECT_EQ(read(10).action, Response::Action::NoReply);
    EXPECT_EQ(read(11).action, Response::Action::NoReply);
    // The block writes 8 to 11. Touching one chosen address is enough to swallow the whole
    // request, so register 8 stays 0 although it lies outside the range.
    EXPECT_EQ(core.process(1, hex("10 0008 0004 08 0001 0002 0003 0004")).action, Response::Action::NoReply)
        << "a block that covers the range";
    EXPECT_EQ(core.holdingRegister(8), 0) << "a swallowed write is not carried out";
    EXPECT_EQ(core.log().back().outcome, "no-reply");
    core.clearFaults();
    EXPECT_EQ(read(10).action, Response::Action::Reply);
}

TEST_F(FaultTest, ExceptionAnswersTheCodeForTheRangeAndDoesNothing)
{
    core.addFault(Fault::exception(IllegalDataAddress, 10, 11));
    EXPECT_EQ(toHex(read(10).pdu), "83 02");
    EXPECT_EQ(toHex(core.process(1, hex("03 0008 0004")).pdu), "83 02") << "touches 10";
    // The block 12 to 15 begins just past the range and is answered normally, with four registers
    // of zero.
    EXPECT_EQ(toHex(core.process(1, hex("03 000C 0004")).pdu), "03 08 00 00 00 00 00 00 00 00");
    // The code is joined to the function of the request: a write with 06 gets 86, where the reads
    // above got 83.
    EXPECT_EQ(toHex(core.process(1, hex("06 000B 1111")).pdu), "86 02");
    EXPECT_EQ(core.holdingRegister(11), 0);
    // A planned exception is logged as plain "exception". One that the model itself raises carries
    // its number, as in "exception 2", so the log tells the two apart.
    EXPECT_EQ(core.log().back().outcome, "exception");
}

TEST_F(FaultTest, DropAfterCountsAnswersPerConnection)
{
    core.addFault(Fault::dropAfter(2));
    // The same session is used for all three reads: two are answered and the third is dropped.
    // Session b has its own count and starts afresh.
    Session a { 1, true, 0 };
    EXPECT_EQ(read(0, &a).action, Response::Action::Reply);
    EXPECT_EQ(read(0, &a).action, Response::Action::Reply);
    EXPECT_EQ(read(0, &a).action, Response::Action::Drop);
    Session b { 2, true, 0 };
    EXPECT_EQ(read(0, &b).action, Response::Action::Reply) << "a new connection is served again";
}

TEST_F(FaultTest, FailNthFailsThatRequestOnce)
{
    read(0); // before the fault: not counted
    // Counting starts when the fault is added. The third read from here fails with 83 04, and the
    // fourth is answered again because the fault acts once.
    core.addFault(Fault::failNth(3));
    EXPECT_EQ(read(0).pdu[0], 0x03);
    EXPECT_EQ(read(0).pdu[0], 0x03);
    EXPECT_EQ(toHex(read(0).pdu), "83 04");
    EXPECT_EQ(read(0).pdu[0], 0x03);
    // Index 3 is the fourth entry: the read made before the fault is entry 0, so the third counted
    // read sits here.
    EXPECT_EQ(core.log().at(3).outcome, "fail-nth");
}

struct FlagRow {
    FaultKind kind;
    // A pointer to member lets one test body check whichever flag belongs to the kind.
    bool Response::*flag;
};

void PrintTo(const FlagRow& c, std::ostream* os)
{
    *os << qPrintable(faultKindName(c.kind));
}

// FaultTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FramingFlags : public FaultTest, public ::testing::WithParamInterface<FlagRow> { };

TEST_P(FramingFlags, AreSetForTheFrontEnd)
{
    core.addFault(Fault::simple(GetParam().kind, 4, 4));
    // Address 3 lies outside the range 4 to 4, which shows that the flag is set per request and
    // not for as long as the fault exists.
    EXPECT_FALSE(read(3).*(GetParam().flag));
    const Response r = read(4);
    EXPECT_EQ(r.action, Response::Action::Reply);
    EXPECT_TRUE(r.*(GetParam().flag));
    // The core only marks the reply, and the damage is done when a front end frames it. That is
    // why a kind such as BadCrc can be tested here without any frame.
    EXPECT_EQ(toHex(r.pdu), "03 02 00 00") << "the PDU itself stays whole";
    EXPECT_EQ(core.log().back().outcome, "ok (" + faultKindName(GetParam().kind) + ")");
}

INSTANTIATE_TEST_SUITE_P(Kinds, FramingFlags,
    ::testing::Values(FlagRow { FaultKind::WrongUnitId, &Response::wrongUnitId },
        FlagRow { FaultKind::WrongTransactionId, &Response::wrongTransactionId },
        FlagRow { FaultKind::WrongProtocolId, &Response::wrongProtocolId },
        FlagRow { FaultKind::ShortFrame, &Response::shortFrame },
        FlagRow { FaultKind::BadCrc, &Response::badCrc },
        FlagRow { FaultKind::ByteByByte, &Response::byteByByte }));

TEST(FaultNames, RoundTrip)
{
    // The kinds are listed by hand, so a new one is covered only after it has been added here.
    for (FaultKind k : { FaultKind::NoReply, FaultKind::Exception, FaultKind::DelayReply,
             FaultKind::DropAfter, FaultKind::FailNth, FaultKind::WrongUnitId, FaultKind::WrongTransactionId,
             FaultKind::WrongProtocolId, FaultKind::ShortFrame, FaultKind::BadCrc, FaultKind::ByteByByte })
        EXPECT_EQ(faultKindFromName(faultKindName(k)), k);
    EXPECT_FALSE(faultKindFromName("nonsense"));
}

// --- through the TCP front end

class TcpFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        core.defineHoldingRegisters(0, 32);
        core.setHoldingRegister(4, 0x1234);
        // Port 0 asks the system for a free port, so parallel runs do not collide. A fatal failure
        // in SetUp keeps the test body from running against a dead server.
        ASSERT_TRUE(server.start(0)) << server.errorString().toStdString();
        ASSERT_TRUE(client.connectTo(server.port()));
    }
    // Order matters: the server is built on the core, so the core is declared first and destroyed
    // last.
    DriveSimCore core;
    DriveSimTcpServer server { core };
    RawTcpClient client;
};

TEST_F(TcpFaultTest, WrongTransactionAndUnitIds)
{
    core.addFault(Fault::simple(FaultKind::WrongTransactionId, 4, 4));
    core.addFault(Fault::simple(FaultKind::WrongUnitId, 5, 5));
    ASSERT_TRUE(client.send(hex("00 10 00 00 00 06 01 03 0004 0001")));
    // The transaction id goes up by one, from 0010 to 0011, and the rest stays correct. In the
    // second exchange only the unit changes, from 1 to 2.
    EXPECT_EQ(toHex(client.readFrame()), "00 11 00 00 00 05 01 03 02 12 34");
    ASSERT_TRUE(client.send(hex("00 20 00 00 00 06 01 03 0005 0001")));
    EXPECT_EQ(toHex(client.readFrame()), "00 20 00 00 00 05 02 03 02 00 00");
}

TEST_F(TcpFaultTest, WrongProtocolIdSetsOnlyTheLowByte)
{
    core.addFault(Fault::simple(FaultKind::WrongProtocolId));
    ASSERT_TRUE(client.send(hex("00 07 00 00 00 06 01 03 0004 0001")));
    EXPECT_EQ(toHex(client.readFrame()), "00 07 00 01 00 05 01 03 02 12 34");
    EXPECT_EQ(core.log().back().outcome, "ok (wrong-protocol)");
}

TEST_F(TcpFaultTest, ShortFrameIsConsistentlyFramedButOneByteShort)
{
    core.addFault(Fault::simple(FaultKind::ShortFrame));
    ASSERT_TRUE(client.send(hex("00 01 00 00 00 06 01 03 0004 0001")));
    // The length field says 4 and four bytes follow, so the frame reads cleanly. The fault shows
    // only inside the PDU, whose byte count still says 2 while one data byte is left.
    EXPECT_EQ(toHex(client.readFrame()), "00 01 00 00 00 04 01 03 02 12");
}

TEST_F(TcpFaultTest, ByteByByteReplyArrivesWhole)
{
    core.addFault(Fault::simple(FaultKind::ByteByByte));
    ASSERT_TRUE(client.send(hex("00 01 00 00 00 06 01 03 0004 0001")));
    EXPECT_EQ(toHex(client.readFrame()), "00 01 00 00 00 05 01 03 02 12 34");
}

TEST_F(TcpFaultTest, ByteByByteKeepsItsGapBetweenBytes)
{
    core.addFault(Fault::byteByByte(150));
    ASSERT_TRUE(client.send(hex("00 01 00 00 00 06 01 03 0004 0001")));
    // The first byte goes at once, the second not before 150 ms: nothing
    // else can be there when the first one is read.
    EXPECT_EQ(toHex(client.read(1)), "00");
    EXPECT_FALSE(readable(client.fd(), 0));
    // These are the remaining ten bytes of an eleven-byte frame. With 150 ms between bytes they
    // take about 1.5 s, so the read needs a longer timeout than that.
    EXPECT_EQ(toHex(client.read(10)), "01 00 00 00 05 01 03 02 12 34");
    EXPECT_EQ(core.log().back().outcome, "ok (byte-by-byte 150 ms apart)");
}

TEST_F(TcpFaultTest, DelayedReplyIsNotThereAtOnceButComes)
{
    core.addFault(Fault::delayReply(300));
    ASSERT_TRUE(client.send(hex("00 01 00 00 00 06 01 03 0004 0001")));
    // The server cannot answer before the delay is over, so this cannot flake.
    EXPECT_FALSE(readable(client.fd(), 0));
    EXPECT_EQ(toHex(client.readFrame()), "00 01 00 00 00 05 01 03 02 12 34");
    EXPECT_EQ(core.log().back().outcome, "ok (delay 300 ms)");
}

TEST_F(TcpFaultTest, DropAfterClosesTheConnection)
{
    core.addFault(Fault::dropAfter(1));
    ASSERT_TRUE(client.send(hex("00 01 00 00 00 06 01 03 0004 0001")));
    EXPECT_EQ(client.readFrame().size(), 11);
    ASSERT_TRUE(client.send(hex("00 02 00 00 00 06 01 03 0004 0001")));
    bool closed = false;
    // An empty result could also mean a timeout; the closed flag is what proves that the server
    // ended the connection.
    EXPECT_TRUE(client.readFrame(5000, &closed).isEmpty());
    EXPECT_TRUE(closed);
    EXPECT_EQ(core.log().back().outcome, "drop-after");
    // The fault is still active, but answers are counted per connection, so the new client gets
    // its one reply.
    RawTcpClient again;
    ASSERT_TRUE(again.connectTo(server.port()));
    ASSERT_TRUE(again.send(hex("00 03 00 00 00 06 01 03 0004 0001")));
    EXPECT_EQ(again.readFrame().size(), 11) << "reconnecting works";
}

TEST_F(TcpFaultTest, NoReplyKeepsTheConnectionForTheNextRequest)
{
    core.addFault(Fault::noReply(5, 5));
    ASSERT_TRUE(client.send(hex("00 01 00 00 00 06 01 03 0005 0001")));
    // Sent before anything is read. Transaction id 2 in the first frame to arrive shows that
    // request 1 was passed over and not merely delayed.
    ASSERT_TRUE(client.send(hex("00 02 00 00 00 06 01 03 0004 0001")));
    EXPECT_EQ(toHex(client.readFrame()), "00 02 00 00 00 05 01 03 02 12 34") << "only the second is answered";
}

// --- through the RTU front end

class RtuFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        core.defineHoldingRegisters(0, 32);
        core.setHoldingRegister(4, 0x1234);
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
        // O_NOCTTY keeps the pseudo terminal from becoming the controlling terminal of the test
        // process.
        fd = ::open(server.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Raw mode is needed because frames are binary. By default the terminal would echo input,
        // translate carriage returns and hold data back until a line ends.
        termios tio {};
        ::tcgetattr(fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp failed before the terminal was open, and fd is then still
        // negative.
        if (fd >= 0)
            ::close(fd);
    }
    void send(const QByteArray& frame)
    {
        // A fatal failure here returns only from this helper; the calling test goes on and then
        // fails at its own read.
        ASSERT_EQ(::write(fd, frame.constData(), frame.size()), frame.size());
    }
    QByteArray read(int n)
    {
        QByteArray out;
        // The 5000 ms apply to each wait, not to the whole reply. On silence the bytes received so
        // far are returned, so a short result shows up in the caller's comparison.
        while (out.size() < n && readable(fd, 5000)) {
            char buf[256];
            // Never asks for more than is still missing, so bytes of a following reply stay in the
            // terminal for the next call.
            const ssize_t got
                = ::read(fd, buf, std::min<size_t>(sizeof buf, static_cast<size_t>(n - out.size())));
            if (got <= 0)
                break;
            out.append(buf, got);
        }
        return out;
    }
    DriveSimCore core;
    DriveSimRtuServer server { core };
    int fd = -1;
};

TEST_F(RtuFaultTest, AnswersWithAValidCrc)
{
    send(makeRtuFrame(1, hex("03 0004 0001")));
    // Seven bytes: the unit, four of PDU and two of CRC.
    EXPECT_EQ(read(7), makeRtuFrame(1, hex("03 02 12 34")));
}

TEST_F(RtuFaultTest, IgnoresARequestWithABadCrcAndServesTheNext)
{
    QByteArray bad = makeRtuFrame(1, hex("06 0004 5555"));
    // Flipping one bit of the last byte damages the checksum and leaves the request itself intact,
    // so nothing but the CRC check can reject it.
    bad[bad.size() - 1] = static_cast<char>(bad[bad.size() - 1] ^ 1);
    send(bad);
    send(makeRtuFrame(1, hex("03 0004 0001")));
    EXPECT_EQ(read(7), makeRtuFrame(1, hex("03 02 12 34"))) << "the bad write was not carried out";
    EXPECT_EQ(core.requestCount(), 1u);
}

TEST_F(RtuFaultTest, IgnoresOtherUnits)
{
    send(makeRtuFrame(2, hex("03 0004 0001")));
    send(makeRtuFrame(1, hex("03 0005 0001")));
    // Register 5 holds 0 and register 4 holds 1234, so the zeros show that the reply belongs to
    // the second request.
    EXPECT_EQ(read(7), makeRtuFrame(1, hex("03 02 00 00")));
}

TEST_F(RtuFaultTest, BadCrcAndShortFrameReplies)
{
    core.addFault(Fault::simple(FaultKind::BadCrc, 4, 4));
    core.addFault(Fault::simple(FaultKind::ShortFrame, 5, 5));
    send(makeRtuFrame(1, hex("03 0004 0001")));
    const QByteArray reply = read(7);
    uint8_t unit = 0;
    QByteArray pdu;
    EXPECT_EQ(parseRtuFrame(reply, &unit, &pdu), RtuCheck::BadCrc) << toHex(reply).toStdString();
    send(makeRtuFrame(1, hex("03 0005 0001")));
    // One data byte is missing, but the CRC is computed over the shortened frame and matches. A
    // client has to notice the fault from the byte count, as over TCP.
    EXPECT_EQ(read(6), makeRtuFrame(1, hex("03 02 00")));
}

TEST_F(RtuFaultTest, DropAfterFallsSilent)
{
    core.addFault(Fault::dropAfter(1));
    send(makeRtuFrame(1, hex("03 0004 0001")));
    EXPECT_EQ(read(7).size(), 7);
    send(makeRtuFrame(1, hex("03 0004 0001")));
    // A serial line has no connection to close, so the fault can only show as silence. Waiting for
    // the second log entry makes sure the request was handled; otherwise the line might be quiet
    // only because the server had not read it yet.
    ASSERT_TRUE(core.waitForLog(2, 5000));
    EXPECT_EQ(core.log().back().outcome, "drop-after");
    // The outcome is logged before anything could be written; nothing is.
    EXPECT_FALSE(readable(fd, 100));
}
