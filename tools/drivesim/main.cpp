// ulvek-drivesim: plays a drive over Modbus TCP (loopback by default) and on
// a pseudo-terminal for Modbus RTU, for tests, the demo and anyone without
// hardware. Runs until SIGINT or SIGTERM.
#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/DriveSimRtuServer.h"
#include "tools/drivesim/DriveSimTcpServer.h"
#include "tools/drivesim/DriveSimTemplate.h"
#include "tools/drivesim/SimOptions.h"

#include "platform/Path.h"
#include "platform/Profile.h"
#include "platform/ProgramFolders.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <pthread.h>

using namespace ulvek::drivesim;

namespace {

void printLine(FILE* to, const QString& text)
{
    std::fputs(qPrintable(text), to);
    std::fputc('\n', to);
    // Output to a pipe or file is buffered in blocks; without the flush, a program waiting for the
    // "listening on" line would not see it while the simulator runs.
    std::fflush(to);
}

bool isLoopback(const QString& address)
{
    // Compares the text only and resolves no names. The result decides about a warning in main,
    // not whether the server starts.
    return address.startsWith(QLatin1String("127.")) || address == QLatin1String("::1");
}

// The catalog folder a configuration names its template in: --catalog, else
// the main program's (its profile, the profile beside the program, then the
// default folders of ProgramFolders.h), so that both open a configuration alike.
QString catalogFolder(const SimOptions& options)
{
    // A folder given by the user is taken as it is, with no fallback to the search below.
    if (!options.catalogFolder.isEmpty())
        return QFileInfo(options.catalogFolder).absoluteFilePath();
    const QString profileName = QStringLiteral("Ulvek_Nomira.ini");
    CProfile profile;
    profile.load(programfolders::profileFilePath(profileName));
    const QString programFolder
        = CPath(QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath(), false, true)
              .DrivePath();
    return programfolders::findCatalogFolder(
        profile, programFolder, profileName, QStringLiteral(ULVEK_BUILD_TREE))
        .path;
}

} // namespace

int main(int argc, char** argv)
{
    // Block the ending signals before any thread starts, so that every
    // thread inherits the mask and main alone takes them with sigwait.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    // Writing to a pipe or socket whose other end has closed then returns an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ulvek-drivesim"));
    // Must follow the application object: on Unix its constructor takes the locale from the
    // environment, which may set a decimal comma for C number formatting.
    std::setlocale(LC_NUMERIC, "C");

    SimOptions options;
    QString error;
    // Exit codes: 2 for a command line that cannot be used, 1 for a failure while setting up, 0
    // for help and for a normal end.
    switch (parseSimOptions(QCoreApplication::arguments(), &options, &error)) {
    case ParseResult::Help:
        printLine(stdout, simUsage());
        return 0;
    case ParseResult::Error:
        printLine(stderr, QStringLiteral("ulvek-drivesim: %1").arg(error));
        printLine(stderr, QStringLiteral("Try 'ulvek-drivesim --help'."));
        return 2;
    case ParseResult::Ok:
        break;
    }

    DriveSimCore core;
    // The default for a run without a device file, where an address is an index; replaced below
    // once values are loaded.
    MoverLookup moverLookup = bareMover;
    DeviceValues values;
    // A configuration names its template, so it alone says everything.
    QString deviceFile = options.configFile.isEmpty() ? options.templateFile : options.configFile;
    if (!deviceFile.isEmpty())
        deviceFile = QFileInfo(deviceFile).absoluteFilePath();
    if (deviceFile.isEmpty()) {
        core.defineAll();
    } else {
        if (!options.configFile.isEmpty() && !options.templateFile.isEmpty())
            printLine(stderr,
                QStringLiteral("ulvek-drivesim: --config names its template; --template is not used"));
        // Stays empty for a plain template, which also keeps the catalog hint out of the error
        // message below.
        const QString catalog = options.configFile.isEmpty() ? QString() : catalogFolder(options);
        if (!loadDeviceValues(deviceFile, options.unit, &values, &error, catalog)) {
            printLine(stderr, QStringLiteral("ulvek-drivesim: %1").arg(error));
            if (!catalog.isEmpty())
                printLine(stderr,
                    QStringLiteral("ulvek-drivesim: the configuration's template was looked for in the "
                                   "catalog folder %1 (--catalog names another)")
                        .arg(catalog));
            return 1;
        }
        QStringList warnings;
        // Warnings do not stop the start; the parameters that could be served stay available.
        const int served = serveDeviceValues(values, core, &warnings);
        for (const QString& w : warnings)
            printLine(stderr, QStringLiteral("ulvek-drivesim: %1").arg(w));
        printLine(stdout, QStringLiteral("serving %1 parameters of %2").arg(served).arg(deviceFile));
        moverLookup = templateMoverLookup(values);
    }
    // The second call runs only if the first succeeds, so error holds the reason of the call that
    // failed. Without a device file the IndexLookup is empty, and --restart and --syncro numbers
    // are indexes themselves.
    if (!applySimOptions(options, core, moverLookup, &error)
        || !applyTargetOptions(
            options, core, deviceFile.isEmpty() ? IndexLookup() : templateIndexLookup(values), &error)) {
        printLine(stderr, QStringLiteral("ulvek-drivesim: %1").arg(error));
        return 1;
    }
    // Zero history records still count as a request, since -1 stands for none. Both options act on
    // values loaded from a device file, so they cannot work on a bare core.
    if (deviceFile.isEmpty() && (options.alarmWord || options.historyRecords >= 0)) {
        printLine(
            stderr, QStringLiteral("ulvek-drivesim: --alarms and --history need --template or --config"));
        return 2;
    }
    if (!deviceFile.isEmpty()
        && (!applyAlarmOptions(options, values, core, &error)
            || !applyHistoryOptions(options, values, core, &error))) {
        printLine(stderr, QStringLiteral("ulvek-drivesim: %1").arg(error));
        return 1;
    }
    if (options.family != Family::None)
        printLine(stdout, QStringLiteral("family %1").arg(familyName(options.family)));
    // Milliseconds since this point, from a clock that does not jump when the system time is
    // changed. The lambda keeps its own copy of the start.
    const auto started = std::chrono::steady_clock::now();
    core.setClock([started] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started)
            .count();
    });

    // The log sink refers to these three, so they must outlive its use. They are declared before
    // the servers and therefore destroyed after them.
    std::unique_ptr<QFile> logFile;
    std::mutex logMutex;
    bool logFailed = false; // under logMutex; the core calls a copy of the sink
    if (!options.logFile.isEmpty()) {
        // A live log, written as requests come: QSaveFile would show nothing
        // until the end.
        logFile = std::make_unique<QFile>(options.logFile);
        if (!logFile->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            printLine(stderr,
                QStringLiteral("ulvek-drivesim: cannot write the log %1: %2")
                    .arg(options.logFile, logFile->errorString()));
            return 1;
        }
        // Captured by reference so that every copy of the sink shares one file, one mutex and one
        // failure flag.
        core.setLogSink([&logFile, &logMutex, &logFailed, &options](const LogEntry& e) {
            std::lock_guard lock(logMutex);
            if (logFailed)
                return;
            const QByteArray line = e.toLogLine().toUtf8() + '\n';
            // QFile buffers, so a full disk may show only in the flush. Flushing each line also
            // lets a reader follow the log live.
            if (logFile->write(line) != line.size() || !logFile->flush()) {
                // Disk full or the like: say so once and go on serving.
                logFailed = true;
                printLine(stderr,
                    QStringLiteral("ulvek-drivesim: the log %1 stops here: %2")
                        .arg(options.logFile, logFile->errorString()));
            }
        });
    }

    // Both servers work on the same core, so a value written over one line can be read over the
    // other. The core is declared earlier and so outlives them.
    DriveSimTcpServer tcp(core);
    DriveSimRtuServer rtu(core);
    if (options.tcp) {
        if (!tcp.start(options.port, options.bindAddress)) {
            printLine(stderr, QStringLiteral("ulvek-drivesim: %1").arg(tcp.errorString()));
            return 1;
        }
        // An IPv6 address needs brackets to set its colons apart from the port's: ::1 and 5020
        // print as [::1]:5020.
        const QString host = options.bindAddress.contains(u':')
            ? QStringLiteral("[%1]").arg(options.bindAddress)
            : options.bindAddress;
        // The port comes from the server, not from the options, so the line names the one it
        // reports.
        printLine(stdout, QStringLiteral("listening on %1:%2").arg(host).arg(tcp.port()));
        if (!isLoopback(options.bindAddress))
            printLine(stderr,
                QStringLiteral("ulvek-drivesim: warning: %1 is not a loopback address; anyone who reaches it "
                               "can read and write this drive")
                    .arg(options.bindAddress));
    }
    // Independent of TCP: either line may run alone, or both together.
    if (options.rtu) {
        if (!rtu.start()) {
            printLine(stderr, QStringLiteral("ulvek-drivesim: %1").arg(rtu.errorString()));
            return 1;
        }
        printLine(stdout, QStringLiteral("rtu on %1").arg(rtu.slavePath()));
    }

    int signal = 0;
    // A signal that arrived during the setup is still pending and is taken here at once. The loop
    // repeats only if sigwait itself fails. No Qt event loop runs in this thread, so nothing may
    // count on timers or queued signals being delivered to it.
    while (sigwait(&ending, &signal) != 0) { }
    // The servers are stopped before the sink is removed and the requests are counted. The sink
    // must go while the log file and mutex it refers to still exist.
    tcp.stop();
    rtu.stop();
    core.setLogSink({});
    printLine(stderr, QStringLiteral("ulvek-drivesim: stopped after %1 requests").arg(core.requestCount()));
    return 0;
}
