/*
 * Each Start() begins with a Stop(), so at most one task and one session are held at a time. The
 * timer then calls Tick(), which turns the task's last result into the session's flag. Stop()
 * takes it all down in turn: timer, task, flag, session.
 */
#include "ui/StatusPoller.h"

#include "doc/DriveSession.h"

CStatusPoller::CStatusPoller(QObject* parent)
    : QObject(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &CStatusPoller::Tick);
}

CStatusPoller::~CStatusPoller()
{
    Stop();
}

void CStatusPoller::Start(CDriveSession* session, int readPeriodMs, int tickMs)
{
    Stop();
    m_session = session;
    if (!session)
        return;
    m_task = std::make_unique<CStatusTask>(*session, readPeriodMs);
    m_task->Start();
    m_timer.start(tickMs);
}

void CStatusPoller::Stop(bool releaseFlag)
{
    m_timer.stop();
    if (m_task) {
        m_task->Stop();
        m_task.reset();
    }
    if (m_session && releaseFlag)
        m_session->SetDeviceStatusOk(false);
    m_session = nullptr;
}

void CStatusPoller::Tick()
{
    if (!m_session)
        return;
    // A good last read does not count once the session has disconnected.
    m_session->SetDeviceStatusOk(LastSuccess() && m_session->IsConnected());
    emit ticked();
}

QString CStatusPoller::StateText() const
{
    if (LastSuccess())
        return QStringLiteral("CONNECTED");
    return LastError() ? QStringLiteral("COMM ERR") : QStringLiteral("OFF LINE");
}
