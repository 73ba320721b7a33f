#include "document/ParTaskRunner.h"

#include "document/CompareTask.h"

#include <QEventLoop>

CParTaskRunner::CParTaskRunner(ParTaskContext context, int kind, IParTaskPrompt& prompt, QObject* parent)
    : QObject(parent)
    , m_ctx(std::move(context))
    , m_kind(kind)
    , m_prompt(prompt)
{
    connect(&m_timer, &QTimer::timeout, this, &CParTaskRunner::tick);
}

CParTaskRunner::~CParTaskRunner()
{
    if (m_task && !m_ended)
        Abort();
}

bool CParTaskRunner::Start()
{
    if (m_task)
        return false;
    m_task = std::make_unique<CParTask>(m_ctx);
    m_task->SetCompareOptions(m_compare);
    m_task->AddWnd(this);
    m_task->Init(m_kind);
    if (!m_task->Start()) {
        m_task.reset();
        m_ended = true;
        return false;
    }
    m_timer.start(m_pollMs);
    return true;
}

bool CParTaskRunner::Run()
{
    if (!m_task && !Start())
        return false;
    if (!m_ended) {
        QEventLoop loop;
        connect(this, &CParTaskRunner::finished, &loop, &QEventLoop::quit);
        if (!m_ended)
            loop.exec();
    }
    return m_success;
}

const CCompareTask* CParTaskRunner::Comparison() const
{
    return m_task ? m_task->Comparison() : nullptr;
}

qint64 CParTaskRunner::OnTaskMessage(CWndTask* task, int message, qint64 value)
{
    (void)message;
    if (!m_task || task != m_task.get())
        return 0;
    if (CParTask::RequestOp(value) == CParTask::OpFinished) {
        // Posted, not waited for: the worker is on its way out.
        tick();
        return 1;
    }
    // A block's results are applied: the dialog shows its waiting look.
    if (m_task->State() == partask::Applying && !m_waiting && !m_aborting) {
        m_waiting = true;
        m_prompt.ShowWaiting();
    }
    return m_task->Perform(value);
}

void CParTaskRunner::tick()
{
    if (!m_task || m_ended || m_asking || m_aborting)
        return;
    if (!m_task->IsRunning() || m_task->State() == partask::Finished) {
        end();
        return;
    }
    if (m_task->Error() && m_task->FailureSeq() != m_answeredSeq) {
        m_answeredSeq = m_task->FailureSeq();
        m_timer.stop();
        m_asking = true;
        int answer = partask::Abort;
        if (m_task->CommFailure())
            m_prompt.ShowMessage(
                m_ctx.Text(CParTask::IDS_NO_COMMUNICATION, "Unable to comunicate to the device"));
        else
            answer = m_prompt.AskFailure(m_task->FailureText());
        m_asking = false;
        if (m_ended)
            return;
        if (answer == partask::Abort) {
            Abort();
            return;
        }
        m_task->SetAnswer(answer == partask::Retry ? partask::Retry : partask::Ignore);
        m_timer.start(m_pollMs);
        return;
    }
    if (m_task->Total() > 0)
        m_prompt.ShowProgress(m_task->Position(), m_task->Total());
}

void CParTaskRunner::Abort()
{
    if (!m_task || m_ended || m_aborting)
        return;
    m_aborting = true;
    m_aborted = true;
    m_timer.stop();
    m_task->SetAnswer(partask::Abort);
    // The worker sees the answer at its next look; its requests are served
    // meanwhile. A worker still inside after the first slices is asked to
    // stop as well, which also releases a waiting request.
    if (!m_task->WaitEnd(20, 10, false))
        while (!m_task->WaitEnd(10, 10, true)) { }
    end();
}

void CParTaskRunner::end()
{
    if (m_ended)
        return;
    m_timer.stop();
    // The worker has left (IsRunning false); join it before anything goes.
    while (!m_task->WaitEnd(10, 10, false)) { }
    m_task->OnEnded();
    m_success = m_task->Success() && !m_aborted;
    if (m_task->Answer() == partask::Abort)
        m_aborted = true;
    m_ended = true;
    emit finished(m_success);
}
