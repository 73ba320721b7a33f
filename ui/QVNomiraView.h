// CQVNomiraView: the main window's client view. It lists the parameters of
// the selected menu or recipe in a table (the document's grid data behind a
// CGridModel), edits values through the document's write path, refreshes the
// visible rows from the drive while online, carries out the main frame's
// parameter commands and is the document's main receiver of view-update
// hints. A page view takes the table's place in page mode.
//
// GUI thread only. The 100 ms refresh tick polls one row per tick through
// the drive component, which only tries the communication lock and skips
// the tick when another operation holds it.
#pragma once

#include "document/ParTask.h"
#include "document/ViewHints.h"
#include "ui/GridModel.h"

#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

class CDocComm;
class CDocGridData;
class CDocMenus;
class CQVNomiraDoc;
class IUserPrompt;
class QStackedWidget;

// Editors of the grid's cells by the cell's edit kind: a drop-down of the
// cell's value list (booleans, enumerations), an editable drop-down
// (COMBOEDIT), a text edit otherwise. A command cell opens the list of its
// commands; only the command the user picks is sent (commandChosen), and
// opening or leaving the list sends nothing.
class CGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CGridDelegate(CGridModel& model, QObject* parent = nullptr);
    bool IsEditing() const { return m_editors > 0; }
    // The open editor, null when none.
    QWidget* Editor() const { return m_editors > 0 ? m_editor.data() : nullptr; }

    QWidget* createEditor(
        QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

signals:
    void editingChanged(bool editing) const;
    // The user picked the command `value` in the list of the command cell
    // at `row`; `editor` is that list.
    void commandChosen(QWidget* editor, int row, int value) const;

private:
    CGridModel& m_model;
    mutable int m_editors = 0;
    mutable QPointer<QWidget> m_editor;
};

// The table of the grid; it can end a cell edit from outside.
class CGridTable : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;
    bool IsEditing() const;
    // Commits the edited text and closes the editor (default: the one of
    // the current cell).
    void EndEditing(QWidget* editor = nullptr);
};

class CQVNomiraView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 100;

    explicit CQVNomiraView(QWidget* parent = nullptr);
    ~CQVNomiraView() override;

    // Binds the view to the document (null: unbound) and fills the grid.
    void SetDocument(CQVNomiraDoc* doc);
    CQVNomiraDoc* Document() const;
    // Where message boxes go (default: DefaultUserPrompt, which asks nobody).
    void SetPrompt(IUserPrompt* prompt) { m_prompt = prompt; }
    // Translated string-table texts by id (the application's); without it
    // the view's texts are their English fallbacks.
    using TextLookup = std::function<QString(unsigned id)>;
    void SetTextLookup(TextLookup lookup) { m_texts = std::move(lookup); }
    // Passes a dialog through the dictionary before it opens (the
    // application's TranslateDialog); without it the dialogs stay English.
    using DialogTranslator = std::function<void(QWidget* dialog)>;
    void SetDialogTranslator(DialogTranslator translate) { m_translateDialog = std::move(translate); }
    // The status link: the refresh tick waits until the status bar (or
    // whatever sets the drive's status-good flag) is there.
    void SetStatusLinked(bool linked) { m_statusLinked = linked; }

    CGridTable* Table() const { return m_table; }
    CGridModel& Model() { return m_model; }
    CGridDelegate& Delegate() { return *m_delegate; }

    // ---- state for the frame's rules
    int ViewMode() const { return m_viewMode; }
    // 0 the grid, 1 the page view (only when there is one).
    void SetViewMode(int mode);
    // The page view shown in page mode (owned by the view from then on).
    void SetPageView(QWidget* page);
    bool HasPageView() const { return m_page != nullptr; }
    QWidget* PageView() const { return m_page.data(); }
    bool IsGridEditing() const;
    // Page mode with an http or https page on show (Go back is offered).
    bool IsWebPageShown() const;
    // The page view's browser steps back.
    void BrowserGoBack();
    // Page mode: the ipa of the parameter bound to the page's focused
    // control, 0 when none has the focus; -1 in grid mode or without a page
    // view.
    int PageFocusedIpa() const;
    bool CanReadSelected() const;
    bool CanWriteSelected() const;
    bool IsRefreshPaused() const { return m_refreshPaused; }
    bool IsRefreshRunning() const { return m_refreshTimer.isActive(); }

    // ---- grid
    void RebuildGrid();
    // The selected rows to the clipboard (Ctrl+C); false when there is
    // nothing to copy (no row, a command row).
    bool CopySelectedRows();
    // Every shown column's width to the profile (Settings\Column, COL<id>);
    // a hidden column's stays as it was. A width the user gives a column is
    // kept at once; the grid's own layout (resets, hiding) is not.
    void SaveColumnWidths();
    // Shows the columns the profile keeps shown (Settings\Column, ShowCol by
    // position) and hides the others. Every reset of the model applies the
    // kept widths and then this.
    void ApplyShownColumns();
    void RefreshMenuTree();
    void SelectMenuFromTree(int id);
    void EndCellEditing();
    // One refresh tick (the timer's body): polls the next visible row.
    void RefreshTick();
    // The row the next tick reads after `cursor`, with visible rows first to
    // last - 1 (unsigned, so a cursor of -1 starts at the first row).
    static unsigned NextRefreshRow(unsigned cursor, unsigned first, unsigned last);
    // Visible rows as [first, last): both 0 when none.
    void VisibleRows(int& first, int& last) const;

    // ---- parameter commands of the frame
    void ReadSelected();
    void WriteSelected();
    void ReadAllActiveMenu();
    void WriteAllActiveMenu();
    void ReadAllValues();
    void WriteAllValues();
    // Write default values (false) or Write recipe values (true): the
    // command's question, then the shown list's default values (the
    // recipe's when a recipe is shown).
    void WriteDefaultOrRecipeValues(bool recipe);
    // Asks for the options (unless given), compares and keeps the report's
    // path; false when it did not end with a report.
    bool CompareParameters(const CompareOptions* options = nullptr);
    const QString& LastCompareReport() const { return m_lastCompareReport; }
    // What the compare window shows after a comparison: the last report
    // (empty: none, no window) in a window of the template's COMPWIN size.
    struct CompareWindow {
        QString page;
        int width = 640;
        int height = 480;
    };
    CompareWindow CompareWindowRequest() const;
    // The template's HTML manual (HTMLMANUAL) in an HTML dialog titled
    // "Device Manual" (string 168), modeless and resizable, with the custom
    // site as the option's createWinExt says: the file of `language`
    // ("manual_de.htm" beside "manual.htm") when there is one, and in grid
    // mode at the anchor of the first selected parameter's name. False
    // without the option or its address.
    bool OpenDeviceManual(const QString& language = QString());
    // The load-defaults dialog; its CLoadDefaultsDlg result.
    int LoadDefaultValues();
    // Where the compare report's sheet and a bare report name live, and the
    // catalog folder the configuration's template is named against.
    void SetProgramFolders(const QString& programData, const QString& catalog)
    {
        m_programDataPath = programData;
        m_catalogPath = catalog;
    }
    // How often a parameter task is looked at (ms; tests shorten it).
    void SetTaskPollInterval(int ms) { m_taskPollMs = ms; }
    // Whether a parameter task runs (its progress dialog is up): what
    // replaces the document waits meanwhile.
    bool RunsParameterTask() const { return m_tasksRunning > 0; }

    // ---- hints
    void OnUpdate(int hint, const ViewHintData& data);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // The frame refreshes its command states.
    void stateChanged();
    // The refresh tick polled a row; read: the drive answered.
    void rowPolled(int row, bool read);
    // Read all or Write all of the target's parameters starts (true) and
    // ends (false): the status line holds its reads meanwhile.
    void wholeTransfer(bool running);
    // Tab in the grid (not while a cell is edited): the frame moves the
    // focus between the grid and the menu tree.
    void focusToggleRequested();

private:
    // Opens the compare window for the user (the command's follow-up).
    void showCompareWindow(const CompareWindow& window);
    CDocGridData* grid() const;
    CDocMenus* menus() const;
    CDocComm* comm() const;
    IUserPrompt& prompt() const;
    int message(const QString& text, unsigned type);
    void translateDialog(QWidget* dialog) const;
    QString text(unsigned id, const char* fallback) const;
    void onCurrentRowChanged(int row);
    void syncSelection();
    std::vector<int> selectedRows() const;
    void readRows(const std::vector<int>& rows);
    void updateDefaultColumnTitle();
    void applyColumnWidths();
    void saveColumnWidth(int position, int width);
    bool readAll(bool shownOnly);
    bool writeAll(bool shownOnly);
    ParTaskContext taskContext();
    // aborted (when given): the user aborted the run.
    bool runTask(int kind, const CompareOptions* options = nullptr, bool* aborted = nullptr);
    // A transfer between its script events (bulkevent:: codes).
    bool runBulk(int kind, int before, int after);

    QPointer<CQVNomiraDoc> m_doc;
    IUserPrompt* m_prompt = nullptr;
    TextLookup m_texts;
    DialogTranslator m_translateDialog;
    QStackedWidget* m_stack = nullptr;
    CGridTable* m_table = nullptr;
    QPointer<QWidget> m_page;
    CGridModel m_model;
    CGridDelegate* m_delegate = nullptr;
    QTimer m_refreshTimer;
    QMetaObject::Connection m_docConnection;
    QMetaObject::Connection m_destroyedConnection;
    int m_viewMode = 0;
    bool m_refreshPaused = false;
    bool m_statusLinked = false;
    bool m_applyingWidths = false;
    unsigned m_refreshCursor = 0;
    QString m_programDataPath;
    QString m_catalogPath;
    QString m_lastCompareReport;
    int m_taskPollMs = 0;
    int m_tasksRunning = 0;
};
