/*
 * Pins down how CTokString splits a text, mainly through one table whose rows give text,
 * separators, quote character and the expected tokens. Two single tests add indexes outside the
 * range and QString arguments. Separators such as the comma keep empty tokens, white space merges,
 * and quotes hide separators.
 */
#include "platform/TokString.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct TokCase {
    const char* why;
    const char16_t* text;
    const char16_t* separators; // null: default set
    char16_t quote;
    std::vector<const char16_t*> tokens;
};

void PrintTo(const TokCase& c, std::ostream* os)
{
    *os << c.why;
}

class TokStringSplit : public ::testing::TestWithParam<TokCase> { };

TEST_P(TokStringSplit, GivesTokensInOrder)
{
    const TokCase& c = GetParam();
    const CTokString tok(c.text, c.separators, c.quote);
    // This has to be an ASSERT: with more tokens than expected, the loop below would read past the
    // end of the row's list.
    ASSERT_EQ(tok.NumToks(), int(c.tokens.size())) << c.why << ": " << tok.Tokens().join(u'|').toStdString();
    for (int i = 0; i < tok.NumToks(); ++i)
        EXPECT_EQ(tok[i], QString::fromUtf16(c.tokens[size_t(i)])) << c.why << ", token " << i;
    // The index just past the last token must give an empty text, also when there are no tokens at
    // all.
    EXPECT_TRUE(tok[tok.NumToks()].isEmpty()) << c.why;
}

// A lone "," gives two empty tokens, one on each side. With both comma and blank as separators, "a
// , b" has one break, not three, so it gives "a" and "b". Quotes are dropped and join with their
// surroundings: a"b c"d becomes "ab cd". A character that is both quote and separator acts as
// separator.
const TokCase kCases[] = {
    // Binding texts, as the page binding parser splits them (quote: space).
    { "items at comma", u"PAR=1205.3,TYPE=W,CMD=WI", u",", u' ', { u"PAR=1205.3", u"TYPE=W", u"CMD=WI" } },
    { "keyword and values", u"REFTIME=500_4", u"=_", u' ', { u"REFTIME", u"500", u"4" } },
    { "target rejoined later", u"TARGET=MAIN_SPEED", u"=_", u' ', { u"TARGET", u"MAIN", u"SPEED" } },
    { "number and bit", u"1205.3", u".", u' ', { u"1205", u"3" } },
    { "trailing dot gives empty bit", u"12.", u".", u' ', { u"12", u"" } },
    { "image list", u"off.gif;on.gif", u";", u' ', { u"off.gif", u"on.gif" } },
    { "space quote means no quoting", u"PAR=1, FRM=x", u",", u' ', { u"PAR=1", u" FRM=x" } },
    { "keyword alone", u"PAR", u"=_", u' ', { u"PAR" } },
    // Hard separators keep empty tokens so positions stay meaningful.
    { "two in a row", u"a,,b", u",", u'"', { u"a", u"", u"b" } },
    { "leading separator", u",a", u",", u'"', { u"", u"a" } },
    { "only a separator", u",", u",", u'"', { u"", u"" } },
    // White space merges (Memprobe command lines use the default set).
    { "memprobe read", u"R  0800   10", nullptr, u'"', { u"R", u"0800", u"10" } },
    { "blank around and tabs", u" \tW 1000 AA\tBB \r\n", nullptr, u'"', { u"W", u"1000", u"AA", u"BB" } },
    { "empty text", u"", nullptr, u'"', {} },
    { "blanks only", u"  \t ", nullptr, u'"', {} },
    { "empty separator set is the default", u"a b", u"", u'"', { u"a", u"b" } },
    { "blank next to hard separator", u"a , b", u", ", u'"', { u"a", u"b" } },
    { "trailing hard separator then blank", u"a, ", u", ", u'"', { u"a", u"" } },
    // Quotes.
    { "quoted separator", u"say \"hello world\" now", nullptr, u'"', { u"say", u"hello world", u"now" } },
    { "quotes inside a token", u"a\"b c\"d e", nullptr, u'"', { u"ab cd", u"e" } },
    { "empty quotes", u"\"\" x", nullptr, u'"', { u"", u"x" } },
    { "unclosed quote runs to end", u"x \"y z", nullptr, u'"', { u"x", u"y z" } },
    { "quote that is a separator is ordinary", u"a\"b", u"\"", u'"', { u"a", u"b" } },
    { "null quote", u"a\"b c", nullptr, u'\0', { u"a\"b", u"c" } },
};

INSTANTIATE_TEST_SUITE_P(Table, TokStringSplit, ::testing::ValuesIn(kCases));

TEST(TokString, TokenOutsideRangeIsEmpty)
{
    // The null pointer selects the default separators, and the quote character is left to its
    // default.
    const CTokString tok(u"a b", nullptr);
    EXPECT_EQ(tok.Token(1), u"b");
    EXPECT_TRUE(tok.Token(2).isEmpty());
    EXPECT_TRUE(tok.Token(-1).isEmpty());
    EXPECT_TRUE(tok.Token(1000000).isEmpty());
}

TEST(TokString, TakesQStringSeparators)
{
    const QString text = QStringLiteral("1;2;3");
    const QString seps = QStringLiteral(";");
    const CTokString tok(text, seps);
    EXPECT_EQ(tok.NumToks(), 3);
    EXPECT_EQ(tok[2], u"3");
}

} // namespace
