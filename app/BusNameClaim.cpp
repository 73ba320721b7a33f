/*
 * Claims the program's service name on the session bus and gives it up again, without registering
 * any object. One flag records whether the name is held, which makes repeated calls of either
 * method harmless and lets the destructor revoke unconditionally. A failed claim leaves the flag
 * unset, so it can be tried again.
 */
#include "app/BusNameClaim.h"

#include "app/Registration.h"
#include "platform/Trace.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>

CBusNameClaim::~CBusNameClaim()
{
    RevokeClassObjects();
}

bool CBusNameClaim::RegisterClassObjects(QString* why)
{
    if (m_registered)
        return true;
    const QString name = QLatin1String(ulvek::registration::kServiceName);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (why) {
            const QString detail = bus.lastError().message();
            *why = QStringLiteral("no D-Bus session bus to serve automation on%1")
                       .arg(detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail));
        }
        return false;
    }
    if (!bus.registerService(name)) {
        if (why) {
            const QDBusConnectionInterface* iface = bus.interface();
            // Asked after the claim has failed, just to choose the message: a name with an owner
            // means another instance, otherwise the bus's own error is shown.
            if (iface && iface->isServiceRegistered(name))
                *why = QStringLiteral("another instance already serves %1 on the session bus").arg(name);
            else
                *why = QStringLiteral("cannot own %1 on the session bus: %2")
                           .arg(name, bus.lastError().message());
        }
        return false;
    }
    m_registered = true;
    TraceF(TraceAutomation, QStringLiteral("Serving %1 on the session bus"), name);
    return true;
}

void CBusNameClaim::RevokeClassObjects()
{
    if (!m_registered)
        return;
    QDBusConnection::sessionBus().unregisterService(QLatin1String(ulvek::registration::kServiceName));
    m_registered = false;
}
