// The callback of the device library's block transfers. The parameter task and
// the page supervisor implement it and hand it to ReadMultiplePars_Execute /
// WriteMultiplePars_Execute inside a Variant (VT_UNKNOWN) or directly.
#pragma once

#include "platform/Variant.h"

#include <cstdint>

class IMultipleParsCallback : public IVariantObject {
public:
    enum Answer : int32_t {
        GoOn = 0, // keep what was transferred and continue with the next exchange
        Repeat = 1, // send the same exchange again
        Abort = 2, // stop; _Execute answers false
    };

    // Called once per exchange, on the thread that called _Execute, before the
    // next exchange is sent. `first` and `count` name the exchange's parameters
    // by their 0-based position in the order of _Add; `total` is the number of
    // added parameters; `status` is 0 when the exchange was transferred, else
    // the device library's error code (CDeviceMng::Error). `extra` carries the
    // exchange's first register address (VT_I4), for messages. `*answer` comes
    // in as GoOn. The return value is not examined (0 = S_OK by convention).
    virtual int32_t OnMultipleParsResult(
        int32_t first, int32_t count, int32_t total, int32_t status, const Variant& extra, int32_t* answer)
        = 0;
};
