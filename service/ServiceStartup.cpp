/*
 * Brings up what a service program needs before its dialog runs, and takes it down afterwards.
 * RunServiceProgram loads the string table, has the profile read for trace settings and serial
 * port paths, then either reports a refused command line or calls the dialog. Ports are mapped
 * before the dialog starts, so it can already open them by COM number.
 */
#include "service/ServiceStartup.h"

#include "device/CommStringParser.h"
#include "platform/Profile.h"
#include "platform/ProgramFolders.h"
#include "platform/ResourceString.h"
#include "platform/Trace.h"

#include <QFileInfo>

#include <cstdio>

int ApplyPortMap(const CProfile& profile)
{
    const QString section = QStringLiteral("Ports");
    int mapped = 0;
    for (const QString& key : profile.keys(section)) {
        if (!key.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
            continue;
        bool ok = false;
        // "COM5" gives 5. A key such as "COMMENT" passes the prefix test but fails here and is
        // skipped.
        const int n = key.mid(3).toInt(&ok);
        const QString path = profile.getString(section, key);
        if (ok && !path.isEmpty() && CCommStringParser::SetComPortPath(n, path))
            ++mapped;
    }
    return mapped;
}

ServiceEnvironment StartServiceEnvironment(const QString& programName, const QString& profilePath)
{
    ServiceEnvironment env;
    env.profilePath = profilePath.isEmpty()
        ? programfolders::profileFilePath(QStringLiteral("Ulvek_Nomira.ini"))
        : profilePath;
    CProfile profile;
    profile.load(env.profilePath);
    env.traceStarted
        = TraceStart(ReadTraceSettings(profile, QFileInfo(env.profilePath).absolutePath(), programName));
    if (env.traceStarted)
        Trace(TraceBase, QStringLiteral("%1 startup").arg(programName));
    env.portsMapped = ApplyPortMap(profile);
    return env;
}

int RunServiceProgram(const ServiceCommandLine& line, IServicePrompt* prompt, const QString& profilePath,
    const std::function<int(IServicePrompt& ask, CServicePrompt& boxes)>& dialog)
{
    // Returns before tracing starts, so no TraceStop is needed on this path.
    if (line.help) {
        std::fprintf(stdout, "%s", qPrintable(line.usage));
        return 0;
    }
    LoadResourceStringTable(line.program);
    StartServiceEnvironment(line.program, profilePath);
    CServicePrompt boxes;
    // The dialog gets both objects: ask may be the caller's prompt, while SetOwner exists only on
    // boxes.
    IServicePrompt& ask = prompt ? *prompt : boxes;
    // Stays 2 for a refused command line; otherwise the dialog's result replaces it.
    int exitCode = 2;
    if (!line.refusal.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n\n%s", qPrintable(line.program), qPrintable(line.refusal),
            qPrintable(line.usage));
        ask.MessageBox(line.program, line.refusal, ServiceIcon::None);
    } else {
        exitCode = dialog(ask, boxes);
    }
    TraceStop();
    return exitCode;
}
