// The communication lock: re-entrant, owner-aware, bounded waits on the GUI
// thread, automation holds released with their client. The threaded cases
// are meant for the ThreadSanitizer build too.
#include "document/CommLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

// Runs fn on another thread and answers its result.
template <typename F> auto onOtherThread(F fn)
{
    return std::async(std::launch::async, fn).get();
}

// A worker that takes the lock and holds it until released.
class Holder {
public:
    explicit Holder(CCommLock& lock)
        : lock_(lock)
        , thread_([this] {
            ok_ = lock_.Lock(CCommLock::kWaitForever);
            taken_.set_value();
            release_.get_future().wait();
            if (ok_)
                lock_.Unlock();
        })
    {
        taken_.get_future().wait();
    }
    ~Holder() { release(); }
    void release()
    {
        if (thread_.joinable()) {
            release_.set_value();
            thread_.join();
        }
    }
    bool ok() const { return ok_; }

private:
    CCommLock& lock_;
    std::atomic<bool> ok_ { false };
    std::promise<void> taken_;
    std::promise<void> release_;
    std::thread thread_;
};

} // namespace

TEST(CommLock, ReentrantForItsOwnerOnly)
{
    CCommLock lock;
    ASSERT_TRUE(lock.Lock(0));
    ASSERT_TRUE(lock.Lock(0)); // a page read holds it around the read path
    EXPECT_EQ(lock.HoldCount(), 2);
    EXPECT_FALSE(onOtherThread([&] { return lock.Lock(0); }));
    EXPECT_TRUE(lock.Unlock());
    EXPECT_FALSE(onOtherThread([&] { return lock.Lock(0); })) << "one hold is still open";
    EXPECT_TRUE(lock.Unlock());
    EXPECT_TRUE(onOtherThread([&] {
        const bool ok = lock.Lock(0);
        if (ok)
            lock.Unlock();
        return ok;
    }));
}

TEST(CommLock, UnlockByANonHolderReleasesNothing)
{
    CCommLock lock;
    EXPECT_FALSE(lock.Unlock()) << "nobody holds it";
    Holder worker(lock);
    ASSERT_TRUE(worker.ok());
    EXPECT_FALSE(lock.Unlock()) << "the GUI thread must not release the worker's hold";
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_FALSE(lock.IsHeldByCurrentThread());
    EXPECT_FALSE(lock.Lock(0));
    worker.release();
    EXPECT_FALSE(lock.IsLocked());
}

TEST(CommLock, GuiThreadNeverWaitsWithoutBound)
{
    CCommLock lock; // made on this thread: the GUI thread
    lock.SetInteractiveWaitMs(20);
    Holder worker(lock);
    // Without the bound this call would hang until the worker lets go.
    EXPECT_FALSE(lock.Lock(CCommLock::kWaitForever));
    EXPECT_FALSE(lock.LockForClient(QStringLiteral(":1.7"), CCommLock::kWaitForever));
    worker.release();
    EXPECT_TRUE(lock.Lock(CCommLock::kWaitForever));
    lock.Unlock();
}

TEST(CommLock, WorkerWaitEndsWhenItsTaskIsStopped)
{
    CCommLock lock;
    ASSERT_TRUE(lock.Lock(0)); // the GUI thread holds it (say, a modal operation)
    std::atomic<bool> stop { false };
    auto waiter
        = std::async(std::launch::async, [&] { return lock.LockUntil([&] { return stop.load(); }, 5); });
    stop = true; // the task is asked to stop: its wait must end
    EXPECT_FALSE(waiter.get());
    lock.Unlock();
}

TEST(CommLock, AutomationHoldsBelongToTheirClient)
{
    CCommLock lock;
    const QString a = QStringLiteral(":1.42"), b = QStringLiteral(":1.43");
    ASSERT_TRUE(lock.LockForClient(a, 0));
    ASSERT_TRUE(lock.LockForClient(a, 0));
    EXPECT_EQ(lock.ClientHoldCount(a), 2);
    // The GUI thread owns the lock while a client holds it: its own short
    // operations re-enter instead of waiting on themselves.
    ASSERT_TRUE(lock.Lock(0));
    EXPECT_TRUE(lock.Unlock());
    // Neither another client nor a thread hold of the GUI thread can release
    // the client's holds.
    EXPECT_FALSE(lock.UnlockForClient(b));
    EXPECT_FALSE(lock.Unlock());
    EXPECT_FALSE(onOtherThread([&] { return lock.Lock(0); }));
    EXPECT_TRUE(lock.UnlockForClient(a));
    EXPECT_TRUE(lock.IsLocked());
    // The client leaves the bus with a hold still open.
    EXPECT_EQ(lock.ReleaseClient(a), 1);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_TRUE(onOtherThread([&] {
        const bool ok = lock.Lock(0);
        if (ok)
            lock.Unlock();
        return ok;
    }));
}

TEST(CommLock, ClosingTheDocumentDropsEveryClientHold)
{
    CCommLock lock;
    ASSERT_TRUE(lock.LockForClient(QStringLiteral("a"), 0));
    ASSERT_TRUE(lock.LockForClient(QStringLiteral("b"), 0));
    ASSERT_TRUE(lock.Lock(0));
    EXPECT_EQ(lock.ReleaseAllClients(), 2);
    EXPECT_TRUE(lock.IsHeldByCurrentThread()) << "the thread's own hold stays";
    lock.Unlock();
    EXPECT_FALSE(lock.IsLocked());
}

TEST(CommLock, ClientHoldReleasedFromAnotherThreadFreesWaiters)
{
    CCommLock lock;
    ASSERT_TRUE(lock.LockForClient(QStringLiteral("c"), 0));
    auto waiter = std::async(std::launch::async, [&] {
        const bool ok = lock.Lock(CCommLock::kWaitForever);
        if (ok)
            lock.Unlock();
        return ok;
    });
    // The bus watcher reports the client gone.
    std::thread([&] { lock.ReleaseClient(QStringLiteral("c")); }).join();
    EXPECT_TRUE(waiter.get());
}

// A worker holds the lock again and again while the GUI thread polls with
// one try per tick: the ticks are skipped, never blocked, and the counter
// the worker changes under the lock stays consistent (ThreadSanitizer).
TEST(CommLock, GuiPollsWhileAWorkerHoldsTheLock)
{
    CCommLock lock;
    lock.SetInteractiveWaitMs(10);
    int shared = 0; // guarded by the lock
    std::atomic<bool> stop { false };
    std::thread worker([&] {
        for (int i = 0; i < 2000 && !stop; ++i) {
            if (!lock.LockUntil([&] { return stop.load(); }, 5))
                break;
            ++shared;
            ASSERT_TRUE(lock.Lock(0)); // nested, as a block read with its single reads
            ++shared;
            lock.Unlock();
            lock.Unlock();
        }
    });
    int polled = 0;
    // Until the GUI has had a turn at least once: a worker that takes the
    // lock back at once may win every try of a slow (sanitized) run, but it
    // ends after its rounds.
    for (int tick = 0; tick < 5000 || polled == 0; ++tick) {
        if (lock.Lock(0)) {
            shared += 0; // reads the protected state
            ++polled;
            lock.Unlock();
        }
    }
    stop = true;
    worker.join();
    EXPECT_EQ(shared % 2, 0);
    EXPECT_GT(polled, 0);
    EXPECT_FALSE(lock.IsLocked());
}
