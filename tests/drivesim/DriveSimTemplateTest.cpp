// Templates and configurations served through the parameter database: each
// parameter at its Modbus address with its type and raw value.
#include "tools/drivesim/DriveSimTemplate.h"
#include "database/ParDatabase.h"
#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/ValueLayout.h"

#include "DriveSimTestSupport.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace ulvek::drivesim;

namespace {

// Loads a file into `values`, serves it through `core` and lets a test read the result as Modbus
// PDUs in hex. The loaded values stay available, because the mover lookup and the checks by ipa
// need them after serving.
class TemplateTest : public ::testing::Test {
protected:
    // The unit is both the node whose parameters are loaded and the Modbus unit the core answers
    // as. A failed assertion in here ends this helper but not the calling test, whose reads then
    // fail as well.
    void load(const QString& file, int unit = 1)
    {
        QString error;
        ASSERT_TRUE(loadDeviceValues(testDataPath("drivesim/" + file), unit, &values, &error))
            << error.toStdString();
        core.setUnitId(static_cast<uint8_t>(unit));
        served = serveDeviceValues(values, core, &warnings);
    }
    // Asks as the core's own unit id, so the same helper works when a test loads another node.
    QString read(const char* pdu) { return toHex(core.process(core.unitId(), hex(pdu)).pdu); }
    DeviceValues values;
    DriveSimCore core;
    QStringList warnings;
    int served = 0;
};

} // namespace

TEST_F(TemplateTest, ServesEachParameterAtItsModbusAddressWithItsDefault)
{
    // A holding register address is twice the index, so index 100 is read at 200 = 0x00C8. Values
    // of 32 bits come high word first: -123456 is fffe1dc0. Coils and discrete inputs use the
    // index unchanged, as 0x0010 for index 16.
    load("drive.qvt");
    EXPECT_EQ(read("03 00C8 0002"), "03 04 ff fb 00 00") << "ipa 10 at commaddr 100: -5";
    EXPECT_EQ(read("03 0016 0002"), "03 04 ff fe 1d c0") << "ipa 11 at index 11: -123456";
    EXPECT_EQ(read("03 0018 0001"), "03 02 3a 9b") << "ipa 12: raw 10 x 1500 + 3 = 15003";
    EXPECT_EQ(read("03 001A 0002"), "03 04 3f 00 00 00") << "ipa 13: 0.5f";
    EXPECT_EQ(read("03 001C 0004"), "03 08 64 72 69 76 65 00 00 00") << "ipa 14: \"drive\" in 8 characters";
    EXPECT_EQ(read("01 0010 0001"), "01 01 01") << "ipa 16: coil";
    EXPECT_EQ(read("02 0011 0001"), "02 01 01") << "ipa 17: discrete input";
    EXPECT_EQ(read("03 0028 0002"), "03 04 ee 6b 28 00") << "ipa 20: 4000000000";
    EXPECT_EQ(read("03 002A 0001"), "03 02 00 01") << "ipa 21: true";
    EXPECT_EQ(read("03 002C 0001"), "03 02 00 16") << "ipa 22: node-relative 0 is this drive";
    EXPECT_EQ(served, 12);
}

TEST_F(TemplateTest, ServesPasswordStringsInTheirStoredForm)
{
    load("drive.qvt");
    // Read as twice the length, written as twice the length plus four.
    const std::optional<QString> stored = core.parameterText(30, TypeString, 16);
    // The string is 8 characters long, so its stored form is read as 16 and written as 20. The
    // write below therefore covers 10 registers, or 0x14 bytes, from register 60 = 0x3C.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 16);
    EXPECT_EQ(*stored, QString(16, QChar(0xFF))) << "the stored form of the default text";
    // Checking the first byte is enough here: an accepted write repeats function 0x10, while a
    // refusal would set its top bit.
    EXPECT_EQ(
        core.process(1, hex("10 003C 000A 14 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000")).pdu[0],
        0x10);
}

TEST_F(TemplateTest, LeavesOutVirtualParametersAndThoseOfOtherNodes)
{
    load("drive.qvt");
    // Exception 02, illegal data address, means that no register was defined there at all. A
    // parameter that is left out does not read as zero.
    EXPECT_EQ(read("03 0024 0001"), "83 02") << "ipa 18 is virtual";
    EXPECT_EQ(read("03 0026 0001"), "83 02") << "ipa 19 belongs to node 5";
    EXPECT_EQ(read("03 0014 0001"), "83 02") << "ipa 10 moved to 100: nothing at its ipa";
    // Leaving out the other node's parameter is reported, while the virtual one is dropped without
    // a warning.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains("ipa 19")) << warnings[0].toStdString();
    EXPECT_FALSE(values.byIpa.contains(18));
}

TEST_F(TemplateTest, TheNodeOfAParameterDecidesWhichDriveServesIt)
{
    // The same template as above, loaded as node 5. Ipa 19 is now served where the first drive
    // refused the read.
    load("drive.qvt", 5);
    EXPECT_EQ(read("03 0026 0001"), "03 02 00 09") << "node 5 is this drive now";
    EXPECT_TRUE(values.byIpa.contains(19));
}

TEST_F(TemplateTest, ConfigurationValuesReplaceTheDefaults)
{
    load("drive.uln");
    // The default of this parameter is -5, as the template test reads it, so 7 can only come from
    // the configuration.
    EXPECT_EQ(read("03 00C8 0001"), "03 02 00 07");
    EXPECT_EQ(read("03 001A 0002"), "03 04 40 10 00 00") << "2.25f";
    EXPECT_EQ(core.parameterText(14, TypeString, 8), "cfg");
    EXPECT_EQ(read("03 0018 0001"), "03 02 3a 9b") << "not in the configuration: the default";
    // The stored form is turned back with the database's own function and compared as plain text,
    // which also shows that the served bytes are in the form the database understands.
    const std::optional<QString> stored = core.parameterText(30, TypeString, 16);
    ASSERT_TRUE(stored);
    QString plain;
    ASSERT_TRUE(CParDatabase::UnscramblePassword(*stored, CParDatabase::kDefaultPasswordKey, plain))
        << stored->toStdString();
    EXPECT_EQ(plain, "open1");
}

TEST_F(TemplateTest, MovesAParameterByIpa)
{
    load("drive.qvt");
    SimOptions o;
    // Moves are given by ipa, and the lookup turns each one into the place where the parameter is
    // served. Ipa 10 thus moves at index 100 and ipa 16 as a coil.
    o.moves = { { 10, Mover::Shape::Ramp }, { 16, Mover::Shape::Ramp } };
    QString error;
    ASSERT_TRUE(applySimOptions(o, core, templateMoverLookup(values), &error)) << error.toStdString();
    core.tick(2500); // a quarter of the default period
    EXPECT_EQ(core.parameterNumber(100, TypeShort), 250.0) << "ipa 10 lives at index 100";
    // A coil has two states to move between: it is still off at this tick and on at the one for
    // 7500.
    EXPECT_EQ(core.coil(16), false);
    core.tick(7500);
    EXPECT_EQ(core.coil(16), true);

    // Replaces the list, so each of the two refusals has a single cause.
    o.moves = { { 14, Mover::Shape::Sine } };
    EXPECT_FALSE(applySimOptions(o, core, templateMoverLookup(values), &error)) << "a string does not move";
    o.moves = { { 18, Mover::Shape::Sine } };
    EXPECT_FALSE(applySimOptions(o, core, templateMoverLookup(values), &error)) << "nor a virtual parameter";
}

TEST_F(TemplateTest, OverlappingSlotsAreNamedWithBothParametersAndTheRegister)
{
    load("overlap.qvt");
    // The text parameter of ipa 10 begins at register 20 and runs on into register 22, where ipa
    // 11 begins. Both are served, and where they share a register the value of the second one is
    // read.
    const QStringList expected = {
        "ipa 10 (Label) and ipa 11 (Speed) overlap at holding register 22: the drive serves ipa 11's value "
        "there",
        "ipa 12 (Flow) and ipa 13 (Level) overlap at holding register 60: the drive serves ipa 13's value "
        "there",
    };
    EXPECT_EQ(warnings, expected);
    EXPECT_EQ(served, 5) << "served all the same";
    // 0x0016 is register 22, the first overlap named above.
    EXPECT_EQ(read("03 0016 0001"), "03 02 00 07") << "ipa 11's value where the string was";
}

TEST(DriveSimHistory, PlacesSampleRecordsWhereTheTemplatesFieldsLie)
{
    // The service tests' template: $AHA at 0, fields of every type, one at
    // 40 and one across the record's end.
    DeviceValues values;
    QString error;
    ASSERT_TRUE(loadDeviceValues(
        QStringLiteral(ULVEK_SOURCE_DIR "/tests/service/data/AlarmHistory.qvt"), 1, &values, &error))
        << error.toStdString();
    // Fields of the history record carry an offset inside the record, not a parameter index. They
    // must not turn up among the served parameters, where those offsets would be taken for
    // indices.
    for (const Parameter& p : values.parameters)
        EXPECT_TRUE(p.index >= 1 && p.index != 4 && p.index != 8) << "a record field served at " << p.index;
    EXPECT_EQ(values.historyAlarmOffset, 0);
    ASSERT_EQ(values.historyFields.size(), 9u);

    DriveSimCore core;
    core.setTarget(TargetSettings::forFamily(Family::Ejd));
    // The list of warnings is optional, and this test passes none.
    serveDeviceValues(values, core, nullptr);
    SimOptions options;
    options.historyRecords = 3;
    ASSERT_TRUE(applyHistoryOptions(options, values, core, &error)) << error.toStdString();
    // The drive publishes where the records lie and how many there are. The address is the start
    // of RAM, and the count is the one asked for in the options.
    EXPECT_EQ(core.parameterNumber(100, TypeUnsignedInt), double(0x100000)); // ALAHIS
    EXPECT_EQ(core.parameterNumber(101, TypeShort), 3.0); // HISLEN
    // A record is 32 bytes, so record 1 starts 32 bytes after the base. Its fields lie low byte
    // first, unlike the Modbus registers: 00 00 b0 41 at offset 12 is the float 22.0, which is
    // field 2.
    const std::optional<QByteArray> second = core.memory(0x100000 + 32, 32);
    ASSERT_TRUE(second);
    // Record 1: alarm 2 as its bit, field n = 20 + n in its type; the field
    // at 40 and the one across the end leave the record alone.
    EXPECT_EQ(toHex(*second),
        QStringLiteral("02 00 00 00 14 00 00 00 15 00 00 00 00 00 b0 41 17 00 00 00 01 00 1a 00 00 00 1c 00 00 00 00 00"));

    options.historyRecords = 2047;
    ASSERT_TRUE(applyHistoryOptions(options, values, core, &error)) << "2047 records fill 64 KiB of RAM";
    // Back to a count that fits, so that the failure below comes from the missing count parameter
    // and nothing else.
    options.historyRecords = 3;
    values.historyCountIpa = -1;
    EXPECT_FALSE(applyHistoryOptions(options, values, core, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("HISLEN"))) << error.toStdString();
}

TEST(DriveSimTemplateLoad, RefusesAFileThatDoesNotLoad)
{
    DeviceValues values;
    QString error;
    EXPECT_FALSE(loadDeviceValues(testDataPath("drivesim/missing.qvt"), 1, &values, &error));
    // The error has to name the file that could not be loaded.
    EXPECT_TRUE(error.contains("missing.qvt")) << error.toStdString();
}

// --- the program

namespace {

QString sourcePath(const QString& rel)
{
    return QStringLiteral(ULVEK_SOURCE_DIR "/") + rel;
}

// The simulator program with its own profile folders, so that no profile of
// the machine's user decides where the catalog is.
class SimulatorProgram : public ::testing::Test {
protected:
    // Both variables are redirected because the profile folder depends on the platform. The
    // appdata folder is created here, since writeProfile opens its file there and does not create
    // folders.
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        ASSERT_TRUE(QDir().mkpath(path("appdata")));
        env.insert("APPDATA", path("appdata"));
        env.insert("XDG_CONFIG_HOME", path("config"));
    }
    void TearDown() override
    {
        // A test that fails an assertion returns before it reaches stop(), with the program still
        // running. It is then ended here, before the QProcess object is destroyed.
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(20000);
        }
    }
    QString path(const QString& rel) const { return tmp.path() + u'/' + rel; }
    void writeProfile(const QByteArray& ini)
    {
        QFile f(path("appdata/Ulvek_Nomira.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ini);
    }
    // Starts `program` and waits for the port it listens on; 0 when it
    // ended (or never said) instead, with its output in `output`.
    uint16_t start(const QStringList& args,
        const QString& program = QStringLiteral(ULVEK_BINARY_DIR "/tools/drivesim/ulvek-drivesim"))
    {
        process.setProcessEnvironment(env);
        process.start(program, args);
        if (!process.waitForStarted(20000))
            return 0;
        // The tests ask for port 0, which lets the system choose a free one, so this output line
        // is the only way to learn the real port.
        const QRegularExpression re(QStringLiteral(R"(listening on 127\.0\.0\.1:(\d+))"));
        QRegularExpressionMatch m;
        // Output can arrive in pieces, so the match runs over everything received so far. The loop
        // also ends when nothing arrives for 20 seconds or the program exits.
        while (!m.hasMatch() && process.waitForReadyRead(20000)) {
            output += process.readAllStandardOutput();
            m = re.match(QString::fromLocal8Bit(output));
        }
        if (!m.hasMatch()) {
            // Waiting for the end makes the exit code valid for the caller and lets the error
            // output be collected in full.
            process.waitForFinished(20000);
            output += process.readAllStandardOutput() + process.readAllStandardError();
            return 0;
        }
        return static_cast<uint16_t>(m.captured(1).toUInt());
    }
    // Reads one holding register over Modbus TCP; the reply frame as hex.
    QString readRegister(uint16_t port, int address)
    {
        RawTcpClient c;
        if (!c.connectTo(port))
            return QStringLiteral("no connection");
        // The Modbus TCP header: transaction 1, protocol 0, 6 bytes to follow, then unit 1 and
        // function 3. The address, high byte first, and a count of one register complete those six
        // bytes.
        QByteArray request = hex("00 01 00 00 00 06 01 03");
        request.append(char(address >> 8)).append(char(address & 0xFF)).append(hex("00 01"));
        c.send(request);
        return toHex(c.readFrame());
    }
    // Ends the program with a terminate request and expects exit code 0, so a test that calls this
    // also checks that the program shuts down in an orderly way.
    void stop()
    {
        process.terminate();
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitCode(), 0);
    }

    // Members are destroyed in reverse order, so declaring the folder before the process keeps it
    // in place until the process object is gone.
    QTemporaryDir tmp;
    // Starts from the caller's environment, so that the program still finds what it needs to run.
    // SetUp then replaces the profile folders.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QProcess process;
    QByteArray output;
};

const QString kSample = QStringLiteral("resources/catalog/Samples/PumpStation.uln");
// MOTOR_NOM_SPEED, ipa 85 at index 85: 1460 in the sample configuration,
// 1450 in its template.
constexpr int kMotorSpeedRegister = 170;
// The value 05 b4 is 1460. The template's 1450 would read 05 aa, so this reply shows that the
// configuration was applied and not just its template.
const QString kMotorSpeedReply = QStringLiteral("00 01 00 00 00 05 01 03 02 05 b4");

} // namespace

TEST_F(SimulatorProgram, ServesATemplateGivenOnTheCommandLine)
{
    // A configuration whose template sits beside it: that folder is its catalog.
    const uint16_t port = start({ "--port", "0", "--config", testDataPath("drivesim/drive.uln"), "--catalog",
        testDataPath("drivesim") });
    ASSERT_NE(port, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("serving 12 parameters")) << output.toStdString();
    // Register 200 holds ipa 10, whose value 7 comes from the configuration.
    EXPECT_EQ(readRegister(port, 200), "00 01 00 00 00 05 01 03 02 00 07");
    stop();
}

TEST_F(SimulatorProgram, ServesTheSampleConfigurationFromTheCatalogItIsGiven)
{
    // The sample does not rely on a template beside it: the catalog folder is named explicitly.
    const uint16_t port = start({ "--port", "0", "--config", sourcePath(kSample), "--catalog",
        sourcePath("resources/catalog/Catalog") });
    ASSERT_NE(port, 0) << output.toStdString();
    EXPECT_EQ(readRegister(port, kMotorSpeedRegister), kMotorSpeedReply);
    stop();
}

TEST_F(SimulatorProgram, FindsTheCatalogTheMainProgramsProfileNames)
{
    // The profile must be written before the program starts. No --catalog is given, so the folder
    // can only come from this entry.
    writeProfile("[Settings]\nCatalogPath=" + sourcePath("resources/catalog/Catalog").toUtf8() + "\n");
    const uint16_t port = start({ "--port", "0", "--config", sourcePath(kSample) });
    ASSERT_NE(port, 0) << output.toStdString();
    EXPECT_EQ(readRegister(port, kMotorSpeedRegister), kMotorSpeedReply);
    stop();
}

TEST_F(SimulatorProgram, FindsTheCatalogBesideAnInstalledProgram)
{
    // The installed tree: <root>/Ulvek_Nomira/ holds the programs, <root>/Catalog/ the catalog.
    ASSERT_TRUE(QDir().mkpath(path("root/Ulvek_Nomira")));
    // The catalog is linked, not copied, while the program is a real copy, so that its own
    // location is the installed folder and the catalog is found relative to it.
    ASSERT_TRUE(QFile::link(sourcePath("resources/catalog/Catalog"), path("root/Catalog")));
    const QString installed = path("root/Ulvek_Nomira/ulvek-drivesim");
    ASSERT_TRUE(QFile::copy(QStringLiteral(ULVEK_BINARY_DIR "/tools/drivesim/ulvek-drivesim"), installed));
    const uint16_t port = start({ "--port", "0", "--config", sourcePath(kSample) }, installed);
    ASSERT_NE(port, 0) << output.toStdString();
    EXPECT_EQ(readRegister(port, kMotorSpeedRegister), kMotorSpeedReply);
    stop();
}

TEST_F(SimulatorProgram, NamesTheCatalogFolderWhenTheTemplateIsNotThere)
{
    // The folder was not created, so the template cannot be found. start() returns 0 once the
    // program has ended, and its exit code and output can then be checked.
    EXPECT_EQ(start({ "--port", "0", "--config", sourcePath(kSample), "--catalog", path("empty") }), 0);
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(output.contains("catalog folder " + path("empty").toUtf8())) << output.toStdString();
}
