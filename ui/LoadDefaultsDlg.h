// CLoadDefaultsDlg: makes the drive load its factory values through the
// template's load-defaults command and waits, a bar counting seconds, until
// the drive reports completion or the time-out passes. Result(): 0 done,
// 1 failed (not started, or the time-out passed), 2 aborted, 3 the template
// has no load-defaults command.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <QTimer>

class CDriveSession;
class QProgressBar;

class CLoadDefaultsDlg : public QDialog {
    Q_OBJECT
public:
    enum Result { Done = 0, Failed = 1, Aborted = 2, NoCommand = 3 };
    static constexpr int kDefaultTimeoutS = 30;

    explicit CLoadDefaultsDlg(CDriveSession* session, QWidget* parent = nullptr);

    // One tick of the wait (a second; tests shorten it).
    void SetTickMs(int ms) { m_tickMs = ms; }
    int Run();
    int Result() const { return m_result; }
    int TimeoutSeconds() const { return m_timeout; }
    int Elapsed() const { return m_elapsed; }
    void Abort();

private:
    void start();
    void tick();

    CDriveSession* m_session;
    QProgressBar* m_bar = nullptr;
    QTimer m_timer;
    int m_tickMs = 1000;
    int m_result = Failed;
    int m_timeout = kDefaultTimeoutS;
    int m_elapsed = 0;
};
