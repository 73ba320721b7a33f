// The M16C boot loader a Yub drive runs after its 20h request (or from the
// start): single command bytes and fixed-length commands on the serial line,
// each answered with the command byte and a status byte
// (docs/device-protocol.md, "M16C boot loader"; docs/drive-simulator.md).
//
// - 9600 baud after a reset. B0h..B3h ask for 9600, 19200, 38400, 57600:
//   the echo goes out at the old rate, and the loader listens at the new one
//   from then on. A byte that comes at any other rate than the one in force
//   is not understood (it is dropped and logged).
// - Status (70h): 0080h after reset, 0C80h after an ID check with the
//   configured seven bytes. Until then only B0h..B3h, 70h, 50h, C0h and F5h
//   are answered.
// - 77h locks a 256-byte-aligned block's erase; A7h D0h erases every flash
//   block not locked and not in the boot area; 41h programs one 256-byte page.
//   The boot area (FC000h to FFFFFh) is never written or erased. BFh ends the
//   loader: the drive runs its application again.
//
// Threads: none; DriveTarget calls it under the core's mutex.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <set>

namespace ulvek::drivesim {

class TargetMemory;

enum class M16cMode {
    Normal,
    NoEchoB3, // B3h gets no answer at all
    EchoOnlyB2, // B1h and B3h are answered with 00h, B2h is echoed
};
QString m16cModeName(M16cMode mode);

class M16cLoader {
public:
    static constexpr uint32_t BootAreaStart = 0xFC000;
    static constexpr int PageSize = 256;
    static constexpr uint16_t StatusReset = 0x0080;
    static constexpr uint16_t StatusIdChecked = 0x0C80;

    // What a fault does to one exchange (decided by DriveTarget).
    struct Effect {
        bool garbled = false; // the first byte of the answer changes
        bool badStatus = false; // the status byte reports a failure
        bool refusal = false; // not carried out, failure status
        int delayMs = 0;
    };
    struct Answer {
        bool reply = false;
        QByteArray bytes;
        int delayMs = 0;
        bool ended = false; // BFh: the loader is left
        QString outcome;
    };

    void reset(); // 9600 baud, status 0080h, no locks
    void setId(const std::array<uint8_t, 7>& id) { id_ = id; }
    void setMode(M16cMode mode) { mode_ = mode; }
    void setEraseDelayMs(int ms) { eraseDelayMs_ = ms; }
    int rate() const { return rate_; }
    uint16_t status() const { return status_; }

    // Bytes a command takes on the line, with its first byte; 0 for a byte
    // that begins no command.
    static int unitLength(uint8_t first);
    // The address range a unit touches (page program: its page), or false.
    static bool unitRange(const QByteArray& unit, uint32_t* first, uint32_t* last);
    Answer take(const QByteArray& unit, int baud, TargetMemory& memory, const Effect& effect);

private:
    int rate_ = 9600;
    uint16_t status_ = StatusReset;
    std::array<uint8_t, 7> id_ {};
    std::set<uint32_t> locked_; // block start addresses (bits 8 to 23)
    M16cMode mode_ = M16cMode::Normal;
    int eraseDelayMs_ = 0;
};

} // namespace ulvek::drivesim
