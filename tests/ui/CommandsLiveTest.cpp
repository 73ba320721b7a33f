// The main window's command table on the sample template against the drive
// simulator: each command runs through the window as a menu runs it, and
// what it did is looked for in the drive, in the saved configuration or in
// the files it wrote; the enable rules follow the document's state.
#include "device/DeviceMng.h"
#include "devui/CommSettingsDlg.h"
#include "document/DocComm.h"
#include "document/DocMenus.h"
#include "document/GridData.h"
#include "platform/Profile.h"
#include "ui/AddToRecipeDlg.h"
#include "ui/ArchiveDlg.h"
#include "ui/CommandIds.h"
#include "ui/DocLink.h"
#include "ui/MenuTreeView.h"
#include "ui/PasswordDlg.h"
#include "ui/QVNomiraView.h"

#include "UiTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

using namespace uitest;

namespace {

constexpr int kAccel = 100; // float, recipe "Pump" 10, "Fan" 30
constexpr int kDecel = 101; // float, recipe "Pump" 10, "Fan" 60
constexpr int kMinFreq = 120; // float, recipe "Pump" 20
constexpr int kAccel2 = 102; // float, in kRampsMenu, in no recipe
constexpr int kRampsMenu = 13; // lists kAccel, from access level 1
// Recipes are selected through the same menu ids as ordinary menus: this one shows the recipe
// "Pump", the next one the node that holds the recipes.
constexpr int kPump = 50001;
constexpr int kRecipesNode = 50000;

QByteArray readAll(const QString& path)
{
    // A file that is missing or cannot be opened gives an empty array, so a caller's check on the
    // content fails instead of the read.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs `act` on the first visible top-level widget of type T once the
// command's modal dialog shows; closes it when `act` leaves it open.
template <typename T> void whenShown(std::function<void(T&)> act, bool* seen = nullptr)
{
    // Owned by the application: one that never fired goes with it.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(10);
    // Shared, because the count has to live on in the connected lambda after whenShown() has
    // returned.
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, act, seen, ticks] {
        // A dialog that never shows leaves no timer behind for later tests.
        if (++*ticks > 2000) {
            // At 10 ms a tick this gives up after about 20 seconds.
            timer->stop();
            timer->deleteLater();
            return;
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dlg = qobject_cast<T*>(w);
            if (!dlg || !dlg->isVisible())
                continue;
            // Stopped before `act` runs: `act` may spin the event loop itself, as the settings
            // test does with pumpUntil(), and a live timer would then run it a second time. The
            // timer is deleted later because this lambda is still running from its signal.
            timer->stop();
            timer->deleteLater();
            if (seen)
                *seen = true;
            act(*dlg);
            // The command under test waits in the dialog's modal loop, so a dialog left open here
            // would keep run() from returning.
            if (dlg->isVisible())
                dlg->reject();
            return;
        }
    });
    timer->start();
}

// The live window with its document selected on menu 0 and its file dialog replaced. Tests go
// through select() and run(), then look at the simulator, at `asked` and `prompt`, or at the bytes
// saved() returns.
class CommandsLive : public LiveWindow {
protected:
    void SetUp() override
    {
        LiveWindow::SetUp();
        // A failed ASSERT in the base SetUp() returns from that function alone, so this one has to
        // stop by itself before it uses the window and the document.
        if (HasFatalFailure())
            return;
        menus = uidoc::Menus(doc);
        select(0);
        // Stands in for the file dialog: it notes what the command asked for and answers with
        // `answerPath`, which is empty until a test sets it.
        frame->SetFileAsker([this](bool save, const QString&, const QString& filter, const QString& suffix) {
            asked.push_back({ save, filter, suffix });
            return answerPath;
        });
    }
    void TearDown() override
    {
        // The settings test installs its dialog in a static place; clearing it here keeps it from
        // reaching the next test, even when an assertion ended the test early.
        CDeviceMng::SetConfigDialog({});
        LiveWindow::TearDown();
    }

    void select(int menuId)
    {
        menus->SelectMenu(menuId, true);
        // The rules depend on the selected menu, so the actions are refreshed with every
        // selection. A test that changes other state first can rely on this call to bring it in.
        frame->UpdateCommands();
    }
    bool run(unsigned id) { return frame->Commands().Execute(id); }
    bool saveTo(const QString& file)
    {
        // Save writes over a file that is there (Save As makes it).
        QFile(file).open(QIODevice::WriteOnly);
        // The temporary QFile above is gone by now, so the file exists, is empty and is closed
        // again when the document writes it.
        return doc->OnSaveDocument(file);
    }
    // The configuration as saved now.
    QByteArray saved()
    {
        // The same file is overwritten by every call, so a test keeps the returned bytes, not the
        // path, when it compares two states.
        const QString file = path(QStringLiteral("saved.uln"));
        EXPECT_TRUE(saveTo(file));
        return readAll(file);
    }
    QByteArray recipeOf(const QByteArray& uln, const QByteArray& name)
    {
        // Cuts from the opening tag up to, but not including, "</recipe>". With two recipes of the
        // same name the first one is taken; an unknown name gives an empty array.
        const int at = uln.indexOf("<recipe name=\"" + name + "\"");
        return at < 0 ? QByteArray() : uln.mid(at, uln.indexOf("</recipe>", at) - at);
    }

    struct Asked {
        bool save;
        QString filter;
        QString suffix;
    };
    CDocMenus* menus = nullptr;
    // One entry for each time a command asked for a file, in order; its size also tells whether a
    // file command ran at all.
    std::vector<Asked> asked;
    QString answerPath;
};

// ---------------------------------------------------------------- settings dialog

struct SettingsRow {
    unsigned id;
    // Whether the dialog opened by this command lets the protocol be edited: one command opens it
    // in full, the other keeps the protocol.
    bool protocolEditable;
};

class SettingsCommand : public CommandsLive, public ::testing::WithParamInterface<SettingsRow> { };

TEST_P(SettingsCommand, RealDialogWhileTheStatusTaskReadsThenSavedWithTheConfiguration)
{
    devui::InstallCommSettingsDialog();
    ASSERT_TRUE(connect());
    frame->StatusPoller().Stop();
    frame->StatusPoller().Start(comm, 20);
    // Two finished reads show that the task is running before the dialog opens, so a standstill
    // later on can be put down to the dialog.
    ASSERT_TRUE(pumpUntil([&] { return frame->StatusPoller().ReadCount() >= 2; }));

    bool readWhileOpen = false;
    bool protocolEditable = true;
    bool seen = false;
    whenShown<CCommSettingsDlg>(
        [&](CCommSettingsDlg& dlg) {
            protocolEditable = dlg.Protocol()->isEnabled();
            // Both counts are taken with the dialog already open. Three more reads must finish,
            // and the simulator must have received at least one new request, which shows that the
            // reads still go out to the drive.
            const int reads = frame->StatusPoller().ReadCount();
            const uint64_t requests = sim.core.requestCount();
            readWhileOpen = pumpUntil([&] {
                return frame->StatusPoller().ReadCount() >= reads + 3 && sim.core.requestCount() > requests;
            });
            dlg.Node()->setValue(1);
            dlg.TimeOut()->setValue(750);
            dlg.OkButton()->click();
        },
        &seen);
    // Returns once the dialog is closed, so the locals the lambda holds by reference are still
    // alive while it runs.
    ASSERT_TRUE(run(GetParam().id));
    ASSERT_TRUE(seen) << "the command opened the settings dialog";
    EXPECT_TRUE(readWhileOpen) << "the status task waited for the dialog";
    EXPECT_EQ(protocolEditable, GetParam().protocolEditable);
    // Timeout 750 is the one visible change. The node is set to the 1 expected here, and the port
    // is whatever the simulator's server listens on in this run.
    const QString expected = QStringLiteral("ModbusTCP:1,750#TCPIP:127.0.0.1,%1").arg(sim.server->port());
    EXPECT_EQ(comm->GetCommString(), expected);
    EXPECT_TRUE(comm->IsConnected()) << "the live connection stays";
    EXPECT_TRUE(saved().contains(("connection=\"" + expected + "\"").toUtf8()));
}

INSTANTIATE_TEST_SUITE_P(Commands, SettingsCommand,
    ::testing::Values(SettingsRow { cmd::CommSettings, true }, SettingsRow { cmd::ConfigProtocol, false }));

// ---------------------------------------------------------------- rules

// The enabled state of the commands of this file in each state of a
// session: rows the states, a column each command.
struct RuleRow {
    const char* what;
    int menuId;
    bool connect;
    bool production;
    const char* forbidden; // override by name, false
    // Two columns stand for two commands: `settings` also covers ConfigProtocol, and
    // `deleteFromRecipe` also covers SetRecipeValues.
    bool settings, password, exportRecipe, exportProduction, importRecipe, writeRecipe, deleteFromRecipe,
        writeDefaults;
};

void PrintTo(const RuleRow& r, std::ostream* os)
{
    *os << r.what;
}

class CommandRules : public CommandsLive, public ::testing::WithParamInterface<RuleRow> { };

TEST_P(CommandRules, FollowTheState)
{
    const RuleRow& r = GetParam();
    if (r.connect)
        ASSERT_TRUE(connect());
    app->SetProductionRecipe(r.production);
    if (r.forbidden)
        ASSERT_TRUE(frame->EnableCommandByName(QString::fromLatin1(r.forbidden), false));
    // Selected last, because select() refreshes the actions: connection, production flag and
    // override must be in place before the check of the action further down.
    select(r.menuId);
    using namespace cmd;
    CCommandTable& t = frame->Commands();
    EXPECT_EQ(t.IsEnabled(CommSettings), r.settings);
    EXPECT_EQ(t.IsEnabled(ConfigProtocol), r.settings);
    EXPECT_EQ(t.IsEnabled(Password), r.password);
    EXPECT_EQ(t.IsEnabled(ExportRecipe), r.exportRecipe);
    EXPECT_EQ(t.IsEnabled(ExportProductionRecipe), r.exportProduction);
    EXPECT_EQ(t.IsEnabled(ImportRecipe), r.importRecipe);
    EXPECT_EQ(t.IsEnabled(WriteRecipeValues), r.writeRecipe);
    EXPECT_EQ(t.IsEnabled(DeleteFromRecipe), r.deleteFromRecipe);
    EXPECT_EQ(t.IsEnabled(SetRecipeValues), r.deleteFromRecipe);
    EXPECT_EQ(t.IsEnabled(WriteDefaults), r.writeDefaults);
    EXPECT_EQ(t.Action(ExportRecipe)->isEnabled(), r.exportRecipe) << "the action follows the rule";
    // Automation's ExePrgCommand goes the same way.
    EXPECT_EQ(frame->SendCommand(int(ExportRecipe)), true);
    // SendCommand() answers true for a disabled command too, so the answer proves nothing; whether
    // the export got as far as asking for a file does.
    EXPECT_EQ(asked.size(), r.exportRecipe ? 1u : 0u) << "only an enabled command runs";
    // Commands without a handler stay off whatever the state.
    for (unsigned id : { 57634u, 57637u, 32819u, 33031u })
        EXPECT_FALSE(t.IsEnabled(id)) << id;
}

// Read in pairs, the rows show what each condition adds. Export and delete need a shown recipe but
// no connection, import needs the recipes node, and production export needs the production flag as
// well. The two write commands need a connection. In the last row the override takes away
// WriteRecipeValues, while WriteDefaults stays on.
INSTANTIATE_TEST_SUITE_P(States, CommandRules,
    ::testing::Values(RuleRow { "offline, a menu", 0, false, false, nullptr, true, true, false, false, false,
                          false, false, false },
        RuleRow { "offline, the recipes node", kRecipesNode, false, false, nullptr, true, true, false, false,
            true, false, false, false },
        RuleRow { "offline, a recipe", kPump, false, false, nullptr, true, true, true, false, false, false,
            true, false },
        RuleRow { "offline, a recipe, production recipes", kPump, false, true, nullptr, true, true, true,
            true, false, false, true, false },
        RuleRow { "connected, a menu", 0, true, false, nullptr, true, true, false, false, false, false, false,
            true },
        RuleRow { "connected, the recipes node", kRecipesNode, true, false, nullptr, true, true, false, false,
            true, true, false, true },
        RuleRow { "connected, a recipe", kPump, true, true, nullptr, true, true, true, true, false, true,
            true, true },
        RuleRow { "connected, a recipe, writing recipes forbidden", kPump, true, false, "ParamWriteRecipe",
            true, true, true, false, false, false, true, true }));

TEST_F(CommandsLive, WithoutAConfigurationTheRecipeCommandsAreOff)
{
    doc->SetModifiedFlag(false);
    ASSERT_NE(app->OnFileNew(), nullptr);
    // The frame has to be tied to the new document before the update, since the rules checked
    // below are about that document's state.
    frame->BindDocument();
    frame->UpdateCommands();
    using namespace cmd;
    CCommandTable& t = frame->Commands();
    // The settings and the password stay with the database the document
    // keeps; the recipe commands need a configuration.
    for (unsigned id : { ExportRecipe, ExportProductionRecipe, ImportRecipe, WriteRecipeValues,
             DeleteFromRecipe, SetRecipeValues })
        EXPECT_FALSE(t.IsEnabled(id)) << id;
    for (unsigned id : { ImportConfiguration, ExportConfiguration, SelectNew, FileOpen })
        EXPECT_TRUE(t.IsEnabled(id)) << id;
}

// The test runs the same check twice, on the sample template and on a copy with one command cut
// out, so the missing command is the one difference that can turn the rule off.
TEST_F(CommandsLive, LoadDefaultsOnlyWithTheTemplatesCommand)
{
    ASSERT_TRUE(connect());
    frame->UpdateCommands();
    EXPECT_TRUE(frame->Commands().IsEnabled(cmd::LoadDefaults));

    // The same template without its load-defaults command.
    const QString copy = path(QStringLiteral("catalog/Ulvek/ULV400/ULV400.qvt"));
    QByteArray text = readAll(sampleTemplate());
    const int at = text.indexOf("<syspar name=\"LOADDEF\"");
    // The sample must hold the command; otherwise there would be nothing to cut and the second
    // half would prove nothing.
    ASSERT_GE(at, 0);
    // Removes the whole element, its closing "/>" included: with the tag at 100 and "/>" at 140,
    // the length is 140 + 2 - 100 = 42 bytes.
    text.remove(at, text.indexOf("/>", at) + 2 - at);
    // Opening a QFile for writing creates the file but not its folders.
    QDir().mkpath(QFileInfo(copy).absolutePath());
    QFile f(copy);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    // Closed before the document is opened, so that the written text is on disk and not still in
    // the buffer.
    f.close();
    doc->SetModifiedFlag(false);
    ASSERT_NE(app->OpenDocumentFile(copy), nullptr);
    bind(frame->BindDocument());
    ASSERT_TRUE(connect());
    frame->UpdateCommands();
    EXPECT_FALSE(frame->Commands().IsEnabled(cmd::LoadDefaults));
    // Automation's LoadDefValues and ExePrgCommand go through the same rule:
    // nothing runs, nothing is asked.
    const size_t before = prompt.messages.size();
    EXPECT_TRUE(frame->SendCommand(int(cmd::LoadDefaults)));
    EXPECT_EQ(prompt.messages.size(), before);
}

// ---------------------------------------------------------------- keys and menus

TEST_F(CommandsLive, KeysOnlyForCommandsThatRunAndTheServiceMenuFifth)
{
    using namespace cmd;
    CCommandTable& t = frame->Commands();
    for (unsigned id : { 57634u, 57635u, 57637u, 57643u, 32792u, 32800u, 57680u, GoBack })
        EXPECT_TRUE(t.Action(id)->shortcut().isEmpty()) << id << " has no handler and takes no key";
    EXPECT_EQ(t.Action(ViewMenu)->shortcut(), QKeySequence(Qt::ALT | Qt::Key_7));
    EXPECT_EQ(t.Action(ViewMonitor)->shortcut(), QKeySequence(Qt::ALT | Qt::Key_9));
    EXPECT_EQ(t.Action(FileNew)->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
    EXPECT_EQ(t.Action(DeleteFromRecipe)->shortcut(), QKeySequence(QStringLiteral("Ctrl+D")));
    EXPECT_EQ(t.Action(DeviceManual)->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_FALSE(t.IsEnabled(DeviceManual)) << "the sample template has no HTML manual";
    // Every key belongs to one command.
    QHash<QKeySequence, unsigned> keys;
    for (const CCommandTable::Command& c : t.Commands()) {
        if (c.action->shortcut().isEmpty())
            continue;
        EXPECT_FALSE(keys.contains(c.action->shortcut()))
            << c.action->shortcut().toString().toStdString() << ": " << keys.value(c.action->shortcut())
            << " and " << c.id;
        keys.insert(c.action->shortcut(), c.id);
    }
    const QList<QAction*> menus = frame->menuBar()->actions();
    // Guards the index below; position 4 counted from zero is the fifth menu.
    ASSERT_GE(menus.size(), 6);
    EXPECT_EQ(menus[4]->menu(), reinterpret_cast<QMenu*>(frame->ServiceMenu()));
    EXPECT_EQ(menus[4]->text(), QStringLiteral("&Service"));
}

TEST_F(CommandsLive, GridPopupsFollowTheShownList)
{
    using namespace cmd;
    // The popup's actions carry their command id as data. A separator has none and would show up
    // as 0, so the exact lists below also say that there are no separators.
    const auto ids = [](QMenu* menu) {
        std::vector<unsigned> out;
        for (QAction* a : menu->actions())
            out.push_back(a->data().toUInt());
        return out;
    };
    // Row -1 stands for the header. The column asked for is remembered by the frame, and
    // HideColumn works on it later.
    QMenu* popup = frame->GridPopup(-1, 2, false);
    EXPECT_EQ(frame->HeaderColumn(), 2);
    EXPECT_EQ(ids(popup).front(), HideColumn);
    popup = frame->GridPopup(0, 1, false);
    EXPECT_EQ(popup->objectName(), QStringLiteral("parPopup"));
    EXPECT_EQ(ids(popup), (std::vector<unsigned> { Properties, AddToRecipe }));
    select(kPump);
    // The same call as above now gives another popup, because a recipe is shown instead of a menu.
    popup = frame->GridPopup(0, 1, false);
    EXPECT_EQ(popup->objectName(), QStringLiteral("recipeParPopup"));
    EXPECT_EQ(ids(popup).back(), DeleteFromRecipe);
    EXPECT_EQ(ids(popup), (std::vector<unsigned> { Properties, SetRecipeValues, DeleteFromRecipe }));
}

// ---------------------------------------------------------------- recipes

TEST_F(CommandsLive, WriteRecipeValuesReachesTheDrive)
{
    ASSERT_TRUE(connect());
    // The starting value 1 differs from the recipe's 10, 10 and 20, so a match below can come only
    // from the write.
    sim.SetNumber(kAccel, 1);
    sim.SetNumber(kDecel, 1);
    sim.SetNumber(kMinFreq, 1);
    select(kPump);
    ASSERT_TRUE(run(cmd::WriteRecipeValues));
    EXPECT_EQ(sim.Number(kAccel), 10.0);
    EXPECT_EQ(sim.Number(kDecel), 10.0);
    EXPECT_EQ(sim.Number(kMinFreq), 20.0);
}

// The Parameters menu, opened as the user opens it: the commands' states
// brought up to date.
QMenu* parametersMenu(CMainFrame& frame)
{
    for (QAction* a : frame.menuBar()->actions()) {
        if (a->menu() && a->text() == QStringLiteral("&Parameters")) {
            // The signal alone makes the window refresh the commands, with no menu put on the
            // screen.
            emit a->menu()->aboutToShow();
            return a->menu();
        }
    }
    return nullptr;
}

// Chooses command `id` in `menu` as a click on its item does; false when the
// menu does not offer it enabled.
bool choose(QMenu* menu, CCommandTable& commands, unsigned id)
{
    QAction* action = commands.Action(id);
    // The menu holds the table's own QAction objects, so comparing pointers is enough. A null
    // `menu`, as parametersMenu() gives when it finds none, ends in false too.
    if (!menu || !action || !menu->actions().contains(action) || !action->isEnabled())
        return false;
    action->trigger();
    return true;
}

// The road of a recipe walked with menus and keys alone: Ctrl+A adds a
// parameter to the recipe, the values are typed into the grid and taken
// into the recipe with Set recipe values, one more is typed into the Recipe
// value column, Ctrl+D takes an item out, and Write recipe values brings the
// recipe to the drive.
TEST_F(CommandsLive, RecipeIsFilledAndWrittenWithMenusAndKeysAlone)
{
    using namespace cmd;
    QMenu* params = parametersMenu(*frame);
    ASSERT_NE(params, nullptr);
    for (unsigned id : { AddToRecipe, DeleteFromRecipe, SetRecipeValues, WriteRecipeValues })
        EXPECT_TRUE(params->actions().contains(frame->Commands().Action(id))) << id << " is in the menu";

    // The ramps menu lists its parameters from access level 1, so the level is raised before the
    // menu is selected.
    menus->SetAccessLevel(1);
    select(kRampsMenu);
    ASSERT_GE(rowOf(kAccel2), 0);
    // These two change the configuration's values, not the recipe's; Set recipe values carries
    // them over into the recipe further down.
    editValue(rowOf(kAccel), QStringLiteral("12.5"));
    editValue(rowOf(kAccel2), QStringLiteral("33"));
    frame->activateWindow();
    // Qt delivers shortcuts to the active window, and activation is granted by the window system
    // some time after the request, so the test waits for it.
    ASSERT_TRUE(pumpUntil([&] { return frame->isActiveWindow(); }));

    // Ctrl+A: the add-to-recipe dialog; its first line is Pump.
    view->Table()->selectRow(rowOf(kAccel2));
    view->Table()->setFocus();
    frame->UpdateCommands();
    // The last choice is kept outside any one dialog, so it is set back here and does not depend
    // on what ran before.
    CDlgAddToRecipe::SetLastChoice(0);
    // Hides the fixture's `asked`: in this test the name is a flag for the dialog, not the list of
    // file questions.
    bool asked = false;
    whenShown<CDlgAddToRecipe>(
        [](CDlgAddToRecipe& dlg) {
            dlg.findChild<QListWidget*>(QStringLiteral("recipes"))->setCurrentRow(0);
            dlg.accept();
        },
        &asked);
    QTest::keySequence(frame.get(), QKeySequence(QStringLiteral("Ctrl+A")));
    ASSERT_TRUE(pumpUntil([&] { return asked; }));
    // An assertion that ends the test, because the later steps look up this item's row and value
    // in the recipe.
    ASSERT_NE(doc->GetParDatabase().FindRecipeItem(kPump, kAccel2), nullptr) << "Ctrl+A added to Pump";

    // The recipe shown: Set recipe values from the menu takes the values.
    select(kPump);
    ASSERT_GE(rowOf(kAccel2), 0) << "the recipe lists the added parameter";
    ASSERT_TRUE(choose(parametersMenu(*frame), frame->Commands(), SetRecipeValues));
    EXPECT_EQ(view->Model().data(cell(rowOf(kAccel), gridcol::Default)).toString(), QStringLiteral("12.5"))
        << "the Recipe value column shows the recipe's new value";

    // The Recipe value column takes a value typed into it, within the
    // limits (0.1 .. 3600); a refused text leaves the item as it was.
    const auto typeRecipeValue = [this](int ipa, const QString& text) {
        const QModelIndex index = cell(rowOf(ipa), gridcol::Default);
        view->Table()->setCurrentIndex(index);
        view->Table()->edit(index);
        // indexWidget() returns the open editor of the cell, or null when the cell refused to be
        // edited, which the lambda reports as false.
        auto* editor = qobject_cast<QLineEdit*>(view->Table()->indexWidget(index));
        if (!editor)
            return false;
        editor->setText(text);
        // Commits the text as leaving the cell would; until then the recipe still holds the old
        // value.
        view->EndCellEditing();
        return true;
    };
    ASSERT_TRUE(typeRecipeValue(kDecel, QStringLiteral("7.5"))) << "the Recipe value cell opens an editor";
    EXPECT_EQ(doc->GetParDatabase().FindRecipeItem(kPump, kDecel)->value, 7.5);
    // 5000 lies above the upper limit of 3600 and "abc" is no number. After either one the item
    // must still hold 7.5 and a new message must have appeared.
    for (const char* refused : { "5000", "abc" }) {
        const size_t told = prompt.messages.size();
        ASSERT_TRUE(typeRecipeValue(kDecel, QString::fromLatin1(refused)));
        EXPECT_EQ(doc->GetParDatabase().FindRecipeItem(kPump, kDecel)->value, 7.5) << refused;
        EXPECT_GT(prompt.messages.size(), told) << refused << " is refused with a word";
    }
    EXPECT_EQ(view->Model().data(cell(rowOf(kDecel), gridcol::Default)).toString(), QStringLiteral("7.5"));

    // Ctrl+D takes the selected item out of the recipe.
    frame->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return frame->isActiveWindow(); }));
    // Delete from recipe works on the selection, so what the cell edits left selected is dropped
    // first and the row of kMinFreq stands alone.
    view->Table()->clearSelection();
    view->Table()->selectRow(rowOf(kMinFreq));
    view->Table()->setFocus();
    frame->UpdateCommands();
    QTest::keySequence(frame.get(), QKeySequence(QStringLiteral("Ctrl+D")));
    EXPECT_EQ(doc->GetParDatabase().FindRecipeItem(kPump, kMinFreq), nullptr) << "Ctrl+D deleted the item";
    for (int ipa : { kAccel, kAccel2, kDecel })
        EXPECT_NE(doc->GetParDatabase().FindRecipeItem(kPump, ipa), nullptr) << ipa << " stays";

    // Write recipe values from the menu: the recipe reaches the drive, the
    // item taken out does not.
    ASSERT_TRUE(connect());
    // Set after connecting and just before the write: a value other than 1 afterwards was put
    // there by the command.
    for (int ipa : { kAccel, kAccel2, kDecel, kMinFreq })
        sim.SetNumber(ipa, 1);
    const size_t before = prompt.messages.size();
    ASSERT_TRUE(choose(parametersMenu(*frame), frame->Commands(), WriteRecipeValues));
    ASSERT_GT(prompt.messages.size(), before);
    // The message at `before` is the first one the write command raised, that is its question. No
    // answer is queued, and the write goes ahead.
    EXPECT_TRUE(prompt.messages[before].text.contains(QStringLiteral("recipe values")));
    EXPECT_EQ(sim.Number(kAccel), 12.5);
    EXPECT_EQ(sim.Number(kAccel2), 33.0);
    EXPECT_EQ(sim.Number(kDecel), 7.5) << "the value typed into the Recipe value column";
    // Had the item still been in the recipe, the drive would hold its 20 here.
    EXPECT_EQ(sim.Number(kMinFreq), 1.0);
}

// Each write command asks its own question, whatever list is shown; No
// leaves the drive as it was.
struct QuestionRow {
    // Used as the test's name, so it keeps to letters, digits and underscores.
    const char* what;
    int menuId;
    unsigned command;
    // A part of the text is enough; the rest of the message may be worded freely.
    const char* question;
};

void PrintTo(const QuestionRow& r, std::ostream* os)
{
    *os << r.what;
}

class WriteQuestion : public CommandsLive, public ::testing::WithParamInterface<QuestionRow> { };

TEST_P(WriteQuestion, IsTheCommandsOwn)
{
    const QuestionRow& r = GetParam();
    ASSERT_TRUE(connect());
    sim.SetNumber(kAccel, 1);
    select(r.menuId);
    // Queued before the command starts, because the question is asked and answered inside
    // choose().
    prompt.answers.push_back(mb::IdNo);
    ASSERT_TRUE(choose(parametersMenu(*frame), frame->Commands(), r.command));
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_TRUE(prompt.messages[0].text.contains(QString::fromLatin1(r.question)))
        << qPrintable(prompt.messages[0].text);
    EXPECT_EQ(sim.Number(kAccel), 1.0) << "No wrote nothing";
}

// Each command is tried with a recipe shown and on the recipes node. A question chosen by the
// shown list instead of by the command would fail in the two rows where defaults are written.
INSTANTIATE_TEST_SUITE_P(Commands, WriteQuestion,
    ::testing::Values(
        QuestionRow { "defaults_with_a_recipe_shown", kPump, cmd::WriteDefaults, "default value" },
        QuestionRow { "defaults_on_the_recipes_node", kRecipesNode, cmd::WriteDefaults, "default value" },
        QuestionRow { "recipe_with_a_recipe_shown", kPump, cmd::WriteRecipeValues, "recipe values" },
        QuestionRow { "recipe_on_the_recipes_node", kRecipesNode, cmd::WriteRecipeValues, "recipe values" }),
    [](const ::testing::TestParamInfo<QuestionRow>& info) { return std::string(info.param.what); });

TEST_F(CommandsLive, RecipeExportedThenImportedComesBackAsASecondRecipe)
{
    select(kPump);
    answerPath = path(QStringLiteral("pump.qvr"));
    ASSERT_TRUE(run(cmd::ExportRecipe));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].save);
    EXPECT_EQ(asked[0].suffix, QStringLiteral("qvr"));
    const QByteArray file = readAll(answerPath);
    ASSERT_FALSE(file.isEmpty()) << "the recipe file was written";
    // 100 and 120 are kAccel and kMinFreq, two of the parameters in "Pump".
    EXPECT_TRUE(file.contains("ipa=\"100\"") && file.contains("ipa=\"120\"")) << file.constData();

    const int before = int(doc->GetParDatabase().GetRecipeCount());
    // Import is enabled on the recipes node, not on a single recipe. `answerPath` is left alone,
    // so the import reads the file just exported.
    select(kRecipesNode);
    ASSERT_TRUE(run(cmd::ImportRecipe));
    EXPECT_FALSE(asked.back().save);
    EXPECT_EQ(int(doc->GetParDatabase().GetRecipeCount()), before + 1);
    EXPECT_TRUE(prompt.messages.empty()) << qPrintable(prompt.messages.front().text);
    // The name is not made unique: the imported recipe stands beside the first one, and both are
    // saved as "Pump".
    EXPECT_EQ(saved().count("<recipe name=\"Pump\""), 2);
}

TEST_F(CommandsLive, RefusedRecipeFilesAreToldWithThePath)
{
    // A recipe file that cannot be written.
    select(kPump);
    answerPath = path(QStringLiteral("missing/folder/pump.qvr"));
    // run() answers true although the export fails: it tells that the command ran, and the failure
    // shows up as a message.
    ASSERT_TRUE(run(cmd::ExportRecipe));
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_TRUE(prompt.messages[0].text.contains(QDir::toNativeSeparators(answerPath)))
        << qPrintable(prompt.messages[0].text);

    answerPath = path(QStringLiteral("broken.qvr"));
    QFile broken(answerPath);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Neither element is closed, so the file cannot be read as well-formed XML.
    broken.write("<recipes><recipe name=\"x\">");
    broken.close();
    const size_t before = prompt.messages.size();
    select(kRecipesNode);
    ASSERT_TRUE(run(cmd::ImportRecipe));
    ASSERT_GT(prompt.messages.size(), before);
    bool named = false;
    // The refusal may take more than one message; it is enough that one of them holds the path.
    // Messages from the failed export before are left out by starting at `before`.
    for (size_t i = before; i < prompt.messages.size(); ++i)
        named = named || prompt.messages[i].text.contains(QDir::toNativeSeparators(answerPath));
    EXPECT_TRUE(named) << "a refused import names the file";
}

TEST_F(CommandsLive, DeleteFromRecipeAndSetRecipeValuesGoIntoTheSavedConfiguration)
{
    select(kPump);
    const int row = rowOf(kMinFreq);
    ASSERT_GE(row, 0);
    view->Table()->selectRow(row);
    ASSERT_TRUE(run(cmd::DeleteFromRecipe));
    // rowOf() gives -1 for a parameter that is not in the shown list.
    EXPECT_EQ(rowOf(kMinFreq), -1) << "the grid shows the recipe without it";
    QByteArray pump = recipeOf(saved(), "Pump");
    ASSERT_FALSE(pump.isEmpty());
    EXPECT_FALSE(pump.contains("ipa=\"120\""));
    EXPECT_TRUE(pump.contains("ipa=\"100\""));

    // The configuration's value of the acceleration becomes the recipe's.
    menus->SetAccessLevel(1);
    select(kRampsMenu);
    ASSERT_GE(rowOf(kAccel), 0);
    editValue(rowOf(kAccel), QStringLiteral("12.5"));
    // The edit was made in the ramps menu, while the command works on the shown recipe, so the
    // recipe is selected again before it runs.
    select(kPump);
    ASSERT_TRUE(run(cmd::SetRecipeValues));
    // Saved a second time, since the first bytes were taken before the values were set.
    pump = recipeOf(saved(), "Pump");
    EXPECT_TRUE(pump.contains("<par ipa=\"100\">12.5</par>")) << pump.constData();
}

// ---------------------------------------------------------------- columns

TEST_F(CommandsLive, HiddenColumnStaysHiddenAndIsKeptInTheProfile)
{
    const int column = view->Model().ColumnPosition(gridcol::Value);
    ASSERT_GE(column, 0);
    // The popup itself is not used; the call is what tells the frame which column HideColumn is to
    // hide.
    frame->GridPopup(-1, column, false);
    ASSERT_TRUE(run(cmd::HideColumn));
    EXPECT_TRUE(view->Table()->isColumnHidden(column));
    // Filled with 1, so a 0 at the column's place can come only from the stored settings.
    std::vector<int> flags(32, 1);
    CQVNomiraDoc::LoadShowColumns(flags, true);
    ASSERT_GT(flags.size(), size_t(column));
    EXPECT_EQ(flags[size_t(column)], 0);
    view->RebuildGrid();
    EXPECT_TRUE(view->Table()->isColumnHidden(column)) << "a rebuilt grid keeps it hidden";
    // Checks a neighbour so that hiding everything would not pass; column 1 is looked at when the
    // hidden one is column 0.
    EXPECT_FALSE(view->Table()->isColumnHidden(column == 0 ? 1 : 0));
    EXPECT_TRUE(readAll(path(QStringLiteral("appdata/Ulvek_Nomira.ini"))).contains("ShowCol"));
}

// ---------------------------------------------------------------- dialogs

TEST_F(CommandsLive, ExportConfigurationWritesTheArchive)
{
    const QString uln = path(QStringLiteral("plant.uln"));
    // The configuration has to be on disk first, because the archive dialog is given a path and
    // not the open document.
    ASSERT_TRUE(saveTo(uln));
    const QString out = path(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    bool seen = false;
    whenShown<CArchiveDlg>(
        [&](CArchiveDlg& dlg) {
            EXPECT_TRUE(dlg.IsExport());
            dlg.SetInputPath(uln);
            dlg.SetOutputFolder(out);
            // Runs the export while the dialog is open. Should the dialog stay open afterwards,
            // whenShown() closes it.
            EXPECT_TRUE(dlg.Run());
        },
        &seen);
    ASSERT_TRUE(run(cmd::ExportConfiguration));
    EXPECT_TRUE(seen);
    const QByteArray zip = readAll(out + QStringLiteral("/plant.zip"));
    // A ZIP archive starts with these four bytes, the signature of its first local file header.
    // The entry names stand uncompressed in the archive, so they can be searched for in the raw
    // bytes.
    EXPECT_TRUE(zip.startsWith("PK\x03\x04"));
    EXPECT_TRUE(zip.contains("plant.uln") && zip.contains("ULV400.qvt"));

    whenShown<CArchiveDlg>([&](CArchiveDlg& dlg) { EXPECT_FALSE(dlg.IsExport()); }, &seen);
    // Still true from the export. Clearing it after whenShown() is early enough, as the timer
    // cannot fire before run() enters an event loop.
    seen = false;
    ASSERT_TRUE(run(cmd::ImportConfiguration));
    EXPECT_TRUE(seen);
}

TEST_F(CommandsLive, PasswordRaisesTheAccessLevelAndTheGridShowsIt)
{
    // The sample starts at level 0, so the 2 below is the work of the dialog.
    ASSERT_EQ(menus->GetAccessLevel(), 0);
    bool seen = false;
    whenShown<CPasswordDlg>(
        [&](CPasswordDlg& dlg) {
            // Looked up by its text and not by position, so the order of the list does not matter
            // here.
            dlg.Levels()->setCurrentIndex(dlg.Levels()->findText(QStringLiteral("2 - Service")));
            dlg.PasswordEdit()->setText(QStringLiteral("2000"));
            dlg.accept();
        },
        &seen);
    ASSERT_TRUE(run(cmd::Password));
    EXPECT_TRUE(seen);
    EXPECT_EQ(menus->GetAccessLevel(), 2);
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(prompt.messages.empty()) << qPrintable(prompt.messages.front().text);
}

// ---------------------------------------------------------------- recent files

TEST_F(CommandsLive, RecentFileOpensThatFile)
{
    const QString first = path(QStringLiteral("first.uln"));
    const QString second = path(QStringLiteral("second.uln"));
    ASSERT_TRUE(saveTo(first));
    ASSERT_TRUE(saveTo(second));
    ASSERT_NE(app->OpenDocumentFile(first), nullptr);
    ASSERT_NE(app->OpenDocumentFile(second), nullptr);
    // Two documents were opened in a row; the frame is tied to the last one, so finding
    // "first.uln" at the end means that the command really switched.
    frame->BindDocument();
    const QStringList recent = app->RecentFiles();
    ASSERT_GE(recent.size(), 2);
    // The position is looked up by absolute path, since it depends on what else the list holds.
    const int at = int(recent.indexOf(QFileInfo(first).absoluteFilePath()));
    ASSERT_GE(at, 0) << qPrintable(recent.join(u'\n'));
    frame->UpdateCommands();
    // The slot just past the end must be off: with 2 recent files, that is RecentFile1 + 2.
    EXPECT_FALSE(frame->Commands().IsEnabled(cmd::RecentFile1 + unsigned(recent.size())));
    ASSERT_TRUE(run(cmd::RecentFile1 + unsigned(at)));
    ASSERT_NE(frame->Document(), nullptr);
    // Asked of the frame and not of `doc`, because the command has replaced the document the
    // fixture began with.
    EXPECT_EQ(QFileInfo(frame->Document()->GetPathName()).fileName(), QStringLiteral("first.uln"));
}

} // namespace
