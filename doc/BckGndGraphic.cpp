/*
 * Samples the plotted parameters on a worker thread. Add and Remove only queue records; once per
 * period Execute moves the queues into the plotted list, reads the records through CDocComm and
 * puts the batch in the mailbox. The lists hold bare pointers, so the worker must be joined before
 * the records are freed.
 */
#include "doc/BckGndGraphic.h"

#include "doc/DocComm.h"
#include "platform/Trace.h"

#include <algorithm>

CBckGndGraphic::CBckGndGraphic(CDocComm& comm, int periodMs)
    : CWndTask(QStringLiteral("Graphic"), WM_QVN_TASK_NOTIFY, periodMs)
    , m_comm(comm)
{ }

CBckGndGraphic::~CBckGndGraphic()
{
    StopAndJoin();
}

void CBckGndGraphic::Add(DBPARS* par)
{
    if (!par)
        return;
    std::lock_guard<std::mutex> g(m_mutex);
    m_additions.push_back(par);
}

void CBckGndGraphic::Remove(DBPARS* par)
{
    if (!par)
        return;
    std::lock_guard<std::mutex> g(m_mutex);
    m_removals.push_back(par);
}

bool CBckGndGraphic::IsSampled(int ipa) const
{
    std::lock_guard<std::mutex> g(m_mutex);
    auto count = [ipa](const std::vector<DBPARS*>& v) {
        return std::count_if(v.begin(), v.end(), [ipa](const DBPARS* p) { return p->ipa == ipa; });
    };
    // One listed entry with a queued removal gives 1 + 0 - 1 = 0, not sampled; with a new addition
    // queued too, 1 + 1 - 1 = 1.
    return count(m_list) + count(m_additions) - count(m_removals) > 0;
}

void CBckGndGraphic::StopAndWait()
{
    // Slices of 10 ms until the worker is out: a read that runs into the
    // drive's time-out, or waits for a script event on this thread, ends.
    while (!WaitEnd(100, 10, true)) { }
}

void CBckGndGraphic::Execute()
{
    CDriveSession::WorkerScope scope([this] { return StopRequested(); });
    Trace(TraceThreads, QStringLiteral("Start Execute() of graph"));
    qint64 cycle = 0;
    std::vector<DBPARS*> list;
    while (!WaitForStop(Period())) {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            for (DBPARS* r : m_removals) {
                // In A, B, A the reverse search finds the last A; at.base() would point one past
                // it, hence next(at).base() for the erase.
                const auto at = std::find(m_list.rbegin(), m_list.rend(), r);
                if (at != m_list.rend())
                    m_list.erase(std::next(at).base());
            }
            m_removals.clear();
            m_list.insert(m_list.end(), m_additions.begin(), m_additions.end());
            m_additions.clear();
            // Reading from a copy keeps the mutex free during slow drive reads, so Add, Remove and
            // IsSampled do not wait for them.
            list = m_list;
        }
        if (m_hold.load())
            continue;
        std::vector<CParReading> readings;
        if (m_comm.IsConnected()) {
            readings.reserve(list.size());
            for (DBPARS* par : list) {
                // A stop between two reads drops the partial batch: nothing reaches the mailbox.
                if (StopRequested())
                    return;
                double value = 0;
                CParReading r { par->ipa, std::nullopt, {} };
                if (m_comm.TryReadPar(par, value) == CParValuePath::TryRead::Value)
                    r.value = value;
                r.readAt = std::chrono::steady_clock::now();
                readings.push_back(r);
            }
        }
        ++m_cycles;
        if (m_readings.Put(readings))
            Msg(cycle);
        ++cycle;
    }
    Trace(TraceThreads, QStringLiteral("End Execute() of graph"));
}
