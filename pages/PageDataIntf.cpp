/*
 * Answers a page's requests for parameter data from the open document. The interface's own
 * defaults act as a host with no device and no parameters: reads fail, lists stay empty and
 * questions end in abort. The document version looks an ipa up in the loaded database and hands
 * the communication to the document's comm object. A read leaves its value in the parameter's
 * record, and the text is then made from that record, so after a block read the texts are fetched
 * one by one with no further transfer. A lock reported as taken must be given back by the caller.
 */
#include "pages/PageDataIntf.h"

#include "device/DeviceMng.h"
#include "document/QVNomiraDoc.h"
#include "document/ValuePath.h"
#include "platform/DisplayFormat.h"
#include "platform/Trace.h"

namespace {

constexpr unsigned IDS_READ_ERROR = 61257;
constexpr unsigned IDS_WRITE_ERROR = 61258;
constexpr int kFirstEnumType = 100;
const QString kUnread = QStringLiteral("#####");

// The value of a read as the pages take it: C notation, six decimals, never
// the locale's separator (QString::asprintf ignores the locale).
QString cText(double value)
{
    return QString::asprintf("%f", value);
}

} // namespace

namespace bulkevent {

bool IsBefore(int code)
{
    return code == BeforeWriteAll || code == BeforeReadAll || code == BeforeWrDefValues
        || code == BeforeWrAllValues || code == BeforeRdAllValues;
}

const char* Name(int code)
{
    // The position is the event code, so the order must follow the codes. It is not regular:
    // "Before" comes first at 0 to 3, "After" first from 4 on, so code 4 gives OnAfterWrDefValues.
    // This is also why IsBefore lists its codes instead of testing for even ones.
    static const char* const names[] = { "OnBeforeWriteAll", "OnAfterWriteAll", "OnBeforeReadAll",
        "OnAfterReadAll", "OnAfterWrDefValues", "OnBeforeWrDefValues", "OnAfterWrAllValues",
        "OnBeforeWrAllValues", "OnAfterRdAllValues", "OnBeforeRdAllValues" };
    return code >= 0 && code < 10 ? names[code] : "";
}

} // namespace bulkevent

// ------------------------------------------------------------ the defaults

bool CHTMLSupervisorIntf::GetParText(int, QString&, bool)
{
    return false;
}
bool CHTMLSupervisorIntf::IsParInSync(int)
{
    return false;
}
int CHTMLSupervisorIntf::GetParType(int)
{
    return 0;
}
QString CHTMLSupervisorIntf::GetParFormat(int)
{
    return {};
}
void CHTMLSupervisorIntf::SelectPar(int)
{ }
PageLock CHTMLSupervisorIntf::TryLockDevice()
{
    return PageLock::NoDevice;
}
void CHTMLSupervisorIntf::UnlockDevice()
{ }
void CHTMLSupervisorIntf::ConfigCommand()
{ }
void CHTMLSupervisorIntf::PageTitle(const QString&)
{ }
int CHTMLSupervisorIntf::GetWriteList(std::vector<int>& ipas)
{
    ipas.clear();
    return 0;
}
QString CHTMLSupervisorIntf::GetErrorText(int)
{
    return QStringLiteral("***");
}
int CHTMLSupervisorIntf::FireBulkEvent(int, bool*, bool)
{
    return bulkresult::Failed;
}
bool CHTMLSupervisorIntf::IsLoadEnumsEnabled()
{
    return false;
}
bool CHTMLSupervisorIntf::IsEnterRequired()
{
    return false;
}
int CHTMLSupervisorIntf::GetIpaFromAlias(const QString&)
{
    return -1;
}
bool CHTMLSupervisorIntf::CanReadBlock()
{
    return false;
}
bool CHTMLSupervisorIntf::ReadBlock(const std::vector<int>&, std::vector<int>& unread)
{
    // The list is empty although nothing was read; only the false result tells that.
    unread.clear();
    return false;
}
bool CHTMLSupervisorIntf::GetReadText(int, QString&)
{
    return false;
}
int CHTMLSupervisorIntf::AskUser(const QString&, unsigned)
{
    return mb::IdAbort;
}
void CHTMLSupervisorIntf::ReportNotAValue(int, const QString&)
{ }

// ------------------------------------------------------------ the document

CDocPageData::CDocPageData(CQVNomiraDoc& doc)
    : m_doc(doc)
{ }

// Null without a loaded database, which callers treat like an unknown ipa. The record belongs to
// the database, so it is looked up for each call and not kept.
DBPARS* CDocPageData::par(int ipa)
{
    if (!m_doc.IsDatabaseLoaded())
        return nullptr;
    return m_doc.GetParDatabase().GetParByIpa(ipa);
}

bool CDocPageData::ReadParam(int ipa, QString& text, bool, int& error)
{
    CDocComm& comm = m_doc.Comm();
    // This return and the next leave text and error as the caller set them; later failures have at
    // least replaced the text.
    if (!comm.IsConnected())
        return false;
    DBPARS* p = par(ipa);
    if (!p)
        return false;
    text = kUnread;
    // A link whose last exchange failed (time-out, lost connection) is not
    // asked again from a page: each read would wait its time-out. The status
    // task or a command of the user tries it first. A drive exception names
    // one address, not the link.
    if (CDeviceMng* dev = comm.GetDeviceMng();
        dev && !dev->GetSuccess() && dev->GetErrorCode() < CDeviceMng::ErrExceptionBase) {
        error = dev->GetErrorCode();
        comm.NoteCommError(error);
        return false;
    }
    bool busy = false;
    // Three outcomes: a device means the lock is held; null with busy means it was not obtained;
    // null without busy means it was obtained but there is no device, so it still has to be
    // released.
    CDeviceMng* dev = comm.LockDevice(false, CDriveSession::Wait::Interactive, &busy);
    if (!dev) {
        if (busy) {
            error = CDriveSession::kErrDriveBusy;
            comm.NoteCommError(error);
        } else {
            comm.UnlockDevice();
        }
        return false;
    }
    // The time-out belongs to the shared device object, so the database's read time-out is set for
    // this one read and the old value put back afterwards.
    const int saved = dev->GetTimeOut();
    dev->SetTimeOut(m_doc.GetParDatabase().GetReadTimeout());
    const bool ok = comm.ReadParFromDevice(p);
    // The read's events may have run a script; the device is asked anew.
    if (CDeviceMng* again = comm.GetDeviceMng()) {
        error = again->GetErrorCode();
        again->SetTimeOut(saved);
    }
    // Runs after a failed read too, so the text is then whatever the record holds and no longer
    // "#####"; the result alone tells whether it is fresh. The record is found again by ipa, since
    // p was obtained before the read's events.
    GetReadText(ipa, text);
    comm.UnlockDevice();
    return ok;
}

bool CDocPageData::WriteParam(int ipa, Variant& value, bool send)
{
    if (!par(ipa))
        return false;
    return m_doc.Comm().WriteParam(ipa, value, send);
}

bool CDocPageData::SendCommand(int32_t ipa)
{
    DBPARS* p = par(ipa);
    // Nothing to send counts as success: an unknown ipa or a parameter that is no command answers
    // true.
    if (!p || !p->command)
        return true;
    return m_doc.Comm().SendCommand(ipa);
}

bool CDocPageData::SendValue()
{
    return m_doc.GetSendValues() || m_doc.IsConnected();
}

bool CDocPageData::LoadValueList(int ipa, std::vector<uint32_t>& values, QStringList& texts)
{
    DBPARS* p = par(ipa);
    if (!p || p->typePar < kFirstEnumType)
        return false;
    const CEnum* list = m_doc.GridData().GetParEnum(p);
    if (!list)
        return false;
    // Entries are appended, not replaced, and both lists grow together so that one index fits
    // both. A negative value arrives as its unsigned 32-bit pattern.
    for (const CEnum::Element& e : *list) {
        values.push_back(uint32_t(e.value));
        texts << e.text;
    }
    return true;
}

bool CDocPageData::GetParText(int ipa, QString& text, bool formatted)
{
    DBPARS* p = par(ipa);
    if (!p)
        return false;
    text = kUnread;
    if (p->typePar == PT_BOOLEAN) {
        text = QString::number(qint64(p->val));
    } else if (p->typePar >= kFirstEnumType && !formatted) {
        // An unformatted enumeration gives its number, not its entry text: 3 becomes "3", or
        // passes through the record's format if that contains a percent sign. Any fraction is cut
        // off first.
        const QString form = RecText(p->form);
        const qint64 v = qint64(p->val);
        text = form.contains(u'%') ? DisplayFormat::parse(form).format(v) : QString::number(v);
    } else {
        m_doc.Comm().FormatParValue(p, text, valuekind::Value, false);
    }
    return true;
}

bool CDocPageData::IsParInSync(int ipa)
{
    return m_doc.Comm().IsParInSync(ipa);
}

int CDocPageData::GetParType(int ipa)
{
    const DBPARS* p = par(ipa);
    if (!p)
        return 0;
    if (p->typePar < kFirstEnumType)
        return p->typePar;
    // An enumeration reports the type of its target. With typePar 105 and typeTarg 4 the answer is
    // 4; if typeTarg is 100 or more as well, it is 1. Zero is kept for an unknown parameter.
    return p->typeTarg < kFirstEnumType ? p->typeTarg : 1;
}

QString CDocPageData::GetParFormat(int ipa)
{
    const DBPARS* p = par(ipa);
    return p ? RecText(p->form) : QString();
}

void CDocPageData::SelectPar(int ipa)
{
    m_doc.GridData().SelectRow(ipa, false);
}

PageLock CDocPageData::TryLockDevice()
{
    CDocComm& comm = m_doc.Comm();
    if (!comm.IsConnected())
        return PageLock::NoDevice;
    bool busy = false;
    if (comm.LockDevice(false, CDriveSession::Wait::Try, &busy))
        return PageLock::Taken;
    if (!busy)
        comm.UnlockDevice(); // taken, but the device went meanwhile
    // Neither answer leaves the lock held, so the caller unlocks only after Taken.
    return busy ? PageLock::Busy : PageLock::NoDevice;
}

void CDocPageData::UnlockDevice()
{
    m_doc.Comm().UnlockDevice();
}

int CDocPageData::GetWriteList(std::vector<int>& ipas)
{
    ipas.clear();
    if (!m_doc.IsDatabaseLoaded())
        return 0;
    CParDatabase& db = m_doc.GetParDatabase();
    // Sequence entries come first in their own order, then the rest of the table, each ipa once.
    // Sequence 7, 3, 7 with table 3, 5, 7 gives 7, 3, 5. Sequence entries without a record are
    // dropped.
    QSet<int> taken;
    for (int i = 0; i < db.GetSeqCount(); ++i) {
        const DBSEQ* s = db.GetSeqAt(i);
        if (s && db.GetParByIpa(s->ipa) && !taken.contains(s->ipa)) {
            taken.insert(s->ipa);
            ipas.push_back(s->ipa);
        }
    }
    for (const DBPARS& p : db.GetParTable(db.IsMainParTable())) {
        if (!taken.contains(p.ipa)) {
            taken.insert(p.ipa);
            ipas.push_back(p.ipa);
        }
    }
    return int(ipas.size());
}

QString CDocPageData::GetErrorText(int kind)
{
    if (kind == kReadError)
        return m_doc.TranslatedText(IDS_READ_ERROR, "Error reading parameter ipa %d");
    if (kind == kWriteError)
        return m_doc.TranslatedText(IDS_WRITE_ERROR, "Error writing parameter ipa %d");
    return {};
}

int CDocPageData::FireBulkEvent(int code, bool* go, bool result)
{
    if (code < bulkevent::BeforeWriteAll || code > bulkevent::BeforeRdAllValues)
        return bulkresult::Failed;
    if (!m_events)
        return bulkresult::NoHandler;
    const bool before = bulkevent::IsBefore(code);
    // An "after" event gets no go flag, as there is nothing left to cancel.
    const bool ran = m_events->OnBulkEvent(code, before ? go : nullptr, result);
    if (!ran)
        return bulkresult::NoHandler;
    // When the handler refuses the run, an error still pending from the script is taken and
    // reported here. The result is Ok even so; the caller has to look at the flag to learn of the
    // refusal.
    if (before && go && !*go) {
        IValueScriptEvents& events = m_doc.Comm().Events();
        if (const int pending = events.TakePendingError())
            events.OnError(pending);
    }
    return bulkresult::Ok;
}

bool CDocPageData::IsLoadEnumsEnabled()
{
    return m_doc.GetLoadEnums();
}

bool CDocPageData::IsEnterRequired()
{
    return m_doc.GetCommitOnEnter();
}

int CDocPageData::GetIpaFromAlias(const QString& name)
{
    if (!m_doc.IsDatabaseLoaded() || name.isEmpty())
        return -1;
    return m_doc.GetParDatabase().GetIpaByName(name);
}

bool CDocPageData::CanReadBlock()
{
    return m_doc.IsDatabaseLoaded() && m_doc.GetParDatabase().GetReadMultipleMaxRegs() > 1;
}

bool CDocPageData::ReadBlock(const std::vector<int>& ipas, std::vector<int>& unread)
{
    unread.clear();
    if (!m_doc.Comm().IsConnected())
        return false;
    std::vector<DBPARS*> list;
    list.reserve(ipas.size());
    for (int ipa : ipas) {
        // An unknown ipa goes straight to unread and does not stop the others.
        if (DBPARS* p = par(ipa))
            list.push_back(p);
        else
            unread.push_back(ipa);
    }
    // If every ipa was unknown, the call succeeds with all of them in unread; an empty request
    // fails.
    if (list.empty())
        return !ipas.empty();
    CParValuePath::ReadReport report;
    m_doc.Comm().ReadMultiplePars(&list, &report);
    for (const DBPARS* p : report.unread)
        unread.push_back(p->ipa);
    // True means the block was attempted. Single failures show only in unread, which the caller
    // must check before using a text.
    return true;
}

bool CDocPageData::GetReadText(int ipa, QString& text)
{
    DBPARS* p = par(ipa);
    if (!p)
        return false;
    // String types give their characters, everything else a number with six decimals: 2.5 becomes
    // "2.500000", and a whole 5 becomes "5.000000".
    if (p->typePar == PT_STRING4 || p->typePar == PT_STRINGEX)
        text = m_doc.Comm().GetParAsciiText(p, valuekind::Value);
    else
        text = cText(p->val);
    return true;
}

int CDocPageData::AskUser(const QString& text, unsigned type)
{
    return m_doc.AskUser(text, type);
}

void CDocPageData::ReportNotAValue(int ipa, const QString& typed)
{
    DBPARS* p = par(ipa);
    if (!p)
        return;
    QString shown;
    // The current value, formatted, helps describe the accepted form. The arguments below must
    // keep the order of the message's placeholders: name, ipa, typed text, form.
    m_doc.Comm().FormatParValue(p, shown, valuekind::Value, false);
    const QString text = valuepath::FillMessage(
        m_doc.TranslatedText(CParValuePath::IDS_NOT_A_VALUE,
            "Parameter %s   (IPA %d) :\n\"%s\" is not a value of this parameter\nType %s"),
        { RecText(p->name), QString::number(p->ipa), typed,
            valuepath::AcceptedForm(p->typePar, RecText(p->form), shown) });
    m_doc.ShowMessage(text, mb::IconExclamation);
}
