// Readers of the template's tables besides the parameters: device
// information, enumerations, commands, menus and pages, alarms, system
// commands, passwords and user variables.
//
// Templates are edited by hand and by tools, so every reader skips comments
// and white space wherever they stand, reads what it can of a short or odd
// element (saying so in the load report) and never stops the load. Menus
// nest and repeat: they are read with an explicit stack, never recursion.
#include "database/LoaderNumbers.h"
#include "database/ParDatabase.h"

#include "platform/Trace.h"

#include <algorithm>
#include <vector>

namespace {

// Stores text into a record field; an over-long text is cut and reported.
template <size_t N>
void putText(char16_t (&field)[N], const QString& text, std::vector<QString>& cuts, const char* what)
{
    // SetRecText stores the shortened text even when it returns false, so the field is filled
    // either way and only the note is extra. The limit named is N - 1 because the last unit is
    // kept for the terminating zero.
    if (!SetRecText(field, text))
        cuts.push_back(
            QStringLiteral("%1 longer than %2 characters, cut").arg(QLatin1String(what)).arg(N - 1));
}

} // namespace

// Collects the cut notes of one element and files them with its line.
#define DBT_REPORT_CUTS(node, cuts)                                                                          \
    do {                                                                                                     \
        for (const QString& note : (cuts))                                                                   \
            LoadWarning((node).Line(), note);                                                                \
        (cuts).clear();                                                                                      \
    } while (0)

// Attributes are taken in document order, then the text of the first description child. False
// comes only from a name attribute that is present but empty; an element with no name attribute at
// all still gives true.
bool CParDatabase::ReadDeviceInfo(const CZelXmlNode& deviceInfo)
{
    // Emptied first, so that a field this element does not mention cannot keep its value from an
    // earlier call.
    m_deviceInfo = DEVICEINFO {};
    std::vector<QString> cuts;
    bool ok = true;
    for (const CZelXmlAttribute& attr : deviceInfo.Attributes()) {
        const QString& n = attr.name;
        if (n == u"name") {
            // A device without a name ends the block: nothing after it is taken.
            if (attr.value.isEmpty()) {
                ok = false;
                break;
            }
            putText(m_deviceInfo.name, attr.value, cuts, "device name");
        } else if (n == u"caption") {
            // At most 99 characters, although the field holds 199.
            if (attr.value.size() > 99)
                cuts.push_back(QStringLiteral("device caption longer than 99 characters, cut"));
            // The cut to 99 is made here because putText would only cut at the size of the field.
            // A caption of 120 characters is noted above and keeps its first 99.
            SetRecText(m_deviceInfo.caption, QStringView(attr.value).left(99));
        } else if (n == u"version") {
            putText(m_deviceInfo.version, attr.value, cuts, "device version");
        } else if (n == u"icon") {
            putText(m_deviceInfo.icon, attr.value, cuts, "device icon");
        } else if (n == u"image") {
            putText(m_deviceInfo.image, attr.value, cuts, "device image");
        } else if (n == u"deviceid") {
            putText(m_deviceInfo.deviceid, attr.value, cuts, "device id");
        }
    }
    // After an empty name the description is left out as well, like the attributes that follow it.
    if (ok) {
        const CZelXmlNode description = deviceInfo.FirstChildElement("description");
        if (description)
            putText(m_deviceInfo.description, description.Text(), cuts, "device description");
    }
    // The early break also lands here, so cuts made before an empty name are still reported.
    DBT_REPORT_CUTS(deviceInfo, cuts);
    return ok;
}

// Flattens the two levels into m_enumTable: each elem becomes one row that repeats the number of
// its enumeration. An enumeration with three elem children gives three rows with the same eid, and
// one without any leaves no row.
void CParDatabase::ReadEnums(const CZelXmlNode& enums)
{
    std::vector<QString> cuts;
    for (const CZelXmlNode& enumeration : enums.ChildElements()) {
        // The number is the first attribute, whatever its name.
        const std::vector<CZelXmlAttribute> attrs = enumeration.Attributes();
        // Must come before attrs.front(), which is undefined on an empty vector.
        if (attrs.empty()) {
            LoadWarning(enumeration.Line(),
                QStringLiteral("enumeration <%1> without a number, skipped").arg(enumeration.Name()));
            continue;
        }
        const int32_t eid = dbtext::LeadingInt(attrs.front().value);
        for (const CZelXmlNode& elem : enumeration.ChildElements()) {
            if (elem.Name() != u"elem")
                continue;
            // Zeroed for each elem, so a missing value reads as 0 and a missing descr as an empty
            // text.
            DBENUM row {};
            row.eid = eid;
            for (const CZelXmlAttribute& attr : elem.Attributes()) {
                if (attr.name == u"value")
                    row.val = dbtext::LeadingInt(attr.value);
                else if (attr.name == u"descr")
                    putText(row.str, attr.value, cuts, "enumeration text");
            }
            // Reported and cleared inside the loop, so that each note carries the line of its own
            // elem and not that of a later one.
            DBT_REPORT_CUTS(elem, cuts);
            m_enumTable.Add(row);
        }
    }
}

// Commands share the record type of the enumerations: eid holds the number, val the value and str
// the text. Since position decides, renaming an attribute in a template changes nothing, but
// reordering the attributes does.
void CParDatabase::ReadCommands(const CZelXmlNode& commands)
{
    std::vector<QString> cuts;
    for (const CZelXmlNode& command : commands.ChildElements()) {
        // By position, whatever the names: number, value, text.
        const std::vector<CZelXmlAttribute> attrs = command.Attributes();
        if (attrs.empty()) {
            LoadWarning(command.Line(),
                QStringLiteral("command <%1> without attributes, skipped").arg(command.Name()));
            continue;
        }
        // Only a warning: the command is still added. With two attributes it is reported as having
        // 2 of 3, and its row gets the number and the value with an empty text.
        if (attrs.size() < 3) {
            LoadWarning(command.Line(),
                QStringLiteral("command <%1> has %2 of its 3 attributes; the rest read as empty")
                    .arg(command.Name())
                    .arg(attrs.size()));
        }
        // The zeroed record supplies whatever the size checks below leave unread.
        DBENUM row {};
        row.eid = dbtext::LeadingInt(attrs[0].value);
        if (attrs.size() > 1)
            row.val = dbtext::LeadingInt(attrs[1].value);
        if (attrs.size() > 2)
            putText(row.str, attrs[2].value, cuts, "command text");
        DBT_REPORT_CUTS(command, cuts);
        m_cmdTable.Add(row);
    }
}

// Runs two walks one after the other over the same children, first for menus and then for pages.
// Each walk follows only children of its own element name, and adds a row before the rows of its
// children, so a parent precedes its descendants in the table.
void CParDatabase::ReadMenus(const CZelXmlNode& menus)
{
    std::vector<QString> cuts;

    // Menus: every menu element below `menus`, depth first in document
    // order; elements of other names (the pages among them) are passed over.
    struct Pending {
        CZelXmlNode node;
        // The id attribute of the enclosing element, not its row in the table.
        int32_t parentId;
        // Nesting counted by the walk itself, 1 for the top; the level attribute is stored in the
        // row but does not steer the walk.
        int depth;
    };
    std::vector<Pending> stack;
    auto pushChildren = [&stack](const CZelXmlNode& parent, const char* name, int32_t parentId, int depth) {
        // Pushed in reverse so that they are taken in document order.
        const size_t first = stack.size();
        for (CZelXmlNode child = parent.FirstChildElement(); child; child = child.NextSiblingElement()) {
            if (child.Name() == QLatin1String(name))
                stack.push_back({ child, parentId, depth });
        }
        // The stack is taken from its back. Children A, B, C are stored as C, B, A, so A comes off
        // first; its own children then land above B and are read before it.
        std::reverse(stack.begin() + qsizetype(first), stack.end());
    };

    // Limits the depth warning to one for each walk, however many branches go too deep.
    bool deepReported = false;
    pushChildren(menus, "menu", 0, 1);
    while (!stack.empty()) {
        // Copied before the pop, because pop_back destroys the element and pushChildren below may
        // move the whole stack.
        const Pending item = stack.back();
        stack.pop_back();
        DBMENU row {};
        for (const CZelXmlAttribute& attr : item.node.Attributes()) {
            if (attr.name == u"id")
                row.mid = dbtext::LeadingInt(attr.value);
            else if (attr.name == u"level")
                row.level = dbtext::LeadingInt(attr.value);
            else if (attr.name == u"name")
                putText(row.name, attr.value, cuts, "menu name");
            else if (attr.name == u"visible")
                row.visible = attr.value == u"yes" ? 1 : 0;
        }
        row.parent = item.parentId;
        DBT_REPORT_CUTS(item.node, cuts);
        m_menuTable.Add(row);
        // An element at the limit has already been added above; only its children are dropped.
        // Elements at depth kMaxMenuDepth are therefore kept, and those one level further down are
        // not.
        if (item.depth >= kMaxMenuDepth) {
            if (item.node.HasChildElements() && !deepReported) {
                LoadWarning(item.node.Line(),
                    QStringLiteral("menus nested deeper than %1 levels are not read").arg(kMaxMenuDepth));
                deepReported = true;
            }
            continue;
        }
        // Needs row.mid, so the children can be pushed only after the attributes have been read.
        pushChildren(item.node, "menu", row.mid, item.depth + 1);
    }

    // Pages: every page element below `menus`; top-level pages have parent -1.
    deepReported = false;
    // The menu walk ends with an empty stack, so the stack can be used again as it is. Top-level
    // pages get parent -1, where top-level menus get 0.
    pushChildren(menus, "page", -1, 1);
    while (!stack.empty()) {
        const Pending item = stack.back();
        stack.pop_back();
        DBPAGE row {};
        for (const CZelXmlAttribute& attr : item.node.Attributes()) {
            if (attr.name == u"id")
                row.pid = dbtext::LeadingInt(attr.value);
            else if (attr.name == u"level")
                row.level = dbtext::LeadingInt(attr.value);
            else if (attr.name == u"title")
                putText(row.title, attr.value, cuts, "page title");
            else if (attr.name == u"source")
                putText(row.source, attr.value, cuts, "page source");
        }
        row.parent = item.parentId;
        DBT_REPORT_CUTS(item.node, cuts);
        m_pageTable.Add(row);
        // Same limit and same order as for the menus: the page itself is in the table before its
        // children are given up.
        if (item.depth >= kMaxMenuDepth) {
            if (item.node.HasChildElements() && !deepReported) {
                LoadWarning(item.node.Line(),
                    QStringLiteral("pages nested deeper than %1 levels are not read").arg(kMaxMenuDepth));
                deepReported = true;
            }
            continue;
        }
        pushChildren(item.node, "page", row.pid, item.depth + 1);
    }
}

// One row for each alarm child, in document order; children with other names are passed over
// without a warning.
void CParDatabase::ReadAlarms(const CZelXmlNode& alarms)
{
    std::vector<QString> cuts;
    for (const CZelXmlNode& alarm : alarms.ChildElements()) {
        if (alarm.Name() != u"alarm")
            continue;
        DBALARM row {}; // every alarm starts empty: no text carries over
        for (const CZelXmlAttribute& attr : alarm.Attributes()) {
            if (attr.name == u"code")
                row.code = dbtext::LeadingInt(attr.value);
            else if (attr.name == u"descr")
                putText(row.descr, attr.value, cuts, "alarm text");
        }
        DBT_REPORT_CUTS(alarm, cuts);
        m_alarmTable.Add(row);
    }
}

// Takes every child element whatever its name, unlike the alarms and passwords, which filter by
// name.
void CParDatabase::ReadSysPars(const CZelXmlNode& syspars)
{
    std::vector<QString> cuts;
    for (const CZelXmlNode& syspar : syspars.ChildElements()) {
        // Attributes that are absent stay zero or empty. waittmo is reduced to a flag: any number
        // other than 0 is stored as 1.
        DBSYSCMD row {};
        for (const CZelXmlAttribute& attr : syspar.Attributes()) {
            const QString& n = attr.name;
            if (n == u"ipa")
                row.ipa = dbtext::LeadingInt(attr.value);
            else if (n == u"name")
                putText(row.name, attr.value, cuts, "system command name");
            else if (n == u"type")
                row.type = dbtext::LeadingInt(attr.value);
            else if (n == u"val")
                row.val = dbtext::LeadingDouble(attr.value);
            else if (n == u"valdone")
                row.valDone = dbtext::LeadingDouble(attr.value);
            else if (n == u"waitdone")
                row.waitDone = dbtext::LeadingInt(attr.value);
            else if (n == u"waittmo")
                row.waitTmo = dbtext::LeadingInt(attr.value) != 0 ? 1 : 0;
        }
        DBT_REPORT_CUTS(syspar, cuts);
        m_sysCmdTable.Add(row);
        // Tested first so that the message is not put together for every row while this trace is
        // off.
        if (TraceOn(TraceXml)) {
            Trace(TraceXml,
                QStringLiteral("SysPar %1, IPA %2 (%3, %4, %5, %6, %7)")
                    .arg(RecText(row.name))
                    .arg(row.ipa)
                    .arg(row.type)
                    .arg(row.val, 0, 'g', 6)
                    .arg(row.valDone, 0, 'g', 6)
                    .arg(row.waitDone)
                    .arg(row.waitTmo));
        }
    }
}

void CParDatabase::ReadPasswords(const CZelXmlNode& passwords)
{
    std::vector<QString> cuts;
    for (const CZelXmlNode& password : passwords.ChildElements()) {
        if (password.Name() != u"password")
            continue;
        DBPASSWORD row {};
        for (const CZelXmlAttribute& attr : password.Attributes()) {
            if (attr.name == u"level")
                row.level = dbtext::LeadingInt(attr.value);
            else if (attr.name == u"passw")
                putText(row.passw, attr.value, cuts, "password");
            else if (attr.name == u"descr")
                putText(row.descr, attr.value, cuts, "password description");
        }
        // The notes hold only the field's label and its limit, so the text of an over-long
        // password does not get into the load report.
        DBT_REPORT_CUTS(password, cuts);
        m_passwordTable.Add(row);
    }
}

// Sorts the variables into two maps: those marked template="no" go to m_configVars, and only when
// bareTemplate is set; the others go to m_templateVars in either case.
void CParDatabase::ReadUserVars(const CZelXmlNode& uservars, bool bareTemplate)
{
    for (const CZelXmlNode& var : uservars.ChildElements()) {
        if (var.Name() != u"var")
            continue;
        const QString name = var.NodeAttribute("name");
        // The option decides where the value stands: in the element's text or in its value
        // attribute. The other place is not tried when the chosen one is empty.
        const QString value = m_options.newScriptVar ? var.Text() : var.NodeAttribute("value");
        // A variable without a name or a value is passed over silently, so neither map receives an
        // empty value from here.
        if (name.isEmpty() || value.isEmpty())
            continue;
        // Only the exact text "no" counts; a missing attribute or any other spelling makes it a
        // template variable.
        if (var.NodeAttribute("template") == u"no") {
            // A configuration brings its own variables; only a template opened
            // directly gives them their first values.
            if (bareTemplate)
                m_configVars.insert(name, value);
        } else {
            m_templateVars.insert(name, value);
        }
    }
}
#undef DBT_REPORT_CUTS
