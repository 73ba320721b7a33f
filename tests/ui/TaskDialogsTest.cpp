// The parameter task's dialogs: the progress dialog against the drive
// simulator (Esc and the close button during a run end the task before the
// dialog goes), its bar, the compare options, the password dialog and the
// load-defaults dialog.
#include "document/DocComm.h"
#include "document/DocMenus.h"
#include "document/GridData.h"
#include "document/ValuePath.h"
#include "pages/PageDataIntf.h"
#include "ui/CommandIds.h"
#include "ui/CompareOptionsDlg.h"
#include "ui/DocLink.h"
#include "ui/LoadDefaultsDlg.h"
#include "ui/PasswordDlg.h"
#include "ui/ProgressDlgBar.h"
#include "ui/QVNomiraView.h"

#include "UiTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

using namespace uitest;
using ulvek::drivesim::Fault;

namespace {

// ---------------------------------------------------------------- the bar

struct BarRow {
    // Zero-based index of the item in work. The bar and the counter show it one higher: position 4
    // of 10 gives value 5 and "5 of 10".
    int position;
    int total;
    int maximum;
    int value;
    const char* counter;
};

// GoogleTest finds this overload through the argument's namespace and uses it to describe the row;
// without it the row would be printed as raw bytes.
void PrintTo(const BarRow& r, std::ostream* os)
{
    *os << "item " << r.position << " of " << r.total;
}

// One instance for each BarRow; no window or drive is set up, because the dialog is built directly
// in the test.
class ProgressBar : public ::testing::TestWithParam<BarRow> { };

TEST_P(ProgressBar, DeterminateFromTheFirstItem)
{
    const BarRow& r = GetParam();
    RecordingPrompt prompt;
    // The task gets an empty context and is not run here. ShowProgress alone moves the bar, so the
    // numbers checked below depend on nothing but the row.
    CProgressDlgBar dlg(partask::ReadAll, ParTaskContext {}, prompt);
    dlg.ShowProgress(r.position, r.total);
    EXPECT_EQ(dlg.Bar()->minimum(), 0);
    EXPECT_EQ(dlg.Bar()->maximum(), r.maximum) << "a range of 0 .. 0 would be a busy bar";
    EXPECT_EQ(dlg.Bar()->value(), r.value);
    EXPECT_EQ(dlg.CounterText(), QString::fromUtf8(r.counter));
    EXPECT_EQ(dlg.Title(), QStringLiteral("Reading All Parameters"));
}

// First, middle and last item. A single-item run already shows a full bar (value 1 of 1), and the
// last of ten, position 9, reaches 10 and not 11.
INSTANTIATE_TEST_SUITE_P(ParTask, ProgressBar,
    ::testing::Values(BarRow { 0, 1, 1, 1, "Parameter  1 of 1" },
        BarRow { 4, 10, 10, 5, "Parameter  5 of 10" }, BarRow { 9, 10, 10, 10, "Parameter  10 of 10" }));

// ---------------------------------------------------------------- live runs

class LiveTask : public LiveWindow {
protected:
    // An ASSERT that fails in the base SetUp only returns from that function. The check for a
    // fatal failure keeps the steps after it from using a view that was not set up.
    void SetUp() override
    {
        LiveWindow::SetUp();
        if (HasFatalFailure())
            return;
        showAllParameters();
        view->SetTaskPollInterval(5);
    }
};

// How the user ends a run that is still going.
enum class EndBy { Escape, CloseButton };

// LiveTask is already a GoogleTest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class LiveTaskEnd : public LiveTask, public ::testing::WithParamInterface<EndBy> { };

TEST_P(LiveTaskEnd, EndsTheTaskBeforeTheDialogGoes)
{
    ASSERT_TRUE(connect());
    // Every reply comes late, so the run is still going when the user ends it.
    sim.core.addFault(Fault::delayReply(40));
    // Set by the timer below and checked at the end. Without it the test would also pass when the
    // run was over before a tick met the dialog, with nothing ended by hand.
    bool sawDialog = false;
    // Execute does not return while the modal dialog is up, so the user's action has to come from
    // a timer that is started beforehand and fires inside the dialog's event loop.
    QTimer poke;
    poke.setInterval(20);
    QObject::connect(&poke, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<CProgressDlgBar*>(QApplication::activeModalWidget());
        // Ticks that come before the dialog is up, or before its worker runs, do nothing; the
        // timer goes on and tries again 20 ms later.
        if (!dlg || !dlg->Runner().IsRunning())
            return;
        sawDialog = true;
        // Stopped before the run is ended, so a tick delivered while the dialog closes cannot
        // enter this part a second time.
        poke.stop();
        if (GetParam() == EndBy::Escape) {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            // sendEvent delivers the key at once, and close() is also a direct call, so the checks
            // below see the state right after the dialog has handled the end.
            QApplication::sendEvent(dlg, &esc);
        } else {
            dlg->close();
        }
        // Gone only after the worker has been joined.
        EXPECT_TRUE(dlg->Runner().IsEnded());
        EXPECT_TRUE(dlg->WasAborted());
        // The task object is still reachable through the runner here; it must have stopped by the
        // time the closing call returns, not some time later.
        EXPECT_FALSE(dlg->Runner().Task()->IsRunning());
    });
    poke.start();
    ASSERT_TRUE(frame->Commands().Execute(cmd::ReadAllValues));
    EXPECT_TRUE(sawDialog);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // An abort is no failure to report, and not all was read.
    EXPECT_TRUE(prompt.messages.empty()) << qPrintable(prompt.messages.front().text);
    int inSync = 0;
    // Adds up a bool for each row, which counts the parameters in sync. A count below the number
    // of rows shows that the run was cut short; a full read would bring all of them in sync.
    for (int row = 0; row < grid->GetParCount(); ++row)
        inSync += comm->IsParInSync(grid->GetParIpa(row));
    EXPECT_LT(inSync, grid->GetParCount());
}

INSTANTIATE_TEST_SUITE_P(ParTask, LiveTaskEnd, ::testing::Values(EndBy::Escape, EndBy::CloseButton),
    [](const auto& info) { return info.param == EndBy::Escape ? "escape" : "close_button"; });

TEST_F(LiveTask, ReadAllOfADriveThatIsNotConnectedSaysSoAndReadsNothing)
{
    // The command is disabled offline; the view's operation still refuses.
    view->ReadAllValues();
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_TRUE(prompt.messages[0].text.contains(QStringLiteral("comunicate")));
    // No request in the log at all: the refusal comes before anything is sent.
    EXPECT_TRUE(sim.core.log().empty());
}

TEST_F(LiveTask, WriteDefaultsSendsTheDefaultValuesOfTheShownList)
{
    ASSERT_TRUE(connect());
    constexpr int kKeypadRef = 63;
    const DBPARS* p = comm->Database().GetParByIpa(kKeypadRef);
    ASSERT_NE(p, nullptr);
    // The drive starts 7 away from the default, so finding the default there afterwards proves
    // that a write took place.
    sim.SetNumber(kKeypadRef, p->defVal + 7);
    ASSERT_TRUE(frame->Commands().Execute(cmd::WriteDefaults));
    EXPECT_EQ(sim.Number(kKeypadRef), p->defVal);
    // Asked first (unattended: yes), nothing to report afterwards.
    ASSERT_EQ(prompt.messages.size(), 1u) << qPrintable(prompt.messages.back().text);
    EXPECT_EQ(prompt.messages[0].type & mb::ButtonMask, mb::YesNo);
}

TEST_F(LiveTask, WriteDefaultsAnsweredNoWritesNothing)
{
    ASSERT_TRUE(connect());
    // Connecting leaves requests in the log; they are dropped so that the check below judges the
    // command alone.
    sim.core.clearLog();
    // Queued before the command runs, as the question is asked inside Execute. Without this answer
    // the prompt would say yes, as in the test before.
    prompt.answers.push_back(mb::IdNo);
    ASSERT_TRUE(frame->Commands().Execute(cmd::WriteDefaults));
    EXPECT_TRUE(sim.core.log().empty());
}

// Parameters > Compare parameters... with the drive, as the user runs it: the
// options dialog opens on the drive and is accepted; the report on disk
// lists the one value the drive holds differently, with both texts; the
// drive is only read, and the configuration and its background copy keep
// their values.
TEST_F(LiveTask, CompareWithTheDriveReportsTheDifferenceAndChangesNothing)
{
    ASSERT_TRUE(connect());
    constexpr int kKeypadRef = 63;
    DBPARS* p = comm->Database().GetParByIpa(kKeypadRef);
    ASSERT_NE(p, nullptr);
    // Kept by value, because p points into the live database and the checks at the end need the
    // number from before the compare.
    const double config = p->val;
    // The only difference between the two sides: the drive holds the configuration's value plus 7.
    sim.SetNumber(kKeypadRef, config + 7);
    QTemporaryDir reports;
    // The report goes to the folder that TEMP names, so a fresh folder keeps a report from an
    // earlier run from being taken for this one.
    ScopedEnv temp("TEMP", reports.path().toUtf8());
    sim.core.clearLog();
    bool withDrive = false;
    // Registered before Execute, which opens the dialog and waits for it. The preselected choice
    // is only noted here and checked after the command has returned.
    onNextDialog<CCompareOptionsDlg>(frame.get(), [&](CCompareOptionsDlg* dlg) {
        withDrive = dlg->GetCompareWith() == CCompareOptionsDlg::WithDrive;
        dlg->accept();
    });
    ASSERT_TRUE(frame->Commands().Execute(cmd::Compare));
    EXPECT_TRUE(withDrive) << "online the dialog offers the drive first";

    QFile report(reports.filePath(QStringLiteral("ReportCompare.xml")));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(report.readAll());
    // The commands, which are not read, are listed as not comparable.
    EXPECT_EQ(written.count(QStringLiteral("<Parameter ")) - written.count(QStringLiteral("NotComparable=\"1\"")), 1)
        << qPrintable(written);
    const QString form = RecText(p->form);
    // The configuration's value stands under File and the drive's under Drive. Both are formatted
    // with the parameter's own type and form, so the texts match what the report has to show, line
    // breaks and indentation included.
    const QString entry = QStringLiteral("IPA=\"%1\" UM=\"Hz\" Description=\"%2\">\n        <File>%3</File>\n        "
                                         "<Drive>%4</Drive>")
                              .arg(kKeypadRef)
                              .arg(RecText(p->descr), valuepath::FormatTypedValue(p->typePar, config, form),
                                  valuepath::FormatTypedValue(p->typePar, config + 7, form));
    EXPECT_TRUE(written.contains(entry)) << qPrintable(entry) << "\n" << qPrintable(written);

    // Checked first, since the loop below would pass on an empty log without proving that the
    // drive was read.
    ASSERT_FALSE(sim.core.log().empty());
    // Codes 1 to 4 are accepted as reads; a single request with any other code fails the test.
    for (const ulvek::drivesim::LogEntry& e : sim.core.log())
        EXPECT_TRUE(e.functionCode() >= 1 && e.functionCode() <= 4) << "not a read: " << qPrintable(e.toText());
    EXPECT_EQ(sim.Number(kKeypadRef), config + 7);
    EXPECT_EQ(p->val, config) << "the configuration keeps its value";
    EXPECT_EQ(p->twin->val, config) << "and so does its background copy";
    // Reading for a compare does not count as a transfer: with the values 7 apart, the parameter
    // must not be marked as in sync.
    EXPECT_FALSE(comm->IsParInSync(kKeypadRef));
}

// Parameters > Compare parameters... with another configuration file, as
// the user runs it, with the template's script events and without them
// (each record is then taken once): the report on disk lists the one value
// the file holds differently, with both texts; nothing is written to the
// drive (without scripts it gets nothing at all), and the configuration and
// its background copy keep their values.
TEST_F(LiveTask, CompareWithAFileReportsTheDifferenceAndSendsNothing)
{
    ASSERT_TRUE(connect());
    constexpr int kKeypadRef = 63;
    DBPARS* p = comm->Database().GetParByIpa(kKeypadRef);
    ASSERT_NE(p, nullptr);
    const double config = p->val;
    QTemporaryDir reports;
    ScopedEnv temp("TEMP", reports.path().toUtf8());
    const QString other = reports.filePath(QStringLiteral("other.uln"));
    // The value is raised only while the file is saved and put back at once. The file then differs
    // from the loaded configuration in this one parameter, by 7. If it were not put back, the two
    // sides would be equal and the report would list no difference.
    p->val = config + 7;
    ASSERT_TRUE(comm->Database().SaveConfiguration(other));
    p->val = config;
    const QString form = RecText(p->form);
    // In a compare with a file, the loaded configuration still stands under File, and the other
    // file's value (configuration plus 7) takes the place under Drive.
    const QString entry = QStringLiteral("IPA=\"%1\" UM=\"Hz\" Description=\"%2\">\n        <File>%3</File>\n        "
                                         "<Drive>%4</Drive>")
                              .arg(kKeypadRef)
                              .arg(RecText(p->descr), valuepath::FormatTypedValue(p->typePar, config, form),
                                  valuepath::FormatTypedValue(p->typePar, config + 7, form));

    // Taken before the loop replaces the events, so that the first pass can run with them and the
    // last line of the test can put them back.
    IValueScriptEvents& templateEvents = comm->Events();
    for (const bool scripts : { true, false }) {
        SCOPED_TRACE(scripts ? "the template's script events" : "no script events");
        comm->SetScriptEvents(scripts ? &templateEvents : nullptr);
        // The two must be opposite: setting a null pointer makes WithoutScriptEvents true, setting
        // the template's events makes it false.
        EXPECT_NE(comm->WithoutScriptEvents(), scripts);
        // Emptied for each pass, so that the pass without scripts is not blamed for reads made in
        // the pass before it. In that second pass any entry at all fails the loop below.
        sim.core.clearLog();
        // The handler serves the next dialog only, so each pass registers its own. Comparing with
        // a file has to be chosen by hand, because online the dialog starts on the drive.
        onNextDialog<CCompareOptionsDlg>(frame.get(), [&](CCompareOptionsDlg* dlg) {
            dlg->SetCompareWith(CCompareOptionsDlg::WithFile);
            dlg->SetOtherFileText(other);
            dlg->accept();
        });
        ASSERT_TRUE(frame->Commands().Execute(cmd::Compare));

        QFile report(reports.filePath(QStringLiteral("ReportCompare.xml")));
        ASSERT_TRUE(report.open(QIODevice::ReadOnly));
        const QString written = QString::fromUtf8(report.readAll());
        EXPECT_EQ(
            written.count(QStringLiteral("<Parameter ")) - written.count(QStringLiteral("NotComparable=\"1\"")), 1)
            << qPrintable(written);
        EXPECT_TRUE(written.contains(entry)) << qPrintable(entry) << "\n" << qPrintable(written);
        // The template's scripts may read the drive; nothing is written.
        for (const ulvek::drivesim::LogEntry& e : sim.core.log())
            EXPECT_TRUE(scripts && e.functionCode() >= 1 && e.functionCode() <= 4)
                << "the drive got " << qPrintable(e.toText());
        EXPECT_EQ(p->val, config) << "the configuration keeps its value";
        EXPECT_EQ(p->twin->val, config) << "and so does its background copy";
    }
    comm->SetScriptEvents(&templateEvents);
}

// The bulk events a template's scripts get around a transfer.
class BulkEvents : public IValueScriptEvents {
public:
    // Event code and flag, in the order of arrival. The flag is the incoming go value for a before
    // event and the result for an after event.
    std::vector<std::pair<int, bool>> events;
    bool stopBefore = false;
    // A non-null go marks an event that can still stop the transfer; with a null go only the
    // result counts.
    bool OnBulkEvent(int code, bool* go, bool result) override
    {
        // Recorded before go is changed, so a stopped transfer is still listed with the true it
        // came in with.
        events.push_back({ code, go ? *go : result });
        if (stopBefore && go)
            *go = false;
        return true;
    }
};

// One command with the pair of events it must raise. stop tells whether the script refuses the
// before event, and why names the test.
struct BulkRow {
    unsigned command;
    int before;
    int after;
    bool stop;
    const char* why;
};

void PrintTo(const BulkRow& r, std::ostream* os)
{
    *os << r.why;
}

// Runs each command on a connected drive with BulkEvents in place of the template's scripts.
class LiveBulkEvents : public LiveTask, public ::testing::WithParamInterface<BulkRow> { };

TEST_P(LiveBulkEvents, AroundTheTransfer)
{
    const BulkRow& r = GetParam();
    ASSERT_TRUE(connect());
    BulkEvents events;
    events.stopBefore = r.stop;
    // From here the recorder stands in for the template's events, so only the command's own pair
    // is collected and no template script can send requests of its own.
    comm->SetScriptEvents(&events);
    sim.core.clearLog();
    // Execute returns true for the stopped rows as well: the command was carried out, even though
    // its transfer was not.
    ASSERT_TRUE(frame->Commands().Execute(r.command));
    // The recorder is a local object while comm lives on in the fixture, so it is detached before
    // the test returns.
    comm->SetScriptEvents(nullptr);
    // Before with "go", after with "completed": false when a script stopped it.
    EXPECT_EQ(
        events.events, (std::vector<std::pair<int, bool>> { { r.before, true }, { r.after, !r.stop } }));
    EXPECT_EQ(sim.core.log().empty(), r.stop) << "a stopped transfer never reaches the drive";
}

// Example: write_all_stopped must give BeforeWrAllValues with true, then AfterWrAllValues with
// false, and an empty drive log. read_all gives its own pair, true both times, and leaves requests
// in the log.
INSTANTIATE_TEST_SUITE_P(ParTask, LiveBulkEvents,
    ::testing::Values(
        BulkRow { cmd::ReadAllMenu, bulkevent::BeforeReadAll, bulkevent::AfterReadAll, false, "read_menu" },
        BulkRow {
            cmd::ReadAllMenu, bulkevent::BeforeReadAll, bulkevent::AfterReadAll, true, "read_menu_stopped" },
        BulkRow {
            cmd::WriteAllMenu, bulkevent::BeforeWriteAll, bulkevent::AfterWriteAll, false, "write_menu" },
        BulkRow { cmd::ReadAllValues, bulkevent::BeforeRdAllValues, bulkevent::AfterRdAllValues, false,
            "read_all" },
        BulkRow { cmd::WriteAllValues, bulkevent::BeforeWrAllValues, bulkevent::AfterWrAllValues, true,
            "write_all_stopped" },
        BulkRow { cmd::WriteDefaults, bulkevent::BeforeWrDefValues, bulkevent::AfterWrDefValues, false,
            "write_defaults" }),
    [](const auto& info) { return std::string(info.param.why); });

// ---------------------------------------------------------------- after a compare

// The document's script events after a comparison.
class CompareEvents : public IDocScriptEvents {
public:
    // The arguments of one call, copied so that they can be compared after the compare has
    // returned.
    struct Fired {
        QString page;
        int scope;
        int mode;
        QString file;
    };
    std::vector<Fired> fired;
    void OnAfterCompareParameters(const QString& page, int scope, int mode, const QString& file) override
    {
        fired.push_back({ page, scope, mode, file });
    }
};

// mode and shownOnly go into the options. otherFileLoads decides whether the other file is written
// at all, and event tells whether a report, and with it the script event, is expected.
struct AfterCompareRow {
    int mode;
    bool otherFileLoads;
    bool shownOnly;
    bool event;
    const char* why;
};

void PrintTo(const AfterCompareRow& r, std::ostream* os)
{
    *os << r.why;
}

// Needs no connection to the drive, since the rows compare with the defaults or with a file only.
class LiveAfterCompare : public LiveTask, public ::testing::WithParamInterface<AfterCompareRow> { };

TEST_P(LiveAfterCompare, TheScriptsHearOfACompareThatLeftAReport)
{
    const AfterCompareRow& r = GetParam();
    QTemporaryDir temp;
    qputenv("TEMP", temp.path().toUtf8());
    const QString other = temp.filePath(QStringLiteral("other.uln"));
    // When the row says that the file does not load, it is simply not written, and its path points
    // to nothing in the fresh folder.
    if (r.otherFileLoads)
        ASSERT_TRUE(comm->Database().SaveConfiguration(other));
    CompareEvents events;
    doc->SetScriptEvents(&events);
    CompareOptions o;
    o.mode = r.mode;
    // Left empty for the other modes. The same text must come back in the event, so the defaults
    // row expects an empty file name.
    o.otherFile = r.mode == partask::CompareFile ? other : QString();
    o.shownOnly = r.shownOnly;
    // The options are handed in ready-made, so no dialog handler is registered here. The result is
    // kept until the events are detached, and is checked only where a report is expected.
    const bool ok = view->CompareParameters(&o);
    // Detached before any check can return from the test, because events is a local object and the
    // document outlives it.
    doc->SetScriptEvents(nullptr);
    qunsetenv("TEMP");
    // A file that does not load ends the task normally, with a message and
    // no report.
    if (!r.event) {
        EXPECT_TRUE(events.fired.empty());
        // Without a report there must be no request to show one either; an empty page stands for
        // that.
        EXPECT_TRUE(view->CompareWindowRequest().page.isEmpty());
        return;
    }
    EXPECT_TRUE(ok);
    ASSERT_EQ(events.fired.size(), 1u);
    // The view only leaves a request with page and size, which the test reads back. The page must
    // be the same path that the scripts were given.
    const CQVNomiraView::CompareWindow window = view->CompareWindowRequest();
    EXPECT_EQ(window.page, temp.filePath(QStringLiteral("ReportCompare.xml")));
    EXPECT_TRUE(QFileInfo::exists(window.page));
    EXPECT_EQ(events.fired[0].page, window.page);
    // Scope 1 stands for the shown list and 0 for all parameters, so the other_file_shown_menu row
    // expects 1 and the defaults row 0.
    EXPECT_EQ(events.fired[0].scope, r.shownOnly ? 1 : 0);
    EXPECT_EQ(events.fired[0].mode, r.mode);
    EXPECT_EQ(events.fired[0].file, o.otherFile);
    EXPECT_EQ(window.width, doc->GetCompareWindowWidth());
    EXPECT_EQ(window.height, doc->GetCompareWindowHeight());
}

INSTANTIATE_TEST_SUITE_P(ParTask, LiveAfterCompare,
    ::testing::Values(AfterCompareRow { partask::CompareDefaults, false, false, true, "defaults" },
        AfterCompareRow { partask::CompareFile, true, true, true, "other_file_shown_menu" },
        AfterCompareRow { partask::CompareFile, false, false, false, "other_file_unreadable" }),
    [](const auto& info) { return std::string(info.param.why); });

// ---------------------------------------------------------------- the report's sheet

// The template's COMPWIN sheet named by the report on disk: found in the
// template's folder (without regard to case, as its pages are); the
// program's Compare.xsl when the template names none, or one that is
// missing or lies outside its folder.
struct SheetRow {
    const char* option; // the COMPWIN option, empty for none
    const char* expected; // the sheet, relative to the template folder; empty: the program's
    const char* why;
};

void PrintTo(const SheetRow& r, std::ostream* os)
{
    *os << r.why;
}

// Works on a copy of the sample catalog, as each row changes the template's text.
class CompareSheet : public AppFixture, public ::testing::WithParamInterface<SheetRow> {
protected:
    // The catalog must be complete before AppFixture::SetUp runs at the end, because
    // catalogFolder() already points to the copy.
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        const QString folder = path("catalog/Ulvek/ULV400");
        QDirIterator it(sampleCatalog(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            // The path relative to the sample is kept, and missing folders are made first, since
            // QFile::copy does not create them.
            const QString target = path("catalog/") + QDir(sampleCatalog()).relativeFilePath(file);
            QDir().mkpath(QFileInfo(target).absolutePath());
            ASSERT_TRUE(QFile::copy(file, target));
        }
        // The third sheet lands one level above the template's folder. It really exists there, so
        // the row that names it is refused for its place and not because it is missing.
        for (const char* sheet : { "report.xsl", "sheets/report.xsl", "../outside.xsl" }) {
            QFile f(folder + u'/' + QLatin1String(sheet));
            QDir().mkpath(QFileInfo(f).absolutePath());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"/>");
        }
        templ = folder + "/ULV400.qvt";
        QFile t(templ);
        ASSERT_TRUE(t.open(QIODevice::ReadWrite));
        QByteArray text = t.readAll();
        ASSERT_TRUE(text.contains("<options>"));
        // The option goes in as the first entry of the options block. For the row without an
        // option only white space is added.
        text.replace("<options>", "<options>\n      " + QByteArray(GetParam().option));
        // Reading left the position at the end of the file. Cutting the file to 0 also moves it
        // back to the start, so the new text replaces the old one instead of following it.
        t.resize(0);
        t.write(text);
        t.close();
        AppFixture::SetUp();
    }
    QString catalogFolder() const override { return path("catalog"); }

    // Full path of the changed template, set in SetUp; the test opens it and derives the expected
    // sheet's folder from it.
    QString templ;
};

TEST_P(CompareSheet, TheReportNamesTheTemplatesSheet)
{
    const SheetRow& r = GetParam();
    // Must come before the document is opened. A compare with the defaults needs no drive, and
    // none is started here.
    app->SetConnectOnOpen(false);
    CQVNomiraDoc* doc = app->OpenDocumentFile(templ);
    ASSERT_NE(doc, nullptr);
    frame->BindDocument();
    ScopedEnv temp("TEMP", path("reports").toUtf8());
    CompareOptions o;
    o.mode = partask::CompareDefaults;
    ASSERT_TRUE(frame->GridView()->CompareParameters(&o));

    QFile report(path("reports/ReportCompare.xml"));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    // Captures the href of the stylesheet instruction, whatever attributes stand before it. The
    // value is expected in single quotes.
    const QRegularExpression pi(QStringLiteral("<\\?xml-stylesheet [^>]*href='([^']*)'"));
    const QRegularExpressionMatch m = pi.match(QString::fromUtf8(report.readAll()));
    ASSERT_TRUE(m.hasMatch());
    // Parsed as a URL so that toLocalFile gives back a plain path, with escaped characters
    // decoded, that can be compared with the expected one.
    const QUrl href(m.captured(1));
    ASSERT_TRUE(href.isLocalFile()) << qPrintable(m.captured(1));
    // An empty expected text, seen by its first character being the terminator, means the
    // program's own sheet; any other is taken relative to the template's folder.
    const QString expected = *r.expected ? QFileInfo(templ).absolutePath() + u'/' + QLatin1String(r.expected)
                                         : app->GetApplicationPath() + QStringLiteral("Compare.xsl");
    EXPECT_EQ(QDir::cleanPath(href.toLocalFile()), QDir::cleanPath(expected));
}

// The second row covers two things at once: Sheets\Report.XSL has to be found as
// sheets/report.xsl, so both the backslash and the letter case are bridged.
INSTANTIATE_TEST_SUITE_P(ParTask, CompareSheet,
    ::testing::Values(SheetRow { R"(<option name="COMPWIN" xslt="report.xsl" cx="500" cy="400"/>)",
                          "report.xsl", "beside_the_template" },
        SheetRow { R"(<option name="COMPWIN" xslt="Sheets\Report.XSL"/>)", "sheets/report.xsl",
            "windows_name_found_without_case" },
        SheetRow { R"(<option name="COMPWIN" xslt="missing.xsl"/>)", "", "missing_gives_the_programs" },
        SheetRow { R"(<option name="COMPWIN" xslt="../outside.xsl"/>)", "", "outside_gives_the_programs" },
        SheetRow { "", "", "no_option" }),
    [](const auto& info) { return std::string(info.param.why); });

// ---------------------------------------------------------------- compare options

TEST(CompareOptions, OfflineOffersTheDefaultsAndNotTheDrive)
{
    RecordingPrompt prompt;
    // The third argument tells whether the drive is online. It decides both the preselected choice
    // and whether the drive can be chosen, as the second dialog shows with true.
    CCompareOptionsDlg dlg(QStringLiteral("/tmp/x"), QStringLiteral("01.01.2026_10.00.00"), false, prompt);
    EXPECT_EQ(dlg.GetCompareWith(), CCompareOptionsDlg::WithDefaults);
    EXPECT_FALSE(dlg.IsCompareWithEnabled(CCompareOptionsDlg::WithDrive));
    CCompareOptionsDlg online(QStringLiteral("/tmp/x"), QStringLiteral("s"), true, prompt);
    EXPECT_EQ(online.GetCompareWith(), CCompareOptionsDlg::WithDrive);
    EXPECT_TRUE(online.IsCompareWithEnabled(CCompareOptionsDlg::WithDrive));
}

// Both paths are relative to a folder made for the test. folderValid is what the dialog must say
// about the folder of the finished path.
struct ReportPathRow {
    const char* typed; // below the test's folder
    const char* expected;
    bool folderValid;
};

void PrintTo(const ReportPathRow& r, std::ostream* os)
{
    *os << r.typed;
}

class CompareOptionsReportPath : public ::testing::TestWithParam<ReportPathRow> { };

TEST_P(CompareOptionsReportPath, ExtensionAndFolder)
{
    const ReportPathRow& r = GetParam();
    QTemporaryDir dir;
    RecordingPrompt prompt;
    CCompareOptionsDlg dlg(dir.path(), QStringLiteral("s"), false, prompt);
    // Save mode is the one in which the typed path counts, so it is set before the path.
    dlg.SetReportMode(CCompareOptionsDlg::Save);
    dlg.SetReportPathText(dir.filePath(QString::fromUtf8(r.typed)));
    // Called directly instead of through a button. The dialog is accepted even when the folder is
    // missing; the caller learns of that from ReportFolderValid.
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.ReportPath(), dir.filePath(QString::fromUtf8(r.expected)));
    EXPECT_EQ(dlg.ReportFolderValid(), r.folderValid);
}

// Only a name without an extension gets one: report becomes report.xml, while r.xml.bak stays as
// typed. The missing folder in the last row does not keep the extension from being added.
INSTANTIATE_TEST_SUITE_P(ParTask, CompareOptionsReportPath,
    ::testing::Values(ReportPathRow { "report", "report.xml", true },
        ReportPathRow { "r.xml", "r.xml", true }, ReportPathRow { "r.xml.bak", "r.xml.bak", true },
        ReportPathRow { "missing/r", "missing/r.xml", false }));

TEST(CompareOptions, AMissingOtherFileKeepsTheDialogOpen)
{
    RecordingPrompt prompt;
    CCompareOptionsDlg dlg(QStringLiteral("/tmp/x"), QStringLiteral("s"), false, prompt);
    dlg.SetCompareWith(CCompareOptionsDlg::WithFile);
    dlg.SetOtherFileText(QStringLiteral("/nonexistent/other.uln"));
    dlg.accept();
    // accept() was called but must not take effect, so that the user can correct the path after
    // the one message.
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_TRUE(prompt.messages[0].text.startsWith(QStringLiteral("Invalid file for comparison specified")));
}

// ---------------------------------------------------------------- password

const char* kLevelsTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<devicetemplate>
  <deviceconfig>
    <parameters>
      <par ipa="1" name="P1" typepar="short" typetarg="short" defval="1"><menu id="1"/></par>
    </parameters>
    <menus><menu id="1" level="0" name="All"/></menus>
    <passwords>
      <password level="1" passw="Service" descr="Service"/>
      <password level="2" passw="Factory9" descr="Factory"/>
    </passwords>
  </deviceconfig>
  <deviceinfo name="LEVELS" caption="Levels" version="1.0"/>
</devicetemplate>
)";

// Loads a small template with the levels 1 and 2 and builds the menus on it, so the password tests
// need neither a window nor a drive.
class PasswordDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("levels.qvt"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kLevelsTemplate);
        f.close();
        // 0 is the result for success; with any other the levels would be missing and the tests
        // after it would say nothing.
        ASSERT_EQ(db.LoadTemplate(path), 0);
    }
    QTemporaryDir dir;
    // Declared before menus, which is built from db and host. Members are made in this order and
    // destroyed in reverse, so both outlive the menus that use them.
    CParDatabase db;
    IDocMenusHost host;
    CDocMenus menus { db, host };
    RecordingPrompt prompt;
};

TEST_F(PasswordDialog, BasicLevelAddedAndTheCurrentLevelSelected)
{
    // Set before the dialog is built, which picks the preselected entry from it.
    menus.SetAccessLevel(2);
    CPasswordDlg dlg(&menus, prompt);
    QStringList items;
    for (int i = 0; i < dlg.Levels()->count(); ++i)
        items << dlg.Levels()->itemText(i);
    // The template defines only levels 1 and 2, so the entry for level 0 must come from the dialog
    // itself, placed first.
    EXPECT_EQ(items, (QStringList { "0 - Basic level", "1 - Service", "2 - Factory" }));
    EXPECT_EQ(dlg.Levels()->currentText(), QStringLiteral("2 - Factory"));
    EXPECT_TRUE(dlg.PasswordEdit()->isEnabled());
}

struct PasswordRow {
    const char* typed;
    bool accepted;
};

class PasswordCheck : public PasswordDialog, public ::testing::WithParamInterface<PasswordRow> { };

TEST_P(PasswordCheck, LevelOnlyWithTheExactPassword)
{
    const PasswordRow& r = GetParam();
    CPasswordDlg dlg(&menus, prompt);
    // Chosen by its text and not by a fixed index, since the dialog puts the basic level in front
    // of the template's own.
    dlg.Levels()->setCurrentIndex(dlg.Levels()->findText(QStringLiteral("2 - Factory")));
    dlg.PasswordEdit()->setText(QString::fromUtf8(r.typed));
    dlg.accept();
    EXPECT_EQ(dlg.result() == QDialog::Accepted, r.accepted);
    // The fixture starts at level 0, so a refused password must leave it there; only the exact one
    // raises it to 2.
    EXPECT_EQ(menus.GetAccessLevel(), r.accepted ? 2 : 0);
    EXPECT_EQ(prompt.messages.size(), r.accepted ? 0u : 1u);
    EXPECT_TRUE(dlg.PasswordEdit()->text().isEmpty()) << "the typed password does not stay";
}

// Besides the exact text: another letter case, a text that is only the beginning, one with a
// character too many, and none at all. Each of these four must give one message and no change of
// level.
INSTANTIATE_TEST_SUITE_P(ParTask, PasswordCheck,
    ::testing::Values(PasswordRow { "Factory9", true }, PasswordRow { "factory9", false },
        PasswordRow { "Factory", false }, PasswordRow { "Factory99", false }, PasswordRow { "", false }));

// Covers a difference in the last character and a difference in length both ways round, so neither
// a common beginning nor an empty text may pass for a match. Two empty texts are equal.
TEST(PasswordCompare, WholeTextsOnly)
{
    EXPECT_TRUE(CPasswordDlg::SamePassword(QStringLiteral("abc"), QStringLiteral("abc")));
    EXPECT_FALSE(CPasswordDlg::SamePassword(QStringLiteral("abc"), QStringLiteral("abd")));
    EXPECT_FALSE(CPasswordDlg::SamePassword(QStringLiteral("ab"), QStringLiteral("abc")));
    EXPECT_FALSE(CPasswordDlg::SamePassword(QStringLiteral("abc"), QStringLiteral("ab")));
    EXPECT_FALSE(CPasswordDlg::SamePassword(QString(), QStringLiteral("a")));
    EXPECT_TRUE(CPasswordDlg::SamePassword(QString(), QString()));
}

TEST_F(PasswordDialog, ARequiredLevelCannotBeCancelled)
{
    // Must be set before the dialog is built, as the dialog is then a required one and shows no
    // Cancel.
    menus.SetPasswordPending(true);
    CPasswordDlg dlg(&menus, prompt);
    EXPECT_TRUE(dlg.IsRequired());
    EXPECT_FALSE(dlg.IsCancelShown());
    // show() returns at once, where exec() would wait for an answer. The dialog has to be visible
    // first, or the last check could not tell whether Esc closed it.
    dlg.show();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &esc);
    EXPECT_TRUE(dlg.isVisible()) << "Esc does not close it";
}

// ---------------------------------------------------------------- load defaults

TEST(LoadDefaults, ATemplateWithoutTheCommandSaysSo)
{
    // No template is loaded into this database, so it cannot hold the command that the dialog
    // looks for.
    CParDatabase db;
    IDocCommHost host;
    CDocComm comm(db, host);
    CLoadDefaultsDlg dlg(&comm);
    EXPECT_EQ(dlg.Run(), CLoadDefaultsDlg::NoCommand);
    // Without a comm object Run() must return, too, and the result differs: Failed here, NoCommand
    // where there was a database to look in.
    CLoadDefaultsDlg none(nullptr);
    EXPECT_EQ(none.Run(), CLoadDefaultsDlg::Failed);
}

} // namespace
