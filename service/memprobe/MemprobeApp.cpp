/*
 * Turns the command line into a running memory probe dialog. The two keyed values are parsed, a
 * missing one becomes a refusal text, and RunServiceProgram receives both outcomes in one record
 * together with a callback that builds and runs the dialog.
 */
#include "service/memprobe/MemprobeApp.h"

#include "service/CommandLineInfo.h"
#include "service/ServicePrompt.h"
#include "service/ServiceStartup.h"
#include "service/memprobe/MemprobeDlg.h"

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
    const QString target = cmd.Value(QStringLiteral("TARGET:"));
    const QString connection = cmd.Value(QStringLiteral("COMMSTRING:"));
    // The refusal starts empty and is filled only when a value is missing, so help and refusal can
    // both be set; RunServiceProgram gets them together.
    ServiceCommandLine line { QStringLiteral("Memprobe"), MemprobeUsage(), cmd.HelpAsked(), {} };
    if (target.isEmpty() || connection.isEmpty())
        line.refusal = QStringLiteral("Invalid command line parameters");
    // The lambda captures target and connection by reference. Both live in this frame, so it may
    // run only during this call and must not be stored.
    return RunServiceProgram(line, prompt, profilePath, [&](IServicePrompt& ask, CServicePrompt& boxes) {
        CMemprobeDlg dlg(target, connection, ask);
        return ExecServiceDialog(dlg, boxes);
    });
}
