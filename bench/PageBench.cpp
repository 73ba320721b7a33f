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
#include "device/DeviceMng.h"
#include "doc/QVNomiraDoc.h"
#include "pagebind/FeederProtocol.h"
#include "pagebind/StaticFeeder.h"
#include "pages/HtmlSupervisor.h"
#include "pages/PageDataIntf.h"
#include "tests/common/PageGenerator.h"
#include "tests/common/TemplateGenerator.h"
#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/DriveSimTcpServer.h"
#include "tools/drivesim/DriveSimTemplate.h"

#include <QCoreApplication>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <chrono>
#include <clocale>
#include <memory>
#include <vector>

namespace {

constexpr int kParameters = 10000;
constexpr int kControls = 200;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int deviceType(int typeTarg)
{
    switch (typeTarg) {
    case 1:
    case 6:
        return VT_I2;
    case 2:
        return VT_I4;
    case 3:
        return VT_UI2;
    case 4:
        return VT_UI4;
    case 5:
        return VT_R4;
    case 8:
        return VT_I1;
    case 9:
        return VT_UI1;
    default:
        return 0;
    }
}

struct Setup {
    QTemporaryDir folder;
    ulvek::drivesim::DriveSimCore core;
    std::unique_ptr<ulvek::drivesim::DriveSimTcpServer> server;
    std::unique_ptr<CQVNomiraDoc> doc;
    std::unique_ptr<CDocPageData> data;
    pagebind::PageModel model;
    CHTMLSupervisor supervisor;
    QByteArray page;
    std::vector<DBPARS*> bound; // the parameters the page shows, each once
    CDeviceMng bare;
    QString error;

    Setup()
    {
        ulvek::testing::TemplateShape shape;
        shape.parameters = kParameters;
        shape.protocolAddress = false;
        const QString path = folder.path() + QStringLiteral("/page_bench.qvt");
        doc = std::make_unique<CQVNomiraDoc>();
        if (!ulvek::testing::writeTemplate(path, shape) || !doc->OnOpenDocument(path)) {
            error = QStringLiteral("template not loaded");
            return;
        }
        CParDatabase& db = doc->GetParDatabase();
        db.Options().readMultipleMaxRegs = 125;
        for (DBPARS& p : db.GetParTable(true))
            p.aggregable = 1;
        QStringList warnings;
        ulvek::drivesim::serveDeviceValues(ulvek::drivesim::deviceValuesFromDatabase(db, 1), core, &warnings);
        server = std::make_unique<ulvek::drivesim::DriveSimTcpServer>(core);
        if (!server->start(0)) {
            error = server->errorString();
            return;
        }
        const QString conn = QStringLiteral("ModbusTCP:1,1000#TCPIP:127.0.0.1,%1").arg(server->port());
        if (!doc->Connect(true, false, conn, false)) {
            error = QStringLiteral("document did not connect");
            return;
        }
        data = std::make_unique<CDocPageData>(*doc);
        supervisor.SetDataIntf(data.get());
        page = ulvek::testing::generatePage({ kControls, kParameters });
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
        if (!bare.Open(conn)) {
            error = QStringLiteral("device did not open");
            return;
        }
        bare.SetMsgOn(false);
        bare.put_Feature(CDeviceMng::FeatureReadMaxRegs, Variant(int32_t(125)));
    }
    ~Setup()
    {
        supervisor.Clear();
        if (doc)
            doc->Connect(false, false);
        bare.Close();
        if (server)
            server->stop();
    }

    bool bareRead()
    {
        if (!bare.ReadMultiplePars_Init())
            return false;
        for (const DBPARS* p : bound) {
            const bool ok = p->typePar == PT_STRINGEX
                ? bare.ReadMultiplePars_Add(p->commAddr.index, p->lenStr, VT_BSTR)
                : bare.ReadMultiplePars_Add(p->commAddr.index, p->commAddr.subindex, deviceType(p->typeTarg));
            if (!ok)
                return false;
        }
        Variant results;
        return bare.ReadMultiplePars_Execute(static_cast<IMultipleParsCallback*>(nullptr), results)
            && bare.GetSuccess();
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

// Times `ours` and, outside the benchmark's timing, `bare`, alternating
// which goes first.
template <typename Ours, typename Bare> void compare(benchmark::State& state, Ours ours, Bare bare)
{
    Setup& s = setup();
    if (!s.error.isEmpty()) {
        state.SkipWithError(qPrintable(s.error));
        return;
    }
    double pageMs = 0, bareMs = 0;
    int64_t runs = 0;
    bool oursFirst = true;
    const auto timeBare = [&] {
        state.PauseTiming();
        const auto t = Clock::now();
        if (!bare(s))
            state.SkipWithError("bare run failed");
        bareMs += msSince(t);
        state.ResumeTiming();
    };
    for (auto _ : state) {
        if (!oursFirst)
            timeBare();
        const auto t0 = Clock::now();
        if (!ours(s))
            state.SkipWithError("page run failed");
        pageMs += msSince(t0);
        if (oursFirst)
            timeBare();
        oursFirst = !oursFirst;
        ++runs;
    }
    if (runs > 0) {
        state.counters["page_ms"] = pageMs / double(runs);
        state.counters["bare_ms"] = bareMs / double(runs);
        state.counters["ratio"] = bareMs > 0 ? pageMs / bareMs : 0;
    }
}

void BM_PageRefresh(benchmark::State& state)
{
    compare(
        state, [](Setup& s) { return s.pageRound() > 0; }, [](Setup& s) { return s.bareRead(); });
    state.counters["parameters"] = double(setup().bound.size());
}
BENCHMARK(BM_PageRefresh)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PageLoad(benchmark::State& state)
{
    compare(
        state, [](Setup& s) { return s.pageLoad(); }, [](Setup& s) { return bareParse(s.page); });
}
BENCHMARK(BM_PageLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
