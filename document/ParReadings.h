// What a periodic worker (the monitor, the graph sampler) hands to the GUI
// thread: readings of (ipa, value or none, read time), gathered in a
// mailbox the worker fills and the GUI thread empties when the task's cycle
// message arrives. Views read no record that a worker writes; they take the
// readings.
//
// One message pending per task at most: Put answers true only when no
// message is pending, and Take (on the GUI thread) makes the next Put post
// again. A GUI thread that is slow to take gets one message with all that
// came meanwhile, never a queue of messages.
//
// Threads: Put on the worker, Take and Clear on the GUI thread; the
// mailbox's own mutex guards it (taken briefly, never with another lock).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

struct CParReading {
    int ipa = -1;
    // None: the drive gave no value, or (for the graph) the reading was
    // skipped because another thread held the communication lock.
    std::optional<double> value;
    std::chrono::steady_clock::time_point readAt;
};

class CReadingMailbox {
public:
    enum class Keep {
        Latest, // one reading per ipa, the newest (the monitor shows values)
        All, // every reading in order, the oldest dropped beyond the capacity (the graph draws them)
    };

    explicit CReadingMailbox(Keep keep, size_t capacity = 100000)
        : m_keep(keep)
        , m_capacity(capacity ? capacity : 1)
    { }

    // Worker: adds one cycle's readings. True when the caller is to post
    // the cycle message (none is pending).
    bool Put(const std::vector<CParReading>& readings)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        for (const CParReading& r : readings) {
            if (m_keep == Keep::Latest) {
                bool replaced = false;
                for (CParReading& held : m_items) {
                    if (held.ipa == r.ipa) {
                        held = r;
                        replaced = true;
                        break;
                    }
                }
                if (replaced)
                    continue;
            }
            m_items.push_back(r);
            if (m_items.size() > m_capacity) {
                m_items.pop_front();
                ++m_dropped;
            }
        }
        if (m_pending)
            return false;
        m_pending = true;
        return true;
    }

    // GUI thread: everything that came since the last Take, in order; the
    // next Put posts a message again.
    std::vector<CParReading> Take()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        std::vector<CParReading> out(m_items.begin(), m_items.end());
        m_items.clear();
        m_pending = false;
        return out;
    }

    // Forgets what came (a list changed hands); a pending message finds
    // nothing.
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_items.clear();
        m_pending = false;
    }

    bool Pending() const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_pending;
    }
    // Readings dropped beyond the capacity since the start.
    size_t Dropped() const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_dropped;
    }

private:
    const Keep m_keep;
    const size_t m_capacity;
    mutable std::mutex m_mutex;
    std::deque<CParReading> m_items;
    bool m_pending = false;
    size_t m_dropped = 0;
};
