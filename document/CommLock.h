// CCommLock: the document's communication lock. Every access to the drive
// goes through it (docs/threads-and-locks.md gives the whole design).
//
// - Re-entrant and owner-aware: the thread that holds it may take it again
//   and must release it as often; Unlock() by a thread that does not hold it
//   releases nothing and writes a trace line (area 4).
// - Waits are bounded: Lock(ms) gives up after ms (0 = try once). A wait
//   without bound (kWaitForever) is only for worker threads; on the GUI
//   thread (the thread that made the lock, or the one set with
//   SetGuiThread) it is cut to the interactive bound, so the GUI thread can
//   never hang on a worker. Workers that wait long use LockUntil with their
//   stop flag, so a GUI thread joining them never waits on them forever.
// - Automation holds: LockForClient records a hold for a named client (the
//   D-Bus unique name of the caller). The calling thread (the GUI thread,
//   where automation calls arrive) is the owner while any hold is open, so
//   the GUI thread's own operations re-enter and never wait on themselves.
//   ReleaseClient drops every hold of a client that went away;
//   ReleaseAllClients when the document closes.
//
// Threads: every member may be called from any thread. The lock's own state
// is guarded by an internal mutex that is held only inside these members.
#pragma once

#include <QHash>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class CCommLock {
public:
    static constexpr int kWaitForever = -1;
    // The bound of an interactive wait when the profile gives none
    // ("Settings"/"LockWaitMs").
    static constexpr int kDefaultInteractiveWaitMs = 2000;

    CCommLock();
    ~CCommLock();
    CCommLock(const CCommLock&) = delete;
    CCommLock& operator=(const CCommLock&) = delete;

    // The thread whose unbounded waits are cut to the interactive bound
    // (the GUI thread); by default the thread that made the lock.
    void SetGuiThread(std::thread::id id);
    std::thread::id GuiThread() const;
    bool IsGuiThread() const { return std::this_thread::get_id() == GuiThread(); }
    void SetInteractiveWaitMs(int ms);
    int InteractiveWaitMs() const;

    // Takes the lock for the calling thread. False when another owner held it
    // for all of timeoutMs (0: one try).
    bool Lock(int timeoutMs);
    bool TryLock() { return Lock(0); }
    // Waits in slices of sliceMs until the lock is taken (true) or stop()
    // answers true (false). For worker threads.
    bool LockUntil(const std::function<bool()>& stop, int sliceMs = 20);
    // Releases one hold of the calling thread. False (nothing released, a
    // trace line) when the calling thread holds none.
    bool Unlock();

    bool IsHeldByCurrentThread() const;
    bool IsLocked() const;
    // Holds of the calling thread (not counting automation holds).
    int HoldCount() const;

    // Automation holds. LockForClient waits like Lock and records one hold
    // for the client; UnlockForClient releases one (false and a trace line
    // when the client holds none).
    bool LockForClient(const QString& client, int timeoutMs);
    bool UnlockForClient(const QString& client);
    int ClientHoldCount(const QString& client) const;
    // Drops every hold of the client (it left the bus); answers how many.
    int ReleaseClient(const QString& client);
    // Drops every automation hold (the document closes).
    int ReleaseAllClients();

private:
    // Waits (bounded on the GUI thread) until the calling thread may own the
    // lock and makes it the owner; with mutex_ held through `g`. The caller
    // counts its hold.
    bool acquire(std::unique_lock<std::mutex>& g, int timeoutMs);
    int totalLocked() const { return threadHolds_ + clientHolds_; }
    void releaseIfFree(); // with mutex_ held

    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::thread::id owner_;
    std::thread::id gui_;
    int threadHolds_ = 0;
    int clientHolds_ = 0;
    QHash<QString, int> clients_;
    int interactiveWaitMs_ = kDefaultInteractiveWaitMs;
};

// Holds the lock for a scope once Lock succeeded.
class CCommLockGuard {
public:
    CCommLockGuard(CCommLock& lock, int timeoutMs)
        : lock_(lock)
        , held_(lock.Lock(timeoutMs))
    { }
    ~CCommLockGuard()
    {
        if (held_)
            lock_.Unlock();
    }
    CCommLockGuard(const CCommLockGuard&) = delete;
    CCommLockGuard& operator=(const CCommLockGuard&) = delete;
    bool held() const { return held_; }
    explicit operator bool() const { return held_; }

private:
    CCommLock& lock_;
    bool held_;
};
