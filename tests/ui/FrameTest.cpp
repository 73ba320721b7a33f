// The main frame's own operations: the user manual, a new configuration from the catalog's device
// choice, full-screen mode.
#include "app/CatalogMng.h"
#include "ui/CommandIds.h"
#include "ui/QVNomiraView.h"

#include "UiTestSupport.h"

#include <QStyle>
#include <QToolBar>

#include <iterator>
#include <vector>

using namespace uitest;

namespace {

// These tests drive the main frame through its commands or its own methods and read the outcome
// from the frame, the active document and the messages collected in prompt. Where the frame would
// reach the desktop or ask the user, a test installs a lambda that records the call and gives a
// scripted answer. The lambdas capture the test's locals by reference, so a test can change the
// answer between two steps. Messages add up within a test, which is why the expected counts grow
// from step to step.
class FrameTest : public AppFixture { };

TEST_F(FrameTest, UserManualOpensWithTheDesktopOrSaysWhy)
{
    // The opener reads openerWorks at each call, so changing the flag later changes its answer
    // without installing it again.
    std::vector<QUrl> opened;
    bool openerWorks = true;
    frame->SetUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return openerWorks;
    });
    const QString manual = app->GetApplicationPath() + "manual.pdf";
    // A copy left by an earlier run would defeat the first case. The result is ignored, since
    // having nothing to remove is fine.
    QFile::remove(manual);

    frame->OpenUserManual();
    EXPECT_TRUE(opened.empty()) << "a missing manual is not handed to the desktop";
    // This has to be an ASSERT: the next lines index messages[0], which must not happen on an
    // empty list.
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_TRUE(prompt.messages[0].text.contains(manual)) << "the missing file is named";
    EXPECT_FALSE(prompt.messages[0].text.contains("PDF reader")) << "a reader would not help";

    // QFile::open creates the file but not its directory, so the path must exist first.
    QDir().mkpath(app->GetApplicationPath());
    QFile f(manual);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4\n");
    f.close();
    frame->OpenUserManual();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(manual));
    // Still the one message of the missing file: a successful opening adds none.
    EXPECT_EQ(prompt.messages.size(), 1u);

    openerWorks = false; // no program for PDF files
    frame->OpenUserManual();
    ASSERT_EQ(prompt.messages.size(), 2u);
    EXPECT_TRUE(prompt.messages[1].text.startsWith("Error opening help"));
    // A failed ASSERT above returns before this line; the removal at the start of the test covers
    // what is then left behind.
    QFile::remove(manual);
}

TEST_F(FrameTest, NewConfigurationOpensTheChosenDevicesTemplate)
{
    CCatalogMng* catalog = app->GetCatalogManager();
    ASSERT_NE(catalog, nullptr);
    // Stays 0 if the chooser is never called, so the later check proves both that it was asked and
    // that it was given devices.
    int offered = 0;
    catalog->SetChooser([&](const std::vector<CZelXmlNode>& devices, int mode) {
        EXPECT_EQ(mode, 3);
        offered = int(devices.size());
        // An empty node is how a chooser reports that nothing was picked.
        return CZelXmlNode(); // the user cancels
    });
    // Taken before the command so that the pointer comparison below shows that cancelling did not
    // replace the active document.
    CQVNomiraDoc* before = app->GetActiveDoc();
    ASSERT_TRUE(frame->Commands().Execute(cmd::SelectNew));
    EXPECT_GT(offered, 0);
    EXPECT_TRUE(app->GetActiveDoc() == nullptr || app->GetActiveDoc()->IsEmpty()) << "cancel opens nothing";
    EXPECT_EQ(app->GetActiveDoc(), before);
    EXPECT_TRUE(prompt.messages.empty());

    // Replaces the cancelling chooser. It picks the first device whose template path ends in the
    // wanted name; with no match it returns the empty node, which counts as a cancel.
    catalog->SetChooser([&](const std::vector<CZelXmlNode>& devices, int) {
        for (const CZelXmlNode& d : devices)
            if (catalog->TemplatePath(d).endsWith("ULV400.qvt"))
                return d;
        return CZelXmlNode();
    });
    app->SetConnectOnOpen(false);
    ASSERT_TRUE(frame->Commands().Execute(cmd::SelectNew));
    // No events are pumped between the command and these checks, so the document must be loaded
    // and the grid filled by the time Execute returns.
    CQVNomiraDoc* doc = frame->Document();
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->IsDatabaseLoaded());
    EXPECT_FALSE(doc->IsEmpty());
    EXPECT_GT(frame->GridView()->Model().rowCount(), 0);
}

// Toolbar 128 in its order: every command with our own picture (from the
// program's resources, at the toolbar's size and at twice it, never a
// style's standard icon) and the tooltip of its prompt.
TEST_F(FrameTest, MainToolbarShowsOurOwnPicturesAndTheTooltips)
{
    // Row i describes place i of the toolbar, so a button added or moved there needs the same
    // change here. An id of 0 marks a separator, whose null picture and tip must not be used. The
    // picture is the stem of two resource names: "open" stands for :/toolbar/open-24.png and
    // :/toolbar/open-48.png.
    const struct {
        unsigned id;
        const char* picture;
        const char* tip;
    } rows[] = { { cmd::SelectNew, "new-configuration", "New configuration" },
        { cmd::FileOpen, "open", "Open" }, { cmd::FileSave, "save", "Save" }, { 0, nullptr, nullptr },
        { cmd::Connect, "connect", "Connect" },
        { cmd::ConfigProtocol, "protocol-settings", "Config current protocol" }, { 0, nullptr, nullptr },
        { cmd::Online, "online", "On line mode" }, { cmd::Read, "read", "Read parameter" },
        { cmd::Write, "write", "Write parameter" },
        { cmd::ReadAllMenu, "read-menu", "Read all (active menu)" },
        { cmd::WriteAllMenu, "write-menu", "Write all (active menu)" },
        { cmd::ReadAllValues, "read-all", "Read all target parameters" },
        { cmd::WriteAllValues, "write-all", "Write all target parameters" },
        { cmd::Properties, "properties", "Properties" }, { 0, nullptr, nullptr },
        { cmd::ViewMenu, "menu-window", "Menu window" },
        { cmd::ViewMonitor, "monitor-window", "Monitor window" },
        { cmd::ViewGraph, "graph-window", "Graph window" }, { 0, nullptr, nullptr },
        { cmd::Print, "print", "Print" }, { cmd::FullScreen, "full-screen", "Full screen" },
        { cmd::GoBack, "go-back", "Go back" }, { cmd::UserManual, "user-manual", "User Manual" } };

    QToolBar* toolbar = frame->MainToolBar();
    const QList<QAction*> actions = toolbar->actions();
    // Equal lengths keep rows[i] in range in the loop below.
    ASSERT_EQ(actions.size(), int(std::size(rows)));
    QStyle* style = frame->style();
    std::vector<QImage> standard;
    // Walks the enumeration by number and skips the entries for which the style has no picture.
    for (int sp = QStyle::SP_TitleBarMenuButton; sp <= int(QStyle::SP_LineEditClearButton); ++sp) {
        const QImage image = style->standardIcon(QStyle::StandardPixmap(sp)).pixmap(24, 24).toImage();
        if (!image.isNull())
            standard.push_back(image);
    }
    // With an empty list the comparison with the style's pictures would pass without comparing
    // anything.
    ASSERT_FALSE(standard.empty());
    std::vector<QImage> pictures;
    for (int i = 0; i < actions.size(); ++i) {
        QAction* action = actions[i];
        const auto& r = rows[i];
        if (r.id == 0) {
            EXPECT_TRUE(action->isSeparator()) << "place " << i;
            continue;
        }
        // Compares pointers: the toolbar must hold the command table's own action, not another one
        // that looks the same.
        ASSERT_EQ(action, frame->Commands().Action(r.id)) << "place " << i << " holds command " << r.id;
        const QIcon icon = action->icon();
        // QIcon does not enlarge a pixmap beyond its stored size, so an icon with only the 24
        // pixel file would fail at 48.
        for (int size : { 24, 48 }) {
            const QImage ours(QStringLiteral(":/toolbar/%1-%2.png").arg(QLatin1String(r.picture)).arg(size));
            ASSERT_FALSE(ours.isNull()) << r.picture << " at " << size << " is in the resources";
            // QImage equality also depends on the pixel format, hence the conversion before
            // comparing.
            EXPECT_EQ(icon.pixmap(size, size).toImage().convertToFormat(ours.format()), ours)
                << r.picture << " at " << size;
        }
        const QImage shown = icon.pixmap(24, 24).toImage();
        for (const QImage& s : standard)
            EXPECT_NE(shown.convertToFormat(s.format()), s) << r.picture << " is a style's picture";
        for (const QImage& other : pictures)
            EXPECT_NE(shown, other) << r.picture << " is the picture of another command";
        // Added only after the loop above, or the picture would be compared with itself and fail.
        pictures.push_back(shown);
        QWidget* button = toolbar->widgetForAction(action);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->toolTip(), QString::fromLatin1(r.tip)) << r.picture;
    }
    EXPECT_EQ(toolbar->iconSize(), QSize(24, 24));
}

TEST_F(FrameTest, FullScreenHidesTheBarsAndLeavingBringsThemBack)
{
    // A maximized window would not simply take the geometry set next, so the normal state comes
    // first.
    frame->showNormal();
    frame->setGeometry(100, 80, 900, 600);
    QCoreApplication::processEvents();
    // Read back after the events have run, because the window system may adjust the requested
    // rectangle.
    const QRect before = frame->geometry();
    // The second round shows that leaving full screen restores enough for the mode to be entered
    // and left again.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(frame->Commands().Execute(cmd::FullScreen));
        EXPECT_TRUE(frame->IsFullScreen());
        EXPECT_TRUE(frame->Commands().IsChecked(cmd::FullScreen));
        // isHidden reports the bar's own hidden state, whether or not its parent window is on
        // screen.
        EXPECT_TRUE(frame->MainToolBar()->isHidden());
        EXPECT_TRUE(frame->DeviceToolBar()->isHidden());
        ASSERT_TRUE(frame->Commands().Execute(cmd::FullScreen));
        EXPECT_FALSE(frame->IsFullScreen());
        EXPECT_FALSE(frame->MainToolBar()->isHidden());
        EXPECT_FALSE(frame->DeviceToolBar()->isHidden()) << "shown, whatever it was before";
        QCoreApplication::processEvents();
        EXPECT_EQ(frame->geometry(), before) << "round " << round;
    }
    // Starts from the normal window, so a command that ran in spite of being disabled would show
    // as full screen.
    frame->EnableCommand(cmd::FullScreen, false);
    EXPECT_FALSE(frame->Commands().Execute(cmd::FullScreen));
    EXPECT_FALSE(frame->IsFullScreen());
}

} // namespace
