// Automation members on the drive and the document's data, called the way
// scripts call them (InvokeMember with the member's row) on a document
// connected to the drive simulator over loopback TCP: direct reads and
// writes, device holds and their link, packets' checks, options, global
// variables, recipes from lists and queries of the template.
#include "app/QVNInterface.h"
#include "document/QVNomiraDoc.h"

#include "../common/TestSupport.h"
#include "../document/ConnectionTestSupport.h"

#include <QLocale>

#include <thread>

using namespace conntest;
namespace sc = ulvek::script;
using sc::InvokeKind;

namespace {

// Each test starts with a document that is open but offline, and the simulator already serving on
// loopback. A test that needs the drive calls connect() itself, so the offline answers can be
// checked first.
class AutomationDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("conn.qvt"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kTemplate);
        f.close();
        // The simulator is filled from the same template that the document opens below, so a value
        // read over the connection can be compared with what the template holds.
        CParDatabase db;
        ASSERT_EQ(db.LoadTemplate(path), 0);
        QStringList warnings;
        ulvek::drivesim::serveDeviceValues(ulvek::drivesim::deviceValuesFromDatabase(db, 1), core, &warnings);
        // Port 0 lets the system pick a free port, so parallel runs don't collide; the port is
        // known only after the start, which is why conn is built afterwards.
        ASSERT_TRUE(server.start(0));
        // Generous: a loaded machine running the sanitizer build never turns
        // an answer into a time-out.
        conn = QStringLiteral("ModbusTCP:1,5000#TCPIP:127.0.0.1,%1").arg(server.port());
        ASSERT_TRUE(doc.OnOpenDocument(path));
        doc.Comm().SetScriptEvents(&events);
        doc.Comm().Lock().SetInteractiveWaitMs(200);
    }
    void TearDown() override
    {
        // The recorder is taken out before the server stops, so whatever the document reports
        // about the lost connection no longer reaches it.
        doc.Comm().SetScriptEvents(nullptr);
        server.stop();
    }

    // Clears the simulator's log after connecting, so a later check of the log counts only the
    // requests of the test itself. A failed assertion here leaves only this helper; the test goes
    // on after it.
    void connect()
    {
        ASSERT_TRUE(doc.Connect(true, true, conn, false));
        core.clearLog();
    }

    // Finds the row by its exact, case-sensitive name among the target's own members and invokes
    // through it. An unknown name is recorded as a failure besides returning E_FAIL, so a test
    // that expects E_FAIL can't pass because of a misspelt member. The error message is dropped;
    // only the result code and the value are compared.
    sc::HRESULT call(sc::IDispatchObject& target, const char* name, InvokeKind kind,
        std::vector<Variant> args, Variant& result)
    {
        for (const sc::MemberInfo& m : target.Members()) {
            if (m.name == QLatin1String(name)) {
                QString message;
                return sc::InvokeMember(target, m, kind, std::move(args), result, message);
            }
        }
        ADD_FAILURE() << "no member " << name;
        return sc::E_FAIL;
    }
    sc::HRESULT call(const char* name, InvokeKind kind, std::vector<Variant> args, Variant& result)
    {
        return call(object, name, kind, std::move(args), result);
    }
    sc::HRESULT call(const char* name, std::vector<Variant> args, Variant& result)
    {
        return call(object, name, InvokeKind::Method, std::move(args), result);
    }
    // Empty when the object is of another kind. Otherwise the pointer shares ownership, so the
    // object stays alive after the variant it came from is overwritten.
    std::shared_ptr<sc::IDispatchObject> dispatch(const Variant& v)
    {
        return std::dynamic_pointer_cast<sc::IDispatchObject>(v.object());
    }
    // Whether a thread other than the GUI thread could take the drive.
    bool workerGetsTheLock()
    {
        // The holds are taken on the test's own thread, so only a second thread can show whether
        // they shut others out. A lock that is obtained is given back at once, and the join comes
        // before got is read, so the probe changes nothing and has no race.
        bool got = false;
        std::thread worker([&] {
            got = doc.Comm().Lock().Lock(0);
            if (got)
                doc.Comm().Lock().Unlock();
        });
        worker.join();
        return got;
    }

    // The order of the members matters: server refers to core and object points to doc, so each is
    // declared after what it uses and destroyed before it.
    QTemporaryDir dir;
    QString path;
    ulvek::drivesim::DriveSimCore core;
    ulvek::drivesim::DriveSimServer server { core };
    QString conn;
    RecordingEvents events;
    CQVNomiraDoc doc;
    CQVNInterface object { nullptr, &doc };
};

TEST_F(AutomationDevice, ParDevWritesTheDrivePastTheDatabase)
{
    Variant r;
    // Offline: nothing to reach.
    EXPECT_EQ(call("ParDev", InvokeKind::Get, { Variant(int32_t(2)) }, r), sc::S_OK);
    // A read that reaches no drive still succeeds and answers this text; only the put below
    // reports the missing connection in its result code.
    EXPECT_EQ(r, Variant(QStringLiteral("####")));
    // A put gives every parameter: EMPTY leaves the type out.
    EXPECT_EQ(
        call("ParDev", InvokeKind::Put, { Variant(int32_t(2)), Variant(), Variant(QStringLiteral("12")) }, r),
        sc::S_FALSE);

    connect();
    // Kept for the comparison after the put, which must change the simulator's value but not this
    // one.
    const double before = doc.GetParDatabase().GetParByIpa(2)->val;
    // A text without a type goes as a 32-bit integer: the number 12.
    EXPECT_EQ(
        call("ParDev", InvokeKind::Put, { Variant(int32_t(2)), Variant(), Variant(QStringLiteral("12")) }, r),
        sc::S_OK);
    EXPECT_EQ(core.parameterNumber(2, PT_INT), std::optional<double>(12.0));
    EXPECT_EQ(doc.GetParDatabase().GetParByIpa(2)->val, before) << "the database is not written";
    // A value that does not convert to the type asked for sends nothing.
    core.clearLog();
    EXPECT_EQ(call("ParDev", InvokeKind::Put,
                  { Variant(int32_t(2)), Variant(int32_t(VT_I4)), Variant(QStringLiteral("twelve")) }, r),
        sc::S_FALSE);
    // The log was cleared after the successful put, so an empty log shows that the conversion
    // fails before any request goes out.
    EXPECT_EQ(core.log().size(), 0u);

    EXPECT_EQ(call("ParDev", InvokeKind::Get, { Variant(int32_t(3)) }, r), sc::S_OK);
    EXPECT_EQ(r.toInt(), 1500);
}

// Follows one hold from start to end: a refused unlock, the lock with its link object, reads
// through the link, the unlock, and the same link used once more.
TEST_F(AutomationDevice, UnlockWithoutHoldIsRefusedAndTheLinkEndsWithTheHold)
{
    Variant r;
    EXPECT_EQ(call("UnlockDevice", {}, r), sc::S_FALSE);
    connect();
    // The answer is the link object itself, through which a script reaches the drive for as long
    // as the hold lasts.
    ASSERT_EQ(call("LockDevice", {}, r), sc::S_OK);
    std::shared_ptr<sc::IDispatchObject> link = dispatch(r);
    ASSERT_NE(link, nullptr);
    EXPECT_FALSE(workerGetsTheLock()) << "the hold keeps other threads off the drive";

    // Ipa 3 at its communication index 3.
    Variant value;
    ASSERT_EQ(call(*link, "GetPar", InvokeKind::Method, { Variant(int32_t(3)), Variant(int32_t(0)) }, value),
        sc::S_OK);
    // The same 1500 that ParDev reads for this parameter.
    EXPECT_EQ(value.toInt(), 1500);
    // Asked right after the read, while the hold still stands.
    ASSERT_EQ(call(*link, "GetSuccess", InvokeKind::Get, {}, value), sc::S_OK);
    EXPECT_EQ(value, Variant(true));

    EXPECT_EQ(call("UnlockDevice", {}, r), sc::S_OK);
    EXPECT_TRUE(workerGetsTheLock());
    core.clearLog();
    // The pointer keeps the link object alive after the unlock, so the call does reach it; what
    // has ended is its right to the drive, and it fails without sending.
    EXPECT_EQ(call(*link, "GetPar", InvokeKind::Method, { Variant(int32_t(3)), Variant(int32_t(0)) }, value),
        sc::E_FAIL);
    EXPECT_EQ(core.log().size(), 0u) << "a link without hold reaches nothing";
    // The one hold is already given back, so a second unlock finds nothing, just as before the
    // first lock.
    EXPECT_EQ(call("UnlockDevice", {}, r), sc::S_FALSE);
}

// Two ways for a hold to end without UnlockDevice: closing the document's content, and taking the
// document away from the object.
TEST_F(AutomationDevice, AHoldEndsWithTheContentAndWithTheObjectsDocument)
{
    Variant r;
    connect();
    // Two holds from the same thread both succeed. One close must release both: if it undid just
    // one of them, the worker would still be shut out.
    ASSERT_EQ(call("LockDevice", {}, r), sc::S_OK);
    ASSERT_EQ(call("LockDevice", {}, r), sc::S_OK);
    EXPECT_FALSE(workerGetsTheLock());
    // A script that never unlocks: closing the content gives the drive back.
    doc.SetModifiedFlag(false);
    ASSERT_TRUE(doc.CloseContent());
    EXPECT_TRUE(workerGetsTheLock());
    // The close has also cleared the object's own account of its holds, so a late unlock from the
    // script is refused and doesn't release a lock it no longer has.
    EXPECT_EQ(call("UnlockDevice", {}, r), sc::S_FALSE);

    // Closing ended the connection along with the content, so the second half opens and connects
    // again.
    ASSERT_TRUE(doc.OnOpenDocument(path));
    connect();
    ASSERT_EQ(call("LockDevice", {}, r), sc::S_OK);
    // Comes last, because the object has no document from here on.
    object.DetachDocument();
    EXPECT_TRUE(workerGetsTheLock());
}

TEST_F(AutomationDevice, PacketChecksItsReplyLengthFirst)
{
    Variant r;
    EXPECT_EQ(
        call("Packet", { Variant(int16_t(513)), Variant(QStringLiteral("\x03")), Variant(int32_t(1)) }, r),
        sc::E_FAIL)
        << "offline: no device";
    connect();
    // One length above the range and two below it. The smallest 32-bit integer has no positive
    // counterpart, so a check built on negating the length would not catch it.
    for (const int32_t length : { -2, 4097, std::numeric_limits<int32_t>::min() }) {
        SCOPED_TRACE(length);
        EXPECT_EQ(
            call("Packet", { Variant(int16_t(513)), Variant(QStringLiteral("\x03")), Variant(length) }, r),
            sc::E_INVALIDARG);
    }
    // One look at the log covers all three lengths: each was refused before anything was sent.
    EXPECT_EQ(core.log().size(), 0u);
}

TEST_F(AutomationDevice, SetOptionChangesOnlyTheBlockLimitsItNames)
{
    // A reference into the database, so it shows each change made by the calls below without being
    // fetched again.
    const TemplateOptions& options = doc.GetParDatabase().Options();
    const int before = options.readMultipleMaxRegs;
    Variant r;
    // A negative limit is ignored, yet the call succeeds. The next call uses the same lower-case
    // name with 8 and takes effect, which proves that -5 was turned down for its value and not for
    // its name.
    EXPECT_EQ(call("SetOption",
                  { Variant(QStringLiteral("readmultiplepars_maxregs")), Variant(QStringLiteral("-5")) }, r),
        sc::S_OK);
    EXPECT_EQ(options.readMultipleMaxRegs, before);
    EXPECT_EQ(call("SetOption",
                  { Variant(QStringLiteral("readmultiplepars_maxregs")), Variant(QStringLiteral("8")) }, r),
        sc::S_OK);
    EXPECT_EQ(options.readMultipleMaxRegs, 8);
    // Option names match in either case: this one is given in capitals, the one before in small
    // letters.
    EXPECT_EQ(call("SetOption",
                  { Variant(QStringLiteral("WRITEMULTIPLEPARS_MAXREGS")), Variant(QStringLiteral("7")) }, r),
        sc::S_OK);
    EXPECT_EQ(options.writeMultipleMaxRegs, 7);
    EXPECT_EQ(call("SetOption",
                  { Variant(QStringLiteral("READMULTIPLEPARS_MAXHOLES")), Variant(QStringLiteral("x")) }, r),
        sc::S_OK);
    // An empty name or an empty value fails the call, unlike an unusable number, which is passed
    // over with S_OK.
    EXPECT_EQ(call("SetOption", { Variant(QString()), Variant(QStringLiteral("8")) }, r), sc::E_FAIL);
    EXPECT_EQ(
        call("SetOption", { Variant(QStringLiteral("READMULTIPLEPARS_MAXREGS")), Variant(QString()) }, r),
        sc::E_FAIL);
    // Still 8 after the calls for the other options and the two failed ones, so none of them
    // touched this limit.
    EXPECT_EQ(options.readMultipleMaxRegs, 8);
}

TEST_F(AutomationDevice, GlobalVariablesThroughTheMembersUnderAGermanLocale)
{
    const QLocale before;
    // German writes a decimal comma, so a conversion that follows the locale would turn 1.5 into
    // "1,5" and fail the comparison further down.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The default locale belongs to the whole process. Restoring it in a destructor also covers an
    // assertion that leaves the test early, so later tests don't run under German rules.
    struct Restore {
        QLocale locale;
        ~Restore() { QLocale::setDefault(locale); }
    } restore { before };
    Variant r;
    // Setting a variable that doesn't exist creates nothing and still returns S_OK; the answer 0
    // instead of 1 is how a script can tell.
    EXPECT_EQ(call("SetGlobalVar", { Variant(QStringLiteral("G")), Variant(1.5) }, r), sc::S_OK);
    EXPECT_EQ(r, Variant(int32_t(0)));
    ASSERT_EQ(call("CreateGlobalVar", { Variant(QStringLiteral("G")) }, r), sc::S_OK);
    EXPECT_EQ(r, Variant(true));
    ASSERT_EQ(call("SetGlobalVar", { Variant(QStringLiteral("G")), Variant(1.5) }, r), sc::S_OK);
    EXPECT_EQ(r, Variant(int32_t(1)));
    ASSERT_EQ(call("GetGlobalVar", { Variant(QStringLiteral("G")) }, r), sc::S_OK);
    // The variable was set with a number but comes back as text, with a point in spite of the
    // locale.
    EXPECT_EQ(r, Variant(QStringLiteral("1.5")));
    ASSERT_EQ(call("DeleteGlobalVar", { Variant(QStringLiteral("G")) }, r), sc::S_OK);
    EXPECT_EQ(r, Variant(true));
}

TEST_F(AutomationDevice, CreateRecipeNeedsListsOfOneLength)
{
    doc.SetModifiedFlag(false);
    const int recipes = doc.GetParDatabase().GetRecipeCount();
    // Two entries against one in the next list, so the first call below has lists of unequal
    // length.
    const Variant two(std::vector<Variant> { Variant(int32_t(1)), Variant(int32_t(3)) });
    const Variant one(std::vector<Variant> { Variant(QStringLiteral("7")) });
    Variant r;
    EXPECT_EQ(call("CreateRecipe", { Variant(QStringLiteral("R")), two, one }, r), sc::S_FALSE);
    EXPECT_EQ(r, Variant(false));
    EXPECT_EQ(
        call("CreateRecipe", { Variant(QStringLiteral("R")), Variant(int32_t(1)), one }, r), sc::S_FALSE);
    // Both refusals must come before anything is created: no recipe is left behind and the
    // document isn't marked as modified.
    EXPECT_EQ(doc.GetParDatabase().GetRecipeCount(), recipes);
    EXPECT_FALSE(doc.IsModified());

    const Variant values(std::vector<Variant> { Variant(QStringLiteral("7")), Variant(QStringLiteral("9")) });
    // The name holds characters that are special in XML and must be stored exactly as given, not
    // escaped.
    ASSERT_EQ(call("CreateRecipe", { Variant(QStringLiteral("A<&\"B")), two, values }, r), sc::S_OK);
    EXPECT_EQ(r, Variant(true));
    ASSERT_EQ(doc.GetParDatabase().GetRecipeCount(), recipes + 1);
    // A new recipe goes to the end, so the old count is its index: with 2 recipes before, it is at
    // index 2 and the count is 3.
    const DBRECIPE* made = doc.GetParDatabase().GetRecipeAt(recipes);
    EXPECT_EQ(made->name, QStringLiteral("A<&\"B"));
    ASSERT_EQ(made->items.size(), 2u);
    // The values are given as text and stored as numbers, in list order: "7" goes to item 0 and
    // "9" to item 1.
    EXPECT_DOUBLE_EQ(made->items[1].value, 9.0);
    EXPECT_TRUE(doc.IsModified());
}

TEST_F(AutomationDevice, TemplateNodesAreReadOnlyAndOutliveTheNextOpen)
{
    Variant r;
    ASSERT_EQ(call("QVTSelectNodes", { Variant(QStringLiteral("//par[@typepar='float']")) }, r), sc::S_OK);
    std::shared_ptr<sc::IDispatchObject> list = dispatch(r);
    ASSERT_NE(list, nullptr);
    Variant length;
    ASSERT_EQ(call(*list, "length", InvokeKind::Get, {}, length), sc::S_OK);
    // The count belongs to this test's template; adding or removing a float parameter there
    // changes it.
    EXPECT_EQ(length, Variant(int32_t(4)));
    Variant first;
    ASSERT_EQ(call(*list, "item", InvokeKind::Method, { Variant(int32_t(0)) }, first), sc::S_OK);
    std::shared_ptr<sc::IDispatchObject> node = dispatch(first);
    ASSERT_NE(node, nullptr);

    // Another file replaces the template; the node still reads the old one.
    doc.SetModifiedFlag(false);
    ASSERT_TRUE(doc.OnOpenDocument(testDataPath(QStringLiteral("document/grid/grid.qvt"))));
    Variant name;
    ASSERT_EQ(
        call(*node, "getAttribute", InvokeKind::Method, { Variant(QStringLiteral("name")) }, name), sc::S_OK);
    EXPECT_EQ(name, Variant(QStringLiteral("Float")));
    // The parent is asked for only after the other file was opened, so the node must keep the
    // whole old tree alive and not just its own element.
    Variant parent;
    ASSERT_EQ(call(*node, "parentNode", InvokeKind::Get, {}, parent), sc::S_OK);
    ASSERT_NE(dispatch(parent), nullptr);
    Variant parentName;
    ASSERT_EQ(call(*dispatch(parent), "nodeName", InvokeKind::Get, {}, parentName), sc::S_OK);
    EXPECT_EQ(parentName, Variant(QStringLiteral("parameters")));
    Variant xml;
    ASSERT_EQ(call(*node, "xml", InvokeKind::Get, {}, xml), sc::S_OK);
    EXPECT_TRUE(xml.bstr().startsWith(QLatin1String("<par "))) << qPrintable(xml.bstr());

    // The new template answers now; a query that fails answers null.
    ASSERT_EQ(
        call("QVTSelectSingleNode", { Variant(QStringLiteral("/devicetemplate/deviceinfo")) }, r), sc::S_OK);
    Variant attr;
    ASSERT_EQ(
        call(*dispatch(r), "getAttribute", InvokeKind::Method, { Variant(QStringLiteral("name")) }, attr),
        sc::S_OK);
    EXPECT_EQ(attr, Variant(QStringLiteral("GRIDTEST")));
    // A well-formed query without a match and, below, one with an unclosed bracket give the same
    // answer, S_FALSE with null, so a script can't tell them apart by these two.
    EXPECT_EQ(call("QVTSelectSingleNode", { Variant(QStringLiteral("//nosuch")) }, r), sc::S_FALSE);
    EXPECT_TRUE(r.isNull());
    EXPECT_EQ(call("QVTSelectNodes", { Variant(QStringLiteral("//par[")) }, r), sc::S_FALSE);
    EXPECT_TRUE(r.isNull());
}

TEST_F(AutomationDevice, ValidateValueAsksTheScriptsAndCommStringIsKept)
{
    Variant r;
    ASSERT_EQ(call("ValidateValue", { Variant(int32_t(1)), Variant(int32_t(50)) }, r), sc::S_OK);
    EXPECT_EQ(r, Variant(true)) << "no handler: accepted";
    // From here on the recorder refuses the value. The call itself still succeeds, and the refusal
    // is seen only in its answer.
    events.veto["OnValidateValue"] = true;
    ASSERT_EQ(call("ValidateValue", { Variant(int32_t(1)), Variant(int32_t(50)) }, r), sc::S_OK);
    EXPECT_EQ(r, Variant(false));
    EXPECT_EQ(events.only({ "OnValidateValue" }).back(), "OnValidateValue(1,50)");

    ASSERT_EQ(call("GetIpaFromAlias", { Variant(QStringLiteral("ushort")) }, r), sc::S_OK);
    EXPECT_EQ(r, Variant(int32_t(3)));
    // An unknown alias is no error: the call succeeds and answers -1.
    ASSERT_EQ(call("GetIpaFromAlias", { Variant(QStringLiteral("nosuch")) }, r), sc::S_OK);
    EXPECT_EQ(r, Variant(int32_t(-1)));

    // The string must arrive in the document and in the database alike, as both are asked below.
    EXPECT_EQ(call("CommString", InvokeKind::Put, { Variant(conn) }, r), sc::S_OK);
    EXPECT_EQ(doc.GetCommString(), conn);
    EXPECT_EQ(doc.GetParDatabase().GetConnection(), conn);
    ASSERT_EQ(call("CommString", InvokeKind::Get, {}, r), sc::S_OK);
    EXPECT_EQ(r, Variant(conn));
}

} // namespace

namespace {

// /proc/net/arp as the kernel writes it.
const char* kNeighbours = "IP address       HW type     Flags       HW address            Mask     Device\n"
                          "192.168.7.20     0x1         0x2         00:1a:2b:3c:4d:5e     *        eth0\n"
                          "192.168.7.21     0x1         0x0         00:00:00:00:00:00     *        eth0\n";

// Flags 0x2 marks a finished entry, while 0x0 is one the kernel has not resolved, whose zero
// address must not be handed out. The hardware address comes back in capitals.
TEST(AutomationMac, TheNeighbourTableGivesResolvedEntriesOnly)
{
    EXPECT_EQ(
        automation::MacFromNeighbourTable(QString::fromLatin1(kNeighbours), QStringLiteral("192.168.7.20")),
        QStringLiteral("00:1A:2B:3C:4D:5E"));
    EXPECT_TRUE(
        automation::MacFromNeighbourTable(QString::fromLatin1(kNeighbours), QStringLiteral("192.168.7.21"))
            .isEmpty());
    EXPECT_TRUE(
        automation::MacFromNeighbourTable(QString::fromLatin1(kNeighbours), QStringLiteral("192.168.7.2"))
            .isEmpty());
}

TEST(AutomationMac, GetMacAddressReadsTheTableAndGivesUpInTime)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString table = dir.filePath(QStringLiteral("arp"));
    QFile f(table);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kNeighbours);
    f.close();
    // Puts the test's file in place of the system's table, so the result doesn't depend on the
    // machine's network. The setting is shared by the process, hence the guard below that resets
    // it on every way out.
    automation::SetNeighbourTable({ table, 30 });
    struct Restore {
        ~Restore() { automation::SetNeighbourTable({}); }
    } restore;

    CQVNomiraDoc doc;
    CQVNInterface object(nullptr, &doc);
    // Points at a row of the object's member list and is used after the loop, so that list must
    // live on and not be a temporary.
    const sc::MemberInfo* member = nullptr;
    for (const sc::MemberInfo& m : object.Members())
        if (m.name == QLatin1String("GetMacAddress"))
            member = &m;
    ASSERT_NE(member, nullptr);
    const auto mac = [&](const QString& ip, Variant& r) {
        QString message;
        return sc::InvokeMember(object, *member, InvokeKind::Method, { Variant(ip) }, r, message);
    };
    Variant r;
    EXPECT_EQ(mac(QStringLiteral("192.168.7.20"), r), sc::S_OK);
    EXPECT_EQ(r, Variant(QStringLiteral("00:1A:2B:3C:4D:5E")));
    // Loopback has no neighbour entry: the wait ends and the call fails.
    EXPECT_EQ(mac(QStringLiteral("127.0.0.1"), r), sc::E_FAIL);
    // An empty text, a host name, an address of three parts and one with a part above 255: only a
    // complete IPv4 address is looked up.
    for (const char* bad : { "", "drive.example", "192.168.7", "192.168.7.300" }) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(mac(QString::fromLatin1(bad), r), sc::E_FAIL);
    }
}

} // namespace
