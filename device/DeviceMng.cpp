/*
 * Reads and writes drive values over one open link, which is either a Modbus link or a GDB link,
 * and can hold a raw serial port beside it. Open() parses the connection string, builds the link
 * and sets active_ once it is open. A single-value request checks the link, works out the value's
 * layout, node and register, and then makes one exchange. Block transfers run in the order Init,
 * Add, Execute, and Execute groups the listed items into exchanges. Requests record their outcome
 * through finish(), so the success flag and error code describe the latest one.
 */
#include "device/DeviceMng.h"

#include "device/GdbRemote.h"
#include "device/ModbusExchange.h"
#include "device/ModbusLink.h"
#include "device/PortRegistry.h"
#include "device/SerialPort.h"

#include <QLoggingCategory>

#include <cmath>

Q_LOGGING_CATEGORY(lcDevice, "ulvek.device")

using namespace ulvek::device;

namespace {

constexpr int kMaxTimeOutMs = 60000;

// The comparison is exact and the parser keeps the case as written, so "modbus" matches none of
// the protocols and Open() answers ErrNotSupported.
bool isModbusRtu(const QString& protocol)
{
    return protocol == QLatin1String("Modbus");
}

bool isModbusTcp(const QString& protocol)
{
    return protocol == QLatin1String("ModbusTCP");
}

bool isGdb(const QString& protocol)
{
    return protocol == QLatin1String("GDB");
}

// The serial line of a connection string, into the settings of either link.
template <typename Settings> void takeSerial(const CCommStringParser& parsed, Settings& settings)
{
    settings.baud = parsed.GetBaud();
    settings.parity = parsed.GetParity();
    settings.dataBits = parsed.GetDataBits();
    settings.stopBits = parsed.GetStopBits();
}

// Values of the kind argument of Packet(): 512 and 513 go out on the Modbus link, 1 and 2 on the
// GDB link.
constexpr int kPacketKind512 = 512;
constexpr int kPacketKind513 = 513;
constexpr int kGdbFlashNext = 1;
constexpr int kGdbRun = 2;

int32_t askCallback(IMultipleParsCallback* cb, const Exchange& ex, int total, int status)
{
    if (!cb)
        return IMultipleParsCallback::GoOn;
    // Preset, so that a callback which leaves the answer alone lets the transfer go on.
    int32_t answer = IMultipleParsCallback::GoOn;
    cb->OnMultipleParsResult(ex.first, ex.count, total, status, Variant(int32_t(ex.startRegister)), &answer);
    return answer;
}

// One exchange of a block transfer: tries it, tells the callback, and tries
// again while the callback answers Repeat to a failure (a success has nothing
// to repeat). `rc` is the last try's result; returns the last answer.
template <typename Attempt>
int32_t exchangeAsked(IMultipleParsCallback* cb, const Exchange& ex, int total, int& rc, Attempt attempt)
{
    int32_t answer = IMultipleParsCallback::GoOn;
    do {
        rc = attempt();
        answer = askCallback(cb, ex, total, rc);
        // Without this a callback that answers Repeat to everything would keep a successful
        // exchange going round. There is no limit on tries after failures: the callback's answer
        // ends them, and without a callback there is one try.
        if (rc == ErrNone && answer == IMultipleParsCallback::Repeat)
            answer = IMultipleParsCallback::GoOn;
    } while (answer == IMultipleParsCallback::Repeat);
    return answer;
}

} // namespace

CDeviceMng::CDeviceMng(bool, void*)
{ }

// The raw port is claimed in the registry under this object's address, so the claim has to be
// given back before the object goes away.
CDeviceMng::~CDeviceMng()
{
    CloseComm();
    Close();
}

QString CDeviceMng::GetErrorText(int code)
{
    // Codes from ErrExceptionBase up carry the Modbus exception number as their offset: base + 2
    // gives "Modbus exception 2 (illegal data address)". Numbers with an empty name or beyond the
    // table are shown without one. This test comes first, so the library's own codes must lie
    // below the base.
    if (code >= ErrExceptionBase) {
        static const char* const names[]
            = { "", "illegal function", "illegal data address", "illegal data value", "server device failure",
                  "acknowledge", "server device busy", "negative acknowledge", "memory parity error", "",
                  "gateway path unavailable", "gateway target device failed to respond" };
        const int n = code - ErrExceptionBase;
        const QString name = n > 0 && n < int(std::size(names)) ? QString::fromLatin1(names[n]) : QString();
        return name.isEmpty() ? QStringLiteral("Modbus exception %1").arg(n)
                              : QStringLiteral("Modbus exception %1 (%2)").arg(n).arg(name);
    }
    switch (code) {
    case ErrNone:
        return QStringLiteral("no error");
    case ErrNotConnected:
        return QStringLiteral("not connected");
    case ErrBadArgument:
        return QStringLiteral("bad argument");
    case ErrTimeout:
        return QStringLiteral("no reply within the time-out");
    case ErrConnectionLost:
        return QStringLiteral("connection lost");
    case ErrMalformedReply:
        return QStringLiteral("malformed reply");
    case ErrOpenFailed:
        return QStringLiteral("port could not be opened");
    case ErrNotSupported:
        return QStringLiteral("not supported by this protocol");
    case ErrAborted:
        return QStringLiteral("aborted");
    case ErrPortInUse:
        return QStringLiteral("port in use");
    case ErrRefused:
        return QStringLiteral("refused by the target");
    default:
        return QStringLiteral("error %1").arg(code);
    }
}

// Records the outcome of a request and returns whether it succeeded, so callers can return its
// result directly. ErrNone wipes an earlier error. A failure is logged when messages are on and
// `what` names the operation; callers leave `what` out where they want no log line. A negative
// index is left out of the message.
bool CDeviceMng::finish(int error, const char* what, int32_t index)
{
    success_ = error == ErrNone;
    errorCode_ = error;
    if (!success_ && msgOn_ && what) {
        const QString subject = index >= 0
            ? QStringLiteral("%1 of index %2").arg(QLatin1String(what)).arg(index)
            : QString::fromLatin1(what);
        const QString port = GetPortName();
        qCWarning(lcDevice).noquote()
            << QStringLiteral("%1 on %2: %3")
                   .arg(subject, port.isEmpty() ? QStringLiteral("the raw link") : port, GetErrorText(error));
    }
    return success_;
}

// --- link

bool CDeviceMng::Open(const QString& connectionString)
{
    // The old link goes before the new string is even parsed, so after a failed Open() there is no
    // link, rather than the previous one.
    Close();
    openFailure_.clear();
    CCommStringParser parsed;
    if (!parsed.SetCommString(connectionString)) {
        openFailure_ = QStringLiteral("connection string refused: %1").arg(parsed.GetError());
        if (msgOn_)
            qCWarning(lcDevice).noquote() << openFailure_;
        return finish(ErrBadArgument);
    }
    // Either link's open: a failure is told with the port and the reason,
    // success takes the connection's settings.
    const auto opened = [&](int rc, const QString& reason = {}) {
        if (rc != ErrNone) {
            // The name comes from the local `parsed`, because GetPortName() is empty while active_
            // is false.
            openFailure_ = QStringLiteral("%1: %2").arg(parsed.GetPortName(), GetErrorText(rc));
            if (!reason.isEmpty())
                openFailure_ += QStringLiteral(" (%1)").arg(reason);
            if (msgOn_)
                qCWarning(lcDevice).noquote() << QStringLiteral("cannot open %1").arg(openFailure_);
            // Passes no operation name, since the failure has just been logged with more detail
            // than finish() has.
            return finish(rc);
        }
        // Reached when link_ or gdb_ already holds the opened link, so a true active_ means that
        // one of the two exists. checkOpen() and checkGdb() build on this.
        parsed_ = parsed;
        confString_ = parsed.GetCommString();
        node_ = static_cast<short>(parsed.GetNode());
        timeOutMs_ = parsed.GetTimeOut();
        active_ = true;
        return finish(ErrNone);
    };
    LinkSettings settings;
    const QString protocol = parsed.GetProtocol();
    // The protocol and the port type must fit together: GDB and Modbus need a COM port, ModbusTCP
    // needs TCPIP. Any other pair, such as GDB over TCPIP, ends in ErrNotSupported below.
    if (isGdb(protocol) && parsed.IsSerial()) {
        SerialSettings serial;
        takeSerial(parsed, serial);
        // Opened as a local object, so a failed one is destroyed on return and gdb_ stays null.
        auto gdb = std::make_unique<GdbLink>(parsed.GetDevicePath(), serial, parsed.GetTimeOut());
        const int rc = gdb->open();
        if (rc == ErrNone)
            gdb_ = std::move(gdb);
        return opened(rc);
    }
    if (isModbusTcp(protocol) && parsed.IsTcp()) {
        settings.tcp = true;
        settings.host = parsed.GetHost();
        settings.tcpPort = parsed.GetPort();
    } else if (isModbusRtu(protocol) && parsed.IsSerial()) {
        // The parser lets node 0 to 255 through for any protocol. The narrower RTU range is
        // checked here, before the port is touched.
        if (parsed.GetNode() < 1 || parsed.GetNode() > 247)
            return opened(ErrBadArgument, QStringLiteral("node %1 outside 1 .. 247").arg(parsed.GetNode()));
        settings.tcp = false;
        settings.devicePath = parsed.GetDevicePath();
        takeSerial(parsed, settings);
    } else {
        return opened(ErrNotSupported, protocol);
    }
    settings.timeoutMs = parsed.GetTimeOut();

    auto link = std::make_unique<ModbusLink>(settings);
    const int rc = link->open();
    // Has to be read before the move below, which leaves `link` null.
    const QString reason = rc == ErrNone ? QString() : link->openFailure();
    if (rc == ErrNone)
        link_ = std::move(link);
    return opened(rc, reason);
}

// Drops the link and both block lists, so a new Init is needed before the next Add or Execute. The
// configuration string, the failure text and the time-out stay, and so does the raw port, which
// CloseComm() ends. Calling it with nothing open does no harm.
void CDeviceMng::Close()
{
    link_.reset();
    gdb_.reset();
    active_ = false;
    parsed_ = CCommStringParser();
    node_ = -1;
    readInit_ = writeInit_ = false;
    readItems_.clear();
    writeItems_.clear();
}

bool CDeviceMng::GetActive() const
{
    return active_;
}

QString CDeviceMng::GetProtocol() const
{
    return active_ ? parsed_.GetProtocol() : QString();
}

short CDeviceMng::GetAddress() const
{
    return active_ ? node_ : short(-1);
}

// Checks the wide range 0 to 255 whatever the protocol; unitFor() applies the RTU limits when a
// request is made. A node set here lasts until the next Open() or Close().
bool CDeviceMng::SetAddress(short node)
{
    if (node < 0 || node > 255)
        return false;
    node_ = node;
    return true;
}

int CDeviceMng::GetPort() const
{
    return active_ ? parsed_.GetPort() : -1;
}

QString CDeviceMng::GetPortName() const
{
    return active_ ? parsed_.GetPortName() : QString();
}

namespace {
// One dialog for all managers in the process, empty until SetConfigDialog() is called.
CDeviceMng::ConfigDialog& configDialog()
{
    static CDeviceMng::ConfigDialog dialog;
    return dialog;
}
} // namespace

void CDeviceMng::SetConfigDialog(ConfigDialog dialog)
{
    configDialog() = std::move(dialog);
}

bool CDeviceMng::Config(bool allowProtocol)
{
    const ConfigDialog& dialog = configDialog();
    if (!dialog)
        return false;
    // The dialog works on a copy, so cancelling leaves the stored string as it was. Accepting
    // stores the new text without touching the open link; it takes effect when it is passed to
    // Open().
    QString edited = confString_;
    if (!dialog(edited, allowProtocol))
        return false;
    confString_ = edited;
    return true;
}

bool CDeviceMng::SetTimeOut(int ms)
{
    if (ms < 1 || ms > kMaxTimeOutMs)
        return false;
    // Kept here as well as in the link, because WriteData() uses it for the raw port. The next
    // successful Open() replaces it with the time-out from its connection string.
    timeOutMs_ = ms;
    if (link_)
        link_->setTimeout(ms);
    if (gdb_)
        gdb_->setTimeout(ms);
    return true;
}

bool CDeviceMng::checkOpen()
{
    // Success leaves the last error as it is, so a caller that wants it cleared has to call
    // finish() itself, as beginList() does.
    if (active_ && link_)
        return true;
    // A GDB link carries no Modbus.
    return finish(active_ && gdb_ ? ErrNotSupported : ErrNotConnected);
}

bool CDeviceMng::checkGdb()
{
    if (active_ && gdb_)
        return true;
    // Active without a GDB link means that a Modbus link is open, so the request is not supported
    // rather than not connected.
    return finish(active_ ? ErrNotSupported : ErrNotConnected);
}

// The node a request goes to: the link's, another one, or one relative to the
// link's. Modbus RTU has no replies from node 0 (broadcast), so it is refused.
int CDeviceMng::unitFor(const CCommAddr& addr, int& unit) const
{
    // With the link on node 5, an address with node 2 goes to node 2, or to node 7 when
    // kNodeRelative is set. Node -1 is tested before the flag and means the link's own node even
    // when the flag is set. The range is checked on the result, so a relative node that runs past
    // the end is refused.
    unit = node_;
    if (addr.node != -1)
        unit = (addr.flag & CCommAddr::kNodeRelative) ? node_ + addr.node : addr.node;
    const bool rtu = isModbusRtu(parsed_.GetProtocol());
    if (rtu ? (unit < 1 || unit > 247) : (unit < 0 || unit > 255))
        return ErrBadArgument;
    return ErrNone;
}

// Finds the link's own node for requests that carry no address. It goes through finish() on
// success too, which clears the previous error before the exchange starts.
bool CDeviceMng::linkUnit(int& unit)
{
    if (!checkOpen())
        return false;
    return finish(unitFor(CCommAddr::None(), unit));
}

// The status is one unsigned word, 0 to 65535, so -1 cannot be mistaken for a reading.
long CDeviceMng::GetDeviceStatus()
{
    int unit = 0;
    if (!linkUnit(unit))
        return -1;
    uint16_t word = 0;
    const int rc = link_->readInputRegisters(unit, kStatusInputRegister, 1, &word);
    if (!finish(rc, "status read", -1))
        return -1;
    return word;
}

// --- single values

Variant CDeviceMng::readValue(int unit, int32_t index, const ValueLayout& layout)
{
    // A negative register means that the index has no place in the register space. The sum keeps
    // the whole value inside it: two registers from 65534 end at 65536 and pass, from 65535 they
    // are refused.
    const int reg = slotRegister(index);
    if (reg < 0 || reg + layout.registers > 65536) {
        finish(ErrBadArgument);
        return Variant();
    }
    uint16_t words[kMaxReadRegisters] = {};
    const int rc = link_->readHoldingRegisters(unit, reg, layout.registers, words);
    if (!finish(rc, "read", index))
        return Variant();
    return decodeValue(layout, words, stringLittleEndian_);
}

bool CDeviceMng::writeValue(int unit, int32_t index, const ValueLayout& layout, const Variant& value)
{
    // The last condition protects `words` below, which has room for exactly kMaxWriteRegisters.
    const int reg = slotRegister(index);
    if (reg < 0 || reg + layout.registers > 65536 || layout.registers > kMaxWriteRegisters)
        return finish(ErrBadArgument);
    uint16_t words[kMaxWriteRegisters] = {};
    // A value that does not convert is refused here, before anything is sent.
    if (!encodeValue(layout, value, stringLittleEndian_, words))
        return finish(ErrBadArgument);
    const int rc = layout.registers == 1 ? link_->writeRegister(unit, reg, words[0])
                                         : link_->writeRegisters(unit, reg, layout.registers, words);
    return finish(rc, "write", index);
}

Variant CDeviceMng::GetPar(int32_t index, int32_t subindex, int vartype)
{
    // ForIpa() gives node -1 and no flags, so the request goes to the link's own node and an empty
    // vartype is not turned into a string.
    CCommAddr addr = CCommAddr::ForIpa(index);
    addr.subindex = subindex;
    return GetPar(addr, vartype);
}

Variant CDeviceMng::GetPar(const CCommAddr& addr, int vartype)
{
    if (!checkOpen())
        return Variant();
    // A string address settles the type when the caller names none, and its subindex is then the
    // length. A type given by the caller wins over the flag.
    if ((addr.flag & CCommAddr::kString) && vartype == VT_EMPTY)
        vartype = VT_BSTR;
    ValueLayout layout;
    if (!readLayout(vartype, addr.subindex, layout)) {
        finish(ErrBadArgument);
        return Variant();
    }
    int unit = 0;
    if (const int rc = unitFor(addr, unit); rc != ErrNone) {
        finish(rc);
        return Variant();
    }
    return readValue(unit, addr.index, layout);
}

bool CDeviceMng::SetPar(const Variant& value, int32_t index, int32_t subindex, int vartype)
{
    CCommAddr addr = CCommAddr::ForIpa(index);
    addr.subindex = subindex;
    return SetPar(value, addr, vartype);
}

bool CDeviceMng::SetPar(const Variant& value, const CCommAddr& addr, int vartype)
{
    // Link, layout and node are checked in the same order as in GetPar(), so the same mistake
    // gives the same error for reading and writing, and all of it comes before the exchange.
    if (!checkOpen())
        return false;
    if ((addr.flag & CCommAddr::kString) && vartype == VT_EMPTY)
        vartype = VT_BSTR;
    ValueLayout layout;
    if (!writeLayout(vartype, addr.subindex, value, layout))
        return finish(ErrBadArgument);
    int unit = 0;
    if (const int rc = unitFor(addr, unit); rc != ErrNone)
        return finish(rc);
    return writeValue(unit, addr.index, layout, value);
}

// Fills `out` with `count` raw registers for the typed getters below, which skip the layout step.
// `out` must have room for `count` words.
bool CDeviceMng::readWords(int32_t index, int count, uint16_t* out)
{
    int unit = 0;
    if (!linkUnit(unit))
        return false;
    const int reg = slotRegister(index);
    if (reg < 0)
        return finish(ErrBadArgument);
    return finish(link_->readHoldingRegisters(unit, reg, count, out), "read", index);
}

// Returns 0 on failure, which is also a possible value, so a caller that must tell them apart has
// to look at the recorded error. The same goes for the other typed getters. The subindex is not
// used.
unsigned short CDeviceMng::GetParWord(int32_t index, int32_t)
{
    uint16_t w = 0;
    return readWords(index, 1, &w) ? w : 0;
}

unsigned long CDeviceMng::GetParDWord(int32_t index, int32_t)
{
    uint16_t w[2] = {};
    // The first register is the high half: words 0x0001 and 0x0002 give 0x00010002, which is
    // 65538.
    return readWords(index, 2, w) ? (static_cast<unsigned long>(w[0]) << 16) | w[1] : 0;
}

int CDeviceMng::GetParInt(int32_t index, int32_t)
{
    uint16_t w = 0;
    // The cast brings back the sign: 0xFFFF is returned as -1 and not 65535.
    return readWords(index, 1, &w) ? static_cast<int16_t>(w) : 0;
}

float CDeviceMng::GetParFloat(int32_t index, int32_t)
{
    uint16_t w[2] = {};
    return readWords(index, 2, w) ? registersToFloat(w) : 0.0f;
}

// Inputs and outputs are addressed by the index itself, without slotRegister(), so the full range
// 0 to 65535 is allowed.
bool CDeviceMng::bitUnit(int32_t index, int& unit)
{
    if (!linkUnit(unit))
        return false;
    if (index < 0 || index > 65535)
        return finish(ErrBadArgument);
    return true;
}

bool CDeviceMng::GetInputD(int32_t index, int32_t)
{
    int unit = 0;
    if (!bitUnit(index, unit))
        return false;
    bool on = false;
    // finish() stands on the left so that it runs whatever the bit is. False means either off or
    // failed, and the recorded error tells which.
    return finish(link_->readDiscreteInput(unit, index, on), "input read", index) && on;
}

bool CDeviceMng::GetOutputD(int32_t index, int32_t)
{
    int unit = 0;
    if (!bitUnit(index, unit))
        return false;
    bool on = false;
    return finish(link_->readCoil(unit, index, on), "output read", index) && on;
}

bool CDeviceMng::SetParWord(unsigned short value, int32_t index, int32_t subindex)
{
    return SetPar(Variant(static_cast<uint16_t>(value)), index, subindex, VT_UI2);
}

bool CDeviceMng::SetParDWord(unsigned long value, int32_t index, int32_t subindex)
{
    // The interface's DWORD is 32 bits; a wider value would lose its high bits.
    if (value > 0xFFFFFFFFul) {
        // A closed link is reported ahead of the bad value, as SetPar() would do. The result is
        // false either way.
        return checkOpen() && finish(ErrBadArgument);
    }
    return SetPar(Variant(static_cast<uint32_t>(value)), index, subindex, VT_UI4);
}

bool CDeviceMng::SetParFloat(float value, int32_t index, int32_t subindex)
{
    return SetPar(Variant(value), index, subindex, VT_R4);
}

bool CDeviceMng::SetOutputD(bool on, int32_t index, int32_t)
{
    int unit = 0;
    if (!bitUnit(index, unit))
        return false;
    return finish(link_->writeCoil(unit, index, on), "output write", index);
}

// --- block transfers

bool CDeviceMng::put_Feature(int feature, const Variant& value)
{
    // A boolean counts as 1 or 0, anything else has to convert to an integer. The outcome is told
    // by the return value alone; the last error is not touched.
    bool ok = value.vt() == VT_BOOL;
    const int32_t n = ok ? (value.boolVal() ? 1 : 0) : value.toInt(&ok);
    if (!ok)
        return false;
    switch (feature) {
    case FeatureReadMaxRegs:
        // A value out of range is pulled to the nearest limit and still accepted, so get_Feature()
        // may return something other than what was put. The upper limit matters, because the block
        // read buffer holds kMaxReadRegisters words.
        readMaxRegs_ = std::clamp<int32_t>(n, 1, kMaxReadRegisters);
        return true;
    case FeatureReadMaxHoles:
        readMaxHoles_ = std::max<int32_t>(n, 0);
        return true;
    case FeatureWriteMaxRegs:
        writeMaxRegs_ = std::clamp<int32_t>(n, 1, kMaxWriteRegisters);
        return true;
    case FeatureStringLittleEndian:
        // Block writes encode their values in WriteMultiplePars_Add(), so a change here does not
        // reach items already listed. Block reads decode in Execute and do follow it.
        stringLittleEndian_ = n != 0;
        return true;
    default:
        return false;
    }
}

Variant CDeviceMng::get_Feature(int feature) const
{
    switch (feature) {
    case FeatureReadMaxRegs:
        return Variant::fromInt(readMaxRegs_, VT_INT);
    case FeatureReadMaxHoles:
        return Variant::fromInt(readMaxHoles_, VT_INT);
    case FeatureWriteMaxRegs:
        return Variant::fromInt(writeMaxRegs_, VT_INT);
    case FeatureStringLittleEndian:
        return Variant(stringLittleEndian_);
    default:
        return Variant();
    }
}

bool CDeviceMng::beginList(std::vector<BlockItem>& items, bool& init)
{
    // The old list goes even when the link turns out to be closed; `init` is then false, and Add
    // and Execute refuse until an Init succeeds.
    items.clear();
    init = checkOpen();
    if (init)
        finish(ErrNone);
    return init;
}

// Span i describes item i. That order must hold, because the exchanges built from the spans are
// used to index the item list.
std::vector<BlockSpan> CDeviceMng::spansOf(const std::vector<BlockItem>& items)
{
    std::vector<BlockSpan> spans;
    spans.reserve(items.size());
    for (const BlockItem& it : items)
        spans.push_back({ it.start, it.layout.registers, it.layout.slotSpan() });
    return spans;
}

bool CDeviceMng::ReadMultiplePars_Init()
{
    return beginList(readItems_, readInit_);
}

bool CDeviceMng::ReadMultiplePars_Add(int32_t index, int32_t subindex, int vartype)
{
    BlockItem item;
    item.start = slotRegister(index);
    // The order of the tests matters: readLayout() fills in item.layout, and the register count is
    // used after it. A refused item is not listed, and those added before it stay.
    if (!readInit_ || item.start < 0 || !readLayout(vartype, subindex, item.layout)
        || item.start + item.layout.registers > 65536)
        return finish(readInit_ ? ErrBadArgument : ErrNotConnected);
    readItems_.push_back(std::move(item));
    return finish(ErrNone);
}

// An empty or null variant means no callback and is fine. Anything else has to be an object that
// implements the interface, otherwise `ok` becomes false. The pointer returned does not own the
// object, so the caller has to hold it.
IMultipleParsCallback* CDeviceMng::callbackOf(const Variant& v, bool& ok)
{
    ok = true;
    if (v.isEmpty() || v.isNull())
        return nullptr;
    if (v.vt() == VT_UNKNOWN) {
        if (auto* cb = dynamic_cast<IMultipleParsCallback*>(v.object().get()))
            return cb;
    }
    ok = false;
    return nullptr;
}

bool CDeviceMng::ReadMultiplePars_Execute(const Variant& callback, Variant& results)
{
    bool ok = false;
    IMultipleParsCallback* cb = callbackOf(callback, ok);
    if (!ok) {
        // Even a refused call gives one empty value for each listed item, so the result has the
        // size the caller expects.
        results = Variant(std::vector<Variant>(readItems_.size()));
        return finish(ErrBadArgument);
    }
    // Keeps the callback alive for the whole transfer.
    const std::shared_ptr<IVariantObject> hold = callback.vt() == VT_UNKNOWN ? callback.object() : nullptr;
    return ReadMultiplePars_Execute(cb, results);
}

bool CDeviceMng::ReadMultiplePars_Execute(IMultipleParsCallback* cb, Variant& results)
{
    const int total = static_cast<int>(readItems_.size());
    // Filled in place: copying thousands of values into the result at the
    // end would cost as much as decoding them.
    results = Variant(std::vector<Variant>());
    std::vector<Variant>& values = results.arrayForWrite();
    // Sized before the checks, with one entry per item in the order added. Items that are not read
    // stay empty, which marks them for the caller. `values` refers to the array inside `results`,
    // so `results` must not be assigned again during the transfer.
    values.resize(readItems_.size());
    if (!readInit_)
        return finish(ErrNotConnected);
    int unit = 0;
    if (!linkUnit(unit))
        return false;

    // Grouped anew at each Execute, so limits changed after Add still count. The items stay
    // listed, and the same list can be read again without another Init.
    const std::vector<Exchange> exchanges = groupReads(spansOf(readItems_), readMaxRegs_, readMaxHoles_);

    int lastError = ErrNone;
    uint16_t words[kMaxReadRegisters] = {};
    for (const Exchange& ex : exchanges) {
        int rc = ErrNone;
        const int32_t answer = exchangeAsked(cb, ex, total, rc, [&] {
            const int tried = link_->readHoldingRegisters(unit, ex.startRegister, ex.registerCount, words);
            if (tried != ErrNone) {
                // The division turns the first item's register back into an index for the message.
                finish(tried, "block read", readItems_[ex.first].start / kSlotRegisters);
                return tried;
            }
            // Before the callback hears of the exchange, so that it finds the values.
            for (int i = ex.first; i < ex.first + ex.count; ++i) {
                const BlockItem& it = readItems_[i];
                // The buffer begins at the exchange's first register: an item at register 104 in
                // an exchange from 100 is decoded from words + 4.
                values[i]
                    = decodeValue(it.layout, words + (it.start - ex.startRegister), stringLittleEndian_);
            }
            return tried;
        });
        if (rc != ErrNone)
            lastError = rc;
        // Values from earlier exchanges stay in the result, the rest are empty, and ErrAborted
        // replaces whatever error the exchange had.
        if (answer == IMultipleParsCallback::Abort)
            return finish(ErrAborted);
    }
    // A failed exchange does not stop the ones after it, so the call returns true and the recorded
    // error is that of the last exchange that failed for good. The call is needed for success too:
    // a try that failed and then worked on repeat has left its error behind.
    finish(lastError);
    return true;
}

bool CDeviceMng::WriteMultiplePars_Init()
{
    return beginList(writeItems_, writeInit_);
}

bool CDeviceMng::WriteMultiplePars_Add(int32_t index, int32_t subindex, int vartype, const Variant& value)
{
    if (!writeInit_)
        return finish(ErrNotConnected);
    BlockItem item;
    item.start = slotRegister(index);
    if (item.start < 0 || !writeLayout(vartype, subindex, value, item.layout)
        || item.start + item.layout.registers > 65536 || item.layout.registers > kMaxWriteRegisters)
        return finish(ErrBadArgument);
    // The value is encoded now and kept as registers. A bad one is refused at Add, and a later
    // change to the caller's variable has no effect. The words must be allocated first, because
    // encodeValue() writes straight into them.
    item.words.assign(item.layout.registers, 0);
    if (!encodeValue(item.layout, value, stringLittleEndian_, item.words.data()))
        return finish(ErrBadArgument);
    writeItems_.push_back(std::move(item));
    return finish(ErrNone);
}

bool CDeviceMng::WriteMultiplePars_Execute(const Variant& callback)
{
    bool ok = false;
    IMultipleParsCallback* cb = callbackOf(callback, ok);
    if (!ok)
        return finish(ErrBadArgument);
    // Holds the object until the transfer ends, since `cb` is a bare pointer into it.
    const std::shared_ptr<IVariantObject> hold = callback.vt() == VT_UNKNOWN ? callback.object() : nullptr;
    return WriteMultiplePars_Execute(cb);
}

bool CDeviceMng::WriteMultiplePars_Execute(IMultipleParsCallback* cb)
{
    if (!writeInit_)
        return finish(ErrNotConnected);
    int unit = 0;
    if (!linkUnit(unit))
        return false;

    const int total = static_cast<int>(writeItems_.size());
    const std::vector<Exchange> exchanges = groupWrites(spansOf(writeItems_), writeMaxRegs_);

    int lastError = ErrNone;
    // Shared by all exchanges, hence the clearing in the loop: otherwise a gap between two values
    // would send what the previous exchange had left there.
    uint16_t words[kMaxWriteRegisters];
    for (const Exchange& ex : exchanges) {
        // Slot padding between the values goes out as 0.
        std::fill(std::begin(words), std::end(words), uint16_t(0));
        for (int i = ex.first; i < ex.first + ex.count; ++i) {
            const BlockItem& it = writeItems_[i];
            std::copy(it.words.begin(), it.words.end(), words + (it.start - ex.startRegister));
        }
        int rc = ErrNone;
        const int32_t answer = exchangeAsked(cb, ex, total, rc, [&] {
            // The registers were put together before the first try, so a repeat sends exactly the
            // same data.
            const int tried = link_->writeRegisters(unit, ex.startRegister, ex.registerCount, words);
            if (tried != ErrNone)
                finish(tried, "block write", writeItems_[ex.first].start / kSlotRegisters);
            return tried;
        });
        if (rc != ErrNone)
            lastError = rc;
        if (answer == IMultipleParsCallback::Abort)
            return finish(ErrAborted);
    }
    // As with block reads, true means that the list was worked through, not that each write
    // succeeded; the recorded error tells that.
    finish(lastError);
    return true;
}

// --- raw link, packets, memory

bool CDeviceMng::OpenComm(int port, long baud, int dataBits, int parity, int stopBits)
{
    QString why;
    // Uses the same mapping as "COM:<n>" in a connection string, so a number names the same device
    // in both.
    const QString path = CCommStringParser::ResolveComPort(port, &why);
    if (path.isEmpty())
        return refuseRaw(why);
    return openRaw(path, baud, dataBits, parity, stopBits);
}

bool CDeviceMng::OpenComm(const QString& devicePath, long baud, int dataBits, int parity, int stopBits)
{
    QString why;
    if (!CCommStringParser::IsAllowedDevicePath(devicePath, &why))
        return refuseRaw(why);
    return openRaw(devicePath, baud, dataBits, parity, stopBits);
}

bool CDeviceMng::refuseRaw(const QString& why)
{
    // Gives up the raw port that was open before, so a refused OpenComm() does not leave the old
    // one in use. Through CloseComm() this also closes the port of a GDB link.
    CloseComm();
    if (msgOn_)
        qCWarning(lcDevice).noquote() << QStringLiteral("raw link refused: %1").arg(why);
    return finish(ErrBadArgument);
}

void CDeviceMng::releaseRaw()
{
    if (raw_) {
        // The port is closed before the claim is given back; the other way round, another user
        // could claim a port that is still open here. Without a raw port there is no claim to
        // return.
        raw_.reset();
        portregistry::releaseExclusive(rawKey_, this);
        rawKey_.clear();
    }
}

bool CDeviceMng::openRaw(const QString& devicePath, long baud, int dataBits, int parity, int stopBits)
{
    // The object's own port has to go first, or opening the same device again would run into this
    // object's own claim.
    releaseRaw();
    // The interface's numbering: parity 0 none, 1 odd, 2 even; stop bits 0
    // one, 1 one and a half (no such setting here), 2 two.
    SerialSettings settings;
    settings.baud = static_cast<int>(baud);
    settings.dataBits = dataBits;
    // '?' here and 0 for the stop bits mark a number with no matching setting. The check below
    // refuses both.
    settings.parity = parity == 0 ? 'N' : parity == 1 ? 'O' : parity == 2 ? 'E' : '?';
    settings.stopBits = stopBits == 0 ? 1 : stopBits == 2 ? 2 : 0;
    // The range is tested on the long and not on the narrowed copy. Where long has 64 bits,
    // 4294976896 would narrow to 9600 and pass as a normal rate.
    if (baud < 1 || baud > 230400 || !baudSpeed(settings.baud) || (dataBits != 7 && dataBits != 8)
        || settings.parity == '?' || settings.stopBits == 0)
        return finish(ErrBadArgument);
    const QString key = portregistry::portKey(devicePath);
    if (const int rc = portregistry::acquireExclusive(key, this); rc != ErrNone)
        return finish(rc, "raw link open");
    auto port = std::make_unique<SerialPort>();
    if (const int rc = port->open(devicePath, settings); rc != ErrNone) {
        // raw_ is not set yet, so releaseRaw() would not return this claim; it has to be done
        // here.
        portregistry::releaseExclusive(key, this);
        return finish(rc, "raw link open");
    }
    raw_ = std::move(port);
    rawKey_ = key;
    return finish(ErrNone);
}

void CDeviceMng::CloseComm()
{
    releaseRaw();
    // A GDB link loses its port as well, but the link object and active_ stay until Close().
    if (gdb_)
        gdb_->closePort();
}

bool CDeviceMng::WriteData(const uint8_t* bytes, int count)
{
    if (!raw_)
        return finish(ErrNotConnected);
    // A null pointer is accepted when there is nothing to send.
    if (count < 0 || (count > 0 && !bytes))
        return finish(ErrBadArgument);
    // The deadline is fixed once for the whole write, not per byte, and comes from the manager's
    // time-out, whereas ReadData() is given its own.
    return finish(
        raw_->writeAll(bytes, count, SerialPort::Clock::now() + std::chrono::milliseconds(timeOutMs_)),
        "raw write");
}

bool CDeviceMng::ReadData(uint8_t* bytes, int count, int timeOutMs)
{
    if (!raw_)
        return finish(ErrNotConnected);
    if (count < 0 || (count > 0 && !bytes) || timeOutMs < 0)
        return finish(ErrBadArgument);
    int got = 0;
    // No operation name is passed, so a read that runs into its time-out is not logged. How many
    // bytes had arrived by then is not passed on; the caller learns only whether all `count` came.
    return finish(raw_->readExactly(
        bytes, count, SerialPort::Clock::now() + std::chrono::milliseconds(timeOutMs), &got));
}

bool CDeviceMng::Reset()
{
    if (!raw_)
        return finish(ErrNotConnected);
    raw_->flushBoth();
    return finish(ErrNone);
}

// For 512 and 513, *rxLength is the expected reply length on entry and the received length
// afterwards, or 0 when the exchange fails. If the call is refused before the exchange, it keeps
// the caller's value.
bool CDeviceMng::Packet(int kind, const uint8_t* tx, int txLength, uint8_t* rx, int* rxLength)
{
    if (kind == kGdbFlashNext || kind == kGdbRun) {
        if (!checkGdb())
            return false;
        // These two kinds bring no reply bytes, so rx is not used and rxLength may be null.
        if (rxLength)
            *rxLength = 0;
        return finish(kind == kGdbFlashNext ? gdb_->flashNext() : gdb_->run(), "packet");
    }
    if (kind != kPacketKind512 && kind != kPacketKind513) {
        return checkOpen() && finish(ErrNotSupported);
    }
    int unit = 0;
    if (!linkUnit(unit))
        return false;
    // 512 needs the serial Modbus protocol; 513 goes over either Modbus link.
    if (kind == kPacketKind512 && !isModbusRtu(parsed_.GetProtocol()))
        return finish(ErrNotSupported);
    if (!tx || !rx || !rxLength)
        return finish(ErrBadArgument);
    const int expected = *rxLength;
    const uint8_t function = kind == kPacketKind512 ? FnPacket512 : FnPacket513;
    const int rc = link_->packet(unit, function, tx, txLength, rx, expected);
    *rxLength = rc == ErrNone ? expected : 0;
    return finish(rc, "packet");
}

bool CDeviceMng::ReadMemory(uint32_t address, uint16_t length, uint8_t* buffer)
{
    // Memory and flash calls need a GDB link: ErrNotSupported on a Modbus link, ErrNotConnected
    // without one. The buffer must hold `length` bytes, and a null one is refused even when the
    // length is 0.
    if (!checkGdb())
        return false;
    if (!buffer)
        return finish(ErrBadArgument);
    return finish(gdb_->readMemory(address, length, buffer), "memory read");
}

bool CDeviceMng::WriteMemory(uint32_t address, uint16_t length, const uint8_t* data)
{
    if (!checkGdb())
        return false;
    if (!data)
        return finish(ErrBadArgument);
    return finish(gdb_->writeMemory(address, length, data), "memory write");
}

// Takes an address and no length, so how much is erased is up to the GDB link and its target.
bool CDeviceMng::EraseFlash(uint32_t address)
{
    if (!checkGdb())
        return false;
    return finish(gdb_->eraseFlash(address), "flash erase");
}
