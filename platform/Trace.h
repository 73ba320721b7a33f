// Trace: diagnostic lines by area into a size-bounded trace file.
//
// The programs write trace lines tagged with one area bit; a line is kept when
// tracing was started and its area is in the mask. Checking costs one atomic
// load, so callers test TraceOn(area) (or use ULVEK_TRACE / TraceF, which do)
// before they build the text. Lines written before TraceStart or after
// TraceStop are dropped.
//
// All functions are thread-safe; writers share one short mutex.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>

class CProfile;

enum TraceArea : uint32_t {
    TraceBase = 1,
    TraceAutomation = 2,
    TraceComm = 4,
    TraceHtml = 8,
    TraceXml = 16,
    TraceParDb = 32,
    TraceThreads = 64,
    TraceScripts = 128,
    TraceInterThread = 256,
};

struct TraceSettings {
    bool enable = false; // INI Trace/TraceEnable
    uint32_t mask = 0xffff; // INI Trace/Tracemask
    int sizeKb = 2048; // INI Trace/Tracesize: the bound of the current and the older file together
    bool time = false; // INI Trace/Tracetime: prefix each line with a local time stamp
    QString filePath; // the trace file; the older half is kept as filePath + ".old"
};

// Reads section "Trace" of a profile; filePath becomes <folder>/<name>.trace.
TraceSettings ReadTraceSettings(const CProfile& profile, const QString& folder, const QString& name);

// Opens (appends to) the trace file and starts tracing. Returns false and
// traces nothing when enable, mask or size is zero or the file cannot be opened.
bool TraceStart(const TraceSettings& settings);
// Stops tracing and closes the file; later lines are dropped.
void TraceStop();

void SetTraceMask(uint32_t mask);
uint32_t TraceMask();

namespace ulvek::detail {
// The mask in effect: 0 while tracing is stopped.
extern std::atomic<uint32_t> g_traceActiveMask;
} // namespace ulvek::detail

inline bool TraceOn(uint32_t area)
{
    return (ulvek::detail::g_traceActiveMask.load(std::memory_order_relaxed) & area) != 0;
}

// Writes one line when the area is traced. Line breaks in text are kept
// out of the file (replaced by spaces) so that one call stays one line.
void Trace(uint32_t area, const QString& text);

namespace ulvek::detail {
inline QString traceArg(const QString& s)
{
    return s;
}
inline QString traceArg(const char* s)
{
    return QString::fromUtf8(s);
}
inline QString traceArg(QStringView s)
{
    return s.toString();
}
inline QString traceArg(QLatin1String s)
{
    return s;
}
inline QString traceArg(const std::string& s)
{
    return QString::fromStdString(s);
}
template <typename T>
requires std::is_arithmetic_v<T> QString traceArg(T v)
{
    if constexpr (std::is_same_v<T, bool>)
        return v ? QStringLiteral("1") : QStringLiteral("0");
    else if constexpr (std::is_same_v<T, char>)
        return QString(QChar(v));
    else
        return QString::number(v);
}
} // namespace ulvek::detail

// Formats with QString::arg place markers ("%1", "%2") only when the area is
// traced: TraceF(TraceComm, "Reading par %1 of %2", ipa, count).
template <typename... Args> void TraceF(uint32_t area, const QString& format, const Args&... args)
{
    if (!TraceOn(area))
        return;
    if constexpr (sizeof...(Args) == 0)
        Trace(area, format);
    else
        Trace(area, format.arg(ulvek::detail::traceArg(args)...));
}

// For text that is costly to build: the expression is evaluated only when traced.
#define ULVEK_TRACE(area, text)                                                                              \
    do {                                                                                                     \
        if (TraceOn(area))                                                                                   \
            Trace((area), (text));                                                                           \
    } while (0)
