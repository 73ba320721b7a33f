// Descriptor chores the two front ends share: both poll a socket or a
// pseudo-terminal together with an eventfd that stop() writes to.
#pragma once

#include <QString>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace ulvek::drivesim {

inline void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// "what: <strerror(errno)>"; call it before anything else can change errno.
inline QString sysError(const char* what)
{
    return QStringLiteral("%1: %2").arg(
        QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Ends the front end's poll loop; an eventfd write of 8 bytes cannot be short.
inline void wakeLoop(int eventFd)
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof one);
}

} // namespace ulvek::drivesim
