/*
 * Makes an HTML page from the loaded template and the present parameter values, and stores it for
 * the preview. MakePage drives the work: BuildSource copies the template and writes the values
 * into the copy, then the style sheet transforms it with the chosen columns, the recipe and the
 * menu id as parameters. WritePreviewFile afterwards puts the finished bytes into a new file.
 * Settings carries the column choice between the profile and MakePage. Functions that can fail
 * return false and fill the reason only if the caller passed a pointer for it.
 */
#include "ui/PrintConfig.h"

#include "database/Records.h"
#include "document/CompareTask.h"
#include "document/DocComm.h"
#include "document/QVNomiraDoc.h"
#include "document/ValuePath.h"
#include "platform/Enum.h"
#include "platform/Profile.h"
#include "platform/SafeFile.h"
#include "ui/DocLink.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryFile>

namespace printcfg {

namespace {

const QString kSection = QStringLiteral("PRINT");
// The recipes node itself is 50000 and the recipes start one above it. On the node the default
// value column is already titled "Recipe value", but no recipe is passed to the style sheet.
constexpr int kFirstRecipeId = 50001;
constexpr int kRecipesNodeId = 50000;
// Must stay the position of "defval" in kColumns, since ColumnCaption compares the index with it.
constexpr int kDefaultValueColumn = 4;

// The position in this table is also the number in the profile keys COL0 to COL13 and the index
// into Settings::printed. Inserting or reordering entries would attach saved choices to other
// columns.
const Column kColumns[kColumnCount] = {
    { "ipa", 61309, "IPA", "IPA" },
    { "name", 61301, "Name", "Name" },
    { "typepar", 61302, "Type", "Type" },
    { "value", 61303, "Value", "Value" },
    { "defval", 61364, "Default value", "Default value" },
    { "min", 61304, "Min", "Min" },
    { "max", 61305, "Max", "Max" },
    { "um", 61306, "Unit", "Unit" },
    { "descr", 106, "Description", "Description" },
    { "note", 61308, "Note", "Note" },
    { "shortdescr", 61413, "Short Description", "Short Description" },
    { "address", 193, "Address", "Address" },
    { "configValues", 206, "Parameter config value", "Parameter config value(extended)" },
    { "configValuesCompact", 207, "Parameter config value (compact)", "Parameter config value(compact)" },
};

// Accepts surrounding blanks but no other extra characters: " 12 " gives 12, "12a" fails. On
// failure value is set to 0, so callers must look at the result first.
bool toInt(const QString& text, qint64& value)
{
    bool ok = false;
    value = text.trimmed().toLongLong(&ok);
    return ok;
}

// The enumerations of the print source by integer id (the first of an id
// wins, as a document-order query would find it).
QHash<qint64, CZelXmlNode> enumsById(const CZelXml& source)
{
    QHash<qint64, CZelXmlNode> byId;
    CZelXmlNode enums;
    // A template without an enums node is no error; the empty map just yields no lists for
    // "printenum".
    if (source.GoToXPath(QStringLiteral("/devicetemplate/deviceconfig/enums"), enums) != 0)
        return byId;
    for (CZelXmlNode e : enums.ChildElements()) {
        qint64 id = 0;
        if (e.Name() == QLatin1String("enum") && toInt(e.NodeAttribute("id"), id) && !byId.contains(id))
            byId.insert(id, e);
    }
    return byId;
}

// A "printenum" attribute takes precedence over the record's own list, even when it leads nowhere:
// "enum12" looks up id 12, and if that is absent the result is empty rather than the record's
// list. The caller must pass a record that is not null.
QString valueList(
    CQVNomiraDoc& doc, const CZelXmlNode& par, const DBPARS* record, const QHash<qint64, CZelXmlNode>& enums)
{
    QString text;
    if (par.HasAttribute("printenum")) {
        qint64 id = 0;
        QString idText = par.NodeAttribute("printenum");
        idText.remove(QLatin1String("enum"));
        if (!toInt(idText, id))
            return text;
        const CZelXmlNode e = enums.value(id);
        if (e.isNull())
            return text;
        for (CZelXmlNode elem : e.ChildElements())
            if (elem.Name() == QLatin1String("elem"))
                text += ValueListLine(elem.NodeAttribute("value"), elem.NodeAttribute("descr"));
        return text;
    }
    // Type codes below the first enumeration type have no value list to look for.
    if (record->typePar < valuepath::kFirstEnumType)
        return text;
    if (const CEnum* list = doc.GridData().GetParEnum(record))
        for (int i = 0; i < list->GetCount(); ++i)
            text += ValueListLine(QString::number(list->GetAt(i).value), list->GetAt(i).text);
    return text;
}

} // namespace

const Column& ColumnAt(int index)
{
    // An index outside the table falls back to column 0 instead of reading past the array.
    return kColumns[index >= 0 && index < kColumnCount ? index : 0];
}

QString ColumnCaption(int index, int currentMenuId, const TextLookup& text)
{
    const Column& c = ColumnAt(index);
    if (index == kDefaultValueColumn && currentMenuId >= kRecipesNodeId)
        return text(171, "Recipe value");
    return text(c.captionId, c.caption);
}

QString ValueListLine(const QString& value, const QString& text)
{
    // Both texts are filled in by one arg call, so a "%2" inside the value is not taken for a
    // placeholder. Value 3 with text "Ramp" gives "3 = Ramp &#10;".
    return QStringLiteral("%1 = %2 &#10;").arg(value, text);
}

// Works on a copy, so the attributes set below do not reach the loaded template. After a failure
// the content of source must not be used.
bool BuildSource(CQVNomiraDoc& doc, CZelXml& source, QString* why)
{
    CParDatabase& db = doc.GetParDatabase();
    const CZelXmlNode root = db.IsLoaded() ? db.GetTemplateDocument().GetRootNode() : CZelXmlNode();
    CDocComm* comm = uidoc::Comm(&doc);
    if (root.isNull() || !comm) {
        if (why)
            *why = QObject::tr("No device template is loaded.");
        return false;
    }
    if (source.CreateDocumentCopy(root).isNull()) {
        if (why)
            *why = source.LastError();
        return false;
    }
    const QHash<qint64, CZelXmlNode> enums = enumsById(source);
    for (CZelXmlNode par :
        source.SelectNodes(QStringLiteral("/devicetemplate/deviceconfig/parameters/par"))) {
        qint64 ipa = 0;
        // The range check comes before the narrowing to int; an ipa of 3000000000 would otherwise
        // turn into a different number and could pick up another parameter's record.
        if (!par.IsElement() || !toInt(par.NodeAttribute("ipa"), ipa) || ipa < INT_MIN || ipa > INT_MAX)
            continue;
        const DBPARS* record = db.GetParByIpa(int(ipa), 0);
        if (!record)
            continue;
        par.SetAttribute("value", comm->GetParTextValue(int(ipa)));
        // The cast prints the address as an unsigned 32-bit number, so one with the top bit set
        // does not appear negative.
        par.SetAttribute("address", QString::number(uint32_t(comm->GetParDisplayAddress(record))));
        par.SetAttribute("min", QString::fromUtf16(record->pmin));
        par.SetAttribute("max", QString::fromUtf16(record->pmax));
        const QString list = valueList(doc, par, record, enums);
        // Without a list the attribute is not written, so the copy keeps whatever the template has
        // there.
        if (!list.isEmpty())
            par.SetAttribute("configValues", list);
    }
    return true;
}

Settings Settings::FromProfile()
{
    // The defaults of a fresh Settings serve as fallbacks for the reads, so they are defined in
    // one place only.
    Settings s;
    s.points = GetProfileInt(kSection, QStringLiteral("POINTS"), s.points);
    s.height = GetProfileInt(kSection, QStringLiteral("SIZE"), s.height);
    s.face = GetProfileString(kSection, QStringLiteral("FONT"), s.face);
    for (int i = 0; i < kColumnCount; ++i)
        s.printed[size_t(i)] = GetProfileInt(kSection, QStringLiteral("COL%1").arg(i), 1) != 0;
    return s;
}

void Settings::ToProfile() const
{
    WriteProfileString(kSection, QStringLiteral("FONT"), face);
    WriteProfileInt(kSection, QStringLiteral("SIZE"), height);
    WriteProfileInt(kSection, QStringLiteral("POINTS"), points);
    for (int i = 0; i < kColumnCount; ++i)
        WriteProfileInt(kSection, QStringLiteral("COL%1").arg(i), printed[size_t(i)] ? 1 : 0);
}

// Checks run from the source to the sheet, and the first failure ends the call with its reason.
// The settings' font, height and point size play no part here; only the printed flags are used.
bool MakePage(CQVNomiraDoc& doc, const Settings& settings, const QString& sheetPath, const TextLookup& text,
    QByteArray& html, QString* why)
{
    html.clear();
    CZelXml source;
    if (!BuildSource(doc, source, why))
        return false;
    // Tested separately from loading, so a missing sheet gets a message of its own instead of a
    // parser error.
    if (!QFileInfo(sheetPath).isFile()) {
        if (why)
            *why = QObject::tr("%1: the style sheet is missing").arg(sheetPath);
        return false;
    }
    CZelXslt sheet;
    if (!sheet.Load(sheetPath)) {
        if (why)
            *why = sheet.LastError();
        return false;
    }

    // The node parameters live in a document of their own, so the print
    // source stays the template's copy.
    const int menuId = doc.Menus().GetCurrentMenuId();
    // Declared at function level because the nodes handed to params belong to it and are still
    // needed by Transform at the end.
    CZelXml holder;
    CZelXmlNode top = holder.CreateDocument(QStringLiteral("params"));
    CZelXmlNode columns = top.AppendChild("columns");
    for (int i = 0; i < kColumnCount; ++i) {
        // Unprinted columns are left out altogether; the others keep the table's order.
        if (!settings.printed[size_t(i)])
            continue;
        CZelXmlNode column = columns.AppendChild("column");
        column.SetAttribute("name", QString::fromLatin1(kColumns[i].name));
        column.SetAttribute("caption", ColumnCaption(i, menuId, text));
    }
    CZelXslParams params;
    params.AddNode(QStringLiteral("columns"), columns);
    if (menuId >= kFirstRecipeId) {
        // A menu id in the recipe range without a matching recipe still prints, just without the
        // two recipe parameters.
        if (const DBRECIPE* recipe = doc.FindRecipeById(menuId)) {
            QString list;
            CZelXmlNode items = top.AppendChild("recipe");
            for (const DBRECIPEITEM& item : recipe->items) {
                // A blank before and a comma after each number delimit it: items 12 and 34 give "
                // 12, 34,", and a search for " 12," does not match 112.
                list += QStringLiteral(" %1,").arg(item.ipa);
                CZelXmlNode p = items.AppendChild("par");
                p.SetText(item.text);
                p.SetAttribute("ipa", QString::number(item.ipa));
            }
            params.AddString(QStringLiteral("strRecipe"), list);
            params.AddNode(QStringLiteral("recipe"), items);
        }
    }
    params.AddString(QStringLiteral("currMenu"), QString::number(menuId));
    if (!sheet.Transform(source, html, params)) {
        if (why)
            *why = sheet.LastError();
        return false;
    }
    return true;
}

QString PreviewFolder()
{
    return CCompareTask::DefaultReportFolder();
}

// Works in two steps: reserve a unique name by creating an empty file, then replace its content
// with the page. The path is handed out only after both succeeded.
bool WritePreviewFile(const QByteArray& html, const QString& folder, QString& path, QString* why)
{
    path.clear();
    const auto fail = [why](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    const QString shown = QDir::toNativeSeparators(folder);
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder))
            return fail(QObject::tr("%1: the folder cannot be made").arg(shown));
        // Made here, so the user's alone (a folder that was there, such as
        // TEMP, keeps its rights).
        QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // The name is taken by creating the file (exclusively, owner only): a
    // file or link someone else put in the folder is never written through.
    QTemporaryFile reserved(QDir(folder).filePath(QStringLiteral("Print-XXXXXX.html")));
    // The page must outlive this function; with automatic removal the file would be deleted when
    // reserved goes out of scope.
    reserved.setAutoRemove(false);
    if (!reserved.open())
        return fail(QStringLiteral("%1: %2").arg(shown, reserved.errorString()));
    // Read after open, as the real name exists only once the X's have been replaced.
    const QString name = reserved.fileName();
    reserved.close();
    QString error;
    if (!WriteFileAtomically(name, html, &error)) {
        // The reserved file is still there when the write fails, so it is removed here to leave no
        // empty page behind.
        QFile::remove(name);
        return fail(error);
    }
    path = name;
    return true;
}

} // namespace printcfg
