// Ulvek_Nomira: configures and commissions variable-speed drives.
#include "app/CommandLine.h"
#include "app/QVNomiraApp.h"
#include "document/QVNomiraDoc.h"
#include "programs/CrashNotice.h"
#include "ui/MainFrame.h"
#include "ui/MainFrameHost.h"
#include "ui/web/ProgramPages.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

// GCC says __SANITIZE_ADDRESS__, Clang has the feature test.
#if defined(__SANITIZE_ADDRESS__)
#define ULVEK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ULVEK_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(ULVEK_ADDRESS_SANITIZER)
// Qt WebEngine 6.4's own library (the page view) frees with a mismatched
// delete and leaks at exit: the sanitizer build leaves those alone, as the
// browser tests do. Options given in the environment still win.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt6WebEngineCore\nleak:libfontconfig\nleak:libudev\n";
}
#endif

namespace {

int g_signalPipe[2] = { -1, -1 };

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so that shut-down runs in order.
void quitOnSignals(QCoreApplication& qapp)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &qapp);
    QObject::connect(notifier, &QSocketNotifier::activated, &qapp, [] { QCoreApplication::quit(); });
    struct sigaction action { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char** argv)
{
    crashnotice::Install("Ulvek_Nomira");
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // Registration and help need no display; an embedded start without one
    // runs on the offscreen platform (automation clients may still ask for
    // windows).
    CQVNCommandLineInfo preview;
    preview.Parse(arguments);
    std::unique_ptr<QCoreApplication> qapp;
    if (preview.NeedsNoDisplay() && !preview.IsEmbeddedStart()) {
        qapp = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        if (preview.IsEmbeddedStart() && !hasDisplay())
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // The page view's browser shares the window's graphics context and
        // draws into the window's own picture; as root its sandbox cannot
        // start.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        uiweb::PreparePageDrawing();
        if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qapp = std::make_unique<QApplication>(argc, argv);
    }
    crashnotice::NameEarlierReports("Ulvek_Nomira");

    CQVNomiraApp app;
    // The main window, wherever a window may be shown.
    CMainFrameHost frameHost;
    if (qobject_cast<QApplication*>(qapp.get())) {
        frameHost.Prompt().SetTextLookup([&app](unsigned id) { return app.LoadTranslatedString(id); });
        app.SetMainFrameHost(&frameHost);
        app.SetUserPrompt(&frameHost.Prompt());
    }
    // Pages of the template and HTML dialogs: the browser half, with the
    // document's automation object.
    CMainFrame::SetPageViewMaker([&app, &frameHost](CQVNomiraDoc& doc) -> QWidget* {
        return uiweb::MakeProgramPageView(app, doc, frameHost.Frame());
    });
    CQVNomiraApp::StartOptions options;
    options.arguments = arguments;
    const CQVNomiraApp::StartResult result = app.InitInstance(options);
    switch (result) {
    case CQVNomiraApp::StartResult::Stopped: {
        const int code = app.StartExitCode();
        app.ExitInstance();
        return code;
    }
    case CQVNomiraApp::StartResult::Registered:
    case CQVNomiraApp::StartResult::Unregistered:
    case CQVNomiraApp::StartResult::HelpShown:
        app.ExitInstance();
        return 0;
    case CQVNomiraApp::StartResult::Embedded:
        // No window is ever shown here: a box a client's call raises (the
        // version question of an OpenFile that connects) would wait for a
        // user nobody can reach, and the call with it. It is answered as in
        // any unattended session, and the answer is traced.
        frameHost.Prompt().SetUnattended(true);
        std::printf("Ulvek_Nomira: serving automation\n");
        std::fflush(stdout);
        quitOnSignals(*qapp);
        qapp->exec();
        return app.ExitInstance();
    case CQVNomiraApp::StartResult::Interactive:
        break;
    }

    if (app.Frame().HasMainWindow()) {
        quitOnSignals(*qapp);
        // A session that ends with an error code (the unattended demo) keeps it.
        const int loop = qapp->exec();
        const int code = app.ExitInstance();
        return loop != 0 ? loop : code;
    }
    // This build has no main window yet: the start-up (and the file of the
    // command line) was the whole run.
    int code = 0;
    if (!app.CommandLine().fileName.isEmpty()) {
        const CQVNomiraDoc* doc = app.GetActiveDoc();
        if (doc && doc->IsOpened()) {
            std::printf("Ulvek_Nomira: opened %s (%s, %d parameters)\n", qPrintable(doc->GetPathName()),
                qPrintable(const_cast<CQVNomiraDoc*>(doc)->GetDeviceName()),
                const_cast<CQVNomiraDoc*>(doc)->GetParDatabase().GetParCount(true));
        } else {
            std::fprintf(stderr, "Ulvek_Nomira: cannot open %s\n", qPrintable(app.CommandLine().fileName));
            code = 1;
        }
    }
    app.ExitInstance();
    return code;
}
