// Variant conversions from text (the road of every value a file or a script
// brings): each target type either converts or says no, never crashes; a
// number that converts reads back from its own text.
#include "FuzzSupport.h"

#include "platform/Variant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Variant text(fuzz::text(data, size));
    static const VarType kTargets[] = { VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8, VT_BSTR, VT_ERROR,
        VT_BOOL, VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_INT, VT_UINT };
    for (VarType target : kTargets) {
        Variant out;
        if (!text.changeType(target, out))
            continue;
        Variant back;
        if (out.changeType(VT_BSTR, back)) {
            Variant again;
            FUZZ_CHECK(back.changeType(target, again));
        }
    }
    return 0;
}
