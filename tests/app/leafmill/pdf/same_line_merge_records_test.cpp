/*
 * Checks the plain data side of the same-line merge: the policy constants, the line chain and key
 * of a boundary record, and the views that merge evidence gives of its groups. Records are filled
 * by hand, so no page has to be analysed. Evidence is tied to one document object and one
 * revision, and check() throws when either differs.
 */
#include "app/leafmill/pdf/same_line_merge.h"

#include "tests/app/leafmill/pdf_fixture.h"

#include <gtest/gtest.h>

using namespace leafmill::pdf;
using namespace leafmill::pdf::same_line_merge;

namespace {

BoundaryRecord boundary(std::string left, std::vector<std::string> whitespace, std::string right) {
    // Value initialisation zeroes the numeric fields, so two records built here differ only where
    // a test makes them differ.
    BoundaryRecord r{};
    r.revision = POLICY.revision;
    r.left_line = std::move(left);
    r.whitespace_lines = std::move(whitespace);
    r.right_line = std::move(right);
    return r;
}

TEST(SameLineMergeRecords, PolicyValues) {
    const MergePolicy& p = POLICY;
    EXPECT_EQ(p.revision, "pdf-same-line-merge-v1");
    EXPECT_EQ(p.label_ends, (std::vector<std::string>{":", "\uFF1A", "."}));
    EXPECT_EQ(p.height_ratio, 1.25);
    EXPECT_EQ(p.justified_boundaries, 3);
    EXPECT_EQ(space().size(), 25u);
}

TEST(SameLineMergeRecords, ChainRunsThroughTheWhitespaceLines) {
    EXPECT_EQ(boundary("a", {}, "b").chain(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(boundary("a", {"w1", "w2"}, "b").chain(), (std::vector<std::string>{"a", "w1", "w2", "b"}));
    auto r = boundary("a", {}, "b");
    r.left_span = "s1";
    auto other = r;
    // The lines and the left span stay equal, so the key must take in the glyph as well.
    other.right_glyph = 1;
    EXPECT_NE(r.key(), other.key());
}

TEST(SameLineMergeRecords, RecoveredAndRecords) {
    MergeEvidence e{nullptr, POLICY.revision, {}};
    // The last value is the recovered flag. This group must be missing from recovered() and still
    // add its boundary to records().
    e.groups.push_back(MergeGroup{0, {"a", "b"}, {boundary("a", {}, "b")}, false});
    e.groups.push_back(MergeGroup{1, {"c", "d"}, {boundary("c", {}, "d")}, true});
    ASSERT_EQ(e.recovered().size(), 1u);
    EXPECT_EQ(e.recovered()[0].page_index, 1);
    ASSERT_EQ(e.records().size(), 2u) << "records keep the boundaries of groups that are not recovered";
    EXPECT_EQ(e.records()[0].left_line, "a");
}

TEST(SameLineMergeRecords, CheckBindsTheVeryDocument) {
    auto doc = leafmill::testing::sample_document();
    // Equal in content but at another address, which is what check() has to notice.
    auto copy = std::make_shared<const PdfDocumentIRV4>(*doc);
    MergeEvidence e{doc, POLICY.revision, {}};
    EXPECT_NO_THROW(e.check(doc));
    try {
        e.check(copy);
        FAIL() << "an equal copy is another document";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "same-line merge evidence source/generation mismatch");
    }
    // The document now matches, so the revision alone causes the throw.
    e.revision = "pdf-same-line-merge-v0";
    EXPECT_THROW(e.check(doc), std::invalid_argument);
}

}  // namespace
