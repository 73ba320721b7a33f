// Checks against what no one here wrote: mbpoll (a libmodbus client from
// Debian) reads and writes the simulator, in-process and as the program.
// mbpoll numbers references from 1: reference r is PDU address r - 1.
#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/DriveSimTcpServer.h"
#include "tools/drivesim/ValueLayout.h"

#include "DriveSimTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <map>

using namespace ulvek::drivesim;

namespace {

// Runs the mbpoll command against the simulator in two settings. MbpollCheck serves a core from
// inside the test process, so a test can compare what mbpoll printed with what the core holds; the
// DriveSimProgram tests start the built program and see just its output, log and exit code.
// tcpArgs() builds the command line, and runMbpoll() runs it and turns the printed lines into
// values by reference. startProgram() fetches the port or terminal from the program's
// announcement, which has to be known before mbpoll can be aimed at it. This limit applies to each
// single wait, not to a whole test.
constexpr int kTimeoutMs = 20000;

// The defaults describe a run that did not take place: when mbpoll is not installed, finished
// stays false and exitCode stays -1.
struct MbpollRun {
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
    std::map<int, QString> values; // reference -> value as printed
};

// Blocks the calling thread until mbpoll ends, so an in-process server has to answer without help
// from this thread. The output is read after the end, when it is complete.
MbpollRun runMbpoll(const QStringList& args)
{
    MbpollRun r;
    const QString mbpoll = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
    if (mbpoll.isEmpty())
        return r;
    QProcess p;
    p.start(mbpoll, args);
    r.finished = p.waitForFinished(kTimeoutMs);
    // After a time-out the child is killed and waited for, so that no process outlives the call;
    // finished stays false to mark the run.
    if (!r.finished) {
        p.kill();
        p.waitForFinished();
    }
    r.exitCode = p.exitCode();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    // Takes the first run of non-blanks after the bracketed reference and leaves out whatever
    // follows it on the line. The multiline option lets ^ match at each line, not just at the
    // start of the output. "[31]: 4242" becomes values[31] = "4242".
    static const QRegularExpression line(
        QStringLiteral(R"(^\[(\d+)\]:\s+(\S+))"), QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(r.out); it.hasNext();) {
        const auto m = it.next();
        r.values[m.captured(1).toInt()] = m.captured(2);
    }
    return r;
}

// Options passed in more land before the "--". Values to write must be appended to the result by
// the caller, after the host.
QStringList tcpArgs(uint16_t port, const QStringList& more)
{
    // -1: one poll; -o: time-out in seconds
    // "--" before the host, so that a negative value to write is no option.
    return QStringList { "-m", "tcp", "-a", "1", "-p", QString::number(port), "-1", "-o", "5" } + more
        + QStringList { "--", "127.0.0.1" };
}

class MbpollCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty())
            << "mbpoll is missing: run scripts/install-deps.sh";
        QStringList errors;
        // Each entry is index, type, number, text, length. A register parameter starts at address
        // 2 x index, so index 10 is mbpoll's reference 21; a digital one sits at the index itself,
        // so index 7 is reference 8.
        ASSERT_TRUE(
            core.setParameters({ { 0, TypeUnsignedShort, 4660, {}, 0 }, { 1, TypeShort, -7, {}, 0 },
                                   { 10, TypeFloat, 1.5, {}, 0 }, { 12, TypeInt, -123456, {}, 0 },
                                   { 15, TypeUnsignedShort, 0, {}, 0 }, { 7, TypeDigitalOutput, 1, {}, 0 },
                                   { 8, TypeDigitalInput, 1, {}, 0 } },
                &errors));
        // Port 0 lets the system pick a free port, so tests running side by side don't collide;
        // server.port() tells which one it was.
        ASSERT_TRUE(server.start(0)) << server.errorString().toStdString();
    }
    DriveSimCore core;
    // Declared after core because it is built from it: members are constructed in this order and
    // destroyed in reverse, so the core outlives the server.
    DriveSimTcpServer server { core };
};

} // namespace

TEST_F(MbpollCheck, ReadsHoldingRegistersAndPadding)
{
    const MbpollRun r = runMbpoll(tcpArgs(server.port(), { "-t", "4", "-r", "1", "-c", "4" }));
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // at() throws for a reference mbpoll did not print, which fails the test instead of comparing
    // an empty string.
    EXPECT_EQ(r.values.at(1), "4660");
    EXPECT_EQ(r.values.at(2), "0") << "padding";
    // Index 1 starts at register 2, hence reference 3. As a 16-bit word, -7 is 65536 - 7 = 65529.
    EXPECT_EQ(r.values.at(3), "65529") << "-7 as an unsigned word";
    EXPECT_EQ(r.values.at(4), "0");
}

TEST_F(MbpollCheck, ReadsFloatAndIntHighWordFirst)
{
    // -B: big-endian word order, which the protocol document prescribes.
    const MbpollRun f = runMbpoll(tcpArgs(server.port(), { "-t", "4:float", "-B", "-r", "21", "-c", "1" }));
    ASSERT_EQ(f.exitCode, 0) << f.err.toStdString();
    EXPECT_EQ(f.values.at(21), "1.5");
    // Index 12 starts at register 24, reference 25, and takes two registers.
    const MbpollRun i = runMbpoll(tcpArgs(server.port(), { "-t", "4:int", "-B", "-r", "25", "-c", "1" }));
    ASSERT_EQ(i.exitCode, 0) << i.err.toStdString();
    EXPECT_EQ(i.values.at(25), "-123456");
}

TEST_F(MbpollCheck, WritesRegistersAndAFloat)
{
    const MbpollRun w = runMbpoll(tcpArgs(server.port(), { "-t", "4", "-r", "31" }) + QStringList { "4242" });
    ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
    // Asking the core directly proves the write without relying on a second mbpoll run. Reference
    // 31 is register 30, index 15.
    EXPECT_EQ(core.parameterNumber(15, TypeUnsignedShort), 4242.0);
    // Arguments after the host are the values to write.
    QStringList args = tcpArgs(server.port(), { "-t", "4:float", "-B", "-r", "21" });
    args << "-2.25";
    const MbpollRun f = runMbpoll(args);
    ASSERT_EQ(f.exitCode, 0) << f.err.toStdString();
    // -2.25 has an exact 32-bit float form, so plain equality holds without a tolerance.
    EXPECT_EQ(core.parameterNumber(10, TypeFloat), -2.25);
    const MbpollRun back
        = runMbpoll(tcpArgs(server.port(), { "-t", "4:float", "-B", "-r", "21", "-c", "1" }));
    EXPECT_EQ(back.values.at(21), "-2.25");
}

TEST_F(MbpollCheck, ReadsAndWritesBitsAndTheStatusWord)
{
    // The -t numbers choose the table: 0 coils, 1 discrete inputs, 3 input registers, 4 holding
    // registers.
    const MbpollRun coil = runMbpoll(tcpArgs(server.port(), { "-t", "0", "-r", "8", "-c", "1" }));
    ASSERT_EQ(coil.exitCode, 0) << coil.err.toStdString();
    EXPECT_EQ(coil.values.at(8), "1");
    const MbpollRun off = runMbpoll(tcpArgs(server.port(), { "-t", "0", "-r", "8" }) + QStringList { "0" });
    ASSERT_EQ(off.exitCode, 0) << off.err.toStdString();
    EXPECT_EQ(core.coil(7), false);
    const MbpollRun input = runMbpoll(tcpArgs(server.port(), { "-t", "1", "-r", "9", "-c", "1" }));
    ASSERT_EQ(input.exitCode, 0) << input.err.toStdString();
    EXPECT_EQ(input.values.at(9), "1");
    const MbpollRun status = runMbpoll(tcpArgs(server.port(), { "-t", "3", "-r", "1", "-c", "1" }));
    ASSERT_EQ(status.exitCode, 0) << status.err.toStdString();
    EXPECT_EQ(status.values.at(1), "1") << "ready";
}

TEST_F(MbpollCheck, SeesOurExceptionsAsTheStandardOnes)
{
    // Register 6 lies outside the map (index 3 has no parameter).
    const MbpollRun outside = runMbpoll(tcpArgs(server.port(), { "-t", "4", "-r", "7", "-c", "1" }));
    EXPECT_NE(outside.exitCode, 0);
    EXPECT_TRUE((outside.out + outside.err).contains("Illegal data address", Qt::CaseInsensitive))
        << (outside.out + outside.err).toStdString();
    // Reference 1 exists and holds 4660, so an error on it can come from this fault alone, not
    // from the map.
    core.addFault(Fault::exception(ServerDeviceFailure, 0, 0));
    const MbpollRun failed = runMbpoll(tcpArgs(server.port(), { "-t", "4", "-r", "1", "-c", "1" }));
    EXPECT_NE(failed.exitCode, 0);
    EXPECT_TRUE((failed.out + failed.err).contains("Slave device or server failure", Qt::CaseInsensitive))
        << (failed.out + failed.err).toStdString();
    // What mbpoll sent is in the log: function 3 at address 0 for one register.
    const LogEntry last = core.log().back();
    EXPECT_EQ(last.functionCode(), 3);
    EXPECT_EQ(last.address(), 0);
    EXPECT_EQ(last.quantity(), 1);
}

// --- the program itself

namespace {

QString programPath()
{
    // ULVEK_BINARY_DIR has to be a string literal, since it is joined to the path at compile time.
    return QStringLiteral(ULVEK_BINARY_DIR "/tools/drivesim/ulvek-drivesim");
}

// Starts the program and waits for the line that names where it listens.
bool startProgram(
    QProcess& p, const QStringList& args, QRegularExpressionMatch* match, const QString& pattern)
{
    // Collects standard output until the pattern matches. On success *match holds the captures,
    // such as the port; the result is false if the program does not start, ends early or stays
    // silent for the whole time limit.
    p.start(programPath(), args);
    if (!p.waitForStarted(kTimeoutMs))
        return false;
    const QRegularExpression re(pattern);
    QByteArray out;
    while (p.waitForReadyRead(kTimeoutMs)) {
        // Output may arrive in pieces, so the pattern is tried on everything received so far, not
        // on the latest piece.
        out += p.readAllStandardOutput();
        *match = re.match(QString::fromLocal8Bit(out));
        if (match->hasMatch())
            return true;
    }
    return false;
}

void stopProgram(QProcess& p)
{
    p.terminate(); // SIGTERM
    ASSERT_TRUE(p.waitForFinished(kTimeoutMs));
    // A process killed by an unhandled SIGTERM would count as CrashExit, so this shows that the
    // program caught the signal and left by itself.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

} // namespace

TEST(DriveSimProgram, ServesMbpollOnAFreePortLogsAndEndsOnSigterm)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty());
    QTemporaryDir dir;
    const QString log = dir.filePath("sim.log");
    QProcess p;
    QRegularExpressionMatch m;
    // 40:2 asks for exception code 2 at address 40, which mbpoll calls reference 41.
    ASSERT_TRUE(startProgram(p, { "--port", "0", "--log", log, "--exception", "40:2" }, &m,
        QStringLiteral(R"(listening on 127\.0\.0\.1:(\d+))")))
        << p.readAllStandardError().toStdString();
    const auto port = static_cast<uint16_t>(m.captured(1).toUInt());
    ASSERT_NE(port, 0);

    // Two values after the host make one write of two registers: references 3 and 4, addresses 2
    // and 3.
    const MbpollRun w = runMbpoll(tcpArgs(port, { "-t", "4", "-r", "3" }) + QStringList { "1234", "5678" });
    ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
    const MbpollRun r = runMbpoll(tcpArgs(port, { "-t", "4", "-r", "1", "-c", "4" }));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.values.at(3), "1234");
    EXPECT_EQ(r.values.at(4), "5678");
    const MbpollRun e = runMbpoll(tcpArgs(port, { "-t", "4", "-r", "41", "-c", "1" }));
    EXPECT_TRUE((e.out + e.err).contains("Illegal data address", Qt::CaseInsensitive));
    // The program must have ended before its log is read, so that the file holds the lines of all
    // three requests.
    stopProgram(p);

    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    // The write as PDUs: function 10h, address 2, two registers, four bytes, where 04 d2 is 1234
    // and 16 2e is 5678.
    EXPECT_TRUE(lines[0].contains("> 10 00 02 00 02 04 04 d2 16 2e < 10 00 02 00 02 ok"))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[2].endsWith("exception")) << lines[2].toStdString();
}

TEST(DriveSimProgram, ALogThatCannotBeWrittenIsReportedOnceAndServingGoesOn)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty());
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/dev/full")));
    QProcess p;
    QRegularExpressionMatch m;
    // /dev/full opens, and every write to it fails as on a full disk.
    ASSERT_TRUE(startProgram(
        p, { "--port", "0", "--log", "/dev/full" }, &m, QStringLiteral(R"(listening on 127\.0\.0\.1:(\d+))")))
        << p.readAllStandardError().toStdString();
    const auto port = static_cast<uint16_t>(m.captured(1).toUInt());
    // Two polls give two requests to log, so a message repeated for each failed write would be
    // counted twice below.
    for (int i = 0; i < 2; ++i) {
        const MbpollRun r = runMbpoll(tcpArgs(port, { "-t", "4", "-r", "1", "-c", "1" }));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(kTimeoutMs));
    EXPECT_EQ(p.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_EQ(err.count(QStringLiteral("the log /dev/full stops here")), 1) << err.toStdString();
}

TEST(DriveSimProgram, ServesRtuOnAPseudoTerminal)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty());
    QProcess p;
    QRegularExpressionMatch m;
    ASSERT_TRUE(startProgram(p, { "--rtu", "--unit", "5" }, &m, QStringLiteral(R"(rtu on (/dev/pts/\d+))")))
        << p.readAllStandardError().toStdString();
    const QString tty = m.captured(1);
    // The unit after -a must equal the program's --unit. In RTU mode the terminal path takes the
    // place of the host.
    const QStringList common { "-m", "rtu", "-a", "5", "-b", "19200", "-P", "even", "-1", "-o", "5" };
    const MbpollRun w = runMbpoll(common + QStringList { "-t", "4", "-r", "10", tty, "99" });
    ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
    // Reading from one reference before the written one shows that 99 landed at 10 and not one
    // register off.
    const MbpollRun r = runMbpoll(common + QStringList { "-t", "4", "-r", "9", "-c", "3", tty });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.values.at(10), "99");
    EXPECT_EQ(r.values.at(9), "0");
    stopProgram(p);
}

TEST(DriveSimProgram, HelpAndBadCommandLines)
{
    QProcess help;
    help.start(programPath(), { "--help" });
    ASSERT_TRUE(help.waitForFinished(kTimeoutMs));
    EXPECT_EQ(help.exitCode(), 0);
    const QString text = QString::fromLocal8Bit(help.readAllStandardOutput());
    for (const char* option :
        { "--port", "--bind", "--rtu", "--unit", "--delay", "--exception", "--drop-after", "--fail-nth",
            "--byte-by-byte", "--fault", "--move", "--template", "--config", "--catalog", "--log" })
        EXPECT_TRUE(text.contains(QLatin1String(option))) << option;

    QProcess bad;
    // A unit number is one byte on the wire, so 300 can't be one. The program has to end by itself
    // with code 2 and name the option.
    bad.start(programPath(), { "--unit", "300" });
    ASSERT_TRUE(bad.waitForFinished(kTimeoutMs));
    EXPECT_EQ(bad.exitCode(), 2);
    EXPECT_TRUE(QString::fromLocal8Bit(bad.readAllStandardError()).contains("--unit"));
}
