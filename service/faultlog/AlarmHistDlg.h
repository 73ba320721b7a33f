// CAlarmHistDlg: the alarm history of a drive (docs/service-programs.md,
// "Alarm history"), opened from Faultlog's History button. It uploads the
// drive's history buffer and shows one row per 32-byte record: the index,
// the alarm and one column per "$AH<n>" parameter of the device template.
// The table can be printed and saved as a tab-separated text file.
//
// Where the buffer lies comes from the drive: the template's ALAHIS and
// HISLEN system parameters name the parameters holding its start address
// and record count, read at their communication addresses (the caller
// places them for the connected protocol). The columns come from the
// dialog's own copy of the template. Memory is read through the default
// family's protocol on the caller's connection, which the dialog does not
// own.
//
// Every failure says what failed and leaves the table without rows: an
// upload that did not happen never looks like an empty history.
#pragma once

#include "device/CommAddr.h"
#include "platform/Xml.h"
#include "service/ServicePrompt.h"
#include "service/faultlog/AlarmHistoryColumn.h"

#include <QByteArray>
#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class CDeviceMng;
class QPrinter;
class QPushButton;
class QTableWidget;

namespace faultlog {
constexpr unsigned IDS_HIST_IDX = 107;
constexpr unsigned IDS_HIST_IPA_UNDEFINED = 109;
constexpr unsigned IDS_HIST_UPLOADING = 110;
constexpr unsigned IDS_HIST_NO_ALARMS = 111;
constexpr unsigned IDS_HIST_TOO_WIDE = 112;
constexpr unsigned IDS_HIST_DOCUMENT = 113;
constexpr unsigned IDS_HIST_PRINTING = 114;
constexpr unsigned IDS_HIST_TITLE = 115;
constexpr unsigned IDS_HIST_FILTER = 116;
constexpr unsigned IDS_HIST_OPEN_FAILED = 117;
constexpr unsigned IDS_HIST_WRITING = 118;
constexpr unsigned IDS_HIST_WRITTEN = 119;
constexpr unsigned IDS_HIST_ALARM_COLUMN = 127;
constexpr unsigned IDS_HIST_NO_AHA = 128;
constexpr unsigned IDS_HIST_READ_FAILED = 129;
} // namespace faultlog

// The places of the history's start address (ALAHIS) and record count
// (HISLEN) for the connected protocol; undefined when the template lacks
// either.
struct AlarmHistoryPlaces {
    bool defined = false;
    int startIpa = -1;
    int countIpa = -1;
    CCommAddr start = CCommAddr::None();
    CCommAddr count = CCommAddr::None();
};

// Where the user's choices come from. Empty functions: the file and print
// dialogs. Tests give a file name and a PDF printer.
struct AlarmHistorySettings {
    // The file Save writes; empty when cancelled.
    std::function<QString(QWidget* parent)> saveFileName;
    // Sets up the printer; false when cancelled.
    std::function<bool(QPrinter& printer, QWidget* parent)> choosePrinter;
};

class CAlarmHistDlg : public QDialog {
    Q_OBJECT
public:
    // Loads its own copy of the template; `device` stays the caller's.
    CAlarmHistDlg(const QString& templatePath, CDeviceMng* device, bool numericAlarmCodes,
        const AlarmHistoryPlaces& places, IServicePrompt& prompt, QWidget* parent = nullptr,
        const AlarmHistorySettings& settings = {});
    ~CAlarmHistDlg() override;

    // Builds the columns and uploads the history into the rows.
    void Init();

    void OnPrint();
    void OnSave();

    // Prints the table on `printer` over as many pages as the rows need,
    // the title and header on each; false when the user declined a table
    // wider than the page.
    bool PrintOn(QPrinter& printer);
    // The file's bytes as Save writes them, stamped with `now`.
    QByteArray FileText(const QDateTime& now) const;

    // Row -1 gives the column titles; a cell outside the table is empty.
    QString CellText(int row, int column) const;
    int RowCount() const;
    int ColumnCount() const { return static_cast<int>(m_titles.size()); }
    QTableWidget* List() const { return m_list; }
    QPushButton* PrintButton() const { return m_print; }
    QPushButton* SaveButton() const { return m_save; }

    // The stamp of the printed page and the saved file: the time in UTC,
    // whatever the local zone.
    static QString TimeStamp(const QDateTime& now);

private:
    void BuildColumns();
    void Upload();
    void AddColumn(const QString& title);
    QString AlarmText(uint32_t word) const;
    QString Text(unsigned id) const;
    QString Caption() const;
    void ShowWait(unsigned id);
    void HideWait();

    CZelXml m_template;
    CDeviceMng* m_device;
    bool m_numericCodes;
    AlarmHistoryPlaces m_places;
    IServicePrompt& m_prompt;
    AlarmHistorySettings m_settings;
    bool m_hasAlarmColumn = false;
    int m_alarmOffset = -1;
    std::vector<AlarmHistoryColumn> m_columns;
    QStringList m_titles;
    QHash<qint64, QString> m_alarmTexts;
    QTableWidget* m_list = nullptr;
    QPushButton* m_print = nullptr;
    QPushButton* m_save = nullptr;
    QWidget* m_wait = nullptr;
};
