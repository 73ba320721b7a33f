// CMemprobeDlg: the memory probe's dialog (docs/service-programs.md). The
// engineer types one-letter commands (MemprobeCommand.h); they run through
// the target protocol of the drive's family on the dialog's connection, and
// a read shows as a dump in the system's fixed-pitch font. Every failure is
// a text in the output box. Messages that end the program go through the
// prompt, so that tests run the dialog on the offscreen platform.
#pragma once

#include "service/ServicePrompt.h"
#include "service/TargetFamily.h"

#include <QDialog>
#include <QString>

#include <memory>

class CDeviceMng;
class CTargetProtocol;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace memprobe {
constexpr unsigned IDS_ABOUTBOX = 101;
constexpr unsigned IDS_INVALID_COMMAND = 102;
constexpr unsigned IDS_INVALID_LENGTH = 103;
constexpr unsigned IDS_COMMAND_FAILED = 104;
constexpr unsigned IDS_DATA_WRITTEN = 105;
constexpr unsigned IDS_SECTOR_ERASED = 106;
} // namespace memprobe

class CMemprobeDlg : public QDialog {
    Q_OBJECT
public:
    CMemprobeDlg(
        const QString& target, const QString& connection, IServicePrompt& prompt, QWidget* parent = nullptr);
    ~CMemprobeDlg() override;

    // Connects and makes the family's protocol. False, after the "Can not
    // connect" message, when the connection cannot be opened: the program
    // then ends.
    bool Init();
    // The Execute button: runs the command text.
    void Execute();
    void OnAbout();

    // For tests and the program.
    QLineEdit* CommandEdit() const { return m_command; }
    QPlainTextEdit* Output() const { return m_output; }
    QPushButton* ExecuteButton() const { return m_execute; }
    QRadioButton* DecimalButton() const { return m_decimal; }
    QRadioButton* HexadecimalButton() const { return m_hexadecimal; }
    QRadioButton* WidthButton(int width) const { return m_width[width]; } // 0 8-bit, 1 16-bit, 2 32-bit
    TargetFamily Family() const { return m_family; }
    CTargetProtocol* Protocol() const { return m_protocol.get(); }
    CDeviceMng* Device() const { return m_device.get(); }

private:
    QString Text(unsigned id) const;

    IServicePrompt& m_prompt;
    QString m_connection;
    TargetFamily m_family;
    std::unique_ptr<CDeviceMng> m_device;
    std::unique_ptr<CTargetProtocol> m_protocol;
    QLineEdit* m_command = nullptr;
    QPlainTextEdit* m_output = nullptr;
    QPushButton* m_execute = nullptr;
    QRadioButton* m_decimal = nullptr;
    QRadioButton* m_hexadecimal = nullptr;
    QRadioButton* m_width[3] = {};
};
