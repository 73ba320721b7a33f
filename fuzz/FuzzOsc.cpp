// The oscilloscope file reader on any bytes (either encoding, by content):
// whatever it accepts passes the graph's own check, and saving it in either
// encoding loads the same model again.
#include "FuzzSupport.h"

#include "osc/OscFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const osc::ReadResult r = osc::Decode(fuzz::bytes(data, size));
    if (!r.ok) {
        FUZZ_CHECK(!r.reason.isEmpty());
        FUZZ_CHECK(r.file.tracks.empty());
        return 0;
    }
    FUZZ_CHECK(osc::Validate(r.file).isEmpty());
    for (osc::Encoding e : { osc::Encoding::Binary, osc::Encoding::Xml }) {
        const osc::ReadResult again = osc::Decode(osc::Encode(r.file, e));
        FUZZ_CHECK(again.ok);
        FUZZ_CHECK(again.file == r.file);
    }
    return 0;
}
