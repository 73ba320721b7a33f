// Romflash on Qt's offscreen platform against the drive simulator: the
// command line's refusals, a download from the dialog that leaves the image
// in the simulator's flash, closing refused while it runs, the hardware
// release questions, the Yub question asked once while the timer keeps
// running, and the message after a failure that touched the flash.
#include "service/romflash/LoadDlg.h"
#include "service/romflash/RomflashApp.h"
#include "tests/service/ServiceTestSupport.h"

#include "device/DeviceMng.h"
#include "platform/ResourceString.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <algorithm>

#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace ulvek::drivesim;

namespace {

struct CommandRow {
    const char* name;
    std::vector<const char*> args;
    int exitCode;
    const char* message;
};

class RomflashCommandLine : public ::testing::TestWithParam<CommandRow> { };

void PrintTo(const CommandRow& row, std::ostream* os)
{
    *os << row.name;
}

TEST_P(RomflashCommandLine, IsRefusedWithItsReason)
{
    const CommandRow& row = GetParam();
    QStringList args;
    for (const char* a : row.args)
        args << QString::fromUtf8(a);
    RecordingPrompt prompt;
    EXPECT_EQ(RunRomflash(args, &prompt, QStringLiteral("/nonexistent/Ulvek_Nomira.ini")), row.exitCode);
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_EQ(prompt.boxes[0].caption, QStringLiteral("Romflash"));
    EXPECT_TRUE(prompt.boxes[0].text.contains(QString::fromUtf8(row.message)))
        << prompt.boxes[0].text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, RomflashCommandLine,
    ::testing::Values(CommandRow { "no_target", { "/COMMSTRING:Modbus:1,100#COM:1" }, 2,
                          "Invalid command line parameters: /TARGET: missing" },
        CommandRow {
            "key_without_slash", { "TARGET:EJD1", "/COMMSTRING:Modbus:1,100#COM:1" }, 2, "/TARGET: missing" },
        // A value that is no number is refused rather than read as 0, which
        // would make Reset write parameter 0.
        CommandRow { "reset_ipa_not_a_number", { "/TARGET:EJD1", "/COMMSTRING:x", "/RESETIPA:abc" }, 2,
            "/RESETIPA: abc is no whole number" },
        CommandRow { "reset_value_not_a_number", { "/TARGET:EJD1", "/COMMSTRING:x", "/RESETVAL:1,5" }, 2,
            "/RESETVAL: 1,5 is no number" },
        CommandRow { "hw_release_trailing_letters", { "/TARGET:EJD1", "/COMMSTRING:x", "-HWRELEASE:2x" }, 2,
            "/HWRELEASE: 2x is no whole number" },
        // The reset types --help lists; another number would make Reset send
        // nothing (1 was taken as the device library's empty type).
        CommandRow { "reset_type_unknown", { "/TARGET:EJD1", "/COMMSTRING:x", "/RESETTYPE:7" }, 2,
            "/RESETTYPE: 7 is no reset type (0 to 6, or 9)" },
        CommandRow { "no_connection", { "/TARGET:EJD1", "/COMMSTRING:Modbus:1,100#TCPIP:127.0.0.1,1" }, 1,
            "Can not connect: Modbus:1,100#TCPIP:127.0.0.1,1" }),
    [](const ::testing::TestParamInfo<CommandRow>& info) { return std::string(info.param.name); });

QByteArray pattern(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<char>((i * 5 + 1) & 0xFF);
    return b;
}

class RomflashDlg : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadResourceStringTable(QStringLiteral("Romflash"));
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override { rtu.stop(); }

    void start(TargetSettings settings)
    {
        core.setTarget(settings);
        ASSERT_TRUE(rtu.start());
        options.connection = QStringLiteral("Modbus:1,300#COM:%1,19200,E,8,1").arg(rtu.slavePath());
    }
    // An S-record image by srec_cat: release 1.2, one erase block at 4000h.
    QString srecImage(const QByteArray& bin)
    {
        return srecFile(bin, 0x4000,
            { QStringLiteral("-header"), QStringLiteral("DRV1%00%00%00%00%00%00%01%02FWNAME%00") },
            QStringLiteral("fw.sre"));
    }
    // srec_cat on `bin` at `base`, one erase block there, into `name`.
    QString srecFile(const QByteArray& bin, uint32_t base, const QStringList& header, const QString& name)
    {
        const QString srecCat = QStandardPaths::findExecutable(QStringLiteral("srec_cat"));
        EXPECT_FALSE(srecCat.isEmpty()) << "srec_cat missing (Debian srecord)";
        QFile in(dir.filePath(QStringLiteral("in.bin")));
        EXPECT_TRUE(in.open(QIODevice::WriteOnly));
        in.write(bin);
        in.close();
        const QString out = dir.filePath(name);
        const QString at = QStringLiteral("0x%1").arg(base, 0, 16);
        QProcess p;
        p.start(srecCat,
            QStringList { in.fileName(), QStringLiteral("-binary"), QStringLiteral("-offset"), at,
                QStringLiteral("-address-length=4") }
                + header
                + QStringList { QStringLiteral("-execution-start-address"), at, QStringLiteral("-o"), out });
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return out;
    }
    RomflashSettings settings()
    {
        RomflashSettings s;
        s.timerMs = 10;
        s.clock = &clock;
        return s;
    }
    bool waitIdle(CLoadDlg& dlg)
    {
        return pumpUntil([&] { return !dlg.IsDownloading(); }, 30000);
    }

    QTemporaryDir dir;
    DriveSimCore core;
    DriveSimRtuServer rtu { core };
    RomflashOptions options;
    RecordingPrompt prompt;
    SimClock clock { core };
};

TEST_F(RomflashDlg, BrowseOffersTheFamilysImagesAndItsChoiceIsDownloaded)
{
    start(TargetSettings::forFamily(Family::Ejd));
    core.setLoaderMode(true);
    const QByteArray bin = pattern(0x600);
    const QString image = srecImage(bin);
    struct Asked {
        QString folder;
        QString filter;
    };
    std::vector<Asked> asked;
    QStringList choices { image, QString() }; // the second Browse is cancelled
    RomflashSettings s = settings();
    s.openFileName = [&](QWidget*, const QString& folder, const QString& filter) {
        asked.push_back({ folder, filter });
        return choices.isEmpty() ? QString() : choices.takeFirst();
    };
    options.target = QStringLiteral("EJD100");
    options.hwRelease = 1;
    {
        CLoadDlg dlg(options, prompt, nullptr, s);
        ASSERT_TRUE(dlg.Init());
        dlg.show();
        ASSERT_TRUE(dlg.BrowseButton()->isVisible()) << "no preset file";
        EXPECT_FALSE(dlg.FileEdit()->isReadOnly());
        dlg.BrowseButton()->click();
        EXPECT_EQ(dlg.FileEdit()->text(), image);
        dlg.BrowseButton()->click();
        EXPECT_EQ(dlg.FileEdit()->text(), image) << "a cancelled choice keeps the name";
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0].folder, QDir::current().filePath(QStringLiteral("service")));
        EXPECT_EQ(asked[0].filter.toStdString(), "SRE files (*.sre)") << "the pattern once";
        dlg.DownloadButton()->click();
        ASSERT_TRUE(waitIdle(dlg));
        EXPECT_EQ(prompt.texts().join(u'\n').toStdString(), "Loading completed");
        EXPECT_EQ(core.memory(0x4000, 0x600), bin);
    } // the dialog lets go of the port

    // Each family is offered its own kind of image.
    for (const auto& [target, filter] : std::vector<std::pair<QString, QString>> {
             { QStringLiteral("YUB1"), QStringLiteral("YUB/ZORP binary firmware file (*.bin)") },
             { QStringLiteral("OLBEN7"), QStringLiteral("OZD firmware file (*.fl2);;(*.sre)") },
             { QStringLiteral("IQF300"), QStringLiteral("SRE files (*.sre)") } }) {
        options.target = target;
        asked.clear();
        CLoadDlg other(options, prompt, nullptr, s);
        ASSERT_TRUE(other.Init());
        other.BrowseButton()->click();
        ASSERT_EQ(asked.size(), 1u) << target.toStdString();
        EXPECT_EQ(asked[0].filter.toStdString(), filter.toStdString()) << target.toStdString();
    }
}

TEST_F(RomflashDlg, DownloadFromTheDialogLeavesTheImageInTheFlash)
{
    start(TargetSettings::forFamily(Family::Ejd));
    core.setLoaderMode(true);
    const QByteArray bin = pattern(0x600);
    options.target = QStringLiteral("EJD100");
    options.hwRelease = 1;
    options.fileName = srecImage(bin);
    options.disableFileBrowse = true;
    CLoadDlg dlg(options, prompt, nullptr, settings());
    ASSERT_TRUE(dlg.Init());
    dlg.show();
    EXPECT_FALSE(dlg.BrowseButton()->isVisible()) << "a preset file with browsing disabled";
    EXPECT_TRUE(dlg.FileEdit()->isReadOnly());
    dlg.DownloadButton()->click();
    EXPECT_TRUE(prompt.questions.empty()) << "release 1 of the image matches the drive's";
    EXPECT_EQ(dlg.ModuleIdText(), QStringLiteral("DRV1"));
    EXPECT_EQ(dlg.ReleaseText(), QStringLiteral("1.2"));
    EXPECT_EQ(dlg.FirmwareText(), QStringLiteral("FWNAME"));
    ASSERT_TRUE(waitIdle(dlg));
    ASSERT_EQ(prompt.texts(), QStringList({ QStringLiteral("Loading completed") }));
    EXPECT_EQ(dlg.OperationText(), QStringLiteral("Loading completed"));
    EXPECT_EQ(dlg.CounterText(), QStringLiteral("1536"));
    EXPECT_EQ(core.memory(0x4000, 0x600), bin);
    EXPECT_TRUE(dlg.ExitButton()->isEnabled());
}

TEST_F(RomflashDlg, ClosingDuringADownloadIsRefused)
{
    start(TargetSettings::forFamily(Family::Ejd));
    core.setLoaderMode(true);
    core.addTargetFault({ TargetFaultKind::SlowErase, 0, -1, -1, 600 });
    options.target = QStringLiteral("EJD100");
    options.hwRelease = 1;
    options.fileName = srecImage(pattern(0x200));
    CLoadDlg dlg(options, prompt, nullptr, settings());
    ASSERT_TRUE(dlg.Init());
    dlg.show();
    dlg.DownloadButton()->click();
    ASSERT_TRUE(dlg.IsDownloading());
    EXPECT_FALSE(dlg.close());
    dlg.reject();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(dlg.IsDownloading());
    ASSERT_GE(prompt.texts().size(), 1);
    EXPECT_EQ(prompt.texts()[0], GetResourceString(romflash::IDS_CLOSE_REFUSED));
    ASSERT_TRUE(waitIdle(dlg));
    EXPECT_EQ(prompt.texts().last(), QStringLiteral("Loading completed"));
    EXPECT_TRUE(dlg.close());
}

TEST_F(RomflashDlg, ASyncThatFindsNoLoaderIsInterruptedOrStoppedByClosing)
{
    start(TargetSettings::forFamily(Family::Ejd)); // no boot window open: no escape gets its 'K'
    options.target = QStringLiteral("EJD100");
    CLoadDlg dlg(options, prompt, nullptr, settings());
    ASSERT_TRUE(dlg.Init());
    dlg.show();
    const auto escapes = [&] {
        int n = 0;
        for (const LogEntry& e : core.log())
            n += e.channel == u"sync" ? 1 : 0;
        return n;
    };
    dlg.SyncButton()->click();
    ASSERT_TRUE(dlg.IsSynchronising());
    EXPECT_EQ(dlg.OperationText(), QStringLiteral("Synchronization...."));
    EXPECT_FALSE(dlg.DownloadButton()->isEnabled());
    EXPECT_FALSE(dlg.ExitButton()->isEnabled());
    EXPECT_TRUE(dlg.SyncButton()->isEnabled()) << "it stops what it started";
    ASSERT_TRUE(pumpUntil([&] { return escapes() > 0; })) << "escapes go out";

    dlg.SyncButton()->click(); // the engineer gives up
    EXPECT_FALSE(dlg.IsSynchronising());
    EXPECT_FALSE(dlg.SyncButton()->isChecked());
    EXPECT_EQ(dlg.OperationText(), QStringLiteral("Synchronization interrupted"));
    EXPECT_TRUE(dlg.DownloadButton()->isEnabled());
    EXPECT_TRUE(dlg.ExitButton()->isEnabled());
    EXPECT_TRUE(dlg.BrowseButton()->isEnabled());

    // Closed while another runs: it is stopped and its thread joined first.
    dlg.SyncButton()->click();
    ASSERT_TRUE(dlg.IsSynchronising());
    const int before = escapes();
    ASSERT_TRUE(pumpUntil([&] { return escapes() > before; }));
    EXPECT_TRUE(dlg.close());
    EXPECT_FALSE(dlg.IsSynchronising());
    EXPECT_EQ(dlg.OperationText(), QStringLiteral("Synchronization interrupted"));
    const int atClose = escapes();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(escapes(), atClose) << "no thread left writing escapes";
    EXPECT_TRUE(prompt.boxes.empty()) << prompt.texts().join(u'\n').toStdString();
    EXPECT_FALSE(core.loaderMode());
}

TEST_F(RomflashDlg, HardwareReleaseQuestions)
{
    struct Row {
        int hwRelease;
        const char* question; // "" none
    };
    const Row rows[] = {
        { -1, "Can't get hardware release from the drive" },
        { 3, "Drive hardware release:\t3\n\tFirmware release:\t\t1\n" },
    };
    start(TargetSettings::forFamily(Family::Ejd));
    core.setLoaderMode(true);
    options.target = QStringLiteral("EJD100");
    options.fileName = srecImage(pattern(0x100));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hwRelease);
        prompt = RecordingPrompt();
        core.clearLog();
        options.hwRelease = row.hwRelease;
        CLoadDlg dlg(options, prompt, nullptr, settings());
        ASSERT_TRUE(dlg.Init());
        dlg.DownloadButton()->click(); // answered No
        ASSERT_EQ(prompt.questions.size(), 1u);
        EXPECT_TRUE(prompt.questions[0].text.contains(QString::fromUtf8(row.question)))
            << prompt.questions[0].text.toStdString();
        EXPECT_FALSE(dlg.IsDownloading());
        EXPECT_EQ(dlg.OperationText(), QStringLiteral("Operation aborted"));
        EXPECT_TRUE(packetCommands(core).empty()) << "nothing sent to the drive";
    }
}

TEST_F(RomflashDlg, AFailureAfterTheEraseSaysTheDriveStaysInItsLoader)
{
    start(TargetSettings::forFamily(Family::Ejd));
    core.setLoaderMode(true);
    core.addTargetFault({ TargetFaultKind::Garbled, 2, -1, -1, 0 });
    options.target = QStringLiteral("EJD100");
    options.hwRelease = 1;
    options.fileName = srecImage(pattern(0x200));
    CLoadDlg dlg(options, prompt, nullptr, settings());
    ASSERT_TRUE(dlg.Init());
    dlg.DownloadButton()->click();
    ASSERT_TRUE(waitIdle(dlg));
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_TRUE(prompt.boxes[0].text.startsWith(QStringLiteral("Error writing flash at 000040")))
        << prompt.boxes[0].text.toStdString();
    EXPECT_TRUE(prompt.boxes[0].text.contains(QStringLiteral("stays in its boot loader")));
    EXPECT_TRUE(prompt.boxes[0].text.contains(QStringLiteral("run Download again")));
    EXPECT_EQ(prompt.boxes[0].icon, ServiceIcon::Error);
    EXPECT_EQ(dlg.OperationText(), QStringLiteral("Operation aborted"));
    EXPECT_TRUE(core.loaderMode());
}

TEST_F(RomflashDlg, TheYubQuestionIsAskedOnceWhileTheTimerRuns)
{
    QByteArray bin = pattern(0x4100);
    TargetSettings s = TargetSettings::forFamily(Family::Yub);
    const int offsets[7] = { 33, 29, 21, 17, 13, 9, 5 };
    for (int i = 0; i < 7; ++i)
        s.m16cId[static_cast<size_t>(i)] = static_cast<uint8_t>(bin[bin.size() - offsets[i]]);
    start(s);
    core.addTargetFault({ TargetFaultKind::Refusal, 0, -1, -1, 0 }); // the 20h request
    QFile f(dir.filePath(QStringLiteral("fw.bin")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bin);
    f.close();
    options.target = QStringLiteral("YUB2");
    options.fileName = f.fileName();
    CLoadDlg dlg(options, prompt, nullptr, settings());
    ASSERT_TRUE(dlg.Init());
    EXPECT_FALSE(dlg.SyncButton()->isEnabled());
    EXPECT_FALSE(dlg.ResetButton()->isEnabled());
    prompt.answers = { true };
    prompt.onQuestion = [&] {
        // The person takes a while: the timer fires meanwhile.
        QDeadlineTimer wait(200);
        while (!wait.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        core.clearTargetFaults();
        core.startM16cLoader();
    };
    dlg.DownloadButton()->click();
    ASSERT_TRUE(waitIdle(dlg));
    ASSERT_EQ(prompt.questions.size(), 1u);
    EXPECT_EQ(prompt.questions[0].text, GetResourceString(romflash::IDS_ENTER_QUESTION));
    EXPECT_EQ(prompt.texts(), QStringList({ QStringLiteral("Loading completed") }));
    EXPECT_EQ(core.memory(0xFBF00, 0x100), bin.left(0x100));
}

// The drive of each family as the engineer meets it, loaded the engineer's
// way: the image chosen through Browse, the drive put into its loader as the
// family needs (Ejd: Reset opens the boot window, then Sync; Iqf: Sync wakes
// its stub; Ozd and Yub enter their loader themselves), Download, and the
// dialog polled until it has ended.
constexpr int kRestartIndex = 30; // a write of it opens an Ejd drive's boot window
constexpr int kSyncIndex = 31; // an Iqf drive's stub listens from a write of it on

struct Image {
    QString path;
    uint32_t base = 0; // where its bytes lie in the drive's flash
    QByteArray bytes; // what the flash holds there after a download
};

class RomflashFamilies : public RomflashDlg {
protected:
    // The drive of `family` with an old firmware of zeros where the image goes.
    Image startWithImage(Family family)
    {
        TargetSettings target = TargetSettings::forFamily(family);
        target.restartIndex = family == Family::Ejd ? kRestartIndex : -1;
        target.syncroIndex = family == Family::Iqf ? kSyncIndex : -1;
        Image image;
        switch (family) {
        case Family::Ozd: {
            // The Ozd header is laid out from the record's address field on:
            // module "OZD7", firmware "FW-OZD", release 3.2 demanded of the drive.
            QByteArray header = QByteArray("D7") + QByteArray(4, '\0') + "FW-OZD";
            header += QByteArray(20 - 2 - header.size(), '\0');
            header += QByteArray("\x01\x03\x02", 3);
            image.base = 0x8000;
            image.bytes = pattern(0x900);
            const QString body = srecFile(
                image.bytes, image.base, { QStringLiteral("-disable=header") }, QStringLiteral("body.sre"));
            QFile in(body);
            EXPECT_TRUE(in.open(QIODevice::ReadOnly));
            image.path = dir.filePath(QStringLiteral("fw.fl2"));
            QFile out(image.path);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(sreLine('0', ('O' << 8) | 'Z', 2, header) + in.readAll());
            break;
        }
        case Family::Yub: {
            // 1000h bytes of code for FB000h .. FBFFFh, version 2.7.1.0 at
            // its end's 4000h, the loader's ID code in its last bytes.
            QByteArray bin = pattern(0x5000);
            bin[0x1000] = 2;
            bin[0x1001] = 7;
            bin[0x1002] = 1;
            bin[0x1003] = 0;
            const int offsets[7] = { 33, 29, 21, 17, 13, 9, 5 };
            for (int i = 0; i < 7; ++i)
                target.m16cId[static_cast<size_t>(i)] = static_cast<uint8_t>(bin[bin.size() - offsets[i]]);
            image.base = 0xFB000;
            image.bytes = bin.left(0x1000);
            image.path = dir.filePath(QStringLiteral("fw.bin"));
            QFile out(image.path);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(bin);
            break;
        }
        default:
            image.base = 0x4000;
            image.bytes = pattern(0x900);
            image.path = srecImage(image.bytes);
            break;
        }
        start(target);
        core.defineHoldingRegisters(2 * kRestartIndex, 4);
        core.setHoldingRegister(2, 3 << 8); // index 1: hardware release 3
        EXPECT_TRUE(core.loadMemory(image.base, QByteArray(image.bytes.size(), '\0'))) << "old firmware";
        options.target = familyName(family).toUpper() + QStringLiteral("100");
        if (family == Family::Ozd)
            options.target = QStringLiteral("OLBEN100");
        options.hwRelease = 1;
        options.resetIpa = kRestartIndex;
        options.syncIpa = kSyncIndex;
        return image;
    }
    // Browse chooses `path`.
    RomflashSettings choosing(const QString& path)
    {
        RomflashSettings s = settings();
        s.openFileName = [path](QWidget*, const QString&, const QString&) { return path; };
        return s;
    }
    // Runs the download to its end; the operation texts shown on the way.
    QStringList download(CLoadDlg& dlg)
    {
        QStringList shown;
        dlg.DownloadButton()->click();
        // Before its first poll the new run shows no result of the last one.
        EXPECT_NE(dlg.OperationText().toStdString(), "Loading completed");
        const bool ended = pumpUntil(
            [&] {
                if (shown.isEmpty() || shown.last() != dlg.OperationText())
                    shown << dlg.OperationText();
                return !dlg.IsDownloading();
            },
            30000);
        EXPECT_TRUE(ended) << "the download ends";
        if (shown.last() != dlg.OperationText())
            shown << dlg.OperationText();
        return shown;
    }
};

// Over Modbus TCP an Ozd drive restarts on its switch; the loader polls until
// it answers. The dialog offers no Sync there (it needs the serial line).
TEST_F(RomflashFamilies, AnOzdDriveOverModbusTcpIsLoadedFromTheDialog)
{
    const Image image = startWithImage(Family::Ozd);
    DriveSimTcpServer tcp(core);
    ASSERT_TRUE(tcp.start(0));
    options.connection = QStringLiteral("ModbusTCP:1,300#TCPIP:127.0.0.1,%1").arg(tcp.port());
    {
        CLoadDlg dlg(options, prompt, nullptr, choosing(image.path));
        ASSERT_TRUE(dlg.Init());
        dlg.show();
        EXPECT_FALSE(dlg.SyncButton()->isEnabled());
        dlg.BrowseButton()->click();
        download(dlg);
        EXPECT_EQ(prompt.texts(), QStringList({ QStringLiteral("Loading completed") }));
        EXPECT_EQ(core.memory(image.base, static_cast<int>(image.bytes.size())), image.bytes);
        EXPECT_FALSE(core.loaderMode()) << "switched back: it restarts into its application";
        EXPECT_FALSE(dlg.SyncButton()->isEnabled()) << "still no Sync over TCP";
        EXPECT_TRUE(dlg.DownloadButton()->isEnabled());
    }
    tcp.stop();
}

// Started as the main program's Service menu starts it: the switches preset
// the image with Browse taken away, name the drive, its hardware release and
// its restart parameter; Download puts the image into the flash and the
// program ends with 0 once closed.
TEST_F(RomflashFamilies, TheSwitchesPresetTheDialogAndTheImageReachesTheFlash)
{
    const Image image = startWithImage(Family::Ozd);
    DriveSimTcpServer tcp(core);
    ASSERT_TRUE(tcp.start(0));
    const QString connection = QStringLiteral("ModbusTCP:1,300#TCPIP:127.0.0.1,%1").arg(tcp.port());
    bool seen = false;
    whenShown<CLoadDlg>([&](CLoadDlg& dlg) {
        seen = true;
        EXPECT_EQ(dlg.FileEdit()->text(), image.path);
        EXPECT_TRUE(dlg.FileEdit()->isReadOnly());
        EXPECT_FALSE(dlg.BrowseButton()->isVisible());
        download(dlg);
    });
    const int code
        = RunRomflash({ QStringLiteral("/TARGET:OLBEN100"), QStringLiteral("/COMMSTRING:") + connection,
                          QStringLiteral("/FILENAME:") + image.path, QStringLiteral("/DISABLEFILEBROWSE:1"),
                          QStringLiteral("/HWRELEASE:1"), QStringLiteral("/RESETIPA:%1").arg(kRestartIndex) },
            &prompt, dir.filePath(QStringLiteral("Ulvek_Nomira.ini")), settings());
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(seen) << "the dialog was shown";
    EXPECT_EQ(prompt.texts(), QStringList({ QStringLiteral("Loading completed") }));
    EXPECT_EQ(core.memory(image.base, static_cast<int>(image.bytes.size())), image.bytes);
    tcp.stop();
}

// A drive that acknowledges every write but holds other bytes: the flash is
// read back before the drive leaves its loader, the message names the first
// address where the drive differs from the image, and nothing is called
// completed; the drive stays in its loader for another Download.
class RomflashVerify : public RomflashFamilies, public ::testing::WithParamInterface<Family> { };

TEST_P(RomflashVerify, AFlashThatDiffersFromTheImageIsNoCompletedLoad)
{
    const Family family = GetParam();
    const Image image = startWithImage(family);
    if (family == Family::Ejd)
        core.setLoaderMode(true);
    // The fourth write stores its first byte with bit 0 flipped.
    core.addTargetFault({ TargetFaultKind::VerifyMismatch, 3, -1, -1, 0 });
    CLoadDlg dlg(options, prompt, nullptr, choosing(image.path));
    ASSERT_TRUE(dlg.Init());
    dlg.show();
    dlg.BrowseButton()->click();
    if (family == Family::Iqf) {
        dlg.SyncButton()->click();
        ASSERT_TRUE(pumpUntil([&] { return !dlg.IsSynchronising(); }, 10000));
    }
    download(dlg);

    const QByteArray held
        = core.memory(image.base, static_cast<int>(image.bytes.size())).value_or(QByteArray());
    qsizetype first = 0;
    while (first < held.size() && held[first] == image.bytes[first])
        ++first;
    ASSERT_LT(first, held.size()) << "the fault stored a wrong byte";
    const QString address = QStringLiteral("%1")
                                .arg(image.base + static_cast<uint32_t>(first), 8, 16, QLatin1Char('0'))
                                .toUpper();
    ASSERT_EQ(prompt.boxes.size(), 1u) << prompt.texts().join(u'\n').toStdString();
    const QString text = prompt.boxes[0].text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("Compare error at %1.").arg(address))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("completed"))) << text.toStdString();
    EXPECT_TRUE(text.contains(GetResourceString(romflash::IDS_STAYS_IN_LOADER))) << text.toStdString();
    EXPECT_EQ(prompt.boxes[0].icon, ServiceIcon::Error);
    EXPECT_EQ(dlg.OperationText(), QStringLiteral("Operation aborted"));
    if (family != Family::Iqf) {
        EXPECT_TRUE(core.loaderMode()) << "not sent into an application with a wrong flash";
    }
    EXPECT_TRUE(dlg.DownloadButton()->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Table, RomflashVerify, ::testing::Values(Family::Ejd, Family::Ozd, Family::Iqf),
    [](const ::testing::TestParamInfo<Family>& info) { return familyName(info.param).toStdString(); });

// An S7 off a block start: the drive refuses the erase (03h) and erases
// nothing. The message says what the drive refused and does not call the
// untouched flash incomplete, on a second Download as on the first.
TEST_F(RomflashFamilies, AnEraseTheDriveRefusesLeavesTheFlashAsItWas)
{
    Image image = startWithImage(Family::Ejd);
    core.setLoaderMode(true);
    QFile f(image.path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = f.readAll().split('\n');
    f.close();
    bool replaced = false;
    for (QByteArray& line : lines) {
        if (line.startsWith("S7")) {
            line = "S70500004100B9"; // erase 4100h: inside the block at 4000h
            replaced = true;
        }
    }
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(lines.join('\n'));
    f.close();
    CLoadDlg dlg(options, prompt, nullptr, choosing(image.path));
    ASSERT_TRUE(dlg.Init());
    dlg.BrowseButton()->click();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        prompt = RecordingPrompt();
        download(dlg);
        ASSERT_EQ(prompt.boxes.size(), 1u);
        EXPECT_EQ(prompt.boxes[0].text,
            QStringLiteral("Error erasing flash.\nThe drive refused the request at 00004100h: the address is "
                           "not the start of a flash block."));
        EXPECT_EQ(dlg.OperationText(), QStringLiteral("Operation aborted"));
        EXPECT_EQ(core.memory(image.base, static_cast<int>(image.bytes.size())),
            QByteArray(image.bytes.size(), '\0'))
            << "the old firmware stays";
    }
}

// An image saved "UTF-8 with BOM": its S0 is read, so the data go where the
// file says and the file's S7 block is erased.
TEST_F(RomflashFamilies, AnImageWithAByteOrderMarkLoadsWhereItSays)
{
    Image image = startWithImage(Family::Ejd);
    core.setLoaderMode(true);
    QFile f(image.path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    f.close();
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("\xEF\xBB\xBF" + text);
    f.close();
    CLoadDlg dlg(options, prompt, nullptr, choosing(image.path));
    ASSERT_TRUE(dlg.Init());
    dlg.BrowseButton()->click();
    download(dlg);
    EXPECT_EQ(prompt.texts(), QStringList({ QStringLiteral("Loading completed") }));
    EXPECT_EQ(dlg.ModuleIdText(), QStringLiteral("DRV1"));
    EXPECT_EQ(core.memory(image.base, static_cast<int>(image.bytes.size())), image.bytes);
}

// Reset writes the type --help numbers (1: 16 bits signed, 3: 16 bits
// unsigned), and a write that does not reach the drive is told.
TEST_F(RomflashFamilies, ResetWritesItsTypeAndTellsAFailure)
{
    startWithImage(Family::Ejd);
    constexpr int kResetIndex = 40;
    core.defineHoldingRegisters(2 * kResetIndex, 2);
    options.resetIpa = kResetIndex;
    struct Row {
        int type;
        double value;
        uint16_t reg;
    };
    for (const Row& row : { Row { 1, -2, 0xFFFE }, Row { 3, 40000, 0x9C40 }, Row { 0, 7, 7 } }) {
        SCOPED_TRACE(row.type);
        options.resetType = row.type;
        options.resetValue = row.value;
        core.setHoldingRegister(2 * kResetIndex, 0);
        prompt = RecordingPrompt();
        CLoadDlg dlg(options, prompt, nullptr, settings());
        ASSERT_TRUE(dlg.Init());
        dlg.ResetButton()->click();
        EXPECT_EQ(core.holdingRegister(2 * kResetIndex), std::optional<uint16_t>(row.reg));
        EXPECT_TRUE(prompt.boxes.empty()) << prompt.texts().join(u'\n').toStdString();
    }
    options.resetType = 1;
    CLoadDlg dlg(options, prompt, nullptr, settings());
    ASSERT_TRUE(dlg.Init());
    core.addFault(Fault::noReply());
    dlg.ResetButton()->click();
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_EQ(prompt.boxes[0].text, GetResourceString(romflash::IDS_RESET_FAILED));
    EXPECT_EQ(prompt.boxes[0].icon, ServiceIcon::Error);
}

// The Sync box's state starts the synchronisation however it changes: its
// accessibility Toggle action as a click. Toggled off again it is interrupted.
TEST_F(RomflashFamilies, TheSyncBoxsToggleActionSynchronises)
{
    startWithImage(Family::Ejd);
    CLoadDlg dlg(options, prompt, nullptr, settings());
    ASSERT_TRUE(dlg.Init());
    dlg.show();
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(dlg.SyncButton());
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->actionInterface(), nullptr);
    ASSERT_TRUE(box->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));

    // Without an open boot window the drive does not answer: toggled off, the
    // running synchronisation is interrupted.
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(dlg.SyncButton()->isChecked());
    EXPECT_TRUE(dlg.IsSynchronising());
    EXPECT_EQ(dlg.OperationText(), QStringLiteral("Synchronization...."));
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(dlg.IsSynchronising());
    EXPECT_EQ(dlg.OperationText(), QStringLiteral("Synchronization interrupted"));

    dlg.ResetButton()->click(); // the drive restarts and opens its boot window
    core.clearLog();
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    ASSERT_TRUE(dlg.IsSynchronising());
    ASSERT_TRUE(pumpUntil([&] { return !dlg.IsSynchronising(); }, 10000));
    EXPECT_EQ(dlg.OperationText(), QStringLiteral("Synchronization executed"));
    EXPECT_FALSE(dlg.SyncButton()->isChecked());
    bool answered = false;
    for (const LogEntry& e : core.log())
        answered = answered || (e.channel == u"sync" && e.reply == QByteArray("K"));
    EXPECT_TRUE(answered) << "the drive answered the synchronisation";
    EXPECT_TRUE(prompt.boxes.empty()) << prompt.texts().join(u'\n').toStdString();
}

struct FamilyRow {
    const char* name;
    Family family;
    bool sync; // the engineer synchronises first
    const char* moduleId;
    const char* release;
    const char* firmware;
    QStringList phases; // the operation texts in their order
};

class RomflashFamily : public RomflashFamilies, public ::testing::WithParamInterface<FamilyRow> { };

void PrintTo(const FamilyRow& row, std::ostream* os)
{
    *os << row.name;
}

TEST_P(RomflashFamily, AnImageChosenInTheDialogEndsInTheDrivesFlash)
{
    const FamilyRow& row = GetParam();
    const Image image = startWithImage(row.family);
    CLoadDlg dlg(options, prompt, nullptr, choosing(image.path));
    ASSERT_TRUE(dlg.Init());
    dlg.show();
    dlg.BrowseButton()->click();
    ASSERT_EQ(dlg.FileEdit()->text(), image.path);
    // Twice: the dialog and its connection serve a second download as the first.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        prompt = RecordingPrompt();
        core.clearLog();
        ASSERT_TRUE(core.loadMemory(image.base, QByteArray(image.bytes.size(), '\0'))) << "old firmware";
        if (row.sync) {
            if (row.family == Family::Ejd)
                dlg.ResetButton()->click(); // the drive restarts and opens its boot window
            dlg.SyncButton()->click();
            ASSERT_TRUE(dlg.IsSynchronising());
            ASSERT_TRUE(pumpUntil([&] { return !dlg.IsSynchronising(); }, 10000));
            ASSERT_EQ(dlg.OperationText(), QStringLiteral("Synchronization executed"));
            ASSERT_TRUE(prompt.boxes.empty()) << prompt.texts().join(u'\n').toStdString();
        }
        const QStringList shown = download(dlg);
        EXPECT_TRUE(prompt.questions.empty());
        ASSERT_EQ(prompt.texts(), QStringList({ QStringLiteral("Loading completed") }));
        EXPECT_EQ(prompt.boxes[0].icon, ServiceIcon::None);
        EXPECT_EQ(dlg.ModuleIdText(), QString::fromUtf8(row.moduleId));
        EXPECT_EQ(dlg.ReleaseText(), QString::fromUtf8(row.release));
        EXPECT_EQ(dlg.FirmwareText(), QString::fromUtf8(row.firmware));
        // The texts shown follow the loader's phases forward, none out of turn.
        qsizetype next = 0;
        for (const QString& text : shown) {
            if (text.isEmpty() || text == QStringLiteral("Synchronization executed"))
                continue;
            const qsizetype at = row.phases.indexOf(text, next);
            EXPECT_GE(at, 0) << text.toStdString() << " out of turn in " << shown.join(u'|').toStdString();
            next = at < 0 ? next : at;
        }
        EXPECT_EQ(dlg.OperationText(), QStringLiteral("Loading completed"));
        EXPECT_EQ(dlg.CounterText(), QString::number(image.bytes.size()));
        EXPECT_EQ(dlg.Progress()->maximum(), image.bytes.size());
        EXPECT_EQ(dlg.Progress()->value(), image.bytes.size());
        EXPECT_EQ(core.memory(image.base, static_cast<int>(image.bytes.size())), image.bytes);
        EXPECT_FALSE(core.loaderMode()) << "the drive left its loader";
        EXPECT_FALSE(core.m16cRunning());
        EXPECT_FALSE(core.gdbListening());
        // The family's own way into its loader and out of it, as the drive saw it.
        const std::vector<int> packets = packetCommands(core);
        QByteArray lastOn[2]; // the last request on the sync line, on the Yub or GDB line
        for (const LogEntry& e : core.log()) {
            if (e.channel == u"sync" && !e.reply.isEmpty())
                lastOn[0] = e.reply;
            if (e.channel == u"m16c" || e.channel == u"gdb")
                lastOn[1] = e.request;
        }
        switch (row.family) {
        case Family::Ejd:
            EXPECT_EQ(lastOn[0], QByteArray("K")) << "synchronised";
            ASSERT_FALSE(packets.empty());
            EXPECT_EQ(packets.front(), 0x04) << "erased first";
            EXPECT_EQ(packets.back(), 0x20) << "switched back";
            EXPECT_NE(std::find(packets.begin(), packets.end(), 0x02), packets.end()) << "read back";
            break;
        case Family::Ozd:
            ASSERT_FALSE(packets.empty());
            EXPECT_EQ(packets.front(), 0x20);
            EXPECT_EQ(packets.back(), 0x20);
            break;
        case Family::Iqf:
            EXPECT_TRUE(packets.empty()) << "all over the GDB link";
            EXPECT_TRUE(lastOn[1].contains("QUlvek.Run")) << lastOn[1].toStdString();
            break;
        default:
            // Into the M16C loader, out of it, then the code read back
            // through the application's memory requests.
            ASSERT_GE(packets.size(), 2u);
            EXPECT_EQ(packets.front(), 0x20);
            EXPECT_EQ(
                std::count(packets.begin(), packets.end(), 0x02), static_cast<long>(packets.size() - 1));
            EXPECT_EQ(lastOn[1].left(1), QByteArray("\xBF", 1)) << "the M16C loader's exit";
            break;
        }
        EXPECT_TRUE(dlg.DownloadButton()->isEnabled()) << "ready for another";
        EXPECT_TRUE(dlg.ExitButton()->isEnabled());
        EXPECT_EQ(dlg.SyncButton()->isEnabled(), row.family != Family::Yub);
    }

    // Then a file the reader refuses: its message, and nothing of the last
    // image's header stays beside its name.
    const QString refused = dir.filePath(QStringLiteral("refused.bin"));
    QFile junk(refused);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not an image\n");
    junk.close();
    dlg.FileEdit()->setText(refused);
    prompt = RecordingPrompt();
    core.clearLog();
    dlg.DownloadButton()->click();
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_TRUE(prompt.boxes[0].text.startsWith(QStringLiteral("Error opening file.\n")))
        << prompt.boxes[0].text.toStdString();
    EXPECT_EQ(dlg.OperationText(), QStringLiteral("Operation aborted"));
    EXPECT_EQ(dlg.ModuleIdText(), QString());
    EXPECT_EQ(dlg.ReleaseText(), QString());
    EXPECT_EQ(dlg.FirmwareText(), QString());
    EXPECT_EQ(dlg.CounterText(), QString());
    EXPECT_TRUE(core.log().empty()) << "nothing sent to the drive";
    EXPECT_EQ(core.memory(image.base, static_cast<int>(image.bytes.size())), image.bytes);
}

// After the writes the flash is read back and compared ("Comparing").
const QStringList kLoading { QStringLiteral("Erasing flash"), QStringLiteral("Loading"),
    QStringLiteral("Comparing"), QStringLiteral("Loading completed") };
const QStringList kEnteringAndLoading = QStringList { QStringLiteral("Synchronizing") } + kLoading;

INSTANTIATE_TEST_SUITE_P(Table, RomflashFamily,
    ::testing::Values(FamilyRow { "ejd", Family::Ejd, true, "DRV1", "1.2", "FWNAME", kLoading },
        FamilyRow { "ozd", Family::Ozd, false, "OZD7", "3.2", "FW-OZD", kEnteringAndLoading },
        FamilyRow { "iqf", Family::Iqf, true, "DRV1", "1.2", "FWNAME", kLoading },
        FamilyRow { "yub", Family::Yub, false, "V2.7.1.0", "", "fw.bin", kEnteringAndLoading }),
    [](const ::testing::TestParamInfo<FamilyRow>& info) { return std::string(info.param.name); });

// Each way a download from the dialog can fail before the image is in: its
// message in an error box, "Operation aborted", nothing called complete, the
// old firmware where nothing was erased, and the dialog ready for another try.
enum class Trouble {
    Silent, // the drive answers nothing
    StubAsleep, // Iqf: no Sync, its stub does not listen
    ReleaseUnreadable, // Ozd: index 1 refused
    OtherRelease, // Ozd: hardware release 4, the image demands 3
    BadImage, // the image is refused when opened
};

struct FailureRow {
    const char* name;
    Family family;
    Trouble trouble;
    const char* message; // the box's text begins so
    bool touched; // after the first erase: the drive stays in its loader
    bool inLoader = false; // the drive waits in its loader already (synchronised, or a failed download)
};

class RomflashFailure : public RomflashFamilies, public ::testing::WithParamInterface<FailureRow> {
protected:
    // The family's image spoilt on its third line, or a Yub image of no whole page.
    QString spoil(Family family, const Image& image, int* line)
    {
        QFile f(image.path);
        EXPECT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray content = f.readAll();
        *line = 3;
        if (family == Family::Yub) {
            *line = 0;
            content.chop(0x80);
        } else {
            QList<QByteArray> lines = content.split('\n');
            QByteArray& third = lines[2];
            const qsizetype last = third.endsWith('\r') ? third.size() - 2 : third.size() - 1;
            third[last] = third[last] == '0' ? '1' : '0'; // its checksum
            content = lines.join('\n');
        }
        f.resize(0);
        f.seek(0);
        f.write(content);
        return image.path;
    }
};

void PrintTo(const FailureRow& row, std::ostream* os)
{
    *os << row.name;
}

TEST_P(RomflashFailure, EndsWithItsMessageAndNothingCalledComplete)
{
    const FailureRow& row = GetParam();
    const Image image = startWithImage(row.family);
    int line = 0;
    if (row.trouble == Trouble::BadImage)
        spoil(row.family, image, &line);
    core.setLoaderMode(row.inLoader);
    if (row.trouble == Trouble::Silent)
        core.addFault(Fault::noReply());
    if (row.trouble == Trouble::ReleaseUnreadable)
        core.addFault(Fault::exception(2, 2, 3));
    if (row.trouble == Trouble::OtherRelease)
        core.setHoldingRegister(2, 4 << 8);
    RomflashSettings s = choosing(image.path);
    s.timing.eraseTimeoutMs = 300;
    CLoadDlg dlg(options, prompt, nullptr, s);
    ASSERT_TRUE(dlg.Init());
    dlg.show();
    dlg.BrowseButton()->click();
    core.clearLog();
    download(dlg);

    if (row.family == Family::Yub && row.trouble == Trouble::Silent) {
        ASSERT_EQ(prompt.questions.size(), 1u) << "the drive did not enter: asked, answered No";
        EXPECT_EQ(prompt.questions[0].text, GetResourceString(romflash::IDS_ENTER_QUESTION));
    } else {
        EXPECT_TRUE(prompt.questions.empty());
    }
    ASSERT_EQ(prompt.boxes.size(), 1u) << prompt.texts().join(u'\n').toStdString();
    const QString text = prompt.boxes[0].text;
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(row.message))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("completed"))) << text.toStdString();
    EXPECT_EQ(text.contains(GetResourceString(romflash::IDS_STAYS_IN_LOADER)), row.touched)
        << text.toStdString();
    EXPECT_EQ(dlg.OperationText(), QStringLiteral("Operation aborted"));
    if (row.trouble == Trouble::BadImage) {
        // The reader's place and reason; nothing went to the drive.
        const QString place = QDir::toNativeSeparators(image.path)
            + (line > 0 ? QStringLiteral(":%1: ").arg(line) : QStringLiteral(": "));
        EXPECT_TRUE(text.contains(u'\n' + place)) << text.toStdString();
        EXPECT_TRUE(core.log().empty()) << "nothing sent to the drive";
    } else {
        EXPECT_EQ(prompt.boxes[0].icon, ServiceIcon::Error);
    }
    if (!row.touched) {
        // A drive switched into its loader for nothing goes back to its
        // application; one found in its loader stays there.
        EXPECT_EQ(core.loaderMode(), row.inLoader) << "the drive is where it was";
        EXPECT_EQ(core.memory(image.base, static_cast<int>(image.bytes.size())),
            QByteArray(image.bytes.size(), '\0'))
            << "the old firmware stays";
    }
    EXPECT_TRUE(dlg.DownloadButton()->isEnabled()) << "ready for another try";
    EXPECT_TRUE(dlg.ExitButton()->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Table, RomflashFailure,
    ::testing::Values(
        FailureRow { "ejd_silent", Family::Ejd, Trouble::Silent, "Error erasing flash.", true, true },
        FailureRow {
            "ozd_silent", Family::Ozd, Trouble::Silent, "Unable to synchronize with the drive.", false },
        FailureRow { "iqf_stub_asleep", Family::Iqf, Trouble::StubAsleep, "Error erasing flash.", true },
        FailureRow {
            "yub_silent", Family::Yub, Trouble::Silent, "Unable to synchronize with the drive.", false },
        FailureRow { "ozd_release_unreadable", Family::Ozd, Trouble::ReleaseUnreadable,
            "Can't read the hardware release of the drive: nothing was erased.", false },
        // The image is good: the message says what does not match.
        FailureRow { "ozd_other_release", Family::Ozd, Trouble::OtherRelease,
            "Invalid SRE file\nThe drive's hardware release is 4; the image is for release 3. Nothing was "
            "erased.",
            false },
        FailureRow { "ozd_other_release_found_in_loader", Family::Ozd, Trouble::OtherRelease,
            "Invalid SRE file\n", false, true },
        FailureRow { "ejd_bad_image", Family::Ejd, Trouble::BadImage, "Error opening file.\n", false, true },
        FailureRow { "ozd_bad_image", Family::Ozd, Trouble::BadImage, "Error opening file.\n", false },
        FailureRow { "iqf_bad_image", Family::Iqf, Trouble::BadImage, "Error opening file.\n", false },
        FailureRow { "yub_bad_image", Family::Yub, Trouble::BadImage, "Error opening file.\n", false }),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

} // namespace
