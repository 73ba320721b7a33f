// The golden template and configuration, loaded and dumped. The dumps show
// every table, so a change anywhere in loading shows up here; rewrite them
// with ULVEK_UPDATE_GOLDEN=1 and read the diff before keeping it.
#include "tests/common/TestSupport.h"
#include "tests/database/LoaderDump.h"
#include "tests/database/LoaderTestSupport.h"

#include <gtest/gtest.h>

using namespace loadertest;

namespace {

class LoaderGolden : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.catalog = testDataPath(QStringLiteral("database"));
        db.SetLoaderHost(&host);
    }

    RecordingHost host;
    CParDatabase db;
};

TEST_F(LoaderGolden, TemplateMatchesItsDump)
{
    ASSERT_EQ(db.LoadTemplate(testDataPath(QStringLiteral("database/golden.qvt"))), 0);
    const QString diff = CompareWithGolden(
        DumpDatabase(db, host.catalog), testDataPath(QStringLiteral("database/golden.qvt.dump")));
    EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
}

TEST_F(LoaderGolden, ConfigurationMatchesItsDump)
{
    ASSERT_EQ(db.LoadTemplate(testDataPath(QStringLiteral("database/golden.uln"))), 0);
    const QString diff = CompareWithGolden(
        DumpDatabase(db, host.catalog), testDataPath(QStringLiteral("database/golden.uln.dump")));
    EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
}

// The points of the golden files that matter most, stated outright so that a
// careless golden update cannot hide them.
TEST_F(LoaderGolden, ConfigurationKeyPoints)
{
    ASSERT_EQ(db.LoadTemplate(testDataPath(QStringLiteral("database/golden.uln"))), 0);
    EXPECT_TRUE(db.IsLoaded());
    EXPECT_FALSE(db.IsBareTemplate());

    // The duplicate ipa 12 replaced the first definition in its row.
    ASSERT_EQ(db.GetParCount(true), 7);
    const DBPARS* speed = db.GetParAt(0);
    EXPECT_EQ(speed->ipa, 12);
    EXPECT_EQ(RecText(speed->name), u"Speed2");

    // stringex with a configuration value keeps it.
    EXPECT_EQ(RecText(db.GetParByIpa(19)->valStr), u"configured text");
    // stringex without one gets its default text.
    EXPECT_EQ(RecText(db.GetParByIpa(14)->valStr), u"hello");
    // No default and no configuration value shows "0".
    EXPECT_EQ(RecText(db.GetParByIpa(15)->valStr), u"0");
    // A value that cannot be decoded keeps the default; the load goes on.
    EXPECT_EQ(RecText(db.GetParByIpa(16)->valStr), u"secret");
    const std::vector<ShownMessage> shown = ShownMessages(db);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("Pass (16)"))) << shown[0].text.toStdString();

    // Line breaks of any form become CR LF pairs.
    EXPECT_EQ(db.GetNote(), QStringLiteral("first line\r\nsecond line\r\nthird line\r\nfourth line"));
    // The last target wins.
    EXPECT_EQ(db.GetConnection(), QStringLiteral("ModbusTCP:2,500#TCPIP:10.0.0.5,1502"));
    // Configuration variables: the template's template="no" one is not taken,
    // an empty value is not stored.
    EXPECT_EQ(db.ConfigVars().value(QStringLiteral("cfgVar")), QStringLiteral("configured"));
    EXPECT_FALSE(db.ConfigVars().contains(QStringLiteral("emptyVar")));
    // The template's recipes are ignored, the configuration's are read.
    ASSERT_EQ(db.GetRecipeCount(), 1);
    EXPECT_EQ(db.GetRecipeAt(0)->name, QStringLiteral("Config recipe"));
}

TEST_F(LoaderGolden, BareTemplateReadsItsRecipesAndConfigurationVariables)
{
    ASSERT_EQ(db.LoadTemplate(testDataPath(QStringLiteral("database/golden.qvt"))), 0);
    EXPECT_TRUE(db.IsBareTemplate());
    ASSERT_EQ(db.GetRecipeCount(), 1);
    EXPECT_EQ(db.GetRecipeAt(0)->name, QStringLiteral("Template recipe"));
    EXPECT_EQ(db.ConfigVars().value(QStringLiteral("cfgVar")), QStringLiteral("bare default"));
    // Read from element text although the options come after the variables.
    EXPECT_EQ(db.GetVar(QStringLiteral("tplVar")), QStringLiteral("from element text"));
}

// Loading again, after other files and after Clear, gives the same tables:
// nothing of an earlier load survives (and, under LeakSanitizer, nothing leaks).
TEST_F(LoaderGolden, ReloadAfterOtherLoadsAndClearIsIdentical)
{
    const QString uln = testDataPath(QStringLiteral("database/golden.uln"));
    const QString qvt = testDataPath(QStringLiteral("database/golden.qvt"));
    ASSERT_EQ(db.LoadTemplate(uln), 0);
    const QString first = DumpDatabase(db, host.catalog);
    ASSERT_EQ(db.LoadTemplate(qvt), 0);
    db.Clear();
    ASSERT_EQ(db.LoadTemplate(uln), 0);
    EXPECT_EQ(DumpDatabase(db, host.catalog), first);
    db.Unload();
    EXPECT_EQ(db.GetParCount(true), 0);
    EXPECT_EQ(db.GetRecipeCount(), 0);
}

} // namespace

namespace {

// The golden configuration saved and loaded again, three times over, in a
// catalog folder of its own: every table, value, password, note and variable
// comes back the same (the note does not grow a CR per cycle).
TEST_F(LoaderGolden, SaveAndLoadCyclesChangeNothing)
{
    QTemporaryDir catalog;
    ASSERT_TRUE(catalog.isValid());
    for (const char* name : { "golden.qvt", "golden.uln" })
        ASSERT_TRUE(QFile::copy(testDataPath(QStringLiteral("database/") + QLatin1String(name)),
            catalog.path() + u'/' + QLatin1String(name)));
    host.catalog = catalog.path();
    const QString uln = catalog.path() + QStringLiteral("/golden.uln");
    ASSERT_EQ(db.LoadTemplate(uln), 0);
    // The first load reports the value that did not decode; later ones have none.
    QString first;
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_TRUE(db.SaveConfiguration(uln)) << "cycle " << cycle;
        ASSERT_EQ(db.LoadTemplate(uln), 0) << "cycle " << cycle;
        const QString dump = DumpDatabase(db, catalog.path());
        if (cycle == 0)
            first = dump;
        else
            EXPECT_EQ(dump, first) << "cycle " << cycle;
    }
    EXPECT_EQ(db.GetNote(), QStringLiteral("first line\r\nsecond line\r\nthird line\r\nfourth line"));
    EXPECT_EQ(RecText(db.GetParByIpa(16)->valStr), u"secret");
    EXPECT_EQ(RecText(db.GetParByIpa(19)->valStr), u"configured text");
}

} // namespace
