// The firmware download and the image reader (docs/service-programs.md,
// "Firmware benchmark", which keeps the figures).
//
//   firmware_bench --cpu=N [--benchmark_...]
//
// BM_EjdDownload: a 256 KiB image written by srec_cat (32 data bytes a
// record, 16 erase blocks) downloaded by the loader task (reader, protocol,
// loader, device library) into the simulator on a pseudo-terminal, next to a
// bare loop that writes the same precomputed RTU frames to the same
// simulator and reads each reply. The loader's fixed pauses go through a
// clock that does not wait. Goal: ratio <= 1.2.
//
// BM_EjdPaced, BM_YubPaced: the same downloads with every reply held back by
// the simulator as a line at the speed the client set would (the request's
// and reply's bytes x 10 / baud): Ejd packets at 115200, the Yub family's
// M16C pages at 38400 (its loader starts at 9600). Baseline: the bytes on
// the wire in the simulator's log x 10 / their baud. Goal: ratio <= 1.2.
//
// BM_Reader/1, /16: CSreFile's Open and every NextData on 1 MiB and 16 MiB
// S3 files next to `srec_cat FILE -o OUT -binary` as a process. Goal: ratio
// <= 1.
//
// Counters: ms (one run of ours), bare_ms (the baseline), ratio, bytes (image
// data), exchanges (requests the simulator logged), wire_bytes, MB_s and
// peak_rss_MB (getrusage). --cpu=N keeps the loader, its device library and
// the simulator on one CPU, as device_bench does.
#include "device/DeviceMng.h"
#include "service/EjdProtocol.h"
#include "service/FwLoader.h"
#include "service/FwLoaderYub.h"
#include "service/SreFile.h"
#include "service/YubProtocol.h"
#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/DriveSimRtuServer.h"
#include "tools/drivesim/ModbusFrame.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

using namespace ulvek::drivesim;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double peakRssMb()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

// The loader's pauses cost nothing here: they are the Part's fixed waits.
class NoWait : public ITargetClock {
public:
    void Sleep(int) override { }
};

QTemporaryDir& workFolder()
{
    static QTemporaryDir dir;
    return dir;
}

QByteArray pattern(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return b;
}

bool runSrecCat(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("srec_cat"), args);
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "firmware_bench: srec_cat %s failed: %s\n", qPrintable(args.join(u' ')),
            p.readAllStandardError().constData());
        return false;
    }
    return true;
}

QString writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = workFolder().filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

// An S7 record naming an erase block.
QByteArray s7(uint32_t address)
{
    uint8_t sum = 5;
    for (int i = 0; i < 4; ++i)
        sum = static_cast<uint8_t>(sum + ((address >> (8 * i)) & 0xFF));
    return QStringLiteral("S705%1%2\n")
        .arg(address, 8, 16, QLatin1Char('0'))
        .arg(static_cast<uint8_t>(~sum), 2, 16, QLatin1Char('0'))
        .toUpper()
        .toLatin1();
}

// `size` bytes at `base` with our header, 32 data bytes a record, and an S7
// for every erase block the data cover.
QString sreImage(const QString& name, int size, uint32_t base, uint32_t block)
{
    static std::map<QString, QString> made;
    if (auto it = made.find(name); it != made.end())
        return it->second;
    const QString bin = writeFile(name + QStringLiteral(".bin"), pattern(size));
    const QString out = workFolder().filePath(name);
    if (bin.isEmpty()
        || !runSrecCat({ bin, QStringLiteral("-binary"), QStringLiteral("-offset"),
            QStringLiteral("0x%1").arg(base, 0, 16), QStringLiteral("-address-length=4"),
            QStringLiteral("-obs=32"), QStringLiteral("-header"),
            QStringLiteral("DRV1%00%00%00%00%00%00%01%02FWNAME%00"), QStringLiteral("-o"), out }))
        return {};
    if (block != 0) {
        QFile f(out);
        if (!f.open(QIODevice::Append))
            return {};
        for (uint32_t a = base; a < base + static_cast<uint32_t>(size); a += block)
            f.write(s7(a));
    }
    made.emplace(name, out);
    return out;
}

// Wire bytes and their time: Modbus frames at the connection's baud, the
// M16C loader's bytes at the rate in force (9600 from its start, then what
// a rate byte's echo set).
struct Wire {
    int64_t bytes = 0;
    double ms = 0;
    int exchanges = 0;
};

Wire wireOf(const DriveSimCore& core, int modbusBaud)
{
    Wire w;
    int rate = 9600;
    for (const LogEntry& e : core.log()) {
        ++w.exchanges;
        if (e.channel.isEmpty()) {
            // Unit id and CRC around each PDU.
            const int64_t n = e.request.size() + 3 + (e.reply.isEmpty() ? 0 : e.reply.size() + 3);
            w.bytes += n;
            w.ms += n * 10.0 * 1000.0 / modbusBaud;
        } else {
            const int64_t n = e.request.size() + e.reply.size();
            w.bytes += n;
            w.ms += n * 10.0 * 1000.0 / rate;
            if (e.channel == u"m16c" && e.request.size() == 1 && e.reply == e.request) {
                const uint8_t b = static_cast<uint8_t>(e.request[0]);
                if (b >= 0xB0 && b <= 0xB3)
                    rate = std::array<int, 4> { 9600, 19200, 38400, 57600 }[b - 0xB0];
            }
        }
    }
    return w;
}

// The drive and the device library's connection to it.
struct EjdRig {
    DriveSimCore core;
    DriveSimRtuServer rtu { core };
    DriveSimRtuServer bareRtu { core }; // the bare loop's own line to the same drive
    CDeviceMng device;
    EjdProtocol protocol { &device };
    NoWait clock;
    bool ok = false;

    explicit EjdRig(int baud)
    {
        core.setTarget(TargetSettings::forFamily(Family::Ejd));
        core.setLoaderMode(true);
        device.SetMsgOn(false);
        ok = rtu.start() && bareRtu.start()
            && device.Open(QStringLiteral("Modbus:1,1000#COM:%1,%2,E,8,1").arg(rtu.slavePath()).arg(baud));
        protocol.SetClock(&clock);
    }
    ~EjdRig()
    {
        device.Close();
        rtu.stop();
        bareRtu.stop();
    }
    // One download; false unless it completed.
    bool download(const QString& image)
    {
        CFwLoader loader;
        loader.SetClock(&clock);
        loader.SetProtocol(&protocol);
        if (!loader.LoadFile(image) || !loader.Start())
            return false;
        loader.WaitEnd(1000000, 1, false);
        return loader.Result() == CFwLoader::ResultDone;
    }
};

// The frames of the image's erases and writes, as the loader sends them.
std::vector<QByteArray> ejdFrames(const QString& image)
{
    std::vector<QByteArray> frames;
    CSreFile reader;
    if (!reader.Open(image))
        return frames;
    const auto frame = [&](const QByteArray& payload) {
        QByteArray pdu;
        pdu.append(char(0x41));
        pdu.append(static_cast<char>(payload.size()));
        pdu.append(payload);
        frames.push_back(makeRtuFrame(1, pdu));
    };
    const auto le = [](QByteArray& b, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.append(static_cast<char>(v >> (8 * i)));
    };
    for (int i = 0; reader.GetEraseAddress(i) != CSreFile::NoErase; ++i) {
        QByteArray p(1, char(0x04));
        le(p, reader.GetEraseAddress(i), 4);
        frame(p);
    }
    uint8_t buffer[CSreFile::MaxDataBytes];
    for (;;) {
        uint32_t address = 0;
        int length = sizeof buffer;
        if (!reader.NextData(&address, &length, buffer) || length == 0)
            break;
        QByteArray p(1, char(0x03));
        le(p, address, 4);
        le(p, static_cast<uint32_t>(length), 2);
        p.append(reinterpret_cast<const char*>(buffer), length);
        frame(p);
        length = sizeof buffer;
    }
    return frames;
}

// Writes each frame and reads its 6-byte reply; the time in ms, or -1.
double bareLoop(const QString& tty, const std::vector<QByteArray>& frames)
{
    const int fd = ::open(tty.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    termios tio {};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B115200);
    ::tcsetattr(fd, TCSANOW, &tio);
    const auto start = Clock::now();
    bool ok = true;
    for (const QByteArray& f : frames) {
        if (::write(fd, f.constData(), static_cast<size_t>(f.size())) != f.size()) {
            ok = false;
            break;
        }
        char reply[6];
        int got = 0;
        while (got < 6) {
            pollfd p { fd, POLLIN, 0 };
            if (::poll(&p, 1, 1000) <= 0) {
                ok = false;
                break;
            }
            const ssize_t n = ::read(fd, reply + got, static_cast<size_t>(6 - got));
            if (n <= 0) {
                ok = false;
                break;
            }
            got += static_cast<int>(n);
        }
        if (!ok || reply[3] != '\xAA')
            break;
    }
    const double ms = msSince(start);
    ::close(fd);
    return ok ? ms : -1;
}

constexpr int kImageBytes = 256 * 1024;

void BM_EjdDownload(benchmark::State& state)
{
    const QString image = sreImage(QStringLiteral("ejd256.sre"), kImageBytes, 0, 0x4000);
    EjdRig rig(115200);
    if (image.isEmpty() || !rig.ok) {
        state.SkipWithError("no image or no simulator");
        return;
    }
    const std::vector<QByteArray> frames = ejdFrames(image);
    double ours = 0;
    double bare = 0;
    int runs = 0;
    for (auto _ : state) {
        // Alternating which goes first, so that both see the same machine.
        const bool bareFirst = runs % 2 == 1;
        state.PauseTiming();
        if (bareFirst)
            bare += bareLoop(rig.bareRtu.slavePath(), frames);
        rig.core.clearLog();
        state.ResumeTiming();
        const auto start = Clock::now();
        if (!rig.download(image)) {
            state.SkipWithError("download failed");
            return;
        }
        ours += msSince(start);
        state.PauseTiming();
        const int exchanges = static_cast<int>(rig.core.log().size());
        state.counters["exchanges"] = exchanges;
        if (!bareFirst)
            bare += bareLoop(rig.bareRtu.slavePath(), frames);
        ++runs;
        state.ResumeTiming();
    }
    if (rig.core.memory(0, kImageBytes) != pattern(kImageBytes))
        state.SkipWithError("the flash does not hold the image");
    state.counters["ms"] = ours / runs;
    state.counters["bare_ms"] = bare / runs;
    state.counters["ratio"] = ours / bare;
    state.counters["bytes"] = kImageBytes;
    state.counters["frames"] = static_cast<double>(frames.size());
}
BENCHMARK(BM_EjdDownload)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

void BM_EjdPaced(benchmark::State& state)
{
    const QString image = sreImage(QStringLiteral("ejd256.sre"), kImageBytes, 0, 0x4000);
    EjdRig rig(115200);
    if (image.isEmpty() || !rig.ok) {
        state.SkipWithError("no image or no simulator");
        return;
    }
    rig.rtu.setPacing(true);
    double ours = 0;
    Wire wire;
    for (auto _ : state) {
        state.PauseTiming();
        rig.core.clearLog();
        state.ResumeTiming();
        const auto start = Clock::now();
        if (!rig.download(image)) {
            state.SkipWithError("download failed");
            return;
        }
        ours = msSince(start);
        wire = wireOf(rig.core, 115200);
    }
    state.counters["ms"] = ours;
    state.counters["bare_ms"] = wire.ms;
    state.counters["ratio"] = ours / wire.ms;
    state.counters["wire_bytes"] = static_cast<double>(wire.bytes);
    state.counters["exchanges"] = wire.exchanges;
}
BENCHMARK(BM_EjdPaced)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_YubPaced(benchmark::State& state)
{
    // 256 KiB of code and the 16 KiB boot area, which is never written.
    const int size = kImageBytes + 0x4000;
    QByteArray bin = pattern(size);
    const QString file = writeFile(QStringLiteral("yub.bin"), bin);
    std::array<uint8_t, 7> id {};
    const int offsets[7] = { 33, 29, 21, 17, 13, 9, 5 };
    for (int i = 0; i < 7; ++i)
        id[static_cast<size_t>(i)] = static_cast<uint8_t>(bin[size - offsets[i]]);
    DriveSimCore core;
    TargetSettings s = TargetSettings::forFamily(Family::Yub);
    s.m16cId = id;
    core.setTarget(s);
    DriveSimRtuServer rtu(core);
    CDeviceMng device;
    device.SetMsgOn(false);
    if (file.isEmpty() || !rtu.start()
        || !device.Open(QStringLiteral("Modbus:1,1000#COM:%1,38400,E,8,1").arg(rtu.slavePath()))) {
        state.SkipWithError("no image or no simulator");
        return;
    }
    rtu.setPacing(true);
    NoWait clock;
    double ours = 0;
    Wire wire;
    for (auto _ : state) {
        state.PauseTiming();
        core.clearLog();
        YubProtocol protocol(&device);
        protocol.SetClock(&clock);
        CFwLoaderYub loader;
        loader.SetClock(&clock);
        loader.SetProtocol(&protocol);
        const bool loaded = loader.LoadFile(file);
        state.ResumeTiming();
        const auto start = Clock::now();
        if (!loaded || !loader.Start()) {
            state.SkipWithError("the image did not load");
            return;
        }
        loader.WaitEnd(1000000, 1, false);
        ours = msSince(start);
        if (loader.Result() != CFwLoader::ResultDone) {
            state.SkipWithError("download failed");
            return;
        }
        wire = wireOf(core, 38400);
    }
    if (core.memory(0x100000 - size, kImageBytes) != bin.left(kImageBytes))
        state.SkipWithError("the flash does not hold the image");
    state.counters["ms"] = ours;
    state.counters["bare_ms"] = wire.ms;
    state.counters["ratio"] = ours / wire.ms;
    state.counters["wire_bytes"] = static_cast<double>(wire.bytes);
    state.counters["exchanges"] = wire.exchanges;
    device.Close();
    rtu.stop();
}
BENCHMARK(BM_YubPaced)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Reader(benchmark::State& state)
{
    const int mib = static_cast<int>(state.range(0));
    const QString image = sreImage(QStringLiteral("reader%1.sre").arg(mib), mib * 1024 * 1024, 0x1000000, 0);
    if (image.isEmpty()) {
        state.SkipWithError("no image");
        return;
    }
    int64_t bytes = 0;
    double ours = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        CSreFile reader;
        if (!reader.Open(image)) {
            state.SkipWithError(qPrintable(reader.ErrorText()));
            return;
        }
        uint8_t buffer[CSreFile::MaxDataBytes];
        bytes = 0;
        for (;;) {
            uint32_t address = 0;
            int length = sizeof buffer;
            if (!reader.NextData(&address, &length, buffer) || length == 0)
                break;
            bytes += length;
        }
        benchmark::DoNotOptimize(bytes);
        ours += msSince(start);
        ++runs;
    }
    const QString out = workFolder().filePath(QStringLiteral("reader.bin"));
    double srec = 0;
    constexpr int kSrecRuns = 3;
    for (int i = 0; i < kSrecRuns; ++i) {
        const auto start = Clock::now();
        if (!runSrecCat({ image, QStringLiteral("-o"), out, QStringLiteral("-binary") })) {
            state.SkipWithError("srec_cat failed");
            return;
        }
        srec += msSince(start);
    }
    ours /= runs;
    srec /= kSrecRuns;
    state.counters["ms"] = ours;
    state.counters["bare_ms"] = srec;
    state.counters["ratio"] = ours / srec;
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["MB_s"] = bytes / 1e6 / (ours / 1000.0);
    state.counters["peak_rss_MB"] = peakRssMb();
}
BENCHMARK(BM_Reader)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

bool pinToCpu(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        std::perror("firmware_bench: sched_setaffinity");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--cpu=", 6) == 0) {
            if (!pinToCpu(std::atoi(argv[i] + 6)))
                return 2;
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (QStandardPaths::findExecutable(QStringLiteral("srec_cat")).isEmpty()) {
        std::fprintf(stderr, "firmware_bench: srec_cat missing (Debian srecord)\n");
        return 2;
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
