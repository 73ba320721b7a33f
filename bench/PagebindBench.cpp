// The page binding library on a generated page next to gumbo's bare parse of
// the same bytes.
//
// The page (tests/common/PageGenerator.h): 200 bound controls of every kind,
// each with its hidden binding input, bound to 200 parameters of the
// generated 10,000-parameter template. The library's work is the static
// feeder's load (gumbo's parse included), the DOM scan (CHtmlDocList::Add:
// the wrappers and their event sinks) and the parse of every binding text.
// The page view adds the host's binding and holds the whole to 2 times the
// bare parse.
//
//   pagebind_bench [--benchmark_filter=...] [--benchmark_repetitions=10]
//
// BM_Page runs the library's pipeline and a bare parse in every iteration,
// alternating which goes first; counters lib_ms, bare_ms (means per
// iteration) and ratio. The other benchmarks time the stages alone. Each
// benchmark reports min and median over repetitions.
#include "pagebind/HiddenParse.h"
#include "pagebind/HtmlDoc.h"
#include "pagebind/HtmlElement.h"
#include "pagebind/StaticFeeder.h"
#include "tests/common/PageGenerator.h"

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

const QByteArray& page()
{
    static const QByteArray bytes = ulvek::testing::generatePage({ 200, 10000 });
    return bytes;
}

bool bareParse(const QByteArray& html)
{
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.constData(), size_t(html.size()));
    if (!out)
        return false;
    gumbo_destroy_output(&kGumboDefaultOptions, out);
    return true;
}

// Parses every hidden input's binding text; the number of bindings.
int parseBindings(const CHtmlDocList& docs, std::vector<std::unique_ptr<CDataElement>>& descriptors)
{
    descriptors.clear();
    CHiddenParse parser;
    for (int d = 0; d < docs.GetDocNum(); ++d) {
        const CHtmlDocument* doc = docs.GetDocument(d);
        for (int i = 0; i < doc->GetHiddenNum(); ++i) {
            auto descriptor = std::make_unique<CDataElement>();
            parser.Parse(descriptor.get(), doc->GetHiddenElement(i)->GetValue());
            descriptors.push_back(std::move(descriptor));
        }
    }
    return int(descriptors.size());
}

// Load, scan and parse: what the library does for a page before the host
// binds it.
int pipeline(pagebind::PageModel& model, CHtmlDocList& docs, std::vector<std::unique_ptr<CDataElement>>& out)
{
    pagebind::LoadPageBytes(model, page());
    docs.Add(&model, nullptr);
    return parseBindings(docs, out);
}

double minOf(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

void BM_GumboBareParse(benchmark::State& state)
{
    for (auto _ : state) {
        if (!bareParse(page())) {
            state.SkipWithError("gumbo could not parse the page");
            return;
        }
    }
    state.counters["page_KB"] = double(page().size()) / 1024.0;
}

void BM_StaticLoad(benchmark::State& state)
{
    pagebind::PageModel model;
    for (auto _ : state)
        pagebind::LoadPageBytes(model, page());
    state.counters["elements"] = double(model.Document(0)->elements.size());
}

void BM_Scan(benchmark::State& state)
{
    pagebind::PageModel model;
    pagebind::LoadPageBytes(model, page());
    CHtmlDocList docs;
    for (auto _ : state)
        docs.Add(&model, nullptr);
    state.counters["controls"] = double(docs.GetDocument(0)->GetElementNum());
    state.counters["hidden"] = double(docs.GetDocument(0)->GetHiddenNum());
}

void BM_ParseBindings(benchmark::State& state)
{
    pagebind::PageModel model;
    pagebind::LoadPageBytes(model, page());
    CHtmlDocList docs;
    docs.Add(&model, nullptr);
    std::vector<std::unique_ptr<CDataElement>> descriptors;
    for (auto _ : state)
        benchmark::DoNotOptimize(parseBindings(docs, descriptors));
    state.counters["bindings"] = double(descriptors.size());
}

void BM_Page(benchmark::State& state)
{
    pagebind::PageModel model;
    CHtmlDocList docs;
    std::vector<std::unique_ptr<CDataElement>> descriptors;
    double libMs = 0;
    double bareMs = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        const bool bareFirst = (runs % 2) == 0;
        for (int pass = 0; pass < 2; ++pass) {
            const auto start = std::chrono::steady_clock::now();
            if ((pass == 0) == bareFirst) {
                bareParse(page());
                bareMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                              .count();
            } else {
                if (pipeline(model, docs, descriptors) != 201) {
                    state.SkipWithError("the page did not give 200 bindings and its settings");
                    return;
                }
                libMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                             .count();
            }
        }
        ++runs;
    }
    if (runs > 0) {
        state.counters["lib_ms"] = libMs / double(runs);
        state.counters["bare_ms"] = bareMs / double(runs);
        state.counters["ratio"] = bareMs > 0 ? libMs / bareMs : 0.0;
    }
}

BENCHMARK(BM_GumboBareParse)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minOf);
BENCHMARK(BM_StaticLoad)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minOf);
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minOf);
BENCHMARK(BM_ParseBindings)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minOf);
BENCHMARK(BM_Page)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minOf);

} // namespace

BENCHMARK_MAIN();
