// What the service programs take from the main program's profile
// (Ulvek_Nomira.ini, docs/ini-profile.md), read only: the trace settings of
// section "Trace" (the program's trace file beside the profile) and the COM
// map of section "Ports" (keys COM<n>, as the connection strings map COM
// numbers, docs/connection-string.md), so that a command line the main
// program starts reaches the port the main program would.
#pragma once

#include "service/ServicePrompt.h"

#include <QString>

#include <functional>

class CProfile;

// Maps every "Ports"/COM<n> key of the profile that names an allowed device
// path; answers how many were mapped. Keys that are no COM number, or paths
// outside /dev, are left out.
int ApplyPortMap(const CProfile& profile);

struct ServiceEnvironment {
    QString profilePath; // the main program's profile
    bool traceStarted = false;
    int portsMapped = 0;
};

// Reads the profile (`profilePath`, or the main program's when empty),
// starts tracing to "<program>.trace" beside it when the profile says so,
// and applies the COM map.
ServiceEnvironment StartServiceEnvironment(const QString& programName, const QString& profilePath = {});

// How a service program's command line came out, for RunServiceProgram.
struct ServiceCommandLine {
    QString program; // "Faultlog": the string table, the trace file, the messages' title
    QString usage;
    bool help = false; // --help was given
    QString refusal; // the message for a refused command line; empty: accepted
};

// The run the three service programs share around their dialog: --help
// prints the usage to stdout and answers 0 before anything starts; else the
// program's string table and environment start, a refused command line is
// told on stderr with the usage and in a message box (2); else `dialog`
// runs with the prompt (`prompt`, or Qt message boxes when null) and
// answers the exit code. Tracing stops before the answer.
int RunServiceProgram(const ServiceCommandLine& line, IServicePrompt* prompt, const QString& profilePath,
    const std::function<int(IServicePrompt& ask, CServicePrompt& boxes)>& dialog);

// A service dialog's part of the run: it owns the message boxes, and is
// shown when its Init succeeds (0); a failed Init has told why (1).
template <typename Dialog> int ExecServiceDialog(Dialog& dlg, CServicePrompt& boxes)
{
    boxes.SetOwner(&dlg);
    if (!dlg.Init())
        return 1;
    dlg.exec();
    return 0;
}
