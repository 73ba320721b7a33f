// The automation object on the session bus: the server in this process with
// a client on a second connection (per-client objects, their wait dialogs,
// the wire form of values), and the program itself driven by clients no one
// here wrote (gdbus, busctl, Debian's python3-dbus), each bus a private
// dbus-daemon the case starts and stops.
#include "AppTestSupport.h"
#include "app/BusServer.h"
#include "app/QVNInterface.h"
#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/DriveSimTcpServer.h"
#include "tools/drivesim/DriveSimTemplate.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

// A VARIANT as a client writes it: (qv), the VT code and the value.
namespace wire {
// Maps to the D-Bus structure (qv): the ushort becomes q and the QDBusVariant becomes v. Both
// marshalling operators below must keep this member order.
struct Qv {
    ushort vt = 0;
    // Holds an int 0 even for codes without a value, since D-Bus has no empty variant and Qt can't
    // marshal an invalid QVariant.
    QDBusVariant value { QVariant(int(0)) };
};
using QvList = QList<Qv>;
// The structure brackets make the pair one (qv) argument; without them a ushort and a variant
// would go out as two separate ones.
inline QDBusArgument& operator<<(QDBusArgument& a, const Qv& v)
{
    a.beginStructure();
    a << v.vt << v.value;
    a.endStructure();
    return a;
}
// Reads in the order the writer uses. qdbus_cast relies on it to decode the (qv) replies in the
// tests.
inline const QDBusArgument& operator>>(const QDBusArgument& a, Qv& v)
{
    a.beginStructure();
    a >> v.vt >> v.value;
    a.endStructure();
    return a;
}
} // namespace wire
// Has to stand at global scope, after the namespace is closed, so that QVariant::fromValue can
// carry these types.
Q_DECLARE_METATYPE(wire::Qv)
Q_DECLARE_METATYPE(wire::QvList)

namespace {

using namespace apptest;
namespace sc = ulvek::script;

// Wraps a value with its VT code for an argument list. The code and the value's type are not
// checked against each other, which lets a test send a mismatched pair on purpose.
QVariant qv(ushort vt, const QVariant& value)
{
    // The static initialiser registers both types once, before the first value is built. Qt can
    // only marshal a custom type after qDBusRegisterMetaType has derived its signature.
    static const bool registered = [] {
        qDBusRegisterMetaType<wire::Qv>();
        qDBusRegisterMetaType<wire::QvList>();
        return true;
    }();
    (void)registered;
    return QVariant::fromValue(wire::Qv { vt, QDBusVariant(value) });
}
// A missing optional VARIANT: VT_ERROR DISP_E_PARAMNOTFOUND.
QVariant missing()
{
    // The code travels as a signed 32-bit number: 0x80020004 becomes -2147352572, the same value
    // the Python client below sends with VT 10.
    return qv(VT_ERROR, int(0x80020004u));
}
// Builds an array argument: the code is 0x2000 | 12 = 8204 and the variant holds an a(qv). The
// Python client writes the same 8204.
QVariant qvArray(const wire::QvList& items)
{
    return qv(VT_ARRAY | VT_VARIANT, QVariant::fromValue(items));
}

// Runs this thread's event loop until the condition holds; false means the time ran out. The
// condition is tested first, so one that already holds costs no wait. The limit is only looked at
// between passes, so a slow handler can overrun it.
bool pump(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A private session bus; activation looks in `serviceDir`.
class PrivateBus {
public:
    // Writes a configuration into the folder, starts dbus-daemon with it and reads back the
    // address it chose. False when the tool is missing, does not start or prints no address in
    // time.
    bool start(const QString& folder, const QString& serviceDir)
    {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty())
            return false;
        const QString config = folder + "/bus.conf";
        QDir().mkpath(serviceDir);
        // With unix:dir the daemon makes its own socket name inside the folder, so parallel buses
        // do not collide. The policy lets a client own a name and send to a destination, which the
        // server and its callers need.
        writeAll(config,
            ("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>unix:dir="
                + folder.toUtf8() + "</listen><servicedir>" + serviceDir.toUtf8()
                + "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
                  "eavesdrop=\"true\"/>"
                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n"));
        // Without forking the daemon stays this QProcess's child, so stop() can end it. The
        // address goes to descriptor 1, standard output, where the loop below reads it.
        m_daemon.start(daemon, { "--config-file=" + config, "--nofork", "--print-address=1" });
        if (!m_daemon.waitForStarted(10000))
            return false;
        // Waits for a complete line, since a partial read could cut the address short. A daemon
        // that exits early also ends the wait with false.
        while (!m_daemon.canReadLine()) {
            if (!m_daemon.waitForReadyRead(10000))
                return false;
        }
        address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return !address.isEmpty();
    }
    // Asks the daemon to end and kills it after ten seconds. Does nothing when it is not running,
    // so a test may call it early and the destructor may call it again.
    void stop()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(10000)) {
                m_daemon.kill();
                m_daemon.waitForFinished();
            }
        }
    }
    ~PrivateBus() { stop(); }
    // Empty until start() has read it. Clients get it by connectToBus, by the environment or as a
    // script argument.
    QString address;

private:
    QProcess m_daemon;
};

// ---- the server in this process

class FakeWait : public IWaitDialog {
public:
    // The constructor raises the shared counter and the destructor lowers it, so the counter
    // equals the number of dialogs alive at that moment.
    explicit FakeWait(int& open)
        : m_open(open)
    {
        ++m_open;
    }
    ~FakeWait() override { --m_open; }
    void SetText(const QString&) override { }
    // Reports no click, so a wait is not cancelled by the user.
    bool ButtonClicked() const override { return false; }

private:
    // Refers to the counter in the prompt, so the prompt must outlive the dialogs it made.
    int& m_open;
};

// Answers as a user who cancels: no text, no file, no folder. Inside this unnamed namespace it
// hides apptest::FakePrompt, which implements a different interface.
class FakePrompt : public IAutomationPrompt {
public:
    std::optional<QString> InputBox(const QString&, const QString&, const QString&, bool) override
    {
        return std::nullopt;
    }
    QString OpenFileName(const QString&, const QString&) override { return {}; }
    QString FolderName(const QString&) override { return {}; }
    std::unique_ptr<IWaitDialog> CreateWaitDialog(const QString&, const QString&) override
    {
        return std::make_unique<FakeWait>(openDialogs);
    }
    int openDialogs = 0;
};

// Server and clients use separate connections but share the test's thread. A call therefore has to
// be sent asynchronously and pumped until the reply is in; a blocking call would stop the very
// loop that serves it.
class BusInProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        ASSERT_TRUE(m_bus.start(m_tmp.path(), m_tmp.path() + "/services")) << "dbus-daemon is needed";
        // Qt keeps a named connection in a global registry, so TearDown must disconnect it by this
        // name or the next test would get the old one back.
        m_server = QDBusConnection::connectToBus(m_bus.address, "automation-server");
        ASSERT_TRUE(m_server.isConnected());
        // Takes the server connection, a factory for the clients' objects and a callback for a
        // client that has left.
        m_object = std::make_unique<CBusObject>(
            m_server,
            [this] {
                // Both constructor arguments are null; the tests below expect the answers of an
                // object without a document. The prompt is passed as a plain pointer and stays
                // owned by the fixture.
                auto o = std::make_shared<CQVNInterface>(nullptr, nullptr);
                o->SetPrompt(&m_prompt);
                return o;
            },
            [this](const QString& client) { m_gone << client; });
        // Comes after the object is made, because from here on calls can be dispatched to it.
        ASSERT_TRUE(m_server.registerVirtualObject(busserver::kObjectPath, m_object.get()));
    }
    void TearDown() override
    {
        // Has to go before the fixture's members do. Members are destroyed in reverse order, so
        // m_prompt and m_gone would otherwise be gone while the object could still close dialogs
        // or report a client.
        m_object.reset();
        QDBusConnection::disconnectFromBus("automation-server");
        for (const QString& c : m_clients)
            QDBusConnection::disconnectFromBus(c);
    }

    // Each new name opens its own connection, which the server sees as another client; a name
    // already in use returns the existing one. The name is noted so that TearDown can disconnect
    // it.
    QDBusConnection client(const QString& name)
    {
        m_clients << name;
        return QDBusConnection::connectToBus(m_bus.address, name);
    }

    // One call, answered while this thread serves it.
    QList<QVariant> call(QDBusConnection& from, const QString& method, const QList<QVariant>& args = {})
    {
        // Addressed to the server's unique name, as this fixture requests no well-known one.
        QDBusMessage m = QDBusMessage::createMethodCall(
            m_server.baseService(), busserver::kObjectPath, busserver::kInterface, method);
        m.setArguments(args);
        // Returns at once; pump() then lets this thread receive the call, serve it and take in the
        // reply.
        QDBusPendingCall pending = from.asyncCall(m, 20000);
        EXPECT_TRUE(pump([&] { return pending.isFinished(); }));
        const QDBusMessage reply = pending.reply();
        // Does not stop the test, so callers read results with value(i), which gives an invalid
        // QVariant instead of failing on a short list.
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
        // Element 0 is the HRESULT and the out values follow it.
        return reply.arguments();
    }

    QTemporaryDir m_tmp;
    PrivateBus m_bus;
    // QDBusConnection has no default constructor; this is an unconnected placeholder until SetUp
    // assigns the real one.
    QDBusConnection m_server { QString() };
    std::unique_ptr<CBusObject> m_object;
    FakePrompt m_prompt;
    QStringList m_gone;
    QStringList m_clients;
};

// Shows that state and dialogs belong to one connection: what client a sets is not seen by b, and
// when a disconnects its object and dialog go while b's stay.
TEST_F(BusInProcess, EachClientHasItsOwnObjectThatGoesWithIt)
{
    QDBusConnection b = client("client-b");
    QString aName;
    {
        // Lives in an inner block so that this handle is released before the disconnect below;
        // while it exists the connection would stay open.
        QDBusConnection a = client("client-a");
        aName = a.baseService();
        EXPECT_EQ(call(a, "put_SysError", { 7 }).value(0).toInt(), 0);
        EXPECT_EQ(call(b, "get_SysError").value(1).toInt(), 0);
        EXPECT_EQ(call(a, "get_SysError").value(1).toInt(), 7);
        EXPECT_EQ(m_object->ClientCount(), 2);

        EXPECT_EQ(call(a, "CreateWaitDlg", { QStringLiteral("Working") }).value(0).toInt(), 0);
        // A replaced dialog is closed.
        EXPECT_EQ(call(a, "CreateWaitDlg", { QStringLiteral("Still working") }).value(0).toInt(), 0);
        // Two dialogs were made, and closing the replaced one brings the count from 2 back to 1.
        EXPECT_EQ(m_prompt.openDialogs, 1);
    }
    // The connection closes with its last reference.
    QDBusConnection::disconnectFromBus("client-a");
    m_clients.removeAll("client-a");
    // The server learns of the departure through the bus, so its events must be pumped before the
    // count can drop from 2 to 1.
    ASSERT_TRUE(pump([&] { return m_object->ClientCount() == 1; }));
    EXPECT_EQ(m_prompt.openDialogs, 0);
    // Exactly one entry, the unique name of client a: the departure is reported once and not for
    // b.
    EXPECT_EQ(m_gone, QStringList { aName });
    // The other client's object is untouched.
    EXPECT_EQ(call(b, "get_SysError").value(1).toInt(), 0);
}

TEST_F(BusInProcess, TypedArgumentsAndResultsKeepTheirWireTypes)
{
    QDBusConnection a = client("client-a");
    // get_Par without document: S_OK and the text "####" as a (qv) of VT_BSTR.
    const QList<QVariant> par = call(a, "get_Par", { 5 });
    ASSERT_EQ(par.size(), 2);
    EXPECT_EQ(par[0].toInt(), 0);
    // Qt hands over a structure it has not demarshalled as a QDBusArgument, whose signature can be
    // checked before decoding.
    EXPECT_EQ(par[1].value<QDBusArgument>().currentSignature(), QStringLiteral("(qv)"));
    // Unsigned results stay unsigned.
    const QList<QVariant> reg = call(a, "GetDWORDRegKey", { QStringLiteral("k"), QStringLiteral("n") });
    ASSERT_EQ(reg.size(), 2);
    // As a signed int the same bits would arrive as -1, so the type is checked as well as the
    // number.
    EXPECT_EQ(reg[1].metaType().id(), QMetaType::UInt);
    EXPECT_EQ(reg[1].toUInt(), 0xFFFFFFFFu);
}

// The drive's members on a client's object (it has no document) as a client
// calls them: each signature accepted, each answer and out value as the
// member's row says without a document, in its wire type; object results
// never cross; a (qv) whose value does not match its code calls nothing.
TEST_F(BusInProcess, DriveMembersWithoutDocumentOnTheWire)
{
    // One call and the reply it must give: the HRESULT, the signature of the whole reply and,
    // where there is one, the out value.
    struct Row {
        const char* method;
        QList<QVariant> args;
        sc::HRESULT hr;
        QString replySignature;
        QVariant out; // invalid: none, or a (qv) checked by vt and value
        // Used only when the reply ends in a (qv).
        ushort outVt = 0;
    };
    const int ipa = 63;
    const QVariant hashes(QStringLiteral("####"));
    // The put_ParDev rows show the type check: the text "12" under VT_BSTR reaches the member and
    // gives S_FALSE, while the same text under VT_I4 gives DISP_E_TYPEMISMATCH. The qint16 casts
    // matter too, since a plain int would go out as i instead of n.
    const std::vector<Row> rows {
        { "get_ParDev", { ipa, missing() }, sc::S_OK, "i(qv)", hashes, VT_BSTR },
        { "get_ParDev", { ipa, qv(VT_I4, int(VT_R4)) }, sc::S_OK, "i(qv)", hashes, VT_BSTR },
        { "put_ParDev", { ipa, missing(), qv(VT_BSTR, QStringLiteral("12")) }, sc::S_FALSE, "i", {} },
        { "put_ParDev", { ipa, missing(), qv(VT_I4, QStringLiteral("12")) }, sc::DISP_E_TYPEMISMATCH, "i",
            {} },
        { "get_ParSafe", { ipa }, sc::E_FAIL, "i(qv)", int(0), VT_EMPTY },
        { "put_ParSafe", { ipa, qv(VT_R8, 1.5) }, sc::S_FALSE, "i", {} },
        { "LockDevice", {}, sc::E_NOTIMPL, "i(qv)", int(0), VT_EMPTY },
        { "UnlockDevice", {}, sc::E_FAIL, "i", {} },
        { "Packet", { QVariant::fromValue(qint16(3)), QStringLiteral("\x01\x02"), -1 }, sc::E_FAIL, "is",
            QString() },
        { "GetIpaFromAlias", { QStringLiteral("KeypadRef") }, sc::E_FAIL, "ii", int(0) },
        { "SetDeviceAddress", { QVariant::fromValue(qint16(5)) }, sc::E_FAIL, "i", {} },
        { "ValidateValue", { ipa, qv(VT_R8, 2.5) }, sc::E_FAIL, "ib", false },
        { "CreateGlobalVar", { QStringLiteral("g") }, sc::S_OK, "ib", false },
        { "SetGlobalVar", { QStringLiteral("g"), qv(VT_R8, 1.5) }, sc::S_FALSE, "ii", int(0) },
        { "GetGlobalVar", { QStringLiteral("g") }, sc::S_OK, "is", QString() },
        { "DeleteGlobalVar", { QStringLiteral("g") }, sc::S_OK, "ib", false },
        { "CreateRecipe",
            { QStringLiteral("r"), qvArray({ wire::Qv { VT_I4, QDBusVariant(ipa) } }),
                qvArray({ wire::Qv { VT_BSTR, QDBusVariant(QStringLiteral("1")) } }) },
            sc::E_FAIL, "ib", false },
    };
    QDBusConnection a = client("client-a");
    for (const Row& r : rows) {
        // The rows share the same assertions, so a failure needs the method name to tell which row
        // it was.
        SCOPED_TRACE(r.method);
        // Built here instead of through call(), which returns only the arguments and drops the
        // reply's signature.
        QDBusMessage m = QDBusMessage::createMethodCall(
            m_server.baseService(), busserver::kObjectPath, busserver::kInterface, r.method);
        m.setArguments(r.args);
        QDBusPendingCall pending = a.asyncCall(m, 20000);
        ASSERT_TRUE(pump([&] { return pending.isFinished(); }));
        const QDBusMessage reply = pending.reply();
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
        EXPECT_EQ(reply.signature(), r.replySignature);
        const QList<QVariant> out = reply.arguments();
        ASSERT_FALSE(out.isEmpty());
        EXPECT_EQ(out[0].toInt(), int(r.hr));
        // A row without an out value is done: its signature "i" has already shown that nothing
        // follows the HRESULT.
        if (!r.out.isValid())
            continue;
        ASSERT_EQ(out.size(), 2);
        if (r.replySignature.endsWith("(qv)")) {
            // Decoded with the operator>> above, so code and value can be compared separately.
            const wire::Qv v = qdbus_cast<wire::Qv>(out[1].value<QDBusArgument>());
            EXPECT_EQ(v.vt, r.outVt);
            EXPECT_EQ(v.value.variant(), r.out);
        } else {
            // Qt has demarshalled plain values already, and the signature check above fixes their
            // wire type.
            EXPECT_EQ(out[1], r.out);
        }
    }
}

// ---- the program and outside clients

class BusOutside : public ::testing::Test {
protected:
    // Prepares a private bus and the environment for child processes. A missing tool fails the
    // test instead of skipping it.
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        for (const char* tool : { "gdbus", "busctl" })
            ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool << " is needed";
        // Checked by full path because the client script needs the system's dbus module, which
        // another python3 found first on PATH might lack.
        ASSERT_TRUE(QFile::exists("/usr/bin/python3")) << "Debian's python3 is needed";
        const QString data = m_tmp.path() + "/data";
        // The service folder lies below the XDG_DATA_HOME set next, so a service file registered
        // there is found by this bus.
        ASSERT_TRUE(m_bus.start(m_tmp.path(), data + "/dbus-1/services")) << "dbus-daemon is needed";
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("APPDATA", m_tmp.path() + "/appdata");
        m_env.insert("XDG_DATA_HOME", data);
        m_env.insert("XDG_CONFIG_HOME", m_tmp.path() + "/config");
        m_env.insert("DBUS_SESSION_BUS_ADDRESS", m_bus.address);
        // Without these variables a child process finds no display of the developer's session, and
        // Qt is given no preset platform.
        m_env.remove("DISPLAY");
        m_env.remove("WAYLAND_DISPLAY");
        m_env.remove("QT_QPA_PLATFORM");
        m_env.remove("PYTHONPATH");
        m_env.remove("PYTHONHOME");
    }

    struct Run {
        // Stays -1 when the process does not finish in time or crashes, so a check for 0 can't
        // pass by accident.
        int code = -1;
        QString out;
        QString err;
    };

    // Runs a program to its end with the fixture's environment and collects both output streams.
    // After 60 seconds the process is killed and err says so.
    Run run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(program, args);
        Run r;
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            r.err = "timed out";
            return r;
        }
        // The exit code has a meaning only after a normal exit.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    static QString program() { return QStringLiteral(ULVEK_NOMIRA_PROGRAM); }
    // Destination, object path and interface, in the order the tests index them.
    static QStringList at() { return { "org.ulvek.Nomira", busserver::kObjectPath, busserver::kInterface }; }

    QTemporaryDir m_tmp;
    PrivateBus m_bus;
    QProcessEnvironment m_env;
};

// Collects failures instead of stopping at the first, prints them and exits with 1 if there are
// any. The array round trip compares Python types as well as values: Byte 200 under VT 17 must
// return as a Byte, not an Int32. The nested 8204 item is checked on its own, by its code and its
// single element.
const char* kPythonClient = R"PY(
import sys
import dbus

address = sys.argv[1]
NAME, PATH, IFACE = 'org.ulvek.Nomira', '/org/ulvek/Nomira/UlvnInterface', 'org.ulvek.Nomira.UlvnInterface'
failures = []

def check(ok, what):
    if not ok:
        failures.append(what)

def connect():
    bus = dbus.bus.BusConnection(address)
    return bus, dbus.Interface(bus.get_object(NAME, PATH), IFACE)

bus, app = connect()
T = 60  # members that wait get a long timeout

# the object without document
hr, v = app.get_Par(5, timeout=T)
check(hr == 0 and v[0] == 8 and v[1] == '####', 'get_Par %r %r' % (hr, v))
check(app.CloseFile(timeout=T) == 1, 'CloseFile')
hr, r = app.SendCommand(1, timeout=T)
check(hr == 0 and r == 0, 'SendCommand %r %r' % (hr, r))
hr, r = app.Message('text', 0, timeout=T)
check(hr == -1 and r == 0, 'Message %r %r' % (hr, r))
# no main window in an automation start
check(app.ExePrgCommand(32812, timeout=T) == 1, 'ExePrgCommand')
hr, r = app.GetApplicationPath(timeout=T)
check(hr == 0 and r.endswith('/'), 'GetApplicationPath %r' % r)

# SysError per client
check(app.put_SysError(7, timeout=T) == 0, 'put_SysError')
bus2, app2 = connect()
check(tuple(app2.get_SysError(timeout=T)) == (0, 0), 'second client SysError')
check(tuple(app.get_SysError(timeout=T)) == (0, 7), 'first client SysError')
bus2.close()

# a program and its exit code
hr, code = app.ExeCommand('/bin/sh -c "exit 3"', True, timeout=T)
check(hr == 0 and code == 3, 'ExeCommand %r %r' % (hr, code))

# every VT through ConvertToSafeArrayOfVariant
Q = lambda vt, v: dbus.Struct((dbus.UInt16(vt), v), signature='qv')
items = [
    Q(0, dbus.Int32(0)), Q(1, dbus.Int32(0)), Q(16, dbus.Int16(-5)), Q(2, dbus.Int16(-300)),
    Q(17, dbus.Byte(200)), Q(18, dbus.UInt16(60000)), Q(3, dbus.Int32(-7)), Q(22, dbus.Int32(9)),
    Q(10, dbus.Int32(-2147352572)), Q(19, dbus.UInt32(4000000000)), Q(23, dbus.UInt32(5)),
    Q(4, dbus.Double(1.5)), Q(5, dbus.Double(2.25)), Q(8, dbus.String('x\u00e4')), Q(11, dbus.Boolean(True)),
    Q(8204, dbus.Array([Q(3, dbus.Int32(1))], signature='(qv)')),
]
hr, out = app.ConvertToSafeArrayOfVariant(Q(8204, dbus.Array(items, signature='(qv)')), timeout=T)
check(hr == 0 and out[0] == 8204, 'ConvertToSafeArrayOfVariant %r' % hr)
got = [(int(i[0]), i[1]) for i in out[1]]
want = [(int(i[0]), i[1]) for i in items]
check(len(got) == len(want), 'array length %d' % len(got))
for (gv, gx), (wv, wx) in zip(got, want):
    if wv == 8204:
        check(gv == 8204 and int(gx[0][0]) == 3 and int(gx[0][1]) == 1, 'nested array %r' % (gx,))
    else:
        check(gv == wv and gx == wx and type(gx) == type(wx), 'VT %d: %r (%s)' % (wv, gx, type(gx).__name__))

# wrong signatures and unknown methods are bus errors
try:
    bus.call_blocking(NAME, PATH, IFACE, 'put_Par', 's', ['x'], timeout=T)
    check(False, 'wrong signature answered')
except dbus.DBusException as e:
    check('InvalidSignature' in e.get_dbus_name(), 'wrong signature: %s' % e.get_dbus_name())
try:
    bus.call_blocking(NAME, PATH, IFACE, 'NoSuchMember', '', [], timeout=T)
    check(False, 'unknown method answered')
except dbus.DBusException as e:
    check('UnknownMethod' in e.get_dbus_name(), 'unknown method: %s' % e.get_dbus_name())

bus.close()
print('\n'.join(failures) if failures else 'ok')
sys.exit(1 if failures else 0)
)PY";

TEST_F(BusOutside, StandardClientsDriveTheProgram)
{
    // Must come first: the gdbus call below relies on the registration for the bus to find and
    // start the program.
    ASSERT_EQ(run(program(), { "/RegServer" }).code, 0);
    const QString xml = m_tmp.path() + "/data/dbus-1/interfaces/org.ulvek.Nomira.UlvnInterface.xml";
    // The same 128 methods are counted here, in gdbus and in busctl, so a change to the
    // interface's members has to update all three.
    EXPECT_EQ(QString::fromUtf8(readAll(xml)).count("<method "), 128);

    // The first call starts the program through the service file.
    const Run path = run("gdbus",
        { "call", "--session", "--dest", at()[0], "--object-path", at()[1], "--method",
            at()[2] + ".GetApplicationPath", "--timeout", "60" });
    ASSERT_EQ(path.code, 0) << qPrintable(path.err);
    // gdbus prints the reply as a tuple: the HRESULT 0, then an absolute path.
    EXPECT_TRUE(path.out.startsWith("(0, '/")) << qPrintable(path.out);

    const Run gintro
        = run("gdbus", { "introspect", "--session", "--dest", at()[0], "--object-path", at()[1] });
    ASSERT_EQ(gintro.code, 0) << qPrintable(gintro.err);
    // The " {" keeps this from matching the Events interface, whose name begins the same. Cutting
    // the text between the two leaves out methods of other interfaces, and needs Events to be
    // listed second.
    const qsizetype from = gintro.out.indexOf("interface " + at()[2] + " {");
    const qsizetype to = gintro.out.indexOf("interface " + at()[2] + "Events");
    ASSERT_TRUE(from >= 0 && to > from) << qPrintable(gintro.out);
    // Counts lines that begin with a name and an opening bracket, which is how gdbus starts a
    // method; further argument lines begin with a type and don't match.
    EXPECT_EQ(gintro.out.mid(from, to - from).count(QRegularExpression("(^|\\n)\\s+[A-Za-z_0-9]+\\(")), 128)
        << qPrintable(gintro.out.mid(from, to - from));

    const Run bintro = run("busctl", { "--user", "introspect", at()[0], at()[1], at()[2] });
    ASSERT_EQ(bintro.code, 0) << qPrintable(bintro.err);
    EXPECT_EQ(bintro.out.count(QRegularExpression(" method ")), 128) << qPrintable(bintro.out);

    // The arguments after the signature are parameter 5, then the (qv): code 3 (VT_I4) and a
    // variant given as type i and value 7.
    const Run put = run(
        "busctl", { "--user", "call", at()[0], at()[1], at()[2], "put_Par", "i(qv)", "5", "3", "i", "7" });
    ASSERT_EQ(put.code, 0) << qPrintable(put.err);
    // S_FALSE, as no document is open to take the value.
    EXPECT_EQ(put.out.trimmed(), "i 1");

    const QString script = m_tmp.path() + "/client.py";
    writeAll(script, kPythonClient);
    // With -I Python ignores its environment variables and the user's site folder, so the script
    // runs on the system's modules.
    const Run py = run("/usr/bin/python3", { "-I", script, m_bus.address });
    EXPECT_EQ(py.code, 0) << qPrintable(py.out) << qPrintable(py.err);

    // The activated program ends with its bus.
    const Run pid = run("busctl",
        { "--user", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", "s", at()[0] });
    ASSERT_EQ(pid.code, 0) << qPrintable(pid.err);
    // busctl prints the type first: from "u 1234" the part after the space gives 1234.
    const int serverPid = pid.out.section(' ', 1).trimmed().toInt();
    ASSERT_GT(serverPid, 0);
    // The bus started this program, so it is not our child and can't be waited for as one. A pidfd
    // can: it becomes readable when the process ends. Taken before the bus stops, it keeps
    // referring to this process even if the number is used again.
    const int fd = int(::syscall(SYS_pidfd_open, serverPid, 0));
    ASSERT_GE(fd, 0);
    m_bus.stop();
    pollfd p { fd, POLLIN, 0 };
    // Gives 1 once the process has ended and 0 if it is still running after 30 seconds.
    EXPECT_EQ(::poll(&p, 1, 30000), 1) << "the program outlived its session bus";
    ::close(fd);
}

// An automation start serves a client that opens a configuration on a
// drive: the version question its connect raises (the sample template has
// no version scan) is answered as in an unattended session and traced,
// since no window shows it; before, the call waited on a box nobody saw.
// Without a main window ExePrgCommand answers S_FALSE and the drive gets
// nothing.
TEST_F(BusOutside, EmbeddedProgramOpensAClientsFileWithoutWaitingOnABox)
{
    const QString catalog = m_tmp.path() + "/root/Catalog";
    ASSERT_TRUE(copyTree(sourcePath("resources/catalog/Catalog"), catalog));
    // Declared before the server that uses it, so it is destroyed after that server.
    ulvek::drivesim::DriveSimCore core;
    ulvek::drivesim::DeviceValues values;
    QString why;
    ASSERT_TRUE(ulvek::drivesim::loadDeviceValues(catalog + "/Ulvek/ULV400/ULV400.qvt", 1, &values, &why))
        << qPrintable(why);
    QStringList warnings;
    ulvek::drivesim::serveDeviceValues(values, core, &warnings);
    ulvek::drivesim::DriveSimServer drive(core);
    // Port 0 lets the system pick a free one; drive.port() gives it for the configuration below.
    ASSERT_TRUE(drive.start(0)) << qPrintable(drive.errorString());

    // The sample configuration, on that drive.
    const QString config = m_tmp.path() + "/cfg/Drive.uln";
    QByteArray text = readAll(sourcePath("resources/catalog/Samples/PumpStation.uln"));
    const QByteArray connection = "ModbusTCP:1,1000#TCPIP:127.0.0.1," + QByteArray::number(drive.port());
    // replace() changes nothing when the text is absent, so without this check an altered sample
    // would silently keep port 5020 and miss the simulator.
    ASSERT_TRUE(text.contains("ModbusTCP:1,1000#TCPIP:127.0.0.1,5020"));
    text.replace("ModbusTCP:1,1000#TCPIP:127.0.0.1,5020", connection);
    ASSERT_TRUE(writeAll(config, text));
    // Points the program at the copied catalog and turns the trace on, because the test reads the
    // answered question from the trace file.
    ASSERT_TRUE(writeAll(m_tmp.path() + "/appdata/Ulvek_Nomira.ini",
        "[Settings]\nCatalogPath=" + catalog.toUtf8()
            + "/\n[Trace]\nTraceEnable=1\nTracemask=0xffff\nTracesize=2048\n"));

    QProcess server;
    server.setProcessEnvironment(m_env);
    // Started directly, not by the bus, so the test can read its output and no registration is
    // needed.
    server.start(program(), { "/Embedding" });
    ASSERT_TRUE(server.waitForStarted(10000));
    // Ends the program on each way out of the test, including an ASSERT that returns early. Being
    // declared last, it acts before the QProcess and the simulator are destroyed.
    struct End {
        QProcess& p;
        ~End()
        {
            p.terminate();
            if (!p.waitForFinished(30000)) {
                p.kill();
                p.waitForFinished();
            }
        }
    } end { server };
    // It says when it serves; waiting for that line replaces any sleep.
    while (!server.canReadLine())
        ASSERT_TRUE(server.waitForReadyRead(30000))
            << qPrintable(QString::fromUtf8(server.readAllStandardError()));
    ASSERT_TRUE(QString::fromUtf8(server.readLine()).contains("serving automation"));

    // The 50-second limit is below the 60 seconds of run(), so a call that hangs ends with gdbus's
    // own error message.
    auto call = [&](const QString& method, const QStringList& args) {
        return run("gdbus",
            QStringList { "call", "--session", "--dest", at()[0], "--object-path", at()[1], "--method",
                at()[2] + "." + method, "--timeout", "50" }
                + args);
    };
    // gdbus parses arguments as GVariant text, and the inner quotes mark the path as a string.
    const Run opened = call("OpenFile", { "'" + config + "'" });
    ASSERT_EQ(opened.code, 0) << qPrintable(opened.err);
    // S_OK and true: the file was opened without anyone answering a box.
    EXPECT_EQ(opened.out.trimmed(), "(0, true)");
    // The simulator counts a connection when its thread takes it, which may
    // come after the open has answered.
    const QDeadlineTimer accepted(20000);
    while (drive.acceptedCount() < 1 && !accepted.hasExpired())
        QThread::msleep(5);
    // At least one, since the number of connections an open makes is not part of the check.
    EXPECT_GE(drive.acceptedCount(), 1) << "the open connected to the drive";
    const QString trace = QString::fromUtf8(readAll(m_tmp.path() + "/appdata/ULVEK_NOMIRA.trace"));
    EXPECT_TRUE(trace.contains(
        "Unattended box [Yes]: Device and firmware detection not available. Proceed anyway in online mode?"))
        << qPrintable(trace.right(2000));

    // Drops what the open itself sent, so that later entries can only come from after this point.
    core.clearLog();
    for (const char* id : { "32812", "32811" }) {
        const Run sent = call("ExePrgCommand", { id });
        ASSERT_EQ(sent.code, 0) << qPrintable(sent.err);
        // The trailing comma is how GVariant text writes a tuple of one; the 1 is S_FALSE.
        EXPECT_EQ(sent.out.trimmed(), "(1,)") << id << ": no main window";
    }
    // An empty log passes without entering the loop; otherwise each request is reported as its own
    // failure.
    for (const ulvek::drivesim::LogEntry& e : core.log())
        ADD_FAILURE() << "the drive got " << qPrintable(e.toText());
}

} // namespace
