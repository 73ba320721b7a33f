// The automation object's round trip over the session bus: get_Par of a
// client's object (no document: the member table, the dispatcher and the
// wire conversions, answering "####") next to an empty method of a bare
// QDBusVirtualObject served by the same connection of the same server.
//
//   bus_bench [--calls=N] [--benchmark_...]
//
// A private dbus-daemon is started for the run and stopped after it. The
// server runs on a thread of its own with its own event loop and bus
// connection, as the program's GUI thread serves the bus; the client calls
// with blocking calls.
//
// BM_GetPar and BM_Bare: one round trip each, alone. BM_GetParVsBare: each
// iteration makes --calls round trips of each kind, alternating which goes
// first so that both see the same machine state; the timed part is get_Par.
// Counters: getpar_us and bare_us (mean round trip), ratio (getpar / bare).
// Goal: a ratio of at most 1.5.
//
// Each client thread has its own connection, named uniquely, opened and
// closed (disconnectFromBus) on that thread: libdbus does not take one
// connection being closed from a thread that did not open it while others
// still use it.
#include "app/BusServer.h"
#include "app/QVNInterface.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr const char* kBarePath = "/org/ulvek/Bench/Bare";
constexpr const char* kBareInterface = "org.ulvek.Bench";
constexpr const char* kServerName = "bench-server";

int g_calls = 200;
QString g_address;
QString g_server; // the server's unique name

// Answers every call with an empty reply: the bus's own cost.
class BareObject : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        connection.send(message.createReply());
        return true;
    }
};

// The server's thread: its connection and both objects live and go there.
class ServerThread : public QThread {
public:
    std::atomic<bool> ready { false };
    std::atomic<bool> failed { false };

protected:
    void run() override
    {
        {
            QDBusConnection bus = QDBusConnection::connectToBus(g_address, QString::fromLatin1(kServerName));
            auto automation = std::make_unique<CBusObject>(
                bus, [] { return std::make_shared<CQVNInterface>(nullptr, nullptr); }, nullptr);
            BareObject bare;
            if (!bus.isConnected() || !bus.registerVirtualObject(busserver::kObjectPath, automation.get())
                || !bus.registerVirtualObject(QString::fromLatin1(kBarePath), &bare)) {
                failed = true;
                ready = true;
                return;
            }
            g_server = bus.baseService();
            ready = true;
            exec();
            bus.unregisterObject(busserver::kObjectPath);
            bus.unregisterObject(QString::fromLatin1(kBarePath));
            automation.reset();
        }
        QDBusConnection::disconnectFromBus(QString::fromLatin1(kServerName));
    }
};

// A client thread's own connection.
class Client {
public:
    explicit Client(const benchmark::State& state)
        : m_name(QStringLiteral("bench-client-%1-%2").arg(state.thread_index()).arg(++s_count))
        , m_bus(QDBusConnection::connectToBus(g_address, m_name))
        , m_getPar(QDBusMessage::createMethodCall(
              g_server, busserver::kObjectPath, busserver::kInterface, QStringLiteral("get_Par")))
        , m_bare(QDBusMessage::createMethodCall(g_server, kBarePath, kBareInterface, QStringLiteral("Nop")))
    {
        m_getPar.setArguments({ 5 });
    }
    ~Client() { QDBusConnection::disconnectFromBus(m_name); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return m_bus.isConnected(); }
    bool getPar()
    {
        const QDBusMessage r = m_bus.call(m_getPar, QDBus::Block, 10000);
        return r.type() == QDBusMessage::ReplyMessage && r.arguments().size() == 2;
    }
    bool bare() { return m_bus.call(m_bare, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage; }

private:
    static inline std::atomic<int> s_count { 0 };
    QString m_name;
    QDBusConnection m_bus;
    QDBusMessage m_getPar;
    QDBusMessage m_bare;
};

void BM_GetPar(benchmark::State& state)
{
    Client client(state);
    if (!client.connected()) {
        state.SkipWithError("no bus connection");
        return;
    }
    for (auto _ : state)
        if (!client.getPar()) {
            state.SkipWithError("get_Par failed");
            return;
        }
}
BENCHMARK(BM_GetPar)->Unit(benchmark::kMicrosecond);

void BM_Bare(benchmark::State& state)
{
    Client client(state);
    if (!client.connected()) {
        state.SkipWithError("no bus connection");
        return;
    }
    for (auto _ : state)
        if (!client.bare()) {
            state.SkipWithError("bare call failed");
            return;
        }
}
BENCHMARK(BM_Bare)->Unit(benchmark::kMicrosecond);

void BM_GetParVsBare(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    Client client(state);
    if (!client.connected()) {
        state.SkipWithError("no bus connection");
        return;
    }
    double getParSeconds = 0;
    double bareSeconds = 0;
    bool bareFirst = false;
    bool ok = true;
    for (auto _ : state) {
        auto runBare = [&] {
            const auto t0 = Clock::now();
            for (int i = 0; i < g_calls && ok; ++i)
                ok = client.bare();
            bareSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        };
        if (bareFirst)
            runBare();
        const auto t0 = Clock::now();
        for (int i = 0; i < g_calls && ok; ++i)
            ok = client.getPar();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        getParSeconds += s;
        state.SetIterationTime(s);
        if (!bareFirst)
            runBare();
        bareFirst = !bareFirst;
        if (!ok) {
            state.SkipWithError("a call failed");
            return;
        }
    }
    const double calls = double(state.iterations()) * g_calls;
    const double getParUs = getParSeconds / calls * 1e6;
    const double bareUs = bareSeconds / calls * 1e6;
    state.counters["getpar_us"] = getParUs;
    state.counters["bare_us"] = bareUs;
    state.counters["ratio"] = bareUs > 0 ? getParUs / bareUs : 0;
}
BENCHMARK(BM_GetParVsBare)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A private bus for the run.
class PrivateBus {
public:
    bool start()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty() || !m_dir.isValid())
            return false;
        const QString config = m_dir.path() + QStringLiteral("/bus.conf");
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:dir="
            + m_dir.path().toUtf8()
            + "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
              "</policy></busconfig>\n");
        f.close();
        m_daemon.start(daemon,
            { QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1") });
        if (!m_daemon.waitForStarted(10000))
            return false;
        while (!m_daemon.canReadLine())
            if (!m_daemon.waitForReadyRead(10000))
                return false;
        address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return !address.isEmpty();
    }
    ~PrivateBus()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(10000)) {
            m_daemon.kill();
            m_daemon.waitForFinished();
        }
    }
    QString address;

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
};

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--calls=", 8) == 0)
            g_calls = std::max(1, std::atoi(argv[i] + 8));
    QCoreApplication app(argc, argv);
    PrivateBus bus;
    if (!bus.start()) {
        std::fprintf(stderr, "bus_bench: dbus-daemon could not be started\n");
        return 1;
    }
    g_address = bus.address;
    ServerThread server;
    server.start();
    while (!server.ready)
        QThread::msleep(1);
    if (server.failed) {
        std::fprintf(stderr, "bus_bench: the server could not register its objects\n");
        server.quit();
        server.wait();
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    server.quit();
    server.wait();
    return 0;
}
