// The places where the program plugs into the document: the user's answers
// (message boxes, file names), the program that hosts the document (its
// folders, texts, dictionary and main window) and the script events. Each
// has a default that does nothing or answers without asking, so the document
// runs without widgets and without an application, and tests can put
// recording fakes in.
#pragma once

#include <QString>

class ITemplateTranslator;

// Message box types and answers, numbered as the messages of the string table
// were designed with (buttons in the low bits, icon above).
namespace mb {
constexpr unsigned Ok = 0x00;
constexpr unsigned OkCancel = 0x01;
constexpr unsigned AbortRetryIgnore = 0x02;
constexpr unsigned YesNoCancel = 0x03;
constexpr unsigned YesNo = 0x04;
constexpr unsigned IconError = 0x10;
constexpr unsigned IconQuestion = 0x20;
constexpr unsigned IconExclamation = 0x30;
constexpr unsigned IconInformation = 0x40;
constexpr unsigned ButtonMask = 0x0F;
constexpr unsigned IconMask = 0xF0;

constexpr int IdOk = 1;
constexpr int IdCancel = 2;
constexpr int IdAbort = 3;
constexpr int IdRetry = 4;
constexpr int IdIgnore = 5;
constexpr int IdYes = 6;
constexpr int IdNo = 7;
} // namespace mb

// Everything the application and the document ask the user.
class IUserPrompt {
public:
    virtual ~IUserPrompt() = default;
    // Shows text (caption: the application title) and answers the button
    // chosen (mb::IdOk ...).
    virtual int MessageBox(const QString& text, unsigned type = mb::Ok, unsigned helpId = 0) = 0;
    // The file to save under; empty when the user cancelled. `proposed` is a
    // bare file name, `folder` where the dialog starts.
    virtual QString PromptSaveFileName(const QString& proposed, const QString& folder) = 0;
    // Whether a question reaches a person. False in unattended sessions,
    // whose boxes answer their default button: a question whose "yes" must
    // be the user's own choice is not asked there.
    virtual bool CanAsk() const { return true; }
};

// The prompt used when nobody set one. It reaches nobody: the text goes to
// stderr, the answer is the default button (Ok, No for yes/no, Cancel for
// yes/no/cancel), there is no file name and CanAsk is false. A program with
// widgets sets the prompt of its main window (ui/FramePrompt.h).
IUserPrompt& DefaultUserPrompt();

// What the document asks of the program that hosts it (the application).
// Without a host the document has no folders, takes the string table's
// texts untranslated, asks through DefaultUserPrompt and never connects on
// open.
class IDocHost {
public:
    virtual ~IDocHost() = default;
    // The program data folder (start page, user manual); ends with "/".
    virtual QString GetApplicationPath() const = 0;
    // The catalog folder, inside which templates are trusted.
    virtual QString GetCatalogPath() const = 0;
    // A string-table text in the user's language; empty when the table lacks it.
    virtual QString LoadTranslatedString(unsigned id) const = 0;
    virtual IUserPrompt& Prompt() const = 0;
    // The dictionary calls of a template load.
    virtual ITemplateTranslator& TemplateTranslator() const = 0;
    // Whether an open connects to the drive.
    virtual bool GetConnectOnOpen() const = 0;
    // The dictionaries that the closed template brought go again.
    virtual void RemoveTemplateDictionaries() = 0;
    // The main window: shows or hides a bar; the template's own commands
    // leave its menus.
    virtual void ShowBar(int bar, bool show) = 0;
    virtual void RemoveUserCommands() = 0;
};

// Script events of the document's lifecycle (the scripting host plugs in
// here); the drive's events go through CDocComm's IValueScriptEvents. The
// application passes them through an adapter (app/QVNomiraApp.cpp,
// EngineEndsWaitDialog): a new event is forwarded there too.
// Events that a script may veto answer false for "no".
class IDocScriptEvents {
public:
    virtual ~IDocScriptEvents() = default;
    virtual bool OnBeforeOpeningFile(const QString& path)
    {
        (void)path;
        return true;
    }
    virtual void OnOpeningFile(const QString& path) { (void)path; }
    virtual void OnCloseFile() { }
    virtual void OnSaveFile(const QString& path) { (void)path; }
    virtual void OnSaveParams() { }
    virtual void OnError(int code) { (void)code; }
    // The grid's selection and an opened menu.
    virtual void OnParSelect(int ipa) { (void)ipa; }
    virtual void OnMenuOpen(int id, const QString& title)
    {
        (void)id;
        (void)title;
    }
    // After a comparison that left a report: the page the compare window
    // shows (the report), the scope (0 all parameters, 1 the shown menu or
    // recipe), the mode (0 the drive, 1 another file, 2 the defaults) and
    // the other file (mode 1).
    virtual void OnAfterCompareParameters(const QString& page, int scope, int mode, const QString& file)
    {
        (void)page;
        (void)scope;
        (void)mode;
        (void)file;
    }
    // Loads the template's scripts; false when there are none or they failed.
    virtual bool LoadScripts() { return false; }
    virtual void CloseEngine() { }
};
