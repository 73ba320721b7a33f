// CTargetProtocol: one interface to a drive's boot loader and memory for the
// service programs, whatever the drive family (docs/service-programs.md):
// enter and leave the loader, erase and write flash, write and read memory,
// and synchronise with a drive whose loader is started from the serial line.
// It stands on the owner's open CDeviceMng (not owned); the families override
// what they do (EjdProtocol, OzdProtocol, IqfProtocol, YubProtocol).
//
// Owners: construct the family with the open device; the firmware dialog
// then sets the sync settings and SetLoadConnection; then either StartSync
// and poll IsSyncFailed / IsSynchronised (stopping early with StopSync), or
// call the loader and memory operations. SetMsgOn(false) before a sequence
// and SetMsgOn(true) after it keep the device library's log quiet.
//
// Time: every pause goes through the injected ITargetClock (SetClock), and
// every time-out and pause is a setting (SetTiming), so tests wait
// milliseconds. Reply time-outs of the link are the device's own.
//
// Threads: StartSync runs the synchronisation on a thread of the protocol.
// It shares only the atomic sync state with the owner's thread: the owner
// writes 0 before the start and 2 to stop; the thread moves it from 0 to 1
// and from 1 to 3 or 4, never over a 2. The Ejd and Ozd threads open a raw
// link of their own on the device's port (the port registry lends it to
// them and the device opens it again afterwards); the Iqf thread reads
// through the protocol's own link, which nobody else uses meanwhile. The
// destructor (and a new StartSync) stops the thread and joins it before
// anything it uses goes. Every other operation runs on the caller's thread
// and uses the device as the caller's thread would.
#pragma once

#include "platform/Variant.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class CDeviceMng;

// Pauses of the protocols, injected (tests pass one that returns at once or
// moves a simulated clock). Called from the caller's thread and from sync
// threads.
class ITargetClock {
public:
    virtual ~ITargetClock() = default;
    virtual void Sleep(int ms) = 0;
};
ITargetClock& RealTargetClock();

// The waits and time-outs of the protocols; the defaults are a drive's.
struct TargetTiming {
    int eraseTimeoutMs = 10000; // reply time-out of a flash erase
    int bootSwitchWaitMs = 2000; // after an enter or leave request (Ozd)
    int tcpPollTries = 20; // Ozd over Modbus TCP: reads while the drive restarts
    int tcpPollPauseMs = 200;
    int syncReadTimeoutMs = 20; // one round of the escape synchronisation
    int ozdSyncEndPauseMs = 1000; // the Ozd sync thread's pause before it ends
    int iqfSyncRetryMs = 300; // between two memory reads of the Iqf sync
    int m16cStartWaitMs = 1000; // Yub: after the 20h request, before the M16C loader is spoken to
    int m16cClearPauseMs = 100; // Yub: after the M16C status is cleared
};

class CTargetProtocol {
public:
    // Sync state values.
    enum SyncState : uint8_t {
        SyncStarting = 0, // StartSync, before the thread runs
        SyncRunning = 1,
        SyncStopRequested = 2, // StopSync; also "none running"
        SyncFailed = 3, // the link could not be used
        SyncDone = 4, // synchronised
    };

    explicit CTargetProtocol(CDeviceMng* device);
    virtual ~CTargetProtocol();
    CTargetProtocol(const CTargetProtocol&) = delete;
    CTargetProtocol& operator=(const CTargetProtocol&) = delete;

    virtual bool IsSyncFailed() { return false; }
    virtual bool IsSynchronised() { return false; }
    virtual bool EnterBoot(bool targetInLoader);
    virtual void StopSync() { }
    virtual void StartSync() { }
    virtual bool LeaveBoot() { return true; }
    // Opens what the loader needs besides the device; true when there is
    // nothing to open.
    virtual bool OpenLink() { return true; }
    virtual void CloseLink() { }
    virtual void SetMsgOn(bool on);
    virtual bool WriteFlash(uint32_t address, uint16_t length, const uint8_t* data);
    virtual bool WriteMemory(uint32_t address, uint16_t length, const uint8_t* data);
    // `buffer` holds exactly `length` bytes; the loader's AAh after them
    // stays inside the protocol.
    virtual bool ReadMemory(uint32_t address, uint16_t length, uint8_t* buffer);
    virtual bool EraseFlash(uint32_t address);

    bool HasOwnLink() const { return m_ownLink != nullptr; }
    void SetDevice(CDeviceMng* device) { m_device = device; }
    // The 7 bytes of the M16C ID check; they belong to the caller and must
    // outlive the protocol's use.
    void SetBootId(const uint8_t* id) { m_bootId = id; }
    void SetLoadConnection(const QString& connection) { m_loadConnection = connection; }
    QString GetLoadConnection() const { return m_loadConnection; }

    // The owner's sync settings ("SYNCROVAL:", "SYNCROTYPE:", "SYNCROIPA:").
    void SetSyncValue(const Variant& value) { m_syncValue = value; }
    void SetSyncType(int16_t type) { m_syncType = type; }
    void SetSyncIpa(int32_t ipa) { m_syncIpa = ipa; }

    void SetTiming(const TargetTiming& timing) { m_timing = timing; }
    const TargetTiming& Timing() const { return m_timing; }
    // Not owned; must outlive the protocol. Null: the real clock.
    void SetClock(ITargetClock* clock) { m_clock = clock ? clock : &RealTargetClock(); }

    uint8_t SyncStateValue() const { return m_syncState.load(); }
    // The boot loader's refusal code of the last packet request (erase,
    // write, read) it answered with anything but AAh; 0 when it accepted the
    // request or gave no answer at all (whose outcome is then unknown). The
    // families whose loader speaks another protocol (the Iqf stub, the M16C
    // loader) leave it 0.
    uint8_t LastRefusal() const { return m_lastRefusal.load(); }
    // Whether the family can read its flash back to verify a download.
    virtual bool CanReadBack() const { return true; }

protected:
    // False (and a program error naming `source`) without a device.
    bool CheckDevice(const char* source, int line) const;
    bool SyncStateIs(uint8_t state) const { return m_syncState.load() == state; }
    // The serial port of the device's Modbus RTU connection: its COM number
    // (> 0), or 0 and the device path it names. False when the connection is
    // no serial line (Modbus TCP, not open).
    bool DeviceSerialPort(int* comNumber, QString* devicePath) const;
    // The escape synchronisation of the Ejd and Ozd families on the device's
    // port (EscapeSyncThread) with `escapes` 1Bh a round.
    void StartEscapeSync(int escapes, int endPauseMs);
    // Stops a running synchronisation and joins its thread.
    void StopAndJoinSync();
    // The common start: nothing while one runs; otherwise joins the last
    // thread, sets 0, starts `body` and waits until it has taken the state.
    template <typename Body> void StartSyncThread(Body body);
    // One boot-loader packet of kind 512 or 513: `request` out, exactly
    // `replyLength` bytes into `reply`.
    bool SendPacket(int kind, const uint8_t* request, int requestLength, uint8_t* reply, int replyLength);
    // The loader's write request [command, address, length, data] as one
    // packet; true when the reply is AAh.
    bool SendOne(int kind, uint8_t command, uint32_t address, uint16_t length, const uint8_t* data);
    // [02h, address, length], a reply of length + 1 bytes whose last is AAh.
    bool ReadOne(int kind, uint32_t address, uint16_t length, uint8_t* buffer);
    // [04h, address] under the erase time-out, the device's time-out put back
    // on every path.
    bool EraseOne(int kind, uint32_t address);

    std::atomic<uint8_t> m_syncState { SyncStopRequested };
    std::atomic<uint8_t> m_lastRefusal { 0 };
    std::thread m_syncThread;
    Variant m_syncValue { 0.0 };
    int16_t m_syncType = 0;
    int32_t m_syncIpa = -1;
    CDeviceMng* m_device = nullptr;
    std::unique_ptr<CDeviceMng> m_ownLink;
    QString m_loadConnection;
    const uint8_t* m_bootId = nullptr;
    TargetTiming m_timing;
    ITargetClock* m_clock;
};

// Boot-loader packet commands (docs/device-protocol.md, section 14).
namespace bootpacket {
constexpr uint8_t WriteMemory = 0x01;
constexpr uint8_t ReadMemory = 0x02;
constexpr uint8_t WriteFlash = 0x03;
constexpr uint8_t EraseFlash = 0x04;
constexpr uint8_t Boot = 0x20;
constexpr uint8_t Accepted = 0xAA;
// Refusal codes (docs/device-protocol.md, section 14).
constexpr uint8_t RefusedAddress = 0x01;
constexpr uint8_t RefusedNotErased = 0x02;
constexpr uint8_t RefusedNotBlockStart = 0x03;
constexpr uint8_t RefusedBadRequest = 0x04;
constexpr uint8_t RefusedBusy = 0x05;
constexpr uint8_t RefusedUnknown = 0xFF; // a reply of 00h, which names no refusal
constexpr int Kind512 = 512;
constexpr int Kind513 = 513;
constexpr int HeaderLength = 7; // command, address, length
} // namespace bootpacket

// What a refusal code of the boot loader means, for messages.
QString BootRefusalText(uint8_t code);

// The escape synchronisation of the Ejd and Ozd families on a raw link of
// its own: each round writes `escapes` 1Bh bytes and reads one byte within
// the round's time-out, until 'K' (state 4), a link that cannot be used
// (state 3) or a stop (state 2). `portNumber` > 0 names a COM number, else
// `devicePath` the port.
void EscapeSyncThread(std::atomic<uint8_t>* state, int portNumber, QString devicePath, int escapes,
    TargetTiming timing, ITargetClock* clock, int endPauseMs);

template <typename Body> void CTargetProtocol::StartSyncThread(Body body)
{
    if (m_syncState.load() == SyncRunning)
        return;
    if (m_syncThread.joinable())
        m_syncThread.join();
    m_syncState.store(SyncStarting);
    m_syncThread = std::thread(std::move(body));
    // The thread moves the state on as its first step.
    while (m_syncState.load() == SyncStarting)
        std::this_thread::yield();
}
