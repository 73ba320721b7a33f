// A periodic worker's reading against the drive simulator: one try of the
// communication lock; a lock held by another thread skips the reading with
// no error event, nothing noted and nothing stored; and the mailbox that
// carries the readings to the GUI thread with one message pending at most.
#include "ConnectionTestSupport.h"

#include "doc/ParReadings.h"

#include <future>
#include <thread>

using namespace conntest;

namespace {

// Takes readings on a second thread against the simulated drive, while the test thread plays the
// GUI and holds or frees the communication lock. A try answers Busy, Value or Failed, and a value
// that was read comes back through the reference without touching the record. The mailbox tests
// then follow readings from Put to Take: Put answers true when a message has to be posted, and
// Take empties the box so that the next Put answers true again.
class WorkerRead : public SimFixture {
protected:
    // The reading as a worker thread makes it.
    CParValuePath::TryRead readOnWorker(DBPARS* p, double& value)
    {
        // get() waits until the thread is done, so the captured references stay valid. A second
        // thread is needed because the lock is re-entrant: a try on the thread that holds it would
        // get in.
        return std::async(std::launch::async, [&] { return comm.TryReadPar(p, value); }).get();
    }
};

TEST_F(WorkerRead, BusyLockSkipsWithoutErrorOrStore)
{
    connect();
    DBPARS* twin = par(1)->twin;
    ASSERT_NE(twin, nullptr);
    // Three different numbers tell the outcomes apart: -1 is the untouched result, 7 the record's
    // value and 9 the drive's.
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

    // Capacity 3 against four readings: 1.0 drops out, which leaves the empty one, 3.0 and 4.0,
    // and Dropped() counts 1.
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
