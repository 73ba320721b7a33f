/*
 * Shows one parameter task while it runs and answers its questions. Run starts the runner from
 * inside the dialog's event loop; the runner calls back through the prompt methods for progress,
 * failures and the waiting look, and its finished signal closes the dialog. Success is taken from
 * the runner, not from the dialog's result code.
 */
#include "ui/ProgressDlgBar.h"

#include "document/DocSeams.h"
#include "document/ValuePath.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

// The context is copied into m_ctx before it is moved into the runner. This relies on m_ctx being
// declared before m_runner, since members are initialised in declaration order.
CProgressDlgBar::CProgressDlgBar(int kind, ParTaskContext context, IUserPrompt& prompt, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_ctx(context)
    , m_prompt(prompt)
    , m_runner(std::move(context), kind, *this)
{
    setWindowTitle(m_ctx.Text(57344, "Ulvek_Nomira"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    m_title = new QLabel(CParTask::Title(m_ctx, kind), this);
    m_bar = new QProgressBar(this);
    // An empty range shows a busy bar until the first ShowProgress brings a total.
    m_bar->setRange(0, 0);
    m_counter = new QLabel(QStringLiteral(" "), this);
    m_wait = new QLabel(m_ctx.Text(IDS_WAIT, "Operation in progress, please wait..."), this);
    m_wait->hide();
    m_abort = new QPushButton(tr("&Abort"), this);
    // Otherwise pressing Enter in the dialog could trigger Abort.
    m_abort->setAutoDefault(false);
    layout->addWidget(m_title);
    layout->addWidget(m_bar);
    layout->addWidget(m_counter);
    layout->addWidget(m_wait);
    layout->addWidget(m_abort, 0, Qt::AlignHCenter);
    connect(m_abort, &QPushButton::clicked, this, [this] { abortTask(); });
    // Accepts after failed tasks too; it only ends exec.
    connect(&m_runner, &CParTaskRunner::finished, this, [this] { accept(); });
}

CProgressDlgBar::~CProgressDlgBar()
{
    // The runner joins the worker before the task goes.
    m_runner.Abort();
}

QString CProgressDlgBar::Title() const
{
    return m_title->text();
}

QString CProgressDlgBar::CounterText() const
{
    return m_counter->text();
}

bool CProgressDlgBar::Run()
{
    // The task starts once the dialog shows, as its first tick.
    QTimer::singleShot(0, this, [this] {
        // When the task cannot start, the dialog is closed here so that exec returns.
        if (!m_runner.Start())
            accept();
    });
    exec();
    return m_runner.Success();
}

int CProgressDlgBar::AskFailure(const QString& text)
{
    switch (m_prompt.MessageBox(text, mb::AbortRetryIgnore | mb::IconExclamation)) {
    case mb::IdRetry:
        return partask::Retry;
    case mb::IdIgnore:
        return partask::Ignore;
    default:
        // Abort, and a box closed without a choice.
        return partask::Abort;
    }
}

void CProgressDlgBar::ShowMessage(const QString& text)
{
    m_prompt.MessageBox(text, mb::Ok);
}

void CProgressDlgBar::ShowProgress(int position, int total)
{
    if (m_waitingLook || total <= 0)
        return;
    // Range 0 .. total: one item is a determinate bar too.
    m_bar->setRange(0, total);
    // Positions count from 0: position 0 of 5 gives bar value 1 and "Parameter  1 of 5". Position
    // -1 leaves the bar at 0, while the counter still says 1.
    m_bar->setValue(std::clamp(position + 1, 0, total));
    m_counter->setText(m_hideCounter
            ? QString()
            : valuepath::FillMessage(m_ctx.Text(CParTask::IDS_COUNTER, "Parameter  %d of %d"),
                { QString::number(std::clamp(position + 1, 1, total)), QString::number(total) }));
}

void CProgressDlgBar::ShowWaiting()
{
    if (m_waitingLook)
        return;
    // Nothing resets this flag, so later progress calls are ignored and the hidden controls stay
    // hidden.
    m_waitingLook = true;
    m_abort->hide();
    m_bar->hide();
    m_counter->hide();
    m_wait->show();
    // Paints at once instead of waiting for the event loop, which may not run while the results
    // are being applied.
    repaint();
}

void CProgressDlgBar::abortTask()
{
    m_runner.Abort();
}

void CProgressDlgBar::reject()
{
    // Esc: an abort; the dialog closes once the task has ended.
    if (!m_runner.IsEnded())
        m_runner.Abort();
    QDialog::reject();
}

// The window's close button takes the same route as Esc: a running task is aborted before the
// window goes.
void CProgressDlgBar::closeEvent(QCloseEvent* event)
{
    if (!m_runner.IsEnded())
        m_runner.Abort();
    event->accept();
    QDialog::closeEvent(event);
}
