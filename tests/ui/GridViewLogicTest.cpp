// The grid view against a scripted data interface: which row the refresh
// tick reads next, what a cell edit hands to the write path, and that a
// refused edit keeps the old value.
#include "ui/GridModel.h"
#include "ui/QVNomiraView.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMimeData>
#include <QTableView>

#include <gtest/gtest.h>

#include <map>

namespace {

// The refresh rule is checked as plain numbers, without a view, while the editing tests join a
// real model, delegate and table to a fake data source. An edit goes from the editor through the
// delegate and the model into FakeGrid, which records the call, applies its own rules and answers
// whether it took the edit. The tests then compare three things: the recorded call, the model's
// last result and the text the cell shows. The model reads FakeGrid again for each check, so a
// stored value shows without a reload.
struct RefreshRow {
    // first and last form a half-open range: last is one past the last visible row. With 0 and 20
    // the visible rows are 0 to 19.
    unsigned cursor, first, last, next;
    const char* why;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefreshRow. Without it a case would be printed as raw bytes.
void PrintTo(const RefreshRow& c, std::ostream* os)
{
    *os << c.why;
}

class RefreshCursorTest : public ::testing::TestWithParam<RefreshRow> { };

TEST_P(RefreshCursorTest, NextRow)
{
    const RefreshRow& r = GetParam();
    EXPECT_EQ(CQVNomiraView::NextRefreshRow(r.cursor, r.first, r.last), r.next) << r.why;
}

// With rows 0 to 19 visible, cursor 18 gives 19, and 19 gives 20, which is outside, so it wraps to
// 0. unsigned(-1) is the largest unsigned value and therefore lies outside the visible rows too.
INSTANTIATE_TEST_SUITE_P(Rows, RefreshCursorTest,
    ::testing::Values(RefreshRow { 5, 0, 20, 6, "inside: next row" },
        RefreshRow { 18, 0, 20, 19, "the last visible row is read too" },
        RefreshRow { 19, 0, 20, 0, "after the last: back to the first" },
        RefreshRow { 3, 10, 30, 10, "above the visible rows: first" },
        RefreshRow { 40, 10, 30, 10, "below them: first" },
        RefreshRow { unsigned(-1), 0, 20, 0, "a fresh cursor starts at the first" },
        RefreshRow { 0, 0, 1, 0, "one visible row" }));

// Four rows: 0 a float, 1 an enumeration (values 10, 20, 30), 2 read-only,
// 3 a value the write path refuses above 100. Edits answer as the document's
// write path does: a stored edit and one the limits refused are taken, a
// text that is no number is not.
class FakeGrid : public CEditGridDataIntf {
public:
    // The values differ from their positions 0, 1 and 2, so code that passes a list index where a
    // value belongs is caught.
    FakeGrid()
    {
        list.Add(10, QStringLiteral("Ten"));
        list.Add(20, QStringLiteral("Twenty"));
        list.Add(30, QStringLiteral("Thirty"));
    }
    int GetRowCount() override { return 4; }
    // Only the name and value columns have text; for another column or a row out of range it
    // returns false and leaves text alone. Row 1 turns its number into the entry's name, so 20
    // reads "Twenty".
    bool GetCellText(int row, int column, QString& text) override
    {
        if (row < 0 || row >= 4)
            return false;
        if (column == gridcol::Name)
            text = QStringLiteral("P%1").arg(row);
        else if (column == gridcol::Value)
            text = row == 1 ? list.TextOf(qint64(values[row])) : QString::number(values[row]);
        else
            return false;
        return true;
    }
    // The fraction is cut off, so 1.5 comes out as 1. The row is not checked here and must be 0 to
    // 3.
    bool GetCellValue(int row, int column, int& value) override
    {
        if (column != gridcol::Value)
            return false;
        value = int(values[row]);
        return true;
    }
    // The pointer refers to the fake's own list, so it is valid only as long as the fake and is
    // not the caller's to delete. nullptr means the cell is no enumeration.
    const CEnum* GetCellEnum(int row, int column) override
    {
        return row == 1 && column == gridcol::Value ? &list : nullptr;
    }
    // Row 2 also reports a text editor; only IsCellEditable makes it read-only.
    int GetCellEditType(int row, int) override { return row == 1 ? gridedit::List : gridedit::Text; }
    bool IsCellEditable(int row, int column) override { return column == gridcol::Value && row != 2; }
    celledit::Result SetCellText(int row, int column, const QString& text) override
    {
        // Recorded before the text is parsed, so refused edits are counted as well.
        texts.push_back({ row, column, text });
        bool ok = false;
        const double v = text.toDouble(&ok);
        if (!ok)
            return celledit::NotTaken;
        // A value over the limit is dropped but still answered with Taken. For row 3, 100 is
        // stored, while 500 leaves the old value in place.
        if (!(row == 3 && v > 100))
            values[row] = v;
        return celledit::Taken;
    }
    // Applies no limit and takes every value. The column is not recorded, so ints holds row and
    // value only.
    celledit::Result SetCellValue(int row, int, int value) override
    {
        ints.push_back({ row, value });
        values[row] = value;
        return celledit::Taken;
    }
    bool GetRowHeaderText(int row, QString& text) override
    {
        text = QString::number(100 + row) + (row == 2 ? "*" : "");
        return true;
    }
    // Row 0 alone differs, in whichever column, which gives the colour test one marked row and
    // others to compare with.
    cellcompare::State GetParCompareState(int row, int) override
    {
        return row == 0 ? cellcompare::NotInSync : cellcompare::Plain;
    }
    bool PollRow(int) override { return true; }
    bool SortParsByColumn(int) override { return false; }
    void SelectRow(int, bool) override { }
    void SetSelectedRows(const std::vector<int>&) override { }
    std::vector<int> GetSelectedRows() const override { return {}; }
    int GetSelectedRow() override { return -1; }
    std::unique_ptr<QMimeData> MakeRowsDataSource(int) override { return nullptr; }

    struct TextCall {
        int row, column;
        QString text;
    };
    std::vector<TextCall> texts;
    std::vector<std::pair<int, int>> ints;
    // Indexed by row. The 20 of row 1 must be a value of the list, and the 50 of row 3 lies within
    // its limit of 100.
    double values[4] = { 1.5, 20, 7, 50 };
    CEnum list;
};

class GridModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model.SetData(&grid);
        table.setModel(&model);
        table.setItemDelegate(&delegate);
        table.resize(800, 400);
        table.show();
    }

    // Takes a column id, not a position, so the tests do not depend on where the model places a
    // column.
    QModelIndex cell(int row, int id) { return model.index(row, model.ColumnPosition(id)); }

    // The order of these members matters. The model is given a pointer to grid, and the table uses
    // model and delegate without owning them; members are destroyed in reverse, so the table goes
    // first and grid last.
    FakeGrid grid;
    CGridModel model;
    CGridDelegate delegate { model };
    QTableView table;
};

TEST_F(GridModelTest, CellsHeadersAndColours)
{
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.data(cell(1, gridcol::Value)).toString(), "Twenty");
    EXPECT_EQ(model.headerData(2, Qt::Vertical).toString(), "102*");
    EXPECT_EQ(
        model.headerData(model.ColumnPosition(gridcol::Default), Qt::Horizontal).toString(), "Default value");
    EXPECT_EQ(
        model.data(cell(0, gridcol::Value), Qt::ForegroundRole).value<QColor>(), CGridModel::ChangedColor());
    // An invalid variant leaves the colour to the view, as for a row that compares as Plain.
    EXPECT_FALSE(model.data(cell(1, gridcol::Value), Qt::ForegroundRole).isValid());
    EXPECT_TRUE(model.flags(cell(0, gridcol::Value)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(cell(2, gridcol::Value)) & Qt::ItemIsEditable) << "read-only";
    EXPECT_FALSE(model.flags(cell(0, gridcol::Name)) & Qt::ItemIsEditable);
}

TEST_F(GridModelTest, ColumnOrderMapsPositionsToIds)
{
    // Each entry is the id shown at that position: position 0 gets id 2, the value, and position 1
    // gets id 0, the name.
    model.SetColumnOrder({ 2, 0, 1, 3, 4, 5, 6, 7, 8, 9, 10 });
    EXPECT_EQ(model.ColumnId(0), gridcol::Value);
    // Uses a raw position instead of cell(), which would translate the id and hide a wrong
    // mapping.
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "P0");
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Value");
}

TEST_F(GridModelTest, TextEditGoesThroughTheWritePath)
{
    const QModelIndex index = cell(0, gridcol::Value);
    table.setCurrentIndex(index);
    table.edit(index);
    // Finds the editor the table has just opened; the cast also proves that a text cell gets a
    // line edit.
    auto* editor = qobject_cast<QLineEdit*>(table.indexWidget(index));
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(delegate.IsEditing());
    editor->setText(QStringLiteral("2.75"));
    // Called directly, in place of the commit the view would start, so the test needs no key press
    // or focus change.
    delegate.setModelData(editor, &model, index);
    ASSERT_EQ(grid.texts.size(), 1u);
    EXPECT_EQ(grid.texts[0].column, gridcol::Value);
    EXPECT_EQ(grid.texts[0].text, "2.75");
    EXPECT_EQ(model.LastSetResult(), celledit::Taken);
    EXPECT_EQ(model.data(index).toString(), "2.75");
    // setData answers whether the cell changed, here from 2.75 to 3.5, not merely whether the edit
    // was taken.
    EXPECT_TRUE(model.setData(index, QStringLiteral("3.5"))) << "a stored edit that changed the cell";
}

TEST_F(GridModelTest, RefusedEditKeepsTheOldValue)
{
    const QModelIndex index = cell(3, gridcol::Value);
    // 500 is above the limit of row 3, so the fake answers Taken but keeps 50. setData returns
    // false because the cell is unchanged, and only LastSetResult tells this case from a text that
    // was not taken.
    EXPECT_FALSE(model.setData(index, QStringLiteral("500")));
    EXPECT_EQ(model.LastSetResult(), celledit::Taken) << "the limits refused it";
    EXPECT_EQ(model.data(index).toString(), "50");
    EXPECT_FALSE(model.setData(index, QStringLiteral("nan?")));
    EXPECT_EQ(model.LastSetResult(), celledit::NotTaken) << "no number";
    EXPECT_EQ(model.data(index).toString(), "50");
}

TEST_F(GridModelTest, EnumerationEditsByValueFromTheDropDown)
{
    const QModelIndex index = cell(1, gridcol::Value);
    table.setCurrentIndex(index);
    table.edit(index);
    auto* combo = qobject_cast<QComboBox*>(table.indexWidget(index));
    ASSERT_NE(combo, nullptr);
    // Three entries are needed before index 2 is chosen below.
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->currentText(), "Twenty") << "opens on the present value";
    // Index 2 is "Thirty", whose value is 30; the recorded pair must hold that value and not the
    // index.
    combo->setCurrentIndex(2);
    delegate.setModelData(combo, &model, index);
    ASSERT_EQ(grid.ints.size(), 1u);
    EXPECT_EQ(grid.ints[0], std::make_pair(1, 30));
    EXPECT_TRUE(grid.texts.empty()) << "a list entry goes as its value, not its text";
}

} // namespace
