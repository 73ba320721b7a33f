// Record tables: field access by name with Variant conversions, text cutting,
// table sizes, and the type names of the template.
#include "database/Records.h"
#include "database/ZelRecordset.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// A record with every field type the access code supports, not only the
// ones the database's records use.
struct ALLTYPES {
    int16_t i2;
    int32_t i4;
    float r4;
    double r8;
    // A BOOL takes a single byte in the record, while a Variant reads it back as true or false.
    uint8_t b;
    int8_t i1;
    uint8_t ui1;
    uint16_t ui2;
    uint32_t ui4;
    // Six bytes leave room for five bytes of UTF-8 and the terminator; w8 below likewise holds
    // seven UTF-16 units and a terminator. The cutting cases depend on these sizes.
    char s8[6];
    char16_t w8[8];
    static const TABLEDEF tableDef;
};

// Takes name, size and offset from the member itself, so a descriptor cannot disagree with the
// struct. FIELD(w8, VT_LPWSTR) gives the name w8 and a size of 16, since sizes are in bytes and
// not in characters.
#define FIELD(m, vt)                                                                                         \
    {                                                                                                        \
        u"" #m, vt, int32_t(sizeof(ALLTYPES::m)), int32_t(offsetof(ALLTYPES, m))                             \
    }
const tagFIELDDEF kAllFields[] = {
    FIELD(i2, VT_I2),
    FIELD(i4, VT_I4),
    FIELD(r4, VT_R4),
    FIELD(r8, VT_R8),
    FIELD(b, VT_BOOL),
    FIELD(i1, VT_I1),
    FIELD(ui1, VT_UI1),
    FIELD(ui2, VT_UI2),
    FIELD(ui4, VT_UI4),
    FIELD(s8, VT_LPSTR),
    FIELD(w8, VT_LPWSTR),
};
#undef FIELD
// The count is taken from the array, so a field added to kAllFields is included without another
// change.
const TABLEDEF ALLTYPES::tableDef
    = { u"ALLTYPES", int32_t(std::size(kAllFields)), sizeof(ALLTYPES), kAllFields };

using AllTable = CZelRecordsetArray<ALLTYPES>;

// ---------------------------------------------------------------- SetValue / GetValue

struct SetCase {
    const char* why;
    const char16_t* field;
    Variant input;
    // The expected result of SetValue. A text that had to be cut still counts as stored; a failed
    // conversion or an unknown field does not.
    bool stored;
    Variant readBack; // what GetValue gives afterwards (the initial value when refused)
};

void PrintTo(const SetCase& c, std::ostream* os)
{
    *os << c.why;
}

class SetValueCases : public ::testing::TestWithParam<SetCase> { };

// Each case writes one field of row 1 and reads it back through the same name, so the conversion,
// the result and the stored value are checked together.
TEST_P(SetValueCases, ConvertsLikeVariantChangeTypeEx1033)
{
    const SetCase& c = GetParam();
    // Conversions ignore the user's locale: run them under a comma-decimal one.
    ScopedCLocale german("de_DE.utf8");
    AllTable table;
    // Two rows, so that row 0 can show a write that went to the wrong record.
    ASSERT_TRUE(table.SetSize(2));
    // Non-zero start values make a refused write distinguishable from one that stored 0. Fields
    // not set here start at 0, which is why the refused ui1 case reads back 0 and not 7.
    ALLTYPES initial {};
    initial.i2 = 7;
    initial.i4 = 7;
    initial.r8 = 7;
    initial.ui2 = 7;
    initial.ui4 = 7;
    initial.b = 1;
    table[1] = initial;

    EXPECT_EQ(table.SetValue(1, c.field, c.input), c.stored) << c.why;
    // For a field name the table does not know, the expected value is an empty Variant.
    EXPECT_EQ(table.GetValue(1, c.field), c.readBack) << c.why;
    // Row 0 is never touched.
    const ALLTYPES zero {};
    EXPECT_EQ(std::memcmp(&table[0], &zero, sizeof(ALLTYPES)), 0) << c.why;
}

// Cases at the limits of each type. 2.5 goes to the even neighbour 2, and 70000 is beyond the
// 32767 of an I2. The s8 text needs 4 + 2 bytes but has room for 5, so the two-byte last character
// is dropped whole, leaving abcd. The ten digits into w8 keep seven, as the eighth unit is the
// terminator. A refused conversion must leave the old value in place.
INSTANTIATE_TEST_SUITE_P(Recordset, SetValueCases,
    ::testing::Values(SetCase { "text 1.5 into R8 is one and a half in any locale", u"r8", Variant("1.5"),
                          true, Variant(1.5) },
        SetCase {
            "text abc into I4 fails and keeps the field", u"i4", Variant("abc"), false, Variant(int32_t(7)) },
        SetCase { "I4 0 into BOOL stores 0", u"b", Variant(int32_t(0)), true, Variant(false) },
        SetCase { "non-zero I4 into BOOL reads back as -1", u"b", Variant(int32_t(42)), true, Variant(true) },
        SetCase { "a number into a text field is its en-US text", u"w8", Variant(1.5), true, Variant("1.5") },
        SetCase { "R8 into I4 rounds half to even", u"i4", Variant(2.5), true, Variant(int32_t(2)) },
        SetCase { "overflow of I2 fails", u"i2", Variant(int32_t(70000)), false, Variant(int16_t(7)) },
        SetCase { "text into UI2", u"ui2", Variant("65535"), true, Variant(uint16_t(65535)) },
        SetCase { "negative into UI4 fails", u"ui4", Variant(int32_t(-1)), false, Variant(uint32_t(7)) },
        SetCase { "R4 keeps its precision", u"r4", Variant("0.25"), true, Variant(0.25f) },
        SetCase { "I1 from text", u"i1", Variant("-128"), true, Variant(int8_t(-128)) },
        SetCase { "UI1 overflow fails", u"ui1", Variant(int32_t(256)), false, Variant(uint8_t(0)) },
        SetCase { "8-bit text is cut on a character boundary", u"s8", Variant(u"abcd\u00e9"), true,
            Variant("abcd") },
        SetCase {
            "wide text is cut to width minus one", u"w8", Variant("0123456789"), true, Variant("0123456") },
        SetCase { "empty VARIANT into a number is 0", u"i4", Variant(), true, Variant(int32_t(0)) },
        SetCase { "unknown field", u"nope", Variant(int32_t(1)), false, Variant() },
        SetCase { "field names are case-sensitive", u"I4", Variant(int32_t(1)), false, Variant() }));

// A table without rows has no data pointer, so each access must check the row before computing an
// address. Searching for 0 is deliberate: a match could only come from memory that is not there.
TEST(Recordset, EmptyTableAndRowsOutsideGiveNothing)
{
    AllTable table;
    EXPECT_EQ(table.GetData(), nullptr);
    EXPECT_TRUE(table.GetValue(0, u"i4").isEmpty());
    EXPECT_FALSE(table.SetValue(0, u"i4", Variant(int32_t(1))));
    EXPECT_EQ(table.FindValue(u"i4", Variant(int32_t(0)), 0), -1);

    ASSERT_TRUE(table.SetSize(3));
    // Row 3 is the first one past the end of three rows, -1 lies before the start and 1000 far
    // beyond.
    for (int row : { -1, 3, 1000 }) {
        EXPECT_TRUE(table.GetValue(row, u"i4").isEmpty()) << row;
        EXPECT_FALSE(table.SetValue(row, u"i4", Variant(int32_t(1)))) << row;
    }
    // A descriptor of another table is not ours to write through.
    EXPECT_FALSE(table.SetValue(0, &DBENUM::tableDef.fields[0], Variant(int32_t(1))));
}

// The name field has 80 units, and the last is kept for the terminator. SetValue reports success
// although the text was cut, unlike SetRecText, which returns false then.
TEST(Recordset, HundredCharactersInEightyWideCharactersKeepSeventyNine)
{
    CZelRecordset_DBPARS table;
    ASSERT_TRUE(table.SetSize(1));
    const QString hundred(100, u'x');
    ASSERT_TRUE(table.SetValue(0, u"name", Variant(hundred)));
    EXPECT_EQ(table.GetValue(0, u"name").bstr(), QString(79, u'x'));
    EXPECT_EQ(table[0].name[79], 0);
    // The neighbour field is untouched.
    EXPECT_EQ(table[0].alias[0], 0);
}

// Row 0 stays empty, row 1 differs from the search text only in case, and rows 2 and 3 are equal.
// The start row is included in the search, a negative start counts as 0, and a start at the row
// count finds nothing.
TEST(Recordset, FindValueIsExactAndStartsWhereAsked)
{
    CZelRecordset_DBENUM table;
    ASSERT_TRUE(table.SetSize(4));
    SetRecText(table[1].str, u"ABC");
    SetRecText(table[2].str, u"abc");
    SetRecText(table[3].str, u"abc");
    table[3].val = 5;

    EXPECT_EQ(table.FindValue(u"str", Variant("abc"), 0), 2);
    EXPECT_EQ(table.FindValue(u"str", Variant("abc"), 3), 3);
    EXPECT_EQ(table.FindValue(u"str", Variant("abc"), -5), 2);
    EXPECT_EQ(table.FindValue(u"str", Variant("abc"), 4), -1);
    // A prefix is not a match; the whole text has to be equal.
    EXPECT_EQ(table.FindValue(u"str", Variant("ab"), 0), -1);
    // The search value is converted to the field's type first.
    EXPECT_EQ(table.FindValue(u"val", Variant("5"), 0), 3);
    EXPECT_EQ(table.FindValue(u"val", Variant(5.0), 0), 3);
    // A value that cannot be converted must end the search. Taken as 0 it would match row 0, whose
    // val is still 0.
    EXPECT_EQ(table.FindValue(u"val", Variant("five"), 0), -1);
    EXPECT_EQ(table.FindValue(u"nope", Variant(5), 0), -1);
}

// Shrinking to one row and growing to three keeps row 0 and must deliver the other two zeroed,
// with no leftovers of the row that was dropped.
TEST(Recordset, GrowingZeroFillsAndAbsurdSizesAreRefused)
{
    CZelRecordset_DBPARS table;
    ASSERT_TRUE(table.SetSize(2));
    table[0].scale = 1.0;
    table[0].ipaMin = -1;
    ASSERT_TRUE(table.SetSize(1));
    ASSERT_TRUE(table.SetSize(3));
    EXPECT_EQ(table[0].scale, 1.0);
    // This reference is valid only until the next successful SetSize, so it is not used below the
    // checks that follow.
    const DBPARS& added = table[2];
    EXPECT_EQ(added.scale, 0.0);
    EXPECT_EQ(added.ipaMin, 0);
    EXPECT_EQ(added.passwordIpa, 0);
    EXPECT_EQ(added.twin, nullptr);

    // A refused size leaves the table as it was, with three rows. The largest int is included
    // because multiplying it by the record size would overflow 32 bits.
    for (int n : { -1, CZelRecordset::kMaxRecords + 1, 2147483647 }) {
        EXPECT_FALSE(table.SetSize(n)) << n;
        EXPECT_EQ(table.GetCount(), 3) << n;
    }
    // The byte bound applies too: parameter records are large.
    EXPECT_FALSE(table.SetSize(CZelRecordset::kMaxRecords));
    EXPECT_TRUE(table.SetSize(0));
    EXPECT_EQ(table.GetData(), nullptr);
}

// The table class starts out bound to its own descriptor. A failed bind with null removes that
// binding, so reads give an empty Variant until a good descriptor is bound.
TEST(Recordset, BindRefusesMissingAndMalformedDescriptors)
{
    CZelRecordset_DBSEQ table;
    EXPECT_FALSE(table.BindTable(nullptr));
    EXPECT_EQ(table.GetTableDef(), nullptr);
    EXPECT_TRUE(table.GetValue(0, u"idx").isEmpty());

    // The offset equals the record size, so the field would begin at the first byte after the
    // record and each write would land in the next one.
    const tagFIELDDEF outside[] = { { u"idx", VT_I4, 4, int32_t(sizeof(DBSEQ)) } };
    const TABLEDEF bad = { u"BAD", 1, sizeof(DBSEQ), outside };
    EXPECT_FALSE(table.BindTable(&bad));
    // An R8 takes eight bytes but the descriptor claims four, so an access by type would run over
    // the end of the declared field.
    const tagFIELDDEF wrongSize[] = { { u"idx", VT_R8, 4, 0 } };
    const TABLEDEF bad2 = { u"BAD", 1, sizeof(DBSEQ), wrongSize };
    EXPECT_FALSE(table.BindTable(&bad2));

    // Earlier refusals do not spoil the table: after a good bind it takes rows and values again.
    EXPECT_TRUE(table.BindTable(&DBSEQ::tableDef));
    ASSERT_TRUE(table.SetSize(1));
    EXPECT_TRUE(table.SetValue(0, u"ipa", Variant(int32_t(12))));
    EXPECT_EQ(table[0].ipa, 12);
}

// Every record's descriptor binds (fields inside the record, sizes matching
// their types), and the in-memory members are not reachable by name.
TEST(Recordset, DescriptorsOfAllRecordsBind)
{
    const TABLEDEF* defs[] = { &DBPARS::tableDef, &DBENUM::tableDef, &DBALARM::tableDef, &DBSYSCMD::tableDef,
        &DBMENU::tableDef, &DBPAGE::tableDef, &DBMENUPOS::tableDef, &DBSEQ::tableDef, &DBPASSWORD::tableDef,
        &DBOPT::tableDef, &DBPAROPT::tableDef };
    for (const TABLEDEF* def : defs) {
        // A DBSEQ table serves as the probe for each descriptor, since BindTable also accepts
        // those of other records. A new one per pass keeps one result from affecting the next.
        CZelRecordset_DBSEQ probe;
        EXPECT_TRUE(probe.BindTable(def)) << QStringView(def->name).toString().toStdString();
    }
    // Has to be adjusted together with the descriptor when a named field is added to or removed
    // from DBPARS.
    EXPECT_EQ(DBPARS::tableDef.fieldCount, 39);
    CZelRecordset_DBPARS pars;
    // These members belong to the struct but not to its descriptor, so a lookup by name has to
    // give null.
    for (const char16_t* inMemory :
        { u"commAddr", u"twin", u"inWriteSeq", u"valueGiven", u"graphVScale", u"writeOrder", u"hasOnGetMin" })
        EXPECT_EQ(pars.FindField(inMemory), nullptr) << QStringView(inMemory).toString().toStdString();
    const tagFIELDDEF* menus = pars.FindField(u"menus");
    ASSERT_NE(menus, nullptr);
    // Sizes in a descriptor are in bytes: 260 UTF-16 units of two bytes each.
    EXPECT_EQ(menus->size, 260 * 2);
    EXPECT_EQ(menus->vt, VT_LPWSTR);
}

// ---------------------------------------------------------------- text cutting

// A text's length in its array, for every length up to a full array (no
// terminator) in arrays of 1 to 40 units: never a unit beyond the array.
TEST(RecText, LengthStopsAtTheTerminatorOrTheArrayEnd)
{
    // Larger than the biggest capacity tested, so there is always a # after the array. With
    // capacity 4 and length 4 there is no terminator, and a count that ignored the capacity would
    // run on into the # units and give more than 4.
    char16_t buf[48];
    for (size_t capacity = 1; capacity <= 40; ++capacity) {
        for (size_t length = 0; length <= capacity; ++length) {
            std::fill(std::begin(buf), std::end(buf), u'#');
            std::fill(buf, buf + length, u'a');
            if (length < capacity)
                buf[length] = 0;
            EXPECT_EQ(RecTextLength(buf, capacity), length) << "capacity " << capacity << ", length " << length;
        }
    }
}

struct CutCase {
    const char* why;
    QString text;
    // Counted in UTF-16 units including the terminator, so a capacity of 4 holds three units of
    // text.
    size_t capacity;
    QString stored;
    // The expected return value: true when the whole text was stored, false as soon as anything
    // was cut.
    bool fits;
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.why;
}

class TextCutCases : public ::testing::TestWithParam<CutCase> { };

// The # filling acts as a guard: the unit just behind the field must still be # after copying.
// Capacities in the cases therefore have to stay below the 16 units of buf.
TEST_P(TextCutCases, NeverOverrunsNorSplitsASurrogatePair)
{
    const CutCase& c = GetParam();
    char16_t buf[16];
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_EQ(CopyRecText(buf, c.capacity, c.text), c.fits) << c.why;
    EXPECT_EQ(QStringView(buf, qsizetype(RecTextLength(buf, c.capacity))).toString(), c.stored) << c.why;
    EXPECT_EQ(buf[c.capacity - 1], 0) << c.why;
    EXPECT_EQ(buf[c.capacity], u'#') << "wrote past the field: " << c.why;
}

const QString kSmile = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units

// At capacity 4, "a" and a pair are exactly three units and fit. "ab" and a pair are four; cutting
// after three would leave half a pair, so just "ab" is stored. With capacity 2 a lone pair has one
// unit of room, so the result is empty and reported as cut.
INSTANTIATE_TEST_SUITE_P(Recordset, TextCutCases,
    ::testing::Values(CutCase { "fits", QStringLiteral("abc"), 4, QStringLiteral("abc"), true },
        CutCase { "one too long", QStringLiteral("abcd"), 4, QStringLiteral("abc"), false },
        CutCase { "pair that fits", QStringLiteral("a") + kSmile, 4, QStringLiteral("a") + kSmile, true },
        CutCase { "pair across the cut is dropped whole", QStringLiteral("ab") + kSmile, 4,
            QStringLiteral("ab"), false },
        CutCase { "pair before the cut is kept", kSmile + QStringLiteral("xy"), 4,
            kSmile + QStringLiteral("x"), false },
        CutCase { "only a pair, one unit of room", kSmile, 2, QString(), false },
        CutCase { "empty", QString(), 1, QString(), true }));

// The passw field has ten units, so nine characters remain of thirteen.
TEST(Recordset, RecordTextHelpersKeepTheTerminator)
{
    DBPASSWORD rec {};
    EXPECT_FALSE(SetRecText(rec.passw, u"0123456789abc"));
    EXPECT_EQ(RecText(rec.passw), QStringLiteral("012345678"));
    EXPECT_TRUE(SetRecText(rec.passw, u"ab"));
    EXPECT_EQ(RecText(rec.passw), QStringLiteral("ab"));
    // The rest of the field is cleared, so records compare and copy as bytes.
    EXPECT_EQ(rec.passw[3], 0);
    EXPECT_EQ(rec.passw[9], 0);

    // The UTF-8 text is 1 + 2 + 2 = 5 bytes and there is room for three, so one whole accented
    // character is kept and the second is dropped.
    char s[4];
    EXPECT_FALSE(CopyRecText8(s, sizeof s, QString::fromUtf8("a\xC3\xA9\xC3\xA9")));
    EXPECT_STREQ(s, "a\xC3\xA9");
}

// ---------------------------------------------------------------- type names

struct TypeCase {
    const char* name;
    int32_t code;
    // Set through an out parameter: true for the numbered command names and false for the other
    // names tested.
    bool command;
    int32_t lenStr;
};

void PrintTo(const TypeCase& c, std::ostream* os)
{
    *os << c.name;
}

class TypeNameCases : public ::testing::TestWithParam<TypeCase> { };

TEST_P(TypeNameCases, GivesCodeAndSideEffects)
{
    const TypeCase& c = GetParam();
    // Both results start from false and 0, so a name without side effects is expected to leave
    // them that way.
    bool command = false;
    int32_t lenStr = 0;
    EXPECT_EQ(TypeCodeFromName(QString::fromUtf8(c.name), &command, &lenStr), c.code) << c.name;
    EXPECT_EQ(command, c.command) << c.name;
    EXPECT_EQ(lenStr, c.lenStr) << c.name;
}

// The digits after enum or command are the code, while those after stringex are the text length.
// Matching respects case, so "Float" is no type, and a prefix counts only at the start, so
// "myenum5" gives 0 and not 5. A number too large for an int is held at 2147483647 and does not
// wrap around.
INSTANTIATE_TEST_SUITE_P(Recordset, TypeNameCases,
    ::testing::Values(TypeCase { "enum7", 7, false, 0 }, TypeCase { "command3", 3, true, 0 },
        TypeCase { "stringex16", PT_STRINGEX, false, 16 }, TypeCase { "Float", PT_NOTYPE, false, 0 },
        TypeCase { "myenum5", 0, false, 0 }, TypeCase { "float", PT_FLOAT, false, 0 },
        TypeCase { "unsignedShort", PT_UNSIGNEDSHORT, false, 0 },
        TypeCase { "ckSelector", PT_CKSELECTOR, false, 0 }, TypeCase { "virtual", PT_VIRTUAL, false, 0 },
        TypeCase { "enum", 0, false, 0 }, TypeCase { "enum99999999999", 2147483647, false, 0 },
        TypeCase { "", PT_NOTYPE, false, 0 }));

} // namespace
