/*
 * Checks when a stage line between a speech line and its resumption is certified as interrupting
 * one speech. The first two tests pass a built document, its geometry and three sets of unit
 * indices to certify_stage_continuations and expect either a proof for each window or nothing at
 * all. The later tests call the steps beneath it with hand-made windows: _compatible compares a
 * pair, and _neighborhood gathers a group whose members must all agree with one another. Both
 * halves rest on the same threshold, where four windows over two pages are enough and three are
 * not.
 */
#include "app/leafmill/pdf/stage_continuation.h"

#include <gtest/gtest.h>

#include "tests/app/leafmill/pdf/continuation_fixture.h"

namespace leafmill::pdf {
namespace {

using Ints = std::vector<std::int64_t>;

// Two speeches per page, each: header, speech line, stage line, resume line.
const std::vector<std::string> PAGE{"HAMLET", "to be, or not to be,", "(He sighs)", "that is it.",
                                    "OPHELIA", "my good lord, how", "(She weeps)", "how are you?"};

struct Sets {
    std::set<std::int64_t> bodies, stages, returns;
};

// Indices run on across pages, eight lines to a page, so page 1 starts at 8 and gives bodies 9 and
// 13, stages 10 and 14, and returns 11 and 15.
Sets sets_for(std::size_t pages) {
    Sets out;
    for (std::size_t p = 0; p < pages; ++p) {
        const auto base = static_cast<std::int64_t>(p * PAGE.size());
        for (const std::int64_t offset : {1, 5}) {
            out.bodies.insert(base + offset);
            out.stages.insert(base + offset + 1);
            out.returns.insert(base + offset + 2);
        }
    }
    return out;
}

TEST(StageContinuation, RecurringArrangementOnTwoPagesIsCertifiedWithWitnesses) {
    auto s = continuation_fixture::script({PAGE, PAGE});
    const Sets sets = sets_for(2);
    const auto proofs = certify_stage_continuations(*s.document, s.geometry, sets.bodies, sets.stages, sets.returns);
    ASSERT_EQ(proofs.size(), 4u);
    // The witnesses are the body indices of the other three windows, so the proof for 1 names 5, 9
    // and 13 and leaves out itself.
    EXPECT_EQ(proofs[0], (ContinuationProof{"pdf-stage-continuation-1", 1, {2}, 3, {5, 9, 13}}));
    EXPECT_EQ(proofs[3].before, 13);
    EXPECT_EQ(proofs[3].witnesses, (Ints{1, 5, 9}));
}

TEST(StageContinuation, TooFewPagesOrABlockedCorridorGiveNoProof) {
    // Four windows on one page: the arrangement does not recur across pages.
    std::vector<std::string> doubled = PAGE;
    // Sixteen lines on one page keep the indices of two eight-line pages, so sets_for(2) still
    // fits and the page count is what differs from the passing case.
    doubled.insert(doubled.end(), PAGE.begin(), PAGE.end());
    auto one_page = continuation_fixture::script({doubled});
    const Sets sets = sets_for(2);
    EXPECT_TRUE(certify_stage_continuations(*one_page.document, one_page.geometry, sets.bodies, sets.stages,
                                            sets.returns)
                    .empty());
    // An image over the first window leaves three windows, too few to recur.
    auto image = std::make_shared<const PdfImage>("img", PdfSourceLocator(0, 10).child(7), BBox(80, 670, 90, 680), 1,
                                                  1, std::nullopt);
    auto blocked = continuation_fixture::script({PAGE, PAGE}, {}, {image});
    EXPECT_TRUE(certify_stage_continuations(*blocked.document, blocked.geometry, sets.bodies, sets.stages,
                                            sets.returns)
                    .empty());
    // Touching the corridor only along an edge does not block.
    auto touching = std::make_shared<const PdfImage>("img", PdfSourceLocator(0, 10).child(7), BBox(300, 670, 310, 680),
                                                     1, 1, std::nullopt);
    // This image covers the same heights as the blocking one but begins at x 300, and all four
    // windows survive.
    auto edge = continuation_fixture::script({PAGE, PAGE}, {}, {touching});
    EXPECT_EQ(certify_stage_continuations(*edge.document, edge.geometry, sets.bodies, sets.stages, sets.returns).size(),
              4u);
    // A resume line outside `returns` builds no window.
    Sets fewer = sets;
    // Index 3 resumes the window that starts at 1. Losing it leaves three windows, and the result
    // is then empty rather than three proofs.
    fewer.returns.erase(3);
    EXPECT_TRUE(certify_stage_continuations(*edge.document, edge.geometry, fewer.bodies, fewer.stages, fewer.returns)
                    .empty());
}

// Units are numbered consecutively: with `before` at 10, one stage line gives stage 11 and resume
// 12, while two give stages 11 and 12 and resume 13. One-stage windows therefore need starts at
// least three apart to share no unit.
Window window(std::int64_t before, std::int64_t page, std::array<double, 3> sizes, std::vector<double> pattern,
               std::size_t stage_count = 1) {
    Ints stages;
    for (std::size_t i = 0; i < stage_count; ++i) stages.push_back(before + 1 + static_cast<std::int64_t>(i));
    return {before, stages, before + 1 + static_cast<std::int64_t>(stage_count), page, {"f"}, sizes,
            std::move(pattern)};
}

TEST(StageContinuation, CompatibilityLetsEveryBoundPass) {
    const std::vector<double> p{0.25, 1.0, 1.0, 2.8};
    struct Case {
        Window other;
        bool expected;
    };
    // The rows bracket each tolerance with a passing and a failing value. For example, 606 is
    // exactly one percent above 600 and passes, while 607 does not. The last row changes the stage
    // count and the pattern length together.
    const std::vector<Case> cases{
        {window(10, 0, {11.0, 600, 800}, p), true},
        {window(10, 0, {11.5, 600, 800}, p), false},
        {window(10, 0, {10.0, 606, 800}, p), true},
        {window(10, 0, {10.0, 607, 800}, p), false},
        {window(10, 0, {10.0, 600, 800}, {0.2525, 1.0, 1.0, 2.8}), true},
        {window(10, 0, {10.0, 600, 800}, {0.254, 1.0, 1.0, 2.8}), false},
        {window(10, 0, {10.0, 600, 800}, {0.25, 1.15, 1.0, 2.8}), true},
        {window(10, 0, {10.0, 600, 800}, {0.25, 1.25, 1.0, 2.8}), false},
        {window(10, 0, {10.0, 600, 800}, {0.25, 1.0, 1.0, 2.8, 2.8}, 2), false},
    };
    const Window base = window(0, 0, {10.0, 600, 800}, p);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(_compatible(base, cases[i].other), cases[i].expected) << i;
        // Both argument orders are tried because the answer must not depend on which window is the
        // reference.
        EXPECT_EQ(_compatible(cases[i].other, base), cases[i].expected) << i;
    }
}

TEST(StageContinuation, NeighbourhoodNeedsFourWindowsOnTwoPagesAgreeingAcrossTheGroup) {
    const std::vector<double> p{0.25, 1.0, 1.0, 2.8};
    // The default 10.5 sits between the outliers of the last check: 10.5 / 9.6 and 11.5 / 10.5 are
    // both under 1.10, but 11.5 / 9.6 is about 1.20, more than _compatible accepts.
    const auto w = [&](std::int64_t before, std::int64_t page, double h = 10.5) {
        return window(before, page, {h, 600, 800}, p);
    };
    EXPECT_FALSE(_neighborhood(w(0, 0), {}).has_value());
    // Three windows on two pages are one too few. The next check has four, but all on page 0.
    EXPECT_FALSE(_neighborhood(w(0, 0), {w(0, 0), w(10, 0), w(20, 1)}).has_value());
    EXPECT_FALSE(_neighborhood(w(0, 0), {w(0, 0), w(10, 0), w(20, 0), w(30, 0)}).has_value());
    const auto group = _neighborhood(w(20, 1), {w(0, 0), w(10, 0), w(20, 1), w(30, 1)});
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(group->size(), 4u);
    // Sharing a unit (resume 12, before 12) makes the group fail.
    EXPECT_FALSE(_neighborhood(w(0, 0), {w(0, 0), w(10, 0), w(12, 1), w(30, 1)}).has_value());
    // Each other window is compatible with the first, but not with each other.
    EXPECT_FALSE(_neighborhood(w(0, 0), {w(0, 0), w(10, 0, 9.6), w(20, 1), w(30, 1, 11.5)}).has_value());
}

}  // namespace
}  // namespace leafmill::pdf
