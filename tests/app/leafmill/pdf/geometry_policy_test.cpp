#include "app/leafmill/pdf/geometry_policy.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace leafmill::pdf {
namespace {

TEST(GeometryPolicy, SharedInstanceHoldsTheDefaults) {
    EXPECT_EQ(GeometryPolicy{}, GEOMETRY_POLICY);
    EXPECT_EQ(GEOMETRY_POLICY.revision, "pdf-geometry-9");
    EXPECT_EQ(GEOMETRY_POLICY.native_gap_height, 0.75);
    EXPECT_EQ(GEOMETRY_POLICY.join_gap_height, 0.1);
    EXPECT_EQ(GEOMETRY_POLICY.touching_height, 0.00001);
    EXPECT_EQ(GEOMETRY_POLICY.touching_absolute_pt, 0.0001);
    EXPECT_EQ(GEOMETRY_POLICY.max_transfer_candidates, 2048);
    // Counts are integers, measures reals.
    static_assert(std::is_integral_v<decltype(GeometryPolicy::independent_track_witnesses)>);
    static_assert(std::is_floating_point_v<decltype(GeometryPolicy::direction_degrees)>);
    static_assert(std::is_const_v<std::remove_reference_t<decltype(GEOMETRY_POLICY)>>);
    const GeometryPolicy relaxed{.join_gap_height = 0.2};
    EXPECT_NE(relaxed, GEOMETRY_POLICY);
    EXPECT_EQ(relaxed.native_gap_height, 0.75);
}

}  // namespace
}  // namespace leafmill::pdf
