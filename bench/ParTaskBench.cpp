// The parameter task on a 10,000-parameter drive (the generated template,
// served by the simulator in this process over loopback TCP):
//
//   BM_ParTaskReadAll: read all through the task (block transfers, values
//     stored with their events to the empty script interface, marks), next
//     to the bare device-library block read of the same parameters.
//     Goal: within 1.3 times the bare read.
//   BM_ParTaskCompareDrive: a compare with the drive (selection, saved
//     values, the read, the texts, the restore and the report), next to the
//     same bare read. Goal: within 1.6 times.
//   BM_ParTaskCompareFile: a compare with another configuration file of the
//     same 10,000 parameters, next to a bare libxml2 parse of that file.
//     Goal: within 2 times.
//
//   partask_bench [--benchmark_...]
//
// Each iteration times the task and, outside the timing, the bare
// operation, alternating which goes first. Counters: task_ms, bare_ms and
// ratio (task / bare), means of one full run.
#include "device/DeviceMng.h"
#include "doc/DocComm.h"
#include "doc/ParTaskRunner.h"
#include "tests/common/TemplateGenerator.h"
#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/DriveSimTcpServer.h"
#include "tools/drivesim/DriveSimTemplate.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <chrono>
#include <clocale>
#include <functional>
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
    ulvek::drivesim::DriveSimCore core;
    std::unique_ptr<ulvek::drivesim::DriveSimTcpServer> server;
    std::unique_ptr<CDocComm> comm;
    std::vector<const DBPARS*> all;
    CDeviceMng bare;
    QString otherFile;
    QByteArray otherBytes;
    QString error;

    Setup()
    {
        ulvek::testing::TemplateShape shape;
        shape.parameters = kParameters;
        // Every parameter at index = ipa: the registers the bare read asks for.
        shape.protocolAddress = false;
        const QString path = folder.path() + QStringLiteral("/partask_bench.qvt");
        if (!ulvek::testing::writeTemplate(path, shape) || db.LoadTemplate(path) != 0) {
            error = QStringLiteral("template not loaded");
            return;
        }
        db.Options().readMultipleMaxRegs = 125;
        for (DBPARS& p : db.GetParTable(true)) {
            p.aggregable = 1;
            all.push_back(&p);
        }
        // The other configuration: this one saved.
        otherFile = folder.path() + QStringLiteral("/other.uln");
        if (!db.SaveConfiguration(otherFile)) {
            error = QStringLiteral("configuration not saved");
            return;
        }
        QFile f(otherFile);
        if (f.open(QIODevice::ReadOnly))
            otherBytes = f.readAll();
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
        qputenv("TEMP", folder.path().toUtf8());
    }
    ~Setup()
    {
        comm.reset();
        bare.Close();
        if (server)
            server->stop();
    }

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
        return runner.Run();
    }

    bool bareRead()
    {
        if (!bare.ReadMultiplePars_Init())
            return false;
        for (const DBPARS* p : all) {
            int32_t subindex = 0;
            int vartype = 0;
            CParValuePath::BlockReadLayout(p, true, subindex, vartype);
            if (!bare.ReadMultiplePars_Add(p->commAddr.index, subindex, vartype))
                return false;
        }
        Variant results;
        return bare.ReadMultiplePars_Execute(static_cast<IMultipleParsCallback*>(nullptr), results)
            && bare.GetSuccess();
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
    static Setup s;
    return s;
}

void runPair(benchmark::State& state, const std::function<bool()>& task, const std::function<bool()>& bare)
{
    Setup& s = setup();
    if (!s.error.isEmpty()) {
        state.SkipWithError(qPrintable(s.error));
        return;
    }
    double taskMs = 0, bareMs = 0;
    int64_t runs = 0;
    bool taskFirst = true;
    const auto timeBare = [&] {
        state.PauseTiming();
        const auto t = Clock::now();
        if (!bare())
            state.SkipWithError("bare operation failed");
        bareMs += msSince(t);
        state.ResumeTiming();
    };
    for (auto _ : state) {
        if (!taskFirst)
            timeBare();
        const auto t0 = Clock::now();
        if (!task())
            state.SkipWithError("task failed");
        taskMs += msSince(t0);

        if (taskFirst)
            timeBare();
        taskFirst = !taskFirst;
        ++runs;
    }
    if (runs > 0) {
        state.counters["task_ms"] = taskMs / double(runs);
        state.counters["bare_ms"] = bareMs / double(runs);
        state.counters["ratio"] = bareMs > 0 ? taskMs / bareMs : 0;
    }
}

void BM_ParTaskReadAll(benchmark::State& state)
{
    runPair(
        state, [] { return setup().task(partask::ReadAll); }, [] { return setup().bareRead(); });
}
BENCHMARK(BM_ParTaskReadAll)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ParTaskCompareDrive(benchmark::State& state)
{
    runPair(
        state, [] { return setup().task(partask::Compare, partask::CompareDrive); },
        [] { return setup().bareRead(); });
}
BENCHMARK(BM_ParTaskCompareDrive)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ParTaskCompareFile(benchmark::State& state)
{
    runPair(
        state, [] { return setup().task(partask::Compare, partask::CompareFile); },
        [] { return setup().bareParse(); });
}
BENCHMARK(BM_ParTaskCompareFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
