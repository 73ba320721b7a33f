// What the fire operations make of a script's answers, through both
// engines, and how per-parameter handlers are found.
#include "platform/Trace.h"
#include "script/ScriptText.h"
#include "tests/script/ScriptTestSupport.h"

#include <QFile>

namespace ulvek::script::testing {
namespace {

// One event, one answer: the function's body per language and what the
// fire operation gives (its result and out value as text).
struct AnswerRow {
    // Second half of the test name, after the language's name, so it has to be unique in the table
    // and made of letters, digits or underscores, as GoogleTest demands of parameter names.
    const char* name;
    // The script function that the fire operation looks for. The test defines a function with this
    // name, so a spelling that differs from the engine's leaves the answer untested.
    const char* function;
    // It may use the arguments a to d and t, a copy of c. An empty body makes the function return
    // undefined, which is the "nothing" case in the row names.
    const char* js; // the function body
    // One statement, placed after four spaces of indentation. "pass" stands for the empty body,
    // and the function then returns None.
    const char* py;
    // One of the lambdas below. It sets the out value to a known start before firing, so the text
    // it returns shows whether the operation changed it.
    std::function<QString(CQVNScript&)> fire;
    // Exactly the text that fire returns, for example "2 12.5" for answer code 2 with the new text
    // 12.5.
    QString expected;
};

// GoogleTest finds this through the argument's namespace and prints the row's name on a failure
// instead of the struct's raw bytes.
void PrintTo(const AnswerRow& row, std::ostream* os)
{
    *os << row.name;
}

// Folds the result to two words, so rows tell success from failure but not one success or error
// code from another.
QString hr(HRESULT h)
{
    return Succeeded(h) ? u"ok"_qs : u"fail"_qs;
}

QString yes(bool b)
{
    return b ? u"true"_qs : u"false"_qs;
}

// The answer is a code, not an HRESULT: in the rows 0 goes with a rejected value, 1 with "not
// handled" and 2 with a text taken from the script. With 0 and 1 the text stays "init".
const auto valueToText = [](CQVNScript& s) {
    QString text = u"init"_qs;
    const int answer = s.FireParValueToText(1, 12.5, 0, text);
    return QStringLiteral("%1 %2").arg(answer).arg(text);
};
// The way back from text to number, with the same three codes. The start value -1 is not among the
// values the scripts return, so "1 -1" and "0 -1" prove that v was left alone, while "2 7.5" shows
// it was set.
const auto textToValue = [](CQVNScript& s) {
    double v = -1;
    const int answer = s.FireParTextToValue(1, u"7,5"_qs, 0, &v);
    return QStringLiteral("%1 %2").arg(answer).arg(v);
};
// Here the rows check the two answers that leave v at -1: nothing gives code 1 and false gives
// code 0.
const auto customValue = [](CQVNScript& s) {
    double v = -1;
    const int answer = s.FireParCustomValue(1, u"x"_qs, 0, &v);
    return QStringLiteral("%1 %2").arg(answer).arg(v);
};
// The formatted text "3.00" reaches the script as its third argument, c, and so as t. The row that
// returns '<' + t + '>' therefore ends as "2 <3.00>".
const auto customFormat = [](CQVNScript& s) {
    QString text = u"init"_qs;
    const int answer = s.FireParCustomFormat(1, 3, u"3.00"_qs, 0, text);
    return QStringLiteral("%1 %2").arg(answer).arg(text);
};
// allow starts as true, so a veto shows up as a change. A script that throws gives "fail true":
// the call fails and the caller's flag keeps its value.
const auto beforeWrite = [](CQVNScript& s) {
    bool allow = true;
    const HRESULT h = s.FireOnBeforeWritePar(1, 2.5, &allow);
    return hr(h) + u" "_qs + yes(allow);
};
// A number is not read as a boolean here: returning 0 still gives "ok true", and the row with a
// real false gives "ok false". Compare the text '0' from OnBeforeWritePar, which vetoes.
const auto beforeOpening = [](CQVNScript& s) {
    bool proceed = true;
    const HRESULT h = s.FireOnBeforeOpeningFile(u"/x.uln"_qs, &proceed);
    return hr(h) + u" "_qs + yes(proceed);
};
// Silence means the opposite of what it means before a write: a function that returns nothing
// keeps the value that was read, and the row with false drops it.
const auto afterRead = [](CQVNScript& s) {
    bool keep = true;
    const HRESULT h = s.FireOnAfterReadPar(1, 2.5, &keep);
    return hr(h) + u" "_qs + yes(keep);
};
// allow starts as false, unlike in the other lambdas with a flag, so that "ok true" for a returned
// 0 can only come from the fire operation setting it.
const auto onLine = [](CQVNScript& s) {
    bool allow = false;
    const HRESULT h = s.FireOnOnLine(true, &allow);
    return hr(h) + u" "_qs + yes(allow);
};
// Both rows return something other than a boolean: 1 allows the command and an empty text vetoes
// it.
const auto sysCmd = [](CQVNScript& s) {
    bool allow = true;
    const HRESULT h = s.FireOnBeforeSysCmd(4, &allow);
    return hr(h) + u" "_qs + yes(allow);
};
// The start value "old" has to disappear even when the script returns nothing, and the brackets
// make the empty result visible as "ok []". A number is written with two decimals, so 1.5 becomes
// "1.50".
const auto scan = [](CQVNScript& s) {
    QString version = u"old"_qs;
    const HRESULT h = s.FireScanReadVersion(u"ModbusTCP"_qs, version);
    return hr(h) + u" ["_qs + version + u"]"_qs;
};
const auto getMin = [](CQVNScript& s) {
    double v = -1;
    const HRESULT h = s.FireOnGetMin(1, &v);
    return hr(h) + u" "_qs + QString::number(v);
};
// Nothing comes back but success or failure, so the check sits in the script: it throws unless the
// vector arrived as the single text "5,7,9", and the throw turns the result into "fail".
const auto dynLimits = [](CQVNScript& s) {
    const std::vector<int> ipas { 5, 7, 9 };
    return hr(s.FireOnAfterSetDynamicLimits(&ipas));
};
// The script joins its four arguments with bars and throws unless it gets cmp.htm|1|2|f.uln, which
// fixes both their order and their values.
const auto compare
    = [](CQVNScript& s) { return hr(s.FireOnAfterCompareParameters(u"cmp.htm"_qs, 1, 2, u"f.uln"_qs)); };
// The variant holds a text, and the JavaScript row compares with ===, so a value that had been
// converted on the way would give false and "ok false".
const auto validate = [](CQVNScript& s) {
    bool accept = true;
    const HRESULT h = s.FireOnValidateValue(1, Variant(u"abc"_qs), &accept);
    return hr(h) + u" "_qs + yes(accept);
};

// OnBulkEvent returns a bool for whether the event ran and passes the script's decision through
// go. "true false" therefore means that the script was called and the transfer must not start.
const auto bulkBefore = [](CQVNScript& s) {
    bool go = true;
    const bool ran = s.ValueEvents().OnBulkEvent(7, &go, false); // before "write all values"
    return yes(ran) + u" "_qs + yes(go);
};
// An after event has no decision to hand back, hence the null pointer. The last argument is the
// transfer's result; the script gets it as its first argument and throws unless it is the boolean
// true.
const auto bulkAfter = [](CQVNScript& s) {
    return yes(s.ValueEvents().OnBulkEvent(3, nullptr, true)); // after "read all"
};

// The same answer can mean different things to different events, so the rows pin each meaning down
// separately. Returning nothing vetoes a single write and stops a bulk write, but keeps a value
// that was read and leaves conversions unhandled. When an event's rule changes, its rows here have
// to change with it, in both languages at once, since a row has one expected text for the two
// engines.
const AnswerRow kAnswers[] = {
    { "ValueToTextTrueIsNotHandled", "ParValueToText", "return true;", "return True", valueToText,
        u"1 init"_qs },
    { "ValueToTextFalseIsRejected", "ParValueToText", "return false;", "return False", valueToText,
        u"0 init"_qs },
    { "ValueToTextNumberIsTheText", "ParValueToText", "return 12.5;", "return 12.5", valueToText,
        u"2 12.5"_qs },
    { "ValueToTextNothingIsNotHandled", "ParValueToText", "", "pass", valueToText, u"1 init"_qs },
    { "ValueToTextThrowIsNotHandled", "ParValueToText", "throw new Error('x');", "raise ValueError('x')",
        valueToText, u"1 init"_qs },
    { "TextToValueNumberIsTheValue", "ParValueFromText", "return 7.5;", "return 7.5", textToValue,
        u"2 7.5"_qs },
    { "TextToValueTextIsConverted", "ParValueFromText", "return '8.25';", "return '8.25'", textToValue,
        u"2 8.25"_qs },
    { "TextToValueNonNumberIsRejected", "ParValueFromText", "return 'abc';", "return 'abc'", textToValue,
        u"0 -1"_qs },
    { "TextToValueNothingIsNotHandled", "ParValueFromText", "", "pass", textToValue, u"1 -1"_qs },
    { "TextToValueNullIsNotHandled", "ParValueFromText", "return null;", "return None", textToValue,
        u"1 -1"_qs },
    { "CustomValueNothingIsNotHandled", "ParCustomValue", "", "pass", customValue, u"1 -1"_qs },
    { "CustomValueFalseIsRejected", "ParCustomValue", "return false;", "return False", customValue,
        u"0 -1"_qs },
    { "CustomFormatNothingIsNotHandled", "ParCustomFormat", "", "pass", customFormat, u"1 init"_qs },
    { "CustomFormatTextIsTheText", "ParCustomFormat", "return '<' + t + '>';", "return '<' + t + '>'",
        customFormat, u"2 <3.00>"_qs },
    { "BeforeWriteNothingVetoes", "OnBeforeWritePar", "", "pass", beforeWrite, u"ok false"_qs },
    { "BeforeWriteTrueAllows", "OnBeforeWritePar", "return true;", "return True", beforeWrite,
        u"ok true"_qs },
    { "BeforeWriteTextZeroVetoes", "OnBeforeWritePar", "return '0';", "return '0'", beforeWrite,
        u"ok false"_qs },
    { "BeforeWriteThrowKeepsAllow", "OnBeforeWritePar", "throw 1;", "raise RuntimeError()", beforeWrite,
        u"fail true"_qs },
    { "BeforeOpeningNumberZeroGoesOn", "OnBeforeOpeningFile", "return 0;", "return 0", beforeOpening,
        u"ok true"_qs },
    { "BeforeOpeningFalseVetoes", "OnBeforeOpeningFile", "return false;", "return False", beforeOpening,
        u"ok false"_qs },
    { "AfterReadNothingKeeps", "OnAfterReadPar", "", "pass", afterRead, u"ok true"_qs },
    { "AfterReadFalseDrops", "OnAfterReadPar", "return false;", "return False", afterRead, u"ok false"_qs },
    { "OnLineNumberAllows", "OnOnLine", "return 0;", "return 0", onLine, u"ok true"_qs },
    { "OnLineFalseRefuses", "OnOnLine", "return false;", "return False", onLine, u"ok false"_qs },
    { "SysCmdOneAllows", "OnBeforeSysCmd", "return 1;", "return 1", sysCmd, u"ok true"_qs },
    { "SysCmdEmptyTextVetoes", "OnBeforeSysCmd", "return '';", "return ''", sysCmd, u"ok false"_qs },
    { "ScanNumberIsTwoDecimals", "Scan_ReadVersion", "return 1.5;", "return 1.5", scan, u"ok [1.50]"_qs },
    { "ScanTextIsTheVersion", "Scan_ReadVersion", "return 'v2';", "return 'v2'", scan, u"ok [v2]"_qs },
    { "ScanNothingEmptiesIt", "Scan_ReadVersion", "", "pass", scan, u"ok []"_qs },
    { "DynamicLimitsGetTheList", "OnAfterSetDynamicLimits", "if (a !== '5,7,9') throw a;",
        "if a != '5,7,9': raise ValueError(a)", dynLimits, u"ok"_qs },
    { "CompareGetsPageScopeModeFile", "OnAfterCompareParameters",
        "if (a + '|' + b + '|' + c + '|' + d !== 'cmp.htm|1|2|f.uln') throw a;",
        "if '%s|%s|%s|%s' % (a, b, c, d) != 'cmp.htm|1|2|f.uln': raise ValueError(a)", compare, u"ok"_qs },
    { "BulkBeforeFalseStopsTheTransfer", "OnBeforeWrAllValues", "return false;", "return False", bulkBefore,
        u"true false"_qs },
    { "BulkBeforeNothingStopsTheTransfer", "OnBeforeWrAllValues", "", "pass", bulkBefore, u"true false"_qs },
    { "BulkAfterGetsTheResult", "OnAfterReadAll", "if (a !== true) throw a;",
        "if a is not True: raise ValueError(a)", bulkAfter, u"true"_qs },
    { "ValidateGetsTheValueAsItIs", "OnValidateValue", "return b === 'abc';", "return b == 'abc'", validate,
        u"ok true"_qs },
};

// The parameter pairs a language with a row, so one test body covers the whole table in both
// engines.
class ScriptAnswerTest : public ::testing::TestWithParam<std::tuple<Lang, AnswerRow>> { };

// Builds a script with just the row's function, loads it and compares the text that fire returns.
// A row's script body that checks its own arguments reports a mismatch by throwing, which shows
// here as "fail" or "false".
TEST_P(ScriptAnswerTest, AnswerBecomesTheResult)
{
    const Lang& lang = std::get<0>(GetParam());
    const AnswerRow& row = std::get<1>(GetParam());
    QByteArray source;
    // Events pass different numbers of arguments. JavaScript leaves the missing ones undefined,
    // but Python would raise a TypeError, so its parameters default to None. Both texts are filled
    // in by the two-argument form of arg, which replaces in one pass and does not look for markers
    // inside the inserted body.
    if (lang.code == kJs.code)
        source = QStringLiteral("function %1(a, b, c, d) { var t = c; %2 }\n")
                     .arg(QLatin1String(row.function), QLatin1String(row.js))
                     .toUtf8();
    else
        source = QStringLiteral("def %1(a=None, b=None, c=None, d=None):\n    t = c\n    %2\n")
                     .arg(QLatin1String(row.function), QLatin1String(row.py))
                     .toUtf8();
    ScriptFixture f;
    // Stops the test on a load failure, because the next line dereferences the script.
    ASSERT_TRUE(f.loadSource(lang, source));
    EXPECT_EQ(row.fire(*f.script), row.expected);
}

// Combine makes the cross product: every row runs once with JavaScript and once with Python.
INSTANTIATE_TEST_SUITE_P(Script, ScriptAnswerTest,
    ::testing::Combine(::testing::Values(kJs, kPy), ::testing::ValuesIn(kAnswers)), [](const auto& info) {
        // The names are joined without a separator. Without this function GoogleTest would number
        // the cases, and a failure could not be found by its row.
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

// ---------------------------------------------------------------- handlers

class ScriptHandlerTest : public ::testing::TestWithParam<Lang> {
protected:
    // Lets one test body carry its script in both languages. The two texts must behave alike,
    // since the expectations that follow are shared.
    QByteArray source(const char* js, const char* py) const
    {
        return QByteArray(GetParam().code == kJs.code ? js : py);
    }
};

// The template names a handler that the script does not define. The write event then goes to the
// global OnBeforeWritePar, and the failed lookup is reported again on the second write instead of
// being remembered in silence.
TEST_P(ScriptHandlerTest, MissingHandlerFallsBackAndIsTracedAtEveryWrite)
{
    ScriptFixture f;
    const QString traceFolder = f.folder() + QStringLiteral("/trace");
    QDir().mkpath(traceFolder);
    // The trace goes to a file inside the fixture's folder, limited to script messages, so that
    // the lookup message can be counted in it.
    TraceSettings settings;
    settings.enable = true;
    settings.mask = TraceScripts;
    settings.sizeKb = 256;
    settings.filePath = traceFolder + QStringLiteral("/t.trace");
    ASSERT_TRUE(TraceStart(settings));
    // The global function refuses just the pair 1 and 2.5 and allows other values. A false result
    // thus proves that it ran and that both arguments reached it.
    ASSERT_TRUE(f.loadSource(GetParam(),
        source("function OnBeforeWritePar(ipa, v) { return ipa === 1 && v === 2.5 ? false : true; }\n",
            "def OnBeforeWritePar(ipa, v):\n    return not (ipa == 1 and v == 2.5)\n"),
        u"onbeforewrite=\"NoSuchHandler\""_qs));
    for (int i = 0; i < 2; ++i) {
        // Set again in each pass; otherwise the false from the first write would satisfy the
        // second check too.
        bool allow = true;
        EXPECT_TRUE(Succeeded(f.script->FireOnBeforeWritePar(1, 2.5, &allow)));
        EXPECT_FALSE(allow) << "the global function answered";
    }
    // Tracing ends before the file is opened, so the count below is taken on a finished file.
    TraceStop();
    QFile trace(traceFolder + QStringLiteral("/t.trace"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    // Two writes give two messages. One message would mean that the miss had been cached without
    // being traced again.
    EXPECT_EQ(
        QString::fromUtf8(trace.readAll()).count(QStringLiteral("Failed to find DISPID for NoSuchHandler")),
        2);
}

// The two functions give opposite answers, so the value of keep tells which of them was called.
TEST_P(ScriptHandlerTest, OwnHandlerComesBeforeTheGlobalFunction)
{
    ScriptFixture f;
    ASSERT_TRUE(f.loadSource(GetParam(),
        source("function OnAfterReadPar() { return true; }\nfunction Mine(ipa) { return false; }\n",
            "def OnAfterReadPar(*a):\n    return True\ndef Mine(*a):\n    return False\n"),
        u"onafterread=\"Mine\""_qs));
    bool keep = true;
    EXPECT_TRUE(Succeeded(f.script->FireOnAfterReadPar(1, 1.0, &keep)));
    EXPECT_FALSE(keep) << "parameter 1 has its own handler";
    // Now the start value is false, because the global function returns true and a call that
    // changed nothing must not pass.
    keep = false;
    EXPECT_TRUE(Succeeded(f.script->FireOnAfterReadPar(2, 1.0, &keep)));
    EXPECT_TRUE(keep) << "parameter 2 has the global one";
}

// The minimum has no global fallback: both spellings of the function exist in the script, yet
// without an onongetmin-style attribute on the parameter neither may run.
TEST_P(ScriptHandlerTest, GetMinWithoutHandlerCallsNothing)
{
    ScriptFixture f;
    // Its one method does nothing useful; the object's call counter is the evidence. A script
    // function that ran would leave a trace there even if its answer were thrown away.
    auto app = std::make_shared<FakeObject>(
        std::vector<MemberInfo> { { u"Called"_qs, 1, MemberKind::Method, {}, VT_EMPTY } }, nullptr);
    // The template is loaded without running the scripts, since app has to be attached before
    // LoadScripts. The attribute given here belongs to the maximum, although the function it names
    // is called ongetmin.
    ASSERT_TRUE(f.loadTemplate({ { QStringLiteral("s") + QLatin1String(GetParam().ext),
                                   source("function OnGetMin() { app.Called(); return 1; }\n"
                                          "function ongetmin() { app.Called(); return 1; }\n",
                                       "def OnGetMin(*a):\n    app.Called()\n    return 1\n"
                                       "def ongetmin(*a):\n    app.Called()\n    return 1\n"),
                                   {} } },
        QString::fromLatin1(GetParam().attr), u"ongetmax=\"ongetmin\""_qs));
    f.makeScript().SetAutomationObject(app);
    ASSERT_TRUE(f.script->LoadScripts());
    double v = -1;
    // Failure is the right answer here, and v and the counter must both be as they were before the
    // call.
    EXPECT_EQ(f.script->FireOnGetMin(1, &v), E_FAIL);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(app->calls, 0);
    // The other key of the same parameter has one.
    EXPECT_TRUE(Succeeded(f.script->FireOnGetMax(1, &v)));
    // The handler returned 1 and called app once. This shows that the function itself works, so
    // the zero calls above were not due to a broken script.
    EXPECT_EQ(v, 1);
    EXPECT_EQ(app->calls, 1);
}

// Loads two versions of one script file into the same script object. The handler H refuses in
// both, so a different answer after the second load can only come from calling the wrong function.
TEST_P(ScriptHandlerTest, HandlerCacheIsEmptiedAtEachLoad)
{
    ScriptFixture f;
    const QString name = QStringLiteral("s") + QLatin1String(GetParam().ext);
    ASSERT_TRUE(f.loadTemplate(
        { { name, source("function H() { return false; }\n", "def H(*a):\n    return False\n"), {} } },
        QString::fromLatin1(GetParam().attr), u"onbeforewrite=\"H\""_qs));
    CQVNScript& script = f.makeScript();
    ASSERT_TRUE(script.LoadScripts());
    bool allow = true;
    EXPECT_TRUE(Succeeded(script.FireOnBeforeWritePar(1, 1.0, &allow)));
    EXPECT_FALSE(allow);

    // The same name gets another id in the next engine: a cached id would
    // call OnBeforeWritePar, which allows.
    ASSERT_TRUE(f.write(name,
        source("function OnBeforeWritePar() { return true; }\nfunction H() { return false; }\n",
            "def OnBeforeWritePar(*a):\n    return True\ndef H(*a):\n    return False\n")));
    ASSERT_TRUE(script.LoadScripts());
    // The first write left allow false, so it goes back to true to make H's refusal visible again.
    allow = true;
    EXPECT_TRUE(Succeeded(script.FireOnBeforeWritePar(1, 1.0, &allow)));
    EXPECT_FALSE(allow) << "H answered, not what its old id names now";
}

// Raises an error from a known line and follows it through the result code, the stored error
// information and the trace file.
TEST_P(ScriptHandlerTest, ScriptErrorIsTracedAtItsFileAndLineWithItsSourceText)
{
    ScriptFixture f;
    const QString traceFolder = f.folder() + QStringLiteral("/trace");
    QDir().mkpath(traceFolder);
    TraceSettings settings;
    settings.enable = true;
    settings.mask = TraceScripts | TraceInterThread;
    settings.sizeKb = 256;
    settings.filePath = traceFolder + QStringLiteral("/t.trace");
    ASSERT_TRUE(TraceStart(settings));
    // The message carries place markers of its own: text, never a format.
    ASSERT_TRUE(f.loadSource(GetParam(),
        source("function OnError(code) {\n    throw new Error('bad %1 of ' + code);\n}\n",
            "def OnError(code):\n    raise ValueError('bad %1 of ' + str(code))\n")));
    // The exception comes back as the standard dispatch code, not as a plain E_FAIL. The 7 is
    // passed on to the script and turns up again in the message.
    EXPECT_EQ(f.script->FireOnError(7), DISP_E_EXCEPTION);
    TraceStop();
    const ScriptErrorInfo error = f.script->LastScriptError();
    EXPECT_TRUE(error.file.endsWith(QStringLiteral("/s") + QLatin1String(GetParam().ext))) << error.file;
    // The throw stands on the second line in both languages, so one number serves for both.
    EXPECT_EQ(error.line, 2);
    QFile trace(settings.filePath);
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(trace.readAll());
    // File and column are taken from the stored error, because the column depends on the engine.
    // The check is thus that the trace and LastScriptError agree.
    const QString expected
        = QStringLiteral("Script error in %1, line 2, character %2: ").arg(error.file).arg(error.column);
    const qsizetype at = text.indexOf(expected);
    ASSERT_GE(at, 0) << text;
    // Cuts the entry at its line end, so that the checks below cannot be met by text from another
    // trace line.
    const QString line = text.mid(at, text.indexOf(QLatin1Char('\n'), at) - at);
    // "%1" must survive as it is. Had the message been used as a format string, the marker would
    // have been replaced and the text would read differently.
    EXPECT_TRUE(line.contains(QStringLiteral("bad %1 of 7"))) << line;
    EXPECT_TRUE(line.endsWith(QStringLiteral("source: ")
        + LineOf(QString::fromUtf8(
                     source("function OnError(code) {\n    throw new Error('bad %1 of ' + code);\n}\n",
                         "def OnError(code):\n    raise ValueError('bad %1 of ' + str(code))\n")),
            2)))
        << line;
}

INSTANTIATE_TEST_SUITE_P(Script, ScriptHandlerTest, ::testing::Values(kJs, kPy), langName);

} // namespace
} // namespace ulvek::script::testing
