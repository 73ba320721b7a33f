// The VARIANT type a reset value is written with, by the numbering the
// service programs share for data types (a template's RESALARMS type, a
// command line's reset type).
#pragma once

#include "platform/Variant.h"

// 1 VT_I2, 2 VT_I4, 3 VT_UI2, 4 VT_UI4, 5 VT_R4, 6 VT_UI2; any other none
// (VT_EMPTY).
inline int ResetWriteVarType(int type)
{
    switch (type) {
    case 1:
        return VT_I2;
    case 2:
        return VT_I4;
    case 3:
    case 6:
        return VT_UI2;
    case 4:
        return VT_UI4;
    case 5:
        return VT_R4;
    default:
        return VT_EMPTY;
    }
}
