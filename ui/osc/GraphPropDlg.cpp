/*
 * Shows the settings of an oscilloscope view as texts and switches and writes the edited ones
 * back. The constructor builds the controls, fills them and only then starts watching them. No
 * copy of the old values is kept: rowDiffers() and generalDiffers() compare the controls with what
 * the scope and the view report at that moment, and both the watchers and Apply() go by them.
 * After writing, Apply() fills the controls again, so a refused entry gives way to the value in
 * force.
 */
#include "ui/osc/GraphPropDlg.h"

#include "ui/osc/GraphicView.h"
#include "ui/osc/OscScope.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

// Six significant digits: 0.1234567 shows as 0.123457. The differs tests compare this text, not
// the number, so an untouched field counts as equal even when the stored value has more digits.
QString g(double v)
{
    // "%g" in C notation.
    return QString::number(v, 'g', 6);
}

} // namespace

// Matches the longest number at the start of the text and ignores the rest: "3,5" gives 3, and
// "1e" gives 1 because an exponent needs digits. Words such as "inf" do not match and give 0.
double CGraphPropDlg::TextNumber(const QString& text)
{
    static const QRegularExpression number(
        QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?"));
    const QRegularExpressionMatch m = number.match(text);
    if (!m.hasMatch())
        return 0;
    const double v = m.captured(0).trimmed().toDouble();
    // An exponent too large for a double, as in "1e999", converts to infinity and is turned into 0
    // here.
    return std::isfinite(v) ? v : 0;
}

// Stops at the first character that is no digit, so "2.5" gives 2 and "1e3" gives 1. A number too
// large in either direction, negative ones included, comes back as the largest value.
long long CGraphPropDlg::TextInteger(const QString& text)
{
    static const QRegularExpression integer(QStringLiteral("^\\s*[+-]?\\d+"));
    const QRegularExpressionMatch m = integer.match(text);
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const long long v = m.captured(0).trimmed().toLongLong(&ok);
    // Beyond the range every bound refuses it anyway.
    return ok ? v : std::numeric_limits<long long>::max();
}

CGraphPropDlg::CGraphPropDlg(CGraphicView& view, QWidget* parent)
    : QDialog(parent)
    , m_view(view)
{
    setWindowTitle(tr("Oscilloscope settings"));
    setObjectName(QStringLiteral("graphPropDlg"));
    auto* layout = new QVBoxLayout(this);

    auto* tracks = new QGroupBox(tr("Tracks"), this);
    auto* tg = new QGridLayout(tracks);
    const QStringList heads { tr("Name"), tr("Unit"), tr("Value/div"), tr("Offset"), tr("Hide") };
    for (int c = 0; c < heads.size(); ++c)
        tg->addWidget(new QLabel(heads[c], tracks), 0, c);
    for (int i = 0; i < kRows; ++i) {
        Row& r = m_rows[size_t(i)];
        r.name = new QLabel(tracks);
        r.unit = new QLineEdit(tracks);
        r.scale = new QLineEdit(tracks);
        r.offset = new QLineEdit(tracks);
        r.hide = new QCheckBox(tracks);
        r.unit->setObjectName(QStringLiteral("unit%1").arg(i));
        r.scale->setObjectName(QStringLiteral("scale%1").arg(i));
        r.offset->setObjectName(QStringLiteral("offset%1").arg(i));
        r.hide->setObjectName(QStringLiteral("hide%1").arg(i));
        r.name->setObjectName(QStringLiteral("name%1").arg(i));
        // Rows without a track stay empty and disabled.
        for (QWidget* w : { static_cast<QWidget*>(r.unit), static_cast<QWidget*>(r.scale),
                 static_cast<QWidget*>(r.offset), static_cast<QWidget*>(r.hide) })
            w->setEnabled(false);
        tg->addWidget(r.name, i + 1, 0);
        tg->addWidget(r.unit, i + 1, 1);
        tg->addWidget(r.scale, i + 1, 2);
        tg->addWidget(r.offset, i + 1, 3);
        tg->addWidget(r.hide, i + 1, 4);
    }
    layout->addWidget(tracks);

    auto* general = new QGroupBox(tr("Oscilloscope"), this);
    auto* gg = new QGridLayout(general);
    m_grid = new QCheckBox(tr("Show grid"), general);
    m_timeBar = new QCheckBox(tr("Show time bar"), general);
    m_trackList = new QCheckBox(tr("Show tracks list"), general);
    m_msPerDiv = new QLineEdit(general);
    m_period = new QLineEdit(general);
    m_buffer = new QLineEdit(general);
    m_realRate = new QLabel(general);
    m_grid->setObjectName(QStringLiteral("grid"));
    m_timeBar->setObjectName(QStringLiteral("timeBar"));
    m_trackList->setObjectName(QStringLiteral("trackList"));
    m_msPerDiv->setObjectName(QStringLiteral("msPerDiv"));
    m_period->setObjectName(QStringLiteral("period"));
    m_buffer->setObjectName(QStringLiteral("buffer"));
    m_realRate->setObjectName(QStringLiteral("realRate"));
    gg->addWidget(m_grid, 0, 0);
    gg->addWidget(m_timeBar, 1, 0);
    gg->addWidget(m_trackList, 2, 0);
    gg->addWidget(new QLabel(tr("Horizontal scale (ms/div)"), general), 0, 1);
    gg->addWidget(m_msPerDiv, 0, 2);
    gg->addWidget(new QLabel(tr("Sample polling rate (ms)"), general), 1, 1);
    gg->addWidget(m_period, 1, 2);
    gg->addWidget(new QLabel(tr("Buffer size (samples)"), general), 2, 1);
    gg->addWidget(m_buffer, 2, 2);
    gg->addWidget(new QLabel(tr("Real rate (ms)"), general), 3, 1);
    gg->addWidget(m_realRate, 3, 2);
    // The time and line buttons share one parent, where Qt would let only one of all five be
    // checked. A group for each set keeps the two choices independent.
    auto* timeGroup = new QButtonGroup(this);
    const char* timeNames[3] = { "timeMs", "timeRel", "timeAbs" };
    const QString timeTexts[3] = { tr("Milliseconds"), tr("Time relative"), tr("Time absolute") };
    for (int i = 0; i < 3; ++i) {
        m_time[i] = new QRadioButton(timeTexts[i], general);
        m_time[i]->setObjectName(QLatin1String(timeNames[i]));
        timeGroup->addButton(m_time[i], i);
        gg->addWidget(m_time[i], 4 + i, 0);
    }
    auto* lineGroup = new QButtonGroup(this);
    m_line[0] = new QRadioButton(tr("Square"), general);
    m_line[1] = new QRadioButton(tr("Round"), general);
    m_line[0]->setObjectName(QStringLiteral("lineSquare"));
    m_line[1]->setObjectName(QStringLiteral("lineRound"));
    for (int i = 0; i < 2; ++i) {
        lineGroup->addButton(m_line[i], i);
        gg->addWidget(m_line[i], 4 + i, 1);
    }
    layout->addWidget(general);

    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    m_apply = buttons->button(QDialogButtonBox::Apply);
    m_apply->setObjectName(QStringLiteral("apply"));
    m_apply->setEnabled(false);
    connect(m_apply, &QPushButton::clicked, this, &CGraphPropDlg::Apply);
    connect(buttons, &QDialogButtonBox::accepted, this, &CGraphPropDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    const COscScope& scope = m_view.Scope();
    // Read once: the dialog works with the number of tracks the scope had when it opened.
    m_tracks = scope.TrackCount();
    if (m_tracks <= kRows) {
        for (int i = 0; i < m_tracks; ++i)
            fillRow(i);
        fillGeneral();
    }
    // Comes after filling, because setText() emits textChanged and a half-filled row would differ
    // from its track and enable Apply.
    watch();
    // The measured interval changes while sampling runs, so it is read again every half second,
    // apart from the settings. The label stays empty until the first timeout.
    connect(&m_rateTimer, &QTimer::timeout, this,
        [this] { m_realRate->setText(QString::number(m_view.GetMeasuredInterval(), 'f', 2)); });
    m_rateTimer.start(500);
}

// Needs i below both kRows and the scope's track count. Apart from the first filling, Apply() uses
// it to show what the scope really holds after a change.
void CGraphPropDlg::fillRow(int i)
{
    const COscScope& s = m_view.Scope();
    Row& r = m_rows[size_t(i)];
    r.name->setText(s.TrackName(i));
    r.unit->setText(s.TrackUnit(i));
    r.scale->setText(g(s.TrackScale(i)));
    r.offset->setText(g(s.TrackOffset(i)));
    // The box says hide while the scope stores visible, so the sense is turned round here and
    // again in Apply().
    r.hide->setChecked(!s.TrackVisible(i));
    for (QWidget* w : { static_cast<QWidget*>(r.unit), static_cast<QWidget*>(r.scale),
             static_cast<QWidget*>(r.offset), static_cast<QWidget*>(r.hide) })
        w->setEnabled(true);
}

// The enum values serve as indexes into the radio buttons, so timeBase must lie in 0 to 2 and
// lineType in 0 to 1, in the order the buttons were created. The sampling period comes from the
// view, not from the sheet.
void CGraphPropDlg::fillGeneral()
{
    const osc::Sheet& sh = m_view.Scope().Sheet();
    m_grid->setChecked(sh.grid);
    m_timeBar->setChecked(sh.timeBar);
    m_trackList->setChecked(sh.trackList);
    m_msPerDiv->setText(g(sh.msPerDiv));
    m_period->setText(QString::number(m_view.GetSamplePeriod()));
    m_buffer->setText(QString::number(sh.bufferSize));
    m_time[int(sh.timeBase)]->setChecked(true);
    m_line[int(sh.lineType)]->setChecked(true);
}

// Rows without a track never differ, so the scope is not asked for a track it does not have.
bool CGraphPropDlg::rowDiffers(int i) const
{
    if (i >= m_tracks)
        return false;
    const COscScope& s = m_view.Scope();
    const Row& r = m_rows[size_t(i)];
    // Hide and visible are opposites: equal values here mean that the box was changed.
    return r.unit->text() != s.TrackUnit(i) || r.scale->text() != g(s.TrackScale(i))
        || r.offset->text() != g(s.TrackOffset(i)) || r.hide->isChecked() == s.TrackVisible(i);
}

// Any single difference makes the whole group count as changed. For the radio buttons it is enough
// that the button of the current value is no longer checked. The line type is included, which is
// how OK comes to apply it.
bool CGraphPropDlg::generalDiffers() const
{
    const osc::Sheet& sh = m_view.Scope().Sheet();
    return m_grid->isChecked() != sh.grid || m_timeBar->isChecked() != sh.timeBar
        || m_trackList->isChecked() != sh.trackList || m_msPerDiv->text() != g(sh.msPerDiv)
        || m_period->text() != QString::number(m_view.GetSamplePeriod())
        || m_buffer->text() != QString::number(sh.bufferSize) || !m_time[int(sh.timeBase)]->isChecked()
        || !m_line[int(sh.lineType)]->isChecked();
}

// The checks only ever enable Apply. Typing a value and then restoring the old one leaves the
// button enabled, and Apply() then finds nothing to write for it.
void CGraphPropDlg::watch()
{
    for (int i = 0; i < kRows; ++i) {
        const Row& r = m_rows[size_t(i)];
        auto check = [this, i] {
            if (rowDiffers(i))
                m_apply->setEnabled(true);
        };
        connect(r.unit, &QLineEdit::textChanged, this, check);
        connect(r.scale, &QLineEdit::textChanged, this, check);
        connect(r.offset, &QLineEdit::textChanged, this, check);
        connect(r.hide, &QCheckBox::clicked, this, check);
    }
    auto check = [this] {
        if (generalDiffers())
            m_apply->setEnabled(true);
    };
    // clicked comes from the user alone, not from setChecked(), so filling the boxes does not set
    // it off. The line edits use textChanged, which does fire on filling.
    for (QCheckBox* c : { m_grid, m_timeBar, m_trackList })
        connect(c, &QCheckBox::clicked, this, check);
    for (QLineEdit* e : { m_msPerDiv, m_period, m_buffer })
        connect(e, &QLineEdit::textChanged, this, check);
    for (QRadioButton* b : m_time)
        connect(b, &QRadioButton::clicked, this, check);
    // The line type is not watched: choosing it alone leaves Apply as it is.
}

void CGraphPropDlg::Apply()
{
    COscScope& s = m_view.Scope();
    for (int i = 0; i < m_tracks && i < kRows; ++i) {
        if (!rowDiffers(i))
            continue;
        const Row& r = m_rows[size_t(i)];
        s.SetTrackUnit(i, r.unit->text());
        // Text such as "abc" gives 0 and leaves the old scale in place. A negative number passes
        // this test and goes to the scope.
        const double scale = TextNumber(r.scale->text());
        if (scale != 0)
            s.SetTrackScale(i, scale);
        s.SetTrackOffset(i, TextNumber(r.offset->text()));
        s.SetTrackVisible(i, !r.hide->isChecked());
        // Rewrites the row from the scope: a scale of "2.50" becomes "2.5", and a refused one
        // returns to its old value.
        fillRow(i);
    }
    // The general settings are written as a group, even if only one was changed.
    if (generalDiffers()) {
        s.SetShowGrid(m_grid->isChecked());
        s.SetShowTrackList(m_trackList->isChecked());
        s.SetShowTimeBar(m_timeBar->isChecked());
        const double ms = TextNumber(m_msPerDiv->text());
        if (ms != 0)
            s.SetMsPerDiv(ms);
        // Outside the range the period stays as it was: "0" and "70000" are ignored, "2.5" sets 2.
        // The buffer follows the same pattern, so "499" is ignored and "500" is taken.
        const long long period = TextInteger(m_period->text());
        if (period >= 1 && period <= 60000)
            m_view.SetSamplePeriod(int(period));
        const long long buffer = TextInteger(m_buffer->text());
        if (buffer >= 500 && buffer <= 100000)
            s.SetBufferSize(int(buffer));
        // The button's index is the enum value, the same numbering by which fillGeneral() picks
        // the button to check.
        for (int i = 0; i < 3; ++i)
            if (m_time[i]->isChecked())
                s.SetTimeBase(osc::TimeBase(i));
        s.SetLineType(m_line[1]->isChecked() ? osc::LineType::Straight : osc::LineType::Step);
        fillGeneral();
    }
    m_view.UpdateInfoStrings();
    // Must come last: refilling emits textChanged while other fields may still hold the typed
    // text, and that can enable the button again.
    m_apply->setEnabled(false);
}

// Applies even while the Apply button is disabled, so a line type chosen alone takes effect here.
// When nothing differs, no setting is written.
void CGraphPropDlg::accept()
{
    Apply();
    QDialog::accept();
}

bool CGraphPropDlg::ApplyEnabled() const
{
    return m_apply->isEnabled();
}
