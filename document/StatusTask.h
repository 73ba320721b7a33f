// CStatusTask: the worker task ("Status") behind the status line. Every
// period it reads the drive's status through the drive session while the
// session is connected, and keeps the last result for the GUI thread; it
// sends no messages. The status bar (ui/StatusPoller) starts it, takes the
// result on its own timer and hands the device-status-good flag to the
// session.
//
// Threads:
// - Start, Stop and the destructor on the owner's thread (the GUI thread).
// - Execute (the worker) calls only CDriveSession::IsConnected and
//   CDriveSession::ReadStatusPar. The read takes the status command and the
//   alarm handler from the snapshot the session publishes under its data
//   mutex, waits for the communication lock in slices and gives up when
//   the task is asked to stop.
// - The results are atomics, read on any thread.
// - The task is stopped and joined before the session dies. The alarm
//   handler is a script call that waits for the GUI thread, so the GUI
//   thread stops the task with Stop(), which keeps serving queued calls
//   until the worker is out.
#pragma once

#include "platform/WndTask.h"

#include <atomic>

class CDriveSession;

class CStatusTask final : public CWndTask {
public:
    static constexpr int kReadPeriodMs = 500;

    explicit CStatusTask(CDriveSession& session, int periodMs = kReadPeriodMs);
    ~CStatusTask() override;

    // Asks the worker to stop and waits until it is out, serving this
    // thread's queued calls meanwhile (a script call of the alarm handler).
    void Stop();

    // The last read: success, the status (-1 none) and the device library's
    // error code (0 none).
    bool LastSuccess() const { return m_success.load(); }
    long LastStatus() const { return m_status.load(); }
    int LastError() const { return m_error.load(); }
    // Reads done since the start, successful or not (tests wait on it).
    int ReadCount() const { return m_reads.load(); }
    // While held (a long parameter operation runs) the worker reads
    // nothing; the results stay.
    void SetHold(bool hold) { m_hold.store(hold); }
    // No reads at all (a debugging profile): the results stay as before the
    // first read.
    void SetNoReads(bool noReads) { m_noReads.store(noReads); }

protected:
    void Execute() override;

private:
    CDriveSession& m_session;
    std::atomic<bool> m_success { false };
    std::atomic<long> m_status { -1 };
    std::atomic<int> m_error { 0 };
    std::atomic<int> m_reads { 0 };
    std::atomic<bool> m_hold { false };
    std::atomic<bool> m_noReads { false };
};
