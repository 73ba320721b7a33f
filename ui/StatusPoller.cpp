#include "ui/StatusPoller.h"

#include "doc/DocComm.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>

CStatusPoller::CStatusPoller(QObject* parent)
    : QObject(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &CStatusPoller::Tick);
}

CStatusPoller::~CStatusPoller()
{
    Stop();
}

void CStatusPoller::Start(CDocComm* comm, int readPeriodMs, int tickMs)
{
    Stop();
    m_comm = comm;
    if (!comm)
        return;
    m_stop = false;
    m_finished = false;
    m_thread = std::thread([this, readPeriodMs] { run(readPeriodMs); });
    m_timer.start(tickMs);
}

void CStatusPoller::Stop(bool releaseFlag)
{
    m_timer.stop();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        // The read may run the template's alarm handler, a script call that
        // waits for the GUI thread: keep serving such calls until the worker
        // is out, instead of blocking in join().
        if (QThread::currentThread() == thread()) {
            while (!m_finished.load())
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        }
        m_thread.join();
    }
    if (m_comm && releaseFlag)
        m_comm->SetDeviceStatusOk(false);
    m_comm = nullptr;
    m_success = false;
    m_error = 0;
    m_status = -1;
}

void CStatusPoller::run(int periodMs)
{
    CDocComm::WorkerScope scope([this] { return m_stop.load(); });
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        // Read first, so the status is there at once after a connect.
        lock.unlock();
        if (m_comm->IsConnected()) {
            bool success = false;
            int error = 0;
            const long status = m_comm->ReadStatusPar(success, error);
            m_status = status;
            m_error = error;
            m_success = success;
        } else {
            m_success = false;
            m_error = 0;
            m_status = -1;
        }
        lock.lock();
        m_wake.wait_for(lock, std::chrono::milliseconds(periodMs), [this] { return m_stop.load(); });
    }
    m_finished = true;
}

void CStatusPoller::Tick()
{
    if (!m_comm)
        return;
    m_comm->SetDeviceStatusOk(m_success.load() && m_comm->IsConnected());
    emit ticked();
}

QString CStatusPoller::StateText() const
{
    if (m_success)
        return QStringLiteral("CONNECTED");
    return m_error ? QStringLiteral("COMM ERR") : QStringLiteral("OFF LINE");
}
