// Page events through the sinks to the host's events interface, against a
// recording host.
#include "PagebindTestSupport.h"

using namespace pagebind;
using namespace pagebind::testing;
using Calls = std::vector<std::string>;

namespace {

class EventRouting : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(page.loadFile(QStringLiteral("controls.htm"), &events)); }
    int node(const char* name) { return page.element(name)->GetNode(); }

    RecordingEvents events;
    LoadedPage page;
};

TEST_F(EventRouting, BubblingEventsReachTheControlThenTheDocument)
{
    inject::Click(page.model, 0, node("btn"));
    inject::MouseDown(page.model, 0, node("img"));
    inject::MouseUp(page.model, 0, node("img"));
    inject::DblClick(page.model, 0, node("edit"));
    EXPECT_EQ(events.calls,
        (Calls { "OnClick(btn)", "OnClick(-)", "OnMouseDown(IMG)", "OnMouseDown(-)", "OnMouseUp(IMG)",
            "OnMouseUp(-)", "OnDblClick(EDIT)", "OnDblClick(-)" }));
}

TEST_F(EventRouting, FocusBlurChangeComeOnceWithTheElement)
{
    inject::Focus(page.model, 0, node("edit"));
    inject::Input(page.model, 0, node("edit"), QStringLiteral("12"));
    inject::Change(page.model, 0, node("edit"), QStringLiteral("12"));
    inject::Blur(page.model, 0, node("edit"));
    page.model.Deliver(PageEvent { page.model.Generation(), 0, node("sel"), dispid::Select, {}, {} });
    EXPECT_EQ(events.calls,
        (Calls { "OnSetFocus(EDIT)", "OnChangeValue(EDIT)", "OnKillFocus(EDIT)", "OnSelectValue(SEL)" }));
    // The state came with the event: a read in the handler sees it.
    EXPECT_EQ(page.element("edit")->GetValue(), u"12");
}

TEST_F(EventRouting, KeyCodes)
{
    const struct {
        int32_t id;
        int32_t key;
        Calls calls;
    } rows[] = {
        { dispid::KeyDown, 8, { "OnAlphaKey(EDIT,8)", "OnAlphaKey(-,8)" } },
        { dispid::KeyDown, 9, { "OnKeyMove(EDIT,9)", "OnKeyMove(-,9)" } },
        { dispid::KeyDown, 13, { "OnEnter(EDIT)", "OnEnter(-)" } },
        { dispid::KeyDown, 17, {} }, // Ctrl alone
        { dispid::KeyDown, 18, {} }, // the Menu key alone
        { dispid::KeyDown, 27, { "OnEsc(EDIT)", "OnEsc(-)" } },
        { dispid::KeyDown, 33, { "OnKeyMove(EDIT,33)", "OnKeyMove(-,33)" } },
        { dispid::KeyDown, 34, { "OnKeyMove(EDIT,34)", "OnKeyMove(-,34)" } },
        { dispid::KeyDown, 35, { "OnKeyMove(EDIT,35)", "OnKeyMove(-,35)" } },
        { dispid::KeyDown, 36, { "OnAlphaKey(EDIT,36)", "OnAlphaKey(-,36)" } }, // Home is no move
        { dispid::KeyDown, 37, { "OnKeyMove(EDIT,37)", "OnKeyMove(-,37)" } },
        { dispid::KeyDown, 38, { "OnKeyMove(EDIT,38)", "OnKeyMove(-,38)" } },
        { dispid::KeyDown, 39, { "OnKeyMove(EDIT,39)", "OnKeyMove(-,39)" } },
        { dispid::KeyDown, 40, { "OnKeyMove(EDIT,40)", "OnKeyMove(-,40)" } },
        { dispid::KeyDown, 65, { "OnAlphaKey(EDIT,65)", "OnAlphaKey(-,65)" } },
        { dispid::KeyUp, 8, { "OnAlphaKey(EDIT,8)", "OnAlphaKey(-,8)" } }, // Backspace also on key up
        { dispid::KeyUp, 65, {} },
        { dispid::KeyPress, 65, { "OnKeyPress(EDIT)", "OnKeyPress(-)" } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "dispid " << row.id << " key " << row.key);
        events.calls.clear();
        inject::Key(page.model, 0, node("edit"), row.id, row.key);
        EXPECT_EQ(events.calls, row.calls);
    }
    // A key event without a key code ("no event object") routes nothing.
    events.calls.clear();
    page.model.Deliver(PageEvent { page.model.Generation(), 0, node("edit"), dispid::KeyDown, {}, {} });
    EXPECT_TRUE(events.calls.empty());
}

TEST_F(EventRouting, MouseMovesAreNeverRouted)
{
    EXPECT_FALSE(inject::MouseMove(page.model, 0, node("btn")));
    EXPECT_TRUE(events.calls.empty());
}

TEST_F(EventRouting, UnwrappedElementsReachOnlyTheDocument)
{
    const int div = node("pre") + 1;
    inject::Click(page.model, 0, div);
    inject::Change(page.model, 0, div, QStringLiteral("x")); // not the document's kind: nobody
    // A hidden input has no sink either.
    const int hidden = page.doc()->GetHiddenElement(0)->GetNode();
    inject::Click(page.model, 0, hidden);
    EXPECT_EQ(events.calls, (Calls { "OnClick(-)", "OnClick(-)" }));
}

TEST_F(EventRouting, AnOptionsClickReachesItsSelect)
{
    LoadedPage other;
    RecordingEvents recorded;
    other.loadBytes("<select name=s><option value=1>one</option></select>", &recorded);
    int option = -1;
    for (size_t i = 0; i < other.model.Document(0)->elements.size(); ++i)
        if (other.model.Document(0)->elements[i].tag == u"option")
            option = int(i);
    ASSERT_GE(option, 0);
    inject::Click(other.model, 0, option);
    EXPECT_EQ(recorded.calls, (Calls { "OnClick(S)", "OnClick(-)" }));
}

TEST_F(EventRouting, NoEventsInterfaceRoutesNothing)
{
    LoadedPage quiet;
    ASSERT_TRUE(quiet.loadFile(QStringLiteral("controls.htm"), nullptr));
    EXPECT_TRUE(inject::Click(quiet.model, 0, quiet.element("btn")->GetNode()));
    // Nothing to observe but that it did not crash; the host set later hears.
    quiet.doc()->SetIntf(&events);
    inject::Click(quiet.model, 0, quiet.element("btn")->GetNode());
    EXPECT_EQ(events.calls, (Calls { "OnClick(btn)", "OnClick(-)" }));
}

TEST_F(EventRouting, EventsOfAnOlderGenerationAreDropped)
{
    const int old = page.model.Generation();
    const int btn = node("btn");
    ASSERT_TRUE(page.loadFile(QStringLiteral("controls.htm"), &events));
    EXPECT_FALSE(page.model.Deliver(PageEvent { old, 0, btn, dispid::Click, {}, {} }));
    EXPECT_FALSE(page.model.Deliver(PageEvent { page.model.Generation(), 7, btn, dispid::Click, {}, {} }));
    EXPECT_TRUE(events.calls.empty());
}

TEST_F(EventRouting, AnEventDuringAHandlerComesAfterIt)
{
    // The host's Enter handler opens a message box: its nested event loop
    // lets the browser deliver a blur, which must wait for the handler.
    bool nested = false;
    events.during = [&](const std::string& call) {
        if (call == "OnEnter(EDIT)" && !nested) {
            nested = true;
            inject::Blur(page.model, 0, node("edit"));
            events.calls.push_back("handler ends");
        }
    };
    inject::Key(page.model, 0, node("edit"), dispid::KeyDown, 13);
    EXPECT_EQ(events.calls, (Calls { "OnEnter(EDIT)", "handler ends", "OnEnter(-)", "OnKillFocus(EDIT)" }));
}

TEST_F(EventRouting, TeardownDuringAHandlerWaitsForIt)
{
    // A click's handler changes the page: the list empties at once for the
    // host, but the wrapper and document under the handler live to its end.
    CHtmlElement* clicked = nullptr;
    events.during = [&](const std::string& call) {
        if (call != "OnClick(btn)")
            return;
        clicked = page.element("btn");
        page.docs.RemoveAll();
        EXPECT_EQ(page.docs.GetDocNum(), 0);
        EXPECT_EQ(clicked->GetName(), u"btn"); // still alive (ASan would tell otherwise)
        EXPECT_EQ(clicked->GetOwner()->GetElement("btn"), clicked);
    };
    inject::Click(page.model, 0, node("btn"));
    // The document's half of the bubbling pair goes nowhere: its sink left.
    EXPECT_EQ(events.calls, (Calls { "OnClick(btn)" }));

    // A new Add in a handler: the new page's wrappers answer at once.
    ASSERT_TRUE(page.loadFile(QStringLiteral("controls.htm"), &events));
    events.calls.clear();
    events.during = [&](const std::string& call) {
        if (call == "OnClick(btn)")
            page.docs.Add(&page.model, &events);
    };
    inject::Click(page.model, 0, node("btn"));
    EXPECT_EQ(page.docs.GetDocNum(), 1);
    EXPECT_NE(page.doc()->GetElement("btn"), nullptr);
}

TEST_F(EventRouting, FocusFalseDoesNothingAndSetFocusTakesItOnce)
{
    inject::Focus(page.model, 0, node("edit"));
    page.model.TakeCommands();
    page.element("edit")->Focus(false);
    EXPECT_FALSE(page.model.HasCommands());
    page.element("edit")->Focus(true);
    const auto selects = page.model.TakeCommands();
    ASSERT_EQ(selects.size(), 1u);
    EXPECT_EQ(selects[0].kind, CommandKind::SelectText);

    // The focus is taken from the field that has it, once.
    page.doc()->SetFocus(page.element("btn"));
    EXPECT_FALSE(page.model.HasCommands());
    page.doc()->SetFocus(page.element("edit"));
    page.doc()->SetFocus(page.element("edit"));
    const auto blurs = page.model.TakeCommands();
    ASSERT_EQ(blurs.size(), 1u);
    EXPECT_EQ(blurs[0].kind, CommandKind::Blur);
    EXPECT_EQ(blurs[0].element, node("edit"));
}

} // namespace
