#include "service/ServiceStartup.h"

#include "device/CommStringParser.h"
#include "platform/Profile.h"
#include "platform/ProgramFolders.h"
#include "platform/Trace.h"

#include <QFileInfo>

int ApplyPortMap(const CProfile& profile)
{
    const QString section = QStringLiteral("Ports");
    int mapped = 0;
    for (const QString& key : profile.keys(section)) {
        if (!key.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
            continue;
        bool ok = false;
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
