// A periodic worker's reading against the drive simulator: one try of the
// communication lock; a lock held by another thread skips the reading with
// no error event, nothing noted and nothing stored; and the mailbox that
// carries the readings to the GUI thread with one message pending at most.
#include "ConnectionTestSupport.h"

#include "document/BckGndMonitor.h"
#include "document/ParReadings.h"

#include <QDeadlineTimer>

#include <future>
#include <thread>

using namespace conntest;
using ulvek::drivesim::Fault;

namespace {

class WorkerRead : public SimFixture {
protected:
    // The reading as a worker thread makes it.
    CParValuePath::TryRead readOnWorker(DBPARS* p, double& value)
    {
        return std::async(std::launch::async, [&] { return comm.TryReadPar(p, value); }).get();
    }
};

TEST_F(WorkerRead, BusyLockSkipsWithoutErrorOrStore)
{
    connect();
    DBPARS* twin = par(1)->twin;
    ASSERT_NE(twin, nullptr);
    twin->val = 7;
    core.setParameter({ 1, 1, 9, {}, 0 });
    comm.NoteCommError(0);

    ASSERT_NE(comm.LockDevice(false, CDriveSession::Wait::Interactive), nullptr);
    double value = -1;
    EXPECT_EQ(readOnWorker(twin, value), CParValuePath::TryRead::Busy);
    comm.UnlockDevice();
    EXPECT_EQ(requests(), 0u) << "nothing asked of the drive";
    EXPECT_TRUE(events.only({ "OnError" }).empty()) << "a skipped reading is no error";
    EXPECT_EQ(comm.NotedCommError(), 0);
    EXPECT_EQ(twin->val, 7) << "nothing stored";

    EXPECT_EQ(readOnWorker(twin, value), CParValuePath::TryRead::Value);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(twin->val, 7) << "the worker hands the value over; the record stays";
}

TEST_F(WorkerRead, OfflineFailsWithTheReadError)
{
    DBPARS* twin = par(1)->twin;
    double value = -1;
    EXPECT_EQ(readOnWorker(twin, value), CParValuePath::TryRead::Failed);
    EXPECT_EQ(events.only({ "OnError" }), std::vector<std::string>({ "OnError(4)" }));
}

bool waitFor(const std::function<bool()>& done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

TEST_F(WorkerRead, MonitorTaskHandsOverReadingsSkipsABusyLockAndHolds)
{
    connect();
    core.setParameter({ 1, 1, 9, {}, 0 });
    core.setParameter({ 2, 2, -5, {}, 0 });
    const double before = par(1)->twin->val;
    CBckGndMonitor task(comm, 5);
    task.Add(par(1)->twin);
    task.Add(par(2)->twin);
    EXPECT_FALSE(task.IsMonitored(1)) << "queued, not read yet";
    ASSERT_TRUE(task.Start());
    ASSERT_TRUE(waitFor([&] { return task.Cycles() > 1; }));
    EXPECT_TRUE(task.IsMonitored(1));
    auto readings = task.Readings().Take();
    ASSERT_EQ(readings.size(), 2u);
    EXPECT_EQ(readings[0].ipa, 1);
    EXPECT_EQ(readings[0].value, 9.0);
    EXPECT_EQ(readings[1].value, -5.0);
    EXPECT_EQ(par(1)->twin->val, before) << "the worker stores nothing";

    // Another thread holds the lock: the readings are skipped. A cycle that
    // read before the lock was taken is counted by the next one at the
    // latest, and has posted its readings once the one after it is counted:
    // those are taken away first.
    ASSERT_NE(comm.LockDevice(false, CDriveSession::Wait::Interactive), nullptr);
    const int atLock = task.Cycles();
    ASSERT_TRUE(waitFor([&] { return task.Cycles() >= atLock + 2; }));
    task.Readings().Take();
    const int cycles = task.Cycles();
    ASSERT_TRUE(waitFor([&] { return task.Cycles() > cycles + 2; }));
    EXPECT_TRUE(task.Readings().Take().empty());
    comm.UnlockDevice();
    EXPECT_TRUE(events.only({ "OnError" }).empty());

    // Held: the cycle running when the hold came may still be counted, no
    // other. Sixty periods give a reading task ample room to show itself.
    task.SetHold(true);
    const int held = task.Cycles();
    waitFor([&] { return false; }, 300);
    EXPECT_LE(task.Cycles(), held + 1) << "held: nothing read";
    task.StopAndWait();
}

TEST_F(WorkerRead, MonitorTaskEndsWhileAReadWaitsForTheDrive)
{
    connect();
    CBckGndMonitor task(comm, 5);
    task.Add(par(1)->twin);
    ASSERT_TRUE(task.Start());
    ASSERT_TRUE(waitFor([&] { return task.Cycles() > 0; }));
    // The next request the drive gets is answered late: the worker waits
    // in that read when the stop comes.
    core.addFault(Fault::delayReply(250));
    const size_t asked = requests();
    ASSERT_TRUE(waitFor([&] { return requests() > asked; }));
    task.StopAndWait();
    EXPECT_FALSE(task.IsRunning());
    core.clearFaults();
}

CParReading reading(int ipa, std::optional<double> value)
{
    return { ipa, value, std::chrono::steady_clock::now() };
}

TEST(ReadingMailbox, OneMessagePendingAtMost)
{
    for (const auto keep : { CReadingMailbox::Keep::Latest, CReadingMailbox::Keep::All }) {
        CReadingMailbox box(keep);
        EXPECT_TRUE(box.Put({ reading(1, 1.0) })) << "the first cycle posts";
        EXPECT_FALSE(box.Put({ reading(1, 2.0) })) << "a message is pending: no second one";
        EXPECT_EQ(box.Take().size(), keep == CReadingMailbox::Keep::Latest ? 1u : 2u);
        EXPECT_TRUE(box.Put({ reading(1, 3.0) })) << "taken: the next cycle posts again";
        box.Clear();
        EXPECT_TRUE(box.Take().empty());
    }
}

TEST(ReadingMailbox, LatestKeepsTheNewestPerIpaAllKeepsOrderWithinCapacity)
{
    CReadingMailbox latest(CReadingMailbox::Keep::Latest);
    latest.Put({ reading(1, 1.0), reading(2, std::nullopt) });
    latest.Put({ reading(1, 5.0), reading(2, 6.0) });
    const auto l = latest.Take();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].ipa, 1);
    EXPECT_EQ(l[0].value, 5.0);
    EXPECT_EQ(l[1].value, 6.0);

    CReadingMailbox all(CReadingMailbox::Keep::All, 3);
    all.Put({ reading(1, 1.0), reading(1, std::nullopt) });
    all.Put({ reading(1, 3.0), reading(1, 4.0) });
    const auto a = all.Take();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_FALSE(a[0].value.has_value()) << "the oldest went beyond the capacity";
    EXPECT_EQ(a[2].value, 4.0);
    EXPECT_EQ(all.Dropped(), 1u);
}

} // namespace
