// Menu and page trees, menu visibility by access level, the visible
// parameter list (SelectMenu) and sorting.
#include "tests/database/LoaderTestSupport.h"

#include "platform/ProgramError.h"

#include <gtest/gtest.h>

using namespace loadertest;

namespace {

// Menu 0 (root) holds 1 "Basic" (level 0), 2 "Expert" (level 2, with the
// level-0 sub-menu 3) and 4 "Shared" (level 0, whose only parameter has level
// 2 through its first menu). Parameter levels come from their first menu.
const QByteArray kMenus = R"(
  <menus>
    <menu id="0" level="0" name="All">
      <menu id="1" level="0" name="Basic"/>
      <menu id="2" level="2" name="Expert">
        <menu id="3" level="0" name="Sub"/>
      </menu>
      <menu id="4" level="0" name="Shared"/>
    </menu>
    <page id="100" title="Home">
      <page id="101" title="A"/>
      <page id="101" title="A again"/>
      <page id="102" title="B"/>
    </page>
    <page id="200" title="Second top page"/>
  </menus>)";

const QByteArray kParameters = R"(
  <par ipa="10" name="gamma"><menu id="1" order="3"/></par>
  <par ipa="11" name="alpha"><menu id="1" order="1"/></par>
  <par ipa="12" name="Beta"><menu id="1" order="2"/><menu id="1" order="5"/></par>
  <par ipa="13" name="Alpha"><menu id="2"/><menu id="4"/></par>
  <par ipa="14" name="delta"><menu id="3"/></par>
  <par ipa="15" name="hiddenpar" hidden="yes"><menu id="1"/></par>
  <par ipa="16" name="nomenu"/>
  <par ipa="17" name="orphanpar"><menu id="99"/></par>)";

class MenuFixture : public LoaderFixture {
protected:
    void LoadMenus(int accessLevel, const QByteArray& options = {})
    {
        ASSERT_EQ(LoadTemplateText(TemplateWith(kParameters, kMenus + options)), 0);
        db.SetAccessLevel(accessLevel);
        db.UpdateMenuVisibility();
    }
    std::vector<int> Visible()
    {
        std::vector<int> ipas;
        for (int i = 0; i < db.GetParCount(false); ++i)
            ipas.push_back(db.GetVisibleParAt(i)->ipa);
        return ipas;
    }
    // Children of a node as "m<id>" for menus and "<ipa>" for parameters.
    static std::vector<std::string> Children(const MenuTreeNode* node)
    {
        std::vector<std::string> out;
        for (const MenuTreeNode* n = node ? node->firstChild : nullptr; n; n = n->next)
            out.push_back((n->isFolder ? "m" : "") + std::to_string(n->id));
        return out;
    }
    static const MenuTreeNode* Child(const MenuTreeNode* node, int id)
    {
        for (const MenuTreeNode* n = node->firstChild; n; n = n->next) {
            if (n->isFolder && n->id == id)
                return n;
        }
        return nullptr;
    }
};

using Strings = std::vector<std::string>;

TEST_F(MenuFixture, TreeOrdersParametersBeforeMenusByOrder)
{
    LoadMenus(0);
    const MenuTreeNode* root = db.GetMenuTree();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->id, 0);
    EXPECT_EQ(Children(root), (Strings { "m1", "m2", "m4" }));
    // By order; 12 is in menu 1 twice and listed once; hidden 15 has order 9999.
    EXPECT_EQ(Children(Child(root, 1)), (Strings { "11", "12", "10", "15" }));
    // A parameter of order 9999 goes after the sub-menus.
    EXPECT_EQ(Children(Child(root, 2)), (Strings { "m3", "13" }));
    EXPECT_EQ(Child(root, 2)->firstChild->up, Child(root, 2));
}

TEST_F(MenuFixture, PageTreeAppendsAndDropsRepeatsAndOtherRoots)
{
    LoadMenus(0);
    const MenuTreeNode* root = db.GetPageTree();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->id, 100);
    EXPECT_EQ(Children(root), (Strings { "m101", "m102" }));
    EXPECT_EQ(db.GetPageCount(), 5);
}

TEST_F(MenuFixture, SecondTreeIsAProgramError)
{
    LoadMenus(0);
    const int before = ProgramErrorCount();
    EXPECT_FALSE(db.BuildMenuTree());
    EXPECT_FALSE(db.BuildPageTree());
    EXPECT_EQ(ProgramErrorCount(), before + 2);
}

TEST_F(MenuFixture, MenusWithoutARootMenuHangUnderTheFirst)
{
    // No menu 0: the first menu is the root; another top-level menu (parent 0)
    // names no menu of the tree and is left out, with its parameters.
    const QByteArray menus = R"(<menus>
        <menu id="5" name="First"><menu id="6"/></menu>
        <menu id="7" name="Left out"/>
      </menus>)";
    const QByteArray pars = R"(<par ipa="1"><menu id="6"/></par><par ipa="2"><menu id="5"/></par>
                               <par ipa="3"><menu id="7"/></par>)";
    ASSERT_EQ(LoadTemplateText(TemplateWith(pars, menus)), 0);
    db.UpdateMenuVisibility();
    EXPECT_EQ(Children(db.GetMenuTree()), (Strings { "m6", "2" }));
    // The root's id lists every parameter of the tree, in tree order.
    EXPECT_TRUE(db.SelectMenu(5));
    EXPECT_EQ(Visible(), (std::vector<int> { 1, 2 }));
    EXPECT_TRUE(db.SelectMenu(7));
    EXPECT_TRUE(Visible().empty());
}

// ---- UpdateMenuVisibility ----

struct VisibilityCase {
    int accessLevel;
    // menus 0, 1, 2, 3, 4
    std::array<int, 5> visible;
};

void PrintTo(const VisibilityCase& c, std::ostream* os)
{
    *os << "access level " << c.accessLevel;
}

class MenuVisibility : public MenuFixture, public ::testing::WithParamInterface<VisibilityCase> { };

TEST_P(MenuVisibility, MarksMenusAndTheirRows)
{
    LoadMenus(GetParam().accessLevel);
    const int mids[] = { 0, 1, 2, 3, 4 };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(db.FindMenu(mids[i])->visible, GetParam().visible[size_t(i)]) << "menu " << mids[i];
    const MenuTreeNode* expert = Child(db.GetMenuTree(), 2);
    EXPECT_EQ(expert->firstChild->visible, GetParam().visible[3] == 1);
}

INSTANTIATE_TEST_SUITE_P(Access, MenuVisibility,
    ::testing::Values(
        // Menu 2 above the level hides its level-0 sub-menu too; menu 4 is level 0
        // but its only parameter is not.
        VisibilityCase { 0, { 1, 1, 0, 0, 0 } }, VisibilityCase { 1, { 1, 1, 0, 0, 0 } },
        VisibilityCase { 2, { 1, 1, 1, 1, 1 } }));

// ---- SelectMenu ----

struct SelectCase {
    const char* name;
    int accessLevel;
    int id;
    bool tableOrder;
    std::vector<int> expected;
};

void PrintTo(const SelectCase& c, std::ostream* os)
{
    *os << c.name;
}

class SelectMenuCases : public MenuFixture, public ::testing::WithParamInterface<SelectCase> { };

TEST_P(SelectMenuCases, Lists)
{
    const SelectCase& c = GetParam();
    LoadMenus(c.accessLevel);
    EXPECT_TRUE(db.SelectMenu(c.id, true, c.tableOrder));
    EXPECT_EQ(Visible(), c.expected);
    EXPECT_EQ(db.GetCurrentMenuId(), c.id);
}

const SelectCase kSelectCases[] = {
    // Visible and within the level; 16 is in no menu, 15 hidden, 13 level 2.
    { "AllAtLevel0", 0, 0, false, { 10, 11, 12, 14, 17 } },
    { "AllAtLevel2", 2, 0, false, { 10, 11, 12, 13, 14, 17 } },
    { "MenuInTreeOrder", 0, 1, false, { 11, 12, 10 } },
    { "MenuInTableOrder", 0, 1, true, { 10, 11, 12 } },
    { "HiddenMenu", 0, 2, false, {} },
    { "OnlyDirectParameters", 2, 2, false, { 13 } },
    { "SubMenu", 2, 3, false, { 14 } },
    { "MenuWithoutNodes", 0, 99, false, {} },
    { "MissingRecipe", 0, 50001, false, {} },
};

INSTANTIATE_TEST_SUITE_P(Menus, SelectMenuCases, ::testing::ValuesIn(kSelectCases),
    [](const ::testing::TestParamInfo<SelectCase>& info) { return info.param.name; });

TEST_F(MenuFixture, SameMenuWithoutForceKeepsTheList)
{
    LoadMenus(0);
    ASSERT_TRUE(db.SelectMenu(1));
    db.SetAccessLevel(2);
    EXPECT_FALSE(db.SelectMenu(1));
    EXPECT_EQ(Visible(), (std::vector<int> { 11, 12, 10 }));
    EXPECT_TRUE(db.SelectMenu(1, true));
}

TEST_F(MenuFixture, IdBelowMinusOneIsRefused)
{
    LoadMenus(0);
    ASSERT_TRUE(db.SelectMenu(1));
    for (int id : { -2, -50001, INT_MIN }) {
        EXPECT_FALSE(db.SelectMenu(id, true)) << id;
        EXPECT_EQ(Visible(), (std::vector<int> { 11, 12, 10 })) << id;
        EXPECT_EQ(db.GetCurrentMenuId(), 1) << id;
    }
}

TEST_F(MenuFixture, MinusOneSelectsTheRememberedMenu)
{
    LoadMenus(0);
    ASSERT_TRUE(db.SelectMenu(1));
    ASSERT_TRUE(db.SelectMenu(2)); // empty: not remembered
    EXPECT_TRUE(db.SelectMenu(-1));
    EXPECT_EQ(db.GetCurrentMenuId(), 1);
    EXPECT_EQ(Visible(), (std::vector<int> { 11, 12, 10 }));
}

TEST_F(MenuFixture, RecipesRespectVisibilityWhenTheOptionSaysSo)
{
    for (bool respect : { false, true }) {
        LoadMenus(0, respect ? "<options><option name=\"RECIPES_RESPECT_PARVIS\"/></options>" : "");
        const int id = db.AddRecipe();
        ASSERT_TRUE(db.AddParToRecipe(db.GetParByIpa(13), id));
        ASSERT_TRUE(db.AddParToRecipe(db.GetParByIpa(11), id));
        EXPECT_TRUE(db.SelectMenu(id));
        const std::vector<int> expected = respect ? std::vector<int> { 11 } : std::vector<int> { 13, 11 };
        EXPECT_EQ(Visible(), expected) << respect;
        EXPECT_EQ(db.GetRememberedMenuId(), id);
    }
}

TEST_F(MenuFixture, ListPointsIntoThePrimaryTableWhateverIsCurrent)
{
    LoadMenus(0);
    db.SelectParTable(false);
    ASSERT_TRUE(db.SelectMenu(1));
    db.SelectParTable(true);
    for (int i = 0; i < db.GetParCount(false); ++i)
        EXPECT_EQ(
            db.GetVisibleParAt(i), db.GetParByIpa(db.GetVisibleParAt(i)->ipa, CParDatabase::PrimaryTable));
}

// ---- sorting ----

TEST_F(MenuFixture, SortByNameThenIpaIgnoresCase)
{
    LoadMenus(2);
    ASSERT_TRUE(db.SelectMenu(0, true));
    const int keys[] = { 2, 1 };
    ASSERT_TRUE(db.SortParameters(keys, 2, true));
    // alpha (11) and Alpha (13) are equal by name and ordered by ipa.
    EXPECT_EQ(Visible(), (std::vector<int> { 11, 13, 12, 14, 10, 17 }));
    EXPECT_EQ(db.GetSortKeys()[0], 2);
    EXPECT_EQ(CParDatabase::CompareParsBySortKeys(*db.GetParByIpa(11), *db.GetParByIpa(12), 2, 1), -1);
    EXPECT_EQ(CParDatabase::CompareParsBySortKeys(*db.GetParByIpa(13), *db.GetParByIpa(11), 2, 1), 1);
    EXPECT_EQ(CParDatabase::CompareParsBySortKeys(*db.GetParByIpa(13), *db.GetParByIpa(11), 2, 7), 0);

    // Back to the template's order.
    const int byOrder[] = { 0, 1 };
    ASSERT_TRUE(db.SortParameters(byOrder, 2, false));
    EXPECT_EQ(db.GetSortKeys()[0], 2); // not remembered
    ASSERT_TRUE(db.SelectMenu(0, true, true));
    EXPECT_EQ(Visible(), (std::vector<int> { 10, 11, 12, 13, 14, 17 }));
}

TEST_F(MenuFixture, SortingKeepsEveryPointerValid)
{
    LoadMenus(2);
    ASSERT_TRUE(db.SelectMenu(1));
    DBPARS* gamma = db.GetParByIpa(10);
    DBPARS* gammaTwin = gamma->twin;
    const std::vector<DBPARS*> shown { db.GetVisibleParAt(0), db.GetVisibleParAt(1), db.GetVisibleParAt(2) };
    const int keys[] = { 2, 1 };
    ASSERT_TRUE(db.SortParameters(keys, 2, true));
    // Records stay where they were: pointers held elsewhere, twins and caches.
    EXPECT_EQ(db.GetParByIpa(10), gamma);
    EXPECT_EQ(gamma->ipa, 10);
    EXPECT_EQ(gamma->twin, gammaTwin);
    EXPECT_EQ(gammaTwin->ipa, 10);
    EXPECT_EQ(db.GetParAt(0), gamma);
    EXPECT_EQ(db.FindParByName(QStringLiteral("GAMMA")), gamma);
    EXPECT_EQ(shown[0]->ipa, 11);
    // The list of the current menu was rebuilt in the new order.
    EXPECT_EQ(db.GetCurrentMenuId(), 1);
    EXPECT_EQ(Visible(), (std::vector<int> { 11, 12, 10 }));
}

TEST_F(MenuFixture, SortNeedsTwoKeysAndParameters)
{
    LoadMenus(0);
    const int keys[] = { 1, 2, 3 };
    const int before = ProgramErrorCount();
    EXPECT_FALSE(db.SortParameters(keys, 3, true));
    EXPECT_FALSE(db.SortParameters(nullptr, 2, true));
    EXPECT_EQ(ProgramErrorCount(), before + 2);
    CParDatabase empty;
    EXPECT_FALSE(empty.SortParameters(keys, 2, true));
    EXPECT_FALSE(empty.SelectMenu(0));
}

TEST_F(MenuFixture, ANewLoadStartsInTableOrder)
{
    LoadMenus(2);
    const int keys[] = { 2, 1 };
    ASSERT_TRUE(db.SortParameters(keys, 2, true));
    LoadMenus(2);
    ASSERT_TRUE(db.SelectMenu(0, true, true));
    EXPECT_EQ(Visible(), (std::vector<int> { 10, 11, 12, 13, 14, 17 }));
}

} // namespace
