// What the benchmarks of the document's reads share (readpath_bench,
// partask_bench, page_bench): the generated template with every parameter
// at index = ipa and allowed in blocks, the drive simulator serving it in
// this process over loopback TCP, the bare device-library block read they
// are measured against, the alternating timing of a pair and main().
#pragma once

#include "database/ParDatabase.h"
#include "device/DeviceMng.h"
#include "document/ParValuePath.h"
#include "tests/common/TemplateGenerator.h"
#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/DriveSimTcpServer.h"
#include "tools/drivesim/DriveSimTemplate.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <chrono>
#include <clocale>
#include <memory>
#include <vector>

namespace benchsupport {

// The drives the benchmarks read: 10,000 parameters.
constexpr int kParameters = 10000;

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Writes the generated template of kParameters parameters to `path`.
// Without protocol addresses every parameter sits at index = ipa: the same
// registers the bare block read asks for.
inline bool writeBenchTemplate(const QString& path)
{
    ulvek::testing::TemplateShape shape;
    shape.parameters = kParameters;
    shape.protocolAddress = false;
    return ulvek::testing::writeTemplate(path, shape);
}

// Every parameter may move in blocks, at most 125 registers a request.
inline void allowBlocks(CParDatabase& db)
{
    db.Options().readMultipleMaxRegs = 125;
    for (DBPARS& p : db.GetParTable(true))
        p.aggregable = 1;
}

// The simulator serving a loaded database's values on a free loopback port,
// with the bare device-library link beside the document's.
struct ServedDrive {
    ulvek::drivesim::DriveSimCore core;
    std::unique_ptr<ulvek::drivesim::DriveSimTcpServer> server;
    CDeviceMng bare;
    QString connection; // the Modbus TCP connection string, once started

    // Empty, or why the drive does not serve.
    QString start(CParDatabase& db)
    {
        QStringList warnings;
        ulvek::drivesim::serveDeviceValues(ulvek::drivesim::deviceValuesFromDatabase(db, 1), core, &warnings);
        server = std::make_unique<ulvek::drivesim::DriveSimTcpServer>(core);
        if (!server->start(0))
            return server->errorString();
        connection = QStringLiteral("ModbusTCP:1,1000#TCPIP:127.0.0.1,%1").arg(server->port());
        return {};
    }

    // Empty, or why the bare link did not open.
    QString openBare()
    {
        if (!bare.Open(connection))
            return QStringLiteral("device did not open");
        bare.SetMsgOn(false);
        return {};
    }

    ~ServedDrive()
    {
        bare.Close();
        if (server)
            server->stop();
    }

    // The device library's block read of `params` in the layout the
    // document's block reads use.
    template <typename Par> bool bareRead(const std::vector<Par*>& params)
    {
        if (!bare.ReadMultiplePars_Init())
            return false;
        for (const DBPARS* p : params) {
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
};

// Times `ours` and, outside the benchmark's timing, `bare`, alternating
// which goes first. Counters: `oursCounter` and bare_ms (means of one run)
// and ratio (ours / bare). `error` not empty: the run is skipped with it.
template <typename Ours, typename Bare>
void comparePair(benchmark::State& state, const QString& error, const char* oursCounter, Ours ours, Bare bare)
{
    if (!error.isEmpty()) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    double oursMs = 0, bareMs = 0;
    int64_t runs = 0;
    bool oursFirst = true;
    const auto timeBare = [&] {
        state.PauseTiming();
        const auto t = Clock::now();
        if (!bare())
            state.SkipWithError("bare run failed");
        bareMs += msSince(t);
        state.ResumeTiming();
    };
    for (auto _ : state) {
        if (!oursFirst)
            timeBare();
        const auto t0 = Clock::now();
        if (!ours())
            state.SkipWithError("measured run failed");
        oursMs += msSince(t0);
        if (oursFirst)
            timeBare();
        oursFirst = !oursFirst;
        ++runs;
    }
    if (runs > 0) {
        state.counters[oursCounter] = oursMs / double(runs);
        state.counters["bare_ms"] = bareMs / double(runs);
        state.counters["ratio"] = bareMs > 0 ? oursMs / bareMs : 0;
    }
}

// main() of a benchmark program without widgets.
inline int runBenchmarks(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace benchsupport
