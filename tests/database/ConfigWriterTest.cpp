// The configuration writer: layout, what is left out, CDATA variables, the
// bare-template flag, failed saves and the number texts.
#include "database/LoaderNumbers.h"
#include "tests/database/LoaderTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace loadertest;

namespace {

// Three ordinary parameters and two password texts. The password attribute of parameters 4 and 5
// names parameter 3, whose value goes into the coding. The two have different string lengths, so
// that one can be coded and the other cannot.
const QByteArray kParameters = R"(
  <par ipa="1" name="Ratio" typepar="float" typetarg="float" defval="0.5"/>
  <par ipa="2" name="Label" typepar="stringex20" typetarg="stringex20" defval="lbl"/>
  <par ipa="3" name="Serial" typepar="unsignedInt" typetarg="unsignedInt" defval="0"/>
  <par ipa="4" name="Code" typepar="stringex8" typetarg="stringex8" defval="none" password="3"/>
  <par ipa="5" name="Long" typepar="stringex10" typetarg="stringex10" defval="none" password="3"/>)";

class WriterFixture : public LoaderFixture {
protected:
    // An ASSERT inside a helper ends just the helper, so the calling test goes on after a failed
    // load.
    void LoadBare(const QByteArray& moreSections = {}, const QString& name = QStringLiteral("t.qvt"))
    {
        ASSERT_EQ(LoadTemplateText(TemplateWith(kParameters, moreSections), name), 0);
    }
    // Saves into the catalog folder and parses the result.
    CZelXmlNode Save(const QString& name = QStringLiteral("c.uln"))
    {
        // path, bytes and saved outlive the call: tests load path again, search bytes for raw
        // text, and read saved through At and Count, which therefore see the latest save.
        path = dir.path() + u'/' + name;
        // The name may contain folders, as configs/c.uln does, so they are created before the
        // save.
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(db.SaveConfiguration(path)) << db.GetLastSaveError().toStdString();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        bytes = file.readAll();
        EXPECT_TRUE(saved.LoadFromBuffer(bytes)) << saved.LastError().toStdString();
        return saved.GetRootNode();
    }
    QString At(const QString& xpath)
    {
        CZelXmlNode node;
        // A missing node gives a marker text, so comparing with an empty string passes only if the
        // element or attribute is there.
        return saved.GoToXPath(xpath, node) == 0 ? node.Text() : QStringLiteral("<absent>");
    }
    int Count(const QString& xpath) { return int(saved.SelectNodes(xpath).size()); }

    QString path;
    QByteArray bytes;
    CZelXml saved;
};

TEST_F(WriterFixture, LayoutOfAnEmptyConfiguration)
{
    LoadBare();
    const CZelXmlNode root = Save();
    QStringList children;
    for (const CZelXmlNode& child : root.ChildElements())
        children << child.Name();
    // Comparing whole lists fixes the order of the sections as well as their presence.
    EXPECT_EQ(children, (QStringList { "template", "variables", "recipes", "targets", "note", "uservars" }));
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << bytes.constData();
    EXPECT_EQ(At(QStringLiteral("/configuration/template")), QStringLiteral("t.qvt"));
    EXPECT_EQ(At(QStringLiteral("/configuration/template/@name")), QStringLiteral("DEV"));
    EXPECT_EQ(Count(QStringLiteral("/configuration/recipes/*")), 0);
    EXPECT_EQ(Count(QStringLiteral("/configuration/uservars/*")), 0);
    EXPECT_EQ(At(QStringLiteral("/configuration/note")), QString());
    EXPECT_EQ(Count(QStringLiteral("/configuration/targets/target")), 1);
    EXPECT_EQ(At(QStringLiteral("/configuration/targets/target/@connection")), QString());
    // Both password parameters are at their default: no line for them.
    EXPECT_EQ(Count(QStringLiteral("/configuration/variables/parval")), 3);
    EXPECT_EQ(At(QStringLiteral("/configuration/variables/parval[@ipa='1']")), QStringLiteral("0.5"));
    EXPECT_EQ(At(QStringLiteral("/configuration/variables/parval[@ipa='2']")), QStringLiteral("lbl"));
}

TEST_F(WriterFixture, TemplateIsNamedRelativeToTheCatalog)
{
    LoadBare({}, QStringLiteral("drives/sub/t.qvt"));
    Save(QStringLiteral("configs/c.uln"));
    // A name relative to the configuration's own folder would have to climb out of configs first.
    // The expected one starts at the catalog folder, and the load after it shows that it resolves
    // from there.
    EXPECT_EQ(At(QStringLiteral("/configuration/template")), QStringLiteral("drives/sub/t.qvt"));
    EXPECT_EQ(db.LoadTemplate(path), 0);
}

TEST_F(WriterFixture, PasswordsAreNeverWrittenPlain)
{
    LoadBare();
    // The key value must be set before the save. It is written to the same file as an ordinary
    // value, and the reload needs it to decode parameter 4.
    db.GetParByIpa(3)->val = 4321;
    SetRecText(db.GetParByIpa(4)->valStr, u"hunter2");
    SetRecText(db.GetParByIpa(5)->valStr, u"toolong10");
    const int id = db.AddRecipe();
    ASSERT_TRUE(db.AddParToRecipe(db.GetParByIpa(4), id)); // at its default text
    Save();
    EXPECT_FALSE(bytes.contains("hunter2")) << bytes.constData();
    EXPECT_FALSE(bytes.contains("toolong10")) << bytes.constData();
    const QString stored = At(QStringLiteral("/configuration/variables/parval[@ipa='4']"));
    // The seven characters of this password take 16 in the coded form, which is also the length of
    // the default form checked below.
    EXPECT_EQ(stored.size(), 16);
    // A password of another length cannot be coded: it is left out.
    EXPECT_EQ(Count(QStringLiteral("/configuration/variables/parval[@ipa='5']")), 0);
    // The recipe item at its default keeps its place, in the default form.
    EXPECT_EQ(At(QStringLiteral("/configuration/recipes/recipe/par[@ipa='4']")), QString(16, QChar(0xFF)));

    ASSERT_EQ(db.LoadTemplate(path), 0);
    // The text comes back from the coded form and the key value in the file. The recipe item
    // returns as the default text, not as the parameter's current password.
    EXPECT_EQ(RecText(db.GetParByIpa(4)->valStr), QStringLiteral("hunter2"));
    EXPECT_EQ(db.FindRecipe(50001)->items.at(0).text, QStringLiteral("none"));
}

TEST_F(WriterFixture, VariablesAsAttributesOrCData)
{
    // Both passes use the same database object, so the second also shows that the option takes
    // effect on a fresh load.
    for (bool cdata : { false, true }) {
        LoadBare(cdata ? "<options><option name=\"NEWSCRIPTVAR\"/></options>" : "");
        ASSERT_TRUE(db.CreateVar(QStringLiteral("perm"), true));
        // The value holds characters that need escaping in an attribute, and also the sequence
        // that ends a CDATA section, so neither form can carry it unchanged.
        ASSERT_TRUE(db.SetVar(QStringLiteral("perm"), Variant(QStringLiteral("a<b & c]]>d"))));
        ASSERT_TRUE(db.CreateVar(QStringLiteral("temp"), false));
        db.SetTemplateVar(QStringLiteral("tpl"), QStringLiteral("x"));
        Save();
        // Three variables exist by now, but just the permanent one is saved; the temporary one and
        // the template's own stay out.
        EXPECT_EQ(Count(QStringLiteral("/configuration/uservars/var")), 1);
        EXPECT_EQ(bytes.contains("<![CDATA[a<b & c"), cdata) << bytes.constData();
        ASSERT_EQ(db.LoadTemplate(path), 0);
        EXPECT_EQ(db.GetVar(QStringLiteral("perm")), QStringLiteral("a<b & c]]>d")) << cdata;
        EXPECT_EQ(db.GetVar(QStringLiteral("temp")), QString());
    }
}

TEST_F(WriterFixture, SavingABareTemplateKeepsItsVariablesAndRecipes)
{
    LoadBare(R"(<uservars><var name="cfg" value="1" template="no"/><var name="tpl" value="2"/></uservars>
               <recipes><recipe name="R"><par ipa="1">0.25</par></recipe></recipes>)");
    // The template was loaded directly, without a configuration around it. The first successful
    // save ends that state, as the check after Save shows.
    ASSERT_TRUE(db.IsBareTemplate());
    Save();
    EXPECT_FALSE(db.IsBareTemplate());
    // The variable marked template="no" moves into the configuration. At returns the first match,
    // so tpl would show up here if it were written ahead of it.
    EXPECT_EQ(At(QStringLiteral("/configuration/uservars/var/@name")), QStringLiteral("cfg"));
    EXPECT_EQ(At(QStringLiteral("/configuration/recipes/recipe/par[@ipa='1']")), QStringLiteral("0.25"));
    EXPECT_EQ(At(QStringLiteral("/configuration/recipes/recipe/@name")), QStringLiteral("R"));
}

TEST_F(WriterFixture, FailedSaveIsReportedAndKeepsTheBareFlag)
{
    LoadBare();
    Write(QStringLiteral("blocker"), "a file where a folder should be");
    // A regular file stands where the parent folder would have to be, so the save fails whatever
    // rights the test process has. The fixture's Save cannot be used, because it expects success.
    EXPECT_FALSE(db.SaveConfiguration(dir.path() + QStringLiteral("/blocker/c.uln")));
    EXPECT_TRUE(db.IsBareTemplate());
    EXPECT_TRUE(db.GetLastSaveError().contains(QStringLiteral("blocker")))
        << db.GetLastSaveError().toStdString();
    // This call reports failure as 1, where SaveConfiguration returns false.
    EXPECT_EQ(db.WriteConfiguration(dir.path() + QStringLiteral("/blocker/c.uln")), 1);
}

TEST_F(WriterFixture, NoteAndConnection)
{
    LoadBare();
    db.SetNote(QStringLiteral("one\r\ntwo\r\nthree"));
    db.SetConnection(QStringLiteral("ModbusTCP:1,1000#TCPIP:127.0.0.1,502"));
    Save();
    // One form of line break in the file, CR LF again when loaded.
    EXPECT_FALSE(bytes.contains("&#13;")) << bytes.constData();
    // A carriage return kept in the XML would be written as a character reference, so the file
    // holds bare line feeds and the loader restores the pairs.
    EXPECT_EQ(At(QStringLiteral("/configuration/note")), QStringLiteral("one\ntwo\nthree"));
    ASSERT_EQ(db.LoadTemplate(path), 0);
    EXPECT_EQ(db.GetNote(), QStringLiteral("one\r\ntwo\r\nthree"));
    EXPECT_EQ(db.GetConnection(), QStringLiteral("ModbusTCP:1,1000#TCPIP:127.0.0.1,502"));
}

// ---- numbers ----

class NumberTexts : public ::testing::TestWithParam<double> { };

TEST_P(NumberTexts, ReadBackToTheSameDouble)
{
    const QString text = CParDatabase::NumberText(GetParam());
    // The comparison is exact, without a tolerance, so the text must carry enough digits to
    // identify the double. Reading stops at a comma, which is why a decimal comma would lose the
    // fraction.
    EXPECT_EQ(dbtext::LeadingDouble(text), GetParam()) << text.toStdString();
    EXPECT_FALSE(text.contains(u',')) << text.toStdString();
}

// The values include the smallest denormal, the largest double and a whole number above 2^53,
// where neighbouring doubles are 16 apart.
INSTANTIATE_TEST_SUITE_P(Doubles, NumberTexts,
    ::testing::Values(0.0, 1.0, -0.5, 0.1, 1.0 / 3.0, 1e20, -1e15, 123456789012345678.0,
        3.4028234663852886e38, std::numeric_limits<double>::max(), 1e-300,
        std::numeric_limits<double>::denorm_min(), 99999999999999.0));

TEST(NumberText, WholeNumbersAsIntegers)
{
    EXPECT_EQ(CParDatabase::NumberText(5), QStringLiteral("5"));
    EXPECT_EQ(CParDatabase::NumberText(-1200), QStringLiteral("-1200"));
    EXPECT_EQ(CParDatabase::NumberText(0.25), QStringLiteral("0.25"));
    // A whole number as large as this is written with an exponent rather than as a row of digits.
    EXPECT_EQ(CParDatabase::NumberText(1e20), QStringLiteral("1e+20"));
}

} // namespace
