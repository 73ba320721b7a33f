// Element value conversions per wrapper class, and hostile display formats
// through every user of a format.
#include "PagebindTestSupport.h"

#include "pagebind/ValueText.h"
#include "platform/ProgramError.h"
#include "platform/Trace.h"

#include <QFile>
#include <QTemporaryDir>

using namespace pagebind;
using namespace pagebind::testing;

namespace {

// gtest builds a new fixture for each test, so every test starts from a freshly loaded page and no
// written value carries over.
class Conversions : public ::testing::Test {
protected:
    // A fatal failure in SetUp skips the test body, so no test looks for elements on a page that
    // did not load.
    void SetUp() override { ASSERT_TRUE(page.loadFile(QStringLiteral("controls.htm"))); }
    LoadedPage page;
};

// Strict means the whole text must be one number that fits the target type, with blanks around it
// allowed. The lenient Plain functions tested further down take the leading number and drop the
// rest.
TEST_F(Conversions, TextInputReadsAreStrict)
{
    CHtmlElement* edit = page.element("edit");
    edit->SetFormat(QStringLiteral("%d"));
    const struct {
        const char16_t* text;
        bool ok;
        int32_t value;
    } rows[] = {
        { u"12", true, 12 },
        { u" -7 ", true, -7 },
        { u"12abc", false, 0 }, // not 12
        { u"", false, 0 }, // not 0
        { u"1,5", false, 0 },
        { u"2147483648", false, 0 }, // beyond the int: refused, not saturated
        { u"1e3", true, 1000 },
    };
    for (const auto& row : rows) {
        edit->PutValue(QString::fromUtf16(row.text));
        // A value that no row yields, so an untouched target can be told from one set to 0.
        int32_t v = -99;
        EXPECT_EQ(edit->GetValue(v), row.ok) << QString::fromUtf16(row.text).toStdString();
        EXPECT_EQ(v, row.ok ? row.value : -99); // a refusal leaves the target
    }
    // One above the highest uint16_t, so it is refused and not wrapped to 0.
    edit->PutValue(QStringLiteral("65536"));
    uint16_t u16 = 1;
    EXPECT_FALSE(edit->GetValue(u16));
    edit->PutValue(QStringLiteral("4294967295"));
    uint32_t u32 = 0;
    EXPECT_TRUE(edit->GetValue(u32));
    EXPECT_EQ(u32, 4294967295u);
    // One text, four requested types: each gives the same number as a Variant of exactly that
    // type.
    edit->PutValue(QStringLiteral("300"));
    EXPECT_EQ(edit->GetValue(VT_I2), Variant(int16_t(300)));
    EXPECT_EQ(edit->GetValue(VT_I4), Variant(int32_t(300)));
    EXPECT_EQ(edit->GetValue(VT_R8), Variant(300.0));
    EXPECT_EQ(edit->GetValue(VT_BSTR), Variant(QStringLiteral("300")));
    // Above 32767, the highest 16-bit signed value. This form has no success flag, so an empty
    // Variant reports the refusal.
    edit->PutValue(QStringLiteral("40000"));
    EXPECT_EQ(edit->GetValue(VT_I2), Variant()); // does not fit: none
}

TEST_F(Conversions, TextInputWrites)
{
    CHtmlElement* edit = page.element("edit");
    // The rows run in order on one element. The last one writes nothing and passes only because
    // the row before it left "t" in the field, so the two must stay together.
    const struct {
        std::function<void(CHtmlElement*)> put;
        const char16_t* format;
        const char16_t* shown;
    } rows[] = {
        { [](CHtmlElement* e) { e->PutValue(uint16_t(65535)); }, u"", u"65535" },
        { [](CHtmlElement* e) { e->PutValue(int32_t(-5)); }, u"", u"-5" },
        { [](CHtmlElement* e) { e->PutValue(uint32_t(4000000000u)); }, u"", u"4000000000" },
        { [](CHtmlElement* e) { e->PutValue(1.5); }, u"", u"1.500000" },
        { [](CHtmlElement* e) { e->PutValue(1.5); }, u"%.2F", u"1.50" }, // lower-cased first
        { [](CHtmlElement* e) { e->PutValue(Variant(int16_t(-2))); }, u"", u"-2" },
        { [](CHtmlElement* e) { e->PutValue(Variant(2.5f)); }, u"%.1f", u"2.5" },
        { [](CHtmlElement* e) { e->PutValue(Variant(QStringLiteral("t"))); }, u"", u"t" },
        { [](CHtmlElement* e) { e->PutValue(Variant(true)); }, u"", u"t" }, // other types: nothing
    };
    for (const auto& row : rows) {
        // Set for every row, also to the empty format, or the format of the row before would still
        // apply.
        edit->SetFormat(QString::fromUtf16(row.format));
        row.put(edit);
        EXPECT_EQ(edit->GetValue(), QString::fromUtf16(row.shown))
            << QString::fromUtf16(row.format).toStdString();
    }
    edit->SetFormat(QStringLiteral("%.2F"));
    edit->PutValue(1.0);
    EXPECT_EQ(edit->GetCtrlFormat(), u"%.2f"); // lower-cased in place
    edit->SetTextColor(0x0000FF);
    EXPECT_EQ(page.model.Element(0, edit->GetNode())->color, u"#0000ff"); // blue, no byte swap
    edit->SetTextColor(0xFF0000);
    EXPECT_EQ(page.model.Element(0, edit->GetNode())->color, u"#ff0000");
}

TEST_F(Conversions, CheckboxAndRadio)
{
    auto* chk = static_cast<CHtmlCheckbox*>(page.element("chk"));
    // Starts at -1 to show that the unchecked box really stores 0 and reports success. The other
    // two forms give nothing for the same state: an empty Variant and an empty text.
    int32_t v = -1;
    EXPECT_TRUE(chk->GetValue(v));
    EXPECT_EQ(v, 0); // unchecked
    EXPECT_EQ(chk->GetValue(VT_I4), Variant());
    EXPECT_EQ(chk->GetValue(), u"");
    chk->Select();
    EXPECT_TRUE(chk->GetValue(v));
    EXPECT_EQ(v, 7); // the value attribute
    EXPECT_EQ(chk->GetValue(VT_R8), Variant(7.0));
    EXPECT_EQ(chk->GetValue(VT_BSTR), Variant(QStringLiteral("7")));

    // Without a descriptor in the host word, text and number writes leave it.
    chk->PutValue(QStringLiteral("0"));
    chk->PutValue(int32_t(0));
    EXPECT_EQ(chk->IsChecked(), 1);
    // With a descriptor set, writes count: a number equal to checkValue checks the box, another
    // one clears it.
    CDataElement d;
    d.checkValue = 1;
    chk->SetHostWord(&d);
    chk->PutValue(int32_t(0));
    EXPECT_EQ(chk->IsChecked(), 0);
    chk->PutValue(1.0); // "1.000000" is the check value as a number
    EXPECT_EQ(chk->IsChecked(), 1);
    d.bit = 2;
    // 3 is binary 011: bits 0 and 1 are set and bit 2, worth 4, is not, so the box goes off.
    chk->PutValue(uint16_t(3)); // bit 2 clear
    EXPECT_EQ(chk->IsChecked(), 0);

    // A radio gives its value attribute even when another of its group is
    // checked; checking one unchecks the other.
    CHtmlDocument* doc = page.doc();
    auto* r1 = static_cast<CHtmlRadio*>(doc->GetElement(6));
    auto* r2 = static_cast<CHtmlRadio*>(doc->GetElement(7));
    // The casts above are not checked at run time. These two lines make sure that elements 6 and 7
    // of the page are radios before they are used as such.
    ASSERT_EQ(r1->GetCtrlType(), HTML_CTRL_RADIO);
    ASSERT_EQ(r2->GetCtrlType(), HTML_CTRL_RADIO);
    r2->Select();
    EXPECT_EQ(r1->GetValue(), u"1");
    EXPECT_TRUE(r1->GetValue(v));
    EXPECT_EQ(v, 1);
    // Compared as a number, so this text equals the value attribute "1".
    r1->PutValue(QStringLiteral("1.000000"));
    EXPECT_EQ(r1->IsChecked(), 1);
    EXPECT_EQ(r2->IsChecked(), 0);
    // A value other than its own switches the radio off.
    r1->PutValue(QStringLiteral("2"));
    EXPECT_EQ(r1->IsChecked(), 0);
}

TEST_F(Conversions, Select)
{
    auto* sel = static_cast<CHtmlSelect*>(page.element("sel"));
    sel->PutValue(int32_t(2));
    EXPECT_EQ(sel->GetValue(), u"2");
    // Moves the selection away from 2 first; otherwise the next check would hold even if "2.7" had
    // done nothing.
    sel->PutValue(int32_t(0));
    sel->PutValue(QStringLiteral("2.7")); // a host text picks its whole number
    EXPECT_EQ(sel->GetValue(), u"2");
    sel->PutValue(uint16_t(9)); // no such option: the selection stays
    EXPECT_EQ(sel->GetValue(), u"2");
    sel->PutValue(Variant(QStringLiteral("1")));
    EXPECT_EQ(sel->GetValue(), u"1");
    sel->PutValue(Variant(1.0f)); // VT_R4 matches nothing
    sel->PutValue(0.0);
    EXPECT_EQ(sel->GetValue(), u"0");
    // Above the highest int32_t, so the value must be kept as unsigned. The page has three
    // options, which puts the new one at index 3.
    EXPECT_TRUE(sel->InsertValue(3000000000u, QStringLiteral("Big")));
    EXPECT_EQ(sel->GetOptionsNum(), 4);
    EXPECT_EQ(page.model.Element(0, sel->GetNode())->options[3].text, u"Big");
    sel->SetTextColor(0xFF0000);
    EXPECT_EQ(page.model.Element(0, sel->GetNode())->color, u"#ff0000");

    // Option values that are no number never match a number.
    LoadedPage words;
    // Read leniently, "abc" would count as 0 and the first option would win. It must be passed
    // over for the real 0 behind it.
    words.loadBytes("<select name=w><option value=abc>a</option><option value=0>zero</option></select>");
    CHtmlElement* w = words.element("w");
    w->PutValue(int32_t(0));
    EXPECT_EQ(w->GetValue(), u"0");
}

TEST_F(Conversions, OtherKinds)
{
    CHtmlDocument* d = page.doc();
    CHtmlHidden* hidden = d->GetHiddenElement(0);
    hidden->PutValue(QStringLiteral("PAR=1"));
    EXPECT_EQ(hidden->GetValue(), u"PAR=1");
    int32_t v = 5;
    EXPECT_FALSE(hidden->GetValue(v)); // no number of its own
    EXPECT_EQ(hidden->GetValue(VT_I4), Variant());

    CHtmlElement* img = page.element("img");
    // The backslash becomes a slash and the relative path a full file URL, so only the start and
    // the end of the result are compared; the middle depends on where the tests lie.
    img->PutValue(QStringLiteral("pics\\on.gif"));
    EXPECT_TRUE(img->GetValue().endsWith(u"/pics/on.gif")) << img->GetValue().toStdString();
    EXPECT_TRUE(img->GetValue().startsWith(u"file:///"));

    EXPECT_EQ(d->GetElement(0)->GetCtrlType(), HTML_CTRL_TITLE);
    EXPECT_EQ(d->GetElement(0)->GetValue(), u"Controls");
    EXPECT_EQ(page.element("btn")->GetValue(), u"");

    // PRE prints numbers with the defaults whatever its control format.
    CHtmlElement* pre = page.element("pre");
    pre->SetFormat(QStringLiteral("%.1f"));
    // With the format just set this would read "1.5".
    pre->PutValue(1.5);
    EXPECT_EQ(page.model.Element(0, pre->GetNode())->text, u"1.500000");
    pre->PutValue(Variant(int32_t(-4)));
    EXPECT_EQ(page.model.Element(0, pre->GetNode())->text, u"-4");
}

TEST_F(Conversions, InsertValueWithoutADocument)
{
    CHtmlSelect orphan(nullptr, 0);
    // The counter is shared by the whole program and other tests may have raised it, so only the
    // difference is checked.
    const int before = ProgramErrorCount();
    EXPECT_FALSE(orphan.InsertValue(1, QStringLiteral("x")));
    EXPECT_EQ(ProgramErrorCount(), before + 1);
}

// Leading blanks are skipped, the longest number at the start is taken and the rest ignored. No
// number gives 0. Integers out of range stop at the nearest limit, which for the unsigned form
// turns -1 into 0.
TEST(LenientConversions, PlainNumbersSaturate)
{
    EXPECT_EQ(PlainInt(u"  -12abc"), -12);
    EXPECT_EQ(PlainInt(u"abc"), 0);
    EXPECT_EQ(PlainInt(u"99999999999"), INT32_MAX);
    EXPECT_EQ(PlainInt(u"-99999999999"), INT32_MIN);
    EXPECT_EQ(PlainInt(u"12.9"), 12);
    EXPECT_EQ(PlainUInt32(u"3000000000.000000"), 3000000000u);
    EXPECT_EQ(PlainUInt32(u"-1"), 0u);
    EXPECT_EQ(PlainUInt32(u"99999999999"), UINT32_MAX);
    EXPECT_EQ(PlainDouble(u" 1.5e3x"), 1500.0);
    // Unlike the integers, a double that overflows does not stop at its limit but becomes 0, so
    // infinity never comes out.
    EXPECT_EQ(PlainDouble(u"1e999"), 0.0);
    EXPECT_EQ(PlainDouble(u"inf"), 0.0);
    EXPECT_EQ(PlainDouble(u".5"), 0.5);
    // An exponent without digits is left off and the number before it counts.
    EXPECT_EQ(PlainDouble(u"5e"), 5.0);
}

// ---- hostile formats ---------------------------------------------------

struct FormatRow {
    // Goes in as it would come from a page; the fields after it hold what each user of a format
    // must then show or do.
    const char16_t* format;
    const char16_t* setValue12; // SetValue("12") of a short
    const char16_t* putDouble; // a text input's PutValue(1.5)
    const char16_t* readFloat; // Read of a float "2.5" into a PRE
    bool writes12; // Write of "12" typed in the field
};

// gtest finds this by its name and argument type. Without it a failing row would be printed as raw
// bytes instead of its format.
void PrintTo(const FormatRow& row, std::ostream* os)
{
    *os << QString::fromUtf16(row.format).toStdString();
}

class HostileFormat : public ::testing::TestWithParam<FormatRow> { };

// Takes one format through each place that uses it: the element's SetValue and PutValue, Write,
// which scans, and Read, which scans and prints.
TEST_P(HostileFormat, FallsBackEverywhere)
{
    const FormatRow& row = GetParam();
    const QString format = QString::fromUtf16(row.format);
    LoadedPage page;
    ASSERT_TRUE(page.loadFile(QStringLiteral("controls.htm")));
    RecordingHost host;
    CDataElement d;
    // A short as parameter 1, which is why values[1] of the host feeds the Read below and a write
    // arrives as int16_t.
    CHiddenParse(&d, u"PAR=1,TYPE=I");
    CCtrlElement b;
    // Put together by hand from addresses of local objects. They are declared before b and so
    // outlive it.
    b.element = page.element("edit");
    b.data = &d;
    b.host = &host;
    b.SetFormat(format);

    b.SetValue(QStringLiteral("12"));
    EXPECT_EQ(b.element->GetValue(), QString::fromUtf16(row.setValue12));

    // Set again before each step, so the row's format applies whatever the step before did to it.
    b.SetFormat(format);
    b.element->PutValue(1.5);
    EXPECT_EQ(b.element->GetValue(), QString::fromUtf16(row.putDouble));

    b.SetFormat(format);
    b.element->PutValue(QStringLiteral("12"));
    b.Write(false);
    EXPECT_EQ(host.writes.size(), row.writes12 ? 1u : 0u);
    // Even a refused format must not lose the input: the typed "12" still reaches the host, read
    // as a plain number.
    EXPECT_EQ(b.GetValue(), row.writes12 ? Variant(int16_t(12)) : Variant::null());

    // Into 16 bits: a scan never stores beyond the type.
    b.element->PutValue(QStringLiteral("70000"));
    // 70000 is above 32767. The count stays at the one write from "12", so nothing was sent,
    // neither a wrapped nor a cut value.
    b.Write(false);
    EXPECT_EQ(host.writes.size(), row.writes12 ? 1u : 0u);

    // Read scans the host text with the format, then shows it.
    host.values[1] = QStringLiteral("12.000000");
    // The shown text differs from row to row, so the check is only that the field does not end up
    // empty.
    b.Read();
    EXPECT_FALSE(b.element->GetValue().isEmpty());

    // A float as parameter 2, with the format placed straight in its descriptor. This is the
    // format a Read into a PRE uses, while PutValue on the PRE itself prints with the defaults.
    CDataElement f;
    CHiddenParse(&f, u"PAR=2,TYPE=F");
    f.format = format;
    CCtrlElement pre;
    pre.element = page.element("pre");
    pre.data = &f;
    pre.host = &host;
    host.values[2] = QStringLiteral("2.5");
    pre.Read();
    EXPECT_EQ(page.model.Element(0, pre.element->GetNode())->text, QString::fromUtf16(row.readFloat));
}

// The first eight formats are refused and give the plain text of the type: they would read or
// write through a pointer, take more arguments than there are, print no number or ask for a huge
// width. The last four are used as given. "%5.2f" pads 1.50 to five places but leaves 12.00 alone,
// and "%d" rounds halves up: 1.5 gives 2 and 2.5 gives 3.
const FormatRow kFormatRows[] = {
    { u"%s", u"12", u"1.500000", u"2.500000", true },
    { u"%n", u"12", u"1.500000", u"2.500000", true },
    { u"%d%d", u"12", u"1.500000", u"2.500000", true },
    { u"%*d", u"12", u"1.500000", u"2.500000", true },
    { u"100%%", u"12", u"1.500000", u"2.500000", true },
    { u"%999999999d", u"12", u"1.500000", u"2.500000", true },
    { u"%", u"12", u"1.500000", u"2.500000", true },
    { u"%p", u"12", u"1.500000", u"2.500000", true },
    { u"%lf", u"12.000000", u"1.500000", u"2.500000", true },
    { u"%.1f", u"12.0", u"1.5", u"2.5", true },
    { u"%5.2f rpm", u"12.00 rpm", u" 1.50 rpm", u" 2.50 rpm", true },
    { u"%d", u"12", u"2", u"3", true },
};

INSTANTIATE_TEST_SUITE_P(Rows, HostileFormat, ::testing::ValuesIn(kFormatRows));

TEST(FormatFallback, IsTracedOncePerFormat)
{
    QTemporaryDir dir;
    TraceSettings settings;
    settings.enable = true;
    // The traces of refused formats belong to this group.
    settings.mask = TraceHtml;
    settings.filePath = dir.filePath(QStringLiteral("page.trace"));
    ASSERT_TRUE(TraceStart(settings));
    // Two conversions make it a refused format. No other test here uses this text, since an
    // earlier use could already have spent its one trace.
    const QString format = QStringLiteral("%d and %d once");
    // Integer output, double output and the strict read all meet the same format; the three
    // together may leave one trace.
    EXPECT_EQ(FormatInteger(format, 5, "%u"), u"5");
    EXPECT_EQ(FormatDouble(format, 2.5, "%f"), u"2.500000");
    (void)StrictNumber(u"3", format);
    // Stopped before the file is opened, so the trace is complete when it is read.
    TraceStop();
    QFile file(settings.filePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString trace = QString::fromUtf8(file.readAll());
    EXPECT_EQ(trace.count(format), 1) << trace.toStdString();
}

} // namespace
