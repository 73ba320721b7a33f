// CGraphPropDlg: the oscilloscope settings dialog ("Oscilloscope
// settings"): grid, time bar and track list switches, ms/div, the sampling
// period, the buffer size, the time base and the line type, and for each of
// up to 8 tracks its unit, value per division, offset and visibility.
//
// Numbers are shown and read in C notation whatever the user's locale
// ("%g"; a text is read as far as it is a number, as the C library's atof
// does: "2.5abc" is 2.5, "abc" and "3,5"'s tail are not). Apply is enabled
// when a watched control differs from the graph; Apply and OK apply what
// differs:
// - a row: unit; value/div when not 0; offset always (a text that is no
//   number gives 0); visibility;
// - the general controls: the switches; ms/div when not 0; the sampling
//   period when 1 to 60000; the buffer when 500 to 100,000; time base;
//   line type (not watched: choosing it alone leaves Apply disabled, OK
//   applies it).
#pragma once

#include <QDialog>
#include <QTimer>

#include <array>

class CGraphicView;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CGraphPropDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kRows = 8;

    CGraphPropDlg(CGraphicView& view, QWidget* parent = nullptr);

    // The C library's atof and atoi on the text, in C notation.
    static double TextNumber(const QString& text);
    static long long TextInteger(const QString& text);

    void Apply();
    void accept() override;
    bool ApplyEnabled() const;

private:
    struct Row {
        QLabel* name = nullptr;
        QLineEdit* unit = nullptr;
        QLineEdit* scale = nullptr;
        QLineEdit* offset = nullptr;
        QCheckBox* hide = nullptr;
    };
    void fillRow(int i);
    void fillGeneral();
    bool rowDiffers(int i) const;
    bool generalDiffers() const;
    void watch();

    CGraphicView& m_view;
    int m_tracks = 0;
    std::array<Row, kRows> m_rows;
    QCheckBox* m_grid = nullptr;
    QCheckBox* m_timeBar = nullptr;
    QCheckBox* m_trackList = nullptr;
    QLineEdit* m_msPerDiv = nullptr;
    QLineEdit* m_period = nullptr;
    QLineEdit* m_buffer = nullptr;
    QRadioButton* m_time[3] = {};
    QRadioButton* m_line[2] = {};
    QLabel* m_realRate = nullptr;
    QPushButton* m_apply = nullptr;
    QTimer m_rateTimer;
};
