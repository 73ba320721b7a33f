// One reader per serial port (docs/device-protocol.md, section 12): the
// process-wide list of the serial ports the device library's links hold.
//
// A Modbus RTU connection holds its port shared and lends it to a raw or GDB
// link that asks; the raw or GDB link holds it exclusively. Ports are keyed by
// the path they resolve to, so COM1 and the device it maps to are one port.
//
// Threads: every member may be called from any thread. The registry's own
// mutex is never held while a holder is asked to lend its port, since the
// holder first waits for its exchange in progress (at most its time-out) and
// that exchange may itself ask the registry.
#pragma once

#include <QString>

#include <memory>
#include <mutex>

namespace ulvek::device {

// A link that holds a port shared (Modbus RTU).
class SharedPortHolder {
public:
    virtual ~SharedPortHolder() = default;
    // Closes the holder's descriptor, after the exchange it is in, if any.
    // Called on the thread of the link that takes the port.
    virtual void lendPort() = 0;
};

namespace portregistry {

// The key of a device path: the path with symbolic links resolved, or the
// path itself when it does not resolve.
QString portKey(const QString& devicePath);

// A Modbus RTU connection starts to hold `key`: ErrNone, or ErrPortInUse
// while a raw or GDB link holds it. The registry keeps the holder weakly.
int attachShared(const QString& key, const std::shared_ptr<SharedPortHolder>& holder);
void detachShared(const QString& key, const SharedPortHolder* holder);

// A raw or GDB link takes `key`: ErrPortInUse when another owner holds it;
// otherwise every shared holder has lent the port when this returns ErrNone.
int acquireExclusive(const QString& key, const void* owner);
void releaseExclusive(const QString& key, const void* owner);
bool isHeldExclusively(const QString& key);

} // namespace portregistry

} // namespace ulvek::device
