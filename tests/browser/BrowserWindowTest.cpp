// The main window's HTML dialogs in the browser, as the program makes them
// (uiweb::MakeProgramPageView as the frame's page view maker): the compare
// command's window shows the report through the template's COMPWIN sheet at
// COMPWIN's size, modeless and unbound, and a new report replaces it; the
// device manual opens in its dialog, the language's file at the selected
// parameter's anchor.
#include "../ui/UiTestSupport.h"
#include "BrowserTestSupport.h"

#include "ui/CommandIds.h"
#include "ui/CompareOptionsDlg.h"
#include "ui/web/HtmlDialog.h"
#include "ui/web/HtmlPageView.h"
#include "ui/web/ProgramPages.h"

#include <QApplication>
#include <QDirIterator>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWebEngineScript>

#include <functional>

using namespace uitest;

namespace {

using browsertest::evaluate;
using browsertest::kWaitMs;
using browsertest::openDialogs;
using browsertest::waitUntil;
// The tests edit and select this parameter's row; the report and the manual's anchor name it
// KEYPAD_REF.
constexpr int kKeypadRef = 63;

// The template's own sheet: a marker, then one row per difference.
const char* kSheet = R"(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns="http://www.w3.org/1999/xhtml">
  <xsl:template match="/CompareParameters">
    <html><head><title>Template compare</title></head><body>
      <p id="marker">template sheet</p>
      <ul><xsl:for-each select="Parameter"><li class="diff"><xsl:value-of select="@Name"/>=<xsl:value-of select="File"/></li></xsl:for-each></ul>
    </body></html>
  </xsl:template>
</xsl:stylesheet>
)";

// Works on a private copy of the sample catalog, because the tests need a template with COMPWIN
// and HTMLMANUAL entries and extra files beside it. The copy must be complete before
// GridFixture::SetUp and the opening of the document.
class WindowDialogs : public GridFixture {
protected:
    void SetUp() override
    {
        // Checked here first, since files are written under the temporary folder before the base
        // class's SetUp runs.
        ASSERT_TRUE(m_tmp.isValid());
        const QString from = sampleCatalog();
        folder = path("catalog/Ulvek/ULV400");
        // Lists files only and descends into subfolders; each target folder is made from its
        // file's relative path, so an empty source folder is not copied.
        QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString target = path("catalog/") + QDir(from).relativeFilePath(file);
            QDir().mkpath(QFileInfo(target).absolutePath());
            ASSERT_TRUE(QFile::copy(file, target));
        }
        QFile t(folder + "/ULV400.qvt");
        ASSERT_TRUE(t.open(QIODevice::ReadOnly));
        QByteArray text = t.readAll();
        t.close();
        // Without this check a template lacking the tag would pass through the replace unchanged,
        // and the tests would fail much later for no visible reason.
        ASSERT_TRUE(text.contains("<options>"));
        // The sizes differ from each other, 520 by 360 and 500 by 300, and the tests compare the
        // dialogs with exactly these numbers.
        text.replace("<options>",
            "<options>\n      <option name=\"COMPWIN\" xslt=\"report.xsl\" cx=\"520\" cy=\"360\"/>"
            "\n      <option name=\"HTMLMANUAL\" url=\"manual.htm\" cx=\"500\" cy=\"300\"/>");
        ASSERT_TRUE(writeFile(folder + "/ULV400.qvt", text));
        ASSERT_TRUE(writeFile(folder + "/report.xsl", kSheet));
        ASSERT_TRUE(writeFile(folder + "/manual.htm", "<html><body><p id=which>manual</p></body></html>"));
        // German is the only language given a file of its own, so the "fr" row must end at
        // manual.htm.
        ASSERT_TRUE(
            writeFile(folder + "/manual_de.htm", "<html><body><p id=which>Handbuch</p></body></html>"));

        // Set on the class before GridFixture::SetUp. The lambda reads app and frame when it is
        // called, not here, so they need not exist yet.
        CMainFrame::SetPageViewMaker(
            [this](CQVNomiraDoc& d) -> QWidget* { return uiweb::MakeProgramPageView(*app, d, frame.get()); });
        GridFixture::SetUp();
        // A fatal assertion in the base class returns only from that function, so the failure has
        // to be asked for before app, view and doc are used.
        if (HasFatalFailure())
            return;
        app->SetConnectOnOpen(false);
        ASSERT_NO_FATAL_FAILURE(bind(app->OpenDocumentFile(folder + "/ULV400.qvt")));
        frame->BindDocument();
        uidoc::Menus(doc)->SelectMenu(0, true);
        view->SetViewMode(0);
        view->SetTaskPollInterval(5);
        // Redirects the temporary folder, so the compare report is expected at
        // reports/ReportCompare.xml, away from the folder of the template and its sheet.
        temp = std::make_unique<ScopedEnv>("TEMP", path("reports").toUtf8());
    }
    void TearDown() override
    {
        // The document is null when SetUp stopped early.
        if (doc)
            doc->Menus().CloseHtmlDialogs();
        // Dialogs released with deleteLater would otherwise wait for an event loop; they are
        // destroyed here, before the base class takes down what they were opened from.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        GridFixture::TearDown();
        // The maker holds a pointer to this fixture and must not outlive it.
        CMainFrame::SetPageViewMaker(nullptr);
        temp.reset();
    }
    QString catalogFolder() const override { return path("catalog"); }

    // Runs the compare command as the user does: the options dialog
    // accepted as it opens (offline: the default values, the report shown).
    bool compareByCommand()
    {
        // Started before the command, because Execute does not return while the options dialog is
        // modal; the timer fires inside that dialog's event loop. As a local, it ends with the
        // function even if no dialog appears.
        QTimer accept;
        QObject::connect(&accept, &QTimer::timeout, [&] {
            // The cast gives null until the options dialog is the active modal widget, so the
            // timer simply tries again every 10 ms.
            if (auto* dlg = qobject_cast<CCompareOptionsDlg*>(QApplication::activeModalWidget())) {
                accept.stop();
                dlg->accept();
            }
        });
        accept.start(10);
        return frame->Commands().Execute(cmd::Compare);
    }

    // A script that throws, such as one reading a missing element, yields an empty string, so
    // callers can poll with this while the page still loads.
    QString text(uiweb::CHtmlDialog* dialog, const char* script)
    {
        return evaluate(dialog->View().Page(), QString::fromLatin1(script)).toString();
    }

    QString folder;
    std::unique_ptr<ScopedEnv> temp;
};

TEST_F(WindowDialogs, TheCompareWindowShowsTheReportThroughTheTemplatesSheet)
{
    const int row = rowOf(kKeypadRef);
    ASSERT_GE(row, 0);
    // Makes the one difference the report should list: 37 typed here is expected back as
    // KEYPAD_REF=37.00.
    ASSERT_EQ(grid->SetCellText(row, gridcol::Value, QStringLiteral("37")), celledit::Taken);
    ASSERT_TRUE(compareByCommand());

    auto dialogs = openDialogs();
    ASSERT_EQ(dialogs.size(), 1u) << "the command's window opens in the program";
    QPointer<uiweb::CHtmlDialog> window = dialogs.front();
    EXPECT_EQ(window->size(), QSize(520, 360));
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(doc->Menus().GetHtmlDialogCount(), 1);
    const QString report = path("reports/ReportCompare.xml");
    EXPECT_TRUE(waitUntil([&] { return window->View().Page()->url() == QUrl::fromLocalFile(report); }));
    // The browser applied the template's sheet, which lies in another
    // folder than the report.
    ASSERT_TRUE(
        waitUntil([&] { return text(window, "document.title") == QLatin1String("Template compare"); }));
    EXPECT_EQ(
        text(window, "document.getElementById('marker').textContent"), QStringLiteral("template sheet"));
    EXPECT_EQ(
        text(window, "Array.from(document.querySelectorAll('li.diff')).map(e => e.textContent).join(';')"),
        QStringLiteral("KEYPAD_REF=37.00"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Template compare"));
    // Its texts come from files and drives: never bound, no object.
    EXPECT_FALSE(window->View().IsBound());
    EXPECT_EQ(text(window, "typeof (window.external && window.external.GetDocumentName)"),
        QStringLiteral("undefined"));

    // A new comparison replaces the window of the last report.
    ASSERT_EQ(grid->SetCellText(row, gridcol::Value, QStringLiteral("38")), celledit::Taken);
    ASSERT_TRUE(compareByCommand());
    // The QPointer turns null only when the old dialog is really destroyed, so each poll also
    // delivers pending deferred deletions.
    EXPECT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    }));
    dialogs = openDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(doc->Menus().GetHtmlDialogCount(), 1);
    window = dialogs.front();
    // Waits for the new value itself, since the title and marker are the same in both reports and
    // would not tell them apart.
    ASSERT_TRUE(waitUntil([&] {
        return text(window,
                   "Array.from(document.querySelectorAll('li.diff')).map(e => e.textContent).join(';')")
            == QLatin1String("KEYPAD_REF=38.00");
    }));
}

// An empty language runs the menu command instead of naming a language. The last field also
// becomes the test's name, so it may hold only letters, digits and underscores.
struct ManualRow {
    const char* language;
    bool selectRow;
    const char* page;
    const char* shows;
    const char* why;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ManualRow; without it a failing row prints as raw bytes.
void PrintTo(const ManualRow& r, std::ostream* os)
{
    *os << r.why;
}

class DeviceManual : public WindowDialogs, public ::testing::WithParamInterface<ManualRow> { };

TEST_P(DeviceManual, OpensInTheHtmlDialog)
{
    const ManualRow& r = GetParam();
    if (r.selectRow) {
        const int row = rowOf(kKeypadRef);
        ASSERT_GE(row, 0);
        view->Table()->selectRow(row);
    }
    // Without a language, as Help > Device Manual runs it in this session.
    if (*r.language)
        ASSERT_TRUE(view->OpenDeviceManual(QString::fromLatin1(r.language)));
    else
        ASSERT_TRUE(frame->Commands().Execute(cmd::DeviceManual));
    const auto dialogs = openDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    uiweb::CHtmlDialog* manual = dialogs.front();
    EXPECT_EQ(manual->windowTitle(), QStringLiteral("Device Manual"));
    EXPECT_EQ(manual->size(), QSize(500, 300));
    EXPECT_FALSE(manual->isModal());
    // The anchor is expected only with a selected row: the "de" case ends in
    // manual_de.htm#KEYPAD_REF, the others have no fragment.
    QUrl expected = QUrl::fromLocalFile(folder + u'/' + QLatin1String(r.page));
    if (r.selectRow)
        expected.setFragment(QStringLiteral("KEYPAD_REF"));
    EXPECT_TRUE(waitUntil([&] { return manual->View().Page()->url() == expected; }))
        << qPrintable(manual->View().Page()->url().toString());
    EXPECT_TRUE(
        waitUntil([&] { return text(manual, "document.getElementById('which').textContent") == r.shows; }));
    // The same manual again: the open window comes forward.
    ASSERT_TRUE(view->OpenDeviceManual(QString::fromLatin1(r.language)));
    EXPECT_EQ(doc->Menus().GetHtmlDialogCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Help, DeviceManual,
    ::testing::Values(ManualRow { "", false, "manual.htm", "manual", "no_language" },
        ManualRow { "de", true, "manual_de.htm", "Handbuch", "the_languages_file_at_the_parameter" },
        ManualRow { "fr", false, "manual.htm", "manual", "no_file_of_the_language" }),
    [](const auto& info) { return std::string(info.param.why); });

// In German (the profile's language, the sample's dictionaries): a page
// dialog's title passes through the dictionary, the one its caller gives
// as well as the page's own.
class WindowDialogsInGerman : public WindowDialogs {
protected:
    // The dictionaries go beside the catalog copy and must be there before the base SetUp starts
    // the program objects.
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        ASSERT_TRUE(copyFolder(sourcePath("resources/catalog/Common"), path("Common")));
        WindowDialogs::SetUp();
    }
    QByteArray profileExtra() const override { return "[Dictionary]\nLang=de_DE\n"; }
};

TEST_F(WindowDialogsInGerman, PageDialogTitlesAreTranslated)
{
    const QString page = path("reports/titled.htm");
    ASSERT_TRUE(writeFile(
        page, "<html><head><title>Parameter comparison</title></head><body><p id=done>x</p></body></html>"));
    struct Row {
        const char* given;
        const char* why;
    };
    // Both rows lead from "Parameter comparison" to "Parametervergleich"; only the source of the
    // English title differs.
    for (const Row& r :
        { Row { "", "the page's title" }, Row { "Parameter comparison", "the caller's title" } }) {
        SCOPED_TRACE(r.why);
        ASSERT_GT(doc->Menus().OpenHtmlDialog(
                      page, 400, 300, false, QString::fromLatin1(r.given), true, false, path("reports")),
            0);
        const auto dialogs = openDialogs();
        ASSERT_EQ(dialogs.size(), 1u);
        const QPointer<uiweb::CHtmlDialog> dialog = dialogs.front();
        // The page's own title stays English, which shows that only the window's title is
        // translated. The dialog is tested for null because it could go while the event loop runs.
        ASSERT_TRUE(
            waitUntil([&] { return dialog && text(dialog, "document.title") == "Parameter comparison"; }));
        EXPECT_TRUE(waitUntil([&] {
            return dialog && dialog->windowTitle() == QStringLiteral("Parametervergleich");
        })) << qPrintable(dialog ? dialog->windowTitle() : QString());
        // Closed in each round, so that the next one again finds exactly one open dialog.
        doc->Menus().CloseHtmlDialogs();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace
