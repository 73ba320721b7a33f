// The main window's commands beyond the file, drive and view basics of
// MainFrame.cpp: communication settings, configuration archives, the
// password, recipe files and recipe items, the grid's popups, the recent
// files, the accelerators and the commands that have no handler
// (docs/main-window.md, "Command table").
#include "ui/MainFrame.h"

#include "app/QVNomiraApp.h"
#include "document/DocComm.h"
#include "document/DocMenus.h"
#include "document/GridData.h"
#include "document/QVNomiraDoc.h"
#include "platform/ProgramError.h"
#include "ui/ArchiveDlg.h"
#include "ui/CommandIds.h"
#include "ui/DocLink.h"
#include "ui/FramePrompt.h"
#include "ui/MenuTreeView.h"
#include "ui/PasswordDlg.h"
#include "ui/QVNomiraView.h"
#include "ui/ServiceMenu.h"
#include "ui/UserCommands.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

namespace {

constexpr const char* kSource = "MainFrm";

// The prompt of a command is the string of its id: the status line's text,
// a line break, the tooltip. A command without one keeps its menu text as
// tooltip and shows no status text.
void applyPrompts(const CCommandTable& table, const std::function<QString(unsigned)>& prompt)
{
    for (const CCommandTable::Command& c : table.Commands()) {
        const QString text = prompt(c.id);
        if (text.isEmpty())
            continue;
        const qsizetype cut = text.indexOf(u'\n');
        c.action->setStatusTip(cut < 0 ? text : text.left(cut));
        if (cut >= 0 && cut + 1 < text.size())
            c.action->setToolTip(text.mid(cut + 1));
    }
}

} // namespace

bool CMainFrame::databaseLoaded() const
{
    return m_doc && m_doc->IsDatabaseLoaded();
}

int CMainFrame::currentMenuId() const
{
    const CDocMenus* menus = uidoc::Menus(m_doc);
    return menus && databaseLoaded() ? menus->GetCurrentMenuId() : -1;
}

int CMainFrame::gridRows() const
{
    return m_view->Model().rowCount();
}

QString CMainFrame::askFile(bool save, const QString& title, const QString& filter, const QString& suffix)
{
    if (m_askFile)
        return m_askFile(save, title, filter, suffix);
    QFileDialog dialog(this, title, {}, filter);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}

void CMainFrame::addTableCommands()
{
    CCommandTable& t = m_commands;
    using namespace cmd;

    t.Add(ChangeFileLanguage, tr("Change file language"), [] {});

    // The settings dialog edits a copy of the connection string; the
    // session takes the lock only to copy and to apply (docs/comm-settings.md).
    const auto configure = [this](bool allowProtocol, int line) {
        return [this, allowProtocol, line] {
            if (CDocComm* c = comm())
                c->ConfigureComm(allowProtocol);
            else
                ProgramError(kSource, line);
        };
    };
    t.Add(CommSettings, tr("&Communication settings..."), configure(true, 535),
        [this] { return databaseLoaded(); });
    t.Add(ConfigProtocol, tr("Config current protocol"), configure(false, 535),
        [this] { return databaseLoaded(); });

    t.Add(ImportConfiguration, tr("&Import Configuration..."), [this] { runArchiveDialog(false); });
    t.Add(ExportConfiguration, tr("&Export Configuration..."), [this] { runArchiveDialog(true); });
    t.Add(
        Password, tr("Pass&word..."), [this] { runPasswordDialog(); }, [this] { return databaseLoaded(); });

    // Recipes. The menu id is the document's current menu: 50000 the
    // "Recipes" node, above it a recipe.
    const int node = CDocMenus::kRecipesNodeId;
    t.Add(
        ExportRecipe, tr("E&xport recipe..."), [this] { exportRecipe(false); },
        [this, node] { return currentMenuId() > node; });
    t.Add(
        ExportProductionRecipe, tr("Export as &production recipe..."), [this] { exportRecipe(true); },
        [this, node] { return m_app && m_app->IsProductionRecipe() && currentMenuId() > node; });
    t.Add(
        ImportRecipe, tr("&Import recipe..."), [this] { importRecipe(); },
        [this, node] { return currentMenuId() == node; });
    t.Add(
        WriteRecipeValues, tr("Write recipe values to device"),
        [this] {
            if (!m_doc)
                ProgramError(kSource, 733);
            else
                m_view->WriteDefaultOrRecipeValues(true);
        },
        [this, node] {
            return currentMenuId() >= node && allowed(WriteRecipeValues) && connected() && loaded();
        },
        {}, {}, QStringLiteral("ParamWriteRecipe"));
    t.Add(
        DeleteFromRecipe, tr("&Delete from recipe"), [this] { deleteFromRecipe(); },
        [this, node] { return gridRows() > 0 && currentMenuId() > node; }, {},
        QKeySequence(QStringLiteral("Ctrl+D")));
    t.Add(
        SetRecipeValues, tr("Set Recipe &Values"),
        [this] {
            if (m_doc)
                m_doc->SetRecipeValues(currentMenuId());
        },
        [this, node] { return gridRows() > 0 && currentMenuId() > node; });

    // The column popup's Hide column works on the header column it was
    // opened on.
    t.Add(
        HideColumn, tr("&Hide column"), [this] { hideColumn(); },
        [this] { return m_headerColumn >= 0 && m_headerColumn < m_view->Model().columnCount(); });

    // The device toolbar: the template's command buttons; hidden until a
    // template brings commands.
    m_deviceToolbar = new QToolBar(tr("Device toolbar"), this);
    m_deviceToolbar->setObjectName(QStringLiteral("deviceToolBar"));
    m_deviceToolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_deviceToolbar->setIconSize(QSize(24, 24));
    addToolBar(Qt::TopToolBarArea, m_deviceToolbar);
    m_deviceToolbar->hide();
    t.Add(
        ViewDeviceToolbar, tr("&Device toolbar"),
        [this] { m_deviceToolbar->setVisible(!m_deviceToolbar->isVisible()); }, {},
        [this] { return m_deviceToolbar->isVisible(); });
    t.Add(
        ViewToolbar, tr("&Toolbar"), [this] { m_toolbar->setVisible(!m_toolbar->isVisible()); }, {},
        [this] { return m_toolbar->isVisible(); });
    t.Add(
        ViewStatusBar, tr("&Status Bar"), [this] { statusBar()->setVisible(!statusBar()->isVisible()); }, {},
        [this] { return statusBar()->isVisible(); });

    // Recent files: one row each, shown while the list has an entry there.
    for (int i = 0; i < CQVNomiraApp::kRecentFiles; ++i) {
        const unsigned id = RecentFile1 + unsigned(i);
        QAction* action = t.Add(id, QString(),
            documentCommand(id,
                [this, i] {
                    const QStringList files = m_app ? m_app->RecentFiles() : QStringList();
                    if (i >= files.size())
                        return;
                    m_app->OpenDocumentFile(files[i]);
                    BindDocument();
                    UpdateCommands();
                }),
            [this, i] { return m_app && i < m_app->RecentFiles().size(); });
        action->setVisible(false);
    }

    // The template's HTML manual, in the user's language when it has one.
    t.Add(
        DeviceManual, tr("&Device Manual"),
        [this] { m_view->OpenDeviceManual(m_app ? m_app->GetLangCode() : QString()); },
        [this] {
            const CDocMenus* menus = uidoc::Menus(m_doc);
            const HTMLMANUALDEF* manual = menus && databaseLoaded() ? menus->GetHtmlManualOption() : nullptr;
            return manual && !manual->url.trimmed().isEmpty();
        });

    // Go back: the page view's browser steps back from a web page that a
    // link of a template page opened.
    t.Add(
        GoBack, tr("Go back"), [this] { m_view->BrowserGoBack(); },
        [this] { return m_view->IsWebPageShown(); });

    // Commands that menus and accelerators name but nothing carries out:
    // disabled, and without shortcut (they would take Ctrl+C, Ctrl+V, Ctrl+X
    // and Ctrl+Z from the grid and the editors).
    const struct {
        unsigned id;
        const char* text;
        const char* name;
    } none[] = { { 33031, "Applications &list", "ViewAppmng" }, { 33032, "Application &help", nullptr },
        { 32786, "", nullptr }, { 32792, "", nullptr }, { 32793, "", nullptr }, { 32794, "", nullptr },
        { 32795, "", nullptr }, { 32796, "", nullptr }, { 32797, "", nullptr }, { 32798, "", nullptr },
        { 32800, "", nullptr }, { 57634, "&Copy", nullptr }, { 57635, "Cu&t", nullptr },
        { 57637, "&Paste", nullptr }, { 57643, "&Undo", nullptr }, { 57680, "Next pane", nullptr },
        { 57681, "Previous pane", nullptr }, { 32819, "", "Loadfw" }, { 32820, "", "Loadkey" },
        { 32822, "", "Loadplccode" } };
    for (const auto& n : none) {
        if (!t.Contains(n.id))
            t.Add(n.id, tr(n.text), {}, {}, {}, {}, n.name ? QString::fromLatin1(n.name) : QString());
    }
}

void CMainFrame::applyAccelerators()
{
    using namespace cmd;
    // "Menu" of the accelerator table is Alt. Only commands that run get
    // their keys.
    const struct {
        unsigned id;
        QKeySequence keys;
    } accelerators[] = { { ViewMenu, QKeySequence(Qt::ALT | Qt::Key_7) },
        { ViewMonitor, QKeySequence(Qt::ALT | Qt::Key_9) },
        { FileNew, QKeySequence(QStringLiteral("Ctrl+N")) },
        { FileOpen, QKeySequence(QStringLiteral("Ctrl+O")) },
        { FileSave, QKeySequence(QStringLiteral("Ctrl+S")) },
        { AddToRecipe, QKeySequence(QStringLiteral("Ctrl+A")) },
        { DeleteFromRecipe, QKeySequence(QStringLiteral("Ctrl+D")) },
        { FullScreen, QKeySequence(QStringLiteral("Ctrl+F")) },
        { Read, QKeySequence(QStringLiteral("Ctrl+R")) },
        { ReadAllMenu, QKeySequence(QStringLiteral("Ctrl+Shift+R")) },
        { Write, QKeySequence(QStringLiteral("Ctrl+W")) },
        { WriteAllMenu, QKeySequence(QStringLiteral("Ctrl+Shift+W")) },
        { DeviceManual, QKeySequence(Qt::Key_F1) } };
    for (const auto& a : accelerators) {
        QAction* action = m_commands.Action(a.id);
        if (!action)
            continue;
        action->setShortcut(m_commands.HasHandler(a.id) ? a.keys : QKeySequence());
    }
    // A command's keys work wherever the focus is in the window, also for
    // commands that no menu shows.
    for (const CCommandTable::Command& c : m_commands.Commands()) {
        if (!c.action->shortcut().isEmpty() && !c.handler)
            c.action->setShortcut({});
        if (!c.action->shortcut().isEmpty())
            addAction(c.action);
    }
    // Menus and the toolbar are made: the actions get their prompts.
    applyPrompts(
        m_commands, [this](unsigned id) { return m_app ? m_app->LoadTranslatedString(id) : QString(); });
}

void CMainFrame::runArchiveDialog(bool exportMode)
{
    IUserPrompt& prompt = m_prompt ? *m_prompt : m_app ? m_app->Prompt() : DefaultUserPrompt();
    CArchiveDlg dlg(
        exportMode, m_app ? m_app->GetCatalogPath() : QString(), prompt,
        [this](unsigned id) { return m_app ? m_app->LoadTranslatedString(id) : QString(); }, this);
    dlg.exec();
}

void CMainFrame::runPasswordDialog()
{
    CDocMenus* menus = uidoc::Menus(m_doc);
    if (!menus || !databaseLoaded())
        return;
    IUserPrompt& prompt = m_prompt ? *m_prompt : m_app ? m_app->Prompt() : DefaultUserPrompt();
    CPasswordDlg dlg(menus, prompt, this);
    if (dlg.exec() == QDialog::Accepted)
        m_view->RebuildGrid();
}

void CMainFrame::exportRecipe(bool production)
{
    if (!m_doc)
        return;
    const QString title = caption();
    const QString filter = production ? tr("%1 production recipe file (*.qvp);;All Files (*)").arg(title)
                                      : tr("%1 recipe file (*.qvr);;All Files (*)").arg(title);
    const QString path
        = askFile(true, title, filter, production ? QStringLiteral("qvp") : QStringLiteral("qvr"));
    if (path.isEmpty())
        return;
    QString why;
    if (!m_doc->SaveRecipeToFile(path, production, &why))
        message(tr("The recipe was not exported to %1:\n%2").arg(QDir::toNativeSeparators(path), why),
            mb::Ok | mb::IconExclamation);
    m_tree->SelectItem(0, true);
}

void CMainFrame::importRecipe()
{
    if (!m_doc)
        return;
    const QString title = caption();
    QString filter = tr("%1 recipe file (*.qvr)").arg(title);
    if (m_app && m_app->IsProductionRecipe())
        filter += tr(";;%1 production recipe file (*.qvp)").arg(title);
    filter += tr(";;All Files (*)");
    const QString path = askFile(false, title, filter, QStringLiteral("qvr"));
    if (path.isEmpty())
        return;
    QString why;
    if (!m_doc->ImportRecipe(path, &why)) {
        // The reading's own messages went to the user already; a refusal
        // without them must not pass in silence.
        message(
            tr("The recipe was not imported from %1:\n%2")
                .arg(QDir::toNativeSeparators(path), why.isEmpty() ? tr("the file holds no recipe") : why),
            mb::Ok | mb::IconExclamation);
        return;
    }
    m_tree->BuildTree();
    m_tree->SelectItem(0, true);
}

void CMainFrame::deleteFromRecipe()
{
    CDocGridData* grid = uidoc::GridData(m_doc);
    CDocMenus* menus = uidoc::Menus(m_doc);
    const int recipe = currentMenuId();
    if (!grid || !menus || recipe <= CDocMenus::kRecipesNodeId)
        return;
    std::vector<int> rows;
    for (const QModelIndex& index : m_view->Table()->selectionModel()->selectedRows())
        rows.push_back(index.row());
    if (rows.empty() && m_view->Table()->currentIndex().isValid())
        rows.push_back(m_view->Table()->currentIndex().row());
    // The ipas first: the rows go with the first removal.
    std::vector<int> ipas;
    for (int row : rows)
        if (row >= 0 && row < grid->GetParCount())
            ipas.push_back(grid->GetParIpa(row));
    for (int ipa : ipas)
        m_doc->DeleteParFromRecipe(ipa, recipe);
    menus->SelectMenu(-1, true);
    m_view->RebuildGrid();
}

void CMainFrame::hideColumn()
{
    const int position = m_headerColumn;
    const int columns = m_view->Model().columnCount();
    if (position < 0 || position >= columns)
        return;
    // The profile keeps one flag per grid position (ShowCol): read and
    // written for the grid's columns, as the column chooser does.
    std::vector<int> flags(size_t(columns), 1);
    CQVNomiraDoc::LoadShowColumns(flags, true);
    flags[size_t(position)] = 0;
    CQVNomiraDoc::LoadShowColumns(flags, false);
    m_view->SaveColumnWidths();
    m_view->ApplyShownColumns();
}

QMenu* CMainFrame::GridPopup(int row, int column, bool run, const QPoint& global)
{
    using namespace cmd;
    delete m_gridPopup;
    m_gridPopup = new QMenu(this);
    std::vector<unsigned> ids;
    if (row < 0) {
        m_headerColumn = column;
        m_gridPopup->setObjectName(QStringLiteral("columnPopup"));
        ids = { HideColumn, ShowColumns };
    } else if (currentMenuId() < CDocMenus::kRecipesNodeId) {
        m_gridPopup->setObjectName(QStringLiteral("parPopup"));
        ids = { Properties, AddToRecipe };
    } else {
        m_gridPopup->setObjectName(QStringLiteral("recipeParPopup"));
        ids = { Properties, SetRecipeValues, DeleteFromRecipe };
    }
    for (unsigned id : ids)
        if (QAction* action = m_commands.Action(id))
            m_gridPopup->addAction(action);
    translatePopup(m_gridPopup);
    UpdateCommands();
    if (run)
        m_gridPopup->exec(global);
    return m_gridPopup;
}

void CMainFrame::setupGridPopups()
{
    QTableView* table = m_view->Table();
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this, [this, table](const QPoint& pos) {
        const QModelIndex index = table->indexAt(pos);
        if (!index.isValid())
            return;
        table->setCurrentIndex(index);
        GridPopup(index.row(), index.column(), true, table->viewport()->mapToGlobal(pos));
    });
    QHeaderView* header = table->horizontalHeader();
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, this, [this, header](const QPoint& pos) {
        GridPopup(-1, header->logicalIndexAt(pos), true, header->mapToGlobal(pos));
    });
}

void CMainFrame::updateRecentFiles()
{
    const QStringList files = m_app ? m_app->RecentFiles() : QStringList();
    for (int i = 0; i < CQVNomiraApp::kRecentFiles; ++i) {
        QAction* action = m_commands.Action(cmd::RecentFile1 + unsigned(i));
        if (!action)
            continue;
        const bool shown = i < files.size();
        action->setVisible(shown);
        if (shown)
            action->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(
                QDir::toNativeSeparators(files[i]).replace(u'&', QStringLiteral("&&"))));
    }
    if (m_recentSeparator)
        m_recentSeparator->setVisible(!files.isEmpty());
}

// ---------------------------------------------------------------------- user commands

void CMainFrame::setupUserCommands()
{
    m_userCommands = new CUserCommands(*m_serviceMenu, *m_deviceToolbar, this);
    m_userCommands->SetScriptCall([this](const QString& function, Variant& result) {
        CDocComm* c = comm();
        return c && c->Events().CallFunction(function, result);
    });
    // A "cmd" item runs its id as a script's ExePrgCommand does: program
    // commands by their rule, Service commands through the Service menu's
    // launcher, user commands when their rule enables them.
    m_userCommands->SetProgram([this](unsigned id) { return SendCommand(int(id)); },
        [this](unsigned id) {
            if (m_commands.Contains(id))
                return m_commands.IsEnabled(id);
            if (id >= cmd::FirstServiceCommand && id <= cmd::LastServiceCommand)
                return m_serviceMenu->Commands().Find(int(id)) != nullptr;
            return id >= cmd::FirstUserCommand && id <= cmd::LastUserCommand && m_userCommands->Contains(id);
        });
}

void CMainFrame::RemoveUserCommands()
{
    if (m_userCommands)
        m_userCommands->Remove();
    m_commands.RemoveOverrides();
    if (m_serviceMenu)
        m_serviceMenu->menuAction()->setEnabled(!m_serviceMenu->Commands().Items().empty());
    // The document calls this before it reads a template's commands: they
    // are taken once it is through.
    QTimer::singleShot(0, this, &CMainFrame::loadUserCommands);
}

void CMainFrame::loadUserCommands()
{
    CQVNomiraDoc* doc = BindDocument();
    if (!m_userCommands || !doc || !doc->IsDatabaseLoaded() || doc->IsEmpty())
        return;
    const QString templ = doc->GetParDatabase().GetTemplatePath();
    m_userCommands->Load(
        doc->GetCustomCommands(), templ.isEmpty() ? QString() : QFileInfo(templ).absolutePath());
    if (m_userCommands->Count() > 0)
        m_serviceMenu->menuAction()->setEnabled(true);
    UpdateCommands();
}
