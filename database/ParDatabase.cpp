// The database object: tables, lookups, access by table tag, variables,
// protocol addresses and the reset. Loading, template tables, options, trees,
// recipes, the configuration writer and password texts live in their own files.
#include "database/ParDatabase.h"

#include "platform/ProgramError.h"
#include "platform/Trace.h"

#include <charconv>

namespace {

// Keeps the records of one device template in memory and answers lookups on them by row, ipa,
// name, alias or table tag. Parameters exist in two tables, and m_primaryCurrent picks the one
// used by calls that name none. A load runs BeginLoad, then PlaceParRecord for the records, then
// BuildSecondaryTable, which copies the table, links the twins and completes the hash caches and
// the alias map. Later edits through SetFieldValue keep copies and indexes in step. Protocol
// addresses are filed apart from the records until SelectProtocol writes them into both tables.
const QString kTagPar = QStringLiteral("PAR");

// Protocol names are filed in upper case, and Modbus TCP shares the Modbus
// definition (the same register map over another transport).
QString normalizedProtocol(const QString& protocol)
{
    // Filing and searching both pass through here, so spellings meet: "ModbusTcp" becomes
    // "MODBUSTCP" and then "MODBUS", the same as "Modbus".
    QString name = protocol.toUpper();
    if (name == QLatin1String("MODBUSTCP"))
        name = QStringLiteral("MODBUS");
    return name;
}

bool isBlank(char c)
{
    // The range covers codes 9 to 13: tab, line feed, vertical tab, form feed and carriage return.
    // Bytes of a multi-byte UTF-8 character fall outside it whether char is signed or not.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

// ---------------------------------------------------------------- lifecycle

CParDatabase::CParDatabase()
{
    // The record tables bind their descriptors when they are constructed.
    m_tableMap.insert(QStringLiteral("ENUM"), &m_enumTable);
    // The map stores addresses of members, which stay right because the object cannot be copied.
    // "PAR" is left out, since its table depends on the current-table switch; the tag functions
    // test for it first.
    m_tableMap.insert(QStringLiteral("CMD"), &m_cmdTable);
    m_tableMap.insert(QStringLiteral("ALA"), &m_alarmTable);
    m_tableMap.insert(QStringLiteral("MENU"), &m_menuTable);
    m_tableMap.insert(QStringLiteral("PAGE"), &m_pageTable);
    m_tableMap.insert(QStringLiteral("OPT"), &m_optTable);
    m_tableMap.insert(QStringLiteral("PAROPT"), &m_parOptTable);
    m_tableMap.insert(QStringLiteral("SEQ"), &m_seqTable);
    m_tableMap.insert(QStringLiteral("MENUPOS"), &m_menuPosTable);
    m_tableMap.insert(QStringLiteral("SYSCMD"), &m_sysCmdTable);
    m_tableMap.insert(QStringLiteral("PASSW"), &m_passwordTable);
    // Marks both caches complete for zero rows, so the first PlaceParRecord can append to them
    // without a build.
    FinishCaches();
}

CParDatabase::~CParDatabase()
{
    // The tree nodes hang on raw pointers and no member destructor would free them.
    Clear();
}

// Works with its own stack of sibling lists, so neither depth nor list length uses call stack. For
// a root A with child B and sibling C, it stacks B, deletes A, deletes C, then takes B from the
// stack. The root is set to null at once, so a null or already freed tree is harmless.
void CParDatabase::FreeMenuTree(MenuTreeNode*& root)
{
    std::vector<MenuTreeNode*> pending;
    if (root)
        pending.push_back(root);
    root = nullptr;
    while (!pending.empty()) {
        MenuTreeNode* node = pending.back();
        pending.pop_back();
        while (node) {
            if (node->firstChild)
                pending.push_back(node->firstChild);
            // Must be read before the delete, as the link lives in the node.
            MenuTreeNode* next = node->next;
            delete node;
            node = next;
        }
    }
}

// The template path is left alone, which lets BeginLoad set it before calling here.
void CParDatabase::Clear()
{
    FreeMenuTree(m_menuTree);
    FreeMenuTree(m_pageTree);
    m_parAttributes.clear();
    m_protocolDefs.clear();

    // The visible list points into the parameter table: it goes with it.
    m_visibleList.clear();
    m_parTable.RemoveAll();
    m_parTable2.RemoveAll();
    m_enumTable.RemoveAll();
    m_cmdTable.RemoveAll();
    m_alarmTable.RemoveAll();
    m_menuTable.RemoveAll();
    m_pageTable.RemoveAll();
    m_sysCmdTable.RemoveAll();
    m_seqTable.RemoveAll();
    m_menuPosTable.RemoveAll();
    m_parOptTable.RemoveAll();
    m_optTable.RemoveAll();
    m_passwordTable.RemoveAll();

    // Destroys the recipes themselves, so pointers obtained from GetRecipeAt end here.
    m_recipes.clear();

    m_aliasMap.clear();
    m_templateVars.clear();
    m_configVars.clear();
    m_temporaryVars.clear();
    m_note.clear();
    m_deviceInfo = DEVICEINFO {};

    m_currentMenuId = 0;
    m_accessLevel = 0;
    m_rememberedMenuId = 0;
    m_lastMenuId = 0;

    // Every option goes back to its default, including those the old design
    // kept: a template without an options section must not inherit the
    // previous template's (variables read from element text, for one).
    m_options = TemplateOptions {};

    FinishCaches(); // empty tables: complete, empty caches
}

void CParDatabase::Unload()
{
    // The flag drops first, so IsLoaded already answers false while the tables are being emptied.
    m_loaded = false;
    m_visibleList.clear();
    Clear();
}

// The database counts as not loaded from here until SetLoaded(true) is called.
void CParDatabase::BeginLoad(const QString& templatePath)
{
    m_loaded = false;
    m_templatePath = templatePath;
    m_visibleList.clear();
    Clear();
}

// ---------------------------------------------------------------- rows

int CParDatabase::GetParCount(bool all) const
{
    // The two counts have different sources: all rows of the current table, or the visible list,
    // whatever table is current.
    if (all)
        return GetParTable(IsMainParTable()).GetCount();
    return int(m_visibleList.size());
}

// The same row number can give the primary or the secondary record, depending on the current-table
// switch.
DBPARS* CParDatabase::GetParAt(int row)
{
    return CurrentParTable().GetAt(row);
}

DBPARS* CParDatabase::GetVisibleParAt(int i)
{
    // i is a position in the visible list, not a table row. The lower bound is tested before the
    // cast, because -1 as size_t would be a huge index.
    return (i >= 0 && i < int(m_visibleList.size())) ? m_visibleList[size_t(i)] : nullptr;
}

// Hands out a copy, so the caller's record outlives a later Clear. On false, out is untouched.
bool CParDatabase::GetEnumAt(int i, DBENUM& out) const
{
    const DBENUM* rec = m_enumTable.GetAt(i);
    if (!rec)
        return false;
    out = *rec;
    return true;
}

bool CParDatabase::GetCommandAt(int i, DBENUM& out) const
{
    const DBENUM* rec = m_cmdTable.GetAt(i);
    if (!rec)
        return false;
    out = *rec;
    return true;
}

DBRECIPE* CParDatabase::GetRecipeAt(int i)
{
    // The list keeps ownership; the caller must not delete the recipe.
    return (i >= 0 && i < int(m_recipes.size())) ? m_recipes[size_t(i)].get() : nullptr;
}

QString CParDatabase::GetAlarmText(int code) const
{
    for (const DBALARM& a : m_alarmTable) {
        if (a.code == code)
            return RecText(a.descr);
    }
    // An unknown code gives the same empty text as an alarm without a description. Of several
    // alarms with one code, the first row answers.
    return QString();
}

DBMENU* CParDatabase::FindMenu(int mid)
{
    for (DBMENU& m : m_menuTable) {
        if (m.mid == mid)
            return &m;
    }
    return nullptr;
}

DBPAGE* CParDatabase::FindPage(int pid)
{
    for (DBPAGE& p : m_pageTable) {
        if (p.pid == pid)
            return &p;
    }
    return nullptr;
}

DBPAGE* CParDatabase::FindPageBySource(const QString& source)
{
    for (DBPAGE& p : m_pageTable) {
        if (RecTextView(p.source).compare(source, Qt::CaseInsensitive) == 0)
            return &p;
    }
    return nullptr;
}

// Gives the lowest page id, not the id of the first row: pids 7, 3, 5 give 3. An empty table gives
// -1.
int CParDatabase::GetFirstPageId() const
{
    if (m_pageTable.empty())
        return -1;
    int first = m_pageTable[0].pid;
    for (const DBPAGE& p : m_pageTable)
        first = std::min(first, int(p.pid));
    return first;
}

DBSYSCMD* CParDatabase::FindSysCmd(const QString& name)
{
    for (DBSYSCMD& c : m_sysCmdTable) {
        if (RecTextView(c.name).compare(name, Qt::CaseInsensitive) == 0)
            return &c;
    }
    return nullptr;
}

DBPARS* CParDatabase::FindVisiblePar(int ipa)
{
    for (DBPARS* p : m_visibleList) {
        if (p && p->ipa == ipa)
            return p;
    }
    return nullptr;
}

// ---------------------------------------------------------------- caches and lookups

void CParDatabase::ParCache::clear()
{
    rowByIpa.clear();
    rowByName.clear();
    ipaValid = false;
    nameValid = false;
    rows = 0;
}

// Replaces the whole index of one table. It has to run again whenever an ipa or a name changes in
// place, because the row count the lookups check does not show such a change.
void CParDatabase::BuildCache(bool primary)
{
    const CZelRecordset_DBPARS& table = GetParTable(primary);
    ParCache& cache = m_cache[primary ? 0 : 1];
    cache.clear();
    cache.rowByIpa.reserve(table.size());
    cache.rowByName.reserve(table.size());
    for (int row = 0; row < table.size(); ++row) {
        const DBPARS& rec = table[row];
        // The first record of a key wins, as the scans it replaces found it first.
        if (!cache.rowByIpa.contains(rec.ipa))
            cache.rowByIpa.insert(rec.ipa, row);
        // NameRow folds its search text the same way. "Speed" in row 2 and "SPEED" in row 5 share
        // the key "speed", which keeps row 2.
        QString key = RecTextView(rec.name).toString().toCaseFolded();
        if (!cache.rowByName.contains(key))
            cache.rowByName.insert(std::move(key), row);
    }
    cache.rows = table.size();
    cache.ipaValid = true;
    cache.nameValid = true;
}

// The two tables are indexed separately, because an edit made while the secondary table is current
// changes that table alone.
void CParDatabase::FinishCaches()
{
    BuildCache(true);
    BuildCache(false);
}

void CParDatabase::RebuildAliasMap()
{
    m_aliasMap.clear();
    // Unlike the caches, insert overwrites, so the last record with an alias wins. Keys are
    // upper-cased to match the search in GetIpaByName.
    for (const DBPARS& rec : m_parTable) {
        // An empty alias must stay out, or a lookup of an empty name would find some parameter.
        if (rec.alias[0] != 0)
            m_aliasMap.insert(RecTextView(rec.alias).toString().toUpper(), rec.ipa);
    }
}

// Twins can be set only after the copy has its final size, since they are addresses of its rows.
// Names also become indexed here, after PlaceParRecord left them to scans.
void CParDatabase::BuildSecondaryTable()
{
    m_parTable2.AssignFrom(m_parTable);
    for (int row = 0; row < m_parTable.size(); ++row) {
        // The copied record brought along the primary's twin value; a copy has no twin of its own.
        m_parTable2[row].twin = nullptr;
        m_parTable[row].twin = &m_parTable2[row];
    }
    FinishCaches();
    RebuildAliasMap();
}

int CParDatabase::PlaceParRecord(const DBPARS& rec)
{
    ParCache& cache = m_cache[0];
    // During a normal load this test passes, because the appends below keep the cache in step. It
    // rebuilds when rows were added or removed by another route.
    if (!cache.ipaValid || cache.rows != m_parTable.size())
        BuildCache(true);
    const int row = IpaRow(0, rec.ipa);
    if (row >= 0) {
        m_parTable[row] = rec;
    } else {
        const int added = m_parTable.Add(rec);
        cache.rowByIpa.insert(rec.ipa, added);
        // Without the new count, the next call would take the cache for outdated and rebuild it
        // for each appended record.
        cache.rows = m_parTable.size();
    }
    // Names are indexed when the load is finished; until then lookups scan.
    cache.nameValid = false;
    // With ipas 10, 20, 30 in rows 0 to 2, placing 20 overwrites and answers 1, while placing 40
    // appends and answers 3.
    return row >= 0 ? row : m_parTable.size() - 1;
}

// Callers resolve once and use the result for both the search and the access, so a table switch in
// between cannot pair a row of one table with the other.
int CParDatabase::ResolveTable(int table) const
{
    switch (table) {
    case CurrentTable:
        return IsMainParTable() ? 0 : 1;
    case PrimaryTable:
        return 0;
    case SecondaryTable:
        return 1;
    default:
        return -1;
    }
}

// A cached row is checked against the record before it is returned, with a scan if they disagree.
// A miss is believed without a scan, so a record whose ipa was changed in place stays unknown
// under the new ipa until BuildCache has run.
int CParDatabase::IpaRow(int tableIndex, int ipa) const
{
    const CZelRecordset_DBPARS& table = GetParTable(tableIndex == 0);
    const ParCache& cache = m_cache[tableIndex];
    if (cache.ipaValid && cache.rows == table.size()) {
        const int row = cache.rowByIpa.value(ipa, -1);
        if (row < 0)
            return -1;
        if (row < table.size() && table[row].ipa == ipa)
            return row;
        // A record changed under the cache: fall through to a scan.
    }
    for (int row = 0; row < table.size(); ++row) {
        if (table[row].ipa == ipa)
            return row;
    }
    return -1;
}

// Follows the same scheme as IpaRow. While a load is placing records, nameValid is false and each
// call scans the table.
int CParDatabase::NameRow(int tableIndex, const QString& name) const
{
    const CZelRecordset_DBPARS& table = GetParTable(tableIndex == 0);
    const ParCache& cache = m_cache[tableIndex];
    if (cache.nameValid && cache.rows == table.size()) {
        const int row = cache.rowByName.value(name.toCaseFolded(), -1);
        if (row < 0)
            return -1;
        if (row < table.size() && RecTextView(table[row].name).compare(name, Qt::CaseInsensitive) == 0)
            return row;
    }
    for (int row = 0; row < table.size(); ++row) {
        if (RecTextView(table[row].name).compare(name, Qt::CaseInsensitive) == 0)
            return row;
    }
    return -1;
}

// The pointer leads straight into the table, so writing through it bypasses the twin copy and the
// caches.
DBPARS* CParDatabase::GetParByIpa(int ipa, int table)
{
    const int t = ResolveTable(table);
    if (t < 0)
        return nullptr;
    const int row = IpaRow(t, ipa);
    return row >= 0 ? &GetParTable(t == 0)[row] : nullptr;
}

int CParDatabase::GetParIndexByIpa(int ipa, int table) const
{
    const int t = ResolveTable(table);
    return t < 0 ? -1 : IpaRow(t, ipa);
}

DBPARS* CParDatabase::FindParByName(const QString& name, int table)
{
    const int t = ResolveTable(table);
    if (t < 0)
        return nullptr;
    const int row = NameRow(t, name);
    return row >= 0 ? &GetParTable(t == 0)[row] : nullptr;
}

// Short descriptions have no index: this scans the current table, and the first match wins.
DBPARS* CParDatabase::FindParByShortDescr(const QString& text)
{
    for (DBPARS& rec : CurrentParTable()) {
        if (RecTextView(rec.shortDescr).compare(text, Qt::CaseInsensitive) == 0)
            return &rec;
    }
    return nullptr;
}

int CParDatabase::GetIpaByName(const QString& name) const
{
    // An alias beats a parameter whose real name is the same text. The map is built from the
    // primary table even when the secondary one is current.
    const auto it = m_aliasMap.constFind(name.toUpper());
    if (it != m_aliasMap.constEnd())
        return it.value();
    const int t = ResolveTable(CurrentTable);
    const int row = NameRow(t, name);
    return row >= 0 ? GetParTable(t == 0)[row].ipa : -1;
}

void CParDatabase::SelectParTable(bool primary)
{
    // Relaxed order suffices for the switch itself, but it publishes no record data to other
    // threads; that needs the callers' lock.
    m_primaryCurrent.store(primary, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- access by table tag

CZelRecordset* CParDatabase::TableByTag(const QString& tag)
{
    if (tag == kTagPar)
        return &CurrentParTable();
    return m_tableMap.value(tag, nullptr);
}

int CParDatabase::GetRecNum(const QString& tag) const
{
    if (tag == kTagPar)
        return GetParCount(true);
    const CZelRecordset* table = m_tableMap.value(tag, nullptr);
    // An unknown tag answers 0, just like an empty table.
    return table ? table->GetCount() : 0;
}

bool CParDatabase::SetRecNum(const QString& tag, int n)
{
    if (tag == kTagPar) {
        // Twins, caches, the visible list and the views point into the
        // parameter table; resizing it would leave them dangling.
        TraceF(TraceParDb, QStringLiteral("SetRecNum refused for PAR (%1 rows asked)"), n);
        return false;
    }
    CZelRecordset* table = m_tableMap.value(tag, nullptr);
    if (!table)
        return false;
    if (!table->SetSize(n)) {
        TraceF(TraceParDb, QStringLiteral("SetRecNum refused for %1: %2 rows"), tag, n);
        return false;
    }
    return true;
}

namespace {

// Script field names of the parameter table that differ from the record's.
QString parFieldName(const QString& field, const DBPARS* rec)
{
    // The script names "format", "min" and "max" stand for the record fields form, pmin and pmax.
    if (field == QLatin1String("format"))
        return QStringLiteral("form");
    if (field == QLatin1String("min"))
        return QStringLiteral("pmin");
    if (field == QLatin1String("max"))
        return QStringLiteral("pmax");
    // A stringex parameter's value is its text.
    if (rec && rec->typePar == PT_STRINGEX) {
        if (field == QLatin1String("val"))
            return QStringLiteral("valStr");
        if (field == QLatin1String("defVal"))
            return QStringLiteral("defValStr");
    }
    return field;
}

QString fieldNameForTag(const QString& tag, const QString& field)
{
    if (tag == QLatin1String("ENUM") && field == QLatin1String("id"))
        return QStringLiteral("eid");
    return field;
}

} // namespace

Variant CParDatabase::GetFieldValue(const QString& tag, const QString& field, int row)
{
    if (tag == kTagPar) {
        CZelRecordset_DBPARS& table = CurrentParTable();
        // The record is fetched before the field name is translated, because "val" and "defVal"
        // depend on its type. A bad row or unknown tag gives an empty Variant.
        const DBPARS* rec = table.GetAt(row);
        if (!rec)
            return Variant();
        return table.GetValue(row, parFieldName(field, rec));
    }
    CZelRecordset* table = m_tableMap.value(tag, nullptr);
    return table ? table->GetValue(row, fieldNameForTag(tag, field)) : Variant();
}

bool CParDatabase::SetFieldValue(const QString& tag, const QString& field, int row, const Variant& value)
{
    if (tag != kTagPar) {
        CZelRecordset* table = m_tableMap.value(tag, nullptr);
        return table && table->SetValue(row, fieldNameForTag(tag, field), value);
    }
    const bool primary = IsMainParTable();
    CZelRecordset_DBPARS& table = CurrentParTable();
    DBPARS* rec = table.GetAt(row);
    if (!rec)
        return false;
    // One field descriptor serves both tables, so the twin write hits the same field as the
    // primary write.
    const tagFIELDDEF* fdef = table.FindField(parFieldName(field, rec));
    // Taken before the write, which may change the ipa itself. When ipa 100 becomes 200, the
    // secondary copy is still filed under 100 and must be sought there.
    const int oldIpa = rec->ipa;
    if (!table.SetValue(row, fdef, value))
        return false;
    // The copying goes one way: with the secondary table current, the primary record keeps its
    // value.
    if (primary) {
        // The secondary copy follows the primary so that background readers
        // see the same record.
        int twinRow = m_parTable2.RowOf(rec->twin);
        // Covers a twin pointer that leads to no row of the secondary table.
        if (twinRow < 0)
            twinRow = IpaRow(1, oldIpa);
        if (twinRow >= 0 && m_parTable2.SetValue(twinRow, fdef, value))
            AfterParFieldChanged(false, fdef);
    }
    AfterParFieldChanged(primary, fdef);
    return true;
}

// field must not be null. Other fields need no work here, as neither index holds them.
void CParDatabase::AfterParFieldChanged(bool primary, const tagFIELDDEF* field)
{
    const QStringView name(field->name);
    if (name == u"ipa" || name == u"name")
        BuildCache(primary);
    // The alias map stores ipas as its values, so a changed ipa outdates it as much as a changed
    // alias does.
    if (primary && (name == u"ipa" || name == u"alias"))
        RebuildAliasMap();
}

int CParDatabase::FindRecord(const QString& tag, const QString& field, const Variant& value, int start)
{
    if (tag == kTagPar)
        return CurrentParTable().FindValue(parFieldName(field, nullptr), value, start);
    CZelRecordset* table = m_tableMap.value(tag, nullptr);
    return table ? table->FindValue(fieldNameForTag(tag, field), value, start) : -1;
}

// ---------------------------------------------------------------- variables

QString CParDatabase::GetVar(const QString& name) const
{
    // The first map holding the name wins, so a template variable hides a configuration or
    // temporary one of the same name.
    for (const QMap<QString, QString>* map : { &m_templateVars, &m_configVars, &m_temporaryVars }) {
        const auto it = map->constFind(name);
        if (it != map->constEnd())
            return it.value();
    }
    return QString();
}

bool CParDatabase::SetVar(const QString& name, const Variant& value)
{
    QString text;
    // The text is made before the variable is looked up, so a value that does not convert changes
    // nothing.
    if (value.vt() == VT_BSTR) {
        text = value.bstr();
    } else {
        Variant converted;
        if (!value.changeType(VT_BSTR, converted))
            return false;
        text = converted.bstr();
    }
    for (QMap<QString, QString>* map : { &m_configVars, &m_temporaryVars }) {
        const auto it = map->find(name);
        if (it != map->end()) {
            it.value() = text;
            return true;
        }
    }
    return false;
}

// An existing variable in the chosen map keeps its value and still answers true; a new one starts
// as "0".
bool CParDatabase::CreateVar(const QString& name, bool permanent)
{
    if (name.isEmpty())
        return false;
    QMap<QString, QString>& map = permanent ? m_configVars : m_temporaryVars;
    if (!map.contains(name))
        map.insert(name, QStringLiteral("0"));
    return true;
}

bool CParDatabase::DeleteVar(const QString& name)
{
    // The second removal runs only if the first found nothing. A name present in both maps loses
    // its configuration variable first, and a second call removes the temporary one.
    return m_configVars.remove(name) > 0 || m_temporaryVars.remove(name) > 0;
}

// ---------------------------------------------------------------- per-parameter attributes

QString CParDatabase::GetOptionAttr(int ipa, const QString& attribute) const
{
    const auto it = m_parAttributes.constFind(ipa);
    if (it == m_parAttributes.constEnd())
        return QString();
    // A missing attribute and an ipa without attributes both give an empty text; GetParAttributes
    // tells the second case apart by null.
    return it->value(attribute);
}

void CParDatabase::SetParAttributes(int ipa, QHash<QString, QString> attributes)
{
    m_parAttributes.insert(ipa, std::move(attributes));
}

// The pointer leads into the hash and should not be kept across SetParAttributes or Clear.
const QHash<QString, QString>* CParDatabase::GetParAttributes(int ipa) const
{
    const auto it = m_parAttributes.constFind(ipa);
    return it == m_parAttributes.constEnd() ? nullptr : &it.value();
}

// ---------------------------------------------------------------- block transfers

bool CParDatabase::IsAggregablePar(const DBPARS* rec)
{
    if (!rec) {
        ProgramError("ParDatabase", 5278, QStringLiteral("IsAggregablePar: no record"));
        return false;
    }
    if (!rec->aggregable)
        return false;
    // This is a list of exclusions: a drive type not named here counts as aggregable once the
    // record's flag is set.
    switch (rec->typeTarg) {
    case PT_VIRTUAL:
    case PT_DIGITALINPUT:
    case PT_DIGITALOUTPUT:
    case PT_ANALOGOUTPUT:
    case PT_SELECTOR:
    case PT_CKSELECTOR:
        return false;
    default:
        return true;
    }
}

int CParDatabase::AggregableEventIndex(const QString& event)
{
    // The order must match enum AggregableEvent, because the position is the index into
    // aggregableEvents: "onbeforewrite" gives 2, AGG_ONBEFOREWRITE. The comparison is exact, so
    // names must come in lower case.
    static const char* const names[AGG_EVENT_COUNT]
        = { "onbeforeread", "onafterread", "onbeforewrite", "onafterwrite", "ongetmin", "ongetmax" };
    for (int i = 0; i < AGG_EVENT_COUNT; ++i) {
        if (event == QLatin1String(names[i]))
            return i;
    }
    return -1;
}

bool CParDatabase::IsAggregableEvent(const QString& event, const QString& handler) const
{
    const int i = AggregableEventIndex(event);
    return i >= 0 && m_options.aggregableEvents[size_t(i)].contains(handler);
}

// ---------------------------------------------------------------- protocol addresses

void CParDatabase::AddProtocolAddress(
    const QString& protocol, const QString& mode, int ipa, const CCommAddr& addr)
{
    const QString name = normalizedProtocol(protocol);
    for (PROTOCOLDEF& def : m_protocolDefs) {
        // Both empty counts as equal, whether the text was absent or given empty.
        if (def.name == name && def.mode == mode) {
            // A second address for the same ipa replaces the first.
            def.addresses.insert(ipa, addr);
            return;
        }
    }
    PROTOCOLDEF def;
    def.name = name;
    def.mode = mode;
    def.addresses.insert(ipa, addr);
    // Growing the vector may move the definitions, so pointers from GetProtocolDefAt must not be
    // kept across this call.
    m_protocolDefs.push_back(std::move(def));
}

const PROTOCOLDEF* CParDatabase::GetProtocolDefAt(int i) const
{
    return (i >= 0 && i < int(m_protocolDefs.size())) ? &m_protocolDefs[size_t(i)] : nullptr;
}

// Keeps searching through the matching definitions until one lists the ipa. SelectProtocol
// differs: it takes the first matching definition and leaves records that it does not list at
// their default.
CCommAddr CParDatabase::GetCommAddr(
    int ipa, const QString& protocol, const std::optional<QString>& mode) const
{
    const QString name = normalizedProtocol(protocol);
    for (const PROTOCOLDEF& def : m_protocolDefs) {
        if (def.name.compare(name, Qt::CaseInsensitive) != 0 || (mode && def.mode != *mode))
            continue;
        const auto it = def.addresses.constFind(ipa);
        if (it != def.addresses.constEnd())
            return it.value();
    }
    return CCommAddr::ForIpa(ipa);
}

const PROTOCOLDEF* CParDatabase::MatchProtocol(
    const QString& protocol, const std::optional<QString>& mode) const
{
    const QString name = normalizedProtocol(protocol);
    for (const PROTOCOLDEF& def : m_protocolDefs) {
        // Definitions are tried in the order they were created, which decides the result when no
        // mode is given.
        if (def.name.compare(name, Qt::CaseInsensitive) == 0 && (!mode || def.mode == *mode))
            return &def;
    }
    return nullptr;
}

// Records are changed even when the answer is false, since the reset to default addresses happens
// either way.
bool CParDatabase::SelectProtocol(const QString& protocol, const std::optional<QString>& mode)
{
    // Every record starts from its default address, so that nothing of a
    // protocol selected before survives. Both tables: the background readers
    // address the drive through the secondary records.
    const PROTOCOLDEF* def = MatchProtocol(protocol, mode);
    for (CZelRecordset_DBPARS* table : { &m_parTable, &m_parTable2 }) {
        for (DBPARS& rec : *table) {
            rec.commAddr = CCommAddr::ForIpa(rec.ipa);
            if (!def)
                continue;
            const auto it = def->addresses.constFind(rec.ipa);
            if (it != def->addresses.constEnd())
                rec.commAddr = it.value();
        }
    }
    TraceF(TraceParDb, QStringLiteral("SelectProtocol %1 %2: %3"), protocol,
        mode.value_or(QStringLiteral("*")),
        def ? QStringLiteral("selected") : QStringLiteral("no definition, default addresses"));
    return def != nullptr;
}

// ---------------------------------------------------------------- text tests

bool CParDatabase::IsWholeDouble(const QString& text)
{
    // from_chars reads char data and ignores the locale, so the decimal sign is a point: "1,5"
    // stops at the comma and fails.
    const QByteArray bytes = text.toUtf8();
    const char* p = bytes.constData();
    const char* end = p + bytes.size();
    while (p < end && isBlank(*p))
        ++p;
    // from_chars takes no leading '+', which the C reading accepts.
    if (p < end && *p == '+' && p + 1 < end && p[1] != '-' && p[1] != '+')
        ++p;
    // Catches empty and all-blank text. Leading blanks are allowed, trailing ones are not: " +1.5"
    // passes and "1.5 " fails, because the reading must end at the last byte.
    if (p == end)
        return false;
    double value = 0;
    const auto result = std::from_chars(p, end, value, std::chars_format::general);
    // Out of range still consumes the text, as the C reading does.
    return (result.ec == std::errc() || result.ec == std::errc::result_out_of_range) && result.ptr == end;
}

// Tests the form and not the size: a digit string too long for an int still passes, so the caller
// has to watch the range when converting.
bool CParDatabase::IsWholeInt(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    const qsizetype digits = i;
    while (i < n && text[i] >= u'0' && text[i] <= u'9')
        ++i;
    // At least one digit must follow the sign, and nothing may follow the digits. "-12" has digits
    // = 1 and i = n = 3 and passes; "+" ends with i = digits and fails.
    return i > digits && i == n;
}
