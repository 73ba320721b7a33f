// CStatusPoller: the drive status behind the main window's status line. A
// worker thread reads the drive's status word through the drive component
// every half second; a 250 ms timer on the GUI thread takes the result,
// hands the device-status-good flag to the drive component (the grid's
// online refresh runs only while it is set) and tells the window.
//
// Threads: the worker calls only CDocComm::ReadStatusPar, which waits for
// the communication lock in slices and gives up when the poller stops. The
// results cross to the GUI thread in atomics. The worker is joined before
// the poller (or the component it reads) goes: Stop() before the document
// changes hands. While Stop() waits on the GUI thread it keeps handling
// events (not user input), so a script call that the worker hands to the
// GUI thread cannot deadlock the join.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class CDocComm;

class CStatusPoller : public QObject {
    Q_OBJECT
public:
    static constexpr int kReadPeriodMs = 500;
    static constexpr int kTickMs = 250;

    explicit CStatusPoller(QObject* parent = nullptr);
    ~CStatusPoller() override;

    // Starts reading `comm` (null: stops).
    void Start(CDocComm* comm, int readPeriodMs = kReadPeriodMs, int tickMs = kTickMs);
    // Joins the worker. releaseFlag false: the drive component is already
    // gone and is not told anything.
    void Stop(bool releaseFlag = true);
    bool IsRunning() const { return m_thread.joinable(); }

    // The GUI side of one tick (the timer's body).
    void Tick();
    // Results of the last read.
    bool LastSuccess() const { return m_success.load(); }
    long LastStatus() const { return m_status.load(); }
    int LastError() const { return m_error.load(); }
    // The status line's text: "CONNECTED", "COMM ERR" or "OFF LINE".
    QString StateText() const;

signals:
    void ticked();

private:
    void run(int periodMs);

    CDocComm* m_comm = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_finished { true };
    std::atomic<bool> m_success { false };
    std::atomic<long> m_status { -1 };
    std::atomic<int> m_error { 0 };
    QTimer m_timer;
};
