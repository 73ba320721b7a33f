// PageModel: the in-process DOM that the page binding library works on.
//
// The library never sees a browser. A feeder (the static feeder on gumbo, or
// the browser feeder of the page view) loads a page into the model, hands it
// events, and takes the commands that the library's writes leave for the
// browser. docs/page-model.md fixes the model and the JSON feeder protocol.
//
// Rules the wrappers rely on:
// - Each load starts a new generation. The documents are kept in the order of
//   the frame walk: a page without frames is one document; a page with frames
//   gives each frame's documents in frame order, then itself when it has a
//   BODY element. A frame that could not be read is skipped.
// - A write changes the model at once by the browser's rules (checking a radio
//   unchecks the others of its group, a select value picks the first matching
//   option, a picture source is resolved against the document's address), so
//   a later read in the same call chain sees it. Each write also becomes a
//   command for the browser, coalesced per element and property (the last
//   write wins and takes the place of the earlier one in the queue); option
//   insertions of one element are batched into one command. Commands of an
//   older generation are dropped.
// - An event updates the element's state when it arrives, then is routed to
//   the subscribed sinks: the target's, its ancestors' (for events that
//   bubble) and then the document's (for the document's own event kinds).
//   Events of another generation, and mouse moves, are dropped.
// - An event that arrives while a sink's handler runs (also inside a nested
//   event loop the handler opened) is delivered when the outermost handler
//   returns; work handed to runAfterHandlers (the teardown of a page's
//   wrappers) runs then too, never under a running handler.
//
// Threads: one thread (the GUI thread) only.
#pragma once

#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace pagebind {

// Dispatch ids of the page events, as the host's routing knows them.
namespace dispid {
constexpr int32_t Input = 0; // a value typed into a field: state only, routed nowhere
constexpr int32_t Click = -600;
constexpr int32_t DblClick = -601;
constexpr int32_t KeyDown = -602;
constexpr int32_t KeyPress = -603;
constexpr int32_t KeyUp = -604;
constexpr int32_t MouseDown = -605;
constexpr int32_t MouseMove = -606;
constexpr int32_t MouseUp = -607;
constexpr int32_t Change = 1001;
constexpr int32_t Select = 1006;
constexpr int32_t Blur = int32_t(0x80010000u);
constexpr int32_t Focus = int32_t(0x80010001u);
} // namespace dispid

// The kinds that bubble from a control up to the document's own sink.
bool IsDocumentEvent(int32_t id);

// Frames nest at most this deep below the top page; deeper ones are skipped.
constexpr int kMaxFrameDepth = 8;

struct PageOption {
    QString value; // the value attribute, or the option's text when it has none
    QString text;
    bool operator==(const PageOption&) const = default;
};

struct PageElement {
    QString tag; // lower case: "input", "select", "img"
    // INPUT only, as a browser reflects it: lower case, missing or unknown
    // is "text". Empty for other tags.
    QString type;
    QString name;
    QString id;
    // The value property: a field's current text; a checkbox's or radio's
    // value attribute ("on" when it has none). A select's value is the value
    // of its selected option (selectValue()).
    QString value;
    bool checked = false;
    std::vector<PageOption> options;
    int selected = -1;
    QString src; // picture source, resolved against the document's address
    QString text; // title text, the inner text of PRE and other text holders
    QString color; // inline style colour as "#rrggbb" (or as written)
    int parent = -1; // index of the parent element, -1 at the root
    int form = -1; // index of the form that owns the element, -1 none

    QString selectValue() const;
    bool operator==(const PageElement&) const = default;
};

struct PageDocument {
    QString address; // the document's URL ("file:///..."), base of relative sources
    std::vector<PageElement> elements; // document order
    bool hasBody = false; // any BODY element
    int focused = -1; // element that has the focus, -1 none
};

// A page as a feeder reads it, before the frame walk: a document and the
// documents of its frames (and inline frames) in frame order.
struct PageTree {
    QString address;
    std::vector<PageElement> elements;
    std::vector<PageTree> frames;
    bool missing = false; // a frame that could not be read: skipped by the walk
};

// The documents of a tree in the order of the frame walk.
std::vector<PageDocument> WalkFrames(PageTree tree);

enum class CommandMark {
    Explicit, // a user's action or the host's own write: the browser applies it
    Refresh, // a periodic refresh: the browser may leave a field being edited
};

enum class CommandKind {
    Value, // text: the new value of a field
    Checked, // flag
    Selected, // number: the option index, -1 none
    Options, // options: appended in order
    Source, // text: the resolved picture source
    Text, // text: inner text
    Color, // text: "#rrggbb"
    SelectText, // select the field's whole text
    Blur, // take the focus from the element
};

struct PageCommand {
    int document = -1;
    int element = -1;
    CommandKind kind = CommandKind::Value;
    QString text;
    int number = 0;
    bool flag = false;
    std::vector<PageOption> options;
    CommandMark mark = CommandMark::Explicit;
    bool operator==(const PageCommand&) const = default;
};

// What the browser reports about the target at the time of an event.
struct ElementState {
    std::optional<QString> value;
    std::optional<bool> checked;
    std::optional<int> selected;
};

struct PageEvent {
    int generation = 0;
    int document = -1;
    int element = -1; // -1: the document itself
    int32_t id = 0; // dispid
    std::optional<int32_t> keyCode; // key events; none: "no event object"
    ElementState state;
};

// A subscription's receiver (a DOM event sink).
class PageEventSink {
public:
    virtual ~PageEventSink() = default;
    virtual long Invoke(int32_t id) = 0;
};

class PageModel {
public:
    PageModel() = default;
    PageModel(const PageModel&) = delete;
    PageModel& operator=(const PageModel&) = delete;

    // ---- loading ----------------------------------------------------------
    // Replaces the page: a new generation with the tree's documents in walk
    // order. Pending commands and queued events of the old one are dropped.
    // Returns the new generation.
    int Load(PageTree tree);
    // The same with documents already in walk order.
    int LoadDocuments(std::vector<PageDocument> documents);
    int Generation() const { return generation_; }

    int DocumentCount() const { return int(documents_.size()); }
    const PageDocument* Document(int doc) const;
    const PageElement* Element(int doc, int el) const;

    // ---- writes (each also queues a command) ------------------------------
    void SetValue(int doc, int el, const QString& value);
    // Checking a radio unchecks the others of its group (same name, same form).
    void SetChecked(int doc, int el, bool checked);
    void SelectOption(int doc, int el, int index);
    void AppendOption(int doc, int el, const PageOption& option);
    // The source as written (an image list entry); the model keeps it resolved.
    void SetSource(int doc, int el, const QString& source);
    void SetText(int doc, int el, const QString& text);
    void SetColor(int doc, int el, const QString& color);
    void SelectText(int doc, int el);
    // Takes the focus from the element when it still has it; false otherwise.
    bool TakeFocusFrom(int doc, int el);

    // A source resolved against the document's address, as a browser
    // reports it (backslashes read as "/", percent-encoded).
    QString ResolveSource(int doc, const QString& source) const;

    // ---- commands ---------------------------------------------------------
    // The mark that writes get from now on (the host sets Refresh around its
    // periodic refresh).
    void SetWriteMark(CommandMark mark) { mark_ = mark; }
    CommandMark WriteMark() const { return mark_; }
    bool HasCommands() const { return !commands_.empty(); }
    std::vector<PageCommand> TakeCommands();
    // Called when the first command of a batch is queued.
    void SetCommandsListener(std::function<void()> listener) { commandsListener_ = std::move(listener); }

    // ---- events -----------------------------------------------------------
    // False when the event was dropped (another generation, an unknown
    // document or element, a mouse move).
    bool Deliver(const PageEvent& event);
    // The event being routed (null outside routing).
    const PageEvent* CurrentEvent() const { return routing_ ? &current_ : nullptr; }
    bool InHandler() const { return depth_ > 0; }
    // Runs `work` now, or when the outermost running handler returns.
    void RunAfterHandlers(std::function<void()> work);

    // ---- subscriptions ----------------------------------------------------
    // A sink for the element (or el = -1: the document) of the current
    // generation. Returns a token for Unsubscribe.
    int Subscribe(int doc, int el, PageEventSink* sink);
    void Unsubscribe(int token);

private:
    struct Subscription {
        int generation;
        int doc;
        int el;
        PageEventSink* sink;
    };
    PageElement* mutableElement(int doc, int el);
    void queue(PageCommand command);
    void applyState(const PageEvent& event);
    void applyChecked(int doc, int el, bool checked, bool queueCommands);
    void route(const PageEvent& event);
    void callSinks(int doc, int el, int32_t id);
    void drain();

    int generation_ = 0;
    std::vector<PageDocument> documents_;
    std::vector<PageCommand> commands_;
    CommandMark mark_ = CommandMark::Explicit;
    std::function<void()> commandsListener_;

    int depth_ = 0;
    bool routing_ = false;
    PageEvent current_;
    std::deque<PageEvent> pending_;
    std::vector<std::function<void()>> afterHandlers_;

    int nextToken_ = 1;
    std::map<int, Subscription> subscriptions_;
    std::multimap<std::tuple<int, int, int>, int> byTarget_; // (generation, doc, el) -> token
};

} // namespace pagebind
