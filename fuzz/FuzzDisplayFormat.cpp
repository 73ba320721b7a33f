// The display-format engine: any format text parses or is refused with a
// reason; a valid number format formats a value and reads its own text back.
#include "FuzzSupport.h"

#include "platform/DisplayFormat.h"

#include <cmath>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    double value = 0;
    if (size >= sizeof value) {
        std::memcpy(&value, data, sizeof value);
        data += sizeof value;
        size -= sizeof value;
    }
    QString formatText;
    QString input;
    fuzz::split(data, size, formatText, input);
    const DisplayFormat format = DisplayFormat::parse(formatText);
    if (!format.isValid()) {
        FUZZ_CHECK(!format.error().isEmpty());
        return 0;
    }
    const QString shown = format.format(value);
    (void)format.format(int64_t(value == value && std::fabs(value) < 9e18 ? value : 0));
    (void)format.formatText(input);
    double parsed = 0;
    (void)format.parse(shown, parsed);
    (void)format.parse(input, parsed);
    int64_t integer = 0;
    (void)format.parse(input, integer);
    return 0;
}
