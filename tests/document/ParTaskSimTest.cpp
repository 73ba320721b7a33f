// The parameter task against the drive simulator: every kind with the
// user's answers after a failing item, block transfers of a mixed list
// (what lands where, how many exchanges, the lock), aborts while the worker
// waits, and the "not connected" start.
#include "ConnectionTestSupport.h"

#include "document/ParTask.h"
#include "document/ParTaskRunner.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace conntest;
using ulvek::drivesim::Fault;
using ulvek::drivesim::Parameter;

namespace {

// Eight shorts in blocks, one outside them, a text, a password text, a
// coil and a command; the write sequence starts with ipa 5.
const char* kTaskTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<devicetemplate>
  <deviceconfig>
    <parameters>
      <par ipa="1" name="P1" typepar="short" typetarg="short" defval="1" aggregable="true"><menu id="1"/></par>
      <par ipa="2" name="P2" typepar="short" typetarg="short" defval="2" aggregable="true"><menu id="1"/></par>
      <par ipa="3" name="P3" typepar="short" typetarg="short" defval="3" aggregable="true"><menu id="1"/></par>
      <par ipa="4" name="P4" typepar="short" typetarg="short" defval="4" aggregable="true"><menu id="1"/></par>
      <par ipa="5" name="P5" typepar="short" typetarg="short" defval="5" aggregable="true" writeorder="1"><menu id="1"/></par>
      <par ipa="6" name="P6" typepar="short" typetarg="short" defval="6" aggregable="true"><menu id="1"/></par>
      <par ipa="7" name="P7" typepar="short" typetarg="short" defval="7" aggregable="true"><menu id="1"/></par>
      <par ipa="8" name="P8" typepar="short" typetarg="short" defval="8" aggregable="true"><menu id="1"/></par>
      <par ipa="9" name="Single" typepar="unsignedShort" typetarg="unsignedShort" defval="9" aggregable="false"><menu id="1"/><menu id="2"/></par>
      <par ipa="10" name="Label" typepar="stringex8" typetarg="stringex8" defval="drive" aggregable="true"><menu id="1"/></par>
      <par ipa="20" name="Pin" typepar="stringex8" typetarg="stringex8" defval="0000" password="9" aggregable="true"><menu id="1"/></par>
      <par ipa="30" name="Relay" typepar="digitalOutput" typetarg="digitalOutput" defval="0" aggregable="true"><menu id="1"/></par>
      <par ipa="31" name="Go" typepar="command100" typetarg="unsignedShort" defval="1"><menu id="1"/></par>
    </parameters>
    <menus><menu id="1" level="0" name="All"/><menu id="2" level="0" name="Key"/></menus>
    <options>
      <option name="READMULTIPLEPARS_MAXREGS">%1</option>
      <option name="READMULTIPLEPARS_MAXHOLES">1</option>
      <option name="WRITEMULTIPLEPARS_MAXREGS">%1</option>
    </options>
  </deviceconfig>
  <deviceinfo name="TASKTEST" caption="Task test drive" version="1.0"/>
</devicetemplate>
)";

// Answers the task's questions from a list (then Ignore) and keeps what it
// was shown.
class TablePrompt : public IParTaskPrompt {
public:
    std::vector<int> answers;
    std::vector<QString> asked;
    std::vector<QString> messages;
    int waiting = 0;
    std::function<void()> onAsk; // runs before the answer is given
    int AskFailure(const QString& text) override
    {
        asked.push_back(text);
        if (onAsk)
            onAsk();
        const size_t i = asked.size() - 1;
        return i < answers.size() ? answers[i] : partask::Ignore;
    }
    void ShowMessage(const QString& text) override { messages.push_back(text); }
    void ShowWaiting() override { ++waiting; }
};

class TaskFixture : public SimFixture {
protected:
    QByteArray templateText() const override
    {
        return QString::fromUtf8(kTaskTemplate).arg(maxRegs).toUtf8();
    }
    ParTaskContext context()
    {
        ParTaskContext c;
        c.db = &db;
        c.comm = &comm;
        c.programDataPath = dir.path() + QStringLiteral("/");
        c.catalogPath = dir.path();
        c.docFileName = QStringLiteral("task.uln");
        c.markModified = [this] { ++modifiedMarks; };
        c.setLastReport = [this](const QString& p) { lastReport = p; };
        c.message = [this](const QString& t) { prompt.messages.push_back(t); };
        return c;
    }
    bool run(int kind, const CompareOptions& options = {})
    {
        runner = std::make_unique<CParTaskRunner>(context(), kind, prompt);
        runner->SetPollInterval(2);
        runner->SetCompareOptions(options);
        return runner->Run();
    }
    // The drive's raw value of a one-register parameter.
    double driveValue(int ipa)
    {
        const auto v = core.parameterNumber(ipa, 1);
        EXPECT_TRUE(v.has_value()) << ipa;
        return v.value_or(-1);
    }
    void setDrive(int ipa, double v) { ASSERT_TRUE(core.setParameter({ ipa, 1, v, QString(), 0 })) << ipa; }
    // Holding-register reads the drive received below a register: their sizes.
    std::vector<int> readSizes(int below) const
    {
        std::vector<int> sizes;
        for (const auto& e : core.log())
            if (e.request.size() >= 5 && uint8_t(e.request[0]) == 0x03
                && ((uint8_t(e.request[1]) << 8) | uint8_t(e.request[2])) < below)
                sizes.push_back((uint8_t(e.request[3]) << 8) | uint8_t(e.request[4]));
        return sizes;
    }

    int maxRegs = 4;
    TablePrompt prompt;
    std::unique_ptr<CParTaskRunner> runner;
    int modifiedMarks = 0;
    QString lastReport;
};

// ---------------------------------------------------------------- kinds x answers

struct AnswerRow {
    int kind;
    int answer;
    const char* why;
};

void PrintTo(const AnswerRow& r, std::ostream* os)
{
    *os << r.why;
}

class TaskAnswers : public TaskFixture, public ::testing::WithParamInterface<AnswerRow> {
protected:
    void SetUp() override
    {
        maxRegs = 0; // one by one: the failing request is the third parameter's
        TaskFixture::SetUp();
    }
};

using TaskAnswersOrder = TaskAnswers;

TEST_P(TaskAnswers, FailingThirdItem)
{
    const AnswerRow& r = GetParam();
    connect();
    const bool write = partask::IsWriteKind(r.kind);
    // The order the task walks: the write sequence first for writes.
    const std::vector<int> order
        = write ? std::vector<int> { 5, 1, 2, 3, 4 } : std::vector<int> { 1, 2, 3, 4, 5 };
    for (int ipa = 1; ipa <= 8; ++ipa) {
        setDrive(ipa, 100 + ipa);
        par(ipa)->val = 50 + ipa;
    }
    // A write is the write and its read-back: the third parameter's write is
    // the fifth request, its read the third.
    core.addFault(Fault::failNth(write ? 5 : 3));
    prompt.answers = { r.answer };

    const bool ok = run(r.kind);

    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_TRUE(prompt.asked[0].contains(QString::number(order[2]))) << prompt.asked[0].toStdString();
    EXPECT_EQ(ok, r.answer != partask::Abort);
    EXPECT_EQ(runner->WasAborted(), r.answer == partask::Abort);
    const double defaults = r.kind == partask::WriteDefaults;
    for (size_t k = 0; k < order.size(); ++k) {
        const int ipa = order[k];
        const bool before = k < 2;
        const bool failing = k == 2;
        const bool done
            = before || (failing && r.answer == partask::Retry) || (!failing && r.answer != partask::Abort);
        const double config = defaults ? ipa : 50 + ipa;
        if (write) {
            EXPECT_EQ(driveValue(ipa), done ? config : 100 + ipa) << "ipa " << ipa;
        } else {
            EXPECT_EQ(par(ipa)->val, done ? 100 + ipa : 50 + ipa) << "ipa " << ipa;
        }
        EXPECT_EQ(comm.IsParInSync(ipa), done) << "ipa " << ipa;
    }
}

// The write order is built when the run starts: a retry after the shown
// list changed (a script selected another menu while the user decided)
// goes on with the order it had.
TEST_F(TaskAnswersOrder, RetryKeepsTheWriteOrderOfTheStart)
{
    connect();
    for (int ipa = 1; ipa <= 8; ++ipa) {
        setDrive(ipa, 0);
        par(ipa)->val = 40 + ipa;
    }
    core.addFault(Fault::failNth(5)); // the third parameter's write
    prompt.answers = { partask::Retry };
    prompt.onAsk = [&] { db.SelectMenu(2, true); };
    ASSERT_TRUE(run(partask::WriteShown));
    ASSERT_EQ(prompt.asked.size(), 1u);
    for (int ipa = 1; ipa <= 8; ++ipa)
        EXPECT_EQ(driveValue(ipa), 40 + ipa) << "ipa " << ipa;
}

INSTANTIATE_TEST_SUITE_P(ParTask, TaskAnswers,
    ::testing::Values(AnswerRow { partask::ReadAll, partask::Ignore, "read all, ignore" },
        AnswerRow { partask::ReadAll, partask::Retry, "read all, retry" },
        AnswerRow { partask::ReadAll, partask::Abort, "read all, abort" },
        AnswerRow { partask::ReadShown, partask::Ignore, "read shown, ignore" },
        AnswerRow { partask::ReadShown, partask::Retry, "read shown, retry" },
        AnswerRow { partask::ReadShown, partask::Abort, "read shown, abort" },
        AnswerRow { partask::WriteAll, partask::Ignore, "write all, ignore" },
        AnswerRow { partask::WriteAll, partask::Retry, "write all, retry" },
        AnswerRow { partask::WriteAll, partask::Abort, "write all, abort" },
        AnswerRow { partask::WriteShown, partask::Retry, "write shown, retry" },
        AnswerRow { partask::WriteShown, partask::Abort, "write shown, abort" },
        AnswerRow { partask::WriteDefaults, partask::Ignore, "write defaults, ignore" },
        AnswerRow { partask::WriteDefaults, partask::Abort, "write defaults, abort" }),
    [](const auto& info) {
        std::string s = info.param.why;
        std::replace_if(
            s.begin(), s.end(), [](char c) { return !std::isalnum(uint8_t(c)); }, '_');
        return s;
    });

// ---------------------------------------------------------------- blocks

using TaskBlocks = TaskFixture;

TEST_F(TaskBlocks, MixedListLandsInPrimaryRecordsWithinTheLimits)
{
    connect();
    for (int ipa = 1; ipa <= 8; ++ipa)
        setDrive(ipa, -10 * ipa);
    ASSERT_TRUE(core.setParameter({ 9, 3, 999, QString(), 0 }));
    ASSERT_TRUE(core.setParameter({ 10, 20, 0, QStringLiteral("Pump A"), 8 }));
    ASSERT_TRUE(core.setParameter({ 30, 11, 1, QString(), 0 }));
    // The password is kept coded on the drive, with the key the drive's
    // ipa 9 gives.
    QString stored;
    ASSERT_TRUE(
        db.EncodePasswordText(par(20), true, QStringLiteral("4711"), stored, PasswordKey::OfValue(999)));
    QString why;
    ASSERT_TRUE(core.setParameter({ 20, 20, 0, stored, 20 }, &why)) << why.toStdString();
    // A script that switched to the secondary table must not draw the
    // values there.
    db.SelectParTable(false);
    // The worker must not hold the lock while a parameter is read singly.
    std::vector<bool> lockFreeOnSingles;
    events.onAfterRead = [&](int ipa) {
        if (ipa != 9)
            return;
        std::atomic<bool> free { false };
        std::thread probe([&] {
            if (comm.Lock().TryLock()) {
                free = true;
                comm.Lock().Unlock();
            }
        });
        probe.join();
        lockFreeOnSingles.push_back(free);
    };
    core.clearLog();

    ASSERT_TRUE(run(partask::ReadAll));
    db.SelectParTable(true);

    for (int ipa = 1; ipa <= 8; ++ipa) {
        EXPECT_EQ(db.GetParByIpa(ipa, CParDatabase::PrimaryTable)->val, -10 * ipa) << ipa;
        EXPECT_TRUE(comm.IsParInSync(ipa)) << ipa;
    }
    EXPECT_EQ(par(9)->val, 999);
    EXPECT_EQ(RecText(par(10)->valStr), QStringLiteral("Pump A"));
    EXPECT_EQ(RecText(par(20)->valStr), QStringLiteral("4711"));
    EXPECT_TRUE(comm.IsParInSync(20));
    EXPECT_EQ(par(30)->val, 1);
    EXPECT_EQ(lockFreeOnSingles, std::vector<bool> { true });
    // The eight shorts (registers 2 .. 16, a hole between each) within the
    // template's register limit, so in at least four exchanges; a text
    // longer than the limit goes alone.
    const std::vector<int> sizes = readSizes(20);
    ASSERT_FALSE(sizes.empty());
    for (int s : sizes)
        EXPECT_LE(s, maxRegs);
    EXPECT_GE(runner->Task()->BlockExchanges(), 4);
    EXPECT_GE(prompt.waiting, 1) << "the waiting look while results are applied";
}

TEST_F(TaskBlocks, BlockWriteSendsTheConfigurationAndMarksOnlyWhatWentThrough)
{
    connect();
    for (int ipa = 1; ipa <= 8; ++ipa) {
        setDrive(ipa, 0);
        par(ipa)->val = 20 + ipa;
    }
    // The drive refuses the exchange that holds ipa 3 (register 6); the
    // user ignores it.
    prompt.answers = { partask::Ignore };
    core.addFault(Fault::exception(ulvek::drivesim::ServerDeviceFailure, 6, 6));
    core.clearLog();

    ASSERT_TRUE(run(partask::WriteAll));

    ASSERT_EQ(prompt.asked.size(), 1u);
    // The question says why, in the device library's words, and where.
    EXPECT_TRUE(prompt.asked[0].startsWith(QStringLiteral("Error writing"))) << prompt.asked[0].toStdString();
    EXPECT_TRUE(prompt.asked[0].endsWith(
        QStringLiteral("\n127.0.0.1:%1: Modbus exception 4 (server device failure)").arg(server.port())))
        << prompt.asked[0].toStdString();
    int written = 0;
    for (int ipa = 1; ipa <= 8; ++ipa) {
        const bool there = driveValue(ipa) == 20 + ipa;
        written += there;
        EXPECT_EQ(comm.IsParInSync(ipa), there) << ipa;
        const auto after = events.only({ "OnAfterWritePar" });
        const bool evented
            = std::find(after.begin(), after.end(),
                  "OnAfterWritePar(" + std::to_string(ipa) + "," + std::to_string(20 + ipa) + ")")
            != after.end();
        EXPECT_EQ(evented, there) << "after-write event only for what the drive took: ipa " << ipa;
    }
    EXPECT_NE(driveValue(3), 23);
    EXPECT_GE(written, 5) << "only the refused exchange is missing";
}

TEST_F(TaskBlocks, RetryRepeatsOnlyTheFailedExchange)
{
    connect();
    for (int ipa = 1; ipa <= 8; ++ipa)
        par(ipa)->val = 70 + ipa;
    // The first block exchange of the write (ipa 5, first in the write
    // sequence) fails once; the user retries.
    prompt.answers = { partask::Retry };
    core.clearLog();
    core.addFault(Fault::failNth(1));
    ASSERT_TRUE(run(partask::WriteAll));
    ASSERT_EQ(prompt.asked.size(), 1u);
    for (int ipa = 1; ipa <= 8; ++ipa)
        EXPECT_EQ(driveValue(ipa), 70 + ipa) << ipa;
    // Exactly one exchange more than without the fault.
    const size_t withRetry = core.log().size();
    core.clearLog();
    prompt.asked.clear();
    ASSERT_TRUE(run(partask::WriteAll));
    EXPECT_TRUE(prompt.asked.empty());
    EXPECT_EQ(withRetry, core.log().size() + 1);
}

// A block read whose exchange fails in the middle goes on in a second
// transfer: the values of both land in their own records. The refused
// exchange holds ipa 3 and 4 (registers 6 and 8); a refusal is read again
// one by one (ipa 3 stays refused and is ignored), a time-out is asked
// about and retried once the drive answers again.
struct SplitReadRow {
    bool timeOut; // else the drive refuses ipa 3 with an exception
    int answer;
    const char* why;
};

void PrintTo(const SplitReadRow& r, std::ostream* os)
{
    *os << r.why;
}

class TaskSplitRead : public TaskFixture, public ::testing::WithParamInterface<SplitReadRow> { };

TEST_P(TaskSplitRead, ValuesOfEachTransferLandInTheirRecords)
{
    const SplitReadRow& r = GetParam();
    connect();
    for (int ipa = 1; ipa <= 8; ++ipa) {
        setDrive(ipa, -10 * ipa);
        par(ipa)->val = ipa;
    }
    if (r.timeOut) {
        shortTimeOut();
        core.addFault(Fault::noReply(6, 6));
        prompt.onAsk = [&] { core.clearFaults(); };
    } else {
        core.addFault(Fault::exception(ulvek::drivesim::ServerDeviceFailure, 6, 6));
    }
    prompt.answers = { r.answer };

    ASSERT_TRUE(run(partask::ReadAll));

    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_GE(runner->Task()->BlockExchanges(), 4);
    for (int ipa = 1; ipa <= 8; ++ipa) {
        const bool read = ipa != 3 || r.answer == partask::Retry;
        EXPECT_EQ(par(ipa)->val, read ? -10 * ipa : ipa) << "ipa " << ipa;
        EXPECT_EQ(comm.IsParInSync(ipa), read) << "ipa " << ipa;
    }
}

INSTANTIATE_TEST_SUITE_P(ParTask, TaskSplitRead,
    ::testing::Values(SplitReadRow { false, partask::Ignore, "refused, read singly, ignored" },
        SplitReadRow { true, partask::Retry, "timed out, retried" }),
    [](const auto& info) {
        std::string s = info.param.why;
        std::replace_if(
            s.begin(), s.end(), [](char c) { return !std::isalnum(uint8_t(c)); }, '_');
        return s;
    });

// ---------------------------------------------------------------- ends

using TaskEnds = TaskFixture;

TEST_F(TaskEnds, NotConnectedFailsAtOnceWithoutReading)
{
    // Not connected: no body that "succeeds" without reading.
    par(1)->val = 42;
    EXPECT_FALSE(run(partask::ReadAll));
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_TRUE(prompt.messages[0].contains(QStringLiteral("comunicate")));
    EXPECT_TRUE(prompt.asked.empty());
    EXPECT_EQ(par(1)->val, 42);
    EXPECT_FALSE(comm.IsParInSync(1));
    EXPECT_TRUE(core.log().empty());
}

TEST_F(TaskEnds, AbortWhileTheWorkerWaitsInARequest)
{
    connect();
    // The abort comes from inside a single read, while the worker waits for
    // the GUI thread's answer.
    events.onAfterRead = [&](int ipa) {
        if (ipa == 9)
            runner->Abort();
    };
    EXPECT_FALSE(run(partask::ReadAll));
    EXPECT_TRUE(runner->WasAborted());
    EXPECT_TRUE(runner->IsEnded());
    ASSERT_NE(runner->Task(), nullptr);
    EXPECT_FALSE(runner->Task()->IsRunning()) << "joined before anything is freed";
    runner.reset();
}

TEST_F(TaskEnds, AbortWhileTheUserDecidesAfterABlockFailure)
{
    connect();
    // The first block exchange of the write fails.
    core.addFault(Fault::failNth(1));
    bool lockFree = false;
    // The question is open: the lock must be free for others meanwhile.
    prompt.onAsk = [&] {
        std::thread probe([&] {
            if (comm.Lock().TryLock()) {
                lockFree = true;
                comm.Lock().Unlock();
            }
        });
        probe.join();
    };
    prompt.answers = { partask::Abort };
    EXPECT_FALSE(run(partask::WriteAll));
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_TRUE(prompt.asked[0].startsWith(QStringLiteral("Error writing"))) << prompt.asked[0].toStdString();
    EXPECT_TRUE(lockFree);
    EXPECT_TRUE(runner->WasAborted());
    EXPECT_FALSE(runner->Task()->IsRunning());
}

// The drive goes away after the third parameter: the user is asked, and an
// abort keeps what was read.
class TaskDriveGone : public TaskFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        maxRegs = 0;
        TaskFixture::SetUp();
    }
};

TEST_P(TaskDriveGone, AsksAndKeepsWhatWasRead)
{
    const bool serverStops = GetParam();
    connect();
    const uint16_t port = server.port();
    for (int ipa = 1; ipa <= 8; ++ipa)
        setDrive(ipa, 300 + ipa);
    shortTimeOut();
    events.onAfterRead = [&](int ipa) {
        if (ipa != 3)
            return;
        if (serverStops)
            server.stop();
        else
            core.addFault(Fault::noReply());
    };
    prompt.answers = { partask::Abort };
    EXPECT_FALSE(run(partask::ReadAll));
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_TRUE(prompt.asked[0].contains(QStringLiteral("4"))) << prompt.asked[0].toStdString();
    // The reason follows on a line of its own, with the port.
    const QString reason = prompt.asked[0].section(u'\n', -1);
    EXPECT_TRUE(reason.startsWith(QStringLiteral("127.0.0.1:%1: ").arg(port))) << reason.toStdString();
    if (!serverStops) {
        EXPECT_TRUE(reason.endsWith(QStringLiteral("no reply within the time-out"))) << reason.toStdString();
    }
    EXPECT_EQ(par(1)->val, 301);
    EXPECT_EQ(par(3)->val, 303);
    EXPECT_NE(par(4)->val, 304);
    EXPECT_FALSE(comm.IsParInSync(4));
}

INSTANTIATE_TEST_SUITE_P(ParTask, TaskDriveGone, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "connection_dropped" : "drive_stops_answering"; });

} // namespace
