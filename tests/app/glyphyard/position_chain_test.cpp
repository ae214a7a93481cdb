/*
 * Checks the position arithmetic and the two decisions that rest on it: whether two glyphs can be
 * proved to follow one another through the recorded positioning events, and whether a page's
 * events and glyph links agree. A glyph's position_event is an index into the page's positioning
 * list, and both decisions start from that link. The proof tests build pages from Chain, the
 * validation tests from sound_trace() and read the thrown message through failure(). Their tables
 * break a page that passes, so those base pages must stay valid, or a refusal would no longer show
 * which rule caused it.
 */
#include "app/glyphyard/position_chain.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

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
    // 1e39 lies above the largest binary32 value, about 3.4e38, so it becomes infinity with its
    // sign kept.
    EXPECT_EQ(f32(1e39), inf);
    EXPECT_EQ(f32(-1e39), -inf);
    // Just below the halfway point to 2^128 still rounds to the largest value.
    EXPECT_EQ(f32(std::nextafter(std::ldexp(double(0x1FFFFFF), 103), 0.0)), static_cast<double>(FLT_MAX));
    // The shift is scaled by the matrix before it is added: 100 + 0.5 * 12 = 106.
    EXPECT_EQ(shifted_x({12, 0, 0, 12, 100, 700}, 0.5), (std::vector<double>{12, 0, 0, 12, 106, 700}));
    // The x result is (1 + 2^-23)^2 - (1 + 2^-22) = 2^-46, which survives in double precision.
    // Rounding the product to binary32 first would give 1 + 2^-22 and a difference of zero, so
    // this pins that origin() does not round between steps.
    const double e23 = std::ldexp(1.0, -23), e22 = std::ldexp(1.0, -22);
    const auto o = origin({0, 0, 0, 0, 1 + e23, -1}, {1 + e23, 0, 1 + e22, 0, 0, 0});
    EXPECT_EQ(o.first, std::ldexp(1.0, -46));
    EXPECT_EQ(o.second, 0.0);
}

// Two glyphs and the events that place them. The defaults form a provable chain: the first show
// runs from 100 to 106 and the second begins at 106, where b stands. Tests change the members
// freely and then call prove().
struct Chain {
    evidence::Glyph a = glyph(0, 100);
    evidence::Glyph b = glyph(1, 106);
    std::vector<evidence::Position> events = {show(7, 0, 1, 100, 106), show(8, 1, 1, 106, 112)};
    evidence::Page page() {
        // The links are set here and not at construction, so they follow later edits of the event
        // list: a belongs to the first event and b to the last. With two events inserted b links
        // to 3, and with a single event both link to 0. The list must not be empty, or b would
        // link to -1.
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
    // The move counts from the start of the line and not from where the last show ended, so
    // moved(10) puts b at 110 and not at 116.
    move.after = move.line_after = shifted_x(text_matrix(100), dx);
    c.b = glyph(1, 100 + dx);
    c.events = {show(7, 0, 1, 100, 106), move, show(7, 1, 1, 100 + dx, 112 + dx)};
    // The last show has to carry the line matrix the move left, because a line matrix that does
    // not continue from the event before breaks the chain.
    c.events[2].line_before = c.events[2].line_after = move.line_after;
    return c;
}

TEST(ProveChain, DirectChainAndMove) {
    // A proof is the list of event indices from a's show to b's, both included; an empty list
    // means nothing was proved. A move between the shows appears in it as the middle index.
    EXPECT_EQ(Chain().prove(), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(moved(10).prove(), (std::vector<std::int64_t>{0, 1, 2}));
    Chain c;
    const evidence::Page p = c.page();
    EXPECT_TRUE(prove_chain(nullptr, p.glyphs[0], p.glyphs[1]).empty());
}

TEST(ProveChain, RefusesBrokenChains) {
    std::vector<std::pair<const char*, Chain>> cases;
    // The chain is taken by value, so a change stays within its case and `direct` can be used
    // again.
    auto add = [&](const char* name, Chain c, auto change) {
        change(c);
        cases.emplace_back(name, c);
    };
    auto direct = Chain();
    add("quote operator on the left", direct, [](Chain& c) { c.events[0].op = 9; });
    add("move on the right", direct, [](Chain& c) { c.events[1].op = 4; });
    add("a not last of its show", direct, [](Chain& c) { c.events[0].glyph_count = 2; });
    add("b not first of its show", direct, [](Chain& c) { c.events[1].first_glyph = 0; });
    // Rise, and the two cases after it, change both shows alike. The shows still agree with each
    // other, so the refusal comes from the value itself.
    add("rise", direct, [](Chain& c) { c.events[0].rise = c.events[1].rise = 1; });
    add("outside a text object", direct, [](Chain& c) { c.events[0].active = c.events[1].active = 0; });
    add("object zero", direct, [](Chain& c) { c.events[0].object = c.events[1].object = 0; });
    // From here to the transformation case just the second show changes, so it is the disagreement
    // between the two shows that is refused.
    add("scale", direct, [](Chain& c) { c.events[1].scale = 90; });
    add("character spacing", direct, [](Chain& c) { c.events[1].char_gap = 1; });
    add("word spacing", direct, [](Chain& c) { c.events[1].word_gap = 1; });
    add("size", direct, [](Chain& c) { c.events[1].size = 11; });
    add("render", direct, [](Chain& c) { c.events[1].render = 1; });
    add("binding", direct, [](Chain& c) { c.events[1].binding = 2; });
    add("transformation", direct, [](Chain& c) { c.events[1].ctm[4] = 1; });
    // The first show ended at 106, so a second one starting at 106.5 leaves a gap that no event
    // explains.
    add("broken text matrix", direct, [](Chain& c) { c.events[1].before = text_matrix(106.5); });
    add("broken line matrix", direct, [](Chain& c) { c.events[1].line_before = text_matrix(90); });
    // Slightly more than the 3e-05 that LeadingAndTheOriginTolerance accepts, so the two tests
    // enclose the limit.
    add("origin beyond tolerance", direct, [](Chain& c) { c.b.matrix[4] = 106 + 4e-05; });
    // The tolerance shrinks with the height of the box. At height zero it is zero, and even an
    // offset of 1e-06 is refused.
    add("flat glyph and a tiny offset", direct, [](Chain& c) {
        c.b.matrix[4] = 106 + 1e-06;
        c.b.bbox[3] = c.b.bbox[1];
    });
    // Both glyphs come from one show here, so there is no step from one event to another to prove.
    add("same event", direct, [](Chain& c) {
        c.events = {show(7, 0, 2, 100, 112)};
    });
    // A distance of two events passes in moved(10); the two inserted events make it three.
    add("events three apart", direct, [](Chain& c) {
        c.events.insert(c.events.begin() + 1, 2, testing::event(13));
    });
    add("move upward", moved(10), [](Chain& c) { c.events[1].params[1] = 1; });
    // The matrices and b's place still agree with the move, so its direction alone is the reason
    // for refusal.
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
    // Leading may differ between the shows, unlike size, spacing and scale, which must match.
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

// Three glyphs: two shown by one TJ (event 1), one by a Tj (event 3), with a
// move and a font change between.
evidence::Page sound_trace() {
    // Event 1 covers glyphs 0 and 1 and event 3 covers glyph 2, and the links below must repeat
    // exactly that. Events 0, 2 and 4 show nothing.
    std::vector<evidence::Glyph> glyphs = {glyph(0, 100), glyph(1, 106), glyph(2, 120)};
    glyphs[0].position_event = glyphs[1].position_event = 1;
    glyphs[2].position_event = 3;
    return testing::page_of(glyphs, {testing::event(1), show(8, 0, 2, 100, 112), testing::event(4),
                                     show(7, 2, 1, 120, 126), testing::event(48)});
}

// Turns the outcome into a string to compare: the message of the broken rule, or an empty string
// for a page that passes. Other exception types are not caught and reach the caller. Without a
// check, an empty function is passed on, which the validation has to accept.
std::string failure(const evidence::Page& page, const std::function<void()>& check = {}) {
    try {
        validate_positions(page, check);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

TEST(ValidatePositions, BrokenRulesAndTheirMessages) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::function<void(evidence::Page&)> change;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"sound", [](evidence::Page&) {}, ""},
        {"op 0 and op 48 pass", [](evidence::Page& p) { p.positioning[0].op = 0; }, ""},
        {"range ends at n", [](evidence::Page& p) { p.positioning[4].first_glyph = 3; }, ""},
        {"id not its index", [](evidence::Page& p) { p.positioning[2].id = 3; }, "position identity"},
        {"active 2", [](evidence::Page& p) { p.positioning[2].active = 2; }, "position identity"},
        {"op 49", [](evidence::Page& p) { p.positioning[4].op = 49; }, "position identity"},
        {"op -1", [](evidence::Page& p) { p.positioning[4].op = -1; }, "position identity"},
        {"range past n", [](evidence::Page& p) { p.positioning[3].glyph_count = 2; }, "position glyph range"},
        {"negative count", [](evidence::Page& p) { p.positioning[2].glyph_count = -1; }, "position glyph range"},
        {"negative first", [](evidence::Page& p) { p.positioning[0].first_glyph = -1; }, "position glyph range"},
        {"huge count", [](evidence::Page& p) { p.positioning[2].first_glyph = 2;
                                               // Adding first and count would overflow a signed
                                               // 64-bit integer here, 2 + INT64_MAX, yet the case
                                               // must still be reported as a range error.
                                               p.positioning[2].glyph_count = INT64_MAX; }, "position glyph range"},
        {"five params", [](evidence::Page& p) { p.positioning[1].params.pop_back(); }, "position geometry"},
        {"seven params", [](evidence::Page& p) { p.positioning[1].params.push_back(0); }, "position geometry"},
        {"NaN in ctm", [=](evidence::Page& p) { p.positioning[1].ctm[3] = nan; }, "position geometry"},
        {"infinity in line matrix", [=](evidence::Page& p) { p.positioning[0].line_after[5] = -inf; },
         "position geometry"},
        {"infinite leading", [=](evidence::Page& p) { p.positioning[2].leading = inf; }, "position state"},
        {"NaN size", [=](evidence::Page& p) { p.positioning[2].size = nan; }, "position state"},
        {"glyph without link", [](evidence::Page& p) { p.glyphs[2].position_event.reset(); }, "glyph position link"},
        {"link past the trace", [](evidence::Page& p) { p.glyphs[2].position_event = 5; }, "glyph position link"},
        {"negative link", [](evidence::Page& p) { p.glyphs[0].position_event = -1; }, "glyph position link"},
        {"linked to a move", [](evidence::Page& p) {
             // The move is given a range that does cover glyph 2, so the range numbers agree and
             // what fails is linking a glyph to an event that is not a show.
             p.glyphs[2].position_event = 2;
             p.positioning[2].first_glyph = 2;
             p.positioning[2].glyph_count = 1;
         }, "glyph show range"},
        {"ordinal at the range end", [](evidence::Page& p) { p.glyphs[2].position_event = 1; }, "glyph show range"},
        {"render differs", [](evidence::Page& p) { p.glyphs[1].render = 3; }, "glyph show state"},
        {"size one ulp off", [](evidence::Page& p) { p.glyphs[2].nominal_size = std::nextafter(12.0, 13.0); },
         "glyph show state"},
        {"event rule before glyph rule", [=](evidence::Page& p) {
             // Two rules are broken at once, a missing link on the first glyph and a NaN in the
             // last event. The event's message wins because the events are examined before the
             // glyphs.
             p.glyphs[0].position_event.reset();
             p.positioning[4].scale = nan;
         }, "position state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new page for each case keeps one change from leaking into the next.
        evidence::Page page = sound_trace();
        c.change(page);
        EXPECT_EQ(failure(page), c.message);
    }
}

TEST(ValidatePositions, EmptyTraceAndChecks) {
    // A page without events is valid as long as no glyph links to one, and the check is not called
    // for it.
    evidence::Page page = testing::page_of({glyph(0, 100), glyph(1, 106)}, {});
    int calls = 0;
    const auto counting = [&] { ++calls; };
    EXPECT_EQ(failure(page, counting), "");
    EXPECT_EQ(calls, 0);
    page.glyphs[1].position_event = 0;
    EXPECT_EQ(failure(page, counting), "missing position events");

    // One call before each event and each glyph.
    EXPECT_EQ(failure(sound_trace(), counting), "");
    // The counter was never reset, so the total of 8 also shows that the failure for missing
    // events made no call.
    EXPECT_EQ(calls, 5 + 3);

    // What the check throws ends the validation before the first rule.
    page = sound_trace();
    // The wrong id would raise std::invalid_argument for the first event. Seeing
    // std::runtime_error instead proves that the check runs ahead of the rule.
    page.positioning[0].id = 9;
    EXPECT_THROW(validate_positions(page, [] { throw std::runtime_error("cancelled"); }), std::runtime_error);
    try {
        validate_positions(page, [] { throw std::runtime_error("cancelled"); });
    } catch (const std::invalid_argument&) {
        ADD_FAILURE() << "the rule ran before the check";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cancelled");
    }
}

TEST(ValidatePositions, TraceBound) {
    // Exactly MAX_POSITION_EVENTS events are still accepted; the one appended below is the first
    // too many.
    evidence::Page page = testing::page_of({}, std::vector<evidence::Position>(MAX_POSITION_EVENTS, testing::event(0)));
    EXPECT_EQ(failure(page), "");
    page.positioning.push_back(testing::event(0));
    page.positioning.back().id = 0;  // broken too, but the bound comes first and no event is examined
    int calls = 0;
    EXPECT_EQ(failure(page, [&] { ++calls; }), "position bound");
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace glyphyard::position_chain
