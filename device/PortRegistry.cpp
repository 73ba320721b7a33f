/*
 * Arbitrates serial ports through one mutex-guarded table that maps a port key to an exclusive
 * owner and the shared holders attached to it. Taking a port marks the owner under the mutex, then
 * has the holders lend it once the mutex is free; while the mark stands, a new shared attach is
 * refused. Detach and release remove an entry that has neither kind of user left.
 */
#include "device/PortRegistry.h"

#include "device/ModbusLayout.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <vector>

namespace ulvek::device::portregistry {

namespace {

struct Entry {
    const void* exclusive = nullptr;
    std::vector<std::weak_ptr<SharedPortHolder>> shared;
    bool isEmpty() const { return !exclusive && shared.empty(); }
};

struct Registry {
    std::mutex mutex;
    QHash<QString, Entry> ports;
};

Registry& registry()
{
    static Registry r;
    return r;
}

void dropIfEmpty(Registry& r, const QString& key)
{
    const auto it = r.ports.find(key);
    if (it != r.ports.end() && it->isEmpty())
        r.ports.erase(it);
}

} // namespace

// canonicalFilePath() is empty for a path that does not exist, so a device's key can change when
// it is unplugged. Detach and release need the same key that attach or acquire was given.
QString portKey(const QString& devicePath)
{
    const QString resolved = QFileInfo(devicePath).canonicalFilePath();
    return resolved.isEmpty() ? devicePath : resolved;
}

int attachShared(const QString& key, const std::shared_ptr<SharedPortHolder>& holder)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    Entry& e = r.ports[key];
    if (e.exclusive) {
        dropIfEmpty(r, key);
        return ErrPortInUse;
    }
    e.shared.push_back(holder);
    return ErrNone;
}

void detachShared(const QString& key, const SharedPortHolder* holder)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.ports.find(key);
    if (it == r.ports.end())
        return;
    auto& shared = it->shared;
    // An expired entry matches too, so a detach from the holder's own destructor, when its
    // weak_ptr no longer locks, still removes it.
    shared.erase(std::remove_if(shared.begin(), shared.end(),
                     [holder](const std::weak_ptr<SharedPortHolder>& w) {
                         const auto h = w.lock();
                         return !h || h.get() == holder;
                     }),
        shared.end());
    dropIfEmpty(r, key);
}

int acquireExclusive(const QString& key, const void* owner)
{
    // Strong references keep the holders alive through lendPort(), which runs after the mutex is
    // released.
    std::vector<std::shared_ptr<SharedPortHolder>> lenders;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        Entry& e = r.ports[key];
        if (e.exclusive && e.exclusive != owner)
            return ErrPortInUse;
        // Marked first: a shared holder that starts an exchange from now on
        // finds the port taken and sends nothing.
        e.exclusive = owner;
        for (const auto& w : e.shared) {
            if (auto h = w.lock())
                lenders.push_back(std::move(h));
        }
    }
    for (const auto& h : lenders)
        h->lendPort();
    return ErrNone;
}

// Acquisitions are not counted: one release ends the hold even if the same owner acquired twice,
// and a release by another owner does nothing.
void releaseExclusive(const QString& key, const void* owner)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.ports.find(key);
    if (it == r.ports.end() || it->exclusive != owner)
        return;
    it->exclusive = nullptr;
    dropIfEmpty(r, key);
}

bool isHeldExclusively(const QString& key)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.ports.constFind(key);
    return it != r.ports.constEnd() && it->exclusive;
}

} // namespace ulvek::device::portregistry
