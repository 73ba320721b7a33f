#include "ui/QVNomiraView.h"

#include "document/DocComm.h"
#include "document/DocMenus.h"
#include "document/GridData.h"
#include "document/QVNomiraDoc.h"
#include "pages/PageDataIntf.h"
#include "platform/Path.h"
#include "platform/Profile.h"
#include "platform/Trace.h"
#include "ui/CompareOptionsDlg.h"
#include "ui/DocLink.h"
#include "ui/FramePrompt.h"
#include "ui/LoadDefaultsDlg.h"
#include "ui/PageCommands.h"
#include "ui/ProgressDlgBar.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// Profile section of the column widths (COL<column id>).
const QString kColumnSection = QStringLiteral("Settings\\Column");

// Text ids of the view's messages.
constexpr unsigned IDS_COMM_FAILED = 123;
constexpr unsigned IDS_DEVICE_MANUAL = 168;
constexpr unsigned IDS_RECIPE_VALUE = 171;
constexpr unsigned IDS_WRITE_ERROR = 61258;
constexpr unsigned IDS_READ_ERROR = 61311;
constexpr unsigned IDS_SAVE_PAR_ERROR = 61320;
constexpr unsigned IDS_OPEN_WARNING = 61321;
constexpr unsigned IDS_COMMAND_FAILED = 61369;
constexpr unsigned IDS_REPORT_FOLDER = 169;
constexpr unsigned IDS_NO_LOADDEF = 61259;
constexpr unsigned IDS_LOADDEF_DONE = 61353;
constexpr unsigned IDS_LOADDEF_FAILED = 61354;
constexpr unsigned IDS_WRITE_RECIPE_ASK = 8;
constexpr unsigned IDS_WRITE_DEFAULTS_ASK = 61344;

// Marks the editor of a command cell.
constexpr const char* kCommandEditor = "ulvekCommandEditor";

// Restores the cursor however the operation ends.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// "%d" of a string-table text filled with a number.
QString withNumber(QString format, qint64 n)
{
    const int at = format.indexOf(QLatin1String("%d"));
    if (at < 0)
        return format;
    return format.replace(at, 2, QString::number(n));
}

} // namespace

// ====================================================================== delegate

CGridDelegate::CGridDelegate(CGridModel& model, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
{ }

QWidget* CGridDelegate::createEditor(
    QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    CEditGridDataIntf* data = m_model.Data();
    if (!data)
        return nullptr;
    const int kind = index.data(CGridModel::EditKindRole).toInt();
    const int id = index.data(CGridModel::ColumnIdRole).toInt();
    QWidget* editor = nullptr;
    const CEnum* list = data->GetCellEnum(index.row(), id);
    if (kind == gridedit::Command) {
        // A command is picked from its list and sent once picked: opening
        // the list, or leaving it without a choice, must not reach the drive.
        if (!list || list->IsEmpty())
            return nullptr;
        auto* combo = new QComboBox(parent);
        combo->setProperty(kCommandEditor, true);
        for (const CEnum::Element& e : *list)
            combo->addItem(e.text, QVariant::fromValue(e.value));
        const int row = index.row();
        connect(combo, &QComboBox::activated, this, [this, combo, row](int at) {
            emit commandChosen(combo, row, int(combo->itemData(at).toLongLong()));
        });
        QTimer::singleShot(0, combo, [combo] {
            if (combo->isVisible())
                combo->showPopup();
        });
        editor = combo;
    } else if ((kind == gridedit::List || kind == gridedit::ComboText) && list) {
        auto* combo = new QComboBox(parent);
        combo->setEditable(kind == gridedit::ComboText);
        for (const CEnum::Element& e : *list)
            combo->addItem(e.text, QVariant::fromValue(e.value));
        editor = combo;
    } else {
        editor = QStyledItemDelegate::createEditor(parent, option, index);
    }
    if (editor) {
        m_editor = editor;
        if (++m_editors == 1)
            emit editingChanged(true);
    }
    return editor;
}

void CGridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        const QVariant value = index.data(CGridModel::IntValueRole);
        const int at = value.isValid() ? combo->findData(QVariant::fromValue(qint64(value.toInt()))) : -1;
        if (at >= 0)
            combo->setCurrentIndex(at);
        else if (combo->isEditable())
            combo->setEditText(index.data(Qt::DisplayRole).toString());
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void CGridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    // A command list has no value to store: what was picked was sent.
    if (editor->property(kCommandEditor).toBool())
        return;
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // A list entry goes as its value; a typed text (COMBOEDIT) as text.
        const QString typed = combo->currentText();
        const int at = combo->findText(typed, Qt::MatchExactly);
        if (at >= 0)
            model->setData(index, int(combo->itemData(at).toLongLong()), CGridModel::IntValueRole);
        else
            model->setData(index, typed, Qt::EditRole);
        return;
    }
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        model->setData(index, line->text(), Qt::EditRole);
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}

void CGridDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const
{
    QStyledItemDelegate::destroyEditor(editor, index);
    if (m_editors > 0 && --m_editors == 0)
        emit editingChanged(false);
}

// ====================================================================== table

bool CGridTable::IsEditing() const
{
    return state() == EditingState;
}

void CGridTable::EndEditing(QWidget* editor)
{
    if (!editor)
        editor = indexWidget(currentIndex());
    if (!editor)
        return;
    // Commits what was typed, as leaving the cell would.
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

// ====================================================================== view

CQVNomiraView::CQVNomiraView(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    m_table = new CGridTable(m_stack);
    m_table->setObjectName(QStringLiteral("parameterGrid"));
    m_table->setModel(&m_model);
    m_delegate = new CGridDelegate(m_model, m_table);
    m_table->setItemDelegate(m_delegate);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
        | QAbstractItemView::AnyKeyPressed);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->verticalHeader()->setMinimumWidth(50);
    m_table->horizontalHeader()->setSectionsClickable(true);
    m_table->installEventFilter(this);
    m_table->setDragEnabled(true);
    m_table->setDragDropMode(QAbstractItemView::DragOnly);
    m_stack->addWidget(m_table);

    connect(m_delegate, &CGridDelegate::commandChosen, this, [this](QWidget* editor, int row, int value) {
        // The list goes first: a failure box must not stand over an open editor.
        m_table->EndEditing(editor);
        if (m_doc && !m_doc->SendCommandChoice(row, value)) {
            int ipa = -1;
            if (CDocGridData* g = grid())
                ipa = g->GetParIpa(row);
            message(withNumber(text(IDS_COMMAND_FAILED, "Command was unsuccesful on parameter %d"), ipa),
                mb::Ok | mb::IconError);
        }
        m_model.RefreshAll();
    });
    connect(m_delegate, &CGridDelegate::editingChanged, this, [this] { emit stateChanged(); });
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
        [this](const QModelIndex& current) { onCurrentRowChanged(current.isValid() ? current.row() : -1); });
    connect(
        m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { syncSelection(); });
    connect(m_table->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int position) {
        CDocGridData* g = grid();
        if (g && g->SortParsByColumn(m_model.ColumnId(position)))
            m_model.RefreshAll();
    });

    // A reset gives every column back at Qt's default width: the kept
    // widths go on first, then the kept visibility (a column hidden after
    // its width was set keeps that width for when it is shown again).
    connect(&m_model, &QAbstractItemModel::modelReset, this, [this] {
        applyColumnWidths();
        ApplyShownColumns();
    });
    // Only the user's resizing is kept, and only a width one can see:
    // hiding a column resizes it to 0 before it counts as hidden.
    connect(m_table->horizontalHeader(), &QHeaderView::sectionResized, this,
        [this](int position, int, int width) {
            if (!m_applyingWidths && width > 0 && !m_table->isColumnHidden(position))
                saveColumnWidth(position, width);
        });

    m_refreshTimer.setInterval(kRefreshMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &CQVNomiraView::RefreshTick);
}

CQVNomiraView::~CQVNomiraView()
{
    m_refreshTimer.stop();
    if (m_docConnection)
        disconnect(m_docConnection);
    if (m_destroyedConnection)
        disconnect(m_destroyedConnection);
}

void CQVNomiraView::SetDocument(CQVNomiraDoc* doc)
{
    if (m_docConnection)
        disconnect(m_docConnection);
    if (m_destroyedConnection)
        disconnect(m_destroyedConnection);
    m_refreshTimer.stop();
    m_doc = doc;
    if (doc) {
        m_docConnection = connect(doc, &CQVNomiraDoc::viewUpdate, this,
            [this](int hint, const ViewHintData& data) { OnUpdate(hint, data); });
        // The application ends the document after the event loop; from then
        // on the grid must not ask it for anything.
        m_destroyedConnection = connect(doc, &QObject::destroyed, this, [this] {
            m_refreshTimer.stop();
            m_model.SetData(nullptr);
        });
        if (CDocComm* c = comm(); c && c->IsOnline())
            m_refreshTimer.start();
    }
    RebuildGrid();
    RefreshMenuTree();
}

CQVNomiraDoc* CQVNomiraView::Document() const
{
    return m_doc;
}

CDocGridData* CQVNomiraView::grid() const
{
    return uidoc::GridData(m_doc);
}

CDocMenus* CQVNomiraView::menus() const
{
    return uidoc::Menus(m_doc);
}

CDocComm* CQVNomiraView::comm() const
{
    return uidoc::Comm(m_doc);
}

IUserPrompt& CQVNomiraView::prompt() const
{
    return m_prompt ? *m_prompt : DefaultUserPrompt();
}

int CQVNomiraView::message(const QString& textIn, unsigned type)
{
    return prompt().MessageBox(textIn, type);
}

void CQVNomiraView::translateDialog(QWidget* dialog) const
{
    if (m_translateDialog)
        m_translateDialog(dialog);
}

QString CQVNomiraView::text(unsigned id, const char* fallback) const
{
    const QString t = m_texts ? m_texts(id) : QString();
    return t.isEmpty() ? QString::fromUtf8(fallback) : t;
}

// ---------------------------------------------------------------------- state

void CQVNomiraView::SetPageView(QWidget* page)
{
    if (m_page == page)
        return;
    if (m_page) {
        // Owned by the view: a replaced page view goes now, while the
        // document it shows still stands.
        m_stack->removeWidget(m_page);
        delete m_page.data();
    }
    m_page = page;
    if (page)
        m_stack->addWidget(page);
    if (!page && m_viewMode == 1)
        SetViewMode(0);
}

void CQVNomiraView::SetViewMode(int mode)
{
    // Without a page view the grid goes on showing the page's parameters.
    m_viewMode = mode == 1 && m_page ? 1 : 0;
    m_stack->setCurrentWidget(m_viewMode == 1 ? m_page.data() : static_cast<QWidget*>(m_table));
    m_stack->currentWidget()->setFocus();
    emit stateChanged();
}

bool CQVNomiraView::IsGridEditing() const
{
    return m_viewMode == 0 && m_delegate->IsEditing();
}

bool CQVNomiraView::IsWebPageShown() const
{
    const auto* page = dynamic_cast<const IPageCommands*>(m_page.data());
    return m_viewMode == 1 && page && page->IsWebPageShown();
}

void CQVNomiraView::BrowserGoBack()
{
    if (auto* page = dynamic_cast<IPageCommands*>(m_page.data()))
        page->GoBack();
}

int CQVNomiraView::PageFocusedIpa() const
{
    const auto* page = dynamic_cast<const IPageCommands*>(m_page.data());
    return m_viewMode == 1 && page ? page->FocusedIpa() : -1;
}

bool CQVNomiraView::CanReadSelected() const
{
    CDocGridData* g = grid();
    CDocComm* c = comm();
    if (!m_doc || !g || !c || !c->IsConnected() || m_doc->IsEmpty() || !m_doc->IsDatabaseLoaded())
        return false;
    return g->IsValueParameter(-1) && (m_viewMode == 1 || !IsGridEditing());
}

bool CQVNomiraView::CanWriteSelected() const
{
    CDocGridData* g = grid();
    CDocComm* c = comm();
    if (!m_doc || !g || !c || !c->IsConnected() || m_doc->IsEmpty() || !m_doc->IsDatabaseLoaded())
        return false;
    return g->IsValueParameter(-1) && g->IsParWritable(-1) && (m_viewMode == 1 || !IsGridEditing());
}

// ---------------------------------------------------------------------- grid

void CQVNomiraView::RebuildGrid()
{
    WaitCursor wait;
    // A rebuild ends any edit: its row may be gone.
    EndCellEditing();
    // The model's reset lays the columns out again (widths, visibility).
    m_model.SetData(grid());
    emit stateChanged();
}

void CQVNomiraView::ApplyShownColumns()
{
    std::vector<int> shown(size_t(m_model.columnCount()), 1);
    CQVNomiraDoc::LoadShowColumns(shown, true);
    // Hiding resizes a column to 0: that is no width of the user's.
    const bool applying = std::exchange(m_applyingWidths, true);
    for (int position = 0; position < m_model.columnCount(); ++position)
        m_table->setColumnHidden(position, shown[size_t(position)] != 1);
    m_applyingWidths = applying;
}

void CQVNomiraView::applyColumnWidths()
{
    static const int kWidths[gridcol::Count] = { 120, 60, 80, 90, 80, 80, 40, 300, 300, 150, 80 };
    const bool applying = std::exchange(m_applyingWidths, true);
    for (int position = 0; position < m_model.columnCount(); ++position) {
        const int id = m_model.ColumnId(position);
        if (id < 0 || id >= gridcol::Count)
            continue;
        // A negative or missing width keeps the table's; so does 0, which
        // would leave a shown column that nobody can see or grab.
        const int width = GetProfileInt(kColumnSection, QStringLiteral("COL%1").arg(id), -1);
        m_table->setColumnWidth(position, width > 0 ? width : kWidths[id]);
    }
    m_applyingWidths = applying;
}

void CQVNomiraView::saveColumnWidth(int position, int width)
{
    const int id = m_model.ColumnId(position);
    if (id >= 0 && width > 0)
        WriteProfileInt(kColumnSection, QStringLiteral("COL%1").arg(id), width);
}

void CQVNomiraView::SaveColumnWidths()
{
    // A hidden column keeps the width it was given before it was hidden.
    for (int position = 0; position < m_model.columnCount(); ++position)
        if (!m_table->isColumnHidden(position))
            saveColumnWidth(position, m_table->columnWidth(position));
}

bool CQVNomiraView::CopySelectedRows()
{
    const std::vector<int> rows = selectedRows();
    CEditGridDataIntf* data = m_model.Data();
    if (!data || rows.empty())
        return false;
    std::unique_ptr<QMimeData> mime = data->MakeRowsDataSource(rows.front());
    if (!mime)
        return false;
    QApplication::clipboard()->setMimeData(mime.release());
    return true;
}

bool CQVNomiraView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_table && event->type() == QEvent::KeyPress && !IsGridEditing()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy)) {
            CopySelectedRows();
            return true;
        }
        // Tab goes to the menu tree (the frame's focus toggle), not to the
        // next cell.
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier) {
            emit focusToggleRequested();
            return true;
        }
        // Enter edits the selected parameter's value, wherever the cursor is.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && key->modifiers() == Qt::NoModifier) {
            const int row = m_table->currentIndex().row();
            const int position = m_model.ColumnPosition(gridcol::Value);
            if (row >= 0 && position >= 0) {
                const QModelIndex index = m_model.index(row, position);
                m_table->setCurrentIndex(index);
                m_table->edit(index);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CQVNomiraView::RefreshMenuTree()
{
    // The menu tree arrives with the docking bars; until then only the row
    // selection is cleared, as after a refill of the tree.
    if (CDocGridData* g = grid())
        g->SelectRow(-1, true);
}

void CQVNomiraView::SelectMenuFromTree(int id)
{
    CDocMenus* m = menus();
    if (!m || !m_doc || !m_doc->IsDatabaseLoaded())
        return;
    m->SelectMenu(id, true);
    if (m_viewMode == 0) {
        if (CDocGridData* g = grid())
            g->SelectRow(0, true);
        if (m_model.rowCount() > 0)
            m_table->selectRow(0);
    }
}

void CQVNomiraView::EndCellEditing()
{
    m_table->EndEditing(m_delegate->Editor());
}

void CQVNomiraView::onCurrentRowChanged(int row)
{
    CDocGridData* g = grid();
    if (!g)
        return;
    g->SelectRow(row, true);
    CDocComm* c = comm();
    // Selecting a row online shows the drive's value, except over an edit
    // that waits for the drive: that one goes only by the user's write or read.
    if (row >= 0 && c && c->IsOnline() && !c->IsParChangedHere(g->GetParIpa(row))
        && c->ReadParFromDeviceByIndex(row, false))
        m_model.RefreshCell(row, gridcol::Value);
    emit stateChanged();
}

void CQVNomiraView::syncSelection()
{
    if (CDocGridData* g = grid())
        g->SetSelectedRows(selectedRows());
    emit stateChanged();
}

std::vector<int> CQVNomiraView::selectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    if (rows.empty() && m_table->currentIndex().isValid())
        rows.push_back(m_table->currentIndex().row());
    return rows;
}

unsigned CQVNomiraView::NextRefreshRow(unsigned cursor, unsigned first, unsigned last)
{
    if (cursor < first || cursor + 1 >= last)
        return first;
    return cursor + 1;
}

void CQVNomiraView::VisibleRows(int& first, int& last) const
{
    first = last = 0;
    const int rows = m_model.rowCount();
    if (rows == 0 || !m_table->isVisible())
        return;
    const int top = m_table->rowAt(0);
    if (top < 0)
        return;
    int bottom = m_table->rowAt(m_table->viewport()->height() - 1);
    if (bottom < 0)
        bottom = rows - 1;
    first = top;
    last = bottom + 1;
}

void CQVNomiraView::RefreshTick()
{
    CDocComm* c = comm();
    CDocGridData* g = grid();
    if (m_viewMode != 0 || m_refreshPaused || !c || !g || !c->IsOnline() || !m_statusLinked
        || !c->IsDeviceStatusOk() || IsGridEditing())
        return;
    int first = 0;
    int last = 0;
    VisibleRows(first, last);
    if (first == 0 && last == 0)
        return;
    m_refreshCursor = NextRefreshRow(m_refreshCursor, unsigned(first), unsigned(last));
    const int row = int(m_refreshCursor);
    const bool read = g->PollRow(row);
    if (read)
        m_model.RefreshCell(row, gridcol::Value);
    emit rowPolled(row, read);
}

// ---------------------------------------------------------------------- commands

void CQVNomiraView::readRows(const std::vector<int>& rows)
{
    CDocComm* c = comm();
    CDocGridData* g = grid();
    if (!c || !g)
        return;
    for (int row : rows) {
        if (!c->ReadParFromDeviceByIndex(row, false) && g->GetParByIndex(row))
            message(withNumber(text(IDS_READ_ERROR, "Error reading parameter %d"), g->GetParIpa(row)),
                mb::Ok | mb::IconExclamation);
        m_model.RefreshRow(row);
    }
    m_model.RefreshAll();
}

void CQVNomiraView::ReadSelected()
{
    WaitCursor wait;
    if (m_viewMode == 1) {
        if (auto* page = dynamic_cast<IPageCommands*>(m_page.data()))
            page->ReadPageSelected();
        return;
    }
    readRows(selectedRows());
}

void CQVNomiraView::WriteSelected()
{
    WaitCursor wait;
    CDocComm* c = comm();
    CDocGridData* g = grid();
    if (m_viewMode == 1) {
        if (auto* page = dynamic_cast<IPageCommands*>(m_page.data()))
            page->WritePageSelected();
        return;
    }
    if (!c || !g)
        return;
    for (int row : selectedRows()) {
        if (g->IsParReadOnly(row))
            break;
        bool refreshAll = false;
        if (!c->WriteParByIndex(row, refreshAll))
            message(withNumber(text(IDS_WRITE_ERROR, "Error writing parameter ipa %d"), g->GetParIpa(row)),
                mb::Ok | mb::IconExclamation);
        if (refreshAll)
            m_model.RefreshAll();
        else
            m_model.RefreshCell(row, gridcol::Value);
    }
}

namespace {

// The folder of the document's template, where its pages and sheets are.
QString templateFolder(CQVNomiraDoc& doc)
{
    const QString path = doc.GetParDatabase().GetTemplatePath();
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
}

// The template's compare style sheet (COMPWIN's xslt), found in the
// template's folder as its pages are; empty, so that the report names the
// program's Compare.xsl, when the template names none, or one that is
// missing or lies outside its folder.
QString templateCompareSheet(CQVNomiraDoc& doc)
{
    const QString name = doc.GetCompareStyleSheet().trimmed();
    const QString folder = templateFolder(doc);
    if (name.isEmpty() || folder.isEmpty())
        return {};
    pathutil::Options options;
    options.confineToBase = true;
    options.mustExist = true;
    QString error;
    const auto sheet = pathutil::resolve(folder, name, options, &error);
    if (!sheet) {
        TraceF(TraceHtml, QStringLiteral("Compare style sheet '%1' not used: %2"), name, error);
        return {};
    }
    return *sheet;
}

} // namespace

// The bulk commands run as one parameter task each, shown by the progress
// dialog (retry, ignore and abort after a failure).
ParTaskContext CQVNomiraView::taskContext()
{
    ParTaskContext c;
    if (!m_doc)
        return c;
    QPointer<CQVNomiraDoc> doc = m_doc;
    c.db = &m_doc->GetParDatabase();
    c.comm = comm();
    c.programDataPath = m_programDataPath;
    c.catalogPath = m_catalogPath;
    c.docFileName = m_doc->GetDocFileName();
    c.compareStyleSheet = templateCompareSheet(*m_doc);
    c.markModified = [doc] {
        if (doc)
            doc->SetModifiedFlag(true);
    };
    c.setLastReport = [this](const QString& path) { m_lastCompareReport = path; };
    c.message = [this](const QString& t) { message(t, mb::Ok | mb::IconExclamation); };
    c.text = [this](unsigned id, const char* fallback) { return text(id, fallback); };
    return c;
}

bool CQVNomiraView::runTask(int kind, const CompareOptions* options, bool* aborted)
{
    if (!m_doc || !comm())
        return false;
    // The dialog's event loop serves other requests while the worker works
    // on the document: what would replace it waits until the task and its
    // report are through.
    struct Running {
        int& count;
        ~Running() { --count; }
    } const running { ++m_tasksRunning };
    CProgressDlgBar dlg(kind, taskContext(), prompt(), this);
    translateDialog(&dlg);
    dlg.SetHideCounter(m_doc->GetParDatabase().IsHideParCounterInProgress());
    if (m_taskPollMs > 0)
        dlg.SetPollInterval(m_taskPollMs);
    if (options)
        dlg.SetCompareParams(*options);
    const bool ok = dlg.Run();
    if (aborted)
        *aborted = dlg.WasAborted();
    m_model.RefreshAll();
    // What a read left is named, never hidden: after the answers to the
    // failures, one message with the count and the first names.
    if (kind == partask::ReadAll || kind == partask::ReadShown) {
        CDocComm::ReadReport report;
        if (const CParTask* task = dlg.Runner().Task())
            report.unread = task->NotDone();
        if (!report.unread.empty() && !dlg.WasAborted() && comm()->IsConnected())
            message(comm()->UnreadMessage(report), mb::Ok | mb::IconExclamation);
        return ok && report.unread.empty();
    }
    return ok;
}

bool CQVNomiraView::runBulk(int kind, int before, int after)
{
    CDocComm* c = comm();
    if (!c)
        return false;
    // The template's scripts may stop the transfer before it starts; the
    // after-event tells them whether it completed.
    bool go = true;
    c->Events().OnBulkEvent(before, &go, false);
    if (!go) {
        c->Events().OnBulkEvent(after, nullptr, false);
        return false;
    }
    bool aborted = false;
    const bool ok = runTask(kind, nullptr, &aborted);
    c->Events().OnBulkEvent(after, nullptr, !aborted);
    return ok;
}

bool CQVNomiraView::readAll(bool shownOnly)
{
    return shownOnly ? runBulk(partask::ReadShown, bulkevent::BeforeReadAll, bulkevent::AfterReadAll)
                     : runBulk(partask::ReadAll, bulkevent::BeforeRdAllValues, bulkevent::AfterRdAllValues);
}

bool CQVNomiraView::writeAll(bool shownOnly)
{
    return shownOnly ? runBulk(partask::WriteShown, bulkevent::BeforeWriteAll, bulkevent::AfterWriteAll)
                     : runBulk(partask::WriteAll, bulkevent::BeforeWrAllValues, bulkevent::AfterWrAllValues);
}

void CQVNomiraView::WriteDefaultOrRecipeValues(bool recipe)
{
    CDocMenus* m = menus();
    if (m_viewMode == 1 || !m_doc || !m)
        return;
    // The question is the command's: Write default values asks about the
    // default values also with a recipe shown, Write recipe values about
    // the recipe also on the Recipes node.
    const QString question = recipe
        ? text(IDS_WRITE_RECIPE_ASK, "This command write the recipe values to the device. Continue?")
        : text(IDS_WRITE_DEFAULTS_ASK, "This command write the default value of all parameters\nContinue ?");
    if (message(question, mb::YesNo | mb::IconInformation) != mb::IdYes)
        return;
    runBulk(partask::WriteDefaults, bulkevent::BeforeWrDefValues, bulkevent::AfterWrDefValues);
}

bool CQVNomiraView::CompareParameters(const CompareOptions* given)
{
    CDocComm* c = comm();
    if (!m_doc || !c)
        return false;
    CompareOptions options;
    if (given) {
        options = *given;
    } else {
        const QDateTime now = QDateTime::currentDateTime();
        CCompareOptionsDlg dlg(m_programDataPath, now.toString(QStringLiteral("dd.MM.yyyy_hh.mm.ss")),
            c->IsConnected(), prompt(), this);
        translateDialog(&dlg);
        if (dlg.exec() != QDialog::Accepted)
            return false;
        if (!dlg.ReportFolderValid()) {
            message(dlg.ReportPath() + QStringLiteral(" \n\n")
                    + text(IDS_REPORT_FOLDER, "Comparison File not created: Invalid file path"),
                mb::Ok | mb::IconExclamation);
            return false;
        }
        options.reportPath = dlg.GetReportMode() == CCompareOptionsDlg::Save ? dlg.ReportPath() : QString();
        options.mode = dlg.GetCompareWith();
        options.otherFile = dlg.OtherFile();
        options.shownOnly = dlg.GetCompareWhat() == CCompareOptionsDlg::ShownList;
        options.dateText = now.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    }
    const bool online = c->IsOnline();
    if (online)
        c->SetOnLineMode(false);
    const bool ok = runTask(partask::Compare, &options);
    if (online)
        c->SetOnLineMode(true);
    if (ok) {
        // The scripts hear of every comparison that left a report; the
        // window opens for the user's command only.
        const CompareWindow window = CompareWindowRequest();
        if (!window.page.isEmpty()) {
            m_doc->ScriptEvents().OnAfterCompareParameters(
                window.page, options.shownOnly ? 1 : 0, options.mode, options.otherFile);
            if (!given && prompt().CanAsk())
                showCompareWindow(window);
        }
    }
    return ok;
}

CQVNomiraView::CompareWindow CQVNomiraView::CompareWindowRequest() const
{
    CompareWindow w;
    w.page = m_lastCompareReport;
    if (m_doc) {
        w.width = m_doc->GetCompareWindowWidth();
        w.height = m_doc->GetCompareWindowHeight();
    }
    return w;
}

void CQVNomiraView::showCompareWindow(const CompareWindow& window)
{
    CDocMenus* m = menus();
    if (!m)
        return;
    // A window still showing the report's address shows the last report:
    // it goes, and the new one opens on the new report.
    if (const int old = m->FindHtmlDialog(window.page))
        m->CloseHtmlDialog(old);
    // Modeless and resizable, titled by the page. Without the custom site:
    // the report's texts come from files and drives, so its page is never
    // bound and gets no automation object; it may load files from the
    // report's folder besides the template's and the program's (the style
    // sheet that the browser applies).
    m->OpenHtmlDialog(window.page, window.width, window.height, false, QString(), true, false,
        QFileInfo(window.page).absolutePath());
}

bool CQVNomiraView::OpenDeviceManual(const QString& language)
{
    CDocMenus* m = menus();
    const HTMLMANUALDEF* manual = m ? m->GetHtmlManualOption() : nullptr;
    if (!m_doc || !manual || manual->url.trimmed().isEmpty())
        return false;
    QString address = manual->url.trimmed();
    const bool web = address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    if (!web) {
        const int dot = address.lastIndexOf(u'.');
        const QString folder = templateFolder(*m_doc);
        if (!language.isEmpty() && dot > 0 && !folder.isEmpty()) {
            const QString own = address.left(dot) + u'_' + language + address.mid(dot);
            pathutil::Options options;
            options.mustExist = true;
            if (pathutil::resolve(folder, own, options))
                address = own;
        }
        // A selected row, not the current cell alone.
        CDocGridData* g = grid();
        const QModelIndexList rows
            = m_viewMode == 0 && g ? m_table->selectionModel()->selectedRows() : QModelIndexList();
        if (!rows.isEmpty()) {
            const auto first = std::min_element(rows.begin(), rows.end(),
                [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
            if (const DBPARS* par = m_doc->GetParDatabase().GetParByIpa(g->GetParIpa(first->row())))
                address += u'#' + RecText(par->name);
        }
    }
    m->OpenHtmlDialog(address, manual->cx, manual->cy, false, text(IDS_DEVICE_MANUAL, "Device Manual"), true,
        manual->createWinExt);
    return true;
}

int CQVNomiraView::LoadDefaultValues()
{
    CDocComm* c = comm();
    if (!c)
        return CLoadDefaultsDlg::Failed;
    CLoadDefaultsDlg dlg(c, this);
    translateDialog(&dlg);
    const int result = dlg.Run();
    if (result == CLoadDefaultsDlg::Done)
        message(text(IDS_LOADDEF_DONE, "Load default parameters completed"), mb::Ok);
    else if (result == CLoadDefaultsDlg::Failed)
        message(text(IDS_LOADDEF_FAILED, "Load default parameters fail"), mb::Ok | mb::IconError);
    else if (result == CLoadDefaultsDlg::NoCommand)
        message(text(IDS_NO_LOADDEF, "IPA undefined"), mb::Ok | mb::IconError);
    return result;
}

void CQVNomiraView::ReadAllActiveMenu()
{
    if (m_viewMode == 1) {
        if (auto* page = dynamic_cast<IPageCommands*>(m_page.data()))
            page->ReadPageAll();
        return;
    }
    readAll(true);
}

void CQVNomiraView::WriteAllActiveMenu()
{
    if (m_viewMode == 1) {
        if (auto* page = dynamic_cast<IPageCommands*>(m_page.data()))
            page->WritePageAll();
        return;
    }
    writeAll(true);
}

void CQVNomiraView::ReadAllValues()
{
    CDocComm* c = comm();
    if (!c)
        return;
    // The refresh must not read between the blocks.
    const bool online = c->IsOnline();
    if (online)
        c->SetOnLineMode(false);
    emit wholeTransfer(true);
    readAll(false);
    emit wholeTransfer(false);
    if (online)
        c->SetOnLineMode(true);
}

void CQVNomiraView::WriteAllValues()
{
    CDocComm* c = comm();
    if (!c)
        return;
    const bool online = c->IsOnline();
    if (online)
        c->SetOnLineMode(false);
    emit wholeTransfer(true);
    writeAll(false);
    emit wholeTransfer(false);
    if (online)
        c->SetOnLineMode(true);
}

// ---------------------------------------------------------------------- hints

void CQVNomiraView::updateDefaultColumnTitle()
{
    CDocMenus* m = menus();
    const bool recipe = m && m->GetCurrentMenuId() >= CDocMenus::kRecipesNodeId;
    m_model.SetColumnTitle(
        gridcol::Default, recipe ? text(IDS_RECIPE_VALUE, "Recipe value") : QStringLiteral("Default value"));
}

void CQVNomiraView::OnUpdate(int hint, const ViewHintData& data)
{
    switch (hint) {
    case HINT_DOC_RESET:
        // The database is being cleared: nothing may read its records now.
        // The grid stays empty until the next refill (103, 110, 139).
        EndCellEditing();
        m_model.SetData(nullptr);
        RefreshMenuTree();
        break;
    case HINT_REFILL_ROWS:
        RebuildGrid();
        break;
    case HINT_OPEN_FAILED:
        // The document has told the user which file and why.
        break;
    case HINT_OPEN_WARNING:
        message(text(IDS_OPEN_WARNING, "The file was opened with warnings"), mb::Ok | mb::IconExclamation);
        break;
    case HINT_COMM_FAILED:
        message(text(IDS_COMM_FAILED, "Communication failed\n\nDevice will be disconnected"),
            mb::Ok | mb::IconError);
        break;
    case HINT_COMM_ERROR_TEXT:
        message(data.text, mb::Ok | mb::IconError);
        break;
    case HINT_ACCESS_CHANGED:
        RefreshMenuTree();
        RebuildGrid();
        break;
    case HINT_REFRESH_ALL:
        m_model.RefreshAll();
        break;
    case HINT_ONLINE_CHANGED:
        if (CDocComm* c = comm(); c && c->IsOnline())
            m_refreshTimer.start();
        else
            m_refreshTimer.stop();
        emit stateChanged();
        break;
    case HINT_SHOW_GRID:
        updateDefaultColumnTitle();
        if (m_viewMode == 1)
            SetViewMode(0);
        break;
    case HINT_SHOW_HTML:
        if (!HasPageView()) {
            // The grid stands in for the page: it lists the page's parameters.
            RebuildGrid();
        } else if (m_viewMode != 1) {
            SetViewMode(1);
        }
        break;
    case HINT_VALUE_WARNING:
        message(data.text, mb::Ok | mb::IconExclamation);
        break;
    case HINT_AUTOMATION_120:
        m_refreshPaused = false;
        break;
    case HINT_AUTOMATION_121:
        m_refreshPaused = true;
        break;
    case HINT_SAVE_PAR_ERROR:
        message(withNumber(text(IDS_SAVE_PAR_ERROR, "Error saving parameter %d"), data.text.toLongLong()),
            mb::Ok | mb::IconError);
        break;
    case HINT_AUTOMATION_126:
        if (m_viewMode == 0) {
            const int row = m_table->currentIndex().row();
            m_model.RefreshAll();
            if (row >= 0)
                m_table->selectRow(row);
        }
        break;
    case HINT_PAR_WRITTEN:
        // A script or automation client wrote the parameter: its row shows
        // the new value now, not when the refresh finds it changed (it
        // never does: the drive already holds the value the record has).
        if (CDocGridData* g = grid(); g && data.par) {
            for (int row = 0; row < m_model.rowCount(); ++row)
                if (g->GetParIpa(row) == data.par->ipa)
                    m_model.RefreshRow(row);
        }
        break;
    case HINT_COMMAND_FAILED:
        message(withNumber(text(IDS_COMMAND_FAILED, "Command was unsuccesful on parameter %d"),
                    data.text.toLongLong()),
            mb::Ok | mb::IconError);
        break;
    case HINT_MENUS_CHANGED:
        // The menu tree (when there is one) selects the current menu again.
        RefreshMenuTree();
        RebuildGrid();
        break;
    case HINT_MESSAGE_BOX:
        if (m_doc)
            m_doc->SetMessageResult(message(data.text, data.type));
        else
            message(data.text, data.type);
        break;
    case HINT_READ_ERROR: {
        const int answer
            = message(withNumber(text(IDS_READ_ERROR, "Error reading parameter %d"), data.text.toLongLong()),
                mb::AbortRetryIgnore | mb::IconExclamation);
        if (m_doc)
            m_doc->SetMessageResult(answer);
        break;
    }
    case HINT_REFRESH_SELECTED: {
        CDocGridData* g = grid();
        if (g)
            m_model.RefreshRow(g->GetSelectedRow());
        break;
    }
    case HINT_AUTOMATION_148:
        EndCellEditing();
        break;
    default:
        break;
    }
}
