/*
 * Builds the menu, page and recipe lists from the database, turns a selected id into the grid,
 * page or blank view to show, and looks after access filtering, event switches, HTML dialogs and
 * page history. Reset clears this state and OnLoaded fills the lists again for a loaded database.
 * Selections pass through selectMenu, which asks the database first, then sends view hints and
 * sets m_currentPageId; that id decides which event switches apply. Access changes settle the
 * visibility flags before the lists are rebuilt, since the lists read them. The event switches sit
 * behind a mutex because worker threads ask for them too.
 */
#include "document/DocMenus.h"

#include "platform/Path.h"
#include "platform/Trace.h"

#include <QDir>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace {

// Pages are looked up inside the template's folder only: a page source is
// outside input and must not name files elsewhere on the machine.
std::optional<QString> resolveInFolder(const QString& folder, const QString& name, bool mustExist)
{
    if (folder.isEmpty())
        return std::nullopt;
    pathutil::Options options;
    options.confineToBase = true;
    options.mustExist = mustExist;
    QString error;
    auto path = pathutil::resolve(folder, name, options, &error);
    // With mustExist a miss is an ordinary answer, as PageUrl then tries the Html folder; only a
    // refusal in the other mode is traced.
    if (!path && mustExist == false)
        TraceF(TraceHtml, QStringLiteral("Page '%1' refused: %2"), name, error);
    return path;
}

// A local file named by a path or a file: URL, cleaned; empty for anything else.
QString localPath(const QString& url)
{
    if (url.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return QDir::cleanPath(QUrl(url).toLocalFile());
    if (url.contains(QLatin1String("://")) || url.startsWith(QLatin1String("about:"), Qt::CaseInsensitive))
        return {};
    // Backslashes become slashes before cleaning, so that "Html\a\..\b.htm" gives "Html/b.htm" and
    // can be compared with a resolved path.
    return QDir::cleanPath(QString(url).replace(u'\\', u'/'));
}

} // namespace

CDocMenus::CDocMenus(CParDatabase& db, IDocMenusHost& host)
    : m_db(db)
    , m_host(host)
{ }

CDocMenus::~CDocMenus()
{
    // Closed here rather than by member destruction, so that a dialog reporting its closing still
    // finds the other members alive.
    CloseHtmlDialogs();
}

// ---------------------------------------------------------------- lifecycle

void CDocMenus::Reset()
{
    CloseHtmlDialogs();
    m_firstPageId = kNoPagesFirstId;
    m_currentPageId = 0;
    m_accessMask = 0;
    m_passwordPending = false;
    m_menuList.Reset();
    m_pageList.Reset();
    m_recipeList.Reset();
    {
        std::lock_guard lock(m_eventsMutex);
        m_disabledEvents.clear();
    }
    m_history.clear();
    m_historyPos = -1;
}

void CDocMenus::OnLoaded()
{
    // Settled before the lists are filled; a negative id from the database means it has no page,
    // and the constant takes its place.
    const int first = m_db.GetFirstPageId();
    m_firstPageId = first < 0 ? kNoPagesFirstId : first;
    FillMenuList();
    FillPageList();
    FillRecipeList();
}

// ---------------------------------------------------------------- lists

void CDocMenus::FillMenuList()
{
    m_menuList.Reset();
    for (int i = 0; i < m_db.GetMenuCount(); ++i) {
        const DBMENU* menu = m_db.GetMenuAt(i);
        if (menu && menu->visible)
            m_menuList.Add(PackListValue(menu->parent, menu->mid), RecText(menu->name));
    }
}

void CDocMenus::FillPageList()
{
    m_pageList.Reset();
    const int level = m_db.GetAccessLevel();
    for (int i = 0; i < m_db.GetPageCount(); ++i) {
        const DBPAGE* page = m_db.GetPageAt(i);
        // A page needs an access level at least as high as its own: with level 1, a page of level
        // 2 is left out.
        if (page && page->level <= level)
            m_pageList.Add(PackListValue(page->parent, page->pid), RecText(page->title));
    }
}

void CDocMenus::FillRecipeList()
{
    m_recipeList.Reset();
    for (int i = 0; i < m_db.GetRecipeCount(); ++i) {
        if (const DBRECIPE* recipe = m_db.GetRecipeAt(i))
            m_recipeList.Add(recipe->id, recipe->name);
    }
}

// ---------------------------------------------------------------- selection

int CDocMenus::GetCurrentMenuId() const
{
    return m_db.IsLoaded() ? m_db.GetCurrentMenuId() : 0;
}

int CDocMenus::GetStartMenuId() const
{
    // 0xFFFF stands for "no default page". Without one, or with nothing loaded, the current menu
    // is the start, and a negative id becomes 0.
    if (m_db.IsLoaded() && m_db.GetDefaultPageId() != 0xFFFF)
        return m_db.GetDefaultPageId();
    return std::max(0, m_db.GetCurrentMenuId());
}

QString CDocMenus::PageUrl(const DBPAGE& page) const
{
    const QString folder = m_host.TemplateFolder();
    const QString source = RecText(page.source);
    // A file beside the template wins if it exists. The Html folder is the second choice and need
    // not hold the file, so a missing page still yields its path there; the result is empty only
    // when both lookups fail.
    if (auto beside = resolveInFolder(folder, source, true))
        return *beside;
    if (auto html = resolveInFolder(folder, QStringLiteral("Html/") + source, false))
        return *html;
    return {};
}

void CDocMenus::SelectMenu(int id, bool notify)
{
    selectMenu(id, notify, false);
}

void CDocMenus::selectMenu(int id, bool notify, bool force)
{
    TraceF(TraceBase, QStringLiteral("Setting menu %1"), id);
    // The list follows the grid's sort: template order unless sorted by a key.
    const bool tableOrder = m_db.GetSortKeys()[0] != 0;
    // The database's selection changes even without notify; only hints and OnMenuOpen are skipped.
    // Id 0 is always forced. When SelectMenu answers false, the views are left as they are.
    if (!m_db.SelectMenu(id, force || id == 0, tableOrder) || !notify)
        return;
    // -1 asks for the current selection again. It is replaced by the real id here, because the
    // branches below and OnMenuOpen work with that id.
    if (id == -1)
        id = m_db.GetCurrentMenuId();
    const int current = m_db.GetCurrentMenuId();
    QString title;
    auto showGrid = [this] {
        hint(HINT_SHOW_GRID);
        hint(HINT_REFILL_ROWS);
        m_currentPageId = 0;
    };
    auto showBlank = [this] {
        hint(HINT_SHOW_HTML);
        ViewHintData data;
        data.text = QStringLiteral("about:blank");
        hint(HINT_SHOW_PAGE, data);
        m_currentPageId = 0;
    };

    if (id == kRecipesNodeId) {
        showGrid();
    } else if (IsRecipeId(id)) {
        const DBRECIPE* recipe = m_db.FindRecipe(current);
        if (recipe && !m_host.IsNewDocument())
            title = recipe->name;
        if (IsPageId(current))
            showBlank();
        else
            showGrid();
    } else if (IsPageId(id)) {
        if (const DBPAGE* page = m_db.FindPage(id)) {
            title = RecText(page->title);
            m_currentPageId = id;
            ViewHintData data;
            data.text = PageUrl(*page);
            // A page whose source cannot be resolved is shown blank but still counts as the
            // current page, so its event switches and title apply.
            if (data.text.isEmpty())
                data.text = QStringLiteral("about:blank");
            hint(HINT_SHOW_PAGE, data);
            hint(HINT_SHOW_HTML);
        }
    } else {
        // A menu or all parameters. The grid is refreshed whether or not a
        // menu record carries the id (0 often has none).
        const DBMENU* menu = m_db.FindMenu(current);
        if (menu && !m_host.IsNewDocument())
            title = RecText(menu->name);
        if (IsPageId(current))
            showBlank();
        else
            showGrid();
    }
    m_host.OnMenuOpen(id, title);
}

bool CDocMenus::RefreshMenus()
{
    m_host.BeginBusy();
    hint(HINT_MENUS_CHANGED);
    const int id = GetCurrentMenuId();
    // A menu that the change has hidden, or an id without a record, gets the menu hint above but
    // no new selection.
    const DBMENU* menu = m_db.FindMenu(id);
    // Forced: the list must follow the visibility that just changed, though
    // the id is the one already shown.
    if (IsPageId(id) || (menu && menu->visible))
        selectMenu(id, true, true);
    m_host.EndBusy();
    return true;
}

bool CDocMenus::passesMask(const DBPARS& par) const
{
    // Every bit of the mask must be present, not just one: with mask 6, access bits 2 fail (2 & 6
    // is 2) and 7 pass (7 & 6 is 6). Mask 0 lets everything through.
    return m_accessMask == 0 || (par.accessMode & m_accessMask) == m_accessMask;
}

// Marks a menu and its parents up to the top level, so that a visible submenu never hangs below a
// hidden parent. The walk also ends at an id that has no menu record.
void CDocMenus::markWithAncestors(int id, QHash<int, bool>& marks)
{
    // The parents come from the template: a chain that runs in a circle (or
    // is absurdly long) ends where it would repeat itself.
    QSet<int> seen;
    int current = id;
    for (int steps = 0; steps <= m_db.GetMenuCount(); ++steps) {
        if (seen.contains(current))
            return;
        seen.insert(current);
        const DBMENU* menu = m_db.FindMenu(current);
        if (!menu)
            return;
        marks.insert(current, true);
        if (menu->parent == 0)
            return;
        current = menu->parent;
    }
}

bool CDocMenus::ApplyMenuFilter()
{
    m_host.BeginBusy();
    QHash<int, bool> marks;
    const int count = m_db.GetParCount(true);
    for (int i = 0; i < count; ++i) {
        const DBPARS* par = m_db.GetParAt(i);
        if (!par || !par->visible || par->hidden || !passesMask(*par))
            continue;
        // The field is a comma-separated list of menu ids. From "3, 7,-1,x" the ids 3 and 7 are
        // marked; negative numbers, 0 and text that is no number are skipped.
        const QStringList ids = RecText(par->menus).split(u',', Qt::SkipEmptyParts);
        for (const QString& text : ids) {
            bool ok = false;
            const int mid = text.trimmed().toInt(&ok);
            if (ok && mid > 0)
                marks.insert(mid, true);
        }
    }
    // A copy of the keys is walked, because markWithAncestors inserts into the same hash and that
    // may invalidate its iterators.
    const QList<int> visibleMenus = marks.keys();
    for (int mid : visibleMenus)
        markWithAncestors(mid, marks);

    m_menuList.Reset();
    for (int i = 0; i < m_db.GetMenuCount(); ++i) {
        DBMENU* menu = m_db.GetMenuAt(i);
        if (!menu)
            continue;
        // The first menu record keeps its flag and is listed in any case; the filter decides only
        // about the records after it.
        if (i > 0)
            menu->visible = marks.contains(menu->mid) ? 1 : 0;
        if (i == 0 || menu->visible)
            m_menuList.Add(PackListValue(menu->parent, menu->mid), RecText(menu->name));
    }
    hint(HINT_MENUS_CHANGED);
    const int id = GetCurrentMenuId();
    const DBMENU* menu = m_db.FindMenu(id);
    if (IsPageId(id) || (menu && menu->visible))
        selectMenu(id, true, true);
    m_host.EndBusy();
    return true;
}

// ---------------------------------------------------------------- access

void CDocMenus::SetAccessLevel(int level)
{
    if (level == m_db.GetAccessLevel() && !m_passwordPending)
        return;
    m_db.SetAccessLevel(level);
    // The order matters: FillMenuList reads the visibility flags updated here, and FillPageList
    // compares with the level set just before.
    m_db.UpdateMenuVisibility();
    FillMenuList();
    FillPageList();
    const bool tableOrder = m_db.GetSortKeys()[0] != 0;
    TraceF(TraceBase, QStringLiteral("Setting menu %1"), -1);
    // These selections go straight to the database, not through selectMenu, so no OnMenuOpen
    // follows; the views learn of the change from the hint at the end.
    m_db.SelectMenu(-1, false, tableOrder);
    TraceF(TraceBase, QStringLiteral("Setting menu %1"), 0);
    m_db.SelectMenu(0, true, tableOrder);
    hint(HINT_ACCESS_CHANGED);
}

int CDocMenus::GetAccessLevel(bool* passwordPending) const
{
    if (passwordPending)
        *passwordPending = m_passwordPending;
    return m_db.GetAccessLevel();
}

void CDocMenus::ReadAccessBits()
{
    const int count = m_db.GetParCount(true);
    for (int i = 0; i < count; ++i) {
        DBPARS* par = m_db.GetParAt(i);
        if (!par)
            continue;
        const QString text = m_db.GetOptionAttr(par->ipa, QStringLiteral("access")).trimmed();
        bool ok = true;
        // A missing attribute grants all bits and so passes any mask. The text is read as decimal:
        // "12" gives 12, while "0x0C" or "-1" is no number and ends as 0.
        const uint bits = text.isEmpty() ? 0xFFFFFFFFu : text.toUInt(&ok, 10);
        if (!ok)
            TraceF(TraceBase, QStringLiteral("Parameter %1: access '%2' is no number"), par->ipa, text);
        // A value that cannot be read grants nothing: such a parameter shows
        // only while no mask is set.
        par->accessMode = ok ? bits : 0;
        if (par->twin)
            par->twin->accessMode = par->accessMode;
    }
}

void CDocMenus::SetAccessMask(quint32 mask)
{
    if (mask == m_accessMask)
        return;
    m_accessMask = mask;
    ReadAccessBits();
    const int count = m_db.GetParCount(true);
    for (int i = 0; i < count; ++i) {
        DBPARS* par = m_db.GetParAt(i);
        if (!par)
            continue;
        // Computed afresh for each record, so a visibility set earlier through SetParVisibility is
        // lost when the mask changes.
        par->visible = !par->hidden && passesMask(*par) ? 1 : 0;
        if (par->twin)
            par->twin->visible = par->visible;
    }
    m_db.UpdateMenuVisibility();
    FillMenuList();
    FillPageList();
    const int id = GetCurrentMenuId();
    if (!IsPageId(id)) {
        selectMenu(-1, true, true);
        hint(HINT_MENUS_CHANGED);
    }
}

// Changes only the flags of the record and its twin. The menu list and the shown rows are not
// rebuilt here; RefreshMenus selects the current menu again for that.
bool CDocMenus::SetParVisibility(int ipa, bool visible)
{
    DBPARS* par = m_db.GetParByIpa(ipa);
    if (!par)
        return false;
    par->visible = visible ? 1 : 0;
    if (par->twin)
        par->twin->visible = par->visible;
    return true;
}

bool CDocMenus::GetParVisibility(int ipa)
{
    const DBPARS* par = m_db.GetParByIpa(ipa);
    return par && par->visible;
}

// ---------------------------------------------------------------- event switches

QString CDocMenus::eventKey(const QString& name) const
{
    // The page id in the key gives each page its own switches: page 1200 and "onbeforeread" make
    // "1200::onbeforeread".
    return QString::number(m_currentPageId.load()) + QStringLiteral("::") + name;
}

void CDocMenus::DisableEventCall(const QString& name)
{
    if (!IsPageId(m_currentPageId.load()))
        return;
    std::lock_guard lock(m_eventsMutex);
    m_disabledEvents.insert(eventKey(name), true);
}

void CDocMenus::EnableEventCall(const QString& name)
{
    if (!IsPageId(m_currentPageId.load()))
        return;
    std::lock_guard lock(m_eventsMutex);
    m_disabledEvents.remove(eventKey(name));
}

void CDocMenus::ResetEventsCall()
{
    const int page = m_currentPageId.load();
    if (!IsPageId(page))
        return;
    // The "::" belongs to the prefix, so that clearing page 12 leaves the keys of page 120 alone.
    const QString prefix = QString::number(page) + QStringLiteral("::");
    std::lock_guard lock(m_eventsMutex);
    for (auto it = m_disabledEvents.begin(); it != m_disabledEvents.end();) {
        if (it.key().startsWith(prefix))
            it = m_disabledEvents.erase(it);
        else
            ++it;
    }
}

bool CDocMenus::IsEventCallEnabled(const QString& name) const
{
    // Switches exist only for pages; while none is current, every event counts as enabled.
    if (!IsPageId(m_currentPageId.load()))
        return true;
    std::lock_guard lock(m_eventsMutex);
    return !m_disabledEvents.contains(eventKey(name));
}

// ---------------------------------------------------------------- HTML dialogs

int CDocMenus::OpenHtmlDialog(const QString& url, int width, int height, bool modal, const QString& title,
    bool resizable, bool customSite, const QString& pageFolder, bool printPage)
{
    HtmlDialogRequest request;
    QString name = url;
    const bool web = url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    // An anchor follows the file's name; a "#" in a folder's name is no anchor.
    const int hash = name.lastIndexOf(u'#');
    // "Html/help.htm#limits" is split into the file and the fragment "limits"; in
    // "Html/a#1/help.htm" the last slash comes after the "#", so the name stays whole. Web
    // addresses keep their anchor in the URL.
    if (!web && hash > std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'))) {
        request.fragment = name.mid(hash + 1);
        name.truncate(hash);
    }
    if (web) {
        request.url = url;
    } else if (name.startsWith(u'/') || name.startsWith(u'\\')) {
        // An absolute name on this machine, as a script may give it.
        pathutil::Options options;
        options.confineToBase = false;
        QString error;
        const auto path = pathutil::resolve(QString(), name, options, &error);
        if (!path) {
            TraceF(TraceHtml, QStringLiteral("HTML dialog '%1' refused: %2"), url, error);
            return 0;
        }
        request.url = *path;
    } else {
        const auto path = resolveInFolder(m_host.TemplateFolder(), name, false);
        if (!path) {
            TraceF(TraceHtml, QStringLiteral("HTML dialog '%1' refused"), url);
            return 0;
        }
        request.url = *path;
    }
    if (!modal) {
        // A second request for the same address and fragment reuses the open dialog and returns
        // its id; the new size, title and other settings are ignored.
        for (const auto& [id, dialog] : m_dialogs) {
            if (dialog->Url() == request.url && dialog->Fragment() == request.fragment) {
                dialog->BringToFront();
                return id;
            }
        }
    }
    request.width = width < 1 ? 640 : width;
    request.height = height < 1 ? 480 : height;
    request.modal = modal;
    request.title = title;
    request.resizable = resizable;
    request.customSite = customSite;
    if (!customSite)
        request.pageFolder = pageFolder;
    request.printPage = printPage && !modal;
    if (modal) {
        // A modal dialog is never entered in m_dialogs: what the host returns is dropped at once,
        // and the caller gets 0, as after a refusal.
        m_host.OpenHtmlDialog(request);
        return 0;
    }
    // The request needs its id before the dialog exists, but the counter advances only after
    // success, so a failed opening uses up no number.
    request.id = m_dialogCounter + 1;
    std::unique_ptr<IHtmlDialog> dialog = m_host.OpenHtmlDialog(request);
    if (!dialog)
        return 0;
    m_dialogCounter = request.id;
    m_dialogs.emplace(request.id, std::move(dialog));
    return request.id;
}

// Compares the address alone, without the fragment. If several dialogs show the same file with
// different anchors, the lowest id is returned, as the map is ordered by id.
int CDocMenus::FindHtmlDialog(const QString& url) const
{
    for (const auto& [id, dialog] : m_dialogs) {
        if (dialog->Url() == url)
            return id;
    }
    return 0;
}

bool CDocMenus::CloseHtmlDialog(int id)
{
    const auto it = m_dialogs.find(id);
    if (it == m_dialogs.end())
        return false;
    // Taken out of the map first: a dialog that reports its closing while it
    // is destroyed finds its id gone.
    std::unique_ptr<IHtmlDialog> dialog = std::move(it->second);
    m_dialogs.erase(it);
    dialog.reset();
    return true;
}

void CDocMenus::CloseHtmlDialogs()
{
    // The map is emptied before the dialogs are destroyed, so one that calls back into
    // CloseHtmlDialog finds nothing to close. Numbering then restarts at 1, so an id kept from
    // before may later name another dialog.
    std::map<int, std::unique_ptr<IHtmlDialog>> dialogs;
    dialogs.swap(m_dialogs);
    dialogs.clear();
    m_dialogCounter = 0;
}

// ---------------------------------------------------------------- page history

void CDocMenus::OpenHtmlFile(const QString& url)
{
    if (url.isEmpty())
        return;
    const QString path = localPath(url);
    const QString folder = m_host.TemplateFolder();
    if (path.isEmpty() || folder.isEmpty())
        return;
    for (int i = 0; i < m_db.GetPageCount(); ++i) {
        DBPAGE* page = m_db.GetPageAt(i);
        if (!page)
            continue;
        const QString source = RecText(page->source);
        bool match = false;
        // Both places PageUrl may have taken the page from are tried, without regard to case. The
        // first page record that matches wins; a file that belongs to no page changes nothing.
        for (const QString& name : { source, QStringLiteral("Html/") + source }) {
            const auto candidate = resolveInFolder(folder, name, false);
            if (candidate && candidate->compare(path, Qt::CaseInsensitive) == 0) {
                match = true;
                break;
            }
        }
        if (!match)
            continue;
        // Opening the same page twice in a row adds one entry: pages 5, 5, 6 are kept as 5, 6 with
        // position 1. The position always moves to the newest entry.
        if (m_history.empty() || m_history.back() != page->pid)
            m_history.push_back(page->pid);
        m_historyPos = int(m_history.size()) - 1;
        ViewHintData data;
        data.page = page;
        hint(HINT_SELECT_MENU_ITEM, data);
        return;
    }
}
