// The supervisor's page events and writes against the document and the
// drive simulator, on a page read by the static feeder: commits by Enter and
// focus loss, Esc, refused texts, selects, write all with its question and
// the script veto, no commit while a question is open, push controls.
#include "PagesTestSupport.h"

#include <algorithm>

using namespace pagestest;
using ulvek::drivesim::Fault;

namespace {

constexpr int kEnter = 13;
constexpr int kEsc = 27;

// The hidden input ahead of each control holds its binding. PAR=6.3 is bit 3 of parameter 6, and
// JOG's PAR=6.0 is bit 0 of the same parameter, so a test of one control can also see whether the
// neighbouring bits survive. LABEL is the one binding without a CMD.
const QString kPage = QStringLiteral(
    "<input type=hidden name=SPEED value=\"PAR=1,CMD=WI\"><input name=SPEED>"
    "<input type=hidden name=RAMP value=\"PAR=3,CMD=WI\">"
    "<select name=RAMP><option value=0>zero</option><option value=40000>long</option>"
    "<option value=1500>normal</option></select>"
    "<input type=hidden name=GAIN value=\"PAR=5,CMD=WI\"><input name=GAIN>"
    "<input type=hidden name=RUN value=\"PAR=6.3,CMD=WI\"><input type=checkbox name=RUN>"
    "<input type=hidden name=MODE value=\"PAR=4,CMD=WI\">"
    "<input type=radio name=MODE value=0><input type=radio name=MODE value=1><input type=radio name=MODE "
    "value=3>"
    "<input type=hidden name=JOG value=\"PAR=6.0,CMD=PU\"><input type=button name=JOG value=Jog>"
    "<input type=hidden name=LABEL value=\"PAR=7\"><input name=LABEL>");

class Writes : public PageFixture {
protected:
    // The log is cleared last, which drops the traffic of connecting and loading, so that a test
    // sees just what its own actions sent.
    void SetUp() override
    {
        PageFixture::SetUp();
        connect();
        load(kPage);
        core.clearLog();
    }
    // Sends the key-down alone. The text has to be in the field already, through type() or an
    // Input event, because the key itself changes nothing in it.
    void key(const QString& name, int code)
    {
        pagebind::inject::Key(model, 0, el(name), pagebind::dispid::KeyDown, code);
    }
};

// The browser's events after one Enter or Tab in a text field: the key, then
// the change event of the text that the commit left (when the focus goes),
// the blur, and for Tab the next field's focus.
struct CommitKeyRow {
    const char* name;
    int key;
};

void PrintTo(const CommitKeyRow& r, std::ostream* os)
{
    *os << r.name;
}

class CommitKey : public Writes, public ::testing::WithParamInterface<CommitKeyRow> {
protected:
    // Compares whole lines: OnChangeValue:1 does not match a line such as OnChangeValue:10.
    int count(const std::string& line) const
    {
        return int(std::count(valueEvents.lines.begin(), valueEvents.lines.end(), line));
    }
};

TEST_P(CommitKey, OneKeyWritesOnceAndTheScriptHearsItOnce)
{
    const int speed = el(QStringLiteral("SPEED"));
    type(QStringLiteral("SPEED"), QStringLiteral("42"));
    EXPECT_EQ(colour(QStringLiteral("SPEED")), QStringLiteral("#ff0000")) << "edited, not written";
    // Typing may have logged lines of its own; the counts below are to cover the commit alone.
    valueEvents.lines.clear();
    key(QStringLiteral("SPEED"), GetParam().key);
    // The browser reports the text the field holds after the commit. This event and the blur both
    // follow a commit the key already made, so neither may write a second time.
    pagebind::inject::Change(model, 0, speed, value(QStringLiteral("SPEED")));
    pagebind::inject::Blur(model, 0, speed);
    if (GetParam().key == 9)
        pagebind::inject::Focus(model, 0, el(QStringLiteral("GAIN")));
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(drive(1, 1), 42);
    EXPECT_EQ(colour(QStringLiteral("SPEED")), QStringLiteral("#000000"));
    EXPECT_EQ(count("OnChangeValue:1"), 1);
    EXPECT_EQ(count("OnBeforeWritePar:1"), 1);
    EXPECT_EQ(count("OnAfterWritePar:1"), 1);
}

// The same event sequence with a text that cannot be converted: the change and the blur carry the
// refused text unaltered, so they must not bring up the message again.
TEST_P(CommitKey, ARefusedTextIsToldOnce)
{
    const int speed = el(QStringLiteral("SPEED"));
    type(QStringLiteral("SPEED"), QStringLiteral("abc"));
    key(QStringLiteral("SPEED"), GetParam().key);
    pagebind::inject::Change(model, 0, speed, QStringLiteral("abc"));
    pagebind::inject::Blur(model, 0, speed);
    EXPECT_EQ(writes(), 0);
    EXPECT_EQ(messages.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Keys, CommitKey,
    ::testing::Values(CommitKeyRow { "enter", kEnter }, CommitKeyRow { "tab", 9 }),
    [](const auto& info) { return std::string(info.param.name); });

// The change brings a text other than the committed 42, so the field counts as edited again and
// the blur writes 43, the second write. CommitKey sends the same events with the text unchanged
// and expects a single write.
TEST_F(Writes, TextPastedAfterACommitIsWrittenWhenTheFocusGoes)
{
    const int speed = el(QStringLiteral("SPEED"));
    type(QStringLiteral("SPEED"), QStringLiteral("42"));
    key(QStringLiteral("SPEED"), kEnter);
    // Pasted with the mouse: no key, only the browser's change at the blur.
    pagebind::inject::Change(model, 0, speed, QStringLiteral("43"));
    pagebind::inject::Blur(model, 0, speed);
    EXPECT_EQ(writes(), 2);
    EXPECT_EQ(drive(1, 1), 43);
}

struct FocusRow {
    const char* name;
    bool enterRequired;
    bool edited;
    // The total expected after the first blur, and still the total after the second.
    int writes;
};

void PrintTo(const FocusRow& r, std::ostream* os)
{
    *os << r.name;
}

class FocusLoss : public PageFixture, public ::testing::WithParamInterface<FocusRow> {
protected:
    // With this option focus loss no longer commits: the enter_required row edits the field and
    // still expects no write.
    QString options() const override
    {
        return GetParam().enterRequired ? QStringLiteral(R"(<option name="HTMLENTERREQ" value="1"/>)")
                                        : QString();
    }
};

// This fixture does not derive from Writes, so the test connects, loads the page and clears the
// log itself, in the same order.
TEST_P(FocusLoss, CommitsOnlyAFieldEditedSinceItsLastCommit)
{
    const FocusRow& r = GetParam();
    connect();
    load(kPage);
    core.clearLog();
    const int speed = el(QStringLiteral("SPEED"));
    pagebind::inject::Focus(model, 0, speed);
    if (r.edited) {
        // An edit is a key followed by the field's whole new text. The not_edited row sends
        // neither, so its blur finds nothing to commit.
        pagebind::inject::Key(model, 0, speed, pagebind::dispid::KeyDown, '7');
        pagebind::inject::Input(model, 0, speed, QStringLiteral("7"));
    }
    pagebind::inject::Blur(model, 0, speed);
    EXPECT_EQ(writes(), r.writes);
    // Focus in and out again without typing writes nothing more.
    pagebind::inject::Focus(model, 0, speed);
    pagebind::inject::Blur(model, 0, speed);
    EXPECT_EQ(writes(), r.writes);
}

INSTANTIATE_TEST_SUITE_P(Commits, FocusLoss,
    ::testing::Values(FocusRow { "edited", false, true, 1 }, FocusRow { "not_edited", false, false, 0 },
        FocusRow { "enter_required", true, true, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

// 77 is put in the drive after the page was loaded, so the field can show it only through a later
// read. The blur after Esc must not write the dropped 5, and it leaves no binding focused.
TEST_F(Writes, EscShowsTheDriveValueAgain)
{
    setDrive(1, 1, 77);
    type(QStringLiteral("SPEED"), QStringLiteral("5"));
    key(QStringLiteral("SPEED"), kEsc);
    pagebind::inject::Blur(model, 0, el(QStringLiteral("SPEED")));
    EXPECT_EQ(value(QStringLiteral("SPEED")), QStringLiteral("77"));
    EXPECT_EQ(writes(), 0);
    EXPECT_EQ(supervisor.GetFocusedBinding(), nullptr);
}

struct RefusedRow {
    const char* name;
    const char* field;
    const char* text;
};

void PrintTo(const RefusedRow& r, std::ostream* os)
{
    *os << r.name;
}

class RefusedText : public Writes, public ::testing::WithParamInterface<RefusedRow> { };

// A refused text must neither reach the drive nor be lost: the field stays marked as edited, and
// one message quotes the text so the user can correct it.
TEST_P(RefusedText, WritesNothingAndSaysWhy)
{
    const RefusedRow& r = GetParam();
    const QString field = QString::fromUtf8(r.field);
    type(field, QString::fromUtf8(r.text));
    key(field, kEnter);
    EXPECT_EQ(writes(), 0);
    EXPECT_EQ(value(field), QString::fromUtf8(r.text)) << "the field keeps what was typed";
    EXPECT_EQ(colour(field), QStringLiteral("#ff0000"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains(QString::fromUtf8(r.text))) << messages[0].toStdString();
}

// SPEED is a signed 16-bit value, so 70000 is above its limit of 32767 and 1.5 has a fraction it
// cannot hold. 12abc is refused whole instead of being read as 12. GAIN does take fractions, but
// not with a comma.
INSTANTIATE_TEST_SUITE_P(Texts, RefusedText,
    ::testing::Values(RefusedRow { "word", "SPEED", "abc" }, RefusedRow { "comma", "GAIN", "2,5" },
        RefusedRow { "trailing", "SPEED", "12abc" }, RefusedRow { "fraction_for_short", "SPEED", "1.5" },
        RefusedRow { "beyond_short", "SPEED", "70000" }, RefusedRow { "empty", "SPEED", "" }),
    [](const auto& info) { return std::string(info.param.name); });

// 40000 is above 32767, so handling it as a signed short would turn it into -25536. A select
// commits on its change event, with no Enter or blur. The tag is passed to el() because the hidden
// input has the same name.
TEST_F(Writes, SelectWritesAnUnsignedValueWhole)
{
    pagebind::inject::Change(model, 0, el(QStringLiteral("RAMP"), "select"), QStringLiteral("40000"));
    EXPECT_EQ(drive(3, 3), 40000);
    EXPECT_EQ(colour(QStringLiteral("RAMP"), "select"), QStringLiteral("#000000"));
}

TEST_F(Writes, WriteAllWritesOptionsAsAClickDoes)
{
    // 0x11 has bits 0 and 4 set and bit 3, the one RUN is bound to, clear. Setting it gives 0x11 |
    // 0x08 = 0x19.
    setDrive(6, 3, 0x11);
    setDrive(4, 3, 0);
    pagebind::inject::Click(model, 0, el(QStringLiteral("RUN")));
    // Index 2 counts from zero and leaves out the hidden input, so it picks the radio with value
    // 3.
    pagebind::inject::Click(model, 0, el(QStringLiteral("MODE"), "input", 2));
    core.clearLog();
    setDrive(6, 3, 0x11); // the click wrote bit 3 already: write all must again
    setDrive(4, 3, 0);
    // No Enter or blur follows, so -12 is still uncommitted when write all picks it up.
    pagebind::inject::Input(model, 0, el(QStringLiteral("SPEED")), QStringLiteral("-12"));
    supervisor.WriteAll();
    EXPECT_EQ(drive(6, 3), 0x19) << "bit 3 set, the others kept";
    EXPECT_EQ(drive(4, 3), 3) << "the checked radio's value";
    EXPECT_EQ(drive(1, 1), -12);
    // Function codes 6 and 16 are the Modbus writes of one and of several registers. A parameter
    // starts at twice its number, as the faults in the other tests show (SPEED, 1, at register 2;
    // GAIN, 5, at 10), so MODE, parameter 4, is at 8. One write means that the two unchecked
    // radios were passed over.
    int modeWrites = 0;
    for (const auto& e : core.log())
        modeWrites += (e.functionCode() == 6 || e.functionCode() == 16) && e.address() == 8;
    EXPECT_EQ(modeWrites, 1) << "unchecked radios write nothing";
    EXPECT_EQ(bulk.lines, (std::vector<std::string> { "OnBeforeWriteAll", "OnAfterWriteAll(ok)" }));
    EXPECT_TRUE(host.prompt.texts.empty());
}

TEST_F(Writes, WriteAllAsksAbortRetryIgnore)
{
    pagebind::inject::Input(model, 0, el(QStringLiteral("GAIN")), QStringLiteral("3"));
    pagebind::inject::Input(model, 0, el(QStringLiteral("SPEED")), QStringLiteral("8"));
    core.addFault(Fault::exception(4, 10, 11)); // GAIN (ipa 5), first in the write order
    // One answer is used for each question. Retry writes GAIN again, the fault is still there, and
    // the second question gets Abort, which ends the run before SPEED.
    host.prompt.answers = { mb::IdRetry, mb::IdAbort };
    supervisor.WriteAll();
    ASSERT_EQ(host.prompt.texts.size(), 2u);
    EXPECT_EQ(host.prompt.texts[0], QStringLiteral("Error writing parameter ipa 5"));
    EXPECT_NE(drive(1, 1), 8) << "aborted before SPEED";
    EXPECT_EQ(bulk.lines.back(), "OnAfterWriteAll(failed)");

    // The fault stays in place for this second run, so GAIN fails again. Ignore goes on to SPEED,
    // but the run is still reported as failed because one parameter was not written.
    host.prompt.texts.clear();
    host.prompt.answers = { mb::IdIgnore };
    supervisor.WriteAll();
    EXPECT_EQ(host.prompt.texts.size(), 1u);
    EXPECT_EQ(drive(1, 1), 8) << "ignored: the next ones are written";
    EXPECT_EQ(bulk.lines.back(), "OnAfterWriteAll(failed)");
}

// The script refuses at OnBeforeWriteAll. The closing event still comes, marked as failed, so a
// script that prepared something in the first event can rely on the second.
TEST_F(Writes, WriteAllVetoedByTheScriptWritesNothing)
{
    bulk.vetoCode = bulkevent::BeforeWriteAll;
    pagebind::inject::Input(model, 0, el(QStringLiteral("SPEED")), QStringLiteral("8"));
    supervisor.WriteAll();
    EXPECT_EQ(writes(), 0);
    EXPECT_EQ(bulk.lines, (std::vector<std::string> { "OnBeforeWriteAll", "OnAfterWriteAll(failed)" }));
}

TEST_F(Writes, NoCommitWhileAQuestionIsOpen)
{
    core.addFault(Fault::exception(2, 2, 3)); // SPEED's read fails: read all asks
    // Runs inside ReadAll, while its question is open. Enter and the blur would each commit the
    // edited GAIN at any other time; here both must leave the drive alone, or a write would cut
    // into the unfinished read.
    host.prompt.whileAsked = [this] {
        type(QStringLiteral("GAIN"), QStringLiteral("9"));
        key(QStringLiteral("GAIN"), kEnter);
        pagebind::inject::Blur(model, 0, el(QStringLiteral("GAIN")));
        // Drops the hook, so it runs for one question only.
        host.prompt.whileAsked = nullptr;
    };
    host.prompt.answers = { mb::IdAbort };
    supervisor.ReadAll(true);
    EXPECT_EQ(host.prompt.texts.size(), 1u);
    EXPECT_EQ(writes(), 0);
    // The value GAIN had before, not the 9 typed meanwhile.
    EXPECT_EQ(drive(5, 5), 1.5);
}

TEST_F(Writes, PushControlIsReleasedOnMouseUpAnywhere)
{
    // Bit 4 is set beforehand to show that press and release touch bit 0 alone: 0x10 becomes 0x11
    // and then 0x10 again.
    setDrive(6, 3, 0x10);
    const int jog = el(QStringLiteral("JOG"));
    pagebind::inject::MouseDown(model, 0, jog);
    EXPECT_EQ(drive(6, 3), 0x11) << "pressed";
    // Released over the page's body, not over the control.
    const auto& els = model.Document(0)->elements;
    // The body has no name to look up with el(), so it is found by its tag.
    int body = -1;
    for (int i = 0; i < int(els.size()); ++i)
        if (els[size_t(i)].tag == QLatin1String("body"))
            body = i;
    pagebind::inject::MouseUp(model, 0, body);
    EXPECT_EQ(drive(6, 3), 0x10) << "released";
    // Pressed again, then the view goes (deactivated, cleared).
    pagebind::inject::MouseDown(model, 0, jog);
    EXPECT_EQ(drive(6, 3), 0x11);
    // Clearing while the button is held has to send the release itself. The page that would
    // receive the mouse-up is gone, and the bit would otherwise stay set in the drive.
    supervisor.Clear();
    EXPECT_EQ(drive(6, 3), 0x10);
}

TEST_F(Writes, StringFieldWritesItsText)
{
    // LABEL has no CMD=WI: Enter writes nothing, as the binding says.
    type(QStringLiteral("LABEL"), QStringLiteral("pump"));
    key(QStringLiteral("LABEL"), kEnter);
    EXPECT_EQ(writes(), 0);
    // Write all does not depend on CMD=WI: the text that Enter left unwritten is sent now.
    supervisor.WriteAll();
    EXPECT_EQ(core.parameterText(7, 20, 8).value_or(QString()), QStringLiteral("pump"));
}

} // namespace
