/*
 * Checks the XML layer from parsing to output: loading, navigation, XPath, editing, saving, the
 * preprocessor, style sheets and streaming. Inputs come from the test data folder, from literals,
 * or from files written into temporary folders. Trees are mostly compared through dump(), which
 * folds the elements and their ids into one string. The table of accepted and refused documents
 * drives both the tree loader and the stream reader, so a row added there binds both. The tests of
 * failed saves lower a limit of the whole process and must lift it again before they look at the
 * results.
 */
#include "platform/Xml.h"

#include "platform/SafeFile.h"

#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QString xmlData(const QString& name)
{
    return testDataPath(QStringLiteral("platform/xml/") + name);
}

// An unreadable file and an empty one both give an empty array, so a check against the result says
// something only when the expected content is not empty.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return f.readAll();
}

// Makes the parent folders first, so callers can pass paths such as "parts/params.xml" directly.
// The data may sit in QFile's buffer until the destructor closes the file, so it is complete on
// disk only after the return.
bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Element structure as text: name, the "id" attribute when present, children.
QString dump(const CZelXmlNode& node)
{
    QString out = node.Name();
    // Tested by presence and not by value, so an empty id still shows, as a bare "#".
    if (node.HasAttribute("id")) {
        out += QLatin1Char('#') + node.NodeAttribute("id");
    }
    QStringList children;
    for (CZelXmlNode child : node.ChildElements()) {
        children << dump(child);
    }
    // A leaf gets no parentheses. An element menu with id 1 and two par children without ids
    // therefore becomes "menu#1(par,par)".
    if (!children.isEmpty()) {
        out += QLatin1Char('(') + children.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    return out;
}

// ---------------------------------------------------------------------------
// Outside documents: what is refused and what is accepted

struct SafetyCase {
    const char* file;
    // When true, errorPart is not looked at and the table leaves it empty.
    bool accepted;
    const char* errorPart; // for a refusal: a part of LastError()
};

// Found by gtest through the namespace of the argument type, so it must stay beside the struct.
// Without it a failure would print the raw bytes of the struct, pointers included.
void PrintTo(const SafetyCase& c, std::ostream* os)
{
    *os << c.file;
}

class XmlSafetyTest : public ::testing::TestWithParam<SafetyCase> { };

// A refusal has to show in four ways: the return value, an empty document, a null root, and a
// message that holds both the reason and the path.
TEST_P(XmlSafetyTest, LoadsOrRefusesWithReason)
{
    const SafetyCase& c = GetParam();
    const QString path = xmlData(QString::fromLatin1(c.file));
    // The first pass loads by path and the second hands over the bytes with the path as their
    // name, so both ways in must refuse the same documents and name the same source.
    for (int viaBuffer = 0; viaBuffer < 2; ++viaBuffer) {
        // A new document for each pass, so that an error left by the first cannot satisfy the
        // checks of the second.
        CZelXml doc;
        const bool ok = viaBuffer ? doc.LoadFromBuffer(readFile(path), path) : doc.Load(path);
        EXPECT_EQ(ok, c.accepted) << c.file << ": " << doc.LastError().toStdString();
        if (c.accepted) {
            EXPECT_TRUE(doc.LastError().isEmpty());
            EXPECT_FALSE(doc.GetRootNode().isNull());
            // Nothing was pulled in from outside.
            EXPECT_FALSE(doc.SaveToBuffer().contains("root:"));
        } else {
            EXPECT_TRUE(doc.IsEmpty());
            EXPECT_TRUE(doc.GetRootNode().isNull());
            EXPECT_TRUE(doc.LastError().contains(QLatin1String(c.errorPart)))
                << doc.LastError().toStdString();
            EXPECT_TRUE(doc.LastError().contains(path)) << doc.LastError().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, XmlSafetyTest,
    ::testing::Values(SafetyCase { "external-entity.xml", false, "entity \"xxe\"" },
        SafetyCase { "billion-laughs.xml", false, "entity \"lol\"" },
        SafetyCase { "parameter-entity.xml", false, "entity \"remote\"" },
        SafetyCase { "undeclared-entity.xml", false, "entity \"secret\"" },
        SafetyCase { "malformed.xml", false, ":4:" }, SafetyCase { "doctype-plain.xml", true, "" },
        SafetyCase { "doctype-external-dtd.xml", true, "" }));

TEST(XmlLoad, EntityRefusalHappensBeforeAnyExpansion)
{
    // The refused document leaves the old one dropped, not half replaced.
    CZelXml doc;
    ASSERT_TRUE(doc.Load(xmlData(QStringLiteral("children.xml"))));
    // Loaded into the object that already holds a good tree: a refusal must also drop that tree,
    // or a caller could go on working with the wrong document.
    EXPECT_FALSE(doc.Load(xmlData(QStringLiteral("billion-laughs.xml"))));
    EXPECT_TRUE(doc.IsEmpty());
    EXPECT_TRUE(doc.LastError().contains(QLatin1String(":3:"))) << doc.LastError().toStdString();
}

TEST(XmlLoad, InvalidInputsGiveErrors)
{
    struct Row {
        QByteArray data;
        const char* errorPart;
    };
    // Faults at a known place must give the name and the line, "buf:1:". Empty input and a
    // document without a root have no such place here, so only the name is required. The length 8
    // counts three bytes for the start tag, one for the control character and four for the end
    // tag.
    const Row rows[] = {
        { QByteArray(), "buf" }, // empty input
        { "<a><b></a>", "buf:1:" }, // mismatched tags, with the line
        { "<?xml version='1.0'?>\n<!-- only -->", "buf" }, // no root element
        { "<a x='1' x='2'/>", "buf:1:" }, // duplicate attribute
        { QByteArray("<a>\x01</a>", 8), "buf:1:" }, // a character XML cannot carry
    };
    for (const Row& row : rows) {
        CZelXml doc;
        EXPECT_FALSE(doc.LoadFromBuffer(row.data, QStringLiteral("buf"))) << row.data.constData();
        EXPECT_TRUE(doc.LastError().contains(QLatin1String(row.errorPart)))
            << row.data.constData() << " -> " << doc.LastError().toStdString();
    }
    CZelXml missing;
    // The file must stay absent from the test data: the check is that the path appears in the
    // message even though nothing could be read.
    const QString path = xmlData(QStringLiteral("no-such-file.xml"));
    EXPECT_FALSE(missing.Load(path));
    EXPECT_TRUE(missing.LastError().contains(path));
}

// ---------------------------------------------------------------------------
// Navigation, attributes, text

class XmlChildrenTest : public ::testing::Test {
protected:
    // gtest skips the test body when SetUp fails fatally, so the tests below can use root without
    // checking it again.
    void SetUp() override
    {
        ASSERT_TRUE(doc.Load(xmlData(QStringLiteral("children.xml")))) << doc.LastError().toStdString();
        root = doc.GetRootNode();
        ASSERT_FALSE(root.isNull());
    }
    // Declared before root and so destroyed after it; the node does not outlive the document it
    // was taken from.
    CZelXml doc;
    CZelXmlNode root;
};

// Comments and the blanks between tags are nodes in the tree as well, but the element walk has to
// pass over them; otherwise extra entries would turn up in the dump.
TEST_F(XmlChildrenTest, IterationVisitsElementsOnly)
{
    EXPECT_EQ(dump(root), QStringLiteral("menus(menu#1(par,par),menu#2,menu#3)"));
    // The explicit walk gives the same as the range.
    QStringList ids;
    // A null node converts to false, which is what ends the walk after the last sibling.
    for (CZelXmlNode n = root.FirstChildElement(); n; n = n.NextSiblingElement()) {
        ids << n.NodeAttribute("id");
    }
    EXPECT_EQ(ids, QStringList({ "1", "2", "3" }));
    CZelXmlNode second = root.FirstChildElement().NextSiblingElement();
    EXPECT_FALSE(second.HasChildElements()); // holds a comment only
    EXPECT_TRUE(second.FirstChildElement().isNull());
    EXPECT_TRUE(root.FirstChildElement().HasChildElements());
    EXPECT_EQ(root.FirstChildElement("menu").NodeAttribute("id"), QStringLiteral("1"));
    EXPECT_TRUE(root.FirstChildElement("par").isNull()); // children only, not descendants
    // Equality has to mean the same node in the tree: Parent() and FirstChildElement() reach it by
    // different ways and return separate objects.
    EXPECT_EQ(root.FirstChildElement().FirstChildElement().Parent(), root.FirstChildElement());
    // The walk upwards ends at the root element with a null node; the document above it is not
    // handed out as a parent.
    EXPECT_TRUE(root.Parent().isNull());
    EXPECT_EQ(root.FirstChildElement().Line(), 6);
}

// An absent attribute and an empty one both read as empty text, so code that needs the difference
// must ask HasAttribute. Values arrive decoded, with the ampersand and quotes as plain characters.
TEST_F(XmlChildrenTest, AttributesAbsentEmptyAndEscaped)
{
    CZelXmlNode menu1 = root.FirstChildElement();
    EXPECT_FALSE(menu1.HasAttribute("missing"));
    EXPECT_TRUE(menu1.NodeAttribute("missing").isEmpty());
    EXPECT_TRUE(menu1.HasAttribute("empty"));
    EXPECT_TRUE(menu1.NodeAttribute("empty").isEmpty());
    EXPECT_EQ(menu1.NodeAttribute(QStringLiteral("name")), QStringLiteral("Motor"));
    CZelXmlNode menu2 = menu1.NextSiblingElement();
    EXPECT_EQ(menu2.NodeAttribute("name"), QStringLiteral("Drive & \"brake\""));
    EXPECT_EQ(menu2.NextSiblingElement().NodeAttribute("name"), QStringLiteral("it's"));

    const std::vector<CZelXmlAttribute> attrs = menu1.Attributes();
    // Fatal, because the lines below index into the vector. They also fix the order, which is that
    // of the document.
    ASSERT_EQ(attrs.size(), 3u);
    EXPECT_EQ(attrs[0].name, QStringLiteral("id"));
    EXPECT_EQ(attrs[1].name, QStringLiteral("name"));
    EXPECT_EQ(attrs[1].value, QStringLiteral("Motor"));
    EXPECT_EQ(attrs[2].name, QStringLiteral("empty"));

    // A null node answers every query here with an empty result instead of failing. Callers can
    // therefore chain lookups or loop over the children without a check at each step.
    CZelXmlNode none;
    EXPECT_TRUE(none.NodeAttribute("id").isEmpty());
    EXPECT_FALSE(none.HasAttribute("id"));
    EXPECT_TRUE(none.Attributes().empty());
    EXPECT_TRUE(none.ChildElements().begin() == none.ChildElements().end());
}

TEST_F(XmlChildrenTest, TextJoinsTextAndCDataUnchanged)
{
    CZelXmlNode menu3 = root.FirstChildElement().NextSiblingElement().NextSiblingElement();
    // Nothing is trimmed: the two blanks at either end belong to the value, and the text and CDATA
    // pieces are joined without a separator.
    EXPECT_EQ(menu3.Text(), QStringLiteral("  value <raw> & more text  "));
    EXPECT_TRUE(root.FirstChildElement().FirstChildElement().Text().isEmpty());
}

struct XPathCase {
    const char* from; // "doc" or an XPath to the context node
    const char* xpath;
    // 0 means a node was found, -2 that there is none to give, either because nothing matched or
    // because the result is not a node set, and -1 that the expression itself is invalid.
    int rc;
    const char* found; // Name() of the first node found, or its Text() for "@" queries
    // The number of nodes SelectNodes must return for the same query. It is 0 for an invalid
    // expression too, so that call alone does not reveal the fault.
    size_t count;
};

void PrintTo(const XPathCase& c, std::ostream* os)
{
    *os << c.from << " " << c.xpath;
}

// WithParamInterface is used and not TestWithParam, because XmlChildrenTest already derives from
// testing::Test and a second copy of that base would make the class ambiguous.
class XmlXPathTest : public XmlChildrenTest, public ::testing::WithParamInterface<XPathCase> { };

TEST_P(XmlXPathTest, FindsRelativeToNode)
{
    const XPathCase& c = GetParam();
    // It stays null for the rows that start at "doc", and the conditional expressions below use
    // that to choose between the document's methods and the node's.
    CZelXmlNode context;
    if (qstrcmp(c.from, "doc") != 0) {
        ASSERT_EQ(doc.GoToXPath(QString::fromLatin1(c.from), context), 0);
    }
    CZelXmlNode found;
    QString error;
    const QString xpath = QString::fromUtf8(c.xpath);
    const int rc = context ? context.GoToXPath(xpath, found, &error) : doc.GoToXPath(xpath, found, &error);
    EXPECT_EQ(rc, c.rc) << c.xpath << " " << error.toStdString();
    // The output node must be null whenever the call does not return 0, so a caller may test
    // either one.
    EXPECT_EQ(found.isNull(), rc != 0);
    // Finding nothing is no error: the text is filled only for -1, and a -2 must leave it empty.
    EXPECT_EQ(error.isEmpty(), rc != -1);
    if (rc == 0) {
        // For an attribute node Name() would only repeat the name from the query, so its value is
        // compared: "//par[@ipa=11]/@ipa" has to give "11".
        EXPECT_EQ(found.IsAttribute() ? found.Text() : found.Name(), QString::fromUtf8(c.found));
    }
    const auto all = context ? context.SelectNodes(xpath) : doc.SelectNodes(xpath);
    EXPECT_EQ(all.size(), c.count);
}

// A relative path starts at the context node. "par" finds two nodes below menu 1 but none below
// menu 2, while "../menu[last()]/@name" climbs to the parent and reads the name of menu 3. XPath
// also reaches the comments that the element walk skips; such a node is called "comment".
INSTANTIATE_TEST_SUITE_P(Queries, XmlXPathTest,
    ::testing::Values(XPathCase { "doc", "/menus/menu[@id='2']", 0, "menu", 1 },
        XPathCase { "doc", "/menus/menu", 0, "menu", 3 },
        XPathCase { "doc", "//par[@ipa=11]/@ipa", 0, "11", 1 },
        XPathCase { "doc", "/menus/menu[@id='9']", -2, "", 0 },
        XPathCase { "doc", "count(//par)", -2, "", 0 }, // not a node set
        XPathCase { "doc", "/menus/menu[", -1, "", 0 },
        XPathCase { "/menus/menu[@id='1']", "par", 0, "par", 2 },
        XPathCase { "/menus/menu[@id='2']", "par", -2, "", 0 }, // relative: not the other menu's
        XPathCase { "/menus/menu[@id='2']", "../menu[last()]/@name", 0, "it's", 1 },
        XPathCase { "/menus/menu[@id='1']", "comment()", 0, "comment", 1 }));

// XPath 1.0 has no escape inside a literal, so a text with both kinds of quote cannot be written
// as one literal and has to be built from pieces. The values cover each kind alone, both together,
// and texts made of nothing but quotes.
TEST(XmlXPath, LiteralQuotesAnyText)
{
    CZelXml doc;
    ASSERT_TRUE(doc.CreateDocument(QStringLiteral("r")));
    const QStringList values = { "plain", "it's", "say \"hi\"", "both ' and \"", "'", "\"", "'\"'" };
    // The elements are added before the first query, so each literal has to pick exactly one out
    // of seven and not merely match something.
    for (const QString& v : values) {
        doc.GetRootNode().AppendChild("e").SetAttribute("v", v);
    }
    for (const QString& v : values) {
        CZelXmlNode found;
        const QString xpath = QStringLiteral("/r/e[@v=%1]").arg(CZelXml::XPathLiteral(v));
        ASSERT_EQ(doc.GoToXPath(xpath, found), 0) << xpath.toStdString();
        EXPECT_EQ(found.NodeAttribute("v"), v);
        EXPECT_EQ(doc.SelectNodes(xpath).size(), 1u);
    }
    // An injected predicate stays a plain value.
    CZelXmlNode found;
    // Put between plain single quotes, this text would end the literal and make the predicate true
    // for every e. As a proper literal it equals none of the stored values, which gives -2.
    EXPECT_EQ(
        doc.GoToXPath(QStringLiteral("/r/e[@v=%1]").arg(CZelXml::XPathLiteral("x' or '1'='1")), found), -2);
}

TEST(XmlLoad, LineNumbersStayExactInLongFiles)
{
    // Big templates run past 65535 lines, where libxml2's own counter stops.
    QByteArray data = "<r>\n";
    for (int i = 2; i < 70001; ++i) {
        data += "<p/>\n";
    }
    data += "<last>\n<x\n a='1'/></last>\n</r>\n";
    CZelXml doc;
    ASSERT_TRUE(doc.LoadFromBuffer(data));
    CZelXmlNode node;
    ASSERT_EQ(doc.GoToXPath(QStringLiteral("/r/p[100]"), node), 0);
    EXPECT_EQ(node.Line(), 101);
    ASSERT_EQ(doc.GoToXPath(QStringLiteral("/r/p[69000]"), node), 0);
    EXPECT_EQ(node.Line(), 69001);
    ASSERT_EQ(doc.GoToXPath(QStringLiteral("/r/last"), node), 0);
    EXPECT_EQ(node.Line(), 70001);
    EXPECT_EQ(node.FirstChildElement().Line(), 70003); // where the start tag ends, as libxml2 counts
}

// ---------------------------------------------------------------------------
// Building, saving and reloading

TEST(XmlWrite, RoundTripKeepsTextsAttributesAndInstructions)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("out.uln"));

    // The newline and the tab are the hard part: a parser turns raw ones in an attribute value
    // into blanks, so they survive only if they are written as character references.
    const QString attrText = QStringLiteral("a < b & \"c\" 'd'\n\tline2 > e");
    // A parser reads a raw CR LF as a single LF, so the carriage return has to be written as a
    // reference to come back.
    const QString noteText = QStringLiteral("first\r\nsecond & <third>");
    // "]]>" ends a CDATA section and cannot occur inside one. With the sequence in the middle and
    // again at the very end, the writer has to split the text, and the reader has to join the
    // pieces without a gap.
    const QString cdataText = QStringLiteral("if (a < b && c]]>d) { x = \"y\"; } ]]>");

    CZelXml doc;
    CZelXmlNode root = doc.CreateDocument(QStringLiteral("configuration"));
    ASSERT_FALSE(root.isNull());
    // Asking for an instruction named xml must not add a second declaration beside the one that
    // saving writes; the count of "<?xml " below checks this.
    EXPECT_TRUE(doc.AddProcessingInstruction(
        QStringLiteral("xml"), QStringLiteral("version='1.0' encoding='UTF-8'")));
    // Added after the root exists, yet it has to end up before it, directly behind the
    // declaration, as the start of the saved bytes shows.
    EXPECT_TRUE(doc.AddProcessingInstruction(
        QStringLiteral("xml-stylesheet"), QStringLiteral("type ='text/xsl' href='file:///a b/Compare.xsl'")));
    CZelXmlNode tmpl = root.AppendChild("template");
    // The characters take two, three and four bytes in UTF-8, and the last is a surrogate pair in
    // a QString, so each encoded length passes through the conversion both ways.
    EXPECT_TRUE(tmpl.SetText(QStringLiteral("Pumps/Pump \u00e4\u4e2d\U0001F600.qvt")));
    EXPECT_TRUE(tmpl.SetAttribute("name", attrText));
    EXPECT_TRUE(root.AppendChild(QStringLiteral("note")).SetText(noteText));
    CZelXmlNode var = root.AppendChild("uservars").AppendChild("var");
    EXPECT_TRUE(var.SetAttribute(QStringLiteral("name"), QStringLiteral("v1")));
    EXPECT_TRUE(var.AppendCData(cdataText));
    // A control character from a drive string cannot be written as XML 1.0.
    EXPECT_TRUE(root.AppendChild("parval").SetText(QStringLiteral("ab") + QChar(0x01) + QStringLiteral("c")));
    ASSERT_TRUE(doc.Save(path)) << doc.LastError().toStdString();

    const QByteArray bytes = readFile(path);
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?xml-stylesheet "))
        << bytes.constData();
    // The blank after xml matters: without it the xml-stylesheet instruction would be counted as
    // well.
    EXPECT_EQ(bytes.count("<?xml "), 1);
    EXPECT_TRUE(bytes.contains("\n  <template")) << "indented";

    CZelXml back;
    ASSERT_TRUE(back.Load(path)) << back.LastError().toStdString();
    CZelXmlNode r = back.GetRootNode();
    EXPECT_EQ(r.Name(), QStringLiteral("configuration"));
    EXPECT_EQ(r.FirstChildElement("template").NodeAttribute("name"), attrText);
    EXPECT_EQ(
        r.FirstChildElement("template").Text(), QStringLiteral("Pumps/Pump \u00e4\u4e2d\U0001F600.qvt"));
    EXPECT_EQ(r.FirstChildElement("note").Text(), noteText);
    EXPECT_EQ(r.FirstChildElement("uservars").FirstChildElement("var").Text(), cdataText);
    // U+0001 comes back as U+FFFD. One unwritable character is replaced in place, so it costs
    // neither the rest of the text nor the save.
    EXPECT_EQ(r.FirstChildElement("parval").Text(), QStringLiteral("ab\uFFFDc"));
    // Saving what was read gives the same bytes.
    EXPECT_EQ(back.SaveToBuffer(), bytes);
}

// Names and contents are checked when a node is made and not when the document is saved, so a
// refused call must leave no trace in the tree.
TEST(XmlWrite, RefusesWhatWouldNotBeXml)
{
    CZelXml doc;
    // An XML name cannot start with a digit. The failed call leaves no document behind, which is
    // why the instruction added next is refused even though it is well formed.
    EXPECT_TRUE(doc.CreateDocument(QStringLiteral("1root")).isNull());
    EXPECT_FALSE(doc.LastError().isEmpty());
    EXPECT_FALSE(doc.AddProcessingInstruction(QStringLiteral("pi"), QStringLiteral("x")));
    // The same object must still be usable after the failed attempt.
    CZelXmlNode root = doc.CreateDocument(QStringLiteral("root"));
    EXPECT_TRUE(root.AppendChild("bad name").isNull());
    EXPECT_FALSE(root.SetAttribute("a=b", QStringLiteral("x")));
    // "?>" would close the instruction early and turn the rest of its text into stray content.
    EXPECT_FALSE(doc.AddProcessingInstruction(QStringLiteral("pi"), QStringLiteral("ends ?> early")));
    EXPECT_FALSE(doc.SaveToBuffer().contains("bad name"));
    CZelXml empty;
    // Without a document there is nothing to write: the save has to report failure before it
    // creates a file.
    EXPECT_FALSE(empty.Save(QStringLiteral("/tmp/never-written.xml")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/never-written.xml")));
}

// Each step works on the tree the steps before it left behind, so the expected dumps hold only in
// this order.
TEST(XmlWrite, EditingCopiesAndRemovesNodes)
{
    CZelXml source;
    ASSERT_TRUE(source.Load(xmlData(QStringLiteral("children.xml"))));
    CZelXml copy;
    CZelXmlNode root = copy.CreateDocumentCopy(source.GetRootNode());
    ASSERT_FALSE(root.isNull());
    // The copy is independent of its source.
    CZelXmlNode menu1;
    ASSERT_EQ(copy.GoToXPath(QStringLiteral("/menus/menu[@id='1']"), menu1), 0);
    EXPECT_TRUE(menu1.SetAttribute("name", QStringLiteral("Changed")));
    EXPECT_EQ(source.GetRootNode().FirstChildElement().NodeAttribute("name"), QStringLiteral("Motor"));

    CZelXmlNode par = menu1.FirstChildElement();
    // Only a direct child can be removed. The refused call must leave par as it is, because the
    // next line removes the same node through its real parent.
    EXPECT_FALSE(root.RemoveChild(par)); // not a child of the root
    EXPECT_TRUE(menu1.RemoveChild(par));
    // Removing clears the caller's own variable, so it cannot be used to reach the node that is
    // gone.
    EXPECT_TRUE(par.isNull());
    CZelXmlNode menu2 = menu1.NextSiblingElement();
    EXPECT_TRUE(menu2.Remove());
    EXPECT_EQ(dump(root), QStringLiteral("menus(menu#1(par),menu#3)"));

    // An XPath result can be an attribute node. It is the id of the first menu, and SetText and
    // Remove then act on the attribute and not on the element that holds it.
    CZelXmlNode attr;
    ASSERT_EQ(root.GoToXPath(QStringLiteral("menu/@id"), attr), 0);
    EXPECT_TRUE(attr.SetText(QStringLiteral("7")));
    EXPECT_EQ(root.FirstChildElement().NodeAttribute("id"), QStringLiteral("7"));
    EXPECT_TRUE(attr.Remove());
    EXPECT_FALSE(root.FirstChildElement().HasAttribute("id"));
    EXPECT_TRUE(root.FirstChildElement().RemoveAttribute("name"));
    // The second removal finds nothing and says so, so the return value tells whether something
    // was really removed.
    EXPECT_FALSE(root.FirstChildElement().RemoveAttribute("name"));

    // The source still has the first menu with its id, its name and both par children, while the
    // one in the copy has lost its id, its name and one child. The dump shows the two side by
    // side.
    CZelXmlNode added = root.AppendCopy(source.GetRootNode().FirstChildElement());
    EXPECT_EQ(added.NodeAttribute("name"), QStringLiteral("Motor"));
    EXPECT_EQ(dump(root), QStringLiteral("menus(menu(par),menu#3,menu#1(par,par))"));

    // SetText replaces mixed content; "&" stays a character, not a reference.
    CZelXmlNode menu3 = root.FirstChildElement().NextSiblingElement();
    EXPECT_TRUE(menu3.SetText(QStringLiteral("a &amp; b")));
    EXPECT_EQ(menu3.Text(), QStringLiteral("a &amp; b"));
    EXPECT_TRUE(copy.SaveToBuffer().contains("a &amp;amp; b"));
}

// A save that fails part-way must leave the old file as it was: the file size
// limit makes every write beyond a few bytes fail, also for root.
class ScopedFileSizeLimit {
public:
    // The signal is ignored before the limit is lowered, because the default action of SIGXFSZ
    // ends the process. Once it is ignored, a write past the limit fails with an error that the
    // code under test can handle.
    explicit ScopedFileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = m_old;
        // Only the soft limit changes. A process without privileges cannot raise a hard limit
        // again, so lowering that as well would make it impossible to restore the old value.
        lim.rlim_cur = limit;
        m_ok = setrlimit(RLIMIT_FSIZE, &lim) == 0;
    }
    // The reverse order of the constructor: the limit goes back first, so no write can meet the
    // small limit with the old signal action in force.
    ~ScopedFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // Tests have to check this first. If the limit was not set, the save would succeed and the
    // test would fail for the wrong reason.
    bool ok() const { return m_ok; }

private:
    rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
};

TEST(XmlWrite, FailedSaveLeavesTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.uln"));
    const QByteArray old = "<old/>\n";
    ASSERT_TRUE(writeFile(path, old));

    CZelXml doc;
    CZelXmlNode root = doc.CreateDocument(QStringLiteral("configuration"));
    // 2000 elements make the document far larger than the 64 bytes allowed below, so the write is
    // certain to hit the limit.
    for (int i = 0; i < 2000; ++i) {
        root.AppendChild("parval").SetAttribute("ipa", QString::number(i));
    }
    {
        // The limit holds for the whole process, so the block ends right after the save and the
        // checks run without it.
        ScopedFileSizeLimit limit(64);
        ASSERT_TRUE(limit.ok());
        EXPECT_FALSE(doc.Save(path));
    }
    EXPECT_TRUE(doc.LastError().contains(path)) << doc.LastError().toStdString();
    EXPECT_EQ(readFile(path), old);
    // The old file must be the only one left: a partly written helper file in the same folder
    // would show up here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("config.uln") });

    // A folder that does not exist: reported, nothing created.
    const QString missing = dir.filePath(QStringLiteral("no/such/folder/config.uln"));
    EXPECT_FALSE(doc.Save(missing));
    EXPECT_TRUE(doc.LastError().contains(missing));

    // A read-only folder (root writes there anyway, which the size limit above covers).
    if (geteuid() != 0) {
        // The old file itself stays writable and only its folder is locked. Writing over the file
        // in place would therefore succeed; the save has to fail because it needs to create a new
        // entry in the folder.
        ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        EXPECT_FALSE(doc.Save(path));
        EXPECT_EQ(readFile(path), old);
        // The rights must come back for the save below and so that the temporary folder can be
        // removed at the end.
        QFile::setPermissions(
            dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The same document saves normally once the obstacles are gone, so the failures before did not
    // damage it.
    EXPECT_TRUE(doc.Save(path)) << doc.LastError().toStdString();
    EXPECT_EQ(readFile(path), doc.SaveToBuffer());
}

// ---------------------------------------------------------------------------
// Preprocessor

struct PreCase {
    const char* name;
    // A content that starts with "->" is no file but a symbolic link, and the rest is its target:
    // "->../outside.xml" makes a link to ../outside.xml.
    std::map<std::string, std::string> files; // relative path -> content; "main.xml" is loaded
    QStringList defines;
    // Its meaning depends on ok, which is why the test stops when the result differs from ok
    // instead of comparing the wrong kind of text.
    const char* expected; // dump() of the result, or a part of the error
    bool ok;
};

void PrintTo(const PreCase& c, std::ostream* os)
{
    *os << c.name;
}

class XmlPreprocessTest : public ::testing::TestWithParam<PreCase> { };

// Lays out the files of a case below "templates" in a temporary folder, loads main.xml from there
// and compares the tree or the error.
TEST_P(XmlPreprocessTest, AppliesDirectives)
{
    const PreCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Files outside the template folder, which includes must not reach.
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("outside.xml")), "<outside/>"));
    const QString base = dir.filePath(QStringLiteral("templates"));
    for (const auto& [rel, content] : c.files) {
        if (content.rfind("->", 0) == 0) {
            // writeFile makes the folders it needs, but QFile::link does not, so the link needs
            // this step of its own.
            QDir().mkpath(QFileInfo(base + "/" + QString::fromStdString(rel)).absolutePath());
            // A relative target counts from the folder of the link, so ../outside.xml in
            // "templates" leads to the real file placed beside that folder. The include thus fails
            // because it leaves the folder and not because its target is absent.
            ASSERT_TRUE(QFile::link(
                QString::fromStdString(content.substr(2)), base + "/" + QString::fromStdString(rel)));
        } else {
            ASSERT_TRUE(
                writeFile(base + "/" + QString::fromStdString(rel), QByteArray::fromStdString(content)));
        }
    }
    CZelXml doc;
    const bool ok = LoadXMLFileWithPreProcess(base + QStringLiteral("/main.xml"), doc, c.defines);
    ASSERT_EQ(ok, c.ok) << c.name << ": " << doc.LastError().toStdString();
    if (ok) {
        EXPECT_EQ(dump(doc.GetRootNode()), QString::fromLatin1(c.expected)) << c.name;
        // No directive survives.
        EXPECT_FALSE(doc.SaveToBuffer().contains("<?if")) << c.name;
        EXPECT_FALSE(doc.SaveToBuffer().contains("<?include")) << c.name;
    } else {
        EXPECT_TRUE(doc.IsEmpty());
        EXPECT_TRUE(doc.LastError().contains(QLatin1String(c.expected)))
            << c.name << ": " << doc.LastError().toStdString();
    }
}

// With only X defined, the outer block gives d#outer, the inner test for Y fails and its else
// gives d#x-not-y. An else belongs to the innermost open if, and when X is not defined the inner
// block is dropped with the outer one.
const char* kConditional = R"(<r>
  <?if MODBUS?><a id="modbus"/><?else?><a id="other"/><?endif?>
  <?ifnot MODBUS?><b id="no-modbus"/><?endif?>
  <c><?if X?><d id="outer"/><?if Y?><d id="inner"/><?else?><d id="x-not-y"/><?endif?><?endif?></c>
  <?other keep?>
</r>)";

// Defined names are compared with their case, while include paths ignore it and accept a
// backslash. An include in an inactive block is not even looked up, so a missing file there is no
// error. An if and its endif must share the same parent element. "sub/../../outside.xml" starts
// inside the folder and leaves it only later, so the check has to look at the resolved path and
// not at its beginning.
INSTANTIATE_TEST_SUITE_P(Cases, XmlPreprocessTest,
    ::testing::Values(
        PreCase { "nothing defined", { { "main.xml", kConditional } }, {}, "r(a#other,b#no-modbus,c)", true },
        PreCase { "one defined", { { "main.xml", kConditional } }, { "MODBUS" }, "r(a#modbus,c)", true },
        PreCase { "nested", { { "main.xml", kConditional } }, { "X", "Y" },
            "r(a#other,b#no-modbus,c(d#outer,d#inner))", true },
        PreCase { "nested else", { { "main.xml", kConditional } }, { "X" },
            "r(a#other,b#no-modbus,c(d#outer,d#x-not-y))", true },
        PreCase { "names are exact", { { "main.xml", kConditional } }, { "modbus", "x" },
            "r(a#other,b#no-modbus,c)", true },
        PreCase { "include and nested include",
            { { "main.xml", R"(<r><?include "parts/params.xml"?><z/></r>)" },
                { "parts/params.xml",
                    R"(<parameters><?include 'enums.xml'?><?if A?><p id="a"/><?endif?></parameters>)" },
                { "parts/enums.xml", "<enums/>" } },
            { "A" }, "r(parameters(enums,p#a),z)", true },
        PreCase { "include skipped when inactive",
            { { "main.xml", R"(<r><?if A?><?include "missing.xml"?><?endif?></r>)" } }, {}, "r", true },
        PreCase { "case differs",
            { { "main.xml", R"(<r><?include "Sub\P.XML"?></r>)" }, { "sub/p.xml", "<p/>" } }, {}, "r(p)",
            true },
        PreCase { "include names a folder",
            { { "main.xml", R"(<r><?include "sub"?></r>)" }, { "sub/p.xml", "<p/>" } }, {}, "does not exist",
            false },
        PreCase { "backslash separator",
            { { "main.xml", R"(<r><?include "sub\p.xml"?></r>)" }, { "sub/p.xml", "<p/>" } }, {}, "r(p)",
            true },
        PreCase { "include climbs out", { { "main.xml", R"(<r><?include "../outside.xml"?></r>)" } }, {},
            "leaves", false },
        PreCase { "include climbs out later",
            { { "main.xml", R"(<r><?include "sub/../../outside.xml"?></r>)" } }, {}, "leaves", false },
        PreCase { "absolute include", { { "main.xml", R"(<r><?include "/etc/hostname"?></r>)" } }, {},
            "absolute", false },
        PreCase { "symbolic link out",
            { { "main.xml", R"(<r><?include "link.xml"?></r>)" }, { "link.xml", "->../outside.xml" } }, {},
            "leaves", false },
        PreCase { "include cycle",
            { { "main.xml", R"(<r><?include "a.xml"?></r>)" }, { "a.xml", R"(<a><?include "b.xml"?></a>)" },
                { "b.xml", R"(<b><?include "a.xml"?></b>)" } },
            {}, "include cycle", false },
        PreCase { "self include", { { "main.xml", R"(<r><?include "main.xml"?></r>)" } }, {}, "include cycle",
            false },
        PreCase { "missing include", { { "main.xml", R"(<r><?include "gone.xml"?></r>)" } }, {},
            "does not exist", false },
        PreCase { "broken include",
            { { "main.xml", "<r>\n<?include \"bad.xml\"?></r>" }, { "bad.xml", "<bad>" } }, {},
            "main.xml:2: in the include", false },
        PreCase { "entity in include",
            { { "main.xml", R"(<r><?include "e.xml"?></r>)" },
                { "e.xml", "<!DOCTYPE e [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><e>&x;</e>" } },
            {}, "entity", false },
        PreCase { "unquoted include", { { "main.xml", R"(<r><?include a.xml?></r>)" } }, {},
            "write the include", false },
        PreCase { "missing endif", { { "main.xml", "<r>\n<?if A?><a/></r>" } }, {},
            "main.xml:2: <?if?> without a matching <?endif?>", false },
        PreCase { "stray endif", { { "main.xml", "<r><?endif?></r>" } }, {}, "<?endif?> without", false },
        PreCase { "second else", { { "main.xml", "<r><?if A?><?else?><?else?><?endif?></r>" } }, {},
            "<?else?> without", false },
        PreCase { "across elements", { { "main.xml", "<r><a><?if A?></a><?endif?></r>" } }, {},
            "without a matching", false },
        PreCase {
            "two names", { { "main.xml", "<r><?if A B?><?endif?></r>" } }, {}, "exactly one name", false },
        PreCase {
            "root removed", { { "main.xml", "<?if A?><r/><?endif?>" } }, {}, "no root element", false }),
    [](const ::testing::TestParamInfo<PreCase>& info) {
        // Blanks and other signs are replaced because gtest accepts only letters, digits and
        // underscores: "self include" becomes "self_include". Case names must differ after this
        // step.
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

// The files form a straight chain without repeats, so the check for cycles cannot stop it and only
// a limit on the depth can.
TEST(XmlPreprocess, DeepIncludeChainIsBounded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int files = 40;
    for (int i = 0; i < files; ++i) {
        // main.xml includes f1.xml, and so on up to f39.xml, which includes nothing. That makes 39
        // nested includes, so the limit must stay below that number for this test to hold.
        const QByteArray next = i + 1 < files ? "<?include \"f" + QByteArray::number(i + 1) + ".xml\"?>" : "";
        ASSERT_TRUE(
            writeFile(dir.filePath(i == 0 ? QStringLiteral("main.xml") : QStringLiteral("f%1.xml").arg(i)),
                "<e>" + next + "</e>"));
    }
    CZelXml doc;
    EXPECT_FALSE(LoadXMLFileWithPreProcess(dir.filePath(QStringLiteral("main.xml")), doc, {}));
    EXPECT_TRUE(doc.LastError().contains(QLatin1String("nest deeper"))) << doc.LastError().toStdString();
}

// ---------------------------------------------------------------------------
// XSLT

TEST(XmlXslt, TransformsWithStringAndNodeParameters)
{
    CZelXml input;
    ASSERT_TRUE(input.Load(xmlData(QStringLiteral("template.xml"))));
    CZelXslt sheet;
    ASSERT_TRUE(sheet.Load(xmlData(QStringLiteral("columns.xsl")))) << sheet.LastError().toStdString();

    // The columns element lives in a document of its own, as the print command builds it.
    CZelXml columnsDoc;
    CZelXmlNode columns = columnsDoc.CreateDocument(QStringLiteral("columns"));
    CZelXmlNode col = columns.AppendChild("column");
    col.SetAttribute("name", QStringLiteral("ipa"));
    col.SetAttribute("caption", QStringLiteral("IPA"));
    // Assigning to col only points it at the next element; the first column stays in the tree.
    col = columns.AppendChild("column");
    col.SetAttribute("name", QStringLiteral("um"));
    col.SetAttribute("caption", QStringLiteral("Unit"));

    CZelXslParams params;
    params.AddNode(QStringLiteral("columns"), columns);
    // The value has both kinds of quote and markup signs. It must reach the sheet as plain text
    // without the caller quoting it for XPath, and the text output must show it unchanged.
    params.AddString(QStringLiteral("title"), QStringLiteral("it's \"quoted\" & <raw>"));
    QByteArray out;
    ASSERT_TRUE(sheet.Transform(input, out, params)) << sheet.LastError().toStdString();
    // The title comes first, then one line for each of two parameters, with the captions taken
    // from the node that was passed in. The second has no unit, which gives an empty value and not
    // a missing column.
    EXPECT_EQ(out, QByteArray("it's \"quoted\" & <raw>\nIPA=10;Unit=rpm;\nIPA=11;Unit=;\n"));

    // Without parameters the sheet's defaults apply; the compiled sheet is reusable.
    ASSERT_TRUE(sheet.Transform(input, out));
    // Nothing of the call before may linger: the title falls back to the sheet's own, and without
    // columns the two parameter lines are empty.
    EXPECT_EQ(out, QByteArray("untitled\n\n\n"));
}

TEST(XmlXslt, IncludesResolveBesideTheSheetAndMessagesDoNotFail)
{
    // Program data folders may hold blanks and non-ASCII letters.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The blank and the umlaut need escaping once the path serves as the base address of the
    // sheet. If that goes wrong, the relative href of the include no longer leads to the file
    // beside it.
    const QString folder = dir.filePath(QStringLiteral("Program Data \u00e4"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/main.xsl"),
        R"X(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="parts/name.xsl"/>
  <xsl:output method="text"/>
  <xsl:template match="/"><xsl:message>a note only</xsl:message><xsl:call-template name="name"/></xsl:template>
</xsl:stylesheet>)X"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/parts/name.xsl"),
        R"X(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template name="name"><xsl:value-of select="//deviceinfo/@name"/></xsl:template>
</xsl:stylesheet>)X"));
    CZelXml input;
    ASSERT_TRUE(input.Load(xmlData(QStringLiteral("template.xml"))));
    CZelXslt sheet;
    ASSERT_TRUE(sheet.Load(folder + QStringLiteral("/main.xsl"))) << sheet.LastError().toStdString();
    QByteArray out;
    ASSERT_TRUE(sheet.Transform(input, out)) << sheet.LastError().toStdString();
    // The message must neither make the transformation fail nor mix with its output.
    EXPECT_EQ(out, QByteArray("Pump drive"));
}

TEST(XmlXslt, ResultAsDocument)
{
    CZelXml input;
    ASSERT_TRUE(input.Load(xmlData(QStringLiteral("template.xml"))));
    CZelXml sheetDoc;
    ASSERT_TRUE(sheetDoc.Load(xmlData(QStringLiteral("to-xml.xsl"))));
    CZelXslt sheet;
    // Compiling must neither use up nor change the caller's document, as the end of the test reads
    // it again.
    ASSERT_TRUE(sheet.LoadFromDocument(sheetDoc)) << sheet.LastError().toStdString();
    CZelXml result;
    ASSERT_TRUE(sheet.Transform(input, result)) << sheet.LastError().toStdString();
    EXPECT_EQ(dump(result.GetRootNode()), QStringLiteral("report(row,row)"));
    EXPECT_EQ(result.GetRootNode().NodeAttribute("count"), QStringLiteral("2"));
    // The source document of the sheet is untouched and still usable.
    EXPECT_EQ(sheetDoc.GetRootNode().Name(), QStringLiteral("xsl:stylesheet"));
}

TEST(XmlXslt, RefusesBrokenAndHostileSheets)
{
    CZelXml input;
    ASSERT_TRUE(input.Load(xmlData(QStringLiteral("template.xml"))));

    CZelXslt broken;
    EXPECT_FALSE(broken.Load(xmlData(QStringLiteral("broken.xsl"))));
    EXPECT_TRUE(broken.LastError().contains(QLatin1String("broken.xsl"))) << broken.LastError().toStdString();
    QByteArray out;
    // A sheet that failed to load must refuse to transform instead of running on nothing.
    EXPECT_FALSE(broken.Transform(input, out));

    CZelXslt notASheet;
    // This file is well-formed XML and loads elsewhere as input, so the refusal has to come from
    // its not being a style sheet.
    EXPECT_FALSE(notASheet.Load(xmlData(QStringLiteral("template.xml"))));
    EXPECT_FALSE(notASheet.LastError().isEmpty());

    CZelXslt terminates;
    ASSERT_TRUE(terminates.LoadFromBuffer(
        R"X(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="/"><out/><xsl:message terminate="yes">no parameters here</xsl:message></xsl:template>
</xsl:stylesheet>)X"));
    // The sheet compiles and fails only while it runs, after some output has already been made.
    // The result must still count as a failure, with the sheet's own message as the error.
    EXPECT_FALSE(terminates.Transform(input, out));
    EXPECT_TRUE(terminates.LastError().contains(QLatin1String("no parameters here")))
        << terminates.LastError().toStdString();

    CZelXslt missing;
    EXPECT_FALSE(missing.Load(xmlData(QStringLiteral("no-such.xsl"))));
    EXPECT_FALSE(missing.LastError().isEmpty());

    CZelXslt entities;
    // A sheet is read under the same entity rules as any other document.
    EXPECT_FALSE(entities.Load(xmlData(QStringLiteral("external-entity.xml"))));
    EXPECT_TRUE(entities.LastError().contains(QLatin1String("entity"))) << entities.LastError().toStdString();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("written.txt"));
    CZelXslt writer;
    ASSERT_TRUE(writer.Load(xmlData(QStringLiteral("write-file.xsl")))) << writer.LastError().toStdString();
    CZelXslParams params;
    params.AddString(QStringLiteral("target"), target);
    // The sheet itself loads; it is the attempt to write a file that fails, and it must do so
    // before the target exists.
    EXPECT_FALSE(writer.Transform(input, out, params));
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_FALSE(writer.LastError().isEmpty());

    // document() may not reach the network.
    CZelXslt remote;
    ASSERT_TRUE(remote.LoadFromBuffer(
        R"X(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text"/>
  <xsl:template match="/">[<xsl:value-of select="count(document('http://127.0.0.1:9/x.xml')/*)"/>]</xsl:template>
</xsl:stylesheet>)X"));
    const bool remoteOk = remote.Transform(input, out);
    // Two outcomes are accepted. The transformation may fail, or document() may give an empty node
    // set, which counts as 0 and prints "[0]".
    EXPECT_TRUE(!remoteOk || out == "[0]") << out.constData();
}

TEST(XmlXslt, DocumentReadsLocalFilesSafely)
{
    // document() goes through the same parser: entities are refused there too.
    const QString evil = xmlData(QStringLiteral("external-entity.xml"));
    const QString plain = xmlData(QStringLiteral("doctype-plain.xml"));
    CZelXml input;
    ASSERT_TRUE(input.Load(xmlData(QStringLiteral("template.xml"))));
    CZelXslt sheet;
    ASSERT_TRUE(sheet.LoadFromBuffer(
        R"X(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text"/>
  <xsl:param name="file"/>
  <xsl:template match="/"><xsl:value-of select="document($file)//deviceinfo/@name"/></xsl:template>
</xsl:stylesheet>)X"));
    CZelXslParams params;
    params.AddString(QStringLiteral("file"), plain);
    QByteArray out;
    // Shows first that document() does work for a local file, so that the refusal further down
    // cannot come from the function being disabled.
    ASSERT_TRUE(sheet.Transform(input, out, params)) << sheet.LastError().toStdString();
    EXPECT_EQ(out, QByteArray("plain"));

    CZelXslParams evilParams;
    evilParams.AddString(QStringLiteral("file"), evil);
    const bool ok = sheet.Transform(input, out, evilParams);
    // The transformation may fail or go on without the document. What must not happen is a success
    // whose output holds the text behind the entity.
    EXPECT_FALSE(ok && out.contains("root:")) << out.constData();
}

} // namespace

// ---------------------------------------------------------------------------
// Streaming: the same refusals as a load, the texts and attributes as the
// tree gives them

namespace {

// Writes each callback as one line, so a single list comparison checks the depth, the order and
// the text together. A start reads like "2<a#id" and a gathered text like "2 a=[text]".
class RecordingStream final : public IXmlStreamHandler {
public:
    bool StartElement(
        int depth, const char* name, const std::function<QString(const char*)>& attribute) override
    {
        const QString id = attribute("id");
        // An absent attribute comes as a null string and an empty one as an empty string that is
        // not null. Testing isNull keeps them apart: the element b with an empty id gives "2<b#",
        // and c without one gives "2<c".
        events << QStringLiteral("%1<%2%3").arg(depth).arg(
            QString::fromUtf8(name), id.isNull() ? QString() : u'#' + id);
        // The return value asks for the text of this element; only then does ElementText follow
        // when the element ends.
        return wantText.contains(QString::fromUtf8(name));
    }
    void ElementText(int depth, const char* name, const QString& text) override
    {
        // The last two values go in with one arg call, so a "%2" inside the text is not taken for
        // a placeholder.
        events << QStringLiteral("%1 %2=[%3]").arg(depth).arg(QString::fromUtf8(name), text);
    }
    // Set by the test before streaming: the names of the elements whose text is wanted.
    QStringList wantText;
    QStringList events;
};

} // namespace

// Belongs to the same fixture as the load test, so the one list of documents above feeds both, and
// streaming cannot become more lenient than loading unnoticed.
TEST_P(XmlSafetyTest, StreamingRefusesTheSame)
{
    const SafetyCase& c = GetParam();
    const QString path = xmlData(QString::fromLatin1(c.file));
    RecordingStream handler;
    QString error;
    EXPECT_EQ(StreamXmlFile(path, handler, &error), c.accepted) << c.file << ": " << error.toStdString();
    if (!c.accepted) {
        EXPECT_TRUE(error.contains(QLatin1String(c.errorPart))) << error.toStdString();
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
    }
}

TEST(XmlStream, ElementsTextsAndAttributesAsTheTreeHasThem)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.xml"));
    // The text of a is put together from "one <1>", the CDATA piece with its blanks and the
    // "three" of its child, while the comment and the instruction add nothing. The reference
    // &#121; is the letter y, so its id reads "x & y".
    ASSERT_TRUE(writeFile(path,
        "<?xml version='1.0'?>\n<!-- c --><root id='r'>\n"
        "  <a id='x &amp; &#121;'>one &lt;1&gt;<![CDATA[ <two> ]]><!-- no --><?pi no?><b>three</b></a>\n"
        "  <b id=\"\">four</b>\n  <c/>\n</root>\n"));
    RecordingStream handler;
    // Both names are asked for, but the b inside a gives no text event of its own because a is
    // already gathering. The later b stands alone and does.
    handler.wantText = { QStringLiteral("a"), QStringLiteral("b") };
    QString error;
    ASSERT_TRUE(StreamXmlFile(path, handler, &error)) << error.toStdString();
    // The text of an element holds its children's text (as the tree's Text
    // does); an element inside one that gathers does not gather on its own.
    EXPECT_EQ(handler.events,
        QStringList(
            { "1<root#r", "2<a#x & y", "3<b", "2 a=[one <1> <two> three]", "2<b#", "2 b=[four]", "2<c" }));

    // Not well-formed: refused with the file and the line.
    const QString bad = dir.filePath(QStringLiteral("bad.xml"));
    ASSERT_TRUE(writeFile(bad, "<root>\n<a>\n</root>\n"));
    EXPECT_FALSE(StreamXmlFile(bad, handler, &error));
    EXPECT_TRUE(error.contains(bad + QStringLiteral(":3:"))) << error.toStdString();
    EXPECT_FALSE(StreamXmlFile(dir.filePath(QStringLiteral("none.xml")), handler, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("none.xml"))) << error.toStdString();
}

// A file made anew each time: whole or not at all, the old one kept on failure.
TEST(SafeFile, RegeneratedFileIsWholeOrTheOldOneStays)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.xml"));
    const QByteArray old = "<old/>\n";
    ASSERT_TRUE(writeFile(path, old));
    // Far more than the 64 bytes allowed below, so the first write must fail part-way.
    const QByteArray big(100000, 'x');
    QString error;
    {
        // Enclosed in its own block so that the limit is lifted before the files are read back.
        ScopedFileSizeLimit limit(64);
        ASSERT_TRUE(limit.ok());
        EXPECT_FALSE(WriteRegeneratedFile(path, big, &error));
    }
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_EQ(readFile(path), old);
    // No helper file may be left beside the report, neither after this failure nor after the
    // success at the end.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("report.xml") });

    // A missing folder is reported and not created, so a mistyped path does not leave new folders
    // behind.
    EXPECT_FALSE(WriteRegeneratedFile(dir.filePath(QStringLiteral("no/folder/report.xml")), big, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("no/folder/report.xml"))) << error.toStdString();

    ASSERT_TRUE(WriteRegeneratedFile(path, big, &error)) << error.toStdString();
    EXPECT_EQ(readFile(path), big);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("report.xml") });
}
