// Printing the configuration on the real main window with the sample
// template: the print source (values, limits, value lists by enumeration id,
// never a query made of template data), the page print.xsl makes of it
// (columns, recipe, escaping), the page file and the failures that leave
// none; the page setup dialog driven by its widgets and the profile it
// leaves. The preview dialog and printing through the browser are in
// tests/browser/BrowserPrintTest.cpp.
#include "UiTestSupport.h"

#include "platform/Profile.h"
#include "ui/CommandIds.h"
#include "ui/MainFrameDialogs.h"
#include "ui/PageSetupDlg.h"
#include "ui/PrintConfig.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>

using namespace uitest;

namespace {

constexpr int kRecipePump = 50001; // "Pump": ipas 100, 101, 120, 64

QString sourceSheet()
{
    return sourcePath("resources/catalog/Ulvek_Nomira/print.xsl");
}

class Printing : public AppFixture {
protected:
    // The sample catalog under a folder of the test's own, so that the
    // program data folder (<catalog>/../Ulvek_Nomira/) is the test's and
    // the tests may remove or break its print.xsl.
    QString catalogFolder() const override
    {
        const QString link = path("install/Catalog");
        if (!QFileInfo::exists(link)) {
            QDir().mkpath(path("install/Ulvek_Nomira"));
            QFile::link(sampleCatalog(), link);
            QFile::copy(sourceSheet(), path("install/Ulvek_Nomira/print.xsl"));
        }
        return link;
    }

    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_EQ(QFileInfo(app->GetApplicationPath()).canonicalFilePath(),
            QFileInfo(path("install/Ulvek_Nomira")).canonicalFilePath());
        doc = openTemplate();
        ASSERT_NE(doc, nullptr);
        ASSERT_TRUE(doc->IsDatabaseLoaded());
    }

    CZelXml& templateDoc() { return doc->GetParDatabase().GetTemplateDocument(); }
    CZelXmlNode templatePar(int ipa)
    {
        CZelXmlNode node;
        templateDoc().GoToXPath(
            QStringLiteral("/devicetemplate/deviceconfig/parameters/par[@ipa='%1']").arg(ipa), node);
        return node;
    }
    CZelXmlNode sourcePar(const CZelXml& source, int ipa)
    {
        CZelXmlNode node;
        source.GoToXPath(
            QStringLiteral("/devicetemplate/deviceconfig/parameters/par[@ipa='%1']").arg(ipa), node);
        return node;
    }
    printcfg::TextLookup lookup()
    {
        return [this](unsigned id, const char* fallback) {
            const QString t = app->LoadTranslatedString(id);
            return t.isEmpty() ? QString::fromUtf8(fallback) : t;
        };
    }
    QString page(const printcfg::Settings& settings)
    {
        QByteArray html;
        QString why;
        EXPECT_TRUE(printcfg::MakePage(*doc, settings, sourceSheet(), lookup(), html, &why))
            << qPrintable(why);
        return QString::fromUtf8(html);
    }
    static printcfg::Settings only(std::initializer_list<int> columns)
    {
        printcfg::Settings s;
        s.printed.fill(false);
        for (int c : columns)
            s.printed[size_t(c)] = true;
        return s;
    }

    CQVNomiraDoc* doc = nullptr;
};

struct EnumRow {
    const char* name;
    const char* printenum; // null: no attribute
    const char* expected; // null: no configValues attribute
};

void PrintTo(const EnumRow& row, std::ostream* os)
{
    *os << row.name;
}

class PrintSource : public Printing, public ::testing::WithParamInterface<EnumRow> { };

// ipa 100 (ACC_TIME_1) is a float: its value list comes from its printenum
// alone. Enumeration 101 is Off/On; 555 is added empty.
TEST_P(PrintSource, ValueListByEnumerationId)
{
    const EnumRow& row = GetParam();
    CZelXmlNode enums;
    ASSERT_EQ(templateDoc().GoToXPath(QStringLiteral("/devicetemplate/deviceconfig/enums"), enums), 0);
    enums.AppendChild("enum").SetAttribute("id", QStringLiteral("555"));
    if (row.printenum)
        ASSERT_TRUE(templatePar(100).SetAttribute("printenum", QString::fromUtf8(row.printenum)));

    CZelXml source;
    QString why;
    ASSERT_TRUE(printcfg::BuildSource(*doc, source, &why)) << qPrintable(why);
    const CZelXmlNode par = sourcePar(source, 100);
    ASSERT_FALSE(par.isNull());
    if (row.expected)
        EXPECT_EQ(par.NodeAttribute("configValues"), QString::fromUtf8(row.expected));
    else
        EXPECT_FALSE(par.HasAttribute("configValues")) << qPrintable(par.NodeAttribute("configValues"));
    EXPECT_FALSE(templatePar(100).HasAttribute("value")) << "the template itself stays as it was";
}

INSTANTIATE_TEST_SUITE_P(Rows, PrintSource,
    ::testing::Values(EnumRow { "NoPrintEnumNoEnumType", nullptr, nullptr },
        EnumRow { "Enum101", "enum101", "0 = Off &#10;1 = On &#10;" },
        EnumRow { "BareId", "101", "0 = Off &#10;1 = On &#10;" }, EnumRow { "UnknownId", "enum999", nullptr },
        // Built into a query this selected every element of the template.
        EnumRow { "QueryInjection", "7] | //*[1", nullptr },
        EnumRow { "InjectionAfterId", "enum101] | //par[1", nullptr },
        // Built into a query this gave the first enumeration's list.
        EnumRow { "AlwaysTrue", "0 or 1=1", nullptr }, EnumRow { "EmptyEnumeration", "enum555", nullptr }),
    [](const ::testing::TestParamInfo<EnumRow>& info) { return std::string(info.param.name); });

TEST_F(Printing, SourceCarriesValuesLimitsAndEnumeratedLists)
{
    // A par whose ipa is no number or has no record is left alone.
    CZelXmlNode params;
    ASSERT_EQ(templateDoc().GoToXPath(QStringLiteral("/devicetemplate/deviceconfig/parameters"), params), 0);
    CZelXmlNode bad = params.AppendChild("par");
    bad.SetAttribute("ipa", QStringLiteral("abc"));
    bad.SetAttribute("name", QStringLiteral("BAD"));
    CZelXmlNode missing = params.AppendChild("par");
    missing.SetAttribute("ipa", QStringLiteral("99999"));

    CZelXml source;
    ASSERT_TRUE(printcfg::BuildSource(*doc, source, nullptr));
    const CZelXmlNode acc = sourcePar(source, 100);
    EXPECT_EQ(acc.NodeAttribute("value"), uidoc::Comm(doc)->GetParTextValue(100));
    EXPECT_FALSE(acc.NodeAttribute("value").isEmpty());
    EXPECT_EQ(acc.NodeAttribute("min"), QStringLiteral("0.1"));
    EXPECT_EQ(acc.NodeAttribute("max"), QStringLiteral("3600"));
    EXPECT_TRUE(acc.HasAttribute("address"));
    // DRIVE_STATE is of enumeration 116: its list comes from its type.
    EXPECT_TRUE(sourcePar(source, 3)
                    .NodeAttribute("configValues")
                    .startsWith(QStringLiteral("0 = Stopped &#10;1 = Accelerating &#10;")))
        << qPrintable(sourcePar(source, 3).NodeAttribute("configValues"));
    for (const char* ipa : { "abc", "99999" }) {
        CZelXmlNode node;
        ASSERT_EQ(
            source.GoToXPath(
                QStringLiteral("/devicetemplate/deviceconfig/parameters/par[@ipa='%1']").arg(ipa), node),
            0);
        EXPECT_FALSE(node.HasAttribute("value")) << ipa;
    }
}

TEST_F(Printing, PageHasTheChosenColumnsOnly)
{
    const QString html = page(only({ 1, 3, 7 }));
    EXPECT_TRUE(html.contains(QStringLiteral(
        "<th align=\"left\">Name</th><th align=\"left\">Value</th><th align=\"left\">Unit</th></tr>")))
        << qPrintable(html.left(800));
    EXPECT_FALSE(html.contains(QStringLiteral(">Min<")));
    EXPECT_TRUE(html.contains(QStringLiteral("<thead>"))) << "the header repeats on every page";
    EXPECT_TRUE(html.contains(QStringLiteral("ACC_TIME_1")));
    EXPECT_TRUE(html.contains(QStringLiteral("STATUS_WORD")));

    const QString none = page(only({}));
    EXPECT_FALSE(none.contains(QStringLiteral("<th "))) << "no columns, no captions";
    EXPECT_TRUE(none.contains(QStringLiteral("<thead><tr></tr></thead>"))) << qPrintable(none.left(600));
}

TEST_F(Printing, TemplateTextsAreEscapedOnThePage)
{
    templatePar(100).SetAttribute("descr", QStringLiteral("<b>bold</b> & <script>x()</script>"));
    const QString html = page(only({ 1, 8 }));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt; &amp; &lt;script&gt;")))
        << qPrintable(html);
    EXPECT_FALSE(html.contains(QStringLiteral("<script>")));
}

TEST_F(Printing, RecipePrintsItsParametersWithTheirRecipeValues)
{
    doc->Menus().SelectMenu(kRecipePump, true);
    ASSERT_EQ(doc->Menus().GetCurrentMenuId(), kRecipePump);
    const QString html = page(only({ 0, 1, 4 }));
    EXPECT_TRUE(html.contains(QStringLiteral(">Recipe value<")));
    for (const char* name : { "ACC_TIME_1", "DEC_TIME_1", "MIN_FREQ", "STOP_MODE" })
        EXPECT_TRUE(html.contains(QString::fromLatin1(name))) << name;
    EXPECT_FALSE(html.contains(QStringLiteral("STATUS_WORD"))) << "only the recipe's parameters";
    // Each row: ipa, name and the recipe item's own text.
    const DBRECIPE* recipe = doc->FindRecipeById(kRecipePump);
    ASSERT_NE(recipe, nullptr);
    ASSERT_EQ(recipe->items.size(), 4u);
    for (const DBRECIPEITEM& item : recipe->items) {
        const QString name = QString::fromUtf16(doc->GetParDatabase().GetParByIpa(item.ipa, 0)->name);
        const QString cells
            = QStringLiteral("<td valign=\"top\">%1</td><td valign=\"top\">%2</td><td valign=\"top\">%3</td>")
                  .arg(QString::number(item.ipa), name, item.text.toHtmlEscaped());
        EXPECT_TRUE(html.contains(cells)) << qPrintable(cells);
    }

    // The recipes node: the caption changes, every parameter is printed.
    doc->Menus().SelectMenu(50000, true);
    const QString node = page(only({ 1, 4 }));
    EXPECT_TRUE(node.contains(QStringLiteral(">Recipe value<")));
    EXPECT_TRUE(node.contains(QStringLiteral("STATUS_WORD")));
}

// Every way the print command can fail says why in one message and leaves
// no page file behind. This suite installs no HTML dialogs, so a page that
// was written has no dialog to show it: the file must go again.
struct FailureRow {
    const char* name;
    const char* sheet; // "missing", "broken" or "good"
    bool folderBlocked; // the temporary folder cannot be made
    const char* says; // a part of the message; "<sheet>" for the sheet's path
};

void PrintTo(const FailureRow& row, std::ostream* os)
{
    *os << row.name;
}

class PrintFailure : public Printing, public ::testing::WithParamInterface<FailureRow> { };

TEST_P(PrintFailure, SaysWhyAndLeavesNoFile)
{
    const FailureRow& row = GetParam();
    const QString sheet = app->GetApplicationPath() + "print.xsl";
    const QLatin1String kind(row.sheet);
    if (kind == QLatin1String("missing")) {
        ASSERT_TRUE(QFile::remove(sheet));
    } else if (kind == QLatin1String("broken")) {
        ASSERT_TRUE(writeFile(
            sheet, "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"));
    }
    const QString temp = path("temp");
    QDir().mkpath(temp);
    // A folder under a plain file can never be made, whoever runs the test.
    if (row.folderBlocked) {
        ASSERT_TRUE(writeFile(temp + "/blocked", "x"));
    }
    ScopedEnv env("TEMP", (row.folderBlocked ? temp + "/blocked/sub" : temp).toUtf8());

    ASSERT_TRUE(frame->Commands().Execute(dlgcmd::Print));
    ASSERT_EQ(prompt.messages.size(), 1u);
    const QString says
        = QLatin1String(row.says) == QLatin1String("<sheet>") ? sheet : QString::fromUtf8(row.says);
    EXPECT_TRUE(prompt.messages[0].text.contains(says)) << qPrintable(prompt.messages[0].text);
    const QStringList left = QDir(temp).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_EQ(left, row.folderBlocked ? QStringList { "blocked" } : QStringList {});
}

INSTANTIATE_TEST_SUITE_P(Rows, PrintFailure,
    ::testing::Values(FailureRow { "MissingSheet", "missing", false, "<sheet>" },
        FailureRow { "BrokenSheet", "broken", false, "print.xsl" },
        FailureRow { "FolderCannotBeMade", "good", true, "blocked/sub" },
        FailureRow { "NoDialogToShowIt", "good", false, "print preview cannot be shown" }),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

TEST_F(Printing, PreviewFileIsNewWholeAndPrivate)
{
    const QString folder = path("fresh/Ulvek_Nomira");
    QString first;
    QString second;
    QString why;
    ASSERT_TRUE(printcfg::WritePreviewFile("<p>one</p>", folder, first, &why)) << qPrintable(why);
    ASSERT_TRUE(printcfg::WritePreviewFile("<p>two</p>", folder, second, &why)) << qPrintable(why);
    EXPECT_NE(first, second) << "a name of its own per preview";
    EXPECT_EQ(QFileInfo(first).absolutePath(), QFileInfo(folder).absoluteFilePath());
    EXPECT_TRUE(first.endsWith(".html"));
    EXPECT_EQ(fileBytes(first), QByteArray("<p>one</p>"));
    EXPECT_EQ(fileBytes(second), QByteArray("<p>two</p>"));
    // The folder it made is the user's alone.
    EXPECT_EQ(QFileInfo(folder).permissions()
            & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ReadGroup
                | QFileDevice::WriteGroup),
        QFileDevice::Permissions {});
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary file left";
}

class PrintingRule : public AppFixture { };

TEST_F(PrintingRule, PrintNeedsALoadedTemplateInGridMode)
{
    frame->BindDocument();
    EXPECT_FALSE(frame->Commands().IsEnabled(dlgcmd::Print));
    EXPECT_FALSE(frame->Commands().IsEnabled(dlgcmd::PageSetup));
    ASSERT_NE(openTemplate(), nullptr);
    EXPECT_TRUE(frame->Commands().IsEnabled(dlgcmd::Print));
    EXPECT_TRUE(frame->Commands().IsEnabled(dlgcmd::PageSetup));
}

// ---------------------------------------------------------------- page setup

struct SetupRow {
    const char* name;
    bool ok;
};

void PrintTo(const SetupRow& row, std::ostream* os)
{
    *os << row.name;
}

class PageSetup : public Printing, public ::testing::WithParamInterface<SetupRow> { };

TEST_P(PageSetup, ColumnChoiceReachesTheProfileOnlyAfterOk)
{
    const SetupRow& row = GetParam();
    // Columns 1 and 7 printed; the rest available.
    for (int i = 0; i < printcfg::kColumnCount; ++i)
        WriteProfileInt(QStringLiteral("PRINT"), QStringLiteral("COL%1").arg(i), i == 1 || i == 7);
    QStringList selected;
    QString availableAfterLast;
    onNextDialog<CPageSetupDlg>(frame.get(), [&](CPageSetupDlg* dlg) {
        auto* available = dlg->findChild<QListWidget*>(QStringLiteral("availableColumns"));
        auto* chosen = dlg->findChild<QListWidget*>(QStringLiteral("selectedColumns"));
        auto* add = dlg->findChild<QPushButton*>(QStringLiteral("select"));
        ASSERT_TRUE(available && chosen && add);
        // Column 5 ("Min") goes between 1 and 7.
        const auto min = available->findItems(QStringLiteral("Min"), Qt::MatchExactly);
        ASSERT_EQ(min.size(), 1);
        available->setCurrentItem(min.front());
        add->click();
        for (int i = 0; i < chosen->count(); ++i)
            selected << chosen->item(i)->text();
        // The last available line moved: the new last line is current.
        available->setCurrentRow(available->count() - 1);
        add->click();
        availableAfterLast = available->currentItem() ? available->currentItem()->text() : QString();
        dlg->findChild<QDialogButtonBox*>()
            ->button(row.ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
            ->click();
    });
    ASSERT_TRUE(frame->Commands().Execute(dlgcmd::PageSetup));
    EXPECT_EQ(selected, (QStringList { "Name", "Min", "Unit" }));
    EXPECT_EQ(availableAfterLast, QStringLiteral("Parameter config value(extended)"));
    const printcfg::Settings s = printcfg::Settings::FromProfile();
    for (int i = 0; i < printcfg::kColumnCount; ++i) {
        const bool expected = i == 1 || i == 7 || (row.ok && (i == 5 || i == 13));
        EXPECT_EQ(s.printed[size_t(i)], expected) << "column " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PageSetup,
    ::testing::Values(SetupRow { "Ok", true }, SetupRow { "Cancel", false }),
    [](const ::testing::TestParamInfo<SetupRow>& info) { return std::string(info.param.name); });

TEST(PageSetupDlg, FreshProfileAndUnknownColumns)
{
    const printcfg::Settings fresh;
    EXPECT_EQ(fresh.points, 100);
    EXPECT_EQ(fresh.height, -13);
    EXPECT_EQ(fresh.face, QStringLiteral("Arial"));
    for (bool p : fresh.printed)
        EXPECT_TRUE(p);

    CPageSetupDlg dlg(nullptr);
    dlg.SetColumn(2, QStringLiteral("Type"), true);
    EXPECT_EQ(dlg.ColumnCount(), 3);
    EXPECT_TRUE(dlg.IsColumnSelected(2));
    EXPECT_FALSE(dlg.IsColumnSelected(0));
    EXPECT_FALSE(dlg.IsColumnSelected(3));
    EXPECT_FALSE(dlg.IsColumnSelected(-1));
    // A cancelled font dialog keeps font and size.
    dlg.SetFont(QStringLiteral("Arial"), 100);
    dlg.SetFontAsker([](QFont&) { return false; });
    dlg.ChooseFont();
    EXPECT_EQ(dlg.FontFace(), QStringLiteral("Arial"));
    EXPECT_EQ(dlg.Points(), 100);
    dlg.SetFontAsker([](QFont& f) {
        f.setPointSizeF(12.5);
        return true;
    });
    dlg.ChooseFont();
    EXPECT_EQ(dlg.Points(), 125);
}

} // namespace
