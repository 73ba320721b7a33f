// One script engine behind one interface; CScriptMng (script/ScriptMng.h)
// holds the logic every language shares. An engine lives on the GUI thread
// and is called there only.
//
// Order of use: Init, AddNamedObject, Run, then Resolve and Invoke as often
// as needed; the destructor stops the engine. Ids that Resolve gives are
// never 0 or -1 and stay valid for the engine's life.
#pragma once

#include "platform/Variant.h"
#include "script/Dispatch.h"
#include "script/ScriptText.h"
#include "script/ScriptTypes.h"

#include <memory>
#include <vector>

namespace ulvek::script {

// Where an engine reports what went wrong in a script (parse and run-time
// errors alike).
class IScriptSite {
public:
    virtual ~IScriptSite() = default;
    virtual void OnScriptError(const ScriptErrorInfo& error) = 0;
};

struct EngineOptions {
    // JavaScript under a debugger: the joined text is written to this file
    // and run under its name, so the debugger shows what runs. Empty: the
    // text runs under the first file's name.
    QString debugFile;
};

class IScriptEngine {
public:
    virtual ~IScriptEngine() = default;
    // False with the reason when the engine cannot start.
    virtual bool Init(QString& why) = 0;
    // A global name the scripts see, bound to the object through its member
    // table (script/Dispatch.h).
    virtual void AddNamedObject(const QString& name, std::shared_ptr<IDispatchObject> object) = 0;
    // Runs the files in order in one global scope; false (after telling the
    // site) on a syntax error anywhere or an error while the top level runs.
    virtual bool Run(const std::vector<ScriptFile>& files) = 0;
    // The id of the global function `name`; kNoDispId when there is none.
    virtual DISPID Resolve(const QString& name) = 0;
    // Calls the function; a script error is told to the site and answers
    // DISP_E_EXCEPTION. `result` may be null.
    virtual HRESULT Invoke(DISPID id, const std::vector<Variant>& args, Variant* result) = 0;
};

// The engine of a template language: JavaScript (1) and Python (2). Null
// for VBScript (0) and any other number: no engine exists for them here.
std::unique_ptr<IScriptEngine> CreateScriptEngine(
    int language, IScriptSite& site, const EngineOptions& options);

} // namespace ulvek::script
