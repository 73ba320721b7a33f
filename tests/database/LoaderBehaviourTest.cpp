// How a load depends (and does not depend) on what came before it, the note
// over save and load cycles, the dictionary calls, finishing the tables, and
// the small readers the loader is made of.
#include "database/ConnectionProfile.h"
#include "database/LoaderNumbers.h"
#include "platform/Trace.h"
#include "tests/common/TemplateGenerator.h"
#include "tests/database/LoaderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace loadertest;

namespace {

// ---- options ----

const QByteArray kVarsSection
    = R"(<uservars><var name="v" value="from attribute">from text</var></uservars>)";

// The variable carries different texts in its attribute and its content, so the value read tells
// which mode was in force. The options come later in the document than the variable, so handling
// the sections strictly in file order would give the attribute.
TEST_F(LoaderFixture, OptionsAfterVariablesStillApplyToThem)
{
    ASSERT_EQ(LoadTemplateText(
                  TemplateWith({}, kVarsSection + "<options><option name=\"NEWSCRIPTVAR\"/></options>")),
        0);
    EXPECT_EQ(db.GetVar(QStringLiteral("v")), QStringLiteral("from text"));
}

// One database object loads both templates. The first moves three options away from their defaults
// and the second names none, so a setting left over from the first load would show in one of the
// three checks.
TEST_F(LoaderFixture, OptionsOfTheTemplateBeforeDoNotCarryOver)
{
    ASSERT_EQ(LoadTemplateText(TemplateWith({},
                                   "<options><option name=\"NEWSCRIPTVAR\"/>"
                                   "<option name=\"COMBOEDIT\"/><option name=\"SENDVARIANT\" "
                                   "value=\"0\"/></options>"),
                  QStringLiteral("a.qvt")),
        0);
    ASSERT_EQ(LoadTemplateText(TemplateWith({}, kVarsSection), QStringLiteral("b.qvt")), 0);
    EXPECT_EQ(db.GetVar(QStringLiteral("v")), QStringLiteral("from attribute"));
    EXPECT_FALSE(db.GetComboEdit());
    EXPECT_TRUE(db.GetSendVariant());
}

// ---- the note ----

// Saves the note the way an XML writer does (a CR becomes "&#13;") and loads
// the result again, several times: the note must not grow.
TEST_F(LoaderFixture, NoteKeepsItsLineBreaksOverSaveLoadCycles)
{
    Write(QStringLiteral("t.qvt"), TemplateWith("<par ipa=\"1\"/>"));
    // The source mixes a bare line feed with a CR LF pair. Both are expected as CR LF after
    // loading.
    QString cfg = Write(QStringLiteral("c.uln"), ConfigurationFor("t.qvt", "<note>one\ntwo\r\nthree</note>"));
    ASSERT_EQ(db.LoadTemplate(cfg), 0);
    const QString expected = QStringLiteral("one\r\ntwo\r\nthree");
    EXPECT_EQ(db.GetNote(), expected);
    for (int cycle = 0; cycle < 3; ++cycle) {
        // The file is built with the XML class directly instead of SaveConfiguration, so the
        // carriage returns reach it as character references. Expanding every line feed without
        // looking at the character before it would turn CR LF into CR CR LF.
        CZelXml out;
        CZelXmlNode root = out.CreateDocument(QStringLiteral("configuration"));
        root.AppendChild("template").SetText(QStringLiteral("t.qvt"));
        // The text comes from the previous load, so growth would add up from cycle to cycle.
        root.AppendChild("note").SetText(db.GetNote());
        ASSERT_TRUE(out.Save(cfg));
        ASSERT_EQ(db.LoadTemplate(cfg), 0);
        EXPECT_EQ(db.GetNote(), expected) << "cycle " << cycle;
    }
}

// ---- values of the variables section ----

// A string4 default is the code of its first four characters, as a
// configuration's value is: the value does not change on the first save and
// reload.
TEST_F(LoaderFixture, String4DefaultOfTheTemplateIsReadAsAConfigurationValueIs)
{
    // Parameter 1 has its default before the type and parameter 2 after it. Since the type decides
    // how the default is read, the two show that the order of the attributes does not matter.
    const QByteArray pars = R"(<par ipa="1" defval="rpm" typepar="string4" typetarg="string4"/>)"
                            R"(<par ipa="2" typepar="string4" typetarg="string4" defval="kWh/h"/>)";
    Write(QStringLiteral("t.qvt"), TemplateWith(pars));
    ASSERT_EQ(db.LoadTemplate(dir.filePath(QStringLiteral("t.qvt"))), 0);
    // The first character is in the lowest byte and the missing fourth counts as zero: 114 + 112 *
    // 256 + 109 * 65536 = 7172210.
    const double rpm = 'r' | 'p' << 8 | 'm' << 16;
    EXPECT_EQ(db.GetParByIpa(1, 1)->defVal, rpm);
    EXPECT_EQ(db.GetParByIpa(1, 1)->val, rpm);
    EXPECT_EQ(RecText(db.GetParByIpa(1, 1)->defValStr), QStringLiteral("rpm"));
    // Five characters were given and four are kept, in the text as well as in the code.
    EXPECT_EQ(RecText(db.GetParByIpa(2, 1)->defValStr), QStringLiteral("kWh/"));

    const QString cfg = Write(QStringLiteral("c.uln"),
        ConfigurationFor(
            "t.qvt", R"(<variables><parval ipa="1">rpm</parval><parval ipa="2">kWh/</parval></variables>)"));
    ASSERT_EQ(db.LoadTemplate(cfg), 0);
    EXPECT_EQ(db.GetParByIpa(1, 1)->val, rpm);
    // The configuration gives the four characters that remained of the longer default, so value
    // and default must have the same code.
    EXPECT_EQ(db.GetParByIpa(2, 1)->val, db.GetParByIpa(2, 1)->defVal);
}

// A text where a number belongs is read as before (from its start, 0 without
// one) and named in the load report with its line; numbers are not.
TEST_F(LoaderFixture, TextInANumericParameterIsNamedInTheLoadReport)
{
    // The same text goes to a virtual and to a string parameter below. It is out of place in the
    // first and valid in the second, so just one of them is reported.
    const QByteArray pars = R"(<par ipa="1" name="SPEED" typepar="float" typetarg="float"/>)"
                            R"(<par ipa="2" name="BY" typepar="virtual" typetarg="virtual"/>)"
                            R"(<par ipa="3" name="LABEL" typepar="stringex16" typetarg="stringex16"/>)";
    Write(QStringLiteral("t.qvt"), TemplateWith(pars));
    // The line breaks matter, because each value needs a line of its own for the line numbers
    // checked below.
    const QString cfg = Write(QStringLiteral("c.uln"),
        ConfigurationFor("t.qvt",
            "<variables>\n"
            "<parval ipa=\"1\"> 1.5e2 </parval>\n"
            "<parval ipa=\"2\">J. Example</parval>\n"
            "<parval ipa=\"3\">J. Example</parval>\n"
            "<parval ipa=\"1\">12abc</parval>\n"
            "</variables>"));
    ASSERT_EQ(db.LoadTemplate(cfg), 0);
    std::vector<LoaderMessage> report;
    // Messages already shown to the user are skipped, leaving those that are only in the report.
    for (const LoaderMessage& m : db.GetLoadMessages())
        if (!m.shown)
            report.push_back(m);
    ASSERT_EQ(report.size(), 2u);
    EXPECT_TRUE(report[0].text.contains(QStringLiteral("parameter 2 (BY)"))) << qPrintable(report[0].text);
    EXPECT_TRUE(report[0].text.contains(QStringLiteral("J. Example"))) << qPrintable(report[0].text);
    EXPECT_TRUE(report[1].text.contains(QStringLiteral("parameter 1 (SPEED)"))) << qPrintable(report[1].text);
    EXPECT_GT(report[0].line, 0);
    // Between the two reported values lies the valid one of parameter 3, hence the distance of two
    // lines. The first value of parameter 1 has blanks and an exponent and is not reported.
    EXPECT_EQ(report[1].line, report[0].line + 2);
    EXPECT_EQ(db.GetParByIpa(2, 1)->val, 0.0);
    // Parameter 1 occurs twice and the later entry wins: 150 from the first is replaced by the 12
    // at the start of 12abc.
    EXPECT_EQ(db.GetParByIpa(1, 1)->val, 12.0);
}

// ---- dictionary ----

TEST_F(LoaderFixture, DictionaryNamedByTheTemplateIsLoadedFromItsFolder)
{
    // The translator of the test host records the calls made to it, and the checks below read
    // those records.
    host.translator.hasDictionary = true;
    host.translator.languageAvailable = true;
    const QByteArray options = R"(<options><option name="DICTIONARY" filename="Dict\drive.dic"/></options>)";
    ASSERT_EQ(db.LoadTemplate(Write(QStringLiteral("sub/t.qvt"), TemplateWith({}, options))), 0);
    ASSERT_EQ(host.translator.loadedDictionaries.size(), 1);
    // The backslash in the file name becomes a slash, and the path starts at the folder of the
    // template, not at the catalog folder.
    EXPECT_EQ(host.translator.loadedDictionaries[0], dir.path() + QStringLiteral("/sub/Dict/drive.dic"));
    EXPECT_EQ(host.translator.translations, 1);
    // An empty optional means that the switch for pages was not touched, which differs from having
    // been set to false.
    EXPECT_FALSE(host.translator.translatePages.has_value());
}

// One row of the decision table: three inputs, then the expected number of translations and the
// expected state of the page switch. An empty pagesSwitch stands for no call at all.
struct TranslationCase {
    bool templatesAlways;
    bool pagesAlways;
    bool languageAvailable;
    int translations;
    std::optional<bool> pagesSwitch;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe the row when
// a case fails.
void PrintTo(const TranslationCase& c, std::ostream* os)
{
    *os << "templates always " << c.templatesAlways << ", pages always " << c.pagesAlways << ", language "
        << c.languageAvailable;
}

// LoaderFixture is already a test class, so the parameter comes in through WithParamInterface;
// deriving from TestWithParam as well would bring in a second Test base.
class Translation : public LoaderFixture, public ::testing::WithParamInterface<TranslationCase> { };

TEST_P(Translation, DecidesFromSettingsAndLanguage)
{
    const TranslationCase& c = GetParam();
    host.translator.hasDictionary = true;
    host.translator.templatesAlways = c.templatesAlways;
    host.translator.pagesAlways = c.pagesAlways;
    host.translator.languageAvailable = c.languageAvailable;
    ASSERT_EQ(LoadTemplateText(TemplateWith({})), 0);
    EXPECT_EQ(host.translator.translations, c.translations);
    EXPECT_EQ(host.translator.translatePages, c.pagesSwitch);
}

// The rows show two separate decisions. The template is translated when templates are always
// translated or the language is available. The page switch is set to false when pages are not
// always translated and the language is missing, and is otherwise left alone.
INSTANTIATE_TEST_SUITE_P(Cases, Translation,
    ::testing::Values(TranslationCase { false, false, false, 0, false },
        TranslationCase { true, false, false, 1, false },
        TranslationCase { false, true, false, 0, std::nullopt },
        TranslationCase { false, false, true, 1, std::nullopt }));

TEST_F(LoaderFixture, WithoutDictionaryNothingIsTranslated)
{
    // This setting alone leads to a translation in the table above. Here hasDictionary is left as
    // the host has it, and the dictionary named by the template is not loaded either.
    host.translator.templatesAlways = true;
    ASSERT_EQ(LoadTemplateText(
                  TemplateWith({}, R"(<options><option name="DICTIONARY" filename="d.dic"/></options>)")),
        0);
    EXPECT_EQ(host.translator.translations, 0);
    EXPECT_TRUE(host.translator.loadedDictionaries.isEmpty());
}

// ---- configuration values ----

TEST_F(LoaderFixture, ConfigurationValuesApplyToTheirParameters)
{
    Write(QStringLiteral("t.qvt"), TemplateWith(R"(<par ipa="1" typepar="float" defval="3"/>
        <par ipa="2" typepar="float" defval="4"/>)"));
    // Besides one valid value the section has an unknown parameter, an extra attribute and an
    // element of another name. None of them fails the load, and the last must not reach parameter
    // 1, although its ipa matches.
    const QString cfg = Write(QStringLiteral("c.uln"), ConfigurationFor("t.qvt", R"(<variables>
        <parval ipa="2" unit="ignored">12.5</parval>
        <parval ipa="77">1</parval>
        <other ipa="1">9</other>
      </variables>)"));
    ASSERT_EQ(db.LoadTemplate(cfg), 0);
    // Parameter 1 has no value in the configuration, so it keeps the template's default as text
    // and as number.
    EXPECT_EQ(RecText(db.GetParByIpa(1)->valStr), u"3");
    EXPECT_EQ(db.GetParByIpa(1)->val, 3.0);
    EXPECT_EQ(RecText(db.GetParByIpa(2)->valStr), u"12.5");
    EXPECT_EQ(db.GetParByIpa(2)->val, 12.5);
    EXPECT_EQ(db.GetParByIpa(2)->twin->val, 12.5) << "the secondary copy is made after the values";
}

// A password stored by the configuration writer comes back as its text, with
// the key parameter's value that the same configuration brings.
TEST_F(LoaderFixture, ConfigurationPasswordIsDecoded)
{
    const QByteArray pars = R"(<par ipa="1" name="Key" typepar="int" defval="0"/>
        <par ipa="2" name="Pin" typepar="stringex8" defval="0000" password="1"/>)";
    // The template is loaded once on its own, because the encoding below needs the records of both
    // parameters.
    ASSERT_EQ(LoadTemplateText(TemplateWith(pars)), 0);
    DBPARS* key = db.GetParByIpa(1, CParDatabase::PrimaryTable);
    // The key must have its value before the encoding, and the configuration below brings the same
    // 4711. Another number there would not fit the stored text.
    key->val = 4711;
    QString stored;
    ASSERT_TRUE(db.EncodePasswordText(
        db.GetParByIpa(2, CParDatabase::PrimaryTable), false, QStringLiteral("abc12"), stored));
    // Without this check the test could pass with a text that was never coded.
    ASSERT_NE(stored, QStringLiteral("abc12"));
    const QString cfg = Write(QStringLiteral("c.uln"),
        ConfigurationFor("t.qvt",
            "<variables><parval ipa=\"1\">4711</parval><parval ipa=\"2\">" + stored.toUtf8()
                + "</parval></variables>"));
    ASSERT_EQ(db.LoadTemplate(cfg), 0);
    EXPECT_EQ(RecText(db.GetParByIpa(2)->valStr), u"abc12");
    // A password that cannot be decoded raises a message, as the next test shows, so an empty list
    // confirms the decoding.
    EXPECT_TRUE(Shown().empty());
}

TEST_F(LoaderFixture, UndecodableRecipePasswordKeepsTheDefault)
{
    Write(QStringLiteral("t.qvt"), TemplateWith(R"(<par ipa="1" name="Key" typepar="int"/>
        <par ipa="2" name="Pin" typepar="stringex8" defval="0000" password="1"/>)"));
    // The three characters given for Pin are not a valid coded text. The key comes after it in the
    // recipe.
    const QString cfg = Write(QStringLiteral("c.uln"), ConfigurationFor("t.qvt", R"(<recipes>
        <recipe name="r"><par ipa="2">XYZ</par><par ipa="1">5</par></recipe></recipes>)"));
    ASSERT_EQ(db.LoadTemplate(cfg), 0);
    ASSERT_EQ(db.GetRecipeCount(), 1);
    const std::vector<DBRECIPEITEM>& items = db.GetRecipeAt(0)->items;
    // Looked up by ipa, so the test does not depend on the order of the items in the recipe.
    const auto pin
        = std::find_if(items.begin(), items.end(), [](const DBRECIPEITEM& i) { return i.ipa == 2; });
    // Must be an ASSERT, since the next line reads through the iterator.
    ASSERT_NE(pin, items.end());
    EXPECT_EQ(pin->text, QStringLiteral("0000"));
    const std::vector<ShownMessage> shown = Shown();
    // The load still returns 0; the problem appears as one warning that names the parameter and
    // the recipe.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("Pin (2) in recipe \"r\"")));
    EXPECT_EQ(shown[0].icon, LoaderMessageIcon::Warning);
}

TEST_F(LoaderFixture, ConfigurationVariablesFromAttributeOrText)
{
    Write(QStringLiteral("t.qvt"), TemplateWith({}));
    // Without the NEWSCRIPTVAR option the attribute wins over the text of variable a. The entry
    // without a name and the one with an empty value are both left out, so two variables remain.
    const QString cfg = Write(QStringLiteral("c.uln"), ConfigurationFor("t.qvt", R"(<uservars>
        <var name="a" value="1">text</var>
        <!-- a comment does not end the list -->
        <var name="b" value="2"/>
        <var name="" value="3"/>
        <var name="c" value=""/>
      </uservars>)"));
    ASSERT_EQ(db.LoadTemplate(cfg), 0);
    EXPECT_EQ(db.ConfigVars().size(), 2);
    EXPECT_EQ(db.ConfigVars().value(QStringLiteral("a")), QStringLiteral("1"));
    EXPECT_EQ(db.ConfigVars().value(QStringLiteral("b")), QStringLiteral("2"));
}

TEST_F(LoaderFixture, TargetTakesThePortLastUsedForItsProtocol)
{
    // The first key is looked up by the protocol of the connection and gives the port type; the
    // second gives the port last used for that type.
    host.profile.loadFromData("[Settings]\nPortType_Modbus=COM\nPort_COM=/dev/ttyUSB1\n");
    Write(QStringLiteral("t.qvt"), TemplateWith({}));
    const QString cfg = Write(QStringLiteral("c.uln"), ConfigurationFor("t.qvt", R"(<targets>
        <target connection="Modbus:3,500#COM:1,9600,N,8,1"/></targets>)"));
    ASSERT_EQ(db.LoadTemplate(cfg), 0);
    // The port field alone is replaced, from 1 to the device path. The protocol part and the line
    // settings stay as the configuration has them.
    EXPECT_EQ(db.GetConnection(), QStringLiteral("Modbus:3,500#COM:/dev/ttyUSB1,9600,N,8,1"));
}

// ---- finishing the tables ----

DBPARS parRecord(int ipa)
{
    // The braces set every field to zero first, so level, hidden and the write sequence flag start
    // at 0, and the tests change just what they are about.
    DBPARS r {};
    r.ipa = ipa;
    r.scale = 1.0;
    r.passwordIpa = -1;
    r.ipaMin = r.ipaMax = -1;
    return r;
}

TEST(LoaderFinish, LevelsSequenceAndVisibility)
{
    // The tables are filled by hand, without a file, so the effects of FinishTables can be checked
    // apart from the parsing. It has to run after the last row is added.
    CParDatabase db;
    for (int ipa : { 10, 20, 30, 40 })
        db.PlaceParRecord(parRecord(ipa));
    // Parameter 40 gets no menu row. Its level must still be kLevelNoMenu at the end, so
    // FinishTables does not reset levels without a membership.
    db.GetParByIpa(40, CParDatabase::PrimaryTable)->level = kLevelNoMenu;
    db.GetParByIpa(30, CParDatabase::PrimaryTable)->hidden = 1;
    // The third field is the level, 3 for menu 1 and 5 for menu 2, so a parameter's level tells
    // which of its memberships was used.
    db.MenuTable().Add(DBMENU { 1, u"one", 3, 0, 0 });
    db.MenuTable().Add(DBMENU { 2, u"two", 5, 0, 0 });
    db.PageTable().Add(DBPAGE { 100000, u"p", u"p.htm", 0, -1, 0 });
    // The first membership in table order gives the level.
    db.MenuPosTable().Add(DBMENUPOS { 2, 10, 1 });
    // This second membership of parameter 10 has the lower menu id but comes later in the table,
    // so the result is 5 and not 3.
    db.MenuPosTable().Add(DBMENUPOS { 1, 10, 0 });
    db.MenuPosTable().Add(DBMENUPOS { 1, 20, 0 });
    db.MenuPosTable().Add(DBMENUPOS { 9, 30, 0 }); // a menu without a row
    // The rows are deliberately out of order, with 7 used twice. The entry with -1 refers to
    // parameter 99, which has no record.
    db.SeqTable().Add(DBSEQ { 7, 20 });
    db.SeqTable().Add(DBSEQ { 2, 30 });
    db.SeqTable().Add(DBSEQ { 7, 10 });
    db.SeqTable().Add(DBSEQ { -1, 99 });

    ASSERT_TRUE(db.FinishTables());
    EXPECT_EQ(db.GetParByIpa(10, 1)->level, 5);
    EXPECT_EQ(db.GetParByIpa(20, 1)->level, 3);
    // The only membership of parameter 30 points to menu 9, which does not exist, so its level
    // stays at the initial 0.
    EXPECT_EQ(db.GetParByIpa(30, 1)->level, 0);
    EXPECT_EQ(db.GetParByIpa(40, 1)->level, kLevelNoMenu);
    EXPECT_EQ(db.GetParByIpa(30, 1)->visible, 0);
    EXPECT_EQ(db.GetParByIpa(20, 1)->visible, 1);
    EXPECT_EQ(db.GetMenuAt(0)->visible, 1);
    EXPECT_EQ(db.GetMenuAt(1)->visible, 1);
    EXPECT_EQ(db.GetPageAt(0)->visible, 1);

    QStringList seq;
    for (int i = 0; i < db.GetSeqCount(); ++i)
        seq << QStringLiteral("%1:%2").arg(db.GetSeqAt(i)->idx).arg(db.GetSeqAt(i)->ipa);
    // The rows are sorted by idx and equal ones keep the order in which they were added, so 20
    // stays ahead of 10. The row for parameter 99 is kept and sorts first.
    EXPECT_EQ(seq.join(u' '), QStringLiteral("-1:99 2:30 7:20 7:10"));
    EXPECT_EQ(db.GetParByIpa(10, 1)->inWriteSeq, 1);
    EXPECT_EQ(db.GetParByIpa(40, 1)->inWriteSeq, 0);
}

// A large generated template: every record, membership and twin in place.
TEST_F(LoaderFixture, GeneratedTemplateLoadsWhole)
{
    // The fields not set here keep their defaults, on which the counts below depend: two menus per
    // parameter give 6000 memberships, and a write order on every tenth gives 300 sequence rows.
    ulvek::testing::TemplateShape shape;
    shape.parameters = 3000;
    shape.menus = 300;
    shape.enumerations = 40;
    const QString path = dir.path() + QStringLiteral("/gen.qvt");
    ASSERT_TRUE(ulvek::testing::writeTemplate(path, shape));
    ASSERT_EQ(db.LoadTemplate(path), 0);
    ASSERT_EQ(db.GetParCount(true), 3000);
    EXPECT_EQ(db.MenuPosTable().size(), 6000);
    EXPECT_EQ(db.GetSeqCount(), 300);
    // An empty list shows that the generator's types, menus and addresses are accepted without a
    // complaint.
    EXPECT_TRUE(db.GetLoadMessages().empty());
    for (int ipa = 1; ipa <= 3000; ++ipa) {
        const DBPARS* r = db.GetParByIpa(ipa, CParDatabase::PrimaryTable);
        ASSERT_NE(r, nullptr) << ipa;
        // order counts from 0 in file order, while the generated ipa counts from 1.
        ASSERT_EQ(r->order, ipa - 1);
        // The twin must be the very record in the secondary table, so pointers are compared and
        // not contents.
        ASSERT_EQ(r->twin, db.GetParByIpa(ipa, CParDatabase::SecondaryTable));
        ASSERT_EQ(
            db.GetCommAddr(ipa, QStringLiteral("Modbus")).index, ulvek::testing::kFirstModbusIndex + ipa - 1);
    }
    // The generator writes the order numbers falling, from 3000 down to 10, so a rising table
    // proves that the load sorted it.
    for (int i = 1; i < db.GetSeqCount(); ++i)
        ASSERT_LE(db.GetSeqAt(i - 1)->idx, db.GetSeqAt(i)->idx);
}

// ---- numbers ----

TEST(LoaderNumbers, LeadingInt)
{
    // Reading skips leading blanks, takes one sign and then digits up to the first other
    // character. A blank after the sign leaves no digits and gives 0, 0x10 ends at the x, and
    // values out of range stop at the limits of int32_t. The lowest one is written as a
    // subtraction because 2147483648 does not fit an int.
    const std::pair<const char*, int32_t> rows[] = {
        { "12", 12 },
        { " \t-7x", -7 },
        { "+3", 3 },
        { "abc", 0 },
        { "", 0 },
        { "1.9", 1 },
        { "0x10", 0 },
        { "- 5", 0 },
        { "99999999999", 2147483647 },
        { "-99999999999", -2147483647 - 1 },
        { "007", 7 },
    };
    for (const auto& [text, expected] : rows)
        EXPECT_EQ(dbtext::LeadingInt(QString::fromUtf8(text)), expected) << text;
}

TEST(LoaderNumbers, LeadingDouble)
{
    // An exponent counts only if digits follow it, so 3e gives 3. A comma ends the number in any
    // locale, and a second sign leaves nothing to read. Too small a value becomes 0.
    const std::pair<const char*, double> rows[] = {
        { "1.5", 1.5 },
        { " -2.5e2V", -250.0 },
        { ".5", 0.5 },
        { "+4", 4.0 },
        { "abc", 0.0 },
        { "", 0.0 },
        { "1,5", 1.0 },
        { "3e", 3.0 },
        { "+-1", 0.0 },
        { "1e-400", 0.0 },
        { "12.25 %", 12.25 },
    };
    for (const auto& [text, expected] : rows)
        EXPECT_EQ(dbtext::LeadingDouble(QString::fromUtf8(text)), expected) << text;
    // Overflow gives infinity here, unlike LeadingInt, which stops at its limits.
    EXPECT_TRUE(std::isinf(dbtext::LeadingDouble(u"1e400")));
}

// ---- connection strings and the profile ----

struct ProfileCase {
    // Also used as the name of the test case, so it has to be unique and made of letters, digits
    // and underscores.
    const char* label;
    const char* profile;
    const char* connection;
    const char* expected;
};

// Prints the label in place of the four pointers that a failure message would otherwise show.
void PrintTo(const ProfileCase& c, std::ostream* os)
{
    *os << c.label;
}

class ConnectionProfile : public ::testing::TestWithParam<ProfileCase> { };

TEST_P(ConnectionProfile, Adjusts)
{
    const ProfileCase& c = GetParam();
    // A new profile for each case, so no key of an earlier row can affect the result.
    CProfile profile;
    profile.loadFromData(c.profile);
    EXPECT_EQ(
        AdjustConnectionToProfile(QString::fromUtf8(c.connection), profile), QString::fromUtf8(c.expected));
}

// A bare number replaces just the port field, while a full setting replaces everything after COM.
// A connection over TCPIP stays as it is even if the profile names COM for its protocol. The
// string is also returned unchanged if either key is missing, the saved port is not accepted or
// the connection cannot be parsed.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectionProfile,
    ::testing::Values(ProfileCase { "saved_com_number", "[Settings]\nPortType_Modbus=COM\nPort_COM=4\n",
                          "Modbus:1,1000#COM:1,19200,E,8,1", "Modbus:1,1000#COM:4,19200,E,8,1" },
        ProfileCase { "saved_full_settings", "[Settings]\nPortType_Modbus=COM\nPort_COM=2,9600,N,8,2\n",
            "Modbus:1,1000#COM:1,19200,E,8,1", "Modbus:1,1000#COM:2,9600,N,8,2" },
        ProfileCase { "tcp_is_kept", "[Settings]\nPortType_ModbusTCP=COM\nPort_COM=4\n",
            "ModbusTCP:1,1000#TCPIP:127.0.0.1,502", "ModbusTCP:1,1000#TCPIP:127.0.0.1,502" },
        ProfileCase {
            "no_port_type", "[Settings]\nPort_COM=4\n", "Modbus:1,1000#COM:1", "Modbus:1,1000#COM:1" },
        ProfileCase {
            "no_port", "[Settings]\nPortType_Modbus=COM\n", "Modbus:1,1000#COM:1", "Modbus:1,1000#COM:1" },
        ProfileCase { "stale_port_refused", "[Settings]\nPortType_Modbus=COM\nPort_COM=/etc/passwd\n",
            "Modbus:1,1000#COM:1", "Modbus:1,1000#COM:1" },
        ProfileCase { "invalid_string_kept", "[Settings]\nPortType_Modbus=COM\nPort_COM=4\n", "not a string",
            "not a string" },
        // Profile keys ignore case, as on the system the profiles come from.
        ProfileCase { "key_case_ignored", "[settings]\nporttype_MODBUS=COM\nport_com=4\n",
            "Modbus:1,1000#COM:1", "Modbus:1,1000#COM:4" }),
    [](const ::testing::TestParamInfo<ProfileCase>& info) { return std::string(info.param.label); });

} // namespace

namespace {

// Template errors also go to the trace (area 32), for the support engineer
// who reads the trace file rather than the screen.
TEST_F(LoaderFixture, TemplateErrorsAreTraced)
{
    TraceSettings settings;
    settings.enable = true;
    // Only the database area is enabled, so the trace is not mixed with lines from other areas.
    settings.mask = TraceParDb;
    settings.filePath = dir.path() + QStringLiteral("/loader.trace");
    ASSERT_TRUE(TraceStart(settings));
    // One line of the template has two errors: a type name in the wrong case and a parameter
    // number used twice. The result is stored instead of being asserted here, because a failing
    // ASSERT would return with the trace still running.
    const int result = LoadTemplateText(TemplateWith(R"(<par ipa="3" typepar="Float"/><par ipa="3"/>)"));
    TraceStop();
    ASSERT_EQ(result, 0);
    // Read after TraceStop, when the trace is finished and its lines are in the file.
    QFile trace(settings.filePath);
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(trace.readAll());
    // The entry gives the file name and the line within it, so the 6 depends on how many lines
    // TemplateWith puts ahead of the parameters.
    EXPECT_TRUE(text.contains(QStringLiteral("t.qvt:6: parameter 3: typepar \"Float\" is not a type")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("parameter 3 defined again"))) << text.toStdString();
}

// Without a host a configuration names its template relative to its own
// folder.
TEST(LoaderDefaultHost, ConfigurationBesideItsTemplateLoads)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WriteFile(dir.path(), QStringLiteral("t.qvt"), TemplateWith("<par ipa=\"1\"/>"));
    const QString cfg = WriteFile(dir.path(), QStringLiteral("c.uln"), ConfigurationFor("t.qvt"));
    // No host is set on this object, unlike in LoaderFixture, where template names start at the
    // catalog folder.
    CParDatabase db;
    EXPECT_EQ(db.LoadTemplate(cfg), 0);
    EXPECT_EQ(db.GetTemplatePath(), dir.path() + QStringLiteral("/t.qvt"));
    WriteFile(dir.path(), QStringLiteral("sub/c.uln"), ConfigurationFor("../t.qvt"));
    // The name leads from sub to a template that exists, yet the load returns 1: without a host, a
    // name that climbs out of the configuration's folder is not followed.
    EXPECT_EQ(db.LoadTemplate(dir.path() + QStringLiteral("/sub/c.uln")), 1);
}

} // namespace
