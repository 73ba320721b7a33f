// The grid data interface: cell texts, values, value lists and editor kinds
// per column and parameter kind, edits through the write path, the row
// header and sorting.
#include "GridTestSupport.h"

#include "document/GlobalEnums.h"

#include <gmock/gmock.h>

using namespace gridtest;

namespace {

// Checks what the grid interface answers for cells of the test database, mostly from tables with
// one row per case and a reason that is printed on failure. Cases name a parameter by its ipa, and
// rowOf turns that into its present row, since row numbers follow the visible list and change with
// sorting or the selected menu. Many tests change a record directly and then ask the grid, so its
// answers have to come from the current records. Edits go the other way, through the grid's
// setters, and are checked in the record and in the hints that commHost collected.
struct TextRow {
    int ipa;
    int column;
    bool ok;
    // The text expected after the call. For a refused cell it is the starting text, which shows
    // that the output was left alone.
    const char* text;
    const char* why;
};

// The test library finds this overload through the namespace of TextRow, so it has to stay beside
// the type. Without it a failing case is printed as raw bytes.
void PrintTo(const TextRow& c, std::ostream* os)
{
    *os << c.why;
}

class GridCellText : public GridFixture, public ::testing::WithParamInterface<TextRow> { };

TEST_P(GridCellText, ShowsTheColumnsText)
{
    const TextRow& c = GetParam();
    const int row = rowOf(c.ipa);
    // A missing row must stop the test here: row -1 is refused too, so the cases that expect a
    // refusal would pass for the wrong reason.
    ASSERT_GE(row, 0);
    QString text = QStringLiteral("untouched");
    EXPECT_EQ(grid.GetCellText(row, c.column, text), c.ok) << c.why;
    EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.why;
}

// True with an empty text and false are different answers. The command's default is a valid cell
// with nothing to show, while the type column has no text at all and leaves the output as it was.
INSTANTIATE_TEST_SUITE_P(Columns, GridCellText,
    ::testing::Values(TextRow { 1, gridcol::Name, true, "Speed", "name" },
        TextRow { 1, gridcol::Type, false, "untouched", "the type column has no text" },
        TextRow { 1, gridcol::Value, true, "100.0", "value through the display format" },
        TextRow { 1, gridcol::Default, true, "100.0", "default" },
        TextRow { 1, gridcol::Min, true, "0.0", "minimum" },
        TextRow { 1, gridcol::Max, true, "1500.0", "maximum" },
        TextRow { 1, gridcol::Unit, true, "rpm", "plain unit" },
        TextRow { 1, gridcol::Descr, true, "Speed <set> & \"limited\"", "description" },
        TextRow { 1, gridcol::Note, true, "n1", "note" },
        TextRow { 1, gridcol::ShortDescr, true, "Speed set", "short description" },
        TextRow { 1, 11, false, "untouched", "unknown column id" },
        TextRow { 1, -5, false, "untouched", "negative column id" },
        TextRow { 3, gridcol::Value, true, "Fast", "enumeration text" },
        TextRow { 4, gridcol::Default, true, "", "a command has no default text" },
        TextRow { 5, gridcol::Default, true, "---", "a read-only parameter shows no default" },
        TextRow { 6, gridcol::Unit, true, "100.0", "unit that names ipa 1 shows its value" }));

TEST_F(GridFixture, CellTextOfARowPastTheEndIsRefused)
{
    QString text = QStringLiteral("x");
    // The visible count is one past the last row, so this and -1 test both ends of the range.
    EXPECT_FALSE(grid.GetCellText(db.GetParCount(false), gridcol::Name, text));
    EXPECT_FALSE(grid.GetCellText(-1, gridcol::Name, text));
    EXPECT_EQ(text, QStringLiteral("x"));
}

struct EditRow {
    int ipa;
    int column;
    int kind;
    const char* why;
};

void PrintTo(const EditRow& c, std::ostream* os)
{
    *os << c.why;
}

class GridEditKind : public GridFixture, public ::testing::WithParamInterface<EditRow> { };

TEST_P(GridEditKind, AnswersTheEditorOfTheCell)
{
    const EditRow& c = GetParam();
    EXPECT_EQ(grid.GetCellEditType(rowOf(c.ipa), c.column), c.kind) << c.why;
}

// The editor depends on column and parameter together: the command in ipa 4 gets its own kind in
// the value column and a plain text edit in the name column.
INSTANTIATE_TEST_SUITE_P(Kinds, GridEditKind,
    ::testing::Values(EditRow { 1, gridcol::Value, gridedit::Text, "number" },
        EditRow { 2, gridcol::Value, gridedit::List, "boolean" },
        EditRow { 3, gridcol::Value, gridedit::List, "enumeration without COMBOEDIT" },
        EditRow { 4, gridcol::Value, gridedit::Command, "command in the value column" },
        EditRow { 4, gridcol::Name, gridedit::Text, "command elsewhere" },
        EditRow { 9, gridcol::Value, gridedit::TextOrPage, "input page, editable in the grid" },
        EditRow { 10, gridcol::Value, gridedit::PageOnly, "input page only" }));

TEST_F(GridFixture, EditKindOfSelectorsAndComboEdit)
{
    // Ipa 1 is a number and would get a text edit; the selector mark takes precedence over that.
    db.GetParByIpa(1)->selector = 1;
    EXPECT_EQ(grid.GetCellEditType(rowOf(1), gridcol::Value), gridedit::Selector);
    // The table above expects a plain list for this same parameter. The option turns it into a
    // combo at once, so it is read at each call.
    db.Options().comboEdit = true;
    EXPECT_EQ(grid.GetCellEditType(rowOf(3), gridcol::Value), gridedit::ComboText);
    // A row without a parameter is a program error, answered with a text edit.
    EXPECT_EQ(grid.GetCellEditType(db.GetParCount(false), gridcol::Value), gridedit::Text);
}

TEST_F(GridFixture, ValueListsPerColumnAndKind)
{
    const CEnum* modes = grid.GetEnumTable(101);
    const CEnum* commands = grid.GetCommandTable(20);
    ASSERT_NE(modes, nullptr);
    ASSERT_NE(commands, nullptr);
    EXPECT_EQ(modes->TextOf(1), QStringLiteral("Slow"));
    // A value that is not in the table gets a placeholder text and not an empty one.
    EXPECT_EQ(modes->TextOf(9), QStringLiteral("---"));
    EXPECT_EQ(commands->TextOf(1), QStringLiteral("Reset now"));

    // The lists are compared by address, so the grid has to hand out the very same table each
    // time. Null means that the cell has no list; a table the template lacks gives a shared
    // fallback list instead.
    struct Row {
        int ipa;
        int column;
        const CEnum* list;
        const char* why;
    } rows[] = {
        { 1, gridcol::Value, nullptr, "a number has no list" },
        { 1, gridcol::Type, &g_DataTypeEnum, "type column: the data-type names" },
        { 4, gridcol::Type, &g_CommandEnum, "type column of a command" },
        { 2, gridcol::Value, &g_OffOnEnum, "boolean" },
        { 2, gridcol::Default, &g_OffOnEnum, "boolean default" },
        { 3, gridcol::Value, modes, "enumeration" },
        { 13, gridcol::Value, &g_UndefinedEnum, "enumeration the template lacks" },
        { 4, gridcol::Value, commands, "command table" },
        { 14, gridcol::Value, &g_CommandEnum, "command table the template lacks" },
        { 3, gridcol::Name, nullptr, "name column" },
    };
    for (const Row& r : rows)
        EXPECT_EQ(grid.GetCellEnum(rowOf(r.ipa), r.column), r.list) << r.why;
    EXPECT_EQ(grid.GetCellEnum(db.GetParCount(false), gridcol::Value), nullptr);
    // The first argument picks the column: 1 answers as the type column does, 2 as the value
    // column.
    EXPECT_EQ(grid.GetEnumForPar(1, db.GetParByIpa(1)), &g_DataTypeEnum);
    EXPECT_EQ(grid.GetEnumForPar(2, db.GetParByIpa(3)), modes);
}

TEST_F(GridFixture, CellValues)
{
    int v = -1;
    EXPECT_TRUE(grid.GetCellValue(rowOf(3), gridcol::Type, v));
    // For an enumeration the type column's value is the number of its table, 101, the same number
    // that GetEnumTable takes.
    EXPECT_EQ(v, 101);
    db.GetParByIpa(2)->val = -1; // booleans were stored as -1 by older files
    EXPECT_TRUE(grid.GetCellValue(rowOf(2), gridcol::Value, v));
    EXPECT_EQ(v, 1);
    db.GetParByIpa(1)->val = 99.9;
    EXPECT_TRUE(grid.GetCellValue(rowOf(1), gridcol::Value, v));
    // The fraction is cut off, not rounded: 99.9 gives 99 and not 100.
    EXPECT_EQ(v, 99);
    EXPECT_FALSE(grid.GetCellValue(rowOf(1), gridcol::Min, v));

    // No value (the largest float) has no integer.
    db.GetParByIpa(1)->val = 3.4028234663852886e38;
    EXPECT_FALSE(grid.GetCellValue(rowOf(1), gridcol::Value, v));
    db.GetParByIpa(1)->val = std::numeric_limits<double>::quiet_NaN();
    // Converting NaN or a number beyond the range of int is undefined in C++, so the grid has to
    // refuse before it converts.
    EXPECT_FALSE(grid.GetCellValue(rowOf(1), gridcol::Value, v));
}

TEST_F(GridFixture, DefaultColumnShowsTheRecipeValueWhileARecipeIsShown)
{
    ASSERT_GE(db.GetRecipeCount(), 1);
    const int recipe = db.GetRecipeAt(0)->id;
    ASSERT_TRUE(db.SelectMenu(recipe, true));
    int v = 0;
    ASSERT_TRUE(grid.GetCellValue(rowOf(1), gridcol::Default, v));
    // The recipe's 250 stands in place of the parameter's own default of 100.
    EXPECT_EQ(v, 250);
    QString text;
    ASSERT_TRUE(grid.GetCellText(rowOf(3), gridcol::Default, text));
    // The recipe holds 1 for ipa 3, which its table shows as Slow, while the default text goes
    // through the same value list as the value column.
    EXPECT_EQ(text, QStringLiteral("Slow"));
}

TEST_F(GridFixture, OnlyTheValueOfAWritableParameterIsEditable)
{
    EXPECT_TRUE(grid.IsCellEditable(rowOf(1), gridcol::Value));
    // Both conditions have to hold: the parameter is writable, but its name is not for editing.
    EXPECT_FALSE(grid.IsCellEditable(rowOf(1), gridcol::Name));
    EXPECT_FALSE(grid.IsCellEditable(rowOf(5), gridcol::Value));
    EXPECT_FALSE(grid.IsCellEditable(-1, gridcol::Value));
    EXPECT_TRUE(grid.IsParWritable(rowOf(1)));
    // Ipa 4 is a command, so it is not writable although it is not marked read-only like ipa 5.
    EXPECT_FALSE(grid.IsParWritable(rowOf(4)));
    EXPECT_FALSE(grid.IsParWritable(rowOf(5)));
    EXPECT_TRUE(grid.IsParReadOnly(rowOf(5)));
    EXPECT_FALSE(grid.IsValueParameter(rowOf(4)));
}

TEST_F(GridFixture, AcceptedEditIsStored)
{
    const int row = rowOf(1);
    EXPECT_EQ(grid.SetCellText(row, gridcol::Value, QStringLiteral("750.5")), 1);
    EXPECT_DOUBLE_EQ(db.GetParByIpa(1)->val, 750.5);
    QString text;
    grid.GetCellText(row, gridcol::Value, text);
    EXPECT_EQ(text, QStringLiteral("750.5"));

    // An enumeration is set by its number: 1 stands for Slow and replaces Fast.
    EXPECT_EQ(grid.SetCellValue(rowOf(3), gridcol::Value, 1), 1);
    EXPECT_EQ(db.GetParByIpa(3)->val, 1);
}

TEST_F(GridFixture, RefusedEditKeepsTheOldValueAndShowsWhy)
{
    const int row = rowOf(1);
    // Drops the hints of the setup, so that a warning found below can only come from this edit.
    commHost.hints.clear();
    grid.SetCellText(row, gridcol::Value, QStringLiteral("2000"));
    EXPECT_DOUBLE_EQ(db.GetParByIpa(1)->val, 100);
    // The linked twin record is checked too: after 2000 is refused against the maximum of 1500,
    // neither record may keep it.
    EXPECT_DOUBLE_EQ(db.GetParByIpa(1)->twin->val, 100);
    QString text;
    grid.GetCellText(row, gridcol::Value, text);
    EXPECT_EQ(text, QStringLiteral("100.0"));
    // Other hints may come with the warning, so the test looks for it among them and does not
    // compare the whole sequence.
    bool warned = false;
    for (const Hint& h : commHost.hints) {
        if (h.code == HINT_VALUE_WARNING) {
            warned = true;
            EXPECT_TRUE(h.data.text.contains(QStringLiteral("out of range"))) << h.data.text.toStdString();
            EXPECT_TRUE(h.data.text.contains(QStringLiteral("Speed")));
        }
    }
    EXPECT_TRUE(warned);

    // Text that is no number is not taken either.
    EXPECT_EQ(grid.SetCellText(row, gridcol::Value, QStringLiteral("fast")), 0);
    EXPECT_DOUBLE_EQ(db.GetParByIpa(1)->val, 100);
    // Only the value column is edited.
    EXPECT_EQ(grid.SetCellText(row, gridcol::Name, QStringLiteral("Other")), 0);
    EXPECT_EQ(RecText(db.GetParByIpa(1)->name), QStringLiteral("Speed"));
}

TEST_F(GridFixture, RowHeaderMarksReadOnlyParameters)
{
    QString text;
    ASSERT_TRUE(grid.GetRowHeaderText(rowOf(5), text));
    EXPECT_EQ(text, QStringLiteral("5*"));
    ASSERT_TRUE(grid.GetRowHeaderText(rowOf(1), text));
    EXPECT_EQ(text, QStringLiteral("1"));
    EXPECT_FALSE(grid.GetRowHeaderText(db.GetParCount(false), text));
}

TEST_F(GridFixture, RowHeaderSortsByIpaThenBackToTemplateOrder)
{
    // Template order (the order field) differs from ipa order once ipa 1 is
    // moved to the end.
    db.GetParByIpa(1)->order = 1000;
    // The expected order is worked out from the records themselves. The sort is stable, so
    // parameters with equal order fields keep the order in which they are shown now.
    std::vector<int> templateOrder = shownIpas();
    std::stable_sort(templateOrder.begin(), templateOrder.end(),
        [this](int a, int b) { return db.GetParByIpa(a)->order < db.GetParByIpa(b)->order; });
    // Makes sure that the two orders really differ, or the toggle below could pass without moving
    // a row.
    ASSERT_EQ(templateOrder.back(), 1);

    ASSERT_TRUE(grid.SortParsByColumn(gridcol::RowHeader));
    // The key tells the state of the sort: 1 is by ipa, 0 the template order and 2 by name.
    EXPECT_EQ(grid.SortKey(0), 1);
    std::vector<int> ipas = shownIpas();
    EXPECT_TRUE(std::is_sorted(ipas.begin(), ipas.end()));

    ASSERT_TRUE(grid.SortParsByColumn(gridcol::RowHeader));
    EXPECT_EQ(grid.SortKey(0), 0);
    EXPECT_EQ(shownIpas(), templateOrder);

    // Sorting by a named column starts the header toggle over.
    ASSERT_TRUE(grid.SortParsByColumn(gridcol::Name));
    EXPECT_EQ(grid.SortKey(0), 2);
    ASSERT_TRUE(grid.SortParsByColumn(gridcol::RowHeader));
    // Without the name sort in between, the header would go by its last state. It has to begin
    // with ipa order again.
    EXPECT_EQ(grid.SortKey(0), 1);

    EXPECT_FALSE(grid.SortParsByColumn(gridcol::Value));
}

TEST_F(GridFixture, SortByNameOrdersTheRowsByName)
{
    ASSERT_TRUE(grid.SortParsByColumn(gridcol::Name));
    QStringList names;
    // Names are compared in lower case, so case does not affect the order. Comparing names and not
    // ipas also lets parameters with equal names stand in either order.
    for (int r = 0; r < db.GetParCount(false); ++r)
        names << RecText(db.GetVisibleParAt(r)->name).toLower();
    QStringList sorted = names;
    sorted.sort();
    EXPECT_EQ(names, sorted);
}

struct RefRow {
    const char* text;
    bool resolved;
    // The value text of the parameter when the reference is resolved, otherwise the input
    // unchanged.
    const char* result;
};

void PrintTo(const RefRow& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class GridParReference : public GridFixture, public ::testing::WithParamInterface<RefRow> { };

TEST_P(GridParReference, ResolvesOnlyTheReferenceForm)
{
    // The same string is input and output, so each case also checks what the call left in it.
    QString text = QString::fromUtf8(GetParam().text);
    EXPECT_EQ(grid.ResolveParReference(text), GetParam().resolved) << GetParam().text;
    EXPECT_EQ(text, QString::fromUtf8(GetParam().result));
}

// The number ends at the first character that is no digit, so $P1x$ still means ipa 1. 99999999999
// is larger than a 32-bit int can hold and must fail, not wrap round to some other ipa.
INSTANTIATE_TEST_SUITE_P(Forms, GridParReference,
    ::testing::Values(RefRow { "$P1$", true, "100.0" }, RefRow { "$P1x$", true, "100.0" },
        RefRow { "$P3$", true, "Fast" }, RefRow { "$P$", false, "$P$" }, RefRow { "$P999$", false, "$P999$" },
        RefRow { "$Q1$", false, "$Q1$" }, RefRow { "$P1", false, "$P1" }, RefRow { "P1$", false, "P1$" },
        RefRow { "$P99999999999$", false, "$P99999999999$" }, RefRow { "rpm", false, "rpm" }));

TEST_F(GridFixture, LookupsAnswerNullOnAnEmptyTable)
{
    // Both lookups ignore case: the record holds "Speed" and "Speed set".
    EXPECT_EQ(grid.FindParByName(QStringLiteral("speed"))->ipa, 1);
    EXPECT_EQ(grid.FindParByShortDescr(QStringLiteral("speed SET"))->ipa, 1);
    // After the unload there are no records left, so the lookups have to answer null and not a
    // pointer from before.
    db.Unload();
    EXPECT_EQ(grid.FindParByName(QStringLiteral("speed")), nullptr);
    EXPECT_EQ(grid.FindParByShortDescr(QStringLiteral("speed set")), nullptr);
    EXPECT_EQ(grid.GetRowCount(), 0);
}

} // namespace
