// The compare task: with the drive (simulator), with another configuration
// file, with the defaults; the report, its path and its style sheet, the
// configuration untouched afterwards. The report is rendered with xsltproc
// and the shipped Compare.xsl, and the page it gives is read back.
#include "ConnectionTestSupport.h"

#include "document/CompareTask.h"
#include "document/ParTask.h"
#include "document/ParTaskRunner.h"
#include "document/ValuePath.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdlib>

#include <sys/stat.h>

using namespace conntest;
using ulvek::drivesim::Fault;

namespace {

// Runs compare tasks from start to written report and checks the entries the task keeps, the XML
// on disk and the page xsltproc makes of it. A fixture loads a device template, the test changes
// values in the configuration, the simulated drive or a second file, and compare() runs the task
// through a runner that is kept so its entries can be read. Snapshots from before and after show
// that the configuration gets its own values back. Running with and without script events selects
// two ways through the task, which must give the same result.
const char* kCompareTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<devicetemplate>
  <deviceconfig>
    <parameters>
      <par ipa="1" name="Speed" typepar="short" typetarg="short" defval="10" um="rpm" aggregable="true"><menu id="1"/></par>
      <par ipa="2" name="Ramp &lt;up&gt;" typepar="float" typetarg="float" defval="1.5" form="%.2f" um="$P1$" descr="Ramp &amp; &lt;b&gt;time&lt;/b&gt;" aggregable="true"><menu id="1"/></par>
      <par ipa="3" name="Torque" typepar="short" typetarg="short" defval="30" aggregable="true"><menu id="2"/></par>
      <par ipa="4" name="Limit" typepar="short" typetarg="short" defval="40" aggregable="false"><menu id="2"/></par>
      <par ipa="5" name="Shown" typepar="short" typetarg="short" defval="50" readonly="yes"><menu id="1"/></par>
      <par ipa="9" name="Key" typepar="unsignedShort" typetarg="unsignedShort" defval="9"><menu id="1"/></par>
      <par ipa="10" name="Label" typepar="stringex8" typetarg="stringex8" defval="drive" aggregable="true"><menu id="1"/></par>
      <par ipa="20" name="Pin" typepar="stringex8" typetarg="stringex8" defval="0000" password="9"><menu id="2"/></par>
    </parameters>
    <menus><menu id="1" level="0" name="Motor"/><menu id="2" level="0" name="Limits"/></menus>
    <options>
      <option name="READMULTIPLEPARS_MAXREGS">%1</option>
    </options>
  </deviceconfig>
  <deviceinfo name="CMPTEST" caption="Compare test drive" version="1.0"/>
</devicetemplate>
)";

// Plays the user at the failure question. Answers are used up in order, and what was asked is kept
// so that a test can check the number of questions.
class AnswerPrompt : public IParTaskPrompt {
public:
    std::vector<int> answers;
    std::vector<QString> asked;
    std::vector<QString> messages;
    std::function<void()> onAsk; // runs while the question is open
    int AskFailure(const QString& text) override
    {
        asked.push_back(text);
        if (onAsk)
            onAsk();
        // The current question is already in asked, so the first one finds size 1 and takes
        // answers[0]. When the answers run out the reply is Ignore: an unexpected question does
        // not stop the run, but it shows in asked.size().
        return asked.size() <= answers.size() ? answers[asked.size() - 1] : partask::Ignore;
    }
    void ShowMessage(const QString& text) override { messages.push_back(text); }
};

// One row of the rendered page.
struct PageRow {
    QString ipa, name, file, other;
    bool notComparable = false;
};

// Common ground of the fixture tests: a private report folder, the template, and helpers that run
// a compare and read back its entries, its report and the saved configuration. The helpers look at
// the latest run, because each compare() replaces the runner.
class CompareFixture : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        // The default report path follows TEMP, so the reports land below the test's own
        // directory. A test that expects no report can therefore look for temp/ReportCompare.xml
        // without finding one from another test.
        qputenv("TEMP", dir.filePath(QStringLiteral("temp")).toUtf8());
    }
    void TearDown() override
    {
        qunsetenv("TEMP");
        SimFixture::TearDown();
    }
    QByteArray templateText() const override
    {
        // arg() fills the %1 of READMULTIPLEPARS_MAXREGS. The "%.2f" of the form attribute
        // survives because a place marker needs a digit right after the percent sign.
        return QString::fromUtf8(kCompareTemplate).arg(maxRegs).toUtf8();
    }
    ParTaskContext context()
    {
        ParTaskContext c;
        c.db = &db;
        c.comm = &comm;
        c.programDataPath = QStringLiteral(ULVEK_SOURCE_DIR "/resources/catalog/Ulvek_Nomira/");
        c.catalogPath = dir.path();
        c.docFileName = QStringLiteral("mine.uln");
        // The callbacks write into the fixture's members, so the fixture has to be there for as
        // long as the runner may call them.
        c.setLastReport = [this](const QString& p) { lastReport = p; };
        c.message = [this](const QString& t) { prompt.messages.push_back(t); };
        return c;
    }
    // Runs one compare to its end and answers whether it succeeded. The runner stays in its member
    // after the run, because entries() and the checks on Comparison() read from it; the next call
    // destroys it together with its entries.
    bool compare(int mode, const QString& other = {}, bool shownOnly = false)
    {
        CompareOptions o;
        o.mode = mode;
        o.otherFile = other;
        o.shownOnly = shownOnly;
        o.dateText = QStringLiteral("17.12.2026");
        o.reportPath = reportPath;
        runner = std::make_unique<CParTaskRunner>(context(), partask::Compare, prompt);
        runner->SetPollInterval(2);
        runner->SetCompareOptions(o);
        return runner->Run();
    }
    // Answers a copy, and an empty list when nothing has run or the runner has no comparison. A
    // test that expects entries should therefore check the size before it indexes.
    std::vector<CCompareTask::Entry> entries() const
    {
        return runner && runner->Comparison() ? runner->Comparison()->Entries()
                                              : std::vector<CCompareTask::Entry> {};
    }
    std::vector<int> ipas() const
    {
        std::vector<int> out;
        for (const auto& e : entries())
            out.push_back(e.ipa);
        return out;
    }
    // The entries as text, for a readable difference.
    std::vector<std::string> entryLines() const
    {
        std::vector<std::string> out;
        for (const CCompareTask::Entry& e : entries())
            out.push_back(QStringList { QString::number(e.ipa), e.name, e.shortDescr, e.unit, e.descr,
                e.configText, e.otherText, e.notComparable ? QStringLiteral("nc") : QString() }
                              .join(u'|')
                              .toStdString());
        return out;
    }
    // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and cannot
    // be used in a function that answers one. If the file cannot be opened, the result is empty
    // and the failure is already recorded.
    QByteArray reportOnDisk() const
    {
        QFile f(lastReport);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << lastReport.toStdString();
        return f.readAll();
    }
    std::vector<double> twinValues()
    {
        std::vector<double> out;
        for (const DBPARS& p : db.GetParTable(true))
            out.push_back(p.twin->val);
        return out;
    }
    // The configuration as it would be saved.
    QByteArray saved()
    {
        // Each call overwrites the same snapshot file and answers its bytes, so an earlier state
        // survives only in the QByteArray the caller kept.
        const QString path = dir.filePath(QStringLiteral("snapshot.uln"));
        EXPECT_TRUE(db.SaveConfiguration(path));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    // The drive holds the configuration's values.
    void driveLikeConfiguration()
    {
        // The second number goes with the type in the template: 1 for the short parameters, 3 for
        // the unsignedShort 9, 5 for the float 2 and 20 for the stringex8 10. Ipas 5 and 20 are
        // not set here. A failing ASSERT leaves this helper only; the calling test goes on.
        for (int ipa : { 1, 3, 4, 9 })
            ASSERT_TRUE(core.setParameter({ ipa, ipa == 9 ? 3 : 1, par(ipa)->val, QString(), 0 }));
        ASSERT_TRUE(core.setParameter({ 2, 5, par(2)->val, QString(), 0 }));
        ASSERT_TRUE(core.setParameter({ 10, 20, 0, RecText(par(10)->valStr), 8 }));
    }
    // xsltproc with the report's own xml-stylesheet instruction; the rows of
    // the page it gives.
    std::vector<PageRow> render(const QString& report)
    {
        QProcess p;
        // Only the report is named on the command line, so xsltproc has to find the sheet through
        // the instruction inside it. A wrong href fails here even when the XML itself is right.
        p.start(QStringLiteral("xsltproc"), { report });
        EXPECT_TRUE(p.waitForFinished(20000)) << "xsltproc (Debian package xsltproc) must be installed";
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        const QByteArray page = p.readAllStandardOutput();
        std::vector<PageRow> rows;
        // The page is read as XML, so the sheet's output must be well formed. Rows count only with
        // the class "difference"; cells outside such a row, a heading for example, are passed
        // over.
        QXmlStreamReader r(page);
        PageRow row;
        bool inRow = false;
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement() && r.name() == u"tr"
                && r.attributes().value(QStringLiteral("class")) == u"difference") {
                row = {};
                inRow = true;
            } else if (inRow && r.isStartElement() && r.name() == u"td") {
                // The class has to be copied before the text is read: readElementText() moves the
                // reader on to the cell's end tag, where the attributes are gone. It also raises
                // an error if a cell contains a child element.
                const QString cls = r.attributes().value(QStringLiteral("class")).toString();
                const QString t = r.readElementText();
                if (cls == u"ipa")
                    row.ipa = t;
                else if (cls == u"name")
                    row.name = t;
                else if (cls == u"file")
                    row.file = t;
                else if (cls == u"other")
                    row.other = t;
                else if (cls == u"nc")
                    row.notComparable = true;
            } else if (inRow && r.isEndElement() && r.name() == u"tr") {
                rows.push_back(row);
                inRow = false;
            }
        }
        // atEnd() is true after a parse error as well, so the loop also ends on a broken page.
        // Without this check the rows collected up to that point would pass for the whole page.
        EXPECT_FALSE(r.hasError()) << r.errorString().toStdString() << "\n" << page.toStdString();
        return rows;
    }

    // Goes into the template through templateText(), so a fixture that wants another value sets it
    // before the base SetUp() runs.
    int maxRegs = 100;
    // Empty selects the default name in the folder TEMP gives; a test that wants its own place
    // sets it before compare().
    QString reportPath;
    // Declared before runner, which is built with it: members are destroyed in reverse order, so
    // the runner goes first.
    AnswerPrompt prompt;
    std::unique_ptr<CParTaskRunner> runner;
    QString lastReport;
};

// ---------------------------------------------------------------- the drive

TEST_F(CompareFixture, DriveCompareReportsExactlyTheTwoDifferences)
{
    connect();
    driveLikeConfiguration();
    ASSERT_TRUE(core.setParameter({ 2, 5, 2.25, QString(), 0 }));
    ASSERT_TRUE(core.setParameter({ 10, 20, 0, QStringLiteral("pump<&>"), 8 }));
    // Taken after the drive is set and before the compare, so the later comparison of bytes covers
    // just what the task did.
    const QByteArray before = saved();

    ASSERT_TRUE(compare(partask::CompareDrive));

    // Ipa 2 holds 1.5 against 2.25 and ipa 10 "drive" against the new text. The others have the
    // configuration's values in the drive and must not show up.
    EXPECT_EQ(ipas(), (std::vector<int> { 2, 10 }));
    ASSERT_EQ(entries().size(), 2u);
    EXPECT_EQ(entries()[0].configText, QStringLiteral("1.50"));
    EXPECT_EQ(entries()[0].otherText, QStringLiteral("2.25"));
    EXPECT_EQ(entries()[1].otherText, QStringLiteral("pump<&>"));
    // A unit that names a parameter shows that parameter's value.
    EXPECT_EQ(entries()[0].unit, QStringLiteral("10"));
    EXPECT_EQ(saved(), before) << "the configuration is unchanged";
    // The marks: the configuration's value against the drive's.
    EXPECT_TRUE(comm.IsParInSync(1));
    EXPECT_FALSE(comm.IsParInSync(2));
    EXPECT_FALSE(comm.IsParInSync(10));
    EXPECT_EQ(lastReport, dir.filePath(QStringLiteral("temp/ReportCompare.xml")));
    QFile report(lastReport);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QByteArray written = report.readAll();
    EXPECT_TRUE(written.contains(R"(IPA="2" UM="10")"));
    // The sheet instruction names the type, the sheet's XSLT version and the sheet.
    const QByteArray sheet
        = CCompareTask::StyleSheetHref(QStringLiteral(ULVEK_SOURCE_DIR "/resources/catalog/Ulvek_Nomira/Compare.xsl"))
              .toUtf8();
    // The instruction's values stand in single quotes, so the href itself must not contain one;
    // HrefIsAFileUrl shows an apostrophe written as %27.
    EXPECT_TRUE(written.contains("<?xml-stylesheet type='text/xsl' version='1.0' href='" + sheet + "'?>"))
        << written.left(300).toStdString();

    // The shipped sheet shows exactly these rows, the texts escaped.
    const std::vector<PageRow> rows = render(lastReport);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].ipa, QStringLiteral("2"));
    // The reader undoes one level of escaping. A name escaped twice on its way to the page would
    // come back as "Ramp &lt;up&gt;" and fail here.
    EXPECT_EQ(rows[0].name, QStringLiteral("Ramp <up>"));
    EXPECT_EQ(rows[0].file, QStringLiteral("1.50"));
    EXPECT_EQ(rows[0].other, QStringLiteral("2.25"));
    EXPECT_EQ(rows[1].other, QStringLiteral("pump<&>"));
}

// A drive compare without script events takes each record once: it is
// compared, given its value back and written into the report in one pass,
// and the read leaves the twins of its records alone (a parameter outside
// the compare read meanwhile still reaches its twin). With script events (a
// handler may look at any value meanwhile) it goes through separate passes
// and the twins as before. Both roads give the same entries, report, marks
// and values; the first unit names a parameter further down the list, so
// it shows that parameter's value only once every value is back.
const char* kRoadsTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<devicetemplate>
  <deviceconfig>
    <parameters>
      <par ipa="1" name="Ramp" typepar="float" typetarg="float" defval="1.5" form="%.2f" um="$P3$" aggregable="true"><menu id="1"/></par>
      <par ipa="3" name="Speed" typepar="short" typetarg="short" defval="10" um="rpm" aggregable="true"><menu id="1"/></par>
      <par ipa="4" name="Limit" typepar="short" typetarg="short" defval="40" aggregable="false"><menu id="1"/></par>
      <par ipa="5" name="Trim" typepar="short" typetarg="short" defval="50" um="$P3$" aggregable="false"><menu id="1"/></par>
      <par ipa="6" name="Same" typepar="short" typetarg="short" defval="60" aggregable="true"><menu id="1"/></par>
      <par ipa="20" name="Label" typepar="stringex8" typetarg="stringex8" defval="drive" aggregable="true"><menu id="1"/></par>
      <par ipa="30" name="Status" typepar="short" typetarg="short" defval="70" readonly="yes"><menu id="1"/></par>
    </parameters>
    <menus><menu id="1" level="0" name="Motor"/></menus>
    <options>
      <option name="READMULTIPLEPARS_MAXREGS">%1</option>
    </options>
  </deviceconfig>
  <deviceinfo name="ROADS" caption="Compare roads drive" version="1.0"/>
</devicetemplate>
)";

// The parameters the compare takes, in the order of the report. Status, ipa 30, is missing on
// purpose: it is read-only and stands for a parameter outside the compare.
const int kRoadsIpas[] = { 1, 3, 4, 5, 6, 20 };

class CompareRoads : public CompareFixture {
protected:
    QByteArray templateText() const override { return QString::fromUtf8(kRoadsTemplate).arg(maxRegs).toUtf8(); }

    // Everything one run leaves behind, copied out because the second run replaces the runner, the
    // report file and the marks. The vectors inSync, values, twins and texts follow the order of
    // kRoadsIpas.
    struct Outcome {
        std::vector<CCompareTask::Entry> entries;
        std::vector<std::string> rows; // the entries as text, for a readable difference
        QByteArray report;
        std::vector<bool> inSync;
        std::vector<double> values, twins;
        std::vector<QString> texts;
        QByteArray configuration;
        // The twins of Ramp and Speed while their records held the drive's
        // values (the read had stored them; the compare had not ended).
        std::vector<double> twinsWhileRead;
        // The twin of Status, which the compare does not take, read while it ran.
        double statusTwin = 0;
    };

    Outcome run()
    {
        Outcome o;
        // The drive: everything but Same differs; Trim's read fails and is ignored.
        core.clearFaults();
        // Trim is ipa 5 and sits at registers 10 and 11: the first register is twice the ipa, just
        // as ShownListReadsExactlyTheSelectedRecords finds 3, 4 and 20 at 6, 8 and 40.
        core.addFault(Fault::exception(ulvek::drivesim::ServerDeviceFailure, 10, 11));
        // A fresh prompt for each run; otherwise the second run would count the first one's
        // question too and asked.size() would be 2.
        prompt = AnswerPrompt();
        prompt.answers = { partask::Ignore };
        // Meanwhile a value of a parameter outside the compare is read.
        prompt.onAsk = [&] { comm.FireReadEvents(par(30), 99, true); };
        host.onModified = [&] {
            // The handler can be called at other moments too. Only when Ramp and Speed both hold
            // the drive's 2.25 and 77 in their records is the state the one to be sampled.
            if (par(1)->val != 2.25 || par(3)->val != 77)
                return;
            std::lock_guard<std::mutex> g(comm.DataMutex());
            o.twinsWhileRead = { par(1)->twin->val, par(3)->twin->val };
        };
        EXPECT_TRUE(compare(partask::CompareDrive));
        // The handler refers to o, a local of this call, so it has to go before the function
        // returns and the next change calls it.
        host.onModified = nullptr;
        EXPECT_EQ(prompt.asked.size(), 1u);
        o.entries = entries();
        o.rows = entryLines();
        o.report = reportOnDisk();
        for (int ipa : kRoadsIpas) {
            o.inSync.push_back(comm.IsParInSync(ipa));
            o.values.push_back(par(ipa)->val);
            o.twins.push_back(par(ipa)->twin->val);
            o.texts.push_back(RecText(par(ipa)->valStr));
        }
        o.configuration = saved();
        o.statusTwin = par(30)->twin->val;
        return o;
    }
};

// Runs the same compare twice over the same starting values, first without script events and then
// with them, and checks the first outcome in detail and the second against it.
TEST_F(CompareRoads, OnePassAndSeparatePassesGiveTheSameResult)
{
    connect();
    QString text;
    for (int ipa : kRoadsIpas)
        ASSERT_TRUE(comm.FormatParValue(par(ipa), text, valuekind::Value, false));
    // What the drive holds against the configuration: Ramp 2.25 for 1.5, Label a text that needs
    // escaping for "drive", Speed 77 for 10, Limit 41 for 40, and Same 60 for 60.
    ASSERT_TRUE(core.setParameter({ 1, 5, 2.25, QString(), 0 }));
    ASSERT_TRUE(core.setParameter({ 20, 20, 0, QStringLiteral("pump<&>"), 8 }));
    ASSERT_TRUE(core.setParameter({ 3, 1, 77, QString(), 0 }));
    ASSERT_TRUE(core.setParameter({ 4, 1, 41, QString(), 0 }));
    ASSERT_TRUE(core.setParameter({ 6, 1, 60, QString(), 0 }));
    par(30)->val = 99; // what Status reads meanwhile (its twin still holds the template's 70)
    const QByteArray before = saved();

    // No script events selects the single pass. The second run starts from what this one left, so
    // it relies on the values having been given back.
    comm.SetScriptEvents(nullptr);
    const Outcome onePass = run();
    comm.SetScriptEvents(&events); // the fixture's recording events: no conversions
    const Outcome separate = run();

    // Six parameters are compared and Same is equal, which leaves 1, 3, 4, 5 and 20. Trim is among
    // them although its value was never read: it is listed as not comparable.
    ASSERT_EQ(onePass.entries.size(), 5u);
    EXPECT_EQ(onePass.entries[0].ipa, 1);
    EXPECT_EQ(onePass.entries[0].configText, QStringLiteral("1.50"));
    EXPECT_EQ(onePass.entries[0].otherText, QStringLiteral("2.25"));
    EXPECT_EQ(onePass.entries[0].unit, QStringLiteral("10")) << "Speed's value in the configuration, not the drive's 77";
    EXPECT_EQ(onePass.entries[1].otherText, QStringLiteral("77"));
    EXPECT_EQ(onePass.entries[2].otherText, QStringLiteral("41"));
    EXPECT_EQ(onePass.entries[3].ipa, 5);
    EXPECT_TRUE(onePass.entries[3].notComparable);
    EXPECT_EQ(onePass.entries[3].unit, QStringLiteral("10"));
    EXPECT_EQ(onePass.entries[4].otherText, QStringLiteral("pump<&>"));
    EXPECT_EQ(onePass.configuration, before) << "the configuration is unchanged";
    // In the order 1, 3, 4, 5, 6, 20: only Same is in step with the drive. Trim counts as out of
    // step because its read failed.
    EXPECT_EQ(onePass.inSync, (std::vector<bool> { false, false, false, false, true, false }));
    EXPECT_EQ(onePass.twins, onePass.values) << "the secondary table holds the configuration's values";

    EXPECT_EQ(separate.rows, onePass.rows);
    EXPECT_TRUE(separate.report == onePass.report) << separate.report.toStdString() << onePass.report.toStdString();
    EXPECT_EQ(separate.inSync, onePass.inSync);
    EXPECT_EQ(separate.values, onePass.values);
    EXPECT_EQ(separate.twins, onePass.twins);
    EXPECT_EQ(separate.texts, onePass.texts);
    EXPECT_EQ(separate.configuration, before);

    // While the records held the drive's values, the secondary table kept
    // the configuration's without scripts; with them it had the drive's.
    EXPECT_EQ(onePass.twinsWhileRead, (std::vector<double> { 1.5, 10 }));
    EXPECT_EQ(separate.twinsWhileRead, (std::vector<double> { 2.25, 77 }));
    // A parameter the compare does not take keeps what was read meanwhile, twin included.
    for (const Outcome* o : { &onePass, &separate })
        EXPECT_EQ(o->statusTwin, 99);
}

// One parameter at a time, so that a failing request names one parameter.
class CompareSingles : public CompareFixture {
protected:
    void SetUp() override
    {
        // Set before the base SetUp(), so that a template made there already carries 0.
        maxRegs = 0;
        CompareFixture::SetUp();
    }
};

TEST_F(CompareSingles, IgnoreMidCompareKeepsEarlierDifferencesAndMarksTheSkippedOne)
{
    connect();
    driveLikeConfiguration();
    ASSERT_TRUE(core.setParameter({ 1, 1, 11, QString(), 0 }));
    ASSERT_TRUE(core.setParameter({ 4, 1, 44, QString(), 0 }));
    const QByteArray before = saved();
    core.addFault(Fault::failNth(3)); // ipa 3
    prompt.answers = { partask::Ignore };

    ASSERT_TRUE(compare(partask::CompareDrive));

    ASSERT_EQ(prompt.asked.size(), 1u);
    // Ipa 1 differs with 11 against 10 before the failure and ipa 4 with 44 against 40 after it;
    // ipa 3 stands between them as the one that could not be read. Ipa 2 is equal and stays out.
    EXPECT_EQ(ipas(), (std::vector<int> { 1, 3, 4 }));
    ASSERT_EQ(entries().size(), 3u);
    EXPECT_FALSE(entries()[0].notComparable);
    EXPECT_TRUE(entries()[1].notComparable) << "never reported as equal";
    EXPECT_TRUE(entries()[1].configText.isEmpty() && entries()[1].otherText.isEmpty());
    EXPECT_EQ(saved(), before);
    const std::vector<PageRow> rows = render(lastReport);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[1].notComparable);
}

TEST_F(CompareSingles, ValuesCannotBeChangedWhileItRuns)
{
    connect();
    driveLikeConfiguration();
    const QByteArray before = saved();
    // The fault is there to open the question in the middle of the run, after one parameter has
    // been read and while others are still to come.
    core.addFault(Fault::failNth(2));
    bool refused = false;
    // While the user decides, automation and pages try to change values.
    prompt.onAsk = [&] {
        Variant v(int32_t(77));
        // Three ways to change a value, each of which must be refused. The chain stops at the
        // first one that gets through, and refused then stays false.
        refused = comm.SetParValue(par(1), 99, true, false) == CParValuePath::Refused
            && !comm.WriteParam(4, v, false) && !comm.SetParFromText(par(3), QStringLiteral("12"));
    };
    prompt.answers = { partask::Ignore };
    ASSERT_TRUE(compare(partask::CompareDrive));
    EXPECT_TRUE(refused);
    // One warning for each of the three attempts at least.
    EXPECT_GE(host.count(HINT_VALUE_WARNING), 3) << "the user is told why";
    EXPECT_EQ(saved(), before) << "nothing was changed or lost";
    EXPECT_EQ(comm.SetParValue(par(1), 12, true, false), CParValuePath::Stored)
        << "afterwards it works again";
}

TEST_F(CompareSingles, AbortRestoresAndWritesNoReport)
{
    connect();
    ASSERT_TRUE(core.setParameter({ 1, 1, 11, QString(), 0 }));
    const QByteArray before = saved();
    core.addFault(Fault::failNth(2));
    prompt.answers = { partask::Abort };
    // A path from an earlier report. An aborted compare has to clear it, so that the old report is
    // not taken for the result of this run.
    lastReport = QStringLiteral("old");
    EXPECT_FALSE(compare(partask::CompareDrive));
    EXPECT_EQ(saved(), before);
    EXPECT_TRUE(lastReport.isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("temp/ReportCompare.xml"))));
}

TEST_F(CompareFixture, NotConnectedFailsWithoutAReport)
{
    // connect() is left out on purpose. The task has to say so in one message and end, with
    // neither a file nor a report path.
    EXPECT_FALSE(compare(partask::CompareDrive));
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("temp/ReportCompare.xml"))));
    EXPECT_TRUE(lastReport.isEmpty());
}

TEST_F(CompareFixture, ShownListReadsExactlyTheSelectedRecords)
{
    connect();
    driveLikeConfiguration();
    ASSERT_TRUE(db.SelectMenu(2, true));
    // Drops the requests made while connecting, which would otherwise be counted among the
    // registers read.
    core.clearLog();
    ASSERT_TRUE(compare(partask::CompareDrive, {}, true));
    // Menu 2 holds 3, 4 and the password 20; only their registers are read.
    std::vector<int> registers;
    // A Modbus read of holding registers has function code 3, two bytes of start address and two
    // of register count, five in all. The address comes high byte first: 00 28 gives 40.
    for (const auto& e : core.log())
        if (e.request.size() >= 5 && uint8_t(e.request[0]) == 0x03)
            registers.push_back((uint8_t(e.request[1]) << 8) | uint8_t(e.request[2]));
    // Sorted and without repeats, so neither the order of the requests nor a register read twice
    // matters, only which ones were asked for.
    std::sort(registers.begin(), registers.end());
    registers.erase(std::unique(registers.begin(), registers.end()), registers.end());
    EXPECT_EQ(registers, (std::vector<int> { 6, 8, 40 }));
}

// ---------------------------------------------------------------- defaults

TEST_F(CompareFixture, DefaultsListTheChangedValues)
{
    // Speed becomes 12 against its default 10, and Label "other" against "drive". There is no
    // connect() here: the defaults come from the template and need no drive.
    par(1)->val = 12;
    CopyRecText(par(10)->valStr, 200, QStringLiteral("other"));
    const QByteArray before = saved();
    ASSERT_TRUE(compare(partask::CompareDefaults));
    EXPECT_EQ(ipas(), (std::vector<int> { 1, 10 }));
    EXPECT_EQ(entries()[0].otherText, QStringLiteral("10"));
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(render(lastReport).size(), 2u);
}

// The default report folder: one made for the report is the user's alone;
// one that was there (TEMP naming a shared folder such as /tmp) keeps its
// rights and sticky bit.
TEST_F(CompareFixture, DefaultReportFolderRightsOnlyForAFolderItMade)
{
    const QString shared = dir.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    // chmod() sets the rights exactly, sticky bit included, while those mkpath() gives depend on
    // the process's umask.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    for (const bool made : { false, true }) {
        SCOPED_TRACE(made ? "made for the report" : "already there");
        const QString folder = made ? shared + QStringLiteral("/mine") : shared;
        qputenv("TEMP", folder.toUtf8());
        ASSERT_TRUE(compare(partask::CompareDefaults));
        EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/ReportCompare.xml")));
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
        // The mask 07777 removes the file type and keeps the sticky bit, so 01777 is checked in
        // full for the folder that was already there. The one the task made must be 0700.
        EXPECT_EQ(st.st_mode & 07777, made ? 0700u : 01777u);
    }
}

// ---------------------------------------------------------------- another file

struct OtherFileRow {
    const char* why;
    std::function<void(CParDatabase& other)> change; // on a copy of the configuration
    // Works on the bytes after saving, for what cannot be reached through a CParDatabase: a
    // missing value, another template name, broken XML.
    std::function<QByteArray(QByteArray)> edit; // on the saved file's bytes
    std::vector<int> differences;
    std::vector<int> notComparable;
    // The two rows that expect a message are the one whose file names another device template,
    // which still gives a report, and the unreadable one, which gives none.
    int messages; // 202 / 203 boxes
    bool report;
    std::function<void(CParDatabase& mine)> mine = {}; // on this configuration
};

// googletest finds this overload by its name and prints the row's title in a failure instead of
// the raw bytes of the struct.
void PrintTo(const OtherFileRow& r, std::ostream* os)
{
    *os << r.why;
}

class CompareOtherFile : public CompareFixture, public ::testing::WithParamInterface<OtherFileRow> { };

TEST_P(CompareOtherFile, Rows)
{
    const OtherFileRow& r = GetParam();
    // The other file: this configuration saved, changed, saved again.
    const QString templatePath = dir.filePath(QStringLiteral("conn.qvt"));
    // Starts from the template the fixture was loaded from, so both sides hold the same values
    // until change or mine alters one.
    CParDatabase other;
    ASSERT_EQ(other.LoadTemplate(templatePath), 0);
    if (r.change)
        r.change(other);
    const QString otherPath = dir.filePath(QStringLiteral("other file's.uln"));
    ASSERT_TRUE(other.SaveConfiguration(otherPath));
    if (r.edit) {
        QFile f(otherPath);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = r.edit(f.readAll());
        f.close();
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // f ends with this block, which flushes and closes the file before the compare opens it.
        f.write(bytes);
    }
    // Has to come before the two snapshots: this change belongs to the state the compare must
    // restore.
    if (r.mine)
        r.mine(db);
    const QByteArray before = saved();
    const std::vector<double> twins = twinValues();

    // With script events (the fixture's, which convert nothing) the compare
    // goes through separate passes; without, it takes each record once.
    // Both give the same entries and report and leave the configuration and
    // its twins as they were.
    std::vector<std::string> separateLines;
    QByteArray separateReport;
    // The separate passes go first because the second round compares its entries and bytes with
    // what they left in separateLines and separateReport.
    for (const bool scripts : { true, false }) {
        SCOPED_TRACE(scripts ? "separate passes" : "one pass");
        comm.SetScriptEvents(scripts ? &events : nullptr);
        // Messages and path are cleared for each round. Otherwise the second would count the first
        // one's boxes, and an old path would pass for a new report.
        prompt.messages.clear();
        lastReport.clear();
        ASSERT_TRUE(compare(partask::CompareFile, otherPath));

        EXPECT_EQ(int(prompt.messages.size()), r.messages);
        EXPECT_EQ(!lastReport.isEmpty(), r.report);
        EXPECT_EQ(saved(), before);
        EXPECT_EQ(twinValues(), twins);
        if (!r.report)
            continue;
        std::vector<int> differences;
        std::vector<int> notComparable;
        for (const auto& e : entries())
            (e.notComparable ? notComparable : differences).push_back(e.ipa);
        EXPECT_EQ(differences, r.differences);
        EXPECT_EQ(notComparable, r.notComparable);
        // Both kinds of entry get a row on the page: the differing ones and those that could not
        // be compared.
        EXPECT_EQ(render(lastReport).size(), r.differences.size() + r.notComparable.size());
        if (scripts) {
            separateLines = entryLines();
            separateReport = reportOnDisk();
        } else {
            EXPECT_EQ(entryLines(), separateLines);
            EXPECT_TRUE(reportOnDisk() == separateReport) << reportOnDisk().toStdString();
        }
    }
}

// The file without the value of ipa.
QByteArray removeParval(QByteArray bytes, int ipa)
{
    // The closing quote belongs to the search text, so that ipa 1 does not match 10.
    const QByteArray open = "<parval ipa=\"" + QByteArray::number(ipa) + "\">";
    const int at = int(bytes.indexOf(open));
    // Without the opening tag at is -1 and the bytes go back unchanged. With ipa 4 holding "40" at
    // position 100, the end tag starts at 118 and 118 + 9 - 100 = 27 bytes are removed.
    const int end = int(bytes.indexOf("</parval>", at));
    if (at >= 0 && end > at)
        bytes.remove(at, end + int(qstrlen("</parval>")) - at);
    return bytes;
}

// Replaces the first occurrence only and answers the bytes unchanged when there is none.
QByteArray replaceOnce(QByteArray bytes, const char* from, const char* to)
{
    const int at = int(bytes.indexOf(from));
    if (at >= 0)
        bytes.replace(at, int(qstrlen(from)), to);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(ParTask, CompareOtherFile,
    ::testing::Values(OtherFileRow { "same_device_two_differences",
                          [](CParDatabase& o) {
                              o.GetParByIpa(1)->val = 15;
                              o.GetParByIpa(4)->val = 41;
                          },
                          {}, { 1, 4 }, {}, 0, true },
        OtherFileRow { "other_device_compares_by_ipa", [](CParDatabase& o) { o.GetParByIpa(3)->val = 33; },
            [](QByteArray b) { return replaceOnce(b, "conn.qvt", "Other/drive.qvt"); }, { 3 }, {}, 1, true },
        OtherFileRow { "unreadable_file", {}, [](QByteArray) { return QByteArray("<configuration><oops"); },
            {}, {}, 1, false },
        OtherFileRow { "missing_parval_is_not_comparable", {},
            [](QByteArray b) { return removeParval(b, 4); }, {}, { 4 }, 0, true },
        OtherFileRow { "password_with_the_other_files_key",
            [](CParDatabase& o) {
                // The same password, coded with the other file's key.
                o.GetParByIpa(9)->val = 1234;
                CopyRecText(o.GetParByIpa(20)->valStr, 200, QStringLiteral("4711"));
            },
            {}, { 9 }, {}, 0, true,
            [](CParDatabase& mine) {
                // Both files hold the password 4711, but under the keys 1234 and 9. Only ipa 9 may
                // be listed: ipa 20 is equal once each side is decoded with its own file's key.
                CopyRecText(mine.GetParByIpa(20)->valStr, 200, QStringLiteral("4711"));
            } },
        OtherFileRow { "password_not_decodable",
            [](CParDatabase& o) { CopyRecText(o.GetParByIpa(20)->valStr, 200, QStringLiteral("4711")); },
            [](QByteArray b) {
                const int at = int(b.indexOf("<parval ipa=\"20\">"));
                // The first byte after the tag. Four bytes of the coded password are overwritten
                // by as many others, so the file is still readable XML and only the decoding of
                // this one value fails.
                const int from = at + int(qstrlen("<parval ipa=\"20\">"));
                return b.replace(from, 4, "zzzz");
            },
            {}, { 20 }, 0, true }),
    [](const auto& info) { return std::string(info.param.why); });

// ---------------------------------------------------------------- every kind of value

const char* kEveryKindTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<devicetemplate>
  <deviceconfig>
    <enums>
      <enum id="100"><elem value="0" descr="Off &amp; &lt;idle&gt;"/><elem value="1" descr="On &quot;run&quot;"/><elem value="2" descr="Fehler &#228;&#8364;"/></enum>
    </enums>
    <parameters>
      <par ipa="1" name="Speed" typepar="short" typetarg="short" defval="10" um="rpm"><menu id="1"/></par>
      <par ipa="2" name="Ramp &lt;up&gt; &amp; &quot;down&quot;" typepar="float" typetarg="float" defval="1.5" form="%.3f" um="$P1$" descr="Zeile eins&#10;Zeile zwei&#9;Tab &#228;&#246; &#8364; &#128512;"><menu id="1"/></par>
      <par ipa="3" name="Mask" typepar="unsignedShort" typetarg="unsignedShort" defval="255" form="0x%04X" shortdescr="Bits 'a' &amp; 'b'"><menu id="1"/></par>
      <par ipa="4" name="Offset" typepar="int" typetarg="int" defval="-7" form="[%+6d] ms"><menu id="1"/></par>
      <par ipa="5" name="Gain" typepar="float" typetarg="float" defval="0.25"><menu id="1"/></par>
      <par ipa="6" name="Tiny" typepar="float" typetarg="float" defval="0.000125" form="%10.2E"><menu id="1"/></par>
      <par ipa="7" name="Code" typepar="string4" typetarg="unsignedInt" defval="0"><menu id="1"/></par>
      <par ipa="8" name="Mode" typepar="100" typetarg="unsignedShort" defval="0"><menu id="1"/></par>
      <par ipa="9" name="Key" typepar="unsignedShort" typetarg="unsignedShort" defval="9"><menu id="1"/></par>
      <par ipa="10" name="Label" typepar="stringex8" typetarg="stringex8" defval="drive"><menu id="1"/></par>
      <par ipa="20" name="Pin" typepar="stringex8" typetarg="stringex8" defval="0000" password="9"><menu id="1"/></par>
    </parameters>
    <menus><menu id="1" level="0" name="Motor"/></menus>
  </deviceconfig>
  <deviceinfo name="KINDS &lt;&amp;&gt;" caption="Every kind" version="1.0"/>
</devicetemplate>
)";

class CompareEveryKind : public CompareFixture {
protected:
    // Returned without arg(): "%10.2E" contains %10, which arg() would take for a place marker and
    // replace. This template has no %1 to fill either.
    QByteArray templateText() const override { return kEveryKindTemplate; }

    // Moves every value of `d` away from its template default.
    static void moveValues(CParDatabase& d, int step)
    {
        // Step 0 is used for the configuration and step 1 for the other file, so the two differ
        // from the defaults and from each other. Ipa 9 keeps its value on both sides and is
        // missing from the expected lists.
        d.GetParByIpa(1)->val = 1500 + step;
        d.GetParByIpa(2)->val = 2.125 + step;
        d.GetParByIpa(3)->val = 0xBEEF + step;
        d.GetParByIpa(4)->val = 42 + step;
        d.GetParByIpa(5)->val = 3.75e-5 * (step + 1);
        d.GetParByIpa(6)->val = 123456.789 * (step + 1);
        // Step 0 gives "A<&" and step 1 "A<'", as the apostrophe follows the ampersand. Both carry
        // characters that matter to an XML writer.
        const QString code = QStringLiteral("A<") + QChar(u'&' + step);
        // A string4 has its value twice, as a number and as text, and both are set from the same
        // code so that they agree. The result is dereferenced unchecked, so the code has to be one
        // that can be converted.
        d.GetParByIpa(7)->val = double(*valuepath::String4ValueFromText(code));
        CopyRecText(d.GetParByIpa(7)->valStr, 200, code);
        d.GetParByIpa(8)->val = 1 + step;
        CopyRecText(d.GetParByIpa(10)->valStr, 200, step ? QStringLiteral("pump <&> \"x\" \u00e4") : QStringLiteral("fan"));
        CopyRecText(d.GetParByIpa(20)->valStr, 200, step ? QStringLiteral("4711") : QStringLiteral("1234"));
    }

    // The report on disk against the stream writer's bytes of the task's
    // entries, with the sheet and the root attributes the report names.
    void expectStreamWritersBytes()
    {
        QFile f(lastReport);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << lastReport.toStdString();
        const QByteArray onDisk = f.readAll();
        // The sheet and the root attributes are taken from the report itself, so the test need not
        // know them. Reading removes the escaping, and the writer has to put the same one back.
        QString sheet;
        QList<std::pair<QString, QString>> root;
        QXmlStreamReader r(onDisk);
        while (!r.atEnd() && !r.isStartElement()) {
            r.readNext();
            if (r.isProcessingInstruction() && r.processingInstructionTarget() == u"xml-stylesheet")
                sheet = r.processingInstructionData().toString();
        }
        ASSERT_EQ(r.name(), u"CompareParameters");
        for (const QXmlStreamAttribute& a : r.attributes())
            root.append({ a.qualifiedName().toString(), a.value().toString() });
        const std::vector<CCompareTask::Entry>& entries = runner->Comparison()->Entries();
        QByteArray direct, stream;
        // The fourth argument chooses the writer: true is the direct one, which may decline, false
        // the stream writer. The bytes on disk are then compared with the latter's.
        EXPECT_TRUE(CCompareTask::ReportBytes(sheet, root, entries, true, direct))
            << "every text is one the direct writer writes";
        ASSERT_TRUE(CCompareTask::ReportBytes(sheet, root, entries, false, stream));
        EXPECT_EQ(onDisk, stream);
    }
};

// Integers, floats with decimals, hexadecimal, a prefix and suffix, %g and
// %E, a string4, an enumeration, texts, a password and names that need
// escaping: the report written from the compare's kept texts is, byte for
// byte, what QXmlStreamWriter makes of the same entries.
TEST_F(CompareEveryKind, ReportIsTheStreamWritersBytesForEveryKind)
{
    const std::vector<int> all { 1, 2, 3, 4, 5, 6, 7, 8, 10, 20 };
    // Against the defaults.
    moveValues(db, 0);
    ASSERT_TRUE(compare(partask::CompareDefaults));
    EXPECT_EQ(ipas(), all);
    expectStreamWritersBytes();
    // The unit $P1$ stands for ipa 1, which moveValues() set to 1500 + 0.
    EXPECT_EQ(entries()[1].unit, QStringLiteral("1500")) << "a $P unit shows that parameter's value";
    EXPECT_EQ(entries()[1].name, QStringLiteral("Ramp <up> & \"down\""));
    EXPECT_EQ(entries()[1].descr, QStringLiteral("Zeile eins\nZeile zwei\tTab \u00e4\u00f6 \u20ac \U0001F600"));
    EXPECT_EQ(entries()[2].shortDescr, QStringLiteral("Bits 'a' & 'b'"));

    // Against another file.
    CParDatabase other;
    ASSERT_EQ(other.LoadTemplate(dir.filePath(QStringLiteral("conn.qvt"))), 0);
    moveValues(other, 1);
    const QString otherPath = dir.filePath(QStringLiteral("other <kinds> & more.uln"));
    ASSERT_TRUE(other.SaveConfiguration(otherPath));
    const QByteArray before = saved();
    std::vector<std::string> separateLines;
    for (const bool scripts : { true, false }) {
        SCOPED_TRACE(scripts ? "separate passes" : "one pass");
        comm.SetScriptEvents(scripts ? &events : nullptr);
        ASSERT_TRUE(compare(partask::CompareFile, otherPath));
        EXPECT_EQ(ipas(), all);
        expectStreamWritersBytes();
        EXPECT_EQ(entries()[2].configText, QStringLiteral("0xBEEF"));
        // 0xBEEF + 1 is 0xBEF0, written with the form 0x%04X. Offset is 42 + 1, and %+6d pads
        // "+43" to six places inside the brackets.
        EXPECT_EQ(entries()[2].otherText, QStringLiteral("0xBEF0"));
        EXPECT_EQ(entries()[3].otherText, QStringLiteral("[   +43] ms"));
        EXPECT_EQ(entries()[1].unit, QStringLiteral("1500")) << "the configuration's value of ipa 1";
        EXPECT_EQ(saved(), before);
        if (scripts)
            separateLines = entryLines();
        else
            EXPECT_EQ(entryLines(), separateLines);
    }
}

// ---------------------------------------------------------------- paths

TEST(CompareReportPath, FolderAndNames)
{
    // This test has no fixture and changes TEMP for the whole process, so it keeps the old value
    // and puts it back at the end.
    const QByteArray savedTemp = qgetenv("TEMP");
    qputenv("TEMP", "/data/temp");
    // No name gives the default report in the TEMP folder, a bare name goes into the folder given
    // as second argument, and an absolute path is taken as it is.
    EXPECT_EQ(CCompareTask::ReportPathFor({}, QStringLiteral("/opt/u/")),
        QStringLiteral("/data/temp/ReportCompare.xml"));
    EXPECT_EQ(CCompareTask::ReportPathFor(QStringLiteral("mine.xml"), QStringLiteral("/opt/u/")),
        QStringLiteral("/opt/u/mine.xml"));
    EXPECT_EQ(CCompareTask::ReportPathFor(QStringLiteral("/home/a/r.xml"), QStringLiteral("/opt/u/")),
        QStringLiteral("/home/a/r.xml"));
    // TEMP unset: a folder of this user, never a shared fixed name in /tmp.
    qunsetenv("TEMP");
    const QString folder = CCompareTask::DefaultReportFolder();
    EXPECT_FALSE(folder.isEmpty());
    EXPECT_NE(QDir(folder).absolutePath(), QStringLiteral("/tmp"));
    EXPECT_TRUE(folder.endsWith(QStringLiteral("Ulvek_Nomira"))) << folder.toStdString();
    // The expected parent depends on the machine: the runtime directory if it is set and exists,
    // the user's cache otherwise.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        EXPECT_TRUE(folder.startsWith(runtime));
    else
        EXPECT_TRUE(
            folder.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)));
    if (!savedTemp.isEmpty())
        qputenv("TEMP", savedTemp);
}

TEST(CompareReportPath, HrefIsAFileUrl)
{
    EXPECT_EQ(CCompareTask::StyleSheetHref(QStringLiteral("/opt/u/Compare.xsl")),
        QStringLiteral("file:///opt/u/Compare.xsl"));
    // A space becomes %20 and an apostrophe %27; the latter would otherwise end the single-quoted
    // href in the report's instruction.
    EXPECT_EQ(CCompareTask::StyleSheetHref(QStringLiteral("/opt/my data/it's.xsl")),
        QStringLiteral("file:///opt/my%20data/it%27s.xsl"));
}

// The report's direct UTF-8 writer makes the stream writer's bytes, also
// for texts that need escaping, and leaves to it what it does not write
// plainly.
TEST(CompareReportBytes, DirectWriterMatchesTheStreamWriter)
{
    const QString sheet = QStringLiteral("type='text/xsl' version='1.0' href='file:///opt/my%20data/Compare.xsl'");
    const QList<std::pair<QString, QString>> root { { QStringLiteral("Drive"), QStringLiteral("ULV \"400\" <&>") },
        { QStringLiteral("File"), QStringLiteral("Pumpe Stra\u00dfe.uln") }, { QStringLiteral("DATE"), QString() },
        { QStringLiteral("readRegisters"), QStringLiteral("100") } };
    // Puts the given text into the short description and both value columns, so that one awkward
    // text is tried in several places. A not comparable entry gets no other text.
    const auto entry = [](int ipa, const QString& text, bool notComparable) {
        CCompareTask::Entry e;
        e.ipa = ipa;
        e.name = QStringLiteral("Ramp <up> & \"down\"");
        e.shortDescr = text;
        e.unit = QStringLiteral("\u00b0C");
        e.descr = QStringLiteral("line one\nline two\ttab\rreturn \u20ac \U0001F600");
        e.configText = text;
        e.otherText = notComparable ? QString() : text + QStringLiteral(" >");
        e.notComparable = notComparable;
        return e;
    };
    // Covers a negative and a large ipa, markup, quotes and line breaks, an empty text that is not
    // comparable, and characters of two, three and four UTF-8 bytes.
    const std::vector<CCompareTask::Entry> plain { entry(1, QStringLiteral("1.50"), false),
        entry(-2, QStringLiteral("pump<&>'\"\n\t\r x"), false), entry(30000, QString(), true),
        entry(4, QStringLiteral("\u4e2d\u6587 \u00e4\u00f6\u00fc"), false) };
    QByteArray direct, stream;
    ASSERT_TRUE(CCompareTask::ReportBytes(sheet, root, plain, true, direct));
    ASSERT_TRUE(CCompareTask::ReportBytes(sheet, root, plain, false, stream));
    EXPECT_EQ(direct, stream);

    // What the direct writer leaves to the stream writer.
    struct Case {
        const char* what;
        QString text;
    };
    // Characters that XML 1.0 does not allow in a document, so there is no escape the direct
    // writer could use for them.
    const Case refused[] = {
        { "a control character", QStringLiteral("a\x01b") },
        { "a lone surrogate", QString(QChar(0xD800)) },
        { "U+FFFF", QString(QChar(0xFFFF)) },
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        std::vector<CCompareTask::Entry> entries = plain;
        entries.push_back(entry(5, c.text, false));
        EXPECT_FALSE(CCompareTask::ReportBytes(sheet, root, entries, true, direct));
        // In the first case direct still holds the report made above, so finding it empty shows
        // that a refused call clears its output and leaves no half-written bytes.
        EXPECT_TRUE(direct.isEmpty());
    }
    // No entries: the root closes itself, as the stream writer writes it.
    EXPECT_FALSE(CCompareTask::ReportBytes(sheet, root, {}, true, direct));
    ASSERT_TRUE(CCompareTask::ReportBytes(sheet, root, {}, false, stream));
    EXPECT_TRUE(stream.contains("readRegisters=\"100\"/>"));
}

// The report in a folder whose name has a space and an apostrophe, with the
// sheet beside it: xsltproc follows the href of the instruction.
TEST_F(CompareFixture, ReportInAnAwkwardFolderStillFindsItsSheet)
{
    const QString awkward = dir.filePath(QStringLiteral("Bob's reports/today"));
    ASSERT_TRUE(QDir().mkpath(awkward));
    // An absolute path, so TEMP plays no part here and the report has to be written under just
    // this name.
    reportPath = awkward + QStringLiteral("/report.xml");
    par(1)->val = 12;
    ASSERT_TRUE(compare(partask::CompareDefaults));
    EXPECT_EQ(lastReport, reportPath);
    // Speed is 12 against its default 10, the only change, so one row. It appears only if xsltproc
    // could follow the instruction from this folder.
    EXPECT_EQ(render(reportPath).size(), 1u);
}

} // namespace
