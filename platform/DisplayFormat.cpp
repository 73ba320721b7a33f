/*
 * Prints numbers and texts through one printf-style format and reads typed text back into numbers.
 * The format string is taken apart once into flags, width, precision, conversion and the literal
 * text around it, and the printing and reading methods work from those fields alone. A format that
 * failed to parse still prints numbers, as plain %g or %d. When value and conversion differ in
 * kind they cross over: a double is made whole and handed to the integer path, an integer is
 * widened for the float path. Doubles beyond 64 bits are shown as %g instead.
 */
#include "platform/DisplayFormat.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// 'c' belongs here because, as in C, it takes a number: the character's code.
bool isIntegerConv(char c)
{
    switch (c) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    case 'c':
        return true;
    default:
        return false;
    }
}

bool isFloatConv(char c)
{
    switch (c) {
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
        return true;
    default:
        return false;
    }
}

// The number's text between the format's literal prefix and suffix, in one
// string (most formats have neither).
QString withAffixes(const QString& prefix, const char* number, size_t length, const QString& suffix)
{
    if (prefix.isEmpty() && suffix.isEmpty())
        return QString::fromLatin1(number, qsizetype(length));
    QString t;
    t.reserve(prefix.size() + qsizetype(length) + suffix.size());
    t.append(prefix);
    t.append(QLatin1String(number, qsizetype(length)));
    t.append(suffix);
    return t;
}

// Fixed or scientific digits of a finite, non-negative value: std::to_chars
// with a precision prints as printf does in the C locale (exponent with at
// least two digits), and never looks at the process locale.
std::string toChars(double v, std::chars_format fmt, int precision)
{
    // 309 integer digits of DBL_MAX, the point and at most kMaxPrecision
    // decimals fit comfortably.
    std::array<char, 512> buf; // written by to_chars, up to res.ptr
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, fmt, precision);
    return std::string(buf.data(), res.ptr);
}

// The exponent of a text such as "1.5e-07". It must contain an 'e' followed by a sign, as
// std::to_chars writes it; the sign is skipped and applied by hand because std::from_chars accepts
// no '+'.
int decimalExponent(const std::string& scientific)
{
    const auto e = scientific.find('e');
    int x = 0;
    std::from_chars(scientific.data() + e + 2, scientific.data() + scientific.size(), x);
    return scientific[e + 1] == '-' ? -x : x;
}

// %g: the shorter of %f and %e for `precision` significant digits, trailing
// zeros dropped unless `alt` ('#') keeps them and the point.
std::string generalDigits(double v, int precision, bool alt)
{
    // As in printf, no precision means 6 significant digits and 0 means 1.
    const int p = precision < 0 ? 6 : (precision == 0 ? 1 : precision);
    std::string s = toChars(v, std::chars_format::scientific, p - 1);
    // The exponent is taken from the rounded text, not from the value. With p = 6, 999999.6 rounds
    // to "1.00000e+06", so x is 6 and the scientific form stays. 1234.5 gives x = 3, is printed
    // again with 6 - 1 - 3 = 2 decimals as "1234.50", and ends as "1234.5" below.
    const int x = decimalExponent(s);
    if (x >= -4 && x < p)
        s = toChars(v, std::chars_format::fixed, p - 1 - x);
    if (alt) {
        if (s.find('.') == std::string::npos) {
            const auto e = s.find('e');
            s.insert(e == std::string::npos ? s.size() : e, 1, '.');
        }
        return s;
    }
    // Zeros are dropped only behind a point, so "100" keeps its own, and the exponent is set aside
    // so that the zeros of "e+10" survive.
    if (s.find('.') != std::string::npos) {
        const auto e = s.find('e');
        std::string exponent = e == std::string::npos ? std::string() : s.substr(e);
        std::string mantissa = s.substr(0, e);
        while (mantissa.back() == '0')
            mantissa.pop_back();
        if (mantissa.back() == '.')
            mantissa.pop_back();
        s = mantissa + exponent;
    }
    return s;
}

// Negative values that fit an int32 wrap at 32 bits, so -1 shows as FFFFFFFF. Those below that
// range keep all 64 bits: -2147483649 shows as FFFFFFFF7FFFFFFF.
uint64_t unsignedOf(int64_t v)
{
    // What printf shows for an int passed to %u or %x.
    if (v < 0 && v >= std::numeric_limits<int32_t>::min())
        return static_cast<uint32_t>(static_cast<int32_t>(v));
    return static_cast<uint64_t>(v);
}

std::string digitsOf(uint64_t v, int base, bool upper)
{
    const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // 64 bits in base 8 are 22 digits; written from the end.
    char buf[24];
    char* p = buf + sizeof buf;
    // The loop body runs at least once, so 0 yields "0" and not an empty text.
    do {
        *--p = symbols[v % static_cast<uint64_t>(base)];
        v /= static_cast<uint64_t>(base);
    } while (v != 0);
    return std::string(p, buf + sizeof buf);
}

// A whole number written in base 8 or 16: optional sign, for 16 an optional
// "0x", then digits; at most 64 bits of magnitude.
bool readRadix(QStringView t, int base, bool& negative, uint64_t& magnitude)
{
    qsizetype k = 0;
    negative = false;
    if (k < t.size() && (t[k] == u'+' || t[k] == u'-')) {
        negative = t[k] == u'-';
        ++k;
    }
    if (base == 16 && k + 1 < t.size() && t[k] == u'0' && (t[k + 1] == u'x' || t[k + 1] == u'X'))
        k += 2;
    // Refuses an empty text, a lone sign and a bare "0x".
    if (k >= t.size())
        return false;
    uint64_t v = 0;
    for (; k < t.size(); ++k) {
        const char16_t c = t[k].unicode();
        // 99 lies above both bases, so a character that is no digit fails the same test as a digit
        // too large for the base.
        int d = 99;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        if (d >= base)
            return false;
        // Tested before the multiplication, as a wrapped 64-bit value could not be told from a
        // good one afterwards. `magnitude` is set on success only, while `negative` may already be
        // changed on failure.
        if (v
            > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
            return false;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    magnitude = v;
    return true;
}

// The number in a typed text: white space and, when present, the literal
// prefix and suffix (their own white space trimmed, case ignored) dropped.
QStringView numberPart(const QString& text, const QString& prefix, const QString& suffix)
{
    // Both affixes are optional in typed text: with the suffix " %", the texts "12.5 %", "12.5%"
    // and "12.5" all leave "12.5". The result is a view into `text`, which must outlive it.
    QStringView t = QStringView(text).trimmed();
    const QStringView p = QStringView(prefix).trimmed();
    const QStringView s = QStringView(suffix).trimmed();
    if (!p.isEmpty() && t.startsWith(p, Qt::CaseInsensitive))
        t = t.mid(p.size()).trimmed();
    if (!s.isEmpty() && t.endsWith(s, Qt::CaseInsensitive))
        t = t.chopped(s.size()).trimmed();
    return t;
}

} // namespace

// A default object is invalid, yet it prints numbers through the fallbacks in format and
// formatInteger, which start from such an object themselves.
DisplayFormat::DisplayFormat()
    : error_(QStringLiteral("empty format"))
{ }

// Scans the format once. Literal text goes to the prefix until the conversion is met and to the
// suffix after it, with "%%" as one percent sign. "n=%5.1f%%" gives prefix "n=", width 5,
// precision 1, conversion 'f' and suffix "%". A refused format comes back invalid, without
// conversion or affixes, and with the reason in error_.
DisplayFormat DisplayFormat::parse(const QString& format)
{
    DisplayFormat f;
    f.source_ = format;
    f.error_.clear();
    auto fail = [&f](const QString& why) {
        f.valid_ = false;
        f.conv_ = '\0';
        f.prefix_.clear();
        f.suffix_.clear();
        f.error_ = why;
        return f;
    };
    if (format.isEmpty())
        return fail(QStringLiteral("empty format"));

    const qsizetype n = format.size();
    // Answers NUL past the end, so the look-aheads below need no bounds test of their own.
    auto at = [&](qsizetype i) -> char16_t { return i < n ? format[i].unicode() : u'\0'; };
    bool found = false;
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = at(i);
        if (c != u'%') {
            (found ? f.suffix_ : f.prefix_) += QChar(c);
            ++i;
            continue;
        }
        if (at(i + 1) == u'%') {
            (found ? f.suffix_ : f.prefix_) += u'%';
            i += 2;
            continue;
        }
        if (found)
            return fail(QStringLiteral("more than one conversion"));
        found = true;
        ++i;
        // Flags may come in any order and repeat. The default branch skips the increment, leaving
        // i on the first character that is no flag. In "%05d" the 0 is therefore taken as a flag
        // and the width is 5.
        for (bool flag = true; flag;) {
            switch (at(i)) {
            case u'-':
                f.minus_ = true;
                break;
            case u'+':
                f.plus_ = true;
                break;
            case u' ':
                f.space_ = true;
                break;
            case u'#':
                f.alt_ = true;
                break;
            case u'0':
                f.zero_ = true;
                break;
            default:
                flag = false;
                continue;
            }
            ++i;
        }
        // Digits are counted with saturation, so a hostile width cannot
        // overflow the counter before it is refused.
        auto number = [&](int& value) {
            value = 0;
            while (at(i) >= u'0' && at(i) <= u'9') {
                if (value <= 1000)
                    value = value * 10 + (at(i) - u'0');
                ++i;
            }
        };
        if (at(i) == u'*')
            return fail(QStringLiteral("'*' width is not supported"));
        number(f.width_);
        if (f.width_ > kMaxWidth)
            return fail(QStringLiteral("width above %1").arg(kMaxWidth));
        // A point without digits means precision 0, as in printf, which differs from no point at
        // all.
        if (at(i) == u'.') {
            ++i;
            if (at(i) == u'*')
                return fail(QStringLiteral("'*' precision is not supported"));
            number(f.precision_);
            if (f.precision_ > kMaxPrecision)
                return fail(QStringLiteral("precision above %1").arg(kMaxPrecision));
        }
        // Length modifiers say how C passes the argument; we never pass one.
        if (at(i) == u'I' && at(i + 1) == u'6' && at(i + 2) == u'4')
            i += 3;
        else if (at(i) == u'I' && at(i + 1) == u'3' && at(i + 2) == u'2')
            i += 3;
        else if ((at(i) == u'h' && at(i + 1) == u'h') || (at(i) == u'l' && at(i + 1) == u'l'))
            i += 2;
        else if (QStringView(u"hlLjztqI").contains(QChar(at(i))) && at(i) != u'\0')
            i += 1;
        // A format that ends within its conversion, such as "%5", arrives here as NUL.
        const char16_t type = at(i);
        if (type == u'\0')
            return fail(QStringLiteral("conversion without a type"));
        if (type == u'n' || type == u'p')
            return fail(QStringLiteral("%%%1 is not allowed").arg(QChar(type)));
        if (type < 0x80
            && (isIntegerConv(static_cast<char>(type)) || isFloatConv(static_cast<char>(type))
                || type == u's')) {
            f.conv_ = static_cast<char>(type);
        } else {
            return fail(QStringLiteral("unsupported conversion '%1'").arg(QChar(type)));
        }
        ++i;
    }
    if (!found)
        return fail(QStringLiteral("no conversion"));
    // Invalid for numbers, but conversion, affixes, width and precision are kept because
    // formatText works with them. A number given to such a format prints as plain %g without the
    // affixes.
    if (f.conv_ == 's') {
        f.valid_ = false;
        f.error_ = QStringLiteral("%s takes text, not a number");
        return f;
    }
    f.valid_ = true;
    return f;
}

bool DisplayFormat::isIntegerConversion() const
{
    return valid_ && isIntegerConv(conv_);
}

bool DisplayFormat::isFloatConversion() const
{
    return valid_ && isFloatConv(conv_);
}

// Float conversions build the digits of the magnitude in one buffer, then add sign and padding in
// a second, and the affixes last; `rounding` plays no part there. An invalid format takes the same
// way as a bare %g. Integer conversions make the value whole as `rounding` says and go on to
// formatInteger.
QString DisplayFormat::format(double value, Rounding rounding) const
{
    if (!valid_ || isFloatConv(conv_)) {
        DisplayFormat d;
        const DisplayFormat& f = valid_ ? *this : d;
        if (!valid_) {
            d.valid_ = true;
            d.conv_ = 'g';
        }
        // The digits: 'f' straight into the buffer (309 integer digits of
        // DBL_MAX, the point and at most kMaxPrecision decimals), the others
        // through their helpers.
        char body[640];
        size_t bodyLen = 0;
        const auto setBody = [&](const std::string& t) {
            std::memcpy(body, t.data(), t.size());
            bodyLen = t.size();
        };
        // Taken from the sign bit, so that small negatives and -0.0 keep their minus as in printf:
        // -0.001 under "%.2f" shows "-0.00".
        const bool negative = std::signbit(value);
        const double magnitude = std::fabs(value);
        const bool finite = std::isfinite(value);
        if (!finite) {
            setBody(std::isnan(value) ? "nan" : "inf");
        } else if (f.conv_ == 'f') {
            const int precision = f.precision_ < 0 ? 6 : f.precision_;
            if (magnitude < 9007199254740992.0 && magnitude == std::trunc(magnitude)) {
                // A whole number below 2^53 (the common value of a parameter
                // shown with decimals): its digits, the point and zeros, as
                // the exact conversion prints it.
                bodyLen = size_t(std::to_chars(body, body + 24, static_cast<uint64_t>(magnitude)).ptr - body);
                if (precision > 0) {
                    body[bodyLen++] = '.';
                    std::memset(body + bodyLen, '0', size_t(precision));
                    bodyLen += size_t(precision);
                }
            } else {
                // One byte of the buffer is held back for the point that '#' may add below.
                const auto res
                    = std::to_chars(body, body + sizeof body - 1, magnitude, std::chars_format::fixed, precision);
                bodyLen = size_t(res.ptr - body);
            }
            if (f.alt_ && !std::memchr(body, '.', bodyLen))
                body[bodyLen++] = '.';
        } else if (f.conv_ == 'e' || f.conv_ == 'E') {
            std::string t = toChars(magnitude, std::chars_format::scientific, f.precision_ < 0 ? 6 : f.precision_);
            if (f.alt_ && t.find('.') == std::string::npos)
                t.insert(t.find('e'), 1, '.');
            setBody(t);
        } else {
            setBody(generalDigits(magnitude, f.precision_, f.alt_));
        }
        // Raises the exponent's letter and also "inf" and "nan", giving "1E+06" or "INF".
        if (f.conv_ == 'E' || f.conv_ == 'G') {
            for (size_t i = 0; i < bodyLen; ++i)
                body[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(body[i])));
        }
        // '+' wins over the space flag when both are given, and a negative value shows its minus
        // whatever the flags.
        const char sign = negative ? '-' : (f.plus_ ? '+' : (f.space_ ? ' ' : '\0'));
        const size_t signLen = sign ? 1 : 0;
        // At most the body and a width's padding (kMaxWidth).
        char out[sizeof body + kMaxWidth + 1];
        size_t n = 0;
        const auto put = [&](const char* t, size_t k) {
            std::memcpy(out + n, t, k);
            n += k;
        };
        const auto fill = [&](char c, size_t k) {
            std::memset(out + n, c, k);
            n += k;
        };
        // The width covers sign and digits only; prefix and suffix come on top of it. The order of
        // the branches makes '-' override '0'. Zeros go between sign and digits: -3.5 under
        // "%08.2f" has length 5 and becomes "-0003.50". "inf" and "nan" are padded with blanks
        // even when '0' is set.
        const size_t len = signLen + bodyLen;
        const auto w = static_cast<size_t>(f.width_);
        if (len >= w) {
            put(&sign, signLen);
            put(body, bodyLen);
        } else if (f.minus_) {
            put(&sign, signLen);
            put(body, bodyLen);
            fill(' ', w - len);
        } else if (f.zero_ && finite) {
            put(&sign, signLen);
            fill('0', w - len);
            put(body, bodyLen);
        } else {
            fill(' ', w - len);
            put(&sign, signLen);
            put(body, bodyLen);
        }
        return withAffixes(f.prefix_, out, n, f.suffix_);
    }

    // An integer conversion: a whole number first, never the double's bits.
    const double whole = rounding == Rounding::Nearest ? std::round(value) : std::trunc(value);
    // The bounds are -2^63 and 2^63, both exact as doubles; the lower one is a valid int64, the
    // upper one is not. Casting a value outside them, or a NaN, would be undefined. Such values
    // print as %g, so 1e20 under "%d" shows "1e+20". With 'g' set, the call below takes the float
    // branch and cannot return here.
    if (!std::isfinite(whole) || whole >= 9223372036854775808.0 || whole < -9223372036854775808.0) {
        DisplayFormat g = *this;
        g.conv_ = 'g';
        g.precision_ = -1;
        g.alt_ = false;
        return g.format(value);
    }
    return formatInteger(static_cast<int64_t>(whole));
}

// Prints a whole number without going through a double, so all 64 bits survive for integer
// conversions. Float conversions do go through one, and above 2^53 neighbouring values may print
// alike.
QString DisplayFormat::formatInteger(int64_t value) const
{
    if (!valid_) {
        DisplayFormat d;
        d.valid_ = true;
        d.conv_ = 'd';
        return d.formatInteger(value);
    }
    if (isFloatConv(conv_))
        return format(static_cast<double>(value));

    std::string out;
    const auto w = static_cast<size_t>(width_);
    if (conv_ == 'c') {
        // One byte, as printf's %c takes it; a NUL would end a C string, so it
        // prints nothing.
        const auto code = static_cast<unsigned char>(value & 0xFF);
        // Only the low byte counts: 321 is 0x141, which leaves 0x41 and prints "A". Padding is
        // with blanks even when '0' is set.
        QString ch = code ? QString(QChar(char16_t(code))) : QString();
        const auto pad = w > static_cast<size_t>(ch.size()) ? w - static_cast<size_t>(ch.size()) : 0;
        const QString fill(static_cast<qsizetype>(pad), u' ');
        return prefix_ + (minus_ ? ch + fill : fill + ch) + suffix_;
    }

    std::string sign;
    std::string radixPrefix;
    std::string digits;
    if (conv_ == 'd' || conv_ == 'i') {
        // Negated as unsigned because the lowest int64 has no positive counterpart, and negating
        // it as signed would overflow.
        const uint64_t magnitude = value < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(value)
                                             : static_cast<uint64_t>(value);
        digits = digitsOf(magnitude, 10, false);
        sign = value < 0 ? "-" : (plus_ ? "+" : (space_ ? " " : ""));
    } else {
        const uint64_t u = unsignedOf(value);
        const int base = conv_ == 'o' ? 8 : (conv_ == 'u' ? 10 : 16);
        digits = digitsOf(u, base, conv_ == 'X');
        // As in printf, '#' gives a hexadecimal zero no "0x".
        if (alt_ && base == 16 && u != 0)
            radixPrefix = conv_ == 'X' ? "0X" : "0x";
    }
    if (precision_ == 0 && digits == "0")
        digits.clear(); // printf's "%.0d" of 0 prints no digit
    // Precision is the least number of digits, the sign not counted: -42 under "%.4d" becomes
    // "-0042".
    if (precision_ > 0 && digits.size() < static_cast<size_t>(precision_))
        digits.insert(0, static_cast<size_t>(precision_) - digits.size(), '0');
    // Comes after the precision step, so a zero added there is enough: 8 under "%#o" gives "010",
    // but under "%#.4o" just "0010". It also gives the 0 of "%#.0o" its digit back.
    if (alt_ && conv_ == 'o' && (digits.empty() || digits[0] != '0'))
        digits.insert(0, 1, '0');

    // Zero padding goes behind sign and radix prefix, so 255 under "%#06x" gives "0x00ff". A given
    // precision switches it off: 5 under "%08.3d" is padded with blanks to "     005".
    const size_t len = sign.size() + radixPrefix.size() + digits.size();
    if (len >= w)
        out = sign + radixPrefix + digits;
    else if (minus_)
        out = sign + radixPrefix + digits + std::string(w - len, ' ');
    else if (zero_ && precision_ < 0)
        out = sign + radixPrefix + std::string(w - len, '0') + digits;
    else
        out = std::string(w - len, ' ') + sign + radixPrefix + digits;
    return withAffixes(prefix_, out.data(), out.size(), suffix_);
}

// Chooses the path by the variant's type. Text under a number format is formatted when it reads as
// a number and otherwise returned as it stands, without prefix or suffix. Types not named here
// give an empty text.
QString DisplayFormat::format(const Variant& value, Rounding rounding) const
{
    switch (value.vt()) {
    case VT_R4:
        // The float is widened, not rounded to its short decimal form: 0.1f under "%.9f" shows
        // "0.100000001".
        return format(static_cast<double>(value.r4()), rounding);
    case VT_R8:
        return format(value.r8(), rounding);
    case VT_BSTR: {
        if (isText())
            return formatText(value.bstr());
        double d = 0;
        if (vnum::parseDouble(value.bstr(), d))
            return format(d, rounding);
        return value.bstr();
    }
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_BOOL: {
        Variant r;
        // An int32 holds every one of these but VT_UI4/VT_UINT.
        if (value.vt() == VT_UI4 || value.vt() == VT_UINT)
            return format(value.ui4());
        if (value.changeType(VT_I4, r))
            return format(r.i4());
        return QString();
    }
    default:
        return QString();
    }
}

// Formats text as %s does: precision cuts it, width pads it with blanks. "abcdef" under "%-5.3s"
// gives "abc" and two blanks. Both count UTF-16 units. Under other conversions the text comes back
// unchanged.
QString DisplayFormat::formatText(const QString& text) const
{
    if (conv_ != 's')
        return text;
    QString body = precision_ >= 0 ? text.left(precision_) : text;
    if (body.size() < width_) {
        const QString fill(width_ - body.size(), u' ');
        body = minus_ ? body + fill : fill + body;
    }
    return prefix_ + body + suffix_;
}

// Reads text in the notation the format prints. Under 'x' or 'o' a minus must be typed to get a
// negative value: "FFFFFFFF" reads as 4294967295, not -1.
bool DisplayFormat::parse(const QString& text, double& out) const
{
    // A format that falls back reads what its default prints: a plain number.
    const QStringView t = valid_ ? numberPart(text, prefix_, suffix_) : QStringView(text).trimmed();
    if (t.isEmpty())
        return false;
    const char conv = valid_ ? conv_ : 'g';
    if (conv == 'x' || conv == 'X' || conv == 'o') {
        bool negative = false;
        uint64_t magnitude = 0;
        if (!readRadix(t, conv == 'o' ? 8 : 16, negative, magnitude))
            return false;
        const double v = static_cast<double>(magnitude);
        // The test of the magnitude keeps "-0" from becoming a negative zero, which would print
        // with a minus.
        out = negative && magnitude ? -v : v;
        return true;
    }
    // The character's code is the value, so "5" reads as 53 and "A" as 65. Codes above 255 are
    // refused, since a single byte is printed.
    if (conv == 'c') {
        if (t.size() != 1 || t[0].unicode() > 0xFF)
            return false;
        out = t[0].unicode();
        return true;
    }
    return vnum::parseDecimal(t.toString(), out);
}

// Tries exact integer readings first and goes through the double version only for what remains.
bool DisplayFormat::parse(const QString& text, int64_t& out) const
{
    // Hexadecimal and octal texts can carry more digits than a double keeps.
    if (valid_ && (conv_ == 'x' || conv_ == 'X' || conv_ == 'o')) {
        bool negative = false;
        uint64_t magnitude = 0;
        if (!readRadix(numberPart(text, prefix_, suffix_), conv_ == 'o' ? 8 : 16, negative, magnitude))
            return false;
        constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        // The negative side reaches one further, to 2^63. The subtraction below is done unsigned,
        // so that this value wraps to the lowest int64 without a signed overflow.
        if (magnitude > kMax + (negative ? 1 : 0))
            return false;
        out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        return true;
    }
    // Plain decimal integers directly, so that 64-bit values keep every digit.
    const QStringView t = valid_ ? numberPart(text, prefix_, suffix_) : QStringView(text).trimmed();
    // 'c' is left out because a typed digit stands for its character code there, which the double
    // version handles.
    if (!t.isEmpty() && t.size() < 64 && conv_ != 'c') {
        std::string ascii = t.toString().toStdString();
        // std::from_chars takes a leading minus but no plus, so the plus is stepped over.
        const char* first = ascii.data() + (ascii[0] == '+' ? 1 : 0);
        const char* last = ascii.data() + ascii.size();
        int64_t v = 0;
        const auto res = std::from_chars(first, last, v, 10);
        // The reading counts only if it used the whole text. "12.0" stops at the point and goes on
        // to the double version, which yields 12.
        if (res.ptr == last && first != last && *first != '+') {
            // Digits throughout, but out of range. It is refused here because -9223372036854775809
            // rounds to -2^63 as a double, which the range test below would admit.
            if (res.ec != std::errc())
                return false;
            out = v;
            return true;
        }
    }
    double v = 0;
    // Admits whole values within int64 only. A NaN differs from its own truncation and fails
    // there, and infinities fail the bounds.
    if (!parse(text, v) || v != std::trunc(v) || v >= 9223372036854775808.0 || v < -9223372036854775808.0)
        return false;
    out = static_cast<int64_t>(v);
    return true;
}
