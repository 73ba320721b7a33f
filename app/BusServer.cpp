/*
 * Serves the automation members on the session bus. A table built from the member rows maps bus
 * method names to members and their signatures; the same table feeds the introspection text. An
 * incoming call is checked against it, its arguments become Variants, the member runs on an object
 * kept for that client, and the status goes back with any result. CBusServer ties the object and
 * the service name to the program, and a client's departure closes its wait dialog and releases it
 * in the active document.
 */
#include "app/BusServer.h"

#include "app/QVNInterface.h"
#include "app/QVNomiraApp.h"
#include "app/Registration.h"
#include "document/QVNomiraDoc.h"
#include "platform/Trace.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

using automation::MemberRow;
using ulvek::script::HRESULT;
using ulvek::script::InvokeKind;
using ulvek::script::MemberKind;
namespace sc = ulvek::script;

// A VARIANT on the wire: its VT code and its value.
struct BusVariant {
    ushort vt = VT_EMPTY;
    // A D-Bus variant cannot be empty, so a value without content carries the integer 0 as a
    // placeholder. fromBus() insists on that integer for EMPTY and NULL.
    QDBusVariant value { QVariant(int(0)) };
};
using BusVariantList = QList<BusVariant>;
Q_DECLARE_METATYPE(BusVariant)
Q_DECLARE_METATYPE(BusVariantList)

QDBusArgument& operator<<(QDBusArgument& a, const BusVariant& v)
{
    a.beginStructure();
    a << v.vt << v.value;
    a.endStructure();
    return a;
}

// Has to read the fields in the order operator<< writes them; together they fix the wire form
// (qv), a 16-bit code followed by a variant.
const QDBusArgument& operator>>(const QDBusArgument& a, BusVariant& v)
{
    a.beginStructure();
    a >> v.vt >> v.value;
    a.endStructure();
    return a;
}

namespace {

constexpr int kVariantArray = VT_ARRAY | VT_VARIANT;

// QtDBus can marshal these types only after they are registered, so the CBusObject constructor
// calls this first. The static makes later calls free.
void registerTypes()
{
    static const bool done = [] {
        qDBusRegisterMetaType<BusVariant>();
        qDBusRegisterMetaType<BusVariantList>();
        return true;
    }();
    (void)done;
}

// Has to agree with argumentIn(), which reads each parameter by the type announced here. D-Bus has
// no single-precision number, so VT_R4 travels as a double.
QString signatureOf(VarType t)
{
    switch (static_cast<int>(t)) {
    case VT_I2:
        return QStringLiteral("n");
    case VT_I4:
        return QStringLiteral("i");
    case VT_UI4:
        return QStringLiteral("u");
    case VT_R4:
        return QStringLiteral("d");
    case VT_BOOL:
        return QStringLiteral("b");
    case VT_BSTR:
        return QStringLiteral("s");
    case kVariantArray:
        return QStringLiteral("a(qv)");
    default: // VARIANT and object results
        return QStringLiteral("(qv)");
    }
}

// Keeps the VT code beside the value because several codes share one D-Bus type: VT_I4, VT_INT and
// VT_ERROR all travel as a 32-bit integer, and the code lets fromBus() tell them apart.
BusVariant toBus(const Variant& v)
{
    BusVariant b;
    b.vt = v.vt();
    switch (v.vt()) {
    case VT_I1:
        // D-Bus has no signed byte, so the value is widened to 16 bits; fromBus() checks the range
        // on the way back.
        b.value = QDBusVariant(QVariant::fromValue(qint16(v.i1())));
        break;
    case VT_I2:
        b.value = QDBusVariant(QVariant::fromValue(qint16(v.i2())));
        break;
    case VT_UI1:
        b.value = QDBusVariant(QVariant::fromValue(uchar(v.ui1())));
        break;
    case VT_UI2:
        b.value = QDBusVariant(QVariant::fromValue(ushort(v.ui2())));
        break;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
        b.value = QDBusVariant(QVariant::fromValue(int(v.i4())));
        break;
    case VT_UI4:
    case VT_UINT:
        b.value = QDBusVariant(QVariant::fromValue(uint(v.ui4())));
        break;
    case VT_R4:
        b.value = QDBusVariant(QVariant::fromValue(double(v.r4())));
        break;
    case VT_R8:
        b.value = QDBusVariant(QVariant::fromValue(v.r8()));
        break;
    case VT_BSTR:
        b.value = QDBusVariant(QVariant::fromValue(v.bstr()));
        break;
    case VT_BOOL:
        b.value = QDBusVariant(QVariant::fromValue(v.boolVal() != VARIANT_FALSE));
        break;
    default:
        if (v.isArray()) {
            BusVariantList items;
            for (const Variant& e : v.array())
                items << toBus(e);
            // Whatever the array's own code was, it goes out as an array of variants, the one
            // array form that fromBus() accepts.
            b.vt = ushort(kVariantArray);
            b.value = QDBusVariant(QVariant::fromValue(items));
        } else {
            // EMPTY, NULL and what cannot cross (objects): no value.
            b.vt = v.vt() == VT_NULL ? VT_NULL : VT_EMPTY;
            b.value = QDBusVariant(QVariant(int(0)));
        }
        break;
    }
    return b;
}

// False when the value's D-Bus type is not the one its VT code names.
bool fromBus(const BusVariant& b, Variant& out, int depth = 0)
{
    const QVariant v = b.value.variant();
    const int id = v.metaType().id();
    // The comparison is exact: a VT_I4 code with a 16-bit or text value is refused, not converted.
    // Several cases set out before they return the outcome, so callers must ignore out when the
    // result is false.
    auto is = [&](QMetaType::Type t) { return id == t; };
    switch (b.vt) {
    case VT_EMPTY:
        out = Variant();
        return is(QMetaType::Int);
    case VT_NULL:
        out = Variant::null();
        return is(QMetaType::Int);
    case VT_I1:
        // The 16-bit wire type can hold more than a signed byte: 127 passes, while 200 is refused
        // and not cut down to -56.
        if (!is(QMetaType::Short) || v.value<qint16>() < -128 || v.value<qint16>() > 127)
            return false;
        out = Variant(int8_t(v.value<qint16>()));
        return true;
    case VT_I2:
        out = Variant(int16_t(v.value<qint16>()));
        return is(QMetaType::Short);
    case VT_UI1:
        out = Variant(uint8_t(v.value<uchar>()));
        return is(QMetaType::UChar);
    case VT_UI2:
        out = Variant(uint16_t(v.value<ushort>()));
        return is(QMetaType::UShort);
    case VT_I4:
        out = Variant(int32_t(v.toInt()));
        return is(QMetaType::Int);
    case VT_INT:
        out = Variant::fromInt(v.toInt(), VT_INT);
        return is(QMetaType::Int);
    case VT_ERROR:
        out = Variant::error(v.toInt());
        return is(QMetaType::Int);
    case VT_UI4:
        out = Variant(uint32_t(v.toUInt()));
        return is(QMetaType::UInt);
    case VT_UINT:
        // The value passes through a signed integer of the same width: 4294967295 is handed over
        // as -1, with the same 32 bits.
        out = Variant::fromInt(int32_t(v.toUInt()), VT_UINT);
        return is(QMetaType::UInt);
    case VT_R4:
        out = Variant(float(v.toDouble()));
        return is(QMetaType::Double);
    case VT_R8:
        out = Variant(v.toDouble());
        return is(QMetaType::Double);
    case VT_BSTR:
        out = Variant(v.toString());
        return is(QMetaType::QString);
    case VT_BOOL:
        out = Variant(v.toBool());
        return is(QMetaType::Bool);
    case kVariantArray: {
        // Bounds the recursion, since the sender chooses the nesting. The outermost value has
        // depth 0, so 33 arrays inside one another are accepted and the 34th is refused. QtDBus
        // hands over a nested array still packed as a QDBusArgument, and another type here means
        // that the value is no array.
        if (depth > 32 || v.userType() != qMetaTypeId<QDBusArgument>())
            return false;
        const QDBusArgument arg = v.value<QDBusArgument>();
        // Checked before the cast, which relies on the packed data having this layout.
        if (arg.currentSignature() != QLatin1String("a(qv)"))
            return false;
        const BusVariantList items = qdbus_cast<BusVariantList>(arg);
        std::vector<Variant> values;
        values.reserve(size_t(items.size()));
        for (const BusVariant& e : items) {
            Variant x;
            if (!fromBus(e, x, depth + 1))
                return false;
            values.push_back(std::move(x));
        }
        out = Variant(values);
        return true;
    }
    default:
        return false;
    }
}

// One argument of the call as the member's parameter type; false for a
// (qv) whose value does not match its code.
bool argumentIn(const QVariant& v, VarType type, Variant& out)
{
    // The plain cases need no type check because handleMessage() has already compared the whole
    // signature with the member's. Only the (qv) forms can still disagree inside, between the code
    // and the value.
    switch (static_cast<int>(type)) {
    case VT_I2:
        out = Variant(int16_t(v.value<qint16>()));
        return true;
    case VT_I4:
        out = Variant(int32_t(v.toInt()));
        return true;
    case VT_UI4:
        out = Variant(uint32_t(v.toUInt()));
        return true;
    case VT_R4:
        out = Variant(float(v.toDouble()));
        return true;
    case VT_BOOL:
        out = Variant(v.toBool());
        return true;
    case VT_BSTR:
        out = Variant(v.toString());
        return true;
    case kVariantArray: {
        const BusVariantList items = qdbus_cast<BusVariantList>(v.value<QDBusArgument>());
        std::vector<Variant> values;
        // One element that does not match its code fails the whole argument, so a member never
        // sees a shortened array.
        for (const BusVariant& e : items) {
            Variant x;
            if (!fromBus(e, x))
                return false;
            values.push_back(std::move(x));
        }
        out = Variant(values);
        return true;
    }
    default:
        return fromBus(qdbus_cast<BusVariant>(v.value<QDBusArgument>()), out);
    }
}

QVariant resultOut(const Variant& result, VarType type)
{
    Variant typed;
    const bool plain = type != VT_VARIANT && int(type) != kVariantArray && type != VT_UNKNOWN;
    // A member may leave its result empty or set another type than the table names. Plain types
    // are converted here, and one that cannot be converted becomes the zero of its type, so the
    // caller gets the declared D-Bus type.
    if (plain && !result.changeType(type, typed))
        typed = automation::ZeroOf(type);
    switch (type) {
    case VT_I2:
        return QVariant::fromValue(qint16(typed.i2()));
    case VT_I4:
        return QVariant::fromValue(int(typed.i4()));
    case VT_UI4:
        return QVariant::fromValue(uint(typed.ui4()));
    case VT_R4:
        return QVariant::fromValue(double(typed.r4()));
    case VT_BOOL:
        return QVariant::fromValue(typed.boolVal() != VARIANT_FALSE);
    case VT_BSTR:
        return QVariant::fromValue(typed.bstr());
    default:
        return QVariant::fromValue(toBus(result));
    }
}

struct BusMethod {
    // Points into the table that AutomationMembers() returns. That table has to stay in place for
    // as long as busMethods(), which lasts until the program ends.
    const MemberRow* row = nullptr;
    InvokeKind kind = InvokeKind::Method;
    std::vector<VarType> in;
    // Stays VT_EMPTY for a put and for members without a result; the reply then carries the status
    // alone.
    VarType out = VT_EMPTY;
    QString inSignature;
};

// Built on first use and constant afterwards. Methods keep their name, while a property becomes
// get_ and put_ methods. Names must be unique, since a later row with the same name would replace
// the earlier one.
const QHash<QString, BusMethod>& busMethods()
{
    static const QHash<QString, BusMethod> methods = [] {
        QHash<QString, BusMethod> h;
        for (const MemberRow& r : automation::AutomationMembers()) {
            auto add = [&](const QString& name, InvokeKind kind) {
                BusMethod m;
                m.row = &r;
                m.kind = kind;
                for (const sc::ParamInfo& p : r.info.params)
                    m.in.push_back(p.type);
                // The new value comes after the property's own parameters. For a property with one
                // string parameter and a VT_I4 value, the getter takes "s" and the putter "si".
                if (kind == InvokeKind::Put)
                    m.in.push_back(r.putType);
                else
                    m.out = r.info.result;
                for (VarType t : m.in)
                    m.inSignature += signatureOf(t);
                h.insert(name, m);
            };
            switch (r.info.kind) {
            case MemberKind::Method:
                add(r.info.name, InvokeKind::Method);
                break;
            case MemberKind::PropertyGet:
                add(QStringLiteral("get_") + r.info.name, InvokeKind::Get);
                break;
            case MemberKind::PropertyPut:
                add(QStringLiteral("put_") + r.info.name, InvokeKind::Put);
                break;
            case MemberKind::Property:
                add(QStringLiteral("get_") + r.info.name, InvokeKind::Get);
                add(QStringLiteral("put_") + r.info.name, InvokeKind::Put);
                break;
            }
        }
        return h;
    }();
    return methods;
}

} // namespace

namespace busserver {

QString InterfaceXml()
{
    // In the table's order, each property's get before its put.
    QString xml = QStringLiteral("  <interface name=\"%1\">\n").arg(QLatin1String(kInterface));
    auto method = [&](const QString& name) {
        // The const hash returns its entry by value, and the reference keeps that copy alive to
        // the end of the lambda. The names asked for below must follow the rules of busMethods(),
        // because an unknown one would yield an empty entry instead of an error.
        const BusMethod& m = busMethods()[name];
        xml += QStringLiteral("    <method name=\"%1\">\n").arg(name);
        for (size_t i = 0; i < m.in.size(); ++i) {
            // The last argument of a put is named "value"; the others are numbered from 0. A put
            // with two arguments thus shows "arg0" and "value".
            const bool value = m.kind == InvokeKind::Put && i + 1 == m.in.size();
            xml += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"in\"/>\n")
                       .arg(value ? QStringLiteral("value") : QStringLiteral("arg%1").arg(i),
                           signatureOf(m.in[i]));
        }
        xml += QStringLiteral("      <arg name=\"hr\" type=\"i\" direction=\"out\"/>\n");
        if (m.out != VT_EMPTY)
            xml += QStringLiteral("      <arg name=\"result\" type=\"%1\" direction=\"out\"/>\n")
                       .arg(signatureOf(m.out));
        xml += QStringLiteral("    </method>\n");
    };
    // Walks the member table and not the hash, whose order is not fixed, so the text comes out the
    // same every time.
    for (const MemberRow& r : automation::AutomationMembers()) {
        if (r.info.kind == MemberKind::Method)
            method(r.info.name);
        if (r.info.kind == MemberKind::Property || r.info.kind == MemberKind::PropertyGet)
            method(QStringLiteral("get_") + r.info.name);
        if (r.info.kind == MemberKind::Property || r.info.kind == MemberKind::PropertyPut)
            method(QStringLiteral("put_") + r.info.name);
    }
    xml += QStringLiteral("  </interface>\n  <interface name=\"%1\"/>\n")
               .arg(QLatin1String(kEventsInterface));
    return xml;
}

// Wraps the interfaces into a complete document for use outside the bus object. introspect()
// returns the bare interfaces, because QtDBus adds the surrounding node itself.
QString IntrospectionDocument()
{
    return QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                          " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n")
        + InterfaceXml() + QStringLiteral("</node>\n");
}

} // namespace busserver

CBusObject::CBusObject(const QDBusConnection& bus, Factory factory, ClientGone gone, QObject* parent)
    : QDBusVirtualObject(parent)
    , m_factory(std::move(factory))
    , m_gone(std::move(gone))
{
    registerTypes();
    m_watcher = new QDBusServiceWatcher(this);
    m_watcher->setConnection(bus);
    // Only departures matter. The bus drops a client's unique name when its connection ends, so
    // this also catches clients that crash.
    m_watcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &CBusObject::clientLeft);
}

CBusObject::~CBusObject()
{
    // Closed explicitly, because a call still running may hold its object beyond the life of this
    // map, and the dialog with it.
    for (const auto& object : std::as_const(m_clients))
        object->CloseWaitDialog();
}

QString CBusObject::introspect(const QString& path) const
{
    return path == QLatin1String(busserver::kObjectPath) ? busserver::InterfaceXml() : QString();
}

// Runs from the watcher or directly from handleMessage(). The object is taken out of the map
// before its dialog is closed, so nothing can find it there any more, and a call in progress keeps
// its own reference.
void CBusObject::clientLeft(const QString& client)
{
    m_watcher->removeWatchedService(client);
    const std::shared_ptr<CQVNInterface> object = m_clients.take(client);
    if (object)
        object->CloseWaitDialog();
    if (m_gone)
        m_gone(client);
    TraceF(TraceAutomation, QStringLiteral("Bus client %1 left"), client);
}

bool CBusObject::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    // D-Bus lets a caller leave the interface out, so an empty one is accepted. Returning false
    // hands the message back to QtDBus, which answers the standard interfaces.
    if (!message.interface().isEmpty() && message.interface() != QLatin1String(busserver::kInterface))
        return false;
    const auto it = busMethods().constFind(message.member());
    if (it == busMethods().constEnd()) {
        connection.send(message.createErrorReply(QDBusError::UnknownMethod,
            QStringLiteral("No method %1 in %2")
                .arg(message.member(), QLatin1String(busserver::kInterface))));
        return true;
    }
    const BusMethod& m = it.value();
    // An exact match is what makes the loop below valid: it guarantees as many arguments as m.in
    // has entries, each of the announced type.
    if (message.signature() != m.inSignature) {
        connection.send(message.createErrorReply(QDBusError::InvalidSignature,
            QStringLiteral("%1 takes (%2), not (%3)")
                .arg(message.member(), m.inSignature, message.signature())));
        return true;
    }
    // The sender's unique bus name is the key. Each client thus has an object of its own, created
    // at its first valid call, and its error number and wait dialog stay apart from those of
    // others.
    const QString client = message.service();
    std::shared_ptr<CQVNInterface> object = m_clients.value(client);
    if (!object) {
        object = m_factory ? m_factory() : std::make_shared<CQVNInterface>(nullptr, nullptr);
        m_clients.insert(client, object);
        m_watcher->addWatchedService(client);
        // It may have gone before the watch was set.
        const QDBusConnectionInterface* bus = connection.interface();
        // Without this check, the object of a client that left before the watch began would stay
        // in the map, as no signal would follow. No reply is sent because nobody is left to read
        // it.
        if (bus && !client.isEmpty() && !bus->isServiceRegistered(client)) {
            clientLeft(client);
            return true;
        }
    }

    HRESULT hr = sc::S_OK;
    Variant result;
    const QVariantList in = message.arguments();
    std::vector<Variant> args;
    args.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        Variant a;
        if (!argumentIn(in[i], m.in[size_t(i)], a)) {
            // A mismatch inside a (qv) is reported as the member's status in a normal reply,
            // whereas a wrong signature gets a D-Bus error. The member is not run with the
            // arguments gathered so far.
            hr = sc::DISP_E_TYPEMISMATCH;
            break;
        }
        args.push_back(std::move(a));
    }
    if (m.row->info.result == VT_UNKNOWN && m.kind != InvokeKind::Put) {
        // No object reference crosses the bus.
        hr = sc::E_NOTIMPL;
    } else if (hr == sc::S_OK) {
        QString why;
        // The object stays alive through nested calls that may drop it.
        const std::shared_ptr<CQVNInterface> hold = object;
        hr = sc::InvokeMember(*hold, m.row->info, m.kind, std::move(args), result, why);
    }
    QDBusMessage reply = message.createReply();
    reply << int(hr);
    // Callers expect the result after the status even when the member failed, so an empty one is
    // replaced by the zero of its type. A result that was set before the failure is sent as it is.
    if (m.out != VT_EMPTY)
        reply << resultOut(sc::Failed(hr) && result.isEmpty() ? automation::ZeroOf(m.out) : result, m.out);
    connection.send(reply);
    return true;
}

CBusServer::CBusServer(CQVNomiraApp* app)
    : m_app(app)
{ }

CBusServer::~CBusServer()
{
    // Needed while m_object is still whole, as the bus knows it by its address. Does nothing when
    // the server was never registered or is already revoked.
    RevokeClassObjects();
}

bool CBusServer::RegisterClassObjects(QString* why)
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
    CQVNomiraApp* app = m_app;
    m_object = std::make_unique<CBusObject>(
        bus,
        [this] {
            // The prompt the user interface set meanwhile, if any.
            auto object = std::make_shared<CQVNInterface>(m_app, nullptr);
            // Read when a client first calls, so a prompt set after registration still counts.
            // Clients that already have an object keep the prompt it was given. The lambda uses
            // this server, which therefore has to outlive m_object; owning it ensures that.
            object->SetPrompt(m_prompt);
            return object;
        },
        [app](const QString& client) {
            // The document is looked up when the client leaves, not when it arrived, since another
            // one may have become active in between.
            if (CQVNomiraDoc* doc = app ? app->GetActiveDoc() : nullptr)
                doc->Comm().ReleaseClient(client);
        });
    // The object goes on the bus before the name is claimed. A client that sees the name appear
    // can then call at once and finds the object in place.
    if (!bus.registerVirtualObject(QLatin1String(busserver::kObjectPath), m_object.get())) {
        if (why)
            *why = QStringLiteral("cannot serve %1 on the session bus")
                       .arg(QLatin1String(busserver::kObjectPath));
        m_object.reset();
        return false;
    }
    if (!bus.registerService(name)) {
        if (why) {
            const QDBusConnectionInterface* iface = bus.interface();
            if (iface && iface->isServiceRegistered(name))
                *why = QStringLiteral("another instance already serves %1 on the session bus").arg(name);
            else
                *why = QStringLiteral("cannot own %1 on the session bus: %2")
                           .arg(name, bus.lastError().message());
        }
        // Takes back the first step, so that a failed start leaves nothing on the bus and a later
        // call can begin afresh.
        bus.unregisterObject(QLatin1String(busserver::kObjectPath));
        m_object.reset();
        return false;
    }
    m_registered = true;
    TraceF(TraceAutomation, QStringLiteral("Serving %1 on the session bus"), name);
    return true;
}

void CBusServer::RevokeClassObjects()
{
    if (!m_registered)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The reverse of registration: the name goes first so that no new client is drawn to it, then
    // the path, and the object is destroyed once the bus no longer refers to it. Destroying it
    // closes the wait dialogs still open.
    bus.unregisterService(QLatin1String(ulvek::registration::kServiceName));
    bus.unregisterObject(QLatin1String(busserver::kObjectPath));
    m_object.reset();
    m_registered = false;
}
