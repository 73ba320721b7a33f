// Load, save, load and save again: both saved files are byte for byte equal
// and the database after each reload is the same, on the golden fixtures, on
// the table fixture with edited values and on a generated 10,000-parameter
// template.
#include "tests/common/TemplateGenerator.h"
#include "tests/common/TestSupport.h"
#include "tests/database/LoaderDump.h"
#include "tests/database/LoaderTestSupport.h"

#include <QFile>

#include <ostream>

#include <gtest/gtest.h>

using namespace loadertest;

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

struct ParValue {
    int ipa;
    QString valStr;
    double val;
    bool operator==(const ParValue& o) const
    {
        return ipa == o.ipa && valStr == o.valStr && (val == o.val || (val != val && o.val != o.val));
    }
};

void PrintTo(const ParValue& v, std::ostream* os)
{
    *os << v.ipa << "=" << v.val << "/\"" << v.valStr.toStdString() << "\"";
}

// "" when equal, else the first parameter that differs.
std::string Difference(const std::vector<ParValue>& a, const std::vector<ParValue>& b)
{
    if (a.size() != b.size())
        return "counts " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i]))
            return ::testing::PrintToString(a[i]) + " and " + ::testing::PrintToString(b[i]);
    }
    return {};
}

std::vector<ParValue> Values(CParDatabase& db, bool textsToo)
{
    std::vector<ParValue> out;
    for (int row = 0; row < db.GetParCount(true); ++row) {
        const DBPARS* p = db.GetParAt(row);
        // Numbers keep their value; their text may take the shortest form.
        const bool text = textsToo || p->typePar == PT_STRINGEX || p->passwordIpa != -1;
        out.push_back({ p->ipa, text ? RecText(p->valStr) : QString(), p->val });
    }
    return out;
}

class RoundTrip : public LoaderFixture {
protected:
    QString Copy(const QString& fixture)
    {
        const QString target = dir.path() + u'/' + QFileInfo(fixture).fileName();
        EXPECT_TRUE(QFile::copy(testDataPath(fixture), target)) << fixture.toStdString();
        return target;
    }
    // Saves what is loaded as "rt.uln", twice with a load between; checks
    // both files and both loads are equal.
    void SaveLoadSave()
    {
        const QString cfg = dir.path() + QStringLiteral("/rt.uln");
        const std::vector<ParValue> loaded = Values(db, false);
        const int recipes = db.GetRecipeCount();

        ASSERT_TRUE(db.SaveConfiguration(cfg)) << db.GetLastSaveError().toStdString();
        const QByteArray first = ReadAll(cfg);
        ASSERT_EQ(db.LoadTemplate(cfg), 0);
        EXPECT_EQ(Difference(Values(db, false), loaded), "");
        EXPECT_EQ(db.GetRecipeCount(), recipes);
        const QString dumpFirst = DumpDatabase(db, dir.path());
        const std::vector<ParValue> reloaded = Values(db, true);

        ASSERT_TRUE(db.SaveConfiguration(cfg)) << db.GetLastSaveError().toStdString();
        const QByteArray second = ReadAll(cfg);
        EXPECT_EQ(first, second);
        ASSERT_EQ(db.LoadTemplate(cfg), 0);
        EXPECT_EQ(Difference(Values(db, true), reloaded), "");
        EXPECT_EQ(DumpDatabase(db, dir.path()), dumpFirst);
    }
};

TEST_F(RoundTrip, GoldenTemplate)
{
    ASSERT_EQ(db.LoadTemplate(Copy(QStringLiteral("database/golden.qvt"))), 0);
    SaveLoadSave();
    // The template's configuration variable and recipe went into the file.
    EXPECT_EQ(db.GetVar(QStringLiteral("cfgVar")), QStringLiteral("bare default"));
    EXPECT_EQ(db.GetRecipeCount(), 1);
}

TEST_F(RoundTrip, GoldenConfiguration)
{
    Copy(QStringLiteral("database/golden.qvt"));
    ASSERT_EQ(db.LoadTemplate(Copy(QStringLiteral("database/golden.uln"))), 0);
    const QString note = db.GetNote();
    SaveLoadSave();
    EXPECT_EQ(db.GetNote(), note);
    EXPECT_EQ(db.GetConnection(), QStringLiteral("ModbusTCP:2,500#TCPIP:10.0.0.5,1502"));
}

TEST_F(RoundTrip, EditedTablesFixture)
{
    ASSERT_EQ(db.LoadTemplate(Copy(QStringLiteral("database/tables.qvt"))), 0);
    // Values of every kind, a password under a non-default key, recipes with
    // a password item, variables with markup, a note with line breaks.
    db.GetParByIpa(3)->val = 90210;
    SetRecText(db.GetParByIpa(3)->valStr, u"90210");
    SetRecText(db.GetParByIpa(4)->valStr, u"p@ss w0");
    db.GetParByIpa(2)->val = 0.1 + 0.2;
    SetRecText(db.GetParByIpa(5)->valStr, u"<tag> & \"quotes\"");
    const int id = db.AddRecipe();
    ASSERT_TRUE(db.AddParToRecipe(db.GetParByIpa(4), id));
    ASSERT_TRUE(db.AddParToRecipe(db.GetParByIpa(2), id));
    db.FindRecipeItem(id, 4)->text = QStringLiteral("rcp pass");
    db.FindRecipeItem(id, 2)->value = 1e-7;
    ASSERT_TRUE(db.CreateVar(QStringLiteral("x<y"), true));
    ASSERT_TRUE(db.SetVar(QStringLiteral("x<y"), Variant(QStringLiteral("a&b"))));
    db.SetNote(QStringLiteral("line 1\r\nline 2\r\n\r\nline 4"));
    SaveLoadSave();
    EXPECT_EQ(RecText(db.GetParByIpa(4)->valStr), QStringLiteral("p@ss w0"));
    EXPECT_EQ(db.FindRecipeItem(id, 4)->text, QStringLiteral("rcp pass"));
    // Parameter 2 is a float on the drive: its value is the single there.
    EXPECT_EQ(db.FindRecipeItem(id, 2)->value, double(1e-7f));
    EXPECT_EQ(db.GetVar(QStringLiteral("x<y")), QStringLiteral("a&b"));
    EXPECT_EQ(db.GetNote(), QStringLiteral("line 1\r\nline 2\r\n\r\nline 4"));
}

TEST_F(RoundTrip, GeneratedTemplateOfTenThousandParameters)
{
    const QString path = dir.path() + QStringLiteral("/generated.qvt");
    ASSERT_TRUE(ulvek::testing::writeTemplate(path, ulvek::testing::TemplateShape {}));
    ASSERT_EQ(db.LoadTemplate(path), 0);
    ASSERT_EQ(db.GetParCount(true), 10000);
    // Some values away from their defaults.
    // Some values away from their defaults (text and number together: an
    // enum20 parameter carries code 20 and is saved by its text).
    for (int row = 0; row < db.GetParCount(true); row += 7) {
        db.GetParAt(row)->val = row / 3.0;
        SetRecText(db.GetParAt(row)->valStr, CParDatabase::NumberText(row / 3.0));
    }
    SaveLoadSave();
}

} // namespace
