// Binding texts and the value path: any binding text parses (a bit is 0..15
// or refused), and whatever the control and the host hold, a bound control
// writes only values that fit its data type.
#include "PagebindFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::HiddenParseEntry(data, size);
}
