// A text dump of everything a load leaves in the database, for golden-file
// comparisons and readable failure output.
#pragma once

#include <QString>

class CParDatabase;

namespace loadertest {

// Every table (all persistent fields by name, and the parameter record's
// in-memory members), the attribute texts, protocol definitions, variables,
// recipes, note, connection and the load report. Paths are shown relative to
// `baseFolder` so that the dump does not depend on where the tree lies.
QString DumpDatabase(CParDatabase& db, const QString& baseFolder);

// Compares `actual` with the file; with ULVEK_UPDATE_GOLDEN set in the
// environment it rewrites the file instead. Returns an empty text when equal,
// else a description of the first difference.
QString CompareWithGolden(const QString& actual, const QString& goldenPath);

} // namespace loadertest
