/*
 * Turns Romflash's arguments into checked options and runs the dialog on them. A command line that
 * does not parse does not end RunRomflash at once: the reason goes into the start-up line beside
 * the help flag, and RunServiceProgram receives both together with a callback that builds the
 * dialog. The callback captures the options and settings by reference, so it has to run before
 * RunRomflash returns. Numbers go through two small readers that keep the default of
 * RomflashOptions when a key has no value.
 */
#include "service/romflash/RomflashApp.h"

#include "service/CommandLineInfo.h"
#include "service/ServicePrompt.h"
#include "service/ServiceStartup.h"

#include <QRegularExpression>

// The keys listed here must stay in step with the list in ParseRomflashOptions, and the RESETTYPE
// numbers with ResetVarType; the compiler checks neither.
QString RomflashUsage()
{
    return QStringLiteral(
        "Usage: Romflash /TARGET:<target name> /COMMSTRING:<connection string> [options]\n"
        "\n"
        "Loads a firmware image into a drive.\n"
        "\n"
        "  /TARGET:             the drive's target name; its first letters choose the family\n"
        "  /COMMSTRING:         the connection to the drive, e.g. Modbus:1,1000#COM:1,19200,E,8,1\n"
        "  /COMMLOAD:           the load connection of an Iqf drive's second link\n"
        "  /HWRELEASE:n         the drive's hardware release, checked against the image\n"
        "  /KEYUPDATE:n         accepted, no effect\n"
        "  /SYNCROIPA:n /SYNCROTYPE:n /SYNCROVAL:x   the write that starts an Iqf synchronisation\n"
        "  /RESETIPA:n /RESETTYPE:n /RESETVAL:x      the write of Reset; RESETTYPE:\n"
        "                       0 one register (the default), 1 16-bit signed, 2 32-bit signed,\n"
        "                       3 16-bit unsigned, 4 32-bit unsigned, 5 32-bit real,\n"
        "                       6 16-bit unsigned, 9 a digital output\n"
        "  /FILENAME:           the image file to preset\n"
        "  /DISABLEFILEBROWSE:n with a preset file: no Browse, the file name read-only\n"
        "  --help               this text\n"
        "\n"
        "Flags begin with / or -, then the key with its colon and the value; keys are not\n"
        "case-sensitive. Numbers are decimal; a value that is no number is refused.\n");
}

namespace {

// A missing or blank value counts as success and leaves *out alone, so the caller's default
// stands. A failure leaves *out alone too. The key brings its own colon into the message:
// "/HWRELEASE: 1.5 is no whole number".
bool ReadInt(const CFWCommandLineInfo& cmd, const char* key, int* out, QString* error)
{
    const QString text = cmd.Value(QLatin1String(key)).trimmed();
    if (text.isEmpty())
        return true;
    bool ok = false;
    // With base 10 given, "010" reads as ten and "0x10" is refused; a number outside the range of
    // int clears ok as well.
    const int v = text.toInt(&ok, 10);
    if (!ok) {
        *error = QStringLiteral("/%1 %2 is no whole number").arg(QLatin1String(key), text);
        return false;
    }
    *out = v;
    return true;
}

// Same contract as ReadInt: blank keeps the default, and *out changes only on success.
bool ReadReal(const CFWCommandLineInfo& cmd, const char* key, double* out, QString* error)
{
    const QString text = cmd.Value(QLatin1String(key)).trimmed();
    if (text.isEmpty())
        return true;
    static const QRegularExpression kReal(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    bool ok = kReal.match(text).hasMatch();
    const double v = ok ? text.toDouble(&ok) : 0;
    if (!ok) {
        *error = QStringLiteral("/%1 %2 is no number").arg(QLatin1String(key), text);
        return false;
    }
    *out = v;
    return true;
}

} // namespace

bool ParseRomflashOptions(const QStringList& arguments, RomflashOptions* o, QString* error, bool* help)
{
    CFWCommandLineInfo cmd({ QStringLiteral("TARGET:"), QStringLiteral("COMMSTRING:"),
        QStringLiteral("COMMLOAD:"), QStringLiteral("HWRELEASE:"), QStringLiteral("KEYUPDATE:"),
        QStringLiteral("SYNCROIPA:"), QStringLiteral("SYNCROTYPE:"), QStringLiteral("SYNCROVAL:"),
        QStringLiteral("RESETIPA:"), QStringLiteral("RESETTYPE:"), QStringLiteral("RESETVAL:"),
        QStringLiteral("FILENAME:"), QStringLiteral("DISABLEFILEBROWSE:") });
    // The help flag is stored right after parsing, ahead of every check, so the caller can rely on
    // it even when this function returns false.
    cmd.Parse(arguments);
    *help = cmd.HelpAsked();
    o->target = cmd.Value(QStringLiteral("TARGET:"));
    o->connection = cmd.Value(QStringLiteral("COMMSTRING:"));
    o->loadConnection = cmd.Value(QStringLiteral("COMMLOAD:"));
    o->fileName = cmd.Value(QStringLiteral("FILENAME:"));
    int keyUpdate = 0;
    int disable = 0;
    // The chain stops at the first value that does not read, so the error names that key and the
    // later ones keep their defaults.
    if (!ReadInt(cmd, "HWRELEASE:", &o->hwRelease, error) || !ReadInt(cmd, "KEYUPDATE:", &keyUpdate, error)
        || !ReadInt(cmd, "SYNCROIPA:", &o->syncIpa, error)
        || !ReadInt(cmd, "SYNCROTYPE:", &o->syncType, error)
        || !ReadReal(cmd, "SYNCROVAL:", &o->syncValue, error)
        || !ReadInt(cmd, "RESETIPA:", &o->resetIpa, error)
        || !ReadInt(cmd, "RESETTYPE:", &o->resetType, error)
        || !ReadReal(cmd, "RESETVAL:", &o->resetValue, error)
        || !ReadInt(cmd, "DISABLEFILEBROWSE:", &disable, error))
        return false;
    // Runs without /RESETTYPE: too, where the default 0 passes; 7 and 8 are refused.
    if (ResetVarType(o->resetType) < 0) {
        *error = QStringLiteral("/RESETTYPE: %1 is no reset type (0 to 6, or 9)").arg(o->resetType);
        return false;
    }
    o->keyUpdate = keyUpdate != 0;
    o->disableFileBrowse = disable != 0;
    // Checked last, so a bad number is reported before a missing key. With both texts missing,
    // only /TARGET: is named.
    if (o->target.isEmpty() || o->connection.isEmpty()) {
        *error = o->target.isEmpty() ? QStringLiteral("/TARGET: missing")
                                     : QStringLiteral("/COMMSTRING: missing");
        return false;
    }
    return true;
}

int RunRomflash(const QStringList& arguments, IServicePrompt* prompt, const QString& profilePath,
    const RomflashSettings& settings)
{
    RomflashOptions options;
    QString error;
    bool help = false;
    ServiceCommandLine line { QStringLiteral("Romflash"), RomflashUsage(), false, {} };
    // With --help alone this also fails, because the target is missing; the line then carries a
    // refusal and the help flag together.
    if (!ParseRomflashOptions(arguments, &options, &error, &help))
        line.refusal = QStringLiteral("Invalid command line parameters: ") + error;
    line.help = help;
    // The dialog gets `ask`, the prompt handed to the callback, and not the `prompt` pointer,
    // which is null by default.
    return RunServiceProgram(line, prompt, profilePath, [&](IServicePrompt& ask, CServicePrompt& boxes) {
        CLoadDlg dlg(options, ask, nullptr, settings);
        return ExecServiceDialog(dlg, boxes);
    });
}
