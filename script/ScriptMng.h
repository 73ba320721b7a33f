// CScriptMng: one script engine for one template's scripts, and what every
// language shares: named objects, the run, calls by id or by name, the
// nesting bound, the traces (area 256) and the script-error report.
//
// Teardown under a running call: Stop (or the manager's end) drops the
// engine, but a call that is still on the stack keeps it alive until the
// outermost such call returns; a call after Stop answers E_FAIL.
// Nesting: a handler whose work raises events calls in again; beyond 32
// nested calls a call answers E_FAIL with a trace line instead of running.
//
// Threads: GUI thread only. Calls of worker threads reach it through the
// executor (script/ScriptExecutor.h) of its owner.
#pragma once

#include "script/ScriptEngine.h"

#include <QHash>

#include <functional>
#include <memory>

namespace ulvek::script {

class CScriptMng final : public IScriptSite {
public:
    static constexpr int kMaxNesting = 32;

    CScriptMng();
    ~CScriptMng() override;

    // Creates the engine of the language; false (traced) when none exists
    // for it or it does not start. `why` says what the user is told.
    bool Init(int language, const EngineOptions& options, QString& why);
    // False when the name is present already (the first object stays).
    bool AddGlobalItem(const QString& name, std::shared_ptr<IDispatchObject> object);
    bool Run(const std::vector<ScriptFile>& files);
    void Stop();
    bool IsRunning() const { return m_running; }

    HRESULT GetIDsOfNames(const QString& name, DISPID& id);
    HRESULT InvokeDispId(DISPID id, Variant* answer, const std::vector<Variant>& args);
    HRESULT InvokeName(const QString& name, Variant* answer, const std::vector<Variant>& args);

    // IScriptSite
    void OnScriptError(const ScriptErrorInfo& error) override;
    // The last error an engine reported (for tests and messages).
    const ScriptErrorInfo& LastError() const { return m_lastError; }

private:
    std::shared_ptr<IScriptEngine> m_engine;
    QHash<QString, std::shared_ptr<IDispatchObject>> m_items;
    bool m_running = false;
    int m_depth = 0;
    ScriptErrorInfo m_lastError;
};

} // namespace ulvek::script
