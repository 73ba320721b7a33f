// The value path of bound controls against a recording data host, on the
// controls of a fixture page: what each control shows for a host text, and
// what (and with which Variant type) it writes.
#include "PagebindTestSupport.h"

#include <functional>
#include <memory>

using namespace pagebind;
using namespace pagebind::testing;

namespace {

// Drives values from host text to control and from control to host, and compares both ends. A test
// binds a control of the page with a binding text, sets up the host or the control, calls one of
// the binding's methods, then checks what the control shows or what the recording host received.
// Two tables feed the parameterized fixtures with single steps; the tests after them cover
// sequences, guards and values that a row can't express. One binding exists at a time, while page
// and host last for the whole test. The index here is the one that PAR=100 names in the binding
// texts, so both must change together.
constexpr int kIpa = 100;

// Leaves out the send flag that the host's record has, so the tables need not state it;
// CommandsAndTheSendFlag checks it.
struct Written {
    int index;
    Variant value;
    bool operator==(const Written&) const = default;
};

void PrintTo(const Written& w, std::ostream* os)
{
    *os << "ipa " << w.index << " ";
    ::PrintTo(w.value, os);
}

// One binding of a control of controls.htm.
class ValuePath : public ::testing::Test {
protected:
    // A fatal failure here keeps gtest from running the test body, so the tests can rely on a
    // loaded page.
    void SetUp() override { ASSERT_TRUE(page.loadFile(QStringLiteral("controls.htm"))); }

    // Replaces the fixture's binding and descriptor, so a reference from an earlier call must not
    // be used afterwards. The control belongs to the page and keeps its text, check mark or
    // picture from one bind to the next. The text must end in a null character, because its length
    // is found that way.
    CCtrlElement& bind(const char* control, const char16_t* text)
    {
        descriptor = std::make_unique<CDataElement>();
        CHiddenParse(descriptor.get(), QStringView(text));
        binding = std::make_unique<CCtrlElement>();
        // The name must exist in controls.htm, as the element is used without a null check below.
        binding->element = page.element(control);
        binding->data = descriptor.get();
        binding->host = &host;
        // The parse fills only the descriptor; the control has a format of its own and is given it
        // here.
        binding->element->SetFormat(descriptor->format);
        return *binding;
    }
    std::vector<Written> writes() const
    {
        std::vector<Written> out;
        for (const auto& w : host.writes)
            out.push_back({ w.index, w.value });
        return out;
    }
    // What the control shows: its text, "checked"/"unchecked", or the
    // picture's file name.
    QString shown() const
    {
        // Needs an earlier bind.
        CHtmlElement* e = binding->element;
        switch (e->GetCtrlType()) {
        case HTML_CTRL_CHECKBOX:
        case HTML_CTRL_RADIO:
            // Checkbox and radio share this base class, so one cast serves both.
            return static_cast<CHtmlOptionButton*>(e)->IsChecked() ? QStringLiteral("checked")
                                                                   : QStringLiteral("unchecked");
        case HTML_CTRL_IMAGE:
            // The image answers with its full resolved address; the part after the last slash is
            // enough to tell the pictures apart, so ".../on.gif" gives "on.gif".
            return e->GetValue().section(u'/', -1);
        case HTML_CTRL_PRE:
            // Read from the page model by node, not through the wrapper's GetValue.
            return page.model.Element(0, e->GetNode())->text;
        default:
            return e->GetValue();
        }
    }

    // The order of these four matters at the end of a test: they are destroyed from the last to
    // the first, so the binding goes before the descriptor, host and page it points to.
    LoadedPage page;
    RecordingHost host;
    std::unique_ptr<CDataElement> descriptor;
    std::unique_ptr<CCtrlElement> binding;
};

// ---- showing ------------------------------------------------------------

struct ShowRow {
    // Names the row in failure messages.
    const char* why;
    const char* control;
    const char16_t* binding;
    bool read; // Read through the host, else SetValue
    const char16_t* text;
    const char16_t* shown;
};

// Without this gtest would print the row as raw bytes.
void PrintTo(const ShowRow& row, std::ostream* os)
{
    *os << row.why;
}

// Joins the fixture with a table row: bind() and shown() come from ValuePath, the row from
// GetParam().
class ShowValue : public ValuePath, public ::testing::WithParamInterface<ShowRow> { };

TEST_P(ShowValue, Shows)
{
    const ShowRow& row = GetParam();
    CCtrlElement& b = bind(row.control, row.binding);
    // The two ways a text reaches a control: Read asks the host for it, SetValue is handed it and
    // needs no host entry.
    if (row.read) {
        host.values[kIpa] = QString::fromUtf16(row.text);
        b.Read();
        // Fatal, because the next line indexes the list; it also catches a second read of the same
        // parameter.
        ASSERT_EQ(host.reads.size(), 1u);
        EXPECT_TRUE(host.reads[0].second); // the show flag of a read
    } else {
        b.SetValue(QString::fromUtf16(row.text));
    }
    EXPECT_EQ(shown(), QString::fromUtf16(row.shown)) << row.why;
}

// 70000 keeps its low 16 bits: 70000 - 65536 = 4464. Bit 12 is 4096, and 61439 is 65535 - 4096, so
// every other bit of the word is set and the box still stays unchecked. In the inverted row bit 0
// of 2 is clear, which equals CHECKVALUE=0 and so checks the box. A select value without an option
// and an image index beyond the list change nothing: "0" and "off.gif" are what the page started
// with. SetValue reads 65535 as a signed short, 65535 - 65536 = -1.
const ShowRow kShowRows[] = {
    { "16 bits: the low ones", "edit", u"PAR=100,TYPE=I", true, u"70000.000000", u"4464" },
    { "a short shows signed", "edit", u"PAR=100,TYPE=I", true, u"-1.000000", u"-1" },
    { "an unsigned short", "edit", u"PAR=100,TYPE=W", true, u"65535.000000", u"65535" },
    { "an int", "edit", u"PAR=100,TYPE=L", true, u"-100000.000000", u"-100000" },
    { "an unsigned int whole", "edit", u"PAR=100,TYPE=DW", true, u"3000000000.000000", u"3000000000" },
    { "a float with its format", "edit", u"PAR=100,TYPE=F,FRM=%.2f", true, u"1.5", u"1.50" },
    { "a string parameter", "edit", u"PAR=100,TYPE=S", true, u"AB12", u"AB12" },
    { "a digital input as a boolean", "edit", u"PAR=100,TYPE=DI", true, u"1.000000", u"1" },
    { "an integer through a unit format", "edit", u"PAR=100,TYPE=I,FRM=%5.2f rpm", true, u"12.000000",
        u"12.00 rpm" },
    { "a hex format", "edit", u"PAR=100,TYPE=W,FRM=%X", true, u"255.000000", u"ff" },
    { "a select picks its option", "sel", u"PAR=100,TYPE=W", true, u"2.000000", u"2" },
    { "a select keeps it without one", "sel", u"PAR=100,TYPE=W", true, u"7.000000", u"0" },
    { "PRE prints a double whole", "pre", u"PAR=100,TYPE=F", true, u"1.5", u"1.500000" },
    { "PRE with a format", "pre", u"PAR=100,TYPE=F,FRM=%.1f", true, u"1.5", u"1.5" },
    { "PRE shows signed", "pre", u"PAR=100,TYPE=I", true, u"-3.000000", u"-3" },
    { "checkbox by check value", "chk", u"PAR=100,TYPE=W,CHECKVALUE=5", true, u"5.000000", u"checked" },
    { "checkbox not at it", "chk", u"PAR=100,TYPE=W,CHECKVALUE=5", true, u"4.000000", u"unchecked" },
    { "checkbox by its bit", "chk", u"PAR=100.12", true, u"4096.000000", u"checked" },
    { "checkbox, bit clear", "chk", u"PAR=100.12", true, u"61439.000000", u"unchecked" },
    { "inverted checkbox by its bit", "chk", u"PAR=100.0,CHECKVALUE=0,UNCHECKVALUE=1", true, u"2.000000",
        u"checked" },
    { "checkbox of a float", "chk", u"PAR=100,TYPE=F", true, u"1.000000", u"checked" },
    { "radio by its value as a number", "rad", u"PAR=100,TYPE=W", true, u"1.000000", u"checked" },
    { "radio by its bit", "rad", u"PAR=100.1", true, u"2.000000", u"checked" },
    { "image by bit, set", "img", u"PAR=100.12,IMG=off.gif;on.gif", true, u"4096.000000", u"on.gif" },
    { "image by bit, clear", "img", u"PAR=100.12,IMG=off.gif;on.gif", true, u"0.000000", u"off.gif" },
    { "image by index", "img", u"PAR=100,IMG=a.gif;b.gif;c.gif", true, u"2.000000", u"c.gif" },
    { "image index beyond the list", "img", u"PAR=100,IMG=a.gif;b.gif", true, u"5.000000", u"off.gif" },
    { "SetValue: 16 bits signed", "edit", u"PAR=100,TYPE=I", false, u"65535", u"-1" },
    { "SetValue: unsigned short", "edit", u"PAR=100,TYPE=W", false, u"65535", u"65535" },
    { "SetValue: unsigned int whole", "edit", u"PAR=100,TYPE=DW", false, u"3000000000", u"3000000000" },
    { "SetValue: unreadable", "edit", u"PAR=100,TYPE=I", false, u"#####", u"" },
    { "SetValue: a string shows it", "edit", u"PAR=100,TYPE=S", false, u"#####", u"#####" },
    { "SetValue: format in capitals", "edit", u"PAR=100,TYPE=F,FRM=%.2F", false, u"2.5", u"2.50" },
    { "SetValue: other codes with %g", "edit", u"PAR=100,TYPE=Q", false, u"2.5", u"2.5" },
    { "SetValue: checkbox bound by a hidden input", "chk", u"PAR=100,TYPE=W", false, u"1.000000",
        u"checked" },
    { "SetValue: radio", "rad", u"PAR=100,TYPE=W", false, u"1.000000", u"checked" },
    { "SetValue: unreadable leaves a checkbox", "chk", u"PAR=100,TYPE=W", false, u"#####", u"unchecked" },
};

// Makes one test per row with a page and host of its own. The tests are numbered by position, so a
// row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Rows, ShowValue, ::testing::ValuesIn(kShowRows));

TEST_F(ValuePath, ReadRefusals)
{
    // Write-only bindings never read; a failed read leaves the control; a
    // refused bit reads nothing.
    host.values[kIpa] = QStringLiteral("5");
    // The host has a value for this index, so only ATTR=W can be what stops the read.
    bind("edit", u"PAR=100,ATTR=W").Read();
    EXPECT_TRUE(host.reads.empty());
    // Index 101 has no entry in values, so the host is asked and refuses.
    bind("edit", u"PAR=101,TYPE=W").Read();
    EXPECT_EQ(shown(), u"");
    // Drops the failed read just recorded; otherwise the check for the refused bit would see it.
    host.reads.clear();
    // The bits of a word are 0 to 15, so 16 is refused before the host is asked, although index
    // 100 has a value.
    bind("chk", u"PAR=100.16").Read();
    EXPECT_TRUE(host.reads.empty());
    EXPECT_EQ(shown(), u"unchecked");
}

// ---- writing ------------------------------------------------------------

enum class Op { Write, Down, Up };

// A null setup leaves the control as the page has it, and an empty expected list demands that
// nothing is written.
struct WriteRow {
    const char* why;
    const char* control;
    const char16_t* binding;
    std::function<void(CHtmlElement*)> setup;
    const char16_t* hostValue; // what a bit write reads; null: the read fails
    Op op;
    std::vector<Written> expected;
};

void PrintTo(const WriteRow& row, std::ostream* os)
{
    *os << row.why;
}

// The same joining of fixture and row as ShowValue, for rows that go from the control to the host.
class WriteValue : public ValuePath, public ::testing::WithParamInterface<WriteRow> { };

TEST_P(WriteValue, Writes)
{
    const WriteRow& row = GetParam();
    CCtrlElement& b = bind(row.control, row.binding);
    // Runs after bind, so a text is put into a control that already has the format of this
    // binding.
    if (row.setup)
        row.setup(b.element);
    // Must be in place before the operation: a bit write first reads the whole word to keep the
    // other bits. Without an entry that read fails and no write may follow.
    if (row.hostValue)
        host.values[kIpa] = QString::fromUtf16(row.hostValue);
    // The send argument is false throughout; the rows compare index and typed value only.
    switch (row.op) {
    case Op::Write:
        b.Write(false);
        break;
    case Op::Down:
        b.WriteDown(false);
        break;
    case Op::Up:
        b.WriteUp(false);
        break;
    }
    // Compares the whole list, so a second or unwanted write fails the row as much as a wrong
    // value does.
    EXPECT_EQ(writes(), row.expected) << row.why;
}

// The lambda keeps only the pointer, so the text must live as long as the table; the string
// literals used below do.
auto text(const char16_t* t)
{
    return [t](CHtmlElement* e) { e->PutValue(QString::fromUtf16(t)); };
}
// Casts without a check, so it is for rows bound to the checkbox only.
auto checked(bool on)
{
    return [on](CHtmlElement* e) { static_cast<CHtmlCheckbox*>(e)->SetChecked(on); };
}
// For an image, PutValue sets the picture, and the write then works out from that picture which
// entry is showing.
auto picture(const char16_t* entry)
{
    return [entry](CHtmlElement* e) { e->PutValue(QString::fromUtf16(entry)); };
}

// Text has to be a number as a whole and fit the type, or nothing is written. Bit rows change one
// bit of the word read: bit 3 on 1 gives 1 + 8 = 9, bit 12 on 33 gives 33 + 4096 = 4129, and a
// push of bit 1 on 8 gives 10. Bit 15 alone is 32768, which as a short is -32768. A plain image
// writes the index after the one shown and wraps: 1 gives 2, and 3 of four gives 0. With equal
// check and uncheck values neither is used: checked writes 7, unchecked 0.
const WriteRow kWriteRows[] = {
    { "a number", "edit", u"PAR=100,TYPE=W", text(u"12"), nullptr, Op::Write,
        { { kIpa, Variant(uint16_t(12)) } } },
    { "a short, negative", "edit", u"PAR=100,TYPE=I", text(u"-1"), nullptr, Op::Write,
        { { kIpa, Variant(int16_t(-1)) } } },
    { "no number", "edit", u"PAR=100,TYPE=I", text(u"abc"), nullptr, Op::Write, {} },
    { "empty", "edit", u"PAR=100,TYPE=I", text(u""), nullptr, Op::Write, {} },
    { "number and rest", "edit", u"PAR=100,TYPE=I", text(u"12abc"), nullptr, Op::Write, {} },
    { "a comma is no decimal point", "edit", u"PAR=100,TYPE=F", text(u"1,5"), nullptr, Op::Write, {} },
    { "beyond 16 bits", "edit", u"PAR=100,TYPE=I", text(u"70000"), nullptr, Op::Write, {} },
    { "beyond an unsigned short", "edit", u"PAR=100,TYPE=W", text(u"70000"), nullptr, Op::Write, {} },
    { "negative unsigned", "edit", u"PAR=100,TYPE=W", text(u"-1"), nullptr, Op::Write, {} },
    { "beyond a byte", "edit", u"PAR=100,TYPE=8", text(u"200"), nullptr, Op::Write, {} },
    { "a fraction for an integer", "edit", u"PAR=100,TYPE=L", text(u"1.5"), nullptr, Op::Write, {} },
    { "an unsigned int exactly", "edit", u"PAR=100,TYPE=DW", text(u"3000000000"), nullptr, Op::Write,
        { { kIpa, Variant(uint32_t(3000000000u)) } } },
    { "an int", "edit", u"PAR=100,TYPE=L", text(u"100000"), nullptr, Op::Write,
        { { kIpa, Variant(int32_t(100000)) } } },
    { "a float", "edit", u"PAR=100,TYPE=F", text(u"1.5"), nullptr, Op::Write, { { kIpa, Variant(1.5) } } },
    { "beyond a float", "edit", u"PAR=100,TYPE=F", text(u"1e39"), nullptr, Op::Write, {} },
    { "through the unit format", "edit", u"PAR=100,TYPE=W,FRM=%.1f rpm", text(u"12 RPM"), nullptr, Op::Write,
        { { kIpa, Variant(uint16_t(12)) } } },
    { "a hex format reads hex", "edit", u"PAR=100,TYPE=I,FRM=%x", text(u"ff"), nullptr, Op::Write,
        { { kIpa, Variant(int16_t(255)) } } },
    { "a boolean", "edit", u"PAR=100,TYPE=B", text(u"1"), nullptr, Op::Write,
        { { kIpa, Variant(int16_t(1)) } } },
    { "a digital output as a boolean", "edit", u"PAR=100,TYPE=DO", text(u"1"), nullptr, Op::Write,
        { { kIpa, Variant(int16_t(1)) } } },
    { "strings write nothing", "edit", u"PAR=100,TYPE=S", text(u"abc"), nullptr, Op::Write, {} },
    { "own type writes nothing", "edit", u"PAR=100", text(u"5"), nullptr, Op::Write, {} },
    { "read-only", "edit", u"PAR=100,TYPE=W,ATTR=R", text(u"5"), nullptr, Op::Write, {} },
    { "button default value", "btn", u"PAR=100,TYPE=F,DEFVALUE=7", nullptr, nullptr, Op::Write,
        { { kIpa, Variant(7.0) } } },
    { "button default beyond the type", "btn", u"PAR=100,TYPE=W,DEFVALUE=70000", nullptr, nullptr, Op::Write,
        {} },
    { "checkbox equal values, checked", "chk", u"PAR=100,TYPE=W,CHECKVALUE=1,UNCHECKVALUE=1", checked(true),
        nullptr, Op::Write, { { kIpa, Variant(uint16_t(7)) } } },
    { "checkbox equal values, unchecked", "chk", u"PAR=100,TYPE=W,CHECKVALUE=1,UNCHECKVALUE=1",
        checked(false), nullptr, Op::Write, { { kIpa, Variant(uint16_t(0)) } } },
    { "checkbox bit set, others kept", "chk", u"PAR=100.3", checked(true), u"1.000000", Op::Write,
        { { kIpa, Variant(uint16_t(9)) } } },
    { "checkbox bit cleared", "chk", u"PAR=100.3", checked(false), u"9.000000", Op::Write,
        { { kIpa, Variant(uint16_t(1)) } } },
    { "bit 15 of an unsigned short", "chk", u"PAR=100.15,TYPE=W", checked(true), u"0", Op::Write,
        { { kIpa, Variant(uint16_t(32768)) } } },
    { "bit 15 of a short", "chk", u"PAR=100.15,TYPE=I", checked(true), u"0", Op::Write,
        { { kIpa, Variant(int16_t(-32768)) } } },
    { "bit write whose read fails", "chk", u"PAR=100.3", checked(true), nullptr, Op::Write, {} },
    { "bit write whose read is no number", "chk", u"PAR=100.3", checked(true), u"#####", Op::Write, {} },
    { "refused bit", "chk", u"PAR=100.16", checked(true), u"0", Op::Write, {} },
    { "button bit with the default as state", "btn", u"PAR=100.2,DEFVALUE=1", nullptr, u"0", Op::Write,
        { { kIpa, Variant(uint16_t(4)) } } },
    { "button bit with a state of 2 writes nothing", "btn", u"PAR=100.2,DEFVALUE=2", nullptr, u"0", Op::Write,
        {} },
    { "image bit: off shown sets it", "img", u"PAR=100.12,IMG=off.gif;on.gif", picture(u"off.gif"),
        u"33.000000", Op::Write, { { kIpa, Variant(uint16_t(4129)) } } },
    { "image bit: on shown clears it", "img", u"PAR=100.12,IMG=off.gif;on.gif", picture(u"on.gif"),
        u"4129.000000", Op::Write, { { kIpa, Variant(uint16_t(33)) } } },
    { "image of four at the last goes round", "img", u"PAR=100,TYPE=W,IMG=i0.gif;i1.gif;i2.gif;i3.gif",
        picture(u"i3.gif"), nullptr, Op::Write, { { kIpa, Variant(uint16_t(0)) } } },
    { "image of four at 1 writes 2", "img", u"PAR=100,TYPE=W,IMG=i0.gif;i1.gif;i2.gif;i3.gif",
        picture(u"i1.gif"), nullptr, Op::Write, { { kIpa, Variant(uint16_t(2)) } } },
    { "image showing no entry", "img", u"PAR=100,TYPE=W,IMG=i0.gif;i1.gif", picture(u"other.gif"), nullptr,
        Op::Write, {} },
    { "select", "sel", u"PAR=100,TYPE=W", [](CHtmlElement* e) { e->PutValue(int32_t(2)); }, nullptr,
        Op::Write, { { kIpa, Variant(uint16_t(2)) } } },
    { "radio writes its value", "rad", u"PAR=100,TYPE=I", nullptr, nullptr, Op::Write,
        { { kIpa, Variant(int16_t(1)) } } },
    { "PU button down", "btn", u"PAR=100,TYPE=W,CMD=PU,CHECKVALUE=1,UNCHECKVALUE=0", nullptr, nullptr,
        Op::Down, { { kIpa, Variant(uint16_t(1)) } } },
    { "PU button up", "btn", u"PAR=100,TYPE=W,CMD=PU,CHECKVALUE=1,UNCHECKVALUE=0", nullptr, nullptr, Op::Up,
        { { kIpa, Variant(uint16_t(0)) } } },
    { "PU image down writes its check value", "img",
        u"PAR=100,TYPE=W,CMD=PU,CHECKVALUE=1,UNCHECKVALUE=0,IMG=a.gif;b.gif", picture(u"a.gif"), nullptr,
        Op::Down, { { kIpa, Variant(uint16_t(1)) } } },
    { "PU image up writes its uncheck value", "img",
        u"PAR=100,TYPE=W,CMD=PU,CHECKVALUE=1,UNCHECKVALUE=0,IMG=a.gif;b.gif", picture(u"a.gif"), nullptr,
        Op::Up, { { kIpa, Variant(uint16_t(0)) } } },
    { "PU image bit down", "img", u"PAR=100.2,CMD=PU,IMG=down.gif;up.gif", picture(u"up.gif"), u"1", Op::Down,
        { { kIpa, Variant(uint16_t(5)) } } },
    { "PU image bit up", "img", u"PAR=100.2,CMD=PU,IMG=down.gif;up.gif", picture(u"down.gif"), u"5", Op::Up,
        { { kIpa, Variant(uint16_t(1)) } } },
    { "PU button bit down", "btn", u"PAR=100.1,CMD=PU", nullptr, u"8", Op::Down,
        { { kIpa, Variant(uint16_t(10)) } } },
    { "PU button bit up", "btn", u"PAR=100.1,CMD=PU", nullptr, u"10", Op::Up,
        { { kIpa, Variant(uint16_t(8)) } } },
    { "PU read-only", "btn", u"PAR=100,TYPE=W,CMD=PU,ATTR=R", nullptr, nullptr, Op::Down, {} },
};

// Without this the TEST_P above would have no rows to run.
INSTANTIATE_TEST_SUITE_P(Rows, WriteValue, ::testing::ValuesIn(kWriteRows));

TEST_F(ValuePath, CheckboxCheckAndUncheckValuesForEveryNumberType)
{
    // For B the check value 5 goes out as the number 5, not reduced to true or 1.
    const struct {
        const char16_t* type;
        Variant checkedValue;
        Variant uncheckedValue;
    } rows[] = {
        { u"I", Variant(int16_t(5)), Variant(int16_t(2)) },
        { u"L", Variant(int32_t(5)), Variant(int32_t(2)) },
        { u"W", Variant(uint16_t(5)), Variant(uint16_t(2)) },
        { u"DW", Variant(uint32_t(5)), Variant(uint32_t(2)) },
        { u"F", Variant(5.0), Variant(2.0) },
        { u"B", Variant(int16_t(5)), Variant(int16_t(2)) },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(QString::fromUtf16(row.type).toStdString());
        // The host is shared by all rounds, so the writes of the previous type must go before the
        // lists are compared.
        host.writes.clear();
        const QString text
            = QStringLiteral("PAR=100,CHECKVALUE=5,UNCHECKVALUE=2,TYPE=") + QString::fromUtf16(row.type);
        // utf16() gives a null-terminated buffer owned by text, which outlives the call. The cast
        // only changes the pointer type to the one bind takes.
        CCtrlElement& b = bind("chk", reinterpret_cast<const char16_t*>(text.utf16()));
        // Both states are written through one binding, so the two writes must arrive in this
        // order: 5 for checked, then 2 for unchecked.
        static_cast<CHtmlCheckbox*>(b.element)->SetChecked(true);
        b.Write(false);
        static_cast<CHtmlCheckbox*>(b.element)->SetChecked(false);
        b.Write(false);
        EXPECT_EQ(
            writes(), (std::vector<Written> { { kIpa, row.checkedValue }, { kIpa, row.uncheckedValue } }));
    }
    // Bytes (8, 9) have no letter: the host puts their codes in.
    for (int32_t code : { 8, 9 }) {
        host.writes.clear();
        CCtrlElement& b = bind("chk", u"PAR=100,CHECKVALUE=5,UNCHECKVALUE=2");
        // Set after the parse, which would otherwise decide the type; this binding text has no
        // TYPE. Both codes are expected to write an int16_t.
        b.data->dataType = code;
        static_cast<CHtmlCheckbox*>(b.element)->SetChecked(true);
        b.Write(false);
        EXPECT_EQ(writes(), (std::vector<Written> { { kIpa, Variant(int16_t(5)) } })) << code;
    }
}

TEST_F(ValuePath, CommandsAndTheSendFlag)
{
    // CMD=CD turns the write into a command: the host gets the index through SendCommand and no
    // value.
    bind("btn", u"PAR=100,CMD=CD").Write(false);
    EXPECT_EQ(host.commands, (std::vector<int> { kIpa }));
    EXPECT_TRUE(host.writes.empty());

    // Write(false) alone would not ask for sending, so a true flag in the record can only come
    // from the host.
    host.sendValue = true;
    CCtrlElement& b = bind("edit", u"PAR=100,TYPE=W");
    b.element->PutValue(QStringLiteral("3"));
    b.Write(false);
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_TRUE(host.writes[0].send); // the host's send-all is ORed in

    // A bit push always sends.
    host.sendValue = false;
    // Removes the write of the edit control, so that the count of one below is about the push
    // alone.
    host.writes.clear();
    // The push reads the word before it sets bit 1, so it needs a value here.
    host.values[kIpa] = QStringLiteral("0");
    // Neither the argument nor the host asks for sending now, which leaves the push itself as the
    // source of the flag.
    bind("btn", u"PAR=100.1,CMD=PU").WriteDown(false);
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_TRUE(host.writes[0].send);
    EXPECT_FALSE(host.reads.back().second); // the bit's read is no show
}

TEST_F(ValuePath, PushImageShowsItsPictures)
{
    // A bit push writes nothing when its read fails, so the word must be readable. It stays 0 for
    // both calls, as the recording host does not store writes.
    host.values[kIpa] = QStringLiteral("0");
    CCtrlElement& b = bind("img", u"PAR=100.2,CMD=PU,IMG=down.gif;up.gif");
    // Called before the pushes because it is what takes the image out of the periodic refresh.
    b.CheckCommand();
    EXPECT_FALSE(b.data->refresh); // periodic refreshes leave it alone
    b.WriteDown(false);
    // The first entry of IMG is the pressed picture and the second the released one. The picture
    // follows the direction of the push, not the host's word, which reads 0 both times.
    EXPECT_EQ(shown(), u"down.gif");
    b.WriteUp(false);
    EXPECT_EQ(shown(), u"up.gif");
}

// GetValue returns a Variant without writing it, and its types are not those of Write throughout:
// a B control holding "2" gives the boolean true here, while Write puts out a short.
TEST_F(ValuePath, GetValueTypedForWriteAll)
{
    const struct {
        const char* control;
        const char16_t* binding;
        const char16_t* text; // null: leave the control
        // Two kinds of nothing are told apart: null for a text that is no number or doesn't fit
        // the type, such as 70000 for I, and empty for an unchecked checkbox.
        Variant expected;
    } rows[] = {
        { "edit", u"PAR=100,TYPE=L", u"100000", Variant(int32_t(100000)) },
        { "edit", u"PAR=100,TYPE=I", u"abc", Variant::null() },
        { "edit", u"PAR=100,TYPE=I", u"70000", Variant::null() },
        { "edit", u"PAR=100,TYPE=B", u"2", Variant(true) },
        { "edit", u"PAR=100,TYPE=DW", u"3000000000", Variant(uint32_t(3000000000u)) },
        { "edit", u"PAR=100,TYPE=W,FRM=%.1f rpm", u"12 rpm", Variant(uint16_t(12)) },
        { "edit", u"PAR=100,TYPE=S", u"abc", Variant(QStringLiteral("abc")) },
        { "edit", u"PAR=100,TYPE=Q", u"7", Variant(int32_t(7)) },
        { "chk", u"PAR=100,TYPE=W", nullptr, Variant() }, // unchecked: VT_EMPTY
        { "sel", u"PAR=100,TYPE=F", nullptr, Variant(0.0) },
    };
    for (const auto& row : rows) {
        CCtrlElement& b = bind(row.control, row.binding);
        // The checkbox and select rows have no text and use the state the page gave them; for the
        // select that is "0", so type F gives 0.0.
        if (row.text)
            b.element->PutValue(QString::fromUtf16(row.text));
        EXPECT_EQ(b.GetValue(), row.expected)
            << row.control << " " << QString::fromUtf16(row.binding).toStdString();
    }
}

TEST_F(ValuePath, LoadValuesGuards)
{
    // The last value has all 32 bits set, so as a signed 32-bit number it is -1, which is the
    // option value expected below.
    host.listValues = { 0, 1, 4294967295u };
    host.listTexts = QStringList { QStringLiteral("Off"), QStringLiteral("On"), QStringLiteral("All") };
    // Empties the queue and drops the result, so that the count further down is about LoadValues
    // alone.
    page.model.TakeCommands();

    // Filled once, one batched command for the browser.
    CCtrlElement& b = bind("empty", u"PAR=100,TYPE=L");
    b.LoadValues();
    auto* select = static_cast<CHtmlSelect*>(b.element);
    EXPECT_EQ(select->GetOptionsNum(), 3);
    const auto commands = page.model.TakeCommands();
    // One command carries all three options; one for each option would fail here.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].kind, CommandKind::Options);
    EXPECT_EQ(commands[0].options.size(), 3u);
    EXPECT_EQ(commands[0].options[2].value, u"-1"); // the value as the select's VT_I4
    // The host still offers the same list, so the guard is the select's own options: a second fill
    // that appended would give 6.
    b.LoadValues(); // has options now: nothing
    EXPECT_EQ(select->GetOptionsNum(), 3);

    // Sizes that differ, a failed list, no host, not a select: nothing.
    LoadedPage fresh;
    // The first page's select is filled by now and would refuse for that reason alone; a second
    // page gives an empty one to test the other guards on.
    ASSERT_TRUE(fresh.loadFile(QStringLiteral("controls.htm")));
    auto* other = static_cast<CHtmlSelect*>(fresh.element("empty"));
    // A descriptor without any parsed text is enough, as these calls should stop before a value is
    // shown.
    CDataElement d;
    CCtrlElement c;
    c.element = other;
    c.data = &d;
    c.host = &host;
    // Two texts now face three values.
    host.listTexts.removeLast();
    c.LoadValues();
    // Restores the equal sizes, so that the next refusal can only come from the failed list.
    host.listTexts.append(QStringLiteral("All"));
    host.listOk = false;
    c.LoadValues();
    host.listOk = true;
    // The list is good again, which leaves the missing host as the only reason to refuse.
    c.host = nullptr;
    c.LoadValues();
    // One check covers the three attempts, since an option added by any of them would still be
    // there.
    EXPECT_EQ(other->GetOptionsNum(), 0);
    c.host = &host;
    // This select has three options from the page, so with host and list in order it is the filled
    // select that is being tried.
    c.element = fresh.element("sel");
    c.LoadValues();
    EXPECT_EQ(static_cast<CHtmlSelect*>(fresh.element("sel"))->GetOptionsNum(), 3);
}

TEST_F(ValuePath, DefaultHostFailsQuietly)
{
    // The base interface can be used as it is: its own method bodies answer for a host that
    // overrides none of them.
    CHtmlDataIntf defaults;
    CCtrlElement& b = bind("edit", u"PAR=100,TYPE=W");
    b.host = &defaults;
    b.element->PutValue(QStringLiteral("5"));
    b.Read();
    EXPECT_EQ(shown(), u"5"); // the read failed: the control stays
    // Nothing is compared after this; the call only has to return.
    b.Write(true);
    // Ends the use of b, whose binding is replaced here.
    CCtrlElement& s = bind("empty", u"PAR=100");
    s.host = &defaults;
    s.LoadValues();
    EXPECT_EQ(static_cast<CHtmlSelect*>(s.element)->GetOptionsNum(), 0);
}

TEST_F(ValuePath, MissingPiecesDoNothing)
{
    // Element, descriptor and host are left as the constructor sets them, and every call below has
    // to cope with that.
    CCtrlElement empty;
    empty.Read();
    empty.Write(true);
    empty.WriteDown(true);
    empty.SetValue(QStringLiteral("1"));
    EXPECT_EQ(empty.GetValue(), Variant::null());
    // 0 is the answer when there is no image to look at; -1 is kept for an image whose picture is
    // not in the list.
    EXPECT_EQ(empty.GetInp(), 0.0);
    empty.LoadValues();
    CCtrlElement& b = bind("edit", u"PAR=100,TYPE=W");
    // Element and descriptor are in place and the text is a valid number, so the missing host is
    // the only thing that stops the write.
    b.host = nullptr;
    b.element->PutValue(QStringLiteral("5"));
    b.Write(false); // no host: nothing, and nothing to crash on
    EXPECT_TRUE(host.writes.empty());
}

// An entry must match the end of the picture's address and begin at a path separator. The address
// of "11.gif" also ends in "1.gif", but the character before that is a 1 and not a slash, so entry
// 0 is passed over. For "img/on.gif" both entries fit at a slash, and the longer one gives index
// 1.
TEST_F(ValuePath, GetInpMatchesTheFileAtAPathBoundary)
{
    const struct {
        const char16_t* images;
        const char16_t* shown; // entry text given to the image
        double index;
    } rows[] = {
        { u"1.gif;11.gif", u"11.gif", 1 }, // not entry 0 by substring
        { u"1.gif;11.gif", u"1.gif", 0 },
        { u"on.gif;img/on.gif", u"img/on.gif", 1 }, // the longest match wins
        { u"off.gif;on.gif",
            u"deep/folder/that/is/long/enough/to/pass/the/old/limit/of/two/hundred/"
            u"fifty/five/characters/in/the/source/text/of/the/picture/which/the/"
            u"original/cut/short/and/so/found/nothing/at/all/on.gif",
            1 },
        { u"my pic.gif;b.gif", u"my pic.gif", 0 }, // decoded: %20 is a space
        { u"img\\a.gif;b.gif", u"img/a.gif", 0 }, // backslashes as the browser reads them
        { u"A.gif", u"a.gif", -1 }, // case counts
        { u"", u"x.gif", -1 },
    };
    for (const auto& row : rows) {
        CCtrlElement& b = bind("img", u"PAR=100");
        // The list is put in directly, so these rows test the matching and not how IMG is parsed.
        b.data->images = QString::fromUtf16(row.images).split(u';');
        b.element->PutValue(QString::fromUtf16(row.shown));
        EXPECT_EQ(b.GetInp(), row.index) << QString::fromUtf16(row.shown).toStdString();
    }
    // The edit control has an image list too, so it is the kind of the control that gives 0 here.
    EXPECT_EQ(bind("edit", u"PAR=100,IMG=a.gif").GetInp(), 0.0); // not an image
}

TEST_F(ValuePath, CheckInp)
{
    CCtrlElement& b = bind("img", u"PAR=100.12,IMG=off.gif;on.gif");
    // 4096 is bit 12 alone. 4095 below has bits 0 to 11 set and bit 12 clear, so it has to show
    // the first picture although it is not zero.
    b.CheckInp(4096);
    EXPECT_EQ(shown(), u"on.gif");
    b.CheckInp(4095);
    EXPECT_EQ(shown(), u"off.gif");
    CCtrlElement& c = bind("img", u"PAR=100,IMG=a.gif;b.gif");
    // Without a bit the number is the index, cut to a whole number: 1.9 gives entry 1, where
    // rounding would give 2 and miss the list.
    c.CheckInp(1.9);
    EXPECT_EQ(shown(), u"b.gif");
    // With two entries the valid indexes are 0 and 1. NaN and 1e300 have no int value, and
    // converting them is undefined in C++, so the range has to be checked on the double. The
    // picture set before must stay in every case.
    for (double hostile : { -1.0, 2.0, 1e300, std::nan(""), -1e300 }) {
        c.CheckInp(hostile);
        EXPECT_EQ(shown(), u"b.gif") << hostile;
    }
}

TEST_F(ValuePath, SetFormatReachesDescriptorAndControl)
{
    CCtrlElement& b = bind("edit", u"PAR=100,TYPE=F");
    // The binding text has no FRM, so the format found in both places can only come from this
    // call.
    b.SetFormat(QStringLiteral("%.3f"));
    EXPECT_EQ(b.data->format, u"%.3f");
    EXPECT_EQ(b.element->GetCtrlFormat(), u"%.3f");
    host.values[kIpa] = QStringLiteral("2");
    // Shows that the new format takes effect on the next read: "2" with three decimals is "2.000".
    b.Read();
    EXPECT_EQ(shown(), u"2.000");
}

} // namespace
