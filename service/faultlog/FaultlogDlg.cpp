/*
 * Lists the alarms active in a drive, resets them and opens their history. The constructor builds
 * the window and loads the template; Init then opens the connection, works out the addresses of
 * the system parameters and fills the list, so it must succeed before the buttons can do useful
 * work. A reset is written once by OnReset and then followed by OnPoll on a timer, until the
 * parameter reads 0 or the polls run out. All of these share the one connection in m_device, so
 * settings changed for a single transfer are put back afterwards.
 */
#include "service/faultlog/FaultlogDlg.h"

#include "database/ParDatabase.h"
#include "device/DeviceMng.h"
#include "platform/ResourceString.h"
#include "platform/Trace.h"
#include "platform/Variant.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Built-in texts where the string table lacks one.
QString builtIn(unsigned id)
{
    switch (id) {
    case faultlog::IDS_ABOUTBOX:
        return QStringLiteral("&About Faultlog...");
    case faultlog::IDS_COL_CODE:
        return QStringLiteral("Code");
    case faultlog::IDS_COL_DESCRIPTION:
        return QStringLiteral("Description");
    case faultlog::IDS_CANT_READ_STATUS:
        return QStringLiteral("Can't read drive status");
    case faultlog::IDS_STATUS_UNKNOWN:
        return QStringLiteral("Drive status unknown");
    case faultlog::IDS_NO_DESCRIPTION:
        return QStringLiteral("Alarm description not found");
    case faultlog::IDS_IPA_UNDEFINED:
        return QStringLiteral("IPA undefined");
    case faultlog::IDS_RESET_FAILED:
        return QStringLiteral("Alarms reset failed");
    case faultlog::IDS_RESET_DONE:
        return QStringLiteral("Alarms reset executed");
    case faultlog::IDS_NO_TEMPLATE:
        return QStringLiteral("No device template given: the active alarms cannot be found");
    case faultlog::IDS_TEMPLATE_NOT_LOADED:
        return QStringLiteral(
            "The device template %s could not be loaded: the active alarms cannot be found");
    case faultlog::IDS_NO_ALARMS_PARAMETER:
        return QStringLiteral(
            "The device template %s defines no ALARMS system parameter: the active alarms cannot be found");
    case IDS_APP_TITLE:
        return QStringLiteral("Resetting Alarms");
    default:
        return QString();
    }
}

// Fills the first "%s" of a string-table text.
QString fill(QString text, const QString& value)
{
    // Replaces the text directly instead of using QString::arg, so a percent sign in a file path
    // is kept as it is. A text without the placeholder comes back unchanged.
    const qsizetype at = text.indexOf(QLatin1String("%s"));
    if (at >= 0)
        text.replace(at, 2, value);
    return text;
}

} // namespace

// Maps a template type code to the variant type used for a transfer. Codes 1 and 6 are both
// transferred as signed 16 bits. VT_EMPTY means that the code settles nothing: ReadActiveAlarms
// then tries other sources, while OnPoll passes it on to GetPar.
int RegisterVarType(int type)
{
    switch (type) {
    case 1:
    case 6:
        return VT_I2;
    case 2:
        return VT_I4;
    case 3:
        return VT_UI2;
    case 4:
        return VT_UI4;
    case 5:
        return VT_R4;
    case 8:
        return VT_I1;
    case 9:
        return VT_UI1;
    default:
        return VT_EMPTY;
    }
}

// Accepts only a whole number from INT32_MIN to UINT32_MAX, so signed and unsigned replies give
// the same bits: -2147483648 and 2147483648 both become a word with just bit 31 set. On false,
// *word is not written, and the caller must treat the status as unknown.
bool AlarmWordOf(const Variant& value, uint32_t* word)
{
    if (value.isNoValue())
        return false; // no reply is no word, not an empty one
    bool ok = false;
    const double d = value.toDouble(&ok);
    int64_t whole = 0;
    // A signed 32-bit word keeps its bit pattern: -1 is every alarm.
    if (!ok || !vnum::roundToInt64(d, INT32_MIN, UINT32_MAX, whole) || static_cast<double>(whole) != d)
        return false;
    *word = static_cast<uint32_t>(whole & 0xFFFFFFFF);
    return true;
}

// Only a reply of exactly 0 ends the wait. No reply, a fraction or a number outside 16 bits counts
// as not finished, so OnPoll goes on until its limit.
bool ResetPollDone(const Variant& value)
{
    if (value.isNoValue())
        return false;
    bool ok = false;
    const double d = value.toDouble(&ok);
    int64_t whole = 0;
    return ok && vnum::roundToInt64(d, INT16_MIN, INT16_MAX, whole) && static_cast<double>(whole) == d
        && whole == 0;
}

CFaultlogDlg::CFaultlogDlg(const QString& connection, const QString& templatePath, IServicePrompt& prompt,
    QWidget* parent, const FaultlogSettings& settings)
    : QDialog(parent)
    , m_prompt(prompt)
    , m_settings(settings)
    , m_connection(connection)
    , m_templatePath(templatePath)
    , m_db(std::make_unique<CParDatabase>())
{
    setWindowTitle(QStringLiteral("Active Drive Alarms"));
    setWindowIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));

    m_list = new QTableWidget(0, 2, this);
    m_list->setHorizontalHeaderLabels({ Text(faultlog::IDS_COL_CODE), Text(faultlog::IDS_COL_DESCRIPTION) });
    m_list->verticalHeader()->hide();
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setColumnWidth(0, 60);
    m_list->setColumnWidth(1, 278);
    m_list->horizontalHeader()->setStretchLastSection(true);

    m_history = new QPushButton(QStringLiteral("&History"), this);
    // The history is read through the connection Init opens.
    m_history->setEnabled(false);
    connect(m_history, &QPushButton::clicked, this, &CFaultlogDlg::OnHistory);
    m_reset = new QPushButton(QStringLiteral("&Reset alarm"), this);
    m_about = new QPushButton(Text(faultlog::IDS_ABOUTBOX), this);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(m_reset, &QPushButton::clicked, this, &CFaultlogDlg::OnReset);
    connect(m_about, &QPushButton::clicked, this, &CFaultlogDlg::OnAbout);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_history);
    buttons->addWidget(m_reset);
    buttons->addStretch();
    buttons->addWidget(m_about);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addLayout(buttons);
    resize(400, 300);

    // The wait window: no caption, the application title centred.
    m_wait = new QWidget(this, Qt::Tool | Qt::FramelessWindowHint);
    auto* waitLayout = new QHBoxLayout(m_wait);
    auto* waitIcon = new QLabel(m_wait);
    waitIcon->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(32, 32));
    auto* waitText = new QLabel(Caption(), m_wait);
    waitText->setAlignment(Qt::AlignCenter);
    waitLayout->addWidget(waitIcon);
    waitLayout->addWidget(waitText);
    // Stays hidden until OnReset shows it; EndReset hides it again.
    m_wait->hide();

    // Only the interval is set here. The timer starts in OnReset, once the reset command has been
    // written.
    m_timer.setInterval(m_settings.pollIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &CFaultlogDlg::OnPoll);

    // Needs no connection, so it can run before Init. A failure shows no message here: the reason
    // is kept for ReadActiveAlarms to report.
    LoadTemplate();
}

CFaultlogDlg::~CFaultlogDlg()
{
    // Stopped before the connection closes, so that no further poll can use a closed device.
    m_timer.stop();
    if (m_device)
        m_device->Close();
}

QString CFaultlogDlg::Text(unsigned id) const
{
    const QString text = GetResourceString(id);
    return text.isEmpty() ? builtIn(id) : text;
}

QString CFaultlogDlg::Caption() const
{
    return Text(IDS_APP_TITLE);
}

void CFaultlogDlg::LoadTemplate()
{
    if (m_templatePath.isEmpty())
        return;
    const int rc = m_db->LoadTemplate(m_templatePath, LoadSettings {});
    m_templateLoaded = rc == 0;
    if (!m_templateLoaded) {
        // Only the first loader message is kept; it is appended to the error box in
        // ReadActiveAlarms.
        for (const LoaderMessage& m : m_db->GetLoadMessages()) {
            m_templateError = m.text;
            break;
        }
        TraceF(TraceBase, QStringLiteral("Faultlog: template %1 not loaded (%2): %3"), m_templatePath, rc,
            m_templateError);
        return;
    }
    m_numericCodes = m_db->IsAlarmCodeNumeric();
}

void CFaultlogDlg::PlaceSysPars()
{
    if (!m_templateLoaded)
        return;
    // The addresses depend on the protocol of the connection, so this runs after Open and must be
    // repeated if the connection ever changes.
    const QString protocol = m_device ? m_device->GetProtocol() : QString();
    const auto place = [&](const char* name, FaultlogSysPar& out) {
        // A name the template lacks leaves its entry untouched. Callers test `defined` before they
        // use the address.
        const DBSYSCMD* cmd = m_db->FindSysCmd(QLatin1String(name));
        if (!cmd)
            return;
        out.defined = true;
        out.ipa = cmd->ipa;
        out.type = cmd->type;
        out.value = cmd->val;
        // The parameter's address for the connected protocol (a template may
        // place its parameters away from their ipa).
        out.addr = m_db->GetCommAddr(cmd->ipa, protocol);
    };
    place("ALARMS", m_alarms);
    place("RESALARMS", m_resetPar);
    place("ALAHIS", m_historyStart);
    place("HISLEN", m_historyCount);
}

AlarmHistoryPlaces CFaultlogDlg::HistoryPlaces() const
{
    AlarmHistoryPlaces places;
    // Both parameters are needed: a start address without a record count, or the reverse, does not
    // describe a buffer.
    places.defined = m_historyStart.defined && m_historyCount.defined;
    places.startIpa = m_historyStart.ipa;
    places.countIpa = m_historyCount.ipa;
    places.start = m_historyStart.addr;
    places.count = m_historyCount.addr;
    return places;
}

void CFaultlogDlg::OnHistory()
{
    if (!m_device)
        return;
    // The dialog borrows m_device and lives only within this call, so it is gone before this
    // window can close the connection.
    CAlarmHistDlg dlg(
        m_templatePath, m_device.get(), m_numericCodes, HistoryPlaces(), m_prompt, this, m_settings.history);
    // Fills the table before exec shows it.
    dlg.Init();
    dlg.exec();
}

bool CFaultlogDlg::Init()
{
    m_device = std::make_unique<CDeviceMng>(false, nullptr);
    m_device->SetMsgOn(false);
    if (!m_device->IsReady() || !m_device->Open(m_connection)) {
        m_prompt.MessageBox(QStringLiteral("Faultlog"), QStringLiteral("Can not connect: ") + m_connection,
            ServiceIcon::None);
        return false;
    }
    // Must follow Open, which settles the protocol, and precede ReadActiveAlarms, which reads at
    // the address stored here.
    PlaceSysPars();
    // Reached only with an open connection; after a failed Init the button stays disabled.
    m_history->setEnabled(true);
    ReadActiveAlarms();
    return true;
}

void CFaultlogDlg::AddRow(const QString& code, const QString& text)
{
    const int row = m_list->rowCount();
    m_list->insertRow(row);
    m_list->setItem(row, 0, new QTableWidgetItem(code));
    m_list->setItem(row, 1, new QTableWidgetItem(text));
}

void CFaultlogDlg::ReadActiveAlarms()
{
    // Cleared before anything can fail, so that alarms from an earlier read never remain beside an
    // error.
    m_list->setRowCount(0);
    if (!m_device)
        return;
    // Without the alarm word's place nothing can be listed: a bit of some
    // other parameter is no alarm.
    if (!m_templateLoaded || !m_alarms.defined) {
        QString text;
        if (m_templatePath.isEmpty())
            text = Text(faultlog::IDS_NO_TEMPLATE);
        else if (!m_templateLoaded)
            text = fill(Text(faultlog::IDS_TEMPLATE_NOT_LOADED), m_templatePath)
                + (m_templateError.isEmpty() ? QString() : QStringLiteral("\n") + m_templateError);
        else
            text = fill(Text(faultlog::IDS_NO_ALARMS_PARAMETER), m_templatePath);
        m_prompt.MessageBox(Caption(), text, ServiceIcon::Error);
        return;
    }
    // The type is sought in three steps: the system parameter's own code, then the target type of
    // the parameter it points to, and last an unsigned 32-bit word. A width that is too small
    // would lose the upper alarms.
    int vartype = RegisterVarType(m_alarms.type);
    if (vartype == VT_EMPTY) {
        const DBPARS* par = m_db->GetParByIpa(m_alarms.ipa, 1);
        vartype = par ? RegisterVarType(par->typeTarg) : VT_EMPTY;
    }
    if (vartype == VT_EMPTY)
        vartype = VT_UI4; // the alarm word has 32 bits
    const Variant value = m_device->GetPar(m_alarms.addr, vartype);
    uint32_t word = 0;
    // Two things must hold: the transfer succeeded, and the reply is a usable 32-bit word.
    // Otherwise `word` would still be 0 and look like a drive without alarms.
    if (!m_device->GetSuccess() || !AlarmWordOf(value, &word)) {
        m_prompt.MessageBox(Caption(), Text(faultlog::IDS_CANT_READ_STATUS), ServiceIcon::Error);
        // This row keeps an unread status from looking like an empty alarm list.
        AddRow(QStringLiteral("***"), Text(faultlog::IDS_STATUS_UNKNOWN));
        return;
    }
    for (int bit = 0; bit < 32; ++bit) {
        // The constant is unsigned because bit 31 would not fit a signed int.
        if (!(word & (1u << bit)))
            continue;
        // Codes count from 1 while bits count from 0: a word of 5 has bits 0 and 2 set and lists
        // alarms 1 and 3.
        const int code = bit + 1;
        const QString text = m_db->GetAlarmText(code);
        AddRow(QString::number(code), text.isEmpty() ? Text(faultlog::IDS_NO_DESCRIPTION) : text);
    }
}

void CFaultlogDlg::OnReset()
{
    // The wait window, poll counter and timer serve one reset at a time; a second start would set
    // the counter of the first back to 0.
    if (IsResetting() || !m_device)
        return;
    if (!m_resetPar.defined) {
        m_prompt.MessageBox(Caption(), Text(faultlog::IDS_IPA_UNDEFINED), ServiceIcon::Error);
        return;
    }
    const QRect screen = this->screen() ? this->screen()->geometry() : QRect();
    // The size must be settled first, because the centring below uses the window's own rectangle.
    m_wait->adjustSize();
    m_wait->move(screen.center() - m_wait->rect().center());
    m_wait->show();

    // The message setting belongs to the shared connection, so it is saved here and restored right
    // after the write.
    const bool msgOn = m_device->GetMsgOn();
    m_device->SetMsgOn(false);
    // Type 9 is written as an output that is switched on, and the template's value is not used.
    // Other types write that value with the variant type ResetWriteVarType gives.
    if (m_resetPar.type == 9)
        m_device->SetOutputD(true, m_resetPar.addr.index, m_resetPar.addr.subindex);
    else
        m_device->SetPar(Variant(m_resetPar.value), m_resetPar.addr, ResetWriteVarType(m_resetPar.type));
    m_device->SetMsgOn(msgOn);
    // A failed write ends here with the timer still stopped, so only the wait window has to be
    // undone.
    if (!m_device->GetSuccess()) {
        m_wait->hide();
        m_prompt.MessageBox(Caption(), Text(faultlog::IDS_RESET_FAILED), ServiceIcon::Error);
        return;
    }
    // A successful write only starts the reset; whether it has finished is for OnPoll to find out.
    m_pollCount = 0;
    m_timer.start();
}

void CFaultlogDlg::OnPoll()
{
    bool done = false;
    // Without a parameter or a device `done` stays false, so the tick still counts toward the
    // limit and the wait cannot go on forever.
    if (m_resetPar.defined && m_device) {
        // Polls use their own time-out. The old one is restored below, since later reads of the
        // alarm word and the history use the same connection.
        const int timeOut = m_device->GetTimeOut();
        const bool msgOn = m_device->GetMsgOn();
        m_device->SetMsgOn(false);
        m_device->SetTimeOut(m_settings.pollTimeoutMs);
        // Read as it was written: the high word alone of a 32-bit value
        // would read 0 while the drive still works.
        const int vartype = m_resetPar.type == 9 ? VT_EMPTY : RegisterVarType(m_resetPar.type);
        const Variant value = m_device->GetPar(m_resetPar.addr, vartype);
        // Taken before the settings are restored, so that it reflects the read itself.
        const bool success = m_device->GetSuccess();
        m_device->SetTimeOut(timeOut);
        m_device->SetMsgOn(msgOn);
        // A failed read is not an error yet: it counts as one more unsuccessful poll.
        done = success && ResetPollDone(value);
    }
    if (done) {
        // Must come before the message box, which can run its own event loop: with the timer still
        // active, OnPoll could fire again behind it.
        EndReset();
        // The list is read anew before success is announced, so alarms that remain or have come
        // back are already visible behind the message.
        ReadActiveAlarms();
        m_prompt.MessageBox(Caption(), Text(faultlog::IDS_RESET_DONE), ServiceIcon::None);
        return;
    }
    // Counts before comparing, so with a limit of 3 the fourth unsuccessful poll gives up.
    if (++m_pollCount > m_settings.pollLimit) {
        EndReset();
        m_prompt.MessageBox(Caption(), Text(faultlog::IDS_RESET_FAILED), ServiceIcon::Error);
    }
}

// Ends the waiting for both outcomes. It leaves m_pollCount alone, because OnReset zeroes it
// before the next start.
void CFaultlogDlg::EndReset()
{
    m_wait->hide();
    m_timer.stop();
}

void CFaultlogDlg::OnAbout()
{
    m_prompt.About(QStringLiteral("About Faultlog"),
        QStringLiteral("Faultlog Version 1.0\nCopyright (C) Ulvek. All rights reserved."));
}
