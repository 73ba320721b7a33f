// Every result of LoadTemplate, with the message the user is to see (collected
// for after the load). A failed load never leaves the database marked loaded.
//
// Result 3 (no configuration document could be made) has no row: making an
// XML document here cannot fail short of running out of memory.
#include "tests/database/LoaderTestSupport.h"

#include <gtest/gtest.h>

using namespace loadertest;

namespace {

const QByteArray kGoodTemplate = TemplateWith("<par ipa=\"1\" name=\"P1\" typepar=\"int\"/>");

struct FailureCase {
    const char* label;
    QByteArray templateText; // written as "t.qvt" unless empty
    const char* openName; // the file opened: "t.qvt", or "c.uln" holding configText
    QByteArray configText;
    int result;
    // The one message shown ("%p" stands for the template's path), null for
    // none, "*" when the recipe reader's own message is not this test's concern.
    const char* shown;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.label;
}

class LoaderFailure : public LoaderFixture, public ::testing::WithParamInterface<FailureCase> { };

TEST_P(LoaderFailure, ResultAndMessage)
{
    const FailureCase& c = GetParam();
    if (!c.templateText.isEmpty())
        Write(QStringLiteral("t.qvt"), c.templateText);
    const QString opened
        = Write(QString::fromLatin1(c.openName), c.configText.isEmpty() ? c.templateText : c.configText);

    EXPECT_EQ(db.LoadTemplate(opened), c.result);
    EXPECT_EQ(db.IsLoaded(), c.result == 0);
    if (c.shown && std::string(c.shown) == "*")
        return;
    const std::vector<ShownMessage> shown = Shown();
    if (!c.shown) {
        EXPECT_TRUE(shown.empty()) << shown.front().text.toStdString();
        return;
    }
    ASSERT_EQ(shown.size(), 1u);
    QString expected = QString::fromUtf8(c.shown);
    expected.replace(QLatin1String("%p"), dir.path() + QStringLiteral("/t.qvt"));
    EXPECT_EQ(shown[0].text, expected);
    EXPECT_EQ(shown[0].icon,
        c.result == 1 && expected.startsWith(QLatin1String("Error loading"))
            ? LoaderMessageIcon::Error
            : LoaderMessageIcon::Information);
}

const QByteArray kNotXml = "<devicetemplate><deviceinfo name=\"x\"></devicetemplate>";
const char* const kMissing = "Can not open file: file is missing or corrupt";
const char* const kBadXml = "Error loading XML from QVT file:\n%p";

INSTANTIATE_TEST_SUITE_P(EveryResult, LoaderFailure,
    ::testing::Values(FailureCase { "template_loads", kGoodTemplate, "t.qvt", {}, 0, nullptr },
        FailureCase { "configuration_loads", kGoodTemplate, "c.uln", ConfigurationFor("t.qvt"), 0, nullptr },
        FailureCase { "configuration_not_xml", kGoodTemplate, "c.uln", "<configuration>", 1, kMissing },
        FailureCase { "configuration_without_template", kGoodTemplate, "c.uln",
            "<configuration><note>x</note></configuration>", 1, kMissing },
        FailureCase {
            "configuration_with_empty_template", kGoodTemplate, "c.uln", ConfigurationFor(""), 1, kMissing },
        FailureCase { "configuration_root_not_configuration", kGoodTemplate, "c.uln",
            "<other><template>t.qvt</template></other>", 1, kMissing },
        // The full path of the missing template is shown.
        FailureCase { "configured_template_missing", {}, "c.uln", ConfigurationFor("t.qvt"), 1, kBadXml },
        FailureCase { "template_not_xml", kNotXml, "t.qvt", {}, 1, kBadXml },
        FailureCase {
            "configured_template_not_xml", kNotXml, "c.uln", ConfigurationFor("t.qvt"), 1, kBadXml },
        // The reference may not leave the catalog folder.
        FailureCase {
            "reference_climbs_out", kGoodTemplate, "c.uln", ConfigurationFor("../t.qvt"), 1, kMissing },
        FailureCase {
            "reference_absolute", kGoodTemplate, "c.uln", ConfigurationFor("/etc/hostname"), 1, kMissing },
        FailureCase { "reference_windows_absolute", kGoodTemplate, "c.uln",
            ConfigurationFor("C:\\Catalog\\t.qvt"), 1, kMissing },
        FailureCase { "configuration_recipe_of_other_device", kGoodTemplate, "c.uln",
            ConfigurationFor("t.qvt",
                "<recipes><recipe name=\"r\" deviceName=\"OTHER\"><par ipa=\"1\">2</par>"
                "</recipe></recipes>"),
            2, "*" },
        FailureCase { "configuration_variable_not_var", kGoodTemplate, "c.uln",
            ConfigurationFor("t.qvt",
                "<uservars><var name=\"a\" value=\"1\"/><vat name=\"b\" "
                "value=\"2\"/></uservars>"),
            2, nullptr },
        FailureCase { "no_deviceconfig", "<devicetemplate><deviceinfo name=\"x\"/></devicetemplate>", "t.qvt",
            {}, 5, nullptr },
        // deviceconfig is looked for first.
        FailureCase { "neither_deviceconfig_nor_deviceinfo", "<devicetemplate/>", "t.qvt", {}, 5, nullptr },
        FailureCase {
            "no_deviceinfo", "<devicetemplate><deviceconfig/></devicetemplate>", "t.qvt", {}, 6, nullptr },
        // Nested one level too deep is not "under the root".
        FailureCase { "deviceconfig_not_under_root",
            "<devicetemplate><x><deviceconfig/></x><deviceinfo name=\"x\"/></devicetemplate>", "t.qvt", {}, 5,
            nullptr },
        // The extension is compared with case: ".ULN" opens as a template, and a
        // configuration has no deviceconfig.
        FailureCase { "upper_case_extension_is_a_template", kGoodTemplate, "c.ULN", ConfigurationFor("t.qvt"),
            5, nullptr }),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

// A reference that resolves inside the catalog folder through a link that
// points outside it is refused like a "..".
TEST_F(LoaderFixture, ReferenceThroughLinkOutOfCatalogIsRefused)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    WriteFile(outside.path(), QStringLiteral("t.qvt"), kGoodTemplate);
    ASSERT_TRUE(QFile::link(outside.path(), dir.path() + QStringLiteral("/elsewhere")));
    const QString cfg = Write(QStringLiteral("c.uln"), ConfigurationFor("elsewhere/t.qvt"));
    EXPECT_EQ(db.LoadTemplate(cfg), 1);
    EXPECT_TRUE(ReportMentions(QStringLiteral("elsewhere/t.qvt")))
        << "the report names the refused reference";
}

// Windows-written references: backslashes and another case of the names.
TEST_F(LoaderFixture, ReferenceWithBackslashesAndOtherCaseResolves)
{
    Write(QStringLiteral("Drives/ACME/Drive1.qvt"), kGoodTemplate);
    const QString cfg = Write(QStringLiteral("c.uln"), ConfigurationFor("drives\\acme\\DRIVE1.QVT"));
    ASSERT_EQ(db.LoadTemplate(cfg), 0);
    EXPECT_EQ(db.GetTemplatePath(), dir.path() + QStringLiteral("/Drives/ACME/Drive1.qvt"));
}

// The catalog folder is the host's, not the configuration's own folder.
TEST_F(LoaderFixture, ReferenceIsRelativeToTheCatalogFolder)
{
    Write(QStringLiteral("t.qvt"), kGoodTemplate);
    const QString cfg = Write(QStringLiteral("configs/c.uln"), ConfigurationFor("t.qvt"));
    ASSERT_EQ(db.LoadTemplate(cfg), 0);
    EXPECT_EQ(db.GetTemplatePath(), dir.path() + QStringLiteral("/t.qvt"));
}

} // namespace

namespace {

// More par elements than a parameter table may hold: refused as a whole with
// the template error, before the records take all memory.
TEST_F(LoaderFixture, TooManyParametersAreRefused)
{
    const int64_t limit = CZelRecordset::kMaxTableBytes / int64_t(sizeof(DBPARS));
    QByteArray pars;
    for (int64_t i = 0; i <= limit; ++i)
        pars += "<par ipa=\"" + QByteArray::number(i) + "\"/>\n";
    EXPECT_EQ(LoadTemplateText(TemplateWith(pars)), 1);
    EXPECT_FALSE(db.IsLoaded());
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_TRUE(Shown()[0].text.startsWith(QStringLiteral("Error loading XML from QVT file:")));
    EXPECT_TRUE(ReportMentions(QStringLiteral("more than a parameter table can hold")));
}

} // namespace
