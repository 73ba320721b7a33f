// CCtrlElement: the binding of one page control, and the value path between
// the control and its parameter through the host's data interface.
//
// The host sets the three pointers (none owned) and decides when each
// operation runs. Rules beyond the plain path:
// - Host texts are shown leniently (the plain decimal conversions): signed
//   types (1, 8, and 2) show signed, unsigned 32-bit values whole, string
//   parameters (7, 20) as they are. Digital inputs and outputs (10, 11) go
//   as booleans, like type 6.
// - A write takes only a control text that is wholly a number (read with the
//   control format, else as a C decimal) and fits the binding's data type;
//   check, uncheck and default values must fit too. Anything else writes
//   nothing and is traced (area 8).
// - Formats are applied through DisplayFormat only (pagebind/ValueText.h).
// - A bit binding works on the parameter's value as 16 unsigned bits; a bit
//   write whose read fails (or reads no number) writes nothing. A refused
//   bit (CDataElement::kRefusedBit) makes the binding read and write nothing.
// - Checkboxes and radios show their parameter whatever bound them: a
//   checkbox is checked when the value (with a bit, the bit's state) equals
//   its check value, a radio when the value equals its value attribute as a
//   number.
#pragma once

#include "platform/Variant.h"

#include <QString>

class CDataElement;
class CHtmlDataIntf;
class CHtmlElement;

class CCtrlElement {
public:
    CCtrlElement() = default;
    virtual ~CCtrlElement() = default;
    CCtrlElement(const CCtrlElement&) = delete;
    CCtrlElement& operator=(const CCtrlElement&) = delete;

    CHtmlElement* element = nullptr;
    CDataElement* data = nullptr;
    CHtmlDataIntf* host = nullptr;

    // Reads the parameter through the host and shows it.
    void Read();
    // Shows a value given as text ("#" in it: unreadable, shown empty).
    void SetValue(const QString& text);
    // The control's value typed by the binding's data type; VT_NULL when
    // there is none, or the text is no value of the type.
    Variant GetValue() const;
    // Writes the control's value through the host.
    void Write(bool send);
    // Push buttons (CMD=PU): the check value on mouse down, the uncheck
    // value on mouse up.
    void WriteDown(bool send);
    void WriteUp(bool send);
    // Image controls: shows the entry of the image list for a value.
    void CheckInp(double value);
    // The index of the image list entry shown, -1 when none.
    double GetInp() const;
    // A push image leaves its picture to mouse down and up: no refresh.
    void CheckCommand();
    // Fills a select that has no options from the parameter's value list.
    void LoadValues();
    void SetFormat(const QString& format);

private:
    bool ready() const;
    bool refusedBit() const;
    void showHostText(const QString& text);
    void showOnOptionButton(const QString& text);
    void showImage(int index);
    void writeBit(int state, bool send);
    void writeTyped(double value, bool send, const char* what);
    void pushWrite(bool down, bool send);
};
