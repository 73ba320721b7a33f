/*
 * Checks that a default-constructed Variant reports the type VT_EMPTY.
 */
#include "platform/Variant.h"

#include <gtest/gtest.h>

TEST(Smoke, EmptyVariantIsEmpty)
{
    EXPECT_EQ(Variant().vt(), VT_EMPTY);
}
