// The browser feeder: fills a page model from a Qt WebEngine page and hands
// the model's commands back, over one QWebChannel bridge object in the
// application world (the page's own scripts never see it).
//
// At each load the agent script (ui/web/AgentScript.h) sends a snapshot of
// the main frame and its same-origin frames; the feeder loads it into the
// model as a new generation and tells the agent the generation. The page is
// "bound" when the main frame has finished loading and its snapshot is in:
// pageReady() is emitted once per load then. Events go into the model as they
// come; commands go out in one batch per turn of the event loop.
//
// A feeder is attached only to local pages (pages/UrlPolicy.h): a web page
// gets no channel at all (Detach).
#pragma once

#include "pagebind/PageModel.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QWebChannel;
class QWebEnginePage;

namespace uiweb {

// The object the agent reaches as channel.objects.bridge.
class PageBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
public slots:
    void post(const QString& json) { emit received(json); }
signals:
    void commands(const QString& json);
    void generation(int generation);
    void received(const QString& json);
};

class CBrowserFeeder : public QObject {
    Q_OBJECT
public:
    CBrowserFeeder(pagebind::PageModel& model, QObject* parent = nullptr);
    ~CBrowserFeeder() override;

    // Gives the page the agent and the channel; the next load is fed.
    void Attach(QWebEnginePage* page);
    // Takes them away again (a web page).
    void Detach();
    bool IsAttached() const { return page_ != nullptr; }
    // The last message the model refused, for the trace and the tests.
    const QString& LastError() const { return lastError_; }
    bool IsReady() const { return loaded_ && snapshot_; }

signals:
    // The main frame finished loading and its snapshot is in the model.
    void pageReady();
    // A snapshot arrived (also before the load finished).
    void snapshotLoaded(int generation);

private:
    void onMessage(const QString& json);
    void flush();

    pagebind::PageModel& model_;
    QPointer<QWebEnginePage> page_;
    PageBridge bridge_;
    QWebChannel* channel_ = nullptr;
    QString lastError_;
    bool loaded_ = false;
    bool snapshot_ = false;
    bool flushQueued_ = false;
    QList<QMetaObject::Connection> pageLinks_;
};

} // namespace uiweb
