// The argument of the OpenFile member: a file name, then options as
// blank-separated tokens: "-nc" (open without connecting) and name=value
// (accepted, no effect of their own). Only whole tokens after the name are
// options, so "/cfg/drive-nc1.uln" and "/x/a=b/c.uln" are names. A name may
// be quoted (blanks inside). A relative name is taken in the catalog folder;
// a Windows absolute name ("C:\cfg\a.uln") is refused by the path rules.
#pragma once

#include <QString>
#include <QStringList>

struct OpenFileArgument {
    QString path; // empty: refused
    bool noConnect = false;
    QStringList options; // name=value tokens
    QString error;
};

OpenFileArgument ParseOpenFileArgument(const QString& argument, const QString& catalogFolder);
