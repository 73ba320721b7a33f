// The document's read of every parameter of a 10,000-parameter drive
// through its read path (CDocComm::ReadMultiplePars: block transfer, value
// conversion, scaling, dynamic limits, the read events raised to the empty
// script interface, the in-sync marks) next to the bare device-library block
// read of the same parameters. Goal: within 1.3 times the bare read.
//
//   readpath_bench [--benchmark_...]
//
// The simulator serves the generated template in this process over loopback
// TCP. Each iteration times the document's read and, outside the timing, the
// bare read, alternating which goes first. Counters: doc_ms and bare_ms (mean
// of one full read), ratio (doc / bare).
//
// BM_ScriptedReadPath: the same read with the template's scripts attached,
// next to the read without them (the events then go to the empty
// interface): JavaScript and Python with an empty OnAfterReadPar (the
// event a block read raises for every parameter), and JavaScript without
// any read handler. Counters: script_ms, plain_ms, ratio (script / plain).
#include "device/DeviceMng.h"
#include "doc/DocComm.h"
#include "script/QVNScript.h"
#include "tests/common/TemplateGenerator.h"
#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/DriveSimTcpServer.h"
#include "tools/drivesim/DriveSimTemplate.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <clocale>
#include <memory>
#include <vector>

namespace {

constexpr int kParameters = 10000;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class NoHost : public IDocCommHost {
public:
    int MessageBox(const QString&, unsigned) override { return 1; }
};

struct Setup {
    QTemporaryDir folder;
    CParDatabase db;
    NoHost host;
    ulvek::drivesim::DriveSimCore core;
    std::unique_ptr<ulvek::drivesim::DriveSimTcpServer> server;
    std::unique_ptr<CDocComm> comm;
    std::vector<DBPARS*> all;
    CDeviceMng bare;
    QString error;

    Setup()
    {
        ulvek::testing::TemplateShape shape;
        shape.parameters = kParameters;
        // Without protocol addresses every parameter sits at index = ipa,
        // the same registers the bare block read asks for.
        shape.protocolAddress = false;
        const QString path = folder.path() + QStringLiteral("/readpath_bench.qvt");
        if (!ulvek::testing::writeTemplate(path, shape) || db.LoadTemplate(path) != 0) {
            error = QStringLiteral("template not loaded");
            return;
        }
        // Every parameter may move in blocks, at most 125 registers a request.
        db.Options().readMultipleMaxRegs = 125;
        for (DBPARS& p : db.GetParTable(true)) {
            p.aggregable = 1;
            all.push_back(&p);
        }
        QStringList warnings;
        ulvek::drivesim::serveDeviceValues(ulvek::drivesim::deviceValuesFromDatabase(db, 1), core, &warnings);
        server = std::make_unique<ulvek::drivesim::DriveSimTcpServer>(core);
        if (!server->start(0)) {
            error = server->errorString();
            return;
        }
        const QString conn = QStringLiteral("ModbusTCP:1,1000#TCPIP:127.0.0.1,%1").arg(server->port());
        comm = std::make_unique<CDocComm>(db, host);
        if (!comm->Connect(true, false, conn, false)) {
            error = QStringLiteral("document did not connect");
            return;
        }
        if (!bare.Open(conn)) {
            error = QStringLiteral("device did not open");
            return;
        }
        bare.SetMsgOn(false);
    }
    ~Setup()
    {
        comm.reset();
        bare.Close();
        if (server)
            server->stop();
    }

    bool bareRead()
    {
        if (!bare.ReadMultiplePars_Init())
            return false;
        for (const DBPARS* p : all) {
            const bool ok = p->typePar == PT_STRINGEX
                ? bare.ReadMultiplePars_Add(p->commAddr.index, p->lenStr, VT_BSTR)
                : bare.ReadMultiplePars_Add(p->commAddr.index, p->commAddr.subindex, [&] {
                      switch (p->typeTarg) {
                      case 1:
                      case 6:
                          return int(VT_I2);
                      case 2:
                          return int(VT_I4);
                      case 3:
                          return int(VT_UI2);
                      case 4:
                          return int(VT_UI4);
                      case 5:
                          return int(VT_R4);
                      case 8:
                          return int(VT_I1);
                      case 9:
                          return int(VT_UI1);
                      default:
                          return 0;
                      }
                  }());
            if (!ok)
                return false;
        }
        Variant results;
        return bare.ReadMultiplePars_Execute(static_cast<IMultipleParsCallback*>(nullptr), results)
            && bare.GetSuccess();
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

void BM_DocumentReadPath(benchmark::State& state)
{
    Setup& s = setup();
    if (!s.error.isEmpty()) {
        state.SkipWithError(qPrintable(s.error));
        return;
    }
    double docMs = 0, bareMs = 0;
    int64_t runs = 0;
    bool docFirst = true;
    for (auto _ : state) {
        if (!docFirst) {
            state.PauseTiming();
            const auto t = Clock::now();
            if (!s.bareRead())
                state.SkipWithError("bare block read failed");
            bareMs += msSince(t);
            state.ResumeTiming();
        }
        const auto t0 = Clock::now();
        if (!s.comm->ReadMultiplePars(&s.all))
            state.SkipWithError("document read failed");
        docMs += msSince(t0);
        if (docFirst) {
            state.PauseTiming();
            const auto t = Clock::now();
            if (!s.bareRead())
                state.SkipWithError("bare block read failed");
            bareMs += msSince(t);
            state.ResumeTiming();
        }
        docFirst = !docFirst;
        ++runs;
    }
    if (runs > 0) {
        state.counters["doc_ms"] = docMs / double(runs);
        state.counters["bare_ms"] = bareMs / double(runs);
        state.counters["ratio"] = bareMs > 0 ? docMs / bareMs : 0;
    }
}
BENCHMARK(BM_DocumentReadPath)->Unit(benchmark::kMillisecond)->MinTime(2.0);

struct ScriptKind {
    const char* file;
    int language;
    const char* source;
};

const ScriptKind kScriptKinds[] = {
    { "bench.js", 1, "function OnAfterReadPar(ipa, value) { }\n" },
    { "bench.py", 2, "def OnAfterReadPar(ipa, value):\n    pass\n" },
    { "bench_nohandler.js", 1, "function OnConnect(on) { }\nfunction OnParSelect(ipa) { }\n" },
};

void BM_ScriptedReadPath(benchmark::State& state)
{
    Setup& s = setup();
    if (!s.error.isEmpty()) {
        state.SkipWithError(qPrintable(s.error));
        return;
    }
    const ScriptKind& kind = kScriptKinds[state.range(0)];
    state.SetLabel(kind.file);
    QFile file(s.folder.path() + QLatin1Char('/') + QLatin1String(kind.file));
    if (!file.open(QIODevice::WriteOnly) || file.write(kind.source) < 0) {
        state.SkipWithError("script not written");
        return;
    }
    file.close();
    SCRIPTDEF def;
    def.files << QLatin1String(kind.file);
    def.lang = kind.language;
    s.db.Options().scriptDef = def;
    ulvek::script::CQVNScript script(s.db, nullptr);
    if (!script.LoadScripts()) {
        state.SkipWithError("scripts not loaded");
        return;
    }
    double scriptMs = 0, plainMs = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        s.comm->SetScriptEvents(&script.ValueEvents());
        const auto t0 = Clock::now();
        if (!s.comm->ReadMultiplePars(&s.all))
            state.SkipWithError("document read failed");
        scriptMs += msSince(t0);
        state.PauseTiming();
        s.comm->SetScriptEvents(nullptr);
        const auto t = Clock::now();
        if (!s.comm->ReadMultiplePars(&s.all))
            state.SkipWithError("document read failed");
        plainMs += msSince(t);
        state.ResumeTiming();
        ++runs;
    }
    s.comm->SetScriptEvents(nullptr);
    if (runs > 0) {
        state.counters["script_ms"] = scriptMs / double(runs);
        state.counters["plain_ms"] = plainMs / double(runs);
        state.counters["ratio"] = plainMs > 0 ? scriptMs / plainMs : 0;
    }
}
BENCHMARK(BM_ScriptedReadPath)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
