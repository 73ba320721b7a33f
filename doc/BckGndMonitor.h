// CBckGndMonitor: the monitor's worker task ("Monitor", message 1025).
// Every period it reads the listed parameters (records of the secondary
// table) through the value path's try mode and hands the readings to the
// monitor view through its mailbox: one cycle message pending at most.
//
// - A lock held by another thread skips that parameter's reading (the row
//   keeps its text); a failed read, or the drive not connected, is a
//   reading without value (the row shows "---").
// - While held (the monitor bar is hidden) the task reads and posts
//   nothing.
// - The worker stores nothing in records.
//
// Threads: Add, Remove, SetHold, IsMonitored and the destructor on the
// owner's thread (the GUI thread); the list is changed by the worker only,
// from the queues, under the task's mutex. The owner stops and joins the
// task before the records go (hints 102 and 125): StopAndWait serves the
// owner's queued calls while it waits (a read's script event the worker
// hands to the GUI thread), so it always ends.
#pragma once

#include "doc/ParReadings.h"
#include "platform/WndTask.h"

#include <atomic>
#include <mutex>
#include <vector>

class CDocComm;
struct DBPARS;

class CBckGndMonitor final : public CWndTask {
public:
    static constexpr int kPeriodMs = 100;

    explicit CBckGndMonitor(CDocComm& comm, int periodMs = kPeriodMs);
    ~CBckGndMonitor() override;

    // Queued for the worker's next cycle.
    void Add(DBPARS* par);
    void Remove(DBPARS* par);
    // A record of that ipa is in the worker's list (queued additions do not
    // count yet).
    bool IsMonitored(int ipa) const;
    void SetHold(bool hold) { m_hold.store(hold); }
    bool Held() const { return m_hold.load(); }

    // Asks the worker to stop and joins it, serving this thread's queued
    // calls while it waits.
    void StopAndWait();

    CReadingMailbox& Readings() { return m_readings; }
    // Cycles that read (tests wait on it).
    int Cycles() const { return m_cycles.load(); }

protected:
    void Execute() override;

private:
    CDocComm& m_comm;
    mutable std::mutex m_mutex;
    std::vector<DBPARS*> m_list; // the worker's, changed under m_mutex
    std::vector<DBPARS*> m_additions;
    std::vector<DBPARS*> m_removals;
    std::atomic<bool> m_hold { false };
    std::atomic<int> m_cycles { 0 };
    CReadingMailbox m_readings { CReadingMailbox::Keep::Latest };
};
