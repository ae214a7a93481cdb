/*
 * Two-glyph pages are built here whose glyphs are shown by separate text objects, and the tests
 * pin down when the proof across that boundary yields the chain of event ids and when it yields an
 * empty list. A Scene carries the inputs: its fields are set first, build() lays out the events
 * and attaches the derived facts, and prove() then asks about the two glyphs. Inputs changed
 * before build() pass through the replay, whereas edits to the page afterwards leave the other
 * facts as they were. The tests use that difference to isolate one condition at a time.
 */
#include "app/glyphyard/cross_object.h"

#include <gtest/gtest.h>

#include "app/glyphyard/visual_adjacency.h"
#include "glyph_fixtures.h"

namespace glyphyard::cross_object {
namespace {

using testing::event;
using testing::glyph;
using testing::show;
using Events = std::vector<evidence::Position>;
using Ids = std::vector<std::int64_t>;

// The operands are padded with zeros to exactly six, so op(24, {1}) carries {1, 0, 0, 0, 0, 0}; a
// longer list would be cut.
evidence::Position op(std::int64_t id, std::vector<double> params = {}) {
    evidence::Position p = event(id, 1, 0);
    params.resize(6, 0.0);
    p.params = params;
    return p;
}

// Operator 2 ends the first text object and operator 1 begins the second; the order matters, and
// the reverse is one of the refused cases below.
const Events END_AND_BEGIN = {event(2), event(1, 1, 0)};

// a shown by the first text object, b by the second, with `between` in
// between; boxes overlapping by 0.3 and outline hulls 1.2 apart.
struct Scene {
    Events between = END_AND_BEGIN;
    // With b starting at 106, 106.3 gives the 0.3 overlap, and 106 makes the boxes just touch.
    double a_right = 106.3;
    std::vector<graphics_state::Resource> resources;
    evidence::Page page;

    Scene& build() {
        evidence::Glyph a = glyph(0, 100);
        evidence::Glyph b = glyph(1, 106);
        a.bbox[2] = a_right;
        a.position_event = 0;
        // Event 0 is a's show, so b's show follows the whole of `between`: with the two default
        // events they sit at 1 and 2, and b links to 3.
        b.position_event = static_cast<std::int64_t>(between.size()) + 1;
        b.operator_name = "TJ";
        Events events = {show(7, 0, 1, 100, 106)};
        events.insert(events.end(), between.begin(), between.end());
        events.push_back(show(8, 1, 1, 106, 112, 2));
        evidence::Page raw = testing::page_of({a, b}, events);
        raw.graphics_resources = resources;
        page = testing::attached(raw);
        return *this;
    }
    Ids prove() const { return cross_object::prove(&page, page.glyphs[0], page.glyphs[1]); }
};

// The first list goes after the end of the old text object and before the new one begins, the
// second after the begin. Thus between({}, {x}) gives end, begin, x.
Events between(std::initializer_list<evidence::Position> before_bt, std::initializer_list<evidence::Position> after_bt = {}) {
    Events e = {event(2)};
    e.insert(e.end(), before_bt);
    e.push_back(event(1, 1, 0));
    e.insert(e.end(), after_bt);
    return e;
}

TEST(CrossObject, ProvesAnAdmittedTextObjectBoundary) {
    Scene s;
    s.build();
    EXPECT_EQ(s.prove(), (Ids{0, 1, 2, 3}));
    // The final false drops the width bound; this scene meets the bound, so both calls return the
    // same chain.
    EXPECT_EQ(prove_opaque_chain(&s.page, s.page.glyphs[0], s.page.glyphs[1], false), (Ids{0, 1, 2, 3}));

    Scene font_and_matrix;
    // Four events lie between the shows here, end, begin, 13 and 3, so the chain runs from 0 to 5.
    font_and_matrix.between = between({}, {op(13, {0, 12}), op(3)});
    font_and_matrix.build();
    EXPECT_EQ(font_and_matrix.prove(), (Ids{0, 1, 2, 3, 4, 5}));
}

TEST(CrossObject, RefusesWithoutPageOrWithBlockers) {
    Scene s;
    s.build();
    EXPECT_TRUE(prove(nullptr, s.page.glyphs[0], s.page.glyphs[1]).empty());
    // Blocking a copy leaves s.page provable, so the swapped pair below is refused for its order
    // alone.
    evidence::Page blocked = s.page;
    blocked.graphics_blockers = {"opaque_operator"};
    EXPECT_TRUE(prove(&blocked, blocked.glyphs[0], blocked.glyphs[1]).empty());
    // The two glyphs swapped: the adjacency service refuses the order.
    EXPECT_TRUE(prove(&s.page, s.page.glyphs[1], s.page.glyphs[0]).empty());
}

TEST(CrossObject, ExistingWidthBoundOnlyWhenRequired) {
    Scene s;
    s.a_right = 106;  // boxes touch: not within the bound
    s.build();
    // The adjacency status shows that the pair is still a candidate, which leaves the width bound
    // as the reason for the refusal; the chain without the bound still succeeds.
    EXPECT_EQ(visual_adjacency::inspect(s.page, s.page.glyphs[0], s.page.glyphs[1]).status,
              "separated_hulls_hypothesis");
    EXPECT_TRUE(s.prove().empty());
    EXPECT_EQ(prove_opaque_chain(&s.page, s.page.glyphs[0], s.page.glyphs[1], false), (Ids{0, 1, 2, 3}));
}

TEST(CrossObject, SameFillClipAndDepth) {
    struct Case {
        const char* name;
        Events between;
    };
    // These operators go in before build(), so the replay gives b a graphics state that differs
    // from a's. The lone 18 is an unmatched save, which leaves b one level deeper.
    const std::vector<Case> cases = {
        {"white", between({op(24, {1})})},
        {"other fill form", between({op(23, {0, 0, 0})})},
        {"deeper stack", between({op(18)})},
        {"rendering intent", between({op(46)})},
        {"colour space", between({op(47, {1})})},
        {"colour", between({op(48, {1, 0})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.between = c.between;
        s.build();
        EXPECT_TRUE(s.prove().empty());
    }
    Scene s;
    s.build();
    // Only b's clip is moved, so the two glyphs no longer share one.
    s.page.glyphs[1].graphics->clip[3] = 791;
    EXPECT_TRUE(s.prove().empty());
}

TEST(CrossObject, OutlinesInsideTheClipWithRoomToSpare) {
    // b's outline ends at 111.4; the tolerance is 4 x ulp32(792).
    for (const auto& [margin, proves] : std::vector<std::pair<double, bool>>{{0.0002, false}, {0.0003, true}}) {
        // A 32-bit ulp at 792 is 2^-14, about 0.000061, so four of them make about 0.000244: a
        // margin of 0.0002 falls short and 0.0003 clears it.
        SCOPED_TRACE(margin);
        Scene s;
        s.build();
        // Both clips get the same edge, otherwise the equal-clip rule would refuse first.
        for (auto& g : s.page.glyphs) g.graphics->clip[2] = 111.4 + margin;
        EXPECT_EQ(!s.prove().empty(), proves);
    }
    Scene s;
    s.build();
    for (auto& g : s.page.glyphs) g.graphics->clip[0] = s.page.glyphs[0].outline->page_bounds[0];
    EXPECT_TRUE(s.prove().empty());
}

TEST(CrossObject, OnlyStateSettingOperatorsBetween) {
    graphics_state::Resource plain;
    evidence::Position gs = op(22);
    // The event points at entry 0 of the page's resources, which is why each admitted scene below
    // is given `plain`.
    gs.resource = 0;
    const std::vector<std::pair<const char*, Events>> admitted = {
        {"save and restore", between({op(18), op(19)})},
        {"extended state", between({gs})},
        {"device gray", between({op(24, {0})})},
        {"stroking colour", between({op(26, {1, 0, 0})})},
        {"line style", between({op(40)})},
        {"marked point", between({op(43, {3, 1, 0, 0, 0, 0})})},
        {"text state", between({op(11), op(12), op(14), op(15), op(16), op(17)})},
    };
    for (const auto& [name, events] : admitted) {
        SCOPED_TRACE(name);
        Scene s;
        s.between = events;
        s.resources = {plain};
        s.build();
        // The chain holds both shows as well as everything between them: save and restore make
        // four events and therefore six ids.
        EXPECT_EQ(s.prove().size(), events.size() + 2);
    }
    const std::vector<std::pair<const char*, Events>> refused = {
        {"relative move", between({}, {op(4)})},
        {"transformation", between({op(20)})},
        {"form", between({op(21)})},
        {"painted path", between({op(29, {0, 0, 1, 1}), op(39)})},
        {"glyphs between", between({show(7, 1, 0, 100, 100)})},
        {"second boundary", between({event(2), event(1, 1, 0)})},
        {"begin before end", {event(1, 1, 0), event(2)}},
        {"counted glyphs", between({[] {
             evidence::Position p = op(3);
             p.glyph_count = 1;
             return p;
         }()})},
    };
    for (const auto& [name, events] : refused) {
        SCOPED_TRACE(name);
        // Replayed with harmless line-style events, so that the fills and
        // clips hold and only the operators between the shows can refuse.
        Scene s;
        s.between = Events(events.size(), op(40));
        s.between.front() = event(2);
        s.between.back() = event(1, 1, 0);
        s.build();
        ASSERT_FALSE(s.prove().empty());
        for (std::size_t i = 0; i < events.size(); ++i) {
            // Index 0 is a's show, so the replacements start at 1. Their ids are set to their
            // indices, so that broken numbering cannot be the cause of the refusal.
            s.page.positioning[i + 1] = events[i];
            s.page.positioning[i + 1].id = static_cast<std::int64_t>(i + 1);
        }
        EXPECT_TRUE(s.prove().empty());
    }
}

TEST(CrossObject, EqualTextStateAtBothEnds) {
    // The changes reach the two show events, 0 and 3, after the replay, so the glyphs' graphics
    // facts stay equal and only the text state can decide.
    auto with = [](auto change) {
        Scene s;
        s.build();
        change(s.page.positioning[0], s.page.positioning[3]);
        return s.prove();
    };
    using P = evidence::Position;
    // Equality is not enough for rise: both ends have 1 here and the proof is still refused.
    EXPECT_TRUE(with([](P& a, P& b) { a.rise = b.rise = 1; }).empty());
    EXPECT_TRUE(with([](P&, P& b) { b.size = 11; }).empty());
    EXPECT_TRUE(with([](P&, P& b) { b.scale = 90; }).empty());
    EXPECT_TRUE(with([](P&, P& b) { b.char_gap = 0.5; }).empty());
    EXPECT_TRUE(with([](P&, P& b) { b.word_gap = 0.5; }).empty());
    EXPECT_TRUE(with([](P&, P& b) { b.binding = 3; }).empty());
    EXPECT_TRUE(with([](P&, P& b) { b.ctm[5] = 1; }).empty());
    // Leading may differ between the shows, unlike the other values tried here.
    EXPECT_FALSE(with([](P&, P& b) { b.leading = 20; }).empty());
}

}  // namespace
}  // namespace glyphyard::cross_object
