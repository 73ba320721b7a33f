// CStatusPoller: the GUI side of the drive status behind the main window's
// status line. It starts the status task (doc/StatusTask.h), which reads
// the drive's status through the drive session every half second; a 250 ms
// timer on the GUI thread takes the task's result, hands the
// device-status-good flag to the session (the grid's online refresh runs
// only while it is set) and tells the window.
//
// Threads: GUI thread only. The task is stopped and joined before the
// session it reads goes: Stop() before the document changes hands. Stop()
// keeps serving queued calls (not user input) while it waits, so a script
// call of the alarm handler that the worker hands to the GUI thread cannot
// deadlock the join.
#pragma once

#include "doc/StatusTask.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class CDriveSession;

class CStatusPoller : public QObject {
    Q_OBJECT
public:
    static constexpr int kReadPeriodMs = CStatusTask::kReadPeriodMs;
    static constexpr int kTickMs = 250;

    explicit CStatusPoller(QObject* parent = nullptr);
    ~CStatusPoller() override;

    // Starts reading `session` (null: stops).
    void Start(CDriveSession* session, int readPeriodMs = kReadPeriodMs, int tickMs = kTickMs);
    // Joins the task. releaseFlag false: the session is already gone and is
    // not told anything.
    void Stop(bool releaseFlag = true);
    bool IsRunning() const { return m_task && m_task->IsRunning(); }

    // The GUI side of one tick (the timer's body).
    void Tick();
    // Results of the last read.
    bool LastSuccess() const { return m_task && m_task->LastSuccess(); }
    long LastStatus() const { return m_task ? m_task->LastStatus() : -1; }
    int LastError() const { return m_task ? m_task->LastError() : 0; }
    // The status line's text: "CONNECTED", "COMM ERR" or "OFF LINE".
    QString StateText() const;

signals:
    void ticked();

private:
    CDriveSession* m_session = nullptr;
    std::unique_ptr<CStatusTask> m_task;
    QTimer m_timer;
};
