// Programs the automation members start (ExeCommand) and wait for
// (WaitProcessEnd). No shell: the command line is split into an argument
// vector by the Windows quoting rules, the way the scripts that call it were
// written. Only descriptors 0 to 2 are inherited. Each child is watched
// through its pidfd and reaped when it ends, so no zombie stays and no
// waitpid(-1) takes a child that QProcess owns.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace childproc {

// The Windows rules: blanks and tabs separate; inside quotes blanks are
// kept; 2n backslashes before a quote give n and the quote counts, 2n+1 give
// n and a literal quote; "" inside quotes is a literal quote; other
// backslashes are literal. The program name (the first word) takes no
// backslash rules.
QStringList SplitCommandLine(const QString& line);

// The program of `name`: absolute as it is; with a separator, relative to
// `folder`; a bare name from `folder` when it is there, else from PATH.
// Empty when no executable file is found.
QString FindProgram(const QString& name, const QString& folder);

// Starts the program; its pid, or -1 with the reason in `error`.
int64_t Start(const QStringList& argv, QString* error = nullptr);

// Waits for a child started here (or any process of this user, whose exit
// code is then unknown). The exit code, -1 when it is unknown (killed by a
// signal, not our child); false when the process cannot be waited for.
bool Wait(int64_t pid, int& exitCode);

// Children started here that have not ended yet.
int RunningCount();

} // namespace childproc
