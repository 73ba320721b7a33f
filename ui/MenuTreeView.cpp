/*
 * Shows the document's menus, pages and recipes as one tree and keeps its highlight in step with
 * the document. menutree::Build turns the three lists into a flat node list, from which BuildTree
 * makes the items and the id-to-item map. A user's selection goes to the grid data, while one made
 * to follow the document only moves the highlight and the title. Renames and dropped parameters go
 * out through callbacks, and the document's update hints trigger a rebuild or a new selection. The
 * flags m_building, m_apply and m_reverting tell the signal handlers which changes the program
 * made itself.
 */
#include "ui/MenuTreeView.h"

#include "document/DocMenus.h"
#include "document/GridData.h"
#include "document/QVNomiraDoc.h"
#include "platform/Trace.h"
#include "ui/DocLink.h"
#include "ui/QVNomiraView.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Menu and page elements pack their own id and their parent's id into one value. Recipe elements
// hold a plain id and are not unpacked.
int listId(qint64 value)
{
    return CDocMenus::ListValueId(value);
}

int listParent(qint64 value)
{
    return CDocMenus::ListValueParent(value);
}

} // namespace

// ---------------------------------------------------------------------- pure

namespace menutree {

// Returns the nodes in the order menus, pages, recipes, with each parent before its children, so a
// caller can build the tree in one pass. Parent -1 marks a top-level node. An empty pageShown lets
// all pages through.
std::vector<Node> Build(const CEnum& menus, const CEnum& pages, const CEnum& recipes, int firstPageId,
    const QString& recipesText, const std::function<bool(int id, int parent)>& pageShown)
{
    std::vector<Node> out;
    // Shared by all three lists: an id taken by a menu is not added again as a page or a recipe.
    QHash<int, bool> seen;
    const auto add = [&](int id, int parent, const QString& text, Kind kind) {
        seen.insert(id, true);
        out.push_back({ id, parent, text, kind });
    };
    // Children of a parent in list order, depth first; `seen` ends cycles
    // and repeats.
    const auto addBelow = [&](const CEnum& list, int parentId, Kind kind, bool pagesList) {
        std::vector<int> stack { parentId };
        std::function<void(int)> walk = [&](int parent) {
            for (const CEnum::Element& e : list) {
                const int id = listId(e.value);
                // Example of a cycle: with root 5 already added, element 7 below 5 is added and
                // walked; element 5 below 7 is then skipped because 5 has been seen.
                if (listParent(e.value) != parent || seen.contains(id))
                    continue;
                // A page that is not shown is not walked either, so its whole branch stays out.
                if (pagesList && pageShown && !pageShown(id, parent))
                    continue;
                add(id, parent, e.text, kind);
                walk(id);
            }
        };
        walk(parentId);
    };

    // Without menus the result is empty; not even the recipes node is listed.
    if (menus.IsEmpty())
        return out;
    // The root menu is the first element whose value fits in the low 16 bits. If there is none, no
    // menus are listed, but pages with a root of their own and the recipes still follow.
    int rootMenu = -1;
    for (const CEnum::Element& e : menus) {
        if (e.value >= 0 && e.value < 0x10000) {
            rootMenu = listId(e.value);
            add(rootMenu, -1, e.text, Kind::Menu);
            break;
        }
    }
    if (rootMenu != -1)
        addBelow(menus, rootMenu, Kind::Menu, false);

    // The root page: a page without parent page (the loader gives it -1),
    // else the first one whose parent is the first page id.
    int rootPage = -1;
    // The whole list is searched for parent -1 before the first page id is tried, so a page
    // without a parent wins even when it stands later in the list. The root page is taken without
    // asking pageShown.
    for (const int wanted : { -1, firstPageId }) {
        for (const CEnum::Element& e : pages) {
            if (listParent(e.value) == wanted && !seen.contains(listId(e.value))) {
                rootPage = listId(e.value);
                add(rootPage, -1, e.text, Kind::RootPage);
                break;
            }
        }
        if (rootPage != -1)
            break;
    }
    // Without a root page the pages hang directly below the root menu.
    if (rootPage != -1)
        addBelow(pages, rootPage, Kind::Page, true);
    else if (rootMenu != -1)
        addBelow(pages, rootMenu, Kind::Page, true);

    add(CMenuTreeView::kRecipesNodeId, -1, recipesText, Kind::RecipesNode);
    for (const CEnum::Element& e : recipes) {
        const int id = int(e.value);
        // Recipe ids must lie above the node's own id. The rest of the view relies on this and
        // recognises a recipe by that comparison alone.
        if (id > CMenuTreeView::kRecipesNodeId && !seen.contains(id))
            add(id, CMenuTreeView::kRecipesNodeId, e.text, Kind::Recipe);
    }
    return out;
}

// Base "Drive" and item "Limits" give "Drive [ Limits ]". Both texts are filled in by one arg
// call, so a "%2" inside the base title is not taken for a placeholder.
QString TitleWithItem(const QString& base, const QString& item)
{
    return QStringLiteral("%1 [ %2 ]").arg(base, item);
}

} // namespace menutree

// ---------------------------------------------------------------------- tree control

namespace {

bool hasPars(const QMimeData* data)
{
    return data && data->hasFormat(CQVNomiraDoc::ClipboardMimeType(CQVNomiraDoc::ClipboardFormatPars()));
}

// The -1 for no item lies below the recipe ids, so a drag over empty space fails the recipe test
// without a check of its own.
int itemId(const QTreeWidgetItem* item)
{
    return item ? item->data(0, Qt::UserRole).toInt() : -1;
}

} // namespace

// Parameters are accepted on entry wherever the pointer is; dragMoveEvent then decides for the
// item below it.
void CMenuTree::dragEnterEvent(QDragEnterEvent* event)
{
    if (hasPars(event->mimeData()))
        event->acceptProposedAction();
    else
        QTreeWidget::dragEnterEvent(event);
}

void CMenuTree::dragMoveEvent(QDragMoveEvent* event)
{
    if (!hasPars(event->mimeData())) {
        QTreeWidget::dragMoveEvent(event);
        return;
    }
    // Only a recipe takes parameters.
    if (itemId(itemAt(event->position().toPoint())) > CMenuTreeView::kRecipesNodeId) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CMenuTree::dropEvent(QDropEvent* event)
{
    if (!hasPars(event->mimeData())) {
        QTreeWidget::dropEvent(event);
        return;
    }
    bool accepted = false;
    // The receiver answers through the reference while emit is running, which needs a direct
    // connection. Without a receiver the answer stays false and the drop is ignored.
    emit parsDropped(itemId(itemAt(event->position().toPoint())), event->mimeData(), accepted);
    if (accepted) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// ---------------------------------------------------------------------- view

CMenuTreeView::CMenuTreeView(TextLookup textLookup, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(textLookup))
{
    setObjectName(QStringLiteral("menuTreeView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_title = new QLabel(text(IDS_TITLE, "Menu selection"), this);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFixedHeight(20);
    m_title->setTextFormat(Qt::PlainText);
    layout->addWidget(m_title);
    m_tree = new CMenuTree(this);
    m_tree->setObjectName(QStringLiteral("menuTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(true);
    // These triggers start an edit only on items with the editable flag, which BuildTree gives to
    // recipes alone.
    m_tree->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->setAcceptDrops(true);
    m_tree->setDropIndicatorShown(true);
    m_tree->setDragDropMode(QAbstractItemView::DropOnly);
    layout->addWidget(m_tree);
    // Focus given to the view goes on to the tree, so the keyboard works there at once.
    setFocusProxy(m_tree);

    connect(m_tree, &QTreeWidget::currentItemChanged, this,
        [this](QTreeWidgetItem* current, QTreeWidgetItem*) { onCurrentItemChanged(current); });
    // This signal also comes when the program changes an item, so the handler has to tell such
    // changes from a user's edit.
    connect(m_tree, &QTreeWidget::itemChanged, this, &CMenuTreeView::onItemChanged);
    connect(m_tree, &QWidget::customContextMenuRequested, this, &CMenuTreeView::onContextMenu);
    connect(m_tree, &CMenuTree::parsDropped, this,
        [this](int id, const QMimeData* data, bool& accepted) { accepted = data && DropOnItem(id, *data); });
}

// The fallback is used when there is no lookup and also when the lookup returns an empty text.
QString CMenuTreeView::text(unsigned id, const char* fallback) const
{
    const QString t = m_text ? m_text(id, fallback) : QString();
    return t.isEmpty() ? QString::fromUtf8(fallback) : t;
}

void CMenuTreeView::SetDocument(CQVNomiraDoc* doc)
{
    if (m_doc == doc)
        return;
    // Cuts all connections from the old document to this view, so its later updates no longer
    // reach the tree.
    if (m_doc)
        disconnect(m_doc, nullptr, this, nullptr);
    m_doc = doc;
    m_baseTitle = doc ? doc->GetTitle() : QString();
    // Forgets the title composed for the old document, so that it is not mistaken for one set on
    // the new one.
    m_setTitle.clear();
    if (doc) {
        connect(doc, &CQVNomiraDoc::titleChanged, this, [this](const QString& title) {
            // A title the document set itself (a new path) is the new base.
            if (title != m_setTitle)
                m_baseTitle = title;
        });
        connect(doc, &CQVNomiraDoc::viewUpdate, this, &CMenuTreeView::OnUpdate);
    }
    BuildTree();
}

void CMenuTreeView::BuildTree()
{
    // While this is set, the selection and item handlers return at once; clearing and filling the
    // tree would otherwise look like user actions. Each way out of the method has to reset it.
    m_building = true;
    m_tree->clear();
    // The map holds plain pointers to items the tree owns, so it is emptied together with the
    // tree.
    m_items.clear();
    CDocMenus* menus = uidoc::Menus(m_doc);
    if (!m_doc || !menus || !m_doc->IsDatabaseLoaded()) {
        m_building = false;
        return;
    }
    CParDatabase& db = m_doc->GetParDatabase();
    const auto pageShown = [&db](int id, int parent) {
        const DBPAGE* page = db.FindPage(id);
        if (!page || !page->visible)
            return false;
        const DBPAGE* up = db.FindPage(parent);
        // Pages right below the root menu have no parent page.
        return !up || up->visible;
    };
    const std::vector<menutree::Node> nodes = menutree::Build(menus->GetMenuList(), menus->GetPageList(),
        menus->GetRecipeList(), menus->GetFirstPageId(), text(IDS_RECIPES, "Recipes"), pageShown);

    QStyle* st = style();
    const QIcon menuIcon = st->standardIcon(QStyle::SP_DirIcon);
    const QIcon pageIcon = st->standardIcon(QStyle::SP_FileIcon);
    const QIcon rootPageIcon = st->standardIcon(QStyle::SP_DirHomeIcon);
    const QIcon recipeIcon = st->standardIcon(QStyle::SP_FileDialogDetailedView);
    for (const menutree::Node& n : nodes) {
        // The parent is already in the map because Build lists parents first. A parent that is not
        // found puts the item at the top level.
        QTreeWidgetItem* parent = n.parent == -1 ? nullptr : m_items.value(n.parent);
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
        item->setText(0, n.text);
        item->setData(0, Qt::UserRole, n.id);
        switch (n.kind) {
        case menutree::Kind::Menu:
            item->setIcon(0, menuIcon);
            break;
        case menutree::Kind::RootPage:
            item->setIcon(0, rootPageIcon);
            break;
        case menutree::Kind::Page:
            item->setIcon(0, pageIcon);
            break;
        case menutree::Kind::RecipesNode:
        case menutree::Kind::Recipe:
            item->setIcon(0, recipeIcon);
            break;
        }
        // Recipes alone are renamed in place.
        if (n.kind == menutree::Kind::Recipe)
            item->setFlags(item->flags() | Qt::ItemIsEditable);
        else
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        m_items.insert(n.id, item);
    }
    if (QTreeWidgetItem* node = m_items.value(kRecipesNodeId); node && node->childCount() > 0)
        node->setExpanded(true);
    // If there is a root menu, Build puts it first, so checking the front node is enough.
    if (!nodes.empty() && nodes.front().parent == -1 && nodes.front().kind == menutree::Kind::Menu)
        m_items.value(nodes.front().id)->setExpanded(true);
    // Reset before the selection below, so that onCurrentItemChanged runs and puts the current
    // item's name in the title.
    m_building = false;
    // The highlight shows what the document shows; it is not selected again.
    SelectItem(menus->GetCurrentMenuId(), false);
}

int CMenuTreeView::SelectedId() const
{
    return itemId(m_tree->currentItem());
}

// An id without an item changes nothing. With apply false the document is not told of the
// selection.
void CMenuTreeView::SelectItem(int id, bool apply)
{
    QTreeWidgetItem* item = m_items.value(id);
    if (!item)
        return;
    // Qt calls onCurrentItemChanged from within setCurrentItem, so the flag needs to hold only for
    // that call. It goes back to true because a user's click must reach the document.
    m_apply = apply;
    m_tree->setCurrentItem(item);
    m_apply = true;
}

void CMenuTreeView::StartRename(int recipeId)
{
    QTreeWidgetItem* item = m_items.value(recipeId);
    // The recipes node itself and everything that is not a recipe cannot be renamed.
    if (!item || recipeId <= kRecipesNodeId)
        return;
    m_tree->scrollToItem(item);
    m_tree->editItem(item, 0);
}

void CMenuTreeView::setTitleItem(const QString& item)
{
    if (!m_doc)
        return;
    // Stored before SetTitle, because the titleChanged handler compares against it. Otherwise
    // "Drive [ Limits ]" would become the base title, and the next selection would give "Drive [
    // Limits ] [ Ramps ]".
    m_setTitle = menutree::TitleWithItem(m_baseTitle, item);
    m_doc->SetTitle(m_setTitle);
}

void CMenuTreeView::onCurrentItemChanged(QTreeWidgetItem* current)
{
    if (m_building || !current || !m_doc || !m_doc->IsDatabaseLoaded())
        return;
    const int id = itemId(current);
    if (id == -1)
        return;
    // The title follows every valid selection, whether the user or the program made it.
    setTitleItem(current->text(0));
    // A selection the program made only follows the document.
    if (m_apply && m_grid)
        m_grid->SelectMenuFromTree(id);
}

// Takes an in-place edit of a recipe label to the rename callback and puts the old label back if
// the name is refused.
void CMenuTreeView::onItemChanged(QTreeWidgetItem* item)
{
    if (m_building || m_reverting || !item)
        return;
    const int id = itemId(item);
    if (id <= kRecipesNodeId)
        return;
    const QString name = item->text(0);
    const QString old = m_doc ? m_doc->Menus().GetRecipeList().TextOf(id) : QString();
    // An edit that ends with the same text needs no rename.
    if (name == old)
        return;
    // An empty name or a missing callback counts as a refusal, and the callback is then not
    // called.
    const bool renamed = !name.isEmpty() && m_rename && m_rename(id, name);
    if (!renamed) {
        // The label changes only when the document took the name.
        m_reverting = true;
        // setText emits itemChanged and so enters this method again; m_reverting ends that inner
        // call at once.
        item->setText(0, old);
        m_reverting = false;
        return;
    }
    // Refills the recipe list, which is where the old name is looked up at the next edit.
    if (m_doc)
        m_doc->Menus().FillRecipeList();
    SelectItem(id, true);
    // If the recipe was already current, SelectItem causes no change signal and the title would
    // keep the old name, so it is set here. Only the pointer is compared; item is not read.
    if (m_tree->currentItem() == item)
        setTitleItem(name);
}

void CMenuTreeView::onContextMenu(const QPoint& pos)
{
    QTreeWidgetItem* item = m_tree->itemAt(pos);
    if (!item)
        return;
    // A right click selects the item first, as a left click would, so the document is on the same
    // entry when the menu opens.
    if (m_tree->currentItem() != item)
        m_tree->setCurrentItem(item);
    const int id = itemId(item);
    // The recipes node itself passes this test as well, so the callback must expect its id besides
    // those of recipes.
    if (id < kRecipesNodeId || !m_recipeMenu)
        return;
    // The position counts from the tree's viewport, so the viewport and not the tree maps it to
    // the screen.
    m_recipeMenu(m_tree->viewport()->mapToGlobal(pos), id);
}

// Unpacks the dropped parameters through the grid data and hands them one by one to the add
// callback. It refuses targets that are not recipes, and data the grid cannot read is traced with
// the reason.
bool CMenuTreeView::DropOnItem(int id, const QMimeData& data)
{
    if (id <= kRecipesNodeId || !m_doc || !m_addPar)
        return false;
    CDocGridData* grid = uidoc::GridData(m_doc);
    std::vector<DBPARS*> pars;
    QString why;
    if (!grid || !grid->GetDroppedPars(data, pars, &why)) {
        Trace(TraceBase, QStringLiteral("Drop on recipe %1 refused: %2").arg(id).arg(why));
        return false;
    }
    bool result = false;
    for (DBPARS* par : pars)
        result = m_addPar(par, id);
    return result;
}

void CMenuTreeView::OnUpdate(int hint, const ViewHintData& data)
{
    switch (hint) {
    case HINT_DOC_RESET:
        // Sent before the database is cleared or loaded and after a load:
        // the tree lets go at once and is built again once the document is
        // through.
        m_building = true;
        m_tree->clear();
        m_items.clear();
        m_building = false;
        // The zero timer runs once control is back in the event loop. With this as context, the
        // call is dropped if the view is destroyed before then.
        QTimer::singleShot(0, this, [this] { BuildTree(); });
        break;
    case HINT_ACCESS_CHANGED:
    // Both hints rebuild at once; BuildTree itself leaves the tree empty if no database is loaded.
    case HINT_MENUS_CHANGED:
        BuildTree();
        break;
    case HINT_SELECT_MENU_ITEM:
        // The page view moved: the tree follows, the document is not asked
        // to select it again.
        if (data.page)
            SelectItem(data.page->pid, false);
        break;
    default:
        break;
    }
}
