// CBckGndReader: the periodic worker the monitor and the oscilloscope's
// sampler share ("Monitor", "Graphic"; message 1025). Every period it reads
// the listed parameters (records of the secondary table) through the value
// path's try mode and hands the readings to its view through its mailbox:
// one cycle message pending at most. The worker stores nothing in records;
// while held it reads and posts nothing. What a busy lock or an offline
// drive gives is the task's policy.
//
// Threads: Add, Remove, SetHold and the destructor on the owner's thread
// (the GUI thread); the list is changed by the worker only, from the
// queues, under the task's mutex. The owner stops and joins the task before
// the records go (hints 102 and 125): StopAndWait serves the owner's queued
// calls while it waits (a read's script event the worker hands to the GUI
// thread), so it always ends, without a bound on the worker's time-out and
// without polling for "running".
#pragma once

#include "document/ParReadings.h"
#include "platform/WndTask.h"

#include <atomic>
#include <mutex>
#include <vector>

class CDocComm;
struct DBPARS;

class CBckGndReader : public CWndTask {
public:
    struct Policy {
        // A busy lock skips the parameter's reading (else: a reading
        // without value).
        bool busySkips = false;
        // Offline, every parameter gives a reading without value (else:
        // the cycle posts no readings).
        bool offlineReadings = false;
    };

    ~CBckGndReader() override;

    // Queued for the worker's next cycle; Remove takes the last occurrence.
    void Add(DBPARS* par);
    void Remove(DBPARS* par);
    void SetHold(bool hold) { m_hold.store(hold); }
    bool Held() const { return m_hold.load(); }

    // Asks the worker to stop and joins it, serving this thread's queued
    // calls while it waits.
    void StopAndWait();

    CReadingMailbox& Readings() { return m_readings; }
    // Cycles that read (tests wait on it).
    int Cycles() const { return m_cycles.load(); }

protected:
    CBckGndReader(const QString& name, CDocComm& comm, int periodMs, Policy policy,
        CReadingMailbox::Keep keep, size_t capacity);
    void Execute() override;

    // Records of that ipa in the worker's list, and queued to come and go.
    struct Counts {
        long listed = 0;
        long added = 0;
        long removed = 0;
    };
    Counts CountsOf(int ipa) const;

private:
    CDocComm& m_comm;
    const Policy m_policy;
    mutable std::mutex m_mutex;
    std::vector<DBPARS*> m_list; // the worker's, changed under m_mutex
    std::vector<DBPARS*> m_additions;
    std::vector<DBPARS*> m_removals;
    std::atomic<bool> m_hold { false };
    std::atomic<int> m_cycles { 0 };
    CReadingMailbox m_readings;
};
