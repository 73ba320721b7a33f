// The document's recipes, global script variables, table fields and the
// template options it reads for itself (column order, compare window,
// custom commands). The recipe tables, recipe files, database variables and
// field access are the database's; this is the document's side: the
// modified flag, the recipe list, the views and the value path.
#include "document/QVNomiraDoc.h"

#include "document/ValuePath.h"
#include "platform/Profile.h"
#include "platform/Trace.h"

#include <QDir>

#include <algorithm>
#include <optional>

namespace {

// ReadColumnsOrder sizes its table of seen ids by this and appends ids up to it. It has to agree
// with the starting list of m_columnOrder in the header, which holds 0 to 10.
constexpr int kColumnCount = 11; // grid column ids 0 .. 10

// XPath of a template option, with the option's name put in for %1. The name stands between
// apostrophes, so it must not contain one.
const QString kOptionPath = QStringLiteral("/devicetemplate/deviceconfig/options/option[@name='%1']");

} // namespace

// ---------------------------------------------------------------- recipes

void CQVNomiraDoc::RecipesChanged()
{
    // Shared last step when a recipe is added, removed, imported or renamed. Changes to a recipe's
    // items alone set just the modified flag.
    m_menus.FillRecipeList();
    SetModifiedFlag(true);
}

// Answers 0 both when no database is loaded and when the database gives no id. In either case the
// list and the modified flag stay untouched.
int CQVNomiraDoc::AddRecipe()
{
    if (!m_db.IsLoaded())
        return 0;
    const int id = m_db.AddRecipe();
    if (id != 0)
        RecipesChanged();
    return id;
}

// Builds a small configuration/recipe/par tree in memory and hands it to the database's recipe
// reader. Ids {12, 40} with texts {"5", "1.5"} become two par elements, ipa 12 holding "5" and ipa
// 40 holding "1.5". The database is not asked to add anything before ReadRecipeXml, so every
// earlier return leaves the recipes as they were.
bool CQVNomiraDoc::CreateRecipeXml(
    const QString& name, const std::vector<int>& ipas, const QStringList& texts)
{
    // Values and texts pair up by position: lists of different lengths
    // would give items values that were meant for others.
    if (!m_db.IsLoaded() || ipas.size() != size_t(texts.size()))
        return false;
    // Built as a DOM, so names and texts keep any character ("<&\"") and are
    // read back exactly as a recipe file's would be.
    CZelXml xml;
    CZelXmlNode root = xml.CreateDocument(QStringLiteral("configuration"));
    // A missing root gives an empty node here, so the next check catches a failure of either step.
    CZelXmlNode recipe = root ? root.AppendChild("recipe") : CZelXmlNode();
    if (!recipe || !recipe.SetAttribute("name", name))
        return false;
    for (size_t i = 0; i < ipas.size(); ++i) {
        QString text = texts[int(i)];
        // Stays empty for ordinary parameters and for passwords whose key is not of kind Value;
        // serialipaValue is then not written.
        std::optional<int64_t> serial;
        // A parameter counts as a password when its passwordIpa is not -1. An ipa not found in the
        // primary table goes on with its plain text, and the reader decides about it.
        if (const DBPARS* rec = m_db.GetParByIpa(ipas[i], CParDatabase::PrimaryTable);
            rec && rec->passwordIpa != -1) {
            // The reader takes a password item in its stored form; the
            // caller gives the plain text, coded here as a recipe file codes
            // it. A text that would not come back whole is refused, never
            // cut or dropped.
            const PasswordKey key = m_db.ResolvePasswordKey(rec);
            // Round trip: the text is coded into stored, a copy is decoded in place in back, and
            // back must equal the text. If "abcdef" came back as "abcd", the recipe would be
            // refused. The copy is needed because stored must keep the coded form for the file
            // tree.
            QString stored;
            QString back;
            const bool coded = m_db.EncodePasswordText(rec, false, text, stored, key);
            back = stored;
            if (!coded || !m_db.DecodePasswordText(rec, back, key) || back != text) {
                TraceF(TraceBase, QStringLiteral("CreateRecipe \"%1\": password of parameter %2 refused"),
                    name, ipas[i]);
                Message(QStringLiteral("The recipe \"%1\" was not created: the password of parameter %2 (%3) "
                                       "takes at most %4 printable characters, \"%5\" cannot be kept.")
                            .arg(name)
                            .arg(ipas[i])
                            .arg(RecText(rec->name))
                            .arg(rec->lenStr)
                            .arg(text),
                    mb::Ok | mb::IconExclamation);
                // One bad password refuses the whole recipe, including items already appended,
                // which vanish with the local xml.
                return false;
            }
            text = stored;
            // The key value used for coding goes along with the coded text, as an attribute set
            // below.
            if (key.kind == PasswordKey::Value)
                serial = key.value;
        }
        CZelXmlNode par = recipe.AppendChild("par");
        if (!par || !par.SetAttribute("ipa", QString::number(ipas[i])) || !par.SetText(text))
            return false;
        if (serial && !par.SetAttribute("serialipaValue", QString::number(*serial)))
            return false;
    }
    const int id = m_db.ReadRecipeXml(recipe, true);
    // An id of 0 means the reader refused the recipe. Its messages are shown, and the list, views
    // and modified flag are left alone.
    if (id == 0) {
        ShowLoadMessages();
        return false;
    }
    m_db.UpdateMenuVisibility();
    RecipesChanged();
    // The menu tree is built again and shows the new recipe's list.
    UpdateAllViews(HINT_MENUS_CHANGED);
    // Selecting comes last, after the recipe list and the views' menus have been brought up to
    // date, so that the new id can be found there.
    m_menus.SelectMenu(id, true);
    return true;
}

bool CQVNomiraDoc::AddParToRecipe(const DBPARS* par, int recipeId)
{
    if (!m_db.AddParToRecipe(par, recipeId))
        return false;
    SetModifiedFlag(true);
    return true;
}

bool CQVNomiraDoc::DeleteParFromRecipe(int ipa, int recipeId)
{
    if (!m_db.DeleteParFromRecipe(ipa, recipeId))
        return false;
    SetModifiedFlag(true);
    return true;
}

bool CQVNomiraDoc::DeleteRecipe(int id)
{
    // Noted before the delete, while id still names an existing recipe; it decides whether the
    // selection has to move to the recipes node.
    const bool shown = m_menus.GetCurrentMenuId() == id;
    if (!m_db.DeleteRecipe(id))
        return false;
    RecipesChanged();
    // The grid must not go on listing the items of a recipe that is gone.
    if (shown)
        m_menus.SelectMenu(CDocMenus::kRecipesNodeId, true);
    return true;
}

// The id is tested first, so an unknown recipe with a blank name answers NoSuchRecipe. Trimming
// serves the test only: " Pump " is passed to the database with its blanks.
CQVNomiraDoc::RenameResult CQVNomiraDoc::RenameRecipe(int id, const QString& name)
{
    if (!m_db.FindRecipe(id))
        return RenameResult::NoSuchRecipe;
    if (name.trimmed().isEmpty())
        return RenameResult::EmptyName;
    if (!m_db.SetRecipeName(id, name))
        return RenameResult::NoSuchRecipe;
    RecipesChanged();
    return RenameResult::Renamed;
}

bool CQVNomiraDoc::ImportRecipe(const QString& path, QString* error)
{
    if (!m_db.IsLoaded()) {
        if (error)
            *error = Text(IDS_NO_TEMPLATE, "No template file");
        return false;
    }
    const int before = m_db.GetRecipeCount();
    // A successful read is not enough: the recipe count must also have changed. With 3 recipes
    // before and 3 after, the import is reported as failed. The load messages are shown in either
    // case.
    const bool read = m_db.LoadRecipeFile(path);
    ShowLoadMessages();
    if (!read || m_db.GetRecipeCount() == before) {
        if (error) {
            *error = !m_db.GetLastSaveError().isEmpty()
                ? m_db.GetLastSaveError()
                : QStringLiteral("%1: no recipe of this device").arg(QDir::toNativeSeparators(path));
        }
        return false;
    }
    RecipesChanged();
    return true;
}

bool CQVNomiraDoc::SetRecipeValues(int id)
{
    if (!m_db.UpdateRecipeValues(id))
        return false;
    UpdateAllViews(HINT_REFILL_ROWS);
    SetModifiedFlag(true);
    return true;
}

bool CQVNomiraDoc::SaveRecipeToFile(const QString& path, bool withTexts, QString* error)
{
    const int id = m_menus.GetCurrentMenuId();
    // The recipe to save is the current menu, so the id is looked up as a recipe only when the
    // menus confirm that it is one.
    const DBRECIPE* recipe = m_menus.IsRecipeId(id) ? m_db.FindRecipe(id) : nullptr;
    if (!recipe) {
        if (error)
            *error = QStringLiteral("no recipe is shown");
        return false;
    }
    // Texts are keyed by ipa. An item whose parameter is missing or cannot be formatted gets no
    // entry, and the save goes on without its text.
    QHash<int, QString> texts;
    if (withTexts) {
        for (const DBRECIPEITEM& item : recipe->items) {
            DBPARS* par = m_db.GetParByIpa(item.ipa, CParDatabase::PrimaryTable);
            QString text;
            if (par && m_comm.FormatParValue(par, text, valuekind::Default, true))
                texts.insert(item.ipa, text);
        }
    }
    // A null pointer tells the database that no texts are wanted, which differs from passing an
    // empty table. A result of 0 is success; *error is written only on failure.
    const int result = m_db.SaveRecipeFile(id, path, withTexts ? &texts : nullptr);
    if (result != 0 && error)
        *error = m_db.GetLastSaveError();
    return result == 0;
}

// ---------------------------------------------------------------- global script variables

bool CQVNomiraDoc::CreateGlobalVar(const QString& name)
{
    if (name.isEmpty())
        return false;
    // Creating a variable that exists succeeds and keeps its value, so several scripts can create
    // the same one without resetting it.
    if (!m_globalVars.contains(name))
        m_globalVars.insert(name, QStringLiteral("0"));
    return true;
}

bool CQVNomiraDoc::DeleteGlobalVar(const QString& name)
{
    return m_globalVars.remove(name) > 0;
}

bool CQVNomiraDoc::SetGlobalVar(const QString& name, const Variant& value)
{
    // Looked up with find because operator[] would insert an unknown name. The value is replaced
    // only after the conversion has worked, so a failure keeps the old text.
    const auto it = m_globalVars.find(name);
    if (it == m_globalVars.end())
        return false;
    // Variant's conversion is the en-US one (C notation): scripts read the
    // text back as a number under any user locale.
    Variant text;
    if (value.vt() == VT_BSTR)
        text = value;
    else if (!value.changeType(VT_BSTR, text))
        return false;
    it.value() = text.bstr();
    return true;
}

// ---------------------------------------------------------------- fields

Variant CQVNomiraDoc::GetField(const QString& tag, const QString& field, int row)
{
    if (!m_db.IsLoaded())
        return {};
    const QString table = tag == QLatin1String("VAR") ? QStringLiteral("PAR") : tag;
    if (table == QLatin1String("PAR")) {
        const DBPARS* par = m_db.GetParAt(row);
        if (!par)
            return {};
        // The mark is held by the communication part, not by the table, and is turned round here:
        // in sync reads as false. A caller can therefore get empty, false or true.
        if (field == QLatin1String("modified")) {
            // Empty for a parameter without a mark (never read nor written).
            if (!m_comm.HasParInSyncMark(par->ipa))
                return {};
            return Variant(!m_comm.IsParInSync(par->ipa));
        }
    }
    Variant value = m_db.GetFieldValue(table, field, row);
    if (value.vt() == VT_BSTR) {
        // A reference ("$P12$") reads as the parameter's shown text.
        QString text = value.bstr();
        // Only a reference that resolves is replaced; other text is returned as the table holds
        // it.
        if (m_gridData.ResolveParReference(text))
            value = Variant(text);
    }
    return value;
}

bool CQVNomiraDoc::SetField(const QString& tag, const QString& field, int row, const Variant& value)
{
    if (!m_db.IsLoaded())
        return false;
    const QString table = tag == QLatin1String("VAR") ? QStringLiteral("PAR") : tag;
    const bool parTable = table == QLatin1String("PAR");
    DBPARS* par = parTable ? m_db.GetParAt(row) : nullptr;
    if (parTable && !par)
        return false;
    if (parTable && field == QLatin1String("modified")) {
        bool ok = false;
        // Only the low 16 bits count, as in a VARIANT_BOOL: 0 marks the value in sync, while -1
        // (low word 0xFFFF) clears the mark. A value that does not convert to a number clears it
        // too. Neither the table nor the views are touched by this field.
        const int32_t word = value.toInt(&ok);
        m_comm.SetParInSync(par->ipa, ok && (word & 0xFFFF) == 0);
        return true;
    }
    if (!m_db.SetFieldValue(table, field, row, value))
        return false;
    // The follow-up work below applies to the main parameter table; with another table current,
    // storing the field is all that happens.
    if (!m_db.IsMainParTable())
        return true;
    if (table == QLatin1String("ENUM")) {
        // The value lists are built from the enumeration records, so a changed record needs them
        // built again.
        m_gridData.BuildEnumTables();
        return true;
    }
    if (!parTable)
        return true;

    const bool min = field == QLatin1String("pmin") || field == QLatin1String("min");
    const bool max = field == QLatin1String("pmax") || field == QLatin1String("max");
    if (min || max) {
        // The text just stored is applied as a limit; text that is no
        // number is no limit (never 0, which would force values to it).
        const int kind = min ? valuekind::Min : valuekind::Max;
        // SetFieldValue has just put the text into pmin or pmax. It must be parsed before the next
        // step empties that same buffer. "5.5" gives the limit 5.5, and "abc" gives kNoLimit.
        const std::optional<double> limit
            = valuepath::ParseLimitText(RecTextView(min ? par->pmin : par->pmax));
        CopyRecText(min ? par->pmin : par->pmax, 20, QString());
        m_comm.UpdateDynLimit(par, kind, limit.value_or(valuepath::kNoLimit), true);
    } else if (field == QLatin1String("ipaMin") || field == QLatin1String("ipaMax")) {
        const bool minField = field == QLatin1String("ipaMin");
        // The field just stored changes which parameter supplies the limit, so the index of such
        // links is dropped before the source's present value is applied.
        m_comm.InvalidateDynLimitIndex();
        if (DBPARS* source
            = m_db.GetParByIpa(minField ? par->ipaMin : par->ipaMax, CParDatabase::PrimaryTable))
            m_comm.UpdateDynLimit(par, minField ? valuekind::Min : valuekind::Max, source->val, true);
    } else if (field == QLatin1String("val")) {
        // A value set through the table did not come from the drive, so the in-sync mark goes and
        // GetField's "modified" then reads true.
        m_comm.SetParInSync(par->ipa, false);
    }
    ViewHintData data;
    data.par = par;
    // The hint carries the field's name, so a view can tell which attribute changed.
    data.text = field;
    UpdateAllViews(HINT_PAR_ATTRIBUTE_CHANGED, data);
    return true;
}

int CQVNomiraDoc::FindRec(const QString& tag, const QString& field, const Variant& value, int start)
{
    return m_db.IsLoaded() ? m_db.FindRecord(tag, field, value, start) : -1;
}

// ---------------------------------------------------------------- template options

void CQVNomiraDoc::ReadColumnsOrder()
{
    // The result holds each id from 0 to 10 once, whatever the template says. A template listing
    // 3, 1, 3, 99 gives 3, 1, then 0, 2, 4 and so on up to 10.
    m_columnOrder.clear();
    std::vector<bool> seen(kColumnCount, false);
    CZelXmlNode option;
    if (m_db.GetTemplateDocument().GoToXPath(kOptionPath.arg(QStringLiteral("COLUMNSORDER")), option) == 0) {
        for (const CZelXmlNode& child : option.ChildElements()) {
            bool ok = false;
            const int id = child.Text().trimmed().toInt(&ok);
            // Unknown ids and repeats are dropped: the grid shows each
            // column once.
            if (!ok || id < 0 || id >= kColumnCount || seen[size_t(id)])
                continue;
            seen[size_t(id)] = true;
            m_columnOrder.push_back(id);
        }
    }
    // Ids the template left out follow in ascending order, so a missing or empty option gives the
    // plain order.
    for (int id = 0; id < kColumnCount; ++id) {
        if (!seen[size_t(id)])
            m_columnOrder.push_back(id);
    }
}

void CQVNomiraDoc::LoadShowColumns(std::vector<int>& flags, bool load)
{
    const QString section = QStringLiteral("Settings\\Column");
    const QString key = QStringLiteral("ShowCol");
    // One bit per position in a 32-bit word. Flags beyond position 31 are neither filled by a load
    // nor written by a save. The caller sizes the vector, as a load does not grow it.
    const size_t count = std::min<size_t>(flags.size(), 32);
    if (load) {
        // With nothing stored, the default shows positions 0 to 15 and hides the rest.
        const uint32_t bits = uint32_t(GetProfileInt(section, key, 0xFFFF));
        for (size_t i = 0; i < count; ++i)
            flags[i] = (bits >> i) & 1u ? 1 : 0;
        return;
    }
    uint32_t bits = 0;
    for (size_t i = 0; i < count; ++i) {
        // Only the exact value 1 counts as shown. Flags {1, 0, 1} are stored as 5, bits 0 and 2.
        if (flags[i] == 1)
            bits |= 1u << i;
    }
    WriteProfileInt(section, key, int(bits));
}

void CQVNomiraDoc::ReadCompareWindowOption()
{
    // Defaults are restored first, so a template without the option does not keep the previous
    // template's settings.
    m_compareStyleSheet.clear();
    m_compareWidth = 640;
    m_compareHeight = 480;
    CZelXmlNode option;
    if (m_db.GetTemplateDocument().GoToXPath(kOptionPath.arg(QStringLiteral("COMPWIN")), option) != 0)
        return;
    m_compareStyleSheet = option.NodeAttribute("xslt");
    bool ok = false;
    // Width and height are judged separately: cx "800" with cy "-1" gives 800 by 480.
    const int cx = option.NodeAttribute("cx").trimmed().toInt(&ok);
    if (ok && cx > 0)
        m_compareWidth = cx;
    const int cy = option.NodeAttribute("cy").trimmed().toInt(&ok);
    if (ok && cy > 0)
        m_compareHeight = cy;
}

void CQVNomiraDoc::LoadCustomCommands()
{
    // The captions are the loaded template's, which the load has already
    // put through the dictionary when the template asked for it.
    m_customCommands.clear();
    // Done before the template is searched, so the previous commands also go when the new template
    // has none.
    if (m_host)
        m_host->RemoveUserCommands();
    CZelXmlNode list;
    if (m_db.GetTemplateDocument().GoToXPath(
            QStringLiteral("/devicetemplate/deviceconfig/customcommands"), list)
        != 0)
        return;
    for (const CZelXmlNode& node : list.ChildElements()) {
        CustomCommand command;
        if (node.Name() == u"separator") {
            command.separator = true;
        } else if (node.Name() == u"customcommand") {
            command.caption = node.NodeAttribute("caption");
            const QString cmd = node.NodeAttribute("cmd").trimmed();
            // A missing cmd leaves id at 0, which asks the program to give one. For that reason a
            // written "0" is refused like a negative number or plain text, and that command alone
            // is left out.
            if (!cmd.isEmpty()) {
                bool ok = false;
                command.id = cmd.toInt(&ok);
                if (!ok || command.id <= 0) {
                    TraceF(TraceBase,
                        QStringLiteral("Custom command \"%1\": cmd \"%2\" is no command id, left out"),
                        command.caption, cmd);
                    continue;
                }
            }
            command.handler = node.NodeAttribute("handler");
            command.updateHandler = node.NodeAttribute("updatehandler");
            command.icon = node.NodeAttribute("icon");
            command.check = node.NodeAttribute("style") == QLatin1String("check");
        } else {
            // Elements of any other name are skipped without a trace; the rest keep the template's
            // order.
            continue;
        }
        m_customCommands.push_back(std::move(command));
    }
}

std::shared_ptr<const CZelXml> CQVNomiraDoc::TemplateSnapshot()
{
    if (m_empty || !m_db.IsLoaded())
        return nullptr;
    // The copy is made on first request and then shared by all callers. It has to be reset when
    // the template changes, or later calls would get the old one; those already holding it keep it
    // alive through their own pointer.
    if (!m_templateSnapshot) {
        const CZelXmlNode root = m_db.GetTemplateDocument().GetRootNode();
        if (!root)
            return nullptr;
        auto copy = std::make_shared<CZelXml>();
        if (!copy->CreateDocumentCopy(root))
            return nullptr;
        // Stored only once the copy is complete, so after a failure the next call tries again.
        m_templateSnapshot = std::move(copy);
    }
    return m_templateSnapshot;
}
