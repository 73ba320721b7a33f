// The document's page data interface against the drive simulator: reads in
// every state of the connection (each leaving the lock free and the reply
// time-out as it was), value texts and types, the write list and the bulk
// script events.
#include "PagesTestSupport.h"

#include <clocale>
#include <future>
#include <thread>

using namespace pagestest;
using ulvek::drivesim::Fault;

namespace {

class PageData : public PageFixture { };

// One case of the ReadParam table. A null before is skipped, and silentDrive comes last with a
// default so that rows for an answering drive can leave it out.
struct ReadRow {
    const char* name;
    bool connected;
    int ipa;
    std::function<void(PageData&)> before; // runs before the read
    bool ok;
    const char* text;
    int requests; // drive reads the call made
    int error; // -1: not looked at
    bool silentDrive = false; // the drive stays silent: a short time-out
};

void PrintTo(const ReadRow& r, std::ostream* os)
{
    *os << r.name;
}

class PageDataRead : public PageData, public ::testing::WithParamInterface<ReadRow> { };

// The order matters: connect, shorten the time-out, note it, run the row's preparation, clear the
// log, then read. Noting the time-out after shortTimeOut means the final comparison is with the
// value in force when the read began, not the one the connection started with.
TEST_P(PageDataRead, ReadParamLeavesLockAndTimeOutAsTheyWere)
{
    const ReadRow& r = GetParam();
    if (r.connected)
        connect();
    if (r.silentDrive)
        shortTimeOut();
    int timeOut = -1;
    if (CDeviceMng* dev = doc.GetDeviceMng())
        timeOut = dev->GetTimeOut();
    if (r.before)
        r.before(*this);
    // Drops the requests made by connect and before, so that reads() counts those of the call
    // under test alone.
    core.clearLog();
    // The marker shows whether ReadParam wrote its output: the offline and unknown parameter rows
    // expect it back unchanged, while the read refused after a time-out expects "#####".
    QString text = QStringLiteral("untouched");
    int error = -1;
    EXPECT_EQ(data.ReadParam(r.ipa, text, false, error), r.ok);
    EXPECT_EQ(text, QString::fromUtf8(r.text));
    EXPECT_EQ(reads(), r.requests);
    if (r.error != -1) {
        EXPECT_EQ(error, r.error);
    }
    EXPECT_FALSE(doc.CommLock().IsLocked());
    if (CDeviceMng* dev = doc.GetDeviceMng()) {
        EXPECT_EQ(dev->GetTimeOut(), timeOut);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, PageDataRead,
    ::testing::Values(ReadRow { "offline", false, 1, {}, false, "untouched", 0, -1 },
        ReadRow { "unknown_ipa", true, 77, {}, false, "untouched", 0, -1 },
        ReadRow { "short", true, 1, [](PageData& t) { t.setDrive(1, 1, -42); }, true, "-42.000000", 1, 0 },
        ReadRow { "string", true, 7,
            [](PageData& t) {
                // setDrive passes a number with an empty text, so a string value has to go to the
                // core directly.
                ASSERT_TRUE(t.core.setParameter({ 7, 20, 0, QStringLiteral("pump"), 8 }));
            },
            true, "pump", 1, 0 },
        // A drive that did not answer is not asked again from a page.
        ReadRow { "after_timeout_no_request", true, 1,
            [](PageData& t) {
                // This read of parameter 2 runs into the shortened time-out and leaves the
                // connection in the state that the row is about.
                t.core.addFault(Fault::noReply());
                QString s;
                int e = 0;
                EXPECT_FALSE(t.data.ReadParam(2, s, false, e));
                // Taken by the drive, on a loaded machine perhaps only after
                // the read gave up: it is not counted with the read below.
                EXPECT_TRUE(t.core.waitForLog(1, 5000));
                // With the fault gone the drive would answer again, so a failure with 0 requests
                // shows that the read was held back before reaching it.
                t.core.clearFaults();
            },
            false, "#####", 0, CDeviceMng::ErrTimeout, true },
        // A drive exception for one parameter says nothing of the others.
        ReadRow { "after_exception_reads", true, 1,
            [](PageData& t) {
                // Index i lives at registers 2i and 2i+1, so 4 and 5 are parameter 2, and
                // parameter 1 at 2 and 3 is not touched by the fault.
                t.core.addFault(Fault::exception(2, 4, 5));
                QString s;
                int e = 0;
                EXPECT_FALSE(t.data.ReadParam(2, s, false, e));
                t.core.clearFaults();
                t.setDrive(1, 1, 9);
            },
            true, "9.000000", 1, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

// A German locale writes a decimal comma. Both the C library's locale and Qt's default are
// switched, so a conversion through either would give "2,500000" and fail.
TEST_F(PageData, ReadTextIsInCNotationWhateverTheLocale)
{
    connect();
    setDrive(5, 5, 2.5);
    // Copied into a string because the buffer setlocale returns may be overwritten by the next
    // setlocale call.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "locale de_DE.UTF-8 is not installed";
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QString text;
    int error = 0;
    const bool ok = data.ReadParam(5, text, false, error);
    // Both settings are process-wide, so they are reset before the checks and later tests do not
    // run under the German ones.
    std::setlocale(LC_ALL, saved.c_str());
    QLocale::setDefault(QLocale::c());
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, QStringLiteral("2.500000"));
}

// The worker keeps the lock for the whole read. The fixture set the interactive wait to 200 ms,
// after which ReadParam must give up with the busy error and without a drive request.
TEST_F(PageData, ReadWaitsTheInteractiveBoundThenReportsDriveBusy)
{
    connect();
    std::promise<void> held;
    std::promise<void> release;
    std::thread worker([&] {
        doc.CommLock().Lock(1000);
        held.set_value();
        release.get_future().wait();
        doc.CommLock().Unlock();
    });
    // Without this wait the read could start before the worker has the lock, and would then
    // succeed.
    held.get_future().wait();
    QString text;
    int error = 0;
    EXPECT_FALSE(data.ReadParam(1, text, false, error));
    // Must come before the join, as the worker unlocks and ends only once it is released.
    release.set_value();
    worker.join();
    EXPECT_EQ(error, CDriveSession::kErrDriveBusy);
    EXPECT_EQ(reads(), 0);
}

struct TextRow {
    const char* name;
    int ipa;
    double value;
    bool formatted;
    const char* text;
    int type;
};

void PrintTo(const TextRow& r, std::ostream* os)
{
    *os << r.name;
}

class PageDataText : public PageData, public ::testing::WithParamInterface<TextRow> { };

TEST_P(PageDataText, ConfigurationTextAndType)
{
    const TextRow& r = GetParam();
    // Sets the value in the document's database without a connection, so the text and type come
    // from the configuration and not from a drive read.
    doc.GetParDatabase().GetParByIpa(r.ipa)->val = r.value;
    QString text;
    ASSERT_TRUE(data.GetParText(r.ipa, text, r.formatted));
    EXPECT_EQ(text, QString::fromUtf8(r.text));
    EXPECT_EQ(data.GetParType(r.ipa), r.type);
}

// For value 3 the parameter's form "Mode %d" gives "Mode 3", while the formatted text is the enum
// entry "Fast". The type follows the target: unsignedShort gives W for parameter 4, int gives L
// for 13, though both are enums.
INSTANTIATE_TEST_SUITE_P(Parameters, PageDataText,
    ::testing::Values(TextRow { "enum_format_with_number", 4, 3, false, "Mode 3", BIND_TYPE_W },
        TextRow { "enum_formatted_is_its_text", 4, 3, true, "Fast", BIND_TYPE_W },
        TextRow { "enum_of_int_target", 13, 0, false, "0", BIND_TYPE_L },
        TextRow { "boolean", 12, 1, false, "1", BIND_TYPE_B },
        TextRow { "float_display_format", 5, 2.5, false, "2.50", BIND_TYPE_F }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageData, UnknownParametersAnswerNothing)
{
    QString text = QStringLiteral("kept");
    EXPECT_FALSE(data.GetParText(99, text));
    EXPECT_EQ(text, QStringLiteral("kept"));
    EXPECT_EQ(data.GetParType(99), 0);
    EXPECT_EQ(data.GetIpaFromAlias(QStringLiteral("nothing")), -1);
    EXPECT_EQ(data.GetIpaFromAlias(QStringLiteral("speed_ref")), 1) << "aliases in any case";
    EXPECT_EQ(data.GetIpaFromAlias(QStringLiteral("Gain")), 5) << "then parameter names";
    std::vector<uint32_t> values;
    QStringList texts;
    EXPECT_FALSE(data.LoadValueList(1, values, texts)) << "not enumerated";
    ASSERT_TRUE(data.LoadValueList(4, values, texts));
    // The enum has no entry for 2, so a value is not its own index: 3 stands at index 2, beside
    // "Fast".
    EXPECT_EQ(values, (std::vector<uint32_t> { 0, 1, 3 }));
    EXPECT_EQ(texts, (QStringList { "Off", "Slow", "Fast" }));
}

TEST_F(PageData, WriteListIsTheSequenceThenTheTable)
{
    // The leftover 42 shows that the list is replaced, not appended to: the first entry must be 5
    // and the count the template's 13 parameters.
    std::vector<int> list { 42 };
    ASSERT_EQ(data.GetWriteList(list), 13);
    // Write order 1 is parameter 5 and 2 is parameter 1; the others follow in table order.
    // Parameter 5 must not come up again at its place in the table.
    EXPECT_EQ(std::vector<int>(list.begin(), list.begin() + 4), (std::vector<int> { 5, 1, 2, 3 }));
    EXPECT_EQ(std::count(list.begin(), list.end(), 5), 1);
}

TEST_F(PageData, BulkEventsAndTheirVeto)
{
    struct PendingEvents : IValueScriptEvents {
        int pending = 0;
        std::vector<int> errors;
        // Hands the code over and resets it to 0, so one pending error is reported once.
        int TakePendingError() override { return std::exchange(pending, 0); }
        bool OnError(int code) override
        {
            errors.push_back(code);
            return true;
        }
    } events;
    doc.Comm().SetScriptEvents(&events);
    // Codes outside the known events fail before the scripting host is called, which is why the
    // recorded lines at the end hold just the two valid events.
    EXPECT_EQ(data.FireBulkEvent(10, nullptr, true), bulkresult::Failed);
    EXPECT_EQ(data.FireBulkEvent(-1, nullptr, true), bulkresult::Failed);
    bool go = true;
    EXPECT_EQ(data.FireBulkEvent(bulkevent::BeforeReadAll, &go, false), bulkresult::Ok);
    EXPECT_TRUE(go);
    EXPECT_TRUE(events.errors.empty());
    // A vetoing script with a pending error raises it.
    bulk.vetoCode = bulkevent::BeforeWriteAll;
    events.pending = 17;
    go = true;
    // A veto is not a failure: the result stays Ok and the refusal comes back through go.
    EXPECT_EQ(data.FireBulkEvent(bulkevent::BeforeWriteAll, &go, false), bulkresult::Ok);
    EXPECT_FALSE(go);
    EXPECT_EQ(events.errors, std::vector<int> { 17 });
    EXPECT_EQ(bulk.lines, (std::vector<std::string> { "OnBeforeReadAll", "OnBeforeWriteAll" }));
    // Without a scripting host nothing runs, and that is no failure.
    data.SetPageScriptEvents(nullptr);
    EXPECT_EQ(data.FireBulkEvent(bulkevent::AfterReadAll, nullptr, true), bulkresult::NoHandler);
    // The local events object dies with this test while the document lives on and still raises
    // events in its destructor, so the fixture's recorder is put back.
    doc.Comm().SetScriptEvents(&valueEvents);
}

} // namespace
