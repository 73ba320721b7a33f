// Connecting to the drive simulator: connect and disconnect with their
// events, failures, system commands (status, alarms, load defaults), the
// firmware check, online mode and the lock rules between a worker and the
// GUI thread.
#include "ConnectionTestSupport.h"

#include "document/ValuePath.h"
#include "platform/ProgramError.h"

#include <QDeadlineTimer>

#include <future>
#include <thread>

using namespace conntest;
using ulvek::drivesim::Fault;

namespace {

class Connection : public SimFixture { };

TEST_F(Connection, ConnectsAndTakesTheProtocol)
{
    ASSERT_TRUE(comm.Connect(true, true, conn, true));
    EXPECT_TRUE(comm.IsConnected());
    EXPECT_TRUE(comm.IsModbus());
    EXPECT_EQ(comm.GetProtocolName(), QStringLiteral("ModbusTCP"));
    EXPECT_EQ(comm.GetDeviceAddress(), 1);
    EXPECT_EQ(comm.GetPort(), server.port());
    EXPECT_EQ(comm.GetCommString(), conn);
    EXPECT_EQ(events.lines, std::vector<std::string>({ "OnConnect(1)" }));
    EXPECT_TRUE(comm.HasLoadDefaultsCmd());
    EXPECT_EQ(comm.PollingCmd().ipa, 17);
    EXPECT_EQ(comm.PollingCmd().readType, VT_UI2);
    EXPECT_EQ(comm.GetParDisplayAddress(par(5)), 5) << "the address as the template gives it";
}

TEST_F(Connection, ConnectingTwiceDisconnectsTheFirstDevice)
{
    ASSERT_TRUE(comm.Connect(true, true, conn, true));
    const CDeviceMng* first = comm.GetDeviceMng();
    ASSERT_TRUE(comm.Connect(true, true, conn, true));
    EXPECT_EQ(events.lines,
        std::vector<std::string>({ "OnConnect(1)", "OnConnect(0)", "OnOnLine(0)", "OnConnect(1)" }));
    EXPECT_TRUE(comm.IsConnected());
    EXPECT_NE(first, nullptr);
    EXPECT_TRUE(comm.ReadParFromDevice(par(1))) << "the new device works";
}

TEST_F(Connection, PortFailureIsReportedAndLeavesNoDevice)
{
    ulvek::drivesim::DriveSimCore other;
    ulvek::drivesim::DriveSimServer closed(other);
    ASSERT_TRUE(closed.start(0));
    const uint16_t port = closed.port();
    closed.stop(); // nobody listens there now
    EXPECT_FALSE(
        comm.Connect(true, true, QStringLiteral("ModbusTCP:1,200#TCPIP:127.0.0.1,%1").arg(port), true));
    EXPECT_FALSE(comm.IsConnected());
    EXPECT_EQ(comm.GetDeviceMng(), nullptr);
    ASSERT_EQ(host.count(HINT_COMM_ERROR_TEXT), 1);
    EXPECT_TRUE(host.hints[0].text.contains(QStringLiteral("opening communication port")));
    // The message names the port and the system's reason.
    EXPECT_TRUE(host.hints[0].text.endsWith(
        QStringLiteral("\n127.0.0.1:%1: port could not be opened (Connection refused)").arg(port)))
        << host.hints[0].text.toStdString();
    EXPECT_TRUE(events.lines.empty()) << "no OnConnect(1) for a failed connection";
    // Without messages the failure is silent.
    host.hints.clear();
    EXPECT_FALSE(
        comm.Connect(true, false, QStringLiteral("ModbusTCP:1,200#TCPIP:127.0.0.1,%1").arg(port), true));
    EXPECT_EQ(host.count(HINT_COMM_ERROR_TEXT), 0);
    EXPECT_EQ(comm.GetLastCommError(), -1);
}

TEST_F(Connection, OnlineModeAndItsVeto)
{
    EXPECT_FALSE(comm.SetOnLineMode(true)) << "offline: online mode stays off";
    connect();
    EXPECT_TRUE(comm.SetOnLineMode(true));
    EXPECT_EQ(host.count(HINT_ONLINE_CHANGED), 1);
    events.veto["OnOnLine"] = true;
    EXPECT_TRUE(comm.SetOnLineMode(false)) << "the script vetoed";
    events.veto.clear();
    comm.Disconnect(true);
    EXPECT_FALSE(comm.IsOnline());
    EXPECT_EQ(events.only({ "OnConnect", "OnOnLine" }),
        std::vector<std::string>({ "OnOnLine(1)", "OnOnLine(0)", "OnConnect(0)", "OnOnLine(0)" }));
    EXPECT_EQ(comm.GetDeviceMng(), nullptr);
}

TEST_F(Connection, StatusReadWithPollingAndWithAlarms)
{
    connect();
    core.setParameter({ 17, 3, 0x10, {}, 0 });
    bool ok = false;
    int error = -1;
    EXPECT_EQ(comm.ReadStatusPar(ok, error), -1) << "POLLING without an alarm handler answers -1";
    EXPECT_TRUE(ok);
    EXPECT_EQ(error, 0);

    // Only ALARMS: its value is the status.
    SetRecText(db.SysCmdTable().GetAt(0)->name, QStringLiteral("ALARMS"));
    comm.LoadSystemCommands(comm.GetProtocolName());
    ASSERT_TRUE(comm.PollingCmd().IsNone());
    EXPECT_EQ(comm.ReadStatusPar(ok, error), 0x10);
    EXPECT_EQ(comm.GetAlarmDescription(0x10), QStringLiteral("Overheat"));
    EXPECT_EQ(comm.GetAlarmDescription(0), QStringLiteral("No alarms"));
    EXPECT_EQ(comm.GetAlarmDescription(0x2), QStringLiteral("Alarm description not found"));

    // A dropped connection fails the read with its error, then recovers.
    core.addFault(Fault::dropAfter(0));
    EXPECT_EQ(comm.ReadStatusPar(ok, error), -1);
    EXPECT_FALSE(ok);
    EXPECT_NE(error, 0);
    core.clearFaults();
    EXPECT_EQ(comm.ReadStatusPar(ok, error), 0x10);
    EXPECT_TRUE(ok);
    EXPECT_EQ(comm.GetDeviceStatus(), 1) << "the simulator's status word: ready";
}

TEST_F(Connection, LoadDefaultsRunsUntilTheDriveClearsTheCommand)
{
    connect();
    ASSERT_TRUE(comm.StartLoadDefaults());
    EXPECT_EQ(core.parameterNumber(18, 3), 1.0) << "the start value went to the drive";
    EXPECT_FALSE(comm.PollLoadDefaults()) << "the drive still shows the command";
    core.setParameter({ 18, 3, 0, {}, 0 });
    EXPECT_TRUE(comm.PollLoadDefaults());
    EXPECT_TRUE(comm.IsWritten());
    EXPECT_EQ(events.lines,
        std::vector<std::string>({ "OnBeforeSysCmd(18)", "OnAfterSysCmd(18)", "OnAfterSysCmd(18)" }));

    // A script veto with a pending error: the error is raised, nothing sent.
    events.lines.clear();
    core.clearLog();
    events.veto["OnBeforeSysCmd"] = true;
    events.pendingError = 33;
    EXPECT_FALSE(comm.StartLoadDefaults());
    EXPECT_EQ(events.lines, std::vector<std::string>({ "OnBeforeSysCmd(18)", "OnError(33)" }));
    EXPECT_EQ(requests(), 0u);
}

struct VersionRow {
    bool scan;
    const char* version;
    int answer; // the user's answer when asked
    int result;
    int boxes;
};

void PrintTo(const VersionRow& c, std::ostream* os)
{
    *os << (c.scan ? "version \"" + std::string(c.version) + "\"" : std::string("no scan"))
        << (c.answer == mb::IdYes ? ", Yes" : ", No");
}

class ConnectionVersion : public SimFixture, public ::testing::WithParamInterface<VersionRow> { };

TEST_P(ConnectionVersion, Check)
{
    const VersionRow& r = GetParam();
    connect();
    events.scanPossible = r.scan;
    events.version = QString::fromUtf8(r.version);
    host.answer = r.answer;
    EXPECT_EQ(comm.CheckDeviceVersion(), r.result);
    EXPECT_EQ(int(host.boxes.size()), r.boxes);
    EXPECT_EQ(comm.IsConnected(), r.result == 2);
    EXPECT_EQ(comm.GetDeviceMng() != nullptr, r.result == 2);
}

INSTANTIATE_TEST_SUITE_P(Connection, ConnectionVersion,
    ::testing::Values(VersionRow { true, "1.5", mb::IdNo, 2, 0 }, // 1.2 <= 1.5 <= 2.0
        VersionRow { true, "1.10", mb::IdNo, 2, 0 }, // component by component: 1.10 is in range
        VersionRow { true, "2.1", mb::IdNo, 1, 1 }, VersionRow { true, "2.1", mb::IdYes, 2, 1 },
        VersionRow { true, "1.5b", mb::IdNo, 1, 1 }, // a letter: asked
        VersionRow { true, "", mb::IdYes, 1, 1 }, // not detected: offline after the message
        VersionRow { false, "", mb::IdNo, 1, 1 }, VersionRow { false, "", mb::IdYes, 2, 1 }),
    [](const auto& info) { return "row" + std::to_string(info.index); });

TEST_F(Connection, ProtocolModeChangeReconnects)
{
    connect();
    comm.SetProtocolMode(QString()); // the same mode: nothing happens
    EXPECT_TRUE(events.lines.empty());
    comm.SetProtocolMode(QStringLiteral("other"));
    EXPECT_TRUE(comm.IsConnected());
    EXPECT_EQ(events.only({ "OnConnect" }), std::vector<std::string>())
        << "the reconnect raises no script event";
}

// ---- the lock between threads

// A worker holds the lock (a block transfer): the GUI thread's periodic
// read skips its tick at once, interactive operations give up after their
// bound and report the drive busy; nothing reaches the drive meanwhile.
TEST_F(Connection, GuiThreadSkipsOrGivesUpWhileAWorkerHoldsTheLock)
{
    connect();
    comm.SetOnLineMode(true);
    std::promise<void> held, release;
    std::thread worker([&] {
        CDocComm::WorkerScope scope([] { return false; });
        CDeviceMng* dev = comm.LockDevice(false);
        EXPECT_NE(dev, nullptr);
        held.set_value();
        release.get_future().wait();
        comm.UnlockDevice();
    });
    held.get_future().wait();
    core.clearLog();
    EXPECT_FALSE(comm.PollPar(0)) << "polling skips the tick";
    bool busy = false;
    EXPECT_EQ(comm.LockDevice(false, CDocComm::Wait::Interactive, &busy), nullptr);
    EXPECT_TRUE(busy);
    EXPECT_FALSE(comm.ReadParFromDevice(par(1))) << "an interactive read reports the busy drive";
    EXPECT_FALSE(comm.Connect(false, true)) << "the device in use is not deleted";
    EXPECT_NE(comm.GetDeviceMng(), nullptr);
    EXPECT_EQ(requests(), 0u);
    comm.UnlockDevice(); // the GUI thread holds nothing: ignored
    release.set_value();
    worker.join();
    EXPECT_FALSE(comm.Lock().IsLocked());
    EXPECT_TRUE(comm.ReadParFromDevice(par(1)));
}

// A worker reads through the read path while the GUI thread polls rows:
// under ThreadSanitizer neither touches the device or the marks unguarded.
TEST_F(Connection, WorkerReadsWhileGuiPolls)
{
    connect();
    std::atomic<bool> stop { false };
    std::atomic<int> workerReads { 0 };
    std::thread worker([&] {
        CDocComm::WorkerScope scope([&] { return stop.load(); });
        DBPARS* twin = par(5)->twin;
        while (!stop) {
            double v = 0;
            bool go = true;
            if (comm.ReadParWithEvents(twin, v, go))
                ++workerReads;
            comm.SetParInSync(5, true);
        }
    });
    // At least 100 polls, and on until the worker has read a few times: a
    // loaded machine may start the worker late.
    int polls = 0;
    QDeadlineTimer deadline(20000);
    while (polls < 100 || (workerReads < 3 && !deadline.hasExpired())) {
        comm.PollPar(polls % 10);
        comm.IsParInSync(5);
        ++polls;
    }
    stop = true;
    worker.join();
    EXPECT_GE(workerReads.load(), 3);
    EXPECT_GE(polls, 100);
}

// A script event of a read that runs under the GUI thread's hold tries to
// disconnect: the device in use is not pulled away under the read.
TEST_F(Connection, NoDeviceDeletedUnderARunningRead)
{
    connect();
    int programErrors = ProgramErrorCount();
    events.onAfterRead = [&](int) { comm.Connect(false, false); };
    EXPECT_TRUE(comm.PollPar(0));
    EXPECT_GT(ProgramErrorCount(), programErrors);
    events.onAfterRead = nullptr;
    EXPECT_NE(comm.GetDeviceMng(), nullptr);
    EXPECT_TRUE(comm.Connect(false, false)) << "outside the read it disconnects";
    EXPECT_EQ(comm.GetDeviceMng(), nullptr);
}

TEST_F(Connection, AutomationHoldEndsWithItsClient)
{
    connect();
    ASSERT_NE(comm.LockDeviceForClient(QStringLiteral(":1.5")), nullptr);
    EXPECT_TRUE(comm.ReadParFromDevice(par(1))) << "the GUI thread's own reads go on";
    auto other = std::async(std::launch::async, [&] { return comm.Lock().Lock(0); });
    EXPECT_FALSE(other.get());
    comm.UnlockDevice(); // not the client: nothing released
    EXPECT_TRUE(comm.Lock().IsLocked());
    EXPECT_EQ(comm.ReleaseClient(QStringLiteral(":1.5")), 1);
    EXPECT_FALSE(comm.Lock().IsLocked());
}

} // namespace
