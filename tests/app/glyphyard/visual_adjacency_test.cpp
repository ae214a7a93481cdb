/*
 * Checks how two neighbouring glyphs from different text objects are judged, and how those
 * judgements add up over a page. A Scene holds a pair that passes every test, and each case spoils
 * one property to see which status comes back. The audit tests then run the same inspection on the
 * overlaps of layout lines and compare counts, examples and the lines that would be settled if the
 * hypotheses held. Event positions tie the glyphs to the operator list, so both must be changed
 * together.
 */
#include "app/glyphyard/visual_adjacency.h"

#include <gtest/gtest.h>

#include <cmath>

#include "glyph_fixtures.h"

namespace glyphyard::visual_adjacency {
namespace {

using testing::event;
using testing::glyph;
using testing::show;

// a shown by the first text object, b by the second; `inner` between.
struct Scene {
    evidence::Glyph a = glyph(0, 100);
    evidence::Glyph b = glyph(1, 106);
    std::vector<evidence::Position> inner = {event(2), event(1, 1, 0)};
    // When false, inspect() leaves unset positions unset, so a case can test a glyph that has
    // none.
    bool positions = true;
    // Text object number of the second show. Setting it to 1 puts both glyphs into the same
    // object.
    std::int64_t b_object = 2;
    // Builds the page from the current fields. It widens a's box on each call, so a Scene is good
    // for one call only.
    Pair inspect() {
        a.bbox[2] = a.bbox[2] + 0.3;
        // Fills in a position only where the case has not set one. The show of a is event 0, and
        // the show of b follows the inner events: with two of them it is event 3.
        if (positions && !a.position_event) a.position_event = 0;
        if (positions && !b.position_event) b.position_event = static_cast<std::int64_t>(inner.size()) + 1;
        std::vector<evidence::Position> events = {show(7, 0, 1, 100, 106)};
        events.insert(events.end(), inner.begin(), inner.end());
        events.push_back(show(8, 1, 1, 106, 112, b_object));
        // The glyphs are taken from the page and not from the members, so that the inspection sees
        // the objects that belong to the page.
        const evidence::Page page = testing::page_of({a, b}, events);
        return visual_adjacency::inspect(page, page.glyphs[0], page.glyphs[1]);
    }
};

TEST(Inspect, SeparatedHullsHypothesis) {
    Pair p = Scene().inspect();
    EXPECT_EQ(p.status, "separated_hulls_hypothesis");
    EXPECT_EQ(p.left, "g0");
    // b's hull starts at 106.6 and a's ends at 105.4, a gap of 1.2. The sum is written out because
    // the comparison is exact, and a literal 1.2 could differ in the last bits.
    EXPECT_EQ(p.hull_gap, (12 * 0.05 + 106) - (12 * 0.45 + 100));
    EXPECT_TRUE(p.within_existing_width_bound);
    EXPECT_EQ(p.intervening_ops, (std::vector<std::int64_t>{2, 1}));
    // Even the ideal pair carries these two, so a hypothesis never comes without blockers here.
    EXPECT_EQ(p.blockers, (std::vector<std::string>{"cross_object_ownership_unproven", "visibility_state_unproven"}));

    Scene s;
    // The four added events bring three further blockers, and the box change brings the last one.
    // The expected list also fixes their order.
    s.inner = {event(2), event(18), event(19), event(22), event(0), event(1, 1, 0)};
    s.a.bbox[2] -= 0.3;  // touching boxes: outside the width bound
    p = s.inspect();
    EXPECT_EQ(p.blockers, (std::vector<std::string>{"cross_object_ownership_unproven", "visibility_state_unproven",
                                                    "extgstate_between", "opaque_operator_between",
                                                    "graphics_stack_between", "existing_width_bound"}));
    EXPECT_FALSE(p.within_existing_width_bound);
}

// Each change breaks one property and leaves those checked earlier intact. Where a property must
// be wrong but equal, as with wmode or matrix[3], both glyphs are changed, or the comparison
// between them would fail first.
TEST(Inspect, FirstFailingCheckNamesTheStatus) {
    std::vector<std::pair<std::string, void (*)(Scene&)>> cases = {
        {"source_order", [](Scene& s) { s.b.ordinal = 2; }},
        {"different_source_state", [](Scene& s) { s.b.nominal_size = 11; }},
        {"non_fill_render", [](Scene& s) { s.a.wmode = s.b.wmode = 1; }},
        {"different_transform", [](Scene& s) { s.b.matrix[0] = 11; }},
        {"unsupported_direction", [](Scene& s) { s.a.matrix[3] = s.b.matrix[3] = -12; }},
        {"nonpositive_progress", [](Scene& s) { s.b.matrix[4] = 100; }},
        {"degenerate_geometry", [](Scene& s) { s.b.bbox[3] = s.b.bbox[1]; }},
        {"different_baseline", [](Scene& s) { s.b.matrix[5] = 700.01; }},
        {"insufficient_progress", [](Scene& s) { s.b.matrix[4] = 102; }},
        {"missing_positions", [](Scene& s) {
             // Only b has a position, which shows that one missing value is enough.
             s.positions = false;
             s.b.position_event = 3;
         }},
        {"event_distance", [](Scene& s) { s.a.position_event = 3; s.b.position_event = 0; }},
        {"same_text_object", [](Scene& s) {
             // With b in object 1 there is no switch of text object between the shows, so the
             // usual inner events are replaced by a single neutral one.
             s.inner = {event(13)};
             s.b_object = 1;
         }},
        {"outline_unavailable", [](Scene& s) { s.b.outline->status = "composite_control_hull"; }},
        {"different_program", [](Scene& s) { s.b.outline->program_sha256 = std::string(64, 'b'); }},
        {"invalid_outline", [](Scene& s) { s.b.outline->page_bounds[0] = std::nextafter(s.b.outline->page_bounds[0], 0.0); }},
        {"invalid_outline", [](Scene& s) { s.a.outline->mapping = "symbolic_cmap"; }},
        {"invalid_outline", [](Scene& s) { s.a.outline->em_bounds[1] = std::nan(""); }},
        {"hulls_not_separated", [](Scene& s) { s.a.outline = testing::hull(s.a.matrix, "control_hull", {0.05, -0.1, 0.55, 0.7}); }},
    };
    for (const auto& [status, change] : cases) {
        SCOPED_TRACE(status);
        Scene s;
        change(s);
        const Pair p = s.inspect();
        EXPECT_EQ(p.status, status);
        // In the last case a's hull is widened to 12 * 0.55 + 100, about 106.6, which is where b's
        // begins. That status comes from measuring the hulls, so its gap is left unchecked; the
        // others are settled without one.
        if (status != "hulls_not_separated") {
            EXPECT_FALSE(p.hull_gap);
        }
        EXPECT_TRUE(p.blockers.empty());
    }
}

TEST(Inspect, EventDistanceLimit) {
    Scene s;
    // 63 inner events put b at event 64, a distance of 64 from a, which is accepted. The 64 events
    // of the second scene make it 65.
    s.inner = std::vector<evidence::Position>(63, event(40));
    // The first and last events stay as in the default scene, so that the longer list still
    // changes from one text object to the next.
    s.inner.front() = event(2);
    s.inner.back() = event(1, 1, 0);
    EXPECT_EQ(s.inspect().status, "separated_hulls_hypothesis");
    Scene far;
    far.inner = std::vector<evidence::Position>(64, event(40));
    far.inner.front() = event(2);
    far.inner.back() = event(1, 1, 0);
    EXPECT_EQ(far.inspect().status, "event_distance");
}

}  // namespace
}  // namespace glyphyard::visual_adjacency

namespace glyphyard::visual_adjacency {
namespace {

// Two glyphs of two text objects whose hulls are apart within the width
// bound, and a third glyph without an outline.
evidence::Page audit_page() {
    evidence::Glyph a = testing::glyph(0, 100), b = testing::glyph(1, 106), c = testing::glyph(2, 120);
    a.bbox[2] += 0.3;
    // Positions are indexes into the event list below: the shows stand at 0, 3 and 4, with two
    // other events between the first two.
    a.position_event = 0;
    b.position_event = 3;
    c.position_event = 4;
    // Counted as "not_collected". It does not decide the pair b and c, which already fails for
    // sharing text object 2.
    c.outline.reset();
    return testing::page_of({a, b, c}, {testing::show(7, 0, 1, 100, 106), testing::event(2),
                                        testing::event(1, 1, 0), testing::show(8, 1, 1, 106, 112, 2),
                                        testing::show(7, 2, 1, 120, 126, 2)});
}

// Every line names all three glyphs whatever its overlaps are, so one counterfactual line adds
// three glyphs to the total.
layout_candidates::Line line(std::vector<std::string> reasons, std::vector<overlap_policy::Overlap> overlaps,
                             std::string status = "unresolved") {
    layout_candidates::Line l;
    l.glyph_ids = {"g0", "g1", "g2"};
    l.status = std::move(status);
    l.reasons = std::move(reasons);
    l.overlaps = std::move(overlaps);
    return l;
}

// Only overlaps with the basis "unresolved" are inspected; another basis marks the pair as
// settled.
overlap_policy::Overlap overlap(std::string left, std::string right, std::string basis = "unresolved") {
    overlap_policy::Overlap o;
    o.left = std::move(left);
    o.right = std::move(right);
    o.basis = std::move(basis);
    return o;
}

TEST(Audit, CountsAndCounterfactualLines) {
    const evidence::Page page = audit_page();
    layout_candidates::Layout layout;
    Audit empty = audit(page, layout);
    // Outlines are counted over the page's glyphs, so this is filled even when the layout has no
    // lines.
    EXPECT_EQ(empty.outline_status, (Counts{{"control_hull", 2}, {"not_collected", 1}}));
    EXPECT_TRUE(empty.pair_status.empty() && empty.blockers.empty() && empty.examples.empty());
    EXPECT_EQ(empty.counterfactual_lines, 0);

    layout.lines = {
        line({"overlap_unresolved", "overlap_unresolved"}, {overlap("g0", "g1")}),       // counterfactual
        line({"image_footprint", "overlap_unresolved"}, {overlap("g0", "g1")}),          // inspected only
        line({"overlap_unresolved"}, {overlap("g0", "g1", "position_chain_spacing")}),  // nothing unresolved
        line({"overlap_unresolved"}, {overlap("g0", "g1"), overlap("g1", "g2")}),       // one pair fails
    };
    int checks = 0;
    const Audit a = audit(page, layout, [&] { ++checks; });
    // Three glyphs on the page plus five overlaps over the four lines, the settled one among them.
    EXPECT_EQ(checks, 3 + 5);
    // The first, second and fourth lines each give one hypothesis, and the pair g1 and g2 gives
    // same_text_object. The width bound is a separate count beside the status, so the numbers add
    // up to more than the four pairs inspected.
    EXPECT_EQ(a.pair_status, (Counts{{"separated_hulls_hypothesis", 3}, {"within_existing_bound", 3},
                                     {"same_text_object", 1}}));
    EXPECT_EQ(a.blockers, (Counts{{"cross_object_ownership_unproven", 3}, {"visibility_state_unproven", 3}}));
    // Only the first line qualifies, its repeated reason doing no harm. The others have a further
    // reason, nothing unresolved, or a pair that fails.
    EXPECT_EQ(a.counterfactual_lines, 1);
    EXPECT_EQ(a.counterfactual_glyphs, 3);
    EXPECT_EQ(a.examples.size(), 3u);
    EXPECT_EQ(a.accepted_links, 0);

    // The ninth hypothesis is counted but not listed.
    layout.lines = {line({"overlap_unresolved"}, std::vector<overlap_policy::Overlap>(9, overlap("g0", "g1")))};
    const Audit nine = audit(page, layout);
    // The hypothesis count stands first in the list. It goes on to 9 while the examples stop at
    // their maximum.
    EXPECT_EQ(nine.pair_status.front().second, 9);
    EXPECT_EQ(nine.examples.size(), MAX_EXAMPLES);

    // g9 is not on the page. An unknown glyph id is an error that reaches the caller, not a pair
    // to skip.
    layout.lines = {line({"overlap_unresolved"}, {overlap("g0", "g9")})};
    EXPECT_THROW(audit(page, layout), std::out_of_range);
}

}  // namespace
}  // namespace glyphyard::visual_adjacency
