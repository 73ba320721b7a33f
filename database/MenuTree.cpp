// The menu tree and the page tree, menu visibility by access level, the
// visible parameter list and sorting.
//
// Templates may hold many thousands of menus side by side or nested deep, so
// nothing here recurses and nothing searches the tree per insertion: nodes
// are found through maps built while the tree is built, and each parent keeps
// an index of its children by order.
//
// Sorting orders a list of rows (m_parOrder) instead of moving records: the
// grid, the recipes, the twins and the caches keep their pointers.
#include "database/ParDatabase.h"

#include "platform/ProgramError.h"
#include "platform/Trace.h"

#include <QCollator>

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr int kLastMenuId = 50000; // 1..50000 menus, above recipes
constexpr int kMenuNodeOrder = 9999;

// The next node of a depth-first walk (a node, its children, its following
// siblings), without recursion; null after the last node under `root`.
MenuTreeNode* nextPreOrder(MenuTreeNode* node, const MenuTreeNode* root)
{
    if (node->firstChild)
        return node->firstChild;
    while (node && node != root && !node->next)
        node = node->up;
    if (!node || node == root)
        return nullptr;
    return node->next;
}

uint64_t childKey(bool isFolder, int32_t id)
{
    return (uint64_t(isFolder ? 1 : 0) << 32) | uint32_t(id);
}

// Inserts children by order in O(log n): for each order value present, the
// last child that has it.
class ChildIndex {
public:
    // False (node not linked) when the parent already has a child of the
    // same kind and id.
    bool insertByOrder(MenuTreeNode* parent, MenuTreeNode* node)
    {
        Entry& e = m_entries[parent];
        if (!e.present.insert(childKey(node->isFolder, node->id)).second)
            return false;
        node->up = parent;
        // After every child of equal or smaller order, before the first greater.
        const auto after = e.lastOfOrder.upper_bound(node->order);
        if (after == e.lastOfOrder.begin()) {
            node->next = parent->firstChild;
            parent->firstChild = node;
        } else {
            MenuTreeNode* prev = std::prev(after)->second;
            node->next = prev->next;
            prev->next = node;
        }
        e.lastOfOrder[node->order] = node;
        return true;
    }

    bool append(MenuTreeNode* parent, MenuTreeNode* node)
    {
        Entry& e = m_entries[parent];
        if (!e.present.insert(childKey(node->isFolder, node->id)).second)
            return false;
        node->up = parent;
        if (e.last)
            e.last->next = node;
        else
            parent->firstChild = node;
        e.last = node;
        return true;
    }

private:
    struct Entry {
        std::unordered_set<uint64_t> present;
        std::map<int32_t, MenuTreeNode*> lastOfOrder;
        MenuTreeNode* last = nullptr;
    };
    std::unordered_map<MenuTreeNode*, Entry> m_entries;
};

int compareInts(int64_t a, int64_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

bool isIntKey(int key)
{
    return key == 0 || key == 1 || key == 3 || key == 6;
}

bool isTextKey(int key)
{
    return key == 2 || key == 4 || key == 5;
}

int64_t intKeyOf(const DBPARS& p, int key)
{
    switch (key) {
    case 0:
        return p.order;
    case 1:
        return p.ipa;
    case 3:
        return p.typePar;
    case 6:
        return p.commAddr.index;
    default:
        return 0;
    }
}

QStringView textKeyOf(const DBPARS& p, int key)
{
    switch (key) {
    case 2:
        return RecTextView(p.name);
    case 4:
        return RecTextView(p.descr);
    case 5:
        return RecTextView(p.shortDescr);
    default:
        return {};
    }
}

// Texts are folded before they are collated: the C locale's collation
// compares code units and would put "Beta" before "alpha".
QCollator caseInsensitiveCollator()
{
    QCollator collator; // the user's locale
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

} // namespace

// ---------------------------------------------------------------- trees

bool CParDatabase::BuildMenuTree()
{
    if (m_menuTree) {
        ProgramError("ParDatabase", 3955, QStringLiteral("menu tree exists already"));
        return false;
    }
    // A new load starts in table order.
    m_parOrder.clear();
    const int rows = m_menuTable.GetCount();
    if (rows == 0)
        return true;

    int start = 0;
    for (int i = 0; i < rows; ++i) {
        if (m_menuTable[i].mid == 0) {
            start = i;
            break;
        }
    }

    ChildIndex children;
    std::unordered_map<int32_t, MenuTreeNode*> menuById; // first node of each id
    menuById.reserve(size_t(rows));
    int discarded = 0;
    for (int k = 0; k < rows; ++k) {
        const DBMENU& row = m_menuTable[(start + k) % rows];
        auto* node = new MenuTreeNode;
        node->isFolder = true;
        node->id = row.mid;
        node->parentId = row.parent;
        node->order = kMenuNodeOrder;
        if (!m_menuTree) {
            m_menuTree = node;
            menuById.emplace(node->id, node);
            continue;
        }
        const auto parent = menuById.find(row.parent);
        if (parent == menuById.end() || !children.insertByOrder(parent->second, node)) {
            // No parent (yet): the menu is not in the tree. A second menu of
            // the same id under the same parent adds nothing.
            if (parent == menuById.end())
                ++discarded;
            delete node;
            continue;
        }
        menuById.emplace(node->id, node);
    }
    if (discarded > 0)
        TraceF(TraceParDb, QStringLiteral("%1 menus name no menu of the tree as parent and are not shown"),
            discarded);

    // Parameter nodes: records in table order, memberships in table order.
    std::unordered_map<int32_t, std::vector<int32_t>> positionsOfIpa;
    positionsOfIpa.reserve(size_t(m_menuPosTable.GetCount()));
    for (int i = 0; i < m_menuPosTable.GetCount(); ++i)
        positionsOfIpa[m_menuPosTable[i].ipa].push_back(i);
    for (const DBPARS& rec : m_parTable) {
        const auto positions = positionsOfIpa.find(rec.ipa);
        if (positions == positionsOfIpa.end())
            continue;
        for (int32_t i : positions->second) {
            const DBMENUPOS& pos = m_menuPosTable[i];
            const auto parent = menuById.find(pos.mpid);
            if (parent == menuById.end())
                continue;
            auto* node = new MenuTreeNode;
            node->isFolder = false;
            node->id = rec.ipa;
            node->parentId = pos.mpid;
            node->order = pos.order;
            if (!children.insertByOrder(parent->second, node))
                delete node;
        }
        // A record listed twice (a repeated ipa) adds its nodes once.
        positionsOfIpa.erase(positions);
    }
    return true;
}

bool CParDatabase::BuildPageTree()
{
    if (m_pageTree) {
        ProgramError("ParDatabase", 4074, QStringLiteral("page tree exists already"));
        return false;
    }
    ChildIndex children;
    std::unordered_map<int32_t, MenuTreeNode*> pageById;
    pageById.reserve(size_t(m_pageTable.GetCount()));
    for (const DBPAGE& row : m_pageTable) {
        auto* node = new MenuTreeNode;
        node->isFolder = true;
        node->id = row.pid;
        node->parentId = row.parent;
        node->source = RecText(row.source);
        if (!m_pageTree) {
            m_pageTree = node;
            pageById.emplace(node->id, node);
            continue;
        }
        const auto parent = pageById.find(row.parent);
        if (parent == pageById.end() || !children.append(parent->second, node)) {
            delete node;
            continue;
        }
        pageById.emplace(node->id, node);
    }
    return true;
}

// ---------------------------------------------------------------- visibility

void CParDatabase::UpdateMenuVisibility()
{
    if (!m_menuTree)
        return;
    std::unordered_map<int32_t, DBMENU*> rowOfMid;
    rowOfMid.reserve(size_t(m_menuTable.GetCount()));
    for (DBMENU& row : m_menuTable)
        rowOfMid.try_emplace(row.mid, &row);

    // Pre-order: a node's own visibility needs its parent's; then in reverse
    // (children before parents) a node stays visible only when it has no
    // children or one of them is visible.
    std::vector<MenuTreeNode*> nodes;
    std::unordered_map<const MenuTreeNode*, size_t> position;
    std::vector<uint8_t> own;
    for (MenuTreeNode* n = m_menuTree; n; n = nextPreOrder(n, m_menuTree)) {
        bool parentOwn = true;
        if (n->up) {
            const auto it = position.find(n->up);
            parentOwn = it != position.end() && own[it->second];
        }
        bool self;
        if (n->isFolder) {
            const auto row = rowOfMid.find(n->id);
            self = row != rowOfMid.end() && row->second->level <= m_accessLevel;
        } else {
            const DBPARS* rec = GetParByIpa(n->id, PrimaryTable);
            self = rec && rec->visible && rec->level <= m_accessLevel;
        }
        position.emplace(n, nodes.size());
        nodes.push_back(n);
        own.push_back(parentOwn && self ? 1 : 0);
    }
    std::vector<uint8_t> anyChildVisible(nodes.size(), 0);
    for (size_t i = nodes.size(); i-- > 0;) {
        MenuTreeNode* n = nodes[i];
        n->visible = own[i] && (!n->firstChild || anyChildVisible[i]);
        if (n->visible && n->up)
            anyChildVisible[position[n->up]] = 1;
    }
    for (MenuTreeNode* n : nodes) {
        if (!n->isFolder)
            continue;
        const auto row = rowOfMid.find(n->id);
        if (row != rowOfMid.end())
            row->second->visible = n->visible ? 1 : 0;
    }
}

// ---------------------------------------------------------------- the visible list

std::vector<int32_t> CParDatabase::DisplayOrder() const
{
    if (m_parOrder.size() == size_t(m_parTable.GetCount()))
        return m_parOrder;
    std::vector<int32_t> rows(static_cast<size_t>(m_parTable.GetCount()));
    std::iota(rows.begin(), rows.end(), 0);
    return rows;
}

bool CParDatabase::SelectMenu(int id, bool force, bool tableOrder)
{
    if (m_parTable.empty())
        return false;
    if (id < -1) {
        TraceF(TraceParDb, QStringLiteral("SelectMenu %1: no such menu"), id);
        return false;
    }
    if (id == m_currentMenuId && id != -1 && !force)
        return false;
    if (id == -1)
        id = m_rememberedMenuId;
    m_currentMenuId = id;
    m_visibleList.clear();

    // Rows in display order, without copying the order.
    const bool sorted = m_parOrder.size() == size_t(m_parTable.GetCount());
    auto forEachRow = [&](auto&& visit) {
        const int n = m_parTable.GetCount();
        for (int i = 0; i < n; ++i)
            visit(m_parTable[sorted ? m_parOrder[size_t(i)] : i]);
    };
    if (id == 0) {
        forEachRow([this](DBPARS& rec) {
            if (rec.visible && rec.level <= m_accessLevel)
                m_visibleList.push_back(&rec);
        });
        return true;
    }

    // The list always points into the primary table, whichever is current.
    std::vector<DBPARS*> collected;
    std::unordered_set<int32_t> seen;
    if (id <= kLastMenuId) {
        bool matched = false;
        const bool wholeTree = m_menuTree && id == m_menuTree->id;
        for (MenuTreeNode* n = m_menuTree; n; n = nextPreOrder(n, m_menuTree)) {
            if (n->isFolder || !n->visible || (!wholeTree && n->parentId != id))
                continue;
            matched = true;
            DBPARS* rec = GetParByIpa(n->id, PrimaryTable);
            // A parameter in several menus of the tree is listed once.
            if (rec && seen.insert(rec->ipa).second)
                collected.push_back(rec);
        }
        if (matched)
            m_lastMenuId = id;
        if (!collected.empty())
            m_rememberedMenuId = m_lastMenuId;
    } else {
        const DBRECIPE* recipe = FindRecipe(id);
        if (recipe) {
            for (const DBRECIPEITEM& item : recipe->items) {
                DBPARS* rec = GetParByIpa(item.ipa, PrimaryTable);
                if (!rec)
                    continue;
                if (m_options.recipesRespectParVis && !(rec->visible && rec->level <= m_accessLevel))
                    continue;
                if (seen.insert(rec->ipa).second)
                    collected.push_back(rec);
            }
            m_rememberedMenuId = m_lastMenuId = id;
        }
    }

    if (tableOrder) {
        forEachRow([this, &seen](DBPARS& rec) {
            if (seen.count(rec.ipa))
                m_visibleList.push_back(&rec);
        });
    } else {
        m_visibleList = std::move(collected);
    }
    return true;
}

// ---------------------------------------------------------------- sorting

int CParDatabase::CompareParsBySortKeys(const DBPARS& a, const DBPARS& b, int key1, int key2)
{
    const QCollator collator = caseInsensitiveCollator();
    for (int key : { key1, key2 }) {
        int r = 0;
        if (isIntKey(key))
            r = compareInts(intKeyOf(a, key), intKeyOf(b, key));
        else if (isTextKey(key))
            r = collator.compare(
                textKeyOf(a, key).toString().toCaseFolded(), textKeyOf(b, key).toString().toCaseFolded());
        if (r != 0)
            return r < 0 ? -1 : 1;
    }
    return 0;
}

bool CParDatabase::SortParameters(const int* keys, int keyCount, bool remember)
{
    if (!keys || keyCount != 2) {
        ProgramError("ParDatabase", 2248,
            QStringLiteral("SortParameters: %1 keys, 2 expected").arg(keys ? keyCount : 0));
        return false;
    }
    if (m_parTable.empty())
        return false;
    const int key1 = keys[0];
    const int key2 = keys[1];
    if (remember) {
        m_sortKeys[0] = key1;
        m_sortKeys[1] = key2;
    }

    // Both keys of every record are taken once, in one pass over the table:
    // the sort then compares small arrays instead of visiting records (of
    // almost 4 KB each) and collating texts per comparison.
    const int n = m_parTable.GetCount();
    const QCollator collator = caseInsensitiveCollator();
    std::vector<QCollatorSortKey> textKeys[2];
    std::vector<int64_t> intKeys[2];
    for (int k = 0; k < 2; ++k) {
        if (isTextKey(keys[k]))
            textKeys[k].reserve(size_t(n));
        else if (isIntKey(keys[k]))
            intKeys[k].reserve(size_t(n));
    }
    for (const DBPARS& rec : m_parTable) {
        for (int k = 0; k < 2; ++k) {
            if (isTextKey(keys[k]))
                textKeys[k].push_back(collator.sortKey(textKeyOf(rec, keys[k]).toString().toCaseFolded()));
            else if (isIntKey(keys[k]))
                intKeys[k].push_back(intKeyOf(rec, keys[k]));
        }
    }
    // From table order every time: equal records keep their template order,
    // whatever was sorted before.
    std::vector<int32_t> rows(static_cast<size_t>(n));
    std::iota(rows.begin(), rows.end(), 0);
    std::stable_sort(rows.begin(), rows.end(), [&](int32_t ra, int32_t rb) {
        for (int k = 0; k < 2; ++k) {
            int r = 0;
            if (!intKeys[k].empty())
                r = compareInts(intKeys[k][size_t(ra)], intKeys[k][size_t(rb)]);
            else if (!textKeys[k].empty())
                r = textKeys[k][size_t(ra)].compare(textKeys[k][size_t(rb)]);
            if (r != 0)
                return r < 0;
        }
        return false;
    });
    m_parOrder = std::move(rows);

    const int previous = m_currentMenuId;
    SelectMenu(-1, false, key1 != 0);
    SelectMenu(previous, false, key1 != 0);
    return true;
}
