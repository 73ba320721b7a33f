// What a load hands back besides the tables (the load report), the
// dictionary interface a template read calls, and the older host interface.
//
// Reading asks nothing of the program around it (database/FileReaders.h):
// whatever the user is to see is collected as LoaderMessage entries, which
// the caller shows after the read, in their order, with
// LoaderMessageText.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class CProfile;
class CZelXml;
struct LoadSettings;

// The dictionary calls of a template load. The default does nothing: a program
// without a dictionary loads templates as written.
class ITemplateTranslator {
public:
    virtual ~ITemplateTranslator() = default;

    // Without a dictionary none of the calls below are made.
    virtual bool HasDictionary() const { return false; }
    // A dictionary file that the template names (option DICTIONARY); the name
    // is resolved against the template's folder before the call.
    virtual void LoadDic(const QString& fileName) { (void)fileName; }
    // The two settings "translate templates always" and "translate HTML pages always".
    virtual bool TranslateTemplatesAlways() const { return false; }
    virtual bool TranslatePagesAlways() const { return false; }
    // The template offers the dictionary's current language.
    virtual bool IsTemplateLanguageAvailable(const CZelXml& templateDoc) const
    {
        (void)templateDoc;
        return false;
    }
    // Translates the template document in place.
    virtual void TranslateXML(CZelXml& doc) { (void)doc; }
    // The dictionary's switch for translating pages.
    virtual void SetTranslatePages(bool on) { (void)on; }
};

enum class LoaderMessageIcon { Information, Warning, Error };

// String-table texts that reads hand back for the user (LoaderMessage::stringId).
namespace loadtext {
constexpr unsigned IDS_FILE_MISSING_OR_CORRUPT = 198; // "Can not open file: file is missing or corrupt"
constexpr unsigned IDS_ERROR_LOADING_TEMPLATE = 199; // "Error loading XML from QVT file:\n%s" (the template)
constexpr unsigned IDS_RECIPE_OTHER_DEVICE = 192; // "This recipe was made ...: %s\n..." (its device)
} // namespace loadtext

// One thing the last read refused, mended or has to tell the user, with
// where it was found.
struct LoaderMessage {
    QString file; // the template, configuration or recipe file
    int line = 0; // source line, 0 when not known
    // The English text: the reason, or for a message the user is shown, the
    // built-in text of `stringId` with `args` filled in.
    QString text;
    // Shown to the user after the read (a message box with `icon`); the
    // others are the load report, which says where and why.
    bool shown = false;
    LoaderMessageIcon icon = LoaderMessageIcon::Information;
    // The program's string-table text the user is shown (0: `text` itself);
    // its "%s" are filled with `args` in order.
    unsigned stringId = 0;
    QStringList args;
};

// The text of a message as the user sees it: the string `strings` gives for
// its string id with the arguments filled in (appended when the string has
// no "%s"), or the message's own text when there is no id or the table has
// no such string.
QString LoaderMessageText(const LoaderMessage& message, const std::function<QString(unsigned)>& strings);

// The older way to give a load what it needs: CParDatabase::SetLoaderHost.
// LoadTemplate(path) without settings takes its LoadSettings from the host
// before reading (LoadSettingsOfHost) and asks AllowTemplateOutsideCatalog
// between two reads; LoadTemplate(path, settings) calls no host member.
// The database never calls ShowMessage: it is kept for the document, which
// shows the collected messages.
class ILoaderHost {
public:
    virtual ~ILoaderHost() = default;

    // The catalog folder (configurations name their template relative to it).
    // Empty: the folder of the configuration being opened.
    virtual QString GetCatalogPath() const { return {}; }
    // A text of the program's string table, translated when the program has a
    // dictionary. Empty when the table has no such text. The database asks
    // for the name of a new recipe only, never while reading.
    virtual QString LoadTranslatedString(unsigned id) const;
    // Shows a message to the user (a message box in the main program).
    virtual void ShowMessage(const QString& text, LoaderMessageIcon icon)
    {
        (void)text;
        (void)icon;
    }
    // Section "Settings" keeps the last port type per protocol and port per
    // port type, and the password key; the default is the application profile.
    virtual const CProfile& Profile() const;
    // The dictionary; the default translates nothing.
    virtual ITemplateTranslator& Translator();
    // The configuration `configuration` names a template that lies outside
    // the catalog folder, at `templatePath`. True opens it. The default
    // refuses: templates carry scripts, so only the program's user may let a
    // configuration open one from elsewhere.
    virtual bool AllowTemplateOutsideCatalog(const QString& configuration, const QString& templatePath)
    {
        (void)configuration;
        (void)templatePath;
        return false;
    }
};

// The host used when the document sets none: no catalog folder, nothing
// translated, the program's string table and the application profile.
ILoaderHost& DefaultLoaderHost();

// The settings of a read from a host: its catalog folder, profile and
// dictionary, taken now.
LoadSettings LoadSettingsOfHost(ILoaderHost& host);
