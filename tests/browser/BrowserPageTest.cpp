// The browser half against Qt WebEngine: the browser feeder's snapshot of
// each fixture page equals the static feeder's model; a local page bound by
// the page view shows the simulator's value and writes what is typed into
// the view; a page served on loopback is shown but never bound and gets no
// bridge. Waits run the event loop (QSignalSpy::wait, a local loop), never
// QTest::qWait.
#include "../pages/PagesTestSupport.h"
#include "BrowserTestSupport.h"

#include "pagebind/FeederProtocol.h"
#include "ui/web/BrowserFeeder.h"
#include "ui/web/ExternalShim.h"
#include "ui/web/HtmlDialog.h"
#include "ui/FramePrompt.h"
#include "ui/web/HtmlPageView.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <algorithm>
#include <functional>

using namespace pagestest;

namespace {

using browsertest::evaluate;
using browsertest::kWaitMs;
using browsertest::waitUntil;

// Runs page binding in a real browser engine and compares it with two references: the static
// feeder's page model and the values a simulated drive holds. Snapshot tests load a page both ways
// and compare the models as JSON. Live tests connect a document to the simulator, navigate a page
// view, wait for pageBound, then read fields by script and type with key events. Browser and drive
// answer later, so results are waited for in an event loop; tests that count requests or set
// fields by script stop the view's refresh first, as it would add reads or overwrite fields.
QString documentsOf(const pagebind::PageModel& model)
{
    return QString::fromUtf8(
        QJsonDocument(pagebind::protocol::DocumentsJson(model)).toJson(QJsonDocument::Indented));
}

class BrowserSnapshot : public ::testing::TestWithParam<const char*> { };

TEST_P(BrowserSnapshot, EqualsTheStaticFeedersModel)
{
    const QString folder = QStringLiteral(ULVEK_TEST_DATA "/pagebind");
    const QString file = folder + u'/' + QString::fromLatin1(GetParam());
    pagebind::PageModel expected;
    ASSERT_TRUE(pagebind::LoadPageFile(expected, file, folder));

    // The view's interceptor: frames found without regard to case.
    QWebEngineProfile profile;
    uiweb::CPageUrlInterceptor interceptor;
    interceptor.SetFolders({ folder, {}, {} });
    profile.setUrlRequestInterceptor(&interceptor);
    // Declared after the profile and so destroyed before it; Qt WebEngine requires that a page
    // does not outlive its profile.
    QWebEnginePage page(&profile);
    pagebind::PageModel model;
    uiweb::CBrowserFeeder feeder(model);
    feeder.Attach(&page);
    // The feeder is attached and the spy set before the load starts, so pageReady cannot be
    // missed.
    QSignalSpy ready(&feeder, &uiweb::CBrowserFeeder::pageReady);
    page.load(QUrl::fromLocalFile(file));
    ASSERT_TRUE(ready.wait(kWaitMs)) << feeder.LastError().toStdString();
    // Both models pass through the same JSON writer, so a difference appears as readable lines in
    // the test output.
    EXPECT_EQ(documentsOf(model).toStdString(), documentsOf(expected).toStdString());
}

INSTANTIATE_TEST_SUITE_P(FixturePages, BrowserSnapshot,
    ::testing::Values("controls.htm", "scan.htm", "frameset.htm", "iframe.htm", "nested.htm"),
    [](const auto& info) { return QString::fromLatin1(info.param).section(u'.', 0, 0).toStdString(); });

// A local page of the test template in the page view, on the simulator.
class BrowserLive : public PageFixture {
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        connect();
        QFile page(dir.filePath(QStringLiteral("live.htm")));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        // A bound field is a pair: a hidden input whose value holds the binding text, then a
        // visible input of the same name. SPEED is bound to parameter 1 and RAMP to parameter 3,
        // which the tests reach in the simulator with drive(1, 1) and setDrive(3, 3, ...).
        page.write("<html><head><title>Live</title></head><body><form>"
                   "<input type=hidden name=GENERALVALUE value=\"REFTIME=50_20\">"
                   "<input type=hidden name=SPEED value=\"PAR=1,CMD=WI\"><input name=SPEED id=speed>"
                   "<input type=hidden name=RAMP value=\"PAR=3\"><input name=RAMP id=ramp>"
                   "</form></body></html>");
        page.close();
        view = std::make_unique<uiweb::CHtmlPageView>(doc);
        view->SetFolders({ dir.path(), {}, {} });
        view->resize(400, 300);
        view->show();
    }
    void TearDown() override
    {
        // The view was built on doc, so it has to go before the base fixture takes its own parts
        // down.
        view.reset();
        PageFixture::TearDown();
    }
    QString field(const char* id)
    {
        return evaluate(
            view->Page(), QStringLiteral("document.getElementById('%1').value").arg(QLatin1String(id)))
            .toString();
    }
    // The speed field focused with its text selected, as a user's click
    // leaves it; answers the widget that takes the keys (null: none).
    QWidget* focusSpeedField()
    {
        // With the old text selected, the typed keys replace it instead of being added to it.
        evaluate(view->Page(),
            QStringLiteral(
                "document.getElementById('speed').focus(); document.getElementById('speed').select();"));
        // WebEngine takes its input in an inner widget, the focus proxy; keys sent to the outer
        // view would not reach the page.
        QWidget* target = view->WebView()->focusProxy();
        if (target) {
            target->setFocus();
            view->activateWindow();
        }
        return target;
    }

    std::unique_ptr<uiweb::CHtmlPageView> view;
};

TEST_F(BrowserLive, ShowsTheDrivesValueAndWritesWhatIsTyped)
{
    setDrive(3, 3, 2345);
    QSignalSpy bound(view.get(), &uiweb::CHtmlPageView::pageBound);
    // The file was written as live.htm. The upper-case name checks that the view finds a page
    // without regard to case, also on a file system that tells the two apart.
    view->Navigate(QUrl::fromLocalFile(dir.filePath(QStringLiteral("LIVE.HTM"))));
    ASSERT_TRUE(bound.wait(kWaitMs));
    // The binding can be complete before the first value has been read from the drive and shown,
    // so the field is polled.
    EXPECT_TRUE(waitUntil([&] { return field("ramp") == QLatin1String("2345"); }))
        << field("ramp").toStdString();

    // Keys into the view, as a user types them.
    QWidget* target = focusSpeedField();
    ASSERT_NE(target, nullptr);
    QTest::keyClicks(target, QStringLiteral("-321"));
    QTest::keyClick(target, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return drive(1, 1) == -321; })) << drive(1, 1);
    // Read back through the device library.
    QString text;
    int error = 0;
    // The check above looked into the simulator; this one goes the whole way back over the
    // connection. The text carries six decimals, so -321 reads as -321.000000.
    ASSERT_TRUE(data.ReadParam(1, text, false, error));
    EXPECT_EQ(text, QStringLiteral("-321.000000"));
}

TEST_F(BrowserLive, APageScriptsValueReachesTheModelAtOnce)
{
    setDrive(1, 1, 10);
    setDrive(3, 3, 20);
    QSignalSpy bound(view.get(), &uiweb::CHtmlPageView::pageBound);
    view->Navigate(QUrl::fromLocalFile(dir.filePath(QStringLiteral("live.htm"))));
    ASSERT_TRUE(bound.wait(kWaitMs));
    // The first values must have arrived before the refresh stops, or a late one could replace
    // what the script sets.
    ASSERT_TRUE(waitUntil([&] { return field("ramp") == QLatin1String("20"); }));
    // No refresh in between: it would show the drive's values again.
    view->SetRefreshEnabled(false);

    // The page's own script sets the fields, as a page that computes a
    // value does; no event of the element follows.
    evaluate(view->Page(),
        QStringLiteral("document.getElementById('speed').value = '55';"
                       "document.getElementById('ramp').value = '66'; 1"));
    EXPECT_TRUE(waitUntil(
        [&] {
            // PageValues() gives the view's side, not the browser's fields, so finding both
            // numbers there shows that a value set by script crosses over without a change event.
            return view->PageValues().contains(QLatin1String("= 55")) && view->PageValues().contains("= 66");
        },
        5000))
        << qPrintable(view->PageValues());
    // Write all writes what the page shows.
    view->WritePageAll();
    // Read without waiting: the writes must be done when WritePageAll returns.
    EXPECT_EQ(drive(1, 1), 55);
    EXPECT_EQ(drive(3, 3), 66);
}

using ulvek::script::InvokeKind;
using ulvek::script::MemberInfo;
using ulvek::script::MemberKind;

// The automation object's seam: a member table and one dispatcher.
class FakeAutomation : public ulvek::script::IDispatchObject {
public:
    // The number in each row is the id that Invoke switches on, so the two must change together. A
    // row without a case would end in DISP_E_MEMBERNOTFOUND.
    std::vector<MemberInfo> members {
        { QStringLiteral("Add"), 1, MemberKind::Method, { { VT_I4, false }, { VT_I4, false } }, VT_I4 },
        { QStringLiteral("Title"), 2, MemberKind::Property, {}, VT_BSTR },
        { QStringLiteral("Echo"), 3, MemberKind::Method, { { VT_VARIANT, false } }, VT_VARIANT },
        { QStringLiteral("Fail"), 4, MemberKind::Method, {}, VT_EMPTY },
        { QStringLiteral("Item"), 5, MemberKind::PropertyGet, {}, VT_VARIANT },
        { QStringLiteral("CallBack"), 6, MemberKind::Method, {}, VT_I4 },
    };
    // Counts each call that gets as far as Invoke, failing ones included; the loopback test relies
    // on this staying 0.
    int calls = 0;
    QString title;
    // Runs while the page is waiting inside window.external.CallBack(). Left empty, the member
    // answers -1.
    std::function<int()> callBack;
    const std::vector<MemberInfo>& Members() const override { return members; }
    ulvek::script::HRESULT Invoke(ulvek::script::DISPID id, InvokeKind kind, std::vector<Variant>& args,
        Variant& result, QString& message) override
    {
        ++calls;
        switch (id) {
        case 1:
            result = Variant(int32_t(args[0].toInt() + args[1].toInt()));
            return ulvek::script::S_OK;
        case 2:
            // On a put the new value is the last argument.
            if (kind == InvokeKind::Put)
                title = args.back().bstr();
            else
                result = Variant(title);
            return ulvek::script::S_OK;
        case 3:
            result = args[0];
            return ulvek::script::S_OK;
        case 4:
            message = QStringLiteral("broken on purpose");
            return ulvek::script::E_FAIL;
        case 5:
            // An object as a result, which the test expects to reach the page as the error
            // E_NOTIMPL.
            result = Variant::fromObject(std::make_shared<FakeAutomation>());
            return ulvek::script::S_OK;
        case 6:
            result = Variant(int32_t(callBack ? callBack() : -1));
            return ulvek::script::S_OK;
        }
        return ulvek::script::DISP_E_MEMBERNOTFOUND;
    }
};

TEST_F(BrowserLive, ALocalPageCallsWindowExternalSynchronously)
{
    auto automation = std::make_shared<FakeAutomation>();
    view->Page()->SetExternal(automation);
    QSignalSpy bound(view.get(), &uiweb::CHtmlPageView::pageBound);
    view->Navigate(QUrl::fromLocalFile(dir.filePath(QStringLiteral("live.htm"))));
    ASSERT_TRUE(bound.wait(kWaitMs));
    const auto run = [&](const char* js) { return evaluate(view->Page(), QString::fromUtf8(js)); };
    EXPECT_EQ(run("window.external.Add(2, 40)").toInt(), 42);
    // Title is set once and read in both forms, as get_Title() and as a plain property; the slash
    // in the answer keeps the two reads apart.
    EXPECT_EQ(run("window.external.Title = 'pump'; window.external.get_Title() + '/' + window.external.Title")
                  .toString(),
        QStringLiteral("pump/pump"));
    // The mixed array travels to the object and back, so number, text, null and fraction must each
    // survive both directions.
    EXPECT_EQ(run("JSON.stringify(window.external.Echo([1, 'a', null, 2.5]))").toString(),
        QStringLiteral("[1,\"a\",null,2.5]"));
    // -2147467259 is E_FAIL, 0x80004005, as a signed 32-bit number. The message is the text that
    // Invoke left in its last parameter.
    EXPECT_EQ(run("try { window.external.Fail(); 'no' } catch (e) { e.number + ':' + e.message }").toString(),
        QStringLiteral("-2147467259:broken on purpose"));
    EXPECT_EQ(run("try { window.external.Item; 'no' } catch (e) { e.number }").toInt(),
        int(ulvek::script::E_NOTIMPL))
        << "objects are not passed to pages";
    // Add declares two arguments and Invoke reads args[1] without looking at the count, so a wrong
    // count has to be refused before Invoke is reached.
    EXPECT_EQ(run("try { window.external.Add(1); 'no' } catch (e) { e.number }").toInt(),
        int(ulvek::script::DISP_E_BADPARAMCOUNT));

    // A page function called while the page waits in a call of its own is
    // refused at once; otherwise it answers, or times out.
    evaluate(view->Page(),
        QStringLiteral(
            "window.twice = function (x) { return [x * 2]; };"
            "window.slow = function () { var t = Date.now(); while (Date.now() - t < 600) {} return 1; };"));
    QJsonValue answer;
    // The page's script is blocked in CallBack() while this runs, so a page function could not
    // answer until the outer call returned. Waiting for it here would block both sides; hence the
    // call has to come back as Refused.
    automation->callBack = [&] {
        return int(view->Page()->CallPageFunction(QStringLiteral("twice"), QJsonArray { 4 }, answer));
    };
    EXPECT_EQ(run("window.external.CallBack()").toInt(), int(uiweb::CPolicyPage::CallResult::Refused));
    // The same call from outside a page call goes through: twice(4) returns [8], an array whose
    // first element is checked.
    EXPECT_EQ(view->Page()->CallPageFunction(QStringLiteral("twice"), QJsonArray { 4 }, answer),
        uiweb::CPolicyPage::CallResult::Answered);
    EXPECT_EQ(answer.toArray().first().toInt(), 8);
    EXPECT_EQ(view->Page()->CallPageFunction(QStringLiteral("nothing"), {}, answer),
        uiweb::CPolicyPage::CallResult::Missing);
    // 50 ms against a function that keeps the page busy for 600 ms, so the call must run into its
    // limit.
    view->Page()->SetCallBoundMs(50);
    EXPECT_EQ(view->Page()->CallPageFunction(QStringLiteral("slow"), {}, answer),
        uiweb::CPolicyPage::CallResult::TimedOut);
    // Needed before the next call, which has to sit out the rest of the 600 ms loop; 50 ms would
    // not be enough.
    view->Page()->SetCallBoundMs(uiweb::CPolicyPage::kDefaultCallBoundMs);
    // The late answer of the slow call arrives first; the next call is answered.
    EXPECT_EQ(view->Page()->CallPageFunction(QStringLiteral("twice"), QJsonArray { 5 }, answer),
        uiweb::CPolicyPage::CallResult::Answered);
    // 5 * 2 = 10. Had the late answer of slow been taken for this call's, the value would not be
    // 10.
    EXPECT_EQ(answer.toArray().first().toInt(), 10);
}

// Hidden dialogs are passed over, because a closed one can still be in the list of windows until
// its deferred deletion runs. Null when none is visible.
uiweb::CHtmlDialog* openDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<uiweb::CHtmlDialog*>(w); d && d->isVisible())
            return d;
    }
    return nullptr;
}

class BrowserDialog : public BrowserLive, public ::testing::WithParamInterface<bool> { };

TEST_P(BrowserDialog, BindsOnlyWithTheCustomSiteAndGoesOnceAfterWindowClose)
{
    const bool customSite = GetParam();
    uiweb::InstallHtmlDialogs(doc, QString());
    setDrive(3, 3, 777);
    const int id
        = doc.Menus().OpenHtmlDialog(QStringLiteral("live.htm"), 320, 200, false, {}, false, customSite);
    ASSERT_NE(id, 0);
    // A QPointer becomes null when the dialog is deleted, which is what the end of this test waits
    // for.
    QPointer<uiweb::CHtmlDialog> dialog = openDialog();
    ASSERT_FALSE(dialog.isNull());
    QSignalSpy loaded(dialog->View().Page(), &QWebEnginePage::loadFinished);
    ASSERT_TRUE(loaded.wait(kWaitMs));
    if (customSite) {
        EXPECT_TRUE(waitUntil([&] { return dialog->View().IsBound(); }));
        EXPECT_TRUE(waitUntil([&] {
            return evaluate(dialog->View().Page(), QStringLiteral("document.getElementById('ramp').value"))
                       .toString()
                == QLatin1String("777");
        }));
    } else {
        EXPECT_FALSE(dialog->View().IsBound());
        // The agent would live in the application world, which the page's own scripts do not
        // share, so the question has to be asked there.
        EXPECT_EQ(evaluate(dialog->View().Page(), QStringLiteral("typeof window.__ulvekAgent"),
                      QWebEngineScript::ApplicationWorld)
                      .toString(),
            QStringLiteral("undefined"));
    }
    EXPECT_EQ(doc.Menus().GetHtmlDialogCount(), 1);
    // Sent without waiting for a result: the page that would give the answer is closing.
    dialog->View().Page()->runJavaScript(QStringLiteral("window.close()"));
    EXPECT_TRUE(waitUntil([&] { return dialog.isNull(); })) << "deleted after window.close()";
    EXPECT_EQ(doc.Menus().GetHtmlDialogCount(), 0);
    // The page's own close has already taken the dialog off the document's list, so closing it by
    // its id finds nothing and says false.
    EXPECT_FALSE(doc.Menus().CloseHtmlDialog(id)) << "reported once";
}

INSTANTIATE_TEST_SUITE_P(Sites, BrowserDialog, ::testing::Bool(),
    [](const auto& info) { return info.param ? "custom_site" : "plain"; });

TEST_F(BrowserLive, HintsAndRefreshGating)
{
    QSignalSpy bound(view.get(), &uiweb::CHtmlPageView::pageBound);
    ViewHintData show;
    show.text = dir.filePath(QStringLiteral("live.htm"));
    // The hint takes the place of Navigate: the view listens to the document and opens the file
    // named in the text.
    emit doc.viewUpdate(HINT_SHOW_PAGE, show);
    ASSERT_TRUE(bound.wait(kWaitMs));
    view->SetRefreshEnabled(false); // ticks by hand from here

    QDialog modal;
    modal.setModal(true);
    modal.show();
    // The quiet Tick() depends on the modal window being active, so the test first waits until Qt
    // reports one.
    ASSERT_TRUE(waitUntil([] { return QApplication::activeModalWidget() != nullptr; }));
    // Reads made while the page was bound are dropped, so reads() counts what the ticks below
    // cause.
    core.clearLog();
    view->Tick();
    EXPECT_EQ(reads(), 0) << "nothing while a modal window is open";
    modal.hide();
    ASSERT_TRUE(waitUntil([] { return QApplication::activeModalWidget() == nullptr; }));
    // This hint pauses and the other one resumes: the tick after the first must read nothing, the
    // tick after the second must read again.
    emit doc.viewUpdate(HINT_AUTOMATION_121, {});
    view->Tick();
    EXPECT_EQ(reads(), 0) << "paused";
    emit doc.viewUpdate(HINT_AUTOMATION_120, {});
    view->Tick();
    EXPECT_GT(reads(), 0);

    // 147: the page on show is bound again.
    view->Supervisor().Clear();
    EXPECT_EQ(view->Supervisor().GetBindingCount(), 0);
    emit doc.viewUpdate(HINT_AUTOMATION_147, {});
    EXPECT_EQ(bound.size(), 2);
    EXPECT_GT(view->Supervisor().GetBindingCount(), 0);
}

TEST_F(BrowserLive, AFailedLoadShowsTheErrorPageWithTheAddressAsText)
{
    QFile errorPage(dir.filePath(QStringLiteral("navError.htm")));
    ASSERT_TRUE(errorPage.open(QIODevice::WriteOnly));
    // This page takes the failed address from its own query and sets it as textContent, so the
    // test can read exactly what the view passed on.
    errorPage.write("<html><body><p id=failed></p><script>"
                    "document.getElementById('failed').textContent ="
                    " new URLSearchParams(location.search).get('url');</script></body></html>");
    errorPage.close();
    view->SetErrorPage(errorPage.fileName());
    QTcpServer closed; // a port nobody answers on
    // Listening once and closing again yields a port number on which a connection is refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    // The & must be escaped, or the url parameter would end before it and c=d would be lost. The
    // <b> must stay text, which the last check confirms by finding no b element.
    const QString failed = QStringLiteral("http://127.0.0.1:%1/x?a=<b>&c=d").arg(port);
    view->Navigate(QUrl(failed));
    EXPECT_TRUE(waitUntil([&] { return view->Page()->url().fileName() == QLatin1String("navError.htm"); }));
    QString shown;
    const QString expected = QUrl(failed).toString(QUrl::FullyEncoded);
    EXPECT_TRUE(waitUntil([&] {
        // While the error page is still loading the element may be missing; the empty text then
        // keeps the wait going instead of raising a script error.
        shown = evaluate(view->Page(),
            QStringLiteral(
                "document.getElementById('failed') ? document.getElementById('failed').textContent : ''"))
                    .toString();
        return shown == expected;
    })) << shown.toStdString()
        << " / " << expected.toStdString();
    EXPECT_EQ(evaluate(view->Page(), QStringLiteral("document.getElementsByTagName('b').length")).toInt(), 0);
}

// One Enter or one Tab in a field, as the user gives it: the commit is one
// write request to the drive and one change, before-write and after-write
// event to the template's script, whatever the browser sends after it
// (the change event of the committed text, the blur, the next field's
// focus).
class BrowserCommitKey : public BrowserLive, public ::testing::WithParamInterface<int> {
protected:
    // The field the supervisor takes for focused, empty for none. It can lag behind activeId(),
    // which asks the browser, so the test waits for each of them in turn.
    QString focusedField() const
    {
        const CCtrlElement* c = view->Supervisor().GetFocusedBinding();
        return c ? c->element->GetName() : QString();
    }
    QString activeId()
    {
        return evaluate(view->Page(), QStringLiteral("document.activeElement ? document.activeElement.id : ''"))
            .toString();
    }
    int count(const std::string& line) const
    {
        return int(std::count(valueEvents.lines.begin(), valueEvents.lines.end(), line));
    }
};

TEST_P(BrowserCommitKey, OneKeyInAFieldWritesOnce)
{
    const Qt::Key key = Qt::Key(GetParam());
    QSignalSpy bound(view.get(), &uiweb::CHtmlPageView::pageBound);
    view->Navigate(QUrl::fromLocalFile(dir.filePath(QStringLiteral("live.htm"))));
    ASSERT_TRUE(bound.wait(kWaitMs));
    view->SetRefreshEnabled(false); // the log holds only what the keys send
    QWidget* target = focusSpeedField();
    ASSERT_NE(target, nullptr);
    // Browser and supervisor must both have the focus on the field before a key is sent; otherwise
    // the commit could be judged before the supervisor knows which field it belongs to.
    ASSERT_TRUE(waitUntil([&] {
        return evaluate(view->Page(), QStringLiteral("document.hasFocus()")).toBool()
            && focusedField() == QLatin1String("SPEED");
    }));
    // A value shown after the first selection may have undone it, so the text is selected again.
    evaluate(view->Page(), QStringLiteral("document.getElementById('speed').select(); 1"));
    // Binding and focusing cause reads and perhaps events of their own, so both logs are emptied
    // just before the keys.
    core.clearLog();
    valueEvents.lines.clear();
    QTest::keyClicks(target, QStringLiteral("-321"));
    QTest::keyClick(target, key);
    ASSERT_TRUE(waitUntil([&] { return drive(1, 1) == -321; })) << drive(1, 1);
    // The focus leaves the field (Enter: the page takes it away; Tab: the
    // browser moves it on); the next field's focus comes after everything
    // the browser says of the field it left.
    ASSERT_TRUE(waitUntil([&] { return activeId() != QLatin1String("speed"); }));
    // Enter leaves no field focused, so the script moves on to RAMP. After Tab the browser has
    // done so itself.
    if (key == Qt::Key_Return)
        evaluate(view->Page(), QStringLiteral("document.getElementById('ramp').focus(); 1"));
    ASSERT_TRUE(waitUntil([&] { return focusedField() == QLatin1String("RAMP"); }));
    // Counting as soon as the drive had the value could miss a second write caused by the later
    // change or blur event.
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(count("OnChangeValue:1"), 1);
    EXPECT_EQ(count("OnBeforeWritePar:1"), 1);
    EXPECT_EQ(count("OnAfterWritePar:1"), 1);
    // With a start position of 0, rfind can match only at the beginning, so this asks whether the
    // line starts with OnError.
    for (const std::string& line : valueEvents.lines)
        EXPECT_EQ(line.rfind("OnError", 0), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Keys, BrowserCommitKey, ::testing::Values(int(Qt::Key_Return), int(Qt::Key_Tab)),
    [](const auto& info) { return info.param == Qt::Key_Return ? "enter" : "tab"; });

// A right click as the user gives it, at the middle of the element `id`
// (empty: the page's empty corner), in a page view; the menu shown, null for
// none.
QPointer<QMenu> rightClick(uiweb::CHtmlPageView& view, const char* id, bool& asked)
{
    // Five pixels in from the lower right corner, beyond the content of these short pages.
    QPoint at(view.width() - 5, view.height() - 5);
    if (*id) {
        // The rectangle is in CSS pixels from the corner of the viewport, which match the widget's
        // coordinates as long as the page is not zoomed.
        const QVariantList r = evaluate(view.Page(),
            QStringLiteral("(function () { var b = document.getElementById('%1').getBoundingClientRect();"
                           " return [b.left + b.width / 2, b.top + b.height / 2]; })()")
                .arg(QLatin1String(id)))
                                   .toList();
        if (r.size() == 2)
            at = QPoint(int(r[0].toDouble()), int(r[1].toDouble()));
    }
    QPointer<QMenu> shown;
    asked = false;
    // Two results are needed: asked with a null menu means the view decided against a menu, while
    // not asked means the click never got to that decision.
    const auto link = QObject::connect(&view, &uiweb::CHtmlPageView::contextMenuAsked, [&](QMenu* menu) {
        asked = true;
        shown = menu;
    });
    QWidget* target = view.WebView()->focusProxy();
    QTest::mouseMove(target, at);
    QTest::mousePress(target, Qt::RightButton, {}, at);
    QTest::mouseRelease(target, Qt::RightButton, {}, at);
    waitUntil([&] { return asked; });
    // The lambda holds references to locals of this function, so the connection must end before it
    // returns.
    QObject::disconnect(link);
    return shown;
}

// The menu over a field holds the edit actions and nothing of the browser's.
void expectEditMenuOnly(uiweb::CHtmlPageView& view)
{
    bool asked = false;
    QPointer<QMenu> menu = rightClick(view, "speed", asked);
    ASSERT_TRUE(asked) << "no context menu asked for over the field";
    ASSERT_FALSE(menu.isNull()) << "a text field offers the edit menu";
    std::vector<QAction*> actions;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            actions.push_back(a);
    QWebEnginePage* page = view.Page();
    // The pointers are compared with the page's own actions, in order, so an extra browser entry
    // such as Reload fails the test as surely as a missing one.
    EXPECT_EQ(actions,
        (std::vector<QAction*> { page->action(QWebEnginePage::Undo), page->action(QWebEnginePage::Redo),
            page->action(QWebEnginePage::Cut), page->action(QWebEnginePage::Copy),
            page->action(QWebEnginePage::Paste), page->action(QWebEnginePage::SelectAll) }));
    EXPECT_TRUE(menu->isVisible());
    // An open popup would take the next mouse press for itself, and the right clicks below would
    // not reach the page.
    menu->close();

    // The empty corner and the button: the click must be handled in both places, yet bring no
    // menu.
    for (const char* where : { "", "go" }) {
        menu = rightClick(view, where, asked);
        EXPECT_TRUE(asked) << "no context menu asked for at '" << where << "'";
        EXPECT_TRUE(menu.isNull()) << "a menu at '" << where << "'";
        // The browser could show a menu of its own without the view's signal, so the windows on
        // the screen are searched as well.
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(qobject_cast<QMenu*>(w) && w->isVisible()) << "the browser's menu is shown";
    }
}

class BrowserContextMenu : public BrowserLive {
protected:
    void SetUp() override
    {
        BrowserLive::SetUp();
        QFile page(dir.filePath(QStringLiteral("menu.htm")));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        // The button is bound like the field but takes no text, which makes it the case where a
        // bound control must get no edit menu.
        page.write("<html><head><title>Menu</title></head><body><form>"
                   "<input type=hidden name=SPEED value=\"PAR=1,CMD=WI\"><input name=SPEED id=speed>"
                   "<input type=hidden name=GO value=\"PAR=3,CMD=RI,TARGET=SPEED\">"
                   "<input type=button name=GO id=go value=Read>"
                   "</form><p>Text</p></body></html>");
    }
};

TEST_F(BrowserContextMenu, ATemplatePageOffersOnlyTheEditMenuOverAField)
{
    QSignalSpy bound(view.get(), &uiweb::CHtmlPageView::pageBound);
    view->Navigate(QUrl::fromLocalFile(dir.filePath(QStringLiteral("menu.htm"))));
    ASSERT_TRUE(bound.wait(kWaitMs));
    expectEditMenuOnly(*view);
}

TEST_F(BrowserContextMenu, AnHtmlDialogOffersOnlyTheEditMenuOverAField)
{
    uiweb::InstallHtmlDialogs(doc, QString());
    // The last argument asks for the custom site. Without it the dialog's page is not bound, and
    // the wait below would fail.
    ASSERT_NE(doc.Menus().OpenHtmlDialog(QStringLiteral("menu.htm"), 320, 200, false, {}, false, true), 0);
    QPointer<uiweb::CHtmlDialog> dialog;
    for (const auto& d : browsertest::openDialogs())
        dialog = d;
    ASSERT_FALSE(dialog.isNull());
    ASSERT_TRUE(waitUntil([&] { return dialog->View().IsBound(); }));
    expectEditMenuOnly(dialog->View());
    doc.Menus().CloseHtmlDialogs();
}

// A refused text is told in a modal box, as the program tells it: the box
// takes the focus from the page and gives it back. The next value typed into
// the field is written.
TEST_F(BrowserLive, AfterARefusedTextAndItsBoxTheNextValueIsWritten)
{
    QSignalSpy bound(view.get(), &uiweb::CHtmlPageView::pageBound);
    view->Navigate(QUrl::fromLocalFile(dir.filePath(QStringLiteral("live.htm"))));
    ASSERT_TRUE(bound.wait(kWaitMs));
    int boxes = 0;
    QObject::connect(&doc, &CQVNomiraDoc::viewUpdate, view.get(), [&](int hint, const ViewHintData& d) {
        if (hint != HINT_MESSAGE_BOX)
            return;
        ++boxes;
        // The user reads the box, then presses Enter on it.
        QTimer answer;
        // RunMessageBox does not return until the box is answered, so the Enter has to come from a
        // timer started before it. The timer tries every 20 ms until the box is active and the
        // page has lost the focus; an earlier key would skip the change of focus that this test is
        // about.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && box->isActiveWindow() && !view->WebView()->focusProxy()->hasFocus()) {
                answer.stop();
                QTest::keyClick(box, Qt::Key_Return);
            }
        });
        answer.start(20);
        RunMessageBox(view.get(), QStringLiteral("Test"), d.text, d.type);
    });
    const auto fieldFocused = [&] {
        return evaluate(view->Page(),
            QStringLiteral("document.hasFocus() && document.activeElement && document.activeElement.id"))
                   .toString()
            == QLatin1String("speed");
    };
    QWidget* target = focusSpeedField();
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(waitUntil(fieldFocused));
    // Not a number, so the text is refused and told in a box instead of being written.
    QTest::keyClicks(target, QStringLiteral("abc"));
    QTest::keyClick(target, Qt::Key_Return);
    // Both halves matter: the box has been shown, and it is gone again, so the next keys go to the
    // page.
    ASSERT_TRUE(waitUntil([&] { return boxes == 1 && QApplication::activeModalWidget() == nullptr; }));
    // Taken after the refusal, so the final comparison counts just the write of 30.
    const int before = writes();
    // Back in the field, as the user clicks it, and the next value.
    if (!waitUntil(fieldFocused, 3000)) {
        // The focus did not come back by itself within three seconds, so the field is clicked at
        // its middle.
        const QVariantList r = evaluate(view->Page(),
            QStringLiteral("(function () { var b = document.getElementById('speed').getBoundingClientRect();"
                           " return [b.left + b.width / 2, b.top + b.height / 2]; })()"))
                                   .toList();
        ASSERT_EQ(r.size(), 2);
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(int(r[0].toDouble()), int(r[1].toDouble())));
        ASSERT_TRUE(waitUntil(fieldFocused));
    }
    // The refused text may still be in the field; selected, it is replaced by 30 instead of being
    // joined to it.
    evaluate(view->Page(), QStringLiteral("document.getElementById('speed').select(); 1"));
    QTest::keyClicks(target, QStringLiteral("30"));
    QTest::keyClick(target, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return drive(1, 1) == 30; })) << drive(1, 1) << " " << field("speed").toStdString();
    EXPECT_EQ(writes(), before + 1);
    EXPECT_EQ(boxes, 1) << "the refused text is told once";
}

// The sample pages of the catalog.
const char* const kSampleFolder = ULVEK_SOURCE_DIR "/resources/catalog/Catalog/Ulvek/ULV400/Html";

class SampleSnapshot : public ::testing::TestWithParam<const char*> { };

// The same comparison as for the fixture pages, made on the pages that the sample template really
// offers.
TEST_P(SampleSnapshot, EqualsTheStaticFeedersModel)
{
    const QString folder = QString::fromUtf8(kSampleFolder);
    const QString file = folder + u'/' + QString::fromLatin1(GetParam());
    pagebind::PageModel expected;
    ASSERT_TRUE(pagebind::LoadPageFile(expected, file, folder));
    QWebEngineProfile profile;
    uiweb::CPageUrlInterceptor interceptor;
    interceptor.SetFolders({ folder, {}, {} });
    profile.setUrlRequestInterceptor(&interceptor);
    QWebEnginePage page(&profile);
    pagebind::PageModel model;
    uiweb::CBrowserFeeder feeder(model);
    feeder.Attach(&page);
    QSignalSpy ready(&feeder, &uiweb::CBrowserFeeder::pageReady);
    page.load(QUrl::fromLocalFile(file));
    ASSERT_TRUE(ready.wait(kWaitMs)) << feeder.LastError().toStdString();
    EXPECT_EQ(documentsOf(model).toStdString(), documentsOf(expected).toStdString());
}

INSTANTIATE_TEST_SUITE_P(CatalogPages, SampleSnapshot,
    ::testing::Values("overview.htm", "drive.htm", "motor.htm", "quickstart.htm", "io.htm"),
    [](const auto& info) { return QString::fromLatin1(info.param).section(u'.', 0, 0).toStdString(); });

// The ULV400 sample template on the simulator, its Overview page in the view.
TEST(SampleLive, OverviewShowsTheDriveAndWritesWhatIsTyped)
{
    const QString catalog = QStringLiteral(ULVEK_SOURCE_DIR "/resources/catalog");
    const QString path = catalog + QStringLiteral("/Catalog/Ulvek/ULV400/ULV400.qvt");
    // Serves to fill the simulator with the template's parameters; the document opens the same
    // template for itself below.
    CParDatabase db;
    ASSERT_EQ(db.LoadTemplate(path), 0);
    ulvek::drivesim::DriveSimCore core;
    QStringList warnings;
    ulvek::drivesim::serveDeviceValues(ulvek::drivesim::deviceValuesFromDatabase(db, 1), core, &warnings);
    ulvek::drivesim::DriveSimServer server(core);
    // Port 0 lets the system choose a free port, which server.port() then puts into the connection
    // text.
    ASSERT_TRUE(server.start(0));
    pagestest::FakeDocHost host;
    host.folder = catalog;
    // Events and host are declared before the document, which is given their addresses, so they
    // are destroyed after it.
    IValueScriptEvents events;
    CQVNomiraDoc doc(&host);
    ASSERT_TRUE(doc.OnOpenDocument(path));
    doc.Comm().SetScriptEvents(&events);
    ASSERT_TRUE(
        doc.Connect(true, false, QStringLiteral("ModbusTCP:1,1000#TCPIP:127.0.0.1,%1").arg(server.port())));
    // Address and type are taken from the template instead of fixed numbers, so the test follows a
    // change of the sample's address map.
    const DBPARS* ref = doc.GetParDatabase().FindParByName(QStringLiteral("KEYPAD_REF"));
    ASSERT_NE(ref, nullptr);
    const int type = ref->typeTarg;
    ASSERT_TRUE(core.setParameter({ ref->commAddr.index, type, 12.5, {}, 0 }));
    {
        // The inner block destroys the view before the document disconnects and the server stops,
        // so no refresh can run into a closed connection.
        uiweb::CHtmlPageView view(doc);
        view.SetFolders(uiweb::PageFolders(doc, QString()));
        view.resize(600, 400);
        view.show();
        QSignalSpy bound(&view, &uiweb::CHtmlPageView::pageBound);
        view.Navigate(
            QUrl::fromLocalFile(catalog + QStringLiteral("/Catalog/Ulvek/ULV400/Html/overview.htm")));
        ASSERT_TRUE(bound.wait(kWaitMs));
        const auto field = [&] {
            // Index 1, because the hidden input with the binding text has the same name and comes
            // first.
            return evaluate(view.Page(), QStringLiteral("document.getElementsByName('KEYPAD_REF')[1].value"))
                .toString();
        };
        // The drive holds 12.5 and the page shows it with two decimals.
        EXPECT_TRUE(waitUntil([&] { return field() == QLatin1String("12.50"); })) << field().toStdString();
        evaluate(view.Page(),
            QStringLiteral("var f = document.getElementsByName('KEYPAD_REF')[1]; f.focus(); f.select();"));
        QWidget* target = view.WebView()->focusProxy();
        ASSERT_NE(target, nullptr);
        target->setFocus();
        QTest::keyClicks(target, QStringLiteral("33.25"));
        QTest::keyClick(target, Qt::Key_Return);
        EXPECT_TRUE(waitUntil([&] {
            // 33.25 is exact in binary floating point, so comparing with == holds even if the
            // value passes through a float.
            return core.parameterNumber(ref->commAddr.index, type).value_or(0) == 33.25;
        })) << core.parameterNumber(ref->commAddr.index, type).value_or(0);
        view.SetRefreshEnabled(false);
    }
    doc.Connect(false, false);
    server.stop();
}

// One page served over loopback HTTP, then the connection closed.
class LoopbackPage : public QTcpServer {
public:
    QByteArray body;
    LoopbackPage()
    {
        QObject::connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the loop takes them until
            // none is left.
            while (QTcpSocket* s = nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // The request is read but not looked at: whatever path is asked for, the
                    // answer is the same page.
                    s->readAll();
                    s->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                        + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    // Closes once the written bytes have been sent, so the page is not cut short;
                    // the socket then deletes itself on disconnected.
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
};

TEST_F(BrowserLive, ALoopbackPageIsShownButNeverBound)
{
    auto automation = std::make_shared<FakeAutomation>();
    // The object is set just as for a local page, so the checks below show that the page's origin
    // keeps it out, not a missing object.
    view->Page()->SetExternal(automation);
    LoopbackPage server;
    // The same SPEED binding as in live.htm, so what differs is where the page comes from.
    server.body = "<html><body><input type=hidden name=SPEED value=\"PAR=1,CMD=WI\"><input name=SPEED "
                  "id=speed></body></html>";
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QSignalSpy loaded(view->Page(), &QWebEnginePage::loadFinished);
    view->Navigate(QUrl(QStringLiteral("http://127.0.0.1:%1/page.htm").arg(server.serverPort())));
    ASSERT_TRUE(loaded.wait(kWaitMs));
    // The load itself must succeed; otherwise the checks for an absent binding would pass on an
    // empty page.
    EXPECT_TRUE(loaded.first().first().toBool());
    EXPECT_FALSE(view->IsBound());
    EXPECT_FALSE(view->Feeder().IsAttached());
    EXPECT_EQ(evaluate(view->Page(), QStringLiteral("typeof window.__ulvekAgent"),
                  QWebEngineScript::ApplicationWorld)
                  .toString(),
        QStringLiteral("undefined"))
        << "no agent";
    // In this world Qt would provide the qt object with the web channel's transport if the page
    // had a channel.
    EXPECT_EQ(
        evaluate(view->Page(), QStringLiteral("typeof qt"), QWebEngineScript::ApplicationWorld).toString(),
        QStringLiteral("undefined"))
        << "no channel";
    EXPECT_EQ(evaluate(view->Page(), QStringLiteral("document.getElementById('speed').value")).toString(),
        QString())
        << "nothing shown from the drive";
    // Chromium has a window.external of its own: our members are not on it,
    // and the marker prompt is refused.
    EXPECT_EQ(evaluate(view->Page(), QStringLiteral("typeof window.external.Add")).toString(),
        QStringLiteral("undefined"));
    // QJsonDocument takes an array or an object, not a bare string, so the marker is wrapped in an
    // array. The script gets it back with [0], correctly quoted and escaped.
    const QString marker = QString::fromUtf8(QJsonDocument(QJsonArray { uiweb::ExternalMarker() }).toJson());
    EXPECT_TRUE(evaluate(view->Page(),
        QStringLiteral(
            "window.prompt(%1[0], JSON.stringify({member: 'Add', kind: 0, args: [1, 2]})) === null")
            .arg(marker))
                    .toBool());
    // The null above says only that the page got no answer; the counter shows that the object was
    // not called either.
    EXPECT_EQ(automation->calls, 0);
}

} // namespace
