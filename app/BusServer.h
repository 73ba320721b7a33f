// The automation server on the session bus (never the system bus). It owns
// the name org.ulvek.Nomira and serves /org/ulvek/Nomira/UlvnInterface as a
// virtual object whose methods are the automation members' accessors
// (get_Par, put_Par, OpenFile ...), generated from the member table. Each
// client (unique bus name) gets its own object without document at its
// first call; when it leaves the bus the object goes, with its wait dialog
// and the device holds taken in its name.
//
// Wire form: the HRESULT is the first out argument; D-Bus errors only for
// unknown methods and wrong signatures. I2 n, I4 i, UI4 u, R4 d, BOOL b,
// BSTR s, VARIANT (qv), SAFEARRAY(VARIANT) a(qv), where q is the VT code and
// v the value (docs/automation.md has the table). Object results answer
// E_NOTIMPL: no object reference crosses the bus.
#pragma once

#include "app/AppSeams.h"

#include <QDBusVirtualObject>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>

class CQVNInterface;
class CQVNomiraApp;
class IAutomationPrompt;
class QDBusServiceWatcher;

namespace busserver {
inline constexpr const char* kObjectPath = "/org/ulvek/Nomira/UlvnInterface";
inline constexpr const char* kInterface = "org.ulvek.Nomira.UlvnInterface";
inline constexpr const char* kEventsInterface = "org.ulvek.Nomira.UlvnInterfaceEvents";

// The two interfaces' introspection XML (the <interface> elements).
QString InterfaceXml();
// The same as a whole document, as written beside the service file.
QString IntrospectionDocument();
} // namespace busserver

class CBusObject : public QDBusVirtualObject {
    Q_OBJECT
public:
    // Makes the object of a new client.
    using Factory = std::function<std::shared_ptr<CQVNInterface>()>;
    // Called for a client that left, before its object goes.
    using ClientGone = std::function<void(const QString& client)>;

    CBusObject(const QDBusConnection& bus, Factory factory, ClientGone gone, QObject* parent = nullptr);
    ~CBusObject() override;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    int ClientCount() const { return int(m_clients.size()); }

private:
    void clientLeft(const QString& client);

    Factory m_factory;
    ClientGone m_gone;
    QDBusServiceWatcher* m_watcher = nullptr;
    QHash<QString, std::shared_ptr<CQVNInterface>> m_clients;
};

class CBusServer : public IAutomationServer {
public:
    // app may be null (the objects then have no application).
    explicit CBusServer(CQVNomiraApp* app = nullptr);
    ~CBusServer() override;
    bool RegisterClassObjects(QString* why) override;
    void RevokeClassObjects() override;
    bool IsRegistered() const override { return m_registered; }

    void SetPrompt(IAutomationPrompt* prompt) { m_prompt = prompt; }
    CBusObject* Object() const { return m_object.get(); }

private:
    CQVNomiraApp* m_app = nullptr;
    IAutomationPrompt* m_prompt = nullptr;
    std::unique_ptr<CBusObject> m_object;
    bool m_registered = false;
};
