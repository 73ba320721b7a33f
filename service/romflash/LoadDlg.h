// CLoadDlg: the firmware download dialog of Romflash
// (docs/service-programs.md, "Romflash"). It connects to one drive, finds
// its family from the target name, synchronises with or resets the drive,
// and runs the family's firmware loader task (FwLoader.h), showing its phase,
// the image's header and the bytes done.
//
// Threads: everything here runs on the GUI thread; the loader and the
// protocol's sync run on their own threads and are polled on a timer. The
// GUI thread never holds the device's lock while the loader runs: the
// protocol's users take it on the thread that uses the device. Closing is
// refused while a download runs; a running synchronisation is stopped and
// its thread joined first. The timer does nothing while a question is open.
#pragma once

#include "service/FwLoader.h"
#include "service/ServicePrompt.h"
#include "service/TargetFamily.h"

#include <QDialog>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class CDeviceMng;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// String table ids of Romflash (resources/strings/Romflash.txt).
namespace romflash {
constexpr unsigned IDS_FILTER_YUB = 103;
constexpr unsigned IDS_FILTER_SRE = 106;
constexpr unsigned IDS_FILTER_OZD = 132;
constexpr unsigned IDS_OPEN_ERROR = 107;
constexpr unsigned IDS_ABORTED = 108;
constexpr unsigned IDS_NO_HWRELEASE = 109;
constexpr unsigned IDS_HWRELEASE_DIFFERS = 110;
constexpr unsigned IDS_SYNC_ABORTED = 111;
constexpr unsigned IDS_COMM_ERROR = 112;
constexpr unsigned IDS_SYNC_DONE = 113;
constexpr unsigned IDS_SYNC_INTERRUPTED = 124;
constexpr unsigned IDS_SYNCING = 125;
constexpr unsigned IDS_NO_RESET = 126;
constexpr unsigned IDS_ENTER_QUESTION = 131;
constexpr unsigned IDS_NOT_PRESENT = 133;
constexpr unsigned IDS_RELEASE_UNREADABLE = 134;
constexpr unsigned IDS_STAYS_IN_LOADER = 135;
constexpr unsigned IDS_CLOSE_REFUSED = 136;
constexpr unsigned IDS_NOT_VERIFIED = 137;
constexpr unsigned IDS_RESET_FAILED = 138;
} // namespace romflash

// The device library's VARIANT type of Reset's write for "RESETTYPE:" (the
// parameter types the other service programs use: 0 one register, 1 16-bit
// signed, 2 32-bit signed, 3 and 6 16-bit unsigned, 4 32-bit unsigned, 5
// 32-bit real); 9 (a digital output) gives VT_BOOL; -1 for any other number.
int ResetVarType(int resetType);

// The command line's settings, read and checked by RunRomflash.
struct RomflashOptions {
    QString target;
    QString connection;
    QString loadConnection;
    int hwRelease = 0;
    bool keyUpdate = false;
    int syncIpa = -1;
    int syncType = 0;
    double syncValue = 0;
    int resetIpa = -1;
    int resetType = 0;
    double resetValue = 0;
    QString fileName;
    bool disableFileBrowse = false;
};

struct RomflashSettings {
    int timerMs = 150; // the poll of the loader and the synchronisation
    ITargetClock* clock = nullptr; // the protocols' and the loader's pauses; null: real
    TargetTiming timing;
    // Browse's choice of image: (parent, folder, filter) -> path, empty when
    // cancelled. Empty: the file-open dialog. Tests give a path.
    std::function<QString(QWidget*, const QString&, const QString&)> openFileName;
};

class CLoadDlg : public QDialog {
    Q_OBJECT
public:
    CLoadDlg(const RomflashOptions& options, IServicePrompt& prompt, QWidget* parent = nullptr,
        const RomflashSettings& settings = {});
    ~CLoadDlg() override;

    // Connects; false after "Can not connect: " when it cannot.
    bool Init();

    void OnDownload();
    void OnSyncToggled(bool on);
    void OnReset();
    void OnTimer();

    // For tests and the program.
    QLineEdit* FileEdit() const { return m_file; }
    QPushButton* BrowseButton() const { return m_browse; }
    QPushButton* DownloadButton() const { return m_download; }
    QPushButton* ExitButton() const { return m_exit; }
    QPushButton* SyncButton() const { return m_sync; }
    QPushButton* ResetButton() const { return m_reset; }
    QString OperationText() const;
    QString ModuleIdText() const;
    QString ReleaseText() const;
    QString FirmwareText() const;
    QString CounterText() const;
    QProgressBar* Progress() const { return m_progress; }
    bool IsDownloading() const { return m_loader != nullptr; }
    bool IsSynchronising() const { return m_timer.isActive() && !m_loader; }
    CFwLoader* Loader() const { return m_loader.get(); }
    CDeviceMng* Device() const { return m_device.get(); }
    TargetFamily Family() const { return m_family; }

    // Escape and the close box: refused while a download runs.
    void reject() override;
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateProtocol();
    void ReleaseProtocol();
    void EndSync(unsigned textId);
    void AbortDownload();
    void EndDownload();
    void SetIdle(bool idle);
    // False while a download runs (after the message); stops and joins a
    // synchronisation.
    bool MayClose();
    QString Text(unsigned id) const;
    QString Caption() const;
    QString ResultMessage(int result, uint32_t address) const;
    // `text`, then the loader's ErrorText on a line of its own when it has one.
    QString WithDetail(const QString& text) const;
    // The text of a download or compare that ended well.
    QString DoneText() const;

    RomflashOptions m_options;
    IServicePrompt& m_prompt;
    RomflashSettings m_settings;
    std::unique_ptr<CDeviceMng> m_device;
    TargetFamily m_family = TargetFamily::Ejd;
    bool m_tcp = false;
    std::unique_ptr<CTargetProtocol> m_protocol;
    std::unique_ptr<CFwLoader> m_loader;
    int m_lastPhase = -1;
    bool m_inQuestion = false;
    QTimer m_timer;
    QLineEdit* m_file = nullptr;
    QPushButton* m_browse = nullptr;
    QPushButton* m_download = nullptr;
    QPushButton* m_exit = nullptr;
    QPushButton* m_sync = nullptr;
    QPushButton* m_reset = nullptr;
    QLabel* m_moduleId = nullptr;
    QLabel* m_release = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_operation = nullptr;
    QLabel* m_counter = nullptr;
    QProgressBar* m_progress = nullptr;
};
