// CQVNCommandLineInfo: the command line of Ulvek_Nomira.
//
//   Ulvek_Nomira [file] [/SAVETO:x] [/Embedding | /Automation] [/RegServer | /UnregServer] [--help]
//
// Switches start with "/" or "-" (also "--") and are matched without regard to
// case. On Linux an absolute path also starts with "/": a word is a switch
// only when it names one of the switches above, anything else is the file.
// "SAVETO:" (in switch form) is accepted and nothing acts on its value.
#pragma once

#include <QString>
#include <QStringList>

class CQVNCommandLineInfo {
public:
    enum ShellCommand {
        FileNew, // no file: a new, empty document
        FileOpen, // open fileName
        AppRegister, // /RegServer
        AppUnregister, // /UnregServer
        ShowHelp, // --help, -h, /?
        BadCommandLine, // error() says why
    };

    // Parses arguments without the program name.
    void Parse(const QStringList& arguments);

    ShellCommand shellCommand = FileNew;
    bool runEmbedded = false; // /Embedding
    bool runAutomated = false; // /Automation
    QString fileName;
    QString saveTo; // kept for diagnostics only
    QString error;

    bool IsEmbeddedStart() const { return runEmbedded || runAutomated; }
    // A start without windows: embedded, registration or help.
    bool NeedsNoDisplay() const;

    static QString Usage();
};
