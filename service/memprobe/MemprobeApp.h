// The start-up of Memprobe: its command line, the main program's profile
// (trace, COM map), the dialog. The program's main() only makes the
// QApplication and calls RunMemprobe.
#pragma once

#include <QString>
#include <QStringList>

class IServicePrompt;

QString MemprobeUsage();

// The arguments without the program name. Exit codes: 0 after the dialog
// or --help, 2 for a command line without "TARGET:" or "COMMSTRING:" (after
// its message, also on stderr), 1 when the connection cannot be opened.
int RunMemprobe(
    const QStringList& arguments, IServicePrompt* prompt = nullptr, const QString& profilePath = {});
