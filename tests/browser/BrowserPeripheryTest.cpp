// The main window's page mode in the browser, as the program makes it
// (uiweb::MakeProgramPageView as the frame's page view maker), next to the
// drive simulator: Go back from a web page that a template page's link
// opened (served on loopback by the test), the parameter properties of
// the page's focused field, and the page's window.external saving the
// configuration under a name.
#include "../ui/UiTestSupport.h"
#include "BrowserTestSupport.h"

#include "ui/CommandIds.h"
#include "ui/DockBars.h"
#include "ui/ParPropertiesDlg.h"
#include "ui/web/HtmlPageView.h"
#include "ui/web/ProgramPages.h"

#include <QApplication>
#include <QImage>
#include <QWindow>
#include <QDirIterator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTreeWidget>
#include <QWebEngineView>

using namespace uitest;

namespace {

using browsertest::evaluate;
using browsertest::kWaitMs;
using browsertest::waitUntil;

constexpr int kDrivePage = 1001; // drive.htm: ACC_TIME_1 is bound to ipa 100
constexpr int kAccel = 100;

// One HTML page for every request, on a loopback port of the system's
// choice.
class WebServer : public QObject {
public:
    bool Start()
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    const QByteArray body = "<html><head><title>Web</title></head>"
                                            "<body><p id=\"web\">a page of the web</p></body></html>";
                    socket->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return server.listen(QHostAddress::LocalHost, 0);
    }
    QString Address() const { return QStringLiteral("http://127.0.0.1:%1/web.htm").arg(server.serverPort()); }

    QTcpServer server;
};

class PageWindow : public GridFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        ASSERT_TRUE(web.Start());
        ASSERT_TRUE(copyFolder(sampleCatalog(), path("catalog")));
        folder = path("catalog/Ulvek/ULV400");
        // The drive page links to the web.
        const QString page = folder + "/Html/drive.htm";
        QByteArray html = fileBytes(page);
        ASSERT_TRUE(html.contains("</body>"));
        html.replace(
            "</body>", "<p><a id=\"weblink\" href=\"" + web.Address().toUtf8() + "\">web</a></p></body>");
        ASSERT_TRUE(writeFile(page, html));

        CMainFrame::SetPageViewMaker(
            [this](CQVNomiraDoc& d) -> QWidget* { return uiweb::MakeProgramPageView(*app, d, frame.get()); });
        GridFixture::SetUp();
        if (HasFatalFailure())
            return;
        QString why;
        ASSERT_TRUE(sim.Start(folder + "/ULV400.qvt", &why)) << qPrintable(why);
        app->SetConnectOnOpen(false);
        ASSERT_NO_FATAL_FAILURE(bind(app->OpenDocumentFile(folder + "/ULV400.qvt")));
        frame->BindDocument();
        ASSERT_TRUE(connect());
    }
    void TearDown() override
    {
        GridFixture::TearDown();
        CMainFrame::SetPageViewMaker(nullptr);
    }
    QString catalogFolder() const override { return path("catalog"); }

    uiweb::CHtmlPageView* pageView() const { return dynamic_cast<uiweb::CHtmlPageView*>(view->PageView()); }
    QString pageUrl() const { return pageView() ? pageView()->Page()->url().toString() : QString(); }
    bool enabled(unsigned id)
    {
        frame->UpdateCommands();
        return frame->Commands().IsEnabled(id) && frame->Commands().Action(id)->isEnabled();
    }
    // The drive page chosen in the menu tree, loaded and bound.
    void showDrivePage()
    {
        uidoc::Menus(doc)->SelectMenu(kDrivePage, true);
        ASSERT_EQ(view->ViewMode(), 1);
        ASSERT_NE(pageView(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return pageView()->IsBound(); })) << qPrintable(pageUrl());
    }

    WebServer web;
    QString folder;
};

TEST_F(PageWindow, GoBackReturnsFromTheWebPageToTheTemplatesPage)
{
    ASSERT_NO_FATAL_FAILURE(showDrivePage());
    EXPECT_FALSE(enabled(cmd::GoBack)) << "a template page";

    // The user follows the page's link to the web.
    ASSERT_TRUE(
        evaluate(pageView()->Page(), QStringLiteral("document.getElementById('weblink') !== null")).toBool());
    evaluate(pageView()->Page(), QStringLiteral("document.getElementById('weblink').click(); 1"));
    ASSERT_TRUE(waitUntil([&] { return pageUrl().startsWith(QLatin1String("http")); }))
        << qPrintable(pageUrl());
    ASSERT_TRUE(waitUntil([&] { return pageView()->Page()->title() == QLatin1String("Web"); }))
        << qPrintable(pageUrl());
    EXPECT_FALSE(pageView()->IsBound()) << "a web page is never bound";
    ASSERT_TRUE(enabled(cmd::GoBack));

    ASSERT_TRUE(frame->Commands().Execute(cmd::GoBack));
    ASSERT_TRUE(waitUntil([&] { return pageView()->IsBound(); })) << qPrintable(pageUrl());
    EXPECT_TRUE(pageUrl().endsWith(QStringLiteral("drive.htm"), Qt::CaseInsensitive))
        << qPrintable(pageUrl());
    EXPECT_EQ(doc->Menus().GetCurrentMenuId(), kDrivePage);
    EXPECT_FALSE(enabled(cmd::GoBack));
    // Bound again: the drive's value shows in the page's field.
    sim.SetNumber(kAccel, 7.5);
    EXPECT_TRUE(waitUntil([&] { return pageView()->PageValues().contains(QLatin1String("= 7.5")); }))
        << qPrintable(pageView()->PageValues());
}

TEST_F(PageWindow, PropertiesShowTheParameterOfThePagesFocusedField)
{
    ASSERT_NO_FATAL_FAILURE(showDrivePage());
    evaluate(pageView()->Page(),
        QStringLiteral("var f = document.getElementsByName('ACC_TIME_1')[1]; f.focus(); f.select(); 1"));
    QWidget* target = pageView()->WebView()->focusProxy();
    ASSERT_NE(target, nullptr);
    target->setFocus();
    ASSERT_TRUE(waitUntil([&] { return pageView()->FocusedIpa() == kAccel; })) << pageView()->FocusedIpa();

    QHash<QString, QString> rows;
    onNextDialog<CDlgParProp>(frame.get(), [&](CDlgParProp* dlg) {
        for (int i = 0; i < dlg->List()->topLevelItemCount(); ++i)
            rows.insert(dlg->List()->topLevelItem(i)->text(0), dlg->List()->topLevelItem(i)->text(1));
        dlg->accept();
    });
    ASSERT_TRUE(enabled(cmd::Properties));
    ASSERT_TRUE(frame->Commands().Execute(cmd::Properties));
    EXPECT_EQ(rows.value(QStringLiteral("IPA")), QString::number(kAccel));
}

// window.external.SaveFile(name, false) writes the configuration to that
// file at once: no Save As dialog (before, the dialog came and, cancelled,
// the call failed with nothing written). The file becomes the document's.
TEST_F(PageWindow, ThePageSavesUnderItsNameWithoutADialog)
{
    ASSERT_NO_FATAL_FAILURE(showDrivePage());
    const QString file = path("saved/FromPage.uln");
    ASSERT_TRUE(QDir().mkpath(path("saved")));
    const QString script = QStringLiteral(
        "try { window.external.SaveFile('%1', false); 'saved'; } catch (e) { 'failed: ' + e.message; }");
    const QString answer = evaluate(pageView()->Page(), script.arg(file)).toString();
    EXPECT_EQ(answer.toStdString(), "saved");
    EXPECT_TRUE(prompt.saveDialogs.empty()) << "a dialog came";
    EXPECT_TRUE(fileBytes(file).contains("<template name=\"ULV400\">")) << qPrintable(file);
    EXPECT_EQ(doc->GetPathName().toStdString(), file.toStdString());
    EXPECT_FALSE(doc->IsModified());
}

// The page is drawn in software into the window's own picture, as every
// other widget is: the window stays a raster window, so a redraw of a live
// bar (monitor, oscilloscope) brings only its own area to the screen. Were
// the browser drawn through the graphics API, the whole window would be
// composed again through it at every redraw, and stay so after the page
// was left for the grid.
TEST_F(PageWindow, ThePageIsDrawnIntoTheWindowsOwnPicture)
{
    ASSERT_NO_FATAL_FAILURE(showDrivePage());
    evaluate(pageView()->Page(), QStringLiteral("document.body.style.background = 'rgb(255, 0, 255)'; 1"));
    QWidget* shown = pageView();
    const QColor magenta(255, 0, 255);
    EXPECT_TRUE(waitUntil([&] {
        const QImage picture = shown->grab().toImage();
        return !picture.isNull() && picture.pixelColor(picture.width() / 2, picture.height() - 4) == magenta;
    })) << "the page's own colour never showed";

    ASSERT_NE(frame->windowHandle(), nullptr);
    EXPECT_EQ(frame->windowHandle()->surfaceType(), QSurface::RasterSurface);
    // Back on the grid, with the monitor and oscilloscope bars shown.
    view->SetViewMode(0);
    frame->ShowBar(CDockBars::MonitorBar, true);
    frame->ShowBar(CDockBars::GraphBar, true);
    QCoreApplication::processEvents();
    EXPECT_EQ(frame->windowHandle()->surfaceType(), QSurface::RasterSurface);
}

} // namespace
