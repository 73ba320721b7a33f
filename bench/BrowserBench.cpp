// The page view in Qt WebEngine on the generated page of 200 bound controls
// (tests/common/PageGenerator.h), a local page of the generated
// 10,000-parameter template, bound by the real document (not connected: the
// configuration's values are shown).
//
//   browser_bench [--benchmark_repetitions=5]   (offscreen; pin it: taskset -c N)
//
// BM_BrowserPage: from the navigation to the main frame's load finished
// (load_ms), to the agent's snapshot in the model (snapshot_ms) and to the
// page bound (bound_ms: the supervisor bound every control and the first
// command batch is queued); next to a bare QWebEngineView of the same size
// loading the same file to its load finished (bare_ms).
#include "document/QVNomiraDoc.h"
#include "tests/common/PageGenerator.h"
#include "tests/common/TemplateGenerator.h"
#include "ui/web/BrowserFeeder.h"
#include "ui/web/HtmlPageView.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <clocale>
#include <memory>

namespace {

constexpr int kParameters = 10000;
constexpr int kControls = 200;
constexpr int kBoundMs = 30000;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the event loop until `done` or the bound; answers done().
template <typename Done> bool runUntil(Done done)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(0);
    bound.start(kBoundMs);
    loop.exec();
    return done();
}

struct Setup {
    QTemporaryDir folder;
    std::unique_ptr<CQVNomiraDoc> doc;
    std::unique_ptr<uiweb::CHtmlPageView> view;
    QString page;
    QString error;

    Setup()
    {
        ulvek::testing::TemplateShape shape;
        shape.parameters = kParameters;
        shape.protocolAddress = false;
        const QString path = folder.path() + QStringLiteral("/browser_bench.qvt");
        doc = std::make_unique<CQVNomiraDoc>();
        if (!ulvek::testing::writeTemplate(path, shape) || !doc->OnOpenDocument(path)) {
            error = QStringLiteral("template not loaded");
            return;
        }
        page = folder.path() + QStringLiteral("/page.htm");
        QFile f(page);
        if (!f.open(QIODevice::WriteOnly)
            || f.write(ulvek::testing::generatePage({ kControls, kParameters })) <= 0) {
            error = QStringLiteral("page not written");
            return;
        }
        f.close();
        view = std::make_unique<uiweb::CHtmlPageView>(*doc);
        view->SetFolders({ folder.path(), {}, {} });
        view->resize(800, 600);
        view->show();
    }
    ~Setup()
    {
        view.reset();
        doc.reset();
    }
};

// Made at the first run and gone before the application.
std::unique_ptr<Setup> g_setup;

Setup& setup()
{
    if (!g_setup)
        g_setup = std::make_unique<Setup>();
    return *g_setup;
}

void BM_BrowserPage(benchmark::State& state)
{
    Setup& s = setup();
    if (!s.error.isEmpty()) {
        state.SkipWithError(qPrintable(s.error));
        return;
    }
    // Shown as the page view is: a page without a view counts as hidden
    // and loads throttled.
    QWebEngineProfile bareProfile;
    QWebEngineView bareView;
    auto* barePage = new QWebEnginePage(&bareProfile, &bareView);
    bareView.setPage(barePage);
    bareView.resize(800, 600);
    bareView.show();
    QWebEnginePage& bare = *barePage;
    double loadMs = 0, snapshotMs = 0, boundMs = 0, bareMs = 0;
    int64_t runs = 0;
    const QUrl url = QUrl::fromLocalFile(s.page);
    for (auto _ : state) {
        bool loaded = false, snapshot = false, bound = false;
        double load = 0, snap = 0, bind = 0;
        const auto t0 = Clock::now();
        QMetaObject::Connection links[] = {
            QObject::connect(s.view->Page(), &QWebEnginePage::loadFinished,
                [&] {
                    loaded = true;
                    load = msSince(t0);
                }),
            QObject::connect(&s.view->Feeder(), &uiweb::CBrowserFeeder::snapshotLoaded,
                [&] {
                    snapshot = true;
                    snap = msSince(t0);
                }),
            QObject::connect(s.view.get(), &uiweb::CHtmlPageView::pageBound,
                [&] {
                    bound = true;
                    bind = msSince(t0);
                }),
        };
        s.view->Navigate(url);
        const bool ok = runUntil([&] { return loaded && snapshot && bound; });
        for (const auto& l : links)
            QObject::disconnect(l);
        if (!ok) {
            state.SkipWithError("the page was not bound");
            return;
        }
        state.PauseTiming();
        bool bareLoaded = false;
        const auto t1 = Clock::now();
        const auto link = QObject::connect(&bare, &QWebEnginePage::loadFinished, [&] { bareLoaded = true; });
        bare.load(url);
        runUntil([&] { return bareLoaded; });
        bareMs += msSince(t1);
        QObject::disconnect(link);
        state.ResumeTiming();
        loadMs += load;
        snapshotMs += snap;
        boundMs += bind;
        ++runs;
    }
    if (runs > 0) {
        state.counters["load_ms"] = loadMs / double(runs);
        state.counters["snapshot_ms"] = snapshotMs / double(runs);
        state.counters["bound_ms"] = boundMs / double(runs);
        state.counters["bare_ms"] = bareMs / double(runs);
        state.counters["ratio"] = bareMs > 0 ? boundMs / bareMs : 0;
    }
}
BENCHMARK(BM_BrowserPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    uiweb::PreparePageDrawing();
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_setup.reset();
    return 0;
}
