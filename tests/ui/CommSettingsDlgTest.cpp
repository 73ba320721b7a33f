// The communication settings dialog: the connection strings of
// docs/connection-string.md come back from its fields unchanged, a field the
// parser refuses keeps OK off, and the protocol stays when it is kept.
#include "devui/CommSettingsDlg.h"

#include "device/DeviceMng.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// `in` goes to the dialog's constructor and `out` is what ConnectionString() has to give back. The
// two differ where the dialog fills in defaults or tidies the spelling.
struct RoundTrip {
    const char* in;
    const char* out;
};

class CommSettingsRoundTrip : public ::testing::TestWithParam<RoundTrip> { };

TEST_P(CommSettingsRoundTrip, FieldsGiveTheString)
{
    CCommSettingsDlg dlg(QString::fromUtf8(GetParam().in), true);
    EXPECT_TRUE(dlg.IsValid()) << dlg.Error().toStdString();
    EXPECT_EQ(dlg.ConnectionString(), QString::fromUtf8(GetParam().out));
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Examples, CommSettingsRoundTrip,
    ::testing::Values(
        RoundTrip { "ModbusTCP:1,1000#TCPIP:127.0.0.1,502", "ModbusTCP:1,1000#TCPIP:127.0.0.1,502" },
        RoundTrip { "Modbus:1,1000#COM:1,19200,E,8,1", "Modbus:1,1000#COM:1,19200,E,8,1" },
        RoundTrip { "Modbus:3,500#COM:/dev/ttyUSB0,9600,N,8,2", "Modbus:3,500#COM:/dev/ttyUSB0,9600,N,8,2" },
        RoundTrip { "GDB:1,1000#COM:3,38400,N,8,1", "GDB:1,1000#COM:3,38400,N,8,1" },
        RoundTrip { "ModbusTCP#TCPIP:10.0.0.5", "ModbusTCP:1,1000#TCPIP:10.0.0.5,502" },
        RoundTrip { " ModbusTCP : 7 , 250 # tcpip : [::1] , 1502 ", "ModbusTCP:7,250#TCPIP:[::1],1502" }));

struct BadField {
    // Becomes the end of the test's name, so it may hold letters, digits and underscores only and
    // must differ from row to row.
    const char* name;
    std::function<void(CCommSettingsDlg&)> edit;
};

class CommSettingsBadField : public ::testing::TestWithParam<BadField> { };

TEST_P(CommSettingsBadField, KeepsOkOff)
{
    CCommSettingsDlg dlg(QStringLiteral("Modbus:1,1000#COM:/dev/ttyUSB0,9600,N,8,2"), true);
    // Starting from a valid dialog ties the disabled button below to the one edit.
    ASSERT_TRUE(dlg.OkButton()->isEnabled());
    GetParam().edit(dlg);
    EXPECT_FALSE(dlg.IsValid()) << dlg.ConnectionString().toStdString();
    EXPECT_FALSE(dlg.Error().isEmpty());
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
    // Enter on the dialog does not accept it either.
    QTimer::singleShot(0, &dlg, [&] {
        // A click on a disabled button does nothing in Qt, so it is the reject that ends exec();
        // without it the test would hang in the modal loop.
        dlg.OkButton()->click();
        dlg.reject();
    });
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
}

INSTANTIATE_TEST_SUITE_P(Fields, CommSettingsBadField,
    ::testing::Values(BadField { "protocol_digit_first",
                          [](CCommSettingsDlg& d) { d.Protocol()->setEditText(QStringLiteral("1Modbus")); } },
        BadField { "protocol_empty", [](CCommSettingsDlg& d) { d.Protocol()->setEditText(QString()); } },
        BadField { "device_outside_dev",
            [](CCommSettingsDlg& d) { d.SerialPort()->setEditText(QStringLiteral("/tmp/fake")); } },
        BadField { "device_climbing",
            [](CCommSettingsDlg& d) { d.SerialPort()->setEditText(QStringLiteral("/dev/../etc/passwd")); } },
        BadField {
            "com_zero", [](CCommSettingsDlg& d) { d.SerialPort()->setEditText(QStringLiteral("COM0")); } },
        BadField { "host_blank",
            [](CCommSettingsDlg& d) {
                // The dialog was opened on a serial string, so the port type is switched before
                // the host is edited.
                d.PortType()->setCurrentIndex(0);
                d.Host()->setText(QStringLiteral("bad host"));
            } },
        BadField { "host_empty",
            [](CCommSettingsDlg& d) {
                d.PortType()->setCurrentIndex(0);
                d.Host()->clear();
            } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommSettingsDlg, KeptProtocolCannotBeChangedAndAnAcceptedStringReachesTheDevice)
{
    CCommSettingsDlg kept(QStringLiteral("ModbusTCP:1,1000#TCPIP:127.0.0.1,502"), false);
    // The false given to the constructor locks the protocol; the tests above pass true.
    EXPECT_FALSE(kept.Protocol()->isEnabled());

    devui::InstallCommSettingsDialog();
    CDeviceMng device;
    device.SetConfString(QStringLiteral("ModbusTCP:1,1000#TCPIP:127.0.0.1,502"));
    // The dialog is modal: edit and accept it once it shows.
    QTimer::singleShot(0, [] {
        // The dialog is made inside Config(), so the test has no pointer to it and looks through
        // the top-level windows; qobject_cast gives null for the others.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dlg = qobject_cast<CCommSettingsDlg*>(w); dlg && dlg->isVisible()) {
                dlg->Node()->setValue(9);
                dlg->TcpPort()->setValue(1502);
                dlg->OkButton()->click();
            }
        }
    });
    // Blocks until the click above closes the dialog. Node 9 and port 1502 were set there;
    // protocol, timeout and host come through unchanged.
    EXPECT_TRUE(device.Config(true));
    EXPECT_EQ(device.GetConfString(), QStringLiteral("ModbusTCP:9,1000#TCPIP:127.0.0.1,1502"));
    // The installed dialog is static and outlives `device`, so it is cleared for the tests that
    // follow.
    CDeviceMng::SetConfigDialog({});
}

} // namespace
