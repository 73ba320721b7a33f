// CParValuePath: carries every parameter value between its record and the
// drive. The write path (cell edits, SetParValue with limits, forcing and
// dynamic limits, WritePar with its read-back), the read path (raw reads,
// reads with events, the grid's refresh, block reads), the in-sync and
// changed-here marks, and the value texts (FormatParValue and friends). It
// reaches the drive only through the drive session (CDriveSession: the lock,
// the device, the flags), the document through IDocCommHost and the scripts
// through the session's IValueScriptEvents. The pure rules it applies are in
// document/ValuePath.h.
//
// Implemented in ParValuePath.cpp (write path, limits, marks) and
// ParValuePathRead.cpp (read path, value texts).
//
// Threads (docs/threads-and-locks.md):
// - GUI thread (the session's): everything; records of the primary table,
//   forced values, change blocks, dynamic limits, the modified flag and the
//   views are changed there only.
// - Worker threads may call ReadParRaw, ReadParWithEvents (on records of
//   the secondary table, or without storing), SetParInSync/IsParInSync and
//   IsParChangedHere. The task hooks that store values or raise write events
//   (FireReadEvents, FireBeforeReadEvent, FireBeforeWriteEvent,
//   FireWriteEvent) run on the GUI thread: a worker hands its block results
//   over with a queued call. Off the GUI thread the read path does not mend
//   a scale of 0 or recompute dynamic limits (both change records of the
//   primary table); the GUI thread does when it stores the value.
// - In-sync marks, event counters, twin values and the string texts of
//   records read by workers are guarded by the session's data mutex.
// - The communication lock is never held while a script event runs, except
//   the read events of a read path that the GUI thread itself started under
//   the lock (PollPar, ReadParam); and never while a message box runs.
#pragma once

#include "database/ParDatabase.h"
#include "document/DocCommHost.h"
#include "document/DriveSession.h"
#include "document/GridData.h"
#include "document/InSyncMarks.h"
#include "document/ScriptEvents.h"
#include "platform/Variant.h"

#include <QHash>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class CDeviceMng;

// A value forced into its limits in the current change block.
struct CForcedParInfo {
    DBPARS* par = nullptr;
    int kind = 0; // valuekind::Min forced up to the minimum, valuekind::Max down to the maximum
    double value = 0;
};

class CParValuePath {
public:
    // Text ids of the value path's messages.
    static constexpr unsigned IDS_FORCED_ABOVE_MIN = 196;
    static constexpr unsigned IDS_FORCED_BELOW_MAX = 197;
    static constexpr unsigned IDS_OUT_OF_RANGE = 61361;
    static constexpr unsigned IDS_NOT_A_VALUE = 62031;
    static constexpr unsigned IDS_NOT_WRITTEN = 62032;
    static constexpr unsigned IDS_NOT_READ = 62033;
    static constexpr unsigned IDS_TEXT_CUT = 62034;

    // Script error codes.
    static constexpr int kErrorReadFailed = 4;
    static constexpr int kErrorOutOfRange = 5;
    static constexpr int kErrorWriteFailed = 6;
    static constexpr int kErrorStringTooLong = 10;

    // What SetParValue answers.
    enum SetResult : int {
        Stored = 0,
        Refused = 1, // nothing stored (out of its limits, or no value)
        WriteFailed = 2, // stored, but the drive write failed
    };

    CParValuePath(CParDatabase& db, IDocCommHost& host, CDriveSession& session);
    CParValuePath(const CParValuePath&) = delete;
    CParValuePath& operator=(const CParValuePath&) = delete;

    // ================= write path (ParValuePath.cpp) ====================

    void SetSendVariant(bool on) { m_sendVariant = on; }
    bool GetSendVariant() const { return m_sendVariant; }
    void SetForceIntoLimits(bool on) { m_forceIntoLimits = on; }
    bool GetForceIntoLimits() const { return m_forceIntoLimits; }

    // The grid's cell edits (document/GridData.h): the Value column through
    // the write path; with a recipe shown, the Recipe value column into the
    // shown recipe's item (limits checked, nothing sent to the drive, the
    // document modified).
    celledit::Result SetCellText(int row, int column, const QString& text);
    celledit::Result SetCellValue(int row, int column, int value);
    // The Recipe value cell of par takes edits: a recipe is shown, it holds
    // par, and par is no command, no read-only parameter and no password.
    bool IsRecipeCellEditable(const DBPARS* par);
    bool WriteParam(int ipa, Variant& value, bool toDevice);
    bool SetParFromVariant(const Variant& value, DBPARS* par);
    bool SetParFromText(DBPARS* par, const QString& text);
    bool GetParValueVariant(Variant& out, DBPARS* par);
    void SetParTextValue(int ipa, const QString& text);
    bool WriteParByIndex(int row, bool& out);
    SetResult SetParValue(DBPARS* par, double value, bool checkLimits, bool write);

    // While set (a comparison runs and will put the configuration back),
    // every change of a value (cell edits, automation, pages, scripts) is
    // refused and the views are told why (HINT_VALUE_WARNING).
    void SetWritesRefused(const QString& reason) { m_writesRefused = reason; }
    const QString& WritesRefused() const { return m_writesRefused; }

    void BeginForcedValues();
    void EndForcedValues();
    int ChangeBlockDepth() const { return m_changeDepth; }
    const std::vector<CForcedParInfo>& ForcedValues() const { return m_forced; }

    // The limit (kind valuekind::Min or Max); valuepath::kNoLimit for none.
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
    void FireOnError(int code) { events().OnError(code); }
    void PrepareWriteOrder(bool all);
    int GetWriteOrderCount() const { return int(m_writeOrder.size()); }
    int GetWriteOrderAt(int i) const;
    int GetWriteMultipleMaxRegs() const { return m_db.GetWriteMultipleMaxRegs(); }

    // True marks the value as the drive's; false takes the mark away but
    // keeps a change made here (below).
    void SetParInSync(int ipa, bool inSync);
    // No mark counts as not in sync.
    bool IsParInSync(int ipa) const;
    // False for a parameter never read nor written since the marks were
    // cleared (nor marked by SetParInSync).
    bool HasParInSyncMark(int ipa) const;
    // The value was changed here (SetParValue) and has not been written to
    // or read from the drive since: not in sync, and the online refresh
    // leaves it alone.
    bool IsParChangedHere(int ipa) const;
    void ClearInSync();
    // Many marks in one hold of the data mutex (a comparison reads and sets
    // thousands at once). `use` runs with the mutex held: it must not call
    // back into the value path or the session.
    void WithInSyncMarks(const std::function<void(CInSyncMarks&)>& use);

    // ================= read path and texts (ParValuePathRead.cpp) =======

    bool ReadParRaw(DBPARS* par, double& raw);
    bool ReadParWithEvents(DBPARS* par, double& value, bool& go);
    // A periodic worker's reading (monitor, graph sampler), on any thread:
    // the read with its events, but the communication lock is tried once.
    // Busy: another thread holds it; the reading is skipped, with no error
    // event and nothing noted or stored. Failed: the drive gave no value
    // (the read's error event was raised). Nothing is stored in the record
    // either way (a string's text excepted, under the data mutex): the
    // worker hands its readings to the GUI thread (document/ParReadings.h).
    enum class TryRead { Value, Failed, Busy };
    TryRead TryReadPar(DBPARS* par, double& value);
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
    // How a block read carries the parameter: subindex (a text's length)
    // and the device library's type.
    static void BlockReadLayout(const DBPARS* par, bool modbus, int32_t& subindex, int& vartype);
    // Stores one value of a block read with its events (GUI thread): a
    // string's text (decoded when it is a password), a string4's
    // characters, a number through FireReadEvents. False when it gives no
    // value; nothing is stored then.
    bool StoreBlockValue(DBPARS* par, const Variant& item, int vartype);
    // While a BlockStore lives (GUI thread), the values StoreBlockValue
    // stores reach the records at once, and their twins, in-sync marks and
    // the modified flag all together in one hold of the data mutex when it
    // ends (or before a mark is set otherwise). Only without script events:
    // a handler could look at a twin in between, so with scripts each value
    // is stored whole as before. Background readers see a block's values
    // in the secondary table together, as they see the block's read.
    class BlockStore {
    public:
        explicit BlockStore(CParValuePath& path);
        ~BlockStore();
        BlockStore(const BlockStore&) = delete;
        BlockStore& operator=(const BlockStore&) = delete;

    private:
        CParValuePath& m_path;
        bool m_owner = false;
    };
    // While set (GUI thread, and only without script events), values read
    // from the drive for the primary records whose rows are marked in
    // `rows` (indexed by row of the primary table) are stored in those
    // records alone: their twins keep their values. A drive compare reads
    // the drive's values into its records and puts the configuration's back
    // when it is done; background readers see the configuration's values
    // throughout, and the compare has no twins to put back. Null: every
    // twin is written. Answers whether it is set.
    bool KeepSecondaryValues(const std::vector<char>* rows);
    // No script events are attached: no handler is asked, converts a text or
    // looks at other parameters meanwhile (a value's text then depends on
    // its own record only).
    bool WithoutScriptEvents() const;
    bool FireReadEvents(DBPARS* par, double raw, bool flag);
    bool FireBeforeReadEvent(DBPARS* par);
    void ResetBlockEventCounts();
    int GetReadMultipleMaxRegs() const { return m_db.GetReadMultipleMaxRegs(); }
    int GetReadMultipleMaxHoles() const { return m_db.GetReadMultipleMaxHoles(); }

    // kind: a valuekind:: code.
    bool FormatParValue(DBPARS* par, QString& text, int kind, bool useRecipe);
    QString GetParAsciiText(const DBPARS* par, int kind) const;
    QString GetParTextValue(int ipa);
    void RefreshParTexts();
    // The compare colour of a grid cell; column: a gridcol:: id.
    cellcompare::State GetParCompareState(int row, int column);

private:
    IValueScriptEvents& events() const { return m_session.Events(); }
    std::mutex& dataMutex() const { return m_session.DataMutex(); }
    QString text(unsigned id, const char* fallback) const;
    void commError(const QString& text);

    // ParValuePath.cpp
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
    // A text beyond the parameter's length: only its first `length`
    // characters (`kept`) are taken.
    void reportTextCut(DBPARS* par, int length, const QString& kept);
    QString limitMessageText(DBPARS* par, double limit, int kind);
    void reportOutOfRange(DBPARS* par, std::optional<double> min, std::optional<double> max);
    celledit::Result setRecipeText(DBPARS* par, const QString& typed);
    celledit::Result setRecipeValue(DBPARS* par, int value);
    celledit::Result storeRecipeItem(DBPARS* par, DBRECIPEITEM& item, double value, const QString& text);
    bool executeCommandPar(DBPARS* par);
    DBRECIPEITEM* shownRecipeItem(int ipa);

    // ParValuePathRead.cpp
    // ReadParRaw and ReadParWithEvents with the lock's wait; *busy tells a
    // lock not taken (try mode: nothing noted, no error event).
    bool readRaw(DBPARS* par, double& raw, CDriveSession::Wait wait, bool* busy);
    bool readWithEvents(DBPARS* par, double& value, bool& go, CDriveSession::Wait wait, bool* busy);
    // Which road a value read from the drive came by.
    enum class ReadRoad {
        Single, // one parameter (ReadParWithEvents)
        Block, // an item of a block transfer (FireReadEvents)
    };
    // The step after a raw read, one for every road: the raw value (none for
    // a parameter that is not read from the drive) through the scale (a
    // scale of 0 counts as 1 and is mended on the GUI thread), the limits of
    // the parameters that depend on it (GUI thread), rounding, the after-read
    // event (an aggregable handler once per block), a boolean as 0 or 1, and
    // the after-read-change event against `old`. False when the raw value
    // gives no value.
    bool valueAfterRead(DBPARS* par, const double* raw, double old, ReadRoad road, double& value);
    // Stores a value read from the drive in the record and its twin, marks it
    // in sync when asked and the document modified (GUI thread).
    void storeRead(DBPARS* par, double value, bool markInSync);
    // The record's value under the data mutex (a secondary record's value is
    // also written by the GUI thread).
    double currentValue(const DBPARS* par) const;
    void storeText(char16_t* field, int capacity, const QString& text);

    CParDatabase& m_db;
    IDocCommHost& m_host;
    CDriveSession& m_session;

    bool m_sendVariant = true;
    bool m_forceIntoLimits = false;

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

    bool refusedWhileBusy(DBPARS* par);
    QString m_writesRefused;

    // Why the last WritePar failed, for the cell edits' message (GUI thread).
    QString m_writeFailure;

    int m_changeDepth = 0;
    int m_dynDepth = 0; // nesting of limit corrections (dependent limits may form a cycle)
    bool m_limitsChanged = false;
    std::vector<CForcedParInfo> m_forced;
    std::vector<int> m_writeOrder;

    // What a BlockStore has yet to put in the twins and marks (GUI thread).
    struct PendingStore {
        DBPARS* twin;
        double value;
        int ipa; // marked in sync; -1 not
    };
    std::vector<PendingStore> m_pendingStores;
    bool m_storesDeferred = false;
    const std::vector<char>* m_secondaryKept = nullptr; // see KeepSecondaryValues
    bool m_pendingModified = false;
    void flushPendingStores();

    // Guarded by the session's data mutex.
    CInSyncMarks m_inSync;
    QHash<QString, int> m_eventCounts[4]; // onbeforeread, onafterread, onbeforewrite, onafterwrite
};
