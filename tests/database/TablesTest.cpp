// The template's tables besides the parameters: device information,
// enumerations, commands, menus and pages, alarms, system commands,
// passwords and user variables, with comments and indentation everywhere,
// malformed sections, and menus by the hundred thousand.
#include "tests/common/TestSupport.h"
#include "tests/database/LoaderDump.h"
#include "tests/database/LoaderTestSupport.h"

#include <gtest/gtest.h>

using namespace loadertest;

namespace {

// Gives the table tests two ways to fill db: the stored tables fixture, or a template put together
// in memory around just the sections under test. Both return the loader's result, where 0 is
// success, so tests assert on it before they look at any row.
class TablesFixture : public LoaderFixture {
protected:
    int LoadFixture() { return db.LoadTemplate(testDataPath(QStringLiteral("database/tables.qvt"))); }
    // A template whose deviceconfig holds these sections only.
    int LoadSections(const QByteArray& sections, const QByteArray& deviceInfo = "<deviceinfo name=\"DEV\"/>")
    {
        // The sections go in as they are, without escaping or checking, which is what lets a test
        // pass stray text or odd elements. The device information stands before deviceconfig as
        // its sibling, not inside it.
        return LoadTemplateText("<?xml version=\"1.0\"?>\n<devicetemplate>" + deviceInfo + "<deviceconfig>"
            + sections + "</deviceconfig></devicetemplate>");
    }
};

// Folds each row into one number, enumeration times 100 plus value, so that a whole table compares
// in one step. Enumeration 7 with value 2 becomes 702 and enumeration 3 with value 10 becomes 310.
// The numbers stay unambiguous only while the values lie between 0 and 99.
std::vector<std::pair<int, QString>> EnumRows(CParDatabase& db)
{
    std::vector<std::pair<int, QString>> rows;
    for (int i = 0; i < db.GetEnumCount(); ++i) {
        DBENUM e;
        db.GetEnumAt(i, e);
        rows.emplace_back(e.eid * 100 + e.val, RecText(e.str));
    }
    return rows;
}

TEST_F(TablesFixture, FixtureMatchesItsDump)
{
    ASSERT_EQ(LoadFixture(), 0);
    // The comparison gives back the difference as text, so an empty string means the dump equals
    // the stored one, and a failure prints what differs.
    const QString diff = CompareWithGolden(DumpDatabase(db, testDataPath(QStringLiteral("database"))),
        testDataPath(QStringLiteral("database/tables.qvt.dump")));
    EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
}

TEST_F(TablesFixture, EnumerationsTakeTheirNumberFromTheFirstAttribute)
{
    ASSERT_EQ(LoadFixture(), 0);
    // Enumeration 7 in document order (the element of another name left out),
    // then enumeration 3 whose number attribute is called "number"; the one
    // without any attribute is skipped and reported.
    const std::vector<std::pair<int, QString>> expected { { 700, QStringLiteral("Off") },
        { 701, QStringLiteral("On") }, { 702, QString() }, { 310, QStringLiteral("Low") } };
    // Comparing vectors checks the order as well: the rows of 7 come before those of 3, so a
    // loader that sorted by number would fail here. The element without text still makes a row,
    // 702 with an empty string.
    EXPECT_EQ(EnumRows(db), expected);
    EXPECT_TRUE(ReportMentions(QStringLiteral("without a number")));
}

// Commands share the DBENUM record with enumerations: the first attribute goes to eid, the second
// to val and the third to str, whatever the attributes are called. A first attribute that is not a
// number leaves eid at 0.
TEST_F(TablesFixture, CommandsAreReadByPosition)
{
    ASSERT_EQ(LoadFixture(), 0);
    ASSERT_EQ(db.GetCommandCount(), 3);
    DBENUM c;
    // The same record is reused for each row, so a failed read has to end the test before fields
    // of an earlier row are compared.
    ASSERT_TRUE(db.GetCommandAt(0, c));
    EXPECT_EQ(c.eid, 1);
    EXPECT_EQ(c.val, 5);
    EXPECT_EQ(RecText(c.str), QStringLiteral("Start"));
    ASSERT_TRUE(db.GetCommandAt(1, c));
    EXPECT_EQ(c.eid, 0); // "Stop" has no number
    EXPECT_EQ(c.val, 2);
    EXPECT_EQ(RecText(c.str), QStringLiteral("6"));
    // One attribute only: a defined row, the missing fields empty.
    ASSERT_TRUE(db.GetCommandAt(2, c));
    EXPECT_EQ(c.eid, 3);
    EXPECT_EQ(c.val, 0);
    EXPECT_EQ(RecText(c.str), QString());
    EXPECT_TRUE(ReportMentions(QStringLiteral("has 1 of its 3 attributes")));
}

TEST_F(TablesFixture, MenusAfterACommentAreAllRead)
{
    ASSERT_EQ(LoadFixture(), 0);
    ASSERT_EQ(db.GetMenuCount(), 5);
    // The rows lie in document order with children directly after their parent: 3, a child of 1,
    // comes before 2. Menu 0 has 0 as its parent too, so a parent of 0 does not by itself prove
    // nesting.
    const int mids[] = { 0, 1, 3, 2, 9 };
    const int parents[] = { 0, 0, 1, 0, 0 };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(db.GetMenuAt(i)->mid, mids[i]) << i;
        EXPECT_EQ(db.GetMenuAt(i)->parent, parents[i]) << i;
    }
    EXPECT_EQ(RecText(db.GetMenuAt(2)->name), QStringLiteral("Expert"));
    EXPECT_EQ(db.GetMenuAt(2)->level, 2);
    ASSERT_EQ(db.GetPageCount(), 2);
    // The first page reports -1 here, where the first menu above reports 0.
    EXPECT_EQ(db.GetPageAt(0)->parent, -1);
    EXPECT_EQ(db.GetPageAt(1)->parent, 100);
    EXPECT_EQ(RecText(db.GetPageAt(1)->source), QStringLiteral("motor.htm"));
}

TEST_F(TablesFixture, AlarmsSystemCommandsPasswordsAndVariables)
{
    ASSERT_EQ(LoadFixture(), 0);
    EXPECT_EQ(db.AlarmTable().GetCount(), 2);
    EXPECT_EQ(db.GetAlarmText(1), QStringLiteral("Overcurrent"));
    // An empty text is a defined answer, not a failed lookup, so callers get a usable string for
    // these codes too.
    EXPECT_EQ(db.GetAlarmText(2), QString());
    EXPECT_EQ(db.GetAlarmText(3), QString());

    const DBSYSCMD* reset = db.FindSysCmd(QStringLiteral("RESET"));
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->ipa, 100);
    EXPECT_EQ(reset->type, 2);
    EXPECT_EQ(reset->valDone, 0.5);
    EXPECT_EQ(reset->waitTmo, 1); // "2" is not 0
    EXPECT_EQ(db.SysCmdTable().GetCount(), 2);

    ASSERT_EQ(db.PasswordTable().GetCount(), 2);
    EXPECT_EQ(RecText(db.GetPasswordAt(1)->passw), QStringLiteral("two"));

    EXPECT_EQ(db.TemplateVars().size(), 1);
    EXPECT_EQ(db.GetVar(QStringLiteral("tv")), QStringLiteral("1"));
    // Opened directly: the template="no" variable belongs to the configuration.
    EXPECT_EQ(db.ConfigVars().value(QStringLiteral("cv")), QStringLiteral("2"));
    // Asking with contains tells an absent variable from one that is present with an empty value.
    EXPECT_FALSE(db.TemplateVars().contains(QStringLiteral("ev")));
}

// Loads the same template as the tests above, but by way of a configuration file. The variable
// "cv", which a direct load puts among the configuration variables, must then be left out, and no
// recipe may appear either.
TEST_F(TablesFixture, ConfigurationVariableOfTheTemplateIsIgnoredThroughAConfiguration)
{
    // The configuration names its template by bare file name, so the template is copied into the
    // test directory before the load.
    QFile::copy(
        testDataPath(QStringLiteral("database/tables.qvt")), dir.path() + QStringLiteral("/tables.qvt"));
    const QString cfg = Write(QStringLiteral("c.uln"), ConfigurationFor("tables.qvt"));
    ASSERT_EQ(db.LoadTemplate(cfg), 0);
    EXPECT_TRUE(db.ConfigVars().isEmpty());
    EXPECT_EQ(db.GetRecipeCount(), 0);
}

TEST_F(TablesFixture, DeviceInformation)
{
    ASSERT_EQ(LoadFixture(), 0);
    const DEVICEINFO* info = db.GetDeviceInfo();
    EXPECT_EQ(RecText(info->name), QStringLiteral("TABLES"));
    EXPECT_EQ(RecText(info->version), QStringLiteral("2.1")); // given before the name
    EXPECT_EQ(RecText(info->deviceid), QStringLiteral("TD-1"));
    EXPECT_EQ(RecText(info->description), QStringLiteral("Drive of the table tests"));
}

// Attributes count in document order: the version stands before the empty name and is kept, while
// the caption after it and the description element are dropped. The load itself still succeeds.
TEST_F(TablesFixture, EmptyDeviceNameEndsTheDeviceInformation)
{
    ASSERT_EQ(LoadSections({},
                  "<deviceinfo version=\"1\" name=\"\" caption=\"c\"><description>d</description>"
                  "</deviceinfo>"),
        0);
    EXPECT_EQ(RecText(db.GetDeviceInfo()->version), QStringLiteral("1"));
    EXPECT_EQ(RecText(db.GetDeviceInfo()->caption), QString());
    EXPECT_EQ(RecText(db.GetDeviceInfo()->description), QString());
}

// Cutting is not an error: the load returns 0, the caption of 150 characters keeps 99 and the
// alarm text of 100 keeps 79.
TEST_F(TablesFixture, OverlongTextsAreCutAndReported)
{
    const QByteArray caption(150, 'c');
    const QByteArray alarm(100, 'a');
    ASSERT_EQ(LoadSections("<alarms><alarm code=\"1\" descr=\"" + alarm + "\"/></alarms>",
                  "<deviceinfo name=\"D\" caption=\"" + caption + "\"/>"),
        0);
    EXPECT_EQ(RecText(db.GetDeviceInfo()->caption).size(), 99);
    EXPECT_EQ(db.GetAlarmText(1).size(), 79);
    EXPECT_TRUE(ReportMentions(QStringLiteral("alarm text longer than 79 characters")));
}

// ---- malformed sections: every one loads, none crashes ----

struct MalformedCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    const char* sections;
    // Expected row counts. The table fills them by position, so a new section's count has to be
    // added at the same place in each row.
    int enums, commands, menus, pages, alarms, syspars, passwords;
};

void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << c.name;
}

// TablesFixture already derives from the test base class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in that base a second time.
class MalformedSections : public TablesFixture, public ::testing::WithParamInterface<MalformedCase> { };

TEST_P(MalformedSections, LoadWithDefinedRows)
{
    const MalformedCase& c = GetParam();
    ASSERT_EQ(LoadSections(c.sections), 0);
    EXPECT_EQ(db.GetEnumCount(), c.enums);
    EXPECT_EQ(db.GetCommandCount(), c.commands);
    EXPECT_EQ(db.GetMenuCount(), c.menus);
    EXPECT_EQ(db.GetPageCount(), c.pages);
    EXPECT_EQ(db.AlarmTable().GetCount(), c.alarms);
    EXPECT_EQ(db.SysCmdTable().GetCount(), c.syspars);
    EXPECT_EQ(db.PasswordTable().GetCount(), c.passwords);
}

// Foreign text, comments and elements such as x add no rows, but incomplete elements can. Of the
// three commands the one without attributes is dropped, which leaves 2, whereas a bare alarm
// counts as 1. In the last case no number can be read, yet the enumeration and the system command
// each still give a row.
const MalformedCase kMalformed[] = {
    { "TextAmongEnumerations", "<enums>text<enum id=\"1\">more text<elem value=\"1\"/></enum>tail</enums>", 1,
        0, 0, 0, 0, 0, 0 },
    { "EmptySections", "<enums/><commands/><menus/><alarms/><syspars/><passwords/><uservars/>", 0, 0, 0, 0, 0,
        0, 0 },
    { "CommandsWithFewAttributes", "<commands><c a=\"1\"/><c a=\"1\" b=\"2\"/><c/>text</commands>", 0, 2, 0,
        0, 0, 0, 0 },
    { "PageBeforeMenus",
        "<menus><page id=\"100\"/><menu id=\"0\"><menu id=\"1\"/></menu><page id=\"101\"/></menus>", 0, 0, 2,
        2, 0, 0, 0 },
    { "MenuWithOtherChildren", "<menus><menu id=\"0\"><x/><!-- c --><menu id=\"1\"/>t</menu></menus>", 0, 0,
        2, 0, 0, 0, 0 },
    { "PasswordsAndAlarmsAmongOthers",
        "<passwords><!-- c --><x/><password level=\"1\"/></passwords><alarms><x/><alarm/></alarms>", 0, 0, 0,
        0, 1, 0, 1 },
    { "SysparsWithText", "<syspars> <!-- c --> <s name=\"a\"/> text </syspars>", 0, 0, 0, 0, 0, 1, 0 },
    { "NumbersThatAreNot",
        "<enums><e id=\"x\"><elem value=\"\" descr=\"\"/></e></enums>"
        "<syspars><s ipa=\"abc\" val=\"-\" waittmo=\"x\"/></syspars>",
        1, 0, 0, 0, 0, 1, 0 },
};

INSTANTIATE_TEST_SUITE_P(Tables, MalformedSections, ::testing::ValuesIn(kMalformed),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

// ---- size: menus nest and repeat ----

TEST_F(TablesFixture, HundredThousandSiblingMenus)
{
    constexpr int kMenus = 100000;
    QByteArray menus = "<menus><menu id=\"0\" name=\"All\">";
    // The longest entry, with id 100000, takes 19 bytes, so 40 for each menu spares the loop any
    // reallocation.
    menus.reserve(kMenus * 40);
    for (int i = 1; i <= kMenus; ++i)
        menus += "<menu id=\"" + QByteArray::number(i) + "\"/>";
    // Menu ids above 50000 name recipes: the parameter sits in the last menu id.
    menus += "</menu></menus><parameters><par ipa=\"1\"><menu id=\"50000\"/></par></parameters>";
    ASSERT_EQ(LoadSections(menus), 0);
    // The extra one is the enclosing menu 0.
    EXPECT_EQ(db.GetMenuCount(), kMenus + 1);
    const MenuTreeNode* root = db.GetMenuTree();
    ASSERT_NE(root, nullptr);
    int children = 0;
    const MenuTreeNode* last = nullptr;
    // Walks the sibling links instead of trusting the row count, so a broken or reordered chain
    // shows: there must be 100000 links and the last must carry the highest id.
    for (const MenuTreeNode* n = root->firstChild; n; n = n->next) {
        ++children;
        last = n;
    }
    EXPECT_EQ(children, kMenus);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->id, kMenus);
    db.UpdateMenuVisibility();
    EXPECT_TRUE(db.SelectMenu(50000));
    // The template's single parameter names menu 50000, so selecting that menu leaves exactly one
    // to show.
    EXPECT_EQ(db.GetParCount(false), 1);
}

TEST_F(TablesFixture, DeepMenusStopAtTheDepthBound)
{
    constexpr int kDepth = 200; // below libxml2's own nesting limit
    QByteArray menus = "<menus>";
    // Opens every menu inside the one before; the next loop closes them all, so the document stays
    // well formed.
    for (int i = 0; i < kDepth; ++i)
        menus += "<menu id=\"" + QByteArray::number(i) + "\">";
    for (int i = 0; i < kDepth; ++i)
        menus += "</menu>";
    menus += "</menus>";
    ASSERT_EQ(LoadSections(menus), 0);
    // Menus below the bound are left out while the load still succeeds. The test needs kDepth to
    // be greater than kMaxMenuDepth, or nothing would be cut.
    EXPECT_EQ(db.GetMenuCount(), CParDatabase::kMaxMenuDepth);
    EXPECT_TRUE(ReportMentions(QStringLiteral("nested deeper than")));
    int depth = 0;
    // Each level has a single child, so following firstChild alone visits the whole tree.
    for (const MenuTreeNode* n = db.GetMenuTree(); n; n = n->firstChild)
        ++depth;
    EXPECT_EQ(depth, CParDatabase::kMaxMenuDepth);
}

} // namespace
