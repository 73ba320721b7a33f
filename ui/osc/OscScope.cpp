/*
 * Stores each track's samples in a ring buffer and draws them as curves with a fixed number of
 * divisions. AppendSample writes to the ring and asks for a redraw; painting then reduces the
 * samples to one lowest and one highest value per pixel column and draws those, so the work
 * depends on the width and not on the buffer. The columns are kept between redraws: new samples
 * are added to them, while any change that goes through changed() raises a generation number and
 * has them built anew. Times within a track must never decrease, as the columns and the bisection
 * rest on it. Redraws are gathered by a timer.
 */
#include "ui/osc/OscScope.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <deque>

namespace {

// Indexed by a track's color, which AddTrack and FromFile keep below kMaxTracks. The table needs
// an entry for each possible track.
const QColor kTrackColors[COscScope::kMaxTracks] = {
    QColor(230, 60, 40),
    QColor(40, 160, 60),
    QColor(40, 100, 230),
    QColor(200, 150, 0),
    QColor(170, 60, 200),
    QColor(0, 160, 170),
    QColor(120, 120, 120),
    QColor(230, 110, 180),
};

// One pixel column of a track: its lowest and highest sample and when they
// came, so the two points are drawn in time order.
struct Column {
    // Counted from time 0 and not from the left edge of the window, so a column keeps its key
    // while the window scrolls and need not be computed again.
    int64_t key = 0; // floor(ms / ms per pixel)
    double minV = 0, maxV = 0;
    double minT = 0, maxT = 0;
};

struct ColumnCache {
    double msPerPx = 0;
    // Starts at the largest number, so a new cache differs from the widget's first generation and
    // is filled on first use.
    uint64_t generation = ~uint64_t(0);
    uint64_t upTo = 0; // the track's serial of the next sample to add
    std::deque<Column> cols;
};

// At 10 ms per pixel the samples 3 at 12 ms, 9 at 15 ms and 1 at 18 ms share column 1, which ends
// with minimum 1 at 18 and maximum 9 at 15. A short spike therefore stays visible at any zoom. The
// samples must come in time order, since only the last column is looked at.
void addToColumns(std::deque<Column>& cols, double msPerPx, const osc::Sample& s)
{
    const auto key = int64_t(std::floor(s.ms / msPerPx));
    if (cols.empty() || cols.back().key < key) {
        cols.push_back({ key, s.value, s.value, s.ms, s.ms });
        return;
    }
    Column& c = cols.back();
    if (s.value < c.minV) {
        c.minV = s.value;
        c.minT = s.ms;
    }
    if (s.value > c.maxV) {
        c.maxV = s.value;
        c.maxT = s.ms;
    }
}

QString timeText(osc::TimeBase base, double ms, qint64 start)
{
    switch (base) {
    case osc::TimeBase::Relative: {
        const auto total = qint64(std::llround(ms));
        // 3723045 ms becomes 1:02:03.045. The hours are not wrapped at 24.
        const qint64 h = total / 3600000, m = total / 60000 % 60, s = total / 1000 % 60, z = total % 1000;
        return QStringLiteral("%1:%2:%3.%4")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'))
            .arg(z, 3, 10, QLatin1Char('0'));
    }
    case osc::TimeBase::Absolute:
        // The sample time is added to the wall clock time of the acquisition's start and shown in
        // local time.
        return QDateTime::fromMSecsSinceEpoch(start + qint64(std::llround(ms)))
            .toLocalTime()
            .toString(QStringLiteral("HH:mm:ss.zzz"));
    case osc::TimeBase::Milliseconds:
        break;
    }
    return QString::number(ms, 'f', 0);
}

} // namespace

// The trace area: grid, traces, measure bars, info lines and time bar. It
// keeps each track's pixel columns between redraws.
class COscTraceWidget : public QWidget {
public:
    explicit COscTraceWidget(COscScope& scope)
        : QWidget(&scope)
        , m_scope(scope)
    {
        setMinimumSize(60, 40);
        setFocusPolicy(Qt::ClickFocus);
        // Draw fills the whole area first, so Qt need not clear the background before each paint.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    // Makes bringUp discard the kept columns at the next paint. Appending samples does not need
    // it.
    void Invalidate() { ++m_generation; }

    // Draws the scope into area; caches (one per track) hold the columns
    // between calls, or are fresh for a print.
    static void Draw(QPainter& p, const COscScope& s, const QRect& area, std::vector<ColumnCache>& caches,
        uint64_t generation, bool print)
    {
        const osc::Sheet& sh = s.m_sheet;
        p.fillRect(area, print ? Qt::white : Qt::black);
        const QColor ink = print ? Qt::black : QColor(220, 220, 220);
        const QColor gridInk = print ? QColor(190, 190, 190) : QColor(70, 70, 70);
        const QFontMetrics fm(p.font());
        const int timeBarH = sh.timeBar ? fm.height() + 4 : 0;
        const QRect plot = area.adjusted(0, 0, -1, -timeBarH - 1);
        // Guards the divisions by the plot's size below and leaves tiny widgets with just their
        // background.
        if (plot.width() < 2 || plot.height() < 2)
            return;
        const double start = s.WindowStart(), end = s.WindowEnd();
        // A window of 5000 ms over 1000 pixels gives 5 ms per pixel, and each column then covers 5
        // ms.
        const double msPerPx = (end - start) / plot.width();

        // Bands: one for all tracks, or one per visible track (split).
        std::vector<int> shown;
        for (int i = 0; i < s.TrackCount(); ++i)
            if (s.m_tracks[size_t(i)].visible)
                shown.push_back(i);
        // With no visible track there is still one band, so the grid is drawn and nothing is
        // divided by 0.
        const int bands = sh.split && !shown.empty() ? int(shown.size()) : 1;
        const double bandH = double(plot.height()) / bands;

        if (sh.grid) {
            p.setPen(QPen(gridInk, 0, Qt::DotLine));
            for (int d = 1; d < COscScope::kDivisions; ++d) {
                const double x = plot.left() + plot.width() * d / double(COscScope::kDivisions);
                p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
            }
            for (int b = 0; b < bands; ++b)
                for (int d = 1; d < COscScope::kDivisions; ++d) {
                    const double y = plot.top() + b * bandH + bandH * d / COscScope::kDivisions;
                    p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
                }
        }
        p.setPen(QPen(gridInk, 0));
        for (int b = 0; b < bands; ++b)
            p.drawRect(QRectF(plot.left(), plot.top() + b * bandH, plot.width(), bandH));

        // The caches are matched to the tracks by index. Removing a track shifts the later ones,
        // which is harmless because the removal also raises the generation.
        caches.resize(s.m_tracks.size());
        for (size_t ti = 0; ti < s.m_tracks.size(); ++ti) {
            const COscScope::Track& t = s.m_tracks[ti];
            ColumnCache& c = caches[ti];
            bringUp(c, t, msPerPx, start, generation);
            if (!t.visible)
                continue;
            int band = 0;
            // In split mode a track's band is its place among the visible tracks, not its own
            // index, so hidden tracks leave no gap.
            if (bands > 1)
                band = int(std::find(shown.begin(), shown.end(), int(ti)) - shown.begin());
            const double top = plot.top() + band * bandH;
            const double centre = top + bandH / 2;
            const double pxPerDiv = bandH / COscScope::kDivisions * s.m_vZoom;
            auto yOf = [&](double v) {
                // The value equal to -offset lies on the centre line. With scale 5, offset -25 and
                // 20 pixels per division, the value 35 is 2 divisions or 40 pixels above it. The
                // scale is never 0 here if it came through SetTrackScale.
                const double y = centre - (v + t.offset) / t.scale * pxPerDiv;
                // Values far off the band are cut to a coordinate well outside it, which keeps the
                // numbers given to the painter bounded; the clip rectangle hides the rest.
                return std::clamp(y, top - 1e6, top + bandH + 1e6);
            };
            auto xOf = [&](double ms) { return plot.left() + (ms - start) / msPerPx; };
            QPolygonF line;
            // A column gives at most two points, and in step mode each point can bring a corner
            // with it, hence four.
            line.reserve(qsizetype(c.cols.size() * 4));
            const bool step = sh.lineType == osc::LineType::Step;
            auto add = [&](double ms, double v) {
                const QPointF pt(xOf(ms), yOf(v));
                // A step holds the old value until the new sample's time and then jumps: the
                // corner has the new x and the old y. The first point has no corner.
                if (step && !line.isEmpty())
                    line << QPointF(pt.x(), line.back().y());
                line << pt;
            };
            const auto endKey = int64_t(std::floor(end / msPerPx));
            for (const Column& col : c.cols) {
                // The keys rise along the columns, so the first one beyond the window ends the
                // curve. This matters when the window is frozen while samples still arrive.
                if (col.key > endKey)
                    break;
                if (col.minT == col.maxT && col.minV == col.maxV) {
                    add(col.minT, col.minV);
                } else if (col.minT <= col.maxT) {
                    add(col.minT, col.minV);
                    add(col.maxT, col.maxV);
                } else {
                    add(col.maxT, col.maxV);
                    add(col.minT, col.minV);
                }
            }
            p.save();
            // Keeps a curve that exceeds its band out of the neighbouring ones. The save and
            // restore around it also take back the brush set for the sample marks.
            p.setClipRect(QRectF(plot.left(), top, plot.width(), bandH));
            QPen pen(kTrackColors[t.color], print ? 0.8 : 1.0);
            if (int(ti) == s.SelectedTrack() && !print)
                pen.setWidthF(2.0);
            p.setPen(pen);
            p.drawPolyline(line);
            if (sh.samples) {
                p.setBrush(kTrackColors[t.color]);
                // In step mode the even indexes hold the samples and the odd ones the corners, so
                // corners get no mark.
                for (int i = 0; i < line.size(); i += step ? 2 : 1)
                    p.drawRect(QRectF(line[i].x() - 1.5, line[i].y() - 1.5, 3, 3));
            }
            p.restore();
        }

        if (sh.measureBars) {
            p.setPen(QPen(print ? Qt::darkBlue : Qt::yellow, 0, Qt::DashLine));
            for (double m : s.m_bars) {
                const double x = plot.left() + (m - start) / msPerPx;
                p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
            }
        }

        p.setPen(ink);
        int y = plot.top() + fm.ascent() + 2;
        for (const QString& line : s.m_info) {
            p.drawText(plot.left() + 4, y, line);
            y += fm.height();
        }

        if (timeBarH) {
            const int base = plot.bottom() + 2 + fm.ascent();
            // Every second division gets a label, which leaves the texts room.
            for (int d = 0; d <= COscScope::kDivisions; d += 2) {
                const double ms = start + (end - start) * d / COscScope::kDivisions;
                if (ms < 0)
                    continue;
                const QString text = timeText(sh.timeBase, ms, sh.startMsSinceEpoch);
                const int x = plot.left() + plot.width() * d / COscScope::kDivisions;
                const int w = fm.horizontalAdvance(text);
                p.drawText(std::clamp(x - w / 2, plot.left(), plot.right() - w), base, text);
            }
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        Draw(p, m_scope, rect(), m_caches, m_generation, false);
        ++m_scope.m_redraws;
        // requestRedraw measures its waiting time from here, from the last real paint and not from
        // the last request.
        m_scope.m_sinceRedraw.restart();
    }

    void resizeEvent(QResizeEvent*) override { Invalidate(); }

    void mousePressEvent(QMouseEvent* e) override
    {
        m_dragBar = -1;
        if (!m_scope.m_sheet.measureBars)
            return;
        // A bar can be caught within 4 pixels. When both are in reach the second one wins, because
        // the loop goes on after a hit.
        for (int b = 0; b < 2; ++b)
            if (std::abs(xOfTime(m_scope.m_bars[b]) - e->position().x()) <= 4)
                m_dragBar = b;
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        // SetMeasureBar also emits measureBarsMoved, which lets the owner refresh the shown time
        // difference during the drag.
        if (m_dragBar >= 0)
            m_scope.SetMeasureBar(m_dragBar, timeOfX(e->position().x()));
    }
    void mouseReleaseEvent(QMouseEvent*) override { m_dragBar = -1; }

private:
    double xOfTime(double ms) const
    {
        const double s = m_scope.WindowStart(), e = m_scope.WindowEnd();
        return (ms - s) / (e - s) * width();
    }
    double timeOfX(double x) const
    {
        const double s = m_scope.WindowStart(), e = m_scope.WindowEnd();
        return s + x / std::max(1, width()) * (e - s);
    }

    // Brings the track's columns up to its buffer: built anew when the
    // scale of time changed or the buffer was emptied or cut, otherwise
    // only the samples that came since are added, and the columns that
    // left the window on the left are dropped.
    static void bringUp(
        ColumnCache& c, const COscScope::Track& t, double msPerPx, double start, uint64_t generation)
    {
        // The serials are unsigned: if the track at this index was replaced by one with fewer
        // samples, the difference wraps to a huge number and forces the rebuild.
        const uint64_t fresh = t.appended - c.upTo;
        const bool rebuild = c.msPerPx != msPerPx || c.generation != generation || fresh > t.count;
        // The column just left of the window. It is kept so that the curve enters from the edge
        // instead of starting at the first sample inside.
        const auto firstKey = int64_t(std::floor(start / msPerPx)) - 1;
        // With 1000 samples in the ring and 3 of them new, this starts at index 997.
        size_t from = t.count - size_t(std::min<uint64_t>(fresh, t.count));
        if (rebuild) {
            c.cols.clear();
            c.msPerPx = msPerPx;
            c.generation = generation;
            // The first sample in the window, by bisection (times never
            // decrease within a track).
            size_t lo = 0, hi = t.count;
            const double from_ms = (firstKey + 1) * msPerPx;
            while (lo < hi) {
                const size_t mid = (lo + hi) / 2;
                if (at(t, mid).ms < from_ms)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            from = lo > 0 ? lo - 1 : 0; // one before, so the line enters the window
        }
        for (size_t i = from; i < t.count; ++i)
            addToColumns(c.cols, msPerPx, at(t, i));
        c.upTo = t.appended;
        // Drops the front column only while the next one is also left of the window, so one
        // earlier point remains for the line to come from. The rebuild above keeps the same one
        // sample before the window.
        while (c.cols.size() > 1 && c.cols[1].key <= firstKey)
            c.cols.pop_front();
    }

    // Index 0 is the oldest sample and count - 1 the newest; head is the slot written next. With
    // capacity 5, head 2 and a full ring, index 0 is slot 2 and index 4 is slot 1. The capacity is
    // added before count is subtracted because the numbers are unsigned.
    static const osc::Sample& at(const COscScope::Track& t, size_t i)
    {
        const size_t cap = t.ring.size();
        return t.ring[(t.head + cap - t.count + i) % cap];
    }

    COscScope& m_scope;
    std::vector<ColumnCache> m_caches;
    uint64_t m_generation = 0;
    int m_dragBar = -1;
};

// ---------------------------------------------------------------- COscScope

COscScope::COscScope(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("oscTrackList"));
    m_list->setMaximumWidth(180);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_trace = new COscTraceWidget(*this);
    m_trace->setObjectName(QStringLiteral("oscTrace"));
    layout->addWidget(m_list);
    layout->addWidget(m_trace, 1);
    setFocusPolicy(Qt::StrongFocus);
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        m_trace->update();
        emit selectionChanged(row);
    });
    // Single shot: requestRedraw starts it anew for each paint, so an idle scope causes no
    // redraws.
    m_redrawTimer.setSingleShot(true);
    connect(&m_redrawTimer, &QTimer::timeout, m_trace, [this] { m_trace->update(); });
    m_sinceRedraw.start();
}

COscScope::~COscScope() = default;

const COscScope::Track& COscScope::track(int i) const
{
    // A bad index reads as an empty track with no samples, so the getters need no check of their
    // own.
    static const Track none;
    return i >= 0 && i < TrackCount() ? m_tracks[size_t(i)] : none;
}

COscScope::Track& COscScope::track(int i)
{
    static Track none;
    if (i >= 0 && i < TrackCount())
        return m_tracks[size_t(i)];
    // Writes to a bad index go to this spare track. It is reset on each such call, so nothing
    // written there is seen later.
    none = Track();
    return none;
}

int COscScope::AddTrack(const QString& name)
{
    if (TrackCount() >= kMaxTracks)
        return -1;
    Track t;
    t.name = osc::CleanText(name);
    t.ring.resize(size_t(m_sheet.bufferSize));
    // The first colour no other track has.
    for (int c = 0; c < kMaxTracks; ++c)
        if (std::none_of(m_tracks.begin(), m_tracks.end(), [c](const Track& o) { return o.color == c; })) {
            // If the track with color 1 is removed from three, the next new track gets color 1
            // again and the others keep theirs. Fewer tracks than colors exist at this point, so
            // one is always free.
            t.color = c;
            break;
        }
    m_tracks.push_back(std::move(t));
    changed(true);
    return TrackCount() - 1;
}

void COscScope::RemoveTrack(int index)
{
    if (index < 0 || index >= TrackCount())
        return;
    // The later tracks move down by one index. An owner that keeps data per track must remove the
    // same entry from it.
    m_tracks.erase(m_tracks.begin() + index);
    changed(true);
}

void COscScope::RemoveAllTracks()
{
    m_tracks.clear();
    changed(true);
}

void COscScope::SetTrackUnit(int i, const QString& unit)
{
    track(i).unit = osc::CleanText(unit);
    changed(true);
}

void COscScope::SetTrackNote(int i, const QString& note)
{
    track(i).note = osc::CleanText(note);
    changed(true);
}

void COscScope::SetTrackScale(int i, double scale)
{
    // Drawing divides by the scale, so 0 and values that are not finite are ignored and the old
    // scale stays. A negative scale is accepted and turns the curve upside down.
    if (scale == 0 || !std::isfinite(scale))
        return;
    track(i).scale = scale;
    changed(true);
}

void COscScope::SetTrackOffset(int i, double offset)
{
    if (!std::isfinite(offset))
        return;
    track(i).offset = offset;
    changed(true);
}

void COscScope::SetTrackVisible(int i, bool visible)
{
    track(i).visible = visible;
    changed(true);
}

int COscScope::SelectedTrack() const
{
    // The list can briefly have more rows than there are tracks, as the tracks change before
    // fillList runs. Without a selection the row is -1 already.
    return m_list->currentRow() < TrackCount() ? m_list->currentRow() : -1;
}

void COscScope::SelectTrack(int index)
{
    m_list->setCurrentRow(index);
}

void COscScope::AppendSample(int index, double ms, double value)
{
    // A value that is not finite would spoil the minimum and maximum of its column and of
    // Autoscale, so it is dropped.
    if (index < 0 || index >= TrackCount() || !std::isfinite(ms) || !std::isfinite(value))
        return;
    Track& t = m_tracks[size_t(index)];
    const size_t cap = t.ring.size();
    if (t.count > 0)
        ms = std::max(ms, t.ring[(t.head + cap - 1) % cap].ms);
    t.ring[t.head] = { std::max(ms, 0.0), value };
    // A full ring overwrites its oldest sample, and count then stays at the capacity. appended
    // goes on counting, and from it bringUp sees how many samples are new.
    t.head = (t.head + 1) % cap;
    t.count = std::min(t.count + 1, cap);
    ++t.appended;
    requestRedraw();
}

osc::Sample COscScope::SampleAt(int index, size_t i) const
{
    const Track& t = track(index);
    if (i >= t.count)
        return {};
    const size_t cap = t.ring.size();
    return t.ring[(t.head + cap - t.count + i) % cap];
}

void COscScope::clearSamples(Track& t)
{
    // appended is not set back. The kept columns are discarded through the new generation that
    // Reset's call of changed brings.
    t.head = 0;
    t.count = 0;
}

void COscScope::Reset()
{
    // The tracks themselves stay, with their names, scales and colors; only their samples go,
    // along with the frozen end and the bars.
    for (Track& t : m_tracks)
        clearSamples(t);
    m_frozenEnd = 0;
    m_bars[0] = m_bars[1] = 0;
    changed(false);
}

void COscScope::SetScrolling(bool on)
{
    // WindowEnd depends on m_scrolling, so the end is taken before the flag changes. A second call
    // with false leaves the frozen end where it is.
    if (m_scrolling && !on)
        m_frozenEnd = WindowEnd();
    m_scrolling = on;
    changed(false);
}

double COscScope::newestTime() const
{
    double newest = 0;
    for (const Track& t : m_tracks)
        if (t.count)
            newest = std::max(newest, t.ring[(t.head + t.ring.size() - 1) % t.ring.size()].ms);
    return newest;
}

double COscScope::oldestTime() const
{
    // Starting from the newest time makes an empty scope give the same value for both ends, which
    // HZoomAll takes as nothing to show.
    double oldest = newestTime();
    for (const Track& t : m_tracks)
        if (t.count)
            oldest = std::min(oldest, t.ring[(t.head + t.ring.size() - t.count) % t.ring.size()].ms);
    return oldest;
}

double COscScope::WindowEnd() const
{
    const double span = kDivisions * m_sheet.msPerDiv;
    // With a span of 5000 ms and the newest sample at 1200 the window ends at 5000; once samples
    // reach 7300 it ends at 7300. A frozen window ignores samples that arrive later.
    const double end = m_scrolling ? newestTime() : m_frozenEnd;
    // Until a window's worth came, the window starts at 0.
    return std::max(end, span);
}

// Keeps the newest samples, oldest first: shrinking from 5 samples to a size of 3 keeps the last
// three in slots 0 to 2 and sets head to 0. The track must be an element of m_tracks, because its
// index is worked out from its address.
void COscScope::resizeRing(Track& t, size_t size)
{
    std::vector<osc::Sample> ring(size);
    const size_t keep = std::min(t.count, size);
    for (size_t i = 0; i < keep; ++i)
        ring[i] = SampleAt(int(&t - m_tracks.data()), t.count - keep + i);
    // Replaced only after the copy, as SampleAt reads through the old ring with its head and
    // count.
    t.ring = std::move(ring);
    t.count = keep;
    t.head = keep % size;
}

void COscScope::SetMsPerDiv(double ms)
{
    // Written as a negation so that NaN is refused as well as 0 and negative values. A refused
    // value emits no scaleChanged.
    if (!(ms > 0) || !std::isfinite(ms))
        return;
    m_sheet.msPerDiv = ms;
    changed(false);
    emit scaleChanged();
}

void COscScope::SetBufferSize(int samples)
{
    if (samples < osc::kMinBuffer || samples > osc::kMaxBuffer || samples == m_sheet.bufferSize)
        return;
    m_sheet.bufferSize = samples;
    for (Track& t : m_tracks)
        resizeRing(t, size_t(samples));
    changed(false);
}

void COscScope::SetTimeBase(osc::TimeBase base)
{
    m_sheet.timeBase = base;
    changed(false);
}

void COscScope::SetLineType(osc::LineType type)
{
    m_sheet.lineType = type;
    changed(false);
}

void COscScope::SetShowGrid(bool on)
{
    m_sheet.grid = on;
    changed(false);
}

void COscScope::SetShowTrackList(bool on)
{
    m_sheet.trackList = on;
    m_list->setVisible(on);
    changed(false);
}

void COscScope::SetShowTimeBar(bool on)
{
    m_sheet.timeBar = on;
    changed(false);
}

void COscScope::SetShowSamples(bool on)
{
    m_sheet.samples = on;
    changed(false);
}

void COscScope::SetShowMeasureBars(bool on)
{
    // Placed only when the bars go from hidden to shown, so a repeated call does not move bars the
    // user has dragged. A window from 0 to 6000 puts them at 2000 and 4000.
    if (on && !m_sheet.measureBars) {
        // Where the user sees them: a third and two thirds into the window.
        const double s = WindowStart(), e = WindowEnd();
        m_bars[0] = s + (e - s) / 3;
        m_bars[1] = s + (e - s) * 2 / 3;
    }
    m_sheet.measureBars = on;
    changed(false);
}

void COscScope::SetSplit(bool on)
{
    m_sheet.split = on;
    changed(false);
}

void COscScope::SetMeasureBar(int bar, double ms)
{
    m_bars[bar ? 1 : 0] = ms;
    changed(false);
    emit measureBarsMoved();
}

void COscScope::HZoomIn()
{
    SetMsPerDiv(m_sheet.msPerDiv / 2);
}

void COscScope::HZoomOut()
{
    SetMsPerDiv(m_sheet.msPerDiv * 2);
}

void COscScope::HZoomAll()
{
    const double first = oldestTime(), last = newestTime();
    if (last <= first)
        return;
    // A frozen window has to end at the last sample before the scale is fitted, or the chosen span
    // would show another stretch of time. A scrolling window ends there anyway.
    if (!m_scrolling)
        m_frozenEnd = last;
    SetMsPerDiv((last - first) / kDivisions);
}

void COscScope::VZoomIn()
{
    m_vZoom *= 2;
    changed(false);
}

void COscScope::VZoomOut()
{
    m_vZoom /= 2;
    changed(false);
}

void COscScope::VZoomAll()
{
    m_vZoom = 1;
    changed(false);
}

void COscScope::Autoscale()
{
    for (size_t ti = 0; ti < m_tracks.size(); ++ti) {
        Track& t = m_tracks[ti];
        if (!t.count)
            continue;
        // Runs over the whole ring and not just the visible window, and hidden tracks are fitted
        // too.
        double lo = SampleAt(int(ti), 0).value, hi = lo;
        for (size_t i = 1; i < t.count; ++i) {
            const double v = SampleAt(int(ti), i).value;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        // The same rule as a parameter's range: scale = range / 10, the
        // middle of the range on the centre line.
        const double range = hi - lo;
        // A constant curve has range 0 and keeps its scale; its offset still brings it to the
        // centre, so a steady 7 gets offset -7. Values from 20 to 40 get offset -30.
        if (range > 0 && std::isfinite(range))
            t.scale = range / kDivisions;
        t.offset = -(lo + range / 2);
    }
    // The fitted scales fill the band only at a vertical zoom of 1.
    m_vZoom = 1;
    changed(true);
    emit scaleChanged();
}

void COscScope::SetInfoLine(int line, const QString& text)
{
    if (line < 0)
        return;
    // Missing lines before the wanted one are filled with empty texts, so the lines can be set in
    // any order.
    while (m_info.size() <= line)
        m_info << QString();
    m_info[line] = text;
    changed(false);
}

void COscScope::RemoveInfoLine(int line)
{
    if (line >= 0 && line < m_info.size())
        m_info.removeAt(line);
    changed(false);
}

osc::File COscScope::ToFile() const
{
    osc::File f;
    f.sheet = m_sheet;
    for (int i = 0; i < TrackCount(); ++i) {
        const Track& t = m_tracks[size_t(i)];
        osc::Track out;
        out.name = t.name;
        out.unit = t.unit;
        out.note = t.note;
        out.scale = t.scale;
        out.offset = t.offset;
        out.visible = t.visible;
        out.samples.reserve(t.count);
        // Written from the oldest to the newest sample, whatever slot the ring starts in. FromFile
        // relies on this order.
        for (size_t s = 0; s < t.count; ++s)
            out.samples.push_back(SampleAt(i, s));
        f.tracks.push_back(std::move(out));
    }
    return f;
}

void COscScope::FromFile(const osc::File& file)
{
    m_tracks.clear();
    // The file's display settings replace the present ones as a whole, including the buffer size.
    // That size must be above 0, since the rings below are made with it and divided by it.
    m_sheet = file.sheet;
    m_list->setVisible(m_sheet.trackList);
    for (const osc::Track& in : file.tracks) {
        if (TrackCount() >= kMaxTracks)
            break;
        Track t;
        t.name = in.name;
        t.unit = in.unit;
        t.note = in.note;
        t.scale = in.scale;
        t.offset = in.offset;
        t.visible = in.visible;
        // Read before the track is added, so the color equals the track's index and no two tracks
        // share one.
        t.color = TrackCount();
        t.ring.resize(size_t(m_sheet.bufferSize));
        // When the file has more samples than the ring can hold, the last ones are kept. A ring
        // filled exactly has head 0, which is its oldest sample.
        const size_t n = std::min(in.samples.size(), t.ring.size());
        std::copy(in.samples.end() - qsizetype(n), in.samples.end(), t.ring.begin());
        t.count = n;
        t.head = n % t.ring.size();
        t.appended = n;
        m_tracks.push_back(std::move(t));
    }
    // Set directly, since SetScrolling would freeze the window at its present end; the next line
    // freezes it at the last loaded sample, which needs the tracks to be in place.
    m_scrolling = false;
    m_frozenEnd = newestTime();
    if (m_sheet.measureBars) {
        const double s = WindowStart(), e = WindowEnd();
        m_bars[0] = s + (e - s) / 3;
        m_bars[1] = s + (e - s) * 2 / 3;
    }
    m_vZoom = 1;
    changed(true);
}

void COscScope::Print(QPagedPaintDevice& device, const QString& title) const
{
    QPainter p(&device);
    const QRect page(0, 0, p.device()->width(), p.device()->height());
    QFont font = p.font();
    font.setPointSizeF(9);
    p.setFont(font);
    const QFontMetrics fm(font);
    int y = fm.ascent();
    p.drawText(0, y, title);
    y += fm.height() * 2;
    for (const QString& line : m_info) {
        p.drawText(0, y, line);
        y += fm.height();
    }
    for (int i = 0; i < TrackCount(); ++i) {
        const Track& t = m_tracks[size_t(i)];
        p.setPen(kTrackColors[t.color]);
        // The unit is used twice, as in "Speed [rpm]  5 rpm/div, offset -25".
        p.drawText(0, y,
            QStringLiteral("%1 [%2]  %3 %2/div, offset %4%5")
                .arg(t.name, t.unit)
                .arg(t.scale, 0, 'g', 6)
                .arg(t.offset, 0, 'g', 6)
                .arg(t.visible ? QString() : QStringLiteral(" (hidden)")));
        y += fm.height();
    }
    p.setPen(Qt::black);
    y += fm.height() / 2;
    // The drawing takes the rest of the page, but no more than two thirds of the page width in
    // height.
    const int h = std::min(page.height() - y, page.width() * 2 / 3);
    // Columns made for the screen do not fit the page's pixel width, so the print starts with
    // empty caches and leaves the widget's own untouched.
    std::vector<ColumnCache> fresh;
    COscTraceWidget::Draw(p, *this, QRect(0, y, page.width(), std::max(h, 10)), fresh, 0, true);
}

void COscScope::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete) {
        emit deleteKeyPressed();
        return;
    }
    QWidget::keyPressEvent(event);
}

void COscScope::fillList()
{
    // The selection is kept by row, not by track: after the middle one of three tracks is removed,
    // the row stays and now means the former third. If the row no longer exists, nothing is
    // selected.
    const int selected = m_list->currentRow();
    // Clearing and refilling would otherwise report a changed row several times over and emit
    // selectionChanged for each.
    m_list->blockSignals(true);
    m_list->clear();
    for (const Track& t : m_tracks) {
        auto* item
            = new QListWidgetItem(t.unit.isEmpty() ? t.name : QStringLiteral("%1 [%2]").arg(t.name, t.unit));
        item->setForeground(kTrackColors[t.color]);
        item->setToolTip(t.note);
        if (!t.visible)
            item->setFont([] {
                QFont f;
                f.setItalic(true);
                return f;
            }());
        m_list->addItem(item);
    }
    m_list->setCurrentRow(selected < TrackCount() ? selected : -1);
    m_list->blockSignals(false);
}

// Called by the setters after they have changed their value. Pass true when something shown in the
// track list may differ, as this rebuilds the list and costs more than a redraw.
void COscScope::changed(bool layout)
{
    if (layout)
        fillList();
    m_trace->Invalidate();
    requestRedraw();
}

void COscScope::requestRedraw()
{
    // A redraw that is already waiting will show the newest data too, so many samples in quick
    // succession end in one paint.
    if (m_redrawTimer.isActive())
        return;
    const qint64 since = m_sinceRedraw.elapsed();
    // When 15 ms have passed since the last paint, the timer waits kMinRedrawMs - 15; after a
    // longer rest it waits 0 and fires on the next pass of the event loop.
    m_redrawTimer.start(int(std::max<qint64>(0, kMinRedrawMs - since)));
}
