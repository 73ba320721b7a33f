// CDockBars: the main window's three docking bars, QDockWidgets of the
// frame: the menu tree on the left, the monitor and the oscilloscope side by
// side at the bottom. Each holds one view (SetWidget); closing a bar hides
// it. Commands 32799, 32801 and 32802 show and hide them with check marks
// (AddCommands). The layout goes to the profile as Base64 of the frame's
// saveState() under Settings/BarState with the three bars recorded hidden,
// so they start hidden at their last places; a value that does not restore
// gives the default layout.
//
// GUI thread only.
#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <functional>

class CCommandTable;
class QDockWidget;
class QMainWindow;
class QWidget;

class CDockBars : public QObject {
    Q_OBJECT
public:
    enum Bar : int { MenuBar = 0, MonitorBar = 1, GraphBar = 2 };
    static constexpr int kBarCount = 3;
    static constexpr int kMinWidth = 33;
    static constexpr int kMinHeight = 32;

    using TextLookup = std::function<QString(unsigned id, const char* fallback)>;
    CDockBars(QMainWindow& frame, TextLookup text);

    QDockWidget* Dock(int bar) const;
    // The bar's view (owned by the bar from then on; the one it had goes).
    void SetWidget(int bar, QWidget* widget);
    QWidget* Widget(int bar) const;

    bool IsShown(int bar) const;
    // Sets the visibility (never a toggle: two calls to show leave it shown).
    // Other indexes do nothing.
    void Show(int bar, bool show);
    void Toggle(int bar);

    // The command rows of the three bars (32799 honours its override).
    void AddCommands(CCommandTable& commands);

    // The frame's layout in Base64 with the three bars recorded hidden.
    QString SaveState();
    // False (and the default layout) when the text is no layout of ours.
    bool RestoreState(const QString& base64);
    void DefaultLayout();
    // Settings/BarState of the application's profile.
    bool SaveToProfile();
    void LoadFromProfile();

signals:
    // A bar was shown or hidden (the monitor holds its task while hidden).
    void barVisibilityChanged(int bar, bool visible);

private:
    QMainWindow& m_frame;
    std::array<QDockWidget*, kBarCount> m_docks {};
};
