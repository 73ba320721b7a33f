// What the service programs take from the main program's profile
// (Ulvek_Nomira.ini, docs/ini-profile.md), read only: the trace settings of
// section "Trace" (the program's trace file beside the profile) and the COM
// map of section "Ports" (keys COM<n>, as the connection strings map COM
// numbers, docs/connection-string.md), so that a command line the main
// program starts reaches the port the main program would.
#pragma once

#include <QString>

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
