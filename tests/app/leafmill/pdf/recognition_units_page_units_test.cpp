/*
 * Exercises page_units, which turns prepared rows into recognition units and records in the source
 * ledger what became of each slice. The rows are made by hand, so row building plays no part and a
 * test can hand over any mix of valid and failed rows. A fixture creates the ledger together with
 * the fragments that point into it, and the two must stay paired. The tests follow a row from its
 * joined text to its region, its chain and its link to the next unit, or to the issue that
 * replaces it.
 */
#include "app/leafmill/pdf/recognition_units.h"

#include <gtest/gtest.h>

using namespace leafmill::pdf;
using namespace leafmill::pdf::recognition;
using leafmill::PdfSourceSegment;

namespace {

// Page index 1 agrees with the layout page in prepared() and with the units and issues the tests
// expect.
PdfPageV4 page(std::vector<BBox> images = {}) {
    std::vector<std::shared_ptr<const PdfImage>> placed;
    for (const BBox& b : images)
        placed.push_back(std::make_shared<const PdfImage>("img", PdfSourceLocator(0, 1), b, 1, 1, std::nullopt));
    const BBox box(0, 0, 600, 800);
    return PdfPageV4("p", PdfSourceLocator(0, 1), 1, box, box, box, 0, {}, placed,
                     PageProvenanceV4("text", 1, 0, "text_layer_only"), {});
}

// The text decides the kind: exactly one line feed makes a layout separator, anything else native
// text. The end offset is the byte length, which equals the character count for the ASCII strings
// used here.
PdfSourceSegment segment(const std::string& line, std::int64_t span, const std::string& text) {
    return PdfSourceSegment(1, "p", 1, "b", 0, line, 0, line + ":" + std::to_string(span), PdfSourceLocator(1, 1), 0,
                            static_cast<std::int64_t>(text.size()), text, std::nullopt, std::nullopt, std::nullopt, {},
                            text == "\n" ? "layout_separator" : "native_text", "exact");
}

// A ledger and fragments: each fragment one PDF line with a text segment
// and the line feed closing it.
struct Fixture {
    // Fragments refer to slices by their position in this vector, so entries are only appended,
    // and page_units must get the ledger of the fixture that made its fragments.
    std::vector<SourceSlice> ledger;

    Fragment line(const std::string& id, const std::string& text, BBox box, std::int64_t glyph, std::int64_t order) {
        // The position is taken before the two slices are added: the first call yields slices 0
        // and 1, the second 2 and 3.
        const auto at = static_cast<std::int64_t>(ledger.size());
        ledger.push_back(SourceSlice{segment(id, 0, text), {1, 0, order, 0}, "unclassified", std::nullopt});
        ledger.push_back(SourceSlice{segment(id, 1, "\n"), {1, 0, order, 1}, "layout_terminal_lf", std::nullopt});
        // The span text is "ab" whatever the line says. A unit text such as "abcd" can therefore
        // only come from the ledger segments.
        auto span = std::make_shared<const PdfSpanV4>(
            PdfSpan(id, PdfSourceLocator(1, 1), U"ab", 0, 2, box, Point(box.x0, box.y0 + 2),
                    Matrix{10, 0, 0, 10, box.x0, box.y0 + 2}, "F", 10.0, {glyph}, "native_text"),
            nullptr, 0);
        return Fragment{{at, at + 1}, box, box.y0 + 2, {span}, {id}};
    }
};

// Everything except the rows and bands starts empty; a test that needs an earlier issue adds it
// afterwards.
PageRows prepared(std::vector<Row> rows, std::vector<BBox> bands = {}) {
    return PageRows{std::move(rows), {}, {}, std::move(bands), LayoutPage{1, BBox(0, 0, 600, 800), {}, {}}, {}};
}

// The boxes are collected before the members are moved into the row. A row without a reason counts
// as valid.
Row row(std::vector<Fragment> members, std::optional<std::string> reason = std::nullopt) {
    std::vector<BBox> boxes;
    for (const auto& m : members) boxes.push_back(m.box);
    return Row{union_of(boxes), std::move(members), std::move(reason)};
}

TEST(PageUnits, ARowOfTwoLinesBecomesOneUnit) {
    Fixture f;
    // The right-hand line enters the ledger first, so its slices are 0 and 1 and those of "ab" are
    // 2 and 3. The unit must still read "abcd", following the members of the row and not the
    // ledger.
    const Fragment right = f.line("L2", "cd", BBox(150, 700, 200, 710), 2, 1);
    const Fragment left = f.line("L1", "ab", BBox(100, 700, 150, 710), 1, 0);
    auto rows = prepared({row({left, right})});
    const PageUnits out = page_units(page(), rows, f.ledger, 5, {}, {});
    ASSERT_EQ(out.units.size(), 1u);
    const PdfRecognitionUnit& u = out.units[0];
    EXPECT_EQ(u.index, 5);
    EXPECT_EQ(u.page_index, 1);
    EXPECT_EQ(u.policy_revision, "pdf-geometry-9");
    EXPECT_EQ(u.matching_text, U"abcd");
    EXPECT_EQ(u.baseline, 702);
    ASSERT_EQ(u.mapping.size(), 2u);
    EXPECT_EQ(u.mapping[0].start, 0);
    // "ab" fills offsets 0 to 2 of the joined text, so "cd" starts at 2 and ends at 4; the line
    // feeds take up no offset.
    EXPECT_EQ(u.mapping[1].start, 2);
    EXPECT_EQ(u.mapping[1].end, 4);
    EXPECT_EQ(u.layout_separators.size(), 2u);
    EXPECT_EQ(u.visual_enumeration, (std::vector<Enumeration>{{1, 0, 0, 0}, {1, 0, 0, 1}, {1, 0, 1, 0}, {1, 0, 1, 1}}));
    EXPECT_EQ(u.gap_evidence, std::vector<GapEvidence>{}) << "the two lines only touch: no overlap to prove";
    for (std::size_t p = 0; p < f.ledger.size(); ++p) EXPECT_EQ(f.ledger[p].unit_index, 5);
    EXPECT_EQ(f.ledger[0].disposition, "matching");
    EXPECT_EQ(f.ledger[1].disposition, "layout_join_lf");
    // Once a row joins several lines, the line feed of the last one changes too, not just the one
    // between them. A row of a single line leaves its line feed as it was, as the next test shows.
    EXPECT_EQ(f.ledger[3].disposition, "layout_join_lf");
    EXPECT_EQ(out.row_units.size(), 1u);
}

TEST(PageUnits, ALineOfItsOwnKeepsItsTerminalLineFeed) {
    Fixture f;
    auto rows = prepared({row({f.line("L1", "ab", BBox(100, 700, 150, 710), 1, 0)})});
    page_units(page(), rows, f.ledger, 0, {}, {});
    EXPECT_EQ(f.ledger[1].disposition, "layout_terminal_lf");
    EXPECT_EQ(f.ledger[1].unit_index, 0);
}

TEST(PageUnits, WhichRowsBecomeIssues) {
    Fixture f;
    const BBox band(50, 500, 550, 660);
    // Braced lists are evaluated from left to right, so the ledger order matches the row order and
    // slice 0 belongs to "a". Row "g" is listed last but lies at y 640, above "c" at 620.
    auto rows = prepared({row({f.line("a", "a", BBox(100, 700, 300, 710), 1, 0)}, "ambiguous_row"),
                          row({f.line("b", "b", BBox(100, 660, 300, 670), 2, 1)}),
                          row({f.line("c", "c", BBox(100, 620, 300, 630), 3, 2)}),
                          row({f.line("d", "d", BBox(100, 600, 300, 610), 4, 3)}),
                          row({f.line("e", "e", BBox(100, 580, 300, 590), 5, 4)}),
                          row({f.line("g", "g", BBox(100, 640, 300, 650), 6, 5)})},
                         {band});
    rows.issues.push_back(GeometryIssue{1, "isolated_margin", {"m"}, BBox(0, 0, 1, 1)});
    // Row 2 is marked although certified; row 3 is certified; row 4 is in the band
    // uncertified; row 1 touches the band's top only.
    const PageUnits out = page_units(page(), rows, f.ledger, 0, {}, {{2, 3}}, {2});
    std::vector<std::string> reasons;
    for (const auto& issue : out.issues) reasons.push_back(issue.reason);
    // The issue already present stays in front. The failed rows then follow their height on the
    // page, not their index: "a" at 700, "g" at 640, "c" at 620, "e" at 580. The adjacency issue
    // comes last.
    EXPECT_EQ(reasons, (std::vector<std::string>{"isolated_margin", "ambiguous_row", "ambiguous_region_order",
                                                 "page_mark", "ambiguous_region_order", "unproven_adjacency"}));
    ASSERT_EQ(out.units.size(), 2u);
    EXPECT_EQ(out.units[0].matching_text, U"b");
    EXPECT_EQ(out.units[1].matching_text, U"d");
    EXPECT_EQ(out.units[1].region_index, 1) << "an issue row between them opens a new region";
    // The list has one entry for each row, empty where the row became an issue, so a row index can
    // be used in it directly.
    EXPECT_EQ(out.row_units.size(), 6u);
    EXPECT_FALSE(out.row_units[0]);
    EXPECT_EQ(f.ledger[0].disposition, "unclassified") << "issue rows leave the ledger as it was";
}

TEST(PageUnits, ChainsOfProvenSuccession) {
    Fixture f;
    // The lines are 10 high. From "a" to "b" and from "c" to "d" the step is 12, within twice the
    // height, but from "b" at 688 to "c" at 640 it is 48.
    auto rows = prepared({row({f.line("a", "a", BBox(100, 700, 300, 710), 1, 0)}),
                          row({f.line("b", "b", BBox(100, 688, 300, 698), 2, 1)}),
                          row({f.line("c", "c", BBox(100, 640, 300, 650), 3, 2)}),
                          row({f.line("d", "d", BBox(100, 628, 300, 638), 4, 3)})});
    const PageUnits out = page_units(page(), rows, f.ledger, 10, {}, {});
    ASSERT_EQ(out.units.size(), 4u);
    // Links use the numbering that starts at the given index 10, not positions in the vector, so
    // the first unit points to 11.
    EXPECT_EQ(out.units[0].following, 11);
    EXPECT_EQ(out.units[1].following, std::nullopt) << "a pitch of 48 is more than twice the height";
    EXPECT_EQ(out.units[2].following, 13);
    EXPECT_EQ(out.units[0].chain_index, 0);
    EXPECT_EQ(out.units[1].chain_index, 0);
    EXPECT_EQ(out.units[2].chain_index, 1);
    EXPECT_EQ(out.units[3].chain_index, 1);
    ASSERT_EQ(out.issues.size(), 1u);
    // The break is reported once, on the line after it. The first line of the page has nothing
    // above it to prove and raises no issue.
    EXPECT_EQ(out.issues[0], (GeometryIssue{1, "unproven_adjacency", {"c"}, BBox(100, 640, 300, 650)}));
    EXPECT_EQ(out.row_units[0]->following, 11) << "the per-row list holds the final units";

    // An image in the corridor between two lines breaks the succession.
    Fixture g;
    // With a step of 12 these lines would be linked, as the same two boxes are above. The image at
    // y 697 to 701 covers the space from 698 to 700 between them.
    auto blocked = prepared({row({g.line("a", "a", BBox(100, 700, 300, 710), 1, 0)}),
                             row({g.line("b", "b", BBox(100, 688, 300, 698), 2, 1)})});
    const PageUnits split = page_units(page({BBox(150, 697, 160, 701)}), blocked, g.ledger, 0, {}, {});
    EXPECT_EQ(split.units[0].following, std::nullopt);

    // Without rows there is no pair to prove, so not even an adjacency issue may appear.
    Fixture empty;
    auto none = prepared({});
    const PageUnits nothing = page_units(page(), none, empty.ledger, 0, {}, {});
    EXPECT_TRUE(nothing.units.empty());
    EXPECT_TRUE(nothing.issues.empty());
    EXPECT_TRUE(nothing.row_units.empty());
}

}  // namespace
