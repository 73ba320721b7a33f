// String tables: the texts of a program by numeric id.
//
// A table is a UTF-8 text file, one "id<TAB>text" per line (see
// docs/string-tables.md). Each program loads its own table at start.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// Application title, the caption of message boxes.
constexpr unsigned IDS_APP_TITLE = 57344;

// Parses a table. Lines that cannot be read are skipped and reported in
// errors as "<source>:<line>: <reason>"; the rest of the table is kept.
QHash<unsigned, QString> ParseStringTable(
    const QByteArray& data, const QString& source = {}, QStringList* errors = nullptr);

// Loads a table file and makes it the program's table. False (table left as it
// was) when the file cannot be read; bad lines are skipped with a trace line.
bool SetResourceStringTable(const QString& path);
// Makes a parsed table the program's table.
void SetResourceStringTable(QHash<unsigned, QString> table);
// Finds "<program>.txt": the Qt resource ":/strings/<program>.txt" first, then
// the source tree's resources/strings folder.
bool LoadResourceStringTable(const QString& program);

// The text of id in the program's table; "" (and a trace line) when absent.
QString GetResourceString(unsigned id);
