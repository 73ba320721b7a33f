// Variant conversions: the VariantChangeTypeEx(1033) rules that templates,
// configurations and automation clients rely on, in the C locale and again in
// a comma-decimal locale, which must change nothing.
#include "platform/Variant.h"
#include "tests/common/TestSupport.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cctype>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>

namespace {

// One conversion that is run twice, once for each locale. The text in why also becomes part of the
// gtest name once its other characters are turned into underscores, so it must stay unique after
// that step: "a-b" and "a b" would both give "a_b" and clash.
struct ConvRow {
    const char* why;
    Variant from;
    // The type asked for, which need not be the type of the result: the rows for VT_LPWSTR and
    // VT_LPSTR ask for a wide or narrow string and expect the tag that s() gives.
    VarType to;
    bool ok;
    Variant expected; // the result when ok
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The one-letter and short helpers cast the literal so that overload resolution picks the
// constructor of the wanted width. A bare Variant(5) would carry the tag of a 32-bit integer, and
// since equality includes the tag, such a row would fail although its number is right.
Variant i1(int v)
{
    return Variant(static_cast<int8_t>(v));
}
Variant ui1(int v)
{
    return Variant(static_cast<uint8_t>(v));
}
Variant i2(int v)
{
    return Variant(static_cast<int16_t>(v));
}
Variant ui2(int v)
{
    return Variant(static_cast<uint16_t>(v));
}
Variant i4(int32_t v)
{
    return Variant(v);
}
Variant ui4(uint32_t v)
{
    return Variant(v);
}
Variant s(const char* t)
{
    return Variant(t);
}
// It has to stand above kRows: objects at namespace scope in one file are initialised in the order
// of their definitions, and the rows copy this one.
const Variant kFail = Variant(); // placeholder for rows that must fail

// Rounding comes before the range check, and ties go to the even neighbour: 254.5 becomes 254 and
// fits VT_UI1, 255.5 becomes 256 and fails, and -32768.5 becomes -32768 and fits VT_I2. A true
// BOOL counts as -1, so its bits give 255 in VT_UI1 and 4294967295 in VT_UI4. R8 text has at most
// 15 significant digits and R4 text 7, hence 16777216 as R4 reads 1.677722E+07. The number
// 16777217 is 2^24 + 1, which a float cannot hold, so it lands on 16777216.
const ConvRow kRows[] = {
    // text to number, en-US notation
    { "decimal point", s("1.5"), VT_R8, true, Variant(1.5) },
    { "thousands separators", s("1,234.5"), VT_R8, true, Variant(1234.5) },
    { "a comma is a thousands separator in en-US", s("1,5"), VT_R8, true, Variant(15.0) },
    { "comma at the end", s("1,"), VT_R8, false, kFail },
    { "comma at the start", s(",5"), VT_R8, false, kFail },
    { "blanks around", s(" 12 "), VT_I4, true, i4(12) },
    { "tabs and newlines around", s("\t-7\n"), VT_I2, true, i2(-7) },
    { "plus sign", s("+5"), VT_I4, true, i4(5) },
    { "leading point", s(".5"), VT_R8, true, Variant(0.5) },
    { "trailing point", s("5."), VT_R8, true, Variant(5.0) },
    { "exponent", s("1e3"), VT_I4, true, i4(1000) },
    { "negative exponent", s("1E-3"), VT_R8, true, Variant(0.001) },
    { "exponent without digits", s("1e"), VT_R8, false, kFail },
    { "empty text", s(""), VT_I4, false, kFail },
    { "blank text", s("   "), VT_R8, false, kFail },
    { "not a number", s("abc"), VT_I4, false, kFail },
    { "trailing garbage", s("12abc"), VT_I4, false, kFail },
    { "inner blank", s("1 2"), VT_I4, false, kFail },
    { "nan is no number", s("nan"), VT_R8, false, kFail },
    { "inf is no number", s("inf"), VT_R8, false, kFail },
    { "beyond double", s("1e400"), VT_R8, false, kFail },
    { "below double reads as 0", s("1e-400"), VT_R8, true, Variant(0.0) },
    { "minus zero", s("-0"), VT_I4, true, i4(0) },
    { "hex", s("&H10"), VT_I4, true, i4(16) },
    { "hex lower case", s("&hFF"), VT_UI1, true, ui1(255) },
    { "octal", s("&O17"), VT_I4, true, i4(15) },
    { "hex without digits", s("&H"), VT_I4, false, kFail },
    { "hex is unsigned, no wrap to -1", s("&HFFFF"), VT_I2, false, kFail },
    { "bad hex digit", s("&H1G"), VT_I4, false, kFail },
    // integer ranges
    { "I2 overflow", s("40000"), VT_I2, false, kFail },
    { "I2 max", s("32767"), VT_I2, true, i2(32767) },
    { "I2 min", s("-32768"), VT_I2, true, i2(-32768) },
    { "UI4 from negative text", s("-1"), VT_UI4, false, kFail },
    { "UI4 max from text", s("4294967295"), VT_UI4, true, ui4(4294967295u) },
    { "UI4 overflow", s("4294967296"), VT_UI4, false, kFail },
    { "I4 from 2^31", s("2147483648"), VT_I4, false, kFail },
    { "text rounds half to even (down)", s("2.5"), VT_I4, true, i4(2) },
    { "text rounds half to even (up)", s("3.5"), VT_I4, true, i4(4) },
    { "negative half to even", s("-2.5"), VT_I4, true, i4(-2) },
    { "UI1 rounding overflows", s("255.5"), VT_UI1, false, kFail },
    { "UI1 rounding stays", s("254.5"), VT_UI1, true, ui1(254) },
    { "R4 overflow", s("1e39"), VT_R4, false, kFail },
    { "R4 near max", s("3.4e38"), VT_R4, true, Variant(3.4e38f) },
    // text to BOOL
    { "True", s("True"), VT_BOOL, true, Variant(true) },
    { "false any case", s("false"), VT_BOOL, true, Variant(false) },
    { "TRUE with blanks", s(" TRUE "), VT_BOOL, true, Variant(true) },
    { "zero text", s("0"), VT_BOOL, true, Variant(false) },
    { "non-zero text", s("2.5"), VT_BOOL, true, Variant(true) },
    { "yes is not a bool", s("yes"), VT_BOOL, false, kFail },
    { "True is not an integer", s("True"), VT_I4, false, kFail },
    // number to text
    { "R8 simple", Variant(1.5), VT_BSTR, true, s("1.5") },
    { "R8 0.1", Variant(0.1), VT_BSTR, true, s("0.1") },
    { "R8 15 digits", Variant(1.0 / 3.0), VT_BSTR, true, s("0.333333333333333") },
    { "R8 0.1+0.2 shows 0.3", Variant(0.1 + 0.2), VT_BSTR, true, s("0.3") },
    { "R8 15 integer digits", Variant(123456789012345.0), VT_BSTR, true, s("123456789012345") },
    { "R8 no grouping", Variant(1234567.0), VT_BSTR, true, s("1234567") },
    { "R8 1E+15", Variant(1e15), VT_BSTR, true, s("1E+15") },
    { "R8 1E+20", Variant(1e20), VT_BSTR, true, s("1E+20") },
    { "R8 three exponent digits", Variant(1.5e300), VT_BSTR, true, s("1.5E+300") },
    { "R8 0.0001 stays fixed", Variant(0.0001), VT_BSTR, true, s("0.0001") },
    { "R8 0.00001 goes exponent", Variant(0.00001), VT_BSTR, true, s("1E-05") },
    { "R8 negative small", Variant(-1.5e-7), VT_BSTR, true, s("-1.5E-07") },
    { "R8 rounds at 15 digits", Variant(0.1234567890123456), VT_BSTR, true, s("0.123456789012346") },
    { "R8 minus zero", Variant(-0.0), VT_BSTR, true, s("0") },
    { "R8 NaN", Variant(kNaN), VT_BSTR, true, s("nan") },
    { "R8 inf", Variant(kInf), VT_BSTR, true, s("inf") },
    { "R8 -inf", Variant(-kInf), VT_BSTR, true, s("-inf") },
    { "R4 0.1", Variant(0.1f), VT_BSTR, true, s("0.1") },
    { "R4 7 digits", Variant(1234567.0f), VT_BSTR, true, s("1234567") },
    { "R4 exponent", Variant(16777216.0f), VT_BSTR, true, s("1.677722E+07") },
    { "I4", i4(-42), VT_BSTR, true, s("-42") },
    { "UI4 max to text", ui4(4294967295u), VT_BSTR, true, s("4294967295") },
    { "BOOL true", Variant(true), VT_BSTR, true, s("-1") },
    { "BOOL false", Variant(false), VT_BSTR, true, s("0") },
    { "LPWSTR target gives BSTR", i4(5), VT_LPWSTR, true, s("5") },
    { "LPSTR target gives BSTR", Variant(2.5), VT_LPSTR, true, s("2.5") },
    { "VT_INT", Variant::fromInt(-3, VT_INT), VT_BSTR, true, s("-3") },
    // EMPTY and NULL
    { "EMPTY to text", Variant(), VT_BSTR, true, s("") },
    { "EMPTY to I4", Variant(), VT_I4, true, i4(0) },
    { "EMPTY to R8", Variant(), VT_R8, true, Variant(0.0) },
    { "EMPTY to BOOL", Variant(), VT_BOOL, true, Variant(false) },
    { "EMPTY to NULL", Variant(), VT_NULL, false, kFail },
    { "NULL to text", Variant::null(), VT_BSTR, false, kFail },
    { "NULL to I4", Variant::null(), VT_I4, false, kFail },
    { "NULL to EMPTY", Variant::null(), VT_EMPTY, false, kFail },
    { "NULL to NULL", Variant::null(), VT_NULL, true, Variant::null() },
    { "I4 to EMPTY", i4(1), VT_EMPTY, false, kFail },
    // R8 to integers: half to even, range after rounding
    { "R8 2.5 to I4", Variant(2.5), VT_I4, true, i4(2) },
    { "R8 3.5 to I4", Variant(3.5), VT_I4, true, i4(4) },
    { "R8 -3.5 to I4", Variant(-3.5), VT_I4, true, i4(-4) },
    { "R8 2.4999 to I4", Variant(2.4999), VT_I4, true, i4(2) },
    { "R8 32767.5 rounds out of I2", Variant(32767.5), VT_I2, false, kFail },
    { "R8 -32768.5 rounds into I2", Variant(-32768.5), VT_I2, true, i2(-32768) },
    { "R8 -0.5 rounds to UI4 0", Variant(-0.5), VT_UI4, true, ui4(0) },
    { "R8 -0.6 not UI4", Variant(-0.6), VT_UI4, false, kFail },
    { "R8 1e10 not I4", Variant(1e10), VT_I4, false, kFail },
    { "R8 NaN not I4", Variant(kNaN), VT_I4, false, kFail },
    { "R8 inf not I4", Variant(kInf), VT_I4, false, kFail },
    { "R8 1e300 not I4", Variant(1e300), VT_I4, false, kFail },
    { "R4 2.5 to I2", Variant(2.5f), VT_I2, true, i2(2) },
    // R8 to R4
    { "R8 1e39 not R4", Variant(1e39), VT_R4, false, kFail },
    { "R8 inf not R4", Variant(kInf), VT_R4, false, kFail },
    { "R8 FLT_MAX fits R4", Variant(static_cast<double>(FLT_MAX)), VT_R4, true, Variant(FLT_MAX) },
    { "R8 tiny to R4 is 0", Variant(1e-50), VT_R4, true, Variant(0.0f) },
    // to BOOL
    { "I4 0 to BOOL", i4(0), VT_BOOL, true, Variant(false) },
    { "I4 5 to BOOL", i4(5), VT_BOOL, true, Variant(true) },
    { "R8 0.25 to BOOL", Variant(0.25), VT_BOOL, true, Variant(true) },
    { "R8 NaN not BOOL", Variant(kNaN), VT_BOOL, false, kFail },
    // from BOOL
    { "BOOL true to I2", Variant(true), VT_I2, true, i2(-1) },
    { "BOOL true to R8", Variant(true), VT_R8, true, Variant(-1.0) },
    { "BOOL true to UI1 is all ones", Variant(true), VT_UI1, true, ui1(255) },
    { "BOOL true to UI4 is all ones", Variant(true), VT_UI4, true, ui4(4294967295u) },
    { "BOOL false to UI2", Variant(false), VT_UI2, true, ui2(0) },
    // integer to integer
    { "I4 -1 not UI4", i4(-1), VT_UI4, false, kFail },
    { "I4 70000 not UI2", i4(70000), VT_UI2, false, kFail },
    { "I4 65535 to UI2", i4(65535), VT_UI2, true, ui2(65535) },
    { "I4 128 not I1", i4(128), VT_I1, false, kFail },
    { "I4 -128 to I1", i4(-128), VT_I1, true, i1(-128) },
    { "UI4 3e9 not I4", ui4(3000000000u), VT_I4, false, kFail },
    { "UI4 to UINT", ui4(7), VT_UINT, true, Variant::fromInt(7, VT_UINT) },
    { "I4 to R4 rounds to float", i4(16777217), VT_R4, true, Variant(16777216.0f) },
    // types that convert only to themselves
    { "ERROR not I4", Variant::error(5), VT_I4, false, kFail },
    { "ERROR to ERROR", Variant::error(5), VT_ERROR, true, Variant::error(5) },
    { "I4 not ERROR", i4(5), VT_ERROR, false, kFail },
    { "object not text", Variant::fromObject(nullptr), VT_BSTR, false, kFail },
    { "array not text", Variant(std::vector<Variant> { i4(1) }), VT_BSTR, false, kFail },
    { "nothing converts to VT_VARIANT", i4(1), VT_VARIANT, false, kFail },
    { "same type is a copy", s("abc"), VT_BSTR, true, s("abc") },
};

// The parameter is an index into kRows and not the row itself, so the test body and the name
// generator below can both look up the same row.
class VariantConversion : public ::testing::TestWithParam<std::tuple<size_t, std::string>> { };

// The order matters: switch both locales, convert, put Qt's default back, and only then check. The
// conversion is the one step that has to run under the foreign locale.
TEST_P(VariantConversion, FollowsTheOleRules)
{
    const auto [index, locale] = GetParam();
    const ConvRow& row = kRows[index];
    // It needs a name to last through the conversion; an unnamed temporary would be destroyed at
    // the end of its own statement.
    ScopedCLocale scoped(locale.c_str());
    // A fatal check, because without the comma-decimal locale the row would run under another one
    // and pass without having tested anything new.
    ASSERT_TRUE(scoped.ok()) << "locale " << locale << " is missing (scripts/install-deps.sh creates it)";
    // A default-constructed QLocale copies the current default, so this must come before
    // setDefault; afterwards it would capture the test's own locale.
    const QLocale oldQtLocale;
    // Qt keeps its default locale apart from the C library's. Both are switched so that a
    // conversion leaning on either one would show a decimal comma here.
    QLocale::setDefault(QLocale(QString::fromStdString(locale)));

    // The start value is a text that no row expects. An empty Variant would not do, because a
    // failed conversion that wrongly cleared its output would then look the same as one that left
    // it alone.
    const Variant sentinel(QStringLiteral("untouched"));
    Variant out = sentinel;
    const bool ok = row.from.changeType(row.to, out);
    // Restored before the first check on the result, since a failing ASSERT returns from the
    // function at once and would leave the foreign default in place for the tests that follow.
    QLocale::setDefault(oldQtLocale);

    SCOPED_TRACE(row.why);
    // Fatal, because the branches below rely on it: for a row that must fail, expected is only a
    // placeholder and has no meaning to compare with.
    ASSERT_EQ(ok, row.ok);
    if (!row.ok) {
        EXPECT_EQ(out, sentinel) << "a failed conversion must leave the output alone";
        return;
    }
    // Compared with the tag of the expected value and not with row.to, as the string targets give
    // another tag than the one asked for. Equality below covers the tag too, but this line names a
    // wrong type directly.
    EXPECT_EQ(out.vt(), row.expected.vt());
    EXPECT_EQ(out, row.expected) << "got " << VariantToCString(out).toStdString() << ", want "
                                 << VariantToCString(row.expected).toStdString();
}

// Each row is paired with both locales, so a new row in kRows gives two tests without a change
// here.
INSTANTIATE_TEST_SUITE_P(Table, VariantConversion,
    ::testing::Combine(::testing::Range<size_t>(0, std::size(kRows)),
        ::testing::Values(std::string("C"), std::string("de_DE.UTF-8"))),
    [](const auto& info) {
        // A gtest name may hold only letters, digits and underscores. "R8 1E+15" becomes
        // "R8_1E_15" and, with the suffix for the locale, "R8_1E_15_C".
        std::string name = kRows[std::get<0>(info.param)].why;
        for (char& c : name) {
            // The cast is needed because isalnum is undefined for negative values, which a plain
            // char can have for bytes above 127.
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        // The locale gets a short suffix of its own, since "de_DE.UTF-8" has a point and a hyphen
        // that the name may not contain.
        return name + (std::get<1>(info.param) == "C" ? "_C" : "_de_DE");
    });

// This cannot be a table row: -0.0 == 0.0 is true in floating point, so an equality check would
// accept either sign. Only signbit tells them apart.
TEST(Variant, MinusZeroTextReadsAsPlusZero)
{
    Variant out;
    ASSERT_TRUE(Variant("-0").changeType(VT_R8, out));
    EXPECT_FALSE(std::signbit(out.r8()));
}

// NaN passes from R8 to R4 while infinity is refused in the table. It stands outside the table
// because NaN is unequal to itself, so a row expecting it could not pass.
TEST(Variant, NaNKeepsNaNInR4)
{
    Variant out;
    ASSERT_TRUE(Variant(kNaN).changeType(VT_R4, out));
    EXPECT_TRUE(std::isnan(out.r4()));
}

// Every value of at most 15 significant digits survives R8 -> text -> R8,
// which is what stored configurations depend on.
TEST(Variant, FifteenDigitTextsRoundTrip)
{
    // The longest entries have exactly 15 significant digits, the most that the R8 text form
    // keeps. A value with 16 digits may come back changed, as the table row that ends in 3456 and
    // is shown rounded to 346 makes plain.
    const double values[] = { 0.1, -2.5, 1e-5, 1234.5678, 123456789012345.0, 9.87654321098765e-200, 1.5e300,
        6.02214076e23, 299792458.0, -0.000123 };
    for (const char* locale : { "C", "de_DE.UTF-8" }) {
        // Made inside the loop so that it is destroyed at the end of each pass, before the next
        // locale is set.
        ScopedCLocale scoped(locale);
        ASSERT_TRUE(scoped.ok());
        for (double v : values) {
            const QString text = Variant(v).toString();
            bool ok = false;
            // Exact comparison is meant here, without a tolerance: reading the text must give back
            // the very same double.
            EXPECT_EQ(Variant(text).toDouble(&ok), v) << text.toStdString() << " in " << locale;
            EXPECT_TRUE(ok);
        }
    }
}

// A failed conversion returns 0 or an empty text, which are also valid results, so ok is the only
// way to tell. The one variable is reused on purpose: each call has to write it, on success as
// well as on failure, or the stale value from the call before would show.
TEST(Variant, ConvenienceConversionsReportFailure)
{
    bool ok = true;
    EXPECT_EQ(Variant("abc").toInt(&ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(Variant("1.5").toDouble(&ok), 1.5);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Variant::null().toString(&ok), QString());
    EXPECT_FALSE(ok);
    EXPECT_EQ(Variant(2.5).toInt(&ok), 2);
    EXPECT_TRUE(ok);
}

// The raw accessors do not convert: the I2 value -5 read through i4() gives 0 and not -5. Some
// types share an accessor, as an ERROR code is read through i4() and a VT_UINT through ui4(),
// where -1 appears as 4294967295.
TEST(Variant, RawAccessorsAnswerOnlyTheirOwnType)
{
    const Variant v(static_cast<int16_t>(-5));
    EXPECT_EQ(v.i2(), -5);
    EXPECT_EQ(v.i4(), 0);
    EXPECT_EQ(v.r8(), 0.0);
    EXPECT_TRUE(v.bstr().isEmpty());
    EXPECT_EQ(Variant::error(-2147467259).i4(), -2147467259);
    EXPECT_EQ(Variant(true).boolVal(), VARIANT_TRUE);
    EXPECT_EQ(Variant::fromInt(-1, VT_UINT).ui4(), 4294967295u);
    // 300 - 256 = 44. fromInt does not check the range, in contrast to changeType, which refuses
    // to put 128 into VT_I1.
    EXPECT_EQ(Variant::fromInt(300, VT_UI1).ui1(), 44) << "cut to the type's width as a C cast";
    EXPECT_EQ(Variant::fromInt(2, VT_R8), Variant(2.0));
}

// After b = a, a write through b must not reach a. A caller that wants to change elements has to
// go through arrayForWrite, which gives b its own elements before the write.
TEST(Variant, ArraysAreCopiedOnWrite)
{
    Variant a(std::vector<Variant> { Variant(1), Variant("x") });
    Variant b = a;
    b.arrayForWrite()[0] = Variant(2);
    EXPECT_EQ(a.array()[0], Variant(1));
    EXPECT_EQ(b.array()[0], Variant(2));
    EXPECT_NE(a, b);
    EXPECT_EQ(VariantToCString(a), QStringLiteral("[1, x]"));
}

// Equality does no conversion: the tag counts, text is compared with its case, and EMPTY differs
// from NULL. NaN follows the floating-point rule and differs even from itself.
TEST(Variant, EqualityNeedsTheSameType)
{
    EXPECT_NE(Variant(1), Variant(static_cast<int16_t>(1)));
    EXPECT_NE(Variant("abc"), Variant("ABC"));
    EXPECT_EQ(Variant(), Variant());
    EXPECT_NE(Variant(), Variant::null());
    EXPECT_NE(Variant(kNaN), Variant(kNaN));
}

// This function also answers for values that changeType refuses to turn into text: NULL and ERROR
// get a readable form here, so a trace or a failure message can show any row of the table.
TEST(Variant, TextForTraces)
{
    EXPECT_EQ(VariantToCString(Variant()), QString());
    EXPECT_EQ(VariantToCString(Variant::null()), QStringLiteral("null"));
    EXPECT_EQ(VariantToCString(Variant::error(5)), QStringLiteral("error 5"));
    EXPECT_EQ(VariantToCString(Variant(0.5)), QStringLiteral("0.5"));
}

struct RoundRow {
    double v;
    int64_t lo, hi;
    bool ok;
    int64_t expected;
};

// The upper limit is the delicate one. INT64_MAX is 2^63 - 1, which a double cannot hold and which
// becomes 2^63 when converted, so a plain "not greater than" test in double would let 2^63
// through, and the cast after it would be undefined. The lower limit -2^63 is exact and fits.
TEST(Variant, RoundToInt64Limits)
{
    const RoundRow rows[] = {
        { 0.5, 0, 10, true, 0 },
        { 1.5, 0, 10, true, 2 },
        { -1.5, -10, 10, true, -2 },
        { 4503599627370497.0, INT64_MIN, INT64_MAX, true, 4503599627370497 }, // 2^52 + 1: no fraction
        { 9223372036854775808.0, INT64_MIN, INT64_MAX, false, 0 }, // 2^63 does not fit
        { -9223372036854775808.0, INT64_MIN, INT64_MAX, true, INT64_MIN },
        { 10.5, 0, 10, true, 10 },
        { 11.5, 0, 10, false, 0 },
    };
    for (const auto& r : rows) {
        // No row expects 77, so finding it afterwards proves that a refused value did not write to
        // out.
        int64_t out = 77;
        EXPECT_EQ(vnum::roundToInt64(r.v, r.lo, r.hi, out), r.ok) << r.v;
        EXPECT_EQ(out, r.ok ? r.expected : 77) << r.v;
    }
}

} // namespace
