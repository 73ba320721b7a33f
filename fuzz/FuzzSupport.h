// Helpers shared by the fuzz targets: turning the input into the texts the
// code under test takes, and a check that stops the run on a broken rule.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace fuzz {

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The input as text, as a file read from disk would arrive (UTF-8, invalid
// sequences replaced).
inline QString text(const uint8_t* data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Splits the input at its first NUL into two texts (e.g. a format and a value).
inline void split(const uint8_t* data, size_t size, QString& first, QString& second)
{
    size_t at = 0;
    while (at < size && data[at] != 0)
        ++at;
    first = text(data, at);
    second = at < size ? text(data + at + 1, size - at - 1) : QString();
}

// Targets that write files (and the code they call, through QDir::tempPath)
// work in memory when the machine has /dev/shm and TMPDIR is not set: a disk
// makes them many times slower. Call before the first temporary folder.
inline void tempInMemory()
{
    struct stat st { };
    if (std::getenv("TMPDIR") == nullptr && ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode))
        ::setenv("TMPDIR", "/dev/shm", 0);
}

// A rule the code promises; a break is a finding like a crash.
#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "%s:%d: rule broken: %s\n", __FILE__, __LINE__, #cond);                     \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

} // namespace fuzz
