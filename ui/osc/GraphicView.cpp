/*
 * Puts a parameter on the graph and feeds its curve. addPar makes a scope track from the primary
 * record, scales it with ScaleRule and gives the twin record to the sampler; OnTaskMessage later
 * takes the sampler's readings, turns their times into milliseconds since m_t0 and appends them to
 * the scope. m_trackIpa is the link between the two sides: its index is the scope's track index,
 * so both must grow, shrink and be cleared together. m_paused, m_stopped and m_unbound decide
 * which commands and additions are open, and the command table is brought up to date after each
 * change of state.
 */
#include "ui/osc/GraphicView.h"

#include "database/ParDatabase.h"
#include "document/BckGndGraphic.h"
#include "document/DocComm.h"
#include "document/DocSeams.h"
#include "document/GridData.h"
#include "document/QVNomiraDoc.h"
#include "document/ViewHints.h"
#include "osc/OscFile.h"
#include "platform/SafeFile.h"
#include "ui/osc/GraphPropDlg.h"
#include "ui/osc/OscScope.h"

#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrinter>
#include <QToolBar>
#include <QVBoxLayout>

#include <cfloat>
#include <cmath>
#include <optional>

namespace {

// A limit text as a number: wholly a C number, else none.
std::optional<double> limitNumber(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || std::abs(v) >= double(FLT_MAX))
        return std::nullopt;
    return v;
}

// A message of the string table with two "%s": the file, then the reason.
QString fileMessage(QString format, const QString& path, const QString& reason)
{
    const QString file = QDir::toNativeSeparators(path);
    const qsizetype first = format.indexOf(QLatin1String("%s"));
    // A translated text without a placeholder still has to name the file and the reason, so both
    // are put after it.
    if (first < 0)
        return format + QLatin1Char(' ') + file + QLatin1Char('\n') + reason;
    format.replace(first, 2, file);
    // The search goes on behind the inserted path. A path that itself holds "%s" would otherwise
    // take the reason in the middle of the file name.
    const qsizetype second = format.indexOf(QLatin1String("%s"), first + file.size());
    if (second >= 0)
        format.replace(second, 2, reason);
    return format;
}

} // namespace

// Works without the view or the scope, so the cases can be tried alone. The two flags tell addPar
// which setters to call; a value whose flag is false leaves the track as AddTrack made it.
TrackScale ScaleRule(double graphScale, double graphOffset, const QString& minText, const QString& maxText)
{
    TrackScale s;
    if (graphScale != 0) {
        s.setScale = true;
        s.scale = graphScale;
        if (graphOffset != 0) {
            s.setOffset = true;
            s.offset = graphOffset;
        }
        return s;
    }
    // The texts are compared, not the numbers, so two empty limits land here too. With offset -500
    // the value 500 lies on the centre line. "0" and "0.0" differ as texts but not as numbers;
    // they pass this test, fail the one below and set nothing.
    if (minText == maxText) {
        s.setScale = s.setOffset = true;
        s.scale = 100;
        s.offset = -500;
        return s;
    }
    const std::optional<double> lo = limitNumber(minText), hi = limitNumber(maxText);
    if (lo && hi && *lo != *hi) {
        const double range = *hi - *lo;
        s.setScale = s.setOffset = true;
        // Limits "0" and "50" give range 50, scale 5 and offset -25, so the value 25 is drawn on
        // the centre line. Limits in falling order, "50" and "0", give scale -5 with the same
        // offset, and the curve is drawn upside down.
        s.scale = range / 10;
        s.offset = -(range * 0.5 + *lo);
    }
    return s;
}

CGraphicView::CGraphicView(QWidget* parent)
    : QWidget(parent)
    , m_commands(this)
{
    setObjectName(QStringLiteral("graphView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("graphToolBar"));
    // The scope and the toolbar must exist before buildCommands, which keeps a reference to the
    // scope's sheet and puts its actions on the toolbar.
    m_scope = new COscScope(this);
    layout->addWidget(m_toolbar);
    layout->addWidget(m_scope, 1);
    m_scope->SetMsPerDiv(500);
    m_scope->SetInfoLine(0, QString());
    buildCommands();
    setAcceptDrops(true);
    // The scope does not act on the Delete key itself but reports it, because the sampler must let
    // go of the parameter too. The scale set above was announced before these connections existed,
    // hence the explicit UpdateInfoStrings at the end.
    connect(m_scope, &COscScope::deleteKeyPressed, this, &CGraphicView::deleteSelectedTrack);
    connect(m_scope, &COscScope::scaleChanged, this, &CGraphicView::UpdateInfoStrings);
    connect(m_scope, &COscScope::measureBarsMoved, this, &CGraphicView::UpdateInfoStrings);
    UpdateInfoStrings();
    updateCommands();
}

CGraphicView::~CGraphicView()
{
    // The sampler is joined before the view (its receiver) goes. Nothing
    // else is redrawn or relabelled: the frame whose texts the labels use
    // may be half destroyed already.
    if (m_sampler) {
        m_sampler->StopAndWait();
        m_sampler.reset();
    }
}

// Passing the same document again does nothing, so the graph survives a repeated call. A null
// document detaches the view: the graph is emptied, and drops and additions are refused until
// another one is set.
void CGraphicView::SetDocument(CQVNomiraDoc* doc)
{
    if (doc == m_doc)
        return;
    // The tracks are fed by the old document's records.
    ClearGraph();
    // m_doc is a QPointer and may have become null by itself when the document was destroyed; its
    // connections are gone in that case.
    if (m_doc)
        disconnect(m_doc, nullptr, this, nullptr);
    m_doc = doc;
    if (doc) {
        connect(doc, &CQVNomiraDoc::viewUpdate, this, &CGraphicView::onHint);
        connect(doc, &QObject::destroyed, this, [this] { ClearGraph(); });
    }
    updateCommands();
}

void CGraphicView::SetSettingsStore(ReadSetting read, WriteSetting write)
{
    m_readSetting = std::move(read);
    m_writeSetting = std::move(write);
    // Without a reader the scope keeps its present settings; the writer is stored all the same and
    // serves after the settings dialog.
    if (!m_readSetting)
        return;
    const int base = m_readSetting(QStringLiteral("TimeFormat"), 0);
    const int line = m_readSetting(QStringLiteral("LineType"), 0);
    // The stored numbers are cast to enums, so a number outside the known values is dropped and
    // the scope's present setting stays.
    if (base >= 0 && base <= 2)
        m_scope->SetTimeBase(osc::TimeBase(base));
    if (line >= 0 && line <= 1)
        m_scope->SetLineType(osc::LineType(line));
}

void CGraphicView::onHint(int hint, const ViewHintData& data)
{
    switch (hint) {
    case HINT_DOC_RESET:
    case HINT_CLOSING:
        // Before the document clears its database: nothing may read its
        // records after this.
        ClearGraph();
        break;
    case HINT_ADD_TO_GRAPH:
        if (data.par)
            AddParToGraph(data.par->ipa);
        break;
    default:
        break;
    }
}

// Falls back to the built-in text both when no lookup is set and when the lookup has nothing for
// the id.
QString CGraphicView::text(unsigned id, const char* fallback) const
{
    const QString t = m_text ? m_text(id) : QString();
    return t.isEmpty() ? QString::fromUtf8(fallback) : t;
}

void CGraphicView::message(const QString& text)
{
    (m_prompt ? *m_prompt : DefaultUserPrompt()).MessageBox(text, mb::Ok | mb::IconExclamation);
}

// ------------------------------------------------------------------ tracks

int CGraphicView::AddParToGraph(int ipa)
{
    // A paused graph refuses new parameters as well as a stopped one, since addPar would set it
    // scrolling again.
    if (m_paused || m_stopped || !m_doc || !m_doc->IsDatabaseLoaded())
        return 0;
    DBPARS* primary = m_doc->GetParDatabase().GetParByIpa(ipa, CParDatabase::PrimaryTable);
    if (!primary)
        return 0;
    const int added = addPar(primary, true);
    UpdateInfoStrings();
    return added;
}

bool CGraphicView::DropPars(const QMimeData& data, QString* why)
{
    if (m_paused || m_stopped || !m_doc)
        return false;
    std::vector<DBPARS*> pars;
    if (!m_doc->GridData().GetDroppedPars(data, pars, why))
        return false;
    // A parameter that addPar refuses does not change the result: true means that the drag data
    // was accepted, not that each parameter got a track.
    for (DBPARS* p : pars)
        addPar(p, true);
    UpdateInfoStrings();
    return true;
}

// Needs a primary record and a set m_doc: without a document startSampler creates nothing, and the
// sampler is used right after it. The callers check both. Returns 1 for a parameter that already
// has a track, without touching that track.
int CGraphicView::addPar(DBPARS* primary, bool showRefusal)
{
    for (int ipa : m_trackIpa)
        if (ipa == primary->ipa)
            return 1;
    // The sampler reads the twin (secondary table), never the GUI thread's
    // record.
    DBPARS* twin = primary->twin;
    if (!twin)
        return 0;
    const QString shortDescr = QString::fromUtf16(primary->shortDescr);
    const int track
        = m_scope->AddTrack(shortDescr.isEmpty() ? QString::fromUtf16(primary->name) : shortDescr);
    // The scope answers with a negative index when it is full. Nothing has been changed by then,
    // so there is nothing to undo.
    if (track < 0) {
        if (showRefusal)
            message(text(IDS_CANNOT_ADD_TRACK, "Can not add track !\nMaximum number of tracks is 8"));
        return 0;
    }
    m_scope->SetTrackUnit(track, QString::fromUtf16(primary->um));
    m_scope->SetTrackNote(track, QString::fromUtf16(primary->descr));
    const TrackScale s = ScaleRule(primary->graphVScale, primary->graphOffset,
        QString::fromUtf16(primary->pmin), QString::fromUtf16(primary->pmax));
    if (s.setScale)
        m_scope->SetTrackScale(track, s.scale);
    if (s.setOffset)
        m_scope->SetTrackOffset(track, s.offset);
    // Done only after AddTrack succeeded. The new track is the last one in the scope, so appending
    // keeps the two indexes equal.
    m_trackIpa.push_back(primary->ipa);
    startSampler();
    m_sampler->Add(twin);
    m_scope->SetScrolling(true);
    updateCommands();
    return 1;
}

bool CGraphicView::IsParSampled(int ipa) const
{
    return m_sampler && m_sampler->IsSampled(ipa);
}

int CGraphicView::TrackIpa(int track) const
{
    return track >= 0 && size_t(track) < m_trackIpa.size() ? m_trackIpa[size_t(track)] : -1;
}

// May be called for each new track: it returns at once when a sampler exists.
void CGraphicView::startSampler()
{
    if (m_sampler || !m_doc)
        return;
    m_sampler = std::make_unique<CBckGndGraphic>(m_doc->Comm(), m_period);
    m_sampler->AddWnd(this);
    // Two clocks are read at the same moment: the steady one measures the sample times, the wall
    // clock is kept for showing them as time of day. When m_haveT0 is already set, as LoadTracks
    // does, the start time on the sheet is left alone.
    if (!m_haveT0) {
        m_t0 = std::chrono::steady_clock::now();
        m_haveT0 = true;
        m_scope->SetStartTime(QDateTime::currentMSecsSinceEpoch());
    }
    // Started last, so the view is already registered as receiver when the first readings come.
    m_sampler->Start();
}

void CGraphicView::deleteSelectedTrack()
{
    const int selected = m_scope->SelectedTrack();
    if (selected < 0)
        return;
    // The ipa is looked up before the track goes, as the erase below shifts the indexes. The
    // sampler was given the twin, so the record to remove is the one of the secondary table.
    const int ipa = TrackIpa(selected);
    if (m_sampler && ipa >= 0 && m_doc)
        m_sampler->Remove(m_doc->GetParDatabase().GetParByIpa(ipa, CParDatabase::SecondaryTable));
    m_scope->RemoveTrack(selected);
    m_trackIpa.erase(m_trackIpa.begin() + selected);
    // The last track takes the sampler with it: ClearGraph joins the task and lets the next
    // parameter begin a new time 0.
    if (m_scope->TrackCount() == 0) {
        m_scope->SetScrolling(false);
        ClearGraph();
    }
    updateCommands();
}

void CGraphicView::ClearGraph()
{
    // First the worker: once it is joined nobody reads the records.
    if (m_sampler) {
        m_sampler->StopAndWait();
        m_sampler.reset();
    }
    m_scope->SetScrolling(false);
    // Reset sets the frozen window end and the measure bars to 0, which RemoveAllTracks does not
    // do.
    m_scope->Reset();
    m_scope->RemoveAllTracks();
    m_trackIpa.clear();
    m_paused = m_stopped = m_unbound = false;
    m_haveT0 = false;
    m_haveLastMessage = false;
    UpdateInfoStrings();
    updateCommands();
}

void CGraphicView::SetPaused(bool paused)
{
    m_paused = paused;
    m_scope->SetScrolling(!paused);
    updateCommands();
}

void CGraphicView::UpdateInfoStrings()
{
    const QString ms = QString::number(m_scope->Sheet().msPerDiv, 'f', 2);
    // The texts carry a printf placeholder that is replaced as plain text, so a translation must
    // keep "%.02f" exactly, or the number does not appear.
    m_scope->SetInfoLine(0, text(IDS_MS_PER_DIV, "ms/div : %.02f").replace(QLatin1String("%.02f"), ms));
    if (m_scope->Sheet().measureBars) {
        const QString diff = QString::number(m_scope->MeasureTimeDiff(), 'f', 2);
        m_scope->SetInfoLine(
            1, text(IDS_TIME_DIFF, "Time diff: %.02f ms").replace(QLatin1String("%.02f"), diff));
    }
}

int CGraphicView::GetSamplePeriod() const
{
    return m_sampler ? m_sampler->Period() : m_period;
}

void CGraphicView::SetSamplePeriod(int ms)
{
    // Only the low 16 bits are kept, so 70000 becomes 4464. The value is stored even without a
    // sampler, and the next one starts with it.
    m_period = int(uint16_t(ms));
    if (m_sampler)
        m_sampler->SetPeriod(m_period);
}

qint64 CGraphicView::OnTaskMessage(CWndTask* task, int, qint64)
{
    // A message can still be under way from a sampler that ClearGraph has replaced; its readings
    // belong to tracks that are gone. 0 means not handled.
    if (!m_sampler || task != m_sampler.get())
        return 0;
    // Taken before the stop is tested, so readings made during a stop are thrown away and do not
    // turn up after Re-start.
    const std::vector<CParReading> readings = m_sampler->Readings().Take();
    if (m_stopped)
        return 1;
    if (m_haveLastMessage) {
        const double interval = double(m_lastMessage.nsecsElapsed()) / 1e6;
        // A running average that moves 40 percent of the way to each new interval. From 0, with
        // messages 100 ms apart, it goes 40, 64, 78.4 and closes in on 100.
        m_measuredInterval = (interval - m_measuredInterval) * 0.4 + m_measuredInterval;
    } else {
        m_measuredInterval = 0;
    }
    m_lastMessage.start();
    m_haveLastMessage = true;
    for (const CParReading& r : readings) {
        if (!r.value)
            continue; // a gap in this track only
        const double ms = std::chrono::duration<double, std::milli>(r.readAt - m_t0).count();
        if (ms < 0)
            continue; // read before a reset
        // No break after a match: a loaded file may hold two tracks bound to the same parameter,
        // and both get the sample.
        for (size_t t = 0; t < m_trackIpa.size(); ++t)
            if (m_trackIpa[t] == r.ipa)
                m_scope->AppendSample(int(t), ms, *r.value);
    }
    return 1;
}

// ---------------------------------------------------------------- commands

bool CGraphicView::hasTracks() const
{
    return m_scope->TrackCount() > 0;
}

bool CGraphicView::acquisitionAllowed() const
{
    return hasTracks() && m_doc && m_doc->IsDatabaseLoaded() && !m_doc->IsEmpty() && m_doc->IsConnected()
        && !m_unbound;
}

void CGraphicView::buildCommands()
{
    using namespace graphcmd;
    auto A = [this] { return acquisitionAllowed(); };
    auto T = [this] { return hasTracks(); };
    // The lambdas below keep this reference after the function has returned, so it must name the
    // scope's own sheet and not a copy. Loading a file assigns into the same sheet, and the check
    // marks follow.
    const osc::Sheet& sheet = m_scope->Sheet();
    m_commands.Add(
        Pause, tr("Pause acquisition"),
        [this] {
            // m_paused is also true while stopped, so Pause leaves a stopped graph stopped.
            if (!m_paused) {
                m_scope->SetScrolling(false);
                m_paused = true;
            }
        },
        A, [this] { return m_paused && !m_stopped; });
    m_commands.Add(
        Restart, tr("Re-start acquisition"),
        [this] {
            if (m_sampler)
                m_sampler->SetHold(false);
            if (hasTracks()) {
                // Leaving a pause keeps the samples and m_t0, and the curve simply goes on. After
                // a stop the old samples are dropped first, since the new times start at 0 again
                // and would lie before them.
                if (m_stopped) {
                    // Time starts again with the new acquisition.
                    m_scope->Reset();
                    m_t0 = std::chrono::steady_clock::now();
                    m_haveT0 = true;
                    m_scope->SetStartTime(QDateTime::currentMSecsSinceEpoch());
                }
                m_scope->SetScrolling(true);
            }
            m_paused = m_stopped = false;
        },
        A, [this] { return !m_paused && !m_stopped && m_sampler && !m_sampler->Held(); });
    m_commands.Add(
        Stop, tr("Stop acquisition"),
        [this] {
            // Acts on a running graph only. A paused one has to be restarted before Stop has an
            // effect.
            if (!m_paused) {
                m_scope->SetScrolling(false);
                m_paused = m_stopped = true;
            }
        },
        A, [this] { return m_paused && m_stopped; });
    m_commands.Add(
        ShowSamples, tr("Show samples"), [this] { m_scope->SetShowSamples(!m_scope->Sheet().samples); }, T,
        [&sheet] { return sheet.samples; });
    m_commands.Add(
        MeasureBars, tr("Show measure bars"), [this] { toggleMeasureBars(); }, T,
        [&sheet] { return sheet.measureBars; });
    m_commands.Add(
        Split, tr("Vertical split"), [this] { m_scope->SetSplit(!m_scope->Sheet().split); }, T);
    m_commands.Add(
        Properties, tr("Graph properties"),
        [this] {
            if (m_runProperties) {
                m_runProperties(*this);
            } else {
                CGraphPropDlg dlg(*this, this);
                if (m_translateDialog)
                    m_translateDialog(&dlg);
                dlg.exec();
            }
            // Written however the dialog was closed. The values come from the sheet, so they are
            // those in force at that moment.
            if (m_writeSetting) {
                m_writeSetting(QStringLiteral("TimeFormat"), int(m_scope->Sheet().timeBase));
                m_writeSetting(QStringLiteral("LineType"), int(m_scope->Sheet().lineType));
            }
        },
        T);
    m_commands.Add(
        Print, tr("Print graph"), [this] { printCommand(); }, T);
    m_commands.Add(
        HZoomAll, tr("Horizontal show all"),
        [this] {
            m_scope->HZoomAll();
            UpdateInfoStrings();
        },
        T);
    m_commands.Add(
        VZoomAll, tr("Vertical show all"), [this] { m_scope->VZoomAll(); }, T);
    m_commands.Add(
        VZoomIn, tr("Vertical zoom +"), [this] { m_scope->VZoomIn(); }, T);
    m_commands.Add(
        VZoomOut, tr("Vertical zoom -"), [this] { m_scope->VZoomOut(); }, T);
    m_commands.Add(
        HZoomIn, tr("Horizontal zoom +"),
        [this] {
            m_scope->HZoomIn();
            UpdateInfoStrings();
        },
        T);
    m_commands.Add(
        HZoomOut, tr("Horizontal zoom -"),
        [this] {
            m_scope->HZoomOut();
            UpdateInfoStrings();
        },
        T);
    m_commands.Add(
        ShowAll, tr("Show all values"),
        [this] {
            m_scope->Autoscale();
            UpdateInfoStrings();
        },
        T);
    // The one command without an enabling rule: a file can be loaded into an empty view.
    m_commands.Add(Load, tr("Load tracks"), [this] { loadCommand(); });
    m_commands.Add(
        Save, tr("Save tracks"), [this] { saveCommand(); }, T);
    // The order of the buttons; a 0 stands for a separator.
    for (unsigned id : { Pause, Restart, Stop, 0u, ShowSamples, MeasureBars, Split, 0u, HZoomIn, HZoomOut,
             HZoomAll, VZoomIn, VZoomOut, VZoomAll, ShowAll, 0u, Load, Save, Print, Properties }) {
        if (id)
            m_toolbar->addAction(m_commands.Action(id));
        else
            m_toolbar->addSeparator();
    }
    // Refreshes all commands after any of them ran, so the actions above can change flags without
    // calling updateCommands.
    connect(&m_commands, &CCommandTable::executed, this, [this] { updateCommands(); });
}

void CGraphicView::toggleMeasureBars()
{
    if (m_scope->Sheet().measureBars) {
        m_scope->SetShowMeasureBars(false);
        m_scope->RemoveInfoLine(1);
    } else {
        m_scope->SetInfoLine(1, QString());
        m_scope->SetShowMeasureBars(true);
    }
    UpdateInfoStrings();
}

void CGraphicView::printCommand()
{
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted)
        PrintGraph(printer);
}

void CGraphicView::PrintGraph(QPagedPaintDevice& device)
{
    QString title = text(3, "Graph View");
    if (m_doc && !m_doc->GetTitle().isEmpty())
        title += QStringLiteral(" - ") + m_doc->GetTitle();
    m_scope->Print(device, title);
}

// ------------------------------------------------------------------- files

void CGraphicView::loadCommand()
{
    const QString path = m_askFile ? m_askFile(false)
                                   : QFileDialog::getOpenFileName(this, QString(), QString(),
                                       text(IDS_OSC_FILTER,
                                           "Oscilloscope files (*.osc *.OSC);;Oscilloscope XML files (*.oscx "
                                           "*.OSCX);;All files (*)"));
    if (!path.isEmpty())
        LoadTracks(path);
}

void CGraphicView::saveCommand()
{
    QString path = m_askFile ? m_askFile(true)
                             : QFileDialog::getSaveFileName(this, QString(), QString(),
                                 text(IDS_OSC_FILTER,
                                     "Oscilloscope files (*.osc *.OSC);;Oscilloscope XML files (*.oscx "
                                     "*.OSCX);;All files (*)"));
    if (path.isEmpty())
        return;
    // "trace" becomes "trace.osc", while a name with any suffix is kept as it is. SaveTracks
    // chooses the format from that suffix.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".osc");
    SaveTracks(path);
}

bool CGraphicView::LoadTracks(const QString& path)
{
    // The whole file first: a refused one leaves the acquisition as it is.
    const osc::ReadResult r = osc::ReadFile(path);
    if (!r.ok) {
        message(fileMessage(text(IDS_CANNOT_LOAD, "Can't load '%s':\n%s"), path, r.reason));
        return false;
    }
    // Joins the sampler before the tracks are replaced. It also clears the state flags, so they
    // are set again further down.
    ClearGraph();
    m_scope->FromFile(r.file);
    // Counted from the scope and not from the file, because FromFile takes no more tracks than the
    // scope can hold.
    m_trackIpa.assign(size_t(m_scope->TrackCount()), -1);
    m_paused = m_stopped = true;

    // Bind each track by parameter name, else short description.
    std::vector<DBPARS*> found(m_trackIpa.size(), nullptr);
    CParDatabase* db = m_doc && m_doc->IsDatabaseLoaded() ? &m_doc->GetParDatabase() : nullptr;
    for (size_t t = 0; t < found.size(); ++t) {
        const QString name = m_scope->TrackName(int(t));
        DBPARS* p = db ? db->FindParByName(name, CParDatabase::PrimaryTable) : nullptr;
        if (!p && db)
            p = db->FindParByShortDescr(name);
        // A record without a twin counts as not found, as the sampler would have nothing to read.
        // The search ends at the first miss: tracks before it still get their unit, note and ipa,
        // those after it keep what the file says and -1.
        if (!p || !p->twin) {
            m_unbound = true;
            break;
        }
        found[t] = p;
    }
    for (size_t t = 0; t < found.size(); ++t) {
        DBPARS* p = found[t];
        if (!p)
            continue;
        m_scope->SetTrackUnit(int(t), QString::fromUtf16(p->um));
        m_scope->SetTrackNote(int(t), QString::fromUtf16(p->descr));
        m_trackIpa[t] = p->ipa;
    }
    if (!m_unbound && !found.empty()) {
        // The time of the file's samples goes on; the graph stays stopped
        // until Re-start, which begins a new acquisition.
        m_haveT0 = true;
        m_t0 = std::chrono::steady_clock::now();
        // The sampler runs although the graph is stopped; OnTaskMessage discards its readings
        // until Re-start. With m_haveT0 already true, the start time read from the file stays on
        // the sheet.
        startSampler();
        for (DBPARS* p : found)
            m_sampler->Add(p->twin);
    }
    UpdateInfoStrings();
    updateCommands();
    return true;
}

bool CGraphicView::SaveTracks(const QString& path)
{
    // "oscx" in any letter case gives XML, and every other suffix gives the binary form.
    const osc::Encoding encoding
        = QFileInfo(path).suffix().compare(QLatin1String("oscx"), Qt::CaseInsensitive) == 0
        ? osc::Encoding::Xml
        : osc::Encoding::Binary;
    QString why;
    if (WriteFileAtomically(path, osc::Encode(m_scope->ToFile(), encoding), &why))
        return true;
    message(fileMessage(text(IDS_CANNOT_SAVE, "Unable to save '%s':\n%s"), path, why));
    return false;
}

// ------------------------------------------------------------------- drops

void CGraphicView::dragEnterEvent(QDragEnterEvent* event)
{
    if (m_paused || m_stopped || !m_doc) {
        event->ignore();
        return;
    }
    std::vector<DBPARS*> pars;
    // The data is checked while it is still being dragged, so the cursor shows at once whether a
    // drop would be taken. dropEvent checks again through DropPars, as the state may have changed
    // in between.
    if (m_doc->GridData().GetDroppedPars(*event->mimeData(), pars))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CGraphicView::dropEvent(QDropEvent* event)
{
    if (DropPars(*event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}
