// Faultlog's dialog on the offscreen platform against the drive simulator
// serving the sample templates: the alarm word read with its type and
// address, texts and codes without text, a failed read, the reset polled
// to its end or its limit, a reset through a coil, and a template that
// cannot say where the alarms are.
#include "service/faultlog/FaultlogApp.h"
#include "service/faultlog/FaultlogDlg.h"
#include "tests/service/ServiceTestSupport.h"

#include "device/DeviceMng.h"
#include "platform/ResourceString.h"
#include "platform/Variant.h"
#include "tools/drivesim/DriveSimTemplate.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

using namespace ulvek::drivesim;

namespace {

// The marker %1 stands twice in the pattern and one arg() call fills both, so the model names the
// directory and the file: "ULV400" gives .../Ulvek/ULV400/ULV400.qvt.
QString sample(const char* model)
{
    return QStringLiteral(ULVEK_SOURCE_DIR "/resources/catalog/Catalog/Ulvek/%1/%1.qvt")
        .arg(QLatin1String(model));
}

// variant() finds this line by plain text comparison, so it must match the sample templates
// character for character, attribute order and spacing included. Without a match the replacement
// changes nothing and reports nothing.
const QString kAlarmsLine = QStringLiteral(
    R"(<syspar name="ALARMS" ipa="2" type="4" val="0" valdone="0" waitdone="0" waittmo="0"/>)");

// A sample template with its syspars changed: `add` goes after ALARMS,
// `dropAlarms` takes ALARMS out.
QString variant(const QTemporaryDir& dir, const char* model, const QString& add, bool dropAlarms = false)
{
    QFile in(sample(model));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(in.readAll());
    // With dropAlarms and an empty `add` the line simply vanishes; otherwise `add` follows ALARMS
    // directly, so a reset parameter lands among the other syspars.
    text.replace(kAlarmsLine, (dropAlarms ? QString() : kAlarmsLine) + add);
    const QString path = dir.filePath(QStringLiteral("%1-variant.qvt").arg(QLatin1String(model)));
    QFile out(path);
    // An empty path means failure here, and to the dialog it means that no template was given, so
    // a test using this path fails on its expected texts.
    if (!out.open(QIODevice::WriteOnly))
        return {};
    out.write(text.toUtf8());
    return path;
}

// The arguments come as type then ipa, the attributes as ipa then type: resetLine(9, 7) gives
// ipa="7" type="9" val="1".
QString resetLine(int type, int ipa, double value = 1)
{
    return QStringLiteral(
        R"(<syspar name="RESALARMS" ipa="%1" type="%2" val="%3" valdone="0" waitdone="0" waittmo="0"/>)")
        .arg(ipa)
        .arg(type)
        .arg(value);
}

// A test calls serve() before open(), since the connection string needs the port of the running
// server. What a test wants to count or make fail is set between or after these calls.
class FaultlogLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadResourceStringTable(QStringLiteral("Faultlog"));
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override { server.stop(); }

    // Serves the template with the alarm word and reset behaviour given.
    void serve(const QString& templatePath, uint32_t word, int resetPolls = 0)
    {
        // An ASSERT in this helper ends only the helper, not the test that called it. The alarm
        // options go in after the template's values are served, as they set the alarm word and the
        // reset over them.
        DeviceValues values;
        QString error;
        ASSERT_TRUE(loadDeviceValues(templatePath, 1, &values, &error)) << error.toStdString();
        QStringList warnings;
        serveDeviceValues(values, core, &warnings);
        SimOptions options;
        options.alarmWord = word;
        // With 0 the first poll finds the reset done; with -1 the drive stays busy for good.
        options.resetPolls = resetPolls;
        ASSERT_TRUE(applyAlarmOptions(options, values, core, &error)) << error.toStdString();
        // Port 0 lets the system choose a free port, which connection() then asks the server for.
        ASSERT_TRUE(server.start(0));
    }
    QString connection() const
    {
        return QStringLiteral("ModbusTCP:1,300#TCPIP:127.0.0.1,%1").arg(server.port());
    }
    std::unique_ptr<CFaultlogDlg> open(const QString& templatePath)
    {
        FaultlogSettings settings;
        // A short interval keeps the test that polls up to the limit quick.
        settings.pollIntervalMs = 10;
        auto dlg = std::make_unique<CFaultlogDlg>(connection(), templatePath, prompt, nullptr, settings);
        // Init is expected to succeed even when the alarm word cannot be read or the template is
        // missing: those cases show in the prompt's boxes and not in the return value.
        EXPECT_TRUE(dlg->Init());
        return dlg;
    }
    // Joins the first two columns with a space, so the cells "1" and "Overcurrent" compare as "1
    // Overcurrent". Both cells of a row must hold an item, because item() returns null for one
    // that was never set.
    static QStringList rows(const CFaultlogDlg& dlg)
    {
        QStringList out;
        const QTableWidget* list = dlg.AlarmList();
        for (int r = 0; r < list->rowCount(); ++r)
            out << list->item(r, 0)->text() + u' ' + list->item(r, 1)->text();
        return out;
    }
    // Registers the drive was asked to read with function 3, by first address.
    std::vector<int> reads() const
    {
        std::vector<int> out;
        for (const LogEntry& e : core.log()) {
            if (e.functionCode() == 3)
                out.push_back(e.address());
        }
        return out;
    }

    QTemporaryDir dir;
    // Declared before the server that is built on it, so it exists first and is destroyed last.
    DriveSimCore core;
    DriveSimTcpServer server { core };
    RecordingPrompt prompt;
};

struct WordRow {
    // Used unchanged as the test's name, so it may hold letters, digits and underscores only and
    // must be unique within its table.
    const char* what;
    const char* model;
    uint32_t word;
    QStringList rows;
    int wordRegister; // first register of the alarm word
};

// GoogleTest finds this overload through the type's namespace and prints the row's name in a
// failure; without it the row would appear as raw bytes.
void PrintTo(const WordRow& r, std::ostream* os)
{
    *os << r.what;
}

class FaultlogWords : public FaultlogLive, public ::testing::WithParamInterface<WordRow> { };

TEST_P(FaultlogWords, ListEverySetBitWithItsText)
{
    const WordRow& r = GetParam();
    serve(sample(r.model), r.word);
    auto dlg = open(sample(r.model));
    EXPECT_EQ(rows(*dlg), r.rows);
    EXPECT_TRUE(prompt.boxes.empty()) << prompt.texts().join(u'\n').toStdString();
    // The word is read whole, at its address for the connected protocol.
    const LogEntry last = core.log().back();
    EXPECT_EQ(last.functionCode(), 3);
    EXPECT_EQ(last.address(), r.wordRegister);
    // The word has 32 bits, so it takes two 16-bit registers. A read of one register would lose
    // half of it, which the row with alarms 1 and 17 would show.
    EXPECT_EQ(last.quantity(), 2);
}

// Bit n is listed as alarm n + 1: 5 has bits 0 and 2, hence alarms 1 and 3, and 8000h has bit 15,
// hence alarm 16. The register is twice the parameter's index: ipa 2 gives 4, and on the ULV800,
// with 2000 added, 2002 gives 4004.
INSTANTIATE_TEST_SUITE_P(Cases, FaultlogWords,
    ::testing::Values(WordRow { "word_5", "ULV400", 5, { "1 Overcurrent", "3 Undervoltage" }, 4 },
        WordRow { "word_80000000h", "ULV400", 0x80000000u, { "32 Alarm description not found" }, 4 },
        WordRow { "word_0", "ULV400", 0, {}, 4 },
        WordRow { "alarm_17_in_the_high_word", "ULV400", 0x00010001u,
            { "1 Overcurrent", "17 Alarm description not found" }, 4 },
        WordRow {
            "ulv800_at_ipa_plus_2000", "ULV800", 0x00000006u, { "2 Overvoltage", "3 Undervoltage" }, 4004 },
        WordRow { "uls30", "ULS30", 0x8000u, { "16 Internal fault" }, 4 }),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(FaultlogLive, AWordThatCannotBeReadSaysSo)
{
    serve(sample("ULV400"), 5);
    // Covers registers 4 and 5, where the alarm word lies. It is set before open(), as the dialog
    // reads the word while it starts.
    core.addFault(Fault::exception(4, 4, 5));
    auto dlg = open(sample("ULV400"));
    // A failed read must not look like a drive without alarms, which shows an empty list; one row
    // says that the state is unknown.
    EXPECT_EQ(rows(*dlg), QStringList({ "*** Drive status unknown" }));
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_EQ(prompt.boxes[0].text, QStringLiteral("Can't read drive status"));
    EXPECT_EQ(prompt.boxes[0].icon, ServiceIcon::Error);
    EXPECT_EQ(prompt.boxes[0].caption, QStringLiteral("Resetting Alarms"));
}

struct MissingRow {
    const char* what;
    int kind; // 0 no template, 1 template not loadable, 2 template without ALARMS
    const char* says;
};

void PrintTo(const MissingRow& r, std::ostream* os)
{
    *os << r.what;
}

class FaultlogWithoutAlarmWord : public FaultlogLive, public ::testing::WithParamInterface<MissingRow> { };

TEST_P(FaultlogWithoutAlarmWord, SaysWhichAndListsNothing)
{
    const MissingRow& r = GetParam();
    // With all bits set, a word read by mistake would fill the list with 32 rows instead of
    // leaving it empty.
    serve(sample("ULV400"), 0xFFFFFFFFu);
    core.setHoldingRegister(0, 0xFFFF); // what parameter 0 would give
    QString path;
    if (r.kind == 1) {
        path = dir.filePath(QStringLiteral("broken.qvt"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The tag is never closed, so this is not well-formed XML. The file is flushed when f goes
        // out of scope, before the dialog opens it.
        f.write("<devicetemplate><unclosed");
    } else if (r.kind == 2) {
        path = variant(dir, "ULV400", QString(), true);
    }
    // From here on the log holds the dialog's own requests only, which reads() must find to be
    // none.
    core.clearLog();
    auto dlg = open(path);
    EXPECT_EQ(dlg->AlarmList()->rowCount(), 0);
    EXPECT_TRUE(reads().empty()) << "no parameter read in the alarm word's place";
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_TRUE(prompt.boxes[0].text.contains(QLatin1String(r.says))) << prompt.boxes[0].text.toStdString();
    // Kind 0 has no path to name; the other two kinds must tell the user which file is at fault.
    if (!path.isEmpty()) {
        EXPECT_TRUE(prompt.boxes[0].text.contains(path));
    }

    // Without RESALARMS there is nothing to reset.
    prompt.boxes.clear();
    dlg->ResetButton()->click();
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_EQ(prompt.boxes[0].text, QStringLiteral("IPA undefined"));
    EXPECT_FALSE(dlg->IsResetting());
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultlogWithoutAlarmWord,
    ::testing::Values(MissingRow { "no_template", 0, "No device template given" },
        MissingRow { "template_not_loadable", 1, "could not be loaded" },
        MissingRow { "template_without_alarms", 2, "defines no ALARMS" }),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(FaultlogLive, AResetDoneAtTheFirstPollRefreshesTheList)
{
    const QString path = variant(dir, "ULV800", resetLine(3, 7, 1));
    serve(path, 5, 0);
    auto dlg = open(path);
    ASSERT_EQ(dlg->AlarmList()->rowCount(), 2);
    // The template's ipa 7 plus the 2000 that the ULV800 adds for Modbus.
    EXPECT_EQ(dlg->ResetPar().addr.index, 2007) << "its address for Modbus";

    dlg->ResetButton()->click();
    EXPECT_TRUE(dlg->IsResetting());
    EXPECT_TRUE(dlg->WaitWindow()->isVisible());
    // The click has only begun the reset; it is polled and finished while the event loop runs in
    // pumpUntil.
    ASSERT_TRUE(pumpUntil([&] { return !dlg->IsResetting(); }));
    EXPECT_FALSE(dlg->WaitWindow()->isVisible());
    // A reset that the first poll finds done ends with a count of 0, against 6 for one that is
    // never done.
    EXPECT_EQ(dlg->PollCount(), 0);
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_EQ(prompt.boxes[0].text, QStringLiteral("Alarms reset executed"));
    EXPECT_EQ(prompt.boxes[0].icon, ServiceIcon::None);
    EXPECT_EQ(dlg->AlarmList()->rowCount(), 0) << "the list read again";
}

TEST_F(FaultlogLive, AResetNeverDoneFailsAfterTheSixthPoll)
{
    const QString path = variant(dir, "ULV400", resetLine(3, 7, 1));
    // Busy for good, so only the dialog's own limit can end the polling.
    serve(path, 5, -1);
    auto dlg = open(path);
    dlg->ResetButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return !dlg->IsResetting(); }));
    EXPECT_EQ(dlg->PollCount(), 6);
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_EQ(prompt.boxes[0].text, QStringLiteral("Alarms reset failed"));
    EXPECT_EQ(prompt.boxes[0].icon, ServiceIcon::Error);
    EXPECT_FALSE(dlg->WaitWindow()->isVisible());
    EXPECT_EQ(dlg->AlarmList()->rowCount(), 2) << "the alarms are still there";
}

TEST_F(FaultlogLive, ABusyValueThatWrapsTo0In16BitsIsNotDone)
{
    // A 32-bit reset parameter that reads 65536 while the drive works.
    const QString path = variant(dir, "ULV400", resetLine(4, 900, 1));
    serve(path, 5, -1);
    // serve() cannot set the busy value, so the reset is replaced by hand after it. The indexes
    // and types must repeat the template's: ALARMS at 2 with type 4, RESALARMS at 900 with type 4.
    // 65536 is 10000h, whose lower 16 bits are 0, so a poll cut to 16 bits would take the busy
    // drive for a finished one.
    AlarmReset reset;
    reset.alarmIndex = 2;
    reset.alarmType = 4;
    reset.resetIndex = 900;
    reset.resetType = 4;
    reset.busyPolls = -1;
    reset.busyValue = 65536;
    core.setAlarmReset(reset);
    auto dlg = open(path);
    dlg->ResetButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return !dlg->IsResetting(); }));
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_EQ(prompt.boxes[0].text, QStringLiteral("Alarms reset failed"));
}

TEST_F(FaultlogLive, AType9ResetWritesTheCoilOnly)
{
    const QString path = variant(dir, "ULV400", resetLine(9, 7, 1));
    serve(path, 5, 0);
    auto dlg = open(path);
    // Cleared after the dialog has opened, so that the log shows what the reset alone sends.
    core.clearLog();
    dlg->ResetButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return !dlg->IsResetting(); }));
    EXPECT_EQ(prompt.texts(), QStringList({ "Alarms reset executed" }));
    std::vector<std::pair<int, int>> writes;
    for (const LogEntry& e : core.log()) {
        // The Modbus functions that write one coil (5), one register (6) or several registers
        // (16). Looking for all three proves that no register is written beside the coil.
        if (e.functionCode() == 5 || e.functionCode() == 6 || e.functionCode() == 16)
            writes.push_back({ e.functionCode(), e.address() });
    }
    // A coil's address is the ipa itself, 7, and not twice the ipa as for registers.
    EXPECT_EQ(writes, (std::vector<std::pair<int, int>> { { 5, 7 } }));
    EXPECT_EQ(core.coil(7), true);
}

TEST_F(FaultlogLive, AResetWriteThatFailsSaysSoAtOnce)
{
    const QString path = variant(dir, "ULV400", resetLine(3, 7, 1));
    serve(path, 5, 0);
    auto dlg = open(path);
    // Registers 14 and 15 belong to ipa 7. The fault comes after open(), so it meets the reset's
    // write and leaves the first reading of the list alone.
    core.addFault(Fault::exception(4, 14, 15));
    // The event loop is not run after the click: the failure has to be reported before click()
    // returns, with no polling begun.
    dlg->ResetButton()->click();
    EXPECT_FALSE(dlg->IsResetting());
    EXPECT_FALSE(dlg->WaitWindow()->isVisible());
    EXPECT_EQ(prompt.texts(), QStringList({ "Alarms reset failed" }));
}

TEST_F(FaultlogLive, TheAboutButtonShowsTheAboutBox)
{
    serve(sample("ULV400"), 0);
    auto dlg = open(sample("ULV400"));
    dlg->AboutButton()->click();
    ASSERT_EQ(prompt.abouts.size(), 1u);
    EXPECT_EQ(prompt.abouts[0].caption, QStringLiteral("About Faultlog"));
    EXPECT_TRUE(prompt.abouts[0].text.startsWith(QLatin1String("Faultlog Version 1.0")));
}

TEST_F(FaultlogLive, ANumericAlarmCodeModeIsTakenFromTheTemplate)
{
    QFile in(sample("ULV400"));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(in.readAll());
    ASSERT_TRUE(text.contains(QLatin1String("<options>")));
    // Puts the option first inside the existing element, which the assertion above makes sure is
    // there; otherwise the replacement would do nothing.
    text.replace(QLatin1String("<options>"),
        QLatin1String(R"(<options><option name="ALARMDEF" alarmcodemode="NUM"/>)"));
    const QString path = dir.filePath(QStringLiteral("num.qvt"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text.toUtf8());
    // Closed by hand because `out` is still in scope when serve() and the dialog read the file;
    // unflushed text would be missing from it.
    out.close();
    serve(path, 0);
    auto dlg = open(path);
    EXPECT_TRUE(dlg->NumericAlarmCodes());
    // The sample without the option, on the same server, shows that the numeric mode is not the
    // default.
    auto plain = open(sample("ULV400"));
    EXPECT_FALSE(plain->NumericAlarmCodes());
}

// Started as the Service menu starts it: the switches name the drive and
// its template, the dialog lists the drive's alarms, the program ends with 0
// once it is closed.
TEST_F(FaultlogLive, StartedWithItsSwitchesItListsTheDrivesAlarms)
{
    serve(sample("ULV400"), 5);
    bool seen = false;
    QStringList shown;
    // Registered first, because RunFaultlog returns only after the dialog has closed. The rows are
    // copied while the dialog exists.
    whenShown<CFaultlogDlg>([&](CFaultlogDlg& dlg) {
        seen = true;
        shown = rows(dlg);
    });
    // The switches are mixed on purpose: "/" and "-" both introduce one, and upper and lower case
    // are both taken. The ini path lies in the test's temporary directory, where no such file has
    // been written.
    EXPECT_EQ(RunFaultlog({ QStringLiteral("/COMMSTRING:") + connection(),
                              QStringLiteral("-qvtfilename:") + sample("ULV400") },
                  &prompt, dir.filePath(QStringLiteral("Ulvek_Nomira.ini"))),
        0);
    EXPECT_TRUE(seen) << "the dialog was shown";
    EXPECT_EQ(shown, QStringList({ QStringLiteral("1 Overcurrent"), QStringLiteral("3 Undervoltage") }));
    EXPECT_TRUE(prompt.boxes.empty()) << prompt.texts().join(u'\n').toStdString();
    EXPECT_FALSE(reads().empty()) << "the alarm word was read from the drive";
}

// --- the pure rules

TEST(FaultlogRules, APollIsDoneOnlyOnAWhole0)
{
    EXPECT_TRUE(ResetPollDone(Variant(uint16_t(0))));
    EXPECT_TRUE(ResetPollDone(Variant(int32_t(0))));
    // 65536 is 10000h: its lower 16 bits are 0, the whole value is not.
    EXPECT_FALSE(ResetPollDone(Variant(uint32_t(65536))));
    EXPECT_FALSE(ResetPollDone(Variant(int32_t(-65536))));
    EXPECT_FALSE(ResetPollDone(Variant(uint16_t(1))));
    // A conversion to an integer would turn 0.5 into 0 and so call the reset done.
    EXPECT_FALSE(ResetPollDone(Variant(0.5)));
    // An empty value means that nothing was read, which is no proof of a finished reset.
    EXPECT_FALSE(ResetPollDone(Variant()));
}

TEST(FaultlogRules, TheAlarmWordKeepsAll32Bits)
{
    uint32_t word = 0;
    ASSERT_TRUE(AlarmWordOf(Variant(uint32_t(0x80000001u)), &word));
    EXPECT_EQ(word, 0x80000001u);
    ASSERT_TRUE(AlarmWordOf(Variant(int32_t(-1)), &word));
    EXPECT_EQ(word, 0xFFFFFFFFu);
    // A signed 16-bit value is extended by its sign, so -1 gives FFFFFFFFh and not 0000FFFFh.
    ASSERT_TRUE(AlarmWordOf(Variant(int16_t(-1)), &word));
    EXPECT_EQ(word, 0xFFFFFFFFu);
    // A fraction or an empty value is no alarm word, and the function reports that by returning
    // false.
    EXPECT_FALSE(AlarmWordOf(Variant(1.5), &word));
    EXPECT_FALSE(AlarmWordOf(Variant(), &word));
    // Type 9 is written as a coil, so it has no register type to convert to.
    EXPECT_EQ(ResetWriteVarType(9), VT_EMPTY);
    EXPECT_EQ(ResetWriteVarType(6), VT_UI2);
    EXPECT_EQ(RegisterVarType(4), VT_UI4);
}

// --- start-up

TEST(FaultlogStart, CommandLineAndExitCodes)
{
    RecordingPrompt prompt;
    // The exit codes: 0 for help or a dialog that was closed, 2 for a command line that cannot be
    // used, 1 for a drive that cannot be connected.
    EXPECT_EQ(RunFaultlog({ QStringLiteral("--help") }, &prompt), 0);
    EXPECT_TRUE(prompt.boxes.empty());
    // A template alone is not enough, as the drive's connection is required.
    EXPECT_EQ(RunFaultlog({ QStringLiteral("/QVTFILENAME:x.qvt") }, &prompt), 2);
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_EQ(prompt.boxes[0].caption, QStringLiteral("Faultlog"));
    EXPECT_EQ(prompt.boxes[0].text, QStringLiteral("Invalid command line parameters"));
    prompt.boxes.clear();
    EXPECT_EQ(RunFaultlog({ QStringLiteral("/COMMSTRING:") }, &prompt), 2) << "an empty value is no value";
    prompt.boxes.clear();
    const QString bad = QStringLiteral("Modbus:1,100#COM:/dev/ulvek-no-such-tty");
    EXPECT_EQ(RunFaultlog({ QStringLiteral("-commstring:") + bad }, &prompt), 1);
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_EQ(prompt.boxes[0].text, QStringLiteral("Can not connect: ") + bad);
}

} // namespace
