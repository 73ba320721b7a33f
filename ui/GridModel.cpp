/*
 * Answers the view's requests by turning a column position into a column id and asking the data
 * interface; no cell contents are kept here. The model itself holds the row count, the column
 * order and the titles. SetData, SetColumnOrder and Rebuild reset the view, while the Refresh
 * methods only announce new contents within the known rows. When rows were added or removed,
 * Rebuild has to come first. An edit goes through setData to the data interface, then refreshes
 * the row and reports its result.
 */
#include "ui/GridModel.h"

#include "document/QVNomiraDoc.h"

#include <QMimeData>

namespace {

// Indexed by column id, so the order must follow the gridcol values.
const char* const kBuiltInTitles[gridcol::Count] = { "Name", "Type", "Value", "Default value", "Min", "Max",
    "Unit", "Description", "Note", "Short Description", "Address" };

} // namespace

CGridModel::CGridModel(QObject* parent)
    : QAbstractTableModel(parent)
{
    // At first each position equals its id. m_titles stays indexed by id whatever order is set
    // later.
    for (int id = 0; id < gridcol::Count; ++id) {
        m_order.push_back(id);
        m_titles << QString::fromLatin1(kBuiltInTitles[id]);
    }
}

void CGridModel::SetData(CEditGridDataIntf* data)
{
    beginResetModel();
    // The model does not own the data; it must be detached with SetData(nullptr) before the data
    // goes away.
    m_data = data;
    m_rows = m_data ? std::max(0, m_data->GetRowCount()) : 0;
    endResetModel();
}

void CGridModel::SetColumnOrder(const std::vector<int>& ids)
{
    beginResetModel();
    m_order = ids;
    endResetModel();
}

int CGridModel::ColumnId(int position) const
{
    return position >= 0 && position < int(m_order.size()) ? m_order[position] : -1;
}

int CGridModel::ColumnPosition(int id) const
{
    // With the order {2, 0}, id 0 is at position 1, and id 1 gives -1 because it is not shown.
    for (size_t i = 0; i < m_order.size(); ++i)
        if (m_order[i] == id)
            return int(i);
    return -1;
}

void CGridModel::SetColumnTitle(int id, const QString& title)
{
    if (id < 0 || id >= m_titles.size())
        return;
    m_titles[id] = title;
    const int position = ColumnPosition(id);
    // The title of a column that is not shown is kept, but there is no header to redraw.
    if (position >= 0)
        emit headerDataChanged(Qt::Horizontal, position, position);
}

QString CGridModel::ColumnTitle(int id) const
{
    return id >= 0 && id < m_titles.size() ? m_titles[id] : QString();
}

void CGridModel::Rebuild()
{
    beginResetModel();
    m_rows = m_data ? std::max(0, m_data->GetRowCount()) : 0;
    endResetModel();
}

void CGridModel::RefreshAll()
{
    if (m_rows > 0 && !m_order.empty())
        emit dataChanged(index(0, 0), index(m_rows - 1, int(m_order.size()) - 1));
    // Row headers come from the data too, and dataChanged does not cover them.
    if (m_rows > 0)
        emit headerDataChanged(Qt::Vertical, 0, m_rows - 1);
}

void CGridModel::RefreshRow(int row)
{
    if (row >= 0 && row < m_rows && !m_order.empty())
        emit dataChanged(index(row, 0), index(row, int(m_order.size()) - 1));
}

void CGridModel::RefreshCell(int row, int columnId)
{
    const int position = ColumnPosition(columnId);
    if (row >= 0 && row < m_rows && position >= 0)
        emit dataChanged(index(row, position), index(row, position));
}

int CGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int CGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_order.size());
}

QVariant CGridModel::data(const QModelIndex& index, int role) const
{
    if (!m_data || !index.isValid() || index.row() >= m_rows)
        return {};
    const int row = index.row();
    const int id = ColumnId(index.column());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
        // A cell with a value list shows the entry of its value (data-type
        // names, Off/On, enumerations), as the grid's drop-down cells do.
        int value = 0;
        // Three sources are tried in turn: the list entry of the value, the cell's own text, the
        // list's default text. With entries 0 Off and 1 On, the value 1 shows "On", while 7 is not
        // in the list and falls through to GetCellText.
        const CEnum* list = m_data->GetCellEnum(row, id);
        if (list && m_data->GetCellValue(row, id, value) && list->FindVal(value) >= 0)
            return list->TextOf(value);
        QString text;
        if (m_data->GetCellText(row, id, text))
            return text;
        if (list && list->HasDefault())
            return list->DefaultText();
        return {};
    }
    case Qt::ForegroundRole:
        switch (m_data->GetParCompareState(row, id)) {
        case cellcompare::NotInSync:
        case cellcompare::NotDefault:
            return ChangedColor();
        case cellcompare::Command:
            return DefaultColor();
        case cellcompare::Plain:
            // An invalid answer leaves the text in the view's own colour.
            return {};
        }
        return {};
    case EditKindRole:
        return m_data->GetCellEditType(row, id);
    case ColumnIdRole:
        return id;
    case IntValueRole: {
        int value = 0;
        // An invalid answer keeps "no value" apart from a value of 0.
        if (!m_data->GetCellValue(row, id, value))
            return {};
        return value;
    }
    default:
        return {};
    }
}

bool CGridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!m_data || !index.isValid() || index.row() >= m_rows)
        return false;
    const int row = index.row();
    const int id = ColumnId(index.column());
    // A refusal up to here sends no signal, and LastSetResult still holds the answer to the edit
    // before.
    if (!m_data->IsCellEditable(row, id))
        return false;
    if (role != IntValueRole && role != Qt::EditRole)
        return false;
    // Taken does not tell a stored value from one the limits refused: the
    // cell's text before and after does.
    const QVariant before = data(index, Qt::DisplayRole);
    const celledit::Result result = role == IntValueRole ? m_data->SetCellValue(row, id, value.toInt())
                                                         : m_data->SetCellText(row, id, value.toString());
    // Stored before the signals go out, so a slot can already read it through LastSetResult.
    m_lastSetResult = result;
    // The write may move limits, compare colours and read-back values of the
    // whole row.
    RefreshRow(row);
    // Sent for edits that were not taken as well; the receiver has to look at the result.
    emit cellEdited(row, id, result);
    // If a cell shows 80 and the limits refuse 200, the result can be Taken while the text stays
    // 80, which gives false. Entering 80 again gives false too.
    return result == celledit::Taken && data(index, Qt::DisplayRole) != before;
}

Qt::ItemFlags CGridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Every valid cell may start a drag; mimeData decides whether its row can really go.
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (m_data && index.row() < m_rows && m_data->IsCellEditable(index.row(), ColumnId(index.column())))
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant CGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return ColumnTitle(ColumnId(section));
    QString text;
    if (m_data && section < m_rows && m_data->GetRowHeaderText(section, text))
        return text;
    return {};
}

QStringList CGridModel::mimeTypes() const
{
    return { CQVNomiraDoc::ClipboardMimeType(CQVNomiraDoc::ClipboardFormatPars()),
        CQVNomiraDoc::ClipboardMimeType(CQVNomiraDoc::ClipboardFormatXml()) };
}

QMimeData* CGridModel::mimeData(const QModelIndexList& indexes) const
{
    if (!m_data || indexes.isEmpty())
        return nullptr;
    // The indexes need not come sorted, so the topmost row is searched for: rows 7, 4 and 5 give
    // 4, and only that number is passed on.
    int row = indexes.front().row();
    for (const QModelIndex& i : indexes)
        row = std::min(row, i.row());
    // Null for a command row: such rows are not dragged.
    return m_data->MakeRowsDataSource(row).release();
}
