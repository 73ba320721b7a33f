// What the browser suites share: running the event loop until the page has
// answered, a script's result from a page, and the program's open HTML
// dialogs.
#pragma once

#include "ui/web/HtmlDialog.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <functional>
#include <vector>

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

// The program's HTML dialogs on show, as the user sees them.
inline std::vector<QPointer<uiweb::CHtmlDialog>> openDialogs()
{
    std::vector<QPointer<uiweb::CHtmlDialog>> dialogs;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<uiweb::CHtmlDialog*>(w); d && d->isVisible())
            dialogs.emplace_back(d);
    }
    return dialogs;
}

} // namespace browsertest
