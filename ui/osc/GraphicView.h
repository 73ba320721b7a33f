// CGraphicView: the oscilloscope view of the graph bar: its toolbar of
// graph commands over the oscilloscope control (COscScope), the sampler
// task that feeds it (CBckGndGraphic) and the tracks' parameters.
//
// Acquisition states: running (neither paused nor stopped: scrolling,
// samples appended), paused (no scrolling, samples still appended), stopped
// (paused and stopped: no scrolling, no samples). Pause and Stop leave
// running; Re-start goes back to running (a stopped graph is reset first).
//
// Parameters come by ipa (hint 124, automation, drops through the grid
// data's GetDroppedPars, which never follows a pointer out of the drag
// data); each track is fed by the parameter's record of the secondary table
// (its twin), found by ipa. A loaded file's tracks are bound by name, then
// short description; when one finds nothing, the tracks stay unbound and
// the acquisition commands are disabled until the graph is cleared.
//
// Lifetime: the sampler exists from the first track to ClearGraph, which
// stops and joins it (serving this thread's queued calls while it waits)
// before anything else; ClearGraph runs for hints 102 and 125 (before the
// document clears its database), Close, when the last track goes, before a
// file's tracks replace the graph, and in the destructor.
//
// Threads: GUI thread only; the sampler's readings arrive as its task
// message (one pending at most) and are taken from its mailbox.
#pragma once

#include "document/QVNomiraDoc.h"
#include "platform/WndTask.h"
#include "ui/CommandTable.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class CBckGndGraphic;
class COscScope;
class IUserPrompt;
class QPagedPaintDevice;
class QToolBar;
struct DBPARS;
struct ViewHintData;

namespace graphcmd {
constexpr unsigned Pause = 32923;
constexpr unsigned ShowSamples = 32924;
constexpr unsigned Stop = 32937;
constexpr unsigned Restart = 32963;
constexpr unsigned HZoomAll = 32985;
constexpr unsigned VZoomAll = 32990;
constexpr unsigned VZoomIn = 33001;
constexpr unsigned VZoomOut = 33002;
constexpr unsigned Split = 33008;
constexpr unsigned Properties = 33009;
constexpr unsigned Print = 33014;
constexpr unsigned HZoomIn = 33017;
constexpr unsigned HZoomOut = 33018;
constexpr unsigned MeasureBars = 33019;
constexpr unsigned Load = 33020;
constexpr unsigned Save = 33021;
constexpr unsigned ShowAll = 33024;
} // namespace graphcmd

// The scale rule of a new track (pure, for the table test): the
// parameter's graph scale when not 0 (and its offset when not 0); else from
// the minimum and maximum texts: range / 10 and -(range / 2 + min) when both
// read as numbers and differ; equal texts give 100 and -500; otherwise
// nothing is set.
struct TrackScale {
    bool setScale = false;
    double scale = 0;
    bool setOffset = false;
    double offset = 0;
};
TrackScale ScaleRule(double graphScale, double graphOffset, const QString& minText, const QString& maxText);

class CGraphicView : public QWidget, public ITaskReceiver {
    Q_OBJECT
public:
    // Text ids.
    static constexpr unsigned IDS_CANNOT_ADD_TRACK = 200;
    static constexpr unsigned IDS_MS_PER_DIV = 10356;
    static constexpr unsigned IDS_OSC_FILTER = 10379;
    static constexpr unsigned IDS_TIME_DIFF = 10384;
    static constexpr unsigned IDS_CANNOT_LOAD = 62050;
    static constexpr unsigned IDS_CANNOT_SAVE = 62001;

    explicit CGraphicView(QWidget* parent = nullptr);
    ~CGraphicView() override;

    void SetDocument(CQVNomiraDoc* doc);
    CQVNomiraDoc* Document() const { return m_doc; }
    void SetPrompt(IUserPrompt* prompt) { m_prompt = prompt; }
    void SetTextLookup(std::function<QString(unsigned)> lookup) { m_text = std::move(lookup); }
    // Passes the settings dialog through the dictionary before it opens.
    void SetDialogTranslator(std::function<void(QWidget*)> translate)
    {
        m_translateDialog = std::move(translate);
    }
    // The profile's GRAPH settings (TimeFormat, LineType): read at the
    // start, written after the settings dialog.
    using ReadSetting = std::function<int(const QString& key, int fallback)>;
    using WriteSetting = std::function<void(const QString& key, int value)>;
    void SetSettingsStore(ReadSetting read, WriteSetting write);
    // Asks for a file to load (save false) or save; empty: cancelled. The
    // default shows the file dialog.
    using FileAsker = std::function<QString(bool save)>;
    void SetFileAsker(FileAsker asker) { m_askFile = std::move(asker); }
    // Opens the settings dialog; the default is the modal GraphPropDlg.
    using DialogRunner = std::function<void(CGraphicView&)>;
    void SetPropertiesRunner(DialogRunner runner) { m_runProperties = std::move(runner); }

    // 1: added or already there; 0: refused (paused or stopped, no such
    // parameter, 8 tracks: with message 200).
    int AddParToGraph(int ipa);
    // Drops of grid rows (the document's drag data): each parameter added
    // as by AddParToGraph. False when the data is not ours or no longer
    // names this document's parameters (the reason is in *why).
    bool DropPars(const class QMimeData& data, QString* why = nullptr);
    bool IsParSampled(int ipa) const;
    void ClearGraph();
    // Message 0xA02: pause (true) or run.
    void SetPaused(bool paused);
    void UpdateInfoStrings();

    // Files: parsed whole before the graph is touched; a refused file is
    // named in a message with its reason and the graph stays as it was.
    bool LoadTracks(const QString& path);
    bool SaveTracks(const QString& path);
    void PrintGraph(QPagedPaintDevice& device);

    int GetSamplePeriod() const;
    void SetSamplePeriod(int ms);
    double GetMeasuredInterval() const { return m_measuredInterval; }

    bool IsPaused() const { return m_paused; }
    bool IsStopped() const { return m_stopped; }
    bool HasUnboundTracks() const { return m_unbound; }
    CBckGndGraphic* Sampler() const { return m_sampler.get(); }
    COscScope& Scope() const { return *m_scope; }
    CCommandTable& Commands() { return m_commands; }
    QToolBar* ToolBar() const { return m_toolbar; }
    // The ipa that feeds a track (-1: unbound).
    int TrackIpa(int track) const;

    qint64 OnTaskMessage(CWndTask* task, int message, qint64 value) override;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildCommands();
    void onHint(int hint, const ViewHintData& data);
    int addPar(DBPARS* primary, bool showRefusal);
    void deleteSelectedTrack();
    void startSampler();
    void loadCommand();
    void saveCommand();
    void printCommand();
    void toggleMeasureBars();
    bool acquisitionAllowed() const; // rule A
    bool hasTracks() const; // rule T
    QString text(unsigned id, const char* fallback) const;
    void message(const QString& text);
    void updateCommands() { m_commands.UpdateAll(); }

    QPointer<CQVNomiraDoc> m_doc;
    IUserPrompt* m_prompt = nullptr;
    std::function<QString(unsigned)> m_text;
    std::function<void(QWidget*)> m_translateDialog;
    ReadSetting m_readSetting;
    WriteSetting m_writeSetting;
    FileAsker m_askFile;
    DialogRunner m_runProperties;
    COscScope* m_scope = nullptr;
    QToolBar* m_toolbar = nullptr;
    CCommandTable m_commands;
    std::unique_ptr<CBckGndGraphic> m_sampler;
    int m_period = 100;
    std::vector<int> m_trackIpa; // per track
    bool m_paused = false;
    bool m_stopped = false;
    bool m_unbound = false;
    double m_measuredInterval = 0;
    QElapsedTimer m_lastMessage;
    bool m_haveLastMessage = false;
    std::chrono::steady_clock::time_point m_t0; // time 0 of the acquisition
    bool m_haveT0 = false;
};
