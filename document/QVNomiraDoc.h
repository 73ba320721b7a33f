// CQVNomiraDoc: the one document of Ulvek_Nomira. It holds one device
// template or one configuration in its parameter database and runs the New,
// Open, Save, save-prompt and Close sequences. Views learn about changes
// through the viewUpdate signal (codes in document/ViewHints.h); everything the
// document asks the user goes through its host's IUserPrompt, so the
// document runs without widgets. The program that holds the document (the
// application) is reached through IDocHost (document/DocSeams.h) only.
//
// The document owns and hosts three components: the drive connection and
// value path (CDocComm), the menus, pages and access (CDocMenus) and the
// grid data interface (CDocGridData); views reach them through Comm(),
// Menus() and GridData().
#pragma once

#include "database/FileReaders.h"
#include "database/LoaderHost.h"
#include "database/ParDatabase.h"
#include "document/DocComm.h"
#include "document/DocMenus.h"
#include "document/DocSeams.h"
#include "document/GridData.h"
#include "document/ViewHints.h"
#include "platform/Enum.h"
#include "platform/Path.h"

#include <QHash>
#include <QMap>
#include <QStringList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class CDeviceMng;

class CQVNomiraDoc : public QObject,
                     private ILoaderHost,
                     private IDocCommHost,
                     private IDocGridHost,
                     private IDocMenusHost {
    Q_OBJECT
public:
    // Text ids of the document's messages.
    static constexpr unsigned IDS_CONFIG_EXTENSION = 4;
    static constexpr unsigned IDS_START_PAGE = 11;
    static constexpr unsigned IDS_NO_TEMPLATE = 153;
    static constexpr unsigned IDS_SAVE_CHANGES = 170;
    static constexpr unsigned IDS_CLIPBOARD_XML = 201;
    static constexpr unsigned IDS_UNTITLED = 61284;
    static constexpr unsigned IDS_FILE_NOT_PRESENT = 61285;
    static constexpr unsigned IDS_FILE_READ_ONLY = 61286;
    static constexpr unsigned IDS_SAVE_FAILED = 62001;
    static constexpr unsigned IDS_NOTHING_TO_SAVE = 62002;
    static constexpr unsigned IDS_OPEN_FAILED = 62003;
    static constexpr unsigned IDS_FILE_DOES_NOT_EXIST = 62004;
    static constexpr unsigned IDS_TEMPLATE_OUTSIDE_CATALOG = 62005;
    static constexpr unsigned kSaveChangesHelpId = 0xF103;

    // Script error codes raised through OnError.
    static constexpr int kErrorConfigMissing = 2;
    static constexpr int kErrorConfigReadOnly = 3;

    // Clipboard formats. Their names are fixed: they are how other programs
    // and other instances recognise the data, in any language.
    static QString ClipboardFormatPars(); // "ClpUlvek_Nomira"
    static QString ClipboardFormatXml(); // "ClpFormatXML"
    // The MIME type under which a format travels through the Qt clipboard.
    static QString ClipboardMimeType(const QString& format);

    explicit CQVNomiraDoc(IDocHost* host = nullptr, QObject* parent = nullptr);
    ~CQVNomiraDoc() override;

    // ---- lifecycle ----
    bool OnNewDocument();
    // Opens a template or configuration. The file is first loaded into a
    // database of its own: a file that does not load is refused with one
    // message naming it and the reason, and the document stays as it was.
    // Only then is the user asked to save the open content, which is closed
    // and replaced.
    bool OnOpenDocument(const QString& path);
    // After a failed OnOpenDocument: the document is as it was before (the
    // file was refused, or the user cancelled the save question).
    bool LastOpenKeptDocument() const { return m_openKeptDocument; }
    // Writes the configuration to path. False (and the modified flag kept)
    // when it could not be saved; the user was told why.
    bool OnSaveDocument(const QString& path);
    // Closes the content (asks to save first while show-application-messages
    // is on); false when the user cancelled.
    bool CloseContent();
    // The framework's close: the document ends after it.
    void OnCloseDocument();
    bool SaveModified();
    // File Save: Save As for a read-only file or a bare template, else a save
    // to the document's path.
    bool OnFileSave();
    // The framework's save: to the path, or through the file prompt when the
    // document has none or it is read-only.
    bool DoFileSave();
    // Save As: the configuration goes to a file the user picks in the Save
    // As dialog, which then becomes the document's file. With a name and
    // prompt the dialog proposes that name; with a name and no prompt the
    // configuration is written under the name at once, without a dialog.
    bool SaveAsDialog(const QString& name = {}, bool prompt = true);
    bool CanSaveAs() const { return IsDatabaseLoaded() && !IsEmpty(); }

    bool IsModified() const { return m_modified; }
    // Also IDocCommHost's.
    void SetModifiedFlag(bool modified = true) override;
    const QString& GetPathName() const { return m_pathName; }
    const QString& GetTitle() const { return m_title; }
    void SetPathName(const QString& path);
    void SetTitle(const QString& title);

    // ---- queries ----
    bool IsEmpty() const { return m_empty; }
    bool IsOpened() const { return m_opened; }
    bool IsNewDocument() const override { return m_newDocument; }
    bool IsConnected() const { return m_comm.IsConnected(); }
    bool IsOnline() const { return m_comm.IsOnline(); }
    bool IsDatabaseLoaded() const { return m_db.IsLoaded(); }
    bool IsSaveAsRunning() const { return m_saveAsRunning; }
    bool IsWritten() const { return m_comm.IsWritten(); }
    CParDatabase& GetParDatabase() { return m_db; }
    CDeviceMng* GetDeviceMng() { return m_comm.GetDeviceMng(); }
    QString GetUserNote() const { return m_db.GetNote(); }
    void SetUserNote(const QString& note) { m_db.SetNote(note); }
    QString GetDeviceName();
    const CPath& GetTemplateLocation() const { return m_templateLocation; }
    const QString& GetDocFileName() const { return m_docFileName; }
    int GetFirstPageId() const { return m_menus.GetFirstPageId(); }
    int GetCurrentPageId() const { return m_menus.GetCurrentPageId(); }
    const QString& GetCommString() const { return m_comm.GetCommString(); }
    const QString& GetStartPageFile() const { return m_startPageFile; }
    bool GetShowAppMessages() const { return m_showAppMessages; }
    void SetShowAppMessages(bool on) { m_showAppMessages = on; }
    bool GetSendVariant() const { return m_comm.GetSendVariant(); }
    bool GetSendValues() const { return m_sendValues; }
    bool GetCommitOnEnter() const { return m_commitOnEnter; }
    bool GetLoadEnums() const { return m_loadEnums; }
    bool IsPasswordPending() const { return m_passwordPending; }
    // Value lists of the template's enumerations and commands; null when unknown.
    const CEnum* GetEnumTable(int eid) const;
    const CEnum* GetCommandTable(int cid) const;
    // The registered names of the two clipboard formats (never translated).
    QString GetClipboardFormatName(int index) const;

    // ---- messages through the views ----
    int ShowMessage(const QString& text, unsigned type);
    // Asks the user through the host's prompt (the caption is the
    // application's title) and answers the button chosen (mb::Id...).
    int AskUser(const QString& text, unsigned type) { return Message(text, type); }
    // A translated text of the string table, `fallback` when it has none.
    QString TranslatedText(unsigned id, const char* fallback) const { return Text(id, fallback); }
    void SetMessageResult(int result) { m_messageAnswer = result; }
    void RefreshGrid(int row);
    void AddParToMonitor(int ipa);
    void AddParToGraph(int ipa);
    void NotifyParWritten(DBPARS* par);

    // ---- the drive (document/DocComm.h) ----
    CDocComm& Comm() { return m_comm; }
    CCommLock& CommLock() { return m_comm.Lock(); }
    bool Connect(bool connect, bool showMessages, const QString& commString = {}, bool fireEvent = true);

    // ---- bulk writes: "Write all target parameters" (the current table) and
    // "Write all (active menu)" (the shown list). Each writes the
    // configuration's current values of its list in the template's write
    // order, through the single-parameter write path (its skip rules, scaling,
    // events and read-back). The parameter task carries these commands later
    // and calls the same operation.
    struct WriteAllResult {
        int written = 0; // parameters that reached the drive
        int failed = 0;
        bool cancelled = false; // the failure callback stopped the run
    };
    // Asked after each failed parameter; false stops the run.
    using WriteFailure = std::function<bool(const DBPARS& par)>;
    // The document is marked modified when at least one value was written
    // (the read-back may have changed it), and only then.
    WriteAllResult WriteAllPars(bool shownOnly, const WriteFailure& onFailure = {});
    // Sends the command `value`, chosen from the command list of the
    // parameter at the shown row, through the write path's command send (its
    // events and error handling). False, with nothing sent, for a row that
    // is no command or a value that is not in its list.
    bool SendCommandChoice(int row, int value);

    // ---- seams ----
    void SetScriptEvents(IDocScriptEvents* events);
    IDocScriptEvents& ScriptEvents() { return m_events ? *m_events : m_noEvents; }

    // ---- the grid's data and the menus (document/GridData.h, document/DocMenus.h) ----
    CDocGridData& GridData() { return m_gridData; }
    CDocMenus& Menus() { return m_menus; }
    // The user interface's maker of HTML dialog windows (without one no
    // dialog opens).
    using HtmlDialogFactory = std::function<std::unique_ptr<IHtmlDialog>(const HtmlDialogRequest&)>;
    void SetHtmlDialogFactory(HtmlDialogFactory factory) { m_htmlDialogFactory = std::move(factory); }

    // ---- recipes, variables, fields and template options
    // (document/QVNomiraDocData.cpp). Recipe operations mark the document
    // modified when they changed something and answer false, changing
    // nothing, when the database refuses (unknown id, another device's
    // recipe). The recipe list follows every change.
    // The new recipe's id ("New Recipe"), 0 when no id is left.
    int AddRecipe();
    // A recipe made of ipas and their value texts, read as a recipe file's
    // would be; the lists must have the same length. The new recipe is
    // selected.
    bool CreateRecipeXml(const QString& name, const std::vector<int>& ipas, const QStringList& texts);
    bool AddParToRecipe(const DBPARS* par, int recipeId);
    // ipa -1 removes every item.
    bool DeleteParFromRecipe(int ipa, int recipeId);
    bool DeleteRecipe(int id);
    enum class RenameResult {
        Renamed,
        NoSuchRecipe,
        EmptyName, // empty or blank: a recipe must keep a name to be shown and saved
    };
    RenameResult RenameRecipe(int id, const QString& name);
    // Reads a recipe file (.qvr, .qvp); false, with the reason in *error,
    // when it could not be read or its recipe was refused.
    bool ImportRecipe(const QString& path, QString* error = nullptr);
    DBRECIPE* FindRecipeById(int id) { return m_db.FindRecipe(id); }
    // The current values and texts of the recipe's parameters become its items' values.
    bool SetRecipeValues(int id);
    // The current menu's recipe to a recipe file; false (reason in *error)
    // when no recipe is shown or the file could not be written.
    bool SaveRecipeToFile(const QString& path, bool withTexts, QString* error = nullptr);

    // Global script variables: shared by the template's scripts, kept for the
    // document's life. A new one holds "0"; values are stored as text in C
    // notation whatever the user's locale.
    bool CreateGlobalVar(const QString& name);
    bool DeleteGlobalVar(const QString& name);
    QString GetGlobalVar(const QString& name) const { return m_globalVars.value(name); }
    // Only an existing variable is set.
    bool SetGlobalVar(const QString& name, const Variant& value);

    // Table fields by tag ("PAR", "VAR" = "PAR", "ENUM", ...), compared exactly.
    // Field "modified" of "PAR" is the in-sync mark seen from the other
    // side: false when the value is the drive's, true otherwise (also
    // never read).
    Variant GetField(const QString& tag, const QString& field, int row);
    bool SetField(const QString& tag, const QString& field, int row, const Variant& value);
    int FindRec(const QString& tag, const QString& field, const Variant& value, int start);
    int GetRecNum(const QString& tag) const { return m_db.IsLoaded() ? m_db.GetRecNum(tag) : 0; }
    bool SetRecNum(const QString& tag, int count) { return m_db.IsLoaded() && m_db.SetRecNum(tag, count); }
    int GetRecParIndex(int ipa) const { return m_db.IsLoaded() ? m_db.GetParIndexByIpa(ipa) : -1; }

    // The grid's column ids in display order (COLUMNSORDER): always the
    // eleven ids 0 to 10, each once.
    const std::vector<int>& GetColumnOrder() const { return m_columnOrder; }
    // The grid's shown columns by position (at most 32; 1 shown, 0 hidden),
    // kept in the profile as the bits of "Settings\Column"/"ShowCol"
    // (default 0xFFFF): load fills `flags`, save writes them.
    static void LoadShowColumns(std::vector<int>& flags, bool load);
    // COMPWIN: the compare report's style sheet and the compare window's size.
    const QString& GetCompareStyleSheet() const { return m_compareStyleSheet; }
    int GetCompareWindowWidth() const { return m_compareWidth; }
    int GetCompareWindowHeight() const { return m_compareHeight; }
    // The template's custom commands, in template order, as read at Open
    // (the main window builds its menu items and buttons from them).
    struct CustomCommand {
        bool separator = false;
        QString caption; // as the loaded (translated) template has it
        int id = 0; // the template's cmd; 0: the program gives one
        QString handler;
        QString updateHandler;
        QString icon;
        bool check = false; // style "check"
    };
    const std::vector<CustomCommand>& GetCustomCommands() const { return m_customCommands; }
    // The loaded template, read only, for queries made by scripts and
    // clients: a copy that stays valid (and unchanged) for whoever holds it
    // after the document loads another file. Null when nothing is loaded.
    std::shared_ptr<const CZelXml> TemplateSnapshot();

signals:
    void viewUpdate(int hint, const ViewHintData& data);
    void modifiedChanged(bool modified);
    void titleChanged(const QString& title);

protected:
    // ILoaderHost
    QString GetCatalogPath() const override;
    QString LoadTranslatedString(unsigned id) const override;
    void ShowMessage(const QString& text, LoaderMessageIcon icon) override;
    ITemplateTranslator& Translator() override;
    // Asks the user (never in an unattended session); a Yes holds for the
    // open in progress only.
    bool AllowTemplateOutsideCatalog(const QString& configuration, const QString& templatePath) override;

private:
    // Also IDocGridHost's and IDocMenusHost's.
    void UpdateAllViews(int hint, const ViewHintData& data = {}) override;
    // IDocMenusHost
    QString TemplateFolder() const override;
    std::unique_ptr<IHtmlDialog> OpenHtmlDialog(const HtmlDialogRequest& request) override
    {
        return m_htmlDialogFactory ? m_htmlDialogFactory(request) : nullptr;
    }
    void OnMenuOpen(int id, const QString& title) override { ScriptEvents().OnMenuOpen(id, title); }
    // IDocGridHost
    void OnParSelect(int ipa) override { ScriptEvents().OnParSelect(ipa); }
    // IDocCommHost
    bool IsDocEmpty() const override { return m_empty; }
    bool IsEventCallEnabled(const QString& key) const override { return m_menus.IsEventCallEnabled(key); }
    int MessageBox(const QString& text, unsigned type) override { return Message(text, type); }
    QString Translate(unsigned id, const QString& fallback) const override;
    const CEnum* GetParEnum(const DBPARS* par) const override { return m_gridData.GetParEnum(par); }
    // Before every load and clear of the database: the views and the parts
    // that hold parameter records let go of them.
    void ClearViews();
    int Message(const QString& text, unsigned type, unsigned helpId = 0);
    QString Text(unsigned id, const char* fallback) const;
    // Offline: online mode off (unless a script vetoes it) and the device
    // deleted under the communication lock.
    void SwitchOnlineOff();
    void DropDevice();
    void ResetAfterFailedOpen();
    bool BuildValueTables();
    void FreeValueTables();
    void ReadPageOptions();
    void ApplyAccessLevel();
    void ShowStartMenu();
    // Saves under name; an empty name asks the user first (the dialog
    // proposes `proposed` when given, else the document's own name).
    bool DoSave(const QString& name, bool replace, const QString& proposed = {});
    // Loads `path` into a database of its own: false, with the reason the
    // user reads, when it does not load as a document.
    bool TrialLoad(const QString& path, QString& reason);
    // What a read of this document is given (FileReaders.h); translate: the
    // template goes through the program's dictionary.
    LoadSettings ReadSettings(bool translate);
    // Reads path into db; asks about a template outside the catalog.
    int LoadInto(CParDatabase& db, const QString& path, bool translate);
    std::function<QString(unsigned)> stringsOfTable() const;
    // The messages the last read of the document's database has for the user.
    void ShowLoadMessages();
    // One message for a refused open: the file and the reason.
    void OpenFailed(const QString& path, const QString& reason);
    bool IsReadOnlyFile(const QString& path) const;

    IDocHost* m_host = nullptr;
    CPath m_templateLocation;
    QString m_docFileName;
    CParDatabase m_db;
    CDocComm m_comm { m_db, static_cast<IDocCommHost&>(*this) };
    CDocGridData m_gridData { m_db, m_comm, static_cast<IDocGridHost&>(*this) };
    CDocMenus m_menus { m_db, static_cast<IDocMenusHost&>(*this) };

    QString m_pathName;
    QString m_title;
    bool m_modified = false;
    bool m_sendValues = true;
    bool m_loadEnums = true;
    bool m_commitOnEnter = false;
    bool m_newDocument = false;
    bool m_passwordPending = false;
    bool m_empty = true;
    bool m_saveAsRunning = false;
    bool m_showAppMessages = true;
    bool m_opened = false;
    bool m_openKeptDocument = false;
    // The template outside the catalog that the user let the open in
    // progress load; empty otherwise (nothing is remembered after it).
    QString m_allowedOutsideTemplate;
    bool m_outsideTemplateDeclined = false;
    QString m_startPageFile;
    int m_messageAnswer = -1;
    QString m_clipboardFormats[2];

    // Template options read at Open (document/QVNomiraDocData.cpp).
    void ReadColumnsOrder();
    void ReadCompareWindowOption();
    void LoadCustomCommands();
    void RecipesChanged();

    QMap<QString, QString> m_globalVars;
    std::vector<int> m_columnOrder { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
    QString m_compareStyleSheet;
    int m_compareWidth = 640;
    int m_compareHeight = 480;
    std::vector<CustomCommand> m_customCommands;
    std::shared_ptr<const CZelXml> m_templateSnapshot;

    IDocScriptEvents* m_events = nullptr;
    IDocScriptEvents m_noEvents;
    HtmlDialogFactory m_htmlDialogFactory;
};
