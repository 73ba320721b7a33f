// CFWCommandLineInfo: the command line of the service programs
// (docs/service-programs.md). Flag tokens begin with a slash or a hyphen,
// followed by a key with its colon and the value, which is the rest of the
// token ("/COMMSTRING:Modbus:1,1000#COM:1"). Keys are compared without regard
// to case, by prefix; a repeated key overwrites the earlier value; tokens
// without a leading slash or hyphen are ignored. "--help" asks for the
// usage text. Pure: tests feed it argument lists.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

class CFWCommandLineInfo {
public:
    // The keys the program knows, each with its colon ("COMMSTRING:").
    explicit CFWCommandLineInfo(QStringList keys);

    // The arguments without the program's name.
    void Parse(const QStringList& arguments);
    // The value of a key; "" when it was not given (or given empty).
    QString Value(const QString& key) const;
    bool HelpAsked() const { return m_help; }

private:
    QStringList m_keys;
    QHash<QString, QString> m_values; // by the key as the program names it
    bool m_help = false;
};
