// CMenuTreeView: the view of the menu bar. One tree of the document's three
// lists: the template's menus (under the first menu of parent 0), its
// pages (under the root page, else under the root menu) and the
// configuration's recipes (under the "Recipes" node, 50000). A click picks
// what the grid view shows; recipes (ids from 50001) rename in place; a
// right click on the node or a recipe opens the frame's recipe popup;
// parameters dropped on a recipe are added to it.
//
// Selections the program makes (hint 131 when the page view moved, the
// frame's SelectMenuItem with apply false) only move the highlight: they
// never reach the document again. The document's title gets the selected
// item as "base [ item ]", the base being the title the document set.
//
// GUI thread only.
#pragma once

#include "document/ViewHints.h"
#include "platform/Enum.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <vector>

class CQVNomiraDoc;
class CQVNomiraView;
class QLabel;
class QMimeData;
struct DBPARS;

namespace menutree {

enum class Kind { Menu, RootPage, Page, RecipesNode, Recipe };

struct Node {
    int id = 0;
    int parent = -1; // the id of the parent node; -1 at the root
    QString text;
    Kind kind = Kind::Menu;
};

// The tree from the three lists (values parent * 65536 + id), in the
// order the tree shows it, parents before children. A page counts only
// when `pageShown` (its record and its parent's exist and are visible)
// answers true. Every id appears once: a second root menu, a parent cycle
// or a repeated id adds nothing.
std::vector<Node> Build(const CEnum& menus, const CEnum& pages, const CEnum& recipes, int firstPageId,
    const QString& recipesText, const std::function<bool(int id, int parent)>& pageShown = {});

// The document's title with the selected item: "base [ item ]".
QString TitleWithItem(const QString& base, const QString& item);

} // namespace menutree

// The tree control: recipes alone can be renamed in place; Enter and Esc
// end an edit.
class CMenuTree : public QTreeWidget {
    Q_OBJECT
public:
    using QTreeWidget::QTreeWidget;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

signals:
    void parsDropped(int recipeId, const QMimeData* data, bool& accepted);
    void dropQuery(const QMimeData* data, bool& ours);
};

class CMenuTreeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRecipesNodeId = 50000;
    static constexpr unsigned IDS_TITLE = 101;
    static constexpr unsigned IDS_RECIPES = 151;

    using TextLookup = std::function<QString(unsigned id, const char* fallback)>;
    explicit CMenuTreeView(TextLookup text = {}, QWidget* parent = nullptr);

    void SetDocument(CQVNomiraDoc* doc);
    void SetGridView(CQVNomiraView* view) { m_grid = view; }
    // What the frame does for a right click (screen point, id) on the node
    // or a recipe.
    using RecipeMenu = std::function<void(const QPoint& global, int id)>;
    void SetRecipeMenu(RecipeMenu menu) { m_recipeMenu = std::move(menu); }
    // The document's recipe operations: renaming (false: refused, the label
    // stays as it was) and adding a parameter (primary record) to a recipe.
    using RenameRecipe = std::function<bool(int id, const QString& name)>;
    using AddParToRecipe = std::function<bool(DBPARS* par, int recipeId)>;
    void SetRecipeOperations(RenameRecipe rename, AddParToRecipe add)
    {
        m_rename = std::move(rename);
        m_addPar = std::move(add);
    }

    CMenuTree* Tree() const { return m_tree; }
    QTreeWidgetItem* Item(int id) const { return m_items.value(id); }
    void BuildTree();
    // Selects the id's item; apply: the selection is carried out in the
    // document as a click would.
    void SelectItem(int id, bool apply);
    void StartRename(int recipeId);
    // The selected item's id (-1 none).
    int SelectedId() const;
    // Parameters of drag data onto a recipe (the drop's road): false when
    // the id is no recipe or the data names no parameter of this document.
    bool DropOnItem(int id, const QMimeData& data);

    void OnUpdate(int hint, const ViewHintData& data);

private:
    void onCurrentItemChanged(QTreeWidgetItem* current);
    void onItemChanged(QTreeWidgetItem* item);
    void onContextMenu(const QPoint& pos);
    void setTitleItem(const QString& item);
    QString text(unsigned id, const char* fallback) const;

    TextLookup m_text;
    QPointer<CQVNomiraDoc> m_doc;
    QPointer<CQVNomiraView> m_grid;
    QLabel* m_title = nullptr;
    CMenuTree* m_tree = nullptr;
    QHash<int, QTreeWidgetItem*> m_items;
    RecipeMenu m_recipeMenu;
    RenameRecipe m_rename;
    AddParToRecipe m_addPar;
    bool m_building = false;
    bool m_apply = true;
    bool m_reverting = false;
    // The document's own title and the one set here (a title the document
    // sets itself is the new base).
    QString m_baseTitle;
    QString m_setTitle;
};
