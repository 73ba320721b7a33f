// Recipes: named sets of parameter values kept with a configuration, and the
// recipe files (.qvr, .qvp for production recipes) that carry one recipe.
//
// Password-string items of a recipe file are coded with the key the recipe's
// drive had: serialipaValue names that key parameter value; without it the
// default key was used. The reader follows exactly that, so a file decodes
// on any drive to the text it was written with (docs/password-strings.md).
#include "database/LoaderNumbers.h"
#include "database/ParDatabase.h"

#include "platform/DisplayFormat.h"
#include "platform/Trace.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

namespace {

constexpr unsigned IDS_NEW_RECIPE = 152;
// The first id given out while the recipe list is empty; later ids are the last recipe's id plus
// one.
constexpr int kFirstRecipeId = 50001;
constexpr int kLastRecipeId = 65535; // ids travel as 16-bit values

// A host without a translation answers with an empty string, and then the fallback, read as UTF-8,
// is shown instead.
QString hostText(const ILoaderHost& host, unsigned id, const char* fallback)
{
    const QString text = host.LoadTranslatedString(id);
    return text.isEmpty() ? QString::fromUtf8(fallback) : text;
}

// A serialipaValue: a whole number (a serial number may exceed 32 bits).
int64_t keyValueOf(const QString& text)
{
    bool ok = false;
    // The integer parse comes first because a double is exact for whole numbers only up to 2^53:
    // 9007199254740993 would turn into 9007199254740992 and so into another key.
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (ok)
        return v;
    // Other text is cut toward zero, as ResolvePasswordKey does with the parameter's value, so
    // 12.7 counts as 12. The limit lies just below 2^63, beyond which the cast to int64_t would be
    // undefined; such values and non-finite ones count as 0.
    const double d = dbtext::LeadingDouble(text);
    return (std::isfinite(d) && std::fabs(d) < 9.2e18) ? int64_t(std::trunc(d)) : 0;
}

} // namespace

// Returns the id of the new, empty recipe, or 0 when the ids are used up. The next id follows the
// last list entry, so a gap in the middle stays: with 50001 and 50003 present the new one is
// 50004.
int CParDatabase::AddRecipe()
{
    const int id = m_recipes.empty() ? kFirstRecipeId : int(m_recipes.back()->id) + 1;
    // Tested as an int before the cast to uint16_t; 65536 would otherwise wrap to 0, the value
    // that reports failure.
    if (id > kLastRecipeId) {
        TraceF(TraceParDb, QStringLiteral("AddRecipe: no recipe id left after %1"), id - 1);
        return 0;
    }
    auto recipe = std::make_unique<DBRECIPE>();
    recipe->id = uint16_t(id);
    recipe->name = hostText(LoaderHost(), IDS_NEW_RECIPE, "New Recipe");
    m_recipes.push_back(std::move(recipe));
    return id;
}

// The list owns the record. The pointer survives the adding of other recipes, because the list
// holds unique_ptrs, and ends with DeleteRecipe for this id.
DBRECIPE* CParDatabase::FindRecipe(int id)
{
    for (const std::unique_ptr<DBRECIPE>& recipe : m_recipes) {
        if (recipe->id == id)
            return recipe.get();
    }
    return nullptr;
}

// The pointer leads into the item vector itself. Adding, deleting or reordering items can
// invalidate it or leave another item in its place, so look the item up again after such a call.
DBRECIPEITEM* CParDatabase::FindRecipeItem(int recipeId, int ipa)
{
    DBRECIPE* recipe = FindRecipe(recipeId);
    if (!recipe)
        return nullptr;
    for (DBRECIPEITEM& item : recipe->items) {
        if (item.ipa == ipa)
            return &item;
    }
    return nullptr;
}

// The new item starts with the parameter's default value and text, not its present ones;
// UpdateRecipeValues brings those in. A null parameter, an unknown recipe or a parameter already
// in the recipe gives false and changes nothing.
bool CParDatabase::AddParToRecipe(const DBPARS* par, int recipeId)
{
    DBRECIPE* recipe = FindRecipe(recipeId);
    if (!par || !recipe || FindRecipeItem(recipeId, par->ipa))
        return false;
    DBRECIPEITEM item;
    item.ipa = par->ipa;
    item.value = par->defVal;
    item.text = RecText(par->defValStr);
    recipe->items.push_back(std::move(item));
    // The item has no place of its own until this call, which numbers the whole list anew and
    // sorts it.
    OrderRecipeItems(*recipe);
    return true;
}

// An ipa of -1 stands for the whole content: the items go, the recipe itself stays, and the result
// is true even if it was empty already.
bool CParDatabase::DeleteParFromRecipe(int ipa, int recipeId)
{
    DBRECIPE* recipe = FindRecipe(recipeId);
    if (!recipe)
        return false;
    if (ipa == -1) {
        recipe->items.clear();
        return true;
    }
    const auto it = std::find_if(recipe->items.begin(), recipe->items.end(),
        [ipa](const DBRECIPEITEM& item) { return item.ipa == ipa; });
    if (it == recipe->items.end())
        return false;
    // The remaining items keep their order numbers. The gap does no harm, since sorting compares
    // the numbers and does not use them as indexes.
    recipe->items.erase(it);
    return true;
}

bool CParDatabase::DeleteRecipe(int id)
{
    const auto it = std::find_if(
        m_recipes.begin(), m_recipes.end(), [id](const std::unique_ptr<DBRECIPE>& r) { return r->id == id; });
    if (it == m_recipes.end())
        return false;
    // Erasing the entry destroys the recipe with its items, so pointers got from FindRecipe or
    // FindRecipeItem for it must not be used afterwards.
    m_recipes.erase(it);
    return true;
}

bool CParDatabase::SetRecipeName(int id, const QString& name)
{
    DBRECIPE* recipe = FindRecipe(id);
    if (!recipe)
        return false;
    recipe->name = name;
    return true;
}

// Takes the present value and text of the parameters into the recipe. An item whose parameter is
// not in the primary table keeps what it had, and the result is still true.
bool CParDatabase::UpdateRecipeValues(int id)
{
    DBRECIPE* recipe = FindRecipe(id);
    if (!recipe)
        return false;
    for (DBRECIPEITEM& item : recipe->items) {
        const DBPARS* par = GetParByIpa(item.ipa, PrimaryTable);
        if (!par)
            continue;
        item.value = par->val;
        item.text = RecText(par->valStr);
    }
    return true;
}

void CParDatabase::OrderRecipeItems(DBRECIPE& recipe)
{
    // Items that stand in the write sequence go first, in sequence order, so
    // that a recipe writes its values in the order the drive needs them.
    std::unordered_map<int32_t, int32_t> seqPosition;
    seqPosition.reserve(size_t(m_seqTable.GetCount()));
    // try_emplace keeps the first position when a parameter stands in the sequence more than once:
    // for 10, 20, 10 parameter 10 has position 0.
    for (int i = 0; i < m_seqTable.GetCount(); ++i)
        seqPosition.try_emplace(m_seqTable[i].ipa, i);
    // Starting at -1 lets the numbering below begin at 0 when no item stands in the sequence.
    int highest = -1;
    std::vector<bool> inSeq(recipe.items.size(), false);
    for (size_t i = 0; i < recipe.items.size(); ++i) {
        const auto it = seqPosition.find(recipe.items[i].ipa);
        if (it == seqPosition.end())
            continue;
        recipe.items[i].order = it->second;
        highest = std::max(highest, it->second);
        inSeq[i] = true;
    }
    // The others follow the highest position found, in their present order. With the sequence 7,
    // 3, 9 and the items 5, 9, 7, item 7 gets 0, item 9 gets 2 and item 5 gets 3, so the recipe
    // becomes 7, 9, 5.
    for (size_t i = 0; i < recipe.items.size(); ++i) {
        if (!inSeq[i])
            recipe.items[i].order = ++highest;
    }
    // Two items with the same ipa share a sequence position; the stable sort keeps them in the
    // order they had.
    std::stable_sort(recipe.items.begin(), recipe.items.end(),
        [](const DBRECIPEITEM& a, const DBRECIPEITEM& b) { return a.order < b.order; });
}

// Appends the recipe of one XML element and returns its new id, or 0 when it is refused. The
// recipe joins the list after its items have been read, so a refusal leaves the list as it was.
int CParDatabase::ReadRecipeXml(const CZelXmlNode& recipeNode, bool decode)
{
    const QString deviceName = recipeNode.NodeAttribute("deviceName");
    const QString ours = RecText(m_deviceInfo.name);
    // The names are compared exactly, but only when both are known: a recipe without deviceName,
    // or a template without a device name, passes.
    if (!deviceName.isEmpty() && !ours.isEmpty() && deviceName != ours) {
        TraceF(TraceParDb, QStringLiteral("Recipe \"%1\" of device \"%2\" refused (template device \"%3\")"),
            recipeNode.NodeAttribute("name"), deviceName, ours);
        LoadNotice(LoaderMessageIcon::Warning, loadtext::IDS_RECIPE_OTHER_DEVICE,
            "This recipe was made from a different device: %s\nand can not be imported!", { deviceName },
            recipeNode.Line());
        return 0;
    }
    const int id = m_recipes.empty() ? kFirstRecipeId : int(m_recipes.back()->id) + 1;
    if (id > kLastRecipeId) {
        TraceF(TraceParDb, QStringLiteral("Recipe \"%1\" refused: no recipe id left"),
            recipeNode.NodeAttribute("name"));
        return 0;
    }
    auto recipe = std::make_unique<DBRECIPE>();
    recipe->id = uint16_t(id);
    recipe->name = recipeNode.NodeAttribute("name");

    for (const CZelXmlNode& par : recipeNode.ChildElements()) {
        if (par.Name() != u"par")
            continue;
        DBRECIPEITEM item;
        item.ipa = dbtext::LeadingInt(par.NodeAttribute("ipa"));
        // A parameter that the primary table does not have is passed over without a warning, and
        // the rest of the recipe is still read.
        const DBPARS* rec = GetParByIpa(item.ipa, PrimaryTable);
        if (!rec)
            continue;
        const QString text = par.Text();
        item.value = ValueOfText(*rec, text);
        const QString form = RecText(rec->form);
        // The key parameter is tested before the type, as in WriteRecipeXml, so a password is
        // treated as coded text whatever its typePar says.
        if (rec->passwordIpa != -1) {
            // Without the decode flag the text stays coded until the load is
            // finished, when the key parameter has its value.
            item.text = text;
            if (decode) {
                // serialipaValue names the key the text was coded with;
                // without it the writer used the default key.
                const PasswordKey key = par.HasAttribute("serialipaValue")
                    ? PasswordKey::OfValue(keyValueOf(par.NodeAttribute("serialipaValue")))
                    : PasswordKey::DefaultKey();
                // Decodes item.text in place. On failure only this item is dropped; the recipe
                // keeps the others.
                if (!DecodePasswordText(rec, item.text, key)) {
                    LoadWarning(par.Line(),
                        QStringLiteral("recipe \"%1\": the password of parameter %2 cannot be decoded and "
                                       "is left out")
                            .arg(recipe->name)
                            .arg(item.ipa));
                    continue;
                }
                // The value set above came from the coded text, so it is taken again from the
                // plain one.
                item.value = dbtext::LeadingDouble(item.text);
            }
        } else if (rec->typePar == PT_STRINGEX) {
            item.text = form.isEmpty() ? text : DisplayFormat::parse(form).formatText(text);
        } else if (rec->typePar == PT_STRING4 && IsSavedAsText(*rec)) {
            // Four characters on the drive; the value is their code.
            item.text = text.left(4);
            item.value = String4Code(item.text).value_or(0);
        } else {
            // For the remaining types the text is just the value shown through the parameter's
            // format, and stays empty without one.
            item.text = form.isEmpty() ? QString() : DisplayFormat::parse(form).format(item.value);
        }
        // Document order until the next ordering.
        item.order = int32_t(recipe->items.size());
        recipe->items.push_back(std::move(item));
    }
    m_recipes.push_back(std::move(recipe));
    return id;
}

// Returns false when a node or attribute cannot be made, which may leave a partial element under
// the parent. An item that is left out does not count as a failure.
bool CParDatabase::WriteRecipeXml(
    CZelXmlNode& parent, const DBRECIPE& recipe, const QHash<int, QString>* presentTexts)
{
    CZelXmlNode element = parent.AppendChild("recipe");
    if (!element || !element.SetAttribute("name", recipe.name)
        || !element.SetAttribute("deviceName", RecText(m_deviceInfo.name)))
        return false;
    for (const DBRECIPEITEM& item : recipe.items) {
        const DBPARS* par = GetParByIpa(item.ipa, PrimaryTable);
        if (!par)
            continue;
        QString valueText;
        std::optional<int64_t> serial;
        if (par->passwordIpa != -1) {
            // ResolvePasswordKey would answer with the default key for a missing key parameter, so
            // its presence is checked first and the item is left out.
            if (!GetParByIpa(par->passwordIpa, PrimaryTable))
                continue;
            // Resolved once and used both for coding and for serialipaValue, so the two cannot
            // disagree. A default key leaves the attribute out, which is how ReadRecipeXml
            // recognises it.
            const PasswordKey key = ResolvePasswordKey(par);
            // A password that cannot be coded is left out, never written plain.
            if (!EncodePasswordText(par, false, item.text, valueText, key))
                continue;
            if (key.kind == PasswordKey::Value)
                serial = key.value;
        } else if (IsSavedAsText(*par)) {
            valueText = item.text;
        } else {
            valueText = ValueText(*par, item.value);
            if (presentTexts && par->typePar < 100 && par->typePar != PT_BOOLEAN) {
                const auto shown = presentTexts->constFind(item.ipa);
                if (shown != presentTexts->constEnd()) {
                    // "3 = Fast" shows enumerated value 3: the part before
                    // "=" without the character in front of it.
                    QString candidate = shown.value();
                    // In "3 = Fast" the sign is at index 2, so one character is kept: "3". The
                    // lower bound of 0 matters for a text that starts with "=", because left()
                    // with a negative count returns the whole string.
                    const qsizetype eq = candidate.indexOf(u'=');
                    if (eq >= 0)
                        candidate = candidate.left(std::max<qsizetype>(0, eq - 1));
                    // A shown text that is not a number is ignored, and the text made from the
                    // item's value stands.
                    if (IsWholeInt(candidate) || IsWholeDouble(candidate))
                        valueText = candidate;
                }
            }
        }
        CZelXmlNode parNode = element.AppendChild("par");
        if (!parNode || !parNode.SetAttribute("ipa", QString::number(item.ipa)))
            return false;
        // This asks whether a key value is present, not whether it is nonzero: a key of 0 is
        // written too when the parameter's default is something else.
        if (serial && !parNode.SetAttribute("serialipaValue", QString::number(*serial)))
            return false;
        if (!parNode.SetText(valueText))
            return false;
    }
    return true;
}

bool CParDatabase::LoadRecipeFile(const QString& path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    // The messages are reset here because ReadRecipeFile, which does it otherwise, is not reached.
    if (ext != u"qvr" && ext != u"qvp") {
        m_loadMessages.clear();
        m_loadFile = path;
        m_lastFileError = QStringLiteral("%1: not a recipe file (.qvr or .qvp)").arg(path);
        LoadWarning(0, QStringLiteral("not a recipe file (.qvr or .qvp)"));
        return false;
    }
    TraceF(TraceParDb, QStringLiteral("Opening QVR|QVP data file %1"), path);
    return ReadRecipeFile(ReaderInput::FromFile(path));
}

// True means that the document could be parsed, not that a recipe was added: ReadRecipeXml's
// result is not passed on.
bool CParDatabase::ReadRecipeFile(const ReaderInput& input)
{
    m_loadMessages.clear();
    m_lastFileError.clear();
    m_loadFile = input.name;
    CZelXml doc;
    // An error from reading the bytes goes first and skips the parser, whose own message would
    // hide the cause.
    if (!input.readError.isEmpty() || !doc.LoadFromBuffer(input.bytes, input.name)) {
        m_lastFileError = input.readError.isEmpty() ? doc.LastError() : input.readError;
        LoadWarning(0, m_lastFileError);
        return false;
    }
    CZelXmlNode recipe;
    // Passwords can be decoded at once, because the file itself tells which key was used and no
    // parameter value is needed.
    if (doc.GoToXPath(QStringLiteral("/configuration/recipe"), recipe) == 0)
        ReadRecipeXml(recipe, true);
    UpdateMenuVisibility();
    return true;
}

// Returns 0 when saved, 1 when the document was built but could not be written, and -1 when the
// recipe is unknown or its document could not be built. m_lastFileError holds the reason for both
// failures.
int CParDatabase::SaveRecipeFile(int recipeId, const QString& path, const QHash<int, QString>* presentTexts)
{
    m_lastFileError.clear();
    const DBRECIPE* recipe = FindRecipe(recipeId);
    if (!recipe) {
        m_lastFileError = QStringLiteral("no recipe %1").arg(recipeId);
        return -1;
    }
    CZelXml doc;
    CZelXmlNode root = doc.CreateDocument(QStringLiteral("configuration"));
    if (!root
        || !doc.AddProcessingInstruction(
            QStringLiteral("xml"), QStringLiteral("version='1.0' encoding='UTF-8'"))
        || !WriteRecipeXml(root, *recipe, presentTexts)) {
        m_lastFileError = QStringLiteral("%1: the recipe document could not be built").arg(path);
        return -1;
    }
    if (!doc.Save(path)) {
        m_lastFileError = doc.LastError();
        TraceF(TraceParDb, QStringLiteral("Recipe file not saved: %1"), m_lastFileError);
        return 1;
    }
    return 0;
}
