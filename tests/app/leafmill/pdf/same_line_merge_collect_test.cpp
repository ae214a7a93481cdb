// The collection of a document's same-line merge evidence.
#include "app/leafmill/pdf/same_line_merge.h"

#include "geometric_rows_fixture.h"

#include <gtest/gtest.h>

using namespace leafmill::pdf;
using namespace leafmill::pdf::same_line_merge;
namespace gr = leafmill::pdf::geometric_rows;
using leafmill::pdf::testing::doc_page;
using leafmill::pdf::testing::make_doc;
using leafmill::pdf::testing::make_line;
using leafmill::pdf::testing::v4span;

namespace {

// Builds a line holding a single span with one glyph ordinal. The box keeps y 0 to 10, so two
// words on a page share a row and differ only in x and drawing order.
std::shared_ptr<const PdfLine> word(const std::string& line, const std::string& id, std::u32string text, double x0,
                                    double x1, std::int64_t glyph) {
    return make_line(line, {v4span({.id = id, .text = std::move(text), .box = BBox(x0, 0, x1, 10), .ordinals = {glyph}})});
}

TEST(MergeCollect, ADocumentWithoutPagesNeverAsksForRows) {
    int calls = 0;
    const auto doc = make_doc({});
    // The callback supplies the geometric rows on demand. It returns null, but the count of 0
    // below shows that an empty document is finished without calling it.
    const MergeEvidence e = collect(doc, GeometryAssessment{"base", {}}, [&] {
        ++calls;
        return std::shared_ptr<const GeometricRows>();
    });
    EXPECT_TRUE(e.groups.empty());
    EXPECT_FALSE(e.unavailable);
    // The policy revision and the document pointer are filled in even when there are no groups, so
    // an empty result still says what it was computed from.
    EXPECT_EQ(e.revision, POLICY.revision);
    EXPECT_EQ(e.document, doc);
    EXPECT_EQ(calls, 0);
}

TEST(MergeCollect, JointsBelowTheGuardGapFormGroups) {
    // Two pages, each with two touching fragments of one line.
    const auto doc = make_doc({doc_page(0, {{word("L0", "a0", U"Hel", 0, 30, 0), word("R0", "b0", U"lo", 30, 50, 1)}}),
                               doc_page(1, {{word("L1", "a1", U"Wor", 0, 30, 0), word("R1", "b1", U"ld", 30, 50, 1)}})});
    int calls = 0;
    const MergeEvidence e = collect(doc, GeometryAssessment{"base", {}}, [&] {
        ++calls;
        return std::shared_ptr<const GeometricRows>();
    });
    // This is an ASSERT because the lines after it index both groups.
    ASSERT_EQ(e.groups.size(), 2u);
    EXPECT_EQ(e.groups[0].page_index, 0);
    EXPECT_EQ(e.groups[0].lines, (std::vector<std::string>{"L0", "R0"}));
    EXPECT_EQ(e.groups[1].lines, (std::vector<std::string>{"L1", "R1"}));
    // Each right word starts at 30, where the left one ends, so the gap is 0. The guard settles
    // that without rows, which is why the null-returning callback stays uncalled.
    EXPECT_EQ(e.groups[0].boundaries.at(0).guard, GUARD_BELOW);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(e.unavailable);
}

TEST(MergeCollect, ARowsBudgetOverrunIsReportedAndOtherErrorsPropagate) {
    // An overlap of 3 at h 10 without spacing evidence needs the rows.
    const auto doc = make_doc({doc_page(0, {{word("L", "a", U"Hel", 0, 30, 0), word("R", "b", U"lo", 27, 50, 1)}})});
    int calls = 0;
    // The right box starts at 27 and the left one ends at 30, so the gap is -3. The budget
    // exception raised by the callback is turned into the `unavailable` text instead of leaving
    // `collect`.
    const MergeEvidence e = collect(doc, GeometryAssessment{"base", {}}, [&]() -> std::shared_ptr<const GeometricRows> {
        ++calls;
        throw gr::GeometryBudgetExceeded("geometric work above 1 steps");
    });
    EXPECT_TRUE(e.groups.empty());
    EXPECT_EQ(e.unavailable, "geometric_rows_budget");
    EXPECT_EQ(calls, 1);
    // Only the exception type differs from the call above: a plain runtime_error must reach the
    // caller, so that a real failure is not mistaken for a page that cost too much.
    EXPECT_THROW(collect(doc, GeometryAssessment{"base", {}},
                         []() -> std::shared_ptr<const GeometricRows> { throw std::runtime_error("broken"); }),
                 std::runtime_error);
    // The real rows admit nothing here, and are computed once.
    int real = 0;
    const MergeEvidence computed = collect(doc, GeometryAssessment{"base", {}}, [&] {
        ++real;
        return std::make_shared<const GeometricRows>(gr::analyse(*doc));
    });
    EXPECT_TRUE(computed.groups.empty());
    // An empty `unavailable` separates "rows were computed and admitted nothing" from "rows could
    // not be computed"; the groups are empty in both cases.
    EXPECT_FALSE(computed.unavailable);
    EXPECT_EQ(real, 1);
}

}  // namespace
