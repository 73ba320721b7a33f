/*
 * Carries the value of one host parameter to and from the page control bound to it. Read fetches
 * the host's text and showHostText displays it by control kind and data type; SetValue displays a
 * text it is given, formatted. Write, WriteDown and WriteUp take the control's state or the
 * binding's fixed values and pass a typed Variant to the host through writeTyped. A binding to a
 * single bit goes through writeBit instead, which reads the parameter, changes that bit and writes
 * it back. The helpers rely on the public methods having tested the element, data and host
 * pointers first.
 */
#include "pagebind/CtrlElement.h"

#include "pagebind/HiddenParse.h"
#include "pagebind/HtmlElement.h"
#include "pagebind/ValueText.h"
#include "platform/Trace.h"

#include <QUrl>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>

using pagebind::FitsType;
using pagebind::FormatDouble;
using pagebind::FormatInteger;
using pagebind::PlainDouble;
using pagebind::PlainInt;
using pagebind::PlainUInt32;
using pagebind::StrictNumber;

namespace {

// Types whose 16 bits carry a sign: the pattern FFFF is -1 for these and 65535 for the unsigned
// ones.
bool isSigned16(int dt)
{
    return dt == BIND_TYPE_I || dt == BIND_TYPE_BYTE;
}

// Types shown and written as 16 bits (the booleans among them).
bool isUnsigned16(int dt)
{
    return dt == BIND_TYPE_W || dt == BIND_TYPE_B || dt == BIND_TYPE_UBYTE || dt == BIND_TYPE_DI
        || dt == BIND_TYPE_DO;
}

bool isBoolean(int dt)
{
    return dt == BIND_TYPE_B || dt == BIND_TYPE_DI || dt == BIND_TYPE_DO;
}

// Texts pass through as they are, without scanning, formatting or a range check.
bool isString(int dt)
{
    return dt == BIND_TYPE_S || dt == BIND_TYPE_STRINGEX;
}

// A host text scanned with the binding's format, else read leniently; the
// whole part of it (toward zero), for the integer types.
int64_t scannedInteger(const QString& text, const QString& format)
{
    if (!format.isEmpty()) {
        const auto v = StrictNumber(text, format);
        // The limit lies just under 2^63 (about 9.22e18), so the cast is always defined. NaN fails
        // the comparison and takes the plain reading below. -2.7 becomes -2.
        if (v && std::fabs(*v) < 9.0e18)
            return int64_t(std::trunc(*v));
    }
    return pagebind::PlainInt64(text);
}

double scannedDouble(const QString& text, const QString& format)
{
    if (!format.isEmpty()) {
        // A text that does not match the format is still read plainly, so a format never turns a
        // readable number into a failure.
        if (const auto v = StrictNumber(text, format))
            return *v;
    }
    return PlainDouble(text);
}

float toFloat(double v)
{
    // Narrowing a double beyond the float range is undefined; the drive's
    // floats never are, a host text might be.
    if (std::isnan(v))
        return 0.0f;
    if (v > double(FLT_MAX))
        return FLT_MAX;
    if (v < -double(FLT_MAX))
        return -FLT_MAX;
    return float(v);
}

// Call only after FitsType has accepted the value, as writeTyped does: a cast from a double
// outside the target type is undefined.
Variant typedValue(int dt, double value)
{
    switch (dt) {
    case BIND_TYPE_L:
        return Variant(int32_t(value));
    case BIND_TYPE_W:
        return Variant(uint16_t(value));
    case BIND_TYPE_DW:
        return Variant(uint32_t(value));
    case BIND_TYPE_F:
        // A float parameter travels as a double.
        return Variant(value);
    default: // 1, 6, 8, 9, 10, 11: VT_I2
        return Variant(int16_t(value));
    }
}

// Dereferences both pointers, so it may only be used after ready() was true.
QString describe(const CHtmlElement* element, const CDataElement* data)
{
    return QStringLiteral("ipa %1 (control \"%2\")").arg(data->index).arg(element->GetName());
}

} // namespace

// host is left out on purpose: GetValue, SetValue, GetInp and CheckInp work without one, and the
// methods that need it test it themselves.
bool CCtrlElement::ready() const
{
    return element && data;
}

// Reads data without a test, so callers put it after ready() in their conditions. -1 stands for
// the whole value and 0 to 15 for one bit, which keeps the shifts by data->bit within 16 bits.
bool CCtrlElement::refusedBit() const
{
    if (data->bit >= -1 && data->bit <= 15)
        return false;
    TraceF(TraceHtml, "binding of %1 has a refused bit: nothing read or written", describe(element, data));
    return true;
}

void CCtrlElement::showImage(int index)
{
    // An index without a picture leaves the current one in place.
    if (index >= 0 && index < data->images.size())
        element->PutValue(data->images.at(index));
}

// ---- showing ------------------------------------------------------------------

void CCtrlElement::showOnOptionButton(const QString& text)
{
    const double value = PlainDouble(text);
    const int type = element->GetCtrlType();
    if (data->bit >= 0) {
        // Shifts the wanted bit down to position 0: for the value 6 (binary 110), bit 1 gives 1
        // and bit 0 gives 0. Going through uint16_t makes negative values work on their 16-bit
        // pattern.
        const int state = (uint16_t(pagebind::PlainInt64(text)) >> data->bit) & 1;
        // The box is ticked when the bit equals checkValue, so a checkValue of 0 gives an inverted
        // box.
        if (type == HTML_CTRL_CHECKBOX)
            static_cast<CHtmlCheckbox*>(element)->SetChecked(state == data->checkValue);
        else
            element->PutValue(uint16_t(state));
        return;
    }
    // Only checkValue ticks the box; every other number clears it, not just uncheckValue.
    if (type == HTML_CTRL_CHECKBOX)
        static_cast<CHtmlCheckbox*>(element)->SetChecked(value == double(data->checkValue));
    else
        element->PutValue(text); // the radio compares as numbers when both are
}

void CCtrlElement::Read()
{
    // The order matters: refusedBit reads data and must come after ready(). Write-only bindings
    // are never read.
    if (!ready() || !host || data->attribute == BIND_ATTR_WRITE || refusedBit())
        return;
    QString text;
    int error = 0;
    // When the read fails the control keeps what it shows.
    if (!host->ReadParam(data->index, text, true, error))
        return;
    showHostText(text);
}

// Chooses by control kind first and by data type second: images, boxes and radios never reach the
// type branches. It tests no pointers, so element and data must be set.
void CCtrlElement::showHostText(const QString& text)
{
    const int type = element->GetCtrlType();
    const int dt = data->dataType;
    // A lower-cased copy; the binding's own format is left alone here.
    const QString format = data->format.toLower();

    if (type == HTML_CTRL_IMAGE) {
        int index = PlainInt(text);
        // With a bit binding only the first two pictures are used, for 0 and 1.
        if (data->bit >= 0)
            index = (uint16_t(index) >> data->bit) & 1;
        if (!data->images.isEmpty())
            showImage(index);
        return;
    }
    if (type == HTML_CTRL_CHECKBOX || type == HTML_CTRL_RADIO) {
        showOnOptionButton(text);
        return;
    }
    if (isString(dt)) {
        element->PutValue(text);
        return;
    }
    // A text input scans the host text with the binding's format; the other
    // controls read it plainly.
    const bool scan = type == HTML_CTRL_INPUTTEXT;
    // Whole values saturate at their type's limits; 16-bit types keep the
    // low 16 bits, as the drive's registers do.
    const int64_t whole = scan ? scannedInteger(text, format) : pagebind::PlainInt64(text);
    // The inner cast keeps the low 16 bits and the outer one gives them a sign: 40000 shows as
    // -25536.
    if (isSigned16(dt)) {
        element->PutValue(int32_t(int16_t(uint16_t(whole))));
    } else if (isUnsigned16(dt)) {
        element->PutValue(uint16_t(whole));
    } else if (dt == BIND_TYPE_L) {
        // Clamped instead of wrapped: 3000000000 shows as 2147483647. For the unsigned case below,
        // -5 shows as 0.
        element->PutValue(int32_t(std::clamp<int64_t>(whole, INT32_MIN, INT32_MAX)));
    } else if (dt == BIND_TYPE_DW) {
        element->PutValue(uint32_t(std::clamp<int64_t>(whole, 0, UINT32_MAX)));
    } else if (dt == BIND_TYPE_F) {
        // Goes through float so that the control shows the value at the parameter's single
        // precision; 1e39 is held at FLT_MAX.
        const float f = toFloat(scan ? scannedDouble(text, format) : PlainDouble(text));
        // A text input is given the number itself, while other controls get finished text if the
        // binding has a format.
        if (scan || format.isEmpty())
            element->PutValue(double(f));
        else
            element->PutValue(FormatDouble(format, double(f), "%f"));
    }
}

void CCtrlElement::SetValue(const QString& text)
{
    if (!ready())
        return;
    const int type = element->GetCtrlType();
    if (type == HTML_CTRL_CHECKBOX || type == HTML_CTRL_RADIO) {
        // A text with '#' leaves a box or radio in its present state, whereas the numeric types
        // below show it as blank.
        if (!text.contains(u'#') && !refusedBit())
            showOnOptionButton(text);
        return;
    }
    const int dt = data->dataType;
    if (isString(dt)) {
        // Comes before the '#' test, so a string value may contain that character and is shown in
        // full.
        element->PutValue(text);
        return;
    }
    if (text.contains(u'#')) {
        element->PutValue(QString());
        return;
    }
    // A control bound by its own name delivers its format upper-cased.
    data->format = data->format.toLower();
    const QString& f = data->format;
    QString shown;
    // The cast to uint16_t drops everything above 16 bits before the sign is applied: a text of
    // 65535 is formatted as -1 here.
    if (isSigned16(dt) || dt == BIND_TYPE_B || dt == BIND_TYPE_UBYTE || dt == BIND_TYPE_DI
        || dt == BIND_TYPE_DO)
        shown = FormatInteger(f, int16_t(uint16_t(pagebind::PlainInt64(text))), "%d");
    else if (dt == BIND_TYPE_W)
        shown = FormatInteger(f, uint16_t(pagebind::PlainInt64(text)), "%d");
    else if (dt == BIND_TYPE_L)
        shown = FormatInteger(f, PlainInt(text), "%d");
    else if (dt == BIND_TYPE_DW)
        shown = FormatInteger(f, PlainUInt32(text), "%d");
    else if (dt == BIND_TYPE_F)
        shown = FormatDouble(f, PlainDouble(text), "%f");
    else
        shown = FormatDouble(f, PlainDouble(text), "%g");
    element->PutValue(shown);
}

// ---- reading the control ------------------------------------------------------

Variant CCtrlElement::GetValue() const
{
    if (!ready())
        return Variant::null();
    // Asks for the control's content as text. A result of any other kind, and the text of a string
    // binding, is returned without conversion.
    const Variant own = element->GetValue(VT_BSTR);
    const int dt = data->dataType;
    if (own.vt() != VT_BSTR || isString(dt))
        return own;
    const auto v = StrictNumber(own.bstr(), element->GetCtrlFormat());
    if (isBoolean(dt)) {
        // Any number other than 0 counts as true, so 5 does as well.
        if (v)
            return Variant(*v != 0.0);
    } else {
        // 2 and the codes without a width of their own read as 32 bits.
        const int as = pagebind::WriteRange(dt) ? dt : BIND_TYPE_L;
        // The range is checked first because the casts below are undefined for a double that does
        // not fit. A failure falls through to the trace and a null Variant.
        if (v && FitsType(as, *v)) {
            switch (as) {
            case BIND_TYPE_W:
                return Variant(uint16_t(*v));
            case BIND_TYPE_DW:
                return Variant(uint32_t(*v));
            case BIND_TYPE_F:
                return Variant(*v);
            case BIND_TYPE_L:
                return Variant(int32_t(*v));
            default:
                return Variant(int16_t(*v));
            }
        }
    }
    TraceF(
        TraceHtml, "binding of %1: \"%2\" is no value of type %3", describe(element, data), own.bstr(), dt);
    return Variant::null();
}

// Gives the index of the picture now shown, or -1 when no entry matches. A control that is no
// image gives 0, so callers check the type before relying on the result.
double CCtrlElement::GetInp() const
{
    if (!ready() || element->GetCtrlType() != HTML_CTRL_IMAGE)
        return 0.0;
    // The file the picture source names, decoded, matched against each entry
    // at a path boundary; the longest entry that matches wins.
    const QString path = QUrl(element->GetValue()).path(QUrl::FullyDecoded);
    int best = -1;
    qsizetype bestLength = 0;
    for (int i = 0; i < data->images.size(); ++i) {
        QString entry = QUrl::fromPercentEncoding(data->images.at(i).toUtf8());
        entry.replace(u'\\', u'/');
        // Strips leading relative steps, since the page's address is already resolved:
        // "../img/a.png" is compared as "img/a.png".
        while (entry.startsWith(u"./") || entry.startsWith(u"../"))
            entry.remove(0, entry.indexOf(u'/') + 1);
        // Skipping entries that are not longer than the best one means the first of two equal
        // entries wins.
        if (entry.isEmpty() || entry.size() <= bestLength)
            continue;
        // "a.png" matches "/img/a.png" but not "/img/ba.png", as a slash must stand before it. The
        // index cannot go below 0: once equality is ruled out, a path ending in the entry is
        // longer than it.
        if (path == entry || (path.endsWith(entry) && path.at(path.size() - entry.size() - 1) == u'/')) {
            best = i;
            bestLength = entry.size();
        }
    }
    return double(best);
}

// ---- writing ----------------------------------------------------------------

void CCtrlElement::writeBit(int state, bool send)
{
    QString text;
    int error = 0;
    // The host takes whole values, so the current one is read first to preserve the other 15 bits.
    // If that fails nothing is written.
    if (!host->ReadParam(data->index, text, false, error)) {
        TraceF(TraceHtml, "bit %1 of %2 not written: the read of the value failed (%3)", data->bit,
            describe(element, data), error);
        return;
    }
    // Read strictly, since a text that is no number must not become the basis for the bits that
    // are kept.
    const auto v = StrictNumber(text, {});
    if (!v || std::fabs(*v) >= 9.0e18) {
        TraceF(TraceHtml, "bit %1 of %2 not written: \"%3\" read is no number", data->bit,
            describe(element, data), text);
        return;
    }
    // Keeps the low 16 bits: -1 becomes FFFF and 70000 becomes 4464.
    uint16_t current = uint16_t(int64_t(std::trunc(*v)));
    // A state other than 0 or 1 writes nothing, which can happen because the states come from the
    // binding's own values.
    if (state == 0)
        current = uint16_t(current & ~(1u << data->bit));
    else if (state == 1)
        current = uint16_t(current | (1u << data->bit));
    else
        return;
    // The 16 bits as the parameter keeps them: signed only for signed types.
    Variant value = isSigned16(data->dataType) ? Variant(int16_t(current)) : Variant(current);
    host->WriteParam(data->index, value, send);
}

void CCtrlElement::writeTyped(double value, bool send, const char* what)
{
    if (!pagebind::WriteRange(data->dataType))
        return; // strings and codes without a number layout write nothing
    // Must stand before typedValue, whose casts have no check of their own. A value that does not
    // fit is dropped, not clamped as it is when shown.
    if (!FitsType(data->dataType, value)) {
        TraceF(TraceHtml, "binding of %1: %2 %3 does not fit type %4; nothing written",
            describe(element, data), QString::fromLatin1(what), value, data->dataType);
        return;
    }
    Variant v = typedValue(data->dataType, value);
    host->WriteParam(data->index, v, send);
}

void CCtrlElement::Write(bool send)
{
    if (!ready() || !host || data->attribute == BIND_ATTR_READ)
        return;
    // The host can only turn sending on; a true from the caller is never taken back.
    if (host->SendValue())
        send = true;
    // A command binding sends its command without a value, so it comes before the checks on bit
    // and type.
    if (data->command == BIND_CMD_CD) {
        host->SendCommand(data->index);
        return;
    }
    if (refusedBit())
        return;
    const int type = element->GetCtrlType();
    if (data->bit >= 0) {
        // Buttons and other controls write the default value as the state; boxes and images
        // replace it below.
        int state = data->defValue;
        if (type == HTML_CTRL_CHECKBOX) {
            state = static_cast<CHtmlCheckbox*>(element)->IsChecked() ? data->checkValue : data->uncheckValue;
        } else if (type == HTML_CTRL_IMAGE) {
            const double shown = GetInp();
            if (shown < 0)
                return;
            // Toggles between the first two pictures: with the first shown the bit is set, with
            // any other it is cleared. An unknown picture has already returned above.
            state = shown == 0 ? 1 : 0;
        }
        writeBit(state, send);
        return;
    }

    const int dt = data->dataType;
    if (!pagebind::WriteRange(dt))
        return;
    // If both values are equal they cannot express a state, so the box falls through to having its
    // own value read.
    if (type == HTML_CTRL_CHECKBOX && data->checkValue != data->uncheckValue) {
        const bool checked = static_cast<CHtmlCheckbox*>(element)->IsChecked();
        writeTyped(checked ? data->checkValue : data->uncheckValue, send, "check value");
        return;
    }
    if (type == HTML_CTRL_BUTTON) {
        writeTyped(data->defValue, send, "default value");
        return;
    }
    if (type == HTML_CTRL_IMAGE) {
        // Each click shows the next picture, round to the first.
        const double shown = GetInp();
        if (shown < 0)
            return;
        // With three pictures the written values run 1, 2, 0: at index 2 the test 2 < 2 fails and
        // it starts over.
        writeTyped(shown < double(data->images.size() - 1) ? shown + 1 : 0.0, send, "picture");
        return;
    }
    // The control's own value, read at the width of the type.
    double value = 0;
    bool ok = false;
    // The type of the variable selects the GetValue overload. The unsigned types have their own
    // branches, and the 16-bit types besides W are read as int32_t and left to the range check in
    // writeTyped.
    if (dt == BIND_TYPE_F) {
        ok = element->GetValue(value);
    } else if (dt == BIND_TYPE_W) {
        uint16_t v = 0;
        ok = element->GetValue(v);
        value = v;
    } else if (dt == BIND_TYPE_DW) {
        uint32_t v = 0;
        ok = element->GetValue(v);
        value = v;
    } else {
        int32_t v = 0;
        ok = element->GetValue(v);
        value = v;
    }
    if (!ok) {
        TraceF(TraceHtml, "binding of %1: \"%2\" is no value of type %3; nothing written",
            describe(element, data), element->GetValue(), dt);
        return;
    }
    writeTyped(value, send, "value");
}

// Shared by press and release. Both edges write, with checkValue for down and uncheckValue for up.
void CCtrlElement::pushWrite(bool down, bool send)
{
    if (!ready() || !host || data->attribute == BIND_ATTR_READ || refusedBit())
        return;
    const int type = element->GetCtrlType();
    if (data->bit < 0) {
        // Stores the pushed value in defValue, where Write picks it up for a button. It stays
        // there after the call. If both values are equal, defValue is kept and both edges write
        // the same.
        if (data->checkValue != data->uncheckValue)
            data->defValue = down ? data->checkValue : data->uncheckValue;
        if (type == HTML_CTRL_IMAGE) {
            // A push image writes as a button does, not its next picture.
            if (host->SendValue())
                send = true;
            writeTyped(data->defValue, send, "default value");
            return;
        }
        Write(send);
        return;
    }
    // Bits go out with send set to true, whatever the caller passed.
    writeBit(down ? data->checkValue : data->uncheckValue, true);
    if (type == HTML_CTRL_IMAGE) {
        // Pressed shows the first picture and released the second, if the list has one.
        if (down && !data->images.isEmpty())
            showImage(0);
        else if (!down && data->images.size() >= 2)
            showImage(1);
    }
}

void CCtrlElement::WriteDown(bool send)
{
    pushWrite(true, send);
}

void CCtrlElement::WriteUp(bool send)
{
    pushWrite(false, send);
}

// ---- images, selects, formats --------------------------------------------------

void CCtrlElement::CheckInp(double value)
{
    if (!ready() || element->GetCtrlType() != HTML_CTRL_IMAGE || refusedBit() || !std::isfinite(value))
        return;
    // Keeps the cast to int defined, as values from 2^31 up do not fit.
    if (std::fabs(value) >= 2147483648.0)
        return;
    // Truncates toward zero, so -0.5 selects the first picture, while -1 selects none and leaves
    // the image alone.
    int index = int(std::trunc(value));
    if (data->bit >= 0)
        index = (uint16_t(index) >> data->bit) & 1;
    if (!data->images.isEmpty())
        showImage(index);
}

void CCtrlElement::CheckCommand()
{
    // This only clears refresh, and only for an image with this command; other bindings keep their
    // setting.
    if (ready() && element->GetCtrlType() == HTML_CTRL_IMAGE && data->command == BIND_CMD_PU)
        data->refresh = false;
}

void CCtrlElement::LoadValues()
{
    if (!ready() || !host || element->GetCtrlType() != HTML_CTRL_SELECT)
        return;
    auto* select = static_cast<CHtmlSelect*>(element);
    // Fills an empty list only, so a repeated call neither doubles the options nor replaces those
    // the page brought along.
    if (select->GetOptionsNum() > 0)
        return;
    std::vector<uint32_t> values;
    QStringList texts;
    // Values and texts are paired by position. Lists of different length are dropped whole rather
    // than paired wrongly.
    if (!host->LoadValueList(data->index, values, texts) || values.size() != size_t(texts.size()))
        return;
    for (size_t i = 0; i < values.size(); ++i)
        select->InsertValue(values[i], texts.at(qsizetype(i)));
}

void CCtrlElement::SetFormat(const QString& format)
{
    if (!ready())
        return;
    // Both copies are needed: SetValue and showHostText format with the binding's, while GetValue
    // scans with the element's. The case is kept as given, and the showing methods lower it
    // themselves.
    data->format = format;
    element->SetFormat(format);
}
