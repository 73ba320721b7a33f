// Automation members on the main window's views: the monitor, the
// oscilloscope and the docking bars.
#include "app/QVNInterface.h"
#include "document/QVNomiraDoc.h"

using namespace automation;
using ulvek::script::E_FAIL;
using ulvek::script::S_FALSE;
using ulvek::script::S_OK;

HRESULT CQVNInterface::Views(Call& call)
{
    switch (call.dispid) {
    case 26: // AddParToMonitor: the document sends hint 123 with the twin
        m_doc->AddParToMonitor(call.args[0].i4());
        return S_OK;
    case 27: // AddParToGraph: the document sends hint 124 with the record
        m_doc->AddParToGraph(call.args[0].i4());
        return S_OK;
    case 32: // ShowView (index, shown when 1)
        if (!m_frame)
            return S_FALSE;
        m_frame->ShowView(call.args[0].i4(), call.args[1].i4() == 1);
        return S_OK;
    case 84: // IsParInMonitor
        if (!m_frame || !m_frame->HasGridView())
            return E_FAIL;
        call.result = m_frame->IsParInMonitor(call.args[0].i4());
        return S_OK;
    case 85: // IsParInGraph
        if (!m_frame || !m_frame->HasGridView())
            return E_FAIL;
        call.result = m_frame->IsParInGraph(call.args[0].i4());
        return S_OK;
    default:
        return E_FAIL;
    }
}
