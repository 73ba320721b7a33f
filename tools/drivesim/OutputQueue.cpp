/*
 * Holds replies with their due times on the steady clock and writes them from the head as they
 * fall due. wantsWrite() and msUntilDue() tell a poll loop whether to wait for the descriptor or
 * for the clock, and flush() leaves a partly sent reply at the head with its offset.
 */
#include "tools/drivesim/OutputQueue.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/socket.h>
#include <unistd.h>

namespace ulvek::drivesim {

int64_t OutputQueue::nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int OutputQueue::earlier(int a, int b)
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return std::min(a, b);
}

void OutputQueue::push(const QByteArray& bytes, int delayMs, int byteGapMs)
{
    int64_t due = nowMs() + std::max(delayMs, 0);
    // Behind a reply due at 1500, one pushed at 1000 without delay is also due at 1500.
    if (!items_.empty())
        due = std::max(due, items_.back().due);
    items_.push_back({ bytes, due, std::max(byteGapMs, 0), 0 });
}

bool OutputQueue::wantsWrite(int64_t now) const
{
    return !items_.empty() && items_.front().due <= now;
}

int OutputQueue::msUntilDue(int64_t now) const
{
    if (items_.empty() || items_.front().due <= now)
        return -1;
    // Capped before narrowing to int; a longer wait is asked for again.
    return static_cast<int>(std::min<int64_t>(items_.front().due - now, 60000));
}

bool OutputQueue::flush(int fd, int64_t now, bool socket)
{
    while (!items_.empty() && items_.front().due <= now) {
        Item& item = items_.front();
        const qsizetype left = item.bytes.size() - item.sent;
        const size_t chunk = item.byteGapMs > 0 ? 1 : static_cast<size_t>(left);
        const char* data = item.bytes.constData() + item.sent;
        const ssize_t n = socket ? ::send(fd, data, chunk, MSG_NOSIGNAL) : ::write(fd, data, chunk);
        // A full buffer or an interrupted call keeps the reply for the next flush.
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        item.sent += n;
        if (item.sent >= item.bytes.size()) {
            items_.pop_front();
            continue;
        }
        if (item.byteGapMs > 0) {
            // The next byte later, so that each arrives alone.
            item.due = now + item.byteGapMs;
            return true;
        }
    }
    return true;
}

} // namespace ulvek::drivesim
