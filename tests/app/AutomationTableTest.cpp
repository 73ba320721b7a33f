// The automation object's member table and dispatcher, on an object without
// document and frame (as every bus client gets): each member's answer and
// out value, and the shape of the table the engines and the bus build on.
#include "app/AutomationOpenFile.h"
#include "app/QVNInterface.h"
#include "platform/ProgramError.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

using ulvek::script::InvokeKind;
using ulvek::script::MemberKind;
namespace sc = ulvek::script;

// Gives one harmless value for each parameter type, so that a call can be built from a member's
// row alone. A type without a case of its own gets the 32-bit integer 1, just as VT_VARIANT does.
Variant argOf(VarType t)
{
    switch (t) {
    case VT_BSTR:
        return Variant(QStringLiteral("x"));
    case VT_I2:
        return Variant(int16_t(1));
    case VT_UI4:
        return Variant(uint32_t(1));
    case VT_BOOL:
        return Variant(false);
    case VT_VARIANT:
        return Variant(int32_t(1));
    default:
        return Variant(int32_t(1));
    }
}

// One member called in one way, with the answer expected from it. A member with both a getter and
// a putter can have two rows, since the two may answer differently.
struct DoclessCase {
    const char* name;
    InvokeKind kind;
    sc::HRESULT hr;
    // For a put this stays empty and is not compared.
    Variant value; // the out value (gets and methods)
    bool programError = false; // the call is also reported as a program error
};

void PrintTo(const DoclessCase& c, std::ostream* os)
{
    *os << c.name << (c.kind == InvokeKind::Put ? " (put)" : "");
}

class Docless : public ::testing::TestWithParam<DoclessCase> { };

// Searches the table by exact, case-sensitive name and gives nullptr when no row has it, so a
// misspelt name in a case fails at the caller's assertion. The pointer leads into the table
// itself, not to a copy.
const automation::MemberRow* rowNamed(const char* name)
{
    for (const automation::MemberRow& r : automation::AutomationMembers())
        if (r.info.name == QLatin1String(name))
            return &r;
    return nullptr;
}

TEST_P(Docless, AnswersWithoutDocumentOrFrame)
{
    const DoclessCase& c = GetParam();
    const automation::MemberRow* row = rowNamed(c.name);
    ASSERT_NE(row, nullptr) << c.name;
    CQVNInterface object(nullptr, nullptr);
    std::vector<Variant> args;
    // The arguments follow the row's own parameter list, so their number and types fit and the
    // call gets past argument checks to the answer for the missing document.
    for (const sc::ParamInfo& p : row->info.params)
        args.push_back(argOf(p.type));
    // A put carries its new value as one more argument behind the index parameters, with the type
    // the row gives for it.
    if (c.kind == InvokeKind::Put)
        args.push_back(argOf(row->putType));
    // The result starts with a text that no case expects. A member that leaves its out value alone
    // must therefore still come back with the expected zero, empty text or empty variant, which
    // shows that Invoke sets the result itself and does not pass the caller's old value through.
    Variant result = Variant(QStringLiteral("untouched?"));
    QString message;
    // The counter runs on through the whole program, so the test compares the difference across
    // the call and not the total.
    const int errorsBefore = ProgramErrorCount();
    const sc::HRESULT hr = object.Invoke(row->info.dispid, c.kind, args, result, message);
    EXPECT_EQ(hr, c.hr);
    // Checked in both directions: a case marked as a program error must report exactly one, and an
    // unmarked case none.
    EXPECT_EQ(ProgramErrorCount() - errorsBefore, c.programError ? 1 : 0);
    if (c.kind != InvokeKind::Put) {
        EXPECT_EQ(result, c.value) << qPrintable(VariantToCString(result));
    }
}

// The shared out values are typed on purpose: the zero and minus one are 32-bit integers, as
// opposed to the float zero or the unsigned value that single cases spell out.
const Variant kHashes(QStringLiteral("####"));
const Variant kEmptyText(QString {});
const Variant kZero(int32_t(0));
const Variant kMinusOne(int32_t(-1));
const Variant kFalse(false);

// The HRESULT and the out value are separate answers, and both matter to a script. Getting Par
// gives S_OK with the hashes, while putting it gives S_FALSE; RecParIndex gives S_FALSE and -1
// together. For SendCommand the test expects S_OK, a zero and a counter that is one higher,
// whereas Message adds one to the counter but answers -1. A change to a member's behaviour without
// a document belongs in its row here.
INSTANTIATE_TEST_SUITE_P(Members, Docless,
    ::testing::Values(
        // the document is needed: the answer of each member's own column
        DoclessCase { "Par", InvokeKind::Get, sc::S_OK, kHashes },
        DoclessCase { "Par", InvokeKind::Put, sc::S_FALSE, {} },
        DoclessCase { "ParDev", InvokeKind::Get, sc::S_OK, kHashes },
        DoclessCase { "ParTextValue", InvokeKind::Get, sc::S_OK, kEmptyText },
        DoclessCase { "ParTextValue", InvokeKind::Put, sc::S_OK, {} },
        DoclessCase { "RecParIndex", InvokeKind::Get, sc::S_FALSE, kMinusOne },
        DoclessCase { "FindRec", InvokeKind::Method, sc::S_FALSE, kMinusOne },
        DoclessCase { "RecNum", InvokeKind::Get, sc::S_FALSE, kZero },
        DoclessCase { "Var", InvokeKind::Get, sc::S_OK, kEmptyText },
        DoclessCase { "Var", InvokeKind::Put, sc::S_FALSE, {} },
        DoclessCase { "CreateGlobalVar", InvokeKind::Method, sc::S_OK, kFalse },
        DoclessCase { "SetGlobalVar", InvokeKind::Method, sc::S_FALSE, kZero },
        DoclessCase { "SetOption", InvokeKind::Method, sc::E_FAIL, {} },
        DoclessCase { "Connected", InvokeKind::Get, sc::S_FALSE, kZero },
        DoclessCase { "DeviceVersion", InvokeKind::Get, sc::S_FALSE, kEmptyText },
        DoclessCase { "ConfigTarget", InvokeKind::Method, sc::S_FALSE, kEmptyText },
        // a program error, S_OK with the out value untouched
        DoclessCase { "SendCommand", InvokeKind::Method, sc::S_OK, kZero, true },
        // a program error, HRESULT -1
        DoclessCase { "Message", InvokeKind::Method, sc::HRESULT(-1), kZero, true },
        DoclessCase { "LoadDefValues", InvokeKind::Method, sc::S_FALSE, {} },
        DoclessCase { "GetMinValue", InvokeKind::Method, sc::E_FAIL, Variant(0.0f) },
        DoclessCase { "SetAccessLevel", InvokeKind::Method, sc::E_FAIL, kFalse },
        DoclessCase { "CreateRecipe", InvokeKind::Method, sc::E_FAIL, kFalse },
        DoclessCase { "CallFunction", InvokeKind::Method, sc::E_FAIL, {} },
        DoclessCase { "ModifiedFlag", InvokeKind::Put, sc::E_FAIL, {} },
        DoclessCase { "ShowAppMessages", InvokeKind::Get, sc::S_OK, kZero },
        DoclessCase { "ShowAppMessages", InvokeKind::Put, sc::S_FALSE, {} },
        DoclessCase { "OpenFolderDialog", InvokeKind::Method, sc::E_FAIL, kEmptyText },
        // members that use the document without a test of their own fail
        DoclessCase { "GetQvtFilename", InvokeKind::Method, sc::E_FAIL, kEmptyText },
        DoclessCase { "GetParValues", InvokeKind::Method, sc::E_FAIL, {} },
        DoclessCase { "LockDevice", InvokeKind::Method, sc::E_FAIL, {} },
        DoclessCase { "Packet", InvokeKind::Method, sc::E_FAIL, kEmptyText },
        DoclessCase { "Feature", InvokeKind::Put, sc::E_FAIL, {} },
        // the frame is needed
        DoclessCase { "CloseFile", InvokeKind::Method, sc::S_FALSE, {} },
        DoclessCase { "SaveFile", InvokeKind::Method, sc::S_FALSE, {} },
        DoclessCase { "ShowView", InvokeKind::Method, sc::S_FALSE, {} },
        DoclessCase { "FullScreen", InvokeKind::Method, sc::S_OK, {} },
        // the program's main window is needed, not the object's frame: none here
        DoclessCase { "ExePrgCommand", InvokeKind::Method, sc::S_FALSE, {} },
        DoclessCase { "EnableProgramCommand", InvokeKind::Method, sc::S_OK, {} },
        // members that work without either
        DoclessCase { "SysError", InvokeKind::Get, sc::S_OK, kZero },
        DoclessCase { "Feature", InvokeKind::Get, sc::S_OK, Variant::null() },
        DoclessCase { "GetDWORDRegKey", InvokeKind::Method, sc::S_OK, Variant(uint32_t(0xFFFFFFFFu)) },
        DoclessCase { "ConvertToSafeArrayOfVariant", InvokeKind::Method, sc::E_FAIL, {} },
        DoclessCase { "IsWaitDlgButtonClicked", InvokeKind::Get, sc::E_FAIL, kFalse },
        DoclessCase { "CreateAutoObject", InvokeKind::Method, sc::S_FALSE, {} },
        DoclessCase { "LanguageCode", InvokeKind::Get, sc::S_OK, Variant(QStringLiteral("EN")) }));

// Looks at the table as a whole: ids without duplicates, a handler in each row, the exact set of
// ids in use from 1 to 113, and the number of accessors.
TEST(AutomationTable, HoldsEveryMemberOnceInDispidOrder)
{
    const auto& rows = automation::AutomationMembers();
    QSet<int> ids;
    int accessors = 0;
    for (const automation::MemberRow& r : rows) {
        // The test for a duplicate has to come before the insert, since a set silently swallows a
        // second copy.
        EXPECT_FALSE(ids.contains(r.info.dispid)) << r.info.dispid;
        ids.insert(r.info.dispid);
        EXPECT_NE(r.handler, nullptr) << qPrintable(r.info.name);
        // A row of kind Property stands for a getter and a putter and counts twice; a row of
        // another kind counts once.
        accessors += r.info.kind == MemberKind::Property ? 2 : 1;
    }
    // Fails in both directions: when an assigned id is missing and when one of the four gaps has
    // been filled. A new member inside the range therefore needs a change here and in the accessor
    // count.
    for (int id = 1; id <= 113; ++id) {
        const bool unassigned = id == 11 || id == 14 || id == 45 || id == 58;
        EXPECT_EQ(ids.contains(id), !unassigned) << id;
    }
    // The range leaves 113 - 4 = 109 ids. If these are all the rows, the total of 128 means that
    // 19 of them are of kind Property: 109 + 19 = 128.
    EXPECT_EQ(accessors, 128);
}

// TakeSysError hands the stored number over and resets it, so one error set by a script is seen by
// one reader: the first call gives 7 and the second 0.
TEST(AutomationTable, SysErrorIsTakenOnce)
{
    CQVNInterface object(nullptr, nullptr);
    // SysError has no index, so the new value is the single argument of the put.
    std::vector<Variant> args { Variant(int32_t(7)) };
    Variant result;
    QString message;
    ASSERT_EQ(object.Invoke(39, InvokeKind::Put, args, result, message), sc::S_OK);
    EXPECT_EQ(object.TakeSysError(), 7);
    EXPECT_EQ(object.TakeSysError(), 0);
}

// ---- OpenFile's argument

struct OpenCase {
    // The whole argument as a script passes it: a file name, perhaps quoted, with options behind
    // it.
    const char* argument;
    const char* path; // "" refused
    // Compared only when a path came back; a refused argument makes no promise about its options.
    bool noConnect;
};

void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.argument;
}

class OpenFileArgumentTest : public ::testing::TestWithParam<OpenCase> { };

TEST_P(OpenFileArgumentTest, SplitsNameAndOptions)
{
    const OpenCase& c = GetParam();
    // The folder "/cat" is what relative names are resolved against: a.uln becomes /cat/a.uln,
    // while a path that starts with a slash stays as it is.
    const OpenFileArgument a = ParseOpenFileArgument(QString::fromUtf8(c.argument), QStringLiteral("/cat"));
    EXPECT_EQ(a.path, QString::fromUtf8(c.path)) << qPrintable(a.error);
    if (!a.path.isEmpty())
        EXPECT_EQ(a.noConnect, c.noConnect);
}

// Options are whole words at the end, not any text that looks like one. The "-nc" inside
// drive-nc1.uln and the "a=b" inside a folder name belong to the path, while a trailing "mode=1"
// is cut off without setting noConnect. A name with blanks works without quotes too: in "/my
// files/a b.uln" the last word is no option, so the whole text is the path. Paths with a drive
// letter are refused, with or without an option behind them.
INSTANTIATE_TEST_SUITE_P(Arguments, OpenFileArgumentTest,
    ::testing::Values(OpenCase { "/cfg/a.uln -nc", "/cfg/a.uln", true },
        OpenCase { "/cfg/a.uln mode=1", "/cfg/a.uln", false },
        OpenCase { "/cfg/a.uln mode=1 -nc", "/cfg/a.uln", true },
        OpenCase { "/cfg/drive-nc1.uln", "/cfg/drive-nc1.uln", false },
        OpenCase { "/x/a=b/c.uln", "/x/a=b/c.uln", false },
        OpenCase { "/x/a=b/c.uln -nc", "/x/a=b/c.uln", true }, OpenCase { "a.uln", "/cat/a.uln", false },
        OpenCase { "sub/a.uln -nc", "/cat/sub/a.uln", true },
        OpenCase { "\"/my files/a b.uln\" -nc", "/my files/a b.uln", true },
        OpenCase { "/my files/a b.uln", "/my files/a b.uln", false },
        OpenCase { "C:\\cfg\\a.uln", "", false }, OpenCase { "C:\\cfg\\a.uln -nc", "", false }));

} // namespace
