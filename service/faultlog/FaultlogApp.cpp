/*
 * Starts the program: it parses the arguments, decides whether they can be used, and hands a
 * callback that runs the dialog to RunServiceProgram, whose exit code it returns. Connection and
 * template path travel from the command line straight into CFaultlogDlg.
 */
#include "service/faultlog/FaultlogApp.h"

#include "service/CommandLineInfo.h"
#include "service/ServicePrompt.h"
#include "service/ServiceStartup.h"
#include "service/faultlog/FaultlogDlg.h"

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
    const QString connection = cmd.Value(QStringLiteral("COMMSTRING:"));
    const QString templatePath = cmd.Value(QStringLiteral("QVTFILENAME:"));
    ServiceCommandLine line { QStringLiteral("Faultlog"), FaultlogUsage(), cmd.HelpAsked(), {} };
    // Only the connection is required here. Without a template path the dialog can still open, and
    // CFaultlogDlg reports the lack when it tries to list the alarms.
    if (connection.isEmpty())
        line.refusal = QStringLiteral("Invalid command line parameters");
    // The callback holds references to the local connection and templatePath, so it must not be
    // kept beyond this call.
    return RunServiceProgram(line, prompt, profilePath, [&](IServicePrompt& ask, CServicePrompt& boxes) {
        CFaultlogDlg dlg(connection, templatePath, ask);
        return ExecServiceDialog(dlg, boxes);
    });
}
