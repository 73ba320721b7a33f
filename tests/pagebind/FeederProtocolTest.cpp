// The feeder protocol: snapshots into the model, events, and the library's
// writes as coalesced commands with their marks.
#include "PagebindTestSupport.h"

#include "pagebind/FeederProtocol.h"

#include <QFile>
#include <QJsonDocument>

using namespace pagebind;
using namespace pagebind::testing;

namespace {

// Every single quote is replaced, so a message written this way cannot hold an apostrophe inside a
// value.
QByteArray json(const char* text)
{
    // Hand-written messages with single quotes, for legibility.
    return QByteArray(text).replace('\'', '"');
}

TEST(FeederProtocol, SnapshotOfTheStaticFeederGivesTheSameModel)
{
    for (const char* name : { "scan.htm", "nested.htm", "iframe.htm", "missing.htm" }) {
        SCOPED_TRACE(name);
        QFile file(pageData(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The tree is read once and goes into one model directly and into the other as JSON. A
        // difference between the two can then come only from writing or reading the snapshot, not
        // from parsing the page.
        const PageTree tree = ReadPageTree(file.readAll(), file.fileName(), pageFolder());
        PageModel direct;
        direct.Load(tree);
        PageModel fed;
        const protocol::Result r = protocol::Apply(fed, protocol::Snapshot(tree));
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.generation, fed.Generation());
        // The models are compared by their JSON form, so a field that DocumentsJson does not write
        // would not be noticed here.
        EXPECT_EQ(protocol::DocumentsJson(fed), protocol::DocumentsJson(direct));
    }
}

TEST(FeederProtocol, HandWrittenSnapshot)
{
    PageModel model;
    // Each parent is an index into the elements of its own page: parent 0 is the body. The second
    // of the three frames is marked missing.
    const protocol::Result r = protocol::Apply(model,
        json(
            "{'message':'snapshot','page':{'address':'file:///p/top.htm','elements':[{'tag':'HTML'},"
            "{'tag':'frameset','parent':0}],'frames':["
            "{'address':'file:///p/a.htm','elements':[{'tag':'body'},{'tag':'input','type':'TEXT','name':'a',"
            "'value':'1','parent':0}]},"
            "{'missing':true},"
            "{'address':'file:///p/b.htm','elements':[{'tag':'body'},{'tag':'select','name':'s','parent':0,"
            "'options':[{'value':'0','text':'Off'},{'value':'1','text':'On'}],'selected':1}]}]}}"));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // The missing frame takes no number either, so b.htm, the third frame, becomes document 1.
    ASSERT_EQ(model.DocumentCount(), 2); // the frames; the frameset has no body
    EXPECT_EQ(model.Document(0)->address, u"file:///p/a.htm");
    // The message says TEXT; the model holds the type in lower case.
    EXPECT_EQ(model.Element(0, 1)->type, u"text");
    // The message gives the selected option as an index. Index 1 is the option On, and its value
    // is the string 1.
    EXPECT_EQ(model.Element(1, 1)->selectValue(), u"1");

    CHtmlDocList docs;
    docs.Add(&model, nullptr);
    // The input is named a in the message, and a lookup by A still finds it.
    EXPECT_EQ(docs.GetDocument(0)->GetElement("A")->GetValue(), u"1");
    EXPECT_EQ(docs.GetDocument(1)->GetElement("s")->GetValue(), u"1");
}

TEST(FeederProtocol, BadMessagesAreRefusedWholeWithTheirReason)
{
    PageModel model;
    // The model starts with a good page of one document, so that a refused message has something
    // it could damage.
    LoadPageBytes(model, "<input name=kept>");
    const int generation = model.Generation();
    // The reasons are fragments of the error text. For nested faults they include the position,
    // such as page/frames/0 element 0, so a change in how positions are worded breaks these rows.
    const struct {
        QByteArray message;
        const char* reason; // part of the error text
    } rows[] = {
        { "{not json", "not JSON" },
        { "[1,2]", "not an object" },
        { json("{'message':'reload'}"), "\"reload\" is unknown" },
        { json("{'message':'snapshot'}"), "\"page\" is missing" },
        { json("{'message':'snapshot','page':{'elements':[{'name':'x'}]}}"),
            "element 0: \"tag\" is missing" },
        { json("{'message':'snapshot','page':{'elements':[{'tag':'select','selected':'2'}]}}"),
            "\"selected\" is not a whole number" },
        { json("{'message':'snapshot','page':{'elements':[{'tag':'input','checked':1}]}}"),
            "\"checked\" is not true or false" },
        { json("{'message':'snapshot','page':{'elements':[{'tag':'input','value':5}]}}"),
            "\"value\" is not a string" },
        { json("{'message':'snapshot','page':{'frames':[{'elements':[{'tag':'b','parent':1.5}]}]}}"),
            "page/frames/0 element 0: \"parent\"" },
        { json("{'message':'snapshot','page':{'elements':[{'tag':'select','options':[{'value':1}]}]}}"),
            "option 0: \"value\" is not a string" },
        { json("{'message':'event','document':0,'kind':'click'}"), "\"generation\" is missing" },
        { json("{'message':'event','generation':1,'document':0,'kind':'hover'}"), "unknown kind \"hover\"" },
        { json("{'message':'event','generation':1,'document':0,'kind':'keydown','key':'13'}"), "\"key\"" },
        { json("{'message':'event','generation':1,'document':0,'kind':'change','state':{'checked':'yes'}}"),
            "\"checked\"" },
    };
    // All rows go to the same model, one after the other. An unchanged generation shows that no
    // load took place, even for snapshots whose fault lies deep inside a frame.
    for (const auto& row : rows) {
        const protocol::Result r = protocol::Apply(model, row.message);
        EXPECT_FALSE(r.ok) << row.message.toStdString();
        EXPECT_TRUE(r.error.contains(QString::fromLatin1(row.reason))) << r.error.toStdString();
        EXPECT_EQ(model.Generation(), generation);
        EXPECT_EQ(model.DocumentCount(), 1);
    }
}

TEST(FeederProtocol, EventMessagesUpdateAndRoute)
{
    LoadedPage page;
    RecordingEvents events;
    ASSERT_TRUE(page.loadFile(QStringLiteral("controls.htm"), &events));
    const int edit = page.element("edit")->GetNode();
    // The generation and the node are taken from the loaded page, because an event with another
    // generation would not be delivered. The new value travels in the state of the event.
    const QByteArray change = QStringLiteral(
        "{\"message\":\"event\",\"generation\":%1,\"document\":0,\"element\":%2,\"kind\":\"change\","
        "\"state\":{\"value\":\"42\"}}")
                                  .arg(page.model.Generation())
                                  .arg(edit)
                                  .toUtf8();
    protocol::Result r = protocol::Apply(page.model, change);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_TRUE(r.delivered);
    // The page model took the value from the state, with no new snapshot.
    EXPECT_EQ(page.element("edit")->GetValue(), u"42");
    // The element is null here, so the event has no control to go to and only the document hears
    // it. Key 27 is Esc.
    const QByteArray key
        = QStringLiteral("{\"message\":\"event\",\"generation\":%1,\"document\":0,\"element\":null,"
                         "\"kind\":\"keydown\",\"key\":27}")
              .arg(page.model.Generation())
              .toUtf8();
    r = protocol::Apply(page.model, key);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // The change gives one call and none for the document, as it does not bubble. The key gives
    // only the call with the dash, which stands for no element.
    EXPECT_EQ(events.calls, (std::vector<std::string> { "OnChangeValue(EDIT)", "OnEsc(-)" }));
    // A stale event is valid protocol, but not delivered.
    r = protocol::Apply(page.model, json("{'message':'event','generation':0,'document':0,'kind':'click'}"));
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.delivered);
}

TEST(FeederProtocol, WritesBecomeCoalescedCommandsWithMarks)
{
    LoadedPage page;
    ASSERT_TRUE(page.loadFile(QStringLiteral("controls.htm")));
    int notified = 0;
    // Nothing takes the commands until TakeCommands below, so all the writes in between belong to
    // one batch and the listener may be called only once.
    page.model.SetCommandsListener([&] { ++notified; });
    const int edit = page.element("edit")->GetNode();
    // This is the node of the control named empty, not of the one named sel. The test fills its
    // option list itself.
    const int sel = page.element("empty")->GetNode();
    const int chk = page.element("chk")->GetNode();
    const int img = page.element("img")->GetNode();

    // The mark is a state of the model: it holds for every write that follows until it is set
    // again.
    page.model.SetWriteMark(CommandMark::Refresh);
    page.element("edit")->PutValue(QStringLiteral("1"));
    page.element("chk")->PutValue(QStringLiteral("ignored")); // no descriptor: no write
    // The checkbox is set directly, so this write needs no descriptor, unlike the PutValue before
    // it. It is the only write that keeps the refresh mark in the batch, since the others are
    // repeated under the explicit one.
    static_cast<CHtmlCheckbox*>(page.element("chk"))->SetChecked(true);
    page.element("empty")->InsertValue(0, QStringLiteral("Off"));
    page.model.SetWriteMark(CommandMark::Explicit);
    // Both inserts end in one options command that carries the full list. The first was made under
    // refresh and the second under explicit, and the later mark stands.
    page.element("empty")->InsertValue(1, QStringLiteral("On"));
    page.element("empty")->PutValue(int32_t(1));
    page.element("edit")->PutValue(QStringLiteral("2")); // the last value wins, at its place
    // The colour is another property of the same element, so it gets its own command and does not
    // replace the value. 0xFF0000 is sent as #ff0000.
    page.element("edit")->SetTextColor(0xFF0000);
    page.element("img")->PutValue(QStringLiteral("on.gif"));
    EXPECT_EQ(notified, 1); // once per batch

    // A write shows at once to a later read.
    EXPECT_EQ(page.element("edit")->GetValue(), u"2");
    // The value 1 selected the second option, and the read gives that option's value back as text.
    EXPECT_EQ(page.element("empty")->GetValue(), u"1");

    // Taking the commands also empties the queue, which the check after the comparison relies on.
    const std::vector<PageCommand> commands = page.model.TakeCommands();
    const QJsonDocument batch
        = QJsonDocument::fromJson(protocol::CommandBatch(page.model.Generation(), commands));
    // The expected address is read back from the page, so the test does not fix how on.gif is
    // turned into a source.
    const QString src = page.element("img")->GetValue();
    // The edit's value was written first, yet it stands fourth, after checked, options and
    // selected: a repeated write moves to the place of the last one. The quotes are replaced after
    // the arguments are filled in, so an apostrophe in the source address would spoil this text.
    const QByteArray expected = QStringLiteral(
        "{'message':'commands','generation':%1,'commands':["
        "{'document':0,'element':%2,'property':'checked','value':true,'mark':'refresh'},"
        "{'document':0,'element':%3,'property':'options','value':[{'value':'0','text':'Off'},"
        "{'value':'1','text':'On'}],'mark':'explicit'},"
        "{'document':0,'element':%3,'property':'selected','value':1,'mark':'explicit'},"
        "{'document':0,'element':%4,'property':'value','value':'2','mark':'explicit'},"
        "{'document':0,'element':%4,'property':'color','value':'#ff0000','mark':'explicit'},"
        "{'document':0,'element':%5,'property':'src','value':'%6','mark':'explicit'}]}")
                                    .arg(page.model.Generation())
                                    .arg(chk)
                                    .arg(sel)
                                    .arg(edit)
                                    .arg(img)
                                    .arg(src)
                                    .toUtf8()
                                    .replace('\'', '"');
    // Parsed documents are compared, so spacing and the order of keys do not matter, while the
    // order of the commands does.
    EXPECT_EQ(batch, QJsonDocument::fromJson(expected)) << batch.toJson().toStdString();
    EXPECT_FALSE(page.model.HasCommands());

    // A new page drops what the old one left.
    page.element("edit")->PutValue(QStringLiteral("3"));
    // Commands name their elements by number within a page. Left in the queue, this write would be
    // aimed at whatever has that number in the new page.
    LoadPageBytes(page.model, "<p>");
    EXPECT_FALSE(page.model.HasCommands());
}

} // namespace
