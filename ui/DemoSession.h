// CDemoSession: a session that shows live parameters at once. Once the
// document has its file and its connection, online mode goes on; with a
// screenshot path, the main window is saved as a PNG file after the online
// refresh has read every visible row of the grid once, or, in page mode,
// every binding of the page (or after a bound, when the drive does not
// answer), what was read and the commands the window offers go to standard
// output and the program ends (exit code 0 when live values were read, else
// 1).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

class CMainFrame;

class CDemoSession : public QObject {
    Q_OBJECT
public:
    // How long the unattended session waits for the first refresh.
    static constexpr int kRefreshBoundMs = 20000;

    CDemoSession(CMainFrame& frame, bool goOnline, const QString& screenshotPath, QObject* parent = nullptr);

    // Saves the main window to path as PNG; false with the reason.
    static bool SaveScreenshot(CMainFrame& frame, const QString& path, QString* why);
    // "ipa name = value unit" of the visible rows, one per line; in page
    // mode "ipa name = value" of the page's bound fields.
    static QString VisibleValues(CMainFrame& frame);
    // The device toolbar's buttons ("|" a separator) and each Service
    // command with the program its line starts from the tools folder of the
    // environment, or why it would not start; one line each.
    static QString Commands(CMainFrame& frame);

private:
    void step();
    // ULVEK_NOMIRA_VIEWS=1: once online the monitor and oscilloscope bars
    // are shown, the drive's moving values (ipa 5, 10, 12 of the demo's
    // simulator) go to both, the first visible rows of the grid to the
    // monitor (six) and the graph (two); the screenshot waits until the
    // monitor shows their values and every track has a second of samples.
    bool showViews();
    void finish(bool live);

    CMainFrame& m_frame;
    bool m_goOnline = false;
    QString m_screenshot;
    QTimer m_timer;
    QElapsedTimer m_clock;
    QSet<int> m_rowsRead;
    // Page mode: the page's refresh passes when online mode was first seen
    // with the page bound; -1 before.
    int m_pagePassesOnline = -1;
    bool m_done = false;
    bool m_viewsShown = false;
};
