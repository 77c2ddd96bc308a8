/*
 * Checks truncated and whole at the edges of the integer ranges and on values that are not finite.
 */
#include "vantorel/util/num_cast.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace nc = vantorel::num_cast;

TEST(NumCast, ValuesTheIntegerCannotHoldGiveNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 9223372036854775808.0 is 2^63, one past the largest int64; -9.3e18 lies below -2^63.
    for (double d : {nan, inf, -inf, 1e300, -1e300, 9223372036854775808.0, -9.3e18})
        EXPECT_FALSE(nc::truncated<std::int64_t>(d)) << d;
    for (double d : {2147483648.0, -2147483649.0, 1e10})
        EXPECT_FALSE(nc::truncated<int>(d)) << d;
    EXPECT_EQ(nc::truncated<std::int64_t>(-9223372036854775808.0), INT64_MIN);
    // The fraction is cut before the range check, so a value just above the maximum still fits.
    EXPECT_EQ(nc::truncated<int>(2147483647.9), 2147483647);
    EXPECT_EQ(nc::truncated<int>(-2147483648.0), INT32_MIN);
    EXPECT_EQ(nc::truncated<int>(-3.7), -3);
    EXPECT_EQ(nc::whole<long long>(231115.0), 231115);
    EXPECT_FALSE(nc::whole<long long>(3.5));
    EXPECT_FALSE(nc::whole<long long>(1e300));
}
