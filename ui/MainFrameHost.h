// CMainFrameHost: the application's main-window seam filled with the real
// window. main() gives it to the application together with its prompt, so
// every question the application and the document ask goes to a box owned
// by the main window.
//
// A session can be steered from the environment (the demo uses this):
//   ULVEK_NOMIRA_ONLINE=1        once the command line's file is open and
//                                connected, switch online mode on;
//   ULVEK_NOMIRA_SCREENSHOT=FILE an unattended session: no box waits for an
//                                answer; after the first online refresh of
//                                the visible rows the main window is saved
//                                as a PNG file, what was read is printed and
//                                the program ends.
#pragma once

#include "app/AppSeams.h"
#include "ui/AboutDlg.h"
#include "ui/AutomationDialogs.h"
#include "ui/FramePrompt.h"

#include <QPointer>
#include <QString>

#include <memory>

class CDemoSession;
class CMainFrame;

// What the environment asks of the session.
struct CSessionOptions {
    bool goOnline = false;
    QString screenshotPath;

    static CSessionOptions FromEnvironment();
};

class CMainFrameHost : public IMainFrameHost {
public:
    explicit CMainFrameHost(CSessionOptions options = CSessionOptions::FromEnvironment());
    ~CMainFrameHost() override;

    CFramePrompt& Prompt() { return m_prompt; }
    CMainFrame* Frame() const { return m_frame.get(); }

    // The start-up splash: our About box in splash mode, shown while the
    // catalog loads and closed when start-up ends, at its time-out or at a
    // click, whichever comes first.
    static constexpr int kSplashMs = 5000;
    void ShowSplash() override;
    void HideSplash() override;
    void SetSplashTimeout(int ms) { m_splashMs = ms; }
    CAboutDlg* Splash() const { return m_splash.data(); }
    int SplashesShown() const { return m_splashesShown; }

    bool CreateMainFrame(CQVNomiraApp& app) override;
    bool HasMainWindow() const override { return m_frame != nullptr; }
    // The window's menu bar in the dictionary's menu context.
    void TranslateMenu(CDictionaryMng& dictionary) override;
    void TranslateDialog(const CDictionaryMng& dictionary, QWidget* dialog) override;
    void RemoveUserCommands() override;
    void ShowBar(int bar, bool show) override;
    void CloseMainFrame() override;

private:
    CSessionOptions m_options;
    CFramePrompt m_prompt;
    CAutomationPrompt m_automationPrompt;
    std::unique_ptr<CMainFrame> m_frame;
    std::unique_ptr<CDemoSession> m_session;
    QPointer<CAboutDlg> m_splash;
    int m_splashMs = kSplashMs;
    int m_splashesShown = 0;
};
