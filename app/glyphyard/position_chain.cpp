/*
 * Proves from a page's recorded position events that one glyph was shown directly after another,
 * by replaying the matrix arithmetic in binary32 and comparing the results. validate_positions
 * establishes that an event's id is its index, that vectors hold six finite numbers and that
 * glyphs link to a fitting event; prove_chain uses those links as indexes, so validation belongs
 * before it. Inside the chain matrices must match exactly, and a tolerance enters only where the
 * chain's end is compared with the glyph's own matrix.
 */
#include "app/glyphyard/position_chain.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <tuple>

#include "app/glyphyard/overlap_policy.h"

namespace glyphyard::position_chain {

namespace {

constexpr std::int64_t OP_TD = 4, OP_TD_LEADING = 5, OP_TJ_STRING = 7, OP_TJ_ARRAY = 8;

bool shows(std::int64_t op) { return op == OP_TJ_STRING || op == OP_TJ_ARRAY; }

// What must stay equal across a chain. The text and line matrices are absent because prove_chain
// compares them from event to event; leading is absent too, so events that differ only in it still
// match.
auto state(const evidence::Position& p) {
    return std::tie(p.scope, p.object, p.active, p.binding, p.render, p.ctm, p.size, p.scale, p.char_gap,
                    p.word_gap, p.rise);
}

// Halfway between the largest binary32 value and 2^128: from here on the
// rounding goes to infinity (the largest value has an odd significand).
const double F32_OVERFLOW = std::ldexp(static_cast<double>(0x1FFFFFF), 103);

}  // namespace

double f32(double x) {
    // The infinity is made by hand because C++ does not define the cast of a double beyond float's
    // range. NaN fails the comparison and goes through the cast.
    if (std::fabs(x) >= F32_OVERFLOW) return std::copysign(std::numeric_limits<double>::infinity(), x);
    return static_cast<double>(static_cast<float>(x));
}

std::vector<double> shifted_x(const std::vector<double>& m, double x) {
    std::vector<double> out(m.begin(), m.end());
    // Product and sum are rounded separately, since prove_chain compares the result for equality.
    // A scale of 2, a translation of 100 and x = 3 give 100 + 6 = 106.
    out.at(4) = f32(m.at(4) + f32(x * m.at(0)));
    out.at(5) = f32(m.at(5) + f32(x * m.at(1)));
    return out;
}

std::pair<double, double> origin(const std::vector<double>& m, const std::vector<double>& ctm) {
    double out[2];
    for (int k = 0; k < 2; ++k) {
        // Left unrounded; when both factors are binary32 values, their product is exact in
        // binary64 anyway.
        const double first = m.at(4) * ctm.at(k);
        const double second = f32(m.at(5) * ctm.at(k + 2));
        out[k] = f32(f32(first + second) + ctm.at(k + 4));
    }
    return {out[0], out[1]};
}

namespace {

[[noreturn]] void broken(const char* rule) { throw std::invalid_argument(rule); }

bool valid_vector(const std::vector<double>& v) {
    if (v.size() != 6) return false;
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

bool text_shown(std::int64_t op) { return op >= 7 && op <= 10; }

}  // namespace

void validate_positions(const evidence::Page& page, const std::function<void()>& check) {
    const auto& events = page.positioning;
    const std::int64_t n = static_cast<std::int64_t>(page.glyphs.size());
    if (events.empty()) {
        for (const auto& g : page.glyphs)
            if (g.position_event) broken("missing position events");
        return;
    }
    if (events.size() > MAX_POSITION_EVENTS) broken("position bound");
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (check) check();
        const auto& e = events[i];
        // Requiring id to equal the index lets a glyph's position_event serve directly as a
        // subscript in the second loop.
        if (e.id != static_cast<std::int64_t>(i) || (e.active != 0 && e.active != 1) || e.op < 0 || e.op > 48)
            broken("position identity");
        // Written so that no sum can overflow: first + count <= n with both checked apart.
        if (e.first_glyph < 0 || e.glyph_count < 0 || e.first_glyph > n || e.glyph_count > n - e.first_glyph)
            broken("position glyph range");
        for (const auto* v : {&e.params, &e.before, &e.after, &e.line_before, &e.line_after, &e.ctm})
            if (!valid_vector(*v)) broken("position geometry");
        for (double x : {e.size, e.scale, e.char_gap, e.word_gap, e.leading, e.rise})
            if (!std::isfinite(x)) broken("position state");
    }
    const std::int64_t count = static_cast<std::int64_t>(events.size());
    for (const auto& g : page.glyphs) {
        if (check) check();
        // Once a trace exists every glyph must link into it; a glyph without a link is accepted
        // only when the page has no events.
        if (!g.position_event || *g.position_event < 0 || *g.position_event >= count) broken("glyph position link");
        const auto& e = events[static_cast<std::size_t>(*g.position_event)];
        // An event with first_glyph 10 and glyph_count 3 admits ordinals 10 to 12. The op test is
        // wider than shows(), so a glyph can pass here and still not be provable by a chain.
        if (!text_shown(e.op) || g.ordinal < e.first_glyph || g.ordinal - e.first_glyph >= e.glyph_count)
            broken("glyph show range");
        if (e.render != g.render || e.size != g.nominal_size) broken("glyph show state");
    }
}

std::vector<std::int64_t> prove_chain(const evidence::Page* page, const evidence::Glyph& a,
                                      const evidence::Glyph& b) {
    using overlap_policy::ulp32;
    if (!page || !a.position_event || !b.position_event) return {};
    const std::int64_t ia = *a.position_event, ib = *b.position_event;
    const std::int64_t n = static_cast<std::int64_t>(page->positioning.size());
    // The two shows are either neighbours or have one event between them, which must then be the
    // move checked below.
    if (ib - ia != 1 && ib - ia != 2) return {};
    if (!(0 <= ia && ia < ib && ib < n)) return {};
    const auto& events = page->positioning;
    const auto& left = events[static_cast<std::size_t>(ia)];
    const auto& right = events[static_cast<std::size_t>(ib)];
    if (!shows(left.op) || !shows(right.op)) return {};
    // Glyph a must be the last its event shows and b the first of its own, so no other glyph lies
    // between them.
    if (a.ordinal != left.first_glyph + left.glyph_count - 1 || b.ordinal != right.first_glyph) return {};
    // Testing the left event is enough, as the loop below requires the others to equal it in these
    // fields.
    if (left.active == 0 || left.object == 0 || left.rise != 0) return {};
    for (std::int64_t i = ia; i <= ib; ++i)
        if (state(events[static_cast<std::size_t>(i)]) != state(left)) return {};
    for (std::int64_t i = ia; i < ib; ++i) {
        const auto& p = events[static_cast<std::size_t>(i)];
        const auto& q = events[static_cast<std::size_t>(i + 1)];
        if (p.after != q.before || p.line_after != q.line_before) return {};
    }
    if (ib - ia == 2) {
        const auto& move = events[static_cast<std::size_t>(ia + 1)];
        // The negated comparison also turns away a NaN offset.
        if ((move.op != OP_TD && move.op != OP_TD_LEADING) || move.glyph_count != 0 || !(move.params.at(0) > 0) ||
            move.params.at(1) != 0)
            return {};
        // A move starts from the line matrix, not from where the text matrix had got to, and
        // leaves both matrices at the same shifted value.
        const auto expected = shifted_x(move.line_before, move.params[0]);
        if (move.after != expected || move.line_after != expected) return {};
        // A positive offset can still run leftward under the ctm or vanish in rounding, so the
        // direction is checked again in device space.
        const auto start = origin(move.line_before, move.ctm);
        const auto end = origin(move.line_after, move.ctm);
        if (!(end.first > start.first) || end.second != start.second) return {};
    }
    const auto actual = origin(right.before, right.ctm);
    const double h = std::min(a.bbox.at(3) - a.bbox.at(1), b.bbox.at(3) - b.bbox.at(1));
    const double xs[2] = {actual.first, actual.second};
    const double ys[2] = {b.matrix.at(4), b.matrix.at(5)};
    for (int k = 0; k < 2; ++k) {
        const double tolerance = std::min(4 * std::max(ulp32(xs[k]), ulp32(ys[k])), 0.0001 * h);
        // Written as a negated <= so that a NaN difference counts as not proven.
        if (!(std::fabs(xs[k] - ys[k]) <= tolerance)) return {};
    }
    std::vector<std::int64_t> ids;
    for (std::int64_t i = ia; i <= ib; ++i) ids.push_back(events[static_cast<std::size_t>(i)].id);
    return ids;
}

}  // namespace glyphyard::position_chain
