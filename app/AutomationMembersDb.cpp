// Automation members on the document's database, menus, recipes, access
// and the drive session.
#include "app/QVNInterface.h"
#include "document/QVNomiraDoc.h"
#include "document/ValuePath.h"

#include "database/Records.h"

using namespace automation;
using ulvek::script::E_FAIL;
using ulvek::script::S_FALSE;
using ulvek::script::S_OK;

namespace {

// Main frame commands.
constexpr int ID_WRITE_DEFAULT_FILE_VALUES = 32813;
constexpr int ID_LOAD_DEFAULT_VALUES = 32814;

// A VT_BOOL is compared with VARIANT_FALSE, so both -1 and 1 count as true. A value of another
// type counts by its integer form, so a script may pass 0 or 1 where a flag is wanted.
bool isTrue(const Variant& v)
{
    return v.vt() == VT_BOOL ? v.boolVal() != VARIANT_FALSE : v.toInt() != 0;
}

} // namespace

HRESULT CQVNInterface::Field(Call& call)
{
    const QString table = call.text(0);
    const QString field = call.text(1);
    const int row = call.args[2].i4();
    // The assigned value travels apart from the three index arguments. A write the document
    // refuses is S_FALSE, not an error.
    if (call.isPut())
        return m_doc->SetField(table, field, row, call.value()) ? S_OK : S_FALSE;
    call.result = m_doc->GetField(table, field, row);
    return S_OK;
}

HRESULT CQVNInterface::FindRec(Call& call)
{
    // The value to look for is passed on as the Variant the script gave, unconverted; only the
    // last argument is read as an integer.
    call.result = int32_t(m_doc->FindRec(call.text(0), call.text(1), call.args[2], call.args[3].i4()));
    return S_OK;
}

HRESULT CQVNInterface::CreateVar(Call& call)
{
    call.result = m_doc->GetParDatabase().CreateVar(call.text(0), isTrue(call.args[1]));
    return S_OK;
}

HRESULT CQVNInterface::DeleteVar(Call& call)
{
    call.result = m_doc->GetParDatabase().DeleteVar(call.text(0));
    return S_OK;
}

HRESULT CQVNInterface::Connect(Call& call)
{
    // The first argument gives the direction: true here, false in Disconnect. The outcome is in
    // the result, and the call itself answers S_OK either way.
    call.result = m_doc->Connect(true, isTrue(call.args[0]), call.text(1), true);
    return S_OK;
}

HRESULT CQVNInterface::Disconnect(Call& call)
{
    call.result = m_doc->Connect(false, true, QString(), true);
    return S_OK;
}

HRESULT CQVNInterface::ConfigTarget(Call& call)
{
    // The device library's settings dialog on a copy of the string; empty
    // when the user cancels, no dialog is installed or the document has
    // content (the session edits only an empty document's string).
    call.result = m_doc->Comm().Session().EditCommString(call.text(0));
    return S_OK;
}

HRESULT CQVNInterface::SetProtocolMode(Call& call)
{
    m_doc->Comm().SetProtocolMode(call.text(0));
    return S_OK;
}

HRESULT CQVNInterface::OnLineMode(Call& call)
{
    // The put goes to the communication object, while the get asks the document.
    if (call.isPut()) {
        m_doc->Comm().SetOnLineMode(isTrue(call.value()));
        return S_OK;
    }
    call.result = m_doc->IsOnline();
    return S_OK;
}

HRESULT CQVNInterface::ActiveProtocol(Call& call)
{
    call.result = m_doc->IsConnected() ? m_doc->Comm().GetProtocolName() : QString();
    return S_OK;
}

HRESULT CQVNInterface::DeviceStatus(Call& call)
{
    // Without a connection the script still gets a number, -1, and S_FALSE tells it apart from a
    // status the drive reported.
    if (!m_doc->IsConnected()) {
        call.result = int32_t(-1);
        return S_FALSE;
    }
    call.result = int32_t(m_doc->Comm().GetDeviceStatus());
    return S_OK;
}

HRESULT CQVNInterface::DeviceVersion(Call& call)
{
    call.result = m_doc->Comm().GetDeviceVersion();
    return S_OK;
}

HRESULT CQVNInterface::DefaultValues(Call& call)
{
    // The frame's command does the work, so both a connection and a frame are needed. Only the
    // write member has a result: 1 says the command was handed to the frame, 0 that it was not.
    const bool write = call.dispid == 49; // WriteDefFileValues, else LoadDefValues
    if (!m_doc->IsConnected() || !m_frame) {
        if (write)
            call.result = int32_t(0);
        return S_FALSE;
    }
    m_frame->SendCommand(write ? ID_WRITE_DEFAULT_FILE_VALUES : ID_LOAD_DEFAULT_VALUES);
    if (write)
        call.result = int32_t(1);
    return S_OK;
}

HRESULT CQVNInterface::Limit(Call& call)
{
    DBPARS* par = m_doc->GetParDatabase().GetParByIpa(call.args[0].i4());
    if (!par)
        return E_FAIL;
    // The limit is fetched as a double and handed out as a float, which holds whole numbers
    // exactly only up to 16777216; 16777217 comes out as 16777216.
    double limit = 0;
    const int kind = call.dispid == 100 ? valuekind::Min : valuekind::Max;
    if (!m_doc->Comm().Values().GetParLimit(par, kind, limit))
        return E_FAIL;
    call.result = float(limit);
    return S_OK;
}

// ---- menus, pages and events

HRESULT CQVNInterface::Menu(Call& call)
{
    // Selecting needs the frame, but the current id is read from the document and is available
    // without one.
    if (call.isPut()) {
        if (!m_frame)
            return S_FALSE;
        m_frame->SelectMenuItem(call.value().toInt());
        return S_OK;
    }
    call.result = int32_t(m_doc->Menus().GetCurrentMenuId());
    return S_OK;
}

HRESULT CQVNInterface::HTMLPageRoot(Call& call)
{
    call.result = int32_t(m_doc->GetFirstPageId());
    return S_OK;
}

HRESULT CQVNInterface::MenuRefresh(Call& call)
{
    if (call.dispid == 99)
        m_doc->Menus().ApplyMenuFilter();
    else
        m_doc->Menus().RefreshMenus();
    return S_OK;
}

HRESULT CQVNInterface::EventCalls(Call& call)
{
    switch (call.dispid) {
    case 102:
        m_doc->Menus().DisableEventCall(call.text(0));
        break;
    case 103:
        m_doc->Menus().EnableEventCall(call.text(0));
        break;
    default:
        m_doc->Menus().ResetEventsCall();
        break;
    }
    return S_OK;
}

HRESULT CQVNInterface::HtmlDialog(Call& call)
{
    // Id 22 closes a dialog by the number passed in; otherwise a dialog is opened and the number
    // OpenHtmlDialog returns is the result.
    if (call.dispid == 22) {
        m_doc->Menus().CloseHtmlDialog(call.args[0].i4());
        return S_OK;
    }
    call.result = int32_t(m_doc->Menus().OpenHtmlDialog(
        call.text(0), call.args[1].i4(), call.args[2].i4(), isTrue(call.args[3]), QString(), false, true));
    return S_OK;
}

// ---- access

HRESULT CQVNInterface::SetAccessLevel(Call& call)
{
    // This test comes before the level is looked at, so without a grid view even a change to level
    // 0 fails.
    if (!m_frame || !m_frame->HasGridView())
        return E_FAIL;
    const int level = call.args[0].i4();
    const QString password = call.text(1);
    // Set first, so a wrong password or an unknown level ends as S_OK with false, not as an error.
    call.result = false;
    if (level == 0) {
        m_doc->Menus().SetAccessLevel(0);
        call.result = true;
        return S_OK;
    }
    // The list ends at the first null record. Several records may share a level and a mismatch
    // goes on to the next one: with two records for level 2, the second one's password is accepted
    // as well.
    for (int i = 0; const DBPASSWORD* rec = m_doc->Menus().GetPasswordRecord(i); ++i) {
        if (rec->level != level)
            continue;
        if (RecText(rec->passw) == password) {
            m_doc->Menus().SetAccessLevel(level);
            call.result = true;
            break;
        }
    }
    return S_OK;
}

// ---- recipes

HRESULT CQVNInterface::RecipePars(Call& call)
{
    CParDatabase& db = m_doc->GetParDatabase();
    const int id = call.args[0].i4();
    if (call.dispid == 79) {
        const DBRECIPE* recipe = db.FindRecipe(id);
        // An unknown recipe gives null, while a known recipe without items gives an empty array,
        // so a script can tell them apart.
        if (!recipe) {
            call.result = Variant::null();
            return S_OK;
        }
        std::vector<Variant> ipas;
        for (const DBRECIPEITEM& item : recipe->items)
            ipas.push_back(Variant(int32_t(item.ipa)));
        call.result = Variant(ipas);
        return S_OK;
    }
    // Read only past the branch for id 79, which uses the recipe id alone.
    const int ipa = call.args[1].i4();
    bool done = false;
    // Through the document: the configuration is modified.
    if (call.dispid == 80) {
        // Adding needs the parameter's record, so an unknown number ends as false without reaching
        // the document. Removing goes by the number alone.
        const DBPARS* par = db.GetParByIpa(ipa);
        done = par && m_doc->AddParToRecipe(par, id);
    } else {
        done = m_doc->DeleteParFromRecipe(ipa, id);
    }
    call.result = done;
    // The shown list follows a change of the recipe on show.
    if (done && m_doc->Menus().GetCurrentMenuId() == id)
        m_doc->Menus().SelectMenu(id, true);
    return S_OK;
}
