// The main window on the sample template against the drive simulator: a
// value edited in the grid reaches the drive, the online refresh shows what
// changed in the drive, and the frame's commands follow the state.
#include "document/DocComm.h"
#include "document/DocMenus.h"
#include "document/GridData.h"
#include "ui/CommandIds.h"
#include "ui/DocLink.h"
#include "ui/QVNomiraView.h"

#include "UiTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>

using namespace uitest;

namespace {

constexpr int kKeypadRef = 63; // float, -400 .. 400 Hz, writable
// An edit can't change this value, so the tests set it straight in the simulator and watch whether
// the grid picks it up.
constexpr int kDcBus = 10; // unsigned short, read-only: what the drive measures

// Each test starts with the sample loaded, all parameters listed and no connection. A test
// connects and goes online itself, in that order, as Online is not enabled before there is a
// connection.
class LiveFrame : public LiveWindow {
protected:
    void SetUp() override
    {
        LiveWindow::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the next call would work on a half-built window.
        if (HasFatalFailure())
            return;
        showAllParameters();
    }
};

TEST_F(LiveFrame, ValueEditedOnlineReachesTheDriveOfflineItStaysLocal)
{
    ASSERT_TRUE(connect());
    const int row = rowOf(kKeypadRef);
    ASSERT_GE(row, 0);
    // If the simulator has no such number, before becomes -1 and the comparison after the offline
    // edit fails, because an empty optional doesn't equal -1.
    const double before = sim.Number(kKeypadRef).value_or(-1);

    editValue(row, QStringLiteral("12.5"));
    EXPECT_EQ(sim.Number(kKeypadRef), before) << "offline: the drive is not written";
    EXPECT_EQ(view->Model().data(valueCell(row)).toString(), "12.50");
    EXPECT_TRUE(doc->IsModified());

    ASSERT_TRUE(comm->SetOnLineMode(true));
    editValue(row, QStringLiteral("-37.25"));
    // Exact comparison holds here because -37.25 has an exact binary form, so the trip through a
    // float loses nothing.
    EXPECT_EQ(sim.Number(kKeypadRef), -37.25) << "online: the edit is written to the drive";
    EXPECT_EQ(view->Model().data(valueCell(row)).toString(), "-37.25");
    // The streamed text is evaluated only when the check fails, that is when the list has an
    // entry, so front() is never called on an empty list.
    EXPECT_TRUE(prompt.messages.empty()) << qPrintable(prompt.messages.front().text);
}

TEST_F(LiveFrame, RefusedEditKeepsTheValueAndTellsWhy)
{
    ASSERT_TRUE(connect());
    ASSERT_TRUE(comm->SetOnLineMode(true));
    const int row = rowOf(kKeypadRef);
    ASSERT_GE(row, 0);
    // An accepted edit first puts a known 20 in both drive and grid, so the refusal of 900, above
    // the 400 Hz limit, can be told by both still holding 20.
    editValue(row, QStringLiteral("20"));
    ASSERT_EQ(sim.Number(kKeypadRef), 20.0);
    editValue(row, QStringLiteral("900"));
    EXPECT_EQ(sim.Number(kKeypadRef), 20.0) << "above the maximum: nothing is written";
    EXPECT_EQ(view->Model().data(valueCell(row)).toString(), "20.00");
    EXPECT_FALSE(prompt.messages.empty()) << "the user learns why";
}

TEST_F(LiveFrame, OnlineRefreshShowsWhatChangedInTheDrive)
{
    ASSERT_TRUE(connect());
    ASSERT_TRUE(comm->SetOnLineMode(true));
    EXPECT_TRUE(view->IsRefreshRunning());
    const int row = rowOf(kDcBus);
    ASSERT_GE(row, 0);
    int first = 0;
    int last = 0;
    view->VisibleRows(first, last);
    // The range is half-open: last is the row after the final visible one.
    ASSERT_TRUE(row >= first && row < last) << "the row is on screen";

    // This bypasses the grid, so the text 567 can get there only by a read from the drive.
    sim.SetNumber(kDcBus, 567);
    EXPECT_TRUE(pumpUntil([&] { return view->Model().data(valueCell(row)).toString() == "567"; }))
        << "shown: " << qPrintable(view->Model().data(valueCell(row)).toString());
    EXPECT_TRUE(comm->IsDeviceStatusOk()) << "the status poller keeps the flag the refresh waits for";

    // Offline the refresh stops: a change in the drive stays unseen.
    comm->SetOnLineMode(false);
    EXPECT_FALSE(view->IsRefreshRunning());
    sim.SetNumber(kDcBus, 600);
    // The ticks are called directly instead of waiting for a timer, so the outcome doesn't depend
    // on timing.
    for (int i = 0; i < 5; ++i)
        view->RefreshTick();
    EXPECT_EQ(view->Model().data(valueCell(row)).toString(), "567");
}

// The enabled state of the frame's commands at each stage of a session.
struct Stage {
    const char* what;
    // Expected enabled states. Stages are filled by position, so the order of these fields must
    // match the rows in the test below.
    bool connect, online, read, write, readAll, writeAllValues, save;
    bool connectChecked, onlineChecked;
};

// The stages build on each other: selection, connection, online mode and modified flag carry over
// from one check to the next, so moving a step changes what later rows must expect.
TEST_F(LiveFrame, CommandsFollowTheState)
{
    using namespace cmd;
    // Recomputes the states first, then compares the command table and, for FileSave, the QAction
    // too, since both must agree.
    const auto check = [&](const Stage& s) {
        frame->UpdateCommands();
        CCommandTable& t = frame->Commands();
        EXPECT_EQ(t.IsEnabled(Connect), s.connect) << s.what;
        EXPECT_EQ(t.IsEnabled(Online), s.online) << s.what;
        EXPECT_EQ(t.IsEnabled(Read), s.read) << s.what;
        EXPECT_EQ(t.IsEnabled(Write), s.write) << s.what;
        EXPECT_EQ(t.IsEnabled(ReadAllMenu), s.readAll) << s.what;
        EXPECT_EQ(t.IsEnabled(WriteAllValues), s.writeAllValues) << s.what;
        EXPECT_EQ(t.IsEnabled(FileSave), s.save) << s.what;
        EXPECT_EQ(t.Action(Connect)->isChecked(), s.connectChecked) << s.what;
        EXPECT_EQ(t.Action(Online)->isChecked(), s.onlineChecked) << s.what;
        EXPECT_EQ(t.Action(FileSave)->isEnabled(), s.save) << s.what << ": the action follows the rule";
    };

    // A configuration made from a template is unsaved work; start from a
    // saved state.
    doc->SetModifiedFlag(false);
    check({ "loaded, offline", true, false, false, false, false, false, false, false, false });
    ASSERT_TRUE(connect());
    const int row = rowOf(kKeypadRef);
    view->Table()->selectRow(row);
    check({ "connected, writable row selected", true, true, true, true, true, true, false, true, false });
    view->Table()->selectRow(rowOf(kDcBus));
    // Only write drops out compared with the row before: it depends on the selected row, while
    // writeAllValues doesn't.
    check({ "read-only row selected", true, true, true, false, true, true, false, true, false });
    ASSERT_TRUE(frame->Commands().Execute(Online));
    check({ "online", true, true, true, false, true, true, false, true, true });

    view->Table()->selectRow(row);
    // Selecting a row online reads it from the drive, which may change the
    // configuration.
    doc->SetModifiedFlag(false);
    view->Table()->edit(valueCell(row));
    // An open cell editor turns off reading and writing, single and all, but leaves Connect and
    // Online usable.
    check({ "editing a cell", true, true, false, false, false, false, false, true, true });
    // The editor has to be closed before the next stage, which expects the read and write commands
    // back.
    view->EndCellEditing();
    EXPECT_FALSE(view->IsGridEditing());
    EXPECT_TRUE(comm->IsConnected());
    for (const Message& m : prompt.messages)
        ADD_FAILURE() << qPrintable(m.text);

    doc->SetModifiedFlag(true);
    check({ "modified", true, true, true, true, true, true, true, true, true });
    // Both commands would be enabled by state here, modified and connected, so the ban alone turns
    // them off. Online stays checked: a ban doesn't leave the mode.
    EXPECT_TRUE(frame->EnableCommandByName(QStringLiteral("FileSave"), false));
    EXPECT_TRUE(frame->EnableCommandByName(QStringLiteral("Online"), false));
    check({ "FileSave and Online forbidden", true, false, true, true, true, true, false, true, true });
    EXPECT_FALSE(frame->Commands().Execute(FileSave)) << "a forbidden command does not run";
    // Lifts the ban. The refused save left the configuration modified, so the last stage expects
    // FileSave enabled again.
    frame->RemoveUserCommands();

    ASSERT_TRUE(frame->Commands().Execute(Connect)) << "Connect disconnects a connected drive";
    EXPECT_FALSE(comm->IsConnected());
    check({ "disconnected", true, false, false, false, false, false, true, false, false });
}

TEST_F(LiveFrame, ReadAllOfTheMenuTakesTheDrivesValues)
{
    ASSERT_TRUE(connect());
    // Changed after connecting and without going online, so neither values read earlier nor the
    // refresh can make the test pass; Read All has to fetch them.
    sim.SetNumber(kDcBus, 432);
    sim.SetNumber(kKeypadRef, 3.5);
    ASSERT_TRUE(frame->Commands().Execute(cmd::ReadAllMenu));
    EXPECT_EQ(view->Model().data(valueCell(rowOf(kDcBus))).toString(), "432");
    EXPECT_EQ(view->Model().data(valueCell(rowOf(kKeypadRef))).toString(), "3.50");
}

TEST_F(LiveFrame, NewDocumentEmptiesTheGridBeforeTheRecordsGo)
{
    ASSERT_TRUE(connect());
    ASSERT_TRUE(comm->SetOnLineMode(true));
    ASSERT_GT(view->Model().rowCount(), 0);
    doc->SetModifiedFlag(false);
    ASSERT_NE(app->OnFileNew(), nullptr);
    EXPECT_EQ(view->Model().rowCount(), 0);
    EXPECT_FALSE(view->IsRefreshRunning()) << "a new document is offline";
    // Nothing of the old load is asked for any more (the sanitizer build
    // catches a read of freed records).
    view->RefreshTick();
    // Enabled states are recomputed here, so the checks below see the new document and not the
    // last state.
    frame->UpdateCommands();
    EXPECT_FALSE(frame->Commands().IsEnabled(cmd::Online));
    EXPECT_FALSE(frame->Commands().IsEnabled(cmd::ReadAllMenu));
}

TEST_F(LiveFrame, CopiedRowsNameTheirParametersCommandRowsAreNotCopied)
{
    QItemSelection selection;
    for (int ipa : { kDcBus, kKeypadRef }) {
        const int row = rowOf(ipa);
        ASSERT_GE(row, 0);
        selection.select(view->Model().index(row, 0), view->Model().index(row, 0));
    }
    // The selection holds only the first cell of each row; the Rows flag widens it to whole rows.
    view->Table()->selectionModel()->select(
        selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_TRUE(view->CopySelectedRows());
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    GridDragData payload;
    ASSERT_TRUE(GridDragData::Decode(
        mime->data(CQVNomiraDoc::ClipboardMimeType(CQVNomiraDoc::ClipboardFormatPars())), payload));
    // Order counts as well: the payload must be 10, then 63.
    EXPECT_EQ(payload.ipas, (std::vector<int> { kDcBus, kKeypadRef }));
    EXPECT_EQ(payload.pid, QCoreApplication::applicationPid());

    // Finds the first command parameter; -1 means none yet and also keeps the loop going. The
    // parameter index serves as the table row.
    int command = -1;
    for (int row = 0; row < grid->GetParCount() && command < 0; ++row)
        if (grid->GetParByIndex(row)->command)
            command = row;
    ASSERT_GE(command, 0) << "the sample template shows a command parameter";
    view->Table()->selectRow(command);
    QApplication::clipboard()->clear();
    EXPECT_FALSE(view->CopySelectedRows());
    // The model itself gives no data for a command row, so the rule doesn't rest on the copy
    // function alone.
    EXPECT_TRUE(view->Model().mimeData({ view->Model().index(command, 0) }) == nullptr);
}

} // namespace
