/*
 * Shows chosen parameter records as table rows and refreshes their value cells from a background
 * reading task. Records come in by document hint or by drop and end in AddParameter, which starts
 * the task with the first row. The task reports each cycle to OnTaskMessage, which takes the
 * readings and finds the rows by ipa. The rows hold plain pointers to the document's records, so
 * the task must be joined and the rows dropped before those records go; ClearMonitor does both in
 * that order.
 */
#include "ui/MonitorView.h"

#include "database/ZelRecordset.h"
#include "document/BckGndMonitor.h"
#include "document/DocComm.h"
#include "document/GridData.h"
#include "document/QVNomiraDoc.h"
#include "platform/Trace.h"
#include "ui/DocLink.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>

#include <algorithm>
#include <functional>
#include <mutex>

namespace {

constexpr int kNoValue = 0;

QString mimeType()
{
    return CQVNomiraDoc::ClipboardMimeType(CQVNomiraDoc::ClipboardFormatPars());
}

// The flags leave out editing, dragging and dropping on a cell; a row can only be selected.
QTableWidgetItem* cellItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

} // namespace

CMonitorView::CMonitorView(TextLookup textLookup, QWidget* parent)
    : QTableWidget(0, ColumnCount, parent)
    , m_text(std::move(textLookup))
{
    setObjectName(QStringLiteral("monitorView"));
    // The entries stand in the order of the Column enum, because the loops below use the array
    // index as the column number.
    const struct {
        unsigned id;
        const char* title;
        int width;
    } columns[ColumnCount] = { { 102, "IPA", 80 }, { 103, "Short description", 100 }, { 104, "Value", 80 },
        { 105, "Um", 60 }, { 106, "Description", 200 } };
    QStringList titles;
    for (const auto& c : columns)
        titles << text(c.id, c.title);
    setHorizontalHeaderLabels(titles);
    for (int i = 0; i < ColumnCount; ++i)
        setColumnWidth(i, columns[i].width);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    verticalHeader()->hide();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
}

// The task has this object registered as its receiver, so it is joined while the view is still
// whole.
CMonitorView::~CMonitorView()
{
    endTask();
}

// An empty answer from the lookup counts as missing, so a header falls back to the built-in title.
QString CMonitorView::text(unsigned id, const char* fallback) const
{
    const QString t = m_text ? m_text(id, fallback) : QString();
    return t.isEmpty() ? QString::fromUtf8(fallback) : t;
}

void CMonitorView::SetDocument(CQVNomiraDoc* doc)
{
    if (m_doc == doc)
        return;
    // The old list is cleared while m_doc still names the old document, whose records the rows
    // point to.
    ClearMonitor();
    if (m_doc)
        disconnect(m_doc, nullptr, this, nullptr);
    m_doc = doc;
    if (doc)
        connect(doc, &CQVNomiraDoc::viewUpdate, this, &CMonitorView::onViewUpdate);
}

void CMonitorView::onViewUpdate(int hint, const ViewHintData& data)
{
    switch (hint) {
    case HINT_DOC_RESET:
    case HINT_CLOSING:
        // The records are about to go: the task is joined first.
        ClearMonitor();
        break;
    case HINT_ADD_TO_MONITOR:
        AddParameter(data.par);
        break;
    case HINT_PAR_ATTRIBUTE_CHANGED:
        // A script or automation client set a field of the record.
        UpdateParText(data.par, data.text);
        break;
    default:
        break;
    }
}

// Scans the rows on each call, since removals shift row numbers and a stored index would go stale.
int CMonitorView::RowOf(int ipa) const
{
    for (int row = 0; row < rowCount(); ++row) {
        if (const DBPARS* p = rowPar(row); p && p->ipa == ipa)
            return row;
    }
    return -1;
}

DBPARS* CMonitorView::rowPar(int row) const
{
    const QTableWidgetItem* item = this->item(row, ColIpa);
    return item ? static_cast<DBPARS*>(item->data(Qt::UserRole).value<void*>()) : nullptr;
}

bool CMonitorView::AddParameter(DBPARS* par)
{
    CDocComm* comm = uidoc::Comm(m_doc);
    if (!par || !comm)
        return false;
    TraceF(TraceThreads, QStringLiteral("Add to monitor IPA %1"), par->ipa);
    // The ipa, not the pointer, decides what is a duplicate: a second record with the same ipa is
    // refused.
    if (RowOf(par->ipa) != -1)
        return false;
    // Resolving works on this copy of the unit text; the record's own field stays as it is.
    QString unit = RecText(par->um);
    if (CDocGridData* grid = uidoc::GridData(m_doc))
        grid->ResolveParReference(unit);
    const int row = rowCount();
    insertRow(row);
    QTableWidgetItem* ipa = cellItem(QString::number(par->ipa));
    ipa->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(par)));
    setItem(row, ColIpa, ipa);
    setItem(row, ColShortDescr, cellItem(RecText(par->shortDescr)));
    setItem(row, ColValue, cellItem(QStringLiteral("---")));
    setItem(row, ColUnit, cellItem(unit));
    setItem(row, ColDescr, cellItem(RecText(par->descr)));
    // The receiver and the hold state are set before Start, so the worker begins with both in
    // place; a list filled while the bar is hidden starts held.
    if (!m_task) {
        Trace(TraceThreads, QStringLiteral("Start of monitor task"));
        m_task = std::make_unique<CBckGndMonitor>(*comm, m_periodMs);
        m_task->AddWnd(this);
        m_task->SetHold(!m_visible);
        m_task->Start();
    }
    m_task->Add(par);
    TraceF(TraceThreads, QStringLiteral("Added to monitor %1 !"), par->ipa);
    return true;
}

// m_task is emptied before the wait, so a message that arrives during StopAndWait finds no task in
// OnTaskMessage and is dropped. Calling this without a task does nothing.
void CMonitorView::endTask()
{
    if (!m_task)
        return;
    // Joined before it goes; the wait serves the worker's calls to this
    // thread, which may deliver a last cycle message (ignored below).
    std::unique_ptr<CBckGndMonitor> task = std::move(m_task);
    task->StopAndWait();
    task->RemoveWnd(this);
    task.reset();
    Trace(TraceThreads, QStringLiteral("Monitor task deleted"));
}

void CMonitorView::ClearMonitor()
{
    endTask();
    setRowCount(0);
}

void CMonitorView::RemoveRows(std::vector<int> rows)
{
    // Rows go from the highest down, so a removal never shifts one still to come. {1, 4, 1}
    // becomes {4, 1}: without dropping the repeat, the second 1 would delete the row that had just
    // moved up.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int row : rows) {
        DBPARS* par = rowPar(row);
        if (!par)
            continue;
        TraceF(TraceThreads, QStringLiteral("Remove from monitor IPA %1"), par->ipa);
        // The task lets go of the record before its row disappears.
        if (m_task)
            m_task->Remove(par);
        removeRow(row);
    }
    if (rowCount() == 0)
        ClearMonitor();
}

bool CMonitorView::IsParMonitored(int ipa) const
{
    return m_task && m_task->IsMonitored(ipa);
}

// The row is found by ipa, so the record passed may be another one than the row holds; the new
// text is read from the one passed. Other field names change nothing.
void CMonitorView::UpdateParText(const DBPARS* par, const QString& field)
{
    if (!par)
        return;
    const int row = RowOf(par->ipa);
    if (row < 0)
        return;
    if (field == QLatin1String("um")) {
        QString unit = RecText(par->um);
        if (CDocGridData* grid = uidoc::GridData(m_doc))
            grid->ResolveParReference(unit);
        item(row, ColUnit)->setText(unit);
    } else if (field == QLatin1String("descr")) {
        item(row, ColDescr)->setText(RecText(par->descr));
    } else if (field == QLatin1String("shortDescr")) {
        item(row, ColShortDescr)->setText(RecText(par->shortDescr));
    }
}

void CMonitorView::SetBarVisible(bool visible)
{
    // Kept even without a task, because AddParameter gives it to the next one it creates.
    m_visible = visible;
    if (m_task)
        m_task->SetHold(!visible);
}

qint64 CMonitorView::OnTaskMessage(CWndTask* task, int, qint64 value)
{
    // Only the current, still running task is heard; a late message of an ended one must not touch
    // the rows.
    if (!m_task || task != m_task.get() || m_task->StopRequested())
        return 0;
    TraceF(TraceThreads, QStringLiteral("Monitor bck message WP %1, LP %2"), value, 0);
    CDocComm* comm = uidoc::Comm(m_doc);
    const bool connected = comm && comm->IsConnected();
    for (const CParReading& r : m_task->Readings().Take()) {
        // A reading can outlive its row when the user removes the row between the read and this
        // message.
        const int row = RowOf(r.ipa);
        if (row < 0)
            continue;
        QString shown = QStringLiteral("---");
        // A failed read or a lost connection shows dashes and leaves the record's last value
        // alone.
        if (r.value && connected) {
            DBPARS* par = rowPar(row);
            {
                // The background readers' record; also read by workers.
                std::lock_guard<std::mutex> g(comm->DataMutex());
                par->val = *r.value;
            }
            if (!comm->FormatParValue(par, shown, kNoValue, false))
                shown = QStringLiteral("---");
        }
        QTableWidgetItem* cell = item(row, ColValue);
        // Setting the same text again would still signal a change and repaint, so unchanged cells
        // are skipped.
        if (cell->text() != shown)
            cell->setText(shown);
    }
    emit valuesShown();
    return 0;
}

void CMonitorView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete) {
        // The row numbers are copied out first, since removing rows changes the selection being
        // walked.
        std::vector<int> rows;
        for (const QModelIndex& index : selectionModel()->selectedRows())
            rows.push_back(index.row());
        RemoveRows(std::move(rows));
        return;
    }
    QTableWidget::keyPressEvent(event);
}

// True means the data was understood, even if each parameter was listed already and no row was
// added.
bool CMonitorView::DropData(const QMimeData& data)
{
    CDocGridData* grid = uidoc::GridData(m_doc);
    std::vector<DBPARS*> pars;
    QString why;
    if (!grid || !grid->GetDroppedPars(data, pars, &why)) {
        Trace(TraceThreads, QStringLiteral("Drop on the monitor refused: %1").arg(why));
        return false;
    }
    // The twin is preferred, as it is the record the background readers use.
    for (DBPARS* par : pars)
        AddParameter(par->twin ? par->twin : par);
    return true;
}

void CMonitorView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(mimeType()))
        event->acceptProposedAction();
    else
        QTableWidget::dragEnterEvent(event);
}

void CMonitorView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasFormat(mimeType())) {
        // Reporting a copy keeps a source that deletes its rows after a move from doing so.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        QTableWidget::dragMoveEvent(event);
    }
}

void CMonitorView::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasFormat(mimeType()) && DropData(*event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QTableWidget::dropEvent(event);
}
