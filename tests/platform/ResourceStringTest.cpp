/*
 * Checks the parser for string files, whose lines hold a number, a tab and a text, and the lookup
 * by number. Parsing only returns a table, but setting or loading one changes what the whole
 * program sees, so the fixture sets an empty table after each test.
 */
#include "platform/ResourceString.h"

#include <gtest/gtest.h>

namespace {

// Restores the program's table after a test replaced it.
class StringTable : public ::testing::Test {
protected:
    void TearDown() override { SetResourceStringTable(QHash<unsigned, QString> {}); }
};

} // namespace

TEST_F(StringTable, ParsesEscapesAndReportsBadLines)
{
    const QByteArray data
        = "# comment\n"
          "169\tComparison File not created: Invalid file path\n"
          "61361\tParameter %s   (IPA %d) :\\nValue is out of range\\nmin : %s - max : %s\r\n"
          "\n"
          "8\ttab\\there, backslash \\\\ and a path C:\\Ulvek\\Html\\\n"
          "9\t\n"
          "no tab here\n"
          "x12\tnot a number\n"
          "169\tsecond text for 169\n"
          "-1\tnegative\n";
    QStringList errors;
    const auto table = ParseStringTable(data, "test.txt", &errors);
    EXPECT_EQ(table.size(), 4);
    EXPECT_EQ(table.value(169), "Comparison File not created: Invalid file path");
    EXPECT_EQ(table.value(61361), "Parameter %s   (IPA %d) :\nValue is out of range\nmin : %s - max : %s");
    // A backslash that starts no known escape stays as it is, even at the end of the line.
    EXPECT_EQ(table.value(8), "tab\there, backslash \\ and a path C:\\Ulvek\\Html\\");
    EXPECT_TRUE(table.contains(9));
    EXPECT_EQ(errors.size(), 4);
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(errors[0].startsWith("test.txt:7: ")) << errors[0].toStdString();
    EXPECT_TRUE(errors.last().startsWith("test.txt:10: ")) << errors.last().toStdString();
}

TEST_F(StringTable, MissingIdGivesEmptyText)
{
    SetResourceStringTable(QHash<unsigned, QString> { { 1, "one" } });
    EXPECT_EQ(GetResourceString(1), "one");
    EXPECT_EQ(GetResourceString(2), QString());
}

TEST_F(StringTable, ProgramTableNamesTheApplication)
{
    ASSERT_TRUE(LoadResourceStringTable("Ulvek_Nomira"));
    EXPECT_EQ(GetResourceString(IDS_APP_TITLE), "Ulvek_Nomira");
    EXPECT_FALSE(LoadResourceStringTable("NoSuchProgram"));
    EXPECT_EQ(GetResourceString(IDS_APP_TITLE), "Ulvek_Nomira"); // a failed load keeps the table
}
