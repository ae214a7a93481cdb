/*
 * Pins the default values, field types and constness of the two policy records, and how overrides
 * and failed contract checks behave. The static assertions stop the build when a type or constant
 * changes, while the tests compare values at run time. Since revision strings and values are
 * checked side by side, changing a checked default or its revision means updating the expectation
 * here too.
 */
#include "app/leafmill/pdf/geometry_policy.h"
#include "app/leafmill/pdf/mupdf_grouping_policy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

using namespace leafmill::pdf;

namespace {

// Both shared policies are compile-time constants and cannot be assigned.
static_assert(GeometryPolicy{} == GEOMETRY_POLICY);
static_assert(GroupingPolicy{} == POLICY);
// The doubled parentheses make decltype yield a const reference for the expression. With single
// parentheses it would yield the plain member type double, which is not assignable as an rvalue,
// so the check would pass even for a mutable policy.
static_assert(!std::is_assignable_v<decltype((GEOMETRY_POLICY.join_gap_height)), double>);
static_assert(!std::is_assignable_v<decltype((POLICY.gap_em)), double>);
// Counts are integers, measures doubles.
static_assert(std::is_same_v<decltype(GeometryPolicy::independent_track_witnesses), std::int64_t>);
static_assert(std::is_same_v<decltype(GeometryPolicy::spacing_min_samples), std::int64_t>);
static_assert(std::is_same_v<decltype(GeometryPolicy::max_margin_observations), std::int64_t>);
static_assert(std::is_same_v<decltype(GeometryPolicy::direction_degrees), double>);
static_assert(std::is_same_v<decltype(GroupingPolicy::direction_degrees), double>);

TEST(GeometryPolicy, DefaultsCarryTheirRevisionAndValues) {
    EXPECT_EQ(GEOMETRY_POLICY.revision, "pdf-geometry-9");
    EXPECT_EQ(POLICY.revision, "mupdf_source_sequential_2");
    EXPECT_EQ(GEOMETRY_POLICY.direction_degrees, 1.0);
    EXPECT_EQ(POLICY.direction_degrees, 1.0);
    EXPECT_EQ(GEOMETRY_POLICY.independent_track_witnesses, 2);
    EXPECT_EQ(GEOMETRY_POLICY.touching_height, 0.00001);
    EXPECT_EQ(GEOMETRY_POLICY.touching_absolute_pt, 0.0001);
    EXPECT_EQ(GEOMETRY_POLICY.max_transfer_candidates, 2048);
    EXPECT_EQ(GEOMETRY_POLICY.spacing_min_support, 0.8);
}

TEST(GeometryPolicy, OverridesByNameLeaveTheOtherFields) {
    // Designated initializers must follow the declaration order of the fields, so reordering the
    // struct can break this line.
    constexpr GeometryPolicy wider{.join_gap_height = 0.2, .max_spans_per_page = 10};
    EXPECT_FALSE(wider == GEOMETRY_POLICY);
    EXPECT_EQ(wider.join_gap_height, 0.2);
    EXPECT_EQ(wider.max_spans_per_page, 10);
    EXPECT_EQ(wider.native_gap_height, GEOMETRY_POLICY.native_gap_height);
    EXPECT_EQ(wider.revision, GEOMETRY_POLICY.revision);

    GroupingPolicy looser = GroupingPolicy::with({{"gap_em", 0.75}});
    EXPECT_FALSE(looser == POLICY);
    EXPECT_EQ(looser.gap_em, 0.75);
    EXPECT_EQ(looser.baseline_em, POLICY.baseline_em);
    // Both a real field that is not a number and an unaccepted name end in out_of_range, so a
    // misspelt override cannot pass silently.
    EXPECT_THROW(GroupingPolicy::with({{"revision", 1.0}}), std::out_of_range);
    EXPECT_THROW(GroupingPolicy::with({{"gap_height", 1.0}}), std::out_of_range);
}

TEST(GeometryPolicy, ContractFailuresThrowInsteadOfAborting) {
    EXPECT_NO_THROW(geometry_assert(true));
    EXPECT_THROW(geometry_assert(false), GeometryContractError);
}

}  // namespace
