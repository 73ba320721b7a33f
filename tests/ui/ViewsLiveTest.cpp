// The main window's views on the sample template against the drive
// simulator: the menu tree (built from the document's lists, the title it
// sets, selections the program makes, drops and renames of recipes), the
// monitor and its task (readings, duplicates, the hidden bar, the end of
// the task when the document goes while a read waits), the docking bars
// (their commands and the layout in the profile), the status line and the
// note strip.
#include "app/QVNInterface.h"
#include "document/BckGndGraphic.h"
#include "document/BckGndMonitor.h"
#include "document/DocComm.h"
#include "document/DocMenus.h"
#include "document/GridData.h"
#include "platform/Profile.h"
#include "ui/CommandIds.h"
#include "ui/DocLink.h"
#include "ui/DockBars.h"
#include "ui/MenuTreeView.h"
#include "ui/MonitorView.h"
#include "ui/QVNomiraView.h"
#include "ui/StatusBar.h"
#include "ui/osc/GraphicView.h"

#include "UiTestSupport.h"

#include <QDockWidget>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <set>

using namespace uitest;
using ulvek::drivesim::Fault;

namespace {

constexpr int kKeypadRef = 63; // float, writable
constexpr int kDcBus = 10; // unsigned short, read-only

// ---------------------------------------------------------------- tree from lists

CEnum list(std::initializer_list<std::tuple<int, int, const char*>> rows)
{
    CEnum e;
    for (const auto& [parent, id, text] : rows)
        e.Add(CDocMenus::PackListValue(parent, id), QString::fromUtf8(text));
    return e;
}

std::vector<int> ids(const std::vector<menutree::Node>& nodes)
{
    std::vector<int> out;
    for (const auto& n : nodes)
        out.push_back(n.id);
    return out;
}

struct TreeRow {
    const char* what;
    CEnum menus;
    CEnum pages;
    CEnum recipes;
    std::vector<int> expected; // ids in the order shown
    std::vector<std::pair<int, int>> parents; // (id, parent id) checked
};

TEST(MenuTreeBuild, FromTheDocumentsLists)
{
    constexpr int kFirstPage = 1000;
    const TreeRow rows[] = {
        { "two menus of parent 0: only the first is the root",
            list({ { 0, 1, "A" }, { 0, 2, "B" }, { 1, 3, "A1" }, { 2, 4, "B1" } }), {}, {}, { 1, 3, 50000 },
            { { 3, 1 } } },
        { "root page: pages under it; recipes under the node", list({ { 0, 0, "All" }, { 0, 1, "M" } }),
            list({ { kFirstPage, 1001, "Overview" }, { 1001, 1002, "Drive" } }),
            list({ { 0, 50001, "R1" }, { 0, 50002, "R2" } }), { 0, 1, 1001, 1002, 50000, 50001, 50002 },
            { { 1, 0 }, { 1001, -1 }, { 1002, 1001 }, { 50001, 50000 } } },
        { "no root page: the pages go under the root menu", list({ { 0, 0, "All" } }),
            list({ { 0, 1001, "P" }, { 1001, 1002, "Q" } }), {}, { 0, 1001, 1002, 50000 },
            { { 1001, 0 }, { 1002, 1001 } } },
        { "a parent cycle ends",
            list({ { 0, 1, "Root" }, { 6, 5, "X" }, { 5, 6, "Y" }, { 1, 7, "Z" }, { 7, 1, "Again" } }), {},
            {}, { 1, 7, 50000 }, { { 7, 1 } } },
        { "no menus: nothing", {}, list({ { kFirstPage, 1001, "P" } }), list({ { 0, 50001, "R" } }), {}, {} },
    };
    for (const TreeRow& r : rows) {
        const auto nodes
            = menutree::Build(r.menus, r.pages, r.recipes, kFirstPage, QStringLiteral("Recipes"));
        EXPECT_EQ(ids(nodes), r.expected) << r.what;
        for (const auto& [id, parent] : r.parents) {
            const auto at
                = std::find_if(nodes.begin(), nodes.end(), [id = id](const auto& n) { return n.id == id; });
            ASSERT_NE(at, nodes.end()) << r.what << ": " << id;
            EXPECT_EQ(at->parent, parent) << r.what << ": " << id;
        }
    }
}

// ---------------------------------------------------------------- status tick

struct TickRow {
    const char* what;
    statusbar::Result result;
    int ticks; // the last one is checked
    statusbar::Picture state;
    const char* stateKey;
    const char* stateText;
    statusbar::Picture connection;
    const char* connectionText;
    int textWidthExtra; // pane 4: text width + this
    bool good;
};

TEST(StatusTick, ResultsToPanes)
{
    const TickRow rows[] = {
        { "unreadable, no error", { false, 0, 0 }, 1, statusbar::PicUnreadable, "2",
            "Unable to read device status", statusbar::PicNotConnected, "OFF LINE", 0, false },
        { "unreadable, comm error", { false, -1, 5 }, 1, statusbar::PicUnreadable, "2",
            "Unable to read device status", statusbar::PicNotConnected, "COMM ERR", 0, false },
        { "no alarms, first frame", { true, 0, 0 }, 1, statusbar::PicState0, "R0", "No alarms",
            statusbar::PicConnected, "CONNECTED", 4, true },
        { "connected without status, fourth frame", { true, -1, 0 }, 4, statusbar::PicState3, "R3",
            "Device connected", statusbar::PicConnected, "CONNECTED", 4, true },
        { "state frames go round", { true, 0, 0 }, 5, statusbar::PicState0, "R0", "No alarms",
            statusbar::PicConnected, "CONNECTED", 4, true },
        { "an alarm blinks: first face", { true, 7, 0 }, 1, statusbar::PicAlarmB, "1", "alarm 7",
            statusbar::PicConnected, "CONNECTED", 4, true },
        { "an alarm blinks: second face", { true, 7, 0 }, 2, statusbar::PicAlarmA, "0", "alarm 7",
            statusbar::PicConnected, "CONNECTED", 4, true },
    };
    const auto alarm = [](long s) { return QStringLiteral("alarm %1").arg(s); };
    const auto width = [](const QString& s) { return int(s.size()) * 10; };
    for (const TickRow& r : rows) {
        statusbar::Animation a;
        statusbar::Panes p;
        for (int i = 0; i < r.ticks; ++i)
            p = statusbar::Tick(r.result, a, {}, alarm, width);
        EXPECT_EQ(p.state, r.state) << r.what;
        EXPECT_EQ(p.stateKey, QString::fromUtf8(r.stateKey)) << r.what;
        EXPECT_EQ(p.stateText, QString::fromUtf8(r.stateText)) << r.what;
        EXPECT_EQ(p.connection, r.connection) << r.what;
        EXPECT_EQ(p.connectionText, QString::fromUtf8(r.connectionText)) << r.what;
        EXPECT_EQ(p.connectionTextWidth, int(strlen(r.connectionText)) * 10 + r.textWidthExtra) << r.what;
        EXPECT_EQ(p.statusGood, r.good) << r.what;
    }
    EXPECT_EQ(statusbar::InfoText(true, "Modbus TCP", 3, "127.0.0.1", true, {}),
        "Modbus TCP, Addr:3, Port:127.0.0.1 ");
    EXPECT_EQ(statusbar::InfoText(false, "Modbus TCP", 3, "x", true, {}), "");
    EXPECT_EQ(statusbar::InfoText(true, "Modbus TCP", -1, "x", true, {}), "");
    EXPECT_EQ(statusbar::InfoText(true, "", 3, "x", true, {}), "");
}

// ---------------------------------------------------------------- bars without a document

TEST(DockBarsState, SavedVisibleStartHiddenAtTheirPlacesBadValueGivesTheDefault)
{
    const auto noText = [](unsigned, const char* f) { return QString::fromUtf8(f); };
    QString state;
    {
        QMainWindow w;
        w.setCentralWidget(new QLabel);
        CDockBars bars(w, noText);
        w.resize(800, 600);
        w.show();
        bars.Show(CDockBars::MenuBar, true);
        bars.Show(CDockBars::MonitorBar, true);
        // The user moved the monitor to the right.
        w.addDockWidget(Qt::RightDockWidgetArea, bars.Dock(CDockBars::MonitorBar));
        state = bars.SaveState();
        EXPECT_TRUE(bars.IsShown(CDockBars::MonitorBar)) << "saving leaves the window as it was";
    }
    QMainWindow w;
    w.setCentralWidget(new QLabel);
    CDockBars bars(w, noText);
    w.show();
    ASSERT_TRUE(bars.RestoreState(state));
    for (int b = 0; b < CDockBars::kBarCount; ++b)
        EXPECT_FALSE(bars.IsShown(b)) << "bar " << b << " starts hidden";
    EXPECT_EQ(w.dockWidgetArea(bars.Dock(CDockBars::MonitorBar)), Qt::RightDockWidgetArea) << "at its place";
    bars.Show(CDockBars::MonitorBar, true);
    EXPECT_TRUE(bars.IsShown(CDockBars::MonitorBar));

    for (const char* bad : { "not base64!", "AAAA", "" }) {
        EXPECT_FALSE(bars.RestoreState(QString::fromLatin1(bad))) << bad;
        EXPECT_EQ(w.dockWidgetArea(bars.Dock(CDockBars::MenuBar)), Qt::LeftDockWidgetArea) << bad;
        EXPECT_EQ(w.dockWidgetArea(bars.Dock(CDockBars::MonitorBar)), Qt::BottomDockWidgetArea) << bad;
        EXPECT_EQ(w.dockWidgetArea(bars.Dock(CDockBars::GraphBar)), Qt::BottomDockWidgetArea) << bad;
        EXPECT_FALSE(bars.IsShown(CDockBars::MonitorBar)) << bad;
    }
}

// ---------------------------------------------------------------- the window on the simulator

class Views : public LiveWindow {
protected:
    void SetUp() override
    {
        LiveWindow::SetUp();
        if (HasFatalFailure())
            return;
        tree = frame->MenuTree();
        monitor = frame->Monitor();
        ASSERT_NE(tree, nullptr);
        ASSERT_NE(monitor, nullptr);
        monitor->SetPeriod(20);
        // The tree is built once the document is through with the load.
        ASSERT_TRUE(pumpUntil([&] { return tree->Item(CMenuTreeView::kRecipesNodeId) != nullptr; }));
    }

    // A click on an item (a selection of the user's).
    void click(int id)
    {
        QTreeWidgetItem* item = tree->Item(id);
        ASSERT_NE(item, nullptr) << id;
        tree->Tree()->setCurrentItem(item);
    }

    int addRecipe(const QString& name)
    {
        const int id = doc->GetParDatabase().AddRecipe();
        doc->GetParDatabase().SetRecipeName(id, name);
        doc->Menus().FillRecipeList();
        tree->BuildTree();
        return id;
    }

    std::unique_ptr<QMimeData> dragOf(std::initializer_list<int> ipas)
    {
        std::vector<int> rows;
        for (int ipa : ipas)
            rows.push_back(rowOf(ipa));
        grid->SetSelectedRows(rows);
        return grid->MakeRowsDataSource(rows.front());
    }

    QString valueText(int ipa)
    {
        const int row = monitor->RowOf(ipa);
        return row < 0 ? QString() : monitor->item(row, CMonitorView::ColValue)->text();
    }

    CMenuTreeView* tree = nullptr;
    CMonitorView* monitor = nullptr;
};

TEST_F(Views, TreeShowsMenusPagesAndRecipesAndOnlyRecipesRename)
{
    CDocMenus& menus = doc->Menus();
    ASSERT_FALSE(menus.GetMenuList().IsEmpty());
    const int rootMenu = CDocMenus::ListValueId(menus.GetMenuList()[0].value);
    ASSERT_NE(tree->Item(rootMenu), nullptr);
    EXPECT_EQ(tree->Tree()->topLevelItem(0), tree->Item(rootMenu));
    const int recipe = addRecipe(QStringLiteral("Summer"));
    ASSERT_NE(tree->Item(recipe), nullptr);
    EXPECT_EQ(tree->Item(recipe)->parent(), tree->Item(CMenuTreeView::kRecipesNodeId));
    EXPECT_TRUE(tree->Item(recipe)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(tree->Item(rootMenu)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(tree->Item(CMenuTreeView::kRecipesNodeId)->flags() & Qt::ItemIsEditable);
}

struct TitleRow {
    const char* base;
    const char* expected; // after two selections, the second "B"
};

TEST_F(Views, TitleKeepsTheBaseAndShowsTheSelectedItem)
{
    // Two menus below the root.
    QTreeWidgetItem* root = tree->Tree()->topLevelItem(0);
    ASSERT_GE(root->childCount(), 2);
    const int a = root->child(0)->data(0, Qt::UserRole).toInt();
    const int b = root->child(1)->data(0, Qt::UserRole).toInt();
    const QString bText = root->child(1)->text(0);
    const TitleRow rows[] = { { "cfg.uln", "cfg.uln [ %1 ]" }, { "drive[2].uln", "drive[2].uln [ %1 ]" },
        { "[x].uln", "[x].uln [ %1 ]" } };
    for (const TitleRow& r : rows) {
        doc->SetTitle(QString::fromUtf8(r.base));
        ASSERT_NO_FATAL_FAILURE(click(a));
        ASSERT_NO_FATAL_FAILURE(click(b));
        EXPECT_EQ(doc->GetTitle(), QString::fromUtf8(r.expected).arg(bText)) << r.base;
        EXPECT_TRUE(frame->windowTitle().startsWith(doc->GetTitle())) << r.base;
    }
}

TEST_F(Views, PageViewMovesTheHighlightOnlyAClickSelects)
{
    CDocMenus& menus = doc->Menus();
    const int pageId = menus.GetFirstPageId() + 1;
    DBPAGE* page = doc->GetParDatabase().FindPage(pageId);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(tree->Item(pageId), nullptr);
    QTreeWidgetItem* root = tree->Tree()->topLevelItem(0);
    const int menu = root->child(0)->data(0, Qt::UserRole).toInt();
    ASSERT_NO_FATAL_FAILURE(click(menu));
    ASSERT_EQ(menus.GetCurrentMenuId(), menu);

    // The page view navigated to a page of the template.
    menus.OpenHtmlFile(QFileInfo(sampleTemplate()).absolutePath() + "/Html/" + RecText(page->source));
    EXPECT_EQ(tree->SelectedId(), pageId) << "the tree follows";
    EXPECT_EQ(menus.GetCurrentMenuId(), menu) << "the document is not asked to select the page again";
    EXPECT_NE(menus.GetCurrentPageId(), pageId);

    ASSERT_NO_FATAL_FAILURE(click(menu));
    ASSERT_NO_FATAL_FAILURE(click(pageId));
    EXPECT_EQ(menus.GetCurrentPageId(), pageId) << "a click selects";
}

TEST_F(Views, DropsAddToARecipeOnlyParametersOfThisProgram)
{
    const int recipe = addRecipe(QStringLiteral("R"));
    const auto mime = dragOf({ kDcBus, kKeypadRef });
    ASSERT_NE(mime, nullptr);
    EXPECT_FALSE(tree->DropOnItem(CMenuTreeView::kRecipesNodeId, *mime)) << "the node takes nothing";
    const int menu = tree->Tree()->topLevelItem(0)->data(0, Qt::UserRole).toInt();
    EXPECT_FALSE(tree->DropOnItem(menu, *mime)) << "a menu takes nothing";
    EXPECT_EQ(doc->GetParDatabase().FindRecipe(recipe)->items.size(), 0u);

    EXPECT_TRUE(tree->DropOnItem(recipe, *mime));
    EXPECT_NE(doc->GetParDatabase().FindRecipeItem(recipe, kDcBus), nullptr);
    EXPECT_NE(doc->GetParDatabase().FindRecipeItem(recipe, kKeypadRef), nullptr);
    EXPECT_TRUE(doc->IsModified());

    // The same names from another process.
    GridDragData payload;
    const QString type = CQVNomiraDoc::ClipboardMimeType(CQVNomiraDoc::ClipboardFormatPars());
    ASSERT_TRUE(GridDragData::Decode(mime->data(type), payload));
    payload.pid += 1;
    QMimeData foreign;
    foreign.setData(type, payload.Encode());
    const int other = addRecipe(QStringLiteral("Other"));
    EXPECT_FALSE(tree->DropOnItem(other, foreign));
    EXPECT_EQ(doc->GetParDatabase().FindRecipe(other)->items.size(), 0u);
}

TEST_F(Views, RenameChangesTheLabelOnlyWhenTheDocumentTookIt)
{
    const int recipe = addRecipe(QStringLiteral("Old"));
    tree->Item(recipe)->setText(0, QStringLiteral("New"));
    EXPECT_EQ(doc->GetParDatabase().FindRecipe(recipe)->name, "New");
    EXPECT_EQ(tree->Item(recipe)->text(0), "New");

    // A blank name is refused by the document.
    tree->Item(recipe)->setText(0, QStringLiteral("   "));
    EXPECT_EQ(tree->Item(recipe)->text(0), "New") << "a refused rename keeps the label";
    EXPECT_EQ(doc->GetParDatabase().FindRecipe(recipe)->name, "New");
}

TEST_F(Views, MonitorShowsReadingsRefusesDuplicatesAndEndsWithItsLastRow)
{
    ASSERT_TRUE(connect());
    frame->ShowBar(CDockBars::MonitorBar, true);
    ASSERT_TRUE(frame->AddParToMonitor(kDcBus));
    // A script's AddParToMonitor.
    const std::shared_ptr<CQVNInterface> object = app->GetInterfaceObject();
    ASSERT_NE(object, nullptr);
    std::vector<Variant> args { Variant(int32_t(kKeypadRef)) };
    Variant r;
    QString message;
    EXPECT_EQ(ulvek::script::InvokeMember(*object, automation::FindMember(26)->info,
                  ulvek::script::InvokeKind::Method, args, r, message),
        ulvek::script::S_OK);
    EXPECT_EQ(monitor->RowOf(kKeypadRef), 1);
    EXPECT_FALSE(monitor->AddParameter(grid->FindPar(kDcBus)->twin)) << "listed already";
    EXPECT_EQ(monitor->rowCount(), 2);
    sim.SetNumber(kDcBus, 345);
    EXPECT_TRUE(pumpUntil([&] { return valueText(kDcBus) == "345"; })) << qPrintable(valueText(kDcBus));
    EXPECT_TRUE(pumpUntil([&] { return frame->IsParInMonitor(kKeypadRef); }));

    // A drop of the same rows adds nothing.
    const auto mime = dragOf({ kDcBus });
    EXPECT_TRUE(monitor->DropData(*mime));
    EXPECT_EQ(monitor->rowCount(), 2);

    // Hidden, the task reads nothing: at most the cycle running when the
    // bar went finishes (and may show the new value).
    frame->ShowBar(CDockBars::MonitorBar, false);
    const int cycles = monitor->Task()->Cycles();
    sim.SetNumber(kDcBus, 346);
    QTest::qWait(300);
    EXPECT_LE(monitor->Task()->Cycles(), cycles + 1);
    frame->ShowBar(CDockBars::MonitorBar, true);
    EXPECT_TRUE(pumpUntil([&] { return valueText(kDcBus) == "346"; }));

    // Offline every row shows "---".
    doc->Connect(false, false, {}, false);
    EXPECT_TRUE(pumpUntil([&] { return valueText(kDcBus) == "---" && valueText(kKeypadRef) == "---"; }));

    monitor->RemoveRows({ 0 });
    EXPECT_NE(monitor->Task(), nullptr);
    monitor->RemoveRows({ 0 });
    EXPECT_EQ(monitor->Task(), nullptr) << "the last row ends the task";
    EXPECT_FALSE(frame->IsParInMonitor(kKeypadRef));
    ASSERT_TRUE(frame->AddParToMonitor(kDcBus));
    EXPECT_NE(monitor->Task(), nullptr) << "a new row starts a new task";
}

// New, Close and ClearMonitor while the worker's read waits for a slow
// drive: the task is joined before the records go (the sanitizer build
// catches a read of freed records).
TEST_F(Views, TeardownWhileAReadWaitsForTheDrive)
{
    for (int way = 0; way < 3; ++way) {
        if (way > 0) {
            ASSERT_NO_FATAL_FAILURE(bind(openTemplate()));
            ASSERT_TRUE(pumpUntil([&] { return tree->Item(CMenuTreeView::kRecipesNodeId) != nullptr; }));
        }
        ASSERT_TRUE(connect(2000)) << way;
        frame->ShowBar(CDockBars::MonitorBar, true);
        ASSERT_TRUE(frame->AddParToMonitor(kDcBus));
        ASSERT_TRUE(pumpUntil([&] { return monitor->Task() && monitor->Task()->Cycles() > 0; }));
        sim.core.addFault(Fault::delayReply(300));
        // The worker is inside a read once the drive got a request after the fault.
        const size_t asked = sim.core.log().size();
        ASSERT_TRUE(pumpUntil([&] { return sim.core.log().size() > asked; })) << way;
        doc->SetModifiedFlag(false);
        switch (way) {
        case 0:
            ASSERT_NE(app->OnFileNew(), nullptr);
            break;
        case 1:
            ASSERT_TRUE(doc->CloseContent());
            break;
        case 2:
            monitor->ClearMonitor();
            break;
        }
        EXPECT_EQ(monitor->Task(), nullptr) << way;
        EXPECT_EQ(monitor->rowCount(), 0) << way;
        sim.core.clearFaults();
        doc->Connect(false, false, {}, false);
    }
}

TEST_F(Views, BarsAreSetNeverToggledAndTheirCommandsCheck)
{
    CDockBars& bars = frame->DockBars();
    for (int i = 0; i < 2; ++i)
        frame->ShowView(CDockBars::MonitorBar, true);
    EXPECT_TRUE(bars.IsShown(CDockBars::MonitorBar)) << "two calls to show leave it shown";
    frame->UpdateCommands();
    EXPECT_TRUE(frame->Commands().Action(cmd::ViewMonitor)->isChecked());
    ASSERT_TRUE(frame->Commands().Execute(cmd::ViewMonitor));
    EXPECT_FALSE(bars.IsShown(CDockBars::MonitorBar));
    EXPECT_FALSE(frame->Commands().Action(cmd::ViewMonitor)->isChecked());

    EXPECT_TRUE(frame->EnableCommandByName(QStringLiteral("ViewMenu"), false));
    EXPECT_FALSE(frame->Commands().Execute(cmd::ViewMenu)) << "32799 honours its override";
    frame->RemoveUserCommands();
    EXPECT_TRUE(frame->Commands().Execute(cmd::ViewMenu));
    EXPECT_TRUE(bars.IsShown(CDockBars::MenuBar));

    frame->SetGraphWidget(new QLabel(QStringLiteral("graph")));
    EXPECT_EQ(qobject_cast<QLabel*>(bars.Widget(CDockBars::GraphBar))->text(), "graph");

    // Closing keeps the layout, the bars recorded hidden.
    doc->SetModifiedFlag(false);
    ASSERT_TRUE(frame->close());
    const QString saved = GetProfileString(QStringLiteral("Settings"), QStringLiteral("BarState"));
    EXPECT_FALSE(saved.isEmpty());
    EXPECT_TRUE(bars.RestoreState(saved));
    EXPECT_FALSE(bars.IsShown(CDockBars::MenuBar));
}

TEST_F(Views, NoteStripShowsTextAsItIs)
{
    frame->SetNoteText(QStringLiteral("<b>bold</b> & <i>x</i>"));
    auto* note = frame->findChild<QLabel*>(QStringLiteral("noteText"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->textFormat(), Qt::PlainText);
    EXPECT_EQ(frame->NoteText(), "<b>bold</b> & <i>x</i>");
}

TEST_F(Views, StatusLineFollowsTheDriveAndTheDebugSwitch)
{
    CStatusBar& status = frame->StatusPoller();
    status.Start(comm, 50, 20);
    EXPECT_TRUE(pumpUntil([&] { return status.StateText() == "OFF LINE"; }));
    EXPECT_EQ(status.AlarmText(), "Unable to read device status");
    EXPECT_EQ(status.InfoText(), "");
    ASSERT_TRUE(connect());
    EXPECT_TRUE(pumpUntil([&] { return status.StateText() == "CONNECTED"; }));
    EXPECT_TRUE(status.InfoText().contains(QStringLiteral("Addr:1"))) << qPrintable(status.InfoText());
    EXPECT_TRUE(comm->IsDeviceStatusOk());

    WriteProfileInt(QStringLiteral("Settings"), QStringLiteral("Debug"), 1);
    status.Start(comm, 50, 20);
    EXPECT_TRUE(pumpUntil([&] { return status.ReadCount() > 3; }));
    frame->StatusPoller().Tick();
    EXPECT_FALSE(status.LastSuccess()) << "no reads with Debug = 1";
    EXPECT_EQ(status.AlarmText(), "Unable to read device status");
    WriteProfileInt(QStringLiteral("Settings"), QStringLiteral("Debug"), 0);
}

// ---------------------------------------------------------------- status line around whole transfers

// Read all and Write all of the target's parameters: between the first
// and the last request of the transfer the drive gets no status request
// beyond what the transfer itself asks (at most one read that had begun
// before the hold).
TEST_F(Views, StatusLineHoldsItsReadsWhileTheWholeTableIsTransferred)
{
    ASSERT_TRUE(connect());
    CStatusBar& status = frame->StatusPoller();
    // What the status task alone asks of the drive.
    status.Start(comm, 5, 20);
    sim.core.clearLog();
    ASSERT_TRUE(pumpUntil([&] { return status.ReadCount() > 5; }));
    status.Stop();
    std::set<std::pair<int, int>> statusRequests;
    for (const auto& e : sim.core.log())
        statusRequests.insert({ e.functionCode(), e.address() });
    ASSERT_FALSE(statusRequests.empty());
    // Status-like requests between the first and the last other one.
    const auto statusInTransfer = [&](size_t* transferRequests) {
        const auto log = sim.core.log();
        const auto isStatus = [&](const ulvek::drivesim::LogEntry& e) {
            return statusRequests.count({ e.functionCode(), e.address() }) > 0;
        };
        size_t first = log.size();
        size_t last = 0;
        *transferRequests = 0;
        for (size_t i = 0; i < log.size(); ++i) {
            if (isStatus(log[i]))
                continue;
            first = std::min(first, i);
            last = i;
            ++*transferRequests;
        }
        int n = 0;
        for (size_t i = first; i < last; ++i)
            n += isStatus(log[i]) ? 1 : 0;
        return n;
    };
    // Each request of the transfer waits a little, so that the status
    // task's period passes many times during it.
    sim.core.addFault(Fault::delayReply(15));
    for (unsigned command : { cmd::ReadAllValues, cmd::WriteAllValues }) {
        sim.core.clearLog();
        frame->UpdateCommands();
        ASSERT_TRUE(frame->Commands().Execute(command)) << command;
        size_t alone = 0;
        const int own = statusInTransfer(&alone);
        ASSERT_GE(alone, 3u) << command;

        status.Start(comm, 5, 20);
        ASSERT_TRUE(pumpUntil([&] { return status.ReadCount() > 2; }));
        sim.core.clearLog();
        ASSERT_TRUE(frame->Commands().Execute(command)) << command;
        EXPECT_FALSE(status.Held()) << command << ": the reads go on after the transfer";
        status.Stop();
        size_t requests = 0;
        EXPECT_LE(statusInTransfer(&requests), own + 1) << command << " (" << requests << " requests)";
    }
    sim.core.clearFaults();
}

// ---------------------------------------------------------------- fields set by scripts

struct FieldRow {
    const char* field;
    int column; // -1: no cell changes
};

// A script or automation client sets a field of a listed parameter's
// record (hint 149): the monitor's cell of that field follows.
TEST_F(Views, MonitorRowFollowsTheFieldsAScriptSets)
{
    frame->ShowBar(CDockBars::MonitorBar, true);
    ASSERT_TRUE(frame->AddParToMonitor(kDcBus));
    const int monitorRow = monitor->RowOf(kDcBus);
    ASSERT_EQ(monitorRow, 0);
    const int record
        = doc->FindRec(QStringLiteral("PAR"), QStringLiteral("ipa"), Variant(int32_t(kDcBus)), 0);
    ASSERT_GE(record, 0);
    const FieldRow rows[] = { { "um", CMonitorView::ColUnit }, { "descr", CMonitorView::ColDescr },
        { "shortDescr", CMonitorView::ColShortDescr }, { "note", -1 } };
    for (const FieldRow& r : rows) {
        QStringList before;
        for (int c = 0; c < CMonitorView::ColumnCount; ++c)
            before << monitor->item(monitorRow, c)->text();
        const QString value = QStringLiteral("set %1").arg(QString::fromLatin1(r.field));
        ASSERT_TRUE(
            doc->SetField(QStringLiteral("PAR"), QString::fromLatin1(r.field), record, Variant(value)))
            << r.field;
        for (int c = 0; c < CMonitorView::ColumnCount; ++c) {
            if (c == CMonitorView::ColValue)
                continue;
            EXPECT_EQ(monitor->item(monitorRow, c)->text().toStdString(),
                (c == r.column ? value : before[c]).toStdString())
                << r.field << ", column " << c;
        }
    }
    // Another parameter's field touches no row.
    const int other
        = doc->FindRec(QStringLiteral("PAR"), QStringLiteral("ipa"), Variant(int32_t(kKeypadRef)), 0);
    ASSERT_GE(other, 0);
    ASSERT_TRUE(
        doc->SetField(QStringLiteral("PAR"), QStringLiteral("um"), other, Variant(QStringLiteral("x"))));
    EXPECT_EQ(monitor->item(monitorRow, CMonitorView::ColUnit)->text().toStdString(), "set um");
    EXPECT_EQ(monitor->rowCount(), 1);
}

// The document's menu refresh (hint 139) rebuilds the tree: a recipe the
// database gained shows, the current menu stays highlighted.
TEST_F(Views, TreeFollowsTheDocumentsMenuRefresh)
{
    QTreeWidgetItem* root = tree->Tree()->topLevelItem(0);
    ASSERT_GE(root->childCount(), 1);
    const int menu = root->child(0)->data(0, Qt::UserRole).toInt();
    ASSERT_NO_FATAL_FAILURE(click(menu));
    const int id = doc->GetParDatabase().AddRecipe();
    doc->GetParDatabase().SetRecipeName(id, QStringLiteral("Late"));
    doc->Menus().FillRecipeList();
    EXPECT_EQ(tree->Item(id), nullptr);
    ASSERT_TRUE(doc->Menus().RefreshMenus());
    ASSERT_NE(tree->Item(id), nullptr);
    EXPECT_EQ(tree->Item(id)->text(0), "Late");
    EXPECT_EQ(tree->SelectedId(), menu);
}

// ---------------------------------------------------------------- a document that goes unannounced

// A document destroyed without hint 125 first (no close told the views):
// the monitor's task and the graph's sampler, both inside a read the drive
// is slow to answer, are joined before the records go (the sanitizer build
// catches a worker reading freed records) and the views are empty.
class DocumentEnd : public AppFixture { };

TEST_F(DocumentEnd, ViewsJoinTheirWorkersBeforeAnUnannouncedDocumentGoes)
{
    SimDrive sim;
    QString why;
    ASSERT_TRUE(sim.Start(sampleTemplate(), &why)) << qPrintable(why);
    app->SetConnectOnOpen(false);
    auto doc = std::make_unique<CQVNomiraDoc>(app.get());
    ASSERT_TRUE(doc->OnOpenDocument(sampleTemplate()));
    ASSERT_TRUE(doc->Connect(true, false, sim.Connection(), false));
    CMonitorView monitor;
    monitor.SetPeriod(10);
    monitor.SetDocument(doc.get());
    CGraphicView graph;
    graph.SetSamplePeriod(10);
    graph.SetDocument(doc.get());
    DBPARS* dcBus = doc->GetParDatabase().GetParByIpa(kDcBus, CParDatabase::PrimaryTable);
    ASSERT_NE(dcBus, nullptr);
    ASSERT_TRUE(monitor.AddParameter(dcBus->twin ? dcBus->twin : dcBus));
    ASSERT_EQ(graph.AddParToGraph(kDcBus), 1);
    ASSERT_TRUE(pumpUntil([&] {
        return monitor.Task() && monitor.Task()->Cycles() > 2 && graph.Sampler()
            && graph.Sampler()->Cycles() > 2;
    }));
    sim.core.addFault(Fault::delayReply(100));
    // A worker is inside a read once the drive got a request after the fault.
    const size_t asked = sim.core.log().size();
    ASSERT_TRUE(pumpUntil([&] { return sim.core.log().size() > asked; }));
    doc.reset();
    EXPECT_EQ(monitor.Task(), nullptr);
    EXPECT_EQ(monitor.rowCount(), 0);
    EXPECT_EQ(graph.Sampler(), nullptr);
    EXPECT_EQ(graph.Document(), nullptr);
    sim.core.clearFaults();
}

// ---------------------------------------------------------------- teardown under the status task

// The status task reads (every 2 ms) while the GUI thread reconnects the
// drive and loads the file again, 200 times: each load stops and joins the
// task before the database goes and starts it again after (the sanitizer
// build catches a read of a freed device or session snapshot).
TEST_F(Views, StatusTaskReadsWhileTheDriveIsReconnectedAndTheFileReloaded)
{
    CStatusBar& status = frame->StatusPoller();
    status.SetPeriods(2, 10);
    status.Start(comm);
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(connect()) << i;
        const int reads = status.ReadCount();
        ASSERT_TRUE(pumpUntil([&] { return status.ReadCount() > reads + 1; })) << i;
        doc->Connect(false, false, {}, false);
        if (i % 2 == 1) {
            doc->SetModifiedFlag(false);
            ASSERT_NO_FATAL_FAILURE(bind(openTemplate())) << i;
            // The frame starts the task again once the load is through.
            ASSERT_TRUE(pumpUntil([&] { return status.IsRunning(); })) << i;
        }
    }
    ASSERT_TRUE(connect());
    EXPECT_TRUE(pumpUntil([&] { return status.StateText() == "CONNECTED"; }))
        << qPrintable(status.StateText());
}

// ---------------------------------------------------------------- the status line's menu pane

// In full screen the status line's last pane opens the frame's popup of
// the bars and full screen; its commands work from there. Outside full
// screen the pane is hidden and a click does nothing.
TEST_F(Views, MenuPaneOpensTheFullScreenPopup)
{
    auto* pane = frame->statusBar()->findChild<QLabel*>(QStringLiteral("statusMenu"));
    ASSERT_NE(pane, nullptr);
    int popups = 0;
    QStringList texts;
    unsigned pick = 0;
    // Whatever popup opens within a second is looked at, its command `pick`
    // chosen, and it is closed. Each arm ends the look of the one before, and
    // no look outlives the test (a slow run must not call it afterwards).
    QObject scope;
    int generation = 0;
    std::function<void(int, int)> look = [&](int gen, int triesLeft) {
        if (gen != generation)
            return;
        auto* menu = frame->findChild<QMenu*>(QStringLiteral("fullScreenPopup"));
        if (!menu || !menu->isVisible()) {
            if (triesLeft > 0)
                QTimer::singleShot(20, &scope, [&look, gen, triesLeft] { look(gen, triesLeft - 1); });
            return;
        }
        ++popups;
        texts.clear();
        for (QAction* a : menu->actions())
            texts << a->text();
        if (pick)
            frame->Commands().Action(pick)->trigger();
        menu->close();
    };
    const auto arm = [&] {
        const int gen = ++generation;
        QTimer::singleShot(20, &scope, [&look, gen] { look(gen, 50); });
    };
    arm();
    QTest::mouseClick(pane, Qt::LeftButton);
    QTest::qWait(1200);
    EXPECT_EQ(popups, 0) << "outside full screen";
    EXPECT_FALSE(pane->isVisible());

    ASSERT_TRUE(frame->Commands().Execute(cmd::FullScreen));
    ASSERT_TRUE(frame->IsFullScreen());
    EXPECT_TRUE(pane->isVisible());
    EXPECT_EQ(pane->text().trimmed(), "Menu");
    ASSERT_FALSE(frame->DockBars().IsShown(CDockBars::MonitorBar));
    pick = cmd::ViewMonitor;
    arm();
    QTest::mouseClick(pane, Qt::LeftButton);
    EXPECT_EQ(popups, 1);
    EXPECT_TRUE(texts.contains(frame->Commands().Action(cmd::ViewMonitor)->text()))
        << qPrintable(texts.join('|'));
    EXPECT_TRUE(texts.contains(frame->Commands().Action(cmd::FullScreen)->text()))
        << qPrintable(texts.join('|'));
    EXPECT_TRUE(frame->DockBars().IsShown(CDockBars::MonitorBar)) << "picked from the popup";

    pick = cmd::FullScreen;
    arm();
    QTest::mouseClick(pane, Qt::LeftButton);
    EXPECT_EQ(popups, 2);
    EXPECT_FALSE(frame->IsFullScreen()) << "left from the popup";
    EXPECT_FALSE(pane->isVisible());
}

// ---------------------------------------------------------------- drops from an old load

// Rows dragged before the file was loaded again name their parameters by
// ipa: a drop finds the new load's records (never a pointer of the old
// one); after New, or with data of another device, every view refuses it.
TEST_F(Views, DropsMadeBeforeAReloadFindTheNewRecordsOrAreRefused)
{
    const auto old = dragOf({ kDcBus });
    ASSERT_NE(old, nullptr);
    const QString type = CQVNomiraDoc::ClipboardMimeType(CQVNomiraDoc::ClipboardFormatPars());
    GridDragData payload;
    ASSERT_TRUE(GridDragData::Decode(old->data(type), payload));
    payload.generation += 1000;
    payload.deviceId = QStringLiteral("another device");
    QMimeData otherDevice;
    otherDevice.setData(type, payload.Encode());

    doc->SetModifiedFlag(false);
    ASSERT_NO_FATAL_FAILURE(bind(openTemplate()));
    ASSERT_TRUE(pumpUntil([&] { return tree->Item(CMenuTreeView::kRecipesNodeId) != nullptr; }));
    ASSERT_TRUE(connect());
    sim.SetNumber(kDcBus, 321);
    CGraphicView* graph = frame->Graph();
    ASSERT_NE(graph, nullptr);
    const int recipe = addRecipe(QStringLiteral("R"));

    // Another device's rows: refused everywhere.
    EXPECT_FALSE(monitor->DropData(otherDevice));
    EXPECT_FALSE(graph->DropPars(otherDevice));
    EXPECT_FALSE(tree->DropOnItem(recipe, otherDevice));
    EXPECT_EQ(monitor->rowCount(), 0);
    EXPECT_EQ(graph->TrackIpa(0), -1);

    // The old load's rows of this device: the new records.
    frame->ShowBar(CDockBars::MonitorBar, true);
    EXPECT_TRUE(monitor->DropData(*old));
    EXPECT_TRUE(pumpUntil([&] { return valueText(kDcBus) == "321"; })) << qPrintable(valueText(kDcBus));
    EXPECT_TRUE(graph->DropPars(*old));
    EXPECT_EQ(graph->TrackIpa(0), kDcBus);
    EXPECT_TRUE(tree->DropOnItem(recipe, *old));
    EXPECT_NE(doc->GetParDatabase().FindRecipeItem(recipe, kDcBus), nullptr);

    // After New there is nothing to drop on.
    doc->SetModifiedFlag(false);
    ASSERT_NE(app->OnFileNew(), nullptr);
    EXPECT_FALSE(monitor->DropData(*old));
    EXPECT_FALSE(graph->DropPars(*old));
    EXPECT_EQ(monitor->rowCount(), 0);
    EXPECT_EQ(graph->Sampler(), nullptr);
}

} // namespace
