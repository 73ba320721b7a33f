// CQVNomiraApp: starts and ends Ulvek_Nomira. It fixes the INI profile,
// starts tracing, finds the program and catalog folders, loads the
// dictionary, reads the command line, registers for this user or serves
// automation, loads the device catalog and opens the command line's file.
// It owns the document, the dictionary and the catalog, and offers the
// folders and translated strings to the rest of the program; the document
// reaches it as its IDocHost.
//
// One instance per process (CQVNomiraApp::Instance()); it runs inside a
// QCoreApplication or QApplication that main() made.
#pragma once

#include "app/AppSeams.h"
#include "app/AutomationSeams.h"
#include "app/CommandLine.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace ulvek::script {
class CQVNScript;
}

class CCatalogMng;
class CQVNInterface;
class IDocScriptEvents;
class CDictionaryMng;
class CQVNomiraDoc;
class CZelXml;
class ITemplateTranslator;
class QWidget;

class CQVNomiraApp : public QObject, public IDocHost {
    Q_OBJECT
public:
    enum class StartResult {
        Interactive, // main window shown (or, without one in this build, start-up complete)
        Embedded, // serving automation without a window
        Registered, // /RegServer done: the program ends
        Unregistered, // /UnregServer done: the program ends
        HelpShown, // --help: the program ends
        Stopped, // an error stopped the start (StartError says why)
    };

    struct StartOptions {
        QStringList arguments; // without the program name
        QString programPath; // default: QCoreApplication::applicationFilePath()
    };

    static constexpr unsigned IDS_PROFILE_NAME = 5;

    explicit CQVNomiraApp(QObject* parent = nullptr);
    ~CQVNomiraApp() override;
    // The application of this process; null before one was made.
    static CQVNomiraApp* Instance();

    // ---- seams (set before InitInstance) ----
    void SetUserPrompt(IUserPrompt* prompt) { m_prompt = prompt; }
    IUserPrompt& Prompt() const override;
    void SetMainFrameHost(IMainFrameHost* host) { m_frame = host; }
    IMainFrameHost& Frame() const;
    void SetAutomationServer(std::unique_ptr<IAutomationServer> server);
    // The dialogs of the automation objects (the user interface's); null:
    // they answer as cancelled.
    void SetAutomationPrompt(IAutomationPrompt* prompt);
    // The main window as the document's automation object reaches it; null
    // (the window goes): members that need it answer as without one.
    void SetAutomationFrame(IAutomationFrame* frame);
    IAutomationFrame* AutomationFrame() const { return m_automationFrame; }
    IAutomationServer& AutomationServer() const { return *m_automation; }

    // ---- start and end ----
    StartResult InitInstance(const StartOptions& options);
    // Shut-down in order; answers the exit code.
    int ExitInstance();
    // Why the start stopped (also shown to the user), empty otherwise.
    const QString& StartError() const { return m_startError; }
    // Exit code for main(): 0 for a completed start, registration or help,
    // 1 when the start stopped, 2 for a wrong command line.
    int StartExitCode() const { return m_startExitCode; }
    const CQVNCommandLineInfo& CommandLine() const { return m_cmdInfo; }

    // ---- documents ----
    // Opens a template or configuration into the document; null on failure.
    // The connect-on-open flag then tells whether it succeeded.
    CQVNomiraDoc* OpenDocumentFile(const QString& path);
    // File New: a new, empty document (connect-on-open set).
    CQVNomiraDoc* OnFileNew();
    // The document, null before the first one.
    CQVNomiraDoc* GetActiveDoc() const { return m_doc.get(); }
    // The document's automation object (the scripts' "app", the pages'
    // external object); null before the first document.
    std::shared_ptr<CQVNInterface> GetInterfaceObject() const { return m_interface; }
    // Whether one of the document's scripts is on the stack (an event's
    // handler, a called function): what replaces the document waits.
    bool ScriptInCall() const;
    // Ends the document (framework close).
    void CloseDocument();
    void AddToRecentFileList(const QString& path);
    QStringList RecentFiles() const;
    static constexpr int kRecentFiles = 8;

    // ---- folders and texts ----
    // The program data folder: <catalog>/../Ulvek_Nomira/ when the catalog
    // folder was configured, else the program folder. Ends with "/".
    QString GetApplicationPath() const override;
    QString GetCatalogPath() const override { return m_catalogPath; }
    QString GetProgramFolder() const { return m_programFolder; }
    QString GetProfilePath() const { return m_profilePath; }
    QString GetDictionaryFolder() const;
    bool IsCatalogPathConfigured() const { return m_catalogConfigured; }
    QString LoadTranslatedString(unsigned id) const override;
    // A dialog's texts through the dictionary, by the main frame's widget
    // half of it; nothing without a dictionary or a main frame.
    void TranslateDialog(QWidget* dialog) const;
    // Whether the active document's template offers the language (the
    // dictionary's when lang is null); false without a dictionary.
    bool IsTemplateLanguageAvailable(const QString* lang = nullptr) const;
    bool IsTemplateLanguageAvailable(const CZelXml& templateDoc, const QString* lang = nullptr) const;
    // The version of the loaded catalog (its root's "version" attribute).
    QString GetCatalogVersion() const;
    QString GetProductVersion() const;
    const QString& GetBuildString() const { return m_buildString; }
    CCatalogMng* GetCatalogManager() const { return m_catalog.get(); }
    CDictionaryMng* GetDictionary() const { return m_dictionary.get(); }
    ITemplateTranslator& TemplateTranslator() const override;

    // ---- settings read at start ----
    bool AlwaysTranslateHtml() const { return m_alwaysTranslateHtml; }
    bool AlwaysTranslateTemplates() const { return m_alwaysTranslateTemplates; }
    bool IsProductionRecipe() const { return m_productionRecipe; }
    // The setting as a test or a settings page gives it.
    void SetProductionRecipe(bool on) { m_productionRecipe = on; }
    const QString& GetLangCode() const { return m_langCode; }
    bool GetConnectOnOpen() const override { return m_connectOnOpen; }
    void SetConnectOnOpen(bool on) { m_connectOnOpen = on; }
    bool IsEmbedded() const { return m_embedded; }
    bool IsInteractive() const { return m_interactive; }

    // Handles every waiting event of the calling thread.
    static void PumpMessages();

    // The profile file: $APPDATA/Ulvek_Nomira.ini when APPDATA is set, else in
    // the XDG configuration folder, else in the home folder.
    static QString ProfileFilePath();
    // The catalog folder text with a trailing "/" (the root stays "/").
    static QString WithTrailingSlash(const QString& folder);

private:
    // IDocHost: the dictionary and the main frame, for the document.
    void RemoveTemplateDictionaries() override;
    void ShowBar(int bar, bool show) override;
    void RemoveUserCommands() override;

    bool InitDictionary();
    QString FindCatalogPath();
    bool StartCatalog();
    StartResult Stop(const QString& message, int exitCode = 1);
    // An embedded start ends when its session bus connection is lost.
    void watchBusForExit();
    static constexpr int kBusCheckMs = 500;
    // Makes the document with its template scripts attached.
    void EnsureDocument();
    // The document goes, after letting go of its scripts.
    void DropDocument();

    IUserPrompt* m_prompt = nullptr;
    IMainFrameHost* m_frame = nullptr;
    std::unique_ptr<IMainFrameHost> m_noFrame;
    std::unique_ptr<IAutomationServer> m_automation;
    std::unique_ptr<ITemplateTranslator> m_translator;

    CQVNCommandLineInfo m_cmdInfo;
    bool m_connectOnOpen = true;
    std::unique_ptr<CQVNomiraDoc> m_doc;
    // The document's template scripts (one per document).
    std::unique_ptr<ulvek::script::CQVNScript> m_script;
    // The scripts' document events as the document calls them: when their
    // engine closes, the wait dialog they left goes too.
    std::unique_ptr<IDocScriptEvents> m_docEvents;
    std::shared_ptr<CQVNInterface> m_interface;
    IAutomationPrompt* m_automationPrompt = nullptr;
    IAutomationFrame* m_automationFrame = nullptr;
    QString m_programFolder;
    QString m_programPath;
    QString m_catalogPath;
    QString m_profilePath;
    std::unique_ptr<CCatalogMng> m_catalog;
    QString m_buildString;
    QString m_langCode;
    std::unique_ptr<CDictionaryMng> m_dictionary;
    bool m_alwaysTranslateHtml = true;
    bool m_alwaysTranslateTemplates = false;
    bool m_catalogConfigured = false;
    bool m_productionRecipe = false;
    bool m_embedded = false;
    bool m_interactive = false;
    bool m_traceStarted = false;
    QString m_startError;
    int m_startExitCode = 0;
};
