// Start-up and shut-down of the application: profile, folders, order of the
// steps, embedded start, registration, catalog.
#include "AppTestSupport.h"

#include "app/CatalogMng.h"
#include "app/Registration.h"
#include "platform/Profile.h"

#include <QCoreApplication>

namespace {

using namespace apptest;
using Result = CQVNomiraApp::StartResult;

class AppStartup : public AppWorld { };

// Where the catalog folder comes from, first match wins.
struct CatalogRow {
    const char* name;
    // "$TMP" in either profile text stands for the temporary folder, whose path is known only once
    // the test runs.
    QByteArray profile; // APPDATA/Ulvek_Nomira.ini
    QByteArray beside; // Ulvek_Nomira.ini in the program folder
    const char* expected; // relative to the temporary folder
    // True when one of the two profiles named the folder, false for the built-in default. It also
    // selects the program data folder the test expects.
    bool configured;
};

// googletest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes, so it has to stay in the namespace of CatalogRow.
void PrintTo(const CatalogRow& c, std::ostream* os)
{
    *os << c.name;
}

class CatalogFolder : public AppWorld, public ::testing::WithParamInterface<CatalogRow> { };

TEST_P(CatalogFolder, FirstMatchWins)
{
    const CatalogRow& row = GetParam();
    // A copy, because replace() edits in place and the row is const.
    QByteArray profile = row.profile;
    profile.replace("$TMP", m_tmp.path().toUtf8());
    writeProfile(profile);
    // An empty text writes no file, so those rows cover a program folder without a profile rather
    // than one with an empty profile.
    if (!row.beside.isEmpty()) {
        QByteArray beside = row.beside;
        beside.replace("$TMP", m_tmp.path().toUtf8());
        ASSERT_TRUE(writeAll(path("root/Ulvek_Nomira/Ulvek_Nomira.ini"), beside));
    }
    ASSERT_EQ(start({}), Result::Interactive) << qPrintable(m_app->StartError());
    EXPECT_EQ(m_app->GetCatalogPath(), path(row.expected));
    EXPECT_EQ(m_app->IsCatalogPathConfigured(), row.configured);
    EXPECT_EQ(m_app->GetProfilePath(), path("appdata/Ulvek_Nomira.ini"));
    // The program data folder follows the configured catalog.
    EXPECT_EQ(m_app->GetApplicationPath(),
        row.configured ? CPath(path(row.expected) + "../Ulvek_Nomira/", true, true).Path()
                       : path("root/Ulvek_Nomira/"));
    // The dictionary is found relative to the catalog in every row, configured or not:
    // root/Catalog/ with ../Common/Dict gives root/Common/Dict.
    EXPECT_EQ(
        m_app->GetDictionaryFolder(), CPath(path(row.expected) + "../Common/Dict", true, true).PathNoEnd());
}

// The first row fills both profiles with different folders, which proves the precedence. The
// second has a profile with a [Settings] section but no CatalogPath, so the search must go on when
// the key is missing, not just the file. The relative row counts from the program folder:
// root/Ulvek_Nomira with ../Catalog is root/Catalog. The rows all end in the same folder, so only
// `configured` tells a default from a setting that was read.
INSTANTIATE_TEST_SUITE_P(Sources, CatalogFolder,
    ::testing::Values(CatalogRow { "profile", "[Settings]\nCatalogPath=$TMP/root/Catalog\n",
                          "[Settings]\nCatalogPath=/elsewhere\n", "root/Catalog/", true },
        CatalogRow { "beside_the_program", "[Settings]\nLastOpenDir=/x\n",
            "[Settings]\nCatalogPath=$TMP/root/Catalog/\n", "root/Catalog/", true },
        CatalogRow { "beside_the_program_relative", "", "[Settings]\nCatalogPath=../Catalog\n",
            "root/Catalog/", true },
        CatalogRow { "default", "", "", "root/Catalog/", false }),
    [](const ::testing::TestParamInfo<CatalogRow>& info) { return std::string(info.param.name); });

TEST_F(AppStartup, ProfileFallsBackToTheXdgConfigFolder)
{
    ScopedEnv noAppData("APPDATA", QByteArray());
    // A static call, so the path is worked out from the environment without any application being
    // started.
    EXPECT_EQ(CQVNomiraApp::ProfileFilePath(), path("config/Ulvek_Nomira.ini"));
}

TEST_F(AppStartup, InteractiveStartRunsItsStepsInOrder)
{
    // Both settings are read back below: Lang through the language code and the translated
    // "Unbenannt", ProductionRecipe through its flag.
    writeProfile("[Dictionary]\nLang=de\n[Settings]\nProductionRecipe=1\n");
    ASSERT_EQ(start({ path("root/Samples/PumpStation.uln") }), Result::Interactive)
        << qPrintable(m_app->StartError());
    const std::vector<QString> expected
        = { "automation", "splash", "hide splash", "main frame, empty document", "translate menu" };
    // The whole log is compared, so a missing, additional or swapped step fails the test.
    EXPECT_EQ(log, expected);
    // The file of the command line opens after the main window, and with it
    // the connect-on-open flag tells the result.
    ASSERT_NE(m_app->GetActiveDoc(), nullptr);
    EXPECT_TRUE(m_app->GetActiveDoc()->IsOpened());
    EXPECT_TRUE(m_app->GetConnectOnOpen());
    EXPECT_TRUE(m_app->IsProductionRecipe());
    EXPECT_EQ(m_app->GetLangCode(), "de");
    EXPECT_EQ(m_app->LoadTranslatedString(CQVNomiraDoc::IDS_UNTITLED), "Unbenannt");
    EXPECT_EQ(m_app->GetCatalogVersion(), "2026.1");
    EXPECT_TRUE(m_app->GetBuildString().startsWith("Build: "));
    // A normal start must not put a message in front of the user.
    EXPECT_TRUE(prompt.messages.empty());
    // A missing registration was made for this user.
    EXPECT_TRUE(ulvek::registration::IsRegistered());
}

TEST_F(AppStartup, CommandLineFileThatFailsClearsConnectOnOpen)
{
    // A file that cannot be opened does not stop the start. The result stays Interactive and a
    // document exists, but it is not opened and the flag is cleared.
    ASSERT_EQ(start({ path("root/Samples/missing.uln") }), Result::Interactive);
    EXPECT_FALSE(m_app->GetConnectOnOpen());
    EXPECT_FALSE(m_app->GetActiveDoc()->IsOpened());
}

TEST_F(AppStartup, EmbeddedStartHasNoWindowSplashOrCatalog)
{
    // The two rounds cover both words and both leading characters.
    for (const char* sw : { "/Embedding", "-Automation" }) {
        // The log outlives a round; without clearing it the second comparison would also see the
        // first round's entry.
        log.clear();
        ASSERT_EQ(start({ sw }), Result::Embedded) << sw;
        EXPECT_EQ(log, std::vector<QString>({ "automation" })) << sw;
        EXPECT_EQ(m_app->GetCatalogManager(), nullptr);
        EXPECT_EQ(m_app->GetActiveDoc(), nullptr);
        EXPECT_TRUE(m_app->AutomationServer().IsRegistered());
        // No registration check either.
        EXPECT_FALSE(ulvek::registration::IsRegistered());
        // Each round shuts its application down and drops it, so the second switch does not meet
        // the first one's registered server.
        m_app->ExitInstance();
        m_app.reset();
    }
}

TEST_F(AppStartup, EmbeddedStartThatCannotServeSaysWhy)
{
    // The second argument of start() is the reason with which registering the automation server
    // fails. An embedded start exists to serve, so this ends it, while the interactive start in
    // the next test survives the same kind of failure.
    ASSERT_EQ(start({ "/Embedding" }, "another instance already serves org.ulvek.Nomira"), Result::Stopped);
    EXPECT_TRUE(m_app->StartError().contains("another instance already serves"))
        << qPrintable(m_app->StartError());
    // Only a non-zero code is required; the exact number is left open.
    EXPECT_NE(m_app->StartExitCode(), 0);
}

TEST_F(AppStartup, InteractiveStartGoesOnWithoutAutomation)
{
    // Interactive use does not need the bus: the failure shows only in the server's registered
    // state.
    ASSERT_EQ(start({}, "no D-Bus session bus"), Result::Interactive);
    EXPECT_FALSE(m_app->AutomationServer().IsRegistered());
}

TEST_F(AppStartup, DefaultServerExplainsAMissingSessionBus)
{
    // The real server on a bus address that does not exist.
    CQVNomiraApp app;
    QString why;
    // RegisterClassObjects must return false and fill `why`; a bare failure would leave the user
    // without a reason.
    EXPECT_FALSE(app.AutomationServer().RegisterClassObjects(&why));
    EXPECT_TRUE(why.contains("session bus")) << qPrintable(why);
}

TEST_F(AppStartup, MissingCatalogStopsWithAMessage)
{
    // The default folder would load, as the "default" row of CatalogFolder shows. Stopping here
    // therefore also proves that a configured folder which fails is not silently replaced by the
    // default.
    writeProfile(QByteArray("[Settings]\nCatalogPath=") + path("nowhere").toUtf8() + "\n");
    ASSERT_EQ(start({}), Result::Stopped);
    // An ASSERT, because the next lines index messages[0].
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_TRUE(prompt.messages[0].text.startsWith("Can not load Catalog!"));
    // The mask cuts the icon out of the type, so the check does not depend on the buttons of the
    // box.
    EXPECT_EQ(prompt.messages[0].type & mb::IconMask, mb::IconError);
    // The splash is hidden again before the end, and no main frame was made.
    EXPECT_EQ(log, std::vector<QString>({ "automation", "splash", "hide splash" }));
}

TEST_F(AppStartup, CatalogOffersOnlyConfigurableDevices)
{
    ASSERT_EQ(start({}), Result::Interactive);
    CCatalogMng* catalog = m_app->GetCatalogManager();
    ASSERT_NE(catalog, nullptr);
    QStringList devices;
    for (const CZelXmlNode& d : catalog->SelectNodes("//deviceinfo"))
        devices << d.NodeAttribute("name");
    // The comparison includes the order, which the chooser below relies on when it picks by index.
    EXPECT_EQ(devices, QStringList({ "ULV400", "ULS30", "ULV800" }));
    // Families emptied by the filter went; the root stayed.
    QStringList families;
    for (const CZelXmlNode& f : catalog->SelectNodes("/catalog/family"))
        families << f.NodeAttribute("name");
    EXPECT_EQ(families, QStringList({ "ULV compact drives", "ULV vector drives" }));
    // The device choice gives the element whose template names the file.
    catalog->SetChooser([](const std::vector<CZelXmlNode>& offered, int mode) {
        // The mode given to ShowDeviceChoice must reach the chooser unchanged.
        EXPECT_EQ(mode, 3);
        // Index 2 is the third device offered, which the template path below shows to be ULV800.
        // With fewer devices a null node is returned, and the null check after the choice fails
        // instead of an index running out of range.
        return offered.size() > 2 ? offered[2] : CZelXmlNode();
    });
    catalog->ShowDeviceChoice(3);
    ASSERT_FALSE(catalog->GetChosenDevice().isNull());
    EXPECT_EQ(
        catalog->TemplatePath(catalog->GetChosenDevice()), path("root/Catalog/Ulvek/ULV800/ULV800.qvt"));
}

TEST_F(AppStartup, CatalogTextsGoThroughTheDictionary)
{
    writeProfile("[Dictionary]\nLang=de\n");
    ASSERT_EQ(start({}), Result::Interactive);
    CCatalogMng* catalog = m_app->GetCatalogManager();
    CZelXmlNode ulv400;
    // GoToXPath reports success as 0, and an ASSERT is needed because the caption is then taken
    // from the node it fills.
    ASSERT_EQ(catalog->Document().GoToXPath("//deviceinfo[@name='ULV400']", ulv400), 0);
    EXPECT_EQ(catalog->DisplayCaption(ulv400), "ULV 400 Kompaktumrichter 4 kW");
}

TEST_F(AppStartup, CatalogTemplateMayNotLeaveTheCatalogFolder)
{
    // The manager is used on its own here, with a small catalog written into the temporary folder
    // and no application started.
    CCatalogMng catalog;
    ASSERT_TRUE(writeAll(path("cat/catalog.xml"),
        "<catalog><family><deviceinfo name=\"X\" template=\"../../etc/passwd\">"
        "<sections deviceconfig=\"yes\"/></deviceinfo></family></catalog>"));
    ASSERT_TRUE(catalog.Load(path("cat")));
    const std::vector<CZelXmlNode> devices = catalog.SelectNodes("//deviceinfo");
    ASSERT_EQ(devices.size(), 1u);
    // The device itself stays in the catalog and can be selected; only its path is refused, as an
    // empty string. Callers have to treat empty as "no template".
    EXPECT_TRUE(catalog.TemplatePath(devices[0]).isEmpty());
}

// Catalogs whose hidden devices nest: the filter removes each hidden device
// once and keeps the rest (a nested hidden device freed with its outer one
// was touched again).
struct NestedHiddenRow {
    const char* why;
    const char* catalog;
    // The names of the deviceinfo elements left after filtering, in document order.
    QStringList kept;
};

// Prints the row's reason in failure output, by the same lookup as the overload for CatalogRow.
void PrintTo(const NestedHiddenRow& row, std::ostream* os)
{
    *os << row.why;
}

class CatalogFilter : public AppStartup, public ::testing::WithParamInterface<NestedHiddenRow> { };

TEST_P(CatalogFilter, RemovesHiddenDevicesOnce)
{
    CCatalogMng catalog;
    ASSERT_TRUE(writeAll(path("cat/catalog.xml"), GetParam().catalog));
    ASSERT_TRUE(catalog.Load(path("cat")));
    // Filtering must also report success when nothing is left, as the first two rows expect an
    // empty list.
    ASSERT_TRUE(catalog.FilterForMainProgram());
    QStringList kept;
    for (const CZelXmlNode& d : catalog.SelectNodes("//deviceinfo"))
        kept << d.NodeAttribute("name");
    // A device without a name would appear as an empty string, so the nameless ones of the first
    // row still fail the test if they survive.
    EXPECT_EQ(kept, GetParam().kept);
}

// In these rows a device is shown when it has a sections child with deviceconfig set, and hidden
// without one. alwaysHideQVNomira hides it even with that child, as in the last row. There "inner"
// would be shown by itself but leaves with its parent, while the sibling "other" proves that the
// removal stops at the hidden subtree. The tests are named by index because googletest allows no
// spaces or commas in a name, and `why` has both.
INSTANTIATE_TEST_SUITE_P(Rows, CatalogFilter,
    ::testing::Values(NestedHiddenRow { "hidden inside hidden", "<catalog><deviceinfo><deviceinfo/></deviceinfo></catalog>", {} },
        NestedHiddenRow { "three deep, in a family",
            "<catalog><family><deviceinfo name=\"a\"><deviceinfo name=\"b\"><deviceinfo name=\"c\"/>"
            "</deviceinfo></deviceinfo></family></catalog>",
            {} },
        NestedHiddenRow { "hidden inside a shown one",
            "<catalog><family><deviceinfo name=\"shown\"><sections deviceconfig=\"y\"/>"
            "<deviceinfo name=\"hidden\"/></deviceinfo></family></catalog>",
            { "shown" } },
        NestedHiddenRow { "shown inside a hidden one goes with it",
            "<catalog><family><deviceinfo name=\"hidden\" alwaysHideQVNomira=\"true\">"
            "<sections deviceconfig=\"y\"/><deviceinfo name=\"inner\"><sections deviceconfig=\"y\"/>"
            "</deviceinfo></deviceinfo><deviceinfo name=\"other\"><sections deviceconfig=\"y\"/></deviceinfo>"
            "</family></catalog>",
            { "other" } }),
    [](const ::testing::TestParamInfo<NestedHiddenRow>& info) { return "Row" + std::to_string(info.index); });

TEST_F(AppStartup, RegisterAndUnregisterForThisUser)
{
    // The switch ends the start with a result of its own instead of opening the program.
    ASSERT_EQ(start({ "/RegServer" }), Result::Registered);
    // Registration needs neither the bus nor the catalog.
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(ulvek::registration::IsRegistered());
    const QByteArray service = readAll(ulvek::registration::ServiceFilePath());
    EXPECT_TRUE(service.contains("Name=org.ulvek.Nomira\n"));
    // The path is in single quotes even when it has no special characters, and /Automation stays
    // outside them so that it remains a separate argument.
    EXPECT_TRUE(service.contains("Exec='" + programPath().toUtf8() + "' /Automation\n"))
        << service.constData();
    EXPECT_TRUE(readAll(ulvek::registration::MimeFilePath()).contains("<glob pattern=\"*.uln\"/>"));
    EXPECT_TRUE(readAll(ulvek::registration::DesktopFilePath())
                    .contains("MimeType=application/x-ulvek-configuration;"));
    // Confirms that the registration went below the temporary folder and not into the data folder
    // of whoever runs the test.
    EXPECT_TRUE(ulvek::registration::DataHome().startsWith(path("data")));
    m_app->ExitInstance();

    // The three files were read with content above, so their absence below is the work of the
    // unregistration and not of a start that never made them.
    ASSERT_EQ(start({ "/UnregServer" }), Result::Unregistered);
    EXPECT_FALSE(QFile::exists(ulvek::registration::ServiceFilePath()));
    EXPECT_FALSE(QFile::exists(ulvek::registration::DesktopFilePath()));
    EXPECT_FALSE(QFile::exists(ulvek::registration::MimeFilePath()));
}

TEST(Registration, ExecQuoting)
{
    using namespace ulvek::registration;
    // A path without special characters comes back bare; in the next line a single space is enough
    // to bring the double quotes.
    EXPECT_EQ(DesktopExecQuote("/opt/ulvek/Ulvek_Nomira"), "/opt/ulvek/Ulvek_Nomira");
    EXPECT_EQ(DesktopExecQuote("/opt/my tools/Ulvek_Nomira"), "\"/opt/my tools/Ulvek_Nomira\"");
    // $ and " escaped inside the quotes, then every backslash doubled; % doubled.
    EXPECT_EQ(DesktopExecQuote("/a$b\"c%d"), "\"/a\\\\$b\\\\\"c%%d\"");
    // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
    // quote is added and the text is opened again: /it's here becomes '/it', then \', then 's
    // here'.
    EXPECT_EQ(ShellQuote("/it's here"), "'/it'\\''s here'");
}

TEST_F(AppStartup, WrongCommandLineStops)
{
    ASSERT_EQ(start({ "--bogus" }), Result::Stopped);
    EXPECT_EQ(m_app->StartExitCode(), 2);
    // The empty log shows that the arguments are checked before the first step, so neither
    // automation nor the splash was touched.
    EXPECT_TRUE(log.empty());
}

TEST_F(AppStartup, RecentFilesTakeOnlyConfigurations)
{
    ASSERT_EQ(start({}), Result::Interactive);
    m_app->AddToRecentFileList("/x/a.uln");
    m_app->AddToRecentFileList("/x/b.qvt");
    m_app->AddToRecentFileList("/x/c.ULN");
    m_app->AddToRecentFileList("/x/d.uln");
    m_app->AddToRecentFileList("/x/a.uln");
    // b.qvt has the wrong ending, and c.ULN is left out because the ending is compared with its
    // case. Adding a.uln again moves it to the front without a duplicate: the list was d, a and
    // becomes a, d.
    EXPECT_EQ(m_app->RecentFiles(), QStringList({ "/x/a.uln", "/x/d.uln" }));
    // Twelve new names on top of the two present exceed the limit. The oldest entries drop off and
    // the last one added, 11, stands first.
    for (int i = 0; i < 12; ++i)
        m_app->AddToRecentFileList(QStringLiteral("/y/%1.uln").arg(i));
    EXPECT_EQ(m_app->RecentFiles().size(), CQVNomiraApp::kRecentFiles);
    EXPECT_EQ(m_app->RecentFiles().first(), "/y/11.uln");
}

TEST_F(AppStartup, TemplateLanguageAvailability)
{
    writeProfile("[Dictionary]\nLang=de\n");
    ASSERT_EQ(start({}), Result::Interactive);
    CZelXml withLanguages;
    ASSERT_TRUE(withLanguages.LoadFromBuffer("<devicetemplate><deviceconfig><languages><lang>en</lang>"
                                             "<lang>de</lang></languages></deviceconfig></devicetemplate>"));
    CZelXml without;
    ASSERT_TRUE(without.LoadFromBuffer("<devicetemplate><deviceconfig/></devicetemplate>"));
    const QString it = "it";
    // Pasted between single quotes into an XPath condition, this text would make the condition
    // true for any element. It must be compared as a plain value and so match nothing.
    const QString quote = "x' or '1'='1";
    EXPECT_TRUE(m_app->IsTemplateLanguageAvailable(withLanguages));
    EXPECT_FALSE(m_app->IsTemplateLanguageAvailable(withLanguages, &it));
    EXPECT_FALSE(m_app->IsTemplateLanguageAvailable(withLanguages, &quote));
    // A template that has no languages element restricts nothing, so even a language that no list
    // mentions is offered.
    EXPECT_TRUE(m_app->IsTemplateLanguageAvailable(without, &it));

    // The dictionaries name their language with its region ("de_DE", what
    // the language dialog offers); a template that lists the language
    // without one offers each region, one that lists a region only that.
    struct Row {
        const char* templateLang;
        const char* code;
        bool offered;
    };
    // Case is ignored, and "-" and "_" are equal. The code de-AT matches a listed "de" because the
    // listed entry names no region; against a listed "de_AT", the code de_DE fails although the
    // language agrees. An empty code matches nothing.
    const Row rows[] = {
        { "de", "de_DE", true }, // the sample: templates list "de", the files "de_DE"
        { "de", "de-AT", true },
        { "de", "DE_de", true },
        { " de ", "de_DE", true }, // the template's text as written, spaces around
        { "de_DE", "de_DE", true },
        { "de_DE", "de-de", true },
        { "de_DE", "de", false }, // a region listed is that region only
        { "de_AT", "de_DE", false },
        { "de", "fr_DE", false },
        { "de", "", false },
    };
    for (const Row& row : rows) {
        // A fresh document for each row; otherwise the languages of earlier rows would pile up and
        // let later ones match.
        CZelXml doc;
        CZelXmlNode config;
        ASSERT_TRUE(doc.LoadFromBuffer("<devicetemplate><deviceconfig><languages><lang>en</lang>"
                                       "</languages></deviceconfig></devicetemplate>"));
        ASSERT_EQ(doc.GoToXPath(QStringLiteral("/devicetemplate/deviceconfig/languages"), config), 0);
        // The row's language is added after "en", so a match has to look beyond the first entry of
        // the list.
        config.AppendChild("lang").SetText(QString::fromLatin1(row.templateLang));
        const QString code = QString::fromLatin1(row.code);
        // The message names the pair, since every row fails at this same line.
        EXPECT_EQ(m_app->IsTemplateLanguageAvailable(doc, &code), row.offered)
            << row.templateLang << " / " << row.code;
    }
}

TEST_F(AppStartup, ShutDownReleasesInOrder)
{
    ASSERT_EQ(start({}), Result::Interactive);
    // Shows that the dictionary existed, which gives the null check after the shut-down its
    // meaning.
    EXPECT_NE(m_app->GetDictionary(), nullptr);
    EXPECT_EQ(m_app->ExitInstance(), 0);
    // The application object outlives ExitInstance, so its getters can still be called and must
    // return null rather than pointers to released objects.
    EXPECT_EQ(m_app->GetCatalogManager(), nullptr);
    EXPECT_EQ(m_app->GetDictionary(), nullptr);
    EXPECT_EQ(m_app->GetActiveDoc(), nullptr);
    EXPECT_FALSE(m_app->AutomationServer().IsRegistered());
}

} // namespace
