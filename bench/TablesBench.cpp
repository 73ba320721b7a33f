// Saving a configuration, building the visible list and sorting, on the
// generated templates of 10,000 and 20,000 parameters (two menu memberships
// each, 1,000 menus). None of them may grow faster than the parameters:
// twice the parameters at most 2.3 times the time.
//
//   tables_bench [--benchmark_filter=...]
//
// Each timed iteration starts with cold caches (see coldCaches).
#include "database/ParDatabase.h"
#include "tests/common/TemplateGenerator.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

namespace {

QTemporaryDir& workFolder()
{
    static QTemporaryDir dir;
    return dir;
}

// One loaded database per size, made on first use.
CParDatabase* loaded(int parameters)
{
    static std::map<int, std::unique_ptr<CParDatabase>> databases;
    auto it = databases.find(parameters);
    if (it != databases.end())
        return it->second.get();
    ulvek::testing::TemplateShape shape;
    shape.parameters = parameters;
    const QString path = workFolder().path() + QStringLiteral("/tables_%1.qvt").arg(parameters);
    if (!ulvek::testing::writeTemplate(path, shape))
        return nullptr;
    auto db = std::make_unique<CParDatabase>();
    const int result = db->LoadTemplate(path);
    if (result != 0)
        return nullptr;
    db->SetAccessLevel(3);
    db->UpdateMenuVisibility();
    return databases.emplace(parameters, std::move(db)).first->second.get();
}

void perParameter(benchmark::State& state, CParDatabase& db)
{
    state.counters["parameters"] = double(db.GetParCount(true));
}

// The operations run after a user's click, with the caches full of other
// work: each timed iteration starts cold. Without this the 10,000-parameter
// records (about 4 KB each) stay in the caches between iterations and the
// 20,000 do not, which measures cache sizes, not growth.
void coldCaches(benchmark::State& state)
{
    static std::vector<char> buffer(64 * 1024 * 1024);
    state.PauseTiming();
    for (size_t i = 0; i < buffer.size(); i += 64)
        buffer[i] = char(buffer[i] + 1);
    benchmark::ClobberMemory();
    state.ResumeTiming();
}

void BM_SaveConfiguration(benchmark::State& state)
{
    CParDatabase* db = loaded(int(state.range(0)));
    if (!db) {
        state.SkipWithError("the generated template did not load");
        return;
    }
    const QString path = workFolder().path() + QStringLiteral("/saved_%1.uln").arg(state.range(0));
    for (auto _ : state) {
        coldCaches(state);
        if (!db->SaveConfiguration(path)) {
            state.SkipWithError("SaveConfiguration failed");
            return;
        }
    }
    perParameter(state, *db);
}

// id 0: every parameter of the access level; id 1: a menu, found by walking
// the whole tree; both in table order.
void BM_SelectMenu(benchmark::State& state)
{
    CParDatabase* db = loaded(int(state.range(0)));
    if (!db) {
        state.SkipWithError("the generated template did not load");
        return;
    }
    const int id = int(state.range(1));
    for (auto _ : state) {
        coldCaches(state);
        db->SelectMenu(id, true, true);
        benchmark::DoNotOptimize(db->GetParCount(false));
    }
    perParameter(state, *db);
}

// Keys (2, 1): names in the user's collation, then ipa; (3, 1): numbers.
void BM_SortParameters(benchmark::State& state)
{
    CParDatabase* db = loaded(int(state.range(0)));
    if (!db) {
        state.SkipWithError("the generated template did not load");
        return;
    }
    const int keys[] = { int(state.range(1)), 1 };
    db->SelectMenu(0, true, true);
    for (auto _ : state) {
        coldCaches(state);
        if (!db->SortParameters(keys, 2, false)) {
            state.SkipWithError("SortParameters failed");
            return;
        }
    }
    perParameter(state, *db);
}

} // namespace

BENCHMARK(BM_SaveConfiguration)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectMenu)
    ->Args({ 10000, 0 })
    ->Args({ 20000, 0 })
    ->Args({ 10000, 1 })
    ->Args({ 20000, 1 })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortParameters)
    ->Args({ 10000, 2 })
    ->Args({ 20000, 2 })
    ->Args({ 10000, 3 })
    ->Args({ 20000, 3 })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
