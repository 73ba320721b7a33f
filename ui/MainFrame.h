// CMainFrame: the main window of Ulvek_Nomira. It holds the parameter grid
// view, the menus and toolbar made from its command table, the status line
// and the note strip; it carries out the file and drive commands, switches
// full-screen mode, opens the user manual and the catalog's new
// configuration.
//
// Threads: GUI thread only. Script calls of worker threads go to the
// scripting host's own executor (script/ScriptExecutor.h), not through the
// frame: a program without a frame runs scripts too.
#pragma once

#include "app/AutomationSeams.h"
#include "ui/CommandIds.h"
#include "ui/CommandTable.h"
#include "ui/PagePrinter.h"
#include "ui/StatusBar.h"

#include <QByteArray>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

class CDictionaryMng;
class CDockBars;
class CDocComm;
class CFramePrompt;
class CQVNomiraApp;
class CQVNomiraDoc;
class CQVNomiraView;
class CServiceMenu;
class CUserCommands;
class CMenuTreeView;
class CMonitorView;
class CGraphicView;
class QLabel;
class QMenu;
class QPrinter;
class QToolBar;

namespace mainframe {

// The main toolbar: the command ids in their order (0 a separator) and
// their pictures, our own drawings in the resources (resources/toolbar/,
// NAME-24.png and NAME-48.png for screens of twice the density).
struct ToolbarButton {
    unsigned id;
    const char* picture;
};
inline constexpr int kToolbarPictureSize = 24;
inline constexpr ToolbarButton kToolbarButtons[] = { { cmd::SelectNew, "new-configuration" },
    { cmd::FileOpen, "open" }, { cmd::FileSave, "save" }, { 0, nullptr }, { cmd::Connect, "connect" },
    { cmd::ConfigProtocol, "protocol-settings" }, { 0, nullptr }, { cmd::Online, "online" },
    { cmd::Read, "read" }, { cmd::Write, "write" }, { cmd::ReadAllMenu, "read-menu" },
    { cmd::WriteAllMenu, "write-menu" }, { cmd::ReadAllValues, "read-all" },
    { cmd::WriteAllValues, "write-all" }, { cmd::Properties, "properties" }, { 0, nullptr },
    { cmd::ViewMenu, "menu-window" }, { cmd::ViewMonitor, "monitor-window" },
    { cmd::ViewGraph, "graph-window" }, { 0, nullptr }, { cmd::Print, "print" },
    { cmd::FullScreen, "full-screen" }, { cmd::GoBack, "go-back" }, { cmd::UserManual, "user-manual" } };
// The picture of that name at both sizes.
QIcon ToolbarPicture(const char* name);

} // namespace mainframe

// The window is also the automation objects' main frame (IAutomationFrame):
// it registers with the application for the document's object while it
// exists. Commands that close or replace the document (New, Open, Close,
// Exit) wait while an automation call runs (automation::WhenCallsEnd): a
// member that waits in a nested loop keeps its document.
class CMainFrame : public QMainWindow, public IAutomationFrame, public IPagePrinterHost {
    Q_OBJECT
public:
    // Text ids of the frame's messages.
    static constexpr unsigned IDS_APP_TITLE = 57344;
    static constexpr unsigned IDS_TOOLBAR = 119;
    static constexpr unsigned IDS_UNABLE_TO_CONNECT = 122;
    static constexpr unsigned IDS_MANUAL_ERROR = 163;
    static constexpr unsigned IDS_MANUAL_FILE = 205;
    static constexpr unsigned IDS_MANUAL_MISSING = 62006;

    explicit CMainFrame(CQVNomiraApp* app, CFramePrompt* prompt = nullptr, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // The application's document, bound when it exists (the application
    // makes it on the first New or Open). Answers the document.
    CQVNomiraDoc* BindDocument();
    CQVNomiraDoc* Document() const;
    // Makes the page view the grid view shows in page mode for a document
    // (the program sets it; without one the grid lists a page's parameters).
    using PageViewMaker = std::function<QWidget*(CQVNomiraDoc& doc)>;
    static void SetPageViewMaker(PageViewMaker maker);
    CQVNomiraView* GridView() const { return m_view; }
    CServiceMenu* ServiceMenu() const { return m_serviceMenu; }
    CCommandTable& Commands() { return m_commands; }
    // The status line and its status task.
    CStatusBar& StatusPoller() { return m_status; }
    // The docking bars and their views.
    CDockBars& DockBars() const { return *m_bars; }
    CMenuTreeView* MenuTree() const { return m_tree; }
    CMonitorView* Monitor() const { return m_monitor; }
    // The oscilloscope's view in its bar (owned by the bar from then on).
    void SetGraphWidget(QWidget* widget);
    QToolBar* MainToolBar() const { return m_toolbar; }

    // Brings every command's enabled state and check mark up to date.
    void UpdateCommands();
    // The menu bar's menus in the dictionary's menu context (the program
    // does it once at start, after the window is made). The popups (grid,
    // recipe, full screen) pass through the application's dictionary each
    // time they open: some of their commands are in no menu of the bar.
    void TranslateMenus(const CDictionaryMng& dictionary);

    // ---- operations for the document, automation and the views
    void EnableCommand(unsigned id, bool enable) override { m_commands.EnableCommand(id, enable); }
    bool EnableCommandByName(const QString& name, bool enable) override
    {
        return m_commands.EnableCommandByName(name, enable);
    }
    // IAutomationFrame: commands by id as the menus run them (a disabled
    // command does not run); the menu selection goes to the document.
    void PostCommand(int id) override;
    bool SendCommand(int id) override;
    bool SelectMenuItem(int id) override;
    void EnableWindow(bool enable) override;
    bool HasGridView() const override { return m_view != nullptr; }
    bool ShowsPage() const override;
    bool RunsParameterTask() const override;
    bool ShowsModalDialog() const override;
    // The template's commands leave; so do the command overrides.
    // Exactly the items and buttons the template's commands added go, and the
    // device toolbar hides; the new template's commands come once the
    // document has read them.
    void RemoveUserCommands();
    CUserCommands* UserCommands() const { return m_userCommands; }
    QToolBar* DeviceToolBar() const { return m_deviceToolbar; }
    // Shows or hides a docking bar (0 menu, 1 monitor, 2 graph); its
    // visibility is set, never toggled.
    void ShowBar(int index, bool show);
    // The recipe popup at a screen point for the recipes node or a recipe.
    void ShowRecipeMenu(const QPoint& global, int id);
    int RecipeContextId() const { return m_recipeContextId; }
    // The full-screen popup (the status line's " Menu  " pane).
    void ShowFullScreenMenu();
    // Automation: the monitor and the bars.
    bool AddParToMonitor(int ipa);
    bool IsParInMonitor(int ipa) const;
    bool ShowView(int index, bool show);
    // Automation: the oscilloscope (hint 124 adds through the document).
    bool AddParToGraph(int ipa) override;
    bool IsParInGraph(int ipa) const override;
    CGraphicView* Graph() const { return m_graph; }
    // The note strip shows the text as it is (never as markup).
    void SetNoteText(const QString& text);
    QString NoteText() const;

    // The focus goes from the grid to the menu tree (when the menu window
    // is shown), from anywhere else to the grid (the grid's Tab key).
    void ToggleViewFocus();

    // ---- commands
    bool IsFullScreen() const { return m_fullScreen; }
    // Full screen hides the note strip, the main toolbar and the device
    // toolbar; leaving it shows them again.
    void ToggleFullScreen();
    // Opens the user manual of the program data folder with the desktop's
    // program for PDF files; tells the user when that is not possible,
    // naming the file when it is missing.
    void OpenUserManual();
    // File > User Note: the configuration's note in its dialog; an accepted
    // note goes into the document, which is then modified.
    void EditUserNote();
    using UrlOpener = std::function<bool(const QUrl&)>;
    void SetUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }
    void NewConfiguration();
    void OnConnect();
    // Where the frame's file dialogs ask: a chosen path, empty when cancelled
    // (tests answer instead of a dialog). `save`: a save dialog with an
    // overwrite question.
    using FileAsker = std::function<QString(
        bool save, const QString& caption, const QString& filter, const QString& defaultSuffix)>;
    void SetFileAsker(FileAsker asker) { m_askFile = std::move(asker); }
    // The grid's popups (menu 147): on the column header the column popup
    // (the header column is kept for Hide column), on a cell the parameter
    // popup, or the recipe-item popup while a recipe is shown. The popup is
    // returned unopened when `run` is false (tests look at it).
    QMenu* GridPopup(int row, int column, bool run = true, const QPoint& global = {});
    int HeaderColumn() const { return m_headerColumn; }
    // The printer of the print command and its page setup
    // (ui/MainFrameDialogs.cpp).
    QPrinter& Printer();
    // IPagePrinterHost: the print preview prints to Printer().
    std::shared_ptr<QPrinter> PagePrinter() override;
    void PagePrintFailed(const QString& why) override;

signals:
    // The document was bound (also a new one after it changed).
    void documentBound(CQVNomiraDoc* doc);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildCommands();
    // The rows of the dialogs, recipes, grid popups, recent files and the
    // commands without handler (ui/MainFrameCommands.cpp).
    void addTableCommands();
    void exportRecipe(bool production);
    void importRecipe();
    void runArchiveDialog(bool exportMode);
    void runPasswordDialog();
    void deleteFromRecipe();
    void hideColumn();
    void updateRecentFiles();
    // Keys of the accelerator table, for the commands that run.
    void applyAccelerators();
    void setupGridPopups();
    // A popup's commands in the dictionary's menu context, when there is one.
    void translatePopup(QMenu* menu) const;
    // The template's commands of the document now loaded.
    void loadUserCommands();
    void setupUserCommands();
    QString askFile(bool save, const QString& caption, const QString& filter, const QString& suffix);
    // Printing and the periphery's dialogs (ui/MainFrameDialogs.cpp).
    void addDialogCommands();
    // A command that closes or replaces the document: run now, or once the
    // running automation calls have returned.
    CCommandTable::Handler documentCommand(unsigned id, CCommandTable::Handler handler);
    void closeContent();
    void buildMenus();
    // The Service menu, before Help: its commands come from the program data folder.
    void buildServiceMenu();
    void fileOpen();
    void onViewUpdate(int hint);
    void updateTitle();
    // The docking bars, their views and the status line.
    void setupViews();
    // The oscilloscope's view in its bar.
    void setupGraph();
    void setupNoteStrip();
    void renameRecipe(int id);
    QString text(unsigned id, const char* fallback) const;
    // The caption of the frame's own dialogs: the application title.
    QString caption() const;
    int message(const QString& text, unsigned type);
    CDocComm* comm() const;

    // Predicates of the command rules.
    bool loaded() const;
    bool connected() const;
    bool notEditing() const;
    bool databaseLoaded() const;
    int currentMenuId() const;
    int gridRows() const;
    bool allowed(unsigned id) const { return m_commands.Allowed(id); }

    CQVNomiraApp* m_app = nullptr;
    CFramePrompt* m_prompt = nullptr;
    QPointer<CQVNomiraDoc> m_doc;
    CQVNomiraView* m_view = nullptr;
    CCommandTable m_commands;
    CStatusBar m_status;
    CDockBars* m_bars = nullptr;
    CMenuTreeView* m_tree = nullptr;
    CMonitorView* m_monitor = nullptr;
    CGraphicView* m_graph = nullptr;
    int m_recipeContextId = -1;
    QToolBar* m_toolbar = nullptr;
    QToolBar* m_noteStrip = nullptr;
    QLabel* m_note = nullptr;
    QTimer m_updateTimer;
    bool m_fullScreen = false;
    QByteArray m_savedGeometry;
    bool m_savedMaximized = false;
    UrlOpener m_openUrl;
    std::shared_ptr<QPrinter> m_printer;
    // The page file of the print preview the last Print opened (its dialog
    // removes it when it closes).
    QString m_printPreview;
    CServiceMenu* m_serviceMenu = nullptr;
    FileAsker m_askFile;
    int m_headerColumn = -1;
    QMenu* m_gridPopup = nullptr;
    QMenu* m_fileMenu = nullptr;
    QAction* m_recentSeparator = nullptr;
    QToolBar* m_deviceToolbar = nullptr;
    CUserCommands* m_userCommands = nullptr;
};
