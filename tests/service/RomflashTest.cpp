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

#include <QDir>
#include <QLineEdit>
#include <QProcess>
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
        const QString srecCat = QStandardPaths::findExecutable(QStringLiteral("srec_cat"));
        EXPECT_FALSE(srecCat.isEmpty()) << "srec_cat missing (Debian srecord)";
        QFile in(dir.filePath(QStringLiteral("in.bin")));
        EXPECT_TRUE(in.open(QIODevice::WriteOnly));
        in.write(bin);
        in.close();
        const QString out = dir.filePath(QStringLiteral("fw.sre"));
        QProcess p;
        p.start(srecCat,
            { in.fileName(), QStringLiteral("-binary"), QStringLiteral("-offset"), QStringLiteral("0x4000"),
                QStringLiteral("-address-length=4"), QStringLiteral("-header"),
                QStringLiteral("DRV1%00%00%00%00%00%00%01%02FWNAME%00"),
                QStringLiteral("-execution-start-address"), QStringLiteral("0x4000"), QStringLiteral("-o"),
                out });
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0);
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

} // namespace
