// The page's event sinks: model subscriptions taken when a sink is made and
// dropped when it dies.
//
// A document sink hears the document's own kinds of event (those that bubble
// up from a control: clicks, keys, mouse buttons) and hands them to its
// document with a null element; an element sink hears every event of its
// element and hands it to the element's OnEvent. Mouse moves never reach a
// sink. Sinks cannot be copied; their owner deletes them.
#pragma once

#include <cstdint>

#include "pagebind/PageModel.h"

class CHtmlDocument;
class CHtmlElement;

// Which element event interface a sink stands for (the control kind's).
enum class HtmlEventInterface {
    Document,
    InputText,
    Button,
    OptionButton,
    Select,
    Image,
};

class CImpIDispatch : public pagebind::PageEventSink {
public:
    CImpIDispatch() = default;
    CImpIDispatch(
        pagebind::PageModel* model, int doc, int el, CHtmlDocument* document, CHtmlElement* element);
    ~CImpIDispatch() override;
    CImpIDispatch(const CImpIDispatch&) = delete;
    CImpIDispatch& operator=(const CImpIDispatch&) = delete;

    // Element sinks call their element's OnEvent, the document sink its
    // document's OnHtmlEvent with a null element.
    long Invoke(int32_t id) override;

    bool Connect();
    void Disconnect();
    bool IsConnect() const { return token_ != 0; }

protected:
    pagebind::PageModel* model_ = nullptr;
    int doc_ = -1;
    int el_ = -1;
    CHtmlDocument* document_ = nullptr;
    CHtmlElement* element_ = nullptr;
    int token_ = 0;
};

class CHtmlDocEvent : public CImpIDispatch {
public:
    CHtmlDocEvent(pagebind::PageModel* model, int doc, CHtmlDocument* document);
};

class CHtmlElementEvent : public CImpIDispatch {
public:
    CHtmlElementEvent(
        pagebind::PageModel* model, int doc, int el, CHtmlElement* element, HtmlEventInterface id);
    HtmlEventInterface Interface() const { return interface_; }

private:
    HtmlEventInterface interface_;
};

class CHtmlInputTextEvent : public CHtmlElementEvent {
public:
    CHtmlInputTextEvent(pagebind::PageModel* model, int doc, int el, CHtmlElement* element)
        : CHtmlElementEvent(model, doc, el, element, HtmlEventInterface::InputText)
    { }
};

class CHtmlButtonEvent : public CHtmlElementEvent {
public:
    CHtmlButtonEvent(pagebind::PageModel* model, int doc, int el, CHtmlElement* element)
        : CHtmlElementEvent(model, doc, el, element, HtmlEventInterface::Button)
    { }
};

class CHtmlCheckboxEvent : public CHtmlElementEvent {
public:
    CHtmlCheckboxEvent(pagebind::PageModel* model, int doc, int el, CHtmlElement* element)
        : CHtmlElementEvent(model, doc, el, element, HtmlEventInterface::OptionButton)
    { }
};

class CHtmlRadioEvent : public CHtmlElementEvent {
public:
    CHtmlRadioEvent(pagebind::PageModel* model, int doc, int el, CHtmlElement* element)
        : CHtmlElementEvent(model, doc, el, element, HtmlEventInterface::OptionButton)
    { }
};

class CHtmlSelectEvent : public CHtmlElementEvent {
public:
    CHtmlSelectEvent(pagebind::PageModel* model, int doc, int el, CHtmlElement* element)
        : CHtmlElementEvent(model, doc, el, element, HtmlEventInterface::Select)
    { }
};

class CHtmlImageEvent : public CHtmlElementEvent {
public:
    CHtmlImageEvent(pagebind::PageModel* model, int doc, int el, CHtmlElement* element)
        : CHtmlElementEvent(model, doc, el, element, HtmlEventInterface::Image)
    { }
};
