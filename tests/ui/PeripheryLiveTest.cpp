// The main window's periphery on the sample template next to the drive
// simulator: a hidden column across a reopened configuration, Go back and
// the parameter properties in page mode, the command ids, the prompts of
// menus and toolbar, and the start-up splash.
#include "UiTestSupport.h"

#include "device/DeviceMng.h"
#include "platform/Profile.h"
#include "ui/AboutDlg.h"
#include "ui/ColumnChooserDlg.h"
#include "ui/CommandIds.h"
#include "ui/MainFrameHost.h"
#include "ui/PageCommands.h"
#include "ui/ParPropertiesDlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <set>

using namespace uitest;

namespace {

constexpr int kAccel = 100; // float, "Acceleration time"
constexpr int kDrivePage = 1001; // a page of the template's menu tree

// What the window asks of the page view in page mode, without a browser:
// the page on show, its focused field and the steps back asked for.
class FakePageView : public QWidget, public IPageCommands {
public:
    // The read and write commands do nothing here, since the tests only look at the way back, the
    // web page state and the focused field.
    void ReadPageSelected() override { }
    void ReadPageAll() override { }
    void WritePageSelected() override { }
    void WritePageAll() override { }
    bool IsWebPageShown() const override { return web; }
    void GoBack() override { ++backs; }
    int FocusedIpa() const override { return focused; }

    // The tests set these fields directly. The window sees a change at its next query, which is
    // why run and enabled update the commands first.
    bool web = false;
    int backs = 0;
    // Zero means that no field has the focus; the properties test expects an empty dialog for it.
    int focused = 0;
};

// Both command helpers call UpdateCommands before they ask, so a test may change the page or the
// mode and check the effect at once. Without that call the answer could come from the state before
// the change.
class PeripheryLive : public LiveWindow {
protected:
    bool run(unsigned id)
    {
        frame->UpdateCommands();
        return frame->Commands().Execute(id);
    }
    // True needs the action and the command table to agree. A false result only says that at least
    // one of the two is off.
    bool enabled(unsigned id)
    {
        frame->UpdateCommands();
        return frame->Commands().Action(id)->isEnabled() && frame->Commands().IsEnabled(id);
    }
    // A page view in place of the browser's, the page of the template shown.
    FakePageView* showPage()
    {
        auto* page = new FakePageView;
        // The view gets the fake before the menu is selected, so that selecting the page's menu
        // brings up this page.
        view->SetPageView(page);
        uidoc::Menus(doc)->SelectMenu(kDrivePage, true);
        return page;
    }
    // The rows of the properties dialog the command opens.
    QHash<QString, QString> propertiesShown(QString* heading = nullptr, bool* ran = nullptr)
    {
        QHash<QString, QString> rows;
        // The handler is set before the command runs, because the command opens the dialog. It
        // writes to locals by reference, so it has to run before this method returns. If no dialog
        // opens, rows stays empty and heading keeps its old text.
        onNextDialog<CDlgParProp>(frame.get(), [&](CDlgParProp* dlg) {
            if (heading)
                *heading = dlg->Heading();
            // Only top-level rows are read, with the first column as key and the second as value.
            // Two rows with the same label would leave just the later one.
            for (int i = 0; i < dlg->List()->topLevelItemCount(); ++i)
                rows.insert(dlg->List()->topLevelItem(i)->text(0), dlg->List()->topLevelItem(i)->text(1));
            dlg->accept();
        });
        const bool done = run(cmd::Properties);
        if (ran)
            *ran = done;
        return rows;
    }
};

// ---------------------------------------------------------------- columns

TEST_F(PeripheryLive, AHiddenColumnStaysHiddenWhenTheConfigurationIsOpenedAgain)
{
    showAllParameters();
    // The test works with the position in the grid, not with the column id: isColumnHidden, the
    // profile bits and the chooser's rows are all indexed by it.
    const int column = view->Model().ColumnPosition(gridcol::Unit);
    // Kept as a plain number because the model it comes from belongs to the first grid, and the
    // reopened grid is compared with it.
    const int columns = view->Model().columnCount();
    ASSERT_GE(column, 0);
    // HideColumn is run by id alone, so the popup call before it supplies the column.
    frame->GridPopup(-1, column, false);
    ASSERT_TRUE(run(cmd::HideColumn));
    EXPECT_TRUE(view->Table()->isColumnHidden(column));

    // Saved, closed and opened again: a new document, a new grid.
    const QString file = path(QStringLiteral("plant.uln"));
    QFile(file).open(QIODevice::WriteOnly);
    ASSERT_TRUE(doc->OnSaveDocument(file));
    // A fatal assertion inside a helper ends only that helper. The wrapper stops the test here,
    // before it uses a document or view that was not bound.
    ASSERT_NO_FATAL_FAILURE(bind(app->OpenDocumentFile(file)));
    frame->BindDocument();
    showAllParameters();
    // With another number of columns the same position could mean another column, and the loop
    // below would prove nothing.
    ASSERT_EQ(view->Model().columnCount(), columns);
    for (int position = 0; position < columns; ++position)
        EXPECT_EQ(view->Table()->isColumnHidden(position), position == column) << "column " << position;

    // The profile on disk holds that column's flag only cleared.
    const QByteArray ini = fileBytes(path(QStringLiteral("appdata/Ulvek_Nomira.ini")));
    const int at = ini.indexOf("ShowCol=");
    ASSERT_GE(at, 0) << ini.constData();
    // The offset 8 is the length of "ShowCol=", so the slice runs from the first digit to the end
    // of the line. Text that is no number gives 0, which fails for each column except the hidden
    // one.
    const uint bits = ini.mid(at + 8, ini.indexOf('\n', at) - at - 8).trimmed().toUInt();
    // Bit n belongs to the column at position n. With four columns and position 2 hidden the low
    // bits are 1011, that is 11. The shift is valid only for positions below 32.
    for (int position = 0; position < columns; ++position)
        EXPECT_EQ((bits >> position) & 1u, position == column ? 0u : 1u) << "bit " << position;

    // The column chooser offers it as the one column not shown.
    std::vector<int> selected;
    onNextDialog<CDlgShowCols>(frame.get(), [&](CDlgShowCols* dlg) {
        auto* list = dlg->findChild<QListWidget*>(QStringLiteral("columns"));
        // A list that is not found leaves selected empty, so the count below fails instead of the
        // loop crashing.
        for (int i = 0; list && i < list->count(); ++i)
            if (list->item(i)->isSelected())
                selected.push_back(i);
        dlg->reject();
    });
    ASSERT_TRUE(run(cmd::ShowColumns));
    EXPECT_EQ(int(selected.size()), columns - 1);
    EXPECT_EQ(std::count(selected.begin(), selected.end(), column), 0);
}

// ---------------------------------------------------------------- page mode

TEST_F(PeripheryLive, GoBackIsOfferedOnAWebPageAndStepsTheBrowserBack)
{
    FakePageView* page = showPage();
    ASSERT_EQ(view->ViewMode(), 1) << "the page's menu shows the page view";
    EXPECT_FALSE(enabled(cmd::GoBack)) << "a template page has nothing to go back to";

    page->web = true; // a link of the page opened a web page
    ASSERT_TRUE(enabled(cmd::GoBack));
    ASSERT_TRUE(run(cmd::GoBack));
    EXPECT_EQ(page->backs, 1);

    // Back in the grid, the page view's web page is no reason to go back.
    uidoc::Menus(doc)->SelectMenu(0, true);
    // The fake still reports a web page here, so the view mode is the only thing that can turn the
    // command off.
    ASSERT_EQ(view->ViewMode(), 0);
    EXPECT_FALSE(enabled(cmd::GoBack));
    EXPECT_FALSE(run(cmd::GoBack));
    EXPECT_EQ(page->backs, 1);
}

TEST_F(PeripheryLive, PropertiesInPageModeShowTheFocusedFieldsParameter)
{
    FakePageView* page = showPage();
    ASSERT_EQ(view->ViewMode(), 1);
    ASSERT_TRUE(enabled(cmd::Properties)) << "page mode needs no grid row";

    page->focused = kAccel;
    QString heading;
    bool ran = false;
    QHash<QString, QString> rows = propertiesShown(&heading, &ran);
    ASSERT_TRUE(ran);
    // The expected heading and unit come from the loaded database, so the test follows the
    // template's texts.
    const DBPARS* accel = doc->GetParDatabase().GetParByIpa(kAccel, 0);
    ASSERT_NE(accel, nullptr);
    EXPECT_EQ(heading, QStringLiteral("Name - %1").arg(QString::fromUtf16(accel->name)));
    EXPECT_EQ(rows.value(QStringLiteral("IPA")), QString::number(kAccel));
    EXPECT_EQ(rows.value(QStringLiteral("Unit")), QString::fromUtf16(accel->um));

    // No field focused: the dialog opens with nothing to show.
    page->focused = 0;
    // Empty rows would also result if no dialog opened. The heading tells the cases apart: it
    // still holds the first call's text, so it is empty only if the dialog set it again.
    rows = propertiesShown(&heading, &ran);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_TRUE(heading.isEmpty());

    // The override holds in page mode too.
    frame->Commands().EnableCommand(cmd::Properties, false);
    // The check updates the commands once more, so the override has to outlast an update.
    EXPECT_FALSE(enabled(cmd::Properties));
}

// ---------------------------------------------------------------- ids and prompts

TEST_F(PeripheryLive, EveryCommandOfTheWindowHasItsOwnId)
{
    // Inserting an id already in the set reports false, which exposes a second row with the same
    // id.
    std::set<unsigned> ids;
    for (const CCommandTable::Command& c : frame->Commands().Commands())
        EXPECT_TRUE(ids.insert(c.id).second) << "id " << c.id << " has two rows";
    for (unsigned id : cmd::kNamed)
        EXPECT_TRUE(frame->Commands().Contains(id)) << "no row for id " << id;
}

TEST_F(PeripheryLive, MenusAndToolbarShowTheCommandsPrompts)
{
    auto* toolbar = frame->findChild<QToolBar*>(QStringLiteral("mainToolBar"));
    ASSERT_NE(toolbar, nullptr);
    const struct {
        unsigned id;
        const char* status;
        const char* tip;
    } rows[] = { { cmd::ReadAllValues, "Read all parameters from the target", "Read all target parameters" },
        { cmd::Connect, "Connect to the target or disconnect from it", "Connect" },
        { cmd::FileOpen, "Open a configuration or a device template", "Open" },
        { cmd::Properties, "Show the properties of the selected parameter", "Properties" } };
    for (const auto& row : rows) {
        QAction* action = frame->Commands().Action(row.id);
        ASSERT_NE(action, nullptr) << row.id;
        // The toolbar returns null for an action it does not hold, so this also proves that the
        // command has a button.
        QWidget* button = toolbar->widgetForAction(action);
        ASSERT_NE(button, nullptr) << row.id << " is on the toolbar";
        EXPECT_EQ(button->toolTip(), QString::fromLatin1(row.tip)) << row.id;
        EXPECT_EQ(action->statusTip(), QString::fromLatin1(row.status)) << row.id;
    }

    // A menu item under the mouse puts its status text on the status line.
    QAction* open = frame->Commands().Action(cmd::FileOpen);
    // The menu is found by the action it contains, so its title does not matter.
    QMenu* file = nullptr;
    for (QAction* a : frame->menuBar()->actions())
        if (a->menu() && a->menu()->actions().contains(open))
            file = a->menu();
    ASSERT_NE(file, nullptr);
    QTest::mouseClick(
        frame->menuBar(), Qt::LeftButton, {}, frame->menuBar()->actionGeometry(file->menuAction()).center());
    ASSERT_TRUE(pumpUntil([&] { return file->isVisible(); }, 5000));
    // Making the item active stands in for the mouse moving over it.
    file->setActiveAction(open);
    EXPECT_EQ(
        frame->statusBar()->currentMessage(), QStringLiteral("Open a configuration or a device template"));
    file->close();
}

// ---------------------------------------------------------------- splash

// The program's own window host at start-up, in a private environment.
class Splash : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        ASSERT_TRUE(makePrivateStart(m_tmp.path(), sampleCatalog(), {}, m_env));
    }
    void TearDown() override
    {
        // The windows go first, then the application is shut down and destroyed. A test may have
        // reset the application itself, hence the null check.
        host.HideSplash();
        host.CloseMainFrame();
        if (app)
            app->ExitInstance();
        app.reset();
        // This setting is static and would otherwise outlive the application into the next test.
        CDeviceMng::SetConfigDialog({});
    }
    QString path(const QString& rel) const { return m_tmp.path() + u'/' + rel; }

    CQVNomiraApp::StartResult start(const QStringList& arguments)
    {
        // The assignment builds the new application before it destroys an old one, so a test that
        // starts twice has to exit and reset the first.
        app = std::make_unique<CQVNomiraApp>();
        app->SetUserPrompt(&prompt);
        app->SetMainFrameHost(&host);
        app->SetAutomationServer(std::make_unique<NoAutomation>());
        CQVNomiraApp::StartOptions options;
        options.programPath = path("root/Ulvek_Nomira/Ulvek_Nomira");
        options.arguments = arguments;
        return app->InitInstance(options);
    }
    static bool splashOnScreen()
    {
        // The search covers the application's own windows, so it also finds a splash that the host
        // no longer points to.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* about = qobject_cast<CAboutDlg*>(w); about && about->IsSplash() && about->isVisible())
                return true;
        return false;
    }

    QTemporaryDir m_tmp;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
    RecordingPrompt prompt;
    CMainFrameHost host { CSessionOptions {} };
    // Declared last and so destroyed first: the application was given pointers to the prompt and
    // the host, which have to outlive it.
    std::unique_ptr<CQVNomiraApp> app;
};

TEST_F(Splash, ShownWhileTheProgramStartsAndGoneWhenItsWindowIsThere)
{
    ASSERT_EQ(start({}), CQVNomiraApp::StartResult::Interactive) << qPrintable(app->StartError());
    // The count still shows that a splash appeared, although it is gone by the time start returns.
    EXPECT_EQ(host.SplashesShown(), 1);
    ASSERT_NE(host.Frame(), nullptr);
    EXPECT_EQ(host.Splash(), nullptr);
    EXPECT_FALSE(splashOnScreen());
}

TEST_F(Splash, NeverForAnAutomationStart)
{
    for (const char* option : { "/Embedding", "/Automation" }) {
        // The start result is not checked, as only the splash matters. The host is shared by both
        // passes, so its count has to stay at 0 throughout.
        start({ QString::fromLatin1(option) });
        EXPECT_EQ(host.SplashesShown(), 0) << option;
        EXPECT_FALSE(splashOnScreen()) << option;
        app->ExitInstance();
        app.reset();
    }
}

TEST_F(Splash, EndsAtItsTimeOutOrAtAClick)
{
    host.SetSplashTimeout(30);
    host.ShowSplash();
    ASSERT_NE(host.Splash(), nullptr);
    EXPECT_TRUE(host.Splash()->isVisible());
    EXPECT_TRUE(host.Splash()->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(pumpUntil([&] { return !host.Splash() || !host.Splash()->isVisible(); }, 5000))
        << "the time-out ends it";
    // A deferred deletion may still be pending after the window is hidden. Sending it now makes
    // the check for a null pointer reliable.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(host.Splash(), nullptr);

    // The normal time-out is set again, so the 30 ms one cannot end the second splash before the
    // click does.
    host.SetSplashTimeout(CMainFrameHost::kSplashMs);
    host.ShowSplash();
    ASSERT_NE(host.Splash(), nullptr);
    QTest::mouseClick(host.Splash(), Qt::LeftButton, {}, host.Splash()->rect().center());
    EXPECT_TRUE(pumpUntil([&] { return !host.Splash() || !host.Splash()->isVisible(); }, 5000))
        << "a click ends it";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(host.Splash(), nullptr);
    EXPECT_FALSE(splashOnScreen());
}

} // namespace
