// The write path against the drive simulator: every data type written and
// read back (typed and VARIANT calls), limits, forcing and refusal, dynamic
// limits, scaling, the event order, and what never reaches the drive.
#include "ConnectionTestSupport.h"

#include "document/ValuePath.h"

#include <cmath>
#include <limits>

using namespace conntest;
using ulvek::drivesim::Fault;

namespace {

// The value set and the raw value are kept apart because scaling makes them differ, and ipa and
// simType because the simulator may lay a parameter out under another type, as for ipa 10.
struct TypeRow {
    int ipa;
    double value; // the value set (for strings: ignored)
    // An empty text selects the numeric branch of the test, so a string row must have at least one
    // character.
    const char* text; // string parameters: the text set
    int simType; // how the simulator lays the parameter out
    double raw; // what the drive must hold afterwards
};

void PrintTo(const TypeRow& c, std::ostream* os)
{
    *os << "ipa " << c.ipa;
}

// Each row is combined with both settings of SetSendVariant, so the 13 rows give 26 tests.
class WritePathTypes : public SimFixture, public ::testing::WithParamInterface<std::tuple<TypeRow, bool>> { };

TEST_P(WritePathTypes, WrittenAndReadBack)
{
    const auto& [r, sendVariant] = GetParam();
    connect();
    comm.SetSendVariant(sendVariant);
    DBPARS* p = par(r.ipa);
    ASSERT_NE(p, nullptr);
    if (*r.text) {
        ASSERT_TRUE(comm.SetParFromText(p, QString::fromUtf8(r.text)));
        // For a string the number passed is just the record's own value; what has to arrive on the
        // drive is the text set before.
        ASSERT_EQ(comm.SetParValue(p, p->val, true, true), CDocComm::Stored);
        // A string4 has a fixed length of four characters, while other strings carry their length
        // in the record.
        const int len = p->typePar == PT_STRING4 ? 4 : p->lenStr;
        EXPECT_EQ(core.parameterText(r.ipa, r.simType, len), QString::fromUtf8(r.text));
        // Spoils the local text, so that only a real read from the drive can bring the expected
        // one back.
        SetRecText(p->valStr, QStringLiteral("changed"));
        ASSERT_TRUE(comm.ReadParFromDevice(p));
        EXPECT_EQ(RecText(p->valStr), QString::fromUtf8(r.text));
    } else {
        ASSERT_EQ(comm.SetParValue(p, r.value, true, true), CDocComm::Stored) << p->typePar;
        // Compared with the raw value, since the drive knows nothing of the scaling: 12.3 set must
        // be 125 there.
        EXPECT_EQ(core.parameterNumber(r.ipa, r.simType), r.raw);
        p->val = -12345; // the read-back must bring the drive's value
        ASSERT_TRUE(comm.ReadParFromDevice(p));
        EXPECT_DOUBLE_EQ(p->val, r.value);
        // A read fills the twin record as well as the record it was asked for.
        EXPECT_DOUBLE_EQ(p->twin->val, r.value);
    }
    EXPECT_TRUE(comm.IsParInSync(r.ipa));
    EXPECT_TRUE(comm.IsWritten());
}

// Most integer rows sit at or near an end of their type, where a wrong width or sign would show:
// 65535 read as a signed short would be -1, and 255 as a signed byte also -1.
INSTANTIATE_TEST_SUITE_P(WritePath, WritePathTypes,
    ::testing::Combine(
        ::testing::Values(TypeRow { 1, -42, "", 1, -42 }, TypeRow { 2, -2000000000, "", 2, -2000000000 },
            TypeRow { 3, 65535, "", 3, 65535 }, TypeRow { 4, 4294967295.0, "", 4, 4294967295.0 },
            TypeRow { 5, 2.25, "", 5, 2.25 }, TypeRow { 6, 1, "", 6, 1 }, TypeRow { 8, -128, "", 8, -128 },
            TypeRow { 9, 255, "", 9, 255 }, TypeRow { 10, 2, "", 3, 2 },
            TypeRow { 11, 12.3, "", 1, 125 }, // scaled: 10 x 12.3 + 2
            TypeRow { 13, 1, "", 11, 1 }, // a coil
            TypeRow { 7, 0, "XY", 7, 0 }, TypeRow { 20, 0, "new text", 20, 0 }),
        ::testing::Bool()),
    [](const auto& info) {
        // Named by ipa and call kind, which keeps the names unique and free of the signs and
        // points that the values contain.
        return "ipa" + std::to_string(std::get<0>(info.param).ipa)
            + (std::get<1>(info.param) ? "_variant" : "_typed");
    });

class WritePath : public SimFixture { };

TEST_F(WritePath, EventOrderOfAnOnlineChange)
{
    connect();
    ASSERT_EQ(comm.SetParValue(par(5), 2.5, true, true), CDocComm::Stored);
    // The whole list is compared, so an extra event fails as well as a missing one. The write is
    // followed by a read-back, and OnAfterChangeValue comes only when both are done.
    EXPECT_EQ(events.lines,
        std::vector<std::string>(
            { "OnChangeValue(5,2.5)", "OnBeforeWritePar(5,2.5)", "OnAfterWritePar(5,2.5)",
                "OnBeforeReadPar(5)", "OnAfterReadPar(5,2.5)", "OnAfterChangeValue(5,2.5)" }));
    EXPECT_GT(host.modified, 0);
}

TEST_F(WritePath, OutOfRangeIsRefusedWithErrorFive)
{
    connect();
    DBPARS* p = par(5); // 0 .. 5, "%.2f"
    p->val = 1.5;
    comm.BeginForcedValues();
    // Forcing is not switched on here, so 7 against a maximum of 5 is refused and not brought down
    // to 5, even inside a block.
    EXPECT_EQ(comm.SetParValue(p, 7, true, true), CDocComm::Refused);
    comm.EndForcedValues();
    EXPECT_EQ(p->val, 1.5) << "nothing stored";
    EXPECT_EQ(requests(), 0u) << "nothing sent";
    ASSERT_EQ(host.count(HINT_VALUE_WARNING), 1);
    // The limits in the message go through the parameter's own format, hence 0.00 and 5.00.
    EXPECT_EQ(host.hints[0].text,
        QStringLiteral("Parameter Float   (IPA 5) :\nValue is out of range\nmin : 0.00 - max : 5.00"));
    EXPECT_EQ(events.lines, std::vector<std::string>({ "OnError(5)" }));
}

TEST_F(WritePath, ToleranceOfForceIntoLimits)
{
    connect();
    // The last digit of "%.2f" is 0.01 and half of it 0.005, so 5.004 still passes a maximum of 5
    // while 5.006 does not.
    db.Options().forceIntoLimits = true; // half a digit of "%.2f"
    EXPECT_EQ(comm.SetParValue(par(5), 5.004, true, false), CDocComm::Stored);
    EXPECT_EQ(comm.SetParValue(par(5), 5.006, true, false), CDocComm::Refused);
}

TEST_F(WritePath, ForcedValuesAreListedOnceAtTheEndOfTheBlock)
{
    connect();
    comm.SetForceIntoLimits(true);
    comm.BeginForcedValues();
    comm.BeginForcedValues(); // blocks nest
    // Stored means accepted, not unchanged: 9 becomes the maximum 5, and below -500 becomes the
    // minimum -100.
    EXPECT_EQ(comm.SetParValue(par(5), 9, true, false), CDocComm::Stored);
    EXPECT_EQ(comm.SetParValue(par(1), -500, true, false), CDocComm::Stored);
    comm.EndForcedValues();
    EXPECT_TRUE(host.boxes.empty()) << "not before the outermost block ends";
    comm.EndForcedValues();
    EXPECT_EQ(par(5)->val, 5);
    EXPECT_EQ(par(1)->val, -100);
    ASSERT_EQ(host.boxes.size(), 1u);
    // One box lists both values in the order they were forced.
    EXPECT_EQ(host.boxes[0],
        QStringLiteral("Parameter 5 Float forced below max value: 5.00\nParameter 1 Short forced above min "
                       "value: -100\n"));
    EXPECT_TRUE(comm.ForcedValues().empty());
}

TEST_F(WritePath, UnmatchedEndOfBlockStopsNothing)
{
    connect();
    comm.SetForceIntoLimits(true);
    // The depth must not go below 0. At -2 the next begin would reach only -1, its end would not
    // come back to 0, and the outermost block could no longer be recognised.
    comm.EndForcedValues(); // an automation client ends a block it never began
    comm.EndForcedValues();
    EXPECT_EQ(comm.ChangeBlockDepth(), 0);
    comm.BeginForcedValues();
    comm.SetParValue(par(5), 9, true, false);
    comm.EndForcedValues();
    EXPECT_EQ(host.boxes.size(), 1u) << "the forced-values message still comes";
}

TEST_F(WritePath, TypeRangeBoundsMissingLimits)
{
    connect();
    // A signed byte ends at 127, so 128 is refused by the type alone. In the same way -1 is below
    // an unsigned short and 65535 is its last value.
    EXPECT_EQ(comm.SetParValue(par(8), 128, true, false), CDocComm::Refused) << "byte without limits";
    EXPECT_EQ(comm.SetParValue(par(3), -1, true, false), CDocComm::Refused);
    EXPECT_EQ(comm.SetParValue(par(3), 65535, true, false), CDocComm::Stored);
}

TEST_F(WritePath, NonFiniteValuesNeverPassOrReachTheDrive)
{
    connect();
    // Every ordered comparison with NaN is false, so a plain test for below minimum or above
    // maximum would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double before = par(5)->val;
    EXPECT_EQ(comm.SetParValue(par(5), nan, true, true), CDocComm::Refused);
    EXPECT_EQ(
        comm.SetParValue(par(5), std::numeric_limits<double>::infinity(), false, true), CDocComm::Refused)
        << "even without a limit check";
    // The marker for "no limit" is not a value to set, and it is refused with the limit check off
    // too.
    EXPECT_EQ(comm.SetParValue(par(1), valuepath::kNoLimit, false, true), CDocComm::Refused);
    Variant v(nan);
    EXPECT_FALSE(comm.WriteParam(5, v, true));
    EXPECT_FALSE(comm.SetParFromText(par(5), QStringLiteral("nan")));
    EXPECT_FALSE(comm.SetParFromText(par(5), QStringLiteral("inf")));
    // Beyond the largest double, about 1.8e308, so the digits look like a number but do not give a
    // finite one.
    EXPECT_FALSE(comm.SetParFromText(par(5), QStringLiteral("1e999")));
    EXPECT_EQ(par(5)->val, before);
    EXPECT_EQ(requests(), 0u);
}

TEST_F(WritePath, RawValueThatDoesNotFitTheDriveTypeIsRefused)
{
    connect();
    // "Big" is a short scaled by 1000: 100 would be raw 100000, whose low
    // 16 bits (-31072) must never reach the drive.
    const double onDrive = *core.parameterNumber(22, 1);
    // WriteFailed and not Refused: 100 passes as a value, and the failure comes only when it is
    // scaled for the drive. It comes before a request is made, as the count below shows.
    EXPECT_EQ(comm.SetParValue(par(22), 100, true, true), CDocComm::WriteFailed);
    EXPECT_EQ(*core.parameterNumber(22, 1), onDrive);
    EXPECT_EQ(requests(), 0u);
    EXPECT_EQ(events.only({ "OnError" }), std::vector<std::string>({ "OnError(5)" }));
}

TEST_F(WritePath, VirtualParameterIsNotWritten)
{
    connect();
    comm.SetOnLineMode(true);
    // Even in online mode a virtual parameter is only stored: the edit is taken, nothing is sent
    // and no error is raised.
    EXPECT_EQ(comm.SetCellText(11, 2, QStringLiteral("7.5")), 1); // row 11: "Virtual"
    EXPECT_EQ(par(12)->val, 7.5);
    EXPECT_EQ(requests(), 0u);
    EXPECT_TRUE(events.only({ "OnError", "ManageCommErr" }).empty());
}

TEST_F(WritePath, DefaultValueIsWhatIsSent)
{
    connect();
    DBPARS* p = par(3);
    // Present value and default are made different, so the drive's content tells which of them was
    // sent.
    p->val = 7;
    p->defVal = 1234;
    bool out = false;
    ASSERT_TRUE(comm.WritePar(p, out, true));
    EXPECT_EQ(*core.parameterNumber(3, 3), 1234) << "the default, not the present value";
    // The typed call is a separate way to the drive and must choose the default as well; the new
    // default 4321 tells this write from the first.
    comm.SetSendVariant(false);
    p->defVal = 4321;
    ASSERT_TRUE(comm.WritePar(p, out, true));
    EXPECT_EQ(*core.parameterNumber(3, 3), 4321);
}

TEST_F(WritePath, String4TextFromAValueAndAText)
{
    connect();
    ASSERT_TRUE(comm.SetParFromText(par(7), QStringLiteral("AB")));
    // 'A' is 0x41 and goes into the low byte, 'B' is 0x42 and goes into the next: 0x4241.
    EXPECT_EQ(par(7)->val, 0x4241);
    comm.SetSendVariant(false);
    ASSERT_EQ(comm.SetParValue(par(7), par(7)->val, true, true), CDocComm::Stored);
    EXPECT_EQ(core.parameterText(7, 7, 4), QStringLiteral("AB")) << "string4 goes as its text";
}

TEST_F(WritePath, StringLongerThanItsLengthIsNotWritten)
{
    connect();
    // Put straight into the record, past SetParFromText, so it is the write itself that has to
    // notice the length. It raises OnError before anything is sent.
    SetRecText(par(20)->valStr, QStringLiteral("much too long"));
    bool out = false;
    EXPECT_FALSE(comm.WritePar(par(20), out, false));
    EXPECT_EQ(events.lines, std::vector<std::string>({ "OnError(10)" }));
    EXPECT_EQ(requests(), 0u);
}

TEST_F(WritePath, DynamicLimitFollowsItsParameter)
{
    connect();
    DBPARS* dyn = par(16); // its maximum is the value of ipa 15
    comm.BeginForcedValues();
    ASSERT_EQ(comm.SetParValue(par(15), 50, true, false), CDocComm::Stored);
    comm.EndForcedValues();
    // The limit is kept as text in the dependent record, copied from the value of ipa 15 when that
    // value is set.
    EXPECT_EQ(RecText(dyn->pmax), QStringLiteral("50"));
    EXPECT_EQ(host.count(HINT_REFRESH_ALL), 1) << "limits of a shown parameter changed";
    EXPECT_EQ(events.only({ "OnAfterSetDynamicLimits" }),
        std::vector<std::string>({ "OnAfterSetDynamicLimits(16)" }));
    EXPECT_EQ(comm.SetParValue(dyn, 60, true, false), CDocComm::Refused);
    // The maximum itself is allowed: 60 is refused, 50 is stored.
    EXPECT_EQ(comm.SetParValue(dyn, 50, true, false), CDocComm::Stored);
    // "No limit" as a dynamic limit is stored as empty text and stays none
    // (the largest float as "%.12g" would read back as a real limit).
    par(15)->val = valuepath::kNoLimit;
    EXPECT_EQ(comm.SetParValue(dyn, 60000, true, false), CDocComm::Stored);
    EXPECT_EQ(RecText(dyn->pmax), QString());
    EXPECT_EQ(comm.SetParValue(dyn, 65536, true, false), CDocComm::Refused) << "the type still bounds it";
}

TEST_F(WritePath, LimitCorrectionForcesDependentValue)
{
    connect();
    db.Options().forceIntoLimits = true;
    // Set past the checks to lie above the coming limit. When ipa 15 becomes 40, the 70 has to
    // follow without being set itself.
    par(16)->val = 70;
    comm.BeginForcedValues();
    comm.SetParValue(par(15), 40, true, false);
    comm.EndForcedValues();
    EXPECT_EQ(par(16)->val, 40) << "forced down to its new maximum";
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_TRUE(host.boxes[0].contains(QStringLiteral("Parameter 16 Dyn forced below max value: 40")));
}

TEST_F(WritePath, DroppedConnectionDuringAWrite)
{
    connect();
    core.addFault(Fault::dropAfter(0));
    // The value is stored before it is sent, so a failed write leaves the new value in the record,
    // marked as not in sync.
    EXPECT_EQ(comm.SetParValue(par(1), 9, true, true), CDocComm::WriteFailed);
    EXPECT_EQ(par(1)->val, 9) << "stored locally";
    EXPECT_FALSE(comm.IsParInSync(1));
    EXPECT_EQ(events.only({ "ManageCommErr", "OnError" }),
        std::vector<std::string>({ "ManageCommErr(4)", "OnError(6)" }));
    core.clearFaults();
    // Emptied so that the failure's events do not mix with those of the second attempt.
    events.lines.clear();
    EXPECT_EQ(comm.SetParValue(par(1), 9, true, true), CDocComm::Stored) << "the next access reconnects";
    EXPECT_EQ(*core.parameterNumber(1, 1), 9);
}

TEST_F(WritePath, WriteParamAnswersTheValueInForce)
{
    connect();
    Variant v(int32_t(300));
    EXPECT_FALSE(comm.WriteParam(1, v, true)) << "300 is above the maximum of 100";
    // The variant is rewritten on refusal, in the parameter's own type: a 32-bit 300 goes in, a
    // VT_I2 of 5 comes out.
    EXPECT_EQ(v.vt(), VT_I2);
    EXPECT_EQ(v.i2(), 5) << "the caller gets the value in force back";
    Variant ok(int32_t(77));
    EXPECT_TRUE(comm.WriteParam(1, ok, true));
    EXPECT_EQ(*core.parameterNumber(1, 1), 77);
    // Text is converted to the parameter's number. Only the record is checked here, as the last
    // argument asks for no write.
    Variant text(QStringLiteral("12"));
    EXPECT_TRUE(comm.WriteParam(1, text, false));
    EXPECT_EQ(par(1)->val, 12);
}

TEST_F(WritePath, ScriptVetoOfAWrite)
{
    connect();
    // The veto alone skips the write and still counts as stored. With an error number pending, the
    // same veto becomes WriteFailed and that number is passed to OnError.
    events.veto["OnBeforeWritePar"] = true;
    EXPECT_EQ(comm.SetParValue(par(1), 9, true, true), CDocComm::Stored)
        << "a veto without error is no failure";
    events.pendingError = 44;
    EXPECT_EQ(comm.SetParValue(par(1), 8, true, true), CDocComm::WriteFailed);
    EXPECT_EQ(events.only({ "OnError" }), std::vector<std::string>({ "OnError(44)" }));
    EXPECT_EQ(requests(), 0u);
}

TEST_F(WritePath, CellEditsGoThroughTheDisplayFormat)
{
    connect();
    comm.SetOnLineMode(true);
    EXPECT_EQ(comm.SetCellText(4, 2, QStringLiteral("3.25")), 1); // row 4: "Float"
    EXPECT_EQ(*core.parameterNumber(5, 5), 3.25);
    EXPECT_EQ(comm.SetCellText(4, 2, QStringLiteral("3,5")), 0) << "never read in a comma locale";
    EXPECT_EQ(par(5)->val, 3.25);
    // The log still holds the write of 3.25, so it is emptied to let the zero below speak for the
    // repeated edit alone.
    core.clearLog();
    EXPECT_EQ(comm.SetCellText(4, 2, QStringLiteral("3.25")), 1);
    EXPECT_EQ(requests(), 0u) << "the same text changes nothing";
    EXPECT_EQ(comm.SetCellValue(9, 2, 2), 1); // row 9: "Mode"
    EXPECT_EQ(*core.parameterNumber(10, 3), 2);
}

TEST_F(WritePath, CommandSendsItsValue)
{
    connect();
    DBPARS* p = par(18);
    p->command = 1;
    // A command sends its default value, so 3 is what the drive must hold afterwards.
    p->defVal = 3;
    EXPECT_TRUE(comm.SendCommand(18));
    EXPECT_EQ(*core.parameterNumber(18, 3), 3);
}

TEST_F(WritePath, WriteOrderFollowsTheSequence)
{
    // No connection is made, as the order is worked out from the visible list alone.
    comm.PrepareWriteOrder(false);
    ASSERT_EQ(comm.GetWriteOrderCount(), int(db.VisibleList().size()));
    EXPECT_EQ(comm.GetWriteOrderAt(0), 0);
    // Positions run from 0 to count - 1; one before and one past the end both answer -1.
    EXPECT_EQ(comm.GetWriteOrderAt(-1), -1);
    EXPECT_EQ(comm.GetWriteOrderAt(comm.GetWriteOrderCount()), -1);
}

} // namespace
