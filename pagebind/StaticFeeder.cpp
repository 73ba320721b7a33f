/*
 * Turns HTML bytes into a PageTree with the gumbo parser, loads it into a PageModel, and offers
 * small functions that play the browser's part by sending events to that model. Reader::read()
 * parses one page, walks its nodes into a flat element list and notes the frames it meets;
 * readFrame() then finds each frame's file under the base folder and calls read() again, one level
 * deeper. A frame that cannot be read becomes a tree marked missing instead of failing the page.
 * The inject functions build an event for the model's current generation and return what Deliver()
 * returns.
 */
#include "pagebind/StaticFeeder.h"

#include "platform/Path.h"
#include "platform/Trace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

#include <gumbo.h>

#include <cstring>
#include <utility>
#include <vector>

namespace pagebind {

namespace {

// Input types a browser knows; any other reflects as "text".
bool knownInputType(const QString& t)
{
    // The caller passes the type trimmed and in lower case, as the compare is exact.
    static const char16_t* const kTypes[] = { u"text", u"password", u"hidden", u"button", u"checkbox",
        u"radio", u"image", u"submit", u"reset", u"file", u"email", u"number", u"range", u"date", u"month",
        u"week", u"time", u"datetime-local", u"color", u"search", u"tel", u"url" };
    for (const char16_t* k : kTypes) {
        if (t == QStringView(k))
            return true;
    }
    return false;
}

QString utf8(const char* s, size_t length)
{
    return QString::fromUtf8(s, qsizetype(length));
}

// The attributes the model takes, in one pass (gumbo lower-cases their
// names; a repeated attribute keeps its first value, as in a browser).
struct Attributes {
    // A null pointer means the attribute is absent, while an empty one is present without text;
    // the fallbacks for checkbox and option values depend on that difference. The strings belong
    // to the parser's output and end with it.
    const char* name = nullptr;
    const char* id = nullptr;
    const char* style = nullptr;
    const char* value = nullptr;
    const char* type = nullptr;
    const char* src = nullptr;
    bool checked = false;
    bool selected = false;
};

Attributes attributesOf(const GumboElement& g)
{
    Attributes a;
    for (unsigned i = 0; i < g.attributes.length; ++i) {
        const auto* at = static_cast<const GumboAttribute*>(g.attributes.data[i]);
        const char* n = at->name;
        auto take = [&](const char* key, const char*& slot) {
            if (!slot && std::strcmp(n, key) == 0)
                slot = at->value;
        };
        take("name", a.name);
        take("id", a.id);
        take("style", a.style);
        take("value", a.value);
        take("type", a.type);
        take("src", a.src);
        // Presence alone counts, so checked="false" is checked too.
        a.checked = a.checked || std::strcmp(n, "checked") == 0;
        a.selected = a.selected || std::strcmp(n, "selected") == 0;
    }
    return a;
}

QString text(const char* s)
{
    return s ? QString::fromUtf8(s) : QString();
}

QString tagName(const GumboElement& e)
{
    // One shared text per known tag: no allocation per element.
    static const std::vector<QString> known = [] {
        std::vector<QString> names;
        for (int t = 0; t < int(GUMBO_TAG_UNKNOWN); ++t)
            names.push_back(QString::fromLatin1(gumbo_normalized_tagname(GumboTag(t))));
        return names;
    }();
    // The parser has one shared tag number for all names it does not know, so those are read from
    // the source text: a tag written "<Foo bar=1>" gives "foo".
    if (e.tag < GUMBO_TAG_UNKNOWN)
        return known[size_t(e.tag)];
    GumboStringPiece original = e.original_tag;
    gumbo_tag_from_original_text(&original);
    return utf8(original.data, original.length).toLower();
}

bool isAsciiBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Strips and collapses ASCII white space, as option.text and document.title do.
QString collapsed(const QString& s)
{
    QString out;
    bool blank = false;
    for (QChar c : s) {
        if (isAsciiBlank(c)) {
            // A blank is remembered only once there is text before it and is written just before
            // the next character, so leading and trailing ones vanish. "  a \n b " becomes "a b".
            blank = !out.isEmpty();
            continue;
        }
        if (blank)
            out += u' ';
        blank = false;
        out += c;
    }
    return out;
}

// The text below a node, with <br> as a line break (the inner text of PRE),
// without script and style contents. Iterative: pages nest deeply.
QString textBelow(const GumboNode* root)
{
    QString out;
    std::vector<const GumboNode*> stack { root };
    while (!stack.empty()) {
        const GumboNode* n = stack.back();
        stack.pop_back();
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
            out += QString::fromUtf8(n->v.text.text);
            continue;
        }
        if (n->type != GUMBO_NODE_ELEMENT)
            continue;
        const GumboElement& e = n->v.element;
        // The root is exempt, so asking for the text of a script or style element itself still
        // gives its contents.
        if (n != root && (e.tag == GUMBO_TAG_SCRIPT || e.tag == GUMBO_TAG_STYLE))
            continue;
        if (e.tag == GUMBO_TAG_BR) {
            out += u'\n';
            continue;
        }
        // Pushed last to first, so that the stack hands the children back in document order.
        for (unsigned i = e.children.length; i > 0; --i)
            stack.push_back(static_cast<const GumboNode*>(e.children.data[i - 1]));
    }
    return out;
}

// The colour of an inline style ("color: red; ..."), "#rrggbb" for hex and
// rgb() forms, else as written in lower case.
QString styleColour(const QString& style)
{
    for (const QString& decl : style.split(u';')) {
        const qsizetype colon = decl.indexOf(u':');
        // The whole property name is compared, so "background-color" does not count as "color".
        if (colon < 0 || decl.left(colon).trimmed().compare(u"color", Qt::CaseInsensitive) != 0)
            continue;
        QString v = decl.mid(colon + 1).trimmed().toLower();
        // Each digit of the short form is doubled: "#1af" becomes "#11aaff".
        if (v.startsWith(u'#') && v.size() == 4) {
            QString six = QStringLiteral("#");
            for (int i = 1; i < 4; ++i)
                six += QString(2, v[i]);
            return six;
        }
        if (v.startsWith(u"rgb(") && v.endsWith(u')')) {
            // Drops the four characters of "rgb(" and the closing bracket. "rgb(255, 0, 16)"
            // leaves 255, 0 and 16 and gives "#ff0010"; a percentage or a number above 255 returns
            // the text as it stands.
            const QStringList parts = v.mid(4, v.size() - 5).split(u',');
            if (parts.size() == 3) {
                QString hex = QStringLiteral("#");
                for (const QString& p : parts) {
                    bool ok = false;
                    const int c = p.trimmed().toInt(&ok);
                    if (!ok || c < 0 || c > 255)
                        return v;
                    hex += QStringLiteral("%1").arg(c, 2, 16, QChar(u'0'));
                }
                return hex;
            }
        }
        return v;
    }
    return {};
}

// Follows the same steps as PageModel::ResolveSource(), which cannot be used before the page is in
// a model. Change both together, or the same picture would read differently after loading and
// after SetSource().
QString resolveAgainst(const QString& address, const QString& source)
{
    QString s = source.trimmed();
    s.replace(u'\\', u'/');
    const QUrl relative(s, QUrl::TolerantMode);
    if (!relative.isValid())
        return source;
    const QUrl base(address);
    if (address.isEmpty() || !base.isValid())
        return relative.toString(QUrl::FullyEncoded);
    return base.resolved(relative).toString(QUrl::FullyEncoded);
}

QByteArray asUtf8(const QByteArray& bytes)
{
    // A byte-order mark names the encoding; otherwise UTF-8 when the bytes
    // are, else windows-1252 as browsers fall back (Latin-1 without ICU).
    if (const auto bom = QStringConverter::encodingForData(bytes); bom && *bom != QStringConverter::Utf8) {
        QStringDecoder decode(*bom);
        return QString(decode(bytes)).toUtf8();
    }
    if (QUtf8StringView(bytes).isValidUtf8())
        return bytes;
    // A lone byte E9, for example, is not valid UTF-8 and is read as "é" here. A charset named
    // inside the page is not looked at.
    QStringDecoder cp1252("windows-1252");
    if (cp1252.isValid())
        return QString(cp1252(bytes)).toUtf8();
    return QString::fromLatin1(bytes).toUtf8();
}

struct FrameRef {
    QString source;
    bool hasSource;
};

// baseFolder is absolute or empty, and stays the same for the page and all frames below it. The
// two methods call each other, with depth counting the levels below the top page.
struct Reader {
    QString baseFolder;

    PageTree read(const QByteArray& raw, const QString& path, int depth);
    PageTree readFrame(const FrameRef& frame, const QString& pagePath, int depth);
};

PageTree emptyDocument()
{
    // What a browser shows in a frame without a source.
    PageTree t;
    t.address = QStringLiteral("about:blank");
    PageElement html;
    html.tag = QStringLiteral("html");
    PageElement head;
    head.tag = QStringLiteral("head");
    // Index 0 is the html element, so the order of the list below must match.
    head.parent = 0;
    PageElement body;
    body.tag = QStringLiteral("body");
    body.parent = 0;
    t.elements = { html, head, body };
    return t;
}

PageTree Reader::readFrame(const FrameRef& frame, const QString& pagePath, int depth)
{
    PageTree missing;
    missing.missing = true;
    // Tested before the depth and the folders, because an empty document needs no file. It has no
    // frames, so it ends the recursion by itself.
    if (!frame.hasSource || frame.source.trimmed().isEmpty() || frame.source.trimmed() == u"about:blank")
        return emptyDocument();
    // This also ends a page that frames itself: it is read at depths 0 to 8, and the frame at
    // depth 9 is marked missing.
    if (depth > kMaxFrameDepth) {
        TraceF(TraceHtml, "frame \"%1\" of %2: nested deeper than %3, skipped", frame.source, pagePath,
            kMaxFrameDepth);
        return missing;
    }
    if (baseFolder.isEmpty() || pagePath.isEmpty()) {
        TraceF(TraceHtml, "frame \"%1\": no page folder to read it from, skipped", frame.source);
        return missing;
    }
    // The source as a file name: no query or fragment, percent-decoded, and
    // only a relative name or a file URL.
    QString name = frame.source.trimmed();
    name.replace(u'\\', u'/');
    const QUrl url(name, QUrl::TolerantMode);
    // A scheme of one letter is let through, as it is how a URL parser sees the drive letter of a
    // Windows path.
    if (url.scheme().size() > 1 && url.scheme() != u"file") {
        TraceF(TraceHtml, "frame \"%1\" of %2: not a file, skipped", frame.source, pagePath);
        return missing;
    }
    // "my%20menu.htm?x=1" becomes "my menu.htm": the path part leaves out query and fragment.
    name = url.scheme() == u"file" ? url.toLocalFile() : url.path(QUrl::FullyDecoded);
    // A relative name counts from the folder of the page that holds the frame, which for nested
    // frames need not be the top page's folder.
    if (!name.startsWith(u'/'))
        name = CPath(pagePath).Path() + name;
    // Confined to the base folder, looked up without regard to case.
    const QString relative = CPath(name).BasedPath(CPath(baseFolder, true).Path());
    QString why;
    const auto found
        = pathutil::resolve(baseFolder, relative, { .confineToBase = true, .mustExist = true }, &why);
    if (!found) {
        TraceF(TraceHtml, "frame \"%1\" of %2 skipped: %3", frame.source, pagePath, why);
        return missing;
    }
    QFile file(*found);
    // The size is tested first, so a file over the limit is not even opened.
    if (file.size() > kMaxPageBytes || !file.open(QIODevice::ReadOnly)) {
        TraceF(TraceHtml, "frame %1 of %2 skipped: %3", *found, pagePath,
            file.size() > kMaxPageBytes ? QStringLiteral("too large") : file.errorString());
        return missing;
    }
    // The frame's own file goes in as the path, so its address and its nested frames follow from
    // where it lies. The depth was already raised by the caller.
    return read(file.readAll(), *found, depth);
}

PageTree Reader::read(const QByteArray& raw, const QString& path, int depth)
{
    PageTree tree;
    // Without a path the address stays empty, and resolveAgainst() then leaves relative sources
    // relative.
    tree.address = path.isEmpty() ? QString() : QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    // Must live until the parser's output is destroyed, since the nodes point into these bytes and
    // tagName() reads from them.
    const QByteArray bytes = asUtf8(raw);
    GumboOutput* output
        = gumbo_parse_with_options(&kGumboDefaultOptions, bytes.constData(), size_t(bytes.size()));
    // The tree is not marked missing here, so the walk still counts it as a document, one without
    // elements.
    if (!output)
        return tree;

    std::vector<FrameRef> frames;
    // Depth-first in document order; each entry carries its parent element
    // and form. A select's options are collected as they come.
    struct Item {
        // The three numbers are indices into tree.elements, or -1 outside any. A node receives
        // them from its ancestors, so a form is not its own form, and an option inside an optgroup
        // still knows its select.
        const GumboNode* node;
        int parent;
        int form;
        int select;
    };
    std::vector<Item> stack { { output->document, -1, -1, -1 } };
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        const GumboNode* n = item.node;
        const GumboVector* children = nullptr;
        int parent = item.parent;
        int form = item.form;
        int select = item.select;
        if (n->type == GUMBO_NODE_DOCUMENT) {
            children = &n->v.document.children;
        } else if (n->type == GUMBO_NODE_ELEMENT) {
            const GumboElement& g = n->v.element;
            const Attributes a = attributesOf(g);
            PageElement e;
            e.tag = tagName(g);
            e.name = text(a.name);
            e.id = text(a.id);
            e.parent = item.parent;
            e.form = item.form;
            if (a.style)
                e.color = styleColour(text(a.style));
            const QString value = text(a.value);
            if (g.tag == GUMBO_TAG_INPUT) {
                const QString t = text(a.type).trimmed().toLower();
                e.type = knownInputType(t) ? t : QStringLiteral("text");
                if (e.type == u"checkbox" || e.type == u"radio") {
                    // Only an absent value becomes "on"; value="" stays empty.
                    e.value = a.value ? value : QStringLiteral("on");
                    e.checked = a.checked;
                } else {
                    e.value = value;
                    if (e.type == u"text" || e.type == u"password") {
                        // Matches what PageModel::SetValue() does to these two types, so a loaded
                        // value and a written one follow the same rule.
                        e.value.remove(u'\r');
                        e.value.remove(u'\n');
                    }
                }
                if (e.type == u"image" && a.src)
                    e.src = resolveAgainst(tree.address, text(a.src));
            } else if (g.tag == GUMBO_TAG_IMG) {
                if (a.src)
                    e.src = resolveAgainst(tree.address, text(a.src));
            } else if (g.tag == GUMBO_TAG_TITLE || g.tag == GUMBO_TAG_PRE) {
                e.text = textBelow(n);
            } else if (g.tag == GUMBO_TAG_OPTION && select >= 0) {
                const QString optionText = collapsed(textBelow(n));
                // The select was stored before its children were reached, so the index is valid.
                // The reference is good only until the push_back further down, which may move the
                // elements.
                PageElement& s = tree.elements[size_t(select)];
                // An option without a value attribute uses its text: " Red  wine " gives "Red
                // wine" for both, while value="" keeps an empty value.
                s.options.push_back(PageOption { a.value ? value : optionText, optionText });
                // A later selected option overwrites an earlier one, so the last one wins.
                if (a.selected)
                    s.selected = int(s.options.size()) - 1;
            } else if (g.tag == GUMBO_TAG_FRAME || g.tag == GUMBO_TAG_IFRAME) {
                // Only noted here; the file is read after this page is finished.
                frames.push_back(FrameRef { text(a.src), a.src != nullptr });
            }
            // Taken before the push_back, so it is the index the new element will have. Children
            // carry it as their parent.
            const int index = int(tree.elements.size());
            tree.elements.push_back(std::move(e));
            parent = index;
            if (g.tag == GUMBO_TAG_FORM)
                form = index;
            if (g.tag == GUMBO_TAG_SELECT)
                select = index;
            // Template contents are not part of the document.
            if (g.tag != GUMBO_TAG_TEMPLATE)
                children = &g.children;
        } else if (n->type == GUMBO_NODE_TEMPLATE) {
            PageElement e;
            e.tag = QStringLiteral("template");
            e.parent = item.parent;
            e.form = item.form;
            tree.elements.push_back(std::move(e));
        }
        if (children) {
            // Reversed for the stack, so that elements, options and frames come out in document
            // order.
            for (unsigned i = children->length; i > 0; --i)
                stack.push_back(
                    Item { static_cast<const GumboNode*>(children->data[i - 1]), parent, form, select });
        }
    }
    // All texts have been copied into QStrings by now. Freeing the output before the frames are
    // read means that nested pages do not hold several parsed trees at once.
    gumbo_destroy_output(&kGumboDefaultOptions, output);

    // A one-line select without a selected option shows its first one; a
    // radio group keeps only its last checked radio.
    for (size_t i = 0; i < tree.elements.size(); ++i) {
        PageElement& e = tree.elements[i];
        if (e.tag == u"select" && e.selected < 0 && !e.options.empty())
            e.selected = 0;
        if (e.tag == u"input" && e.type == u"radio" && e.checked && !e.name.isEmpty()) {
            // Each checked radio clears the earlier ones of its group. With 4, 7 and 9 checked, 7
            // clears 4 and 9 clears both, so 9 remains. PageModel does not repeat this at load.
            for (size_t j = 0; j < i; ++j) {
                PageElement& o = tree.elements[j];
                if (o.tag == u"input" && o.type == u"radio" && o.name == e.name && o.form == e.form)
                    o.checked = false;
            }
        }
    }
    // Missing frames are added too: the walk looks at whether the list is empty to tell a page
    // with frames from one without.
    for (const FrameRef& f : frames)
        tree.frames.push_back(readFrame(f, path, depth + 1));
    return tree;
}

} // namespace

PageTree ReadPageTree(const QByteArray& html, const QString& path, const QString& baseFolder)
{
    // An empty folder must stay empty, because QDir would turn it into the current directory and
    // frames would be looked up there.
    Reader reader { baseFolder.isEmpty() ? QString() : QDir(baseFolder).absolutePath() };
    // Content beyond the limit is cut off rather than refused. The path is made absolute because
    // the page's address and its frames' folder come from it.
    return reader.read(
        html.left(kMaxPageBytes), path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath(), 0);
}

// Gives up before touching the model when the file is absent, too large or cannot be opened, so
// the page loaded earlier and its generation remain. error may be null and is written on failure
// only.
bool LoadPageFile(PageModel& model, const QString& path, const QString& baseFolder, QString* error)
{
    QFile file(path);
    if (!file.exists()) {
        if (error)
            *error = QStringLiteral("%1: no such page").arg(path);
        return false;
    }
    if (file.size() > kMaxPageBytes) {
        if (error)
            *error = QStringLiteral("%1: the page is larger than %2 bytes").arg(path).arg(kMaxPageBytes);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    model.Load(ReadPageTree(bytes, path, baseFolder));
    return true;
}

// The path serves for the address and the frame folder; the page itself comes from html and is not
// read from disk. Returns the new generation.
int LoadPageBytes(PageModel& model, const QByteArray& html, const QString& path, const QString& baseFolder)
{
    return model.Load(ReadPageTree(html, path, baseFolder));
}

// ---- events -------------------------------------------------------------------

namespace inject {

namespace {

PageEvent event(const PageModel& model, int doc, int el, int32_t id)
{
    PageEvent e;
    // Read at the moment of the call, so the event matches the page that is loaded now and
    // Deliver() does not drop it as outdated.
    e.generation = model.Generation();
    e.document = doc;
    e.element = el;
    e.id = id;
    return e;
}

} // namespace

bool Click(PageModel& model, int doc, int el)
{
    PageEvent e = event(model, doc, el, dispid::Click);
    // A browser changes the box before the click handlers run. Sending the new state with the
    // event has the same effect, as Deliver() applies it before routing: a checked checkbox reads
    // unchecked in its handler, and a radio ends up checked however often it is clicked.
    if (const PageElement* target = model.Element(doc, el); target && target->tag == u"input") {
        if (target->type == u"checkbox")
            e.state.checked = !target->checked;
        else if (target->type == u"radio")
            e.state.checked = true;
    }
    return model.Deliver(e);
}

bool DblClick(PageModel& model, int doc, int el)
{
    return model.Deliver(event(model, doc, el, dispid::DblClick));
}

bool MouseDown(PageModel& model, int doc, int el)
{
    return model.Deliver(event(model, doc, el, dispid::MouseDown));
}

bool MouseUp(PageModel& model, int doc, int el)
{
    return model.Deliver(event(model, doc, el, dispid::MouseUp));
}

// Returns false in all cases, since Deliver() drops mouse moves.
bool MouseMove(PageModel& model, int doc, int el)
{
    return model.Deliver(event(model, doc, el, dispid::MouseMove));
}

bool Key(PageModel& model, int doc, int el, int32_t id, int32_t keyCode)
{
    PageEvent e = event(model, doc, el, id);
    // Handlers find the code through CurrentEvent(). A key event leaves the field's value alone;
    // typing is played with Input().
    e.keyCode = keyCode;
    return model.Deliver(e);
}

bool Input(PageModel& model, int doc, int el, const QString& value)
{
    // Updates the value without calling a sink, even for a subscribed element.
    PageEvent e = event(model, doc, el, dispid::Input);
    e.state.value = value;
    return model.Deliver(e);
}

bool Change(PageModel& model, int doc, int el, const QString& value)
{
    // The value is applied first, so the target's handler reads the new one. On a select it picks
    // the matching option.
    PageEvent e = event(model, doc, el, dispid::Change);
    e.state.value = value;
    return model.Deliver(e);
}

bool Focus(PageModel& model, int doc, int el)
{
    // No Blur goes to the element that had the focus before; a caller that wants one injects it
    // first.
    return model.Deliver(event(model, doc, el, dispid::Focus));
}

bool Blur(PageModel& model, int doc, int el)
{
    // The target's sinks hear this even when the focus is already elsewhere; the focus itself then
    // stays where it is.
    return model.Deliver(event(model, doc, el, dispid::Blur));
}

} // namespace inject

} // namespace pagebind
