// CDriveSession: the document's session with the drive. It owns the
// connection (CDeviceMng), the communication lock and the data mutex, the
// system commands of the template (POLLING, ALARMS, LOADDEF), online mode,
// the status and alarm reads of the status task, load defaults and the
// firmware check. The value path (CParValuePath) reaches the drive only
// through it; the document owns both inside CDocComm.
//
// Threads (docs/threads-and-locks.md):
// - GUI thread (the thread that made the session): everything, and only
//   there: connect and disconnect (the device is created and deleted there,
//   inside the lock), the system commands and the alarm handler, online mode,
//   load defaults, the firmware check and GetDeviceMng().
// - Any thread: the lock members, the flags (atomics), ReadStatusPar,
//   NoteCommError and DataMutex(). Workers wait for the lock in slices and
//   give up when the stop predicate of their WorkerScope answers true.
// - The status task (CStatusTask) reads the status through ReadStatusPar
//   only. That read takes what it needs (the command's address and type, the
//   alarm handler) from a snapshot the GUI thread publishes under the data
//   mutex whenever it changes them, and reads none of the GUI thread's
//   fields. Connect publishes "connected" only after the system commands of
//   the new connection are loaded and published.
// - The data mutex is taken last and held briefly: never while taking the
//   communication lock, calling the device or running a script.
#pragma once

#include "database/ParDatabase.h"
#include "device/CommAddr.h"
#include "document/CommLock.h"
#include "document/DocCommHost.h"
#include "document/ScriptEvents.h"
#include "platform/Variant.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class CDeviceMng;

// A system command of the connected protocol.
struct SysCmdAddr {
    CCommAddr addr = CCommAddr::None();
    int ipa = -1;
    int readType = 0; // POLLING: the device library's type code
    Variant value; // ALARMS: typed value; LOADDEF: start value
    Variant doneValue; // LOADDEF
    int waitMs = 0; // LOADDEF
    bool IsNone() const { return addr.index == -1; }
};

class CDriveSession {
public:
    // Text ids of the session's messages.
    static constexpr unsigned IDS_VERSION_DIFFERENT = 165;
    static constexpr unsigned IDS_VERSION_NOT_DETECTED = 164;
    static constexpr unsigned IDS_VERSION_NO_SCAN = 166;
    static constexpr unsigned IDS_ALARM_NOT_FOUND = 32384;
    static constexpr unsigned IDS_NO_ALARMS = 32385;
    static constexpr unsigned IDS_DEVICE_FAILURE = 61287;
    static constexpr unsigned IDS_PORT_FAILURE = 61289;
    static constexpr unsigned IDS_DRIVE_BUSY = 62010;

    // The error code of an operation that found the lock taken for longer
    // than its bound ("drive busy"): the device library's code of the
    // drive's own busy exception (100 + 6), so callers need no new case.
    static constexpr int kErrDriveBusy = 106;

    // What the firmware check after a connect decided.
    enum VersionCheck {
        CheckNotPossible = 0, // no document loaded
        WentOffline = 1, // the device did not pass: disconnected
        Accepted = 2, // connected, online as the user chose
    };

    CDriveSession(CParDatabase& db, IDocCommHost& host);
    ~CDriveSession();
    CDriveSession(const CDriveSession&) = delete;
    CDriveSession& operator=(const CDriveSession&) = delete;

    void SetScriptEvents(IValueScriptEvents* events) { m_events = events ? events : &NoValueScriptEvents(); }
    IValueScriptEvents& Events() const { return *m_events; }
    CParDatabase& Database() { return m_db; }
    bool OnGuiThread() const { return std::this_thread::get_id() == m_guiThread; }

    // ================= the communication lock ============================

    CCommLock& Lock() { return m_lock; }
    // How long the caller waits for the lock.
    enum class Wait {
        Try, // once (periodic readers)
        Interactive, // the interactive bound (GUI operations)
        Worker, // in slices until the thread's WorkerScope says stop; on the GUI thread: Interactive
    };
    // Takes the lock and answers the device (null offline). *busy (when
    // given) tells a lock that could not be taken (nothing held). Offline
    // with unlockIfOff, the lock is released again ("Unlocking comm device
    // because is off"); else the caller holds it and calls UnlockDevice.
    CDeviceMng* LockDevice(bool unlockIfOff, Wait wait = Wait::Worker, bool* busy = nullptr);
    // Releases one hold of the calling thread; does nothing (a trace line)
    // when it holds none.
    void UnlockDevice();
    // Automation holds, recorded for a client (released when it goes away).
    CDeviceMng* LockDeviceForClient(const QString& client, bool* busy = nullptr);
    bool UnlockDeviceForClient(const QString& client);
    int ReleaseClient(const QString& client) { return m_lock.ReleaseClient(client); }

    // Marks the calling worker thread's stop predicate for the lock waits it
    // makes through the session while the scope lives.
    class WorkerScope {
    public:
        explicit WorkerScope(std::function<bool()> stop);
        ~WorkerScope();
        WorkerScope(const WorkerScope&) = delete;
        WorkerScope& operator=(const WorkerScope&) = delete;

    private:
        std::function<bool()> stop_;
        const std::function<bool()>* previous_;
    };

    // In-sync marks, event counters, twin values and texts read by workers,
    // and the status snapshot.
    std::mutex& DataMutex() { return m_data; }

    // ================= connection =======================================

    bool Connect(bool on, bool showMessages, const QString& commString = {}, bool fireScript = true);
    // The document's lifecycle (New, Open, Close, destruction): flags off,
    // then under the lock OnConnect(0) (when fireScript), online mode off and
    // the device deleted.
    void Disconnect(bool fireScript = true);
    // The communication settings dialog (CDeviceMng::Config) on a copy of the
    // string, with the lock free; accepted, the string is applied under the
    // lock (saved, the profile's port settings, the script event).
    // `allowProtocol` false keeps the protocol.
    void ConfigureComm(bool allowProtocol = true);
    // The settings dialog on a temporary device with `text` (empty: the
    // connection's string): the accepted string, empty when cancelled. The
    // document's string and connection are left alone.
    QString EditCommString(const QString& text);
    QString LoadCommConf(const QString& profileName = {}, CParDatabase* db = nullptr) const;
    void SaveCommConf(
        const QString& text, bool saveProfile, CParDatabase* db = nullptr, const QString& profileName = {});
    void SetProtocolMode(const QString& mode);
    const QString& GetProtocolMode() const { return m_protocolMode; }
    bool ApplyProtocolFromCommString();
    bool LoadSystemCommands(const QString& protocol);
    void ResetSystemCommands();
    bool SetOnLineMode(bool mode);
    VersionCheck CheckDeviceVersion();

    // ================= status (the status task) ==========================

    // Any thread: the status value (ALARMS, or the alarm handler's answer),
    // or -1; success and the device library's error code of the read.
    long ReadStatusPar(bool& success, int& errorCode);
    QString GetAlarmDescription(long code) const;
    long GetDeviceStatus();
    // The script function of the template's ALARMHANDLER option.
    void SetAlarmHandler(const QString& name);

    // ================= load defaults =====================================

    bool HasLoadDefaultsCmd() const { return !m_loadDef.IsNone(); }
    int GetLoadDefaultsTimeout() const;
    bool StartLoadDefaults();
    bool PollLoadDefaults();

    // ================= flags and queries ==================================

    bool IsConnected() const { return m_connected.load(); }
    bool IsOnline() const { return m_online.load(); }
    bool IsDeviceStatusOk() const { return m_deviceStatusOk.load(); }
    void SetDeviceStatusOk(bool ok) { m_deviceStatusOk.store(ok); }
    bool IsModbus() const { return m_modbus.load(); }
    bool IsWritten() const { return m_written.load(); }
    void SetWritten(bool written) { m_written.store(written); }
    // The device library's error code of the last failed value write or
    // read (kErrDriveBusy for a lock not taken); any thread.
    void NoteCommError(int code) { m_lastCommError.store(code); }
    int NotedCommError() const { return m_lastCommError.load(); }
    const QString& GetCommString() const { return m_commString; }
    void SetCommString(const QString& text) { m_commString = text; }
    // GUI thread only (the device is created and deleted there).
    CDeviceMng* GetDeviceMng() const { return m_device.get(); }
    QString GetProtocolName() const;
    int GetDeviceAddress() const;
    int GetPort() const;
    QString GetPortName() const;
    int GetLastCommError() const;
    QString GetDeviceVersion();
    CCommAddr GetParCommAddress(int ipa, const QString& protocol) const;
    int GetParDisplayAddress(const DBPARS* par) const;
    // GUI thread only; the status task reads the published snapshot.
    const SysCmdAddr& PollingCmd() const { return m_polling; }
    const SysCmdAddr& AlarmsCmd() const { return m_alarms; }
    const SysCmdAddr& LoadDefCmd() const { return m_loadDef; }

private:
    bool acquire(Wait wait);
    void deleteDeviceLocked(); // online off, device deleted; lock held
    bool dropDevice(); // takes the lock, deletes the device from the outermost hold only
    QString text(unsigned id, const char* fallback) const;
    void commError(const QString& text);
    // A script veto with the automation object's pending error: raises it.
    bool handleVeto();
    // Publishes what the status read needs (GUI thread, under the data mutex).
    void publishStatusSource();

    CParDatabase& m_db;
    IDocCommHost& m_host;
    IValueScriptEvents* m_events;
    CCommLock m_lock;
    std::thread::id m_guiThread;
    std::mutex m_data;

    std::unique_ptr<CDeviceMng> m_device;
    QString m_commString;
    QString m_protocolMode;
    std::atomic<bool> m_connected { false };
    std::atomic<bool> m_online { false };
    std::atomic<bool> m_deviceStatusOk { false };
    std::atomic<bool> m_modbus { false };
    std::atomic<bool> m_written { false };
    std::atomic<int> m_lastCommError { 0 };

    // GUI thread only.
    SysCmdAddr m_polling;
    SysCmdAddr m_alarms;
    SysCmdAddr m_loadDef;
    qint64 m_loadDefDeadline = 0;
    QString m_alarmHandler;

    // What the status read takes, a copy of the GUI thread's fields above;
    // guarded by m_data.
    struct StatusSource {
        CCommAddr addr = CCommAddr::None(); // POLLING, else ALARMS; None: no status command
        int readType = 0;
        bool alarms = false; // ALARMS is read: its value is the status
        QString alarmHandler;
    };
    StatusSource m_statusSource;
};
