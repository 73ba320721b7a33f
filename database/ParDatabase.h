// CParDatabase: one loaded device template and its configuration.
//
// It holds the record tables, a second (secondary) copy of the parameter
// table for background readers, the recipes, the three kinds of variables,
// the template options, the menu and page trees, the per-parameter attribute
// texts and the protocol address definitions.
//
// Members are implemented in several files; each block below says which:
//   ParDatabase.cpp      object, tables, lookups, tag access, variables,
//                        protocol addresses, Clear (database core)
//   TemplateLoader.cpp, ParamSection.cpp
//                        LoadTemplate and the readers of templates and
//                        configurations (entry points: FileReaders.h), the
//                        parameter section
//   TemplateTables.cpp, MenuTree.cpp, TemplateOptions.cpp, Recipes.cpp,
//                        ConfigWriter.cpp, PasswordText.cpp
//                        template tables, trees, options, recipes, the
//                        configuration writer, password texts
//
// Records and the secondary table
//   The primary table holds the parameters as loaded; BuildSecondaryTable
//   copies it at the end of every load and points each primary record's twin
//   at its copy. Records never move after a load (sorting orders a row list,
//   not the records); only a new load or Clear rebuilds the tables, twins and
//   caches. SetRecNum is refused for "PAR". The secondary table is resized by
//   BuildSecondaryTable and Clear only: twins point into it.
//
// Threads
//   The database takes no lock. The loader and every editing member run on the
//   GUI thread; callers on other threads hold the document's communication
//   lock. The lookup caches are built completely by FinishCaches at the end
//   of a load, so GetParByIpa, GetParIndexByIpa, FindParByName and
//   GetIpaByName only read: several threads may look up at once. A lookup by a
//   key that does not exist costs one hash lookup and is not remembered.
//   Worker-thread code names the table it means (table argument 1 or 2)
//   instead of relying on the global current-table switch.
#pragma once

#include "database/FileReaders.h"
#include "database/LoaderHost.h"
#include "database/Records.h"
#include "platform/Variant.h"
#include "platform/Xml.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// One node of the menu tree or the page tree. Nodes are owned by the tree
// (raw links, freed iteratively by CParDatabase: sibling lists may be long).
struct MenuTreeNode {
    MenuTreeNode* next = nullptr;
    MenuTreeNode* up = nullptr;
    MenuTreeNode* firstChild = nullptr;
    bool isFolder = false; // menu or page node; false for a parameter node
    bool visible = true;
    int32_t id = 0; // menu id, page id or ipa
    int32_t parentId = 0;
    QString source; // page file (page tree only)
    int32_t order = 9999;
};

// Script files and engine of the template (option SCRIPT).
struct SCRIPTDEF {
    QStringList files;
    int lang = -1; // 0 VBScript, 1 JScript, 2 Python, -1 not given
};

// The template's HTML manual window (option HTMLMANUAL).
struct HTMLMANUALDEF {
    QString url;
    int cx = 800;
    int cy = 600;
    bool createWinExt = true;
};

// Script events whose handlers may run once for a whole block.
enum AggregableEvent {
    AGG_ONBEFOREREAD,
    AGG_ONAFTERREAD,
    AGG_ONBEFOREWRITE,
    AGG_ONAFTERWRITE,
    AGG_ONGETMIN,
    AGG_ONGETMAX,
    AGG_EVENT_COUNT
};

// The template options; the defaults here are the values before any template
// (and after Clear).
struct TemplateOptions {
    int defaultPageId = 0; // DEFMENU
    int accessLevel = 0; // ACCLEV
    QString connection; // COMMCONF, or the configuration's target
    std::optional<SCRIPTDEF> scriptDef;
    std::optional<HTMLMANUALDEF> htmlManual;
    bool alarmCodeNumeric = false; // ALARMDEF
    QString alarmHandler; // ALARMHANDLER
    bool comboEdit = false; // COMBOEDIT
    bool sendVariant = true; // SENDVARIANT
    int readTimeout = 100; // TIMEOUTREAD, ms
    bool writeSeqOnly = false; // WRITESEQONLY
    bool forceIntoLimits = false; // FORCEINTOLIMITS
    bool allowEqualLimits = false; // ALLOWEQUALLIMITS
    bool hideParCounterInProgress = false;
    bool recipesRespectParVis = false; // RECIPES_RESPECT_PARVIS
    bool newScriptVar = false; // NEWSCRIPTVAR
    int readMultipleMaxRegs = 0;
    int writeMultipleMaxRegs = 0;
    int readMultipleMaxHoles = 0;
    std::array<QSet<QString>, AGG_EVENT_COUNT> aggregableEvents;
    bool stringLittleEndianess = false; // STRING_LITTLE_ENDIANESS
    bool dynLimitsOnPolling = true; // DYNLIMITS_ON_POLLING
};

// The key a password-string text is coded with (helper dbtables;
// docs/password-strings.md).
struct PasswordKey {
    enum Kind {
        FromKeyParameter, // the key parameter's value (the default key while it has its default)
        Default, // the default key (profile Settings/PasswordKey)
        Value, // this key-parameter value
    };
    Kind kind = FromKeyParameter;
    int64_t value = 0;
    static PasswordKey FromParameter() { return {}; }
    static PasswordKey DefaultKey() { return { Default, 0 }; }
    static PasswordKey OfValue(int64_t v) { return { Value, v }; }
    bool operator==(const PasswordKey& o) const { return kind == o.kind && value == o.value; }
};

class CParDatabase {
public:
    // Table selector of the parameter lookups.
    enum ParTable { CurrentTable = 0, PrimaryTable = 1, SecondaryTable = 2 };

    CParDatabase();
    virtual ~CParDatabase();
    CParDatabase(const CParDatabase&) = delete;
    CParDatabase& operator=(const CParDatabase&) = delete;

    // ================================================================
    // Database core (ParDatabase.cpp)
    // ================================================================

    // Empties everything a template or configuration filled: trees, tables,
    // recipes, caches, alias map, variables, attribute maps, protocol
    // definitions, note, the visible list (which would point into the emptied
    // table), current menu id and access level, and every template option.
    // Leaves the loaded flag.
    void Clear();
    // Not loaded, then Clear.
    void Unload();
    bool IsLoaded() const { return m_loaded; }
    const QString& GetTemplatePath() const { return m_templatePath; }
    const QString& GetNote() const { return m_note; }
    void SetNote(const QString& note) { m_note = note; }
    bool IsBareTemplate() const { return m_bareTemplate; }
    void SetBareTemplate(bool bare) { m_bareTemplate = bare; }
    CZelXml& GetTemplateDocument() { return m_templateDoc; }
    const CZelXml& GetTemplateDocument() const { return m_templateDoc; }

    // ---- counts and rows; "current table" where a parameter table is meant ----
    int GetParCount(bool all) const;
    DBPARS* GetParAt(int row);
    DBPARS* GetVisibleParAt(int i);
    int GetEnumCount() const { return m_enumTable.GetCount(); }
    int GetCommandCount() const { return m_cmdTable.GetCount(); }
    int GetMenuCount() const { return m_menuTable.GetCount(); }
    int GetPageCount() const { return m_pageTable.GetCount(); }
    int GetSeqCount() const { return m_seqTable.GetCount(); }
    int GetRecipeCount() const { return int(m_recipes.size()); }
    bool GetEnumAt(int i, DBENUM& out) const;
    bool GetCommandAt(int i, DBENUM& out) const;
    DBMENU* GetMenuAt(int i) { return m_menuTable.GetAt(i); }
    DBPAGE* GetPageAt(int i) { return m_pageTable.GetAt(i); }
    DBPASSWORD* GetPasswordAt(int i) { return m_passwordTable.GetAt(i); }
    DBRECIPE* GetRecipeAt(int i);
    DBSEQ* GetSeqAt(int i) { return m_seqTable.GetAt(i); }
    DEVICEINFO* GetDeviceInfo() { return &m_deviceInfo; }
    QString GetAlarmText(int code) const;
    DBMENU* FindMenu(int mid);
    DBPAGE* FindPage(int pid);
    DBPAGE* FindPageRecord(int pid) { return FindPage(pid); }
    DBPAGE* FindPageBySource(const QString& source);
    int GetFirstPageId() const;
    DBSYSCMD* FindSysCmd(const QString& name);
    DBPARS* FindVisiblePar(int ipa);

    // The tables themselves, for code that knows the record types (readers,
    // writers, trees). Whoever moves parameter records or changes their ipa,
    // name or alias directly calls FinishCaches afterwards.
    CZelRecordset_DBPARS& GetParTable(bool primary) { return primary ? m_parTable : m_parTable2; }
    const CZelRecordset_DBPARS& GetParTable(bool primary) const { return primary ? m_parTable : m_parTable2; }
    CZelRecordset_DBENUM& EnumTable() { return m_enumTable; }
    CZelRecordset_DBENUM& CommandTable() { return m_cmdTable; }
    CZelRecordset_DBALARM& AlarmTable() { return m_alarmTable; }
    CZelRecordset_DBMENU& MenuTable() { return m_menuTable; }
    CZelRecordset_DBPAGE& PageTable() { return m_pageTable; }
    CZelRecordset_DBOPT& OptTable() { return m_optTable; }
    CZelRecordset_DBPAROPT& ParOptTable() { return m_parOptTable; }
    CZelRecordset_DBMENUPOS& MenuPosTable() { return m_menuPosTable; }
    CZelRecordset_DBSEQ& SeqTable() { return m_seqTable; }
    CZelRecordset_DBSYSCMD& SysCmdTable() { return m_sysCmdTable; }
    CZelRecordset_DBPASSWORD& PasswordTable() { return m_passwordTable; }
    // The recipe list (owned), in creation order.
    std::vector<std::unique_ptr<DBRECIPE>>& Recipes() { return m_recipes; }
    // The visible parameter list (pointers into the primary table).
    std::vector<DBPARS*>& VisibleList() { return m_visibleList; }

    // ---- parameter lookups ----
    // table: 0 the current table, 1 primary, 2 secondary; any other value
    // gives null / -1. O(1) once FinishCaches ran.
    DBPARS* GetParByIpa(int ipa, int table = CurrentTable);
    int GetParIndexByIpa(int ipa, int table = CurrentTable) const;
    // Name equal to the text without regard to case, in the current table
    // (or the one named).
    DBPARS* FindParByName(const QString& name, int table = CurrentTable);
    DBPARS* FindParByShortDescr(const QString& text);
    // Alias (any case) first, then the name; -1 when neither is known.
    int GetIpaByName(const QString& name) const;
    void SelectParTable(bool primary);
    bool IsMainParTable() const { return m_primaryCurrent.load(std::memory_order_relaxed); }

    // ---- loading support: called by the loader ----
    // Start of a load: loaded = false, the template path set, every cache, the
    // alias map, the attribute maps and the protocol definitions emptied, the
    // visible list emptied, then Clear.
    void BeginLoad(const QString& templatePath);
    void SetLoaded(bool loaded) { m_loaded = loaded; }
    void SetTemplatePath(const QString& path) { m_templatePath = path; }
    // Places a parameter record by its ipa: overwrites the row that already
    // holds that ipa, else appends it. Answers the row.
    int PlaceParRecord(const DBPARS& rec);
    // Makes the secondary table a copy of the primary one, points every
    // primary twin at its copy (copies' twins null) and builds all caches and
    // the alias map. The loader calls it as the last step of a load.
    void BuildSecondaryTable();
    // Rebuilds the ipa, index and name caches of both tables completely.
    void FinishCaches();
    // Rebuilds the alias map from the primary table (a later record wins).
    void RebuildAliasMap();

    // ---- generic access by table tag (exact tags: "PAR", "ENUM", "CMD", ...) ----
    int GetRecNum(const QString& tag) const;
    // Resizes the tagged table (new rows all zero). Refused (false) for "PAR",
    // whose records others point into, for an unknown tag and for a negative
    // or absurd count.
    bool SetRecNum(const QString& tag, int n);
    Variant GetFieldValue(const QString& tag, const QString& field, int row);
    // On "PAR" with the primary table current the twin record is written too.
    bool SetFieldValue(const QString& tag, const QString& field, int row, const Variant& value);
    int FindRecord(const QString& tag, const QString& field, const Variant& value, int start);
    // The table of a tag ("PAR" gives the current parameter table), null when unknown.
    CZelRecordset* TableByTag(const QString& tag);

    // ---- variables ----
    // Template, then configuration, then temporary variables; "" when none.
    QString GetVar(const QString& name) const;
    // Changes a configuration or temporary variable; template variables are
    // read-only. False when the name is unknown or the value does not convert.
    bool SetVar(const QString& name, const Variant& value);
    bool CreateVar(const QString& name, bool permanent);
    bool DeleteVar(const QString& name);
    // Readers and writers of the template and configuration.
    void SetTemplateVar(const QString& name, const QString& value) { m_templateVars.insert(name, value); }
    void SetConfigVar(const QString& name, const QString& value) { m_configVars.insert(name, value); }
    const QMap<QString, QString>& TemplateVars() const { return m_templateVars; }
    const QMap<QString, QString>& ConfigVars() const { return m_configVars; }
    const QMap<QString, QString>& TemporaryVars() const { return m_temporaryVars; }

    // ---- per-parameter attribute texts (handlers and the like) ----
    QString GetOptionAttr(int ipa, const QString& attribute) const;
    // Replaces the attribute map of the ipa (the loader, per par element).
    void SetParAttributes(int ipa, QHash<QString, QString> attributes);
    const QHash<QString, QString>* GetParAttributes(int ipa) const;

    // ---- block transfers ----
    // The record may move in block transfers: aggregable flag set and typeTarg
    // none of 0, 10, 11, 13, 31, 32. A null record is a program error.
    static bool IsAggregablePar(const DBPARS* rec);
    bool IsAggregableEvent(const QString& event, const QString& handler) const;
    static int AggregableEventIndex(const QString& event); // -1 for other names

    // ---- protocol addresses ----
    // The protocol name is matched without regard to case ("ModbusTcp" is
    // "Modbus"); no mode matches every definition, an empty mode only an
    // empty one. No address gives index = ipa, subindex 0, node -1, flag 0.
    CCommAddr GetCommAddr(
        int ipa, const QString& protocol, const std::optional<QString>& mode = std::nullopt) const;
    // Resets the address of every record of both parameter tables to its
    // default, then gives each record that the first matching definition
    // lists its address there. False (all left at the default) when no
    // definition matches.
    bool SelectProtocol(const QString& protocol, const std::optional<QString>& mode = std::nullopt);
    // The loader: files an address under the definition of that name (upper
    // case, "MODBUSTCP" as "MODBUS") and exact mode, creating it when new.
    void AddProtocolAddress(const QString& protocol, const QString& mode, int ipa, const CCommAddr& addr);
    int GetProtocolDefCount() const { return int(m_protocolDefs.size()); }
    const PROTOCOLDEF* GetProtocolDefAt(int i) const;

    // ---- option getters ----
    int GetDefaultPageId() const { return m_options.defaultPageId; }
    int GetAccessLevelOption() const { return m_options.accessLevel; }
    const QString& GetConnection() const { return m_options.connection; }
    void SetConnection(const QString& connection) { m_options.connection = connection; }
    const SCRIPTDEF* GetScriptDef() const { return m_options.scriptDef ? &*m_options.scriptDef : nullptr; }
    const HTMLMANUALDEF* GetHtmlManual() const
    {
        return m_options.htmlManual ? &*m_options.htmlManual : nullptr;
    }
    bool GetComboEdit() const { return m_options.comboEdit; }
    bool GetSendVariant() const { return m_options.sendVariant; }
    bool IsAlarmCodeNumeric() const { return m_options.alarmCodeNumeric; }
    int GetReadTimeout() const { return m_options.readTimeout; }
    bool GetWriteSeqOnly() const { return m_options.writeSeqOnly; }
    const QString& GetAlarmHandler() const { return m_options.alarmHandler; }
    const TemplateOptions& Options() const { return m_options; }
    TemplateOptions& Options() { return m_options; }

    // ---- text tests of the recipe writer ----
    // Not empty and read whole as a floating-point / decimal integer number.
    static bool IsWholeDouble(const QString& text);
    static bool IsWholeInt(const QString& text);

    // ================================================================
    // Template loader and parameter section
    // (TemplateLoader.cpp, ParamSection.cpp: helper dbload)
    // ================================================================

    // Loads a template (.qvt) or a configuration (.uln) with its template:
    // reads the file and calls ReadTemplate or ReadConfiguration (the
    // extension is compared exactly). 0 loaded; 1 unreadable, not XML,
    // template refused or finishing failed; 2 a recipe or variable of the
    // configuration refused; 3 no configuration document; 5 no deviceconfig;
    // 6 no deviceinfo. Calls no host member; nothing is shown (the messages
    // are in GetLoadMessages).
    int LoadTemplate(const QString& path, const LoadSettings& settings);
    // The same with the settings of the loader host (LoadSettingsOfHost).
    // When the configuration names a template outside the catalog, the host
    // is asked (AllowTemplateOutsideCatalog) and on its yes the file is read
    // again with that template allowed.
    int LoadTemplate(const QString& path);
    // The readers themselves (FileReaders.h): results as LoadTemplate.
    int ReadTemplate(const ReaderInput& input, const LoadSettings& settings);
    int ReadConfiguration(const ReaderInput& input, const LoadSettings& settings);
    // The template the last configuration read named outside the catalog
    // folder and that was refused for it (an existing file's absolute path;
    // "" when none). Allowed in LoadSettings, the next read opens it.
    const QString& GetRefusedOutsideTemplate() const { return m_refusedOutsideTemplate; }
    // The settings the last read was given (without its dictionary).
    const LoadSettings& GetReadSettings() const { return m_readSettings; }
    // The parameters section: one DBPARS per par element.
    bool ReadParameters(const CZelXmlNode& parameters);
    // Applies a configuration document: 0, 1 or 2 as LoadTemplate.
    int ApplyConfiguration(const CZelXml& config);
    // Finishing the tables at the end of a load; false when it failed.
    bool FinishTables();
    // --- dbload: host and load report ---
    // The program around the loader for LoadTemplate(path) and for the name
    // of a new recipe; not owned; null restores the default host.
    void SetLoaderHost(ILoaderHost* host) { m_loaderHost = host; }
    ILoaderHost& LoaderHost() const { return m_loaderHost ? *m_loaderHost : DefaultLoaderHost(); }
    // What the last read (template, configuration or recipe file) refused,
    // mended or has to tell the user, in order (LoaderHost.h).
    const std::vector<LoaderMessage>& GetLoadMessages() const { return m_loadMessages; }
    // --- end dbload ---

    // ================================================================
    // Template tables (TemplateTables.cpp: helper dbtables)
    // Every reader skips comments and white space between elements, cuts an
    // over-long text to its field (with a line in the load report) and
    // never stops the load.
    // ================================================================
    // False when the name is empty (the rest of the block is then not read).
    bool ReadDeviceInfo(const CZelXmlNode& deviceInfo);
    void ReadEnums(const CZelXmlNode& enums);
    void ReadCommands(const CZelXmlNode& commands);
    // Menus (nested menu elements) and pages (nested page elements); read
    // without recursion, nesting deeper than kMaxMenuDepth is refused.
    void ReadMenus(const CZelXmlNode& menus);
    void ReadAlarms(const CZelXmlNode& alarms);
    void ReadSysPars(const CZelXmlNode& syspars);
    void ReadPasswords(const CZelXmlNode& passwords);
    void ReadUserVars(const CZelXmlNode& uservars, bool bareTemplate);
    static constexpr int kMaxMenuDepth = 64;

    // ================================================================
    // Template options (TemplateOptions.cpp: helper dbtables)
    // ================================================================
    bool ReadOptions(const CZelXmlNode& options);
    int GetReadMultipleMaxRegs() const { return m_options.readMultipleMaxRegs; }
    int GetWriteMultipleMaxRegs() const { return m_options.writeMultipleMaxRegs; }
    int GetReadMultipleMaxHoles() const { return m_options.readMultipleMaxHoles; }
    bool GetForceIntoLimits() const { return m_options.forceIntoLimits; }
    bool GetAllowEqualLimits() const { return m_options.allowEqualLimits; }
    bool IsHideParCounterInProgress() const { return m_options.hideParCounterInProgress; }
    bool GetRecipesRespectParVis() const { return m_options.recipesRespectParVis; }
    bool GetNewScriptVar() const { return m_options.newScriptVar; }
    bool GetStringLittleEndianess() const { return m_options.stringLittleEndianess; }
    bool GetDynLimitsOnPolling() const { return m_options.dynLimitsOnPolling; }

    // ================================================================
    // Menu trees, access level, visible list, sorting
    // (MenuTree.cpp: helper dbtables)
    // Sorting never moves a record: it orders a list of rows (DisplayOrder),
    // so every pointer into the tables, the twins and the caches stay valid.
    // The visible list points into the primary table whatever table is
    // current.
    // ================================================================
    void SetAccessLevel(int level) { m_accessLevel = level; }
    int GetAccessLevel() const { return m_accessLevel; }
    void UpdateMenuVisibility();
    // id 0 all parameters, 1..50000 a menu, above 50000 a recipe, -1 the
    // menu or recipe last shown with a non-empty list. An id below -1 gives
    // false and leaves the list as it was.
    bool SelectMenu(int id, bool force = false, bool tableOrder = false);
    int GetCurrentMenuId() const { return m_currentMenuId; }
    int GetRememberedMenuId() const { return m_rememberedMenuId; }
    bool SortParameters(const int* keys, int keyCount, bool remember);
    const int* GetSortKeys() const { return m_sortKeys; }
    // Keys: 0 order, 1 ipa, 2 name, 3 typePar, 4 descr, 5 shortDescr, 6 the
    // communication address index; texts without regard to case in the
    // user's locale; a key outside 0..6 compares equal.
    static int CompareParsBySortKeys(const DBPARS& a, const DBPARS& b, int key1, int key2);
    // Rows of the primary table in the order of the last sort (table order
    // before any sort).
    std::vector<int32_t> DisplayOrder() const;
    bool BuildMenuTree();
    bool BuildPageTree();
    MenuTreeNode* GetMenuTree() { return m_menuTree; }
    MenuTreeNode* GetPageTree() { return m_pageTree; }

    // ================================================================
    // Recipes and recipe files (Recipes.cpp: helper dbtables)
    // ================================================================
    // The new recipe's id, 0 when no 16-bit id is left.
    int AddRecipe();
    bool AddParToRecipe(const DBPARS* par, int recipeId);
    // ipa -1 removes every item.
    bool DeleteParFromRecipe(int ipa, int recipeId);
    bool DeleteRecipe(int id);
    bool SetRecipeName(int id, const QString& name);
    DBRECIPE* FindRecipe(int id);
    DBRECIPEITEM* FindRecipeItem(int recipeId, int ipa);
    bool UpdateRecipeValues(int id);
    void OrderRecipeItems(DBRECIPE& recipe);
    // The new recipe's id, 0 when refused (another device's recipe).
    int ReadRecipeXml(const CZelXmlNode& recipe, bool decode);
    // Appends a recipe element to parent; false when an element could not be made.
    bool WriteRecipeXml(CZelXmlNode& parent, const DBRECIPE& recipe, const QHash<int, QString>* presentTexts);
    // Reads the file (extension .qvr or .qvp, any case) with ReadRecipeFile.
    bool LoadRecipeFile(const QString& path);
    // The recipe of a recipe file (FileReaders.h). False when the input is
    // no XML document (GetLastSaveError and the load report say why); true
    // otherwise, also when it holds no recipe or its recipe was refused.
    bool ReadRecipeFile(const ReaderInput& input);
    // 0 saved, -1 no document could be made, 1 the file could not be written
    // (GetLastSaveError says why; the old file is left whole).
    int SaveRecipeFile(int recipeId, const QString& path, const QHash<int, QString>* presentTexts);

    // ================================================================
    // Configuration file (ConfigWriter.cpp: helper dbtables)
    // ================================================================
    // True when saved; clears the bare-template flag then.
    bool SaveConfiguration(const QString& path);
    // 0 saved, -1 a document or element could not be made, 1 the file could
    // not be written. Written through a temporary file and a rename.
    int WriteConfiguration(const QString& path);
    // Why the last configuration save, recipe save or recipe file load failed
    // ("" after success), for the message the user sees.
    const QString& GetLastSaveError() const { return m_lastFileError; }
    // A double as written into configuration and recipe files: the shortest
    // text that reads back to the same double.
    static QString NumberText(double value);
    // How a parameter's value is written into configuration and recipe files
    // and read back (docs/value-path.md, "Values in files"). Strings and
    // string4 parameters that keep characters on the drive are saved as
    // their text; every other parameter as a number.
    static bool IsSavedAsText(const DBPARS& par);
    // The number text of a value. The drive keeps a parameter of drive type
    // float as a single: its value goes as the shortest text that gives the
    // drive the same single ("0.85", never "0.8500000238418579"); a value
    // that is no single, and any other parameter's, as NumberText.
    static QString ValueText(const DBPARS& par, double value);
    // The value of a number text: for a float parameter a text of at most 9
    // significant digits stands for the single it rounds to, so the short
    // and the long form of a single give the same value; longer texts and
    // other parameters read as dbtext::LeadingDouble.
    static double ValueOfText(const DBPARS& par, QStringView text);
    // string4: the code of a text, character i shifted left by 8 x i, for
    // the first four characters; nullopt when one is beyond Latin-1.
    static std::optional<uint32_t> String4Code(QStringView text);

    // ================================================================
    // Password-string parameters (PasswordText.cpp: helper dbtables)
    // The scrambling rule is in docs/password-strings.md.
    // ================================================================
    // Default or Value, as the key parameter of par stands now; Default when
    // par names no key parameter or the key parameter has its default value.
    PasswordKey ResolvePasswordKey(const DBPARS* par);
    // The 32-bit key of a resolved key.
    uint32_t PasswordKeyBits(const PasswordKey& key);
    // The default key the last read was given (LoadSettings, from the
    // profile's Settings/PasswordKey).
    uint32_t DefaultPasswordKey() const { return m_readSettings.defaultPasswordKey; }
    static constexpr uint32_t kDefaultPasswordKey = LoadSettings::kBuiltInPasswordKey;
    // False (stored unchanged) unless par->lenStr is 8.
    bool EncodePasswordText(const DBPARS* par, bool transfer, const QString& text, QString& stored,
        PasswordKey key = PasswordKey());
    // True when text is now plain; false for another length, a text that is
    // not 16 characters, or a stored form that is not hexadecimal.
    bool DecodePasswordText(const DBPARS* par, QString& text, PasswordKey key = PasswordKey());
    // The codec itself, for tests and for a drive simulator.
    static QString ScramblePassword(const QString& text, uint32_t key);
    static bool UnscramblePassword(const QString& stored, uint32_t key, QString& text);

protected:
    // Frees a tree without recursion over siblings or depth.
    static void FreeMenuTree(MenuTreeNode*& root);

    // Lookup caches of one parameter table: complete maps built from the
    // table, valid while `rows` equals the table's count.
    struct ParCache {
        QHash<int32_t, int32_t> rowByIpa; // first row with the ipa
        QHash<QString, int32_t> rowByName; // case-folded name -> first row
        bool ipaValid = false;
        bool nameValid = false;
        int rows = 0;
        void clear();
    };
    void BuildCache(bool primary);
    CZelRecordset_DBPARS& CurrentParTable() { return IsMainParTable() ? m_parTable : m_parTable2; }
    // Table selector -> table index (0 primary, 1 secondary) or -1.
    int ResolveTable(int table) const;
    // Row of the first record named so (any case) in table 0 (primary) or 1, -1 none.
    int NameRow(int tableIndex, const QString& name) const;
    int IpaRow(int tableIndex, int ipa) const;
    const PROTOCOLDEF* MatchProtocol(const QString& protocol, const std::optional<QString>& mode) const;
    // Keeps caches, twins and the alias map right after a field of a
    // parameter record changed through field access.
    void AfterParFieldChanged(bool primary, const tagFIELDDEF* field);

    // ---- state ----
    bool m_loaded = false;
    bool m_bareTemplate = false;
    QString m_note;
    QString m_templatePath;
    CZelXml m_templateDoc;

    CZelRecordset_DBPARS m_parTable; // primary
    CZelRecordset_DBPARS m_parTable2; // secondary
    CZelRecordset_DBENUM m_enumTable;
    CZelRecordset_DBENUM m_cmdTable;
    CZelRecordset_DBALARM m_alarmTable;
    CZelRecordset_DBMENU m_menuTable;
    CZelRecordset_DBPAROPT m_parOptTable;
    CZelRecordset_DBMENUPOS m_menuPosTable;
    CZelRecordset_DBPAGE m_pageTable;
    CZelRecordset_DBSYSCMD m_sysCmdTable;
    CZelRecordset_DBSEQ m_seqTable;
    CZelRecordset_DBOPT m_optTable;
    CZelRecordset_DBPASSWORD m_passwordTable;
    QHash<QString, CZelRecordset*> m_tableMap; // tags other than "PAR"

    std::atomic<bool> m_primaryCurrent { true };
    ParCache m_cache[2]; // primary, secondary
    QHash<QString, int32_t> m_aliasMap; // upper-cased alias -> ipa

    std::vector<DBPARS*> m_visibleList;
    QMap<QString, QString> m_templateVars;
    QMap<QString, QString> m_configVars;
    QMap<QString, QString> m_temporaryVars;
    std::vector<PROTOCOLDEF> m_protocolDefs;
    QHash<int32_t, QHash<QString, QString>> m_parAttributes;
    std::vector<std::unique_ptr<DBRECIPE>> m_recipes;
    DEVICEINFO m_deviceInfo {};
    TemplateOptions m_options;

    // Menus, pages, access (helper dbtables).
    int m_rememberedMenuId = 0;
    int m_lastMenuId = 0;
    int m_currentMenuId = 0;
    int m_accessLevel = 0;
    int m_sortKeys[2] = { 0, 0 };
    MenuTreeNode* m_menuTree = nullptr;
    MenuTreeNode* m_pageTree = nullptr;
    // Rows of the primary table in display order; empty: table order. Only
    // used while its size equals the table's (a new load resets it).
    std::vector<int32_t> m_parOrder;
    QString m_lastFileError;

    // --- dbload: loader state and helpers (TemplateLoader.cpp, ParamSection.cpp) ---
    ILoaderHost* m_loaderHost = nullptr;
    std::vector<LoaderMessage> m_loadMessages;
    QString m_loadFile; // the file whose sections are being read, for the load report
    // Settings of the last read; the dictionary only while it runs.
    LoadSettings m_readSettings;
    QString m_refusedOutsideTemplate;
    // Adds a line to the load report and writes it as a trace line.
    void LoadWarning(int line, const QString& text);
    // Adds a message the user is to be shown after the read: string
    // `stringId` (0 none) whose built-in text is `builtIn`, "%s" filled with
    // `args`.
    void LoadNotice(LoaderMessageIcon icon, unsigned stringId, const char* builtIn,
        const QStringList& args = {}, int line = 0);
    // Start of a read: report emptied, the settings taken, BeginLoad.
    void BeginRead(const QString& name, const LoadSettings& settings);
    // End of a read: the dictionary is let go; answers `result`.
    int EndRead(int result);
    // The template of a read, then the configuration `config` (null for a
    // template opened directly) and finishing; `opened` is the file the
    // read was given.
    int ReadTemplateContent(const ReaderInput& input, const CZelXml* config, const QString& opened);
    void ReadParElement(const CZelXmlNode& par);
    // --- end dbload ---
};
