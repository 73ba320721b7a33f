// The command table: a command runs only while its rule enables it, and
// overrides by id or by name switch commands off for scripts and automation.
#include "ui/CommandTable.h"

#include <QAction>

#include <gtest/gtest.h>

namespace {

// Three rows cover the cases: command 1 has an enable rule, command 2 a check rule and command 3
// an empty handler. The lambdas capture `this`, so a test steers the rules by changing the fields.
class CommandTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The rule itself asks Allowed(1), which is how an override reaches this command; the last
        // argument is the name EnableCommandByName() looks up.
        table.Add(
            1, "Read", [this] { ++runs; }, [this] { return table.Allowed(1) && ready; }, {}, {},
            QStringLiteral("Read"));
        table.Add(
            2, "Full screen", [this] { full = !full; }, {}, [this] { return full; }, {},
            QStringLiteral("Fullscreen"));
        table.Add(3, "No handler", {});
    }

    CCommandTable table;
    int runs = 0;
    bool ready = true;
    bool full = false;
};

TEST_F(CommandTableTest, ExecuteAsksTheRuleAgain)
{
    EXPECT_TRUE(table.Execute(1));
    ready = false;
    // A stale enabled action must not run a command whose rule says no now.
    table.Action(1)->setEnabled(true);
    EXPECT_FALSE(table.Execute(1));
    // Triggering the action goes through the rule as well, so `runs` keeps the 1 from the first
    // Execute().
    table.Action(1)->trigger();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(table.Execute(3)) << "a command without a handler is disabled";
    EXPECT_FALSE(table.Execute(99));
}

TEST_F(CommandTableTest, UpdateAllSetsEnabledAndCheckMarks)
{
    ready = false;
    table.UpdateAll();
    EXPECT_FALSE(table.Action(1)->isEnabled());
    EXPECT_FALSE(table.Action(3)->isEnabled());
    EXPECT_TRUE(table.Action(2)->isCheckable());
    // No UpdateAll() follows: the trigger alone has to bring the check mark in line with `full`.
    table.Action(2)->trigger();
    EXPECT_TRUE(full);
    EXPECT_TRUE(table.Action(2)->isChecked());
    table.Action(2)->trigger();
    EXPECT_FALSE(table.Action(2)->isChecked());
}

struct OverrideRow {
    const char* name;
    bool enable;
    bool answer; // EnableCommandByName's answer
    bool readEnabled; // rule of command 1 afterwards
    const char* why;
};

void PrintTo(const OverrideRow& c, std::ostream* os)
{
    *os << c.why;
}

class CommandOverrideTest : public CommandTableTest, public ::testing::WithParamInterface<OverrideRow> { };

TEST_P(CommandOverrideTest, ByName)
{
    const OverrideRow& r = GetParam();
    table.AddName(QStringLiteral("Loadfw"), 32819);
    // The answer tells whether the name is known, not whether the command is enabled: "Loadfw" has
    // no row, just the AddName() above, and still answers true.
    EXPECT_EQ(table.EnableCommandByName(QString::fromLatin1(r.name), r.enable), r.answer) << r.why;
    EXPECT_EQ(table.IsEnabled(1), r.readEnabled) << r.why;
    table.RemoveOverrides();
    EXPECT_TRUE(table.IsEnabled(1)) << "overrides hold for one configuration only";
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandOverrideTest,
    ::testing::Values(OverrideRow { "read", false, false, true, "names are case-sensitive" },
        OverrideRow { "Read", false, true, false, "exact name disables" },
        OverrideRow { "Read", true, true, true, "true allows again" },
        OverrideRow { "Loadfw", true, true, true, "a name without a row is accepted" },
        OverrideRow { "Nothing", false, false, true, "unknown name" }));

TEST_F(CommandTableTest, OverrideByIdHoldsForAnyId)
{
    table.EnableCommand(1, false);
    EXPECT_FALSE(table.IsEnabled(1));
    table.EnableCommand(12345, false);
    // A null pointer means that no override is set for the id, which is not the same as an
    // override of false.
    ASSERT_NE(table.Override(12345), nullptr);
    EXPECT_FALSE(*table.Override(12345));
    EXPECT_EQ(table.Override(2), nullptr);
}

} // namespace
