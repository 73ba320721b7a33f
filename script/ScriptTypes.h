// Result codes and ids shared by the scripting host, its engines and the
// objects scripts call. The numbers are those of the automation interface
// that templates' scripts and outside clients were written against, so a
// script that tests `e.number` sees what it always saw.
#pragma once

#include <QString>

#include <cstdint>

namespace ulvek::script {

using HRESULT = int32_t;
using DISPID = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
// A call handed to the GUI thread that never ran there.
constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);

constexpr bool Succeeded(HRESULT hr)
{
    return hr >= 0;
}
constexpr bool Failed(HRESULT hr)
{
    return hr < 0;
}

// A script function that was not found.
constexpr DISPID kNoDispId = -1;
constexpr bool IsCallableId(DISPID id)
{
    return id != 0 && id != kNoDispId;
}

// The template's script language (option SCRIPT, attribute lang).
enum class ScriptLanguage : int {
    VBScript = 0,
    JavaScript = 1, // "JScript", the default
    Python = 2,
};

// The language's name for messages; "language <n>" for a number no engine
// knows.
QString LanguageName(int language);

// Where a script error happened, as an engine reports it. Lines and
// columns count from 1; 0 when unknown.
struct ScriptErrorInfo {
    QString file;
    int line = 0;
    int column = 0;
    QString message;
    QString sourceLine;
};

} // namespace ulvek::script
