/*
 * Gives each kind of page control a wrapper that reads and writes it through the page model. The
 * base constructor checks that the element is of the expected kind, takes its name and creates its
 * event sink; afterwards each access looks the element up again and does nothing once the page has
 * changed. Number writes are mostly turned into text and end in the control's text write, while
 * number reads parse the control's text strictly and answer false when it does not fit. Events go
 * the other way, from the sink through OnEvent to the owning document. The host interfaces have
 * do-nothing defaults, so a host overrides just what it serves.
 */
#include "pagebind/HtmlElement.h"

#include "pagebind/HiddenParse.h"
#include "pagebind/HtmlDoc.h"
#include "pagebind/HtmlEvent.h"
#include "pagebind/PageModel.h"
#include "pagebind/ValueText.h"
#include "platform/ProgramError.h"

#include <cmath>
#include <limits>
#include <type_traits>

using pagebind::FormatDouble;
using pagebind::FormatInteger;
using pagebind::PageElement;
using pagebind::PageModel;

// ---- host interfaces: defaults --------------------------------------------

bool CHtmlDataIntf::ReadParam(int, QString&, bool, int&)
{
    // The defaults of this interface answer false and leave the output arguments untouched, so a
    // caller must test the result before using them.
    return false;
}
bool CHtmlDataIntf::ReadParam(int, Variant&)
{
    return false;
}
bool CHtmlDataIntf::WriteParam(int, Variant&, bool)
{
    return false;
}
bool CHtmlDataIntf::SendCommand(int32_t)
{
    return false;
}
bool CHtmlDataIntf::SendValue()
{
    return false;
}
bool CHtmlDataIntf::LoadValueList(int, std::vector<uint32_t>&, QStringList&)
{
    return false;
}

void CHtmlEventsIntf::OnClick(CHtmlDocument*, CHtmlElement*)
{ }
void CHtmlEventsIntf::OnDblClick(CHtmlDocument*, CHtmlElement*)
{ }
void CHtmlEventsIntf::OnKeyPress(CHtmlDocument*, CHtmlElement*)
{ }
void CHtmlEventsIntf::OnEnter(CHtmlDocument*, CHtmlElement*)
{ }
void CHtmlEventsIntf::OnEsc(CHtmlDocument*, CHtmlElement*)
{ }
void CHtmlEventsIntf::OnKeyMove(CHtmlDocument*, CHtmlElement*, int32_t)
{ }
void CHtmlEventsIntf::OnAlphaKey(CHtmlDocument*, CHtmlElement*, int32_t)
{ }
void CHtmlEventsIntf::OnChangeValue(CHtmlDocument*, CHtmlElement*)
{ }
void CHtmlEventsIntf::OnSelectValue(CHtmlDocument*, CHtmlElement*)
{ }
void CHtmlEventsIntf::OnMouseDown(CHtmlDocument*, CHtmlElement*)
{ }
void CHtmlEventsIntf::OnMouseUp(CHtmlDocument*, CHtmlElement*)
{ }
void CHtmlEventsIntf::OnSetFocus(CHtmlDocument*, CHtmlElement*)
{ }
void CHtmlEventsIntf::OnKillFocus(CHtmlDocument*, CHtmlElement*)
{ }

// ---- element kinds ----------------------------------------------------------

namespace {

// Compares exactly, so it relies on the model holding tags and types in lower case.
bool isInput(const PageElement& e, const char16_t* type)
{
    return e.tag == u"input" && e.type == QStringView(type);
}
bool acceptsTextInput(const PageElement& e)
{
    return isInput(e, u"text") || isInput(e, u"password");
}
bool acceptsButton(const PageElement& e)
{
    return isInput(e, u"button");
}
bool acceptsCheckbox(const PageElement& e)
{
    return isInput(e, u"checkbox");
}
bool acceptsRadio(const PageElement& e)
{
    return isInput(e, u"radio");
}
bool acceptsHidden(const PageElement& e)
{
    return isInput(e, u"hidden");
}
bool acceptsSelect(const PageElement& e)
{
    return e.tag == u"select";
}
// Two kinds of element share the image wrapper: an img tag and an input of type image.
bool acceptsImage(const PageElement& e)
{
    return e.tag == u"img" || isInput(e, u"image");
}
bool acceptsTitle(const PageElement& e)
{
    return e.tag == u"title";
}
// Used for PRE, where the check is left to the scan, which has already chosen the element by its
// tag.
bool acceptsAnyElement(const PageElement&)
{
    return true;
}
bool acceptsObject(const PageElement& e)
{
    return e.tag == u"object";
}

// Each instance is a plain function that the base constructor can call once the query has
// succeeded, without knowing the sink's class.
template <typename Sink>
std::unique_ptr<CHtmlElementEvent> makeSink(PageModel* model, int doc, int el, CHtmlElement* element)
{
    return std::make_unique<Sink>(model, doc, el, element);
}

// A number write's text: through the control format, or the default of the
// value's type ("%f" for doubles, "%d" for int, "%u" for the unsigned).
template <typename T> QString numberText(const QString& format, T value)
{
    if constexpr (std::is_floating_point_v<T>)
        return FormatDouble(format, value, "%f");
    else if constexpr (std::is_signed_v<T>)
        return FormatInteger(format, value, "%d");
    else
        return FormatInteger(format, value, "%u");
}

// A number read: the text must be wholly a number (through `format` when it
// has one) that fits T, and whole for an integer T; false leaves `out` as
// it was.
template <typename T> bool textToNumber(const QString& text, const QString& format, T& out)
{
    const auto v = pagebind::StrictNumber(text, format);
    // lowest() and not min(): for double, min() is the smallest positive value and would refuse 0
    // and negative numbers.
    const double lo = static_cast<double>(std::numeric_limits<T>::lowest());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    // The range is tested before the cast, because converting an out-of-range double to an integer
    // is undefined. For uint16_t, "70000" fails against 65535 and "-1" against 0; for int32_t,
    // "2.5" fails the test for a whole number.
    if (!v || *v < lo || *v > hi || (std::is_integral_v<T> && *v != std::trunc(*v)))
        return false;
    out = static_cast<T>(*v);
    return true;
}

template <typename T> Variant numberVariant(const QString& text, const QString& format)
{
    T n {};
    // The variant takes its type from T, so VT_I2 is answered from an int16_t. "40000" does not
    // fit one and gives an empty variant, not a wrapped number.
    return textToNumber(text, format, n) ? Variant(n) : Variant();
}

// The VARIANT read: VT_I2, VT_I4 and VT_R8 as number reads (VT_EMPTY when the
// text is none), any other type the text.
Variant textToVariant(const QString& text, const QString& format, VarType requested)
{
    switch (requested) {
    case VT_I2:
        return numberVariant<int16_t>(text, format);
    case VT_I4:
        return numberVariant<int32_t>(text, format);
    case VT_R8:
        return numberVariant<double>(text, format);
    default:
        return Variant(text);
    }
}

// The VARIANT write of the controls that print numbers: by the value's type
// to the element's own number or text write; other types write nothing.
void putVariant(CHtmlElement& element, const Variant& value)
{
    // Integers widen to int32_t and floats to double, so two overloads cover the four number
    // types. The calls are virtual and end in the control's own rules; unsigned variant types are
    // not handled and change nothing.
    switch (value.vt()) {
    case VT_I2:
        element.PutValue(int32_t(value.i2()));
        break;
    case VT_I4:
        element.PutValue(int32_t(value.i4()));
        break;
    case VT_R4:
        element.PutValue(double(value.r4()));
        break;
    case VT_R8:
        element.PutValue(value.r8());
        break;
    case VT_BSTR:
        element.PutValue(value.bstr());
        break;
    default:
        break;
    }
}

} // namespace

// One flag for all wrappers, read while a wrapper is built. Changing it later does not rename
// those that exist.
bool CHtmlElement::m_noCase = true;

// ---- CHtmlElement ------------------------------------------------------------

CHtmlElement::CHtmlElement() = default;

// `accepts` and `sinkMaker` come in as function pointers because a virtual call from a base
// constructor would not reach the derived class. When the query fails the object still exists, but
// node_ keeps its initial value and later accesses find no element.
CHtmlElement::CHtmlElement(CHtmlDocument* owner, int node, HtmlCtrlType type,
    bool (*accepts)(const pagebind::PageElement&), bool upperName, SinkMaker sinkMaker)
    : owner_(owner)
{
    PageModel* m = owner ? owner->GetHtmlDoc() : nullptr;
    // The owner's page must be current as well; otherwise the node number could hit an unrelated
    // element of a newer page.
    const PageElement* e = m && owner->GetModelDocument() ? m->Element(owner->GetDocIndex(), node) : nullptr;
    if (!e || !accepts(*e))
        return; // a failed query: type 0, no name, no sink
    node_ = node;
    generation_ = m->Generation();
    ctrlType_ = type;
    // A title is named by its text and a PRE by its id; the other kinds use the name attribute.
    name_ = type == HTML_CTRL_TITLE ? e->text : type == HTML_CTRL_PRE ? e->id : e->name;
    if (upperName && m_noCase)
        name_ = pagebind::UpperName(name_);
    // Done last, when node, generation and name are set. The derived part of the object is not
    // built yet, so the sink's constructor must not count on overrides of `this`.
    if (sinkMaker)
        sink_ = sinkMaker(m, owner->GetDocIndex(), node, this);
}

CHtmlElement::~CHtmlElement() = default;

// Looks the node up on each call and keeps no pointer, so a page change cannot leave a dangling
// one. A wrapper from generation 4 answers null at generation 5, although the same node number may
// exist again.
const PageElement* CHtmlElement::element() const
{
    if (node_ < 0 || !owner_)
        return nullptr;
    const PageModel* m = owner_->GetHtmlDoc();
    if (!m || m->Generation() != generation_)
        return nullptr;
    return m->Element(owner_->GetDocIndex(), node_);
}

// Non-null only while the element can be found, so the writes below need this one test and not a
// separate check of the element.
PageModel* CHtmlElement::model() const
{
    return element() ? owner_->GetHtmlDoc() : nullptr;
}

int CHtmlElement::docIndex() const
{
    return owner_ ? owner_->GetDocIndex() : -1;
}

QString CHtmlElement::GetName() const
{
    return name_;
}
int CHtmlElement::GetCtrlType() const
{
    return ctrlType_;
}
QString CHtmlElement::GetCtrlFormat() const
{
    return format_;
}
void CHtmlElement::Focus(bool)
{ }
void CHtmlElement::SetFormat(const QString& format)
{
    format_ = format;
}
void CHtmlElement::LoadValues()
{ }
// The base writes do nothing, so the host can send a value to a wrapper of a kind that cannot show
// it.
void CHtmlElement::PutValue(const Variant&)
{ }
void CHtmlElement::PutValue(double)
{ }
void CHtmlElement::PutValue(uint32_t)
{ }
void CHtmlElement::PutValue(uint16_t)
{ }
void CHtmlElement::PutValue(int32_t)
{ }
void CHtmlElement::PutValue(const QString&)
{ }
Variant CHtmlElement::GetValue(VarType) const
{
    return {};
}
// Controls without a number of their own answer none, so that a write from
// them writes nothing (never an invented 0).
bool CHtmlElement::GetValue(double&) const
{
    return false;
}
bool CHtmlElement::GetValue(uint32_t&) const
{
    return false;
}
bool CHtmlElement::GetValue(uint16_t&) const
{
    return false;
}
bool CHtmlElement::GetValue(int32_t&) const
{
    return false;
}
QString CHtmlElement::GetValue() const
{
    return {};
}
long CHtmlElement::OnEvent(int32_t)
{
    return 0;
}
void CHtmlElement::SetTextColor(uint32_t)
{ }
bool CHtmlElement::InsertValue(uint32_t, const QString&)
{
    return false;
}

namespace {

// An event-carrying wrapper hands its events to its document.
long forwardEvent(CHtmlElement* element, int32_t id)
{
    // A wrapper built without an owner has nobody to tell; the event then ends here.
    if (CHtmlDocument* owner = element->GetOwner())
        owner->OnHtmlEvent(id, element);
    return 0;
}

// The mask drops the top byte and the number is padded to six digits: 0x000000FF gives "#0000ff".
QString colourText(uint32_t colour)
{
    // The host's 0xRRGGBB printed as it stands: 0xFF0000 is red.
    return QStringLiteral("#%1").arg(colour & 0xFFFFFFu, 6, 16, QChar(u'0'));
}

} // namespace

// ---- CHtmlInputText ------------------------------------------------------------

CHtmlInputText::CHtmlInputText(CHtmlDocument* owner, int node)
    : CHtmlElement(owner, node, HTML_CTRL_INPUTTEXT, acceptsTextInput, true, makeSink<CHtmlInputTextEvent>)
{ }

void CHtmlInputText::Focus(bool focus)
{
    // Only the select of the whole text: a blur here would commit the
    // focused field on every refresh of the page.
    if (focus && model())
        model()->SelectText(docIndex(), node_);
}

// Changes the stored format for good: after the first number write of "%5.2F", GetCtrlFormat
// answers "%5.2f" and later reads parse with that form.
QString CHtmlInputText::lowerFormat()
{
    format_ = format_.toLower();
    return format_;
}

void CHtmlInputText::PutValue(const Variant& value)
{
    putVariant(*this, value);
}

// The model is tested first, so a wrapper whose page has gone keeps its format unchanged. The
// result is a QString, so the inner call picks the text overload and does not recurse.
void CHtmlInputText::PutValue(double value)
{
    if (model())
        PutValue(numberText(lowerFormat(), value));
}
void CHtmlInputText::PutValue(uint32_t value)
{
    if (model())
        PutValue(numberText(lowerFormat(), value));
}
void CHtmlInputText::PutValue(uint16_t value)
{
    if (model())
        PutValue(numberText(lowerFormat(), value));
}
void CHtmlInputText::PutValue(int32_t value)
{
    if (model())
        PutValue(numberText(lowerFormat(), value));
}
void CHtmlInputText::PutValue(const QString& text)
{
    if (PageModel* m = model())
        m->SetValue(docIndex(), node_, text);
}

// Parses with the same format_ that the number writes print with, so what was written can be read
// back.
Variant CHtmlInputText::GetValue(VarType requested) const
{
    const PageElement* e = element();
    if (!e)
        return {};
    return textToVariant(e->value, format_, requested);
}

// The typed reads differ in their limits alone: a field holding "-1" answers true for double and
// int32_t, false for both unsigned types. On false, `value` keeps what the caller had in it.
bool CHtmlInputText::GetValue(double& value) const
{
    const PageElement* e = element();
    return e && textToNumber(e->value, format_, value);
}
bool CHtmlInputText::GetValue(uint32_t& value) const
{
    const PageElement* e = element();
    return e && textToNumber(e->value, format_, value);
}
bool CHtmlInputText::GetValue(uint16_t& value) const
{
    const PageElement* e = element();
    return e && textToNumber(e->value, format_, value);
}
bool CHtmlInputText::GetValue(int32_t& value) const
{
    const PageElement* e = element();
    return e && textToNumber(e->value, format_, value);
}
QString CHtmlInputText::GetValue() const
{
    const PageElement* e = element();
    return e ? e->value : QString();
}
long CHtmlInputText::OnEvent(int32_t id)
{
    return forwardEvent(this, id);
}
void CHtmlInputText::SetTextColor(uint32_t colour)
{
    if (PageModel* m = model())
        m->SetColor(docIndex(), node_, colourText(colour));
}

// ---- CHtmlButton ------------------------------------------------------------

CHtmlButton::CHtmlButton(CHtmlDocument* owner, int node)
    : CHtmlElement(owner, node, HTML_CTRL_BUTTON, acceptsButton, false, makeSink<CHtmlButtonEvent>)
{ }

long CHtmlButton::OnEvent(int32_t id)
{
    return forwardEvent(this, id);
}

// ---- CHtmlOptionButton (checkbox and radio) ---------------------------------

CHtmlOptionButton::CHtmlOptionButton(CHtmlDocument* owner, int node, HtmlCtrlType type,
    bool (*accepts)(const pagebind::PageElement&), SinkMaker sinkMaker)
    : CHtmlElement(owner, node, type, accepts, true, sinkMaker)
{ }

void CHtmlOptionButton::PutValue(const Variant& value)
{
    putVariant(*this, value);
}
// No control format is used here. The text goes to the virtual text write, where checkbox and
// radio each decide what it means for their state. A double passes through "%f", so 1.0 arrives as
// "1.000000" and is compared as a number there.
void CHtmlOptionButton::PutValue(double value)
{
    if (element())
        PutValue(numberText(QString(), value));
}
void CHtmlOptionButton::PutValue(uint32_t value)
{
    if (element())
        PutValue(numberText(QString(), value));
}
void CHtmlOptionButton::PutValue(uint16_t value)
{
    if (element())
        PutValue(numberText(QString(), value));
}
void CHtmlOptionButton::PutValue(int32_t value)
{
    if (element())
        PutValue(numberText(QString(), value));
}

// An unchecked checkbox gives an empty variant here, while the number reads below answer 0 with
// success. A caller that needs the 0 must use those.
Variant CHtmlOptionButton::GetValue(VarType requested) const
{
    QString text;
    if (!element() || !readValue(text))
        return {};
    return textToVariant(text, {}, requested);
}

namespace {

// A number read of an option button: its value text, or 0 without one.
template <typename T> bool optionNumber(bool has, const QString& text, T& out)
{
    // "No value" counts as 0 and as a successful read, so an unchecked box can write a 0. A value
    // text that is no number still answers false.
    if (!has) {
        out = T(0);
        return true;
    }
    return textToNumber(text, {}, out);
}

} // namespace

bool CHtmlOptionButton::GetValue(double& value) const
{
    QString text;
    // The text is passed by reference, so optionNumber sees what readValue stored, whichever
    // argument is evaluated first. element() is tested ahead of it, or a page that has gone would
    // read as 0.
    return element() && optionNumber(readValue(text), text, value);
}
bool CHtmlOptionButton::GetValue(uint32_t& value) const
{
    QString text;
    return element() && optionNumber(readValue(text), text, value);
}
bool CHtmlOptionButton::GetValue(uint16_t& value) const
{
    QString text;
    return element() && optionNumber(readValue(text), text, value);
}
bool CHtmlOptionButton::GetValue(int32_t& value) const
{
    QString text;
    return element() && optionNumber(readValue(text), text, value);
}
QString CHtmlOptionButton::GetValue() const
{
    QString text;
    if (!element() || !readValue(text))
        return {};
    return text;
}
long CHtmlOptionButton::OnEvent(int32_t id)
{
    return forwardEvent(this, id);
}
// Also answers 0 when the element has gone, so 0 alone does not prove an unchecked control.
int CHtmlOptionButton::IsChecked() const
{
    const PageElement* e = element();
    return e && e->checked ? 1 : 0;
}
void CHtmlOptionButton::Select()
{
    SetChecked(true);
}
void CHtmlOptionButton::SetChecked(bool checked)
{
    if (PageModel* m = model())
        m->SetChecked(docIndex(), node_, checked);
}

// ---- CHtmlCheckbox ------------------------------------------------------------

CHtmlCheckbox::CHtmlCheckbox(CHtmlDocument* owner, int node)
    : CHtmlOptionButton(owner, node, HTML_CTRL_CHECKBOX, acceptsCheckbox, makeSink<CHtmlCheckboxEvent>)
{ }

// Only a checked box has a value; the false answer is what turns into 0 in the number reads.
bool CHtmlCheckbox::readValue(QString& text) const
{
    const PageElement* e = element();
    if (!e || !e->checked)
        return false;
    text = e->value;
    return true;
}

void CHtmlCheckbox::PutValue(const QString& text)
{
    // The descriptor tells which bit or number means "checked". Until the host has set it, writes
    // leave the box alone.
    const CDataElement* d = hostWord_;
    if (!d || !element())
        return;
    const auto v = pagebind::StrictNumber(text, {});
    if (!v)
        return; // no number (an unreadable value): the box stays as it is
    // With bit 3 and checkValue 1, the value 10 (binary 1010) checks the box; with bit 2 it clears
    // it. A checkValue of 0 turns the sense round, and since the state is 0 or 1, a larger
    // checkValue is not matched.
    if (d->bit >= 0 && d->bit <= 15) {
        // Accepts what a signed or an unsigned 32-bit parameter can hold; beyond that the bits
        // would mean nothing and the box stays.
        if (*v < -2147483648.0 || *v > 4294967295.0)
            return;
        // The step through int64_t keeps negative values defined: -32768 becomes 0xFFFF8000, so
        // bit 15 reads 1. A direct cast of a negative double to uint32_t would be undefined.
        const int state = (uint32_t(int64_t(*v)) >> d->bit) & 1u;
        SetChecked(state == d->checkValue);
    } else if (d->bit == -1) {
        SetChecked(*v == double(d->checkValue));
    }
}

// ---- CHtmlRadio ----------------------------------------------------------------

CHtmlRadio::CHtmlRadio(CHtmlDocument* owner, int node)
    : CHtmlOptionButton(owner, node, HTML_CTRL_RADIO, acceptsRadio, makeSink<CHtmlRadioEvent>)
{ }

// Answers the button's value whether it is selected or not, unlike the checkbox. A caller that
// wants the chosen one of a group must ask IsChecked too.
bool CHtmlRadio::readValue(QString& text) const
{
    const PageElement* e = element();
    if (!e)
        return false;
    text = e->value;
    return true;
}

void CHtmlRadio::PutValue(const QString& text)
{
    const PageElement* e = element();
    if (!e)
        return;
    const auto mine = pagebind::StrictNumber(e->value, {});
    const auto given = pagebind::StrictNumber(text, {});
    // Two numbers are compared as numbers, so a button with value "1" matches a written
    // "1.000000". If either side is no number, the texts must be equal. A mismatch clears this
    // button, so the same value can be written to each button of a group.
    SetChecked(mine && given ? *mine == *given : e->value == text);
}

// ---- CHtmlSelect ----------------------------------------------------------------

CHtmlSelect::CHtmlSelect(CHtmlDocument* owner, int node)
    : CHtmlElement(owner, node, HTML_CTRL_SELECT, acceptsSelect, true, makeSink<CHtmlSelectEvent>)
{ }

// The whole-number and double cases compare through double, which holds 16- and 32-bit integers
// exactly. When no option matches, the selection stays as it was.
void CHtmlSelect::PutValue(const Variant& value)
{
    const PageElement* e = element();
    if (!e)
        return;
    // The first option whose value matches; option values that are not
    // wholly a number match no number.
    for (size_t i = 0; i < e->options.size(); ++i) {
        const QString& ov = e->options[i].value;
        bool match = false;
        const auto n = pagebind::StrictNumber(ov, {});
        switch (value.vt()) {
        case VT_I2:
            match = n && *n == double(value.i2());
            break;
        case VT_I4:
            match = n && *n == double(value.i4());
            break;
        case VT_R8:
            match = n && *n == value.r8();
            break;
        case VT_BSTR:
            // Text is compared as it stands, so "2" does not match an option "02", although the
            // number 2 does.
            match = ov == value.bstr();
            break;
        default:
            // A type without a case cannot match a later option either, so the search ends.
            return;
        }
        if (match) {
            // model() is not tested again: it is non-null whenever element() was, and nothing in
            // between changes the page.
            model()->SelectOption(docIndex(), node_, int(i));
            return;
        }
    }
}

void CHtmlSelect::PutValue(double value)
{
    PutValue(Variant(value));
}
void CHtmlSelect::PutValue(uint32_t value)
{
    // Values beyond the signed range compare as doubles, exactly.
    PutValue(value <= uint32_t(INT32_MAX) ? Variant(int32_t(value)) : Variant(double(value)));
}
// Every uint16_t fits int32_t, so 65535 stays 65535 and takes the VT_I4 comparison.
void CHtmlSelect::PutValue(uint16_t value)
{
    PutValue(Variant(int32_t(value)));
}
void CHtmlSelect::PutValue(int32_t value)
{
    PutValue(Variant(value));
}
// Goes through the text comparison above, so the option's value must be spelled as the plain
// number. A VT_BSTR variant skips this step and is compared unchanged.
void CHtmlSelect::PutValue(const QString& text)
{
    // A host text picks the option of its whole number ("2.7" picks "2").
    PutValue(Variant(QString::number(pagebind::PlainInt(text))));
}

// The select's reads use selectValue(), not the element's value field, and parse it without the
// control format.
Variant CHtmlSelect::GetValue(VarType requested) const
{
    const PageElement* e = element();
    if (!e)
        return {};
    return textToVariant(e->selectValue(), {}, requested);
}
bool CHtmlSelect::GetValue(double& value) const
{
    const PageElement* e = element();
    return e && textToNumber(e->selectValue(), {}, value);
}
bool CHtmlSelect::GetValue(uint32_t& value) const
{
    const PageElement* e = element();
    return e && textToNumber(e->selectValue(), {}, value);
}
bool CHtmlSelect::GetValue(uint16_t& value) const
{
    const PageElement* e = element();
    return e && textToNumber(e->selectValue(), {}, value);
}
bool CHtmlSelect::GetValue(int32_t& value) const
{
    const PageElement* e = element();
    return e && textToNumber(e->selectValue(), {}, value);
}
QString CHtmlSelect::GetValue() const
{
    const PageElement* e = element();
    return e ? e->selectValue() : QString();
}
long CHtmlSelect::OnEvent(int32_t id)
{
    return forwardEvent(this, id);
}
void CHtmlSelect::SetTextColor(uint32_t colour)
{
    if (PageModel* m = model())
        m->SetColor(docIndex(), node_, colourText(colour));
}

bool CHtmlSelect::InsertValue(uint32_t value, const QString& text)
{
    // A missing owner or a detached document is reported as a program error. A page that has
    // merely been replaced answers false quietly, since that can happen in normal use.
    if (!owner_) {
        ProgramError("HtmlElement", 1177);
        return false;
    }
    if (!owner_->GetHtmlDoc()) {
        ProgramError("HtmlElement", 1200);
        return false;
    }
    PageModel* m = model();
    if (!m)
        return false;
    // The option's value is the VT_I4 of the value, as the select's number
    // writes compare it.
    m->AppendOption(docIndex(), node_, pagebind::PageOption { QString::number(int32_t(value)), text });
    return true;
}

int CHtmlSelect::GetOptionsNum() const
{
    const PageElement* e = element();
    return e ? int(e->options.size()) : 1;
}

// ---- CHtmlHidden, CHtmlImage, CHtmlTitle -----------------------------------

CHtmlHidden::CHtmlHidden(CHtmlDocument* owner, int node)
    : CHtmlElement(owner, node, HTML_CTRL_HIDDEN, acceptsHidden, true, nullptr)
{ }
// Hidden inputs are built without a sink maker, so they send no events; the host works with their
// text.
void CHtmlHidden::PutValue(const QString& text)
{
    if (PageModel* m = model())
        m->SetValue(docIndex(), node_, text);
}
QString CHtmlHidden::GetValue() const
{
    const PageElement* e = element();
    return e ? e->value : QString();
}

CHtmlImage::CHtmlImage(CHtmlDocument* owner, int node)
    : CHtmlElement(owner, node, HTML_CTRL_IMAGE, acceptsImage, true, makeSink<CHtmlImageEvent>)
{ }
// An image's value is its source: writing text changes the picture, and GetValue reads the source
// back.
void CHtmlImage::PutValue(const QString& text)
{
    if (PageModel* m = model())
        m->SetSource(docIndex(), node_, text);
}
QString CHtmlImage::GetValue() const
{
    const PageElement* e = element();
    return e ? e->src : QString();
}
long CHtmlImage::OnEvent(int32_t id)
{
    return forwardEvent(this, id);
}

CHtmlTitle::CHtmlTitle(CHtmlDocument* owner, int node)
    : CHtmlElement(owner, node, HTML_CTRL_TITLE, acceptsTitle, false, nullptr)
{ }
// Reads the title's present text, while GetName keeps the text it had when the wrapper was built.
QString CHtmlTitle::GetValue() const
{
    const PageElement* e = element();
    return e ? e->text : QString();
}

// ---- CHtmlPre, CHtmlObject ----------------------------------------------------

CHtmlPre::CHtmlPre(CHtmlDocument* owner, int node)
    : CHtmlElement(owner, node, HTML_CTRL_PRE, acceptsAnyElement, true, nullptr)
{ }
// Numbers become text in the overloads below and strings go straight to the text write, which
// replaces the element's text.
void CHtmlPre::PutValue(const Variant& value)
{
    putVariant(*this, value);
}
// PRE prints with the defaults: its control format is not used.
void CHtmlPre::PutValue(double value)
{
    // No page test is needed before formatting, as the text write makes it and there is no stored
    // format to protect.
    PutValue(numberText(QString(), value));
}
void CHtmlPre::PutValue(uint32_t value)
{
    PutValue(numberText(QString(), value));
}
void CHtmlPre::PutValue(uint16_t value)
{
    PutValue(numberText(QString(), value));
}
void CHtmlPre::PutValue(int32_t value)
{
    PutValue(numberText(QString(), value));
}
void CHtmlPre::PutValue(const QString& text)
{
    if (PageModel* m = model())
        m->SetText(docIndex(), node_, text);
}

// Built without a sink, so its events do not reach the host through this wrapper; it still takes a
// place in the document's control list.
CHtmlObject::CHtmlObject(CHtmlDocument* owner, int node)
    : CHtmlElement(owner, node, HTML_CTRL_OBJECT, acceptsObject, true, nullptr)
{ }
