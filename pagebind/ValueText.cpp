/*
 * Turns page and host texts into numbers, and numbers back into display text. The lenient integer
 * readers share skipBlanksAndSign and leadingMagnitude and differ in how they treat the sign and
 * the limits. StrictNumber and the two printing functions take their formats from cachedFormat,
 * which keeps parsed formats per thread, and report an unusable one through traceFallbackOnce,
 * whose record is shared by all threads under a lock. FitsType checks a number against the range
 * WriteRange gives for a data type code.
 */
#include "pagebind/ValueText.h"

#include "platform/DisplayFormat.h"
#include "platform/Trace.h"
#include "platform/Variant.h"

#include <QHash>
#include <QSet>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <mutex>
#include <string>

namespace pagebind {

QString UpperName(const QString& name)
{
    // QString::toUpper follows Unicode's case mapping and never the locale:
    // a page written in Turkey finds its "i" names as anywhere else.
    return name.toUpper();
}

namespace {

bool isAsciiDigit(QChar c)
{
    // Compares code points, because QChar::isDigit also accepts digits of other scripts, for which
    // subtracting '0' would give a wrong value.
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// Leading white space and an optional sign; returns the index of what follows.
qsizetype skipBlanksAndSign(QStringView text, bool& negative)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    negative = false;
    // One sign at most: "--5" leaves the second minus in place, where the readers find no digit
    // and give 0.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    return i;
}

// The leading digits as a magnitude, stopping once it passes `cap`.
uint64_t leadingMagnitude(QStringView text, qsizetype i, uint64_t cap)
{
    uint64_t m = 0;
    for (; i < text.size() && isAsciiDigit(text[i]); ++i) {
        m = m * 10 + uint64_t(text[i].unicode() - u'0');
        // One past the cap tells the caller that the limit was exceeded: with a cap of 4294967295,
        // "5000000000" returns 4294967296.
        if (m > cap)
            return cap + 1;
    }
    return m;
}

// The cache belongs to the calling thread, so it needs no lock. The reference points into the hash
// and holds only until the next call on this thread, which may insert or clear.
const DisplayFormat& cachedFormat(const QString& format)
{
    thread_local QHash<QString, DisplayFormat> cache;
    auto it = cache.constFind(format);
    if (it != cache.constEnd())
        return *it;
    // Keeps the cache from growing with every new format text a page brings.
    if (cache.size() > 256)
        cache.clear();
    return *cache.insert(format, DisplayFormat::parse(format));
}

void traceFallbackOnce(const DisplayFormat& f)
{
    static std::mutex lock;
    static QSet<QString> told;
    {
        // The lock covers the set alone and is released before the trace is written.
        const std::lock_guard<std::mutex> guard(lock);
        if (told.contains(f.source()) || told.size() > 4096)
            return;
        told.insert(f.source());
    }
    TraceF(TraceHtml, "page format \"%1\" falls back to the default: %2", f.source(), f.error());
}

} // namespace

int32_t PlainInt(QStringView text)
{
    bool negative = false;
    const qsizetype i = skipBlanksAndSign(text, negative);
    const uint64_t m = leadingMagnitude(text, i, uint64_t(INT32_MAX) + 1);
    // The magnitude 2147483648 takes the INT32_MIN branch, its exact value when negative;
    // "3000000000" gives 2147483647.
    if (negative)
        return m > uint64_t(INT32_MAX) ? INT32_MIN : -int32_t(m);
    return m > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(m);
}

int64_t PlainInt64(QStringView text)
{
    bool negative = false;
    const qsizetype i = skipBlanksAndSign(text, negative);
    const uint64_t m = leadingMagnitude(text, i, uint64_t(INT64_MAX));
    if (negative)
        return m > uint64_t(INT64_MAX) ? INT64_MIN : -int64_t(m);
    return m > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(m);
}

uint32_t PlainUInt32(QStringView text)
{
    bool negative = false;
    const qsizetype i = skipBlanksAndSign(text, negative);
    const uint64_t m = leadingMagnitude(text, i, UINT32_MAX);
    // A negative number saturates at the lower limit, so "-5" gives 0.
    if (negative)
        return 0;
    return m > UINT32_MAX ? UINT32_MAX : uint32_t(m);
}

// Copies the part that forms a number into an ASCII string for std::from_chars, which ignores the
// locale: the decimal sign is a point, and "1,5" gives 1.
double PlainDouble(QStringView text)
{
    bool negative = false;
    qsizetype i = skipBlanksAndSign(text, negative);
    std::string ascii = negative ? "-" : "";
    bool digits = false;
    for (; i < text.size() && isAsciiDigit(text[i]); ++i, digits = true)
        ascii += char(text[i].unicode());
    if (i < text.size() && text[i] == u'.') {
        ascii += '.';
        for (++i; i < text.size() && isAsciiDigit(text[i]); ++i, digits = true)
            ascii += char(text[i].unicode());
    }
    if (!digits)
        return 0.0;
    // An exponent counts only when a digit follows: "2e+" reads as 2, "12.5e3 rpm" as 12500.
    if (i + 1 < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype j = i + 1;
        std::string exponent = "e";
        if (text[j] == u'+' || text[j] == u'-')
            exponent += char(text[j++].unicode());
        if (j < text.size() && isAsciiDigit(text[j])) {
            for (; j < text.size() && isAsciiDigit(text[j]) && exponent.size() < 12; ++j)
                exponent += char(text[j].unicode());
            ascii += exponent;
        }
    }
    double v = 0;
    const auto res = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
    // A text such as "1e999" is out of range for from_chars and gives 0, not infinity.
    if (res.ec != std::errc() || !std::isfinite(v))
        return 0.0;
    return v;
}

std::optional<double> StrictNumber(QStringView text, const QString& format)
{
    double v = 0;
    if (format.isEmpty()) {
        if (!vnum::parseDecimal(text.toString(), v) || !std::isfinite(v))
            return std::nullopt;
        return v;
    }
    const DisplayFormat& f = cachedFormat(format);
    // An invalid format is traced but does not refuse the text: parse still decides.
    if (!f.isValid())
        traceFallbackOnce(f);
    if (!f.parse(text.toString(), v) || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<TypeRange> WriteRange(int dataType)
{
    switch (dataType) {
    case 1: // short
    case 6: // boolean, 16 bits on the drive
    case 10: // digital input and output: booleans
    case 11:
        return TypeRange { -32768.0, 32767.0, true };
    case 2:
        return TypeRange { -2147483648.0, 2147483647.0, true };
    case 3:
        return TypeRange { 0.0, 65535.0, true };
    case 4:
        return TypeRange { 0.0, 4294967295.0, true };
    case 5:
        return TypeRange { -double(FLT_MAX), double(FLT_MAX), false };
    case 8:
        return TypeRange { -128.0, 127.0, true };
    case 9:
        return TypeRange { 0.0, 255.0, true };
    default:
        return std::nullopt;
    }
}

bool FitsType(int dataType, double value)
{
    const auto range = WriteRange(dataType);
    if (!range || !std::isfinite(value))
        return false;
    // For code 3 a value of 12 passes and 12.5 does not.
    if (range->whole && value != std::trunc(value))
        return false;
    return value >= range->lo && value <= range->hi;
}

QString FormatInteger(const QString& format, int64_t value, const char* partDefault)
{
    if (!format.isEmpty()) {
        const DisplayFormat& f = cachedFormat(format);
        if (f.isValid())
            return f.format(value);
        // The last use of f: the call below may insert into the cache and move its entries.
        traceFallbackOnce(f);
    }
    return cachedFormat(QString::fromLatin1(partDefault)).format(value);
}

QString FormatDouble(const QString& format, double value, const char* partDefault)
{
    if (!format.isEmpty()) {
        const DisplayFormat& f = cachedFormat(format);
        if (f.isValid())
            return f.format(value);
        traceFallbackOnce(f);
    }
    return cachedFormat(QString::fromLatin1(partDefault)).format(value);
}

} // namespace pagebind
