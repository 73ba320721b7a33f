// The pure rules of the read path and the value texts: device types, the
// conversion of what the drive answered, number and value texts, string4.
#include "document/ValuePath.h"

#include <gtest/gtest.h>

#include <limits>

using namespace valuepath;

namespace {

TEST(ReadPathTypes, TypeToDeviceType)
{
    // Pairs of parameter type and device type. A boolean travels as a 16-bit integer like a short;
    // 0 means that the type has no numeric device type, as for strings and the enumeration 104.
    const int expected[][2] = { { 1, VT_I2 }, { 6, VT_I2 }, { 2, VT_I4 }, { 3, VT_UI2 }, { 4, VT_UI4 },
        { 5, VT_R4 }, { 8, VT_I1 }, { 9, VT_UI1 }, { 0, 0 }, { 7, 0 }, { 10, 0 }, { 20, 0 }, { 104, 0 } };
    for (const auto& r : expected)
        EXPECT_EQ(TypeToDeviceType(r[0]), r[1]) << "type " << r[0];
}

// One answer from the drive and what becomes of it; out has no meaning where ok is false.
struct ConvRow {
    const char* why;
    Variant in;
    int type;
    bool ok;
    double out;
};

void PrintTo(const ConvRow& c, std::ostream* os)
{
    *os << c.why;
}

class VariantToDoubleTable : public ::testing::TestWithParam<ConvRow> { };

TEST_P(VariantToDoubleTable, Convert)
{
    const ConvRow& r = GetParam();
    // A value no row expects, so that a failed conversion that still wrote its output is caught.
    double out = -777;
    EXPECT_EQ(VariantToDouble(r.in, r.type, out), r.ok) << r.why;
    if (r.ok)
        EXPECT_EQ(out, r.out) << r.why;
    else
        EXPECT_EQ(out, -777) << r.why << ": a failure leaves the output alone";
}

// Same-width bits are read again in the parameter's own sign: 0xFFFB is 65531, and 65531 - 65536 =
// -5. Wider values must fit instead: 70000 exceeds 32767 and is refused rather than cut. A true
// boolean comes out as -1 here; turning it into 1 belongs to the later store step.
INSTANTIATE_TEST_SUITE_P(ReadPath, VariantToDoubleTable,
    ::testing::Values(ConvRow { "short", Variant(int16_t(-5)), 1, true, -5 },
        ConvRow { "register read as short", Variant(uint16_t(0xFFFB)), 1, true, -5 },
        ConvRow { "unsigned short from a signed register", Variant(int16_t(-1)), 3, true, 65535 },
        ConvRow { "int from unsigned bits", Variant(uint32_t(0xFFFFFFFF)), 2, true, -1 },
        ConvRow { "unsigned int", Variant(uint32_t(4000000000u)), 4, true, 4000000000.0 },
        ConvRow { "byte", Variant(int8_t(-100)), 8, true, -100 },
        ConvRow { "unsigned byte from signed", Variant(int8_t(-1)), 9, true, 255 },
        ConvRow { "float", Variant(1.5f), 5, true, 1.5 }, ConvRow { "boolean", Variant(true), 6, true, -1 },
        ConvRow { "enumeration register", Variant(uint16_t(3)), 104, true, 3 },
        ConvRow { "empty is no value", Variant(), 1, false, 0 },
        ConvRow { "error is no value", Variant::error(5), 2, false, 0 },
        ConvRow { "text that is no number", Variant("abc"), 5, false, 0 },
        ConvRow { "text number", Variant("12.5"), 5, true, 12.5 },
        ConvRow { "too large for a short", Variant(int32_t(70000)), 1, false, 0 },
        ConvRow { "negative for unsigned", Variant(int32_t(-70000)), 3, false, 0 },
        ConvRow { "NaN float", Variant(std::numeric_limits<float>::quiet_NaN()), 5, false, 0 }),
    [](const auto& info) { return "row" + std::to_string(info.index); });

TEST(ReadPathTexts, FormatNumber)
{
    EXPECT_EQ(FormatNumber(12.7, QStringLiteral("%d")), QStringLiteral("12")) << "integer formats truncate";
    EXPECT_EQ(FormatNumber(-12.7, QStringLiteral("%d")), QStringLiteral("-12"));
    // This function marks a missing value with stars, while FormatTypedValue gives dashes for the
    // same input.
    EXPECT_EQ(FormatNumber(kNoLimit, QStringLiteral("%d")), QStringLiteral("***"));
    // 1.25 is exact in binary and lies halfway, so the tie goes to the even digit: 1.2, not 1.3.
    EXPECT_EQ(FormatNumber(1.25, QStringLiteral("%.1f")), QStringLiteral("1.2"));
    EXPECT_EQ(FormatNumber(1.5, QString()), QStringLiteral("1.5"));
    // The double must become an integer before a hexadecimal format may be applied to it.
    EXPECT_EQ(FormatNumber(255, QStringLiteral("0x%04X")), QStringLiteral("0x00FF"));
    // In C, %n writes to memory instead of printing, so such a format must not reach a printf
    // call; the plain number is shown.
    EXPECT_EQ(FormatNumber(3, QStringLiteral("%n%n")), QStringLiteral("3")) << "a hostile format falls back";
    EXPECT_EQ(
        FormatNumber(std::numeric_limits<double>::quiet_NaN(), QStringLiteral("%g")), QStringLiteral("***"));
}

// An empty form asks for the type's own default format.
struct TextRow {
    int typePar;
    double value;
    const char* form;
    const char* expected;
};

void PrintTo(const TextRow& c, std::ostream* os)
{
    *os << "typePar " << c.typePar << " " << c.value << " \"" << c.form << "\"";
}

class TypedValueTable : public ::testing::TestWithParam<TextRow> { };

TEST_P(TypedValueTable, Text)
{
    const TextRow& r = GetParam();
    EXPECT_EQ(FormatTypedValue(r.typePar, r.value, QString::fromUtf8(r.form)), QString::fromUtf8(r.expected))
        << r.typePar << " " << r.value << " " << r.form;
}

// For the row with 70000 as a short, cutting to 16 bits would show 70000 - 65536 = 4464. A format
// with decimals is obeyed even for an integer type, so 7 becomes 7.00, and text after the number,
// such as a unit, is kept.
INSTANTIATE_TEST_SUITE_P(ReadPath, TypedValueTable,
    ::testing::Values(TextRow { 1, -5, "", "-5" }, TextRow { 1, 12.9, "", "12" },
        TextRow { 3, 65535, "", "65535" }, TextRow { 4, 4294967295.0, "", "4294967295" },
        TextRow { 2, -2147483648.0, "", "-2147483648" }, TextRow { 8, -128, "%d", "-128" },
        TextRow { 9, 255, "%02X", "FF" }, TextRow { 5, 1.25, "", "1.25" },
        TextRow { 5, 1.25, "%.3f V", "1.250 V" }, TextRow { 5, kNoLimit, "%g", "---" },
        TextRow { 1, kNoLimit, "%d", "---" }, TextRow { 2, 7, "%.2f", "7.00" },
        // A value beyond its type is shown as it is, never as its low bits.
        TextRow { 1, 70000, "", "70000" }, TextRow { 5, 2.5, "%s", "2.5" }),
    [](const auto& info) { return "row" + std::to_string(info.index); });

TEST(ReadPathTexts, String4FromValue)
{
    // Three letters in the three lowest bytes, 0 in the highest: lowest first.
    EXPECT_EQ(String4TextFromValue(4, 0x00434241), QStringLiteral("ABC"));
    EXPECT_EQ(String4TextFromValue(2, 0x44434241), QStringLiteral("ABCD"));
    // Only the low 16 bits, 0x4241, belong to the type, giving 0x41 and then 0x42.
    EXPECT_EQ(String4TextFromValue(3, 0x44434241), QStringLiteral("AB")) << "a 16-bit type gives two";
    EXPECT_EQ(String4TextFromValue(9, 0x41), QStringLiteral("A"));
    // The lowest byte gives A, the next is 0xC1 and ends the text, so the C in the highest byte is
    // not reached.
    EXPECT_EQ(String4TextFromValue(4, 0x4300C141), QStringLiteral("A")) << "ends at a byte above 127";
    // No result and an empty text are different answers: a type that cannot hold letters gives
    // none, while NaN in a fitting type gives an empty string.
    EXPECT_FALSE(String4TextFromValue(5, 1).has_value()) << "other types keep their stored text";
    EXPECT_EQ(String4TextFromValue(4, std::numeric_limits<double>::quiet_NaN()), QString());
}

TEST(FirmwareVersion, ComparesComponentByComponent)
{
    // Components are compared as numbers, 10 against 9; compared as text, 1.10 would come first.
    EXPECT_EQ(CompareVersions(u"1.10", u"1.9"), 1) << "1.10 is newer than 1.9";
    // A missing component counts as 0, and leading zeros carry no weight.
    EXPECT_EQ(CompareVersions(u"1.2", u"1.2.0"), 0);
    EXPECT_EQ(CompareVersions(u"2", u"10"), -1);
    EXPECT_EQ(CompareVersions(u"01.002", u"1.2"), 0);
    // The larger component has one digit more and does not fit a 64-bit integer, so converting the
    // components to numbers would break this.
    EXPECT_EQ(CompareVersions(u"1.99999999999999999999", u"1.100000000000000000000"), -1)
        << "components of any length";
    // A letter or an empty version gives no result at all, which callers must tell apart from 0
    // for equal.
    EXPECT_FALSE(CompareVersions(u"1.2a", u"1.2").has_value());
    EXPECT_FALSE(CompareVersions(u"", u"1").has_value());
}

// Both ends of the range are included: 2.0 passes with 2.0 as the upper end. With the upper end
// empty only the lower version itself passes, so 1.2 is accepted and 1.3 is not. With both empty,
// 9.9 passes.
TEST(FirmwareVersion, Acceptance)
{
    struct Row {
        const char16_t* version;
        const char16_t* t;
        const char16_t* m;
        bool accepted;
    } rows[] = {
        { u"1.5", u"1.2", u"2.0", true },
        { u"1.10", u"1.2", u"1.9", false },
        { u"1.10", u"1.9", u"1.20", true },
        { u"2.0", u"1.2", u"2.0", true },
        { u"1.1", u"1.2", u"2.0", false },
        { u"1.5b", u"1.2", u"2.0", false }, // a letter: asked
        { u"9.9", u"", u"", true }, // the template names no version
        { u"1.2", u"1.2", u"", true },
        { u"1.3", u"1.2", u"", false },
    };
    // The rows share one test, so the message names the version and its range to show which row
    // failed.
    for (const Row& r : rows)
        EXPECT_EQ(IsVersionAccepted(r.version, r.t, r.m), r.accepted)
            << QString::fromUtf16(r.version).toStdString() << " in " << QString::fromUtf16(r.t).toStdString()
            << ".." << QString::fromUtf16(r.m).toStdString();
}

TEST(ConnectionMessages, FillMessageTakesTextsNotFormats)
{
    // Inserted text is not scanned again: the %s inside the first argument stays as it is and does
    // not use up "12". %d takes a text as well, and %% becomes a single percent sign.
    EXPECT_EQ(FillMessage(QStringLiteral("Parameter %s   (IPA %d) : %s%%"),
                  { QStringLiteral("%n%s"), QStringLiteral("12"), QStringLiteral("x") }),
        QStringLiteral("Parameter %n%s   (IPA 12) : x%"));
    // A placeholder without an argument becomes empty, and a lone percent sign at the end is kept.
    EXPECT_EQ(
        FillMessage(QStringLiteral("%s and %s"), { QStringLiteral("one") }), QStringLiteral("one and "));
    EXPECT_EQ(FillMessage(QStringLiteral("100%"), {}), QStringLiteral("100%"));
}

} // namespace
