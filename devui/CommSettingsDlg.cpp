/*
 * Lets the user edit a device connection string through form fields and offers that dialog to
 * CDeviceMng as its configuration callback. The constructor builds the fields, connects their
 * change signals to rebuild() and then calls load(), which spreads the given string over them.
 * From then on each change makes rebuild() compose the whole string again and run it through
 * CCommStringParser, whose verdict sets the result line and the OK button. The m_loading flag
 * keeps rebuild() quiet while load() is still filling the fields.
 */
#include "devui/CommSettingsDlg.h"

#include "device/CommStringParser.h"
#include "device/DeviceMng.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

const int kBauds[] = { 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200, 230400 };

// A QSpinBox starts with the range 0 to 99 and clamps what it is given, so without setRange() a
// TCP port of 502 would turn into 99.
QSpinBox* MakeSpin(int min, int max, QWidget* parent)
{
    auto* spin = new QSpinBox(parent);
    spin->setRange(min, max);
    return spin;
}

// A value that is not in the list is added, so an unusual but valid setting, such as a baud rate
// missing from kBauds, survives loading. Empty text adds no item: it clears an editable box and
// leaves the selection of a fixed one as it was.
void SelectOrAdd(QComboBox* combo, const QString& text)
{
    int i = combo->findText(text);
    if (i < 0 && !text.isEmpty()) {
        combo->addItem(text);
        i = combo->count() - 1;
    }
    if (combo->isEditable())
        combo->setEditText(text);
    else if (i >= 0)
        combo->setCurrentIndex(i);
}

} // namespace

// Gathers names from three sources without merging them, so one adapter can be listed as a COM
// number, a tty device and a by-id link. COM numbers are listed only when the path they resolve to
// exists.
QStringList CCommSettingsDlg::PresentSerialPorts()
{
    QStringList ports;
    for (int n = 1; n <= 32; ++n) {
        QString ignored;
        const QString path = CCommStringParser::ResolveComPort(n, &ignored);
        if (!path.isEmpty() && QFileInfo::exists(path))
            ports << QStringLiteral("COM%1").arg(n);
    }
    // QDir::System is needed because device nodes are not regular files and would otherwise be
    // left out. A directory that does not exist simply gives no names.
    const QDir dev(QStringLiteral("/dev"));
    for (const QString& name : dev.entryList({ QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*") },
             QDir::System | QDir::Files, QDir::Name))
        ports << dev.filePath(name);
    // These links are named after the adapter, so they still fit when its ttyUSB number changes
    // after replugging.
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    for (const QString& name : byId.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
        ports << byId.filePath(name);
    return ports;
}

CCommSettingsDlg::CCommSettingsDlg(const QString& connectionString, bool allowProtocol, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Communication settings"));
    setObjectName(QStringLiteral("commSettings"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    m_protocol = new QComboBox(this);
    m_protocol->setEditable(true);
    m_protocol->addItems({ QStringLiteral("ModbusTCP"), QStringLiteral("Modbus") });
    m_protocol->setEnabled(allowProtocol);
    form->addRow(tr("Protocol"), m_protocol);
    m_node = MakeSpin(0, 255, this);
    form->addRow(tr("Node"), m_node);
    m_timeOut = MakeSpin(1, 60000, this);
    m_timeOut->setSuffix(QStringLiteral(" ms"));
    form->addRow(tr("Time-out"), m_timeOut);
    m_portType = new QComboBox(this);
    // rebuild() tests the item data, not the translated label. The order of the two items must
    // match the order in which the pages are added below, since the index of this box selects the
    // page directly.
    m_portType->addItem(tr("TCP/IP"), QStringLiteral("TCPIP"));
    m_portType->addItem(tr("Serial port"), QStringLiteral("COM"));
    form->addRow(tr("Port"), m_portType);

    auto* pages = new QStackedWidget(this);
    m_tcpPage = new QWidget(pages);
    auto* tcp = new QFormLayout(m_tcpPage);
    m_host = new QLineEdit(m_tcpPage);
    tcp->addRow(tr("Host"), m_host);
    m_tcpPort = MakeSpin(1, 65535, m_tcpPage);
    tcp->addRow(tr("TCP port"), m_tcpPort);
    pages->addWidget(m_tcpPage);

    m_comPage = new QWidget(pages);
    auto* com = new QFormLayout(m_comPage);
    m_serial = new QComboBox(m_comPage);
    m_serial->setEditable(true);
    m_serial->addItems(PresentSerialPorts());
    com->addRow(tr("Device"), m_serial);
    m_baud = new QComboBox(m_comPage);
    for (int baud : kBauds)
        m_baud->addItem(QString::number(baud));
    com->addRow(tr("Baud rate"), m_baud);
    m_parity = new QComboBox(m_comPage);
    m_parity->addItems({ QStringLiteral("N"), QStringLiteral("E"), QStringLiteral("O") });
    com->addRow(tr("Parity"), m_parity);
    m_dataBits = new QComboBox(m_comPage);
    m_dataBits->addItems({ QStringLiteral("7"), QStringLiteral("8") });
    com->addRow(tr("Data bits"), m_dataBits);
    m_stopBits = new QComboBox(m_comPage);
    m_stopBits->addItems({ QStringLiteral("1"), QStringLiteral("2") });
    com->addRow(tr("Stop bits"), m_stopBits);
    pages->addWidget(m_comPage);
    layout->addWidget(pages);

    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("result"));
    m_result->setWordWrap(true);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_result);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    // Checks m_valid again, so an accepted signal cannot close the dialog with a string the parser
    // refused.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (m_valid)
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    connect(m_portType, &QComboBox::currentIndexChanged, pages, &QStackedWidget::setCurrentIndex);
    // Typed text need not change the current index, so the editable boxes are followed by their
    // text and the fixed ones by their index.
    for (QComboBox* c : { m_protocol, m_serial })
        connect(c, &QComboBox::editTextChanged, this, &CCommSettingsDlg::rebuild);
    for (QComboBox* c : { m_portType, m_baud, m_parity, m_dataBits, m_stopBits })
        connect(c, &QComboBox::currentIndexChanged, this, &CCommSettingsDlg::rebuild);
    for (QSpinBox* s : { m_node, m_timeOut, m_tcpPort })
        connect(s, &QSpinBox::valueChanged, this, &CCommSettingsDlg::rebuild);
    connect(m_host, &QLineEdit::textChanged, this, &CCommSettingsDlg::rebuild);

    // Comes last because load() ends in rebuild(), which writes to m_result and m_ok, and because
    // the page switch relies on the connection made above.
    load(connectionString);
}

void CCommSettingsDlg::load(const QString& connectionString)
{
    // Every setter below may emit a change signal; without the flag, rebuild() would run on a mix
    // of old and new fields.
    m_loading = true;
    CCommStringParser parsed;
    const bool valid = parsed.SetCommString(connectionString);
    // A string that does not parse leaves the defaults of the syntax; its
    // protocol is kept when it can be seen.
    SelectOrAdd(m_protocol,
        valid ? parsed.GetProtocol() : connectionString.section(u':', 0, 0).section(u'#', 0, 0).trimmed());
    // Reached, for instance, when a string does not parse and has nothing before its first colon
    // or hash sign.
    if (m_protocol->currentText().isEmpty())
        m_protocol->setEditText(QStringLiteral("ModbusTCP"));
    // The spin boxes clamp to the ranges set in the constructor, so a value outside them would
    // come back as the nearest limit in the rebuilt string.
    m_node->setValue(valid ? parsed.GetNode() : 1);
    m_timeOut->setValue(valid ? parsed.GetTimeOut() : 1000);
    const bool serial = valid && parsed.IsSerial();
    m_portType->setCurrentIndex(serial ? 1 : 0);
    // The fields of the port type not in use get defaults as well, so switching the type gives a
    // complete set of values at once.
    m_host->setText(valid && !serial ? parsed.GetHost() : QStringLiteral("127.0.0.1"));
    m_tcpPort->setValue(valid && !serial ? parsed.GetPort() : 502);
    QString device = QStringLiteral("COM1");
    // For a serial string a port above 0 is the COM number, so 3 is shown as "COM3"; otherwise the
    // device path is shown.
    if (serial)
        device
            = parsed.GetPort() > 0 ? QStringLiteral("COM%1").arg(parsed.GetPort()) : parsed.GetDevicePath();
    SelectOrAdd(m_serial, device);
    SelectOrAdd(m_baud, QString::number(serial ? parsed.GetBaud() : 19200));
    SelectOrAdd(m_parity, QString(QChar::fromLatin1(serial ? parsed.GetParity() : 'E')));
    SelectOrAdd(m_dataBits, QString::number(serial ? parsed.GetDataBits() : 8));
    SelectOrAdd(m_stopBits, QString::number(serial ? parsed.GetStopBits() : 1));
    // Must be cleared before the call below, or rebuild() would return at once and leave the
    // string and the OK button unset.
    m_loading = false;
    rebuild();
}

void CCommSettingsDlg::rebuild()
{
    if (m_loading)
        return;
    QString port;
    if (m_portType->currentData().toString() == QLatin1String("TCPIP")) {
        QString host = m_host->text().trimmed();
        // An IPv6 address goes in brackets, or its colons would split the string.
        if (host.contains(u':') && !host.startsWith(u'['))
            host = u'[' + host + u']';
        port = QStringLiteral("TCPIP:%1,%2").arg(host).arg(m_tcpPort->value());
    } else {
        QString device = m_serial->currentText().trimmed();
        // "COM3" is COM number 3; a device path goes as it is.
        if (device.startsWith(QStringLiteral("COM"), Qt::CaseInsensitive)) {
            bool number = false;
            // "COM3" and "com3" both give 3 and thus "COM:3,19200,E,8,1" with the default line
            // settings. When the rest is not a number, the text is passed on whole.
            const int n = device.mid(3).toInt(&number);
            if (number)
                device = QString::number(n);
        }
        // All five values go into one arg() call, so a percent sign in a device name is not taken
        // for a place marker.
        port = QStringLiteral("COM:%1,%2,%3,%4,%5")
                   .arg(device, m_baud->currentText(), m_parity->currentText(), m_dataBits->currentText(),
                       m_stopBits->currentText());
    }
    m_string = QStringLiteral("%1:%2,%3#%4")
                   .arg(m_protocol->currentText().trimmed())
                   .arg(m_node->value())
                   .arg(m_timeOut->value())
                   .arg(port);
    CCommStringParser parser;
    m_valid = parser.SetCommString(m_string);
    m_error = m_valid ? QString() : parser.GetError();
    m_result->setText(m_valid ? m_string : m_error);
    m_ok->setEnabled(m_valid);
}

namespace devui {

// The callback runs a modal dialog and so belongs on the GUI thread. The caller's string is
// replaced only after OK with a valid result; on cancel it stays untouched and the answer is
// false.
void InstallCommSettingsDialog()
{
    CDeviceMng::SetConfigDialog([](QString& connectionString, bool allowProtocol) {
        CCommSettingsDlg dlg(connectionString, allowProtocol, QApplication::activeWindow());
        if (dlg.exec() != QDialog::Accepted || !dlg.IsValid())
            return false;
        connectionString = dlg.ConnectionString();
        return true;
    });
}

} // namespace devui
