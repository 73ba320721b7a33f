// The static feeder on raw bytes: any page reads, scans and answers its
// wrappers' reads, and its snapshot loads to the same model.
#include "PagebindFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::StaticFeederEntry(data, size);
}
