// AlarmHistoryColumn: one field column of the alarm history, as the device
// template's "$AH<n>" parameter describes it (docs/service-programs.md,
// "Alarm history"), and the text of its cell in one 32-byte history record.
//
// - The field lies at byte `offset` of the record, little-endian, with the
//   size of its type (typetarg codes: 2 int, 3 unsignedShort, 4 unsignedInt,
//   5 float, 6 boolean one byte, any other signed 16 bits). A field that does
//   not lie wholly inside the record (a negative offset, or offset + size
//   above 32) gives an empty cell: nothing outside the record is read.
// - value = (raw - offs) / scale (scale 0 taken as 1). Unless the display
//   type is 5 (float), a value that is not whole is rounded by adding
//   0.45555555 when positive, subtracting it otherwise, and cutting off the
//   fraction, within the 32-bit signed range.
// - Then the display type's conversion: 1 signed 16 bits, 3 the low 16 bits,
//   4 unsigned 32 bits, 5 stays a double, 8 signed 8 bits, 9 the low 8 bits,
//   any other signed 32 bits. Defined for every value: NaN gives 0; the
//   narrow types keep the low bits of the whole number, the 32-bit default
//   holds a value beyond its range at the range's ends.
// - The text: `form` through DisplayFormat, parsed once per column, never a
//   printf format; an empty form is "%u" for type 4, "%g" for 5, "%d" else.
#pragma once

#include "platform/DisplayFormat.h"

#include <QString>

#include <cstdint>

struct AlarmHistoryColumn {
    static constexpr int RecordSize = 32;

    QString title;
    int offset = 0;
    int fieldType = 0; // the typetarg code
    double offs = 0;
    double scale = 1;
    int displayType = 0; // the typepar code
    QString form;

    // Parses `form` (or the display type's default) once.
    void Prepare();
    // The cell of one record of RecordSize bytes.
    QString Cell(const uint8_t* record) const;

    // The steps, for tests: the field's raw value (false outside the record),
    // the rounded value, the display type's conversion.
    bool Raw(const uint8_t* record, double* raw) const;
    static double Rounded(double value, int displayType);
    static double Converted(double value, int displayType);
    static int FieldSize(int fieldType);

private:
    DisplayFormat m_format;
};

// The type code of a template's type name ("int" 2, "float" 5, ...); 0 for a
// name not in the table.
int HistoryTypeCode(const QString& name);
