#include "service/memprobe/MemprobeApp.h"

#include "platform/ResourceString.h"
#include "platform/Trace.h"
#include "service/CommandLineInfo.h"
#include "service/ServicePrompt.h"
#include "service/ServiceStartup.h"
#include "service/memprobe/MemprobeDlg.h"

#include <cstdio>

QString MemprobeUsage()
{
    return QStringLiteral(
        "Usage: Memprobe /TARGET:<target name> /COMMSTRING:<connection string>\n"
        "\n"
        "Reads, writes and erases drive memory through the drive family's loader protocol.\n"
        "\n"
        "  /TARGET:      the drive's target name; its first letters choose the family\n"
        "                (IQF, YUB or ZORP, OLBEN, anything else the default family)\n"
        "  /COMMSTRING:  the connection to the drive, e.g. Modbus:1,1000#COM:1,19200,E,8,1\n"
        "  --help        this text\n"
        "\n"
        "Flags begin with / or -, then the key with its colon and the value; keys are not\n"
        "case-sensitive.\n"
        "COM numbers map as in the main program: ULVEK_COM<n>, then its profile's Ports.\n");
}

int RunMemprobe(const QStringList& arguments, IServicePrompt* prompt, const QString& profilePath)
{
    CFWCommandLineInfo cmd({ QStringLiteral("TARGET:"), QStringLiteral("COMMSTRING:") });
    cmd.Parse(arguments);
    if (cmd.HelpAsked()) {
        std::fprintf(stdout, "%s", qPrintable(MemprobeUsage()));
        return 0;
    }
    LoadResourceStringTable(QStringLiteral("Memprobe"));
    StartServiceEnvironment(QStringLiteral("Memprobe"), profilePath);

    CServicePrompt boxes;
    IServicePrompt& ask = prompt ? *prompt : boxes;
    const QString target = cmd.Value(QStringLiteral("TARGET:"));
    const QString connection = cmd.Value(QStringLiteral("COMMSTRING:"));
    if (target.isEmpty() || connection.isEmpty()) {
        const QString text = QStringLiteral("Invalid command line parameters");
        std::fprintf(stderr, "Memprobe: %s\n\n%s", qPrintable(text), qPrintable(MemprobeUsage()));
        ask.MessageBox(QStringLiteral("Memprobe"), text, ServiceIcon::None);
        TraceStop();
        return 2;
    }
    int exitCode = 0;
    {
        CMemprobeDlg dlg(target, connection, ask);
        boxes.SetOwner(&dlg);
        if (dlg.Init())
            dlg.exec();
        else
            exitCode = 1;
    }
    TraceStop();
    return exitCode;
}
