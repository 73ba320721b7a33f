/*
 * Runs the worker's cycle: apply the queued removals and additions, copy the list, read the
 * parameters with the mutex released and put the batch into the mailbox. Put's result decides
 * whether a message goes out. The mutex guards the list and both queues, while the hold flag and
 * the cycle count are atomics.
 */
#include "document/BckGndReader.h"

#include "document/DocComm.h"
#include "platform/Trace.h"

#include <algorithm>

CBckGndReader::CBckGndReader(const QString& name, CDocComm& comm, int periodMs, Policy policy,
    CReadingMailbox::Keep keep, size_t capacity)
    : CWndTask(name, WM_QVN_TASK_NOTIFY, periodMs)
    , m_comm(comm)
    , m_policy(policy)
    , m_readings(keep, capacity)
{ }

CBckGndReader::~CBckGndReader()
{
    // The join must come before the members are destroyed, because the worker uses the queues, the
    // list and the mailbox until it ends.
    StopAndJoin();
}

void CBckGndReader::Add(DBPARS* par)
{
    if (!par)
        return;
    std::lock_guard<std::mutex> g(m_mutex);
    m_additions.push_back(par);
}

void CBckGndReader::Remove(DBPARS* par)
{
    if (!par)
        return;
    std::lock_guard<std::mutex> g(m_mutex);
    m_removals.push_back(par);
}

CBckGndReader::Counts CBckGndReader::CountsOf(int ipa) const
{
    const auto count = [ipa](const std::vector<DBPARS*>& v) {
        return long(std::count_if(v.begin(), v.end(), [ipa](const DBPARS* p) { return p->ipa == ipa; }));
    };
    // One lock covers the three counts, so they belong to the same moment. The records are
    // dereferenced here, so they must outlive their entries.
    std::lock_guard<std::mutex> g(m_mutex);
    return { count(m_list), count(m_additions), count(m_removals) };
}

void CBckGndReader::StopAndWait()
{
    // Slices of 10 ms until the worker is out: a read that runs into the
    // drive's time-out, or waits for a script event on this thread, ends.
    while (!WaitEnd(100, 10, true)) { }
}

void CBckGndReader::Execute()
{
    CDriveSession::WorkerScope scope([this] { return StopRequested(); });
    Trace(TraceThreads, QStringLiteral("Start Execute() of %1").arg(Name()));
    qint64 cycle = 0;
    std::vector<DBPARS*> list;
    while (!WaitForStop(Period())) {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            for (DBPARS* r : m_removals) {
                const auto at = std::find(m_list.rbegin(), m_list.rend(), r);
                // base() points one past the element a reverse iterator names, hence the std::next
                // before erasing.
                if (at != m_list.rend())
                    m_list.erase(std::next(at).base());
            }
            m_removals.clear();
            m_list.insert(m_list.end(), m_additions.begin(), m_additions.end());
            m_additions.clear();
            // Reading from a copy keeps Add and Remove from waiting on the drive.
            list = m_list;
        }
        // Tested after the queues are applied, so the list stays current while held.
        if (m_hold.load())
            continue;
        std::vector<CParReading> readings;
        const bool connected = m_comm.IsConnected();
        if (connected || m_policy.offlineReadings) {
            readings.reserve(list.size());
            for (DBPARS* par : list) {
                // A stop in mid-list drops the partial batch unposted.
                if (StopRequested())
                    return;
                CParReading r { par->ipa, std::nullopt, std::chrono::steady_clock::now() };
                if (connected) {
                    double value = 0;
                    const CParValuePath::TryRead result = m_comm.TryReadPar(par, value);
                    if (result == CParValuePath::TryRead::Busy && m_policy.busySkips)
                        continue;
                    if (result == CParValuePath::TryRead::Value)
                        r.value = value;
                    r.readAt = std::chrono::steady_clock::now();
                }
                readings.push_back(r);
            }
        }
        ++m_cycles;
        if (m_readings.Put(readings))
            Msg(cycle);
        ++cycle;
    }
    Trace(TraceThreads, QStringLiteral("End Execute() of %1").arg(Name()));
}
