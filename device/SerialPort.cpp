#include "device/SerialPort.h"

#include "device/ModbusLayout.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace ulvek::device {

namespace {

// Milliseconds to wait for `until`, rounded up so that a poll never wakes a
// hair early and spins.
int msUntil(SerialPort::Clock::time_point until)
{
    const auto left = until - SerialPort::Clock::now();
    if (left <= SerialPort::Clock::duration::zero())
        return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

} // namespace

std::optional<speed_t> baudSpeed(int baud)
{
    switch (baud) {
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        // 14400 is a rate of the connection strings that termios has no
        // constant for; a port cannot run it here.
        return std::nullopt;
    }
}

SerialPort::~SerialPort()
{
    close();
}

int SerialPort::open(const QString& devicePath, const SerialSettings& settings)
{
    close();
    const std::optional<speed_t> speed = baudSpeed(settings.baud);
    if (!speed || (settings.dataBits != 7 && settings.dataBits != 8)
        || (settings.stopBits != 1 && settings.stopBits != 2)
        || (settings.parity != 'N' && settings.parity != 'E' && settings.parity != 'O'))
        return ErrBadArgument;
    const QByteArray path = QFile::encodeName(devicePath);
    // Non-blocking: every wait is a poll() with its deadline.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return ErrOpenFailed;
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0) {
        ::close(fd);
        return ErrOpenFailed;
    }
    saved_ = tio;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= settings.dataBits == 7 ? CS7 : CS8;
    if (settings.parity != 'N')
        tio.c_cflag |= PARENB | (settings.parity == 'O' ? PARODD : 0);
    if (settings.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // VMIN 1: an empty line reads EAGAIN (non-blocking), so that a read of
    // 0 bytes can only be the end of a hung-up line.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, *speed) != 0 || ::cfsetospeed(&tio, *speed) != 0
        || ::tcsetattr(fd, TCSANOW, &tio) != 0) {
        ::close(fd);
        return ErrOpenFailed;
    }
    ::tcflush(fd, TCIFLUSH);
    fd_ = fd;
    restore_ = true;
    return ErrNone;
}

void SerialPort::close()
{
    if (fd_ < 0)
        return;
    if (restore_)
        ::tcsetattr(fd_, TCSANOW, &saved_);
    ::close(fd_);
    fd_ = -1;
    restore_ = false;
}

int SerialPort::waitFor(short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p { fd_, events, 0 };
        const int n = ::poll(&p, 1, msUntil(deadline));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ErrConnectionLost;
        }
        if (n == 0)
            return ErrTimeout;
        // Bytes that came before a hang-up are still the caller's.
        if (p.revents & events)
            return ErrNone;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
            return ErrConnectionLost;
    }
}

int SerialPort::writeAll(const uint8_t* data, int size, Clock::time_point deadline)
{
    if (fd_ < 0)
        return ErrNotConnected;
    int sent = 0;
    while (sent < size) {
        const ssize_t n = ::write(fd_, data + sent, static_cast<size_t>(size - sent));
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return ErrConnectionLost;
        if (const int rc = waitFor(POLLOUT, deadline); rc != ErrNone)
            return rc;
    }
    return ErrNone;
}

int SerialPort::readSome(uint8_t* data, int size, Clock::time_point deadline, int* got)
{
    *got = 0;
    if (fd_ < 0)
        return ErrNotConnected;
    for (;;) {
        const ssize_t n = ::read(fd_, data, static_cast<size_t>(size));
        if (n > 0) {
            *got = static_cast<int>(n);
            return ErrNone;
        }
        // Non-blocking, an empty line reads EAGAIN; end of file (0) or EIO
        // is a pty whose master is gone, ENODEV or EIO a port that vanished.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return ErrConnectionLost;
        if (const int rc = waitFor(POLLIN, deadline); rc != ErrNone)
            return rc;
    }
}

int SerialPort::readExactly(uint8_t* data, int size, Clock::time_point deadline, int* got)
{
    *got = 0;
    while (*got < size) {
        int n = 0;
        const int rc = readSome(data + *got, size - *got, deadline, &n);
        if (rc != ErrNone)
            return rc;
        *got += n;
    }
    return ErrNone;
}

void SerialPort::flushBoth()
{
    if (fd_ >= 0)
        ::tcflush(fd_, TCIOFLUSH);
}

void SerialPort::flushInput()
{
    if (fd_ >= 0)
        ::tcflush(fd_, TCIFLUSH);
}

} // namespace ulvek::device
