/*
 * Converts and checks parameter values between typed Variants, plain doubles and display text.
 * Limits are optional doubles: their text is parsed, narrowed to the type's range and tested with
 * a tolerance taken from the display format. Numbers can be scaled to raw, tested against a drive
 * type and packed into a Variant; in the other direction a numeric path handles common Variants
 * and a general conversion takes the rest. Further helpers pack short texts into integers, fill
 * message placeholders and compare dotted versions. No state is kept between calls, and failure
 * comes back as false, an empty optional or placeholder text.
 */
#include "doc/ValuePath.h"

#include "platform/DisplayFormat.h"

#include <QList>

#include <cmath>
#include <limits>

namespace valuepath {

bool IsFinite(double v)
{
    return std::isfinite(v);
}

// NaN, the infinities and magnitudes from kNoLimit up, of either sign, all count as "no limit".
bool IsNoLimit(double v)
{
    return !std::isfinite(v) || std::fabs(v) >= kNoLimit;
}

// PT_FLOAT has no case here and gets the default TypeRange, unlike in DriveTypeRange. A double
// holds 32-bit integers exactly, so comparing with these bounds loses nothing.
TypeRange TypeRangeOf(int typePar)
{
    switch (typePar) {
    case PT_SHORT:
        return { true, -32768.0, 32767.0 };
    case PT_INT:
        return { true, -2147483648.0, 2147483647.0 };
    case PT_UNSIGNEDSHORT:
        return { true, 0.0, 65535.0 };
    case PT_UNSIGNEDINT:
        return { true, 0.0, 4294967295.0 };
    case PT_BYTE:
        return { true, -128.0, 127.0 };
    case PT_UNSIGNEDBYTE:
        return { true, 0.0, 255.0 };
    default:
        return {};
    }
}

// Blank text, text that does not parse and a "no limit" number all give nullopt, so the caller
// cannot tell them apart from the result.
std::optional<double> ParseLimitText(QStringView text)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    double v = 0;
    if (!vnum::parseDecimal(text.toString(), v) || IsNoLimit(v))
        return std::nullopt;
    return v;
}

QString LimitText(std::optional<double> limit)
{
    if (!limit || IsNoLimit(*limit))
        return {};
    // Twelve significant digits print 4294967295 in full, where plain %g would shorten it to
    // 4.29497e+09.
    return DisplayFormat::parse(QStringLiteral("%.12g")).format(*limit);
}

// Only tightens: a missing limit becomes the type's bound and a wider one is pulled in. For
// PT_SHORT, no min and a max of 40000 become -32768 and 32767.
void BoundLimitsByType(int typePar, std::optional<double>& min, std::optional<double>& max)
{
    const TypeRange r = TypeRangeOf(typePar);
    if (!r.bounded)
        return;
    if (!min || *min < r.lo)
        min = r.lo;
    if (!max || *max > r.hi)
        max = r.hi;
}

// Half a unit of the last shown digit, so a value that reaches a limit only through display
// rounding still passes CheckLimits. Two decimals give 0.5 / 100 = 0.005. Without forceIntoLimits
// the comparison stays exact.
double ValueTolerance(const QString& form, bool forceIntoLimits)
{
    if (!forceIntoLimits)
        return 0.0;
    const DisplayFormat f = DisplayFormat::parse(form);
    if (f.isIntegerConversion())
        return 0.5;
    if (f.isFloatConversion()) {
        // A negative precision gives no digit count to derive a tolerance from.
        const int n = f.precision();
        if (n < 0)
            return 0.0;
        return 0.5 / std::pow(10.0, n);
    }
    return 0.0;
}

// The tolerance widens both ends: with max 10 and tolerance 0.5, 10.5 is in range and 10.6 is
// AboveMax. A missing limit leaves its side open.
LimitCheck CheckLimits(
    double value, std::optional<double> min, std::optional<double> max, double tolerance, bool allowEqual)
{
    if (IsNoLimit(value))
        return LimitCheck::NotFinite;
    const bool haveBoth = min && max;
    // Unless allowEqual is set, equal limits mean "not limited": min = max = 0 lets 500 through.
    // With allowEqual the same pair admits only 0, give or take the tolerance.
    if (!allowEqual && haveBoth && *min == *max)
        return LimitCheck::InRange;
    if (!allowEqual && !min && !max)
        return LimitCheck::InRange;
    if (min && value < *min - tolerance)
        return LimitCheck::BelowMin;
    if (max && value > *max + tolerance)
        return LimitCheck::AboveMax;
    return LimitCheck::InRange;
}

// Writes raw only on success. Scale 10 and offset 5 turn 2.5 into 30.
bool ScaleToRaw(double value, double scale, double offs, double& raw)
{
    // A zero scale counts as 1; multiplying by it would turn every value into the bare offset.
    if (scale == 0.0)
        scale = 1.0;
    const double r = scale * value + offs;
    if (!std::isfinite(r))
        return false;
    raw = r;
    return true;
}

// The integer ranges match TypeRangeOf; the difference is PT_FLOAT, bounded here so that
// FitsDriveType refuses magnitudes beyond kNoLimit.
TypeRange DriveTypeRange(int typeTarg)
{
    switch (typeTarg) {
    case PT_SHORT:
        return { true, -32768.0, 32767.0 };
    case PT_INT:
        return { true, -2147483648.0, 2147483647.0 };
    case PT_UNSIGNEDSHORT:
        return { true, 0.0, 65535.0 };
    case PT_UNSIGNEDINT:
        return { true, 0.0, 4294967295.0 };
    case PT_BYTE:
        return { true, -128.0, 127.0 };
    case PT_UNSIGNEDBYTE:
        return { true, 0.0, 255.0 };
    case PT_FLOAT:
        return { true, -kNoLimit, kNoLimit };
    default:
        return {};
    }
}

bool FitsDriveType(int typeTarg, double raw)
{
    if (!std::isfinite(raw))
        return false;
    const TypeRange r = DriveTypeRange(typeTarg);
    // Nothing is rounded here: 12.5 fails for every type but PT_FLOAT, including types without a
    // range, so a caller that wants rounding must do it first.
    if (typeTarg != PT_FLOAT && raw != std::trunc(raw))
        return false;
    if (!r.bounded)
        return true;
    return raw >= r.lo && raw <= r.hi;
}

// PT_BOOLEAN shares the 16-bit VT_I2 with PT_SHORT. A type without a device type gives 0, which
// callers must test for.
int TypeToDeviceType(int type)
{
    switch (type) {
    case PT_SHORT:
    case PT_BOOLEAN:
        return VT_I2;
    case PT_INT:
        return VT_I4;
    case PT_UNSIGNEDSHORT:
        return VT_UI2;
    case PT_UNSIGNEDINT:
        return VT_UI4;
    case PT_FLOAT:
        return VT_R4;
    case PT_BYTE:
        return VT_I1;
    case PT_UNSIGNEDBYTE:
        return VT_UI1;
    default:
        return 0;
    }
}

namespace {

// A register's bits read as the other signedness of the same width: the
// drive keeps two's complement, so this is a reinterpretation, not a range
// change.
std::optional<Variant> sameWidth(const Variant& v, int type)
{
    // A VT_UI2 of 65535 read as PT_SHORT becomes -1. A source that already has the right type also
    // gives nullopt, because there is nothing to reinterpret.
    switch (type) {
    case PT_SHORT:
        if (v.vt() == VT_UI2)
            return Variant(static_cast<int16_t>(v.ui2()));
        break;
    case PT_UNSIGNEDSHORT:
        if (v.vt() == VT_I2)
            return Variant(static_cast<uint16_t>(v.i2()));
        break;
    case PT_INT:
        if (v.vt() == VT_UI4 || v.vt() == VT_UINT)
            return Variant(static_cast<int32_t>(v.ui4()));
        break;
    case PT_UNSIGNEDINT:
        if (v.vt() == VT_I4 || v.vt() == VT_INT)
            return Variant(static_cast<uint32_t>(v.i4()));
        break;
    case PT_BYTE:
        if (v.vt() == VT_UI1)
            return Variant(static_cast<int8_t>(v.ui1()));
        break;
    case PT_UNSIGNEDBYTE:
        if (v.vt() == VT_I1)
            return Variant(static_cast<uint8_t>(v.i1()));
        break;
    default:
        break;
    }
    return std::nullopt;
}

// Types without an integer case here, such as PT_FLOAT and PT_BOOLEAN, map to VT_R8, so
// numberToDouble checks them only for being finite.
VarType ownType(int type)
{
    switch (type) {
    case PT_SHORT:
        return VT_I2;
    case PT_INT:
        return VT_I4;
    case PT_UNSIGNEDSHORT:
        return VT_UI2;
    case PT_UNSIGNEDINT:
        return VT_UI4;
    case PT_BYTE:
        return VT_I1;
    case PT_UNSIGNEDBYTE:
        return VT_UI1;
    default:
        return VT_R8;
    }
}

// The conversion of VariantToDouble for a number or BOOL, without the
// Variants of changeType and toDouble: a block read converts every value it
// brings. The same rules: the other signedness of the same width is
// reinterpreted; otherwise an integer out of the type's range fails (BOOL
// true to an unsigned type is all ones), R4 and R8 round half to even.
// nullopt for a source it does not cover (text), which takes the Variant way.
std::optional<bool> numberToDouble(const Variant& v, int type, double& out)
{
    // The first switch either finishes with a reinterpretation or leaves the source in iv or dv;
    // the second picks the target's bounds for the range test.
    bool isInt = true;
    int64_t iv = 0;
    double dv = 0;
    switch (v.vt()) {
    case VT_I1:
        // Same-width pairs must return before the range test: -1 read as PT_UNSIGNEDBYTE is 255,
        // yet as a plain number it would fail against 0..255.
        if (type == PT_UNSIGNEDBYTE) {
            out = static_cast<uint8_t>(v.i1());
            return true;
        }
        iv = v.i1();
        break;
    case VT_UI1:
        if (type == PT_BYTE) {
            out = static_cast<int8_t>(v.ui1());
            return true;
        }
        iv = v.ui1();
        break;
    case VT_I2:
        if (type == PT_UNSIGNEDSHORT) {
            out = static_cast<uint16_t>(v.i2());
            return true;
        }
        iv = v.i2();
        break;
    case VT_UI2:
        if (type == PT_SHORT) {
            out = static_cast<int16_t>(v.ui2());
            return true;
        }
        iv = v.ui2();
        break;
    case VT_I4:
    case VT_INT:
        if (type == PT_UNSIGNEDINT) {
            out = static_cast<uint32_t>(v.i4());
            return true;
        }
        iv = v.i4();
        break;
    case VT_UI4:
    case VT_UINT:
        if (type == PT_INT) {
            out = static_cast<int32_t>(v.ui4());
            return true;
        }
        iv = v.ui4();
        break;
    case VT_BOOL:
        iv = v.boolVal();
        break;
    case VT_R4:
        isInt = false;
        dv = v.r4();
        break;
    case VT_R8:
        isInt = false;
        dv = v.r8();
        break;
    default:
        return std::nullopt;
    }
    int64_t lo = 0;
    int64_t hi = 0;
    switch (ownType(type)) {
    case VT_I1:
        lo = INT8_MIN, hi = INT8_MAX;
        break;
    case VT_UI1:
        lo = 0, hi = UINT8_MAX;
        break;
    case VT_I2:
        lo = INT16_MIN, hi = INT16_MAX;
        break;
    case VT_UI2:
        lo = 0, hi = UINT16_MAX;
        break;
    case VT_I4:
        lo = INT32_MIN, hi = INT32_MAX;
        break;
    case VT_UI4:
        lo = 0, hi = UINT32_MAX;
        break;
    default: // VT_R8
        // out is written even when the finite test fails, which is why VariantToDouble passes a
        // local and copies it only on success.
        out = isInt ? static_cast<double>(iv) : dv;
        return std::isfinite(out);
    }
    int64_t n = 0;
    if (isInt) {
        // lo == 0 singles out the unsigned targets, so BOOL true becomes 255 for PT_UNSIGNEDBYTE;
        // signed targets keep iv.
        n = (v.vt() == VT_BOOL && iv != 0 && lo == 0) ? hi : iv;
        if (n < lo || n > hi)
            return false;
    } else if (!vnum::roundToInt64(dv, lo, hi, n)) {
        return false;
    }
    out = static_cast<double>(n);
    return true;
}

} // namespace

// out is left untouched on every failure. Missing values, arrays and VT_UNKNOWN are refused before
// any conversion is tried.
bool VariantToDouble(const Variant& v, int type, double& out)
{
    if (v.isNoValue() || v.isArray() || v.vt() == VT_UNKNOWN)
        return false;
    double number = 0;
    // An empty optional means "not covered" and falls through to the Variant conversion; a
    // contained false is final, so an out-of-range number is not tried a second time.
    if (const auto ok = numberToDouble(v, type, number)) {
        if (*ok)
            out = number;
        return *ok;
    }
    Variant typed;
    if (auto same = sameWidth(v, type))
        typed = *same;
    else if (!v.changeType(ownType(type), typed))
        return false;
    // Text arrives here after conversion to the type's own VarType, so the limits of that type
    // apply and not just those of a double.
    bool ok = false;
    const double d = typed.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return false;
    out = d;
    return true;
}

// out is cleared first, so a failed call leaves an empty Variant and not the previous value.
// String types use only text and fail on null; the others use only number.
bool MakeVariantValue(Variant& out, int type, double number, const QString* text)
{
    out = Variant();
    if (type == PT_STRING4 || type == PT_STRINGEX) {
        if (!text)
            return false;
        out = Variant(*text);
        return true;
    }
    if (!std::isfinite(number))
        return false;
    // The fraction is dropped before the range test: 255.9 fits PT_UNSIGNEDBYTE as 255, and -0.5
    // becomes 0. The test must precede each cast, since casting a double outside the integer's
    // range is undefined.
    const double t = std::trunc(number);
    auto fits = [&](double lo, double hi) { return t >= lo && t <= hi; };
    switch (type) {
    case PT_SHORT:
        if (!fits(-32768.0, 32767.0))
            return false;
        out = Variant(static_cast<int16_t>(t));
        return true;
    case PT_INT:
        if (!fits(-2147483648.0, 2147483647.0))
            return false;
        out = Variant(static_cast<int32_t>(t));
        return true;
    case PT_UNSIGNEDSHORT:
        if (!fits(0.0, 65535.0))
            return false;
        out = Variant(static_cast<uint16_t>(t));
        return true;
    case PT_UNSIGNEDINT:
        if (!fits(0.0, 4294967295.0))
            return false;
        out = Variant(static_cast<uint32_t>(t));
        return true;
    case PT_FLOAT:
        // A float keeps its fraction, so number is tested and not t.
        if (std::fabs(number) > static_cast<double>(std::numeric_limits<float>::max()))
            return false;
        out = Variant(static_cast<float>(number));
        return true;
    case PT_BOOLEAN:
    case PT_DIGITALINPUT:
    case PT_DIGITALOUTPUT:
        // Tests number, not the truncated t, so 0.3 is true.
        out = Variant(number != 0.0);
        return true;
    case PT_BYTE:
        if (!fits(-128.0, 127.0))
            return false;
        out = Variant(static_cast<int8_t>(t));
        return true;
    case PT_UNSIGNEDBYTE:
        if (!fits(0.0, 255.0))
            return false;
        out = Variant(static_cast<uint8_t>(t));
        return true;
    default:
        // Type numbers from kFirstEnumType up are stored as 32-bit integers; any other unlisted
        // type fails.
        if (type >= kFirstEnumType) {
            if (!fits(-2147483648.0, 2147483647.0))
                return false;
            out = Variant(static_cast<int32_t>(t));
            return true;
        }
        return false;
    }
}

QString FormatNumber(double number, const QString& format)
{
    if (std::isfinite(number) && std::fabs(number) >= kNoLimit)
        return QStringLiteral("***");
    if (std::isnan(number) || std::isinf(number))
        return QStringLiteral("***");
    const DisplayFormat f = DisplayFormat::parse(format.isEmpty() ? QStringLiteral("%g") : format);
    // Asks for rounding toward zero, while FormatTypedValue uses the format's default rounding.
    // The two also differ in their placeholder, "***" here and "---" there.
    return f.format(number, DisplayFormat::Rounding::TowardZero);
}

QString FormatTypedValue(int typePar, double value, const QString& form)
{
    if (IsNoLimit(value))
        return QStringLiteral("---");
    if (typePar == PT_FLOAT) {
        const DisplayFormat f = DisplayFormat::parse(form.isEmpty() ? QStringLiteral("%g") : form);
        return f.format(value);
    }
    const QString def = typePar == PT_UNSIGNEDINT ? QStringLiteral("%u") : QStringLiteral("%d");
    const DisplayFormat f = DisplayFormat::parse(form.isEmpty() ? def : form);
    // Whole numbers are printed in full: a value outside its type's range
    // shows as it is, never wrapped to the type's width.
    const double t = std::trunc(value);
    // An int64_t ends near 9.22e18 and a cast beyond it is undefined, so the test stops slightly
    // short of that.
    if (std::fabs(t) >= 9.2e18)
        return QStringLiteral("---");
    return f.format(static_cast<int64_t>(t));
}

// nullopt says the type carries no text; an empty string says it does, but the value is out of
// range or begins with a byte that ends the text.
std::optional<QString> String4TextFromValue(int typeTarg, double value)
{
    int chars = 0;
    switch (typeTarg) {
    case PT_SHORT:
    case PT_UNSIGNEDSHORT:
        chars = 2;
        break;
    case PT_INT:
    case PT_UNSIGNEDINT:
        chars = 4;
        break;
    case PT_BYTE:
    case PT_UNSIGNEDBYTE:
        chars = 1;
        break;
    default:
        return std::nullopt;
    }
    // The range joins int32 and uint32, so a register value is accepted in either signedness.
    if (!std::isfinite(value) || value < -2147483648.0 || value > 4294967295.0)
        return QString();
    // Going through int64_t and the mask keeps the two's complement bits: -1 gives 0xFFFFFFFF,
    // where casting a negative double straight to uint32_t is undefined.
    const uint32_t bits = static_cast<uint32_t>(static_cast<int64_t>(std::trunc(value)) & 0xFFFFFFFF);
    QString text;
    // The lowest byte is the first character: 16961 is 0x4241 and reads "AB". The first zero or
    // non-ASCII byte ends the text.
    for (int i = 0; i < chars; ++i) {
        const uint32_t b = (bits >> (8 * i)) & 0xFF;
        if (b == 0 || b > 127)
            break;
        text += QChar(static_cast<char16_t>(b));
    }
    return text;
}

// Packs in the byte order String4TextFromValue reads, so "AB" gives 16961. Characters after the
// fourth are ignored, shorter text leaves the high bytes zero and empty text gives 0.
std::optional<uint32_t> String4ValueFromText(QStringView text)
{
    uint32_t v = 0;
    const int n = std::min<qsizetype>(text.size(), 4);
    for (int i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c > 255)
            return std::nullopt;
        v |= static_cast<uint32_t>(c) << (8 * i);
    }
    return v;
}

// Builds the hint from the format's conversion character; typePar matters only for PT_STRING4 and
// in the default case.
QString AcceptedForm(int typePar, const QString& form, const QString& shown)
{
    if (typePar == PT_STRING4)
        return QStringLiteral("up to four characters");
    const DisplayFormat f = DisplayFormat::parse(form);
    QString what;
    QString example;
    switch (f.conversion()) {
    case 'x':
    case 'X':
        what = QStringLiteral("a hexadecimal number");
        example = f.format(int64_t(31));
        break;
    case 'o':
        what = QStringLiteral("an octal number");
        example = f.format(int64_t(8));
        break;
    case 'c':
        return QStringLiteral("one character");
    default:
        what = typePar == PT_FLOAT ? QStringLiteral("a number with a point as the decimal sign, no grouping")
                                   : QStringLiteral("a whole number in digits");
        example = typePar == PT_FLOAT ? f.format(12.5) : f.format(int64_t(12));
        break;
    }
    double d = 0;
    // The text on display is the better example, but only if the format can parse it; a
    // placeholder that is no number must not be offered as input.
    if (!shown.trimmed().isEmpty() && f.parse(shown, d))
        example = shown.trimmed();
    return QStringLiteral("%1, for example %2").arg(what, example);
}

// Puts ready-made texts in place of printf placeholders and drops their width and precision: "Par
// %5.2f of %d%%" with "3" and "7" gives "Par 3 of 7%". A placeholder without an argument vanishes,
// and surplus arguments are ignored.
QString FillMessage(const QString& text, std::initializer_list<QString> args)
{
    QString out;
    out.reserve(text.size() + 32);
    auto arg = args.begin();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'%' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        if (text[i + 1] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        // Skips flags, width, precision and length. If no known conversion letter follows, the
        // percent sign is copied and scanning resumes right after it, so "50% of" survives. A
        // space counts as a flag, so "50% done" must be written with %%.
        qsizetype j = i + 1;
        while (j < text.size() && QStringView(u"-+ #0123456789.lhI").contains(text[j]))
            ++j;
        if (j < text.size() && QStringView(u"sdiufgxXc").contains(text[j])) {
            if (arg != args.end())
                out += *arg++;
            i = j;
            continue;
        }
        out += c;
    }
    return out;
}

bool IsNumericVersion(QStringView v)
{
    bool digit = false;
    for (QChar c : v) {
        // isDigit also accepts digits of other scripts; the ASCII bound keeps them out, because
        // CompareVersions compares character codes.
        if (c.isDigit() && c.unicode() < 128)
            digit = true;
        else if (c != u'.')
            return false;
    }
    return digit;
}

// Gives -1, 0 or 1, or nullopt if either text is not a numeric version.
std::optional<int> CompareVersions(QStringView a, QStringView b)
{
    if (!IsNumericVersion(a) || !IsNumericVersion(b))
        return std::nullopt;
    const auto pa = a.split(u'.');
    const auto pb = b.split(u'.');
    const qsizetype n = std::max(pa.size(), pb.size());
    for (qsizetype i = 0; i < n; ++i) {
        // A part one side lacks is empty, and a zero part is stripped to empty below, so 1.2
        // equals 1.2.0.
        QStringView x = i < pa.size() ? pa[i] : QStringView();
        QStringView y = i < pb.size() ? pb[i] : QStringView();
        // Compared as whole numbers of any length: drop leading zeros, then
        // the longer is larger, else the texts decide.
        while (!x.isEmpty() && x.front() == u'0')
            x = x.mid(1);
        while (!y.isEmpty() && y.front() == u'0')
            y = y.mid(1);
        // With leading zeros gone, more digits mean a larger number: 1.10 is above 1.9. No integer
        // is parsed, so long parts cannot overflow.
        if (x.size() != y.size())
            return x.size() < y.size() ? -1 : 1;
        const int c = x.compare(y);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    return 0;
}

bool IsVersionAccepted(QStringView version, QStringView templateVersion, QStringView maxVersion)
{
    // The exact match comes before any parsing, so a version that is not numeric is still accepted
    // against an identical template.
    if (templateVersion.isEmpty() || version == templateVersion)
        return true;
    if (maxVersion.isEmpty())
        return false;
    const auto lo = CompareVersions(templateVersion, version);
    const auto hi = CompareVersions(version, maxVersion);
    // Both ends are inclusive: template 1.2 and maximum 1.4 accept 1.4.0 but not 1.4.1. A text
    // that cannot be compared is refused.
    return lo && hi && *lo <= 0 && *hi <= 0;
}

} // namespace valuepath
