/*
 * Turns files or memory buffers into libxml2 trees, edits and queries them through light node
 * handles, and writes them back or runs them through libxslt. Tree parsing funnels through
 * ParseMemory, whose SAX hooks refuse entity declarations; the libxslt loader and the include
 * preprocessor use the same path, while the streaming reader installs its own hooks beside those
 * refusals. InitOnce must have run before libxslt is used, because it installs the process-wide
 * loader, error function and security preferences. Errors are gathered in a sink local to the call
 * and end up as one text in the owning object's m_error or the caller's string. Documents and
 * style sheets are owned by their wrapper objects, whereas node handles are bare pointers into a
 * tree and die with it.
 */
#include "platform/Xml.h"

#include "platform/SafeFile.h"

#include "platform/Path.h"
#include "platform/Trace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <libxslt/documents.h>
#include <libxslt/extensions.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Larger inputs are refused before parsing; the biggest templates are a few
// tens of MiB.
constexpr qint64 kMaxFileSize = 256LL * 1024 * 1024;
// Keeps an error text readable when a broken input produces many messages.
constexpr int kMaxErrorLength = 2000;
// Compared with the length of the include chain, which counts the outermost document too. With 16
// files open, the include of a 17th is refused.
constexpr int kMaxIncludeDepth = 16;

// No network, no DTD, no entity substitution (no XML_PARSE_NOENT,
// XML_PARSE_DTDLOAD, XML_PARSE_HUGE). Line numbers beyond 65535 stay exact.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_BIG_LINES;

// Created once in InitOnce and then shared by every transform; Apply attaches it to each context.
xsltSecurityPrefsPtr g_xsltSecurity = nullptr;

void TraceFailure(const QString& what)
{
    ULVEK_TRACE(TraceXml, QStringLiteral("XML: ") + what);
}

// ---------------------------------------------------------------------------
// Error collection

struct ErrorSink {
    // Holds whole lines from Add as well as raw fragments that the libxslt callbacks append
    // directly, so the text need not end with a line break.
    QString text;
    void Add(const QString& line)
    {
        // Once the limit is reached, later messages are dropped, so the first ones, which usually
        // name the cause, are kept.
        if (text.size() >= kMaxErrorLength) {
            return;
        }
        // A libxslt fragment may have left an unfinished line; without this break the new message
        // would be glued to it.
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n'))) {
            text += QLatin1Char('\n');
        }
        text += line + QLatin1Char('\n');
        // With 1990 characters present, a 30 character line and its break give 2021; the text is
        // cut to 2000 and the dots make it 2003. That is past the limit, so the next Add returns
        // at once and the dots appear only once.
        if (text.size() > kMaxErrorLength) {
            text.truncate(kMaxErrorLength);
            text += QStringLiteral("...");
        }
    }
};

// libxslt reports compile errors through one process-wide function; each call
// of ours points this thread's sink at its own collector.
thread_local ErrorSink* t_xsltSink = nullptr;

// Remembers the previous sink and restores it on scope exit, so calls may nest. The pointer is
// thread-local: the object must be destroyed on the thread that made it, and the sink must outlive
// it.
class ScopedXsltSink {
public:
    explicit ScopedXsltSink(ErrorSink* sink)
        : m_old(t_xsltSink)
    {
        t_xsltSink = sink;
    }
    ~ScopedXsltSink() { t_xsltSink = m_old; }
    ScopedXsltSink(const ScopedXsltSink&) = delete;
    ScopedXsltSink& operator=(const ScopedXsltSink&) = delete;

private:
    ErrorSink* m_old;
};

QString FormatXmlError(const xmlError* error)
{
    QString message = QString::fromUtf8(error->message ? error->message : "unknown XML error").trimmed();
    // For XPath errors int1 is the offset in the expression counted from 0, so an offset of 4 is
    // reported as character 5.
    if (error->domain == XML_FROM_XPATH && error->str1) {
        message += QStringLiteral(" at character %1").arg(error->int1 + 1);
    }
    const QString file = error->file ? QString::fromUtf8(error->file) : QString();
    if (!file.isEmpty() && error->line > 0) {
        return QStringLiteral("%1:%2: %3").arg(file).arg(error->line).arg(message);
    }
    if (!file.isEmpty()) {
        return QStringLiteral("%1: %2").arg(file, message);
    }
    if (error->line > 0) {
        return QStringLiteral("line %1: %2").arg(error->line).arg(message);
    }
    return message;
}

void StructuredToSink(void* data, xmlErrorPtr error)
{
    // Warnings stay below XML_ERR_ERROR and are dropped; otherwise a call that succeeds could
    // leave text in its sink.
    if (data && error && error->level >= XML_ERR_ERROR) {
        static_cast<ErrorSink*>(data)->Add(FormatXmlError(error));
    }
}

// libxml2's own error callbacks are thread-local: route them to a sink while a
// call runs, then put back what was there.
class ScopedStructuredErrors {
public:
    // The old function and context are read in the initialiser list, before the body replaces
    // them. Both are needed, since the function is meaningless without the context it was
    // registered with.
    explicit ScopedStructuredErrors(ErrorSink* sink)
        : m_oldFunc(xmlStructuredError)
        , m_oldContext(xmlStructuredErrorContext)
    {
        xmlSetStructuredErrorFunc(sink, &StructuredToSink);
    }
    ~ScopedStructuredErrors() { xmlSetStructuredErrorFunc(m_oldContext, m_oldFunc); }
    ScopedStructuredErrors(const ScopedStructuredErrors&) = delete;
    ScopedStructuredErrors& operator=(const ScopedStructuredErrors&) = delete;

private:
    xmlStructuredErrorFunc m_oldFunc;
    void* m_oldContext;
};

// Formats into a fixed buffer, so one fragment is cut after 1023 bytes. The argument list is
// consumed here; the caller still has to call va_end.
QString VFormat(const char* msg, va_list args)
{
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, msg, args);
    return QString::fromUtf8(buffer);
}

// libxslt calls its error functions with fragments of one message; the
// fragments are joined and split into lines afterwards.
void XsltGenericToThreadSink(void*, const char* msg, ...)
{
    va_list args;
    va_start(args, msg);
    const QString text = VFormat(msg, args);
    va_end(args);
    // Without a sink no call of ours is running on this thread, and the text goes to stderr
    // instead of being lost. The limit is tested before appending, so the sink can pass it by one
    // fragment, at most 1999 + 1023 characters.
    if (t_xsltSink) {
        if (t_xsltSink->text.size() < kMaxErrorLength) {
            t_xsltSink->text += text;
        }
    } else {
        std::fputs(text.toLocal8Bit().constData(), stderr);
    }
}

// Counterpart of XsltGenericToThreadSink for a running transform: the sink arrives as the data
// pointer that Apply registered on the context, so it doesn't depend on the thread's sink.
void XsltTransformToSink(void* data, const char* msg, ...)
{
    va_list args;
    va_start(args, msg);
    const QString text = VFormat(msg, args);
    va_end(args);
    auto* sink = static_cast<ErrorSink*>(data);
    if (sink && sink->text.size() < kMaxErrorLength) {
        sink->text += text;
    }
}

// Splits joined fragments into lines, trims each and drops those left empty. "a \n\n  b\n" becomes
// "a\nb". The second removal is needed because a line of blanks is not empty until it has been
// trimmed.
QString Tidy(const QString& raw)
{
    QStringList lines = raw.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& line : lines) {
        line = line.trimmed();
    }
    lines.removeAll(QString());
    return lines.join(QLatin1Char('\n'));
}

xmlDocPtr LoadForXslt(const xmlChar* uri, xmlDictPtr dict, int options, void* ctxt, xsltLoadType type);

// May be called from any thread and as often as needed; call_once makes late callers wait until
// the set-up is complete. Entry points that can reach libxml2 or libxslt first call it themselves
// or through ParseMemory.
void InitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xsltInit();
        xsltSetGenericErrorFunc(nullptr, &XsltGenericToThreadSink);
        xsltSetLoaderFunc(&LoadForXslt);
        // Writing files, creating directories and network access are forbidden to style sheets.
        // Reading local files is not restricted here, since xsl:include and document() need it;
        // LoadForXslt decides what counts as local.
        g_xsltSecurity = xsltNewSecurityPrefs();
        xsltSetSecurityPrefs(g_xsltSecurity, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
        xsltSetSecurityPrefs(g_xsltSecurity, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
        xsltSetSecurityPrefs(g_xsltSecurity, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
        xsltSetSecurityPrefs(g_xsltSecurity, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
        xsltSetDefaultSecurityPrefs(g_xsltSecurity);
    });
}

// ---------------------------------------------------------------------------
// Parsing

struct ParseState {
    ErrorSink errors;
    QString refusal; // set by our SAX hooks; wins over libxml2's follow-up errors
};

// Records why the parse is given up and stops the parser. Only the first reason is kept, with the
// position the parser has reached. The context's _private must hold a ParseState pointer, which is
// why the streaming code stores its derived state as the base type.
void RefuseParse(xmlParserCtxtPtr ctxt, const QString& reason)
{
    auto* state = static_cast<ParseState*>(ctxt->_private);
    if (state && state->refusal.isEmpty()) {
        const QString file
            = ctxt->input && ctxt->input->filename ? QString::fromUtf8(ctxt->input->filename) : QString();
        const int line = ctxt->input ? ctxt->input->line : 0;
        state->refusal = file.isEmpty() ? QStringLiteral("line %1: %2").arg(line).arg(reason)
                                        : QStringLiteral("%1:%2: %3").arg(file).arg(line).arg(reason);
    }
    xmlStopParser(ctxt);
}

// Collects parser errors in the ParseState of the context. XML_ERR_USER_STOP is left out because
// it is only the echo of our own xmlStopParser call, and the reason for that is already in
// refusal.
void OnParserError(void* data, xmlErrorPtr error)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(data);
    if (ctxt && error && error->level >= XML_ERR_ERROR && error->code != XML_ERR_USER_STOP) {
        if (auto* state = static_cast<ParseState*>(ctxt->_private)) {
            state->errors.Add(FormatXmlError(error));
        }
    }
}

// Entities are refused at their declaration: an external entity could read
// local files, a nest of internal ones could expand without bound.
void OnEntityDecl(void* ctx, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    RefuseParse(static_cast<xmlParserCtxtPtr>(ctx),
        QStringLiteral("the DOCTYPE declares the entity \"%1\"; documents that declare entities are refused")
            .arg(QString::fromUtf8(reinterpret_cast<const char*>(name))));
}

// Unparsed (NDATA) entities arrive through a separate SAX hook; passing them on gives them the
// same refusal and wording.
void OnUnparsedEntityDecl(void* ctx, const xmlChar* name, const xmlChar*, const xmlChar*, const xmlChar*)
{
    OnEntityDecl(ctx, name, 0, nullptr, nullptr, nullptr);
}

// A reference to an undeclared entity is only a warning when the document
// names an external DTD; we load none, so refuse it instead of keeping an
// empty reference node.
void OnReference(void* ctx, const xmlChar* name)
{
    RefuseParse(static_cast<xmlParserCtxtPtr>(ctx),
        QStringLiteral("reference to the undeclared entity \"%1\"")
            .arg(QString::fromUtf8(reinterpret_cast<const char*>(name))));
}

// libxml2 keeps element lines in 16 bits (65535 = "or more"); templates of
// big drives run past that, and error messages need the real line. It goes
// into the element's application word, which nothing else of ours uses.
void OnStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* URI,
    int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int nb_defaulted,
    const xmlChar** attributes)
{
    // The default handler must run first: it creates the element and makes it ctxt->node, which
    // the code below marks.
    xmlSAX2StartElementNs(
        ctx, localname, prefix, URI, nb_namespaces, namespaces, nb_attributes, nb_defaulted, attributes);
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (ctxt->node && ctxt->input && ctxt->input->line >= 65535) {
        ctxt->node->_private = reinterpret_cast<void*>(static_cast<intptr_t>(ctxt->input->line));
    }
}

// Looks at general and at parameter entities; libxml2 creates either table only when something is
// put in it.
bool DeclaresEntities(xmlDtdPtr dtd)
{
    return dtd && (dtd->entities || dtd->pentities);
}

// Returns a document the caller must free, or null with error set and traced. A non-null dict is
// shared with the new document; extraOptions are added to the fixed parse options. A tree without
// a root element also counts as a failure.
xmlDocPtr ParseMemory(
    const QByteArray& data, const QString& name, xmlDictPtr dict, int extraOptions, QString& error)
{
    InitOnce();
    // The later int(data.size()) relies on this limit. The shift turns bytes into MiB for the
    // message: 268435456 >> 20 is 256.
    if (data.size() > kMaxFileSize) {
        error = QStringLiteral("%1: the document is larger than %2 MiB").arg(name).arg(kMaxFileSize >> 20);
        return nullptr;
    }
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        error = QStringLiteral("%1: out of memory").arg(name);
        return nullptr;
    }
    // libxslt compares names by pointer, so a document it loads has to take its strings from the
    // dictionary of the style sheet or transform. The context drops one reference when it is
    // freed, hence the additional reference taken here.
    if (dict) {
        xmlDictFree(ctxt->dict);
        ctxt->dict = dict;
        xmlDictReference(dict);
    }
    // Lives on the stack and is reached through ctxt->_private, so the context must be freed
    // before this function returns. The hooks are set on the context's own SAX table and do not
    // affect other parses.
    ParseState state;
    ctxt->_private = &state;
    ctxt->sax->serror = &OnParserError;
    ctxt->sax->entityDecl = &OnEntityDecl;
    ctxt->sax->unparsedEntityDecl = &OnUnparsedEntityDecl;
    ctxt->sax->reference = &OnReference;
    ctxt->sax->startElementNs = &OnStartElement;

    const QByteArray url = name.toUtf8();
    // The name is passed as the document's URL: error messages quote it and libxslt resolves
    // relative xsl:include and document() references against it.
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, data.constData(), int(data.size()),
        url.isEmpty() ? nullptr : url.constData(), nullptr, kParseOptions | extraOptions);
    // A recorded refusal rejects the tree even if the parser handed one back. The look into both
    // DTD subsets is a second check that doesn't depend on the SAX hooks having been called.
    if (doc
        && (!state.refusal.isEmpty() || DeclaresEntities(doc->intSubset)
            || DeclaresEntities(doc->extSubset))) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    if (!doc) {
        // The most specific cause is reported: our own refusal, then the collected parser errors,
        // then a general sentence, so a failure never leaves error empty.
        if (!state.refusal.isEmpty()) {
            error = state.refusal;
        } else if (!state.errors.text.isEmpty()) {
            error = Tidy(state.errors.text);
        } else {
            error = QStringLiteral("%1: not a well-formed XML document").arg(name);
        }
    } else if (!xmlDocGetRootElement(doc)) {
        xmlFreeDoc(doc);
        doc = nullptr;
        error = QStringLiteral("%1: the document has no root element").arg(name);
    }
    xmlFreeParserCtxt(ctxt);
    if (!doc) {
        TraceFailure(error);
    }
    return doc;
}

bool ReadWholeFile(const QString& path, QByteArray& data, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: cannot open: %2").arg(path, file.errorString());
        TraceFailure(error);
        return false;
    }
    // Checked before readAll so that an oversized file is not pulled into memory. ParseMemory
    // tests again, because buffers reach it without passing here and some special files report a
    // size of 0.
    if (file.size() > kMaxFileSize) {
        error = QStringLiteral("%1: the file is larger than %2 MiB").arg(path).arg(kMaxFileSize >> 20);
        return false;
    }
    data = file.readAll();
    // readAll returns what it got when a read fails midway; only the error state tells a short
    // result from a complete one.
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("%1: cannot read: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

xmlDocPtr ParseFile(const QString& path, xmlDictPtr dict, int extraOptions, QString& error)
{
    QByteArray data;
    if (!ReadWholeFile(path, data, error)) {
        return nullptr;
    }
    return ParseMemory(data, path, dict, extraOptions, error);
}

// Documents that style sheets reach (xsl:include, xsl:import, document()) are
// parsed like every other outside document, from local files only.
xmlDocPtr LoadForXslt(const xmlChar* uri, xmlDictPtr dict, int options, void* ctxt, xsltLoadType type)
{
    if (!uri) {
        return nullptr;
    }
    // Only for document() is ctxt a transform context; for xsl:include and xsl:import it is a
    // style sheet, so the cast depends on the type. xsltCheckRead gives 0 for a refusal and -1 for
    // an error, and both stop the load.
    if (type == XSLT_LOAD_DOCUMENT && ctxt) {
        auto* tctxt = static_cast<xsltTransformContextPtr>(ctxt);
        if (tctxt->sec && xsltCheckRead(static_cast<xsltSecurityPrefsPtr>(tctxt->sec), tctxt, uri) <= 0) {
            return nullptr;
        }
    }
    QString path;
    xmlURIPtr parsed = xmlParseURI(reinterpret_cast<const char*>(uri));
    if (parsed) {
        const bool local = !parsed->scheme || qstrcmp(parsed->scheme, "file") == 0;
        const bool remoteHost
            = parsed->server && *parsed->server && qstrcmp(parsed->server, "localhost") != 0;
        if (local && !remoteHost && parsed->path) {
            path = QString::fromUtf8(parsed->path);
        }
        xmlFreeURI(parsed);
    } else if (!xmlStrstr(uri, BAD_CAST "://")) {
        // A plain path with a blank, such as "my sheet.xsl", is no valid URI. It is taken
        // literally unless it contains "://".
        path = QString::fromUtf8(reinterpret_cast<const char*>(uri));
    }
    QString error;
    if (path.isEmpty()) {
        error = QStringLiteral("%1: only local files may be loaded")
                    .arg(QString::fromUtf8(reinterpret_cast<const char*>(uri)));
    }
    // Of the options libxslt asks for, only the merging of CDATA into text is let through; its
    // requests for entity substitution and DTD loading are masked out.
    xmlDocPtr doc = path.isEmpty() ? nullptr : ParseFile(path, dict, options & XML_PARSE_NOCDATA, error);
    if (!doc) {
        // With a transform context the message goes to XsltTransformToSink and marks the transform
        // as failed, so Apply rejects its result. With null it goes to the generic function and so
        // into the sink of Compile.
        xsltTransformError(type == XSLT_LOAD_DOCUMENT ? static_cast<xsltTransformContextPtr>(ctxt) : nullptr,
            nullptr, nullptr, "%s\n", error.toUtf8().constData());
    }
    return doc;
}

// ---------------------------------------------------------------------------
// Text helpers

inline QString FromXml(const xmlChar* text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
}

inline const xmlChar* X(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

// The pointer is valid only as long as the byte array. Passing a temporary, as in
// X(ToXmlUtf8(value)), works because the temporary lives until the end of the whole call
// expression; the result must not be stored.
inline const xmlChar* X(const QByteArray& text)
{
    return reinterpret_cast<const xmlChar*>(text.constData());
}

// The Char production of XML 1.0: tab, line feed and carriage return are the only control
// characters below 0x20 allowed, and surrogates, U+FFFE and U+FFFF are excluded.
bool IsXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// UTF-8 for the tree. XML 1.0 cannot carry control characters or lone
// surrogates; written raw they would make the saved file unreadable, so they
// become U+FFFD.
QByteArray ToXmlUtf8(const QString& text)
{
    // First pass only looks, so ordinary text is converted without building a second string. A
    // valid surrogate pair is stepped over as a whole, since either half alone would fail the
    // test.
    bool clean = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size()
            && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            ++i;
            continue;
        }
        if (QChar::isSurrogate(c) || !IsXmlChar(c)) {
            clean = false;
            break;
        }
    }
    if (clean) {
        return text.toUtf8();
    }
    // Second pass, reached only when something has to be replaced. Each bad unit becomes exactly
    // one U+FFFD, so "a", U+0001, "b" stays three characters long.
    QString fixed;
    fixed.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size()
            && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            fixed += text.at(i);
            fixed += text.at(i + 1);
            ++i;
        } else if (QChar::isSurrogate(c) || !IsXmlChar(c)) {
            fixed += QChar(QChar::ReplacementCharacter);
        } else {
            fixed += text.at(i);
        }
    }
    return fixed.toUtf8();
}

// xmlValidateName returns 0 for a valid name; its second argument 0 means that blanks around the
// name are not tolerated.
bool IsValidName(const QByteArray& name)
{
    return !name.isEmpty() && xmlValidateName(X(name), 0) == 0;
}

// Compares the local name only and takes the first match in document order: "id" also finds an
// attribute written as "x:id" in a declared namespace. Null and non-element nodes give null, so
// callers needn't test the node first.
xmlAttrPtr FindAttribute(xmlNodePtr node, const xmlChar* name)
{
    if (!node || node->type != XML_ELEMENT_NODE) {
        return nullptr;
    }
    for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) {
        if (xmlStrEqual(attr->name, name)) {
            return attr;
        }
    }
    return nullptr;
}

// An attribute without content gives an empty but non-null string. The usual single text child is
// read directly; any other list of children is joined by libxml2 into a new buffer, which must be
// released with xmlFree after copying.
QString AttributeValue(xmlAttrPtr attr)
{
    xmlNodePtr child = attr->children;
    if (!child) {
        return QString(QLatin1String(""));
    }
    if (!child->next && child->type == XML_TEXT_NODE) {
        return FromXml(child->content);
    }
    xmlChar* value = xmlNodeListGetString(attr->doc, child, 1);
    QString result = FromXml(value);
    xmlFree(value);
    return result;
}

inline bool IsElementNode(xmlNodePtr node)
{
    return node->type == XML_ELEMENT_NODE;
}

// The search includes the node passed in, so callers hand over the first child or the next sibling
// as the starting point. Null in gives null out.
xmlNodePtr FirstElement(xmlNodePtr node)
{
    while (node && !IsElementNode(node)) {
        node = node->next;
    }
    return node;
}

// Attributes need xmlRemoveProp, which unlinks and frees in one step. Other nodes must be unlinked
// first, because xmlFreeNode leaves the neighbours' pointers as they are. The whole subtree goes,
// so no handle to the node or anything below it may be used afterwards.
void FreeNode(xmlNodePtr node)
{
    if (node->type == XML_ATTRIBUTE_NODE) {
        xmlRemoveProp(reinterpret_cast<xmlAttrPtr>(node));
        return;
    }
    xmlUnlinkNode(node);
    xmlFreeNode(node);
}

// ---------------------------------------------------------------------------
// XPath

// Evaluates xpath relative to node; fills first or all (document order).
// Returns 0 found, -2 not found, -1 error.
int EvalXPath(xmlDocPtr doc, xmlNodePtr node, const QString& xpath, CZelXmlNode* first,
    std::vector<CZelXmlNode>* all, QString* error)
{
    if (!doc || !node) {
        if (error) {
            *error = QStringLiteral("XPath \"%1\" on an empty document or null node").arg(xpath);
        }
        return -1;
    }
    InitOnce();
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    if (!ctx) {
        if (error) {
            *error = QStringLiteral("out of memory");
        }
        return -1;
    }
    // The sink is declared before the guard that points to it, so the old error handler is back in
    // place before the sink is destroyed.
    ErrorSink sink;
    ScopedStructuredErrors errors(&sink);
    ctx->node = node;
    const QByteArray expr = xpath.toUtf8();
    xmlXPathObjectPtr result = xmlXPathEvalExpression(X(expr), ctx);
    // Stays -2 for an empty node set and also for an expression whose result is not a node set:
    // count(item) evaluates without error but finds no node.
    int rc = -2;
    if (!result) {
        rc = -1;
        if (error) {
            *error = QStringLiteral("invalid XPath \"%1\": %2")
                         .arg(xpath,
                             sink.text.isEmpty() ? QStringLiteral("evaluation failed") : Tidy(sink.text));
        }
    } else if (result->type == XPATH_NODESET && result->nodesetval) {
        xmlNodeSetPtr set = result->nodesetval;
        for (int i = 0; i < set->nodeNr; ++i) {
            xmlNodePtr n = set->nodeTab[i];
            // Namespace entries are xmlNs, not nodes: a handle on them would be unsafe.
            if (!n || n->type == XML_NAMESPACE_DECL) {
                continue;
            }
            rc = 0;
            // When first is given, the loop ends at the first usable node and the vector is not
            // filled, so callers pass one of the two.
            if (first) {
                *first = CZelXmlNode(n);
                break;
            }
            if (all) {
                all->emplace_back(n);
            }
        }
    }
    // Frees the node set but not the tree nodes it lists, so the handles already filled in stay
    // usable.
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(ctx);
    return rc;
}

} // namespace

// ===========================================================================
// CZelXmlNode

bool CZelXmlNode::IsElement() const
{
    return m_node && m_node->type == XML_ELEMENT_NODE;
}

bool CZelXmlNode::IsAttribute() const
{
    return m_node && m_node->type == XML_ATTRIBUTE_NODE;
}

// Gives the name as written in the file, with its prefix: "p:item". FindAttribute and
// FirstChildElement(name) compare the part after the colon only.
QString CZelXmlNode::Name() const
{
    if (!m_node || !m_node->name) {
        return {};
    }
    if ((m_node->type == XML_ELEMENT_NODE || m_node->type == XML_ATTRIBUTE_NODE) && m_node->ns
        && m_node->ns->prefix) {
        return FromXml(m_node->ns->prefix) + QLatin1Char(':') + FromXml(m_node->name);
    }
    return FromXml(m_node->name);
}

int CZelXmlNode::Line() const
{
    if (!IsElement()) {
        return 0;
    }
    // The element word is used only when the 16-bit field is saturated and OnStartElement stored a
    // line. Elements created in memory or copied have no such word and fall through to
    // xmlGetLineNo.
    if (m_node->line == 65535 && m_node->_private) {
        return int(reinterpret_cast<intptr_t>(m_node->_private));
    }
    return int(xmlGetLineNo(m_node));
}

bool CZelXmlNode::HasAttribute(const char* name) const
{
    return FindAttribute(m_node, X(name)) != nullptr;
}

// A missing attribute and one with an empty value both give an empty string; HasAttribute tells
// them apart.
QString CZelXmlNode::NodeAttribute(const char* name) const
{
    xmlAttrPtr attr = FindAttribute(m_node, X(name));
    return attr ? AttributeValue(attr) : QString(QLatin1String(""));
}

QString CZelXmlNode::NodeAttribute(const QString& name) const
{
    return NodeAttribute(name.toUtf8().constData());
}

// Replaces the value if the attribute exists, otherwise adds it. The value is stored unescaped,
// and "&" or "<" is escaped when the document is written, so callers must not escape it
// themselves.
bool CZelXmlNode::SetAttribute(const char* name, const QString& value)
{
    if (!IsElement() || !name || xmlValidateName(X(name), 0) != 0) {
        return false;
    }
    return xmlSetProp(m_node, X(name), X(ToXmlUtf8(value))) != nullptr;
}

bool CZelXmlNode::SetAttribute(const QString& name, const QString& value)
{
    return SetAttribute(name.toUtf8().constData(), value);
}

bool CZelXmlNode::RemoveAttribute(const char* name)
{
    xmlAttrPtr attr = FindAttribute(m_node, X(name));
    return attr && xmlRemoveProp(attr) == 0;
}

std::vector<CZelXmlAttribute> CZelXmlNode::Attributes() const
{
    std::vector<CZelXmlAttribute> result;
    if (!IsElement()) {
        return result;
    }
    for (xmlAttrPtr attr = m_node->properties; attr; attr = attr->next) {
        // xmlAttr and xmlNode share their leading fields, including type, name, parent and ns,
        // which is all that Name reads. Element-only fields such as properties must not be read
        // through such a handle. Namespace declarations are not in this list, as libxml2 keeps
        // them apart.
        CZelXmlNode handle(reinterpret_cast<xmlNodePtr>(attr));
        result.push_back({ handle.Name(), AttributeValue(attr) });
    }
    return result;
}

// Gives the text of the whole subtree: <a>x<b>y</b>z</a> yields "xyz". The single text or CDATA
// child is a shortcut with the same result that avoids the temporary buffer of xmlNodeGetContent.
QString CZelXmlNode::Text() const
{
    if (!m_node) {
        return {};
    }
    if (m_node->type == XML_ATTRIBUTE_NODE) {
        return AttributeValue(reinterpret_cast<xmlAttrPtr>(m_node));
    }
    if (m_node->type == XML_ELEMENT_NODE) {
        xmlNodePtr child = m_node->children;
        if (!child) {
            return QString(QLatin1String(""));
        }
        if (!child->next && (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)) {
            return FromXml(child->content);
        }
    }
    xmlChar* content = xmlNodeGetContent(m_node);
    QString result = content ? FromXml(content) : QString(QLatin1String(""));
    xmlFree(content);
    return result;
}

bool CZelXmlNode::SetText(const QString& text)
{
    if (!m_node) {
        return false;
    }
    const QByteArray utf8 = ToXmlUtf8(text);
    // An attribute is set again through its element, under the same name and namespace. libxml2
    // then changes the existing attribute in place, so this handle remains valid.
    if (m_node->type == XML_ATTRIBUTE_NODE) {
        xmlNodePtr owner = m_node->parent;
        return owner && xmlSetNsProp(owner, m_node->ns, m_node->name, X(utf8)) != nullptr;
    }
    if (m_node->type != XML_ELEMENT_NODE) {
        return false;
    }
    // Free the children first: xmlNodeSetContent would read "&..." as entity references.
    xmlNodeSetContent(m_node, nullptr);
    // Empty text leaves the element without children. Child elements are removed by the step above
    // as well, so SetText replaces all content and not just the text.
    if (utf8.isEmpty()) {
        return true;
    }
    // This call stores the characters as they are and leaves escaping to the writer.
    xmlNodePtr textNode = xmlNewDocTextLen(m_node->doc, X(utf8), int(utf8.size()));
    return textNode && xmlAddChild(m_node, textNode) != nullptr;
}

bool CZelXmlNode::AppendCData(const QString& text)
{
    if (!IsElement()) {
        return false;
    }
    const QByteArray utf8 = ToXmlUtf8(text);
    // "]]>" would end the section early: cut after "]]" and go on in a new one.
    qsizetype start = 0;
    // "a]]>b" has the marker at 1, so the first section is "a]]" and the second ">b"; read
    // together they give the original. The body runs at least once, so empty text still adds one
    // empty section. On failure, sections already added stay.
    do {
        const qsizetype end = utf8.indexOf("]]>", start);
        const qsizetype stop = end < 0 ? utf8.size() : end + 2;
        xmlNodePtr cdata = xmlNewCDataBlock(m_node->doc, X(utf8.constData() + start), int(stop - start));
        if (!cdata || !xmlAddChild(m_node, cdata)) {
            return false;
        }
        start = stop;
    } while (start < utf8.size());
    return true;
}

CZelXmlNode CZelXmlNode::Parent() const
{
    // The parent of the root element is the document node, so the root gives a null handle. That
    // ends upward walks.
    if (!m_node || !m_node->parent || m_node->parent->type != XML_ELEMENT_NODE) {
        return {};
    }
    return CZelXmlNode(m_node->parent);
}

CZelXmlNode CZelXmlNode::FirstChildElement() const
{
    if (!m_node || (m_node->type != XML_ELEMENT_NODE && m_node->type != XML_DOCUMENT_NODE)) {
        return {};
    }
    return CZelXmlNode(FirstElement(m_node->children));
}

CZelXmlNode CZelXmlNode::FirstChildElement(const char* name) const
{
    for (CZelXmlNode child = FirstChildElement(); child; child = child.NextSiblingElement()) {
        if (xmlStrEqual(child.m_node->name, X(name))) {
            return child;
        }
    }
    return {};
}

CZelXmlNode CZelXmlNode::NextSiblingElement() const
{
    // The next pointer of an attribute leads to another attribute, not to a sibling element, so
    // attributes are turned away here.
    if (!m_node || m_node->type == XML_ATTRIBUTE_NODE) {
        return {};
    }
    return CZelXmlNode(FirstElement(m_node->next));
}

bool CZelXmlNode::HasChildElements() const
{
    return !FirstChildElement().isNull();
}

// found is reset first, so after "not found" or an error it is null instead of still pointing at
// an earlier hit. The returns are those of EvalXPath: 0, -2 or -1.
int CZelXmlNode::GoToXPath(const QString& xpath, CZelXmlNode& found, QString* error) const
{
    found = CZelXmlNode();
    return EvalXPath(m_node ? m_node->doc : nullptr, m_node, xpath, &found, nullptr, error);
}

// An empty vector means either no match or an error. Only an error writes to *error, and success
// doesn't clear it, so pass in an empty string to tell the two apart.
std::vector<CZelXmlNode> CZelXmlNode::SelectNodes(const QString& xpath, QString* error) const
{
    std::vector<CZelXmlNode> nodes;
    EvalXPath(m_node ? m_node->doc : nullptr, m_node, xpath, nullptr, &nodes, error);
    return nodes;
}

CZelXmlNode CZelXmlNode::AppendChild(const char* name)
{
    if (!IsElement() || !name || xmlValidateName(X(name), 0) != 0) {
        return {};
    }
    // The new element gets no namespace of its own; the parent's is not taken over.
    xmlNodePtr child = xmlNewDocNode(m_node->doc, nullptr, X(name), nullptr);
    if (!child) {
        return {};
    }
    return CZelXmlNode(xmlAddChild(m_node, child));
}

CZelXmlNode CZelXmlNode::AppendChild(const QString& name)
{
    return AppendChild(name.toUtf8().constData());
}

CZelXmlNode CZelXmlNode::AppendCopy(const CZelXmlNode& source)
{
    if (!IsElement() || !source.m_node || source.m_node->type == XML_ATTRIBUTE_NODE
        || source.m_node->type == XML_DOCUMENT_NODE) {
        return {};
    }
    // Makes a deep copy that belongs to this document, so the source may come from another
    // document and may be freed later. Since the copy is complete before it is attached, an
    // element can also be copied into itself.
    xmlNodePtr copy = xmlDocCopyNode(source.m_node, m_node->doc, 1);
    if (!copy) {
        return {};
    }
    // The returned node must be used, not copy: when a text node is added after another text node,
    // libxml2 merges the two, frees the one passed in and returns the existing one.
    xmlNodePtr added = xmlAddChild(m_node, copy);
    if (!added) {
        xmlFreeNode(copy);
    }
    return CZelXmlNode(added);
}

bool CZelXmlNode::RemoveChild(CZelXmlNode& child)
{
    // Only a direct child or an attribute of this node passes, as both have it as parent. Deeper
    // descendants are refused.
    if (!m_node || !child.m_node || child.m_node->parent != m_node) {
        return false;
    }
    FreeNode(child.m_node);
    child.m_node = nullptr;
    return true;
}

bool CZelXmlNode::Remove()
{
    // The root element can be removed, since its parent is the document node. A detached node has
    // no parent and is refused, because no tree would release it.
    if (!m_node || !m_node->parent || m_node->type == XML_DOCUMENT_NODE) {
        return false;
    }
    FreeNode(m_node);
    m_node = nullptr;
    return true;
}

// ===========================================================================
// CZelXml

CZelXml::CZelXml() = default;

CZelXml::~CZelXml()
{
    Clear();
}

CZelXml::CZelXml(CZelXml&& other) noexcept
    : m_doc(other.m_doc)
    , m_error(std::move(other.m_error))
    , m_source(std::move(other.m_source))
{
    // Without this both objects would free the same tree. The nodes themselves don't move, so
    // handles taken from the other object stay valid.
    other.m_doc = nullptr;
}

CZelXml& CZelXml::operator=(CZelXml&& other) noexcept
{
    if (this != &other) {
        Clear();
        m_doc = other.m_doc;
        other.m_doc = nullptr;
        m_error = std::move(other.m_error);
        m_source = std::move(other.m_source);
    }
    return *this;
}

// Frees the tree and with it everything that node handles point to. m_error is left alone on
// purpose of order: callers may set their message before or after clearing.
void CZelXml::Clear()
{
    if (m_doc) {
        xmlFreeDoc(m_doc);
        m_doc = nullptr;
    }
    m_source.clear();
}

// Takes ownership of doc; the caller must not free it. The previous tree is freed here, so nothing
// of it may be needed any more.
void CZelXml::Adopt(_xmlDoc* doc, const QString& source)
{
    Clear();
    m_doc = doc;
    m_source = source;
    m_error.clear();
}

// The old document is given up before the file is read, so a failed load leaves the object empty
// rather than with its previous contents.
bool CZelXml::Load(const QString& path)
{
    Clear();
    m_error.clear();
    xmlDocPtr doc = ParseFile(path, nullptr, 0, m_error);
    if (!doc) {
        return false;
    }
    m_doc = doc;
    m_source = path;
    return true;
}

bool CZelXml::LoadFromBuffer(const QByteArray& data, const QString& name)
{
    Clear();
    m_error.clear();
    // The placeholder appears in messages only; m_source keeps the name as given, even when empty.
    const QString label = name.isEmpty() ? QStringLiteral("(buffer)") : name;
    xmlDocPtr doc = ParseMemory(data, label, nullptr, 0, m_error);
    if (!doc) {
        return false;
    }
    m_doc = doc;
    m_source = name;
    return true;
}

CZelXmlNode CZelXml::GetRootNode() const
{
    return CZelXmlNode(m_doc ? xmlDocGetRootElement(m_doc) : nullptr);
}

CZelXmlNode CZelXml::CreateDocument(const QString& rootName)
{
    InitOnce();
    Clear();
    m_error.clear();
    const QByteArray name = rootName.toUtf8();
    if (!IsValidName(name)) {
        m_error = QStringLiteral("\"%1\" is not a valid element name").arg(rootName);
        return {};
    }
    m_doc = xmlNewDoc(X("1.0"));
    xmlNodePtr root = m_doc ? xmlNewDocNode(m_doc, nullptr, X(name), nullptr) : nullptr;
    if (!root) {
        Clear();
        m_error = QStringLiteral("out of memory");
        return {};
    }
    xmlDocSetRootElement(m_doc, root);
    return CZelXmlNode(root);
}

CZelXmlNode CZelXml::CreateDocumentCopy(const CZelXmlNode& root)
{
    InitOnce();
    m_error.clear();
    if (!root.IsElement()) {
        m_error = QStringLiteral("only an element can become the root of a document");
        return {};
    }
    // Copy before clearing: the source may be this document's own root.
    xmlDocPtr doc = xmlNewDoc(X("1.0"));
    xmlNodePtr copy = doc ? xmlDocCopyNode(root.Raw(), doc, 1) : nullptr;
    if (!copy) {
        xmlFreeDoc(doc);
        m_error = QStringLiteral("out of memory");
        return {};
    }
    xmlDocSetRootElement(doc, copy);
    // Frees the previous tree. If root came from this document, the caller's handle is invalid
    // from here on and the returned one has to be used.
    Adopt(doc);
    return CZelXmlNode(copy);
}

bool CZelXml::AddProcessingInstruction(const QString& target, const QString& data)
{
    m_error.clear();
    if (!m_doc) {
        m_error = QStringLiteral("no document to add the processing instruction \"%1\" to").arg(target);
        return false;
    }
    // An XML declaration is not a processing instruction in the tree, and the name is reserved in
    // any case. Callers copying a prolog may pass it and get success without a node being added.
    if (target.compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0) {
        return true; // the declaration; Save writes it
    }
    const QByteArray name = target.toUtf8();
    const QByteArray text = ToXmlUtf8(data);
    // "?>" would end the instruction early in the saved file, and there is no way to escape it, so
    // such data is refused.
    if (!IsValidName(name) || text.contains("?>")) {
        m_error = QStringLiteral("invalid processing instruction \"%1\"").arg(target);
        return false;
    }
    xmlNodePtr pi = xmlNewDocPI(m_doc, X(name), text.isEmpty() ? nullptr : X(text));
    if (!pi) {
        m_error = QStringLiteral("out of memory");
        return false;
    }
    xmlNodePtr root = xmlDocGetRootElement(m_doc);
    // Each instruction goes directly before the root, so two calls with A and B give A, B, root.
    // Without a root it is appended at the end of the document.
    xmlNodePtr added
        = root ? xmlAddPrevSibling(root, pi) : xmlAddChild(reinterpret_cast<xmlNodePtr>(m_doc), pi);
    if (!added) {
        xmlFreeNode(pi);
        m_error = QStringLiteral("cannot add the processing instruction \"%1\"").arg(target);
        return false;
    }
    return true;
}

QByteArray CZelXml::SaveToBuffer() const
{
    if (!m_doc) {
        return {};
    }
    xmlChar* mem = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(m_doc, &mem, &size, "UTF-8", 1);
    // If libxml2 delivers no buffer, the length is forced to 0 and the result is empty. Save takes
    // an empty result as a failure.
    QByteArray result(reinterpret_cast<const char*>(mem), mem ? size : 0);
    xmlFree(mem);
    return result;
}

bool CZelXml::Save(const QString& path)
{
    m_error.clear();
    if (!m_doc) {
        m_error = QStringLiteral("%1: no document to save").arg(path);
        return false;
    }
    // The document is serialised completely in memory first, so a failure at this step doesn't
    // touch the target file.
    const QByteArray data = SaveToBuffer();
    if (data.isEmpty()) {
        m_error = QStringLiteral("%1: the document could not be serialised").arg(path);
        return false;
    }
    if (!WriteFileAtomically(path, data, &m_error)) {
        TraceFailure(m_error);
        return false;
    }
    return true;
}

int CZelXml::GoToXPath(const QString& xpath, CZelXmlNode& found, QString* error) const
{
    // The context node is the document itself, so a relative path starts above the root:
    // "config/item" needs a root named config. With no document both pointers are null and
    // EvalXPath returns -1.
    found = CZelXmlNode();
    return EvalXPath(m_doc, reinterpret_cast<xmlNodePtr>(m_doc), xpath, &found, nullptr, error);
}

std::vector<CZelXmlNode> CZelXml::SelectNodes(const QString& xpath, QString* error) const
{
    std::vector<CZelXmlNode> nodes;
    EvalXPath(m_doc, reinterpret_cast<xmlNodePtr>(m_doc), xpath, nullptr, &nodes, error);
    return nodes;
}

// XPath 1.0 literals have no escape character, so the quote kind is chosen by content: ab becomes
// 'ab' and it's becomes "it's".
QString CZelXml::XPathLiteral(const QString& text)
{
    if (!text.contains(QLatin1Char('\''))) {
        return QLatin1Char('\'') + text + QLatin1Char('\'');
    }
    if (!text.contains(QLatin1Char('"'))) {
        return QLatin1Char('"') + text + QLatin1Char('"');
    }
    // Both quote kinds: concat('...', "'", '...').
    const QStringList parts = text.split(QLatin1Char('\''));
    QString result = QStringLiteral("concat(");
    // a'b"c splits at the apostrophe into a and b"c and gives concat('a', "'", 'b"c'). As the text
    // contains an apostrophe there are at least two parts, so concat gets at least three
    // arguments; it needs two.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            result += QStringLiteral(", \"'\", ");
        }
        result += QLatin1Char('\'') + parts[i] + QLatin1Char('\'');
    }
    result += QLatin1Char(')');
    return result;
}

// ===========================================================================
// XSLT

void CZelXslParams::AddString(const QString& name, const QString& value)
{
    m_entries.push_back({ name.toUtf8(), value, CZelXmlNode(), false });
}

void CZelXslParams::AddNode(const QString& name, const CZelXmlNode& node)
{
    // Keeps only the handle, so the node's document must stay alive and unchanged until the
    // transform has run. The position in the list matters: Apply passes it to the style sheet as
    // the argument of the node function.
    m_entries.push_back({ name.toUtf8(), QString(), node, true });
}

namespace {

constexpr const char* kNodeParamFunction = "zel-node-param";

// zel-node-param(i): the node of the i-th parameter entry, as a node set.
void NodeParamFunction(xmlXPathParserContextPtr ctxt, int nargs)
{
    if (nargs != 1) {
        xmlXPathSetArityError(ctxt);
        return;
    }
    // Popping comes after the arity check, so the stack holds exactly one argument here.
    const double index = xmlXPathPopNumber(ctxt);
    xsltTransformContextPtr tctxt = xsltXPathGetTransformContext(ctxt);
    const auto* params = tctxt ? static_cast<const CZelXslParams*>(tctxt->_private) : nullptr;
    const auto& entries = params ? params->Entries() : std::vector<CZelXslParams::Entry>();
    // Written as a negated range test because NaN fails both comparisons and is caught this way
    // too. An out-of-range index or null node gives an empty node set, not an error.
    if (!(index >= 0 && index < double(entries.size())) || entries[size_t(index)].node.isNull()) {
        valuePush(ctxt, xmlXPathNewNodeSet(nullptr));
        return;
    }
    // The node set only refers to the node; releasing it doesn't free the node, which still
    // belongs to its own document.
    valuePush(ctxt, xmlXPathNewNodeSet(entries[size_t(index)].node.Raw()));
}

} // namespace

CZelXslt::CZelXslt() = default;

CZelXslt::~CZelXslt()
{
    // The style sheet owns the document it was compiled from, so this releases both.
    if (m_style) {
        xsltFreeStylesheet(m_style);
    }
}

CZelXslt::CZelXslt(CZelXslt&& other) noexcept
    : m_style(other.m_style)
    , m_error(std::move(other.m_error))
{
    other.m_style = nullptr;
}

CZelXslt& CZelXslt::operator=(CZelXslt&& other) noexcept
{
    if (this != &other) {
        // The swap hands the old style sheet to the other object, whose destructor frees it.
        std::swap(m_style, other.m_style);
        m_error = std::move(other.m_error);
    }
    return *this;
}

namespace {

// Compiles a style sheet; takes the document in every case.
xsltStylesheetPtr Compile(xmlDocPtr doc, const QString& name, QString& error)
{
    // Compile errors come by two ways, libxslt's generic function and libxml2's structured errors.
    // Both are pointed at one sink, so the messages keep their order.
    ErrorSink sink;
    ScopedXsltSink xsltSink(&sink);
    ScopedStructuredErrors xmlSink(&sink);
    xsltStylesheetPtr style = xsltParseStylesheetDoc(doc);
    // libxslt may return a style sheet and still have counted errors, so both are tested. On null
    // it has not taken the document, which then has to be freed separately; freeing it in both
    // cases would release it twice.
    if (!style || style->errors > 0) {
        if (style) {
            xsltFreeStylesheet(style); // frees the document too
        } else {
            xmlFreeDoc(doc);
        }
        const QString details = Tidy(sink.text);
        error = QStringLiteral("%1: not a valid XSLT style sheet%2")
                    .arg(name, details.isEmpty() ? QString() : QStringLiteral(": ") + details);
        TraceFailure(error);
        return nullptr;
    }
    return style;
}

} // namespace

bool CZelXslt::Load(const QString& path)
{
    InitOnce();
    m_error.clear();
    if (m_style) {
        xsltFreeStylesheet(m_style);
        m_style = nullptr;
    }
    // CDATA sections are read as plain text, since libxslt works with text nodes. The previous
    // style sheet is already gone, so a failed load leaves the object without one.
    xmlDocPtr doc = ParseFile(path, nullptr, XML_PARSE_NOCDATA, m_error);
    if (!doc) {
        return false;
    }
    m_style = Compile(doc, path, m_error);
    return m_style != nullptr;
}

bool CZelXslt::LoadFromBuffer(const QByteArray& data, const QString& name)
{
    InitOnce();
    m_error.clear();
    if (m_style) {
        xsltFreeStylesheet(m_style);
        m_style = nullptr;
    }
    const QString label = name.isEmpty() ? QStringLiteral("(stylesheet)") : name;
    xmlDocPtr doc = ParseMemory(data, label, nullptr, XML_PARSE_NOCDATA, m_error);
    if (!doc) {
        return false;
    }
    m_style = Compile(doc, label, m_error);
    return m_style != nullptr;
}

bool CZelXslt::LoadFromDocument(const CZelXml& sheet)
{
    InitOnce();
    m_error.clear();
    if (m_style) {
        xsltFreeStylesheet(m_style);
        m_style = nullptr;
    }
    if (sheet.IsEmpty()) {
        m_error = QStringLiteral("no style sheet document");
        return false;
    }
    // libxslt rewrites and keeps the document it compiles: give it a copy.
    xmlDocPtr copy = xmlCopyDoc(sheet.Raw(), 1);
    if (!copy) {
        m_error = QStringLiteral("out of memory");
        return false;
    }
    m_style = Compile(
        copy, sheet.SourceName().isEmpty() ? QStringLiteral("(stylesheet)") : sheet.SourceName(), m_error);
    return m_style != nullptr;
}

// Returns a new document that the caller has to free, or null with m_error set. params is used by
// pointer during the run and must not change until this returns.
_xmlDoc* CZelXslt::Apply(const CZelXml& input, const CZelXslParams& params)
{
    m_error.clear();
    if (!m_style) {
        m_error = QStringLiteral("no style sheet loaded");
        return nullptr;
    }
    if (input.IsEmpty()) {
        m_error = QStringLiteral("no document to transform");
        return nullptr;
    }
    auto* style = m_style;
    ErrorSink sink;
    ScopedXsltSink xsltSink(&sink);
    ScopedStructuredErrors xmlSink(&sink);

    xsltTransformContextPtr ctxt = xsltNewTransformContext(style, input.Raw());
    if (!ctxt) {
        m_error = QStringLiteral("out of memory");
        return nullptr;
    }
    xsltSetCtxtSecurityPrefs(g_xsltSecurity, ctxt);
    xsltSetTransformErrorFunc(ctxt, &sink, &XsltTransformToSink);
    // NodeParamFunction finds the parameter list here. It and the function below must be set
    // before the loop, because xsltEvalOneUserParam evaluates its expression at once.
    ctxt->_private = const_cast<CZelXslParams*>(&params);
    xmlXPathRegisterFunc(ctxt->xpathCtxt, X(kNodeParamFunction), &NodeParamFunction);

    bool ok = true;
    const auto& entries = params.Entries();
    for (size_t i = 0; i < entries.size() && ok; ++i) {
        const auto& entry = entries[i];
        if (entry.isNode) {
            // The node in entry 2 is passed as the expression zel-node-param(2), since a libxslt
            // parameter can only be an XPath text or a string.
            const QByteArray expr
                = QByteArray(kNodeParamFunction) + '(' + QByteArray::number(qulonglong(i)) + ')';
            ok = xsltEvalOneUserParam(ctxt, X(entry.name), X(expr)) == 0;
        } else {
            // Passes the text as a literal value without XPath evaluation, so quotes in it need no
            // treatment.
            ok = xsltQuoteOneUserParam(ctxt, X(entry.name), X(ToXmlUtf8(entry.text))) == 0;
        }
        if (!ok) {
            sink.text
                += QStringLiteral("\ncannot pass the parameter \"%1\"").arg(QString::fromUtf8(entry.name));
        }
    }
    xmlDocPtr result = nullptr;
    if (ok) {
        // The parameter argument is null because the parameters are already set on the context;
        // giving them again would define them twice.
        result = xsltApplyStylesheetUser(style, input.Raw(), nullptr, nullptr, nullptr, ctxt);
    }
    // A result can exist although the run failed or was stopped by xsl:message with terminate.
    // Such a partial document is discarded. The state has to be read before the context is freed.
    if (result && ctxt->state != XSLT_STATE_OK) {
        xmlFreeDoc(result);
        result = nullptr;
    }
    xsltFreeTransformContext(ctxt);
    if (!result) {
        const QString details = Tidy(sink.text);
        m_error = QStringLiteral("the transformation failed%1")
                      .arg(details.isEmpty() ? QString() : QStringLiteral(": ") + details);
        TraceFailure(m_error);
    } else if (!sink.text.isEmpty()) {
        // xsl:message without terminate, warnings
        TraceFailure(QStringLiteral("style sheet messages: ") + Tidy(sink.text));
    }
    return result;
}

bool CZelXslt::Transform(const CZelXml& input, QByteArray& output, const CZelXslParams& params)
{
    output.clear();
    xmlDocPtr result = Apply(input, params);
    if (!result) {
        return false;
    }
    xmlChar* mem = nullptr;
    int size = 0;
    // Needs the style sheet besides the result, because xsl:output decides on method, encoding and
    // declaration.
    const int rc = xsltSaveResultToString(&mem, &size, result, m_style);
    // An empty result gives rc 0 and no buffer; this counts as success with empty output.
    if (rc == 0 && mem) {
        output = QByteArray(reinterpret_cast<const char*>(mem), size);
    }
    xmlFree(mem);
    xmlFreeDoc(result);
    if (rc != 0) {
        m_error = QStringLiteral("the transformation result could not be serialised");
        return false;
    }
    return true;
}

bool CZelXslt::Transform(const CZelXml& input, CZelXml& output, const CZelXslParams& params)
{
    xmlDocPtr result = Apply(input, params);
    if (!result) {
        // On failure the output is emptied, and the reason is in this object's m_error, not in the
        // output document's.
        output.Clear();
        return false;
    }
    output.Adopt(result);
    return true;
}

// ===========================================================================
// Preprocessor

namespace {

// Passed by reference through all nested includes, so the defines hold for included files too.
// error is written where the failure occurs and gets a prefix at each include level on the way
// out.
struct PreprocessContext {
    QStringList defines;
    QStringList chain; // canonical paths of the files being included, outermost first
    QString error;
};

enum class Directive { None, If, IfNot, Else, EndIf, Include };

// Names are matched exactly and with case: <?IF?> is an ordinary processing instruction and stays
// in the document.
Directive DirectiveOf(xmlNodePtr node)
{
    if (node->type != XML_PI_NODE || !node->name) {
        return Directive::None;
    }
    const char* name = reinterpret_cast<const char*>(node->name);
    if (std::strcmp(name, "if") == 0) {
        return Directive::If;
    }
    if (std::strcmp(name, "ifnot") == 0) {
        return Directive::IfNot;
    }
    if (std::strcmp(name, "else") == 0) {
        return Directive::Else;
    }
    if (std::strcmp(name, "endif") == 0) {
        return Directive::EndIf;
    }
    if (std::strcmp(name, "include") == 0) {
        return Directive::Include;
    }
    return Directive::None;
}

QString Where(const QString& file, xmlNodePtr node)
{
    return QStringLiteral("%1:%2").arg(file).arg(xmlGetLineNo(node));
}

bool PreprocessFile(const QString& path, xmlDocPtr& doc, PreprocessContext& ctx);

// The file an include names: relative to the including file's folder
// (`folder`, absolute; empty for a document that may include nothing) and
// inside it. Written on Windows, so "\" separates too.
bool ResolveInclude(const QString& folder, const QString& reference, QString& resolved, QString& why)
{
    QString ref = reference;
    ref.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (ref.isEmpty()) {
        why = QStringLiteral("the include names no file");
        return false;
    }
    // Catches "/x.xml", "C:/x.xml" by the colon in second place, and URLs. Backslashes have been
    // turned already, so "\x.xml" and "\\host\x.xml" are caught by the first test.
    if (ref.startsWith(QLatin1Char('/')) || (ref.size() >= 2 && ref.at(1) == QLatin1Char(':'))
        || ref.contains(QLatin1String("://"))) {
        why = QStringLiteral(
            "the include \"%1\" is an absolute path; only files in the including file's folder may "
            "be included")
                  .arg(reference);
        return false;
    }
    // Empty parts vanish, so "a//b.xml" reads as a/b.xml. Only a part that is exactly ".." is
    // refused; "a..b.xml" is a normal name.
    const QStringList parts = ref.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.contains(QLatin1String(".."))) {
        why = QStringLiteral("the include \"%1\" leaves the including file's folder").arg(reference);
        return false;
    }
    if (folder.isEmpty() || QDir::isRelativePath(folder)) {
        why = QStringLiteral("the include \"%1\" has no folder to be found in").arg(reference);
        return false;
    }
    // The path helper finds a file whose case differs from the reference, as
    // it did on Windows.
    const QString realFolder = QDir(folder).canonicalPath();
    pathutil::Options options;
    options.mustExist = true;
    options.confineToBase = false; // judged below on the real path, with our own message
    QString helperError;
    const std::optional<QString> found
        = pathutil::resolve(folder, parts.join(QLatin1Char('/')), options, &helperError);
    // The canonical path is empty for a missing file, so the next test covers "not found" as well
    // as "not a regular file".
    const QString target = found ? QFileInfo(*found).canonicalFilePath() : QString();
    if (target.isEmpty() || !QFileInfo(target).isFile()) {
        why = QStringLiteral("the included file \"%1\" does not exist").arg(reference);
        return false;
    }
    // Symbolic links may point anywhere: judge the real path.
    if (realFolder.isEmpty() || !target.startsWith(realFolder + QLatin1Char('/'))) {
        // The comparison includes the closing slash: for the folder /data/t the file
        // /data/t2/x.xml doesn't match, although it starts with the same characters.
        why = QStringLiteral("the include \"%1\" leaves the including file's folder").arg(reference);
        return false;
    }
    // Hands out the canonical path, so that one file reached through different links or spellings
    // compares equal in the cycle check.
    resolved = target;
    return true;
}

// Accepts one text in matching single or double quotes. The minimum of two characters keeps a lone
// quote from serving as both ends, and the last test rejects "a" "b", whose inner part still
// contains the quote.
bool ParseQuoted(const QString& text, QString& value)
{
    const QString t = text.trimmed();
    if (t.size() < 2) {
        return false;
    }
    const QChar quote = t.front();
    if ((quote != QLatin1Char('"') && quote != QLatin1Char('\'')) || t.back() != quote) {
        return false;
    }
    value = t.mid(1, t.size() - 2);
    return !value.contains(quote);
}

// Replaces the include directive `pi` of `file` (in `folder`) by the root
// element of the named file.
bool ExpandInclude(const QString& file, const QString& folder, xmlNodePtr pi, PreprocessContext& ctx)
{
    QString reference;
    if (!ParseQuoted(FromXml(pi->content), reference)) {
        ctx.error = QStringLiteral("%1: write the include as <?include \"file.xml\"?>").arg(Where(file, pi));
        return false;
    }
    QString target;
    QString why;
    if (!ResolveInclude(folder, reference, target, why)) {
        ctx.error = QStringLiteral("%1: %2").arg(Where(file, pi), why);
        return false;
    }
    // The chain holds only the files currently open, not all files ever read, so including the
    // same file twice side by side is allowed.
    if (ctx.chain.contains(target)) {
        ctx.error = QStringLiteral("%1: include cycle: %2 -> %3")
                        .arg(Where(file, pi), ctx.chain.join(QStringLiteral(" -> ")), target);
        return false;
    }
    if (ctx.chain.size() >= kMaxIncludeDepth) {
        ctx.error = QStringLiteral("%1: includes nest deeper than %2 files")
                        .arg(Where(file, pi))
                        .arg(kMaxIncludeDepth);
        return false;
    }
    xmlDocPtr included = nullptr;
    if (!PreprocessFile(target, included, ctx)) {
        // Messages build up from the inside out: the innermost error gets the place of each
        // surrounding include in front, which shows the path to the faulty file.
        ctx.error
            = QStringLiteral("%1: in the include \"%2\": %3").arg(Where(file, pi), reference, ctx.error);
        return false;
    }
    // Only the root element is taken over; comments and instructions around it are lost. The copy
    // belongs to the including document, so the included one can be freed right away.
    xmlNodePtr copy = xmlDocCopyNode(xmlDocGetRootElement(included), pi->doc, 1);
    xmlFreeDoc(included);
    // The copy is placed before the directive. PreprocessChildren has already fetched the node
    // after it, so the copy is not visited again, and its own directives were applied by
    // PreprocessFile. The directive itself is freed by the caller.
    if (!copy || !xmlAddPrevSibling(pi, copy)) {
        xmlFreeNode(copy);
        ctx.error = QStringLiteral("%1: out of memory").arg(Where(file, pi));
        return false;
    }
    return true;
}

// Applies the directives among the children of parent, then recurses into the
// element children that remain. Directives pair up among siblings only.
bool PreprocessChildren(const QString& file, const QString& folder, xmlNodePtr parent, PreprocessContext& ctx)
{
    // One open <?if?> or <?ifnot?>. outerActive is the state to return to at <?endif?>; it also
    // keeps an <?else?> inside a dropped region from switching output back on.
    struct Open {
        bool outerActive;
        bool condition;
        bool inElse;
        QString where; // the directive itself is freed once read
        QString name;
    };
    std::vector<Open> open;
    bool active = true;
    xmlNodePtr next = nullptr;
    for (xmlNodePtr node = parent->children; node; node = next) {
        // Fetched before anything else because the node may be freed below.
        next = node->next;
        const Directive directive = DirectiveOf(node);
        if (directive == Directive::None) {
            // In a dropped branch text, comments and elements are removed unread, so directives
            // inside such elements are not checked. Directives among the siblings are still
            // followed, to find the matching end.
            if (!active) {
                FreeNode(node);
            } else if (node->type == XML_ELEMENT_NODE && !PreprocessChildren(file, folder, node, ctx)) {
                return false;
            }
            continue;
        }
        const QString argument = FromXml(node->content).trimmed();
        switch (directive) {
        case Directive::If:
        case Directive::IfNot: {
            if (argument.isEmpty()
                || std::any_of(argument.begin(), argument.end(), [](QChar c) { return c.isSpace(); })) {
                ctx.error = QStringLiteral("%1: <?%2?> takes exactly one name")
                                .arg(Where(file, node), FromXml(node->name));
                return false;
            }
            const bool defined = ctx.defines.contains(argument);
            const bool condition = directive == Directive::If ? defined : !defined;
            // With A undefined and B defined, <?if A?> stores outerActive true and turns active
            // off. A nested <?if B?> stores false and stays off; its <?else?> and <?endif?> stay
            // off too. Only the outer <?endif?> restores true.
            open.push_back({ active, condition, false, Where(file, node), FromXml(node->name) });
            active = active && condition;
            break;
        }
        case Directive::Else:
            // A second <?else?> in the same block and an <?else?> with an argument are refused
            // with the same message.
            if (open.empty() || open.back().inElse || !argument.isEmpty()) {
                ctx.error = QStringLiteral("%1: <?else?> without a matching <?if?>").arg(Where(file, node));
                return false;
            }
            open.back().inElse = true;
            active = open.back().outerActive && !open.back().condition;
            break;
        case Directive::EndIf:
            if (open.empty() || !argument.isEmpty()) {
                ctx.error = QStringLiteral("%1: <?endif?> without a matching <?if?>").arg(Where(file, node));
                return false;
            }
            active = open.back().outerActive;
            open.pop_back();
            break;
        case Directive::Include:
            // An include in a dropped branch is not resolved, so it may name a file that does not
            // exist.
            if (active) {
                // Outside the root, the included element would become a second root of the
                // document.
                if (parent->type != XML_ELEMENT_NODE) {
                    ctx.error = QStringLiteral("%1: <?include?> must stand inside the root element")
                                    .arg(Where(file, node));
                    return false;
                }
                if (!ExpandInclude(file, folder, node, ctx)) {
                    return false;
                }
            }
            break;
        case Directive::None:
            break;
        }
        // Reached by every directive that was processed without error, so none of them is left in
        // the result.
        FreeNode(node);
    }
    // Reports the innermost block left open, with the position saved when it was read.
    if (!open.empty()) {
        ctx.error = QStringLiteral("%1: <?%2?> without a matching <?endif?>")
                        .arg(open.back().where, open.back().name);
        return false;
    }
    return true;
}

// Applies the directives of a parsed document `file`, whose includes are
// found in `folder`; `self` is the canonical path of the file itself (for
// cycles), empty when it is no file. Frees the document when it fails.
bool PreprocessDocument(
    const QString& file, const QString& folder, const QString& self, xmlDocPtr& doc, PreprocessContext& ctx)
{
    // Pushed before and popped after the children, on failure too, so the chain is balanced for
    // the caller. Without a canonical path the label stands in, which only has to differ from real
    // paths.
    ctx.chain.push_back(self.isEmpty() ? file : self);
    const bool ok = PreprocessChildren(file, folder, reinterpret_cast<xmlNodePtr>(doc), ctx);
    ctx.chain.pop_back();
    // Directives may stand around the root element, so a false condition can remove it; an empty
    // document is an error here.
    if (ok && !xmlDocGetRootElement(doc)) {
        ctx.error = QStringLiteral("%1: no root element is left after preprocessing").arg(file);
    } else if (ok) {
        return true;
    }
    xmlFreeDoc(doc);
    doc = nullptr;
    return false;
}

bool PreprocessFile(const QString& path, xmlDocPtr& doc, PreprocessContext& ctx)
{
    const QFileInfo info(path);
    doc = ParseFile(path, nullptr, 0, ctx.error);
    if (!doc) {
        return false;
    }
    // The path as given is used in messages, the absolute folder for finding includes and the
    // canonical path for recognising cycles.
    return PreprocessDocument(path, info.absolutePath(), info.canonicalFilePath(), doc, ctx);
}

} // namespace

bool LoadXMLFileWithPreProcess(const QString& path, CZelXml& doc, const QStringList& defines)
{
    doc.Clear();
    doc.m_error.clear();
    PreprocessContext ctx;
    ctx.defines = defines;
    // Owned by the preprocessing functions until they succeed; on failure they have freed it and
    // it is null. Only Adopt passes it to doc.
    xmlDocPtr result = nullptr;
    if (!PreprocessFile(path, result, ctx)) {
        doc.m_error = ctx.error;
        TraceFailure(ctx.error);
        return false;
    }
    doc.Adopt(result, path);
    return true;
}

bool LoadXMLBufferWithPreProcess(const QByteArray& data, const QString& name, const QString& baseFolder,
    CZelXml& doc, const QStringList& defines)
{
    doc.Clear();
    doc.m_error.clear();
    PreprocessContext ctx;
    ctx.defines = defines;
    const QString label = name.isEmpty() ? QStringLiteral("(buffer)") : name;
    xmlDocPtr result = ParseMemory(data, label, nullptr, 0, ctx.error);
    // The buffer may be the contents of a file in the base folder: an include
    // of that file is then a cycle from the first step.
    QString self;
    // Only the file name part of name is used: "x/main.xml" with the folder /t gives /t/main.xml.
    // If that file doesn't exist, the result is empty and the label goes into the chain.
    if (!baseFolder.isEmpty() && !name.isEmpty())
        self = QFileInfo(QDir(baseFolder).filePath(QFileInfo(name).fileName())).canonicalFilePath();
    // If parsing failed, the error text is already in ctx.error and the second call is skipped. If
    // preprocessing fails, it frees the document itself.
    if (!result || !PreprocessDocument(label, baseFolder, self, result, ctx)) {
        doc.m_error = ctx.error;
        TraceFailure(ctx.error);
        return false;
    }
    doc.Adopt(result, name);
    return true;
}

// ---------------------------------------------------------------------------
// Streaming

namespace {

// Derives from ParseState so that the shared refusal and error hooks work unchanged on a streaming
// parse.
struct StreamState : ParseState {
    IXmlStreamHandler* handler = nullptr;
    int depth = 0;
    int textDepth = 0; // the element whose text is gathered (0: none)
    QByteArray text;
};

// _private was stored as a ParseState pointer, so it must be cast back to that type before going
// down to StreamState.
StreamState* StreamOf(void* ctx)
{
    return static_cast<StreamState*>(static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private));
}

void OnStreamStart(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int, const xmlChar**,
    int nbAttributes, int, const xmlChar** attributes)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    StreamState* st = StreamOf(ctx);
    // The root element has depth 1, which leaves 0 free to mean "no element" in textDepth.
    ++st->depth;
    // Five pointers per attribute: name, prefix, URI, value, end of value.
    // The look-up captures one pointer, so the std::function holds it in
    // place instead of allocating at every element.
    struct Attributes {
        xmlParserCtxtPtr ctxt;
        int count;
        const xmlChar** values;
        QString find(const char* name) const
        {
            for (int i = 0; i < count; ++i) {
                const xmlChar** a = values + 5 * i;
                // Only the local name is compared, so the prefix of an attribute plays no part, as
                // in FindAttribute.
                if (xmlStrcmp(a[0], BAD_CAST name) != 0)
                    continue;
                const int len = int(a[4] - a[3]);
                if (std::memchr(a[3], '&', size_t(len)) == nullptr)
                    return QString::fromUtf8(reinterpret_cast<const char*>(a[3]), len);
                // A character or predefined reference stays escaped here; only
                // those can occur, as declared entities are refused.
                xmlChar* decoded = xmlStringLenDecodeEntities(ctxt, a[3], len, XML_SUBSTITUTE_REF, 0, 0, 0);
                const QString value = QString::fromUtf8(reinterpret_cast<const char*>(decoded));
                xmlFree(decoded);
                return value;
            }
            return QString();
        }
    } const found { ctxt, nbAttributes, attributes };
    // Refers to a local object and to parser buffers, so the handler may call it only during
    // StartElement and must not keep it. The same holds for the name pointer.
    const std::function<QString(const char*)> attribute = [at = &found](const char* name) { return at->find(name); };
    const bool wants
        = st->handler->StartElement(st->depth, reinterpret_cast<const char*>(localname), attribute);
    // Only the outermost wanted element collects. In <a>x<b>y</b>z</a> with both wanted, a
    // receives "xyz" and no ElementText call is made for b.
    if (wants && st->textDepth == 0) {
        st->textDepth = st->depth;
        st->text.clear();
    }
}

void OnStreamEnd(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*)
{
    StreamState* st = StreamOf(ctx);
    // Compared before the depth is lowered, so it matches the end tag of the element that started
    // the collection.
    if (st->textDepth == st->depth) {
        st->textDepth = 0;
        st->handler->ElementText(
            st->depth, reinterpret_cast<const char*>(localname), QString::fromUtf8(st->text));
    }
    --st->depth;
}

void OnStreamCharacters(void* ctx, const xmlChar* chars, int len)
{
    // The parser may deliver one text in several pieces, so they are appended as bytes and decoded
    // as UTF-8 only at the end tag; a character split between two pieces is then still read
    // correctly.
    StreamState* st = StreamOf(ctx);
    if (st->textDepth > 0)
        st->text.append(reinterpret_cast<const char*>(chars), len);
}

} // namespace

// The handler is called while the parse runs, so it may have received elements before a later
// error makes this return false. Callers should use what was gathered only after true.
bool StreamXmlFile(const QString& path, IXmlStreamHandler& handler, QString* error)
{
    QString why;
    QByteArray data;
    const auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (!ReadWholeFile(path, data, why))
        return fail(why);
    InitOnce();
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt)
        return fail(QStringLiteral("%1: out of memory").arg(path));
    StreamState state;
    state.handler = &handler;
    ctxt->_private = static_cast<ParseState*>(&state);
    // Nothing of the tree is built: only our element and text hooks, and
    // the refusals of every parse.
    xmlSAXHandler* sax = ctxt->sax;
    // Without startDocument no document is created, so a null result of xmlCtxtReadMemory is
    // normal here and says nothing about success.
    sax->startDocument = nullptr;
    sax->endDocument = nullptr;
    sax->internalSubset = nullptr;
    sax->externalSubset = nullptr;
    sax->comment = nullptr;
    sax->processingInstruction = nullptr;
    sax->startElement = nullptr;
    sax->endElement = nullptr;
    sax->startElementNs = &OnStreamStart;
    sax->endElementNs = &OnStreamEnd;
    sax->characters = &OnStreamCharacters;
    // Blanks between elements and CDATA content are handed on like normal text, so they are part
    // of what ElementText delivers.
    sax->ignorableWhitespace = &OnStreamCharacters;
    sax->cdataBlock = &OnStreamCharacters;
    sax->serror = &OnParserError;
    sax->entityDecl = &OnEntityDecl;
    sax->unparsedEntityDecl = &OnUnparsedEntityDecl;
    sax->reference = &OnReference;
    const QByteArray url = path.toUtf8();
    xmlDocPtr doc = xmlCtxtReadMemory(
        ctxt, data.constData(), int(data.size()), url.constData(), nullptr, kParseOptions);
    // Read before the context is freed; with no tree to look at, this flag is the measure of
    // success.
    const bool wellFormed = ctxt->wellFormed != 0;
    if (doc)
        xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    // Tested first because stopping the parser disturbs the flags checked below, and the refusal
    // names the real cause.
    if (!state.refusal.isEmpty())
        return fail(state.refusal);
    if (!wellFormed) {
        why = state.errors.text.isEmpty() ? QStringLiteral("%1: not a well-formed XML document").arg(path)
                                          : Tidy(state.errors.text);
        TraceFailure(why);
        return fail(why);
    }
    if (state.depth != 0)
        return fail(QStringLiteral("%1: the document ends inside an element").arg(path));
    return true;
}
