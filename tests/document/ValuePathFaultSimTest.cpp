// The drive component against the simulator when exchanges fail: what a read
// of many parameters reads and reports, string4 parameters in blocks, a
// change the drive has not seen and the online refresh, and the messages of
// the grid's cell edits.
#include "ConnectionTestSupport.h"

#include "document/ValuePath.h"
#include "platform/ProgramError.h"

#include <algorithm>

using namespace conntest;
using ulvek::drivesim::Fault;

namespace {

// Keeps the order of the list, so comparing its result with a vector literal also checks the order
// in which parameters were reported.
std::vector<int> IpasOf(const std::vector<DBPARS*>& pars)
{
    std::vector<int> out;
    for (const DBPARS* p : pars)
        out.push_back(p->ipa);
    return out;
}

// Requests of the log whose registers take in `address`.
size_t RequestsTouching(const std::vector<ulvek::drivesim::LogEntry>& log, int address)
{
    // The range is half open: a request at 10 for 2 registers takes in 10 and 11 but not 12. An
    // entry with a negative address is never counted.
    return size_t(std::count_if(log.begin(), log.end(), [&](const auto& e) {
        return e.address() >= 0 && address >= e.address() && address < e.address() + e.quantity();
    }));
}

class ReadMany : public SimFixture {
protected:
    // Slots 1 to 11 lie side by side (one exchange), the string at 20 apart.
    std::vector<DBPARS*> List()
    {
        std::vector<DBPARS*> list;
        // Two separate exchanges are wanted here, so that a fault in the first can leave ipa 20
        // readable.
        for (int ipa : { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 20 })
            list.push_back(par(ipa));
        return list;
    }
    // Every parameter of the list is in sync unless it was reported unread.
    void ExpectMarks(const std::vector<DBPARS*>& list, const std::vector<int>& unread)
    {
        for (const DBPARS* p : list) {
            // The check goes both ways: a reported parameter that is still marked in sync fails,
            // and so does an unreported one that is not.
            const bool reported = std::find(unread.begin(), unread.end(), p->ipa) != unread.end();
            EXPECT_EQ(comm.IsParInSync(p->ipa), !reported) << "ipa " << p->ipa;
        }
    }
};

TEST_F(ReadMany, String4InABlockIsItsFourCharacters)
{
    connect();
    // The drive gets values that differ from those in the records, so a pass shows that the block
    // was really taken apart.
    ASSERT_TRUE(core.setParameter({ 7, 7, 0, QStringLiteral("QZ"), 4 }));
    core.setParameter({ 8, 8, -9, {}, 0 });
    std::vector<DBPARS*> list { par(6), par(7), par(8) };
    CDocComm::ReadReport report;
    ASSERT_TRUE(comm.ReadMultiplePars(&list, &report));
    EXPECT_TRUE(report.unread.empty());
    // The shift binds before the or, so the first character sits in the low byte: 0x51 | 0x5A00 =
    // 0x5A51.
    EXPECT_EQ(par(7)->val, 'Q' | 'Z' << 8);
    EXPECT_EQ(RecText(par(7)->valStr), QStringLiteral("QZ"));
    QString shown;
    ASSERT_TRUE(comm.FormatParValue(par(7), shown, 0, false));
    EXPECT_EQ(shown, QStringLiteral("QZ"));
    EXPECT_TRUE(comm.IsParInSync(7));
    EXPECT_EQ(par(8)->val, -9) << "and its neighbour in the block";
    size_t reads = 0;
    // Function code 3 reads registers. The log is filtered by it, so the three neighbours must
    // have shared a single read request.
    for (const auto& e : core.log())
        reads += e.functionCode() == 3;
    EXPECT_EQ(reads, 1u) << "one exchange";
}

TEST_F(ReadMany, AShownRecipeShowsItsString4Text)
{
    const int id = db.AddRecipe();
    ASSERT_TRUE(db.AddParToRecipe(par(7), id));
    // The text is set on the recipe's item, not on the parameter's record. The last argument of
    // FormatParValue then decides which one column 3 shows: true gives the item's "XY", false the
    // default "AB".
    db.FindRecipeItem(id, 7)->text = QStringLiteral("XY");
    ASSERT_TRUE(db.SelectMenu(id, true));
    QString t;
    ASSERT_TRUE(comm.FormatParValue(par(7), t, 3, true));
    EXPECT_EQ(t, QStringLiteral("XY")) << "the recipe's text, not the default";
    ASSERT_TRUE(comm.FormatParValue(par(7), t, 3, false));
    EXPECT_EQ(t, QStringLiteral("AB"));
}

// One failing exchange and its expected outcome. The unread ipas stand in list order, and the
// request count tells a block that was read again from one that was given up.
struct FaultRow {
    const char* why;
    Fault fault;
    std::vector<int> unread;
    size_t asksOfSlot5; // requests that took in the registers of ipa 5
};

void PrintTo(const FaultRow& c, std::ostream* os)
{
    *os << c.why;
}

class ReadManyFaults : public ReadMany, public ::testing::WithParamInterface<FaultRow> { };

TEST_P(ReadManyFaults, ReadsWhatItCanAndReportsTheRest)
{
    const FaultRow& r = GetParam();
    connect();
    // Only a silent drive makes the read wait out the time-out, so the other rows keep the normal
    // one.
    if (r.fault.kind == ulvek::drivesim::FaultKind::NoReply)
        shortTimeOut(2000); // the other exchanges are answered within it
    const std::vector<DBPARS*> list = List();
    // Added after connect(), so that the fault meets the read and not the setting up of the
    // connection.
    core.addFault(r.fault);
    CDocComm::ReadReport report;
    EXPECT_FALSE(comm.ReadMultiplePars(&list, &report)) << r.why;
    core.clearFaults();
    EXPECT_EQ(IpasOf(report.unread), r.unread) << r.why;
    ExpectMarks(list, r.unread);
    // Registers 10 and 11 belong to ipa 5. A count of 2 is the block and then the single read; 1
    // means the block was not followed by single reads.
    EXPECT_EQ(RequestsTouching(core.log(), 10), r.asksOfSlot5) << r.why;
}

// After an exception the eleven slots are asked singly and only ipa 5 fails again. After silence
// the whole block is given up, yet ipa 20 is still read because its registers lie outside 10 to
// 11. A dropped link ends the reading altogether, so ipa 20 is reported too.
INSTANTIATE_TEST_SUITE_P(Exchanges, ReadManyFaults,
    ::testing::Values(FaultRow { "the drive refuses one slot: its exchange is read again one by one",
                          Fault::exception(2, 10, 11), { 5 }, 2 },
        FaultRow { "a device failure in one slot", Fault::exception(4, 10, 11), { 5 }, 2 },
        FaultRow { "no reply: the exchange is not asked again", Fault::noReply(10, 11),
            { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, 1 },
        FaultRow { "the link is down: nothing is read, all is reported", Fault::dropAfter(0),
            { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 20 }, 1 }),
    [](const auto& info) { return "row" + std::to_string(info.index); });

TEST_F(ReadMany, AnAddressTheBlockCannotCarryCostsOnlyItsParameter)
{
    connect();
    core.setParameter({ 2, 2, 77, {}, 0 });
    // Slot 5 occupies registers 10 and 11, two per slot, so index 40000 would begin at 80000,
    // above the 16-bit limit of 65535.
    par(3)->commAddr.index = 40000; // beyond the register space
    // Compared with the count afterwards, so errors counted before this point do not matter.
    const int programErrors = ProgramErrorCount();
    const std::vector<DBPARS*> list = List();
    CDocComm::ReadReport report;
    EXPECT_FALSE(comm.ReadMultiplePars(&list, &report));
    // The neighbours 2 and 4 must not be lost with it, although the list puts all three side by
    // side.
    EXPECT_EQ(IpasOf(report.unread), std::vector<int> { 3 });
    ExpectMarks(list, { 3 });
    EXPECT_EQ(par(2)->val, 77);
    EXPECT_EQ(ProgramErrorCount(), programErrors) << "a template's address is no program error";
}

TEST_F(ReadMany, NothingToReportWhenAllIsRead)
{
    connect();
    const std::vector<DBPARS*> list = List();
    CDocComm::ReadReport report;
    report.unread.push_back(par(1)); // a report is filled anew
    EXPECT_TRUE(comm.ReadMultiplePars(&list, &report));
    EXPECT_TRUE(report.unread.empty());
    ExpectMarks(list, {});
}

TEST_F(ReadMany, MessageCountsAndNamesTheFirstThree)
{
    CDocComm::ReadReport report;
    // The report is filled by hand, since the message depends on the report alone and needs no
    // drive. Up to three names are written out; with five unread the count still says 5 and an
    // ellipsis stands for the rest.
    report.unread = { par(1), par(2) };
    EXPECT_EQ(comm.UnreadMessage(report),
        QStringLiteral("2 parameter(s) could not be read from the drive and are not in sync:\nShort, Int"));
    report.unread = { par(1), par(2), par(3), par(4), par(5) };
    EXPECT_EQ(comm.UnreadMessage(report),
        QStringLiteral("5 parameter(s) could not be read from the drive and are not in sync:\nShort, Int, "
                       "UShort, ..."));
}

// ---------------------------------------------------------------- a change the drive has not seen

class ChangedHere : public SimFixture { };

TEST_F(ChangedHere, TheRefreshLeavesItUntilItIsReadOrWritten)
{
    connect();
    // The drive holds 9 while the record gets 40, so a refresh that overwrote the local change
    // would show at once.
    core.setParameter({ 1, 1, 9, {}, 0 });
    // Changed here, not written (offline editing).
    ASSERT_EQ(comm.SetParValue(par(1), 40, true, false), CDocComm::Stored);
    // Two marks are kept: not in sync, and changed here. The second is what makes PollPar pass the
    // row over.
    EXPECT_TRUE(comm.IsParChangedHere(1));
    EXPECT_FALSE(comm.IsParInSync(1));
    EXPECT_FALSE(comm.PollPar(0)) << "row 0 is ipa 1";
    EXPECT_EQ(par(1)->val, 40);

    // A failed read does not undo it either.
    core.addFault(Fault::dropAfter(0));
    // The failed read is of another parameter, and the next line marks ipa 1 as not in sync.
    // Neither may clear its changed mark.
    EXPECT_FALSE(comm.ReadParFromDevice(par(2)));
    comm.SetParInSync(1, false);
    // The link must work again before the next PollPar, otherwise its false could come from the
    // fault and not from the mark.
    core.clearFaults();
    EXPECT_TRUE(comm.IsParChangedHere(1));
    EXPECT_FALSE(comm.PollPar(0));
    EXPECT_EQ(par(1)->val, 40);

    // The user reads it: the drive's value, in sync, refreshed again.
    ASSERT_TRUE(comm.ReadParFromDevice(par(1)));
    EXPECT_EQ(par(1)->val, 9);
    EXPECT_FALSE(comm.IsParChangedHere(1));
    EXPECT_TRUE(comm.IsParInSync(1));
    // With the mark gone, a new value on the drive must reach the record through the refresh
    // alone.
    core.setParameter({ 1, 1, 11, {}, 0 });
    EXPECT_TRUE(comm.PollPar(0));
    EXPECT_EQ(par(1)->val, 11);
}

TEST_F(ChangedHere, AWriteEndsItAFailedWriteKeepsIt)
{
    connect();
    shortTimeOut();
    core.addFault(Fault::noReply());
    EXPECT_EQ(comm.SetParValue(par(1), 30, true, true), CDocComm::WriteFailed);
    core.clearFaults();
    // The short time-out served the silent drive only; the write that follows is meant to be
    // answered.
    ASSERT_TRUE(comm.GetDeviceMng()->SetTimeOut(5000));
    EXPECT_TRUE(comm.IsParChangedHere(1));
    EXPECT_EQ(*core.parameterNumber(1, 1), 5) << "nothing landed";
    EXPECT_EQ(comm.SetParValue(par(1), 31, true, true), CDocComm::Stored);
    EXPECT_EQ(*core.parameterNumber(1, 1), 31);
    EXPECT_FALSE(comm.IsParChangedHere(1));
    EXPECT_TRUE(comm.IsParInSync(1));
}

TEST_F(ChangedHere, ValuesThatNeverGoToTheDriveAreNoPendingChange)
{
    connect();
    // The third argument of SetParValue asks for the limit check, the fourth for the write to the
    // drive. Only a parameter that could be written can have a write pending.
    ASSERT_EQ(comm.SetParValue(par(12), 7, true, false), CDocComm::Stored); // virtual
    EXPECT_FALSE(comm.IsParChangedHere(12));
    ASSERT_EQ(comm.SetParValue(par(14), 0, false, false), CDocComm::Stored); // read-only input
    EXPECT_FALSE(comm.IsParChangedHere(14));
    ASSERT_EQ(comm.SetParValue(par(1), 3, true, false), CDocComm::Stored);
    // Drops the changed marks along with the sync marks, so edits of the previous document do not
    // block the refresh after a load.
    comm.ClearInSync(); // a new load
    EXPECT_FALSE(comm.IsParChangedHere(1));
}

// ---------------------------------------------------------------- messages of the cell edits

class CellEdits : public SimFixture {
protected:
    // Texts of one hint code in the order they came, so index 0 is the earliest.
    std::vector<QString> Hinted(int code) const
    {
        std::vector<QString> out;
        for (const auto& h : host.hints)
            if (h.code == code)
                out.push_back(h.text);
        return out;
    }
};

TEST_F(CellEdits, TextThatIsNoValueIsToldNotTaken)
{
    // Row 4 is "Float" (%.2f), row 2 "UShort".
    for (const char* typed : { "abc", "12abc", "12,5", " " }) {
        // Cleared in each round, so that the count of one belongs to this text alone.
        host.hints.clear();
        // SetCellText answers 0 when the text is not taken and 1 when it is. Rows count from 0, so
        // row 4 is ipa 5.
        EXPECT_EQ(comm.SetCellText(4, 2, QString::fromUtf8(typed)), 0) << typed;
        const std::vector<QString> warnings = Hinted(HINT_VALUE_WARNING);
        ASSERT_EQ(warnings.size(), 1u) << typed;
        EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("Parameter Float   (IPA 5) :\n")))
            << qPrintable(warnings[0]);
        EXPECT_TRUE(warnings[0].contains(QStringLiteral("a number with a point"))) << qPrintable(warnings[0]);
        // Nothing is taken in part: "12abc" must not leave 12 behind.
        EXPECT_EQ(par(5)->val, 1.5);
    }
    host.hints.clear();
    EXPECT_EQ(comm.SetCellText(2, 2, QStringLiteral("1.2.3")), 0);
    ASSERT_EQ(Hinted(HINT_VALUE_WARNING).size(), 1u);
    EXPECT_TRUE(
        Hinted(HINT_VALUE_WARNING)[0].contains(QStringLiteral("a whole number in digits, for example 1500")));

    // A field left as it showed is no edit, and no message.
    par(5)->val = valuepath::kNoLimit;
    host.hints.clear();
    EXPECT_EQ(comm.SetCellText(4, 2, QStringLiteral("---")), 0);
    EXPECT_TRUE(host.hints.empty());
}

TEST_F(CellEdits, WriteToADriveThatDoesNotAnswerIsTold)
{
    connect();
    // Online mode makes a cell edit go to the drive at once, which is what has to fail here.
    ASSERT_TRUE(comm.SetOnLineMode(true));
    host.hints.clear();
    shortTimeOut();
    core.addFault(Fault::noReply());
    // The answer is 1 although the write fails, because the edit itself was taken into the record.
    // The failure is told through the hint.
    EXPECT_EQ(comm.SetCellText(4, 2, QStringLiteral("2.5")), 1);
    EXPECT_EQ(comm.SetCellValue(9, 2, 2), 1); // "Mode"
    core.clearFaults();
    const std::vector<QString> errors = Hinted(HINT_COMM_ERROR_TEXT);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0],
        QStringLiteral(
            "Parameter Float   (IPA 5) :\nValue not written to the drive: no reply within the time-out"));
    EXPECT_TRUE(errors[1].startsWith(QStringLiteral("Parameter Mode   (IPA 10)"))) << qPrintable(errors[1]);
    EXPECT_EQ(par(5)->val, 2.5) << "kept, not in sync";
    EXPECT_TRUE(comm.IsParChangedHere(5));
    // Record and drive now differ, 2.5 against 1.5, which is the state the changed mark stands
    // for.
    EXPECT_EQ(*core.parameterNumber(5, 5), 1.5);
}

// ---------------------------------------------------------------- accepted forms

struct FormRow {
    int typePar;
    const char* form;
    // The text the cell shows now, used as the example where it fits the type.
    const char* shown;
    const char* accepted;
};

void PrintTo(const FormRow& c, std::ostream* os)
{
    *os << "typePar " << c.typePar << " \"" << c.form << "\"";
}

class AcceptedForms : public ::testing::TestWithParam<FormRow> { };

TEST_P(AcceptedForms, NamedWithAnExample)
{
    const FormRow& r = GetParam();
    EXPECT_EQ(valuepath::AcceptedForm(r.typePar, QString::fromUtf8(r.form), QString::fromUtf8(r.shown)),
        QString::fromUtf8(r.accepted));
}

// The shown text serves as the example if it is a number; "---" falls back to a sample put through
// the format, 12.50 with "%.2f" and 12.5 with none. A hexadecimal format changes the wording, a
// unit in the format stays in the example, and a string4 names only its length.
INSTANTIATE_TEST_SUITE_P(ValuePath, AcceptedForms,
    ::testing::Values(FormRow { 5, "%.2f", "12.50",
                          "a number with a point as the decimal sign, no grouping, for example 12.50" },
        FormRow {
            5, "%.2f", "---", "a number with a point as the decimal sign, no grouping, for example 12.50" },
        FormRow { 5, "", "", "a number with a point as the decimal sign, no grouping, for example 12.5" },
        FormRow { 3, "%d", "600", "a whole number in digits, for example 600" },
        FormRow { 3, "0x%04X", "", "a hexadecimal number, for example 0x001F" },
        FormRow { 1, "%d s", "5 s", "a whole number in digits, for example 5 s" },
        FormRow { 7, "", "rpm", "up to four characters" }));

} // namespace
