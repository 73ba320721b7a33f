// The database object without the loader: tables filled the way the loader
// fills them (PlaceParRecord, then BuildSecondaryTable), then lookups, twins,
// field access by tag, variables, protocol addresses and Clear.
#include "database/ParDatabase.h"

#include "platform/ProgramError.h"
#include "tests/common/TestSupport.h"
#include "tests/database/LoaderTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Opens the protected state that the tests must see (cache sizes, trees).
class TestDb : public CParDatabase {
public:
    // Index 0 holds the cache of the primary table and index 1 that of the secondary one. The size
    // counts stored names, so a lookup that adds an entry shows up here.
    int NameCacheSize(bool primary) const { return int(m_cache[primary ? 0 : 1].rowByName.size()); }
    int IpaCacheSize(bool primary) const { return int(m_cache[primary ? 0 : 1].rowByIpa.size()); }
    // The database owns the trees from here on and frees them in Clear or in its destructor. The
    // nodes must therefore come from new and must not be deleted by the test.
    void SetTrees(MenuTreeNode* menu, MenuTreeNode* page)
    {
        m_menuTree = menu;
        m_pageTree = page;
    }
    void SetCurrentMenuId(int id) { m_currentMenuId = id; }
};

// Builds a record with everything not named here at zero or null, including val, lenStr and twin.
// The fields set to -1 need it spelled out, because 0 is a usable ipa: the thread test below
// places one. The address starts as the default for the ipa, the same value that SelectProtocol
// falls back to.
DBPARS MakePar(int ipa, QStringView name, QStringView alias = {}, int typePar = PT_INT)
{
    DBPARS rec {};
    rec.ipa = ipa;
    SetRecText(rec.name, name);
    SetRecText(rec.alias, alias);
    rec.typePar = typePar;
    rec.scale = 1.0;
    rec.ipaMin = rec.ipaMax = rec.passwordIpa = -1;
    rec.aggregable = rec.gridEditable = rec.enabled = rec.visible = 1;
    rec.commAddr = CCommAddr::ForIpa(ipa);
    return rec;
}

// Four parameters as a small template gives them.
void Fill(CParDatabase& db)
{
    // Rows are given out in order of placing: ipa 10 is row 0, 20 is row 1, 30 is row 2 and 40 is
    // row 3. Tests that access fields by tag use these row numbers, so changing the order here
    // breaks them.
    db.BeginLoad(QStringLiteral("/tmp/t.qvt"));
    db.PlaceParRecord(MakePar(10, u"Speed", u"spd"));
    DBPARS text = MakePar(20, u"Label", u"", PT_STRINGEX);
    text.lenStr = 16;
    // Different texts in the value and the default let a test tell which of the two fields a name
    // was translated to.
    SetRecText(text.valStr, u"hello");
    SetRecText(text.defValStr, u"dflt");
    db.PlaceParRecord(text);
    DBPARS limits = MakePar(30, u"Ramp");
    SetRecText(limits.pmin, u"0");
    SetRecText(limits.pmax, u"100");
    SetRecText(limits.form, u"%.1f");
    // A number that is not whole shows that the value is kept as a double, although the type is
    // PT_INT.
    limits.val = 2.5;
    db.PlaceParRecord(limits);
    db.PlaceParRecord(MakePar(40, u"Torque", u"Trq"));
    // Must follow the last PlaceParRecord: it copies the finished rows and links each primary
    // record to its copy, so a record placed later would have no twin.
    db.BuildSecondaryTable();
    db.SetLoaded(true);
}

class ParDatabaseTest : public ::testing::Test {
protected:
    // The tables are filled anew for each test, so a test may change records freely.
    void SetUp() override { Fill(db); }
    TestDb db;
};

// ---------------------------------------------------------------- lookups and twins

TEST_F(ParDatabaseTest, LookupsByIpaNameAndAlias)
{
    ASSERT_EQ(db.GetParCount(true), 4);
    DBPARS* speed = db.GetParByIpa(10);
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(RecText(speed->name), QStringLiteral("Speed"));
    // With the primary table current, naming it gives the same record as leaving the selector out.
    EXPECT_EQ(db.GetParByIpa(10, CParDatabase::PrimaryTable), speed);
    // A lookup in the secondary table ends at the very record that twin points to, not merely at
    // an equal one.
    EXPECT_EQ(db.GetParByIpa(10, CParDatabase::SecondaryTable), speed->twin);
    EXPECT_EQ(db.GetParIndexByIpa(30), 2);
    EXPECT_EQ(db.GetParIndexByIpa(30, CParDatabase::SecondaryTable), 2);

    // The selectors in use are 1 for the primary and 2 for the secondary table, as the address
    // helper further down passes them. Values outside the range find nothing, even for an ipa that
    // exists, and do not fall back to the current table.
    for (int selector : { -1, 3, 99 }) {
        EXPECT_EQ(db.GetParByIpa(10, selector), nullptr) << selector;
        EXPECT_EQ(db.GetParIndexByIpa(10, selector), -1) << selector;
    }
    EXPECT_EQ(db.GetParByIpa(11), nullptr);
    EXPECT_EQ(db.GetParIndexByIpa(11), -1);

    // Names are compared without regard to case but as a whole, so a beginning such as "Spee" does
    // not match.
    EXPECT_EQ(db.FindParByName(QStringLiteral("sPEED")), speed);
    EXPECT_EQ(db.FindParByName(QStringLiteral("Spee")), nullptr);
    // GetIpaByName accepts an alias as well as a name. "SPD" and "trq" are aliases, while "ramp"
    // is found by its name, as that record has no alias.
    EXPECT_EQ(db.GetIpaByName(QStringLiteral("SPD")), 10);
    EXPECT_EQ(db.GetIpaByName(QStringLiteral("trq")), 40);
    EXPECT_EQ(db.GetIpaByName(QStringLiteral("ramp")), 30);
    EXPECT_EQ(db.GetIpaByName(QStringLiteral("nothing")), -1);
}

TEST_F(ParDatabaseTest, LookupsFollowTheCurrentTable)
{
    // Switches the table that calls without a selector use; calls that name a table are not
    // affected.
    db.SelectParTable(false);
    EXPECT_FALSE(db.IsMainParTable());
    DBPARS* secondary = db.GetParByIpa(20);
    ASSERT_NE(secondary, nullptr);
    EXPECT_EQ(secondary, db.GetParByIpa(20, CParDatabase::PrimaryTable)->twin);
    // Access by row follows the switch too. Row 1 is the record of ipa 20 in both tables.
    EXPECT_EQ(db.GetParAt(1), secondary);
    EXPECT_EQ(db.FindParByName(QStringLiteral("label")), secondary);
    db.SelectParTable(true);
    EXPECT_EQ(db.GetParAt(1), db.GetParByIpa(20, CParDatabase::PrimaryTable));
}

TEST_F(ParDatabaseTest, EveryPrimaryRecordNamesItsCopy)
{
    const CZelRecordset_DBPARS& primary = db.GetParTable(true);
    const CZelRecordset_DBPARS& secondary = db.GetParTable(false);
    ASSERT_EQ(primary.size(), secondary.size());
    for (int row = 0; row < primary.size(); ++row) {
        // Compares addresses: the twin must be the element stored in the secondary table at the
        // same row.
        ASSERT_EQ(primary[row].twin, &secondary[row]) << row;
        // The link goes one way only. A copy has no twin, so it gives no path back to the primary
        // record.
        EXPECT_EQ(secondary[row].twin, nullptr) << row;
        EXPECT_EQ(secondary[row].ipa, primary[row].ipa) << row;
        EXPECT_EQ(RecText(secondary[row].valStr), RecText(primary[row].valStr)) << row;
    }
}

TEST_F(ParDatabaseTest, PlacingAnIpaTwiceOverwritesItsRow)
{
    // Starts the load over on a filled database: the four records from SetUp are gone and rows
    // count from 0 again, as the two rows at the end show.
    db.BeginLoad(QStringLiteral("/tmp/t.qvt"));
    EXPECT_EQ(db.PlaceParRecord(MakePar(12, u"First")), 0);
    EXPECT_EQ(db.PlaceParRecord(MakePar(13, u"Other")), 1);
    // Gives back the row of the first placing, 0, and not a new row 2.
    EXPECT_EQ(db.PlaceParRecord(MakePar(12, u"Second")), 0);
    // Lookups during the load (before the caches are finished) already work.
    EXPECT_EQ(RecText(db.FindParByName(QStringLiteral("second"))->name), QStringLiteral("Second"));
    db.BuildSecondaryTable();
    ASSERT_EQ(db.GetParCount(true), 2);
    EXPECT_EQ(RecText(db.GetParByIpa(12)->name), QStringLiteral("Second"));
    // The name that was overwritten must leave the lookup too, or it would lead to a record now
    // called "Second".
    EXPECT_EQ(db.FindParByName(QStringLiteral("First")), nullptr);
}

TEST_F(ParDatabaseTest, LookupsOfUnknownKeysAreNotRemembered)
{
    // Sizes are taken after the load, when the caches already hold the real records.
    const int names = db.NameCacheSize(true);
    const int ipas = db.IpaCacheSize(true);
    // Each round misses once by name, by ipa and by alias. If misses were stored, the caches would
    // grow by a thousand entries, and lookups would write to data that several threads read at
    // once in the next test.
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(db.FindParByName(QStringLiteral("missing%1").arg(i)), nullptr);
        EXPECT_EQ(db.GetParByIpa(100000 + i), nullptr);
        EXPECT_EQ(db.GetIpaByName(QStringLiteral("alias%1").arg(i)), -1);
    }
    EXPECT_EQ(db.NameCacheSize(true), names);
    EXPECT_EQ(db.IpaCacheSize(true), ipas);
}

// The caches are complete after the load: lookups from several threads only
// read. (The sanitizer builds would report a race or a use after free.)
TEST(ParDatabaseThreads, ConcurrentLookupsAfterLoadAgree)
{
    CParDatabase db;
    db.BeginLoad(QStringLiteral("/tmp/big.qvt"));
    for (int ipa = 0; ipa < 2000; ++ipa)
        db.PlaceParRecord(MakePar(ipa, QStringLiteral("P%1").arg(ipa), QStringLiteral("A%1").arg(ipa)));
    // Completes the caches before a thread starts; from here on the lookups have nothing left to
    // add.
    db.BuildSecondaryTable();

    // The workers only count mismatches, and the single check on the total is made by the main
    // thread after the joins.
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run.
        threads.emplace_back([&db, &wrong, t] {
            // Starts of 0 to 3 with a step of 3 make threads 0 and 3 visit the same ipas, so keys
            // are also read by two threads at once. The loop runs 50 past the last record to
            // include misses.
            for (int ipa = t; ipa < 2000 + 50; ipa += 3) {
                const DBPARS* p = db.GetParByIpa(ipa, CParDatabase::SecondaryTable);
                const int byName = db.GetIpaByName(QStringLiteral("p%1").arg(ipa));
                const int byAlias = db.GetIpaByName(QStringLiteral("a%1").arg(ipa));
                const bool exists = ipa < 2000;
                if ((p != nullptr) != exists || (p && p->ipa != ipa) || byName != (exists ? ipa : -1)
                    || byAlias != (exists ? ipa : -1))
                    ++wrong;
            }
        });
    }
    // The threads use the database and the counter by reference, so they must end before either
    // goes out of scope or is read.
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------- access by table tag

TEST_F(ParDatabaseTest, FieldNamesOfScriptsAreTranslated)
{
    // "val" of a stringex parameter is its text, of others the number.
    EXPECT_EQ(db.GetFieldValue("PAR", "val", 1), Variant("hello"));
    // The same rule holds for the default: on a text parameter "defVal" reads defValStr, here
    // "dflt".
    EXPECT_EQ(db.GetFieldValue("PAR", "defVal", 1), Variant("dflt"));
    EXPECT_EQ(db.GetFieldValue("PAR", "val", 2), Variant(2.5));
    // Limits and format are stored as text, so "min" comes back as the text "0" and not as a
    // number.
    EXPECT_EQ(db.GetFieldValue("PAR", "min", 2), Variant("0"));
    EXPECT_EQ(db.GetFieldValue("PAR", "max", 2), Variant("100"));
    EXPECT_EQ(db.GetFieldValue("PAR", "format", 2), Variant("%.1f"));
    // Row 4 is one past the last. A bad row, an unknown field and an unknown tag all give an empty
    // Variant instead of failing.
    EXPECT_TRUE(db.GetFieldValue("PAR", "name", 4).isEmpty());
    EXPECT_TRUE(db.GetFieldValue("PAR", "name", -1).isEmpty());
    // The pointer to the copy is not handed out by name.
    EXPECT_TRUE(db.GetFieldValue("PAR", "twin", 0).isEmpty());
    // Tags are case-sensitive, unlike parameter names.
    EXPECT_TRUE(db.GetFieldValue("par", "name", 0).isEmpty());
    EXPECT_TRUE(db.GetFieldValue("NOPE", "name", 0).isEmpty());

    // The same record goes into both tables, so the different answers below come from the tag
    // alone: "id" stands for eid with ENUM but is not known with CMD.
    DBENUM e {};
    e.eid = 7;
    db.EnumTable().Add(e);
    db.CommandTable().Add(e);
    EXPECT_EQ(db.GetFieldValue("ENUM", "id", 0), Variant(int32_t(7)));
    EXPECT_TRUE(db.GetFieldValue("CMD", "id", 0).isEmpty());
    EXPECT_EQ(db.GetFieldValue("CMD", "eid", 0), Variant(int32_t(7)));
    // The text "7" matches the number 7, so a search value need not have the type of the field.
    EXPECT_EQ(db.FindRecord("ENUM", "id", Variant("7"), 0), 0);

    // FindRecord does not turn "val" into "valStr".
    EXPECT_EQ(db.FindRecord("PAR", "val", Variant(2.5), 0), 2);
    // The text "hello" is in row 1, but the search compares the numeric val there and finds
    // nothing.
    EXPECT_EQ(db.FindRecord("PAR", "val", Variant("hello"), 0), -1);
    EXPECT_EQ(db.FindRecord("PAR", "name", Variant("Torque"), 0), 3);
    // The limit names are still translated in a search; "min" looks in pmin.
    EXPECT_EQ(db.FindRecord("PAR", "min", Variant("0"), 0), 2);
}

TEST_F(ParDatabaseTest, SettingAFieldOnThePrimaryAlsoSetsItsTwin)
{
    // A whole number is accepted for the double field and reaches both records with one call.
    ASSERT_TRUE(db.SetFieldValue("PAR", "val", 2, Variant(int32_t(5))));
    EXPECT_EQ(db.GetParByIpa(30, CParDatabase::PrimaryTable)->val, 5.0);
    EXPECT_EQ(db.GetParByIpa(30, CParDatabase::SecondaryTable)->val, 5.0);

    db.SelectParTable(false);
    // With the secondary table current the write lands in the copy alone. The primary stays at 5
    // while the copy becomes 6.
    ASSERT_TRUE(db.SetFieldValue("PAR", "val", 2, Variant(int32_t(6))));
    EXPECT_EQ(db.GetParByIpa(30, CParDatabase::PrimaryTable)->val, 5.0);
    EXPECT_EQ(db.GetParByIpa(30, CParDatabase::SecondaryTable)->val, 6.0);
    db.SelectParTable(true);

    // A stringex value is written as text into both.
    ASSERT_TRUE(db.SetFieldValue("PAR", "val", 1, Variant("new text")));
    EXPECT_EQ(RecText(db.GetParByIpa(20, CParDatabase::SecondaryTable)->valStr), QStringLiteral("new text"));

    // Row 4 does not exist, and "abc" is no number for row 2. Both calls report failure, and the 5
    // written earlier stays.
    EXPECT_FALSE(db.SetFieldValue("PAR", "val", 4, Variant(int32_t(1))));
    EXPECT_FALSE(db.SetFieldValue("PAR", "val", 2, Variant("abc")));
    EXPECT_EQ(db.GetParByIpa(30)->val, 5.0);
}

TEST_F(ParDatabaseTest, ChangingKeyFieldsKeepsLookupsRight)
{
    // Changes the ipa from 10 to 11. The old key must stop working and the new one must find the
    // record in both tables, since the twin is changed along with it.
    ASSERT_TRUE(db.SetFieldValue("PAR", "ipa", 0, Variant(int32_t(11))));
    EXPECT_EQ(db.GetParByIpa(10), nullptr);
    ASSERT_NE(db.GetParByIpa(11), nullptr);
    EXPECT_EQ(db.GetParByIpa(11)->twin, db.GetParByIpa(11, CParDatabase::SecondaryTable));
    // The alias was not touched, yet it must now lead to the new ipa.
    EXPECT_EQ(db.GetIpaByName(QStringLiteral("spd")), 11);

    // Renames Torque in row 3. The old name must vanish from the lookups and the new one must work
    // in either table.
    ASSERT_TRUE(db.SetFieldValue("PAR", "name", 3, Variant("Force")));
    EXPECT_EQ(db.FindParByName(QStringLiteral("torque")), nullptr);
    EXPECT_EQ(db.FindParByName(QStringLiteral("FORCE")), db.GetParByIpa(40));
    EXPECT_EQ(db.FindParByName(QStringLiteral("force"), CParDatabase::SecondaryTable),
        db.GetParByIpa(40, CParDatabase::SecondaryTable));

    // Ramp had no alias before, so this adds a key instead of replacing one.
    ASSERT_TRUE(db.SetFieldValue("PAR", "alias", 2, Variant("rmp")));
    EXPECT_EQ(db.GetIpaByName(QStringLiteral("RMP")), 30);
}

TEST_F(ParDatabaseTest, RecordCountsByTag)
{
    EXPECT_EQ(db.GetRecNum("PAR"), 4);
    EXPECT_EQ(db.GetRecNum("ENUM"), 0);
    // An unknown tag counts as 0 rows, the same answer as for an empty table; only SetRecNum tells
    // the two apart.
    EXPECT_EQ(db.GetRecNum("NOPE"), 0);

    // Tables other than the parameter table can be grown this way, and the new rows can be written
    // at once.
    EXPECT_TRUE(db.SetRecNum("OPT", 3));
    EXPECT_EQ(db.GetRecNum("OPT"), 3);
    EXPECT_TRUE(db.SetFieldValue("OPT", "str5", 2, Variant("x")));
    EXPECT_EQ(db.GetFieldValue("OPT", "str5", 2), Variant("x"));
    // A row made by SetRecNum starts with blank texts.
    EXPECT_EQ(db.GetFieldValue("OPT", "name", 2), Variant(""));
    EXPECT_FALSE(db.SetRecNum("NOPE", 3));
}

// The parameter table is pointed into by twins, caches, the visible list and
// the views: resizing it is refused, and everything stays as it was.
struct RecNumCase {
    const char* tag;
    int n;
};

// Shows the tag and the count when a case fails. It has to stay in the namespace of RecNumCase to
// be found.
void PrintTo(const RecNumCase& c, std::ostream* os)
{
    *os << c.tag << " " << c.n;
}
class SetRecNumRefused : public ParDatabaseTest, public ::testing::WithParamInterface<RecNumCase> { };

TEST_P(SetRecNumRefused, LeavesTablesAndPointersAlone)
{
    const RecNumCase& c = GetParam();
    // Gives MENU two rows, so that a refused resize is checked against a table that has something
    // to lose.
    db.SetRecNum("MENU", 2);
    // Both pointers are taken before the call; comparing them afterwards shows that the records
    // have not moved in memory.
    DBPARS* before = db.GetParByIpa(40);
    DBPARS* twin = before->twin;
    // Read before the attempt, because the expected count depends on the table: 4 for PAR, 2 for
    // MENU and 0 for OPT and ENUM.
    const int rows = db.GetRecNum(c.tag);

    EXPECT_FALSE(db.SetRecNum(c.tag, c.n));
    EXPECT_EQ(db.GetRecNum(c.tag), rows);
    EXPECT_EQ(db.GetParByIpa(40), before);
    EXPECT_EQ(before->twin, twin);
    EXPECT_EQ(twin, db.GetParByIpa(40, CParDatabase::SecondaryTable));
}

// PAR is refused whether it would grow, shrink to nothing or get a negative count. The other
// tables are refused for a negative or an excessive count, and the last case is just one above the
// limit.
INSTANTIATE_TEST_SUITE_P(ParDatabase, SetRecNumRefused,
    ::testing::Values(RecNumCase { "PAR", 10 }, RecNumCase { "PAR", 0 }, RecNumCase { "PAR", -1 },
        RecNumCase { "MENU", -1 }, RecNumCase { "MENU", 2147483647 }, RecNumCase { "OPT", 1000000 },
        RecNumCase { "ENUM", CZelRecordset::kMaxRecords + 1 }));

// ---------------------------------------------------------------- variables

TEST(ParDatabaseVars, ThreeKindsInTheirOrder)
{
    CParDatabase db;
    // The same name is set as a template and as a configuration variable, so the reads below show
    // which kind is searched first.
    db.SetTemplateVar("shared", "from template");
    db.SetConfigVar("shared", "from config");
    db.SetConfigVar("cfg", "1");

    EXPECT_EQ(db.GetVar("shared"), QStringLiteral("from template"));
    EXPECT_EQ(db.GetVar("cfg"), QStringLiteral("1"));
    EXPECT_EQ(db.GetVar("none"), QString());
    EXPECT_EQ(db.GetVar("CFG"), QString()) << "names are case-sensitive";

    // Template variables are read-only and cannot be removed.
    EXPECT_TRUE(db.SetVar("shared", Variant("x"))) << "the configuration one of that name";
    // The call above changed the configuration variable, but the template's value still hides it
    // from GetVar.
    EXPECT_EQ(db.GetVar("shared"), QStringLiteral("from template"));
    // This name exists only as a template variable, so there is nothing that SetVar could change
    // or DeleteVar remove.
    db.SetTemplateVar("tonly", "t");
    EXPECT_FALSE(db.SetVar("tonly", Variant("x")));
    EXPECT_FALSE(db.DeleteVar("tonly"));
    EXPECT_EQ(db.GetVar("tonly"), QStringLiteral("t"));

    // An empty name is refused. A new variable starts with the text "0", not with an empty one.
    EXPECT_FALSE(db.CreateVar("", true));
    EXPECT_TRUE(db.CreateVar("tmp", false));
    EXPECT_EQ(db.GetVar("tmp"), QStringLiteral("0"));
    // Values are kept as text, so the number 1.5 is read back as "1.5".
    EXPECT_TRUE(db.SetVar("tmp", Variant(1.5)));
    EXPECT_EQ(db.GetVar("tmp"), QStringLiteral("1.5"));
    EXPECT_TRUE(db.CreateVar("tmp", false));
    EXPECT_EQ(db.GetVar("tmp"), QStringLiteral("1.5")) << "creating an existing name keeps its value";
    // The flag given to CreateVar picks the kind: false makes a temporary variable, true one of
    // the configuration.
    EXPECT_TRUE(db.TemporaryVars().contains("tmp"));
    EXPECT_FALSE(db.ConfigVars().contains("tmp"));

    EXPECT_TRUE(db.CreateVar("perm", true));
    EXPECT_TRUE(db.ConfigVars().contains("perm"));
    // SetVar does not create a variable; an unknown name is refused.
    EXPECT_FALSE(db.SetVar("unknown", Variant("x")));
    EXPECT_FALSE(db.SetVar("perm", Variant::error(5))) << "a value without text form";
    // The refused write must not have damaged the value, which is still the initial "0".
    EXPECT_EQ(db.GetVar("perm"), QStringLiteral("0"));

    EXPECT_TRUE(db.DeleteVar("perm"));
    EXPECT_TRUE(db.DeleteVar("tmp"));
    // The second delete finds nothing and says so.
    EXPECT_FALSE(db.DeleteVar("tmp"));
}

// ---------------------------------------------------------------- protocol addresses

class ProtocolTest : public ParDatabaseTest {
protected:
    // Lists addresses with deliberate gaps: ipa 10 is in both protocols, 20 only in Modbus, 30
    // only in CANopen and 40 in neither. The tests below use the gaps to see where the default
    // address comes back.
    void SetUp() override
    {
        ParDatabaseTest::SetUp();
        db.AddProtocolAddress("ModbusTCP", "", 10, { 100, 0, 1, 1 });
        db.AddProtocolAddress("modbus", "", 20, { 200, 0, 1, 0 });
        db.AddProtocolAddress("CANopen", "sdo", 10, { 0x2000, 1, 5, 0 });
        db.AddProtocolAddress("CANopen", "sdo", 30, { 0x2001, 2, 5, 0 });
    }
    // Returns a copy of the address stored in the record. The lookup is not checked for null, so
    // it may only be used with the ipas that Fill places.
    CCommAddr Addr(int ipa, bool primary = true) { return db.GetParByIpa(ipa, primary ? 1 : 2)->commAddr; }
};

TEST_F(ProtocolTest, ModbusAndModbusTcpShareOneDefinition)
{
    // Three spellings of protocol went in, but "ModbusTCP" and "modbus" end up in one definition
    // with two addresses. Names are stored in upper case.
    ASSERT_EQ(db.GetProtocolDefCount(), 2);
    EXPECT_EQ(db.GetProtocolDefAt(0)->name, QStringLiteral("MODBUS"));
    EXPECT_EQ(db.GetProtocolDefAt(0)->addresses.size(), 2);
    EXPECT_EQ(db.GetProtocolDefAt(1)->name, QStringLiteral("CANOPEN"));
    EXPECT_EQ(db.GetProtocolDefAt(2), nullptr);
}

TEST_F(ProtocolTest, SelectingAnotherProtocolLeavesNothingOfTheFirst)
{
    ASSERT_TRUE(db.SelectProtocol("ModbusTcp"));
    EXPECT_EQ(Addr(10), (CCommAddr { 100, 0, 1, 1 }));
    EXPECT_EQ(Addr(20), (CCommAddr { 200, 0, 1, 0 }));
    // Modbus lists nothing for ipa 30, so the record has the default made from its ipa.
    EXPECT_EQ(Addr(30), CCommAddr::ForIpa(30));
    EXPECT_EQ(Addr(20, false), (CCommAddr { 200, 0, 1, 0 })) << "background readers use the same address";

    // Selecting again must touch all records and not just those the new protocol lists; otherwise
    // ipa 20 would keep register 200 from Modbus.
    ASSERT_TRUE(db.SelectProtocol("canopen", QStringLiteral("sdo")));
    EXPECT_EQ(Addr(10), (CCommAddr { 0x2000, 1, 5, 0 }));
    EXPECT_EQ(Addr(20), CCommAddr::ForIpa(20)) << "no Modbus register left behind";
    EXPECT_EQ(Addr(30), (CCommAddr { 0x2001, 2, 5, 0 }));
    EXPECT_EQ(Addr(20, false), CCommAddr::ForIpa(20));
}

struct NoMatchCase {
    const char* protocol;
    // No mode at all and an empty mode are different requests: the first accepts any mode, the
    // second matches only a definition whose mode is empty.
    std::optional<QString> mode;
};

// Writes the mode only if there is one, so a case without a mode can be told from one with an
// empty mode.
void PrintTo(const NoMatchCase& c, std::ostream* os)
{
    *os << c.protocol << (c.mode ? " mode " + c.mode->toStdString() : std::string());
}
class SelectProtocolWithoutMatch : public ProtocolTest, public ::testing::WithParamInterface<NoMatchCase> { };

TEST_P(SelectProtocolWithoutMatch, ResetsEveryRecordToItsDefault)
{
    // Moves ipas 10 and 20 off their defaults first. Without this step the loop below would pass
    // even if a failed selection reset nothing.
    ASSERT_TRUE(db.SelectProtocol("Modbus"));
    // The failed selection does not keep the previous protocol: it returns false and also resets
    // the records of both tables.
    EXPECT_FALSE(db.SelectProtocol(GetParam().protocol, GetParam().mode));
    for (int ipa : { 10, 20, 30, 40 }) {
        EXPECT_EQ(Addr(ipa), CCommAddr::ForIpa(ipa)) << ipa;
        EXPECT_EQ(Addr(ipa, false), CCommAddr::ForIpa(ipa)) << ipa;
    }
}

// One case has an unknown protocol, the other three a known protocol with a mode it does not have.
// CANopen is listed with "sdo" only, and Modbus with an empty mode only.
INSTANTIATE_TEST_SUITE_P(ParDatabase, SelectProtocolWithoutMatch,
    ::testing::Values(NoMatchCase { "Profibus", std::nullopt },
        NoMatchCase { "CANopen", QStringLiteral("pdo") }, NoMatchCase { "CANopen", QStringLiteral("") },
        NoMatchCase { "Modbus", QStringLiteral("rtu") }));

TEST_F(ProtocolTest, GetCommAddrRules)
{
    // GetCommAddr looks in the definitions directly. No protocol has been selected in this test,
    // so the records themselves still have their defaults.
    EXPECT_EQ(db.GetCommAddr(10, "MODBUSTCP"), (CCommAddr { 100, 0, 1, 1 }));
    EXPECT_EQ(db.GetCommAddr(10, "modbus", QStringLiteral("")), (CCommAddr { 100, 0, 1, 1 }));
    EXPECT_EQ(db.GetCommAddr(10, "modbus", QStringLiteral("x")), CCommAddr::ForIpa(10));
    // The ipa need not belong to a parameter; one that is not listed gets the default made from
    // the number asked for.
    EXPECT_EQ(db.GetCommAddr(99, "Modbus"), CCommAddr::ForIpa(99));
    EXPECT_EQ(db.GetCommAddr(30, "CANopen", QStringLiteral("")), CCommAddr::ForIpa(30))
        << "an empty mode matches only an empty mode";

    // Without a mode the first definition of the name that lists the ipa wins.
    db.AddProtocolAddress("CANopen", "pdo", 40, { 7, 7, 7, 0 });
    // Ipa 10 is now listed under both CANopen modes with different addresses, while ipa 40 is only
    // in "pdo".
    db.AddProtocolAddress("CANopen", "pdo", 10, { 8, 8, 8, 0 });
    // The search goes on past "sdo", which does not list ipa 40. For ipa 10 it stops at "sdo",
    // which was added first, and naming "pdo" is the way to get the other address.
    EXPECT_EQ(db.GetCommAddr(40, "CANOPEN"), (CCommAddr { 7, 7, 7, 0 }));
    EXPECT_EQ(db.GetCommAddr(10, "CANOPEN"), (CCommAddr { 0x2000, 1, 5, 0 }));
    EXPECT_EQ(db.GetCommAddr(10, "CANOPEN", QStringLiteral("pdo")), (CCommAddr { 8, 8, 8, 0 }));
}

// ---------------------------------------------------------------- block transfers and small members

TEST(ParDatabaseStatic, AggregableParameters)
{
    // The first column goes into typeTarg, not into the typePar that MakePar fills; it is typeTarg
    // that the result is checked against.
    struct Row {
        int typeTarg;
        uint8_t aggregable;
        bool expected;
    };
    // The flag in the record is needed but not enough: some types are refused even with the flag
    // set. Analog inputs pass while analog outputs do not, and a type number that is not in the
    // list, such as 57, is let through.
    const Row rows[] = { { PT_INT, 1, true }, { PT_INT, 0, false }, { PT_VIRTUAL, 1, false },
        { PT_DIGITALINPUT, 1, false }, { PT_DIGITALOUTPUT, 1, false }, { PT_ANALOGINPUT, 1, true },
        { PT_ANALOGOUTPUT, 1, false }, { PT_SELECTOR, 1, false }, { PT_CKSELECTOR, 1, false },
        { PT_STRINGEX, 1, true }, { 57, 1, true } };
    for (const Row& r : rows) {
        DBPARS rec = MakePar(1, u"x");
        rec.typeTarg = r.typeTarg;
        rec.aggregable = r.aggregable;
        EXPECT_EQ(CParDatabase::IsAggregablePar(&rec), r.expected) << r.typeTarg << "/" << int(r.aggregable);
    }

    int reportedLine = 0;
    QString reportedSource;
    // The handler is replaced for the whole program and refers to the two locals above. The old
    // one must be put back before this test ends, or a later report would write to variables that
    // are gone.
    ProgramErrorHandler old = SetProgramErrorHandler([&](const QString& source, int line, const QString&) {
        reportedSource = source;
        reportedLine = line;
    });
    // A null record gives false and a report through the handler, not a crash.
    EXPECT_FALSE(CParDatabase::IsAggregablePar(nullptr));
    SetProgramErrorHandler(old);
    EXPECT_EQ(reportedSource, QStringLiteral("ParDatabase"));
    EXPECT_EQ(reportedLine, 5278);
}

TEST(ParDatabaseStatic, AggregableEvents)
{
    CParDatabase db;
    // Fills the sets directly instead of reading a template, so only the lookup is tested here.
    db.Options().aggregableEvents[AGG_ONAFTERREAD].insert("OnRead");
    db.Options().aggregableEvents[AGG_ONGETMAX].insert("*");
    EXPECT_TRUE(db.IsAggregableEvent("onafterread", "OnRead"));
    // Handler names are compared with regard to case, unlike parameter names.
    EXPECT_FALSE(db.IsAggregableEvent("onafterread", "onread"));
    EXPECT_FALSE(db.IsAggregableEvent("onbeforeread", "OnRead"));
    EXPECT_FALSE(db.IsAggregableEvent("OnAfterRead", "OnRead")) << "event names are exact";
    EXPECT_FALSE(db.IsAggregableEvent("onchange", "OnRead"));
    EXPECT_TRUE(db.IsAggregableEvent("ongetmax", "*"));
}

TEST(ParDatabaseStatic, WholeNumberTexts)
{
    // Both functions are run on the same text, because what one accepts the other may refuse.
    struct Row {
        const char* text;
        bool isDouble;
        bool isInt;
    };
    // The whole text must be used up. A leading space and one sign are accepted, but a trailing
    // space, a unit or a second sign is not. "1e3" is a valid double yet not an int, although its
    // value is whole, and the decimal sign is a point whatever the country.
    const Row rows[] = { { "12", true, true }, { "-12", true, true }, { "+7", true, true },
        { " 3", true, true }, { "1.5", true, false }, { "1e3", true, false }, { "-.5", true, false },
        { "", false, false }, { " ", false, false }, { "1.5x", false, false }, { "3 ", false, false },
        { "abc", false, false }, { "1,5", false, false }, { "+", false, false }, { "--1", false, false },
        { "+-1", false, false } };
    for (const Row& r : rows) {
        EXPECT_EQ(CParDatabase::IsWholeDouble(QString::fromUtf8(r.text)), r.isDouble) << '"' << r.text << '"';
        EXPECT_EQ(CParDatabase::IsWholeInt(QString::fromUtf8(r.text)), r.isInt) << '"' << r.text << '"';
    }
}

TEST_F(ParDatabaseTest, RowsOfTheOtherTables)
{
    EXPECT_EQ(db.GetSeqAt(0), nullptr);
    // The second number is the ipa, as the check below shows. The pointer is asked for again after
    // the Add instead of being kept.
    db.SeqTable().Add({ 5, 10 });
    ASSERT_NE(db.GetSeqAt(0), nullptr);
    EXPECT_EQ(db.GetSeqAt(0)->ipa, 10);
    EXPECT_EQ(db.GetSeqAt(-1), nullptr);
    EXPECT_EQ(db.GetSeqAt(1), nullptr);

    DBALARM a {};
    a.code = 3;
    SetRecText(a.descr, u"Overheat");
    db.AlarmTable().Add(a);
    // Adds a second alarm with the same code 3. The lookup gives the text of the first row, and an
    // unknown code gives an empty text.
    SetRecText(a.descr, u"Second");
    db.AlarmTable().Add(a);
    EXPECT_EQ(db.GetAlarmText(3), QStringLiteral("Overheat"));
    EXPECT_EQ(db.GetAlarmText(4), QString());

    EXPECT_EQ(db.GetFirstPageId(), -1);
    DBPAGE p {};
    // The page with the larger number is added first, so row order and number order differ.
    p.pid = 100010;
    SetRecText(p.source, u"Pages/Main.htm");
    db.PageTable().Add(p);
    p.pid = 100002;
    SetRecText(p.source, u"other.htm");
    db.PageTable().Add(p);
    // The first page is the one with the smallest number, 100002, although it is in row 1. Without
    // pages the answer was -1.
    EXPECT_EQ(db.GetFirstPageId(), 100002);
    // The path is matched without regard to case, but with its folder.
    EXPECT_EQ(db.FindPageBySource("pages/MAIN.htm"), db.GetPageAt(0));
    EXPECT_EQ(db.FindPage(100002), db.GetPageAt(1));
    EXPECT_EQ(db.FindPage(1), nullptr);

    DBSYSCMD s {};
    SetRecText(s.name, u"Reset");
    db.SysCmdTable().Add(s);
    EXPECT_EQ(db.FindSysCmd("RESET"), db.SysCmdTable().GetAt(0));
    // As with parameter names, case is ignored but the beginning of a name is not enough.
    EXPECT_EQ(db.FindSysCmd("Res"), nullptr);

    DBENUM e {};
    // The record is handed back through the second argument, so the bool is the only sign that
    // there was no such row.
    EXPECT_FALSE(db.GetEnumAt(0, e));
    EXPECT_FALSE(db.GetCommandAt(-1, e));
}

// ---------------------------------------------------------------- Clear

// A long sibling list and a deep chain, as a hostile template can give them.
MenuTreeNode* MakeTree(int siblings, int depth)
{
    // The caller gets a tree of heap nodes and passes it to SetTrees, after which the database
    // frees it.
    auto* root = new MenuTreeNode;
    root->isFolder = true;
    MenuTreeNode* prev = nullptr;
    // The first node becomes the root's firstChild and each later one hangs on the next of the
    // node before it, all with the root as up. With 3 siblings the root points to node 0, which
    // leads to 1 and then 2.
    for (int i = 0; i < siblings; ++i) {
        auto* n = new MenuTreeNode;
        n->id = i;
        n->up = root;
        (prev ? prev->next : root->firstChild) = n;
        prev = n;
    }
    // The chain goes down from the last sibling, or from the root itself if there are no siblings,
    // so the deep part is reached only after the whole list.
    MenuTreeNode* parent = prev ? prev : root;
    for (int i = 0; i < depth; ++i) {
        auto* n = new MenuTreeNode;
        n->up = parent;
        parent->firstChild = n;
        parent = n;
    }
    return root;
}

TEST_F(ParDatabaseTest, ClearEmptiesEverythingAndResetsOptions)
{
    // Everything from here to the call of Clear puts something into a part that starts out empty
    // or at its default, so that each check afterwards has something to detect.
    db.AddProtocolAddress("Modbus", "", 10, { 1, 0, 1, 0 });
    db.SetParAttributes(10, { { QStringLiteral("onchange"), QStringLiteral("OnSpeed") } });
    db.SetTemplateVar("t", "1");
    db.SetConfigVar("c", "1");
    db.CreateVar("tmp", false);
    db.SetNote("note");
    db.SetConnection("ModbusTCP:1,1000#TCPIP:127.0.0.1,502");
    // The list owns its recipes through unique_ptr, so the recipe is moved in and the local
    // pointer is null afterwards.
    auto recipe = std::make_unique<DBRECIPE>();
    recipe->id = 50001;
    recipe->items.push_back({ 10, 1.0, QStringLiteral("1"), 0 });
    db.Recipes().push_back(std::move(recipe));
    // The visible list holds plain pointers into the parameter table. Clear must empty it along
    // with the table, or they would dangle.
    db.VisibleList().push_back(db.GetParByIpa(10));
    // At a depth of 100000, freeing the tree with one nested call for each level could run out of
    // stack. The long sibling list does the same for code that recurses along next.
    db.SetTrees(MakeTree(100000, 100000), MakeTree(3, 3));
    db.SetAccessLevel(3);
    db.SetCurrentMenuId(7);
    // Each option is set to something other than its default; a value that happened to be the
    // default would hide a missing reset.
    TemplateOptions& o = db.Options();
    o.readTimeout = 5;
    o.dynLimitsOnPolling = false;
    o.sendVariant = false;
    o.newScriptVar = true;
    o.scriptDef = SCRIPTDEF { { QStringLiteral("a.vbs") }, 0 };
    o.aggregableEvents[AGG_ONAFTERREAD].insert("h");
    // PAR is not in this list because SetRecNum refuses it; its four rows come from Fill. The list
    // after Clear does include it.
    for (const char* tag :
        { "ENUM", "CMD", "ALA", "MENU", "PAGE", "OPT", "PAROPT", "SEQ", "MENUPOS", "SYSCMD", "PASSW" })
        ASSERT_TRUE(db.SetRecNum(tag, 2)) << tag;

    db.Clear();

    EXPECT_TRUE(db.IsLoaded()) << "Clear leaves the loaded flag";
    for (const char* tag :
        { "PAR", "ENUM", "CMD", "ALA", "MENU", "PAGE", "OPT", "PAROPT", "SEQ", "MENUPOS", "SYSCMD", "PASSW" })
        EXPECT_EQ(db.GetRecNum(tag), 0) << tag;
    EXPECT_EQ(db.GetParTable(false).size(), 0);
    EXPECT_EQ(db.GetParCount(false), 0) << "the visible list would point into the emptied table";
    // Row 0 of the visible list was filled above, so null shows that the entry itself is gone.
    EXPECT_EQ(db.GetVisibleParAt(0), nullptr);
    EXPECT_EQ(db.GetRecipeCount(), 0);
    EXPECT_EQ(db.GetMenuTree(), nullptr);
    EXPECT_EQ(db.GetPageTree(), nullptr);
    EXPECT_EQ(db.GetProtocolDefCount(), 0);
    EXPECT_EQ(db.GetOptionAttr(10, "onchange"), QString());
    EXPECT_TRUE(db.TemplateVars().isEmpty());
    EXPECT_TRUE(db.ConfigVars().isEmpty());
    EXPECT_TRUE(db.TemporaryVars().isEmpty());
    EXPECT_EQ(db.GetNote(), QString());
    EXPECT_EQ(db.GetConnection(), QString());
    EXPECT_EQ(db.GetAccessLevel(), 0);
    EXPECT_EQ(db.GetCurrentMenuId(), 0);
    // The lookup caches must be emptied with the tables, or these two calls would lead to records
    // that no longer exist.
    EXPECT_EQ(db.GetParByIpa(10), nullptr);
    EXPECT_EQ(db.GetIpaByName("spd"), -1);
    EXPECT_EQ(db.GetReadTimeout(), 100);
    EXPECT_TRUE(db.Options().dynLimitsOnPolling);
    EXPECT_EQ(db.GetScriptDef(), nullptr);
    EXPECT_FALSE(db.IsAggregableEvent("onafterread", "h"));
    // No option of one template reaches the next.
    EXPECT_TRUE(db.GetSendVariant());
    EXPECT_FALSE(db.Options().newScriptVar);
}

// Run under the sanitizer build: LeakSanitizer reports anything that a Clear
// or the destructor left behind.
TEST(ParDatabaseClear, ClearThenLoadAgainLeavesNothingBehind)
{
    // Held by a pointer so that the test decides when the destructor runs.
    auto db = std::make_unique<TestDb>();
    // Reuses one object for three rounds, so that anything left from a round meets the next load.
    for (int round = 0; round < 3; ++round) {
        Fill(*db);
        db->AddProtocolAddress("Modbus", "", 10, { 1, 0, 1, 0 });
        db->SetParAttributes(20, { { QStringLiteral("onafterread"), QStringLiteral("H") } });
        db->Recipes().push_back(std::make_unique<DBRECIPE>());
        db->SetTrees(MakeTree(50, 50), MakeTree(5, 5));
        db->Options().htmlManual = HTMLMANUALDEF {};
        // Exactly four rows in each round: a Clear that left rows behind would show up as a larger
        // count.
        ASSERT_EQ(db->GetParCount(true), 4);
        EXPECT_EQ(db->GetParByIpa(40)->twin, db->GetParByIpa(40, CParDatabase::SecondaryTable));
        db->Clear();
    }
    Fill(*db);
    // No Clear follows this time, so the destructor has to free the tables and the tree alone. It
    // must also cope with a page tree that is null.
    db->SetTrees(MakeTree(5, 5), nullptr);
    db.reset(); // the destructor frees what the last load filled
}

// The same through the loader: a template, Clear, a configuration of it, the
// destructor. LeakSanitizer watches the sanitizer build.
TEST(ParDatabaseClear, LoadedTemplateThenClearThenConfiguration)
{
    // Declared before the database so that it outlives it; the database keeps the host's address
    // through both loads.
    loadertest::RecordingHost host;
    host.catalog = testDataPath(QStringLiteral("database"));
    auto db = std::make_unique<CParDatabase>();
    db->SetLoaderHost(&host);

    ASSERT_EQ(db->LoadTemplate(testDataPath(QStringLiteral("database/golden.qvt"))), 0);
    const CZelRecordset_DBPARS& primary = db->GetParTable(true);
    ASSERT_GT(primary.size(), 0);
    for (int row = 0; row < primary.size(); ++row) {
        const DBPARS& rec = primary[row];
        ASSERT_EQ(rec.twin, &db->GetParTable(false)[row]) << row;
        // Expects the address of the row itself, so a cache pointing to an earlier place of the
        // table would fail here. This also holds because ipas are unique within the table.
        EXPECT_EQ(db->GetParByIpa(rec.ipa), &rec);
        EXPECT_EQ(db->GetParByIpa(rec.ipa, CParDatabase::SecondaryTable), rec.twin);
    }

    // The second par of ipa 12 brought no address of its own; the first one's stay.
    ASSERT_TRUE(db->SelectProtocol(QStringLiteral("ModbusTcp")));
    // Ipa 12 has its address from the template, not the default, which shows that the repeated
    // record did not wipe it.
    EXPECT_EQ(db->GetParByIpa(12)->commAddr, (CCommAddr { 100, -1, 2, 1 }));
    EXPECT_EQ(db->GetParByIpa(13)->commAddr, (CCommAddr { 101, -1, -2, 0 }));
    ASSERT_TRUE(db->SelectProtocol(QStringLiteral("CANopen"), QStringLiteral("sdo")));
    EXPECT_EQ(db->GetParByIpa(12)->commAddr, (CCommAddr { 8192, 1, 5, 1 }));
    // Ipa 13 has a Modbus address but none for this CANopen mode, so the change of protocol must
    // put it back to the default, in the secondary table too.
    EXPECT_EQ(db->GetParByIpa(13)->commAddr, CCommAddr::ForIpa(13));
    EXPECT_EQ(db->GetParByIpa(13, CParDatabase::SecondaryTable)->commAddr, CCommAddr::ForIpa(13));

    // Empties the database between the two loads, so what is read next cannot come from the first
    // template.
    db->Clear();
    EXPECT_EQ(db->GetParCount(true), 0);
    EXPECT_EQ(db->GetProtocolDefCount(), 0);

    ASSERT_EQ(db->LoadTemplate(testDataPath(QStringLiteral("database/golden.uln"))), 0);
    // The value must be in both tables, as background readers use the secondary one.
    EXPECT_EQ(db->GetParByIpa(13)->val, 7.25);
    EXPECT_EQ(db->GetParByIpa(13, CParDatabase::SecondaryTable)->val, 7.25);
    // Destroys the database while the host is still alive, with the configuration loaded and no
    // Clear before it.
    db.reset();
}

} // namespace
