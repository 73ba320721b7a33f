// A pseudo-terminal pair for the device tests: the library opens path() as a
// serial port, the test reads and writes the other end.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

class PtyPeer {
public:
    PtyPeer()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        char name[128];
        if (::ptsname_r(master_, name, sizeof name) != 0)
            return;
        path_ = QString::fromLocal8Bit(name);
        // Kept open so that the master never reads a hang-up between two
        // opens of the library.
        keep_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio {};
        ::tcgetattr(keep_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(keep_, TCSANOW, &tio);
    }
    ~PtyPeer()
    {
        closeKeep();
        if (master_ >= 0)
            ::close(master_);
    }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool ok() const { return master_ >= 0 && keep_ >= 0; }
    QString path() const { return path_; }
    int keepFd() const { return keep_; }

    bool send(const QByteArray& bytes)
    {
        return ::write(master_, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
    }
    // Up to n bytes, waiting at most timeoutMs for all of them.
    QByteArray read(int n, int timeoutMs = 2000)
    {
        QByteArray out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                break;
            pollfd p { master_, POLLIN, 0 };
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                break;
            char buf[256];
            const ssize_t got
                = ::read(master_, buf, std::min<size_t>(sizeof buf, static_cast<size_t>(n - out.size())));
            if (got <= 0)
                break;
            out.append(buf, got);
        }
        return out;
    }
    // Waits at most timeoutMs until at least n bytes sent to the terminal
    // wait on its side, unread (the library's descriptor and keepFd() share
    // that queue).
    bool waitQueued(int n, int timeoutMs = 5000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int queued = 0;
            if (::ioctl(keep_, FIONREAD, &queued) == 0 && queued >= n)
                return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
            ::usleep(1000);
        }
    }
    // The pseudo-terminal goes away as an unplugged port does.
    void hangUp()
    {
        closeKeep();
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    void closeKeep()
    {
        if (keep_ >= 0)
            ::close(keep_);
        keep_ = -1;
    }

    int master_ = -1;
    int keep_ = -1;
    QString path_;
};
