// How parameter values are written into configuration and recipe files and
// read back: float parameters as the single the drive keeps, in its shortest
// text; other numbers exactly; string4 parameters as their characters.
#include "database/LoaderNumbers.h"
#include "tests/database/LoaderTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

using namespace loadertest;

namespace {

// Builds a record with only the types and the scaling set; the empty braces zero everything else.
// The default scale of 1 and offset of 0 leave a value as it is.
DBPARS Par(int typePar, int typeTarg, double scale = 1, double offs = 0)
{
    DBPARS p {};
    p.typePar = typePar;
    p.typeTarg = typeTarg;
    p.scale = scale;
    p.offs = offs;
    return p;
}

// One value's way into a file and back. The field back differs from value where the text is read
// as a single: a typed 0.85 comes back as double(0.85f).
struct TextRow {
    const char* why;
    DBPARS par;
    double value;
    const char* text; // what the file gets
    double back; // what reading the text gives
};

void PrintTo(const TextRow& c, std::ostream* os)
{
    *os << c.why;
}

class ValueTexts : public ::testing::TestWithParam<TextRow> { };

// Writes the value, reads the text and writes the result again. The numbers are compared exactly,
// without a tolerance, because a last digit that drifts would change the file with each save.
TEST_P(ValueTexts, WrittenAndReadBack)
{
    const TextRow& r = GetParam();
    const QString text = CParDatabase::ValueText(r.par, r.value);
    EXPECT_EQ(text, QString::fromLatin1(r.text)) << r.why;
    EXPECT_EQ(CParDatabase::ValueOfText(r.par, text), r.back) << r.why;
    // Written again, the value read back gives the same text.
    EXPECT_EQ(CParDatabase::ValueText(r.par, r.back), QString::fromLatin1(r.text)) << r.why;
}

const DBPARS kSingle = Par(PT_FLOAT, PT_FLOAT);
// With a scale of 10 the drive holds ten times the value: 0.085 here is the single 0.85 there, so
// rounding to a single has to happen on the scaled number.
const DBPARS kTenths = Par(PT_FLOAT, PT_FLOAT, 10);
// The drive holds an integer here, so the value never passes through a single and stays a double.
const DBPARS kShortTenths = Par(PT_FLOAT, PT_SHORT, 10);
const DBPARS kVirtual = Par(PT_FLOAT, PT_VIRTUAL);

// Widened to a double, 0.85f is 0.8500000238418579. The drive's float parameter shortens that to
// "0.85", while the program-only one keeps all the digits, as no single stands behind it. The sum
// 0.1 + 0.2 is no widened single, so its 17 digits are written out and read back unchanged. Tests
// are named by row number, since the descriptions hold spaces that test names may not.
INSTANTIATE_TEST_SUITE_P(Values, ValueTexts,
    ::testing::Values(
        TextRow { "a single read from the drive", kSingle, double(0.85f), "0.85", double(0.85f) },
        TextRow { "a single of eight digits", kSingle, double(123456.79f), "123456.79", double(123456.79f) },
        TextRow { "a small single", kSingle, double(1e-7f), "1e-07", double(1e-7f) },
        TextRow { "a whole single", kSingle, 16777216, "16777216", 16777216 },
        TextRow { "a large single", kSingle, double(1e20f), "1e+20", double(1e20f) },
        TextRow { "no value: the largest float", kSingle, double(FLT_MAX), "3.4028235e+38", double(FLT_MAX) },
        TextRow { "a typed value, not yet a single: its own short text, read as the single", kSingle, 0.85,
            "0.85", double(0.85f) },
        TextRow {
            "a double of many digits stays exact", kSingle, 0.1 + 0.2, "0.30000000000000004", 0.1 + 0.2 },
        TextRow { "a scaled single: the drive's single divided by the scale", kTenths, double(0.85f) / 10,
            "0.085", double(0.85f) / 10 },
        TextRow { "a float value of an integer drive type is a double", kShortTenths, 0.1, "0.1", 0.1 },
        TextRow { "a program-only float is a double", kVirtual, double(0.85f), "0.8500000238418579",
            double(0.85f) }),
    [](const auto& info) { return "row" + std::to_string(info.index); });

// Covers texts that ValueText itself would not write: the long form, surrounding spaces, trailing
// letters, no number at all, which gives 0, and a number too large for a double, which gives
// infinity. The last line shows the contrast: for a program-only float "0.85" stays the double.
TEST(ValueTexts, TheLongFormOfASingleReadsAsTheShortOne)
{
    EXPECT_EQ(CParDatabase::ValueOfText(kSingle, u"0.8500000238418579"), double(0.85f));
    EXPECT_EQ(CParDatabase::ValueOfText(kSingle, u" 0.85 "), double(0.85f));
    EXPECT_EQ(CParDatabase::ValueOfText(kSingle, u"12abc"), 12) << "what the loader accepts stays";
    EXPECT_EQ(CParDatabase::ValueOfText(kSingle, u"abc"), 0);
    EXPECT_TRUE(std::isinf(CParDatabase::ValueOfText(kSingle, u"1e400")));
    EXPECT_EQ(CParDatabase::ValueOfText(kVirtual, u"0.85"), 0.85);
}

// Expected answer for one pair of types. Both matter: string4 is saved as text when the target is
// string4 or virtual, but as a number when the target is an integer type.
struct TextKindRow {
    int typePar, typeTarg;
    bool text;
};

void PrintTo(const TextKindRow& c, std::ostream* os)
{
    *os << "typePar " << c.typePar << ", typeTarg " << c.typeTarg;
}

class SavedAsText : public ::testing::TestWithParam<TextKindRow> { };

TEST_P(SavedAsText, ByTheTypes)
{
    const TextKindRow& r = GetParam();
    EXPECT_EQ(CParDatabase::IsSavedAsText(Par(r.typePar, r.typeTarg)), r.text);
}

INSTANTIATE_TEST_SUITE_P(Types, SavedAsText,
    ::testing::Values(TextKindRow { PT_STRINGEX, PT_STRINGEX, true },
        TextKindRow { PT_STRING4, PT_STRING4, true }, TextKindRow { PT_STRING4, PT_VIRTUAL, true },
        TextKindRow { PT_STRING4, PT_UNSIGNEDINT, false }, // the characters live in the number's bytes
        TextKindRow { PT_STRING4, PT_SHORT, false }, TextKindRow { PT_FLOAT, PT_FLOAT, false },
        TextKindRow { PT_UNSIGNEDSHORT, PT_UNSIGNEDSHORT, false }));

const QByteArray kParameters = R"(
  <par ipa="1" name="Unit" typepar="string4" typetarg="string4" defval="rpm"/>
  <par ipa="2" name="CosPhi" typepar="float" typetarg="float" defval="0.85"/>
  <par ipa="3" name="Current" typepar="float" typetarg="unsignedShort" scale="10" defval="2.8"/>)";

// Starts each test with the three parameters above loaded: a string4, a plain float and a float
// that the drive keeps as an integer of tenths.
class FileValues : public LoaderFixture {
protected:
    void SetUp() override
    {
        LoaderFixture::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no test looks up
        // parameters that were not loaded.
        ASSERT_EQ(LoadTemplateText(TemplateWith(kParameters)), 0);
    }
    // Returns the bytes as read back from disk and leaves the file's place in path, so a test can
    // load what it just saved. Calling it again with the same name replaces the file.
    QByteArray Save(const QString& name = QStringLiteral("c.uln"))
    {
        path = dir.path() + u'/' + name;
        EXPECT_TRUE(db.SaveConfiguration(path)) << db.GetLastSaveError().toStdString();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    // Looks the record up on each call, so after a reload P(1) gives the record of the new load
    // and not a pointer kept from before it.
    DBPARS* P(int ipa) { return db.GetParByIpa(ipa); }
    QString path;
};

TEST_F(FileValues, ConfigurationKeepsString4TextsAndShortSingles)
{
    SetRecText(P(1)->valStr, u"kW");
    // The characters lie in the number's bytes, the first one lowest: 'k' is 107 and 'W' is 87, so
    // "kW" is 107 + 87 * 256 = 22379.
    P(1)->val = 'k' | 'W' << 8;
    P(2)->val = double(0.9f); // as read from the drive
    P(3)->val = 12.3; // 123 / 10
    const int id = db.AddRecipe();
    ASSERT_TRUE(db.AddParToRecipe(P(1), id));
    ASSERT_TRUE(db.AddParToRecipe(P(2), id));
    // Only the text is set, not the number. After the reload the item's value must be 'H' | 'z' <<
    // 8, which shows that loading derives it from the text.
    db.FindRecipeItem(id, 1)->text = QStringLiteral("Hz");
    db.FindRecipeItem(id, 2)->value = double(0.35f);

    const QByteArray bytes = Save();
    // Parameter values are written as parval elements and recipe items as par elements, so the two
    // checks for each parameter cannot match each other's line.
    EXPECT_TRUE(bytes.contains("<parval ipa=\"1\">kW</parval>")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("<parval ipa=\"2\">0.9</parval>")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("<parval ipa=\"3\">12.3</parval>")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("<par ipa=\"1\">Hz</par>")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("<par ipa=\"2\">0.35</par>")) << bytes.constData();

    ASSERT_EQ(db.LoadTemplate(path), 0);
    EXPECT_EQ(RecText(P(1)->valStr), QStringLiteral("kW"));
    EXPECT_EQ(P(1)->val, 'k' | 'W' << 8);
    EXPECT_EQ(P(2)->val, double(0.9f));
    EXPECT_EQ(P(3)->val, 12.3);
    const DBRECIPE* recipe = db.FindRecipe(50001);
    ASSERT_NE(recipe, nullptr);
    // The size is checked as well, so an item that was doubled on loading would show.
    ASSERT_EQ(recipe->items.size(), 2u);
    EXPECT_EQ(db.FindRecipeItem(50001, 1)->text, QStringLiteral("Hz"));
    EXPECT_EQ(db.FindRecipeItem(50001, 1)->value, 'H' | 'z' << 8);
    EXPECT_EQ(db.FindRecipeItem(50001, 2)->value, double(0.35f));
    EXPECT_EQ(Save(), bytes) << "saved again byte for byte";
}

TEST_F(FileValues, RecipeFileKeepsString4TextsAndShortSingles)
{
    const int id = db.AddRecipe();
    ASSERT_TRUE(db.AddParToRecipe(P(1), id));
    ASSERT_TRUE(db.AddParToRecipe(P(2), id));
    db.FindRecipeItem(id, 1)->text = QStringLiteral("bar");
    db.FindRecipeItem(id, 2)->value = double(0.85f);
    const QString file = dir.path() + QStringLiteral("/r.qvr");
    // The two calls report success differently: saving returns 0, loading below returns true.
    ASSERT_EQ(db.SaveRecipeFile(id, file, nullptr), 0) << db.GetLastSaveError().toStdString();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.contains("<par ipa=\"1\">bar</par>")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("<par ipa=\"2\">0.85</par>")) << bytes.constData();

    ASSERT_TRUE(db.LoadRecipeFile(file));
    // Loading adds a recipe next to the one still in memory, under the next id, so the checks
    // below see what came from the file and not the original.
    const DBRECIPE* loaded = db.FindRecipe(id + 1);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(db.FindRecipeItem(id + 1, 1)->text, QStringLiteral("bar"));
    // Three characters fill three bytes: 98 + 97 * 256 + 114 * 65536 = 7496034.
    EXPECT_EQ(db.FindRecipeItem(id + 1, 1)->value, 'b' | 'a' << 8 | 'r' << 16);
    EXPECT_EQ(db.FindRecipeItem(id + 1, 2)->value, double(0.85f));
}

} // namespace
