// CMonitorView: the list of the monitor bar, where the engineer watches
// chosen parameters live. Parameters come from hint 123 (the grid's "add to
// monitor", automation AddParToMonitor) or by a drop of dragged rows
// (through the document's GetDroppedPars: parameters named by ipa). While a
// row is listed the monitor task (document/BckGndMonitor.h) reads them every
// 100 ms and the view shows the readings it hands over.
//
// - The task exists exactly while the list has rows; it ends with the last
//   row, ClearMonitor, hints 102 (New, Open, Close: sent before the
//   database is cleared) and 125, a new document and the view's end. Ending
//   always joins the worker before the task goes.
// - A hidden bar holds the task (nothing read, nothing posted).
//
// GUI thread only.
#pragma once

#include "document/ViewHints.h"
#include "platform/WndTask.h"

#include <QPointer>
#include <QTableWidget>

#include <functional>
#include <memory>
#include <vector>

class CBckGndMonitor;
class CQVNomiraDoc;
class QMimeData;
struct DBPARS;

class CMonitorView : public QTableWidget, public ITaskReceiver {
    Q_OBJECT
public:
    enum Column { ColIpa = 0, ColShortDescr, ColValue, ColUnit, ColDescr, ColumnCount };

    using TextLookup = std::function<QString(unsigned id, const char* fallback)>;
    explicit CMonitorView(TextLookup text = {}, QWidget* parent = nullptr);
    ~CMonitorView() override;

    void SetDocument(CQVNomiraDoc* doc);
    // The task's period (tests shorten it).
    void SetPeriod(int ms) { m_periodMs = ms; }

    // Adds a row for the record (the background readers' twin, else the
    // record); false when its ipa is listed already.
    bool AddParameter(DBPARS* par);
    // Ends the task (joined) and empties the list.
    void ClearMonitor();
    // Removes the rows (the Delete key's road); the last one ends the task.
    void RemoveRows(std::vector<int> rows);
    // A record of that ipa is read by the task.
    bool IsParMonitored(int ipa) const;
    // "um", "descr" and "shortDescr" of the record's row from the record
    // (hint 149: a field of a parameter record was set).
    void UpdateParText(const DBPARS* par, const QString& field);
    // The bar was shown or hidden: a hidden bar holds the task.
    void SetBarVisible(bool visible);
    // Drag data onto the list: false when it names no parameter of this
    // document.
    bool DropData(const QMimeData& data);

    CBckGndMonitor* Task() const { return m_task.get(); }
    // The row of an ipa, -1 when it is not listed.
    int RowOf(int ipa) const;

    qint64 OnTaskMessage(CWndTask* task, int message, qint64 value) override;

signals:
    // The readings of a cycle are shown.
    void valuesShown();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void onViewUpdate(int hint, const ViewHintData& data);
    void endTask();
    DBPARS* rowPar(int row) const;
    QString text(unsigned id, const char* fallback) const;

    TextLookup m_text;
    QPointer<CQVNomiraDoc> m_doc;
    std::unique_ptr<CBckGndMonitor> m_task;
    int m_periodMs = 100;
    bool m_visible = true;
};
