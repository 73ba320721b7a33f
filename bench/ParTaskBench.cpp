// The parameter task on a 10,000-parameter drive (the generated template,
// served by the simulator in this process over loopback TCP):
//
//   BM_ParTaskReadAll: read all through the task (block transfers, values
//     stored with their events to the empty script interface, marks), next
//     to the bare device-library block read of the same parameters.
//     Goal: within 1.15 times the bare read.
//   BM_ParTaskCompareDrive: a compare with the drive (selection, saved
//     values, the read, the texts, the restore and the report), next to the
//     same bare read. Goal: within 1.6 times.
//   BM_ParTaskCompareFile: a compare with another configuration file of the
//     same 10,000 parameters, next to a bare libxml2 parse of that file.
//     Goal: within 2 times.
//   BM_ParTaskCompareDriveDiffering, BM_ParTaskCompareFileDiffering: the
//     same two compares where every one of the 10,000 values differs (the
//     configuration's values moved after the drive started serving and the
//     other file was saved), so each makes 10,000 report entries. Goals: 1.6
//     and 2 times. Counter entries: the report's entries of the last run.
//
//   BM_RecordFloor: what touching the records costs on this machine, apart
//     from any task. After each bare read (untimed, so the caches and the
//     translation buffer are as a task finds them), one pass in table order
//     stores a value into each of the 10,000 records and its twin, the
//     least a read all adds (two records of 3.8 KB a parameter); after the
//     next, one pass measures the four texts a report entry names. Counters
//     store_ms, texts_ms, bare_ms and floor_ratio, (bare + store) / bare:
//     the ratio a read all could not go below with records as they are.
//
//   partask_bench [--benchmark_...]
//
// Each iteration times the task and, outside the timing, the bare
// operation, alternating which goes first. Counters: task_ms, bare_ms and
// ratio (task / bare), means of one full run.
#include "bench/BenchSupport.h"
#include "document/CompareTask.h"
#include "document/DocComm.h"
#include "document/ParTaskRunner.h"

#include <QFile>
#include <QTemporaryDir>

#include <libxml/parser.h>

#include <functional>

namespace {

class NoHost : public IDocCommHost {
public:
    int MessageBox(const QString&, unsigned) override { return 1; }
};

class NoPrompt : public IParTaskPrompt {
public:
    int AskFailure(const QString&) override { return partask::Abort; }
    void ShowMessage(const QString&) override { }
};

struct Setup {
    QTemporaryDir folder;
    CParDatabase db;
    NoHost host;
    NoPrompt prompt;
    benchsupport::ServedDrive drive;
    std::unique_ptr<CDocComm> comm;
    std::vector<const DBPARS*> all;
    QString otherFile;
    QByteArray otherBytes;
    QString error;
    size_t entries = 0; // of the last compare

    // differing: every configuration value is moved once the drive serves
    // and the other file holds the values as loaded.
    explicit Setup(bool differing)
    {
        const QString path = folder.path() + QStringLiteral("/partask_bench.qvt");
        if (!benchsupport::writeBenchTemplate(path) || db.LoadTemplate(path) != 0) {
            error = QStringLiteral("template not loaded");
            return;
        }
        benchsupport::allowBlocks(db);
        for (DBPARS& p : db.GetParTable(true))
            all.push_back(&p);
        // The other configuration: this one saved.
        otherFile = folder.path() + QStringLiteral("/other.uln");
        if (!db.SaveConfiguration(otherFile)) {
            error = QStringLiteral("configuration not saved");
            return;
        }
        QFile f(otherFile);
        if (f.open(QIODevice::ReadOnly))
            otherBytes = f.readAll();
        if (error = drive.start(db); !error.isEmpty())
            return;
        comm = std::make_unique<CDocComm>(db, host);
        if (!comm->Connect(true, false, drive.connection, false)) {
            error = QStringLiteral("document did not connect");
            return;
        }
        if (error = drive.openBare(); !error.isEmpty())
            return;
        qputenv("TEMP", folder.path().toUtf8());
        if (differing)
            for (DBPARS& p : db.GetParTable(true))
                p.val = p.val >= 1 ? p.val - 1 : p.val + 1;
    }
    ~Setup() { comm.reset(); }

    ParTaskContext context()
    {
        ParTaskContext c;
        c.db = &db;
        c.comm = comm.get();
        c.programDataPath = folder.path() + u'/';
        c.catalogPath = folder.path();
        return c;
    }

    bool task(int kind, int mode = partask::CompareDrive)
    {
        CParTaskRunner runner(context(), kind, prompt);
        runner.SetPollInterval(100);
        CompareOptions o;
        o.mode = mode;
        o.otherFile = otherFile;
        runner.SetCompareOptions(o);
        const bool ok = runner.Run();
        entries = runner.Comparison() ? runner.Comparison()->EntryCount() : 0;
        return ok;
    }

    bool bareParse()
    {
        xmlDocPtr doc
            = xmlReadMemory(otherBytes.constData(), int(otherBytes.size()), "other.uln", nullptr, 0);
        const bool ok = doc != nullptr;
        xmlFreeDoc(doc);
        return ok;
    }
};

Setup& setup()
{
    static Setup s(false);
    return s;
}

Setup& differing()
{
    static Setup s(true);
    return s;
}

void runPair(benchmark::State& state, const std::function<bool()>& task, const std::function<bool()>& bare)
{
    benchsupport::comparePair(state, setup().error, "task_ms", task, bare);
}

void BM_ParTaskReadAll(benchmark::State& state)
{
    runPair(
        state, [] { return setup().task(partask::ReadAll); },
        [] { return setup().drive.bareRead(setup().all); });
}
BENCHMARK(BM_ParTaskReadAll)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ParTaskCompareDrive(benchmark::State& state)
{
    runPair(
        state, [] { return setup().task(partask::Compare, partask::CompareDrive); },
        [] { return setup().drive.bareRead(setup().all); });
}
BENCHMARK(BM_ParTaskCompareDrive)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ParTaskCompareFile(benchmark::State& state)
{
    runPair(
        state, [] { return setup().task(partask::Compare, partask::CompareFile); },
        [] { return setup().bareParse(); });
}
BENCHMARK(BM_ParTaskCompareFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ParTaskCompareDriveDiffering(benchmark::State& state)
{
    benchsupport::comparePair(
        state, differing().error, "task_ms",
        [] { return differing().task(partask::Compare, partask::CompareDrive); },
        [] { return differing().drive.bareRead(differing().all); });
    state.counters["entries"] = double(differing().entries);
}
BENCHMARK(BM_ParTaskCompareDriveDiffering)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ParTaskCompareFileDiffering(benchmark::State& state)
{
    benchsupport::comparePair(
        state, differing().error, "task_ms",
        [] { return differing().task(partask::Compare, partask::CompareFile); },
        [] { return differing().bareParse(); });
    state.counters["entries"] = double(differing().entries);
}
BENCHMARK(BM_ParTaskCompareFileDiffering)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_RecordFloor(benchmark::State& state)
{
    Setup& s = setup();
    if (!s.error.isEmpty()) {
        state.SkipWithError(qPrintable(s.error));
        return;
    }
    CZelRecordset_DBPARS& table = s.db.GetParTable(true);
    std::vector<double> values;
    for (const DBPARS& p : table)
        values.push_back(p.val);
    double storeMs = 0, textsMs = 0, bareMs = 0;
    int64_t runs = 0;
    const auto bare = [&] {
        state.PauseTiming();
        const auto t = benchsupport::Clock::now();
        if (!s.drive.bareRead(s.all))
            state.SkipWithError("bare run failed");
        bareMs += benchsupport::msSince(t);
        state.ResumeTiming();
    };
    for (auto _ : state) {
        bare();
        auto t = benchsupport::Clock::now();
        for (size_t i = 0; i < values.size(); ++i) {
            DBPARS& p = table[int(i)];
            p.val = values[i];
            if (p.twin)
                p.twin->val = values[i];
        }
        benchmark::ClobberMemory();
        storeMs += benchsupport::msSince(t);
        bare();
        t = benchsupport::Clock::now();
        size_t length = 0;
        for (const DBPARS& p : table)
            length += size_t(RecTextView(p.name).size() + RecTextView(p.shortDescr).size()
                + RecTextView(p.um).size() + RecTextView(p.descr).size());
        benchmark::DoNotOptimize(length);
        textsMs += benchsupport::msSince(t);
        ++runs;
    }
    if (runs > 0) {
        // bare() ran twice a run.
        bareMs /= 2;
        state.counters["store_ms"] = storeMs / double(runs);
        state.counters["texts_ms"] = textsMs / double(runs);
        state.counters["bare_ms"] = bareMs / double(runs);
        state.counters["floor_ratio"] = bareMs > 0 ? (bareMs + storeMs) / bareMs : 0;
    }
}
BENCHMARK(BM_RecordFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    return benchsupport::runBenchmarks(argc, argv);
}
