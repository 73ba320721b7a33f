/*
 * Carries one script call to a native object and its answer back. InvokeMember matches the
 * requested call kind to the member's kind, has PrepareArguments bring the argument list into the
 * declared shape, then calls the object and converts the answer. The other functions serve the
 * engines around that path: names and error texts, number conversion, and the JavaScript that
 * turns member rows into callable properties. Nothing is kept between calls.
 */
#include "script/Dispatch.h"

#include <cmath>
#include <limits>

namespace ulvek::script {

QString LanguageName(int language)
{
    switch (language) {
    case 0:
        return QStringLiteral("VBScript");
    case 1:
        return QStringLiteral("JScript");
    case 2:
        return QStringLiteral("Python");
    default:
        return language < 0 ? QStringLiteral("an unknown script language")
                            : QStringLiteral("script language %1").arg(language);
    }
}

HRESULT PrepareArguments(const MemberInfo& member, InvokeKind kind, std::vector<Variant>& args)
{
    const size_t declared = member.params.size();
    // A put carries the value after the declared parameters.
    const size_t expected = declared + (kind == InvokeKind::Put ? 1 : 0);
    if (args.size() > expected)
        return DISP_E_BADPARAMCOUNT;
    // A put may not leave out even optional parameters, because its value is found by position.
    // With one declared parameter, {5, 7} means index 5 and value 7, while {7} alone is refused.
    // This also keeps the subtraction below from wrapping on an empty list.
    if (kind == InvokeKind::Put && args.size() < expected)
        return DISP_E_BADPARAMCOUNT;
    const size_t given = kind == InvokeKind::Put ? args.size() - 1 : args.size();
    std::vector<Variant> out;
    out.reserve(expected);
    for (size_t i = 0; i < declared; ++i) {
        const ParamInfo& p = member.params[i];
        // A trailing EMPTY (undefined, None) is an argument left out.
        const bool missing = i >= given || (args[i].isEmpty() && p.optional);
        // The test is made at each position, so an EMPTY between two given arguments also counts
        // as left out when its parameter is optional. For a required parameter, EMPTY goes on to
        // the type check.
        if (missing) {
            if (!p.optional)
                return DISP_E_BADPARAMCOUNT;
            out.push_back(Variant::error(DISP_E_PARAMNOTFOUND));
            continue;
        }
        if (p.type == VT_VARIANT || args[i].vt() == p.type) {
            out.push_back(args[i]);
            continue;
        }
        Variant converted;
        if (!args[i].changeType(p.type, converted))
            return DISP_E_TYPEMISMATCH;
        out.push_back(std::move(converted));
    }
    // The value is handed over in the type the script sent; only the declared parameters are
    // converted.
    if (kind == InvokeKind::Put)
        out.push_back(args.back());
    // The list is replaced only here, so a refused call leaves the caller's arguments unchanged.
    args = std::move(out);
    return S_OK;
}

HRESULT InvokeMember(IDispatchObject& object, const MemberInfo& member, InvokeKind kind,
    std::vector<Variant> args, Variant& result, QString& message)
{
    const bool readable = member.kind == MemberKind::Property || member.kind == MemberKind::PropertyGet;
    const bool writable = member.kind == MemberKind::Property || member.kind == MemberKind::PropertyPut;
    if ((kind == InvokeKind::Method && member.kind != MemberKind::Method)
        || (kind == InvokeKind::Get && !readable) || (kind == InvokeKind::Put && !writable)) {
        // A property read as a call (`obj.Par(5)`) is a get.
        if (!(kind == InvokeKind::Method && readable))
            return DISP_E_MEMBERNOTFOUND;
        kind = InvokeKind::Get;
    }
    const HRESULT checked = PrepareArguments(member, kind, args);
    if (Failed(checked))
        return checked;
    Variant answer;
    const HRESULT hr = object.Invoke(member.dispid, kind, args, answer, message);
    if (Failed(hr))
        return hr;
    // These answers pass through as they are. Otherwise conversion is attempted, and if it fails
    // the unconverted answer is returned with the object's own success code, since the call has
    // already taken effect.
    if (kind == InvokeKind::Put || member.result == VT_EMPTY || member.result == VT_VARIANT
        || answer.vt() == member.result || answer.vt() == VT_UNKNOWN || answer.isArray()) {
        result = std::move(answer);
        return hr;
    }
    Variant converted;
    if (!answer.changeType(member.result, converted)) {
        result = std::move(answer);
        return hr;
    }
    result = std::move(converted);
    return hr;
}

QString DescribeHResult(HRESULT hr)
{
    switch (hr) {
    case E_FAIL:
        return QStringLiteral("Unspecified error");
    case E_NOTIMPL:
        return QStringLiteral("Not implemented");
    case E_INVALIDARG:
        return QStringLiteral("Invalid argument");
    case DISP_E_BADPARAMCOUNT:
        return QStringLiteral("Wrong number of arguments");
    case DISP_E_TYPEMISMATCH:
        return QStringLiteral("Type mismatch");
    case DISP_E_PARAMNOTFOUND:
        return QStringLiteral("Parameter not found");
    case DISP_E_MEMBERNOTFOUND:
        return QStringLiteral("Member not found");
    case DISP_E_UNKNOWNNAME:
        return QStringLiteral("Unknown name");
    case RPC_E_DISCONNECTED:
        return QStringLiteral("The object has disconnected");
    default:
        // The unsigned cast keeps a negative code to eight digits: -1 gives 0xffffffff.
        return QStringLiteral("Error 0x%1").arg(static_cast<uint32_t>(hr), 8, 16, QLatin1Char('0'));
    }
}

Variant VariantFromScriptNumber(double d)
{
    // The range is tested before the cast, which is undefined for values that do not fit.
    // 3000000000 stays a double, as do NaN and the infinities.
    if (std::trunc(d) == d && d >= std::numeric_limits<int32_t>::min()
        && d <= std::numeric_limits<int32_t>::max())
        return Variant(static_cast<int32_t>(d));
    return Variant(d);
}

QString MemberObjectBuilderSource()
{
    // Each row gets its own callback scope, so its functions keep their own key. A row ["Par", 7,
    // 3, 1] yields get_Par, put_Par and a callable Par, where Par(5) becomes call(7, 1, [5]).
    return QStringLiteral(R"JS(function (o, table, call) {
    table.forEach(function (m) {
        var name = m[0], key = m[1], kind = m[2], params = m[3];
        if (kind === 0) {
            o[name] = function () { return call(key, 0, arguments); };
            return;
        }
        var readable = kind === 1 || kind === 3, writable = kind === 2 || kind === 3;
        var get = function () { return call(key, 1, arguments); };
        var put = function () { return call(key, 2, arguments); };
        if (readable) o["get_" + name] = get;
        if (writable) o["put_" + name] = put;
        if (params === 0) {
            var d = { enumerable: true };
            if (readable) d.get = function () { return call(key, 1, []); };
            if (writable) d.set = function (v) { call(key, 2, [v]); };
            Object.defineProperty(o, name, d);
        } else if (readable) {
            o[name] = get;
        }
    });
    return o;
})JS");
}

} // namespace ulvek::script
