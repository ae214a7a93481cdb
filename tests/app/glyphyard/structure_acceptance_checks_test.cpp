// The later checks of a page's structure acceptance (span mapping, reading
// order, footprints, visibility, paint) and the record `evaluate` builds.
#include <gtest/gtest.h>

#include <cmath>

#include "acceptance_scene.h"

namespace glyphyard::structure_acceptance {
namespace {

using namespace glyphyard::testing;
using Reasons = std::set<std::string>;

// One changed scene and the complete set of reasons it must give. As the sets are compared for
// equality, a row also fails when a stage reports something extra.
struct Row {
    const char* name;
    std::function<void(Scene&)> change;
    Reasons reasons;
};

// Each row starts from a new scene from `make`, so changes do not add up across rows. The stage
// runs through Scene::after, which returns the reasons found.
void walk(const std::vector<Row>& rows, const std::function<void(Evaluation&)>& stage,
          const std::function<Scene()>& make = Scene::plain) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Scene s = make();
        row.change(s);
        EXPECT_EQ(s.after(stage), row.reasons);
    }
}

TEST(AcceptanceBoxes, Predicates) {
    // The two predicates differ on borders: `meets` accepts boxes that share just an edge or a
    // corner, while `overlaps` asks for a common area. That is why a box without width can meet
    // another but never overlap it.
    EXPECT_TRUE(meets({0, 0, 1, 1}, {1, 1, 2, 2}));
    EXPECT_FALSE(overlaps({0, 0, 1, 1}, {1, 1, 2, 2})) << "a shared corner is no common area";
    EXPECT_TRUE(overlaps({0, 0, 2, 2}, {1, 1, 3, 3}));
    EXPECT_FALSE(overlaps({0, 0, 1, 1}, {1, 0, 2, 1}));
    EXPECT_FALSE(overlaps({1, 0, 1, 5}, {0, 0, 2, 5}));
    EXPECT_TRUE(meets({1, 0, 1, 5}, {0, 0, 2, 5}));
    EXPECT_FALSE(overlaps({30, 0, 10, 10}, {0, 0, 100, 100})) << "an inverted box overlaps nothing";
    const double inf = std::numeric_limits<double>::infinity();
    const double r = std::sqrt(0.5);
    struct Matrix {
        std::vector<double> m;
        bool aligned;
    };
    // Aligned means exactly six finite numbers with either the diagonal or the off-diagonal pair
    // zero and the other pair usable; a negative zero counts as zero. The entries 1e-200 are not
    // zero themselves, but their product of 1e-400 is below what a double can hold and becomes 0,
    // so the matrix is refused like a collapsed one.
    for (const auto& [m, aligned] : std::vector<Matrix>{{{1, 0, 0, 1, 0, 0}, true},
                                                        {{0, 1, -1, 0, 0, 0}, true},
                                                        {{-1, 0, 0, 1, 0, 0}, true},
                                                        {{2, 0, 0, -3, 5, 7}, true},
                                                        {{-0.0, 1, 1, 0, 0, 0}, true},
                                                        {{r, r, -r, r, 0, 0}, false},
                                                        {{0, 0, 0, 1, 0, 0}, false},
                                                        {{1, 0, 0, 1, 0}, false},
                                                        {{1, 0, 0, 1, 0, 0, 0}, false},
                                                        {{1, 0, 0, 1, inf, 0}, false},
                                                        {{1, 0, 0, 1, std::nan(""), 0}, false},
                                                        {{1e-200, 0, 0, 1e-200, 0, 0}, false},
                                                        {{1, 0, 0.5, 1, 0, 0}, false}}) {
        EXPECT_EQ(axis_aligned(m), aligned) << m[0] << " " << m[1] << " " << m[2] << " " << m[3];
    }
    using namespace leafmill::pdf;
    const PdfSpan span("s", PdfSourceLocator(0, 1), U"x", 0, 1, BBox(0, 10, 5, 20), std::nullopt, std::nullopt,
                       std::nullopt, std::nullopt, {}, "native_text");
    // The centre is the vertical one: (10 + 20) / 2 = 15, not the 2.5 of the horizontal extent.
    EXPECT_EQ(centre(span), 15.0);
    const PdfSpan boxless("s", PdfSourceLocator(0, 1), U"x", 0, 1, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt, {}, "native_text");
    // Asking for the centre of a span without a box breaks a precondition, so it throws and does
    // not return a default.
    EXPECT_THROW(centre(boxless), std::logic_error);
}

TEST(AcceptanceViews, ValueEquality) {
    const auto node = [](std::int64_t id) { return std::make_shared<const StructureNode>(id, 1, "P", id, Strings{}); };
    const auto ref = std::make_shared<const StructureReference>(3, std::nullopt, 0, 7, 7, 0);
    const auto a = AuditView::of({node(7), node(3)}, {ref});
    // The order maps a node id to its place in the given list, so id 7 gets 0 although 3 is the
    // smaller number.
    EXPECT_EQ(a.node_order, (std::map<std::int64_t, std::int64_t>{{7, 0}, {3, 1}}));
    EXPECT_EQ(a, AuditView::of({node(7), node(3)}, {std::make_shared<const StructureReference>(*ref)}))
        << "equal records held apart still make equal views";
    // The same two nodes in the other order make a different view: position is part of the value.
    EXPECT_FALSE(a == AuditView::of({node(3), node(7)}, {ref}));
    EXPECT_FALSE(a == AuditView::of({node(7), node(3)}, {}));
}

TEST(AcceptanceChecks, SpanMapping) {
    const auto stage = [](Evaluation& e) { e.mapping_and_partition(); };
    // Two paragraphs on one line: "ab" of 10, "cd" of 11, "ef" of 10.
    const auto two = [] {
        Scene s;
        for (int i = 0; i < 6; ++i) s.glyphs.push_back(glyph(i, 100 + 6 * i));
        // One line with three spans of two glyphs each. In `lines` the outer level is the line,
        // the next the span, and the innermost the glyph ordinals.
        s.lines = {{{{0, 1}}, {{2, 3}}, {{4, 5}}}};
        // Run ends are exclusive, so the three runs cover glyphs 0 to 5 without a gap. Paragraph
        // 10 comes back after 11, which makes the unchanged scene a finding and not a sound one.
        s.runs = {{0, 2, 10}, {2, 4, 11, {}, 0, 1}, {4, 6, 10, {}, 0, 2}};
        return s;
    };
    // The page's count of unmapped glyphs is enough for the reason even if no glyph shows it. In
    // the next row the bytes EF BF BD are U+FFFD in UTF-8, which must be found inside a longer
    // text as well.
    walk({{"sound", [](Scene&) {}, {}},
          {"page counts unmapped glyphs", [](Scene& s) { s.unmapped = 3; }, {"unmapped_glyph"}},
          {"a replacement character", [](Scene& s) { s.glyphs[1].text = "a\xEF\xBF\xBD"; }, {"unmapped_glyph"}},
          {"owned letters with an unowned space",
           [](Scene& s) {
               // The first span holds owned glyphs 0 and 1 together with the unowned space 2. The
               // mixed span is the sole reason: the space does not bring ownership_incomplete with
               // it.
               s.lines = {{{{0, 1, 2}}, {{3}}}};
               s.runs = {{0, 2, 10}, {2, 3, std::nullopt, {"untagged"}, 0, std::nullopt}, {3, 4, 10}};
           },
           {"mixed_owner_span"}},
          {"owned line beside an artifact",
           [](Scene& s) { s.runs = {{0, 3, 10}, {3, 4, std::nullopt, {"artifact", "untagged"}, 0, std::nullopt}}; },
           {"mixed_artifact_line"}},
          {"owned line beside unclassified glyphs only",
           [](Scene& s) { s.runs = {{0, 3, 10}, {3, 4, std::nullopt, {"untagged"}, 0, std::nullopt}}; },
           {"ownership_incomplete"}},
          {"a separator inside one paragraph",
           [](Scene& s) { s.lines = {{{{0, 1}}, {{}, "layout_separator", " "}, {{2}}, {{3}}}}; },
           {"layout_separator_in_paragraph"}},
          {"a separator after a native span without glyphs",
           [](Scene& s) { s.lines = {{{{}, "native_text", ""}, {{}, "layout_separator", " "}, {{0, 1, 2, 3}}}}; },
           {"layout_separator_in_paragraph"}},
          {"a separator between an artifact and a paragraph",
           [](Scene& s) {
               // The separator follows artifact glyphs and comes before a glyph of paragraph 10.
               // Its two sides have different owners, so it does not lie inside a paragraph.
               s.lines = {{{{0, 1, 2}}}, {{{}, "layout_separator", " "}, {{3}}}};
               s.runs = {{0, 3, std::nullopt, {"artifact", "untagged"}, 0, std::nullopt}, {3, 4, 10}};
           },
           {}}},
         stage);
    // With paragraphs A B A the first one is resumed after another has begun, which is refused
    // even though each span has a single owner. Runs 0 to 4 and 4 to 6 show that two whole
    // paragraphs on one line are fine.
    walk({{"paragraphs A B A", [](Scene&) {}, {"mixed_owner_span"}},
          {"paragraphs A A B", [](Scene& s) { s.runs = {{0, 4, 10}, {4, 6, 11, {}, 0, 1}}; }, {}},
          {"a span over two paragraphs", [](Scene& s) { s.lines = {{{{0, 1, 2, 3}}, {{4, 5}}}}; },
           {"mixed_owner_span"}},
          {"a separator between two paragraphs",
           [](Scene& s) {
               // Paragraph 10 ends at glyph 1 and 11 starts at glyph 2, right where the separator
               // stands, so the same kind of span that is refused inside a paragraph passes here.
               s.runs = {{0, 2, 10}, {2, 6, 11, {}, 0, 1}};
               s.lines = {{{{0, 1}}, {{}, "layout_separator", " "}, {{2, 3, 4, 5}}}};
           },
           {}}},
         stage, two);
}

TEST(AcceptanceChecks, ReadingOrderMarksAndDirection) {
    const auto stage = [](Evaluation& e) { e.rows_order_footprints(); };
    // Two rows of one paragraph: "ab" on 700, "cd" on 680.
    const auto rows = [] {
        Scene s;
        // Both rows start at x 100, so the pen goes back by 6 between glyph 1 and glyph 2. That is
        // allowed because the second row is lower.
        s.glyphs = {glyph(0, 100), glyph(1, 106), on_row(glyph(2, 100), 680), on_row(glyph(3, 106), 680)};
        s.lines = {{{{0, 1}}}, {{{2, 3}}}};
        s.runs = {{0, 4, 10}};
        return s;
    };
    // Pens are read from matrix[4]. Glyph 0 stands at 100, so moving glyph 1 to 99 is a step back
    // and a conflict, while 100 is not: the pen may stand still but not retreat.
    walk({{"two rows downwards", [](Scene&) {}, {}},
          {"second row above the first",
           [](Scene& s) {
               // Page y grows upwards, so 720 lies above the first row at 700 and the paragraph
               // would be read from bottom to top.
               s.glyphs[2] = on_row(s.glyphs[2], 720);
               s.glyphs[3] = on_row(s.glyphs[3], 720);
           },
           {"reading_order_conflict"}},
          {"second row centred on the first but too tall to share it",
           [](Scene& s) {
               // The pens at 300 and 306 lie to the right of the first row's, so sharing a row
               // would cause no conflict. The conflict shows that the glyphs were taken as a new
               // row that does not lie lower.
               s.glyphs[2] = on_row(glyph(2, 300), 700);
               s.glyphs[3] = on_row(glyph(3, 306), 700);
               // Taking 6.5 off the bottom and adding it to the top leaves the centre where it was
               // and adds 13 to the height, so the height alone decides that the row is not
               // shared.
               s.glyphs[2].bbox[1] -= 6.5;
               s.glyphs[2].bbox[3] += 6.5;
           },
           {"reading_order_conflict"}},
          {"pen moving back inside a row", [](Scene& s) { s.glyphs[1].matrix[4] = 99; }, {"reading_order_conflict"}},
          {"equal pens", [](Scene& s) { s.glyphs[1].matrix[4] = 100; }, {}},
          {"first glyph of a row is not compared with the row before",
           [](Scene& s) { s.glyphs[2].matrix[4] = 0; }, {}},
          {"sheared", [](Scene& s) { s.glyphs[0].matrix = {1, 0, 0.2, 1, 100, 700}; }, {"sheared_glyph"}},
          {"mirrored", [](Scene& s) { s.glyphs[0].matrix = {-1, 0, 0, 1, 100, 700}; }, {"unsupported_direction"}},
          {"upside down", [](Scene& s) { s.glyphs[0].matrix = {1, 0, 0, -1, 100, 700}; }, {"unsupported_direction"}},
          {"turned a little", [](Scene& s) { s.glyphs[0].matrix = {1, 0.01, 0, 1, 100, 700}; },
           {"unsupported_direction"}},
          {"vertical writing", [](Scene& s) { s.glyphs[0].wmode = 1; }, {"unsupported_direction"}},
          {"turned and sheared", [](Scene& s) { s.glyphs[0].matrix = {0.9, 0.1, 0.2, 1, 100, 700}; },
           {"unsupported_direction", "sheared_glyph"}},
          {"an artifact is never direction-tested",
           [](Scene& s) {
               // Glyph 0 becomes an artifact in a span of its own. Its matrix is both mirrored and
               // sheared, each of which earns a reason in the rows above when the glyph has an
               // owner.
               s.runs = {{0, 1, std::nullopt, {"artifact"}, 0, std::nullopt}, {1, 4, 10}};
               s.lines = {{{{0}}, {{1}}}, {{{2, 3}}}};
               s.glyphs[0].matrix = {-1, 0, 0.5, 1, 100, 700};
           },
           {}}},
         stage, rows);

    // A base glyph 10..20 and a combining mark after it; tolerance 1.0 (a tenth of its height).
    const auto marked = [](double x0, double x1) {
        Scene s;
        Glyph base = glyph(0, 10, 10);
        base.bbox = {10, 0, 20, 10};
        Glyph m = glyph(1, x0, x1 - x0, "\xCC\x81");
        m.bbox = {x0, 0, x1, 10};
        m.matrix[4] = 10;  // a mark's pen never moves the row's
        s.glyphs = {base, m};
        s.lines = {{{{0, 1}}}};
        s.runs = {{0, 2, 10}};
        return s;
    };
    struct Mark {
        double x0, x1;
        bool attached;
    };
    // The base ends at 20, so the gaps are 0.5, 1.5 and exactly 1.0. The last one is attached: the
    // tolerance includes its limit.
    for (const auto& [x0, x1, attached] : std::vector<Mark>{{20.5, 22, true}, {21.5, 23, false}, {21, 23, true}}) {
        SCOPED_TRACE(x0);
        Scene s = marked(x0, x1);
        // The maps are copied out inside the stage, because `after` returns just the reasons and
        // the clusters are wanted as well.
        std::unordered_map<std::int64_t, std::int64_t> clusters, indexes;
        const auto reasons = s.after([&](Evaluation& e) {
            e.rows_order_footprints();
            clusters = e.cluster;
            indexes = e.cluster_index;
        });
        EXPECT_EQ(reasons.count("detached_mark"), attached ? 0u : 1u);
        // An attached mark joins the cluster of its base, glyph 0. A detached one keeps its own
        // ordinal, 1, as its cluster.
        EXPECT_EQ(clusters.at(1), attached ? 0 : 1);
        EXPECT_FALSE(indexes.count(1)) << "marks get no cluster index";
        EXPECT_EQ(indexes.at(0), 0);
    }
    // A unit that begins with a mark has no base for it.
    Scene lead;
    // The mark comes first in the unit, and its box 10 to 12 lies inside the base's 10 to 20.
    // Attachment looks back to an earlier glyph, so the later base does not help, and the common
    // area is then reported too.
    Glyph m = glyph(0, 10, 2, "\xCC\x81");
    m.bbox = {10, 0, 12, 10};
    Glyph base = glyph(1, 10, 10);
    base.bbox = {10, 0, 20, 10};
    lead.glyphs = {m, base};
    lead.lines = {{{{0, 1}}}};
    lead.runs = {{0, 2, 10}};
    EXPECT_EQ(lead.after(stage), (Reasons{"detached_mark", "glyph_overlap"})) << "a detached mark has no cluster";
}

TEST(AcceptanceChecks, UnitsFollowEachOther) {
    const auto stage = [](Evaluation& e) { e.rows_order_footprints(); };
    // Paragraph 10 "ab" then paragraph 11 "cd", both on row 700.
    const auto units = [] {
        Scene s;
        // Paragraph 10 has its pens at 290 and 300, and paragraph 11 goes on at 310, so the
        // unchanged scene reads from left to right.
        s.glyphs = {glyph(0, 290), glyph(1, 300), glyph(2, 310), glyph(3, 316)};
        s.lines = {{{{0, 1}}, {{2, 3}}}};
        s.runs = {{0, 2, 10}, {2, 4, 11, {}, 0, 1}};
        return s;
    };
    walk({{"further along the row", [](Scene&) {}, {}},
          {"the next unit starts before the last span's first pen",
           [](Scene& s) {
               // Paragraph 11 now begins at 270, left of 290, where the last span of paragraph 10
               // starts. Both are still on row 700, so the second unit would have to be read
               // before the first.
               s.glyphs[2] = glyph(2, 270);
               s.glyphs[3] = glyph(3, 276);
               s.lines = {{{{0, 1}}}, {{{2, 3}}}};
           },
           {"reading_order_conflict"}},
          {"the next unit on a lower row", [](Scene& s) {
               // On a lower row the horizontal place does not matter: pen 0 is far left of 290 and
               // still gives no conflict.
               s.glyphs[2] = on_row(glyph(2, 0), 600);
               s.glyphs[3] = on_row(glyph(3, 6), 600);
           }, {}},
          {"the next unit on a higher row", [](Scene& s) {
               // The pens are those of the row above; just the height differs. Row 720 lies over
               // 700, so the unit that comes later in order stands higher on the page.
               s.glyphs[2] = on_row(glyph(2, 0), 720);
               s.glyphs[3] = on_row(glyph(3, 6), 720);
           }, {"reading_order_conflict"}}},
         stage, units);
}

TEST(AcceptanceChecks, Footprints) {
    const auto stage = [](Evaluation& e) { e.rows_order_footprints(); };
    // Two neighbouring glyphs of one row; the earlier box is (0, 0, 10, 10), pen 0.
    const auto pair = [](double x, double pen) {
        Scene s;
        Glyph a = glyph(0, 0, 10);
        a.bbox = {0, 0, 10, 10};
        // The pen is set apart from the box, so that a case can vary the depth of the overlap and
        // the advance independently.
        a.matrix = {12, 0, 0, 12, 0, 0};
        Glyph b = glyph(1, x, 10, "b");
        b.bbox = {x, 0, x + 10, 10};
        b.matrix = {12, 0, 0, 12, pen, 0};
        s.glyphs = {a, b};
        s.lines = {{{{0, 1}}}};
        s.runs = {{0, 2, 10}};
        return s;
    };
    struct Case {
        const char* name;
        double x, pen;
        Reasons reasons;
    };
    // Overlap depth and pen advance are both tested. Boxes 9.5 apart share a strip of 0.5 and
    // pass, 8.5 leaves 1.5 and fails. The same strip of 0.5 fails when the pen has moved on by
    // just 4, as it would for a letter printed again over itself. At 10 the boxes touch without a
    // common area.
    for (const auto& c : std::vector<Case>{{"tight spacing", 9.5, 9.5, {}},
                                           {"too deep", 8.5, 8.5, {"overprint"}},
                                           {"too little advance", 9.5, 4.0, {"overprint"}},
                                           {"only touching", 10, 10, {}}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pair(c.x, c.pen).after(stage), c.reasons);
    }
    // The scene here is the tight pair that has just passed, with a strip of 0.5. It is excused
    // between neighbours of one paragraph; the rows below change who owns the second glyph and the
    // excuse no longer holds.
    walk({{"zero-width neighbour",
           [](Scene& s) {
               // The box runs from 9.5 to 9.5, inside the first glyph's 0 to 10. Without width
               // there is no common area, hence nothing to report.
               s.glyphs[1].bbox = {9.5, 0, 9.5, 10};
               s.glyphs[0].bbox = {0, 0, 10, 10};
           },
           {}},
          {"another paragraph", [](Scene& s) {
               s.runs = {{0, 1, 10}, {1, 2, 11, {}, 0, 1}};
               s.lines = {{{{0}}, {{1}}}};
           }, {"paragraph_collision"}},
          {"an artifact", [](Scene& s) {
               s.runs = {{0, 1, 10}, {1, 2, std::nullopt, {"artifact"}, 0, std::nullopt}};
               s.lines = {{{{0}}}, {{{1}}}};
           }, {"artifact_collision"}},
          {"two artifacts", [](Scene& s) { s.runs = {{0, 2, std::nullopt, {"artifact"}, 0, std::nullopt}}; }, {}},
          {"an unclassified glyph", [](Scene& s) {
               // The overlap with an unclassified glyph adds no collision of its own; the missing
               // owner is already a reason to refuse the page.
               s.runs = {{0, 1, 10}, {1, 2, std::nullopt, {"untagged"}, 0, std::nullopt}};
               s.lines = {{{{0}}}, {{{1}}}};
           }, {"ownership_incomplete"}}},
         stage, [&] { return pair(9.5, 9.5); });

    // Clusters two apart overlap: three glyphs where the third reaches back over the first.
    Scene far;
    far.glyphs = {glyph(0, 0, 10), glyph(1, 10, 10), glyph(2, 20, 10)};
    for (auto& g : far.glyphs) g.bbox = {g.matrix[4], 0, g.matrix[4] + 10, 10};
    // The third box now runs from 5 to 30 and shares 5 to 10 with the first, two clusters back. It
    // covers its direct neighbour as well, so the test asks for this one reason and not for the
    // exact set.
    far.glyphs[2].bbox[0] = 5;
    far.lines = {{{{0, 1, 2}}}};
    far.runs = {{0, 3, 10}};
    EXPECT_TRUE(far.after(stage).count("glyph_overlap"));
    // The same two glyphs of one paragraph on different rows of a unit.
    Scene rows;
    // Moving the second glyph down by 5 leaves the two boxes overlapping. They belong to the same
    // paragraph and follow each other, but the excuse for neighbours does not reach from one row
    // to the next.
    rows.glyphs = {glyph(0, 0, 10), on_row(glyph(1, 0, 10), 695)};
    rows.lines = {{{{0}}}, {{{1}}}};
    rows.runs = {{0, 2, 10}};
    EXPECT_TRUE(rows.after(stage).count("glyph_overlap"));
}

TEST(AcceptanceChecks, FootprintGridLimit) {
    // Each glyph covers 100 x 10 cells; the page may fill exactly GRID_CELLS.
    const auto big = [](int count) {
        Scene s;
        for (int i = 0; i < count; ++i) {
            Glyph g = glyph(i, i * 2400.0, 2400);
            // Cells are 24 units wide. A box from 0 to 2399 ends in cell 99 and one from 0 to 239
            // in cell 9, giving 100 x 10 = 1000 cells. An edge at 2400 would already lie in the
            // next cell.
            g.bbox = {i * 2400.0, 0, i * 2400.0 + 2399, 239};
            s.glyphs.push_back(g);
        }
        s.lines = {{}};
        for (int i = 0; i < count; ++i) s.lines[0].push_back({{i}});
        s.runs = {{0, count, 10}};
        return s;
    };
    // 500 glyphs of 1000 cells fill 500000, which is still allowed. One more glyph goes over the
    // limit and throws Exhausted, which is what evaluate turns into a stopped record.
    EXPECT_NO_THROW(big(500).after([](Evaluation& e) { e.footprints(); }));
    EXPECT_THROW(big(501).after([](Evaluation& e) { e.footprints(); }), Exhausted);
    // Cells: 23.9 .. 24.1 crosses one boundary; -1 .. 1 crosses on both axes;
    // an inverted box fills none but costs one step.
    struct Cells {
        std::vector<double> box;
        std::int64_t steps;
    };
    // The first box lies in cells 0 and 1 across and 0 upwards, so 2. The second lies in cells -1
    // and 0 on both axes, so 4; rounding towards zero instead of down would put it all in cell 0
    // and count 1.
    for (const auto& [box, steps] : std::vector<Cells>{{{23.9, 0, 24.1, 10}, 2}, {{-1, -1, 1, 1}, 4},
                                                        {{30, 0, 10, 10}, 1}}) {
        Scene s;
        Glyph g = glyph(0, 0);
        g.bbox = box;
        s.glyphs = {g};
        s.runs = {{0, 1, 10}};
        std::int64_t before = 0;
        s.after([&](Evaluation& e) {
            // The step count is taken inside the stage, just before footprints, so that steps
            // spent earlier are left out of the difference.
            before = e.steps;
            e.footprints();
        });
        EXPECT_EQ(s.steps - before, steps) << box[0];
    }
}

TEST(AcceptanceChecks, Visibility) {
    const auto stage = [](Evaluation& e) { e.visibility(); };
    // The glyph's left edge is at 100. A clip edge at 99.9999 is too close and one at 99.999 is
    // enough, so the clip has to clear the glyph by a tolerance; merely containing the box does
    // not prove it visible.
    walk({{"proven", [](Scene&) {}, {}},
          {"stroked", [](Scene& s) { s.glyphs[0].render = 1; }, {"render_mode"}},
          {"invisible without facts",
           [](Scene& s) {
               // Without graphics facts the clip and the fill are not judged: graphics_unknown
               // stands for both, and the render mode is reported beside it.
               s.glyphs[0].render = 3;
               s.glyphs[0].graphics.reset();
           },
           {"render_mode", "graphics_unknown"}},
          {"pending clip", [](Scene& s) { s.glyphs[0].graphics->pending_clip = true; }, {"graphics_unknown"}},
          {"state not modelled", [](Scene& s) { s.glyphs[1].graphics->known = false; }, {"graphics_unknown"}},
          {"clip edge on the glyph", [](Scene& s) { s.glyphs[0].graphics->clip = {100, 0, 612, 792}; },
           {"clip_not_proven"}},
          {"clip edge a hair from the glyph", [](Scene& s) { s.glyphs[0].graphics->clip = {99.9999, 0, 612, 792}; },
           {"clip_not_proven"}},
          {"clip with room to spare", [](Scene& s) { s.glyphs[0].graphics->clip = {99.999, 0, 612, 792}; }, {}},
          {"empty clip",
           [](Scene& s) {
               // An empty clip has no rectangle, so its numbers are removed too. It costs the
               // proof of the fill as well as that of the clip.
               s.glyphs[0].graphics->clip_kind = "empty";
               s.glyphs[0].graphics->clip.clear();
           },
           {"clip_not_proven", "fill_not_proven"}},
          {"a rectangle without four numbers", [](Scene& s) { s.glyphs[0].graphics->clip = {0, 0, 612}; },
           {"clip_not_proven"}},
          {"white text", [](Scene& s) { s.glyphs[0].graphics->fill = {"gray", {1.0}}; }, {"fill_not_proven"}},
          {"a white space is no body glyph", [](Scene& s) { s.glyphs[2].graphics.reset(); }, {}}},
         stage);
    // Small numbers: the floor of 1e-05 is the tolerance.
    const auto small = [](double left) {
        // The box and the clip stay within 0 to 30, where a tolerance that grows with the
        // coordinates would be smaller than its floor. A gap of 1.1e-05 passes here, although
        // 1e-04 failed on the full-size page above.
        Scene s;
        Glyph g = glyph(0, 1);
        g.bbox = {1, 1, 2, 2};
        g.graphics = proven();
        g.graphics->clip = {left, 0, 30, 30};
        s.glyphs = {g};
        s.lines = {{{{0}}}};
        s.runs = {{0, 1, 10}};
        return s.after([](Evaluation& e) { e.visibility(); });
    };
    EXPECT_EQ(small(1 - 1.1e-05), Reasons{});
    EXPECT_EQ(small(1 - 0.9e-05), Reasons{"clip_not_proven"});
}

Position op_event(std::int64_t op, std::vector<double> params = {0, 0, 0, 0, 0, 0},
                  std::vector<double> ctm = {1, 0, 0, 1, 0, 0}) {
    Position p = event(op);
    // A rectangle gives four numbers and other events none, so the list is filled up with zeros to
    // six.
    params.resize(6, 0.0);
    p.params = params;
    p.ctm = ctm;
    return p;
}

TEST(AcceptanceChecks, PageOperationsAndPaint) {
    // The two stages run in this order on the same evaluation, so a row's reasons come from both
    // of them.
    const auto stage = [](Evaluation& e) {
        e.page_operations();
        e.paint();
    };
    // The body boxes run from x 100 to 121 and y 697 to 709.
    const auto rect = [](double x, double y, double w, double h, std::vector<double> ctm = {1, 0, 0, 1, 0, 0}) {
        // The width may be negative: x 99.3 with width -50 covers 49.3 to 99.3. The right edge is
        // then 0.7 from the text at 100, inside the margin, so the corners have to be put in order
        // before they are compared.
        return op_event(29, {x, y, w, h}, std::move(ctm));
    };
    // A turn by 30 degrees keeps neither axis, so the extent of a rectangle under it is not taken
    // as known, however far away it is drawn.
    const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6);
    // The margin around painted boxes lies between 0.705 and 0.71: a right edge at 99.295 is too
    // near to the text at 100, one at 99.29 is not. Rectangles span y 697 to 707 in these rows, so
    // the horizontal gap alone decides.
    walk({{"nothing painted", [](Scene&) {}, {}},
          {"an image and vector paint", [](Scene& s) { s.blockers = {"image_on_page", "vector_paint_on_page"}; },
           {"page_operation_blocked"}},
          {"vector paint alone", [](Scene& s) { s.blockers = {"vector_paint_on_page"}; }, {}},
          {"line width set but nothing painted",
           [](Scene& s) {
               // Both sources of a line width are present, the operation and the resource, but
               // neither is a finding until something is painted. The later rows add a paint event
               // and get their reasons.
               s.events = {op_event(40)};
               s.resources = {graphics_state::Resource{0, 0, "G", std::nullopt, {}, {}, {"LW"}}};
           },
           {}},
          {"a rectangle far away", [&](Scene& s) { s.events = {rect(0, 0, 50, 50), op_event(39)}; }, {}},
          {"a rectangle 0.705 left of a glyph",
           [&](Scene& s) { s.events = {rect(0, 697, 99.295, 10), op_event(39)}; }, {"paint_not_separated"}},
          {"a rectangle 0.71 left of a glyph",
           [&](Scene& s) { s.events = {rect(0, 697, 99.29, 10), op_event(39)}; }, {}},
          {"a background behind the text",
           [&](Scene& s) { s.events = {rect(0, 0, 612, 792), op_event(39)}; }, {"paint_not_separated"}},
          {"a negative width", [&](Scene& s) { s.events = {rect(99.3, 697, -50, 10), op_event(39)}; },
           {"paint_not_separated"}},
          {"a line", [](Scene& s) { s.events = {op_event(30), op_event(31), op_event(39)}; },
           {"paint_extent_unknown"}},
          {"a closed rectangle", [&](Scene& s) { s.events = {rect(0, 0, 5, 5), op_event(35), op_event(39)}; },
           {"paint_extent_unknown"}},
          {"painting an ended path", [&](Scene& s) { s.events = {rect(0, 0, 5, 5), op_event(38), op_event(39)}; },
           {"paint_extent_unknown"}},
          {"a clip rectangle", [&](Scene& s) { s.events = {rect(100, 697, 5, 5), op_event(36), op_event(38)}; }, {}},
          {"a rotated rectangle",
           [&](Scene& s) { s.events = {rect(0, 0, 5, 5, {c30, s30, -s30, c30, 0, 0}), op_event(39)}; },
           {"paint_extent_unknown"}},
          {"painted under a rotation",
           [&](Scene& s) { s.events = {rect(0, 0, 5, 5), op_event(39, {}, {c30, s30, -s30, c30, 0, 0})}; },
           {"paint_extent_unknown"}},
          {"a line width anywhere", [&](Scene& s) { s.events = {rect(0, 0, 5, 5), op_event(39), op_event(40)}; },
           {"line_width_unknown"}},
          {"a stroke-setting resource",
           [&](Scene& s) {
               s.events = {rect(0, 0, 5, 5), op_event(39)};
               s.resources = {graphics_state::Resource{0, 0, "G", std::nullopt, {}, {}, {"LW"}}};
           },
           {"stroke_state_unknown"}},
          {"a resource with unknown entries",
           [&](Scene& s) {
               // An entry that is not understood might change the stroke, so it is treated like
               // one that is known to set it.
               s.events = {rect(0, 0, 5, 5), op_event(39)};
               s.resources = {graphics_state::Resource{0, 0, "G", std::nullopt, {}, {"TR"}, {}}};
           },
           {"stroke_state_unknown"}}},
         stage);
    // A scaled painting transformation grows the margin with it.
    Scene scaled = Scene::plain();
    // The right edge is at 98.7, a gap of 1.3 to the text. The unscaled margin would let it pass,
    // but a scale of 2 raises the margin to between 1.41 and 1.42.
    scaled.events = {rect(0, 697, 98.7, 10), op_event(39, {}, {2, 0, 0, 2, 0, 0})};
    EXPECT_EQ(scaled.after(stage), Reasons{"paint_not_separated"});
    // Both rectangles of one path are tested, one step for each box tested.
    Scene both = Scene::plain();
    // Each rectangle covers the whole page, so it already meets the first body box and needs no
    // further ones. A search that went on through all the body boxes would spend more than one
    // step for each rectangle.
    both.events = {rect(0, 0, 612, 792), rect(0, 0, 612, 792), op_event(39)};
    std::int64_t before = 0;
    EXPECT_EQ(both.after([&](Evaluation& e) {
        before = e.steps;
        e.paint();
    }),
              Reasons{"paint_not_separated"});
    EXPECT_EQ(both.steps - before, 3 + 2) << "three events, then the first box meets for each rectangle";
}

TEST(AcceptanceEvaluate, Records) {
    // A sound page is accepted, with its ranges and counts.
    Scene plain = Scene::plain();
    plain.events = {op_event(39, {}, {1, 0, 0, 1, 0, 0})};
    // The rectangle goes in front of the paint event, since a path has to exist before it is
    // painted. It covers 0 to 5 and is far from the text.
    plain.events.insert(plain.events.begin(), op_event(29, {0, 0, 5, 5}));
    const auto accepted = plain.evaluate();
    EXPECT_EQ(accepted->verdict, "accepted");
    EXPECT_EQ(accepted->checks, "complete");
    EXPECT_EQ(accepted->p_owned_ranges, (Ranges{{0, 4}}));
    // Four glyphs but three body glyphs, because the space is not one. The 1 is the single paint
    // event; the rectangle is not counted with it.
    EXPECT_EQ(*accepted->counts, AcceptanceCounts(4, 3, 0, 0, 0, 1, 0));
    EXPECT_EQ(accepted->source_digest, "");
    EXPECT_EQ(accepted->policy, POLICY);

    // Without glyphs: nothing after the span mapping runs, annotations are counted only.
    Scene empty;
    // The annotation without a box would give annotation_unknown on a page with glyphs, as in the
    // next scene. Here there is no text it could cover, so both are counted and the page is
    // accepted.
    empty.annotations = {std::nullopt, Box{0, 0, 1, 1}};
    empty.events = {op_event(39), op_event(39), op_event(7)};
    const auto bare = empty.evaluate();
    EXPECT_EQ(bare->verdict, "accepted");
    EXPECT_EQ(*bare->counts, AcceptanceCounts(0, 0, 0, 0, 0, 2, 2));

    // Reasons come out in rank order whatever finds them first.
    Scene many = Scene::plain();
    many.glyphs[0].render = 1;
    many.annotations = {std::nullopt};
    // The first run carries a form number of 1 and gives form_scope; the second has no owner and
    // gives ownership_incomplete. With the render mode and the annotation there are four findings
    // from different stages.
    many.runs = {{0, 3, 10, {}, 1}, {3, 4, std::nullopt, {"untagged"}, 0, std::nullopt}};
    const auto rejected = many.evaluate();
    EXPECT_EQ(rejected->verdict, "rejected");
    EXPECT_EQ(rejected->reasons,
              (Strings{"ownership_incomplete", "form_scope", "render_mode", "annotation_unknown"}));
    EXPECT_EQ(rejected->unclassified_ranges, (Ranges{{3, 4}}));

    // The budget spent inside the partition: nothing but the stop is recorded.
    // 1000 glyphs under 4001 runs that each cover them all need 4001000 steps.
    Scene spent;
    for (int i = 0; i < 1000; ++i) spent.glyphs.push_back(glyph(i, i));
    spent.runs.assign(4001, RunSpec{0, 1000, 10});
    // The annotation and the paint event are there to show that they leave no trace: the counts
    // stay at their defaults because the partition was never finished.
    spent.annotations = {std::nullopt};
    spent.events = {op_event(39)};
    std::int64_t calls = 0;
    spent.check = [&] { ++calls; };
    const auto stopped = spent.evaluate();
    EXPECT_EQ(stopped->partition, "incomplete");
    EXPECT_EQ(stopped->checks, "stopped");
    EXPECT_EQ(stopped->reasons, Strings{"budget_exhausted"});
    EXPECT_TRUE(stopped->p_owned_ranges.empty());
    EXPECT_EQ(*stopped->counts, AcceptanceCounts());
    EXPECT_EQ(calls, PAGE_STEPS + 1) << "the check runs for the step that fails too";

    // The budget spent in a later stage keeps the partition and earlier
    // reasons: an artifact glyph whose box would fill some four million grid
    // cells charges them as steps.
    Scene later = Scene::plain();
    later.runs = {{0, 3, 10}, {3, 4, std::nullopt, {"artifact"}, 0, std::nullopt}};
    later.lines = {{{{0, 1}}, {{2}}}, {{{3}}}};
    // The box spans 2001 cells on each axis, -2000 to 0 and 0 to 2000, which makes 4004001 cells.
    later.glyphs[3].bbox = {0, -48000, 48000, 0};
    // This reason is found before the footprints run out of budget, so it has to survive in the
    // record, with budget_exhausted after it.
    later.unmapped = 1;
    later.events.assign(100, op_event(39));
    const auto late = later.evaluate();
    EXPECT_EQ(late->partition, "complete");
    EXPECT_EQ(late->checks, "stopped");
    EXPECT_EQ(late->reasons, (Strings{"unmapped_glyph", "budget_exhausted"}));
    EXPECT_EQ(late->p_owned_ranges, (Ranges{{0, 3}}));
    EXPECT_EQ(late->artifact_ranges, (Ranges{{3, 4}}));
    // A finished partition is what separates this record from the one before: its ranges and
    // counts are kept although the checks stopped.
    EXPECT_EQ(late->counts->paint_events, 100);

    // A run past the page's glyphs is a broken invariant, not a finding.
    Scene broken = Scene::plain();
    // The run ends at 9 on a page with four glyphs. This is thrown to the caller, since a record
    // saying "rejected" would hide an error in the input's construction.
    broken.runs = {{0, 9, 10}};
    EXPECT_THROW(broken.evaluate(), std::logic_error);

    // What the check throws passes out: no record.
    Scene cancelled = Scene::plain();
    // Unlike Exhausted, which evaluate turns into a stopped record, another exception is passed on
    // unchanged, so a cancelled job leaves no half-made verdict behind.
    cancelled.check = [] { throw std::runtime_error("cancelled"); };
    EXPECT_THROW(cancelled.evaluate(), std::runtime_error);
}

}  // namespace
}  // namespace glyphyard::structure_acceptance
