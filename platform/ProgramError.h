// ProgramError: reports a state that should not occur. It writes a trace line
// (area base) and "source(line): text" to stderr, then returns; the caller
// goes on as it decides (usually by returning its failure value).
#pragma once

#include <QString>

#include <functional>

void ProgramError(const char* source, int line, const QString& text = {});

// How many program errors were reported since the process started.
int ProgramErrorCount();

// Called after the trace and stderr lines, on the reporting thread; tests and
// the application may observe reports. Returns the previous handler.
using ProgramErrorHandler = std::function<void(const QString& source, int line, const QString& text)>;
ProgramErrorHandler SetProgramErrorHandler(ProgramErrorHandler handler);
