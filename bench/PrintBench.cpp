// Printing the configuration: building the print source and transforming it
// with print.xsl (printcfg::MakePage) for ULV800 and for the generated
// 10,000-parameter template, next to a bare `xsltproc` run of print.xsl on
// the same source document with the same column parameter. Goal: at most
// 1.2 times the bare run. Then the page's file (printcfg::WritePreviewFile:
// a unique name, written through a temporary file and a rename), and the
// time from that file to a PDF through Qt WebEngine, as the preview prints
// to a PDF printer (both reported, no goal).
//
//   print_bench [--benchmark_...]
//
// Counters: page_ms (MakePage), bare_ms (xsltproc, process start included,
// as a user would run it), ratio (page / bare); write_ms for the file;
// load_ms, pdf_ms and pages for the PDF.
#include "document/QVNomiraDoc.h"
#include "tests/common/TemplateGenerator.h"
#include "ui/PrintConfig.h"
#include "ui/web/HtmlPageView.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>

#include <benchmark/benchmark.h>

#include <chrono>
#include <clocale>
#include <memory>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a run cannot distort a result.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Confirms every message with IdOk and gives an empty name when asked for a file, so opening a
// document cannot stop at a dialog that nobody would answer.
class SilentPrompt : public IUserPrompt {
public:
    int MessageBox(const QString&, unsigned, unsigned) override { return mb::IdOk; }
    QString PromptSaveFileName(const QString&, const QString&) override { return {}; }
};

// The least a document needs from its application. Both paths come from folder, which Setup::Open
// must set before it opens the document.
class Host : public IDocHost {
public:
    QString folder;
    mutable SilentPrompt prompt;
    ITemplateTranslator translator;
    QString GetApplicationPath() const override { return folder + u'/'; }
    QString GetCatalogPath() const override { return folder; }
    QString LoadTranslatedString(unsigned) const override { return {}; }
    IUserPrompt& Prompt() const override { return prompt; }
    // The translator, unlike prompt, is not mutable, so this const method has to cast. That is
    // valid as long as the Host object itself is not const, as in Setup.
    ITemplateTranslator& TemplateTranslator() const override { return const_cast<Host*>(this)->translator; }
    bool GetConnectOnOpen() const override { return false; }
    void RemoveTemplateDictionaries() override { }
    void ShowBar(int, bool) override { }
    void RemoveUserCommands() override { }
};

const QString kSheet = QStringLiteral(ULVEK_SOURCE_DIR "/resources/catalog/Ulvek_Nomira/print.xsl");

// Name, Value, Default value, Min, Max, Unit, Description, value lists.
printcfg::Settings settings()
{
    printcfg::Settings s;
    // Start from no columns, so the list below alone decides what is printed: 2 and 9 to 11 stay
    // off.
    s.printed.fill(false);
    for (int c : { 0, 1, 3, 4, 5, 6, 7, 8, 12 })
        s.printed[size_t(c)] = true;
    return s;
}

// The order of the members matters: doc keeps a pointer to host and is declared after it, so it is
// destroyed first, and folder, declared before both, outlives them.
struct Setup {
    QTemporaryDir folder;
    Host host;
    std::unique_ptr<CQVNomiraDoc> doc;
    QString sourceFile;
    QString columnsFile;

    // Opens the shipped template for 0 and a freshly generated one for any other value, then
    // writes the two input files of the bare run. Returns false at the first step that fails.
    bool Open(int which)
    {
        host.folder = folder.path();
        QString path;
        if (which == 0) {
            path = QStringLiteral(ULVEK_SOURCE_DIR "/resources/catalog/Catalog/Ulvek/ULV800/ULV800.qvt");
            // Replaces the temporary folder set above, so the host's paths lead to the template's
            // own directory.
            host.folder = QFileInfo(path).absolutePath();
        } else {
            path = folder.filePath(QStringLiteral("generated.qvt"));
            if (!ulvek::testing::writeTemplate(path, {}))
                return false;
        }
        doc = std::make_unique<CQVNomiraDoc>(&host);
        if (!doc->OnOpenDocument(path))
            return false;
        // The same input for xsltproc: the print source and the columns.
        CZelXml source;
        if (!printcfg::BuildSource(*doc, source, nullptr))
            return false;
        sourceFile = folder.filePath(QStringLiteral("source.xml"));
        columnsFile = folder.filePath(QStringLiteral("columns.xml"));
        if (!source.Save(sourceFile))
            return false;
        CZelXml columns;
        CZelXmlNode root = columns.CreateDocument(QStringLiteral("columns"));
        const printcfg::Settings s = settings();
        // Goes by the same settings as MakePage gets, so both transformations print the same
        // columns. The name and caption of each are written in index order.
        for (int i = 0; i < printcfg::kColumnCount; ++i) {
            if (!s.printed[size_t(i)])
                continue;
            CZelXmlNode c = root.AppendChild("column");
            c.SetAttribute("name", QString::fromLatin1(printcfg::ColumnAt(i).name));
            c.SetAttribute("caption", QString::fromLatin1(printcfg::ColumnAt(i).caption));
        }
        return columns.Save(columnsFile);
    }
};

// Ignores the text number and returns the built-in fallback, so the page does not depend on any
// language file.
const printcfg::TextLookup kTexts
    = [](unsigned, const char* fallback) { return QString::fromUtf8(fallback); };

// Each iteration makes the page within the timing, then runs xsltproc with the timing paused. The
// two are measured separately by msSince, so the counters do not rely on the benchmark's own
// clock.
void BM_PrintPage(benchmark::State& state)
{
    Setup s;
    if (!s.Open(int(state.range(0)))) {
        state.SkipWithError("template did not open");
        return;
    }
    const printcfg::Settings options = settings();
    double pageMs = 0;
    double bareMs = 0;
    int runs = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        QByteArray html;
        QString why;
        if (!printcfg::MakePage(*s.doc, options, kSheet, kTexts, html, &why)) {
            state.SkipWithError(qPrintable(why));
            return;
        }
        pageMs += msSince(t);
        bytes = html.size();
        state.PauseTiming();
        QProcess xsltproc;
        // Discards the transformed page; otherwise QProcess would collect all of it in memory and
        // add that work to the bare time.
        xsltproc.setStandardOutputFile(QProcess::nullDevice());
        const auto b = Clock::now();
        // The value of --param is evaluated as an XPath expression, not taken as text. So columns
        // becomes the root node of the saved columns file, and currMenu the number 1.
        xsltproc.start(QStringLiteral("xsltproc"),
            { QStringLiteral("--param"), QStringLiteral("columns"),
                QStringLiteral("document('%1')/columns").arg(s.columnsFile), QStringLiteral("--param"),
                QStringLiteral("currMenu"), QStringLiteral("1"), kSheet, s.sourceFile });
        // Also false when xsltproc could not be started, for instance because it is not installed.
        if (!xsltproc.waitForFinished(120000) || xsltproc.exitCode() != 0) {
            state.SkipWithError("xsltproc failed");
            return;
        }
        bareMs += msSince(b);
        state.ResumeTiming();
        ++runs;
    }
    state.counters["page_ms"] = pageMs / runs;
    state.counters["bare_ms"] = bareMs / runs;
    // The ratio of the sums, not the mean of the single ratios: pages of 30 and 60 ms against bare
    // runs of 30 and 20 ms give 90 / 50 = 1.8, not 2.
    state.counters["ratio"] = bareMs > 0 ? pageMs / bareMs : 0;
    state.counters["html_kb"] = double(bytes) / 1024;
}
BENCHMARK(BM_PrintPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Runs the event loop until `done` or the bound (ms) passes.
bool waitFor(const std::function<bool()>& done, int boundMs)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // The loop is the receiver, so when waitFor returns early and the loop is destroyed, the
    // pending shot is dropped with it.
    QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
    poll.start(2);
    // The condition is tested before the loop is entered and again after it, so the result tells
    // success from a timeout. Polling every 2 ms means a measured time can end about that much
    // late.
    if (!done())
        loop.exec();
    return done();
}

void BM_PreviewFile(benchmark::State& state)
{
    Setup s;
    if (!s.Open(int(state.range(0)))) {
        state.SkipWithError("template did not open");
        return;
    }
    QByteArray html;
    QString why;
    // Made once, before the loop, so that only the writing is timed.
    if (!printcfg::MakePage(*s.doc, settings(), kSheet, kTexts, html, &why)) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    const QString folder = s.folder.filePath(QStringLiteral("temp"));
    double writeMs = 0;
    int runs = 0;
    for (auto _ : state) {
        QString file;
        const auto t = Clock::now();
        if (!printcfg::WritePreviewFile(html, folder, file, &why)) {
            state.SkipWithError(qPrintable(why));
            return;
        }
        writeMs += msSince(t);
        ++runs;
        state.PauseTiming();
        // Each call makes a file with a new name, so without this the folder would grow with every
        // iteration.
        QFile::remove(file);
        state.ResumeTiming();
    }
    state.counters["write_ms"] = writeMs / runs;
}
BENCHMARK(BM_PreviewFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_PreviewToPdf(benchmark::State& state)
{
    Setup s;
    if (!s.Open(int(state.range(0)))) {
        state.SkipWithError("template did not open");
        return;
    }
    QByteArray html;
    QString why;
    QString file;
    if (!printcfg::MakePage(*s.doc, settings(), kSheet, kTexts, html, &why)
        || !printcfg::WritePreviewFile(html, s.folder.filePath(QStringLiteral("temp")), file, &why)) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    double loadMs = 0;
    double pdfMs = 0;
    int runs = 0;
    int pages = 0;
    const QString pdfFile = s.folder.filePath(QStringLiteral("page.pdf"));
    for (auto _ : state) {
        // A new view for each iteration, so no page is left from the one before. It is constructed
        // before the clock is read and so is not part of load_ms.
        QWebEngineView view;
        view.resize(800, 600);
        bool loaded = false;
        QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
        const auto t = Clock::now();
        view.load(QUrl::fromLocalFile(file));
        if (!waitFor([&] { return loaded; }, 600000)) {
            state.SkipWithError("the page did not load");
            return;
        }
        loadMs += msSince(t);
        QByteArray pdf;
        bool done = false;
        const auto p = Clock::now();
        // Returns at once; the callback runs later from the event loop, which waitFor keeps going.
        // The captured locals must therefore live until done is set.
        view.printToPdf([&](const QByteArray& data) {
            pdf = data;
            done = true;
        });
        // An empty result is how printToPdf reports a failure, so done alone is not enough.
        if (!waitFor([&] { return done; }, 600000) || pdf.isEmpty()) {
            state.SkipWithError("no PDF");
            return;
        }
        pdfMs += msSince(p);
        ++runs;
        state.PauseTiming();
        QFile out(pdfFile);
        if (out.open(QIODevice::WriteOnly))
            out.write(pdf);
        out.close();
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), { pdfFile });
        // Takes the number after the label: "Pages:   42" gives 42. If pdfinfo cannot run, the
        // benchmark goes on and pages stays 0.
        if (info.waitForFinished(30000))
            for (const QByteArray& line : info.readAllStandardOutput().split('\n'))
                if (line.startsWith("Pages:"))
                    pages = line.mid(6).trimmed().toInt();
        state.ResumeTiming();
    }
    state.counters["load_ms"] = loadMs / runs;
    state.counters["pdf_ms"] = pdfMs / runs;
    state.counters["pages"] = pages;
}
// A fixed count, so load_ms and pdf_ms are means of two runs for each template.
BENCHMARK(BM_PreviewToPdf)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    // Must be set before QApplication is constructed, which picks the platform plugin; with this
    // one no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Chromium refuses to start as root with its sandbox on, so it is switched off for that user
    // only.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Qt WebEngine needs shared contexts, and the attribute has effect only if set before the
    // application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    uiweb::PreparePageDrawing();
    QApplication app(argc, argv);
    // On Unix the QApplication constructor adopts the locale of the environment, so this has to
    // follow it. Otherwise C functions could read and write numbers with a decimal comma.
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
