// Helpers for the simulator's tests: hex PDUs, a raw Modbus TCP client that
// shows exactly what came back, and the process's thread count.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

// "03 00 0A 00 02" -> bytes; blanks are for reading only.
inline QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

inline QString toHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

inline int threadCount()
{
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Waits up to timeoutMs for fd to become readable (or to hang up).
inline bool readable(int fd, int timeoutMs)
{
    pollfd p { fd, POLLIN, 0 };
    return ::poll(&p, 1, timeoutMs) > 0;
}

class RawTcpClient {
public:
    RawTcpClient() = default;
    ~RawTcpClient() { close(); }
    RawTcpClient(const RawTcpClient&) = delete;
    RawTcpClient& operator=(const RawTcpClient&) = delete;

    bool connectTo(uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }
    void setNoDelay()
    {
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    bool send(const QByteArray& bytes)
    {
        return ::send(fd_, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL)
            == bytes.size();
    }
    // Reads until n bytes came, the peer closed or timeoutMs passed without
    // a byte; *closed tells whether the peer closed.
    QByteArray read(int n, int timeoutMs = 5000, bool* closed = nullptr)
    {
        QByteArray out;
        if (closed)
            *closed = false;
        while (out.size() < n && readable(fd_, timeoutMs)) {
            char buf[512];
            const ssize_t got
                = ::recv(fd_, buf, std::min<size_t>(sizeof buf, static_cast<size_t>(n - out.size())), 0);
            if (got <= 0) {
                if (closed)
                    *closed = true;
                break;
            }
            out.append(buf, got);
        }
        return out;
    }
    // One MBAP frame: header, then as many bytes as its length field says.
    QByteArray readFrame(int timeoutMs = 5000, bool* closed = nullptr)
    {
        QByteArray head = read(7, timeoutMs, closed);
        if (head.size() < 7)
            return head;
        const int length = (static_cast<uint8_t>(head[4]) << 8) | static_cast<uint8_t>(head[5]);
        return head + read(length - 1, timeoutMs, closed);
    }

private:
    int fd_ = -1;
};
