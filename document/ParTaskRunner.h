// CParTaskRunner: the GUI side of one parameter task (document/ParTask.h). It
// creates the task, starts it, carries out the task's requests on the GUI
// thread, polls it on a timer to show its progress, asks the user through
// IParTaskPrompt after a failure and ends when the task has ended. The
// progress dialog (ui/ProgressDlgBar.h) is its prompt; tests give it one
// that answers from a table.
//
// Ending: Abort (the dialog's button, Esc, the window's close button, an
// abort answer) sets the task's answer and waits until the worker has left,
// serving the worker's requests meanwhile (single-parameter work is then
// refused, storing what a block read brought is not). Only then is the task
// destroyed. The wait is bounded per slice and repeats until the worker is
// out; a worker in a lock wait or a device exchange gives up within the
// device's time-out.
//
// GUI thread only.
#pragma once

#include "document/ParTask.h"
#include "platform/WndTask.h"

#include <QObject>
#include <QTimer>

#include <memory>

// What the runner asks of the user and shows.
class IParTaskPrompt {
public:
    virtual ~IParTaskPrompt() = default;
    // Abort/retry/ignore after a failure: a partask::Answer.
    virtual int AskFailure(const QString& text) = 0;
    // A message with OK (the drive is not connected).
    virtual void ShowMessage(const QString& text) = 0;
    // Progress: position of total (total > 0).
    virtual void ShowProgress(int position, int total) { (void)position, (void)total; }
    // A block transfer applies its results.
    virtual void ShowWaiting() { }
};

class CParTaskRunner : public QObject, public ITaskReceiver {
    Q_OBJECT
public:
    static constexpr int kPollMs = 100;

    CParTaskRunner(ParTaskContext context, int kind, IParTaskPrompt& prompt, QObject* parent = nullptr);
    ~CParTaskRunner() override;

    void SetCompareOptions(const CompareOptions& options) { m_compare = options; }
    void SetPollInterval(int ms) { m_pollMs = ms; }
    int Kind() const { return m_kind; }

    // Creates and starts the task; false when it did not start.
    bool Start();
    // Starts and waits (serving events) until the task has ended.
    bool Run();
    // Ends the task as an abort answer does; returns when it has ended.
    void Abort();

    bool IsRunning() const { return m_task && !m_ended; }
    bool IsEnded() const { return m_ended; }
    bool Success() const { return m_success; }
    bool WasAborted() const { return m_aborted; }
    // The task while it lives (null after the end).
    CParTask* Task() const { return m_task.get(); }
    // What the compare left (kept after the end): entries and report path.
    const CCompareTask* Comparison() const;

    qint64 OnTaskMessage(CWndTask* task, int message, qint64 value) override;

signals:
    void finished(bool success);

private:
    void tick();
    void end();

    ParTaskContext m_ctx;
    const int m_kind;
    IParTaskPrompt& m_prompt;
    CompareOptions m_compare;
    std::unique_ptr<CParTask> m_task;
    QTimer m_timer;
    int m_pollMs = kPollMs;
    int m_answeredSeq = 0;
    bool m_asking = false;
    bool m_ended = false;
    bool m_success = false;
    bool m_aborted = false;
    bool m_aborting = false;
    bool m_waiting = false;
};
