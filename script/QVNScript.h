// CQVNScript: the template's scripts for one document. It loads the
// template's script files into an engine (script/ScriptMng.h), makes the
// automation object visible as "app", looks up the global functions that
// handle the program's events, and offers one fire operation per event.
// The document reaches it through its two seams: IDocScriptEvents (file
// lifecycle, selection, menus) and the drive session's IValueScriptEvents.
//
// Answer rules of the fire operations (each answers the HRESULT of the
// script call, E_FAIL when no script ran; out values are written only when
// the call succeeded, the caller sets their initial value):
// - yes/no answers are read with VariantToBool (an empty answer is no);
// - OnBeforeOpeningFile vetoes only on the boolean false, OnOnLine takes a
//   boolean answer and allows on anything else;
// - after-read events keep the value on an empty answer;
// - the four conversions answer 1 (not handled: no script, a failed call,
//   the boolean true or an empty answer), 0 (the boolean false or an
//   answer that does not convert) or 2 (the converted answer);
// - OnGetMin/OnGetMax exist only as per-parameter handlers.
// Per-parameter handlers (the parameter's "onbeforeread" ... attributes)
// come first; a name the script lacks falls back to the global function and
// is traced at each call. Found names are cached until the next load.
//
// Closing or reloading under a running call (a handler that opens or closes
// the document): the running engine lives until its outermost call
// returns; a load asked for meanwhile happens then, and until then events
// find no scripts.
//
// Threads: made, loaded and closed on the GUI thread, where every script
// runs. A fire operation called on another thread is handed whole to the
// GUI thread (script/ScriptExecutor.h) and waits for it; the worker reads
// nothing of this object. There the secondary parameter table is current
// during the call unless the worker's keep-table flag is set, and the
// table that was current is restored afterwards. A call the GUI thread
// never ran answers RPC_E_DISCONNECTED.
#pragma once

#include "document/DocSeams.h"
#include "document/ScriptEvents.h"
#include "script/Dispatch.h"
#include "script/ScriptDebug.h"
#include "script/ScriptTypes.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class CParDatabase;

namespace ulvek::script {

class CScriptMng;
class CScriptExecutor;

class CQVNScript final {
public:
    // The global event functions, in look-up order.
    enum Event {
        OnConnect,
        OnOpeningFile,
        OnBeforeOpeningFile,
        OnCloseFile,
        OnSaveFile,
        OnBeforeReadPar,
        OnBeforeReadAll,
        OnBeforeWriteAll,
        OnOnLine,
        OnSaveParams,
        OnReset,
        OnMenuOpen,
        OnParSelect,
        OnBeforeWritePar,
        OnChangeValue,
        OnAfterChangeValue,
        OnAfterReadPar,
        OnError,
        OnBeforeSysCmd,
        OnAfterSysCmd,
        OnBeforeWrAllValues,
        OnAfterWrAllValues,
        OnBeforeWrDefValues,
        OnAfterWrDefValues,
        OnAfterWriteAll,
        OnAfterReadAll,
        OnBeforeRdAllValues,
        OnAfterRdAllValues,
        OnAfterWritePar,
        ManageCommErr,
        ParValueToText,
        ParValueFromText,
        ParCustomFormat,
        ParCustomValue,
        OnValidateValue,
        Scan_ReadVersion,
        OnConfigComm,
        OnAfterCompareParameters,
        OnAfterReadChangePar,
        OnAfterSetDynamicLimits,
        EventCount
    };
    static const char* EventName(Event e);

    // The handler keys of a parameter's attributes.
    enum HandlerKey {
        KeyBeforeRead,
        KeyAfterRead,
        KeyAfterReadChange,
        KeyBeforeWrite,
        KeyAfterWrite,
        KeyChange,
        KeyAfterChange,
        KeyValidate,
        KeyCustomFormat,
        KeyCustomValue,
        KeyTextToValue,
        KeyValueToText,
        KeyGetMin,
        KeyGetMax,
        KeyCount,
        NoKey = KeyCount
    };

    // db: the document's database (script definition, template path,
    // parameter attributes, tables). prompt: where the user is told that a
    // template's scripts cannot run (null: nobody).
    CQVNScript(CParDatabase& db, IUserPrompt* prompt, const ScriptDebugSettings& debug = {});
    ~CQVNScript();
    CQVNScript(const CQVNScript&) = delete;
    CQVNScript& operator=(const CQVNScript&) = delete;

    // The object scripts see as "app" from the next load on; null: none.
    void SetAutomationObject(std::shared_ptr<IDispatchObject> app) { m_app = std::move(app); }
    // Where the pending SysError comes from after a veto (0 none).
    void SetPendingErrorSource(std::function<int()> take) { m_takePendingError = std::move(take); }

    bool IsEnabled() const { return m_enabled; }
    // Whether a script call is on the stack: an event's handler or a
    // called function runs, or a call it made into the program does. What
    // replaces the document waits until it returns (the operation that
    // fired the event still works on the document). GUI thread.
    bool InCall() const { return m_callDepth > 0; }
    // The script error the engine last reported, for tests.
    ScriptErrorInfo LastScriptError() const;

    static bool VariantToBool(const Variant& answer);

    // ---- fire operations
    HRESULT FireOnConnect(bool connected);
    HRESULT FireOnOpeningFile(const QString& file);
    HRESULT FireOnBeforeOpeningFile(const QString& file, bool* proceed);
    HRESULT FireOnCloseFile();
    HRESULT FireOnSaveFile(const QString& file);
    HRESULT FireOnSaveParams();
    HRESULT FireOnMenuOpen(int id, const QString& text);
    HRESULT FireOnParSelect(int ipa);
    HRESULT FireOnOnLine(bool online, bool* allow);
    HRESULT FireOnConfigComm(const QString& commString);
    HRESULT FireOnError(int code);
    HRESULT FireOnBeforeSysCmd(int command, bool* allow);
    HRESULT FireOnAfterSysCmd(int command);
    // The block before-events (OnBeforeReadAll, OnBeforeWriteAll,
    // OnBeforeRdAllValues, OnBeforeWrAllValues, OnBeforeWrDefValues).
    HRESULT FireBlockBefore(Event e, bool* allow);
    // The block after-events (OnAfterReadAll ... OnAfterWrDefValues).
    HRESULT FireBlockAfter(Event e, bool result);
    HRESULT FireOnBeforeReadPar(int ipa, bool* allow);
    HRESULT FireOnAfterReadPar(int ipa, double value, bool* keep);
    HRESULT FireOnAfterReadChangePar(int ipa, double value, bool* keep);
    HRESULT FireOnBeforeWritePar(int ipa, double value, bool* allow);
    HRESULT FireOnAfterWritePar(int ipa, double value);
    HRESULT FireOnChangeValue(int ipa, double value);
    HRESULT FireOnAfterChangeValue(int ipa, double value);
    HRESULT FireOnValidateValue(int ipa, const Variant& value, bool* accept);
    HRESULT FireOnGetMin(int ipa, double* limit);
    HRESULT FireOnGetMax(int ipa, double* limit);
    HRESULT FireManageCommErr(int errorCode, bool* handled);
    HRESULT FireOnAfterSetDynamicLimits(const std::vector<int>* ipas);
    HRESULT FireOnAfterCompareParameters(const QString& page, int scope, int mode, const QString& file);
    HRESULT FireScanReadVersion(const QString& text, QString& version);
    int FireParValueToText(int ipa, double value, int flag, QString& text);
    int FireParCustomFormat(int ipa, double value, const QString& text, int flag, QString& result);
    int FireParTextToValue(int ipa, const QString& text, int flag, double* value);
    int FireParCustomValue(int ipa, const QString& text, int flag, double* value);
    // A script function by name (the alarm handler).
    HRESULT CallFunction(const QString& name, const std::vector<Variant>& args, Variant* result);

    // ---- the document's seams
    // Loads the template's scripts (the database's script definition);
    // false when there are none or they did not load. A language without
    // an engine is told to the user, naming it, once per load.
    bool LoadScripts();
    void CloseEngine();
    // What the document and its drive session call (CQVNomiraDoc::
    // SetScriptEvents, CDocComm::SetScriptEvents).
    IDocScriptEvents& DocEvents();
    IValueScriptEvents& ValueEvents();
    // Per calling thread: the value path sets it around a block's read
    // events; a worker's call then leaves the primary table current.
    static void SetKeepTable(bool keep);

private:
    // Runs `fire` on the GUI thread (at once when already there).
    HRESULT onGui(const std::function<HRESULT()>& fire);
    // The id to call for an event: the parameter's own handler when it
    // names a function the script has, else the global function.
    DISPID handlerFor(Event e, HandlerKey key, int ipa);
    DISPID dispIdByName(const QString& name);
    HRESULT invoke(DISPID id, const std::vector<Variant>& args, Variant* answer);
    // The end of a script call: a load asked for meanwhile follows the
    // outermost one.
    void callEnded();
    // The call of an event with the answer; E_FAIL without a handler.
    HRESULT fire(Event e, HandlerKey key, int ipa, const std::vector<Variant>& args, Variant* answer);
    int conversionToText(Event e, HandlerKey key, int ipa, std::vector<Variant> args, QString& text);
    int conversionToValue(Event e, HandlerKey key, int ipa, std::vector<Variant> args, double* value);
    HRESULT limit(HandlerKey key, int ipa, double* limit);
    bool loadScripts();
    void tellNoScripts(int language, const QString& why);

    CParDatabase& m_db;
    IUserPrompt* m_prompt;
    ScriptDebugSettings m_debug;
    bool m_enabled = false;
    std::shared_ptr<CScriptMng> m_mng;
    std::array<DISPID, EventCount> m_dispids {};
    // Whether any parameter names a handler under the key: an event without
    // a global function and with an unused key costs no look-up.
    std::array<bool, KeyCount> m_keyUsed {};
    QHash<QString, DISPID> m_handlers;
    std::shared_ptr<IDispatchObject> m_app;
    std::function<int()> m_takePendingError;
    bool m_jsDebugStarted = false;
    // Whether scripts are loaded, for workers: without scripts a worker's
    // event answers at once instead of waiting for the GUI thread.
    std::atomic<bool> m_loaded { false };
    // Script calls on the stack, and a load asked for meanwhile.
    int m_callDepth = 0;
    bool m_loadPending = false;
    class DocSeam;
    class ValueSeam;
    std::unique_ptr<DocSeam> m_docSeam;
    std::unique_ptr<ValueSeam> m_valueSeam;
    // Last: destroyed first, so no call of a worker runs into the parts
    // above while they go.
    std::unique_ptr<CScriptExecutor> m_executor;
};

} // namespace ulvek::script
