// Writing a whole file so that a failure never leaves it half written.
#pragma once

#include <QByteArray>
#include <QString>

// Writes `data` to `path` through a temporary file and a rename. On failure the
// old file is untouched, no temporary file is left, and `error` (when given)
// says why. Every file the programs save goes through here.
bool WriteFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);

// The same for a file the program makes anew each time (a report): whole or
// not at all through a temporary file and a rename, but without waiting for
// the disk (no sync, and the old file removed just before the rename, which
// would otherwise force the write-out). A power loss right after may leave
// it empty or missing; the next run makes it again. On a failure before the
// rename the old file stays.
bool WriteRegeneratedFile(const QString& path, const QByteArray& data, QString* error = nullptr);
