// The alarm history as an engineer reaches it: Faultlog's window on the
// offscreen platform, connected over Modbus RTU to the simulator serving the
// fixture template (tests/service/data/AlarmHistory.qvt) with history
// records in its memory; the History button opens the history, which is
// checked as shown, saved (the bytes on disk) and printed (to PDF, read back
// with pdftotext).
#include "service/faultlog/AlarmHistDlg.h"
#include "service/faultlog/FaultlogDlg.h"
#include "tests/service/ServiceTestSupport.h"

#include "platform/ResourceString.h"
#include "tools/drivesim/DriveSimTemplate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QPageSize>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <ctime>

using namespace ulvek::drivesim;

namespace {

// Runs the alarm history from end to end: a variant of the template goes to a temporary folder,
// raw 32-byte records go into the simulated drive, and a click on the History button makes the
// program read them back over the serial link. HistoryLive holds that path, and its steps have an
// order: serve() starts the server whose port openFaultlog() connects to, hooks in `history` are
// set before openFaultlog() copies them, and withHistory() comes last. The tests compare the
// window, the saved file or the PDF with expected text, and some compare the simulator's request
// log with the expected reads. Messages are checked through `prompt`.
const QString kFixture = QStringLiteral(ULVEK_SOURCE_DIR "/tests/service/data/AlarmHistory.qvt");
constexpr uint32_t kHistoryStart = kSimRam + 0x200;

// One record as the drive stores it, its fields where the fixture places them.
struct RecordFields {
    uint32_t alarm; // at 0
    uint16_t current; // at 4: (raw - 200) / 10
    int32_t speed; // at 8
    float temperature; // at 12
    uint32_t hours; // at 16
    uint8_t running; // at 20
    int16_t voltage; // at 22
    uint16_t level; // at 26
    uint32_t tail; // at 28: the "Across" field would need 30 to 33
};

// Builds the 32 bytes field by field, least significant byte first. Bytes that belong to no field
// (6, 7, 21, 24 and 25) stay zero.
QByteArray record(const RecordFields& f)
{
    QByteArray r(32, '\0');
    // Shifting makes the byte order independent of the host: 1234 is 04D2h, so put(4, 1234, 2)
    // stores D2h at 4 and 04h at 5.
    const auto put = [&](int at, uint32_t v, int size) {
        for (int i = 0; i < size; ++i)
            r[at + i] = static_cast<char>(v >> (8 * i));
    };
    // The float's bit pattern is copied, because a cast to uint32_t would convert the value
    // instead and 41.3 would be stored as 41.
    uint32_t bits = 0;
    std::memcpy(&bits, &f.temperature, sizeof bits);
    put(0, f.alarm, 4);
    put(4, f.current, 2);
    // The cast keeps the two's complement bits, so -1500 is stored as FFFFFA24h.
    put(8, static_cast<uint32_t>(f.speed), 4);
    put(12, bits, 4);
    put(16, f.hours, 4);
    put(20, f.running, 1);
    put(22, static_cast<uint16_t>(f.voltage), 2);
    put(26, f.level, 2);
    put(28, f.tail, 4);
    return r;
}

QByteArray threeRecords()
{
    // The currents lie around a half: 1234 gives 103.4 and shows 103, 1236 gives 103.6 and shows
    // 104, 1235 gives 103.5 and still shows 103. Running 5 shows as 1, and level 777 (0309h) shows
    // only its low byte, 0x09. The first tail is all ones, so an "Across" cell read from bytes 30
    // and 31 would not look empty by chance.
    return record({ 0x00000008u, 1234, -1500, 41.3f, 4000000000u, 5, -230, 777, 0xFFFFFFFFu })
        + record({ 0, 1236, 0, -0.5f, 0, 0, 400, 0, 0 })
        + record({ 0x0000000Cu, 1235, 2147483647, 1e6f, 1, 1, 0, 0xFFFF, 0 });
}

// The alarm column is at index 1, where the tests insert its expected text into kFields. The tab
// inside the temperature title is deliberate input for the save test, which expects a blank there.
const QStringList kTitles { "Idx", "Alarm code", "Current", "Speed", "Temperature\t(C)", "Hours", "Running",
    "Beyond", "Voltage", "Across", "Level" };

// The rows of threeRecords() without the alarm column.
const QList<QStringList> kFields {
    { "0", "103", "-1500 rpm", "41.3", "4000000000", "1", "", "-230", "", "0x09" },
    { "1", "104", "0 rpm", "-0.5", "0", "0", "", "400", "", "0x00" },
    { "2", "103", "2147483647 rpm", "1000000.0", "1", "1", "", "0", "", "0xFF" },
};

class HistoryLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadResourceStringTable(QStringLiteral("Faultlog"));
        ASSERT_TRUE(dir.isValid());
        core.setTarget(TargetSettings::forFamily(Family::Ejd));
    }
    void TearDown() override
    {
        // The window goes first, while the simulator it is connected to still runs.
        faultlog.reset();
        rtu.stop();
    }

    // The fixture with its text changed by `edit`.
    QString fixture(const std::function<void(QString&)>& edit = {})
    {
        QFile in(kFixture);
        if (!in.open(QIODevice::ReadOnly))
            return {};
        QString text = QString::fromUtf8(in.readAll());
        if (edit)
            edit(text);
        // The counter gives each call its own file, so one variant never overwrites another within
        // a test.
        const QString path = dir.filePath(QStringLiteral("history-%1.qvt").arg(++variants));
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return {};
        out.write(text.toUtf8());
        return path;
    }

    // Serves the template with `count` in HISLEN and `records` at the start.
    void serve(const QString& templatePath, int count, const QByteArray& records)
    {
        // A failed ASSERT in this helper leaves only the helper; the failure is recorded and the
        // calling test goes on with its next statement.
        DeviceValues values;
        QString error;
        ASSERT_TRUE(loadDeviceValues(templatePath, 1, &values, &error)) << error.toStdString();
        QStringList warnings;
        serveDeviceValues(values, core, &warnings);
        ASSERT_TRUE(applyAlarmOptions(SimOptions {}, values, core, &error)) << error.toStdString();
        // A negative address means the template has no such parameter. The no_alahis case needs
        // this: nothing can be placed, yet the server must still start so that the window can open
        // and report it.
        if (values.historyStartIpa >= 0 && values.historyCountIpa >= 0) {
            ASSERT_TRUE(placeAlarmHistory(values, core, kHistoryStart, count, records, &error))
                << error.toStdString();
        }
        ASSERT_TRUE(rtu.start());
    }

    void openFaultlog(const QString& templatePath)
    {
        FaultlogSettings settings;
        // The hooks are copied here, so a test has to fill `history` before it calls
        // openFaultlog().
        settings.history = history;
        // The simulator's pseudo terminal path stands where a COM number would, so the window uses
        // its ordinary serial connection.
        faultlog = std::make_unique<CFaultlogDlg>(
            QStringLiteral("Modbus:1,200#COM:%1,19200,E,8,1").arg(rtu.slavePath()), templatePath, prompt,
            nullptr, settings);
        ASSERT_TRUE(faultlog->Init());
        // click() does nothing on a disabled button, so this is checked before withHistory()
        // relies on it.
        ASSERT_TRUE(faultlog->HistoryButton()->isEnabled());
    }

    // Clicks History; `body` runs on the history window while it is open,
    // which is then closed.
    bool withHistory(const std::function<void(CAlarmHistDlg&)>& body)
    {
        bool seen = false;
        // The click does not return while the history window is open, so the work is queued
        // beforehand and runs from the event loop that the window keeps going. accept() then ends
        // that loop and lets click() return.
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dlg = qobject_cast<CAlarmHistDlg*>(w);
                if (dlg && dlg->isVisible()) {
                    seen = true;
                    body(*dlg);
                    dlg->accept();
                    return;
                }
            }
        });
        faultlog->HistoryButton()->click();
        // False means that no visible history window was found and `body` never ran; callers
        // assert on it, since their captured results would otherwise be empty.
        return seen;
    }

    static QList<QStringList> rows(const CAlarmHistDlg& dlg)
    {
        QList<QStringList> out;
        for (int r = 0; r < dlg.List()->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < dlg.List()->columnCount(); ++c)
                cells << (dlg.List()->item(r, c) ? dlg.List()->item(r, c)->text() : QStringLiteral("<none>"));
            out << cells;
        }
        return out;
    }
    static QStringList titles(const CAlarmHistDlg& dlg)
    {
        QStringList out;
        for (int c = 0; c < dlg.List()->columnCount(); ++c)
            out << dlg.List()->horizontalHeaderItem(c)->text();
        return out;
    }
    // The memory reads the drive received: (address, length).
    std::vector<std::pair<uint32_t, int>> memoryReads() const
    {
        std::vector<std::pair<uint32_t, int>> out;
        for (const LogEntry& e : core.log()) {
            const QByteArray& q = e.request;
            // Only requests with function 41h and 02h in byte 2 count as memory reads. The size
            // check comes before the indexing, as bytes up to q[8] are used below.
            if (e.functionCode() != 0x41 || q.size() < 9 || static_cast<uint8_t>(q[2]) != 0x02)
                continue;
            uint32_t address = 0;
            // Address and length are sent low byte first: 64 02 10 00 is 00100264h. The casts
            // through uint8_t matter because a plain char of 80h or more could be negative and
            // would set all the higher bits.
            for (int i = 0; i < 4; ++i)
                address |= static_cast<uint32_t>(static_cast<uint8_t>(q[3 + i])) << (8 * i);
            out.emplace_back(address, static_cast<uint8_t>(q[7]) | (static_cast<uint8_t>(q[8]) << 8));
        }
        return out;
    }

    QTemporaryDir dir;
    int variants = 0;
    DriveSimCore core;
    // It is built on `core`, so it has to be declared after it.
    DriveSimRtuServer rtu { core };
    RecordingPrompt prompt;
    AlarmHistorySettings history;
    // Declared last and so destroyed first, before the prompt and the server it works with.
    std::unique_ptr<CFaultlogDlg> faultlog;
};

struct AlarmModeRow {
    const char* name;
    bool numeric;
    QStringList alarms; // the alarm column of threeRecords()
};

// GoogleTest finds this overload by the type's namespace and prints the row's name in messages
// instead of its raw bytes.
void PrintTo(const AlarmModeRow& row, std::ostream* os)
{
    *os << row.name;
}

class HistoryAlarmModes : public HistoryLive, public ::testing::WithParamInterface<AlarmModeRow> { };

TEST_P(HistoryAlarmModes, ShowsEveryRecordAsTheTemplateSays)
{
    const AlarmModeRow& mode = GetParam();
    const QString path = fixture([&](QString& t) {
        // The fixture itself says BIT, so the "bits" row uses the text unchanged.
        if (mode.numeric)
            t.replace(QStringLiteral("alarmcodemode=\"BIT\""), QStringLiteral("alarmcodemode=\"NUM\""));
    });
    serve(path, 3, threeRecords());
    openFaultlog(path);
    // Opening the window makes requests of its own; clearing the log here leaves only those caused
    // by History.
    core.clearLog();
    QList<QStringList> shown;
    QStringList columns;
    ASSERT_TRUE(withHistory([&](CAlarmHistDlg& dlg) {
        shown = rows(dlg);
        columns = titles(dlg);
    }));
    EXPECT_TRUE(prompt.boxes.empty()) << prompt.texts().join(u'\n').toStdString();
    EXPECT_EQ(columns, kTitles);
    QList<QStringList> expected = kFields;
    for (int r = 0; r < expected.size(); ++r)
        expected[r].insert(1, mode.alarms[r]);
    EXPECT_EQ(shown, expected);
    // Start and count read from their parameters' registers (ipa 100 and
    // 101: two registers a slot), then the three records in one request.
    std::vector<int> registerReads;
    for (const LogEntry& e : core.log())
        if (e.functionCode() == 3)
            registerReads.push_back(e.address());
    EXPECT_EQ(registerReads, (std::vector<int> { 200, 202 }));
    // Three records of 32 bytes are 96 bytes, which go in a single request.
    EXPECT_EQ(memoryReads(), (std::vector<std::pair<uint32_t, int>> { { kHistoryStart, 96 } }));
}

// The same three alarm words, 8, 0 and 12, are read in two ways. As bits, 8 is bit 3, and 12 has
// bits 2 and 3 set, of which the lower one gives the text. As numbers, each word is looked up
// whole, so 0 is a code without a description instead of "No alarms".
INSTANTIATE_TEST_SUITE_P(Modes, HistoryAlarmModes,
    ::testing::Values(
        AlarmModeRow { "bits", false, { "Drive overtemperature", "No alarms", "Undervoltage" } },
        AlarmModeRow { "numeric", true,
            { "External fault", "Alarm description not found", "Brake resistor overload" } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryLive, AnUntitledAlarmColumnKeepsItsPlace)
{
    const QString path = fixture(
        [](QString& t) { t.replace(QStringLiteral("descr=\"Alarm code\""), QStringLiteral("descr=\"\"")); });
    serve(path, 3, threeRecords());
    openFaultlog(path);
    QList<QStringList> shown;
    QStringList columns;
    ASSERT_TRUE(withHistory([&](CAlarmHistDlg& dlg) {
        shown = rows(dlg);
        columns = titles(dlg);
    }));
    QStringList expectedTitles = kTitles;
    // An empty title is replaced by "Alarm". Were the column dropped instead, the later values
    // would stand one title too far to the left.
    expectedTitles[1] = QStringLiteral("Alarm");
    EXPECT_EQ(columns, expectedTitles);
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[0].mid(0, 3), QStringList({ "0", "Drive overtemperature", "103" }))
        << "every value under its own title";
}

TEST_F(HistoryLive, AnAlarmWordOutsideTheRecordLeavesItsCellEmpty)
{
    // At 30 the word would take two bytes of the next record (or, in the
    // last record, two bytes beyond the history).
    const QString path = fixture([](QString& t) {
        t.replace(QStringLiteral("ipa=\"0\" name=\"$AHA\""), QStringLiteral("ipa=\"30\" name=\"$AHA\""));
    });
    serve(path, 3, threeRecords());
    openFaultlog(path);
    QList<QStringList> shown;
    ASSERT_TRUE(withHistory([&](CAlarmHistDlg& dlg) { shown = rows(dlg); }));
    QList<QStringList> expected = kFields;
    // Only the alarm cell becomes empty; the other cells of the row keep their values.
    for (QStringList& row : expected)
        row.insert(1, QString());
    EXPECT_EQ(shown, expected);
}

// One way for the upload to fail: `says` is a part of the expected message, and `reads` lists the
// memory requests that may reach the drive before it gives up.
struct RefusalRow {
    const char* name;
    int count; // HISLEN
    int fault; // 0 none, 1 the second memory request unanswered
    bool noPlaces; // the template without ALAHIS
    const char* says;
    std::vector<std::pair<uint32_t, int>> reads;
};

void PrintTo(const RefusalRow& row, std::ostream* os)
{
    *os << row.name;
}

class HistoryRefusals : public HistoryLive, public ::testing::WithParamInterface<RefusalRow> { };

TEST_P(HistoryRefusals, SayWhyAndShowNoRows)
{
    const RefusalRow& r = GetParam();
    const QString path = fixture([&](QString& t) {
        if (r.noPlaces)
            t.remove(QRegularExpression(QStringLiteral("<syspar name=\"ALAHIS\"[^>]*>")));
    });
    QByteArray records;
    // Twelve records are placed whatever the case's count, because `count` only sets what HISLEN
    // reports. The four that upload_fails asks for therefore exist, and only the missing reply
    // stops it.
    for (int i = 0; i < 4; ++i)
        records += threeRecords();
    serve(path, r.count, records);
    if (r.fault == 1)
        core.addTargetFault({ TargetFaultKind::NoReply, 1, -1, -1, 0 });
    openFaultlog(path);
    core.clearLog();
    int rowCount = -1;
    int columnCount = -1;
    ASSERT_TRUE(withHistory([&](CAlarmHistDlg& dlg) {
        rowCount = dlg.List()->rowCount();
        columnCount = dlg.List()->columnCount();
    }));
    EXPECT_EQ(rowCount, 0);
    // A failed upload still builds the header from the template; only the rows are missing.
    EXPECT_EQ(columnCount, kTitles.size()) << "the columns stay";
    ASSERT_EQ(prompt.boxes.size(), 1u) << prompt.texts().join(u'\n').toStdString();
    EXPECT_TRUE(prompt.boxes[0].text.contains(QString::fromUtf8(r.says)))
        << prompt.boxes[0].text.toStdString();
    EXPECT_EQ(prompt.boxes[0].icon, ServiceIcon::Error);
    // For a refused count the list is empty, so the count is checked before the first memory
    // request.
    EXPECT_EQ(memoryReads(), r.reads);
}

// 2048 records would be 65536 bytes, one more than a 16-bit length can hold. Four records are 128
// bytes, read as 100 and 28; the second request starts at 00100200h + 64h, the address named in
// the message.
INSTANTIATE_TEST_SUITE_P(Cases, HistoryRefusals,
    ::testing::Values(RefusalRow { "count_2048", 2048, 0, false, "reports 2048 alarm history records", {} },
        RefusalRow { "count_negative", -1, 0, false, "reports -1 alarm history records", {} },
        RefusalRow { "upload_fails", 4, 1, false, "failed at 00100264h",
            { { kHistoryStart, 100 }, { kHistoryStart + 100, 28 } } },
        RefusalRow { "no_alahis", 3, 0, true, "IPA for alarm history upload are undefined", {} }),
    [](const auto& info) { return std::string(info.param.name); });

// Sets TZ for one test, so that a local time would differ from UTC by hours.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone)
    {
        const char* old = std::getenv("TZ");
        had = old != nullptr;
        // The text is copied before setenv(), which may invalidate the pointer that getenv()
        // returned.
        if (had)
            saved = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard()
    {
        // An unset TZ and an empty one mean different things to the C library, so a variable that
        // was not there is removed again instead of being set to "".
        if (had)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had = false;
    std::string saved;
};

TEST_F(HistoryLive, SavesTheTableAsTabSeparatedUtf8WithTheTimeInUtc)
{
    // Tokyo is nine hours ahead of UTC all year, so a local time written by mistake would lie far
    // beyond `after`.
    ZoneGuard tokyo("Asia/Tokyo");
    const QString path = fixture();
    serve(path, 3, threeRecords());
    const QString file = dir.filePath(QStringLiteral("history.txt"));
    {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(5000, 'x')); // replaced whole, not overwritten in part
    }
    // Stands in for the file dialog, which would otherwise wait for a user.
    history.saveFileName = [&](QWidget*) { return file; };
    openFaultlog(path);
    QDateTime before;
    QDateTime after;
    ASSERT_TRUE(withHistory([&](CAlarmHistDlg& dlg) {
        before = QDateTime::currentDateTimeUtc();
        dlg.SaveButton()->click();
        after = QDateTime::currentDateTimeUtc();
    }));
    ASSERT_EQ(prompt.texts(), QStringList({ "File succesfully written" }));
    EXPECT_EQ(prompt.boxes[0].icon, ServiceIcon::None);
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();

    const qsizetype firstEnd = bytes.indexOf("\r\n");
    ASSERT_GT(firstEnd, 0);
    const QByteArray first = bytes.left(firstEnd);
    const QByteArray prefix = "ALARM HISTORY BUFFER\t\t\t\t";
    ASSERT_TRUE(first.startsWith(prefix)) << first.toStdString();
    const QString stamp = QString::fromUtf8(first.mid(prefix.size()));
    const QRegularExpressionMatch m
        = QRegularExpression(QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) UTC$"))
              .match(stamp);
    ASSERT_TRUE(m.hasMatch()) << stamp.toStdString();
    const QDateTime local = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // fromString() gives a local time, here Tokyo's. Its date and time are taken over unchanged
    // and declared to be UTC, which is what the stamp says.
    const QDateTime when(local.date(), local.time(), Qt::UTC);
    // Whole seconds are compared because the stamp has no fraction: a save at 12:00:00.700 is
    // stamped 12:00:00, which in milliseconds would be earlier than `before`.
    EXPECT_GE(when.toSecsSinceEpoch(), before.toSecsSinceEpoch()) << stamp.toStdString();
    EXPECT_LE(when.toSecsSinceEpoch(), after.toSecsSinceEpoch()) << stamp.toStdString();

    // The rest: the header, an empty line, one line per record; every cell
    // followed by a tab, a tab inside a title turned into a blank.
    QByteArray rest = "\r\n"
                      "Idx\tAlarm code\tCurrent\tSpeed\tTemperature "
                      "(C)\tHours\tRunning\tBeyond\tVoltage\tAcross\tLevel\t\r\n"
                      "\r\n";
    const QStringList alarms { "Drive overtemperature", "No alarms", "Undervoltage" };
    for (int r = 0; r < kFields.size(); ++r) {
        QStringList cells = kFields[r];
        cells.insert(1, alarms[r]);
        rest += cells.join(u'\t').toUtf8() + "\t\r\n";
    }
    // The 2 skips the line end of the first line; the line end that begins `rest` is then the
    // empty line below it.
    EXPECT_EQ(bytes.mid(firstEnd + 2), rest);
}

TEST_F(HistoryLive, ASaveThatCannotBeWrittenSaysSoAndLeavesNoFile)
{
    const QString path = fixture();
    serve(path, 3, threeRecords());
    // Opening a file for writing does not create missing folders, so the save fails at the open.
    const QString file = dir.filePath(QStringLiteral("no-such-folder/history.txt"));
    history.saveFileName = [&](QWidget*) { return file; };
    openFaultlog(path);
    ASSERT_TRUE(withHistory([&](CAlarmHistDlg& dlg) { dlg.SaveButton()->click(); }));
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_TRUE(prompt.boxes[0].text.startsWith(QStringLiteral("Error opening file")))
        << prompt.boxes[0].text.toStdString();
    EXPECT_TRUE(prompt.boxes[0].text.contains(QStringLiteral("no-such-folder")))
        << prompt.boxes[0].text.toStdString();
    EXPECT_EQ(prompt.boxes[0].icon, ServiceIcon::Error);
    EXPECT_FALSE(QFile::exists(file));
}

// The PDF's text, page by page (pdftotext separates pages by form feeds).
QStringList pdfPages(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), { QStringLiteral("-layout"), pdf, QStringLiteral("-") });
    // waitForFinished() is also false when the program could not be started, so a missing
    // pdftotext is reported as a failure and does not look like an empty PDF.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "pdftotext (Debian poppler-utils) did not run: " << p.errorString().toStdString()
                      << p.readAllStandardError().toStdString();
        return {};
    }
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(u'\f');
    // The form feed after the last page leaves an empty piece at the end of the split, which would
    // count as one page too many.
    while (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

TEST_F(HistoryLive, PrintsEveryRowOverAsManyPagesAsTheyNeed)
{
    constexpr int kCount = 150;
    const QString path = fixture();
    QByteArray records;
    // Each row carries its index three times: as Idx, as the speed, and as the current, since (200
    // + 10 * i - 200) / 10 is i. Row 149 has raw 1690, well within 16 bits. The alarm runs through
    // the four lowest bits.
    for (int i = 0; i < kCount; ++i)
        records += record({ 1u << (i % 4), static_cast<uint16_t>(200 + 10 * i), i, 0, 0, 0, 0, 0, 0 });
    serve(path, kCount, records);
    const QString pdf = dir.filePath(QStringLiteral("history.pdf"));
    history.choosePrinter = [&](QPrinter& printer, QWidget*) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setPageOrientation(QPageLayout::Landscape);
        return true;
    };
    openFaultlog(path);
    ASSERT_TRUE(withHistory([&](CAlarmHistDlg& dlg) { dlg.PrintButton()->click(); }));
    EXPECT_TRUE(prompt.questions.empty()) << "the table fits an A4 page across";
    EXPECT_TRUE(prompt.boxes.empty()) << prompt.texts().join(u'\n').toStdString();
    const QStringList pages = pdfPages(pdf);
    ASSERT_GE(pages.size(), 2) << "150 rows do not fit one page";
    std::vector<int> printed;
    // Group 1 is the index, 3 the current and 4 the speed. Titles and time stamps do not match and
    // are skipped.
    const QRegularExpression rowLine(
        QStringLiteral("^\\s*(\\d+)\\s+(Overcurrent|Overvoltage|Undervoltage|Drive "
                       "overtemperature)\\s+(-?\\d+)\\s+(-?\\d+) rpm"));
    for (const QString& page : pages) {
        EXPECT_TRUE(page.contains(QStringLiteral("ALARM HISTORY BUFFER"))) << "the title on every page";
        EXPECT_TRUE(
            page.contains(QRegularExpression(QStringLiteral("Idx\\s+Alarm code\\s+Current\\s+Speed"))))
            << "the header on every page";
        EXPECT_TRUE(page.contains(
            QRegularExpression(QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC"))));
        for (const QString& line : page.split(u'\n')) {
            const QRegularExpressionMatch m = rowLine.match(line);
            if (!m.hasMatch())
                continue;
            const int idx = m.captured(1).toInt();
            printed.push_back(idx);
            EXPECT_EQ(m.captured(3).toInt(), idx) << line.toStdString();
            EXPECT_EQ(m.captured(4).toInt(), idx) << line.toStdString();
        }
    }
    std::vector<int> all(kCount);
    for (int i = 0; i < kCount; ++i)
        all[static_cast<size_t>(i)] = i;
    // Comparing the whole sequence catches a row lost, repeated or moved at a page break.
    EXPECT_EQ(printed, all) << "every row once, in order";
}

TEST_F(HistoryLive, ATableWiderThanThePageAsksFirst)
{
    const QString path = fixture();
    serve(path, 3, threeRecords());
    // "No" comes first, and each pass has its own file name, so the check that no file exists
    // cannot be misled by the other pass.
    for (const bool yes : { false, true }) {
        const QString pdf = dir.filePath(QStringLiteral("narrow-%1.pdf").arg(yes));
        history.choosePrinter = [&](QPrinter& printer, QWidget*) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            printer.setPageSize(QPageSize(QPageSize::A7));
            return true;
        };
        // Clears the questions of the pass before, so that the count of one below holds for each
        // pass.
        prompt = RecordingPrompt {};
        prompt.answers = { yes };
        openFaultlog(path);
        ASSERT_TRUE(withHistory([&](CAlarmHistDlg& dlg) { dlg.PrintButton()->click(); }));
        ASSERT_EQ(prompt.questions.size(), 1u);
        EXPECT_EQ(prompt.questions[0].text, QStringLiteral("Text exceeds page size\nContinue printing ?"));
        EXPECT_EQ(QFile::exists(pdf), yes) << "No prints nothing";
        // The old window has to go before the next openFaultlog(), which builds the new one before
        // the assignment would destroy the old, and both would use the same port.
        faultlog.reset();
    }
}

} // namespace
