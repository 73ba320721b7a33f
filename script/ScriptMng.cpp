/*
 * Creates the engine for a template language and drives it through one life: Init, AddGlobalItem,
 * Run, then calls by id or name until Stop. Named objects are collected here first and reach the
 * engine only when Run starts. Calls by name are resolved to an id and then take the same path as
 * calls by id, where the running state and the nesting depth are checked. Script errors come back
 * from the engine through OnScriptError.
 */
#include "script/ScriptMng.h"

#include "platform/ProgramError.h"
#include "platform/Trace.h"
#include "script/JsEngine.h"
#include "script/PyEngine.h"

namespace ulvek::script {

namespace {

const char* const kSource = "ScriptMng";

// The cast keeps a negative code at eight digits: -1 gives FFFFFFFF, and 1 gives 00000001.
QString hex8(HRESULT hr)
{
    return QStringLiteral("%1").arg(static_cast<uint32_t>(hr), 8, 16, QLatin1Char('0')).toUpper();
}

} // namespace

std::unique_ptr<IScriptEngine> CreateScriptEngine(
    int language, IScriptSite& site, const EngineOptions& options)
{
    switch (language) {
    case static_cast<int>(ScriptLanguage::JavaScript):
        return std::make_unique<CJsEngine>(site, options);
    case static_cast<int>(ScriptLanguage::Python):
        return std::make_unique<CPyEngine>(site, options);
    default:
        return nullptr;
    }
}

CScriptMng::CScriptMng()
{
    Trace(TraceInterThread, QStringLiteral("Constructing CScriptMng"));
}

CScriptMng::~CScriptMng()
{
    Trace(TraceInterThread, QStringLiteral("Deleting CScriptMng"));
    Stop();
}

bool CScriptMng::Init(int language, const EngineOptions& options, QString& why)
{
    TraceF(TraceInterThread, QStringLiteral("Initializing CScriptMng: lang %1"), language);
    std::unique_ptr<IScriptEngine> engine = CreateScriptEngine(language, *this, options);
    if (!engine) {
        Trace(TraceInterThread, QStringLiteral("Failed to create the script engine"));
        why = QStringLiteral("no %1 engine exists on this system").arg(LanguageName(language));
        return false;
    }
    // The engine stays local until it has started, so a failed Init leaves m_engine as it was.
    if (!engine->Init(why)) {
        TraceF(
            TraceInterThread, QStringLiteral("The %1 engine did not start: %2"), LanguageName(language), why);
        return false;
    }
    m_engine = std::move(engine);
    return true;
}

bool CScriptMng::AddGlobalItem(const QString& name, std::shared_ptr<IDispatchObject> object)
{
    TraceF(TraceInterThread, QStringLiteral("CScriptMng::AddGlobalItem(%1)"), name);
    if (!object || m_items.contains(name))
        return false;
    m_items.insert(name, std::move(object));
    return true;
}

bool CScriptMng::Run(const std::vector<ScriptFile>& files)
{
    Trace(TraceInterThread, QStringLiteral("Running script"));
    if (!m_engine)
        return false;
    // The names must be known before the files run, because top-level code may already use them.
    // An item added after this loop is not seen by the engine until another Run.
    for (auto it = m_items.constBegin(); it != m_items.constEnd(); ++it)
        m_engine->AddNamedObject(it.key(), it.value());
    if (!m_engine->Run(files)) {
        Trace(TraceInterThread, QStringLiteral("Error running the script text"));
        return false;
    }
    // Set after the top level has finished: during a first Run, InvokeDispId still answers E_FAIL.
    m_running = true;
    return true;
}

void CScriptMng::Stop()
{
    Trace(TraceInterThread, QStringLiteral("Stopping CScriptMng"));
    // A call still on the stack holds its own reference: the engine ends
    // when that call returns.
    m_engine.reset();
    // The objects are released too, so they must be added again before a later Run.
    m_items.clear();
    m_running = false;
}

HRESULT CScriptMng::GetIDsOfNames(const QString& name, DISPID& id)
{
    if (!m_engine) {
        ProgramError(kSource, 1, QStringLiteral("GetIDsOfNames without a script"));
        return E_FAIL;
    }
    const DISPID found = m_engine->Resolve(name);
    // On an unknown name the caller's id keeps its old value.
    if (found == kNoDispId)
        return DISP_E_UNKNOWNNAME;
    id = found;
    return S_OK;
}

HRESULT CScriptMng::InvokeDispId(DISPID id, Variant* answer, const std::vector<Variant>& args)
{
    const std::shared_ptr<IScriptEngine> engine = m_engine;
    if (!engine || !m_running)
        return E_FAIL;
    if (!IsCallableId(id))
        return E_FAIL;
    // With 31 calls on the stack one more still runs; with 32 it is refused before the engine is
    // touched.
    if (m_depth >= kMaxNesting) {
        TraceF(TraceInterThread, QStringLiteral("Script call %1 refused: %2 calls are nested already"), id,
            kMaxNesting);
        return E_FAIL;
    }
    ULVEK_TRACE(TraceInterThread, QStringLiteral("Invoking with DISPID %1").arg(hex8(id)));
    // The manager must outlive the call, since the depth is counted down after the engine returns.
    ++m_depth;
    const HRESULT hr = engine->Invoke(id, args, answer);
    --m_depth;
    ULVEK_TRACE(TraceInterThread, QStringLiteral("Invoke result is %1").arg(hex8(hr)));
    return hr;
}

HRESULT CScriptMng::InvokeName(const QString& name, Variant* answer, const std::vector<Variant>& args)
{
    // Checked here so that a call without an engine answers E_FAIL without the ProgramError that
    // GetIDsOfNames raises.
    if (!m_engine)
        return E_FAIL;
    TraceF(TraceInterThread, QStringLiteral("Invoking with method name %1"), name);
    DISPID id = kNoDispId;
    const HRESULT found = GetIDsOfNames(name, id);
    if (Failed(found))
        return found;
    return InvokeDispId(id, answer, args);
}

void CScriptMng::OnScriptError(const ScriptErrorInfo& error)
{
    // Kept until the next error; a call that succeeds does not clear it.
    m_lastError = error;
    TraceF(TraceInterThread, QStringLiteral("Script error in %1, line %2, character %3: %4; source: %5"),
        error.file, error.line, error.column, error.message, error.sourceLine);
}

} // namespace ulvek::script
