// CBckGndGraphic: the oscilloscope's sampler task ("Graphic", message
// 1025). Every period it reads the plotted parameters (records of the
// secondary table) through the value path's try mode and hands the readings
// to the graph view through its mailbox, every reading in order: one cycle
// message pending at most, however slow the GUI thread is.
//
// - A lock held by another thread, or a failed read, is a reading without
//   value: a gap in that parameter's track only. While the drive is not
//   connected nothing is read (the cycle posts no readings).
// - While held nothing is read; the graph never sets it, Re-start clears
//   it.
// - The worker stores nothing in records.
//
// Threads: Add, Remove, SetHold, IsSampled and the destructor on the
// owner's thread (the GUI thread); the plotted list is changed by the
// worker only, from the queues, under the task's mutex. The owner stops and
// joins the task before the records go (hints 102 and 125, Clear, the
// view's destructor): StopAndWait serves the owner's queued calls while it
// waits (a read's script event the worker hands to the GUI thread), so it
// always ends, without a bound on the worker's time-out and without
// polling for "running".
#pragma once

#include "doc/ParReadings.h"
#include "platform/WndTask.h"

#include <atomic>
#include <mutex>
#include <vector>

class CDocComm;
struct DBPARS;

class CBckGndGraphic final : public CWndTask {
public:
    static constexpr int kPeriodMs = 100;

    explicit CBckGndGraphic(CDocComm& comm, int periodMs = kPeriodMs);
    ~CBckGndGraphic() override;

    // Queued for the worker's next cycle.
    void Add(DBPARS* par);
    // Removes the last occurrence of the record at the next cycle.
    void Remove(DBPARS* par);
    // A record of that ipa is plotted or queued for plotting (a queued
    // removal counts as gone).
    bool IsSampled(int ipa) const;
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
    // 8 tracks of 100,000 samples: a GUI thread that stalls loses the
    // oldest beyond what the buffers could keep anyway.
    CReadingMailbox m_readings { CReadingMailbox::Keep::All, 800000 };
};
