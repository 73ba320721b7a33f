// The headless demo session: Ulvek_Nomira on the offscreen platform opens a
// configuration whose target is the drive simulator, goes online, saves a
// screenshot of its main window after the first refresh (of the page it
// opens on, in the browser) and ends.
#include "UiTestSupport.h"

#include "app/ServiceCommands.h"

#include <QImage>
#include <QProcess>
#include <QRegularExpression>

using namespace uitest;

namespace {

class DemoRun : public ::testing::Test {
protected:
    QString path(const QString& rel) const { return m_tmp.path() + u'/' + rel; }

    // A copy of the sample configuration whose target is `connection`.
    QString configurationFor(const QString& connection)
    {
        QFile in(sourcePath("resources/catalog/Samples/PumpStation.uln"));
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(in.readAll());
        static const QRegularExpression target(QStringLiteral("(<target connection=\")[^\"]*\""));
        EXPECT_TRUE(text.contains(target));
        text.replace(target, QStringLiteral("\\1%1\"").arg(connection));
        QFile out(path("PumpStation.uln"));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text.toUtf8());
        return out.fileName();
    }

    // Runs the program unattended; answers its exit code. The profile names
    // the sample catalog unless `profileNamesCatalog` is false (a first
    // start: no profile at all).
    int run(const QString& config, const QString& shot, QString* output, bool profileNamesCatalog = true,
        const QString& program = QStringLiteral(ULVEK_NOMIRA_PROGRAM))
    {
        QDir().mkpath(path("appdata"));
        if (profileNamesCatalog) {
            QFile ini(path("appdata/Ulvek_Nomira.ini"));
            EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write("[Settings]\nCatalogPath=" + sampleCatalog().toUtf8() + "/\n");
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("APPDATA", path("appdata"));
        env.insert("XDG_DATA_HOME", path("data"));
        env.insert("XDG_CONFIG_HOME", path("config"));
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ULVEK_NOMIRA_ONLINE", "1");
        env.insert("ULVEK_NOMIRA_SCREENSHOT", shot);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, { config });
        EXPECT_TRUE(p.waitForStarted());
        // The session ends by itself; the bound only keeps a broken run
        // from hanging the suite.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "the unattended session did not end";
        }
        *output = QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QTemporaryDir m_tmp;
};

TEST_F(DemoRun, HeadlessSessionSavesTheWindowWithLiveValues)
{
    SimDrive sim;
    QString why;
    ASSERT_TRUE(sim.Start(sampleTemplate(), &why)) << qPrintable(why);
    sim.SetNumber(10, 543); // DC bus voltage
    sim.SetNumber(5, 1234); // motor speed, on the Overview page
    const QString shot = path("shot.png");
    QString output;
    EXPECT_EQ(run(configurationFor(sim.Connection()), shot, &output), 0) << qPrintable(output);
    EXPECT_TRUE(output.contains("live values read from the drive")) << qPrintable(output);
    // The sample opens on its Overview page: the values listed are the
    // page's fields, refreshed from the drive.
    static const QRegularExpression speed(
        QStringLiteral("^\\s*5\\s+MOTOR_SPEED\\s+= 1234$"), QRegularExpression::MultilineOption);
    EXPECT_TRUE(output.contains(speed)) << qPrintable(output);
    EXPECT_TRUE(output.contains(shot)) << qPrintable(output);
    QImage image(shot);
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 640);
    EXPECT_GE(image.height(), 400);
    EXPECT_FALSE(sim.core.log().empty()) << "the program talked to the drive";
}

TEST_F(DemoRun, WithoutADriveTheSessionSaysSoAndStillEnds)
{
    // A port that nobody serves: a server that was started and stopped.
    SimDrive gone;
    QString why;
    ASSERT_TRUE(gone.Start(sampleTemplate(), &why)) << qPrintable(why);
    const QString connection = gone.Connection();
    gone.server->stop();
    const QString shot = path("shot.png");
    QString output;
    EXPECT_EQ(run(configurationFor(connection), shot, &output), 1) << qPrintable(output);
    EXPECT_TRUE(output.contains("not connected")) << qPrintable(output);
    EXPECT_FALSE(QImage(shot).isNull()) << "the window is saved all the same";
}

// A copy of the built program in `folder` (the libraries are linked in).
QString copyProgram(const QString& folder)
{
    QDir().mkpath(folder);
    const QString to = folder + QStringLiteral("/Ulvek_Nomira");
    if (!QFile::copy(QStringLiteral(ULVEK_NOMIRA_PROGRAM), to))
        return {};
    return to;
}

// A first start without a profile: the program finds the catalog it was
// built or installed with.
TEST_F(DemoRun, AFirstStartFromTheBuildTreeFindsItsCatalog)
{
    SimDrive sim;
    QString why;
    ASSERT_TRUE(sim.Start(sampleTemplate(), &why)) << qPrintable(why);
    sim.SetNumber(5, 1234);
    QString output;
    EXPECT_EQ(run(configurationFor(sim.Connection()), path("shot.png"), &output, false), 0)
        << qPrintable(output);
    EXPECT_TRUE(output.contains("live values read from the drive")) << qPrintable(output);
}

TEST_F(DemoRun, AFirstStartFromAnInstallationFindsItsCatalog)
{
    const QString prefix = path("prefix");
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(ULVEK_CMAKE_COMMAND),
        { QStringLiteral("--install"), QStringLiteral(ULVEK_BUILD_DIR), QStringLiteral("--component"),
            QStringLiteral("data"), QStringLiteral("--prefix"), prefix });
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().constData();
    EXPECT_TRUE(QFileInfo(prefix + "/share/ulvek/Catalog/catalog.xml").isFile());
    EXPECT_TRUE(QFileInfo(prefix + "/share/ulvek/Ulvek_Nomira/manual.pdf").isFile());
    const QString program = copyProgram(prefix + "/bin");
    ASSERT_FALSE(program.isEmpty());

    SimDrive sim;
    QString why;
    ASSERT_TRUE(sim.Start(sampleTemplate(), &why)) << qPrintable(why);
    QString output;
    EXPECT_EQ(run(configurationFor(sim.Connection()), path("shot.png"), &output, false, program), 0)
        << qPrintable(output);
    EXPECT_TRUE(output.contains("live values read from the drive")) << qPrintable(output);
}

TEST_F(DemoRun, WithoutACatalogTheStartNamesTheFoldersItTriedAndTheProfileKey)
{
    // A program outside the build tree, with no catalog anywhere near it.
    const QString program = copyProgram(path("lonely/bin"));
    ASSERT_FALSE(program.isEmpty());
    QString output;
    EXPECT_NE(run(path("none.uln"), path("shot.png"), &output, false, program), 0) << qPrintable(output);
    EXPECT_TRUE(output.contains("Can not load Catalog!")) << qPrintable(output);
    for (const QString& folder : { path("lonely/Catalog/"), path("lonely/share/ulvek/Catalog/") })
        EXPECT_TRUE(output.contains(folder)) << qPrintable(folder) << "\n" << qPrintable(output);
    EXPECT_TRUE(output.contains("CatalogPath")) << qPrintable(output);
    EXPECT_TRUE(output.contains(path("appdata/Ulvek_Nomira.ini"))) << qPrintable(output);
}

// scripts/demo.sh on this build, headless: the simulator serves the shipped
// sample, the window shows the sample's commands on its device toolbar, and
// every line of the shipped ServiceCommands.ini finds its tool in the
// demo's tools folder (ULVEKTOOLSROOT).
TEST_F(DemoRun, ScriptShowsTheSamplesCommandsAndFindsTheServiceTools)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove(CServiceCommands::kToolsRootVariable);
    env.insert("TMPDIR", m_tmp.path()); // the demo's work folder goes with the test
    env.insert("XDG_CONFIG_HOME", path("config"));
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    const QString shot = path("demo.png");
    env.insert("ULVEK_DEMO_SCREENSHOT", shot);
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"), { sourcePath("scripts/demo.sh"), QStringLiteral(ULVEK_BUILD_DIR) });
    ASSERT_TRUE(p.waitForStarted());
    // The bound only keeps a broken run from hanging the suite.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        FAIL() << "the demo did not end: " << p.readAll().constData();
    }
    const QString output = QString::fromUtf8(p.readAll());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << qPrintable(output);
    EXPECT_TRUE(output.contains("live values read from the drive")) << qPrintable(output);
    EXPECT_TRUE(output.contains("Device toolbar: Jog mode, Reference from keypad, |, Read all parameters\n"))
        << qPrintable(output);
    for (const auto& [caption, tool] : { std::pair { "Firmware download", "Romflash" },
             std::pair { "Fault log", "Faultlog" }, std::pair { "Memory probe", "Memprobe" } }) {
        const QRegularExpression line(QStringLiteral("^Service menu: %1: /.*/tools/%2$").arg(caption, tool),
            QRegularExpression::MultilineOption);
        EXPECT_TRUE(output.contains(line)) << caption << "\n" << qPrintable(output);
    }
    EXPECT_FALSE(QImage(shot).isNull());
    // The session's own lines come last, under their heading; the program's
    // diagnostics (the browser engine's start-up among them) went to the log.
    const qsizetype heading = output.indexOf(QStringLiteral("\n==== Ulvek_Nomira demo session ====\n"));
    ASSERT_GE(heading, 0) << qPrintable(output);
    const QString session = output.mid(heading);
    EXPECT_TRUE(session.contains("live values read from the drive")) << qPrintable(session);
    EXPECT_TRUE(session.contains(QStringLiteral("Screenshot of the main window: %1\n").arg(shot)))
        << qPrintable(session);
    const QStringList logs = QDir(m_tmp.path()).entryList({ QStringLiteral("ulvek-demo.*") }, QDir::Dirs);
    ASSERT_EQ(logs.size(), 1) << qPrintable(logs.join(u' '));
    QFile log(path(logs[0] + QStringLiteral("/Ulvek_Nomira.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << qPrintable(log.fileName());
    for (const QString& line : QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts))
        EXPECT_FALSE(session.contains(line))
            << "a diagnostic among the session's lines: " << qPrintable(line);
}

} // namespace
