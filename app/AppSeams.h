// The places where later parts of the program plug into the application:
// the main frame and the splash, and the automation server. Each has a
// default that does nothing, so the application runs headless and tests can
// put recording fakes in. The document's own seams (the user's answers, its
// host, the script events) are in DocSeams.h.
#pragma once

#include "document/DocSeams.h"

#include <QString>

class CDictionaryMng;
class CQVNomiraApp;
class QWidget;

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
    // A dialog's texts in the dictionary's dialog context.
    virtual void TranslateDialog(const CDictionaryMng& dictionary, QWidget* dialog)
    {
        (void)dictionary;
        (void)dialog;
    }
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
