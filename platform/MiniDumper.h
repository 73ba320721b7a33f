// Crash reports (docs/crash-reports.md). A program installs the dumper first
// thing in main(); a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT)
// then writes a text report into the program's per-user state folder
//
//   $XDG_STATE_HOME/<program>/crash/new/<UTC time>-<pid>.txt
//   (~/.local/state/<program>/... without XDG_STATE_HOME)
//
// holding the signal, the program's name and version and a backtrace, says
// on stderr where it is, and lets the signal end the process as it would
// have (the default action: a core file where the system keeps them). The
// next start takes the reports out of new/ into crash/ (TakeEarlierReports)
// and names them once.
//
// The handler runs on an alternate stack (a stack overflow is reported too)
// and calls only async-signal-safe functions: everything it needs (the
// folder, the report's header) is prepared by Install. A second thread that
// faults while a report is written waits for it before the process ends.
#pragma once

#include <QString>
#include <QStringList>

class CMiniDumper {
public:
    // Installs the handlers for `program` (the folder's name, a plain file
    // name) at `version`. False when the report folder cannot be made or the
    // handlers not installed; the program runs on without reports then.
    // Call it once, before any thread starts.
    static bool Install(const char* program, const char* version);

    // The crash folder of `program`: <state>/<program>/crash (no "/" at the end).
    static QString CrashFolder(const QString& program);

    // Moves the reports a crash left in new/ into the crash folder and
    // answers their paths there, oldest first: each is named by one start.
    static QStringList TakeEarlierReports(const QString& program);
};
