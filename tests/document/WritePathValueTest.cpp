// The pure rules of the write path: limits bounded by the data type, the
// tolerance of FORCEINTOLIMITS, equal limits, non-finite values, "no limit"
// through its text, raw rounding and checked conversions to drive types.
#include "document/ValuePath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace valuepath;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const std::optional<double> none;

// Each row gives the limits as stored text, so a case runs through the same parsing as a limit
// from a document; empty text stands for a limit that was not given.
struct LimitRow {
    const char* why;
    int typePar;
    const char* pmin;
    const char* pmax;
    const char* form;
    bool force; // FORCEINTOLIMITS
    bool allowEqual;
    double value;
    LimitCheck expected;
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// LimitRow. Without it a failing row would be shown as raw bytes.
void PrintTo(const LimitRow& c, std::ostream* os)
{
    *os << c.why;
}

class LimitTable : public ::testing::TestWithParam<LimitRow> { };

TEST_P(LimitTable, Check)
{
    const LimitRow& r = GetParam();
    auto min = ParseLimitText(QString::fromUtf8(r.pmin));
    auto max = ParseLimitText(QString::fromUtf8(r.pmax));
    // Bounding comes after parsing because it works on the parsed limits in place. Type 1 with two
    // empty texts ends up with -32768 and 32767, which is why 32768 is AboveMax although the row
    // names no maximum.
    BoundLimitsByType(r.typePar, min, max);
    // With the option on, "%.2f" gives 0.005, so a maximum of 5 lets 5.004 through and stops
    // 5.006. With it off the tolerance is 0 and 5.004 already fails.
    const double t = ValueTolerance(QString::fromUtf8(r.form), r.force);
    EXPECT_EQ(CheckLimits(r.value, min, max, t, r.allowEqual), r.expected) << r.why;
}

// Equal limits of 10 and 10 switch the check off, so 99 passes, unless allowEqual makes them a
// real range of one value. A limit wider than the type is narrowed: type 8 with a maximum of 1000
// still refuses 128. NaN compares false with every limit and would slip through plain less-than
// tests, so NotFinite has to be decided first, even where equal limits turn the range off.
INSTANTIATE_TEST_SUITE_P(WritePath, LimitTable,
    ::testing::Values(LimitRow { "inside", 5, "0", "10", "%g", false, false, 5, LimitCheck::InRange },
        LimitRow { "above", 5, "0", "10", "%g", false, false, 10.5, LimitCheck::AboveMax },
        LimitRow { "below", 5, "0", "10", "%g", false, false, -0.1, LimitCheck::BelowMin },
        LimitRow { "equal limits mean none", 5, "10", "10", "%g", false, false, 99, LimitCheck::InRange },
        LimitRow { "equal limits allowed", 5, "10", "10", "%g", false, true, 99, LimitCheck::AboveMax },
        LimitRow { "tolerance half a digit", 5, "0", "5", "%.2f", true, false, 5.004, LimitCheck::InRange },
        LimitRow { "beyond the tolerance", 5, "0", "5", "%.2f", true, false, 5.006, LimitCheck::AboveMax },
        LimitRow { "no tolerance without the option", 5, "0", "5", "%.2f", false, false, 5.004,
            LimitCheck::AboveMax },
        LimitRow { "integer format: half", 1, "0", "5", "%d", true, false, 5.4, LimitCheck::InRange },
        LimitRow { "short without maximum", 1, "", "", "%d", false, false, 32768, LimitCheck::AboveMax },
        LimitRow { "short top", 1, "", "", "%d", false, false, 32767, LimitCheck::InRange },
        LimitRow { "unsigned short below 0", 3, "", "", "%d", false, false, -1, LimitCheck::BelowMin },
        LimitRow { "max beyond the type", 8, "-5", "1000", "%d", false, false, 128, LimitCheck::AboveMax },
        LimitRow { "byte unsigned top", 9, "", "", "%d", false, false, 256, LimitCheck::AboveMax },
        LimitRow { "unsigned int top", 4, "", "", "%u", false, false, 4294967296.0, LimitCheck::AboveMax },
        LimitRow { "float unbounded", 5, "", "", "%g", false, false, 1e30, LimitCheck::InRange },
        LimitRow {
            "no limit text", 5, "3.40282346639e+38", "", "%g", false, false, -1e30, LimitCheck::InRange },
        LimitRow {
            "garbage limit text is none", 5, "12abc", "", "%g", false, false, -1e30, LimitCheck::InRange },
        LimitRow { "NaN never passes", 5, "", "", "%g", false, false, kNaN, LimitCheck::NotFinite },
        LimitRow { "infinity never passes", 2, "", "", "%d", false, false, kInf, LimitCheck::NotFinite },
        LimitRow {
            "no value is not a value", 5, "", "", "%g", false, false, kNoLimit, LimitCheck::NotFinite },
        LimitRow {
            "equal limits do not let NaN in", 5, "1", "1", "%g", false, false, kNaN, LimitCheck::NotFinite }),
    [](const auto& info) { return "row" + std::to_string(info.index); });

TEST(WritePathLimits, NoLimitSurvivesItsText)
{
    // The largest float written as "%.12g" reads back below itself and
    // would become a real limit; it is stored as empty text instead.
    EXPECT_EQ(LimitText(kNoLimit), QString());
    EXPECT_EQ(LimitText(-kNoLimit), QString());
    EXPECT_FALSE(ParseLimitText(LimitText(kNoLimit)).has_value());
    // The 12-digit and the full-length spelling parse to different doubles, so comparing for
    // equality with one constant would miss one of them. Both signs count as no limit.
    EXPECT_FALSE(ParseLimitText(u"3.40282346639e+38").has_value());
    EXPECT_FALSE(ParseLimitText(u"-3.4028234663852886e38").has_value());
    // Qt's number parsing accepts these words, so a successful conversion alone does not make a
    // usable limit.
    EXPECT_FALSE(ParseLimitText(u"nan").has_value());
    EXPECT_FALSE(ParseLimitText(u"inf").has_value());
    // Dereferencing an empty optional is undefined, so the test has to stop here if the text did
    // not parse.
    ASSERT_TRUE(ParseLimitText(LimitText(12.5)).has_value());
    EXPECT_EQ(*ParseLimitText(LimitText(12.5)), 12.5);
    // The text holds fewer digits than a double: 0.30000000000000004 is written as 0.3. A computed
    // limit can therefore come back slightly changed, while 12.5 returns exactly.
    EXPECT_EQ(LimitText(0.1 + 0.2), QStringLiteral("0.3"));
    EXPECT_EQ(*ParseLimitText(u" -7 "), -7.0);
    EXPECT_FALSE(ParseLimitText(u"1,5").has_value()) << "never grouped or locale-dependent";
}

// The tolerance is half a unit of the last decimal shown: two decimals give 0.5 * 0.01 = 0.005.
// Integer conversions show whole numbers and give 0.5.
TEST(WritePathLimits, ToleranceByDisplayFormat)
{
    EXPECT_DOUBLE_EQ(ValueTolerance(QStringLiteral("%.2f"), true), 0.005);
    // Only the digits after the point count. The exponent is ignored, so the tolerance is an
    // absolute 0.05 whatever the size of the value.
    EXPECT_DOUBLE_EQ(ValueTolerance(QStringLiteral("%.1e"), true), 0.05);
    EXPECT_DOUBLE_EQ(ValueTolerance(QStringLiteral("%f"), true), 0.0) << "no point: no tolerance";
    EXPECT_DOUBLE_EQ(ValueTolerance(QStringLiteral("%X"), true), 0.5);
    EXPECT_DOUBLE_EQ(ValueTolerance(QStringLiteral("%.1f rpm"), true), 0.05) << "a unit after the conversion";
    EXPECT_DOUBLE_EQ(ValueTolerance(QStringLiteral("%s"), true), 0.0);
    EXPECT_DOUBLE_EQ(ValueTolerance(QStringLiteral("%.2f"), false), 0.0);
}

struct RawRow {
    int typeTarg;
    double raw;
    bool ok;
    // Compared only when ok is true; the zeros in the refused rows are fillers.
    double out;
};

void PrintTo(const RawRow& c, std::ostream* os)
{
    *os << "typeTarg " << c.typeTarg << " raw " << c.raw;
}

class RawRoundTable : public ::testing::TestWithParam<RawRow> { };

TEST_P(RawRoundTable, Round)
{
    const RawRow& r = GetParam();
    // No row expects this start value, so a call that reports success without writing its result
    // is caught.
    double out = -12345;
    EXPECT_EQ(RoundRawValue(r.typeTarg, r.raw, out), r.ok) << r.raw;
    if (r.ok)
        EXPECT_EQ(out, r.out) << r.raw;
}

// The bias is added and the fraction then cut off: 2.5 + 0.45555555 = 2.95555555 gives 2, while
// 2.6 gives 3.05555555 and so 3. Negative values mirror this. Type 5 keeps its fraction. Values
// outside the type's range are refused rather than clamped, as 4294967296 for type 4 shows.
INSTANTIATE_TEST_SUITE_P(WritePath, RawRoundTable,
    ::testing::Values(RawRow { 1, 2.5, true, 2 }, // bias 0.45555555, not 0.5
        RawRow { 1, 2.6, true, 3 }, RawRow { 1, -2.5, true, -2 }, RawRow { 1, -2.6, true, -3 },
        RawRow { 5, 2.5, true, 2.5 }, RawRow { 3, 7, true, 7 },
        RawRow { 4, 4294967295.0, true, 4294967295.0 }, RawRow { 4, 4294967296.0, false, 0 },
        RawRow { 2, -2147483649.0, false, 0 }, RawRow { 1, kNaN, false, 0 }, RawRow { 5, kInf, false, 0 }),
    [](const auto& info) { return "row" + std::to_string(info.index); });

// A value fits only if the type can hold it unchanged, so 1.5 is refused for type 1 and accepted
// for type 5. For type 5, 1e39 is a finite double but lies beyond the largest float, about 3.4e38.
TEST(WritePathRaw, DriveTypeRefusesWhatItCannotCarry)
{
    struct Row {
        int type;
        double raw;
        bool fits;
    } rows[] = {
        { 1, 32767, true },
        { 1, 32768, false }, // would be written as its low bits (-32768)
        { 1, -32768, true },
        { 3, 65535, true },
        { 3, -1, false },
        { 8, -129, false },
        { 9, 255, true },
        { 9, 256, false },
        { 2, 2147483648.0, false },
        { 4, -1, false },
        { 4, 4294967295.0, true },
        { 1, 1.5, false },
        { 5, 1.5, true },
        { 5, kNaN, false },
        { 5, 1e39, false },
    };
    for (const Row& r : rows)
        EXPECT_EQ(FitsDriveType(r.type, r.raw), r.fits) << "type " << r.type << " raw " << r.raw;
}

TEST(WritePathRaw, ScalingRoundTrip)
{
    double raw = 0, value = 0;
    // The offset is added after scaling: 12.34 * 100 + 5 = 1239. The way back subtracts it first:
    // (1239 - 5) / 100 = 12.34.
    ASSERT_TRUE(ScaleToRaw(12.34, 100, 5, raw));
    EXPECT_DOUBLE_EQ(raw, 1239);
    ASSERT_TRUE(RawToValue(raw, 100, 5, value));
    EXPECT_DOUBLE_EQ(value, 12.34);
    ASSERT_TRUE(ScaleToRaw(7, 0, 1, raw)) << "scale 0 counts as 1";
    EXPECT_EQ(raw, 8);
    // The product overflows a double to infinity, which has to be reported as a failure instead of
    // being handed on as a raw value.
    EXPECT_FALSE(ScaleToRaw(1e308, 1e10, 0, raw));
    EXPECT_FALSE(RawToValue(kNaN, 1, 0, value));
}

TEST(WritePathRaw, MakeVariantValueIsChecked)
{
    Variant v;
    // The fraction is dropped towards zero here, unlike in RoundRawValue, which would turn -5.9
    // into -6. Callers that want rounding have to do it beforehand.
    ASSERT_TRUE(MakeVariantValue(v, 1, -5.9));
    EXPECT_EQ(v.vt(), VT_I2);
    EXPECT_EQ(v.i2(), -5) << "integer types truncate";
    EXPECT_FALSE(MakeVariantValue(v, 1, 40000)) << "no low bits of a value out of range";
    // The same variant held -5 before. A failed call empties it, so a caller that overlooks the
    // result does not go on with the old value.
    EXPECT_TRUE(v.isEmpty());
    EXPECT_FALSE(MakeVariantValue(v, 9, -1));
    EXPECT_FALSE(MakeVariantValue(v, 5, kNaN));
    EXPECT_FALSE(MakeVariantValue(v, 5, 1e39));
    ASSERT_TRUE(MakeVariantValue(v, 4, 4294967295.0));
    EXPECT_EQ(v.ui4(), 4294967295u);
    ASSERT_TRUE(MakeVariantValue(v, 6, 5));
    EXPECT_EQ(v.vt(), VT_BOOL);
    // VARIANT_TRUE is -1, so a nonzero number such as 5 must be mapped to it and not copied.
    EXPECT_EQ(v.boolVal(), VARIANT_TRUE);
    ASSERT_TRUE(MakeVariantValue(v, 104, 3));
    EXPECT_EQ(v.vt(), VT_I4);
    EXPECT_FALSE(MakeVariantValue(v, 20, 0)) << "a string needs its text";
    const QString text = QStringLiteral("AB");
    // Here the value comes from the text, and the numeric argument 0 plays no part in the result.
    ASSERT_TRUE(MakeVariantValue(v, 7, 0, &text));
    EXPECT_EQ(v.bstr(), text);
    EXPECT_FALSE(MakeVariantValue(v, 12, 1));
}

TEST(WritePathRaw, String4ValueOfText)
{
    // The first character goes into the lowest byte: 'A' is 0x41 and 'B' is 0x42, giving 0x4241.
    // Empty text is a valid 0, not a failure.
    EXPECT_EQ(String4ValueFromText(u"AB"), 0x4241u);
    EXPECT_EQ(String4ValueFromText(u"ABCDEF"), 0x44434241u) << "four characters at most";
    EXPECT_EQ(String4ValueFromText(u""), 0u);
    // U+20AC lies above 0xFF. The text is refused rather than reduced to the low byte of its
    // character.
    EXPECT_FALSE(String4ValueFromText(u"\u20ac").has_value());
}

} // namespace
