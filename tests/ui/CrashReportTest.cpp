// Each program of the suite, started for real, writes a crash report when a
// fatal signal hits it, and its next start names the report.
#include "UiTestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <sys/types.h>

using namespace uitest;

namespace {

// True once the process has a handler for `signal` (its SigCgt mask).
bool catches(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask >> (signal - 1) & 1) != 0;
        }
    }
    return false;
}

class ProgramCrash : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("XDG_STATE_HOME", m_tmp.path() + "/state");
        m_env.insert("APPDATA", m_tmp.path() + "/appdata");
        m_env.insert("XDG_DATA_HOME", m_tmp.path() + "/data");
        m_env.insert("XDG_CONFIG_HOME", m_tmp.path() + "/config");
        m_env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        m_env.insert("QT_QPA_PLATFORM", "offscreen");
    }

    QString program() const
    {
        const QString name = QString::fromLatin1(GetParam());
        return QStringLiteral(ULVEK_BUILD_DIR "/programs/%1/%1").arg(name);
    }

    QString crashFolder() const
    {
        return m_tmp.path() + "/state/" + QString::fromLatin1(GetParam()) + "/crash";
    }

    QTemporaryDir m_tmp;
    QProcessEnvironment m_env;
};

TEST_P(ProgramCrash, AFatalSignalLeavesAReportTheNextStartNames)
{
    QProcess p;
    p.setProcessEnvironment(m_env);
    p.start(program(), {});
    ASSERT_TRUE(p.waitForStarted()) << qPrintable(program());
    // The handler is installed first thing in main(). It is awaited by its
    // SIGILL: a sanitizer's runtime catches SIGSEGV from before main(), so a
    // SIGSEGV handler alone does not say ours is there.
    QDeadlineTimer bound(30000);
    while (!catches(p.processId(), SIGILL) && !bound.hasExpired() && p.state() == QProcess::Running)
        QThread::msleep(10);
    ASSERT_TRUE(catches(p.processId(), SIGILL)) << "no handler: " << p.readAllStandardError().constData();
    ::kill(pid_t(p.processId()), SIGSEGV);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());

    const QStringList reports = QDir(crashFolder() + "/new").entryList({ "*.txt" }, QDir::Files);
    ASSERT_EQ(reports.size(), 1) << qPrintable(err);
    const QString report = QString::fromLocal8Bit(fileBytes(crashFolder() + "/new/" + reports[0]));
    EXPECT_TRUE(report.startsWith("signal: 11 (SIGSEGV)\n")) << qPrintable(report);
    EXPECT_TRUE(report.contains(QStringLiteral("program: %1\nversion: ").arg(GetParam())))
        << qPrintable(report);
    EXPECT_TRUE(report.contains("\nbacktrace:\n")) << qPrintable(report);
    EXPECT_TRUE(err.contains("crash report: " + crashFolder() + "/new/" + reports[0])) << qPrintable(err);

    // The next start names the report and keeps it in the crash folder.
    QProcess next;
    next.setProcessEnvironment(m_env);
    next.start(program(), {});
    ASSERT_TRUE(next.waitForStarted());
    const QString named
        = QStringLiteral("an earlier run crashed; its report: %1/%2").arg(crashFolder(), reports[0]);
    QString nextErr;
    QDeadlineTimer nextBound(30000);
    while (!nextErr.contains(named) && !nextBound.hasExpired()) {
        if (!next.waitForReadyRead(100) && next.state() != QProcess::Running)
            break;
        nextErr += QString::fromLocal8Bit(next.readAllStandardError());
    }
    nextErr += QString::fromLocal8Bit(next.readAllStandardError());
    next.kill();
    next.waitForFinished();
    EXPECT_TRUE(nextErr.contains(named)) << qPrintable(nextErr);
    EXPECT_TRUE(QFileInfo(crashFolder() + "/" + reports[0]).isFile());
    EXPECT_TRUE(QDir(crashFolder() + "/new").entryList({ "*.txt" }, QDir::Files).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramCrash,
    ::testing::Values("Ulvek_Nomira", "Romflash", "Faultlog", "Memprobe"),
    [](const auto& info) { return std::string(info.param); });

} // namespace
