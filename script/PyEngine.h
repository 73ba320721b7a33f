// Python through CPython embedded in the process. One interpreter for the
// process, made on the GUI thread at the first Python engine: isolated
// from PYTHON* variables and the user's site folder, without signal
// handlers. The GIL is held only while a call runs, so Python's own
// threads run meanwhile. Each engine (each load of a template's scripts)
// gets a fresh namespace.
//
// Every file is compiled under its own path before any runs: a syntax
// error anywhere runs nothing, `from __future__` works in any file, and
// errors name the file and line the user wrote. Then the files run in
// order in the one namespace.
#pragma once

#include "script/ScriptEngine.h"

#include <QHash>

#include <memory>
#include <vector>

namespace ulvek::script {

struct PyState; // the Python objects of one engine

class CPyEngine final : public IScriptEngine {
public:
    CPyEngine(IScriptSite& site, const EngineOptions& options);
    ~CPyEngine() override;

    bool Init(QString& why) override;
    void AddNamedObject(const QString& name, std::shared_ptr<IDispatchObject> object) override;
    bool Run(const std::vector<ScriptFile>& files) override;
    DISPID Resolve(const QString& name) override;
    HRESULT Invoke(DISPID id, const std::vector<Variant>& args, Variant* result) override;

    // Starts the debug adapter (debugpy) on 127.0.0.1:port once per process;
    // false with the reason. `python` is the interpreter debugpy starts
    // its helpers with.
    static bool StartDebugAdapter(int port, const QString& python, QString& why);

private:
    void reportError();

    IScriptSite& m_site;
    std::unique_ptr<PyState> m_py;
    std::vector<std::pair<QString, std::shared_ptr<IDispatchObject>>> m_named;
    std::vector<ScriptFile> m_files;
    QHash<QString, DISPID> m_ids;
};

} // namespace ulvek::script
