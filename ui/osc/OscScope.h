// COscScope: the oscilloscope control of the graph view, our own facade
// over our own trace widget (QPainter; no chart library).
//
// - At most 8 tracks, each with name, unit, note, scale (value per
//   division), offset and visibility. A sample is drawn at
//   (value + offset) / scale divisions above the centre line; ±5 divisions
//   are shown (10 vertical divisions), 10 horizontal divisions of
//   ms/div milliseconds.
// - Samples live in one ring buffer per track (buffer size 500 to 100,000
//   samples a track; the oldest goes when it is full). Each track has its
//   own sample times: a reading that failed is no sample of that track.
// - Scrolling on: the window ends at the newest sample. Off (paused,
//   stopped): the window stays where it is; samples may still come in.
// - Drawing: once per redraw, only the visible window, at most two points
//   (the column's minimum and maximum) per pixel column, the columns kept
//   from redraw to redraw and only new samples added to them; at most 25
//   redraws a second however fast samples come.
//
// Threads: GUI thread only. The sampler's readings reach it through the
// graph view (ui/osc/GraphicView.h).
#pragma once

#include "osc/OscFile.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <vector>

class QListWidget;
class QPainter;
class QPagedPaintDevice;
class COscTraceWidget;

class COscScope : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxTracks = osc::kMaxTracks;
    static constexpr int kDivisions = 10; // horizontal and vertical
    static constexpr int kMinRedrawMs = 40; // 25 redraws a second at most

    explicit COscScope(QWidget* parent = nullptr);
    ~COscScope() override;

    // ---- tracks
    int TrackCount() const { return int(m_tracks.size()); }
    // The new track's index, or -1 when 8 tracks are there.
    int AddTrack(const QString& name);
    void RemoveTrack(int index);
    void RemoveAllTracks();
    QString TrackName(int i) const { return track(i).name; }
    QString TrackUnit(int i) const { return track(i).unit; }
    QString TrackNote(int i) const { return track(i).note; }
    double TrackScale(int i) const { return track(i).scale; }
    double TrackOffset(int i) const { return track(i).offset; }
    bool TrackVisible(int i) const { return track(i).visible; }
    void SetTrackUnit(int i, const QString& unit);
    void SetTrackNote(int i, const QString& note);
    // A scale of 0 or one that is not finite is ignored.
    void SetTrackScale(int i, double scale);
    void SetTrackOffset(int i, double offset);
    void SetTrackVisible(int i, bool visible);
    int SelectedTrack() const;
    void SelectTrack(int index);

    // ---- samples
    // ms from the start of the acquisition; a time before the track's last
    // sample is taken as that time (the clock never goes back).
    void AppendSample(int track, double ms, double value);
    size_t SampleCount(int track) const { return this->track(track).count; }
    // i from 0 (the oldest kept) to SampleCount - 1.
    osc::Sample SampleAt(int track, size_t i) const;
    // Empties every buffer; the next acquisition starts at time 0.
    void Reset();
    void SetScrolling(bool on);
    bool Scrolling() const { return m_scrolling; }
    // The wall-clock start of the acquisition (for the absolute time base).
    void SetStartTime(qint64 msSinceEpoch) { m_sheet.startMsSinceEpoch = msSinceEpoch; }

    // ---- sheet
    const osc::Sheet& Sheet() const { return m_sheet; }
    // Out-of-range values are ignored (ms/div not above 0, a buffer outside
    // 500 to 100,000); a smaller buffer keeps the newest samples.
    void SetMsPerDiv(double ms);
    void SetBufferSize(int samples);
    void SetTimeBase(osc::TimeBase base);
    void SetLineType(osc::LineType type);
    void SetShowGrid(bool on);
    void SetShowTrackList(bool on);
    void SetShowTimeBar(bool on);
    void SetShowSamples(bool on);
    void SetShowMeasureBars(bool on);
    void SetSplit(bool on);

    // ---- view
    void HZoomIn();
    void HZoomOut();
    void HZoomAll(); // the whole of the buffers in 10 divisions
    void VZoomIn();
    void VZoomOut();
    void VZoomAll();
    double VZoom() const { return m_vZoom; }
    // Every track's scale and offset so that its buffered values fill ±5
    // divisions.
    void Autoscale();
    // The visible window in ms.
    double WindowStart() const { return WindowEnd() - kDivisions * m_sheet.msPerDiv; }
    double WindowEnd() const;
    // Measure bars, in ms from the start; the difference is bar 2 - bar 1.
    double MeasureBar(int bar) const { return m_bars[bar ? 1 : 0]; }
    void SetMeasureBar(int bar, double ms);
    double MeasureTimeDiff() const { return m_bars[1] - m_bars[0]; }
    // Lines of text at the top of the trace (line 0: ms/div).
    void SetInfoLine(int line, const QString& text);
    void RemoveInfoLine(int line);
    QStringList InfoLines() const { return m_info; }

    // ---- files and print
    osc::File ToFile() const;
    // The file must have passed osc::Validate (a read file has).
    void FromFile(const osc::File& file);
    // The graph on pages of the device (a printer or PDF writer): the track
    // list with units and scales, the info lines and the traces.
    void Print(QPagedPaintDevice& device, const QString& title) const;

    // Redraws of the trace since the start (the benchmark's figure).
    int Redraws() const { return m_redraws; }

signals:
    void deleteKeyPressed();
    void scaleChanged();
    void measureBarsMoved();
    void selectionChanged(int track);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class COscTraceWidget;
    struct Track {
        QString name, unit, note;
        double scale = 1;
        double offset = 0;
        bool visible = true;
        std::vector<osc::Sample> ring; // capacity = buffer size
        size_t head = 0; // next write
        size_t count = 0;
        uint64_t appended = 0; // serial of the next sample (the columns' bookmark)
        int color = 0;
    };
    const Track& track(int i) const;
    Track& track(int i);
    void clearSamples(Track& t);
    void resizeRing(Track& t, size_t size);
    double newestTime() const;
    double oldestTime() const;
    void fillList();
    void changed(bool layout);
    void requestRedraw();

    std::vector<Track> m_tracks;
    osc::Sheet m_sheet;
    bool m_scrolling = false;
    double m_frozenEnd = 0; // window end while not scrolling
    double m_vZoom = 1;
    double m_bars[2] = { 0, 0 };
    QStringList m_info;
    int m_redraws = 0;

    QListWidget* m_list = nullptr;
    COscTraceWidget* m_trace = nullptr;
    QTimer m_redrawTimer;
    QElapsedTimer m_sinceRedraw;
};
