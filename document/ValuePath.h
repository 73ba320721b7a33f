// Pure helpers of the parameter value path: limits and their texts, the
// tolerance of a limit check, scaling and rounding of raw values, checked
// conversions between doubles, drive types and Variants, value texts and
// firmware version texts. No document, no device, no script: each takes
// values and answers values, so that tests can run them as tables.
//
// Rules that every entry point of the value path relies on:
// - NaN and infinities are never a value: every check refuses them.
// - The largest float (kNoLimit) stands for "no limit" and "no value"; any
//   magnitude at or above it counts as none. A limit of none is stored as
//   empty text, so it survives a round trip through the limit texts.
// - A double becomes an integer only through a checked conversion: a value
//   that does not fit the drive's type is refused, never cut to its low bits.
#pragma once

#include "database/Records.h"
#include "platform/Variant.h"

#include <QString>
#include <QStringView>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>

// What a value text or a limit names: the kind of FormatParValue and of the
// script's value texts; GetParLimit, UpdateDynLimit and the forced values
// take Min and Max.
namespace valuekind {
enum : int {
    Value = 0,
    Min = 1,
    Max = 2,
    Default = 3,
};
} // namespace valuekind

namespace valuepath {

// The order the device library takes a block transfer's items in: by
// index, then by subindex; a text (VT_BSTR) has its index to itself, so
// items at a text's index keep their order. Sorted stably; a list in which
// every item may follow the one before it (templates mostly list their
// parameters so; a text alone at its index) is what the sort would leave,
// and is not sorted again. `item(element)` gives what has `index`,
// `subindex` and `vartype`.
template <typename It, typename Item = std::identity>
void SortForBlock(It first, It last, Item item = {})
{
    const auto misplaced = [&item](const auto& a, const auto& b) {
        const auto& x = item(a);
        const auto& y = item(b);
        if (x.index != y.index)
            return x.index > y.index;
        return x.vartype == VT_BSTR || y.vartype == VT_BSTR || x.subindex > y.subindex;
    };
    if (std::adjacent_find(first, last, misplaced) == last)
        return;
    std::stable_sort(first, last, [&item](const auto& a, const auto& b) {
        const auto& x = item(a);
        const auto& y = item(b);
        if (x.index != y.index)
            return x.index < y.index;
        return x.vartype != VT_BSTR && y.vartype != VT_BSTR && x.subindex < y.subindex;
    });
}

// FLT_MAX as a double: "no limit", "no value".
constexpr double kNoLimit = 3.4028234663852886e38;

// Enumerations carry their own number as data-type code, from this one on.
constexpr int kFirstEnumType = 100;
// Booleans and enumerations: the value is an entry of a value list.
inline bool IsListType(int typePar)
{
    return typePar == PT_BOOLEAN || typePar >= kFirstEnumType;
}

// True for NaN, infinities and magnitudes at or above kNoLimit.
bool IsNoLimit(double v);
bool IsFinite(double v);

// ---- limits -------------------------------------------------------------

// The range of a value type (typePar) that bounds its limits.
struct TypeRange {
    bool bounded = false;
    double lo = 0;
    double hi = 0;
};
TypeRange TypeRangeOf(int typePar);

// A limit text: empty, not wholly a number, not finite, or of a magnitude
// at or above kNoLimit gives none (nullopt).
std::optional<double> ParseLimitText(QStringView text);
// The text a dynamic limit is stored as: "%.12g", empty for none.
QString LimitText(std::optional<double> limit);
// Bounds min and max by the range of typePar: none or beyond the range
// becomes the range's end.
void BoundLimitsByType(int typePar, std::optional<double>& min, std::optional<double>& max);

// Half a displayed digit of the display format when FORCEINTOLIMITS is set,
// else 0: by the format's conversion, e/E/f/g/G give 0.5 / 10^precision
// (no precision given: 0), integer conversions 0.5, anything else 0.
double ValueTolerance(const QString& form, bool forceIntoLimits);

enum class LimitCheck {
    InRange,
    BelowMin,
    AboveMax,
    NotFinite, // NaN, infinity or kNoLimit and beyond: never a value
};
// Equal limits mean "no limits" unless allowEqual.
LimitCheck CheckLimits(
    double value, std::optional<double> min, std::optional<double> max, double tolerance, bool allowEqual);

// ---- raw values ---------------------------------------------------------

// raw = scale x value + offs. A scale of 0 counts as 1 (the record's scale
// is mended by the caller). False for a non-finite result.
bool ScaleToRaw(double value, double scale, double offs, double& raw);
// value = (raw - offs) / scale, scale 0 counting as 1. Inline, as the next
// one: a block read runs them for every value.
inline bool RawToValue(double raw, double scale, double offs, double& value)
{
    if (scale == 0.0)
        scale = 1.0;
    const double v = (raw - offs) / scale;
    if (!std::isfinite(v))
        return false;
    value = v;
    return true;
}

// Every type but float: a value that is not whole moves away from zero
// by 0.45555555 and is truncated. False when the value is not finite or the
// result does not fit 32 bits (signed or unsigned).
inline bool RoundRawValue(int typeTarg, double raw, double& out)
{
    if (!std::isfinite(raw))
        return false;
    if (typeTarg == PT_FLOAT) {
        out = raw;
        return true;
    }
    double r = raw;
    if (r != std::trunc(r))
        r = std::trunc(r + (r > 0 ? 0.45555555 : -0.45555555));
    // 32 bits, signed or unsigned: the widest a drive value can be.
    if (r < -2147483648.0 || r > 4294967295.0)
        return false;
    out = r;
    return true;
}

// The range a drive type (typeTarg) can carry; unbounded for float, strings
// and codes without a numeric layout.
TypeRange DriveTypeRange(int typeTarg);
// False when raw is not finite, not whole (for integer types) or outside
// the drive type's range.
bool FitsDriveType(int typeTarg, double raw);

// The device library's VARIANT type of a data type: 1 and 6 -> VT_I2,
// 2 -> VT_I4, 3 -> VT_UI2, 4 -> VT_UI4, 5 -> VT_R4, 8 -> VT_I1, 9 -> VT_UI1,
// any other -> 0.
int TypeToDeviceType(int type);

// A value read from the drive, brought to the type's own width and sign,
// then to a double. False when it is no value (empty, null, error, text that
// is not a number) or does not convert: a failed read, never a 0.
bool VariantToDouble(const Variant& v, int type, double& out);

// The Variant that carries number (or text for types 7 and 20) to the drive
// for a data type: 1 VT_I2, 2 VT_I4, 3 VT_UI2, 4 VT_UI4, 5 VT_R4, 6/10/11
// VT_BOOL, 7/20 VT_BSTR, 8 VT_I1, 9 VT_UI1, 100 and above VT_I4. Integer
// types take the number truncated toward zero. False (out cleared) for
// other types, a missing text, a non-finite number or one that does not fit.
bool MakeVariantValue(Variant& out, int type, double number, const QString* text = nullptr);

// ---- value texts --------------------------------------------------------

// A number through a display format: kNoLimit (and beyond) gives "***";
// a format with an integer conversion takes the number truncated; any other
// format the double; an empty format is "%g". Through DisplayFormat only.
QString FormatNumber(double number, QStringView format);

// The value text of a numeric type (kinds 0 and 3 of FormatParValue): "---"
// for kNoLimit and non-finite values; otherwise the type's own integer
// (1 as 16-bit signed, 3 16-bit unsigned, 8 8-bit signed, 9 8-bit unsigned,
// 4 with default format "%u", others "%d"; truncated toward zero and printed
// whole, never wrapped to the type's width) or the double (5) through `form`
// ("%g" when empty). A format is parsed once per thread and kept (the last
// few formats), since thousands of parameters share a handful.
QString FormatTypedValue(int typePar, double value, QStringView form);

// string4: the characters of a value's bytes, lowest first, ending at the
// first byte that is 0 or above 127; typeTarg 1/3 give up to 2, 2/4 up to 4,
// 8/9 one character. Other typeTarg: nullopt (keep the stored text).
std::optional<QString> String4TextFromValue(int typeTarg, double value);
// string4: the value of a text, character i shifted left by 8 x i, for the
// first four characters (characters above 255 are refused: nullopt).
std::optional<uint32_t> String4ValueFromText(QStringView text);

// What a user may type into the value field of a parameter (typePar) shown
// with a display format, for the message that refuses a text: "a decimal
// number with a point ..., for example 12.50". The example is `shown` (the
// field's text) when it reads back through the format, else one the format
// makes.
QString AcceptedForm(int typePar, const QString& form, const QString& shown);

// Fills the printf-style place holders (%s, %d, %i, %u, %f, %g) of a string
// table text in order with ready texts; "%%" is a percent sign. Never
// interprets the arguments as formats.
QString FillMessage(const QString& text, std::initializer_list<QString> args);

// ---- firmware versions --------------------------------------------------

// Only digits and points, at least one digit.
bool IsNumericVersion(QStringView v);
// Component by component ("1.10" > "1.9"; "1.2" == "1.2.0"). Both must be
// numeric versions: nullopt otherwise. Negative, 0 or positive.
std::optional<int> CompareVersions(QStringView a, QStringView b);
// The firmware check after connecting: accepted when the template gives no
// version, the version equals it, or a maximum is given and
// template <= version <= maximum (numeric versions only).
bool IsVersionAccepted(QStringView version, QStringView templateVersion, QStringView maxVersion);

} // namespace valuepath
