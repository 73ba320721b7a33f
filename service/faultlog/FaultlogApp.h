// The start-up of Faultlog: its command line, the main program's profile
// (trace, COM map), the dialog. The program's main() only makes the
// QApplication and calls RunFaultlog.
#pragma once

#include <QString>
#include <QStringList>

class IServicePrompt;
struct FaultlogSettings;

QString FaultlogUsage();

// The arguments without the program name. Exit codes: 0 after the dialog
// or --help, 2 for a command line without "COMMSTRING:" (after its message,
// also on stderr), 1 when the connection cannot be opened (after its
// message). `prompt` null: Qt message boxes; `profilePath` empty: the main
// program's profile.
int RunFaultlog(
    const QStringList& arguments, IServicePrompt* prompt = nullptr, const QString& profilePath = {});
