/*
 * Keeps one owner thread and two hold counts, one for thread holds and one for client holds, under
 * a mutex; the lock is free when their sum is zero. Every taking goes through acquire, which waits
 * on the condition variable and sets the owner, after which its caller counts the hold. Each
 * release lowers a count and calls releaseIfFree, which at zero clears the owner and wakes the
 * waiters.
 */
#include "document/CommLock.h"

#include "platform/Trace.h"

#include <chrono>
#include <sstream>

namespace {

QString threadText(std::thread::id id)
{
    std::ostringstream s;
    s << id;
    return QString::fromStdString(s.str());
}

} // namespace

CCommLock::CCommLock()
    : gui_(std::this_thread::get_id())
{ }

CCommLock::~CCommLock() = default;

void CCommLock::SetGuiThread(std::thread::id id)
{
    std::lock_guard<std::mutex> g(mutex_);
    gui_ = id;
}

std::thread::id CCommLock::GuiThread() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return gui_;
}

void CCommLock::SetInteractiveWaitMs(int ms)
{
    std::lock_guard<std::mutex> g(mutex_);
    // A negative bound would bring back the endless wait, so -5 gives 2000, while 0 is kept and
    // turns the GUI thread's unbounded request into a single try.
    interactiveWaitMs_ = ms < 0 ? kDefaultInteractiveWaitMs : ms;
}

int CCommLock::InteractiveWaitMs() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return interactiveWaitMs_;
}

// Waits until the calling thread may own the lock. Called with mutex_ held
// through `g`; answers with it held.
static bool waitForOwnership(std::unique_lock<std::mutex>& g, std::condition_variable& freed,
    const std::function<bool()>& mayOwn, int timeoutMs)
{
    if (mayOwn())
        return true;
    if (timeoutMs == 0)
        return false;
    if (timeoutMs < 0) {
        freed.wait(g, mayOwn);
        return true;
    }
    return freed.wait_for(g, std::chrono::milliseconds(timeoutMs), mayOwn);
}

bool CCommLock::acquire(std::unique_lock<std::mutex>& g, int timeoutMs)
{
    // Reads gui_ directly, since GuiThread() would lock mutex_ a second time and it is not
    // recursive.
    const auto self = std::this_thread::get_id();
    // The GUI thread never waits without bound (a worker holding the lock
    // may itself be waiting for the GUI thread).
    if (timeoutMs < 0 && self == gui_)
        timeoutMs = interactiveWaitMs_;
    const auto mayOwn = [&] { return totalLocked() == 0 || owner_ == self; };
    if (!waitForOwnership(g, freed_, mayOwn, timeoutMs))
        return false;
    owner_ = self;
    return true;
}

bool CCommLock::Lock(int timeoutMs)
{
    std::unique_lock<std::mutex> g(mutex_);
    if (!acquire(g, timeoutMs))
        return false;
    ++threadHolds_;
    return true;
}

bool CCommLock::LockUntil(const std::function<bool()>& stop, int sliceMs)
{
    if (sliceMs <= 0)
        sliceMs = 20;
    for (;;) {
        // Asked before each try and with mutex_ free, so a stop already set wins even over a free
        // lock, and a later one is noticed after about one slice.
        if (stop && stop())
            return false;
        if (Lock(sliceMs))
            return true;
    }
}

bool CCommLock::Unlock()
{
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> g(mutex_);
    // Client holds do not count here: with one client hold and one thread hold on the same thread,
    // the first Unlock succeeds and a second is refused, leaving the client's hold in place.
    if (owner_ != self || threadHolds_ == 0) {
        const auto owner = owner_;
        g.unlock();
        ULVEK_TRACE(TraceComm,
            QStringLiteral("UnlockDevice ignored: thread %1 does not hold the comm lock (owner %2)")
                .arg(threadText(self), threadText(owner)));
        return false;
    }
    --threadHolds_;
    releaseIfFree();
    return true;
}

void CCommLock::releaseIfFree()
{
    if (totalLocked() == 0) {
        owner_ = std::thread::id();
        freed_.notify_all();
    }
}

bool CCommLock::IsHeldByCurrentThread() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return totalLocked() > 0 && owner_ == std::this_thread::get_id();
}

bool CCommLock::IsLocked() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return totalLocked() > 0;
}

int CCommLock::HoldCount() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return owner_ == std::this_thread::get_id() ? threadHolds_ : 0;
}

bool CCommLock::LockForClient(const QString& client, int timeoutMs)
{
    std::unique_lock<std::mutex> g(mutex_);
    if (!acquire(g, timeoutMs))
        return false;
    ++clientHolds_;
    ++clients_[client];
    return true;
}

bool CCommLock::UnlockForClient(const QString& client)
{
    std::unique_lock<std::mutex> g(mutex_);
    auto it = clients_.find(client);
    if (it == clients_.end()) {
        g.unlock();
        ULVEK_TRACE(TraceComm,
            QStringLiteral("UnlockDevice ignored: client %1 does not hold the comm lock").arg(client));
        return false;
    }
    if (--it.value() == 0)
        clients_.erase(it);
    --clientHolds_;
    releaseIfFree();
    return true;
}

int CCommLock::ClientHoldCount(const QString& client) const
{
    std::lock_guard<std::mutex> g(mutex_);
    return clients_.value(client, 0);
}

int CCommLock::ReleaseClient(const QString& client)
{
    std::unique_lock<std::mutex> g(mutex_);
    // take removes the entry and answers 0 for an unknown client, so a repeated call changes no
    // count.
    const int n = clients_.take(client);
    if (n == 0)
        return 0;
    clientHolds_ -= n;
    releaseIfFree();
    g.unlock();
    ULVEK_TRACE(TraceComm, QStringLiteral("Released %1 comm lock hold(s) of client %2").arg(n).arg(client));
    return n;
}

int CCommLock::ReleaseAllClients()
{
    std::unique_lock<std::mutex> g(mutex_);
    const int n = clientHolds_;
    clients_.clear();
    clientHolds_ = 0;
    // The owner stays when thread holds remain, so dropping the client holds does not free a lock
    // the thread still uses.
    releaseIfFree();
    return n;
}
