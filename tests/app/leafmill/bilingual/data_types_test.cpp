/*
 * Pins down how the bilingual record types are built, defaulted and compared. The compile-time
 * checks settle which constructors exist, so breaking one stops the build instead of failing a
 * test. The run-time test then builds records from their required fields, reads back the defaults,
 * and changes one of two equal records to show that they share no list.
 */
#include "app/leafmill/bilingual/data_types.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace leafmill::bilingual;

// Records that name required fields cannot be built without them.
static_assert(!std::is_default_constructible_v<AlignedPair>);
static_assert(!std::is_default_constructible_v<Shard>);
static_assert(!std::is_default_constructible_v<PipelineResult>);
// Three arguments are too few, although two of them are optional values: an absent part has to be
// written out, as the gap pair below does with its five arguments.
static_assert(!std::is_constructible_v<AlignedPair, std::int64_t, std::optional<MonoCue>, std::optional<MonoCue>>);
static_assert(!std::is_constructible_v<MonoCue, std::u32string, std::u32string>);
static_assert(std::is_default_constructible_v<BilingualCue>);

TEST(CueRecords, DefaultsAndOwnLists) {
    BilingualCue first, second;
    EXPECT_TRUE(first.lang_a_cues.empty() && first.lang_b_cues.empty() && first.mixing_warnings.empty());
    EXPECT_EQ(first.lang_a, "");
    first.lang_a_cues.push_back(MonoCue(U"k", U"K", U"t"));
    EXPECT_TRUE(second.lang_a_cues.empty());
    EXPECT_NE(first, second);

    const RoleMapping m(U"a", U"A", U"b", U"B");
    EXPECT_EQ(m.score, 0.0);
    EXPECT_EQ(m.co_score + m.sem_score + m.pho_score + m.order_score, 0.0);
    EXPECT_TRUE(m.aliases_a.empty() && m.aliases_b.empty());
    EXPECT_FALSE(m.confirmed || m.user_overridden);
    RoleMapping other(U"a", U"A", U"b", U"B");
    EXPECT_EQ(m, other);
    other.confirmed = true;
    EXPECT_NE(m, other);

    EXPECT_EQ(MonoCue(U"k", U"K", U"t").seq_idx, 0);
    const AlignedPair gap(0, std::nullopt, MonoCue(U"k", U"K", U"t"), std::nullopt, std::nullopt);
    EXPECT_FALSE(gap.a_cue.has_value());
    EXPECT_FALSE(gap.is_suspect);
    ShardedPair a(1, U"A", U"B", U"x", U"y"), b(1, U"A", U"B", U"x", U"y");
    a.shards.push_back(Shard(1, U"x", U"y", 0.5));
    EXPECT_TRUE(b.shards.empty());
    const PipelineResult r({}, {}, "zh", "fr");
    EXPECT_TRUE(r.suspects.empty());
    EXPECT_EQ(r.title, U"");
}
