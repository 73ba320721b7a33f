// CCommSettingsDlg: the communication settings of a drive connection. The
// fields are those of a connection string (docs/connection-string.md); the
// string is built from them and checked by CCommStringParser, and OK is
// enabled only while the parser accepts it (the reason shows otherwise).
// With the protocol kept (CDeviceMng::Config(false)) the protocol is shown
// and cannot be changed.
//
// InstallCommSettingsDialog() makes it CDeviceMng's settings dialog. The
// dialog edits a copy of the string: whoever calls Config runs it with the
// communication lock free and takes the lock to apply the result
// (docs/comm-settings.md).
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class CCommSettingsDlg : public QDialog {
    Q_OBJECT
public:
    CCommSettingsDlg(const QString& connectionString, bool allowProtocol, QWidget* parent = nullptr);

    // The string of the fields; valid when IsValid().
    QString ConnectionString() const { return m_string; }
    bool IsValid() const { return m_valid; }
    QString Error() const { return m_error; }

    // The serial devices offered: the COM numbers whose device exists and the
    // devices found under /dev (ttyS*, ttyUSB*, ttyACM*, serial/by-id/*).
    static QStringList PresentSerialPorts();

    // The fields, for tests.
    QComboBox* Protocol() const { return m_protocol; }
    QSpinBox* Node() const { return m_node; }
    QSpinBox* TimeOut() const { return m_timeOut; }
    QComboBox* PortType() const { return m_portType; }
    QLineEdit* Host() const { return m_host; }
    QSpinBox* TcpPort() const { return m_tcpPort; }
    QComboBox* SerialPort() const { return m_serial; }
    QComboBox* Baud() const { return m_baud; }
    QComboBox* Parity() const { return m_parity; }
    QComboBox* DataBits() const { return m_dataBits; }
    QComboBox* StopBits() const { return m_stopBits; }
    QPushButton* OkButton() const { return m_ok; }

private:
    void load(const QString& connectionString);
    void rebuild();

    QComboBox* m_protocol = nullptr;
    QSpinBox* m_node = nullptr;
    QSpinBox* m_timeOut = nullptr;
    QComboBox* m_portType = nullptr;
    QLineEdit* m_host = nullptr;
    QSpinBox* m_tcpPort = nullptr;
    QComboBox* m_serial = nullptr;
    QComboBox* m_baud = nullptr;
    QComboBox* m_parity = nullptr;
    QComboBox* m_dataBits = nullptr;
    QComboBox* m_stopBits = nullptr;
    QLabel* m_result = nullptr;
    QPushButton* m_ok = nullptr;
    QWidget* m_tcpPage = nullptr;
    QWidget* m_comPage = nullptr;
    QString m_string;
    QString m_error;
    bool m_valid = false;
    bool m_loading = false;
};

namespace devui {
// Makes CCommSettingsDlg the settings dialog of every CDeviceMng (modal,
// parented to the active window).
void InstallCommSettingsDialog();
} // namespace devui
