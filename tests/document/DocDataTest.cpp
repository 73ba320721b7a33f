// The document's recipes, global script variables, table fields and the
// template options it reads itself, on a real document opened on a small
// template (tests/data/document/docdata): what a script or the menu tree changes
// must survive a save and a new open, and nothing a refusal touches may
// change.
#include "database/LoaderHost.h"
#include "document/GridData.h"
#include "document/QVNomiraDoc.h"
#include "document/ValuePath.h"

#include "../common/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <vector>

namespace {

class RecordingPrompt : public IUserPrompt {
public:
    int MessageBox(const QString& text, unsigned, unsigned) override
    {
        texts.push_back(text);
        return mb::IdOk;
    }
    QString PromptSaveFileName(const QString&, const QString&) override { return {}; }
    std::vector<QString> texts;
};

class Host : public IDocHost {
public:
    QString folder;
    mutable RecordingPrompt prompt;
    ITemplateTranslator translator;
    int removedCommands = 0;
    QString GetApplicationPath() const override { return folder + u'/'; }
    QString GetCatalogPath() const override { return folder; }
    QString LoadTranslatedString(unsigned) const override { return {}; }
    IUserPrompt& Prompt() const override { return prompt; }
    ITemplateTranslator& TemplateTranslator() const override { return const_cast<Host*>(this)->translator; }
    bool GetConnectOnOpen() const override { return false; }
    void RemoveTemplateDictionaries() override { }
    void ShowBar(int, bool) override { }
    void RemoveUserCommands() override { ++removedCommands; }
};

class DocData : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        host.folder = dir.path();
        templatePath = dir.filePath(QStringLiteral("docdata.qvt"));
        ASSERT_TRUE(QFile::copy(testDataPath(QStringLiteral("document/docdata/docdata.qvt")), templatePath));
        QObject::connect(&doc, &CQVNomiraDoc::viewUpdate, [this](int hint, const ViewHintData& data) {
            hints.push_back({ hint, data });
        });
        ASSERT_TRUE(doc.OnOpenDocument(templatePath));
        doc.SetModifiedFlag(false);
        hints.clear();
    }

    CParDatabase& db() { return doc.GetParDatabase(); }
    int rowOf(int ipa) { return db().GetParIndexByIpa(ipa); }
    const DBRECIPE* recipeNamed(const QString& name)
    {
        for (int i = 0; i < db().GetRecipeCount(); ++i) {
            if (const DBRECIPE* r = db().GetRecipeAt(i); r && r->name == name)
                return r;
        }
        return nullptr;
    }
    // Saves the configuration and opens it again in the same document.
    void saveAndReopen()
    {
        const QString config = dir.filePath(QStringLiteral("saved.uln"));
        // Save writes over an existing configuration only.
        QFile placeholder(config);
        ASSERT_TRUE(placeholder.open(QIODevice::WriteOnly));
        placeholder.close();
        ASSERT_TRUE(doc.OnSaveDocument(config))
            << qPrintable(host.prompt.texts.empty() ? QString() : host.prompt.texts.back());
        ASSERT_TRUE(doc.OnOpenDocument(config));
    }

    QTemporaryDir dir;
    QString templatePath;
    Host host;
    // Before the document: its destructor still tells the views (hint 125).
    std::vector<std::pair<int, ViewHintData>> hints;
    CQVNomiraDoc doc { &host };
};

// ---------------------------------------------------------------- template options

TEST_F(DocData, TemplateOptionsReadAtOpen)
{
    // 3, 3, 12, 1: the repeat and the unknown id dropped, the rest appended.
    EXPECT_EQ(doc.GetColumnOrder(), (std::vector<int> { 3, 1, 0, 2, 4, 5, 6, 7, 8, 9, 10 }));
    EXPECT_EQ(doc.GetCompareStyleSheet(), QStringLiteral("compare.xsl"));
    EXPECT_EQ(doc.GetCompareWindowWidth(), 800);
    EXPECT_EQ(doc.GetCompareWindowHeight(), 600);
    // Page flags given as values: "0" is off even though the option is there.
    EXPECT_FALSE(doc.GetCommitOnEnter());
    EXPECT_FALSE(doc.GetSendValues());
    EXPECT_TRUE(doc.GetLoadEnums());

    // The custom commands in template order; one whose cmd is no number is left out.
    const auto& commands = doc.GetCustomCommands();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].caption, QStringLiteral("Start pump"));
    EXPECT_EQ(commands[0].id, 0);
    EXPECT_EQ(commands[0].handler, QStringLiteral("OnStartPump"));
    EXPECT_EQ(commands[0].updateHandler, QStringLiteral("OnUpdateStartPump"));
    EXPECT_EQ(commands[0].icon, QStringLiteral("pump.png"));
    EXPECT_TRUE(commands[0].check);
    EXPECT_TRUE(commands[1].separator);
    EXPECT_EQ(commands[2].caption, QStringLiteral("Reset <all>"));
    EXPECT_EQ(commands[2].id, 33100);
    EXPECT_FALSE(commands[2].check);
    EXPECT_GE(host.removedCommands, 1);
}

TEST_F(DocData, WithoutTheOptionsTheDefaultsHoldAndTheCommandsGo)
{
    ASSERT_TRUE(doc.OnOpenDocument(testDataPath(QStringLiteral("document/grid/grid.qvt"))));
    EXPECT_EQ(doc.GetColumnOrder(), (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }));
    EXPECT_TRUE(doc.GetCompareStyleSheet().isEmpty());
    EXPECT_EQ(doc.GetCompareWindowWidth(), 640);
    EXPECT_EQ(doc.GetCompareWindowHeight(), 480);
    EXPECT_TRUE(doc.GetCustomCommands().empty());
    EXPECT_TRUE(doc.GetSendValues());
}

TEST_F(DocData, TemplateSnapshotOutlivesTheNextOpen)
{
    std::shared_ptr<const CZelXml> snapshot = doc.TemplateSnapshot();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot, doc.TemplateSnapshot());
    ASSERT_TRUE(doc.OnOpenDocument(testDataPath(QStringLiteral("document/grid/grid.qvt"))));
    // The holder still reads the template it asked about.
    CZelXmlNode name;
    ASSERT_EQ(snapshot->GoToXPath(QStringLiteral("/devicetemplate/deviceinfo/@name"), name), 0);
    EXPECT_EQ(name.Text(), QStringLiteral("DOCDATA"));
    std::shared_ptr<const CZelXml> now = doc.TemplateSnapshot();
    ASSERT_NE(now, nullptr);
    ASSERT_EQ(now->GoToXPath(QStringLiteral("/devicetemplate/deviceinfo/@name"), name), 0);
    EXPECT_EQ(name.Text(), QStringLiteral("GRIDTEST"));
    doc.OnNewDocument();
    EXPECT_EQ(doc.TemplateSnapshot(), nullptr);
}

// ---------------------------------------------------------------- recipes

TEST_F(DocData, RecipeNamesAndTextsKeepMarkupCharactersThroughSaveAndOpen)
{
    const QString name = QStringLiteral("Mix <a> & \"b\"");
    ASSERT_TRUE(doc.CreateRecipeXml(name, { 1, 3 }, { QStringLiteral("300"), QStringLiteral("x<&\"y") }));
    EXPECT_TRUE(doc.IsModified());
    const DBRECIPE* made = recipeNamed(name);
    ASSERT_NE(made, nullptr);
    // The new recipe is shown.
    EXPECT_EQ(doc.Menus().GetCurrentMenuId(), int(made->id));
    ASSERT_EQ(made->items.size(), 2u);

    saveAndReopen();
    const DBRECIPE* read = recipeNamed(name);
    ASSERT_NE(read, nullptr) << "the recipe's name did not come back whole";
    ASSERT_EQ(read->items.size(), 2u);
    EXPECT_EQ(read->items[0].ipa, 1);
    EXPECT_DOUBLE_EQ(read->items[0].value, 300.0);
    EXPECT_EQ(read->items[1].ipa, 3);
    EXPECT_EQ(read->items[1].text, QStringLiteral("x<&\"y"));
}

// A password item of a recipe made by a caller: the plain text is coded with
// the key the drive has now and reads back as that text, also after the
// configuration was saved and opened again.
TEST_F(DocData, CreatedRecipeKeepsItsPasswordItem)
{
    const struct {
        const char* why;
        double serial; // the key parameter's value; 0 is its default
    } rows[] = { { "default key", 0 }, { "key of the drive's serial number", 12345 } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        db().GetParByIpa(5)->val = row.serial;
        const QString name = QStringLiteral("Pin %1").arg(row.serial);
        ASSERT_TRUE(doc.CreateRecipeXml(name, { 6, 2 }, { QStringLiteral("4711"), QStringLiteral("7") }));
        const DBRECIPE* made = recipeNamed(name);
        ASSERT_NE(made, nullptr);
        ASSERT_EQ(made->items.size(), 2u) << "the password item was left out";
        const DBRECIPEITEM* pin = doc.GetParDatabase().FindRecipeItem(made->id, 6);
        ASSERT_NE(pin, nullptr);
        EXPECT_EQ(pin->text, QStringLiteral("4711"));

        saveAndReopen();
        const DBRECIPE* read = recipeNamed(name);
        ASSERT_NE(read, nullptr);
        pin = doc.GetParDatabase().FindRecipeItem(read->id, 6);
        ASSERT_NE(pin, nullptr) << "the password item did not come back";
        EXPECT_EQ(pin->text, QStringLiteral("4711"));
    }
    EXPECT_TRUE(host.prompt.texts.empty()) << qPrintable(host.prompt.texts.front());

    // Nine characters do not fit the eight of the password: refused and
    // told, no recipe with a lost or cut item.
    const int recipes = db().GetRecipeCount();
    doc.SetModifiedFlag(false);
    EXPECT_FALSE(doc.CreateRecipeXml(
        QStringLiteral("Long"), { 2, 6 }, { QStringLiteral("7"), QStringLiteral("123456789") }));
    EXPECT_EQ(db().GetRecipeCount(), recipes);
    EXPECT_FALSE(doc.IsModified());
    ASSERT_EQ(host.prompt.texts.size(), 1u);
    EXPECT_TRUE(host.prompt.texts[0].contains(QStringLiteral("parameter 6")))
        << qPrintable(host.prompt.texts[0]);
}

// The recipe column's compare state: an item that holds the parameter's
// value shows plain, whether the recipe was made here, by a caller or read
// from the saved configuration; another value shows "not default". Ramp has
// no display format.
TEST_F(DocData, RecipeItemsCompareByValueAlsoAfterSaveAndOpen)
{
    const int start = int(db().GetRecipeAt(0)->id);
    ASSERT_TRUE(doc.AddParToRecipe(db().GetParByIpa(2), start));
    ASSERT_TRUE(doc.CreateRecipeXml(QStringLiteral("Same"), { 2 }, { QStringLiteral("5") }));
    ASSERT_TRUE(doc.CreateRecipeXml(QStringLiteral("Other"), { 2 }, { QStringLiteral("6") }));
    const auto stateOfRamp = [this](const QString& recipe) {
        doc.Menus().SelectMenu(int(recipeNamed(recipe)->id), true);
        CDocGridData& grid = doc.GridData();
        for (int row = 0; row < grid.GetParCount(); ++row)
            if (grid.GetParIpa(row) == 2)
                return grid.GetParCompareState(row, gridcol::Default);
        ADD_FAILURE() << "Ramp is not listed in " << qPrintable(recipe);
        return cellcompare::State(-1);
    };
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "as made" : "after save and open");
        EXPECT_EQ(stateOfRamp(QStringLiteral("Start")), cellcompare::Plain);
        EXPECT_EQ(stateOfRamp(QStringLiteral("Same")), cellcompare::Plain);
        EXPECT_EQ(stateOfRamp(QStringLiteral("Other")), cellcompare::NotDefault);
        if (pass == 0)
            saveAndReopen();
    }
}

TEST_F(DocData, RecipeRefusalsChangeNothing)
{
    const int recipes = db().GetRecipeCount();
    const int listed = doc.Menus().GetRecipeList().GetCount();
    // Values pair with ipas by position: lists of different lengths are refused.
    EXPECT_FALSE(doc.CreateRecipeXml(QStringLiteral("Short"), { 1, 2 }, { QStringLiteral("1") }));
    EXPECT_FALSE(doc.DeleteRecipe(59999));
    EXPECT_FALSE(doc.AddParToRecipe(db().GetParByIpa(1), 59999));
    EXPECT_FALSE(doc.DeleteParFromRecipe(1, 59999));
    EXPECT_FALSE(doc.SetRecipeValues(59999));
    EXPECT_EQ(doc.RenameRecipe(59999, QStringLiteral("x")), CQVNomiraDoc::RenameResult::NoSuchRecipe);
    const int id = int(db().GetRecipeAt(0)->id);
    EXPECT_EQ(doc.RenameRecipe(id, QStringLiteral("  ")), CQVNomiraDoc::RenameResult::EmptyName);
    EXPECT_EQ(db().GetRecipeAt(0)->name, QStringLiteral("Start"));
    EXPECT_EQ(db().GetRecipeCount(), recipes);
    EXPECT_EQ(doc.Menus().GetRecipeList().GetCount(), listed);
    EXPECT_FALSE(doc.IsModified());
}

TEST_F(DocData, RecipeOperationsMarkModifiedAndKeepTheListCurrent)
{
    const int id = doc.AddRecipe();
    ASSERT_GT(id, 50000);
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(doc.Menus().GetRecipeList().GetCount(), db().GetRecipeCount());
    EXPECT_EQ(doc.RenameRecipe(id, QStringLiteral("Night")), CQVNomiraDoc::RenameResult::Renamed);
    EXPECT_EQ(doc.FindRecipeById(id)->name, QStringLiteral("Night"));
    EXPECT_TRUE(doc.AddParToRecipe(db().GetParByIpa(2), id));
    db().GetParByIpa(2)->val = 42;
    EXPECT_TRUE(doc.SetRecipeValues(id));
    EXPECT_DOUBLE_EQ(doc.FindRecipeById(id)->items.at(0).value, 42.0);

    // A recipe file written from the shown recipe is read back as a new one.
    doc.Menus().SelectMenu(id, true);
    const QString file = dir.filePath(QStringLiteral("night.qvr"));
    QString error;
    ASSERT_TRUE(doc.SaveRecipeToFile(file, true, &error)) << qPrintable(error);
    const int before = db().GetRecipeCount();
    ASSERT_TRUE(doc.ImportRecipe(file, &error)) << qPrintable(error);
    EXPECT_EQ(db().GetRecipeCount(), before + 1);
    EXPECT_EQ(db().GetRecipeAt(before)->name, QStringLiteral("Night"));

    // Deleting the shown recipe shows the recipes node, not a list of nothing.
    EXPECT_TRUE(doc.DeleteRecipe(id));
    EXPECT_EQ(doc.FindRecipeById(id), nullptr);
    EXPECT_EQ(doc.Menus().GetCurrentMenuId(), CDocMenus::kRecipesNodeId);

    // Saving needs a shown recipe.
    doc.Menus().SelectMenu(1, true);
    EXPECT_FALSE(doc.SaveRecipeToFile(dir.filePath(QStringLiteral("menu.qvr")), false, &error));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("menu.qvr"))));
    EXPECT_FALSE(doc.ImportRecipe(dir.filePath(QStringLiteral("missing.qvr")), &error));
    EXPECT_FALSE(error.isEmpty());
}

// ---------------------------------------------------------------- global variables

TEST_F(DocData, GlobalVariablesAreTextInCNotationUnderAnyLocale)
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Restore {
        QLocale locale;
        ~Restore() { QLocale::setDefault(locale); }
    } restore { before };

    EXPECT_FALSE(doc.SetGlobalVar(QStringLiteral("Gain"), Variant(1.5))); // only existing ones
    EXPECT_FALSE(doc.CreateGlobalVar(QString()));
    ASSERT_TRUE(doc.CreateGlobalVar(QStringLiteral("Gain")));
    EXPECT_EQ(doc.GetGlobalVar(QStringLiteral("Gain")), QStringLiteral("0"));
    ASSERT_TRUE(doc.SetGlobalVar(QStringLiteral("Gain"), Variant(1.5)));
    EXPECT_EQ(doc.GetGlobalVar(QStringLiteral("Gain")), QStringLiteral("1.5"));
    // Creating it again keeps its text; names are case-sensitive.
    EXPECT_TRUE(doc.CreateGlobalVar(QStringLiteral("Gain")));
    EXPECT_EQ(doc.GetGlobalVar(QStringLiteral("Gain")), QStringLiteral("1.5"));
    EXPECT_TRUE(doc.GetGlobalVar(QStringLiteral("gain")).isEmpty());
    EXPECT_TRUE(doc.DeleteGlobalVar(QStringLiteral("Gain")));
    EXPECT_FALSE(doc.DeleteGlobalVar(QStringLiteral("Gain")));
    EXPECT_TRUE(doc.GetGlobalVar(QStringLiteral("Gain")).isEmpty());
}

// ---------------------------------------------------------------- fields

TEST_F(DocData, FieldsOfVarAreThoseOfParAndReferencesReadAsText)
{
    const int row = rowOf(1);
    ASSERT_GE(row, 0);
    EXPECT_EQ(
        doc.GetField(QStringLiteral("VAR"), QStringLiteral("name"), row), Variant(QStringLiteral("Speed")));
    EXPECT_EQ(
        doc.GetField(QStringLiteral("PAR"), QStringLiteral("name"), row), Variant(QStringLiteral("Speed")));
    // "$P1$" as unit reads as parameter 1's shown value.
    EXPECT_EQ(doc.GetField(QStringLiteral("PAR"), QStringLiteral("um"), rowOf(4)),
        Variant(QStringLiteral("100.0")));
    EXPECT_TRUE(doc.GetField(QStringLiteral("PAR"), QStringLiteral("name"), 9999).isEmpty());
    EXPECT_FALSE(
        doc.SetField(QStringLiteral("PAR"), QStringLiteral("name"), 9999, Variant(QStringLiteral("x"))));

    // "modified" is the in-sync mark seen from the other side; a parameter
    // never read nor written has no mark and answers empty.
    EXPECT_TRUE(doc.GetField(QStringLiteral("PAR"), QStringLiteral("modified"), row).isEmpty());
    EXPECT_TRUE(doc.GetField(QStringLiteral("PAR"), QStringLiteral("modified"), rowOf(2)).isEmpty());
    DBPARS* ramp = db().GetParAt(rowOf(2));
    ASSERT_NE(ramp, nullptr);
    ASSERT_EQ(doc.Comm().SetParValue(ramp, ramp->val + 1, true, false), CParValuePath::Stored);
    EXPECT_EQ(doc.GetField(QStringLiteral("PAR"), QStringLiteral("modified"), rowOf(2)), Variant(true))
        << "changed here";
    doc.Comm().SetParInSync(2, false); // a failed read
    EXPECT_EQ(doc.GetField(QStringLiteral("PAR"), QStringLiteral("modified"), rowOf(2)), Variant(true));
    ASSERT_TRUE(
        doc.SetField(QStringLiteral("PAR"), QStringLiteral("modified"), row, Variant(int32_t(0x10000))));
    EXPECT_EQ(doc.GetField(QStringLiteral("PAR"), QStringLiteral("modified"), row), Variant(false));
    ASSERT_TRUE(doc.SetField(QStringLiteral("PAR"), QStringLiteral("modified"), row, Variant(true)));
    EXPECT_EQ(doc.GetField(QStringLiteral("PAR"), QStringLiteral("modified"), row), Variant(true));

    EXPECT_EQ(doc.GetRecNum(QStringLiteral("NOSUCH")), 0);
    EXPECT_EQ(doc.FindRec(QStringLiteral("PAR"), QStringLiteral("name"), Variant(QStringLiteral("Ramp")), 0),
        rowOf(2));
}

TEST_F(DocData, NewMinimumForcesTheValueAndListsItAtTheEndOfTheBlock)
{
    DBPARS* speed = db().GetParByIpa(1);
    ASSERT_DOUBLE_EQ(speed->val, 100.0);
    doc.Comm().BeginForcedValues();
    ASSERT_TRUE(doc.SetField(
        QStringLiteral("PAR"), QStringLiteral("pmin"), rowOf(1), Variant(QStringLiteral("200"))));
    EXPECT_DOUBLE_EQ(speed->val, 200.0);
    EXPECT_TRUE(host.prompt.texts.empty()) << "the message comes at the end of the block";
    doc.Comm().EndForcedValues();
    ASSERT_EQ(host.prompt.texts.size(), 1u);
    EXPECT_TRUE(host.prompt.texts[0].contains(QStringLiteral("Speed"))) << qPrintable(host.prompt.texts[0]);
    EXPECT_TRUE(host.prompt.texts[0].contains(QStringLiteral("200"))) << qPrintable(host.prompt.texts[0]);
    // The monitor hears which attribute changed.
    const auto it = std::find_if(
        hints.begin(), hints.end(), [](const auto& h) { return h.first == HINT_PAR_ATTRIBUTE_CHANGED; });
    ASSERT_NE(it, hints.end());
    EXPECT_EQ(it->second.par, speed);
    EXPECT_EQ(it->second.text, QStringLiteral("pmin"));
}

TEST_F(DocData, LimitTextThatIsNoNumberIsNoLimit)
{
    struct Case {
        const char* field;
        const char* text;
        int kind;
    };
    for (const Case c : { Case { "pmax", "", valuekind::Max }, Case { "max", "abc", valuekind::Max },
             Case { "pmin", "", valuekind::Min }, Case { "min", "1,5x", valuekind::Min } }) {
        SCOPED_TRACE(std::string(c.field) + " = '" + c.text + "'");
        DBPARS* ramp = db().GetParByIpa(2);
        ramp->val = 5;
        ASSERT_TRUE(doc.SetField(QStringLiteral("PAR"), QString::fromLatin1(c.field), rowOf(2),
            Variant(QString::fromLatin1(c.text))));
        // Never forced to a limit of 0.
        EXPECT_DOUBLE_EQ(ramp->val, 5.0);
        double limit = 0;
        ASSERT_TRUE(doc.Comm().GetParLimit(ramp, c.kind, limit));
        EXPECT_TRUE(valuepath::IsNoLimit(limit)) << limit;
    }
}

} // namespace

namespace {

TEST(DocColumns, ShownColumnsRoundTripThroughTheProfileBits)
{
    std::vector<int> flags(40, 7);
    CQVNomiraDoc::LoadShowColumns(flags, true);
    // The default shows the first sixteen; flags past 32 are left alone.
    for (size_t i = 0; i < 32; ++i)
        EXPECT_EQ(flags[i], i < 16 ? 1 : 0) << i;
    EXPECT_EQ(flags[35], 7);

    std::vector<int> shown(32, 0);
    shown[0] = 1;
    shown[3] = 1;
    shown[31] = 1;
    shown[4] = 2; // only 1 counts as shown
    CQVNomiraDoc::LoadShowColumns(shown, false);
    std::vector<int> read(32, 9);
    CQVNomiraDoc::LoadShowColumns(read, true);
    for (size_t i = 0; i < 32; ++i)
        EXPECT_EQ(read[i], i == 0 || i == 3 || i == 31 ? 1 : 0) << i;
    shown.assign(32, 1);
    std::fill(shown.begin() + 16, shown.end(), 0);
    CQVNomiraDoc::LoadShowColumns(shown, false); // back to the default
}

} // namespace
