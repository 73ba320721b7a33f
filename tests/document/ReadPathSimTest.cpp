// The read path against the drive simulator: every data type read (typed
// and VARIANT calls) and shown as text, scaling, the read events and their
// order, block reads with strings and failures, and dropped connections.
#include "ConnectionTestSupport.h"

#include "document/ValuePath.h"

#include <algorithm>
#include <thread>

using namespace conntest;
using ulvek::drivesim::Fault;

namespace {

// One parameter's journey from drive to screen. raw and value differ where scaling applies: ipa 11
// holds 125 and reads as 12.3.
struct ReadRow {
    int ipa;
    int simType;
    double raw; // placed into the drive
    const char* text; // strings: placed into the drive
    double value; // expected value
    const char* shown; // expected value text
};

void PrintTo(const ReadRow& c, std::ostream* os)
{
    *os << "ipa " << c.ipa;
}

// The bool in the tuple chooses between VARIANT and typed calls, so both roads must give the same
// value and text.
class ReadPathTypes : public SimFixture, public ::testing::WithParamInterface<std::tuple<ReadRow, bool>> { };

TEST_P(ReadPathTypes, ReadAndShown)
{
    const auto& [r, sendVariant] = GetParam();
    connect();
    // The texts for ipa 10: its raw value 2 must be shown as "Fast", not as a number.
    host.enums[100].Add(0, QStringLiteral("Off"));
    host.enums[100].Add(2, QStringLiteral("Fast"));
    comm.SetSendVariant(sendVariant);
    DBPARS* p = par(r.ipa);
    ASSERT_NE(p, nullptr);
    // A string4 has a fixed four characters; for the others the record's own length is passed on.
    const int length = p->typePar == PT_STRING4 ? 4 : p->lenStr;
    ASSERT_TRUE(core.setParameter({ r.ipa, r.simType, r.raw, QString::fromUtf8(r.text), length }));
    ASSERT_TRUE(comm.ReadParFromDevice(p));
    // A stringex has its content in the text, so its number is not compared; the shown text covers
    // it.
    if (p->typePar != PT_STRINGEX)
        EXPECT_DOUBLE_EQ(p->val, r.value);
    QString shown;
    ASSERT_TRUE(comm.FormatParValue(p, shown, 0, false));
    EXPECT_EQ(shown, QString::fromUtf8(r.shown));
    EXPECT_TRUE(comm.IsParInSync(r.ipa));
    const auto& shownList = db.VisibleList();
    // The compare state is asked by grid row, not by ipa, so the row is looked up in the visible
    // list first.
    const int row = int(std::find(shownList.begin(), shownList.end(), p) - shownList.begin());
    EXPECT_EQ(comm.GetParCompareState(row, 2), 0) << "in sync: no compare colour";
}

// Fourteen rows times two call styles give 28 tests. For ipa 7 the first letter sits in the lowest
// byte: Q is 0x51 and Z is 0x5A, hence 0x5A51.
INSTANTIATE_TEST_SUITE_P(ReadPath, ReadPathTypes,
    ::testing::Combine(::testing::Values(ReadRow { 1, 1, -42, "", -42, "-42" },
                           ReadRow { 2, 2, -2000000000, "", -2000000000, "-2000000000" },
                           ReadRow { 3, 3, 65535, "", 65535, "65535" },
                           ReadRow { 4, 4, 4294967295.0, "", 4294967295.0, "4294967295" },
                           ReadRow { 5, 5, 2.5, "", 2.5, "2.50" }, ReadRow { 6, 6, 1, "", 1, "1" },
                           ReadRow { 7, 7, 0, "QZ", 0x5A51, "QZ" }, ReadRow { 8, 8, -100, "", -100, "-100" },
                           ReadRow { 9, 9, 200, "", 200, "200" }, ReadRow { 10, 3, 2, "", 2, "Fast" },
                           ReadRow { 11, 1, 125, "", 12.3, "12.3" }, // (125 - 2) / 10
                           ReadRow { 13, 11, 1, "", 1, "1" }, ReadRow { 14, 10, 1, "", 1, "1" },
                           ReadRow { 20, 20, 0, "abc", 0, "abc" }),
        ::testing::Bool()),
    [](const auto& info) {
        // The ipa and the call style make the test name, for example ipa7_variant. GoogleTest
        // wants unique names, so an ipa may appear in only one row.
        return "ipa" + std::to_string(std::get<0>(info.param).ipa)
            + (std::get<1>(info.param) ? "_variant" : "_typed");
    });

class ReadPath : public SimFixture { };

TEST_F(ReadPath, BooleanReadAsFiveIsOne)
{
    connect();
    // Writes the register itself, ipa 6 being at 2 * 6 = 12, so that the drive really answers 5
    // rather than a proper boolean.
    core.setHoldingRegister(2 * 6, 5);
    ASSERT_TRUE(comm.ReadParFromDevice(par(6)));
    EXPECT_EQ(par(6)->val, 1);
}

TEST_F(ReadPath, ScaleZeroReadsRawMinusOffsetAndIsMended)
{
    connect();
    DBPARS* p = par(11);
    // Dividing by this scale is impossible, so only the offset is taken off: 125 - 2 = 123. The
    // record then holds scale 1 for later reads.
    p->scale = 0;
    core.setParameter({ 11, 1, 125, {}, 0 });
    ASSERT_TRUE(comm.ReadParFromDevice(p));
    EXPECT_EQ(p->val, 123);
    EXPECT_EQ(p->scale, 1.0);
}

TEST_F(ReadPath, EventOrderAndAfterReadChange)
{
    connect();
    // Must differ from the 9 in the drive, or the change event would be missing from the first
    // list.
    par(1)->val = 5;
    core.setParameter({ 1, 1, 9, {}, 0 });
    ASSERT_TRUE(comm.ReadParFromDevice(par(1)));
    EXPECT_EQ(events.lines,
        std::vector<std::string>(
            { "OnBeforeReadPar(1)", "OnAfterReadPar(1,9)", "OnAfterReadChangePar(1,9)" }));
    events.lines.clear();
    ASSERT_TRUE(comm.ReadParFromDevice(par(1)));
    EXPECT_EQ(events.lines, std::vector<std::string>({ "OnBeforeReadPar(1)", "OnAfterReadPar(1,9)" }))
        << "no change: no change event";
    // Vetoing the event after the read drops the 11 just fetched, so the record stays at 9, yet
    // the call still reports success.
    events.veto["OnAfterReadPar"] = true; // the script keeps the old value
    core.setParameter({ 1, 1, 11, {}, 0 });
    ASSERT_TRUE(comm.ReadParFromDevice(par(1)));
    EXPECT_EQ(par(1)->val, 9);
}

TEST_F(ReadPath, BeforeReadVetoSucceedsWithoutTouchingTheMark)
{
    connect();
    // The mark is cleared beforehand so that a read that wrongly set it would show.
    comm.SetParInSync(1, false);
    events.veto["OnBeforeReadPar"] = true;
    EXPECT_TRUE(comm.ReadParFromDevice(par(1)));
    EXPECT_FALSE(comm.IsParInSync(1));
    EXPECT_EQ(requests(), 0u);
}

TEST_F(ReadPath, DollarParameterIsNotReadFromTheDrive)
{
    connect();
    double v = 0;
    bool go = true;
    // v starts at 0, so the 4 proves that the call filled it in, and the request count proves that
    // the drive was not asked.
    ASSERT_TRUE(comm.ReadParWithEvents(par(23), v, go));
    EXPECT_EQ(v, 4);
    EXPECT_EQ(requests(), 0u);
    EXPECT_FALSE(comm.FireBeforeReadEvent(par(23)));
}

TEST_F(ReadPath, DroppedConnectionDuringARead)
{
    connect();
    // Set first so that the failed read has a mark to clear.
    comm.SetParInSync(1, true);
    core.addFault(Fault::dropAfter(0));
    EXPECT_FALSE(comm.ReadParFromDevice(par(1)));
    EXPECT_FALSE(comm.IsParInSync(1));
    EXPECT_EQ(events.only({ "OnError" }), std::vector<std::string>({ "OnError(4)" }));
    // PollPar also returns false when nothing has changed, so the result alone does not tell a
    // failure. The device status on the next line does.
    EXPECT_FALSE(comm.PollPar(0));
    EXPECT_FALSE(comm.IsDeviceStatusOk());
    core.clearFaults();
    // A new value is needed for the poll to return true: it reports a change, not merely a
    // successful read.
    core.setParameter({ 1, 1, 33, {}, 0 });
    EXPECT_TRUE(comm.PollPar(0)) << "the next poll reconnects and sees the change";
    EXPECT_TRUE(comm.IsDeviceStatusOk());
    EXPECT_EQ(par(1)->val, 33);
    EXPECT_FALSE(comm.PollPar(0)) << "unchanged and in sync";
}

TEST_F(ReadPath, NoReplyIsAFailedReadWithinTheReadTimeOut)
{
    connect();
    // Keeps the wait for the missing answer short; without it the test would sit out the normal
    // time-out.
    shortTimeOut();
    core.addFault(Fault::noReply());
    EXPECT_FALSE(comm.PollPar(0));
    EXPECT_FALSE(comm.IsDeviceStatusOk());
    core.clearFaults();
}

// There is no connect() here. A read from the drive fails with the same error 4 as a dropped
// connection, while a virtual parameter still gives its own value.
TEST_F(ReadPath, OfflineReadsFailAtOnceWithoutEvents)
{
    EXPECT_FALSE(comm.ReadParFromDevice(par(1)));
    EXPECT_EQ(events.only({ "OnError" }), std::vector<std::string>({ "OnError(4)" }));
    double raw = 0;
    EXPECT_TRUE(comm.ReadParRaw(par(12), raw)) << "a virtual parameter reads its own value";
    EXPECT_EQ(raw, 3);
    EXPECT_TRUE(comm.ReadMultiplePars(nullptr)) << "not connected: nothing to do";
}

TEST_F(ReadPath, BlockReadKeepsStringsAndValues)
{
    connect();
    core.setParameter({ 1, 1, -3, {}, 0 });
    core.setParameter({ 5, 5, 4.5, {}, 0 });
    core.setParameter({ 20, 20, 0, QStringLiteral("blocktxt"), 8 });
    core.setParameter({ 3, 3, 52, {}, 0 });
    // Deliberately out of register order, with the string first and the virtual ipa 12 last. The
    // checks below hold whatever order the caller uses.
    std::vector<DBPARS*> list { par(20), par(5), par(1), par(2), par(3), par(4), par(12) };
    ASSERT_TRUE(comm.ReadMultiplePars(&list));
    EXPECT_EQ(par(1)->val, -3);
    EXPECT_EQ(par(5)->val, 4.5);
    EXPECT_EQ(par(3)->val, 52);
    EXPECT_EQ(RecText(par(20)->valStr), QStringLiteral("blocktxt")) << "a string keeps its text";
    for (int ipa : { 1, 2, 3, 4, 5, 20 })
        EXPECT_TRUE(comm.IsParInSync(ipa)) << ipa;
    // Slots 1 to 5 in one request, the string in another; the virtual
    // parameter not at all.
    size_t reads = 0;
    // Function code 3 is the Modbus read of holding registers; each matching log entry adds one.
    for (const auto& e : core.log())
        reads += e.functionCode() == 3;
    EXPECT_LE(reads, 2u);
}

TEST_F(ReadPath, BlockReadFailureIsNotAStoredZero)
{
    connect();
    // A value other than 0, so that a failed block stored as zeros would be noticed.
    par(5)->val = 1.25;
    comm.SetParInSync(5, true);
    // ipa 5 occupies registers 10 and 11, two from 2 * 5 on, so the fault hits just the one
    // parameter in the list.
    core.addFault(Fault::exception(4, 10, 11)); // the registers of ipa 5
    std::vector<DBPARS*> list { par(5) };
    comm.ReadMultiplePars(&list);
    EXPECT_EQ(par(5)->val, 1.25) << "no value: nothing stored";
    core.clearFaults();
}

// The third argument picks the text: 0 the value, 1 and 2 the lower and upper limit, 3 the
// default. No connection is needed for these.
TEST_F(ReadPath, ValueTextsOfLimitsDefaultsAndNoValue)
{
    DBPARS* p = par(5);
    QString t;
    ASSERT_TRUE(comm.FormatParValue(p, t, 1, false));
    EXPECT_EQ(t, QStringLiteral("0.00"));
    ASSERT_TRUE(comm.FormatParValue(p, t, 2, false));
    EXPECT_EQ(t, QStringLiteral("5.00"));
    ASSERT_TRUE(comm.FormatParValue(p, t, 3, false));
    EXPECT_EQ(t, QStringLiteral("1.50"));
    EXPECT_EQ(RecText(p->defValStr), QStringLiteral("1.50"));
    // The marker for no value gives dashes, and the same text is also left in the record.
    p->val = valuepath::kNoLimit;
    ASSERT_TRUE(comm.FormatParValue(p, t, 0, false));
    EXPECT_EQ(t, QStringLiteral("---"));
    EXPECT_EQ(RecText(p->valStr), QStringLiteral("---"));
    ASSERT_TRUE(comm.FormatParValue(par(2), t, 1, false));
    EXPECT_EQ(t, QStringLiteral("---")) << "no limit text";
    ASSERT_TRUE(comm.FormatParValue(par(6), t, 2, false));
    EXPECT_EQ(t, QStringLiteral("---")) << "booleans have no limits";
    // Takes an ipa, not a row; an unknown one gives an empty string rather than an error.
    EXPECT_EQ(comm.GetParTextValue(1), QStringLiteral("5"));
    EXPECT_EQ(comm.GetParTextValue(999), QString());
    EXPECT_EQ(comm.GetParAsciiText(par(7), 3), QStringLiteral("AB"));
}

// The second argument is the grid column. Column 2 tells whether value and drive are in sync (0 or
// 1), column 3 whether the value differs from the default (0 or 3), and column 7 has no state.
TEST_F(ReadPath, CompareStates)
{
    connect();
    comm.SetParInSync(1, true);
    EXPECT_EQ(comm.GetParCompareState(0, 2), 0);
    comm.SetParInSync(1, false);
    EXPECT_EQ(comm.GetParCompareState(0, 2), 1);
    comm.RefreshParTexts();
    EXPECT_EQ(comm.GetParCompareState(0, 3), 0) << "value equals default";
    // The value is written straight into the record, so the texts are refreshed before the state
    // is asked again.
    par(1)->val = 7;
    comm.RefreshParTexts();
    EXPECT_EQ(comm.GetParCompareState(0, 3), 3);
    EXPECT_EQ(comm.GetParCompareState(13, 3), 0) << "read-only input";
    EXPECT_EQ(comm.GetParCompareState(0, 7), 0);
}

TEST_F(ReadPath, AggregableAfterReadHandlerRunsOncePerBlock)
{
    connect();
    // Both parameters name the same handler, and it is listed as aggregable, so within one block
    // the second call is skipped but still succeeds.
    db.SetParAttributes(1, { { QStringLiteral("onafterread"), QStringLiteral("Agg") } });
    db.SetParAttributes(5, { { QStringLiteral("onafterread"), QStringLiteral("Agg") } });
    db.Options().aggregableEvents[AGG_ONAFTERREAD].insert(QStringLiteral("Agg"));
    comm.ResetBlockEventCounts();
    ASSERT_TRUE(comm.FireReadEvents(par(1), 4, true));
    ASSERT_TRUE(comm.FireReadEvents(par(5), 2, true));
    EXPECT_EQ(events.only({ "OnAfterReadPar" }), std::vector<std::string>({ "OnAfterReadPar(1,4)" }));
    // Starts a new block, in which the handler may run again, now for ipa 5. The event log was not
    // cleared, so the total is two.
    comm.ResetBlockEventCounts();
    ASSERT_TRUE(comm.FireReadEvents(par(5), 2, true));
    EXPECT_EQ(events.only({ "OnAfterReadPar" }).size(), 2u);
}

// ---- the step after a read, whatever the road

// A read of one parameter, the grid's refresh and a block transfer store what
// the drive gave the same way: a boolean read as 5 is 1 (also to the change
// event), a scale of 0 reads as raw - offset and is mended to 1, and a
// parameter that is another's limit moves that limit.
enum class Road { Single, Refresh, Block };

struct RoadRow {
    int ipa;
    int simType;
    double raw; // placed into the drive
    // Must differ from the stored result: PollPar returns true only for a change, and the test
    // expects the change event on each road.
    double before; // the record's value before the read
    bool scaleZero; // the template's scale taken away
    double value; // stored
    const char* why;
};

void PrintTo(const RoadRow& c, std::ostream* os)
{
    *os << c.why;
}

class ReadRoads : public SimFixture, public ::testing::WithParamInterface<std::tuple<RoadRow, Road>> {
protected:
    // ipa 15, the maximum of ipa 16, may go into a block too.
    QByteArray templateText() const override
    {
        // The replacement matches the exact template text. If that text changes, nothing is
        // replaced, and the aggregable assertion in the test stops the ipa 15 rows.
        return QByteArray(kTemplate).replace(
            R"(name="MaxOf16" typepar="unsignedShort" typetarg="unsignedShort" defval="80")",
            R"(name="MaxOf16" typepar="unsignedShort" typetarg="unsignedShort" defval="80" aggregable="true")");
    }
    // Brings the three roads to one bool. The refresh works by row, so the parameter is first
    // found in the visible list.
    bool read(Road road, DBPARS* p)
    {
        switch (road) {
        case Road::Single:
            return comm.ReadParFromDevice(p);
        case Road::Refresh: {
            const auto& shown = db.VisibleList();
            return comm.PollPar(int(std::find(shown.begin(), shown.end(), p) - shown.begin()));
        }
        case Road::Block: {
            const std::vector<DBPARS*> list { p };
            return comm.ReadMultiplePars(&list);
        }
        }
        return false;
    }
};

TEST_P(ReadRoads, StoreTheSame)
{
    const auto& [r, road] = GetParam();
    connect();
    DBPARS* p = par(r.ipa);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->aggregable) << "the block road needs it";
    p->val = r.before;
    if (r.scaleZero)
        p->scale = 0;
    ASSERT_TRUE(core.setParameter({ r.ipa, r.simType, r.raw, {}, 0 }));
    ASSERT_TRUE(read(road, p));
    EXPECT_EQ(p->val, r.value);
    // The twin in the secondary table must receive the same value as the primary record.
    EXPECT_EQ(p->twin->val, r.value);
    EXPECT_TRUE(comm.IsParInSync(r.ipa));
    if (r.scaleZero)
        EXPECT_EQ(p->scale, 1.0) << "a scale of 0 is mended";
    // The block road sends no before-read event while the other two do, so this confirms that the
    // intended road was really used.
    EXPECT_EQ(events.only({ "OnBeforeReadPar" }).empty(), road == Road::Block) << "the road taken";
    // The event must carry the converted value: for the boolean row that is 1, not the 5 the drive
    // sent.
    EXPECT_EQ(events.only({ "OnAfterReadChangePar" }),
        std::vector<std::string>(
            { "OnAfterReadChangePar(" + std::to_string(r.ipa) + "," + RecordingEvents::n(r.value) + ")" }));
    // ipa 16 takes its upper limit from ipa 15, so after the read its limit text must go from 80
    // to 70.
    if (r.ipa == 15) {
        QString t;
        ASSERT_TRUE(comm.FormatParValue(par(16), t, valuekind::Max, false));
        EXPECT_EQ(t, QString::number(r.value)) << "the dependent limit moved";
    }
}

// Three rows over three roads give nine tests.
INSTANTIATE_TEST_SUITE_P(ReadPath, ReadRoads,
    ::testing::Combine(::testing::Values(RoadRow { 6, 6, 5, 0, false, 1, "a boolean read as 5 is 1" },
                           RoadRow { 11, 1, 125, 0, true, 123, "scale 0: raw - offset" },
                           RoadRow { 15, 3, 70, 80, false, 70, "the maximum of ipa 16" }),
        ::testing::Values(Road::Single, Road::Refresh, Road::Block)),
    ([](const auto& info) {
        // Indexed by the enum's number, so the order must follow Road.
        static const char* const roads[] = { "single", "refresh", "block" };
        return "ipa" + std::to_string(std::get<0>(info.param).ipa) + "_"
            + roads[int(std::get<1>(info.param))];
    }));

// The monitor reads into the secondary table on its own thread while the
// GUI thread refreshes the grid (ThreadSanitizer).
TEST_F(ReadPath, MonitorThreadReadsTheSecondaryTable)
{
    connect();
    core.setParameter({ 5, 5, 3.5, {}, 0 });
    std::atomic<bool> stop { false };
    std::thread monitor([&] {
        // The scope is opened inside the thread and lives as long as its loop; its predicate
        // reports when the test wants the work to end.
        CDocComm::WorkerScope scope([&] { return stop.load(); });
        DBPARS* twin = par(5)->twin;
        for (int i = 0; i < 50; ++i) {
            double v = 0;
            bool go = true;
            // A read may fail once stop is set; v is stored only after success, so a failed read
            // leaves the twin as it was.
            if (comm.ReadParWithEvents(twin, v, go)) {
                // Held just for the store, not during the read, so the GUI thread is not blocked
                // while the drive answers.
                std::lock_guard<std::mutex> g(comm.DataMutex());
                twin->val = v;
            }
        }
    });
    for (int i = 0; i < 50; ++i)
        comm.PollPar(4);
    // Set before the join, and the thread must have ended before the value is checked and stop
    // goes out of scope.
    stop = true;
    monitor.join();
    std::lock_guard<std::mutex> g(comm.DataMutex());
    EXPECT_EQ(par(5)->twin->val, 3.5);
}

} // namespace
