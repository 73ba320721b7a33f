/*
 * Counts each reported program error, sends it to the trace and stderr, then passes it to a
 * replaceable handler, if one is set.
 */
#include "platform/ProgramError.h"

#include "platform/Trace.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {
std::atomic<int> g_count { 0 };
std::mutex g_handlerMutex;
ProgramErrorHandler g_handler;
} // namespace

void ProgramError(const char* source, int line, const QString& text)
{
    const QString where = QStringLiteral("%1(%2)").arg(QString::fromUtf8(source ? source : "?")).arg(line);
    const QString message = text.isEmpty() ? where : where + QStringLiteral(": ") + text;
    g_count.fetch_add(1, std::memory_order_relaxed);

    ULVEK_TRACE(TraceBase, QStringLiteral("Program error ") + message);
    // One write per report so that lines of concurrent reports do not mix.
    const QByteArray out = message.toUtf8() + '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
    std::fflush(stderr);

    // Copied under the lock but called after its release, so a handler may itself call
    // SetProgramErrorHandler without deadlock; a handler just replaced may still run once.
    ProgramErrorHandler handler;
    {
        std::lock_guard lock(g_handlerMutex);
        handler = g_handler;
    }
    if (handler)
        handler(QString::fromUtf8(source ? source : "?"), line, text);
}

int ProgramErrorCount()
{
    return g_count.load(std::memory_order_relaxed);
}

ProgramErrorHandler SetProgramErrorHandler(ProgramErrorHandler handler)
{
    std::lock_guard lock(g_handlerMutex);
    // Leaves the previous handler in the parameter, so the caller can restore it later.
    std::swap(g_handler, handler);
    return handler;
}
