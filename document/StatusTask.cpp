#include "document/StatusTask.h"

#include "document/DriveSession.h"

CStatusTask::CStatusTask(CDriveSession& session, int periodMs)
    : CWndTask(QStringLiteral("Status"), WM_QVN_TASK_NOTIFY, periodMs)
    , m_session(session)
{ }

CStatusTask::~CStatusTask()
{
    StopAndJoin();
}

void CStatusTask::Stop()
{
    // Slices of 10 ms until the worker is out: a read that runs into the
    // drive's time-out or waits for the alarm handler ends on its own.
    while (!WaitEnd(100, 10, true)) { }
    m_success = false;
    m_error = 0;
    m_status = -1;
}

void CStatusTask::Execute()
{
    CDriveSession::WorkerScope scope([this] { return StopRequested(); });
    do {
        // Read first, so the status is there at once after a connect.
        if (m_hold.load() || m_noReads.load()) {
            // Nothing read; the last results stay.
        } else if (m_session.IsConnected()) {
            bool success = false;
            int error = 0;
            const long status = m_session.ReadStatusPar(success, error);
            m_status = status;
            m_error = error;
            m_success = success;
        } else {
            m_success = false;
            m_error = 0;
            m_status = -1;
        }
        ++m_reads;
    } while (!WaitForStop(Period()));
}
