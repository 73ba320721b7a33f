/*
 * Lists the recipes, each line carrying its id as item data, and keeps the row taken in a
 * file-wide index that every instance shares. The constructor reads that index to preselect a row;
 * accept writes it together with the result. Cancel goes to reject and changes neither.
 */
#include "ui/AddToRecipeDlg.h"

#include "platform/Enum.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace {
int g_lastChoice = 0;
} // namespace

int CDlgAddToRecipe::LastChoice()
{
    return g_lastChoice;
}

void CDlgAddToRecipe::SetLastChoice(int index)
{
    g_lastChoice = index;
}

CDlgAddToRecipe::CDlgAddToRecipe(const CEnum& recipes, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Add to recipe"));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("recipes"));
    for (const CEnum::Element& r : recipes) {
        auto* item = new QListWidgetItem(r.text, m_list);
        item->setData(Qt::UserRole, qlonglong(r.value));
    }
    // The remembered row may not fit this list: 4 with three recipes falls back to row 0. An empty
    // list gets no current row.
    if (m_list->count() > 0)
        m_list->setCurrentRow(g_lastChoice >= 0 && g_lastChoice < m_list->count() ? g_lastChoice : 0);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &CDlgAddToRecipe::accept);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgAddToRecipe::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Select destination recipe:"), this));
    layout->addWidget(m_list);
    layout->addWidget(buttons);
}

void CDlgAddToRecipe::accept()
{
    // Without a current line the dialog still closes as accepted, and GetRecipe stays 0.
    if (QListWidgetItem* item = m_list->currentItem()) {
        m_recipe = item->data(Qt::UserRole).toInt();
        g_lastChoice = m_list->row(item);
    }
    QDialog::accept();
}
