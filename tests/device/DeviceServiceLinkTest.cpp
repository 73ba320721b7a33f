// The service programs' side of CDeviceMng (docs/device-protocol.md,
// sections 11 to 16): the raw serial link against a pseudo-terminal the test
// holds, the hand-over of one port between a Modbus RTU connection and a raw
// or GDB link, boot-loader packets over RTU and TCP, and the GDB link against
// the simulator's debug stub, each failure with its error code and no hang.
#include "device/DeviceMng.h"
#include "device/GdbRemote.h"
#include "device/ModbusLayout.h"
#include "tests/device/DeviceTestSupport.h"
#include "tests/device/PtyPeer.h"

#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/DriveSimRtuServer.h"
#include "tools/drivesim/DriveSimTcpServer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <future>
#include <termios.h>
#include <thread>

using namespace ulvek::drivesim;
using ulvek::drivesim::Parameter;
namespace gdb = ulvek::device::gdb;

namespace {

// The link's time-out wherever a reply is expected: generous, so that a
// loaded machine running the sanitizer build never turns an answer into a
// time-out. A case that checks a time-out sets kShortTimeOutMs first.
constexpr int kTimeOutMs = 5000;
// Used where silence is the expected result. It has to stay far below the 5000 ms that the fault
// cases allow for the whole call; waiting out kTimeOutMs would already break that bound.
constexpr int kShortTimeOutMs = 300;
constexpr int kTypeUnsignedShort = 3;
constexpr uint32_t kRam = 0x100000;

// The spaces are there for the reader and are dropped before decoding, so "41 07" gives the two
// bytes 41h and 07h. The result carries its own size, so zero bytes survive in it.
QByteArray bytes(const char* hexText)
{
    return QByteArray::fromHex(QByteArray(hexText).replace(' ', ""));
}

// The boot-loader request of section 14.
QByteArray request(uint8_t command, uint32_t address, const QByteArray& data = {}, int length = -1)
{
    QByteArray r(1, static_cast<char>(command));
    // The address goes low byte first: 0x100010 becomes 10 00 10 00.
    for (int i = 0; i < 4; ++i)
        r.append(static_cast<char>((address >> (8 * i)) & 0xFF));
    // An erase request ends after the address: five bytes, with no length field and no data.
    if (command == CmdEraseFlash)
        return r;
    // A read sends no data but must still say how many bytes it wants, so it passes length
    // explicitly. With the default of -1 the length field follows the data. A read of 4 bytes is
    // therefore 1 + 4 + 2 = 7 bytes long.
    const int n = length >= 0 ? length : static_cast<int>(data.size());
    // The length field is two bytes, low byte first: 4 becomes 04 00.
    r.append(static_cast<char>(n & 0xFF));
    r.append(static_cast<char>(n >> 8));
    r.append(data);
    return r;
}

// Keeps the outcome of one packet call together. The error code is copied here because the device
// reports the code of its latest call, and a test may make further calls before it checks this
// one.
struct PacketResult {
    bool ok = false;
    int error = 0;
    QByteArray reply;
};

// Sends tx as a packet of the given kind and expects exactly replyLength bytes back. The reply
// holds the received bytes on success and the untrimmed buffer on failure, so a test can check
// both what arrived and what was left alone.
PacketResult packet(CDeviceMng& dev, int kind, const QByteArray& tx, int replyLength)
{
    PacketResult r;
    // The fill value makes any write into the buffer visible: a failed call that leaves it alone
    // returns nothing but 5Ah bytes.
    QByteArray rx(replyLength, '\x5A');
    // Goes in as the room in the buffer and is read back afterwards as the length of the reply.
    int m = replyLength;
    r.ok = dev.Packet(kind, reinterpret_cast<const uint8_t*>(tx.constData()), static_cast<int>(tx.size()),
        reinterpret_cast<uint8_t*>(rx.data()), &m);
    r.error = dev.GetErrorCode();
    r.reply = rx.left(m);
    if (!r.ok)
        r.reply = rx; // what the caller's buffer holds after a failure
    return r;
}

// Returns all n bytes of the buffer even when the read fails. Places that the call did not fill
// stay zero, so a caller expecting a short read must cut the result itself. The success flag goes
// to ok if one is given.
QByteArray readData(CDeviceMng& dev, int n, int ms, bool* ok = nullptr)
{
    QByteArray in(n, '\0');
    const bool done = dev.ReadData(reinterpret_cast<uint8_t*>(in.data()), n, ms);
    if (ok)
        *ok = done;
    return in;
}

bool writeData(CDeviceMng& dev, const QByteArray& out)
{
    return dev.WriteData(reinterpret_cast<const uint8_t*>(out.constData()), static_cast<int>(out.size()));
}

// --- the raw link against a pseudo-terminal the test holds

class RawLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.ok());
        dev.SetMsgOn(false);
        ASSERT_TRUE(dev.OpenComm(peer.path(), 38400, 8, 0, 0)) << dev.GetErrorCode();
    }

    // Members are destroyed in reverse order, so dev lets go of the port while the peer still
    // holds the other end of the line.
    PtyPeer peer;
    CDeviceMng dev;
};

TEST_F(RawLink, BytesGoBothWaysUntranslated)
{
    // Bytes a cooked terminal would eat or change: CR, LF, ^C, ^S, ^Q, DEL, 0.
    const QByteArray special = bytes("0d 0a 03 13 11 7f 00 1b ff");
    // Both directions are checked with the same nine bytes, because input and output processing of
    // a terminal are switched off separately.
    ASSERT_TRUE(writeData(dev, special));
    EXPECT_EQ(peer.read(special.size()), special);

    ASSERT_TRUE(peer.send(special));
    bool ok = false;
    EXPECT_EQ(readData(dev, special.size(), 2000, &ok), special);
    EXPECT_TRUE(ok) << dev.GetErrorCode();
}

TEST_F(RawLink, ReadDataReturnsAsSoonAsAllBytesCame)
{
    // The three bytes come in two parts, so the read has to go on after the first part. Between
    // here and the join there are only EXPECT checks: an ASSERT that fails would return from the
    // test with the thread still joinable, and its destructor would end the whole program.
    std::thread later([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        peer.send("ab");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        peer.send("c");
    });
    QElapsedTimer t;
    t.start();
    bool ok = false;
    EXPECT_EQ(readData(dev, 3, 20000, &ok), QByteArray("abc"));
    EXPECT_TRUE(ok);
    // Bounded by the bytes, not by the 20 s time-out.
    EXPECT_LT(t.elapsed(), 10000);
    later.join();
}

TEST_F(RawLink, FewerBytesThanAskedIsATimeOutWithTheBytesThatCame)
{
    ASSERT_TRUE(peer.send("xy"));
    // Starts as true so that the check below proves the call reported the failure itself.
    bool ok = true;
    const QByteArray in = readData(dev, 4, 60, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrTimeout);
    // The two bytes that came are handed over although the call failed; the other two places of
    // the buffer are not checked.
    EXPECT_EQ(in.left(2), QByteArray("xy"));

    // 0 ms takes only what waits already.
    ASSERT_TRUE(peer.send("z"));
    ASSERT_EQ(peer.read(0), QByteArray());
    // A read with 0 ms does not wait, so the byte must already be queued on the line. Without this
    // wait the test would race against the terminal driver.
    ASSERT_TRUE(peer.waitQueued(1)) << "the byte never reached the line";
    EXPECT_EQ(readData(dev, 1, 0, &ok), QByteArray("z"));
    EXPECT_TRUE(ok);
}

TEST_F(RawLink, ResetDropsWhatWaits)
{
    ASSERT_TRUE(peer.send("stale"));
    // Bytes still on their way during the reset would arrive after it and be read in place of the
    // new ones.
    ASSERT_TRUE(peer.waitQueued(5)) << "the bytes never reached the line";
    ASSERT_TRUE(dev.Reset());
    ASSERT_TRUE(peer.send("new"));
    bool ok = false;
    // Had the reset kept the old bytes, this read of three would return "sta".
    EXPECT_EQ(readData(dev, 3, 2000, &ok), QByteArray("new"));
    EXPECT_TRUE(ok);
}

TEST_F(RawLink, AHungUpLineIsConnectionLostAtOnce)
{
    peer.hangUp();
    QElapsedTimer t;
    t.start();
    bool ok = true;
    readData(dev, 1, 20000, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrConnectionLost);
    // Half of the 20 s given to the read. Staying below it shows that the hang-up ended the call,
    // not the time-out.
    EXPECT_LT(t.elapsed(), 10000);
}

TEST_F(RawLink, CloseCommPutsTheTerminalSettingsBack)
{
    // SetUp has already opened the port. It is closed first so that the settings changed below are
    // the ones the next OpenComm finds and has to restore.
    dev.CloseComm();
    // Set cooked with echo and 9600 baud, as someone else left the port.
    termios before {};
    // The test looks at the settings through a descriptor of its own, which stays usable while dev
    // opens and closes the port.
    ASSERT_EQ(::tcgetattr(peer.keepFd(), &before), 0);
    before.c_lflag |= ICANON | ECHO;
    ::cfsetospeed(&before, B9600);
    ::cfsetispeed(&before, B9600);
    ASSERT_EQ(::tcsetattr(peer.keepFd(), TCSANOW, &before), 0);

    // Each value differs from what the port was left with, and two stop bits leave a trace in the
    // CSTOPB flag.
    ASSERT_TRUE(dev.OpenComm(peer.path(), 115200, 7, 2, 2));
    termios during {};
    ::tcgetattr(peer.keepFd(), &during);
    // Both flags must be gone while the link is open: ICANON would hold bytes back until a line
    // end, and ECHO would send received bytes back to the peer.
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(::cfgetospeed(&during), static_cast<speed_t>(B115200));
    // A pseudo-terminal keeps 8 data bits and no parity whatever is asked;
    // the stop bits show that the settings went through.
    EXPECT_TRUE(during.c_cflag & CSTOPB);

    dev.CloseComm();
    termios after {};
    ::tcgetattr(peer.keepFd(), &after);
    // The flags and the speed must be those set by hand above, not those of the link just closed.
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B9600));
    // After CloseComm a write is refused with an error code instead of reaching a closed
    // descriptor.
    EXPECT_FALSE(dev.WriteData(reinterpret_cast<const uint8_t*>("a"), 1));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrNotConnected);
}

// One set of port settings that must be refused. In each row a single value departs from 38400, 8,
// 0, 0, which the other tests open successfully, so the refusal can be put down to that value.
struct OpenRow {
    const char* what;
    long baud;
    int dataBits;
    int parity;
    int stopBits;
};

// Does not build on RawLink, whose SetUp opens the link; here the device must start with nothing
// open.
class RawLinkSettings : public ::testing::TestWithParam<OpenRow> { };

TEST_P(RawLinkSettings, AreRefusedWithoutOpeningAnything)
{
    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    CDeviceMng dev;
    dev.SetMsgOn(false);
    const OpenRow& r = GetParam();
    EXPECT_FALSE(dev.OpenComm(peer.path(), r.baud, r.dataBits, r.parity, r.stopBits));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrBadArgument);
    // Reset needs an open link, so ErrNotConnected here proves that the refused call left nothing
    // open behind it.
    EXPECT_FALSE(dev.Reset());
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrNotConnected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RawLinkSettings,
    ::testing::Values(OpenRow { "baud 12345", 12345, 8, 0, 0 }, OpenRow { "baud 0", 0, 8, 0, 0 },
        OpenRow { "6 data bits", 38400, 6, 0, 0 }, OpenRow { "parity 3", 38400, 8, 3, 0 },
        OpenRow { "one and a half stop bits", 38400, 8, 0, 1 }, OpenRow { "stop bits 3", 38400, 8, 0, 3 }),
    [](const auto& info) {
        // GoogleTest accepts letters, digits and underscores in a parameter name, so "baud 12345"
        // becomes "baud_12345". The cast matters because isalnum is undefined for negative char
        // values.
        std::string s = info.param.what;
        for (char& c : s)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return s;
    });

TEST(RawLinkPorts, ComNumbersMapAndPathsOutsideDevAreRefused)
{
    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    CDeviceMng dev;
    dev.SetMsgOn(false);
    // The variable ties COM number 9 to the test's pseudo-terminal and must be set before the port
    // is opened by number.
    qputenv("ULVEK_COM9", peer.path().toLocal8Bit());
    EXPECT_TRUE(dev.OpenComm(9, 38400, 8, 0, 0)) << dev.GetErrorCode();
    EXPECT_TRUE(writeData(dev, "9"));
    EXPECT_EQ(peer.read(1), QByteArray("9"));
    // The environment belongs to the whole process, so the variable is removed again before other
    // tests run in it.
    qunsetenv("ULVEK_COM9");
    dev.CloseComm();

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("not-a-port"));
    // The file is really created, so the refusal below is due to where the path lies and not to a
    // missing file.
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_FALSE(dev.OpenComm(file, 38400, 8, 0, 0));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrBadArgument);
    EXPECT_FALSE(dev.OpenComm(0, 38400, 8, 0, 0));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrBadArgument);
    // This path lies under /dev and so passes the argument check; it fails later, at the opening
    // itself, which has a different error code.
    EXPECT_FALSE(dev.OpenComm(QStringLiteral("/dev/ulvek-no-such-tty"), 38400, 8, 0, 0));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrOpenFailed);
}

// --- one reader per port: a Modbus RTU connection lends its port

class PortHandOver : public ::testing::Test {
protected:
    // The server starts first because the path of its pseudo-terminal goes into the connection
    // string. Parameter 5 holds 55, a value distinct from the 0 that a failed read returns.
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
        core.setTarget(TargetSettings::forFamily(Family::Ejd));
        Parameter p;
        p.index = 5;
        p.type = kTypeUnsignedShort;
        p.number = 55;
        ASSERT_TRUE(core.setParameter(p));
        modbus.SetMsgOn(false);
        ASSERT_TRUE(modbus.Open(
            QStringLiteral("Modbus:1,%1#COM:%2,19200,E,8,1").arg(kTimeOutMs).arg(server.slavePath())))
            << modbus.GetErrorCode();
    }
    // The borrower closes before the connection that lent the port, and both close before the
    // server takes the line away.
    void TearDown() override
    {
        raw.CloseComm();
        modbus.Close();
        server.stop();
    }

    // The server keeps working with core, so core is declared first and destroyed last.
    DriveSimCore core;
    DriveSimRtuServer server { core };
    CDeviceMng modbus;
    CDeviceMng raw;
};

TEST_F(PortHandOver, ModbusThenRawLinkThenModbusAgainOnOnePort)
{
    // Shows that the connection works before the port is lent, so a failure further down can be
    // blamed on the hand-over.
    EXPECT_EQ(modbus.GetParWord(5, 0), 55);
    ASSERT_TRUE(modbus.GetSuccess()) << modbus.GetErrorCode();

    raw.SetMsgOn(false);
    ASSERT_TRUE(raw.OpenComm(server.slavePath(), 38400, 8, 0, 0)) << raw.GetErrorCode();
    // The synchronisation's exchange on the lent port: nobody else reads it.
    core.openBootWindow();
    core.clearLog();
    // The loader answers 1Bh with "K". If the Modbus connection were still reading the port, it
    // could swallow that byte and the read below would time out.
    ASSERT_TRUE(writeData(raw, bytes("1b")));
    bool ok = false;
    EXPECT_EQ(readData(raw, 1, 2000, &ok), QByteArray("K"));
    EXPECT_TRUE(ok) << raw.GetErrorCode();

    // While lent, the connection sends nothing and says why.
    const size_t seen = core.log().size();
    EXPECT_EQ(modbus.GetParWord(5, 0), 0);
    EXPECT_EQ(modbus.GetErrorCode(), CDeviceMng::ErrPortInUse);
    EXPECT_EQ(core.log().size(), seen);
    // Lending the port does not end the connection: it still counts as active and can carry on
    // without another Open.
    EXPECT_TRUE(modbus.GetActive());

    // The raw link must be closed and the loader left before the Modbus read: the first gives the
    // port back, the second makes the simulated drive answer Modbus again.
    raw.CloseComm();
    core.setLoaderMode(false);
    EXPECT_EQ(modbus.GetParWord(5, 0), 55);
    EXPECT_TRUE(modbus.GetSuccess()) << modbus.GetErrorCode();
}

TEST_F(PortHandOver, ASecondHolderOfTheLentPortIsRefused)
{
    raw.SetMsgOn(false);
    ASSERT_TRUE(raw.OpenComm(server.slavePath(), 38400, 8, 0, 0));

    // A third party beside the lender and the borrower. It tries the port by path, by COM number,
    // as a Modbus connection and as a GDB connection, and each try must end in ErrPortInUse.
    CDeviceMng second;
    second.SetMsgOn(false);
    EXPECT_FALSE(second.OpenComm(server.slavePath(), 38400, 8, 0, 0));
    EXPECT_EQ(second.GetErrorCode(), CDeviceMng::ErrPortInUse);
    // The same port by its COM number.
    qputenv("ULVEK_COM11", server.slavePath().toLocal8Bit());
    // The number leads to the same device as the path, so the check for a holder must not depend
    // on how the port was named.
    EXPECT_FALSE(second.OpenComm(11, 38400, 8, 0, 0));
    EXPECT_EQ(second.GetErrorCode(), CDeviceMng::ErrPortInUse);
    qunsetenv("ULVEK_COM11");
    EXPECT_FALSE(second.Open(
        QStringLiteral("Modbus:1,%1#COM:%2,19200,E,8,1").arg(kTimeOutMs).arg(server.slavePath())));
    EXPECT_EQ(second.GetErrorCode(), CDeviceMng::ErrPortInUse);
    EXPECT_FALSE(
        second.Open(QStringLiteral("GDB:1,%1#COM:%2,38400,N,8,1").arg(kTimeOutMs).arg(server.slavePath())));
    EXPECT_EQ(second.GetErrorCode(), CDeviceMng::ErrPortInUse);

    // Given back, it is free for the next one.
    raw.CloseComm();
    // The Modbus connection is still open at this point, so the port can be lent a second time, to
    // a different borrower.
    EXPECT_TRUE(second.OpenComm(server.slavePath(), 38400, 8, 0, 0)) << second.GetErrorCode();
}

TEST_F(PortHandOver, TheLendingWaitsForTheExchangeInProgress)
{
    // The connection's exchange is slow; the raw link opens meanwhile from
    // another thread. The exchange ends with its answer, not with a port
    // closed under it.
    core.addFault(Fault::delayReply(150));
    // std::launch::async forces a thread of its own; a deferred call would not run until get() and
    // nothing would overlap. The error code is read in that thread right after the call it belongs
    // to.
    auto reading = std::async(std::launch::async, [this] {
        const unsigned short v = modbus.GetParWord(5, 0);
        return std::make_pair(v, modbus.GetErrorCode());
    });
    // The raw link opens after a request has shown up in the drive's log, while the reply is held
    // back by 150 ms. Opening earlier could take the port before the exchange had begun.
    ASSERT_TRUE(core.waitForLog(1, 5000));
    raw.SetMsgOn(false);
    ASSERT_TRUE(raw.OpenComm(server.slavePath(), 38400, 8, 0, 0)) << raw.GetErrorCode();
    // get() waits for the reading thread, so the values are complete and modbus is free again for
    // TearDown.
    const auto [value, error] = reading.get();
    EXPECT_EQ(error, CDeviceMng::ErrNone);
    EXPECT_EQ(value, 55);
    core.clearFaults();
}

// --- packets of kinds 512 and 513

class PacketRtu : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
        core.setTarget(TargetSettings::forFamily(Family::Ejd));
        dev.SetMsgOn(false);
        ASSERT_TRUE(dev.Open(
            QStringLiteral("Modbus:1,%1#COM:%2,19200,E,8,1").arg(kTimeOutMs).arg(server.slavePath())))
            << dev.GetErrorCode();
    }

    // There is no TearDown here: destruction in reverse order closes dev first, then the server,
    // then the core it uses.
    DriveSimCore core;
    DriveSimRtuServer server { core };
    CDeviceMng dev;
};

TEST_F(PacketRtu, WritesAndReadsTargetMemory)
{
    // The loader confirms a write with the single byte AAh, hence the reply length of 1.
    const PacketResult w = packet(dev, 512, request(CmdWriteMemory, kRam + 0x10, bytes("de ad be ef")), 1);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.reply, bytes("aa"));
    EXPECT_EQ(core.memory(kRam + 0x10, 4), bytes("de ad be ef"));

    // The expected 5 bytes are the 4 read plus the closing AAh. The request itself is 7 bytes
    // long, which is the byte count 07 in the logged frame below.
    const PacketResult r = packet(dev, 512, request(CmdReadMemory, kRam + 0x10, {}, 4), 5);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.reply, bytes("de ad be ef aa"));
    // Function 65, the byte count, the bytes: as section 13 frames them.
    EXPECT_EQ(core.log().back().request, bytes("41 07") + request(CmdReadMemory, kRam + 0x10, {}, 4));
}

TEST_F(PacketRtu, AReplyOfAnotherLengthIsMalformedAndLeavesTheBufferAlone)
{
    ASSERT_TRUE(core.loadMemory(kRam, bytes("01 02 03 04")));
    // Five bytes come (four and AAh); six were expected.
    const PacketResult r = packet(dev, 512, request(CmdReadMemory, kRam, {}, 4), 6);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, CDeviceMng::ErrMalformedReply);
    // Still the fill pattern throughout: the five bytes that did arrive were not copied into the
    // caller's buffer.
    EXPECT_EQ(r.reply, QByteArray(6, '\x5A'));
    // The line is in order again for the next one.
    const PacketResult again = packet(dev, 512, request(CmdReadMemory, kRam, {}, 4), 5);
    EXPECT_TRUE(again.ok) << again.error;
}

struct PacketFaultRow {
    const char* what;
    TargetFaultKind kind;
    int error;
};

class PacketRtuFaults : public PacketRtu, public ::testing::WithParamInterface<PacketFaultRow> { };

TEST_P(PacketRtuFaults, EndTheExchangeWithTheirError)
{
    // Rows that end in a time-out get the short one, or they could not meet the 5000 ms bound
    // below. The others keep the long one, so that a slow machine does not turn their error into a
    // time-out.
    if (GetParam().error == CDeviceMng::ErrTimeout) {
        ASSERT_TRUE(dev.SetTimeOut(kShortTimeOutMs));
    }
    core.addTargetFault({ GetParam().kind, 0, -1, -1, 0 });
    QElapsedTimer t;
    t.start();
    const PacketResult r = packet(dev, 512, request(CmdReadMemory, kRam, {}, 4), 5);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, GetParam().error);
    EXPECT_LT(t.elapsed(), 5000);
}

INSTANTIATE_TEST_SUITE_P(Cases, PacketRtuFaults,
    ::testing::Values(PacketFaultRow { "no_reply", TargetFaultKind::NoReply, CDeviceMng::ErrTimeout },
        PacketFaultRow { "garbled_byte_count", TargetFaultKind::Garbled, CDeviceMng::ErrMalformedReply },
        PacketFaultRow { "bad_crc", TargetFaultKind::BadChecksum, CDeviceMng::ErrMalformedReply },
        PacketFaultRow { "drop", TargetFaultKind::DropAfter, CDeviceMng::ErrTimeout },
        PacketFaultRow { "hang_up", TargetFaultKind::HangUp, CDeviceMng::ErrConnectionLost }),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(PacketRtu, ArgumentsAndKindsTheLinkCannotCarry)
{
    uint8_t rx[4] = {};
    int m = 1;
    // One byte is enough even for the call that claims 252: that length must be refused before tx
    // is read.
    const uint8_t tx[1] = { 0x20 };
    EXPECT_FALSE(dev.Packet(512, tx, 0, rx, &m));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrBadArgument);
    // An RTU frame holds at most 256 bytes. Address, function, byte count and the two CRC bytes
    // take 5, which leaves 251 for the packet; 252 is the first length that does not fit.
    EXPECT_FALSE(dev.Packet(512, tx, 252, rx, &m));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrBadArgument);
    EXPECT_FALSE(dev.Packet(512, tx, 1, nullptr, &m));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrBadArgument);
    // Room for no reply at all is refused just like a missing buffer.
    m = 0;
    EXPECT_FALSE(dev.Packet(512, tx, 1, rx, &m));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrBadArgument);
    m = 1;
    EXPECT_FALSE(dev.Packet(7, tx, 1, rx, &m));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrNotSupported);
    // Kinds 1 and 2 belong to a GDB link; memory calls too.
    EXPECT_FALSE(dev.Packet(1, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrNotSupported);
    EXPECT_FALSE(dev.ReadMemory(0, 4, rx));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrNotSupported);
    // An Ejd drive does not serve kind 513: exception 1.
    const PacketResult r = packet(dev, 513, request(CmdReadMemory, kRam, {}, 1), 2);
    // Modbus exceptions are reported as ErrExceptionBase plus the exception code, here 1 for a
    // function the drive does not serve.
    EXPECT_EQ(r.error, CDeviceMng::ErrExceptionBase + 1);
}

TEST(PacketTcp, Kind513GoesOverTcpAnd512DoesNot)
{
    DriveSimCore core;
    core.setTarget(TargetSettings::forFamily(Family::Ozd));
    DriveSimTcpServer server(core);
    // Port 0 lets the system pick a free port, so parallel runs do not collide; the connection
    // string then asks the server which one it got.
    ASSERT_TRUE(server.start(0));
    CDeviceMng dev;
    dev.SetMsgOn(false);
    ASSERT_TRUE(
        dev.Open(QStringLiteral("ModbusTCP:1,%1#TCPIP:127.0.0.1,%2").arg(kTimeOutMs).arg(server.port())));
    ASSERT_TRUE(core.loadMemory(0x200, bytes("11 22 33")));

    const PacketResult r = packet(dev, 513, request(CmdReadMemory, 0x200, {}, 3), 4);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.reply, bytes("11 22 33 aa"));

    // The same request that just succeeded as kind 513, so the kind alone is the reason for the
    // refusal.
    EXPECT_FALSE(packet(dev, 512, request(CmdReadMemory, 0x200, {}, 3), 4).ok);
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrNotSupported);

    core.addTargetFault({ TargetFaultKind::Garbled, 0, -1, -1, 0 });
    const PacketResult garbled = packet(dev, 513, request(CmdReadMemory, 0x200, {}, 3), 4);
    EXPECT_EQ(garbled.error, CDeviceMng::ErrMalformedReply);
    server.stop();
}

// --- the GDB link

class GdbLinkLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
        core.setTarget(TargetSettings::forFamily(Family::Iqf)); // listening from the start
        dev.SetMsgOn(false);
        ASSERT_TRUE(dev.Open(connection())) << dev.GetErrorCode();
    }
    // Built on demand because the path of the pseudo-terminal is not known until the server has
    // started.
    QString connection() const
    {
        return QStringLiteral("GDB:1,%1#COM:%2,38400,N,8,1").arg(kTimeOutMs).arg(server.slavePath());
    }

    DriveSimCore core;
    DriveSimRtuServer server { core };
    CDeviceMng dev;
};

TEST_F(GdbLinkLive, ReadsAndWritesMemory)
{
    EXPECT_EQ(dev.GetProtocol(), QStringLiteral("GDB"));
    // Among these bytes are the characters # $ + - and }, which have a meaning in GDB's framing.
    // They must come through unchanged, which they do because memory contents travel as hex
    // digits.
    const QByteArray data = bytes("00 01 23 24 2b 2d 7d ff");
    ASSERT_TRUE(dev.WriteMemory(
        kRam + 0x40, static_cast<uint16_t>(data.size()), reinterpret_cast<const uint8_t*>(data.constData())))
        << dev.GetErrorCode();
    EXPECT_EQ(core.memory(kRam + 0x40, static_cast<int>(data.size())), data);

    QByteArray in(static_cast<int>(data.size()), '\0');
    ASSERT_TRUE(
        dev.ReadMemory(kRam + 0x40, static_cast<uint16_t>(in.size()), reinterpret_cast<uint8_t*>(in.data())))
        << dev.GetErrorCode();
    EXPECT_EQ(in, data);
    // Requests as the protocol document writes them.
    EXPECT_EQ(core.log().back().request, gdb::packet("m100040,8"));
}

TEST_F(GdbLinkLive, ProgramsFlashOnlyAfterTheFlashPacketAndAnErase)
{
    const QByteArray first = bytes("0f f0");
    const QByteArray second = bytes("f0 0f");
    // Writes to flash at 0x4000 and returns the result of the call, leaving the error code in dev
    // for the caller to check.
    const auto write = [this](const QByteArray& d) {
        return dev.WriteMemory(
            0x4000, static_cast<uint16_t>(d.size()), reinterpret_cast<const uint8_t*>(d.constData()));
    };
    // Without the flash packet an M into flash is refused (not RAM).
    EXPECT_FALSE(write(first));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrRefused);

    // This packet carries neither data nor a reply for the caller, so null pointers and a zero
    // length are valid for it, unlike for kind 512.
    ASSERT_TRUE(dev.Packet(1, nullptr, 0, nullptr, nullptr)) << dev.GetErrorCode();
    ASSERT_TRUE(write(first)) << dev.GetErrorCode();
    EXPECT_EQ(core.memory(0x4000, 2), first);
    // Bits cannot come back without an erase.
    ASSERT_TRUE(dev.Packet(1, nullptr, 0, nullptr, nullptr));
    // Programming can turn a 1 into a 0 but not back. Flash holds 0F F0 and F0 0F would need bits
    // set again. The flash packet was sent once more just before, so the refusal is due to the
    // bits and not to a missing packet.
    EXPECT_FALSE(write(second));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrRefused);

    EXPECT_FALSE(dev.EraseFlash(0x4001)) << "not a block start";
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrRefused);
    ASSERT_TRUE(dev.EraseFlash(0x4000)) << dev.GetErrorCode();
    EXPECT_EQ(core.memory(0x4000, 2), bytes("ff ff"));
    ASSERT_TRUE(dev.Packet(1, nullptr, 0, nullptr, nullptr));
    // After the erase all bits are 1 again, so the pattern refused above can now be programmed.
    EXPECT_TRUE(write(second)) << dev.GetErrorCode();
    EXPECT_EQ(core.memory(0x4000, 2), second);

    EXPECT_TRUE(dev.Packet(2, nullptr, 0, nullptr, nullptr)) << dev.GetErrorCode();
}

struct GdbFaultRow {
    const char* what;
    TargetFaultKind kind;
    int error;
};

class GdbLinkFaults : public GdbLinkLive, public ::testing::WithParamInterface<GdbFaultRow> { };

TEST_P(GdbLinkFaults, EndTheCallWithTheirError)
{
    // As with the packet faults, the time-out rows need the short limit to stay inside the 5000 ms
    // bound.
    if (GetParam().error == CDeviceMng::ErrTimeout) {
        ASSERT_TRUE(dev.SetTimeOut(kShortTimeOutMs));
    }
    core.addTargetFault({ GetParam().kind, 0, -1, -1, 0 });
    uint8_t in[4] = {};
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(dev.ReadMemory(kRam, 4, in));
    EXPECT_EQ(dev.GetErrorCode(), GetParam().error);
    EXPECT_LT(t.elapsed(), 5000);
}

INSTANTIATE_TEST_SUITE_P(Cases, GdbLinkFaults,
    ::testing::Values(GdbFaultRow { "no_reply", TargetFaultKind::NoReply, CDeviceMng::ErrTimeout },
        GdbFaultRow { "garbled", TargetFaultKind::Garbled, CDeviceMng::ErrMalformedReply },
        GdbFaultRow { "bad_checksum", TargetFaultKind::BadChecksum, CDeviceMng::ErrMalformedReply },
        GdbFaultRow { "refusal", TargetFaultKind::Refusal, CDeviceMng::ErrRefused },
        GdbFaultRow { "drop", TargetFaultKind::DropAfter, CDeviceMng::ErrTimeout },
        GdbFaultRow { "hang_up", TargetFaultKind::HangUp, CDeviceMng::ErrConnectionLost }),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(GdbLinkLive, AWrongChecksumIsAskedForAgainThreeTimes)
{
    // The fault is left standing, so each repeated reply is bad as well and the link has to give
    // up by itself.
    core.addTargetFault({ TargetFaultKind::BadChecksum, 0, -1, -1, 0 });
    core.clearLog();
    uint8_t in[2] = {};
    EXPECT_FALSE(dev.ReadMemory(kRam, 2, in));
    // Counts the replies the stub logged as repeats. Two repeats after the first reply make three
    // attempts in all.
    int again = 0;
    for (const LogEntry& e : core.log())
        again += e.outcome == u"sent again";
    EXPECT_EQ(again, 2) << "the first reply and two more";
}

TEST_F(GdbLinkLive, CarriesNoModbusAndGivesItsPortBack)
{
    EXPECT_EQ(dev.GetParWord(1, 0), 0);
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrNotSupported);
    uint8_t rx[1] = {};
    int m = 1;
    const uint8_t tx[1] = { 0x20 };
    EXPECT_FALSE(dev.Packet(512, tx, 1, rx, &m));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrNotSupported);
    uint8_t in[1] = {};
    // A read of zero bytes is refused as a bad argument, even on a link that could carry it.
    EXPECT_FALSE(dev.ReadMemory(kRam, 0, in));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrBadArgument);

    // Held: a raw link cannot have the port; given back by CloseComm, it can,
    // and the GDB link takes it again on its next call.
    CDeviceMng raw;
    raw.SetMsgOn(false);
    EXPECT_FALSE(raw.OpenComm(server.slavePath(), 38400, 8, 0, 0));
    EXPECT_EQ(raw.GetErrorCode(), CDeviceMng::ErrPortInUse);
    // CloseComm gives the port back but the connection keeps its settings, which is why the later
    // ReadMemory works without another Open.
    dev.CloseComm();
    ASSERT_TRUE(raw.OpenComm(server.slavePath(), 38400, 8, 0, 0)) << raw.GetErrorCode();
    // The GDB link tries to take its port again for this call and finds the raw link holding it;
    // the failure does not stop it from trying again later.
    EXPECT_FALSE(dev.ReadMemory(kRam, 1, in));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrPortInUse);
    raw.CloseComm();
    EXPECT_TRUE(dev.ReadMemory(kRam, 1, in)) << dev.GetErrorCode();
}

// --- the GDB framing, pure

TEST(GdbFraming, PacketsAndChecksums)
{
    // The checksum is the sum of the characters modulo 256 in two hex digits: 4Fh for O plus 4Bh
    // for K is 9Ah. An empty packet sums to 00.
    EXPECT_EQ(gdb::packet("OK"), QByteArray("$OK#9a"));
    EXPECT_EQ(gdb::packet(""), QByteArray("$#00"));
    // The request builders return the bare text without $ and checksum, which packet() adds.
    // Numbers are in hex without leading zeros, so a length of 16 is written as 10.
    EXPECT_EQ(gdb::readMemoryRequest(0x1000, 16), QByteArray("m1000,10"));
    const uint8_t data[2] = { 0xAB, 0x01 };
    EXPECT_EQ(gdb::writeMemoryRequest(0x20, data, 2), QByteArray("M20,2:ab01"));
    EXPECT_EQ(gdb::eraseRequest(0x4000), QByteArray("QUlvek.Erase:4000"));
}

// One input stream with the unit expected from it and what must remain in the buffer. The value of
// checksumOk counts for packets only; in the other rows it is a filler that the test skips.
struct ScanRow {
    const char* what;
    QByteArray stream;
    gdb::Scan::Kind kind;
    QByteArray data;
    bool checksumOk;
    QByteArray left;
};

class GdbScan : public ::testing::TestWithParam<ScanRow> { };

TEST_P(GdbScan, TakesTheNextUnit)
{
    const ScanRow& r = GetParam();
    // A copy, because takeNext removes what it has used from the buffer and the parameter is
    // const.
    QByteArray buffer = r.stream;
    const gdb::Scan s = gdb::takeNext(buffer);
    EXPECT_EQ(s.kind, r.kind);
    EXPECT_EQ(s.data, r.data);
    if (s.kind == gdb::Scan::Packet) {
        EXPECT_EQ(s.checksumOk, r.checksumOk);
    }
    EXPECT_EQ(buffer, r.left);
}

INSTANTIATE_TEST_SUITE_P(Cases, GdbScan,
    ::testing::Values(ScanRow { "ack", "+$OK#9a", gdb::Scan::Ack, {}, false, "$OK#9a" },
        ScanRow { "nak", "-", gdb::Scan::Nak, {}, false, "" },
        ScanRow { "packet", "$OK#9a+", gdb::Scan::Packet, "OK", true, "+" },
        ScanRow { "upper-case checksum", "$OK#9A", gdb::Scan::Packet, "OK", true, "" },
        ScanRow { "wrong checksum", "$OK#9b", gdb::Scan::Packet, "OK", false, "" },
        ScanRow { "noise first", "xx\x01$OK#9a", gdb::Scan::Packet, "OK", true, "" },
        ScanRow { "half a packet", "$O", gdb::Scan::NeedMore, {}, false, "$O" },
        ScanRow { "checksum not whole", "$OK#9", gdb::Scan::NeedMore, {}, false, "$OK#9" },
        ScanRow { "only noise", "abc", gdb::Scan::NeedMore, {}, false, "" }),
    [](const auto& info) {
        // Makes a valid GoogleTest name: "upper-case checksum" becomes "upper_case_checksum".
        std::string s = info.param.what;
        for (char& c : s)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return s;
    });

TEST(GdbFraming, RepliesAreCheckedWhole)
{
    uint8_t out[2] = { 0x5A, 0x5A };
    EXPECT_EQ(gdb::memoryReply("abCD", 2, out), ulvek::device::ErrNone);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0xCD);
    // The pattern is put back after the successful call, so that the check after the failing ones
    // can show that none of them wrote anything.
    out[0] = out[1] = 0x5A;
    // Two bytes need exactly four hex digits. Two are too few, six are too many, and in "abxz" the
    // first byte is valid but the second is not, so the whole text must be checked before anything
    // is stored.
    EXPECT_EQ(gdb::memoryReply("ab", 2, out), ulvek::device::ErrMalformedReply);
    EXPECT_EQ(gdb::memoryReply("abcdef", 2, out), ulvek::device::ErrMalformedReply);
    EXPECT_EQ(gdb::memoryReply("abxz", 2, out), ulvek::device::ErrMalformedReply);
    EXPECT_EQ(gdb::memoryReply("E01", 2, out), ulvek::device::ErrRefused);
    EXPECT_EQ(out[0], 0x5A) << "nothing written on a failure";
    EXPECT_EQ(gdb::okReply("OK"), ulvek::device::ErrNone);
    EXPECT_EQ(gdb::okReply("E02"), ulvek::device::ErrRefused);
    EXPECT_EQ(gdb::okReply(""), ulvek::device::ErrMalformedReply);
    // The whole text has to match; a reply that merely begins with OK does not count as success.
    EXPECT_EQ(gdb::okReply("OKAY"), ulvek::device::ErrMalformedReply);
}

} // namespace
