#include "document/QVNomiraDoc.h"

#include "database/LoaderNumbers.h"
#include "device/DeviceMng.h"
#include "platform/Profile.h"
#include "platform/ProgramError.h"
#include "platform/ResourceString.h"
#include "platform/Trace.h"

#include <QDir>
#include <QFileInfo>

namespace {

// String-table texts carry printf-style "%s"; filled with our own formatting.
QString formatS(QString format, const QStringList& args)
{
    qsizetype from = 0;
    for (const QString& arg : args) {
        const qsizetype at = format.indexOf(QLatin1String("%s"), from);
        if (at < 0)
            break;
        format.replace(at, 2, arg);
        from = at + arg.size();
    }
    return format;
}

// Why a load refused a file, for the one message the user gets: the load
// report (file, line, reason) without the loader's own message boxes, which
// only summarise it (`shown`).
QString loadFailureReason(const CParDatabase& db, int result, const QString& path, const QString& noTemplate,
    const std::function<QString(unsigned)>& strings)
{
    // The report says where and why; the messages the user would be shown
    // only summarise it.
    QStringList lines;
    QStringList shown;
    for (const LoaderMessage& m : db.GetLoadMessages()) {
        if (m.shown) {
            shown << LoaderMessageText(m, strings);
            continue;
        }
        if (m.line <= 0)
            lines << m.text;
        else if (m.file == path)
            lines << QStringLiteral("line %1: %2").arg(m.line).arg(m.text);
        else
            lines << QStringLiteral("%1, line %2: %3")
                         .arg(QDir::toNativeSeparators(m.file))
                         .arg(m.line)
                         .arg(m.text);
    }
    if (lines.isEmpty())
        lines = shown;
    if (lines.isEmpty()) {
        switch (result) {
        case 0:
            lines << noTemplate;
            break;
        case 5:
            lines << QStringLiteral("the template has no <deviceconfig> element");
            break;
        case 6:
            lines << QStringLiteral("the template has no <deviceinfo> element");
            break;
        default:
            lines
                << QStringLiteral("it is no device template or configuration (loader result %1)").arg(result);
            break;
        }
    }
    // The cause comes last; a long report of mended details would bury it.
    constexpr int kMaxLines = 8;
    if (lines.size() > kMaxLines)
        lines = lines.mid(lines.size() - kMaxLines);
    return lines.join(u'\n');
}

} // namespace

QString CQVNomiraDoc::ClipboardFormatPars()
{
    return QStringLiteral("ClpUlvek_Nomira");
}

QString CQVNomiraDoc::ClipboardFormatXml()
{
    return QStringLiteral("ClpFormatXML");
}

QString CQVNomiraDoc::ClipboardMimeType(const QString& format)
{
    return QStringLiteral("application/x-ulvek-") + format.toLower();
}

CQVNomiraDoc::CQVNomiraDoc(IDocHost* host, QObject* parent)
    : QObject(parent)
    , m_host(host)
{
    m_db.SetLoaderHost(this);
    // The formats are registered under their fixed names: a translated name
    // would make two instances in different languages unable to exchange data.
    m_clipboardFormats[0] = ClipboardFormatPars();
    m_clipboardFormats[1] = ClipboardFormatXml();
    const QString startPage = GetProfileString(QStringLiteral("Settings"), QStringLiteral("StartPage"));
    m_startPageFile = startPage.isEmpty() ? Text(IDS_START_PAGE, "welcome.htm") : startPage;
    m_title = Text(IDS_UNTITLED, "Untitled");
}

CQVNomiraDoc::~CQVNomiraDoc()
{
    // The views' workers (monitor, graph sampler, status) read records and
    // the session: they are joined on 125 while both still exist, also when
    // no close came first or a close's scripts ran a nested event loop in
    // which a view started its worker again.
    UpdateAllViews(HINT_CLOSING);
    m_comm.Disconnect(true);
    FreeValueTables();
    m_db.SetLoaderHost(nullptr);
}

// ---- helpers ----

QString CQVNomiraDoc::Text(unsigned id, const char* fallback) const
{
    const QString t = m_host ? m_host->LoadTranslatedString(id) : GetResourceString(id);
    return t.isEmpty() ? QString::fromUtf8(fallback) : t;
}

int CQVNomiraDoc::Message(const QString& text, unsigned type, unsigned helpId)
{
    IUserPrompt& prompt = m_host ? m_host->Prompt() : DefaultUserPrompt();
    return prompt.MessageBox(text, type, helpId);
}

void CQVNomiraDoc::UpdateAllViews(int hint, const ViewHintData& data)
{
    emit viewUpdate(hint, data);
}

void CQVNomiraDoc::SetScriptEvents(IDocScriptEvents* events)
{
    m_events = events;
}

void CQVNomiraDoc::SetModifiedFlag(bool modified)
{
    if (m_modified == modified)
        return;
    m_modified = modified;
    emit modifiedChanged(modified);
}

void CQVNomiraDoc::SetPathName(const QString& path)
{
    m_pathName = path;
    SetTitle(path.isEmpty() ? Text(IDS_UNTITLED, "Untitled") : CPath(path, false, true).FileName());
}

void CQVNomiraDoc::SetTitle(const QString& title)
{
    if (m_title == title)
        return;
    m_title = title;
    emit titleChanged(title);
}

QString CQVNomiraDoc::GetDeviceName()
{
    return RecText(m_db.GetDeviceInfo()->name);
}

const CEnum* CQVNomiraDoc::GetEnumTable(int eid) const
{
    return m_gridData.GetEnumTable(eid);
}

const CEnum* CQVNomiraDoc::GetCommandTable(int cid) const
{
    return m_gridData.GetCommandTable(cid);
}

QString CQVNomiraDoc::GetClipboardFormatName(int index) const
{
    return index >= 0 && index < 2 ? m_clipboardFormats[index] : QString();
}

bool CQVNomiraDoc::IsReadOnlyFile(const QString& path) const
{
    // No write bit counts as read-only even for a user (root) whom the
    // system would let write: it is how a file is marked read-only here.
    const QFileInfo info(path);
    constexpr auto writeBits = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    return info.exists() && (!info.isWritable() || !(info.permissions() & writeBits));
}

void CQVNomiraDoc::SwitchOnlineOff()
{
    if (m_comm.GetDeviceMng())
        m_comm.SetOnLineMode(false);
}

void CQVNomiraDoc::DropDevice()
{
    // Holds that scripts took with LockDevice end with the content they
    // were taken on: left over, they would keep every worker off the drive.
    m_comm.Lock().ReleaseAllClients();
    m_comm.Disconnect(true);
}

bool CQVNomiraDoc::Connect(bool connect, bool showMessages, const QString& commString, bool fireEvent)
{
    return m_comm.Connect(connect, showMessages, commString, fireEvent);
}

CQVNomiraDoc::WriteAllResult CQVNomiraDoc::WriteAllPars(bool shownOnly, const WriteFailure& onFailure)
{
    WriteAllResult result;
    if (m_empty || !m_db.IsLoaded())
        return result;
    // The write order holds positions: rows of the shown list, or positions
    // in the current table for the whole table.
    m_comm.PrepareWriteOrder(!shownOnly);
    // WritePar answers true also for a parameter it passes over (read-only,
    // a command outside the write sequence, disabled, vetoed by a script);
    // the drive component's written flag tells whether a value went out.
    const bool writtenBefore = m_comm.IsWritten();
    for (int i = 0, n = m_comm.GetWriteOrderCount(); i < n; ++i) {
        const int position = m_comm.GetWriteOrderAt(i);
        DBPARS* par = shownOnly ? m_gridData.GetParByIndex(position) : m_gridData.GetParByPosition(position);
        if (!par)
            continue;
        m_comm.SetWritten(false);
        bool out = false;
        const bool ok = m_comm.WritePar(par, out, false);
        if (m_comm.IsWritten())
            ++result.written;
        if (!ok) {
            ++result.failed;
            if (onFailure && !onFailure(*par)) {
                result.cancelled = true;
                break;
            }
        }
    }
    m_comm.SetWritten(writtenBefore || result.written > 0);
    if (result.written > 0)
        SetModifiedFlag(true);
    return result;
}

bool CQVNomiraDoc::SendCommandChoice(int row, int value)
{
    DBPARS* par = m_gridData.GetParByIndex(row);
    const CEnum* commands = par && par->command ? m_gridData.GetParEnum(par) : nullptr;
    if (!commands || commands->FindVal(value) < 0)
        return false;
    // The write path sends a command parameter's default value; for this one
    // send the user's choice takes its place.
    const double templateCommand = par->defVal;
    par->defVal = value;
    const bool sent = m_comm.SendParCommand(row);
    par->defVal = templateCommand;
    return sent;
}

QString CQVNomiraDoc::Translate(unsigned id, const QString& fallback) const
{
    const QString t = LoadTranslatedString(id);
    return t.isEmpty() ? fallback : t;
}

// ---- messages through the views ----

int CQVNomiraDoc::ShowMessage(const QString& text, unsigned type)
{
    m_messageAnswer = -1;
    ViewHintData data;
    data.text = text;
    data.type = type;
    UpdateAllViews(HINT_MESSAGE_BOX, data);
    return m_messageAnswer;
}

void CQVNomiraDoc::RefreshGrid(int row)
{
    UpdateAllViews(row == -1 ? HINT_REFRESH_ALL : HINT_REFRESH_SELECTED);
}

void CQVNomiraDoc::AddParToMonitor(int ipa)
{
    if (m_db.GetParCount(true) == 0)
        return;
    DBPARS* par = m_db.GetParByIpa(ipa, CParDatabase::PrimaryTable);
    if (!par)
        return;
    ViewHintData data;
    data.par = par->twin ? par->twin : par;
    UpdateAllViews(HINT_ADD_TO_MONITOR, data);
}

void CQVNomiraDoc::AddParToGraph(int ipa)
{
    if (m_db.GetParCount(true) == 0)
        return;
    DBPARS* par = m_db.GetParByIpa(ipa, CParDatabase::PrimaryTable);
    if (!par)
        return;
    ViewHintData data;
    data.par = par;
    UpdateAllViews(HINT_ADD_TO_GRAPH, data);
}

void CQVNomiraDoc::NotifyParWritten(DBPARS* par)
{
    ViewHintData data;
    data.par = par;
    UpdateAllViews(HINT_PAR_WRITTEN, data);
}

// ---- loader host ----

QString CQVNomiraDoc::GetCatalogPath() const
{
    return m_host ? m_host->GetCatalogPath() : QString();
}

QString CQVNomiraDoc::LoadTranslatedString(unsigned id) const
{
    return m_host ? m_host->LoadTranslatedString(id) : GetResourceString(id);
}

void CQVNomiraDoc::ShowMessage(const QString& text, LoaderMessageIcon icon)
{
    unsigned type = mb::Ok;
    switch (icon) {
    case LoaderMessageIcon::Error:
        type |= mb::IconError;
        break;
    case LoaderMessageIcon::Warning:
        type |= mb::IconExclamation;
        break;
    case LoaderMessageIcon::Information:
        type |= mb::IconInformation;
        break;
    }
    Message(text, type);
}

ITemplateTranslator& CQVNomiraDoc::Translator()
{
    return m_host ? m_host->TemplateTranslator() : ILoaderHost::Translator();
}

// ---- value tables ----

void CQVNomiraDoc::FreeValueTables()
{
    m_gridData.FreeValueTables();
}

bool CQVNomiraDoc::BuildValueTables()
{
    return m_gridData.BuildValueTables();
}

void CQVNomiraDoc::ClearViews()
{
    // Views, the selection and drag data hold records of the database: they
    // let go before its tables are emptied or replaced.
    UpdateAllViews(HINT_DOC_RESET);
    m_gridData.Reset();
    m_menus.Reset();
    // What was read from the old template goes with it; holders of its
    // snapshot keep their copy.
    m_templateSnapshot.reset();
    m_customCommands.clear();
}

QString CQVNomiraDoc::TemplateFolder() const
{
    const QString path = m_db.GetTemplatePath();
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
}

void CQVNomiraDoc::ReadPageOptions()
{
    // Each option's value is an integer, non-zero for on ("0" switches
    // HTMLENTERREQ off, though the option is there).
    const CZelXml& doc = m_db.GetTemplateDocument();
    const auto flag = [&doc](const char* name, bool absent) {
        CZelXmlNode option;
        if (doc.GoToXPath(QStringLiteral("/devicetemplate/deviceconfig/options/option[@name='%1']")
                              .arg(QLatin1String(name)),
                option)
            != 0)
            return absent;
        return dbtext::LeadingInt(option.NodeAttribute("value")) != 0;
    };
    m_sendValues = flag("HTMLSENDVAL", true);
    m_commitOnEnter = flag("HTMLENTERREQ", false);
    m_loadEnums = flag("LOADENUMS", true);
}

void CQVNomiraDoc::ApplyAccessLevel()
{
    int level = m_db.GetAccessLevelOption();
    if (level == 0) {
        level = m_db.GetAccessLevel();
        if (level > 0) {
            m_passwordPending = true;
            UpdateAllViews(HINT_ASK_PASSWORD);
            m_passwordPending = false;
        }
    }
    m_db.SetAccessLevel(level);
    m_db.UpdateMenuVisibility();
    m_db.SelectMenu(-1, true);
}

void CQVNomiraDoc::ShowStartMenu()
{
    const int start = m_db.GetDefaultPageId();
    if (start < m_menus.GetFirstPageId()) {
        m_menus.SetCurrentPageId(0);
        UpdateAllViews(HINT_SHOW_GRID);
        if (m_host)
            m_host->ShowBar(0, true);
        return;
    }
    m_menus.SetCurrentPageId(start);
    if (DBPAGE* page = m_db.FindPage(start)) {
        ViewHintData data;
        data.text = m_menus.PageUrl(*page);
        UpdateAllViews(HINT_SHOW_MENU_PAGE, data);
        TraceF(TraceBase, QStringLiteral("Setting menu %1"), 0);
        m_db.SelectMenu(0, true);
    }
    UpdateAllViews(HINT_SHOW_HTML);
}

// ---- lifecycle ----

bool CQVNomiraDoc::OnNewDocument()
{
    m_comm.SetWritten(false);
    SwitchOnlineOff();
    m_comm.ResetSystemCommands();
    if (m_comm.GetCommString().isEmpty())
        m_comm.SetCommString(m_db.GetConnection());
    DropDevice();
    SetPathName(QString());
    ClearViews();
    m_db.Clear();
    FreeValueTables();
    if (m_host) {
        UpdateAllViews(HINT_NEW_DOCUMENT);
        UpdateAllViews(HINT_SHOW_HTML);
        ViewHintData data;
        data.text = m_host->GetApplicationPath() + m_startPageFile;
        UpdateAllViews(HINT_SHOW_PAGE, data);
    } else {
        UpdateAllViews(HINT_NEW_DOCUMENT);
        UpdateAllViews(HINT_SHOW_HTML);
    }
    m_newDocument = true;
    m_empty = true;
    m_comm.SetSendVariant(true);
    m_menus.SetCurrentPageId(0);
    SetModifiedFlag(false);
    if (m_host)
        m_host->RemoveUserCommands();
    return true;
}

void CQVNomiraDoc::ResetAfterFailedOpen()
{
    // Whatever the load left behind is no document: it must never be saved
    // over the file opened before, nor over the one that failed.
    ClearViews();
    m_db.Unload();
    FreeValueTables();
    m_empty = true;
    m_opened = false;
    SetPathName(QString());
}

bool CQVNomiraDoc::TrialLoad(const QString& path, QString& reason)
{
    CParDatabase trial;
    // No dictionary: a trial must not add the template's dictionaries to the
    // program's.
    const int result = LoadInto(trial, path, false);
    if (result == 0 && !trial.GetTemplatePath().isEmpty())
        return true;
    reason
        = loadFailureReason(trial, result, path, Text(IDS_NO_TEMPLATE, "No template file"), stringsOfTable());
    return false;
}

LoadSettings CQVNomiraDoc::ReadSettings(bool translate)
{
    LoadSettings settings = LoadSettings::FromProfile(Profile());
    settings.catalogFolder = GetCatalogPath();
    settings.allowedTemplateOutsideCatalog = m_allowedOutsideTemplate;
    settings.translator = translate ? &Translator() : nullptr;
    return settings;
}

int CQVNomiraDoc::LoadInto(CParDatabase& db, const QString& path, bool translate)
{
    LoadSettings settings = ReadSettings(translate);
    int result = db.LoadTemplate(path, settings);
    // A configuration whose template lies outside the catalog opens only on
    // the user's yes, asked between two reads (the reads ask nothing).
    const QString outside = db.GetRefusedOutsideTemplate();
    if (result != 0 && !outside.isEmpty() && AllowTemplateOutsideCatalog(path, outside)) {
        settings.allowedTemplateOutsideCatalog = outside;
        result = db.LoadTemplate(path, settings);
    }
    return result;
}

std::function<QString(unsigned)> CQVNomiraDoc::stringsOfTable() const
{
    return [this](unsigned id) { return LoadTranslatedString(id); };
}

void CQVNomiraDoc::ShowLoadMessages()
{
    const auto strings = stringsOfTable();
    for (const LoaderMessage& m : m_db.GetLoadMessages())
        if (m.shown)
            ShowMessage(LoaderMessageText(m, strings), m.icon);
}

void CQVNomiraDoc::OpenFailed(const QString& path, const QString& reason)
{
    TraceF(TraceBase, QStringLiteral("Open refused %1: %2"), path, reason);
    Message(formatS(Text(IDS_OPEN_FAILED, "Can't open file '%s':\n%s"),
                { QDir::toNativeSeparators(path), reason }),
        mb::Ok | mb::IconError);
    UpdateAllViews(HINT_OPEN_FAILED);
}

bool CQVNomiraDoc::AllowTemplateOutsideCatalog(const QString& configuration, const QString& templatePath)
{
    if (!m_allowedOutsideTemplate.isEmpty() && m_allowedOutsideTemplate == templatePath)
        return true;
    IUserPrompt& prompt = m_host ? m_host->Prompt() : DefaultUserPrompt();
    // Unattended, nobody can take the responsibility: refused.
    if (!prompt.CanAsk())
        return false;
    const QString question = formatS(Text(IDS_TEMPLATE_OUTSIDE_CATALOG,
                                         "The configuration '%s' uses a device template outside the "
                                         "catalog folder:\n%s\n\nTemplates carry scripts that the "
                                         "program runs. Open this template?"),
        { QDir::toNativeSeparators(configuration), QDir::toNativeSeparators(templatePath) });
    if (Message(question, mb::YesNo | mb::IconExclamation) != mb::IdYes) {
        m_outsideTemplateDeclined = true;
        return false;
    }
    m_allowedOutsideTemplate = templatePath;
    return true;
}

bool CQVNomiraDoc::OnOpenDocument(const QString& path)
{
    TraceF(TraceBase, QStringLiteral("Opening document %1"), path);
    // Until the old content is closed, a failure leaves the document as it is.
    m_openKeptDocument = true;
    if (!QFileInfo::exists(path)) {
        TraceF(TraceBase, QStringLiteral("Pathname not found %1"), path);
        OpenFailed(path, Text(IDS_FILE_DOES_NOT_EXIST, "The file does not exist."));
        return false;
    }
    if (CPath(path, false, true).Path().isEmpty()) {
        OpenFailed(path, QStringLiteral("The name has no folder."));
        return false;
    }
    // The user's answer about a template outside the catalog holds for this
    // open only.
    struct ForgetAnswer {
        CQVNomiraDoc& doc;
        ~ForgetAnswer()
        {
            doc.m_allowedOutsideTemplate.clear();
            doc.m_outsideTemplateDeclined = false;
        }
    } forget { *this };
    QString reason;
    if (!TrialLoad(path, reason)) {
        // A No to the question about a template outside the catalog was
        // the user's own choice: nothing more to say.
        if (!m_outsideTemplateDeclined)
            OpenFailed(path, reason);
        else
            UpdateAllViews(HINT_OPEN_FAILED);
        return false;
    }
    if (!m_empty && (!SaveModified() || !CloseContent()))
        return false;
    m_openKeptDocument = false;

    UpdateAllViews(HINT_CLOSING);
    ClearViews();
    m_newDocument = false;
    SwitchOnlineOff();
    DropDevice();
    m_empty = false;
    // From here the old content is gone: so is its path.
    SetPathName(QString());
    m_templateLocation.Set(path, false, true);
    ScriptEvents().CloseEngine();

    const CPath file(path, false, true);
    const int loaded = LoadInto(m_db, path, true);
    if (loaded != 0) {
        // The file changed since its trial load.
        TraceF(TraceBase, QStringLiteral("Loading %1 failed (%2)"), path, loaded);
        const QString reason = loadFailureReason(
            m_db, loaded, path, Text(IDS_NO_TEMPLATE, "No template file"), stringsOfTable());
        ResetAfterFailedOpen();
        OpenFailed(path, reason);
        return false;
    }

    // What the read has to tell the user (a recipe of another device,
    // password values that keep their defaults), in the order it was found.
    ShowLoadMessages();

    CZelXmlNode version;
    if (m_db.GetTemplateDocument().GoToXPath(QStringLiteral("/devicetemplate/deviceinfo/@version"), version)
        == 0)
        SetRecText(m_db.GetDeviceInfo()->version, version.Text());

    if (m_db.GetTemplatePath().isEmpty()) {
        Message(Text(IDS_NO_TEMPLATE, "No template file"), mb::Ok);
        ResetAfterFailedOpen();
        return false;
    }
    // A template opened directly has no configuration file yet.
    SetModifiedFlag(m_db.IsBareTemplate());
    m_templateLocation.Set(m_db.GetTemplatePath(), false, true);

    if (!BuildValueTables()) {
        ResetAfterFailedOpen();
        return false;
    }

    m_menus.ReadAccessBits();
    for (int i = 0; i < m_db.GetParCount(true); ++i) {
        const DBPARS& par = m_db.GetParTable(true)[i];
        m_comm.SetDynMinMax(par.ipa, par.val, false);
    }

    ReadPageOptions();
    ApplyAccessLevel();
    m_menus.OnLoaded();

    m_comm.SetWritten(false);
    m_comm.SetCommString(m_db.GetConnection());
    ReadColumnsOrder();
    m_comm.ClearInSync();
    UpdateAllViews(HINT_DOC_RESET);
    SetPathName(path);

    ShowStartMenu();

    if (m_db.GetScriptDef())
        ScriptEvents().LoadScripts();
    if (!ScriptEvents().OnBeforeOpeningFile(path)) {
        SetModifiedFlag(true);
        // A hold the vetoing script took goes with its engine.
        m_comm.Lock().ReleaseAllClients();
        ScriptEvents().CloseEngine();
        SetPathName(QString());
        return false;
    }
    if (m_host && m_host->GetConnectOnOpen() && Connect(true, true, {}, false))
        m_comm.CheckDeviceVersion();

    ReadCompareWindowOption();
    LoadCustomCommands();
    ScriptEvents().OnOpeningFile(path);
    m_comm.SetSendVariant(m_db.GetSendVariant());
    m_comm.RefreshParTexts();
    m_docFileName = file.FileName();
    m_comm.SetAlarmHandler(m_db.GetAlarmHandler());
    m_comm.ApplyProtocolFromCommString();
    m_opened = true;
    return true;
}

bool CQVNomiraDoc::CloseContent()
{
    Trace(TraceBase, QStringLiteral("Closing document"));
    UpdateAllViews(HINT_CLOSING);
    if (m_showAppMessages && !SaveModified())
        return false;
    ScriptEvents().OnCloseFile();
    ScriptEvents().CloseEngine();
    m_showAppMessages = true;
    SwitchOnlineOff();
    ClearViews();
    FreeValueTables();
    DropDevice();
    m_db.Unload();
    m_comm.SetWritten(false);
    SetModifiedFlag(false);
    m_empty = true;
    m_opened = false;
    SetPathName(QString());
    if (m_host)
        m_host->RemoveTemplateDictionaries();
    return true;
}

void CQVNomiraDoc::OnCloseDocument()
{
    Trace(TraceBase, QStringLiteral("Closing document"));
    UpdateAllViews(HINT_CLOSING);
    ScriptEvents().OnCloseFile();
    ScriptEvents().CloseEngine();
    if (m_db.IsLoaded())
        m_db.SelectMenu(0, true);
    if (m_comm.IsWritten())
        ScriptEvents().OnSaveParams();
    m_opened = false;
    SwitchOnlineOff();
    DropDevice();
}

bool CQVNomiraDoc::OnSaveDocument(const QString& path)
{
    ScriptEvents().OnSaveFile(path);
    if (!m_db.IsLoaded() || m_empty) {
        Message(Text(IDS_NOTHING_TO_SAVE, "Nothing to save: no template or configuration is loaded"),
            mb::Ok | mb::IconExclamation);
        return false;
    }
    // The edits stay marked as unsaved whenever the file is not written.
    if (!m_saveAsRunning && !QFileInfo::exists(path)) {
        Message(
            formatS(Text(IDS_FILE_NOT_PRESENT, "File '%s' is not present or is a bad file.\nUnable to save"),
                { path }),
            mb::Ok | mb::IconExclamation);
        ScriptEvents().OnError(kErrorConfigMissing);
        return false;
    }
    if (IsReadOnlyFile(path)) {
        Message(formatS(Text(IDS_FILE_READ_ONLY, "'%s' is a read-only file.\nUnable to save"), { path }),
            mb::Ok | mb::IconExclamation);
        ScriptEvents().OnError(kErrorConfigReadOnly);
        return false;
    }
    if (!m_db.SaveConfiguration(path)) {
        Message(formatS(Text(IDS_SAVE_FAILED, "Unable to save '%s':\n%s"), { path, m_db.GetLastSaveError() }),
            mb::Ok | mb::IconError);
        return false;
    }
    SetModifiedFlag(false);
    return true;
}

bool CQVNomiraDoc::DoSave(const QString& name, bool replace, const QString& proposedName)
{
    QString target = name;
    if (target.isEmpty()) {
        QString proposed = m_db.IsBareTemplate() || m_pathName.isEmpty()
            ? GetDeviceName() + QStringLiteral(".uln")
            : CPath(m_pathName, false, true).Name() + QStringLiteral(".uln");
        QString folder = GetProfileString(QStringLiteral("Settings"), QStringLiteral("LastOpenDir"));
        if (folder.isEmpty() && !m_pathName.isEmpty())
            folder = CPath(m_pathName, false, true).PathNoEnd();
        if (!proposedName.isEmpty()) {
            // The caller's name, in its own folder when it names one.
            const CPath given(proposedName, false, true);
            proposed = given.FileName();
            if (given.IsAbsolute())
                folder = given.PathNoEnd();
        }
        IUserPrompt& prompt = m_host ? m_host->Prompt() : DefaultUserPrompt();
        target = prompt.PromptSaveFileName(CPath(proposed, false, true).FileName(), folder);
        if (target.isEmpty())
            return false;
        // A configuration named without an extension would be hidden by the
        // Open dialog's filter.
        if (QFileInfo(target).suffix().isEmpty())
            target += Text(IDS_CONFIG_EXTENSION, ".uln");
    }
    if (!OnSaveDocument(target))
        return false;
    if (replace)
        SetPathName(target);
    return true;
}

bool CQVNomiraDoc::DoFileSave()
{
    if (m_pathName.isEmpty() || IsReadOnlyFile(m_pathName))
        return SaveAsDialog();
    return DoSave(m_pathName, true);
}

bool CQVNomiraDoc::OnFileSave()
{
    // Save As runs at once: there is no message queue between the command
    // and the dialog to go through.
    if (IsReadOnlyFile(m_pathName) || m_db.IsBareTemplate() || m_pathName.isEmpty())
        return SaveAsDialog();
    return DoSave(m_pathName, true);
}

bool CQVNomiraDoc::SaveAsDialog(const QString& name, bool prompt)
{
    m_saveAsRunning = true;
    const bool saved = name.isEmpty() || prompt ? DoSave(QString(), true, name) : DoSave(name, true);
    m_saveAsRunning = false;
    if (!saved)
        return false;
    WriteProfileString(QStringLiteral("Settings"), QStringLiteral("LastOpenDir"),
        CPath(m_pathName, false, true).PathNoEnd());
    return true;
}

bool CQVNomiraDoc::SaveModified()
{
    if (m_empty || !m_modified) {
        SetModifiedFlag(false);
        return true;
    }
    const QString name = m_db.IsBareTemplate() ? GetDeviceName() : CPath(m_pathName, false, true).FileName();
    if (IsReadOnlyFile(m_pathName))
        m_saveAsRunning = true;
    const int answer = Message(formatS(Text(IDS_SAVE_CHANGES, "Save changes to %s ?"), { name }),
        mb::YesNoCancel | mb::IconQuestion, kSaveChangesHelpId);
    if (answer == mb::IdCancel) {
        m_saveAsRunning = false;
        return false;
    }
    if (answer == mb::IdYes) {
        const bool saved = m_db.IsBareTemplate() ? SaveAsDialog() : DoFileSave();
        if (!saved) {
            m_saveAsRunning = false;
            return false;
        }
    }
    SetModifiedFlag(false);
    m_saveAsRunning = false;
    if (m_comm.IsWritten())
        ScriptEvents().OnSaveParams();
    return true;
}
