#include "service/faultlog/FaultlogApp.h"

#include "platform/ResourceString.h"
#include "platform/Trace.h"
#include "service/CommandLineInfo.h"
#include "service/ServicePrompt.h"
#include "service/ServiceStartup.h"
#include "service/faultlog/FaultlogDlg.h"

#include <cstdio>

QString FaultlogUsage()
{
    return QStringLiteral(
        "Usage: Faultlog /COMMSTRING:<connection string> [/QVTFILENAME:<device template>]\n"
        "\n"
        "Lists the alarms active in a drive with their texts from the device template, and\n"
        "resets them.\n"
        "\n"
        "  /COMMSTRING:   the connection to the drive, e.g. Modbus:1,1000#COM:1,19200,E,8,1\n"
        "  /QVTFILENAME:  the drive's device template (.qvt): alarm word, reset command, texts\n"
        "  --help         this text\n"
        "\n"
        "Flags begin with / or -, then the key with its colon and the value; keys are not\n"
        "case-sensitive.\n"
        "COM numbers map as in the main program: ULVEK_COM<n>, then its profile's Ports.\n");
}

int RunFaultlog(const QStringList& arguments, IServicePrompt* prompt, const QString& profilePath)
{
    CFWCommandLineInfo cmd({ QStringLiteral("COMMSTRING:"), QStringLiteral("QVTFILENAME:") });
    cmd.Parse(arguments);
    if (cmd.HelpAsked()) {
        std::fprintf(stdout, "%s", qPrintable(FaultlogUsage()));
        return 0;
    }
    LoadResourceStringTable(QStringLiteral("Faultlog"));
    StartServiceEnvironment(QStringLiteral("Faultlog"), profilePath);

    CServicePrompt boxes;
    IServicePrompt& ask = prompt ? *prompt : boxes;
    const QString connection = cmd.Value(QStringLiteral("COMMSTRING:"));
    if (connection.isEmpty()) {
        const QString text = QStringLiteral("Invalid command line parameters");
        std::fprintf(stderr, "Faultlog: %s\n\n%s", qPrintable(text), qPrintable(FaultlogUsage()));
        ask.MessageBox(QStringLiteral("Faultlog"), text, ServiceIcon::None);
        TraceStop();
        return 2;
    }
    int exitCode = 0;
    {
        CFaultlogDlg dlg(connection, cmd.Value(QStringLiteral("QVTFILENAME:")), ask);
        boxes.SetOwner(&dlg);
        if (dlg.Init())
            dlg.exec();
        else
            exitCode = 1;
    }
    TraceStop();
    return exitCode;
}
