#include "platform/Trace.h"

#include "platform/Profile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <mutex>

namespace ulvek::detail {
std::atomic<uint32_t> g_traceActiveMask { 0 };
}

using ulvek::detail::g_traceActiveMask;

namespace {

struct TraceState {
    std::mutex mutex;
    QFile file;
    QString path;
    qint64 halfBytes = 0; // each of the current and the older file holds at most this
    qint64 written = 0;
    uint32_t mask = 0xffff;
    std::atomic<bool> time { false };
    bool started = false;
};

TraceState& state()
{
    static TraceState s;
    return s;
}

QString olderPath(const QString& path)
{
    return path + QStringLiteral(".old");
}

// Moves the current file aside as the older one and starts an empty one.
bool rotateLocked(TraceState& s)
{
    s.file.close();
    QFile::remove(olderPath(s.path));
    QFile::rename(s.path, olderPath(s.path));
    s.file.setFileName(s.path);
    s.written = 0;
    return s.file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

} // namespace

TraceSettings ReadTraceSettings(const CProfile& profile, const QString& folder, const QString& name)
{
    const QString section = QStringLiteral("Trace");
    TraceSettings t;
    t.enable = profile.getInt(section, QStringLiteral("TraceEnable"), 0) != 0;
    t.mask = uint32_t(profile.getInt(section, QStringLiteral("Tracemask"), 0xffff));
    t.sizeKb = profile.getInt(section, QStringLiteral("Tracesize"), 2048);
    t.time = profile.getInt(section, QStringLiteral("Tracetime"), 0) != 0;
    t.filePath = QDir(folder).filePath(name + QStringLiteral(".trace"));
    return t;
}

bool TraceStart(const TraceSettings& settings)
{
    TraceStop();
    if (!settings.enable || settings.mask == 0 || settings.sizeKb <= 0 || settings.filePath.isEmpty())
        return false;

    TraceState& s = state();
    std::lock_guard lock(s.mutex);
    s.path = settings.filePath;
    s.halfBytes = qint64(settings.sizeKb) * 1024 / 2;
    s.mask = settings.mask;
    s.time = settings.time;
    s.file.setFileName(s.path);
    if (!s.file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    s.written = s.file.size();
    if (s.written >= s.halfBytes && !rotateLocked(s))
        return false;
    s.started = true;
    g_traceActiveMask.store(s.mask, std::memory_order_relaxed);
    return true;
}

void TraceStop()
{
    TraceState& s = state();
    std::lock_guard lock(s.mutex);
    g_traceActiveMask.store(0, std::memory_order_relaxed);
    s.started = false;
    if (s.file.isOpen())
        s.file.close();
}

void SetTraceMask(uint32_t mask)
{
    TraceState& s = state();
    std::lock_guard lock(s.mutex);
    s.mask = mask;
    if (s.started)
        g_traceActiveMask.store(mask, std::memory_order_relaxed);
}

uint32_t TraceMask()
{
    TraceState& s = state();
    std::lock_guard lock(s.mutex);
    return s.mask;
}

void Trace(uint32_t area, const QString& text)
{
    if (!TraceOn(area))
        return;
    TraceState& s = state();

    // The line is built before the lock so that writers hold it only to write.
    QString line;
    line.reserve(text.size() + 32);
    if (s.time.load(std::memory_order_relaxed))
        line += QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz "));
    line += QStringLiteral("%1 ").arg(area, 3, 16, QLatin1Char('0'));
    for (QChar c : text)
        line += (c == u'\n' || c == u'\r') ? QChar(u' ') : c;
    QByteArray bytes = line.toUtf8();

    std::lock_guard lock(s.mutex);
    if (!s.started)
        return;
    if (bytes.size() + 1 > s.halfBytes)
        bytes.truncate(qMax<qint64>(0, s.halfBytes - 1));
    bytes += '\n';
    // A folder that went away, a read-only one or a full disk: stop rather
    // than fail on every line. Flushed at once, so that a crash does not lose
    // the lines that led to it.
    if ((s.written + bytes.size() > s.halfBytes && !rotateLocked(s)) || s.file.write(bytes) != bytes.size()
        || !s.file.flush()) {
        s.started = false;
        g_traceActiveMask.store(0, std::memory_order_relaxed);
        return;
    }
    s.written += bytes.size();
}
