// The control wrappers of a page document and the two interfaces the host
// implements (data and events).
//
// A wrapper stands for one element of the page model (pagebind/PageModel.h)
// that its document's scan found: it reads the element's state from the
// model and writes through it, so a write shows at once to later reads and
// reaches the browser as a command. A wrapper made for an element of another
// kind is "a failed query": control type 0, no name, no event sink, and
// every operation does nothing. So is a wrapper whose page was replaced (an
// older generation).
//
// Conversions (docs/page-model.md has the table per class):
// - Number reads (GetValue(double&) and friends) are strict: the control's
//   text must be wholly a number (read with the control format when it has
//   one, else as a C decimal) that fits the target; otherwise they answer
//   false and leave the target as it was. The VARIANT read answers VT_EMPTY
//   then.
// - Number writes print through the control format (text inputs) or the
//   default of the place ("%u", "%d", "%u", "%f"); a format that falls back
//   prints with that default.
// - Names of the kinds marked in the table of CHtmlElement::m_noCase are
//   upper-cased by the constructors; lookups compare upper-cased.
//
// Threads: the GUI thread only, as the page model.
#pragma once

#include "platform/Variant.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class CDataElement;
class CHtmlDocument;
class CHtmlElement;
class CHtmlElementEvent;

namespace pagebind {
class PageModel;
struct PageElement;
} // namespace pagebind

// Control types.
enum HtmlCtrlType : int32_t {
    HTML_CTRL_NONE = 0, // base, or a failed query
    HTML_CTRL_INPUTTEXT = 1,
    HTML_CTRL_BUTTON = 2,
    HTML_CTRL_CHECKBOX = 3,
    HTML_CTRL_SELECT = 4,
    HTML_CTRL_RADIO = 5,
    HTML_CTRL_HIDDEN = 6,
    HTML_CTRL_IMAGE = 7,
    HTML_CTRL_TITLE = 8,
    HTML_CTRL_PRE = 9,
    HTML_CTRL_OBJECT = 10,
};

// The data interface that the host implements. Every default answers false
// and does nothing else.
class CHtmlDataIntf {
public:
    CHtmlDataIntf() = default;
    virtual ~CHtmlDataIntf() = default;

    // True with the parameter's value as text; false: nothing usable.
    virtual bool ReadParam(int index, QString& text, bool show, int& error);
    virtual bool ReadParam(int index, Variant& value);
    // `send`: write the drive at once. The result is not looked at.
    virtual bool WriteParam(int index, Variant& value, bool send);
    virtual bool SendCommand(int32_t index);
    // True: every write of the page goes to the drive at once.
    virtual bool SendValue();
    // True with one value and one text per option.
    virtual bool LoadValueList(int index, std::vector<uint32_t>& values, QStringList& texts);
};

// The events interface that the host implements. `element` is null for
// events of the document's own sink. Every default does nothing.
class CHtmlEventsIntf {
public:
    CHtmlEventsIntf() = default;
    virtual ~CHtmlEventsIntf() = default;

    virtual void OnClick(CHtmlDocument* document, CHtmlElement* element);
    virtual void OnDblClick(CHtmlDocument* document, CHtmlElement* element);
    virtual void OnKeyPress(CHtmlDocument* document, CHtmlElement* element);
    virtual void OnEnter(CHtmlDocument* document, CHtmlElement* element);
    virtual void OnEsc(CHtmlDocument* document, CHtmlElement* element);
    virtual void OnKeyMove(CHtmlDocument* document, CHtmlElement* element, int32_t key);
    virtual void OnAlphaKey(CHtmlDocument* document, CHtmlElement* element, int32_t key);
    virtual void OnChangeValue(CHtmlDocument* document, CHtmlElement* element);
    virtual void OnSelectValue(CHtmlDocument* document, CHtmlElement* element);
    virtual void OnMouseDown(CHtmlDocument* document, CHtmlElement* element);
    virtual void OnMouseUp(CHtmlDocument* document, CHtmlElement* element);
    virtual void OnSetFocus(CHtmlDocument* document, CHtmlElement* element);
    virtual void OnKillFocus(CHtmlDocument* document, CHtmlElement* element);
};

class CHtmlElement {
public:
    // While true the constructors upper-case the names of text inputs,
    // checkboxes, selects, radios, hidden inputs, images, PRE and objects
    // (buttons and titles keep theirs). The host never changes it.
    static bool m_noCase;

    CHtmlElement();
    virtual ~CHtmlElement();
    CHtmlElement(const CHtmlElement&) = delete;
    CHtmlElement& operator=(const CHtmlElement&) = delete;

    virtual QString GetName() const;
    virtual int GetCtrlType() const;
    virtual QString GetCtrlFormat() const;
    // Text inputs select their whole text on true; false does nothing (a
    // blur would commit the focused field on every refresh).
    virtual void Focus(bool focus);
    virtual void SetFormat(const QString& format);
    virtual void LoadValues();

    virtual void PutValue(const Variant& value);
    virtual void PutValue(double value);
    virtual void PutValue(uint32_t value); // unsigned long
    virtual void PutValue(uint16_t value);
    virtual void PutValue(int32_t value); // int and long: both 32 bits on the pages' platform
    virtual void PutValue(const QString& text);

    // The value converted to `requested` (VT_I2, VT_I4, VT_R8, else text);
    // VT_EMPTY when there is none.
    virtual Variant GetValue(VarType requested) const;
    virtual bool GetValue(double& value) const;
    virtual bool GetValue(uint32_t& value) const;
    virtual bool GetValue(uint16_t& value) const;
    virtual bool GetValue(int32_t& value) const;
    // The text read.
    virtual QString GetValue() const;

    virtual long OnEvent(int32_t id);
    // 0xRRGGBB as the style colour "#rrggbb".
    virtual void SetTextColor(uint32_t colour);
    virtual bool InsertValue(uint32_t value, const QString& text);

    // The host's word: the descriptor of a control bound by its own name.
    CDataElement* GetHostWord() const { return hostWord_; }
    void SetHostWord(CDataElement* descriptor) { hostWord_ = descriptor; }
    CHtmlDocument* GetOwner() const { return owner_; }
    // The element's index in its document's model, -1 for a failed query.
    int GetNode() const { return node_; }

protected:
    friend class CHtmlDocument; // drops the sinks of a page that goes

    // Wraps element `node` of the owner's document when `accepts` takes it.
    using SinkMaker
        = std::unique_ptr<CHtmlElementEvent> (*)(pagebind::PageModel*, int doc, int el, CHtmlElement*);
    CHtmlElement(CHtmlDocument* owner, int node, HtmlCtrlType type,
        bool (*accepts)(const pagebind::PageElement&), bool upperName, SinkMaker makeSink);

    // The model element while the wrapper is valid and its page current.
    const pagebind::PageElement* element() const;
    pagebind::PageModel* model() const;
    int docIndex() const;

    CDataElement* hostWord_ = nullptr;
    CHtmlDocument* owner_ = nullptr;
    QString name_;
    int ctrlType_ = HTML_CTRL_NONE;
    QString format_;
    int node_ = -1;
    int generation_ = 0;
    std::unique_ptr<CHtmlElementEvent> sink_;
};

class CHtmlInputText : public CHtmlElement {
public:
    CHtmlInputText(CHtmlDocument* owner, int node);
    void Focus(bool focus) override;
    using CHtmlElement::GetValue;
    using CHtmlElement::PutValue;
    void PutValue(const Variant& value) override;
    void PutValue(double value) override;
    void PutValue(uint32_t value) override;
    void PutValue(uint16_t value) override;
    void PutValue(int32_t value) override;
    void PutValue(const QString& text) override;
    Variant GetValue(VarType requested) const override;
    bool GetValue(double& value) const override;
    bool GetValue(uint32_t& value) const override;
    bool GetValue(uint16_t& value) const override;
    bool GetValue(int32_t& value) const override;
    QString GetValue() const override;
    long OnEvent(int32_t id) override;
    void SetTextColor(uint32_t colour) override;

private:
    QString lowerFormat();
};

class CHtmlButton : public CHtmlElement {
public:
    CHtmlButton(CHtmlDocument* owner, int node);
    long OnEvent(int32_t id) override;
};

// Checkboxes and radios share their value conversions.
class CHtmlOptionButton : public CHtmlElement {
public:
    using CHtmlElement::GetValue;
    using CHtmlElement::PutValue;
    void PutValue(const Variant& value) override;
    void PutValue(double value) override;
    void PutValue(uint32_t value) override;
    void PutValue(uint16_t value) override;
    void PutValue(int32_t value) override;
    Variant GetValue(VarType requested) const override;
    bool GetValue(double& value) const override;
    bool GetValue(uint32_t& value) const override;
    bool GetValue(uint16_t& value) const override;
    bool GetValue(int32_t& value) const override;
    QString GetValue() const override;
    long OnEvent(int32_t id) override;

    // Nonzero when checked; 0 also for a failed query.
    int IsChecked() const;
    // Checks the control.
    void Select();
    // Checks or unchecks it.
    void SetChecked(bool checked);

protected:
    CHtmlOptionButton(CHtmlDocument* owner, int node, HtmlCtrlType type,
        bool (*accepts)(const pagebind::PageElement&), SinkMaker makeSink);
    // The value that the number reads take: the value attribute, for a
    // checkbox only while checked (none: the reads give 0).
    virtual bool readValue(QString& text) const = 0;
};

class CHtmlCheckbox : public CHtmlOptionButton {
public:
    CHtmlCheckbox(CHtmlDocument* owner, int node);
    using CHtmlOptionButton::PutValue;
    // With a descriptor in the host word: checked when the text is the
    // number of its check value (with a bit, when the bit's state is).
    void PutValue(const QString& text) override;

protected:
    bool readValue(QString& text) const override;
};

class CHtmlRadio : public CHtmlOptionButton {
public:
    CHtmlRadio(CHtmlDocument* owner, int node);
    using CHtmlOptionButton::PutValue;
    // Checked when the text is the value attribute, compared as numbers when
    // both are ("1.000000" checks a radio of value "1").
    void PutValue(const QString& text) override;

protected:
    bool readValue(QString& text) const override;
};

class CHtmlSelect : public CHtmlElement {
public:
    CHtmlSelect(CHtmlDocument* owner, int node);
    using CHtmlElement::GetValue;
    using CHtmlElement::PutValue;
    void PutValue(const Variant& value) override;
    void PutValue(double value) override;
    void PutValue(uint32_t value) override;
    void PutValue(uint16_t value) override;
    void PutValue(int32_t value) override;
    void PutValue(const QString& text) override;
    Variant GetValue(VarType requested) const override;
    bool GetValue(double& value) const override;
    bool GetValue(uint32_t& value) const override;
    bool GetValue(uint16_t& value) const override;
    bool GetValue(int32_t& value) const override;
    QString GetValue() const override;
    long OnEvent(int32_t id) override;
    void SetTextColor(uint32_t colour) override;
    bool InsertValue(uint32_t value, const QString& text) override;

    // The number of options; 1 for a failed query.
    int GetOptionsNum() const;
};

class CHtmlHidden : public CHtmlElement {
public:
    CHtmlHidden(CHtmlDocument* owner, int node);
    using CHtmlElement::GetValue;
    using CHtmlElement::PutValue;
    void PutValue(const QString& text) override;
    QString GetValue() const override;
};

class CHtmlImage : public CHtmlElement {
public:
    CHtmlImage(CHtmlDocument* owner, int node);
    using CHtmlElement::GetValue;
    using CHtmlElement::PutValue;
    // Sets the picture source (resolved against the document's address).
    void PutValue(const QString& text) override;
    // The picture source as the browser reports it.
    QString GetValue() const override;
    long OnEvent(int32_t id) override;
};

class CHtmlTitle : public CHtmlElement {
public:
    CHtmlTitle(CHtmlDocument* owner, int node);
    using CHtmlElement::GetValue;
    QString GetValue() const override;
};

class CHtmlPre : public CHtmlElement {
public:
    CHtmlPre(CHtmlDocument* owner, int node);
    using CHtmlElement::PutValue;
    void PutValue(const Variant& value) override;
    void PutValue(double value) override;
    void PutValue(uint32_t value) override;
    void PutValue(uint16_t value) override;
    void PutValue(int32_t value) override;
    void PutValue(const QString& text) override;
};

class CHtmlObject : public CHtmlElement {
public:
    CHtmlObject(CHtmlDocument* owner, int node);
    // There are no embedded objects here: always null.
    void* GetDispatch() const { return nullptr; }
};
