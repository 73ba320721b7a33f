/*
 * Checks the list that maps numeric values to display texts. A CEnum is filled from a static table
 * or by Add(), keeps its rows in order, and is searched by value: FindVal() gives the row's index
 * or -1, and TextOf() gives its text or else the default. The tests pin the end of a table,
 * duplicate values, an empty list and values wider than 32 bits.
 */
#include "platform/Enum.h"

#include <gtest/gtest.h>

namespace {

// The null text ends the table, not the value 0, which is an ordinary entry here.
const CEnumItem kOffOn[] = { { 0, u"Off" }, { 1, u"On" }, { 0, nullptr } };
const CEnumItem kTypes[] = { { 1, u"Short" }, { 9, u"Unsignedbyte" }, { 8, u"Byte" }, { 0, nullptr },
    { 2, u"Int" }, { 0, nullptr } };

TEST(Enum, TableEndsAtNullTextAndKeepsOrder)
{
    const CEnum e(kTypes, u"Enum");
    ASSERT_EQ(e.GetCount(), 3);
    EXPECT_EQ(e[0].value, 1);
    EXPECT_EQ(e[1].text, u"Unsignedbyte");
    EXPECT_EQ(e[2].value, 8);
    EXPECT_EQ(e.FindVal(2), -1) << "row after the terminator must not be read";
    // An index outside the list, on either side, gives an item with empty text.
    EXPECT_TRUE(e[3].text.isEmpty());
    EXPECT_TRUE(e[-1].text.isEmpty());
}

TEST(Enum, FindValAndTextWithAndWithoutDefault)
{
    const CEnum withDefault(kTypes, u"Enum");
    EXPECT_EQ(withDefault.FindVal(9), 1);
    EXPECT_EQ(withDefault.TextOf(8), u"Byte");
    EXPECT_EQ(withDefault.TextOf(77), u"Enum");

    const CEnum noDefault(kOffOn);
    EXPECT_FALSE(noDefault.HasDefault());
    EXPECT_EQ(noDefault.TextOf(1), u"On");
    EXPECT_TRUE(noDefault.TextOf(2).isEmpty());
    EXPECT_EQ(noDefault.FindVal(-1), -1);
}

TEST(Enum, EmptyListGivesDefaultForEveryValue)
{
    const CEnum command(nullptr, u"Command");
    EXPECT_TRUE(command.IsEmpty());
    EXPECT_EQ(command.FindVal(0), -1);
    EXPECT_EQ(command.TextOf(0), u"Command");
}

TEST(Enum, FirstOfDuplicateValuesWins)
{
    CEnum e;
    e.Add(5, QStringLiteral("first"));
    e.Add(5, QStringLiteral("second"));
    EXPECT_EQ(e.FindVal(5), 0);
    EXPECT_EQ(e.TextOf(5), u"first");
}

TEST(Enum, ResetKeepsDefaultAndSetDefaultReplacesIt)
{
    CEnum e(kOffOn, u"---");
    e.Reset();
    EXPECT_EQ(e.GetCount(), 0);
    EXPECT_EQ(e.TextOf(1), u"---");
    e.SetDefault(QStringLiteral("Undefined"));
    EXPECT_EQ(e.TextOf(1), u"Undefined");
    e.Add(1, QStringLiteral("One"));
    EXPECT_EQ(e.TextOf(1), u"One");
}

TEST(Enum, PackedMenuValuesAbove32BitsAreKeptApart)
{
    // Menu lists pack parent * 65536 + id; with ids of 32768 and above that no
    // longer fits an int, and two menus must still be told apart.
    CEnum menus;
    const qint64 a = qint64(40000) * 65536 + 40001;
    // Both come to -1673487295 in 32 bits: a is 2621480001, which is that number plus 2^32.
    const qint64 b = qint64(40000 - 65536) * 65536 + 40001; // a truncated to 32 bits would equal this
    menus.Add(a, QStringLiteral("deep"));
    EXPECT_EQ(menus.FindVal(a), 0);
    EXPECT_EQ(menus.FindVal(b), -1);
    EXPECT_EQ(menus[0].value / 65536, 40000);
}

} // namespace
