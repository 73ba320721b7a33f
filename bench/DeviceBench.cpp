// Reading every parameter of a 10,000-parameter drive from the drive
// simulator over Modbus TCP on loopback: the device library next to a bare
// libmodbus loop that sends the same requests.
//
//   device_bench --cpu=N [--server=inprocess|child] [--iterations=N] [--benchmark_...]
//
// BM_BlockRead: ReadMultiplePars_Init/_Add/_Execute with the default register
// and hole limits, against modbus_read_registers over the same exchanges (cut
// by the library's own groupReads). BM_SingleRead: GetPar per parameter,
// against one modbus_read_registers of the same size per parameter. Goals:
// block reads within 1.25 times the bare loop, single reads within 1.2 times.
//
// Each iteration runs the library's full read (timed) and the bare loop's
// (outside the timing, measured alone), alternating which goes first, so that
// both see the same machine state. Counters: lib_ms and bare_ms (mean time of
// one full read), ratio (lib_ms / bare_ms), requests (Modbus requests per full
// read), execute_ms (block reads: _Execute alone, the rest is _Init/_Add).
//
// --cpu=N keeps the client and the simulator on one CPU; without it a virtual
// machine's wake-ups across CPUs make the times jump from run to run. The
// simulator runs in this process on a thread of its own (the default), or as
// the ulvek-drivesim program with --server=child; on one CPU both give the
// same figures (docs/device-benchmarks.md).
//
// The template is generated without protocol addresses: every parameter
// sits at index = ipa, which keeps the bare loop's addresses obvious.
#include "device/DeviceMng.h"
#include "device/ModbusLayout.h"
#include "tests/common/TemplateGenerator.h"
#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/DriveSimTcpServer.h"
#include "tools/drivesim/DriveSimTemplate.h"
#include "tools/drivesim/ValueLayout.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <modbus.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace ulvek;

namespace {

constexpr int kParameters = 10000;
constexpr int kUnit = 1;
constexpr int kTimeOutMs = 1000;

enum class ServerMode { InProcess, Child };
ServerMode serverMode = ServerMode::InProcess;

// One parameter as a caller of the library reads it.
struct ReadItem {
    int index = 0;
    int subindex = 0; // string length for VT_BSTR
    int vartype = 0;
    device::ValueLayout layout;
    drivesim::Parameter expected;
};

// The document's mapping of data types onto the library's vartypes
// (docs/device-protocol.md, section 4).
int deviceVarType(int type)
{
    using namespace drivesim;
    switch (type) {
    case TypeShort:
    case TypeBoolean:
        return VT_I2;
    case TypeInt:
        return VT_I4;
    case TypeUnsignedShort:
        return VT_UI2;
    case TypeUnsignedInt:
        return VT_UI4;
    case TypeFloat:
        return VT_R4;
    case TypeByte:
        return VT_I1;
    case TypeUnsignedByte:
        return VT_UI1;
    case TypeString4:
    case TypeString:
        return VT_BSTR;
    default:
        return 0;
    }
}

bool sameValue(const Variant& got, const drivesim::Parameter& want)
{
    if (drivesim::isStringType(want.type))
        return got.vt() == VT_BSTR && got.toString() == want.text;
    bool ok = false;
    const double v = got.toDouble(&ok);
    return ok && std::fabs(v - want.number) < 1e-3 * std::max(1.0, std::fabs(want.number));
}

// The simulated drive and what is read from it, made once.
class Drive {
public:
    static Drive& instance()
    {
        static Drive drive;
        made_ = true;
        return drive;
    }
    // Stops the simulator before the program's end, when one was started.
    static void stopIfMade()
    {
        if (made_)
            instance().stop();
    }
    ~Drive() { stop(); }

    bool ready() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    uint16_t port() const { return port_; }
    const std::vector<ReadItem>& items() const { return items_; }
    // The block read's requests, as the library's grouping cuts them.
    const std::vector<device::Exchange>& exchanges() const { return exchanges_; }
    // Null when the simulator runs in a child process.
    drivesim::DriveSimCore* core() { return core_.get(); }

    void stop()
    {
        if (server_)
            server_->stop();
        if (child_ && child_->state() != QProcess::NotRunning) {
            child_->terminate();
            if (!child_->waitForFinished(5000)) {
                child_->kill();
                child_->waitForFinished(5000);
            }
        }
    }

private:
    Drive()
    {
        if (!folder_.isValid()) {
            error_ = QStringLiteral("no temporary folder");
            return;
        }
        testing::TemplateShape shape;
        shape.parameters = kParameters;
        shape.protocolAddress = false;
        const QString path = folder_.path() + QStringLiteral("/device_bench.qvt");
        if (!testing::writeTemplate(path, shape)) {
            error_ = QStringLiteral("cannot write the template");
            return;
        }
        drivesim::DeviceValues values;
        if (!drivesim::loadDeviceValues(path, kUnit, &values, &error_))
            return;
        makeItems(values);
        if (!error_.isEmpty())
            return;
        if (serverMode == ServerMode::InProcess)
            startInProcess(values);
        else
            startChild(path);
    }

    void makeItems(const drivesim::DeviceValues& values)
    {
        std::vector<device::BlockSpan> spans;
        for (const drivesim::Parameter& p : values.parameters) {
            if (drivesim::objectKindOf(p.type) != drivesim::ObjectKind::Registers)
                continue; // digital inputs and outputs are not block-read
            ReadItem item;
            item.index = p.index;
            item.vartype = deviceVarType(p.type);
            item.subindex = item.vartype == VT_BSTR ? drivesim::stringLength(p.type, p.length) : 0;
            item.expected = p;
            if (!device::readLayout(item.vartype, item.subindex, item.layout)) {
                error_ = QStringLiteral("no read layout for index %1").arg(p.index);
                return;
            }
            const int start = device::slotRegister(p.index);
            spans.push_back({ start, item.layout.registers, item.layout.slotSpan() });
            items_.push_back(item);
        }
        if (int(items_.size()) != kParameters)
            error_ = QStringLiteral("%1 parameters to read, %2 expected").arg(items_.size()).arg(kParameters);
        exchanges_ = device::groupReads(spans, device::kMaxReadRegisters, 0);
    }

    void startInProcess(const drivesim::DeviceValues& values)
    {
        core_ = std::make_unique<drivesim::DriveSimCore>();
        core_->setUnitId(kUnit);
        QStringList warnings;
        if (drivesim::serveDeviceValues(values, *core_, &warnings) != kParameters) {
            error_
                = QStringLiteral("the simulator refused parameters: ") + warnings.join(QStringLiteral("; "));
            return;
        }
        server_ = std::make_unique<drivesim::DriveSimTcpServer>(*core_);
        if (!server_->start(0)) {
            error_ = server_->errorString();
            return;
        }
        port_ = server_->port();
    }

    void startChild(const QString& path)
    {
        child_ = std::make_unique<QProcess>();
        child_->setProgram(QStringLiteral(ULVEK_DRIVESIM_PROGRAM));
        child_->setArguments(
            { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--template"), path });
        child_->setProcessChannelMode(QProcess::SeparateChannels);
        child_->setStandardErrorFile(QProcess::nullDevice());
        child_->start();
        if (!child_->waitForStarted(10000)) {
            error_ = QStringLiteral("cannot start %1: %2").arg(child_->program(), child_->errorString());
            return;
        }
        // It prints "listening on 127.0.0.1:<port>" once the port is open.
        static const QRegularExpression listening(QStringLiteral("^listening on .*:(\\d+)$"));
        QByteArray seen;
        while (port_ == 0) {
            if (!child_->canReadLine() && !child_->waitForReadyRead(60000)) {
                error_ = QStringLiteral("the simulator did not start: %1").arg(QString::fromUtf8(seen));
                return;
            }
            while (child_->canReadLine()) {
                const QByteArray line = child_->readLine();
                seen += line;
                const auto m = listening.match(QString::fromUtf8(line).trimmed());
                if (m.hasMatch())
                    port_ = uint16_t(m.captured(1).toUInt());
            }
        }
    }

    static inline bool made_ = false;
    QTemporaryDir folder_;
    QString error_;
    std::vector<ReadItem> items_;
    std::vector<device::Exchange> exchanges_;
    std::unique_ptr<drivesim::DriveSimCore> core_;
    std::unique_ptr<drivesim::DriveSimTcpServer> server_;
    std::unique_ptr<QProcess> child_;
    uint16_t port_ = 0;
};

// The library's side: one open CDeviceMng.
class LibraryReader {
public:
    bool open(uint16_t port, QString* error)
    {
        const QString conn
            = QStringLiteral("ModbusTCP:%1,%2#TCPIP:127.0.0.1,%3").arg(kUnit).arg(kTimeOutMs).arg(port);
        if (!dev_.Open(conn)) {
            *error = QStringLiteral("Open: ") + CDeviceMng::GetErrorText(dev_.GetErrorCode());
            return false;
        }
        dev_.SetMsgOn(false);
        return true;
    }

    // Every parameter in one block transfer; false when a value is missing.
    // `executeMs` gets the time of _Execute alone (the rest is _Init/_Add).
    bool blockRead(const std::vector<ReadItem>& items, Variant& results, double& executeMs)
    {
        if (!dev_.ReadMultiplePars_Init())
            return false;
        for (const ReadItem& it : items) {
            if (!dev_.ReadMultiplePars_Add(it.index, it.subindex, it.vartype))
                return false;
        }
        const auto start = std::chrono::steady_clock::now();
        const bool read
            = dev_.ReadMultiplePars_Execute(static_cast<IMultipleParsCallback*>(nullptr), results);
        executeMs
            += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return read && dev_.GetSuccess();
    }

    bool singleRead(const std::vector<ReadItem>& items, std::vector<Variant>& results)
    {
        results.resize(items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            results[i] = dev_.GetPar(items[i].index, items[i].subindex, items[i].vartype);
            if (!dev_.GetSuccess())
                return false;
        }
        return true;
    }

private:
    CDeviceMng dev_;
};

// The bare side: libmodbus alone, the same requests, no decoding.
class BareReader {
public:
    ~BareReader()
    {
        if (ctx_) {
            modbus_close(ctx_);
            modbus_free(ctx_);
        }
    }

    bool open(uint16_t port, QString* error)
    {
        ctx_ = modbus_new_tcp("127.0.0.1", port);
        if (!ctx_ || modbus_set_slave(ctx_, kUnit) == -1) {
            *error = QStringLiteral("modbus_new_tcp failed");
            return false;
        }
        modbus_set_response_timeout(ctx_, kTimeOutMs / 1000, (kTimeOutMs % 1000) * 1000);
        if (modbus_connect(ctx_) == -1) {
            *error = QStringLiteral("modbus_connect: %1").arg(QString::fromLocal8Bit(modbus_strerror(errno)));
            return false;
        }
        return true;
    }

    bool blockRead(const std::vector<device::Exchange>& exchanges)
    {
        for (const device::Exchange& ex : exchanges) {
            if (modbus_read_registers(ctx_, ex.startRegister, ex.registerCount, words_) != ex.registerCount)
                return false;
        }
        return true;
    }

    bool singleRead(const std::vector<ReadItem>& items)
    {
        for (const ReadItem& it : items) {
            const int n = it.layout.registers;
            if (modbus_read_registers(ctx_, device::slotRegister(it.index), n, words_) != n)
                return false;
        }
        return true;
    }

private:
    modbus_t* ctx_ = nullptr;
    uint16_t words_[MODBUS_MAX_READ_REGISTERS] = {};
};

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The requests the simulator took while `read` ran, as (address, quantity),
// when it runs in this process.
template <typename Read> std::vector<std::pair<int, int>> requestsOf(Drive& drive, Read read)
{
    std::vector<std::pair<int, int>> out;
    drivesim::DriveSimCore* core = drive.core();
    if (!core) {
        read();
        return out;
    }
    core->setLogLimit(2 * kParameters);
    core->clearLog();
    read();
    for (const drivesim::LogEntry& e : core->log())
        out.emplace_back(e.address(), e.quantity());
    core->setLogLimit(100000);
    return out;
}

struct Sides {
    LibraryReader library;
    BareReader bare;
};

// Both readers connected, or the reason why not.
std::unique_ptr<Sides> openSides(benchmark::State& state)
{
    Drive& drive = Drive::instance();
    if (!drive.ready()) {
        state.SkipWithError(qPrintable(drive.error()));
        return nullptr;
    }
    auto sides = std::make_unique<Sides>();
    QString error;
    if (!sides->library.open(drive.port(), &error) || !sides->bare.open(drive.port(), &error)) {
        state.SkipWithError(qPrintable(error));
        return nullptr;
    }
    return sides;
}

void report(benchmark::State& state, double libMs, double bareMs, int64_t runs, size_t requests)
{
    if (runs == 0)
        return;
    state.counters["lib_ms"] = libMs / double(runs);
    state.counters["bare_ms"] = bareMs / double(runs);
    state.counters["ratio"] = bareMs > 0 ? libMs / bareMs : 0.0;
    state.counters["requests"] = double(requests);
}

// False (the benchmark skipped) when a value read is not the one the drive holds.
bool readRight(
    benchmark::State& state, const std::vector<Variant>& values, const std::vector<ReadItem>& items)
{
    for (size_t i = 0; i < items.size(); ++i) {
        if (i >= values.size() || !sameValue(values[i], items[i].expected)) {
            state.SkipWithError(qPrintable(QStringLiteral("index %1 read wrong").arg(items[i].index)));
            return false;
        }
    }
    return true;
}

// The timed loop of both benchmarks: the library's full read under the
// benchmark's timer, the bare loop's outside it, the bare one first on every
// other run so that both see the same machine state. Reports the counters and
// gives the number of runs; -1 (the benchmark skipped) when a read failed.
template <typename LibRead, typename BareRead>
int64_t timeBothSides(
    benchmark::State& state, const char* what, LibRead libRead, BareRead bareRead, size_t requests)
{
    double libMs = 0, bareMs = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        const bool bareFirst = runs % 2 == 0;
        bool bareOk = true;
        const auto timeBare = [&] {
            state.PauseTiming();
            const auto t = Clock::now();
            bareOk = bareRead();
            bareMs += msSince(t);
            state.ResumeTiming();
        };
        if (bareFirst)
            timeBare();
        const auto t = Clock::now();
        const bool libOk = libRead();
        libMs += msSince(t);
        if (!bareFirst)
            timeBare();
        if (!libOk || !bareOk) {
            state.SkipWithError(QStringLiteral("%1 %2 read failed")
                                    .arg(QLatin1String(libOk ? "bare" : "library"), QLatin1String(what))
                                    .toUtf8()
                                    .constData());
            return -1;
        }
        ++runs;
    }
    report(state, libMs, bareMs, runs, requests);
    return runs;
}

void BM_BlockRead(benchmark::State& state)
{
    Drive& drive = Drive::instance();
    const std::unique_ptr<Sides> sides = openSides(state);
    if (!sides)
        return;
    const std::vector<ReadItem>& items = drive.items();

    // Once, untimed: the library gets every value right and sends exactly the
    // requests the bare loop sends.
    Variant results;
    bool read = false;
    double executeMs = 0;
    const auto sent = requestsOf(drive, [&] { read = sides->library.blockRead(items, results, executeMs); });
    if (!read) {
        state.SkipWithError("the library's block read failed");
        return;
    }
    if (!readRight(state, results.array(), items))
        return;
    if (drive.core()) {
        bool same = sent.size() == drive.exchanges().size();
        for (size_t i = 0; same && i < sent.size(); ++i)
            same = sent[i].first == drive.exchanges()[i].startRegister
                && sent[i].second == drive.exchanges()[i].registerCount;
        if (!same) {
            state.SkipWithError("the library's requests differ from the bare loop's");
            return;
        }
    }

    executeMs = 0;
    const int64_t runs = timeBothSides(
        state, "block", [&] { return sides->library.blockRead(items, results, executeMs); },
        [&] { return sides->bare.blockRead(drive.exchanges()); }, drive.exchanges().size());
    if (runs > 0)
        state.counters["execute_ms"] = executeMs / double(runs);
}

void BM_SingleRead(benchmark::State& state)
{
    Drive& drive = Drive::instance();
    const std::unique_ptr<Sides> sides = openSides(state);
    if (!sides)
        return;
    const std::vector<ReadItem>& items = drive.items();

    std::vector<Variant> results;
    bool read = false;
    const auto sent = requestsOf(drive, [&] { read = sides->library.singleRead(items, results); });
    if (!read) {
        state.SkipWithError("the library's single reads failed");
        return;
    }
    if (!readRight(state, results, items))
        return;
    if (drive.core()) {
        bool same = sent.size() == items.size();
        for (size_t i = 0; same && i < sent.size(); ++i)
            same = sent[i].first == device::slotRegister(items[i].index)
                && sent[i].second == items[i].layout.registers;
        if (!same) {
            state.SkipWithError("the library's requests differ from the bare loop's");
            return;
        }
    }

    timeBothSides(
        state, "single", [&] { return sides->library.singleRead(items, results); },
        [&] { return sides->bare.singleRead(items); }, items.size());
}

struct OwnArguments {
    int iterations = 0; // 0: as long as the minimum times below ask
    int cpu = -1; // -1: wherever the scheduler puts the threads
};

const char* const kUsage = "usage: device_bench [--server=inprocess|child] [--cpu=N] [--iterations=N] "
                           "[--benchmark_...]\n";

bool parseNumber(const char* text, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 1000000)
        return false;
    out = int(v);
    return true;
}

// Reads what Google Benchmark left of the arguments.
bool parseOwnArguments(int argc, char** argv, OwnArguments& own)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        bool ok = true;
        if (std::strcmp(arg, "--server=inprocess") == 0)
            serverMode = ServerMode::InProcess;
        else if (std::strcmp(arg, "--server=child") == 0)
            serverMode = ServerMode::Child;
        else if (std::strncmp(arg, "--cpu=", 6) == 0)
            ok = parseNumber(arg + 6, own.cpu);
        else if (std::strncmp(arg, "--iterations=", 13) == 0)
            ok = parseNumber(arg + 13, own.iterations) && own.iterations > 0;
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "device_bench: bad argument %s\n%s", arg, kUsage);
            return false;
        }
    }
    return true;
}

// Client and simulator on one CPU: on a virtual machine a wake-up across
// CPUs costs tens of microseconds at random, which buries the library's own
// cost (a full single read then takes 0.1 s or 0.8 s from run to run).
// Threads made later, and the child simulator, inherit the mask.
bool pinToCpu(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        std::perror("device_bench: sched_setaffinity");
        return false;
    }
    return true;
}

void registerBenchmarks(const OwnArguments& own)
{
    const auto setUp = [&own](benchmark::internal::Benchmark* b, double minTime) {
        b->Unit(benchmark::kMillisecond)->UseRealTime();
        if (own.iterations > 0)
            b->Iterations(own.iterations);
        else
            b->MinTime(minTime);
    };
    setUp(benchmark::RegisterBenchmark("BM_BlockRead", BM_BlockRead), 2.0);
    setUp(benchmark::RegisterBenchmark("BM_SingleRead", BM_SingleRead), 5.0);
}

} // namespace

int main(int argc, char** argv)
{
    // A peer that closes its end must fail a request, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    OwnArguments own;
    if (!parseOwnArguments(argc, argv, own) || (own.cpu >= 0 && !pinToCpu(own.cpu)))
        return 2;
    registerBenchmarks(own);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Drive::stopIfMade();
    return 0;
}
