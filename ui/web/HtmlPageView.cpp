/*
 * Shows pages in an embedded browser and, for those under the template folders, ties their
 * controls to parameters and refreshes them on a timer. Every navigation first unbinds the old
 * page in onNavigating; once the feeder reports the new one ready, onPageReady binds it and the
 * refresh rounds begin. The page class decides on navigations and carries calls between page
 * script and program in both directions, while the interceptor rules on file requests. View, page
 * and interceptor each keep a copy of the folders, so these change together through SetFolders.
 * Document hints reach onViewUpdate, which navigates, pauses or refreshes.
 */
#include "ui/web/HtmlPageView.h"

#include "document/DocComm.h"
#include "document/DocSeams.h"
#include "document/QVNomiraDoc.h"
#include "platform/Trace.h"
#include "ui/web/BrowserFeeder.h"
#include "ui/web/ExternalShim.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QEventLoop>
#include <QFocusEvent>
#include <QJsonDocument>
#include <QMenu>
#include <QVBoxLayout>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineView>
#include <QQuickWindow>

namespace uiweb {

// ------------------------------------------------------------ interceptor

void CPageUrlInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    const QUrl url = info.requestUrl();
    if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return;
    // The first-party address names the page that asks, so a picture or script is judged by its
    // page. A main-frame load is the page itself and is judged by its own address, since the page
    // before it may have been a web page or about:blank.
    const QUrl first = info.firstPartyUrl();
    const bool fromLocal = pageurl::IsLocal(first, folders_)
        || (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame
            && pageurl::IsLocal(url, folders_));
    if (!fromLocal) {
        // A web page never reads our files; a main-frame file elsewhere is
        // shown as a web page (it gets no bridge).
        if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
            info.block(true);
        return;
    }
    // An empty result means the file is not to be loaded from these folders. The request is then
    // blocked and leaves a trace line, which is the place to look when a page lacks a picture or
    // script.
    const auto found = pageurl::ResolveFileLoad(url, folders_);
    if (!found) {
        TraceF(TraceHtml, QStringLiteral("page load refused: %1"), url.toString());
        info.block(true);
        return;
    }
    // The found path can differ in case: a page asking for Img/Logo.PNG is redirected to
    // img/logo.png if that is the name on disk. A path that already matches goes through
    // unchanged, so a request is not redirected to itself.
    if (*found != url.toLocalFile()) {
        QUrl to = QUrl::fromLocalFile(*found);
        // Query and fragment are copied in encoded form and set strictly, so an escape such as %23
        // stays an escape and does not turn into a fragment mark.
        to.setQuery(url.query(QUrl::FullyEncoded), QUrl::StrictMode);
        to.setFragment(url.fragment(QUrl::FullyEncoded), QUrl::StrictMode);
        info.redirect(to);
    }
}

// ------------------------------------------------------------ page

namespace {
const QString kShimName = QStringLiteral("ulvek-external-shim");
}

CPolicyPage::CPolicyPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent)
{ }

CPolicyPage::~CPolicyPage() = default;

// Takes effect with the next PrepareFor, which builds the shim from the object's members; a
// document already loaded keeps the shim it was given.
void CPolicyPage::SetExternal(std::shared_ptr<ulvek::script::IDispatchObject> object)
{
    external_ = std::move(object);
}

bool CPolicyPage::IsLocalPage() const
{
    const QUrl address = url();
    return bindingAllowed_ && address.scheme() == QLatin1String("file") && address.host().isEmpty()
        && pageurl::IsLocal(address, folders_);
}

void CPolicyPage::PrepareFor(bool local)
{
    // The script collection belongs to the page and outlives each document. Without this removal a
    // web page would inherit the shim of the local page before it, and repeated local pages would
    // pile up copies.
    for (const QWebEngineScript& s : scripts().find(kShimName))
        scripts().remove(s);
    if (!local || !external_)
        return;
    QWebEngineScript shim;
    shim.setName(kShimName);
    shim.setSourceCode(ExternalShimSource(external_->Members()));
    // Injected at document creation, the shim is in place before the page's own scripts run. The
    // main world is the one those scripts live in, and frames inside the page get the shim too.
    shim.setInjectionPoint(QWebEngineScript::DocumentCreation);
    shim.setWorldId(QWebEngineScript::MainWorld);
    shim.setRunsOnSubFrames(true);
    scripts().insert(shim);
}

bool CPolicyPage::javaScriptPrompt(
    const QUrl& origin, const QString& msg, const QString& defaultValue, QString* result)
{
    // A prompt is a call that blocks the page's script until it returns, which gives the shim a
    // synchronous way in: the message is the marker, the default value carries the request, and
    // the prompt's result carries the answer back.
    if (msg == ExternalMarker()) {
        // Checked on every call: the page may have moved since the shim went in.
        if (!external_ || origin.scheme() != QLatin1String("file") || !IsLocalPage())
            return false;
        // While the count is above zero the page's script stands still, so CallPageFunction
        // refuses at once instead of waiting for an answer that cannot come. A count, unlike a
        // flag, stays right if calls nest.
        ++bridgeDepth_;
        *result = AnswerExternalCall(external_.get(), defaultValue);
        --bridgeDepth_;
        return true;
    }
    // A text prompt of a page has nobody to answer it here.
    return false;
}

void CPolicyPage::javaScriptAlert(const QUrl&, const QString& msg)
{
    if (ask_)
        ask_(msg, mb::Ok | mb::IconInformation);
}

bool CPolicyPage::javaScriptConfirm(const QUrl&, const QString& msg)
{
    // With no ask function set the answer is false, the same as Cancel.
    return ask_ && ask_(msg, mb::OkCancel | mb::IconQuestion) == mb::IdOk;
}

CPolicyPage::CallResult CPolicyPage::CallPageFunction(
    const QString& name, const QJsonArray& args, QJsonValue& result)
{
    // The page waits for this program inside its call: it cannot run ours.
    if (bridgeDepth_ > 0)
        return CallResult::Refused;
    // Kept by the callback, not by this frame: an answer after the bound
    // finds it alive and nobody waiting.
    struct State {
        bool answered = false;
        QVariant value;
        QEventLoop* loop = nullptr;
    };
    auto state = std::make_shared<State>();
    // QJsonDocument writes only arrays and objects, so the name travels as a one-element array and
    // the script takes n[0]. For Add with 2 and 3 the call ends in (["Add"], [2,3]). JSON quoting
    // also keeps quotes in a name from breaking the script.
    const QString nameJson
        = QString::fromUtf8(QJsonDocument(QJsonArray { name }).toJson(QJsonDocument::Compact));
    const QString argsJson = QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact));
    // Both texts go into one arg call, which fills the places in a single pass; with two chained
    // calls, a %2 inside the name would be replaced as well.
    const QString script = QStringLiteral(
        "(function (n, a) { var f = window[n[0]]; if (typeof f !== 'function') return { missing: true };"
        " return { value: JSON.stringify(f.apply(window, a)) }; })(%1, %2)")
                               .arg(nameJson, argsJson);
    runJavaScript(script, QWebEngineScript::MainWorld, [state](const QVariant& v) {
        state->answered = true;
        state->value = v;
        if (state->loop)
            state->loop->quit();
    });
    // The loop is entered only if the callback has not run yet, as its quit would otherwise be
    // missed. Timers, input and hints are handled while it spins, so a caller must expect the
    // view's state to have changed on return.
    if (!state->answered) {
        QEventLoop loop;
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
        state->loop = &loop;
        bound.start(callBoundMs_);
        loop.exec();
        // The loop lives in this block only. Clearing the pointer lets a late callback store its
        // value without touching a loop that is gone.
        state->loop = nullptr;
    }
    if (!state->answered)
        return CallResult::TimedOut;
    const QVariantMap answer = state->value.toMap();
    if (answer.value(QStringLiteral("missing")).toBool())
        return CallResult::Missing;
    const QString text = answer.value(QStringLiteral("value")).toString();
    // A function that returns undefined gives no text, because JSON.stringify yields undefined for
    // it; that still counts as Answered. Other answers are wrapped in brackets since fromJson
    // takes only an array or object: 5 comes back as "5", is parsed as [5], and the first element
    // is the result.
    result = text.isEmpty() ? QJsonValue(QJsonValue::Undefined)
                            : QJsonDocument::fromJson("[" + text.toUtf8() + "]").array().first();
    return CallResult::Answered;
}

bool CPolicyPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    // Qt WebEngine refuses every request of a local page to the web (local
    // content has no remote access: ERR_NETWORK_ACCESS_DENIED), also the
    // page's link to a web page. The link is followed as the program's own
    // navigation; the page itself still reads nothing from the web.
    if (isMainFrame && type == NavigationTypeLinkClicked && pageurl::OpensOutside(url)
        && this->url().isLocalFile()) {
        emit webLinkFollowed(url);
        return false;
    }
    // Emitted before the navigation is accepted, and the view's slot runs directly, so the feeder
    // and the shim are set for the new document before it is created. Frames inside a page do not
    // change the binding.
    if (isMainFrame)
        emit navigating(url, bindingAllowed_ && pageurl::IsLocal(url, folders_));
    return true;
}

QWebEnginePage* CPolicyPage::createWindow(WebWindowType)
{
    // The address is known only once the new page navigates: a throw-away
    // page hands http and https to the desktop and goes.
    auto* probe = new QWebEnginePage(profile(), this);
    // The first address settles it: addresses that do not open outside are dropped, and the probe
    // is deleted in both cases. It is deleted later because it is still emitting the signal here.
    connect(probe, &QWebEnginePage::urlChanged, probe, [probe](const QUrl& url) {
        if (pageurl::OpensOutside(url))
            QDesktopServices::openUrl(url);
        probe->deleteLater();
    });
    return probe;
}

// ------------------------------------------------------------ view

void PreparePageDrawing()
{
    // Has to run before the first Qt Quick window exists, since the graphics API cannot be changed
    // afterwards.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

bool CDocumentBulkEvents::OnBulkEvent(int code, bool* go, bool result)
{
    return doc_.Comm().Events().OnBulkEvent(code, go, result);
}

CHtmlPageView::CHtmlPageView(CQVNomiraDoc& doc, QWidget* parent)
    : QWidget(parent)
    , doc_(doc)
    , bulkEvents_(doc)
    , data_(doc)
{
    // Only the address is stored in this step; bulkEvents_ is declared before data_ and so is
    // destroyed after it.
    data_.SetPageScriptEvents(&bulkEvents_);
    profile_ = new QWebEngineProfile(this); // off the record: nothing on disk
    interceptor_ = new CPageUrlInterceptor(profile_);
    profile_->setUrlRequestInterceptor(interceptor_);
    page_ = new CPolicyPage(profile_, this);
    // Lets file pages load other files at all; the interceptor then narrows this to the page
    // folders.
    page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    // The browser's built-in error page is off because onLoading shows the program's own.
    page_->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    view_ = new QWebEngineView(this);
    view_->setPage(page_);
    // Never the browser's menu: only the edit menu, and only over a field.
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this, &CHtmlPageView::onContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    feeder_ = std::make_unique<CBrowserFeeder>(model_, this);
    supervisor_.SetDataIntf(&data_);
    page_->SetAsk([this](const QString& text, unsigned type) { return doc_.AskUser(text, type); });
    connect(page_, &CPolicyPage::navigating, this, &CHtmlPageView::onNavigating);
    // Queued because the signal is sent from within acceptNavigationRequest: the new load starts
    // only after the browser has been told to drop the clicked link.
    connect(page_, &CPolicyPage::webLinkFollowed, this, &CHtmlPageView::Navigate, Qt::QueuedConnection);
    connect(feeder_.get(), &CBrowserFeeder::pageReady, this, &CHtmlPageView::onPageReady);
    connect(&timer_, &QTimer::timeout, this, &CHtmlPageView::onTick);
    connect(&doc_, &CQVNomiraDoc::viewUpdate, this, &CHtmlPageView::onViewUpdate);
    connect(page_, &QWebEnginePage::loadingChanged, this, &CHtmlPageView::onLoading);
    view_->installEventFilter(this);
}

CHtmlPageView::~CHtmlPageView()
{
    // Users go before what they use: no tick may reach a cleared supervisor, and the feeder is
    // released while the page it was attached to still exists.
    timer_.stop();
    supervisor_.Clear();
    feeder_.reset();
    // The page goes before its profile (a child made earlier).
    delete view_;
    view_ = nullptr;
    delete page_;
    page_ = nullptr;
}

void CHtmlPageView::SetFolders(const pageurl::Folders& folders)
{
    folders_ = folders;
    interceptor_->SetFolders(folders);
    page_->SetFolders(folders);
}

void CHtmlPageView::Navigate(const QUrl& url)
{
    // Asked before the address is judged, so that a page of a newly opened template is measured
    // against the new folders and not the old ones.
    if (folderProvider_)
        SetFolders(folderProvider_());
    onNavigating(url, page_->IsBindingAllowed() && pageurl::IsLocal(url, folders_));
    page_->load(url);
}

void CHtmlPageView::SetRefreshEnabled(bool on)
{
    refreshEnabled_ = on;
    if (!on)
        timer_.stop();
    else if (bound_)
        timer_.start();
}

void CHtmlPageView::onNavigating(const QUrl& url, bool local)
{
    const QString scheme = url.scheme().toLower();
    // False for about:blank and for file pages outside the folders, such pages being neither bound
    // nor web pages.
    webPage_ = !local && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    timer_.stop();
    bound_ = false;
    // The bindings refer to controls of the page that is leaving, so they are dropped before the
    // next document loads. The steps here may run twice for one navigation without harm.
    supervisor_.Clear();
    if (local)
        feeder_->Attach(page_);
    else
        feeder_->Detach();
    page_->PrepareFor(local);
    TraceF(TraceHtml, QStringLiteral("page %1: %2"), url.toString(),
        local ? QStringLiteral("local") : QStringLiteral("web"));
}

void CHtmlPageView::onPageReady()
{
    // Asked again here because the page may have moved, or its folders changed, between the start
    // of the load and this signal.
    if (!page_->IsLocalPage()) {
        feeder_->Detach();
        return;
    }
    // A page reached by a link, back or forward selects its menu; one the
    // document chose (hint 114) is selected already.
    if (followUp_ && doc_.IsDatabaseLoaded())
        doc_.Menus().OpenHtmlFile(page_->url().toString());
    bind();
    // The suppression lasts for one page only; the next page reached by a link selects its menu
    // again.
    followUp_ = true;
}

// Starts from an unbound state, so a page the supervisor does not take stays unbound with the
// timer stopped. Also used to bind the page on show a second time.
void CHtmlPageView::bind()
{
    timer_.stop();
    bound_ = false;
    if (supervisor_.SetHtmlDocDispatch(&model_) != 1)
        return;
    bound_ = true;
    restartTimer();
    emit pageBound();
}

void CHtmlPageView::restartTimer()
{
    const int period = supervisor_.GetRefreshPeriod();
    // A page that sets no period, or one of zero or less, gets 500 ms. The pause is not tested
    // here: a paused view keeps its timer and onTick returns early.
    timer_.setInterval(period > 0 ? period : kDefaultPeriodMs);
    if (refreshEnabled_ && refreshOn_ && bound_)
        timer_.start();
}

void CHtmlPageView::onLoading(const QWebEngineLoadingInfo& info)
{
    // A failed load goes to the error page; a stopped one shows nothing.
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus || errorPage_.isEmpty())
        return;
    const QUrl failed = info.url();
    // A failure of the error page itself ends here, otherwise it would load itself over and over.
    // toLocalFile leaves out the query, so the comparison holds whatever the error address carries
    // there.
    if (failed.isLocalFile() && failed.toLocalFile() == errorPage_)
        return;
    TraceF(TraceHtml, QStringLiteral("OnNavigateError: %1"), failed.toString());
    Navigate(pageurl::ErrorPageUrl(errorPage_, failed));
}

void CHtmlPageView::onTick()
{
    if (!bound_ || paused_ || !doc_.IsConnected())
        return;
    // A question or dialog over the window: its answer comes first.
    if (QApplication::activeModalWidget())
        return;
    // The mark covers just the writes of this round and is set back below, so a write outside a
    // round counts as explicit. An early return added in between would leave the wrong mark
    // behind.
    model_.SetWriteMark(pagebind::CommandMark::Refresh);
    bool done = false;
    if (doc_.IsOnline())
        supervisor_.RefreshAll(&done);
    else
        supervisor_.Refresh(&done, supervisor_.GetRefreshCount());
    model_.SetWriteMark(pagebind::CommandMark::Explicit);
}

QString CHtmlPageView::PageValues() const
{
    QStringList lines;
    for (int i = 0; i < supervisor_.GetBindingCount(); ++i) {
        const CCtrlElement* b = supervisor_.GetBinding(i);
        // An index below zero means the control is tied to no parameter and has no line to show.
        if (!b || !b->element || !b->data || b->data->index < 0)
            continue;
        const int type = b->element->GetCtrlType();
        if (type != HTML_CTRL_INPUTTEXT && type != HTML_CTRL_SELECT && type != HTML_CTRL_PRE)
            continue;
        const DBPARS* par = doc_.GetParDatabase().GetParByIpa(b->data->index);
        // Negative widths align to the left: index 12 is followed by four spaces to fill six
        // places, and the name is filled to 24. The element's own name stands in when the
        // parameter is not in the database.
        lines << QStringLiteral("  %1  %2 = %3")
                     .arg(b->data->index, -6)
                     .arg(par ? RecText(par->name) : b->element->GetName(), -24)
                     .arg(b->element->GetValue())
                     .trimmed();
    }
    return lines.join(u'\n');
}

void CHtmlPageView::GoBack()
{
    QWebEngineHistory* history = page_->history();
    if (!history->canGoBack())
        return;
    // A page the browser restores from its history keeps its old scripts and
    // would never be bound again: a template page is loaded anew (selecting
    // its menu, onPageReady), a web page is the browser's step back.
    const QUrl back = history->backItem().url();
    if (back.isLocalFile())
        Navigate(back);
    else
        history->back();
}

int CHtmlPageView::FocusedIpa() const
{
    const CCtrlElement* focused = bound_ ? supervisor_.GetFocusedBinding() : nullptr;
    return focused && focused->data ? focused->data->index : 0;
}

void CHtmlPageView::WritePageAll()
{
    supervisor_.WriteAll();
    supervisor_.RefreshFromDatabase();
}

void CHtmlPageView::onViewUpdate(int hint, const ViewHintData& data)
{
    const auto addressOf = [](const QString& text) {
        const QUrl url(text);
        // A drive letter parses as a scheme of one character, so C:/pages/a.htm is taken as a file
        // path, as is /pages/a.htm with no scheme. Only a longer scheme, such as http or file,
        // makes the text an address.
        return url.scheme().size() > 1 ? url : QUrl::fromLocalFile(text);
    };
    switch (hint) {
    case HINT_DOC_RESET:
        Navigate(QUrl(QStringLiteral("about:blank")));
        break;
    case HINT_OPEN_FAILED:
        page_->triggerAction(QWebEnginePage::Stop);
        break;
    case HINT_SHOW_PAGE:
        // Cleared before the load starts, so that onPageReady leaves the document's menu choice as
        // it is. The menu page hint below does not clear it.
        followUp_ = false;
        Navigate(addressOf(data.text));
        break;
    case HINT_SHOW_MENU_PAGE:
        Navigate(addressOf(data.text));
        break;
    case HINT_SHOW_GRID:
        // The flag outlasts the stopped timer: a page bound while the grid is shown will not start
        // refreshing until the HTML hint sets it again.
        refreshOn_ = false;
        timer_.stop();
        Navigate(QUrl(QStringLiteral("about:blank")));
        break;
    case HINT_SHOW_HTML:
        refreshOn_ = true;
        restartTimer();
        break;
    case HINT_AUTOMATION_120:
        paused_ = false;
        break;
    case HINT_AUTOMATION_121:
        paused_ = true;
        break;
    case HINT_AUTOMATION_126:
    case HINT_REFRESH_ALL:
        if (bound_)
            supervisor_.RefreshFromDatabase();
        break;
    case HINT_PAR_WRITTEN:
        if (bound_ && data.par)
            supervisor_.ShowSyncColour(data.par->ipa);
        break;
    case HINT_AUTOMATION_147:
        // Bound again from the page on show, the refresh restarted.
        if (page_->IsLocalPage() && feeder_->IsReady())
            bind();
        break;
    case HINT_AUTOMATION_148:
        supervisor_.ReleasePush();
        // The focus is taken off in the application's script world, which shares the page's
        // elements but not its variables, so nothing the page defines can get in the way.
        page_->runJavaScript(QStringLiteral("document.activeElement && document.activeElement.blur()"),
            QWebEngineScript::ApplicationWorld);
        break;
    default:
        break;
    }
}

void CHtmlPageView::onContextMenu(const QPoint& pos)
{
    const QWebEngineContextMenuRequest* request = view_->lastContextMenuRequest();
    if (!request || !request->isContentEditable()) {
        emit contextMenuAsked(nullptr);
        return;
    }
    auto* menu = new QMenu(view_);
    // The menu deletes itself when closed and popup does not wait, so a receiver of
    // contextMenuAsked gets an open menu and must not keep the pointer.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QWebEnginePage::WebAction actions[] = { QWebEnginePage::Undo, QWebEnginePage::Redo,
        QWebEnginePage::NoWebAction, QWebEnginePage::Cut, QWebEnginePage::Copy, QWebEnginePage::Paste,
        QWebEnginePage::NoWebAction, QWebEnginePage::SelectAll };
    for (QWebEnginePage::WebAction a : actions) {
        // NoWebAction serves as the mark for a separator in the list.
        if (a == QWebEnginePage::NoWebAction)
            menu->addSeparator();
        else
            menu->addAction(page_->action(a));
    }
    menu->popup(view_->mapToGlobal(pos));
    emit contextMenuAsked(menu);
}

void CHtmlPageView::focusOutEvent(QFocusEvent* event)
{
    supervisor_.ReleasePush();
    QWidget::focusOutEvent(event);
}

void CHtmlPageView::hideEvent(QHideEvent* event)
{
    supervisor_.ReleasePush();
    QWidget::hideEvent(event);
}

bool CHtmlPageView::eventFilter(QObject* watched, QEvent* event)
{
    // The focus sits in the web view, not in this widget, so its loss is seen only through this
    // filter. Without the release a push control held down while the user switches windows could
    // stay pressed. The event itself is passed on.
    if (event->type() == QEvent::FocusOut || event->type() == QEvent::WindowDeactivate)
        supervisor_.ReleasePush();
    return QWidget::eventFilter(watched, event);
}

} // namespace uiweb
