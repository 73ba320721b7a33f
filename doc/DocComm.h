// CDocComm: the document's drive component. It owns the connection to the
// drive (CDeviceMng), the communication lock, the system commands (POLLING,
// ALARMS, LOADDEF), online mode, and carries every parameter value to and
// from the drive: the write path (SetParValue, limits, forcing, dynamic
// limits, WritePar), the read path (raw reads, reads with events, polling,
// block reads) and the value texts (FormatParValue and friends).
//
// The document (CQVNomiraDoc) owns one CDocComm and forwards its members;
// what belongs to the document itself (views, modified flag, page event
// switches, value lists, the user's answers) is reached through
// IDocCommHost, and script events through IValueScriptEvents, so the
// component runs and is tested without the document.
//
// Implemented in DocConnection.cpp (connection, lock, system commands),
// DocWritePath.cpp and DocReadPath.cpp.
//
// Threads (docs/threads-and-locks.md):
// - GUI thread (the thread that made the component): everything, and only
//   there: connect and disconnect (the device is created and deleted there,
//   inside the lock), records of the primary table, forced values, change
//   blocks, the modified flag and the views.
// - Worker threads may call ReadParRaw, ReadParWithEvents (on records of
//   the secondary table, or without storing), ReadStatusPar,
//   SetParInSync/IsParInSync and the lock members. The task hooks that
//   store values or raise write events (FireReadEvents, FireBeforeReadEvent,
//   FireBeforeWriteEvent, FireWriteEvent) run on the GUI thread: a worker
//   hands its block results over with a queued call. Workers
//   wait for the lock in slices and give up when the stop predicate of their
//   WorkerScope answers true. Off the GUI thread the read path does not
//   recompute dynamic limits (that changes records of the primary table);
//   the GUI thread does it when it stores the value.
// - In-sync marks, event counters and the string texts of records read by
//   workers are guarded by the data mutex, which is held briefly and never
//   while taking the communication lock or calling the device or a script.
// - The communication lock is never held while a script event runs, except
//   the read events of a read path that the GUI thread itself started under
//   the lock (PollPar, ReadParam); and never while a message box runs.
#pragma once

#include "database/ParDatabase.h"
#include "device/CommAddr.h"
#include "doc/CommLock.h"
#include "doc/ScriptEvents.h"
#include "doc/ViewHints.h"
#include "platform/Variant.h"

#include <QHash>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class CDeviceMng;
class CEnum;

// What the component asks of the document.
class IDocCommHost {
public:
    virtual ~IDocCommHost() = default;
    virtual void UpdateAllViews(int hint, const ViewHintData& data)
    {
        (void)hint;
        (void)data;
    }
    virtual void SetModifiedFlag(bool modified) { (void)modified; }
    // No template or configuration loaded.
    virtual bool IsDocEmpty() const { return false; }
    // The page's switch of a per-parameter event ("onbeforeread", ...).
    virtual bool IsEventCallEnabled(const QString& key) const
    {
        (void)key;
        return true;
    }
    // A message box (type: mb:: buttons and icon); answers the button.
    virtual int MessageBox(const QString& text, unsigned type);
    // A translated string-table text; `fallback` when the table lacks it.
    virtual QString Translate(unsigned id, const QString& fallback) const;
    // The value list of a boolean or enumerated parameter; null: none.
    virtual const CEnum* GetParEnum(const DBPARS* par) const
    {
        (void)par;
        return nullptr;
    }
};

// A value forced into its limits in the current change block.
struct CForcedParInfo {
    DBPARS* par = nullptr;
    int kind = 0; // 1 forced up to the minimum, 2 forced down to the maximum
    double value = 0;
};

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

class CDocComm {
public:
    // Text ids of the component's messages.
    static constexpr unsigned IDS_VERSION_DIFFERENT = 165;
    static constexpr unsigned IDS_VERSION_NOT_DETECTED = 164;
    static constexpr unsigned IDS_VERSION_NO_SCAN = 166;
    static constexpr unsigned IDS_FORCED_ABOVE_MIN = 196;
    static constexpr unsigned IDS_FORCED_BELOW_MAX = 197;
    static constexpr unsigned IDS_ALARM_NOT_FOUND = 32384;
    static constexpr unsigned IDS_NO_ALARMS = 32385;
    static constexpr unsigned IDS_DEVICE_FAILURE = 61287;
    static constexpr unsigned IDS_PORT_FAILURE = 61289;
    static constexpr unsigned IDS_OUT_OF_RANGE = 61361;
    static constexpr unsigned IDS_DRIVE_BUSY = 62010;
    static constexpr unsigned IDS_NOT_A_VALUE = 62031;
    static constexpr unsigned IDS_NOT_WRITTEN = 62032;
    static constexpr unsigned IDS_NOT_READ = 62033;

    // Script error codes.
    static constexpr int kErrorReadFailed = 4;
    static constexpr int kErrorOutOfRange = 5;
    static constexpr int kErrorWriteFailed = 6;
    static constexpr int kErrorStringTooLong = 10;

    // The error code of an operation that found the lock taken for longer
    // than its bound ("drive busy"): the device library's code of the
    // drive's own busy exception (100 + 6), so callers need no new case.
    static constexpr int kErrDriveBusy = 106;

    // SetParValue answers.
    enum SetResult { Stored = 0, Refused = 1, WriteFailed = 2 };

    CDocComm(CParDatabase& db, IDocCommHost& host);
    ~CDocComm();
    CDocComm(const CDocComm&) = delete;
    CDocComm& operator=(const CDocComm&) = delete;

    void SetScriptEvents(IValueScriptEvents* events) { m_events = events ? events : &NoValueScriptEvents(); }
    IValueScriptEvents& Events() const { return *m_events; }
    CParDatabase& Database() { return m_db; }

    // ================= connection and lock (DocConnection.cpp) ==========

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
    // makes through this component while the scope lives.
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

    bool Connect(bool on, bool showMessages, const QString& commString = {}, bool fireScript = true);
    // The document's lifecycle (New, Open, Close, destruction): flags off,
    // then under the lock OnConnect(0) (when fireScript), online mode off and
    // the device deleted.
    void Disconnect(bool fireScript = true);
    void ConfigureComm(const QString& dialogArgument);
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
    // 0 not possible, 1 switched offline, 2 accepted.
    int CheckDeviceVersion();

    long ReadStatusPar(bool& success, int& errorCode);
    QString GetAlarmDescription(long code) const;
    long GetDeviceStatus();

    bool HasLoadDefaultsCmd() const { return !m_loadDef.IsNone(); }
    int GetLoadDefaultsTimeout() const;
    bool StartLoadDefaults();
    bool PollLoadDefaults();

    bool IsConnected() const { return m_connected.load(); }
    bool IsOnline() const { return m_online.load(); }
    bool IsDeviceStatusOk() const { return m_deviceStatusOk.load(); }
    void SetDeviceStatusOk(bool ok) { m_deviceStatusOk.store(ok); }
    bool IsModbus() const { return m_modbus.load(); }
    bool IsWritten() const { return m_written.load(); }
    void SetWritten(bool written) { m_written.store(written); }
    const QString& GetCommString() const { return m_commString; }
    void SetCommString(const QString& text) { m_commString = text; }
    void SetAlarmHandler(const QString& name) { m_alarmHandler = name; }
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
    const SysCmdAddr& PollingCmd() const { return m_polling; }
    const SysCmdAddr& AlarmsCmd() const { return m_alarms; }
    const SysCmdAddr& LoadDefCmd() const { return m_loadDef; }

    // ================= write path (DocWritePath.cpp) ====================

    void SetSendVariant(bool on) { m_sendVariant = on; }
    bool GetSendVariant() const { return m_sendVariant; }
    void SetForceIntoLimits(bool on) { m_forceIntoLimits = on; }
    bool GetForceIntoLimits() const { return m_forceIntoLimits; }

    // The grid's cell edits; a celledit:: code (doc/GridData.h).
    int SetCellText(int row, int column, const QString& text);
    int SetCellValue(int row, int column, int value);
    bool WriteParam(int ipa, Variant& value, bool toDevice);
    bool SetParFromVariant(const Variant& value, DBPARS* par);
    bool SetParFromText(DBPARS* par, const QString& text);
    bool GetParValueVariant(Variant& out, DBPARS* par);
    void SetParTextValue(int ipa, const QString& text);
    bool WriteParByIndex(int row, bool& out);
    int SetParValue(DBPARS* par, double value, bool checkLimits, bool write);

    void BeginForcedValues();
    void EndForcedValues();
    int ChangeBlockDepth() const { return m_changeDepth; }
    const std::vector<CForcedParInfo>& ForcedValues() const { return m_forced; }

    // The limit (kind 1 minimum, 2 maximum); valuepath::kNoLimit for none.
    bool GetParLimit(DBPARS* par, int kind, double& limit);
    bool SetDynMinMax(int ipa, double value, bool refresh);
    // Forgets which parameters take their limits from which: after a load,
    // or after a script changed ipaMin/ipaMax or the handler flags.
    void InvalidateDynLimitIndex();
    bool UpdateDynLimit(DBPARS* par, int kind, double limit, bool correct);
    double GetValueTolerance(const DBPARS* par) const;

    bool WritePar(DBPARS* par, bool& out, bool useStored);
    bool WriteParToDevice(DBPARS* par, int type, double raw, const QString& text);

    bool SendCommand(int ipa);
    bool SendParCommand(int row);

    // Parameter-task hooks.
    bool FireBeforeWriteEvent(DBPARS* par, double& raw, bool useStored, bool& out);
    bool FireWriteEvent(DBPARS* par, double raw);
    void FireOnError(int code) { m_events->OnError(code); }
    void PrepareWriteOrder(bool all);
    int GetWriteOrderCount() const { return int(m_writeOrder.size()); }
    int GetWriteOrderAt(int i) const;
    int GetWriteMultipleMaxRegs() const { return m_db.GetWriteMultipleMaxRegs(); }

    // ================= read path and texts (DocReadPath.cpp) ============

    bool ReadParRaw(DBPARS* par, double& raw);
    bool ReadParWithEvents(DBPARS* par, double& value, bool& go);
    bool ReadParFromDevice(DBPARS* par);
    bool ReadParFromDeviceByIndex(int index, bool byTablePosition);
    // The grid's online refresh: one try of the lock; a taken lock skips the
    // tick (false, nothing changed). A value changed here and not yet on the
    // drive (IsParChangedHere) is never replaced by the drive's: the user
    // writes or reads it.
    bool PollPar(int row);

    // What a read of many parameters could not read.
    struct ReadReport {
        std::vector<DBPARS*> unread; // in the order of the list
    };
    // Reads every parameter of the list that can be read: blocks where the
    // template allows them, the others one by one. A block the drive refused
    // with an exception is read again one by one; a block that timed out or
    // lost the connection is not. True only when every parameter was read;
    // those that were not are marked not in sync and listed in *report.
    // Not connected: true, nothing read.
    bool ReadMultiplePars(const std::vector<DBPARS*>* list, ReadReport* report = nullptr);
    // The message for a read that left parameters unread: their number and
    // the first names.
    QString UnreadMessage(const ReadReport& report, int names = 3) const;
    bool FireReadEvents(DBPARS* par, double raw, bool flag);
    bool FireBeforeReadEvent(DBPARS* par);
    void ResetBlockEventCounts();
    int GetReadMultipleMaxRegs() const { return m_db.GetReadMultipleMaxRegs(); }
    int GetReadMultipleMaxHoles() const { return m_db.GetReadMultipleMaxHoles(); }

    // True marks the value as the drive's; false takes the mark away but
    // keeps a change made here (below).
    void SetParInSync(int ipa, bool inSync);
    // No mark counts as not in sync.
    bool IsParInSync(int ipa) const;
    // The value was changed here (SetParValue) and has not been written to
    // or read from the drive since: not in sync, and the online refresh
    // leaves it alone.
    bool IsParChangedHere(int ipa) const;
    void ClearInSync();

    bool FormatParValue(DBPARS* par, QString& text, int kind, bool useRecipe);
    QString GetParAsciiText(const DBPARS* par, int kind) const;
    QString GetParTextValue(int ipa);
    void RefreshParTexts();
    int GetParCompareState(int row, int column);

    std::mutex& DataMutex() { return m_data; }

private:
    // DocConnection.cpp
    bool acquire(Wait wait);
    bool onGuiThread() const { return std::this_thread::get_id() == m_guiThread; }
    void deleteDeviceLocked(); // online off, device deleted; lock held
    bool dropDevice(); // takes the lock, deletes the device from the outermost hold only
    QString text(unsigned id, const char* fallback) const;
    void commError(const QString& text);

    // DocWritePath.cpp
    enum class Prepared { Skip, Go, Fail };
    // Steps before the device write: what is written (raw, text) and the
    // before-write event.
    Prepared prepareWrite(DBPARS* par, bool useStored, double& raw, QString& text, bool& out);
    std::optional<double> limitOf(DBPARS* par, int kind);
    void addForced(DBPARS* par, int kind, double value);
    void storeValue(DBPARS* par, double value);
    bool handleVeto();
    bool writeFailed();
    // The cell edits' answer to a write that failed: the reason to the views.
    void reportWriteFailure(DBPARS* par);
    // The cell edits' answer to a text that is no value of the parameter.
    void reportNotAValue(DBPARS* par, const QString& typed, const QString& shown);
    QString limitMessageText(DBPARS* par, double limit, int kind);
    bool executeCommandPar(DBPARS* par);
    DBRECIPEITEM* shownRecipeItem(int ipa);

    // DocReadPath.cpp
    bool aggregableAfterRead(DBPARS* par);
    bool readStringRaw(CDeviceMng* dev, DBPARS* par);
    void storeText(char16_t* field, int capacity, const QString& text);

    CParDatabase& m_db;
    IDocCommHost& m_host;
    IValueScriptEvents* m_events;
    CCommLock m_lock;
    std::thread::id m_guiThread;
    std::mutex m_data;

    std::unique_ptr<CDeviceMng> m_device;
    QString m_commString;
    QString m_protocolMode;
    QString m_alarmHandler;
    std::atomic<bool> m_connected { false };
    std::atomic<bool> m_online { false };
    std::atomic<bool> m_deviceStatusOk { false };
    std::atomic<bool> m_modbus { false };
    std::atomic<bool> m_written { false };
    std::atomic<int> m_lastCommError { 0 };
    bool m_sendVariant = true;
    bool m_forceIntoLimits = false;
    SysCmdAddr m_polling;
    SysCmdAddr m_alarms;
    SysCmdAddr m_loadDef;
    qint64 m_loadDefDeadline = 0;

    // Rows of a parameter table whose limits depend on another parameter
    // (by its ipa) or on a script handler, so that a change does not walk
    // the whole table. Rebuilt when the table moved or changed size.
    struct DynLimitIndex {
        const void* rows = nullptr;
        int count = -1;
        QString templatePath; // a new load of another template of the same size
        QHash<int, std::vector<int>> byIpa;
        std::vector<int> handlerRows;

        // Whether the index still describes the table: the same rows, count
        // and template. Asked for every value a read stores, so typed (not
        // through the recordset's virtual members); a path still shared with
        // the database's copy is the same path.
        bool Describes(const CZelRecordset_DBPARS& table, const QString& path) const
        {
            return rows == (table.empty() ? nullptr : table.data()) && count == table.size()
                && ((templatePath.constData() == path.constData() && templatePath.size() == path.size())
                    || templatePath == path);
        }
    };
    DynLimitIndex m_dynIndex[2]; // primary, secondary
    const DynLimitIndex& dynIndex(bool primary);
    // SetDynMinMax(ipa, ...) would find nothing to do: off the GUI thread, or
    // no row takes a limit from ipa and none asks a handler.
    bool noDynLimitsFrom(int ipa) const;

    // Why the last WritePar failed, for the cell edits' message (GUI thread).
    QString m_writeFailure;

    int m_changeDepth = 0;
    int m_dynDepth = 0; // nesting of limit corrections (dependent limits may form a cycle)
    bool m_limitsChanged = false;
    std::vector<CForcedParInfo> m_forced;
    std::vector<int> m_writeOrder;

    // In-sync marks by ipa; no mark reads as not in sync. Templates number
    // their parameters densely from 0, and a block read marks thousands of
    // them one at a time: a byte per ipa for those, a hash for any other.
    class InSyncMarks {
    public:
        enum : uint8_t {
            None = 0, // not in sync (never read, or a read failed)
            InSync = 1,
            ChangedHere = 2, // not in sync: changed here, not yet on the drive
        };
        // inSync false keeps ChangedHere: a failed read does not undo a
        // change the drive has not seen.
        void Set(int ipa, bool inSync)
        {
            if (ipa >= 0 && size_t(ipa) < dense_.size()) {
                uint8_t& m = dense_[size_t(ipa)];
                if (inSync || m != ChangedHere)
                    m = inSync ? uint8_t(InSync) : uint8_t(None);
            } else if (inSync || getOther(ipa) != ChangedHere) {
                setOther(ipa, inSync ? InSync : None);
            }
        }
        void SetChangedHere(int ipa)
        {
            if (ipa >= 0 && size_t(ipa) < dense_.size())
                dense_[size_t(ipa)] = ChangedHere;
            else
                setOther(ipa, ChangedHere);
        }
        bool Get(int ipa) const { return mark(ipa) == InSync; }
        bool IsChangedHere(int ipa) const { return mark(ipa) == ChangedHere; }
        void Clear();

    private:
        uint8_t mark(int ipa) const
        {
            if (ipa >= 0 && size_t(ipa) < dense_.size())
                return dense_[size_t(ipa)];
            return getOther(ipa);
        }
        void setOther(int ipa, uint8_t m);
        uint8_t getOther(int ipa) const;

        static constexpr int kDenseLimit = 1 << 20;
        std::vector<uint8_t> dense_;
        QHash<int, uint8_t> sparse_;
    };

    // Guarded by m_data.
    InSyncMarks m_inSync;
    QHash<QString, int> m_eventCounts[4]; // onbeforeread, onafterread, onbeforewrite, onafterwrite
};
