// Script debugging: the profile's switch (`Debug`/`Script debugging`) and
// the two debug servers, each started at most once per process.
//
// - JavaScript: Qt's QML/JS debug server on 127.0.0.1, port
//   `Debug`/`Script debugger port` (default 3768), not waiting for a
//   client. It must start before the first engine; a debugger breaks in
//   scripts loaded after it attached. The joined text is written to
//   `ScriptDebug/<template>.js` beside the profile and run under that
//   name.
// - Python: debugpy listening on 127.0.0.1, port `Debug`/`Python debugger
//   port` (default 5678), told to start its helpers with Debian's python3
//   (the embedded interpreter has no usable sys.executable).
//
// Anyone on the machine can attach while it is on: it is for a developer's
// own machine.
#pragma once

#include <QString>

namespace ulvek::script {

struct ScriptDebugSettings {
    bool on = false;
    int jsPort = 3768;
    int pythonPort = 5678;
    QString folder; // where the joined JavaScript texts go; empty: none

    // From the program's profile; the folder is ScriptDebug beside it.
    static ScriptDebugSettings FromProfile();
};

bool StartJsDebugServer(int port, QString& why);
// The port the JavaScript debug server listens on; 0 before it started.
int JsDebugServerPort();
bool StartPythonDebugAdapter(int port, QString& why);

} // namespace ulvek::script
