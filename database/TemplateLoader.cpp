// LoadTemplate: fills the database from a device template (.qvt) or from a
// configuration (.uln) together with the template it names, then finishes the
// tables. The rules the loader keeps beyond the file layout are in
// docs/template-loading.md.
#include "database/ConnectionProfile.h"
#include "database/LoaderNumbers.h"
#include "database/ParDatabase.h"

#include "platform/Path.h"
#include "platform/Profile.h"
#include "platform/ResourceString.h"
#include "platform/Trace.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace {

// Texts of the program's string table that the loader shows.
constexpr unsigned IDS_FILE_MISSING_OR_CORRUPT = 198;
constexpr unsigned IDS_ERROR_LOADING_TEMPLATE = 199;

// The configuration extension, compared exactly: "a.ULN" is opened as a template.
const QString kConfigExtension = QStringLiteral(".uln");

class NoTranslator : public ITemplateTranslator { };

class DefaultHost : public ILoaderHost { };

// A string-table text, or the built-in English text when the table lacks it
// (a program started without its table still says what went wrong).
QString hostString(const ILoaderHost& host, unsigned id, const char* fallback)
{
    QString text = host.LoadTranslatedString(id);
    return text.isEmpty() ? QString::fromUtf8(fallback) : text;
}

// String-table texts carry one printf-style "%s".
QString formatS(QString text, const QString& arg)
{
    const qsizetype at = text.indexOf(QLatin1String("%s"));
    if (at >= 0)
        return text.replace(at, 2, arg);
    return text + arg;
}

// The note is kept with CR LF line breaks; a file may bring LF, CR LF or a
// CR LF whose CR was escaped by an older writer ("\r\r\n" after a few saves):
// every run of line-break characters standing for one break becomes one.
QString normalizeNote(const QString& text)
{
    QString out;
    out.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r') {
            // Any CRs directly before an LF belong to that LF.
            qsizetype j = i;
            while (j < text.size() && text[j] == u'\r')
                ++j;
            if (j < text.size() && text[j] == u'\n')
                i = j;
            out += QLatin1String("\r\n");
        } else if (c == u'\n') {
            out += QLatin1String("\r\n");
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

QString ILoaderHost::LoadTranslatedString(unsigned id) const
{
    return GetResourceString(id);
}

const CProfile& ILoaderHost::Profile() const
{
    return AppProfile();
}

ITemplateTranslator& ILoaderHost::Translator()
{
    static NoTranslator none;
    return none;
}

ILoaderHost& DefaultLoaderHost()
{
    static DefaultHost host;
    return host;
}

void CParDatabase::LoadWarning(int line, const QString& text)
{
    LoaderMessage message { m_loadFile, line, text };
    if (TraceOn(TraceParDb)) {
        Trace(TraceParDb,
            line > 0 ? QStringLiteral("%1:%2: %3").arg(m_loadFile).arg(line).arg(text)
                     : QStringLiteral("%1: %2").arg(m_loadFile, text));
    }
    m_loadMessages.push_back(std::move(message));
}

void CParDatabase::LoadMessageBox(const QString& text, LoaderMessageIcon icon)
{
    m_loadMessages.push_back(LoaderMessage { m_loadFile, 0, text });
    TraceF(TraceParDb, QStringLiteral("Message: %1"), text);
    LoaderHost().ShowMessage(text, icon);
}

int CParDatabase::LoadTemplate(const QString& path)
{
    TraceF(TraceParDb, QStringLiteral("Opening file %1"), path);
    m_loadMessages.clear();
    BeginLoad(path);
    ILoaderHost& host = LoaderHost();

    const CPath filePath(path, false, true);
    CZelXml config;
    if (filePath.Ext() == kConfigExtension) {
        m_loadFile = path;
        TraceF(TraceParDb, QStringLiteral("Opening QVN data file %1"), path);
        CZelXmlNode templateNode;
        const bool readable = config.Load(path);
        if (!readable)
            LoadWarning(0, config.LastError());
        if (!readable || config.GoToXPath(QStringLiteral("configuration/template"), templateNode) != 0
            || templateNode.Text().trimmed().isEmpty()) {
            if (readable)
                LoadWarning(0, QStringLiteral("no template named (element configuration/template)"));
            LoadMessageBox(hostString(host, IDS_FILE_MISSING_OR_CORRUPT,
                               "Can not open file: file is missing or corrupt"),
                LoaderMessageIcon::Information);
            return 1;
        }
        // The reference is relative to the catalog folder and may not leave it:
        // a received configuration must not make the program open (and later
        // run the scripts of) a template elsewhere.
        QString catalog = host.GetCatalogPath();
        if (catalog.isEmpty())
            catalog = filePath.PathNoEnd().isEmpty() ? QStringLiteral(".") : filePath.PathNoEnd();
        pathutil::Options options;
        options.confineToBase = true;
        options.mustExist = false;
        QString why;
        const QString reference = templateNode.Text().trimmed();
        std::optional<QString> resolved = pathutil::resolve(catalog, reference, options, &why);
        if (!resolved) {
            // A reference that only leaves the catalog folder opens when the
            // host (the user) allows that template; one that names nothing
            // is not worth asking about.
            pathutil::Options anywhere = options;
            anywhere.confineToBase = false;
            anywhere.mustExist = true;
            const std::optional<QString> outside = pathutil::resolve(catalog, reference, anywhere);
            if (outside && host.AllowTemplateOutsideCatalog(path, *outside))
                resolved = outside;
        }
        if (!resolved) {
            LoadWarning(templateNode.Line(),
                QStringLiteral("template reference \"%1\" refused: %2")
                    .arg(templateNode.Text().trimmed(), why));
            LoadMessageBox(hostString(host, IDS_FILE_MISSING_OR_CORRUPT,
                               "Can not open file: file is missing or corrupt"),
                LoaderMessageIcon::Information);
            return 1;
        }
        SetTemplatePath(*resolved);
        m_bareTemplate = false;
    } else {
        m_bareTemplate = true;
    }

    // Scripts and pages of a template name their files relative to it.
    const CPath templateFile(m_templatePath, false, true);
    templateFile.ChangeToPath();

    m_loadFile = m_templatePath;
    // The previous template goes first, so that two never sit in memory at once.
    m_templateDoc.Clear();
    if (!LoadXMLFileWithPreProcess(m_templatePath, m_templateDoc, QStringList())) {
        LoadWarning(0, m_templateDoc.LastError());
        LoadMessageBox(
            formatS(hostString(host, IDS_ERROR_LOADING_TEMPLATE, "Error loading XML from QVT file:\n%s"),
                m_templatePath),
            LoaderMessageIcon::Error);
        return 1;
    }

    ITemplateTranslator& translator = host.Translator();
    if (translator.HasDictionary()) {
        const std::vector<CZelXmlNode> dictionaries = m_templateDoc.SelectNodes(
            QStringLiteral("/devicetemplate/deviceconfig/options/option[@name='DICTIONARY']"));
        for (const CZelXmlNode& option : dictionaries) {
            const QString fileName = option.NodeAttribute("filename");
            pathutil::Options lookup;
            lookup.confineToBase = false;
            QString why;
            const std::optional<QString> dictionary
                = pathutil::resolve(templateFile.PathNoEnd(), fileName, lookup, &why);
            if (dictionary)
                translator.LoadDic(*dictionary);
            else
                LoadWarning(
                    option.Line(), QStringLiteral("dictionary \"%1\" not loaded: %2").arg(fileName, why));
        }
        const bool languageAvailable = translator.IsTemplateLanguageAvailable(m_templateDoc);
        if (translator.TranslateTemplatesAlways() || languageAvailable)
            translator.TranslateXML(m_templateDoc);
        if (!translator.TranslatePagesAlways() && !languageAvailable)
            translator.SetTranslatePages(false);
    }

    CZelXmlNode deviceInfo;
    CZelXmlNode deviceConfig;
    const CZelXmlNode root = m_templateDoc.GetRootNode();
    if (root) {
        for (const CZelXmlNode& child : root.ChildElements()) {
            const QString name = child.Name();
            if (name == u"deviceinfo")
                deviceInfo = child;
            else if (name == u"deviceconfig")
                deviceConfig = child;
        }
    }
    if (!deviceConfig)
        return 5;
    if (!deviceInfo)
        return 6;

    ReadDeviceInfo(deviceInfo);

    // Options first, wherever they stand: the readers of variables and
    // recipes depend on them, and a section's meaning must not depend on its
    // place in the file.
    for (const CZelXmlNode& section : deviceConfig.ChildElements()) {
        if (section.Name() == u"options")
            ReadOptions(section);
    }
    for (const CZelXmlNode& section : deviceConfig.ChildElements()) {
        const QString name = section.Name();
        if (name == u"parameters") {
            if (!ReadParameters(section)) {
                LoadMessageBox(formatS(hostString(host, IDS_ERROR_LOADING_TEMPLATE,
                                           "Error loading XML from QVT file:\n%s"),
                                   m_templatePath),
                    LoaderMessageIcon::Error);
                return 1;
            }
        } else if (name == u"enums") {
            ReadEnums(section);
        } else if (name == u"commands") {
            ReadCommands(section);
        } else if (name == u"menus") {
            if (section.HasChildElements())
                ReadMenus(section);
        } else if (name == u"alarms") {
            ReadAlarms(section);
        } else if (name == u"syspars") {
            ReadSysPars(section);
        } else if (name == u"uservars") {
            ReadUserVars(section, m_bareTemplate);
        } else if (name == u"passwords") {
            ReadPasswords(section);
        } else if (name == u"recipes") {
            // A configuration brings its own recipes.
            if (m_bareTemplate) {
                for (const CZelXmlNode& recipe : section.ChildElements()) {
                    if (recipe.Name() == u"recipe")
                        ReadRecipeXml(recipe, false);
                }
            }
        }
    }

    // From here on what goes wrong concerns the values of the file opened.
    m_loadFile = path;
    if (!m_bareTemplate) {
        const int applied = ApplyConfiguration(config);
        if (applied != 0)
            return applied;
    }

    if (!FinishTables())
        return 1;
    BuildSecondaryTable();
    m_loaded = true;
    return 0;
}

int CParDatabase::ApplyConfiguration(const CZelXml& config)
{
    ILoaderHost& host = LoaderHost();
    const CZelXmlNode root = config.GetRootNode();
    if (!root) {
        LoadMessageBox(
            hostString(host, IDS_FILE_MISSING_OR_CORRUPT, "Can not open file: file is missing or corrupt"),
            LoaderMessageIcon::Information);
        return 1;
    }

    CZelXmlNode variables, recipes, targets, userVars, note;
    for (const CZelXmlNode& child : root.ChildElements()) {
        const QString name = child.Name();
        if (name == u"variables")
            variables = child;
        else if (name == u"recipes")
            recipes = child;
        else if (name == u"targets")
            targets = child;
        else if (name == u"uservars")
            userVars = child;
        else if (name == u"note")
            note = child;
    }

    if (variables) {
        for (const CZelXmlNode& parval : variables.ChildElements()) {
            if (parval.Name() != u"parval")
                continue;
            DBPARS* rec = GetParByIpa(dbtext::LeadingInt(parval.NodeAttribute("ipa")), PrimaryTable);
            if (!rec)
                continue;
            QString text = parval.Text();
            if (rec->typePar == PT_STRING4 && IsSavedAsText(*rec)) {
                // Four characters on the drive; the value is their code.
                text.truncate(4);
                rec->val = String4Code(text).value_or(0);
            } else {
                rec->val = ValueOfText(*rec, text);
            }
            if (!SetRecText(rec->valStr, text)) {
                LoadWarning(parval.Line(),
                    QStringLiteral("value of parameter %1 longer than %2 characters, cut")
                        .arg(rec->ipa)
                        .arg(std::size(rec->valStr) - 1));
            }
            rec->valueGiven = 1;
        }
    }

    if (targets) {
        for (const CZelXmlNode& target : targets.ChildElements()) {
            if (target.Name() == u"target")
                SetConnection(AdjustConnectionToProfile(target.NodeAttribute("connection"), host.Profile()));
        }
    }

    if (recipes) {
        for (const CZelXmlNode& recipe : recipes.ChildElements()) {
            if (recipe.Name() == u"recipe" && ReadRecipeXml(recipe, false) == 0) {
                LoadWarning(
                    recipe.Line(), QStringLiteral("recipe \"%1\" refused").arg(recipe.NodeAttribute("name")));
                return 2;
            }
        }
    }

    if (userVars) {
        for (const CZelXmlNode& var : userVars.ChildElements()) {
            if (var.Name() != u"var") {
                LoadWarning(var.Line(), QStringLiteral("element <%1> among the variables").arg(var.Name()));
                return 2;
            }
            const QString name = var.NodeAttribute("name");
            const QString value = m_options.newScriptVar ? var.Text() : var.NodeAttribute("value");
            if (!name.isEmpty() && !value.isEmpty())
                SetConfigVar(name, value);
        }
    }

    if (note)
        m_note = normalizeNote(note.Text());
    return 0;
}

bool CParDatabase::FinishTables()
{
    // Both indexes are built once: finishing stays linear in the table sizes.
    std::unordered_map<int32_t, int32_t> menuLevel;
    menuLevel.reserve(size_t(m_menuTable.size()));
    for (DBMENU& menu : m_menuTable) {
        menuLevel[menu.mid] = menu.level;
        menu.visible = 1;
    }
    for (DBPAGE& page : m_pageTable)
        page.visible = 1;
    std::unordered_map<int32_t, int32_t> firstMenuOfIpa;
    firstMenuOfIpa.reserve(size_t(m_menuPosTable.size()));
    for (const DBMENUPOS& pos : m_menuPosTable)
        firstMenuOfIpa.try_emplace(pos.ipa, pos.mpid);

    // A password that does not decode (another key, a damaged file) costs
    // that value, not the whole configuration.
    QStringList undecodable;
    for (int i = 0; i < m_parTable.size(); ++i) {
        DBPARS& rec = m_parTable[i];
        if (rec.passwordIpa != -1) {
            QString text = RecText(rec.valStr);
            if (!DecodePasswordText(&rec, text)) {
                undecodable << QStringLiteral("%1 (%2)").arg(RecText(rec.name)).arg(rec.ipa);
                text = RecText(rec.defValStr);
            }
            SetRecText(rec.valStr, text);
            rec.val = dbtext::LeadingDouble(text);
        }

        rec.enabled = 1;
        rec.commAddr = CCommAddr::ForIpa(rec.ipa);
        rec.accessMode = 0xFFFFFFFFu;
        rec.visible = rec.hidden ? 0 : 1;
        rec.order = i;

        if (rec.typePar == PT_STRINGEX) {
            if (!rec.valueGiven)
                std::copy(std::begin(rec.defValStr), std::end(rec.defValStr), std::begin(rec.valStr));
        } else if (!rec.valueGiven) {
            if (rec.defValStr[0] != 0 || rec.val != 0)
                std::copy(std::begin(rec.defValStr), std::end(rec.defValStr), std::begin(rec.valStr));
            else
                SetRecText(rec.valStr, QString::asprintf("%.12g", rec.val));
        }
        rec.valueGiven = 0;

        const auto menu = firstMenuOfIpa.find(rec.ipa);
        if (menu != firstMenuOfIpa.end()) {
            const auto level = menuLevel.find(menu->second);
            rec.level = level == menuLevel.end() ? 0 : level->second;
        }
    }

    for (const std::unique_ptr<DBRECIPE>& recipe : m_recipes) {
        for (DBRECIPEITEM& item : recipe->items) {
            const DBPARS* par = GetParByIpa(item.ipa, PrimaryTable);
            if (!par || par->passwordIpa == -1)
                continue;
            QString text = item.text;
            if (!DecodePasswordText(par, text)) {
                undecodable << QStringLiteral("%1 (%2) in recipe \"%3\"")
                                   .arg(RecText(par->name))
                                   .arg(par->ipa)
                                   .arg(recipe->name);
                text = RecText(par->defValStr);
            }
            item.text = text;
            item.value = dbtext::LeadingDouble(text);
        }
    }
    if (!undecodable.isEmpty()) {
        for (const QString& which : undecodable)
            LoadWarning(
                0, QStringLiteral("password value of %1 cannot be decoded; the default is kept").arg(which));
        LoadMessageBox(QStringLiteral("These password values cannot be read and keep their defaults:\n%1")
                           .arg(undecodable.join(u'\n')),
            LoaderMessageIcon::Warning);
    }

    FreeMenuTree(m_menuTree);
    FreeMenuTree(m_pageTree);
    BuildMenuTree();
    BuildPageTree();
    RebuildAliasMap();

    std::stable_sort(
        m_seqTable.begin(), m_seqTable.end(), [](const DBSEQ& a, const DBSEQ& b) { return a.idx < b.idx; });
    std::unordered_set<int32_t> inSequence;
    inSequence.reserve(size_t(m_seqTable.size()));
    for (const DBSEQ& step : m_seqTable)
        inSequence.insert(step.ipa);
    for (DBPARS& rec : m_parTable)
        rec.inWriteSeq = inSequence.count(rec.ipa) ? 1 : 0;
    return true;
}
