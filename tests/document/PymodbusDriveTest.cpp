// The parameter task against a Modbus server that no one here wrote:
// pymodbus (Debian package python3-pymodbus) serves registers laid out by
// hand as docs/device-protocol.md says; a read all and a compare with the
// drive through the task must see exactly what it holds.
#include "ConnectionTestSupport.h"

#include "document/CompareTask.h"
#include "document/ParTask.h"
#include "document/ParTaskRunner.h"

#include <QProcess>

using namespace conntest;

namespace {

// The defaults are 0 and "none" while the server holds other values for all five parameters, so a
// read that stored nothing fails the value checks. ipa 4 is the one marked as not aggregable,
// which keeps a parameter outside the block transfer in the same run.
const char* kOutsideTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<devicetemplate>
  <deviceconfig>
    <parameters>
      <par ipa="1" name="Short" typepar="short" typetarg="short" defval="0"><menu id="1"/></par>
      <par ipa="2" name="Int" typepar="int" typetarg="int" defval="0"><menu id="1"/></par>
      <par ipa="3" name="Float" typepar="float" typetarg="float" defval="0" form="%.2f"><menu id="1"/></par>
      <par ipa="4" name="UShort" typepar="unsignedShort" typetarg="unsignedShort" defval="0" aggregable="false"><menu id="1"/></par>
      <par ipa="5" name="Text" typepar="stringex4" typetarg="stringex4" defval="none"><menu id="1"/></par>
    </parameters>
    <menus><menu id="1" level="0" name="All"/></menus>
    <options>
      <option name="READMULTIPLEPARS_MAXREGS">20</option>
      <option name="READMULTIPLEPARS_MAXHOLES">4</option>
    </options>
  </deviceconfig>
  <deviceinfo name="OUTSIDE" caption="Outside drive" version="1.0"/>
</devicetemplate>
)";

// The registers, worked out by hand: index i at register 2i, 32-bit values
// high word first, text two characters a register, the first in the high byte.
const char* kRegisters = "2=65494," // ipa 1: -42
                         "4=1,5=34464," // ipa 2: 100000 = 0x000186A0
                         "6=16416,7=0," // ipa 3: 2.5f = 0x40200000
                         "8=1234," // ipa 4
                         "10=16738,11=17252"; // ipa 5: "AbCd"

// Stands in for the user during a task. Both callbacks record their text in asked, so a test can
// print why a run failed.
class PrintPrompt : public IParTaskPrompt {
public:
    std::vector<QString> asked;
    // Answering Abort ends the task at its first failure instead of asking for more decisions
    // nobody is there to make.
    int AskFailure(const QString& text) override
    {
        asked.push_back(text);
        return partask::Abort;
    }
    void ShowMessage(const QString& text) override { asked.push_back(text); }
};

class PymodbusDrive : public ::testing::Test {
protected:
    // Each step needs the one before it: the template must be on disk before it is loaded, and the
    // port is known only after the server has printed it. A fatal failure here skips the test
    // body, but TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("outside.qvt"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kOutsideTemplate);
        // Closing flushes the buffered bytes; LoadTemplate opens the same path and could otherwise
        // find a short file.
        f.close();
        ASSERT_EQ(db.LoadTemplate(path), 0);
        db.SelectMenu(1, true);

        server.setProgram(QStringLiteral("/usr/bin/python3"));
        server.setArguments(
            { QStringLiteral(ULVEK_TEST_DATA "/document/pymodbus_drive.py"), QString::fromLatin1(kRegisters) });
        server.start();
        ASSERT_TRUE(server.waitForStarted(10000)) << "python3 is needed";
        // The server says where it listens; a bounded wait for that line.
        QByteArray line;
        // Output may arrive in pieces, so they are joined until a newline appears. The 20 seconds
        // bound each wait, not the whole loop, which also ends when the process exits without
        // printing a line.
        while (!line.contains('\n') && server.waitForReadyRead(20000))
            line += server.readAllStandardOutput();
        ASSERT_TRUE(line.startsWith("listening on 127.0.0.1:"))
            << "the Debian package python3-pymodbus must be installed: " << line.toStdString()
            << server.readAllStandardError().toStdString();
        // Cuts the fixed prefix and the line end, leaving the digits. toInt gives 0 for anything
        // else, which the next check refuses.
        const int port = line.trimmed().mid(int(qstrlen("listening on 127.0.0.1:"))).toInt();
        ASSERT_GT(port, 0);
        ASSERT_TRUE(comm.Connect(
            true, false, QStringLiteral("ModbusTCP:1,2000#TCPIP:127.0.0.1,%1").arg(port), false));
    }
    // The client lets go first, then the server is asked to end, and it is killed only if it is
    // still running after ten seconds.
    void TearDown() override
    {
        comm.Disconnect(false);
        server.closeWriteChannel(); // the server ends when its input closes
        if (!server.waitForFinished(10000))
            server.kill();
    }
    ParTaskContext context()
    {
        ParTaskContext c;
        c.db = &db;
        c.comm = &comm;
        c.programDataPath = QStringLiteral(ULVEK_SOURCE_DIR "/resources/catalog/Ulvek_Nomira/");
        c.catalogPath = dir.path();
        return c;
    }
    // The runner is kept in a member rather than a local so that Comparison() can still be read
    // after Run() has returned. A second call would replace it together with its result.
    bool run(int kind, const CompareOptions& options = {})
    {
        runner = std::make_unique<CParTaskRunner>(context(), kind, prompt);
        runner->SetPollInterval(5);
        runner->SetCompareOptions(options);
        return runner->Run();
    }
    DBPARS* par(int ipa) { return db.GetParByIpa(ipa); }

    QTemporaryDir dir;
    CParDatabase db;
    FakeHost host;
    // Built from db and host, so both must be declared above it.
    CDocComm comm { db, host };
    QProcess server;
    PrintPrompt prompt;
    // Declared last and so destroyed first, while the database, the session and the prompt it was
    // given still exist.
    std::unique_ptr<CParTaskRunner> runner;
};

TEST_F(PymodbusDrive, ReadAllTakesWhatTheServerHolds)
{
    ASSERT_TRUE(run(partask::ReadAll)) << (prompt.asked.empty() ? "" : prompt.asked[0].toStdString());
    EXPECT_EQ(par(1)->val, -42);
    EXPECT_EQ(par(2)->val, 100000);
    EXPECT_EQ(par(3)->val, 2.5);
    EXPECT_EQ(par(4)->val, 1234);
    EXPECT_EQ(RecText(par(5)->valStr), QStringLiteral("AbCd"));
    for (int ipa = 1; ipa <= 5; ++ipa)
        EXPECT_TRUE(comm.IsParInSync(ipa)) << ipa;
}

// The record is filled by hand with what the server holds, except ipa 4: 1200 here against 1234 in
// register 8.
TEST_F(PymodbusDrive, CompareWithTheDriveFindsTheOneDifference)
{
    par(1)->val = -42;
    par(2)->val = 100000;
    par(3)->val = 2.5;
    par(4)->val = 1200;
    CopyRecText(par(5)->valStr, 200, QStringLiteral("AbCd"));
    // The environment belongs to the whole process, so the variable is removed again before
    // anything is asserted.
    qputenv("TEMP", dir.filePath(QStringLiteral("temp")).toUtf8());
    CompareOptions o;
    o.mode = partask::CompareDrive;
    // The result is kept for later because a failing ASSERT returns at once and would leave TEMP
    // set for the tests that follow.
    const bool ok = run(partask::Compare, o);
    qunsetenv("TEMP");
    ASSERT_TRUE(ok);
    ASSERT_NE(runner->Comparison(), nullptr);
    const auto& entries = runner->Comparison()->Entries();
    // The four equal parameters, the text among them, must add no entry.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].ipa, 4);
    EXPECT_EQ(entries[0].configText, QStringLiteral("1200"));
    EXPECT_EQ(entries[0].otherText, QStringLiteral("1234"));
    EXPECT_EQ(par(4)->val, 1200) << "the configuration keeps its value";
}

} // namespace
