/*
 * Run queues start and enters the modal loop; start launches the command, and m_timer then calls
 * tick, which polls the session. m_result begins as Failed, so paths that end early or run out of
 * time simply accept without writing it.
 */
#include "ui/LoadDefaultsDlg.h"

#include "document/DriveSession.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

CLoadDefaultsDlg::CLoadDefaultsDlg(CDriveSession* session, QWidget* parent)
    : QDialog(parent)
    , m_session(session)
{
    setWindowTitle(tr("Load default values"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Loading default values in progress..."), this));
    m_bar = new QProgressBar(this);
    layout->addWidget(m_bar);
    auto* abort = new QPushButton(tr("&Abort"), this);
    layout->addWidget(abort, 0, Qt::AlignHCenter);
    connect(abort, &QPushButton::clicked, this, &CLoadDefaultsDlg::Abort);
    connect(&m_timer, &QTimer::timeout, this, &CLoadDefaultsDlg::tick);
}

int CLoadDefaultsDlg::Run()
{
    // Queued so that start runs inside exec's loop. An accept called before exec would not end
    // that loop.
    QTimer::singleShot(0, this, &CLoadDefaultsDlg::start);
    exec();
    return m_result;
}

void CLoadDefaultsDlg::start()
{
    if (!m_session) {
        accept();
        return;
    }
    if (!m_session->HasLoadDefaultsCmd()) {
        m_result = NoCommand;
        accept();
        return;
    }
    const int t = m_session->GetLoadDefaultsTimeout();
    m_timeout = t > 0 ? t : kDefaultTimeoutS;
    m_bar->setRange(0, m_timeout);
    m_bar->setValue(m_elapsed);
    if (!m_session->StartLoadDefaults()) {
        accept();
        return;
    }
    m_timer.start(m_tickMs);
}

void CLoadDefaultsDlg::tick()
{
    if (m_session->PollLoadDefaults()) {
        m_result = Done;
        m_timer.stop();
        accept();
        return;
    }
    ++m_elapsed;
    m_bar->setValue(std::min(m_elapsed, m_timeout));
    // With a time-out of 30 the bar stops at 30 and tick 31 ends the wait.
    if (m_elapsed > m_timeout) {
        m_timer.stop();
        accept();
    }
}

void CLoadDefaultsDlg::Abort()
{
    // The next tick ends the wait, unless the drive reports completion first.
    m_elapsed = m_timeout;
    // Survives the time-out branch of tick, which leaves m_result alone.
    m_result = Aborted;
    // Without a running timer no tick would come to close the dialog.
    if (!m_timer.isActive())
        accept();
}
