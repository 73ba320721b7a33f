/*
 * Turns the last known drive status into the panes of the status line. Start creates the reading
 * task and the timer; at each timeout CStatusBar::Tick collects the task's last result, lets
 * statusbar::Tick derive texts, pictures and widths from it, hands the good flag to the session
 * and then updates the labels. Create must have run for anything to be shown, but ticking works
 * without it. Stop ends the timer and the task before it lets go of the session both work with.
 */
#include "ui/StatusBar.h"

#include "document/DriveSession.h"
#include "platform/Profile.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStatusBar>

namespace statusbar {

namespace {

// In turning order, which the enum's numbers don't follow (138, 140, 141, 137), so a frame index
// has to go through this table.
constexpr Picture kStateFrames[4] = { PicState0, PicState1, PicState2, PicState3 };
constexpr int kPictureSize = 16;

} // namespace

Panes Tick(const Result& r, Animation& a, const Texts& texts, const std::function<QString(long)>& alarmText,
    const std::function<int(const QString&)>& textWidth)
{
    const auto t = [&texts](unsigned id, const char* fallback) {
        const QString s = texts ? texts(id, fallback) : QString();
        return s.isEmpty() ? QString::fromUtf8(fallback) : s;
    };
    Panes p;
    // Failure is decided first, so a leftover status number can't show as an alarm; the blink and
    // the frame stay where they were.
    if (!r.success) {
        p.state = PicUnreadable;
        p.stateKey = QStringLiteral("2");
        p.stateText = t(61294, "Unable to read device status");
    } else if (r.status != 0 && r.status != -1) {
        // An alarm: the picture blinks between its two faces.
        a.alarmB = !a.alarmB;
        // The flag was flipped just above: from its start value false, the first alarm tick shows
        // PicAlarmB with key 1 and the next one PicAlarmA with key 0.
        p.state = a.alarmB ? PicAlarmB : PicAlarmA;
        p.stateKey = a.alarmB ? QStringLiteral("1") : QStringLiteral("0");
        p.stateText = alarmText ? alarmText(r.status) : QString();
    } else {
        // The picture is taken before the step: frame 3 shows PicState3 with key R3, then (3 + 1)
        // % 4 goes back to 0. Status -1 lands here too and differs only in its text.
        p.state = kStateFrames[a.frame];
        p.stateKey = QStringLiteral("R%1").arg(a.frame);
        a.frame = (a.frame + 1) % 4;
        p.stateText = r.status == -1 ? t(137, "Device connected") : t(61295, "No alarms");
    }
    p.connectionPictureWidth = kPictureSize;
    p.statusGood = r.success;
    const auto width = [&textWidth](const QString& s) { return textWidth ? textWidth(s) : int(s.size()); };
    if (r.success) {
        p.connection = PicConnected;
        p.connectionKey = QStringLiteral("1");
        p.connectionText = t(61296, "CONNECTED");
        p.connectionTextWidth = width(p.connectionText) + 4;
    } else {
        p.connection = PicNotConnected;
        p.connectionKey = QStringLiteral("0");
        p.connectionText = r.error != 0 ? t(61300, "COMM ERR") : t(61297, "OFF LINE");
        p.connectionTextWidth = width(p.connectionText);
    }
    return p;
}

QString InfoText(bool connected, const QString& protocol, int address, const QString& portName,
    bool portKnown, const Texts& texts)
{
    if (!connected || protocol.isEmpty() || address == -1 || !portKnown)
        return {};
    const auto t = [&texts](unsigned id, const char* fallback) {
        const QString s = texts ? texts(id, fallback) : QString();
        return s.isEmpty() ? QString::fromUtf8(fallback) : s;
    };
    // Each arg call fills the lowest markers left: the first takes %1 and %2, the address %3, the
    // last pair %4 and %5. The order of the calls must therefore follow the pattern.
    return QStringLiteral("%1, %2:%3, %4:%5 ")
        .arg(protocol, t(141, "Addr"))
        .arg(address)
        .arg(t(140, "Port"), portName);
}

QPixmap PictureOf(Picture picture)
{
    QPixmap pm(kPictureSize, kPictureSize);
    pm.fill(Qt::transparent);
    if (picture == PicNone)
        return pm;
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill;
    switch (picture) {
    case PicConnected:
        fill = QColor(0x2e, 0xa0, 0x43);
        break;
    case PicNotConnected:
        fill = QColor(0x80, 0x80, 0x80);
        break;
    case PicAlarmA:
        fill = QColor(0xd0, 0x20, 0x20);
        break;
    case PicAlarmB:
        fill = QColor(0xff, 0xc0, 0x20);
        break;
    case PicUnreadable:
        fill = QColor(0x60, 0x60, 0x60);
        break;
    default:
        fill = QColor(0x20, 0x70, 0xd0);
        break;
    }
    painter.setPen(QPen(QColor(0x20, 0x20, 0x20), 1));
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(1.5, 1.5, kPictureSize - 3, kPictureSize - 3));
    // The running drive: a spoke that turns with the frames.
    int frame = -1;
    // frame stays -1 for a picture outside the table, which then gets no spoke.
    for (int i = 0; i < 4; ++i)
        if (picture == kStateFrames[i])
            frame = i;
    if (frame >= 0) {
        // The origin moves to the centre (8, 8) first, so the rotation turns the line about the
        // middle. The frames give 0, 45, 90 and 135 degrees; the next step, 180, looks like 0 on a
        // straight line, so the loop runs without a jump.
        painter.translate(kPictureSize / 2.0, kPictureSize / 2.0);
        painter.rotate(45.0 * frame);
        painter.setPen(QPen(Qt::white, 2));
        painter.drawLine(QPointF(-5, 0), QPointF(5, 0));
    } else if (picture == PicUnreadable) {
        painter.setPen(QPen(Qt::white, 2));
        painter.drawText(QRectF(0, 0, kPictureSize, kPictureSize), Qt::AlignCenter, QStringLiteral("?"));
    }
    return pm;
}

} // namespace statusbar

CStatusBar::CStatusBar(QObject* parent)
    : QObject(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &CStatusBar::Tick);
}

void CStatusBar::Create(QStatusBar& bar, statusbar::Texts texts)
{
    if (m_bar)
        return;
    m_bar = &bar;
    m_texts = std::move(texts);
    m_bar->setSizeGripEnabled(false);
    const auto label = [this](const char* name) {
        auto* l = new QLabel(m_bar);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    m_statePicture = label("statusStatePicture");
    m_stateText = label("statusStateText");
    m_info = label("statusInfo");
    m_connectionPicture = label("statusConnectionPicture");
    m_connectionText = label("statusConnectionText");
    m_menu = label("statusMenu");
    m_bar->addWidget(m_statePicture);
    // Stretch 1 gives this pane the spare width; the permanent widgets keep to the right end.
    m_bar->addWidget(m_stateText, 1);
    m_bar->addPermanentWidget(m_info);
    m_bar->addPermanentWidget(m_connectionPicture);
    m_bar->addPermanentWidget(m_connectionText);
    m_bar->addPermanentWidget(m_menu);
    m_menu->installEventFilter(this);
    SetMenuPane(false);
}

CStatusBar::~CStatusBar()
{
    // Stop writes to the session it still points to, so the session must outlive this object
    // unless Stop was called before it went.
    Stop();
}

QString CStatusBar::text(unsigned id, const char* fallback) const
{
    const QString t = m_texts ? m_texts(id, fallback) : QString();
    return t.isEmpty() ? QString::fromUtf8(fallback) : t;
}

void CStatusBar::Start(CDriveSession* session, int readPeriodMs, int tickMs)
{
    Stop();
    m_session = session;
    if (!session)
        return;
    m_task = std::make_unique<CStatusTask>(*session, readPeriodMs > 0 ? readPeriodMs : m_readPeriodMs);
    // A debugging profile keeps the drive free of status reads.
    m_task->SetNoReads(GetProfileInt(QStringLiteral("Settings"), QStringLiteral("Debug"), 0) == 1);
    // Set before Start, like the setting above, so the new task can't begin a read before it knows
    // of the hold.
    m_task->SetHold(m_hold);
    m_task->Start();
    m_timer.start(tickMs > 0 ? tickMs : m_tickMs);
}

void CStatusBar::Stop(bool releaseFlag)
{
    // The order matters: the timer goes first so that no timeout falls into the teardown, then the
    // task, which works on the session by reference, and the session pointer last.
    m_timer.stop();
    if (m_task) {
        m_task->Stop();
        m_task.reset();
    }
    if (m_session && releaseFlag)
        m_session->SetDeviceStatusOk(false);
    m_session = nullptr;
    // The next session has to record its own settings; until it has, the info pane is empty.
    m_recorded = false;
}

void CStatusBar::SetHold(bool hold)
{
    // Kept for a task started during the hold (a load in the middle).
    m_hold = hold;
    if (m_task)
        m_task->SetHold(hold);
}

void CStatusBar::SetMenuPane(bool active)
{
    m_menuActive = active;
    if (!m_menu)
        return;
    if (active) {
        m_menu->setText(text(61365, " Menu  "));
        m_menu->setFixedWidth(40);
        m_menu->show();
    } else {
        m_menu->clear();
        m_menu->hide();
    }
}

bool CStatusBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_menu && event->type() == QEvent::MouseButtonRelease && m_menuActive) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            emit menuClicked();
    }
    return QObject::eventFilter(watched, event);
}

void CStatusBar::recordConnection()
{
    // Asked once when the connection came up, on this thread, with one try
    // of the lock: a worker that holds it may move the device's address for
    // a parameter of another node meanwhile.
    const bool connected = m_session && m_session->IsConnected();
    // A lost connection drops the record, so the next one, perhaps with other settings, is asked
    // anew.
    if (!connected) {
        m_recorded = false;
        return;
    }
    if (m_recorded)
        return;
    bool busy = false;
    // Without the lock m_recorded stays false, so the next tick tries again.
    if (!m_session->LockDevice(false, CDriveSession::Wait::Try, &busy)) {
        if (!busy)
            m_session->UnlockDevice();
        return;
    }
    m_protocol = m_session->GetProtocolName();
    m_address = m_session->GetDeviceAddress();
    m_portName = m_session->GetPortName();
    m_portKnown = m_session->GetPort() != -1;
    m_session->UnlockDevice();
    m_recorded = true;
}

void CStatusBar::Tick()
{
    if (!m_session || !m_task)
        return;
    const bool connected = m_session->IsConnected();
    statusbar::Result r;
    // The task's last result may be older than the loss of the connection, so both must hold;
    // otherwise an earlier good read would still show as connected.
    r.success = m_task->LastSuccess() && connected;
    r.status = m_task->LastStatus();
    r.error = m_task->LastError();
    const QFontMetrics metrics(m_bar ? m_bar->font() : QFont());
    CDriveSession* session = m_session;
    m_panes = statusbar::Tick(
        r, m_animation, m_texts, [session](long status) { return session->GetAlarmDescription(status); },
        [&metrics](const QString& s) { return metrics.horizontalAdvance(s); });

    // Has to come before InfoText below, which takes m_recorded as its connected flag. The session
    // gets its good flag ahead of the m_bar test, so it is kept current even without panes.
    recordConnection();
    m_session->SetDeviceStatusOk(m_panes.statusGood);
    if (!m_bar) {
        emit ticked();
        return;
    }
    const QString info
        = statusbar::InfoText(m_recorded, m_protocol, m_address, m_portName, m_portKnown, m_texts);
    if (m_info->text() != info)
        m_info->setText(info);

    // The key kept on the label stands for its picture. A new label has none, which reads as an
    // empty string and differs from the keys statusbar::Tick gives, so the first tick paints;
    // later ones redraw only on a change.
    if (m_statePicture->property("key").toString() != m_panes.stateKey) {
        m_statePicture->setProperty("key", m_panes.stateKey);
        m_statePicture->setPixmap(statusbar::PictureOf(m_panes.state));
    }
    if (m_stateText->text() != m_panes.stateText)
        m_stateText->setText(m_panes.stateText);
    if (m_connectionPicture->property("key").toString() != m_panes.connectionKey) {
        m_connectionPicture->setProperty("key", m_panes.connectionKey);
        m_connectionPicture->setPixmap(statusbar::PictureOf(m_panes.connection));
    }
    m_connectionPicture->setFixedWidth(m_panes.connectionPictureWidth + 4);
    if (m_connectionText->text() != m_panes.connectionText)
        m_connectionText->setText(m_panes.connectionText);
    // A minimum, not a fixed width, so the layout may still make the pane wider.
    m_connectionText->setMinimumWidth(m_panes.connectionTextWidth);
    emit ticked();
}

QString CStatusBar::StateText() const
{
    return m_panes.connectionText;
}

QString CStatusBar::AlarmText() const
{
    return m_panes.stateText;
}

QString CStatusBar::InfoText() const
{
    return m_info ? m_info->text() : QString();
}
