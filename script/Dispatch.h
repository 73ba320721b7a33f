// Objects that scripts call: an object describes its members in a table
// and answers every call through one native invoke. The engines generate
// the script-side object from the table (script/JsEngine.cpp,
// script/PyEngine.cpp), so a new member needs a row, not engine code.
//
// Script-side shape, per member kind:
// - Method: a function, `obj.Name(a, b)`.
// - Property without parameters: a property (`obj.Connected`,
//   `obj.SysError = 3`), and also `obj.get_Name()` / `obj.put_Name(v)`.
// - Property with parameters: read as a call (`obj.Par(5)`), written with
//   `obj.put_Par(5, v)` (JavaScript cannot assign to a call), and also
//   `obj.get_Par(5)`.
//
// Arguments are checked against the row before the object sees them
// (PrepareArguments): too many or a missing required one answer
// DISP_E_BADPARAMCOUNT, one that does not convert to its declared type
// DISP_E_TYPEMISMATCH, and nothing is called; a missing optional argument
// goes as VT_ERROR DISP_E_PARAMNOTFOUND. A failing HRESULT of the object
// raises a script exception that carries it; S_FALSE returns normally.
#pragma once

#include "platform/Variant.h"
#include "script/ScriptTypes.h"

#include <QString>

#include <memory>
#include <vector>

namespace ulvek::script {

enum class MemberKind {
    Method,
    PropertyGet, // read only
    PropertyPut, // write only
    Property, // read and write
};

// The number a generated script-side object reads as a member's kind (the
// JavaScript objects of the engine and of the pages' window.external):
// 0 method, 1 read only, 2 write only, 3 read and write.
inline int MemberKindNumber(MemberKind k)
{
    switch (k) {
    case MemberKind::Method:
        return 0;
    case MemberKind::PropertyGet:
        return 1;
    case MemberKind::PropertyPut:
        return 2;
    case MemberKind::Property:
        return 3;
    }
    return 0;
}

// How a member is called, as DISPATCH_METHOD / PROPERTYGET / PROPERTYPUT.
enum class InvokeKind {
    Method,
    Get,
    Put,
};

struct ParamInfo {
    VarType type = VT_VARIANT; // VT_VARIANT: passed as it comes
    bool optional = false;
};

struct MemberInfo {
    QString name;
    DISPID dispid = 0;
    MemberKind kind = MemberKind::Method;
    // Parameters of a method or of the property's get (the put takes them
    // and then the value).
    std::vector<ParamInfo> params;
    VarType result = VT_EMPTY; // VT_EMPTY: returns nothing
};

class IDispatchObject : public IVariantObject {
public:
    // The rows; the same table for the object's whole life.
    virtual const std::vector<MemberInfo>& Members() const = 0;
    // One call. `args` are already checked and converted (PrepareArguments);
    // for a Put the last one is the value. A failing HRESULT is raised in
    // the script; `message` (optional) goes with it.
    virtual HRESULT Invoke(
        DISPID dispid, InvokeKind kind, std::vector<Variant>& args, Variant& result, QString& message)
        = 0;
};

// Checks and converts the script's arguments for one call of `member`:
// S_OK with `args` ready for IDispatchObject::Invoke, or the HRESULT to raise.
HRESULT PrepareArguments(const MemberInfo& member, InvokeKind kind, std::vector<Variant>& args);

// Checks, calls and converts the result to the member's type: what an
// engine's native invoke does.
HRESULT InvokeMember(IDispatchObject& object, const MemberInfo& member, InvokeKind kind,
    std::vector<Variant> args, Variant& result, QString& message);

// The text of a failing HRESULT for a script exception.
QString DescribeHResult(HRESULT hr);

// ---- the JavaScript objects (the engine's and the pages' window.external)

// The call kind of a generated object's request: 0 method, 1 get, else put.
inline InvokeKind InvokeKindFromNumber(int kind)
{
    return kind == 0 ? InvokeKind::Method : kind == 1 ? InvokeKind::Get : InvokeKind::Put;
}

// A JavaScript number as a Variant: a whole number of the 32-bit range is
// VT_I4 (what the objects' integer members take), anything else VT_R8.
Variant VariantFromScriptNumber(double d);

// JavaScript source of one function expression `function (o, table, call)`
// that puts the members of a table on the object `o` in the script-side
// shape above and answers `o`. A row is [name, key, kind, params]:
// MemberKindNumber for kind, the parameter count, and the key the calls
// hand to `call(key, kind, args)` (kind as InvokeKindFromNumber reads it,
// args array-like) to answer the value or throw.
QString MemberObjectBuilderSource();

} // namespace ulvek::script
