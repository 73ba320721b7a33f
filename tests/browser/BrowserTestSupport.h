// What the browser suites share: running the event loop until the page has
// answered, and a script's result from a page.
#pragma once

#include <QEventLoop>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <functional>

namespace browsertest {

// Chromium's start-up and a page's load take seconds on a loaded machine.
constexpr int kWaitMs = 20000;

// Runs the event loop until `done` answers true or the bound passes.
inline bool waitUntil(const std::function<bool()>& done, int boundMs = kWaitMs)
{
    QEventLoop loop;
    QTimer poll;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (done())
        return true;
    poll.start(5);
    bound.start(boundMs);
    loop.exec();
    return done();
}

// The result of a script in the given world of the page (the page's own by
// default).
inline QVariant evaluate(
    QWebEnginePage* page, const QString& script, quint32 world = QWebEngineScript::MainWorld)
{
    QVariant result;
    bool answered = false;
    page->runJavaScript(script, world, [&](const QVariant& v) {
        result = v;
        answered = true;
    });
    waitUntil([&] { return answered; });
    return result;
}

} // namespace browsertest
