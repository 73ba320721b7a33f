/*
 * Reads the script debugging settings from the profile and starts the two debug servers on
 * request. The JavaScript server is Qt's own, and its port is remembered for the process, so a
 * repeated start is answered from that record. The Python start is passed on to CPyEngine with a
 * fixed interpreter path.
 */
#include "script/ScriptDebug.h"

#include "platform/Profile.h"
#include "script/PyEngine.h"

#include <QFileInfo>
#include <QQmlDebuggingEnabler>

namespace ulvek::script {

namespace {
// The interpreter debugpy starts its helpers with: Debian's, whatever
// python3 comes first on PATH.
const char* const kDebianPython = "/usr/bin/python3";
} // namespace

ScriptDebugSettings ScriptDebugSettings::FromProfile()
{
    ScriptDebugSettings s;
    const QString section = QStringLiteral("Debug");
    s.on = GetProfileInt(section, QStringLiteral("Script debugging"), 0) != 0;
    s.jsPort = GetProfileInt(section, QStringLiteral("Script debugger port"), s.jsPort);
    s.pythonPort = GetProfileInt(section, QStringLiteral("Python debugger port"), s.pythonPort);
    const QString profile = AppProfile().path();
    // Without a profile path the folder stays empty; a profile /home/u/app.ini gives
    // /home/u/ScriptDebug.
    if (!profile.isEmpty())
        s.folder = QFileInfo(profile).absolutePath() + QStringLiteral("/ScriptDebug");
    return s;
}

namespace {
int g_jsDebugPort = 0; // GUI thread only
} // namespace

int JsDebugServerPort()
{
    return g_jsDebugPort;
}

bool StartJsDebugServer(int port, QString& why)
{
    int& started = g_jsDebugPort;
    // With 3768 started, a call for 3768 answers true, and one for 4000 answers false with why
    // naming 3768.
    if (started)
        return started == port
            || (why = QStringLiteral("the debug server listens on %1 already").arg(started), false);
    QQmlDebuggingEnabler::enableDebugging(false);
    QQmlDebuggingEnabler::setServices(QQmlDebuggingEnabler::debuggerServices());
    if (!QQmlDebuggingEnabler::startTcpDebugServer(
            port, QQmlDebuggingEnabler::DoNotWaitForClient, QStringLiteral("127.0.0.1"))) {
        why = QStringLiteral("the JavaScript debug server did not start on 127.0.0.1:%1").arg(port);
        return false;
    }
    // Set only after success, so a failed start can be tried again.
    started = port;
    return true;
}

bool StartPythonDebugAdapter(int port, QString& why)
{
    return CPyEngine::StartDebugAdapter(port, QString::fromLatin1(kDebianPython), why);
}

} // namespace ulvek::script
