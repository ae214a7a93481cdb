/*
 * Checks the proofs that two neighbouring glyph runs were drawn one after the other, using
 * hand-built glyphs and a hand-built trace of text-positioning events. The earlier tests call the
 * internal steps one at a time: the event chain, the walk over spaces, the glyph and hull checks
 * and the gap between hulls. The later ones call the proofs that combine these steps for painted
 * runs, blank fragments, word spacing and overlaps within a run. Accepted cases sit beside close
 * variants that must be refused, and a refusal is an empty list, an empty optional or false.
 * Expected ids number the trace's events in order from zero.
 */
#include "app/glyphyard/font_transition.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/glyphyard/font_transition_internal.h"
#include "glyph_fixtures.h"

namespace glyphyard::font_transition {
namespace {

using internal::Run;
using testing::event;
using testing::glyph;
using testing::show;
using testing::space;
using testing::text_matrix;
using Ids = std::vector<std::int64_t>;
using evidence::Glyph;
using evidence::Page;
using evidence::Position;

// Gives the opaque black state that the safety tests start from. The clip reads left, bottom,
// right, top, and its default is large enough that it plays no part until a test narrows it.
graphics_state::Graphics black(std::vector<double> clip = {0, 0, 612, 792}) {
    graphics_state::Graphics g;
    g.known = true;
    g.clip_kind = "rect";
    g.clip = std::move(clip);
    g.fill = {"gray", {0.0}};
    g.parameters = graphics_state::DEFAULTS;
    return g;
}

Run run(const std::vector<Glyph>& glyphs) { return internal::run_of(glyphs); }

// The glyphs drawn by one Tj, codes one byte each, attached.
Page one_show(std::vector<Glyph> glyphs, std::int64_t op = 7) {
    // Glyph i covers bytes i to i + 1, so neighbours meet without a hole, and each glyph points at
    // event 0, the single event on the page.
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        glyphs[i].show = 0;
        glyphs[i].byte_start = static_cast<std::int64_t>(i);
        glyphs[i].byte_end = static_cast<std::int64_t>(i) + 1;
        glyphs[i].position_event = 0;
        // The name has to match the event's operator or the chain is refused, so 7 goes with Tj
        // and the other value in use with TJ.
        glyphs[i].operator_name = op == 7 ? "Tj" : "TJ";
    }
    // The count is read before the vector is moved from. Arguments are evaluated in no fixed
    // order, so calling size() inside the call below could see an empty vector.
    const auto n = static_cast<std::int64_t>(glyphs.size());
    return testing::attached(testing::page_of(std::move(glyphs), {show(op, 0, n, 100, 200)}));
}

// a shown by one Tj, a font change, and b shown by the next Tj.
struct FontChange {
    // The first glyph spans 100 to 106 and the second starts at 106, exactly where the first show
    // leaves the text position.
    Glyph a = glyph(0, 100);
    Glyph b = glyph(1, 106);
    std::vector<Position> events;
    FontChange() {
        // Positions are indices into events. Index 1 is skipped because the font change between
        // the two shows draws no glyph.
        a.position_event = 0;
        b.position_event = 2;
        b.font_name = "Sans";
        b.resource_name = "F2";
        Position tf = event(13);
        // The second parameter is the new font size, 12. The show that follows must carry the same
        // size; a case below sets it to 11 and is refused.
        tf.params = {0, 12, 0, 0, 0, 0};
        // Changing the font does not move the text position, so both matrices stay at 106, the end
        // of the first show and the start of the second.
        tf.before = tf.after = text_matrix(106);
        Position second = show(7, 1, 1, 106, 112);
        // The new binding first appears on the show after the font change, while the font event
        // still carries the old one. A trace where it changes earlier is refused.
        second.binding = 2;
        events = {show(7, 0, 1, 100, 106), tf, second};
    }
    // Builds the page from the current fields on each call, so a test has to edit the glyphs and
    // events before calling it.
    Page page() const { return testing::attached(testing::page_of({a, b}, events)); }
};

TEST(ShowChain, OneShowDrawsBoth) {
    Glyph a = glyph(0, 100), b = glyph(1, 106);
    // The byte ranges 0 to 4 and 4 to 8 meet exactly, which is what ties two glyphs of one string
    // together.
    a.byte_start = 0;
    a.byte_end = 4;
    b.byte_start = 4;
    b.byte_end = 8;
    a.show = b.show = 3;
    a.operator_name = b.operator_name = "TJ";
    a.position_event = b.position_event = 0;
    // The page keeps the unaltered pair while the glyphs under test are passed separately, so an
    // edited copy can be tried without rebuilding the trace.
    const auto chain = [&](std::int64_t op, const Glyph& x, const Glyph& y) {
        Page p = testing::page_of({a, b}, {show(op, 0, 2, 100, 112)});
        return internal::show_chain(p, x, y);
    };
    EXPECT_EQ(chain(8, a, b), Ids{0});
    // The next string of a TJ array counts its bytes from zero again, so the following operand
    // with byte_start 0 still continues the first glyph.
    Glyph next = b;
    next.operand = 1;
    next.byte_start = 0;
    EXPECT_EQ(chain(8, a, next), Ids{0});
    // Byte 4 now belongs to neither glyph, so something may have been drawn between them and the
    // chain is refused.
    Glyph hole = b;
    hole.byte_start = 5;
    EXPECT_TRUE(chain(8, a, hole).empty());
    // Order matters: the same two glyphs passed in reverse prove nothing.
    EXPECT_TRUE(chain(8, b, a).empty());
    // Tj takes a single string, so a glyph from a second operand cannot belong to the same show,
    // although the same pair is accepted for TJ.
    Glyph tj_a = a, tj_next = next;
    tj_a.operator_name = tj_next.operator_name = "Tj";
    EXPECT_TRUE(chain(7, tj_a, tj_next).empty());
    Glyph tj_b = b;
    tj_b.operator_name = "Tj";
    EXPECT_EQ(chain(7, tj_a, tj_b), Ids{0});
    // The operator name must be that of the event.
    EXPECT_TRUE(chain(8, tj_a, tj_b).empty());
}

TEST(ShowChain, FontChangeInOneTextObject) {
    FontChange f;
    // Builds the page straight from the case's glyphs and events and runs only the chain step.
    const auto prove_with = [](const FontChange& c) {
        Page p = testing::page_of({c.a, c.b}, c.events);
        return internal::show_chain(p, p.glyphs[0], p.glyphs[1]);
    };
    EXPECT_EQ(prove_with(f), (Ids{0, 1, 2}));

    std::vector<std::pair<const char*, FontChange>> cases;
    // Each case starts from a fresh accepted FontChange and gets one change, so a refusal can be
    // traced to the named fact.
    auto add = [&](const char* name, auto change) {
        FontChange c;
        change(c);
        cases.emplace_back(name, c);
    };
    add("move instead of font", [](FontChange& c) { c.events[1].op = 4; });
    add("size other than the font's", [](FontChange& c) { c.events[2].size = 11; });
    // The end of the font event and the start of the next show move together to 107. The events
    // still join up, so the refusal comes from the font event moving the text.
    add("font change moves", [](FontChange& c) { c.events[1].after = c.events[2].before = text_matrix(107); });
    add("scaling between", [](FontChange& c) { c.events[1].op = 14; });
    add("fixed state differs", [](FontChange& c) { c.events[2].leading = 3; });
    add("other transformation", [](FontChange& c) { c.events[1].ctm[4] = 1; });
    add("binding changes before the font", [](FontChange& c) { c.events[1].binding = 2; });
    add("origin elsewhere", [](FontChange& c) { c.b.matrix[4] = 106.01; });
    // With two glyphs in the first show, a glyph follows a before the font changes, so a and b are
    // no longer neighbours. The next case does the same from b's side.
    add("a not the last of its show", [](FontChange& c) { c.events[0].glyph_count = 2; });
    add("b not the first of its show", [](FontChange& c) { c.events[2].first_glyph = 0; });
    add("quote operator", [](FontChange& c) { c.events[0].op = 9; });
    // All three events get the same mode, so the refusal is due to the mode itself and not to a
    // difference between events.
    add("invisible render", [](FontChange& c) { c.events[0].render = c.events[1].render = c.events[2].render = 3; });
    add("rise", [](FontChange& c) { c.events[2].rise = 2; });
    add("flat glyph", [](FontChange& c) { c.b.bbox[3] = c.b.bbox[1]; });
    add("object zero", [](FontChange& c) {
        for (auto& e : c.events) e.object = 0;
    });
    add("missing event", [](FontChange& c) { c.b.position_event = std::nullopt; });
    add("events reversed", [](FontChange& c) { std::swap(c.a.position_event, c.b.position_event); });
    // The trace has three events, so index 3 is one past the end. It has to be refused and not
    // read.
    add("event beyond the trace", [](FontChange& c) { c.b.position_event = 3; });
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(prove_with(c).empty());
    }
}

TEST(ShowChain, PositionToleranceNear500) {
    // Moves only the second glyph's origin while the events stay at 500, so the offset is the
    // distance between the glyph and the place where its show began.
    const auto chain = [](double height, double offset) {
        FontChange c;
        c.a = glyph(0, 494);
        c.b = glyph(1, 500 + offset);
        c.a.position_event = 0;
        c.b.position_event = 2;
        // The loop runs over pointers, so it changes the glyphs in c itself. Height matters
        // because the tolerance depends on it.
        for (auto* g : {&c.a, &c.b}) g->bbox[3] = g->bbox[1] + height;
        // The first show's end, both sides of the font event and the second show's start must all
        // read 500, or the chain would break before the tolerance is tried.
        c.events[1].before = c.events[1].after = c.events[2].before = text_matrix(500);
        c.events[0].after = text_matrix(500);
        Page p = testing::page_of({c.a, c.b}, c.events);
        return internal::show_chain(p, p.glyphs[0], p.glyphs[1]);
    };
    // The tolerance is the smaller of 4 float steps and 0.0001 times the height. Near 500 a float
    // step is about 0.0000305, so height 10 allows about 0.000122: 0.00012 passes and 0.00013 does
    // not. At height 1 the limit drops to 0.0001.
    EXPECT_FALSE(chain(10, 0.00012).empty());
    EXPECT_TRUE(chain(10, 0.00013).empty());
    EXPECT_FALSE(chain(1, 0.0001).empty());
    EXPECT_TRUE(chain(1, 0.00011).empty());
}

// a drawn in the first text object, b in the second, `inner` between.
Ids two_objects(std::vector<Position> inner) {
    Glyph a = glyph(0, 100), b = glyph(1, 106);
    a.position_event = 0;
    // The second glyph's show follows the first show and all inner events, so its index is the
    // inner count plus one.
    b.position_event = static_cast<std::int64_t>(inner.size()) + 1;
    std::vector<Position> events = {show(7, 0, 1, 100, 106)};
    events.insert(events.end(), inner.begin(), inner.end());
    events.push_back(show(8, 1, 1, 106, 112, 2));
    Page p = testing::page_of({a, b}, events);
    return internal::show_chain(p, p.glyphs[0], p.glyphs[1]);
}

Position outside(std::int64_t op) { return event(op, 1, 0); }

TEST(ShowChain, TwoTextObjects) {
    const Position et = event(2), bt = outside(1);
    // A successful chain lists both shows as well as all that lies between them, so its length is
    // the inner count plus two.
    EXPECT_EQ(two_objects({et, bt}), (Ids{0, 1, 2, 3}));
    // These operators may stand between the two text objects. Five ids are expected: two shows,
    // the end, the operator and the beginning.
    for (std::int64_t op : {19, 18, 20, 22, 23, 13, 47, 48, 40, 43}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(two_objects({et, outside(op), bt}).size(), 5u);
    }
    // These operators break the chain at the same place.
    for (std::int64_t op : {4, 5, 6, 21, 0, 42, 46, 41, 44, 45, 30, 9}) {
        SCOPED_TRACE(op);
        EXPECT_TRUE(two_objects({et, outside(op), bt}).empty());
    }
    EXPECT_TRUE(two_objects({et, outside(29), outside(39), bt}).empty());
    // Operator 29 is accepted when 36 or 37 follows and then 38, as a group between the two text
    // objects. Without the middle step, with 39 in place of the rest, or placed before the first
    // object ends, the chain is refused.
    EXPECT_EQ(two_objects({et, outside(29), outside(36), outside(38), bt}).size(), 7u);
    EXPECT_EQ(two_objects({et, outside(29), outside(37), outside(38), bt}).size(), 7u);
    EXPECT_TRUE(two_objects({event(29), event(36), event(38), et, bt}).empty());
    EXPECT_TRUE(two_objects({et, outside(29), outside(38), bt}).empty());
    EXPECT_TRUE(two_objects({et, bt, outside(29), outside(36)}).empty());
    // The first object must end once and the next begin after it. A second end, the two swapped,
    // or an end with no beginning are all refused.
    EXPECT_TRUE(two_objects({et, et, bt}).empty());
    EXPECT_TRUE(two_objects({bt, et}).empty());
    EXPECT_TRUE(two_objects({et}).empty());
    // An event between the objects that draws a glyph is refused, since that glyph would come
    // between the two being joined.
    Position drawing = outside(3);
    drawing.glyph_count = 1;
    EXPECT_TRUE(two_objects({et, drawing, bt}).empty());

    // Finds the length limit: 63 inner events plus the two shows make 65 and pass, and one more
    // inner event is refused.
    std::vector<Position> longest(63, outside(40));
    longest.front() = et;
    longest.back() = bt;
    EXPECT_EQ(two_objects(longest).size(), 65u);
    longest.insert(longest.begin() + 1, outside(40));
    EXPECT_TRUE(two_objects(longest).empty());
}

TEST(EmptySpaceAndEdge, WhiteSpaceGlyphsAndWalks) {
    EXPECT_TRUE(internal::empty_space(space(0, 100)));
    // Text may hold several characters, provided each is an accepted blank. The ideographic and
    // no-break spaces count, the en space and the newline do not, and empty text is refused as
    // well.
    EXPECT_TRUE(internal::empty_space(space(0, 100, 3, "\u3000\u00A0")));
    EXPECT_TRUE(internal::empty_space(space(0, 100, 3, "\t")));
    EXPECT_FALSE(internal::empty_space(space(0, 100, 3, "")));
    EXPECT_FALSE(internal::empty_space(space(0, 100, 3, "\u2002")));
    EXPECT_FALSE(internal::empty_space(space(0, 100, 3, " \n")));
    // Blank text is not enough: the outline must be present and have the plain empty status. A
    // composite empty outline and a missing one both fail.
    Glyph composite = space(0, 100);
    composite.outline->status = "composite_empty_outline";
    EXPECT_FALSE(internal::empty_space(composite));
    Glyph bare = space(0, 100);
    bare.outline.reset();
    EXPECT_FALSE(internal::empty_space(bare));
    EXPECT_FALSE(internal::empty_space(glyph(0, 100)));

    const Glyph S = space(0, 100), P = glyph(1, 103);
    auto walk = [](std::vector<Glyph> glyphs, std::int64_t start, std::int64_t step) {
        // The walk yields pointers to glyphs, so their ids are copied out here while the glyphs
        // are still alive.
        const auto r = internal::edge(run(glyphs), start, step);
        // A refused walk stays nullopt, which keeps it apart from a walk that returns a list.
        std::optional<std::vector<std::string>> texts;
        if (r) {
            texts.emplace();
            for (const auto* g : *r) texts->push_back(g->id);
        }
        return texts;
    };
    // Copies of the same glyph share an id, so each is renamed to its index and the expected lists
    // show which positions were visited.
    auto named = [](std::vector<Glyph> glyphs) {
        for (std::size_t i = 0; i < glyphs.size(); ++i) glyphs[i].id = std::to_string(i);
        return glyphs;
    };
    using Texts = std::vector<std::string>;
    // The walk collects up to four spaces and stops at the first painted glyph, which it includes.
    // A fifth space makes it fail, yet reaching the end of the run after spaces alone is a
    // success.
    EXPECT_EQ(walk(named({S, S, S, S, P}), 0, 1), (Texts{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(walk(named({S, S, S, S, S, P}), 0, 1), std::nullopt);
    EXPECT_EQ(walk(named({S, S}), 0, 1), (Texts{"0", "1"}));
    EXPECT_EQ(walk(named({P}), 0, 1), Texts{"0"});
    EXPECT_EQ(walk(named({P, S, S}), 2, -1), (Texts{"2", "1", "0"}));
    // A painted glyph may have empty text, unlike a space, because its outline is what counts.
    EXPECT_EQ(walk(named({S, Glyph(glyph(1, 103, 6, ""))}), 0, 1), (Texts{"0", "1"}));
    for (const auto& [name, change] : std::vector<std::pair<const char*, void (*)(Glyph&)>>{
             {"gid 0", [](Glyph& g) { g.outline->gid = 0; }},
             {"no gid", [](Glyph& g) { g.outline->gid.reset(); }},
             {"no program", [](Glyph& g) { g.outline->program_sha256.clear(); }},
             {"other mapping", [](Glyph& g) { g.outline->mapping = "unicode_cmap"; }},
             {"failed lookup", [](Glyph& g) { g.outline->status = "missing_gid"; }},
         }) {
        SCOPED_TRACE(name);
        // The same damage is done to a painted glyph and to a space. Either way the glyph counts
        // as neither, so the walk fails instead of stepping over it.
        Glyph painted = P, blank = S;
        change(painted);
        change(blank);
        EXPECT_EQ(walk(named({S, painted}), 0, 1), std::nullopt);
        EXPECT_EQ(walk(named({blank, P}), 0, 1), std::nullopt);
    }
}

TEST(Facing, PassesOverAtMostFourSpaces) {
    const Glyph S = space(0, 100), P = glyph(1, 103);
    // Returns the id of the first painted glyph from the start of the run, or from its end when
    // reverse is set, and "none" for a null result.
    const auto facing = [](const std::vector<Glyph>& glyphs, bool reverse) {
        const internal::Run r = run(glyphs);
        const Glyph* g = internal::facing(r, reverse);
        return g ? g->id : std::string("none");
    };
    auto painted = P;
    painted.id = "P";
    EXPECT_EQ(facing({painted, S}, false), "P");
    EXPECT_EQ(facing({S, S, S, S, painted}, false), "P");
    EXPECT_EQ(facing({painted, S, S, S, S}, true), "P");
    EXPECT_EQ(facing({S, S, S, S, S, painted}, false), "none");
    // A run of spaces alone has no facing glyph, although the edge walk accepts the same run.
    EXPECT_EQ(facing({S, S}, false), "none");
    EXPECT_EQ(facing({}, false), "none");
    // The outline is empty but the text is not an accepted blank, so the glyph cannot be stepped
    // over and the painted one behind it is not reached.
    for (const char* text : {"", "x", "\n", "\u2003"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(facing({space(0, 100, 3, text), painted}, false), "none");
    }
    for (const auto& change : std::vector<void (*)(Glyph&)>{
             [](Glyph& g) { g.outline->gid = 0; }, [](Glyph& g) { g.outline->program_sha256.clear(); },
             [](Glyph& g) { g.outline->mapping = "by_name"; },
             [](Glyph& g) { g.outline->status = "composite_empty_outline"; }}) {
        Glyph blank = S;
        change(blank);
        EXPECT_EQ(facing({blank, painted}, false), "none");
    }
    // A composite outline is accepted for a painted glyph, while the composite form of an empty
    // outline is refused for a space.
    Glyph composite = painted;
    composite.outline->status = "composite_control_hull";
    EXPECT_EQ(facing({composite}, false), "P");
}

TEST(SafeGlyphs, UprightOpaqueRunsOnOneBaseline) {
    auto pair = [] {
        std::vector<Glyph> g = {glyph(0, 100), glyph(1, 106)};
        for (auto& x : g) x.graphics = black();
        return g;
    };
    auto safe = [](const std::vector<Glyph>& g) { return internal::safe_glyphs(g[0], g[1], run(g)); };
    EXPECT_TRUE(safe(pair()));
    auto half = pair();
    // The second origin lies 3 past the first, exactly half of the 6 unit width, and that is the
    // least step allowed. The next double below 103 is refused.
    half[1] = glyph(1, 103);
    half[1].graphics = black();
    EXPECT_TRUE(safe(half));
    half[1].matrix[4] = std::nextafter(103.0, 0.0);
    EXPECT_FALSE(safe(half));
    // Each entry spoils one condition of the accepted pair, and in nearly every entry it is the
    // second glyph that changes, so the check has to look at both glyphs and not just the first.
    std::vector<std::pair<const char*, void (*)(std::vector<Glyph>&)>> refused = {
        {"fill then stroke", [](std::vector<Glyph>& g) { g[1].render = 2; }},
        {"invisible", [](std::vector<Glyph>& g) { g[1].render = 3; }},
        {"vertical", [](std::vector<Glyph>& g) { g[1].wmode = 1; }},
        {"sheared", [](std::vector<Glyph>& g) { g[1].matrix[1] = 0.1; }},
        {"mirrored", [](std::vector<Glyph>& g) { g[1].matrix[3] = -12; }},
        {"no advance", [](std::vector<Glyph>& g) { g[1].advance = 0; }},
        {"same right edge", [](std::vector<Glyph>& g) { g[0].bbox[2] = g[1].bbox[2]; }},
        {"other clip", [](std::vector<Glyph>& g) { g[1].graphics->clip[2] = 600; }},
        {"no graphics", [](std::vector<Glyph>& g) { g[1].graphics.reset(); }},
        {"transparent", [](std::vector<Glyph>& g) { g[1].graphics->parameters[0].second = 0.5; }},
        {"white", [](std::vector<Glyph>& g) { g[1].graphics->fill = {"gray", {1.0}}; }},
        {"flat", [](std::vector<Glyph>& g) { g[1].bbox[3] = g[1].bbox[1]; }},
    };
    for (const auto& [name, change] : refused) {
        SCOPED_TRACE(name);
        auto g = pair();
        change(g);
        EXPECT_FALSE(safe(g));
    }
    // Baseline tolerance near 700: 4 x ulp32 at height 10, 0.0001 x height at 1.
    for (const auto& [height, offset, ok] : std::vector<std::tuple<double, double, bool>>{
             {10, 0.000244140625, true}, {10, 0.00025, false}, {1, 0.0001, true}, {1, 0.00011, false}}) {
        SCOPED_TRACE(offset);
        auto g = pair();
        // Both heights change together, because the baseline tolerance shrinks with height.
        for (auto& x : g) x.bbox[3] = x.bbox[1] + height;
        g[1].matrix[5] = 700 + offset;
        EXPECT_EQ(safe(g), ok);
    }
}

TEST(SafeHull, BoundsAgreeAndStayInsideTheClip) {
    Glyph g = glyph(0, 600);
    g.graphics = black({0, 0, 700, 792});
    EXPECT_TRUE(internal::safe_hull(g));
    const double left = g.outline->page_bounds[0];
    // The hull has to clear the clip by more than the tolerance, so being just inside is not
    // enough. Here the tolerance is about 0.000244, which refuses 0.0002 and accepts 0.0003.
    g.graphics->clip[0] = left - 0.0002;  // within 4 x ulp32(792)
    EXPECT_FALSE(internal::safe_hull(g));
    g.graphics->clip[0] = left - 0.0003;
    EXPECT_TRUE(internal::safe_hull(g));
    g.graphics->clip[0] = left;
    EXPECT_FALSE(internal::safe_hull(g));

    // The margin scales with the coordinates. With values up to 30 a float step is about 0.0000019
    // and four of them about 0.0000076, so 0.000015 is enough and 0.000005 is not.
    Glyph small = glyph(0, 10);
    small.matrix[5] = 10;
    small.bbox = {10, 7, 16, 19};
    // The hull is rebuilt after the matrix is edited, since the page bounds must agree with the
    // matrix.
    small.outline = testing::hull(small.matrix);
    small.graphics = black({0, 0, 30, 30});
    const double edge = small.outline->page_bounds[0];
    small.graphics->clip[0] = edge - 1.5e-05;
    EXPECT_TRUE(internal::safe_hull(small));
    small.graphics->clip[0] = edge - 0.5e-05;
    EXPECT_FALSE(internal::safe_hull(small));

    Glyph bad = glyph(0, 100);
    bad.graphics = black();
    // Even the smallest change to a page bound is refused, so the bounds must match the
    // transformed hull exactly.
    bad.outline->page_bounds[2] = std::nextafter(bad.outline->page_bounds[2], 200.0);
    EXPECT_FALSE(internal::safe_hull(bad));
    bad = glyph(0, 100);
    bad.graphics = black();
    // This hull has no width. The next two have three numbers in place of four and a NaN, and all
    // are refused.
    bad.outline = testing::hull(bad.matrix, "control_hull", {0.3, 0, 0.3, 0.7});
    EXPECT_FALSE(internal::safe_hull(bad));
    bad.outline = testing::hull(bad.matrix, "control_hull", {0.1, 0, 0.3});
    EXPECT_FALSE(internal::safe_hull(bad));
    bad.outline = testing::hull(bad.matrix, "control_hull", {0.1, 0, std::nan(""), 0.7});
    EXPECT_FALSE(internal::safe_hull(bad));
    // A missing graphics state is a caller's error here and throws, so callers must check for it
    // first. safe_glyphs returns false for the same lack.
    bad.graphics.reset();
    EXPECT_THROW(internal::safe_hull(bad), std::logic_error);
}

TEST(HullGap, ProvenGapBeyondTheTolerance) {
    // Only the facing hull edges are set, the right one of the first glyph and the left one of the
    // second, since the gap is the distance between them.
    auto gap = [](double right, double left, double h) {
        Glyph x = glyph(0, 100), y = glyph(1, 106);
        x.outline->page_bounds[2] = right;
        y.outline->page_bounds[0] = left;
        return internal::hull_gap(x, y, h);
    };
    // Near 300 the tolerance at height 10 is about 0.000122, so a gap of 0.0002 is returned and
    // 0.0001 is not. At height 0.1 it falls to 0.00001 and 0.00005 is enough. The returned value
    // is the plain difference, with no tolerance taken off.
    EXPECT_EQ(gap(300.0, 300.0002, 10), 300.0002 - 300.0);
    EXPECT_EQ(gap(300.0, 300.0001, 10), std::nullopt);
    EXPECT_EQ(gap(300.0, 300.00005, 0.1), 300.00005 - 300.0);
    EXPECT_EQ(gap(300.0, 300.0, 10), std::nullopt);
    EXPECT_EQ(gap(300.0, 299.0, 10), std::nullopt);
}

TEST(Prove, FontTransitionBetweenPaintedRuns) {
    const Page page = FontChange().page();
    const auto result = prove(page, {page.glyphs[0]}, {page.glyphs[1]});
    ASSERT_TRUE(result);
    // The gap runs between the outlines' page bounds and not between the glyph boxes, which touch
    // at 106.
    EXPECT_EQ(result->first, page.glyphs[1].outline->page_bounds[0] - page.glyphs[0].outline->page_bounds[2]);
    EXPECT_EQ(result->second, (Ids{0, 1, 2}));

    EXPECT_FALSE(prove(page, {}, {page.glyphs[1]}));
    EXPECT_FALSE(prove(page, {page.glyphs[0]}, {}));
    Page blocked = page;
    blocked.graphics_blockers = {"opaque_operator"};
    EXPECT_FALSE(prove(blocked, {blocked.glyphs[0]}, {blocked.glyphs[1]}));
    // Ordinals 0 and 2 leave room for a glyph between the runs, so they are not neighbours. The
    // nested case is refused because the two glyphs come from different invocations.
    Glyph far = page.glyphs[1];
    far.ordinal = 2;
    EXPECT_FALSE(prove(page, {page.glyphs[0]}, {far}));
    Glyph nested = page.glyphs[1];
    nested.invocation = {0, 4};
    EXPECT_FALSE(prove(page, {page.glyphs[0]}, {nested}));
    // Touching outlines give no gap, however good the chain.
    FontChange touching;
    touching.a.outline = testing::hull(touching.a.matrix, "control_hull", {0.05, -0.1, 0.55, 0.7});
    const Page t = touching.page();
    EXPECT_FALSE(prove(t, {t.glyphs[0]}, {t.glyphs[1]}));
    // Every geometric test passes but the chain does not.
    FontChange unchained;
    unchained.events[1].op = 4;
    const Page u = unchained.page();
    EXPECT_FALSE(prove(u, {u.glyphs[0]}, {u.glyphs[1]}));
}

TEST(Prove, FacingGlyphsBeyondBoundarySpaces) {
    // P0 S | S2 P1 drawn by one show: the facing glyphs are P0 and P1.
    const Page page = one_show({glyph(0, 100), space(1, 106), space(2, 109), glyph(3, 112)});
    const auto& g = page.glyphs;
    const auto result = prove(page, {g[0], g[1]}, {g[2], g[3]});
    ASSERT_TRUE(result);
    // The spaces on both sides of the boundary are stepped over, so the gap spans them both, from
    // the first painted outline to the last.
    EXPECT_EQ(result->first, g[3].outline->page_bounds[0] - g[0].outline->page_bounds[2]);
    EXPECT_EQ(result->second, Ids{0});
}

TEST(EmptyFragment, BlankRunBesideAPaintedOne) {
    Page page = one_show({space(0, 100), glyph(1, 103), glyph(2, 109)});
    const auto& g = page.glyphs;
    // One side has to be blank and the other has to offer a painted glyph. No gap is returned,
    // only the events that join the two sides.
    EXPECT_EQ(prove_empty_fragment(page, {g[0]}, {g[1], g[2]}), Ids{0});

    Page other = one_show({glyph(0, 100), space(1, 106), space(2, 109)});
    const auto& h = other.glyphs;
    EXPECT_EQ(prove_empty_fragment(other, {h[0], h[1]}, {h[2]}), Ids{0});

    // Five spaces exceed the four that may be stepped over. Dropping the first leaves four, and
    // the same page is then proved.
    Page five = one_show({space(0, 100), space(1, 103), space(2, 106), space(3, 109), space(4, 112), glyph(5, 115)});
    const auto& f = five.glyphs;
    EXPECT_TRUE(prove_empty_fragment(five, {f[0], f[1], f[2], f[3], f[4]}, {f[5]}).empty());
    EXPECT_EQ(prove_empty_fragment(five, {f[1], f[2], f[3], f[4]}, {f[5]}), Ids{0});
    // Spaces on both sides leave no painted glyph to rest the proof on. Painted glyphs on both
    // sides are refused too, as neither fragment is empty.
    EXPECT_TRUE(prove_empty_fragment(five, {f[0]}, {f[1]}).empty());

    Page painted = one_show({glyph(0, 100), glyph(1, 106)});
    EXPECT_TRUE(prove_empty_fragment(painted, {painted.glyphs[0]}, {painted.glyphs[1]}).empty());

    Glyph far = g[1];
    far.ordinal = 2;
    EXPECT_TRUE(prove_empty_fragment(page, {g[0]}, {far}).empty());
    Glyph nested = g[1];
    nested.invocation = {0, 1};
    EXPECT_TRUE(prove_empty_fragment(page, {g[0]}, {nested}).empty());
    Page blocked = page;
    blocked.graphics_blockers = {"image_on_page"};
    EXPECT_TRUE(prove_empty_fragment(blocked, {g[0]}, {g[1], g[2]}).empty());
    EXPECT_TRUE(prove_empty_fragment(page, {}, {g[1]}).empty());
    Glyph unsafe = g[1];
    unsafe.graphics->clip = {0, 0, 108, 792};  // the hull reaches the clip
    Glyph blank = g[0];
    // The space gets the same narrowed clip, so the two clips agree and the refusal comes from the
    // hull reaching the clip.
    blank.graphics->clip = unsafe.graphics->clip;
    EXPECT_TRUE(prove_empty_fragment(page, {blank}, {unsafe}).empty());
}

// A space then the next glyph; the show's word spacing is `word_gap`.
struct Spacing {
    // The defaults fit together: the space starts at 100 and is 3 wide, so with a word gap of 2
    // and no character gap the next glyph belongs at 105. A test that changes a gap must move
    // next_x to match.
    double word_gap = 2;
    double char_gap = 0;
    double next_x = 105;
    Page page;
    std::vector<Glyph> left, right;

    // Fills the page and both sides from the fields, so it has to run before prove. The sides are
    // copies, so later edits to left or right leave the page's glyphs as they were.
    Spacing& build(bool painted_before = true) {
        Glyph p0 = glyph(0, 94);
        Glyph sp = space(1, 100, 3);
        Glyph next = glyph(2, next_x);
        std::vector<Glyph> glyphs = {p0, sp, next};
        page = one_show(glyphs);
        // Spacing is set on the finished page's events, which is where the proof reads it, not on
        // the glyphs.
        for (auto& e : page.positioning) {
            e.word_gap = word_gap;
            e.char_gap = char_gap;
        }
        if (painted_before)
            left = {page.glyphs[0], page.glyphs[1]};
        else
            left = {page.glyphs[1]};
        right = {page.glyphs[2]};
        return *this;
    }
    std::optional<WordSpacing> prove() const { return prove_word_spacing(page, left, right); }
};

TEST(WordSpacing, GapAfterASpaceIsTheWordSpacing) {
    Spacing s;
    s.build();
    auto r = s.prove();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->gap, s.page.glyphs[2].outline->page_bounds[0] - s.page.glyphs[0].outline->page_bounds[2]);
    EXPECT_EQ(r->events, Ids{0});
    EXPECT_EQ(r->word_spacing, 2.0);

    Spacing blank;
    blank.build(false);
    r = blank.prove();
    ASSERT_TRUE(r);
    // With no painted glyph before the space there is nothing to measure a visible gap from, yet
    // the word spacing itself is still proved.
    EXPECT_EQ(r->gap, std::nullopt);
    EXPECT_EQ(r->events, Ids{0});

    // Four float steps near 105 are about 0.0000305, so the next glyph may be off by 0.00003 but
    // not by 0.00004.
    for (const auto& [x, ok] : std::vector<std::pair<double, bool>>{{105.00003, true}, {105.00004, false}}) {
        SCOPED_TRACE(x);
        Spacing t;
        t.next_x = x;
        EXPECT_EQ(t.build().prove().has_value(), ok);
    }
    // The largest visible gap, and the largest character spacing, pass.
    Spacing wide;
    // A word gap of 9 puts the next glyph at 112, which is 12 past the start of the space. The
    // following test tries 9.5, which gives 112.5 and is refused.
    wide.word_gap = 9;
    wide.next_x = 112;
    EXPECT_TRUE(wide.build().prove());
    Spacing spaced;
    // Character spacing may be up to a tenth of 12, that is 1.2, and the next double above is
    // refused. next_x is worked out again each time so that the position still fits and only the
    // limit is tested.
    spaced.char_gap = 0.1 * 12;
    spaced.next_x = 100 + 3 + spaced.char_gap + 2;
    EXPECT_TRUE(spaced.build().prove());
    spaced.char_gap = std::nextafter(0.1 * 12, 2.0);
    spaced.next_x = 100 + 3 + spaced.char_gap + 2;
    EXPECT_FALSE(spaced.build().prove());
}

TEST(WordSpacing, RefusesAnythingButAPlainSpaceAndItsSpacing) {
    std::vector<std::pair<const char*, void (*)(Spacing&)>> cases = {
        {"no-break space", [](Spacing& s) { s.left.back().text = "\u00A0"; }},
        {"two-byte code", [](Spacing& s) { s.left.back().encoded_hex = "0020"; }},
        {"two-byte range", [](Spacing& s) { s.left.back().byte_end += 1; }},
        {"painted space", [](Spacing& s) { s.left.back().outline->status = "control_hull"; }},
        {"events reversed", [](Spacing& s) { s.page.positioning.push_back(s.page.positioning[0]); s.left.back().position_event = 1; }},
        {"event beyond the trace", [](Spacing& s) { s.right.front().position_event = 1; }},
        {"no event", [](Spacing& s) { s.left.back().position_event.reset(); }},
        {"before the first text object", [](Spacing& s) { s.page.positioning[0].object = 0; }},
        {"other operand", [](Spacing& s) { s.right.front().operand = 1; }},
        {"byte hole", [](Spacing& s) { s.right.front().byte_start = 3; }},
        {"touching", [](Spacing& s) { s.right.front().bbox[0] = s.left.back().bbox[2]; }},
        {"no word spacing", [](Spacing& s) { s.page.positioning[0].word_gap = 0; }},
        {"no scaling", [](Spacing& s) { s.page.positioning[0].scale = 0; }},
        {"blocked page", [](Spacing& s) { s.page.graphics_blockers = {"opaque_operator"}; }},
        {"no link", [](Spacing& s) { s.right.front().ordinal = 3; }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        Spacing s;
        s.build();
        // The change comes after build, so it edits the finished copies and events and would be
        // lost if build ran again.
        change(s);
        EXPECT_FALSE(s.prove());
    }
    Spacing two_objects;
    two_objects.build();
    // The second event carries the same spacing but belongs to another text object. The space and
    // the next glyph must come from one show, so this is refused.
    auto second = two_objects.page.positioning[0];
    second.id = 1;
    second.object = 2;
    two_objects.page.positioning.push_back(second);
    two_objects.right.front().position_event = 1;
    EXPECT_FALSE(two_objects.prove());
    Spacing wide;
    wide.word_gap = 9.5;
    wide.next_x = 112.5;
    EXPECT_FALSE(wide.build().prove());
}

TEST(InternalProofs, PaintedRunWithASmallOverlap) {
    // The first glyph's box is stretched to overlap_end while its origin and outline stay put, so
    // the boxes overlap but the hulls do not.
    auto pair = [](double overlap_end, double b_x = 106, double width = 6) {
        Glyph a = glyph(0, 100, width), b = glyph(1, b_x, width);
        a.bbox[2] = overlap_end;
        return one_show({a, b});
    };
    Page page = pair(106.3);
    // The last argument is the index of the left glyph of the pair. The overlap is 106.3 - 106 =
    // 0.3, below a tenth of the width 6.
    EXPECT_EQ(prove_internal_painted(page, page.glyphs, 0), Ids{0});
    EXPECT_TRUE(prove_internal_space(page, page.glyphs, 0).empty());
    // Index 1 is the last glyph and has no right neighbour, so the call throws instead of
    // reporting a failed proof.
    EXPECT_THROW(prove_internal_painted(page, page.glyphs, 1), std::out_of_range);

    // The overlap is 110 - 109 = 1, a tenth of the width 10, and the limit itself is allowed.
    // Starting the second glyph one double earlier goes past it.
    Page exact = pair(110, 109, 10);  // overlap exactly a tenth of the width
    EXPECT_EQ(prove_internal_painted(exact, exact.glyphs, 0), Ids{0});
    Page beyond = pair(110, std::nextafter(109.0, 0.0), 10);
    EXPECT_TRUE(prove_internal_painted(beyond, beyond.glyphs, 0).empty());
    // Boxes that only touch, or stand apart, are refused: this proof is for a real overlap.
    Page touching = pair(106);
    EXPECT_TRUE(prove_internal_painted(touching, touching.glyphs, 0).empty());
    Page apart = pair(105.9);
    EXPECT_TRUE(prove_internal_painted(apart, apart.glyphs, 0).empty());

    std::vector<std::pair<const char*, void (*)(Glyph&)>> identity = {
        {"scale", [](Glyph& g) { g.matrix[0] = 12.5; }},
        {"size", [](Glyph& g) { g.nominal_size = 11; }},
        {"style", [](Glyph& g) { std::get<0>(g.style) = true; }},
        {"font object", [](Glyph& g) { g.font_object = 8; }},
        {"generation", [](Glyph& g) { g.font_generation = 1; }},
        {"font name", [](Glyph& g) { g.font_name = "Sans"; }},
        {"resource", [](Glyph& g) { g.resource_name = "F9"; }},
        {"resource path", [](Glyph& g) { g.resource_path = {0, 1}; }},
        {"invocation", [](Glyph& g) { g.invocation = {0, 1}; }},
        {"ordinal", [](Glyph& g) { g.ordinal = 2; }},
        {"no outline", [](Glyph& g) { g.outline.reset(); }},
        {"empty outline", [](Glyph& g) { g.outline->status = "empty_outline"; }},
        {"gid 0", [](Glyph& g) { g.outline->gid = 0; }},
    };
    for (const auto& [name, change] : identity) {
        SCOPED_TRACE(name);
        Page p = pair(106.3);
        // Only the second glyph changes, so each case makes the pair disagree in one property or
        // makes that glyph unfit as a painted one.
        change(p.glyphs[1]);
        EXPECT_TRUE(prove_internal_painted(p, p.glyphs, 0).empty());
    }
    Page origin_only = pair(106.3);
    // The two matrices need not be identical in their origins: a baseline shift of 0.0001 is
    // within the tolerance near 700. The hull is rebuilt so its bounds still follow the matrix.
    origin_only.glyphs[1].matrix[5] = 700.0001;
    origin_only.glyphs[1].outline = testing::hull(origin_only.glyphs[1].matrix);
    EXPECT_FALSE(prove_internal_painted(origin_only, origin_only.glyphs, 0).empty());

    Page blocked = pair(106.3);
    blocked.graphics_blockers = {"opaque_operator"};
    EXPECT_TRUE(prove_internal_painted(blocked, blocked.glyphs, 0).empty());

    Page hulls_touch = pair(106.3);
    hulls_touch.glyphs[0].outline =
        testing::hull(hulls_touch.glyphs[0].matrix, "control_hull", {0.05, -0.1, 0.55, 0.7});
    EXPECT_TRUE(prove_internal_painted(hulls_touch, hulls_touch.glyphs, 0).empty());

    Page unchained = pair(106.3);
    unchained.glyphs[1].byte_start = 5;
    EXPECT_TRUE(prove_internal_painted(unchained, unchained.glyphs, 0).empty());
}

TEST(InternalProofs, InternalSpace) {
    Glyph p1 = glyph(0, 100), s = space(1, 106, 3), p2 = glyph(2, 109);
    // The painted glyph runs 0.2 into the space that starts at 106. With a space in the pair the
    // painted proof refuses and the space proof applies.
    p1.bbox[2] = 106.2;
    Page page = one_show({p1, s, p2});
    EXPECT_EQ(prove_internal_space(page, page.glyphs, 0), Ids{0});
    EXPECT_TRUE(prove_internal_painted(page, page.glyphs, 0).empty());

    // Now the space is the left glyph: it ends at 109.2 and overlaps the painted glyph at 109, so
    // index 1 picks that pair.
    Glyph s_over = space(1, 106, 3.2);
    Page second = one_show({glyph(0, 100), s_over, p2});
    EXPECT_EQ(prove_internal_space(second, second.glyphs, 1), Ids{0});

    // The walk from the space reaches the fragment's end: only p1 is painted.
    Page to_end = one_show({p1, s});
    EXPECT_EQ(prove_internal_space(to_end, to_end.glyphs, 0), Ids{0});
    // A painted glyph on each side whose hulls touch across the space fails.
    Glyph wide_hull = p2;
    // The hull starts at -0.3, left of the glyph's own origin, so it reaches back over the space.
    wide_hull.outline = testing::hull(p2.matrix, "control_hull", {-0.3, -0.1, 0.45, 0.7});
    Page touching = one_show({p1, s, wide_hull});
    EXPECT_TRUE(prove_internal_space(touching, touching.glyphs, 0).empty());

    // The spaces overlap by 0.2, as in the accepted cases, but neither walk finds a painted glyph,
    // so there is no proof.
    Glyph s0 = space(0, 100, 3), s1 = space(1, 102.8, 3);
    Page blanks = one_show({s0, s1});
    EXPECT_TRUE(prove_internal_space(blanks, blanks.glyphs, 0).empty());
}

}  // namespace
}  // namespace glyphyard::font_transition
