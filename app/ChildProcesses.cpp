/*
 * Splits command lines, finds programs, starts them and waits for their end. The children started
 * here sit in one map keyed by process id, each with a process descriptor that becomes readable
 * when the child ends. With a Qt application present, a notifier on that descriptor reaps the
 * child from the event loop; otherwise Wait does it. A reaped child keeps its map entry, so that a
 * later Wait can still hand out the exit code and then drop the entry.
 */
#include "app/ChildProcesses.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace childproc {

QStringList SplitCommandLine(const QString& line)
{
    QStringList out;
    const qsizetype n = line.size();
    qsizetype i = 0;
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (i < n && blank(line[i]))
        ++i;
    if (i >= n)
        return out;
    // The program name: up to the closing quote, or the first blank.
    QString program;
    // Backslashes have no special meaning in the program name. Text right after the closing quote
    // starts the next argument: "a"b gives the program a and the argument b.
    if (line[i] == u'"') {
        ++i;
        while (i < n && line[i] != u'"')
            program += line[i++];
        if (i < n)
            ++i;
    } else {
        while (i < n && !blank(line[i]))
            program += line[i++];
    }
    out << program;
    while (true) {
        while (i < n && blank(line[i]))
            ++i;
        if (i >= n)
            break;
        QString arg;
        bool quoted = false;
        while (i < n && (quoted || !blank(line[i]))) {
            if (line[i] == u'\\') {
                // Backslashes count as escapes only in front of a quote, where each pair gives
                // one. Three and a quote give one backslash and a literal quote (3 / 2 = 1,
                // remainder 1); two and a quote give one backslash, and the quote is left for the
                // next pass, where it opens or closes quoting.
                qsizetype slashes = 0;
                while (i < n && line[i] == u'\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && line[i] == u'"') {
                    arg += QString(slashes / 2, u'\\');
                    if (slashes % 2) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    arg += QString(slashes, u'\\');
                }
                continue;
            }
            if (line[i] == u'"') {
                // Inside quotes a doubled quote is one literal quote and quoting goes on. A lone
                // "" opens and closes at once, which yields an empty argument.
                if (quoted && i + 1 < n && line[i + 1] == u'"') {
                    arg += u'"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += line[i++];
        }
        out << arg;
    }
    return out;
}

QString FindProgram(const QString& name, const QString& folder)
{
    if (name.isEmpty())
        return {};
    auto executable = [](const QString& path) {
        const QFileInfo fi(path);
        return fi.isFile() && fi.isExecutable() ? fi.absoluteFilePath() : QString();
    };
    if (name.startsWith(u'/'))
        return executable(name);
    if (!folder.isEmpty()) {
        const QString local = executable(folder + u'/' + name);
        // A name with a slash is settled by the folder alone; only a bare name goes on to the
        // search path.
        if (!local.isEmpty() || name.contains(u'/'))
            return local;
    } else if (name.contains(u'/')) {
        return {};
    }
    return QStandardPaths::findExecutable(name);
}

namespace {

int openPidfd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

struct Child {
    int pidfd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    bool ended = false;
    int exitCode = -1;
};

QHash<int64_t, std::shared_ptr<Child>>& children()
{
    static QHash<int64_t, std::shared_ptr<Child>> map;
    return map;
}

// Reaps the child; blocking when `block`. True when it has ended.
bool reap(Child& c, bool block)
{
    if (c.ended)
        return true;
    // Zeroed because waitid with WNOHANG returns 0 also for a child still running; si_pid left at
    // 0 tells that case apart.
    siginfo_t info {};
    int r;
    do {
        r = waitid(P_PIDFD, static_cast<id_t>(c.pidfd), &info, WEXITED | (block ? 0 : WNOHANG));
    } while (r < 0 && errno == EINTR);
    if (r < 0 || info.si_pid == 0)
        return r < 0; // ECHILD: someone else reaped it; count it as ended
    c.ended = true;
    // A child killed by a signal has no exit status and reports -1.
    c.exitCode = info.si_code == CLD_EXITED ? info.si_status : -1;
    return true;
}

// Releases the notifier and the descriptor but leaves the map entry, whose exit code Wait still
// needs. A second call finds both gone and does nothing.
void forget(int64_t pid)
{
    auto it = children().find(pid);
    if (it == children().end())
        return;
    std::shared_ptr<Child> c = it.value();
    if (c->notifier) {
        // Disabled before the descriptor is closed, and deleted later because this can run inside
        // the notifier's own activated signal.
        c->notifier->setEnabled(false);
        c->notifier.release()->deleteLater();
    }
    if (c->pidfd >= 0)
        ::close(c->pidfd);
    c->pidfd = -1;
}

} // namespace

int64_t Start(const QStringList& argv, QString* error)
{
    if (argv.isEmpty() || argv.front().isEmpty()) {
        if (error)
            *error = QStringLiteral("no program");
        return -1;
    }
    std::vector<QByteArray> bytes;
    for (const QString& a : argv)
        bytes.push_back(a.toLocal8Bit());
    // These pointers lead into the arrays in bytes, which must therefore stay alive and unchanged
    // until the spawn is done.
    std::vector<char*> cargv;
    for (QByteArray& b : bytes)
        cargv.push_back(b.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the standard descriptors go to the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    // Blocked and ignored signals carry over into a new program, so the child gets an empty mask
    // and default handling.
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, so rc is used here and not errno.
    if (rc != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(rc));
        return -1;
    }
    auto child = std::make_shared<Child>();
    child->pidfd = openPidfd(pid);
    children().insert(pid, child);
    if (child->pidfd >= 0 && QCoreApplication::instance()) {
        child->notifier = std::make_unique<QSocketNotifier>(child->pidfd, QSocketNotifier::Read);
        // Captures the id and not the Child, which owns this notifier: a shared pointer here would
        // keep both alive forever.
        QObject::connect(child->notifier.get(), &QSocketNotifier::activated, [pid]() {
            auto it = children().find(pid);
            if (it == children().end())
                return;
            if (reap(*it.value(), false))
                forget(pid);
        });
    }
    return pid;
}

bool Wait(int64_t pid, int& exitCode)
{
    exitCode = -1;
    if (pid <= 0)
        return false;
    auto it = children().find(pid);
    if (it != children().end()) {
        // This reference keeps the Child alive after its entry is removed, so the exit code can
        // still be read. The blocking reap is skipped when the notifier has already done it.
        std::shared_ptr<Child> c = it.value();
        if (!c->ended && c->pidfd >= 0)
            reap(*c, true);
        forget(pid);
        children().remove(pid);
        exitCode = c->exitCode;
        return true;
    }
    // Not ours: wait for it to end; its exit code is not ours to read.
    const int fd = openPidfd(static_cast<pid_t>(pid));
    if (fd < 0)
        return false;
    // Polling a process descriptor reports the end without reaping, so it also works for processes
    // that are not children. There is no timeout, and true comes back with exitCode still -1.
    pollfd p { fd, POLLIN, 0 };
    int r;
    do {
        r = ::poll(&p, 1, -1);
    } while (r < 0 && errno == EINTR);
    ::close(fd);
    return r > 0;
}

int RunningCount()
{
    int n = 0;
    // Ended children stay in the map until Wait collects them, so the size of the map would count
    // too many.
    for (const auto& c : children())
        n += c->ended ? 0 : 1;
    return n;
}

} // namespace childproc
