// Automation members on the drive itself (direct reads and writes past the
// database, device holds and their link, raw packets), the global script
// variables, recipes made from lists and queries of the template, with the
// objects they answer to scripts (XML nodes, the device link).
#include "app/CatalogMng.h"
#include "app/QVNInterface.h"
#include "app/QVNomiraApp.h"
#include "document/QVNomiraDoc.h"

#include "device/DeviceMng.h"
#include "platform/Trace.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

using namespace automation;
using ulvek::script::E_FAIL;
using ulvek::script::E_INVALIDARG;
using ulvek::script::MemberInfo;
using ulvek::script::MemberKind;
using ulvek::script::ParamInfo;
using ulvek::script::S_FALSE;
using ulvek::script::S_OK;

namespace {

// Both sizes are in bytes. The default applies when the script passes -1 as the reply length; a
// length above the maximum is refused.
constexpr int kDefaultPacketReply = 1024;
constexpr int kMaxPacketReply = 4096;
// A query that selects more nodes than this is refused: the list would be
// built in full for a script that most likely asked by mistake.
constexpr size_t kMaxSelectedNodes = 100000;

// Builds one row of a Members() table. The id given here must be the one the object's Invoke
// handles, since the name and the code behind it meet only through that number.
MemberInfo Member(const char* name, ulvek::script::DISPID id, MemberKind kind, std::vector<ParamInfo> params,
    VarType result)
{
    MemberInfo m;
    m.name = QString::fromLatin1(name);
    m.dispid = id;
    m.kind = kind;
    m.params = std::move(params);
    m.result = result;
    return m;
}

// ---------------------------------------------------------------- XML nodes

// A node of a template snapshot, read only. It keeps its snapshot alive, so
// it stays valid after the document opened another file.
class CXmlNodeObject final : public ulvek::script::IDispatchObject {
public:
    CXmlNodeObject(std::shared_ptr<const CZelXml> doc, CZelXmlNode node)
        : m_doc(std::move(doc))
        , m_node(node)
    { }

    // An empty node becomes a script null, so objects made here always wrap a real node. A query
    // without a match and a node without a parent rely on this.
    static Variant Make(const std::shared_ptr<const CZelXml>& doc, const CZelXmlNode& node)
    {
        return node ? Variant::fromObject(std::make_shared<CXmlNodeObject>(doc, node)) : Variant::null();
    }

    const std::vector<MemberInfo>& Members() const override
    {
        // Built on first use and shared by all nodes, as the table does not depend on the
        // instance.
        static const std::vector<MemberInfo> members {
            Member("nodeName", 1, MemberKind::PropertyGet, {}, VT_BSTR),
            Member("text", 2, MemberKind::PropertyGet, {}, VT_BSTR),
            Member("xml", 3, MemberKind::PropertyGet, {}, VT_BSTR),
            Member("getAttribute", 4, MemberKind::Method, { { VT_BSTR, false } }, VT_VARIANT),
            Member("selectNodes", 5, MemberKind::Method, { { VT_BSTR, false } }, VT_UNKNOWN),
            Member("selectSingleNode", 6, MemberKind::Method, { { VT_BSTR, false } }, VT_UNKNOWN),
            Member("childNodes", 7, MemberKind::PropertyGet, {}, VT_UNKNOWN),
            Member("parentNode", 8, MemberKind::PropertyGet, {}, VT_UNKNOWN),
        };
        return members;
    }

    HRESULT Invoke(ulvek::script::DISPID dispid, ulvek::script::InvokeKind kind, std::vector<Variant>& args,
        Variant& result, QString& message) override;

private:
    std::shared_ptr<const CZelXml> m_doc;
    CZelXmlNode m_node;
};

// The selection is fixed when the list is made. Nodes are wrapped only when item asks for them,
// and each wrapper shares the snapshot, so it may outlive the list.
class CXmlNodeListObject final : public ulvek::script::IDispatchObject {
public:
    CXmlNodeListObject(std::shared_ptr<const CZelXml> doc, std::vector<CZelXmlNode> nodes)
        : m_doc(std::move(doc))
        , m_nodes(std::move(nodes))
    { }

    const std::vector<MemberInfo>& Members() const override
    {
        static const std::vector<MemberInfo> members {
            Member("length", 1, MemberKind::PropertyGet, {}, VT_I4),
            Member("item", 2, MemberKind::Method, { { VT_I4, false } }, VT_UNKNOWN),
        };
        return members;
    }

    HRESULT Invoke(ulvek::script::DISPID dispid, ulvek::script::InvokeKind, std::vector<Variant>& args,
        Variant& result, QString&) override
    {
        if (dispid == 1) {
            result = int32_t(m_nodes.size());
            return S_OK;
        }
        // An index outside the list gives null with S_OK. With three nodes, item(2) is the last
        // one and item(3) is null; a missing argument becomes -1 and ends the same way.
        const int32_t i = args.empty() ? -1 : args[0].i4();
        result = i >= 0 && size_t(i) < m_nodes.size() ? CXmlNodeObject::Make(m_doc, m_nodes[size_t(i)])
                                                      : Variant::null();
        return S_OK;
    }

private:
    std::shared_ptr<const CZelXml> m_doc;
    std::vector<CZelXmlNode> m_nodes;
};

// The nodes an XPath selects in a snapshot; nullopt when the query fails or
// selects too many.
std::optional<std::vector<CZelXmlNode>> selectIn(
    const CZelXml& doc, const CZelXmlNode* context, const QString& xpath)
{
    // Failure is judged by the error text, not by an empty list, because a query that matches
    // nothing is a valid answer. A null context runs the query on the whole document.
    QString error;
    std::vector<CZelXmlNode> nodes
        = context ? context->SelectNodes(xpath, &error) : doc.SelectNodes(xpath, &error);
    if (!error.isEmpty()) {
        TraceF(TraceAutomation, QStringLiteral("OLE XPath refused: %1 (%2)"), xpath, error);
        return std::nullopt;
    }
    // The count is known only after the query has run, so the limit keeps oversized results from
    // being handed on. Exactly 100000 nodes still pass.
    if (nodes.size() > kMaxSelectedNodes) {
        TraceF(TraceAutomation, QStringLiteral("OLE XPath selects %1 nodes, refused: %2"),
            qulonglong(nodes.size()), xpath);
        return std::nullopt;
    }
    return nodes;
}

// Defined after the class because it needs CXmlNodeListObject and selectIn, which are declared
// below it.
HRESULT CXmlNodeObject::Invoke(ulvek::script::DISPID dispid, ulvek::script::InvokeKind,
    std::vector<Variant>& args, Variant& result, QString&)
{
    switch (dispid) {
    case 1:
        result = m_node.Name();
        return S_OK;
    case 2:
        result = m_node.Text();
        return S_OK;
    case 3: {
        // The node is copied into a document of its own so that saving writes this subtree alone
        // and not the whole snapshot.
        CZelXml copy;
        if (!copy.CreateDocumentCopy(m_node))
            return E_FAIL;
        QString text = QString::fromUtf8(copy.SaveToBuffer());
        // The node's own markup, without the declaration of the copy.
        if (text.startsWith(QLatin1String("<?xml"))) {
            // The text goes on two characters after the start of the closing mark: found at index
            // 19, the rest begins at 21. The line break left in front goes with trimmed().
            const qsizetype end = text.indexOf(QLatin1String("?>"));
            text = text.mid(end + 2);
        }
        result = text.trimmed();
        return S_OK;
    }
    case 4: {
        const QString name = args.empty() ? QString() : args[0].toString();
        // An absent attribute gives null and an empty one gives an empty text, so scripts can tell
        // the two apart.
        result = m_node.HasAttribute(name.toUtf8().constData()) ? Variant(m_node.NodeAttribute(name))
                                                                : Variant::null();
        return S_OK;
    }
    case 5:
    case 6: {
        const QString xpath = args.empty() ? QString() : args[0].toString();
        const auto nodes = selectIn(*m_doc, &m_node, xpath);
        // A refused query is null with S_FALSE. A query that ran but matched nothing is S_OK, with
        // a list of length 0 from selectNodes or null from selectSingleNode.
        if (!nodes) {
            result = Variant::null();
            return S_FALSE;
        }
        if (dispid == 5)
            result = Variant::fromObject(std::make_shared<CXmlNodeListObject>(m_doc, *nodes));
        else
            result = nodes->empty() ? Variant::null() : Make(m_doc, nodes->front());
        return S_OK;
    }
    case 7: {
        std::vector<CZelXmlNode> children;
        for (const CZelXmlNode& child : m_node.ChildElements())
            children.push_back(child);
        result = Variant::fromObject(std::make_shared<CXmlNodeListObject>(m_doc, std::move(children)));
        return S_OK;
    }
    case 8:
        result = Make(m_doc, m_node.Parent());
        return S_OK;
    default:
        return ulvek::script::DISP_E_MEMBERNOTFOUND;
    }
}

// ---------------------------------------------------------------- the device link

// What LockDevice hands a script: the drive's own reads and writes, valid
// only while the object's hold lasts (after UnlockDevice, a closed engine or
// content, every call fails and nothing reaches the drive).
class CDeviceLinkObject final : public ulvek::script::IDispatchObject {
public:
    using Valid = std::function<CDeviceMng*()>;
    // The link stores a function instead of a device pointer, because the device may go away while
    // a script still keeps this object.
    explicit CDeviceLinkObject(Valid device)
        : m_device(std::move(device))
    { }

    const std::vector<MemberInfo>& Members() const override
    {
        static const std::vector<MemberInfo> members {
            Member("GetPar", 1, MemberKind::Method, { { VT_I4, false }, { VT_I4, false }, { VT_I4, true } },
                VT_VARIANT),
            Member("SetPar", 2, MemberKind::Method,
                { { VT_VARIANT, false }, { VT_I4, false }, { VT_I4, false }, { VT_I4, true } }, VT_BOOL),
            Member("GetSuccess", 3, MemberKind::PropertyGet, {}, VT_BOOL),
            Member("GetErrorCode", 4, MemberKind::PropertyGet, {}, VT_I4),
        };
        return members;
    }

    HRESULT Invoke(ulvek::script::DISPID dispid, ulvek::script::InvokeKind, std::vector<Variant>& args,
        Variant& result, QString& message) override
    {
        // Asked anew on each call and used for this call only; keeping the pointer between calls
        // would bypass the check of the hold.
        CDeviceMng* device = m_device();
        if (!device) {
            message
                = QStringLiteral("the device is not held (UnlockDevice was called, or the drive is gone)");
            return E_FAIL;
        }
        // An optional argument may be absent or arrive as VT_ERROR, the usual automation mark for
        // one left out. Both count as type 0.
        const auto type
            = [&args](size_t i) { return i < args.size() && args[i].vt() != VT_ERROR ? args[i].toInt() : 0; };
        switch (dispid) {
        case 1:
            result = device->GetPar(args[0].i4(), args[1].i4(), type(2));
            return S_OK;
        case 2:
            result = device->SetPar(args[0], args[1].i4(), args[2].i4(), type(3));
            return S_OK;
        // The outcome of the last access is also read under the hold, so a script must ask for it
        // before UnlockDevice; afterwards this fails with the message above.
        case 3:
            result = device->GetSuccess();
            return S_OK;
        case 4:
            result = int32_t(device->GetErrorCode());
            return S_OK;
        default:
            return ulvek::script::DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    Valid m_device;
};

// The catalog for scripts: its own queries on a copy of the catalog document.
class CCatalogObject final : public ulvek::script::IDispatchObject {
public:
    explicit CCatalogObject(std::shared_ptr<const CZelXml> doc)
        : m_doc(std::move(doc))
    { }

    const std::vector<MemberInfo>& Members() const override
    {
        static const std::vector<MemberInfo> members {
            Member("SelectNodes", 1, MemberKind::Method, { { VT_BSTR, false } }, VT_UNKNOWN),
        };
        return members;
    }

    // The id is not looked at, since the table offers one member only. The query runs on the whole
    // catalog, with no context node.
    HRESULT Invoke(ulvek::script::DISPID, ulvek::script::InvokeKind, std::vector<Variant>& args,
        Variant& result, QString&) override
    {
        const auto nodes = selectIn(*m_doc, nullptr, args.empty() ? QString() : args[0].toString());
        if (!nodes) {
            result = Variant::null();
            return S_FALSE;
        }
        result = Variant::fromObject(std::make_shared<CXmlNodeListObject>(m_doc, *nodes));
        return S_OK;
    }

private:
    std::shared_ptr<const CZelXml> m_doc;
};

automation::NeighbourTable& neighbourTable()
{
    // One table for the process, built on first use. SetNeighbourTable overwrites its contents in
    // place, so references to it stay valid.
    static automation::NeighbourTable table;
    return table;
}

} // namespace

namespace automation {

void SetNeighbourTable(const NeighbourTable& table)
{
    neighbourTable() = table;
}

QString MacFromNeighbourTable(const QString& table, const QString& ip)
{
    // /proc/net/arp: "IP address HW type Flags HW address Mask Device"; an
    // entry still being resolved has flags 0x0 and an all-zero address.
    const QStringList lines = table.split(u'\n', Qt::SkipEmptyParts);
    // Starts at 1 to pass over the heading line.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // simplified() folds the column padding into single spaces, so the split gives fixed
        // positions: 0 the IP address, 2 the flags, 3 the hardware address.
        const QStringList f = lines[i].simplified().split(u' ');
        if (f.size() < 4 || f[0] != ip)
            continue;
        bool ok = false;
        // Base 16 accepts the 0x prefix, so "0x2" is read as 2. A field that is no number clears
        // ok and is rejected below.
        const uint flags = f[2].toUInt(&ok, 16);
        const QString mac = f[3].toUpper();
        static const QRegularExpression form(QStringLiteral("^([0-9A-F]{2}:){5}[0-9A-F]{2}$"));
        // The first row with the address decides. An unresolved one gives an empty text, which
        // GetMacAddress takes as a reason to go on waiting.
        if (!ok || flags == 0 || !form.match(mac).hasMatch() || mac == QLatin1String("00:00:00:00:00:00"))
            return {};
        return mac;
    }
    return {};
}

} // namespace automation

// ---------------------------------------------------------------- system services

HRESULT CQVNInterface::Catalog(Call& call)
{
    CCatalogMng* catalog = m_app ? m_app->GetCatalogManager() : nullptr;
    if (!catalog || !catalog->IsLoaded())
        return S_FALSE;
    // A copy: the program may load the catalog again while a script holds it.
    auto copy = std::make_shared<CZelXml>();
    // An empty root means there is nothing to copy, and the call fails before an object is made.
    const CZelXmlNode root = catalog->Document().GetRootNode();
    if (!root || !copy->CreateDocumentCopy(root))
        return E_FAIL;
    call.result = Variant::fromObject(std::make_shared<CCatalogObject>(std::move(copy)));
    return S_OK;
}

HRESULT CQVNInterface::GetMacAddress(Call& call)
{
    const QString text = call.text(0).trimmed();
    if (text.isEmpty())
        return E_FAIL;
    // A dotted IPv4 address only (no names: no lookup leaves the machine).
    sockaddr_in target {};
    target.sin_family = AF_INET;
    target.sin_port = htons(9); // discard
    if (inet_pton(AF_INET, text.toLatin1().constData(), &target.sin_addr) != 1)
        return E_FAIL;
    // The table is compared as text, so the address is written back from its binary form into the
    // standard dotted notation.
    char canonical[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &target.sin_addr, canonical, sizeof canonical);
    const QString ip = QString::fromLatin1(canonical);
    const NeighbourTable& table = neighbourTable();
    // Opens the file anew on each call, because the kernel changes its contents while this method
    // waits. A file that cannot be opened counts as no entry.
    const auto lookUp = [&table, &ip] {
        QFile file(table.path);
        return file.open(QIODevice::ReadOnly) ? MacFromNeighbourTable(QString::fromLatin1(file.readAll()), ip)
                                              : QString();
    };
    QString mac = lookUp();
    if (mac.isEmpty()) {
        // One datagram makes the kernel resolve the address; its answer
        // lands in the neighbour table.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Neither a missing socket nor a failed send ends the call; the table is still polled, as
        // the entry may appear by other traffic.
        if (fd >= 0) {
            const char byte = 0;
            (void)::sendto(
                fd, &byte, 1, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&target), sizeof target);
            ::close(fd);
        }
        QElapsedTimer waited;
        waited.start();
        // Sleeps at most 50 ms between looks. With waitMs at 120 it looks after about 50, 100 and
        // 150 ms, so it may overrun by part of a step; with waitMs at 20 it sleeps 20 ms, and with
        // 0 it does not wait.
        while (mac.isEmpty() && waited.elapsed() < table.waitMs) {
            QThread::msleep(uint(std::min(50, table.waitMs)));
            mac = lookUp();
        }
    }
    if (mac.isEmpty())
        return E_FAIL;
    call.result = mac;
    return S_OK;
}

// ---------------------------------------------------------------- holds

QString CQVNInterface::HoldClient() const
{
    // The object's own address in hexadecimal keeps the names of live objects apart and stays the
    // same for the object's life. Holds are counted under this name, so they must be released
    // before the object goes.
    return QStringLiteral("automation object %1").arg(quintptr(this), 0, 16);
}

void CQVNInterface::ReleaseHolds()
{
    // The token goes first, so links already handed to scripts stop working before the holds
    // themselves are given back.
    m_holdToken.reset();
    if (m_doc && m_doc->Comm().ReleaseClient(HoldClient()) > 0)
        TraceF(TraceAutomation, QStringLiteral("OLE device holds of %1 released"), HoldClient());
}

HRESULT CQVNInterface::LockDevice(Call& call)
{
    CDocComm& comm = m_doc->Comm();
    bool busy = false;
    CDeviceMng* device = comm.LockDeviceForClient(HoldClient(), &busy);
    if (busy)
        return E_FAIL; // another thread holds the drive past the interactive bound
    // One token serves all holds of this object; a nested LockDevice keeps it, so links from
    // earlier calls stay valid. Only its existence matters, not the number in it.
    if (!m_holdToken)
        m_holdToken = std::make_shared<int>(0);
    if (!device)
        return S_OK; // held offline, as the template's scripts expect; no link
    // A weak reference, so that a link kept by a script does not keep the token alive. Resetting
    // m_holdToken then ends every link at once.
    std::weak_ptr<int> token = m_holdToken;
    // The raw pointer is used by the link only after the token was found alive; testing the hold
    // count first could touch a document that is gone. The client name is copied so that the link
    // does not need this object.
    CQVNomiraDoc* doc = m_doc;
    const QString client = HoldClient();
    call.result
        = Variant::fromObject(std::make_shared<CDeviceLinkObject>([token, doc, client]() -> CDeviceMng* {
              // The token goes with the object's holds and with its document.
              if (token.expired() || doc->Comm().Lock().ClientHoldCount(client) == 0)
                  return nullptr;
              // Fetched at the time of the call, so the link follows the document's present
              // engine.
              return doc->GetDeviceMng();
          }));
    return S_OK;
}

HRESULT CQVNInterface::UnlockDevice(Call& call)
{
    (void)call;
    CDocComm& comm = m_doc->Comm();
    if (!comm.UnlockDeviceForClient(HoldClient()))
        return S_FALSE; // this object holds nothing
    // Holds nest. After two LockDevice calls the first unlock leaves a count of 1 and the links
    // work on; the second brings it to 0 and the token goes.
    if (comm.Lock().ClientHoldCount(HoldClient()) == 0)
        m_holdToken.reset();
    return S_OK;
}

// ---------------------------------------------------------------- the drive past the database

HRESULT CQVNInterface::ParDev(Call& call)
{
    CDocComm& comm = m_doc->Comm();
    const int ipa = call.args[0].i4();
    const int type = call.missing(1) ? 0 : call.args[1].toInt();
    // Set before anything can fail, so a read without a connection, without the lock or without
    // success shows the hashes and still answers S_OK.
    if (!call.isPut())
        call.result = Hashes();
    if (!comm.IsConnected())
        return call.isPut() ? S_FALSE : S_OK;
    Variant value;
    // Converted before the device is locked, so that a value that does not fit the type can return
    // without a lock to give back.
    if (call.isPut()) {
        // The value goes in the type asked for; without one a text goes as a
        // 32-bit integer ("12" is the number 12, never characters).
        const Variant& given = call.value();
        // With a type given, that one is used; without one, only a text changes type and a
        // floating-point value, for example, goes as it is.
        const VarType target = call.missing(1) ? (given.vt() == VT_BSTR ? VT_I4 : given.vt()) : VarType(type);
        if (target == given.vt())
            value = given;
        else if (!given.changeType(target, value))
            return S_FALSE;
    }
    // Each path from here on must reach UnlockDevice below, so nothing may return in between.
    CDeviceMng* device = comm.Session().LockDevice(true, CDriveSession::Wait::Interactive);
    if (!device)
        return call.isPut() ? S_FALSE : S_OK;
    const CCommAddr address = comm.GetParCommAddress(ipa, comm.GetProtocolName());
    if (call.isPut()) {
        device->SetPar(value, address, 0);
    } else {
        // The value read replaces the hashes only when the device reports success.
        const Variant read = device->GetPar(address, type);
        if (device->GetSuccess())
            call.result = read;
    }
    comm.Session().UnlockDevice();
    return S_OK;
}

HRESULT CQVNInterface::ParSafe(Call& call)
{
    CDocComm& comm = m_doc->Comm();
    if (call.isPut()) {
        // Only the database is written while the drive reports an error.
        const int ipa = call.args[0].i4();
        DBPARS* par = m_doc->GetParDatabase().GetParByIpa(ipa);
        if (!par)
            return S_OK;
        Variant value = call.value();
        // The third argument decides whether the drive gets the value too: true while the last
        // error is 0. The notification follows only when the write was accepted.
        if (comm.Values().WriteParam(ipa, value, comm.GetLastCommError() == 0))
            m_doc->NotifyParWritten(par);
        return S_OK;
    }
    // With an error already standing the drive is not tried. Otherwise Par reads it and the error
    // is checked again, since that read may itself have failed; the file's value then replaces
    // what Par left in the result.
    if (comm.GetLastCommError() == 0) {
        const HRESULT hr = Par(call);
        if (comm.GetLastCommError() == 0)
            return hr;
    }
    return ParFileValue(call);
}

HRESULT CQVNInterface::Packet(Call& call)
{
    const int command = call.args[0].toInt();
    const QString out = call.text(1);
    const int lenIn = call.args[2].i4();
    // The reply buffer is the caller's to size, within bounds.
    if (lenIn < -1 || lenIn > kMaxPacketReply)
        return E_INVALIDARG;
    CDocComm& comm = m_doc->Comm();
    CDeviceMng* device = comm.Session().LockDevice(true, CDriveSession::Wait::Interactive);
    if (!device)
        return E_FAIL;
    // Each character carries one byte, its low eight bits: U+0041 and U+0141 both send 0x41. Zero
    // bytes are sent like others, as the length comes from the text's size.
    QByteArray tx(out.size(), '\0');
    for (qsizetype i = 0; i < out.size(); ++i)
        tx[i] = char(out[i].unicode() & 0xFF);
    // A length of 0 is kept as it is and gives an empty buffer; only -1 asks for the default.
    const int capacity = lenIn == -1 ? kDefaultPacketReply : lenIn;
    QByteArray rx(capacity, '\0');
    // Holds the buffer's size on entry and the reply's length on return. The device is unlocked
    // before that length is judged, so the failure path leaves no lock behind.
    int received = capacity;
    const bool ok = device->Packet(command, reinterpret_cast<const uint8_t*>(tx.constData()), int(tx.size()),
        reinterpret_cast<uint8_t*>(rx.data()), &received);
    comm.Session().UnlockDevice();
    // A reply that claims more than the buffer holds is no reply.
    if (!ok || received < 0 || received > capacity)
        return E_FAIL;
    // The reverse of the packing above, one character for each byte. The cast to uchar keeps 0xFF
    // as U+00FF instead of a negative value, and zero bytes stay in the text.
    QString in(received, QChar(0));
    for (int i = 0; i < received; ++i)
        in[i] = QChar(uchar(rx[i]));
    call.result = in;
    return S_OK;
}

HRESULT CQVNInterface::SetDeviceAddress(Call& call)
{
    // Without a device nothing is set, and the script still gets S_OK.
    if (CDeviceMng* device = m_doc->GetDeviceMng())
        device->SetAddress(short(call.args[0].toInt()));
    return S_OK;
}

HRESULT CQVNInterface::GetIpaFromAlias(Call& call)
{
    call.result = int32_t(m_doc->GetParDatabase().GetIpaByName(call.text(0)));
    return S_OK;
}

HRESULT CQVNInterface::ValidateValue(Call& call)
{
    // With no handler for the event the value is accepted. When a handler ran, its answer in
    // accept decides.
    bool accept = true;
    const bool called
        = m_doc->Comm().Session().Events().OnValidateValue(call.args[0].i4(), call.args[1], accept);
    call.result = !called || accept;
    return S_OK;
}

// ---------------------------------------------------------------- global variables and recipes

HRESULT CQVNInterface::GlobalVar(Call& call)
{
    const QString name = call.text(0);
    switch (call.dispid) {
    case 15:
        call.result = m_doc->CreateGlobalVar(name);
        return S_OK;
    case 16:
        call.result = m_doc->DeleteGlobalVar(name);
        return S_OK;
    case 46:
        // This member answers with the integer 1 or 0; creating and deleting hand on what the
        // document returned.
        call.result = int32_t(m_doc->SetGlobalVar(name, call.args[1]) ? 1 : 0);
        return S_OK;
    default:
        call.result = m_doc->GetGlobalVar(name);
        return S_OK;
    }
}

HRESULT CQVNInterface::CreateRecipe(Call& call)
{
    const Variant& ipaList = call.args[1];
    const Variant& valueList = call.args[2];
    // Only an array of variants is taken. An array with typed elements, such as one of VT_I4, is
    // refused.
    const auto isList = [](const Variant& v) { return v.vt() == VarType(VT_ARRAY | VT_VARIANT); };
    call.result = false;
    // The lists are paired by position, so they must be equally long: parameters 10 and 20 with
    // the values "1" and "2" give 10 the first value and 20 the second.
    if (!isList(ipaList) || !isList(valueList) || ipaList.array().size() != valueList.array().size())
        return S_FALSE;
    std::vector<int> ipas;
    QStringList texts;
    for (const Variant& v : ipaList.array()) {
        bool ok = false;
        // One entry that is no number ends the call before the document is reached, so no recipe
        // is made from part of a list.
        ipas.push_back(v.toInt(&ok));
        if (!ok)
            return S_FALSE;
    }
    for (const Variant& v : valueList.array())
        texts << v.toString();
    call.result = m_doc->CreateRecipeXml(call.text(0), ipas, texts);
    return S_OK;
}

// ---------------------------------------------------------------- the template

HRESULT CQVNInterface::TemplateNodes(Call& call)
{
    // The caller's own query on a read-only copy of the template.
    const std::shared_ptr<const CZelXml> snapshot = m_doc->TemplateSnapshot();
    // Null is set first, so each refusal below leaves a defined result along with S_FALSE.
    call.result = Variant::null();
    if (!snapshot)
        return S_FALSE;
    const auto nodes = selectIn(*snapshot, nullptr, call.text(0));
    // Id 36 asks for a single node, so an empty selection counts as not found. For the list member
    // it is a valid answer, a list of length 0.
    if (!nodes || (call.dispid == 36 && nodes->empty()))
        return S_FALSE;
    // The node or list shares the snapshot, which keeps the tree alive for as long as a script
    // holds the object.
    if (call.dispid == 36)
        call.result = CXmlNodeObject::Make(snapshot, nodes->front());
    else
        call.result = Variant::fromObject(std::make_shared<CXmlNodeListObject>(snapshot, *nodes));
    return S_OK;
}
