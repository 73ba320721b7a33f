// The supervisor's refresh against the document and the drive simulator, on
// pages read by the static feeder: slices of REFTIME, block rounds reaching
// every binding, a failing parameter starving nothing, the communication
// lock left on every way out and a tick skipped while another thread holds
// it.
#include "PagesTestSupport.h"

#include <QDir>

#include <future>
#include <thread>

using namespace pagestest;
using ulvek::drivesim::Fault;

namespace {

// Text inputs bound by hidden inputs to the parameters, in this order.
QString fields(std::initializer_list<int> ipas, const QString& settings = {})
{
    QString body;
    // Without settings the page has no GENERALVALUE input at all, so the supervisor keeps its own
    // defaults.
    if (!settings.isEmpty())
        body += QStringLiteral("<input type=hidden name=GENERALVALUE value=\"%1\">").arg(settings);
    // The hidden input carries the binding and the visible one of the same name is its control. A
    // single arg call fills every %1, so 8 gives a hidden F8 with PAR=8 followed by an input F8.
    for (int ipa : ipas)
        body += QStringLiteral("<input type=hidden name=F%1 value=\"PAR=%1\"><input name=F%1>").arg(ipa);
    return body;
}

class Refresh : public PageFixture { };

// Turns on block reads through the template's options, which the fixture writes to the file before
// opening it. Parameters 1 to 11 occupy registers 2 to 23, well inside the limit of 100.
class BlockRefresh : public PageFixture {
protected:
    QString options() const override
    {
        return QStringLiteral(R"(<option name="READMULTIPLEPARS_MAXREGS">100</option>)"
                              R"(<option name="READMULTIPLEPARS_MAXHOLES">40</option>)");
    }
};

TEST_F(Refresh, RefTimeSlicesThePageIntoRoundsOfItsCount)
{
    connect();
    load(fields({ 1, 2, 3, 5, 6, 9, 10, 11, 12 }, QStringLiteral("REFTIME=500_4")));
    // REFTIME=500_4 holds both numbers: a period of 500 and 4 bindings per round.
    EXPECT_EQ(supervisor.GetRefreshPeriod(), 500);
    ASSERT_EQ(supervisor.GetRefreshCount(), 4);
    setDrive(11, 3, 1234);
    // The title is a binding too: it counts, but is not read.
    const std::vector<int> expectedReads { 3, 4, 2 };
    // Ten bindings, the title and nine fields, in rounds of 4: title, 1, 2, 3 makes 3 reads and
    // cursor 4; 5, 6, 9, 10 makes 4 and cursor 8; 11, 12 makes 2 and cursor 10. The last round
    // stops at the end of the page instead of wrapping round to fill its count.
    const std::vector<int> cursors { 4, 8, 10 };
    for (size_t round = 0; round < expectedReads.size(); ++round) {
        core.clearLog();
        bool done = false;
        supervisor.Refresh(&done, supervisor.GetRefreshCount());
        EXPECT_EQ(reads(), expectedReads[round]) << "round " << round;
        EXPECT_EQ(supervisor.GetRefreshCursor(), cursors[round]);
        // A pass counts once the rounds went from the first binding to the last.
        EXPECT_EQ(supervisor.GetCompletedPasses(), round + 1 == expectedReads.size() ? 1 : 0);
    }
    EXPECT_EQ(value(QStringLiteral("F11")), QStringLiteral("1234"));
    EXPECT_EQ(colour(QStringLiteral("F11")), QStringLiteral("#000000"));
    core.clearLog();
    supervisor.Refresh(nullptr, 4);
    EXPECT_EQ(supervisor.GetRefreshCursor(), 4) << "the next round starts again at the top";
}

TEST_F(BlockRefresh, RoundsReachEveryBinding)
{
    connect();
    load(fields({ 1, 2, 3, 5, 6, 9, 10, 11 }, QStringLiteral("REFTIME=500_3")));
    // Pairs of parameter and simulator type. Each gets 100 plus its own number, so a value taken
    // from the wrong place in a block shows up as a mismatch.
    const std::vector<std::pair<int, int>> types { { 1, 1 }, { 2, 2 }, { 3, 3 }, { 6, 3 }, { 9, 3 },
        { 10, 3 }, { 11, 3 } };
    for (const auto& [ipa, type] : types)
        setDrive(ipa, type, 100 + ipa);
    // Set apart from the others because it is a float, shown through its "%.2f" form as "4.25" and
    // not as an integer.
    setDrive(5, 5, 4.25);
    // Title and eight fields are nine bindings, so three rounds of 3 cover the page exactly once.
    for (int round = 0; round < 3; ++round)
        supervisor.Refresh(nullptr, supervisor.GetRefreshCount());
    for (const auto& [ipa, type] : types)
        EXPECT_EQ(value(QStringLiteral("F%1").arg(ipa)).toInt(), 100 + ipa) << "ipa " << ipa;
    EXPECT_EQ(value(QStringLiteral("F5")), QStringLiteral("4.25"));
    // Counted since connect cleared the log, so it covers all three rounds together.
    EXPECT_EQ(requests(3), 3) << "one transfer per round";
}

// A parameter whose every read fails: the drive answers an exception for its
// registers. The rounds must go past it.
class FailingParameter : public PageFixture, public ::testing::WithParamInterface<bool> {
protected:
    // Runs the same test with block reads on and, with no option given, with single reads. SetUp
    // calls this while building the template, so the choice is in place before the document opens.
    QString options() const override
    {
        return GetParam() ? QStringLiteral(R"(<option name="READMULTIPLEPARS_MAXREGS">100</option>)")
                          : QString();
    }
};

TEST_P(FailingParameter, StarvesNoLaterBinding)
{
    connect();
    load(fields({ 1, 8, 2, 3 }, QStringLiteral("REFTIME=500_2")));
    // Registers 16 and 17 are parameter 8, which stands ahead of 2 and 3 on the page. A refresh
    // that stuck at the failing binding would not get to them.
    core.addFault(Fault::exception(2, 16, 17));
    setDrive(2, 2, -123456);
    setDrive(3, 3, 4321);
    // The title and four fields need three rounds of 2 by count alone; the fourth begins another
    // pass.
    for (int round = 0; round < 4; ++round)
        supervisor.Refresh(nullptr, supervisor.GetRefreshCount());
    EXPECT_EQ(value(QStringLiteral("F2")), QStringLiteral("-123456"));
    EXPECT_EQ(value(QStringLiteral("F3")), QStringLiteral("4321"));
    // Red marks the field whose read failed. The fields after it must be black, so the failure
    // does not spread to its neighbours.
    EXPECT_EQ(colour(QStringLiteral("F8")), QStringLiteral("#ff0000"));
    EXPECT_EQ(colour(QStringLiteral("F3")), QStringLiteral("#000000"));
    EXPECT_EQ(supervisor.GetFailingCount(), 1);
    EXPECT_GE(supervisor.GetCompletedPasses(), 1);
    EXPECT_FALSE(doc.CommLock().IsLocked());
}

INSTANTIATE_TEST_SUITE_P(Reads, FailingParameter, ::testing::Bool(),
    [](const auto& info) { return info.param ? "block" : "single"; });

struct FaultRow {
    const char* name;
    Fault fault;
};

void PrintTo(const FaultRow& r, std::ostream* os)
{
    *os << r.name;
}

// Runs one whole-page block refresh per fault and checks that the way out gives the lock back.
class BlockFailure : public BlockRefresh, public ::testing::WithParamInterface<FaultRow> { };

TEST_P(BlockFailure, LeavesTheLockFree)
{
    connect();
    // A silent drive costs a full time-out, so that row alone takes the short one; the others keep
    // the generous setting.
    if (GetParam().fault.kind == ulvek::drivesim::FaultKind::NoReply)
        shortTimeOut();
    load(fields({ 1, 2, 3, 5 }));
    core.addFault(GetParam().fault);
    bool done = false;
    // Passing -1 instead of a count takes the whole page in one round, so the fault falls within
    // this call.
    supervisor.Refresh(&done, -1);
    // Done is reported even though the round met a fault.
    EXPECT_TRUE(done);
    EXPECT_FALSE(doc.CommLock().IsLocked());
    // A count of 0 shows that each Lock on the failing path was matched by an Unlock.
    EXPECT_EQ(doc.CommLock().HoldCount(), 0);
    core.clearFaults();
    // The lock is usable at once by an interactive read.
    QString text;
    int error = 0;
    // A fault such as the dropped connection may leave the document disconnected, and then there
    // is nothing to read.
    if (doc.IsConnected()) {
        // The read may still fail for another reason, for example after a time-out, when the drive
        // is not asked again. What is ruled out is the busy error, which would mean a lock left
        // behind.
        EXPECT_TRUE(data.ReadParam(3, text, false, error) || error != CDriveSession::kErrDriveBusy);
    }
}

// The exception without a range applies to any register, while one_address is limited to registers
// 2 and 3, that is parameter 1, so the rest of the page stays readable.
INSTANTIATE_TEST_SUITE_P(Faults, BlockFailure,
    ::testing::Values(FaultRow { "no_reply", Fault::noReply() },
        FaultRow { "exception", Fault::exception(4) }, FaultRow { "dropped", Fault::dropAfter(0) },
        FaultRow { "one_address", Fault::exception(2, 2, 3) }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Refresh, TickIsSkippedWhileAnotherThreadHoldsTheLock)
{
    connect();
    load(fields({ 1, 2, 3 }));
    // A copy, not a reference, so that the elements after the skipped calls can be compared with
    // those before.
    const auto before = *model.Document(0);
    std::promise<void> held;
    std::promise<void> release;
    std::thread worker([&] {
        doc.CommLock().Lock(1000);
        held.set_value();
        release.get_future().wait();
        doc.CommLock().Unlock();
    });
    // Makes sure the worker owns the lock before the first tick; otherwise the refresh could run
    // normally.
    held.get_future().wait();
    bool done = false;
    // Both ways of refreshing are tried under the held lock. Neither may send a request, move the
    // cursor or count a failure.
    supervisor.Refresh(&done, -1);
    supervisor.RefreshAll(&done);
    release.set_value();
    worker.join();
    EXPECT_EQ(reads(), 0);
    EXPECT_EQ(supervisor.GetRefreshCursor(), 0);
    EXPECT_EQ(supervisor.GetCompletedPasses(), 0) << "a skipped tick is no pass";
    EXPECT_EQ(supervisor.GetFailingCount(), 0);
    EXPECT_EQ(model.Document(0)->elements, before.elements) << "nothing marked failed";
    EXPECT_FALSE(doc.CommLock().IsLocked());
}

// A is bound normally but has the focus, B has REF=F. The values 11 and 22 differ from the
// defaults 5 and -7, so finding them proves a fresh read.
TEST_F(Refresh, FocusedAndRefFalseBindings)
{
    connect();
    load(QStringLiteral("<input type=hidden name=A value=\"PAR=1\"><input name=A>"
                        "<input type=hidden name=B value=\"PAR=2,REF=F\"><input name=B>"));
    setDrive(1, 1, 11);
    setDrive(2, 2, 22);
    pagebind::inject::Focus(model, 0, el(QStringLiteral("A")));
    supervisor.Refresh(nullptr, -1);
    supervisor.RefreshAll(nullptr);
    EXPECT_NE(value(QStringLiteral("A")), QStringLiteral("11")) << "the focused field is left alone";
    EXPECT_EQ(value(QStringLiteral("B")), QStringLiteral("22")) << "read by the refresh of all";
    // Once the focus is gone an ordinary refresh fills A, so the earlier skip leaves no lasting
    // mark on the binding.
    pagebind::inject::Blur(model, 0, el(QStringLiteral("A")));
    supervisor.Refresh(nullptr, -1);
    EXPECT_EQ(value(QStringLiteral("A")), QStringLiteral("11"));
}

class BlockImages : public BlockRefresh, public ::testing::WithParamInterface<bool> { };

TEST_P(BlockImages, ShowTheirEntryAsSingleReadsDo)
{
    // Overrides the 100 from the template's options: a limit of 0 turns block reads off, which
    // gives the single read variant on the same page.
    if (!GetParam())
        doc.GetParDatabase().Options().readMultipleMaxRegs = 0;
    connect();
    load(QStringLiteral(
        "<input type=hidden name=RUNNING value=\"PAR=9.2,IMG=off.gif;on.gif\"><img name=RUNNING src=off.gif>"
        "<input type=hidden name=STATE value=\"PAR=10,IMG=s0.gif;s1.gif;s2.gif;s3.gif\"><img name=STATE "
        "src=s0.gif>"));
    // PAR=9.2 binds bit 2 of parameter 9. The value 4 is binary 100, so the bit is set and the
    // second image, on.gif, is chosen.
    setDrive(9, 3, 4); // bit 2
    // Here the whole value is the index, counted from 0: 3 picks the fourth image, s3.gif.
    setDrive(10, 3, 3);
    supervisor.Refresh(nullptr, -1);
    // The source is compared by its end because the loaded page's folder may stand in front. The
    // page starts with off.gif and s0.gif, so an image that was not refreshed fails.
    EXPECT_TRUE(element(el(QStringLiteral("RUNNING"), "img")).src.endsWith(QLatin1String("/on.gif")))
        << element(el(QStringLiteral("RUNNING"), "img")).src.toStdString();
    EXPECT_TRUE(element(el(QStringLiteral("STATE"), "img")).src.endsWith(QLatin1String("/s3.gif")))
        << element(el(QStringLiteral("STATE"), "img")).src.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Reads, BlockImages, ::testing::Bool(), [](const auto& info) { return info.param ? "block" : "single"; });

} // namespace

namespace {

// The sample templates' pages (every family of the catalog), each bound by
// its template's document: every hidden binding finds its control.
class SamplePages : public ::testing::TestWithParam<const char*> { };

// Needs no drive: the document is opened but not connected, since binding works from the template
// and the page alone.
TEST_P(SamplePages, EveryHiddenBindingFindsItsControl)
{
    const QString catalog = QStringLiteral(ULVEK_SOURCE_DIR "/resources/catalog");
    const QString family = QString::fromLatin1(GetParam());
    const QString folder = catalog + QStringLiteral("/Catalog/Ulvek/") + family;
    FakeDocHost host;
    host.folder = catalog;
    // Declared before the document so that it is destroyed after it; the document's destructor
    // still raises events.
    IValueScriptEvents events;
    CQVNomiraDoc doc(&host);
    ASSERT_TRUE(doc.OnOpenDocument(folder + u'/' + family + QStringLiteral(".qvt")));
    doc.Comm().SetScriptEvents(&events);
    CDocPageData data(doc);
    const QStringList pages = QDir(folder + QStringLiteral("/Html")).entryList({ QStringLiteral("*.htm") });
    // With no pages the loop below would check nothing and the test would pass.
    ASSERT_FALSE(pages.isEmpty());
    for (const QString& page : pages) {
        SCOPED_TRACE(page.toStdString());
        CHTMLSupervisor supervisor;
        supervisor.SetDataIntf(&data);
        pagebind::PageModel model;
        ASSERT_TRUE(pagebind::LoadPageFile(
            model, folder + QStringLiteral("/Html/") + page, folder + QStringLiteral("/Html")));
        ASSERT_EQ(supervisor.SetHtmlDocDispatch(&model), 1);
        // Names are gathered in upper case and looked up the same way, as the two inputs may
        // differ in case.
        QStringList bound;
        for (int i = 0; i < supervisor.GetBindingCount(); ++i)
            bound << supervisor.GetBinding(i)->data->name.toUpper();
        for (const pagebind::PageElement& e : model.Document(0)->elements) {
            // GENERALVALUE carries settings for the whole page and has no control of its own, so
            // it is left out.
            if (e.tag != QLatin1String("input") || e.type != QLatin1String("hidden")
                || e.name.compare(QLatin1String("GENERALVALUE"), Qt::CaseInsensitive) == 0)
                continue;
            EXPECT_TRUE(bound.contains(e.name.toUpper()))
                << "no control for " << e.name.toStdString();
        }
        // The model is declared after the supervisor and so destroyed first; clearing here happens
        // while both still exist.
        supervisor.Clear();
    }
}

INSTANTIATE_TEST_SUITE_P(Catalog, SamplePages, ::testing::Values("ULV400", "ULV800", "ULS30"),
    [](const auto& info) { return std::string(info.param); });

// Runs the whole chain for one sample page: template defaults served by the simulator, read over
// TCP by the document and shown by the supervisor in the page.
TEST(SampleDrivePage, ShowsTheDrivesFirmware)
{
    const QString catalog = QStringLiteral(ULVEK_SOURCE_DIR "/resources/catalog");
    const QString folder = catalog + QStringLiteral("/Catalog/Ulvek/ULV400");
    CParDatabase db;
    ASSERT_EQ(db.LoadTemplate(folder + QStringLiteral("/ULV400.qvt")), 0);
    ulvek::drivesim::DriveSimCore core;
    QStringList warnings;
    // The simulator starts with the template's default values, so the expected text is the default
    // of the firmware parameter.
    ulvek::drivesim::serveDeviceValues(ulvek::drivesim::deviceValuesFromDatabase(db, 1), core, &warnings);
    ulvek::drivesim::DriveSimServer server(core);
    ASSERT_TRUE(server.start(0));
    FakeDocHost host;
    host.folder = catalog;
    IValueScriptEvents events;
    CQVNomiraDoc doc(&host);
    ASSERT_TRUE(doc.OnOpenDocument(folder + QStringLiteral("/ULV400.qvt")));
    doc.Comm().SetScriptEvents(&events);
    ASSERT_TRUE(
        doc.Connect(true, false, QStringLiteral("ModbusTCP:1,1000#TCPIP:127.0.0.1,%1").arg(server.port())));
    CDocPageData data(doc);
    CHTMLSupervisor supervisor;
    supervisor.SetDataIntf(&data);
    pagebind::PageModel model;
    ASSERT_TRUE(pagebind::LoadPageFile(model, folder + QStringLiteral("/Html/drive.htm"), folder + QStringLiteral("/Html")));
    ASSERT_EQ(supervisor.SetHtmlDocDispatch(&model), 1);
    bool done = false;
    supervisor.RefreshAll(&done);
    // Takes the text of the last pre element; with none on the page it stays empty and the
    // comparison fails.
    QString shown;
    for (const pagebind::PageElement& e : model.Document(0)->elements)
        if (e.tag == QLatin1String("pre"))
            shown = e.text;
    EXPECT_EQ(shown, QStringLiteral("2.10")) << "the drive's firmware (the template's default)";
    // Same order as the fixture's TearDown: the page is let go, the document disconnects, and the
    // server stops last so that it is still there for the disconnect.
    supervisor.Clear();
    doc.Connect(false, false);
    server.stop();
}

} // namespace
