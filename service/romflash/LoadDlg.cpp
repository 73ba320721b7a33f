/*
 * Loads a firmware file into a drive from one dialog, which can also synchronise with the drive
 * and reset it. Init must succeed first, because it opens the device and chooses the target family
 * on which the buttons and the loader depend. Download and synchronisation each create a protocol,
 * then share one timer: OnTimer follows the loader when there is one, otherwise the
 * synchronisation. EndSync, AbortDownload and EndDownload release the protocol again. Closing goes
 * through MayClose, which refuses while a loader exists.
 */
#include "service/romflash/LoadDlg.h"

#include "device/DeviceMng.h"
#include "platform/ResourceString.h"
#include "service/FwLoaderOzd.h"
#include "service/ResetType.h"
#include "service/FwLoaderYub.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// "%08X" and "%d" of the string table filled in by hand: the table's texts
// are never used as format strings.
QString FillHex(QString text, uint32_t value)
{
    // The number is padded and upper-cased on its own before it goes in, so the text around it
    // keeps its case: 0x8a00 appears as 00008A00.
    return text.replace(
        QLatin1String("%08X"), QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper());
}

QString FillInts(QString text, std::initializer_list<int> values)
{
    // Each value takes the first "%d" still left, so "%d, %d" with 2 and 3 gives "2, 3". Surplus
    // values are dropped and surplus markers stay in the text.
    for (int v : values) {
        const qsizetype at = text.indexOf(QLatin1String("%d"));
        if (at < 0)
            break;
        text.replace(at, 2, QString::number(v));
    }
    return text;
}

} // namespace

int ResetVarType(int resetType)
{
    // These two codes are settled before the general table is asked. Code 0 has to return VT_EMPTY
    // as a valid answer, whereas VT_EMPTY from the table means there is no type.
    switch (resetType) {
    case 0:
        return VT_EMPTY; // the double in one register
    case 9:
        return VT_BOOL; // a digital output
    }
    const int type = ResetWriteVarType(resetType);
    // The -1 keeps "no such type" apart from the VT_EMPTY of code 0; OnReset refuses on any
    // negative value.
    return type == VT_EMPTY ? -1 : type;
}

CLoadDlg::CLoadDlg(
    const RomflashOptions& options, IServicePrompt& prompt, QWidget* parent, const RomflashSettings& settings)
    : QDialog(parent)
    , m_options(options)
    , m_prompt(prompt)
    , m_settings(settings)
{
    setWindowTitle(QStringLiteral("Download firmware"));
    m_file = new QLineEdit(this);
    m_browse = new QPushButton(QStringLiteral("&Browse"), this);
    m_download = new QPushButton(QStringLiteral("&Download"), this);
    m_exit = new QPushButton(QStringLiteral("&Exit"), this);
    m_sync = new QPushButton(QStringLiteral("&Sync."), this);
    // The checked state stands for a running synchronisation, and OnTimer reads it as such.
    m_sync->setCheckable(true);
    m_reset = new QPushButton(QStringLiteral("&Reset"), this);
    m_moduleId = new QLabel(this);
    m_release = new QLabel(this);
    m_name = new QLabel(this);
    m_operation = new QLabel(this);
    m_counter = new QLabel(this);
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("File name"), this), 0, 0);
    grid->addWidget(m_file, 0, 1);
    grid->addWidget(m_browse, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Module ID"), this), 1, 0);
    grid->addWidget(m_moduleId, 1, 1);
    grid->addWidget(m_release, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Firmware"), this), 2, 0);
    grid->addWidget(m_name, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Operation"), this), 3, 0);
    grid->addWidget(m_operation, 3, 1);
    grid->addWidget(m_counter, 3, 2);
    grid->addWidget(m_progress, 4, 0, 1, 3);
    auto* drive = new QGroupBox(QStringLiteral("Drive "), this);
    auto* driveRow = new QHBoxLayout(drive);
    driveRow->addWidget(m_sync);
    driveRow->addWidget(m_reset);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(drive);
    buttons->addStretch();
    buttons->addWidget(m_download);
    buttons->addWidget(m_exit);
    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(buttons);

    connect(m_download, &QPushButton::clicked, this, &CLoadDlg::OnDownload);
    connect(m_exit, &QPushButton::clicked, this, &CLoadDlg::close);
    // The box's state, however it changes (a click, Alt+S, the accessibility
    // Toggle action), starts or stops the synchronisation.
    connect(m_sync, &QPushButton::toggled, this, &CLoadDlg::OnSyncToggled);
    connect(m_reset, &QPushButton::clicked, this, &CLoadDlg::OnReset);
    connect(m_browse, &QPushButton::clicked, this, [this] {
        const unsigned filter = m_family == TargetFamily::Yub ? romflash::IDS_FILTER_YUB
            : m_family == TargetFamily::Ozd                   ? romflash::IDS_FILTER_OZD
                                                              : romflash::IDS_FILTER_SRE;
        // "text|pattern|text|pattern||" as Qt's "text (pattern);;..."
        const QStringList parts = Text(filter).split(u'|', Qt::SkipEmptyParts);
        QStringList filters;
        // Texts and patterns come in pairs: "A|*.a|B|*.b||" splits into four parts and gives two
        // filters. A last text without a pattern is skipped.
        for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
            // The table's texts name their pattern already: "SRE files (*.sre)".
            const QString& text = parts[i];
            const QString& pattern = parts[i + 1];
            // Both arguments go in with one call, so a percent sign inside the text is not taken
            // for a place marker.
            filters << (text.contains(QStringLiteral("(%1)").arg(pattern))
                    ? text
                    : QStringLiteral("%1 (%2)").arg(text, pattern));
        }
        const QString folder = QDir::current().filePath(QStringLiteral("service"));
        const QString filterText = filters.join(QLatin1String(";;"));
        // A function in the settings takes the place of the file dialog when one is set.
        const QString path = m_settings.openFileName
            ? m_settings.openFileName(this, folder, filterText)
            : QFileDialog::getOpenFileName(this, QString(), folder, filterText);
        // A cancelled dialog returns an empty path, and the name already in the field then stays.
        if (!path.isEmpty())
            m_file->setText(path);
    });
    // Only the interval is set here; OnSyncToggled and OnDownload start the timer.
    m_timer.setInterval(m_settings.timerMs);
    connect(&m_timer, &QTimer::timeout, this, &CLoadDlg::OnTimer);
}

CLoadDlg::~CLoadDlg()
{
    // The order follows who uses whom: the timer polls the loader, the loader holds a plain
    // pointer to the protocol, and the protocol was made on the device. ReleaseProtocol still
    // calls the device, so the device goes last.
    m_timer.stop();
    if (m_loader) // the dialog never closes while it runs; a last resort
        m_loader->StopAndJoin();
    m_loader.reset();
    ReleaseProtocol();
    m_device.reset();
}

QString CLoadDlg::Text(unsigned id) const
{
    return GetResourceString(id);
}

QString CLoadDlg::Caption() const
{
    return QStringLiteral("Romflash");
}

QString CLoadDlg::OperationText() const
{
    return m_operation->text();
}
QString CLoadDlg::ModuleIdText() const
{
    return m_moduleId->text();
}
QString CLoadDlg::ReleaseText() const
{
    return m_release->text();
}
QString CLoadDlg::FirmwareText() const
{
    return m_name->text();
}
QString CLoadDlg::CounterText() const
{
    return m_counter->text();
}

bool CLoadDlg::Init()
{
    m_file->setText(m_options.fileName);
    m_device = std::make_unique<CDeviceMng>(false, nullptr);
    if (!m_device->Open(m_options.connection)) {
        m_prompt.MessageBox(
            Caption(), QStringLiteral("Can not connect: ") + m_options.connection, ServiceIcon::None);
        return false;
    }
    // The family and the TCP flag must be known before SetIdle below, which derives the Sync and
    // Reset buttons from them.
    m_family = FamilyOfTarget(m_options.target);
    m_tcp = m_device->GetProtocol() == QLatin1String("ModbusTCP");
    // Browsing is locked only when a file name was given. Without one the option is ignored, since
    // there would be no way to choose a file.
    const bool browse = m_options.fileName.isEmpty() || !m_options.disableFileBrowse;
    m_browse->setVisible(browse);
    m_file->setReadOnly(!browse);
    // With the cursor at the end, a path too long for the field shows its file name instead of its
    // first folders.
    if (!browse)
        m_file->setCursorPosition(static_cast<int>(m_file->text().size()));
    SetIdle(true);
    return true;
}

void CLoadDlg::SetIdle(bool idle)
{
    m_file->setEnabled(idle);
    m_exit->setEnabled(idle);
    m_download->setEnabled(idle);
    m_browse->setEnabled(idle);
    const bool yub = m_family == TargetFamily::Yub;
    // Synchronisation is not offered for the Yub family or over ModbusTCP; Reset below is withheld
    // for Yub alone.
    m_sync->setEnabled(idle && !yub && !m_tcp);
    m_reset->setEnabled(idle && !yub);
}

void CLoadDlg::CreateProtocol()
{
    // Each run gets a fresh protocol with the options and settings applied again, so nothing set
    // on an earlier one carries over.
    m_protocol = CreateTargetProtocol(m_family, m_device.get());
    m_protocol->SetLoadConnection(m_options.loadConnection);
    m_protocol->SetTiming(m_settings.timing);
    m_protocol->SetClock(m_settings.clock);
    m_device->SetMsgOn(false);
    m_protocol->SetSyncIpa(m_options.syncIpa);
    m_protocol->SetSyncValue(Variant(m_options.syncValue));
    m_protocol->SetSyncType(static_cast<int16_t>(m_options.syncType));
}

void CLoadDlg::ReleaseProtocol()
{
    // Calling this without a protocol is allowed, as the destructor does when nothing is running.
    if (!m_protocol)
        return;
    if (m_device && !m_protocol->HasOwnLink())
        m_device->SetMsgOn(true);
    m_protocol.reset(); // stops and joins its sync thread
}

void CLoadDlg::OnSyncToggled(bool on)
{
    if (on) {
        m_operation->setText(Text(romflash::IDS_SYNCING));
        SetIdle(false);
        // SetIdle(false) has just disabled this button too. It is the way to stop the
        // synchronisation, so it has to work again.
        m_sync->setEnabled(true);
        CreateProtocol();
        m_protocol->StartSync();
        m_timer.start();
        return;
    }
    // Only a real untoggle arrives here, because EndSync blocks the signal when it clears the
    // button itself.
    if (m_protocol)
        m_protocol->StopSync();
    EndSync(romflash::IDS_SYNC_INTERRUPTED);
}

void CLoadDlg::EndSync(unsigned textId)
{
    m_timer.stop();
    {
        // Without the blocker, clearing the button would call OnSyncToggled(false), which would
        // run EndSync a second time with the text for an interruption.
        const QSignalBlocker quiet(m_sync); // the end is no new stop
        m_sync->setChecked(false);
    }
    ReleaseProtocol();
    SetIdle(true);
    m_operation->setText(Text(textId));
}

void CLoadDlg::OnReset()
{
    // A reset parameter of -1 means that none was given, and nothing is sent.
    if (m_options.resetIpa == -1) {
        m_prompt.MessageBox(Caption(), Text(romflash::IDS_NO_RESET), ServiceIcon::Error);
        return;
    }
    const int vartype = ResetVarType(m_options.resetType);
    if (vartype < 0) { // refused on the command line already
        m_prompt.MessageBox(Caption(), Text(romflash::IDS_RESET_FAILED), ServiceIcon::Error);
        return;
    }
    // The earlier message setting is kept and put back, whatever it was, instead of being switched
    // on regardless.
    const bool msgs = m_device->GetMsgOn();
    m_device->SetMsgOn(false);
    // Type 9 sets a digital output to true and ignores resetValue; the other types write
    // resetValue to the parameter.
    const bool sent = m_options.resetType == 9
        ? m_device->SetOutputD(true, m_options.resetIpa, 0)
        : m_device->SetPar(Variant(m_options.resetValue), m_options.resetIpa, 0, vartype);
    m_device->SetMsgOn(msgs);
    if (!sent)
        m_prompt.MessageBox(Caption(), Text(romflash::IDS_RESET_FAILED), ServiceIcon::Error);
}

void CLoadDlg::OnDownload()
{
    const QString path = m_file->text();
    if (path.isEmpty())
        return;
    // The loader needs the protocol before it reads the file, so every early exit below has to go
    // through AbortDownload to release it.
    CreateProtocol();
    m_counter->clear();
    // Nothing of the last run stays: its result is not this one's until the
    // first poll shows a phase, and its header does not belong to this file.
    m_operation->clear();
    m_moduleId->clear();
    m_release->clear();
    m_name->clear();
    // Qt stacks override cursors, so this call needs exactly one restore: AbortDownload does it
    // before the worker starts, EndDownload afterwards.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    switch (m_family) {
    case TargetFamily::Yub:
        m_loader = std::make_unique<CFwLoaderYub>();
        break;
    case TargetFamily::Ozd:
        m_loader = std::make_unique<CFwLoaderOzd>();
        break;
    default:
        m_loader = std::make_unique<CFwLoader>();
        break;
    }
    m_loader->SetClock(m_settings.clock);
    m_loader->SetProtocol(m_protocol.get());
    // A file that cannot be loaded ends the run here, before the worker starts and before the
    // controls are disabled.
    if (!m_loader->LoadFile(path)) {
        m_prompt.MessageBox(
            Caption(), Text(romflash::IDS_OPEN_ERROR) + u'\n' + m_loader->ErrorText(), ServiceIcon::None);
        AbortDownload();
        return;
    }
    m_progress->setRange(0, static_cast<int>(m_loader->TotalBytes()));
    m_progress->setValue(0);
    m_moduleId->setText(m_loader->Headerless() ? Text(romflash::IDS_NOT_PRESENT) : m_loader->ModuleId());
    m_name->setText(m_loader->FirmwareName());
    // If either number is -1 the field stays blank; 2 and 5 show as "2.5".
    m_release->setText(m_loader->ReleaseMajor() == -1 || m_loader->ReleaseMinor() == -1
            ? QString()
            : QStringLiteral("%1.%2").arg(m_loader->ReleaseMajor()).arg(m_loader->ReleaseMinor()));
    // Only this family compares the hardware release. A negative option means it was not given and
    // asks for confirmation; 2 against an image 2.5 goes on without a question, while 2 against
    // 3.0 asks.
    if (m_family == TargetFamily::Ejd) {
        bool go = true;
        if (m_options.hwRelease < 0)
            go = m_prompt.Question(Caption(), Text(romflash::IDS_NO_HWRELEASE), ServiceIcon::Warning);
        else if (m_options.hwRelease != m_loader->ReleaseMajor())
            go = m_prompt.Question(Caption(),
                FillInts(
                    Text(romflash::IDS_HWRELEASE_DIFFERS), { m_options.hwRelease, m_loader->ReleaseMajor() }),
                ServiceIcon::Warning);
        if (!go) {
            AbortDownload();
            return;
        }
    }
    m_loader->SetMode(CFwLoader::ModeDownload);
    m_loader->SetVerify(true);
    SetIdle(false);
    m_sync->setEnabled(false);
    m_reset->setEnabled(false);
    // No phase equals -1, so the first poll shows the current phase even if it is the one the last
    // run ended with.
    m_lastPhase = -1;
    // Mode, verification, clock and protocol are all set before this point. From here the worker
    // runs by itself and the dialog only polls it, until a poll finds it no longer running.
    m_loader->Start();
    m_timer.start();
}

// For runs given up before Start: the controls were not disabled yet, so SetIdle is not needed.
// The loader goes before the protocol it points to.
void CLoadDlg::AbortDownload()
{
    m_operation->setText(Text(romflash::IDS_ABORTED));
    m_loader.reset();
    QApplication::restoreOverrideCursor();
    ReleaseProtocol();
}

QString CLoadDlg::WithDetail(const QString& text) const
{
    const QString detail = m_loader->ErrorText();
    return detail.isEmpty() ? text : text + u'\n' + detail;
}

QString CLoadDlg::DoneText() const
{
    if (m_loader->Mode() == CFwLoader::ModeCompare)
        return Text(118);
    // "Loading completed" only for a flash read back equal to the image.
    return Text(m_loader->Verified() ? 117 : romflash::IDS_NOT_VERIFIED);
}

QString CLoadDlg::ResultMessage(int result, uint32_t address) const
{
    // The text draws on m_loader, so it must be built before the loader is released. A result that
    // is not listed gets the text for an abort.
    switch (result) {
    case CFwLoader::ResultDone:
        return DoneText();
    case CFwLoader::ResultNotEntered:
        return Text(128);
    case CFwLoader::ResultEraseFailed:
        return WithDetail(Text(119));
    case CFwLoader::ResultWriteFailed:
        return WithDetail(FillHex(Text(121), address));
    case CFwLoader::ResultReadFailed:
        return WithDetail(FillHex(Text(122), address));
    case CFwLoader::ResultInvalidImage: {
        const QString detail = m_loader->ErrorText();
        return detail.isEmpty() ? Text(120) : Text(120) + u'\n' + detail;
    }
    case CFwLoader::ResultMismatch:
        return WithDetail(FillHex(Text(123), address));
    case CFwLoader::ResultReleaseUnreadable:
        return Text(romflash::IDS_RELEASE_UNREADABLE);
    default:
        return Text(romflash::IDS_ABORTED);
    }
}

void CLoadDlg::OnTimer()
{
    if (m_inQuestion)
        return; // no second question, no end, while one is open
    if (!m_loader) {
        // Ignores a tick that comes when no synchronisation is active.
        if (!m_protocol || !m_sync->isChecked())
            return;
        if (m_protocol->IsSyncFailed()) {
            // Ending first stops the timer. The message box runs an event loop, and a further tick
            // there would otherwise report the same failure again.
            EndSync(romflash::IDS_SYNC_ABORTED);
            m_prompt.MessageBox(Caption(), Text(romflash::IDS_COMM_ERROR), ServiceIcon::Error);
        } else if (m_protocol->IsSynchronised()) {
            EndSync(romflash::IDS_SYNC_DONE);
        }
        return;
    }
    const int phase = m_loader->Phase();
    if (phase != m_lastPhase) {
        m_lastPhase = phase;
        static const unsigned kPhaseText[] = { 0, 130, 114, 116, 115, 117, 118, 0 };
        // The bounds keep the index inside the table and skip its two zero entries, so phases 0
        // and 7 leave the label as it was; phase 3, for example, shows text 116.
        if (phase >= 1 && phase <= 6)
            m_operation->setText(Text(kPhaseText[phase]));
    }
    if (phase == CFwLoader::PhaseQuestion && m_loader->Result() == CFwLoader::ResultQuestion) {
        // The timer goes on firing inside the question's event loop; the flag makes those ticks
        // return at once until the answer is in.
        m_inQuestion = true;
        const bool yes = m_prompt.Question(Caption(), Text(romflash::IDS_ENTER_QUESTION), ServiceIcon::None);
        m_inQuestion = false;
        m_loader->Answer(yes ? CFwLoader::AnswerYes : 7);
    }
    const int64_t done = m_loader->BytesDone();
    // Zero is not shown, so the counter that OnDownload cleared stays blank until the first bytes
    // are done.
    if (done != 0) {
        m_counter->setText(QString::number(done));
        m_progress->setValue(static_cast<int>(done));
    }
    if (m_loader->IsRunning())
        return;
    EndDownload();
}

void CLoadDlg::EndDownload()
{
    // The timer must stop before the message box below opens. The loader still exists then, and a
    // tick from the box's event loop would enter this method again.
    m_timer.stop();
    m_loader->WaitEnd(1, 0, false);
    // The worker may have moved on after the last poll read its count.
    const int64_t done = m_loader->BytesDone();
    if (done != 0) {
        m_counter->setText(QString::number(done));
        m_progress->setValue(static_cast<int>(done));
    }
    const int result = m_loader->Result();
    QString message = ResultMessage(result, m_loader->CurrentAddress());
    // The extra line appears only when all three hold: the run failed, the flash was touched and
    // the drive did not leave its loader.
    if (result != CFwLoader::ResultDone && m_loader->FlashTouched() && !m_loader->LeftLoader())
        message += QStringLiteral("\n") + Text(romflash::IDS_STAYS_IN_LOADER);
    m_prompt.MessageBox(
        Caption(), message, result == CFwLoader::ResultDone ? ServiceIcon::None : ServiceIcon::Error);
    // DoneText reads m_loader, so the label is set before the reset. Until that reset MayClose
    // also refuses, which keeps the dialog open behind the message box.
    m_operation->setText(result == CFwLoader::ResultDone ? DoneText() : Text(romflash::IDS_ABORTED));
    m_loader.reset();
    QApplication::restoreOverrideCursor();
    SetIdle(true);
    ReleaseProtocol();
}

// One close can pass through here several times, because QDialog::closeEvent calls reject and
// reject calls done, both overridden below. The first pass ends a synchronisation and clears
// m_protocol, so the later ones return true without doing anything. During a download the first
// pass already refuses, and the warning appears once.
bool CLoadDlg::MayClose()
{
    if (m_loader) {
        m_prompt.MessageBox(Caption(), Text(romflash::IDS_CLOSE_REFUSED), ServiceIcon::Warning);
        return false;
    }
    // With no loader, a protocol that still exists belongs to a running synchronisation.
    if (m_protocol) {
        m_protocol->StopSync();
        EndSync(romflash::IDS_SYNC_INTERRUPTED);
    }
    return true;
}

void CLoadDlg::closeEvent(QCloseEvent* event)
{
    if (MayClose())
        QDialog::closeEvent(event);
    else
        event->ignore();
}

void CLoadDlg::reject()
{
    // Escape arrives here without a close event, so the check is needed in this place too.
    if (MayClose())
        QDialog::reject();
}

void CLoadDlg::done(int result)
{
    // Catches accept and direct calls to done, which pass through neither reject nor closeEvent.
    if (MayClose())
        QDialog::done(result);
}
