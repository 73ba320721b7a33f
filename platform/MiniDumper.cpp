/*
 * Writes a text report when a fatal signal hits the process and lets a later call collect it.
 * Install prepares everything beforehand: the folder, the global text buffers, the handler's stack
 * and the handler itself. The handler only reads those buffers, writes signal, header and
 * backtrace to a new file, names that file on stderr and ends the process through the signal's
 * default action. TakeEarlierReports moves reports from the "new" folder to its parent, so a moved
 * report is not returned again.
 */
#include "platform/MiniDumper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Install uses this list twice, for the handler's signal mask and for the registrations;
// signalName needs a case for each entry.
constexpr int kSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT };
constexpr int kMaxFrames = 128;
// Enough for the handler's own frames and backtrace()'s unwinder.
constexpr size_t kAltStackSize = 256 * 1024;

// Prepared by Install, read by the handler (never freed: the handler may run
// until the process ends).
char g_newFolder[4096]; // ".../crash/new/"
char g_header[1024]; // "program: NAME\nversion: V\n"
char g_program[256];
// Set by the first thread to enter the handler and never cleared, because the process ends from
// there.
std::atomic<int> g_inHandler { 0 };

// A small buffer that the handler fills without allocating.
struct Line {
    // Holds the longest folder (4095 characters) plus the file name, and in the stderr note also
    // the program name (up to 255) and the message words. Longer text is cut off, always with a
    // terminating zero.
    char text[4608];
    size_t size = 0;

    void add(const char* s)
    {
        while (*s && size + 1 < sizeof(text))
            text[size++] = *s++;
        text[size] = '\0';
    }
    void addNumber(long long n, int width = 0)
    {
        char digits[24];
        int count = 0;
        const bool negative = n < 0;
        // Negating in unsigned arithmetic also works for the smallest long long, whose positive
        // value does not fit the signed type.
        unsigned long long u
            = negative ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
        do {
            digits[count++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0 && count < 23);
        // The digits are stored last first, so padding zeros are appended here and come out in
        // front: 5 with width 2 gives "05". A minus sign is not counted in the width.
        while (count < width && count < 23)
            digits[count++] = '0';
        if (negative)
            add("-");
        while (count > 0) {
            const char c[2] = { digits[--count], '\0' };
            add(c);
        }
    }
};

void writeAll(int fd, const char* data, size_t size)
{
    // write() may take only part of the data or be interrupted, so the rest is tried again; any
    // other failure drops it silently.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= size_t(n);
    }
}

const char* signalName(int sig)
{
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// UTC "YYYYMMDDTHHMMSSZ" from seconds since the epoch (days to civil date
// after H. Hinnant), without the C library's time functions, which are not
// async-signal-safe.
void addUtcTime(Line& line, time_t t)
{
    long long days = static_cast<long long>(t) / 86400;
    long long secs = static_cast<long long>(t) % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Counts days from 1 March of year 0, so a leap day is the last day of its year. For
    // 951782400, days 11016 becomes 730484, era 4, doe 146096, yoe 399, doy 365 and mp 11, which
    // gives day 29, month 2, year 2000.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    line.addNumber(year, 4);
    line.addNumber(month, 2);
    line.addNumber(day, 2);
    line.add("T");
    line.addNumber(secs / 3600, 2);
    line.addNumber(secs / 60 % 60, 2);
    line.addNumber(secs % 60, 2);
    line.add("Z");
}

void endWithDefaultAction(int sig)
{
    // The signal is blocked while its handler runs, so without the unblocking raise() would leave
    // it pending. The default action must be restored first, or raise() would enter the handler
    // again.
    struct sigaction dfl { };
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(sig);
    // A signal the default action did not end the process with (it was
    // blocked or ignored after all): end it anyway.
    _exit(128 + sig);
}

void onFatalSignal(int sig, siginfo_t* info, void*)
{
    if (g_inHandler.exchange(1) != 0) {
        // Another thread writes the report: give it time to finish.
        for (int i = 0; i < 100; ++i) {
            // 100 pauses of 50 ms make about 5 seconds; normally the reporting thread ends the
            // process sooner.
            const timespec pause { 0, 50 * 1000 * 1000 };
            nanosleep(&pause, nullptr);
        }
        endWithDefaultAction(sig);
    }
    const int savedErrno = errno;
    Line path;
    path.add(g_newFolder);
    addUtcTime(path, time(nullptr));
    path.add("-");
    path.addNumber(getpid());
    path.add(".txt");
    // O_EXCL keeps an existing report from being overwritten; if the open fails, only the stderr
    // note is written.
    const int fd = ::open(path.text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

    Line head;
    head.add("signal: ");
    head.addNumber(sig);
    head.add(" (");
    head.add(signalName(sig));
    head.add(")\n");
    if (info && (sig == SIGSEGV || sig == SIGBUS)) {
        head.add("fault address: 0x");
        char hex[17];
        uintptr_t a = reinterpret_cast<uintptr_t>(info->si_addr);
        // Filled from the right, so the address always has 16 digits: 0x1234 becomes
        // 0000000000001234.
        for (int i = 15; i >= 0; --i, a >>= 4)
            hex[i] = "0123456789abcdef"[a & 0xF];
        hex[16] = '\0';
        head.add(hex);
        head.add("\n");
    }
    head.add(g_header);
    head.add("pid: ");
    head.addNumber(getpid());
    head.add("\nbacktrace:\n");
    if (fd >= 0) {
        // Written before the unwinding starts, so signal and address are kept even if backtrace()
        // itself crashes.
        writeAll(fd, head.text, head.size);
        void* frames[kMaxFrames];
        const int n = backtrace(frames, kMaxFrames);
        // Writes straight to the descriptor, whereas backtrace_symbols() would allocate memory.
        backtrace_symbols_fd(frames, n, fd);
        ::fsync(fd);
        ::close(fd);
    }

    Line note;
    note.add(g_program);
    note.add(": fatal signal ");
    note.addNumber(sig);
    note.add(" (");
    note.add(signalName(sig));
    note.add(")");
    if (fd >= 0) {
        note.add("; crash report: ");
        note.add(path.text);
    }
    note.add("\n");
    writeAll(STDERR_FILENO, note.text, note.size);
    errno = savedErrno;
    endWithDefaultAction(sig);
}

QString stateFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative path is ignored and the home folder's default is used.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QStringLiteral("/.local/state");
}

bool copyInto(char* to, size_t size, const QByteArray& from)
{
    // Refuses a text that does not fit with its terminating zero instead of cutting it, which
    // makes Install fail: 255 bytes fit g_program, 256 do not.
    if (size_t(from.size()) + 1 > size)
        return false;
    std::memcpy(to, from.constData(), size_t(from.size()));
    to[from.size()] = '\0';
    return true;
}

} // namespace

QString CMiniDumper::CrashFolder(const QString& program)
{
    return stateFolder() + u'/' + program + QStringLiteral("/crash");
}

bool CMiniDumper::Install(const char* program, const char* version)
{
    const QString name = QString::fromLocal8Bit(program);
    const QString folder = CrashFolder(name) + QStringLiteral("/new/");
    if (!QDir().mkpath(folder))
        return false;
    if (!copyInto(g_newFolder, sizeof g_newFolder, QFile::encodeName(folder))
        || !copyInto(g_program, sizeof g_program, QByteArray(program))
        || !copyInto(
            g_header, sizeof g_header, QByteArray("program: ") + program + "\nversion: " + version + "\n"))
        return false;

    // backtrace() loads its unwinder on first use, which a signal handler
    // must not do.
    void* warm[2];
    backtrace(warm, 2);

    // Allocated once and reused if Install is called again. A separate stack lets the handler run
    // when the thread's own stack has overflowed.
    static char* altStack = static_cast<char*>(std::malloc(kAltStackSize));
    if (!altStack)
        return false;
    stack_t stack {};
    stack.ss_sp = altStack;
    stack.ss_size = kAltStackSize;
    if (sigaltstack(&stack, nullptr) != 0)
        return false;

    // Registered last, so the handler cannot run before its buffers and stack are ready.
    struct sigaction action { };
    action.sa_sigaction = &onFatalSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals)
        sigaddset(&action.sa_mask, sig);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    bool ok = true;
    // sigaction() stands before "&& ok" so that the remaining signals are still registered after
    // one fails.
    for (int sig : kSignals)
        ok = sigaction(sig, &action, nullptr) == 0 && ok;
    return ok;
}

QStringList CMiniDumper::TakeEarlierReports(const QString& program)
{
    const QString crash = CrashFolder(program);
    const QDir fresh(crash + QStringLiteral("/new"));
    QStringList taken;
    // Names begin with the UTC time, so sorting by name returns the oldest report first.
    const QStringList names = fresh.entryList({ QStringLiteral("*.txt") }, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QString to = crash + u'/' + name;
        // A report of the same name already there stays; this one is
        // renamed beside it.
        QString target = to;
        // If 20000229T000000Z-42.txt is taken, 20000229T000000Z-42-1.txt is tried, then -2 and so
        // on.
        for (int n = 1; QFileInfo::exists(target); ++n)
            target = crash + u'/' + QFileInfo(name).completeBaseName() + QStringLiteral("-%1.txt").arg(n);
        // A report that cannot be moved is left out of the result and stays in "new" for the next
        // call.
        if (QFile::rename(fresh.filePath(name), target))
            taken << target;
    }
    return taken;
}
