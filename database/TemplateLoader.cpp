// LoadTemplate and the readers it calls: a device template (.qvt) or a
// configuration (.uln) together with the template it names fill the
// database, then the tables are finished. The rules the loader keeps beyond
// the file layout are in docs/template-loading.md.
//
// A read works on bytes handed in and asks the program nothing: the
// settings come with the call, and what the user is to see is collected
// (LoadNotice) for the caller to show afterwards. The current folder is
// never changed: relative names resolve against the folders the input
// names.
#include "database/ConnectionProfile.h"
#include "database/LoaderNumbers.h"
#include "database/ParDatabase.h"

#include "platform/Path.h"
#include "platform/Profile.h"
#include "platform/ResourceString.h"
#include "platform/Trace.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace {

using namespace loadtext;

// Built-in English texts of the string-table texts a read hands back.
const char* const kFileMissingText = "Can not open file: file is missing or corrupt";
const char* const kErrorLoadingText = "Error loading XML from QVT file:\n%s";

// The configuration extension, compared exactly: "a.ULN" is opened as a template.
const QString kConfigExtension = QStringLiteral(".uln");

class NoTranslator : public ITemplateTranslator { };

class DefaultHost : public ILoaderHost { };

// String-table texts carry printf-style "%s", filled in order; a text
// without one gets the arguments appended (a translation that lost it still
// names the file).
QString fillArgs(QString text, const QStringList& args)
{
    if (!text.contains(QLatin1String("%s")))
        return text + args.join(QString());
    qsizetype from = 0;
    for (const QString& arg : args) {
        const qsizetype at = text.indexOf(QLatin1String("%s"), from);
        if (at < 0)
            break;
        text.replace(at, 2, arg);
        from = at + arg.size();
    }
    return text;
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

QString LoaderMessageText(const LoaderMessage& message, const std::function<QString(unsigned)>& strings)
{
    if (message.stringId == 0 || !strings)
        return message.text;
    const QString text = strings(message.stringId);
    return text.isEmpty() ? message.text : fillArgs(text, message.args);
}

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

LoadSettings LoadSettingsOfHost(ILoaderHost& host)
{
    LoadSettings settings = LoadSettings::FromProfile(host.Profile());
    settings.catalogFolder = host.GetCatalogPath();
    settings.translator = &host.Translator();
    return settings;
}

LoadSettings LoadSettings::FromProfile(const CProfile& profile)
{
    LoadSettings settings;
    settings.defaultPasswordKey
        = PasswordKeyOfSetting(profile.getString(QStringLiteral("Settings"), QStringLiteral("PasswordKey")));
    settings.lastPorts = LastPorts::FromProfile(profile);
    return settings;
}

ReaderInput ReaderInput::FromFile(const QString& path)
{
    ReaderInput input;
    input.name = path;
    const QFileInfo info(path);
    input.baseFolder = info.absolutePath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        input.readError = QStringLiteral("%1: cannot open: %2").arg(path, file.errorString());
        return input;
    }
    // Read in pieces up to the limit: a device file reports no size and may
    // never end.
    const QString tooLarge
        = QStringLiteral("%1: the file is larger than %2 MiB").arg(path).arg(kMaxFileBytes >> 20);
    if (file.size() > kMaxFileBytes) {
        input.readError = tooLarge;
        return input;
    }
    constexpr qint64 kPiece = 1 << 20;
    for (QByteArray piece = file.read(kPiece); !piece.isEmpty(); piece = file.read(kPiece)) {
        if (input.bytes.size() + piece.size() > kMaxFileBytes) {
            input.readError = tooLarge;
            input.bytes.clear();
            return input;
        }
        input.bytes += piece;
    }
    if (file.error() != QFileDevice::NoError) {
        input.readError = QStringLiteral("%1: cannot read: %2").arg(path, file.errorString());
        input.bytes.clear();
    }
    return input;
}

void CParDatabase::LoadWarning(int line, const QString& text)
{
    LoaderMessage message;
    message.file = m_loadFile;
    message.line = line;
    message.text = text;
    if (TraceOn(TraceParDb)) {
        Trace(TraceParDb,
            line > 0 ? QStringLiteral("%1:%2: %3").arg(m_loadFile).arg(line).arg(text)
                     : QStringLiteral("%1: %2").arg(m_loadFile, text));
    }
    m_loadMessages.push_back(std::move(message));
}

void CParDatabase::LoadNotice(
    LoaderMessageIcon icon, unsigned stringId, const char* builtIn, const QStringList& args, int line)
{
    LoaderMessage message;
    message.file = m_loadFile;
    message.line = line;
    message.text = fillArgs(QString::fromUtf8(builtIn), args);
    message.shown = true;
    message.icon = icon;
    message.stringId = stringId;
    message.args = args;
    TraceF(TraceParDb, QStringLiteral("Message: %1"), message.text);
    m_loadMessages.push_back(std::move(message));
}

void CParDatabase::BeginRead(const QString& name, const LoadSettings& settings)
{
    m_loadMessages.clear();
    m_refusedOutsideTemplate.clear();
    m_readSettings = settings;
    m_loadFile = name;
    BeginLoad(name);
}

int CParDatabase::EndRead(int result)
{
    m_readSettings.translator = nullptr;
    return result;
}

int CParDatabase::LoadTemplate(const QString& path)
{
    ILoaderHost& host = LoaderHost();
    LoadSettings settings = LoadSettingsOfHost(host);
    int result = LoadTemplate(path, settings);
    if (result != 0 && !m_refusedOutsideTemplate.isEmpty()) {
        const QString outside = m_refusedOutsideTemplate;
        if (host.AllowTemplateOutsideCatalog(path, outside)) {
            settings.allowedTemplateOutsideCatalog = outside;
            result = LoadTemplate(path, settings);
        }
    }
    return result;
}

int CParDatabase::LoadTemplate(const QString& path, const LoadSettings& settings)
{
    TraceF(TraceParDb, QStringLiteral("Opening file %1"), path);
    const ReaderInput input = ReaderInput::FromFile(path);
    if (CPath(path, false, true).Ext() == kConfigExtension)
        return ReadConfiguration(input, settings);
    return ReadTemplate(input, settings);
}

int CParDatabase::ReadTemplate(const ReaderInput& input, const LoadSettings& settings)
{
    BeginRead(input.name, settings);
    m_bareTemplate = true;
    return EndRead(ReadTemplateContent(input, nullptr, input.name));
}

int CParDatabase::ReadConfiguration(const ReaderInput& input, const LoadSettings& settings)
{
    BeginRead(input.name, settings);
    TraceF(TraceParDb, QStringLiteral("Opening QVN data file %1"), input.name);
    CZelXml config;
    CZelXmlNode templateNode;
    const bool readable = input.readError.isEmpty() && config.LoadFromBuffer(input.bytes, input.name);
    if (!readable)
        LoadWarning(0, input.readError.isEmpty() ? config.LastError() : input.readError);
    if (!readable || config.GoToXPath(QStringLiteral("configuration/template"), templateNode) != 0
        || templateNode.Text().trimmed().isEmpty()) {
        if (readable)
            LoadWarning(0, QStringLiteral("no template named (element configuration/template)"));
        LoadNotice(LoaderMessageIcon::Information, IDS_FILE_MISSING_OR_CORRUPT, kFileMissingText);
        return EndRead(1);
    }

    // The reference is relative to the catalog folder and may not leave it:
    // a received configuration must not make the program open (and later
    // run the scripts of) a template elsewhere.
    const QString catalog = settings.catalogFolder.isEmpty() ? input.baseFolder : settings.catalogFolder;
    const QString reference = templateNode.Text().trimmed();
    QString why;
    std::optional<QString> resolved;
    if (catalog.isEmpty()) {
        // An empty base would mean the current folder, and no confinement.
        why = QStringLiteral("there is no catalog folder to find it in");
    } else {
        pathutil::Options options;
        options.confineToBase = true;
        options.mustExist = false;
        resolved = pathutil::resolve(catalog, reference, options, &why);
        if (!resolved) {
            // A reference that only leaves the catalog folder opens when the
            // user allowed that template; one that names nothing is not
            // worth asking about.
            pathutil::Options anywhere = options;
            anywhere.confineToBase = false;
            anywhere.mustExist = true;
            const std::optional<QString> outside = pathutil::resolve(catalog, reference, anywhere);
            if (outside && !settings.allowedTemplateOutsideCatalog.isEmpty()
                && *outside == settings.allowedTemplateOutsideCatalog)
                resolved = outside;
            else if (outside)
                m_refusedOutsideTemplate = *outside;
        }
    }
    if (!resolved) {
        LoadWarning(
            templateNode.Line(), QStringLiteral("template reference \"%1\" refused: %2").arg(reference, why));
        LoadNotice(LoaderMessageIcon::Information, IDS_FILE_MISSING_OR_CORRUPT, kFileMissingText, {},
            templateNode.Line());
        return EndRead(1);
    }
    SetTemplatePath(*resolved);
    m_bareTemplate = false;
    return EndRead(ReadTemplateContent(ReaderInput::FromFile(*resolved), &config, input.name));
}

int CParDatabase::ReadTemplateContent(const ReaderInput& input, const CZelXml* config, const QString& opened)
{
    m_loadFile = m_templatePath;
    // The previous template goes first, so that two never sit in memory at once.
    m_templateDoc.Clear();
    const bool parsed = input.readError.isEmpty()
        && LoadXMLBufferWithPreProcess(
            input.bytes, input.name, input.baseFolder, m_templateDoc, QStringList());
    if (!parsed) {
        LoadWarning(0, input.readError.isEmpty() ? m_templateDoc.LastError() : input.readError);
        LoadNotice(
            LoaderMessageIcon::Error, IDS_ERROR_LOADING_TEMPLATE, kErrorLoadingText, { m_templatePath });
        return 1;
    }

    ITemplateTranslator* translator = m_readSettings.translator;
    if (translator && translator->HasDictionary()) {
        const std::vector<CZelXmlNode> dictionaries = m_templateDoc.SelectNodes(
            QStringLiteral("/devicetemplate/deviceconfig/options/option[@name='DICTIONARY']"));
        for (const CZelXmlNode& option : dictionaries) {
            const QString fileName = option.NodeAttribute("filename");
            pathutil::Options lookup;
            lookup.confineToBase = false;
            QString why = QStringLiteral("the template has no folder to find it in");
            const std::optional<QString> dictionary = input.baseFolder.isEmpty()
                ? std::nullopt
                : pathutil::resolve(input.baseFolder, fileName, lookup, &why);
            if (dictionary)
                translator->LoadDic(*dictionary);
            else
                LoadWarning(
                    option.Line(), QStringLiteral("dictionary \"%1\" not loaded: %2").arg(fileName, why));
        }
        const bool languageAvailable = translator->IsTemplateLanguageAvailable(m_templateDoc);
        if (translator->TranslateTemplatesAlways() || languageAvailable)
            translator->TranslateXML(m_templateDoc);
        if (!translator->TranslatePagesAlways() && !languageAvailable)
            translator->SetTranslatePages(false);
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
    // A refusal always says why in the load report.
    if (!deviceConfig) {
        LoadWarning(root ? root.Line() : 0, QStringLiteral("the template has no <deviceconfig> element"));
        return 5;
    }
    if (!deviceInfo) {
        LoadWarning(root ? root.Line() : 0, QStringLiteral("the template has no <deviceinfo> element"));
        return 6;
    }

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
                LoadNotice(LoaderMessageIcon::Error, IDS_ERROR_LOADING_TEMPLATE, kErrorLoadingText,
                    { m_templatePath });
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
    m_loadFile = opened;
    if (config) {
        const int applied = ApplyConfiguration(*config);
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
    const CZelXmlNode root = config.GetRootNode();
    if (!root) {
        LoadNotice(LoaderMessageIcon::Information, IDS_FILE_MISSING_OR_CORRUPT, kFileMissingText);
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
                // A text where a number belongs (a name in a numeric
                // parameter) is read as before, but never in silence.
                if (!IsSavedAsText(*rec) && !text.trimmed().isEmpty() && !IsWholeDouble(text.trimmed())) {
                    LoadWarning(parval.Line(),
                        QStringLiteral("parameter %1 (%2): \"%3\" is no number, read as %4")
                            .arg(rec->ipa)
                            .arg(RecText(rec->name), text, NumberText(rec->val)));
                }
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
                SetConnection(
                    AdjustConnectionToPorts(target.NodeAttribute("connection"), m_readSettings.lastPorts));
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
        LoadNotice(LoaderMessageIcon::Warning, 0,
            "These password values cannot be read and keep their defaults:\n%s", { undecodable.join(u'\n') });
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
