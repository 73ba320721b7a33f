/*
 * Converts parameter values between Variants, doubles, raw drive numbers and texts, and checks
 * them against limits, type ranges and version bounds. A double is the common form, and non-finite
 * numbers or magnitudes from kNoLimit up count as no usable value in most checks. The integer
 * rules rest on one table, so range checks, Variant conversions and packed texts agree on width
 * and sign. Failure is reported through the result and does not throw here. The functions need no
 * call order; the one mutable state is a per-thread cache of parsed formats.
 */
#include "document/ValuePath.h"

#include "platform/DisplayFormat.h"

#include <QList>

#include <array>
#include <cmath>
#include <limits>

namespace valuepath {

bool IsFinite(double v)
{
    return std::isfinite(v);
}

// NaN and both infinities count as no limit too, so a caller that gets false here holds a finite
// number.
bool IsNoLimit(double v)
{
    return !std::isfinite(v) || std::fabs(v) >= kNoLimit;
}

namespace {

// The integer data types with their device type and width. A value of the
// other signedness of the same width holds the same register bits: the
// drive keeps two's complement.
struct IntKind {
    int type;
    VarType vt;
    int bits;
    bool isSigned;

    // The shifts are done in 64 bits so that the 32-bit kinds do not overflow. Sixteen signed bits
    // give -32768 to 32767, 32 unsigned bits give 0 to 4294967295, and a double holds each of
    // these exactly.
    int64_t lo() const { return isSigned ? -(int64_t(1) << (bits - 1)) : 0; }
    int64_t hi() const { return isSigned ? (int64_t(1) << (bits - 1)) - 1 : (int64_t(1) << bits) - 1; }
    // n's low bits read as this kind, as a C cast does.
    int64_t wrap(int64_t n) const
    {
        // For 16 bits the span is 65536: a signed kind turns 65535 into 65535 - 65536 = -1, and an
        // unsigned kind turns -1 into 65535 through the mask alone.
        const int64_t span = int64_t(1) << bits;
        n &= span - 1;
        return isSigned && n > hi() ? n - span : n;
    }
};

// Both lookups below search this table, so a type left out of it is treated as non-integer: no
// range from TypeRangeOf, and no packed text from String4TextFromValue.
constexpr IntKind kIntKinds[] = {
    { PT_SHORT, VT_I2, 16, true },
    { PT_INT, VT_I4, 32, true },
    { PT_UNSIGNEDSHORT, VT_UI2, 16, false },
    { PT_UNSIGNEDINT, VT_UI4, 32, false },
    { PT_BYTE, VT_I1, 8, true },
    { PT_UNSIGNEDBYTE, VT_UI1, 8, false },
};

// Null means not an integer type. Enumeration types are not mapped here; MakeVariantValue replaces
// them with PT_INT before it asks.
const IntKind* intKindOf(int type)
{
    for (const IntKind& k : kIntKinds)
        if (k.type == type)
            return &k;
    return nullptr;
}

// The kind of a device type; VT_INT and VT_UINT are 32 bits wide.
const IntKind* intKindOfVt(VarType vt)
{
    // Without this mapping a VT_INT of -1 read as PT_UNSIGNEDINT would find no source kind, miss
    // the reinterpretation to 4294967295 and fail the range check instead.
    if (vt == VT_INT)
        vt = VT_I4;
    else if (vt == VT_UINT)
        vt = VT_UI4;
    for (const IntKind& k : kIntKinds)
        if (k.vt == vt)
            return &k;
    return nullptr;
}

} // namespace

TypeRange TypeRangeOf(int typePar)
{
    if (const IntKind* k = intKindOf(typePar))
        return { true, static_cast<double>(k->lo()), static_cast<double>(k->hi()) };
    return {};
}

// Blank text, text that is no decimal number and a number at or beyond kNoLimit all give nullopt,
// so a caller cannot tell a missing limit from an unreadable one.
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
    // Twelve significant digits print every 32-bit limit in full; plain %g would turn 4294967295
    // into 4.29497e+09.
    return DisplayFormat::parse(QStringLiteral("%.12g")).format(*limit);
}

// Limits are only filled in or tightened, never widened. For PT_SHORT, no minimum and a maximum of
// 100000 become -32768 and 32767, while a maximum of 500 stays. Types without a range leave both
// untouched.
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

// Half a unit of the last digit the format shows: 0.5 for an integer format, 0.5 / 100 = 0.005 for
// %.2f. A float format without a stated precision gives 0, as does a call without forceIntoLimits.
double ValueTolerance(const QString& form, bool forceIntoLimits)
{
    if (!forceIntoLimits)
        return 0.0;
    const DisplayFormat f = DisplayFormat::parse(form);
    if (f.isIntegerConversion())
        return 0.5;
    if (f.isFloatConversion()) {
        const int n = f.precision();
        if (n < 0)
            return 0.0;
        return 0.5 / std::pow(10.0, n);
    }
    return 0.0;
}

// Limits are inclusive and widened by the tolerance: with a maximum of 10 and a tolerance of 0.5,
// 10.5 is in range and 10.6 is AboveMax. A missing limit is not checked on its side.
LimitCheck CheckLimits(
    double value, std::optional<double> min, std::optional<double> max, double tolerance, bool allowEqual)
{
    if (IsNoLimit(value))
        return LimitCheck::NotFinite;
    // Unless allowEqual is set, an equal pair such as 0 and 0 means that no limits are set, so any
    // finite value below kNoLimit in magnitude passes. With allowEqual the pair is enforced and
    // admits just that value, give or take the tolerance.
    const bool haveBoth = min && max;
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

// A scale of 0 acts as 1, so an unset scale does not reduce every value to the offset. With scale
// 10 and offset 5, 2.5 becomes 30. On overflow `raw` keeps its old content.
bool ScaleToRaw(double value, double scale, double offs, double& raw)
{
    if (scale == 0.0)
        scale = 1.0;
    const double r = scale * value + offs;
    if (!std::isfinite(r))
        return false;
    raw = r;
    return true;
}

// Floats get the kNoLimit bounds here, whereas TypeRangeOf reports them as unbounded.
TypeRange DriveTypeRange(int typeTarg)
{
    if (typeTarg == PT_FLOAT)
        return { true, -kNoLimit, kNoLimit };
    return TypeRangeOf(typeTarg);
}

bool FitsDriveType(int typeTarg, double raw)
{
    if (!std::isfinite(raw))
        return false;
    const TypeRange r = DriveTypeRange(typeTarg);
    // Fractions are refused, not rounded: 12.5 does not fit PT_SHORT. This also holds for
    // non-float types without a range, which then accept any finite whole number.
    if (typeTarg != PT_FLOAT && raw != std::trunc(raw))
        return false;
    if (!r.bounded)
        return true;
    return raw >= r.lo && raw <= r.hi;
}

// Zero means that the type has no device type here. Booleans travel as VT_I2, unlike in
// MakeVariantValue, which builds a BOOL Variant for them.
int TypeToDeviceType(int type)
{
    if (const IntKind* k = intKindOf(type))
        return k->vt;
    switch (type) {
    case PT_BOOLEAN:
        return VT_I2;
    case PT_FLOAT:
        return VT_R4;
    default:
        return 0;
    }
}

namespace {

// The conversion of VariantToDouble for a number or BOOL, without the
// Variants of changeType and toDouble: a block read converts every value it
// brings. The same rules: the other signedness of the same width is
// reinterpreted; otherwise an integer out of the type's range fails (BOOL
// true to an unsigned type is all ones), R4 and R8 round half to even.
// nullopt for a source it does not cover (text), which takes the Variant way.
std::optional<bool> numberToDouble(const Variant& v, int type, double& out)
{
    // False means the source was covered but failed, which VariantToDouble must not retry through
    // changeType. `out` may then hold a non-finite number, so the caller copies it only on true.
    bool isInt = true;
    int64_t iv = 0;
    double dv = 0;
    switch (v.vt()) {
    case VT_I1:
        iv = v.i1();
        break;
    case VT_UI1:
        iv = v.ui1();
        break;
    case VT_I2:
        iv = v.i2();
        break;
    case VT_UI2:
        iv = v.ui2();
        break;
    case VT_I4:
    case VT_INT:
        iv = v.i4();
        break;
    case VT_UI4:
    case VT_UINT:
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
    const IntKind* to = intKindOf(type);
    if (!to) {
        out = isInt ? static_cast<double>(iv) : dv;
        return std::isfinite(out);
    }
    // Only equal widths are reinterpreted: a VT_I2 of -1 becomes 65535 for PT_UNSIGNEDSHORT, but a
    // VT_I4 of -1 falls through to the range check and fails. BOOL has no kind and falls through
    // as well.
    const IntKind* from = intKindOfVt(v.vt());
    if (from && from->bits == to->bits && from->isSigned != to->isSigned) {
        out = static_cast<double>(to->wrap(iv));
        return true;
    }
    const int64_t lo = to->lo();
    const int64_t hi = to->hi();
    int64_t n = 0;
    if (isInt) {
        // A lower bound of 0 marks an unsigned target, where BOOL true becomes the highest value,
        // 255 for eight bits.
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

// `out` is written only on success, so a caller's earlier value survives a failed conversion.
bool VariantToDouble(const Variant& v, int type, double& out)
{
    if (v.isNoValue() || v.isArray() || v.vt() == VT_UNKNOWN)
        return false;
    double number = 0;
    if (const auto ok = numberToDouble(v, type, number)) {
        if (*ok)
            out = number;
        return *ok;
    }
    // Text and the other sources numberToDouble leaves: VariantChangeType's
    // rules to the type's own width, a double for any other type.
    const IntKind* k = intKindOf(type);
    Variant typed;
    if (!v.changeType(k ? k->vt : VT_R8, typed))
        return false;
    bool ok = false;
    const double d = typed.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return false;
    out = d;
    return true;
}

// `out` is cleared first, so a refusal leaves an empty Variant and not the previous value. The
// string types need `text` and ignore `number`; the other types do the reverse.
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
    // The range check comes after the cut toward zero, so 255.9 passes for PT_UNSIGNEDBYTE as 255,
    // and 256 is refused.
    const double t = std::trunc(number);
    // Integer types: the whole number, refused when it does not fit (never
    // cut to the type's width); enumerations travel as VT_I4.
    const IntKind* k = intKindOf(type >= kFirstEnumType ? PT_INT : type);
    if (k) {
        if (t < static_cast<double>(k->lo()) || t > static_cast<double>(k->hi()))
            return false;
        // The step through int64_t is needed because 4294967295 does not fit int32_t, and
        // converting such a double directly is undefined. The narrowing then keeps the 32 bits,
        // and k->vt tells how to read them.
        out = Variant::fromInt(static_cast<int32_t>(static_cast<int64_t>(t)), k->vt);
        return true;
    }
    switch (type) {
    case PT_FLOAT:
        // Checked before the cast, since a double beyond the float range has no defined
        // conversion.
        if (std::fabs(number) > static_cast<double>(std::numeric_limits<float>::max()))
            return false;
        out = Variant(static_cast<float>(number));
        return true;
    case PT_BOOLEAN:
    case PT_DIGITALINPUT:
    case PT_DIGITALOUTPUT:
        out = Variant(number != 0.0);
        return true;
    default:
        return false;
    }
}

namespace {

// The parsed format of a text, kept for the last few texts of this thread
// (DisplayFormat applies from any thread; the cache is the thread's own).
const DisplayFormat& parsedFormat(QStringView text)
{
    // Without `used`, an empty text would match a slot that was never filled.
    struct Slot {
        bool used = false;
        QString text;
        DisplayFormat format;
    };
    thread_local std::array<Slot, 8> cache;
    thread_local size_t next = 0;
    for (const Slot& s : cache)
        if (s.used && s.text == text)
            return s.format;
    // Slots are replaced in turn, whether recently hit or not. The returned reference stays good
    // only until its slot is reused, so callers format at once and do not keep it. The text is
    // copied because the view may not outlive the call.
    Slot& s = cache[next];
    next = (next + 1) % cache.size();
    s.used = true;
    s.text = text.toString();
    s.format = DisplayFormat::parse(s.text);
    return s.format;
}

} // namespace

QString FormatNumber(double number, QStringView format)
{
    if (std::isfinite(number) && std::fabs(number) >= kNoLimit)
        return QStringLiteral("***");
    if (std::isnan(number) || std::isinf(number))
        return QStringLiteral("***");
    const DisplayFormat& f = parsedFormat(format.isEmpty() ? QStringView(u"%g") : format);
    // This asks for rounding toward zero, while FormatTypedValue uses the formatter's default, so
    // the two can print different last digits for one value. Their placeholders differ too: ***
    // here, --- there.
    return f.format(number, DisplayFormat::Rounding::TowardZero);
}

QString FormatTypedValue(int typePar, double value, QStringView form)
{
    if (IsNoLimit(value))
        return QStringLiteral("---");
    if (typePar == PT_FLOAT)
        return parsedFormat(form.isEmpty() ? QStringView(u"%g") : form).format(value);
    const QStringView def = typePar == PT_UNSIGNEDINT ? QStringView(u"%u") : QStringView(u"%d");
    const DisplayFormat& f = parsedFormat(form.isEmpty() ? def : form);
    // Whole numbers are printed in full: a value outside its type's range
    // shows as it is, never wrapped to the type's width.
    const double t = std::trunc(value);
    // Just below 2^63, about 9.22e18, the cast to int64_t would stop being defined.
    if (std::fabs(t) >= 9.2e18)
        return QStringLiteral("---");
    return f.format(static_cast<int64_t>(t));
}

// nullopt says the type is not an integer type; an empty string says the value does not fit 32
// bits or its first byte is no usable character. The width limits the length, so a 16-bit type
// gives at most two characters.
std::optional<QString> String4TextFromValue(int typeTarg, double value)
{
    const IntKind* k = intKindOf(typeTarg);
    if (!k)
        return std::nullopt;
    const int chars = k->bits / 8;
    if (!std::isfinite(value) || value < -2147483648.0 || value > 4294967295.0)
        return QString();
    // The lowest byte is the first character: 16961 is 0x4241 and gives "AB". Going through
    // int64_t lets negative values keep their two's complement bits.
    const uint32_t bits = static_cast<uint32_t>(static_cast<int64_t>(std::trunc(value)) & 0xFFFFFFFF);
    QString text;
    for (int i = 0; i < chars; ++i) {
        const uint32_t b = (bits >> (8 * i)) & 0xFF;
        if (b == 0 || b > 127)
            break;
        text += QChar(static_cast<char16_t>(b));
    }
    return text;
}

// Packs in the same byte order, so "AB" gives 0x41 + 0x42 * 256 = 16961. Empty text gives 0, and
// characters after the fourth are ignored without an error.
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

// Builds the hint from the parameter's own format, so the sample looks like the values displayed:
// with %x, 31 appears as 1f.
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
    // The shown text replaces the sample only if this format can parse it, which keeps
    // placeholders such as --- out of the hint.
    if (!shown.trimmed().isEmpty() && f.parse(shown, d))
        example = shown.trimmed();
    return QStringLiteral("%1, for example %2").arg(what, example);
}

// Fills printf-style placeholders with ready texts in order; flags, width and precision are
// skipped, not applied. Too few arguments leave nothing in the placeholder's place, and surplus
// ones are dropped. Inserted texts are not scanned again, so they may contain percent signs.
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
        qsizetype j = i + 1;
        // A space counts as a flag, so a literal percent sign before a word must be doubled: in
        // "100% done" the "% d" is taken as a placeholder.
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
        // isDigit also accepts digits of other scripts, hence the ASCII test. At least one digit
        // is required, so empty text and lone dots are not versions.
        if (c.isDigit() && c.unicode() < 128)
            digit = true;
        else if (c != u'.')
            return false;
    }
    return digit;
}

// Parts are compared as numbers: 1.10 is above 1.9 because "10" is longer than "9". A missing part
// equals zero, so 1.2 and 1.2.0 are equal. nullopt means that one side is not numeric.
std::optional<int> CompareVersions(QStringView a, QStringView b)
{
    if (!IsNumericVersion(a) || !IsNumericVersion(b))
        return std::nullopt;
    const auto pa = a.split(u'.');
    const auto pb = b.split(u'.');
    const qsizetype n = std::max(pa.size(), pb.size());
    for (qsizetype i = 0; i < n; ++i) {
        QStringView x = i < pa.size() ? pa[i] : QStringView();
        QStringView y = i < pb.size() ? pb[i] : QStringView();
        // Compared as whole numbers of any length: drop leading zeros, then
        // the longer is larger, else the texts decide.
        while (!x.isEmpty() && x.front() == u'0')
            x = x.mid(1);
        while (!y.isEmpty() && y.front() == u'0')
            y = y.mid(1);
        if (x.size() != y.size())
            return x.size() < y.size() ? -1 : 1;
        const int c = x.compare(y);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    return 0;
}

// Identical text is accepted even when it is not numeric. Otherwise a maximum is required and both
// ends are inclusive: template 2.1 with maximum 2.10 accepts 2.9 and refuses 3.0. A non-numeric
// version or bound in that comparison refuses.
bool IsVersionAccepted(QStringView version, QStringView templateVersion, QStringView maxVersion)
{
    if (templateVersion.isEmpty() || version == templateVersion)
        return true;
    if (maxVersion.isEmpty())
        return false;
    const auto lo = CompareVersions(templateVersion, version);
    const auto hi = CompareVersions(version, maxVersion);
    return lo && hi && *lo <= 0 && *hi <= 0;
}

} // namespace valuepath
