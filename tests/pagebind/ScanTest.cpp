// The DOM scan and the frame walk, on fixture pages read by the static feeder.
#include "PagebindTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <utility>

using namespace pagebind;
using namespace pagebind::testing;

namespace {

std::vector<std::pair<int, std::string>> controls(const CHtmlDocument* d)
{
    std::vector<std::pair<int, std::string>> out;
    for (int i = 0; i < d->GetElementNum(); ++i)
        out.emplace_back(d->GetElement(i)->GetCtrlType(), d->GetElement(i)->GetName().toStdString());
    return out;
}

// The first control's name of each document, in list order.
std::vector<std::string> firstNames(const CHtmlDocList& docs)
{
    std::vector<std::string> out;
    for (int i = 0; i < docs.GetDocNum(); ++i) {
        const CHtmlDocument* d = docs.GetDocument(i);
        out.push_back(
            d->GetElementNum() > 0 ? d->GetElement(0)->GetName().toStdString() : std::string("(none)"));
    }
    return out;
}

TEST(PageScan, EveryKindInDocumentOrderWithItsName)
{
    LoadedPage page;
    ASSERT_TRUE(page.loadFile(QStringLiteral("scan.htm")));
    ASSERT_EQ(page.docs.GetDocNum(), 1);
    const CHtmlDocument* d = page.doc();
    // Inputs without a type, in capitals or of an unknown type are text
    // inputs; submit, reset, file and number inputs, divs, textareas and
    // unknown tags are not wrapped. Buttons and titles keep their names.
    const std::vector<std::pair<int, std::string>> expected = {
        { HTML_CTRL_TITLE, "Drive Settings" },
        { HTML_CTRL_INPUTTEXT, "SPEED_REF" },
        { HTML_CTRL_INPUTTEXT, "NOTYPE" },
        { HTML_CTRL_INPUTTEXT, "SECRET" },
        { HTML_CTRL_INPUTTEXT, "ODD" },
        { HTML_CTRL_BUTTON, "Apply" },
        { HTML_CTRL_CHECKBOX, "MOTOR_ON" },
        { HTML_CTRL_RADIO, "DIR" },
        { HTML_CTRL_RADIO, "DIR" },
        { HTML_CTRL_IMAGE, "PIC" },
        { HTML_CTRL_SELECT, "MODE" },
        { HTML_CTRL_IMAGE, "LAMP" },
        { HTML_CTRL_PRE, "STATUS_TEXT" },
        { HTML_CTRL_OBJECT, "PLUGIN" },
    };
    EXPECT_EQ(controls(d), expected);

    ASSERT_EQ(d->GetHiddenNum(), 2);
    EXPECT_EQ(d->GetHiddenElement(0)->GetName(), u"SPEED_REF");
    EXPECT_EQ(d->GetHiddenElement(0)->GetValue(), u"PAR=100,TYPE=W");
    // Two hidden inputs of one name: the lookup finds the first.
    EXPECT_EQ(d->GetHiddenElement("Speed_Ref"), d->GetHiddenElement(0));
    EXPECT_EQ(d->GetHiddenElement(2), nullptr);
    EXPECT_EQ(d->GetHiddenElement(-1), nullptr);

    // Lookups compare upper-cased, whatever case the name was written in.
    EXPECT_EQ(d->GetElement("speed_ref"), d->GetElement(1));
    EXPECT_EQ(d->GetElement("APPLY"), d->GetElement(5));
    EXPECT_EQ(d->GetElement("notes"), nullptr);
    EXPECT_EQ(d->GetElement(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(d->GetElement(-1), nullptr);
    EXPECT_EQ(d->GetElement(d->GetElementNum()), nullptr);
}

TEST(PageScan, StateAsTheBrowserReportsIt)
{
    LoadedPage page;
    ASSERT_TRUE(page.loadFile(QStringLiteral("scan.htm")));
    const CHtmlDocument* d = page.doc();
    EXPECT_EQ(d->GetElement("speed_ref")->GetValue(), u"12");
    EXPECT_EQ(d->GetElement("motor_on")->GetValue(), u""); // unchecked
    EXPECT_EQ(static_cast<CHtmlRadio*>(d->GetElement(7))->IsChecked(), 1);
    EXPECT_EQ(static_cast<CHtmlRadio*>(d->GetElement(8))->IsChecked(), 0);
    // An option without a value has its text, stripped and collapsed.
    const PageElement* mode = page.model.Element(0, d->GetElement("mode")->GetNode());
    ASSERT_EQ(mode->options.size(), 3u);
    EXPECT_EQ(mode->options[2], (PageOption { QStringLiteral("Fast mode"), QStringLiteral("Fast mode") }));
    EXPECT_EQ(d->GetElement("mode")->GetValue(), u"1");
    // Sources resolved against the document's address.
    const QString folder = QUrl::fromLocalFile(pageFolder() + u'/').toString(QUrl::FullyEncoded);
    EXPECT_EQ(d->GetElement("lamp")->GetValue(), folder + QStringLiteral("img/off.gif"));
    EXPECT_EQ(d->GetElement("pic")->GetValue(), folder + QStringLiteral("img/on.gif"));
    // PRE's inner text: the line break after <pre> dropped, <br> a break.
    const PageElement* pre = page.model.Element(0, d->GetElement("status_text")->GetNode());
    EXPECT_EQ(pre->text, u"Ready\nIdle");
    EXPECT_TRUE(page.model.Document(0)->hasBody);
}

TEST(PageScan, FrameWalkOrder)
{
    const struct {
        const char* page;
        std::vector<std::string> documents; // first control of each
    } rows[] = {
        { "controls.htm", { "Controls" } }, // no frames: one document
        { "frameset.htm", { "A1", "B1" } }, // a frameset gives its frames only
        { "iframe.htm", { "A1", "OUTER" } }, // inline frames first, then the page with its body
        { "nested.htm", { "A1", "B1", "C1" } }, // nested framesets; "..\" and case fallback
        { "missing.htm", { "A1" } }, // a missing frame and one outside the folder are skipped
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.page);
        LoadedPage page;
        ASSERT_TRUE(page.loadFile(QString::fromLatin1(row.page)));
        EXPECT_EQ(firstNames(page.docs), row.documents);
    }
}

TEST(PageScan, FramesNestAtMostEightDeep)
{
    LoadedPage page;
    ASSERT_TRUE(page.loadFile(QStringLiteral("loop.htm")));
    // The page and eight levels of itself, innermost first.
    EXPECT_EQ(page.docs.GetDocNum(), 1 + kMaxFrameDepth);
}

TEST(PageScan, FramesNeedABaseFolder)
{
    QFile file(pageData(QStringLiteral("frameset.htm")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    PageModel model;
    // Without a base folder no frame is read: the frameset gives nothing.
    LoadPageBytes(model, file.readAll(), pageData(QStringLiteral("frameset.htm")), {});
    EXPECT_EQ(model.DocumentCount(), 0);
}

TEST(PageScan, PageWithoutControlsGivesAnEmptyDocument)
{
    LoadedPage page;
    page.loadBytes("<p>nothing to bind</p>");
    ASSERT_EQ(page.docs.GetDocNum(), 1);
    EXPECT_EQ(page.doc()->GetElementNum(), 0);
    EXPECT_EQ(page.doc()->GetHiddenNum(), 0);
}

TEST(PageScan, MissingPageIsToldAndLeavesTheModel)
{
    PageModel model;
    LoadPageBytes(model, "<input name=kept>");
    const int generation = model.Generation();
    QString error;
    EXPECT_FALSE(LoadPageFile(model, pageData(QStringLiteral("no-such-page.htm")), pageFolder(), &error));
    EXPECT_TRUE(error.contains(u"no-such-page.htm")) << error.toStdString();
    EXPECT_EQ(model.Generation(), generation);
    EXPECT_EQ(model.DocumentCount(), 1);
}

TEST(PageScan, EncodingsReadAsABrowserDoes)
{
    const struct {
        QByteArray bytes;
        const char16_t* value;
    } rows[] = {
        { QByteArray("<input name=t value=\"Gr\xc3\xbc\xc3\x9f"
                     "e\">"),
            u"Gr\u00fc\u00dfe" }, // UTF-8
        { QByteArray("<input name=t value=\"Gr\xfc\xdf"
                     "e \x80\">"),
            u"Gr\u00fc\u00dfe \u20ac" }, // windows-1252
        { QByteArray("\xef\xbb\xbf<input name=t value=\"\xc3\xa9\">"), u"\u00e9" }, // UTF-8 with BOM
    };
    for (const auto& row : rows) {
        LoadedPage page;
        page.loadBytes(row.bytes);
        ASSERT_NE(page.doc()->GetElement("t"), nullptr);
        EXPECT_EQ(page.doc()->GetElement("t")->GetValue(), QString::fromUtf16(row.value));
    }
}

TEST(PageScan, NamesUpperCasedByUnicodeNotTheLocale)
{
    LoadedPage page;
    page.loadBytes(
        QString::fromUtf16(u"<input name=\"stra\u00dfe_i\"><input type=button name=\"b\u00e9\">").toUtf8());
    // One rule for constructors and lookups: "ß" becomes "SS", "i" "I".
    EXPECT_EQ(page.doc()->GetElement(0)->GetName(), u"STRASSE_I");
    EXPECT_EQ(page.doc()->GetElement(QString::fromUtf16(u"Stra\u00dfe_I")), page.doc()->GetElement(0));
    EXPECT_EQ(page.doc()->GetElement(QString::fromUtf16(u"B\u00c9")), page.doc()->GetElement(1));
    EXPECT_EQ(page.doc()->GetElement(1)->GetName(), QString::fromUtf16(u"b\u00e9")); // a button keeps it
}

TEST(PageScan, WrapperOfAnotherKindIsAFailedQuery)
{
    LoadedPage page;
    ASSERT_TRUE(page.loadFile(QStringLiteral("controls.htm")));
    CHtmlDocument* d = page.doc();
    const int plain = d->GetElement("pre")->GetNode() + 1; // the div
    ASSERT_EQ(page.model.Element(0, plain)->tag, u"div");
    CHtmlInputText wrongKind(d, plain);
    CHtmlSelect outOfRange(d, 9999);
    CHtmlCheckbox noOwner(nullptr, 0);
    for (CHtmlElement* e : std::initializer_list<CHtmlElement*> { &wrongKind, &outOfRange, &noOwner }) {
        EXPECT_EQ(e->GetCtrlType(), HTML_CTRL_NONE);
        EXPECT_EQ(e->GetName(), u"");
        e->PutValue(QStringLiteral("x"));
        e->PutValue(int32_t(3));
        int32_t v = 42;
        EXPECT_FALSE(e->GetValue(v));
        EXPECT_EQ(v, 42);
    }
    EXPECT_EQ(outOfRange.GetOptionsNum(), 1);
    EXPECT_EQ(noOwner.IsChecked(), 0);
    EXPECT_FALSE(page.model.HasCommands());
    // No sink: an event on the div reaches nobody.
    RecordingEvents events;
    d->SetIntf(&events);
    inject::Change(page.model, 0, plain, QStringLiteral("1"));
    EXPECT_TRUE(events.calls.empty());
}

TEST(PageScan, WrappersOfAReplacedPageDoNothing)
{
    LoadedPage page;
    ASSERT_TRUE(page.loadFile(QStringLiteral("controls.htm")));
    CHtmlElement* edit = page.element("edit");
    LoadPageBytes(page.model, "<input name=edit value=new>");
    // The old wrapper must not read or write the new page's element.
    EXPECT_EQ(edit->GetValue(), u"");
    edit->PutValue(QStringLiteral("old"));
    for (const PageElement& e : page.model.Document(0)->elements)
        EXPECT_NE(e.value, u"old") << e.tag.toStdString();
    EXPECT_FALSE(page.model.HasCommands());
}

} // namespace

namespace {

TEST(PageScan, TagsAndAttributesInAnyCase)
{
    LoadedPage page;
    page.loadBytes("<INPUT NAME=Box TYPE=CheckBox VALUE=5 CHECKED><SELECT Name=s><OPTION Value=1 SELECTED>a"
                   "<OPTION VALUE=2>b</SELECT>");
    CHtmlElement* box = page.doc()->GetElement("box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetCtrlType(), HTML_CTRL_CHECKBOX);
    EXPECT_EQ(box->GetValue(), u"5"); // checked: its value
    EXPECT_EQ(page.element("s")->GetValue(), u"1");
}

} // namespace
