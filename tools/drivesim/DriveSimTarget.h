// The simulated drive's boot loader and memory, for the service programs
// (docs/device-protocol.md, sections 13 to 16; docs/drive-simulator.md,
// "Targets"): the four drive families, application and loader mode, the
// boot-loader packets, the boot synchronisation, an Iqf drive's GDB stub,
// sparse flash with erase blocks, RAM, and the faults of those exchanges.
//
// It is written from the protocol document alone, apart from the device
// library: a mistake on one side shows up as a disagreement.
//
// Threads: none of its own and no lock; DriveSimCore owns it and calls it
// under the core's mutex.
#pragma once

#include "tools/drivesim/M16cLoader.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace ulvek::drivesim {

enum class Family { None, Ejd, Ozd, Iqf, Yub };
QString familyName(Family family); // "ejd", ...; "" for None
std::optional<Family> familyFromName(const QString& name);

// Boot-loader packets: the user-defined function codes and the commands.
constexpr uint8_t kPacketFunction512 = 0x41;
constexpr uint8_t kPacketFunction513 = 0x42;
enum PacketCommand : uint8_t {
    CmdWriteMemory = 0x01,
    CmdReadMemory = 0x02,
    CmdWriteFlash = 0x03,
    CmdEraseFlash = 0x04,
    CmdBoot = 0x20, // enter or leave the loader
};
constexpr uint8_t kAccepted = 0xAA;
enum Refusal : uint8_t {
    RefusedAddress = 0x01,
    RefusedNotErased = 0x02,
    RefusedNotBlockStart = 0x03,
    RefusedBadRequest = 0x04,
    RefusedBusy = 0x05, // the refusal fault
};
constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kSyncAnswer = 0x4B; // 'K'
constexpr int kSyncBaud = 38400;

struct MemoryRange {
    uint32_t first = 0;
    uint32_t size = 0;
    // [address, address + count) lies wholly inside.
    bool holds(uint64_t address, uint64_t count) const
    {
        return address >= first && address + count <= uint64_t(first) + size;
    }
};

struct TargetSettings {
    Family family = Family::None;
    std::vector<MemoryRange> flashBlocks; // erase blocks, in address order
    std::vector<MemoryRange> ram;
    int restartIndex = -1; // Ejd, Ozd: a write of it opens the boot window
    int bootWindowMs = 2000;
    int syncroIndex = -1; // Iqf: the stub listens from a write of it on; -1 from the start
    int unreachableMs = 3000; // Ozd over TCP after 20h
    bool loaderAtStart = false; // Yub: the M16C loader runs from the start
    // Yub: the M16C loader's ID code, its way of answering the rate
    // requests and how long its erase takes.
    std::array<uint8_t, 7> m16cId {};
    M16cMode m16cMode = M16cMode::Normal;
    int m16cEraseMs = 0;

    // The family with the default memory: 16 flash blocks of 16 KiB from 0
    // (Yub: 64, up to FFFFFh, the M16C's boot area at the top), 64 KiB of
    // RAM at 0x100000.
    static TargetSettings forFamily(Family family);
};

enum class TargetFaultKind {
    NoReply, // no answer at all (GDB: no acknowledgement either)
    Garbled, // a byte of the answer changes on the way (after its checksum was made)
    BadChecksum, // the answer's CRC or GDB checksum is wrong
    Refusal, // the request is refused (05h, GDB E05), not carried out
    DropAfter, // after `after` answered exchanges the line falls silent
    HangUp, // after `after` answered exchanges the pseudo-terminal hangs up
    SlowErase, // an erase is answered `value` ms late
    VerifyMismatch, // a write stores one wrong byte and is acknowledged
};
QString targetFaultName(TargetFaultKind kind);
std::optional<TargetFaultKind> targetFaultFromName(const QString& name);

struct TargetFault {
    TargetFaultKind kind = TargetFaultKind::NoReply;
    int after = 0; // matching exchanges that pass before it acts
    int64_t firstAddress = -1; // -1: every exchange; else those that touch first .. last
    int64_t lastAddress = -1;
    int value = 0; // SlowErase: milliseconds
};

// Sparse memory: flash reads FFh until programmed, RAM 00h until written.
class TargetMemory {
public:
    void setLayout(std::vector<MemoryRange> flashBlocks, std::vector<MemoryRange> ram);
    bool inFlash(uint64_t address, uint64_t count) const;
    bool inRam(uint64_t address, uint64_t count) const;
    const std::vector<MemoryRange>& flashBlocks() const { return flash_; }
    // Flash or RAM, as stored; nullopt when any byte lies outside both.
    std::optional<QByteArray> read(uint64_t address, int count) const;
    // Stores bytes as they are (a loaded image), in flash or RAM; false
    // outside both.
    bool load(uint64_t address, const QByteArray& bytes);
    // The packet rules: kAccepted or a refusal code. `wrongByte` stores the
    // first byte with bit 0 flipped (the verify-mismatch fault).
    uint8_t writeRam(uint64_t address, const QByteArray& bytes, bool wrongByte);
    uint8_t programFlash(uint64_t address, const QByteArray& bytes, bool wrongByte);
    uint8_t eraseBlock(uint64_t address);

private:
    uint8_t at(uint64_t address) const;
    void put(uint64_t address, uint8_t value);

    std::vector<MemoryRange> flash_;
    std::vector<MemoryRange> ram_;
    std::map<uint64_t, uint8_t> stored_;
};

class DriveTarget {
public:
    explicit DriveTarget(const TargetSettings& settings);

    // What one exchange comes to.
    struct Answer {
        bool reply = false;
        QByteArray bytes; // packets: the reply's payload; sync and GDB: the bytes for the line
        int delayMs = 0;
        bool garbled = false; // packets: the front end garbles the framed reply
        bool badChecksum = false; // packets: the front end spoils the CRC
        bool drop = false; // the line falls silent from now on (TCP: the connection closes)
        bool hangUp = false;
        QString outcome; // for the log
    };

    // The route of a byte that begins what comes next on the serial line.
    enum class Route { Modbus, Sync, Gdb, M16c };
    Route routeOf(uint8_t firstByte, int baud) const;

    Family family() const { return settings_.family; }
    const TargetSettings& settings() const { return settings_; }
    // A packet PDU's function code and payload (after the byte count).
    // nullopt: this family does not serve that function (exception 1).
    std::optional<Answer> packet(uint8_t function, const QByteArray& payload, bool tcp, int64_t nowMs);
    Answer sync(uint8_t byte, int baud, int64_t nowMs);
    // One unit from the line while the stub listens: "+", "-", 03h or a
    // whole "$...#cs" packet.
    Answer gdb(const QByteArray& unit);
    // One whole command of the Yub drive's M16C loader (M16cLoader::unitLength).
    Answer m16c(const QByteArray& unit, int baud);
    bool m16cRunning() const { return m16cRunning_; }
    // As if the user had put the drive into its boot mode by hand.
    void startM16c()
    {
        m16cRunning_ = true;
        loader_ = true;
        m16c_.reset();
    }
    const M16cLoader& m16cLoader() const { return m16c_; }

    // A Modbus write reached this parameter index (restart, sync parameter).
    void indexWritten(int index, int64_t nowMs);
    bool loaderMode() const { return loader_; }
    void setLoaderMode(bool on) { loader_ = on; }
    void openBootWindow(int64_t nowMs) { bootWindowUntil_ = nowMs + settings_.bootWindowMs; }
    bool inBootWindow(int64_t nowMs) const { return nowMs < bootWindowUntil_; }
    bool unreachable(int64_t nowMs) const { return nowMs < unreachableUntil_; }
    bool gdbListening() const { return gdbListening_; }
    void setGdbListening(bool on) { gdbListening_ = on; }
    bool flashArmed() const { return flashNext_; }

    TargetMemory& memory() { return memory_; }
    const TargetMemory& memory() const { return memory_; }

    void addFault(const TargetFault& fault) { faults_.push_back({ fault, 0 }); }
    void clearFaults() { faults_.clear(); }
    std::vector<TargetFault> faults() const;

private:
    struct Armed {
        TargetFault fault;
        int seen = 0;
    };
    struct Hit {
        bool noReply = false;
        bool garbled = false;
        bool badChecksum = false;
        bool refusal = false;
        bool drop = false;
        bool hangUp = false;
        bool wrongByte = false;
        int delayMs = 0;
        QString name;
    };
    // The faults this exchange meets (address range first .. last, or -1
    // for an exchange that touches none); counts it for each matching fault.
    Hit faultsFor(int64_t first, int64_t last, bool isErase, bool isWrite);
    // A dropped line stays dropped.
    bool silent() const { return silent_; }
    uint8_t command(const QByteArray& payload, bool tcp, int64_t nowMs, const Hit& hit, QByteArray& data);
    QByteArray gdbCommand(const QByteArray& data, const Hit& hit);

    TargetSettings settings_;
    TargetMemory memory_;
    bool loader_ = false;
    int64_t bootWindowUntil_ = -1;
    int64_t unreachableUntil_ = -1;
    bool gdbListening_ = false;
    bool flashNext_ = false; // QUlvek.Flash: the next M programs flash
    bool silent_ = false;
    bool m16cRunning_ = false;
    M16cLoader m16c_;
    QByteArray lastGdbReply_; // what '-' asks for again
    std::vector<Armed> faults_;
};

} // namespace ulvek::drivesim
