// Numbers in template and configuration texts, read the way the file formats
// were written against: from the start of the text, as far as it is a number,
// 0 when it holds none ("12abc" is 12, "abc" is 0), always with "." as the
// decimal point whatever the user's locale.
#pragma once

#include <QStringView>

#include <cstdint>

namespace dbtext {

// Optional white space and sign, then decimal digits up to the first other
// character; 0 without digits. Values beyond the 32-bit range saturate.
int32_t LeadingInt(QStringView text);

// Optional white space, then the longest floating-point number at the start
// ("1.5e3", "-.5", "inf"); 0 without one.
double LeadingDouble(QStringView text);

} // namespace dbtext
