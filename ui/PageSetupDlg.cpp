/*
 * Lets the user split the print columns into selected and available ones and pick the print font
 * and printer settings. The caller describes the columns by index with SetColumn; the names and
 * flags sit in two parallel lists, and the list widgets are filled from them once, at the first
 * show or first move. From then on a move changes the flag and the widgets together, and
 * IsColumnSelected answers from the flags. The buttons only close the dialog; the flags and font
 * change at once.
 */
#include "ui/PageSetupDlg.h"

#include <QDialogButtonBox>
#include <QFontDialog>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>

CPageSetupDlg::CPageSetupDlg(QPrinter* printer, QWidget* parent)
    : QDialog(parent)
    , m_printer(printer)
    , m_askFont([this](QFont& font) {
        // On Cancel the font stays untouched and false is returned, which ChooseFont takes as no
        // change.
        bool ok = false;
        const QFont chosen = QFontDialog::getFont(&ok, font, this);
        if (ok)
            font = chosen;
        return ok;
    })
{
    setWindowTitle(tr("Page setup"));
    m_selectedList = new QListWidget(this);
    m_selectedList->setObjectName(QStringLiteral("selectedColumns"));
    m_availableList = new QListWidget(this);
    m_availableList->setObjectName(QStringLiteral("availableColumns"));
    auto* add = new QPushButton(QStringLiteral(">>"), this);
    add->setObjectName(QStringLiteral("select"));
    add->setToolTip(tr("Print the column"));
    auto* remove = new QPushButton(QStringLiteral("<<"), this);
    remove->setObjectName(QStringLiteral("unselect"));
    remove->setToolTip(tr("Do not print the column"));
    auto* setup = new QPushButton(tr("Print setup..."), this);
    setup->setObjectName(QStringLiteral("printSetup"));
    // Without a printer the button is disabled, so the handler below never opens a print dialog on
    // null.
    setup->setEnabled(m_printer != nullptr);
    auto* font = new QPushButton(tr("Font..."), this);
    font->setObjectName(QStringLiteral("font"));
    connect(add, &QPushButton::clicked, this, &CPageSetupDlg::Select);
    connect(remove, &QPushButton::clicked, this, &CPageSetupDlg::Unselect);
    connect(m_availableList, &QListWidget::itemDoubleClicked, this, &CPageSetupDlg::Select);
    connect(m_selectedList, &QListWidget::itemDoubleClicked, this, &CPageSetupDlg::Unselect);
    connect(setup, &QPushButton::clicked, this, [this] {
        QPrintDialog dialog(m_printer, this);
        dialog.setWindowTitle(tr("Print setup"));
        dialog.exec();
    });
    connect(font, &QPushButton::clicked, this, &CPageSetupDlg::ChooseFont);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(tr("Available columns"), this), 0, 0);
    grid->addWidget(new QLabel(tr("Selected columns"), this), 0, 2);
    grid->addWidget(m_availableList, 1, 0);
    auto* arrows = new QVBoxLayout;
    arrows->addStretch();
    arrows->addWidget(add);
    arrows->addWidget(remove);
    arrows->addStretch();
    grid->addLayout(arrows, 1, 1);
    grid->addWidget(m_selectedList, 1, 2);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->addButton(setup, QDialogButtonBox::ActionRole);
    buttons->addButton(font, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
}

void CPageSetupDlg::SetColumn(int index, const QString& name, bool selected)
{
    if (index < 0)
        return;
    // Both lists grow together. Setting index 3 first makes four entries, 0 to 2 with empty names
    // and not selected until they are set.
    if (index >= m_names.size()) {
        m_names.resize(index + 1);
        m_selected.resize(size_t(index) + 1, false);
    }
    m_names[index] = name;
    m_selected[size_t(index)] = selected;
}

bool CPageSetupDlg::IsColumnSelected(int index) const
{
    return index >= 0 && size_t(index) < m_selected.size() && m_selected[size_t(index)];
}

void CPageSetupDlg::SetFont(const QString& face, int points)
{
    m_face = face;
    m_points = points;
}

void CPageSetupDlg::showEvent(QShowEvent* event)
{
    // Filled once only, so showing the dialog again keeps the lists as the user left them.
    if (!m_filled)
        fill();
    QDialog::showEvent(event);
}

void CPageSetupDlg::fill()
{
    m_filled = true;
    m_selectedList->clear();
    m_availableList->clear();
    for (int i = 0; i < m_names.size(); ++i) {
        auto* item = new QListWidgetItem(m_names[i]);
        // Each line carries its column index, because its row in a list differs from that index as
        // soon as columns are split.
        item->setData(Qt::UserRole, i);
        (m_selected[size_t(i)] ? m_selectedList : m_availableList)->addItem(item);
    }
    for (QListWidget* list : { m_selectedList, m_availableList })
        if (list->count() > 0)
            list->setCurrentRow(0);
}

void CPageSetupDlg::Select()
{
    move(true);
}

void CPageSetupDlg::Unselect()
{
    move(false);
}

// Takes the current line of one list to the other. Filling first lets a move work before the
// dialog was ever shown; with no current line nothing happens.
void CPageSetupDlg::move(bool toSelected)
{
    if (!m_filled)
        fill();
    QListWidget* from = toSelected ? m_availableList : m_selectedList;
    QListWidget* to = toSelected ? m_selectedList : m_availableList;
    const int row = from->currentRow();
    if (row < 0)
        return;
    const int index = from->item(row)->data(Qt::UserRole).toInt();
    if (index < 0 || size_t(index) >= m_selected.size())
        return;
    m_selected[size_t(index)] = toSelected;
    // The target list keeps column order: the line goes after the columns
    // of its side with a lower index.
    int at = 0;
    // With columns 0 and 3 selected, moving column 2 over counts one lower selected column, so it
    // lands at row 1, between them.
    for (int i = 0; i < index; ++i)
        if (m_selected[size_t(i)] == toSelected)
            ++at;
    // takeItem hands over ownership of the line and insertItem gives it to the other list, so
    // nothing is copied or deleted.
    to->insertItem(at, from->takeItem(row));
    to->setCurrentRow(at);
    // The line that moved up becomes current, so repeated clicks walk through the list. After
    // taking row 2 of three, two are left and row 1 is chosen.
    if (from->count() > 0)
        from->setCurrentRow(std::min(row, from->count() - 1));
}

void CPageSetupDlg::ChooseFont()
{
    QFont font(m_face);
    // m_points counts tenths of a point: 105 asks for 10.5 points.
    font.setPointSizeF(m_points / 10.0);
    if (!m_askFont || !m_askFont(font))
        return;
    m_face = font.family();
    // Back to tenths, rounded: 10.5 gives 105. A font sized in pixels reports a point size of -1,
    // and then the old size stays.
    m_points = font.pointSizeF() > 0 ? int(font.pointSizeF() * 10 + 0.5) : m_points;
}
