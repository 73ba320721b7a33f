// The periphery's dialogs on the real main window with the sample template,
// each run by its command and answered through its widgets: add to recipe
// (the saved configuration holds the item), parameter properties, the
// column chooser (the grid and the profile; short and missing flag lists),
// the language (the profile) and About.
#include "UiTestSupport.h"

#include "platform/Profile.h"
#include "platform/ResourceString.h"
#include "ui/AboutDlg.h"
#include "ui/AddToRecipeDlg.h"
#include "ui/ColumnChooserDlg.h"
#include "ui/LanguageDlg.h"
#include "ui/MainFrameDialogs.h"
#include "ui/ParPropertiesDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

using namespace uitest;

namespace {

// Ids of the sample template's two recipes. The tests pass them to FindRecipeById and
// DeleteRecipe, and kRecipePump also to SelectMenu, since a recipe can be selected like a menu.
constexpr int kRecipePump = 50001;
constexpr int kRecipeFan = 50002;
constexpr int kMotorSpeed = 5; // in no recipe

// Clicks the real button, so the dialog's own accept or reject path runs. The dialog must have a
// button box that contains the button asked for, as neither lookup is checked.
void press(QDialog* dialog, QDialogButtonBox::StandardButton which)
{
    dialog->findChild<QDialogButtonBox*>()->button(which)->click();
}

// Opens a new document from the template for each test. The tests share one pattern: first
// register an answer with onNextDialog, then execute the command, then check what the answer
// collected. The answer has to be registered first because the dialog is opened and closed inside
// Execute.
class Dialogs : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // The last chosen line is static and outlives a dialog, so a choice from an earlier test
        // would otherwise decide which line is preselected here.
        CDlgAddToRecipe::SetLastChoice(0);
        doc = openTemplate();
        // A fatal failure in SetUp keeps the test body from running, which is why the tests use
        // doc and grid without checking them again.
        ASSERT_NE(doc, nullptr);
        grid = uidoc::GridData(doc);
        ASSERT_NE(grid, nullptr);
    }

    // Makes the row of `ipa` the grid's current row.
    bool selectPar(int ipa)
    {
        for (int row = 0; row < grid->GetParCount(); ++row) {
            if (grid->GetParIpa(row) == ipa) {
                CQVNomiraView* view = frame->GridView();
                view->Table()->setCurrentIndex(view->Model().index(row, 0));
                // Reads the selection back from the grid data, so true means that the view's
                // change of current row has arrived there. The commands work on that selection.
                return grid->GetSelectedPar() && grid->GetSelectedPar()->ipa == ipa;
            }
        }
        return false;
    }
    // Selects the menu that lists `ipa` (the first menu holding it).
    bool showParameter(int ipa)
    {
        for (const CEnum::Element& m : doc->Menus().GetMenuList()) {
            doc->Menus().SelectMenu(int(m.value), true);
            if (selectPar(ipa))
                return true;
        }
        return false;
    }
    // False covers both a recipe that doesn't exist and one without the parameter. A test that
    // needs to tell these apart must look up the recipe itself.
    bool recipeHolds(int recipe, int ipa)
    {
        const DBRECIPE* r = doc->FindRecipeById(recipe);
        if (!r)
            return false;
        for (const DBRECIPEITEM& item : r->items)
            if (item.ipa == ipa)
                return true;
        return false;
    }

    CQVNomiraDoc* doc = nullptr;
    // Fetched once in SetUp for the document opened there. A test that replaces doc has to fetch
    // it again before using grid or the selection helpers.
    CDocGridData* grid = nullptr;
};

// ---------------------------------------------------------------- add to recipe

struct RecipeRow {
    const char* name;
    int line; // the line chosen; -1 none
    bool ok;
    // Compared with both recipe ids after the dialog. 0 equals neither, so a row with 0 demands
    // that neither recipe gains the parameter.
    int added; // recipe that gains the parameter; 0 none
};

// GoogleTest finds this overload by argument type and prints the row's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const RecipeRow& row, std::ostream* os)
{
    *os << row.name;
}

class AddToRecipe : public Dialogs, public ::testing::WithParamInterface<RecipeRow> { };

TEST_P(AddToRecipe, ChosenRecipeGainsTheParameterInTheSavedFile)
{
    const RecipeRow& row = GetParam();
    ASSERT_TRUE(showParameter(kMotorSpeed));
    ASSERT_TRUE(frame->Commands().IsEnabled(dlgcmd::AddToRecipe));
    // Clears the flag after the menu selection, so that the later IsModified check reflects the
    // dialog's effect alone.
    doc->SetModifiedFlag(false);
    QStringList lines;
    onNextDialog<CDlgAddToRecipe>(frame.get(), [&](CDlgAddToRecipe* dlg) {
        auto* list = dlg->findChild<QListWidget*>(QStringLiteral("recipes"));
        for (int i = 0; i < list->count(); ++i)
            lines << list->item(i)->text();
        // With -1 the line that the dialog preselected is left as it is.
        if (row.line >= 0)
            list->setCurrentRow(row.line);
        press(dlg, row.ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
    });
    ASSERT_TRUE(frame->Commands().Execute(dlgcmd::AddToRecipe));
    EXPECT_EQ(lines, (QStringList { "Pump", "Fan" }));
    // For SecondLine, added is 50002, so the Pump check expects false and the Fan check true. For
    // Cancel, added is 0 and both checks expect false.
    EXPECT_EQ(recipeHolds(kRecipePump, kMotorSpeed), row.added == kRecipePump);
    EXPECT_EQ(recipeHolds(kRecipeFan, kMotorSpeed), row.added == kRecipeFan);
    EXPECT_EQ(doc->IsModified(), row.added != 0);

    // Saved and opened again, the recipe keeps the item.
    const QString file = path("saved.uln");
    // Creates the file empty beforehand, so the save runs onto a path that already exists.
    QFile(file).open(QIODevice::WriteOnly);
    ASSERT_TRUE(doc->OnSaveDocument(file));
    app->SetConnectOnOpen(false);
    // From here on doc is the reopened document, while grid still comes from SetUp. The remaining
    // checks therefore go through recipeHolds, which reads only doc.
    doc = app->OpenDocumentFile(file);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(recipeHolds(kRecipePump, kMotorSpeed), row.added == kRecipePump);
    EXPECT_EQ(recipeHolds(kRecipeFan, kMotorSpeed), row.added == kRecipeFan);
}

INSTANTIATE_TEST_SUITE_P(Rows, AddToRecipe,
    ::testing::Values(RecipeRow { "FirstLine", 0, true, kRecipePump },
        RecipeRow { "SecondLine", 1, true, kRecipeFan }, RecipeRow { "Cancel", 1, false, 0 }),
    [](const ::testing::TestParamInfo<RecipeRow>& info) { return std::string(info.param.name); });

TEST_F(Dialogs, AddToRecipeRemembersTheLineWhileItIsThere)
{
    ASSERT_TRUE(showParameter(kMotorSpeed));
    std::vector<int> preselected;
    const auto answer = [&](int line) {
        onNextDialog<CDlgAddToRecipe>(frame.get(), [&, line](CDlgAddToRecipe* dlg) {
            auto* list = dlg->findChild<QListWidget*>(QStringLiteral("recipes"));
            // Read before the row is changed, so this is the dialog's own preselection and not the
            // test's choice.
            preselected.push_back(list->currentRow());
            if (line >= 0)
                list->setCurrentRow(line);
            press(dlg, QDialogButtonBox::Ok);
        });
        ASSERT_TRUE(frame->Commands().Execute(dlgcmd::AddToRecipe));
    };
    answer(1);
    answer(-1); // the second opening offers the Fan again
    ASSERT_TRUE(doc->DeleteRecipe(kRecipeFan));
    // Selects the parameter again, so the next command doesn't depend on what deleting the recipe
    // did to the grid's selection.
    ASSERT_TRUE(showParameter(kMotorSpeed));
    answer(-1); // line 1 is gone: line 0
    EXPECT_EQ(preselected, (std::vector<int> { 0, 1, 0 }));
    EXPECT_TRUE(recipeHolds(kRecipePump, kMotorSpeed));

    // Without recipes OK adds nothing.
    ASSERT_TRUE(doc->DeleteRecipe(kRecipePump));
    ASSERT_TRUE(showParameter(kMotorSpeed));
    // Starts at -1, so an answer that never ran can't be mistaken for an empty list, which gives
    // 0.
    int lines = -1;
    onNextDialog<CDlgAddToRecipe>(frame.get(), [&](CDlgAddToRecipe* dlg) {
        lines = dlg->findChild<QListWidget*>(QStringLiteral("recipes"))->count();
        press(dlg, QDialogButtonBox::Ok);
    });
    ASSERT_TRUE(frame->Commands().Execute(dlgcmd::AddToRecipe));
    EXPECT_EQ(lines, 0);
}

TEST_F(Dialogs, AddToRecipeIsOffInARecipe)
{
    doc->Menus().SelectMenu(kRecipePump, true);
    ASSERT_GT(grid->GetParCount(), 0);
    // Makes a row current so that a parameter is selected. The command is then off because a
    // recipe is shown and not because the selection is empty.
    frame->GridView()->Table()->setCurrentIndex(frame->GridView()->Model().index(0, 0));
    EXPECT_FALSE(frame->Commands().IsEnabled(dlgcmd::AddToRecipe));
}

// ---------------------------------------------------------------- properties

struct PropRow {
    const char* name;
    int ipa;
    std::vector<std::pair<const char*, const char*>> expected; // label, value
};

void PrintTo(const PropRow& row, std::ostream* os)
{
    *os << row.name;
}

class Properties : public Dialogs, public ::testing::WithParamInterface<PropRow> { };

// Copies the heading and rows out while the dialog is open and compares them after the command
// returns. The row's expected pairs need to name only the values that matter, as the complete list
// of labels is checked separately.
TEST_P(Properties, ShowTheParametersAttributes)
{
    const PropRow& row = GetParam();
    ASSERT_TRUE(showParameter(row.ipa));
    ASSERT_TRUE(frame->Commands().IsEnabled(dlgcmd::Properties));
    QString heading;
    QHash<QString, QString> shown;
    // The hash finds a value by its label but has no order, so the labels are also kept in a list
    // to check the sequence of the rows.
    QStringList labels;
    onNextDialog<CDlgParProp>(frame.get(), [&](CDlgParProp* dlg) {
        heading = dlg->Heading();
        QTreeWidget* list = dlg->List();
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            labels << list->topLevelItem(i)->text(0);
            shown.insert(list->topLevelItem(i)->text(0), list->topLevelItem(i)->text(1));
        }
        press(dlg, QDialogButtonBox::Ok);
    });
    ASSERT_TRUE(frame->Commands().Execute(dlgcmd::Properties));
    EXPECT_EQ(heading, QStringLiteral("Name - %1").arg(QString::fromUtf16(grid->GetSelectedPar()->name)));
    EXPECT_EQ(labels,
        (QStringList { "IPA", "R/W", "Type", "Min", "Max", "Unit", "Short Description", "Description", "Note",
            "Default value" }));
    // Checked for every parameter from its own ipa, so the expected pairs don't have to repeat it.
    EXPECT_EQ(shown.value("IPA"), QString::number(row.ipa));
    for (const auto& [label, value] : row.expected)
        EXPECT_EQ(shown.value(QString::fromLatin1(label)), QString::fromUtf8(value)) << label;
}

// Covers a writable number with limits and a unit, a read-only parameter and an enumerated one.
// Limits and default are expected as plain numbers, with the unit in a row of its own.
INSTANTIATE_TEST_SUITE_P(Rows, Properties,
    ::testing::Values(PropRow { "Float", 63,
                          { { "R/W", "True" }, { "Min", "-400" }, { "Max", "400" }, { "Unit", "Hz" },
                              { "Short Description", "Keypad reference" }, { "Default value", "0" } } },
        PropRow { "ReadOnly", 5, { { "R/W", "False" }, { "Unit", "rpm" } } },
        PropRow { "Enumerated", 64, { { "Type", "Enum" }, { "R/W", "True" } } }),
    [](const ::testing::TestParamInfo<PropRow>& info) { return std::string(info.param.name); });

TEST_F(Dialogs, PropertiesOfEqualLimitsAndStrings)
{
    // Builds the rows directly, without a dialog. The lookup passed in ignores the id and returns
    // the fallback text, so the labels are the English ones whatever language is set.
    const auto rowsOf = [this](const DBPARS& p) {
        QHash<QString, QString> rows;
        for (const auto& [label, value] : parprops::Rows(
                 p, *grid, [](unsigned, const char* fallback) { return QString::fromUtf8(fallback); }))
            rows.insert(label, value);
        return rows;
    };
    // Works on a copy of the record, so the changed limits, type and default below don't reach the
    // document's database.
    DBPARS par = *doc->GetParDatabase().GetParByIpa(100, 0);
    // Equal limits (also both empty) read "---".
    par.pmin[0] = par.pmax[0] = 0;
    EXPECT_EQ(rowsOf(par).value("Min"), QStringLiteral("---"));
    EXPECT_EQ(rowsOf(par).value("Max"), QStringLiteral("---"));
    // A string's default is its text.
    par.typePar = PT_STRINGEX;
    const std::u16string text = u"Pump 3";
    // std::copy writes the six characters of the text without a terminator. Zeroing the whole
    // buffer first ends the string and removes what was there before.
    std::fill(std::begin(par.defValStr), std::end(par.defValStr), u'\0');
    std::copy(text.begin(), text.end(), par.defValStr);
    EXPECT_EQ(rowsOf(par).value("Default value"), QStringLiteral("Pump 3"));
    // An enumerated default shows its text.
    const DBPARS* stop = doc->GetParDatabase().GetParByIpa(64, 0);
    ASSERT_NE(stop, nullptr);
    const CEnum* list = grid->GetParEnum(stop);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(rowsOf(*stop).value("Default value"), list->TextOf(qint64(stop->defVal)));
    // If the default had no text, both sides of the comparison above could be empty and still
    // agree. This check rules that out.
    EXPECT_FALSE(rowsOf(*stop).value("Default value").isEmpty());
}

// ---------------------------------------------------------------- columns

struct ColumnsRow {
    const char* name;
    std::vector<int> lines; // selected lines; empty with all: every line
    bool all;
};

void PrintTo(const ColumnsRow& row, std::ostream* os)
{
    *os << row.name;
}

class ShowColumns : public Dialogs, public ::testing::WithParamInterface<ColumnsRow> { };

// Follows one choice through three places: the hidden state of the table's columns, the bit mask
// in the profile, and the grid after a rebuild that starts with every column visible.
TEST_P(ShowColumns, GridAndProfileFollowTheChoice)
{
    const ColumnsRow& row = GetParam();
    QTableView* table = frame->GridView()->Table();
    const int columns = frame->GridView()->Model().columnCount();
    ASSERT_EQ(columns, 11);
    onNextDialog<CDlgShowCols>(frame.get(), [&](CDlgShowCols* dlg) {
        auto* list = dlg->findChild<QListWidget*>(QStringLiteral("columns"));
        auto* all = dlg->findChild<QCheckBox*>(QStringLiteral("all"));
        ASSERT_EQ(list->count(), columns);
        EXPECT_EQ(list->selectedItems().size(), columns) << "a fresh profile shows every column";
        // A check box signals only a change of state. Checking it first makes the next call a real
        // change for rows with all set to false, which clears the selection that a fresh profile
        // starts with. Without that, the lines not named in the row could stay selected.
        all->setChecked(true);
        all->setChecked(row.all);
        for (int line : row.lines)
            list->item(line)->setSelected(true);
        press(dlg, QDialogButtonBox::Ok);
    });
    ASSERT_TRUE(frame->Commands().Execute(dlgcmd::ShowColumns));
    uint32_t bits = 0;
    for (int i = 0; i < columns; ++i) {
        const bool shown = row.all || std::find(row.lines.begin(), row.lines.end(), i) != row.lines.end();
        EXPECT_EQ(!table->isColumnHidden(i), shown) << "column " << i;
        if (shown)
            bits |= 1u << i;
    }
    // The default of -1 becomes a mask with all 32 bits set. No row expects that value, so a
    // missing profile entry fails the check even for the row that shows all columns.
    EXPECT_EQ(
        uint32_t(GetProfileInt(QStringLiteral("Settings\\Column"), QStringLiteral("ShowCol"), -1)), bits);

    // The next grid (another template, a new window) shows the same columns.
    for (int i = 0; i < columns; ++i)
        table->setColumnHidden(i, false);
    frame->GridView()->RebuildGrid();
    for (int i = 0; i < columns; ++i)
        EXPECT_EQ(!table->isColumnHidden(i), bool(bits & (1u << i))) << "column " << i;
}

INSTANTIATE_TEST_SUITE_P(Rows, ShowColumns,
    ::testing::Values(ColumnsRow { "NoneHidesAll", {}, false }, ColumnsRow { "Lines0And2", { 0, 2 }, false },
        ColumnsRow { "All", {}, true }),
    [](const ::testing::TestParamInfo<ColumnsRow>& info) { return std::string(info.param.name); });

struct FlagsRow {
    const char* name;
    // True passes no list at all, in which case size has no effect on the dialog.
    bool null;
    size_t size;
};

void PrintTo(const FlagsRow& row, std::ostream* os)
{
    *os << row.name;
}

class ShowColumnsFlags : public Dialogs, public ::testing::WithParamInterface<FlagsRow> { };

// A flag list shorter than the grid (or none) is never written past.
TEST_P(ShowColumnsFlags, ShortOrMissingListIsNeverOverrun)
{
    const FlagsRow& row = GetParam();
    // Filled with 1, so in the short list entries 0 and 1 must be reset to 0 by the choice, not
    // merely kept. The list is declared before the dialog that gets its address and so outlives
    // it.
    std::vector<int> flags(row.size, 1);
    // Builds the dialog directly and not through the command, as this lets the test choose the
    // flag list that it is given.
    CDlgShowCols dlg(frame.get());
    dlg.SetGrid(frame->GridView()->Table());
    dlg.SetColumns(row.null ? nullptr : &flags);
    onNextDialog<CDlgShowCols>(frame.get(), [](CDlgShowCols* d) {
        auto* list = d->findChild<QListWidget*>(QStringLiteral("columns"));
        list->clearSelection();
        list->item(3)->setSelected(true);
        list->item(9)->setSelected(true);
        press(d, QDialogButtonBox::Ok);
    });
    ASSERT_EQ(dlg.exec(), QDialog::Accepted);
    // After OK the list has one entry per column. Without a list, only the table shows the result,
    // which is checked for all rows below.
    if (!row.null) {
        ASSERT_EQ(flags.size(), 11u);
        for (int i = 0; i < 11; ++i)
            EXPECT_EQ(flags[size_t(i)], i == 3 || i == 9 ? 1 : 0) << i;
    }
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(frame->GridView()->Table()->isColumnHidden(i), !(i == 3 || i == 9)) << i;
}

INSTANTIATE_TEST_SUITE_P(Rows, ShowColumnsFlags,
    ::testing::Values(
        FlagsRow { "Null", true, 0 }, FlagsRow { "Empty", false, 0 }, FlagsRow { "Short", false, 2 }),
    [](const ::testing::TestParamInfo<FlagsRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- language

TEST_F(Dialogs, LanguageChoiceGoesToTheProfile)
{
    const auto languages = langdlg::Languages(app->GetDictionaryFolder());
    ASSERT_FALSE(languages.empty()) << qPrintable(app->GetDictionaryFolder());
    EXPECT_EQ(languages.front().first, QStringLiteral("de_DE"));
    EXPECT_EQ(languages.front().second, QStringLiteral("German"));

    // The template offers French only: German is marked.
    CZelXml& templateDoc = doc->GetParDatabase().GetTemplateDocument();
    // Removes every languages node, so that the one appended below is the only list the template
    // offers.
    for (CZelXmlNode languages :
        templateDoc.SelectNodes(QStringLiteral("/devicetemplate/deviceconfig/languages")))
        ASSERT_TRUE(languages.Remove());
    CZelXmlNode config;
    ASSERT_EQ(templateDoc.GoToXPath(QStringLiteral("/devicetemplate/deviceconfig"), config), 0);
    // AppendChild returns the new node, so the chain nests a lang node with the text fr inside a
    // new languages node.
    config.AppendChild("languages").AppendChild("lang").SetText(QStringLiteral("fr"));

    // The order matters. German is stored first and English then has to replace it, which leaves
    // the profile on English for the Cancel check, where German is chosen again.
    for (const bool english : { false, true }) {
        QStringList lines;
        onNextDialog<CDlgFileLanguages>(frame.get(), [&](CDlgFileLanguages* dlg) {
            auto* list = dlg->findChild<QListWidget*>(QStringLiteral("languages"));
            for (int i = 0; i < list->count(); ++i)
                lines << list->item(i)->text();
            list->setCurrentRow(english ? 0 : 1);
            press(dlg, QDialogButtonBox::Ok);
        });
        ASSERT_TRUE(frame->Commands().Execute(dlgcmd::Language));
        EXPECT_EQ(lines.value(0), QStringLiteral("English"));
        // The mark at the end stands for a language that the template doesn't offer. The call of
        // langdlg::Line at the end of this test covers an offered language, whose line ends in the
        // two spaces without the mark.
        EXPECT_EQ(lines.value(1), QStringLiteral("de_DE - German  (*)"));
        // The default "?" tells a missing entry from a stored one. English is stored as an empty
        // text and not as a language code.
        EXPECT_EQ(GetProfileString(QStringLiteral("Dictionary"), QStringLiteral("Lang"), QStringLiteral("?")),
            english ? QString() : QStringLiteral("de_DE"));
    }

    // Cancel keeps the profile.
    onNextDialog<CDlgFileLanguages>(frame.get(), [&](CDlgFileLanguages* dlg) {
        dlg->findChild<QListWidget*>(QStringLiteral("languages"))->setCurrentRow(1);
        press(dlg, QDialogButtonBox::Cancel);
    });
    ASSERT_TRUE(frame->Commands().Execute(dlgcmd::Language));
    EXPECT_EQ(GetProfileString(QStringLiteral("Dictionary"), QStringLiteral("Lang"), QStringLiteral("?")),
        QString());
    EXPECT_EQ(langdlg::Line(QStringLiteral("de_DE"), QStringLiteral("German"), true),
        QStringLiteral("de_DE - German  "));
}

// ---------------------------------------------------------------- about

TEST_F(Dialogs, AboutShowsVersionAndOpensOnlyWebLinks)
{
    std::vector<QUrl> opened;
    // Replaces the opener, so no browser is started and the test sees the exact URL. The value
    // returned here lets OpenLink report success.
    frame->SetUrlOpener([&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    QString version;
    QString build;
    bool linkOpened = false;
    onNextDialog<CAboutDlg>(frame.get(), [&](CAboutDlg* dlg) {
        version = dlg->VersionText();
        build = dlg->findChild<QLabel*>(QStringLiteral("build"))->text();
        linkOpened = dlg->OpenLink();
        press(dlg, QDialogButtonBox::Ok);
    });
    ASSERT_TRUE(frame->Commands().Execute(dlgcmd::About));
    EXPECT_EQ(version, aboutdlg::VersionLine(app->GetProductVersion(), app->GetCatalogVersion()));
    EXPECT_TRUE(version.startsWith(QStringLiteral("Version: ") + app->GetProductVersion()))
        << qPrintable(version);
    EXPECT_EQ(build, app->GetBuildString());
    EXPECT_TRUE(linkOpened);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].scheme(), QStringLiteral("https"));

    // This box is never shown. SetLink and OpenLink work without running the dialog, so each
    // target can be tried in turn.
    CAboutDlg hostile(false, 3000);
    hostile.SetUrlOpener([&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    for (const char* target : { "javascript:alert(1)", "file:///etc/passwd", "/usr/bin/xterm", "" }) {
        hostile.SetLink(QString::fromLatin1(target));
        EXPECT_FALSE(hostile.OpenLink()) << target;
    }
    // The count is still the one from the real link, so for the refused targets OpenLink returned
    // false without calling the opener.
    EXPECT_EQ(opened.size(), 1u);
}

TEST(AboutDlg, VersionLineAndSplash)
{
    EXPECT_EQ(aboutdlg::VersionLine(QStringLiteral("2, 1, 0, 7"), QString()),
        QStringLiteral("Version: 2. 1. 0. 7     Catalog: ??"));
    EXPECT_EQ(aboutdlg::VersionLine(QStringLiteral("3.4.0"), QStringLiteral("1,5")),
        QStringLiteral("Version: 3.4.0     Catalog: 1.5"));

    // The splash closes at its time-out; the About box has no timer.
    CAboutDlg splash(true, 30);
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    // Read only after exec has returned: the splash must have closed by itself within ten seconds.
    // Its own time-out is far shorter, which leaves room for a slow machine.
    QDeadlineTimer bound(10000);
    QTimer::singleShot(0, &splash, [] {});
    // Nobody presses a button here, so closing by time-out must count as accepted.
    EXPECT_EQ(splash.exec(), QDialog::Accepted);
    EXPECT_FALSE(bound.hasExpired());
}

// ---------------------------------------------------------------- string table

// Every text id the main program looks up has its text in the program's
// table, so a translation (keyed by the table's English text) reaches it:
// the ids named as IDS_ constants, those asked with a fallback text
// (`text(167, "Print Preview")`) and the rows of column tables
// (`{ "name", 206, "caption" ... }`) in the program's source folders.
TEST(StringTable, EveryIdTheProgramLooksUpHasItsText)
{
    const QString root = QStringLiteral(ULVEK_SOURCE_DIR);
    QFile file(root + QStringLiteral("/resources/strings/Ulvek_Nomira.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList errors;
    const QHash<unsigned, QString> table = ParseStringTable(file.readAll(), file.fileName(), &errors);
    EXPECT_TRUE(errors.isEmpty()) << qPrintable(errors.join(u'\n'));

    const QRegularExpression named(QStringLiteral(R"(\bIDS_\w+\s*=\s*(\d+))"));
    // Any function name matches, so each call whose first arguments are a number of up to five
    // digits and a string literal counts as a lookup. The white space may include a line break, so
    // a call wrapped after the comma is found too.
    const QRegularExpression withFallback(QStringLiteral(R"(\b\w+\((\d{1,5})u?,\s*")"));
    const QRegularExpression columnRow(QStringLiteral(R"(\{\s*"\w+",\s*(\d{1,5}),\s*")"));
    QStringList missing;
    int seen = 0;
    // Only these folders are scanned, with their subfolders. A new source folder has to be added
    // here, or its lookups go unchecked.
    for (const char* folder : { "app", "document", "ui", "pages", "script", "devui", "database", "pagebind" }) {
        QDirIterator it(root + u'/' + QLatin1String(folder),
            { QStringLiteral("*.cpp"), QStringLiteral("*.h") }, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString source = it.next();
            const QString text = QString::fromUtf8(fileBytes(source));
            for (const QRegularExpression* re : { &named, &withFallback, &columnRow }) {
                for (auto m = re->globalMatch(text); m.hasNext();) {
                    const unsigned id = m.next().captured(1).toUInt();
                    ++seen;
                    // The entry names the id and the file, so an id missing in two files is
                    // reported twice, while repeats within one file are merged below.
                    if (!table.contains(id))
                        missing << QStringLiteral("%1 (%2)").arg(id).arg(QDir(root).relativeFilePath(source));
                }
            }
        }
    }
    // If the scan found nothing, missing would be empty and the test would pass without checking
    // anything. The lower bound catches a wrong folder or a pattern that no longer matches.
    EXPECT_GT(seen, 100) << "the scan finds the program's lookups";
    missing.removeDuplicates();
    EXPECT_TRUE(missing.isEmpty()) << qPrintable(missing.join(u'\n'));

    // The texts of the dialogs as the design gives them.
    const struct {
        unsigned id;
        const char* text;
    } dialogs[] = { { 167, "Print Preview" }, { 171, "Recipe value" }, { 206, "Parameter config value" },
        { 207, "Parameter config value (compact)" }, { 61309, "IPA" }, { 61340, "Name - %s" },
        { 61342, "Property" }, { 61343, "Value" }, { 61346, "Default value" } };
    for (const auto& d : dialogs)
        EXPECT_EQ(table.value(d.id), QString::fromUtf8(d.text)) << d.id;
    EXPECT_TRUE(aboutdlg::IsWebLink(QUrl(table.value(204)))) << "the About box's link";
}

} // namespace
