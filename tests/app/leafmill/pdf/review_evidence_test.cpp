/*
 * Checks the bookkeeping that decides whether pieces of source text were already recorded, and the
 * value semantics of the review evidence and its policy. Ranges files offsets under a key of page,
 * block, line and span; covers then wants, for every segment asked about, one recorded range that
 * holds it whole. The evidence records are copied, changed in one field and compared, and they
 * hash so that they can live in an unordered_set.
 */
#include "app/leafmill/pdf/review_evidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>

#include "app/leafmill/pdf/plausibility_policy.h"

using namespace leafmill::pdf;
using leafmill::PdfSourceSegment;
using leafmill::SourceContext;

namespace {

// end must not be less than start: the difference sets the length of the filler text, and a
// negative one would turn into a huge size.
PdfSourceSegment segment(std::int64_t start, std::int64_t end, const std::string& span = "s0",
                         const std::string& line = "L0", const std::string& block = "b0", std::int64_t page = 0) {
    // Only the span key and the offsets matter to the ranges; the rest is filler.
    return PdfSourceSegment(page, "p" + std::to_string(page), std::nullopt, block, 0, line, 0, span,
                            PdfSourceLocator(page, 1), start, end, std::string(static_cast<std::size_t>(end - start), 'x'),
                            std::nullopt, std::nullopt, std::nullopt, {}, "native_text", "span");
}

using Segments = std::vector<PdfSourceSegment>;

}  // namespace

TEST(CoveredRanges, KeyIsPageBlockLineAndSpanOnly) {
    const auto a = segment(0, 4, "s1", "L2", "b3", 4);
    EXPECT_EQ(_key(a), (SpanKey{4, "b3", "L2", "s1"}));
    EXPECT_EQ(_key(a), _key(segment(7, 9, "s1", "L2", "b3", 4)));
    Ranges empty;
    EXPECT_TRUE(empty.values.empty());
}

TEST(CoveredRanges, EachSegmentFitsOneRecordedRangeOfItsOwnSpan) {
    Ranges ranges;
    ranges.add({segment(0, 5), segment(5, 10)});
    // Reading an unknown key creates nothing.
    EXPECT_FALSE(ranges.covers({segment(0, 1, "elsewhere")}));
    // Both added segments share one key, and the failed lookup left no entry behind.
    EXPECT_EQ(ranges.values.size(), 1u);

    struct Case {
        const char* name;
        Segments segments;
        bool covered;
    };
    // Segment 3 to 7 lies within 0 to 10, yet it crosses the border at 5 and fits neither range,
    // so it is not covered. The last case fails for the same reason at 4 to 6, although its
    // neighbours fit.
    const Case cases[] = {
        {"nothing to place", {}, false},
        {"first range, bounds equal", {segment(0, 5)}, true},
        {"second range, bounds equal", {segment(5, 10)}, true},
        {"inside the first", {segment(2, 4)}, true},
        {"up to the end of the second", {segment(6, 10)}, true},
        {"across two abutting ranges", {segment(3, 7)}, false},
        {"past the end", {segment(6, 11)}, false},
        {"same offsets, another span", {segment(0, 5, "s1")}, false},
        {"same offsets, another line", {segment(0, 5, "s0", "L1")}, false},
        {"same offsets, another block", {segment(0, 5, "s0", "L0", "b1")}, false},
        {"same offsets, another page", {segment(0, 5, "s0", "L0", "b0", 1)}, false},
        {"all covered", {segment(0, 2), segment(7, 9)}, true},
        {"one of several not covered", {segment(0, 2), segment(4, 6), segment(7, 9)}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(ranges.covers(c.segments), c.covered) << c.name;

    // Neither the order of adding nor a repeated range changes an answer.
    Ranges reversed;
    reversed.add({segment(5, 10)});
    reversed.add({segment(0, 5)});
    reversed.add({segment(0, 5)});
    EXPECT_EQ(reversed.values.at(_key(segment(0, 1))).size(), 3u) << "ranges are appended, never merged";
    for (const auto& c : cases) EXPECT_EQ(reversed.covers(c.segments), c.covered) << c.name << " (reversed)";
}

TEST(CoveredRanges, EmptyListIsNotCoveredEvenWithRanges) {
    Ranges ranges;
    // A plain test that no segment is uncovered would hold for an empty list; this pins the
    // opposite answer.
    EXPECT_FALSE(ranges.covers({}));
    ranges.add({segment(0, 3)});
    EXPECT_FALSE(ranges.covers({}));
    EXPECT_TRUE(ranges.covers({segment(0, 3)}));
}

TEST(ReviewEvidence, EqualFieldsMakeEqualRecords) {
    const PdfCandidateReviewEvidence a{"c1", {"o1", "o2"}, {"o1"}, {}, {"o2"}, {0, 3}, {{0, 0}, {3, 1}}};
    PdfCandidateReviewEvidence b = a;
    EXPECT_EQ(a, b);
    // Equal records must hash alike or unordered containers would miss them. Unequal hashes are
    // not asserted further down, since collisions are allowed.
    EXPECT_EQ(std::hash<PdfCandidateReviewEvidence>{}(a), std::hash<PdfCandidateReviewEvidence>{}(b));
    b.furniture_occurrence_ids.clear();
    EXPECT_NE(a, b);
    auto c = a;
    c.regions = {{0, 0}, {3, 2}};
    EXPECT_NE(a, c);

    const SourceContext context{leafmill::SourceFormat::pdf, "tok", "reader", "1", "full", "rules-1", "geo"};
    const PdfReviewEvidence e{context, "pdf-heuristic-2", "matched", true, {0, 3}, {{0, 0}, {3, 1}}, {a}};
    PdfReviewEvidence f = e;
    EXPECT_EQ(e, f);
    EXPECT_EQ(std::hash<PdfReviewEvidence>{}(e), std::hash<PdfReviewEvidence>{}(f));
    // The difference sits one level down, in the nested candidate, and must still reach the outer
    // comparison.
    f.candidates = {b};
    EXPECT_NE(e, f);
    auto g = e;
    g.source_context.source_token = "other";
    EXPECT_NE(e, g);
    auto h = e;
    h.compatible_core = false;
    EXPECT_NE(e, h);
    // f already differs from e through its candidates, so the repeated e is the only duplicate and
    // two records remain.
    std::unordered_set<PdfReviewEvidence> set{e, f, e};
    EXPECT_EQ(set.size(), 2u);
}

TEST(ReviewPolicy, SharedInstanceHoldsTheDefaults) {
    EXPECT_EQ(PDF_REVIEW_POLICY, PdfReviewPolicy{});
    EXPECT_EQ(PDF_REVIEW_POLICY.revision, "pdf-candidate-plausibility-2");
    // The thresholds themselves are tested on each side by the plausibility
    // analysis. Fields given by name keep the rest at their defaults.
    const PdfReviewPolicy stricter{.min_localization_pages = 6};
    // Holds only while the default of min_localization_pages is not 6.
    EXPECT_NE(stricter, PDF_REVIEW_POLICY);
    // The revision is a field of its own and does not follow a changed threshold.
    EXPECT_EQ(stricter.revision, PDF_REVIEW_POLICY.revision);
    EXPECT_EQ(stricter.min_furniture_fraction, PDF_REVIEW_POLICY.min_furniture_fraction);
}
