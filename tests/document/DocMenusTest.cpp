// Menus, pages, access level and mask, event switches, HTML dialogs and the
// page history.
#include "GridTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

using namespace gridtest;

namespace {

// Drives a CDocMenus over a database loaded from the template, with MenusHost in the document's
// place: it records view hints, menu-open calls and dialog requests, and hands out FakeDialog
// objects for modeless dialogs. The tests call CDocMenus, then check what the host recorded, which
// rows the database shows and what the menus report about themselves. The host's records pile up
// during a test, so several tests clear the hints just before the step they check. The ids and
// texts expected here come from the template file and change with it.
class FakeDialog : public IHtmlDialog {
public:
    FakeDialog(QString url, int* alive)
        : m_url(std::move(url))
        , m_alive(alive)
    {
        // The counter belongs to the host. Counting up here and down in the destructor makes it
        // the number of dialogs that exist now, so the host must outlive its dialogs.
        ++*m_alive;
    }
    ~FakeDialog() override { --*m_alive; }
    QString Url() const override { return m_url; }
    void BringToFront() override { ++raised; }
    int raised = 0;

private:
    QString m_url;
    int* m_alive;
};

class MenusHost : public IDocMenusHost {
public:
    void UpdateAllViews(int hint, const ViewHintData& data) override { hints.push_back({ hint, data }); }
    void OnMenuOpen(int id, const QString& title) override { opened.emplace_back(id, title); }
    // Page sources and dialog names are resolved against this folder, which is why the expected
    // paths in the tests lie below document/grid.
    QString TemplateFolder() const override { return QFileInfo(templatePath()).absolutePath(); }
    std::unique_ptr<IHtmlDialog> OpenHtmlDialog(const HtmlDialogRequest& request) override
    {
        requests.push_back(request);
        // The request is recorded before this return, so a test can see that a modal dialog was
        // asked for although no object comes back.
        if (request.modal)
            return nullptr;
        // Ownership goes to the caller, so the count falls only when the caller lets the dialog
        // go.
        return std::make_unique<FakeDialog>(request.url, &alive);
    }
    std::vector<int> codes() const
    {
        std::vector<int> c;
        for (const Hint& h : hints)
            c.push_back(h.code);
        return c;
    }
    // Answers the first match as a pointer into hints. It is good only until hints is cleared or
    // grows.
    const Hint* find(int code) const
    {
        for (const Hint& h : hints) {
            if (h.code == code)
                return &h;
        }
        return nullptr;
    }

    std::vector<Hint> hints;
    std::vector<std::pair<int, QString>> opened;
    std::vector<HtmlDialogRequest> requests;
    int alive = 0;
};

class MenusFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed load ends the setup here, and the test body is then skipped. Visibility and
        // menus are worked out from the loaded records, so both calls come after it.
        ASSERT_EQ(db.LoadTemplate(templatePath()), 0);
        db.UpdateMenuVisibility();
        menus.OnLoaded();
    }
    // Sorted, so a test compares which parameters are shown and not the order of their rows.
    // GetParCount(false) counts the visible rows and so bounds GetVisibleParAt.
    std::vector<int> shownIpas()
    {
        std::vector<int> ipas;
        for (int r = 0; r < db.GetParCount(false); ++r)
            ipas.push_back(db.GetVisibleParAt(r)->ipa);
        std::sort(ipas.begin(), ipas.end());
        return ipas;
    }
    // List values pack a parent with an id. Only the id half is kept here.
    std::vector<int> listedIds(const CEnum& list)
    {
        std::vector<int> ids;
        for (const CEnum::Element& e : list)
            ids.push_back(CDocMenus::ListValueId(e.value));
        return ids;
    }

    CParDatabase db;
    MenusHost host;
    // Declared after db and host because it is built on them. Members are destroyed in reverse
    // order, so dialogs still open can count down host.alive while the host exists.
    CDocMenus menus { db, host };
};

// 32767 is the largest signed 16-bit number. An id cut to that size would turn 40000 into -25536
// and 33000 into -32536, and the lookups below would fail.
TEST_F(MenusFixture, IdsOfPagesAndMenusAbove32767AreKept)
{
    EXPECT_EQ(menus.GetFirstPageId(), 40000);
    EXPECT_TRUE(menus.IsPageId(40001));
    EXPECT_TRUE(menus.IsMenuId(33000));
    EXPECT_FALSE(menus.IsMenuId(50000));
    EXPECT_TRUE(menus.IsRecipeId(50001));

    const CEnum& pages = menus.GetPageList();
    ASSERT_EQ(pages.GetCount(), 1); // the level-1 page is above access level 0
    EXPECT_EQ(CDocMenus::ListValueId(pages[0].value), 40000);
    // The top page has parent -1, while menu 33000 below has parent 0: the two lists mark their
    // top level differently.
    EXPECT_EQ(CDocMenus::ListValueParent(pages[0].value), -1);

    const CEnum& list = menus.GetMenuList();
    const int at = list.FindVal(CDocMenus::PackListValue(0, 33000));
    ASSERT_GE(at, 0);
    EXPECT_EQ(CDocMenus::ListValueId(list[at].value), 33000);
    EXPECT_EQ(CDocMenus::ListValueParent(list[at].value), 0);
    EXPECT_EQ(list[at].text, QStringLiteral("High id"));

    // A page list value names its page and its parent page whole.
    menus.SetAccessLevel(1);
    // At level 1 the second page joins the list. Its value packs 40000 with 40001, so both halves
    // have to hold more than 16 bits.
    const int details = menus.GetPageList().FindVal(CDocMenus::PackListValue(40000, 40001));
    ASSERT_GE(details, 0);
    EXPECT_EQ(CDocMenus::ListValueParent(menus.GetPageList()[details].value), 40000);

    menus.SelectMenu(33000, true);
    EXPECT_EQ(menus.GetCurrentMenuId(), 33000);
    EXPECT_EQ(shownIpas(), (std::vector<int> { 15, 16, 17 }));
    ASSERT_FALSE(host.opened.empty());
    EXPECT_EQ(host.opened.back(), std::make_pair(33000, QStringLiteral("High id")));
}

TEST_F(MenusFixture, SelectWithoutNotifyChangesOnlyTheList)
{
    // Only the hints are cleared. The check that opened is empty therefore also covers the setup.
    host.hints.clear();
    menus.SelectMenu(1, false);
    EXPECT_EQ(menus.GetCurrentMenuId(), 1);
    EXPECT_FALSE(shownIpas().empty());
    EXPECT_TRUE(host.hints.empty());
    EXPECT_TRUE(host.opened.empty());
}

TEST_F(MenusFixture, RecipesAreListedAndShownInTheGrid)
{
    const CEnum& recipes = menus.GetRecipeList();
    ASSERT_EQ(recipes.GetCount(), 1);
    // The recipe's id is taken from the list and not written out, since the test relies only on
    // its lying above the recipes node.
    const int id = int(recipes[0].value);
    EXPECT_GT(id, CDocMenus::kRecipesNodeId);
    EXPECT_EQ(recipes[0].text, QStringLiteral("Recipe one"));

    menus.SelectMenu(id, true);
    // The hints were not cleared first, so this exact match also requires that the setup sent
    // none.
    EXPECT_EQ(host.codes(), (std::vector<int> { HINT_SHOW_GRID, HINT_REFILL_ROWS }));
    EXPECT_EQ(host.opened.back(), std::make_pair(id, QStringLiteral("Recipe one")));
    EXPECT_EQ(shownIpas(), (std::vector<int> { 1, 3 }));
}

TEST_F(MenusFixture, SelectingAMenuShowsTheGrid)
{
    menus.SelectMenu(1, true);
    EXPECT_EQ(host.codes(), (std::vector<int> { HINT_SHOW_GRID, HINT_REFILL_ROWS }));
    // A menu is not a page, so the current page reads 0 while the current menu is 1.
    EXPECT_EQ(menus.GetCurrentPageId(), 0);
    EXPECT_EQ(host.opened.back(), std::make_pair(1, QStringLiteral("Basic")));
}

TEST_F(MenusFixture, PageBesideTheTemplateAndPageInItsHtmlFolder)
{
    menus.SetAccessLevel(1);
    host.hints.clear();
    menus.SelectMenu(40000, true);
    const Hint* page = host.find(HINT_SHOW_PAGE);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->data.text, QDir::cleanPath(testDataPath(QStringLiteral("document/grid/overview.htm"))));
    EXPECT_NE(host.find(HINT_SHOW_HTML), nullptr);
    EXPECT_EQ(menus.GetCurrentPageId(), 40000);
    EXPECT_EQ(host.opened.back(), std::make_pair(40000, QStringLiteral("Overview")));

    // Clearing removes the hint that page points to, so page is looked up again before its next
    // use. It also keeps find from answering the first page's hint.
    host.hints.clear();
    menus.SelectMenu(40001, true);
    page = host.find(HINT_SHOW_PAGE);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->data.text, QDir::cleanPath(testDataPath(QStringLiteral("document/grid/Html/details.htm"))));
    EXPECT_EQ(menus.GetCurrentPageId(), 40001);
}

TEST_F(MenusFixture, PageSourceOutsideTheTemplateFolderIsNotShown)
{
    // The record is changed after the menus were loaded, so the source has to be resolved when the
    // page is selected. The page hint still comes, but with a blank address.
    SetRecText(db.FindPage(40000)->source, u"../../../../../../etc/passwd");
    menus.SelectMenu(40000, true);
    const Hint* page = host.find(HINT_SHOW_PAGE);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->data.text, QStringLiteral("about:blank"));
}

TEST_F(MenusFixture, AccessLevelDecidesWhichMenusAndParametersShow)
{
    // Level 0: the level-2 menu and its parameter stay out.
    menus.SetAccessLevel(0);
    const std::vector<int> atZero = listedIds(menus.GetMenuList());
    EXPECT_EQ(std::count(atZero.begin(), atZero.end(), 2), 0);
    EXPECT_EQ(std::count(atZero.begin(), atZero.end(), 1), 1);
    menus.SelectMenu(0, true);
    std::vector<int> ipas = shownIpas();
    EXPECT_EQ(std::count(ipas.begin(), ipas.end(), 6), 0);
    // A menu above the access level can still be selected by its id; it then shows no rows.
    menus.SelectMenu(2, true);
    EXPECT_TRUE(shownIpas().empty());

    host.hints.clear();
    menus.SetAccessLevel(2);
    // Only the last hint is checked, so other hints may come before it.
    EXPECT_EQ(host.codes().back(), HINT_ACCESS_CHANGED);
    const std::vector<int> listed = listedIds(menus.GetMenuList());
    EXPECT_EQ(std::count(listed.begin(), listed.end(), 2), 1);
    menus.SelectMenu(2, true);
    EXPECT_EQ(shownIpas(), std::vector<int> { 6 });
    EXPECT_EQ(menus.GetPageList().GetCount(), 2);

    // The same level again changes nothing.
    host.hints.clear();
    menus.SetAccessLevel(2);
    EXPECT_TRUE(host.hints.empty());
    // Unless the password prompt is still pending.
    menus.SetPasswordPending(true);
    menus.SetAccessLevel(2);
    EXPECT_FALSE(host.hints.empty());
    bool pending = false;
    EXPECT_EQ(menus.GetAccessLevel(&pending), 2);
    // Setting the level did not end the pending state; the flag comes back through the optional
    // out pointer.
    EXPECT_TRUE(pending);
}

TEST_F(MenusFixture, AccessMaskHidesParametersWithoutItsBits)
{
    // The expected results fit a rule that a parameter needs all bits of the mask, not just one.
    // With mask 6 (binary 110), access 4 (100) shares a bit but stays hidden, while 7 (111) covers
    // both bits.
    struct Row {
        quint32 mask;
        bool access4, access7, accessAll;
    } rows[] = {
        { 6, false, true, true },
        { 4, true, true, true },
        { 1, false, true, true },
    };
    for (const Row& r : rows) {
        menus.SetAccessMask(r.mask);
        EXPECT_EQ(menus.GetParVisibility(15), r.access4) << r.mask;
        EXPECT_EQ(menus.GetParVisibility(16), r.access7) << r.mask;
        EXPECT_EQ(menus.GetParVisibility(17), r.accessAll) << r.mask;
    }
    // Mask 0 asks for no bits. The last row left ipa 15 hidden, so its return shows that each new
    // mask works out visibility afresh.
    menus.SetAccessMask(0);
    for (int ipa : { 15, 16, 17 })
        EXPECT_TRUE(menus.GetParVisibility(ipa)) << ipa;
    EXPECT_FALSE(menus.SetParVisibility(999, true));
}

TEST_F(MenusFixture, MenuFilterHidesMenusWithoutVisibleParameters)
{
    menus.SetAccessLevel(2);
    menus.SetAccessMask(6); // leaves Access4 hidden; Access7 keeps menu 33000 visible
    // Menu 33000 shows ipas 15, 16 and 17. The mask has hidden 15, so hiding these two leaves it
    // empty. This comes after the mask, because setting a mask recomputes visibility.
    menus.SetParVisibility(16, false);
    menus.SetParVisibility(17, false);
    ASSERT_TRUE(menus.ApplyMenuFilter());
    std::vector<int> listed = listedIds(menus.GetMenuList());
    EXPECT_EQ(std::count(listed.begin(), listed.end(), 33000), 0);
    // Level 2 keeps ipa 6 visible, and with it menu 2. Menu 1 has to stay as well, or menu 2 would
    // hang below a parent that is not listed.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), 2), 1);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), 1), 1) << "menu 1 is menu 2's parent";
    EXPECT_EQ(host.find(HINT_MENUS_CHANGED) != nullptr, true);
}

TEST_F(MenusFixture, MenuFilterEndsOnACycleInTheParents)
{
    // Menus 1 and 2 name each other as parent; menu 2 has a parameter.
    db.FindMenu(1)->parent = 2;
    db.FindMenu(2)->parent = 1;
    // Hides all parameters but ipa 6, going through the whole table and not just the shown rows,
    // so that menu 2 alone has a reason to stay.
    for (int i = 0; i < db.GetParCount(true); ++i) {
        DBPARS* par = db.GetParAt(i);
        if (par->ipa != 6)
            par->visible = 0;
    }
    // Marking the parents of menu 2 walks 2, 1, 2 and so on. Without a stop at menus already met,
    // this call would not return.
    ASSERT_TRUE(menus.ApplyMenuFilter());
    // The records' flags are read here and not the menu list, since the access level is still 0
    // and menu 2 would not be listed.
    EXPECT_TRUE(db.FindMenu(1)->visible);
    EXPECT_TRUE(db.FindMenu(2)->visible);
    EXPECT_FALSE(db.FindMenu(33000)->visible);

    // A menu that is its own parent.
    db.FindMenu(2)->parent = 2;
    ASSERT_TRUE(menus.ApplyMenuFilter());
    EXPECT_TRUE(db.FindMenu(2)->visible);
}

TEST_F(MenusFixture, EventSwitchesActOnlyOnPages)
{
    // With a menu selected there is no page to hold a switch, so the disable call that follows has
    // no effect.
    menus.SelectMenu(1, true);
    menus.DisableEventCall(QStringLiteral("onbeforeread"));
    EXPECT_TRUE(menus.IsEventCallEnabled(QStringLiteral("onbeforeread")));

    menus.SelectMenu(40000, true);
    menus.DisableEventCall(QStringLiteral("onbeforeread"));
    menus.DisableEventCall(QStringLiteral("OnMenuOpen"));
    EXPECT_FALSE(menus.IsEventCallEnabled(QStringLiteral("onbeforeread")));
    EXPECT_TRUE(menus.IsEventCallEnabled(QStringLiteral("onafterread")));
    menus.EnableEventCall(QStringLiteral("OnMenuOpen"));
    EXPECT_TRUE(menus.IsEventCallEnabled(QStringLiteral("OnMenuOpen")));

    // Another page has its own switches; resetting one page leaves the other's.
    menus.SetAccessLevel(1);
    menus.SelectMenu(40001, true);
    EXPECT_TRUE(menus.IsEventCallEnabled(QStringLiteral("onbeforeread")));
    menus.DisableEventCall(QStringLiteral("onafterwrite"));
    menus.ResetEventsCall();
    EXPECT_TRUE(menus.IsEventCallEnabled(QStringLiteral("onafterwrite")));
    // The switch set on page 40000 has outlived both the visit to the other page and the reset
    // made there.
    menus.SelectMenu(40000, true);
    EXPECT_FALSE(menus.IsEventCallEnabled(QStringLiteral("onbeforeread")));

    // Back on a menu every event runs.
    menus.SelectMenu(1, true);
    EXPECT_TRUE(menus.IsEventCallEnabled(QStringLiteral("onbeforeread")));
}

TEST_F(MenusFixture, ModelessDialogWithTheSameUrlOpensOnce)
{
    // Width 0 and height -3 are not usable sizes, so the request carries the default 640 by 480.
    const int first = menus.OpenHtmlDialog(QStringLiteral("overview.htm"), 0, -3, false, {}, true, false);
    ASSERT_EQ(first, 1);
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0].url, QDir::cleanPath(testDataPath(QStringLiteral("document/grid/overview.htm"))));
    EXPECT_EQ(host.requests[0].width, 640);
    EXPECT_EQ(host.requests[0].height, 480);
    // The size and flags differ from the first call, but the resolved address is the same, so the
    // open dialog's id comes back and the host is not asked again.
    EXPECT_EQ(menus.OpenHtmlDialog(QStringLiteral("overview.htm"), 100, 100, false, {}, false, false), first);
    EXPECT_EQ(host.requests.size(), 1u);

    const int second
        = menus.OpenHtmlDialog(QStringLiteral("Html/details.htm"), 300, 200, false, {}, false, false);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(host.alive, 2);
    EXPECT_TRUE(menus.CloseHtmlDialog(first));
    EXPECT_FALSE(menus.CloseHtmlDialog(first));
    EXPECT_EQ(host.alive, 1);
    menus.CloseHtmlDialogs();
    EXPECT_EQ(host.alive, 0);
    // Closing all dialogs starts the numbering over: the next id is 1, not 3.
    EXPECT_EQ(menus.OpenHtmlDialog(QStringLiteral("overview.htm"), 0, 0, false, {}, false, false), 1);

    // Modal dialogs run to their end and keep no id.
    EXPECT_EQ(menus.OpenHtmlDialog(QStringLiteral("overview.htm"), 0, 0, true, {}, false, false), 0);
    // The same page is open in a modeless dialog at this point, yet a modal request was still
    // made: only modeless calls share an open dialog.
    EXPECT_TRUE(host.requests.back().modal);

    // http addresses go as they are; names that leave the template folder do not.
    menus.OpenHtmlDialog(QStringLiteral("HTTP://example.invalid/x"), 0, 0, false, {}, false, false);
    EXPECT_EQ(host.requests.back().url, QStringLiteral("HTTP://example.invalid/x"));
    // A refused name answers 0 before the host is asked, so the number of requests must not move.
    const size_t before = host.requests.size();
    EXPECT_EQ(
        menus.OpenHtmlDialog(QStringLiteral("../../../../../../etc/passwd"), 0, 0, false, {}, false, false),
        0);
    EXPECT_EQ(menus.OpenHtmlDialog(QStringLiteral("C:\\pages\\x.htm"), 0, 0, false, {}, false, false), 0);
    EXPECT_EQ(host.requests.size(), before);
}

TEST_F(MenusFixture, OpenHtmlFileFindsThePageInTheTemplateFolder)
{
    const QString details = testDataPath(QStringLiteral("document/grid/HTML/Details.htm"));
    // The file is given as a URL and with other upper and lower case than the page's own path, and
    // still has to match page 40001. The next call uses a plain path.
    menus.OpenHtmlFile(QUrl::fromLocalFile(details).toString());
    ASSERT_EQ(menus.GetPageHistory(), std::vector<int> { 40001 });
    const Hint* hint = host.find(HINT_SELECT_MENU_ITEM);
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->data.page, db.FindPage(40001));

    // The same page again is not added twice.
    menus.OpenHtmlFile(testDataPath(QStringLiteral("document/grid/Html/details.htm")));
    EXPECT_EQ(menus.GetPageHistory().size(), 1u);
    menus.OpenHtmlFile(testDataPath(QStringLiteral("document/grid/overview.htm")));
    EXPECT_EQ(menus.GetPageHistory(), (std::vector<int> { 40001, 40000 }));
    // The position counts from 0, so 1 is page 40000, the newest entry.
    EXPECT_EQ(menus.GetHistoryPos(), 1);

    // A file of the same name elsewhere (the configuration's folder) is no page.
    host.hints.clear();
    menus.OpenHtmlFile(QStringLiteral("/tmp/somewhere/Html/details.htm"));
    menus.OpenHtmlFile(QString());
    EXPECT_EQ(menus.GetPageHistory().size(), 2u);
    EXPECT_TRUE(host.hints.empty());
}

TEST_F(MenusFixture, StartMenuAndReset)
{
    EXPECT_EQ(menus.GetStartMenuId(), 0);
    // The option is changed after loading, so the start menu has to be read from the options at
    // each call.
    db.Options().defaultPageId = 40000;
    EXPECT_EQ(menus.GetStartMenuId(), 40000);

    menus.SelectMenu(40000, true);
    menus.DisableEventCall(QStringLiteral("x"));
    menus.OpenHtmlDialog(QStringLiteral("overview.htm"), 0, 0, false, {}, false, false);
    // Reset has to close the dialog and drop lists, current page and history, although the
    // database itself stays loaded.
    menus.Reset();
    EXPECT_EQ(host.alive, 0);
    EXPECT_EQ(menus.GetMenuList().GetCount(), 0);
    EXPECT_EQ(menus.GetCurrentPageId(), 0);
    EXPECT_TRUE(menus.GetPageHistory().empty());
}

} // namespace
