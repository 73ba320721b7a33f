// CHtmlPageView: shows a page in Qt WebEngine and, for a local page of the
// template (pages/UrlPolicy.h), binds its controls to the drive's parameters
// through the page supervisor (pages/HtmlSupervisor.h) and the document's
// page data interface.
//
// - A local page gets the browser feeder (the agent script and the bridge);
//   a web page gets neither and is never bound. The decision is made for
//   every navigation of the main frame, from its address.
// - Local pages load files only from the template and program data folders,
//   found without regard to case (CPageUrlInterceptor).
// - New windows of http and https addresses open in the desktop's browser.
// - The refresh timer runs the supervisor's rounds (period: the page's
//   REFTIME, else kDefaultPeriodMs); commands written by a round are marked
//   "refresh", so the browser leaves a field being edited alone.
// - The view releases a pressed push control when it loses the focus or is
//   hidden.
// - The browser's own context menu (back, reload, save, view source) is never
//   offered: a right click on an editable field shows the edit menu (undo,
//   redo, cut, copy, paste, select all), anywhere else nothing. HTML dialogs
//   show their pages in this view and behave the same.
#pragma once

#include "document/ViewHints.h"
#include "pagebind/PageModel.h"
#include "pages/HtmlSupervisor.h"
#include "pages/PageDataIntf.h"
#include "pages/UrlPolicy.h"
#include "script/Dispatch.h"
#include "ui/PageCommands.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWidget>

#include <functional>
#include <memory>

class CQVNomiraDoc;
class QMenu;
class QWebEngineProfile;
class QWebEngineView;

namespace uiweb {

class CBrowserFeeder;

// Called before the application object: the browser draws its pages in
// software into the window's own picture, as every other widget draws
// (docs/html-pages.md, "How a page shares the window"). Drawn through the
// graphics API instead, it would have its whole top-level window composed
// through that API at every redraw of any widget in it (the monitor and
// oscilloscope bars many times a second), for the rest of the window's
// life. A QT_QUICK_BACKEND in the environment decides instead.
void PreparePageDrawing();

// Refuses a local page's file loads outside its folders and finds the others
// without regard to case.
class CPageUrlInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    explicit CPageUrlInterceptor(QObject* parent = nullptr)
        : QWebEngineUrlRequestInterceptor(parent)
    { }
    void SetFolders(const pageurl::Folders& folders) { folders_ = folders; }
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    pageurl::Folders folders_;
};

// The page: binds local pages only, sends new web windows outside, gives
// local file pages window.external (ui/web/ExternalShim.h) and runs their
// script functions.
class CPolicyPage : public QWebEnginePage {
    Q_OBJECT
public:
    // What CallPageFunction found.
    enum class CallResult {
        Answered, // `result` holds the function's answer
        Missing, // the page has no such function
        Refused, // a call of the page into this program is running: the page cannot answer
        TimedOut,
    };
    static constexpr int kDefaultCallBoundMs = 5000;

    CPolicyPage(QWebEngineProfile* profile, QObject* parent);
    ~CPolicyPage() override;
    void SetFolders(const pageurl::Folders& folders) { folders_ = folders; }
    // False: no page is bound and none gets the bridge or window.external
    // (an HTML dialog without the custom site).
    void SetBindingAllowed(bool allowed) { bindingAllowed_ = allowed; }
    bool IsBindingAllowed() const { return bindingAllowed_; }
    // The automation object local pages reach as window.external; null:
    // none (no shim is installed).
    void SetExternal(std::shared_ptr<ulvek::script::IDispatchObject> object);
    // A local page: a file page under the folders, decided from the page's
    // address at each call.
    bool IsLocalPage() const;
    // Installs or removes the agent-independent parts for the next document.
    void PrepareFor(bool local);

    // Runs window[name] with JSON arguments and waits (an event loop) up to
    // the bound for its answer.
    CallResult CallPageFunction(const QString& name, const QJsonArray& args, QJsonValue& result);
    void SetCallBoundMs(int ms) { callBoundMs_ = ms; }
    // How alerts and confirmations are asked (the document's prompt).
    void SetAsk(std::function<int(const QString&, unsigned)> ask) { ask_ = std::move(ask); }
    bool InBridgeCall() const { return bridgeDepth_ > 0; }

signals:
    // A main-frame navigation to `url` is about to start.
    void navigating(const QUrl& url, bool local);
    // A local page's link to a web page, which the page may not load itself.
    void webLinkFollowed(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    bool javaScriptPrompt(
        const QUrl& origin, const QString& msg, const QString& defaultValue, QString* result) override;
    void javaScriptAlert(const QUrl& origin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& origin, const QString& msg) override;

private:
    pageurl::Folders folders_;
    bool bindingAllowed_ = true;
    std::shared_ptr<ulvek::script::IDispatchObject> external_;
    int bridgeDepth_ = 0;
    int callBoundMs_ = kDefaultCallBoundMs;
    std::function<int(const QString&, unsigned)> ask_;
};

// The bulk events of a page (read all, write all) go to the document's
// script events, where the application has plugged in the template's
// scripts (the same seam as the grid's transfers).
class CDocumentBulkEvents : public IPageScriptEvents {
public:
    explicit CDocumentBulkEvents(CQVNomiraDoc& doc)
        : doc_(doc)
    { }
    bool OnBulkEvent(int code, bool* go, bool result) override;

private:
    CQVNomiraDoc& doc_;
};

class CHtmlPageView : public QWidget, public IPageCommands, public IPageState {
    Q_OBJECT
public:
    static constexpr int kDefaultPeriodMs = 500;

    explicit CHtmlPageView(CQVNomiraDoc& doc, QWidget* parent = nullptr);
    ~CHtmlPageView() override;

    void SetFolders(const pageurl::Folders& folders);
    // Asked for the folders before each navigation the view starts (a new
    // template moves them).
    void SetFolderProvider(std::function<pageurl::Folders()> provider)
    {
        folderProvider_ = std::move(provider);
    }
    void Navigate(const QUrl& url);
    QWebEngineView* WebView() const { return view_; }
    CPolicyPage* Page() const { return page_; }
    CHTMLSupervisor& Supervisor() { return supervisor_; }
    pagebind::PageModel& Model() { return model_; }
    CBrowserFeeder& Feeder() { return *feeder_; }
    // The page on show is local and bound.
    bool IsBound() const { return bound_; }
    void SetRefreshEnabled(bool on);
    // The page commands of page mode: the focused field read or written, all
    // of the page read or written.
    void ReadPageSelected() override { supervisor_.ReadFocused(); }
    void ReadPageAll() override { supervisor_.ReadAll(true); }
    void WritePageSelected() override { supervisor_.WriteElement(nullptr, true); }
    void WritePageAll() override;
    bool IsWebPageShown() const override { return webPage_; }
    void GoBack() override;
    int FocusedIpa() const override;
    // IPageState
    bool IsPageBound() const override { return bound_; }
    int PageRefreshPasses() const override { return supervisor_.GetCompletedPasses(); }
    int PageFailingBindings() const override { return supervisor_.GetFailingCount(); }
    QString PageValues() const override;
    // The program data folder's error page (navError.htm); empty: none.
    void SetErrorPage(const QString& path) { errorPage_ = path; }
    // One refresh tick as the timer runs it: nothing while not connected,
    // paused, or a modal window is open.
    void Tick() { onTick(); }

signals:
    // A local page was bound (after its load and snapshot).
    void pageBound();
    // The browser asked for a context menu: `menu` is the edit menu shown
    // over an editable field, null where none is offered.
    void contextMenuAsked(QMenu* menu);

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onNavigating(const QUrl& url, bool local);
    void onPageReady();
    void onTick();
    void onViewUpdate(int hint, const ViewHintData& data);
    void bind();
    void restartTimer();
    void onLoading(const QWebEngineLoadingInfo& info);
    void onContextMenu(const QPoint& pos);

    CQVNomiraDoc& doc_;
    pagebind::PageModel model_;
    CDocumentBulkEvents bulkEvents_;
    CDocPageData data_;
    CHTMLSupervisor supervisor_;
    CPageUrlInterceptor* interceptor_ = nullptr;
    QWebEngineProfile* profile_ = nullptr;
    CPolicyPage* page_ = nullptr;
    QWebEngineView* view_ = nullptr;
    std::unique_ptr<CBrowserFeeder> feeder_;
    QTimer timer_;
    pageurl::Folders folders_;
    std::function<pageurl::Folders()> folderProvider_;
    QString errorPage_;
    bool bound_ = false;
    bool webPage_ = false; // the main frame went to an http or https page last
    bool refreshEnabled_ = true;
    bool refreshOn_ = true; // page mode (hint 117) until grid mode (hint 116)
    bool paused_ = false; // hints 121 / 120
    bool followUp_ = true; // false while a page the document chose loads (hint 114)
};

} // namespace uiweb
