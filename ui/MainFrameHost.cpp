/*
 * Creates the main window, ties it to the application, the prompts and an optional steered
 * session, and takes it all down again. CreateMainFrame builds the window first, because the
 * prompts, the session and the quit handler all point to it. CloseMainFrame lets go of the window
 * before destroying it, and the destructor calls it after ending the splash. Requests that are
 * passed on to the window do nothing while there is none.
 */
#include "ui/MainFrameHost.h"

#include "app/QVNomiraApp.h"
#include "devui/CommSettingsDlg.h"

#include "ui/DemoSession.h"
#include "ui/DictionaryWidgets.h"
#include "ui/MainFrame.h"

#include <QCoreApplication>

CSessionOptions CSessionOptions::FromEnvironment()
{
    CSessionOptions o;
    o.goOnline = qEnvironmentVariableIntValue("ULVEK_NOMIRA_ONLINE") != 0;
    o.screenshotPath = qEnvironmentVariable("ULVEK_NOMIRA_SCREENSHOT");
    return o;
}

CMainFrameHost::CMainFrameHost(CSessionOptions options)
    : m_options(std::move(options))
{
    // Reads m_options because the constructor's argument has already been moved from.
    m_prompt.SetUnattended(!m_options.screenshotPath.isEmpty());
}

CMainFrameHost::~CMainFrameHost()
{
    HideSplash();
    CloseMainFrame();
}

void CMainFrameHost::ShowSplash()
{
    // Ends an earlier splash first, so at most one exists.
    HideSplash();
    m_splash = new CAboutDlg(true, m_splashMs);
    m_splash->setObjectName(QStringLiteral("splash"));
    // Its time-out or a click ends it before start-up does.
    QObject::connect(m_splash.data(), &QDialog::finished, m_splash.data(), &QObject::deleteLater);
    m_splash->show();
    // Paints at once instead of waiting for the event loop.
    m_splash->repaint();
    ++m_splashesShown;
}

void CMainFrameHost::HideSplash()
{
    // The QPointer turns null when the dialog has deleted itself, and deleting null does nothing,
    // so repeated calls are harmless.
    delete m_splash.data();
}

bool CMainFrameHost::CreateMainFrame(CQVNomiraApp& app)
{
    m_frame = std::make_unique<CMainFrame>(&app, &m_prompt);
    m_prompt.SetOwner(m_frame.get());
    m_automationPrompt.SetParent(m_frame.get());
    m_automationPrompt.SetDialogTranslator([&app](QWidget* dialog) { app.TranslateDialog(dialog); });
    app.SetAutomationPrompt(&m_automationPrompt);
    // The device library's settings dialog; an unattended session has nobody
    // to fill it in, so there Config answers as cancelled.
    if (!m_prompt.IsUnattended())
        devui::InstallCommSettingsDialog();
    // The drive component must not be read any more once the event loop has
    // ended: the document goes right after.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, m_frame.get(),
        [frame = m_frame.get()] { frame->StatusPoller().Stop(); });
    if (m_options.goOnline || !m_options.screenshotPath.isEmpty())
        m_session = std::make_unique<CDemoSession>(*m_frame, m_options.goOnline, m_options.screenshotPath);
    if (m_prompt.IsUnattended()) {
        m_frame->resize(1280, 800);
        m_frame->show();
    } else {
        m_frame->showMaximized();
    }
    return true;
}

void CMainFrameHost::TranslateMenu(CDictionaryMng& dictionary)
{
    if (m_frame)
        m_frame->TranslateMenus(dictionary);
}

void CMainFrameHost::TranslateDialog(const CDictionaryMng& dictionary, QWidget* dialog)
{
    TranslateDlg(dictionary, dialog);
}

void CMainFrameHost::RemoveUserCommands()
{
    if (m_frame)
        m_frame->RemoveUserCommands();
}

void CMainFrameHost::ShowBar(int bar, bool show)
{
    if (m_frame)
        m_frame->ShowBar(bar, show);
}

void CMainFrameHost::CloseMainFrame()
{
    // The session was built on a reference to the window, so it goes first. Polling then stops and
    // the prompt drops its owner before the window is destroyed.
    m_session.reset();
    if (m_frame) {
        m_frame->StatusPoller().Stop();
        m_prompt.SetOwner(nullptr);
        m_frame.reset();
    }
}
