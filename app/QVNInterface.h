// CQVNInterface: the automation object. One object per document is the
// template scripts' "app" and the pages' window.external; each client of
// the session bus gets one of its own, without document and frame.
//
// Every member is one row of one table (AutomationMembers()): its script
// shape (script::MemberInfo: name, DISPID, kind, parameter and result
// types), what it needs (nothing, the document, the main frame), what it
// answers without that, and its handler. Invoke is the one dispatcher:
// - a member whose document or frame is missing answers its row's code and
//   value and calls nothing (a few also report a program error);
// - the out value is always defined: a handler that leaves it empty gives
//   the result type's zero ("", 0, false);
// - exceptions stop at the call: bad_alloc answers E_OUTOFMEMORY, anything
//   else DISP_E_TYPEMISMATCH;
// - members whose work comes with other parts of the program answer
//   E_NOTIMPL and change nothing.
// The member groups live in AutomationMembers*.cpp.
//
// The object is single-threaded: scripts, pages and bus calls all arrive on
// the GUI thread.
#pragma once

#include "app/AutomationSeams.h"
#include "script/Dispatch.h"

#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class CQVNomiraApp;
class CQVNomiraDoc;
class CQVNInterface;

namespace automation {

using ulvek::script::DISPID;
using ulvek::script::HRESULT;
using ulvek::script::InvokeKind;

constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

enum class Needs : uint8_t {
    Nothing,
    Document,
    Frame,
};

struct Call {
    DISPID dispid;
    InvokeKind kind;
    std::vector<Variant>& args; // for a put the value is last
    Variant& result;
    QString& message;

    bool isPut() const { return kind == InvokeKind::Put; }
    const Variant& value() const { return args.back(); }
    // A missing optional argument (VT_ERROR DISP_E_PARAMNOTFOUND).
    bool missing(size_t i) const;
    // An argument as text; empty when it is missing.
    QString text(size_t i) const;
};

using Handler = HRESULT (CQVNInterface::*)(Call&);

struct MemberRow {
    ulvek::script::MemberInfo info;
    Needs needs = Needs::Nothing;
    // The answer of a get or method, and of a put, when what the member
    // needs is missing; `absentValue` is its out value.
    HRESULT absent = 0;
    Variant absentValue;
    HRESULT absentPut = 1;
    // A call without what the member needs is also reported as a program
    // error (source "QVNInterface").
    bool absentIsProgramError = false;
    // The type of a put's value (a property's result type unless it differs).
    VarType putType = VT_EMPTY;
    Handler handler = nullptr;
};

// The rows, in DISPID order; the same for every object.
const std::vector<MemberRow>& AutomationMembers();
const MemberRow* FindMember(DISPID dispid);

// The zero of a member's result type ("" for BSTR, 0, false, EMPTY).
Variant ZeroOf(VarType type);
// "####": what a read of a value that is not there answers.
const Variant& Hashes();

// Teardown guard. A member that waits (input box, message box, file
// dialogs, IsWaitDlgButtonClicked) runs a nested event loop, in which other
// requests arrive: a bus client's call, a posted CloseFile, the user's menu.
// What closes or replaces the document (Open, New, Close, Exit) must not
// run under a call still on the stack, nor under what called its script
// (the value path holds the document's parameters meanwhile).
//
// The automation calls now running on the calling thread (each nested
// call counts).
int CallsRunning();
// Runs `work` at once when no call is running; otherwise from the event
// loop once the last running call has returned, in the order asked.
// Dropped when `context` is gone by then. GUI thread.
void WhenCallsEnd(QObject* context, std::function<void()> work);
// As WhenCallsEnd, and also not while `busy` answers true (a script on the
// stack, a parameter task whose worker works on the document): then it is
// asked again in short steps. Queued work keeps its order.
void WhenDocumentFree(QObject* context, std::function<bool()> busy, std::function<void()> work);

// GetMacAddress: where the neighbour table is read and how long an address
// is waited for after the datagram that starts its resolution.
struct NeighbourTable {
    QString path = QStringLiteral("/proc/net/arp");
    int waitMs = 2000;
};
void SetNeighbourTable(const NeighbourTable& table);
// The MAC address ("00:1A:2B:3C:4D:5E") of ip in a neighbour table's text;
// empty when it has none or the entry is not resolved.
QString MacFromNeighbourTable(const QString& table, const QString& ip);

} // namespace automation

class CQVNInterface : public ulvek::script::IDispatchObject {
public:
    using HRESULT = ulvek::script::HRESULT;
    using DISPID = ulvek::script::DISPID;
    // app may be null (tests); doc null: an object without document.
    CQVNInterface(CQVNomiraApp* app, CQVNomiraDoc* doc);
    ~CQVNInterface() override;

    const std::vector<ulvek::script::MemberInfo>& Members() const override;
    HRESULT Invoke(DISPID dispid, ulvek::script::InvokeKind kind, std::vector<Variant>& args, Variant& result,
        QString& message) override;

    void SetMainFrame(IAutomationFrame* frame) { m_frame = frame; }
    IAutomationFrame* MainFrame() const { return m_frame; }
    // Null: dialogs answer as cancelled.
    void SetPrompt(IAutomationPrompt* prompt) { m_prompt = prompt; }
    CQVNomiraDoc* Document() const { return m_doc; }
    // The template's scripts, for CallFunction (name, arguments in script
    // order, result); unset: no script.
    using ScriptCall = std::function<HRESULT(const QString&, const std::vector<Variant>&, Variant*)>;
    void SetScriptCall(ScriptCall call) { m_callScript = std::move(call); }
    // The script of the page now shown, for CallFunction "HTML::name" (the
    // name without "HTML::"); unset: no page, E_FAIL.
    void SetPageCall(ScriptCall call) { m_callPage = std::move(call); }
    // The document is going: the object answers as one without document.
    void DetachDocument();

    // The pending system error: set by scripts, taken after a veto.
    int TakeSysError()
    {
        const int e = m_sysError.exchange(0);
        return e;
    }
    int PeekSysError() const { return m_sysError; }

    // The wait dialog goes (its owner's engine closed, its client left); a
    // frame it disabled is enabled again.
    void CloseWaitDialog();
    bool HasWaitDialog() const { return m_waitDlg != nullptr; }

    // ---- handlers (AutomationMembers*.cpp), one per member ----
#define ULVEK_AUTOMATION_HANDLER(name) HRESULT name(automation::Call& call);
    ULVEK_AUTOMATION_HANDLER(NotImplemented)
    // the main window's views: AddParToMonitor, ShowView, IsParInMonitor
    ULVEK_AUTOMATION_HANDLER(Views)
    // files, document and program
    ULVEK_AUTOMATION_HANDLER(OpenFile)
    ULVEK_AUTOMATION_HANDLER(GetApplicationPath)
    ULVEK_AUTOMATION_HANDLER(CloseFile)
    ULVEK_AUTOMATION_HANDLER(SaveFile)
    ULVEK_AUTOMATION_HANDLER(ProgramVersion)
    ULVEK_AUTOMATION_HANDLER(ShowAppMessages)
    ULVEK_AUTOMATION_HANDLER(GetQvtFilename)
    ULVEK_AUTOMATION_HANDLER(GetDocumentName)
    ULVEK_AUTOMATION_HANDLER(ModifiedFlag)
    // system services
    ULVEK_AUTOMATION_HANDLER(ExeCommand)
    ULVEK_AUTOMATION_HANDLER(WaitProcessEnd)
    ULVEK_AUTOMATION_HANDLER(Sleep)
    ULVEK_AUTOMATION_HANDLER(CreateAutoObject)
    ULVEK_AUTOMATION_HANDLER(RegistryKey)
    ULVEK_AUTOMATION_HANDLER(GetDWORDRegKey)
    ULVEK_AUTOMATION_HANDLER(GetWindowsVersion)
    ULVEK_AUTOMATION_HANDLER(LanguageCode)
    ULVEK_AUTOMATION_HANDLER(Translate)
    ULVEK_AUTOMATION_HANDLER(Catalog)
    ULVEK_AUTOMATION_HANDLER(EncodeFileToBase64)
    ULVEK_AUTOMATION_HANDLER(DecodeBase64ToFile)
    ULVEK_AUTOMATION_HANDLER(ConvertToSafeArrayOfVariant)
    ULVEK_AUTOMATION_HANDLER(GetMacAddress)
    // scripts and events
    ULVEK_AUTOMATION_HANDLER(SysError)
    ULVEK_AUTOMATION_HANDLER(Feature)
    // dialogs
    ULVEK_AUTOMATION_HANDLER(CreateWaitDlg)
    ULVEK_AUTOMATION_HANDLER(CreateWaitDlgWithButton)
    ULVEK_AUTOMATION_HANDLER(UpdateWaitDlg)
    ULVEK_AUTOMATION_HANDLER(DestroyWaitDlg)
    ULVEK_AUTOMATION_HANDLER(IsWaitDlgButtonClicked)
    ULVEK_AUTOMATION_HANDLER(ShowInputDlg)
    ULVEK_AUTOMATION_HANDLER(ShowPasswordDlg)
    ULVEK_AUTOMATION_HANDLER(ShowOpenFileDlg)
    ULVEK_AUTOMATION_HANDLER(OpenFolderDialog)
    // parameter values and the database
    ULVEK_AUTOMATION_HANDLER(Par)
    ULVEK_AUTOMATION_HANDLER(ParTextValue)
    ULVEK_AUTOMATION_HANDLER(ParFileValue)
    ULVEK_AUTOMATION_HANDLER(ParVisibility)
    ULVEK_AUTOMATION_HANDLER(OptionAttr)
    ULVEK_AUTOMATION_HANDLER(RecParIndex)
    ULVEK_AUTOMATION_HANDLER(Var)
    ULVEK_AUTOMATION_HANDLER(RecNum)
    ULVEK_AUTOMATION_HANDLER(SetOption)
    // device and access
    ULVEK_AUTOMATION_HANDLER(Connected)
    ULVEK_AUTOMATION_HANDLER(CommError)
    ULVEK_AUTOMATION_HANDLER(CommErrorCode)
    ULVEK_AUTOMATION_HANDLER(CommString)
    ULVEK_AUTOMATION_HANDLER(AccessMask)
    ULVEK_AUTOMATION_HANDLER(GetAccessLevel)
    ULVEK_AUTOMATION_HANDLER(SendCommand)
    ULVEK_AUTOMATION_HANDLER(Message)
    // views and the main frame
    ULVEK_AUTOMATION_HANDLER(FullScreen)
    ULVEK_AUTOMATION_HANDLER(ExePrgCommand)
    ULVEK_AUTOMATION_HANDLER(EnableProgramCommand)
    ULVEK_AUTOMATION_HANDLER(HintViews)
    ULVEK_AUTOMATION_HANDLER(GetParValues)
    ULVEK_AUTOMATION_HANDLER(CallFunction)
    // database, menus, recipes, access and the session (AutomationMembersDb.cpp)
    ULVEK_AUTOMATION_HANDLER(Field)
    ULVEK_AUTOMATION_HANDLER(FindRec)
    ULVEK_AUTOMATION_HANDLER(CreateVar)
    ULVEK_AUTOMATION_HANDLER(DeleteVar)
    ULVEK_AUTOMATION_HANDLER(Connect)
    ULVEK_AUTOMATION_HANDLER(Disconnect)
    ULVEK_AUTOMATION_HANDLER(ConfigTarget)
    ULVEK_AUTOMATION_HANDLER(SetProtocolMode)
    ULVEK_AUTOMATION_HANDLER(OnLineMode)
    ULVEK_AUTOMATION_HANDLER(ActiveProtocol)
    ULVEK_AUTOMATION_HANDLER(DeviceStatus)
    ULVEK_AUTOMATION_HANDLER(DeviceVersion)
    ULVEK_AUTOMATION_HANDLER(DefaultValues)
    ULVEK_AUTOMATION_HANDLER(Limit)
    ULVEK_AUTOMATION_HANDLER(Menu)
    ULVEK_AUTOMATION_HANDLER(HTMLPageRoot)
    ULVEK_AUTOMATION_HANDLER(MenuRefresh)
    ULVEK_AUTOMATION_HANDLER(EventCalls)
    ULVEK_AUTOMATION_HANDLER(HtmlDialog)
    ULVEK_AUTOMATION_HANDLER(SetAccessLevel)
    ULVEK_AUTOMATION_HANDLER(RecipePars)
    // the drive past the database, holds, global variables, recipes from
    // lists and the template's nodes (AutomationMembersDevice.cpp)
    ULVEK_AUTOMATION_HANDLER(ParDev)
    ULVEK_AUTOMATION_HANDLER(ParSafe)
    ULVEK_AUTOMATION_HANDLER(Packet)
    ULVEK_AUTOMATION_HANDLER(LockDevice)
    ULVEK_AUTOMATION_HANDLER(UnlockDevice)
    ULVEK_AUTOMATION_HANDLER(SetDeviceAddress)
    ULVEK_AUTOMATION_HANDLER(GetIpaFromAlias)
    ULVEK_AUTOMATION_HANDLER(ValidateValue)
    ULVEK_AUTOMATION_HANDLER(GlobalVar)
    ULVEK_AUTOMATION_HANDLER(CreateRecipe)
    ULVEK_AUTOMATION_HANDLER(TemplateNodes)
#undef ULVEK_AUTOMATION_HANDLER

    // The document's communication lock held by this object's LockDevice
    // calls goes (its engine or the document closes).
    void ReleaseHolds();

private:
    CQVNomiraApp* m_app = nullptr;
    CQVNomiraDoc* m_doc = nullptr;
    IAutomationFrame* m_frame = nullptr;
    IAutomationPrompt* m_prompt = nullptr;
    // Set by scripts on the GUI thread, taken by the value path's veto
    // handling, which may run on a worker.
    std::atomic<int> m_sysError { 0 };
    ScriptCall m_callScript;
    ScriptCall m_callPage;
    std::unique_ptr<IWaitDialog> m_waitDlg;
    bool m_frameDisabled = false;
    // The name under which LockDevice's holds are recorded, and a token that
    // lives while they do (the device links it gave out check it).
    QString HoldClient() const;
    std::shared_ptr<int> m_holdToken;
};
