// The page supervisor on the generated page of 200 bound controls
// (tests/common/PageGenerator.h), bound by the real document to the generated
// 10,000-parameter template served by the drive simulator in this process
// over loopback TCP.
//
//   page_bench [--benchmark_filter=...] [--benchmark_repetitions=10]
//   (pin it: taskset -c N page_bench ...)
//
// BM_PageRefresh: one Refresh round of every binding with block reads (the
// template's limits: 125 registers, every parameter allowed in blocks), the
// read events to the empty script interface, the values into the page model
// and the command batch serialised for the browser; next to the bare
// device-library block read of the same parameters. Goal: 1.5 times.
// BM_PageLoad: the static feeder's load, the scan and the binding
// (SetHtmlDocDispatch with the document: binding texts, types, formats, the
// configuration's values shown) next to gumbo's bare parse of the same
// bytes. Goal: 2 times.
//
// Each iteration times both, alternating which goes first; counters
// page_ms, bare_ms (means) and ratio.
#include "bench/BenchSupport.h"
#include "document/QVNomiraDoc.h"
#include "pagebind/FeederProtocol.h"
#include "pagebind/StaticFeeder.h"
#include "pages/HtmlSupervisor.h"
#include "pages/PageDataIntf.h"
#include "tests/common/PageGenerator.h"

#include <QSet>
#include <QTemporaryDir>

#include <gumbo.h>

#include <algorithm>

namespace {

constexpr int kControls = 200;

struct Setup {
    QTemporaryDir folder;
    benchsupport::ServedDrive drive;
    std::unique_ptr<CQVNomiraDoc> doc;
    std::unique_ptr<CDocPageData> data;
    pagebind::PageModel model;
    CHTMLSupervisor supervisor;
    QByteArray page;
    std::vector<DBPARS*> bound; // the parameters the page shows, each once
    QString error;

    Setup()
    {
        const QString path = folder.path() + QStringLiteral("/page_bench.qvt");
        doc = std::make_unique<CQVNomiraDoc>();
        if (!benchsupport::writeBenchTemplate(path) || !doc->OnOpenDocument(path)) {
            error = QStringLiteral("template not loaded");
            return;
        }
        CParDatabase& db = doc->GetParDatabase();
        benchsupport::allowBlocks(db);
        if (error = drive.start(db); !error.isEmpty())
            return;
        if (!doc->Connect(true, false, drive.connection, false)) {
            error = QStringLiteral("document did not connect");
            return;
        }
        data = std::make_unique<CDocPageData>(*doc);
        supervisor.SetDataIntf(data.get());
        page = ulvek::testing::generatePage({ kControls, benchsupport::kParameters });
        pagebind::LoadPageBytes(model, page);
        if (supervisor.SetHtmlDocDispatch(&model) != 1) {
            error = QStringLiteral("page not bound");
            return;
        }
        QSet<int> seen;
        for (int i = 0; i < supervisor.GetBindingCount(); ++i) {
            const int ipa = supervisor.GetBinding(i)->data->index;
            if (ipa >= 0 && !seen.contains(ipa)) {
                seen.insert(ipa);
                bound.push_back(db.GetParByIpa(ipa));
            }
        }
        std::sort(bound.begin(), bound.end(),
            [](const DBPARS* a, const DBPARS* b) { return a->commAddr.index < b->commAddr.index; });
        if (error = drive.openBare(); !error.isEmpty())
            return;
        drive.bare.put_Feature(CDeviceMng::FeatureReadMaxRegs, Variant(int32_t(125)));
    }
    ~Setup()
    {
        supervisor.Clear();
        if (doc)
            doc->Connect(false, false);
    }

    size_t pageRound()
    {
        bool done = false;
        model.SetWriteMark(pagebind::CommandMark::Refresh);
        supervisor.Refresh(&done, -1);
        model.SetWriteMark(pagebind::CommandMark::Explicit);
        return size_t(pagebind::protocol::CommandBatch(model.Generation(), model.TakeCommands()).size());
    }

    bool pageLoad()
    {
        pagebind::LoadPageBytes(model, page);
        return supervisor.SetHtmlDocDispatch(&model) == 1;
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

bool bareParse(const QByteArray& html)
{
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.constData(), size_t(html.size()));
    if (!out)
        return false;
    gumbo_destroy_output(&kGumboDefaultOptions, out);
    return true;
}

void BM_PageRefresh(benchmark::State& state)
{
    Setup& s = setup();
    benchsupport::comparePair(
        state, s.error, "page_ms", [&] { return s.pageRound() > 0; },
        [&] { return s.drive.bareRead(s.bound); });
    state.counters["parameters"] = double(setup().bound.size());
}
BENCHMARK(BM_PageRefresh)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PageLoad(benchmark::State& state)
{
    Setup& s = setup();
    benchsupport::comparePair(
        state, s.error, "page_ms", [&] { return s.pageLoad(); }, [&] { return bareParse(s.page); });
}
BENCHMARK(BM_PageLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    return benchsupport::runBenchmarks(argc, argv);
}
