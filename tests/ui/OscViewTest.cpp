// The oscilloscope on the sample template against the drive simulator: the
// scale rule of a new track, the acquisition states with every graph
// command's enable and check state, the sampler (duplicates, the ninth
// track, a failed reading as a gap in its own track, the last track ending
// the task), files saved and loaded through the view (both encodings, a bad
// file keeping the acquisition, unbound tracks), the end of the sampler
// before the database goes, the settings dialog's apply rules, and a print
// to PDF read back by pdftotext.
#include "app/QVNInterface.h"
#include "document/BckGndGraphic.h"
#include "osc/OscFile.h"
#include "platform/ProgramError.h"
#include "platform/SafeFile.h"
#include "ui/DockBars.h"
#include "ui/osc/GraphPropDlg.h"
#include "ui/osc/GraphicView.h"
#include "ui/osc/OscScope.h"

#include "UiTestSupport.h"

#include <QCheckBox>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <cfloat>

using namespace uitest;
using ulvek::drivesim::Fault;

namespace {

constexpr int kKeypadRef = 63; // float, writable
constexpr int kDcBus = 10; // unsigned short, read-only

// ---------------------------------------------------------------- scale rule

struct ScaleRow {
    const char* what;
    double graphScale, graphOffset;
    const char *min, *max;
    TrackScale expected;
};

TEST(OscScaleRule, TrackScaleFromTheParameter)
{
    const QString flt = QString::number(double(FLT_MAX), 'g', 17);
    const ScaleRow rows[] = {
        { "graph scale alone", 5, 0, "0", "1000", { true, 5, false, 0 } },
        { "graph scale and offset", 5, -2, "0", "1000", { true, 5, true, -2 } },
        { "0 .. 1000: 100 a division, centred", 0, 7, "0", "1000", { true, 100, true, -500 } },
        { "-10 .. 10", 0, 0, "-10", "10", { true, 2, true, 0 } },
        { "equal texts", 0, 0, "5", "5", { true, 100, true, -500 } },
        { "both empty (equal)", 0, 0, "", "", { true, 100, true, -500 } },
        { "a text that is no number", 0, 0, "abc", "10", {} },
        { "texts differ, numbers equal", 0, 0, "10", "10.0", {} },
    };
    for (const ScaleRow& r : rows) {
        const TrackScale s
            = ScaleRule(r.graphScale, r.graphOffset, QString::fromUtf8(r.min), QString::fromUtf8(r.max));
        EXPECT_EQ(s.setScale, r.expected.setScale) << r.what;
        EXPECT_EQ(s.setOffset, r.expected.setOffset) << r.what;
        if (s.setScale)
            EXPECT_EQ(s.scale, r.expected.scale) << r.what;
        if (s.setOffset)
            EXPECT_EQ(s.offset, r.expected.offset) << r.what;
    }
    // "No limit" (the largest float) is no range.
    EXPECT_FALSE(ScaleRule(0, 0, QStringLiteral("0"), flt).setScale);
}

// ---------------------------------------------------------------- fixture

class Osc : public LiveWindow {
protected:
    void SetUp() override
    {
        LiveWindow::SetUp();
        if (HasFatalFailure())
            return;
        graph = std::make_unique<CGraphicView>();
        graph->SetPrompt(&prompt);
        graph->SetSamplePeriod(20);
        graph->SetDocument(doc);
        graph->resize(800, 400);
        graph->show();
    }
    void TearDown() override
    {
        graph.reset();
        LiveWindow::TearDown();
    }

    // Parameters the drive answers, other than the two named ones.
    std::vector<int> readableIpas(size_t n)
    {
        std::vector<int> out;
        for (int row = 0; row < grid->GetParCount() && out.size() < n; ++row) {
            const int ipa = grid->GetParIpa(row);
            const DBPARS* p = grid->FindPar(ipa);
            if (!p || p->command || !p->twin || p->typeTarg == 0 || p->typePar == PT_STRINGEX)
                continue;
            if (ipa != kKeypadRef && ipa != kDcBus)
                out.push_back(ipa);
        }
        return out;
    }

    int trackOf(int ipa) const
    {
        for (int t = 0; t < graph->Scope().TrackCount(); ++t)
            if (graph->TrackIpa(t) == ipa)
                return t;
        return -1;
    }
    size_t samples(int ipa) const { return graph->Scope().SampleCount(trackOf(ipa)); }
    bool sampledAtLeast(int ipa, size_t n)
    {
        return pumpUntil([&] { return samples(ipa) >= n; });
    }

    int firstRegister(int ipa) const { return 2 * sim.values.byIpa.value(ipa).index; }

    std::unique_ptr<CGraphicView> graph;
};

// ---------------------------------------------------------------- states

// Every graph command's enable and check state in each acquisition state.
TEST_F(Osc, AcquisitionStatesEnableAndCheckEveryCommand)
{
    using namespace graphcmd;
    const unsigned acquisition[] = { Pause, Restart, Stop };
    const unsigned withTracks[] = { ShowSamples, MeasureBars, Split, Properties, Print, HZoomAll, VZoomAll,
        VZoomIn, VZoomOut, HZoomIn, HZoomOut, ShowAll, Save };
    struct State {
        const char* what;
        bool acquisitionEnabled, tracksEnabled;
        bool pauseChecked, restartChecked, stopChecked;
    };
    auto expect = [&](const State& s) {
        CCommandTable& c = graph->Commands();
        c.UpdateAll();
        for (unsigned id : acquisition)
            EXPECT_EQ(c.IsEnabled(id), s.acquisitionEnabled) << s.what << " " << id;
        for (unsigned id : withTracks)
            EXPECT_EQ(c.IsEnabled(id), s.tracksEnabled) << s.what << " " << id;
        EXPECT_TRUE(c.IsEnabled(Load)) << s.what;
        EXPECT_EQ(c.IsChecked(Pause), s.pauseChecked) << s.what;
        EXPECT_EQ(c.IsChecked(Restart), s.restartChecked) << s.what;
        EXPECT_EQ(c.IsChecked(Stop), s.stopChecked) << s.what;
    };
    expect({ "no tracks", false, false, false, false, false });
    ASSERT_TRUE(connect());
    expect({ "connected, no tracks", false, false, false, false, false });
    ASSERT_EQ(graph->AddParToGraph(kDcBus), 1);
    expect({ "running", true, true, false, true, false });
    EXPECT_TRUE(graph->Scope().Scrolling());

    ASSERT_TRUE(graph->Commands().Execute(Pause));
    expect({ "paused", true, true, true, false, false });
    EXPECT_FALSE(graph->Scope().Scrolling());
    EXPECT_EQ(graph->AddParToGraph(kKeypadRef), 0) << "paused: refused";
    EXPECT_TRUE(graph->Commands().Execute(Stop));
    expect({ "stop while paused does nothing", true, true, true, false, false });

    ASSERT_TRUE(graph->Commands().Execute(Restart));
    expect({ "running again", true, true, false, true, false });
    ASSERT_TRUE(sampledAtLeast(kDcBus, 2));
    ASSERT_TRUE(graph->Commands().Execute(Stop));
    expect({ "stopped", true, true, false, false, true });
    EXPECT_EQ(graph->AddParToGraph(kKeypadRef), 0) << "stopped: refused";
    const size_t kept = samples(kDcBus);
    QTest::qWait(120);
    EXPECT_EQ(samples(kDcBus), kept) << "stopped: no samples";
    ASSERT_TRUE(graph->Commands().Execute(Restart));
    EXPECT_LT(samples(kDcBus), kept) << "a stopped graph starts anew";
    expect({ "restarted", true, true, false, true, false });

    // The toggles check.
    EXPECT_FALSE(graph->Commands().IsChecked(ShowSamples));
    ASSERT_TRUE(graph->Commands().Execute(ShowSamples));
    EXPECT_TRUE(graph->Commands().IsChecked(ShowSamples));
    ASSERT_TRUE(graph->Commands().Execute(MeasureBars));
    EXPECT_TRUE(graph->Commands().IsChecked(MeasureBars));
    EXPECT_TRUE(graph->Scope().InfoLines().value(1).startsWith(QLatin1String("Time diff: ")));
    ASSERT_TRUE(graph->Commands().Execute(MeasureBars));
    EXPECT_EQ(graph->Scope().InfoLines().size(), 1) << "the time difference line goes with the bars";

    // Message 0xA02 pauses and runs.
    graph->SetPaused(true);
    expect({ "paused by message", true, true, true, false, false });
    graph->SetPaused(false);

    doc->Connect(false, false, {}, false);
    expect({ "disconnected", false, true, false, true, false });
}

// ---------------------------------------------------------------- sampler

TEST_F(Osc, SamplerRefusesDuplicatesANinthTrackAndEndsWithTheLastTrack)
{
    ASSERT_TRUE(connect());
    const std::vector<int> others = readableIpas(7);
    ASSERT_EQ(others.size(), 7u);
    ASSERT_EQ(graph->AddParToGraph(kDcBus), 1);
    EXPECT_EQ(graph->AddParToGraph(kDcBus), 1) << "present: answered 1";
    // A drop of the same row adds nothing either; it goes through the grid
    // data by ipa.
    grid->SetSelectedRows({ rowOf(kDcBus) });
    const std::unique_ptr<QMimeData> drag = grid->MakeRowsDataSource(rowOf(kDcBus));
    ASSERT_NE(drag, nullptr);
    EXPECT_TRUE(graph->DropPars(*drag));
    EXPECT_EQ(graph->Scope().TrackCount(), 1);
    // Data that is not ours is refused.
    QMimeData other;
    other.setText(QStringLiteral("63"));
    EXPECT_FALSE(graph->DropPars(other));

    for (int ipa : others)
        ASSERT_EQ(graph->AddParToGraph(ipa), 1) << ipa;
    EXPECT_EQ(graph->Scope().TrackCount(), 8);
    prompt.messages.clear();
    EXPECT_EQ(graph->AddParToGraph(kKeypadRef), 0);
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].text, QStringLiteral("Can not add track !\nMaximum number of tracks is 8"));
    EXPECT_EQ(graph->Scope().TrackCount(), 8);
    // The eight keep sampling.
    const size_t before = samples(others.back());
    EXPECT_TRUE(sampledAtLeast(others.back(), before + 2));
    EXPECT_TRUE(pumpUntil([&] { return graph->IsParSampled(kDcBus); }));
    EXPECT_FALSE(graph->IsParSampled(kKeypadRef));

    // Delete on the selected track, down to the last one.
    while (graph->Scope().TrackCount() > 0) {
        graph->Scope().SelectTrack(0);
        QTest::keyClick(&graph->Scope(), Qt::Key_Delete);
    }
    EXPECT_EQ(graph->Sampler(), nullptr) << "the last track ends the task";
    EXPECT_FALSE(graph->IsParSampled(kDcBus));
    ASSERT_EQ(graph->AddParToGraph(kDcBus), 1);
    EXPECT_NE(graph->Sampler(), nullptr) << "a new track starts a new task";
}

// A reading the drive refuses is a gap in its own track; the others go on.
TEST_F(Osc, AFailedReadingIsAGapInItsTrackOnly)
{
    ASSERT_TRUE(connect());
    ASSERT_EQ(graph->AddParToGraph(kDcBus), 1);
    ASSERT_EQ(graph->AddParToGraph(kKeypadRef), 1);
    ASSERT_TRUE(sampledAtLeast(kDcBus, 1));
    ASSERT_TRUE(sampledAtLeast(kKeypadRef, 1));
    sim.core.addFault(Fault::exception(2, firstRegister(kKeypadRef), firstRegister(kKeypadRef) + 1));
    // A cycle may have read before the fault: it is counted by the next
    // cycle at the latest and posted before the one after it is counted;
    // a sample that comes after that has all of its readings behind it.
    const int atFault = graph->Sampler()->Cycles();
    ASSERT_TRUE(pumpUntil([&] { return graph->Sampler()->Cycles() >= atFault + 2; }));
    ASSERT_TRUE(sampledAtLeast(kDcBus, samples(kDcBus) + 1));
    const size_t failing = samples(kKeypadRef), fine = samples(kDcBus);
    EXPECT_TRUE(sampledAtLeast(kDcBus, fine + 5));
    EXPECT_EQ(samples(kKeypadRef), failing) << "no sample for a failed reading";
    sim.core.clearFaults();
    EXPECT_TRUE(sampledAtLeast(kKeypadRef, failing + 2));
    // The gap is in the times of that track only: where it jumps over the
    // failed readings, the other track has samples. (The gap is looked for
    // as the one holding most of the other track's samples, not as the
    // longest: a busy machine may stall both tracks for longer.)
    const COscScope& s = graph->Scope();
    const int t = trackOf(kKeypadRef), other = trackOf(kDcBus);
    int inside = 0;
    double from = 0, to = 0;
    for (size_t i = 1; i < s.SampleCount(t); ++i) {
        const double a = s.SampleAt(t, i - 1).ms, b = s.SampleAt(t, i).ms;
        int n = 0;
        for (size_t j = 0; j < s.SampleCount(other); ++j)
            n += s.SampleAt(other, j).ms > a && s.SampleAt(other, j).ms < b;
        if (n > inside) {
            inside = n;
            from = a;
            to = b;
        }
    }
    EXPECT_GE(inside, 4) << from << " .. " << to;
}

// ---------------------------------------------------------------- teardown

// New (hint 102 before the database is cleared) and Close (hint 125) while
// the sampler's read waits for a slow drive: the sampler is joined and the
// graph emptied first (the sanitizer build catches a read of freed records).
TEST_F(Osc, NewAndCloseJoinTheSamplerBeforeTheDatabaseGoes)
{
    for (int way = 0; way < 2; ++way) {
        if (way > 0) {
            ASSERT_NO_FATAL_FAILURE(bind(openTemplate()));
            graph->SetDocument(doc);
        }
        ASSERT_TRUE(connect(2000)) << way;
        ASSERT_EQ(graph->AddParToGraph(kDcBus), 1);
        ASSERT_TRUE(pumpUntil([&] { return graph->Sampler() && graph->Sampler()->Cycles() > 0; }));
        sim.core.addFault(Fault::delayReply(300));
        // The worker is inside a read once the drive got a request after the fault.
        const size_t asked = sim.core.log().size();
        ASSERT_TRUE(pumpUntil([&] { return sim.core.log().size() > asked; })) << way;
        doc->SetModifiedFlag(false);
        // The graph's handler was connected first: by the time a later one
        // sees the hint, while the database still stands, the sampler is gone.
        bool goneAtHint = false;
        QMetaObject::Connection watch
            = QObject::connect(doc, &CQVNomiraDoc::viewUpdate, [&](int hint, const ViewHintData&) {
                  if (hint == HINT_DOC_RESET || hint == HINT_CLOSING)
                      goneAtHint = graph->Sampler() == nullptr && graph->Scope().TrackCount() == 0;
              });
        if (way == 0)
            ASSERT_NE(app->OnFileNew(), nullptr);
        else
            ASSERT_TRUE(doc->CloseContent());
        QObject::disconnect(watch);
        EXPECT_EQ(graph->Sampler(), nullptr) << way;
        EXPECT_EQ(graph->Scope().TrackCount(), 0) << way;
        EXPECT_TRUE(goneAtHint) << way;
        sim.core.clearFaults();
        doc->Connect(false, false, {}, false);
    }
}

// The view goes while a read waits longer than any fixed bound: it joins
// its sampler (never a task deleted while its worker runs).
TEST_F(Osc, TheViewJoinsItsSamplerWhenItGoes)
{
    ASSERT_TRUE(connect(3000));
    ASSERT_EQ(graph->AddParToGraph(kDcBus), 1);
    ASSERT_TRUE(pumpUntil([&] { return graph->Sampler() && graph->Sampler()->Cycles() > 0; }));
    sim.core.addFault(Fault::delayReply(1500));
    // The worker is inside a read once the drive got a request after the fault.
    const size_t asked = sim.core.log().size();
    ASSERT_TRUE(pumpUntil([&] { return sim.core.log().size() > asked; }));
    const int errors = ProgramErrorCount();
    graph.reset();
    EXPECT_EQ(ProgramErrorCount(), errors)
        << "the task was joined by its owner, not by the base's last resort";
    sim.core.clearFaults();
}

// The main window's graph bar holds the view; scripts add by ipa (hint 124)
// and ask whether the sampler reads a parameter.
TEST_F(Osc, FrameGraphBarAndAutomationMembers)
{
    CGraphicView* inFrame = frame->Graph();
    ASSERT_NE(inFrame, nullptr);
    EXPECT_NE(qobject_cast<QDockWidget*>(inFrame->parentWidget()), nullptr) << "the view sits in a dock";
    ASSERT_TRUE(connect());
    const std::shared_ptr<CQVNInterface> object = app->GetInterfaceObject();
    ASSERT_NE(object, nullptr);
    auto call = [&](int dispid, int ipa, Variant& result) {
        std::vector<Variant> args { Variant(int32_t(ipa)) };
        QString message;
        return ulvek::script::InvokeMember(*object, automation::FindMember(dispid)->info,
            ulvek::script::InvokeKind::Method, args, result, message);
    };
    Variant r;
    EXPECT_EQ(call(27, kDcBus, r), ulvek::script::S_OK);
    EXPECT_EQ(inFrame->TrackIpa(0), kDcBus);
    EXPECT_TRUE(pumpUntil([&] { return frame->IsParInGraph(kDcBus); }));
    Variant in;
    EXPECT_EQ(call(85, kDcBus, in), ulvek::script::S_OK);
    EXPECT_NE(in.boolVal(), 0);
    EXPECT_EQ(call(85, kKeypadRef, in), ulvek::script::S_OK);
    EXPECT_EQ(in.boolVal(), 0);
    // New empties the frame's graph too.
    doc->SetModifiedFlag(false);
    ASSERT_NE(app->OnFileNew(), nullptr);
    EXPECT_EQ(inFrame->Scope().TrackCount(), 0);
    EXPECT_EQ(inFrame->Sampler(), nullptr);
}

// ---------------------------------------------------------------- files

class OscFiles : public Osc, public ::testing::WithParamInterface<const char*> { };

TEST_P(OscFiles, SaveLoadBindAndRefuse)
{
    ASSERT_TRUE(connect());
    ASSERT_EQ(graph->AddParToGraph(kDcBus), 1);
    ASSERT_EQ(graph->AddParToGraph(kKeypadRef), 1);
    sim.SetNumber(kDcBus, 321);
    ASSERT_TRUE(pumpUntil([&] {
        const int t = trackOf(kDcBus);
        const size_t n = graph->Scope().SampleCount(t);
        return n > 0 && graph->Scope().SampleAt(t, n - 1).value == 321;
    }));
    ASSERT_TRUE(graph->Commands().Execute(graphcmd::Stop));
    const QString saveAs = path(QStringLiteral("tracks.") + GetParam());
    graph->SetFileAsker([&](bool) { return saveAs; });
    ASSERT_TRUE(graph->Commands().Execute(graphcmd::Save));
    const osc::ReadResult saved = osc::ReadFile(saveAs);
    ASSERT_TRUE(saved.ok) << qPrintable(saved.reason);
    EXPECT_EQ(
        saved.encoding, QLatin1String(GetParam()) == "oscx" ? osc::Encoding::Xml : osc::Encoding::Binary);
    ASSERT_EQ(saved.file.tracks.size(), 2u);
    const DBPARS* dc = grid->FindPar(kDcBus);
    EXPECT_EQ(saved.file.tracks[0].name,
        QString::fromUtf16(dc->shortDescr).isEmpty() ? QString::fromUtf16(dc->name)
                                                     : QString::fromUtf16(dc->shortDescr));
    EXPECT_EQ(saved.file.tracks[0].samples.back().value, 321);
    const osc::File before = graph->Scope().ToFile();

    // A bad file: a message naming it and the reason; the acquisition stays.
    const QString bad = path(QStringLiteral("bad.osc"));
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(osc::Encode(before, osc::Encoding::Binary).left(100));
    }
    prompt.messages.clear();
    graph->SetFileAsker([&](bool) { return bad; });
    EXPECT_TRUE(graph->Commands().Execute(graphcmd::Load));
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_TRUE(prompt.messages[0].text.contains(QDir::toNativeSeparators(bad)))
        << qPrintable(prompt.messages[0].text);
    EXPECT_TRUE(prompt.messages[0].text.contains(QLatin1String("cut off")))
        << qPrintable(prompt.messages[0].text);
    EXPECT_TRUE(graph->Scope().ToFile() == before) << "the graph is as it was";
    EXPECT_NE(graph->Sampler(), nullptr);

    // The saved file loads and binds by name: sampling, but stopped.
    graph->SetFileAsker([&](bool) { return saveAs; });
    ASSERT_TRUE(graph->Commands().Execute(graphcmd::Load));
    EXPECT_TRUE(graph->Scope().ToFile() == saved.file);
    EXPECT_FALSE(graph->HasUnboundTracks());
    EXPECT_EQ(graph->TrackIpa(0), kDcBus);
    EXPECT_EQ(graph->TrackIpa(1), kKeypadRef);
    EXPECT_TRUE(graph->IsStopped());
    ASSERT_NE(graph->Sampler(), nullptr);
    EXPECT_TRUE(pumpUntil([&] { return graph->IsParSampled(kKeypadRef); }));
    graph->Commands().UpdateAll();
    EXPECT_TRUE(graph->Commands().IsEnabled(graphcmd::Restart));

    // One unknown name: unbound, the acquisition commands disabled.
    osc::File renamed = saved.file;
    renamed.tracks[1].name = QStringLiteral("No such parameter");
    const QString unknown = path(QStringLiteral("unknown.") + GetParam());
    ASSERT_TRUE(WriteFileAtomically(unknown,
        osc::Encode(
            renamed, QLatin1String(GetParam()) == "oscx" ? osc::Encoding::Xml : osc::Encoding::Binary)));
    ASSERT_TRUE(graph->LoadTracks(unknown));
    EXPECT_TRUE(graph->HasUnboundTracks());
    EXPECT_EQ(graph->Sampler(), nullptr);
    EXPECT_EQ(graph->Scope().TrackCount(), 2);
    graph->Commands().UpdateAll();
    for (unsigned id : { graphcmd::Pause, graphcmd::Restart, graphcmd::Stop })
        EXPECT_FALSE(graph->Commands().IsEnabled(id)) << id;
    EXPECT_TRUE(graph->Commands().IsEnabled(graphcmd::Save));
    graph->ClearGraph();
    EXPECT_FALSE(graph->HasUnboundTracks());
}

INSTANTIATE_TEST_SUITE_P(Encodings, OscFiles, ::testing::Values("osc", "oscx"));

// Print graph to PDF: another program finds the track names and the
// ms/div line in it.
TEST_F(Osc, PrintToPdfShowsTracksAndTheTimeScale)
{
    ASSERT_TRUE(connect());
    ASSERT_EQ(graph->AddParToGraph(kDcBus), 1);
    ASSERT_EQ(graph->AddParToGraph(kKeypadRef), 1);
    ASSERT_TRUE(sampledAtLeast(kDcBus, 3));
    const QString pdf = path(QStringLiteral("graph.pdf"));
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        graph->PrintGraph(printer);
    }
    QProcess p;
    p.start(QStringLiteral("pdftotext"), { pdf, QStringLiteral("-") });
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QStringLiteral("ms/div : 500.00"))) << qPrintable(text);
    for (int t = 0; t < 2; ++t)
        EXPECT_TRUE(text.contains(graph->Scope().TrackName(t))) << qPrintable(graph->Scope().TrackName(t));
}

// ---------------------------------------------------------------- settings dialog

struct ApplyRow {
    const char* what;
    const char* control; // object name of a line edit
    const char* text;
    std::function<double(CGraphicView&)> read;
    double expected;
};

TEST_F(Osc, SettingsDialogAppliesOnlyWhatItsRulesAllow)
{
    ASSERT_TRUE(connect());
    for (int ipa : { kDcBus, kKeypadRef, readableIpas(1).front() })
        ASSERT_EQ(graph->AddParToGraph(ipa), 1);
    COscScope& s = graph->Scope();
    s.SetTrackScale(0, 4);
    s.SetTrackOffset(0, 1);
    auto period = [](CGraphicView& v) { return double(v.GetSamplePeriod()); };
    auto buffer = [](CGraphicView& v) { return double(v.Scope().Sheet().bufferSize); };
    auto msPerDiv = [](CGraphicView& v) { return v.Scope().Sheet().msPerDiv; };
    auto scale0 = [](CGraphicView& v) { return v.Scope().TrackScale(0); };
    auto offset0 = [](CGraphicView& v) { return v.Scope().TrackOffset(0); };
    const ApplyRow rows[] = {
        { "period 0 ignored", "period", "0", period, 20 },
        { "period 1 applied", "period", "1", period, 1 },
        { "period 60000 applied", "period", "60000", period, 60000 },
        { "period 60001 ignored", "period", "60001", period, 60000 },
        { "buffer 499 ignored", "buffer", "499", buffer, 10000 },
        { "buffer 500 applied", "buffer", "500", buffer, 500 },
        { "buffer 100000 applied", "buffer", "100000", buffer, 100000 },
        { "buffer 100001 ignored", "buffer", "100001", buffer, 100000 },
        { "ms/div 0 ignored", "msPerDiv", "0", msPerDiv, 500 },
        { "ms/div 250 applied", "msPerDiv", "250", msPerDiv, 250 },
        { "value/div 0 ignored", "scale0", "0", scale0, 4 },
        { "value/div no number ignored", "scale0", "abc", scale0, 4 },
        { "value/div 2.5 applied", "scale0", "2.5", scale0, 2.5 },
        { "value/div read as C does: 1e1x", "scale0", "1e1x", scale0, 10 },
        { "offset no number gives 0", "offset0", "abc", offset0, 0 },
        { "offset in C notation: 3,5 is 3", "offset0", "3,5", offset0, 3 },
        { "offset -0.25", "offset0", "-0.25", offset0, -0.25 },
    };
    for (const ApplyRow& r : rows) {
        CGraphPropDlg dlg(*graph);
        auto* edit = dlg.findChild<QLineEdit*>(QLatin1String(r.control));
        ASSERT_NE(edit, nullptr) << r.control;
        EXPECT_FALSE(dlg.ApplyEnabled()) << r.what;
        edit->setText(QString::fromUtf8(r.text));
        EXPECT_TRUE(dlg.ApplyEnabled()) << r.what;
        dlg.Apply();
        EXPECT_EQ(r.read(*graph), r.expected) << r.what;
        EXPECT_FALSE(dlg.ApplyEnabled()) << r.what;
    }

    // Rows without a track stay empty and disabled; the track rows show "%g".
    {
        CGraphPropDlg dlg(*graph);
        EXPECT_EQ(dlg.findChild<QLineEdit*>(QStringLiteral("scale0"))->text(), QStringLiteral("10"));
        EXPECT_TRUE(dlg.findChild<QLineEdit*>(QStringLiteral("unit2"))->isEnabled());
        for (int i = 3; i < CGraphPropDlg::kRows; ++i) {
            EXPECT_FALSE(dlg.findChild<QLineEdit*>(QStringLiteral("unit%1").arg(i))->isEnabled()) << i;
            EXPECT_TRUE(dlg.findChild<QLabel*>(QStringLiteral("name%1").arg(i))->text().isEmpty()) << i;
        }
        // Hide and the time base.
        dlg.findChild<QCheckBox*>(QStringLiteral("hide1"))->click();
        EXPECT_TRUE(dlg.ApplyEnabled());
        dlg.findChild<QRadioButton*>(QStringLiteral("timeAbs"))->click();
        dlg.Apply();
        EXPECT_FALSE(s.TrackVisible(1));
        EXPECT_EQ(s.Sheet().timeBase, osc::TimeBase::Absolute);
    }
    // "Round" alone does not enable Apply; OK applies it.
    {
        CGraphPropDlg dlg(*graph);
        dlg.findChild<QRadioButton*>(QStringLiteral("lineRound"))->click();
        EXPECT_FALSE(dlg.ApplyEnabled());
        dlg.accept();
        EXPECT_EQ(s.Sheet().lineType, osc::LineType::Straight);
    }
}

} // namespace
