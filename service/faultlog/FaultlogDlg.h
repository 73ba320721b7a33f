// CFaultlogDlg: the alarm program's dialog (docs/service-programs.md). It
// lists the alarms active in one drive with their texts from the device
// template, and resets them: the template's RESALARMS command is written,
// then its parameter is polled until it reads 0.
//
// The template is read through the template loader (CParDatabase): the
// ALARMS and RESALARMS system parameters, the alarm texts and each
// parameter's communication address for the connected protocol come from
// there. The alarm word is read with its system parameter's type, so a
// 32-bit word keeps alarms 17 to 32. Without a loaded template, or without
// ALARMS in it, the dialog says which and lists nothing.
//
// Messages go through the prompt (ServicePrompt.h); the poll interval and
// limits are settings, so that tests on the offscreen platform wait
// milliseconds. Everything runs on the GUI thread.
#pragma once

#include "device/CommAddr.h"
#include "service/ResetType.h"
#include "service/ServicePrompt.h"
#include "service/faultlog/AlarmHistDlg.h"

#include <QDialog>
#include <QString>
#include <QTimer>

#include <memory>

class CDeviceMng;
class CParDatabase;
class QLabel;
class QPushButton;
class QTableWidget;
class Variant;

// String table ids of Faultlog (resources/strings/Faultlog.txt).
namespace faultlog {
constexpr unsigned IDS_ABOUTBOX = 101;
constexpr unsigned IDS_COL_CODE = 102;
constexpr unsigned IDS_COL_DESCRIPTION = 103;
constexpr unsigned IDS_CANT_READ_STATUS = 104;
constexpr unsigned IDS_STATUS_UNKNOWN = 105;
constexpr unsigned IDS_NO_DESCRIPTION = 106;
constexpr unsigned IDS_IPA_UNDEFINED = 120;
constexpr unsigned IDS_RESET_FAILED = 121;
constexpr unsigned IDS_RESET_DONE = 123;
constexpr unsigned IDS_NO_TEMPLATE = 124;
constexpr unsigned IDS_TEMPLATE_NOT_LOADED = 125;
constexpr unsigned IDS_NO_ALARMS_PARAMETER = 126;
} // namespace faultlog

struct FaultlogSettings {
    int pollIntervalMs = 1000; // between two reads of the reset parameter
    int pollLimit = 5; // polls not done that are waited out; the next one fails the reset
    int pollTimeoutMs = 100; // reply time-out of one poll
    AlarmHistorySettings history; // the history dialog's file and printer choices
};

// One system parameter of the template, placed for the connected protocol.
struct FaultlogSysPar {
    bool defined = false;
    int ipa = -1;
    int type = 0; // the system parameter's data type code
    double value = 0; // RESALARMS: the value written
    CCommAddr addr = CCommAddr::None();
};

// The VARIANT type a register value of a data type code is read with; 0 for
// a code that is no register number.
int RegisterVarType(int type);
// The alarm word of a read value: its 32 bits; false for a value that is no
// whole number within 32 bits.
bool AlarmWordOf(const Variant& value, uint32_t* word);
// A poll of the reset parameter is done when it read a whole 0; a value that
// does not fit 16 signed bits is not done (it never wraps to 0).
bool ResetPollDone(const Variant& value);

class CFaultlogDlg : public QDialog {
    Q_OBJECT
public:
    // Loads the template at construction (the path may be empty).
    CFaultlogDlg(const QString& connection, const QString& templatePath, IServicePrompt& prompt,
        QWidget* parent = nullptr, const FaultlogSettings& settings = {});
    ~CFaultlogDlg() override;

    // Connects and reads the active alarms. False, after the "Can not
    // connect" message, when the connection cannot be opened: the program
    // then ends.
    bool Init();

    void ReadActiveAlarms();
    void OnReset();
    void OnPoll();
    void OnAbout();
    // The alarm history of the connected drive, modal.
    void OnHistory();

    // For tests and the program.
    QTableWidget* AlarmList() const { return m_list; }
    QPushButton* ResetButton() const { return m_reset; }
    QPushButton* HistoryButton() const { return m_history; }
    QPushButton* AboutButton() const { return m_about; }
    QWidget* WaitWindow() const { return m_wait; }
    bool IsResetting() const { return m_timer.isActive(); }
    int PollCount() const { return m_pollCount; }
    CDeviceMng* Device() const { return m_device.get(); }
    bool TemplateLoaded() const { return m_templateLoaded; }
    bool NumericAlarmCodes() const { return m_numericCodes; }
    const FaultlogSysPar& AlarmsPar() const { return m_alarms; }
    const FaultlogSysPar& ResetPar() const { return m_resetPar; }
    AlarmHistoryPlaces HistoryPlaces() const;

private:
    void LoadTemplate();
    void PlaceSysPars();
    void AddRow(const QString& code, const QString& text);
    void EndReset();
    QString Text(unsigned id) const;
    QString Caption() const; // the application title, caption of every box

    IServicePrompt& m_prompt;
    FaultlogSettings m_settings;
    QString m_connection;
    QString m_templatePath;
    std::unique_ptr<CParDatabase> m_db;
    bool m_templateLoaded = false;
    QString m_templateError;
    std::unique_ptr<CDeviceMng> m_device;
    FaultlogSysPar m_alarms;
    FaultlogSysPar m_resetPar;
    FaultlogSysPar m_historyStart; // ALAHIS
    FaultlogSysPar m_historyCount; // HISLEN
    bool m_numericCodes = false;
    int m_pollCount = 0;
    QTimer m_timer;
    QTableWidget* m_list = nullptr;
    QPushButton* m_history = nullptr;
    QPushButton* m_reset = nullptr;
    QPushButton* m_about = nullptr;
    QWidget* m_wait = nullptr;
};
