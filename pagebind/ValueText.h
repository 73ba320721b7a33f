// Texts and numbers of the page binding library: the one upper-casing rule
// for names, the lenient conversions that show host texts, the strict reads
// that a write takes, and printing through display formats.
//
// - Names compare upper-cased by Unicode's rules, without a locale.
// - Lenient conversions (host texts to show): leading white space, an
//   optional sign, then the digits up to the first other character; no digits
//   give 0. Integers saturate at the target's limits, never wrap.
// - Strict reads (control texts to write): the whole text must be one number,
//   read with the control's display format (DisplayFormat::parse) when it has
//   one, else as a C decimal; it must fit the binding's data type.
// - Formats from pages and templates are printed through DisplayFormat only.
//   A format that falls back prints with the default the caller names for its
//   place, and is traced once per format text.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace pagebind {

QString UpperName(const QString& name);

int32_t PlainInt(QStringView text); // saturates at the int32 range
int64_t PlainInt64(QStringView text); // saturates at the int64 range
uint32_t PlainUInt32(QStringView text); // saturates at 0 .. 4294967295
double PlainDouble(QStringView text); // 0 for no number or one beyond the double range

// The whole text as one number; nullopt when it is not.
std::optional<double> StrictNumber(QStringView text, const QString& format);

// The range a data type code can carry when written; nullopt for codes that
// write nothing (strings and unknown codes). Whole-number types refuse
// fractions.
struct TypeRange {
    double lo;
    double hi;
    bool whole;
};
std::optional<TypeRange> WriteRange(int dataType);
bool FitsType(int dataType, double value);

// Prints through the format (empty: the default); a format that falls back
// prints with the default and is traced once.
QString FormatInteger(const QString& format, int64_t value, const char* partDefault);
QString FormatDouble(const QString& format, double value, const char* partDefault);

} // namespace pagebind
