// The main window's commands as the user gives them (the menu's action, the
// tree's popup, the file dialog) on the sample template against the drive
// simulator: the read and write commands as one table checked in the
// drive's registers, its request log and the saved configuration; the file
// commands as one table checked on disk; the view toggles and the recipe
// popup of the tree.
#include "document/DocComm.h"
#include "document/DocMenus.h"
#include "document/GridData.h"
#include "ui/ArchiveDlg.h"
#include "ui/CommandIds.h"
#include "ui/DockBars.h"
#include "ui/MenuTreeView.h"
#include "ui/QVNomiraView.h"

#include "UiTestSupport.h"

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <cmath>
#include <limits>

using namespace uitest;

namespace {

// Two floats of the sample template in different menus: the one the
// commands work on is in Ramps (access level 1), the other only in Basic
// settings.
constexpr int kInside = 100; // ACC_TIME_1, 0.1 .. 3600 s, default 5
constexpr int kOutside = 63; // KEYPAD_REF, -400 .. 400 Hz, default 0
// Each menu is paired with the parameter it shows: editIn() looks the row up in the grid of the
// menu it is given and fails when the parameter has none there.
constexpr int kRampsMenu = 13;
constexpr int kBasicMenu = 10;

// NaN equals nothing, itself included. A value missing from the file therefore fails an EXPECT_EQ
// instead of matching by chance, and a table row that uses kNone for "not asked" has to be
// recognised with std::isnan, not with ==.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// The configuration's value of `ipa` in a saved .uln, NaN when it has none.
double parval(const QByteArray& uln, int ipa)
{
    // The pattern wants the element spelled exactly like this, with ipa as its sole attribute; the
    // captured text runs up to the next '<'. If an ipa occurred more than once, the first element
    // would count.
    const QRegularExpression re(QStringLiteral("<parval ipa=\"%1\">([^<]*)</parval>").arg(ipa));
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(uln));
    bool ok = false;
    const double v = m.hasMatch() ? m.captured(1).toDouble(&ok) : 0;
    return ok ? v : kNone;
}

// Modbus function codes that change the drive.
bool isWrite(int functionCode)
{
    // 5 and 15 set coils, 6 and 16 set registers. 23 reads and writes registers in one request, so
    // it counts as a write although it also answers with data.
    return functionCode == 5 || functionCode == 6 || functionCode == 15 || functionCode == 16
        || functionCode == 23;
}

// Common ground of the command tests. A test selects a menu, triggers a command through its
// QAction and then looks at the simulated drive, at its request log or at the bytes of a saved
// file.
class WindowCommands : public LiveWindow {
protected:
    void SetUp() override
    {
        // A failed ASSERT in the base SetUp leaves that function alone, so the failure has to be
        // asked for here before doc is used.
        LiveWindow::SetUp();
        if (HasFatalFailure())
            return;
        menus = uidoc::Menus(doc);
        // Ramps belongs to access level 1, and the tests need its grid to reach kInside.
        menus->SetAccessLevel(1);
    }

    void select(int menuId)
    {
        // The selection decides which rows the grid holds and what the "of the menu" commands work
        // on; the update after it brings the command states in line.
        menus->SelectMenu(menuId, true);
        frame->UpdateCommands();
    }

    // Runs a command as its menu item does; false when it was disabled.
    bool trigger(unsigned id)
    {
        // The enabled state is read from the action right below, so it is refreshed first.
        // QAction::trigger() on a disabled action silently does nothing, which is why a disabled
        // command is reported as false here.
        frame->UpdateCommands();
        QAction* action = frame->Commands().Action(id);
        if (!action || !action->isEnabled())
            return false;
        // The command runs inside this call, modal dialogs included. Prompt answers, file askers
        // and dialog handlers must be in place before trigger() is called. The true that follows
        // says that the command was started, not that it succeeded.
        action->trigger();
        return true;
    }

    // The configuration as saved now (Save writes over a file that is there).
    QByteArray saved()
    {
        // A probe file of its own keeps the document's file out of it, so a test can ask for the
        // configuration's state without touching the file under test. Each call overwrites the
        // probe; the returned bytes are what a test keeps for a later comparison.
        const QString file = path(QStringLiteral("probe.uln"));
        // Creates the file empty. The temporary QFile closes it at the end of the statement,
        // before the document writes to it.
        QFile(file).open(QIODevice::WriteOnly);
        EXPECT_TRUE(doc->OnSaveDocument(file));
        return fileBytes(file);
    }

    // Sets the configuration's value of `ipa` in the grid of `menuId`
    // (offline: the drive is not written).
    void editIn(int menuId, int ipa, const QString& text)
    {
        select(menuId);
        // Row numbers hold for the menu shown, so the row is looked up after select(). A negative
        // row means that the parameter is not in this grid.
        const int row = rowOf(ipa);
        ASSERT_GE(row, 0) << ipa;
        ASSERT_NO_FATAL_FAILURE(editValue(row, text));
    }

    // Holds what was logged since the last clearLog(). A test that wants the writes of one command
    // clears the log just before it, or the traffic of connecting and of earlier steps is counted
    // too.
    std::vector<ulvek::drivesim::LogEntry> writesLogged() const
    {
        std::vector<ulvek::drivesim::LogEntry> out;
        for (const auto& e : sim.core.log())
            if (isWrite(e.functionCode()))
                out.push_back(e);
        return out;
    }

    // Taken from doc, so it has to be fetched again whenever the window goes on with another
    // document, as openConfiguration() does.
    CDocMenus* menus = nullptr;
};

// ---------------------------------------------------------------- reading and writing

// The configuration holds 12.5 and -37.25, the drive 33.5 and -12.25;
// afterwards the drive and the configuration hold what the row says (NaN:
// not asked).
struct DriveRow {
    const char* what;
    unsigned id;
    bool rowSelected; // the command works on the selected row
    bool writes; // whether anything may be written to the drive
    // The expected end state, for kInside and kOutside on either side. kNone skips a check in the
    // two config columns alone; in a drive column it would fail, since NaN equals nothing.
    double driveInside, driveOutside, configInside, configOutside;
};

// GoogleTest finds this by argument-dependent lookup and names the row with it in failure
// messages; without it the struct would be printed as raw bytes.
void PrintTo(const DriveRow& r, std::ostream* os)
{
    *os << r.what;
}

// Four different numbers, so the value found at the end tells which side it came from. All are
// exact in binary (12.5, 37.25, 33.5, 12.25), so they survive a 32-bit float and can be compared
// without a tolerance. They also lie inside the limits of their parameters.
constexpr double kConfIn = 12.5, kConfOut = -37.25, kDriveIn = 33.5, kDriveOut = -12.25;

class DriveCommand : public WindowCommands, public ::testing::WithParamInterface<DriveRow> { };

// Brings configuration and drive to four known, differing values, runs one command and looks at
// both sides. The outside parameter shows whether a command reached further than the menu or row
// it was meant for.
TEST_P(DriveCommand, ReachesTheDriveAndTheConfigurationItNames)
{
    const DriveRow& r = GetParam();
    // The outside parameter is edited first, so that the second edit leaves Ramps as the menu
    // shown, which is the one the "of the menu" commands then work on.
    ASSERT_NO_FATAL_FAILURE(editIn(kBasicMenu, kOutside, QStringLiteral("-37.25")));
    ASSERT_NO_FATAL_FAILURE(editIn(kRampsMenu, kInside, QStringLiteral("12.5")));
    // Connecting comes after the edits: with no drive connected they can change nothing but the
    // configuration.
    ASSERT_TRUE(connect());
    EXPECT_FALSE(comm->IsOnline()) << "the edits stayed in the configuration";
    // Set directly in the simulator and after connecting, so the two sides are sure to differ when
    // the command starts.
    sim.SetNumber(kInside, kDriveIn);
    sim.SetNumber(kOutside, kDriveOut);
    prompt.messages.clear();
    // Connecting has its own requests; cleared here, the log holds just what the command sends.
    sim.core.clearLog();
    if (r.rowSelected)
        view->Table()->selectRow(rowOf(kInside));

    ASSERT_TRUE(trigger(r.id)) << "enabled while connected with a row of the menu shown";

    EXPECT_EQ(sim.Number(kInside), r.driveInside);
    EXPECT_EQ(sim.Number(kOutside), r.driveOutside);
    // The registers alone would not show a write that repeats the value already there; the request
    // log does.
    if (!r.writes) {
        EXPECT_TRUE(writesLogged().empty()) << writesLogged().size() << " writes reached the drive";
    } else {
        EXPECT_FALSE(writesLogged().empty());
    }
    // The configuration is checked through a fresh save, so what counts is what would reach a
    // file, not what the grid displays.
    const QByteArray uln = saved();
    if (!std::isnan(r.configInside)) {
        EXPECT_EQ(parval(uln, kInside), r.configInside);
    }
    if (!std::isnan(r.configOutside)) {
        EXPECT_EQ(parval(uln, kOutside), r.configOutside);
    }
    // Write default values asks first (unattended: yes); nothing else is
    // told after a transfer that went well.
    for (const Message& m : prompt.messages)
        if ((m.type & mb::ButtonMask) != mb::YesNo)
            ADD_FAILURE() << qPrintable(m.text);
}

// For "read parameter" the configuration goes from 12.5 to the drive's 33.5 while kOutside keeps
// -37.25; "read all target parameters" fetches -12.25 for it as well. "Write default values" puts
// the default 5 into the drive, leaves kOutside at -12.25 and does not ask what the configuration
// holds for kInside. The tests are named by command id, because the texts contain spaces and test
// names may not.
INSTANTIATE_TEST_SUITE_P(Commands, DriveCommand,
    ::testing::Values(
        DriveRow { "read parameter", cmd::Read, true, false, kDriveIn, kDriveOut, kDriveIn, kConfOut },
        DriveRow {
            "read all of the menu", cmd::ReadAllMenu, false, false, kDriveIn, kDriveOut, kDriveIn, kConfOut },
        DriveRow { "read all target parameters", cmd::ReadAllValues, false, false, kDriveIn, kDriveOut,
            kDriveIn, kDriveOut },
        DriveRow { "write parameter", cmd::Write, true, true, kConfIn, kDriveOut, kConfIn, kConfOut },
        DriveRow {
            "write all of the menu", cmd::WriteAllMenu, false, true, kConfIn, kDriveOut, kConfIn, kConfOut },
        DriveRow { "write all target parameters", cmd::WriteAllValues, false, true, kConfIn, kConfOut,
            kConfIn, kConfOut },
        DriveRow {
            "write default values", cmd::WriteDefaults, false, true, 5.0, kDriveOut, kNone, kConfOut }),
    [](const ::testing::TestParamInfo<DriveRow>& info) { return "Id" + std::to_string(info.param.id); });

// The keys of the accelerator table, pressed in the window with the grid's
// row selected, as the engineer works: what they did is in the drive and in
// the configuration.
struct KeyRow {
    // Used directly as the test's name, so it may hold nothing but letters, digits and
    // underscores.
    const char* what;
    QKeySequence keys;
    double driveInside, configInside;
};

void PrintTo(const KeyRow& r, std::ostream* os)
{
    *os << r.what;
}

class CommandKey : public WindowCommands, public ::testing::WithParamInterface<KeyRow> { };

// The key sequence goes to the frame while the table has the focus, so it has to reach the command
// as a shortcut of the window. The result is read from the drive and from a save, as for the menu
// commands.
TEST_P(CommandKey, RunsItsCommandWhereverTheFocusIs)
{
    const KeyRow& r = GetParam();
    ASSERT_NO_FATAL_FAILURE(editIn(kRampsMenu, kInside, QStringLiteral("12.5")));
    ASSERT_TRUE(connect());
    sim.SetNumber(kInside, kDriveIn);
    // Ctrl+R and Ctrl+W work on the selected row; the two Shift variants take the whole menu and
    // do not depend on it.
    view->Table()->selectRow(rowOf(kInside));
    frame->activateWindow();
    view->Table()->setFocus();
    // Activation arrives through the event loop, and Qt matches a window's shortcuts only while
    // that window is active. A key pressed too early would be lost.
    ASSERT_TRUE(pumpUntil([&] { return frame->isActiveWindow(); }));
    // A disabled action ignores its shortcut, so the states are brought up to date before the key
    // is pressed.
    frame->UpdateCommands();
    QTest::keySequence(frame.get(), r.keys);
    EXPECT_EQ(sim.Number(kInside), r.driveInside);
    EXPECT_EQ(parval(saved(), kInside), r.configInside);
}

// Both read keys expect 33.5 on both sides and both write keys 12.5, since kInside is in the
// selected row as well as in the menu. This table proves the key and the direction; how far a
// command reaches is settled by DriveCommand.
INSTANTIATE_TEST_SUITE_P(Keys, CommandKey,
    ::testing::Values(KeyRow { "read", QKeySequence(QStringLiteral("Ctrl+R")), kDriveIn, kDriveIn },
        KeyRow { "write", QKeySequence(QStringLiteral("Ctrl+W")), kConfIn, kConfIn },
        KeyRow { "read_all_of_the_menu", QKeySequence(QStringLiteral("Ctrl+Shift+R")), kDriveIn, kDriveIn },
        KeyRow { "write_all_of_the_menu", QKeySequence(QStringLiteral("Ctrl+Shift+W")), kConfIn, kConfIn }),
    [](const ::testing::TestParamInfo<KeyRow>& info) { return std::string(info.param.what); });

// The window's other keys: each pressed once, what it changed is asked.
struct FrameKeyRow {
    const char* what;
    QKeySequence keys;
    // Asked again and again while events are pumped, so it must only look and change nothing.
    std::function<bool(CMainFrame&)> state; // false before the key, true after
};

void PrintTo(const FrameKeyRow& r, std::ostream* os)
{
    *os << r.what;
}

class FrameKey : public WindowCommands, public ::testing::WithParamInterface<FrameKeyRow> { };

// The state must be false before the key, otherwise a true afterwards would prove nothing.
TEST_P(FrameKey, ChangesWhatItsCommandChanges)
{
    const FrameKeyRow& r = GetParam();
    // The window still has the template open, and saving that asks for a name; this is the answer
    // for the "save" row.
    prompt.saveAnswer = path(QStringLiteral("keyed.uln"));
    // Makes the document modified, so that Save has something to do and the "save" state starts as
    // false.
    editIn(kRampsMenu, kInside, QStringLiteral("12.5"));
    frame->activateWindow();
    view->Table()->setFocus();
    ASSERT_TRUE(pumpUntil([&] { return frame->isActiveWindow(); }));
    frame->UpdateCommands();
    ASSERT_FALSE(r.state(*frame));
    QTest::keySequence(frame.get(), r.keys);
    // Changes such as full screen may be complete only after further events, so the state is
    // waited for instead of read once.
    EXPECT_TRUE(pumpUntil([&] { return r.state(*frame); }));
}

// The "save" state wants an unmodified document and the new file name together: the first alone
// could come from elsewhere, the second alone would not show that the edit was saved.
INSTANTIATE_TEST_SUITE_P(Keys, FrameKey,
    ::testing::Values(FrameKeyRow { "save", QKeySequence(QStringLiteral("Ctrl+S")),
                          [](CMainFrame& f) {
                              return f.Document() && !f.Document()->IsModified()
                                  && QFileInfo(f.Document()->GetPathName()).fileName() == "keyed.uln";
                          } },
        FrameKeyRow { "full_screen", QKeySequence(QStringLiteral("Ctrl+F")),
            [](CMainFrame& f) { return f.IsFullScreen(); } },
        FrameKeyRow { "menu_window", QKeySequence(Qt::ALT | Qt::Key_7),
            [](CMainFrame& f) { return f.DockBars().IsShown(CDockBars::MenuBar); } },
        FrameKeyRow { "monitor_window", QKeySequence(Qt::ALT | Qt::Key_9),
            [](CMainFrame& f) { return f.DockBars().IsShown(CDockBars::MonitorBar); } }),
    [](const ::testing::TestParamInfo<FrameKeyRow>& info) { return std::string(info.param.what); });

// The command is a toggle: connecting leaves the window offline, the first trigger switches
// online, the second back. The same kind of edit is made in both modes, with different numbers so
// that each leaves its own trace.
TEST_F(WindowCommands, OnlineModeCommandDecidesWhetherAnEditReachesTheDrive)
{
    ASSERT_TRUE(connect());
    select(kRampsMenu);
    sim.SetNumber(kInside, kDriveIn);
    ASSERT_TRUE(trigger(cmd::Online));
    EXPECT_TRUE(comm->IsOnline());
    EXPECT_TRUE(frame->Commands().Action(cmd::Online)->isChecked());
    editValue(rowOf(kInside), QStringLiteral("42.5"));
    EXPECT_EQ(sim.Number(kInside), 42.5) << "online: the edit is written";

    ASSERT_TRUE(trigger(cmd::Online));
    EXPECT_FALSE(comm->IsOnline());
    EXPECT_FALSE(frame->Commands().Action(cmd::Online)->isChecked());
    // The online edit left a write in the log; without clearing it the check for no writes would
    // fail.
    sim.core.clearLog();
    editValue(rowOf(kInside), QStringLiteral("7.5"));
    EXPECT_EQ(sim.Number(kInside), 42.5) << "offline: the drive keeps its value";
    EXPECT_TRUE(writesLogged().empty());
    EXPECT_EQ(parval(saved(), kInside), 7.5);
}

TEST_F(WindowCommands, LoadDefaultsSendsTheTemplatesCommandAndWaitsForTheDrive)
{
    ASSERT_TRUE(connect());
    // The parameter that carries the load command has to rest at 0 first, so that a command seen
    // later comes from this test.
    ASSERT_EQ(sim.Number(LoadDefaultsDrive::kIpa), std::optional<double>(0.0));
    // Set up before the trigger, because the command waits for the drive and is finished when
    // trigger() returns: the completion message is expected right after it.
    LoadDefaultsDrive drive(sim);
    prompt.messages.clear();
    ASSERT_TRUE(trigger(cmd::LoadDefaults));
    EXPECT_TRUE(drive.CommandSeen()) << "the load command reached the drive";
    // An ASSERT, since back() on an empty list is undefined.
    ASSERT_FALSE(prompt.messages.empty());
    EXPECT_EQ(prompt.messages.back().text, "Load default parameters completed");
}

// A failure names the port and the device library's reason, not only what
// failed.
TEST_F(WindowCommands, ConnectAndReadFailuresNameThePortAndTheReason)
{
    // A port nobody serves: a server that was started and stopped.
    SimDrive gone;
    QString why;
    ASSERT_TRUE(gone.Start(sampleTemplate(), &why)) << qPrintable(why);
    // Connection text and port are taken while the server still runs; stopping it then leaves an
    // address with no listener, so the connection is refused at once.
    const QString connection = gone.Connection();
    const uint16_t closedPort = gone.server->port();
    gone.server->stop();
    prompt.messages.clear();
    EXPECT_FALSE(doc->Connect(true, true, connection, false));
    // Exactly one message: a failed connection is told once, and the index below is valid.
    ASSERT_EQ(prompt.messages.size(), 1u);
    // Just the end is compared. The text before the line break says what failed and is not fixed
    // by this test.
    EXPECT_TRUE(prompt.messages[0].text.endsWith(
        QStringLiteral("\n127.0.0.1:%1: port could not be opened (Connection refused)").arg(closedPort)))
        << qPrintable(prompt.messages[0].text);

    // The drive refuses the register of one parameter: the question about
    // it says why.
    ASSERT_TRUE(connect());
    // kInside has to be in the menu being read, or the refused registers would not be asked for.
    select(kRampsMenu);
    // A parameter takes two 16-bit registers, so its first register is twice its index: index 50
    // would give registers 100 and 101. The fault covers this pair, so the other parameters stay
    // readable.
    const int reg = 2 * sim.values.byIpa.value(kInside).index;
    sim.core.addFault(ulvek::drivesim::Fault::exception(ulvek::drivesim::ServerDeviceFailure, reg, reg + 1));
    prompt.messages.clear();
    // Queued before the command runs, because the question comes up in the middle of the read.
    prompt.answers.push_back(mb::IdAbort);
    frame->Commands().Execute(cmd::ReadAllMenu);
    // Lifted before the checks, so that later traffic with the drive is not refused as well.
    sim.core.clearFaults();
    ASSERT_FALSE(prompt.messages.empty());
    EXPECT_TRUE(prompt.messages[0].text.startsWith(QStringLiteral("Error reading ")))
        << qPrintable(prompt.messages[0].text);
    EXPECT_TRUE(prompt.messages[0].text.endsWith(
        QStringLiteral("\n127.0.0.1:%1: Modbus exception 4 (server device failure)").arg(sim.server->port())))
        << qPrintable(prompt.messages[0].text);
}

// ---------------------------------------------------------------- files

class FileCommands : public WindowCommands {
protected:
    // The sample template saved as a configuration with KEYPAD_REF at 42,
    // opened in the window.
    void openConfiguration()
    {
        editIn(kBasicMenu, kOutside, QStringLiteral("42"));
        config = path(QStringLiteral("plant.uln"));
        // Copies the probe's bytes into plant.uln, which leaves the template's document and its
        // path as they were.
        ASSERT_TRUE(writeFile(config, saved()));
        // The edit was only needed for the copy. Cleared, it no longer counts as unsaved work when
        // the next file is opened.
        doc->SetModifiedFlag(false);
        app->SetConnectOnOpen(false);
        ASSERT_NE(app->OpenDocumentFile(config), nullptr);
        // Opening brings another document into the window. The fixture's pointers are bound to it
        // here, and menus and the access level are set anew for it below.
        ASSERT_NO_FATAL_FAILURE(bind(frame->BindDocument()));
        menus = uidoc::Menus(doc);
        menus->SetAccessLevel(1);
        ASSERT_EQ(QFileInfo(doc->GetPathName()).fileName(), QStringLiteral("plant.uln"));
        // Starts from an unmodified document, so that a later IsModified() can only stem from the
        // test's own edit.
        ASSERT_FALSE(doc->IsModified());
    }
    // Full path of plant.uln; empty until openConfiguration() has run.
    QString config;
};

TEST_F(FileCommands, SaveWritesTheEditIntoTheOpenConfiguration)
{
    ASSERT_NO_FATAL_FAILURE(openConfiguration());
    editIn(kRampsMenu, kInside, QStringLiteral("12.5"));
    ASSERT_TRUE(doc->IsModified());
    ASSERT_TRUE(trigger(cmd::FileSave));
    // Reads the file the command should have written, not a probe from saved(), which would
    // contain the edit even if Save had done nothing.
    const QByteArray disk = fileBytes(config);
    EXPECT_EQ(parval(disk, kInside), 12.5);
    EXPECT_EQ(parval(disk, kOutside), 42.0) << "the rest of the configuration is kept";
    EXPECT_FALSE(doc->IsModified());
    EXPECT_FALSE(frame->Commands().IsEnabled(cmd::FileSave)) << "nothing left to save";
    // The streamed text is evaluated only when the check fails, that is when there is a message,
    // so front() is not called on an empty list.
    EXPECT_TRUE(prompt.messages.empty()) << qPrintable(prompt.messages.front().text);
}

TEST_F(FileCommands, SaveOfATemplateAsksForTheConfigurationsName)
{
    const QByteArray templ = fileBytes(sampleTemplate());
    editIn(kRampsMenu, kInside, QStringLiteral("12.5"));
    // Given without a suffix and with a space in the name: "made/new plant" has to become
    // "made/new plant.uln" on disk.
    prompt.saveAnswer = path(QStringLiteral("made/new plant"));
    QDir().mkpath(path(QStringLiteral("made")));
    ASSERT_TRUE(trigger(cmd::FileSave));
    const QString written = path(QStringLiteral("made/new plant.uln"));
    EXPECT_EQ(parval(fileBytes(written), kInside), 12.5);
    // Both sides go through absoluteFilePath(), so that a different spelling of the same path does
    // not count as a difference.
    EXPECT_EQ(QFileInfo(doc->GetPathName()).absoluteFilePath(), QFileInfo(written).absoluteFilePath())
        << "the window goes on with the saved configuration";
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(fileBytes(sampleTemplate()), templ) << "the template is never written";
}

TEST_F(FileCommands, SaveAsLeavesTheOldFileAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(openConfiguration());
    const QByteArray before = fileBytes(config);
    editIn(kRampsMenu, kInside, QStringLiteral("12.5"));
    // This name already has its suffix and must be used as it is; the file is then read back under
    // exactly this path.
    prompt.saveAnswer = path(QStringLiteral("copy.uln"));
    ASSERT_TRUE(trigger(cmd::FileSaveAs));
    EXPECT_EQ(parval(fileBytes(prompt.saveAnswer), kInside), 12.5);
    EXPECT_EQ(fileBytes(config), before);
    EXPECT_EQ(QFileInfo(doc->GetPathName()).fileName(), QStringLiteral("copy.uln"));
}

TEST_F(FileCommands, OpenTakesTheFileChosenInTheDialog)
{
    ASSERT_NO_FATAL_FAILURE(openConfiguration());
    const QString other = path(QStringLiteral("other.uln"));
    QByteArray text = fileBytes(config);
    // Makes a second configuration that differs in one value. If the text were not found,
    // replace() would change nothing and the last check would see 42 instead of -17.5.
    text.replace("<parval ipa=\"63\">42</parval>", "<parval ipa=\"63\">-17.5</parval>");
    ASSERT_TRUE(writeFile(other, text));
    bool seen = false;
    // Registered ahead of the trigger, because the dialog is modal and the command does not return
    // until it is closed.
    onNextDialog<QFileDialog>(frame.get(), [&](QFileDialog* dialog) {
        seen = true;
        dialog->selectFile(other);
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own accept() still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
    ASSERT_TRUE(trigger(cmd::FileOpen));
    EXPECT_TRUE(seen);
    ASSERT_NE(frame->Document(), nullptr);
    // saved() goes through doc, so doc must be the newly opened document before its value is
    // checked.
    ASSERT_NO_FATAL_FAILURE(bind(frame->Document()));
    EXPECT_EQ(QFileInfo(doc->GetPathName()).fileName(), QStringLiteral("other.uln"));
    EXPECT_EQ(parval(saved(), kOutside), -17.5);
}

// Close, New and Exit with unsaved edits: the answer to "Save changes?"
// decides what reaches the disk and whether the configuration goes.
struct LeaveRow {
    const char* what;
    unsigned id;
    int answer;
    // written: the edit is in plant.uln afterwards. left: the configuration, or for Exit the
    // window, is gone. Yes gives both, No only the second, Cancel neither.
    bool written, left;
};

void PrintTo(const LeaveRow& r, std::ostream* os)
{
    *os << r.what;
}

class LeaveCommand : public FileCommands, public ::testing::WithParamInterface<LeaveRow> { };

// Every row starts from the same unsaved edit and gives one answer. The file on disk and the
// window are judged separately, since No leaves without writing.
TEST_P(LeaveCommand, SavesOnlyOnYesAndStaysOnCancel)
{
    const LeaveRow& r = GetParam();
    ASSERT_NO_FATAL_FAILURE(openConfiguration());
    const QByteArray before = fileBytes(config);
    editIn(kRampsMenu, kInside, QStringLiteral("12.5"));
    prompt.messages.clear();
    prompt.answers.push_back(r.answer);
    ASSERT_TRUE(trigger(r.id));
    // Waited for, because a command may put its question only once control is back in the event
    // loop.
    ASSERT_TRUE(pumpUntil([&] { return !prompt.messages.empty(); }));
    // The mask strips the other bits of the message type, so only the set of buttons is compared.
    EXPECT_EQ(prompt.messages.front().type & mb::ButtonMask, mb::YesNoCancel)
        << qPrintable(prompt.messages.front().text);
    if (r.written) {
        EXPECT_TRUE(pumpUntil([&] { return parval(fileBytes(config), kInside) == 12.5; }));
        // Repeats the condition just waited for: should the wait run out, this line reports the
        // value that was really in the file.
        EXPECT_EQ(parval(fileBytes(config), kInside), 12.5);
    } else {
        pumpUntil([] { return false; }, 300); // room for a save that must not come
        EXPECT_EQ(fileBytes(config), before);
    }
    // Exit is judged by the window's visibility, Close and New by what the window has open.
    if (r.id == cmd::AppExit) {
        EXPECT_EQ(frame->isVisible(), !r.left);
    } else {
        CQVNomiraDoc* now = frame->Document();
        // The window may have no document, one without a loaded database or one with another path;
        // each of these means that the configuration was left.
        const bool stillThere = now && now->IsDatabaseLoaded() && now->GetPathName() == config;
        EXPECT_EQ(stillThere, !r.left);
    }
    // doc is used only after Cancel. Once the configuration has been left, the pointer may no
    // longer refer to a living document.
    if (!r.left) {
        EXPECT_TRUE(doc->IsModified()) << "the edit is still unsaved work";
        EXPECT_EQ(parval(saved(), kInside), 12.5);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, LeaveCommand,
    ::testing::Values(LeaveRow { "close, yes", cmd::FileClose, mb::IdYes, true, true },
        LeaveRow { "close, no", cmd::FileClose, mb::IdNo, false, true },
        LeaveRow { "close, cancel", cmd::FileClose, mb::IdCancel, false, false },
        LeaveRow { "new, yes", cmd::FileNew, mb::IdYes, true, true },
        LeaveRow { "new, no", cmd::FileNew, mb::IdNo, false, true },
        LeaveRow { "new, cancel", cmd::FileNew, mb::IdCancel, false, false },
        LeaveRow { "exit, yes", cmd::AppExit, mb::IdYes, true, true },
        LeaveRow { "exit, no", cmd::AppExit, mb::IdNo, false, true },
        LeaveRow { "exit, cancel", cmd::AppExit, mb::IdCancel, false, false }),
    [](const ::testing::TestParamInfo<LeaveRow>& info) {
        // Test names take letters, digits and underscores only, so "exit, cancel" becomes
        // exit_cancel.
        QString name = QString::fromLatin1(info.param.what);
        name.remove(u',').replace(u' ', u'_');
        return name.toStdString();
    });

// The recipe "Pump" exported plain and as a production recipe: the file the
// user names holds the recipe's items, plain by their values, for production
// as the grid shows them (the template's formats).
struct ExportRow {
    const char* what;
    unsigned id;
    const char* file;
    // Fragments that must occur somewhere in the file; their order and whatever stands between
    // them are not checked.
    std::vector<const char*> lines;
};

void PrintTo(const ExportRow& r, std::ostream* os)
{
    *os << r.what;
}

class RecipeExport : public WindowCommands, public ::testing::WithParamInterface<ExportRow> { };

// Exports the recipe to a fixed path, compares fragments of the file and then imports the same
// file, so the written format is also proven readable.
TEST_P(RecipeExport, WritesTheShownRecipeToTheNamedFile)
{
    const ExportRow& r = GetParam();
    constexpr int kPump = 50001;
    // Switched on before select(), whose update works out the command states with it.
    app->SetProductionRecipe(true);
    // A recipe is selected through the same call as a menu; its id simply takes the place of a
    // menu id.
    select(kPump);
    QString asked;
    const QString file = path(QString::fromLatin1(r.file));
    // Takes the place of the file dialog. It records the suffix the command asks for, which must
    // be that of the row's file: "qvr" for pump.qvr, without the dot.
    frame->SetFileAsker([&](bool save, const QString&, const QString&, const QString& suffix) {
        EXPECT_TRUE(save);
        asked = suffix;
        return file;
    });
    ASSERT_TRUE(trigger(r.id));
    EXPECT_EQ(asked, QFileInfo(file).suffix());
    const QByteArray written = fileBytes(file);
    ASSERT_FALSE(written.isEmpty()) << "the recipe file was written";
    for (const char* line : r.lines)
        EXPECT_TRUE(written.contains(line)) << line << '\n' << written.constData();
    EXPECT_TRUE(prompt.messages.empty()) << qPrintable(prompt.messages.front().text);

    // What was written comes back as a recipe of its own.
    const int before = doc->GetParDatabase().GetRecipeCount();
    select(CMenuTreeView::kRecipesNodeId);
    frame->SetFileAsker([&](bool, const QString&, const QString&, const QString&) { return file; });
    ASSERT_TRUE(trigger(cmd::ImportRecipe));
    // "Pump" is still in the database at this point, so one more recipe shows that the import adds
    // instead of replacing the one exported.
    EXPECT_EQ(doc->GetParDatabase().GetRecipeCount(), before + 1);
}

// The same values in two notations: 10 and 20 in the plain file, 10.0 and 20.00 in the production
// file, where the number of decimals depends on the parameter.
INSTANTIATE_TEST_SUITE_P(Files, RecipeExport,
    ::testing::Values(ExportRow { "plain", cmd::ExportRecipe, "pump.qvr",
                          { "<recipe name=\"Pump\"", "<par ipa=\"100\">10</par>", "<par ipa=\"101\">10</par>",
                              "<par ipa=\"120\">20</par>" } },
        ExportRow { "production", cmd::ExportProductionRecipe, "pump.qvp",
            { "<recipe name=\"Pump\"", "<par ipa=\"100\">10.0</par>", "<par ipa=\"101\">10.0</par>",
                "<par ipa=\"120\">20.00</par>" } }),
    [](const ::testing::TestParamInfo<ExportRow>& info) { return std::string(info.param.what); });

// Export and Import configuration through the window on a catalog of the
// test's own (an import may write the template into the catalog).
class ConfigurationArchive : public GridFixture {
protected:
    QString catalogFolder() const override { return m_tmp.path() + QStringLiteral("/catalog"); }
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        // The catalog is copied before the base SetUp runs, so that the folder named by
        // catalogFolder() already exists and is filled by then.
        ASSERT_TRUE(copyFolder(sampleCatalog(), catalogFolder()));
        GridFixture::SetUp();
        if (HasFatalFailure())
            return;
        templ = catalogFolder() + QStringLiteral("/Ulvek/ULV400/ULV400.qvt");
        app->SetConnectOnOpen(false);
        ASSERT_NO_FATAL_FAILURE(bind(app->OpenDocumentFile(templ)));
        frame->BindDocument();
        uidoc::Menus(doc)->SelectMenu(kBasicMenu, true);
        ASSERT_GE(rowOf(kOutside), 0);
        editValue(rowOf(kOutside), QStringLiteral("42"));
        config = path(QStringLiteral("plant.uln"));
        QFile(config).open(QIODevice::WriteOnly);
        ASSERT_TRUE(doc->OnSaveDocument(config));
    }

    // Runs the archive command, filling its dialog with `input` and `output`.
    bool runArchive(unsigned id, const QString& input, const QString& output)
    {
        // Stays false when the dialog never opens or when Run() fails, so the caller's ASSERT
        // covers both.
        bool ran = false;
        onNextDialog<CArchiveDlg>(frame.get(), [&](CArchiveDlg* dlg) {
            // Both commands share one dialog class; this checks that it came up in the right
            // direction.
            EXPECT_EQ(dlg->IsExport(), id == cmd::ExportConfiguration);
            dlg->SetInputPath(input);
            dlg->SetOutputFolder(output);
            ran = dlg->Run();
            // Closes the modal dialog so that Execute() can return. The outcome was already taken
            // from Run(), so rejecting does not lose it.
            dlg->reject();
        });
        frame->UpdateCommands();
        EXPECT_TRUE(frame->Commands().Execute(id));
        return ran;
    }

    // Path of the template inside the copied catalog; removing the file there does not touch the
    // sample catalog.
    QString templ;
    QString config;
};

TEST_F(ConfigurationArchive, ExportedConfigurationImportsWithItsTemplate)
{
    const QString out = path(QStringLiteral("out"));
    QDir().mkpath(out);
    ASSERT_TRUE(runArchive(cmd::ExportConfiguration, config, out));
    const QString zip = out + QStringLiteral("/plant.zip");
    // The archive is named after the configuration: plant.uln gives plant.zip in the chosen
    // folder.
    ASSERT_TRUE(QFile::exists(zip));

    // The catalog lost the template meanwhile: the import brings it back.
    const QByteArray templateBytes = fileBytes(templ);
    // With the template gone from the catalog, a file found at this path after the import can only
    // come from the archive. Its bytes were read before, for the comparison.
    ASSERT_TRUE(QFile::remove(templ));
    // A folder of its own, so that the plant.uln in it is the unpacked one and not the original.
    const QString in = path(QStringLiteral("in"));
    QDir().mkpath(in);
    ASSERT_TRUE(runArchive(cmd::ImportConfiguration, zip, in));
    EXPECT_EQ(fileBytes(in + QStringLiteral("/plant.uln")), fileBytes(config));
    EXPECT_EQ(parval(fileBytes(in + QStringLiteral("/plant.uln")), kOutside), 42.0);
    EXPECT_EQ(fileBytes(templ), templateBytes);
}

// ---------------------------------------------------------------- view toggles

struct ToggleRow {
    const char* what;
    unsigned id;
    // Asks the bar itself, not the action, so that the check mark is compared with something
    // independent of it.
    std::function<bool(CMainFrame&)> shown;
};

void PrintTo(const ToggleRow& r, std::ostream* os)
{
    *os << r.what;
}

class ViewToggle : public WindowCommands, public ::testing::WithParamInterface<ToggleRow> { };

TEST_P(ViewToggle, ShowsAndHidesWithItsCheckMark)
{
    const ToggleRow& r = GetParam();
    // The starting state is read, not assumed, so the test works for bars that start shown and for
    // those that start hidden.
    const bool before = r.shown(*frame);
    frame->UpdateCommands();
    EXPECT_EQ(frame->Commands().Action(r.id)->isChecked(), before);
    // Two triggers. For a bar that starts shown the loop expects false, then true, and so ends in
    // the state it began with.
    for (const bool expected : { !before, before }) {
        ASSERT_TRUE(trigger(r.id));
        EXPECT_EQ(r.shown(*frame), expected);
        // The check mark is refreshed by this call, so it is read only afterwards.
        frame->UpdateCommands();
        EXPECT_EQ(frame->Commands().Action(r.id)->isChecked(), expected);
    }
}

// Finds the bar by its objectName, not by its title; nullptr when there is none of that name.
QToolBar* toolBar(CMainFrame& f, const char* name)
{
    return f.findChild<QToolBar*>(QString::fromLatin1(name));
}

INSTANTIATE_TEST_SUITE_P(Bars, ViewToggle,
    ::testing::Values(ToggleRow { "status line", cmd::ViewStatusBar,
                          [](CMainFrame& f) { return f.statusBar()->isVisible(); } },
        ToggleRow { "device toolbar", cmd::ViewDeviceToolbar,
            [](CMainFrame& f) { return toolBar(f, "deviceToolBar")->isVisible(); } },
        ToggleRow { "graphic window", cmd::ViewGraph,
            [](CMainFrame& f) { return f.DockBars().IsShown(CDockBars::GraphBar); } }),
    [](const ::testing::TestParamInfo<ToggleRow>& info) { return "Id" + std::to_string(info.param.id); });

TEST_F(WindowCommands, ToolbarCommandHidesTheToolbarWithItsButtons)
{
    QAction* save = frame->Commands().Action(cmd::FileSave);
    QToolBar* bar = nullptr;
    // The main toolbar is recognised by carrying the Save action, so the test does not depend on
    // the bar's name.
    for (QToolBar* candidate : frame->findChildren<QToolBar*>())
        if (candidate->actions().contains(save))
            bar = candidate;
    ASSERT_NE(bar, nullptr) << "Save is on the main toolbar";
    ASSERT_TRUE(bar->isVisible());
    ASSERT_TRUE(trigger(cmd::ViewToolbar));
    EXPECT_FALSE(bar->isVisible());
    frame->UpdateCommands();
    EXPECT_FALSE(frame->Commands().Action(cmd::ViewToolbar)->isChecked());
    ASSERT_TRUE(trigger(cmd::ViewToolbar));
    EXPECT_TRUE(bar->isVisible());
}

// ---------------------------------------------------------------- the tree's recipe popup

class RecipePopup : public WindowCommands {
protected:
    void SetUp() override
    {
        WindowCommands::SetUp();
        if (HasFatalFailure())
            return;
        // The user right-clicks in the tree he sees.
        frame->ShowView(CDockBars::MenuBar, true);
        // The popup is opened at an item's position, and that exists only once the tree is laid
        // out and visible.
        ASSERT_TRUE(pumpUntil([&] { return frame->MenuTree()->Tree()->isVisible(); }));
    }

    // Opens the tree's popup on the item `id` as a right click does and
    // chooses `command` in it with the keyboard; answers whether the label
    // editor was open right after.
    bool choose(int id, unsigned command)
    {
        CMenuTreeView* tree = frame->MenuTree();
        // The item of a recipe that was just added may appear only after some events.
        if (!pumpUntil([&] { return tree->Item(id) != nullptr; })) {
            ADD_FAILURE() << "no tree item " << id;
            return false;
        }
        QTreeWidgetItem* item = tree->Item(id);
        // Brings the item into the visible part first; its rectangle, in viewport coordinates as
        // the signal expects them, is computed after that.
        tree->Tree()->scrollToItem(item);
        const QPoint at = tree->Tree()->visualItemRect(item).center();
        bool chosen = false;
        bool editing = false;
        // The popup runs its own event loop, so the emit below does not return while it is open.
        // The timer fires inside that loop, looks every 10 ms whether the popup is there and then
        // operates it.
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || menu->objectName() != QStringLiteral("recipePopup"))
                return;
            // Stopped before the choice is made, since the command may process events itself and
            // would otherwise let this handler run a second time.
            timer.stop();
            QAction* action = frame->Commands().Action(command);
            if (menu->actions().contains(action) && action->isEnabled()) {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                chosen = true;
                // Read at once, within the handler: the editor may close again together with the
                // popup.
                editing = labelEditor() != nullptr;
            } else {
                // Without this the popup would stay open and the emit would not return; chosen
                // stays false and the check at the end reports it.
                menu->close();
            }
        });
        timer.start();
        emit tree->Tree()->customContextMenuRequested(at);
        // For the case that no popup came: the handler refers to locals of this function and must
        // not fire after it.
        timer.stop();
        EXPECT_TRUE(chosen) << command << " was offered and enabled on " << id;
        return editing;
    }

    // The tree's label editor while one is open.
    QLineEdit* labelEditor()
    {
        // Qt deletes a closed editor later, so a hidden one can still be among the children; only
        // a visible one counts as open.
        for (QLineEdit* e : frame->MenuTree()->Tree()->findChildren<QLineEdit*>())
            if (e->isVisible())
                return e;
        return nullptr;
    }

    // The names in file order, duplicates included, so two lists are equal only if the order of
    // the recipes is the same too.
    QStringList recipeNames(const QByteArray& uln)
    {
        QStringList names;
        static const QRegularExpression re(QStringLiteral("<recipe name=\"([^\"]*)\""));
        auto it = re.globalMatch(QString::fromUtf8(uln));
        while (it.hasNext())
            names << it.next().captured(1);
        return names;
    }
};

TEST_F(RecipePopup, AddRenameAndDeleteGoIntoTheSavedConfiguration)
{
    const QStringList before = recipeNames(saved());
    ASSERT_FALSE(before.isEmpty()) << "the sample template brings recipes";
    CMenuTreeView* tree = frame->MenuTree();

    // Add puts the new recipe's label into its editor, Rename the chosen
    // one's. (On the offscreen platform the editor loses its focus with the
    // popup and closes; the name is then given as the editor gives it.)
    EXPECT_TRUE(choose(CMenuTreeView::kRecipesNodeId, cmd::RecipeAdd)) << "Add opens the label's editor";
    QStringList now = recipeNames(saved());
    ASSERT_EQ(now.size(), before.size() + 1) << qPrintable(now.join(u','));
    // A new recipe is expected at the end of the file, so its name, which the program chose, is
    // the last one.
    const QString added = now.back();
    // The popup needs the id, the file gave only the name. Without a match -1 remains and fails
    // the check below, which wants an id above that of the "Recipes" node.
    int id = -1;
    for (int i = 0; i < doc->GetParDatabase().GetRecipeCount(); ++i)
        if (doc->GetParDatabase().GetRecipeAt(i)->name == added)
            id = doc->GetParDatabase().GetRecipeAt(i)->id;
    ASSERT_GT(id, CMenuTreeView::kRecipesNodeId);
    ASSERT_NE(tree->Item(id), nullptr);

    EXPECT_TRUE(choose(id, cmd::RecipeRename)) << "Rename opens the label's editor";
    // Sets the label as the editor does when it is confirmed, so the change reaches the recipe by
    // way of the tree.
    tree->Item(id)->setText(0, QStringLiteral("Booster"));
    now = recipeNames(saved());
    EXPECT_TRUE(now.contains(QStringLiteral("Booster"))) << qPrintable(now.join(u','));
    EXPECT_FALSE(now.contains(added));

    // Delete opens no label editor, hence false; that the command was offered at all is checked
    // inside choose().
    EXPECT_FALSE(choose(id, cmd::RecipeDelete));
    // The whole list is compared, so deleting the wrong recipe or changing the order would show as
    // well.
    EXPECT_EQ(recipeNames(saved()), before);
    EXPECT_EQ(tree->Item(id), nullptr);
}

// The tree's popup carries the recipe files too: Import on the "Recipes"
// node, Export and Export as production recipe on a recipe (the production
// export is offered nowhere else).
TEST_F(RecipePopup, ExportsAndImportOfferedWhereTheTreeIsClicked)
{
    constexpr int kPump = 50001;
    app->SetProductionRecipe(true);
    QStringList written;
    // Save and open requests are both answered with "popup." plus the suffix asked for, so the
    // import finds a file that an earlier export wrote. That is why the exports come first; only
    // they are recorded in written.
    frame->SetFileAsker([&](bool save, const QString&, const QString&, const QString& suffix) {
        const QString file = path(QStringLiteral("popup.") + suffix);
        if (save)
            written << file;
        return file;
    });
    choose(kPump, cmd::ExportProductionRecipe);
    // An ASSERT, because the next line takes the entry by index.
    ASSERT_EQ(written.size(), 1);
    // The formatted 10.0 here and the plain 10 below tell the two exports apart, so a popup entry
    // wired to the wrong command would be noticed.
    EXPECT_TRUE(fileBytes(written[0]).contains("<par ipa=\"100\">10.0</par>")) << qPrintable(written[0]);
    choose(kPump, cmd::ExportRecipe);
    ASSERT_EQ(written.size(), 2);
    EXPECT_TRUE(fileBytes(written[1]).contains("<par ipa=\"100\">10</par>")) << qPrintable(written[1]);

    const int before = doc->GetParDatabase().GetRecipeCount();
    choose(CMenuTreeView::kRecipesNodeId, cmd::ImportRecipe);
    EXPECT_EQ(doc->GetParDatabase().GetRecipeCount(), before + 1);
    EXPECT_TRUE(prompt.messages.empty()) << qPrintable(prompt.messages.front().text);
}

} // namespace
