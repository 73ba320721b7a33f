/*
 * Creates the three bars once, addresses them by index and carries their arrangement from one
 * session to the next as text. Shows and hides are passed on through barVisibilityChanged, except
 * during SaveState, which hides the bars briefly with their signals blocked. RestoreState leaves
 * the bars hidden whether it succeeds or not, so a bar wanted on screen has to be shown after it.
 */
#include "ui/DockBars.h"

#include "platform/Base64.h"
#include "platform/Profile.h"
#include "ui/CommandIds.h"
#include "ui/CommandTable.h"

#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>

namespace {

// This table and the two below are indexed by Bar, so their order must follow the enum.
constexpr unsigned kTitleIds[CDockBars::kBarCount] = { 1, 2, 3 };
constexpr const char* kTitles[CDockBars::kBarCount] = { "Menu", "Monitor View", "Oscilloscope" };
constexpr const char* kNames[CDockBars::kBarCount] = { "menuDock", "monitorDock", "graphDock" };

} // namespace

CDockBars::CDockBars(QMainWindow& frame, TextLookup text)
    : QObject(&frame)
    , m_frame(frame)
{
    for (int i = 0; i < kBarCount; ++i) {
        auto* dock = new QDockWidget(text(kTitleIds[i], kTitles[i]), &frame);
        // Qt's saveState and restoreState tell docks apart by object name; a renamed bar would no
        // longer find its place in a layout stored earlier.
        dock->setObjectName(QString::fromLatin1(kNames[i]));
        dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable
            | QDockWidget::DockWidgetFloatable);
        dock->setMinimumSize(kMinWidth, kMinHeight);
        // Until a view comes, the bar shows an empty face.
        dock->setWidget(new QLabel(dock));
        // Catches changes that do not come through Show, such as the close button. Qt also reports
        // false for a bar that lies behind another tab, although IsShown still answers true for
        // it.
        connect(dock, &QDockWidget::visibilityChanged, this,
            [this, i](bool visible) { emit barVisibilityChanged(i, visible); });
        m_docks[size_t(i)] = dock;
    }
    DefaultLayout();
}

QDockWidget* CDockBars::Dock(int bar) const
{
    return bar >= 0 && bar < kBarCount ? m_docks[size_t(bar)] : nullptr;
}

void CDockBars::SetWidget(int bar, QWidget* widget)
{
    QDockWidget* dock = Dock(bar);
    if (!dock || !widget)
        return;
    QWidget* old = dock->widget();
    dock->setWidget(widget);
    // Setting the view that is already there must not delete it. For a replaced view, deleteLater
    // waits until control is back in the event loop, so a call still running in it can finish.
    if (old && old != widget)
        old->deleteLater();
}

QWidget* CDockBars::Widget(int bar) const
{
    QDockWidget* dock = Dock(bar);
    return dock ? dock->widget() : nullptr;
}

bool CDockBars::IsShown(int bar) const
{
    QDockWidget* dock = Dock(bar);
    // isHidden reads the bar's own state; isVisible would be false for a shown bar as long as the
    // frame itself is not on screen.
    return dock && !dock->isHidden();
}

void CDockBars::Show(int bar, bool show)
{
    QDockWidget* dock = Dock(bar);
    // A bar already in the wanted state sends nothing. After a real change the signal may arrive
    // twice, from Qt and from the emit below, so receivers must bear a repeated state.
    if (!dock || !dock->isHidden() == show)
        return;
    dock->setVisible(show);
    // A hidden window gets no visibility signal from Qt until it was shown
    // once; the views follow this one.
    emit barVisibilityChanged(bar, show);
}

void CDockBars::Toggle(int bar)
{
    Show(bar, !IsShown(bar));
}

void CDockBars::AddCommands(CCommandTable& t)
{
    t.Add(
        cmd::ViewMenu, tr("&Menu window"), [this] { Toggle(MenuBar); },
        [&t] {
            // Asked again at each call, so an override set later counts; null means there is none
            // and gives true.
            const bool* o = t.Override(cmd::ViewMenu);
            return !o || *o;
        },
        [this] { return IsShown(MenuBar); }, {}, QStringLiteral("ViewMenu"));
    t.Add(
        cmd::ViewMonitor, tr("M&onitor window"), [this] { Toggle(MonitorBar); }, {},
        [this] { return IsShown(MonitorBar); });
    t.Add(
        cmd::ViewGraph, tr("&Graphic window"), [this] { Toggle(GraphBar); }, {},
        [this] { return IsShown(GraphBar); });
}

void CDockBars::DefaultLayout()
{
    QDockWidget* menu = m_docks[MenuBar];
    QDockWidget* monitor = m_docks[MonitorBar];
    QDockWidget* graph = m_docks[GraphBar];
    for (QDockWidget* d : m_docks) {
        if (d->isFloating())
            d->setFloating(false);
    }
    m_frame.addDockWidget(Qt::LeftDockWidgetArea, menu);
    m_frame.addDockWidget(Qt::BottomDockWidgetArea, monitor);
    // Needs the monitor in its area already: the split takes the monitor's space and puts the
    // graph to its right, so the graph needs no addDockWidget.
    m_frame.splitDockWidget(monitor, graph, Qt::Horizontal);
    for (QDockWidget* d : m_docks)
        d->hide();
    m_frame.resizeDocks({ menu }, { 200 }, Qt::Horizontal);
    m_frame.resizeDocks({ monitor, graph }, { 200, 200 }, Qt::Horizontal);
}

QString CDockBars::SaveState()
{
    // The bars are recorded hidden: they start hidden at their places.
    std::array<bool, kBarCount> shown {};
    for (int i = 0; i < kBarCount; ++i) {
        shown[size_t(i)] = IsShown(i);
        // The signals stay blocked until the old visibility is back, so the views do not take this
        // for a real hide. With only the monitor shown, shown is {false, true, false} and the
        // monitor returns without a signal.
        m_docks[size_t(i)]->blockSignals(true);
        m_docks[size_t(i)]->setVisible(false);
    }
    const QByteArray state = m_frame.saveState();
    for (int i = 0; i < kBarCount; ++i) {
        m_docks[size_t(i)]->setVisible(shown[size_t(i)]);
        m_docks[size_t(i)]->blockSignals(false);
    }
    return encodeBase64(state);
}

bool CDockBars::RestoreState(const QString& base64)
{
    const std::optional<QByteArray> state = decodeBase64(base64);
    // Fails when the text is not Base64, decodes to nothing, or is refused by Qt; the order keeps
    // an empty optional from being read.
    const bool ok = state && !state->isEmpty() && m_frame.restoreState(*state);
    if (!ok)
        DefaultLayout();
    for (QDockWidget* d : m_docks) {
        // A layout that left a bar without a dock area puts it back.
        if (m_frame.dockWidgetArea(d) == Qt::NoDockWidgetArea && !d->isFloating())
            m_frame.addDockWidget(Qt::BottomDockWidgetArea, d);
        d->hide();
    }
    return ok;
}

bool CDockBars::SaveToProfile()
{
    return WriteProfileString(QStringLiteral("Settings"), QStringLiteral("BarState"), SaveState());
}

void CDockBars::LoadFromProfile()
{
    const QString text = GetProfileString(QStringLiteral("Settings"), QStringLiteral("BarState"));
    if (!text.isEmpty())
        RestoreState(text);
}
