/*
 * Plays the part of a drive's boot loader, GDB stub and memory as plain functions from request
 * bytes to an Answer. Packets, M16C commands, sync bytes and GDB units each have their own entry
 * point, which gives up if silent_ is set, asks faultsFor() what the armed faults do to this
 * request, and only then runs the command on the shared TargetMemory. The caller uses routeOf() to
 * pick the entry point for a serial byte. Earlier requests matter: a parameter write opens the
 * boot window or starts the stub, and flash must be erased before a 0 bit can become 1.
 */
#include "tools/drivesim/DriveSimTarget.h"

#include "tools/drivesim/NameTable.h"

#include <QStringList>

#include <algorithm>
#include <cctype>

namespace ulvek::drivesim {

namespace {

// Counts memory bytes, not hex digits, so the longest m reply has 8192 digits. The limit also
// keeps the count within an int for TargetMemory::read().
constexpr int kMaxGdbMemory = 4096;

// The caller must have checked that at + 3 is inside the array. The bytes 00 40 00 00 give 0x4000.
uint32_t le32(const QByteArray& b, int at)
{
    // Each char goes through uint8_t first: where char is signed, 0x80 would otherwise spread ones
    // over the higher bytes.
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at]))
        | (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8)
        | (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16)
        | (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24);
}

// Gives 0 to 65535, never a negative number, so the result can serve as a length directly. The
// caller checks that both bytes exist.
int le16(const QByteArray& b, int at)
{
    return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8);
}

// GDB's checksum: the sum of the data bytes modulo 256, two hex digits.
QByteArray gdbChecksum(const QByteArray& data, int add = 0)
{
    // A nonzero add makes a checksum that is wrong on purpose: "OK" sums to 0x9A and gives "9a",
    // with add 1 it gives "9b".
    unsigned sum = static_cast<unsigned>(add);
    for (const char c : data)
        sum += static_cast<uint8_t>(c);
    return QByteArray::number(sum & 0xFF, 16).rightJustified(2, '0');
}

// A hex number that is the whole text; nullopt otherwise.
std::optional<uint64_t> hexNumber(const QByteArray& text)
{
    // Sixteen digits fill 64 bits exactly, so a text that passes here cannot overflow the result.
    if (text.isEmpty() || text.size() > 16)
        return std::nullopt;
    bool ok = false;
    const uint64_t v = text.toULongLong(&ok, 16);
    // toULongLong takes a "0x" prefix and blanks; the protocol does not.
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    return ok ? std::optional<uint64_t>(v) : std::nullopt;
}

// "<address>,<count>" of the m and M packets.
struct MemoryArgs {
    uint64_t address = 0;
    uint64_t count = 0;
};

// Both numbers are hex: "4000,10" is address 0x4000 and count 16. out is left alone unless both
// parse, and the count's range is left for gdbCommand() to check.
bool memoryArgs(const QByteArray& text, MemoryArgs& out)
{
    const QList<QByteArray> parts = text.split(',');
    if (parts.size() != 2)
        return false;
    const std::optional<uint64_t> address = hexNumber(parts[0]);
    const std::optional<uint64_t> count = hexNumber(parts[1]);
    if (!address || !count)
        return false;
    out = MemoryArgs { *address, *count };
    return true;
}

// Both ends belong to their range, so 0 to 0x3FFF and 0x3FFF to 0x5000 overlap by one address.
bool overlaps(int64_t aFirst, int64_t aLast, int64_t bFirst, int64_t bLast)
{
    return aFirst <= bLast && bFirst <= aLast;
}

} // namespace

namespace {

const NameRow<Family> kFamilyNames[] = {
    { Family::Ejd, "ejd" },
    { Family::Ozd, "ozd" },
    { Family::Iqf, "iqf" },
    { Family::Yub, "yub" },
};

// These names also end up in an Answer's outcome, by way of faultsFor(), so renaming one changes
// the log text as well as what targetFaultFromName() takes.
const NameRow<TargetFaultKind> kTargetFaultNames[] = {
    { TargetFaultKind::NoReply, "no-reply" },
    { TargetFaultKind::Garbled, "garbled" },
    { TargetFaultKind::BadChecksum, "bad-checksum" },
    { TargetFaultKind::Refusal, "refusal" },
    { TargetFaultKind::DropAfter, "drop" },
    { TargetFaultKind::HangUp, "hang-up" },
    { TargetFaultKind::SlowErase, "slow-erase" },
    { TargetFaultKind::VerifyMismatch, "verify-mismatch" },
};

} // namespace

QString familyName(Family family)
{
    return nameOf(kFamilyNames, family);
}

std::optional<Family> familyFromName(const QString& name)
{
    return valueNamed(kFamilyNames, name);
}

TargetSettings TargetSettings::forFamily(Family family)
{
    TargetSettings s;
    s.family = family;
    // Sixteen blocks of 0x4000 end at 0x40000. Yub's 64 end at 0x100000, exactly where RAM begins,
    // so more or larger blocks would run into it.
    constexpr uint32_t kBlock = 0x4000;
    const uint32_t blocks = family == Family::Yub ? 64 : 16;
    for (uint32_t i = 0; i < blocks; ++i)
        s.flashBlocks.push_back({ i * kBlock, kBlock });
    s.ram.push_back({ 0x100000, 0x10000 });
    return s;
}

QString targetFaultName(TargetFaultKind kind)
{
    return nameOf(kTargetFaultNames, kind);
}

std::optional<TargetFaultKind> targetFaultFromName(const QString& name)
{
    return valueNamed(kTargetFaultNames, name);
}

// --- memory

void TargetMemory::setLayout(std::vector<MemoryRange> flashBlocks, std::vector<MemoryRange> ram)
{
    flash_ = std::move(flashBlocks);
    ram_ = std::move(ram);
    // Stored bytes belong to the old layout. Without them flash reads as erased and RAM as zero.
    stored_.clear();
}

// A count of 0 is checked as one byte. For 0x3FF0 and count 0x20 with blocks of 0x4000, the first
// pass finds block 0 and moves to 0x4000, the second finds block 1 and moves to 0x8000, which is
// past the end.
bool TargetMemory::inFlash(uint64_t address, uint64_t count) const
{
    // A range may span neighbouring blocks: every byte must be in one.
    for (uint64_t a = address; a < address + std::max<uint64_t>(count, 1);) {
        const auto it
            = std::find_if(flash_.begin(), flash_.end(), [a](const MemoryRange& b) { return b.holds(a, 1); });
        if (it == flash_.end())
            return false;
        // The sum is taken in 64 bits, so a block that ends at 0x100000000 moves the loop forward
        // instead of back to 0.
        a = uint64_t(it->first) + it->size;
    }
    return true;
}

// The whole range must lie in a single RAM range, whereas inFlash() lets it run over neighbouring
// blocks. A count of 0 is again checked as one byte.
bool TargetMemory::inRam(uint64_t address, uint64_t count) const
{
    return std::any_of(ram_.begin(), ram_.end(),
        [&](const MemoryRange& r) { return r.holds(address, std::max<uint64_t>(count, 1)); });
}

// Only bytes that were written are stored. The rest get their value from where they lie, which is
// why an erase needs to do no more than forget them.
uint8_t TargetMemory::at(uint64_t address) const
{
    const auto it = stored_.find(address);
    if (it != stored_.end())
        return it->second;
    return inFlash(address, 1) ? 0xFF : 0x00;
}

void TargetMemory::put(uint64_t address, uint8_t value)
{
    stored_[address] = value;
}

// All or nothing: one address outside flash and RAM refuses the whole read. A count of 0 gives an
// empty array, not nullopt, and a range may mix flash and RAM since each byte is tested by itself.
std::optional<QByteArray> TargetMemory::read(uint64_t address, int count) const
{
    if (count < 0)
        return std::nullopt;
    for (int i = 0; i < count; ++i) {
        if (!inFlash(address + i, 1) && !inRam(address + i, 1))
            return std::nullopt;
    }
    QByteArray out(count, '\0');
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<char>(at(address + i));
    return out;
}

// Unlike programFlash(), this can turn a stored 0 bit back into 1, as an image is placed without
// an erase. All addresses are tested before the first byte is stored, so a refused image changes
// nothing.
bool TargetMemory::load(uint64_t address, const QByteArray& bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (!inFlash(address + i, 1) && !inRam(address + i, 1))
            return false;
    }
    for (qsizetype i = 0; i < bytes.size(); ++i)
        put(address + i, static_cast<uint8_t>(bytes[i]));
    return true;
}

uint8_t TargetMemory::writeRam(uint64_t address, const QByteArray& bytes, bool wrongByte)
{
    if (!inRam(address, static_cast<uint64_t>(bytes.size())))
        return RefusedAddress;
    // wrongByte flips the lowest bit of the first byte, 0x12 becoming 0x13, and the write is still
    // reported as accepted. Only reading the memory back shows the difference.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        put(address + i, static_cast<uint8_t>(bytes[i]) ^ (wrongByte && i == 0 ? 0x01 : 0x00));
    return kAccepted;
}

uint8_t TargetMemory::programFlash(uint64_t address, const QByteArray& bytes, bool wrongByte)
{
    if (!inFlash(address, static_cast<uint64_t>(bytes.size())))
        return RefusedAddress;
    // Programming only clears bits: a byte that needs a 1 where a 0 is
    // stored cannot be written without an erase, and then nothing is.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uint8_t want = static_cast<uint8_t>(bytes[i]);
        // With 0xF0 stored, 0x30 passes because its ones are all still there, while 0x0F gives
        // 0x00 and is refused. The check finishes for all bytes before the loop that stores them.
        if ((at(address + i) & want) != want)
            return RefusedNotErased;
    }
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uint8_t want = static_cast<uint8_t>(bytes[i]) ^ (wrongByte && i == 0 ? 0x01 : 0x00);
        // The AND holds for the flipped bit too: erased flash takes 0x13 for a wanted 0x12, but a
        // bit already stored as 0 stays 0.
        put(address + i, at(address + i) & want);
    }
    return kAccepted;
}

// The address must be the first one of a block; one in the middle is refused rather than rounded
// down.
uint8_t TargetMemory::eraseBlock(uint64_t address)
{
    const auto it = std::find_if(
        flash_.begin(), flash_.end(), [&](const MemoryRange& b) { return b.first == address; });
    if (it == flash_.end())
        return RefusedNotBlockStart;
    // Removes the keys from the block's start up to, not including, its end: for the block at
    // 0x4000 those are 0x4000 to 0x7FFF. at() then gives 0xFF for them.
    stored_.erase(stored_.lower_bound(it->first), stored_.lower_bound(uint64_t(it->first) + it->size));
    return kAccepted;
}

// --- the target

DriveTarget::DriveTarget(const TargetSettings& settings)
    : settings_(settings)
{
    memory_.setLayout(settings.flashBlocks, settings.ram);
    loader_ = settings.loaderAtStart;
    // With no sync parameter there is no write that could start the stub later, so it listens from
    // the beginning. Otherwise indexWritten() starts it.
    gdbListening_ = settings.family == Family::Iqf && settings.syncroIndex < 0;
    m16c_.setId(settings.m16cId);
    m16c_.setMode(settings.m16cMode);
    m16c_.setEraseDelayMs(settings.m16cEraseMs);
    m16cRunning_ = settings.family == Family::Yub && settings.loaderAtStart;
}

std::vector<TargetFault> DriveTarget::faults() const
{
    std::vector<TargetFault> out;
    for (const Armed& a : faults_)
        out.push_back(a.fault);
    return out;
}

DriveTarget::Route DriveTarget::routeOf(uint8_t firstByte, int baud) const
{
    // Tested before the rest because the M16C loader takes every byte while it runs, even those
    // that look like GDB or Modbus.
    if (m16cRunning_)
        return Route::M16c;
    // A packet, an acknowledgement of either kind or an interrupt begins with one of these bytes.
    // While the stub listens they win over Modbus, so a frame for unit id 3 would go to the stub.
    if (settings_.family == Family::Iqf && gdbListening_
        && (firstByte == '$' || firstByte == '+' || firstByte == '-' || firstByte == 0x03))
        return Route::Gdb;
    // The boot window is not looked at here but in sync(), so an escape byte at this speed comes
    // to sync() even when the window is closed.
    if ((settings_.family == Family::Ejd || settings_.family == Family::Ozd) && baud == kSyncBaud
        && firstByte == kEscape)
        return Route::Sync;
    return Route::Modbus;
}

// Call this once per request, since it advances the faults' counters. A negative first means that
// the request has no address; faults limited to a range then pass it over. Several faults can hit
// the same request, and their effects add up in one Hit.
DriveTarget::Hit DriveTarget::faultsFor(int64_t first, int64_t last, bool isErase, bool isWrite)
{
    Hit hit;
    QStringList names;
    for (Armed& a : faults_) {
        const TargetFault& f = a.fault;
        if (f.firstAddress >= 0) {
            // A last address below the first, such as the unset -1, makes the range a single
            // address.
            const int64_t fLast = f.lastAddress < f.firstAddress ? f.firstAddress : f.lastAddress;
            if (first < 0 || !overlaps(first, last, f.firstAddress, fLast))
                continue;
        }
        // A fault about erases or writes counts only those.
        if ((f.kind == TargetFaultKind::SlowErase && !isErase)
            || (f.kind == TargetFaultKind::VerifyMismatch && !isWrite))
            continue;
        // Only requests that got past the filters above are counted. With after = 2, two of them
        // go through unharmed and the third and all later ones are hit.
        if (++a.seen <= f.after)
            continue;
        switch (f.kind) {
        case TargetFaultKind::NoReply:
            hit.noReply = true;
            break;
        case TargetFaultKind::Garbled:
            hit.garbled = true;
            break;
        case TargetFaultKind::BadChecksum:
            hit.badChecksum = true;
            break;
        case TargetFaultKind::Refusal:
            hit.refusal = true;
            break;
        case TargetFaultKind::DropAfter:
            hit.drop = true;
            break;
        case TargetFaultKind::HangUp:
            hit.hangUp = true;
            break;
        case TargetFaultKind::SlowErase:
            // If several slow erases match, the longest delay counts, not their sum.
            hit.delayMs = std::max(hit.delayMs, f.value);
            break;
        case TargetFaultKind::VerifyMismatch:
            hit.wrongByte = true;
            break;
        }
        names << targetFaultName(f.kind);
    }
    hit.name = names.join(QStringLiteral(", "));
    return hit;
}

// The payload must not be empty, which packet() makes sure of. The return value is the status code
// that packet() puts behind data; only a memory read fills data.
uint8_t DriveTarget::command(
    const QByteArray& payload, bool tcp, int64_t nowMs, const Hit& hit, QByteArray& data)
{
    const uint8_t cmd = static_cast<uint8_t>(payload[0]);
    const qsizetype size = payload.size();
    switch (cmd) {
    case CmdReadMemory: {
        // One command byte, four of address and two of length.
        if (size != 7)
            return RefusedBadRequest;
        const uint32_t address = le32(payload, 1);
        const int length = le16(payload, 5);
        const std::optional<QByteArray> bytes = memory_.read(address, length);
        // A refused read keeps its length: the reply is as long either way.
        data = bytes && !hit.refusal ? *bytes : QByteArray(length, '\0');
        if (hit.refusal)
            return RefusedBusy;
        return bytes ? kAccepted : uint8_t(RefusedAddress);
    }
    case CmdWriteMemory:
    case CmdWriteFlash: {
        // The size is tested first because le16() reads bytes 5 and 6. The length field must match
        // what follows it: four data bytes make a payload of 11.
        if (size < 7 || size != 7 + le16(payload, 5))
            return RefusedBadRequest;
        if (hit.refusal)
            return RefusedBusy;
        const uint32_t address = le32(payload, 1);
        const QByteArray bytes = payload.mid(7);
        if (cmd == CmdWriteFlash)
            return memory_.programFlash(address, bytes, hit.wrongByte);
        return memory_.writeRam(address, bytes, hit.wrongByte);
    }
    case CmdEraseFlash:
        if (size != 5)
            return RefusedBadRequest;
        if (hit.refusal)
            return RefusedBusy;
        return memory_.eraseBlock(le32(payload, 1));
    case CmdBoot:
        if (hit.refusal)
            return RefusedBusy;
        // The boot command has two forms: the command byte alone for this family, and the byte
        // followed by six zeros for the others.
        if (settings_.family == Family::Yub) {
            if (size != 1)
                return RefusedBadRequest;
            // Its M16C loader takes the line from the reply on, at 9600 baud.
            m16cRunning_ = true;
            loader_ = true;
            m16c_.reset();
            return kAccepted;
        }
        if (size != 7 || payload.mid(1) != QByteArray(6, '\0'))
            return RefusedBadRequest;
        // The same command enters the loader and leaves it, so sending it twice ends in the mode
        // it began in.
        loader_ = !loader_;
        // Over TCP the drive restarts: its network is gone for a while.
        if (tcp)
            unreachableUntil_ = nowMs + settings_.unreachableMs;
        return kAccepted;
    default:
        return RefusedBadRequest;
    }
}

// No Answer at all means that the family does not know this function code. An Answer with reply
// unset means that the request was taken but nothing is sent back.
std::optional<DriveTarget::Answer> DriveTarget::packet(
    uint8_t function, const QByteArray& payload, bool tcp, int64_t nowMs)
{
    const bool served = ((settings_.family == Family::Ejd || settings_.family == Family::Yub)
                            && function == kPacketFunction512)
        || (settings_.family == Family::Ozd && function == kPacketFunction513);
    if (!served)
        return std::nullopt;
    Answer a;
    if (silent_) {
        a.outcome = QStringLiteral("silent");
        return a;
    }
    int64_t first = -1;
    int64_t last = -1;
    const uint8_t cmd = payload.isEmpty() ? 0 : static_cast<uint8_t>(payload[0]);
    // Relies on the numeric order of the command codes: those in this span have their address at
    // byte 1 and their length at byte 5.
    if (cmd >= CmdWriteMemory && cmd <= CmdWriteFlash && payload.size() >= 7) {
        first = le32(payload, 1);
        // The last address is inclusive: 0x4000 with length 0x10 ends at 0x400F. A length of 0
        // still touches one address.
        last = first + std::max(le16(payload, 5), 1) - 1;
    } else if (cmd == CmdEraseFlash && payload.size() >= 5) {
        first = last = le32(payload, 1);
    }
    // The faults are settled before command() runs, so a request that is dropped or left without a
    // reply changes neither memory nor mode.
    const Hit hit
        = faultsFor(first, last, cmd == CmdEraseFlash, cmd == CmdWriteMemory || cmd == CmdWriteFlash);
    if (hit.drop || hit.hangUp) {
        // The flag is shared by all entry points: after a drop on a packet, the sync, M16C and GDB
        // sides stay mute as well.
        silent_ = true;
        a.drop = hit.drop;
        a.hangUp = hit.hangUp;
        a.outcome = hit.name;
        return a;
    }
    if (hit.noReply) {
        a.outcome = hit.name;
        return a;
    }
    QByteArray data;
    const uint8_t code
        = payload.isEmpty() ? uint8_t(RefusedBadRequest) : command(payload, tcp, nowMs, hit, data);
    a.reply = true;
    a.bytes = data;
    // The status comes last, so a read of four bytes answers with five, and a refused command
    // other than a read with the status alone.
    a.bytes.append(static_cast<char>(code));
    a.delayMs = hit.delayMs;
    a.garbled = hit.garbled;
    a.badChecksum = hit.badChecksum;
    a.outcome = code == kAccepted ? QStringLiteral("accepted")
                                  : QStringLiteral("refused %1").arg(code, 2, 16, QLatin1Char('0'));
    if (!hit.name.isEmpty())
        a.outcome += QStringLiteral(" (%1)").arg(hit.name);
    return a;
}

DriveTarget::Answer DriveTarget::m16c(const QByteArray& unit, int baud)
{
    Answer a;
    if (silent_) {
        a.outcome = QStringLiteral("silent");
        return a;
    }
    const uint8_t cmd = unit.isEmpty() ? 0 : static_cast<uint8_t>(unit[0]);
    uint32_t first = 0;
    uint32_t last = 0;
    const bool ranged = M16cLoader::unitRange(unit, &first, &last);
    // For faults that concern only erases or writes, command 0xA7 counts as the erase and 0x41 as
    // the write. Commands without a range pass -1 and are missed by faults limited to addresses.
    const Hit hit
        = faultsFor(ranged ? int64_t(first) : -1, ranged ? int64_t(last) : -1, cmd == 0xA7, cmd == 0x41);
    if (hit.drop || hit.hangUp) {
        silent_ = true;
        a.drop = hit.drop;
        a.hangUp = hit.hangUp;
        a.outcome = hit.name;
        return a;
    }
    if (hit.noReply) {
        a.outcome = hit.name;
        return a;
    }
    M16cLoader::Effect effect;
    effect.garbled = hit.garbled;
    effect.badStatus = hit.badChecksum; // the loader's replies carry no checksum
    effect.refusal = hit.refusal;
    effect.delayMs = hit.delayMs;
    const M16cLoader::Answer m = m16c_.take(unit, baud, memory_, effect);
    a.reply = m.reply;
    a.bytes = m.bytes;
    a.delayMs = m.delayMs;
    a.outcome = hit.name.isEmpty() ? m.outcome : hit.name;
    // Clearing m16cRunning_ gives the line back: routeOf() sends the next bytes to Modbus again.
    if (m.ended) {
        m16cRunning_ = false;
        loader_ = false;
    }
    return a;
}

DriveTarget::Answer DriveTarget::sync(uint8_t byte, int baud, int64_t nowMs)
{
    Answer a;
    if (silent_) {
        a.outcome = QStringLiteral("silent");
        return a;
    }
    // Asked before the window is checked, so bytes that come outside it also use up a fault's
    // count and can trigger a drop. A sync byte has no address, so faults limited to a range do
    // not apply.
    const Hit hit = faultsFor(-1, -1, false, false);
    if (hit.drop || hit.hangUp) {
        silent_ = true;
        a.drop = hit.drop;
        a.hangUp = hit.hangUp;
        a.outcome = hit.name;
        return a;
    }
    if (byte != kEscape || baud != kSyncBaud || !inBootWindow(nowMs)) {
        a.outcome = QStringLiteral("outside the boot window");
        return a;
    }
    if (hit.noReply) {
        a.outcome = hit.name;
        return a;
    }
    a.reply = true;
    uint8_t answer = kSyncAnswer;
    // Only the correct answer starts the loader. After a refusal or a spoilt answer the mode is as
    // it was, and the client has to synchronise again.
    if (hit.refusal)
        answer = '?';
    else if (hit.garbled || hit.badChecksum)
        answer = static_cast<uint8_t>(kSyncAnswer ^ 0xFF);
    else
        loader_ = true; // the loader runs from the answer on
    a.bytes = QByteArray(1, static_cast<char>(answer));
    a.outcome = hit.name.isEmpty() ? QStringLiteral("synchronised") : hit.name;
    return a;
}

void DriveTarget::indexWritten(int index, int64_t nowMs)
{
    // The settings use a negative index for a parameter that does not exist; without this test an
    // index of -1 would match it.
    if (index < 0)
        return;
    if (index == settings_.restartIndex
        && (settings_.family == Family::Ejd || settings_.family == Family::Ozd))
        openBootWindow(nowMs);
    if (index == settings_.syncroIndex && settings_.family == Family::Iqf)
        gdbListening_ = true;
}

// Returns the bare reply text; gdb() adds the frame and the checksum. E04 stands for malformed
// arguments, E01 for a read outside memory, and a refused write or erase gives E with the memory's
// own code.
QByteArray DriveTarget::gdbCommand(const QByteArray& data, const Hit& hit)
{
    if (data == "?")
        return "S05";
    if (data == "g")
        return QByteArray(16 * 8, '0'); // sixteen 32-bit registers, all zero
    if (data.startsWith('p'))
        return "00000000";
    // The size is in hex, so this is 4096.
    if (data.startsWith("qSupported"))
        return "PacketSize=1000";
    if (data == "D")
        return "OK";
    if (data.startsWith('m')) {
        MemoryArgs args;
        if (!memoryArgs(data.mid(1), args) || args.count < 1 || args.count > kMaxGdbMemory)
            return "E04";
        const std::optional<QByteArray> bytes = memory_.read(args.address, static_cast<int>(args.count));
        return bytes ? bytes->toHex() : QByteArray("E01");
    }
    if (data.startsWith('M')) {
        const qsizetype colon = data.indexOf(':');
        MemoryArgs args;
        const QByteArray hex = data.mid(colon + 1);
        const QByteArray bytes = QByteArray::fromHex(hex);
        // fromHex() skips characters that are not hex digits, so both lengths are compared:
        // "M4000,2:12zz" has the four characters it needs but decodes to one byte and gets E04.
        if (colon < 0 || !memoryArgs(data.mid(1, colon - 1), args) || args.count < 1
            || args.count > kMaxGdbMemory || hex.size() != 2 * qsizetype(args.count)
            || bytes.size() != qsizetype(args.count))
            return "E04";
        const bool toFlash = flashNext_;
        // QUlvek.Flash holds for one write. The mark is used up here even if the flash then
        // refuses the data, but a malformed M packet returns earlier and leaves it set.
        flashNext_ = false;
        const uint8_t code = toFlash ? memory_.programFlash(args.address, bytes, hit.wrongByte)
                                     : memory_.writeRam(args.address, bytes, hit.wrongByte);
        return code == kAccepted ? QByteArray("OK")
                                 : QByteArray("E") + QByteArray::number(code, 16).rightJustified(2, '0');
    }
    if (data.startsWith("QUlvek.Erase:")) {
        const auto address = hexNumber(data.mid(13));
        if (!address)
            return "E04";
        const uint8_t code = memory_.eraseBlock(*address);
        return code == kAccepted ? QByteArray("OK")
                                 : QByteArray("E") + QByteArray::number(code, 16).rightJustified(2, '0');
    }
    if (data == "QUlvek.Flash") {
        flashNext_ = true;
        return "OK";
    }
    if (data == "QUlvek.Run") {
        loader_ = false;
        // Without a sync parameter the stub goes on listening, as nothing could start it again.
        if (settings_.syncroIndex >= 0)
            gdbListening_ = false; // until the next write of the sync parameter
        return "OK";
    }
    return QByteArray(); // not supported: the empty reply
}

DriveTarget::Answer DriveTarget::gdb(const QByteArray& unit)
{
    Answer a;
    if (silent_ || unit.isEmpty()) {
        a.outcome = QStringLiteral("silent");
        return a;
    }
    if (unit == "+")
        return a; // an acknowledgement: nothing to answer, nothing to log
    if (unit == "-") {
        // Sends the last packet exactly as it went out, faults included, and without a new "+".
        // The command is not run again and no fault is counted.
        a.reply = !lastGdbReply_.isEmpty();
        a.bytes = lastGdbReply_;
        a.outcome = QStringLiteral("sent again");
        return a;
    }
    if (unit == "\x03") {
        a.reply = true;
        // The checksum is written out: 0x53 + 0x30 + 0x35 is 0xB8.
        a.bytes = "$S05#b8";
        a.outcome = QStringLiteral("interrupt");
        return a;
    }
    const qsizetype hash = unit.lastIndexOf('#');
    const QByteArray data = unit.mid(1, hash - 1);
    // The client may write its checksum in capitals, while gdbChecksum() gives small letters. A
    // mismatch is answered with "-", which asks for the packet again, before any fault is counted.
    if (!unit.startsWith('$') || hash < 0 || unit.mid(hash + 1).toLower() != gdbChecksum(data)) {
        a.reply = true;
        a.bytes = "-";
        a.outcome = QStringLiteral("wrong checksum from the client");
        return a;
    }
    int64_t first = -1;
    int64_t last = -1;
    const bool erase = data.startsWith("QUlvek.Erase:");
    if (data.startsWith('m') || data.startsWith('M')) {
        const qsizetype colon = data.indexOf(':');
        MemoryArgs args;
        // An M packet's arguments end at the colon: "M4000,2:1234" gives "4000,2". An m packet has
        // no colon, and the -1 takes the rest of the text.
        if (memoryArgs(data.mid(1, colon < 0 ? -1 : colon - 1), args)) {
            first = static_cast<int64_t>(args.address);
            last = first + static_cast<int64_t>(std::max<uint64_t>(args.count, 1)) - 1;
        }
    } else if (erase) {
        if (const auto address = hexNumber(data.mid(13))) {
            first = last = static_cast<int64_t>(*address);
        }
    }
    const Hit hit = faultsFor(first, last, erase, data.startsWith('M'));
    if (hit.drop || hit.hangUp) {
        silent_ = true;
        a.drop = hit.drop;
        a.hangUp = hit.hangUp;
        a.outcome = hit.name;
        return a;
    }
    if (hit.noReply) {
        a.outcome = hit.name;
        return a;
    }
    // A refusal skips gdbCommand() altogether, so a pending QUlvek.Flash remains for the next
    // write.
    QByteArray reply = hit.refusal ? QByteArray("E05") : gdbCommand(data, hit);
    QByteArray checksum = gdbChecksum(reply, hit.badChecksum ? 1 : 0);
    // Changing the text after the sum was made lets the client notice it. An empty reply has no
    // character to change, so its checksum "00" becomes "10" instead.
    if (hit.garbled) {
        // A character changes on the line after the checksum was made.
        if (reply.isEmpty())
            checksum[0] = checksum[0] == '0' ? '1' : '0';
        else
            reply[0] = static_cast<char>(reply[0] ^ 0x01);
    }
    const QByteArray packet = '$' + reply + '#' + checksum;
    lastGdbReply_ = packet;
    a.reply = true;
    // The "+" acknowledges the request and is kept out of lastGdbReply_, because a repeat answers
    // no new request.
    a.bytes = '+' + packet;
    a.delayMs = hit.delayMs;
    a.outcome = hit.name.isEmpty() ? QStringLiteral("ok") : hit.name;
    return a;
}

} // namespace ulvek::drivesim
