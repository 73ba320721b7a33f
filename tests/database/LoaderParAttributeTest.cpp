// One <par> element per row: what its attributes and children make of the
// parameter record, including the cases where attribute order, empty values
// and comments used to change the result.
#include "tests/database/LoaderTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace loadertest;

namespace {

struct ParCase {
    const char* label;
    const char* par; // the whole <par> element (ipa 12 unless the row is about the ipa)
    std::function<void(const DBPARS&, CParDatabase&)> check;
    const char* reported = nullptr; // text the load report must hold, if any
};

void PrintTo(const ParCase& c, std::ostream* os)
{
    *os << c.label;
}

class ParAttributes : public LoaderFixture, public ::testing::WithParamInterface<ParCase> { };

TEST_P(ParAttributes, Record)
{
    const ParCase& c = GetParam();
    ASSERT_EQ(LoadTemplateText(TemplateWith(c.par)), 0);
    ASSERT_EQ(db.GetParCount(true), 1);
    c.check(*db.GetParAt(0), db);
    if (c.reported)
        EXPECT_TRUE(ReportMentions(QString::fromUtf8(c.reported))) << "report lacks: " << c.reported;
    else
        EXPECT_TRUE(db.GetLoadMessages().empty()) << db.GetLoadMessages().front().text.toStdString();
}

QString seqText(CParDatabase& db)
{
    QStringList rows;
    for (int i = 0; i < db.GetSeqCount(); ++i)
        rows << QStringLiteral("%1:%2").arg(db.GetSeqAt(i)->idx).arg(db.GetSeqAt(i)->ipa);
    return rows.join(u' ');
}

INSTANTIATE_TEST_SUITE_P(Cases, ParAttributes,
    ::testing::Values(
        ParCase { "plain_enum_parameter",
            R"(<par ipa="12" name="Speed" typepar="enum3" typetarg="unsignedShort" defval="2"/>)",
            [](const DBPARS& r, CParDatabase& db) {
                EXPECT_EQ(r.ipa, 12);
                EXPECT_EQ(r.typePar, 3);
                EXPECT_EQ(r.typeTarg, 3);
                EXPECT_EQ(RecText(r.defValStr), u"2");
                EXPECT_EQ(r.val, 2.0);
                EXPECT_EQ(r.defVal, 2.0);
                EXPECT_EQ(r.scale, 1.0);
                EXPECT_EQ(RecText(r.shortDescr), u"");
                EXPECT_EQ(r.level, kLevelNoMenu);
                EXPECT_EQ(r.ipaMin, -1);
                EXPECT_EQ(r.ipaMax, -1);
                EXPECT_EQ(r.passwordIpa, -1);
                EXPECT_EQ(r.aggregable, 1);
                EXPECT_EQ(r.gridEditable, 1);
                ASSERT_NE(db.GetParAttributes(12), nullptr);
                EXPECT_TRUE(db.GetParAttributes(12)->isEmpty());
            } },
        ParCase { "empty_scale_and_offs", R"(<par ipa="12" scale="" offs=""/>)",
            [](const DBPARS& r, CParDatabase&) {
                EXPECT_EQ(r.scale, 1.0);
                EXPECT_EQ(r.offs, 0.0);
            } },
        ParCase { "scale_offs_numbers_from_start", R"(<par ipa="12" scale="2.5e1V" offs=" -0.25x"/>)",
            [](const DBPARS& r, CParDatabase&) {
                EXPECT_EQ(r.scale, 25.0);
                EXPECT_EQ(r.offs, -0.25);
            } },
        ParCase { "readonly_needs_exact_yes", R"(<par ipa="12" readonly="Yes"/>)",
            [](const DBPARS& r, CParDatabase&) { EXPECT_EQ(r.var, 0); } },
        ParCase { "readonly_yes", R"(<par ipa="12" readonly="yes"/>)",
            [](const DBPARS& r, CParDatabase&) { EXPECT_EQ(r.var, 1); } },
        ParCase { "grideditable_any_case_true", R"(<par ipa="12" grideditable="TRUE"/>)",
            [](const DBPARS& r, CParDatabase& db) {
                EXPECT_EQ(r.gridEditable, 1);
                EXPECT_EQ(db.GetOptionAttr(12, QStringLiteral("grideditable")), QStringLiteral("TRUE"));
            } },
        ParCase { "grideditable_no", R"(<par ipa="12" grideditable="no"/>)",
            [](const DBPARS& r, CParDatabase&) { EXPECT_EQ(r.gridEditable, 0); } },
        ParCase { "grideditable_empty_keeps_default", R"(<par ipa="12" grideditable=""/>)",
            [](const DBPARS& r, CParDatabase&) { EXPECT_EQ(r.gridEditable, 1); } },
        ParCase { "aggregable_empty_clears", R"(<par ipa="12" aggregable=""/>)",
            [](const DBPARS& r, CParDatabase&) { EXPECT_EQ(r.aggregable, 0); } },
        ParCase { "aggregable_TRUE_clears", R"(<par ipa="12" aggregable="TRUE"/>)",
            [](const DBPARS& r, CParDatabase&) { EXPECT_EQ(r.aggregable, 0); } },
        ParCase { "shortdescr_empty_after_name", R"(<par ipa="12" name="A" shortdescr=""/>)",
            [](const DBPARS& r, CParDatabase&) { EXPECT_EQ(RecText(r.shortDescr), u"A"); } },
        // Attribute order carries no meaning.
        ParCase { "shortdescr_empty_before_name", R"(<par shortdescr="" name="A" ipa="12"/>)",
            [](const DBPARS& r, CParDatabase&) { EXPECT_EQ(RecText(r.shortDescr), u"A"); } },
        ParCase { "writeorder_before_ipa", R"(<par writeorder="5" ipa="12"/>)",
            [](const DBPARS& r, CParDatabase& db) {
                EXPECT_EQ(seqText(db), QStringLiteral("5:12"));
                EXPECT_EQ(r.writeOrder, 5);
                EXPECT_EQ(r.inWriteSeq, 1);
            } },
        ParCase { "writeorder_empty_is_no_step", R"(<par ipa="12" writeorder=""/>)",
            [](const DBPARS& r, CParDatabase& db) {
                EXPECT_EQ(db.GetSeqCount(), 0);
                EXPECT_EQ(r.inWriteSeq, 0);
            } },
        // Empty references mean none, not parameter 0.
        ParCase { "empty_references_are_none", R"(<par ipa="12" password="" ipamin="" ipamax=""/>)",
            [](const DBPARS& r, CParDatabase&) {
                EXPECT_EQ(r.passwordIpa, -1);
                EXPECT_EQ(r.ipaMin, -1);
                EXPECT_EQ(r.ipaMax, -1);
            } },
        ParCase { "references_given",
            R"(<par ipa="12" typepar="stringex8" password="0" ipamin="3" ipamax="4"/>)",
            [](const DBPARS& r, CParDatabase& db) {
                EXPECT_EQ(r.passwordIpa, 0);
                EXPECT_EQ(r.ipaMin, 3);
                EXPECT_EQ(r.ipaMax, 4);
                EXPECT_EQ(db.GetOptionAttr(12, QStringLiteral("password")), QStringLiteral("0"));
            } },
        ParCase { "no_ipa_is_zero", R"(<par name="X"/>)",
            [](const DBPARS& r, CParDatabase&) { EXPECT_EQ(r.ipa, 0); } },
        ParCase { "ipa_number_from_start", R"(<par ipa=" 12abc"/>)",
            [](const DBPARS& r, CParDatabase&) { EXPECT_EQ(r.ipa, 12); } },
        ParCase { "command_type", R"(<par ipa="12" typepar="command3" typetarg="int"/>)",
            [](const DBPARS& r, CParDatabase&) {
                EXPECT_EQ(r.typePar, 3);
                EXPECT_EQ(r.command, 1);
                EXPECT_EQ(r.typeTarg, 2);
            } },
        ParCase { "command_target_type_sets_command", R"(<par ipa="12" typepar="int" typetarg="command4"/>)",
            [](const DBPARS& r, CParDatabase&) {
                EXPECT_EQ(r.typeTarg, 4);
                EXPECT_EQ(r.command, 1);
            } },
        ParCase { "stringex_type", R"(<par ipa="12" typepar="stringex16"/>)",
            [](const DBPARS& r, CParDatabase&) {
                EXPECT_EQ(r.typePar, PT_STRINGEX);
                EXPECT_EQ(r.lenStr, 16);
                EXPECT_EQ(RecText(r.typeParStr), u"stringex16");
            } },
        // A length no request carries would overflow the sizes computed from it.
        ParCase { "stringex_huge_length_is_clamped", R"(<par ipa="12" typepar="stringex2147483647"/>)",
            [](const DBPARS& r, CParDatabase&) {
                EXPECT_EQ(r.typePar, PT_STRINGEX);
                EXPECT_EQ(r.lenStr, 246);
            },
            "gives a length outside 0 .. 246, 246 used" },
        ParCase { "stringex_negative_length_is_zero", R"(<par ipa="12" typetarg="stringex-5"/>)",
            [](const DBPARS& r, CParDatabase&) { EXPECT_EQ(r.lenStr, 0); },
            "gives a length outside 0 .. 246, 0 used" },
        ParCase { "unknown_type_name", R"(<par ipa="12" typepar="Float"/>)",
            [](const DBPARS& r, CParDatabase&) {
                EXPECT_EQ(r.typePar, PT_NOTYPE);
                EXPECT_EQ(RecText(r.typeParStr), u"Float");
            },
            "typepar \"Float\" is not a type" },
        ParCase { "overlong_name_is_cut",
            R"(<par ipa="12" name="nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"/>)",
            [](const DBPARS& r, CParDatabase&) { EXPECT_EQ(RecText(r.name), QString(79, u'n')); },
            "name longer than 79 characters" },
        ParCase { "defval_sets_value", R"(<par ipa="12" defval="1.5e3xyz"/>)",
            [](const DBPARS& r, CParDatabase&) {
                EXPECT_EQ(r.val, 1500.0);
                EXPECT_EQ(r.defVal, 1500.0);
                EXPECT_EQ(RecText(r.valStr), u"1.5e3xyz");
            } },
        ParCase { "no_default_shows_zero", R"(<par ipa="12" typepar="int"/>)",
            [](const DBPARS& r, CParDatabase&) { EXPECT_EQ(RecText(r.valStr), u"0"); } },
        ParCase { "stored_handlers",
            R"(<par ipa="12" onchange="A" onbeforeread="B" ongetmin="C" ongetmax="" customformat="F" val="9" readorder="3" unknown="u"/>)",
            [](const DBPARS& r, CParDatabase& db) {
                EXPECT_EQ(r.hasOnGetMin, 1);
                EXPECT_EQ(r.hasOnGetMax, 1);
                EXPECT_EQ(r.val, 0.0) << "val is not read from the template";
                const QHash<QString, QString>* attrs = db.GetParAttributes(12);
                ASSERT_NE(attrs, nullptr);
                EXPECT_EQ(attrs->size(), 5);
                EXPECT_EQ(db.GetOptionAttr(12, QStringLiteral("onbeforeread")), QStringLiteral("B"));
                EXPECT_EQ(db.GetOptionAttr(12, QStringLiteral("customformat")), QStringLiteral("F"));
                EXPECT_FALSE(attrs->contains(QStringLiteral("unknown")));
            } },
        ParCase { "hidden_and_page",
            R"(<par ipa="12" hidden="yes" inputpage="p.htm" inputpagex="640" inputpagey=""/>)",
            [](const DBPARS& r, CParDatabase&) {
                EXPECT_EQ(r.hidden, 1);
                EXPECT_EQ(r.visible, 0);
                EXPECT_EQ(RecText(r.inputPage), u"p.htm");
                EXPECT_EQ(r.inputPageX, 640);
                EXPECT_EQ(r.inputPageY, 0);
            } },
        ParCase { "graph_settings", R"(<par ipa="12" graphVScale="2.5" graphOffset="-1" graphvscale="9"/>)",
            [](const DBPARS& r, CParDatabase&) {
                EXPECT_EQ(r.graphVScale, 2.5);
                EXPECT_EQ(r.graphOffset, -1.0);
            } },
        ParCase { "finished_record", R"(<par ipa="12" alias="sp"><menu id="3"/></par>)",
            [](const DBPARS& r, CParDatabase& db) {
                EXPECT_EQ(r.enabled, 1);
                EXPECT_EQ(r.accessMode, 0xFFFFFFFFu);
                EXPECT_EQ(r.commAddr, CCommAddr::ForIpa(12));
                EXPECT_EQ(r.order, 0);
                EXPECT_EQ(r.level, 0) << "menu 3 has no row: level 0";
                EXPECT_EQ(db.GetIpaByName(QStringLiteral("SP")), 12);
                ASSERT_NE(r.twin, nullptr);
                EXPECT_EQ(r.twin->ipa, 12);
            } }),
    [](const ::testing::TestParamInfo<ParCase>& info) { return std::string(info.param.label); });

// ---- menu memberships and protocol addresses ----

TEST_F(LoaderFixture, MenuMemberships)
{
    ASSERT_EQ(LoadTemplateText(TemplateWith(R"(<par ipa="12">
        <menu id="4"/>
        <!-- comments do not end the list -->
        <menu id="" order="3"/>
        <menu id="7" order="2"/>
      </par>)")),
        0);
    const DBPARS* r = db.GetParByIpa(12);
    EXPECT_EQ(RecText(r->menus), u"4,-1,7");
    ASSERT_EQ(db.MenuPosTable().size(), 3);
    EXPECT_EQ(db.MenuPosTable()[0].order, 9999);
    EXPECT_EQ(db.MenuPosTable()[1].mpid, -1);
    EXPECT_EQ(db.MenuPosTable()[2].order, 2);
}

TEST_F(LoaderFixture, MenuListLongerThanItsFieldKeepsWhatFits)
{
    QByteArray par = "<par ipa=\"12\">";
    for (int i = 0; i < 60; ++i)
        par += "<menu id=\"" + QByteArray::number(10000 + i) + "\"/>";
    par += "</par>";
    ASSERT_EQ(LoadTemplateText(TemplateWith(par)), 0);
    const QString menus = RecText(db.GetParByIpa(12)->menus);
    EXPECT_EQ(menus.size(), 5 * 43 + 42) << "43 ids of five digits and their commas fit in 259";
    EXPECT_EQ(db.MenuPosTable().size(), 60) << "every membership is still a row";
    EXPECT_TRUE(ReportMentions(QStringLiteral("menu list longer")));
}

struct AddressCase {
    const char* label;
    const char* protocol;
    CCommAddr expected;
};

void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << c.label;
}

class ProtocolAddress : public LoaderFixture, public ::testing::WithParamInterface<AddressCase> { };

TEST_P(ProtocolAddress, Address)
{
    const AddressCase& c = GetParam();
    ASSERT_EQ(LoadTemplateText(TemplateWith(QByteArray("<par ipa=\"12\">") + c.protocol + "</par>")), 0);
    EXPECT_EQ(db.GetCommAddr(12, QStringLiteral("Modbus")), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProtocolAddress,
    ::testing::Values(AddressCase { "plus_sign_is_relative",
                          R"(<protocol name="Modbus" commaddr="100" address="+2"/>)", { 100, -1, 2, 1 } },
        AddressCase { "minus_sign_is_absolute", R"(<protocol name="Modbus" commaddr="100" address="-2"/>)",
            { 100, -1, -2, 0 } },
        AddressCase { "minus_second_is_relative", R"(<protocol name="Modbus" commaddr="100" address="5-"/>)",
            { 100, -1, 5, 1 } },
        AddressCase {
            "no_address", R"(<protocol name="Modbus" commaddr="100" commsubindex="3"/>)", { 100, 3, -1, 0 } },
        AddressCase { "empty_index", R"(<protocol name="Modbus" commaddr=""/>)", { -1, -1, -1, 0 } },
        AddressCase { "modbus_tcp_is_modbus", R"(<protocol name="ModbusTCP" mode="" commaddr="7"/>)",
            { 7, -1, -1, 0 } },
        // A comment before the address no longer hides it.
        AddressCase {
            "after_comment", R"(<!-- address --><protocol name="modbus" commaddr="8"/>)", { 8, -1, -1, 0 } },
        AddressCase { "later_replaces_earlier",
            R"(<protocol name="Modbus" commaddr="8"/><protocol name="MODBUS" commaddr="9"/>)",
            { 9, -1, -1, 0 } },
        AddressCase {
            "other_protocol_only", R"(<protocol name="CANopen" commaddr="8"/>)", { 12, 0, -1, 0 } }),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.label); });

TEST_F(LoaderFixture, ModbusAndModbusTcpShareOneDefinition)
{
    ASSERT_EQ(LoadTemplateText(TemplateWith(R"(
      <par ipa="1"><protocol name="ModbusTCP" mode="" commaddr="10"/></par>
      <par ipa="2"><protocol name="modbus" commaddr="20"/></par>
      <par ipa="3"><protocol name="modbus" mode="rtu" commaddr="30"/></par>)")),
        0);
    ASSERT_EQ(db.GetProtocolDefCount(), 2);
    EXPECT_EQ(db.GetProtocolDefAt(0)->addresses.size(), 2);
    EXPECT_EQ(db.GetProtocolDefAt(1)->mode, QStringLiteral("rtu"));
}

// ---- a second par with the same ipa ----

TEST_F(LoaderFixture, DuplicateIpaReplacesInPlaceAndIsReported)
{
    ASSERT_EQ(LoadTemplateText(TemplateWith(R"(
      <par ipa="12" name="First" writeorder="3"><menu id="4"/><protocol name="Modbus" commaddr="100"/></par>
      <par ipa="13" name="Other"/>
      <par ipa="12" name="Second" onchange="X"/>)")),
        0);
    ASSERT_EQ(db.GetParCount(true), 2);
    EXPECT_EQ(RecText(db.GetParAt(0)->name), u"Second");
    EXPECT_EQ(RecText(db.GetParAt(1)->name), u"Other");
    // What the first definition filed elsewhere stays.
    EXPECT_EQ(db.GetSeqCount(), 1);
    EXPECT_EQ(db.MenuPosTable().size(), 1);
    EXPECT_EQ(db.GetCommAddr(12, QStringLiteral("Modbus")).index, 100);
    EXPECT_EQ(db.GetOptionAttr(12, QStringLiteral("onchange")), QStringLiteral("X"));
    ASSERT_EQ(db.GetLoadMessages().size(), 1u);
    EXPECT_TRUE(db.GetLoadMessages()[0].text.contains(QStringLiteral("parameter 12 defined again")));
    EXPECT_EQ(db.GetLoadMessages()[0].line, 9);
    EXPECT_FALSE(db.GetLoadMessages()[0].shown) << "a mended template fault is for the report only";
}

} // namespace
