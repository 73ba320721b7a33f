// The Service menu of the shipped sample, as the demo sets it up: an
// installation tree whose program data folder holds the sample's
// ServiceCommands.ini with the simulator's port, and a tools folder with the
// built service programs. Each item starts its real tool, which connects to
// the drive the line names and stays open (a refused command line ends it at
// once with "Invalid command line parameters").
#include "UiTestSupport.h"

#include "app/ServiceCommands.h"
#include "tools/drivesim/DriveSimTarget.h"
#include "ui/ServiceMenu.h"

#include <QAction>
#include <QDirIterator>

#include <csignal>

using namespace uitest;

namespace {

// The processes whose program is `program` (a path), by /proc.
std::vector<pid_t> processesOf(const QString& program)
{
    std::vector<pid_t> out;
    const QString wanted = QFileInfo(program).canonicalFilePath();
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        bool numeric = false;
        const pid_t pid = it.fileName().toInt(&numeric);
        if (numeric && QFileInfo(it.filePath() + QStringLiteral("/exe")).canonicalFilePath() == wanted)
            out.push_back(pid);
    }
    return out;
}

class ServiceToolsDemo : public GridFixture {
protected:
    void SetUp() override
    {
        // The drive first: its port goes into the Service commands.
        QString why;
        ASSERT_TRUE(sim.Start(sampleTemplate(), &why)) << qPrintable(why);
        sim.core.setTarget(ulvek::drivesim::TargetSettings::forFamily(ulvek::drivesim::Family::Ejd));

        QDir().mkpath(path("root"));
        ASSERT_TRUE(QFile::link(sampleCatalog(), path("root/Catalog")));
        QFile shipped(sourcePath("resources/catalog/Ulvek_Nomira/ServiceCommands.ini"));
        ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
        QByteArray lines = shipped.readAll();
        ASSERT_TRUE(lines.contains("TCPIP:127.0.0.1,5020"))
            << "the sample names the simulator's default port";
        lines.replace("TCPIP:127.0.0.1,5020", "TCPIP:127.0.0.1," + QByteArray::number(sim.server->port()));
        QDir().mkpath(path("root/Ulvek_Nomira"));
        QFile commands(path("root/Ulvek_Nomira/ServiceCommands.ini"));
        ASSERT_TRUE(commands.open(QIODevice::WriteOnly));
        commands.write(lines);
        commands.close();
        QDir().mkpath(path("root/tools"));
        for (const char* tool : { "Romflash", "Faultlog", "Memprobe" })
            ASSERT_TRUE(QFile::copy(
                QStringLiteral(ULVEK_BUILD_DIR "/programs/%1/%1").arg(tool), path("root/tools/") + tool))
                << tool;
        m_env.push_back(
            std::make_unique<ScopedEnv>(CServiceCommands::kToolsRootVariable, path("root/tools").toUtf8()));
        GridFixture::SetUp();
    }

    void TearDown() override
    {
        for (pid_t pid : m_started)
            ::kill(pid, SIGTERM);
        for (pid_t pid : m_started)
            pumpUntil([pid] { return !QFile::exists(QStringLiteral("/proc/%1/exe").arg(pid)); }, 10000);
        GridFixture::TearDown();
    }

    QString catalogFolder() const override { return path("root/Catalog"); }

    QAction* item(const QString& caption) const
    {
        for (QAction* a : frame->ServiceMenu()->actions())
            if (a->text() == caption)
                return a;
        return nullptr;
    }

    std::vector<pid_t> m_started;
};

TEST_F(ServiceToolsDemo, EveryItemStartsItsToolAgainstTheDrive)
{
    struct Row {
        const char* caption;
        const char* tool;
        bool reads; // asks the drive for something at once
    };
    for (const Row& row : { Row { "Firmware download", "Romflash", false },
             Row { "Fault log", "Faultlog", true }, Row { "Memory probe", "Memprobe", false } }) {
        SCOPED_TRACE(row.tool);
        QAction* action = item(QString::fromLatin1(row.caption));
        ASSERT_NE(action, nullptr);
        const int accepted = sim.server->acceptedCount();
        const size_t requests = sim.core.log().size();
        const QString program = path("root/tools/") + row.tool;
        prompt.messages.clear();
        action->trigger();
        EXPECT_TRUE(prompt.messages.empty()) << qPrintable(prompt.messages.front().text);

        std::vector<pid_t> running;
        // The tool connects to the drive its line names and, for the fault
        // log, reads the drive's alarms.
        EXPECT_TRUE(pumpUntil(
            [&] {
                running = processesOf(program);
                return !running.empty() && sim.server->acceptedCount() > accepted
                    && (!row.reads || sim.core.log().size() > requests);
            },
            30000))
            << "running: " << running.size() << ", connections: " << sim.server->acceptedCount() - accepted;
        m_started.insert(m_started.end(), running.begin(), running.end());
        ASSERT_EQ(running.size(), 1u);
        if (row.reads) {
            const auto log = sim.core.log();
            ASSERT_GT(log.size(), requests);
            EXPECT_EQ(log[requests].outcome, QStringLiteral("ok")) << "the drive answered the tool";
        }
        // Connected and open: a refused command line or connection would
        // have ended it.
        EXPECT_EQ(::kill(running.front(), 0), 0);
        EXPECT_TRUE(QFile::exists(QStringLiteral("/proc/%1/exe").arg(running.front())));
    }
}

} // namespace
