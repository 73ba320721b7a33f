/*
 * Keeps the wrappers of a loaded page's controls and turns the page's events into calls on the
 * host's interface. CHtmlDocList::Add makes one CHtmlDocument per model document, and SetHtmlDoc
 * attaches it, records the page generation and scans the elements into wrappers. Events arrive at
 * OnHtmlEvent, which picks the host call by event id and, for keys, by key code. The recorded
 * generation tells whether the model still holds the page that was scanned. Teardown cuts the
 * event sinks first and deletes the wrappers later, so a handler that is still running keeps valid
 * objects.
 */
#include "pagebind/HtmlDoc.h"

#include "pagebind/HtmlElement.h"
#include "pagebind/HtmlEvent.h"
#include "pagebind/ValueText.h"
#include "platform/ProgramError.h"
#include "platform/Trace.h"

using pagebind::PageElement;
using pagebind::PageModel;

// ---- CHtmlDocument -----------------------------------------------------------

CHtmlDocument::CHtmlDocument() = default;

// The interface is kept as a plain pointer and is not deleted here, so it must outlive the
// document's events. Null is allowed: events are then dropped.
CHtmlDocument::CHtmlDocument(CHtmlEventsIntf* events)
    : events_(events)
{ }

CHtmlDocument::~CHtmlDocument()
{
    release();
}

// Brings the document back to the detached state but keeps events_, so that SetHtmlDoc can attach
// it again with the same host.
void CHtmlDocument::release()
{
    // The sink goes first, so no event reaches wrappers on their way out.
    sink_.reset();
    elements_.clear();
    hidden_.clear();
    model_ = nullptr;
    doc_ = -1;
    lastEvent_.reset();
}

// Cuts the events but leaves wrappers and model_ in place, since a running handler may still use
// them. Hidden inputs need no step here: they are built without a sink, as are some entries of
// elements_, hence the null test.
void CHtmlDocument::disconnect()
{
    if (sink_)
        sink_->Disconnect();
    for (const auto& e : elements_) {
        if (e && e->sink_)
            e->sink_->Disconnect();
    }
}

// The old page is released before the new one is checked, so a failed attach leaves the document
// detached and empty, not on its former page.
int CHtmlDocument::SetHtmlDoc(PageModel* model, int doc)
{
    release();
    if (!model || !model->Document(doc))
        return 0;
    // These three fields must be set before scan: each wrapper's constructor asks its owner for
    // the model, the document index and the current page, and fails its query without them.
    model_ = model;
    doc_ = doc;
    generation_ = model->Generation();
    sink_ = std::make_unique<CHtmlDocEvent>(model, doc, this);
    scan();
    return 1;
}

// A document scanned at generation 4 answers null once the model is at 5, even if the new page has
// a document with the same index.
const pagebind::PageDocument* CHtmlDocument::GetModelDocument() const
{
    if (!model_ || model_->Generation() != generation_)
        return nullptr;
    return model_->Document(doc_);
}

void CHtmlDocument::scan()
{
    const pagebind::PageDocument* d = GetModelDocument();
    if (!d) {
        // SetHtmlDoc has just found this document in the model, so a null here is a broken
        // assumption and not a page without controls.
        ProgramError("HtmlDoc", 368);
        return;
    }
    const int count = int(d->elements.size());
    // i is the element's number in the model and becomes the wrapper's node. Its position in
    // elements_ is another number: with a div, a hidden input and a text input, the text input is
    // node 2 but control 0.
    for (int i = 0; i < count; ++i) {
        const PageElement& e = d->elements[size_t(i)];
        // Tags and input types are lower case in the model (a browser's
        // reflection), so they compare as they stand.
        const QString& tag = e.tag;
        if (tag == u"input") {
            const QString& type = e.type;
            if (type == u"text" || type == u"password")
                elements_.push_back(std::make_unique<CHtmlInputText>(this, i));
            else if (type == u"hidden")
                hidden_.push_back(std::make_unique<CHtmlHidden>(this, i));
            else if (type == u"button")
                elements_.push_back(std::make_unique<CHtmlButton>(this, i));
            else if (type == u"checkbox")
                elements_.push_back(std::make_unique<CHtmlCheckbox>(this, i));
            else if (type == u"radio")
                elements_.push_back(std::make_unique<CHtmlRadio>(this, i));
            else if (type == u"image")
                elements_.push_back(std::make_unique<CHtmlImage>(this, i));
            // submit, reset, file and the rest are not wrapped
        } else if (tag == u"select") {
            elements_.push_back(std::make_unique<CHtmlSelect>(this, i));
        } else if (tag == u"img") {
            elements_.push_back(std::make_unique<CHtmlImage>(this, i));
        } else if (tag == u"title") {
            elements_.push_back(std::make_unique<CHtmlTitle>(this, i));
        } else if (tag == u"pre") {
            elements_.push_back(std::make_unique<CHtmlPre>(this, i));
        } else if (tag == u"object") {
            elements_.push_back(std::make_unique<CHtmlObject>(this, i));
        }
    }
    TraceF(TraceHtml, "document %1 (%2): %3 controls, %4 hidden inputs", doc_, d->address, elements_.size(),
        hidden_.size());
}

CHtmlElement* CHtmlDocument::GetElement(int index) const
{
    if (index < 0 || index >= int(elements_.size()))
        return nullptr;
    return elements_[size_t(index)].get();
}

CHtmlElement* CHtmlDocument::GetElement(const char* name) const
{
    // A null name is caught here; converted to a QString it would be searched for as an empty
    // name.
    return name ? GetElement(QString::fromUtf8(name)) : nullptr;
}

// Both sides are upper-cased because buttons and titles keep the case of their names. With
// duplicate names the first in document order wins, and a title is found by its text.
CHtmlElement* CHtmlDocument::GetElement(const QString& name) const
{
    const QString key = pagebind::UpperName(name);
    for (const auto& e : elements_) {
        if (e && pagebind::UpperName(e->GetName()) == key)
            return e.get();
    }
    return nullptr;
}

CHtmlHidden* CHtmlDocument::GetHiddenElement(int index) const
{
    if (index < 0 || index >= int(hidden_.size()))
        return nullptr;
    return hidden_[size_t(index)].get();
}

CHtmlHidden* CHtmlDocument::GetHiddenElement(const char* name) const
{
    return name ? GetHiddenElement(QString::fromUtf8(name)) : nullptr;
}

CHtmlHidden* CHtmlDocument::GetHiddenElement(const QString& name) const
{
    const QString key = pagebind::UpperName(name);
    for (const auto& h : hidden_) {
        if (h && pagebind::UpperName(h->GetName()) == key)
            return h.get();
    }
    return nullptr;
}

// A call without a model is reported as a program error. A wrapper of another document, one whose
// query failed or one of a page that has gone is ignored quietly.
void CHtmlDocument::SetFocus(CHtmlElement* from)
{
    if (!model_) {
        ProgramError("HtmlDoc", 755);
        return;
    }
    if (!from || from->GetOwner() != this || from->GetNode() < 0 || !GetModelDocument())
        return;
    model_->TakeFocusFrom(doc_, from->GetNode());
}

// While the model has a current event it is copied, so the answer outlasts the handler. The
// pointer leads to the document's own copy, which the next event overwrites and release drops.
const pagebind::PageEvent* CHtmlDocument::GetHtmlEventObj()
{
    if (model_) {
        if (const pagebind::PageEvent* current = model_->CurrentEvent())
            lastEvent_ = *current;
    }
    return lastEvent_ ? &*lastEvent_ : nullptr;
}

void CHtmlDocument::OnHtmlEvent(int32_t id, CHtmlElement* element)
{
    namespace dispid = pagebind::dispid;
    if (!events_)
        return;
    // Called before the switch even for events that do not read it, because this stores the copy
    // the host can ask for later.
    const pagebind::PageEvent* event = GetHtmlEventObj();
    switch (id) {
    case dispid::Click:
        events_->OnClick(this, element);
        break;
    case dispid::DblClick:
        events_->OnDblClick(this, element);
        break;
    case dispid::KeyPress:
        events_->OnKeyPress(this, element);
        break;
    case dispid::KeyDown: {
        // A key event without a code cannot be sorted into move, enter, escape or character, so it
        // is dropped.
        if (!event || !event->keyCode)
            break;
        const int32_t key = *event->keyCode;
        switch (key) {
        case 9: // Tab
        case 33: // Page Up
        case 34: // Page Down
        case 35: // End
        case 37: // arrows
        case 38:
        case 39:
        case 40:
            events_->OnKeyMove(this, element, key);
            break;
        case 13:
            events_->OnEnter(this, element);
            break;
        case 27:
            events_->OnEsc(this, element);
            break;
        case 17: // Ctrl and the Menu key alone mean nothing
        case 18:
            break;
        default: // Home (36) included
            events_->OnAlphaKey(this, element, key);
            break;
        }
        break;
    }
    case dispid::KeyUp:
        // Key up is passed on for Backspace (8) alone; the release of other keys is not reported.
        if (event && event->keyCode && *event->keyCode == 8)
            events_->OnAlphaKey(this, element, 8);
        break;
    case dispid::MouseDown:
        events_->OnMouseDown(this, element);
        break;
    case dispid::MouseUp:
        events_->OnMouseUp(this, element);
        break;
    case dispid::Change:
        events_->OnChangeValue(this, element);
        break;
    case dispid::Select:
        events_->OnSelectValue(this, element);
        break;
    case dispid::Blur:
        events_->OnKillFocus(this, element);
        break;
    case dispid::Focus:
        events_->OnSetFocus(this, element);
        break;
    default: // mouse moves and the rest
        break;
    }
}

// ---- CHtmlDocList --------------------------------------------------------------

CHtmlDocList::~CHtmlDocList()
{
    // Goes through RemoveAll, because plain member destruction would delete the documents under a
    // running handler.
    RemoveAll();
}

bool CHtmlDocList::Add(PageModel* page, CHtmlEventsIntf* events)
{
    // Tested before RemoveAll, so a null page leaves the present documents alone.
    if (!page)
        return false;
    RemoveAll();
    for (int i = 0; i < page->DocumentCount(); ++i) {
        auto doc = std::make_unique<CHtmlDocument>(events);
        // The result is not needed: the document is added either way, which keeps positions in
        // docs_ equal to the model's document indexes.
        doc->SetHtmlDoc(page, i);
        docs_.push_back(std::move(doc));
    }
    return true;
}

CHtmlDocument* CHtmlDocList::GetDocument(int index) const
{
    if (index < 0 || index >= int(docs_.size()))
        return nullptr;
    return docs_[size_t(index)].get();
}

void CHtmlDocList::RemoveAll()
{
    if (docs_.empty())
        return;
    // The list is emptied before anything is disconnected or deleted, so a nested call finds no
    // documents and returns. The shared_ptr keeps them alive inside the lambda below and leaves it
    // copyable, which a moved-in vector of unique_ptr would not.
    auto old = std::make_shared<std::vector<std::unique_ptr<CHtmlDocument>>>(std::move(docs_));
    docs_.clear();
    PageModel* model = nullptr;
    for (const auto& d : *old) {
        // No more events for the page that goes, even before it is deleted.
        d->disconnect();
        // Add attaches all documents to one model, so the first one found serves for the whole
        // list.
        if (!model)
            model = d->GetHtmlDoc();
    }
    // A handler of this page may still be running (it asked for the
    // teardown): its document and wrapper die after it returns.
    if (model)
        model->RunAfterHandlers([old]() { old->clear(); });
    else
        old->clear();
}
