/*
 * Runs two fuzz bodies over the page binding code and aborts through FUZZ_CHECK when a rule
 * breaks. The first cuts its input into a binding text, a control text and a host text, builds a
 * one-control page, and drives a bound control through reads, writes and image selection against a
 * fake host. That host only records the writes, which are judged together at the end against the
 * descriptor's data type. The second reads raw bytes as a page, walks its elements and hidden
 * bindings, then sends the page through the feeder protocol and compares the two models.
 */
#include "PagebindFuzzEntries.h"

#include "FuzzSupport.h"

#include "pagebind/CtrlElement.h"
#include "pagebind/FeederProtocol.h"
#include "pagebind/HiddenParse.h"
#include "pagebind/HtmlDebugList.h"
#include "pagebind/HtmlDoc.h"
#include "pagebind/HtmlElement.h"
#include "pagebind/StaticFeeder.h"
#include "pagebind/ValueText.h"

#include <algorithm>
#include <cmath>

namespace fuzz {

namespace {

using pagebind::PageElement;

// A host that answers every read with the fuzzer's text and keeps what the
// value path writes.
class Host : public CHtmlDataIntf {
public:
    QString text;
    std::vector<Variant> writes;

    bool ReadParam(int, QString& out, bool, int&) override
    {
        // An empty host text makes the read fail, so the failure path is reached by input alone.
        out = text;
        return !text.isEmpty();
    }
    bool WriteParam(int, Variant& value, bool) override
    {
        writes.push_back(value);
        return true;
    }
    // Succeeds for an odd text length and refuses for an even one, so the input decides the
    // outcome.
    bool SendValue() override { return text.size() % 2 == 1; }
    bool LoadValueList(int, std::vector<uint32_t>& values, QStringList& texts) override
    {
        // The cap of 64 bounds the work for a text full of semicolons. Both lists grow together,
        // so value i belongs to text i; an empty text still gives one entry.
        for (const QString& t : text.split(u';').mid(0, 64)) {
            values.push_back(pagebind::PlainUInt32(t));
            texts.append(t);
        }
        return true;
    }
};

PageElement control(uint8_t kind)
{
    PageElement e;
    e.parent = 0;
    e.name = QStringLiteral("c");
    e.id = QStringLiteral("c");
    switch (kind % 7) {
    case 0:
        e.tag = QStringLiteral("input");
        e.type = QStringLiteral("text");
        break;
    case 1:
        e.tag = QStringLiteral("input");
        e.type = QStringLiteral("button");
        break;
    case 2:
        e.tag = QStringLiteral("input");
        e.type = QStringLiteral("checkbox");
        e.value = QStringLiteral("3");
        break;
    case 3:
        e.tag = QStringLiteral("select");
        e.options = { { QStringLiteral("0"), QStringLiteral("Off") },
            { QStringLiteral("1"), QStringLiteral("On") } };
        e.selected = 0;
        break;
    case 4:
        e.tag = QStringLiteral("input");
        e.type = QStringLiteral("radio");
        e.value = QStringLiteral("1");
        break;
    case 5:
        e.tag = QStringLiteral("img");
        break;
    default:
        e.tag = QStringLiteral("pre");
        break;
    }
    return e;
}

// What a whole-value or bit write may carry for a data type.
bool writtenFits(int dataType, int bit, const Variant& v)
{
    // A bit write goes out as a 16-bit word whatever the data type is, so the type is not
    // consulted.
    if (bit >= 0)
        return v.vt() == VT_UI2 || v.vt() == VT_I2;
    switch (v.vt()) {
    case VT_I2:
        // Only this variant type may serve several data types, so the value itself is tested; the
        // wider and unsigned ones are each tied to one data type.
        return pagebind::FitsType(dataType, v.i2());
    case VT_I4:
        return dataType == 2;
    case VT_UI2:
        return dataType == 3;
    case VT_UI4:
        return dataType == 4;
    case VT_R8:
        return dataType == 5 && std::isfinite(v.r8());
    default:
        return false;
    }
}

} // namespace

int HiddenParseEntry(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // One byte serves twice: its remainder by 7 picks the control, and with the top bit set, bits
    // 3 to 6 give the data type. For 0xA9 (169) that is a button, since 169 % 7 is 1, and data
    // type 5, which accepts only finite doubles for whole-value writes.
    const uint8_t kind = data[0];
    QString binding;
    QString rest;
    split(data + 1, size - 1, binding, rest);
    // Only the first NUL here cuts, so later ones stay inside the host text. Without one, the host
    // text is empty and host reads fail.
    const qsizetype nul = rest.indexOf(QChar(u'\0'));
    const QString controlText = nul < 0 ? rest : rest.left(nul);
    const QString hostText = nul < 0 ? QString() : rest.mid(nul + 1);

    CDataElement descriptor;
    CHiddenParse parser;
    parser.Parse(&descriptor, binding);
    FUZZ_CHECK(descriptor.bit == -1 || descriptor.bit == CDataElement::kRefusedBit
        || (descriptor.bit >= 0 && descriptor.bit <= 15));
    // Bound descriptors carry the system's codes: the host puts them in.
    if (kind & 0x80)
        descriptor.dataType = int(kind >> 3) & 0x0f;

    pagebind::PageTree tree;
    tree.address = QStringLiteral("file:///page/p.htm");
    PageElement body;
    body.tag = QStringLiteral("body");
    // The body comes first because the control names index 0 as its parent.
    tree.elements = { body, control(kind) };
    pagebind::PageModel model;
    model.Load(tree);
    CHtmlDocList docs;
    docs.Add(&model, nullptr);
    CHtmlElement* element = docs.GetDocument(0)->GetElement(0);
    FUZZ_CHECK(element != nullptr);

    Host host;
    host.text = hostText;
    // The binding is handed the addresses of locals declared above it, so they outlive it.
    CCtrlElement b;
    b.element = element;
    b.data = &descriptor;
    b.host = &host;
    b.SetFormat(descriptor.format);
    b.CheckCommand();
    element->PutValue(controlText);
    b.Read();
    b.SetValue(hostText);
    // Put back because the read and SetValue may have replaced the control's text, and the writes
    // below should start from the input's.
    element->PutValue(controlText);
    (void)b.GetValue();
    b.Write(false);
    b.WriteDown(false);
    b.WriteUp(true);
    b.CheckInp(pagebind::PlainDouble(hostText));
    const double shown = b.GetInp();
    // With three images the result must lie from -1 to below 3; with none, below 1. NaN fails too.
    FUZZ_CHECK(shown >= -1 && shown < double(std::max<qsizetype>(descriptor.images.size(), 1)));
    b.LoadValues();
    (void)CHtmlDebugList::TraceElement(&b);
    for (const Variant& v : host.writes)
        FUZZ_CHECK(writtenFits(descriptor.dataType, descriptor.bit, v));
    (void)model.TakeCommands();
    return 0;
}

int StaticFeederEntry(const uint8_t* data, size_t size)
{
    const pagebind::PageTree tree = pagebind::ReadPageTree(bytes(data, size), QString(), QString());
    pagebind::PageModel model;
    model.Load(tree);
    CHtmlDocList docs;
    docs.Add(&model, nullptr);
    for (int d = 0; d < docs.GetDocNum(); ++d) {
        CHtmlDocument* doc = docs.GetDocument(d);
        for (int i = 0; i < doc->GetElementNum(); ++i) {
            CHtmlElement* e = doc->GetElement(i);
            (void)e->GetValue();
            (void)e->GetValue(VT_I4);
            double v = 0;
            (void)e->GetValue(v);
            // Names may repeat, so the lookup has to find some element, not necessarily this one.
            FUZZ_CHECK(doc->GetElement(e->GetName()) != nullptr);
        }
        for (int i = 0; i < doc->GetHiddenNum(); ++i) {
            // A fresh descriptor for each binding keeps one parse from leaking into the next.
            CDataElement descriptor;
            CHiddenParse(&descriptor, doc->GetHiddenElement(i)->GetValue());
        }
    }
    // What a feeder sends of the page loads to the same model.
    pagebind::PageModel fed;
    const auto result = pagebind::protocol::Apply(fed, pagebind::protocol::Snapshot(tree));
    FUZZ_CHECK(result.ok);
    // The JSON text stands in for comparing the models field by field.
    FUZZ_CHECK(pagebind::protocol::DocumentsJson(fed) == pagebind::protocol::DocumentsJson(model));
    return 0;
}

} // namespace fuzz
