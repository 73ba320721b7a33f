// CWndTask: base of every worker task.
//
// A task runs its body (Execute) in a worker thread and tells the objects
// registered with AddWnd about its progress by messages carrying a value.
//
// Threads and what they may touch:
// - Start, RequestStop, WaitEnd, StopAndJoin, AddWnd, RemoveWnd and the
//   destructor are called by the owner (normally on the GUI thread).
// - Execute runs on the worker thread; it polls StopRequested() and may wait
//   with WaitForStop(ms), which returns early on a stop request.
// - IsRunning() and StopRequested() are atomics that any thread may read.
// - Msg may be called from any thread. Each receiver gets the message on its
//   own thread as a queued call (that thread must run an event loop). A
//   waiting Msg blocks the worker until the receivers answered; a receiver on
//   the calling thread is called directly, so it cannot deadlock. A stop
//   request releases a worker blocked in a waiting Msg (it then answers 0 and
//   the message is dropped), so a worker is never stuck on a GUI thread that
//   is joining it.
// - A receiver that is destroyed is dropped; a message queued for a task that
//   was deleted in the meantime is dropped too. Tasks are deleted on their
//   receivers' thread.
//
// Lifetime: the task must not die while its thread runs Execute. Because
// Execute is virtual, a derived class must call StopAndJoin() (or WaitEnd
// until it returns true) in its own destructor; the base destructor does it
// again as a last resort and reports a program error if it had to.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

class CWndTask;

// Message number of worker task notifications (WM_USER + 1).
constexpr int WM_QVN_TASK_NOTIFY = 1025;

// Implemented by the objects that receive task messages; they must also be
// QObjects (their thread affinity decides where the call runs).
class ITaskReceiver {
public:
    // Runs on the receiver's thread. The answer goes back to a waiting Msg.
    virtual qint64 OnTaskMessage(CWndTask* task, int message, qint64 value) = 0;

protected:
    ~ITaskReceiver() = default;
};

class CWndTask {
public:
    explicit CWndTask(const QString& name = {}, int message = WM_QVN_TASK_NOTIFY, int periodMs = 0);
    virtual ~CWndTask();
    CWndTask(const CWndTask&) = delete;
    CWndTask& operator=(const CWndTask&) = delete;

    QString Name() const { return name_; }
    void SetName(const QString& name) { name_ = name; }
    int Message() const { return message_; }
    int Period() const { return periodMs_.load(); }
    void SetPeriod(int ms) { periodMs_.store(ms); }

    // receiver must be a QObject that implements ITaskReceiver; false (and a
    // program error) otherwise. Registering twice has no further effect.
    bool AddWnd(QObject* receiver);
    void RemoveWnd(QObject* receiver);

    // Posts (wait false, returns 0) or sends (wait true, returns the last
    // receiver's answer; 0 without receivers or when a stop was requested)
    // the task message with value to every registered receiver.
    virtual qint64 Msg(qint64 value, bool wait = false);

    // Runs Execute in a new worker thread. False when it is still running.
    virtual bool Start();

    bool IsRunning() const { return running_.load(std::memory_order_acquire); }
    void RequestStop();
    bool StopRequested() const { return stop_.load(std::memory_order_acquire); }

    // Waits up to tries * intervalMs for the worker to leave Execute, keeping
    // this thread's event loop serviced (a worker may be waiting in Msg for an
    // answer from this thread). True, with the thread joined, once it left;
    // false when it still runs after the last try.
    bool WaitEnd(int tries, int intervalMs, bool requestStop);

    // Requests a stop and joins the worker without servicing events.
    void StopAndJoin();

protected:
    // The task body, on the worker thread.
    virtual void Execute() = 0;

    // For the worker: waits ms milliseconds or until a stop is requested.
    // True when a stop was requested.
    bool WaitForStop(int ms);

private:
    struct Shared;
    void run();

    QString name_;
    const int message_;
    std::atomic<int> periodMs_;

    std::atomic<bool> running_ { false };
    std::atomic<bool> stop_ { false };
    std::thread thread_;
    // Receivers, pending replies and the wake-ups; shared with queued calls
    // and connections that may outlive the task.
    std::shared_ptr<Shared> shared_;
};
