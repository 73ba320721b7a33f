// The places where later parts of the program plug into the application and
// the document: the user's answers (message boxes, file names), the main
// frame, the automation server and the script events. Each has a default that
// does nothing (or answers without asking), so the application and the
// document run headless and tests can put recording fakes in.
#pragma once

#include <QString>

class CDictionaryMng;
class CQVNomiraApp;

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

// The prompt used when nobody set one: Qt's message box and file dialog when
// the program runs with widgets; otherwise the text goes to stderr and the
// answer is the default button (Ok, Cancel for a question) and no file name.
IUserPrompt& DefaultUserPrompt();

class QWidget;
// Shows a modal Qt message box of the given mb:: buttons and icon; answers
// the button chosen. Needs a QApplication.
int RunMessageBox(QWidget* parent, const QString& caption, const QString& text, unsigned type);

// The main frame and the splash (the user interface plugs in here).
class IMainFrameHost {
public:
    virtual ~IMainFrameHost() = default;
    virtual void ShowSplash() { }
    virtual void HideSplash() { }
    // Creates and shows the main window (maximised). False when this build
    // has no main window; the program then ends after start-up.
    virtual bool CreateMainFrame(CQVNomiraApp& app)
    {
        (void)app;
        return false;
    }
    virtual bool HasMainWindow() const { return false; }
    virtual void TranslateMenu(CDictionaryMng& dictionary) { (void)dictionary; }
    // The template's custom commands leave the menus (New).
    virtual void RemoveUserCommands() { }
    virtual void ShowBar(int bar, bool show)
    {
        (void)bar;
        (void)show;
    }
    virtual void CloseMainFrame() { }
};

// The automation server on the session bus (the automation layer plugs in
// here). Registering fails with the reason when the bus is missing or another
// instance already serves the program's name.
class IAutomationServer {
public:
    virtual ~IAutomationServer() = default;
    virtual bool RegisterClassObjects(QString* why) = 0;
    virtual void RevokeClassObjects() = 0;
    virtual bool IsRegistered() const = 0;
};

// Script events of the document's lifecycle (the scripting host plugs in
// here); the drive's events go through CDocComm's IValueScriptEvents.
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
    // Loads the template's scripts; false when there are none or they failed.
    virtual bool LoadScripts() { return false; }
    virtual void CloseEngine() { }
};
