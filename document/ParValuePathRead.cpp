// CParValuePath: the read path (raw reads by data type under the lock, the
// step after a read, the grid's refresh, block reads) and the value texts.
#include "document/ParValuePath.h"

#include "device/DeviceMng.h"
#include "document/ValuePath.h"
#include "platform/Enum.h"
#include "platform/ProgramError.h"
#include "platform/Trace.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr const char* kSource = "QV-NomiraDoc";
constexpr int kRecipeFirstId = 50000;
constexpr int kStoredTextMax = 199;

bool isDollarName(const DBPARS* par)
{
    return par->name[0] == u'$' && par->typePar != PT_STRINGEX;
}

// Keeps the scripting host's keep-table flag set for a block's read events.
class KeepTableScope {
public:
    KeepTableScope(IValueScriptEvents& events, bool keep)
        : events_(events)
    {
        events_.SetKeepTable(keep);
    }
    ~KeepTableScope() { events_.SetKeepTable(false); }

private:
    IValueScriptEvents& events_;
};

} // namespace

void CParValuePath::storeText(char16_t* field, int capacity, const QString& textIn)
{
    std::lock_guard<std::mutex> g(dataMutex());
    CopyRecText(field, size_t(capacity), textIn);
}

void CParValuePath::ResetBlockEventCounts()
{
    std::lock_guard<std::mutex> g(dataMutex());
    m_eventCounts[0].clear();
    m_eventCounts[1].clear();
}

// ---------------------------------------------------------------- raw read

bool CParValuePath::ReadParRaw(DBPARS* par, double& raw)
{
    return readRaw(par, raw, CDriveSession::Wait::Worker, nullptr);
}

bool CParValuePath::readRaw(DBPARS* par, double& raw, CDriveSession::Wait wait, bool* busyOut)
{
    if (!par)
        return false;
    if (par->typeTarg == PT_VIRTUAL) {
        raw = par->val;
        return true;
    }
    bool busy = false;
    CDeviceMng* dev = m_session.LockDevice(true, wait, &busy);
    if (busyOut)
        *busyOut = busy && !dev;
    if (!dev) {
        // A periodic reader that found the lock taken only skips its turn.
        if (busy && wait != CDriveSession::Wait::Try)
            m_session.NoteCommError(CDriveSession::kErrDriveBusy);
        return false;
    }
    const CCommAddr addr = par->commAddr;
    const short saved = dev->GetAddress();
    bool nodeChanged = false;
    if (addr.node != -1) {
        const int node = addr.node + ((addr.flag & CCommAddr::kNodeRelative) ? saved : 0);
        if (node < 0 || node > 255 || !dev->SetAddress(static_cast<short>(node))) {
            m_session.UnlockDevice();
            return false;
        }
        nodeChanged = true;
    }
    Variant result;
    const int tt = par->typeTarg;
    const bool isString = par->typePar == PT_STRINGEX;
    // A digital input or output reads 0 or 1 (a VARIANT_TRUE would read -1).
    if (tt == PT_DIGITALINPUT) {
        result = Variant(static_cast<int16_t>(dev->GetInputD(addr.index, addr.subindex) ? 1 : 0));
    } else if (tt == PT_DIGITALOUTPUT) {
        result = Variant(static_cast<int16_t>(dev->GetOutputD(addr.index, addr.subindex) ? 1 : 0));
    } else if (tt == PT_STRING4) {
        // string4 on the drive: four characters in the index's slot.
        result = dev->GetPar(addr.index, 4, VT_BSTR);
    } else if (isString) {
        if (m_session.IsModbus())
            result = dev->GetPar(addr.index, par->passwordIpa != -1 ? 2 * par->lenStr : par->lenStr, VT_BSTR);
        else
            result = dev->GetPar(addr.index, addr.subindex, 0);
    } else if (m_sendVariant) {
        result = dev->GetPar(addr.index, addr.subindex, valuepath::TypeToDeviceType(tt));
    } else {
        switch (tt) {
        case PT_SHORT:
        case PT_BOOLEAN:
            result = Variant(static_cast<int16_t>(dev->GetParWord(addr.index, addr.subindex)));
            break;
        case PT_INT:
            result = Variant(
                static_cast<int32_t>(static_cast<uint32_t>(dev->GetParDWord(addr.index, addr.subindex))));
            break;
        case PT_UNSIGNEDSHORT:
            result = Variant(static_cast<uint16_t>(dev->GetParWord(addr.index, addr.subindex)));
            break;
        case PT_UNSIGNEDINT:
            result = Variant(static_cast<uint32_t>(dev->GetParDWord(addr.index, addr.subindex)));
            break;
        case PT_FLOAT:
            result = Variant(dev->GetParFloat(addr.index, addr.subindex));
            break;
        case PT_BYTE:
            result = Variant(static_cast<int8_t>(dev->GetParInt(addr.index, addr.subindex)));
            break;
        case PT_UNSIGNEDBYTE:
            result = Variant(static_cast<uint8_t>(dev->GetParWord(addr.index, addr.subindex) & 0xFF));
            break;
        default:
            result = dev->GetPar(addr.index, addr.subindex, 0);
            break;
        }
    }
    const bool ok = dev->GetSuccess();
    const int error = dev->GetErrorCode();
    if (nodeChanged)
        dev->SetAddress(saved);
    m_session.UnlockDevice();
    if (!ok) {
        m_session.NoteCommError(error);
        return false;
    }
    if (isString) {
        if (result.vt() != VT_BSTR)
            return false;
        QString s = result.bstr();
        if (par->passwordIpa != -1 && !m_db.DecodePasswordText(par, s))
            return false;
        storeText(par->valStr, 200, s.left(std::clamp(par->lenStr, 0, kStoredTextMax)));
        return true;
    }
    if (tt == PT_STRING4) {
        if (result.vt() != VT_BSTR)
            return false;
        const auto v = valuepath::String4ValueFromText(result.bstr());
        if (!v)
            return false;
        storeText(par->valStr, 200, result.bstr().left(4));
        raw = *v;
        return true;
    }
    double d = 0;
    if (!valuepath::VariantToDouble(result, tt, d))
        return false;
    raw = d;
    return true;
}

// ---------------------------------------------------------------- after the read

double CParValuePath::currentValue(const DBPARS* par) const
{
    std::lock_guard<std::mutex> g(dataMutex());
    return par->val;
}

bool CParValuePath::valueAfterRead(DBPARS* par, const double* raw, double old, ReadRoad road, double& value)
{
    value = old;
    if (raw) {
        // A scale of 0 counts as 1; the record is mended where records may
        // be changed.
        if (par->scale == 0.0 && m_session.OnGuiThread())
            par->scale = 1.0;
        if (!valuepath::RawToValue(*raw, par->scale, par->offs, value))
            return false;
    }
    if (!noDynLimitsFrom(par->ipa))
        SetDynMinMax(par->ipa, value, false);
    if (par->typePar != PT_FLOAT) {
        double rounded = 0;
        if (valuepath::RoundRawValue(par->typePar, value, rounded))
            value = rounded;
    }
    if (m_host.IsEventCallEnabled(QStringLiteral("onafterread"))) {
        bool run = true;
        if (road == ReadRoad::Block) {
            // An aggregable handler runs for the first parameter of a block
            // only. Most templates aggregate none: no attribute lookup then.
            const QString handler = m_db.Options().aggregableEvents[AGG_ONAFTERREAD].isEmpty()
                ? QString()
                : m_db.GetOptionAttr(par->ipa, QStringLiteral("onafterread"));
            if (!handler.isEmpty() && m_db.IsAggregableEvent(QStringLiteral("onafterread"), handler)) {
                std::lock_guard<std::mutex> g(dataMutex());
                const int count = m_eventCounts[1].value(handler, 0);
                m_eventCounts[1][handler] = count + 1;
                run = count < 1;
            }
        }
        bool keep = true;
        if (run && events().OnAfterReadPar(par->ipa, value, keep) && !keep)
            value = currentValue(par);
    }
    if (par->typePar == PT_BOOLEAN)
        value = value != 0.0 ? 1.0 : 0.0;
    if (m_host.IsEventCallEnabled(QStringLiteral("onafterreadchange")) && value != old) {
        bool keep = true;
        // A block's change event is told, its answer not taken.
        if (events().OnAfterReadChangePar(par->ipa, value, keep) && !keep && road == ReadRoad::Single)
            value = currentValue(par);
    }
    return true;
}

void CParValuePath::storeRead(DBPARS* par, double value, bool markInSync)
{
    par->val = value;
    DBPARS* twin = par->twin;
    if (m_secondaryKept && twin) {
        const CZelRecordset_DBPARS& primary = m_db.GetParTable(true);
        const ptrdiff_t row = par - primary.data();
        if (row >= 0 && row < ptrdiff_t(m_secondaryKept->size()) && (*m_secondaryKept)[size_t(row)])
            twin = nullptr;
    }
    if (m_storesDeferred) {
        if (twin || markInSync)
            m_pendingStores.push_back({ twin, value, markInSync ? par->ipa : -1 });
        m_pendingModified = true;
        return;
    }
    {
        // The twin and the mark under one hold of the data mutex.
        std::lock_guard<std::mutex> g(dataMutex());
        if (twin)
            twin->val = value;
        if (markInSync)
            m_inSync.Set(par->ipa, true);
    }
    m_host.SetModifiedFlag(true);
}

bool CParValuePath::KeepSecondaryValues(const std::vector<char>* rows)
{
    m_secondaryKept = rows && WithoutScriptEvents() ? rows : nullptr;
    return m_secondaryKept != nullptr;
}

bool CParValuePath::WithoutScriptEvents() const
{
    return &events() == &NoValueScriptEvents();
}

CParValuePath::BlockStore::BlockStore(CParValuePath& path)
    : m_path(path)
{
    // Nested stores go with the outermost; script events store each value whole.
    if (!m_path.m_storesDeferred && m_path.WithoutScriptEvents()) {
        m_path.m_storesDeferred = true;
        m_owner = true;
    }
}

CParValuePath::BlockStore::~BlockStore()
{
    if (!m_owner)
        return;
    m_path.flushPendingStores();
    m_path.m_storesDeferred = false;
}

void CParValuePath::flushPendingStores()
{
    if (!m_pendingStores.empty()) {
        std::lock_guard<std::mutex> g(dataMutex());
        for (const PendingStore& s : m_pendingStores) {
            if (s.twin)
                s.twin->val = s.value;
            if (s.ipa >= 0)
                m_inSync.Set(s.ipa, true);
        }
        m_pendingStores.clear();
    }
    if (m_pendingModified) {
        m_pendingModified = false;
        m_host.SetModifiedFlag(true);
    }
}

// ---------------------------------------------------------------- reads with events

bool CParValuePath::ReadParWithEvents(DBPARS* par, double& value, bool& go)
{
    return readWithEvents(par, value, go, CDriveSession::Wait::Worker, nullptr);
}

CParValuePath::TryRead CParValuePath::TryReadPar(DBPARS* par, double& value)
{
    bool go = true;
    bool busy = false;
    if (readWithEvents(par, value, go, CDriveSession::Wait::Try, &busy))
        return TryRead::Value;
    return busy ? TryRead::Busy : TryRead::Failed;
}

bool CParValuePath::readWithEvents(DBPARS* par, double& value, bool& go, CDriveSession::Wait wait, bool* busy)
{
    if (!par)
        return false;
    // A record of the secondary table is also written by the GUI thread (the
    // twin of a stored value): its value is read under the data mutex.
    const double old = currentValue(par);
    value = old;
    if (isDollarName(par))
        return valueAfterRead(par, nullptr, old, ReadRoad::Single, value);
    go = true;
    if (!WithoutScriptEvents() && m_host.IsEventCallEnabled(QStringLiteral("onbeforeread"))) {
        if (events().OnBeforeReadPar(par->ipa, go) && !go) {
            value = currentValue(par);
            return true;
        }
        go = true;
    }
    double raw = 0;
    bool skipped = false;
    if (!readRaw(par, raw, wait, &skipped)) {
        if (busy)
            *busy = skipped;
        if (!skipped)
            events().OnError(kErrorReadFailed);
        return false;
    }
    if (par->typePar == PT_STRINGEX)
        return true;
    if (!valueAfterRead(par, &raw, old, ReadRoad::Single, value)) {
        events().OnError(kErrorReadFailed);
        return false;
    }
    return true;
}

bool CParValuePath::ReadParFromDevice(DBPARS* par)
{
    if (!par || par->command || !par->enabled)
        return true;
    bool go = true;
    double value = 0;
    if (!ReadParWithEvents(par, value, go)) {
        SetParInSync(par->ipa, false);
        return false;
    }
    storeRead(par, value, go);
    return true;
}

bool CParValuePath::ReadParFromDeviceByIndex(int index, bool byTablePosition)
{
    DBPARS* par = byTablePosition ? m_db.GetParAt(index) : m_db.GetVisibleParAt(index);
    if (!par)
        return true;
    return ReadParFromDevice(par);
}

bool CParValuePath::PollPar(int row)
{
    DBPARS* par = m_db.GetVisibleParAt(row);
    if (!par)
        return false;
    // A change the drive has not seen stays until the user writes or reads
    // it: the refresh must not put the drive's value over it, also not
    // after the link came back.
    if (IsParChangedHere(par->ipa))
        return false;
    bool busy = false;
    CDeviceMng* dev = m_session.LockDevice(false, CDriveSession::Wait::Try, &busy);
    if (busy)
        return false; // another thread talks to the drive: skip this tick
    if (!dev) {
        m_session.UnlockDevice();
        m_session.SetDeviceStatusOk(false);
        return false;
    }
    const int saved = dev->GetTimeOut();
    dev->SetTimeOut(m_db.GetReadTimeout());
    bool go = true;
    double value = 0;
    const bool ok = ReadParWithEvents(par, value, go);
    // The read's events ran under our hold, so the device cannot have been
    // deleted (deletion needs the outermost hold); ask for it again anyway.
    if (CDeviceMng* now = m_session.GetDeviceMng())
        now->SetTimeOut(saved);
    m_session.UnlockDevice();
    m_session.SetDeviceStatusOk(ok);
    if (!ok) {
        SetParInSync(par->ipa, false);
        return false;
    }
    if (value == par->val && IsParInSync(par->ipa))
        return false;
    storeRead(par, value, go);
    return true;
}

bool CParValuePath::ReadMultiplePars(const std::vector<DBPARS*>* list, ReadReport* report)
{
    if (report)
        report->unread.clear();
    if (!m_session.IsConnected())
        return true;
    if (!list || list->empty())
        return false;
    const int maxRegs = m_db.GetReadMultipleMaxRegs();
    const bool blocks
        = maxRegs > 1 && m_session.GetDeviceMng() && m_session.GetDeviceMng()->GetDeviceLink2Dispatch();
    // What the block needs of each record, taken in one pass: records are
    // kilobytes apart, and sorting and adding should not visit them again.
    struct BlockItem {
        DBPARS* par;
        DBPARS* twin; // taken here, so that storing needs no dependent load
        int32_t index;
        int32_t subindex; // string length for a text
        int vartype;
        int32_t position; // in the list
    };
    std::vector<BlockItem> block;
    block.reserve(list->size());
    // Positions in the list of what was not read.
    std::vector<int32_t> unread;
    const auto notRead = [&](DBPARS* p, int32_t position) {
        SetParInSync(p->ipa, false);
        unread.push_back(position);
    };
    // One parameter on its own, with its events. A lock that stays taken
    // beyond the interactive bound ends the single reads: the rest would
    // wait as long each.
    bool lockBusy = false;
    const auto readSingle = [&](DBPARS* p, int32_t position) {
        if (!lockBusy) {
            m_session.LockDevice(false, CDriveSession::Wait::Interactive, &lockBusy);
            if (!lockBusy) {
                const bool ok = ReadParFromDevice(p);
                m_session.UnlockDevice();
                if (ok)
                    return;
            }
        }
        notRead(p, position);
    };
    const auto finish = [&] {
        if (report) {
            std::sort(unread.begin(), unread.end());
            report->unread.reserve(unread.size());
            for (int32_t position : unread)
                report->unread.push_back((*list)[size_t(position)]);
        }
        return unread.empty();
    };

    constexpr size_t kAhead = 24; // records are kilobytes apart: fetch them before they are needed
    for (size_t i = 0; i < list->size(); ++i) {
        if (i + kAhead < list->size()) {
            if (const DBPARS* next = (*list)[i + kAhead]) {
                __builtin_prefetch(&next->typePar, 0);
                __builtin_prefetch(&next->aggregable, 0);
                __builtin_prefetch(&next->lenStr, 0);
            }
        }
        DBPARS* p = (*list)[i];
        if (!p)
            continue;
        if (blocks && CParDatabase::IsAggregablePar(p)) {
            // Texts by their length, as the single reads take them: a string
            // (twice its length when it is stored coded), a string4 as its
            // four characters.
            int32_t subindex = 0;
            int vartype = 0;
            BlockReadLayout(p, m_session.IsModbus(), subindex, vartype);
            block.push_back({ p, p->twin, p->commAddr.index, subindex, vartype, int32_t(i) });
            continue;
        }
        readSingle(p, int32_t(i));
    }
    if (block.empty())
        return finish();

    valuepath::SortForBlock(block.begin(), block.end());

    // Which exchanges of the block failed, and how (the device library's
    // code), by the position of their items in the order of _Add.
    class ExchangeStatus final : public IMultipleParsCallback {
    public:
        explicit ExchangeStatus(size_t items)
            : status(items, 0)
        { }
        int32_t OnMultipleParsResult(
            int32_t first, int32_t count, int32_t, int32_t code, const Variant&, int32_t*) override
        {
            for (int32_t k = std::max(first, 0); k < first + count && size_t(k) < status.size(); ++k)
                status[size_t(k)] = code;
            return 0;
        }
        std::vector<int32_t> status;
    };

    CDeviceMng* dev = m_session.LockDevice(true, CDriveSession::Wait::Interactive);
    std::vector<size_t> added; // indexes into block, in the order of _Add
    std::vector<size_t> alone; // items the block cannot carry: read on their own
    Variant results;
    ExchangeStatus exchanges(block.size());
    if (dev) {
        dev->put_Feature(CDeviceMng::FeatureReadMaxRegs, Variant(static_cast<int32_t>(maxRegs)));
        dev->put_Feature(CDeviceMng::FeatureReadMaxHoles,
            Variant(static_cast<int32_t>(std::max(0, m_db.GetReadMultipleMaxHoles()))));
        if (dev->ReadMultiplePars_Init()) {
            added.reserve(block.size());
            for (size_t i = 0; i < block.size(); ++i) {
                const BlockItem& b = block[i];
                if (dev->ReadMultiplePars_Add(b.index, b.subindex, b.vartype)) {
                    added.push_back(i);
                } else {
                    // An address, type or length a block cannot carry costs
                    // that parameter's place in the block, not the read.
                    TraceF(TraceParDb, QStringLiteral("ReadMultiplePars: parameter %1 read on its own (%2)"),
                        b.par->ipa, CDeviceMng::GetErrorText(dev->GetErrorCode()));
                    alone.push_back(i);
                }
            }
            if (!added.empty())
                dev->ReadMultiplePars_Execute(&exchanges, results);
        } else {
            for (size_t i = 0; i < block.size(); ++i)
                alone.push_back(i);
        }
        m_session.UnlockDevice();
    } else {
        for (const BlockItem& b : block)
            notRead(b.par, b.position);
        return finish();
    }

    static const std::vector<Variant> kNone;
    static const Variant kEmpty {};
    const std::vector<Variant>& items = results.isArray() ? results.array() : kNone;
    std::optional<BlockStore> store(std::in_place, *this);
    for (size_t k = 0; k < added.size(); ++k) {
        if (k + kAhead < added.size()) {
            const BlockItem& next = block[added[k + kAhead]];
            __builtin_prefetch(&next.par->val, 1);
            __builtin_prefetch(&next.par->typePar, 0);
            if (next.twin)
                __builtin_prefetch(&next.twin->val, 1);
        }
        const BlockItem& b = block[added[k]];
        DBPARS* p = b.par;
        const Variant& item = k < items.size() ? items[k] : kEmpty;
        if (item.isNoValue()) {
            // The drive answered the block with an exception: some address
            // in it is not there, the others may well be. A time-out or a
            // lost connection is not asked again item by item.
            if (exchanges.status[k] >= CDeviceMng::ErrExceptionBase)
                readSingle(p, b.position);
            else
                notRead(p, b.position);
            continue;
        }
        if (!StoreBlockValue(p, item, b.vartype))
            notRead(p, b.position);
    }
    store.reset();
    for (size_t i : alone)
        readSingle(block[i].par, block[i].position);
    return finish();
}

void CParValuePath::BlockReadLayout(const DBPARS* p, bool modbus, int32_t& subindex, int& vartype)
{
    // Texts by their length, as the single reads take them: a string (twice
    // its length when it is stored coded), a string4 as its four characters.
    subindex = p->commAddr.subindex;
    vartype = valuepath::TypeToDeviceType(p->typeTarg);
    if (p->typePar == PT_STRINGEX && modbus) {
        subindex = p->passwordIpa != -1 ? 2 * p->lenStr : p->lenStr;
        vartype = VT_BSTR;
    } else if (p->typeTarg == PT_STRING4) {
        subindex = 4;
        vartype = VT_BSTR;
    }
}

bool CParValuePath::StoreBlockValue(DBPARS* p, const Variant& item, int vartype)
{
    if (!p || item.isNoValue())
        return false;
    if (p->typePar == PT_STRINGEX) {
        // A string keeps its text: it is the value.
        QString s = item.vt() == VT_BSTR ? item.bstr() : QString();
        if (item.vt() != VT_BSTR || (p->passwordIpa != -1 && !m_db.DecodePasswordText(p, s)))
            return false;
        storeText(p->valStr, 200, s.left(std::clamp(p->lenStr, 0, kStoredTextMax)));
        if (m_storesDeferred)
            m_pendingStores.push_back({ nullptr, 0, p->ipa });
        else
            SetParInSync(p->ipa, true);
        return true;
    }
    double raw = 0;
    if (vartype == VT_BSTR) {
        // string4: its four characters; the value is their code.
        const auto code = item.vt() == VT_BSTR ? valuepath::String4ValueFromText(item.bstr()) : std::nullopt;
        if (!code)
            return false;
        storeText(p->valStr, 200, item.bstr().left(4));
        raw = *code;
    } else if (!valuepath::VariantToDouble(item, p->typeTarg, raw)) {
        // A value that does not convert is a failed read, never a 0.
        return false;
    }
    return FireReadEvents(p, raw, true);
}

QString CParValuePath::UnreadMessage(const ReadReport& report, int names) const
{
    QStringList first;
    for (size_t i = 0; i < report.unread.size() && int(i) < names; ++i)
        first << RecText(report.unread[i]->name);
    if (report.unread.size() > size_t(std::max(names, 0)))
        first << QStringLiteral("...");
    return valuepath::FillMessage(
        text(IDS_NOT_READ, "%d parameter(s) could not be read from the drive and are not in sync:\n%s"),
        { QString::number(report.unread.size()), first.join(QStringLiteral(", ")) });
}

bool CParValuePath::FireReadEvents(DBPARS* par, double raw, bool flag)
{
    if (!par) {
        ProgramError(kSource, __LINE__, QStringLiteral("FireReadEvents without parameter"));
        return false;
    }
    KeepTableScope keep(events(), flag);
    if (par->typePar == PT_STRINGEX)
        return true;
    // The GUI thread's own record: no need of the data mutex to read it.
    const double old = par->val;
    double value = 0;
    if (!valueAfterRead(par, &raw, old, ReadRoad::Block, value))
        return false;
    storeRead(par, value, true);
    return true;
}

bool CParValuePath::noDynLimitsFrom(int ipa) const
{
    // The index belongs to the GUI thread, where SetDynMinMax does its work.
    if (!m_session.OnGuiThread())
        return true;
    const bool primary = m_db.IsMainParTable();
    const DynLimitIndex& index = m_dynIndex[primary ? 0 : 1];
    // A stale index is rebuilt by SetDynMinMax.
    if (!index.handlerRows.empty() || !index.Describes(m_db.GetParTable(primary), m_db.GetTemplatePath()))
        return false;
    const auto it = index.byIpa.constFind(ipa);
    return it == index.byIpa.constEnd() || it->empty();
}

bool CParValuePath::FireBeforeReadEvent(DBPARS* par)
{
    if (!par) {
        ProgramError(kSource, 8005, QStringLiteral("FireBeforeReadEvent without parameter"));
        return false;
    }
    if (par->command || par->typeTarg == PT_VIRTUAL || isDollarName(par))
        return false;
    // Without script events there is no handler to ask (and no key to look up
    // for every parameter of a block).
    if (!WithoutScriptEvents() && m_host.IsEventCallEnabled(QStringLiteral("onbeforeread"))) {
        bool go = true;
        if (events().OnBeforeReadPar(par->ipa, go) && !go)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- value texts

bool CParValuePath::FormatParValue(DBPARS* par, QString& out, int kind, bool useRecipe)
{
    if (!par || kind < valuekind::Value || kind > valuekind::Default)
        return false;
    const bool recipeShown = m_db.GetCurrentMenuId() > kRecipeFirstId;
    DBRECIPEITEM* item = (kind == valuekind::Default && useRecipe) ? shownRecipeItem(par->ipa) : nullptr;
    double value = par->val;
    if (kind == valuekind::Default)
        value = item ? item->value : par->defVal;
    else if (kind == valuekind::Min || kind == valuekind::Max)
        GetParLimit(par, kind, value);

    auto store = [&](const QString& t, bool evenWithRecipe) {
        if (kind == valuekind::Value)
            CopyRecText(par->valStr, 200, QStringView(t).left(kStoredTextMax));
        else if (kind == valuekind::Default && (evenWithRecipe || !recipeShown))
            CopyRecText(par->defValStr, 200, QStringView(t).left(kStoredTextMax));
    };

    QString scripted;
    if (events().ParValueToText(par->ipa, value, kind, scripted) == ScriptConversion::Converted) {
        out = scripted;
        store(scripted, false);
        return true;
    }
    if (valuepath::IsListType(par->typePar)) {
        if (kind == valuekind::Min || kind == valuekind::Max) {
            out = QStringLiteral("---");
            return true;
        }
        const CEnum* list = m_host.GetParEnum(par);
        if (list && valuepath::IsFinite(value) && std::fabs(value) < 9.2e18)
            out = list->TextOf(static_cast<qint64>(std::trunc(value)));
        else
            out = valuepath::FormatTypedValue(PT_INT, value, {});
        store(out, true);
        return true;
    }
    const QStringView form = RecTextView(par->form);
    if (kind == valuekind::Min || kind == valuekind::Max) {
        const QStringView pmin = RecTextView(par->pmin);
        const QStringView pmax = RecTextView(par->pmax);
        const bool allowEqual = m_db.GetAllowEqualLimits();
        const auto limit = valuepath::ParseLimitText(kind == valuekind::Min ? pmin : pmax);
        if ((pmin == pmax && !allowEqual) || (allowEqual && par->var) || !limit)
            out = QStringLiteral("---");
        else
            out = valuepath::FormatNumber(*limit, form);
        return true;
    }
    if (par->typePar == PT_STRINGEX) {
        if (kind == valuekind::Default)
            out = item ? item->text : RecText(par->defValStr);
        else
            out = RecText(par->valStr);
    } else if (valuepath::IsNoLimit(value)) {
        out = QStringLiteral("---");
    } else if (par->typePar == PT_STRING4) {
        // A recipe's string4 item is its text (or the code of its value).
        if (item)
            out = valuepath::String4TextFromValue(par->typeTarg, item->value).value_or(item->text);
        else
            out = GetParAsciiText(par, kind);
    } else {
        out = valuepath::FormatTypedValue(par->typePar, value, form);
    }
    store(out, false);
    QString custom;
    if (events().ParCustomFormat(par->ipa, value, out, kind, custom) == ScriptConversion::Converted)
        out = custom;
    return true;
}

QString CParValuePath::GetParAsciiText(const DBPARS* par, int kind) const
{
    if (!par)
        return {};
    const double number = kind == valuekind::Default ? par->defVal : par->val;
    if (auto t = valuepath::String4TextFromValue(par->typeTarg, number))
        return *t;
    return kind == valuekind::Default ? RecText(par->defValStr) : RecText(par->valStr);
}

QString CParValuePath::GetParTextValue(int ipa)
{
    if (!m_db.IsLoaded())
        return {};
    DBPARS* par = m_db.GetParByIpa(ipa);
    QString t;
    if (!par || !FormatParValue(par, t, valuekind::Value, false))
        return {};
    return t;
}

void CParValuePath::RefreshParTexts()
{
    CZelRecordset_DBPARS& table = m_db.GetParTable(m_db.IsMainParTable());
    QString t;
    for (DBPARS& p : table) {
        FormatParValue(&p, t, valuekind::Value, true);
        FormatParValue(&p, t, valuekind::Default, true);
    }
}

cellcompare::State CParValuePath::GetParCompareState(int row, int column)
{
    if (column != gridcol::Value && column != gridcol::Default)
        return cellcompare::Plain;
    DBPARS* par = m_db.GetVisibleParAt(row);
    if (!par)
        return cellcompare::Plain;
    if (column == gridcol::Value)
        return par->command || IsParInSync(par->ipa) ? cellcompare::Plain : cellcompare::NotInSync;
    if (par->var)
        return cellcompare::Plain;
    if (par->command)
        return cellcompare::Command;
    const DBRECIPEITEM* item = shownRecipeItem(par->ipa);
    // A recipe item is compared by its value, but for texts: a number item
    // read from a file has no text where the parameter has no display format.
    const bool byText = item ? par->typePar == PT_STRINGEX : !valuepath::IsListType(par->typePar);
    if (byText) {
        const QString other = item ? item->text : RecText(par->defValStr);
        return RecTextView(par->valStr) != other ? cellcompare::NotDefault : cellcompare::Plain;
    }
    const double other = item ? item->value : par->defVal;
    return par->val != other ? cellcompare::NotDefault : cellcompare::Plain;
}
