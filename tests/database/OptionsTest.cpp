// The template's options section: every option, its absent and odd forms,
// and which values a reset keeps.
#include "tests/database/LoaderTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace loadertest;

namespace {

// Gives each test its own host, database and document, with no state carried over between cases.
// The host is declared before the database, so it is destroyed after it and the pointer handed
// over in SetUp stays valid for the database's whole life.
class OptionsFixture : public ::testing::Test {
protected:
    void SetUp() override { db.SetLoaderHost(&host); }
    // Reads an options element holding these option elements.
    void Read(const QByteArray& options)
    {
        // A failed ASSERT leaves only this helper, not the test that called it. After a parse
        // error ReadOptions is skipped and the caller goes on to check a database that has read
        // nothing.
        ASSERT_TRUE(doc.LoadFromBuffer("<options>" + options + "</options>", QStringLiteral("options.xml")))
            << doc.LastError().toStdString();
        // The root node is the options element itself, because the text was wrapped in it above;
        // no surrounding template is needed.
        EXPECT_TRUE(db.ReadOptions(doc.GetRootNode()));
    }
    RecordingHost host;
    CParDatabase db;
    CZelXml doc;
};

// One row of the table below. The options text is the inside of an options element, and check
// looks at the database after the read. The name becomes part of the test's name, so it must be
// unique and made of letters, digits or underscores.
struct OptionCase {
    const char* name;
    const char* options;
    std::function<bool(const CParDatabase&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OptionCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os)
{
    *os << c.name;
}

class OptionCases : public OptionsFixture, public ::testing::WithParamInterface<OptionCase> { };

TEST_P(OptionCases, Read)
{
    Read(GetParam().options);
    // A check joins several conditions into one bool, so a failure names the case but not the
    // condition that broke.
    EXPECT_TRUE(GetParam().check(db));
}

// Each case starts from a fresh database, so an option that a case does not mention is at its
// default when the check runs.
const OptionCase kOptionCases[] = {
    { "NothingGivesDefaults", "",
        [](const CParDatabase& d) {
            // The numbers and switches expected here are the starting point for the other cases: a
            // timeout of 100, with variant sending and dynamic limits while polling switched on,
            // and the rest off or null.
            return d.GetReadTimeout() == 100 && d.GetSendVariant() && !d.GetComboEdit()
                && !d.IsAlarmCodeNumeric() && d.GetScriptDef() == nullptr && d.GetHtmlManual() == nullptr
                && d.GetDynLimitsOnPolling();
        } },
    { "TimeoutWithoutAttributeIsZero", R"(<option name="TIMEOUTREAD"/>)",
        [](const CParDatabase& d) { return d.GetReadTimeout() == 0; } },
    { "TimeoutLeadingDigits", R"(<option name="TIMEOUTREAD" timeout="250ms"/>)",
        [](const CParDatabase& d) { return d.GetReadTimeout() == 250; } },
    { "SendVariantOne", R"(<option name="SENDVARIANT" value="1"/>)",
        [](const CParDatabase& d) { return d.GetSendVariant(); } },
    { "SendVariantWithoutValue", R"(<option name="SENDVARIANT"/>)",
        [](const CParDatabase& d) { return d.GetSendVariant(); } },
    { "SendVariantZero", R"(<option name="SENDVARIANT" value="0"/>)",
        [](const CParDatabase& d) { return !d.GetSendVariant(); } },
    { "TwoScriptsFirstLangDecides",
        R"(<option name="SCRIPT" filename="a.vbs" lang="vb"/><option name="SCRIPT" filename="b.js" lang="JS"/>)",
        [](const CParDatabase& d) {
            // Both files are collected in document order, but only the first element sets the
            // language. Here "vb" gives 0, and the later "JS" does not change it. The cases below
            // pin the other codes: 1 without a lang, 2 for "pys" and -1 for an unknown one.
            return d.GetScriptDef() && d.GetScriptDef()->lang == 0
                && d.GetScriptDef()->files == QStringList { QStringLiteral("a.vbs"), QStringLiteral("b.js") };
        } },
    { "ScriptWithoutLangIsJScript", R"(<option name="SCRIPT" filename="a.js"/>)",
        [](const CParDatabase& d) { return d.GetScriptDef() && d.GetScriptDef()->lang == 1; } },
    { "ScriptPython", R"(<option name="SCRIPT" filename="a.py" lang="pys"/>)",
        [](const CParDatabase& d) { return d.GetScriptDef() && d.GetScriptDef()->lang == 2; } },
    { "ScriptUnknownLangIsUnset", R"(<option name="SCRIPT" filename="a.x" lang="perl"/>)",
        [](const CParDatabase& d) { return d.GetScriptDef() && d.GetScriptDef()->lang == -1; } },
    { "LittleEndianNeedsExactTrue", R"(<option name="STRING_LITTLE_ENDIANESS">TRUE</option>)",
        [](const CParDatabase& d) { return !d.GetStringLittleEndianess(); } },
    { "LittleEndianIndentedTrue", "<option name=\"STRING_LITTLE_ENDIANESS\">\n  true\n</option>",
        [](const CParDatabase& d) { return d.GetStringLittleEndianess(); } },
    { "DynLimitsOff", R"(<option name="DYNLIMITS_ON_POLLING">false</option>)",
        [](const CParDatabase& d) { return !d.GetDynLimitsOnPolling(); } },
    { "DefMenuWithoutPageIdIsZero", R"(<option name="DEFMENU"/><option name="ACCLEV" level="3"/>)",
        [](const CParDatabase& d) { return d.GetDefaultPageId() == 0 && d.GetAccessLevelOption() == 3; } },
    { "FirstOfANameCounts", R"(<option name="DEFMENU" pageid="7"/><option name="DEFMENU" pageid="8"/>)",
        [](const CParDatabase& d) { return d.GetDefaultPageId() == 7; } },
    { "AlarmCodesNumericOnlyExactNum",
        R"(<option name="ALARMDEF" alarmcodemode="num"/><option name="ALARMHANDLER" handler="OnAlarm"/>)",
        [](const CParDatabase& d) {
            // The lower-case "num" is not accepted as NUM, yet the handler option beside it is
            // still read.
            return !d.IsAlarmCodeNumeric() && d.GetAlarmHandler() == QStringLiteral("OnAlarm");
        } },
    { "AlarmCodesNumeric", R"(<option name="ALARMDEF" alarmcodemode="NUM"/>)",
        [](const CParDatabase& d) { return d.IsAlarmCodeNumeric(); } },
    { "HtmlManualDefaults", R"(<option name="HTMLMANUAL" url="manual.htm" cx="" createWinExt=""/>)",
        [](const CParDatabase& d) {
            // An empty cx and a missing cy both fall back, to 800 and 600, and an empty
            // createWinExt counts as on.
            const HTMLMANUALDEF* m = d.GetHtmlManual();
            return m && m->url == QStringLiteral("manual.htm") && m->cx == 800 && m->cy == 600
                && m->createWinExt;
        } },
    { "HtmlManualGiven", R"(<option name="HTMLMANUAL" url="m.htm" cx="1024" cy="768" createWinExt="0"/>)",
        [](const CParDatabase& d) {
            // Given sizes replace the defaults, and "0" is what turns createWinExt off.
            const HTMLMANUALDEF* m = d.GetHtmlManual();
            return m && m->cx == 1024 && m->cy == 768 && !m->createWinExt;
        } },
    { "PresenceSwitches",
        R"(<option name="COMBOEDIT"/><option name="WRITESEQONLY"/><option name="FORCEINTOLIMITS"/>
         <option name="ALLOWEQUALLIMITS"/><option name="HIDEPARCOUNTERINPROGRESS"/>
         <option name="RECIPES_RESPECT_PARVIS"/><option name="NEWSCRIPTVAR"/>)",
        [](const CParDatabase& d) {
            // These options carry neither value nor text; the element being there is enough to
            // switch each one on.
            return d.GetComboEdit() && d.GetWriteSeqOnly() && d.GetForceIntoLimits()
                && d.GetAllowEqualLimits() && d.IsHideParCounterInProgress() && d.GetRecipesRespectParVis()
                && d.GetNewScriptVar();
        } },
    { "BlockLimitsFromText",
        "<option name=\"READMULTIPLEPARS_MAXREGS\">\n 60\n</option>"
        "<option name=\"WRITEMULTIPLEPARS_MAXREGS\">40</option><option "
        "name=\"READMULTIPLEPARS_MAXHOLES\">x</option>",
        [](const CParDatabase& d) {
            // White space around the number is ignored, so a line break, a space and 60 still read
            // as 60. Text without digits gives 0 and the read still succeeds.
            return d.GetReadMultipleMaxRegs() == 60 && d.GetWriteMultipleMaxRegs() == 40
                && d.GetReadMultipleMaxHoles() == 0;
        } },
    { "AggregableEvents",
        R"(<option name="aggregable_event" filter="onafterread">OnRead</option>
         <option name="aggregable_event" filter="onafterread">*</option>
         <option name="aggregable_event" filter="onchange">OnChange</option>)",
        [](const CParDatabase& d) {
            // The two elements with the same filter add up instead of the first one winning. The
            // onchange element is read without an error but has no effect, as that event is not
            // among the ones that can be aggregated.
            return d.IsAggregableEvent(QStringLiteral("onafterread"), QStringLiteral("OnRead"))
                && d.IsAggregableEvent(QStringLiteral("onafterread"), QStringLiteral("*"))
                && !d.IsAggregableEvent(QStringLiteral("onbeforeread"), QStringLiteral("OnRead"))
                && !d.IsAggregableEvent(QStringLiteral("onchange"), QStringLiteral("OnChange"));
        } },
    { "NamesAreCaseSensitive", R"(<option name="comboedit"/><option name="TimeoutRead" timeout="5"/>)",
        [](const CParDatabase& d) { return !d.GetComboEdit() && d.GetReadTimeout() == 100; } },
    { "TcpConnectionAsWritten",
        R"(<option name="COMMCONF" commstring="ModbusTCP:1,1000#TCPIP:10.1.1.1,502"/>)",
        [](const CParDatabase& d) {
            return d.GetConnection() == QStringLiteral("ModbusTCP:1,1000#TCPIP:10.1.1.1,502");
        } },
    { "CommConfWithoutStringEmptiesIt", R"(<option name="COMMCONF"/>)",
        [](const CParDatabase& d) { return d.GetConnection().isEmpty(); } },
};

// The generator turns the case name into the test's suffix, so a single case can be picked with a
// test filter.
INSTANTIATE_TEST_SUITE_P(Options, OptionCases, ::testing::ValuesIn(kOptionCases),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

// The port comes with the settings of the read, taken from the profile
// before it.
TEST_F(OptionsFixture, SerialConnectionTakesThisPcsPort)
{
    // The profile names port 7 while the template below says port 1, so the result shows which of
    // the two won.
    CProfile profile;
    profile.loadFromData("[Settings]\nPortType_Modbus=COM\nPort_COM=7\n");
    ReaderInput input;
    input.name = QStringLiteral("t.qvt");
    input.bytes = TemplateWith(
        {}, R"(<options><option name="COMMCONF" commstring="Modbus:1,1000#COM:1,19200,E,8,1"/></options>)");
    // This goes through ReadTemplate and not the Read helper, since the settings made from the
    // profile are passed along with the template. A result of 0 means success.
    ASSERT_EQ(db.ReadTemplate(input, LoadSettings::FromProfile(profile)), 0);
    EXPECT_TRUE(db.GetConnection().contains(QStringLiteral("COM:7"))) << db.GetConnection().toStdString();
    // The comma ties the search to port 1 exactly; without it COM:10 to COM:19 would match as
    // well.
    EXPECT_FALSE(db.GetConnection().contains(QStringLiteral("COM:1,"))) << db.GetConnection().toStdString();
}

TEST_F(OptionsFixture, SerialConnectionKeptWithoutAProfileEntry)
{
    // ReadOptions is called here with no settings from a profile, so there is no port to put in
    // and the text stays as written.
    Read(R"(<option name="COMMCONF" commstring="Modbus:1,1000#COM:1,19200,E,8,1"/>)");
    EXPECT_EQ(db.GetConnection(), QStringLiteral("Modbus:1,1000#COM:1,19200,E,8,1"));
}

TEST_F(OptionsFixture, PresenceSwitchesAreRewrittenByEveryRead)
{
    // Sets one presence switch, one flag moved off its default and one valued option, so the
    // second read can show how each of them reacts to being absent.
    Read(
        R"(<option name="COMBOEDIT"/><option name="SENDVARIANT" value="0"/><option name="DEFMENU" pageid="4"/>)");
    ASSERT_TRUE(db.GetComboEdit());
    CZelXml second;
    ASSERT_TRUE(second.LoadFromBuffer("<options/>"));
    // Reads an empty options element into the same database without a Clear in between.
    db.ReadOptions(second.GetRootNode());
    EXPECT_FALSE(db.GetComboEdit());
    // SENDVARIANT was 0 in the first read; its absence from the second puts it back to on.
    EXPECT_TRUE(db.GetSendVariant());
    EXPECT_EQ(db.GetDefaultPageId(), 4); // a valued option keeps its value when absent
}

TEST_F(OptionsFixture, ClearRestoresDefaults)
{
    // All four options are moved off their defaults first, otherwise the checks after Clear would
    // prove nothing.
    Read(R"(<option name="TIMEOUTREAD" timeout="5"/><option name="DYNLIMITS_ON_POLLING">false</option>
            <option name="SCRIPT" filename="a.js"/><option name="aggregable_event" filter="ongetmin">*</option>)");
    db.Clear();
    EXPECT_EQ(db.GetReadTimeout(), 100);
    EXPECT_TRUE(db.GetDynLimitsOnPolling());
    EXPECT_EQ(db.GetScriptDef(), nullptr);
    // The "*" entry was stored under ongetmin, so this shows that the sets of event handlers are
    // emptied too.
    EXPECT_FALSE(db.IsAggregableEvent(QStringLiteral("ongetmin"), QStringLiteral("*")));
}

} // namespace
