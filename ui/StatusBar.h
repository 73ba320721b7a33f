// CStatusBar: the main window's status line. Six panes: the drive-state
// picture, the alarm or state text, the connection's settings (protocol,
// address and port, recorded when the connection came up), the connection
// picture, the connection text, and in full-screen mode a " Menu  " pane
// whose click opens the frame's menu popup. The status task
// (document/StatusTask.h) reads the drive's status every 500 ms; a 250 ms GUI
// timer turns its last result into the panes (statusbar::Tick, a pure
// function) and hands the device-status-good flag to the session, which
// the grid's online refresh depends on.
//
// - Settings/Debug = 1 in the profile: the task reads nothing.
// - SetHold pauses the reads (the frame, around Read all and Write all).
// - Stop joins the task (serving queued calls: the alarm handler is a
//   script call the worker hands to this thread) before the session goes:
//   hints 102 and 125, a new document, the window's end. Start again after
//   a load.
//
// GUI thread only.
#pragma once

#include "document/StatusTask.h"

#include <QObject>
#include <QPixmap>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class CDriveSession;
class QLabel;
class QStatusBar;

namespace statusbar {

// Pictures of the panes (our own, drawn by PictureOf).
enum Picture : int {
    PicNone = 0,
    PicNotConnected = 136,
    PicState3 = 137,
    PicState0 = 138,
    PicConnected = 139,
    PicState1 = 140,
    PicState2 = 141,
    PicAlarmA = 142,
    PicAlarmB = 143,
    PicUnreadable = 145,
};

struct Result {
    bool success = false;
    long status = 0;
    int error = 0;
};

// What runs on from tick to tick: the state animation and the alarm blink.
struct Animation {
    int frame = 0; // 0..3 of the state pictures
    bool alarmB = false; // the alarm picture shown last was 143
};

struct Panes {
    Picture state = PicNone;
    QString stateKey; // pane 0's text: changes with the picture ("2", "0", "1", "R0".."R3")
    QString stateText; // pane 1
    Picture connection = PicNone;
    QString connectionKey; // pane 3's text: "1" or "0"
    QString connectionText; // pane 4
    int connectionTextWidth = 0; // pane 4's width
    int connectionPictureWidth = 0; // pane 3's width: that of the alarm picture last chosen
    bool statusGood = false; // to the session
};

using Texts = std::function<QString(unsigned id, const char* fallback)>;

// One tick. alarmText: the document's text of an alarm status; textWidth:
// the pane font's width of a text.
Panes Tick(const Result& result, Animation& animation, const Texts& texts,
    const std::function<QString(long)>& alarmText, const std::function<int(const QString&)>& textWidth);

// The info pane: "<protocol>, Addr:<address>, Port:<port> " while connected
// with all three known, else empty.
QString InfoText(bool connected, const QString& protocol, int address, const QString& portName,
    bool portKnown, const Texts& texts);

QPixmap PictureOf(Picture picture);

} // namespace statusbar

class CStatusBar : public QObject {
    Q_OBJECT
public:
    static constexpr int kReadPeriodMs = CStatusTask::kReadPeriodMs;
    static constexpr int kTickMs = 250;

    explicit CStatusBar(QObject* parent = nullptr);
    ~CStatusBar() override;
    // Makes the panes on the window's status bar (once).
    void Create(QStatusBar& bar, statusbar::Texts texts);

    // Starts reading `session` (null: stops); 0: the period SetPeriods
    // gave (the frame's restarts after a load use those).
    void Start(CDriveSession* session, int readPeriodMs = 0, int tickMs = 0);
    void SetPeriods(int readPeriodMs, int tickMs)
    {
        m_readPeriodMs = readPeriodMs;
        m_tickMs = tickMs;
    }
    // Joins the task. releaseFlag false: the session is already gone.
    void Stop(bool releaseFlag = true);
    bool IsRunning() const { return m_task && m_task->IsRunning(); }
    void SetHold(bool hold);
    bool Held() const { return m_hold; }
    void SetMenuPane(bool active);
    bool MenuPaneActive() const { return m_menuActive; }

    // The timer's body.
    void Tick();

    bool LastSuccess() const { return m_task && m_task->LastSuccess(); }
    long LastStatus() const { return m_task ? m_task->LastStatus() : -1; }
    int LastError() const { return m_task ? m_task->LastError() : 0; }
    int ReadCount() const { return m_task ? m_task->ReadCount() : 0; }
    // Pane texts (tests, the demo's printout).
    QString StateText() const;
    QString AlarmText() const;
    QString InfoText() const;
    const statusbar::Panes& LastPanes() const { return m_panes; }

signals:
    void ticked();
    // A click on the " Menu  " pane while it is active.
    void menuClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString text(unsigned id, const char* fallback) const;
    void recordConnection();

    QStatusBar* m_bar = nullptr;
    statusbar::Texts m_texts;
    CDriveSession* m_session = nullptr;
    std::unique_ptr<CStatusTask> m_task;
    QTimer m_timer;
    statusbar::Animation m_animation;
    statusbar::Panes m_panes;
    QLabel* m_statePicture = nullptr;
    QLabel* m_stateText = nullptr;
    QLabel* m_info = nullptr;
    QLabel* m_connectionPicture = nullptr;
    QLabel* m_connectionText = nullptr;
    QLabel* m_menu = nullptr;
    bool m_menuActive = false;
    bool m_hold = false;
    int m_readPeriodMs = kReadPeriodMs;
    int m_tickMs = kTickMs;
    // The connection's settings as they were when it came up.
    bool m_recorded = false;
    QString m_protocol;
    int m_address = -1;
    QString m_portName;
    bool m_portKnown = false;
};
