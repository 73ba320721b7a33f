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
#include "bench/BenchSupport.h"
#include "document/DocComm.h"
#include "script/QVNScript.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

using benchsupport::Clock;
using benchsupport::msSince;

class NoHost : public IDocCommHost {
public:
    int MessageBox(const QString&, unsigned) override { return 1; }
};

struct Setup {
    QTemporaryDir folder;
    CParDatabase db;
    NoHost host;
    benchsupport::ServedDrive drive;
    std::unique_ptr<CDocComm> comm;
    std::vector<DBPARS*> all;
    QString error;

    Setup()
    {
        const QString path = folder.path() + QStringLiteral("/readpath_bench.qvt");
        if (!benchsupport::writeBenchTemplate(path) || db.LoadTemplate(path) != 0) {
            error = QStringLiteral("template not loaded");
            return;
        }
        benchsupport::allowBlocks(db);
        for (DBPARS& p : db.GetParTable(true))
            all.push_back(&p);
        if (error = drive.start(db); !error.isEmpty())
            return;
        comm = std::make_unique<CDocComm>(db, host);
        if (!comm->Connect(true, false, drive.connection, false)) {
            error = QStringLiteral("document did not connect");
            return;
        }
        error = drive.openBare();
    }
    ~Setup() { comm.reset(); }
};

Setup& setup()
{
    static Setup s;
    return s;
}

void BM_DocumentReadPath(benchmark::State& state)
{
    Setup& s = setup();
    benchsupport::comparePair(
        state, s.error, "doc_ms", [&] { return s.comm->ReadMultiplePars(&s.all); },
        [&] { return s.drive.bareRead(s.all); });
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
    return benchsupport::runBenchmarks(argc, argv);
}
