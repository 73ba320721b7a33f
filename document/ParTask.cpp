/*
 * Runs one bulk read, write or comparison of drive parameters on a worker thread that leaves the
 * work on the parameter records to the GUI thread. Execute repeats runBody until it is done or
 * aborted; the GUI thread builds m_items through Perform, then readBody or writeBody walks that
 * list, sending single parameters as requests and blocks through runTransfers and transfer. The
 * device library reports the exchanges of a block to OnMultipleParsResult, whose marks per item
 * decide what applyRead and afterWrite do on the GUI thread. These per-item vectors carry no lock,
 * so a request that touches them must be a waiting one. A failure parks the worker in waitAnswer
 * until an answer is set. Init comes before Start, and OnEnded after the join.
 */
#include "document/ParTask.h"

#include "device/DeviceMng.h"
#include "document/CompareTask.h"
#include "document/DocComm.h"
#include "document/ValuePath.h"
#include "platform/ProgramError.h"
#include "platform/Trace.h"

#include <algorithm>
#include <iterator>

namespace {
constexpr const char* kSource = "ParTask";
} // namespace

bool partask::IsWriteKind(int kind)
{
    return kind == WriteShown || kind == WriteAll || kind == WriteDefaults;
}

bool partask::NeedsDrive(int kind, int compareMode)
{
    return kind != Compare || compareMode == CompareDrive;
}

CParTask::CParTask(ParTaskContext context)
    : CWndTask(QStringLiteral("Params"))
    , m_ctx(std::move(context))
{ }

CParTask::~CParTask()
{
    // The join comes first because the worker uses the members and may still be inside a request;
    // only then can the comparison be restored and the members go.
    StopAndJoin();
    if (m_compare)
        m_compare->Restore();
}

// Arms the task for one kind. The state starts out equal to the kind, which Execute copies into
// the result and waitAnswer later puts back, and the answer is reset because a leftover Abort
// would make aborted() true from the first check.
void CParTask::Init(int kind)
{
    m_kind = kind;
    m_state = kind;
    m_error = false;
    m_commFailure = false;
    m_answer = partask::NoAnswer;
    m_success = false;
}

bool CParTask::Start()
{
    // A running worker owns the list and flags reset below, so a second start must leave before
    // touching them.
    if (IsRunning())
        return false;
    // Fixed before the worker exists: it reads them without a lock.
    m_items.clear();
    // With m_collected false the first pass of runBody asks for a new list; with m_blockDone false
    // readBody makes its block transfer once.
    m_collected = false;
    m_blockDone = false;
    m_singleCount = 0;
    return CWndTask::Start();
}

QString CParTask::Title(const ParTaskContext& c, int kind)
{
    switch (kind) {
    case partask::ReadShown:
        return c.Text(IDS_READING, "Reading Parameters");
    case partask::ReadAll:
        return c.Text(IDS_READING_ALL, "Reading All Parameters");
    case partask::WriteShown:
        return c.Text(IDS_WRITING, "Writing Parameters");
    case partask::WriteAll:
        return c.Text(IDS_WRITING_ALL, "Writing All Parameters");
    case partask::Compare:
        return c.Text(IDS_COMPARING, "Comparing Parameters");
    case partask::WriteDefaults:
        return c.Text(IDS_WRITING_DEFAULTS, "Writing Default Parameters");
    default:
        return {};
    }
}

// Builds the text from the failure that waitAnswer published. A comparison's own error goes before
// all else; otherwise a count below 2 selects the one-parameter wording, and the reason is added
// on a second line only when an error code other than 0 was noted.
QString CParTask::FailureText() const
{
    if (m_compare && !m_compare->Error().isEmpty())
        return m_compare->Error();
    const int ipa = m_failIpa.load();
    const int count = m_failCount.load();
    const bool write = partask::IsWriteKind(m_kind);
    QString out;
    if (count < 2) {
        const QString t = write ? m_ctx.Text(IDS_WRITE_ERROR, "Error writing parameter ipa %d")
                                : m_ctx.Text(IDS_READ_ERROR, "Error reading parameter %d");
        out = valuepath::FillMessage(t, { QString::number(ipa) });
    } else {
        const QString t = write
            ? m_ctx.Text(IDS_WRITE_BLOCK_ERROR, "Error writing %d parameters from ipa %d to ipa %d")
            : m_ctx.Text(IDS_READ_BLOCK_ERROR, "Error reading %d parameters from ipa %d to ipa %d");
        out = valuepath::FillMessage(
            t, { QString::number(count), QString::number(ipa), QString::number(ipa + count - 1) });
    }
    const int error = m_failError.load();
    if (error != 0) {
        // The busy code is matched here and gets the session's own text; the other codes are
        // looked up in the device library.
        const QString reason = error == CDriveSession::kErrDriveBusy
            ? m_ctx.Text(
                CDriveSession::IDS_DRIVE_BUSY, "The drive is busy: another operation holds the connection")
            : CDeviceMng::GetErrorText(error);
        const QString port = m_ctx.comm ? m_ctx.comm->GetPortName() : QString();
        out += u'\n' + (port.isEmpty() ? reason : QStringLiteral("%1: %2").arg(port, reason));
    }
    return out;
}

// ---------------------------------------------------------------- worker

bool CParTask::aborted() const
{
    // An Abort answer stays in m_answer for the rest of the run, so this remains true once the
    // user has aborted and every loop of the worker can test it.
    return m_answer.load() == partask::Abort || StopRequested();
}

// Blocks the worker until Perform has answered on the GUI thread. False can mean that the work
// failed or that a stop kept the request from being sent, which is why callers test aborted()
// after a false before they treat it as a failure to ask about.
bool CParTask::request(Op op, int item)
{
    if (StopRequested())
        return false;
    return Msg(Request(op, item), true) != 0;
}

int CParTask::waitAnswer(int failIpa, int failCount)
{
    // The state is saved rather than taken from m_kind, so that whatever state the failure
    // interrupted comes back after the answer.
    const int saved = m_state.load();
    m_failIpa = failIpa;
    m_failCount = failCount;
    // The pair 0, 0 marks the missing connection, which has no parameter and no library code. For
    // other failures the exchange takes the last code and clears it, so the next failure cannot
    // show this one's reason.
    m_failError = failIpa == 0 && failCount == 0 ? 0 : m_lastError.exchange(0);
    // The failing parameter and error code are stored before the sequence number grows and the
    // error flag rises, so a runner that reacts to either finds the details of this failure
    // already in place.
    ++m_failSeq;
    m_state = partask::Waiting;
    m_error = true;
    int answer = partask::NoAnswer;
    // The answer is not cleared on entry: an Abort given just before the failure ends the wait at
    // once. The sleep between looks also ends on a stop request, which counts as Abort.
    while ((answer = m_answer.load()) == partask::NoAnswer) {
        if (WaitForStop(kAnswerPollMs)) {
            answer = partask::Abort;
            break;
        }
    }
    // Retry and Ignore are used up here, since otherwise the next failure would be answered
    // without asking. Abort is kept, or stored when it came from a stop, for aborted() to see.
    if (answer != partask::Abort)
        m_answer = partask::NoAnswer;
    else
        m_answer = partask::Abort;
    m_error = false;
    m_state = saved;
    return answer;
}

void CParTask::Execute()
{
    // Lock waits give up as soon as the user aborts.
    CDriveSession::WorkerScope scope([this] { return aborted(); });
    // Index into m_items at which the next pass begins. The bodies set it to the failing item:
    // with item 5 failing, Retry runs again from 5, while Ignore raises it to 6.
    int resume = 0;
    m_failIpa = 0;
    m_failCount = 0;
    m_result = m_state.load();
    if (!m_ctx.db || !m_ctx.comm) {
        ProgramError(kSource, 84, QStringLiteral("task without document"));
        m_result = partask::kFailed;
    } else if (partask::NeedsDrive(m_kind, m_compareOptions.mode) && !m_ctx.comm->IsConnected()) {
        // Nothing is read from a drive that is not there: the runner tells
        // the user and answers abort.
        m_commFailure = true;
        m_result = partask::kFailed;
        // The answer is not looked at, because the result is already failed; the wait only keeps
        // the task in its error state until the runner has seen it.
        waitAnswer(0, 0);
    } else {
        for (;;) {
            const Outcome outcome = runBody(resume);
            // A body that finished while a stop was being requested does not count as a success.
            if (outcome == Outcome::Done && !StopRequested()) {
                m_result = m_kind;
                break;
            }
            m_result = partask::kFailed;
            if (outcome == Outcome::Aborted || aborted())
                break;
            const int answer = waitAnswer(m_failIpa.load(), m_failCount.load());
            if (answer == partask::Abort)
                break;
            if (answer == partask::Ignore)
                ++resume;
            // The result was set to failed before the question; the task goes on, so it shows the
            // kind again.
            m_result = m_kind;
        }
    }
    // The result and success flag are final before the state turns to Finished, so a reader that
    // sees Finished can rely on both.
    m_success = m_result.load() != partask::kFailed;
    m_state = partask::Finished;
    // The runner need not wait for its next look to end.
    Msg(Request(OpFinished), false);
}

// One pass over the operation, called again after each Retry or Ignore. The flags m_compareBegun
// and m_collected keep later passes from building the list again, which would make resume point
// into a different list.
CParTask::Outcome CParTask::runBody(int& resume)
{
    if (m_kind == partask::Compare) {
        if (!m_compareBegun) {
            if (!request(OpCompareBegin))
                return aborted() ? Outcome::Aborted : Outcome::Failed;
            m_compareBegun = true;
            // A comparison that needs no values from the drive is over once its begin request has
            // succeeded.
            if (!m_compareReads)
                return Outcome::Done;
        }
        const Outcome read = readBody(resume);
        if (read != Outcome::Done)
            return read;
        // If only this step fails, a Retry repeats it alone: resume already stands at the end of
        // the list and m_blockDone is set, so readBody returns at once.
        if (!request(OpCompareFinish))
            return aborted() ? Outcome::Aborted : Outcome::Failed;
        return Outcome::Done;
    }
    if (!m_collected) {
        if (!request(OpCollect))
            return aborted() ? Outcome::Aborted : Outcome::Failed;
        m_collected = true;
    }
    return partask::IsWriteKind(m_kind) ? writeBody(resume) : readBody(resume);
}

// Sends one parameter the block could not carry and asks about its failures here, without leaving
// runTransfers. Retry goes round the loop. Ignore returns Done with done still false, so the
// caller goes on but can record that the parameter was not transferred.
CParTask::Outcome CParTask::single(int i, bool& done)
{
    done = false;
    for (;;) {
        if (aborted())
            return Outcome::Aborted;
        if (request(OpSingle, i)) {
            done = true;
            return Outcome::Done;
        }
        if (aborted())
            return Outcome::Aborted;
        const int answer = waitAnswer(m_items[size_t(i)].ipa, 1);
        if (answer == partask::Abort)
            return Outcome::Aborted;
        if (answer == partask::Ignore)
            return Outcome::Done;
    }
}

// Reads the single parameters first, from resume on, then all block parameters in one go. A
// failing single leaves through Failed and is asked about in Execute; failures inside the block
// are asked about in runTransfers and never come back as Failed.
CParTask::Outcome CParTask::readBody(int& resume)
{
    const int n = int(m_items.size());
    m_total = n;
    for (int i = resume; i < n; ++i) {
        if (aborted())
            return Outcome::Aborted;
        const Item& it = m_items[size_t(i)];
        // Block items are passed over here whatever their state; the second half of the method
        // gathers them.
        if (!it.takesPart || it.block)
            continue;
        ++m_singleCount;
        m_position = i;
        if (!request(OpSingle, i)) {
            if (aborted())
                return Outcome::Aborted;
            m_failIpa = it.ipa;
            m_failCount = 1;
            resume = i;
            return Outcome::Failed;
        }
    }
    resume = n;
    if (m_blockDone)
        return Outcome::Done;
    // Set before the transfer, so a later pass, such as a retried finish of a comparison, does not
    // read the block a second time.
    m_blockDone = true;
    std::vector<int> list;
    for (int i = 0; i < n; ++i)
        if (m_items[size_t(i)].takesPart && m_items[size_t(i)].block)
            list.push_back(i);
    // The device library gets the block in address order.
    valuepath::SortForBlock(list.begin(), list.end(), [this](int i) -> const Item& { return m_items[size_t(i)]; });
    return blockRead(list);
}

CParTask::Outcome CParTask::writeBody(int& resume)
{
    // The drive gets the values in the write order: a run of parameters that
    // may go in a block is written as one block where it stands, the others
    // one by one between the runs.
    const int n = int(m_items.size());
    m_total = n;
    // Sized on the first pass only. A Retry or Ignore enters this method again, and the marks of
    // runs already sent must survive that.
    if (m_runWritten.size() != size_t(n))
        m_runWritten.assign(size_t(n), 0);
    for (int i = resume; i < n;) {
        if (aborted())
            return Outcome::Aborted;
        const Item& it = m_items[size_t(i)];
        if (!it.takesPart || (it.block && m_runWritten[size_t(i)])) {
            ++i;
            continue;
        }
        if (it.block) {
            std::vector<int> run;
            int j = i;
            // The run reaches across items that take no part and ends at the first single one.
            // With items block, block, not taking part, block, single at 0 to 4, the run is 0, 1,
            // 3, j stops at 4, the position becomes 3 and the loop goes on with the single at 4.
            for (; j < n && (!m_items[size_t(j)].takesPart || m_items[size_t(j)].block); ++j) {
                if (m_items[size_t(j)].takesPart) {
                    run.push_back(j);
                    m_runWritten[size_t(j)] = 1;
                }
            }
            const Outcome o = blockWrite(run);
            if (o != Outcome::Done)
                return o;
            m_position = j - 1;
            i = j;
            continue;
        }
        ++m_singleCount;
        if (!request(OpSingle, i)) {
            if (aborted())
                return Outcome::Aborted;
            m_failIpa = it.ipa;
            m_failCount = 1;
            resume = i;
            return Outcome::Failed;
        }
        m_position = i;
        ++i;
    }
    resume = n;
    return Outcome::Done;
}

// Adds what is left of the list to the library's block and executes it while holding the lock.
// True with m_failFirst at -1 means the rest went through; true with it set means one exchange
// failed and the caller decides; false means the caller has to count all from start on as failed.
bool CParTask::transfer(bool write, const std::vector<int>& list, size_t start)
{
    m_failFirst = -1;
    m_failLast = -1;
    m_failStatus = 0;
    bool busy = false;
    CDeviceMng* dev = m_ctx.comm->LockDevice(false, CDriveSession::Wait::Worker, &busy);
    // Busy leaves without an unlock, whereas a null device is followed by one: only the busy case
    // is treated as not holding the lock. Each later exit must unlock.
    if (busy)
        return false;
    if (!dev) {
        m_ctx.comm->UnlockDevice();
        return false;
    }
    // The limits are set for each transfer, since each one obtains the device again and the user
    // may have spent any time on a question in between.
    dev->put_Feature(CDeviceMng::FeatureReadMaxRegs, Variant(int32_t(m_ctx.db->GetReadMultipleMaxRegs())));
    dev->put_Feature(
        CDeviceMng::FeatureReadMaxHoles, Variant(int32_t(std::max(0, m_ctx.db->GetReadMultipleMaxHoles()))));
    if (write)
        dev->put_Feature(
            CDeviceMng::FeatureWriteMaxRegs, Variant(int32_t(m_ctx.db->GetWriteMultipleMaxRegs())));
    const bool init = write ? dev->WriteMultiplePars_Init() : dev->ReadMultiplePars_Init();
    if (!init) {
        m_ctx.comm->UnlockDevice();
        return false;
    }
    m_addPos.clear();
    for (size_t k = start; k < list.size(); ++k) {
        const int i = list[k];
        // Marked by an earlier transfer of this block as unfit or refused; runTransfers sends
        // these singly at the end.
        if (m_alone[size_t(i)])
            continue;
        const Item& it = m_items[size_t(i)];
        const bool added = write
            ? dev->WriteMultiplePars_Add(it.index, it.subindex, it.vartype, Variant(m_sendRaw[size_t(i)]))
            : dev->ReadMultiplePars_Add(it.index, it.subindex, it.vartype);
        if (added) {
            // The library counts only what was added, so its numbers differ from list positions
            // once something is left out. With list positions 0 to 3 and position 1 not accepted,
            // m_addPos is 0, 2, 3, and the library's entry 1 is list position 2.
            m_addPos.push_back(int(k));
        } else {
            // An address, type or length a block cannot carry: that
            // parameter goes on its own.
            m_alone[size_t(i)] = 1;
        }
    }
    m_transferList = &list;
    bool ok = true;
    if (!m_addPos.empty()) {
        if (write) {
            ok = dev->WriteMultiplePars_Execute(static_cast<IMultipleParsCallback*>(this));
        } else {
            Variant results;
            ok = dev->ReadMultiplePars_Execute(static_cast<IMultipleParsCallback*>(this), results);
            if (results.isArray()) {
                // The results are this transfer's own: taken over whole (a
                // retry or an ignore adds a transfer's behind), and each
                // item notes where its value is.
                std::vector<Variant>& values = results.arrayForWrite();
                // Values are appended behind those of earlier transfers. If 3 are held and this
                // transfer read two items, these get places 3 and 4. The base must be taken before
                // the move or insert below changes the size.
                const size_t base = m_results.size();
                const size_t taken = std::min(m_addPos.size(), values.size());
                for (size_t a = 0; a < taken; ++a) {
                    const int i = list[size_t(m_addPos[a])];
                    // A value is noted only for an item whose exchange was reported good; the
                    // others keep -1 and are not stored as read.
                    if (m_itemDone[size_t(i)])
                        m_resultAt[size_t(i)] = int(base + a);
                }
                if (m_results.empty())
                    m_results = std::move(values);
                else
                    m_results.insert(m_results.end(), std::make_move_iterator(values.begin()),
                        std::make_move_iterator(values.begin() + std::ptrdiff_t(taken)));
            }
        }
    }
    // The list belongs to the caller; clearing the pointer makes a callback outside a transfer
    // answer Abort instead of using it.
    m_transferList = nullptr;
    m_ctx.comm->UnlockDevice();
    // A failed exchange is told through m_failFirst; an abort by the library
    // itself (or of a transfer that never began) counts as the rest failing.
    return ok || m_failFirst >= 0;
}

// Called by the library while transfer holds the lock. It marks the items of a good exchange, or
// records the failing range and stops the library; it must not wait for the user here, as that
// would keep the lock taken.
int32_t CParTask::OnMultipleParsResult(
    int32_t first, int32_t count, int32_t total, int32_t status, const Variant& extra, int32_t* answer)
{
    (void)total;
    (void)extra;
    ++m_exchanges;
    if (!answer)
        return 0;
    if (aborted() || !m_transferList) {
        *answer = IMultipleParsCallback::Abort;
        return 0;
    }
    const std::vector<int>& list = *m_transferList;
    // Checked before m_addPos is indexed: with 3 entries added, first 1 and count 3 would reach
    // entry 4 and is refused.
    if (first < 0 || count < 1 || size_t(first + count) > m_addPos.size()) {
        ProgramError(kSource, 945, QStringLiteral("exchange outside the block"));
        *answer = IMultipleParsCallback::Abort;
        return 0;
    }
    m_position = m_addPos[size_t(first + count - 1)];
    if (status == 0) {
        for (int32_t k = first; k < first + count; ++k)
            m_itemDone[size_t(list[size_t(m_addPos[size_t(k)])])] = 1;
        *answer = IMultipleParsCallback::GoOn;
        return 0;
    }
    // The user decides without the lock: stop here, the worker asks and
    // goes on from this exchange.
    m_failFirst = m_addPos[size_t(first)];
    m_failLast = m_addPos[size_t(first + count - 1)];
    m_failStatus = status;
    m_lastError = status;
    m_ctx.comm->NoteCommError(status);
    *answer = IMultipleParsCallback::Abort;
    return 0;
}

// Repeats transfer from the point of failure until the list is through, then sends the leftovers
// singly. It returns Done or Aborted only, because each failure is settled with the user in here;
// ignored items just stay unmarked in m_itemDone.
CParTask::Outcome CParTask::runTransfers(bool write, const std::vector<int>& list)
{
    size_t start = 0;
    while (start < list.size()) {
        if (aborted())
            return Outcome::Aborted;
        if (!transfer(write, list, start)) {
            // No device, the lock not to be had, or the transfer refused:
            // the rest of the block failed.
            m_failFirst = int(start);
            m_failLast = int(list.size()) - 1;
        }
        // A transfer without a failure has covered all that was left, so the loop ends here and
        // not through start.
        if (m_failFirst < 0)
            break;
        if (aborted())
            return Outcome::Aborted;
        const int first = m_failFirst;
        const int last = m_failLast;
        // Only reads are split up this way; a refused write exchange is asked about as a whole. A
        // transfer that never began has status 0 and so goes to the question too.
        if (!write && m_failStatus >= CDeviceMng::ErrExceptionBase) {
            // The drive refused the exchange: some address in it is not
            // there, the others may well be. Its parameters go singly (each
            // failure is asked about); a time-out is asked about at once.
            for (int k = first; k <= last; ++k)
                m_alone[size_t(list[size_t(k)])] = 1;
            start = size_t(last + 1);
            continue;
        }
        const int answer = waitAnswer(m_items[size_t(list[size_t(first)])].ipa, last - first + 1);
        if (answer == partask::Abort)
            return Outcome::Aborted;
        // With the range 2 to 3 failing, Retry starts again at 2 and Ignore at 4. What lies before
        // the range is not sent again.
        start = size_t(answer == partask::Retry ? first : last + 1);
    }
    // What the block could not carry goes singly.
    for (int i : list) {
        if (!m_alone[size_t(i)] || m_itemDone[size_t(i)])
            continue;
        bool done = false;
        const Outcome o = single(i, done);
        if (o != Outcome::Done)
            return o;
        m_aloneDone[size_t(i)] = done ? 1 : 0;
    }
    return Outcome::Done;
}

// Clears the marks of the previous block, so it must run before the first transfer of a block and
// after the last use of the old marks. The send values are only resized: blockWrite runs this a
// second time through its read-back.
void CParTask::resetBlockState()
{
    const size_t n = m_items.size();
    m_results.clear();
    m_resultAt.assign(n, -1);
    m_itemDone.assign(n, 0);
    m_alone.assign(n, 0);
    m_aloneDone.assign(n, 0);
    if (m_sendRaw.size() != n)
        m_sendRaw.assign(n, 0.0);
    if (m_sendOk.size() != n)
        m_sendOk.assign(n, 0);
}

CParTask::Outcome CParTask::blockRead(const std::vector<int>& list)
{
    if (list.empty())
        return Outcome::Done;
    resetBlockState();
    m_blockList = list;
    const Outcome outcome = runTransfers(false, list);
    // What was read stays, also after an abort.
    const int saved = m_state.load();
    m_state = partask::Applying;
    m_applyOk = true;
    // Sent whatever the outcome, since an Abort answer stops only OpSingle in Perform. Items
    // without a value are marked out of sync there.
    request(OpApplyRead);
    m_state = saved;
    return outcome;
}

// Takes a run through four steps: the before-write events choose the values, the transfer sends
// them, the after-write events follow, and what was transferred is read back. An abort skips the
// read-back, but the after-write step still runs for what the drive already took.
CParTask::Outcome CParTask::blockWrite(const std::vector<int>& collected)
{
    if (collected.empty())
        return Outcome::Done;
    resetBlockState();
    m_blockList = collected;
    if (!request(OpBeforeWrite))
        return aborted() ? Outcome::Aborted : Outcome::Failed;
    std::vector<int> list;
    for (int i : collected)
        if (m_sendOk[size_t(i)])
            list.push_back(i);
    if (list.empty())
        return Outcome::Done;
    m_blockList = list;
    Outcome outcome = runTransfers(true, list);
    const int saved = m_state.load();
    m_state = partask::Applying;
    // Must come before the read-back, because blockRead clears m_itemDone and m_alone, which
    // afterWrite uses to tell what was sent.
    request(OpAfterWrite);
    m_state = saved;
    if (outcome != Outcome::Done)
        return outcome;
    // Read back what the drive took.
    std::vector<int> back;
    // Copied out for the same reason. Parameters written singly are not in it, as their m_itemDone
    // is never set.
    for (int i : list)
        if (m_itemDone[size_t(i)])
            back.push_back(i);
    std::stable_sort(back.begin(), back.end(), [this](int a, int b) {
        const Item& x = m_items[size_t(a)];
        const Item& y = m_items[size_t(b)];
        return x.index != y.index ? x.index < y.index : x.subindex < y.subindex;
    });
    for (int i : back) {
        // The read-back reads the values as the read path does.
        Item& it = m_items[size_t(i)];
        // Replaces the write layout in the item itself. The run is marked as sent, so the item is
        // not written again with it.
        CParValuePath::BlockReadLayout(it.par, m_ctx.comm->IsModbus(), it.subindex, it.vartype);
    }
    outcome = blockRead(back);
    if (!m_applyOk)
        request(OpReadBackFailed);
    return outcome;
}

// ---------------------------------------------------------------- GUI thread

DBPARS* CParTask::recordOf(int position, bool wholeTable) const
{
    CParDatabase& db = *m_ctx.db;
    if (wholeTable) {
        // The primary table's records: a script may have made the secondary
        // table current, the values belong in the primary one.
        CZelRecordset_DBPARS& table = db.GetParTable(true);
        return position >= 0 && position < int(table.size()) ? &table[position] : nullptr;
    }
    const std::vector<DBPARS*>& shown = db.VisibleList();
    DBPARS* p = position >= 0 && position < int(shown.size()) ? shown[size_t(position)] : nullptr;
    // The shown list may hold a record of another table, so it serves only to find the ipa; the
    // primary record is then looked up by it.
    return p ? db.GetParByIpa(p->ipa, CParDatabase::PrimaryTable) : nullptr;
}

// Each call adds exactly one entry, also for a missing record, so that the item index stays in
// step with the list being walked and with m_readOk.
void CParTask::addItem(DBPARS* par, int position, bool blocks)
{
    Item it;
    it.par = par;
    it.position = position;
    if (!par) {
        it.takesPart = false;
        m_items.push_back(it);
        return;
    }
    it.ipa = par->ipa;
    it.index = par->commAddr.index;
    CDocComm& comm = *m_ctx.comm;
    if (partask::IsWriteKind(m_kind)) {
        // A command takes part only when inWriteSeq is set, and even then the block condition
        // below keeps it out of blocks, so it goes through WritePar by itself.
        it.takesPart
            = !par->var && (!par->command || par->inWriteSeq) && par->typePar != PT_VIRTUAL && par->enabled;
        // Texts go singly through the write path, which codes passwords.
        it.block = it.takesPart && blocks && CParDatabase::IsAggregablePar(par) && par->typePar != PT_STRINGEX
            && par->typePar != PT_STRING4 && par->typeTarg != PT_STRING4 && par->typeTarg != PT_STRINGEX
            && par->passwordIpa == -1 && !par->command;
        it.subindex = par->commAddr.subindex;
        it.vartype = valuepath::TypeToDeviceType(par->typeTarg);
    } else {
        it.takesPart = par->enabled && !par->command;
        if (it.takesPart && blocks && CParDatabase::IsAggregablePar(par)) {
            // A parameter whose before-read event says no is not read.
            it.block = true;
            // When the event refuses, block stays true and takesPart turns false: both halves of
            // readBody then pass over the item, and it is not read singly instead.
            it.takesPart = comm.FireBeforeReadEvent(par);
            CParValuePath::BlockReadLayout(par, comm.IsModbus(), it.subindex, it.vartype);
        }
    }
    m_items.push_back(it);
}

bool CParTask::blocksAllowed() const
{
    CDocComm& comm = *m_ctx.comm;
    CDeviceMng* dev = comm.GetDeviceMng();
    // The read limit counts for writes as well, because a written block is read back as a block. A
    // limit of 1 register turns blocks off.
    if (m_ctx.db->GetReadMultipleMaxRegs() <= 1 || !dev || !dev->GetDeviceLink2Dispatch())
        return false;
    return !partask::IsWriteKind(m_kind) || m_ctx.db->GetWriteMultipleMaxRegs() > 1;
}

void CParTask::collect()
{
    CParDatabase& db = *m_ctx.db;
    CDocComm& comm = *m_ctx.comm;
    m_items.clear();
    const bool blocks = blocksAllowed();
    if (!partask::IsWriteKind(m_kind))
        comm.ResetBlockEventCounts();
    if (partask::IsWriteKind(m_kind)) {
        // The order is built once: a retry or an ignore keeps it.
        const bool whole = m_kind == partask::WriteAll;
        // WriteAll orders the whole table, the other write kinds the shown list; recordOf gets the
        // same flag, as the positions mean table rows in one case and shown rows in the other.
        comm.PrepareWriteOrder(whole);
        const int n = comm.GetWriteOrderCount();
        m_items.reserve(size_t(n));
        for (int i = 0; i < n; ++i) {
            const int position = comm.GetWriteOrderAt(i);
            addItem(recordOf(position, whole), position, blocks);
        }
    } else {
        const bool whole = m_kind == partask::ReadAll;
        const int n = whole ? int(db.GetParTable(true).size()) : int(db.VisibleList().size());
        m_items.reserve(size_t(n));
        for (int i = 0; i < n; ++i)
            addItem(recordOf(i, whole), i, blocks);
    }
    m_readOk.assign(m_items.size(), 0);
}

bool CParTask::performSingle(int i)
{
    if (i < 0 || size_t(i) >= m_items.size())
        return false;
    Item& it = m_items[size_t(i)];
    // An entry without a record has nothing to do and must not raise a failure.
    if (!it.par)
        return true;
    CDocComm& comm = *m_ctx.comm;
    bool ok = false;
    if (partask::IsWriteKind(m_kind)) {
        // WritePar passes over what it does not write (and answers true);
        // the written flag tells whether a value went out.
        const bool writtenBefore = comm.IsWritten();
        // The flag is cleared to see whether this call alone sent a value, then joined with its
        // old state: if it was set before and nothing goes out now, it ends up set again, yet
        // markModified is not called.
        comm.SetWritten(false);
        bool out = false;
        ok = comm.WritePar(it.par, out, m_kind == partask::WriteDefaults);
        const bool written = comm.IsWritten();
        comm.SetWritten(writtenBefore || written);
        if (written && m_ctx.markModified)
            m_ctx.markModified();
        if (!ok)
            comm.SetParInSync(it.ipa, false);
    } else {
        ok = comm.ReadParFromDevice(it.par);
    }
    m_readOk[size_t(i)] = ok ? 1 : 0;
    // The value path notes the device library's error of what failed.
    m_lastError = ok ? 0 : comm.NotedCommError();
    return ok;
}

// Settles value and permission for the whole run before the worker takes the lock. The worker
// reads both vectors only after this request has returned.
void CParTask::beforeWrite()
{
    CDocComm& comm = *m_ctx.comm;
    for (int i : m_blockList) {
        Item& it = m_items[size_t(i)];
        double raw = 0;
        m_sendOk[size_t(i)]
            = comm.FireBeforeWriteEvent(it.par, raw, m_kind == partask::WriteDefaults, m_writeFlag);
        m_sendRaw[size_t(i)] = raw;
    }
}

void CParTask::afterWrite()
{
    CDocComm& comm = *m_ctx.comm;
    bool written = false;
    for (int i : m_blockList) {
        Item& it = m_items[size_t(i)];
        if (m_alone[size_t(i)])
            continue; // written singly, with its own events
        if (m_itemDone[size_t(i)]) {
            comm.FireWriteEvent(it.par, m_sendRaw[size_t(i)]);
            // Provisional: the read-back that follows goes through applyRead, which sets this
            // again by whether the value could be stored.
            m_readOk[size_t(i)] = 1;
            written = true;
        } else {
            comm.SetParInSync(it.ipa, false);
        }
    }
    if (written && m_ctx.markModified)
        m_ctx.markModified();
}

// Stores the values of a block and settles m_readOk for each of its items. It serves plain reads,
// comparisons and the read-back of a write alike; m_applyOk tells blockWrite whether any item that
// went in the block failed.
void CParTask::applyRead()
{
    CDocComm& comm = *m_ctx.comm;
    m_applyOk = true;
    // The twins, marks and modified flag of the whole block in one hold.
    CParValuePath::BlockStore store(comm);
    for (int i : m_blockList) {
        Item& it = m_items[size_t(i)];
        if (m_alone[size_t(i)]) {
            m_readOk[size_t(i)] = m_aloneDone[size_t(i)];
            continue;
        }
        static const Variant kNone {};
        const int at = m_resultAt[size_t(i)];
        // An item whose exchange was good but which has no place among the results is stored with
        // an empty value; StoreBlockValue decides whether that counts.
        const bool ok = m_itemDone[size_t(i)]
            && comm.StoreBlockValue(it.par, at >= 0 ? m_results[size_t(at)] : kNone, it.vartype);
        if (!ok) {
            comm.SetParInSync(it.ipa, false);
            m_applyOk = false;
        }
        m_readOk[size_t(i)] = ok ? 1 : 0;
    }
}

// Runs on the GUI thread while the worker waits, except for OpFinished, which is posted without
// waiting. A return of 0 becomes false in request and so leads to an abort or a question to the
// user.
qint64 CParTask::Perform(qint64 r)
{
    const int item = RequestItem(r);
    switch (RequestOp(r)) {
    case OpSingle:
        // The user aborted: no more work on single parameters.
        if (m_answer.load() == partask::Abort)
            return 0;
        return performSingle(item) ? 1 : 0;
    case OpCollect:
        collect();
        return 1;
    case OpBeforeWrite:
        beforeWrite();
        return 1;
    case OpAfterWrite:
        afterWrite();
        return 1;
    case OpApplyRead:
        applyRead();
        return 1;
    case OpReadBackFailed:
        m_ctx.comm->FireOnError(CParValuePath::kErrorReadFailed);
        return 1;
    case OpCompareBegin: {
        m_compare = std::make_unique<CCompareTask>(m_ctx, m_compareOptions);
        const CCompareTask::Begun begun = m_compare->Begin();
        if (begun == CCompareTask::Begun::Failed)
            return 0;
        m_compareReads = begun == CCompareTask::Begun::ReadDrive;
        if (m_compareReads) {
            m_items.clear();
            m_ctx.comm->ResetBlockEventCounts();
            const bool blocks = blocksAllowed();
            // One item per entry of the selection, in its order, so the m_readOk handed to Finish
            // later matches the selection entry by entry.
            for (DBPARS* p : m_compare->Selection())
                addItem(p, int(m_items.size()), blocks);
            m_readOk.assign(m_items.size(), 0);
        }
        return 1;
    }
    case OpCompareFinish:
        return m_compare && m_compare->Finish(m_readOk) ? 1 : 0;
    case OpFinished:
        return 1;
    }
    return 1;
}

std::vector<DBPARS*> CParTask::NotDone() const
{
    std::vector<DBPARS*> out;
    // The worker may still be changing the list and marks, so a running task gives an empty
    // result.
    if (IsRunning())
        return out;
    for (size_t i = 0; i < m_items.size() && i < m_readOk.size(); ++i)
        if (m_items[i].par && m_items[i].takesPart && !m_readOk[i])
            out.push_back(m_items[i].par);
    return out;
}

void CParTask::OnEnded()
{
    if (!m_compare)
        return;
    // Every way out of a comparison leaves the configuration as it was.
    m_compare->Restore();
    // Restoring is done after a success as well; the last report is emptied only when the
    // comparison failed or was aborted.
    if (!m_success.load() && m_ctx.setLastReport)
        m_ctx.setLastReport(QString());
}
