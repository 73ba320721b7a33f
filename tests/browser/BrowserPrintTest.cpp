// File > Print on the real main window against the drive simulator, with the
// program's HTML dialogs (uiweb::MakeProgramPageView as the frame's page
// view maker): the page goes into a file of its own in the per-user
// temporary folder and shows in the modeless "Print Preview" dialog, which
// prints it through the browser (its Print button, Ctrl+P and the page's
// window.print()) to the printer of Print setup, here a PDF printer read
// back by pdftotext. The file goes when the dialog closes, when a new Print
// replaces the preview and when the window goes; failures say why and leave
// no file.
#include "../ui/UiTestSupport.h"
#include "BrowserTestSupport.h"

#include "platform/Profile.h"
#include "ui/CommandIds.h"
#include "ui/MainFrameDialogs.h"
#include "ui/PrintConfig.h"
#include "ui/web/HtmlDialog.h"
#include "ui/web/HtmlPageView.h"
#include "ui/web/ProgramPages.h"

#include <QApplication>
#include <QPointer>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

using namespace uitest;

namespace {

using browsertest::evaluate;
using browsertest::kWaitMs;
using browsertest::openDialogs;
using browsertest::waitUntil;

constexpr int kDcBus = 10; // DC_BUS, V, read-only: what the drive measures
constexpr int kDecTime = 101; // DEC_TIME_1

QString pdfText(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), { QStringLiteral("-layout"), pdf, QStringLiteral("-") });
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("<pdftotext failed: %1>").arg(QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

class PrintPreview : public GridFixture {
protected:
    void SetUp() override
    {
        CMainFrame::SetPageViewMaker(
            [this](CQVNomiraDoc& d) -> QWidget* { return uiweb::MakeProgramPageView(*app, d, frame.get()); });
        GridFixture::SetUp();
        if (HasFatalFailure())
            return;
        temp = std::make_unique<ScopedEnv>("TEMP", path("temp").toUtf8());
        QString why;
        ASSERT_TRUE(sim.Start(sampleTemplate(), &why)) << qPrintable(why);
        ASSERT_NO_FATAL_FAILURE(bind(openTemplate()));
        uidoc::Menus(doc)->SelectMenu(0, true);
        view->SetViewMode(0);
        view->SetTaskPollInterval(5);
        // Name, Value, Unit, Description.
        for (int i = 0; i < printcfg::kColumnCount; ++i)
            WriteProfileInt(QStringLiteral("PRINT"), QStringLiteral("COL%1").arg(i),
                i == 1 || i == 3 || i == 7 || i == 8);
        QDir().mkpath(path("out"));
        frame->Printer().setOutputFormat(QPrinter::PdfFormat);
        frame->Printer().setOutputFileName(pdf());
    }
    void TearDown() override
    {
        if (doc)
            doc->Menus().CloseHtmlDialogs();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        GridFixture::TearDown();
        CMainFrame::SetPageViewMaker(nullptr);
        temp.reset();
    }
    // The sample catalog under a folder of the test's own, so that the
    // program data folder (<catalog>/../Ulvek_Nomira/) and its print.xsl
    // are the test's.
    QString catalogFolder() const override
    {
        const QString link = path("install/Catalog");
        if (!QFileInfo::exists(link)) {
            QDir().mkpath(path("install/Ulvek_Nomira"));
            QFile::link(sampleCatalog(), link);
            QFile::copy(sourcePath("resources/catalog/Ulvek_Nomira/print.xsl"),
                path("install/Ulvek_Nomira/print.xsl"));
        }
        return link;
    }

    QString pdf() const { return path("out/printed.pdf"); }
    // The page files in the temporary folder.
    QStringList pageFiles() const
    {
        QStringList files;
        for (const QString& name : QDir(path("temp")).entryList(QDir::Files | QDir::Hidden))
            files << path("temp/") + name;
        return files;
    }
    // Reads the drive's values into the document as the user does.
    void readAll()
    {
        ASSERT_TRUE(connect());
        ASSERT_TRUE(frame->Commands().Execute(cmd::ReadAllValues));
    }
    // Print as the user runs it: one preview dialog, shown and loaded.
    QPointer<uiweb::CHtmlDialog> print()
    {
        const size_t messages = prompt.messages.size();
        EXPECT_TRUE(frame->Commands().Execute(dlgcmd::Print));
        for (size_t i = messages; i < prompt.messages.size(); ++i)
            ADD_FAILURE() << qPrintable(prompt.messages[i].text);
        const auto dialogs = openDialogs();
        EXPECT_EQ(dialogs.size(), 1u);
        if (dialogs.size() != 1)
            return nullptr;
        QPointer<uiweb::CHtmlDialog> dialog = dialogs.front();
        EXPECT_TRUE(waitUntil([&] {
            return dialog->View().Page()->url().isLocalFile()
                && evaluate(dialog->View().Page(), QStringLiteral("document.readyState")).toString()
                == QLatin1String("complete");
        }));
        return dialog;
    }
    // Prints by `how` and waits for the end; the result.
    bool printBy(uiweb::CHtmlDialog* dialog, const std::function<void()>& how)
    {
        QSignalSpy printed(dialog, &uiweb::CHtmlDialog::printed);
        how();
        if (printed.isEmpty() && !printed.wait(kWaitMs))
            return false;
        return printed.size() == 1 && printed.front().front().toBool();
    }
    // What the window told the user, for a failure's text.
    std::string said() const
    {
        QStringList texts;
        for (const Message& m : prompt.messages)
            texts << m.text;
        return texts.join(QStringLiteral(" | ")).toStdString();
    }
    CZelXmlNode templatePar(int ipa)
    {
        CZelXmlNode node;
        doc->GetParDatabase().GetTemplateDocument().GoToXPath(
            QStringLiteral("/devicetemplate/deviceconfig/parameters/par[@ipa='%1']").arg(ipa), node);
        return node;
    }

    std::unique_ptr<ScopedEnv> temp;
};

TEST_F(PrintPreview, ShowsTheDrivesValuesFromItsOwnFileAndPrintsThemThroughTheBrowser)
{
    sim.SetNumber(kDcBus, 432);
    ASSERT_NO_FATAL_FAILURE(readAll());
    templatePar(kDecTime).SetAttribute("descr", QStringLiteral("Время торможения"));

    QPointer<uiweb::CHtmlDialog> dialog = print();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Print Preview"));
    EXPECT_EQ(dialog->size(), QSize(800, 600));
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(doc->Menus().GetHtmlDialogCount(), 1);
    // The grid stays usable while the preview is open.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // The page in a file of its own in the temporary folder, with the
    // value read from the drive.
    const QStringList files = pageFiles();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QFileInfo(files[0]).fileName().startsWith(QStringLiteral("Print-"))) << qPrintable(files[0]);
    EXPECT_EQ(dialog->View().Page()->url(), QUrl::fromLocalFile(files[0]));
    const QString page = QString::fromUtf8(fileBytes(files[0]));
    EXPECT_TRUE(page.contains(QStringLiteral("<td valign=\"top\">DC_BUS</td><td valign=\"top\">432</td>")))
        << qPrintable(page.left(1500));
    EXPECT_EQ(
        evaluate(dialog->View().Page(),
            QStringLiteral("Array.from(document.querySelectorAll('th')).map(e => e.textContent).join('|')"))
            .toString(),
        QStringLiteral("Name|Value|Unit|Description"));
    // Template and drive texts: never bound, no automation object.
    EXPECT_FALSE(dialog->View().IsBound());
    EXPECT_EQ(evaluate(dialog->View().Page(),
                  QStringLiteral("typeof (window.external && window.external.GetDocumentName)"))
                  .toString(),
        QStringLiteral("undefined"));

    // Print: the PDF printer of Print setup gets the page, text as text.
    auto* button = dialog->findChild<QPushButton*>(QStringLiteral("printButton"));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(printBy(dialog, [&] { button->click(); })) << said();
    const QString text = pdfText(pdf());
    QString header;
    for (const QString& line : text.split(u'\n'))
        if (line.contains(QStringLiteral("Name")) && line.contains(QStringLiteral("Description"))) {
            header = line.simplified();
            break;
        }
    EXPECT_EQ(header, QStringLiteral("Name Value Unit Description")) << qPrintable(text.left(2000));
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("DC_BUS\\s+432\\s+V\\s+DC bus voltage"))))
        << qPrintable(text.left(3000));
    EXPECT_TRUE(text.contains(QStringLiteral("Время торможения"))) << qPrintable(text.left(3000));
    EXPECT_TRUE(prompt.messages.empty());

    // Ctrl+P in the page and the page's own window.print() print the same.
    struct Way {
        const char* name;
        std::function<void()> how;
    };
    const Way ways[] = {
        { "Ctrl+P",
            [&] {
                dialog->activateWindow();
                QWidget* target = dialog->View().WebView()->focusProxy();
                QTest::keyClick(target ? target : dialog->View().WebView(), Qt::Key_P, Qt::ControlModifier);
            } },
        { "window.print()", [&] { dialog->View().Page()->runJavaScript(QStringLiteral("window.print()")); } },
    };
    for (const Way& way : ways) {
        ASSERT_TRUE(QFile::remove(pdf()));
        EXPECT_TRUE(printBy(dialog, way.how)) << way.name << ": " << said();
        EXPECT_TRUE(pdfText(pdf()).contains(QStringLiteral("DC_BUS"))) << way.name;
    }

    // Closing the preview removes its file.
    dialog->close();
    EXPECT_TRUE(pageFiles().isEmpty()) << qPrintable(pageFiles().join(u' '));
    EXPECT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialog.isNull();
    }));
    EXPECT_EQ(doc->Menus().GetHtmlDialogCount(), 0);
}

TEST_F(PrintPreview, ASecondPrintReplacesThePreviewAndItsFile)
{
    sim.SetNumber(kDcBus, 432);
    ASSERT_NO_FATAL_FAILURE(readAll());
    QPointer<uiweb::CHtmlDialog> first = print();
    ASSERT_TRUE(first);
    const QStringList firstFiles = pageFiles();
    ASSERT_EQ(firstFiles.size(), 1);

    sim.SetNumber(kDcBus, 517);
    ASSERT_TRUE(frame->Commands().Execute(cmd::ReadAllValues));
    QPointer<uiweb::CHtmlDialog> second = print();
    ASSERT_TRUE(second);
    EXPECT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return first.isNull();
    })) << "the last preview gives way";
    EXPECT_EQ(doc->Menus().GetHtmlDialogCount(), 1);
    const QStringList files = pageFiles();
    ASSERT_EQ(files.size(), 1) << qPrintable(files.join(u' '));
    EXPECT_NE(files[0], firstFiles[0]);
    EXPECT_TRUE(fileBytes(files[0]).contains("<td valign=\"top\">DC_BUS</td><td valign=\"top\">517</td>"));

    // The window goes (the program ends): the file goes with the dialog.
    frame.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
    EXPECT_TRUE(pageFiles().isEmpty()) << qPrintable(pageFiles().join(u' '));
}

TEST_F(PrintPreview, AMissingStyleSheetIsNamedAndTheOpenPreviewStays)
{
    QPointer<uiweb::CHtmlDialog> dialog = print();
    ASSERT_TRUE(dialog);
    const QStringList files = pageFiles();
    ASSERT_EQ(files.size(), 1);

    const QString sheet = app->GetApplicationPath() + QStringLiteral("print.xsl");
    ASSERT_TRUE(QFile::remove(sheet));
    ASSERT_TRUE(frame->Commands().Execute(dlgcmd::Print));
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_TRUE(prompt.messages[0].text.contains(sheet)) << qPrintable(prompt.messages[0].text);
    EXPECT_EQ(pageFiles(), files) << "no new file; the open preview keeps its own";
    EXPECT_EQ(openDialogs().size(), 1u);
    EXPECT_FALSE(dialog.isNull());

    // Without a preview: the message, no dialog, no file.
    dialog->close();
    ASSERT_TRUE(frame->Commands().Execute(dlgcmd::Print));
    ASSERT_EQ(prompt.messages.size(), 2u);
    EXPECT_TRUE(prompt.messages[1].text.contains(sheet));
    EXPECT_TRUE(openDialogs().empty());
    EXPECT_TRUE(pageFiles().isEmpty());
}

TEST_F(PrintPreview, APdfFileThatCannotBeWrittenIsTold)
{
    QPointer<uiweb::CHtmlDialog> dialog = print();
    ASSERT_TRUE(dialog);
    // A folder under a plain file can never be made, whoever runs the test.
    ASSERT_TRUE(writeFile(path("out/blocked"), "x"));
    const QString target = path("out/blocked/printed.pdf");
    frame->Printer().setOutputFileName(target);
    EXPECT_FALSE(printBy(dialog, [&] { dialog->PrintPage(); }));
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_TRUE(prompt.messages[0].text.contains(target)) << qPrintable(prompt.messages[0].text);
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_FALSE(dialog->IsPrinting()) << "the next print may start";
}

} // namespace
