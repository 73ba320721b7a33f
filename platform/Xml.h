// Xml: the one XML layer of the programs (templates, configurations, recipes,
// reports, catalog, print output), on libxml2 and libxslt.
//
// Every XML file comes from outside and is untrusted: parsing never touches the
// network, never loads a DTD, never substitutes entities, and a document whose
// DOCTYPE declares entities is refused. Errors are returned (bool or result
// code) and described by LastError() as "file:line: reason".
//
// CZelXml owns a document; CZelXmlNode is a light handle into a document that
// owns nothing and is valid as long as the node is in its document (copy it
// freely, never keep it past the document or past removing the node).
// Child iteration (FirstChildElement, NextSiblingElement, ChildElements) visits
// elements only: comments, processing instructions and white-space text, which
// libxml2 keeps, are skipped.
//
// Threads: a document and its nodes belong to one thread at a time; different
// documents may be used on different threads at once.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <iterator>
#include <vector>

struct _xmlDoc;
struct _xmlNode;
struct _xsltStylesheet;

struct CZelXmlAttribute {
    QString name;
    QString value;
};

class CZelXmlElementRange;

class CZelXmlNode {
public:
    CZelXmlNode() = default;
    explicit CZelXmlNode(_xmlNode* node)
        : m_node(node)
    { }

    bool isNull() const { return m_node == nullptr; }
    explicit operator bool() const { return m_node != nullptr; }
    bool IsElement() const;
    // An attribute node, as XPath selects with "@name".
    bool IsAttribute() const;

    // Element or attribute name (local name with prefix when it has one).
    QString Name() const;
    // Source line of an element (0 when unknown or not an element).
    int Line() const;

    // ---- attributes of an element; an absent attribute reads as "" ----
    bool HasAttribute(const char* name) const;
    QString NodeAttribute(const char* name) const;
    QString NodeAttribute(const QString& name) const;
    // Sets (or adds) an attribute; false for a null node, a non-element or an
    // invalid name. Characters that XML 1.0 cannot carry become U+FFFD.
    bool SetAttribute(const char* name, const QString& value);
    bool SetAttribute(const QString& name, const QString& value);
    bool RemoveAttribute(const char* name);
    // All attributes in document order.
    std::vector<CZelXmlAttribute> Attributes() const;

    // ---- text ----
    // The text content: of an element all its descendant text and CDATA
    // concatenated, unchanged (no trimming); of an attribute its value.
    QString Text() const;
    // Replaces the element's children (or an attribute's value) by one text.
    bool SetText(const QString& text);
    // Appends the text as CDATA; a "]]>" inside is split over two sections.
    bool AppendCData(const QString& text);

    // ---- navigation (elements only) ----
    CZelXmlNode Parent() const;
    CZelXmlNode FirstChildElement() const;
    // The first child element with that exact name.
    CZelXmlNode FirstChildElement(const char* name) const;
    CZelXmlNode NextSiblingElement() const;
    bool HasChildElements() const;

    // for (CZelXmlNode child : node.ChildElements()) ...
    CZelXmlElementRange ChildElements() const;

    // ---- XPath, relative to this node ----
    // 0 = found (the first node in document order), -2 = not found (or the
    // expression is not a node set), -1 = invalid expression or null node; the
    // reason goes to *error when given.
    int GoToXPath(const QString& xpath, CZelXmlNode& found, QString* error = nullptr) const;
    // Every node selected, in document order; empty when none or on error.
    std::vector<CZelXmlNode> SelectNodes(const QString& xpath, QString* error = nullptr) const;

    // ---- editing ----
    // Appends a new element (null on an invalid name or a non-element parent).
    CZelXmlNode AppendChild(const char* name);
    CZelXmlNode AppendChild(const QString& name);
    // Appends a deep copy of a node of any document.
    CZelXmlNode AppendCopy(const CZelXmlNode& source);
    // Unlinks and frees the child (an element, attribute, text...) of this
    // node; the handle becomes null. False when it is not a child of this node.
    bool RemoveChild(CZelXmlNode& child);
    // Unlinks and frees this node from its document; the handle becomes null.
    bool Remove();

    _xmlNode* Raw() const { return m_node; }
    bool operator==(const CZelXmlNode& other) const { return m_node == other.m_node; }

private:
    _xmlNode* m_node = nullptr;
};

class CZelXmlElementIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = CZelXmlNode;
    using difference_type = std::ptrdiff_t;
    using pointer = const CZelXmlNode*;
    using reference = const CZelXmlNode&;

    CZelXmlElementIterator() = default;
    explicit CZelXmlElementIterator(CZelXmlNode node)
        : m_cur(node)
    { }
    reference operator*() const { return m_cur; }
    pointer operator->() const { return &m_cur; }
    CZelXmlElementIterator& operator++()
    {
        m_cur = m_cur.NextSiblingElement();
        return *this;
    }
    CZelXmlElementIterator operator++(int)
    {
        CZelXmlElementIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CZelXmlElementIterator& other) const { return m_cur == other.m_cur; }

private:
    CZelXmlNode m_cur;
};

class CZelXmlElementRange {
public:
    explicit CZelXmlElementRange(CZelXmlNode first)
        : m_first(first)
    { }
    CZelXmlElementIterator begin() const { return CZelXmlElementIterator(m_first); }
    CZelXmlElementIterator end() const { return CZelXmlElementIterator(); }

private:
    CZelXmlNode m_first;
};

inline CZelXmlElementRange CZelXmlNode::ChildElements() const
{
    return CZelXmlElementRange(FirstChildElement());
}

class CZelXml {
public:
    CZelXml();
    ~CZelXml();
    CZelXml(CZelXml&& other) noexcept;
    CZelXml& operator=(CZelXml&& other) noexcept;
    CZelXml(const CZelXml&) = delete;
    CZelXml& operator=(const CZelXml&) = delete;

    // Loading replaces the document; on failure the document is empty and
    // LastError() says why. Files above 256 MiB are refused.
    bool Load(const QString& path);
    // name is used in error messages (and as the base for relative references).
    bool LoadFromBuffer(const QByteArray& data, const QString& name = QString());

    // "file:line: reason" of the last failed operation; empty after success.
    const QString& LastError() const { return m_error; }
    bool IsEmpty() const { return m_doc == nullptr; }
    void Clear();

    // The document element; null when the document is empty.
    CZelXmlNode GetRootNode() const;

    // A new document with one root element, replacing the old one; returns the
    // root (null on an invalid name).
    CZelXmlNode CreateDocument(const QString& rootName);
    // A new document whose root is a deep copy of a node (of any document).
    CZelXmlNode CreateDocumentCopy(const CZelXmlNode& root);
    // Adds a processing instruction before the root element. The target "xml"
    // is the declaration, which Save always writes: it is accepted and ignored.
    bool AddProcessingInstruction(const QString& target, const QString& data);

    // Writes UTF-8, indented, through QSaveFile: a failed save leaves the old
    // file as it was.
    bool Save(const QString& path);
    QByteArray SaveToBuffer() const;

    // XPath relative to the document node (see CZelXmlNode).
    int GoToXPath(const QString& xpath, CZelXmlNode& found, QString* error = nullptr) const;
    std::vector<CZelXmlNode> SelectNodes(const QString& xpath, QString* error = nullptr) const;

    // An XPath string literal for any text, for building queries from outside
    // values: "abc" -> 'abc'; a text holding both quote kinds uses concat().
    static QString XPathLiteral(const QString& text);

    // The file (or buffer name) the document came from.
    const QString& SourceName() const { return m_source; }

    _xmlDoc* Raw() const { return m_doc; }
    // Takes ownership of a libxml2 document (for the layer's own helpers).
    void Adopt(_xmlDoc* doc, const QString& source = QString());

private:
    friend bool LoadXMLFileWithPreProcess(const QString&, CZelXml&, const QStringList&);
    friend bool LoadXMLBufferWithPreProcess(
        const QByteArray&, const QString&, const QString&, CZelXml&, const QStringList&);

    _xmlDoc* m_doc = nullptr;
    QString m_error;
    QString m_source;
};

// Parameters handed to a style sheet's top-level xsl:param elements.
class CZelXslParams {
public:
    // A string value (passed literally, never evaluated as XPath).
    void AddString(const QString& name, const QString& value);
    // A node set of one node (an element built in any document that lives
    // until the transformation ends).
    void AddNode(const QString& name, const CZelXmlNode& node);

    struct Entry {
        QByteArray name;
        QString text;
        CZelXmlNode node;
        bool isNode = false;
    };
    const std::vector<Entry>& Entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};

// A compiled XSLT 1.0 style sheet. Style sheets may read local files with
// document() but may not write files, create folders or use the network.
class CZelXslt {
public:
    CZelXslt();
    ~CZelXslt();
    CZelXslt(CZelXslt&& other) noexcept;
    CZelXslt& operator=(CZelXslt&& other) noexcept;
    CZelXslt(const CZelXslt&) = delete;
    CZelXslt& operator=(const CZelXslt&) = delete;

    bool Load(const QString& path);
    bool LoadFromBuffer(const QByteArray& data, const QString& name = QString());
    // Compiles a copy of a loaded document.
    bool LoadFromDocument(const CZelXml& sheet);
    bool IsEmpty() const { return m_style == nullptr; }
    const QString& LastError() const { return m_error; }

    // The result serialised as the sheet's xsl:output says (method, encoding).
    bool Transform(const CZelXml& input, QByteArray& output, const CZelXslParams& params = {});
    // The result as a document (for an XML result).
    bool Transform(const CZelXml& input, CZelXml& output, const CZelXslParams& params = {});

private:
    _xmlDoc* Apply(const CZelXml& input, const CZelXslParams& params);

    _xsltStylesheet* m_style = nullptr;
    QString m_error;
};

// Loads an XML file after our preprocessing (see docs/xml.md):
//   <?if NAME?> ... <?else?> ... <?endif?>   kept when NAME is in defines
//   <?ifnot NAME?> ... <?endif?>             kept when NAME is not
//   <?include "file.xml"?>                   replaced by that file's root element
// Directives bracket sibling nodes; includes are relative to the including
// file's folder and may not leave it. False when the file cannot be loaded;
// doc.LastError() then says why.
bool LoadXMLFileWithPreProcess(const QString& path, CZelXml& doc, const QStringList& defines);
// The same for a document in memory: `name` names it in messages, and its
// includes are resolved against `baseFolder` (an absolute folder, as if the
// document stood there); with an empty base folder every include is refused.
bool LoadXMLBufferWithPreProcess(const QByteArray& data, const QString& name, const QString& baseFolder,
    CZelXml& doc, const QStringList& defines);

// Reading a big file once without building its tree: the elements come in
// document order to a handler. The same refusals as CZelXml::Load (no
// network, no DTD, no entities, 256 MiB at most).
class IXmlStreamHandler {
public:
    // An element begins; depth 1 is the root. `attribute(name)` gives an
    // attribute's value (null QString when it has none). Answer true to get
    // the element's text (all character data inside it) at its end.
    virtual bool StartElement(
        int depth, const char* name, const std::function<QString(const char*)>& attribute)
        = 0;
    // The end of an element that asked for its text.
    virtual void ElementText(int depth, const char* name, const QString& text) = 0;

protected:
    ~IXmlStreamHandler() = default;
};

// False with `error` ("file:line: reason") when the file does not read or
// is not well-formed; the handler may have seen part of it then.
bool StreamXmlFile(const QString& path, IXmlStreamHandler& handler, QString* error = nullptr);
