// Checks against programs no one here wrote, each written from
// docs/device-protocol.md alone: a pyserial script frames a boot-loader
// packet and a sync exchange on the simulator's line; the raw link talks to
// a pyserial peer across a socat pseudo-terminal pair; gdb reads the Iqf
// stub's memory. A check fails, never skips, when its tool is missing
// (scripts/install-deps.sh installs python3-serial, socat and gdb).
#include "tests/service/ServiceTestSupport.h"

#include "device/DeviceMng.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace ulvek::drivesim;

namespace {

// The trailing slash is needed because script names are appended to this path by plain
// concatenation.
const QString kOutside = QStringLiteral(ULVEK_SOURCE_DIR "/tests/service/outside/");

// A python3 that imports serial: the first python3 on PATH may be another
// installation than the system's.
QString pythonWithSerial()
{
    // Candidates keep the order of PATH, and the system's python3 comes last as the fallback. The
    // first that passes the import is taken, so a python3 without pyserial early on PATH does not
    // end the search.
    QStringList candidates;
    for (const QString& dir : qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts))
        candidates << QDir(dir).filePath(QStringLiteral("python3"));
    candidates << QStringLiteral("/usr/bin/python3");
    for (const QString& python : candidates) {
        if (!QFileInfo(python).isExecutable())
            continue;
        // Only running the import proves the module is there. A process that fails to start,
        // crashes or runs over 20 s counts as a miss, and the next candidate is tried.
        QProcess p;
        p.start(python, { QStringLiteral("-c"), QStringLiteral("import serial") });
        if (p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return python;
    }
    // Empty means that no candidate qualified; callers must assert on it before starting a script.
    return {};
}

QString tool(const char* name)
{
    return QStandardPaths::findExecutable(QLatin1String(name));
}

TEST(OutsideChecks, PyserialFramesAPacketAndASyncFromTheDocument)
{
    const QString python = pythonWithSerial();
    ASSERT_FALSE(python.isEmpty()) << "no python3 with pyserial (Debian python3-serial)";
    DriveSimCore core;
    core.setTarget(TargetSettings::forFamily(Family::Ejd));
    DriveSimRtuServer server(core);
    ASSERT_TRUE(server.start());
    // The script gets this address as bare hex digits and the size in decimal, so both must stay
    // in step with what is loaded here.
    const QByteArray placed = QByteArray::fromHex("0123456789abcdef5a");
    ASSERT_TRUE(core.loadMemory(0x100040, placed));
    core.openBootWindow();

    QProcess script;
    script.start(python,
        { kOutside + QStringLiteral("packet_check.py"), server.slavePath(), QStringLiteral("100040"),
            QString::number(placed.size()) });
    // This wait blocks the test's thread without running its event loop, so the simulator has to
    // answer the script without help from that loop.
    ASSERT_TRUE(script.waitForFinished(30000));
    const QString err = QString::fromUtf8(script.readAllStandardError());
    ASSERT_EQ(script.exitCode(), 0) << err.toStdString();
    const QStringList lines
        = QString::fromUtf8(script.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << lines.join(u'|').toStdString();
    EXPECT_EQ(lines[0], QString::fromLatin1(placed.toHex()));
    // 4b is the hex form of 'K', the drive's answer to a sync.
    EXPECT_EQ(lines[1], QStringLiteral("4b"));
    EXPECT_TRUE(core.loaderMode());
    server.stop();
}

TEST(OutsideChecks, PyserialSpeaksToTheM16cLoaderFromTheDocument)
{
    const QString python = pythonWithSerial();
    ASSERT_FALSE(python.isEmpty()) << "no python3 with pyserial (Debian python3-serial)";
    DriveSimCore core;
    TargetSettings settings = TargetSettings::forFamily(Family::Yub);
    // This has to be set before setTarget, which is handed the settings.
    settings.loaderAtStart = true;
    core.setTarget(settings);
    DriveSimRtuServer server(core);
    ASSERT_TRUE(server.start());

    QProcess script;
    script.start(python, { kOutside + QStringLiteral("m16c_check.py"), server.slavePath() });
    ASSERT_TRUE(script.waitForFinished(30000));
    const QString err = QString::fromUtf8(script.readAllStandardError());
    ASSERT_EQ(script.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(QString::fromUtf8(script.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
        QStringList({ QStringLiteral("b0"), QStringLiteral("8000") }));
    // The simulator's own log is checked beside the script's output. The lists must match in full
    // and in order, so a repeated request would fail the test even if the script printed the right
    // answers.
    QStringList logged;
    for (const LogEntry& e : core.log())
        if (e.channel == QLatin1String("m16c"))
            logged << QString::fromLatin1(e.request.toHex());
    EXPECT_EQ(logged, QStringList({ QStringLiteral("b0"), QStringLiteral("70") }));
    server.stop();
}

// Joins two pseudo-terminals through socat: the link under test opens paths[0], the Python peer
// holds paths[1]. The peer takes one command per line on its standard input and answers with one
// line.
class SocatPair : public ::testing::Test {
protected:
    // A failed ASSERT here leaves SetUp and skips the test body, but TearDown still runs, so it
    // must cope with processes that never started.
    void SetUp() override
    {
        const QString socat = tool("socat");
        ASSERT_FALSE(socat.isEmpty()) << "no socat (Debian socat)";
        python = pythonWithSerial();
        ASSERT_FALSE(python.isEmpty()) << "no python3 with pyserial (Debian python3-serial)";
        relay.setProcessChannelMode(QProcess::SeparateChannels);
        // The doubled -d makes socat print the notices parsed below. Raw mode passes bytes
        // unchanged, and echo=0 keeps a terminal from returning what was written to it.
        relay.start(socat,
            { QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("pty,raw,echo=0"),
                QStringLiteral("pty,raw,echo=0") });
        ASSERT_TRUE(relay.waitForStarted(10000));
        // "... N PTY is /dev/pts/7" twice, then "starting data transfer loop".
        static const QRegularExpression ptyLine(QStringLiteral("PTY is (\\S+)"));
        QString log;
        QDeadlineTimer deadline(10000);
        while (paths.size() < 2 && !deadline.hasExpired()) {
            // The result is ignored: socat's notices come on standard error, not on the channel
            // this waits for. The wait still collects them for the read that follows.
            relay.waitForReadyRead(100);
            log += QString::fromUtf8(relay.readAllStandardError());
            // The whole log is matched again on each pass, so a line split between two reads is
            // still found. Without the clear, the first path would be counted twice and pass for a
            // pair.
            paths.clear();
            for (auto it = ptyLine.globalMatch(log); it.hasNext();)
                paths << it.next().captured(1);
        }
        ASSERT_EQ(paths.size(), 2) << log.toStdString();
        // The transfer loop runs once both ends exist.
        while (!log.contains(QLatin1String("starting data transfer loop")) && !deadline.hasExpired()) {
            relay.waitForReadyRead(100);
            log += QString::fromUtf8(relay.readAllStandardError());
        }
        peer.start(python, { kOutside + QStringLiteral("raw_peer.py"), paths[1] });
        ASSERT_TRUE(peer.waitForStarted(10000));
        // Waiting for this line proves that the script is running before a test sends it a
        // command.
        ASSERT_EQ(answer(), QStringLiteral("ready"));
    }
    // Stops the peer before the relay that carries its terminal. Each gets 5 s to end by itself
    // before it is killed, and the last wait collects the killed process.
    void TearDown() override
    {
        if (peer.state() != QProcess::NotRunning) {
            peer.write("quit\n");
            if (!peer.waitForFinished(5000))
                peer.kill();
            peer.waitForFinished(5000);
        }
        relay.terminate();
        if (!relay.waitForFinished(5000))
            relay.kill();
        relay.waitForFinished(5000);
    }
    // Waits for a complete line, since a read may bring only part of one. With no answer in 15 s
    // it returns what little there is, usually an empty string, which fails the caller's
    // comparison.
    QString answer()
    {
        QDeadlineTimer deadline(15000);
        while (!peer.canReadLine() && !deadline.hasExpired())
            peer.waitForReadyRead(100);
        return QString::fromUtf8(peer.readLine()).trimmed();
    }
    QString ask(const QByteArray& command)
    {
        // QProcess only buffers this write; it goes out while answer() waits, as no event loop
        // runs here.
        peer.write(command + '\n');
        return answer();
    }

    QProcess relay;
    QProcess peer;
    QString python;
    QStringList paths;
};

TEST_F(SocatPair, TheRawLinkTalksToAPyserialPeer)
{
    CDeviceMng raw;
    raw.SetMsgOn(false);
    ASSERT_TRUE(raw.OpenComm(paths[0], 38400, 8, 0, 0)) << raw.GetErrorCode();

    // Both ways: the peer sends back what it read, reversed.
    peer.write("echo 5\n");
    ASSERT_TRUE(raw.WriteData(reinterpret_cast<const uint8_t*>("hello"), 5));
    // 68656c6c6f is "hello" in hex: the peer reports what it read before reversing it.
    EXPECT_EQ(answer(), QStringLiteral("echoed 68656c6c6f"));
    QByteArray in(5, '\0');
    ASSERT_TRUE(raw.ReadData(reinterpret_cast<uint8_t*>(in.data()), 5, 10000)) << raw.GetErrorCode();
    EXPECT_EQ(in, QByteArray("olleh"));

    // Nothing comes: a time-out.
    uint8_t b = 0;
    // All five bytes of the echo were read above, so the line is empty and the 100 ms run out.
    EXPECT_FALSE(raw.ReadData(&b, 1, 100));
    EXPECT_EQ(raw.GetErrorCode(), CDeviceMng::ErrTimeout);

    // Reset drops what waits: once the rest of "stale" is queued on the line
    // (seen through a second descriptor of the terminal, which shares its
    // input queue and reads nothing).
    ASSERT_EQ(ask("send stale"), QStringLiteral("sent"));
    // Taking one byte of "stale" leaves the four of "tale", the count awaited below.
    ASSERT_TRUE(raw.ReadData(&b, 1, 10000));
    EXPECT_EQ(b, 's');
    const int probe
        = ::open(paths[0].toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(probe, 0) << paths[0].toStdString();
    int queued = 0;
    // FIONREAD reports the queued bytes without consuming them. Without this wait, Reset could run
    // before the rest had arrived, and the late bytes would spoil the next read.
    ASSERT_TRUE(waitUntil([&] { return ::ioctl(probe, FIONREAD, &queued) == 0 && queued >= 4; }, 10000))
        << "queued " << queued;
    ::close(probe);
    ASSERT_TRUE(raw.Reset());
    ASSERT_EQ(ask("send new"), QStringLiteral("sent"));
    QByteArray fresh(3, '\0');
    ASSERT_TRUE(raw.ReadData(reinterpret_cast<uint8_t*>(fresh.data()), 3, 10000));
    // Had Reset kept the old bytes, this would read "tal".
    EXPECT_EQ(fresh, QByteArray("new"));
    raw.CloseComm();
}

// The link leads to a working terminal, so the refusal must come from the path given and not from
// a missing device.
TEST_F(SocatPair, ALinkOutsideDevIsRefused)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("tty"));
    ASSERT_TRUE(QFile::link(paths[0], link));
    CDeviceMng raw;
    raw.SetMsgOn(false);
    EXPECT_FALSE(raw.OpenComm(link, 38400, 8, 0, 0));
    EXPECT_EQ(raw.GetErrorCode(), CDeviceMng::ErrBadArgument);
}

TEST(OutsideChecks, GdbReadsTheIqfStubsMemory)
{
    const QString gdb = tool("gdb");
    ASSERT_FALSE(gdb.isEmpty()) << "no gdb (Debian gdb)";
    DriveSimCore core;
    core.setTarget(TargetSettings::forFamily(Family::Iqf)); // the stub listens from the start
    DriveSimRtuServer server(core);
    ASSERT_TRUE(server.start());
    const QByteArray placed = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    ASSERT_TRUE(core.loadMemory(0x100200, placed));

    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // With -batch gdb exits after the last command, and -nx keeps a user's init files out. The
    // architecture is set by hand before connecting because no program file is given to take it
    // from.
    p.start(gdb,
        { QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-ex"),
            QStringLiteral("set architecture i386"), QStringLiteral("-ex"),
            QStringLiteral("target remote %1").arg(server.slavePath()), QStringLiteral("-ex"),
            QStringLiteral("x/16xb 0x100200") });
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAll());
    // "0x100200:\t0x00\t0x11 ..." in two lines of eight.
    QStringList bytes;
    // The word boundaries admit values of exactly two digits: 0x11 matches, while the address
    // 0x100200 does not, because more digits follow its first two.
    static const QRegularExpression byte(QStringLiteral("\\b0x([0-9a-f]{2})\\b"));
    for (auto it = byte.globalMatch(out); it.hasNext();)
        bytes << it.next().captured(1);
    // Both sides are 32 hex digits without separators. On a mismatch gdb's whole output is shown,
    // errors included, as its channels are merged.
    EXPECT_EQ(bytes.join(QString()), QString::fromLatin1(placed.toHex())) << out.toStdString();
    server.stop();
}

} // namespace
