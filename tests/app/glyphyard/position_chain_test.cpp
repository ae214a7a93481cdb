#include "app/glyphyard/position_chain.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "glyph_fixtures.h"

namespace glyphyard::position_chain {
namespace {

using testing::glyph;
using testing::show;
using testing::text_matrix;

TEST(Binary32, RoundingShiftAndOrigin) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(f32(0.1), static_cast<double>(0.1f));
    EXPECT_EQ(f32(FLT_MAX), static_cast<double>(FLT_MAX));
    EXPECT_EQ(f32(1e39), inf);
    EXPECT_EQ(f32(-1e39), -inf);
    // Just below the halfway point to 2^128 still rounds to the largest value.
    EXPECT_EQ(f32(std::nextafter(std::ldexp(double(0x1FFFFFF), 103), 0.0)), static_cast<double>(FLT_MAX));
    EXPECT_EQ(shifted_x({12, 0, 0, 12, 100, 700}, 0.5), (std::vector<double>{12, 0, 0, 12, 106, 700}));
    const double e23 = std::ldexp(1.0, -23), e22 = std::ldexp(1.0, -22);
    const auto o = origin({0, 0, 0, 0, 1 + e23, -1}, {1 + e23, 0, 1 + e22, 0, 0, 0});
    EXPECT_EQ(o.first, std::ldexp(1.0, -46));
    EXPECT_EQ(o.second, 0.0);
}

struct Chain {
    evidence::Glyph a = glyph(0, 100);
    evidence::Glyph b = glyph(1, 106);
    std::vector<evidence::Position> events = {show(7, 0, 1, 100, 106), show(8, 1, 1, 106, 112)};
    evidence::Page page() {
        a.position_event = 0;
        b.position_event = static_cast<std::int64_t>(events.size()) - 1;
        return testing::page_of({a, b}, events);
    }
    std::vector<std::int64_t> prove() {
        const evidence::Page p = page();
        return prove_chain(&p, p.glyphs[0], p.glyphs[1]);
    }
};

// A Td of `dx` from the line matrix at x = 100, after a show that ended at 106.
Chain moved(double dx) {
    Chain c;
    evidence::Position move = testing::event(4);
    move.params = {dx, 0, 0, 0, 0, 0};
    move.before = text_matrix(106);
    move.after = move.line_after = shifted_x(text_matrix(100), dx);
    c.b = glyph(1, 100 + dx);
    c.events = {show(7, 0, 1, 100, 106), move, show(7, 1, 1, 100 + dx, 112 + dx)};
    c.events[2].line_before = c.events[2].line_after = move.line_after;
    return c;
}

TEST(ProveChain, DirectChainAndMove) {
    EXPECT_EQ(Chain().prove(), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(moved(10).prove(), (std::vector<std::int64_t>{0, 1, 2}));
    Chain c;
    const evidence::Page p = c.page();
    EXPECT_TRUE(prove_chain(nullptr, p.glyphs[0], p.glyphs[1]).empty());
}

TEST(ProveChain, RefusesBrokenChains) {
    std::vector<std::pair<const char*, Chain>> cases;
    auto add = [&](const char* name, Chain c, auto change) {
        change(c);
        cases.emplace_back(name, c);
    };
    auto direct = Chain();
    add("quote operator on the left", direct, [](Chain& c) { c.events[0].op = 9; });
    add("move on the right", direct, [](Chain& c) { c.events[1].op = 4; });
    add("a not last of its show", direct, [](Chain& c) { c.events[0].glyph_count = 2; });
    add("b not first of its show", direct, [](Chain& c) { c.events[1].first_glyph = 0; });
    add("rise", direct, [](Chain& c) { c.events[0].rise = c.events[1].rise = 1; });
    add("outside a text object", direct, [](Chain& c) { c.events[0].active = c.events[1].active = 0; });
    add("object zero", direct, [](Chain& c) { c.events[0].object = c.events[1].object = 0; });
    add("scale", direct, [](Chain& c) { c.events[1].scale = 90; });
    add("character spacing", direct, [](Chain& c) { c.events[1].char_gap = 1; });
    add("word spacing", direct, [](Chain& c) { c.events[1].word_gap = 1; });
    add("size", direct, [](Chain& c) { c.events[1].size = 11; });
    add("render", direct, [](Chain& c) { c.events[1].render = 1; });
    add("binding", direct, [](Chain& c) { c.events[1].binding = 2; });
    add("transformation", direct, [](Chain& c) { c.events[1].ctm[4] = 1; });
    add("broken text matrix", direct, [](Chain& c) { c.events[1].before = text_matrix(106.5); });
    add("broken line matrix", direct, [](Chain& c) { c.events[1].line_before = text_matrix(90); });
    add("origin beyond tolerance", direct, [](Chain& c) { c.b.matrix[4] = 106 + 4e-05; });
    add("flat glyph and a tiny offset", direct, [](Chain& c) {
        c.b.matrix[4] = 106 + 1e-06;
        c.b.bbox[3] = c.b.bbox[1];
    });
    add("same event", direct, [](Chain& c) {
        c.events = {show(7, 0, 2, 100, 112)};
    });
    add("events three apart", direct, [](Chain& c) {
        c.events.insert(c.events.begin() + 1, 2, testing::event(13));
    });
    add("move upward", moved(10), [](Chain& c) { c.events[1].params[1] = 1; });
    add("move backward", moved(-10), [](Chain&) {});
    add("move with glyphs", moved(10), [](Chain& c) { c.events[1].glyph_count = 1; });
    add("move of another kind", moved(10), [](Chain& c) { c.events[1].op = 6; });
    for (auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(c.prove().empty());
    }
}

TEST(ProveChain, LeadingAndTheOriginTolerance) {
    Chain c;
    c.events[1].leading = 14;
    EXPECT_FALSE(c.prove().empty());
    c = Chain();
    c.b.matrix[4] = 106 + 3e-05;
    EXPECT_FALSE(c.prove().empty());
    c = Chain();
    c.b.matrix[4] = 106 + 2e-06;
    c.a.bbox[3] = c.a.bbox[1] + 0.01;  // 0.0001 x height caps the tolerance at 1e-06
    EXPECT_TRUE(c.prove().empty());
    // A flat box leaves no tolerance: only an exact origin proves, and a box
    // upside down proves nothing at all.
    c = Chain();
    c.a.bbox[3] = c.a.bbox[1];
    EXPECT_FALSE(c.prove().empty());
    c.a.bbox[3] = c.a.bbox[1] - 1;
    EXPECT_TRUE(c.prove().empty());
}

}  // namespace
}  // namespace glyphyard::position_chain
