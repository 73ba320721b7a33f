/*
 * Plays a drive as a Modbus server: it keeps tables of registers and bits, answers request PDUs
 * from them and spoils answers on demand. A request goes through process, which moves the
 * simulated values, lets the armed faults force an exception, silence or a drop, and otherwise has
 * execute read or write the tables. An optional target adds a loader mode, packet functions and
 * the sync, m16c and gdb channels. The entry points take mutex_, and the helpers that work on the
 * tables expect it to be held. The clock and the log sink are called with it free.
 */
#include "tools/drivesim/DriveSimCore.h"

#include "tools/drivesim/NameTable.h"
#include "tools/drivesim/ValueLayout.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace ulvek::drivesim {

namespace {

// Modbus addresses are 16 bits wide, so they run 0 .. 65535 and this is the exclusive end.
constexpr int kAddressSpace = 65536;
// Quantity limits of the Modbus application protocol, per function.
constexpr int kMaxReadBits = 2000;
// 125 registers make 250 data bytes, which still fits the one-byte count in front of the data.
constexpr int kMaxReadRegisters = 125;
// 1968 bits pack into 246 bytes; with the 6 bytes before the data that is a 252-byte request, the
// same as 123 registers give.
constexpr int kMaxWriteBits = 1968;
constexpr int kMaxWriteRegisters = 123;
// Function 23 has 10 bytes before its data instead of 6, so two registers fewer fit: 10 + 2 * 121
// = 252.
constexpr int kMaxReadWriteWrite = 121;

// High byte first, as Modbus sends it: the bytes 12h 34h give 1234h. The casts keep a byte of 80h
// or more from being sign-extended. Bounds are the caller's job: at + 1 must lie inside the PDU.
int u16(const QByteArray& pdu, int at)
{
    return (static_cast<uint8_t>(pdu[at]) << 8) | static_cast<uint8_t>(pdu[at + 1]);
}

void putU16(QByteArray& out, int v)
{
    out.append(static_cast<char>((v >> 8) & 0xFF));
    out.append(static_cast<char>(v & 0xFF));
}

// The high bit marks an exception, so function 3 comes back as 83h. process tests that bit to tell
// a refused request from one carried out.
QByteArray exceptionPdu(uint8_t function, uint8_t code)
{
    QByteArray out;
    out.append(static_cast<char>(function | 0x80));
    out.append(static_cast<char>(code));
    return out;
}

// The end is exclusive: address 65535 fits with a count of 1 but not with 2. A count of 0 passes,
// so the request handlers check the quantity themselves.
bool inSpace(int first, int count)
{
    return first >= 0 && count >= 0 && first + count <= kAddressSpace;
}

// The address ranges a request touches, for faults limited to addresses.
std::vector<std::pair<int, int>> touchedRanges(const QByteArray& pdu)
{
    // Stays empty for a request too short to hold an address and for functions not listed below; a
    // fault limited to addresses then never matches.
    std::vector<std::pair<int, int>> ranges;
    if (pdu.size() < 5)
        return ranges;
    const int fc = static_cast<uint8_t>(pdu[0]);
    switch (fc) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 15:
    case 16:
        // A quantity of 0 counts as 1 here, so even a request that will be refused touches its
        // start address and can meet a fault set there.
        ranges.emplace_back(u16(pdu, 1), std::max(1, u16(pdu, 3)));
        break;
    case 5:
    case 6:
        ranges.emplace_back(u16(pdu, 1), 1);
        break;
    // Function 23 has a read block and a write block. The read block goes in first, which is why
    // LogEntry::address reports that one; the write block takes 9 bytes to be readable.
    case 23:
        ranges.emplace_back(u16(pdu, 1), std::max(1, u16(pdu, 3)));
        if (pdu.size() >= 9)
            ranges.emplace_back(u16(pdu, 5), std::max(1, u16(pdu, 7)));
        break;
    default:
        break;
    }
    return ranges;
}

// A negative first address means the fault is not limited to addresses and matches every request,
// even one without an address.
bool faultMatches(const Fault& f, const QByteArray& pdu)
{
    if (f.firstAddress < 0)
        return true;
    // A last address below the first stands for a single address. With a fault on 10 .. 20, a read
    // of 3 registers from 8 covers 8 .. 10 and matches, while 2 registers from 8 end at 9 and do
    // not.
    const int last = f.lastAddress < f.firstAddress ? f.firstAddress : f.lastAddress;
    for (const auto& [first, count] : touchedRanges(pdu)) {
        if (first <= last && first + count - 1 >= f.firstAddress)
            return true;
    }
    return false;
}

} // namespace

namespace {

// Both directions of the name lookup use this table, and the log shows these names too, so a new
// kind needs a row here.
const NameRow<FaultKind> kFaultKindNames[] = {
    { FaultKind::NoReply, "no-reply" },
    { FaultKind::Exception, "exception" },
    { FaultKind::DelayReply, "delay" },
    { FaultKind::DropAfter, "drop-after" },
    { FaultKind::FailNth, "fail-nth" },
    { FaultKind::WrongUnitId, "wrong-unit" },
    { FaultKind::WrongTransactionId, "wrong-transaction" },
    { FaultKind::WrongProtocolId, "wrong-protocol" },
    { FaultKind::ShortFrame, "short-frame" },
    { FaultKind::BadCrc, "bad-crc" },
    { FaultKind::ByteByByte, "byte-by-byte" },
};

} // namespace

QString faultKindName(FaultKind kind)
{
    return nameOf(kFaultKindNames, kind);
}

std::optional<FaultKind> faultKindFromName(const QString& name)
{
    return valueNamed(kFaultKindNames, name);
}

namespace {

// What the front end will do to a reply, for the log (" (delay 50 ms,
// bad-crc)", or nothing), so that it tells why a client saw something else.
QString framingNote(const Response& r)
{
    QStringList framing;
    if (r.delayMs > 0)
        framing << QStringLiteral("delay %1 ms").arg(r.delayMs);
    // ByteByByte has to stay the last entry: the gap is appended to framing.last() below and would
    // otherwise land on another flag's name.
    const std::pair<bool, FaultKind> flags[] = { { r.wrongUnitId, FaultKind::WrongUnitId },
        { r.wrongTransactionId, FaultKind::WrongTransactionId },
        { r.wrongProtocolId, FaultKind::WrongProtocolId }, { r.shortFrame, FaultKind::ShortFrame },
        { r.badCrc, FaultKind::BadCrc }, { r.byteByByte, FaultKind::ByteByByte } };
    for (const auto& [set, kind] : flags) {
        if (set)
            framing << faultKindName(kind);
    }
    // A gap of 1 ms is the smallest applyFaults sets, and the note leaves it out.
    if (r.byteByByte && r.byteGapMs > 1)
        framing.last() += QStringLiteral(" %1 ms apart").arg(r.byteGapMs);
    return framing.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(framing.join(QStringLiteral(", ")));
}

} // namespace

// Gives -1 when the request holds no address. For function 23 it is the start of the read block.
int LogEntry::address() const
{
    const auto r = touchedRanges(request);
    return r.empty() ? -1 : r.front().first;
}

// Gives the quantity as the client sent it, so 0 stays 0 although touchedRanges counts it as 1.
// Functions 5 and 6 carry a value in those bytes, hence the fixed 1.
int LogEntry::quantity() const
{
    const int fc = functionCode();
    if (touchedRanges(request).empty())
        return -1;
    return fc == 5 || fc == 6 ? 1 : u16(request, 3);
}

// Entries with a channel name come from the sync, m16c and gdb traffic and show no unit; Modbus
// entries leave the channel empty. A dash stands for no reply.
QString LogEntry::toText() const
{
    if (!channel.isEmpty()) {
        // GDB packets are text; the boot synchronisation's bytes are not.
        const auto show = [this](const QByteArray& b) {
            if (b.isEmpty())
                return QStringLiteral("-");
            return channel == u"gdb" ? QString::fromLatin1(b) : QString::fromLatin1(b.toHex(' '));
        };
        // The four strings go into one arg call, which fills their places in a single pass.
        // Chained calls would also replace a %1 that happens to be part of a GDB packet. The hex
        // dumps further down hold no percent sign, so chaining does no harm there.
        return QStringLiteral("%1 s%2 %3 > %4 < %5 %6")
            .arg(seq)
            .arg(session)
            .arg(channel, show(request), show(reply), outcome);
    }
    return QStringLiteral("%1 s%2 u%3 > %4 < %5 %6")
        .arg(seq)
        .arg(session)
        .arg(unit)
        .arg(QString::fromLatin1(request.toHex(' ')))
        .arg(reply.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(reply.toHex(' ')))
        .arg(outcome);
}

// Milliseconds become seconds with three padded decimals: 12007 is shown as 12.007, not 12.7.
QString LogEntry::toLogLine() const
{
    return QStringLiteral("%1.%2 %3")
        .arg(timeMs / 1000)
        .arg(timeMs % 1000, 3, 10, QLatin1Char('0'))
        .arg(toText());
}

// Storage exists for the whole address space from the start, so a word is found by plain indexing;
// state alone decides whether an address is there for a client.
DriveSimCore::Table::Table()
    : words(kAddressSpace, 0)
    , state(kAddressSpace, Undefined)
{ }

// Padding counts as defined, so a read across a value and its padding succeeds. One undefined
// address, or a range leaving the address space, fails the whole range.
bool DriveSimCore::Table::allDefined(int first, int count) const
{
    if (!inSpace(first, count))
        return false;
    for (int a = first; a < first + count; ++a) {
        if (state[static_cast<size_t>(a)] == Undefined)
            return false;
    }
    return true;
}

// An address only moves upwards here: undefined becomes padding or value, and padding can become
// value. Defining a value does not touch its word, so what was stored stays.
void DriveSimCore::Table::define(int first, int count, uint8_t how)
{
    first = std::clamp(first, 0, kAddressSpace);
    const int end = std::clamp(first + std::max(count, 0), 0, kAddressSpace);
    for (int a = first; a < end; ++a) {
        uint8_t& st = state[static_cast<size_t>(a)];
        // Padding never turns a value register (of a neighbour, or of a bare
        // map) into one that drops writes.
        if (how == Value || st == Undefined) {
            st = how;
            if (how == Padding)
                words[static_cast<size_t>(a)] = 0;
        }
    }
}

// Only value registers take the word; padding keeps reading 0 and the client is not told. The
// address is not checked here, so callers have to do it first.
void DriveSimCore::Table::store(int address, uint16_t value)
{
    if (state[static_cast<size_t>(address)] == Value)
        words[static_cast<size_t>(address)] = value;
}

std::optional<uint16_t> DriveSimCore::Table::word(int address) const
{
    if (!allDefined(address, 1))
        return std::nullopt;
    return words[static_cast<size_t>(address)];
}

// Bits use the same 16-bit tables as registers, one word per bit. The caller checks the address,
// since the index below is used as it is.
void DriveSimCore::Table::setBit(int address, bool on)
{
    define(address, 1);
    words[static_cast<size_t>(address)] = on ? 1 : 0;
}

// Null for register types and for types without a device value. addMover counts on this to turn
// away what it cannot move.
const DriveSimCore::Table* DriveSimCore::bitTable(int type) const
{
    switch (objectKindOf(type)) {
    case ObjectKind::Coil:
        return &coils_;
    case ObjectKind::DiscreteInput:
        return &inputs_;
    default:
        return nullptr;
    }
}

DriveSimCore::DriveSimCore() = default;

void DriveSimCore::setUnitId(uint8_t unit)
{
    std::lock_guard lock(mutex_);
    unit_ = unit;
}

uint8_t DriveSimCore::unitId() const
{
    std::lock_guard lock(mutex_);
    return unit_;
}

void DriveSimCore::setStatusWord(uint16_t status)
{
    std::lock_guard lock(mutex_);
    status_ = status;
}

// Returns the word as it was set. With a target, a client that reads it sees bit 7 replaced by the
// loader state, see readInputRegisters.
uint16_t DriveSimCore::statusWord() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

// Registers already filled are not converted. A text placed before the change would be decoded
// with the new byte order afterwards, so set this before placing strings.
void DriveSimCore::setStringLittleEndian(bool little)
{
    std::lock_guard lock(mutex_);
    stringLittleEndian_ = little;
}

void DriveSimCore::defineAll()
{
    std::lock_guard lock(mutex_);
    holding_.define(0, kAddressSpace);
    coils_.define(0, kAddressSpace);
    inputs_.define(0, kAddressSpace);
}

void DriveSimCore::defineHoldingRegisters(int first, int count)
{
    std::lock_guard lock(mutex_);
    holding_.define(first, count);
}

void DriveSimCore::defineCoils(int first, int count)
{
    std::lock_guard lock(mutex_);
    coils_.define(first, count);
}

void DriveSimCore::defineDiscreteInputs(int first, int count)
{
    std::lock_guard lock(mutex_);
    inputs_.define(first, count);
}

// Defines the register as a value on the way, so unlike a client's write this reaches padding as
// well, and the register takes client writes from then on. An address out of range is ignored.
void DriveSimCore::setHoldingRegister(int address, uint16_t value)
{
    if (!inSpace(address, 1))
        return;
    std::lock_guard lock(mutex_);
    holding_.define(address, 1, Value);
    holding_.words[static_cast<size_t>(address)] = value;
}

void DriveSimCore::setCoil(int address, bool on)
{
    if (!inSpace(address, 1))
        return;
    std::lock_guard lock(mutex_);
    coils_.setBit(address, on);
}

void DriveSimCore::setDiscreteInput(int address, bool on)
{
    if (!inSpace(address, 1))
        return;
    std::lock_guard lock(mutex_);
    inputs_.setBit(address, on);
}

std::optional<uint16_t> DriveSimCore::holdingRegister(int address) const
{
    std::lock_guard lock(mutex_);
    return holding_.word(address);
}

// An empty result means the coil is not defined, which is something else than off.
std::optional<bool> DriveSimCore::coil(int address) const
{
    std::lock_guard lock(mutex_);
    const auto w = coils_.word(address);
    return w ? std::optional<bool>(*w != 0) : std::nullopt;
}

std::optional<bool> DriveSimCore::discreteInput(int address) const
{
    std::lock_guard lock(mutex_);
    const auto w = inputs_.word(address);
    return w ? std::optional<bool>(*w != 0) : std::nullopt;
}

// Not all or nothing: parameters that fit are placed even if others fail, and each failure appends
// one message. The lock is held for the whole list, so no request sees half of it.
bool DriveSimCore::setParameters(const std::vector<Parameter>& params, QStringList* errors)
{
    std::lock_guard lock(mutex_);
    bool all = true;
    for (const Parameter& p : params) {
        QString why;
        if (!placeParameter(p, &why)) {
            all = false;
            if (errors)
                errors->append(why);
        }
    }
    return all;
}

bool DriveSimCore::setParameter(const Parameter& param, QString* error)
{
    std::lock_guard lock(mutex_);
    return placeParameter(param, error);
}

// Tests everything before it changes a table, so a parameter that is refused leaves no trace. For
// bits the index is the address itself; numbers and strings go to the registers that firstRegister
// gives. The caller holds the lock.
bool DriveSimCore::placeParameter(const Parameter& p, QString* error)
{
    const auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("parameter at index %1 (type %2): %3").arg(p.index).arg(p.type).arg(why);
        return false;
    };
    switch (objectKindOf(p.type)) {
    case ObjectKind::None:
        return fail(QStringLiteral("no device value for this type"));
    case ObjectKind::Coil:
    case ObjectKind::DiscreteInput: {
        // setBit does not check its address, so this test must come first.
        if (!inSpace(p.index, 1))
            return fail(QStringLiteral("address out of range"));
        bitTable(p.type)->setBit(p.index, p.number != 0);
        return true;
    }
    case ObjectKind::Registers:
        break;
    }
    if (p.index < 0 || p.index > kMaxIndex)
        return fail(QStringLiteral("index outside 0 .. %1").arg(kMaxIndex));
    const int first = firstRegister(p.index);
    const int span = slotRegisterCount(p.type, p.length);
    // The span includes the padding behind the value, so the whole of it has to fit.
    if (!inSpace(first, span))
        return fail(QStringLiteral("string runs past the last register"));
    // The value is encoded into a separate vector first; if it does not fit, the registers still
    // hold the old one.
    std::vector<uint16_t> words;
    if (isStringType(p.type)) {
        const int n = stringLength(p.type, p.length);
        if (n < 1 || n > kMaxStringLength)
            return fail(QStringLiteral("string length %1 outside 1 .. %2").arg(n).arg(kMaxStringLength));
        if (!encodeText(p.text, n, stringLittleEndian_, &words))
            return fail(
                QStringLiteral("text \"%1\" does not fit %2 ISO 8859-1 characters").arg(p.text).arg(n));
    } else if (!encodeNumber(p.number, p.type, &words)) {
        return fail(QStringLiteral("value %1 does not fit the type").arg(p.number));
    }
    // With one word in a span of two, the first register becomes a value and the second padding,
    // unless that one already was a value. The define must come before the copy, as it is what
    // makes the registers visible.
    holding_.define(first, static_cast<int>(words.size()), Value);
    holding_.define(first + static_cast<int>(words.size()), span - static_cast<int>(words.size()), Padding);
    for (size_t i = 0; i < words.size(); ++i)
        holding_.words[static_cast<size_t>(first) + i] = words[i];
    return true;
}

// Empty for strings, for types without a device value and for addresses not defined. Bits come
// back as 0 or 1.
std::optional<double> DriveSimCore::parameterNumber(int index, int type) const
{
    std::lock_guard lock(mutex_);
    switch (objectKindOf(type)) {
    case ObjectKind::Coil:
    case ObjectKind::DiscreteInput: {
        const auto w = bitTable(type)->word(index);
        return w ? std::optional<double>(*w) : std::nullopt;
    }
    case ObjectKind::Registers: {
        if (isStringType(type) || index < 0 || index > kMaxIndex)
            return std::nullopt;
        const int first = firstRegister(index);
        // decodeNumber gets a bare pointer into the table, so the registers of the value have to
        // be checked beforehand.
        if (!holding_.allDefined(first, valueRegisterCount(type, 0)))
            return std::nullopt;
        return decodeNumber(&holding_.words[static_cast<size_t>(first)], type);
    }
    case ObjectKind::None:
        break;
    }
    return std::nullopt;
}

// The tests on n keep a length below 1 or above kMaxStringLength away from the register check and
// the decoding.
std::optional<QString> DriveSimCore::parameterText(int index, int type, int length) const
{
    std::lock_guard lock(mutex_);
    const int n = stringLength(type, length);
    if (!isStringType(type) || index < 0 || index > kMaxIndex || n < 1 || n > kMaxStringLength)
        return std::nullopt;
    const int first = firstRegister(index);
    if (!holding_.allDefined(first, valueRegisterCount(type, n)))
        return std::nullopt;
    return decodeText(&holding_.words[static_cast<size_t>(first)], n, stringLittleEndian_);
}

// Defines the moved address here, because writeValue stores into value registers only and would
// drop each update otherwise. A mover for a string or for a type without a device value is
// ignored.
void DriveSimCore::addMover(const Mover& mover)
{
    std::lock_guard lock(mutex_);
    if (objectKindOf(mover.type) == ObjectKind::Registers && !isStringType(mover.type) && mover.index >= 0
        && mover.index <= kMaxIndex) {
        const int n = valueRegisterCount(mover.type, 0);
        holding_.define(firstRegister(mover.index), n, Value);
        // With n = 1 the second register of the pair becomes padding; with n = 2 the count is 0
        // and nothing is defined.
        holding_.define(firstRegister(mover.index) + n, 2 - n, Padding);
    } else if (Table* t = bitTable(mover.type)) {
        t->define(mover.index, 1);
    } else {
        return;
    }
    movers_.push_back(mover);
}

// The values written last stay in the tables; they just stop moving.
void DriveSimCore::clearMovers()
{
    std::lock_guard lock(mutex_);
    movers_.clear();
}

// Moves the values without a request. As long as no clock is set this is the only thing that moves
// them, since process then leaves them alone.
void DriveSimCore::tick(int64_t nowMs)
{
    std::lock_guard lock(mutex_);
    applyMovers(nowMs);
}

void DriveSimCore::setClock(std::function<int64_t()> clock)
{
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

// The values depend on the time alone, not on the previous step, so skipped or uneven calls do not
// add up to an error. The caller holds the lock.
void DriveSimCore::applyMovers(int64_t nowMs)
{
    for (const Mover& m : movers_) {
        // At least 1 ms, as a period of 0 would make the modulo below undefined.
        const double period = static_cast<double>(std::max<int64_t>(m.periodMs, 1));
        // The phase runs from 0 up to just below 1. At 9000 ms with a period of 4000 it is 1000 /
        // 4000 = 0.25: the sine is then at offset + amplitude, the ramp at offset + a quarter of
        // the amplitude.
        const double phase = static_cast<double>(nowMs % static_cast<int64_t>(period)) / period;
        double v = m.offset;
        if (m.shape == Mover::Shape::Sine)
            v += m.amplitude * std::sin(2 * std::numbers::pi * phase);
        else
            v += m.amplitude * phase;
        // Movers run in the order they were added, so of two on the same parameter the later one
        // wins. A client's write to a moved parameter lasts until the next update.
        writeValue(m.index, m.type, v);
    }
}

// The counterpart of placeParameter for values that change while running: it defines nothing and
// reports nothing. Movers and the alarm reset use it with the lock held.
void DriveSimCore::writeValue(int index, int type, double number)
{
    // A moving bit is on in the upper half of its swing.
    if (type == TypeBoolean || type == TypeDigitalInput || type == TypeDigitalOutput)
        number = number >= 0.5 ? 1 : 0;
    switch (objectKindOf(type)) {
    case ObjectKind::Coil:
    case ObjectKind::DiscreteInput:
        if (inSpace(index, 1))
            bitTable(type)->words[static_cast<size_t>(index)] = number != 0 ? 1 : 0;
        break;
    case ObjectKind::Registers: {
        std::vector<uint16_t> words;
        if (isStringType(type) || index < 0 || index > kMaxIndex
            || !encodeNumber(clampToType(number, type), type, &words))
            break;
        // Goes through store, so a register that is undefined or padding is left as it is.
        for (size_t i = 0; i < words.size(); ++i)
            holding_.store(firstRegister(index) + static_cast<int>(i), words[i]);
        break;
    }
    case ObjectKind::None:
        break;
    }
}

// The current request count is kept with the fault, so that FailNth counts from here and not from
// the start. The order of adding matters: where several faults force an exception, the first one
// wins.
void DriveSimCore::addFault(const Fault& fault)
{
    std::lock_guard lock(mutex_);
    faults_.push_back({ fault, requestCount_, false });
}

void DriveSimCore::clearFaults()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::vector<Fault> DriveSimCore::faults() const
{
    std::lock_guard lock(mutex_);
    std::vector<Fault> out;
    for (const ArmedFault& f : faults_)
        out.push_back(f.fault);
    return out;
}

uint64_t DriveSimCore::requestCount() const
{
    std::lock_guard lock(mutex_);
    return requestCount_;
}

// For callers without a connection of their own. They share one session, so its count of answers,
// which DropAfter looks at, runs on from call to call.
Response DriveSimCore::process(uint8_t unit, const QByteArray& pdu)
{
    return process(ownSession_, unit, pdu);
}

// Goes through the whole list instead of stopping at the first match, because delays and framing
// faults combine with one another and with an exception. The exception code is returned; the rest
// goes into r. requestCount_ must already include this request.
std::optional<uint8_t> DriveSimCore::applyFaults(
    const Session& session, const QByteArray& pdu, Response& r, QString& faultName)
{
    std::optional<uint8_t> forcedException;
    for (ArmedFault& af : faults_) {
        const Fault& f = af.fault;
        switch (f.kind) {
        case FaultKind::DropAfter:
            // The count is per session and covers answered requests only. A value of 2 lets two
            // replies out and drops the third request; a value of 0 drops the first.
            if (session.answered >= static_cast<uint64_t>(std::max(f.value, 0))
                && r.action == Response::Action::Reply) {
                r.action = Response::Action::Drop;
                faultName = faultKindName(f.kind);
            }
            break;
        case FaultKind::NoReply:
            // Testing the action lets the first of several drop and no-reply faults decide; a
            // later one does not change it.
            if (faultMatches(f, pdu) && r.action == Response::Action::Reply) {
                r.action = Response::Action::NoReply;
                faultName = faultKindName(f.kind);
            }
            break;
        case FaultKind::FailNth:
            // Fires once. Armed after 7 requests with a value of 3, it hits the 10th. Addresses
            // play no part, so requests to any address count.
            if (!af.spent && requestCount_ == af.armedAt + static_cast<uint64_t>(f.value)) {
                af.spent = true;
                if (!forcedException) {
                    forcedException = static_cast<uint8_t>(f.code);
                    faultName = faultKindName(f.kind);
                }
            }
            break;
        case FaultKind::Exception:
            if (faultMatches(f, pdu) && !forcedException) {
                forcedException = static_cast<uint8_t>(f.code);
                faultName = faultKindName(f.kind);
            }
            break;
        case FaultKind::DelayReply:
            // Delays do not add up: 50 ms and 200 ms give 200 ms.
            if (faultMatches(f, pdu))
                r.delayMs = std::max(r.delayMs, f.value);
            break;
        case FaultKind::WrongUnitId:
            // The framing flags are only ever set in this loop, so one matching fault is enough
            // and a later one that does not match cannot undo it.
            r.wrongUnitId = r.wrongUnitId || faultMatches(f, pdu);
            break;
        case FaultKind::WrongTransactionId:
            r.wrongTransactionId = r.wrongTransactionId || faultMatches(f, pdu);
            break;
        case FaultKind::WrongProtocolId:
            r.wrongProtocolId = r.wrongProtocolId || faultMatches(f, pdu);
            break;
        case FaultKind::ShortFrame:
            r.shortFrame = r.shortFrame || faultMatches(f, pdu);
            break;
        case FaultKind::BadCrc:
            r.badCrc = r.badCrc || faultMatches(f, pdu);
            break;
        case FaultKind::ByteByByte:
            if (faultMatches(f, pdu)) {
                // The slowest of several byte-by-byte faults wins.
                r.byteGapMs = r.byteByByte ? std::max(r.byteGapMs, f.value) : std::max(f.value, 1);
                r.byteByByte = true;
            }
            break;
        }
    }
    return forcedException;
}

// Copies the function under the lock so that it can be called after the lock is released.
std::function<int64_t()> DriveSimCore::clockCopy() const
{
    std::lock_guard lock(mutex_);
    return clock_;
}

int64_t DriveSimCore::timeNow(const std::function<int64_t()>& clock) const
{
    // The clock is ours to call without the lock: it may be a test's.
    if (clock)
        return clock();
    // Without a clock of its own the simulator counts from started_. A steady clock is not moved
    // by changes to the system time.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_)
        .count();
}

// The checks run in a fixed order: reachable, right unit, not empty, faults, loader mode, packet
// functions, then the tables. The first that applies decides the answer. Whatever the outcome, the
// request ends up in the log.
Response DriveSimCore::process(Session& session, uint8_t unit, const QByteArray& pdu)
{
    const std::function<int64_t()> clock = clockCopy();
    const int64_t nowMs = timeNow(clock);

    Response r;
    LogEntry entry;
    entry.session = session.id;
    entry.unit = unit;
    entry.request = pdu;
    entry.timeMs = nowMs;
    {
        std::lock_guard lock(mutex_);
        // Only with a clock from setClock; otherwise tick alone moves the values. It comes before
        // the request is handled, so a read gets the values of this moment.
        if (clock)
            applyMovers(nowMs);
        const bool broadcast = unit == 0;
        // Only TCP sessions are cut off while the drive restarts; a serial one goes on to the
        // checks below.
        if (target_ && session.tcp && target_->unreachable(nowMs)) {
            // Restarting after its loader switch: the network is not up yet.
            entry.outcome = QStringLiteral("restarting");
            r.action = Response::Action::Drop;
        } else if (!broadcast && unit != unit_ && !(session.tcp && unit == 0xFF)) {
            // On a shared line another drive answers; over TCP the client
            // simply runs into its time-out, as with a gateway that finds
            // no such unit.
            entry.outcome = QStringLiteral("other unit");
            r.action = Response::Action::NoReply;
        } else if (pdu.isEmpty()) {
            entry.outcome = QStringLiteral("empty");
            r.action = Response::Action::NoReply;
            // An empty request meets no fault, but it still counts and so brings a pending FailNth
            // closer.
            ++requestCount_;
        } else {
            // Requests for another unit or during a restart do not get here, so they do not use up
            // a FailNth count. The count has to go up before applyFaults compares it.
            ++requestCount_;
            r.action = Response::Action::Reply;
            QString faultName;
            const std::optional<uint8_t> forcedException = applyFaults(session, pdu, r, faultName);
            // A drop or silence outranks a forced exception. In either case the request is not
            // carried out, so a write that meets such a fault changes no register.
            if (r.action != Response::Action::Reply) {
                entry.outcome = faultName;
            } else if (forcedException) {
                r.pdu = exceptionPdu(static_cast<uint8_t>(pdu[0]), *forcedException);
                entry.outcome = faultName;
            } else if (target_ && target_->loaderMode() && !servedInLoader(pdu)) {
                r.pdu = exceptionPdu(static_cast<uint8_t>(pdu[0]), ServerDeviceFailure);
                entry.outcome = QStringLiteral("exception 4 (loader running)");
            } else if (target_
                && (static_cast<uint8_t>(pdu[0]) == kPacketFunction512
                    || static_cast<uint8_t>(pdu[0]) == kPacketFunction513)) {
                processPacket(session, pdu, nowMs, r, entry.outcome);
            } else {
                const uint8_t fc = static_cast<uint8_t>(pdu[0]);
                // Before execute, so that the read which finds an alarm reset finished already
                // gets the new values.
                if ((fc == 3 || fc == 23) && pdu.size() >= 5)
                    beforeRead(u16(pdu, 1), u16(pdu, 3));
                r.pdu = execute(pdu);
                // Only a write that succeeded has side effects; a refused one must not restart the
                // drive or start an alarm reset.
                if (!(static_cast<uint8_t>(r.pdu[0]) & 0x80)) {
                    if ((fc == 6 || fc == 16 || fc == 23) && pdu.size() >= 5) {
                        // For function 23 the write block counts here, not the read block.
                        const int first = fc == 23 && pdu.size() >= 9 ? u16(pdu, 5) : u16(pdu, 1);
                        const int count = fc == 6         ? 1
                            : fc == 23 && pdu.size() >= 9 ? u16(pdu, 7)
                                                          : u16(pdu, 3);
                        afterWrite(false, first, count, nowMs);
                    } else if ((fc == 5 || fc == 15) && pdu.size() >= 5) {
                        afterWrite(true, u16(pdu, 1), fc == 5 ? 1 : u16(pdu, 3), nowMs);
                    }
                }
                entry.outcome = static_cast<uint8_t>(r.pdu[0]) & 0x80
                    ? QStringLiteral("exception %1").arg(static_cast<uint8_t>(r.pdu[1]))
                    : QStringLiteral("ok");
            }
            // Only a reply is held back. A drop or hang-up chosen above stays as it is, with its
            // own outcome in the log.
            if (r.action == Response::Action::Reply && broadcast) {
                // A broadcast is carried out but never answered.
                r.action = Response::Action::NoReply;
                r.pdu.clear();
                entry.outcome = QStringLiteral("broadcast");
            } else if (r.action == Response::Action::Reply) {
                entry.reply = r.pdu;
                // Exceptions count as answers too, so they bring a DropAfter fault closer.
                ++session.answered;
                entry.outcome += framingNote(r);
            }
        }
    }
    // Outside the block above, because appendLog takes the lock itself and then calls the sink
    // without it.
    appendLog(std::move(entry));
    return r;
}

// The PDU must not be empty, which process makes sure of. Each branch returns at least a function
// code, and process looks at that byte next.
QByteArray DriveSimCore::execute(const QByteArray& pdu)
{
    const uint8_t fc = static_cast<uint8_t>(pdu[0]);
    switch (fc) {
    case 1:
        return readBits(pdu, coils_);
    case 2:
        return readBits(pdu, inputs_);
    case 3:
        return readRegisters(pdu);
    case 4:
        return readInputRegisters(pdu);
    case 5:
        return writeSingleCoil(pdu);
    case 6:
        return writeSingleRegister(pdu);
    case 15:
        return writeMultipleCoils(pdu);
    case 16:
        return writeMultipleRegisters(pdu);
    case 23:
        return readWriteRegisters(pdu);
    default:
        return exceptionPdu(fc, IllegalFunction);
    }
}

// Serves functions 1 and 2, which differ only in the table; the reply repeats the function code of
// the request.
QByteArray DriveSimCore::readBits(const QByteArray& pdu, const Table& table)
{
    const uint8_t fc = static_cast<uint8_t>(pdu[0]);
    if (pdu.size() != 5)
        return exceptionPdu(fc, IllegalDataValue);
    const int first = u16(pdu, 1);
    const int count = u16(pdu, 3);
    if (count < 1 || count > kMaxReadBits)
        return exceptionPdu(fc, IllegalDataValue);
    if (!table.allDefined(first, count))
        return exceptionPdu(fc, IllegalDataAddress);
    QByteArray out;
    out.append(static_cast<char>(fc));
    // Rounds up to whole bytes: 10 bits need (10 + 7) / 8 = 2.
    const int bytes = (count + 7) / 8;
    out.append(static_cast<char>(bytes));
    for (int b = 0; b < bytes; ++b) {
        uint8_t byte = 0;
        // The lowest address goes into the lowest bit. With 10 bits, the second byte carries
        // addresses first + 8 and first + 9 in bits 0 and 1, and the rest stay 0.
        for (int bit = 0; bit < 8 && b * 8 + bit < count; ++bit) {
            if (table.words[static_cast<size_t>(first + b * 8 + bit)])
                byte |= static_cast<uint8_t>(1u << bit);
        }
        out.append(static_cast<char>(byte));
    }
    return out;
}

// Length and quantity are judged before the address, here and in the other handlers. A quantity of
// 0 at an undefined address is therefore an illegal value, not an illegal address.
QByteArray DriveSimCore::readRegisters(const QByteArray& pdu)
{
    const uint8_t fc = static_cast<uint8_t>(pdu[0]);
    if (pdu.size() != 5)
        return exceptionPdu(fc, IllegalDataValue);
    const int first = u16(pdu, 1);
    const int count = u16(pdu, 3);
    if (count < 1 || count > kMaxReadRegisters)
        return exceptionPdu(fc, IllegalDataValue);
    if (!holding_.allDefined(first, count))
        return exceptionPdu(fc, IllegalDataAddress);
    QByteArray out;
    out.append(static_cast<char>(fc));
    out.append(static_cast<char>(count * 2));
    for (int a = first; a < first + count; ++a)
        putU16(out, holding_.words[static_cast<size_t>(a)]);
    return out;
}

QByteArray DriveSimCore::readInputRegisters(const QByteArray& pdu)
{
    const uint8_t fc = 4;
    if (pdu.size() != 5)
        return exceptionPdu(fc, IllegalDataValue);
    const int first = u16(pdu, 1);
    const int count = u16(pdu, 3);
    if (count < 1 || count > kMaxReadRegisters)
        return exceptionPdu(fc, IllegalDataValue);
    // The status word is the only input register a drive serves.
    if (first != 0 || count != 1)
        return exceptionPdu(fc, IllegalDataAddress);
    QByteArray out;
    out.append(static_cast<char>(fc));
    out.append(static_cast<char>(2));
    // With a family, bit 80h tells the loader runs, whatever was set.
    uint16_t status = status_;
    // A status set to 0081h reads as 0001h while the loader is off, and one set to 0001h reads as
    // 0081h while it runs. status_ itself is not changed.
    if (target_)
        status = static_cast<uint16_t>((status & ~0x80) | (target_->loaderMode() ? 0x80 : 0));
    putU16(out, status);
    return out;
}

QByteArray DriveSimCore::writeSingleCoil(const QByteArray& pdu)
{
    const uint8_t fc = 5;
    if (pdu.size() != 5)
        return exceptionPdu(fc, IllegalDataValue);
    const int address = u16(pdu, 1);
    const int value = u16(pdu, 3);
    // A single coil is switched on with FF00h and off with 0000h; other values, such as 1, are
    // refused.
    if (value != 0x0000 && value != 0xFF00)
        return exceptionPdu(fc, IllegalDataValue);
    if (!coils_.allDefined(address, 1))
        return exceptionPdu(fc, IllegalDataAddress);
    coils_.words[static_cast<size_t>(address)] = value ? 1 : 0;
    return pdu;
}

// The request comes back as the answer even if the register is padding and store dropped the
// value, so a client learns that only by reading back.
QByteArray DriveSimCore::writeSingleRegister(const QByteArray& pdu)
{
    const uint8_t fc = 6;
    if (pdu.size() != 5)
        return exceptionPdu(fc, IllegalDataValue);
    const int address = u16(pdu, 1);
    if (!holding_.allDefined(address, 1))
        return exceptionPdu(fc, IllegalDataAddress);
    holding_.store(address, static_cast<uint16_t>(u16(pdu, 3)));
    return pdu;
}

QByteArray DriveSimCore::writeMultipleCoils(const QByteArray& pdu)
{
    const uint8_t fc = 15;
    if (pdu.size() < 6)
        return exceptionPdu(fc, IllegalDataValue);
    const int first = u16(pdu, 1);
    const int count = u16(pdu, 3);
    const int bytes = static_cast<uint8_t>(pdu[5]);
    // The byte count must agree with both the quantity and the real length, so the loop below
    // cannot run past the data: 10 coils take 2 bytes and an 8-byte PDU.
    if (count < 1 || count > kMaxWriteBits || bytes != (count + 7) / 8 || pdu.size() != 6 + bytes)
        return exceptionPdu(fc, IllegalDataValue);
    if (!coils_.allDefined(first, count))
        return exceptionPdu(fc, IllegalDataAddress);
    for (int i = 0; i < count; ++i) {
        // Coil 10 of a request is taken from byte 7 of the PDU, bit 2.
        const uint8_t byte = static_cast<uint8_t>(pdu[6 + i / 8]);
        coils_.words[static_cast<size_t>(first + i)] = (byte >> (i % 8)) & 1;
    }
    // The answer is the function code, start address and quantity, without the data.
    return pdu.left(5);
}

QByteArray DriveSimCore::writeMultipleRegisters(const QByteArray& pdu)
{
    const uint8_t fc = 16;
    if (pdu.size() < 6)
        return exceptionPdu(fc, IllegalDataValue);
    const int first = u16(pdu, 1);
    const int count = u16(pdu, 3);
    const int bytes = static_cast<uint8_t>(pdu[5]);
    if (count < 1 || count > kMaxWriteRegisters || bytes != count * 2 || pdu.size() != 6 + bytes)
        return exceptionPdu(fc, IllegalDataValue);
    // Tests the whole range before the first store, so a refused write changes nothing.
    if (!holding_.allDefined(first, count))
        return exceptionPdu(fc, IllegalDataAddress);
    for (int i = 0; i < count; ++i)
        holding_.store(first + i, static_cast<uint16_t>(u16(pdu, 6 + 2 * i)));
    return pdu.left(5);
}

QByteArray DriveSimCore::readWriteRegisters(const QByteArray& pdu)
{
    const uint8_t fc = 23;
    if (pdu.size() < 10)
        return exceptionPdu(fc, IllegalDataValue);
    const int readFirst = u16(pdu, 1);
    const int readCount = u16(pdu, 3);
    const int writeFirst = u16(pdu, 5);
    const int writeCount = u16(pdu, 7);
    const int bytes = static_cast<uint8_t>(pdu[9]);
    if (readCount < 1 || readCount > kMaxReadRegisters || writeCount < 1 || writeCount > kMaxReadWriteWrite
        || bytes != writeCount * 2 || pdu.size() != 10 + bytes)
        return exceptionPdu(fc, IllegalDataValue);
    // Both blocks are checked before anything is stored, so an undefined read address also
    // prevents the write.
    if (!holding_.allDefined(readFirst, readCount) || !holding_.allDefined(writeFirst, writeCount))
        return exceptionPdu(fc, IllegalDataAddress);
    // The write happens before the read (the protocol's order for function 23).
    for (int i = 0; i < writeCount; ++i)
        holding_.store(writeFirst + i, static_cast<uint16_t>(u16(pdu, 10 + 2 * i)));
    QByteArray out;
    out.append(static_cast<char>(fc));
    out.append(static_cast<char>(readCount * 2));
    for (int a = readFirst; a < readFirst + readCount; ++a)
        putU16(out, holding_.words[static_cast<size_t>(a)]);
    return out;
}

// --- targets

void DriveSimCore::processPacket(
    const Session& session, const QByteArray& pdu, int64_t nowMs, Response& r, QString& outcome)
{
    // Wraps the target's answer into a PDU with function code and byte count. The caller has made
    // sure that there is a target and holds the lock.
    const uint8_t fc = static_cast<uint8_t>(pdu[0]);
    // Function code, byte count, that many bytes.
    if (pdu.size() < 2 || static_cast<uint8_t>(pdu[1]) != pdu.size() - 2) {
        r.pdu = exceptionPdu(fc, IllegalDataValue);
        outcome = QStringLiteral("exception 3");
        return;
    }
    const std::optional<DriveTarget::Answer> a = target_->packet(fc, pdu.mid(2), session.tcp, nowMs);
    if (!a) {
        r.pdu = exceptionPdu(fc, IllegalFunction);
        outcome = QStringLiteral("exception 1");
        return;
    }
    outcome = a->outcome;
    // An answer without a reply tells how the silence looks to the client; a hang-up goes before a
    // drop if both are set.
    if (!a->reply) {
        r.action = a->hangUp ? Response::Action::HangUp
            : a->drop        ? Response::Action::Drop
                             : Response::Action::NoReply;
        return;
    }
    r.pdu.clear();
    r.pdu.append(static_cast<char>(fc));
    r.pdu.append(static_cast<char>(a->bytes.size()));
    r.pdu.append(a->bytes);
    // A delay from a fault and one from the target do not add up, the longer one counts.
    r.delayMs = std::max(r.delayMs, a->delayMs);
    r.garbled = a->garbled || (a->badChecksum && session.tcp); // TCP has no checksum to spoil
    // On a serial line the bad checksum is shown as a bad CRC of the frame; one that a fault asked
    // for is kept.
    r.badCrc = r.badCrc || (a->badChecksum && !session.tcp);
}

// Of the registers, only 2 and 3 are readable: 2 registers from 2 end at 4 and pass, 3 registers
// from 2 end at 5 and do not. Everything else gets the exception for a running loader.
bool DriveSimCore::servedInLoader(const QByteArray& pdu) const
{
    const uint8_t fc = static_cast<uint8_t>(pdu[0]);
    if (fc == 4 || fc == kPacketFunction512 || fc == kPacketFunction513)
        return true;
    // Index 1's slot holds the hardware release, which the loader knows too.
    return fc == 3 && pdu.size() >= 5 && u16(pdu, 1) >= 2 && u16(pdu, 1) + u16(pdu, 3) <= 4;
}

// Triggers what a drive does when certain parameters are written: the target hears of its restart
// and syncro index, and the alarm reset starts. Runs after the values are stored.
void DriveSimCore::afterWrite(bool coils, int first, int count, int64_t nowMs)
{
    // A register belongs to index register / 2; a coil's address is its index.
    const auto touches = [&](int index) {
        // A negative index means the feature is off, so no write can touch it.
        if (index < 0)
            return false;
        // Either register of a pair is enough. Index 5 owns 10 and 11: a write to 11 alone touches
        // it, one of 2 registers from 8 ends at 9 and does not.
        return coils ? first <= index && index < first + count
                     : first <= 2 * index + 1 && 2 * index < first + count;
    };
    if (target_) {
        const TargetSettings& t = target_->settings();
        if (touches(t.restartIndex))
            target_->indexWritten(t.restartIndex, nowMs);
        if (touches(t.syncroIndex))
            target_->indexWritten(t.syncroIndex, nowMs);
    }
    if (touches(alarm_.resetIndex)) {
        resetArmed_ = true;
        resetLeft_ = alarm_.busyPolls;
        // Replaces what the client has just written, so its next reads show the reset as busy.
        // Writing again during a reset starts the countdown anew.
        writeValue(alarm_.resetIndex, alarm_.resetType, alarm_.busyValue);
    }
}

// Lets a running alarm reset advance with each read of its registers instead of with time. With
// busyPolls at 2, two reads still see the busy value and the third gets 0.
void DriveSimCore::beforeRead(int first, int count)
{
    if (!resetArmed_ || alarm_.resetIndex < 0)
        return;
    const int reg = 2 * alarm_.resetIndex;
    if (reg + 1 < first || reg >= first + count)
        return;
    // A negative count matches neither branch, so such a reset stays busy for good.
    if (resetLeft_ > 0) {
        --resetLeft_;
    } else if (resetLeft_ == 0) {
        // Done: the reset parameter reads 0 and the alarms are gone.
        resetArmed_ = false;
        writeValue(alarm_.resetIndex, alarm_.resetType, 0);
        if (alarm_.alarmIndex >= 0)
            writeValue(alarm_.alarmIndex, alarm_.alarmType, 0);
    }
}

// Replaces the whole target, so memory, faults and loader mode of the previous one are gone.
// Family::None takes it away and leaves a plain Modbus drive.
void DriveSimCore::setTarget(const TargetSettings& settings)
{
    std::lock_guard lock(mutex_);
    target_ = settings.family == Family::None ? nullptr : std::make_unique<DriveTarget>(settings);
    if (target_) {
        // The hardware release lives in index 1's slot; the loader serves it.
        holding_.define(2, 1, Value);
        holding_.define(3, 1, Padding);
    }
}

Family DriveSimCore::family() const
{
    std::lock_guard lock(mutex_);
    return target_ ? target_->family() : Family::None;
}

bool DriveSimCore::loaderMode() const
{
    std::lock_guard lock(mutex_);
    return target_ && target_->loaderMode();
}

void DriveSimCore::setLoaderMode(bool on)
{
    std::lock_guard lock(mutex_);
    if (target_)
        target_->setLoaderMode(on);
}

bool DriveSimCore::gdbListening() const
{
    std::lock_guard lock(mutex_);
    return target_ && target_->gdbListening();
}

void DriveSimCore::openBootWindow()
{
    // The time is fetched before the lock is taken, since a clock from setClock may call back into
    // this object.
    const int64_t nowMs = timeNow(clockCopy());
    std::lock_guard lock(mutex_);
    if (target_)
        target_->openBootWindow(nowMs);
}

bool DriveSimCore::loadMemory(uint32_t address, const QByteArray& bytes)
{
    std::lock_guard lock(mutex_);
    return target_ && target_->memory().load(address, bytes);
}

std::optional<QByteArray> DriveSimCore::memory(uint32_t address, int count) const
{
    std::lock_guard lock(mutex_);
    if (!target_)
        return std::nullopt;
    return target_->memory().read(address, count);
}

void DriveSimCore::addTargetFault(const TargetFault& fault)
{
    std::lock_guard lock(mutex_);
    if (target_)
        target_->addFault(fault);
}

void DriveSimCore::clearTargetFaults()
{
    std::lock_guard lock(mutex_);
    if (target_)
        target_->clearFaults();
}

std::vector<TargetFault> DriveSimCore::targetFaults() const
{
    std::lock_guard lock(mutex_);
    return target_ ? target_->faults() : std::vector<TargetFault>();
}

// Without a target there is no other protocol to choose from, so the bytes are Modbus.
DriveTarget::Route DriveSimCore::routeOf(uint8_t firstByte, int baud) const
{
    std::lock_guard lock(mutex_);
    return target_ ? target_->routeOf(firstByte, baud) : DriveTarget::Route::Modbus;
}

namespace {

// Marks the answer as raw: its bytes go into pdu as they are, with no function code or byte count
// in front as processPacket adds them.
Response lineResponse(const DriveTarget::Answer& a)
{
    Response r;
    r.raw = true;
    if (a.reply) {
        r.action = Response::Action::Reply;
        r.pdu = a.bytes;
        r.delayMs = a.delayMs;
    } else {
        r.action = a.hangUp ? Response::Action::HangUp
            : a.drop        ? Response::Action::Drop
                            : Response::Action::NoReply;
    }
    return r;
}

} // namespace

// Traffic on this channel does not change requestCount_ or the session's count of answers, so it
// does not affect FailNth or DropAfter. The same holds for m16c and gdb.
Response DriveSimCore::processSync(Session& session, uint8_t byte, int baud)
{
    const int64_t nowMs = timeNow(clockCopy());
    LogEntry entry;
    entry.session = session.id;
    entry.channel = QStringLiteral("sync");
    entry.request = QByteArray(1, static_cast<char>(byte));
    entry.timeMs = nowMs;
    Response r;
    {
        std::lock_guard lock(mutex_);
        // Without a target nobody listens: the response stays at its defaults and nothing is
        // logged.
        if (!target_)
            return r;
        const DriveTarget::Answer a = target_->sync(byte, baud, nowMs);
        r = lineResponse(a);
        entry.reply = a.reply ? a.bytes : QByteArray();
        entry.outcome = a.outcome;
    }
    appendLog(std::move(entry));
    return r;
}

Response DriveSimCore::processM16c(Session& session, const QByteArray& unit, int baud)
{
    const int64_t nowMs = timeNow(clockCopy());
    LogEntry entry;
    entry.session = session.id;
    entry.channel = QStringLiteral("m16c");
    entry.request = unit;
    entry.timeMs = nowMs;
    Response r;
    {
        std::lock_guard lock(mutex_);
        if (!target_)
            return r;
        const DriveTarget::Answer a = target_->m16c(unit, baud);
        r = lineResponse(a);
        entry.reply = a.reply ? a.bytes : QByteArray();
        entry.outcome = a.outcome;
    }
    appendLog(std::move(entry));
    return r;
}

bool DriveSimCore::m16cRunning() const
{
    std::lock_guard lock(mutex_);
    return target_ && target_->m16cRunning();
}

// Does nothing unless the target is of family Yub.
void DriveSimCore::startM16cLoader()
{
    std::lock_guard lock(mutex_);
    if (target_ && target_->family() == Family::Yub)
        target_->startM16c();
}

Response DriveSimCore::processGdb(Session& session, const QByteArray& unit)
{
    const int64_t nowMs = timeNow(clockCopy());
    LogEntry entry;
    entry.session = session.id;
    entry.channel = QStringLiteral("gdb");
    entry.request = unit;
    entry.timeMs = nowMs;
    Response r;
    {
        std::lock_guard lock(mutex_);
        if (!target_)
            return r;
        const DriveTarget::Answer a = target_->gdb(unit);
        r = lineResponse(a);
        // Acknowledgements would double the log, so they return before an entry is made; the
        // response still goes out.
        if (a.outcome.isEmpty())
            return r; // an acknowledgement
        entry.reply = a.reply ? a.bytes : QByteArray();
        entry.outcome = a.outcome;
    }
    appendLog(std::move(entry));
    return r;
}

void DriveSimCore::setAlarmReset(const AlarmReset& reset)
{
    std::lock_guard lock(mutex_);
    alarm_ = reset;
    // A reset still counting down belongs to the old settings; left armed, it would write to the
    // new indexes.
    resetArmed_ = false;
    if (reset.resetIndex >= 0 && reset.resetIndex <= kMaxIndex) {
        const int n = valueRegisterCount(reset.resetType, 0);
        holding_.define(firstRegister(reset.resetIndex), n, Value);
        holding_.define(firstRegister(reset.resetIndex) + n, 2 - n, Padding);
        // The reset can be written as a register or as a coil of the same index. Both are defined,
        // and afterWrite reacts to either.
        coils_.define(reset.resetIndex, 1);
    }
}

// Must be called without the lock. Numbering and storing happen under it, waking the waiters and
// calling the sink do not, so a sink may use this object. With several threads the sink can get
// entries out of order; seq tells the true one.
void DriveSimCore::appendLog(LogEntry entry)
{
    std::function<void(const LogEntry&)> sink;
    {
        std::lock_guard lock(mutex_);
        entry.seq = ++logSeq_;
        // Counts entries that have already fallen out of the log as well, so waitForLog can wait
        // for more than logLimit_ keeps.
        ++logSinceClear_;
        log_.push_back(entry);
        while (log_.size() > logLimit_)
            log_.pop_front();
        // Copied under the lock, so a setLogSink at the same time cannot replace the function
        // during the call.
        sink = sink_;
    }
    logChanged_.notify_all();
    if (sink)
        sink(entry);
}

std::vector<LogEntry> DriveSimCore::log() const
{
    std::lock_guard lock(mutex_);
    return { log_.begin(), log_.end() };
}

// Starts the count for waitForLog again at 0, while seq runs on, so numbers stay unique across a
// clear.
void DriveSimCore::clearLog()
{
    std::lock_guard lock(mutex_);
    log_.clear();
    logSinceClear_ = 0;
}

void DriveSimCore::setLogLimit(size_t entries)
{
    std::lock_guard lock(mutex_);
    // At least one entry is kept; a limit of 0 acts as 1. Shrinking drops the oldest entries at
    // once.
    logLimit_ = std::max<size_t>(entries, 1);
    while (log_.size() > logLimit_)
        log_.pop_front();
}

void DriveSimCore::setLogSink(std::function<void(const LogEntry&)> sink)
{
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

// Waits until that many entries have been logged since the last clearLog and returns false on
// time-out. To wait for the effect of an action, clear the log before the action, not after it.
bool DriveSimCore::waitForLog(size_t entries, int timeoutMs) const
{
    std::unique_lock lock(mutex_);
    // The wait gives up the lock, so requests can be handled meanwhile. The condition is tested
    // first, so entries logged before the call count, and a time-out of 0 or less just checks.
    return logChanged_.wait_for(
        lock, std::chrono::milliseconds(std::max(timeoutMs, 0)), [&] { return logSinceClear_ >= entries; });
}

} // namespace ulvek::drivesim
