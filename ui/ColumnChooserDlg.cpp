/*
 * Builds a multi-selection list of the grid's columns and writes the selection back on OK. The
 * list is filled once, on the first show or, if the dialog was not shown, in accept(), so the grid
 * and the flags have to be set before that. From then on the selection in the list is what counts;
 * Cancel leaves the flags and the grid as they were.
 */
#include "ui/ColumnChooserDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QTableView>
#include <QVBoxLayout>

CDlgShowCols::CDlgShowCols(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Show columns"));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("columns"));
    m_list->setSelectionMode(QAbstractItemView::MultiSelection);
    m_all = new QCheckBox(tr("&All"), this);
    m_all->setObjectName(QStringLiteral("all"));
    connect(m_all, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            m_list->selectAll();
        else
            m_list->clearSelection();
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgShowCols::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(m_all);
    layout->addWidget(buttons);
}

void CDlgShowCols::showEvent(QShowEvent* event)
{
    // Filling only once keeps the user's selection when the dialog is hidden and shown again.
    if (!m_filled)
        fill();
    QDialog::showEvent(event);
}

void CDlgShowCols::fill()
{
    m_filled = true;
    m_list->clear();
    if (!m_grid || !m_grid->model())
        return;
    const int columns = m_grid->model()->columnCount();
    for (int i = 0; i < columns; ++i) {
        // Passing m_list puts the item into the list at once; setSelected() below has no effect on
        // an item outside a list.
        auto* item = new QListWidgetItem(m_grid->model()->headerData(i, Qt::Horizontal).toString(), m_list);
        item->setData(Qt::UserRole, i);
        item->setSelected(m_flags && size_t(i) < m_flags->size() && (*m_flags)[size_t(i)] == 1);
    }
}

void CDlgShowCols::accept()
{
    if (!m_filled)
        fill();
    const int lines = m_list->count();
    // With 3 flags and 5 lines the vector grows to 5; flags beyond the last line stay untouched.
    if (m_flags && m_flags->size() < size_t(lines))
        m_flags->resize(size_t(lines), 0);
    for (int i = 0; i < lines; ++i) {
        const bool shown = m_list->item(i)->isSelected();
        if (m_flags)
            (*m_flags)[size_t(i)] = shown ? 1 : 0;
        if (m_grid)
            m_grid->setColumnHidden(m_list->item(i)->data(Qt::UserRole).toInt(), !shown);
    }
    QDialog::accept();
}
