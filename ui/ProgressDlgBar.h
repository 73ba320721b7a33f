// CProgressDlgBar: the modal progress dialog of one parameter task
// (document/ParTask.h). It runs the task through a CParTaskRunner: the bar and
// "Parameter  %d of %d" while it works, the abort/retry/ignore box after a
// failure (through the window's prompt, so an unattended session answers
// Ignore), the waiting look while a block's results are applied. Abort, Esc
// and the window's close button end the task (abort answer, the worker
// joined) before the dialog closes.
//
// GUI thread only.
#pragma once

#include "document/ParTaskRunner.h"

#include <QDialog>

#include <memory>

class IUserPrompt;
class QLabel;
class QProgressBar;
class QPushButton;

class CProgressDlgBar : public QDialog, public IParTaskPrompt {
    Q_OBJECT
public:
    static constexpr unsigned IDS_WAIT = 1085;

    CProgressDlgBar(int kind, ParTaskContext context, IUserPrompt& prompt, QWidget* parent = nullptr);
    ~CProgressDlgBar() override;

    void SetCompareParams(const CompareOptions& options) { m_runner.SetCompareOptions(options); }
    // The template hides the parameter counter.
    void SetHideCounter(bool hide) { m_hideCounter = hide; }
    // How often the task is looked at (ms); 100 by default.
    void SetPollInterval(int ms) { m_runner.SetPollInterval(ms); }

    // Runs the task modally; true when it succeeded.
    bool Run();
    bool WasAborted() const { return m_runner.WasAborted(); }
    CParTaskRunner& Runner() { return m_runner; }
    QString Title() const;
    QString CounterText() const;
    bool IsWaitingLook() const { return m_waitingLook; }
    QProgressBar* Bar() const { return m_bar; }

    // IParTaskPrompt
    int AskFailure(const QString& text) override;
    void ShowMessage(const QString& text) override;
    void ShowProgress(int position, int total) override;
    void ShowWaiting() override;

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void abortTask();

    ParTaskContext m_ctx;
    IUserPrompt& m_prompt;
    CParTaskRunner m_runner;
    QLabel* m_title = nullptr;
    QLabel* m_counter = nullptr;
    QLabel* m_wait = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_abort = nullptr;
    bool m_hideCounter = false;
    bool m_waitingLook = false;
};
