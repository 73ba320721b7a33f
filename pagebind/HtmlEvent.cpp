/*
 * Each sink holds at most one model subscription: the derived constructors take it, Invoke
 * forwards events to the element or document, and the destructor drops it, so the model must
 * outlive a connected sink.
 */
#include "pagebind/HtmlEvent.h"

#include "pagebind/HtmlDoc.h"
#include "pagebind/HtmlElement.h"

CImpIDispatch::CImpIDispatch(
    pagebind::PageModel* model, int doc, int el, CHtmlDocument* document, CHtmlElement* element)
    : model_(model)
    , doc_(doc)
    , el_(el)
    , document_(document)
    , element_(element)
{ }

CImpIDispatch::~CImpIDispatch()
{
    Disconnect();
}

long CImpIDispatch::Invoke(int32_t id)
{
    // Only an element's answer reaches the caller; document events answer 0.
    if (element_)
        return element_->OnEvent(id);
    if (document_)
        document_->OnHtmlEvent(id, nullptr);
    return 0;
}

bool CImpIDispatch::Connect()
{
    // Token 0 means unsubscribed; a repeated call keeps the existing subscription.
    if (token_ == 0 && model_)
        token_ = model_->Subscribe(doc_, el_, this);
    return token_ != 0;
}

void CImpIDispatch::Disconnect()
{
    if (token_ != 0 && model_)
        model_->Unsubscribe(token_);
    // Cleared so the destructor won't unsubscribe again after an explicit Disconnect.
    token_ = 0;
}

// Element index -1 subscribes for the document itself.
CHtmlDocEvent::CHtmlDocEvent(pagebind::PageModel* model, int doc, CHtmlDocument* document)
    : CImpIDispatch(model, doc, -1, document, nullptr)
{
    Connect();
}

CHtmlElementEvent::CHtmlElementEvent(
    pagebind::PageModel* model, int doc, int el, CHtmlElement* element, HtmlEventInterface id)
    : CImpIDispatch(model, doc, el, nullptr, element)
    , interface_(id)
{
    Connect();
}
