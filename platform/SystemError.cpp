#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>

namespace {

// strerror_r comes in two shapes; overloads pick the one the C library has.
// GNU: returns the text, which may or may not be the buffer.
[[maybe_unused]] const char* errorText(const char* result, const char*)
{
    return result;
}
// XSI: returns 0 on success and fills the buffer.
[[maybe_unused]] const char* errorText(int result, const char* buffer)
{
    return result == 0 ? buffer : nullptr;
}

} // namespace

QString GetLastErrorString()
{
    return GetLastErrorString(errno);
}

QString GetLastErrorString(int error)
{
    char buffer[256] = {};
    const char* text = errorText(strerror_r(error, buffer, sizeof buffer), buffer);
    if (!text || !*text)
        return QStringLiteral("Unknown error %1").arg(error);
    return QString::fromLocal8Bit(text);
}
