// The main window's live views on a moving drive: what watching costs.
//
//   taskset -c 6,7 views_bench [--seconds=N]   (default 30 per phase)
//
// The drive simulator runs as a child process (ulvek-drivesim on the
// ULV800 template, eight of the watched values moving). Three phases of N
// seconds each, in one run:
//
// 1. bare: a loop of the device library's single reads (CDeviceMng::GetPar)
//    of the same 58 parameters every 100 ms, on the main thread, without a
//    window;
// 2. views, empty buffers: the main window offscreen, the monitor with 50
//    parameters and the oscilloscope with 8 at 100 ms (their own tasks),
//    the status line reading as in the program; online refresh off;
// 3. views, full buffers: the same with every track's ring buffer at
//    100,000 samples (filled before the phase).
//
// Figures per phase: CPU seconds of this process per second (user + system,
// the simulator is another process), redraws of the oscilloscope per second
// (COscScope::Redraws) and the lateness of a 10 ms probe timer on the GUI
// thread (median, 99th percentile, maximum). Targets (docs/main-window.md):
// views ≤ 0.10 of a core, ≤ 25 redraws a second, p99 ≤ 20 ms, full buffers
// ≤ 1.5 times the CPU of empty ones.
#include "app/AppSeams.h"
#include "app/QVNomiraApp.h"
#include "database/ParDatabase.h"
#include "device/DeviceMng.h"
#include "document/DocComm.h"
#include "document/QVNomiraDoc.h"
#include "document/ValuePath.h"
#include "ui/DocLink.h"
#include "ui/DockBars.h"
#include "ui/FramePrompt.h"
#include "ui/MainFrame.h"
#include "ui/MonitorView.h"
#include "ui/osc/GraphicView.h"
#include "ui/osc/OscScope.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kMonitored = 50;
constexpr int kTracks = 8;
constexpr int kPeriodMs = 100;
constexpr int kProbeMs = 10;
constexpr int kFullBuffer = 100000;

double cpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
        + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for `ms` (sleeping while there is nothing to do, as
// the program's own loop does).
void pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Figures {
    const char* name = "";
    double seconds = 0;
    double cpuPerSecond = 0;
    double redrawsPerSecond = 0;
    bool probed = false;
    double medianMs = 0;
    double p99Ms = 0;
    double maxMs = 0;
};

void print(const Figures& f)
{
    if (f.probed)
        std::printf("%-24s %6.1f s  cpu %.4f s/s  redraws %5.1f/s  probe late median %.2f ms, p99 %.2f ms, "
                    "max %.2f ms\n",
            f.name, f.seconds, f.cpuPerSecond, f.redrawsPerSecond, f.medianMs, f.p99Ms, f.maxMs);
    else
        std::printf("%-24s %6.1f s  cpu %.4f s/s\n", f.name, f.seconds, f.cpuPerSecond);
    std::fflush(stdout);
}

// The GUI thread's 10 ms probe: how late each timeout came after the one
// before.
class Probe {
public:
    void Start()
    {
        m_late.clear();
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kProbeMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_late.push_back(std::max(0.0, double(now - m_last) / 1e6 - kProbeMs));
            m_last = now;
        });
        m_clock.start();
        m_last = -1;
        m_timer.start();
    }
    void Stop(Figures& f)
    {
        m_timer.stop();
        QObject::disconnect(&m_timer, nullptr, nullptr, nullptr);
        std::vector<double> v = m_late;
        if (v.empty())
            return;
        std::sort(v.begin(), v.end());
        f.probed = true;
        f.medianMs = v[v.size() / 2];
        f.p99Ms = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
        f.maxMs = v.back();
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    std::vector<double> m_late;
};

class BenchFrameHost : public IMainFrameHost {
public:
    bool CreateMainFrame(CQVNomiraApp&) override { return true; }
    bool HasMainWindow() const override { return true; }
};

class NoAutomation : public IAutomationServer {
public:
    bool RegisterClassObjects(QString* why) override
    {
        *why = QStringLiteral("not in the benchmark");
        return false;
    }
    void RevokeClassObjects() override { }
    bool IsRegistered() const override { return false; }
};

bool numericOnTheDrive(const DBPARS& p)
{
    switch (p.typeTarg) {
    case PT_SHORT:
    case PT_INT:
    case PT_UNSIGNEDSHORT:
    case PT_UNSIGNEDINT:
    case PT_FLOAT:
    case PT_BYTE:
    case PT_UNSIGNEDBYTE:
        return p.commAddr.index >= 0 && p.commAddr.node == -1 && p.visible && !p.hidden;
    default:
        return false;
    }
}

// Starts the simulator; answers its port, 0 when it did not start.
int startSimulator(QProcess& sim, const QString& templatePath, const std::vector<int>& moving)
{
    QStringList args { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--template"),
        templatePath };
    for (size_t i = 0; i < moving.size(); ++i)
        args << QStringLiteral("--move")
             << QStringLiteral("%1:%2").arg(moving[i]).arg(
                    i % 2 ? QStringLiteral("ramp") : QStringLiteral("sine"));
    sim.setProgram(QStringLiteral(ULVEK_DRIVESIM_PROGRAM));
    sim.setArguments(args);
    sim.setProcessChannelMode(QProcess::SeparateChannels);
    sim.start();
    if (!sim.waitForStarted(5000))
        return 0;
    const QRegularExpression listening(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)"));
    QDeadlineTimer deadline(10000);
    QByteArray out;
    while (!deadline.hasExpired()) {
        if (!sim.waitForReadyRead(int(deadline.remainingTime())))
            break;
        out += sim.readAllStandardOutput();
        for (const QByteArray& line : out.split('\n')) {
            const auto m = listening.match(QString::fromUtf8(line).trimmed());
            if (m.hasMatch())
                return m.captured(1).toInt();
        }
    }
    std::fprintf(stderr, "views_bench: the simulator did not start: %s\n%s\n", out.constData(),
        sim.readAllStandardError().constData());
    return 0;
}

// The bare loop: single reads of the parameters every 100 ms.
Figures bareLoop(const QString& connection, const std::vector<DBPARS*>& pars, int seconds)
{
    Figures f;
    f.name = "bare device reads";
    CDeviceMng dev;
    if (!dev.Open(connection)) {
        std::fprintf(stderr, "views_bench: the device library cannot connect: %s\n", qPrintable(connection));
        return f;
    }
    int failures = 0;
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    auto next = t0;
    const auto end = t0 + std::chrono::seconds(seconds);
    while (next < end) {
        for (const DBPARS* p : pars) {
            dev.GetPar(p->commAddr.index, p->commAddr.subindex, valuepath::TypeToDeviceType(p->typeTarg));
            failures += dev.GetSuccess() ? 0 : 1;
        }
        next += std::chrono::milliseconds(kPeriodMs);
        std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f.seconds = wall;
    f.cpuPerSecond = (cpuSeconds() - cpu0) / wall;
    if (failures)
        std::fprintf(stderr, "views_bench: %d reads of the bare loop failed\n", failures);
    return f;
}

Figures viewsPhase(const char* name, CMainFrame& frame, int seconds)
{
    Figures f;
    f.name = name;
    COscScope& scope = frame.Graph()->Scope();
    Probe probe;
    probe.Start();
    const int redraws0 = scope.Redraws();
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    pump(seconds * 1000);
    f.seconds = double(wall.nsecsElapsed()) / 1e9;
    f.cpuPerSecond = (cpuSeconds() - cpu0) / f.seconds;
    f.redrawsPerSecond = double(scope.Redraws() - redraws0) / f.seconds;
    probe.Stop(f);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int seconds = 30;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a.startsWith("--seconds="))
            seconds = std::max(1, a.mid(10).toInt());
    }
    QApplication qapp(argc, argv);

    // A private profile pointing at the sample catalog.
    QTemporaryDir tmp;
    const QString catalog = QStringLiteral(ULVEK_SOURCE_DIR "/resources/catalog/Catalog");
    const QString templatePath = catalog + QStringLiteral("/Ulvek/ULV800/ULV800.qvt");
    qputenv("APPDATA", (tmp.path() + "/appdata").toUtf8());
    qputenv("XDG_DATA_HOME", (tmp.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (tmp.path() + "/config").toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    QDir().mkpath(tmp.path() + "/appdata");
    QDir().mkpath(tmp.path() + "/root/Ulvek_Nomira");
    {
        QFile ini(tmp.path() + "/appdata/Ulvek_Nomira.ini");
        if (!ini.open(QIODevice::WriteOnly))
            return 1;
        ini.write("[Settings]\nCatalogPath=" + catalog.toUtf8() + "/\n");
    }

    auto app = std::make_unique<CQVNomiraApp>();
    CFramePrompt prompt;
    prompt.SetUnattended(true);
    BenchFrameHost host;
    app->SetUserPrompt(&prompt);
    app->SetMainFrameHost(&host);
    app->SetAutomationServer(std::make_unique<NoAutomation>());
    CQVNomiraApp::StartOptions options;
    options.programPath = tmp.path() + "/root/Ulvek_Nomira/Ulvek_Nomira";
    if (app->InitInstance(options) != CQVNomiraApp::StartResult::Interactive) {
        std::fprintf(stderr, "views_bench: %s\n", qPrintable(app->StartError()));
        return 1;
    }
    auto frame = std::make_unique<CMainFrame>(app.get(), &prompt);
    prompt.SetOwner(frame.get());
    frame->resize(1200, 800);
    app->SetConnectOnOpen(false);
    CQVNomiraDoc* doc = app->OpenDocumentFile(templatePath);
    frame->BindDocument();
    if (!doc) {
        std::fprintf(stderr, "views_bench: cannot open %s\n", qPrintable(templatePath));
        return 1;
    }

    // The first 58 parameters the drive answers as numbers.
    std::vector<DBPARS*> pars;
    CParDatabase& db = doc->GetParDatabase();
    for (int i = 0; i < db.GetParCount(true) && pars.size() < size_t(kMonitored + kTracks); ++i)
        if (DBPARS* p = db.GetParAt(i); p && numericOnTheDrive(*p))
            pars.push_back(p);
    if (pars.size() < size_t(kMonitored + kTracks)) {
        std::fprintf(stderr, "views_bench: the template has %zu numeric parameters\n", pars.size());
        return 1;
    }
    std::vector<int> moving;
    for (int i = 0; i < kTracks; ++i)
        moving.push_back(pars[size_t(kMonitored + i)]->ipa);

    QProcess sim;
    const int port = startSimulator(sim, templatePath, moving);
    if (port == 0)
        return 1;
    const QString connection = QStringLiteral("ModbusTCP:1,1000#TCPIP:127.0.0.1,%1").arg(port);
    std::printf("views_bench: %s, %zu parameters, %d s a phase, simulator pid %lld on port %d\n",
        qPrintable(QDir(catalog).relativeFilePath(templatePath)), pars.size(), seconds, sim.processId(),
        port);

    std::vector<Figures> figures;
    figures.push_back(bareLoop(connection, pars, seconds));
    print(figures.back());

    frame->show();
    if (!doc->Connect(true, false, connection, false)) {
        std::fprintf(stderr, "views_bench: the document cannot connect\n");
        return 1;
    }
    frame->ShowBar(CDockBars::MonitorBar, true);
    frame->ShowBar(CDockBars::GraphBar, true);
    for (int i = 0; i < kMonitored; ++i)
        frame->AddParToMonitor(pars[size_t(i)]->ipa);
    for (int i = 0; i < kTracks; ++i)
        frame->AddParToGraph(moving[size_t(i)]);
    CGraphicView* graph = frame->Graph();
    if (frame->Monitor()->rowCount() != kMonitored || graph->Scope().TrackCount() != kTracks) {
        std::fprintf(stderr, "views_bench: %d monitor rows, %d tracks\n", frame->Monitor()->rowCount(),
            graph->Scope().TrackCount());
        return 1;
    }
    COscScope& scope = graph->Scope();
    scope.SetBufferSize(kFullBuffer);
    pump(2000); // the tasks are up and the first redraws done

    figures.push_back(viewsPhase("views, empty buffers", *frame, seconds));
    print(figures.back());

    {
        // Every ring full: the acquisition's samples so far stay the newest,
        // the fill goes before them (dense in time; the window stays at the
        // newest samples). Through the scope, as the sampler's samples go.
        std::vector<std::vector<osc::Sample>> old(kTracks);
        for (int t = 0; t < kTracks; ++t)
            for (size_t i = 0; i < scope.SampleCount(t); ++i)
                old[size_t(t)].push_back(scope.SampleAt(t, i));
        scope.Reset();
        for (int t = 0; t < kTracks; ++t) {
            const auto& o = old[size_t(t)];
            const double first = o.empty() ? 0 : o.front().ms;
            const size_t fill = size_t(kFullBuffer) - o.size();
            for (size_t i = 0; i < fill; ++i)
                scope.AppendSample(t, first * double(i) / double(fill), double(i % 100));
            for (const osc::Sample& s : o)
                scope.AppendSample(t, s.ms, s.value);
        }
    }
    pump(1000);
    figures.push_back(viewsPhase("views, full buffers", *frame, seconds));
    print(figures.back());
    size_t fullest = 0;
    for (int t = 0; t < kTracks; ++t)
        fullest = std::max(fullest, scope.SampleCount(t));

    std::printf("\nviews / bare loop: %.2f; full / empty buffers: %.2f (samples kept a track: %zu)\n",
        figures[1].cpuPerSecond / std::max(1e-9, figures[0].cpuPerSecond),
        figures[2].cpuPerSecond / std::max(1e-9, figures[1].cpuPerSecond), fullest);
    double load[3] = { 0, 0, 0 };
    if (getloadavg(load, 3) == 3)
        std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::fflush(stdout);

    frame->StatusPoller().Stop();
    doc->Connect(false, false, {}, false);
    frame.reset();
    app->ExitInstance();
    app.reset();
    sim.terminate();
    sim.waitForFinished(5000);
    return 0;
}
