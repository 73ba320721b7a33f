// Ulvek_Nomira as a process: help, a wrong command line, registration,
// embedded starts without a display, with and without a session bus.
#include "AppTestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace {

using namespace apptest;

// Runs the built program as a child process and judges it by its exit code, its two output streams
// and the files it leaves. The fixture prepares one environment whose data folders lie in a
// temporary folder and whose session bus address leads nowhere, and the program is started with it
// in each test. Short runs go through run(), which waits for the end. The last test starts a
// private bus, puts its address into the environment, and keeps a first process alive while a
// second one is tried.
class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        ASSERT_TRUE(QFile::exists(program())) << qPrintable(program());
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("APPDATA", m_tmp.path() + "/appdata");
        m_env.insert("XDG_DATA_HOME", m_tmp.path() + "/data");
        m_env.insert("XDG_CONFIG_HOME", m_tmp.path() + "/config");
        // The path does not exist, so the program finds no session bus unless a test replaces this
        // entry with a real address.
        m_env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        // No display: an embedded start must not need one.
        m_env.remove("DISPLAY");
        m_env.remove("WAYLAND_DISPLAY");
        // An inherited platform choice such as offscreen would let a start that needs a display
        // pass unnoticed.
        m_env.remove("QT_QPA_PLATFORM");
    }

    static QString program() { return QStringLiteral(ULVEK_NOMIRA_PROGRAM); }

    struct Run {
        // Stays -1 when the program does not start, runs out of time or crashes, so it matches
        // none of the codes the tests expect (0, 1 and 2).
        int code = -1;
        QString out;
        QString err;
    };

    Run run(const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(program(), args);
        Run r;
        // False on a timeout and also when the process never started. The kill and the second wait
        // end the child before p is destroyed.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        // After a crash exitCode() has no meaning, so a crash becomes -1 as well.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    QTemporaryDir m_tmp;
    QProcessEnvironment m_env;
};

TEST_F(Program, HelpAndWrongCommandLine)
{
    const Run help = run({ "--help" });
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: Ulvek_Nomira")) << qPrintable(help.out);

    const Run bad = run({ "--frobnicate" });
    EXPECT_EQ(bad.code, 2);
    EXPECT_TRUE(bad.err.contains("unknown option \"--frobnicate\"")) << qPrintable(bad.err);
}

TEST_F(Program, RegistersAndUnregistersWithoutADisplay)
{
    const Run reg = run({ "/RegServer" });
    ASSERT_EQ(reg.code, 0) << qPrintable(reg.err);
    const QString service = m_tmp.path() + "/data/dbus-1/services/org.ulvek.Nomira.service";
    // The single quotes keep a program path with blanks one word when the bus daemon splits the
    // Exec line.
    EXPECT_TRUE(readAll(service).contains(("Exec='" + program() + "' /Automation").toUtf8()));
    EXPECT_TRUE(QFile::exists(m_tmp.path() + "/data/applications/ulvek-nomira.desktop"));
    // A dash and lower case here, a slash and mixed case above: both spellings must work, and the
    // same data folder lets this run find the file to remove.
    const Run unreg = run({ "-unregserver" });
    ASSERT_EQ(unreg.code, 0) << qPrintable(unreg.err);
    EXPECT_FALSE(QFile::exists(service));
}

TEST_F(Program, EmbeddedStartWithoutSessionBusSaysWhy)
{
    const Run r = run({ "/Embedding" });
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("cannot serve automation")) << qPrintable(r.err);
    EXPECT_TRUE(r.err.contains("session bus")) << qPrintable(r.err);
}

// A private session bus for the cases that need one.
class PrivateBus {
public:
    // False when the tool is not installed, does not start or prints no address in time; the test
    // is then skipped, not failed. The folder must outlive the bus, because its configuration and
    // socket lie there.
    bool start(const QString& folder)
    {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty())
            return false;
        const QString config = folder + "/bus.conf";
        writeAll(config,
            ("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>unix:dir="
                + folder.toUtf8()
                + "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n"));
        // With --nofork the daemon stays a direct child that the destructor can end, and
        // --print-address=1 sends the address to standard output, where it is read below.
        m_daemon.start(daemon, { "--config-file=" + config, "--nofork", "--print-address=1" });
        if (!m_daemon.waitForStarted(10000))
            return false;
        // The daemon prints its address once it listens.
        while (!m_daemon.canReadLine()) {
            if (!m_daemon.waitForReadyRead(10000))
                return false;
        }
        address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return !address.isEmpty();
    }
    ~PrivateBus()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(10000)) {
                m_daemon.kill();
                m_daemon.waitForFinished();
            }
        }
    }
    QString address;

private:
    QProcess m_daemon;
};

TEST_F(Program, EmbeddedStartServesUntilTerminatedAndASecondOneSaysWhy)
{
    PrivateBus bus;
    if (!bus.start(m_tmp.path()))
        GTEST_SKIP() << "no dbus-daemon";
    // Must come before either process copies the environment, since both have to meet on this bus.
    m_env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address);

    QProcess first;
    first.setProcessEnvironment(m_env);
    first.start(program(), { "/Embedding" });
    ASSERT_TRUE(first.waitForStarted(10000));
    // It says when it serves; waiting for that line replaces any sleep.
    while (!first.canReadLine())
        ASSERT_TRUE(first.waitForReadyRead(30000))
            << qPrintable(QString::fromUtf8(first.readAllStandardError()));
    EXPECT_TRUE(QString::fromUtf8(first.readLine()).contains("serving automation"));

    const Run second = run({ "/Automation" });
    EXPECT_EQ(second.code, 1);
    EXPECT_TRUE(second.err.contains("another instance already serves org.ulvek.Nomira"))
        << qPrintable(second.err);

    // On Unix this is SIGTERM. If the program did not handle it, the exit status would be
    // CrashExit, so a normal exit with 0 shows an orderly shutdown.
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}

} // namespace
