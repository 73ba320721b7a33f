#include "platform/Variant.h"

#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {

// bstr() and array() return references, so on a type mismatch they need objects that outlive the
// call; these two serve that purpose.
const QString kEmptyText;
const std::vector<Variant> kEmptyArray;

// The types changeType can read as an exact integer source. VT_ERROR is left out although its code
// also sits in n_.i, because an error converts to nothing else. VT_BOOL is in here but not in
// integerRange, since changeType handles BOOL as a target before it asks for a range.
bool isIntegerType(VarType vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_BOOL:
        return true;
    default:
        return false;
    }
}

bool isUnsignedType(VarType vt)
{
    return vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UINT;
}

bool isTextType(VarType vt)
{
    return vt == VT_BSTR || vt == VT_LPSTR || vt == VT_LPWSTR;
}

// The value range of an integer VT; false for anything else.
bool integerRange(VarType vt, int64_t& lo, int64_t& hi)
{
    switch (vt) {
    case VT_I1:
        lo = INT8_MIN, hi = INT8_MAX;
        return true;
    case VT_UI1:
        lo = 0, hi = UINT8_MAX;
        return true;
    case VT_I2:
        lo = INT16_MIN, hi = INT16_MAX;
        return true;
    case VT_UI2:
        lo = 0, hi = UINT16_MAX;
        return true;
    case VT_I4:
    case VT_INT:
        lo = INT32_MIN, hi = INT32_MAX;
        return true;
    case VT_UI4:
    case VT_UINT:
        lo = 0, hi = UINT32_MAX;
        return true;
    default:
        return false;
    }
}

// Casts v to the width of vt the way a C cast does (low bits), widened back to
// 64 bits with the type's own signedness.
int64_t wrapToType(int64_t v, VarType vt)
{
    // Examples: 300 as VT_UI1 gives 44, 40000 as VT_I2 gives -25536, and -1 as VT_UI2 gives 65535.
    switch (vt) {
    case VT_I1:
        return static_cast<int8_t>(v);
    case VT_UI1:
        return static_cast<uint8_t>(v);
    case VT_I2:
        return static_cast<int16_t>(v);
    case VT_UI2:
        return static_cast<uint16_t>(v);
    case VT_UI4:
    case VT_UINT:
        return static_cast<uint32_t>(v);
    // BOOL is not cut to its low bits: any non-zero value becomes -1, so 65536 is still true
    // although its low 16 bits are zero.
    case VT_BOOL:
        return v ? VARIANT_TRUE : VARIANT_FALSE;
    // Besides VT_I4 and VT_INT this also serves VT_ERROR, which fromInt passes in.
    default:
        return static_cast<int32_t>(v);
    }
}

bool isBlank(QChar c)
{
    return c.isSpace();
}

// Digits of a finite double in scientific form with `digits` significant
// digits: mantissa digits (no point) and the decimal exponent of the first.
void scientificDigits(double v, int digits, std::string& mantissa, int& exponent)
{
    std::array<char, 64> buf {};
    // to_chars rounds to the requested digits before the exponent is read, so a carry is already
    // counted: 999999999999999.875 with 15 digits gives mantissa 100000000000000 and exponent 15,
    // not 14. The sign is removed here and put back by formatSignificant.
    auto res = std::to_chars(
        buf.data(), buf.data() + buf.size(), std::fabs(v), std::chars_format::scientific, digits - 1);
    std::string s(buf.data(), res.ptr);
    auto e = s.find('e');
    mantissa.clear();
    for (size_t k = 0; k < e; ++k) {
        if (s[k] != '.')
            mantissa.push_back(s[k]);
    }
    exponent = std::stoi(s.substr(e + 1));
}

QString nonFiniteText(double v)
{
    if (std::isnan(v))
        return QStringLiteral("nan");
    return v < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
}

// "%.<digits>G" in the C locale: fixed notation unless the exponent is below -4
// or at least `digits`; trailing zeros dropped; exponent with two digits or more.
QString formatSignificant(double v, int digits)
{
    if (!std::isfinite(v))
        return nonFiniteText(v);
    if (v == 0)
        return QStringLiteral("0"); // also for -0: no "-0" in en-US number texts
    std::string m;
    int x = 0;
    scientificDigits(v, digits, m, x);
    // At least one digit must stay, because the exponent form below reads m[0].
    while (m.size() > 1 && m.back() == '0')
        m.pop_back();
    std::string out = v < 0 ? "-" : "";
    if (x < -4 || x >= digits) {
        out += m[0];
        if (m.size() > 1) {
            out += '.';
            out.append(m, 1);
        }
        out += x < 0 ? "E-" : "E+";
        std::string ex = std::to_string(std::abs(x));
        if (ex.size() < 2)
            ex.insert(0, 1, '0');
        out += ex;
    } else if (x < 0) {
        // The exponent counts from the first significant digit, so -x - 1 zeros follow the point:
        // 0.00123 has digits 123 and x = -3, which gives two zeros.
        out += "0.";
        out.append(static_cast<size_t>(-x - 1), '0');
        out += m;
    } else {
        // With x = 3 there are four integer digits. 1200 has only "12" left after trimming and
        // gets its two zeros back; 1234.5 has "12345" and is split into "1234" and "5".
        const size_t intDigits = static_cast<size_t>(x) + 1;
        if (m.size() <= intDigits) {
            out += m;
            out.append(intDigits - m.size(), '0');
        } else {
            out.append(m, 0, intDigits);
            out += '.';
            out.append(m, intDigits);
        }
    }
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

// The digits of an "&H" or "&O" number: unsigned, at most 64 bits.
bool parseRadixDigits(const QString& t, qsizetype from, int radix, double& out)
{
    // A bare "&H" or "&O" has no digits and is refused.
    if (from >= t.size())
        return false;
    const auto base = static_cast<uint64_t>(radix);
    uint64_t value = 0;
    for (qsizetype k = from; k < t.size(); ++k) {
        const int d = vnum::hexDigitValue(t[k]);
        // Octal shares the hexadecimal digit lookup, so this upper bound is what refuses 8, 9 and
        // the letters in an "&O" number.
        if (d < 0 || d >= radix)
            return false;
        // Tests value * base + d against the 64-bit limit without computing it, since the unsigned
        // product would wrap silently.
        if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / base)
            return false;
        value = value * base + static_cast<uint64_t>(d);
    }
    // The number stays unsigned: "&HFFFFFFFF" is 4294967295, so converting that text to VT_I4
    // fails the range check instead of giving -1. Values above 2^53 may lose low bits in the
    // double.
    out = static_cast<double>(value);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// en-US number texts

namespace vnum {

namespace {

bool parseNumber(const QString& text, bool basicForms, double& out)
{
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && isBlank(text[b]))
        ++b;
    while (e > b && isBlank(text[e - 1]))
        --e;
    if (b == e)
        return false;
    const QString t = text.mid(b, e - b);

    // "&H1F" and "&O17": unsigned hexadecimal and octal, as Basic writes them.
    if (basicForms && t.size() >= 2 && t[0] == u'&') {
        const char16_t p = t[1].toUpper().unicode();
        if (p == u'H')
            return parseRadixDigits(t, 2, 16, out);
        if (p == u'O')
            return parseRadixDigits(t, 2, 8, out);
        return false;
    }

    // Validate the whole text and copy it, without the thousands separators and
    // a leading '+', into what std::from_chars reads.
    std::string buf;
    buf.reserve(static_cast<size_t>(t.size()));
    qsizetype k = 0;
    // Reading past the end yields NUL, which matches no branch, so the lookahead below needs no
    // bounds checks. A real NUL inside the text also stops the scan and is then refused by the
    // length check.
    auto at = [&](qsizetype i) -> char16_t { return i < t.size() ? t[i].unicode() : u'\0'; };
    auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    // std::from_chars accepts a leading minus but not a plus, so only the minus is copied.
    if (at(k) == u'+' || at(k) == u'-') {
        if (at(k) == u'-')
            buf += '-';
        ++k;
    }
    int intDigits = 0;
    int leadingZeros = 0; // integer-part zeros before the first other digit
    while (true) {
        const char16_t c = at(k);
        if (isDigit(c)) {
            // The two counters stay equal only while every digit so far was zero, so "007" ends
            // with two leading zeros out of three digits.
            if (c == u'0' && intDigits == leadingZeros)
                ++leadingZeros;
            buf += static_cast<char>(c);
            ++intDigits;
            ++k;
        } else if (basicForms && c == u',' && intDigits > 0 && isDigit(at(k + 1))) {
            // A separator needs a digit on both sides, but group sizes are not checked: "1,2,3"
            // reads as 123.
            ++k;
        } else {
            break;
        }
    }
    int fracDigits = 0;
    int fracLeadingZeros = 0;
    if (at(k) == u'.') {
        buf += '.';
        ++k;
        while (isDigit(at(k))) {
            if (at(k) == u'0' && fracDigits == fracLeadingZeros)
                ++fracLeadingZeros;
            buf += static_cast<char>(at(k));
            ++fracDigits;
            ++k;
        }
    }
    // Refuses a sign or a point with no digit on either side, such as "-" or ".".
    if (intDigits + fracDigits == 0)
        return false;
    long long exponent = 0;
    if (at(k) == u'e' || at(k) == u'E') {
        buf += 'e';
        ++k;
        bool negative = false;
        if (at(k) == u'+' || at(k) == u'-') {
            negative = at(k) == u'-';
            if (negative)
                buf += '-';
            ++k;
        }
        if (!isDigit(at(k)))
            return false;
        while (isDigit(at(k))) {
            // The count stops growing once it reaches a million. That prevents integer overflow on
            // very long exponents, while the full digits still go to from_chars through buf.
            if (exponent < 1000000)
                exponent = exponent * 10 + (at(k) - u'0');
            buf += static_cast<char>(at(k));
            ++k;
        }
        if (negative)
            exponent = -exponent;
    }
    // Any character the grammar did not consume makes the whole text invalid; no numeric prefix is
    // accepted.
    if (k != t.size())
        return false;

    double value = 0;
    auto res = std::from_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::general);
    // An out-of-range result still reports the whole pattern as consumed, so it passes this test
    // and is sorted out below.
    if (res.ptr != buf.data() + buf.size())
        return false;
    if (res.ec == std::errc::result_out_of_range) {
        // Tell underflow (a tiny number reads as 0) from overflow (refused) by
        // the decimal position of the first significant digit.
        long long magnitude;
        // magnitude is the place of the first significant digit relative to the point. "1e400"
        // gives 1 + 400, which is positive and refused as overflow; "0.001e-400" gives -2 - 400
        // and reads as 0.
        if (intDigits > leadingZeros)
            magnitude = intDigits - leadingZeros;
        else if (fracDigits > fracLeadingZeros)
            magnitude = -fracLeadingZeros;
        else
            magnitude = 0; // all zeros: cannot be out of range
        if (magnitude + exponent > 0)
            return false;
        value = 0;
    } else if (res.ec != std::errc()) {
        return false;
    }
    out = value == 0 ? 0.0 : value; // "-0" reads as 0
    return true;
}

} // namespace

bool parseDouble(const QString& text, double& out)
{
    return parseNumber(text, true, out);
}

bool parseDecimal(const QString& text, double& out)
{
    return parseNumber(text, false, out);
}

QString formatDouble(double v)
{
    // Fifteen digits hide binary noise, so 0.1 + 0.2 prints as "0.3". The price is that reading
    // the text back may not give the identical double.
    return formatSignificant(v, 15);
}

QString formatFloat(float v)
{
    // Widening to double is exact and exposes the float's error (0.1f becomes 0.100000001...);
    // seven digits round it away again to "0.1".
    return formatSignificant(static_cast<double>(v), 7);
}

int hexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

bool roundToInt64(double v, int64_t lo, int64_t hi, int64_t& out)
{
    if (!std::isfinite(v))
        return false;
    // Rounding starts from the floor and goes up past one half, or on a tie when the floor is odd.
    // 2.5 has floor 2 and stays; 3.5 goes from 3 to 4; -2.5 has floor -3, which is odd, and
    // becomes -2.
    double r = std::floor(v);
    const double diff = v - r; // exact: r and v share the binade or v is whole
    if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0.0))
        r += 1.0;
    // 2^63 is the first double past int64_t; converting it would be undefined.
    if (r >= 9223372036854775808.0 || r < -9223372036854775808.0)
        return false;
    const auto n = static_cast<int64_t>(r);
    // The limits apply to the rounded value: with a range of 0 to 255, -0.5 becomes 0 and passes,
    // while 255.5 becomes 256 and fails.
    if (n < lo || n > hi)
        return false;
    out = n;
    return true;
}

} // namespace vnum

// ---------------------------------------------------------------------------
// Variant

Variant::Variant(int16_t v)
    : vt_(VT_I2)
{
    // Integer constructors widen into the 64-bit field, keeping the value and its sign; operator==
    // and changeType rely on that form.
    n_.i = v;
}

Variant::Variant(int32_t v)
    : vt_(VT_I4)
{
    n_.i = v;
}

Variant::Variant(float v)
    : vt_(VT_R4)
{
    // Floats and doubles use their own union members, so vt_ must be checked before any member of
    // n_ is read.
    n_.f = v;
}

Variant::Variant(double v)
    : vt_(VT_R8)
{
    n_.d = v;
}

Variant::Variant(bool v)
    : vt_(VT_BOOL)
{
    n_.i = v ? VARIANT_TRUE : VARIANT_FALSE;
}

Variant::Variant(int8_t v)
    : vt_(VT_I1)
{
    n_.i = v;
}

Variant::Variant(uint8_t v)
    : vt_(VT_UI1)
{
    n_.i = v;
}

Variant::Variant(uint16_t v)
    : vt_(VT_UI2)
{
    n_.i = v;
}

Variant::Variant(uint32_t v)
    : vt_(VT_UI4)
{
    n_.i = v;
}

Variant::Variant(const QString& s)
    : vt_(VT_BSTR)
    , s_(s)
{ }

// A null pointer still gives a VT_BSTR with empty text, not VT_EMPTY.
Variant::Variant(const char16_t* s)
    : vt_(VT_BSTR)
    , s_(s ? QString::fromUtf16(s) : QString())
{ }

Variant::Variant(const char* utf8)
    : vt_(VT_BSTR)
    , s_(QString::fromUtf8(utf8))
{ }

// The items are copied once into a new block; later copies of this Variant only share that block.
Variant::Variant(const std::vector<Variant>& items)
    : vt_(static_cast<VarType>(VT_ARRAY | VT_VARIANT))
    , a_(std::make_shared<std::vector<Variant>>(items))
{ }

Variant Variant::null()
{
    Variant v;
    v.vt_ = VT_NULL;
    return v;
}

Variant Variant::error(int32_t scode)
{
    Variant v;
    v.vt_ = VT_ERROR;
    v.n_.i = scode;
    return v;
}

Variant Variant::fromInt(int32_t v, VarType vt)
{
    // This path cuts the value instead of checking its range: -1 as VT_UI1 gives 255 here, whereas
    // changeType would refuse it.
    if (isIntegerType(vt) || vt == VT_ERROR) {
        Variant r;
        r.vt_ = vt;
        r.n_.i = wrapToType(v, vt);
        return r;
    }
    Variant r;
    if (!Variant(v).changeType(vt, r))
        return Variant();
    return r;
}

Variant Variant::fromObject(std::shared_ptr<IVariantObject> obj)
{
    Variant v;
    v.vt_ = VT_UNKNOWN;
    v.o_ = std::move(obj);
    return v;
}

// The raw accessors do not convert. A result of 0 can also mean that the type did not match, so
// check vt() first or use the converting methods.
int16_t Variant::i2() const
{
    return vt_ == VT_I2 ? static_cast<int16_t>(n_.i) : 0;
}

int32_t Variant::i4() const
{
    return vt_ == VT_I4 || vt_ == VT_INT || vt_ == VT_ERROR ? static_cast<int32_t>(n_.i) : 0;
}

float Variant::r4() const
{
    return vt_ == VT_R4 ? n_.f : 0.0f;
}

double Variant::r8() const
{
    return vt_ == VT_R8 ? n_.d : 0.0;
}

VARIANT_BOOL Variant::boolVal() const
{
    return vt_ == VT_BOOL ? static_cast<VARIANT_BOOL>(n_.i) : VARIANT_FALSE;
}

int8_t Variant::i1() const
{
    return vt_ == VT_I1 ? static_cast<int8_t>(n_.i) : 0;
}

uint8_t Variant::ui1() const
{
    return vt_ == VT_UI1 ? static_cast<uint8_t>(n_.i) : 0;
}

uint16_t Variant::ui2() const
{
    return vt_ == VT_UI2 ? static_cast<uint16_t>(n_.i) : 0;
}

uint32_t Variant::ui4() const
{
    return vt_ == VT_UI4 || vt_ == VT_UINT ? static_cast<uint32_t>(n_.i) : 0;
}

const QString& Variant::bstr() const
{
    return vt_ == VT_BSTR ? s_ : kEmptyText;
}

const std::vector<Variant>& Variant::array() const
{
    // A moved-from array keeps its type code but loses its block, hence the test of the pointer as
    // well as the type.
    return isArray() && a_ ? *a_ : kEmptyArray;
}

// Turns any other value into an empty array first, discarding what it held. Fetch the reference
// again after copying the Variant: an older one would write into the block the copy now shares.
std::vector<Variant>& Variant::arrayForWrite()
{
    if (!isArray()) {
        vt_ = static_cast<VarType>(VT_ARRAY | VT_VARIANT);
        s_.clear();
        o_.reset();
        a_.reset();
    }
    // A block with other owners is cloned before writing, so their contents do not change. Nested
    // arrays are cloned only when they are themselves opened for writing.
    if (!a_)
        a_ = std::make_shared<std::vector<Variant>>();
    else if (a_.use_count() > 1)
        a_ = std::make_shared<std::vector<Variant>>(*a_);
    return *a_;
}

std::shared_ptr<IVariantObject> Variant::object() const
{
    return vt_ == VT_UNKNOWN ? o_ : nullptr;
}

bool Variant::changeType(VarType target, Variant& out) const
{
    if (target == VT_LPSTR || target == VT_LPWSTR)
        target = VT_BSTR;

    // Must come before the refusals below, so that VT_NULL, errors, objects and arrays can still
    // be copied to their own type.
    if (target == vt_) {
        out = *this;
        return true;
    }
    // No value, errors, objects and arrays convert only to their own type.
    if (vt_ == VT_NULL || vt_ == VT_ERROR || vt_ == VT_UNKNOWN || isArray())
        return false;
    if (target == VT_EMPTY || target == VT_NULL || target == VT_ERROR || target == VT_UNKNOWN
        || target == VT_VARIANT || (target & VT_ARRAY))
        return false;

    // The source as one number: an exact integer or a double.
    bool isInt = false;
    int64_t iv = 0;
    double dv = 0;
    switch (vt_) {
    // Empty counts as the integer 0 for numeric and BOOL targets; the text branch below tests for
    // it separately to give "" instead of "0".
    case VT_EMPTY:
        isInt = true;
        break;
    case VT_R4:
        dv = n_.f;
        break;
    case VT_R8:
        dv = n_.d;
        break;
    case VT_BSTR:
        // The words are recognised only for a BOOL target; "true" to VT_I4 goes to the number
        // parser and fails.
        if (target == VT_BOOL) {
            const QString t = s_.trimmed();
            if (t.compare(u"true", Qt::CaseInsensitive) == 0) {
                out = Variant(true);
                return true;
            }
            if (t.compare(u"false", Qt::CaseInsensitive) == 0) {
                out = Variant(false);
                return true;
            }
        }
        if (!vnum::parseDouble(s_, dv))
            return false;
        break;
    default:
        if (!isIntegerType(vt_))
            return false;
        isInt = true;
        iv = n_.i;
        break;
    }

    // The result is built apart and assigned last, so a failure leaves out untouched and out may
    // be the source itself.
    Variant r;
    if (isTextType(target)) {
        if (vt_ == VT_EMPTY)
            r = Variant(QString());
        else if (vt_ == VT_R4)
            r = Variant(vnum::formatFloat(n_.f));
        else if (vt_ == VT_R8)
            r = Variant(vnum::formatDouble(n_.d));
        else
            r = Variant(QString::number(iv));
    } else if (target == VT_R8) {
        r = Variant(isInt ? static_cast<double>(iv) : dv);
    } else if (target == VT_R4) {
        if (isInt) {
            r = Variant(static_cast<float>(iv));
        } else {
            // Checked before narrowing, because a finite double beyond the float range has no
            // defined result when cast. NaN is let through.
            if (std::isinf(dv) || (!std::isnan(dv) && std::fabs(dv) > FLT_MAX))
                return false;
            r = Variant(static_cast<float>(dv));
        }
    } else if (target == VT_BOOL) {
        if (!isInt && std::isnan(dv))
            return false;
        r = Variant(isInt ? iv != 0 : dv != 0);
    } else {
        int64_t lo = 0;
        int64_t hi = 0;
        // Also refuses type codes that none of the branches know.
        if (!integerRange(target, lo, hi))
            return false;
        int64_t n = 0;
        if (isInt) {
            // OLE turns VARIANT_TRUE into an all-ones unsigned value.
            n = (vt_ == VT_BOOL && iv != 0 && isUnsignedType(target)) ? hi : iv;
            if (n < lo || n > hi)
                return false;
        } else if (!vnum::roundToInt64(dv, lo, hi, n)) {
            return false;
        }
        // Set directly because VT_INT and VT_UINT have no constructor of their own; n is already
        // within the target's range.
        r.vt_ = target;
        r.n_.i = n;
    }
    out = r;
    return true;
}

double Variant::toDouble(bool* ok) const
{
    Variant r;
    const bool good = changeType(VT_R8, r);
    if (ok)
        *ok = good;
    return good ? r.n_.d : 0.0;
}

// The range check applies here too: a VT_UI4 of 4294967295 does not fit, so it returns 0 with ok
// false. Without ok, a failure looks like a real zero.
int32_t Variant::toInt(bool* ok) const
{
    Variant r;
    const bool good = changeType(VT_I4, r);
    if (ok)
        *ok = good;
    return good ? static_cast<int32_t>(r.n_.i) : 0;
}

// VT_EMPTY and VT_NULL both return empty text, but only VT_EMPTY sets ok to true.
QString Variant::toString(bool* ok) const
{
    Variant r;
    const bool good = changeType(VT_BSTR, r);
    if (ok)
        *ok = good;
    return good ? r.s_ : QString();
}

// Nothing is converted before comparing, so a VT_I4 1 differs from both a VT_R8 1 and a VT_INT 1.
// A NaN is unequal even to itself, and so is an array that holds one.
bool Variant::operator==(const Variant& o) const
{
    if (vt_ != o.vt_)
        return false;
    if (isArray())
        return array() == o.array();
    switch (vt_) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_R4:
        return n_.f == o.n_.f;
    case VT_R8:
        return n_.d == o.n_.d;
    case VT_BSTR:
        return s_ == o.s_;
    // Objects are equal only when both point to the same instance.
    case VT_UNKNOWN:
        return o_ == o.o_;
    default:
        return n_.i == o.n_.i;
    }
}

// Types that changeType cannot turn into text are handled first, and the rest goes through
// toString. Array items recurse without quotes, so an array of VT_EMPTY and 1 prints as "[, 1]".
QString VariantToCString(const Variant& v)
{
    if (v.isNull())
        return QStringLiteral("null");
    if (v.vt() == VT_ERROR)
        return QStringLiteral("error ") + QString::number(v.i4());
    if (v.vt() == VT_UNKNOWN)
        return QStringLiteral("object");
    if (v.isArray()) {
        QString s = QStringLiteral("[");
        const auto& items = v.array();
        for (size_t k = 0; k < items.size(); ++k) {
            if (k)
                s += QStringLiteral(", ");
            s += VariantToCString(items[k]);
        }
        return s + u']';
    }
    return v.toString();
}
