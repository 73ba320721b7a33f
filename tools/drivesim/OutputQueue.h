// Replies waiting to be written by a front end: each may be due later (a
// delayed reply) or go out one byte at a time (a byte-by-byte reply).
// Used by one front-end thread only.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <deque>

namespace ulvek::drivesim {

class OutputQueue {
public:
    static int64_t nowMs();
    // The smaller of two poll time-outs, -1 meaning none.
    static int earlier(int a, int b);

    // Replies leave in the order they were made, a delayed one holding back
    // those behind it. byteGapMs > 0 writes the reply one byte at a time,
    // that many milliseconds apart; 0 writes it at once.
    void push(const QByteArray& bytes, int delayMs, int byteGapMs);
    void clear() { items_.clear(); }
    bool isEmpty() const { return items_.empty(); }
    // The head is due: wait for the descriptor to take it.
    bool wantsWrite(int64_t now) const;
    // Milliseconds until the head falls due; -1 when there is nothing to
    // wait for (empty, or due already and waiting for POLLOUT).
    int msUntilDue(int64_t now) const;
    // Writes what is due; false on a write error (the peer is gone).
    bool flush(int fd, int64_t now, bool socket = true);

private:
    struct Item {
        QByteArray bytes;
        int64_t due = 0;
        int byteGapMs = 0;
        qsizetype sent = 0;
    };
    std::deque<Item> items_;
};

} // namespace ulvek::drivesim
