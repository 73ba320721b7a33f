// Register layouts against vectors worked out by hand from IEEE 754 and two's
// complement (not from our own encoder), and the cutting of block transfers
// into Modbus requests.
#include "device/ModbusLayout.h"
#include "tests/device/DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

namespace ulvek::device {

// Checks how values are turned into registers and back, which values are refused, how many
// registers each type takes, and how a list of items is cut into read and write requests. The
// value tests first obtain a layout and then pass it to the encoder or decoder, which work on a
// bare pointer, so the layout's register count is what sizes the buffers. The grouping tests build
// spans with small helpers and compare whole lists of requests, which is why this comparison is
// needed.
bool operator==(const Exchange& a, const Exchange& b)
{
    return a.first == b.first && a.count == b.count && a.startRegister == b.startRegister
        && a.registerCount == b.registerCount;
}

// Kept outside the unnamed namespace below, since googletest finds it through the namespace of
// Exchange. Five 16-bit values from register 0 print as {first 0, count 5, reg 0 +9}.
void PrintTo(const Exchange& e, std::ostream* os)
{
    *os << "{first " << e.first << ", count " << e.count << ", reg " << e.startRegister << " +"
        << e.registerCount << "}";
}

namespace {

struct LayoutRow {
    const char* what;
    int vartype;
    // Counts characters and matters only to strings; the numeric rows pass 0.
    int length;
    Variant value; // written, and expected back from a read
    // The number of words is also the register count the layout must report.
    std::vector<uint16_t> words;
    bool littleEndianStrings = false;
};

void PrintTo(const LayoutRow& r, std::ostream* os)
{
    *os << r.what;
}

class KnownLayout : public ::testing::TestWithParam<LayoutRow> { };

// Encoding and decoding are each held against the table's words, so an error made the same way in
// both directions cannot cancel out.
TEST_P(KnownLayout, EncodesToTheKnownWordsAndDecodesBack)
{
    const LayoutRow& r = GetParam();
    ValueLayout layout;
    ASSERT_TRUE(readLayout(r.vartype, r.length, layout));
    // encodeValue is given no buffer size. If the layout had more registers than the row has
    // words, it could write past the end of out, so a difference stops the test.
    ASSERT_EQ(layout.registers, static_cast<int>(r.words.size()));

    // The filler shows up any register the encoder leaves untouched. With zeros, a missing padding
    // word, such as the third one of 'Pump' in 5 characters, would go unnoticed.
    std::vector<uint16_t> out(r.words.size(), 0xDEAD);
    ASSERT_TRUE(encodeValue(layout, r.value, r.littleEndianStrings, out.data()));
    EXPECT_EQ(out, r.words);

    // Decodes the words of the row, not those just encoded.
    const Variant back = decodeValue(layout, r.words.data(), r.littleEndianStrings);
    EXPECT_EQ(back, r.value) << VariantToCString(back).toStdString();
}

// Strings put two characters in a register: 'Pump' of 5 needs (5 + 1) / 2 = 3 registers, 50 75, 6D
// 70 and 00 00. Little-endian strings swap the bytes inside each register but keep the order of
// the registers, so 'ABC' becomes 0x4241, 0x0043. For int8, -100 is 256 - 100 = 0x9C in the low
// byte, and the sign fills the high byte with FF.
INSTANTIATE_TEST_SUITE_P(Vectors, KnownLayout,
    ::testing::Values(
        // IEEE 754 single: sign | 8-bit exponent (bias 127) | 23-bit fraction, high word first.
        LayoutRow {
            "float 1.0 = 0 01111111 000.. = 0x3F800000", VT_R4, 0, Variant(1.0f), { 0x3F80, 0x0000 } },
        LayoutRow {
            "float -2.5 = 1 10000000 0100.. = 0xC0200000", VT_R4, 0, Variant(-2.5f), { 0xC020, 0x0000 } },
        LayoutRow { "float 100 = 1.5625 * 2^6 = 0x42C80000", VT_R4, 0, Variant(100.0f), { 0x42C8, 0x0000 } },
        LayoutRow { "float 0.1 = 0x3DCCCCCD", VT_R4, 0, Variant(0.1f), { 0x3DCC, 0xCCCD } },
        LayoutRow {
            "int32 0x12345678 high word first", VT_I4, 0, Variant(int32_t(0x12345678)), { 0x1234, 0x5678 } },
        LayoutRow { "int32 -2 = 0xFFFFFFFE", VT_I4, 0, Variant(int32_t(-2)), { 0xFFFF, 0xFFFE } },
        LayoutRow {
            "uint32 4000000000 = 0xEE6B2800", VT_UI4, 0, Variant(uint32_t(4000000000u)), { 0xEE6B, 0x2800 } },
        LayoutRow { "int16 -1234 = 65536 - 1234 = 0xFB2E", VT_I2, 0, Variant(int16_t(-1234)), { 0xFB2E } },
        LayoutRow { "uint16 54321 = 0xD431", VT_UI2, 0, Variant(uint16_t(54321)), { 0xD431 } },
        LayoutRow { "library's own type is uint16", VT_EMPTY, 0, Variant(uint16_t(0xFFFF)), { 0xFFFF } },
        LayoutRow { "int8 -100 sign-extended = 0xFF9C", VT_I1, 0, Variant(int8_t(-100)), { 0xFF9C } },
        LayoutRow { "uint8 200 = 0x00C8", VT_UI1, 0, Variant(uint8_t(200)), { 0x00C8 } },
        LayoutRow { "bool true is written as 1", VT_BOOL, 0, Variant(true), { 0x0001 } },
        LayoutRow { "bool false", VT_BOOL, 0, Variant(false), { 0x0000 } },
        LayoutRow { "string 'ABC' of 4, big-endian", VT_BSTR, 4, Variant(u"ABC"), { 0x4142, 0x4300 } },
        LayoutRow {
            "string 'ABC' of 4, little-endian", VT_BSTR, 4, Variant(u"ABC"), { 0x4241, 0x0043 }, true },
        LayoutRow {
            "string 'Pump' of 5: odd length pads", VT_BSTR, 5, Variant(u"Pump"), { 0x5075, 0x6D70, 0x0000 } },
        LayoutRow { "string of ISO 8859-1 'é' (0xE9)", VT_BSTR, 2, Variant(u"\u00e9"), { 0xE900 } },
        LayoutRow { "empty string", VT_BSTR, 3, Variant(u""), { 0x0000, 0x0000 } }));

// The words 0x4100, 0x4242 hold A, NUL, B, B, and what follows the NUL is dropped. A string that
// fills its registers has no NUL and must still come back with all four characters.
TEST(ModbusLayout, DecodingAStringStopsAtTheFirstNul)
{
    ValueLayout layout;
    ASSERT_TRUE(readLayout(VT_BSTR, 4, layout));
    const uint16_t words[] = { 0x4100, 0x4242 };
    EXPECT_EQ(decodeValue(layout, words, false).bstr(), QStringLiteral("A"));
    const uint16_t full[] = { 0x5758, 0x595A };
    EXPECT_EQ(decodeValue(layout, full, false).bstr(), QStringLiteral("WXYZ"));
    EXPECT_EQ(decodeValue(layout, full, true).bstr(), QStringLiteral("XWZY"));
}

TEST(ModbusLayout, ANonZeroRegisterReadsAsTrueAndBytesTakeTheLowByte)
{
    ValueLayout b, i1, u1;
    ASSERT_TRUE(readLayout(VT_BOOL, 0, b));
    ASSERT_TRUE(readLayout(VT_I1, 0, i1));
    ASSERT_TRUE(readLayout(VT_UI1, 0, u1));
    // Both bytes are set, so a decoder that took the high byte into account would be caught. The
    // low byte 0x80 is -128 as int8 and 128 as uint8, and the whole word is true although it is
    // not 1.
    const uint16_t w = 0x8080;
    EXPECT_EQ(decodeValue(b, &w, false), Variant(true));
    EXPECT_EQ(decodeValue(i1, &w, false), Variant(int8_t(-128)));
    EXPECT_EQ(decodeValue(u1, &w, false), Variant(uint8_t(128)));
}

struct RefusedRow {
    const char* what;
    int vartype;
    int length;
    Variant value;
};

void PrintTo(const RefusedRow& r, std::ostream* os)
{
    *os << r.what;
}

class RefusedValue : public ::testing::TestWithParam<RefusedRow> { };

// The layout must be accepted first, so that the refusal is known to come from encodeValue and its
// look at the value.
TEST_P(RefusedValue, IsNotEncoded)
{
    const RefusedRow& r = GetParam();
    ValueLayout layout;
    // Some rows have vartype 0, where the layout depends on the value; readLayout is not given
    // one.
    ASSERT_TRUE(writeLayout(r.vartype, r.length, r.value, layout));
    std::vector<uint16_t> out(static_cast<size_t>(layout.registers));
    EXPECT_FALSE(encodeValue(layout, r.value, false, out.data()));
}

// The whole-number rows sit just past an end of the accepted range: 65536 is one more than 16 bits
// can hold, and -32769 one less than the lowest int16. 1e39 is finite as a double but above the
// largest float, about 3.4e38. With vartype 0, text gets a layout of four characters and a real
// one of 16 bits, so 'ABCDE' and 70000 do not fit.
INSTANTIATE_TEST_SUITE_P(Table, RefusedValue,
    ::testing::Values(RefusedRow { "16 bits: 65536", VT_I2, 0, Variant(65536.0) },
        RefusedRow { "16 bits: -32769", VT_UI2, 0, Variant(-32769.0) },
        RefusedRow { "32 bits: 2^32", VT_UI4, 0, Variant(4294967296.0) },
        RefusedRow { "32 bits: -2^31 - 1", VT_I4, 0, Variant(-2147483649.0) },
        RefusedRow { "bytes: 256", VT_UI1, 0, Variant(256.0) },
        RefusedRow { "NaN", VT_I2, 0, Variant(std::nan("")) },
        RefusedRow { "NaN float", VT_R4, 0, Variant(std::nan("")) },
        RefusedRow { "infinite float", VT_R4, 0, Variant(std::numeric_limits<double>::infinity()) },
        RefusedRow { "beyond the float range", VT_R4, 0, Variant(1e39) },
        RefusedRow { "no value", VT_I2, 0, Variant() }, RefusedRow { "null", VT_R4, 0, Variant::null() },
        RefusedRow { "not a number", VT_I4, 0, Variant(u"twelve") },
        RefusedRow { "text longer than its length", VT_BSTR, 4, Variant(u"ABCDE") },
        RefusedRow { "character above 255", VT_BSTR, 4, Variant(u"\u0100") },
        RefusedRow { "string4 too long", VT_EMPTY, 0, Variant(u"ABCDE") },
        RefusedRow { "vartype 0 real out of 16 bits", VT_EMPTY, 0, Variant(70000.0) }));

// A 16-bit layout accepts -32768 to 65535 whatever its sign, so 65535 and -1 both end as 0xFFFF,
// even for VT_I2.
TEST(ModbusLayout, SixteenBitLayoutsTakeEitherReadingOfTheirBits)
{
    ValueLayout layout;
    ASSERT_TRUE(readLayout(VT_I2, 0, layout));
    uint16_t w = 0;
    ASSERT_TRUE(encodeValue(layout, Variant(65535.0), false, &w));
    EXPECT_EQ(w, 0xFFFF);
    ASSERT_TRUE(encodeValue(layout, Variant(u"-1"), false, &w)); // text in en-US notation
    EXPECT_EQ(w, 0xFFFF);
    // 2.5 lies midway between 2 and 3 and goes to the even one; rounding half up would give 3.
    ASSERT_TRUE(encodeValue(layout, Variant(2.5), false, &w)); // OLE rounding: half to even
    EXPECT_EQ(w, 2);
}

TEST(ModbusLayout, LayoutsForEachVartype)
{
    ValueLayout l;
    EXPECT_FALSE(readLayout(VT_R8, 0, l));
    EXPECT_FALSE(readLayout(VT_ARRAY | VT_VARIANT, 0, l));
    // String lengths run from 1 to kMaxStringLength; zero, a negative length and one above the
    // maximum are refused.
    EXPECT_FALSE(readLayout(VT_BSTR, 0, l));
    EXPECT_FALSE(readLayout(VT_BSTR, -1, l));
    EXPECT_FALSE(readLayout(VT_BSTR, kMaxStringLength + 1, l));
    ASSERT_TRUE(readLayout(VT_BSTR, kMaxStringLength, l));
    // The longest string just fills one write request, so a string never has to be split over two.
    EXPECT_EQ(l.registers, kMaxWriteRegisters);

    // slots: a string of N characters covers ceil(N / 4) slots of two registers
    ASSERT_TRUE(readLayout(VT_BSTR, 4, l));
    EXPECT_EQ(l.slotSpan(), 2);
    ASSERT_TRUE(readLayout(VT_BSTR, 5, l));
    EXPECT_EQ(l.registers, 3);
    // slotSpan is given in registers: five characters use 3 registers but cover two slots, hence
    // 4.
    EXPECT_EQ(l.slotSpan(), 4);
    ASSERT_TRUE(readLayout(VT_UI2, 0, l));
    EXPECT_EQ(l.slotSpan(), 2);

    // vartype 0 on a write follows the value
    ASSERT_TRUE(writeLayout(VT_EMPTY, 0, Variant(int32_t(5)), l));
    EXPECT_EQ(l.vt, VT_I4);
    ASSERT_TRUE(writeLayout(VT_EMPTY, 0, Variant(1.5f), l));
    EXPECT_EQ(l.vt, VT_R4);
    // A double is not sent as a float here: with vartype 0 it takes a single register.
    ASSERT_TRUE(writeLayout(VT_EMPTY, 0, Variant(7.0), l));
    EXPECT_EQ(l.registers, 1);
    ASSERT_TRUE(writeLayout(VT_EMPTY, 0, Variant(u"AB"), l)); // string4
    EXPECT_EQ(l.vt, VT_BSTR);
    // The layout has room for four characters even though the value has two.
    EXPECT_EQ(l.stringLength, 4);

    EXPECT_EQ(slotRegister(0), 0);
    EXPECT_EQ(slotRegister(1000), 2000);
    // Slot n starts at register 2 * n, so kMaxIndex is 32767 and its slot takes registers 65534
    // and 65535, the end of the 16-bit address range. The next index would start at 65536 and
    // gives -1.
    EXPECT_EQ(slotRegister(kMaxIndex), 65534);
    EXPECT_EQ(slotRegister(kMaxIndex + 1), -1);
    EXPECT_EQ(slotRegister(-1), -1);
}

// --- block grouping

BlockSpan value16(int index)
{
    // The three numbers are the start register, the registers in use and the registers covered by
    // the slots. Index 3 gives { 6, 1, 2 }: register 7 is padding.
    return { 2 * index, 1, 2 };
}
BlockSpan value32(int index)
{
    return { 2 * index, 2, 2 };
}
BlockSpan text(int index, int length)
{
    const int regs = (length + 1) / 2;
    // Rounds the registers up to whole slots. Text of 10 characters at index 11 uses 5 registers
    // from 22 but covers 6, so an item at index 14, register 28, follows it without a gap.
    return { 2 * index, regs, ((regs + 1) / 2) * 2 };
}

struct GroupRow {
    const char* what;
    std::vector<BlockSpan> items;
    int maxRegs;
    // The most registers outside any item's slots that one read may take along, summed over the
    // request. Padding inside a slot does not count.
    int maxHoles;
    std::vector<Exchange> reads;
    int writeMaxRegs;
    // Each entry gives the index of the first item, the number of items, the start register and
    // the register count.
    std::vector<Exchange> writes;
};

void PrintTo(const GroupRow& r, std::ostream* os)
{
    *os << r.what;
}

// Makes spans for count neighbouring indexes beginning with from; the end is exclusive.
std::vector<BlockSpan> run(int from, int count, BlockSpan (*make)(int))
{
    std::vector<BlockSpan> v;
    for (int i = from; i < from + count; ++i)
        v.push_back(make(i));
    return v;
}

class Grouping : public ::testing::TestWithParam<GroupRow> { };

TEST_P(Grouping, CutsIntoTheExpectedRequests)
{
    const GroupRow& r = GetParam();
    EXPECT_EQ(groupReads(r.items, r.maxRegs, r.maxHoles), r.reads);
    EXPECT_EQ(groupWrites(r.items, r.writeMaxRegs), r.writes);
    // Holds even where the row asks for a limit of 1000, because the protocol's own limit caps the
    // configured one.
    for (const Exchange& e : groupReads(r.items, r.maxRegs, r.maxHoles))
        EXPECT_LE(e.registerCount, kMaxReadRegisters);
    for (const Exchange& e : groupWrites(r.items, r.writeMaxRegs))
        EXPECT_LE(e.registerCount, kMaxWriteRegisters);
}

// A request ends with the last register in use: five 16-bit values start at 0, 2, 4, 6 and 8 and
// take 9 registers, not 10. The 63rd value sits at 124 and makes 125; the 64th, at 126, would make
// 127 and opens a new read. With items at 0, 4 and 8 each gap is 2, so a hole limit of 3 allows
// the first but not both. A repeated item shares one read but is written twice, in order.
INSTANTIATE_TEST_SUITE_P(Cases, Grouping,
    ::testing::Values(GroupRow { "consecutive 16-bit values: one request, no trailing padding",
                          run(0, 5, value16), 125, 0, { { 0, 5, 0, 9 } }, 123, { { 0, 5, 0, 9 } } },
        GroupRow { "70 16-bit values: the read limit of 125 registers cuts after 63", run(0, 70, value16),
            125, 0, { { 0, 63, 0, 125 }, { 63, 7, 126, 13 } }, 123,
            { { 0, 62, 0, 123 }, { 62, 8, 124, 15 } } },
        GroupRow { "62 32-bit values: 124 registers read, writes stop at 123", run(0, 62, value32), 125, 0,
            { { 0, 62, 0, 124 } }, 123, { { 0, 61, 0, 122 }, { 61, 1, 122, 2 } } },
        GroupRow { "a limit above the protocol's is the protocol's", run(0, 70, value16), 1000, 0,
            { { 0, 63, 0, 125 }, { 63, 7, 126, 13 } }, 1000, { { 0, 62, 0, 123 }, { 62, 8, 124, 15 } } },
        GroupRow { "a configured limit of 10 registers", run(0, 8, value32), 10, 0,
            { { 0, 5, 0, 10 }, { 5, 3, 10, 6 } }, 10, { { 0, 5, 0, 10 }, { 5, 3, 10, 6 } } },
        GroupRow { "a missing slot is a hole of 2: refused with hole limit 0",
            { value16(0), value16(1), value16(3) }, 125, 0, { { 0, 2, 0, 3 }, { 2, 1, 6, 1 } }, 123,
            { { 0, 2, 0, 3 }, { 2, 1, 6, 1 } } },
        GroupRow { "... and spanned with hole limit 2 (writes never skip registers)",
            { value16(0), value16(1), value16(3) }, 125, 2, { { 0, 3, 0, 7 } }, 123,
            { { 0, 2, 0, 3 }, { 2, 1, 6, 1 } } },
        GroupRow { "holes add up over the request", { value16(0), value16(2), value16(4) }, 125, 3,
            { { 0, 2, 0, 5 }, { 2, 1, 8, 1 } }, 123, { { 0, 1, 0, 1 }, { 1, 1, 4, 1 }, { 2, 1, 8, 1 } } },
        GroupRow { "a string in the middle covers its slots: no hole after it",
            { value16(10), text(11, 10), value32(14) }, 125, 0, { { 0, 3, 20, 10 } }, 123,
            { { 0, 3, 20, 10 } } },
        GroupRow { "a string longer than the configured limit goes alone",
            { value16(0), text(1, 20), value16(6) }, 4, 0,
            { { 0, 1, 0, 1 }, { 1, 1, 2, 10 }, { 2, 1, 12, 1 } }, 4,
            { { 0, 1, 0, 1 }, { 1, 1, 2, 10 }, { 2, 1, 12, 1 } } },
        GroupRow { "an address below the previous one starts a new request",
            { value16(5), value16(3), value16(4) }, 125, 0, { { 0, 1, 10, 1 }, { 1, 2, 6, 3 } }, 123,
            { { 0, 1, 10, 1 }, { 1, 2, 6, 3 } } },
        GroupRow { "the same parameter twice is read once in one request", { value32(7), value32(7) }, 125, 0,
            { { 0, 2, 14, 2 } }, 123, { { 0, 1, 14, 2 }, { 1, 1, 14, 2 } } },
        GroupRow { "limit 1: one register per request", run(0, 3, value16), 1, 0,
            { { 0, 1, 0, 1 }, { 1, 1, 2, 1 }, { 2, 1, 4, 1 } }, 1,
            { { 0, 1, 0, 1 }, { 1, 1, 2, 1 }, { 2, 1, 4, 1 } } },
        GroupRow { "nothing added", {}, 125, 0, {}, 123, {} }));

} // namespace
} // namespace ulvek::device
