// Display formats from templates and pages: hostile formats fall back and say
// so, ordinary ones print as printf would in the C locale, and typed texts
// read back through the same description, in any process locale.
#include "platform/DisplayFormat.h"
#include "tests/common/TestSupport.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <tuple>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The C and a comma-decimal locale: every table runs in both.
const char* const kLocales[] = { "C", "de_DE.UTF-8" };

// GoogleTest accepts only ASCII letters, digits and underscores in a parameter name, so each other
// byte of the row's description becomes an underscore: "n is refused" in the C locale gives
// n_is_refused_C. Names must also be unique within a suite, so two descriptions may not differ in
// punctuation alone. A locale other than "C" gets the German ending, so a third locale needs an
// ending of its own here.
std::string testName(const char* why, const std::string& locale)
{
    std::string name = why;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name + (locale == "C" ? "_C" : "_de_DE");
}

// Switches the C library's locale and Qt's default locale together and puts both back at the end
// of the scope. old_ is declared first and default-constructed, so it holds Qt's default from
// before the constructor body replaces it.
class LocaleScope {
public:
    explicit LocaleScope(const std::string& name)
        : c_(name.c_str())
    {
        QLocale::setDefault(QLocale(QString::fromStdString(name)));
    }
    ~LocaleScope() { QLocale::setDefault(old_); }
    // Tells whether the C locale could be set. A test asserts this before it checks any text,
    // since a machine without the German locale would otherwise run the row under the wrong one.
    bool ok() const { return c_.ok(); }

private:
    QLocale old_;
    ScopedCLocale c_;
};

// ---------------------------------------------------------------------------
// Formatting

enum class Kind { Int, Float };

// One call of format() and the text it must give. The kind picks the overload: Int goes through
// int64_t, Float through double.
struct FormatRow {
    const char* why;
    const char* format;
    Kind kind;
    double value; // an Int row passes it as int64_t
    // False means that the format is refused: the number then appears in the default form, and
    // error() must hold a reason.
    bool valid;
    // Null where the text is built in the test from kMaxWidth instead of being spelled out here.
    const char* expected;
};

// Some results rest on rules that differ between conversions. Hex of -1 has 8 digits because the
// value fits 32 bits, while -2^40 does not and shows all 16. The char row passes 322, whose low
// byte is 66, so it prints B. "%.0f" of 2.5 gives 2, as printf sends ties to the even digit, but
// "%d" of the float 12.5 gives 13, as that rounding sends halves away from zero.
const FormatRow kFormatRows[] = {
    // hostile or unusable: the default (%g / %d) alone, no prefix or suffix
    { "s on a float", "%s", Kind::Float, 1.5, false, "1.5" },
    { "s on an integer", "%s", Kind::Int, 7, false, "7" },
    { "n is refused", "%n", Kind::Int, 5, false, "5" },
    { "n after text", "value %n", Kind::Float, 2.25, false, "2.25" },
    { "two conversions", "%d%d", Kind::Int, 5, false, "5" },
    { "two conversions on a float", "%d and %f", Kind::Float, 1.25, false, "1.25" },
    { "no conversion", "abc", Kind::Float, 2.5, false, "2.5" },
    { "only a literal percent", "100%%", Kind::Int, 3, false, "3" },
    { "lone percent at the end", "100%", Kind::Int, 3, false, "3" },
    { "pointer", "%p", Kind::Int, 16, false, "16" },
    { "star width", "%*d", Kind::Int, 4, false, "4" },
    { "star precision", "%.*f", Kind::Float, 0.5, false, "0.5" },
    { "positional", "%1$d", Kind::Int, 9, false, "9" },
    { "huge width", "%999999999d", Kind::Int, 1, false, "1" },
    { "huge precision", "%.999999999f", Kind::Float, 1, false, "1" },
    { "width just above the cap", "%101d", Kind::Int, 1, false, "1" },
    { "hex float", "%a", Kind::Float, 1, false, "1" },
    { "percent with a width", "%5%", Kind::Int, 1, false, "1" },
    { "unknown type", "%k", Kind::Float, 1e20, false, "1e+20" },
    { "empty", "", Kind::Float, 0.1, false, "0.1" },
    // ordinary
    { "float format on an integer", "%.1f rpm", Kind::Int, 12, true, "12.0 rpm" },
    { "float format on a float", "%.1f rpm", Kind::Float, 12.34, true, "12.3 rpm" },
    { "literal percent after", "%5.2f%%", Kind::Float, 3.14159, true, " 3.14%" },
    { "literal percent before", "%% %d", Kind::Int, 50, true, "% 50" },
    { "hex", "%x", Kind::Int, 255, true, "ff" },
    { "hex of a negative int", "%X", Kind::Int, -1, true, "FFFFFFFF" },
    { "hex below int32", "%x", Kind::Int, -1099511627776.0, true, "ffffff0000000000" },
    { "hex alternate", "%#x", Kind::Int, 255, true, "0xff" },
    { "zero padded float", "%08.3f", Kind::Float, -3.14159, true, "-003.142" },
    { "plus", "%+d", Kind::Int, 5, true, "+5" },
    { "plus on a negative", "%+d", Kind::Int, -5, true, "-5" },
    { "exponent", "%e", Kind::Float, 12345.678, true, "1.234568e+04" },
    { "upper general small", "%G", Kind::Float, 0.00001234, true, "1.234E-05" },
    { "upper general large", "%G", Kind::Float, 1e20, true, "1E+20" },
    { "char", "%c", Kind::Int, 65, true, "A" },
    { "char keeps the low byte", "%c", Kind::Int, 256 + 66, true, "B" },
    { "char NUL prints nothing", "[%c]", Kind::Int, 0, true, "[]" },
    { "unsigned of -1", "%u", Kind::Int, -1, true, "4294967295" },
    { "left justified", "%-6d|", Kind::Int, 42, true, "42    |" },
    { "zero padded negative", "%06d", Kind::Int, -42, true, "-00042" },
    { "space flag", "% d", Kind::Int, 42, true, " 42" },
    { "integer precision", "%.3d", Kind::Int, 7, true, "007" },
    { "octal alternate", "%#o", Kind::Int, 8, true, "010" },
    { "general drops zeros", "%g", Kind::Float, 100000, true, "100000" },
    { "general goes exponent", "%g", Kind::Float, 1000000, true, "1e+06" },
    { "general alternate keeps zeros", "%#g", Kind::Float, 1.5, true, "1.50000" },
    { "fixed ties to even like printf", "%.0f", Kind::Float, 2.5, true, "2" },
    { "fixed alternate point", "%#.0f", Kind::Float, 3, true, "3." },
    { "negative zero", "%+.2f", Kind::Float, -0.0, true, "-0.00" },
    { "four conversions with length modifiers", "%ld / %lld / %hd / %I64d", Kind::Int, 1, false, "1" },
    { "l modifier", "%ld", Kind::Int, 2147483648.0, true, "2147483648" },
    { "I64 modifier", "%I64d", Kind::Int, -3, true, "-3" },
    { "lf", "%lf", Kind::Float, 0.5, true, "0.500000" },
    { "width at the cap", "%100d", Kind::Int, 1, true, nullptr },
    { "non-ASCII literals", "Temp: %d \u00b0C", Kind::Int, 21, true, "Temp: 21 \u00b0C" },
    { "inf", "%f", Kind::Float, kInf, true, "inf" },
    { "inf is not zero padded", "%08.2f", Kind::Float, -kInf, true, "    -inf" },
    { "nan upper", "%E", Kind::Float, kNaN, true, "NAN" },
    // an integer conversion takes a float rounded, never its bits
    { "d on a float rounds", "%d", Kind::Float, 12.5, true, "13" },
    { "d on a negative float rounds", "%d", Kind::Float, -12.5, true, "-13" },
    { "d on a float below half", "%d", Kind::Float, 12.49, true, "12" },
    { "d on a float beyond 32 bits", "%d", Kind::Float, 3e9, true, "3000000000" },
    { "d on a float beyond 64 bits uses g", "%d kW", Kind::Float, 1e30, true, "1e+30 kW" },
    { "d on NaN uses g", "%5d", Kind::Float, kNaN, true, "  nan" },
    { "x on a float", "%04X", Kind::Float, 254.6, true, "00FF" },
    { "c on a float", "%c", Kind::Float, 65.2, true, "A" },
};

// The parameter is a pair: the index of a row in kFormatRows and the name of the locale to run it
// in.
class DisplayFormatTable : public ::testing::TestWithParam<std::tuple<size_t, std::string>> { };

// Parses the row's format, checks that validity and error text agree, then formats the value
// through the overload its kind asks for. A refused format is still used for formatting, because
// the fallback text is part of what is tested.
TEST_P(DisplayFormatTable, FormatsOrFallsBack)
{
    const FormatRow& row = kFormatRows[std::get<0>(GetParam())];
    LocaleScope locale(std::get<1>(GetParam()));
    ASSERT_TRUE(locale.ok());

    // The formats are read as UTF-8 since one row has a degree sign in its literal text.
    const DisplayFormat f = DisplayFormat::parse(QString::fromUtf8(row.format));
    ASSERT_EQ(f.isValid(), row.valid) << f.error().toStdString();
    EXPECT_EQ(f.error().isEmpty(), row.valid) << "a fallback must say why";
    const QString text
        = row.kind == Kind::Int ? f.format(static_cast<int64_t>(row.value)) : f.format(row.value);
    // The row with "%100d" prints 1 right-aligned at the largest width allowed, so the text is
    // kMaxWidth - 1 blanks and the digit. The row with "%101d" is refused, which pins the cap from
    // the other side.
    if (row.expected)
        EXPECT_EQ(text, QString::fromUtf8(row.expected));
    else
        EXPECT_EQ(text, QString(DisplayFormat::kMaxWidth - 1, u' ') + u'1');
}

// Range leaves out its end, so the indexes run from 0 to the last row, and Combine pairs each with
// both locales. A new row in the table is picked up without a change here.
INSTANTIATE_TEST_SUITE_P(Table, DisplayFormatTable,
    ::testing::Combine(::testing::Range<size_t>(0, std::size(kFormatRows)),
        ::testing::Values(std::string("C"), std::string("de_DE.UTF-8"))),
    [](const auto& info) {
        return testName(kFormatRows[std::get<0>(info.param)].why, std::get<1>(info.param));
    });

TEST(DisplayFormat, DescribesWhatItParsed)
{
    // The format holds two flags, a width, a precision, a length modifier that leaves the
    // conversion at 'f', and a doubled percent that counts as one literal character in the suffix.
    const DisplayFormat f = DisplayFormat::parse(QStringLiteral("Speed: %-+8.2lf rpm %%"));
    ASSERT_TRUE(f.isValid());
    EXPECT_EQ(f.conversion(), 'f');
    EXPECT_TRUE(f.isFloatConversion());
    EXPECT_FALSE(f.isIntegerConversion());
    EXPECT_EQ(f.width(), 8);
    EXPECT_EQ(f.precision(), 2);
    EXPECT_EQ(f.prefix(), QStringLiteral("Speed: "));
    EXPECT_EQ(f.suffix(), QStringLiteral(" rpm %"));
    // "+3.14" takes 5 of the 8 columns, and the minus flag puts the 3 missing blanks behind it.
    // The suffix brings a blank of its own, which makes 4 before "rpm".
    EXPECT_EQ(f.format(3.14159), QStringLiteral("Speed: +3.14    rpm %"));

    // A refused format drops its conversion and literal text, so that no half of it reaches the
    // screen, but source() still returns what was written.
    const DisplayFormat bad = DisplayFormat::parse(QStringLiteral("x %d %d"));
    EXPECT_EQ(bad.conversion(), '\0');
    EXPECT_TRUE(bad.prefix().isEmpty());
    EXPECT_EQ(bad.source(), QStringLiteral("x %d %d"));
    EXPECT_FALSE(DisplayFormat().isValid());
}

// Integer conversions of a float round to the nearest whole number unless the caller asks for
// TowardZero, which cuts the fraction: 12.7 gives 13 by default and 12 on request, and -12.7 gives
// -12.
TEST(DisplayFormat, TruncationOnRequest)
{
    const DisplayFormat f = DisplayFormat::parse(QStringLiteral("%d"));
    EXPECT_EQ(f.format(12.7, DisplayFormat::Rounding::TowardZero), QStringLiteral("12"));
    EXPECT_EQ(f.format(-12.7, DisplayFormat::Rounding::TowardZero), QStringLiteral("-12"));
    EXPECT_EQ(f.format(12.7), QStringLiteral("13"));
}

// Every combination of flags, width, precision and type that the templates
// can use prints what glibc's printf prints in the C locale. The formats here
// are the test's own constants, never outside input.
TEST(DisplayFormat, MatchesPrintfInTheCLocale)
{
    const char* flagSets[] = { "", "-", "+", " ", "#", "0", "-+", "+0", " 0", "#0", "-#" };
    const char* widths[] = { "", "1", "8", "15" };
    const char* precisions[] = { "", ".", ".0", ".1", ".3", ".12" };
    const char intTypes[] = { 'd', 'i', 'u', 'o', 'x', 'X' };
    const char floatTypes[] = { 'e', 'E', 'f', 'g', 'G' };
    // These values stay within 32 bits. The unsigned conversions are compared with the value cast
    // to unsigned int, and format() prints a negative number below that range with 64 bits
    // instead, so a smaller value would not match.
    const long long ints[] = { 0, 1, -1, 7, 42, -42, 255, 65535, -32768, 2147483647, -2147483647 - 1 };
    const double floats[] = { 0.0, -0.0, 1.0, -1.5, 0.1, 2.5, 123.456, -0.000123456, 1e-5, 99999.95, 1e15,
        6.02214076e23, -1.7976931348623157e308, 5e-324,
        // Whole numbers on both sides of 2^53 (%f prints those below it from their integer).
        -42.0, 65535.0, 9007199254740991.0, 9007199254740992.0, -9007199254740993.0, 1e17 };
    // snprintf takes its decimal point from the process locale, so the reference side needs the C
    // locale for the whole run.
    LocaleScope c("C");
    int compared = 0;
    for (const char* flags : flagSets) {
        for (const char* width : widths) {
            for (const char* precision : precisions) {
                for (char type : intTypes) {
                    // The angle brackets make padding visible in a failure message and send each
                    // pattern through the prefix and suffix code as well.
                    const std::string pattern = std::string("<%") + flags + width + precision + type + ">";
                    // The reference value is a long long, so its pattern needs the "ll" modifier;
                    // with a plain "%d" snprintf would read an argument of the wrong type. The
                    // pattern under test stays without it.
                    const std::string cPattern
                        = std::string("<%") + flags + width + precision + "ll" + type + ">";
                    const DisplayFormat f = DisplayFormat::parse(QString::fromStdString(pattern));
                    ASSERT_TRUE(f.isValid()) << pattern;
                    for (long long v : ints) {
                        // Unsigned conversions see an int, as the old programs passed them.
                        const long long cValue
                            = (type == 'd' || type == 'i') ? v : static_cast<unsigned int>(v);
                        char expected[256];
                        std::snprintf(expected, sizeof expected, cPattern.c_str(), cValue);
                        EXPECT_EQ(f.format(static_cast<int64_t>(v)).toStdString(), expected)
                            << pattern << " " << v;
                        ++compared;
                    }
                }
                for (char type : floatTypes) {
                    const std::string pattern = std::string("<%") + flags + width + precision + type + ">";
                    const DisplayFormat f = DisplayFormat::parse(QString::fromStdString(pattern));
                    ASSERT_TRUE(f.isValid()) << pattern;
                    for (double v : floats) {
                        // The longest text comes from the largest negative double under "%.12f": a
                        // sign, 309 digits, the point, 12 decimals and two brackets make 325
                        // characters, so 512 bytes hold it with its terminator.
                        char expected[512];
                        std::snprintf(expected, sizeof expected, pattern.c_str(), v);
                        EXPECT_EQ(f.format(v).toStdString(), expected) << pattern << " " << v;
                        ++compared;
                    }
                }
            }
        }
    }
    // Guards against a list or loop that was emptied by mistake, which would let the test pass
    // without comparing much. The lists give 11 * 4 * 6 = 264 patterns per type, times 6 * 11
    // integer and 5 * 20 float cases, which is 43824 comparisons.
    EXPECT_GT(compared, 10000);
}

// ---------------------------------------------------------------------------
// Variants and texts

TEST(DisplayFormat, FormatsVariantsByTheirType)
{
    // The variant's own type decides the path: numbers are formatted, text that reads as a number
    // is converted first, and other text is shown unchanged.
    const DisplayFormat d = DisplayFormat::parse(QStringLiteral("%d"));
    const DisplayFormat f2 = DisplayFormat::parse(QStringLiteral("%.2f"));
    const DisplayFormat u = DisplayFormat::parse(QStringLiteral("%u"));
    EXPECT_EQ(d.format(Variant(static_cast<int16_t>(-5))), QStringLiteral("-5"));
    // True counts as -1, the value that VARIANT_TRUE has in COM, and not as 1.
    EXPECT_EQ(d.format(Variant(true)), QStringLiteral("-1"));
    EXPECT_EQ(d.format(Variant(2.5)), QStringLiteral("3"));
    EXPECT_EQ(f2.format(Variant(1.5f)), QStringLiteral("1.50"));
    EXPECT_EQ(f2.format(Variant("12.5")), QStringLiteral("12.50")) << "numeric text in en-US";
    // Grouping commas are accepted in a variant's text and vanish from the result. Text typed by a
    // user is stricter: the parse table below refuses "1,234".
    EXPECT_EQ(f2.format(Variant("1,234.5")), QStringLiteral("1234.50"));
    EXPECT_EQ(d.format(Variant("abc")), QStringLiteral("abc")) << "other text as it stands";
    // An unsigned 32-bit value must not turn into -1 on its way to the integer conversion.
    EXPECT_EQ(u.format(Variant(4294967295u)), QStringLiteral("4294967295"));
    // Empty, null and error variants have no number to show, so they give an empty text rather
    // than a zero.
    EXPECT_EQ(d.format(Variant()), QString());
    EXPECT_EQ(d.format(Variant::null()), QString());
    EXPECT_EQ(d.format(Variant::error(5)), QString());
    // A default-constructed format is not valid, yet it still formats in the fallback form, so a
    // caller need not test isValid() first.
    EXPECT_EQ(DisplayFormat().format(Variant(0.1)), QStringLiteral("0.1"));
    EXPECT_EQ(DisplayFormat().format(Variant(7)), QStringLiteral("7"));
}

// A single "%s" makes a text format: isText() is true while isValid() stays false, because
// validity speaks for numbers only. Its prefix, suffix, width and precision apply to texts, and a
// number still gets the bare fallback.
TEST(DisplayFormat, TextFormats)
{
    const DisplayFormat s = DisplayFormat::parse(QStringLiteral("[%-5s]"));
    EXPECT_FALSE(s.isValid());
    EXPECT_TRUE(s.isText());
    EXPECT_EQ(s.formatText(QStringLiteral("ab")), QStringLiteral("[ab   ]"));
    EXPECT_EQ(s.format(Variant("ab")), QStringLiteral("[ab   ]"));
    EXPECT_EQ(s.format(1.5), QStringLiteral("1.5")) << "numbers still fall back";
    // The precision of a text conversion is the largest number of characters taken, so "abcd" is
    // cut to "ab".
    EXPECT_EQ(DisplayFormat::parse(QStringLiteral("%.2s")).formatText(QStringLiteral("abcd")),
        QStringLiteral("ab"));
    // Percent signs in the text are plain characters and are not read as conversions. The 4
    // characters get one blank in front to fill the width of 5.
    EXPECT_EQ(DisplayFormat::parse(QStringLiteral("%5s")).formatText(QStringLiteral("%n%s")),
        QStringLiteral(" %n%s"));
    // A numeric format given plain text returns the text as it is, and two "%s" are refused just
    // like two numeric conversions.
    EXPECT_EQ(
        DisplayFormat::parse(QStringLiteral("%d")).formatText(QStringLiteral("abc")), QStringLiteral("abc"));
    EXPECT_FALSE(DisplayFormat::parse(QStringLiteral("%s%s")).isText());
}

// ---------------------------------------------------------------------------
// Reading typed texts back

struct ParseRow {
    const char* why;
    const char* format;
    const char* text;
    bool ok;
    // Read only when ok is true; in a refused row the output must keep its start value.
    double expected;
};

// Literal text around the number is optional, and in the suffix neither case nor the blank
// matters, but nothing else may remain. Hex takes a sign and a magnitude, so "-1A" is -26, while
// octal "17" is 15. Integer formats accept 12.5 because the output here is a double. A refused
// format has no suffix to strip, so "5 units" fails under "%d%d units" although "5" alone is read
// under "%d%d".
const ParseRow kParseRows[] = {
    { "suffix stripped", "%.1f rpm", "12.5 rpm", true, 12.5 },
    { "suffix optional", "%.1f rpm", "12.5", true, 12.5 },
    { "suffix without its blank", "%.1f rpm", " 12.5rpm ", true, 12.5 },
    { "suffix in another case", "%.1f rpm", "12.5 RPM", true, 12.5 },
    { "decimal comma refused", "%.1f rpm", "12,5 rpm", false, 0 },
    { "grouping refused", "%g", "1,234", false, 0 },
    { "suffix alone", "%.1f rpm", "rpm", false, 0 },
    { "text after the suffix", "%.1f rpm", "12.5 rpm extra", false, 0 },
    { "prefix stripped", "Speed %d", "Speed 30", true, 30 },
    { "prefix optional", "Speed %d", "-30", true, -30 },
    { "literal percent", "%5.2f%%", "3.14%", true, 3.14 },
    { "hex", "%x", "ff", true, 255 },
    { "hex with 0x", "%x", "0xFF", true, 255 },
    { "negative hex", "%X", "-1A", true, -26 },
    { "bad hex", "%x", "fg", false, 0 },
    { "octal", "%o", "17", true, 15 },
    { "bad octal", "%o", "8", false, 0 },
    { "trailing garbage", "%d", "12abc", false, 0 },
    { "fraction for an integer format", "%d", "12.5", true, 12.5 },
    { "exponent for an integer format", "%d", "1e3", true, 1000 },
    { "char", "%c", "A", true, 65 },
    { "two chars", "%c", "AB", false, 0 },
    { "exponent", "%e", "1.5e-3", true, 0.0015 },
    { "nan refused", "%g", "nan", false, 0 },
    { "inf refused", "%g", "inf", false, 0 },
    { "overflow refused", "%g", "1e999", false, 0 },
    { "empty", "%g", "", false, 0 },
    { "blank", "%g", "  ", false, 0 },
    { "fallback reads a number", "%d%d", "5", true, 5 },
    { "fallback keeps no suffix", "%d%d units", "5 units", false, 0 },
    { "no conversion", "abc", "abc", false, 0 },
    { "hostile format reads a number", "%n", "2.5", true, 2.5 },
};

class DisplayFormatParse : public ::testing::TestWithParam<std::tuple<size_t, std::string>> { };

// Runs each row in both locales: the decimal point has to be read the same way when the process
// locale writes a comma.
TEST_P(DisplayFormatParse, ReadsTypedText)
{
    const ParseRow& row = kParseRows[std::get<0>(GetParam())];
    LocaleScope locale(std::get<1>(GetParam()));
    ASSERT_TRUE(locale.ok());
    const DisplayFormat f = DisplayFormat::parse(QString::fromUtf8(row.format));
    // A start value that no row expects, so a failed read that still wrote to the output shows up
    // below.
    double out = -777;
    ASSERT_EQ(f.parse(QString::fromUtf8(row.text), out), row.ok);
    EXPECT_EQ(out, row.ok ? row.expected : -777) << "a failed read leaves the output alone";
}

INSTANTIATE_TEST_SUITE_P(Table, DisplayFormatParse,
    ::testing::Combine(::testing::Range<size_t>(0, std::size(kParseRows)),
        ::testing::Values(std::string("C"), std::string("de_DE.UTF-8"))),
    [](const auto& info) {
        return testName(kParseRows[std::get<0>(info.param)].why, std::get<1>(info.param));
    });

// Covers the int64_t overload of parse(), which has to keep digits that a detour through double
// would lose and must refuse a number it can't hold exactly.
TEST(DisplayFormat, ReadsWholeNumbersWithAllTheirDigits)
{
    struct Row {
        const char* format;
        const char* text;
        bool ok;
        int64_t expected;
    };
    // The limits are tried from both sides. Hex 8000000000000000 is one above the largest int64_t
    // and is refused, but with a minus sign it is exactly the smallest and is accepted. "12.5" is
    // refused here, unlike in the double overload, while "1e3" and "12.0" pass because they are
    // whole. Under "%c" the text "5" is a character and gives its code, 53.
    const Row rows[] = {
        { "%d", "9007199254740993", true, 9007199254740993 }, // 2^53 + 1: beyond a double
        { "%d", "-9223372036854775808", true, std::numeric_limits<int64_t>::min() },
        { "%d", "9223372036854775808", false, 0 },
        { "%d", "+12", true, 12 },
        { "%d rpm", "12 rpm", true, 12 },
        { "%d", "12.5", false, 0 },
        { "%d", "1e3", true, 1000 },
        { "%.1f", "12.0", true, 12 },
        { "%x", "7fffffffffffffff", true, std::numeric_limits<int64_t>::max() },
        { "%x", "8000000000000000", false, 0 },
        { "%x", "-8000000000000000", true, std::numeric_limits<int64_t>::min() },
        { "%x", "10000000000000000", false, 0 },
        { "%c", "5", true, 53 },
        { "%d", "abc", false, 0 },
    };
    for (const Row& r : rows) {
        int64_t out = -777;
        const DisplayFormat f = DisplayFormat::parse(QString::fromLatin1(r.format));
        EXPECT_EQ(f.parse(QString::fromLatin1(r.text), out), r.ok) << r.format << " " << r.text;
        EXPECT_EQ(out, r.ok ? r.expected : -777) << r.format << " " << r.text;
    }
}

// What a field shows reads back to a value that shows the same text.
TEST(DisplayFormat, ShownTextsReadBack)
{
    // The last format is refused by parse(), so it covers the round trip through the fallback form
    // too.
    const char* formats[] = { "%.1f rpm", "%x", "%#X", "%#o", "%e", "%G", "%+08.3f", "Temp: %d \u00b0C",
        "%5.2f%%", "%c", "%-10g|", "%d%d" };
    const double values[] = { 0, 1, 65, 100.25, -3.75, 4096, 0.015625, 123456.5 };
    for (const char* locale : kLocales) {
        LocaleScope scope(locale);
        ASSERT_TRUE(scope.ok());
        for (const char* fmt : formats) {
            const DisplayFormat f = DisplayFormat::parse(QString::fromUtf8(fmt));
            for (double v : values) {
                // Under "%c" a number stands for a character code, so just 65, the letter A, makes
                // the trip.
                if (f.conversion() == 'c' && v != 65)
                    continue;
                const QString shown = f.format(v);
                double back = 0;
                ASSERT_TRUE(f.parse(shown, back)) << fmt << " showed " << shown.toStdString();
                // Compares texts and not values, since a format may drop digits: 100.25 under
                // "%.1f rpm" shows 100.2, reads back as 100.2, and must show the same text again.
                EXPECT_EQ(f.format(back), shown) << fmt << " " << v;
            }
        }
    }
}

} // namespace
