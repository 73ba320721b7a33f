// Automation members on the document: files, values, the database, the
// drive, access, views and the main frame.
#include "app/AutomationOpenFile.h"
#include "app/QVNInterface.h"
#include "app/QVNomiraApp.h"
#include "device/DeviceMng.h"
#include "document/QVNomiraDoc.h"
#include "platform/Path.h"
#include "platform/Trace.h"

using namespace automation;
using ulvek::script::E_FAIL;
using ulvek::script::S_FALSE;
using ulvek::script::S_OK;

namespace {

// Main frame commands.
constexpr int ID_FILE_CLOSE = 57602;
constexpr int ID_FILE_SAVE = 57603;
constexpr int ID_VIEW_FULLSCREEN = 32806;

// Whether something still works on the document though no automation call
// runs: one of its scripts is on the stack (an event's handler: the write
// waits on its answer), a parameter task's worker reads or writes it while
// the progress dialog's event loop serves other requests, or a modal dialog
// whose code goes on with the document is up.
bool documentBusy(const CQVNomiraApp* app)
{
    const IAutomationFrame* frame = app->AutomationFrame();
    return app->ScriptInCall() || (frame && (frame->RunsParameterTask() || frame->ShowsModalDialog()));
}

// Opens once no automation call runs and the document is no longer busy,
// from the event loop.
void openWhenDocumentFree(CQVNomiraApp* app, const QString& path, bool noConnect)
{
    WhenDocumentFree(
        app, [app] { return documentBusy(app); },
        [app, path, noConnect] {
            if (noConnect)
                app->SetConnectOnOpen(false);
            app->OpenDocumentFile(path);
        });
}

} // namespace

// ---- files, document and program

HRESULT CQVNInterface::OpenFile(Call& call)
{
    call.result = false;
    const QString catalog = m_app ? m_app->GetCatalogPath() : QString();
    const OpenFileArgument arg = ParseOpenFileArgument(call.text(0), catalog);
    if (arg.path.isEmpty() || !m_app)
        return S_OK;
    if (CallsRunning() > 1) {
        // Another call waits under this one (a nested loop): what it works
        // on stays; the caller may try again once it has returned.
        TraceF(TraceAutomation, QStringLiteral("OLE OpenFile refused while another call runs: %1"), arg.path);
        return S_OK;
    }
    if (documentBusy(m_app)) {
        // A script an event of the document called (a write waits on its
        // answer, a read on its value), or a parameter task whose worker
        // works on the document: opening now would replace the document
        // under that operation. The open runs once they are through; a
        // failed open is told to the user as any open is.
        TraceF(TraceAutomation, QStringLiteral("OLE OpenFile runs once the document is free: %1"), arg.path);
        openWhenDocumentFree(m_app, arg.path, arg.noConnect);
        call.result = true;
        return S_OK;
    }
    if (arg.noConnect)
        m_app->SetConnectOnOpen(false);
    call.result = m_app->OpenDocumentFile(arg.path) != nullptr;
    return S_OK;
}

HRESULT CQVNInterface::CloseFile(Call& call)
{
    (void)call;
    m_frame->PostCommand(ID_FILE_CLOSE);
    return S_OK;
}

HRESULT CQVNInterface::SaveFile(Call& call)
{
    const QString name = call.text(0);
    if (name.isEmpty()) {
        m_frame->PostCommand(ID_FILE_SAVE);
        return S_OK;
    }
    if (!m_doc)
        return S_FALSE;
    // The caller's name as the other file members take it: absolute, or
    // relative to the current folder; a Windows absolute name is refused.
    QString why;
    const std::optional<QString> path = pathutil::resolve(QString(), name, { false, false }, &why);
    if (!path) {
        TraceF(TraceAutomation, QStringLiteral("OLE SaveFile refused: %1"), why);
        call.message = why;
        return E_FAIL;
    }
    // Without prompt the file is written under the name at once; with it
    // the Save As dialog proposes the name first.
    const bool prompt = !call.missing(1) && call.args[1].boolVal() != VARIANT_FALSE;
    return m_doc->SaveAsDialog(*path, prompt) ? S_OK : E_FAIL;
}

HRESULT CQVNInterface::ShowAppMessages(Call& call)
{
    if (call.isPut()) {
        m_doc->SetShowAppMessages(call.value().toInt() != 0);
        return S_OK;
    }
    call.result = int32_t(m_doc->GetShowAppMessages() ? 1 : 0);
    return S_OK;
}

HRESULT CQVNInterface::GetQvtFilename(Call& call)
{
    const CPath& t = m_doc->GetTemplateLocation();
    call.result = t.Drive() + t.Path() + t.FileName();
    return S_OK;
}

HRESULT CQVNInterface::GetDocumentName(Call& call)
{
    call.result = m_doc->GetTitle();
    return S_OK;
}

HRESULT CQVNInterface::ModifiedFlag(Call& call)
{
    if (call.isPut()) {
        m_doc->SetModifiedFlag(call.value().boolVal() != VARIANT_FALSE);
        return S_OK;
    }
    call.result = m_doc->IsModified();
    return S_OK;
}

// ---- parameter values

HRESULT CQVNInterface::Par(Call& call)
{
    const int ipa = call.args[0].i4();
    CDocComm& comm = m_doc->Comm();
    DBPARS* par = m_doc->GetParDatabase().GetParByIpa(ipa);
    if (call.isPut()) {
        if (!par)
            return S_OK;
        Variant value = call.value();
        if (comm.Values().WriteParam(ipa, value, true))
            m_doc->NotifyParWritten(par);
        return S_OK;
    }
    call.result = Hashes();
    if (!par)
        return S_OK;
    if (comm.IsConnected()) {
        CDeviceMng* device = comm.Session().LockDevice(true, CDriveSession::Wait::Interactive);
        const bool read = device && comm.Values().ReadParFromDevice(par);
        if (device)
            comm.Session().UnlockDevice();
        if (!read)
            return S_OK;
    }
    Variant value;
    if (comm.Values().GetParValueVariant(value, par))
        call.result = value;
    return S_OK;
}

HRESULT CQVNInterface::ParTextValue(Call& call)
{
    const int ipa = call.args[0].i4();
    if (call.isPut()) {
        m_doc->Comm().Values().SetParTextValue(ipa, call.value().toString());
        return S_OK;
    }
    call.result = m_doc->Comm().Values().GetParTextValue(ipa);
    return S_OK;
}

HRESULT CQVNInterface::ParFileValue(Call& call)
{
    const int ipa = call.args[0].i4();
    DBPARS* par = m_doc->GetParDatabase().GetParByIpa(ipa);
    if (call.isPut()) {
        // The drive gets the value only while the window shows a page and
        // the page would send it (the page data's SendValue: the template's
        // send-values flag, or connected); otherwise the file's value alone.
        const bool pageSends = m_doc->GetSendValues() || m_doc->IsConnected();
        const bool toDrive = pageSends && m_frame && m_frame->ShowsPage();
        Variant value = call.value();
        m_doc->Comm().Values().WriteParam(ipa, value, toDrive);
        return S_OK;
    }
    Variant value;
    if (!par || !m_doc->Comm().Values().GetParValueVariant(value, par)) {
        call.result = Variant::null();
        return S_FALSE;
    }
    call.result = value;
    return S_OK;
}

HRESULT CQVNInterface::ParVisibility(Call& call)
{
    const int ipa = call.args[0].i4();
    if (call.isPut()) {
        m_doc->Menus().SetParVisibility(ipa, call.value().toInt() != 0);
        return S_OK;
    }
    call.result = int32_t(m_doc->Menus().GetParVisibility(ipa) ? 1 : 0);
    return S_OK;
}

HRESULT CQVNInterface::OptionAttr(Call& call)
{
    if (call.isPut())
        return S_OK; // the template's options are read only
    call.result = m_doc->GetParDatabase().GetOptionAttr(call.args[0].i4(), call.text(1));
    return S_OK;
}

HRESULT CQVNInterface::RecParIndex(Call& call)
{
    call.result = int32_t(m_doc->GetParDatabase().GetParIndexByIpa(call.args[0].i4()));
    return S_OK;
}

// ---- the database

HRESULT CQVNInterface::Var(Call& call)
{
    const QString name = call.text(0);
    if (call.isPut())
        return m_doc->GetParDatabase().SetVar(name, call.value()) ? S_OK : S_FALSE;
    call.result = m_doc->GetParDatabase().GetVar(name);
    return S_OK;
}

HRESULT CQVNInterface::RecNum(Call& call)
{
    const QString table = call.text(0);
    if (call.isPut()) {
        m_doc->GetParDatabase().SetRecNum(table, call.value().toInt());
        return S_OK;
    }
    call.result = int32_t(m_doc->GetParDatabase().GetRecNum(table));
    return S_OK;
}

HRESULT CQVNInterface::SetOption(Call& call)
{
    const QString name = call.text(0);
    const QString text = call.text(1);
    if (name.isEmpty() || text.isEmpty())
        return E_FAIL;
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    // A limit that is no number or negative would stop block transfers.
    if (!ok || value < 0)
        return S_OK;
    TemplateOptions& options = m_doc->GetParDatabase().Options();
    if (name.compare(QLatin1String("READMULTIPLEPARS_MAXREGS"), Qt::CaseInsensitive) == 0)
        options.readMultipleMaxRegs = value;
    else if (name.compare(QLatin1String("WRITEMULTIPLEPARS_MAXREGS"), Qt::CaseInsensitive) == 0)
        options.writeMultipleMaxRegs = value;
    else if (name.compare(QLatin1String("READMULTIPLEPARS_MAXHOLES"), Qt::CaseInsensitive) == 0)
        options.readMultipleMaxHoles = value;
    return S_OK;
}

// ---- the drive and access

HRESULT CQVNInterface::Connected(Call& call)
{
    call.result = int32_t(m_doc->IsConnected() ? 1 : 0);
    return S_OK;
}

HRESULT CQVNInterface::CommError(Call& call)
{
    call.result = int32_t(m_doc->Comm().GetLastCommError() != 0 ? 1 : 0);
    return S_OK;
}

HRESULT CQVNInterface::CommErrorCode(Call& call)
{
    call.result = int32_t(m_doc->Comm().GetLastCommError());
    return S_OK;
}

HRESULT CQVNInterface::CommString(Call& call)
{
    if (!call.isPut()) {
        call.result = m_doc->GetCommString();
        return S_OK;
    }
    const QString text = call.value().toString();
    CDocComm& comm = m_doc->Comm();
    comm.SaveCommConf(text, true);
    if (CDeviceMng* device = m_doc->GetDeviceMng())
        device->SetConfString(text);
    comm.Session().Events().OnConfigComm(text);
    return S_OK;
}

HRESULT CQVNInterface::AccessMask(Call& call)
{
    if (call.isPut()) {
        m_doc->Menus().SetAccessMask(quint32(call.value().toInt()));
        return S_OK;
    }
    call.result = int32_t(m_doc->Menus().GetAccessMask());
    return S_OK;
}

HRESULT CQVNInterface::GetAccessLevel(Call& call)
{
    call.result = int32_t(m_doc->Menus().GetAccessLevel());
    return S_OK;
}

HRESULT CQVNInterface::SendCommand(Call& call)
{
    call.result = int32_t(m_doc->Comm().Values().SendCommand(call.args[0].i4()) ? 1 : 0);
    return S_OK;
}

HRESULT CQVNInterface::Message(Call& call)
{
    call.result = int32_t(m_doc->ShowMessage(call.text(0), unsigned(call.args[1].i4())));
    return S_OK;
}

// ---- views and the main frame

HRESULT CQVNInterface::FullScreen(Call& call)
{
    (void)call;
    if (m_frame)
        m_frame->PostCommand(ID_VIEW_FULLSCREEN);
    return S_OK;
}

HRESULT CQVNInterface::ExePrgCommand(Call& call)
{
    // The program's main window, whoever calls: a bus client's object has
    // no frame of its own, yet its commands go to the window as a script's
    // do (the command table's rules and overrides decide). An id the window
    // has no command for does nothing.
    IAutomationFrame* window = m_frame ? m_frame : m_app ? m_app->AutomationFrame() : nullptr;
    if (!window)
        return S_FALSE;
    window->SendCommand(call.args[0].i4());
    return S_OK;
}

HRESULT CQVNInterface::EnableProgramCommand(Call& call)
{
    if (!m_frame)
        return S_OK;
    const bool enable = call.args[1].boolVal() != VARIANT_FALSE;
    const Variant& cmd = call.args[0];
    if (cmd.vt() == VT_BSTR) {
        m_frame->EnableCommandByName(cmd.bstr(), enable);
        return S_OK;
    }
    Variant id;
    if (cmd.changeType(VT_UI4, id))
        m_frame->EnableCommand(id.ui4(), enable);
    return S_OK;
}

HRESULT CQVNInterface::HintViews(Call& call)
{
    switch (call.dispid) {
    case 40: // RefreshGrid
        m_doc->RefreshGrid(call.args[0].i2() == -1 ? -1 : 0);
        return S_OK;
    case 70: // ParseHTMLPage
        emit m_doc->viewUpdate(HINT_AUTOMATION_147, {});
        return S_OK;
    case 71: // RefreshPage
        emit m_doc->viewUpdate(HINT_AUTOMATION_126, {});
        return S_OK;
    case 96: // LoseEditingFocus
        emit m_doc->viewUpdate(HINT_AUTOMATION_148, {});
        return S_OK;
    default:
        return ulvek::script::E_NOTIMPL;
    }
}

HRESULT CQVNInterface::Feature(Call& call)
{
    if (!call.isPut()) {
        call.result = Variant::null();
        return S_OK;
    }
    if (!m_doc)
        return E_FAIL;
    const QString name = call.text(0);
    const Variant& v = call.value();
    const bool isBool = v.vt() == VT_BOOL;
    const bool on = isBool && v.boolVal() != VARIANT_FALSE;
    if (name == QLatin1String("DoParUpdate")) {
        if (isBool) {
            if (on)
                m_doc->Comm().Values().BeginForcedValues();
            else
                m_doc->Comm().Values().EndForcedValues();
        }
        return S_OK;
    }
    if (name == QLatin1String("ForceParValueIntoLimits")) {
        if (isBool)
            m_doc->Comm().SetForceIntoLimits(on);
        return S_OK;
    }
    if (name == QLatin1String("HTMLSuspendRefresh")) {
        if (isBool)
            emit m_doc->viewUpdate(on ? HINT_AUTOMATION_121 : HINT_AUTOMATION_120, {});
        return S_OK;
    }
    return E_FAIL;
}

HRESULT CQVNInterface::GetParValues(Call& call)
{
    const Variant& list = call.args[0];
    if (!list.isArray())
        return S_FALSE;
    CParDatabase& db = m_doc->GetParDatabase();
    std::vector<DBPARS*> pars;
    std::vector<DBPARS*> known;
    for (const Variant& e : list.array()) {
        Variant ipa;
        DBPARS* par = e.changeType(VT_I4, ipa) ? db.GetParByIpa(ipa.i4()) : nullptr;
        pars.push_back(par);
        if (par)
            known.push_back(par);
    }
    if (!m_doc->Comm().Values().ReadMultiplePars(&known))
        return S_FALSE;
    std::vector<Variant> values;
    values.reserve(pars.size());
    for (DBPARS* par : pars) {
        Variant v;
        if (!par || !m_doc->Comm().Values().GetParValueVariant(v, par))
            v = Variant::null();
        values.push_back(std::move(v));
    }
    call.result = Variant(values);
    return S_OK;
}

HRESULT CQVNInterface::CallFunction(Call& call)
{
    const QString name = call.text(0);
    // "HTML::" (case-sensitive): a function of the page now shown.
    const bool onPage = name.startsWith(QLatin1String("HTML::"));
    const ScriptCall& target = onPage ? m_callPage : m_callScript;
    if (!target)
        return E_FAIL;
    std::vector<Variant> args;
    if (!call.missing(1)) {
        if (!call.args[1].isArray())
            return ulvek::script::DISP_E_TYPEMISMATCH;
        args = call.args[1].array();
    }
    Variant result;
    const HRESULT hr = target(onPage ? name.mid(6) : name, args, &result);
    call.result = result;
    return hr;
}
