/*
 * Pins down when font_conflicts reports a unit whose whole text has matching font coverage, and
 * how FontStageAudit merges coverage and conflicts into one decision per unit. The inputs are made
 * by hand, without a PDF document: unit sets an index, a text and a link to the next unit, and
 * cover sets an index and a decision. The conflict cases vary the layout flag, the cue predicate
 * and the competitors, while the audit case starts from ready-made records.
 */
#include "app/leafmill/errors.h"
#include "app/leafmill/pdf/font_evidence.h"
#include "app/leafmill/text.h"

#include <gtest/gtest.h>

namespace leafmill::pdf {
namespace {

PdfRecognitionUnit unit(std::int64_t index, const std::string& text, std::optional<std::int64_t> following = {}) {
    PdfRecognitionUnit u{index, 0};
    u.matching_text = text::to_u32(text);
    u.following = following;
    return u;
}

FontCoverage cover(std::int64_t index, const char* decision) { return FontCoverage{index, decision, true, {}, {}}; }

TEST(FontConflictsTest, KindsFollowTheLayoutAndTheEvidence) {
    // 0 is an inline label, 1 a cue, 2 held by a proof, 3 only in the overflow,
    // 4 a plain stage line, 5 and 6 would conflict but are not wholly styled.
    std::vector<PdfRecognitionUnit> units{unit(0, "HAMLET: Away!", 1), unit(1, "Enter the ghost", 2),
                                          unit(2, "Exit", 3),          unit(3, "Pause", 4),
                                          unit(4, "Silence"),          unit(5, "Exit", 6),
                                          unit(6, "HORATIO: Stay")};
    std::vector<FontCoverage> coverage{cover(0, "match"), cover(1, "match"),     cover(2, "match"),
                                       cover(3, "match"), cover(4, "match"),     cover(5, "no_match"),
                                       cover(6, "indeterminate")};
    RoleCompetitors competitors{{{1, {7, 8}}, {2, {9}}, {5, {9}}}, {3, 6}};
    std::vector<std::u32string> asked;
    auto cue = [&](const std::u32string& text) {
        asked.push_back(text);
        return text == U"Enter the ghost";
    };

    // With the flag false, unit 0 yields nothing: its colon does not count and it is neither a cue
    // nor held. Unit 3 is held through the overflow set alone, so its conflict carries no
    // witnesses.
    auto separate = font_conflicts(units, false, cue, coverage, competitors);
    std::vector<FontConflict> expected{
        {1, {"cue", "separate_following"}, 2, {7, 8}},
        {2, {"separate_following"}, 3, {9}},
        {3, {"separate_following"}, 4, {}},
    };
    EXPECT_EQ(separate, expected);
    // The predicate is asked once per wholly styled unit, never for the others.
    EXPECT_EQ(asked.size(), 5u);

    // With the flag true the colon counts and being held does not, so units 2 and 3 drop out and
    // unit 1 loses its following index. The call appends to asked again, so the count has to be
    // checked before it.
    auto inline_conflicts = font_conflicts(units, true, cue, coverage, competitors);
    std::vector<FontConflict> expected_inline{
        {0, {"inline_colon"}, std::nullopt, {}},
        {1, {"cue"}, std::nullopt, {7, 8}},  // the witnesses come along whatever the kinds
    };
    EXPECT_EQ(inline_conflicts, expected_inline);

    // A held unit without a following unit still conflicts, with none to name.
    auto lone = font_conflicts({unit(4, "Silence")}, false, [](const std::u32string&) { return false; }, coverage,
                               RoleCompetitors{{{4, {1, 2}}}, {}});
    ASSERT_EQ(lone.size(), 1u);
    EXPECT_EQ(lone[0].following_index, std::nullopt);
    EXPECT_EQ(lone[0].witness_units, (std::vector<std::int64_t>{1, 2}));
}

TEST(FontConflictsTest, EmptyUnitsMissingCoverageAndLaterEntries) {
    bool called = false;
    auto cue = [&](const std::u32string&) {
        called = true;
        return true;
    };
    EXPECT_TRUE(font_conflicts({}, false, cue, {}, {}).empty());
    EXPECT_FALSE(called);
    // The only coverage entry is for unit 1, so the lookup for unit 0 fails instead of passing as
    // no conflict.
    EXPECT_THROW(font_conflicts({unit(0, "Exit")}, false, cue, {cover(1, "match")}, {}), KeyError);
    // The later of two entries for one unit decides.
    EXPECT_TRUE(font_conflicts({unit(0, "Exit")}, false, cue, {cover(0, "match"), cover(0, "no_match")}, {}).empty());
    // The one conflict comes from the predicate, which accepts every text; "Exit" has no
    // competitors here.
    EXPECT_EQ(font_conflicts({unit(0, "Exit")}, false, cue, {cover(0, "no_match"), cover(0, "match")}, {}).size(), 1u);
}

TEST(FontStageAuditTest, ConflictOverridesCoverageInFirstSetOrder) {
    FontStageAudit audit{{cover(4, "match"), cover(2, "no_match"), cover(7, "indeterminate"), cover(4, "no_match")},
                         {FontConflict{2, {"cue"}, std::nullopt}, FontConflict{9, {"cue"}, std::nullopt}}};
    // Unit 4 keeps its first place but takes its last decision, unit 2 is overridden in place, and
    // unit 9, known only from a conflict, goes to the end.
    std::vector<std::pair<std::int64_t, FontStageDecision>> expected{
        {4, "no_match"}, {2, "conflict"}, {7, "indeterminate"}, {9, "conflict"}};
    EXPECT_EQ(audit.decisions(), expected);
    EXPECT_TRUE(FontStageAudit{}.decisions().empty());
}

}  // namespace
}  // namespace leafmill::pdf
