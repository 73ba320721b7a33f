// The crash dumper in a real process: crash_probe crashes in each way a
// program can, and the report is found where the next start looks; that
// start names it once.
#include "platform/MiniDumper.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

namespace {

struct CrashRow {
    const char* how;
    int signal;
    const char* name;
    const char* frame; // a function of the probe the backtrace names
};

void PrintTo(const CrashRow& r, std::ostream* os)
{
    *os << r.how;
}

class CrashReports : public ::testing::TestWithParam<CrashRow> {
protected:
    // Runs the probe; answers its stdout. `crashed`: a signal ended it.
    QString probe(const char* what, bool* crashed = nullptr)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_state.path());
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ULVEK_CRASH_PROBE), { QString::fromLatin1(what) });
        EXPECT_TRUE(p.waitForStarted());
        EXPECT_TRUE(p.waitForFinished(30000));
        m_stderr = QString::fromLocal8Bit(p.readAllStandardError());
        if (crashed)
            *crashed = p.exitStatus() == QProcess::CrashExit;
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    }

    QString newFolder() const { return m_state.path() + QStringLiteral("/crash_probe/crash/new"); }

    QTemporaryDir m_state;
    QString m_stderr;
};

TEST_P(CrashReports, TheCrashLeavesAReportTheNextStartNamesOnce)
{
    const CrashRow& r = GetParam();
    bool crashed = false;
    probe(r.how, &crashed);
    EXPECT_TRUE(crashed) << "the signal still ends the process: " << qPrintable(m_stderr);

    const QStringList reports = QDir(newFolder()).entryList({ QStringLiteral("*.txt") }, QDir::Files);
    ASSERT_EQ(reports.size(), 1) << qPrintable(m_stderr);
    QFile file(newFolder() + u'/' + reports[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString report = QString::fromLocal8Bit(file.readAll());
    EXPECT_TRUE(report.startsWith(QStringLiteral("signal: %1 (%2)\n").arg(r.signal).arg(r.name)))
        << qPrintable(report);
    EXPECT_TRUE(report.contains(QStringLiteral("program: crash_probe\nversion: 9.8.7\n")))
        << qPrintable(report);
    EXPECT_TRUE(report.contains(QStringLiteral("\nbacktrace:\n"))) << qPrintable(report);
    EXPECT_TRUE(report.contains(QString::fromLatin1(r.frame))) << qPrintable(report);
    // The crash says where its report is.
    EXPECT_TRUE(m_stderr.contains(QStringLiteral("crash report: %1/%2").arg(newFolder(), reports[0])))
        << qPrintable(m_stderr);

    // The next start takes it into the crash folder and names it; the one
    // after that names nothing.
    const QString moved = m_state.path() + QStringLiteral("/crash_probe/crash/") + reports[0];
    EXPECT_EQ(probe("take"), moved + u'\n');
    EXPECT_TRUE(QFileInfo(moved).isFile());
    EXPECT_EQ(probe("take"), QString());
}

INSTANTIATE_TEST_SUITE_P(Crashes, CrashReports,
    ::testing::Values(CrashRow { "segv", SIGSEGV, "SIGSEGV", "crashProbeWriteThroughNull" },
        CrashRow { "abort", SIGABRT, "SIGABRT", "(abort+" },
        CrashRow { "overflow", SIGSEGV, "SIGSEGV", "crashProbeRecurse" }),
    [](const auto& info) { return std::string(info.param.how); });

} // namespace
