// The escape synchronisation of the Ejd and Ozd families on the simulator's
// pseudo-terminal, in real time: the sync thread takes the dialog's port
// through the port registry, writes its escapes at 38400 baud and finds 'K'
// within the drive's boot window; outside it, it runs until stopped. A
// protocol destroyed while its thread runs stops and joins it first.
#include "service/EjdProtocol.h"
#include "service/OzdProtocol.h"
#include "tests/service/ServiceTestSupport.h"

#include "device/DeviceMng.h"

#include <gtest/gtest.h>

using namespace ulvek::drivesim;

namespace {

constexpr int kRestartIndex = 30;

class EscapeSync : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override
    {
        TargetSettings settings = TargetSettings::forFamily(GetParam());
        settings.restartIndex = kRestartIndex;
        settings.bootWindowMs = 5000;
        core.setTarget(settings);
        core.defineHoldingRegisters(2 * kRestartIndex, 2);
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
        device.SetMsgOn(false);
        ASSERT_TRUE(device.Open(QStringLiteral("Modbus:1,300#COM:%1,19200,E,8,1").arg(server.slavePath())));
    }
    void TearDown() override
    {
        protocol.reset();
        device.Close();
        server.stop();
    }
    void makeProtocol()
    {
        if (GetParam() == Family::Ozd)
            protocol = std::make_unique<OzdProtocol>(&device);
        else
            protocol = std::make_unique<EjdProtocol>(&device);
        TargetTiming timing;
        timing.ozdSyncEndPauseMs = 0;
        protocol->SetTiming(timing);
    }
    int escapesPerRound() const { return GetParam() == Family::Ozd ? 1 : 2; }
    std::vector<LogEntry> syncEntries() const
    {
        std::vector<LogEntry> out;
        for (const LogEntry& e : core.log()) {
            if (e.channel == u"sync")
                out.push_back(e);
        }
        return out;
    }

    DriveSimCore core;
    DriveSimRtuServer server { core };
    CDeviceMng device;
    std::unique_ptr<CTargetProtocol> protocol;
};

TEST_P(EscapeSync, FindsKInTheBootWindowAndGivesThePortBack)
{
    makeProtocol();
    // The restart write opens the window, as the firmware dialog's reset does.
    ASSERT_TRUE(device.SetParWord(1, kRestartIndex, 0)) << device.GetErrorCode();
    protocol->StartSync();
    EXPECT_TRUE(waitUntil([&] { return protocol->IsSynchronised() || protocol->IsSyncFailed(); }, 10000));
    EXPECT_TRUE(protocol->IsSynchronised());
    EXPECT_TRUE(core.loaderMode());
    const std::vector<LogEntry> sync = syncEntries();
    ASSERT_FALSE(sync.empty());
    EXPECT_EQ(sync.back().reply, QByteArray("K"));
    EXPECT_EQ(static_cast<int>(sync.size()) % escapesPerRound(), 0)
        << "each round writes " << escapesPerRound() << " escapes";

    // The thread closed its raw link: the dialog's connection has the port
    // again (the loader serves the status word).
    protocol.reset();
    EXPECT_EQ(device.GetDeviceStatus() & 0x80, 0x80) << device.GetErrorCode();
}

TEST_P(EscapeSync, OutsideTheWindowRunsUntilStopped)
{
    makeProtocol();
    protocol->StartSync();
    ASSERT_EQ(protocol->SyncStateValue(), CTargetProtocol::SyncRunning);
    EXPECT_TRUE(core.waitForLog(4, 5000)) << "escapes go out";
    EXPECT_FALSE(protocol->IsSynchronised());
    protocol->StopSync();
    EXPECT_EQ(protocol->SyncStateValue(), CTargetProtocol::SyncStopRequested);
    protocol.reset(); // joins
    for (const LogEntry& e : syncEntries())
        EXPECT_TRUE(e.reply.isEmpty()) << "no answer outside the window";
}

TEST_P(EscapeSync, DestroyedWhileRunningStopsAndJoinsFirst)
{
    makeProtocol();
    protocol->StartSync();
    ASSERT_EQ(protocol->SyncStateValue(), CTargetProtocol::SyncRunning);
    ASSERT_TRUE(core.waitForLog(1, 5000));
    // No StopSync: the destructor must end the thread before the state goes
    // (AddressSanitizer sees a thread left on freed memory).
    protocol.reset();
    core.clearLog();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_TRUE(syncEntries().empty()) << "no thread left writing escapes";
}

TEST_P(EscapeSync, ALineAtAnotherSpeedGetsNoAnswer)
{
    // The simulator answers only a line at 38400 baud: a sync that opened
    // the port at another speed would never see 'K'. Checked on the raw link
    // directly: at 19200 the escape goes to nobody.
    core.openBootWindow();
    CDeviceMng raw;
    raw.SetMsgOn(false);
    ASSERT_TRUE(raw.OpenComm(server.slavePath(), 19200, 8, 0, 0));
    const uint8_t escape = 0x1B;
    ASSERT_TRUE(raw.WriteData(&escape, 1));
    uint8_t answer = 0;
    EXPECT_FALSE(raw.ReadData(&answer, 1, 100));
    raw.CloseComm();
    ASSERT_TRUE(raw.OpenComm(server.slavePath(), 38400, 8, 0, 0));
    ASSERT_TRUE(raw.WriteData(&escape, 1));
    EXPECT_TRUE(raw.ReadData(&answer, 1, 2000));
    EXPECT_EQ(answer, 'K');
}

TEST(EscapeSyncWithoutPort, ATcpConnectionHasNoLineAndFails)
{
    DriveSimCore core;
    core.setTarget(TargetSettings::forFamily(Family::Ozd));
    DriveSimTcpServer server(core);
    ASSERT_TRUE(server.start(0));
    CDeviceMng device;
    device.SetMsgOn(false);
    ASSERT_TRUE(device.Open(QStringLiteral("ModbusTCP:1,300#TCPIP:127.0.0.1,%1").arg(server.port())));
    OzdProtocol protocol(&device);
    TargetTiming timing;
    timing.ozdSyncEndPauseMs = 0;
    protocol.SetTiming(timing);
    protocol.StartSync();
    EXPECT_TRUE(waitUntil([&] { return protocol.IsSyncFailed(); }));
}

INSTANTIATE_TEST_SUITE_P(Families, EscapeSync, ::testing::Values(Family::Ejd, Family::Ozd),
    [](const auto& info) { return familyName(info.param).toStdString(); });

} // namespace
