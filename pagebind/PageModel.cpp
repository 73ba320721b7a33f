/*
 * Holds a loaded page as plain data and keeps it in step with a browser in both directions. A load
 * flattens the frame tree into documents_, normalises the elements and raises generation_, which
 * ties events and subscriptions to that page. Writes change an element first and then pass through
 * queue(), where they wait for TakeCommands(). Reports from the browser enter at Deliver(), which
 * updates the element and then either routes the event to the sinks or parks it in pending_ while
 * a handler runs. Document and element indices mean something for one generation, and a handler
 * may load a new page.
 */
#include "pagebind/PageModel.h"

#include "platform/Trace.h"

#include <QUrl>

#include <algorithm>

namespace pagebind {

bool IsDocumentEvent(int32_t id)
{
    // The kinds of the document's event interface: they bubble up from a
    // control and reach the document's sink after the control's.
    switch (id) {
    case dispid::Click:
    case dispid::DblClick:
    case dispid::KeyDown:
    case dispid::KeyPress:
    case dispid::KeyUp:
    case dispid::MouseDown:
    case dispid::MouseUp:
        return true;
    // Change, Select, Focus and Blur end here, so route() gives them to the target's own sinks and
    // to nobody else.
    default:
        return false;
    }
}

QString PageElement::selectValue() const
{
    // No selection reads as an empty string, just like an option whose value is empty; a caller
    // that must tell the two apart looks at selected.
    if (selected < 0 || selected >= int(options.size()))
        return {};
    return options[size_t(selected)].value;
}

namespace {

// Appends the documents of one subtree to out and moves address and elements out of the tree, so a
// tree can be walked once. The top page has depth 0. A page with a body and two plain frames A and
// B gives A, B, page.
void walk(PageTree& tree, int depth, std::vector<PageDocument>& out)
{
    if (tree.missing)
        return;
    // A frame that could not be read still counts as a frame of the page,
    // as the window's frame collection still holds it.
    const bool anyFrame = !tree.frames.empty();
    // Worked out before the elements are moved from. The compare ignores case because tags are
    // lowered later, in LoadDocuments().
    const bool hasBody = std::any_of(tree.elements.begin(), tree.elements.end(),
        [](const PageElement& e) { return e.tag.compare(u"body", Qt::CaseInsensitive) == 0; });
    // A page whose frames are all missing does not take this branch, so without a body it gives no
    // document at all.
    if (!anyFrame) {
        out.push_back(PageDocument { std::move(tree.address), std::move(tree.elements), hasBody, -1 });
        return;
    }
    // A frame that could not be had is skipped; the page itself comes after
    // its frames, and only when it has a body (a frameset page has none).
    for (PageTree& f : tree.frames) {
        // With the limit at 8, frames at depths 1 to 8 are walked, and one at depth 9 is dropped
        // with everything below it.
        if (depth + 1 > kMaxFrameDepth) {
            TraceF(TraceHtml, "frame of %1 nested deeper than %2: skipped", tree.address, kMaxFrameDepth);
            continue;
        }
        walk(f, depth + 1, out);
    }
    if (hasBody)
        out.push_back(PageDocument { std::move(tree.address), std::move(tree.elements), hasBody, -1 });
}

} // namespace

std::vector<PageDocument> WalkFrames(PageTree tree)
{
    std::vector<PageDocument> out;
    walk(tree, 0, out);
    return out;
}

// ---- loading -------------------------------------------------------------

int PageModel::Load(PageTree tree)
{
    return LoadDocuments(WalkFrames(std::move(tree)));
}

int PageModel::LoadDocuments(std::vector<PageDocument> documents)
{
    documents_ = std::move(documents);
    for (PageDocument& d : documents_) {
        const int count = int(d.elements.size());
        // Here and below, an index outside its list becomes -1: with 5 elements, 4 stays and 5
        // turns into -1. The order of parents is not checked, so they may still point forward or
        // form a ring.
        if (d.focused < -1 || d.focused >= count)
            d.focused = -1;
        for (PageElement& e : d.elements) {
            // Tags and input types compare lower case everywhere.
            e.tag = e.tag.toLower();
            e.type = e.type.toLower();
            if (e.parent < -1 || e.parent >= count)
                e.parent = -1;
            if (e.form < -1 || e.form >= count)
                e.form = -1;
            if (e.selected < -1 || e.selected >= int(e.options.size()))
                e.selected = -1;
        }
        // Worked out again from the lowered tags, so the flag also holds for documents that did
        // not come from the frame walk.
        d.hasBody = std::any_of(
            d.elements.begin(), d.elements.end(), [](const PageElement& e) { return e.tag == u"body"; });
    }
    // The new number retires whatever names the old page: its events fail the check in Deliver(),
    // and its subscriptions stay in the maps until Unsubscribe(), under keys callSinks() no longer
    // asks for. Work in afterHandlers_ is kept, as it still has to run.
    ++generation_;
    commands_.clear();
    pending_.clear();
    return generation_;
}

// The pointer holds until the next load replaces documents_.
const PageDocument* PageModel::Document(int doc) const
{
    if (doc < 0 || doc >= int(documents_.size()))
        return nullptr;
    return &documents_[size_t(doc)];
}

const PageElement* PageModel::Element(int doc, int el) const
{
    const PageDocument* d = Document(doc);
    if (!d || el < 0 || el >= int(d->elements.size()))
        return nullptr;
    return &d->elements[size_t(el)];
}

PageElement* PageModel::mutableElement(int doc, int el)
{
    // Going through Element() keeps the range checks in one place; the cast is sound because this
    // method is called on a non-const model.
    return const_cast<PageElement*>(Element(doc, el));
}

// ---- writes --------------------------------------------------------------

void PageModel::queue(PageCommand command)
{
    command.mark = mark_;
    // Taken before the erase below. Replacing the sole waiting command empties the list for a
    // moment, and that must not call the listener again for the same batch.
    const bool wasEmpty = commands_.empty();
    auto same = [&](const PageCommand& c) {
        return c.document == command.document && c.element == command.element && c.kind == command.kind;
    };
    auto it = std::find_if(commands_.begin(), commands_.end(), same);
    if (it != commands_.end()) {
        if (command.kind == CommandKind::Options) {
            // Insertions accumulate where the first one stood: options only
            // ever go to the end, so a later selection by index still finds
            // the same option.
            it->options.insert(it->options.end(), command.options.begin(), command.options.end());
            it->mark = command.mark;
            return;
        }
        // The new write goes to the end, behind commands queued in between. Selected 0, Options,
        // Selected 2 becomes Options, Selected 2, so the browser has the added option before it is
        // told to select it.
        commands_.erase(it);
    }
    commands_.push_back(std::move(command));
    if (wasEmpty && commandsListener_)
        commandsListener_();
}

void PageModel::SetValue(int doc, int el, const QString& value)
{
    PageElement* e = mutableElement(doc, el);
    if (!e)
        return;
    if (e->tag == u"select") {
        // A select's value picks the first option of that value, else none.
        int index = -1;
        for (size_t i = 0; i < e->options.size(); ++i) {
            if (e->options[i].value == value) {
                index = int(i);
                break;
            }
        }
        // This queues a Selected command with the index; a select gets no Value command.
        SelectOption(doc, el, index);
        return;
    }
    QString v = value;
    if (e->tag == u"input" && (e->type == u"text" || e->type == u"password")) {
        // A browser strips line breaks from a one-line field's value.
        v.remove(u'\r');
        v.remove(u'\n');
    }
    e->value = v;
    queue(PageCommand { doc, el, CommandKind::Value, v, 0, false, {}, {} });
}

// Shared by writes and browser reports. For a report queueCommands is false, since the browser
// already has that state and must not get it back as a command.
void PageModel::applyChecked(int doc, int el, bool checked, bool queueCommands)
{
    PageElement* e = mutableElement(doc, el);
    if (!e)
        return;
    e->checked = checked;
    // A radio without a name belongs to no group, so checking it leaves the others alone.
    if (checked && e->tag == u"input" && e->type == u"radio" && !e->name.isEmpty()) {
        // The browser unchecks the rest of the group by itself.
        for (PageElement& other : documents_[size_t(doc)].elements) {
            if (&other != e && other.tag == u"input" && other.type == u"radio" && other.name == e->name
                && other.form == e->form)
                other.checked = false;
        }
    }
    if (queueCommands)
        queue(PageCommand { doc, el, CommandKind::Checked, {}, 0, checked, {}, {} });
}

void PageModel::SetChecked(int doc, int el, bool checked)
{
    applyChecked(doc, el, checked, true);
}

void PageModel::SelectOption(int doc, int el, int index)
{
    PageElement* e = mutableElement(doc, el);
    if (!e)
        return;
    // With 3 options an index of 3 clears the selection, and the command then carries -1 as well.
    if (index < -1 || index >= int(e->options.size()))
        index = -1;
    e->selected = index;
    queue(PageCommand { doc, el, CommandKind::Selected, {}, index, false, {}, {} });
}

void PageModel::AppendOption(int doc, int el, const PageOption& option)
{
    PageElement* e = mutableElement(doc, el);
    if (!e)
        return;
    e->options.push_back(option);
    // A one-line select shows its first option when nothing was selected.
    if (e->selected < 0 && e->options.size() == 1)
        e->selected = 0;
    queue(PageCommand { doc, el, CommandKind::Options, {}, 0, false, { option }, {} });
}

void PageModel::SetSource(int doc, int el, const QString& source)
{
    PageElement* e = mutableElement(doc, el);
    if (!e)
        return;
    // The command takes the resolved source from the element, so the browser is given the same
    // text that a later read of src returns.
    e->src = ResolveSource(doc, source);
    queue(PageCommand { doc, el, CommandKind::Source, e->src, 0, false, {}, {} });
}

void PageModel::SetText(int doc, int el, const QString& text)
{
    PageElement* e = mutableElement(doc, el);
    if (!e)
        return;
    e->text = text;
    queue(PageCommand { doc, el, CommandKind::Text, text, 0, false, {}, {} });
}

void PageModel::SetColor(int doc, int el, const QString& color)
{
    PageElement* e = mutableElement(doc, el);
    if (!e)
        return;
    e->color = color;
    queue(PageCommand { doc, el, CommandKind::Color, color, 0, false, {}, {} });
}

void PageModel::SelectText(int doc, int el)
{
    if (!Element(doc, el))
        return;
    queue(PageCommand { doc, el, CommandKind::SelectText, {}, 0, false, {}, {} });
}

bool PageModel::TakeFocusFrom(int doc, int el)
{
    if (!Element(doc, el))
        return false;
    PageDocument& d = documents_[size_t(doc)];
    if (d.focused != el)
        return false;
    // Cleared before queue(), which may run the listener at once; the listener then sees the focus
    // already gone.
    d.focused = -1;
    queue(PageCommand { doc, el, CommandKind::Blur, {}, 0, false, {}, {} });
    return true;
}

QString PageModel::ResolveSource(int doc, const QString& source) const
{
    // Browsers trim URL attributes and read "\" as "/" in file and web URLs.
    QString s = source.trimmed();
    s.replace(u'\\', u'/');
    const QUrl relative(s, QUrl::TolerantMode);
    const PageDocument* d = Document(doc);
    const QUrl base = d ? QUrl(d->address) : QUrl();
    if (!relative.isValid())
        return source;
    if (!base.isValid() || base.isEmpty())
        return relative.toString(QUrl::FullyEncoded);
    // For a page in a folder "pages", the source "img\my pic.png" ends in pages/img/my%20pic.png.
    return base.resolved(relative).toString(QUrl::FullyEncoded);
}

std::vector<PageCommand> PageModel::TakeCommands()
{
    std::vector<PageCommand> out;
    // The swap leaves the list empty, so the next write calls the listener again.
    out.swap(commands_);
    return out;
}

// ---- events --------------------------------------------------------------

void PageModel::applyState(const PageEvent& event)
{
    // Indexed without a check: Deliver() has already made sure that the document exists.
    PageDocument& d = documents_[size_t(event.document)];
    // A late Blur does no harm to the focus: when it has already moved from 3 to 5, a Blur of 3
    // leaves 5 focused.
    if (event.id == dispid::Focus)
        d.focused = event.element;
    else if (event.id == dispid::Blur && d.focused == event.element)
        d.focused = -1;
    PageElement* e = mutableElement(event.document, event.element);
    if (!e)
        return;
    // A select takes the first option of that value, or none. For a checkbox or radio the value is
    // skipped, because there it is an attribute and the state lies in checked.
    if (event.state.value) {
        if (e->tag == u"select") {
            e->selected = -1;
            for (size_t i = 0; i < e->options.size(); ++i) {
                if (e->options[i].value == *event.state.value) {
                    e->selected = int(i);
                    break;
                }
            }
        } else if (!(e->tag == u"input" && (e->type == u"checkbox" || e->type == u"radio"))) {
            e->value = *event.state.value;
        }
    }
    // Comes after the value so that the index decides between equal values: with two options "a",
    // the value alone picks 0, while a reported index of 1 gives 1.
    if (event.state.selected) {
        const int index = *event.state.selected;
        e->selected = index >= 0 && index < int(e->options.size()) ? index : -1;
    }
    if (event.state.checked)
        applyChecked(event.document, event.element, *event.state.checked, false);
}

bool PageModel::Deliver(const PageEvent& event)
{
    if (event.generation != generation_) {
        TraceF(TraceHtml, "page event %1 of generation %2 dropped: the page is at %3", event.id,
            event.generation, generation_);
        return false;
    }
    if (event.id == dispid::MouseMove)
        return false;
    if (!Document(event.document) || (event.element != -1 && !Element(event.document, event.element))) {
        TraceF(TraceHtml, "page event %1 for document %2 element %3 dropped: no such target", event.id,
            event.document, event.element);
        return false;
    }
    // Done before the event may be parked, so a running handler already reads what the browser
    // shows now.
    applyState(event);
    if (event.id == dispid::Input)
        return true;
    if (depth_ > 0) {
        pending_.push_back(event);
        return true;
    }
    route(event);
    drain();
    return true;
}

void PageModel::drain()
{
    // A routed handler may queue more events or load a page, so the queue is read anew on each
    // turn and the target is checked again.
    while (!pending_.empty()) {
        const PageEvent next = pending_.front();
        pending_.pop_front();
        if (next.generation == generation_ && Document(next.document)
            && (next.element == -1 || Element(next.document, next.element)))
            route(next);
    }
    std::vector<std::function<void()>> work;
    // Runs after the parked events. The work may call Deliver() and so enter drain() again; with
    // the list swapped out, the inner call neither repeats these items nor changes the list being
    // looped over.
    work.swap(afterHandlers_);
    for (auto& w : work)
        w();
}

void PageModel::route(const PageEvent& event)
{
    ++depth_;
    routing_ = true;
    // Kept as a copy because CurrentEvent() hands its address to the handlers.
    current_ = event;
    const bool bubbles = IsDocumentEvent(event.id);
    if (event.element >= 0) {
        callSinks(event.document, event.element, event.id);
        if (bubbles) {
            // Ancestors that are controls hear it too (an option's click
            // reaches its select); parents always come before children.
            int guard = 0;
            // The guard ends the climb when parents form a ring, which the range check at load
            // lets through.
            for (int a = documents_[size_t(event.document)].elements[size_t(event.element)].parent;
                 a >= 0 && guard < 10000; ++guard) {
                if (event.generation != generation_ || !Element(event.document, a))
                    break;
                callSinks(event.document, a, event.id);
                const PageElement* up = Element(event.document, a);
                a = up ? up->parent : -1;
            }
        }
    }
    // An event on the document itself that does not bubble, such as Focus with element -1, reaches
    // no sink.
    if (bubbles && event.generation == generation_)
        callSinks(event.document, -1, event.id);
    --depth_;
    routing_ = depth_ > 0;
}

void PageModel::callSinks(int doc, int el, int32_t id)
{
    // The tokens are copied first because a handler may subscribe or unsubscribe and so change
    // byTarget_ under the loop. A sink added by a handler for this target hears the next event,
    // not this one. Equal keys keep their insertion order, so sinks run in the order they
    // subscribed.
    std::vector<int> tokens;
    auto range = byTarget_.equal_range(std::make_tuple(generation_, doc, el));
    for (auto it = range.first; it != range.second; ++it)
        tokens.push_back(it->second);
    for (int token : tokens) {
        // A handler may drop other subscriptions; look each up again.
        auto found = subscriptions_.find(token);
        if (found != subscriptions_.end())
            found->second.sink->Invoke(id);
    }
}

void PageModel::RunAfterHandlers(std::function<void()> work)
{
    if (depth_ == 0) {
        work();
        return;
    }
    afterHandlers_.push_back(std::move(work));
}

int PageModel::Subscribe(int doc, int el, PageEventSink* sink)
{
    // 0 means no subscription; real tokens start at 1 and are not reused.
    if (!sink || !Document(doc) || (el != -1 && !Element(doc, el)))
        return 0;
    const int token = nextToken_++;
    // The sink is not owned, so it must outlive the subscription.
    subscriptions_.emplace(token, Subscription { generation_, doc, el, sink });
    byTarget_.emplace(std::make_tuple(generation_, doc, el), token);
    return token;
}

void PageModel::Unsubscribe(int token)
{
    auto it = subscriptions_.find(token);
    if (it == subscriptions_.end())
        return;
    // The key uses the stored generation, not the current one, so a token from an earlier page can
    // still be removed.
    auto range = byTarget_.equal_range(std::make_tuple(it->second.generation, it->second.doc, it->second.el));
    for (auto t = range.first; t != range.second; ++t) {
        if (t->second == token) {
            byTarget_.erase(t);
            break;
        }
    }
    subscriptions_.erase(it);
}

} // namespace pagebind
