// The main frame's own operations: the user manual, a new configuration from the catalog's device
// choice, full-screen mode.
#include "app/CatalogMng.h"
#include "ui/CommandIds.h"
#include "ui/QVNomiraView.h"

#include "UiTestSupport.h"

#include <QToolBar>

using namespace uitest;

namespace {

class FrameTest : public AppFixture { };

TEST_F(FrameTest, UserManualOpensWithTheDesktopOrSaysWhy)
{
    std::vector<QUrl> opened;
    bool openerWorks = true;
    frame->SetUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return openerWorks;
    });
    const QString manual = app->GetApplicationPath() + "manual.pdf";
    QFile::remove(manual);

    frame->OpenUserManual();
    EXPECT_TRUE(opened.empty()) << "a missing manual is not handed to the desktop";
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_TRUE(prompt.messages[0].text.contains(manual)) << "the missing file is named";
    EXPECT_FALSE(prompt.messages[0].text.contains("PDF reader")) << "a reader would not help";

    QDir().mkpath(app->GetApplicationPath());
    QFile f(manual);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4\n");
    f.close();
    frame->OpenUserManual();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(manual));
    EXPECT_EQ(prompt.messages.size(), 1u);

    openerWorks = false; // no program for PDF files
    frame->OpenUserManual();
    ASSERT_EQ(prompt.messages.size(), 2u);
    EXPECT_TRUE(prompt.messages[1].text.startsWith("Error opening help"));
    QFile::remove(manual);
}

TEST_F(FrameTest, NewConfigurationOpensTheChosenDevicesTemplate)
{
    CCatalogMng* catalog = app->GetCatalogManager();
    ASSERT_NE(catalog, nullptr);
    int offered = 0;
    catalog->SetChooser([&](const std::vector<CZelXmlNode>& devices, int mode) {
        EXPECT_EQ(mode, 3);
        offered = int(devices.size());
        return CZelXmlNode(); // the user cancels
    });
    CQVNomiraDoc* before = app->GetActiveDoc();
    ASSERT_TRUE(frame->Commands().Execute(cmd::SelectNew));
    EXPECT_GT(offered, 0);
    EXPECT_TRUE(app->GetActiveDoc() == nullptr || app->GetActiveDoc()->IsEmpty()) << "cancel opens nothing";
    EXPECT_EQ(app->GetActiveDoc(), before);
    EXPECT_TRUE(prompt.messages.empty());

    catalog->SetChooser([&](const std::vector<CZelXmlNode>& devices, int) {
        for (const CZelXmlNode& d : devices)
            if (catalog->TemplatePath(d).endsWith("ULV400.qvt"))
                return d;
        return CZelXmlNode();
    });
    app->SetConnectOnOpen(false);
    ASSERT_TRUE(frame->Commands().Execute(cmd::SelectNew));
    CQVNomiraDoc* doc = frame->Document();
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->IsDatabaseLoaded());
    EXPECT_FALSE(doc->IsEmpty());
    EXPECT_GT(frame->GridView()->Model().rowCount(), 0);
}

TEST_F(FrameTest, FullScreenHidesTheBarsAndLeavingBringsThemBack)
{
    frame->showNormal();
    frame->setGeometry(100, 80, 900, 600);
    QCoreApplication::processEvents();
    const QRect before = frame->geometry();
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(frame->Commands().Execute(cmd::FullScreen));
        EXPECT_TRUE(frame->IsFullScreen());
        EXPECT_TRUE(frame->Commands().IsChecked(cmd::FullScreen));
        EXPECT_TRUE(frame->MainToolBar()->isHidden());
        EXPECT_TRUE(frame->DeviceToolBar()->isHidden());
        ASSERT_TRUE(frame->Commands().Execute(cmd::FullScreen));
        EXPECT_FALSE(frame->IsFullScreen());
        EXPECT_FALSE(frame->MainToolBar()->isHidden());
        EXPECT_FALSE(frame->DeviceToolBar()->isHidden()) << "shown, whatever it was before";
        QCoreApplication::processEvents();
        EXPECT_EQ(frame->geometry(), before) << "round " << round;
    }
    frame->EnableCommand(cmd::FullScreen, false);
    EXPECT_FALSE(frame->Commands().Execute(cmd::FullScreen));
    EXPECT_FALSE(frame->IsFullScreen());
}

} // namespace
