/*
 * Turns JSON feeder messages into calls on a PageModel, and page trees, documents and commands
 * back into JSON. Apply is the way in: it parses the bytes, then a snapshot goes through the tree
 * and element readers to Load, while an event is checked field by field and handed to Deliver. The
 * model is called after the whole message has been accepted, so a refused one leaves it alone and
 * yields an error text naming the place. Snapshot, CommandBatch and DocumentsJson go the other way
 * and share the element and option writers. No state is kept between calls.
 */
#include "pagebind/FeederProtocol.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace pagebind::protocol {

namespace {

// Searched in both directions, by name for incoming events and by id for naming them. The first
// match wins, so a name or an id must not appear twice.
const struct {
    const char16_t* name;
    int32_t id;
} kKinds[] = {
    { u"input", dispid::Input },
    { u"click", dispid::Click },
    { u"dblclick", dispid::DblClick },
    { u"keydown", dispid::KeyDown },
    { u"keypress", dispid::KeyPress },
    { u"keyup", dispid::KeyUp },
    { u"mousedown", dispid::MouseDown },
    { u"mousemove", dispid::MouseMove },
    { u"mouseup", dispid::MouseUp },
    { u"change", dispid::Change },
    { u"select", dispid::Select },
    { u"blur", dispid::Blur },
    { u"focus", dispid::Focus },
};

// Field readers: absent fields keep their default; a field of the wrong
// kind refuses the message with its name.
bool readString(const QJsonObject& o, const char* key, QString& out, QString& error, const QString& where)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // An explicit null counts as absent here and in the two readers below. They return true
    // without touching out, so a caller that requires a field has to test for it itself.
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isString()) {
        error = QStringLiteral("%1: \"%2\" is not a string").arg(where, QLatin1String(key));
        return false;
    }
    out = v.toString();
    return true;
}

bool readInt(
    const QJsonObject& o, const char* key, int& out, int lo, int hi, QString& error, const QString& where)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    const double d = v.toDouble(std::nan(""));
    // The bounds are inclusive and are tested before the cast below, because converting a double
    // outside int's range is undefined. With 0 to 10 allowed, 2.0 is taken as 2, while 2.5, 11 and
    // the text "2" are refused.
    if (!v.isDouble() || d != std::trunc(d) || d < lo || d > hi) {
        error = QStringLiteral("%1: \"%2\" is not a whole number from %3 to %4")
                    .arg(where, QLatin1String(key))
                    .arg(lo)
                    .arg(hi);
        return false;
    }
    out = int(d);
    return true;
}

bool readBool(const QJsonObject& o, const char* key, bool& out, QString& error, const QString& where)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isBool()) {
        error = QStringLiteral("%1: \"%2\" is not true or false").arg(where, QLatin1String(key));
        return false;
    }
    out = v.toBool();
    return true;
}

// Upper limit for the document, element, parent, form and selected numbers read from messages. It
// bounds the number alone; whether such an entry exists is not looked up in these readers.
constexpr int kMaxIndex = 100000000;

QJsonObject optionJson(const PageOption& p)
{
    QJsonObject o;
    o.insert(u"value", p.value);
    o.insert(u"text", p.text);
    return o;
}

// Fills e as it goes, so after a refusal e may hold part of the element; treeFromJson drops it
// then. Just the tag is required, everything else may be absent.
bool elementFromJson(const QJsonValue& value, PageElement& e, QString& error, const QString& where)
{
    if (!value.isObject()) {
        error = QStringLiteral("%1: not an object").arg(where);
        return false;
    }
    const QJsonObject o = value.toObject();
    if (!o.value(u"tag").isString() || o.value(u"tag").toString().isEmpty()) {
        error = QStringLiteral("%1: \"tag\" is missing").arg(where);
        return false;
    }
    e.tag = o.value(u"tag").toString().toLower();
    // The chain stops at the first refused field, so error names that field and is not overwritten
    // by a later one.
    if (!readString(o, "type", e.type, error, where) || !readString(o, "name", e.name, error, where)
        || !readString(o, "id", e.id, error, where) || !readString(o, "value", e.value, error, where)
        || !readBool(o, "checked", e.checked, error, where)
        || !readInt(o, "selected", e.selected, -1, kMaxIndex, error, where)
        || !readString(o, "src", e.src, error, where) || !readString(o, "text", e.text, error, where)
        || !readString(o, "color", e.color, error, where)
        || !readInt(o, "parent", e.parent, -1, kMaxIndex, error, where)
        || !readInt(o, "form", e.form, -1, kMaxIndex, error, where))
        return false;
    // Tag and type are held in lower case, so "INPUT" and "input" give the same element. Name, id
    // and the other texts keep their case.
    e.type = e.type.toLower();
    const QJsonValue options = o.value(u"options");
    if (!options.isUndefined() && !options.isNull()) {
        if (!options.isArray()) {
            error = QStringLiteral("%1: \"options\" is not an array").arg(where);
            return false;
        }
        for (const QJsonValue& opt : options.toArray()) {
            // The count of options taken so far serves as the index of the one being read, which
            // holds because an option is pushed only once it has been accepted. The first bad
            // option of the page's fourth element reads "page element 3 option 0".
            const QString at = QStringLiteral("%1 option %2").arg(where).arg(e.options.size());
            if (!opt.isObject()) {
                error = QStringLiteral("%1: not an object").arg(at);
                return false;
            }
            PageOption p;
            if (!readString(opt.toObject(), "value", p.value, error, at)
                || !readString(opt.toObject(), "text", p.text, error, at))
                return false;
            e.options.push_back(p);
        }
    }
    return true;
}

// Counterpart of elementFromJson: empty texts, a false checked and negative parent or form numbers
// are left out, and the reader then keeps its defaults. The tag is written unconditionally because
// the reader insists on it.
QJsonObject elementJson(const PageElement& e)
{
    QJsonObject o;
    o.insert(u"tag", e.tag);
    if (!e.type.isEmpty())
        o.insert(u"type", e.type);
    if (!e.name.isEmpty())
        o.insert(u"name", e.name);
    if (!e.id.isEmpty())
        o.insert(u"id", e.id);
    if (!e.value.isEmpty())
        o.insert(u"value", e.value);
    if (e.checked)
        o.insert(u"checked", true);
    // The selection travels with the option list; an element without options sends neither.
    if (!e.options.empty()) {
        QJsonArray options;
        for (const PageOption& p : e.options)
            options.append(optionJson(p));
        o.insert(u"options", options);
        o.insert(u"selected", e.selected);
    }
    if (!e.src.isEmpty())
        o.insert(u"src", e.src);
    if (!e.text.isEmpty())
        o.insert(u"text", e.text);
    if (!e.color.isEmpty())
        o.insert(u"color", e.color);
    if (e.parent >= 0)
        o.insert(u"parent", e.parent);
    if (e.form >= 0)
        o.insert(u"form", e.form);
    return o;
}

// Calls itself for frames, with depth 0 for the top page. The where text grows along the way, so
// an error in the second frame's first element starts with "page/frames/1 element 0".
bool treeFromJson(const QJsonObject& page, PageTree& tree, QString& error, const QString& where, int depth)
{
    // A missing page is taken as it is: its address, elements and frames are not read or checked.
    // A value that is not a boolean counts as false.
    if (page.value(u"missing").toBool(false)) {
        tree.missing = true;
        return true;
    }
    if (!readString(page, "address", tree.address, error, where))
        return false;
    const QJsonValue elements = page.value(u"elements");
    // Leaving the field out means no elements, since an undefined value converts to an empty
    // array; an explicit null is refused. The same goes for frames below.
    if (!elements.isUndefined() && !elements.isArray()) {
        error = QStringLiteral("%1: \"elements\" is not an array").arg(where);
        return false;
    }
    for (const QJsonValue& v : elements.toArray()) {
        PageElement e;
        if (!elementFromJson(
                v, e, error, QStringLiteral("%1 element %2").arg(where).arg(tree.elements.size())))
            return false;
        tree.elements.push_back(std::move(e));
    }
    const QJsonValue frames = page.value(u"frames");
    if (!frames.isUndefined() && !frames.isArray()) {
        error = QStringLiteral("%1: \"frames\" is not an array").arg(where);
        return false;
    }
    for (const QJsonValue& f : frames.toArray()) {
        const QString at = QStringLiteral("%1/frames/%2").arg(where).arg(tree.frames.size());
        if (!f.isObject()) {
            error = QStringLiteral("%1: not an object").arg(at);
            return false;
        }
        PageTree frame;
        // The limit also bounds the recursion on nested input. A page at depth kMaxFrameDepth is
        // still read in full, but its own frames become missing entries whose content is not
        // checked.
        if (depth + 1 > kMaxFrameDepth) {
            frame.missing = true; // deeper than a feeder may go: skipped as the static feeder does
        } else if (!treeFromJson(f.toObject(), frame, error, at, depth + 1)) {
            return false;
        }
        // Skipped frames are added too, so the frames after them keep their positions.
        tree.frames.push_back(std::move(frame));
    }
    return true;
}

// Gives the property name a command carries in a batch. A new kind needs a case here and one in
// CommandBatch; without them it would go out with an empty name and no value.
const char16_t* commandName(CommandKind kind)
{
    switch (kind) {
    case CommandKind::Value:
        return u"value";
    case CommandKind::Checked:
        return u"checked";
    case CommandKind::Selected:
        return u"selected";
    case CommandKind::Options:
        return u"options";
    case CommandKind::Source:
        return u"src";
    case CommandKind::Text:
        return u"text";
    case CommandKind::Color:
        return u"color";
    case CommandKind::SelectText:
        return u"selectText";
    case CommandKind::Blur:
        return u"blur";
    }
    return u"";
}

// Collects the whole event first and delivers it last. The generation is passed on with the event,
// not compared here.
Result applyEvent(PageModel& model, const QJsonObject& o)
{
    Result r;
    const QString where = QStringLiteral("event");
    PageEvent e;
    int generation = -1;
    // Tested separately because readInt lets an absent field pass. The document number gets the
    // same test below, after readInt, so a document of the wrong kind is reported as such and an
    // absent or null one as missing.
    if (!o.value(u"generation").isDouble()) {
        r.error = QStringLiteral("event: \"generation\" is missing");
        return r;
    }
    if (!readInt(o, "generation", generation, 0, INT32_MAX, r.error, where)
        || !readInt(o, "document", e.document, 0, kMaxIndex, r.error, where)
        || !readInt(o, "element", e.element, -1, kMaxIndex, r.error, where))
        return r;
    if (!o.value(u"document").isDouble()) {
        r.error = QStringLiteral("event: \"document\" is missing");
        return r;
    }
    e.generation = generation;
    const QString kind = o.value(u"kind").toString();
    // An absent kind becomes an empty string, which is not in the table, so it is refused here as
    // well.
    if (!EventKindFromName(kind, e.id)) {
        r.error = QStringLiteral("event: unknown kind \"%1\"").arg(kind);
        return r;
    }
    // The key code is set only when the message has one, which keeps "no key" distinct from key 0.
    if (!o.value(u"key").isUndefined() && !o.value(u"key").isNull()) {
        int key = 0;
        if (!readInt(o, "key", key, INT32_MIN, INT32_MAX, r.error, where))
            return r;
        e.keyCode = key;
    }
    const QJsonValue state = o.value(u"state");
    if (!state.isUndefined() && !state.isNull()) {
        if (!state.isObject()) {
            r.error = QStringLiteral("event: \"state\" is not an object");
            return r;
        }
        const QJsonObject s = state.toObject();
        const QString at = QStringLiteral("event state");
        // Each state field is set only if the message contains it. Containing null is enough:
        // value then becomes empty, checked false and selected -1.
        if (s.contains(u"value")) {
            QString v;
            if (!readString(s, "value", v, r.error, at))
                return r;
            e.state.value = v;
        }
        if (s.contains(u"checked")) {
            bool c = false;
            if (!readBool(s, "checked", c, r.error, at))
                return r;
            e.state.checked = c;
        }
        if (s.contains(u"selected")) {
            int sel = -1;
            if (!readInt(s, "selected", sel, -1, kMaxIndex, r.error, at))
                return r;
            e.state.selected = sel;
        }
    }
    // ok tells that the message was well formed; what the model made of the event is in delivered.
    // The generation is read after Deliver, so it is the model's number once the event has been
    // handled.
    r.ok = true;
    r.delivered = model.Deliver(e);
    r.generation = model.Generation();
    return r;
}

} // namespace

// An id outside the table comes back as its decimal number, for instance "12345", which
// EventKindFromName does not turn back into an id.
QString EventKindName(int32_t id)
{
    for (const auto& k : kKinds) {
        if (k.id == id)
            return QString::fromUtf16(k.name);
    }
    return QString::number(id);
}

// The comparison is exact, so "Click" is not found. When nothing matches, id stays as it was.
bool EventKindFromName(const QString& name, int32_t& id)
{
    for (const auto& k : kKinds) {
        if (name == QStringView(k.name)) {
            id = k.id;
            return true;
        }
    }
    return false;
}

bool TreeFromJson(const QJsonObject& page, PageTree& tree, QString& error)
{
    // Read into a local tree and moved over at the end, so the caller's tree is unchanged when any
    // part is refused.
    PageTree t;
    if (!treeFromJson(page, t, error, QStringLiteral("page"), 0))
        return false;
    tree = std::move(t);
    return true;
}

// Writes the form treeFromJson reads, calling itself for frames. A missing tree is reduced to its
// flag, as the reader looks at nothing else then; elements are written even when there are none,
// frames only when there are some.
QJsonObject TreeJson(const PageTree& tree)
{
    QJsonObject o;
    if (tree.missing) {
        o.insert(u"missing", true);
        return o;
    }
    o.insert(u"address", tree.address);
    QJsonArray elements;
    for (const PageElement& e : tree.elements)
        elements.append(elementJson(e));
    o.insert(u"elements", elements);
    if (!tree.frames.empty()) {
        QJsonArray frames;
        for (const PageTree& f : tree.frames)
            frames.append(TreeJson(f));
        o.insert(u"frames", frames);
    }
    return o;
}

// Builds the message that Apply accepts as a snapshot. The compact form holds no line breaks,
// since those inside texts are escaped.
QByteArray Snapshot(const PageTree& tree)
{
    QJsonObject o;
    o.insert(u"message", QStringLiteral("snapshot"));
    o.insert(u"page", TreeJson(tree));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

Result Apply(PageModel& model, const QByteArray& json)
{
    Result r;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        r.error = QStringLiteral("feeder message is not JSON: %1 at offset %2")
                      .arg(parseError.errorString())
                      .arg(parseError.offset);
        return r;
    }
    if (!doc.isObject()) {
        r.error = QStringLiteral("feeder message is not an object");
        return r;
    }
    const QJsonObject o = doc.object();
    // A message field that is absent or not a string reads as empty and ends in the "unknown"
    // refusal at the bottom.
    const QString message = o.value(u"message").toString();
    if (message == u"snapshot") {
        if (!o.value(u"page").isObject()) {
            r.error = QStringLiteral("snapshot: \"page\" is missing");
            return r;
        }
        PageTree tree;
        if (!TreeFromJson(o.value(u"page").toObject(), tree, r.error))
            return r;
        // Load takes over the tree and returns the generation reported to the caller.
        r.generation = model.Load(std::move(tree));
        r.ok = true;
        return r;
    }
    if (message == u"event")
        return applyEvent(model, o);
    r.error = QStringLiteral("feeder message \"%1\" is unknown").arg(message);
    return r;
}

// Keeps the commands in the order given. An empty list still makes a complete message, with an
// empty commands array.
QByteArray CommandBatch(int generation, const std::vector<PageCommand>& commands)
{
    QJsonArray list;
    for (const PageCommand& c : commands) {
        QJsonObject o;
        o.insert(u"document", c.document);
        o.insert(u"element", c.element);
        o.insert(u"property", QString::fromUtf16(commandName(c.kind)));
        // The JSON type of value follows the kind: a Checked command with flag true carries true,
        // a Selected one a number, Options an array of value and text pairs. SelectText and Blur
        // are complete without a value.
        switch (c.kind) {
        case CommandKind::Value:
        case CommandKind::Source:
        case CommandKind::Text:
        case CommandKind::Color:
            o.insert(u"value", c.text);
            break;
        case CommandKind::Checked:
            o.insert(u"value", c.flag);
            break;
        case CommandKind::Selected:
            o.insert(u"value", c.number);
            break;
        case CommandKind::Options: {
            QJsonArray options;
            for (const PageOption& p : c.options)
                options.append(optionJson(p));
            o.insert(u"value", options);
            break;
        }
        case CommandKind::SelectText:
        case CommandKind::Blur:
            break;
        }
        o.insert(
            u"mark", c.mark == CommandMark::Refresh ? QStringLiteral("refresh") : QStringLiteral("explicit"));
        list.append(o);
    }
    QJsonObject batch;
    batch.insert(u"message", QStringLiteral("commands"));
    batch.insert(u"generation", generation);
    batch.insert(u"commands", list);
    return QJsonDocument(batch).toJson(QJsonDocument::Compact);
}

// Lists the documents flat, without frame nesting; the position in the array is the index given to
// model.Document. It relies on the model returning a document for every index below DocumentCount.
QJsonArray DocumentsJson(const PageModel& model)
{
    QJsonArray docs;
    for (int d = 0; d < model.DocumentCount(); ++d) {
        const PageDocument* doc = model.Document(d);
        QJsonArray elements;
        for (const PageElement& e : doc->elements)
            elements.append(elementJson(e));
        docs.append(QJsonObject {
            { QStringLiteral("address"), doc->address }, { QStringLiteral("elements"), elements } });
    }
    return docs;
}

} // namespace pagebind::protocol
