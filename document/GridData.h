// The parameter grid's data: CEditGridDataIntf is everything the grid view
// asks of the document (cell texts, values, value lists, editor kinds,
// editability, the row header, sorting, the row selection and the data of a
// drag or copy); CDocGridData is the document's implementation, a component
// owned by the document and testable without it.
//
// Rows are the rows of the database's visible parameter list (the selected
// menu, page or recipe). Columns are passed as column ids (gridcol::), never
// as the view's column positions: the view maps its own column order to ids.
//
// Drag and copy data ("ClpUlvek_Nomira") never carries record pointers or
// whole records: it names the parameters by ipa together with the process id
// and the load generation of the database they came from, so a drop from
// another process, or from a database that has since been reloaded or
// cleared, can never make the receiver read records that are not there.
//
// Threads: GUI thread only.
#pragma once

#include "database/ParDatabase.h"
#include "document/ViewHints.h"
#include "platform/Enum.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CDocComm;
class QMimeData;

// Column ids of the parameter grid.
namespace gridcol {
enum : int {
    RowHeader = -1,
    Name = 0,
    Type = 1,
    Value = 2,
    Default = 3,
    Min = 4,
    Max = 5,
    Unit = 6,
    Descr = 7,
    Note = 8,
    ShortDescr = 9,
    Address = 10,
    Count = 11,
};
} // namespace gridcol

// The editor a cell asks for (the codes the grid's cell editors know).
namespace gridedit {
enum : int {
    List = 0, // drop-down list of the cell's value list (boolean, enumeration)
    Text = 1, // plain text edit (also every cell that is not edited)
    TextOrPage = 3, // text edit plus a button that opens the parameter's input page
    PageOnly = 4, // only the button of the input page
    Command = 5, // a button that sends the command
    Selector = 7, // selector editor
    ComboText = 10, // editable drop-down: a list entry or a typed value (COMBOEDIT)
};
} // namespace gridedit

// What SetCellText and SetCellValue answer.
namespace celledit {
enum Result : int {
    // Nothing was stored: not an edited cell, a text that is no value of the
    // parameter (the reason went to the views as HINT_VALUE_WARNING), or a
    // script refused it.
    NotTaken = 0,
    // The write path took the edit: the value was stored (a failed drive
    // write went to the views as HINT_COMM_ERROR_TEXT), or the limits
    // refused it, the old value stayed and the reason went to the views.
    Taken = 1,
};
} // namespace celledit

// The compare colour of a cell (GetParCompareState).
namespace cellcompare {
enum State : int {
    Plain = 0, // no colour: in sync, or a column without one
    NotInSync = 1, // Value column: the value is not the drive's
    Command = 2, // Default column of a command parameter
    NotDefault = 3, // Default column: the value differs from the default (or the shown recipe's)
};
} // namespace cellcompare

// What the grid view calls. Every row argument is a row of the visible list;
// a row outside it answers false / null / nothing.
class CEditGridDataIntf {
public:
    virtual ~CEditGridDataIntf() = default;

    virtual int GetRowCount() = 0;

    // ---- cells
    // False when the row has no parameter or the column has no text (Type).
    virtual bool GetCellText(int row, int column, QString& text) = 0;
    // Integer value of the Type, Value and Default columns.
    virtual bool GetCellValue(int row, int column, int& value) = 0;
    // The value list of the cell (not owned; valid until the next load), or
    // null when the cell has none.
    virtual const CEnum* GetCellEnum(int row, int column) = 0;
    // A gridedit:: code.
    virtual int GetCellEditType(int row, int column) = 0;
    virtual bool IsCellEditable(int row, int column) = 0;
    // An edit of the Value column through the write path; with a recipe
    // shown, of the Recipe value column into the recipe's item.
    virtual celledit::Result SetCellText(int row, int column, const QString& text) = 0;
    virtual celledit::Result SetCellValue(int row, int column, int value) = 0;
    // "<ipa>" with "*" appended for a read-only parameter.
    virtual bool GetRowHeaderText(int row, QString& text) = 0;
    // Compare colour of a cell (the value path's answer).
    virtual cellcompare::State GetParCompareState(int row, int column) = 0;
    // The online refresh of one row; false when nothing changed (the lock
    // was taken, the drive did not answer, the value is the same, or it was
    // changed here and waits for a write or read).
    virtual bool PollRow(int row) = 0;

    // ---- sorting: a column id, or gridcol::RowHeader to toggle between ipa
    // order and template order. False when the column does not sort.
    virtual bool SortParsByColumn(int column) = 0;

    // ---- selection
    // Makes a parameter the selected one: the row `index` of the visible list
    // (byRow) or the parameter with ipa `index`. Sends HINT_PAR_SELECTED.
    virtual void SelectRow(int index, bool byRow) = 0;
    // The rows the user has selected, as the view tells them (any order);
    // the drag data carries these.
    virtual void SetSelectedRows(const std::vector<int>& rows) = 0;
    virtual std::vector<int> GetSelectedRows() const = 0;
    // The row of the selected parameter in the visible list, -1 for none.
    virtual int GetSelectedRow() = 0;

    // ---- drag and copy
    // The data of a drag or copy starting at `row`: the selected rows (or
    // `row` alone when it is not among them). Null when the row has no
    // parameter or the first parameter is a command. The caller owns it
    // (QDrag or the clipboard takes it).
    virtual std::unique_ptr<QMimeData> MakeRowsDataSource(int row) = 0;
};

// What the grid component asks of the document.
class IDocGridHost {
public:
    virtual ~IDocGridHost() = default;
    virtual void UpdateAllViews(int hint, const ViewHintData& data)
    {
        (void)hint;
        (void)data;
    }
    // Script event OnParSelect.
    virtual void OnParSelect(int ipa) { (void)ipa; }
};

// The "ClpUlvek_Nomira" payload.
struct GridDragData {
    qint64 pid = 0; // process that made it
    quint64 generation = 0; // load generation of its database
    QString deviceId; // the template's device id
    std::vector<int> ipas;

    QByteArray Encode() const;
    // False for anything that is not a well-formed payload.
    static bool Decode(const QByteArray& bytes, GridDragData& out);
};

class CDocGridData : public CEditGridDataIntf {
public:
    CDocGridData(CParDatabase& db, CDocComm& comm, IDocGridHost& host);
    // Without the drive component until SetComm: value texts stay empty and
    // edits are not taken.
    CDocGridData(CParDatabase& db, IDocGridHost& host);
    void SetComm(CDocComm* comm) { m_comm = comm; }
    ~CDocGridData() override;
    CDocGridData(const CDocGridData&) = delete;
    CDocGridData& operator=(const CDocGridData&) = delete;

    // ---- lifecycle
    // The document calls Reset before every load and every clear of the
    // database: the selection, the selected parameter and the value lists
    // go, and a new load generation begins (older drag data stops naming
    // records). Then, after a successful load, BuildValueTables.
    void Reset();
    bool BuildValueTables(); // BuildEnumTables and BuildCommandTables
    bool BuildEnumTables();
    bool BuildCommandTables();
    void FreeValueTables();
    quint64 GetLoadGeneration() const { return m_generation; }

    // ---- CEditGridDataIntf
    int GetRowCount() override;
    bool GetCellText(int row, int column, QString& text) override;
    bool GetCellValue(int row, int column, int& value) override;
    const CEnum* GetCellEnum(int row, int column) override;
    int GetCellEditType(int row, int column) override;
    bool IsCellEditable(int row, int column) override;
    celledit::Result SetCellText(int row, int column, const QString& text) override;
    celledit::Result SetCellValue(int row, int column, int value) override;
    bool GetRowHeaderText(int row, QString& text) override;
    cellcompare::State GetParCompareState(int row, int column) override;
    bool PollRow(int row) override;
    bool SortParsByColumn(int column) override;
    void SelectRow(int index, bool byRow) override;
    void SetSelectedRows(const std::vector<int>& rows) override;
    std::vector<int> GetSelectedRows() const override { return m_selectedRows; }
    int GetSelectedRow() override;
    std::unique_ptr<QMimeData> MakeRowsDataSource(int row) override;

    // ---- drop targets (menu tree, monitor, oscilloscope)
    // The parameters (primary table) that dragged or copied data names. False,
    // with the reason in *why, when the data is not ours, comes from another
    // process, or comes from an earlier load of another device. Data from an
    // earlier load of the same device is looked up by ipa; ipas no longer
    // there are skipped.
    bool GetDroppedPars(const QMimeData& data, std::vector<DBPARS*>& pars, QString* why = nullptr);

    // ---- value lists
    const CEnum* GetEnumTable(int eid) const;
    const CEnum* GetCommandTable(int cid) const;
    // Boolean: Off/On; command: its command table (else Command);
    // enumerated: its enumeration table (else Undefined); others null.
    const CEnum* GetParEnum(const DBPARS* par) const;
    // kind gridcol::Type the data-type names, gridcol::Value GetParEnum; else null.
    const CEnum* GetEnumForPar(int kind, const DBPARS* par) const;

    // ---- parameters
    // "$P<ipa>$" becomes the display text of that parameter; false (text
    // untouched) when it is no reference or names no parameter.
    bool ResolveParReference(QString& text);
    // The same for any holder of the database and the value path (the
    // compare report's units).
    static bool ResolveParReferenceIn(CParDatabase& db, CDocComm* comm, QString& text);
    DBPARS* GetParByIndex(int row) { return m_db.GetVisibleParAt(row); }
    int GetParIpa(int row);
    int GetParCount() const { return m_db.GetParCount(false); }
    int GetTableParCount() const { return m_db.GetParCount(true); }
    DBPARS* GetParByPosition(int position) { return m_db.GetParAt(position); }
    int GetTableParIpa(int position);
    DBPARS* FindPar(int ipa, int table = CParDatabase::CurrentTable) { return m_db.GetParByIpa(ipa, table); }
    DBPARS* FindParByName(const QString& name);
    DBPARS* FindParByShortDescr(const QString& text);
    DBPARS* GetSelectedPar() { return m_selectedPar; }
    // row -1: the selected parameter.
    bool IsValueParameter(int row);
    bool IsParReadOnly(int row);
    bool IsParWritable(int row);

    // The ClpFormatXML text (a DictObject element) of one parameter.
    QString DictObjectXml(const DBPARS& par);
    // The DictObject type code of a target data type.
    static int DictObjectType(int typeTarg);

    // Sort keys of the last sort through SortParsByColumn.
    int SortKey(int i) const { return m_sortKeys[i & 1]; }

private:
    DBPARS* parAt(int row) { return m_db.GetVisibleParAt(row); }
    int shownRecipeId() const;
    void formatValue(DBPARS* par, QString& text, int kind, bool useRecipe);
    // A unit text with a parameter reference resolved; a reference to a
    // password-string parameter gives its masked text.
    QString unitText(const DBPARS& par, bool forClipboard);

    CParDatabase& m_db;
    IDocGridHost& m_host;
    CDocComm* m_comm = nullptr;

    std::map<int, std::unique_ptr<CEnum>> m_enumTables;
    std::map<int, std::unique_ptr<CEnum>> m_commandTables;
    std::vector<int> m_selectedRows;
    DBPARS* m_selectedPar = nullptr;
    bool m_headerByIpa = false; // the row header's next sort is by template order
    int m_sortKeys[2] = { 0, 0 };
    quint64 m_generation = 0;
};
