// What the template loader needs from the program around it: the catalog
// folder, translated texts, a way to show a message, the profile that keeps
// the last port per protocol, and the dictionary that translates templates.
//
// The database stays free of the application: the document hands its database
// a host (CParDatabase::SetLoaderHost); without one the loader uses a default
// host that shows nothing, translates nothing, takes the program's string
// table and the application profile, and takes a configuration's own folder as
// the catalog folder.
#pragma once

#include <QString>

class CProfile;
class CZelXml;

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

class ILoaderHost {
public:
    virtual ~ILoaderHost() = default;

    // The catalog folder (configurations name their template relative to it).
    // Empty: the folder of the configuration being opened.
    virtual QString GetCatalogPath() const { return {}; }
    // A text of the program's string table, translated when the program has a
    // dictionary. Empty when the table has no such text.
    virtual QString LoadTranslatedString(unsigned id) const;
    // Shows a message to the user (a message box in the main program). The
    // loader also keeps every message it shows in its load report.
    virtual void ShowMessage(const QString& text, LoaderMessageIcon icon)
    {
        (void)text;
        (void)icon;
    }
    // Section "Settings" keeps the last port type per protocol and port per
    // port type; the default is the application profile.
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

// The host used when the document sets none.
ILoaderHost& DefaultLoaderHost();

// One thing the last load refused, mended or showed, with where it was found.
struct LoaderMessage {
    QString file; // the template or the configuration
    int line = 0; // source line, 0 when not known
    QString text;
};
