/*
 * Calls the functions of a template's scripts when something happens to the document, the
 * connection or a parameter, and turns their answers into permissions, limits, texts and numbers.
 * Loading reads the script files, runs them in a new engine and notes which event functions and
 * parameter handlers exist. Document and value code enter through two small adapters, whose calls
 * lead to the Fire methods. A call from another thread is first repeated on the GUI thread; then a
 * parameter's own handler, or else the global function, is chosen and invoked through the script
 * manager. A load asked for while a script call runs waits until the outermost call has returned,
 * so calls are counted on the way in and out.
 */
#include "script/QVNScript.h"

#include "database/ParDatabase.h"
#include "platform/Path.h"
#include "platform/ProgramError.h"
#include "platform/Trace.h"
#include "script/ScriptExecutor.h"
#include "script/ScriptMng.h"

#include <QDir>

#include <iterator>

namespace ulvek::script {

namespace {

// The origin given with the error numbers 1 to 4 in this file. Each number belongs to one place,
// so a new report needs a new number.
const char* const kSource = "QVNScript";

// Indexed by Event, so the order here must match the enum: a swapped pair would call the wrong
// script function without an error. These are the global function names that loadScripts looks up.
// A missing last entry would leave a null pointer in the array.
const char* const kEventNames[CQVNScript::EventCount]
    = { "OnConnect", "OnOpeningFile", "OnBeforeOpeningFile", "OnCloseFile", "OnSaveFile", "OnBeforeReadPar",
          "OnBeforeReadAll", "OnBeforeWriteAll", "OnOnLine", "OnSaveParams", "OnReset", "OnMenuOpen",
          "OnParSelect", "OnBeforeWritePar", "OnChangeValue", "OnAfterChangeValue", "OnAfterReadPar",
          "OnError", "OnBeforeSysCmd", "OnAfterSysCmd", "OnBeforeWrAllValues", "OnAfterWrAllValues",
          "OnBeforeWrDefValues", "OnAfterWrDefValues", "OnAfterWriteAll", "OnAfterReadAll",
          "OnBeforeRdAllValues", "OnAfterRdAllValues", "OnAfterWritePar", "ManageCommErr", "ParValueToText",
          "ParValueFromText", "ParCustomFormat", "ParCustomValue", "OnValidateValue", "Scan_ReadVersion",
          "OnConfigComm", "OnAfterCompareParameters", "OnAfterReadChangePar", "OnAfterSetDynamicLimits" };

// Indexed by HandlerKey, in the order of that enum. These are attribute names on a parameter; the
// attribute's value names the script function to call. With onchange set to MyCheck, a change of
// that parameter calls MyCheck instead of the global OnChangeValue, provided MyCheck exists.
const char* const kKeyNames[CQVNScript::KeyCount] = { "onbeforeread", "onafterread", "onafterreadchange",
    "onbeforewrite", "onafterwrite", "onchange", "onafterchange", "onvalidate", "customformat", "customvalue",
    "texttovalue", "valuetotext", "ongetmin", "ongetmax" };

// One flag per thread, so a worker that keeps the current table does not change what other
// workers' calls see.
thread_local bool t_keepTable = false;

// The cast keeps a negative result at 32 bits, so 0x80004005 prints as 80004005. The conversion
// events pass their small answer codes through here too: 2 prints as 00000002.
QString hex8(HRESULT hr)
{
    return QStringLiteral("%1").arg(static_cast<uint32_t>(hr), 8, 16, QLatin1Char('0')).toUpper();
}

// Six significant digits, for trace lines alone: 1234567 shows as 1.23457e+06 while the script
// receives the full value.
QString num(double v)
{
    return QString::number(v, 'g', 6);
}

// One trace line after a fire; the arguments are formatted only when the
// area is traced.
#define TRACE_FIRE(op, args, hr)                                                                             \
    do {                                                                                                     \
        if (TraceOn(TraceScripts))                                                                           \
            Trace(TraceScripts, QStringLiteral("Script " op "(%1): %2").arg(args, hex8(hr)));                \
    } while (0)

Variant boolArg(bool b)
{
    return Variant(b);
}

} // namespace

// ---------------------------------------------------------------- seams

class CQVNScript::DocSeam final : public IDocScriptEvents {
public:
    // The seam keeps a plain reference. That holds because the CQVNScript it points to owns it and
    // so outlives it.
    explicit DocSeam(CQVNScript& s)
        : m_s(s)
    { }
    bool OnBeforeOpeningFile(const QString& path) override
    {
        // Starts as true because the fire call leaves it alone when there is no handler or the
        // handler fails. The file then opens as if there were no scripts.
        bool proceed = true;
        m_s.FireOnBeforeOpeningFile(path, &proceed);
        return proceed;
    }
    // The result is dropped here and in the notifications that follow: the document goes on
    // whether or not a handler ran.
    void OnOpeningFile(const QString& path) override { m_s.FireOnOpeningFile(path); }
    void OnCloseFile() override { m_s.FireOnCloseFile(); }
    void OnSaveFile(const QString& path) override { m_s.FireOnSaveFile(path); }
    void OnSaveParams() override { m_s.FireOnSaveParams(); }
    void OnError(int code) override { m_s.FireOnError(code); }
    void OnParSelect(int ipa) override { m_s.FireOnParSelect(ipa); }
    void OnMenuOpen(int id, const QString& title) override { m_s.FireOnMenuOpen(id, title); }
    void OnAfterCompareParameters(const QString& page, int scope, int mode, const QString& file) override
    {
        m_s.FireOnAfterCompareParameters(page, scope, mode, file);
    }
    bool LoadScripts() override { return m_s.LoadScripts(); }
    void CloseEngine() override { m_s.CloseEngine(); }

private:
    CQVNScript& m_s;
};

// Value code learns from the returned bool whether a handler ran and succeeded. False covers no
// scripts, no handler and a failed call alike, and an allow, accept, keep or limit argument then
// holds what the caller put there. Callers therefore set their default before the call.
class CQVNScript::ValueSeam final : public IValueScriptEvents {
public:
    explicit ValueSeam(CQVNScript& s)
        : m_s(s)
    { }
    bool OnConnect(bool connected) override { return Succeeded(m_s.FireOnConnect(connected)); }
    bool OnOnLine(bool online, bool& allow) override { return Succeeded(m_s.FireOnOnLine(online, &allow)); }
    bool OnConfigComm(const QString& commString) override
    {
        return Succeeded(m_s.FireOnConfigComm(commString));
    }
    bool OnBeforeSysCmd(int ipa, bool& allow) override
    {
        return Succeeded(m_s.FireOnBeforeSysCmd(ipa, &allow));
    }
    bool OnAfterSysCmd(int ipa) override { return Succeeded(m_s.FireOnAfterSysCmd(ipa)); }
    bool ScanReadVersion(const QString& protocol, QString& version) override
    {
        return Succeeded(m_s.FireScanReadVersion(protocol, version));
    }
    bool CallFunction(const QString& name, Variant& result) override
    {
        return Succeeded(m_s.CallFunction(name, {}, &result));
    }
    bool OnError(int code) override { return Succeeded(m_s.FireOnError(code)); }
    // Zero stands for no pending error, which is also the answer while no callback is set.
    int TakePendingError() override { return m_s.m_takePendingError ? m_s.m_takePendingError() : 0; }
    // The cast relies on ScriptConversion having the numbers of the conversion methods: 0 for
    // refused, 1 for not handled, 2 for converted. The same holds for the other three conversions
    // here.
    ScriptConversion ParTextToValue(int ipa, const QString& text, int typePar, double& value) override
    {
        return static_cast<ScriptConversion>(m_s.FireParTextToValue(ipa, text, typePar, &value));
    }
    ScriptConversion ParCustomValue(int ipa, const QString& text, int typePar, double& value) override
    {
        return static_cast<ScriptConversion>(m_s.FireParCustomValue(ipa, text, typePar, &value));
    }
    bool OnValidateValue(int ipa, const Variant& value, bool& accept) override
    {
        return Succeeded(m_s.FireOnValidateValue(ipa, value, &accept));
    }
    bool OnChangeValue(int ipa, double value) override
    {
        return Succeeded(m_s.FireOnChangeValue(ipa, value));
    }
    bool OnAfterChangeValue(int ipa, double value) override
    {
        return Succeeded(m_s.FireOnAfterChangeValue(ipa, value));
    }
    bool OnBeforeWritePar(int ipa, double raw, bool& allow) override
    {
        return Succeeded(m_s.FireOnBeforeWritePar(ipa, raw, &allow));
    }
    bool OnAfterWritePar(int ipa, double raw) override
    {
        return Succeeded(m_s.FireOnAfterWritePar(ipa, raw));
    }
    bool ManageCommErr(int errorCode, bool& handled) override
    {
        return Succeeded(m_s.FireManageCommErr(errorCode, &handled));
    }
    bool OnGetMin(int ipa, double& limit) override { return Succeeded(m_s.FireOnGetMin(ipa, &limit)); }
    bool OnGetMax(int ipa, double& limit) override { return Succeeded(m_s.FireOnGetMax(ipa, &limit)); }
    bool OnAfterSetDynamicLimits(const std::vector<int>& ipas) override
    {
        return Succeeded(m_s.FireOnAfterSetDynamicLimits(&ipas));
    }
    bool OnBeforeReadPar(int ipa, bool& allow) override
    {
        return Succeeded(m_s.FireOnBeforeReadPar(ipa, &allow));
    }
    bool OnAfterReadPar(int ipa, double value, bool& keep) override
    {
        return Succeeded(m_s.FireOnAfterReadPar(ipa, value, &keep));
    }
    bool OnAfterReadChangePar(int ipa, double value, bool& keep) override
    {
        return Succeeded(m_s.FireOnAfterReadChangePar(ipa, value, &keep));
    }
    ScriptConversion ParValueToText(int ipa, double value, int kind, QString& text) override
    {
        return static_cast<ScriptConversion>(m_s.FireParValueToText(ipa, value, kind, text));
    }
    ScriptConversion ParCustomFormat(
        int ipa, double value, const QString& text, int kind, QString& result) override
    {
        return static_cast<ScriptConversion>(m_s.FireParCustomFormat(ipa, value, text, kind, result));
    }
    // Acts on the calling thread's flag, so the worker that will make the script calls has to set
    // it itself.
    void SetKeepTable(bool keep) override { CQVNScript::SetKeepTable(keep); }
    bool OnBulkEvent(int code, bool* go, bool result) override
    {
        // The codes of a whole transfer's events, as scripts and pages
        // number them: even below 4 and odd from 5 up are before-events.
        static constexpr Event kByCode[] = { CQVNScript::OnBeforeWriteAll, CQVNScript::OnAfterWriteAll,
            CQVNScript::OnBeforeReadAll, CQVNScript::OnAfterReadAll, CQVNScript::OnAfterWrDefValues,
            CQVNScript::OnBeforeWrDefValues, CQVNScript::OnAfterWrAllValues, CQVNScript::OnBeforeWrAllValues,
            CQVNScript::OnAfterRdAllValues, CQVNScript::OnBeforeRdAllValues };
        // Checked before the table is read, since the code comes from outside as a plain number.
        // An unknown code counts as not handled.
        if (code < 0 || code >= static_cast<int>(std::size(kByCode)))
            return false;
        // Must agree with the table, or the block methods refuse the event with E_INVALIDARG. Code
        // 2 is even and below 4, so OnBeforeReadAll goes to FireBlockBefore with go. Code 4 is
        // even but not below 4, so OnAfterWrDefValues goes to FireBlockAfter with result. Code 5
        // is odd, so OnBeforeWrDefValues is a before-event again.
        const bool before = code < 4 ? code % 2 == 0 : code % 2 == 1;
        const Event e = kByCode[code];
        return Succeeded(before ? m_s.FireBlockBefore(e, go) : m_s.FireBlockAfter(e, result));
    }

private:
    CQVNScript& m_s;
};

// ---------------------------------------------------------------- life

const char* CQVNScript::EventName(Event e)
{
    // EventCount and numbers outside the enum give an empty string, so the caller gets a printable
    // pointer in those cases too.
    return e >= 0 && e < EventCount ? kEventNames[e] : "";
}

// Sets up the adapters and the executor but loads nothing; the scripts come with LoadScripts. The
// prompt may be null, and messages to the user are then left out.
CQVNScript::CQVNScript(CParDatabase& db, IUserPrompt* prompt, const ScriptDebugSettings& debug)
    : m_db(db)
    , m_prompt(prompt)
    , m_debug(debug)
    , m_docSeam(std::make_unique<DocSeam>(*this))
    , m_valueSeam(std::make_unique<ValueSeam>(*this))
    , m_executor(std::make_unique<CScriptExecutor>())
{
    // Marks every event as having no function. A slot left at some other number could be taken for
    // a function's id.
    m_dispids.fill(kNoDispId);
    if (m_debug.on) {
        // Before the first engine: engines made earlier are not debugged.
        QString why;
        // A debug server that cannot start is reported and construction goes on, so scripts still
        // run without the debugger.
        if (!StartJsDebugServer(m_debug.jsPort, why))
            ProgramError(kSource, 1, why);
    }
}

CQVNScript::~CQVNScript()
{
    // Calls of workers that are still queued are dropped with it.
    m_executor.reset();
    // Comes after the executor is gone, so no queued worker call can run against an engine that is
    // being stopped. CloseEngine leaves the handler names alone, hence the separate clear after
    // it.
    CloseEngine();
    m_handlers.clear();
}

// The adapter stays owned by this object, so the reference must not be kept longer than the object
// lives. The same goes for ValueEvents.
IDocScriptEvents& CQVNScript::DocEvents()
{
    return *m_docSeam;
}

IValueScriptEvents& CQVNScript::ValueEvents()
{
    return *m_valueSeam;
}

// Stays in force on the calling thread until it is set again. It matters just for calls that cross
// to the GUI thread, since onGui is where the flag is read.
void CQVNScript::SetKeepTable(bool keep)
{
    t_keepTable = keep;
}

// After a failed Init or Run the manager stays in m_mng, so the error of a failed load can still
// be read here. CloseEngine drops the manager, and the answer is then an empty record.
ScriptErrorInfo CQVNScript::LastScriptError() const
{
    return m_mng ? m_mng->LastError() : ScriptErrorInfo {};
}

// Safe to repeat: a second call finds no manager and returns. The event ids and handler names stay
// as they were, which does no harm while m_enabled is false, and LoadScripts clears them before
// the next engine.
void CQVNScript::CloseEngine()
{
    // The flags go down and m_mng is emptied before Stop, so an event that arrives while the
    // engine stops finds no scripts.
    m_enabled = false;
    m_loaded = false;
    // A close also cancels a load that was waiting for the running call, or the scripts would come
    // back after the close.
    m_loadPending = false;
    if (!m_mng)
        return;
    // A call on the stack keeps its manager and engine until it returns.
    const std::shared_ptr<CScriptMng> mng = std::move(m_mng);
    mng->Stop();
}

// Used when the language has no engine or the engine does not start. The reason goes to the trace
// in either case; the message box needs a prompt.
void CQVNScript::tellNoScripts(int language, const QString& why)
{
    TraceF(TraceScripts, QStringLiteral("Template scripts not started: %1"), why);
    if (!m_prompt)
        return;
    m_prompt->MessageBox(
        QStringLiteral("The template's scripts are written in %1, which this program cannot run "
                       "(%2).\nThe template opens without its scripts.")
            .arg(LanguageName(language), why),
        mb::Ok | mb::IconExclamation);
}

// Replaces the running scripts with those of the current template. True means the new scripts are
// loaded and have run. False covers a template without scripts, a failed load and a load put off
// until later, so it does not always mean an error.
bool CQVNScript::LoadScripts()
{
    // Checked before anything is touched: a call from the wrong thread leaves the running scripts
    // as they are.
    if (!m_executor->OnGuiThread()) {
        ProgramError(kSource, 2, QStringLiteral("scripts loaded outside the GUI thread"));
        return false;
    }
    // Has to come before the pending flag is set below, because closing clears that flag. The old
    // engine goes even when the new load is put off.
    CloseEngine();
    // Ids belong to the engine that gave them out. An old id used with the new engine could call
    // another function or none.
    m_handlers.clear();
    m_dispids.fill(kNoDispId);
    m_keyUsed.fill(false);
    if (m_callDepth > 0) {
        // No engine is made while a script call is on the stack (the
        // JavaScript engine does not survive another one starting under
        // its running call): the load follows when the outermost call
        // returns. Until then events find no scripts.
        Trace(
            TraceScripts, QStringLiteral("Scripts loaded while a script call runs: loaded when it returns"));
        // Picked up by callEnded. False goes back to this caller even if the later load succeeds.
        m_loadPending = true;
        return false;
    }
    return loadScripts();
}

// Reads the files first, then makes the engine, runs the code and looks up the handlers. Events
// stay off until the end, so one fired by the scripts' own top-level code finds m_enabled false
// and calls nothing.
bool CQVNScript::loadScripts()
{
    // A template without scripts is an ordinary case: it returns false with no message and no
    // trace line.
    const SCRIPTDEF* def = m_db.GetScriptDef();
    if (!def || def->files.isEmpty())
        return false;
    // The reader gives JavaScript for a definition without a language and
    // -1 for a name it does not know.
    const int language = def->lang;
    if (language != static_cast<int>(ScriptLanguage::JavaScript)
        && language != static_cast<int>(ScriptLanguage::Python)) {
        tellNoScripts(
            language, QStringLiteral("no %1 engine exists on this system").arg(LanguageName(language)));
        return false;
    }

    // Script names in the template are resolved against the template's own folder.
    const CPath templatePath(m_db.GetTemplatePath(), false, true);
    const QString folder = templatePath.PathNoEnd();
    std::vector<ScriptFile> files;
    for (const QString& name : def->files) {
        QString path;
        QString why;
        ScriptFile file;
        // Resolving comes first because it fills the path that reading needs. One file that fails
        // stops the whole load, since the files work together and a part of them could call
        // functions that are not there. No engine has been made at this point.
        if (!ResolveScriptName(folder, name, path, why) || !ReadScriptFile(path, file, why)) {
            TraceF(TraceScripts, QStringLiteral("Script file %1 not loaded: %2"), name, why);
            return false;
        }
        files.push_back(std::move(file));
    }

    EngineOptions options;
    // Only JavaScript gets a debug file, named after the template inside the debug folder. If the
    // folder cannot be made, the error is reported, the option stays unset and the load goes on.
    if (m_debug.on && language == static_cast<int>(ScriptLanguage::JavaScript) && !m_debug.folder.isEmpty()) {
        if (QDir().mkpath(m_debug.folder))
            options.debugFile
                = m_debug.folder + QLatin1Char('/') + templatePath.Name() + QStringLiteral(".js");
        else
            ProgramError(kSource, 3, QStringLiteral("cannot make %1").arg(m_debug.folder));
    }
    if (m_debug.on && language == static_cast<int>(ScriptLanguage::Python)) {
        QString why;
        // Started before the engine is made, and just when a Python template is loaded. A failure
        // is reported but does not keep the scripts from loading.
        if (!StartPythonDebugAdapter(m_debug.pythonPort, why))
            ProgramError(kSource, 4, why);
    }

    // The local pointer keeps the manager alive through Init and Run, whatever happens to m_mng
    // meanwhile. The member is set this early so that LastScriptError can report why either of
    // them failed.
    auto mng = std::make_shared<CScriptMng>();
    m_mng = mng;
    QString why;
    if (!mng->Init(language, options, why)) {
        tellNoScripts(language, why);
        return false;
    }
    // Must be added before Run, because top-level script code may already use app.
    if (m_app)
        mng->AddGlobalItem(QStringLiteral("app"), m_app);
    if (!mng->Run(files))
        return false;

    // Done after Run, when the functions the scripts define exist. A missing function is normal,
    // and its slot gets kNoDispId whatever the failed lookup left in id. The slots are not
    // refreshed later: an event function first defined by a handler is not picked up until the
    // next load.
    for (int e = 0; e < EventCount; ++e) {
        DISPID id = kNoDispId;
        if (Failed(mng->GetIDsOfNames(QString::fromLatin1(kEventNames[e]), id)))
            id = kNoDispId;
        m_dispids[static_cast<size_t>(e)] = id;
        TraceF(TraceScripts, QStringLiteral("DISPID for %1 is %2"), kEventNames[e], id);
    }
    // Notes which keys at least one parameter uses with a non-empty name. One parameter with
    // onchange is enough to set the KeyChange flag, and the change of every parameter then gets
    // the full lookup. Keys left false let frequent events return at once.
    for (const DBPARS& par : m_db.GetParTable(true)) {
        const QHash<QString, QString>* attributes = m_db.GetParAttributes(par.ipa);
        if (!attributes)
            continue;
        for (int k = 0; k < KeyCount; ++k)
            if (!attributes->value(QString::fromLatin1(kKeyNames[k])).isEmpty())
                m_keyUsed[static_cast<size_t>(k)] = true;
    }
    m_handlers.clear();
    // Set last, when the ids and key flags are complete. From here on the Fire methods reach the
    // scripts.
    m_enabled = true;
    m_loaded = true;
    return true;
}

// ---------------------------------------------------------------- calls

HRESULT CQVNScript::onGui(const std::function<HRESULT()>& fire)
{
    // Read here, on the calling thread. Inside the lambda the name would mean the GUI thread's own
    // copy.
    const bool keep = t_keepTable;
    // The lambda holds fire by reference, and fire refers to the caller's arguments and out
    // pointers. This works because the calling thread waits here for the result.
    return m_executor->Call([this, keep, &fire] {
        // Background readers' calls see the secondary table unless the
        // caller keeps the primary one; whatever was current comes back.
        const bool wasPrimary = m_db.IsMainParTable();
        if (!keep)
            m_db.SelectParTable(false);
        // Runs the same Fire method again, this time on the GUI thread, so it passes its thread
        // check and does the real work.
        const HRESULT hr = fire();
        if (!keep)
            m_db.SelectParTable(wasPrimary);
        return hr;
    });
}

// Looks up a handler named by a parameter and remembers it, so parameters that share a handler
// share one lookup. Failures are not remembered: the name is asked for again next time, and a
// function defined meanwhile is then found.
DISPID CQVNScript::dispIdByName(const QString& name)
{
    if (name.isEmpty() || !m_mng || !m_enabled)
        return kNoDispId;
    const auto it = m_handlers.constFind(name);
    if (it != m_handlers.constEnd())
        return *it;
    DISPID id = kNoDispId;
    if (Failed(m_mng->GetIDsOfNames(name, id))) {
        TraceF(TraceScripts, QStringLiteral("Failed to find DISPID for %1"), name);
        return kNoDispId;
    }
    m_handlers.insert(name, id);
    TraceF(TraceScripts, QStringLiteral("DISPID for %1 is %2"), name, id);
    return id;
}

// The parameter's own handler goes first. If the attribute is missing, or names a function that
// does not exist, the event's global function is used. EventCount as the event means there is no
// global function to fall back on. NoKey is tested before the flag is read because it is no valid
// index.
DISPID CQVNScript::handlerFor(Event e, HandlerKey key, int ipa)
{
    if (key != NoKey && m_keyUsed[static_cast<size_t>(key)]) {
        const QString name = m_db.GetOptionAttr(ipa, QString::fromLatin1(kKeyNames[key]));
        if (!name.isEmpty()) {
            const DISPID id = dispIdByName(name);
            if (id != kNoDispId)
                return id;
        }
    }
    return e == EventCount ? kNoDispId : m_dispids[static_cast<size_t>(e)];
}

// Runs one script function and counts it as a running call. Without a manager it fails before the
// count is raised, so the count stays balanced.
HRESULT CQVNScript::invoke(DISPID id, const std::vector<Variant>& args, Variant* answer)
{
    // Held for the call: a handler that closes or reloads the scripts does
    // not pull the engine from under itself.
    const std::shared_ptr<CScriptMng> mng = m_mng;
    if (!mng)
        return E_FAIL;
    ++m_callDepth;
    const HRESULT hr = mng->InvokeDispId(id, answer, args);
    callEnded();
    return hr;
}

// Has to follow every raise of m_callDepth. With an event fired inside another, the depth goes
// from 2 to 1 and nothing happens; from 1 to 0 a waiting load is carried out. The count drops
// before LoadScripts is called, which would otherwise see a running call and put the load off
// again.
void CQVNScript::callEnded()
{
    --m_callDepth;
    if (m_callDepth == 0 && m_loadPending) {
        m_loadPending = false;
        LoadScripts();
    }
}

// The common path of the events. No scripts, no handler and a failed call all come back as
// failures, and callers treat them alike. The parameter number matters only together with a key;
// events without a key pass 0.
HRESULT CQVNScript::fire(Event e, HandlerKey key, int ipa, const std::vector<Variant>& args, Variant* answer)
{
    if (!m_enabled || !m_mng)
        return E_FAIL;
    const DISPID id = handlerFor(e, key, ipa);
    if (!IsCallableId(id))
        return E_FAIL;
    return invoke(id, args, answer);
}

// The reading of yes and no shared by most events that ask permission. Nothing, null and error
// values are false, so a handler that forgets to return a value refuses. Other types count by the
// integer they convert to: the text 0 is false, 1 is true, and text that does not convert is
// false.
bool CQVNScript::VariantToBool(const Variant& v)
{
    switch (v.vt()) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_ERROR:
        return false;
    case VT_BOOL:
        return v.boolVal() != 0;
    case VT_I4:
    case VT_INT:
        return v.i4() != 0;
    case VT_UI4:
    case VT_UINT:
        return v.ui4() != 0;
    case VT_BSTR:
        // Empty text is answered without a conversion; other text goes on to the integer
        // conversion below.
        if (v.bstr().isEmpty())
            return false;
        [[fallthrough]];
    default: {
        Variant n;
        return v.changeType(VT_I4, n) && n.i4() != 0;
    }
    }
}

// A quick no: the event has no global function and no parameter names a
// handler under its key.
#define NOTHING_TO_CALL(e, key)                                                                              \
    (!m_enabled || (m_dispids[static_cast<size_t>(e)] == kNoDispId && ((key) == NoKey || !m_keyUsed[(key)])))

// Put first in a Fire method, before any local state, because on another thread it returns from
// that method with the result of the repeated call. With nothing loaded it fails at once, sparing
// the worker a wait for the GUI thread.
#define ON_GUI(call)                                                                                         \
    do {                                                                                                     \
        if (!m_executor->OnGuiThread())                                                                      \
            return m_loaded ? onGui([&] { return call; }) : E_FAIL;                                          \
    } while (0)

// The pattern of the plain notifications: move to the GUI thread, fire, trace, return the result.
// A null answer pointer means that whatever the handler returns is ignored.
HRESULT CQVNScript::FireOnConnect(bool connected)
{
    ON_GUI(FireOnConnect(connected));
    const HRESULT hr = fire(OnConnect, NoKey, 0, { boolArg(connected) }, nullptr);
    TRACE_FIRE("FireOnConnect", QString::number(connected ? 1 : 0), hr);
    return hr;
}

// The path and the result are put into the trace text in one step, so a path containing %2 is
// printed as it is.
HRESULT CQVNScript::FireOnOpeningFile(const QString& file)
{
    ON_GUI(FireOnOpeningFile(file));
    const HRESULT hr = fire(OnOpeningFile, NoKey, 0, { Variant(file) }, nullptr);
    TRACE_FIRE("FireOnOpeningFile", file, hr);
    return hr;
}

// This can turn proceed to false but never to true, so the caller must start with true. A handler
// that returns nothing lets the file open.
HRESULT CQVNScript::FireOnBeforeOpeningFile(const QString& file, bool* proceed)
{
    ON_GUI(FireOnBeforeOpeningFile(file, proceed));
    Variant answer;
    const HRESULT hr = fire(OnBeforeOpeningFile, NoKey, 0, { Variant(file) }, &answer);
    // Only the boolean false vetoes: the number 0 does not.
    if (Succeeded(hr) && proceed && answer.vt() == VT_BOOL && answer.boolVal() == 0)
        *proceed = false;
    TRACE_FIRE("FireOnBeforeOpeningFile", file, hr);
    return hr;
}

HRESULT CQVNScript::FireOnCloseFile()
{
    ON_GUI(FireOnCloseFile());
    const HRESULT hr = fire(OnCloseFile, NoKey, 0, {}, nullptr);
    TRACE_FIRE("FireOnCloseFile", QString(), hr);
    return hr;
}

HRESULT CQVNScript::FireOnSaveFile(const QString& file)
{
    ON_GUI(FireOnSaveFile(file));
    const HRESULT hr = fire(OnSaveFile, NoKey, 0, { Variant(file) }, nullptr);
    TRACE_FIRE("FireOnSaveFile", file, hr);
    return hr;
}

HRESULT CQVNScript::FireOnSaveParams()
{
    ON_GUI(FireOnSaveParams());
    const HRESULT hr = fire(OnSaveParams, NoKey, 0, {}, nullptr);
    TRACE_FIRE("FireOnSaveParams", QString(), hr);
    return hr;
}

HRESULT CQVNScript::FireOnMenuOpen(int id, const QString& text)
{
    ON_GUI(FireOnMenuOpen(id, text));
    const HRESULT hr = fire(OnMenuOpen, NoKey, 0, { Variant(int32_t(id)), Variant(text) }, nullptr);
    TRACE_FIRE("FireOnMenuOpen", QStringLiteral("%1,%2").arg(id).arg(text), hr);
    return hr;
}

HRESULT CQVNScript::FireOnParSelect(int ipa)
{
    ON_GUI(FireOnParSelect(ipa));
    const HRESULT hr = fire(OnParSelect, NoKey, 0, { Variant(int32_t(ipa)) }, nullptr);
    TRACE_FIRE("FireOnParSelect", QString::number(ipa), hr);
    return hr;
}

// Anything but a boolean allows the change, so both the number 0 and no answer give true. This
// differs from the events that use VariantToBool, where both refuse. Without a handler, allow is
// left alone.
HRESULT CQVNScript::FireOnOnLine(bool online, bool* allow)
{
    ON_GUI(FireOnOnLine(online, allow));
    Variant answer;
    const HRESULT hr = fire(OnOnLine, NoKey, 0, { boolArg(online) }, &answer);
    if (Succeeded(hr) && allow)
        *allow = answer.vt() == VT_BOOL ? answer.boolVal() != 0 : true;
    TRACE_FIRE("FireOnOnLine", QString::number(online ? 1 : 0), hr);
    return hr;
}

HRESULT CQVNScript::FireOnConfigComm(const QString& commString)
{
    ON_GUI(FireOnConfigComm(commString));
    const HRESULT hr = fire(OnConfigComm, NoKey, 0, { Variant(commString) }, nullptr);
    TRACE_FIRE("FireOnConfigComm", commString, hr);
    return hr;
}

HRESULT CQVNScript::FireOnError(int code)
{
    ON_GUI(FireOnError(code));
    const HRESULT hr = fire(OnError, NoKey, 0, { Variant(int32_t(code)) }, nullptr);
    TRACE_FIRE("FireOnError", QString::number(code), hr);
    return hr;
}

// A handler that returns nothing blocks the command, since an empty answer reads as false. With no
// handler at all, allow keeps the caller's value.
HRESULT CQVNScript::FireOnBeforeSysCmd(int command, bool* allow)
{
    ON_GUI(FireOnBeforeSysCmd(command, allow));
    Variant answer;
    const HRESULT hr = fire(OnBeforeSysCmd, NoKey, 0, { Variant(int32_t(command)) }, &answer);
    if (Succeeded(hr) && allow)
        *allow = VariantToBool(answer);
    TRACE_FIRE("FireOnBeforeSysCmd", QString::number(command), hr);
    return hr;
}

HRESULT CQVNScript::FireOnAfterSysCmd(int command)
{
    ON_GUI(FireOnAfterSysCmd(command));
    const HRESULT hr = fire(OnAfterSysCmd, NoKey, 0, { Variant(int32_t(command)) }, nullptr);
    TRACE_FIRE("FireOnAfterSysCmd", QString::number(command), hr);
    return hr;
}

// Serves the five before-events of whole transfers. The event is checked before the thread
// changes, so a wrong one fails with E_INVALIDARG and calls no script. These events have no
// parameter key: just the global function can answer, and an empty answer refuses the transfer.
HRESULT CQVNScript::FireBlockBefore(Event e, bool* allow)
{
    if (e != OnBeforeReadAll && e != OnBeforeWriteAll && e != OnBeforeRdAllValues && e != OnBeforeWrAllValues
        && e != OnBeforeWrDefValues)
        return E_INVALIDARG;
    ON_GUI(FireBlockBefore(e, allow));
    Variant answer;
    const HRESULT hr = fire(e, NoKey, 0, {}, &answer);
    if (Succeeded(hr) && allow)
        *allow = VariantToBool(answer);
    if (TraceOn(TraceScripts))
        Trace(
            TraceScripts, QStringLiteral("Script Fire%1(): %2").arg(QLatin1String(kEventNames[e]), hex8(hr)));
    return hr;
}

// The counterpart for the five after-events. The handler is told whether the transfer succeeded,
// and its answer is ignored.
HRESULT CQVNScript::FireBlockAfter(Event e, bool result)
{
    if (e != OnAfterReadAll && e != OnAfterWriteAll && e != OnAfterRdAllValues && e != OnAfterWrAllValues
        && e != OnAfterWrDefValues)
        return E_INVALIDARG;
    ON_GUI(FireBlockAfter(e, result));
    const HRESULT hr = fire(e, NoKey, 0, { boolArg(result) }, nullptr);
    if (TraceOn(TraceScripts))
        Trace(TraceScripts,
            QStringLiteral("Script Fire%1(%2): %3")
                .arg(QLatin1String(kEventNames[e]))
                .arg(result ? 1 : 0)
                .arg(hex8(hr)));
    return hr;
}

// The quick check keeps the parameter events cheap: with no function and no key in use, no
// argument is built and no trace line written. It stands after the thread change, so the flags are
// read on the GUI thread.
HRESULT CQVNScript::FireOnBeforeReadPar(int ipa, bool* allow)
{
    ON_GUI(FireOnBeforeReadPar(ipa, allow));
    if (NOTHING_TO_CALL(OnBeforeReadPar, KeyBeforeRead))
        return E_FAIL;
    Variant answer;
    const HRESULT hr = fire(OnBeforeReadPar, KeyBeforeRead, ipa, { Variant(int32_t(ipa)) }, &answer);
    if (Succeeded(hr) && allow)
        *allow = VariantToBool(answer);
    TRACE_FIRE("FireOnBeforeReadPar", QString::number(ipa), hr);
    return hr;
}

// No answer keeps the value, so a handler that merely looks at it need not return anything. A
// null, a false or a 0 gives keep as false. This is the reverse of the before-events, where no
// answer refuses.
HRESULT CQVNScript::FireOnAfterReadPar(int ipa, double value, bool* keep)
{
    ON_GUI(FireOnAfterReadPar(ipa, value, keep));
    if (NOTHING_TO_CALL(OnAfterReadPar, KeyAfterRead))
        return E_FAIL;
    Variant answer;
    const HRESULT hr
        = fire(OnAfterReadPar, KeyAfterRead, ipa, { Variant(int32_t(ipa)), Variant(value) }, &answer);
    if (Succeeded(hr) && keep)
        *keep = answer.isEmpty() || VariantToBool(answer);
    TRACE_FIRE("FireOnAfterReadPar", QStringLiteral("%1,%2").arg(ipa).arg(num(value)), hr);
    return hr;
}

// Follows the same rule for keep as FireOnAfterReadPar, but has its own function and its own key,
// so a parameter can have a handler for either or both.
HRESULT CQVNScript::FireOnAfterReadChangePar(int ipa, double value, bool* keep)
{
    ON_GUI(FireOnAfterReadChangePar(ipa, value, keep));
    if (NOTHING_TO_CALL(OnAfterReadChangePar, KeyAfterReadChange))
        return E_FAIL;
    Variant answer;
    const HRESULT hr = fire(
        OnAfterReadChangePar, KeyAfterReadChange, ipa, { Variant(int32_t(ipa)), Variant(value) }, &answer);
    if (Succeeded(hr) && keep)
        *keep = answer.isEmpty() || VariantToBool(answer);
    TRACE_FIRE("FireOnAfterReadChangePar", QStringLiteral("%1,%2").arg(ipa).arg(num(value)), hr);
    return hr;
}

// The parameter number is used twice: to find the parameter's own handler and as the first
// argument, so one function can serve many parameters.
HRESULT CQVNScript::FireOnBeforeWritePar(int ipa, double value, bool* allow)
{
    ON_GUI(FireOnBeforeWritePar(ipa, value, allow));
    if (NOTHING_TO_CALL(OnBeforeWritePar, KeyBeforeWrite))
        return E_FAIL;
    Variant answer;
    const HRESULT hr
        = fire(OnBeforeWritePar, KeyBeforeWrite, ipa, { Variant(int32_t(ipa)), Variant(value) }, &answer);
    // An empty answer vetoes: the handler said nothing to allow it.
    if (Succeeded(hr) && allow)
        *allow = VariantToBool(answer);
    TRACE_FIRE("FireOnBeforeWritePar", QStringLiteral("%1,%2").arg(ipa).arg(num(value)), hr);
    return hr;
}

HRESULT CQVNScript::FireOnAfterWritePar(int ipa, double value)
{
    ON_GUI(FireOnAfterWritePar(ipa, value));
    if (NOTHING_TO_CALL(OnAfterWritePar, KeyAfterWrite))
        return E_FAIL;
    const HRESULT hr
        = fire(OnAfterWritePar, KeyAfterWrite, ipa, { Variant(int32_t(ipa)), Variant(value) }, nullptr);
    TRACE_FIRE("FireOnAfterWritePar", QStringLiteral("%1,%2").arg(ipa).arg(num(value)), hr);
    return hr;
}

// If the handler sets off further events, these come back here as nested calls. They are counted,
// so a reload asked for by an inner one waits for the outermost.
HRESULT CQVNScript::FireOnChangeValue(int ipa, double value)
{
    ON_GUI(FireOnChangeValue(ipa, value));
    if (NOTHING_TO_CALL(OnChangeValue, KeyChange))
        return E_FAIL;
    const HRESULT hr
        = fire(OnChangeValue, KeyChange, ipa, { Variant(int32_t(ipa)), Variant(value) }, nullptr);
    TRACE_FIRE("FireOnChangeValue", QStringLiteral("%1,%2").arg(ipa).arg(num(value)), hr);
    return hr;
}

HRESULT CQVNScript::FireOnAfterChangeValue(int ipa, double value)
{
    ON_GUI(FireOnAfterChangeValue(ipa, value));
    if (NOTHING_TO_CALL(OnAfterChangeValue, KeyAfterChange))
        return E_FAIL;
    const HRESULT hr
        = fire(OnAfterChangeValue, KeyAfterChange, ipa, { Variant(int32_t(ipa)), Variant(value) }, nullptr);
    TRACE_FIRE("FireOnAfterChangeValue", QStringLiteral("%1,%2").arg(ipa).arg(num(value)), hr);
    return hr;
}

// The value is passed on as the Variant it came in, while the trace shows it as a whole number. A
// handler that returns nothing rejects the value.
HRESULT CQVNScript::FireOnValidateValue(int ipa, const Variant& value, bool* accept)
{
    ON_GUI(FireOnValidateValue(ipa, value, accept));
    if (NOTHING_TO_CALL(OnValidateValue, KeyValidate))
        return E_FAIL;
    Variant answer;
    const HRESULT hr = fire(OnValidateValue, KeyValidate, ipa, { Variant(int32_t(ipa)), value }, &answer);
    if (Succeeded(hr) && accept)
        *accept = VariantToBool(answer);
    TRACE_FIRE("FireOnValidateValue", QStringLiteral("%1,%2").arg(ipa).arg(value.toInt()), hr);
    return hr;
}

// Shared by the minimum and the maximum. The key flag is tested directly because these two have no
// event of their own and so no slot among the event ids. The key must be a real one, as it is used
// as an index.
HRESULT CQVNScript::limit(HandlerKey key, int ipa, double* out)
{
    if (!m_enabled || !m_keyUsed[key])
        return E_FAIL;
    // No global function: only the parameter's own handler is called.
    Variant answer;
    HRESULT hr = fire(EventCount, key, ipa, { Variant(int32_t(ipa)) }, &answer);
    double v = 0;
    bool ok = false;
    // No value leaves ok false, so it counts as a failure below instead of as a limit of 0.
    if (Succeeded(hr) && !answer.isNoValue())
        v = answer.toDouble(&ok);
    // A call that worked but gave no number is reported as failed, and the caller's own limit
    // stands. An answer of 12.5 is stored in out; one that does not convert leaves out alone.
    if (Succeeded(hr) && !ok)
        hr = E_FAIL;
    if (Succeeded(hr) && out)
        *out = v;
    return hr;
}

// With no handler for this parameter it fails even if others have one, and the caller keeps its
// fixed limit.
HRESULT CQVNScript::FireOnGetMin(int ipa, double* limitOut)
{
    ON_GUI(FireOnGetMin(ipa, limitOut));
    const HRESULT hr = limit(KeyGetMin, ipa, limitOut);
    TRACE_FIRE("FireOnGetMin", QString::number(ipa), hr);
    return hr;
}

HRESULT CQVNScript::FireOnGetMax(int ipa, double* limitOut)
{
    ON_GUI(FireOnGetMax(ipa, limitOut));
    const HRESULT hr = limit(KeyGetMax, ipa, limitOut);
    TRACE_FIRE("FireOnGetMax", QString::number(ipa), hr);
    return hr;
}

// Only an answer that reads as true marks the error as handled. If the handler returns nothing,
// handled becomes false.
HRESULT CQVNScript::FireManageCommErr(int errorCode, bool* handled)
{
    ON_GUI(FireManageCommErr(errorCode, handled));
    Variant answer;
    const HRESULT hr = fire(ManageCommErr, NoKey, 0, {}, &answer);
    if (Succeeded(hr) && handled)
        *handled = VariantToBool(answer);
    TRACE_FIRE("FireManageCommErr", QString::number(errorCode), hr);
    return hr;
}

// Passes the parameters as one text: 3, 7 and 12 arrive as 3,7,12. An empty list still fires, with
// empty text. The null check comes first so that nothing is queued for it, and the text is not
// built when no script has the function.
HRESULT CQVNScript::FireOnAfterSetDynamicLimits(const std::vector<int>* ipas)
{
    if (!ipas)
        return E_FAIL;
    ON_GUI(FireOnAfterSetDynamicLimits(ipas));
    if (NOTHING_TO_CALL(OnAfterSetDynamicLimits, NoKey))
        return E_FAIL;
    QStringList parts;
    for (const int ipa : *ipas)
        parts << QString::number(ipa);
    const HRESULT hr
        = fire(OnAfterSetDynamicLimits, NoKey, 0, { Variant(parts.join(QLatin1Char(','))) }, nullptr);
    TRACE_FIRE("FireOnAfterSetDynamicLimits", QString(), hr);
    return hr;
}

// The script receives page, scope, mode and file in that order; the trace line lists them as page,
// mode, file and scope.
HRESULT CQVNScript::FireOnAfterCompareParameters(
    const QString& page, int scope, int mode, const QString& file)
{
    ON_GUI(FireOnAfterCompareParameters(page, scope, mode, file));
    const HRESULT hr = fire(OnAfterCompareParameters, NoKey, 0,
        { Variant(page), Variant::fromInt(scope, VT_INT), Variant::fromInt(mode, VT_INT), Variant(file) },
        nullptr);
    TRACE_FIRE("FireOnAfterCompareParameters",
        QStringLiteral("%1, %2, %3, %4").arg(page).arg(mode).arg(file).arg(scope), hr);
    return hr;
}

// A text answer is taken as it is, and a number gets two decimals, so 2.1 becomes 2.10 and 3
// becomes 3.00. The version is emptied before the handler is called. Success can therefore come
// with an empty version, when the handler returned nothing or something that is no number.
HRESULT CQVNScript::FireScanReadVersion(const QString& text, QString& version)
{
    ON_GUI(FireScanReadVersion(text, version));
    version.clear();
    Variant answer;
    const HRESULT hr = fire(Scan_ReadVersion, NoKey, 0, { Variant(text) }, &answer);
    if (Succeeded(hr) && !answer.isEmpty() && !answer.isNull()) {
        if (answer.vt() == VT_BSTR) {
            version = answer.bstr();
        } else {
            bool ok = false;
            const double v = answer.toDouble(&ok);
            if (ok)
                version = QString::asprintf("%.2f", v);
        }
    }
    TRACE_FIRE("FireScanReadVersion", text, hr);
    return hr;
}

// Returns 2 when text holds the script's answer, 1 when the caller should convert by itself and 0
// when the script refuses. The boolean false refuses and true asks for the usual conversion. Text
// changes only with 2, so the caller's text survives the other two.
int CQVNScript::conversionToText(Event e, HandlerKey key, int ipa, std::vector<Variant> args, QString& text)
{
    Variant answer;
    const HRESULT hr = fire(e, key, ipa, args, &answer);
    // Not handled: no script, a failed call, true, or nothing at all (a
    // handler that falls through).
    if (Failed(hr) || answer.isEmpty() || answer.isNull())
        return 1;
    if (answer.vt() == VT_BOOL)
        return answer.boolVal() != 0 ? 1 : 0;
    bool ok = false;
    // Numbers and other types are turned into text. One that has no text form is a refusal, not an
    // unhandled case, because the handler did answer.
    const QString t = answer.vt() == VT_BSTR ? answer.bstr() : answer.toString(&ok);
    if (answer.vt() != VT_BSTR && !ok)
        return 0;
    text = t;
    return 2;
}

// Uses the same three codes for a number. The number 0 is a real answer and gives 2 with value 0;
// only the boolean false, or an answer that is no number, gives 0.
int CQVNScript::conversionToValue(Event e, HandlerKey key, int ipa, std::vector<Variant> args, double* value)
{
    Variant answer;
    const HRESULT hr = fire(e, key, ipa, args, &answer);
    if (Failed(hr) || answer.isEmpty() || answer.isNull())
        return 1;
    if (answer.vt() == VT_BOOL)
        return answer.boolVal() != 0 ? 1 : 0;
    bool ok = false;
    const double v = answer.toDouble(&ok);
    if (!ok)
        return 0;
    // The pointer may be null; the code 2 still tells that the script gave a number.
    if (value)
        *value = v;
    return 2;
}

// The thread change is written out here and in the three methods below because they return a
// conversion code, where the macro would return E_FAIL. The code travels through the captured
// answer, and the lambda itself reports S_OK. A failure from onGui thus means the call did not
// take place, which counts as not handled.
int CQVNScript::FireParValueToText(int ipa, double value, int flag, QString& text)
{
    if (!m_executor->OnGuiThread()) {
        if (!m_loaded)
            return 1;
        int answer = 1;
        if (Failed(onGui([&] {
                answer = FireParValueToText(ipa, value, flag, text);
                return S_OK;
            })))
            return 1;
        return answer;
    }
    if (NOTHING_TO_CALL(ParValueToText, KeyValueToText))
        return 1;
    const int answer = conversionToText(ParValueToText, KeyValueToText, ipa,
        { Variant(int32_t(ipa)), Variant(value), Variant::fromInt(flag, VT_INT) }, text);
    TRACE_FIRE("FireParValueToText", QStringLiteral("%1,%2,%3").arg(ipa).arg(num(value)).arg(flag), answer);
    return answer;
}

// Like FireParValueToText, but the handler also gets the text made so far. Its own text goes to
// result, so the input text is left as it was.
int CQVNScript::FireParCustomFormat(int ipa, double value, const QString& text, int flag, QString& result)
{
    if (!m_executor->OnGuiThread()) {
        if (!m_loaded)
            return 1;
        int answer = 1;
        if (Failed(onGui([&] {
                answer = FireParCustomFormat(ipa, value, text, flag, result);
                return S_OK;
            })))
            return 1;
        return answer;
    }
    if (NOTHING_TO_CALL(ParCustomFormat, KeyCustomFormat))
        return 1;
    const int answer = conversionToText(ParCustomFormat, KeyCustomFormat, ipa,
        { Variant(int32_t(ipa)), Variant(value), Variant(text), Variant::fromInt(flag, VT_INT) }, result);
    TRACE_FIRE("FireParCustomFormat",
        QStringLiteral("%1,%2,%3, %4").arg(ipa).arg(num(value)).arg(text).arg(flag), answer);
    return answer;
}

// The script function is called ParValueFromText, unlike this method, and the parameter attribute
// is texttovalue. The handler gets the text as it stands and must do the whole conversion.
int CQVNScript::FireParTextToValue(int ipa, const QString& text, int flag, double* value)
{
    if (!m_executor->OnGuiThread()) {
        if (!m_loaded)
            return 1;
        int answer = 1;
        if (Failed(onGui([&] {
                answer = FireParTextToValue(ipa, text, flag, value);
                return S_OK;
            })))
            return 1;
        return answer;
    }
    if (NOTHING_TO_CALL(ParValueFromText, KeyTextToValue))
        return 1;
    const int answer = conversionToValue(ParValueFromText, KeyTextToValue, ipa,
        { Variant(int32_t(ipa)), Variant(text), Variant::fromInt(flag, VT_INT) }, value);
    TRACE_FIRE("FireParTextToValue", QStringLiteral("%1,%2,%3").arg(ipa).arg(text).arg(flag), answer);
    return answer;
}

// A separate function and key from FireParTextToValue, with the same arguments and codes. The
// caller decides which of the two it asks, and in what order.
int CQVNScript::FireParCustomValue(int ipa, const QString& text, int flag, double* value)
{
    if (!m_executor->OnGuiThread()) {
        if (!m_loaded)
            return 1;
        int answer = 1;
        if (Failed(onGui([&] {
                answer = FireParCustomValue(ipa, text, flag, value);
                return S_OK;
            })))
            return 1;
        return answer;
    }
    if (NOTHING_TO_CALL(ParCustomValue, KeyCustomValue))
        return 1;
    const int answer = conversionToValue(ParCustomValue, KeyCustomValue, ipa,
        { Variant(int32_t(ipa)), Variant(text), Variant::fromInt(flag, VT_INT) }, value);
    TRACE_FIRE("FireParCustomValue", QStringLiteral("%1,%2,%3").arg(ipa).arg(text).arg(flag), answer);
    return answer;
}

// Calls a function by a name the caller supplies, outside the event list. The name is handed to
// the manager directly, so neither the event ids nor the remembered handlers are used.
HRESULT CQVNScript::CallFunction(const QString& name, const std::vector<Variant>& args, Variant* result)
{
    ON_GUI(CallFunction(name, args, result));
    // Keeps the engine alive until the function returns, even if the function closes or reloads
    // the scripts.
    const std::shared_ptr<CScriptMng> mng = m_mng;
    if (!m_enabled || !mng)
        return E_FAIL;
    Variant answer;
    // Counted as an event's call: a reload or an open it asks for waits
    // until it returns.
    ++m_callDepth;
    // The answer goes into a local first, so result is written only when the call succeeded and
    // may be null.
    const HRESULT hr = mng->InvokeName(name, &answer, args);
    callEnded();
    if (Succeeded(hr) && result)
        *result = std::move(answer);
    return hr;
}

} // namespace ulvek::script
