/*
 * Checks floor and ceiling division of counts at, just below and just above exact multiples, such
 * as 11/10 giving 1 and 2.
 */
#include "app/leafmill/numeric.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(LeafmillNumeric, QuotientsOfCounts) {
    struct Case {
        std::int64_t a, b, floor, ceil;
    } cases[] = {{0, 10, 0, 0}, {1, 10, 0, 1}, {10, 10, 1, 1}, {11, 10, 1, 2}, {25, 10, 2, 3}, {30, 10, 3, 3}, {31, 10, 3, 4}};
    for (const auto& c : cases) {
        EXPECT_EQ(leafmill::floor_quotient(c.a, c.b), c.floor) << c.a << "/" << c.b;
        EXPECT_EQ(leafmill::ceil_quotient(c.a, c.b), c.ceil) << c.a << "/" << c.b;
    }
    // Negative counts and zero divisors are refused with logic_error, not rounded.
    EXPECT_THROW(leafmill::floor_quotient(-1, 3), std::logic_error);
    EXPECT_THROW(leafmill::ceil_quotient(3, 0), std::logic_error);
}
