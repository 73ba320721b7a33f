// The document's automation object and the pages, as the program wires them
// (uiweb::MakeProgramPageView): the template's script calls a function of
// the page the view shows (CallFunction "HTML::"), that page calls the very
// same object back through window.external, and the script opens an HTML
// dialog whose local page reaches the object too, then closes it; the
// page's read all and write all raise the template's bulk events.
#include "../app/AppTestSupport.h"
#include "BrowserTestSupport.h"

#include "app/QVNInterface.h"
#include "ui/web/HtmlDialog.h"
#include "ui/web/HtmlPageView.h"
#include "ui/web/ProgramPages.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QWebEngineScript>

#include <functional>

namespace {

using namespace apptest;
namespace sc = ulvek::script;
using Result = CQVNomiraApp::StartResult;

using browsertest::evaluate;
using browsertest::kWaitMs;
using browsertest::waitUntil;

const char* kTemplateScript = R"JS(
function viaPage(a, b) { return app.CallFunction("HTML::sum", [a, b]); }
function pageAsksTheObject() { return app.CallFunction("HTML::docName"); }
function openDialog(url) { return app.OpenHTMLDialog(url, 320, 240, false); }
function closeDialog(id) { app.CloseHTMLDialog(id); return 1; }
var heard = [];
var veto = false;
function OnBeforeReadAll() { heard.push("beforeRead"); return !veto; }
function OnAfterReadAll(ok) { heard.push("afterRead " + (ok ? 1 : 0)); }
function OnBeforeWriteAll() { heard.push("beforeWrite"); return !veto; }
function OnAfterWriteAll(ok) { heard.push("afterWrite " + (ok ? 1 : 0)); }
function takeHeard() { var h = heard.join(","); heard = []; return h; }
function setVeto(v) { veto = v != 0; return 1; }
)JS";

const char* kPage = "<html><head><title>Automation</title><script>"
                    "function sum(a, b) { return a * 10 + b; }"
                    "function docName() { return window.external.GetDocumentName(); }"
                    "</script></head><body><form><input id=f></form></body></html>";

class PagesAutomation : public AppWorld {
protected:
    void SetUp() override
    {
        AppWorld::SetUp();
        const QString folder = path("root/Catalog/Ulvek/ULV400/");
        QByteArray text = readAll(folder + "ULV400.qvt");
        text.replace(
            "<options>", "<options>\n      <option name=\"SCRIPT\" filename=\"pages.js\" lang=\"JS\"/>");
        ASSERT_TRUE(writeAll(folder + "ULV400.qvt", text));
        ASSERT_TRUE(writeAll(folder + "pages.js", kTemplateScript));
        ASSERT_TRUE(writeAll(folder + "automation.htm", kPage));
        ASSERT_TRUE(writeAll(folder + "dialog.htm", kPage));
        ASSERT_EQ(start({}), Result::Interactive) << qPrintable(m_app->StartError());
        m_app->SetConnectOnOpen(false);
        doc = m_app->OpenDocumentFile(path("root/Samples/PumpStation.uln"));
        ASSERT_NE(doc, nullptr);
        object = m_app->GetInterfaceObject();
        ASSERT_NE(object, nullptr);
        view.reset(static_cast<uiweb::CHtmlPageView*>(uiweb::MakeProgramPageView(*m_app, *doc, nullptr)));
        view->resize(400, 300);
        view->show();
        pagePath = folder + "automation.htm";
    }
    void TearDown() override
    {
        if (doc)
            doc->Menus().CloseHtmlDialogs();
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        object.reset();
        AppWorld::TearDown();
    }

    void showPage()
    {
        QSignalSpy bound(view.get(), &uiweb::CHtmlPageView::pageBound);
        view->Navigate(QUrl::fromLocalFile(pagePath));
        ASSERT_TRUE(bound.wait(kWaitMs));
    }

    // CallFunction of the document's object, as scripts, pages and bus
    // clients reach it.
    sc::HRESULT callFunction(const QString& name, const std::vector<Variant>& args, Variant& result)
    {
        QString message;
        return sc::InvokeMember(*object, automation::FindMember(89)->info, sc::InvokeKind::Method,
            { Variant(name), Variant(args) }, result, message);
    }

    CQVNomiraDoc* doc = nullptr;
    std::shared_ptr<CQVNInterface> object;
    std::unique_ptr<uiweb::CHtmlPageView> view;
    QString pagePath;
};

TEST_F(PagesAutomation, TheTemplateScriptCallsThePageWhichCallsTheObjectBack)
{
    Variant result;
    // No page on show yet: a program error.
    EXPECT_EQ(callFunction("HTML::sum", { Variant(int32_t(4)), Variant(int32_t(2)) }, result), sc::E_FAIL);

    showPage();
    EXPECT_EQ(callFunction("HTML::sum", { Variant(int32_t(4)), Variant(int32_t(2)) }, result), sc::S_OK);
    EXPECT_EQ(result.toInt(), 42);
    // From the template's script, arguments in script order.
    ASSERT_EQ(callFunction("viaPage", { Variant(int32_t(1)), Variant(int32_t(2)) }, result), sc::S_OK);
    EXPECT_EQ(result.toInt(), 12);
    // The page answers with what it asked of window.external: the same
    // document's object, while the program waits for the page.
    ASSERT_EQ(callFunction("pageAsksTheObject", {}, result), sc::S_OK);
    EXPECT_EQ(result, Variant(doc->GetTitle()));

    // A function the page lacks fails; the prefix is case-sensitive (the
    // template's script has no "html::sum").
    EXPECT_EQ(callFunction("HTML::nothere", {}, result), sc::E_FAIL);
    EXPECT_TRUE(sc::Failed(callFunction("html::sum", { Variant(int32_t(1)), Variant(int32_t(2)) }, result)));

    // A web page of the view is no page of the template: nothing is called.
    view->Navigate(QUrl(QStringLiteral("about:blank")));
    ASSERT_TRUE(waitUntil([&] { return view->Page()->url().scheme() == QLatin1String("about"); }));
    EXPECT_EQ(callFunction("HTML::sum", { Variant(int32_t(4)), Variant(int32_t(2)) }, result), sc::E_FAIL);
}

TEST_F(PagesAutomation, ThePagesReadAllAndWriteAllRaiseTheTemplatesBulkEvents)
{
    showPage();
    Variant heard;
    view->ReadPageAll();
    view->WritePageAll();
    ASSERT_EQ(callFunction("takeHeard", {}, heard), sc::S_OK);
    EXPECT_EQ(heard.toString().toStdString(), "beforeRead,afterRead 1,beforeWrite,afterWrite 1");

    // A before-event that says no stops the run; the after-event says it
    // did not complete.
    Variant ignored;
    ASSERT_EQ(callFunction("setVeto", { Variant(int32_t(1)) }, ignored), sc::S_OK);
    view->ReadPageAll();
    view->WritePageAll();
    ASSERT_EQ(callFunction("takeHeard", {}, heard), sc::S_OK);
    EXPECT_EQ(heard.toString().toStdString(), "beforeRead,afterRead 0,beforeWrite,afterWrite 0");
}

TEST_F(PagesAutomation, TheScriptOpensADialogWhosePageReachesTheObjectAndClosesIt)
{
    Variant result;
    ASSERT_EQ(callFunction("openDialog", { Variant(QStringLiteral("dialog.htm")) }, result), sc::S_OK);
    const int id = result.toInt();
    ASSERT_GT(id, 0);
    EXPECT_EQ(doc->Menus().GetHtmlDialogCount(), 1);
    QPointer<uiweb::CHtmlDialog> dialog;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<uiweb::CHtmlDialog*>(w))
            dialog = d;
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->size(), QSize(320, 240));
    ASSERT_TRUE(waitUntil([&] { return dialog->View().IsBound(); }));
    // Opened by automation: the custom site, so the page has the object.
    EXPECT_EQ(evaluate(dialog->View().Page(), QStringLiteral("window.external.GetDocumentName()")).toString(),
        doc->GetTitle());

    ASSERT_EQ(callFunction("closeDialog", { Variant(int32_t(id)) }, result), sc::S_OK);
    EXPECT_EQ(doc->Menus().GetHtmlDialogCount(), 0);
    EXPECT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialog.isNull();
    }));
}

} // namespace
