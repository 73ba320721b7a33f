// The status task against the drive simulator: what it reads while the
// session is connected, that a connection is never seen without its status
// command, and that the GUI thread may rewrite the system commands and the
// alarm handler while the task reads (ThreadSanitizer: scripts/run-tsan.sh
// runs this suite).
#include "ConnectionTestSupport.h"

#include "document/StatusTask.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <thread>

using namespace conntest;

namespace {

// Waits (serving queued calls) until done() or a generous bound.
bool waitFor(const std::function<bool()>& done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::yield();
    }
    return true;
}

class StatusTask : public SimFixture {
protected:
    // Makes the template's POLLING command an ALARMS command: its value is
    // the status.
    void useAlarms()
    {
        SetRecText(db.SysCmdTable().GetAt(0)->name, QStringLiteral("ALARMS"));
        core.setParameter({ 17, 3, 0x10, {}, 0 });
    }
    // Waits until the task began and ended a read after this call.
    static bool nextRead(const CStatusTask& task)
    {
        const int reads = task.ReadCount();
        return waitFor([&] { return task.ReadCount() >= reads + 2; });
    }
};

TEST_F(StatusTask, ReadsTheStatusOnlyWhileConnected)
{
    useAlarms();
    CStatusTask task(comm, 1);
    ASSERT_TRUE(task.Start());
    ASSERT_TRUE(nextRead(task));
    EXPECT_FALSE(task.LastSuccess()) << "offline";
    EXPECT_EQ(task.LastStatus(), -1);
    EXPECT_EQ(task.LastError(), 0);
    EXPECT_EQ(requests(), 0u);

    connect();
    ASSERT_TRUE(nextRead(task));
    EXPECT_TRUE(task.LastSuccess());
    EXPECT_EQ(task.LastStatus(), 0x10) << "the ALARMS value";
    EXPECT_GT(requests(), 0u);

    comm.Disconnect(false);
    ASSERT_TRUE(nextRead(task));
    EXPECT_FALSE(task.LastSuccess());
    EXPECT_EQ(task.LastStatus(), -1);

    task.Stop();
    EXPECT_FALSE(task.IsRunning());
    EXPECT_FALSE(comm.Lock().IsLocked());
}

// The status task reads as soon as it sees "connected": by then the status
// command of the new connection must be there, or the read fails and the
// status line shows a drive that is not there.
TEST_F(StatusTask, AConnectionIsNeverSeenWithoutItsStatusCommand)
{
    useAlarms();
    struct Seen {
        bool connected = false;
        bool success = false;
        long status = 0;
    } seen;
    events.onConnect = [&](bool on) {
        if (!on)
            return;
        seen.connected = comm.IsConnected();
        int error = 0;
        seen.status = comm.ReadStatusPar(seen.success, error);
    };
    ASSERT_TRUE(comm.Connect(true, true, conn, true));
    ASSERT_TRUE(seen.connected);
    EXPECT_TRUE(seen.success) << "the status command came with the connection";
    EXPECT_EQ(seen.status, 0x10);
}

// The GUI thread rewrites the system commands (a connect, a template load)
// and the alarm handler while the task reads: the task works on what the
// session published, never on the fields being written.
TEST_F(StatusTask, GuiThreadRewritesTheCommandsWhileTheTaskReads)
{
    connect();
    const QString protocol = comm.GetProtocolName();
    CStatusTask task(comm, 0);
    ASSERT_TRUE(task.Start());
    for (int i = 0; i < 60; ++i) {
        const int reads = task.ReadCount();
        comm.SetAlarmHandler(i % 2 ? QStringLiteral("AlarmHandler%1").arg(i) : QString());
        if (i % 3 == 0)
            comm.ResetSystemCommands();
        comm.LoadSystemCommands(protocol);
        if (i % 20 == 19) {
            comm.Disconnect(false);
            ASSERT_TRUE(comm.Connect(true, true, conn, false));
        }
        ASSERT_TRUE(waitFor([&] { return task.ReadCount() > reads; })) << "iteration " << i;
    }
    comm.SetAlarmHandler({});
    ASSERT_TRUE(nextRead(task));
    EXPECT_TRUE(task.LastSuccess());
    EXPECT_EQ(task.LastStatus(), -1) << "POLLING without an alarm handler";
    task.Stop();
    EXPECT_FALSE(task.IsRunning());
}

} // namespace
