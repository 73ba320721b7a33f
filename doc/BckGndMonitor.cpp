/*
 * Refreshes the monitored parameters on a worker thread. The owner queues list changes; Execute
 * applies them at the start of each cycle, reads the records one by one without holding the mutex,
 * and hands over one batch. Unlike a busy record, which is left out, a disconnected drive still
 * yields a reading per record.
 */
#include "doc/BckGndMonitor.h"

#include "doc/DocComm.h"
#include "platform/Trace.h"

#include <algorithm>

CBckGndMonitor::CBckGndMonitor(CDocComm& comm, int periodMs)
    : CWndTask(QStringLiteral("Monitor"), WM_QVN_TASK_NOTIFY, periodMs)
    , m_comm(comm)
{ }

CBckGndMonitor::~CBckGndMonitor()
{
    // Joined here because Execute uses this class's mutex, lists and mailbox, which are destroyed
    // before the base destructor runs.
    StopAndJoin();
}

void CBckGndMonitor::Add(DBPARS* par)
{
    if (!par)
        return;
    std::lock_guard<std::mutex> g(m_mutex);
    m_additions.push_back(par);
}

void CBckGndMonitor::Remove(DBPARS* par)
{
    if (!par)
        return;
    std::lock_guard<std::mutex> g(m_mutex);
    m_removals.push_back(par);
}

bool CBckGndMonitor::IsMonitored(int ipa) const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return std::any_of(m_list.begin(), m_list.end(), [ipa](const DBPARS* p) { return p->ipa == ipa; });
}

void CBckGndMonitor::StopAndWait()
{
    // Slices of 10 ms until the worker is out: a read that runs into the
    // drive's time-out, or waits for a script event on this thread, ends.
    while (!WaitEnd(100, 10, true)) { }
}

void CBckGndMonitor::Execute()
{
    CDriveSession::WorkerScope scope([this] { return StopRequested(); });
    Trace(TraceThreads, QStringLiteral("Start Execute() of Monitor"));
    qint64 cycle = 0;
    std::vector<DBPARS*> list;
    while (!WaitForStop(Period())) {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            for (DBPARS* r : m_removals) {
                const auto at = std::find(m_list.rbegin(), m_list.rend(), r);
                if (at != m_list.rend())
                    m_list.erase(std::next(at).base());
            }
            m_removals.clear();
            m_list.insert(m_list.end(), m_additions.begin(), m_additions.end());
            m_additions.clear();
            list = m_list;
        }
        // Tested after the queues are applied, so list changes made while held still take effect;
        // the cycle counters stand still.
        if (m_hold.load())
            continue;
        std::vector<CParReading> readings;
        readings.reserve(list.size());
        const bool connected = m_comm.IsConnected();
        for (DBPARS* par : list) {
            if (StopRequested())
                return;
            // This time stands when the drive is not connected; a read that was not busy replaces
            // it with its end time.
            CParReading r { par->ipa, std::nullopt, std::chrono::steady_clock::now() };
            if (connected) {
                double value = 0;
                const CParValuePath::TryRead result = m_comm.TryReadPar(par, value);
                // With three records and the second busy, the batch holds two readings, so a
                // reading is matched by its ipa, not by its position.
                if (result == CParValuePath::TryRead::Busy)
                    continue; // the row keeps its text
                if (result == CParValuePath::TryRead::Value)
                    r.value = value;
                r.readAt = std::chrono::steady_clock::now();
            }
            readings.push_back(r);
        }
        ++m_cycles;
        if (m_readings.Put(readings))
            Msg(cycle);
        ++cycle;
    }
    Trace(TraceThreads, QStringLiteral("End Execute() of Monitor"));
}
