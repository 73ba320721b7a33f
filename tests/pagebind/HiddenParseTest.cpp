// Binding texts into descriptors: the examples and edge cases of the binding
// text, the combination of two texts, and the rows of the mended faults.
#include "PagebindTestSupport.h"

#include <functional>

namespace {

// Every field, so that a row also fails when a field changed that it did
// not name.
std::string describe(const CDataElement& d)
{
    // A field added to CDataElement must be added here as well, or no row will notice a change in
    // it.
    QString s = QStringLiteral("index=%1 bit=%2 type=%3 attr=%4 cmd=%5 check=%6 uncheck=%7 def=%8 enum=%9")
                    .arg(d.index)
                    .arg(d.bit)
                    .arg(d.dataType)
                    .arg(d.attribute)
                    .arg(d.command)
                    .arg(d.checkValue)
                    .arg(d.uncheckValue)
                    .arg(d.defValue)
                    .arg(d.enumeration);
    // The strings go in through one call with several arguments, which fills all places in a
    // single pass. With chained calls, a format such as %5.2f would itself be taken for place %5
    // by the next call. Images are joined with a bar, so an empty entry in the middle shows as two
    // bars.
    s += QStringLiteral(" ref=%1 assoc=%2 reftime=%3/%4 target=[%5] format=[%6] qual=[%7] parn=[%8] img=[%9]")
             .arg(d.refresh)
             .arg(d.assoc)
             .arg(d.refreshTime)
             .arg(d.refreshCount)
             .arg(d.target, d.format, d.qualifier, d.parName, d.images.join(u'|'));
    return s.toStdString();
}

// One case: the text to parse, and a function that turns a default descriptor into the expected
// one.
struct Row {
    const char* why;
    const char16_t* text;
    std::function<void(CDataElement&)> expect;
};

// Without this GoogleTest would print a failing row as raw bytes.
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.why;
}

class BindingText : public ::testing::TestWithParam<Row> { };

TEST_P(BindingText, ParsesIntoTheDescriptor)
{
    const Row& row = GetParam();
    CDataElement parsed;
    CHiddenParse(&parsed, QStringView(row.text));
    // The expected descriptor starts from the same defaults as the parsed one. A row therefore
    // sets only what its text changes, and an empty function means that the text must change
    // nothing.
    CDataElement expected;
    row.expect(expected);
    EXPECT_EQ(describe(parsed), describe(expected)) << row.why;
}

const Row kRows[] = {
    // The examples.
    { "bit of an unsigned short, written", u"PAR=1205.3,TYPE=W,CMD=WI",
        [](CDataElement& d) {
            // The number is split at the dot: 1205 is the index and 3 the bit.
            d.index = 1205;
            d.bit = 3;
            d.dataType = BIND_TYPE_W;
            d.command = BIND_CMD_WI;
        } },
    { "by name with a format", u"PARN=Motor_Speed,FRM=%.1f",
        [](CDataElement& d) {
            // The underscore stays in the name, although it separates tokens in other items. Index
            // and bit keep their defaults.
            d.parName = QStringLiteral("Motor_Speed");
            d.format = QStringLiteral("%.1f");
        } },
    { "pictures, read only", u"PAR=300,IMG=off.gif;on.gif,ATTR=R",
        [](CDataElement& d) {
            // Semicolons separate the pictures, since a comma would end the item.
            d.index = 300;
            d.images = QStringList { QStringLiteral("off.gif"), QStringLiteral("on.gif") };
            d.attribute = BIND_ATTR_READ;
        } },
    { "page settings", u"REFTIME=500_4",
        [](CDataElement& d) {
            // The underscore splits the value into the time, 500, and the count, 4.
            d.refreshTime = 500;
            d.refreshCount = 4;
        } },
    // Edge cases.
    { "empty text", u"", [](CDataElement&) {} },
    { "item without a keyword", u"HELLO=1,,=", [](CDataElement&) {} },
    { "PAR alone is parameter 0", u"PAR", [](CDataElement& d) { d.index = 0; } },
    { "PAR=12. has no bit", u"PAR=12.", [](CDataElement& d) { d.index = 12; } },
    { "qualifier upper-cased", u"par=7_x1",
        [](CDataElement& d) {
            // The keyword is found in lower case too. The part after the underscore is the
            // qualifier and does not disturb the number 7.
            d.index = 7;
            d.qualifier = QStringLiteral("X1");
        } },
    { "a format is cut at a separator", u"FRM=%5.2f_rpm",
        [](CDataElement& d) { d.format = QStringLiteral("%5.2f"); } },
    { "FRM alone empties the format", u"FRM=%d,FRM", [](CDataElement&) {} },
    { "target joined again", u"TARGET=main_speed",
        [](CDataElement& d) { d.target = QStringLiteral("MAIN_SPEED"); } },
    { "unknown command, attribute, type", u"CMD=XY,ATTR=X,TYPE=Q",
        [](CDataElement& d) { d.attribute = BIND_ATTR_READWRITE; } },
    { "every command word", u"CMD=cnf", [](CDataElement& d) { d.command = BIND_CMD_CNF; } },
    { "digital output", u"TYPE=do", [](CDataElement& d) { d.dataType = BIND_TYPE_DO; } },
    { "PARN after PAR clears index and bit", u"PAR=5.2_Q,PARN=Speed",
        [](CDataElement& d) { d.parName = QStringLiteral("Speed"); } },
    { "PAR after PARN sets them again, the name stays", u"PARN=Speed,PAR=5.2",
        [](CDataElement& d) {
            // Items are applied from left to right, so the order matters. In the row before this
            // one PARN came last and cleared index and bit; here PAR comes last and leaves the
            // name alone.
            d.parName = QStringLiteral("Speed");
            d.index = 5;
            d.bit = 2;
        } },
    { "PARN keeps = and _ of the name", u"PARN=a_b=c",
        [](CDataElement& d) { d.parName = QStringLiteral("a_b=c"); } },
    { "REFTIME alone", u"REFTIME=250", [](CDataElement& d) { d.refreshTime = 250; } },
    { "ENUM alone is 0", u"ENUM", [](CDataElement& d) { d.enumeration = 0; } },
    { "REF=F, ASSOC=f", u"REF=F,ASSOC=f",
        [](CDataElement& d) {
            // Both flags are true by default, and F turns them off in either case of the letter.
            d.refresh = false;
            d.assoc = false;
        } },
    { "values", u"CHECKVALUE=5,UNCHECKVALUE=-2,DEFVALUE=+7",
        [](CDataElement& d) {
            d.checkValue = 5;
            d.uncheckValue = -2;
            d.defValue = 7;
        } },
    { "numbers saturate, never wrap", u"PAR=99999999999,DEFVALUE=-99999999999,CHECKVALUE=12abc",
        [](CDataElement& d) {
            // 99999999999 does not fit into 32 bits, so it stops at the largest value, and the
            // negative one stops at the smallest. For 12abc the digits before the first letter
            // count.
            d.index = 2147483647;
            // The smallest int is written as a subtraction because 2147483648 alone does not fit
            // into an int.
            d.defValue = -2147483647 - 1;
            d.checkValue = 12;
        } },
    { "image entries keep case and empties", u"IMG=A.gif;;b.GIF",
        [](CDataElement& d) {
            // The empty entry between the two semicolons is kept, so b.GIF stays at position 2 and
            // does not move up to 1.
            d.images = QStringList { QStringLiteral("A.gif"), QString(), QStringLiteral("b.GIF") };
        } },
    // Only token 0 is a keyword.
    { "a command stays beside a target named CMD", u"CMD=WI,TARGET=CMD_OK",
        [](CDataElement& d) {
            // Split at the underscore, the target holds the token CMD. Taken for a keyword, it
            // would overwrite the WI set by the item before it.
            d.command = BIND_CMD_WI;
            d.target = QStringLiteral("CMD_OK");
        } },
    { "PARN=X_PAR stays a name", u"PARN=X_PAR",
        [](CDataElement& d) { d.parName = QStringLiteral("X_PAR"); } },
    { "a name with TYPE keeps the type", u"TYPE=W,PARN=Sensor_Type",
        [](CDataElement& d) {
            // The name contains Type as a token after the underscore, and keywords are matched in
            // any case, so this row would lose its W if later tokens counted.
            d.dataType = BIND_TYPE_W;
            d.parName = QStringLiteral("Sensor_Type");
        } },
    // Bits outside 0..15 are refused.
    { "bit 15 is the last", u"PAR=1.15",
        [](CDataElement& d) {
            d.index = 1;
            d.bit = 15;
        } },
    { "bit 16 refused", u"PAR=1.16",
        [](CDataElement& d) {
            // The index is kept and only the bit is marked. The mark differs from the default of a
            // text without a bit, so a bad bit cannot pass for none.
            d.index = 1;
            d.bit = CDataElement::kRefusedBit;
        } },
    { "negative bit refused", u"PAR=1.-1",
        [](CDataElement& d) {
            d.index = 1;
            d.bit = CDataElement::kRefusedBit;
        } },
    { "bit that is no number refused", u"PAR=1.x",
        [](CDataElement& d) {
            d.index = 1;
            d.bit = CDataElement::kRefusedBit;
        } },
    { "huge bit refused", u"PAR=1.4294967296",
        [](CDataElement& d) {
            // 4294967296 is 2 to the power of 32. Cut to 32 bits it would become 0, which is a
            // valid bit, so the range must be checked before the number is narrowed.
            d.index = 1;
            d.bit = CDataElement::kRefusedBit;
        } },
};

INSTANTIATE_TEST_SUITE_P(Rows, BindingText, ::testing::ValuesIn(kRows));

TEST(BindingTextParser, TwoTextsCombineInOneDescriptor)
{
    CDataElement d;
    CHiddenParse parser;
    parser.Parse(&d, u"PAR=12,TYPE=F");
    // The second call does not reset the descriptor. This text names neither PAR nor TYPE, so 12
    // and F from the first one must survive.
    parser.Parse(&d, u"FRM=%.2f,CMD=RI");
    EXPECT_EQ(d.index, 12);
    EXPECT_EQ(d.dataType, BIND_TYPE_F);
    EXPECT_EQ(d.format, u"%.2f");
    EXPECT_EQ(d.command, BIND_CMD_RI);
}

TEST(BindingTextParser, NullTextAndNullDescriptor)
{
    CDataElement d;
    // The cast makes the null a text pointer, which gives an empty view.
    CHiddenParse(&d, QStringView(static_cast<const char16_t*>(nullptr)));
    // An index of -1 means that none was given, which is different from PAR alone, which gives
    // parameter 0.
    EXPECT_EQ(d.index, -1);
    CHiddenParse(nullptr, u"PAR=1"); // no descriptor: nothing to fill, no crash
}

} // namespace
