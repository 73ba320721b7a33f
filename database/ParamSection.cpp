// The parameters section of a template: one DBPARS record per <par> element,
// with its menu memberships and its address in each protocol.
#include "database/LoaderNumbers.h"
#include "database/ParDatabase.h"
#include "device/ModbusLayout.h"

#include <QHash>

#include <algorithm>
#include <cstring>

namespace {

// The <par> attributes; the id selects what the reader does with the value.
enum ParAttr {
    // Each value is the position of its name in the list inside parAttributeIds, counted from 0.
    // The two lists must keep the same order and length: a value inserted only here would shift
    // every later attribute to the wrong case in ReadParElement.
    PA_IPA,
    PA_READONLY,
    PA_NAME,
    PA_TYPEPAR,
    PA_TYPETARG,
    PA_DEFVAL,
    PA_VAL,
    PA_SCALE,
    PA_OFFS,
    PA_UM,
    PA_NOTE,
    PA_FORM,
    PA_MIN,
    PA_MAX,
    PA_SHORTDESCR,
    PA_WRITEORDER,
    PA_READORDER,
    PA_ONBEFOREREAD,
    PA_ONAFTERREAD,
    PA_ONBEFOREWRITE,
    PA_ONCHANGE,
    PA_VALUETOTEXT,
    PA_TEXTTOVALUE,
    PA_ACCESS,
    PA_DESCR,
    PA_OPTIONS,
    PA_IPAMAX,
    PA_IPAMIN,
    PA_ALIAS,
    PA_HIDDEN,
    PA_INPUTPAGE,
    PA_INPUTPAGEX,
    PA_INPUTPAGEY,
    PA_ONVALIDATE,
    PA_ONAFTERWRITE,
    PA_GRAPHVSCALE,
    PA_GRAPHOFFSET,
    PA_ONGETMIN,
    PA_ONGETMAX,
    PA_AGGREGABLE,
    PA_ONAFTERCHANGE,
    PA_ONAFTERREADCHANGE,
    PA_CUSTOMVALUE,
    PA_CUSTOMFORMAT,
    PA_PASSWORD,
    PA_GRIDEDITABLE,
};

// Names exactly as templates write them (matched with case).
const QHash<QString, int>& parAttributeIds()
{
    // Built on the first call and kept for the life of the program, so the reference handed out
    // stays valid and each <par> costs only lookups.
    static const QHash<QString, int> ids = [] {
        static const char* const names[] = {
            "ipa",
            "readonly",
            "name",
            "typepar",
            "typetarg",
            "defval",
            "val",
            "scale",
            "offs",
            "um",
            "note",
            "form",
            "min",
            "max",
            "shortdescr",
            "writeorder",
            "readorder",
            "onbeforeread",
            "onafterread",
            "onbeforewrite",
            "onchange",
            "valuetotext",
            "texttovalue",
            "access",
            "descr",
            "options",
            "ipamax",
            "ipamin",
            "alias",
            "hidden",
            "inputpage",
            "inputpagex",
            "inputpagey",
            "onvalidate",
            "onafterwrite",
            "graphVScale",
            "graphOffset",
            "ongetmin",
            "ongetmax",
            "aggregable",
            "onafterchange",
            "onafterreadchange",
            "customvalue",
            "customformat",
            "password",
            "grideditable",
        };
        QHash<QString, int> map;
        // The index becomes the id: "ipa" gets 0 as PA_IPA, "readonly" gets 1 as PA_READONLY.
        for (int i = 0; i < int(std::size(names)); ++i)
            map.insert(QString::fromLatin1(names[i]), i);
        return map;
    }();
    return ids;
}

// An ipa-like reference where an empty text means "none".
int32_t ipaOrNone(const QString& value)
{
    // Using -1 for "none" keeps 0 free as an ordinary ipa.
    return value.isEmpty() ? -1 : dbtext::LeadingInt(value);
}

// The record a <par> starts from before its attributes apply.
DBPARS newParRecord()
{
    DBPARS rec;
    // Zeroing makes every text field empty and every number and flag 0, so only the defaults that
    // differ from 0 need care below. DBPARS must stay a plain structure for this; a member with a
    // constructor, such as a QString, would be corrupted.
    std::memset(&rec, 0, sizeof rec);
    rec.scale = 1.0;
    rec.typeTarg = 0;
    rec.typePar = 0;
    rec.ipaMin = -1;
    rec.ipaMax = -1;
    rec.twin = nullptr;
    // Aggregable and gridEditable start at 1, so a template that leaves these attributes out gets
    // the permissive setting and has to switch it off explicitly.
    rec.aggregable = 1;
    rec.passwordIpa = -1;
    rec.gridEditable = 1;
    return rec;
}

} // namespace

// Works in two passes over the children: count and check the size, then read. False is returned
// before anything has been added; trouble inside a single parameter only produces load warnings
// and the result is still true.
bool CParDatabase::ReadParameters(const CZelXmlNode& parameters)
{
    // Records are large (about 4 KiB): growing the table step by step would
    // copy it repeatedly and hold two copies at the peak.
    int64_t count = 0;
    for (const CZelXmlNode& child : parameters.ChildElements()) {
        (void)child;
        // Counts every child element, whatever its name, so the figure is an upper limit on the
        // rows this section can add.
        ++count;
    }
    // A file can hold far more elements than a parameter table may: refuse
    // it before it takes all memory.
    const int64_t total = int64_t(m_parTable.size()) + count;
    if (!CZelRecordset::IsAcceptableSize(total, int64_t(sizeof(DBPARS)))) {
        LoadWarning(parameters.Line(),
            QStringLiteral("%1 parameters are more than a parameter table can hold (%2)")
                .arg(total)
                .arg(CZelRecordset::kMaxTableBytes / int64_t(sizeof(DBPARS))));
        return false;
    }
    // The reservation covers the rows already in the table plus the new ones. The narrowing to int
    // comes after the size check, which was made on the 64-bit total.
    m_parTable.Reserve(int(total));
    for (const CZelXmlNode& child : parameters.ChildElements()) {
        // Elements with other names are passed over without a warning.
        if (child.Name() == u"par")
            ReadParElement(child);
    }
    return true;
}

// Fills a local record in a fixed order: ipa, name, other attributes, child elements, and last the
// placement in the parameter table. Rows for write order, menus, protocols and stored attributes
// are added on the way under rec.ipa, so the ipa must be final before any of them.
void CParDatabase::ReadParElement(const CZelXmlNode& par)
{
    // If the ipa attribute is missing or empty, rec.ipa stays 0 and the warnings and side tables
    // use that number.
    DBPARS rec = newParRecord();
    const int line = par.Line();
    const std::vector<CZelXmlAttribute> attributes = par.Attributes();

    // A text longer than its field is a template error: the record keeps what
    // fits and the load report says which attribute was cut.
    auto setText = [&]<size_t N>(char16_t(&field)[N], const QString& value, const QString& attribute) {
        // N is deduced from the field's own array size, so no limit has to be repeated at the
        // calls. One element is kept for the terminator: a char16_t[32] field is reported as
        // holding 31 characters.
        if (!SetRecText(field, value)) {
            LoadWarning(line,
                QStringLiteral("parameter %1: %2 longer than %3 characters, cut")
                    .arg(rec.ipa)
                    .arg(attribute)
                    .arg(N - 1));
        }
    };
    // Shared by typepar and typetarg. Each has its own code, but both write the same rec.command
    // and rec.lenStr; command is only ever raised to 1, so one command type among the two is
    // enough.
    auto setType = [&](const QString& value, int32_t& code, const QString& attribute) {
        bool isCommand = false;
        // Starts from the length the record already has, so a lookup that leaves it untouched does
        // not reset it.
        int32_t lenStr = rec.lenStr;
        code = TypeCodeFromName(value, &isCommand, &lenStr);
        if (isCommand)
            rec.command = 1;
        // One request must carry the whole text; a longer length would only
        // overflow the sizes the read and write paths compute from it.
        if (code == PT_STRINGEX && (lenStr < 0 || lenStr > ulvek::device::kMaxStringLength)) {
            // A negative length becomes 0 and one above the limit becomes kMaxStringLength. The
            // warning shows both the text as written and the length used.
            const int32_t clamped = std::clamp(lenStr, 0, ulvek::device::kMaxStringLength);
            LoadWarning(line,
                QStringLiteral("parameter %1: %2 \"%3\" gives a length outside 0 .. %4, %5 used")
                    .arg(rec.ipa)
                    .arg(attribute, value)
                    .arg(ulvek::device::kMaxStringLength)
                    .arg(clamped));
            lenStr = clamped;
        }
        rec.lenStr = lenStr;
        // An unknown type is reported but does not stop the load: the record keeps PT_NOTYPE as
        // its code.
        if (code == PT_NOTYPE) {
            LoadWarning(line,
                QStringLiteral("parameter %1: %2 \"%3\" is not a type").arg(rec.ipa).arg(attribute, value));
        }
    };

    // An element without attributes keeps the defaults and makes no SetParAttributes call, but its
    // children are still read and the record is still placed.
    if (!attributes.empty()) {
        // The ipa and the name go first: attribute order carries no meaning in
        // XML, and writeorder and an empty shortdescr use them.
        for (const CZelXmlAttribute& a : attributes) {
            if (a.name == u"ipa" && !a.value.isEmpty())
                rec.ipa = dbtext::LeadingInt(a.value);
        }
        // This needs a loop of its own after the ipa loop, because the warning for a cut name
        // prints rec.ipa.
        for (const CZelXmlAttribute& a : attributes) {
            if (a.name == u"name" && !a.value.isEmpty())
                setText(rec.name, a.value, a.name);
        }

        // Collects the attributes that are kept as text under their own names. Some of them, such
        // as password and aggregable, also set a field of the record.
        QHash<QString, QString> stored;
        const QHash<QString, int>& ids = parAttributeIds();
        for (const CZelXmlAttribute& a : attributes) {
            const auto it = ids.constFind(a.name);
            // Unknown names are skipped silently. The match is case-sensitive, so "graphVScale" is
            // found and "graphvscale" is not.
            if (it == ids.constEnd())
                continue;
            const QString& v = a.value;
            switch (it.value()) {
            case PA_IPA:
            case PA_NAME:
            case PA_VAL:
            case PA_READORDER:
                // The ipa and name were handled by the loops above. The val and readorder
                // attributes are recognised but change nothing; the starting value comes from
                // defval.
                break;
            case PA_READONLY:
                // Only the exact text "yes" sets the flag; "Yes", "true" or an empty value gives
                // 0. The hidden attribute follows the same rule.
                rec.var = v == u"yes" ? 1 : 0;
                break;
            case PA_TYPEPAR:
                setText(rec.typeParStr, v, a.name);
                setType(v, rec.typePar, a.name);
                break;
            case PA_TYPETARG:
                setType(v, rec.typeTarg, a.name);
                break;
            case PA_DEFVAL:
                if (!v.isEmpty()) {
                    setText(rec.defValStr, v, a.name);
                    // The current value starts equal to the default. The text is kept beside the
                    // number because the string4 step after the loop works from it.
                    rec.val = rec.defVal = dbtext::LeadingDouble(v);
                }
                break;
            case PA_SCALE:
                rec.scale = v.isEmpty() ? 1.0 : dbtext::LeadingDouble(v);
                break;
            case PA_OFFS:
                rec.offs = dbtext::LeadingDouble(v);
                break;
            case PA_UM:
                if (!v.isEmpty())
                    setText(rec.um, v, a.name);
                break;
            case PA_NOTE:
                if (!v.isEmpty())
                    setText(rec.note, v, a.name);
                break;
            case PA_FORM:
                if (!v.isEmpty())
                    setText(rec.form, v, a.name);
                break;
            case PA_MIN:
                if (!v.isEmpty())
                    setText(rec.pmin, v, a.name);
                break;
            case PA_MAX:
                if (!v.isEmpty())
                    setText(rec.pmax, v, a.name);
                break;
            case PA_SHORTDESCR:
                // An empty shortdescr takes the name, while a missing one leaves the field empty.
                // The copy takes the full size of name, so shortDescr must never be declared
                // smaller than name.
                if (!v.isEmpty())
                    setText(rec.shortDescr, v, a.name);
                else
                    std::memcpy(rec.shortDescr, rec.name, sizeof rec.name);
                break;
            case PA_WRITEORDER:
                if (!v.isEmpty()) {
                    const int32_t n = dbtext::LeadingInt(v);
                    m_seqTable.Add(DBSEQ { n, rec.ipa });
                    rec.writeOrder = n;
                }
                break;
            case PA_ONGETMIN:
                // The flag records that the attribute is present, so an empty value sets it too.
                // The text itself goes to the stored attributes.
                rec.hasOnGetMin = 1;
                stored.insert(a.name, v);
                break;
            case PA_ONGETMAX:
                rec.hasOnGetMax = 1;
                stored.insert(a.name, v);
                break;
            case PA_ONBEFOREREAD:
            case PA_ONAFTERREAD:
            case PA_ONBEFOREWRITE:
            case PA_ONCHANGE:
            case PA_VALUETOTEXT:
            case PA_TEXTTOVALUE:
            case PA_ACCESS:
            case PA_ONVALIDATE:
            case PA_ONAFTERWRITE:
            case PA_ONAFTERCHANGE:
            case PA_ONAFTERREADCHANGE:
            case PA_CUSTOMVALUE:
            case PA_CUSTOMFORMAT:
                stored.insert(a.name, v);
                break;
            case PA_DESCR:
                setText(rec.descr, v, a.name);
                break;
            case PA_OPTIONS:
                setText(rec.options, v, a.name);
                break;
            case PA_IPAMAX:
                rec.ipaMax = ipaOrNone(v);
                break;
            case PA_IPAMIN:
                rec.ipaMin = ipaOrNone(v);
                break;
            case PA_ALIAS:
                if (!v.isEmpty())
                    setText(rec.alias, v, a.name);
                break;
            case PA_HIDDEN:
                rec.hidden = v == u"yes" ? 1 : 0;
                break;
            case PA_INPUTPAGE:
                if (!v.isEmpty())
                    setText(rec.inputPage, v, a.name);
                break;
            case PA_INPUTPAGEX:
                if (!v.isEmpty())
                    rec.inputPageX = dbtext::LeadingInt(v);
                break;
            case PA_INPUTPAGEY:
                if (!v.isEmpty())
                    rec.inputPageY = dbtext::LeadingInt(v);
                break;
            case PA_GRAPHVSCALE:
                if (!v.isEmpty())
                    rec.graphVScale = dbtext::LeadingDouble(v);
                break;
            case PA_GRAPHOFFSET:
                if (!v.isEmpty())
                    rec.graphOffset = dbtext::LeadingDouble(v);
                break;
            case PA_AGGREGABLE:
                stored.insert(a.name, v);
                // Here anything but the exact text "true" gives 0, including "True" and an empty
                // value.
                rec.aggregable = v == u"true" ? 1 : 0;
                break;
            case PA_PASSWORD:
                stored.insert(a.name, v);
                rec.passwordIpa = ipaOrNone(v);
                break;
            case PA_GRIDEDITABLE:
                stored.insert(a.name, v);
                // Unlike aggregable, this one ignores case and an empty value keeps the default of
                // 1.
                if (!v.isEmpty())
                    rec.gridEditable = v.compare(u"true", Qt::CaseInsensitive) == 0 ? 1 : 0;
                break;
            default:
                break;
            }
        }
        SetParAttributes(rec.ipa, std::move(stored));
        // A string4 default is read as a configuration's value is (the
        // attributes come in any order, so after all of them): its first
        // four characters, and their code as the value. Read as a number it
        // was 0 and changed on the first save and reload.
        if (rec.typePar == PT_STRING4 && IsSavedAsText(rec) && rec.defValStr[0] != 0) {
            // For example, "ABCDEF" is stored as "ABCD" and the value becomes the code of those
            // four characters, replacing the number read from defval. If the text has no code,
            // both values become 0.
            const QString text = RecText(rec.defValStr).left(4);
            SetRecText(rec.defValStr, text);
            rec.val = rec.defVal = String4Code(text).value_or(0);
        }
    }

    bool inMenu = false;
    QString menus;
    bool menusCut = false;
    for (const CZelXmlNode& child : par.ChildElements()) {
        const QString childName = child.Name();
        if (childName == u"menu") {
            const QString idText = child.NodeAttribute("id");
            const QString orderText = child.NodeAttribute("order");
            // A menu element without an id still counts as a membership: it is filed under -1 and
            // keeps the parameter from getting kLevelNoMenu.
            const int32_t id = idText.isEmpty() ? -1 : dbtext::LeadingInt(idText);
            const int32_t order = orderText.isEmpty() ? 9999 : dbtext::LeadingInt(orderText);
            // The row is added before the length test below, so a menu that no longer fits the
            // text list still has its position row.
            m_menuPosTable.Add(DBMENUPOS { id, rec.ipa, order });
            inMenu = true;
            // The longer list is built first and accepted only if it fits, so an id is never cut
            // in half. With 257 characters in the list, adding ",12" would make 260, and that id
            // is left out whole.
            const QString longer = menus.isEmpty() ? QString::number(id) : menus + u',' + QString::number(id);
            if (longer.size() <= 259)
                menus = longer;
            else
                menusCut = true;
        } else if (childName == u"protocol") {
            const QString name = child.NodeAttribute("name");
            const QString mode = child.NodeAttribute("mode");
            const QString index = child.NodeAttribute("commaddr");
            const QString subindex = child.NodeAttribute("commsubindex");
            const QString address = child.NodeAttribute("address");
            CCommAddr addr = CCommAddr::None();
            // A missing index, subindex or address is held as -1.
            addr.index = index.isEmpty() ? -1 : dbtext::LeadingInt(index);
            addr.subindex = subindex.isEmpty() ? -1 : dbtext::LeadingInt(subindex);
            addr.node = address.isEmpty() ? int16_t(-1) : int16_t(dbtext::LeadingInt(address));
            // With the test below, "+3" and "3-" set the flag, while "3" and "-3" leave it 0. The
            // size is checked before the second character is read, so a one-digit address is not
            // indexed past its end.
            addr.flag = 0;
            // "+n" or "n-" (a sign in the second place) marks a node relative to
            // the link's own node; "-n" is an absolute negative node.
            if (addr.node != -1 && (address.startsWith(u'+') || (address.size() > 1 && address[1] == u'-')))
                addr.flag = 1;
            // Called once for each protocol element, so one parameter can have addresses in
            // several protocols.
            AddProtocolAddress(name, mode, rec.ipa, addr);
        }
    }
    // Reported once after the loop, however many ids were left out.
    if (menusCut) {
        LoadWarning(line,
            QStringLiteral("parameter %1: menu list longer than 259 characters, later menus left out")
                .arg(rec.ipa));
    }
    SetRecText(rec.menus, menus);
    // A parameter with at least one menu element keeps level 0 from the zeroed record.
    if (!inMenu)
        rec.level = kLevelNoMenu;

    // The row count tells a new parameter from a repeated one: going from 10 to 11 means a row was
    // added, staying at 10 means an existing row was replaced. Nothing else may add or remove rows
    // between the two counts.
    const int before = m_parTable.GetCount();
    PlaceParRecord(rec);
    if (m_parTable.GetCount() == before) {
        LoadWarning(line,
            QStringLiteral("parameter %1 defined again: the later definition replaces the earlier one")
                .arg(rec.ipa));
    }
}
