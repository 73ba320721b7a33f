/*
 * Plays the boot loader's side of the serial exchange, one complete command at a time.
 * unitLength() tells from the first byte how many bytes make up a command, and take() then checks
 * length, baud rate and ID status in that order before carrying it out. Rate, status and erase
 * locks last from one call to the next until reset(), while flash contents live in the
 * TargetMemory passed in. Nothing is sent or waited for here: the Answer carries the bytes, the
 * delay and a log text.
 */
#include "tools/drivesim/M16cLoader.h"

#include "tools/drivesim/DriveSimTarget.h"

namespace ulvek::drivesim {

namespace {

constexpr uint8_t kProgramFailed = 0x10;
constexpr uint8_t kEraseFailed = 0x20;

// B0h takes the default branch; take() calls this for B0h to B3h only.
int rateOf(uint8_t command)
{
    switch (command) {
    case 0xB1:
        return 19200;
    case 0xB2:
        return 38400;
    case 0xB3:
        return 57600;
    default:
        return 9600;
    }
}

// The middle address byte comes first on the line: 34h 0Eh gives 0E3400h. The low byte is always
// 0, so the result is aligned to 256. The unit must have at least three bytes.
uint32_t pageAddress(const QByteArray& unit)
{
    return (uint32_t(static_cast<uint8_t>(unit[2])) << 16) | (uint32_t(static_cast<uint8_t>(unit[1])) << 8);
}

} // namespace

QString m16cModeName(M16cMode mode)
{
    switch (mode) {
    case M16cMode::Normal:
        return QStringLiteral("normal");
    case M16cMode::NoEchoB3:
        return QStringLiteral("no-echo-b3");
    case M16cMode::EchoOnlyB2:
        return QStringLiteral("echo-only-b2");
    }
    return {};
}

// ID, mode and erase delay are settings and survive the reset.
void M16cLoader::reset()
{
    rate_ = 9600;
    status_ = StatusReset;
    locked_.clear();
}

int M16cLoader::unitLength(uint8_t first)
{
    switch (first) {
    case 0xB0:
    case 0xB1:
    case 0xB2:
    case 0xB3:
    case 0x70:
    case 0x50:
    case 0xC0:
    case 0xBF:
        return 1;
    case 0xA7:
        return 2;
    case 0x77:
        return 4;
    case 0xF5:
        return 12;
    case 0x41:
        return 3 + PageSize;
    default:
        return 0;
    }
}

bool M16cLoader::unitRange(const QByteArray& unit, uint32_t* first, uint32_t* last)
{
    if (unit.size() != 3 + PageSize || static_cast<uint8_t>(unit[0]) != 0x41)
        return false;
    *first = pageAddress(unit);
    *last = *first + PageSize - 1;
    return true;
}

M16cLoader::Answer M16cLoader::take(
    const QByteArray& unit, int baud, TargetMemory& memory, const Effect& effect)
{
    Answer a;
    // The empty test must come first, as unit[0] is read next. An unknown first byte has length 0,
    // which no unit left here can match.
    if (unit.isEmpty() || unit.size() != unitLength(static_cast<uint8_t>(unit[0]))) {
        a.outcome = QStringLiteral("not a command");
        return a;
    }
    // No reply and no change of state, so a client at the wrong rate sees silence.
    if (baud != rate_) {
        a.outcome = QStringLiteral("at %1 baud while the loader listens at %2").arg(baud).arg(rate_);
        return a;
    }
    const uint8_t cmd = static_cast<uint8_t>(unit[0]);
    const bool verified = status_ == StatusIdChecked;
    // Adds the fault's delay to a.delayMs, so a command's own delay has to be set before this
    // call.
    const auto reply = [&](uint8_t first, uint8_t second) {
        a.reply = true;
        if (effect.garbled)
            first ^= 0x01;
        if (effect.badStatus)
            second |= kProgramFailed;
        a.bytes = QByteArray(2, '\0');
        a.bytes[0] = static_cast<char>(first);
        a.bytes[1] = static_cast<char>(second);
        a.delayMs += effect.delayMs;
    };
    switch (cmd) {
    case 0xB0:
    case 0xB1:
    case 0xB2:
    case 0xB3: {
        // Both refusals return before the rate changes, so the loader goes on listening at the old
        // one.
        if (cmd == 0xB3 && mode_ == M16cMode::NoEchoB3) {
            a.outcome = QStringLiteral("no echo to B3h");
            return a;
        }
        a.reply = true;
        if (mode_ == M16cMode::EchoOnlyB2 && (cmd == 0xB1 || cmd == 0xB3)) {
            a.bytes = QByteArray(1, '\0');
            a.outcome = QStringLiteral("rate not offered");
            return a;
        }
        a.bytes = QByteArray(1, static_cast<char>(cmd));
        if (effect.garbled)
            a.bytes[0] = static_cast<char>(cmd ^ 0x01);
        // The echo leaves at the old rate; the new one holds from here.
        rate_ = rateOf(cmd);
        a.outcome = QStringLiteral("%1 baud").arg(rate_);
        return a;
    }
    case 0x70:
        // The low byte goes first: 0C80h is sent as 80h 0Ch.
        reply(static_cast<uint8_t>(status_ & 0xFF), static_cast<uint8_t>(status_ >> 8));
        a.bytes[1] = static_cast<char>(status_ >> 8); // a status read carries no failure bit of its own
        return a;
    case 0x50:
        reply(0x50, 0x00);
        return a;
    case 0xC0:
        reply(0xC0, 0x00);
        return a;
    case 0xF5: {
        static const uint8_t kHead[5] = { 0xF5, 0xFE, 0xFF, 0x0F, 0x07 };
        bool head = true;
        for (int i = 0; i < 5; ++i)
            head = head && static_cast<uint8_t>(unit[i]) == kHead[i];
        bool match = head;
        for (int i = 0; i < 7 && match; ++i)
            match = static_cast<uint8_t>(unit[5 + i]) == id_[static_cast<size_t>(i)];
        // A wrong ID gets the same F5h 00h answer, so only a status read shows the result. It does
        // not undo an earlier successful check.
        if (match)
            status_ = StatusIdChecked;
        a.outcome = match ? QStringLiteral("ID checked") : QStringLiteral("wrong ID");
        reply(0xF5, 0x00);
        return a;
    }
    default:
        break;
    }
    if (!verified) {
        a.outcome = QStringLiteral("ID not checked");
        return a;
    }
    switch (cmd) {
    case 0x77:
        if (static_cast<uint8_t>(unit[3]) != 0xD0) {
            reply(0x77, kEraseFailed);
            return a;
        }
        locked_.insert(pageAddress(unit));
        reply(0x77, 0x00);
        return a;
    case 0xA7: {
        if (static_cast<uint8_t>(unit[1]) != 0xD0 || effect.refusal) {
            reply(0xA7, kEraseFailed);
            return a;
        }
        int erased = 0;
        for (const MemoryRange& block : memory.flashBlocks()) {
            // Summed in 64 bits so that a block at the top of the address range cannot wrap. A
            // block reaching even partly into the boot area is kept.
            if (uint64_t(block.first) + block.size > BootAreaStart)
                continue;
            // Finds the first lock at or above the block's start; the block is spared if that lock
            // lies before its end, so a lock on any page inside it counts.
            const auto lock = locked_.lower_bound(block.first);
            if (lock != locked_.end() && *lock < uint64_t(block.first) + block.size)
                continue;
            memory.eraseBlock(block.first);
            ++erased;
        }
        a.outcome = QStringLiteral("%1 blocks erased").arg(erased);
        a.delayMs = eraseDelayMs_;
        reply(0xA7, 0x00);
        return a;
    }
    case 0x41: {
        const uint32_t page = pageAddress(unit);
        if (page >= BootAreaStart || effect.refusal) {
            a.outcome = QStringLiteral("page %1h refused").arg(page, 0, 16);
            reply(0x41, kProgramFailed);
            return a;
        }
        // Programs the 256 bytes after the command and address; any result but kAccepted becomes a
        // failure status.
        const uint8_t result = memory.programFlash(page, unit.mid(3), false);
        a.outcome = result == kAccepted ? QString() : QStringLiteral("program failed %1").arg(result);
        reply(0x41, result == kAccepted ? 0x00 : kProgramFailed);
        return a;
    }
    case 0xBF:
        reply(0xBF, 0x00);
        // Only flags the end: rate, status and locks stay as they are until reset().
        a.ended = true;
        a.outcome = QStringLiteral("loader left");
        return a;
    default:
        return a;
    }
}

} // namespace ulvek::drivesim
