/*
 * Serves the parameter grid: cell texts, integers, value lists and edit kinds, plus sorting,
 * selection and the data for drag and copy. Records come from the database, while formatting,
 * editing, comparing and polling go through CDocComm, which may be absent. The value tables must
 * be built after a load before enumerated cells find their texts, and Reset drops them together
 * with the selection. The selection is kept twice, as one parameter pointer and as a list of row
 * numbers, and the two are updated separately. Each drag payload carries the load generation,
 * which a later drop compares with the current one.
 */
#include "document/GridData.h"

#include "document/DocComm.h"
#include "document/GlobalEnums.h"
#include "document/QVNomiraDoc.h"
#include "document/ValuePath.h"
#include "platform/ProgramError.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

constexpr char kSource[] = "QV-NomiraDoc";
// What a password-string parameter shows wherever its text would leave the
// program (clipboard, drag data).
constexpr char16_t kMaskedText[] = u"********";

// Load generations are unique within the process, whatever document made
// them, so data from one database can never be taken for another's.
quint64 nextGeneration()
{
    // One atomic counter serves every document in the process, so two documents cannot draw the
    // same number even from different threads. The increment comes first, so the first generation
    // is 1.
    static std::atomic<quint64> counter { 0 };
    return ++counter;
}

bool isEnumerated(const DBPARS& par)
{
    // From this number upward the type is itself the id of a value list: GetParEnum passes typePar
    // straight to GetEnumTable.
    return par.typePar >= valuepath::kFirstEnumType;
}

bool isPasswordString(const DBPARS& par)
{
    return par.passwordIpa != -1;
}

// Text for an XML attribute value: markup characters and the white space that
// attribute normalisation would eat become references; other control
// characters, which XML 1.0 cannot carry at all, are dropped.
QString xmlAttr(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case u'\'':
            out += QLatin1String("&apos;");
            break;
        case u'\t':
            out += QLatin1String("&#9;");
            break;
        case u'\n':
            out += QLatin1String("&#10;");
            break;
        case u'\r':
            out += QLatin1String("&#13;");
            break;
        default:
            // Surrogate halves pass this test one by one, so a character beyond the 16-bit range
            // comes out whole.
            if (c.unicode() >= 0x20 && c.unicode() != 0xFFFE && c.unicode() != 0xFFFF)
                out += c;
        }
    }
    return out;
}

// The ipa a reference names: the decimal integer at the start of `digits`
// (none: 0), as the templates were written for. Empty when it does not fit.
std::optional<int> referenceIpa(QStringView digits)
{
    // Parsing stops at the first character that is not a digit: "12ab" gives 12, "-5" gives -5 and
    // "ab" gives 0.
    qsizetype i = 0;
    bool negative = false;
    if (i < digits.size() && (digits[i] == u'-' || digits[i] == u'+')) {
        negative = digits[i] == u'-';
        ++i;
    }
    qint64 value = 0;
    for (; i < digits.size() && digits[i] >= u'0' && digits[i] <= u'9'; ++i) {
        value = value * 10 + (digits[i].unicode() - u'0');
        // Checking after each digit stops the 64-bit sum long before it could overflow. The sign
        // is applied later, so the magnitude alone counts: 2147483648 is refused with a minus sign
        // as well.
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return int(negative ? -value : value);
}

bool isReference(const QString& text)
{
    // With "$P12$" the callers take mid(2, 2), which is "12". The shortest accepted form, "$P$",
    // leaves no digits and so names ipa 0.
    return text.size() >= 3 && text.startsWith(QLatin1String("$P")) && text.endsWith(u'$');
}

} // namespace

// ---------------------------------------------------------------- payload

QByteArray GridDragData::Encode() const
{
    QJsonArray list;
    for (int ipa : ipas)
        list.append(ipa);
    QJsonObject o;
    o.insert(QStringLiteral("pid"), pid);
    // Above 2^53 a double loses digits: the generation travels as text.
    o.insert(QStringLiteral("generation"), QString::number(generation));
    o.insert(QStringLiteral("deviceid"), deviceId);
    o.insert(QStringLiteral("ipas"), list);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Fills a local object and moves it to out at the very end, so a refused payload leaves the
// caller's object as it was. The keys and their JSON types must match what Encode writes.
bool GridDragData::Decode(const QByteArray& bytes, GridDragData& out)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    const QJsonValue pid = o.value(QLatin1String("pid"));
    const QJsonValue generation = o.value(QLatin1String("generation"));
    const QJsonValue device = o.value(QLatin1String("deviceid"));
    const QJsonValue ipas = o.value(QLatin1String("ipas"));
    if (!pid.isDouble() || !generation.isString() || !device.isString() || !ipas.isArray())
        return false;
    bool ok = false;
    GridDragData d;
    d.generation = generation.toString().toULongLong(&ok);
    if (!ok)
        return false;
    // A number that is no whole 64-bit integer becomes -1 here instead of failing the decode; the
    // pid comparison in GetDroppedPars then decides.
    d.pid = pid.toInteger(-1);
    d.deviceId = device.toString();
    for (const QJsonValue v : ipas.toArray()) {
        if (!v.isDouble())
            return false;
        const double ipa = v.toDouble();
        // JSON numbers arrive as doubles. A fraction such as 3.5 is refused rather than cut, and
        // the range is tested before the cast because converting a double beyond int is undefined.
        if (ipa != std::floor(ipa) || ipa < std::numeric_limits<int>::min()
            || ipa > std::numeric_limits<int>::max())
            return false;
        d.ipas.push_back(int(ipa));
    }
    out = std::move(d);
    return true;
}

// ---------------------------------------------------------------- lifecycle

CDocGridData::CDocGridData(CParDatabase& db, CDocComm& comm, IDocGridHost& host)
    : m_db(db)
    , m_host(host)
    , m_comm(&comm)
    , m_generation(nextGeneration())
{ }

// Without a CDocComm the grid can still be browsed: the methods that need one test m_comm first
// and answer with blank text, "not editable" or NotTaken.
CDocGridData::CDocGridData(CParDatabase& db, IDocGridHost& host)
    : m_db(db)
    , m_host(host)
    , m_generation(nextGeneration())
{ }

// As GetCellText uses it, kind 0 is the current value, 1 the minimum, 2 the maximum and 3 the
// default. The text is cleared first so that a caller without a CDocComm gets a blank, not its old
// content.
void CDocGridData::formatValue(DBPARS* par, QString& text, int kind, bool useRecipe)
{
    text.clear();
    if (m_comm)
        m_comm->FormatParValue(par, text, kind, useRecipe);
}

CDocGridData::~CDocGridData() = default;

// m_selectedPar is a raw pointer to a database record and must not outlive it. The new generation
// also means that drag data made earlier no longer matches by generation and can be accepted only
// through its device id.
void CDocGridData::Reset()
{
    m_selectedRows.clear();
    m_selectedPar = nullptr;
    m_headerByIpa = false;
    m_sortKeys[0] = m_sortKeys[1] = 0;
    FreeValueTables();
    m_generation = nextGeneration();
}

// Destroys the tables that GetEnumTable and GetCommandTable hand out as plain pointers, so a
// pointer obtained earlier must not be used after this call or after a rebuild.
void CDocGridData::FreeValueTables()
{
    m_enumTables.clear();
    m_commandTables.clear();
}

// Stops at the first failure: when the enum tables fail, the command tables stay empty. A false
// result can also leave a table partly filled, since nothing is rolled back.
bool CDocGridData::BuildValueTables()
{
    FreeValueTables();
    return BuildEnumTables() && BuildCommandTables();
}

bool CDocGridData::BuildEnumTables()
{
    m_enumTables.clear();
    for (int i = 0; i < m_db.GetEnumCount(); ++i) {
        DBENUM e {};
        if (!m_db.GetEnumAt(i, e))
            return false;
        // The index operator makes an empty slot for an id seen for the first time, and later
        // records with that id add to the same table. Records of one list therefore need not stand
        // next to each other.
        auto& table = m_enumTables[e.eid];
        if (!table)
            table = std::make_unique<CEnum>(nullptr, u"---");
        table->Add(e.val, RecText(e.str));
    }
    return true;
}

bool CDocGridData::BuildCommandTables()
{
    m_commandTables.clear();
    for (int i = 0; i < m_db.GetCommandCount(); ++i) {
        DBENUM c {};
        if (!m_db.GetCommandAt(i, c))
            return false;
        // Commands use the same record type as enums but have their own map, so a command list and
        // an enum list with equal ids stay apart.
        auto& table = m_commandTables[c.eid];
        if (!table)
            table = std::make_unique<CEnum>();
        table->Add(c.val, RecText(c.str));
    }
    return true;
}

// ---------------------------------------------------------------- value lists

const CEnum* CDocGridData::GetEnumTable(int eid) const
{
    const auto it = m_enumTables.find(eid);
    return it == m_enumTables.end() ? nullptr : it->second.get();
}

const CEnum* CDocGridData::GetCommandTable(int cid) const
{
    const auto it = m_commandTables.find(cid);
    return it == m_commandTables.end() ? nullptr : it->second.get();
}

// The order decides: a boolean gets Off/On even when it is a command, and a command is looked up
// by its type number among the command tables before the enum test. A missing table yields a
// shared empty list, so null means that the parameter has no value list at all.
const CEnum* CDocGridData::GetParEnum(const DBPARS* par) const
{
    if (!par)
        return nullptr;
    if (par->typePar == PT_BOOLEAN)
        return &g_OffOnEnum;
    if (par->command) {
        const CEnum* table = GetCommandTable(par->typePar);
        return table ? table : &g_CommandEnum;
    }
    if (isEnumerated(*par)) {
        const CEnum* table = GetEnumTable(par->typePar);
        return table ? table : &g_UndefinedEnum;
    }
    return nullptr;
}

// Works from the column kind and does not look for commands in the Type column; GetCellEnum does,
// and gives them g_CommandEnum there.
const CEnum* CDocGridData::GetEnumForPar(int kind, const DBPARS* par) const
{
    if (kind == gridcol::Type)
        return &g_DataTypeEnum;
    if (kind == gridcol::Value)
        return GetParEnum(par);
    return nullptr;
}

// ---------------------------------------------------------------- cells

int CDocGridData::GetRowCount()
{
    return m_db.GetParCount(false);
}

int CDocGridData::shownRecipeId() const
{
    const int id = m_db.GetCurrentMenuId();
    // Menu ids above 50000 stand for recipes: 50001 is returned as it is, while 50000 gives 0,
    // which callers read as "no recipe shown".
    return id > 50000 ? id : 0;
}

QString CDocGridData::unitText(const DBPARS& par, bool forClipboard)
{
    QString text = RecText(par.um);
    // This test has to come before ResolveParReference, which replaces the reference with the
    // formatted value; afterwards nothing tells which parameter the text came from. If "$P12$"
    // names a password string, the clipboard gets the mask instead.
    if (forClipboard && isReference(text)) {
        const auto ipa = referenceIpa(QStringView(text).mid(2, text.size() - 3));
        const DBPARS* target = ipa ? m_db.GetParByIpa(*ipa) : nullptr;
        if (target && isPasswordString(*target))
            return QString::fromUtf16(kMaskedText);
    }
    ResolveParReference(text);
    return text;
}

// Returns false for a column without a text of its own, such as Type, and then leaves the caller's
// text untouched.
bool CDocGridData::GetCellText(int row, int column, QString& text)
{
    DBPARS* par = parAt(row);
    if (!par)
        return false;
    switch (column) {
    case gridcol::Name:
        text = RecText(par->name);
        return true;
    case gridcol::Value:
        formatValue(par, text, 0, false);
        return true;
    case gridcol::Default:
        // A command has no default to show and a read-only parameter shows dashes. For the others,
        // the shown recipe is taken into account when there is one.
        if (par->command)
            text.clear();
        else if (par->var)
            text = QStringLiteral("---");
        else
            formatValue(par, text, 3, shownRecipeId() != 0);
        return true;
    case gridcol::Min:
        formatValue(par, text, 1, false);
        return true;
    case gridcol::Max:
        formatValue(par, text, 2, false);
        return true;
    case gridcol::Unit:
        text = unitText(*par, false);
        return true;
    case gridcol::Descr:
        text = RecText(par->descr);
        return true;
    case gridcol::Note:
        text = RecText(par->note);
        return true;
    case gridcol::ShortDescr:
        text = RecText(par->shortDescr);
        return true;
    case gridcol::Address:
        text = m_comm ? QString::number(m_comm->GetParDisplayAddress(par)) : QString();
        return true;
    default:
        return false;
    }
}

// Gives the integer behind a cell that shows a value list. False means that the cell has no such
// integer, and value is then left unchanged.
bool CDocGridData::GetCellValue(int row, int column, int& value)
{
    DBPARS* par = parAt(row);
    if (!par)
        return false;
    double v = 0;
    switch (column) {
    case gridcol::Type:
        value = par->typePar;
        return true;
    case gridcol::Value:
        v = par->val;
        break;
    case gridcol::Default: {
        v = par->defVal;
        // While a recipe is shown, its item replaces the default; a parameter the recipe does not
        // contain keeps its own default.
        if (const int recipe = shownRecipeId()) {
            if (const DBRECIPEITEM* item = m_db.FindRecipeItem(recipe, par->ipa))
                v = item->value;
        }
        break;
    }
    default:
        return false;
    }
    // Booleans are settled before the conversion below, so 0.5 counts as 1 instead of being
    // truncated to 0.
    if (par->typePar == PT_BOOLEAN) {
        value = v != 0 ? 1 : 0;
        return true;
    }
    // No value (the largest float) and anything else beyond an int has no
    // integer to show; converting it would be undefined.
    if (!std::isfinite(v) || v >= 2147483648.0 || v <= -2147483649.0)
        return false;
    // The cast truncates toward zero: 2.9 becomes 2 and -2.9 becomes -2. The lower limit above
    // lets -2147483648.5 through because it truncates to the smallest int.
    value = int(v);
    return true;
}

const CEnum* CDocGridData::GetCellEnum(int row, int column)
{
    const DBPARS* par = parAt(row);
    if (!par)
        return nullptr;
    switch (column) {
    case gridcol::Type:
        return par->command ? &g_CommandEnum : &g_DataTypeEnum;
    case gridcol::Value:
    case gridcol::Default:
        return GetParEnum(par);
    default:
        return nullptr;
    }
}

// The first match wins, so the order is a ranking: command, selector, boolean, enumerated, input
// page, plain text. A selector whose type is also enumerated is edited as a selector, for example.
int CDocGridData::GetCellEditType(int row, int column)
{
    const DBPARS* par = parAt(row);
    if (!par) {
        ProgramError(kSource, 2853, QStringLiteral("no parameter at row %1").arg(row));
        return gridedit::Text;
    }
    if (par->command)
        return column == gridcol::Value ? gridedit::Command : gridedit::Text;
    if (par->selector)
        return gridedit::Selector;
    if (par->typePar == PT_BOOLEAN)
        return gridedit::List;
    if (isEnumerated(*par))
        return m_db.GetComboEdit() ? gridedit::ComboText : gridedit::List;
    // An input page can replace typing altogether: only a parameter marked gridEditable may also
    // be typed into the cell.
    if (par->inputPage[0] != 0)
        return par->gridEditable ? gridedit::TextOrPage : gridedit::PageOnly;
    return gridedit::Text;
}

// Default cells are left to CDocComm, which decides whether a recipe value may be edited there.
// Value cells exclude read-only parameters but include commands, which IsParWritable does not.
bool CDocGridData::IsCellEditable(int row, int column)
{
    const DBPARS* par = parAt(row);
    if (par && column == gridcol::Default)
        return m_comm && m_comm->IsRecipeCellEditable(par);
    return par && column == gridcol::Value && !par->var;
}

celledit::Result CDocGridData::SetCellText(int row, int column, const QString& text)
{
    return m_comm ? m_comm->SetCellText(row, column, text) : celledit::NotTaken;
}

celledit::Result CDocGridData::SetCellValue(int row, int column, int value)
{
    return m_comm ? m_comm->SetCellValue(row, column, value) : celledit::NotTaken;
}

bool CDocGridData::GetRowHeaderText(int row, QString& text)
{
    // A row outside the list is refused quietly. A row inside it without a record breaks the
    // list's consistency and is reported as a program error below.
    if (row < 0 || row >= m_db.GetParCount(false))
        return false;
    const DBPARS* par = parAt(row);
    if (!par) {
        ProgramError(kSource, 3035, QStringLiteral("no record at row %1").arg(row));
        return false;
    }
    // Read-only parameters are marked with a star: ipa 120 shows as "120*".
    text = QString::number(par->ipa);
    if (par->var)
        text += u'*';
    return true;
}

cellcompare::State CDocGridData::GetParCompareState(int row, int column)
{
    return m_comm ? m_comm->GetParCompareState(row, column) : cellcompare::Plain;
}

bool CDocGridData::PollRow(int row)
{
    return m_comm && parAt(row) && m_comm->PollPar(row);
}

// ---------------------------------------------------------------- sorting

bool CDocGridData::SortParsByColumn(int column)
{
    // The first key sorts and the second breaks ties. Key 1 is the ipa and key 2 the name, so
    // equal names follow their ipa and equal descriptions follow their name. Two zeros ask for the
    // template order.
    int keys[2] = { 0, 0 };
    switch (column) {
    case gridcol::RowHeader:
        // First click after a load: by ipa; the next: back to template order.
        if (!m_headerByIpa) {
            keys[0] = keys[1] = 1;
            m_headerByIpa = true;
        } else {
            m_headerByIpa = false;
        }
        break;
    case gridcol::Name:
        keys[0] = 2, keys[1] = 1;
        break;
    case gridcol::Type:
        keys[0] = 3, keys[1] = 1;
        break;
    case gridcol::Descr:
        keys[0] = 4, keys[1] = 2;
        break;
    case gridcol::ShortDescr:
        keys[0] = 5, keys[1] = 2;
        break;
    case gridcol::Address:
        keys[0] = 6, keys[1] = 2;
        break;
    default:
        return false;
    }
    // Sorting by another column restarts the header's toggle, so the next click on the row header
    // sorts by ipa again.
    if (column != gridcol::RowHeader)
        m_headerByIpa = false;
    m_sortKeys[0] = keys[0];
    m_sortKeys[1] = keys[1];
    // The sort rebuilds the visible list: the rows the view had selected
    // now name other parameters.
    m_selectedRows.clear();
    // Just the row list was dropped: m_selectedPar is kept, and GetSelectedRow searches for it in
    // the rebuilt list.
    return m_db.SortParameters(keys, 2, true);
}

// ---------------------------------------------------------------- selection

void CDocGridData::SelectRow(int index, bool byRow)
{
    // With byRow false, index is an ipa, which may name a parameter that the grid does not show at
    // present.
    DBPARS* par = byRow ? parAt(index) : m_db.GetParByIpa(index);
    // The host is told before m_selectedPar changes, so during this call the previous selection is
    // still in place.
    if (par)
        m_host.OnParSelect(par->ipa);
    // Must be set before GetSelectedRow, which looks for this pointer. A hidden parameter becomes
    // selected with an empty row list. An unknown one clears the selection, and the views are
    // still notified, with a null parameter.
    m_selectedPar = par;
    m_selectedRows.clear();
    const int row = GetSelectedRow();
    if (row >= 0)
        m_selectedRows.push_back(row);
    ViewHintData data;
    data.par = par;
    m_host.UpdateAllViews(HINT_PAR_SELECTED, data);
}

// Takes over the view's rows without touching m_selectedPar. With ten rows, {5, 2, 5, -1} becomes
// {2, 5}.
void CDocGridData::SetSelectedRows(const std::vector<int>& rows)
{
    m_selectedRows.clear();
    const int count = m_db.GetParCount(false);
    for (int row : rows) {
        if (row >= 0 && row < count)
            m_selectedRows.push_back(row);
    }
    // std::unique removes equal neighbours only, so the list must be sorted first. The ascending
    // order also makes the topmost row the head of a drag that starts inside the selection.
    std::sort(m_selectedRows.begin(), m_selectedRows.end());
    m_selectedRows.erase(std::unique(m_selectedRows.begin(), m_selectedRows.end()), m_selectedRows.end());
}

// Searches by pointer on each call instead of storing a row, so the answer follows sorting and
// filtering. It is -1 when nothing is selected or the parameter is not in the visible list.
int CDocGridData::GetSelectedRow()
{
    if (!m_selectedPar)
        return -1;
    const std::vector<DBPARS*>& list = m_db.VisibleList();
    const auto it = std::find(list.begin(), list.end(), m_selectedPar);
    return it == list.end() ? -1 : int(it - list.begin());
}

// ---------------------------------------------------------------- drag and copy

int CDocGridData::DictObjectType(int typeTarg)
{
    // Maps the target type, not the type shown in the grid, to the number written in the XML.
    // Digital inputs and outputs share the boolean's number, and a type not listed gives 0.
    switch (typeTarg) {
    case PT_SHORT:
        return 5;
    case PT_INT:
        return 9;
    case PT_UNSIGNEDSHORT:
        return 6;
    case PT_UNSIGNEDINT:
        return 10;
    case PT_FLOAT:
        return 15;
    case PT_STRING4:
        return 17;
    case PT_BYTE:
        return 2;
    case PT_UNSIGNEDBYTE:
        return 3;
    case PT_BOOLEAN:
    case PT_DIGITALINPUT:
    case PT_DIGITALOUTPUT:
        return 1;
    default:
        return 0;
    }
}

QString CDocGridData::DictObjectXml(const DBPARS& par)
{
    // The unit goes out as the record held it after resolving: cut to the
    // unit field's width.
    const QString unit = unitText(par, true).left(int(std::size(par.um)) - 1);
    // Scale and offset are written with six decimals, so 0.1 goes out as "0.100000" and smaller
    // digits are rounded away.
    return QStringLiteral("<DictObject name=\"%1\" index=\"%2\" subindex=\"0\" type=\"%3\" um=\"%4\" "
                          "scale=\"%5\" offs=\"%6\" shortdescr=\"%7\" descr=\"%8\" >"
                          "<origin deviceid=\"%9\" /></DictObject>")
        .arg(xmlAttr(RecText(par.name)))
        .arg(par.ipa)
        .arg(DictObjectType(par.typeTarg))
        .arg(xmlAttr(unit))
        .arg(QString::asprintf("%f", par.scale))
        .arg(QString::asprintf("%f", par.offs))
        .arg(xmlAttr(RecText(par.shortDescr)))
        .arg(xmlAttr(RecText(par.descr)))
        .arg(xmlAttr(RecText(m_db.GetDeviceInfo()->deviceid)));
}

// Packs the rows for this program's own drop and describes one parameter as XML for others.
// Returns null when there is nothing to drag.
std::unique_ptr<QMimeData> CDocGridData::MakeRowsDataSource(int row)
{
    DBPARS* first = parAt(row);
    if (!first)
        return nullptr;
    // A drag that starts outside the selection takes its own row alone; one that starts inside
    // takes the whole selection.
    std::vector<int> rows = m_selectedRows;
    if (std::find(rows.begin(), rows.end(), row) == rows.end())
        rows.assign(1, row);

    GridDragData payload;
    payload.pid = QCoreApplication::applicationPid();
    payload.generation = m_generation;
    payload.deviceId = RecText(m_db.GetDeviceInfo()->deviceid);
    DBPARS* head = nullptr;
    for (int r : rows) {
        DBPARS* par = parAt(r);
        if (!par)
            continue;
        if (!head)
            head = par;
        payload.ipas.push_back(par->ipa);
    }
    // The XML can describe a single parameter, the first one found, so that one decides: when it
    // is a command, no data is offered.
    if (!head || head->command)
        return nullptr;

    auto data = std::make_unique<QMimeData>();
    data->setData(CQVNomiraDoc::ClipboardMimeType(CQVNomiraDoc::ClipboardFormatPars()), payload.Encode());
    // The byte array below copies the text, so the data does not depend on this local string. Its
    // length is two bytes per code unit, without a terminating zero.
    const QString xml = DictObjectXml(*head);
    // UTF-16 in the machine's byte order, as the format was always exchanged.
    data->setData(CQVNomiraDoc::ClipboardMimeType(CQVNomiraDoc::ClipboardFormatXml()),
        QByteArray(reinterpret_cast<const char*>(xml.utf16()), xml.size() * qsizetype(sizeof(char16_t))));
    return data;
}

// Checks the data step by step and turns ipas into records of the current database. pars is
// cleared at the start, so a refusal leaves it empty, and why may be null.
bool CDocGridData::GetDroppedPars(const QMimeData& data, std::vector<DBPARS*>& pars, QString* why)
{
    pars.clear();
    auto refuse = [why](const char* reason) {
        if (why)
            *why = QString::fromLatin1(reason);
        return false;
    };
    const QString mime = CQVNomiraDoc::ClipboardMimeType(CQVNomiraDoc::ClipboardFormatPars());
    if (!data.hasFormat(mime))
        return refuse("the data holds no parameters");
    GridDragData payload;
    if (!GridDragData::Decode(data.data(mime), payload))
        return refuse("the parameter data is damaged");
    // The process comes before the generation because generations are unique within one process
    // only; another process may well use the same number.
    if (payload.pid != QCoreApplication::applicationPid())
        return refuse("the parameters come from another program");
    if (!m_db.IsLoaded() || m_db.GetParCount(true) == 0)
        return refuse("no device template is loaded");
    // One match is enough. After the same device's template is loaded again the generation
    // differs, yet the drop is accepted, because the ipas are looked up afresh below.
    if (payload.generation != m_generation && payload.deviceId != RecText(m_db.GetDeviceInfo()->deviceid))
        return refuse("the parameters belong to another device");
    // An ipa without a record in the primary table is skipped, so success can still mean fewer
    // parameters than were dragged, or none.
    for (int ipa : payload.ipas) {
        if (DBPARS* par = m_db.GetParByIpa(ipa, CParDatabase::PrimaryTable))
            pars.push_back(par);
    }
    if (why)
        why->clear();
    return true;
}

// ---------------------------------------------------------------- parameters

bool CDocGridData::ResolveParReference(QString& text)
{
    return ResolveParReferenceIn(m_db, m_comm, text);
}

// Replaces a reference such as "$P12$" with the formatted value of parameter 12. On false the text
// is unchanged, so callers can show it as it stands. The result is not resolved again, even if it
// looks like a reference itself.
bool CDocGridData::ResolveParReferenceIn(CParDatabase& db, CDocComm* comm, QString& text)
{
    if (!isReference(text))
        return false;
    const auto ipa = referenceIpa(QStringView(text).mid(2, text.size() - 3));
    if (!ipa)
        return false;
    DBPARS* par = db.GetParByIpa(*ipa);
    if (!par || !comm)
        return false;
    QString shown;
    // Recipe values are allowed here, unlike in the Value column, which passes false.
    comm->FormatParValue(par, shown, 0, true);
    text = shown;
    return true;
}

int CDocGridData::GetParIpa(int row)
{
    const DBPARS* par = parAt(row);
    return par ? par->ipa : -1;
}

// Takes a position in the database's table, whereas GetParIpa takes a grid row; the two differ
// once the grid is sorted or filtered.
int CDocGridData::GetTableParIpa(int position)
{
    const DBPARS* par = m_db.GetParAt(position);
    return par ? par->ipa : -1;
}

DBPARS* CDocGridData::FindParByName(const QString& name)
{
    return m_db.GetParCount(true) == 0 ? nullptr : m_db.FindParByName(name);
}

DBPARS* CDocGridData::FindParByShortDescr(const QString& text)
{
    return m_db.GetParCount(true) == 0 ? nullptr : m_db.FindParByShortDescr(text);
}

// Row -1 stands for the selected parameter, so with nothing selected the answer is false.
bool CDocGridData::IsValueParameter(int row)
{
    const DBPARS* par = row == -1 ? m_selectedPar : parAt(row);
    return par && !par->command;
}

bool CDocGridData::IsParReadOnly(int row)
{
    const DBPARS* par = parAt(row);
    return par && par->var;
}

// Not the plain opposite of IsParReadOnly: for a command both can answer false, and row -1 means
// the selected parameter here but has no such meaning there.
bool CDocGridData::IsParWritable(int row)
{
    const DBPARS* par = row == -1 ? m_selectedPar : parAt(row);
    return par && !par->var && !par->command;
}
