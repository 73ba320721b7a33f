// The template's custom commands in the main window: the update functions'
// answers as enabled and checked states, and on the real window against the
// drive simulator the Service menu's items and the device toolbar's buttons
// a template brings, run through its scripts and the command table, and
// taken away exactly when another document begins.
#include "ui/UserCommands.h"
#include "ui/CommandIds.h"
#include "ui/ServiceMenu.h"

#include "UiTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QImage>
#include <QMenu>
#include <QRegularExpression>
#include <QToolBar>

using namespace uitest;

namespace {

// ---------------------------------------------------------------- update rule

struct StateRow {
    // Label of the case; PrintTo shows it when a case fails.
    const char* what;
    // False stands both for a command without an update function and for a function that failed;
    // the result is then left empty.
    bool called;
    Variant result;
    // A set flag says whether the answer decides that property at all. With setEnabled or
    // setChecked false, the value next to it is a filler that the test does not compare.
    bool setEnabled, enabled, setChecked, checked;
};

// GoogleTest finds this overload through the type's namespace and prints the label; without it a
// failing case would show the raw bytes of the struct.
void PrintTo(const StateRow& r, std::ostream* os)
{
    *os << r.what;
}

class UpdateRule : public ::testing::TestWithParam<StateRow> { };

TEST_P(UpdateRule, AnswerGivesTheState)
{
    const StateRow& r = GetParam();
    const usercmd::State s = usercmd::StateOf(r.called, r.result);
    EXPECT_EQ(s.setEnabled, r.setEnabled);
    // When the answer leaves a property alone, its value carries no meaning, so only the flag is
    // checked.
    if (s.setEnabled)
        EXPECT_EQ(s.enabled, r.enabled);
    EXPECT_EQ(s.setChecked, r.setChecked);
    if (s.setChecked)
        EXPECT_EQ(s.checked, r.checked);
}

// Bit 0 of the answer means enabled and bit 16 checked: 0x10001 sets both, 0x10000 is checked but
// disabled, 1 is enabled and unchecked. Text is read as a number, so "65537" equals 0x10001.
// EMPTY, NULL and ERROR count as 0, which disables and unchecks. Without an answer the item is
// enabled and its check is left alone, while -1 and text that is no number change neither
// property.
INSTANTIATE_TEST_SUITE_P(Answers, UpdateRule,
    ::testing::Values(
        StateRow { "no update function or a failed call", false, Variant(), true, true, false, false },
        StateRow { "EMPTY", true, Variant(), true, false, true, false },
        StateRow { "NULL", true, Variant::null(), true, false, true, false },
        StateRow { "ERROR", true, Variant::error(5), true, false, true, false },
        StateRow { "0x10001", true, Variant(uint32_t(0x10001)), true, true, true, true },
        StateRow { "0x10000", true, Variant(uint32_t(0x10000)), true, false, true, true },
        StateRow { "1 as I4", true, Variant(int32_t(1)), true, true, true, false },
        StateRow { "text 65537", true, Variant(QStringLiteral("65537")), true, true, true, true },
        StateRow { "text abc leaves it", true, Variant(QStringLiteral("abc")), false, false, false, false },
        StateRow { "-1 leaves it", true, Variant(int32_t(-1)), false, false, false, false }));

// ---------------------------------------------------------------- pictures

TEST(UserCommandIcons, DigitsFilesAndRefusals)
{
    QTemporaryDir dir;
    // A valid picture of ordinary size, saved both inside and outside the folder, so that a
    // refusal of the outside copy can only come from its place.
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(qRgb(192, 192, 192));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("Pics"))));
    ASSERT_TRUE(small.save(dir.filePath(QStringLiteral("Pics/ok.png"))));
    // Only the width passes the limit of 256; the height of 20 is well within it.
    QImage big(300, 20, QImage::Format_RGB32);
    big.fill(Qt::red);
    ASSERT_TRUE(big.save(dir.filePath(QStringLiteral("big.png"))));
    // The name ends like a picture but the content is plain text, so the loading itself has to
    // fail.
    QFile notImage(dir.filePath(QStringLiteral("text.png")));
    ASSERT_TRUE(notImage.open(QIODevice::WriteOnly));
    notImage.write("not a picture");
    notImage.close();
    // A second temporary folder, created beside the first one, which lets a path starting with ../
    // reach a file that really exists.
    QTemporaryDir outside;
    ASSERT_TRUE(small.save(outside.filePath(QStringLiteral("out.png"))));

    EXPECT_FALSE(usercmd::IconOf(QStringLiteral("136"), dir.path()).isNull()) << "a number is our picture";
    EXPECT_FALSE(usercmd::IconOf(QStringLiteral("pics\\OK.png"), dir.path()).isNull())
        << "Windows separators and letter case are looked up";
    EXPECT_TRUE(usercmd::IconOf(QStringLiteral("136a"), dir.path()).isNull()) << "not digits: a file name";
    EXPECT_TRUE(usercmd::IconOf(QStringLiteral("big.png"), dir.path()).isNull()) << "over 256 pixels";
    EXPECT_TRUE(usercmd::IconOf(QStringLiteral("text.png"), dir.path()).isNull());
    EXPECT_TRUE(
        usercmd::IconOf(QStringLiteral("../") + QFileInfo(outside.path()).fileName() + "/out.png", dir.path())
            .isNull())
        << "outside the template folder";
    // The same existing picture by its absolute path, which must not get round the folder rule
    // either.
    EXPECT_TRUE(usercmd::IconOf(outside.filePath(QStringLiteral("out.png")), dir.path()).isNull());
    EXPECT_TRUE(usercmd::IconOf(QString(), dir.path()).isNull());
}

// ---------------------------------------------------------------- the window

constexpr int kKeypadRef = 63; // float, writable
constexpr int kDcBus = 10; // read-only

// The script behind the commands below. The 63 in boost is kKeypadRef, and the two must stay
// equal. boostState hands back the global variable "state", so a test picks the update answer by
// setting that variable. fails throws, and serves as both handler and update function of one
// command.
constexpr const char* kScript = R"(
function boost() { app.put_Par(63, 12.5); }
function boostState() { return app.GetGlobalVar("state"); }
function fails() { throw "no"; }
)";

// Takes the place of the template's closing deviceconfig tag and therefore ends with that tag
// itself. The four entries include the separator, which is why the tests wait for a count of 4.
// The number in cmd is the program's own Read all command, compared with cmd::ReadAllMenu below.
constexpr const char* kCommands = R"(
    <customcommands>
      <customcommand caption="Boost" handler="boost" updatehandler="boostState" icon="7" style="check"/>
      <separator/>
      <customcommand caption="Read all" cmd="32831" icon="Pics/read.png"/>
      <customcommand caption="Broken" handler="fails" updatehandler="fails" icon="nothere.png"/>
    </customcommands>
  </deviceconfig>)";

// Runs the window on a private copy of the sample catalog whose ULV400 template carries this
// suite's script and commands instead of its own.
class UserCommandsLive : public GridFixture {
protected:
    // All files are written before the base SetUp, because that starts the application on the
    // profile naming this catalog. Only then do the frame, the simulator and the document follow.
    void SetUp() override
    {
        // The base class checks this too, but only after the copying below has already used the
        // folder.
        ASSERT_TRUE(m_tmp.isValid());
        // The template is rewritten below, so the work is done on a copy and the source tree keeps
        // its own.
        ASSERT_TRUE(copyFolder(sampleCatalog(), catalogFolder()));
        templ = catalogFolder() + "/Ulvek/ULV400/ULV400.qvt";
        QByteArray text = fileBytes(templ);
        // A replace that finds nothing changes nothing and reports nothing, so missing markers are
        // caught here first.
        ASSERT_TRUE(text.contains("<options>") && text.contains("</deviceconfig>"));
        // The sample's own commands and script make way for this suite's.
        static const QRegularExpression shipped(
            QStringLiteral("\\s*<option name=\"SCRIPT\"[^>]*>|\\s*<customcommands>.*</customcommands>"),
            QRegularExpression::DotMatchesEverythingOption);
        // The dot has to match line breaks, as the customcommands block spans several lines.
        text = QString::fromUtf8(text).remove(shipped).toUtf8();
        // Names the script file that is written beside the template a few lines below.
        text.replace(
            "<options>", "<options>\n      <option name=\"SCRIPT\" filename=\"user.js\" lang=\"JS\"/>");
        // The search text includes the two spaces of indentation, and kCommands supplies the
        // closing tag again.
        text.replace("  </deviceconfig>", kCommands);
        ASSERT_TRUE(writeFile(templ, text));
        ASSERT_TRUE(writeFile(catalogFolder() + "/Ulvek/ULV400/user.js", kScript));
        QImage picture(16, 16, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        QDir().mkpath(catalogFolder() + "/Ulvek/ULV400/Pics");
        // The path matches the icon attribute of the Read all entry, relative to the template's
        // folder.
        ASSERT_TRUE(picture.save(catalogFolder() + "/Ulvek/ULV400/Pics/read.png"));
        // Two Service commands before the template's items, in the program data
        // folder beside the catalog.
        ASSERT_TRUE(writeFile(path("Ulvek_Nomira/ServiceCommands.ini"),
            "[CAPTIONS]\nFaultlog=Fault log\nMemprobe=Memory probe\n[COMMANDS]\nFaultlog=Faultlog\n"
            "Memprobe=Memprobe\n"));

        GridFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so without this check
        // the code below would use a frame that may not exist.
        if (HasFatalFailure())
            return;
        // The base fixture started with a host that ignores RemoveUserCommands. From here on the
        // call reaches the frame, which must be set before the host is handed to the application.
        forwarding.frame = frame.get();
        app->SetMainFrameHost(&forwarding);
        QString why;
        // The simulator loads the same edited template that the program opens, so both sides know
        // the same parameters.
        ASSERT_TRUE(sim.Start(templ, &why)) << qPrintable(why);
        // Opening must not connect by itself; each test decides when the drive comes in.
        app->SetConnectOnOpen(false);
        ASSERT_NO_FATAL_FAILURE(bind(app->OpenDocumentFile(templ)));
        frame->BindDocument();
        commands = frame->UserCommands();
        ASSERT_NE(commands, nullptr);
        // The commands may arrive only while events are handled, hence the bounded wait instead of
        // a direct check.
        ASSERT_TRUE(pumpUntil([&] { return commands->Count() == 4; })) << commands->Count();
        // boostState reads this variable, so it is created before a test sets it.
        ASSERT_TRUE(doc->CreateGlobalVar(QStringLiteral("state")));
    }

    void TearDown() override
    {
        // The base TearDown destroys the frame before it calls ExitInstance. Clearing the pointer
        // first turns a late RemoveUserCommands into a no-op instead of a call on a deleted frame.
        forwarding.frame = nullptr;
        GridFixture::TearDown();
    }

    // Used by SetUp for the copy and by the base class for the profile, so both refer to the same
    // folder.
    QString catalogFolder() const override { return path("catalog"); }

    // Separators become "|", so one list comparison covers both their position and the order of
    // the items.
    QStringList menuTexts() const
    {
        QStringList out;
        for (QAction* a : frame->ServiceMenu()->actions())
            out << (a->isSeparator() ? QStringLiteral("|") : a->text());
        return out;
    }
    // Stores the answer as text and then has the frame refresh its commands, so the items reflect
    // the new state on return.
    void setState(const char* state)
    {
        ASSERT_TRUE(doc->SetGlobalVar(QStringLiteral("state"), Variant(QString::fromLatin1(state))));
        frame->UpdateCommands();
    }

    QString templ;
    CUserCommands* commands = nullptr;
    ForwardingHost forwarding;
};

TEST_F(UserCommandsLive, ItemsAndButtonsInTheTemplatesOrder)
{
    EXPECT_EQ(menuTexts(), (QStringList { "Fault log", "Memory probe", "Boost", "|", "Read all", "Broken" }));
    QToolBar* bar = frame->DeviceToolBar();
    EXPECT_TRUE(bar->isVisible()) << "a template with commands shows the device toolbar";
    const QList<QAction*> buttons = bar->actions();
    ASSERT_EQ(buttons.size(), 4);
    // Commands with a handler are numbered from FirstUserCommand in template order. The separator
    // and the cmd item use up no number, so Broken, the fourth entry, gets FirstUserCommand + 1.
    EXPECT_EQ(buttons[0]->data().toUInt(), cmd::FirstUserCommand);
    EXPECT_TRUE(buttons[0]->isCheckable());
    EXPECT_FALSE(buttons[0]->icon().isNull()) << "a numbered picture";
    EXPECT_TRUE(buttons[1]->isSeparator());
    EXPECT_EQ(buttons[2]->data().toUInt(), cmd::ReadAllMenu) << "a cmd item keeps the program's id";
    EXPECT_FALSE(buttons[2]->icon().isNull()) << "the template's picture";
    EXPECT_EQ(buttons[3]->data().toUInt(), cmd::FirstUserCommand + 1);
    EXPECT_TRUE(buttons[3]->icon().isNull()) << "a missing picture still gives a button";
    EXPECT_EQ(buttons[3]->toolTip(), QStringLiteral("Broken"));
    EXPECT_EQ(commands->Prompt(cmd::FirstUserCommand), QStringLiteral("Boost"));
}

TEST_F(UserCommandsLive, UpdateFunctionDecidesEnabledAndChecked)
{
    QAction* item = commands->MenuAction(cmd::FirstUserCommand);
    QAction* button = frame->DeviceToolBar()->actions()[0];
    // 65537 is 0x10001: enabled and checked.
    setState("65537");
    EXPECT_TRUE(item->isEnabled());
    EXPECT_TRUE(button->isChecked());
    setState("0");
    EXPECT_FALSE(item->isEnabled());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(button->isChecked());
    // The item was disabled by the "0" before, so staying disabled shows that the answer was
    // ignored; a fallback to enabled would fail here.
    setState("abc");
    EXPECT_FALSE(item->isEnabled()) << "an answer that is no number leaves the item as it was";
    setState("1");
    EXPECT_TRUE(button->isEnabled());
    // A throwing update function falls back to enabled.
    EXPECT_TRUE(commands->MenuAction(cmd::FirstUserCommand + 1)->isEnabled());
    // A cmd item follows its command's rule: Read all needs a connection.
    EXPECT_FALSE(commands->MenuAction(cmd::ReadAllMenu)->isEnabled());
    // Connecting alone is enough for Read all; online mode is not switched on here.
    ASSERT_TRUE(connect());
    frame->UpdateCommands();
    EXPECT_TRUE(commands->MenuAction(cmd::ReadAllMenu)->isEnabled());
}

TEST_F(UserCommandsLive, ChosenCommandsReachTheDrive)
{
    ASSERT_TRUE(connect());
    ASSERT_TRUE(comm->SetOnLineMode(true));
    setState("1");
    commands->MenuAction(cmd::FirstUserCommand)->trigger();
    EXPECT_EQ(sim.Number(kKeypadRef), 12.5) << "the script handler wrote the drive";

    // Shows all parameters, so that rowOf finds a row for kDcBus instead of answering -1.
    uidoc::Menus(doc)->SelectMenu(0, true);
    comm->SetOnLineMode(false);
    // Set directly in the simulator, so the program can learn of 432 only by reading the drive.
    sim.SetNumber(kDcBus, 432);
    // Index 2 is Read all, since the separator holds index 1.
    frame->DeviceToolBar()->actions()[2]->trigger();
    EXPECT_EQ(view->Model().data(valueCell(rowOf(kDcBus))).toString(), "432") << "Read all ran";
    commands->MenuAction(cmd::FirstUserCommand + 1)->trigger();
    EXPECT_TRUE(comm->IsConnected()) << "a failing handler changes nothing";
}

TEST_F(UserCommandsLive, AnotherDocumentTakesExactlyTheTemplatesItemsAway)
{
    const QStringList start { "Fault log", "Memory probe" };
    // Leaves an override on a built-in command, which must disappear together with the template's
    // commands.
    EXPECT_TRUE(frame->EnableCommandByName(QStringLiteral("Read"), false));

    // Another template without commands (the unsaved configuration goes).
    doc->SetModifiedFlag(false);
    ASSERT_NE(app->OpenDocumentFile(catalogFolder() + "/Ulvek/ULV800/ULV800.qvt"), nullptr);
    frame->BindDocument();
    EXPECT_TRUE(pumpUntil([&] { return menuTexts() == start; })) << qPrintable(menuTexts().join(u'|'));
    EXPECT_TRUE(frame->DeviceToolBar()->actions().isEmpty());
    EXPECT_FALSE(frame->DeviceToolBar()->isVisible());
    // A null override means that the command follows its own rule again.
    EXPECT_EQ(frame->Commands().Override(cmd::Read), nullptr) << "the overrides went with the template";

    // The first again, then New.
    frame->Document()->SetModifiedFlag(false);
    ASSERT_NE(app->OpenDocumentFile(templ), nullptr);
    frame->BindDocument();
    ASSERT_TRUE(pumpUntil([&] { return commands->Count() == 4; }));
    // Two Service commands and the template's four entries; a larger number would mean that items
    // of the first opening were left behind or added twice.
    EXPECT_EQ(menuTexts().size(), 6);
    // Other documents were opened since bind() set this member, so the current one is taken from
    // the frame.
    doc = frame->Document();
    doc->SetModifiedFlag(false);
    ASSERT_NE(app->OnFileNew(), nullptr);
    frame->BindDocument();
    EXPECT_TRUE(pumpUntil([&] { return menuTexts() == start; })) << qPrintable(menuTexts().join(u'|'));
    EXPECT_TRUE(frame->DeviceToolBar()->actions().isEmpty());
    EXPECT_FALSE(frame->DeviceToolBar()->isVisible());
    EXPECT_TRUE(frame->ServiceMenu()->menuAction()->isEnabled()) << "the Service commands stay";
}

// ---------------------------------------------------------------- the sample

// The shipped ULV400 as the program opens it, next to the simulator serving
// it: its commands in the Service menu and on the device toolbar, run by its
// own script against the drive.
constexpr int kRefSource = 62; // 0: the keypad
constexpr int kControlWord = 303; // bit 0: jog

// Works on the shipped template without changing it, so these tests also hold the sample's own
// script, pictures and command order in place.
class SampleUserCommands : public GridFixture {
protected:
    void SetUp() override
    {
        GridFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Set before the template is opened, so that the document's calls to the host already
        // reach this frame.
        forwarding.frame = frame.get();
        app->SetMainFrameHost(&forwarding);
        QString why;
        ASSERT_TRUE(sim.Start(sampleTemplate(), &why)) << qPrintable(why);
        ASSERT_NO_FATAL_FAILURE(bind(openTemplate()));
        commands = frame->UserCommands();
        ASSERT_NE(commands, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return commands->Count() == 4; })) << commands->Count();
        jog = commands->MenuAction(cmd::FirstUserCommand);
        ASSERT_NE(jog, nullptr);
        // button() indexes the toolbar without a check of its own and relies on this size.
        ASSERT_EQ(frame->DeviceToolBar()->actions().size(), 4);
    }

    void TearDown() override
    {
        forwarding.frame = nullptr;
        GridFixture::TearDown();
    }

    // Positions count the separator: 0 is Jog mode, 1 Reference from keypad, 2 the separator and 3
    // Read all parameters.
    QAction* button(int i) const { return frame->DeviceToolBar()->actions()[i]; }
    // The value the program holds, as opposed to sim.Number(), which is the drive's. The parameter
    // must exist in the template, because the result of the lookup is used directly.
    double fileValue(int ipa) { return doc->GetParDatabase().GetParByIpa(ipa)->val; }
    // Connects first, then switches to online mode, and refreshes the commands so their enabled
    // state follows. Callers wrap it in ASSERT_NO_FATAL_FAILURE, as a failure here ends only this
    // function.
    void goOnline()
    {
        ASSERT_TRUE(connect());
        ASSERT_TRUE(comm->SetOnLineMode(true));
        frame->UpdateCommands();
    }

    CUserCommands* commands = nullptr;
    QAction* jog = nullptr;
    ForwardingHost forwarding;
};

TEST_F(SampleUserCommands, ServiceMenuAndDeviceToolbarShowThem)
{
    QStringList texts;
    for (QAction* a : frame->ServiceMenu()->actions())
        texts << (a->isSeparator() ? QStringLiteral("|") : a->text());
    // After the Service commands of the program data folder.
    EXPECT_EQ(texts,
        (QStringList { "Firmware download", "Fault log", "Memory probe", "Jog mode", "Reference from keypad",
            "|", "Read all parameters" }));
    EXPECT_TRUE(frame->DeviceToolBar()->isVisible());
    EXPECT_TRUE(button(0)->isCheckable()) << "Jog mode is a check button";
    EXPECT_FALSE(button(0)->icon().isNull()) << "picture number 1";
    EXPECT_EQ(button(1)->toolTip(), QStringLiteral("Reference from keypad"));
    // The picture file of the template folder, its classic grey background
    // in the palette's button colour.
    const QImage keypad = button(1)->icon().pixmap(16, 16).toImage();
    ASSERT_FALSE(keypad.isNull()) << "Icons/keypad.bmp";
    // The corner pixel belongs to the picture's background, so it shows whether the grey was
    // replaced.
    EXPECT_EQ(keypad.pixelColor(0, 0).rgb(), QApplication::palette().color(QPalette::Button).rgb());
    EXPECT_TRUE(button(2)->isSeparator());
    EXPECT_EQ(button(3)->data().toUInt(), cmd::ReadAllMenu) << "cmd= keeps the program's id";
    EXPECT_FALSE(button(3)->icon().isNull()) << "picture number 2";
}

TEST_F(SampleUserCommands, JogModeTogglesTheDrivesJogBitAndShowsIt)
{
    EXPECT_FALSE(jog->isEnabled()) << "no drive, no jogging";
    ASSERT_NO_FATAL_FAILURE(goOnline());
    EXPECT_TRUE(jog->isEnabled());
    EXPECT_FALSE(jog->isChecked());

    // Another bit of the drive's control word is kept: the word is read first.
    sim.SetNumber(kControlWord, 0x0008);
    button(0)->trigger();
    // 0x0008 with bit 0 added gives 0x0009; a write of the bare jog bit would leave 0x0001.
    EXPECT_EQ(sim.Number(kControlWord), 0x0009);
    EXPECT_TRUE(jog->isChecked());
    EXPECT_TRUE(button(0)->isChecked());
    // The menu item undoes what the toolbar button did, so both work on the same state: 0x0009
    // goes back to 0x0008.
    jog->trigger();
    EXPECT_EQ(sim.Number(kControlWord), 0x0008);
    EXPECT_FALSE(button(0)->isChecked());

    // The check follows the value the program holds, also when it came
    // another way than the command.
    Variant on(int32_t(1));
    // The value 1 has bit 0 set, which is what the jog check shows.
    ASSERT_TRUE(comm->Values().WriteParam(kControlWord, on, false));
    frame->UpdateCommands();
    EXPECT_TRUE(jog->isChecked());
    comm->SetOnLineMode(false);
    doc->Connect(false, false);
    frame->UpdateCommands();
    EXPECT_FALSE(button(0)->isEnabled());
    // The program still holds the value 1 after the connection ended, so the button is disabled
    // yet stays checked.
    EXPECT_TRUE(button(0)->isChecked());
}

TEST_F(SampleUserCommands, ReferenceFromKeypadWritesTheDriveOnlyWhenConnected)
{
    // The command writes 0, so a start value of 1 is needed for its effect to be visible.
    ASSERT_EQ(sim.Number(kRefSource), 1);
    // Offline the configuration's value changes, the drive's stays.
    button(1)->trigger();
    EXPECT_EQ(fileValue(kRefSource), 0);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(sim.Number(kRefSource), 1);

    ASSERT_NO_FATAL_FAILURE(goOnline());
    Variant analog(int32_t(1));
    // Puts the source back to 1, since the offline run already left 0 in the configuration and the
    // second run would otherwise prove nothing there.
    ASSERT_TRUE(comm->Values().WriteParam(kRefSource, analog, false));
    commands->MenuAction(cmd::FirstUserCommand + 1)->trigger();
    EXPECT_EQ(sim.Number(kRefSource), 0);
    EXPECT_EQ(fileValue(kRefSource), 0);
}

TEST_F(SampleUserCommands, ReadAllItemRunsTheProgramCommand)
{
    constexpr int kDcBus = 10;
    QAction* readAll = commands->MenuAction(cmd::ReadAllMenu);
    ASSERT_NE(readAll, nullptr);
    EXPECT_FALSE(readAll->isEnabled()) << "Read all needs the drive";
    ASSERT_TRUE(connect());
    frame->UpdateCommands();
    EXPECT_TRUE(readAll->isEnabled());
    sim.SetNumber(kDcBus, 432);
    // If the program already held 432, the wait below would succeed without any reading.
    ASSERT_NE(fileValue(kDcBus), 432);
    button(3)->trigger();
    // The read value is awaited while events are handled, for at most the five seconds pumpUntil
    // allows by default.
    EXPECT_TRUE(pumpUntil([&] { return fileValue(kDcBus) == 432; })) << fileValue(kDcBus);
}

} // namespace
