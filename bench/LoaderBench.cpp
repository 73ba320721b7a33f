// Template loading against a bare libxml2 parse of the same file.
//
// The generated templates look like real drives' (see TemplateGenerator.h):
// 10,000 and 20,000 parameters, two menu memberships and one Modbus address
// each, 1,000 menus, 200 enumerations. Goals: LoadTemplate within 3 times the
// bare parse, and twice the parameters at most 2.3 times the time.
//
//   loader_bench [--benchmark_filter=...]
//
// Counters: bare_parse_ms (mean of a few parses of the same file, measured
// after the timed loop), ratio (load time / bare parse), peak_rss_MB (the
// process's peak resident memory so far, from getrusage).
#include "database/ParDatabase.h"
#include "tests/common/TemplateGenerator.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <sys/resource.h>

#include <chrono>
#include <map>
#include <memory>

namespace {

QTemporaryDir& workFolder()
{
    static QTemporaryDir dir;
    return dir;
}

// One generated file per size, made on first use.
QString templateFile(int parameters)
{
    static std::map<int, QString> files;
    auto it = files.find(parameters);
    if (it != files.end())
        return it->second;
    ulvek::testing::TemplateShape shape;
    shape.parameters = parameters;
    shape.menus = 1000;
    shape.enumerations = 200;
    shape.menusPerParameter = 2;
    const QString path = workFolder().path() + QStringLiteral("/bench_%1.qvt").arg(parameters);
    if (!ulvek::testing::writeTemplate(path, shape))
        return {};
    files.emplace(parameters, path);
    return path;
}

bool bareParse(const QByteArray& path)
{
    xmlDocPtr doc = xmlReadFile(path.constData(), nullptr, XML_PARSE_NONET);
    if (!doc)
        return false;
    xmlFreeDoc(doc);
    return true;
}

double peakRssMb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB on Linux
}

double meanBareParseMs(const QByteArray& path, int runs)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        bareParse(path);
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / runs;
}

void BM_BareParse(benchmark::State& state)
{
    const QByteArray path = QFile::encodeName(templateFile(int(state.range(0))));
    for (auto _ : state) {
        if (!bareParse(path)) {
            state.SkipWithError("libxml2 could not parse the generated template");
            return;
        }
    }
    state.counters["file_MB"] = double(QFileInfo(QString::fromLocal8Bit(path)).size()) / (1024.0 * 1024.0);
}

void BM_LoadTemplate(benchmark::State& state)
{
    const QString path = templateFile(int(state.range(0)));
    auto db = std::make_unique<CParDatabase>();
    double loadMs = 0;
    int64_t loads = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int result = db->LoadTemplate(path);
        const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
        loadMs += spent.count();
        ++loads;
        if (result != 0) {
            state.SkipWithError("LoadTemplate failed");
            return;
        }
    }
    state.counters["parameters"] = double(db->GetParCount(true));
    state.counters["peak_rss_MB"] = peakRssMb();
    const double bare = meanBareParseMs(QFile::encodeName(path), 5);
    state.counters["bare_parse_ms"] = bare;
    state.counters["ratio"] = loads > 0 && bare > 0 ? (loadMs / double(loads)) / bare : 0.0;
}

BENCHMARK(BM_BareParse)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadTemplate)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
