// CDlgShowCols: which columns of the parameter grid are shown. One line per
// grid column in grid order, selected when the column's visibility flag is
// 1; "All" selects or clears every line. OK sets one flag per line (the
// flags grow to the number of lines first: a short or empty list is never
// written past) and shows or hides the grid's columns.
#pragma once

#include <QDialog>

#include <vector>

class QCheckBox;
class QListWidget;
class QTableView;

class CDlgShowCols : public QDialog {
    Q_OBJECT
public:
    explicit CDlgShowCols(QWidget* parent = nullptr);

    // The grid whose columns are listed (titles from its model's header).
    void SetGrid(QTableView* grid) { m_grid = grid; }
    // The visibility flags by grid position (1 shown); null: none.
    void SetColumns(std::vector<int>* flags) { m_flags = flags; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fill();

    QTableView* m_grid = nullptr;
    std::vector<int>* m_flags = nullptr;
    QListWidget* m_list = nullptr;
    QCheckBox* m_all = nullptr;
    bool m_filled = false;
};
