#include "ui/web/HtmlPageView.h"

#include "doc/QVNomiraDoc.h"
#include "platform/Trace.h"
#include "ui/web/BrowserFeeder.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFocusEvent>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineView>

namespace uiweb {

// ------------------------------------------------------------ interceptor

void CPageUrlInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    const QUrl url = info.requestUrl();
    if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return;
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
    const auto found = pageurl::ResolveFileLoad(url, folders_);
    if (!found) {
        TraceF(TraceHtml, QStringLiteral("page load refused: %1"), url.toString());
        info.block(true);
        return;
    }
    if (*found != url.toLocalFile()) {
        QUrl to = QUrl::fromLocalFile(*found);
        to.setQuery(url.query());
        to.setFragment(url.fragment());
        info.redirect(to);
    }
}

// ------------------------------------------------------------ page

CPolicyPage::CPolicyPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent)
{ }

bool CPolicyPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    (void)type;
    if (isMainFrame)
        emit navigating(url, pageurl::IsLocal(url, folders_));
    return true;
}

QWebEnginePage* CPolicyPage::createWindow(WebWindowType)
{
    // The address is known only once the new page navigates: a throw-away
    // page hands http and https to the desktop and goes.
    auto* probe = new QWebEnginePage(profile(), this);
    connect(probe, &QWebEnginePage::urlChanged, probe, [probe](const QUrl& url) {
        if (pageurl::OpensOutside(url))
            QDesktopServices::openUrl(url);
        probe->deleteLater();
    });
    return probe;
}

// ------------------------------------------------------------ view

CHtmlPageView::CHtmlPageView(CQVNomiraDoc& doc, QWidget* parent)
    : QWidget(parent)
    , doc_(doc)
    , data_(doc)
{
    profile_ = new QWebEngineProfile(this); // off the record: nothing on disk
    interceptor_ = new CPageUrlInterceptor(profile_);
    profile_->setUrlRequestInterceptor(interceptor_);
    page_ = new CPolicyPage(profile_, this);
    page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    page_->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    view_ = new QWebEngineView(this);
    view_->setPage(page_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    feeder_ = std::make_unique<CBrowserFeeder>(model_, this);
    supervisor_.SetDataIntf(&data_);
    connect(page_, &CPolicyPage::navigating, this, &CHtmlPageView::onNavigating);
    connect(feeder_.get(), &CBrowserFeeder::pageReady, this, &CHtmlPageView::onPageReady);
    connect(&timer_, &QTimer::timeout, this, &CHtmlPageView::onTick);
    connect(&doc_, &CQVNomiraDoc::viewUpdate, this,
        [this](int hint, const ViewHintData&) { onViewUpdate(hint); });
    view_->installEventFilter(this);
}

CHtmlPageView::~CHtmlPageView()
{
    timer_.stop();
    supervisor_.Clear();
    feeder_.reset();
}

void CHtmlPageView::SetFolders(const pageurl::Folders& folders)
{
    folders_ = folders;
    interceptor_->SetFolders(folders);
    page_->SetFolders(folders);
}

void CHtmlPageView::Navigate(const QUrl& url)
{
    onNavigating(url, pageurl::IsLocal(url, folders_));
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
    timer_.stop();
    bound_ = false;
    supervisor_.Clear();
    if (local)
        feeder_->Attach(page_);
    else
        feeder_->Detach();
    TraceF(TraceHtml, QStringLiteral("page %1: %2"), url.toString(),
        local ? QStringLiteral("local") : QStringLiteral("web"));
}

void CHtmlPageView::onPageReady()
{
    if (!pageurl::IsLocal(page_->url(), folders_)) {
        feeder_->Detach();
        return;
    }
    if (supervisor_.SetHtmlDocDispatch(&model_) != 1)
        return;
    bound_ = true;
    const int period = supervisor_.GetRefreshPeriod();
    timer_.setInterval(period > 0 ? period : kDefaultPeriodMs);
    if (refreshEnabled_)
        timer_.start();
    emit pageBound();
}

void CHtmlPageView::onTick()
{
    if (!bound_ || !doc_.IsConnected())
        return;
    model_.SetWriteMark(pagebind::CommandMark::Refresh);
    bool done = false;
    if (doc_.IsOnline())
        supervisor_.RefreshAll(&done);
    else
        supervisor_.Refresh(&done, supervisor_.GetRefreshCount());
    model_.SetWriteMark(pagebind::CommandMark::Explicit);
}

void CHtmlPageView::onViewUpdate(int hint)
{
    if (!bound_)
        return;
    if (hint == HINT_REFRESH_ALL || hint == HINT_DOC_RESET)
        supervisor_.RefreshFromDatabase();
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
    if (event->type() == QEvent::FocusOut || event->type() == QEvent::WindowDeactivate)
        supervisor_.ReleasePush();
    return QWidget::eventFilter(watched, event);
}

} // namespace uiweb
