// The service programs' command line and what they take from the main
// program's profile.
#include "service/CommandLineInfo.h"
#include "service/ServiceStartup.h"
#include "tests/device/PtyPeer.h"

#include "device/CommStringParser.h"
#include "device/DeviceMng.h"
#include "platform/Trace.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// Checks how the service programs take their start values. One table feeds argument lists to the
// parser, which is told its keys beforehand, and compares the values found. The other test writes
// a profile, starts the environment from it and then opens the port it names, with a pseudo
// terminal in the place of a serial device.
struct FlagRow {
    const char* what;
    QStringList arguments;
    QString commString;
    QString templatePath;
    bool help;
};

void PrintTo(const FlagRow& r, std::ostream* os)
{
    *os << r.what;
}

class CommandLineFlags : public ::testing::TestWithParam<FlagRow> { };

TEST_P(CommandLineFlags, AreKeyColonValueTokens)
{
    const FlagRow& r = GetParam();
    CFWCommandLineInfo cmd({ QStringLiteral("COMMSTRING:"), QStringLiteral("QVTFILENAME:") });
    cmd.Parse(r.arguments);
    EXPECT_EQ(cmd.Value(QStringLiteral("COMMSTRING:")), r.commString);
    EXPECT_EQ(cmd.Value(QStringLiteral("QVTFILENAME:")), r.templatePath);
    EXPECT_EQ(cmd.HelpAsked(), r.help);
}

// A key counts only after a slash or hyphen and with its colon, in any case. The value is the rest
// of the token, so the further colons in "Modbus:1,1000#COM:1" belong to it.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineFlags,
    ::testing::Values(FlagRow { "slash", { "/COMMSTRING:Modbus:1,1000#COM:1,19200,E,8,1" },
                          "Modbus:1,1000#COM:1,19200,E,8,1", {}, false },
        FlagRow {
            "hyphen_any_case", { "-commString:x", "/qvtfilename:/a b/c.qvt" }, "x", "/a b/c.qvt", false },
        FlagRow { "no_flag_mark_ignored", { "COMMSTRING:x", "file.qvt" }, {}, {}, false },
        FlagRow { "repeated_key_overwrites", { "/COMMSTRING:a", "/COMMSTRING:b" }, "b", {}, false },
        FlagRow { "key_without_colon", { "/COMMSTRING" }, {}, {}, false },
        FlagRow { "unknown_key_ignored", { "/TARGET:IQF1", "/COMMSTRING:c" }, "c", {}, false },
        FlagRow { "empty_value", { "/COMMSTRING:" }, {}, {}, false },
        FlagRow { "help", { "--help", "/COMMSTRING:c" }, "c", {}, true }),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ServiceStartup, PortsAndTraceComeFromTheMainProgramsProfile)
{
    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    // With this variable set, the path found for COM12 might not come from the profile.
    ASSERT_FALSE(qEnvironmentVariableIsSet("ULVEK_COM12"));
    QTemporaryDir dir;
    const QString profile = dir.filePath(QStringLiteral("Ulvek_Nomira.ini"));
    QFile f(profile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Only COM12 may be mapped: COM13 names an ordinary file and COMX has no port number, hence
    // the count of 1 below.
    f.write(QStringLiteral(
        "[Trace]\nTraceEnable=1\nTracemask=0xffff\n[Ports]\nCOM12=%1\nCOM13=/etc/passwd\nCOMX=/dev/null\n")
                .arg(peer.path())
                .toUtf8());
    f.close();

    const ServiceEnvironment env = StartServiceEnvironment(QStringLiteral("Faultlog"), profile);
    EXPECT_TRUE(env.traceStarted);
    EXPECT_EQ(env.portsMapped, 1);
    TraceStop();
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("Faultlog.trace"))));

    // The main program's COM12 is the service program's COM12.
    CDeviceMng dev;
    dev.SetMsgOn(false);
    EXPECT_TRUE(dev.OpenComm(12, 38400, 8, 0, 0)) << dev.GetErrorCode();
    dev.CloseComm();
    QString why;
    EXPECT_EQ(CCommStringParser::ResolveComPort(12, &why), peer.path());
    EXPECT_NE(CCommStringParser::ResolveComPort(13, &why), QStringLiteral("/etc/passwd"));
    // The mapping belongs to the class and outlives `dev`, so it is cleared for the tests that run
    // later in this process.
    CCommStringParser::ClearComPortPaths();
}

} // namespace
