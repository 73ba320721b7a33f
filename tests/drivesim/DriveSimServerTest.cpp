// The front ends' life: start on a free port or terminal, serve several
// clients, stop joining their thread and closing every connection.
#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/DriveSimRtuServer.h"
#include "tools/drivesim/DriveSimTcpServer.h"

#include "DriveSimTestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <memory>
#include <set>
#include <vector>

using namespace ulvek::drivesim;

TEST(TcpServer, StartsOnAFreePortAndStopLeavesNoThread)
{
    DriveSimCore core;
    core.defineAll();
    // Taken before the server exists, so the later counts measure only what start adds and stop
    // removes.
    const int before = threadCount();
    {
        DriveSimServer srv(core);
        ASSERT_TRUE(srv.start(0)) << srv.errorString().toStdString();
        EXPECT_TRUE(srv.isRunning());
        EXPECT_NE(srv.port(), 0);
        // One thread serves the whole front end; the client below connects without a thread of its
        // own being expected.
        EXPECT_EQ(threadCount(), before + 1);
        RawTcpClient c;
        ASSERT_TRUE(c.connectTo(srv.port()));
        ASSERT_TRUE(c.send(hex("00 01 00 00 00 06 01 06 0000 0042")));
        EXPECT_EQ(toHex(c.readFrame()), "00 01 00 00 00 06 01 06 00 00 00 42");

        srv.stop();
        EXPECT_FALSE(srv.isRunning());
        // Checked straight after stop without waiting, so stop must have joined the thread before
        // it returned.
        EXPECT_EQ(threadCount(), before);
        bool closed = false;
        EXPECT_TRUE(c.read(1, 5000, &closed).isEmpty());
        EXPECT_TRUE(closed) << "stop closes open connections";
        srv.stop(); // twice is harmless
    }
    EXPECT_EQ(core.holdingRegister(0), 0x42) << "the core outlives the server";
}

TEST(TcpServer, RestartsAfterStop)
{
    DriveSimCore core;
    core.defineAll();
    DriveSimServer srv(core);
    ASSERT_TRUE(srv.start(0));
    srv.stop();
    ASSERT_TRUE(srv.start(0));
    RawTcpClient c;
    // The port is asked for again because a second start on port 0 may be given a different one.
    ASSERT_TRUE(c.connectTo(srv.port()));
    ASSERT_TRUE(c.send(hex("00 01 00 00 00 06 01 03 0000 0001")));
    EXPECT_EQ(c.readFrame().size(), 11);
}

TEST(TcpServer, RefusesAPortInUseAndABadAddress)
{
    DriveSimCore core;
    DriveSimServer first(core);
    ASSERT_TRUE(first.start(0));
    DriveSimServer second(core);
    // The first server still holds the port, so the bind must fail. The message has to name the
    // port, since that is what a user needs to find the conflict.
    EXPECT_FALSE(second.start(first.port()));
    EXPECT_TRUE(second.errorString().contains(QString::number(first.port())))
        << second.errorString().toStdString();
    EXPECT_FALSE(second.isRunning());
    EXPECT_FALSE(second.start(0, QStringLiteral("localhost"))) << "names are not looked up";
    EXPECT_FALSE(second.start(0, QStringLiteral("127.0.0.1; rm -rf /")));
    // A running server refuses another start even for a free port; stop has to come first.
    EXPECT_FALSE(first.start(0)) << "already running";
}

TEST(TcpServer, ServesSeveralClientsEachWithItsOwnTransactions)
{
    DriveSimCore core;
    core.defineAll();
    DriveSimServer srv(core);
    ASSERT_TRUE(srv.start(0));
    std::vector<std::unique_ptr<RawTcpClient>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<RawTcpClient>());
        ASSERT_TRUE(clients.back()->connectTo(srv.port()));
    }
    // Requests go out interleaved; each client gets its own answer back.
    for (int i = 0; i < 5; ++i) {
        QByteArray req = hex("00 00 00 00 00 06 01 06 0000 0000");
        // Byte 1 is the low half of the transaction id, byte 9 that of the register address and
        // byte 11 that of the value. Client 3 thus writes 0x13 to register 3 under transaction 3.
        req[1] = static_cast<char>(i);
        req[9] = static_cast<char>(i);
        req[11] = static_cast<char>(0x10 + i);
        ASSERT_TRUE(clients[static_cast<size_t>(i)]->send(req));
    }
    for (int i = 0; i < 5; ++i) {
        // The reply is read before the register is checked, because its arrival is what proves
        // that the write has been done.
        const QByteArray reply = clients[static_cast<size_t>(i)]->readFrame();
        ASSERT_EQ(reply.size(), 12);
        EXPECT_EQ(reply[1], static_cast<char>(i));
        EXPECT_EQ(core.holdingRegister(i), 0x10 + i);
    }
    EXPECT_EQ(srv.clientCount(), 5);
    std::vector<LogEntry> log = core.log();
    ASSERT_EQ(log.size(), 5u);
    // A set drops duplicates, so five entries remain only if each connection logged under its own
    // session id.
    std::set<int> sessions;
    for (const LogEntry& e : log)
        sessions.insert(e.session);
    EXPECT_EQ(sessions.size(), 5u) << "the log tells the connections apart";
}

TEST(TcpServer, ClosesAConnectionThatLosesTheFraming)
{
    DriveSimCore core;
    core.defineAll();
    DriveSimServer srv(core);
    ASSERT_TRUE(srv.start(0));
    RawTcpClient c;
    ASSERT_TRUE(c.connectTo(srv.port()));
    // A nonzero protocol id means the header cannot be relied on, and a byte stream offers no mark
    // from which to find the next frame. The connection is closed, and the request never reaches
    // the core's count.
    ASSERT_TRUE(c.send(hex("00 01 00 07 00 06 01 03 0000 0001"))); // protocol id 7
    bool closed = false;
    EXPECT_TRUE(c.read(1, 5000, &closed).isEmpty());
    EXPECT_TRUE(closed);
    EXPECT_EQ(core.requestCount(), 0u);
}

TEST(TcpServer, TakesARequestThatArrivesOneByteAtATime)
{
    DriveSimCore core;
    core.defineAll();
    DriveSimServer srv(core);
    ASSERT_TRUE(srv.start(0));
    RawTcpClient c;
    ASSERT_TRUE(c.connectTo(srv.port()));
    const QByteArray req = hex("00 09 00 00 00 06 01 03 0000 0001");
    // Without this the system may merge the small writes into one segment, and the server's
    // joining of partial frames would go untested. It has to keep the bytes until all twelve are
    // there.
    c.setNoDelay(); // each byte its own segment, as a slow gateway sends
    for (char b : req)
        ASSERT_TRUE(c.send(QByteArray(1, b)));
    EXPECT_EQ(toHex(c.readFrame()), "00 09 00 00 00 05 01 03 02 00 00");
}

TEST(RtuServer, OpensATerminalAndStopLeavesNoThread)
{
    DriveSimCore core;
    const int before = threadCount();
    DriveSimRtuServer srv(core);
    // No client opens the terminal in this test, so start and stop must both work while nobody is
    // at the other end.
    ASSERT_TRUE(srv.start()) << srv.errorString().toStdString();
    EXPECT_TRUE(srv.slavePath().startsWith("/dev/pts/")) << srv.slavePath().toStdString();
    EXPECT_TRUE(QFileInfo::exists(srv.slavePath()));
    EXPECT_EQ(threadCount(), before + 1);
    srv.stop();
    EXPECT_EQ(threadCount(), before);
    EXPECT_FALSE(srv.isRunning());
}
