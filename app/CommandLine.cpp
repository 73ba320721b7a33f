/*
 * Turns the argument words into one action and a few flags that the caller reads from the object.
 * Parse walks the words once, taking known switches and collecting the rest as file names, and
 * picks the action only after the last word, so the order of switches does not change the outcome.
 * An unknown dash word is the exception, as it ends the walk at once. NeedsNoDisplay draws on what
 * Parse stored and is therefore asked after it.
 */
#include "app/CommandLine.h"

namespace {

// The switch name of a word, or "" when the word is no switch.
QString switchName(const QString& word)
{
    // The two-dash test comes first: with the single-dash test ahead of it, "--help" would give
    // "-help", which names no switch.
    if (word.startsWith(QLatin1String("--")))
        return word.mid(2);
    if (word.startsWith(u'/') || word.startsWith(u'-'))
        return word.mid(1);
    return {};
}

bool is(const QString& name, const char* sw)
{
    // The whole name must match, so "/Embed" is not taken for "/Embedding".
    return name.compare(QLatin1String(sw), Qt::CaseInsensitive) == 0;
}

} // namespace

// Fields are set but not reset here, so the call expects a fresh object.
void CQVNCommandLineInfo::Parse(const QStringList& arguments)
{
    // Held back until all words are read, so that a conflict is found in either order and help can
    // override both.
    bool reg = false;
    bool unreg = false;
    bool help = false;
    QStringList files;
    for (const QString& word : arguments) {
        const QString name = switchName(word);
        if (!name.isEmpty()) {
            if (name.startsWith(QLatin1String("SAVETO:"), Qt::CaseInsensitive)) {
                // Seven is the length of "SAVETO:", so "/saveto:Abc" stores "Abc" with its case
                // kept.
                saveTo = name.mid(7);
                continue;
            }
            if (is(name, "Embedding")) {
                runEmbedded = true;
                continue;
            }
            if (is(name, "Automation")) {
                runAutomated = true;
                continue;
            }
            if (is(name, "RegServer")) {
                reg = true;
                continue;
            }
            if (is(name, "UnregServer")) {
                unreg = true;
                continue;
            }
            if (is(name, "help") || is(name, "h") || name == QLatin1String("?")) {
                help = true;
                continue;
            }
            // "-x" is an unknown option; "/x" may be an absolute path.
            if (!word.startsWith(u'/')) {
                // The walk stops here, so "-x --help" reports the bad option and shows no help.
                // "/home/a.uln" gets past this test and becomes a file.
                error = QStringLiteral("unknown option \"%1\"").arg(word);
                shellCommand = BadCommandLine;
                return;
            }
        }
        // An empty quoted argument does not count as a file. A lone "-" or "/" has an empty switch
        // name and does count as one.
        if (word.isEmpty())
            continue;
        files << word;
    }

    if (help) {
        shellCommand = ShowHelp;
        return;
    }
    if (reg && unreg) {
        error = QStringLiteral("/RegServer and /UnregServer exclude each other");
        shellCommand = BadCommandLine;
        return;
    }
    if (files.size() > 1) {
        error = QStringLiteral("more than one file named (\"%1\", \"%2\")").arg(files[0], files[1]);
        shellCommand = BadCommandLine;
        return;
    }
    if (!files.isEmpty())
        fileName = files.first();
    // Registration wins over a file: "/RegServer a.uln" gives AppRegister, with fileName still
    // set.
    if (reg)
        shellCommand = AppRegister;
    else if (unreg)
        shellCommand = AppUnregister;
    else if (!fileName.isEmpty())
        shellCommand = FileOpen;
    else
        shellCommand = FileNew;
}

bool CQVNCommandLineInfo::NeedsNoDisplay() const
{
    // The embedded flags are asked separately because such a start still has FileNew or FileOpen
    // as its action.
    return IsEmbeddedStart() || shellCommand == AppRegister || shellCommand == AppUnregister
        || shellCommand == ShowHelp || shellCommand == BadCommandLine;
}

QString CQVNCommandLineInfo::Usage()
{
    return QStringLiteral(
        "Usage: Ulvek_Nomira [FILE] [/Embedding | /Automation] [/RegServer | /UnregServer]\n"
        "Configures and commissions variable-speed drives.\n"
        "\n"
        "  FILE           a device template (.qvt) or a configuration (.uln) to open\n"
        "  /Embedding     run without a window, serving the automation interface\n"
        "  /Automation    the same as /Embedding\n"
        "  /RegServer     register for this user (D-Bus service, desktop entry, the\n"
        "                 .uln file type) and end\n"
        "  /UnregServer   remove that registration and end\n"
        "  /SAVETO:X      accepted and ignored\n"
        "  --help         show this text\n"
        "\n"
        "Switches may start with / or - and are not case-sensitive.\n"
        "Settings: Ulvek_Nomira.ini in $APPDATA, else in the XDG configuration folder.\n");
}
