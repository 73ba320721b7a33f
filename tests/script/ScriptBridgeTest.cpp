// The object bridge: an object's member table becomes a script object in
// both languages, arguments are checked before anything is called, and
// failures raise exceptions that carry the HRESULT.
#include "tests/script/ScriptTestSupport.h"

namespace ulvek::script::testing {
namespace {

// The fixed underlying type lets the enumerators go into the member table and the switch without
// casts. The numbers count up from 1.
enum : DISPID {
    kAdd = 1,
    kConnected,
    kSysError,
    kPar,
    kEcho,
    kFail,
    kMaybe,
    kChild,
    kArgs,
    kList,
    kName,
};

// The fake "app": every form of member the bridge makes.
struct FakeApp {
    // Backs the SysError property. It belongs to the instance, so a new FakeApp starts from 0 in
    // each test.
    int sysError = 0;
    // The value 7.5 at index 5 is what the row that reads Par(5) expects.
    std::map<int, double> pars { { 5, 7.5 } };
    // Has a single member, so its function can ignore the id. It is there to be returned from a
    // call and then called itself.
    std::shared_ptr<FakeObject> child = std::make_shared<FakeObject>(
        std::vector<MemberInfo> { { u"Name"_qs, kName, MemberKind::Method, {}, VT_BSTR } },
        [](DISPID, InvokeKind, std::vector<Variant>&, Variant& r) {
            r = Variant(u"child"_qs);
            return S_OK;
        });
    // Shared, because the script takes it as its automation object while the test still reads its
    // call counter.
    std::shared_ptr<FakeObject> object;

    FakeApp()
    {
        // The flag beside a parameter type marks it as optional: Add needs its first argument and
        // can do without the second. The last entry is the result type, and VT_EMPTY stands for no
        // result.
        const std::vector<MemberInfo> table {
            { u"Add"_qs, kAdd, MemberKind::Method, { { VT_I4, false }, { VT_I4, true } }, VT_I4 },
            { u"Connected"_qs, kConnected, MemberKind::PropertyGet, {}, VT_BOOL },
            { u"SysError"_qs, kSysError, MemberKind::Property, {}, VT_I4 },
            { u"Par"_qs, kPar, MemberKind::Property, { { VT_I4, false } }, VT_R8 },
            { u"Echo"_qs, kEcho, MemberKind::Method, { { VT_VARIANT, false } }, VT_VARIANT },
            { u"Fail"_qs, kFail, MemberKind::Method, {}, VT_EMPTY },
            { u"Maybe"_qs, kMaybe, MemberKind::Method, {}, VT_I4 },
            { u"Child"_qs, kChild, MemberKind::Method, {}, VT_UNKNOWN },
            { u"Args"_qs, kArgs, MemberKind::Method, { { VT_VARIANT, false }, { VT_VARIANT, true } }, VT_I4 },
            { u"List"_qs, kList, MemberKind::Method, {}, VT_VARIANT },
        };
        // The function captures this, so the members above must still exist whenever the object is
        // called, and a FakeApp must not be copied or moved after construction.
        object = std::make_shared<FakeObject>(
            table, [this](DISPID id, InvokeKind kind, std::vector<Variant>& a, Variant& r) -> HRESULT {
                switch (id) {
                case kAdd:
                    // An omitted optional argument still occupies its place in the vector, as a
                    // VT_ERROR variant. Add(2, 3) gives 5, while Add(2) would give 102.
                    r = Variant(a[0].i4() + (a[1].vt() == VT_ERROR ? 100 : a[1].i4()));
                    return S_OK;
                case kConnected:
                    r = Variant(true);
                    return S_OK;
                case kSysError:
                    // Reads and writes share one id and differ in the kind. On a write the new
                    // value is the last argument, here a[0].
                    if (kind == InvokeKind::Put)
                        sysError = a[0].toInt();
                    else
                        r = Variant(int32_t(sysError));
                    return S_OK;
                case kPar:
                    // With an index the new value moves to a[1] and a[0] selects the entry.
                    // Reading an index that is not in the map creates it with 0.
                    if (kind == InvokeKind::Put)
                        pars[a[0].i4()] = a[1].toDouble();
                    else
                        r = Variant(pars[a[0].i4()]);
                    return S_OK;
                case kEcho:
                    // Returns the argument as the bridge delivered it, so the rows can see what a
                    // script value was converted to.
                    r = a[0];
                    return S_OK;
                case kFail:
                    return E_FAIL;
                case kMaybe:
                    // S_FALSE is a success code. The row expects the 7 to arrive and no exception
                    // to be raised.
                    r = Variant(int32_t(7));
                    return S_FALSE;
                case kChild:
                    r = Variant::fromObject(child);
                    return S_OK;
                case kArgs:
                    // The second argument's type and code.
                    r = Variant(int32_t(a[1].vt() == VT_ERROR ? a[1].i4() : -1));
                    return S_OK;
                case kList:
                    // Mixes a number and a text, so the array has to travel as variants and not as
                    // one element type.
                    r = Variant(std::vector<Variant> { Variant(int32_t(1)), Variant(u"a"_qs) });
                    return S_OK;
                default:
                    return DISP_E_MEMBERNOTFOUND;
                }
            });
    }
};

struct BridgeRow {
    const char* name;
    // Must return the value to compare. Rows about errors catch the exception and return its
    // number; they return 'no' if nothing was raised.
    const char* js; // body of Probe()
    // Inserted after four spaces, so further lines have to bring their own indentation, as the
    // rows with try do.
    const char* py;
    // The type counts as well as the value: integers are written as int32_t here, so that they
    // compare with what the bridge returns.
    Variant expected;
    // False in the rows whose arguments are refused. It separates an error raised by the bridge
    // from one returned by the object, such as E_FAIL from Fail.
    bool calls; // whether the object was called at all
};

void PrintTo(const BridgeRow& row, std::ostream* os)
{
    *os << row.name;
}

// Gives a braced list a definite vector type before it goes into Variant's constructor.
std::vector<Variant> items(std::initializer_list<Variant> list)
{
    return std::vector<Variant>(list);
}

// Most rows pair one kind of member or conversion with its result. The integer row uses
// 3000000000, which is above the int32 limit of 2147483647 and so has to arrive as a double. The
// error rows read the HRESULT as e.number in JavaScript and as e.hresult from ScriptError in
// Python.
const BridgeRow kBridgeRows[] = {
    { "MethodIsAFunction", "return app.Add(2, 3);", "return app.Add(2, 3)", Variant(int32_t(5)), true },
    { "MissingOptionalGoesAsParamNotFound", "return app.Args(1);", "return app.Args(1)",
        Variant(int32_t(DISP_E_PARAMNOTFOUND)), true },
    { "PropertyReads", "return app.Connected;", "return app.Connected", Variant(true), true },
    { "PropertyAssigns", "app.SysError = 3; return app.SysError;",
        "app.SysError = 3\n    return app.SysError", Variant(int32_t(3)), true },
    { "PropertyHasGetAndPut", "app.put_SysError(4); return app.get_SysError();",
        "app.put_SysError(4)\n    return app.get_SysError()", Variant(int32_t(4)), true },
    { "ParameterizedPropertyReadsAsCall", "return app.Par(5);", "return app.Par(5)", Variant(7.5), true },
    { "ParameterizedPropertyWritesWithSetter", "app.put_Par(5, 2.5); return app.get_Par(5);",
        "app.put_Par(5, 2.5)\n    return app.get_Par(5)", Variant(2.5), true },
    { "ArrayGoesAsArrayOfVariants", "return app.Echo([1, 2.5, 'x', true]);",
        "return app.Echo([1, 2.5, 'x', True])",
        Variant(items({ Variant(int32_t(1)), Variant(2.5), Variant(u"x"_qs), Variant(true) })), true },
    { "ArrayComesBackAsArray", "var l = app.List(); return [l.length, l[1]];",
        "l = app.List()\n    return [len(l), l[1]]",
        Variant(items({ Variant(int32_t(2)), Variant(u"a"_qs) })), true },
    { "IntegerBeyondInt32IsDouble", "return app.Echo(3000000000);", "return app.Echo(3000000000)",
        Variant(3000000000.0), true },
    { "UndefinedIsEmpty", "var r = app.Echo(undefined); return r === undefined ? 'empty' : r;",
        "r = app.Echo(None)\n    return 'empty' if r is None else r", Variant(u"empty"_qs), true },
    { "ObjectResultIsWrapped", "return app.Child().Name();", "return app.Child().Name()",
        Variant(u"child"_qs), true },
    { "FailingMemberRaisesItsHResult", "try { app.Fail(); return 'no'; } catch (e) { return e.number; }",
        "try:\n        app.Fail()\n        return 'no'\n    except ScriptError as e:\n        return "
        "e.hresult",
        Variant(int32_t(E_FAIL)), true },
    { "SFalseReturnsNormally", "return app.Maybe();", "return app.Maybe()", Variant(int32_t(7)), true },
    { "MissingRequiredRaises", "try { app.Add(); return 'no'; } catch (e) { return e.number; }",
        "try:\n        app.Add()\n        return 'no'\n    except ScriptError as e:\n        return "
        "e.hresult",
        Variant(int32_t(DISP_E_BADPARAMCOUNT)), false },
    { "TooManyRaises", "try { app.Add(1, 2, 3); return 'no'; } catch (e) { return e.number; }",
        "try:\n        app.Add(1, 2, 3)\n        return 'no'\n    except ScriptError as e:\n        return "
        "e.hresult",
        Variant(int32_t(DISP_E_BADPARAMCOUNT)), false },
    { "UnconvertibleRaises", "try { app.Add('abc', 1); return 'no'; } catch (e) { return e.number; }",
        "try:\n        app.Add('abc', 1)\n        return 'no'\n    except ScriptError as e:\n        return "
        "e.hresult",
        Variant(int32_t(DISP_E_TYPEMISMATCH)), false },
};

class ScriptBridgeTest : public ::testing::TestWithParam<std::tuple<Lang, BridgeRow>> { };

// Wraps the row's body in Probe, calls it by name and compares what comes back, so a value passes
// through the bridge in both directions.
TEST_P(ScriptBridgeTest, TableMemberWorksFromTheScript)
{
    const Lang& lang = std::get<0>(GetParam());
    const BridgeRow& row = std::get<1>(GetParam());
    const QByteArray source = lang.code == kJs.code
        ? QStringLiteral("function Probe() { %1 }\n").arg(QLatin1String(row.js)).toUtf8()
        : QStringLiteral("def Probe():\n    %1\n").arg(QLatin1String(row.py)).toUtf8();
    ScriptFixture f;
    // The order matters: the template makes the script file known, the script object then gets
    // app, and LoadScripts runs last with app already in place.
    ASSERT_TRUE(f.loadTemplate(
        { { QStringLiteral("s") + QLatin1String(lang.ext), source, {} } }, QString::fromLatin1(lang.attr)));
    FakeApp app;
    f.makeScript().SetAutomationObject(app.object);
    ASSERT_TRUE(f.script->LoadScripts()) << f.script->LastScriptError().message.toStdString();
    Variant result;
    // S_OK is required even in the error rows, because their scripts catch the exception
    // themselves. One that escaped would stop the test here with its message.
    ASSERT_EQ(f.script->CallFunction(u"Probe"_qs, {}, &result), S_OK)
        << f.script->LastScriptError().message.toStdString();
    EXPECT_EQ(result, row.expected) << VariantToCString(result).toStdString();
    // Compares whether there was a call, not how many, since a row may read a property after
    // writing it.
    EXPECT_EQ(app.object->calls > 0, row.calls);
}

INSTANTIATE_TEST_SUITE_P(Script, ScriptBridgeTest,
    ::testing::Combine(::testing::Values(kJs, kPy), ::testing::ValuesIn(kBridgeRows)), [](const auto& info) {
        // Language first, then row, which keeps the names unique across the cross product.
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

} // namespace
} // namespace ulvek::script::testing
