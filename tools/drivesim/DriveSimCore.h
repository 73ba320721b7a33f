// The drive simulator's core: a drive's Modbus objects and the answer to one
// request PDU, with no sockets and no threads of its own. The TCP server and
// the pseudo-terminal front end only cut frames and hand PDUs to it; tests
// call it directly.
//
// Threads: every public member may be called from any thread. One mutex
// guards the model, the faults, the counters and the log; the log sink and
// the clock are called without it held.
#pragma once

#include "tools/drivesim/DriveSimTarget.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ulvek::drivesim {

// Modbus exception codes the core answers with.
enum ModbusException : uint8_t {
    IllegalFunction = 1,
    IllegalDataAddress = 2,
    IllegalDataValue = 3,
    ServerDeviceFailure = 4,
};

// The ways the simulator misbehaves on purpose. Each fault may be limited to
// requests that touch a range of addresses (registers, coils or inputs).
enum class FaultKind {
    NoReply, // the request is swallowed: the client runs into its time-out
    Exception, // answer exception `code` instead of doing the request
    DelayReply, // answer `value` ms late
    DropAfter, // a connection that has had `value` answers is closed on its next request
    FailNth, // the `value`-th request after the fault was set gets exception `code`, once
    WrongUnitId, // the reply carries another unit id
    WrongTransactionId, // Modbus TCP: the reply carries another transaction id
    WrongProtocolId, // Modbus TCP: the reply's MBAP header carries protocol id 1, not 0
    ShortFrame, // the reply loses its last byte
    BadCrc, // Modbus RTU: the reply's CRC is wrong
    ByteByByte, // the reply is written one byte at a time, `value` ms apart (at least 1)
};

QString faultKindName(FaultKind kind);
std::optional<FaultKind> faultKindFromName(const QString& name);

struct Fault {
    FaultKind kind = FaultKind::NoReply;
    int value = 0; // milliseconds for DelayReply and ByteByByte, N for DropAfter and FailNth
    int code = ServerDeviceFailure; // exception code for Exception and FailNth
    int firstAddress = -1; // -1: every request
    int lastAddress = -1;

    static Fault noReply(int first = -1, int last = -1) { return { FaultKind::NoReply, 0, 0, first, last }; }
    static Fault exception(int code, int first = -1, int last = -1)
    {
        return { FaultKind::Exception, 0, code, first, last };
    }
    static Fault delayReply(int ms, int first = -1, int last = -1)
    {
        return { FaultKind::DelayReply, ms, 0, first, last };
    }
    static Fault byteByByte(int gapMs, int first = -1, int last = -1)
    {
        return { FaultKind::ByteByByte, gapMs, 0, first, last };
    }
    static Fault dropAfter(int n) { return { FaultKind::DropAfter, n, 0, -1, -1 }; }
    static Fault failNth(int n, int code = ServerDeviceFailure)
    {
        return { FaultKind::FailNth, n, code, -1, -1 };
    }
    static Fault simple(FaultKind kind, int first = -1, int last = -1) { return { kind, 0, 0, first, last }; }
};

// One parameter value placed into the model: at its communication index,
// laid out as its data type code says (docs/device-protocol.md, ValueLayout.h).
struct Parameter {
    int index = 0; // communication index: registers 2 x index, or coil / input = index
    int type = 0; // data type code (1 short ... 13 analog output, 20 string)
    double number = 0; // numeric types, booleans, digital inputs and outputs
    QString text; // string types
    int length = 0; // characters of a string parameter (type 20)
};

// A value that moves by itself, so that a monitor has something to show.
struct Mover {
    enum class Shape { Sine, Ramp };
    int index = 0; // communication index, as for Parameter
    int type = 3; // data type code of the value written
    Shape shape = Shape::Sine;
    double offset = 0;
    double amplitude = 1000; // sine: peak; ramp: rise over one period
    int64_t periodMs = 10000;
};

// What a front end does with one request.
struct Response {
    enum class Action {
        Reply, // send pdu
        NoReply, // send nothing, keep the connection
        Drop, // close the connection
        HangUp, // a serial line hangs up (the pseudo-terminal closes); TCP: as Drop
    };
    Action action = Action::NoReply;
    QByteArray pdu;
    int delayMs = 0;
    bool wrongUnitId = false;
    bool wrongTransactionId = false;
    bool wrongProtocolId = false;
    bool shortFrame = false;
    bool badCrc = false;
    bool byteByByte = false;
    int byteGapMs = 1; // between two bytes of a byte-by-byte reply
    bool garbled = false; // a packet reply's byte count changes on the way
    bool raw = false; // pdu is bytes for the line as they are (boot sync, GDB stub), not a PDU

    // Milliseconds between two bytes of the reply; 0: all at once.
    int byteGapOrZero() const { return byteByByte ? byteGapMs : 0; }

    // The PDU as the front end frames it: ShortFrame loses the last byte.
    QByteArray sentPdu() const { return shortFrame && pdu.size() > 1 ? pdu.chopped(1) : pdu; }
};

// One connection's counters; a front end keeps one per client.
struct Session {
    int id = 0;
    bool tcp = false; // Modbus TCP also takes unit id 255 as "this drive"
    uint64_t answered = 0;
};

struct LogEntry {
    uint64_t seq = 0; // 1, 2, ... over the life of the core
    int session = 0;
    uint8_t unit = 0;
    QByteArray request; // PDU
    QByteArray reply; // PDU as built, before any framing fault; empty when none was sent
    QString outcome; // "ok", "exception N", "other unit", "broadcast" or the fault's name
    QString
        channel; // "" Modbus (packets included), "sync", "gdb" or "m16c": request and reply are line bytes
    int64_t timeMs = 0; // the core's clock when the request came

    int functionCode() const { return request.isEmpty() ? -1 : static_cast<uint8_t>(request[0]); }
    // Start address and quantity of the request (read part for 23), -1 when it has none.
    int address() const;
    int quantity() const;
    QString toText() const; // one line: sequence, session, unit or channel, request, reply, outcome
    QString toLogLine() const; // toText() after the time stamp, for the log file
};

// The ALARMS word and the RESALARMS parameter of a template: a write of the
// reset parameter (its register slot or its coil) makes it read busyValue
// for busyPolls reads, then 0, which also clears the alarm word.
struct AlarmReset {
    int alarmIndex = -1; // communication index of the alarm word; -1 none
    int alarmType = 4; // its data type code (4: unsigned 32 bits)
    int resetIndex = -1; // communication index of the reset parameter
    int resetType = 3; // the data type of its register value
    int busyPolls = 0; // -1: it never reads 0
    double busyValue = 1;
};

class DriveSimCore {
public:
    DriveSimCore();
    DriveSimCore(const DriveSimCore&) = delete;
    DriveSimCore& operator=(const DriveSimCore&) = delete;

    // Unit id (slave address) the simulator answers to; 0 is broadcast.
    void setUnitId(uint8_t unit);
    uint8_t unitId() const;
    // Device status word, input register 0 (0x0001 ready at start).
    void setStatusWord(uint16_t status);
    uint16_t statusWord() const;
    // Byte order of string characters in a register (the drive's side of the
    // library's feature 4); big-endian by default.
    void setStringLittleEndian(bool little);

    // --- the model: addresses that are not defined answer exception 2
    void defineAll(); // every address of every table (a bare simulator)
    void defineHoldingRegisters(int first, int count);
    void defineCoils(int first, int count);
    void defineDiscreteInputs(int first, int count);
    // Plain register access by PDU address (tests, bare simulators); defines
    // the address as a value register.
    void setHoldingRegister(int address, uint16_t value);
    void setCoil(int address, bool on);
    void setDiscreteInput(int address, bool on);
    std::optional<uint16_t> holdingRegister(int address) const;
    std::optional<bool> coil(int address) const;
    std::optional<bool> discreteInput(int address) const;

    // Places parameter values and adds their slots to the map (the second
    // register of a one-register slot is padding: it reads 0 and ignores
    // writes). False with a reason for an entry that cannot be placed (index
    // out of range, virtual type, value that does not fit); the others are
    // placed all the same, and every reason is collected.
    bool setParameters(const std::vector<Parameter>& params, QStringList* errors = nullptr);
    bool setParameter(const Parameter& param, QString* error = nullptr);
    // Reads a parameter's value back from the model in its layout.
    std::optional<double> parameterNumber(int index, int type) const;
    std::optional<QString> parameterText(int index, int type, int length) const;

    // --- moving values; time comes from tick() or from the clock, which
    // process() asks before each request when one is set
    void addMover(const Mover& mover);
    void clearMovers();
    void tick(int64_t nowMs);
    void setClock(std::function<int64_t()> clock);

    // --- a drive family's boot loader and memory (DriveSimTarget.h); none
    // until set: packets then get exception 1 as any unknown function
    void setTarget(const TargetSettings& settings);
    Family family() const;
    bool loaderMode() const;
    void setLoaderMode(bool on);
    bool gdbListening() const;
    // As if the restart parameter had just been written.
    void openBootWindow();
    // A loaded image: stored as it is, in flash or RAM; false outside both.
    bool loadMemory(uint32_t address, const QByteArray& bytes);
    std::optional<QByteArray> memory(uint32_t address, int count) const;
    void addTargetFault(const TargetFault& fault);
    void clearTargetFaults();
    std::vector<TargetFault> targetFaults() const;
    // Where the serial line's next bytes go, at the line's speed.
    DriveTarget::Route routeOf(uint8_t firstByte, int baud) const;
    // One byte of the boot synchronisation, one unit of the GDB stub; the
    // reply's pdu is raw line bytes.
    Response processSync(Session& session, uint8_t byte, int baud);
    Response processGdb(Session& session, const QByteArray& unit);
    // One whole command of the Yub drive's M16C loader, at the line's speed.
    Response processM16c(Session& session, const QByteArray& unit, int baud);
    bool m16cRunning() const;
    // Yub: the M16C loader starts as if the drive had been put into its boot
    // mode by hand.
    void startM16cLoader();

    // --- alarms
    void setAlarmReset(const AlarmReset& reset);

    // --- faults
    void addFault(const Fault& fault);
    void clearFaults();
    std::vector<Fault> faults() const;

    // --- requests
    // Handles one request PDU addressed to `unit` on a session.
    Response process(Session& session, uint8_t unit, const QByteArray& pdu);
    // The same on the core's own session (tests without a front end).
    Response process(uint8_t unit, const QByteArray& pdu);
    // Number of requests taken (addressed to this unit or broadcast).
    uint64_t requestCount() const;

    // --- the log of every request and reply
    std::vector<LogEntry> log() const;
    void clearLog();
    // Older entries are dropped beyond this many (the demo runs for hours).
    void setLogLimit(size_t entries);
    // Called for each entry as it is made, from the thread that made it.
    void setLogSink(std::function<void(const LogEntry&)> sink);
    // Waits until the log has at least `entries` entries since the last
    // clearLog(); false after timeoutMs.
    bool waitForLog(size_t entries, int timeoutMs) const;

private:
    struct Table;
    bool placeParameter(const Parameter& param, QString* error);
    // Sets what the armed faults do to the reply; the exception one forces, if
    // any, with the fault's name for the log.
    std::optional<uint8_t> applyFaults(
        const Session& session, const QByteArray& pdu, Response& r, QString& faultName);
    QByteArray execute(const QByteArray& pdu);
    QByteArray readBits(const QByteArray& pdu, const Table& table);
    QByteArray readRegisters(const QByteArray& pdu);
    QByteArray readInputRegisters(const QByteArray& pdu);
    QByteArray writeSingleCoil(const QByteArray& pdu);
    QByteArray writeSingleRegister(const QByteArray& pdu);
    QByteArray writeMultipleCoils(const QByteArray& pdu);
    QByteArray writeMultipleRegisters(const QByteArray& pdu);
    QByteArray readWriteRegisters(const QByteArray& pdu);
    void writeValue(int index, int type, double number);
    void applyMovers(int64_t nowMs);
    void appendLog(LogEntry entry);
    // The clock's time, or the milliseconds since the core was made.
    int64_t timeNow(const std::function<int64_t()>& clock) const;
    std::function<int64_t()> clockCopy() const;
    // Packets of the family; a reply or what became of the request.
    void processPacket(
        const Session& session, const QByteArray& pdu, int64_t nowMs, Response& r, QString& outcome);
    bool servedInLoader(const QByteArray& pdu) const;
    // Hooks of the model: a write reached registers or coils, a read
    // is about to read registers.
    void afterWrite(bool coils, int first, int count, int64_t nowMs);
    void beforeRead(int first, int count);

    enum : uint8_t { Undefined = 0, Value = 1, Padding = 2 };
    struct Table {
        std::vector<uint16_t> words; // registers, or 0/1 for bits
        std::vector<uint8_t> state; // Undefined, Value or Padding
        Table();
        bool allDefined(int first, int count) const;
        void define(int first, int count, uint8_t how = Value);
        void store(int address, uint16_t value); // padding stays 0
        std::optional<uint16_t> word(int address) const; // nullopt while undefined
        void setBit(int address, bool on); // defines it
    };
    // The table of a bit type (coils or discrete inputs), null for others.
    const Table* bitTable(int type) const;
    Table* bitTable(int type) { return const_cast<Table*>(std::as_const(*this).bitTable(type)); }

    mutable std::mutex mutex_;
    mutable std::condition_variable logChanged_;
    uint8_t unit_ = 1;
    uint16_t status_ = 0x0001;
    bool stringLittleEndian_ = false;
    Table holding_;
    Table coils_;
    Table inputs_;
    std::vector<Mover> movers_;
    struct ArmedFault {
        Fault fault;
        uint64_t armedAt = 0; // requestCount_ when set
        bool spent = false;
    };
    std::vector<ArmedFault> faults_;
    std::function<int64_t()> clock_;
    std::function<void(const LogEntry&)> sink_;
    uint64_t requestCount_ = 0;
    uint64_t logSeq_ = 0;
    uint64_t logSinceClear_ = 0;
    size_t logLimit_ = 100000;
    std::deque<LogEntry> log_;
    Session ownSession_;
    std::unique_ptr<DriveTarget> target_;
    AlarmReset alarm_;
    bool resetArmed_ = false;
    int resetLeft_ = 0;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

} // namespace ulvek::drivesim
