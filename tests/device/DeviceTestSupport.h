// Helpers shared by the device tests.
#pragma once

#include "platform/Variant.h"

#include <ostream>

// Readable failure messages for Variants: "VT 8: text".
inline void PrintTo(const Variant& v, std::ostream* os)
{
    *os << "VT " << v.vt() << ": " << VariantToCString(v).toStdString();
}
