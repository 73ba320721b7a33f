/*
 * Dispatches automation calls by DISPID and holds back work that must not run under them. A static
 * table, built once on first use, gives a member's shape, what it needs, its answer without that,
 * and its handler; Invoke looks the row up, answers from it when the document or frame is missing,
 * and otherwise runs the handler inside a CallScope. That scope counts the calls running on the
 * thread. WhenDocumentFree reads the count and queues work while it is above zero, and the end of
 * the outermost call, or a short timer, drains the queue in order.
 */
#include "app/QVNInterface.h"

#include "document/QVNomiraDoc.h"
#include "platform/ProgramError.h"
#include "platform/Trace.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <new>

using namespace automation;
using ulvek::script::E_FAIL;
using ulvek::script::MemberInfo;
using ulvek::script::MemberKind;
using ulvek::script::ParamInfo;
using ulvek::script::S_FALSE;
using ulvek::script::S_OK;

namespace {

// Rows that return an object use this alias. ZeroOf has no case for it, so such a member answers
// an empty Variant when its handler sets nothing.
constexpr VarType VT_DISPATCH = VT_UNKNOWN;
constexpr VarType VT_VARIANT_ARRAY = static_cast<VarType>(VT_ARRAY | VT_VARIANT);

// A parameter the caller has to give; the false is the optional flag that Opt sets.
ParamInfo P(VarType t)
{
    return ParamInfo { t, false };
}
ParamInfo Opt(VarType t)
{
    return ParamInfo { t, true };
}

// The defaults suit a member that needs nothing. For one with a need, they mean S_OK with the
// result type's zero for a get or method, and S_FALSE for a put. The trailing arguments are
// positional, so a row that sets only absentPut must still pass an absentValue, and {} there means
// the default zero.
MemberRow Row(const char* name, DISPID id, MemberKind kind, std::vector<ParamInfo> params, VarType result,
    Handler handler, Needs needs = Needs::Nothing, HRESULT absent = S_OK, Variant absentValue = {},
    HRESULT absentPut = S_FALSE, VarType putType = VT_EMPTY)
{
    MemberRow r;
    r.info.name = QString::fromLatin1(name);
    r.info.dispid = id;
    r.info.kind = kind;
    r.info.params = std::move(params);
    r.info.result = result;
    r.handler = handler;
    r.needs = needs;
    r.absent = absent;
    // An empty absentValue is replaced by the typed zero: CommError (VT_I4) passes none and
    // answers 0, while FindRec passes -1 and keeps it. For a VT_VARIANT result the zero is itself
    // empty.
    r.absentValue = absentValue.isEmpty() ? ZeroOf(result) : std::move(absentValue);
    r.absentPut = absentPut;
    // VT_EMPTY stands for "same type as the result". Var differs: it reads as VT_BSTR but takes a
    // VT_VARIANT on a put.
    r.putType = putType == VT_EMPTY ? result : putType;
    return r;
}

// A row whose call without document is a program error besides its answer.
MemberRow Reported(MemberRow r)
{
    r.absentIsProgramError = true;
    return r;
}

constexpr auto M = MemberKind::Method;
constexpr auto G = MemberKind::PropertyGet;
constexpr auto GP = MemberKind::Property;
constexpr auto Doc = Needs::Document;
constexpr auto Frame = Needs::Frame;
// A member that uses the document without a test of its own: without one it
// fails and changes nothing.
constexpr HRESULT D = E_FAIL;

// Several rows may share a handler, such as Views for 26, 27, 32, 84 and 85; the handler can tell
// them apart by the dispid in its Call. The numbers are what Invoke is called with, so a row keeps
// its number when others come or go. The numbering has gaps (11, 14, 45, 58), which answer
// DISP_E_MEMBERNOTFOUND.
std::vector<MemberRow> buildTable()
{
    using C = CQVNInterface;
    const Variant& hashes = Hashes();
    const Variant none = Variant::null();
    // Sets "no record, no index" apart from 0, which is what the VT_I4 default would answer.
    const Variant minusOne(int32_t(-1));
    const Variant empty(QString {});
    std::vector<MemberRow> t {
        // files, document and program
        Row("OpenFile", 1, M, { P(VT_BSTR) }, VT_BOOL, &C::OpenFile),
        Row("GetApplicationPath", 2, M, {}, VT_BSTR, &C::GetApplicationPath),
        Row("Var", 3, GP, { P(VT_BSTR) }, VT_BSTR, &C::Var, Doc, S_OK, empty, S_FALSE, VT_VARIANT),
        Row("CloseFile", 4, M, {}, VT_EMPTY, &C::CloseFile, Frame, S_FALSE),
        Row("AccessMask", 5, GP, {}, VT_I4, &C::AccessMask, Doc, S_FALSE),
        Row("Par", 6, GP, { P(VT_I4) }, VT_VARIANT, &C::Par, Doc, S_OK, hashes),
        Row("Field", 7, GP, { P(VT_BSTR), P(VT_BSTR), P(VT_I4) }, VT_VARIANT, &C::Field, Doc, S_OK),
        Row("ParTextValue", 8, GP, { P(VT_I4) }, VT_BSTR, &C::ParTextValue, Doc, S_OK, empty, S_OK),
        Row("ParVisibility", 9, GP, { P(VT_I4) }, VT_I4, &C::ParVisibility, Doc, S_FALSE),
        Row("ParDev", 10, GP, { P(VT_I4), Opt(VT_VARIANT) }, VT_VARIANT, &C::ParDev, Doc, S_OK, hashes),
        Row("SaveFile", 12, M, { Opt(VT_BSTR), Opt(VT_BOOL) }, VT_EMPTY, &C::SaveFile, Frame, S_FALSE),
        Row("OptionAttr", 13, GP, { P(VT_I4), P(VT_BSTR) }, VT_BSTR, &C::OptionAttr, Doc, S_OK, empty, S_OK),
        Row("CreateGlobalVar", 15, M, { P(VT_BSTR) }, VT_BOOL, &C::GlobalVar, Doc, S_OK),
        Row("DeleteGlobalVar", 16, M, { P(VT_BSTR) }, VT_BOOL, &C::GlobalVar, Doc, S_OK),
        Row("RegistryKey", 17, GP, { P(VT_BSTR), P(VT_BSTR) }, VT_BSTR, &C::RegistryKey),
        Row("FindRec", 18, M, { P(VT_BSTR), P(VT_BSTR), P(VT_VARIANT), P(VT_I4) }, VT_I4, &C::FindRec, Doc,
            S_FALSE, minusOne),
        Row("RecParIndex", 19, G, { P(VT_I4) }, VT_I4, &C::RecParIndex, Doc, S_FALSE, minusOne),
        Row("RecNum", 20, GP, { P(VT_BSTR) }, VT_I4, &C::RecNum, Doc, S_FALSE),
        Row("OpenHTMLDialog", 21, M, { P(VT_BSTR), P(VT_I4), P(VT_I4), P(VT_BOOL) }, VT_I4, &C::HtmlDialog,
            Doc, S_FALSE),
        Row("CloseHTMLDialog", 22, M, { P(VT_I4) }, VT_EMPTY, &C::HtmlDialog, Doc, S_FALSE),
        Row("ActiveProtocol", 23, G, {}, VT_BSTR, &C::ActiveProtocol, Doc, S_OK),
        Row("LoadDefValues", 24, M, {}, VT_EMPTY, &C::DefaultValues, Doc, S_FALSE),
        Row("ConfigTarget", 25, M, { P(VT_BSTR) }, VT_BSTR, &C::ConfigTarget, Doc, S_FALSE),
        Row("AddParToMonitor", 26, M, { P(VT_I4) }, VT_EMPTY, &C::Views, Doc, S_FALSE),
        Row("AddParToGraph", 27, M, { P(VT_I4) }, VT_EMPTY, &C::Views, Doc, S_FALSE),
        Row("ExeCommand", 28, M, { P(VT_BSTR), P(VT_BOOL) }, VT_UI4, &C::ExeCommand),
        Row("DeviceVersion", 29, G, {}, VT_BSTR, &C::DeviceVersion, Doc, S_FALSE),
        Row("ProgramVersion", 30, G, {}, VT_BSTR, &C::ProgramVersion),
        Row("ShowAppMessages", 31, GP, {}, VT_I4, &C::ShowAppMessages, Doc, S_OK),
        Row("ShowView", 32, M, { P(VT_I4), P(VT_I4) }, VT_EMPTY, &C::Views, Frame, S_FALSE),
        Row("FullScreen", 33, M, {}, VT_EMPTY, &C::FullScreen),
        Row("CreateAutoObject", 34, M, { P(VT_BSTR) }, VT_DISPATCH, &C::CreateAutoObject),
        Row("QVTSelectNodes", 35, M, { P(VT_BSTR) }, VT_DISPATCH, &C::TemplateNodes, Doc, D),
        Row("QVTSelectSingleNode", 36, M, { P(VT_BSTR) }, VT_DISPATCH, &C::TemplateNodes, Doc, D),
        Row("Catalog", 37, G, {}, VT_DISPATCH, &C::Catalog),
        Row("Menu", 38, GP, {}, VT_I4, &C::Menu, Doc, S_FALSE),
        Row("SysError", 39, GP, {}, VT_I4, &C::SysError),
        Row("RefreshGrid", 40, M, { P(VT_I2) }, VT_EMPTY, &C::HintViews, Doc, D),
        // Without a document: a program error; HRESULT -1, the out value untouched.
        Reported(Row("Message", 41, M, { P(VT_BSTR), P(VT_I4) }, VT_I4, &C::Message, Doc, HRESULT(-1))),
        Row("Connected", 42, G, {}, VT_I4, &C::Connected, Doc, S_FALSE),
        // Without a document: a program error; S_OK, the out value untouched.
        Reported(Row("SendCommand", 43, M, { P(VT_I4) }, VT_I4, &C::SendCommand, Doc, S_OK)),
        Row("ExePrgCommand", 44, M, { P(VT_I4) }, VT_EMPTY, &C::ExePrgCommand),
        Row("SetGlobalVar", 46, M, { P(VT_BSTR), P(VT_VARIANT) }, VT_I4, &C::GlobalVar, Doc, S_FALSE),
        Row("GetGlobalVar", 47, M, { P(VT_BSTR) }, VT_BSTR, &C::GlobalVar, Doc, S_OK),
        Row("CommError", 48, G, {}, VT_I4, &C::CommError, Doc, S_FALSE),
        Row("WriteDefFileValues", 49, M, {}, VT_I4, &C::DefaultValues, Doc, S_FALSE),
        Row("DeviceStatus", 50, G, {}, VT_I4, &C::DeviceStatus, Doc, S_FALSE),
        Row("CommErrorCode", 51, G, {}, VT_I4, &C::CommErrorCode, Doc, S_FALSE),
        Row("Translate", 52, M, { P(VT_VARIANT) }, VT_BSTR, &C::Translate),
        Row("ParFileValue", 53, GP, { P(VT_I4) }, VT_VARIANT, &C::ParFileValue, Doc, D, {}, D),
        Row("GetIpaFromAlias", 54, M, { P(VT_BSTR) }, VT_I4, &C::GetIpaFromAlias, Doc, D),
        Row("Connect", 55, M, { P(VT_BOOL), P(VT_BSTR) }, VT_BOOL, &C::Connect, Doc, D),
        Row("Disconnect", 56, M, {}, VT_BOOL, &C::Disconnect, Doc, D),
        Row("SetDeviceAddress", 57, M, { P(VT_I2) }, VT_EMPTY, &C::SetDeviceAddress, Doc, D),
        Row("ValidateValue", 59, M, { P(VT_I4), P(VT_VARIANT) }, VT_BOOL, &C::ValidateValue, Doc, D),
        Row("CreateVar", 60, M, { P(VT_BSTR), P(VT_BOOL) }, VT_BOOL, &C::CreateVar, Doc, S_OK),
        Row("DeleteVar", 61, M, { P(VT_BSTR) }, VT_BOOL, &C::DeleteVar, Doc, S_OK),
        Row("EnableProgramCommand", 62, M, { P(VT_VARIANT), P(VT_BOOL) }, VT_EMPTY, &C::EnableProgramCommand),
        Row("WaitProcessEnd", 63, M, { P(VT_UI4) }, VT_UI4, &C::WaitProcessEnd),
        Row("CommString", 64, GP, {}, VT_BSTR, &C::CommString, Doc, D, {}, D),
        Row("LockDevice", 65, M, {}, VT_DISPATCH, &C::LockDevice, Doc, D),
        Row("UnlockDevice", 66, M, {}, VT_EMPTY, &C::UnlockDevice, Doc, D),
        Row("SetProtocolMode", 67, M, { P(VT_BSTR) }, VT_EMPTY, &C::SetProtocolMode, Doc, D),
        Row("OnLineMode", 68, GP, {}, VT_BOOL, &C::OnLineMode, Doc, D, {}, D),
        Row("HTMLPageRoot", 69, G, {}, VT_I4, &C::HTMLPageRoot, Doc, D),
        Row("ParseHTMLPage", 70, M, {}, VT_EMPTY, &C::HintViews, Doc, D),
        Row("RefreshPage", 71, M, {}, VT_EMPTY, &C::HintViews, Doc, D),
        Row("GetQvtFilename", 72, M, {}, VT_BSTR, &C::GetQvtFilename, Doc, D),
        Row("Packet", 73, M, { P(VT_I2), P(VT_BSTR), P(VT_I4) }, VT_BSTR, &C::Packet, Doc, D),
        Row("CreateWaitDlg", 74, M, { P(VT_BSTR) }, VT_EMPTY, &C::CreateWaitDlg),
        Row("DestroyWaitDlg", 75, M, {}, VT_EMPTY, &C::DestroyWaitDlg),
        Row("Feature", 76, GP, { P(VT_BSTR) }, VT_VARIANT, &C::Feature),
        Row("LanguageCode", 77, G, {}, VT_BSTR, &C::LanguageCode),
        Row("GetDocumentName", 78, M, {}, VT_BSTR, &C::GetDocumentName, Doc, D),
        Row("GetRecipePars", 79, M, { P(VT_I4) }, VT_VARIANT, &C::RecipePars, Doc, D),
        Row("AddParToRecipe", 80, M, { P(VT_I4), P(VT_I4) }, VT_BOOL, &C::RecipePars, Doc, D),
        Row("DeleteParFromRecipe", 81, M, { P(VT_I4), P(VT_I4) }, VT_BOOL, &C::RecipePars, Doc, D),
        Row("CreateWaitDlgWithButton", 82, M, { P(VT_BSTR), P(VT_BSTR) }, VT_EMPTY,
            &C::CreateWaitDlgWithButton),
        Row("IsWaitDlgButtonClicked", 83, G, {}, VT_BOOL, &C::IsWaitDlgButtonClicked),
        Row("IsParInMonitor", 84, M, { P(VT_I4) }, VT_BOOL, &C::Views, Doc, E_FAIL),
        Row("IsParInGraph", 85, M, { P(VT_I4) }, VT_BOOL, &C::Views, Doc, E_FAIL),
        Row("SetAccessLevel", 86, M, { P(VT_I4), P(VT_BSTR) }, VT_BOOL, &C::SetAccessLevel, Doc, E_FAIL),
        Row("GetAccessLevel", 87, M, {}, VT_I4, &C::GetAccessLevel, Doc, E_FAIL),
        Row("ParSafe", 88, GP, { P(VT_I4) }, VT_VARIANT, &C::ParSafe, Doc, D, {}, S_FALSE),
        Row("CallFunction", 89, M, { P(VT_BSTR), Opt(VT_VARIANT_ARRAY) }, VT_VARIANT, &C::CallFunction, Doc,
            E_FAIL),
        Row("OpenFolderDialog", 90, M, { P(VT_BSTR) }, VT_BSTR, &C::OpenFolderDialog, Doc, E_FAIL),
        Row("ModifiedFlag", 91, GP, {}, VT_BOOL, &C::ModifiedFlag, Doc, E_FAIL, {}, E_FAIL),
        Row("GetMacAddress", 92, M, { P(VT_BSTR) }, VT_BSTR, &C::GetMacAddress, Doc, E_FAIL),
        Row("EncodeFileToBase64", 93, M, { P(VT_BSTR) }, VT_BSTR, &C::EncodeFileToBase64),
        Row("DecodeBase64ToFile", 94, M, { P(VT_BSTR), P(VT_BSTR) }, VT_BOOL, &C::DecodeBase64ToFile),
        Row("ConvertToSafeArrayOfVariant", 95, M, { P(VT_VARIANT) }, VT_VARIANT,
            &C::ConvertToSafeArrayOfVariant),
        Row("LoseEditingFocus", 96, M, {}, VT_EMPTY, &C::HintViews, Doc, D),
        Row("GetWindowsVersion", 97, M, {}, VT_BSTR, &C::GetWindowsVersion),
        Row("GetDWORDRegKey", 98, M, { P(VT_BSTR), P(VT_BSTR) }, VT_UI4, &C::GetDWORDRegKey),
        Row("RefreshMenus", 99, M, {}, VT_EMPTY, &C::MenuRefresh, Doc, E_FAIL),
        Row("GetMinValue", 100, M, { P(VT_I4) }, VT_R4, &C::Limit, Doc, E_FAIL),
        Row("GetMaxValue", 101, M, { P(VT_I4) }, VT_R4, &C::Limit, Doc, E_FAIL),
        Row("DisableEventCallFromOLE", 102, M, { P(VT_BSTR) }, VT_EMPTY, &C::EventCalls, Doc, E_FAIL),
        Row("EnableEventCallFromOLE", 103, M, { P(VT_BSTR) }, VT_EMPTY, &C::EventCalls, Doc, E_FAIL),
        Row("ResetEventsCallFromOLE", 104, M, {}, VT_EMPTY, &C::EventCalls, Doc, E_FAIL),
        Row("UpdateWaitDlg", 105, M, { P(VT_BSTR) }, VT_EMPTY, &C::UpdateWaitDlg),
        Row("GetParValues", 106, M, { P(VT_VARIANT) }, VT_VARIANT, &C::GetParValues, Doc, D),
        Row("SetOption", 107, M, { P(VT_BSTR), P(VT_BSTR) }, VT_EMPTY, &C::SetOption, Doc, E_FAIL),
        Row("ShowOpenFileDlg", 108, M, { P(VT_BSTR), P(VT_BSTR) }, VT_BSTR, &C::ShowOpenFileDlg),
        Row("Sleep", 109, M, { P(VT_VARIANT) }, VT_EMPTY, &C::Sleep),
        Row("ShowInputDlg", 110, M, { P(VT_BSTR), P(VT_BSTR), P(VT_BSTR) }, VT_BSTR, &C::ShowInputDlg),
        Row("UpdateMenus", 111, M, {}, VT_EMPTY, &C::MenuRefresh, Doc, E_FAIL),
        Row("ShowPasswordDlg", 112, M, { P(VT_BSTR), P(VT_BSTR) }, VT_BSTR, &C::ShowPasswordDlg),
        Row("CreateRecipe", 113, M, { P(VT_BSTR), P(VT_VARIANT), P(VT_VARIANT) }, VT_BOOL, &C::CreateRecipe,
            Doc, E_FAIL),
    };
    (void)none;
    return t;
}

} // namespace

namespace automation {

// The range test comes first, so a short argument list counts as missing and args[i] is not read
// past its end. An argument skipped in the middle arrives as the error marker instead.
bool Call::missing(size_t i) const
{
    return i >= args.size()
        || (args[i].vt() == VT_ERROR && args[i].i4() == ulvek::script::DISP_E_PARAMNOTFOUND);
}

QString Call::text(size_t i) const
{
    return missing(i) ? QString() : args[i].toString();
}

// Built on the first call and shared from then on; the reference stays valid while the program
// runs.
const Variant& Hashes()
{
    static const Variant v(QStringLiteral("####"));
    return v;
}

// Keeps the declared width, so a VT_I2 member gets a 16 bit 0 and not a VT_I4 one. Types without a
// case, among them VT_EMPTY, VT_VARIANT and arrays, give an empty Variant.
Variant ZeroOf(VarType type)
{
    switch (type) {
    case VT_BSTR:
        return Variant(QString {});
    case VT_I2:
        return Variant(int16_t(0));
    case VT_I4:
        return Variant(int32_t(0));
    case VT_UI4:
        return Variant(uint32_t(0));
    case VT_R4:
        return Variant(0.0f);
    case VT_BOOL:
        return Variant(false);
    default:
        return {};
    }
}

// The table must not change after it is built: FindMember hands out pointers into this vector.
const std::vector<MemberRow>& AutomationMembers()
{
    static const std::vector<MemberRow> table = buildTable();
    return table;
}

namespace {

// Counted per thread, so a call on one thread does not hold back work on another. The waiting list
// below has no lock and belongs to the GUI thread.
thread_local int t_callsRunning = 0;
constexpr int kBusyPollMs = 20;

// One piece of waiting work. The QPointer becomes null when the context is destroyed, and the work
// is then dropped without being run.
struct Deferred {
    QPointer<QObject> context;
    std::function<bool()> busy; // may be empty
    std::function<void()> work;
};

// Waiting work, oldest first; the order here is the order in which it runs.
std::vector<Deferred>& deferred()
{
    static std::vector<Deferred> waiting;
    return waiting;
}

// True while a timer is pending, so that many requests share one poll instead of starting a timer
// each.
bool pollScheduled = false;

void runDeferred();

// Work that waits for no call but for something busy (a script, a task)
// is asked again shortly; the end of a call asks at once.
void schedulePoll()
{
    // Without an application object there is no event loop to wait for, so the work just stays in
    // the list.
    if (pollScheduled || !QCoreApplication::instance())
        return;
    pollScheduled = true;
    QTimer::singleShot(kBusyPollMs, QCoreApplication::instance(), [] {
        // Cleared before the run, because runDeferred may need to schedule the next poll; with the
        // flag still set that request would be ignored and the list would stall.
        pollScheduled = false;
        runDeferred();
    });
}

// Runs the waiting work from the front and stops at the first entry that is still busy, so that
// later entries do not overtake it.
void runDeferred()
{
    // A call started meanwhile (a nested loop of another call): its end
    // schedules the next try. Work that runs a nested loop itself (an open
    // that shows a message) is not overtaken by later work from inside it.
    static bool draining = false;
    if (t_callsRunning > 0 || draining)
        return;
    draining = true;
    // The list is taken over whole, since work that runs below may add to deferred() and would
    // invalidate a loop over it.
    std::vector<Deferred> due = std::move(deferred());
    deferred().clear();
    for (size_t i = 0; i < due.size(); ++i) {
        // Asked just before this entry's turn, because the work ahead of it may have changed the
        // answer. An entry whose context is gone is not asked, as its busy function may refer to
        // that context.
        const bool busy = due[i].context && due[i].busy && due[i].busy();
        if (t_callsRunning > 0 || busy) {
            // This one's document is busy: the rest waits too, ahead of
            // what was asked meanwhile.
            deferred().insert(deferred().begin(), std::make_move_iterator(due.begin() + qsizetype(i)),
                std::make_move_iterator(due.end()));
            // The entries from i on have been moved out of due, so the loop must not touch them
            // again.
            break;
        }
        if (due[i].context)
            due[i].work();
    }
    draining = false;
    // Picks up both what was put back and what was queued during the run. While a call is running
    // no timer is needed, since the end of that call asks again.
    if (!deferred().empty() && t_callsRunning == 0)
        schedulePoll();
}

// Counts a running call; the end of the last one lets deferred work run
// from the event loop (after the script that made the call has returned).
class CallScope {
public:
    CallScope() { ++t_callsRunning; }
    ~CallScope()
    {
        // Only the outermost call gets here with a count of 0; with two nested calls the inner end
        // leaves 1 and posts nothing. The run is queued and not called directly, because the
        // script that made the call is still on the stack at this point.
        if (--t_callsRunning == 0 && !deferred().empty() && QCoreApplication::instance()
            && QCoreApplication::instance()->thread() == QThread::currentThread())
            QMetaObject::invokeMethod(QCoreApplication::instance(), &runDeferred, Qt::QueuedConnection);
    }
    // A copy would count down a second time for one call and let work run too early.
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
};

} // namespace

int CallsRunning()
{
    return t_callsRunning;
}

// Shares the queue with WhenDocumentFree, so work of both kinds keeps one common order. Without a
// busy function only running calls and earlier waiting work hold it back.
void WhenCallsEnd(QObject* context, std::function<void()> work)
{
    WhenDocumentFree(context, {}, std::move(work));
}

void WhenDocumentFree(QObject* context, std::function<bool()> busy, std::function<void()> work)
{
    // Runs inside this function when nothing stands in the way, so a caller must be ready for the
    // work to be done on return. The list must be empty too, or new work would overtake what
    // already waits.
    if (t_callsRunning == 0 && deferred().empty() && !(busy && busy())) {
        work();
        return;
    }
    deferred().push_back({ QPointer<QObject>(context), std::move(busy), std::move(work) });
    // With a call running, the CallScope's end starts the run; otherwise only the timer will ask
    // again.
    if (t_callsRunning == 0)
        schedulePoll();
}

// Null for a number without a row. DISPIDs must be unique in the table: a second row with the same
// number would replace the first in this index.
const MemberRow* FindMember(DISPID dispid)
{
    static const QHash<DISPID, const MemberRow*> index = [] {
        QHash<DISPID, const MemberRow*> h;
        for (const MemberRow& r : AutomationMembers())
            h.insert(r.info.dispid, &r);
        return h;
    }();
    return index.value(dispid, nullptr);
}

} // namespace automation

// Neither pointer is owned. DetachDocument has to be called before the document is destroyed if
// this object lives on.
CQVNInterface::CQVNInterface(CQVNomiraApp* app, CQVNomiraDoc* doc)
    : m_app(app)
    , m_doc(doc)
{ }

// Uses m_doc and m_frame if they are still set, so both must be alive here or have been cleared
// before.
CQVNInterface::~CQVNInterface()
{
    ReleaseHolds();
    CloseWaitDialog();
}

// A copy of the script-facing half of the table, made once and shared by every object, in the same
// order.
const std::vector<MemberInfo>& CQVNInterface::Members() const
{
    static const std::vector<MemberInfo> infos = [] {
        std::vector<MemberInfo> v;
        for (const MemberRow& r : AutomationMembers())
            v.push_back(r.info);
        return v;
    }();
    return infos;
}

// Holds are released first, while m_doc still points to the document whose lock they are.
// Afterwards rows that need a document answer their absent values, but rows that need nothing
// still reach their handlers with a null m_doc.
void CQVNInterface::DetachDocument()
{
    ReleaseHolds();
    m_doc = nullptr;
    m_callScript = nullptr;
}

// Argument count and types are not checked against the row here; handlers have Call::missing and
// Call::text for that. For an unknown DISPID the result is left as the caller passed it.
HRESULT CQVNInterface::Invoke(
    DISPID dispid, InvokeKind kind, std::vector<Variant>& args, Variant& result, QString& message)
{
    const MemberRow* row = FindMember(dispid);
    if (!row)
        return ulvek::script::DISP_E_MEMBERNOTFOUND;
    const bool put = kind == InvokeKind::Put;
    // The arguments are turned into text only when this trace is on.
    if (TraceOn(TraceAutomation)) {
        // Outside text goes in as arguments, never as the format.
        QStringList shown;
        for (const Variant& a : args)
            shown << VariantToCString(a);
        TraceF(TraceAutomation, QStringLiteral("OLE %1%2(%3)"), put ? QStringLiteral("put_") : QString(),
            row->info.name, shown.join(QStringLiteral(", ")));
    }
    // Only the row's own need is tested: SaveFile asks for the frame, so its handler can be
    // reached without a document.
    const bool absent = (row->needs == Needs::Document && !m_doc) || (row->needs == Needs::Frame && !m_frame);
    if (absent) {
        if (row->absentIsProgramError)
            ProgramError(
                "QVNInterface", __LINE__, QStringLiteral("%1 without a document").arg(row->info.name));
        // A put has no out value. Without a document, reading RecNum gives S_FALSE with 0, and
        // writing it gives S_FALSE with an empty result.
        result = put ? Variant() : row->absentValue;
        return put ? row->absentPut : row->absent;
    }
    // Drops whatever the caller left in it; an old value would pass for the handler's answer in
    // the isEmpty test below.
    result = Variant();
    Call call { dispid, kind, args, result, message };
    // Lives until Invoke returns, also when the handler throws, so the count stays balanced. A
    // handler that asks to close the document therefore has that work queued and not run beneath
    // itself.
    const CallScope running;
    HRESULT hr = S_OK;
    try {
        hr = (this->*(row->handler))(call);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = ulvek::script::DISP_E_TYPEMISMATCH;
    }
    // Applies after failures and exceptions as well: a VT_BOOL member whose handler threw before
    // setting a result answers false beside the error code.
    if (!put && result.isEmpty())
        result = ZeroOf(row->info.result);
    return hr;
}

HRESULT CQVNInterface::NotImplemented(Call& call)
{
    (void)call;
    return ulvek::script::E_NOTIMPL;
}

// Can be called repeatedly. The frame is enabled only if m_frameDisabled says this object disabled
// it, so a frame disabled for another reason stays as it is.
void CQVNInterface::CloseWaitDialog()
{
    m_waitDlg.reset();
    if (m_frameDisabled) {
        // Cleared even when the frame is already gone, so a frame set later is not enabled by
        // mistake.
        m_frameDisabled = false;
        if (m_frame)
            m_frame->EnableWindow(true);
    }
}
