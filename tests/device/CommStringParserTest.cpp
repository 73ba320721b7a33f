// Connection strings come from template and configuration files: every field
// is checked, and a string with any fault is refused as a whole.
#include "device/CommStringParser.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <cstdlib>

namespace {

// A connection string and the fields expected from it. The last four apply to serial ports only;
// TCP rows fill them with 0 and the test does not compare them.
struct ValidRow {
    const char* text;
    const char* protocol;
    int node;
    int timeOut;
    const char* portType;
    int port;
    const char* portName;
    const char* host;
    const char* device;
    int baud;
    char parity;
    int dataBits;
    int stopBits;
};

void PrintTo(const ValidRow& c, std::ostream* os)
{
    *os << c.text;
}

class CommStringValid : public ::testing::TestWithParam<ValidRow> {
protected:
    void SetUp() override
    {
        ::unsetenv("ULVEK_COM1");
        ::unsetenv("ULVEK_COM3");
        // These mappings are static and so shared by all parsers in the process; one left by
        // another test would change the device paths expected below.
        CCommStringParser::ClearComPortPaths();
    }
};

TEST_P(CommStringValid, FieldsAreParsed)
{
    const ValidRow& r = GetParam();
    CCommStringParser p;
    ASSERT_TRUE(p.SetCommString(QString::fromLatin1(r.text))) << r.text << ": " << p.GetError().toStdString();
    EXPECT_TRUE(p.IsValid());
    EXPECT_EQ(p.GetProtocol(), QLatin1String(r.protocol));
    EXPECT_EQ(p.GetNode(), r.node);
    EXPECT_EQ(p.GetTimeOut(), r.timeOut);
    EXPECT_EQ(p.GetPortType(), QLatin1String(r.portType));
    EXPECT_EQ(p.GetPort(), r.port);
    EXPECT_EQ(p.GetPortName(), QLatin1String(r.portName));
    EXPECT_EQ(p.GetHost(), QLatin1String(r.host));
    EXPECT_EQ(p.GetDevicePath(), QLatin1String(r.device));
    // Baud rate, parity and bit counts are compared for serial strings only.
    if (p.IsSerial()) {
        EXPECT_EQ(p.GetBaud(), r.baud);
        EXPECT_EQ(p.GetParity(), r.parity);
        EXPECT_EQ(p.GetDataBits(), r.dataBits);
        EXPECT_EQ(p.GetStopBits(), r.stopBits);
    }
    // The string comes back as it was given, trimmed only at its ends. The fields are normalized,
    // the string is not: "tcpip" gives the port type "TCPIP" but stays lower case here, and the
    // inner spaces stay too.
    EXPECT_EQ(p.GetCommString(), QString::fromLatin1(r.text).trimmed());
}

// Spaces around the separators are accepted, and a lower-case parity n becomes N. COM numbers
// start at 1 and the devices at 0, so COM:2 is /dev/ttyS1. COM:1 alone takes 19200, E, 8, 1. A
// device path in place of a number gives port 0 and serves as the port name too. An IPv6 host
// loses its brackets in GetHost but keeps them in the port name, where they separate it from the
// port.
INSTANTIATE_TEST_SUITE_P(Table, CommStringValid,
    ::testing::Values(ValidRow { "ModbusTCP:1,1000#TCPIP:127.0.0.1,502", "ModbusTCP", 1, 1000, "TCPIP", 502,
                          "127.0.0.1:502", "127.0.0.1", "", 0, 0, 0, 0 },
        ValidRow { "ModbusTCP:7,250#TCPIP:127.0.0.1,5020", "ModbusTCP", 7, 250, "TCPIP", 5020,
            "127.0.0.1:5020", "127.0.0.1", "", 0, 0, 0, 0 },
        // defaults: node 1, 1000 ms, port 502
        ValidRow { "ModbusTCP#TCPIP:drive-7.plant.local", "ModbusTCP", 1, 1000, "TCPIP", 502,
            "drive-7.plant.local:502", "drive-7.plant.local", "", 0, 0, 0, 0 },
        ValidRow { "ModbusTCP:3#tcpip:[::1],1502", "ModbusTCP", 3, 1000, "TCPIP", 1502, "[::1]:1502", "::1",
            "", 0, 0, 0, 0 },
        ValidRow { "  Modbus : 1 , 1000 # COM : 1 , 19200 , E , 8 , 1  ", "Modbus", 1, 1000, "COM", 1, "COM1",
            "", "/dev/ttyS0", 19200, 'E', 8, 1 },
        ValidRow { "Modbus:247,60000#COM:2,115200,n,7,2", "Modbus", 247, 60000, "COM", 2, "COM2", "",
            "/dev/ttyS1", 115200, 'N', 7, 2 },
        ValidRow {
            "Modbus:1,1000#COM:1", "Modbus", 1, 1000, "COM", 1, "COM1", "", "/dev/ttyS0", 19200, 'E', 8, 1 },
        ValidRow { "Modbus:3,500#COM:/dev/ttyUSB0,9600,N,8,2", "Modbus", 3, 500, "COM", 0, "/dev/ttyUSB0", "",
            "/dev/ttyUSB0", 9600, 'N', 8, 2 },
        // Other protocols parse; only Open refuses them.
        ValidRow { "GDB:1,1000#COM:3,38400,N,8,1", "GDB", 1, 1000, "COM", 3, "COM3", "", "/dev/ttyS2", 38400,
            'N', 8, 1 }));

class CommStringInvalid : public ::testing::TestWithParam<const char*> { };

TEST_P(CommStringInvalid, IsRefusedWithAReason)
{
    CCommStringParser p;
    // Read as UTF-8, unlike the valid rows, because the last entry holds a character outside
    // ASCII.
    EXPECT_FALSE(p.SetCommString(QString::fromUtf8(GetParam()))) << GetParam();
    EXPECT_FALSE(p.IsValid());
    EXPECT_FALSE(p.GetError().isEmpty());
    // Nothing of a refused string is left in the fields.
    EXPECT_TRUE(p.GetProtocol().isEmpty());
    EXPECT_TRUE(p.GetDevicePath().isEmpty());
    EXPECT_TRUE(p.GetHost().isEmpty());
    // A refused string leaves -1 and not 0, since 0 is what a valid serial string with a device
    // path reports.
    EXPECT_EQ(p.GetPort(), -1);
}

// Many rows lie just past a limit: a timeout of 0 or 60001 is refused while 60000 is valid above,
// and ports 0 and 65536 and COM numbers 0 and 256 are refused as well. Numbers must be plain
// decimal digits, so "1e3" and "0x10" fail, and 99999999999 does not fit a 32-bit integer. Surplus
// fields are a fault and are not ignored.
INSTANTIATE_TEST_SUITE_P(Table, CommStringInvalid,
    ::testing::Values("", "   ", "ModbusTCP:1,1000", // no port part
        "ModbusTCP:1,1000#", "ModbusTCP:1,1000#TCPIP", // no ':'
        "ModbusTCP:1,1000#TCPIP:127.0.0.1,502#x", // two '#'
        ":1,1000#TCPIP:127.0.0.1", // no protocol
        "1Modbus:1#TCPIP:127.0.0.1", "Mod bus:1#TCPIP:127.0.0.1",
        "ModbusTCP:256,1000#TCPIP:127.0.0.1", // node too big
        "ModbusTCP:-1,1000#TCPIP:127.0.0.1", "ModbusTCP:1,0#TCPIP:127.0.0.1",
        "ModbusTCP:1,60001#TCPIP:127.0.0.1", "ModbusTCP:1,1e3#TCPIP:127.0.0.1",
        "ModbusTCP:1,0x10#TCPIP:127.0.0.1", "ModbusTCP:1,1000,5#TCPIP:127.0.0.1",
        "ModbusTCP:1,99999999999#TCPIP:127.0.0.1", "ModbusTCP:1,1000#TCPIP:127.0.0.1,0",
        "ModbusTCP:1,1000#TCPIP:127.0.0.1,65536", "ModbusTCP:1,1000#TCPIP:127.0.0.1,502,1",
        "ModbusTCP:1,1000#TCPIP:,502", "ModbusTCP:1,1000#TCPIP:999.1.1.1", "ModbusTCP:1,1000#TCPIP:[nothex]",
        "ModbusTCP:1,1000#TCPIP:host;rm -rf /", "ModbusTCP:1,1000#TCPIP:a b",
        "ModbusTCP:1,1000#UDP:127.0.0.1,502", "Modbus:1,1000#COM:0", "Modbus:1,1000#COM:256",
        "Modbus:1,1000#COM:1,19201", "Modbus:1,1000#COM:1,19200,X", "Modbus:1,1000#COM:1,19200,E,9",
        "Modbus:1,1000#COM:1,19200,E,8,3", "Modbus:1,1000#COM:1,19200,E,8,1,1",
        // device paths outside /dev or not clean
        "Modbus:1,1000#COM:/etc/passwd,9600", "Modbus:1,1000#COM:/dev/../etc/passwd",
        "Modbus:1,1000#COM:/dev//ttyS0", "Modbus:1,1000#COM:/dev/", "Modbus:1,1000#COM:dev/ttyS0",
        "Modbus:1,1000#COM:/tmp/fake", "ModbusTCP:1,1000#TCPIP:127.0.0.1,50\xc3\xa9"));

// Adds the three sources one on top of the other, weakest first, so each step shows the new one
// overriding those already in place.
TEST(CommStringComPorts, EnvironmentWinsOverTheProgramsMappingWhichWinsOverTheDefault)
{
    CCommStringParser::ClearComPortPaths();
    ::unsetenv("ULVEK_COM4");
    CCommStringParser p;
    ASSERT_TRUE(p.SetCommString(QStringLiteral("Modbus:1,1000#COM:4")));
    EXPECT_EQ(p.GetDevicePath(), QStringLiteral("/dev/ttyS3"));

    ASSERT_TRUE(CCommStringParser::SetComPortPath(4, QStringLiteral("/dev/ttyUSB1")));
    // The device path is settled while the string is parsed, so the same string has to be set
    // again after each change of the mapping.
    ASSERT_TRUE(p.SetCommString(QStringLiteral("Modbus:1,1000#COM:4")));
    EXPECT_EQ(p.GetDevicePath(), QStringLiteral("/dev/ttyUSB1"));
    // A mapping changes only the device that is opened; the port keeps its COM name.
    EXPECT_EQ(p.GetPortName(), QStringLiteral("COM4"));

    ::setenv("ULVEK_COM4", "/dev/pts/9", 1);
    // The program's mapping to /dev/ttyUSB1 is still in place here, so this result shows that the
    // environment comes first.
    ASSERT_TRUE(p.SetCommString(QStringLiteral("Modbus:1,1000#COM:4")));
    EXPECT_EQ(p.GetDevicePath(), QStringLiteral("/dev/pts/9"));

    // A mapping that leaves /dev makes the string invalid rather than opening it.
    ::setenv("ULVEK_COM4", "/home/user/.bashrc", 1);
    EXPECT_FALSE(p.SetCommString(QStringLiteral("Modbus:1,1000#COM:4")));
    ::unsetenv("ULVEK_COM4");

    // The program's own mappings are checked when they are set: a path outside /dev is refused,
    // and so is port number 0, even with a path under /dev.
    EXPECT_FALSE(CCommStringParser::SetComPortPath(5, QStringLiteral("/var/log/syslog")));
    EXPECT_FALSE(CCommStringParser::SetComPortPath(0, QStringLiteral("/dev/ttyS0")));
    // The mapping of COM4 is static and would otherwise stay for the tests that run after this
    // one.
    CCommStringParser::ClearComPortPaths();
}

// The form of the path is not enough. The link's name lies under /dev but leads to a file outside
// it, and the regular file lies inside but is no character device; both have to be refused.
// /dev/null is a character device and passes, which needs no /dev/shm and is therefore checked
// before the test can be skipped.
TEST(CommStringComPorts, APathUnderDevMustBeACharacterDeviceInsideDev)
{
    EXPECT_TRUE(CCommStringParser::IsAllowedDevicePath(QStringLiteral("/dev/null")));
    if (!QFileInfo(QStringLiteral("/dev/shm")).isDir())
        GTEST_SKIP() << "no /dev/shm here";
    // Anyone may put files and links into /dev/shm; neither is a serial port.
    const QString base = QStringLiteral("/dev/shm/ulvek-devtest-%1").arg(::getpid());
    // The process id in the names keeps test programs that run at the same time from using each
    // other's files.
    const QString link = base + QStringLiteral("-link");
    const QString file = base + QStringLiteral("-file");
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/passwd"), link));
    {
        // Opening for writing creates an empty regular file, and the end of the block closes it
        // before the parser looks at it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    CCommStringParser p;
    EXPECT_FALSE(p.SetCommString(QStringLiteral("Modbus:1,1000#COM:") + link));
    EXPECT_FALSE(p.SetCommString(QStringLiteral("Modbus:1,1000#COM:") + file));
    // The same rule holds for a mapping set by the program, so a link cannot come in by way of a
    // COM number.
    EXPECT_FALSE(CCommStringParser::SetComPortPath(6, link));
    // The checks above use EXPECT and not ASSERT, so the link and the file are removed even when
    // one of them fails.
    QFile::remove(link);
    QFile::remove(file);
}

} // namespace
