// The readers take bytes and settings and ask the program nothing: hostile
// inputs through the entry points a fuzz target calls (FileReaders.h), a read
// that would fail the test on any call to its host, the order of the messages
// the user is shown afterwards, and a template outside the catalog that
// opens only once it is allowed.
#include "tests/database/LoaderTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace loadertest;

namespace {

// A host whose every member fails the test.
class RefusingHost : public ILoaderHost {
public:
    QString GetCatalogPath() const override
    {
        ADD_FAILURE() << "the read asked for the catalog folder";
        return {};
    }
    QString LoadTranslatedString(unsigned id) const override
    {
        ADD_FAILURE() << "the read asked for string " << id;
        return {};
    }
    void ShowMessage(const QString& text, LoaderMessageIcon) override
    {
        ADD_FAILURE() << "the read showed: " << text.toStdString();
    }
    const CProfile& Profile() const override
    {
        ADD_FAILURE() << "the read looked into the profile";
        return profile;
    }
    ITemplateTranslator& Translator() override
    {
        ADD_FAILURE() << "the read asked the host for the dictionary";
        return translator;
    }
    bool AllowTemplateOutsideCatalog(const QString&, const QString& templatePath) override
    {
        ADD_FAILURE() << "the read asked about " << templatePath.toStdString();
        return true;
    }

    CProfile profile;
    ITemplateTranslator translator;
};

// 1 a key parameter, 2 a password string keyed by it, 3 a stringex.
const QByteArray kParameters = R"(<par ipa="1" name="Key" typepar="int" defval="0"/>
      <par ipa="2" name="Pin" typepar="stringex8" defval="0000" password="1"/>
      <par ipa="3" name="Label" typepar="stringex20" defval="lbl"/>)";

QByteArray Recipe(
    const QByteArray& name, const QByteArray& device, const QByteArray& pars = "<par ipa=\"1\">2</par>")
{
    return "<recipe name=\"" + name + "\" deviceName=\"" + device + "\">" + pars + "</recipe>";
}

QByteArray RecipeFile(const QByteArray& recipe)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuration>" + recipe + "</configuration>\n";
}

// Reads through the byte entry points with explicit settings only; the
// database's host refuses every call.
class ReaderFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        startFolder = QDir::currentPath();
        ASSERT_TRUE(dir.isValid());
        catalog = dir.path() + QStringLiteral("/catalog");
        ASSERT_TRUE(QDir().mkpath(catalog));
        settings.catalogFolder = catalog;
        WriteFile(catalog, QStringLiteral("t.qvt"), TemplateWith(kParameters));
        db.SetLoaderHost(&host);
    }
    void TearDown() override
    {
        EXPECT_EQ(QDir::currentPath(), startFolder) << "a read changed the working directory";
    }
    ReaderInput Input(const QByteArray& bytes, const QString& name, const QString& base)
    {
        ReaderInput input;
        input.bytes = bytes;
        input.name = name;
        input.baseFolder = base;
        return input;
    }
    int Template(const QByteArray& bytes, const QString& base = {})
    {
        return db.ReadTemplate(Input(bytes, QStringLiteral("in.qvt"), base), settings);
    }
    int Configuration(const QByteArray& bytes)
    {
        return db.ReadConfiguration(Input(bytes, QStringLiteral("in.uln"), catalog), settings);
    }
    QStringList Report() const
    {
        QStringList lines;
        for (const LoaderMessage& m : db.GetLoadMessages())
            lines << QStringLiteral("%1:%2: %3").arg(m.file).arg(m.line).arg(m.text);
        return lines;
    }
    std::vector<unsigned> ShownIds() const
    {
        std::vector<unsigned> ids;
        for (const LoaderMessage& m : db.GetLoadMessages()) {
            if (m.shown)
                ids.push_back(m.stringId);
        }
        return ids;
    }

    QString startFolder;
    QTemporaryDir dir;
    QString catalog;
    RefusingHost host;
    LoadSettings settings;
    CParDatabase db;
};

// ---- hostile inputs ----

enum class Reader { Template, TemplateInCatalog, Configuration, RecipeFile };

struct HostileCase {
    const char* label;
    Reader reader;
    QByteArray bytes;
    int result; // a recipe file: 0 read, 1 refused
    // The string id of the one message the user is shown; 0 none shown, 1 a
    // message without an id.
    unsigned shown;
    const char* reportSays; // part of the load report, null when nothing in particular
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.label;
}

class HostileInput : public ReaderFixture, public ::testing::WithParamInterface<HostileCase> {
protected:
    void SetUp() override
    {
        ReaderFixture::SetUp();
        // What includes may and may not reach.
        WriteFile(dir.path(), QStringLiteral("outside.xml"), "<enums/>");
        WriteFile(
            catalog, QStringLiteral("part.xml"), "<enums><enum id=\"1\"><elem value=\"1\"/></enum></enums>");
        WriteFile(catalog, QStringLiteral("loop.xml"), "<enums><?include \"loop.xml\"?></enums>");
        WriteFile(catalog, QStringLiteral("self.qvt"), TemplateWith({}, "<?include \"self.qvt\"?>"));
        WriteFile(catalog, QStringLiteral("broken.xml"), "<enums><enum");
        WriteFile(catalog, QStringLiteral("looping.qvt"), TemplateWith({}, "<?include \"loop.xml\"?>"));
        WriteFile(dir.path(), QStringLiteral("elsewhere/t.qvt"), TemplateWith(kParameters));
    }
    int Run(const HostileCase& c)
    {
        switch (c.reader) {
        case Reader::Template:
            return Template(c.bytes);
        case Reader::TemplateInCatalog:
            return db.ReadTemplate(Input(c.bytes, QStringLiteral("self.qvt"), catalog), settings);
        case Reader::Configuration:
            return Configuration(c.bytes);
        case Reader::RecipeFile: {
            if (db.ReadTemplate(ReaderInput::FromFile(catalog + QStringLiteral("/t.qvt")), settings) != 0) {
                ADD_FAILURE() << "the template for the recipe does not load";
                return -1;
            }
            return db.ReadRecipeFile(Input(c.bytes, QStringLiteral("in.qvr"), catalog)) ? 0 : 1;
        }
        }
        return -1;
    }
};

TEST_P(HostileInput, GivesAResultAndMessagesNeverACrash)
{
    const HostileCase& c = GetParam();
    const int result = Run(c);
    EXPECT_EQ(result, c.result) << Report().join(u'\n').toStdString();
    if (c.reader != Reader::RecipeFile) {
        EXPECT_EQ(db.IsLoaded(), result == 0);
    }
    const std::vector<unsigned> shown = ShownIds();
    if (c.shown == 0) {
        EXPECT_TRUE(shown.empty()) << Report().join(u'\n').toStdString();
    } else {
        ASSERT_EQ(shown.size(), 1u) << Report().join(u'\n').toStdString();
        EXPECT_EQ(shown[0], c.shown == 1 ? 0u : c.shown);
    }
    if (c.reportSays) {
        EXPECT_TRUE(Report().join(u'\n').contains(QString::fromUtf8(c.reportSays)))
            << "wanted \"" << c.reportSays << "\" in\n"
            << Report().join(u'\n').toStdString();
    }
    // Every refusal says why, beyond the summary the user is shown.
    if (result != 0 && result < 5) {
        EXPECT_FALSE(Report().isEmpty());
    }
}

const QByteArray kHugeNumbers = TemplateWith(R"(
      <par ipa="99999999999999999999" name="Big" typepar="float" defval="1e999999" scale="-1e400"
           offs="1e308" min="-1e999" max="1e999" writeorder="-99999999999" ipamin="99999999999"
           inputpagex="4294967296"><menu id="99999999999" order="-99999999999"/>
           <protocol name="Modbus" commaddr="99999999999" commsubindex="-99999999999" address="+99999"/></par>
      <par ipa="-99999999999" typepar="stringex4294967297"/>)",
    R"(<menus><menu id="4294967296" level="99999999999"/></menus>
       <options><option name="TIMEOUTREAD" timeout="99999999999999"/>
                <option name="READMULTIPLEPARS_MAXREGS">-99999999999</option></options>)");

QByteArray Nested(int depth)
{
    return TemplateWith({},
        "<menus>" + QByteArray("<menu id=\"1\">").repeated(depth) + QByteArray("</menu>").repeated(depth)
            + "</menus>");
}

const char* const kLaughs = R"(<?xml version="1.0"?>
<!DOCTYPE devicetemplate [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>
<devicetemplate><deviceinfo name="&b;"/><deviceconfig/></devicetemplate>)";

const char* const kExternalEntity = R"(<?xml version="1.0"?>
<!DOCTYPE devicetemplate [<!ENTITY x SYSTEM "file:///etc/passwd">]>
<devicetemplate><deviceinfo name="&x;"/><deviceconfig/></devicetemplate>)";

INSTANTIATE_TEST_SUITE_P(Rows, HostileInput,
    ::testing::Values(
        // Templates.
        HostileCase { "empty", Reader::Template, "", 1, 199, "in.qvt" },
        HostileCase { "binary", Reader::Template, QByteArray("\x00\xff\xfe<\x01\x80", 6), 1, 199, nullptr },
        HostileCase { "truncated", Reader::Template, TemplateWith(kParameters).left(120), 1, 199, "in.qvt:" },
        // Found by fuzzing: refused with an empty report.
        HostileCase { "only_text_in_the_root", Reader::Template,
            "<devicetemplate>\n  lean\" typetarr=\"x\" typetarg=\"/deviceinfo>\n</devicetemplate>", 5, 0,
            "no <deviceconfig> element" },
        HostileCase { "no_deviceinfo", Reader::Template, "<devicetemplate><deviceconfig/></devicetemplate>", 6,
            0, "no <deviceinfo> element" },
        HostileCase { "entities_declared", Reader::Template, kLaughs, 1, 199, "declares the entity" },
        HostileCase { "external_entity", Reader::Template, kExternalEntity, 1, 199, "declares the entity" },
        // libxml2 refuses nesting beyond 256 levels; the menu reader stops at 64.
        HostileCase { "nested_too_deep_for_xml", Reader::Template, Nested(300), 1, 199, nullptr },
        HostileCase {
            "nested_deeper_than_menus", Reader::Template, Nested(100), 0, 0, "nested deeper than 64" },
        HostileCase { "huge_numbers", Reader::Template, kHugeNumbers, 0, 0, "gives a length outside" },
        HostileCase { "no_deviceconfig", Reader::Template,
            "<devicetemplate><deviceinfo name=\"x\"/></devicetemplate>", 5, 0, nullptr },
        // Includes, from bytes: only with a base folder, only inside it, no cycles.
        HostileCase { "include_without_base_folder", Reader::Template,
            TemplateWith({}, "<?include \"part.xml\"?>"), 1, 199, "has no folder to be found in" },
        HostileCase { "include_climbing_out", Reader::TemplateInCatalog,
            TemplateWith({}, "<?include \"../outside.xml\"?>"), 1, 199,
            "leaves the including file's folder" },
        HostileCase { "include_climbing_out_backslash", Reader::TemplateInCatalog,
            TemplateWith({}, "<?include \"sub\\..\\..\\outside.xml\"?>"), 1, 199,
            "leaves the including file's folder" },
        HostileCase { "include_absolute", Reader::TemplateInCatalog,
            TemplateWith({}, "<?include \"/etc/passwd\"?>"), 1, 199, "absolute path" },
        HostileCase { "include_of_itself", Reader::TemplateInCatalog,
            TemplateWith({}, "<?include \"self.qvt\"?>"), 1, 199, "include cycle" },
        HostileCase { "include_that_includes_itself", Reader::TemplateInCatalog,
            TemplateWith({}, "<?include \"loop.xml\"?>"), 1, 199, "include cycle" },
        HostileCase { "include_not_xml", Reader::TemplateInCatalog,
            TemplateWith({}, "<?include \"broken.xml\"?>"), 1, 199, "broken.xml" },
        HostileCase { "include_missing", Reader::TemplateInCatalog,
            TemplateWith({}, "<?include \"none.xml\"?>"), 1, 199, "does not exist" },
        HostileCase { "include_inside_base_folder", Reader::TemplateInCatalog,
            TemplateWith({}, "<?include \"part.xml\"?>"), 0, 0, nullptr },
        // Configurations.
        HostileCase { "configuration_truncated", Reader::Configuration, ConfigurationFor("t.qvt").left(60), 1,
            198, "in.uln:" },
        HostileCase { "configuration_empty", Reader::Configuration, "", 1, 198, nullptr },
        HostileCase { "configuration_template_outside_catalog", Reader::Configuration,
            ConfigurationFor("../elsewhere/t.qvt"), 1, 198, "lies outside the folder" },
        HostileCase { "configuration_template_absolute", Reader::Configuration,
            ConfigurationFor("/etc/passwd"), 1, 198, "lies outside the folder" },
        HostileCase { "configuration_template_nul", Reader::Configuration, ConfigurationFor("t.qvt&#0;"), 1,
            198, nullptr },
        HostileCase { "configuration_template_is_itself", Reader::Configuration, ConfigurationFor("in.uln"),
            1, 199, "cannot open" },
        HostileCase { "configuration_template_includes_itself", Reader::Configuration,
            ConfigurationFor("looping.qvt"), 1, 199, "include cycle" },
        HostileCase { "configuration_huge_numbers", Reader::Configuration,
            ConfigurationFor("t.qvt",
                "<variables><parval ipa=\"99999999999\">1</parval><parval ipa=\"1\">1e99999</parval>"
                "<parval ipa=\"3\">"
                    + QByteArray(5000, 'x')
                    + "</parval></variables>"
                      "<recipes><recipe name=\"r\"><par ipa=\"-99999999999\">1e999</par></recipe></recipes>"),
            0, 0, "value of parameter 3 longer than" },
        HostileCase { "configuration_recipe_of_other_device", Reader::Configuration,
            ConfigurationFor("t.qvt", "<recipes>" + Recipe("r", "OTHER") + "</recipes>"), 2, 192,
            "recipe \"r\" refused" },
        HostileCase { "configuration_password_not_hex", Reader::Configuration,
            ConfigurationFor("t.qvt", "<variables><parval ipa=\"2\">ZZZZZZZZZZZZZZZZ</parval></variables>"),
            0, 1, "Pin (2) cannot be decoded" },
        // Recipe files.
        HostileCase { "recipe_truncated", Reader::RecipeFile, RecipeFile(Recipe("r", "DEV")).left(50), 1, 0,
            "in.qvr:" },
        HostileCase { "recipe_empty", Reader::RecipeFile, "", 1, 0, "in.qvr" },
        HostileCase {
            "recipe_of_other_device", Reader::RecipeFile, RecipeFile(Recipe("r", "OTHER")), 0, 192, nullptr },
        HostileCase { "recipe_password_not_hex", Reader::RecipeFile,
            RecipeFile(Recipe("r", "DEV", "<par ipa=\"2\">not hex at all!</par>")), 0, 0, "is left out" },
        HostileCase { "recipe_huge_numbers", Reader::RecipeFile,
            RecipeFile(Recipe("r", "DEV", "<par ipa=\"99999999999\">1</par><par ipa=\"1\">-1e99999</par>")),
            0, 0, nullptr }),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.label); });

// Every prefix of a good template and of a good configuration: whatever is
// cut off, a result and, for a refusal, a reason.
TEST_F(ReaderFixture, EveryTruncationGivesAResult)
{
    const QByteArray tpl = TemplateWith(kParameters,
        R"(<menus><menu id="1" name="M"/></menus>
        <recipes>)"
            + Recipe("r", "DEV") + "</recipes>");
    const QByteArray cfg = ConfigurationFor("t.qvt",
        "<variables><parval ipa=\"1\">5</parval></variables><recipes>" + Recipe("r", "DEV")
            + "</recipes><note>n</note><uservars><var name=\"a\" value=\"1\"/></uservars>");
    for (qsizetype n = 0; n <= tpl.size(); n += 3) {
        const int result = Template(tpl.left(n));
        ASSERT_TRUE(result == 0 || result == 1 || result == 5 || result == 6) << n << ": " << result;
        // Every refusal says why, also the ones without deviceconfig or
        // deviceinfo (found by fuzzing: result 5 with an empty report).
        if (result != 0) {
            ASSERT_FALSE(db.GetLoadMessages().empty()) << n << ": " << result;
        }
    }
    for (qsizetype n = 0; n <= cfg.size(); n += 3) {
        const int result = Configuration(cfg.left(n));
        ASSERT_TRUE(result == 0 || result == 1) << n << ": " << result;
        if (result == 1) {
            ASSERT_FALSE(db.GetLoadMessages().empty()) << n;
        }
    }
}

// A name that is a folder or nothing: refused with the reason, as a file
// that is no XML.
TEST_F(ReaderFixture, UnreadableFilesAreRefusedWithTheReason)
{
    ASSERT_TRUE(QDir().mkpath(catalog + QStringLiteral("/folder.qvt")));
    for (const char* name : { "folder.qvt", "none.qvt" }) {
        const ReaderInput input = ReaderInput::FromFile(catalog + u'/' + QString::fromLatin1(name));
        EXPECT_FALSE(input.readError.isEmpty()) << name;
        EXPECT_EQ(db.ReadTemplate(input, settings), 1) << name;
        EXPECT_EQ(ShownIds(), std::vector<unsigned> { loadtext::IDS_ERROR_LOADING_TEMPLATE }) << name;
        EXPECT_TRUE(Report().join(u'\n').contains(input.readError)) << name;
    }
}

// ---- the program is asked nothing ----

// Everything a read needs comes with the call: the catalog folder, the last
// ports, the password key, the dictionary. Nothing is shown; what the user is
// to see waits in the messages.
TEST_F(ReaderFixture, ALoadWithSettingsCallsNoHostMember)
{
    CProfile profile;
    profile.loadFromData("[Settings]\nPortType_Modbus=COM\nPort_COM=/dev/ttyUSB1\nPasswordKey=0x1234\n");
    settings = LoadSettings::FromProfile(profile);
    settings.catalogFolder = catalog;
    RecordingTranslator translator;
    translator.hasDictionary = true;
    translator.languageAvailable = true;
    settings.translator = &translator;
    const QString stored = CParDatabase::ScramblePassword(QStringLiteral("abc"), 0x1234);
    WriteFile(catalog, QStringLiteral("d.qvt"),
        TemplateWith(kParameters, R"(<options><option name="DICTIONARY" filename="d.dic"/></options>)"));
    const QString cfg = WriteFile(dir.path(), QStringLiteral("c.uln"),
        ConfigurationFor("d.qvt",
            "<variables><parval ipa=\"2\">" + stored.toLatin1()
                + "</parval><parval ipa=\"3\">x</parval></variables><targets><target "
                  "connection=\"Modbus:3,500#COM:1,9600,N,8,1\"/></targets><recipes><recipe "
                  "name=\"bad\"><par "
                  "ipa=\"2\">XYZ</par></recipe></recipes>"));

    ASSERT_EQ(db.LoadTemplate(cfg, settings), 0);

    EXPECT_EQ(RecText(db.GetParByIpa(2)->valStr), u"abc") << "decoded with the key handed in";
    EXPECT_EQ(db.GetConnection(), QStringLiteral("Modbus:3,500#COM:/dev/ttyUSB1,9600,N,8,1"));
    EXPECT_EQ(translator.loadedDictionaries, QStringList { catalog + QStringLiteral("/d.dic") });
    EXPECT_EQ(translator.translations, 1);
    const std::vector<ShownMessage> shown = ShownMessages(db);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
        QStringLiteral(
            "These password values cannot be read and keep their defaults:\nPin (2) in recipe \"bad\""));
    EXPECT_EQ(shown[0].icon, LoaderMessageIcon::Warning);
    EXPECT_EQ(db.GetReadSettings().translator, nullptr) << "the dictionary is not kept past the read";

    // A recipe file of another device: the refusal waits in the messages too.
    const QString recipe = WriteFile(dir.path(), QStringLiteral("r.qvr"), RecipeFile(Recipe("r", "OTHER")));
    ASSERT_TRUE(db.LoadRecipeFile(recipe));
    ASSERT_EQ(ShownMessages(db).size(), 1u);
    EXPECT_EQ(ShownMessages(db)[0].text,
        QStringLiteral("This recipe was made from a different device: OTHER\nand can not be imported!"));
    EXPECT_EQ(db.GetLoadMessages()[0].file, recipe);
}

// The messages the user is shown keep the order in which the load met them,
// each with its file, line, icon and string.
TEST_F(ReaderFixture, ShownMessagesKeepTheirOrderAndPlace)
{
    const QByteArray tpl = TemplateWith(kParameters,
        "<recipes>\n" + Recipe("first", "OTHER1") + "\n" + Recipe("kept", "DEV") + "\n"
            + Recipe("second", "OTHER2") + "\n</recipes>");
    const QString path = WriteFile(catalog, QStringLiteral("r.qvt"), tpl);
    ASSERT_EQ(db.LoadTemplate(path, settings), 0);
    ASSERT_EQ(db.GetRecipeCount(), 1);
    std::vector<const LoaderMessage*> shown;
    for (const LoaderMessage& m : db.GetLoadMessages()) {
        if (m.shown)
            shown.push_back(&m);
    }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]->args, QStringList { QStringLiteral("OTHER1") });
    EXPECT_EQ(shown[1]->args, QStringList { QStringLiteral("OTHER2") });
    for (const LoaderMessage* m : shown) {
        EXPECT_EQ(m->file, path);
        EXPECT_EQ(m->stringId, loadtext::IDS_RECIPE_OTHER_DEVICE);
        EXPECT_EQ(m->icon, LoaderMessageIcon::Warning);
    }
    EXPECT_LT(shown[0]->line, shown[1]->line);
    EXPECT_GT(shown[0]->line, 0);
    // A translated string gets the device name; without the string the
    // built-in English text stands.
    const auto german = [](unsigned id) {
        return id == 192 ? QStringLiteral("Rezept eines anderen Geräts: %s") : QString();
    };
    EXPECT_EQ(LoaderMessageText(*shown[0], german), QStringLiteral("Rezept eines anderen Geräts: OTHER1"));
    EXPECT_EQ(LoaderMessageText(*shown[0], [](unsigned) { return QString(); }),
        QStringLiteral("This recipe was made from a different device: OTHER1\nand can not be imported!"));
}

// A configuration whose template lies outside the catalog: refused and
// named, so that the program can ask its user; allowed, the next read opens
// exactly that template and no other.
TEST_F(ReaderFixture, TemplateOutsideTheCatalogOpensOnlyWhenAllowed)
{
    const QString outside
        = WriteFile(dir.path(), QStringLiteral("elsewhere/t.qvt"), TemplateWith(kParameters));
    const QByteArray cfg = ConfigurationFor("../elsewhere/t.qvt");
    EXPECT_EQ(Configuration(cfg), 1);
    EXPECT_EQ(db.GetRefusedOutsideTemplate(), outside);
    EXPECT_EQ(ShownIds(), std::vector<unsigned> { loadtext::IDS_FILE_MISSING_OR_CORRUPT });

    settings.allowedTemplateOutsideCatalog
        = WriteFile(dir.path(), QStringLiteral("other/t.qvt"), TemplateWith({}));
    EXPECT_EQ(Configuration(cfg), 1) << "another template was allowed";

    settings.allowedTemplateOutsideCatalog = db.GetRefusedOutsideTemplate();
    ASSERT_EQ(Configuration(cfg), 0) << Report().join(u'\n').toStdString();
    EXPECT_EQ(db.GetTemplatePath(), outside);
    EXPECT_TRUE(db.GetRefusedOutsideTemplate().isEmpty());
    // A missing template outside is not worth a question.
    EXPECT_EQ(Configuration(ConfigurationFor("../elsewhere/none.qvt")), 1);
    EXPECT_TRUE(db.GetRefusedOutsideTemplate().isEmpty());
}

// Without a catalog folder and without a folder of its own, a configuration
// has nowhere to find its template: an empty base would be the current
// folder, unconfined.
TEST_F(ReaderFixture, ConfigurationWithoutAnyFolderNamesNoTemplate)
{
    settings.catalogFolder.clear();
    EXPECT_EQ(
        db.ReadConfiguration(Input(ConfigurationFor("t.qvt"), QStringLiteral("in.uln"), {}), settings), 1);
    EXPECT_TRUE(Report().join(u'\n').contains(QStringLiteral("no catalog folder")))
        << Report().join(u'\n').toStdString();
}

} // namespace

namespace {

// The older way, through a host: the host gives the settings before the read
// and answers the question about an outside template; it never shows a
// message (RecordingHost fails the test in LoaderFixture's TearDown).
class HostAnswers : public LoaderFixture {
protected:
    class AnsweringHost : public RecordingHost {
    public:
        bool AllowTemplateOutsideCatalog(const QString& configuration, const QString& templatePath) override
        {
            asked << configuration + u'|' + templatePath;
            return allow;
        }
        QStringList asked;
        bool allow = false;
    };
    void SetUp() override
    {
        LoaderFixture::SetUp();
        answering.catalog = dir.path() + QStringLiteral("/catalog");
        db.SetLoaderHost(&answering);
    }
    AnsweringHost answering;
};

TEST_F(HostAnswers, OutsideTemplateOpensOnTheHostsYes)
{
    const QString outside = Write(QStringLiteral("elsewhere/t.qvt"), TemplateWith(kParameters));
    const QString cfg = Write(QStringLiteral("catalog/c.uln"), ConfigurationFor("../elsewhere/t.qvt"));
    EXPECT_EQ(db.LoadTemplate(cfg), 1);
    EXPECT_EQ(answering.asked, QStringList { cfg + u'|' + outside });
    answering.allow = true;
    ASSERT_EQ(db.LoadTemplate(cfg), 0);
    EXPECT_EQ(db.GetTemplatePath(), outside);
    EXPECT_TRUE(ShownMessages(db).empty());
    EXPECT_TRUE(answering.shown.empty());
    // With settings the host is not asked.
    answering.asked.clear();
    LoadSettings settings;
    settings.catalogFolder = answering.catalog;
    EXPECT_EQ(db.LoadTemplate(cfg, settings), 1);
    EXPECT_TRUE(answering.asked.isEmpty());
}

} // namespace
