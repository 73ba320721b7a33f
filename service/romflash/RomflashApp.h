// The start-up of Romflash: its command line (checked: a number that is not
// one is refused, naming its key), the main program's profile (trace, COM
// map), the dialog. The program's main() only makes the QApplication and
// calls RunRomflash.
#pragma once

#include "service/romflash/LoadDlg.h"

#include <QString>
#include <QStringList>

class IServicePrompt;

QString RomflashUsage();

// Reads and checks the command line into `options`; false with the reason
// ("/RESETIPA: abc is no whole number") when a value does not read.
bool ParseRomflashOptions(const QStringList& arguments, RomflashOptions* options, QString* error, bool* help);

// The arguments without the program name. Exit codes: 0 after the dialog or
// --help, 2 for a command line without "TARGET:" or "COMMSTRING:" or with a
// value that does not read (after its message, also on stderr), 1 when the
// connection cannot be opened (after its message).
int RunRomflash(const QStringList& arguments, IServicePrompt* prompt = nullptr,
    const QString& profilePath = {}, const RomflashSettings& settings = {});
