/*
 * Drives the main window from a timer that calls step() until the document is online and its
 * visible values have been read, or a time limit passes. With a screenshot path, finish() then
 * saves the picture, prints the values and the commands and ends the program with an exit code;
 * without one, step() switches to online mode if asked, may open the extra views, and stops its
 * timer. The view's rowPolled signal fills m_rowsRead between the ticks, and step() checks the
 * visible rows against it. All of this depends on a running event loop.
 */
#include "ui/DemoSession.h"

#include "document/DocComm.h"
#include "document/GridData.h"
#include "document/QVNomiraDoc.h"
#include "platform/SafeFile.h"
#include "ui/DocLink.h"
#include "ui/DockBars.h"
#include "ui/MainFrame.h"
#include "ui/MonitorView.h"
#include "ui/PageCommands.h"
#include "ui/QVNomiraView.h"
#include "ui/ServiceMenu.h"
#include "ui/osc/GraphicView.h"
#include "ui/osc/OscScope.h"

#include <QAction>
#include <QBuffer>
#include <QCoreApplication>
#include <QDockWidget>
#include <QFileInfo>
#include <QPixmap>
#include <QToolBar>

#include <cstdio>

namespace {

// The page view when the view shows it (page mode), else null.
IPageState* shownPage(CMainFrame& frame)
{
    // Mode 1 is page mode. The cast also gives null when the page view is missing or is no
    // IPageState, and callers then fall back to the grid rows.
    CQVNomiraView* view = frame.GridView();
    if (!view || view->ViewMode() != 1)
        return nullptr;
    return dynamic_cast<IPageState*>(view->PageView());
}

} // namespace

CDemoSession::CDemoSession(CMainFrame& frame, bool goOnline, const QString& screenshotPath, QObject* parent)
    : QObject(parent)
    , m_frame(frame)
    , m_goOnline(goOnline)
    , m_screenshot(screenshotPath)
{
    // Reports with read false are ignored. Rows are not taken out again, so a row read once counts
    // for the rest of the session.
    connect(frame.GridView(), &CQVNomiraView::rowPolled, this, [this](int row, bool read) {
        if (read)
            m_rowsRead.insert(row);
    });
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &CDemoSession::step);
    m_timer.start();
    m_clock.start();
}

void CDemoSession::step()
{
    if (m_done)
        return;
    CQVNomiraDoc* doc = m_frame.Document();
    CDocComm* comm = uidoc::Comm(doc);
    // The clock starts in the constructor, not when the drive goes online, so the time for
    // connecting counts against the same limit.
    const bool bound = m_clock.elapsed() > kRefreshBoundMs;
    const bool connected = comm && comm->IsConnected();
    // Repeated on each tick until the document reports that it is online, so one request without
    // effect does not end the attempt.
    if (m_goOnline && connected && !comm->IsOnline())
        comm->SetOnLineMode(true);
    if (m_screenshot.isEmpty()) {
        // Interactive: only the switch to online mode (and the views) was asked.
        if (comm && comm->IsOnline())
            showViews();
        if ((comm && comm->IsOnline()) || bound)
            m_timer.stop();
        return;
    }
    // An opened document without a connection ends the run at this tick instead of at the limit.
    // The screenshot is still attempted, and the exit code is 1.
    if (doc && doc->IsOpened() && !connected) {
        std::fprintf(
            stderr, "Ulvek_Nomira: %s is not connected to a drive\n", qPrintable(doc->GetPathName()));
        finish(false);
        return;
    }
    // Waits until the extra views have content. Once the limit has passed the tick goes on, so
    // grid or page values that are complete by then still count as success.
    if (comm && comm->IsOnline() && !showViews() && !bound)
        return;
    if (comm && comm->IsOnline() && shownPage(m_frame)) {
        // Page mode: the page's values count once a refresh pass went over
        // all of its bindings online and none of them failed.
        const IPageState* page = shownPage(m_frame);
        // A page bound again counts its passes from 0.
        if (page->IsPageBound() && (m_pagePassesOnline < 0 || page->PageRefreshPasses() < m_pagePassesOnline))
            m_pagePassesOnline = page->PageRefreshPasses();
        // If the page had made 7 passes when first seen online, the 8th is the first to count,
        // since the earlier ones may have run offline. When the page is bound again and its count
        // falls to 0, the mark follows and pass 1 is enough. A failing binding means waiting for a
        // later pass.
        if (page->IsPageBound() && m_pagePassesOnline >= 0 && page->PageRefreshPasses() > m_pagePassesOnline
            && page->PageFailingBindings() == 0) {
            finish(true);
            return;
        }
    } else if (comm && comm->IsOnline()) {
        int first = 0;
        int last = 0;
        m_frame.GridView()->VisibleRows(first, last);
        // last is one past the last visible row. With no rows in sight this is false, so an empty
        // grid runs into the limit instead of passing as read.
        bool all = last > first;
        // A row counts once its value came from the drive: through the
        // refresh, or through the read that selecting a row online makes
        // (the refresh then finds nothing new in it).
        CDocGridData* grid = uidoc::GridData(doc);
        for (int row = first; all && row < last; ++row)
            all = m_rowsRead.contains(row) || (grid && comm->IsParInSync(grid->GetParIpa(row)));
        if (all) {
            finish(true);
            return;
        }
    }
    // This also ends a run whose document did not open or did not go online in time.
    if (bound) {
        std::fprintf(stderr, "Ulvek_Nomira: no online refresh within %d ms\n", kRefreshBoundMs);
        finish(false);
    }
}

bool CDemoSession::showViews()
{
    // True means there is nothing to wait for, which is also the answer when the views were not
    // asked for.
    if (qEnvironmentVariable("ULVEK_NOMIRA_VIEWS") != QLatin1String("1"))
        return true;
    CMonitorView* monitor = m_frame.Monitor();
    CDocGridData* grid = uidoc::GridData(m_frame.Document());
    if (!monitor || !grid)
        return true;
    // The first call opens the bars and adds the parameters; later calls only check what has
    // arrived. It returns false so that the event loop can deliver values before the next tick.
    if (!m_viewsShown) {
        m_viewsShown = true;
        m_frame.ShowBar(CDockBars::MonitorBar, true);
        m_frame.ShowBar(CDockBars::GraphBar, true);
        int first = 0;
        int last = 0;
        m_frame.GridView()->VisibleRows(first, last);
        // The values the demo's drive moves, and the first rows of the grid
        // (none in page mode).
        for (int ipa : { 5, 10, 12 }) {
            m_frame.AddParToMonitor(ipa);
            m_frame.AddParToGraph(ipa);
        }
        // Adds at most 6 rows: with first 10 and last 14 these are the 4 rows 10 to 13.
        for (int row = first; row < last && row < first + 6; ++row)
            m_frame.AddParToMonitor(grid->GetParIpa(row));
        for (int row = first; row < last && row < first + 2; ++row)
            m_frame.AddParToGraph(grid->GetParIpa(row));
        // Both bars large enough to be read in the screenshot.
        QDockWidget* monitorDock = m_frame.DockBars().Dock(CDockBars::MonitorBar);
        QDockWidget* graphDock = m_frame.DockBars().Dock(CDockBars::GraphBar);
        m_frame.resizeDocks({ monitorDock }, { m_frame.height() / 3 }, Qt::Vertical);
        m_frame.resizeDocks(
            { monitorDock, graphDock }, { m_frame.width() / 2, m_frame.width() / 2 }, Qt::Horizontal);
        return false;
    }
    // One cell still showing the dashes holds back the whole result; an empty table does not.
    for (int row = 0; row < monitor->rowCount(); ++row) {
        if (monitor->item(row, CMonitorView::ColValue)->text() == QLatin1String("---"))
            return false;
    }
    // A second of samples in every track.
    const COscScope& scope = m_frame.Graph()->Scope();
    for (int t = 0; t < scope.TrackCount(); ++t) {
        if (scope.SampleCount(t) < 10)
            return false;
    }
    return true;
}

void CDemoSession::finish(bool live)
{
    // Set before the slow work below, so that a further call of step() returns at once.
    m_done = true;
    m_timer.stop();
    QString why;
    const bool saved = SaveScreenshot(m_frame, m_screenshot, &why);
    if (saved)
        std::printf(
            "Screenshot of the main window: %s\n", qPrintable(QFileInfo(m_screenshot).absoluteFilePath()));
    else
        std::fprintf(stderr, "Ulvek_Nomira: cannot save the screenshot: %s\n", qPrintable(why));
    if (CQVNomiraDoc* doc = m_frame.Document(); doc && doc->IsOpened()) {
        std::printf("%s (%s)\n%s\n", qPrintable(doc->GetPathName()),
            live ? "live values read from the drive" : "values of the configuration",
            qPrintable(VisibleValues(m_frame)));
    }
    std::printf("%s", qPrintable(Commands(m_frame)));
    std::fflush(stdout);
    // The code is 0 only when the values came from the drive and the picture was saved; a saved
    // picture of configuration values still gives 1. The call itself returns, and the event loop
    // ends afterwards.
    QCoreApplication::exit(live && saved ? 0 : 1);
}

bool CDemoSession::SaveScreenshot(CMainFrame& frame, const QString& path, QString* why)
{
    const QPixmap pixmap = frame.grab();
    QByteArray png;
    QBuffer buffer(&png);
    // The picture is encoded in memory first, so a failed encoding leaves the file at path
    // untouched.
    buffer.open(QIODevice::WriteOnly);
    if (pixmap.isNull() || !pixmap.save(&buffer, "PNG")) {
        if (why)
            *why = QStringLiteral("the window could not be drawn");
        return false;
    }
    return WriteFileAtomically(path, png, why);
}

QString CDemoSession::Commands(CMainFrame& frame)
{
    QString out;
    // isHidden() asks whether the bar itself was hidden, so a bar inside a window not yet on
    // screen is still listed.
    if (QToolBar* bar = frame.DeviceToolBar(); bar && !bar->isHidden()) {
        QStringList buttons;
        for (QAction* a : bar->actions())
            buttons << (a->isSeparator() ? QStringLiteral("|") : a->text());
        out += QStringLiteral("Device toolbar: %1\n").arg(buttons.join(QStringLiteral(", ")));
    }
    if (CServiceMenu* menu = frame.ServiceMenu()) {
        // What choosing the item would start, checked without starting it.
        const QString root = qEnvironmentVariable(CServiceCommands::kToolsRootVariable);
        for (const CServiceCommands::Item& item : menu->Commands().Items()) {
            QString why;
            // When there is no launch, the reason in why takes the place of the program in the
            // line.
            const auto launch = CServiceCommands::Prepare(item.command, root, &why);
            out += QStringLiteral("Service menu: %1: %2\n")
                       .arg(item.caption, launch ? launch->program : QStringLiteral("not started: ") + why);
        }
    }
    return out;
}

QString CDemoSession::VisibleValues(CMainFrame& frame)
{
    if (const IPageState* page = shownPage(frame))
        return page->PageValues();
    CQVNomiraView* view = frame.GridView();
    CEditGridDataIntf* data = view->Model().Data();
    if (!data)
        return {};
    int first = 0;
    int last = 0;
    view->VisibleRows(first, last);
    QStringList lines;
    // All four texts start empty in each round, so a cell that yields nothing cannot show the text
    // of the row before.
    for (int row = first; row < last; ++row) {
        QString header;
        QString name;
        QString value;
        QString unit;
        data->GetRowHeaderText(row, header);
        data->GetCellText(row, gridcol::Name, name);
        data->GetCellText(row, gridcol::Value, value);
        data->GetCellText(row, gridcol::Unit, unit);
        // A negative width pads on the right, so the columns line up: a header of 2 characters
        // gets 4 blanks. trimmed() removes the blank that an empty unit leaves at the end.
        lines << QStringLiteral("  %1  %2 = %3 %4").arg(header, -6).arg(name, -24).arg(value, unit).trimmed();
    }
    return lines.join(u'\n');
}
