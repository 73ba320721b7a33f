// Connection strings come from template and configuration files: any text is
// refused with a reason or gives fields inside their documented ranges.
#include "FuzzSupport.h"

#include "device/CommStringParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CCommStringParser parser;
    if (!parser.SetCommString(fuzz::text(data, size))) {
        FUZZ_CHECK(!parser.GetError().isEmpty());
        return 0;
    }
    FUZZ_CHECK(parser.IsTcp() || parser.IsSerial());
    FUZZ_CHECK(parser.GetTimeOut() >= 0);
    if (parser.IsTcp())
        FUZZ_CHECK(parser.GetPort() > 0 && parser.GetPort() <= 65535);
    else
        FUZZ_CHECK(parser.GetDevicePath().isEmpty() || CCommStringParser::IsAllowedDevicePath(parser.GetDevicePath()));
    // What was accepted is accepted again.
    CCommStringParser again;
    FUZZ_CHECK(again.SetCommString(parser.GetCommString()));
    return 0;
}
