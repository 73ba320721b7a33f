// CParTask: the parameter task. One task runs one bulk operation of the
// program from start to end: read the shown list (kind 2), read all (9),
// write the shown list (3), write all (7), write the default values of the
// shown list (8), compare (4, document/CompareTask.h). Its host, CParTaskRunner
// (document/ParTaskRunner.h), creates it, starts it, polls it and asks the user
// what to do after a failure; the progress dialog (ui/ProgressDlgBar.h) is
// that host's face.
//
// Roads:
// - Everything that touches one parameter (a read or write with its events,
//   limits, scaling and read-back), the before-read and before-write events
//   of a block, storing block results, the compare's records and its report
//   run on the GUI thread: the worker sends a request (Msg, waiting) and the
//   runner calls Perform there. The records are the primary table's, also
//   when a script has made the secondary table current.
// - Block transfers talk to the device library from the worker, under the
//   communication lock, taken from just before the init to just after the
//   execute. An exchange that fails stops the transfer (the callback answers
//   Abort to the library); the worker releases the lock, asks the user, then
//   takes the lock again, fetches the device anew and goes on from the failed
//   exchange (retry) or after it (ignore). So no one waits for the lock
//   while the user decides.
// - Strings and string4 parameters are read in blocks as text (a password
//   string as its stored form, decoded); in writes they go singly through
//   the write path, which codes passwords.
//
// State machine: kind -> (failure) Waiting -> (answer) kind or Finished;
// kind -> (success) Finished; inside a block transfer kind -> Applying ->
// kind. Ignore resumes after the failing item, retry at it, abort ends the
// task; what was read or written before stays. A task that needs the drive
// and finds it not connected fails at once with the communication-failure
// flag and runs nothing.
//
// Threads: every field the runner reads is an atomic; the runner writes only
// the answer. Perform, OnEnded and the constructor/destructor run on the GUI
// thread; the task is joined before it is destroyed (its destructor joins as
// a last resort).
#pragma once

#include "device/MultipleParsCallback.h"
#include "platform/Variant.h"
#include "platform/WndTask.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class CDocComm;
class CParDatabase;
class CCompareTask;
struct DBPARS;

namespace partask {

enum Kind : int {
    ReadShown = 2,
    WriteShown = 3,
    Compare = 4,
    WriteAll = 7,
    WriteDefaults = 8,
    ReadAll = 9,
};

enum State : int {
    Waiting = 5, // a failure waits for the user's answer
    Finished = 6,
    Applying = 10, // a block transfer applies its results
};

enum Answer : int {
    Ignore = 0,
    Abort = 1,
    Retry = 2,
    NoAnswer = 3,
};

constexpr int kFailed = 5; // Result() of a failed or aborted task

enum CompareMode : int {
    CompareDrive = 0,
    CompareFile = 1,
    CompareDefaults = 2,
};

bool IsWriteKind(int kind);
// Kinds that talk to the drive (all but a compare with a file or defaults).
bool NeedsDrive(int kind, int compareMode);

} // namespace partask

// What the task needs of the document. Hooks run on the GUI thread.
struct ParTaskContext {
    CParDatabase* db = nullptr;
    CDocComm* comm = nullptr;
    // The program data folder (ends with "/"); the catalog folder.
    QString programDataPath;
    QString catalogPath;
    // The configuration's file name with its extension, as the document keeps it.
    QString docFileName;
    // The template's compare style sheet (COMPWIN), empty for the program's.
    QString compareStyleSheet;
    std::function<void()> markModified;
    // The document's last compare report (empty: none).
    std::function<void(const QString&)> setLastReport;
    // A message box with OK (compare: invalid or foreign other file).
    std::function<void(const QString&)> message;
    // Translated string-table text; the fallback when there is none.
    std::function<QString(unsigned, const char*)> text;

    QString Text(unsigned id, const char* fallback) const
    {
        return text ? text(id, fallback) : QString::fromUtf8(fallback);
    }
};

// The options of a comparison (kind 4).
struct CompareOptions {
    QString reportPath; // empty: the default folder (CCompareTask::DefaultReportPath)
    QString dateText;
    int mode = partask::CompareDrive;
    QString otherFile; // mode CompareFile
    bool shownOnly = false;
};

class CParTask final : public CWndTask, public IMultipleParsCallback {
public:
    // Text ids of the task's titles and messages.
    static constexpr unsigned IDS_READING = 156;
    static constexpr unsigned IDS_READING_ALL = 157;
    static constexpr unsigned IDS_WRITING = 158;
    static constexpr unsigned IDS_WRITING_ALL = 159;
    static constexpr unsigned IDS_COMPARING = 160;
    static constexpr unsigned IDS_WRITING_DEFAULTS = 161;
    static constexpr unsigned IDS_COUNTER = 162;
    static constexpr unsigned IDS_NO_COMMUNICATION = 124;
    static constexpr unsigned IDS_READ_ERROR = 61311;
    static constexpr unsigned IDS_WRITE_ERROR = 61258;
    static constexpr unsigned IDS_READ_BLOCK_ERROR = 61414;
    static constexpr unsigned IDS_WRITE_BLOCK_ERROR = 61415;

    // How long the worker sleeps between looks at the answer.
    static constexpr int kAnswerPollMs = 10;

    explicit CParTask(ParTaskContext context);
    ~CParTask() override;

    // Before Start (GUI thread).
    void Init(int kind);
    void SetCompareOptions(const CompareOptions& options) { m_compareOptions = options; }
    bool Start() override;

    // ---- what the runner reads (any thread)
    int Kind() const { return m_kind; }
    int State() const { return m_state.load(); }
    int Result() const { return m_result.load(); }
    bool Error() const { return m_error.load(); }
    bool CommFailure() const { return m_commFailure.load(); }
    int Total() const { return m_total.load(); }
    int Position() const { return m_position.load(); }
    int FailingIpa() const { return m_failIpa.load(); }
    int FailingCount() const { return m_failCount.load(); }
    int Answer() const { return m_answer.load(); }
    // Grows with each failure that waits for an answer: the runner asks
    // once per failure.
    int FailureSeq() const { return m_failSeq.load(); }
    bool Success() const { return m_success.load(); }
    // The runner's only write.
    void SetAnswer(int answer) { m_answer.store(answer); }

    // The failure text for the abort/retry/ignore box, with the port and the
    // device library's reason on a line of its own when one is known. GUI
    // thread (it asks the session for the port's name).
    QString FailureText() const;
    static QString Title(const ParTaskContext& context, int kind);

    // ---- GUI thread
    // A request of the worker: 1 done, 0 failed.
    qint64 Perform(qint64 request);
    // Request codes (the high part of Msg's value; the low part is the item).
    enum Op : int {
        OpSingle = 1, // one parameter by the state's kind
        OpCollect, // build the item list (and the write order)
        OpBeforeWrite, // before-write events of the block, values to send
        OpAfterWrite, // after-write events and marks of the written block
        OpApplyRead, // store a block read's results
        OpCompareBegin,
        OpCompareFinish,
        OpReadBackFailed, // the read-back of a block write failed: script error 4
        OpFinished, // posted as the worker leaves
    };
    static qint64 Request(Op op, int item = 0) { return (qint64(op) << 32) | quint32(item); }
    static Op RequestOp(qint64 r) { return Op(r >> 32); }
    static int RequestItem(qint64 r) { return int(quint32(r & 0xffffffff)); }
    // After the worker ended (joined): puts back what a comparison left.
    void OnEnded();
    // After the end: the parameters of the list that were not read or
    // written (failed, ignored, or not reached after an abort), in the
    // list's order.
    std::vector<DBPARS*> NotDone() const;

    // The compare's outcome (tests, the script event after a comparison).
    const CCompareTask* Comparison() const { return m_compare.get(); }
    // Exchanges the device library made in block transfers (tests).
    int BlockExchanges() const { return m_exchanges.load(); }

    // IMultipleParsCallback (worker thread, inside _Execute).
    int32_t OnMultipleParsResult(int32_t first, int32_t count, int32_t total, int32_t status,
        const Variant& extra, int32_t* answer) override;

protected:
    void Execute() override;

private:
    // One parameter of the task's list.
    struct Item {
        DBPARS* par = nullptr;
        int ipa = -1;
        int position = 0; // row of the shown list, table position, or write-order entry
        bool block = false; // goes in a block transfer
        bool takesPart = true;
        int32_t index = 0;
        int32_t subindex = 0; // string length for a text
        int vartype = 0;
    };
    enum class Outcome { Done, Failed, Aborted };

    bool request(Op op, int item = 0);
    // Error flag and Waiting state until an answer comes (a stop request
    // counts as abort); then the state back, the error cleared.
    int waitAnswer(int failIpa, int failCount);
    bool aborted() const;
    Outcome runBody(int& resume);
    Outcome readBody(int& resume);
    Outcome writeBody(int& resume);
    // One parameter through the GUI thread with the user's answers; done
    // tells whether it worked (false after an ignore).
    Outcome single(int item, bool& done);
    // Block transfers of `list` (indexes into m_items).
    Outcome blockRead(const std::vector<int>& list);
    Outcome blockWrite(const std::vector<int>& list);
    // Transfers until the list is through, asking the user after a failed
    // exchange (without the lock).
    Outcome runTransfers(bool write, const std::vector<int>& list);
    // One transfer of list[start..] under the lock; a failed exchange comes
    // back in m_failFirst..m_failLast (positions in the list). False when
    // no transfer was made (no device, lock not taken, init refused).
    bool transfer(bool write, const std::vector<int>& list, size_t start);
    void resetBlockState();

    // GUI thread
    bool performSingle(int item);
    void collect();
    void addItem(DBPARS* par, int position, bool blocks);
    bool blocksAllowed() const;
    void beforeWrite();
    void afterWrite();
    void applyRead();
    DBPARS* recordOf(int position, bool wholeTable) const;

    ParTaskContext m_ctx;
    int m_kind = 0;
    CompareOptions m_compareOptions;
    std::unique_ptr<CCompareTask> m_compare;

    std::atomic<int> m_state { 0 };
    std::atomic<int> m_result { 0 };
    std::atomic<bool> m_error { false };
    std::atomic<bool> m_commFailure { false };
    std::atomic<int> m_total { 0 };
    std::atomic<int> m_position { 0 };
    std::atomic<int> m_failIpa { 0 };
    std::atomic<int> m_failCount { 0 };
    std::atomic<int> m_failSeq { 0 };
    // The device library's error code behind the failure asked about (0:
    // none known), and the last one seen since (either thread).
    std::atomic<int> m_failError { 0 };
    std::atomic<int> m_lastError { 0 };
    std::atomic<int> m_answer { partask::NoAnswer };
    std::atomic<bool> m_success { false };
    std::atomic<int> m_exchanges { 0 };

    // Handed between the threads only inside a waiting request (the worker
    // waits while the GUI thread works), so they need no lock. By item
    // (index into m_items) unless said otherwise.
    std::vector<Item> m_items;
    bool m_collected = false;
    bool m_blockDone = false;
    bool m_compareBegun = false;
    bool m_compareReads = false;
    bool m_applyOk = true;
    std::vector<int> m_blockList; // the items of the running block transfer
    // Read results as the device library gave them, transfer after
    // transfer, and where each item's value is among them (-1: none).
    std::vector<Variant> m_results;
    std::vector<int> m_resultAt;
    std::vector<char> m_itemDone; // the device library transferred it
    std::vector<char> m_alone; // the block could not carry it: single
    std::vector<char> m_aloneDone;
    std::vector<double> m_sendRaw; // write values
    std::vector<char> m_sendOk; // the before-write event let it go
    std::vector<char> m_readOk; // read or written (compare: comparable)
    std::vector<char> m_runWritten; // writes: its block run has been sent
    int m_singleCount = 0;
    // Worker only: the running transfer.
    const std::vector<int>* m_transferList = nullptr;
    std::vector<int> m_addPos; // order of _Add -> position in the list
    int m_failFirst = -1;
    int m_failLast = -1;
    int m_failStatus = 0; // the device library's code of the failed exchange
    bool m_writeFlag = false;
};
