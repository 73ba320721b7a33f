// The document's grid data and menus: every clear of the database first
// makes the views let go of its records.
#include "GridTestSupport.h"

#include "document/QVNomiraDoc.h"

#include <QDir>
#include <QMimeData>
#include <algorithm>

using namespace gridtest;

namespace {

class GridDocument : public ::testing::Test {
protected:
    void SetUp() override
    {
        QObject::connect(&doc, &CQVNomiraDoc::viewUpdate, [this](int hint, const ViewHintData& data) {
            // What a view holding records sees when it is told.
            hints.push_back({ hint, doc.GetParDatabase().GetParCount(true) });
            if (hint == HINT_SHOW_PAGE)
                pages.push_back(data.text);
        });
        doc.SetShowAppMessages(false);
        ASSERT_TRUE(doc.OnOpenDocument(templatePath()));
        CParDatabase& db = doc.GetParDatabase();
        ASSERT_GT(db.GetParCount(false), 0);
        doc.GridData().SelectRow(0, true);
        ASSERT_NE(doc.GridData().GetSelectedPar(), nullptr);
        hints.clear();
    }

    // Records the database held when the first reset hint came; -1: none came.
    int recordsAtFirstReset() const
    {
        for (const auto& [hint, records] : hints) {
            if (hint == HINT_DOC_RESET)
                return records;
        }
        return -1;
    }

    void expectLetGo()
    {
        EXPECT_GT(recordsAtFirstReset(), 0) << "the views must be told while the records still exist";
        EXPECT_EQ(doc.GridData().GetSelectedPar(), nullptr);
        EXPECT_EQ(doc.GridData().GetEnumTable(101), nullptr);
        EXPECT_EQ(doc.Menus().GetMenuList().GetCount(), 0);
    }

    // Before the document: its destructor still tells the views (hint 125).
    std::vector<std::pair<int, int>> hints;
    CQVNomiraDoc doc;
    std::vector<QString> pages;
};

TEST_F(GridDocument, OpenFillsTheValueListsAndMenus)
{
    EXPECT_NE(doc.GetEnumTable(101), nullptr);
    EXPECT_EQ(doc.GetEnumTable(101), doc.GridData().GetEnumTable(101));
    EXPECT_GT(doc.Menus().GetMenuList().GetCount(), 0);
    EXPECT_EQ(doc.Menus().GetFirstPageId(), 40000);
    // Value texts come through the document's drive component.
    DBPARS* speed = doc.GetParDatabase().GetParByIpa(1);
    ASSERT_NE(speed, nullptr);
    const std::vector<DBPARS*>& shown = doc.GetParDatabase().VisibleList();
    const auto at = std::find(shown.begin(), shown.end(), speed);
    ASSERT_NE(at, shown.end());
    QString text;
    ASSERT_TRUE(doc.GridData().GetCellText(int(at - shown.begin()), gridcol::Value, text));
    EXPECT_EQ(text, QStringLiteral("100.0"));
    // Pages are found beside the template.
    doc.Menus().SelectMenu(40000, true);
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages.back(), QDir::cleanPath(testDataPath(QStringLiteral("document/grid/overview.htm"))));
}

TEST_F(GridDocument, NewLetsTheViewsGoFirst)
{
    ASSERT_TRUE(doc.OnNewDocument());
    expectLetGo();
}

TEST_F(GridDocument, CloseLetsTheViewsGoFirst)
{
    ASSERT_TRUE(doc.CloseContent());
    expectLetGo();
}

TEST_F(GridDocument, FailedOpenKeepsTheContentAndItsRecords)
{
    const std::unique_ptr<QMimeData> drag = doc.GridData().MakeRowsDataSource(0);
    ASSERT_TRUE(drag);
    DBPARS* selected = doc.GridData().GetSelectedPar();
    EXPECT_FALSE(doc.OnOpenDocument(testDataPath(QStringLiteral("document/grid/Html/details.htm"))));
    // The file was refused before anything was closed: nothing was reset.
    EXPECT_EQ(recordsAtFirstReset(), -1);
    EXPECT_EQ(doc.GridData().GetSelectedPar(), selected);
    EXPECT_NE(doc.GridData().GetEnumTable(101), nullptr);
    EXPECT_GT(doc.Menus().GetMenuList().GetCount(), 0);
    std::vector<DBPARS*> pars;
    EXPECT_TRUE(doc.GridData().GetDroppedPars(*drag, pars));
    EXPECT_FALSE(pars.empty());
}

} // namespace
