// The script events of the drive connection and the value path. The
// drive session (CDriveSession) and the value path (CParValuePath) raise
// every event through this one interface; until the scripting host plugs in, the defaults do nothing and
// answer "no script ran" (false) or "not handled" (1), which leaves every
// out value at the caller's initial value. Tests put a recording fake in.
//
// Conventions, as the script object answers:
// - bool answers: true when a script function ran (S_OK); out values are
//   written only then.
// - Before-events: `allow` comes in true; a script that answers false vetoes.
// - After-read events: `keep` comes in true; false makes the caller keep the
//   parameter's previous value.
// - Conversions (ParTextToValue, ParCustomValue, ParValueToText,
//   ParCustomFormat) answer a ScriptConversion: not handled, rejected, or
//   converted (the out value holds the script's answer).
// - Per-parameter handlers (the parameter's "onbeforeread" ... attributes)
//   are resolved by the implementation from the ipa.
//
// Threads: the value path raises events on the GUI thread and on worker
// threads (monitor, graph, status and parameter tasks), never while a worker
// holds the communication lock. An implementation runs the script on the
// GUI thread (docs/threads-and-locks.md).
#pragma once

#include "platform/Variant.h"

#include <QString>

#include <vector>

// What a script conversion answers; the numbers are the script object's.
enum class ScriptConversion : int {
    Rejected = 0,
    NotHandled = 1,
    Converted = 2, // the out value holds the script's answer
};

class IValueScriptEvents {
public:
    virtual ~IValueScriptEvents() = default;

    // ---- connection and system commands
    virtual bool OnConnect(bool connected)
    {
        (void)connected;
        return false;
    }
    virtual bool OnOnLine(bool online, bool& allow)
    {
        (void)online;
        (void)allow;
        return false;
    }
    virtual bool OnConfigComm(const QString& commString)
    {
        (void)commString;
        return false;
    }
    virtual bool OnBeforeSysCmd(int ipa, bool& allow)
    {
        (void)ipa;
        (void)allow;
        return false;
    }
    virtual bool OnAfterSysCmd(int ipa)
    {
        (void)ipa;
        return false;
    }
    // The script's version scan (Scan_ReadVersion) with the protocol name;
    // false when no scan is possible.
    virtual bool ScanReadVersion(const QString& protocol, QString& version)
    {
        (void)protocol;
        (void)version;
        return false;
    }
    // Calls a script function by name without arguments (the alarm handler).
    virtual bool CallFunction(const QString& name, Variant& result)
    {
        (void)name;
        (void)result;
        return false;
    }
    virtual bool OnError(int code)
    {
        (void)code;
        return false;
    }
    // The automation object's pending error code after a script veto (0 none);
    // taking it clears it.
    virtual int TakePendingError() { return 0; }

    // ---- write path
    virtual ScriptConversion ParTextToValue(int ipa, const QString& text, int typePar, double& value)
    {
        (void)ipa;
        (void)text;
        (void)typePar;
        (void)value;
        return ScriptConversion::NotHandled;
    }
    virtual ScriptConversion ParCustomValue(int ipa, const QString& text, int typePar, double& value)
    {
        (void)ipa;
        (void)text;
        (void)typePar;
        (void)value;
        return ScriptConversion::NotHandled;
    }
    virtual bool OnValidateValue(int ipa, const Variant& value, bool& accept)
    {
        (void)ipa;
        (void)value;
        (void)accept;
        return false;
    }
    virtual bool OnChangeValue(int ipa, double value)
    {
        (void)ipa;
        (void)value;
        return false;
    }
    virtual bool OnAfterChangeValue(int ipa, double value)
    {
        (void)ipa;
        (void)value;
        return false;
    }
    virtual bool OnBeforeWritePar(int ipa, double raw, bool& allow)
    {
        (void)ipa;
        (void)raw;
        (void)allow;
        return false;
    }
    virtual bool OnAfterWritePar(int ipa, double raw)
    {
        (void)ipa;
        (void)raw;
        return false;
    }
    virtual bool ManageCommErr(int errorCode, bool& handled)
    {
        (void)errorCode;
        (void)handled;
        return false;
    }
    // Per-parameter "ongetmin"/"ongetmax" handlers only (no global function).
    virtual bool OnGetMin(int ipa, double& limit)
    {
        (void)ipa;
        (void)limit;
        return false;
    }
    virtual bool OnGetMax(int ipa, double& limit)
    {
        (void)ipa;
        (void)limit;
        return false;
    }
    virtual bool OnAfterSetDynamicLimits(const std::vector<int>& ipas)
    {
        (void)ipas;
        return false;
    }

    // ---- read path and value texts
    virtual bool OnBeforeReadPar(int ipa, bool& allow)
    {
        (void)ipa;
        (void)allow;
        return false;
    }
    virtual bool OnAfterReadPar(int ipa, double value, bool& keep)
    {
        (void)ipa;
        (void)value;
        (void)keep;
        return false;
    }
    virtual bool OnAfterReadChangePar(int ipa, double value, bool& keep)
    {
        (void)ipa;
        (void)value;
        (void)keep;
        return false;
    }
    // kind: 0 value, 1 minimum, 2 maximum, 3 default.
    virtual ScriptConversion ParValueToText(int ipa, double value, int kind, QString& text)
    {
        (void)ipa;
        (void)value;
        (void)kind;
        (void)text;
        return ScriptConversion::NotHandled;
    }
    virtual ScriptConversion ParCustomFormat(
        int ipa, double value, const QString& text, int kind, QString& result)
    {
        (void)ipa;
        (void)value;
        (void)text;
        (void)kind;
        (void)result;
        return ScriptConversion::NotHandled;
    }
    // The scripting host's keep-table flag, set around the read events of a
    // block transfer.
    virtual void SetKeepTable(bool keep) { (void)keep; }
    // An event of a whole transfer (read all, write all, write defaults;
    // the codes are bulkevent::Code of pages/PageDataIntf.h, the numbers the
    // scripts know). Before-events get `go` (true on entry; the script may
    // clear it to stop the transfer), after-events `result`: whether it
    // completed. False when no handler ran.
    virtual bool OnBulkEvent(int code, bool* go, bool result)
    {
        (void)code;
        (void)go;
        (void)result;
        return false;
    }
};

// The interface that does nothing (shared; it has no state).
IValueScriptEvents& NoValueScriptEvents();
