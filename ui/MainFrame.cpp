/*
 * Ties the document, its views, the docking bars and the command table into one main window.
 * BindDocument compares the application's active document with m_doc and, on a change, passes the
 * new one to the views and the status poller and connects its signals. User actions run through
 * handlers in m_commands, whose rules read the current state again on each UpdateCommands.
 * Commands that close or replace the document go through documentCommand, which puts them off
 * while something still works on it.
 */
#include "ui/MainFrame.h"

#include "app/CatalogMng.h"
#include "app/DictionaryMng.h"
#include "app/QVNInterface.h"
#include "app/QVNomiraApp.h"
#include "document/DocComm.h"
#include "document/QVNomiraDoc.h"
#include "platform/Profile.h"
#include "platform/ProgramError.h"
#include "platform/Trace.h"
#include "ui/CommandIds.h"
#include "ui/DictionaryWidgets.h"
#include "ui/DocLink.h"
#include "ui/DockBars.h"
#include "ui/FramePrompt.h"
#include "ui/MenuTreeView.h"
#include "ui/MonitorView.h"
#include "ui/NoteDlg.h"
#include "ui/QVNomiraView.h"
#include "ui/ServiceMenu.h"
#include "ui/UserCommands.h"
#include "ui/osc/GraphicView.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>

namespace {

constexpr const char* kSource = "MainFrm";

} // namespace

// Adds each picture in plain and double size, so that Qt can pick the sharper one on a
// high-density screen. Were the size 16, the name "open" would load open-16.png and open-32.png.
QIcon mainframe::ToolbarPicture(const char* name)
{
    QIcon icon;
    for (int size : { kToolbarPictureSize, 2 * kToolbarPictureSize })
        icon.addFile(
            QStringLiteral(":/toolbar/%1-%2.png").arg(QLatin1String(name)).arg(size), QSize(size, size));
    return icon;
}

// Both app and prompt may be null. Without an app, text() gives the built-in fallbacks and
// BindDocument finds no document.
CMainFrame::CMainFrame(CQVNomiraApp* app, CFramePrompt* prompt, QWidget* parent)
    : QMainWindow(parent)
    , m_app(app)
    , m_prompt(prompt)
    , m_openUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("mainFrame"));
    m_view = new CQVNomiraView(this);
    setCentralWidget(m_view);
    // The view asks and translates as the frame does.
    if (m_prompt)
        m_view->SetPrompt(m_prompt);
    else if (m_app)
        m_view->SetPrompt(&m_app->Prompt());
    if (m_app) {
        m_view->SetTextLookup([app = m_app](unsigned id) { return app->LoadTranslatedString(id); });
        m_view->SetDialogTranslator([app = m_app](QWidget* dialog) { app->TranslateDialog(dialog); });
        m_view->SetProgramFolders(m_app->GetApplicationPath(), m_app->GetCatalogPath());
    }

    m_toolbar = addToolBar(text(IDS_TOOLBAR, "Toolbar"));
    m_toolbar->setObjectName(QStringLiteral("mainToolBar"));
    m_noteStrip = new QToolBar(QStringLiteral("Note"), this);
    m_noteStrip->setObjectName(QStringLiteral("noteStrip"));
    m_noteStrip->setMovable(false);
    m_note = new QLabel(m_noteStrip);
    m_note->setObjectName(QStringLiteral("noteText"));
    setupNoteStrip();
    m_noteStrip->addWidget(m_note);
    addToolBar(Qt::BottomToolBarArea, m_noteStrip);

    // The grid's refresh waits for the drive's status, which this poller
    // keeps.
    m_view->SetStatusLinked(true);

    // The order matters. buildCommands and setupViews register rows, and buildMenus then fetches
    // actions by id, so a row added after buildMenus would not appear in the menus.
    // buildServiceMenu places its menu relative to those already there and therefore comes after
    // them.
    buildCommands();
    setupViews();
    setupGraph();
    buildMenus();
    buildServiceMenu();

    connect(m_view, &CQVNomiraView::stateChanged, this, &CMainFrame::UpdateCommands);
    connect(m_view, &CQVNomiraView::focusToggleRequested, this, &CMainFrame::ToggleViewFocus);
    connect(&m_commands, &CCommandTable::executed, this, [this] { UpdateCommands(); });
    // Command states follow the document, the drive and the selection; a
    // light periodic update catches what no signal reports.
    m_updateTimer.setInterval(300);
    connect(&m_updateTimer, &QTimer::timeout, this, [this] {
        // Picks up a document that the application has switched without a signal to this window,
        // at the latest on the next tick.
        BindDocument();
        UpdateCommands();
    });
    m_updateTimer.start();

    if (m_app) {
        if (CCatalogMng* catalog = m_app->GetCatalogManager()) {
            catalog->SetChooser([this, catalog](const std::vector<CZelXmlNode>& devices, int) {
                // A null node means that no device was chosen: there was none to offer, nobody is
                // there to answer, or the user cancelled. The captions keep the order of devices,
                // so the index of the chosen text is also the index of the device.
                if (devices.empty() || (m_prompt && m_prompt->IsUnattended()))
                    return CZelXmlNode();
                QStringList captions;
                for (const CZelXmlNode& d : devices)
                    captions << catalog->DisplayCaption(d);
                bool ok = false;
                const QString chosen
                    = QInputDialog::getItem(this, caption(), tr("Device:"), captions, 0, false, &ok);
                const int at = captions.indexOf(chosen);
                return ok && at >= 0 ? devices[size_t(at)] : CZelXmlNode();
            });
        }
    }
    resize(1100, 700);
    // When no document is active, BindDocument can return before it touches the title, so the
    // title and the command states are also set here.
    BindDocument();
    updateTitle();
    UpdateCommands();
    if (m_app)
        m_app->SetAutomationFrame(this);
}

CMainFrame::~CMainFrame()
{
    // Withdraws only its own registration; another frame registered since then stays in place.
    if (m_app && m_app->AutomationFrame() == this)
        m_app->SetAutomationFrame(nullptr);
    m_updateTimer.stop();
    m_status.Stop();
    // The bars' views go with the window's children: nothing is told
    // about the bars any more.
    disconnect(m_bars, nullptr, this, nullptr);
    m_monitor->ClearMonitor();
}

// Gives the fallback, read as UTF-8, when there is no application and also when the lookup returns
// an empty text. The result is empty only if the fallback is empty too.
QString CMainFrame::text(unsigned id, const char* fallback) const
{
    const QString t = m_app ? m_app->LoadTranslatedString(id) : QString();
    return t.isEmpty() ? QString::fromUtf8(fallback) : t;
}

QString CMainFrame::caption() const
{
    return text(IDS_APP_TITLE, "Ulvek_Nomira");
}

int CMainFrame::message(const QString& textIn, unsigned type)
{
    // The frame's own prompt comes before the application's, and the default one serves only when
    // neither exists. The constructor and buildServiceMenu keep to the same preference.
    if (m_prompt)
        return m_prompt->MessageBox(textIn, type);
    return m_app ? m_app->Prompt().MessageBox(textIn, type) : DefaultUserPrompt().MessageBox(textIn, type);
}

CQVNomiraDoc* CMainFrame::Document() const
{
    return m_doc;
}

CDocComm* CMainFrame::comm() const
{
    return uidoc::Comm(m_doc);
}

namespace {
CMainFrame::PageViewMaker& pageViewMaker()
{
    // A function-local static is built on first use, so a maker can be set before any window
    // exists. It is shared by all frames of the process.
    static CMainFrame::PageViewMaker maker;
    return maker;
}
} // namespace

void CMainFrame::SetPageViewMaker(PageViewMaker maker)
{
    // Takes effect at the next change of document, since BindDocument asks the maker only then. A
    // document that is already bound keeps the page view it has.
    pageViewMaker() = std::move(maker);
}

// Cheap when nothing has changed, so it can be called from the timer and before any operation that
// needs the current document. On a change the poller stops first, m_doc and the views move on, and
// the poller starts again with the new document's connection. The new document may be null.
CQVNomiraDoc* CMainFrame::BindDocument()
{
    CQVNomiraDoc* doc = m_app ? m_app->GetActiveDoc() : nullptr;
    if (doc == m_doc)
        return doc;
    m_status.Stop();
    // Without this the old document would keep driving the title and the command states. Its
    // destroyed signal would also stop the poller, which by then serves the new document.
    if (m_doc)
        disconnect(m_doc, nullptr, this, nullptr);
    m_doc = doc;
    m_view->SetDocument(doc);
    m_tree->SetDocument(doc);
    m_monitor->SetDocument(doc);
    m_graph->SetDocument(doc);
    // With no maker set the view's page view is left as it is. With one set, a null document takes
    // the page view away.
    if (PageViewMaker& maker = pageViewMaker())
        m_view->SetPageView(doc && maker ? maker(*doc) : nullptr);
    if (doc) {
        connect(doc, &CQVNomiraDoc::modifiedChanged, this, [this] {
            updateTitle();
            UpdateCommands();
        });
        connect(doc, &CQVNomiraDoc::titleChanged, this, &CMainFrame::updateTitle);
        connect(doc, &QObject::destroyed, this, [this] { m_status.Stop(false); });
        connect(doc, &CQVNomiraDoc::viewUpdate, this, [this](int hint, const ViewHintData& data) {
            if (hint == HINT_PAR_SELECTED)
                SetNoteText(data.par ? QString::fromUtf16(data.par->note) : QString());
            onViewUpdate(hint);
        });
        // comm() reads m_doc, so this has to follow the assignment above.
        m_status.Start(comm());
    }
    updateTitle();
    emit documentBound(doc);
    return doc;
}

void CMainFrame::onViewUpdate(int hint)
{
    switch (hint) {
    case HINT_CLOSING:
        // The status task is joined before the database goes (the monitor
        // joins its own); it reads again once the document is through.
        m_status.Stop();
        // A zero timer fires only when control is back in the event loop, after the code that sent
        // the hint has returned. By then the document may be unbound or the poller already
        // running, hence both tests. If a closing hint and a reset hint arrive together, two
        // starts are queued: the first starts the poller and the second finds it running and does
        // nothing.
        QTimer::singleShot(0, this, [this] {
            if (m_doc && !m_status.IsRunning())
                m_status.Start(comm());
        });
        break;
    case HINT_DOC_RESET:
        m_status.Stop();
        QTimer::singleShot(0, this, [this] {
            if (m_doc && !m_status.IsRunning())
                m_status.Start(comm());
        });
        updateTitle();
        UpdateCommands();
        break;
    case HINT_REFILL_ROWS:
    case HINT_ONLINE_CHANGED:
        updateTitle();
        UpdateCommands();
        break;
    default:
        break;
    }
}

// A modified document titled "pump.uln" gives "pump.uln* - Ulvek_Nomira" when the application
// title is not translated. The three texts are filled in by one arg call, so a percent sign with a
// digit in the document's title is not taken for a placeholder.
void CMainFrame::updateTitle()
{
    const QString app = caption();
    if (!m_doc || m_doc->GetTitle().isEmpty()) {
        setWindowTitle(app);
        return;
    }
    setWindowTitle(QStringLiteral("%1%2 - %3").arg(m_doc->GetTitle(), m_doc->IsModified() ? "*" : "", app));
}

// ---------------------------------------------------------------------- rules

bool CMainFrame::loaded() const
{
    // An empty document does not count even if its database is loaded. Rules built on this, such
    // as those of Close, Save and the bulk transfers, therefore stay off after New.
    return m_doc && m_doc->IsDatabaseLoaded() && !m_doc->IsEmpty();
}

bool CMainFrame::connected() const
{
    CDocComm* c = comm();
    return c && c->IsConnected();
}

bool CMainFrame::notEditing() const
{
    return !m_view->IsGridEditing();
}

void CMainFrame::buildCommands()
{
    // A row takes the id, the text and the handler, then optionally the enabling rule, the checked
    // state, the shortcut and the name that scripts use; {} skips one of these. Handlers and rules
    // capture this and read m_doc when they are called, so the rows stay valid when another
    // document is bound.
    CCommandTable& t = m_commands;
    using namespace cmd;
    // File
    t.Add(SelectNew, tr("&New configuration..."), documentCommand(SelectNew, [this] { NewConfiguration(); }));
    t.Add(FileOpen, tr("&Open..."), documentCommand(FileOpen, [this] { fileOpen(); }), {}, {},
        QKeySequence(QStringLiteral("Ctrl+O")));
    // New (also what follows Close): an empty document.
    t.Add(FileNew, tr("&New"), documentCommand(FileNew, [this] {
        if (!m_app)
            return;
        m_app->OnFileNew();
        // Moves the window to the application's new document at once instead of on the next timer
        // tick.
        BindDocument();
        UpdateCommands();
    }));
    t.Add(FileClose, tr("&Close"), documentCommand(FileClose, [this] { closeContent(); }),
        [this] { return allowed(FileClose) && loaded(); });
    t.Add(
        FileSave, tr("&Save"),
        [this] {
            if (m_doc)
                m_doc->OnFileSave();
            else
                ProgramError(kSource, 903);
        },
        [this] { return allowed(FileSave) && m_doc && m_doc->IsModified() && loaded(); }, {},
        QKeySequence(QStringLiteral("Ctrl+S")), QStringLiteral("FileSave"));
    t.Add(
        FileSaveAs, tr("Save &As..."),
        [this] {
            if (m_doc)
                m_doc->SaveAsDialog();
        },
        [this] { return m_doc && m_doc->CanSaveAs(); });
    t.Add(AppExit, tr("E&xit"), documentCommand(AppExit, [this] { close(); }));

    // Target
    t.Add(
        Connect, tr("&Connect"), [this] { OnConnect(); },
        [this] { return allowed(Connect) && m_doc && m_doc->IsDatabaseLoaded(); },
        [this] { return connected(); }, {}, QStringLiteral("Connect"));

    // Parameters
    t.Add(
        Online, tr("On &line mode"),
        [this] {
            // The new mode is the opposite of what the connection itself reports. The checked
            // state below reads the same source, so the menu mark cannot drift from the real mode.
            if (CDocComm* c = comm())
                c->SetOnLineMode(!c->IsOnline());
            else
                ProgramError(kSource, 788);
        },
        [this] { return allowed(Online) && connected() && loaded(); },
        [this] {
            CDocComm* c = comm();
            return c && c->IsOnline();
        },
        {}, QStringLiteral("Online"));
    t.Add(
        Read, tr("&Read parameter"), [this] { m_view->ReadSelected(); },
        [this] { return allowed(Read) && m_view->CanReadSelected(); }, {},
        QKeySequence(QStringLiteral("Ctrl+R")), QStringLiteral("Read"));
    t.Add(
        Write, tr("&Write parameter"), [this] { m_view->WriteSelected(); },
        [this] { return allowed(Write) && m_view->CanWriteSelected(); }, {},
        QKeySequence(QStringLiteral("Ctrl+W")), QStringLiteral("Write"));
    // Makes one rule per command for the transfers that share these conditions. The id is captured
    // by value because the rule is called long after buildCommands has returned.
    // bulkRule(ReadAllMenu), for instance, is false while a grid cell is being edited, even with a
    // connected drive.
    const auto bulkRule = [this](unsigned id) {
        return [this, id] { return allowed(id) && connected() && loaded() && notEditing(); };
    };
    t.Add(
        ReadAllMenu, tr("Read all (active menu)"), [this] { m_view->ReadAllActiveMenu(); },
        bulkRule(ReadAllMenu), {}, QKeySequence(QStringLiteral("Ctrl+Shift+R")), QStringLiteral("ReadAll"));
    t.Add(
        WriteAllMenu, tr("Write all (active menu)"), [this] { m_view->WriteAllActiveMenu(); },
        bulkRule(WriteAllMenu), {}, QKeySequence(QStringLiteral("Ctrl+Shift+W")), QStringLiteral("Writeall"));
    t.Add(
        ReadAllValues, tr("Read all target parameters"), [this] { m_view->ReadAllValues(); },
        bulkRule(ReadAllValues), {}, {}, QStringLiteral("ParamReadAllval"));
    t.Add(
        WriteAllValues, tr("Write all target parameters"), [this] { m_view->WriteAllValues(); },
        bulkRule(WriteAllValues), {}, {}, QStringLiteral("ParamWriteAllval"));
    t.Add(
        WriteDefaults, tr("Write &default values"), [this] { m_view->WriteDefaultOrRecipeValues(false); },
        bulkRule(WriteDefaults), {}, {}, QStringLiteral("ParamWritedef"));
    t.Add(
        Compare, tr("&Compare parameters..."), [this] { m_view->CompareParameters(); },
        [this] { return allowed(Compare) && loaded() && notEditing(); }, {}, {},
        QStringLiteral("ParamCompare"));
    t.Add(
        LoadDefaults, tr("&Load default values in the drive"), [this] { m_view->LoadDefaultValues(); },
        [this] {
            // Only a template that names the drive's load-defaults command.
            const CDocComm* c = comm();
            return allowed(LoadDefaults) && connected() && databaseLoaded() && c && c->HasLoadDefaultsCmd()
                && notEditing();
        },
        {}, {}, QStringLiteral("ParametersLoaddefaultvalues"));

    // View
    t.Add(
        FullScreen, tr("&Full screen"), [this] { ToggleFullScreen(); },
        [this] {
            // A null override means that no script has set this command, which leaves it enabled.
            // No document or drive is asked for, so full screen also works in an empty window.
            const bool* o = m_commands.Override(FullScreen);
            return !o || *o;
        },
        [this] { return m_fullScreen; }, QKeySequence(QStringLiteral("Ctrl+F")),
        QStringLiteral("Fullscreen"));

    // Help
    t.Add(UserManual, tr("&User Manual"), [this] { OpenUserManual(); });
    t.Add(
        UserNote, tr("User &Note..."), [this] { EditUserNote(); }, [this] { return loaded(); }, {}, {},
        QStringLiteral("FileUsernote"));

    // Names of commands whose rows come with later parts of the window; the
    // overrides that scripts set by these names already hold.
    const struct {
        const char* name;
        unsigned id;
    } later[] = { { "Loadfw", 32819 }, { "Loadplccode", 32822 }, { "ParamProperty", 32790 },
        { "ViewAppmng", 33031 }, { "Loadkey", 32820 }, { "ParamWriteRecipe", 33074 } };
    for (const auto& l : later)
        t.AddName(QString::fromLatin1(l.name), l.id);
    addDialogCommands();
    addTableCommands();
}

void CMainFrame::buildServiceMenu()
{
    IUserPrompt& prompt = m_prompt ? *m_prompt : m_app ? m_app->Prompt() : DefaultUserPrompt();
    m_serviceMenu = new CServiceMenu(m_app ? m_app->GetApplicationPath() : QString(), prompt, this);
    const QList<QAction*> menus = menuBar()->actions();
    // buildMenus has added Help last, so this puts Service just before it. With an empty menu bar
    // the null position makes Qt append the menu.
    menuBar()->insertMenu(menus.isEmpty() ? nullptr : menus.last(), m_serviceMenu);
    connect(m_serviceMenu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommands);
    setupUserCommands();
}

void CMainFrame::buildMenus()
{
    using namespace cmd;
    // Commands that have no row (yet) are left out of the menus.
    auto add = [this](QMenu* menu, std::initializer_list<unsigned> ids) {
        // An id of 0 in the lists below stands for a separator.
        for (unsigned id : ids) {
            if (id == 0)
                menu->addSeparator();
            else if (QAction* action = m_commands.Action(id))
                menu->addAction(action);
        }
    };
    QMenu* file = menuBar()->addMenu(tr("&File"));
    m_fileMenu = file;
    add(file,
        { SelectNew, FileOpen, FileClose, FileSave, FileSaveAs, 0, ImportConfiguration, ExportConfiguration,
            0, Print, PageSetup, 0, UserNote, Password, Language, 0 });
    // The recent files use consecutive ids: i = 2 adds the command RecentFile1 + 2.
    for (int i = 0; i < CQVNomiraApp::kRecentFiles; ++i)
        add(file, { RecentFile1 + unsigned(i) });
    m_recentSeparator = file->addSeparator();
    add(file, { AppExit });
    connect(file, &QMenu::aboutToShow, this, &CMainFrame::updateRecentFiles);
    updateRecentFiles();
    QMenu* target = menuBar()->addMenu(tr("&Target"));
    add(target, { Connect, CommSettings });
    QMenu* params = menuBar()->addMenu(tr("&Parameters"));
    add(params,
        { Online, 0, Read, Write, ReadAllMenu, WriteAllMenu, 0, ReadAllValues, WriteAllValues, WriteDefaults,
            0, Compare, LoadDefaults, 0, Properties, 0, AddToRecipe, DeleteFromRecipe, SetRecipeValues, 0,
            ExportRecipe, ImportRecipe, WriteRecipeValues });
    QMenu* view = menuBar()->addMenu(tr("&View"));
    add(view,
        { ViewToolbar, ViewStatusBar, ViewDeviceToolbar, 0, ViewMenu, ViewMonitor, ViewGraph, FullScreen });
    QMenu* help = menuBar()->addMenu(tr("&Help"));
    add(help, { UserManual, DeviceManual, 0, About });
    // The states are refreshed as a menu opens, so the user does not see ones that are up to a
    // timer interval old.
    for (QMenu* m : { file, target, params, view, help })
        connect(m, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommands);

    // The toolbar shows pictures, the menus the texts. Toolbar 128 in its
    // order; buttons of commands without a row are left out.
    for (const mainframe::ToolbarButton& b : mainframe::kToolbarButtons) {
        if (b.id == 0) {
            m_toolbar->addSeparator();
            continue;
        }
        QAction* action = m_commands.Action(b.id);
        if (!action)
            continue;
        action->setIcon(mainframe::ToolbarPicture(b.picture));
        // The menu and the toolbar share one QAction, so without this the picture would show in
        // the menu as well.
        action->setIconVisibleInMenu(false);
        m_toolbar->addAction(action);
    }
    m_toolbar->setIconSize(QSize(mainframe::kToolbarPictureSize, mainframe::kToolbarPictureSize));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    applyAccelerators();
    setupGridPopups();
}

void CMainFrame::UpdateCommands()
{
    m_commands.UpdateAll();
    // The bar handler connected in setupViews can call this before buildServiceMenu has run
    // setupUserCommands, so a null pointer is skipped.
    if (m_userCommands)
        m_userCommands->Update();
}

void CMainFrame::TranslateMenus(const CDictionaryMng& dictionary)
{
    TranslateMenu(dictionary, menuBar());
}

// Popups built on the spot do not hang in the menu bar, where TranslateMenus would reach them, so
// each is translated here before it is shown. Without a dictionary the texts stay as they are.
void CMainFrame::translatePopup(QMenu* menu) const
{
    if (const CDictionaryMng* dictionary = m_app ? m_app->GetDictionary() : nullptr)
        TranslateMenu(*dictionary, menu);
}

// ---------------------------------------------------------------------- operations

CCommandTable::Handler CMainFrame::documentCommand(unsigned id, CCommandTable::Handler handler)
{
    return [this, id, handler = std::move(handler)] {
        // What closes or replaces the document waits while an automation
        // call, one of the document's scripts or a parameter task (whose
        // progress dialog's loop serves the bus) still works on it. A
        // command an automation call sends also waits while a modal dialog
        // is up: the call arrives through the dialog's loop, and the
        // dialog's code goes on with the document once it closes. The
        // user's own commands from a dialog's code run at once.
        const bool fromAutomation = automation::CallsRunning() > 0;
        // The origin of the command is captured by value and stays fixed while it waits, whereas
        // the other conditions are read anew each time the function is called.
        const auto busy = [this, fromAutomation] {
            return (m_app && m_app->ScriptInCall()) || RunsParameterTask()
                || (fromAutomation && ShowsModalDialog());
        };
        // A command sent by an automation call is never run directly, even when nothing is busy.
        // The deferred Execute comes back through this same wrapper; with no call running and
        // nothing busy by then, the test passes and the handler runs.
        if (!fromAutomation && !busy()) {
            handler();
            return;
        }
        TraceF(TraceBase, QStringLiteral("Command %1 waits until the document is free"), id);
        // Run as the menu runs it: the command's rule is asked again then.
        automation::WhenDocumentFree(this, busy, [this, id] { m_commands.Execute(id); });
    };
}

bool CMainFrame::RunsParameterTask() const
{
    return m_view && m_view->RunsParameterTask();
}

bool CMainFrame::ShowsModalDialog() const
{
    // Counts any modal widget of the application, not only dialogs opened by this frame.
    return QApplication::activeModalWidget() != nullptr;
}

void CMainFrame::closeContent()
{
    // When CloseContent returns false the document stays and New must not follow. On success New
    // goes through the command table, so its wrapper and rule apply as they do for the user.
    if (!m_doc || !m_doc->CloseContent())
        return;
    // A closed configuration leaves an empty document, as New does.
    m_commands.Execute(cmd::FileNew);
}

namespace {

// A command by id as the menus run it: the window's own by its rule, the
// template's user commands (50000 ...) by their update function, the Service
// commands (55000 ...) through the Service menu's launcher, which tells a
// refused or failed start. False when the window has no such command.
bool runCommandById(CMainFrame& frame, int id)
{
    // Turned away before the cast, since -1 as a 32-bit unsigned number would become 4294967295.
    if (id <= 0)
        return false;
    const unsigned uid = unsigned(id);
    // The window's own table is asked first, so its row would win over a user or Service command
    // with the same id.
    if (frame.Commands().Contains(uid)) {
        frame.Commands().Execute(uid);
        return true;
    }
    if (uid >= cmd::FirstUserCommand && uid <= cmd::LastUserCommand) {
        CUserCommands* user = frame.UserCommands();
        if (!user || !user->Contains(uid))
            return false;
        // A disabled command is not run but still gives true, because false is kept for ids the
        // window does not know.
        if (user->IsEnabled(uid))
            user->Run(uid);
        // A check command's state follows what its handler did.
        frame.UpdateCommands();
        return true;
    }
    if (uid >= cmd::FirstServiceCommand && uid <= cmd::LastServiceCommand) {
        CServiceMenu* service = frame.ServiceMenu();
        if (!service || !service->Commands().Find(id))
            return false;
        service->Execute(id);
        return true;
    }
    return false;
}

} // namespace

// Returns before the command runs and drops its result. Since this is the context object, Qt
// discards the queued call if the frame is destroyed first.
void CMainFrame::PostCommand(int id)
{
    QMetaObject::invokeMethod(
        this, [this, id] { runCommandById(*this, id); }, Qt::QueuedConnection);
}

// Runs in the caller's stack. True means that the id was found, not that the work is finished: a
// document command may still be waiting, and a disabled one does nothing.
bool CMainFrame::SendCommand(int id)
{
    return runCommandById(*this, id);
}

bool CMainFrame::SelectMenuItem(int id)
{
    // The caller may have switched the document since the last timer tick, so the binding is
    // refreshed before m_doc is used.
    BindDocument();
    if (!m_doc || !m_doc->IsDatabaseLoaded())
        return false;
    m_doc->Menus().SelectMenu(id, true);
    return true;
}

void CMainFrame::EnableWindow(bool enable)
{
    setEnabled(enable);
    if (enable) {
        raise();
        activateWindow();
    }
}

void CMainFrame::ShowBar(int index, bool show)
{
    m_bars->Show(index, show);
}

void CMainFrame::SetNoteText(const QString& textIn)
{
    // Template and configuration texts: never guessed to be markup.
    m_note->setText(textIn);
    // An empty note leaves the strip without its coloured background.
    m_note->setAutoFillBackground(!textIn.isEmpty());
}

QString CMainFrame::NoteText() const
{
    return m_note->text();
}

void CMainFrame::ToggleFullScreen()
{
    if (!m_fullScreen) {
        // Has to come before the bars are hidden and the window changes, or the full-screen layout
        // would be saved as the normal one.
        m_savedGeometry = saveGeometry();
        m_savedMaximized = isMaximized();
        m_noteStrip->hide();
        m_toolbar->hide();
        m_deviceToolbar->hide();
        m_fullScreen = true;
        showFullScreen();
    } else {
        m_fullScreen = false;
        m_noteStrip->show();
        m_toolbar->show();
        m_deviceToolbar->show();
        showNormal();
        restoreGeometry(m_savedGeometry);
        // showNormal leaves the maximized state as well as full screen, so a window that was
        // maximized before is put back explicitly.
        if (m_savedMaximized)
            showMaximized();
    }
    m_status.SetMenuPane(m_fullScreen);
    UpdateCommands();
}

// Switches between the content and the menu tree. Focus inside the view goes to the tree, or stays
// if the tree is hidden. Focus anywhere else, or none at all, goes to the page when one is shown
// and otherwise to the table.
void CMainFrame::ToggleViewFocus()
{
    QWidget* focus = QApplication::focusWidget();
    if (focus && (focus == m_view || m_view->isAncestorOf(focus))) {
        if (m_tree && m_tree->isVisible())
            m_tree->Tree()->setFocus(Qt::TabFocusReason);
        return;
    }
    (m_view->ViewMode() == 1 && m_view->PageView() ? m_view->PageView() : m_view->Table())
        ->setFocus(Qt::TabFocusReason);
}

void CMainFrame::EditUserNote()
{
    if (!m_doc)
        return;
    CNoteDlg dlg(m_doc->GetUserNote(), this);
    if (m_app)
        m_app->TranslateDialog(&dlg);
    // Cancel leaves both the note and the modified flag untouched.
    if (dlg.exec() != QDialog::Accepted)
        return;
    m_doc->SetUserNote(dlg.GetNote());
    m_doc->SetModifiedFlag(true);
}

void CMainFrame::OpenUserManual()
{
    // The file name is itself a translatable text, so a language can name its own manual. It is
    // appended to the application path without a separator, so that path must end with one.
    const QString name = text(IDS_MANUAL_FILE, "manual.pdf");
    const QString path = (m_app ? m_app->GetApplicationPath() : QString()) + name;
    // The desktop's opener may report success for a file that is not there,
    // so a missing manual is caught first; no PDF reader would help then.
    if (!QFileInfo(path).isFile()) {
        const QString missing = text(IDS_MANUAL_MISSING, "The user manual is missing:\n%s");
        // The text carries a printf-style %s, which QString::arg would not fill because it knows
        // only numbered places.
        message(QString(missing).replace(QLatin1String("%s"), QDir::toNativeSeparators(path)),
            mb::Ok | mb::IconExclamation);
        return;
    }
    if (!m_openUrl(QUrl::fromLocalFile(path)))
        message(text(IDS_MANUAL_ERROR,
                    "Error opening help\nPlease verify that a PDF reader is correctly installed"),
            mb::Ok | mb::IconExclamation);
}

void CMainFrame::NewConfiguration()
{
    CCatalogMng* catalog = m_app ? m_app->GetCatalogManager() : nullptr;
    // A catalog can only come from the application, so past this test m_app is used without a
    // check of its own.
    if (!catalog) {
        Trace(TraceBase, QStringLiteral("New config failed because of NULL catalog"));
        return;
    }
    catalog->ShowDeviceChoice(3);
    const CZelXmlNode device = catalog->GetChosenDevice();
    // No device was chosen; the current document stays open.
    if (device.isNull())
        return;
    // The template must lie inside the catalog folder.
    const QString path = catalog->TemplatePath(device);
    if (path.isEmpty()) {
        Trace(TraceBase, QStringLiteral("New config: the chosen device names no template in the catalog"));
        return;
    }
    m_app->OpenDocumentFile(path);
    BindDocument();
    UpdateCommands();
}

// Works as a toggle: with a live connection it disconnects and otherwise it connects, matching the
// checked state of the Connect command.
void CMainFrame::OnConnect()
{
    if (!m_doc) {
        ProgramError(kSource, 542);
        return;
    }
    if (connected()) {
        m_doc->Connect(false, true, {}, true);
        return;
    }
    const bool ok = m_doc->Connect(true, true, {}, false);
    // Success of the call and a live connection are separate things. A call that succeeds without
    // a connection is reported here, while for a failed call this method shows no message. The
    // device version is checked only once the connection stands.
    if (ok && connected()) {
        if (CDocComm* c = comm())
            c->CheckDeviceVersion();
    } else if (ok) {
        message(text(IDS_UNABLE_TO_CONNECT, "Unable to connect to target"), mb::Ok | mb::IconExclamation);
    }
}

void CMainFrame::fileOpen()
{
    if (!m_app)
        return;
    // Starts in the folder of the current file. A document without a path, such as a new one,
    // starts in the catalog folder instead.
    const QString folder = m_doc && !m_doc->GetPathName().isEmpty()
        ? QFileInfo(m_doc->GetPathName()).absolutePath()
        : m_app->GetCatalogPath();
    const QString path = QFileDialog::getOpenFileName(this, caption(), folder,
        tr("Configurations and templates (*.uln *.qvt);;Configurations (*.uln);;Device templates "
           "(*.qvt);;All files (*)"));
    if (path.isEmpty())
        return;
    m_app->OpenDocumentFile(path);
    BindDocument();
    UpdateCommands();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (automation::CallsRunning() > 0) {
        // The window closes once the call that waits has returned.
        event->ignore();
        // The later close() sends a fresh close event, so every check here, the question about
        // unsaved changes included, is made again then.
        automation::WhenCallsEnd(this, [this] { close(); });
        return;
    }
    // Asked before anything is stopped: if the answer keeps the window open, the update timer, the
    // status poller and the monitor simply go on.
    if (m_doc && !m_doc->SaveModified()) {
        event->ignore();
        return;
    }
    // From here on the window does close. The timer goes first so that no tick binds a document or
    // restarts the poller during the shutdown.
    m_updateTimer.stop();
    m_status.Stop();
    m_monitor->ClearMonitor();
    m_bars->SaveToProfile();
    event->accept();
}

// ---------------------------------------------------------------------- docking bars and views

void CMainFrame::setupNoteStrip()
{
    // A note is white bold text on the active caption's colour.
    m_note->setTextFormat(Qt::PlainText);
    QFont bold = m_note->font();
    bold.setBold(true);
    m_note->setFont(bold);
    QPalette pal = m_note->palette();
    // Only visible while SetNoteText has switched the background filling on.
    pal.setColor(QPalette::Window, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::WindowText, Qt::white);
    m_note->setPalette(pal);
    m_note->setContentsMargins(2, 0, 2, 0);
}

void CMainFrame::setupViews()
{
    const auto lookup = [this](unsigned id, const char* fallback) { return text(id, fallback); };
    // Must exist before the SetWidget calls here and in setupGraph. The tree and the monitor are
    // also created in this method, and BindDocument uses both without a null test, so it may only
    // be called afterwards.
    m_bars = new CDockBars(*this, lookup);
    m_tree = new CMenuTreeView(lookup);
    m_tree->SetGridView(m_view);
    m_tree->SetRecipeMenu([this](const QPoint& global, int id) { ShowRecipeMenu(global, id); });
    // The document's recipe operations mark it modified and keep its
    // recipe list.
    m_tree->SetRecipeOperations(
        [this](int id, const QString& name) {
            // The tree gets a plain yes or no: every result other than Renamed, and a missing
            // document, counts as a refusal.
            return m_doc && m_doc->RenameRecipe(id, name) == CQVNomiraDoc::RenameResult::Renamed;
        },
        [this](DBPARS* par, int recipeId) { return m_doc && m_doc->AddParToRecipe(par, recipeId); });
    m_bars->SetWidget(CDockBars::MenuBar, m_tree);
    m_monitor = new CMonitorView(lookup);
    m_bars->SetWidget(CDockBars::MonitorBar, m_monitor);
    m_bars->AddCommands(m_commands);
    connect(m_bars, &CDockBars::barVisibilityChanged, this, [this](int bar, bool visible) {
        if (bar == CDockBars::MonitorBar)
            m_monitor->SetBarVisible(visible);
        UpdateCommands();
    });
    // Comes after the connect above, so that visibility changes made while loading also reach the
    // monitor.
    m_bars->LoadFromProfile();

    m_status.Create(*statusBar(), lookup);
    m_status.SetMenuPane(false);
    connect(&m_status, &CStatusBar::menuClicked, this, &CMainFrame::ShowFullScreenMenu);
    // No status reads between the blocks of Read all and Write all.
    connect(m_view, &CQVNomiraView::wholeTransfer, &m_status, &CStatusBar::SetHold);

    using namespace cmd;
    m_commands.Add(
        RecipeAdd, tr("&Add recipe"),
        [this] {
            if (!m_doc || !m_doc->IsDatabaseLoaded())
                return;
            const int id = m_doc->AddRecipe();
            // An id of zero or below means that no recipe was created.
            if (id <= 0)
                return;
            // The new recipe needs a node in the tree before its name can be edited there, so the
            // rebuild comes first.
            m_tree->BuildTree();
            m_tree->StartRename(id);
        },
        [this] { return loaded() && m_recipeContextId == CMenuTreeView::kRecipesNodeId; });
    m_commands.Add(
        RecipeRename, tr("&Rename"), [this] { renameRecipe(m_recipeContextId); },
        [this] { return loaded() && m_recipeContextId > CMenuTreeView::kRecipesNodeId; });
    m_commands.Add(
        RecipeDelete, tr("&Delete"),
        [this] {
            if (!m_doc || !m_doc->DeleteRecipe(m_recipeContextId))
                return;
            m_tree->BuildTree();
        },
        [this] { return loaded() && m_recipeContextId > CMenuTreeView::kRecipesNodeId; });
}

void CMainFrame::renameRecipe(int id)
{
    m_tree->StartRename(id);
}

void CMainFrame::SetGraphWidget(QWidget* widget)
{
    m_bars->SetWidget(CDockBars::GraphBar, widget);
}

void CMainFrame::ShowRecipeMenu(const QPoint& global, int id)
{
    // Stored before UpdateCommands because the recipe rules read it. The other way round, the
    // popup would show the states of the node clicked before.
    m_recipeContextId = id;
    UpdateCommands();
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("recipePopup"));
    // The recipe files are here too: the production export has no other place.
    for (unsigned c : { cmd::RecipeAdd, cmd::ImportRecipe, cmd::ExportRecipe, cmd::ExportProductionRecipe,
             cmd::RecipeRename, cmd::RecipeDelete }) {
        // QMenu does not take ownership of an action added this way, so the actions outlive this
        // popup on the stack.
        if (QAction* action = m_commands.Action(c))
            menu.addAction(action);
    }
    translatePopup(&menu);
    menu.exec(global);
}

void CMainFrame::ShowFullScreenMenu()
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("fullScreenPopup"));
    // Qt's own show and hide action of the toolbar, which lets the user bring back the toolbar
    // that ToggleFullScreen has hidden.
    menu.addAction(m_toolbar->toggleViewAction());
    for (unsigned c : { cmd::ViewMenu, cmd::ViewMonitor, cmd::ViewGraph, cmd::FullScreen })
        menu.addAction(m_commands.Action(c));
    translatePopup(&menu);
    UpdateCommands();
    // In full screen the client area begins at the screen's origin.
    menu.exec(QPoint(width(), height() - statusBar()->height()));
}

// True means that a document was there to take the request. Whether the parameter is now monitored
// is told by IsParInMonitor.
bool CMainFrame::AddParToMonitor(int ipa)
{
    BindDocument();
    if (!m_doc)
        return false;
    m_doc->AddParToMonitor(ipa);
    return true;
}

bool CMainFrame::IsParInMonitor(int ipa) const
{
    return m_monitor && m_monitor->IsParMonitored(ipa);
}

bool CMainFrame::ShowView(int index, bool show)
{
    ShowBar(index, show);
    return true;
}

void CMainFrame::setupGraph()
{
    // Has to exist before the first BindDocument, which passes the document to it without a null
    // test.
    m_graph = new CGraphicView;
    m_graph->SetPrompt(m_prompt);
    // Here the fallback is empty, so the graph view gets an empty string for a text that has no
    // translation.
    m_graph->SetTextLookup([this](unsigned id) { return text(id, ""); });
    if (m_app)
        m_graph->SetDialogTranslator([app = m_app](QWidget* dialog) { app->TranslateDialog(dialog); });
    // The graph view reads and writes its settings through these two functions, which keep them in
    // a profile section of their own.
    m_graph->SetSettingsStore(
        [](const QString& key, int fallback) {
            return GetProfileInt(QStringLiteral("GRAPH"), key, fallback);
        },
        [](const QString& key, int value) { WriteProfileInt(QStringLiteral("GRAPH"), key, value); });
    // The graph view has its own command table, so the frame's states would otherwise not follow
    // its commands until the next timer tick.
    connect(&m_graph->Commands(), &CCommandTable::executed, this, [this] { UpdateCommands(); });
    SetGraphWidget(m_graph);
}

bool CMainFrame::AddParToGraph(int ipa)
{
    // Refreshed for the same reason as in AddParToMonitor: the parameter must go to the document
    // that is active now.
    BindDocument();
    if (!m_doc)
        return false;
    // Hint 124 reaches the graph view, which adds by ipa.
    m_doc->AddParToGraph(ipa);
    return true;
}

bool CMainFrame::IsParInGraph(int ipa) const
{
    return m_graph && m_graph->IsParSampled(ipa);
}

bool CMainFrame::ShowsPage() const
{
    // Tells only the mode. The page itself may still be missing, which is why ToggleViewFocus also
    // tests PageView().
    return m_view && m_view->ViewMode() == 1;
}
