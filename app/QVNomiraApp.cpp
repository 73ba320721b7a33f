#include "app/QVNomiraApp.h"

#include "app/BusServer.h"
#include "app/CatalogMng.h"
#include "app/DictionaryMng.h"
#include "app/QVNInterface.h"
#include "app/Registration.h"
#include "document/QVNomiraDoc.h"
#include "platform/Path.h"
#include "platform/Profile.h"
#include "platform/ProgramError.h"
#include "platform/ProgramFolders.h"
#include "platform/ResourceString.h"
#include "platform/Trace.h"
#include "platform/Xml.h"
#include "script/QVNScript.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {
// A program started from this build folder finds the build's sample
// catalog (platform/ProgramFolders.h).
const QString kBuildTree = QStringLiteral(ULVEK_BUILD_TREE);

CQVNomiraApp* g_app = nullptr;

// The template scripts' document events, passed on (every one: an event
// added to IDocScriptEvents is added here too); the end of their
// engine also ends the wait dialog they left open (and gives back the main
// window it disabled) and the device holds they took, whoever closed the
// engine: Close, a new Open, a refused open.
class EngineEndsWaitDialog : public IDocScriptEvents {
public:
    EngineEndsWaitDialog(IDocScriptEvents& events, std::weak_ptr<CQVNInterface> object)
        : m_events(events)
        , m_object(std::move(object))
    { }
    bool OnBeforeOpeningFile(const QString& path) override { return m_events.OnBeforeOpeningFile(path); }
    void OnOpeningFile(const QString& path) override { m_events.OnOpeningFile(path); }
    void OnCloseFile() override { m_events.OnCloseFile(); }
    void OnSaveFile(const QString& path) override { m_events.OnSaveFile(path); }
    void OnSaveParams() override { m_events.OnSaveParams(); }
    void OnError(int code) override { m_events.OnError(code); }
    void OnParSelect(int ipa) override { m_events.OnParSelect(ipa); }
    void OnMenuOpen(int id, const QString& title) override { m_events.OnMenuOpen(id, title); }
    void OnAfterCompareParameters(const QString& page, int scope, int mode, const QString& file) override
    {
        m_events.OnAfterCompareParameters(page, scope, mode, file);
    }
    bool LoadScripts() override { return m_events.LoadScripts(); }
    void CloseEngine() override
    {
        m_events.CloseEngine();
        // What the scripts held ends with them: the wait dialog and the
        // device holds (a link a page kept would work again once the next
        // engine takes a hold).
        if (const std::shared_ptr<CQVNInterface> object = m_object.lock()) {
            object->ReleaseHolds();
            object->CloseWaitDialog();
        }
    }

private:
    IDocScriptEvents& m_events;
    std::weak_ptr<CQVNInterface> m_object;
};

const QString kAppContext = QStringLiteral("Ulvek_Nomira");
const QString kCatalogContext = QStringLiteral("Catalog");
const QString kSettings = QStringLiteral("Settings");
const QString kDictionary = QStringLiteral("Dictionary");
const QString kRecentSection = QStringLiteral("Recent File List");

QString text(unsigned id, const char* fallback)
{
    const QString t = GetResourceString(id);
    return t.isEmpty() ? QString::fromUtf8(fallback) : t;
}

// Hands the catalog's texts to the application's dictionary.
bool CatalogTranslateCallback(const QString& source, char16_t* buffer, int size)
{
    if (!g_app || !g_app->GetDictionary())
        return false;
    return g_app->GetDictionary()->Translate(CDictionaryMng::MakeKey(kCatalogContext, source), buffer, size);
}

// The dictionary calls of a template load, answered by the application.
class CAppTemplateTranslator : public ITemplateTranslator {
public:
    explicit CAppTemplateTranslator(const CQVNomiraApp& app)
        : m_app(app)
    { }
    bool HasDictionary() const override { return m_app.GetDictionary() != nullptr; }
    void LoadDic(const QString& fileName) override
    {
        if (CDictionaryMng* d = m_app.GetDictionary())
            d->LoadDic(fileName, true);
    }
    bool TranslateTemplatesAlways() const override { return m_app.AlwaysTranslateTemplates(); }
    bool TranslatePagesAlways() const override { return m_app.AlwaysTranslateHtml(); }
    bool IsTemplateLanguageAvailable(const CZelXml& templateDoc) const override
    {
        return m_app.IsTemplateLanguageAvailable(templateDoc, nullptr);
    }
    void TranslateXML(CZelXml& doc) override
    {
        if (CDictionaryMng* d = m_app.GetDictionary())
            d->TranslateXML(doc);
    }
    void SetTranslatePages(bool on) override
    {
        if (CDictionaryMng* d = m_app.GetDictionary())
            d->SetTranslatePages(on);
    }

private:
    const CQVNomiraApp& m_app;
};

} // namespace

CQVNomiraApp::CQVNomiraApp(QObject* parent)
    : QObject(parent)
    , m_noFrame(std::make_unique<IMainFrameHost>())
    , m_automation(std::make_unique<CBusServer>(this))
    , m_translator(std::make_unique<CAppTemplateTranslator>(*this))
{
    if (g_app)
        ProgramError("QV-Nomira", __LINE__, QStringLiteral("a second application object"));
    else
        g_app = this;
}

CQVNomiraApp::~CQVNomiraApp()
{
    // The document goes before the objects it uses.
    DropDocument();
    if (m_traceStarted)
        TraceStop();
    if (g_app == this)
        g_app = nullptr;
}

CQVNomiraApp* CQVNomiraApp::Instance()
{
    return g_app;
}

IUserPrompt& CQVNomiraApp::Prompt() const
{
    return m_prompt ? *m_prompt : DefaultUserPrompt();
}

IMainFrameHost& CQVNomiraApp::Frame() const
{
    return m_frame ? *m_frame : *m_noFrame;
}

void CQVNomiraApp::SetAutomationServer(std::unique_ptr<IAutomationServer> server)
{
    if (server)
        m_automation = std::move(server);
}

ITemplateTranslator& CQVNomiraApp::TemplateTranslator() const
{
    return *m_translator;
}

QString CQVNomiraApp::ProfileFilePath()
{
    return programfolders::profileFilePath(text(IDS_PROFILE_NAME, "Ulvek_Nomira.ini"));
}

QString CQVNomiraApp::WithTrailingSlash(const QString& folder)
{
    if (folder.isEmpty() || folder.endsWith(u'/'))
        return folder;
    return folder + u'/';
}

CQVNomiraApp::StartResult CQVNomiraApp::Stop(const QString& message, int exitCode)
{
    m_startError = message;
    m_startExitCode = exitCode;
    return StartResult::Stopped;
}

CQVNomiraApp::StartResult CQVNomiraApp::InitInstance(const StartOptions& options)
{
    LoadResourceStringTable(QStringLiteral("Ulvek_Nomira"));
    const QString title = text(IDS_APP_TITLE, "Ulvek_Nomira");

    // 1. Build string.
    m_buildString = QStringLiteral("Build: %1 %2").arg(QLatin1String(__DATE__), QLatin1String(__TIME__));

    // 2. Profile.
    m_profilePath = ProfileFilePath();
    QDir().mkpath(QFileInfo(m_profilePath).absolutePath());
    if (!SetAppProfilePath(m_profilePath))
        std::fprintf(
            stderr, "Ulvek_Nomira: cannot read %s; settings start empty\n", qPrintable(m_profilePath));

    // 3. Nothing to set up for the framework: Qt is running.
    // 4. Tracing, next to the profile.
    const TraceSettings trace = ReadTraceSettings(
        AppProfile(), QFileInfo(m_profilePath).absolutePath(), QStringLiteral("ULVEK_NOMIRA"));
    m_traceStarted = TraceStart(trace);
    if (m_traceStarted) {
        Trace(TraceBase, QStringLiteral("Ulvek_Nomira startup"));
        Trace(TraceBase, QStringLiteral("Tracing base level"));
        Trace(TraceAutomation, QStringLiteral("Tracing OLE interface calls"));
        Trace(TraceComm, QStringLiteral("Tracing communication functions"));
        Trace(TraceHtml, QStringLiteral("Tracing HTML management"));
        Trace(TraceXml, QStringLiteral("Tracing XML parsing"));
        Trace(TraceParDb, QStringLiteral("Tracing parameters database"));
        Trace(TraceThreads, QStringLiteral("Thread management"));
        Trace(TraceScripts, QStringLiteral("Script management"));
    }

    // 5. Translation switches.
    m_alwaysTranslateHtml = GetProfileInt(kDictionary, QStringLiteral("Always translate HTML"), 1) != 0;
    m_alwaysTranslateTemplates = GetProfileInt(kDictionary, QStringLiteral("Always translate QVT"), 0) != 0;

    // 6. Program folder.
    m_programPath
        = options.programPath.isEmpty() ? QCoreApplication::applicationFilePath() : options.programPath;
    m_programFolder = CPath(QFileInfo(m_programPath).absoluteFilePath(), false, true).DrivePath();
    TraceF(TraceBase, QStringLiteral("Application path %1"), m_programFolder);

    // 7. Catalog folder.
    m_catalogPath = FindCatalogPath();
    TraceF(TraceBase, QStringLiteral("Catalog path %1"), m_catalogPath);

    // 8. Production recipes.
    m_productionRecipe = GetProfileInt(kSettings, QStringLiteral("ProductionRecipe"), 0) != 0;

    // 9. Dictionary (not checked: without one the texts stay English).
    InitDictionary();

    // 10. Command line.
    m_cmdInfo = CQVNCommandLineInfo();
    m_cmdInfo.Parse(options.arguments);
    if (m_cmdInfo.shellCommand == CQVNCommandLineInfo::BadCommandLine) {
        std::fprintf(stderr, "Ulvek_Nomira: %s\n\n%s", qPrintable(m_cmdInfo.error),
            qPrintable(CQVNCommandLineInfo::Usage()));
        return Stop(m_cmdInfo.error, 2);
    }
    if (m_cmdInfo.shellCommand == CQVNCommandLineInfo::ShowHelp) {
        std::fprintf(stdout, "%s", qPrintable(CQVNCommandLineInfo::Usage()));
        return StartResult::HelpShown;
    }

    // 11, 12. The document class: one document, made when first needed.

    // 15, 16. Registration for this user (no administrator rights needed, so
    // no elevated restart).
    if (m_cmdInfo.shellCommand == CQVNCommandLineInfo::AppUnregister) {
        QString why;
        Trace(TraceBase, QStringLiteral("Unregistering"));
        if (!ulvek::registration::Unregister(&why)) {
            std::fprintf(stderr, "Ulvek_Nomira: %s\n", qPrintable(why));
            return Stop(why);
        }
        return StartResult::Unregistered;
    }
    if (m_cmdInfo.shellCommand == CQVNCommandLineInfo::AppRegister) {
        QString why;
        Trace(TraceBase, QStringLiteral("Registering"));
        if (!ulvek::registration::Register(m_programPath, &why)) {
            std::fprintf(stderr, "Ulvek_Nomira: %s\n", qPrintable(why));
            return Stop(why);
        }
        return StartResult::Registered;
    }

    // 13. Automation on the session bus. An embedded start exists only to
    // serve it and stops, saying why; an interactive one goes on without.
    QString why;
    const bool serving = m_automation->RegisterClassObjects(&why);
    if (!serving) {
        Trace(TraceBase, QStringLiteral("Automation not available: %1").arg(why));
        std::fprintf(stderr, "Ulvek_Nomira: cannot serve automation: %s\n", qPrintable(why));
        if (m_cmdInfo.IsEmbeddedStart())
            return Stop(QStringLiteral("cannot serve automation: %1").arg(why));
    }

    // 14. Embedded start: no window, splash or catalog.
    if (m_cmdInfo.IsEmbeddedStart()) {
        m_embedded = true;
        Trace(TraceBase, QStringLiteral("Running in embedded mode"));
        // Started for the bus: when the bus goes (its session ended) nobody
        // can reach this process any more, so it ends.
        if (serving)
            watchBusForExit();
        return StartResult::Embedded;
    }

    // 17. Registration check: register for this user when it is missing.
    if (!ulvek::registration::IsRegistered()) {
        QString regWhy;
        if (!ulvek::registration::Register(m_programPath, &regWhy)) {
            Trace(TraceBase, QStringLiteral("Failed to register Ulvek_Nomira: %1").arg(regWhy));
            const QString message = QStringLiteral("Incomplete %1 installation\n%2").arg(title, regWhy);
            Prompt().MessageBox(message, mb::Ok | mb::IconError);
            return Stop(message);
        }
    }

    // 18. A file of the command line is opened after the main window shows.
    const QString fileToOpen = m_cmdInfo.shellCommand == CQVNCommandLineInfo::FileOpen
        ? QFileInfo(m_cmdInfo.fileName).absoluteFilePath()
        : QString();

    // 19. Splash.
    Frame().ShowSplash();

    // 20-22. Catalog.
    if (!StartCatalog()) {
        Frame().HideSplash();
        return StartResult::Stopped;
    }

    // 23. End of the splash.
    Frame().HideSplash();

    // 24. New document, menu translation, main window, then the file.
    if (!OnFileNew())
        return Stop(QStringLiteral("cannot create the document"));
    m_interactive = true;
    if (Frame().CreateMainFrame(*this) && m_dictionary)
        Frame().TranslateMenu(*m_dictionary);
    if (!fileToOpen.isEmpty())
        OpenDocumentFile(fileToOpen);
    return StartResult::Interactive;
}

QString CQVNomiraApp::FindCatalogPath()
{
    // The drive simulator finds the catalog by the same rule.
    // A program run from its build folder finds that build's sample catalog.
    const programfolders::CatalogFolder found = programfolders::findCatalogFolder(
        AppProfile(), m_programFolder, text(IDS_PROFILE_NAME, "Ulvek_Nomira.ini"), kBuildTree);
    m_catalogConfigured = found.configured;
    return found.path;
}

QString CQVNomiraApp::GetDictionaryFolder() const
{
    return CPath(m_catalogPath + QStringLiteral("../Common/Dict/"), true, true).PathNoEnd();
}

bool CQVNomiraApp::InitDictionary()
{
    m_langCode = GetProfileString(kDictionary, QStringLiteral("Lang"));
    m_dictionary = std::make_unique<CDictionaryMng>();
    const bool loaded
        = m_dictionary->Load(m_langCode, GetDictionaryFolder(), QStringLiteral("QvtParser.cfg"), true);
    m_dictionary->SetDlgContext(kAppContext);
    m_dictionary->SetMenuContext(kAppContext);
    return loaded;
}

bool CQVNomiraApp::StartCatalog()
{
    const QString title = LoadTranslatedString(IDS_APP_TITLE);
    m_catalog = std::make_unique<CCatalogMng>();
    m_catalog->SetTranslateCallback(&CatalogTranslateCallback);
    const QString cannotLoad
        = QStringLiteral("Can not load Catalog!\nPlease re-install %1 and the device catalog").arg(title);
    if (!m_catalog->Load(m_catalogPath) || !m_catalog->FilterForMainProgram()) {
        TraceF(TraceBase, QStringLiteral("Catalog not loaded: %1"), m_catalog->LastError());
        // Where it was looked for, why the last place failed, and how to
        // name the folder.
        const QStringList tried = m_catalogConfigured
            ? QStringList { m_catalogPath }
            : programfolders::defaultCatalogFolders(m_programFolder, kBuildTree);
        QString where = QStringLiteral("\n\nLooked in:");
        for (const QString& folder : tried)
            where += QStringLiteral("\n  %1").arg(QDir::toNativeSeparators(folder));
        if (!m_catalog->LastError().isEmpty())
            where += QStringLiteral("\n\n%1").arg(m_catalog->LastError());
        where += QStringLiteral("\n\nThe folder is set by %1 in section [Settings] of %2")
                     .arg(programfolders::catalogKeyName(), QDir::toNativeSeparators(m_profilePath));
        const QString message = cannotLoad + where;
        Prompt().MessageBox(message, mb::Ok | mb::IconError);
        Stop(message);
        m_catalog.reset();
        return false;
    }
    return true;
}

void CQVNomiraApp::SetAutomationPrompt(IAutomationPrompt* prompt)
{
    m_automationPrompt = prompt;
    if (m_interface)
        m_interface->SetPrompt(prompt);
    if (auto* bus = dynamic_cast<CBusServer*>(m_automation.get()))
        bus->SetPrompt(prompt);
}

void CQVNomiraApp::watchBusForExit()
{
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [timer] {
        if (QDBusConnection::sessionBus().isConnected())
            return;
        Trace(TraceBase, QStringLiteral("The session bus is gone: ending"));
        timer->stop();
        QCoreApplication::exit(0);
    });
    timer->start(kBusCheckMs);
}

void CQVNomiraApp::SetAutomationFrame(IAutomationFrame* frame)
{
    m_automationFrame = frame;
    if (m_interface)
        m_interface->SetMainFrame(frame);
}

void CQVNomiraApp::EnsureDocument()
{
    if (m_doc)
        return;
    m_doc = std::make_unique<CQVNomiraDoc>(this);
    m_script = std::make_unique<ulvek::script::CQVNScript>(
        m_doc->GetParDatabase(), &Prompt(), ulvek::script::ScriptDebugSettings::FromProfile());
    m_doc->Comm().SetScriptEvents(&m_script->ValueEvents());
    m_interface = std::make_shared<CQVNInterface>(this, m_doc.get());
    m_docEvents = std::make_unique<EngineEndsWaitDialog>(m_script->DocEvents(), m_interface);
    m_doc->SetScriptEvents(m_docEvents.get());
    m_interface->SetPrompt(m_automationPrompt);
    m_interface->SetMainFrame(m_automationFrame);
    m_interface->SetScriptCall(
        [script = m_script.get()](const QString& name, const std::vector<Variant>& args, Variant* result) {
            return script->CallFunction(name, args, result);
        });
    m_script->SetAutomationObject(m_interface);
    m_script->SetPendingErrorSource([object = std::weak_ptr<CQVNInterface>(m_interface)] {
        const std::shared_ptr<CQVNInterface> o = object.lock();
        return o ? o->TakeSysError() : 0;
    });
}

bool CQVNomiraApp::ScriptInCall() const
{
    return m_script && m_script->InCall();
}

void CQVNomiraApp::DropDocument()
{
    if (m_doc) {
        m_doc->SetScriptEvents(nullptr);
        m_doc->Comm().SetScriptEvents(nullptr);
    }
    // Scripts or pages may still hold the object: it outlives the document
    // (and its scripts) as one without document.
    if (m_interface) {
        m_interface->DetachDocument();
        m_interface->CloseWaitDialog();
    }
    m_interface.reset();
    m_script.reset();
    m_docEvents.reset();
    m_doc.reset();
}

CQVNomiraDoc* CQVNomiraApp::OnFileNew()
{
    m_connectOnOpen = true;
    EnsureDocument();
    if (!m_doc->SaveModified())
        return nullptr;
    if (!m_doc->OnNewDocument())
        return nullptr;
    return m_doc.get();
}

CQVNomiraDoc* CQVNomiraApp::OpenDocumentFile(const QString& path)
{
    if (!m_interactive && !m_embedded) {
        Prompt().MessageBox(QStringLiteral("Invalid command line parameters"), mb::Ok);
        return nullptr;
    }
    EnsureDocument();
    // The document asks to save the open content once the file has proved
    // to load; a file that does not load leaves the document as it was.
    const bool opened = m_doc->OnOpenDocument(path);
    m_connectOnOpen = opened;
    if (!opened) {
        // An open that replaced the content and then failed with the
        // document modified (a script refused the file) ends in a new one.
        if (!m_doc->LastOpenKeptDocument() && m_doc->IsModified())
            m_doc->OnNewDocument();
        return nullptr;
    }
    AddToRecentFileList(path);
    return m_doc.get();
}

void CQVNomiraApp::CloseDocument()
{
    if (!m_doc)
        return;
    m_doc->OnCloseDocument();
    DropDocument();
}

void CQVNomiraApp::AddToRecentFileList(const QString& path)
{
    if (!Frame().HasMainWindow())
        return;
    // Only configurations: device templates never enter the list.
    if (CPath(path, false, true).Ext() != text(CQVNomiraDoc::IDS_CONFIG_EXTENSION, ".uln"))
        return;
    QStringList files = RecentFiles();
    files.removeAll(path);
    files.prepend(path);
    while (files.size() > kRecentFiles)
        files.removeLast();
    for (int i = 0; i < kRecentFiles; ++i) {
        const QString key = QStringLiteral("File%1").arg(i + 1);
        if (i < files.size())
            WriteProfileString(kRecentSection, key, files[i]);
        else
            AppProfile().deleteKey(kRecentSection, key);
    }
}

QStringList CQVNomiraApp::RecentFiles() const
{
    QStringList files;
    for (int i = 0; i < kRecentFiles; ++i) {
        const QString f = GetProfileString(kRecentSection, QStringLiteral("File%1").arg(i + 1));
        if (!f.isEmpty())
            files << f;
    }
    return files;
}

QString CQVNomiraApp::GetApplicationPath() const
{
    // A catalog found in an installation's share/ulvek or the build's sample
    // tree has its program data folder beside it, as a configured one.
    if (m_catalogConfigured
        || m_catalogPath != programfolders::defaultCatalogFolders(m_programFolder, kBuildTree).front())
        return CPath(m_catalogPath + QStringLiteral("../Ulvek_Nomira/"), true, true).DrivePath();
    return m_programFolder;
}

QString CQVNomiraApp::LoadTranslatedString(unsigned id) const
{
    QString result = GetResourceString(id);
    if (m_dictionary && !result.isEmpty()) {
        QString translated;
        if (m_dictionary->Translate(CDictionaryMng::MakeKey(kAppContext, result), translated))
            result = translated;
    }
    return result;
}

void CQVNomiraApp::RemoveTemplateDictionaries()
{
    if (m_dictionary)
        m_dictionary->RemoveTempDic();
}

void CQVNomiraApp::ShowBar(int bar, bool show)
{
    Frame().ShowBar(bar, show);
}

void CQVNomiraApp::RemoveUserCommands()
{
    Frame().RemoveUserCommands();
}

void CQVNomiraApp::TranslateDialog(QWidget* dialog) const
{
    if (m_dictionary)
        Frame().TranslateDialog(*m_dictionary, dialog);
}

bool CQVNomiraApp::IsTemplateLanguageAvailable(const QString* lang) const
{
    if (!m_dictionary)
        return false;
    if (!m_doc)
        return true;
    return IsTemplateLanguageAvailable(m_doc->GetParDatabase().GetTemplateDocument(), lang);
}

bool CQVNomiraApp::IsTemplateLanguageAvailable(const CZelXml& templateDoc, const QString* lang) const
{
    if (!m_dictionary)
        return false;
    const std::vector<CZelXmlNode> offered
        = templateDoc.SelectNodes(QStringLiteral("/devicetemplate/deviceconfig/languages/lang"));
    if (offered.empty())
        return true;
    // Templates name the language as they like ("de"), the dictionaries
    // with their region ("de_DE"): the template's code covers the
    // dictionary's as the dictionary files are chosen.
    const QString language = lang ? *lang : m_dictionary->GetLang();
    return std::any_of(offered.begin(), offered.end(), [&language](const CZelXmlNode& node) {
        return CDictionaryMng::LanguageCovers(node.Text(), language);
    });
}

QString CQVNomiraApp::GetCatalogVersion() const
{
    if (!m_catalog || !m_catalog->IsLoaded())
        return {};
    return m_catalog->Document().GetRootNode().NodeAttribute("version").left(19);
}

QString CQVNomiraApp::GetProductVersion() const
{
    return QStringLiteral(ULVEK_PRODUCT_VERSION);
}

void CQVNomiraApp::PumpMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int CQVNomiraApp::ExitInstance()
{
    Trace(TraceBase, QStringLiteral("Ulvek_Nomira shutdown"));
    CloseDocument();
    if (m_traceStarted) {
        TraceStop();
        m_traceStarted = false;
    }
    m_automation->RevokeClassObjects();
    m_catalog.reset();
    m_dictionary.reset();
    return 0;
}
