/*
 * Carries JSON both ways between a Qt WebEngine page and a page model. Attaching puts two scripts
 * and a web channel on the page; what the agent posts then arrives through the bridge and is
 * applied to the model, and the model's commands leave from a queued flush. Two flags, one for the
 * finished load and one for the snapshot, may be set in either order, and both must be up before
 * the page counts as ready.
 */
#include "ui/web/BrowserFeeder.h"

#include "pagebind/FeederProtocol.h"
#include "platform/Trace.h"
#include "ui/web/AgentScript.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace uiweb {

namespace {
const QString kScriptName = QStringLiteral("ulvek-page-agent");
const QString kHooksName = QStringLiteral("ulvek-setter-hooks");
} // namespace

CBrowserFeeder::CBrowserFeeder(pagebind::PageModel& model, QObject* parent)
    : QObject(parent)
    , model_(model)
{
    connect(&bridge_, &PageBridge::received, this, &CBrowserFeeder::onMessage);
    // The model may call this many times in one turn: the first call queues a flush, the rest
    // return. Three commands set in a row thus leave as one batch. With the feeder as the timer's
    // context, a flush still queued when the feeder is destroyed does not run.
    model_.SetCommandsListener([this] {
        if (flushQueued_)
            return;
        flushQueued_ = true;
        QTimer::singleShot(0, this, &CBrowserFeeder::flush);
    });
}

CBrowserFeeder::~CBrowserFeeder()
{
    // The listener holds a pointer to this feeder and the model is only referenced here, so a
    // later command would call into a destroyed object.
    model_.SetCommandsListener({});
    Detach();
}

void CBrowserFeeder::Attach(QWebEnginePage* page)
{
    // The same page again keeps its scripts and flags; nothing is inserted twice.
    if (page_ == page)
        return;
    Detach();
    page_ = page;
    if (!page)
        return;
    QWebEngineScript agent;
    agent.setName(kScriptName);
    agent.setSourceCode(AgentSource());
    agent.setInjectionPoint(QWebEngineScript::DocumentReady);
    // Must be the world the channel is set for below, or the agent finds no channel.
    agent.setWorldId(QWebEngineScript::ApplicationWorld);
    agent.setRunsOnSubFrames(false);
    page->scripts().insert(agent);
    // Before the page's own scripts, in every frame, so that no set escapes.
    QWebEngineScript hooks;
    hooks.setName(kHooksName);
    hooks.setSourceCode(SetterHookSource());
    hooks.setInjectionPoint(QWebEngineScript::DocumentCreation);
    hooks.setWorldId(QWebEngineScript::MainWorld);
    hooks.setRunsOnSubFrames(true);
    page->scripts().insert(hooks);
    channel_ = new QWebChannel(page);
    channel_->registerObject(QStringLiteral("bridge"), &bridge_);
    page->setWebChannel(channel_, QWebEngineScript::ApplicationWorld);
    // Each load needs its own pair of flags: an old snapshot must not make a new load ready.
    pageLinks_ << connect(page, &QWebEnginePage::loadStarted, this, [this] {
        loaded_ = false;
        snapshot_ = false;
    });
    pageLinks_ << connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        loaded_ = true;
        if (ok && snapshot_)
            emit pageReady();
    });
}

void CBrowserFeeder::Detach()
{
    for (const auto& c : pageLinks_)
        disconnect(c);
    pageLinks_.clear();
    if (page_) {
        for (const QString& name : { kScriptName, kHooksName }) {
            for (const QWebEngineScript& s : page_->scripts().find(name))
                page_->scripts().remove(s);
        }
        page_->setWebChannel(nullptr, QWebEngineScript::ApplicationWorld);
    }
    delete channel_;
    channel_ = nullptr;
    page_ = nullptr;
    loaded_ = snapshot_ = false;
}

void CBrowserFeeder::onMessage(const QString& json)
{
    const QByteArray bytes = json.toUtf8();
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    // Only an accepted snapshot raises the flag; a refused message returns before it.
    const bool isSnapshot = o.value(QStringLiteral("message")).toString() == QLatin1String("snapshot");
    const pagebind::protocol::Result r = pagebind::protocol::Apply(model_, bytes);
    if (!r.ok) {
        lastError_ = r.error;
        TraceF(TraceHtml, QStringLiteral("browser feeder: message refused: %1"), r.error);
        return;
    }
    if (isSnapshot) {
        snapshot_ = true;
        emit bridge_.generation(model_.Generation());
        emit snapshotLoaded(model_.Generation());
        if (loaded_)
            emit pageReady();
    }
}

void CBrowserFeeder::flush()
{
    // Cleared first, so that later commands queue a new flush. The commands are taken even without
    // a page and are then dropped, not kept for the next page.
    flushQueued_ = false;
    std::vector<pagebind::PageCommand> commands = model_.TakeCommands();
    if (commands.empty() || !page_)
        return;
    emit bridge_.commands(QString::fromUtf8(pagebind::protocol::CommandBatch(model_.Generation(), commands)));
}

} // namespace uiweb
