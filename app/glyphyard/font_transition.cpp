/*
 * Decides whether two neighbouring glyphs, or runs of glyphs, may be linked, by checking the
 * outlines next to the boundary and the text-positioning events between the shows that drew them.
 * Each proof takes the two boundary glyphs a and b, walks outward over blank glyphs to painted
 * ones, tests baseline, fill, clip and outline bounds, and finally asks show_chain for the event
 * ids that connect a to b. The word-spacing proof first checks the pen arithmetic and then falls
 * back on the font-change and blank-fragment proofs. No state is kept between calls, and an empty
 * or absent result means unproven. Exceptions mark malformed evidence or a bad index. The order of
 * the tests matters, since safe_hull relies on the upright matrices that safe_glyphs has
 * established.
 */
#include "app/glyphyard/font_transition.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>

#include "app/glyphyard/font_transition_internal.h"
#include "app/glyphyard/graphics_state.h"
#include "app/glyphyard/overlap_policy.h"
#include "app/glyphyard/position_chain.h"
#include "app/leafmill/pdf/geometry_policy.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/unicode.h"

namespace glyphyard::font_transition {

using overlap_policy::ulp32;

namespace internal {

namespace {

// These codes are compared with Position::op. allowed() repeats some of them as bare numbers, so a
// change here must be carried over there.
constexpr std::int64_t OP_BT = 1, OP_ET = 2, OP_TJ_STRING = 7, OP_TJ_ARRAY = 8, OP_TF = 13, OP_RE = 29,
                       OP_CLIP = 36, OP_CLIP_EVEN_ODD = 37, OP_END_PATH = 38;
// Largest distance between the two glyphs' events: a chain holds at most
// 65 events.
constexpr std::int64_t CHAIN_LIMIT = 64;
// Empty spaces a boundary walk may pass before it meets a painted glyph.
constexpr std::size_t SPACE_LIMIT = 4;

bool shows(std::int64_t op) { return op == OP_TJ_STRING || op == OP_TJ_ARRAY; }

// State-setting operators admitted between the shows of two text objects.
bool allowed(std::int64_t op) {
    // Codes 7 and 8 are absent, so another show between the two ends refuses the chain. 29 and 36
    // to 38 are absent too, because show_chain accepts them only as one complete three-event clip
    // sequence.
    switch (op) {
    case 1: case 2: case 3: case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 18: case 19:
    case 20: case 22: case 23: case 24: case 25: case 26: case 27: case 28: case 40: case 43: case 47: case 48:
        return true;
    default:
        return false;
    }
}

// The tuple holds references into p, so it must be used while p lives. Font binding and size are
// left out because a font change may alter them; same_object_chain checks those separately.
auto fixed(const evidence::Position& p) {
    return std::tie(p.scope, p.object, p.active, p.ctm, p.render, p.rise, p.scale, p.char_gap, p.word_gap,
                    p.leading);
}

bool painted(const outline_evidence::Outline& o) {
    return std::find(PAINTED.begin(), PAINTED.end(), o.status) != PAINTED.end();
}

// The outline proves which glyph was drawn.
bool identified(const std::optional<outline_evidence::Outline>& o) {
    return o && !o->program_sha256.empty() && o->gid && *o->gid > 0 &&
           (o->mapping == "explicit_identity" || o->mapping == "cid_to_gid_stream" ||
            o->mapping == "symbolic_cmap");
}

// Empty text and text that cannot be converted both count as not white space, so such a glyph
// stops a boundary walk.
bool all_hws(const std::string& text) {
    if (text.empty()) return false;
    const auto chars = leafmill::text::to_u32_with_surrogates(text);
    if (!chars) return false;
    return std::all_of(chars->begin(), chars->end(), [](char32_t c) { return leafmill::v11::HWS.count(c) > 0; });
}

double height(const evidence::Glyph& g) { return g.bbox.at(3) - g.bbox.at(1); }

double smallest_height(const Run& glyphs) {
    double h = height(*glyphs.at(0));
    for (const auto* g : glyphs) h = std::min(h, height(*g));
    return h;
}

// The tolerance follows coordinate precision but is capped by glyph height: with h = 10 it never
// exceeds 0.001, however large x and y are.
bool within(double x, double y, double h) {
    return !(std::fabs(x - y) > std::min(4 * std::max(ulp32(x), ulp32(y)), 0.0001 * h));
}

}  // namespace

// The run points into `glyphs`, which must outlive it and must not reallocate meanwhile.
Run run_of(const Glyphs& glyphs) {
    Run run;
    run.reserve(glyphs.size());
    for (const auto& g : glyphs) run.push_back(&g);
    return run;
}

// Handles three cases: both glyphs in one show, two shows in one text object, and two shows in
// consecutive text objects. The result is never partial: either every event id from a's show to
// b's, or nothing.
EventIds show_chain(const evidence::Page& page, const evidence::Glyph& a, const evidence::Glyph& b) {
    if (!a.position_event || !b.position_event) return {};
    const std::int64_t ia = *a.position_event, ib = *b.position_event;
    // This must precede the iterator arithmetic below, which would otherwise leave the event list.
    // Equal indices are allowed and mean a single show.
    if (!(0 <= ia && ia <= ib && ib < static_cast<std::int64_t>(page.positioning.size()))) return {};
    if (ib - ia > CHAIN_LIMIT) return {};
    const std::vector<evidence::Position> chain(page.positioning.begin() + ia, page.positioning.begin() + ib + 1);
    const auto& first = chain.front();
    const auto& last = chain.back();
    if (first.scope != last.scope || !shows(first.op) || !shows(last.op) || first.active == 0 || last.active == 0 ||
        first.render != 0 || last.render != 0 || first.rise != 0 || last.rise != 0)
        return {};
    if (ia == ib) {
        // Inside one show b must continue a directly. If a ends at byte 3 of operand 2, b starts
        // at byte 3 of operand 2 or, for an array show, at byte 0 of operand 3.
        const bool same_bytes = a.operand == b.operand && a.byte_end == b.byte_start;
        const bool next_string = first.op == OP_TJ_ARRAY && b.operand == a.operand + 1 && b.byte_start == 0;
        const char* name = first.op == OP_TJ_STRING ? "Tj" : "TJ";
        if (a.show == b.show && a.operator_name == b.operator_name && b.operator_name == name &&
            first.first_glyph <= a.ordinal && a.ordinal < b.ordinal &&
            b.ordinal < first.first_glyph + first.glyph_count && (same_bytes || next_string))
            return {first.id};
        return {};
    }
    // a must be the last glyph of its show and b the first of its own. A show with first_glyph 10
    // and glyph_count 5 ends at ordinal 14, so any other ordinal for a is refused.
    if (a.ordinal != first.first_glyph + first.glyph_count - 1 || b.ordinal != last.first_glyph) return {};
    if (first.object == last.object) return same_object_chain(chain, a, b);

    // Between different text objects exactly one end followed by one begin is accepted, so a third
    // text object in between breaks the chain.
    std::vector<std::int64_t> boundary;
    for (std::size_t i = 1; i + 1 < chain.size(); ++i)
        if (chain[i].op == OP_BT || chain[i].op == OP_ET) boundary.push_back(chain[i].op);
    if (boundary != std::vector<std::int64_t>{OP_ET, OP_BT}) return {};
    std::size_t index = 1;
    // Only the events strictly between the two shows are walked, since the ends were checked
    // above.
    while (index < chain.size() - 1) {
        const auto& p = chain[index];
        if (p.op == OP_RE) {
            // A rectangular clip, only between the two text objects.
            if (index + 2 >= chain.size()) return {};
            // Rectangle, clip and end of path must follow each other directly. Were the third
            // event the closing show, its op would fail the end-of-path test, so the index never
            // skips past the last event.
            const auto& clip = chain[index + 1];
            const auto& end = chain[index + 2];
            if ((clip.op != OP_CLIP && clip.op != OP_CLIP_EVEN_ODD) || end.op != OP_END_PATH) return {};
            for (std::size_t k = index; k < index + 3; ++k)
                if (chain[k].active != 0 || chain[k].glyph_count != 0 || chain[k].scope != first.scope) return {};
            index += 3;
        } else {
            if (!allowed(p.op) || p.glyph_count != 0) return {};
            index += 1;
        }
    }
    EventIds ids;
    for (const auto& p : chain) ids.push_back(p.id);
    return ids;
}

// Follows the text state from event to event, then checks that the state reached puts b where its
// own matrix says it is. The caller has already checked that both ends are shows.
EventIds same_object_chain(const std::vector<evidence::Position>& chain, const evidence::Glyph& a,
                           const evidence::Glyph& b) {
    const auto& first = chain.front();
    const auto& last = chain.back();
    if (first.object == 0) return {};
    for (const auto& p : chain)
        if (fixed(p) != fixed(first)) return {};
    // Only font changes may stand between the shows; a text move, even one that cancels out,
    // refuses the chain.
    for (std::size_t i = 1; i + 1 < chain.size(); ++i)
        if (chain[i].op != OP_TF || chain[i].glyph_count != 0) return {};
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        const auto& p = chain[i];
        const auto& q = chain[i + 1];
        // Each event must start exactly where the previous one ended, in both the text and the
        // line matrix. The comparison is exact because these are recorded states, not recomputed
        // values.
        if (p.after != q.before || p.line_after != q.line_before) return {};
        if (p.op == OP_TF) {
            // The font change moves nothing, and the next show runs at its size.
            if (p.before != p.after || p.line_before != p.line_after || q.size != p.params.at(1)) return {};
        } else if (p.binding != q.binding || p.size != q.size) {
            return {};
        }
    }
    // Ties the event list to the glyph evidence: the origin computed from the last show's starting
    // matrix must match b's translation entries within the rounding tolerance.
    const auto actual = position_chain::origin(last.before, last.ctm);
    const double h = std::min(height(a), height(b));
    if (h <= 0) return {};
    if (!within(actual.first, b.matrix.at(4), h) || !within(actual.second, b.matrix.at(5), h)) return {};
    EventIds ids;
    for (const auto& p : chain) ids.push_back(p.id);
    return ids;
}

// Walks from the boundary inwards, so `reverse` is set for the left run. Unlike edge(), it gives
// nothing for a wholly blank run, because a font-transition proof needs a painted glyph on both
// sides.
const evidence::Glyph* facing(const Run& glyphs, bool reverse) {
    const std::size_t n = glyphs.size();
    for (std::size_t i = 0; i < n; ++i) {
        const evidence::Glyph& g = *glyphs[reverse ? n - 1 - i : i];
        if (!identified(g.outline)) return nullptr;
        if (g.outline->status == "empty_outline") {
            // Indices 0 to 3 may be blank; a blank fifth glyph ends the search without a result.
            if (i < SPACE_LIMIT && all_hws(g.text)) continue;
            return nullptr;
        }
        return painted(*g.outline) ? &g : nullptr;
    }
    return nullptr;
}

bool safe_glyphs(const evidence::Glyph& a, const evidence::Glyph& b, const Run& glyphs) {
    const double h = smallest_height(glyphs);
    const double width = std::min(a.bbox.at(2) - a.bbox.at(0), b.bbox.at(2) - b.bbox.at(0));
    if (h <= 0 || width <= 0) return false;
    // The origins must advance by at least half the narrower box: with widths 6 and 8, b starts at
    // least 3 to the right of a. This keeps out glyphs stacked on nearly the same spot.
    if (b.matrix.at(4) - a.matrix.at(4) < 0.5 * width) return false;
    // A missing graphics state on a yields an empty reference here, but the loop still refuses any
    // glyph without one.
    const std::vector<double> reference = a.graphics ? a.graphics->clip : std::vector<double>{};
    for (const auto* g : glyphs) {
        const auto& m = g->matrix;
        // The callers here put a first in `glyphs`, so its matrix size is tested before
        // a.matrix[5] is read without a bounds check.
        if (m.size() != 6) throw std::invalid_argument("glyph matrix without six entries");
        if (m[0] <= 0 || m[3] <= 0 || m[1] != 0 || m[2] != 0) return false;
        if (g->wmode != 0 || g->render != 0 || g->advance <= 0) return false;
        if (!within(a.matrix[5], m[5], h)) return false;
        if (!graphics_state::opaque_solid_fill(g->graphics) || !g->graphics || g->graphics->clip != reference)
            return false;
    }
    // b must also end further right than a, which refuses a b lying within a's horizontal extent.
    return b.bbox.at(2) > a.bbox.at(2);
}

// Maps the em bounds through the glyph matrix and compares them with the recorded page bounds.
// Only scale and translation are applied, so it has to follow safe_glyphs, which refuses rotated,
// skewed or mirrored matrices.
bool safe_hull(const evidence::Glyph& g) {
    if (!g.outline || !g.graphics) throw std::logic_error("hull test without outline or graphics state");
    const auto& o = *g.outline;
    if (o.em_bounds.size() != 4 || o.page_bounds.size() != 4) return false;
    for (const auto* bounds : {&o.em_bounds, &o.page_bounds})
        for (double v : *bounds)
            if (!std::isfinite(v)) return false;
    const double ax = g.matrix.at(0), dy = g.matrix.at(3), ex = g.matrix.at(4), fy = g.matrix.at(5);
    const double u = o.em_bounds[0], v = o.em_bounds[1], w = o.em_bounds[2], z = o.em_bounds[3];
    if (u >= w || v >= z) return false;
    const double pu = ax * u, pv = dy * v, pw = ax * w, pz = dy * z;
    const std::vector<double> mapped = {pu + ex, pv + fy, pw + ex, pz + fy};
    // The comparison is exact, so the products must be formed first and the translation added
    // after; another order could round differently and refuse good evidence.
    if (mapped != o.page_bounds) return false;
    const auto& box = o.page_bounds;
    const auto& clip = g.graphics->clip;
    double largest = 0;
    for (double x : box) largest = std::max(largest, ulp32(x));
    for (double x : clip) largest = std::max(largest, ulp32(x));
    // The margin grows with the largest coordinate but is at least 1e-05. A hull touching the clip
    // edge fails, since part of the glyph might then be cut off.
    const double tol = std::max(4 * largest, 1e-05);
    return box[0] > clip.at(0) + tol && box[1] > clip.at(1) + tol && box[2] < clip.at(2) - tol &&
           box[3] < clip.at(3) - tol;
}

std::optional<double> hull_gap(const evidence::Glyph& x, const evidence::Glyph& y, double h) {
    if (!x.outline || !y.outline) throw std::logic_error("hull gap without outlines");
    const double right = x.outline->page_bounds.at(2);
    const double left = y.outline->page_bounds.at(0);
    // Touching or overlapping outlines, and gaps no larger than rounding, give no result. With
    // right = 100, left = 102.5 and h = 10, the tolerance is at most 0.001 and the gap is 2.5.
    const double tol = std::min(4 * std::max(ulp32(right), ulp32(left)), 0.0001 * h);
    if (left - right > tol) return left - right;
    return std::nullopt;
}

bool empty_space(const evidence::Glyph& g) {
    return g.outline && g.outline->status == "empty_outline" && all_hws(g.text);
}

// Returns the glyphs in walking order, with the painted one last if it was reached. Running off
// the end returns only blanks, so callers test back() with empty_space to tell the two outcomes
// apart.
std::optional<Run> edge(const Run& glyphs, std::int64_t start, std::int64_t step) {
    Run inspected;
    const auto n = static_cast<std::int64_t>(glyphs.size());
    for (std::int64_t i = start; step > 0 ? i < n : i > -1; i += step) {
        const evidence::Glyph& g = *glyphs.at(static_cast<std::size_t>(i));
        if (!identified(g.outline)) return std::nullopt;
        if (painted(*g.outline)) {
            inspected.push_back(&g);
            return inspected;
        }
        // The painted test comes first, so four blanks followed by a painted glyph pass, while a
        // fifth blank is refused.
        if (inspected.size() == SPACE_LIMIT || !empty_space(g)) return std::nullopt;
        inspected.push_back(&g);
    }
    return inspected;
}

// Accepts a slight overlap of the glyph boxes when the outlines themselves do not collide. Both
// walks start at the boundary pair, so a and b are always among the inspected glyphs.
EventIds prove_internal(const evidence::Page& page, const Run& glyphs, std::size_t index) {
    const evidence::Glyph& a = *glyphs.at(index);
    const evidence::Glyph& b = *glyphs.at(index + 1);
    if (!page.graphics_blockers.empty()) return {};
    const double gap = b.bbox.at(0) - a.bbox.at(2);
    const double width = std::min(a.bbox.at(2) - a.bbox.at(0), b.bbox.at(2) - b.bbox.at(0));
    if (b.ordinal != a.ordinal + 1) return {};
    // Everything that sets the glyph's look, apart from its position, must be equal. The string
    // members are held by reference, which is valid because a and b outlive the comparison.
    const auto identity = [](const evidence::Glyph& g) {
        return std::make_tuple(std::cref(g.invocation), std::cref(g.resource_path), std::cref(g.resource_name),
                               std::cref(g.font_object), g.font_generation, std::cref(g.font_name), g.nominal_size,
                               std::cref(g.style), g.render, g.wmode, g.matrix.at(0), g.matrix.at(1),
                               g.matrix.at(2), g.matrix.at(3));
    };
    if (identity(a) != identity(b)) return {};
    // The overlap must be positive and at most a tenth of the narrower box. With a ending at 100,
    // b starting at 99.5 and a width of 6, the overlap 0.5 is within the limit 0.6.
    if (!(0 < -gap && -gap <= 0.1 * width)) return {};
    const auto left = edge(glyphs, static_cast<std::int64_t>(index), -1);
    if (!left || left->empty()) return {};
    const auto right = edge(glyphs, static_cast<std::int64_t>(index) + 1, +1);
    if (!right || right->empty()) return {};
    Run inspected = *left;
    inspected.insert(inspected.end(), right->begin(), right->end());
    if (!safe_glyphs(a, b, inspected)) return {};
    // A walk that ended in blanks has no outline to test. One painted end is enough, but two blank
    // ends prove nothing.
    Run painted_ends;
    for (const auto* end : {left->back(), right->back()})
        if (!empty_space(*end)) painted_ends.push_back(end);
    if (painted_ends.empty()) return {};
    for (const auto* g : painted_ends)
        if (!safe_hull(*g)) return {};
    // With ink on both sides, the outlines must be truly apart even though the boxes overlap.
    if (painted_ends.size() == 2 && !hull_gap(*painted_ends[0], *painted_ends[1], smallest_height(inspected)))
        return {};
    return show_chain(page, a, b);
}

}  // namespace internal

using namespace internal;

std::optional<std::pair<double, EventIds>> prove(const evidence::Page& page, const Glyphs& left,
                                                 const Glyphs& right) {
    if (left.empty() || right.empty() || !page.graphics_blockers.empty()) return std::nullopt;
    const evidence::Glyph& a = left.back();
    const evidence::Glyph& b = right.front();
    if (b.ordinal != a.ordinal + 1 || a.invocation != b.invocation) return std::nullopt;
    const evidence::Glyph* x = facing(run_of(left), true);
    if (!x) return std::nullopt;
    const evidence::Glyph* y = facing(run_of(right), false);
    if (!y) return std::nullopt;
    // x may be a itself and y may be b; the repeated entries do no harm, as every test is per
    // glyph or a minimum.
    const Run glyphs = {&a, &b, x, y};
    if (!safe_glyphs(a, b, glyphs) || !safe_hull(*x) || !safe_hull(*y)) return std::nullopt;
    const auto gap = hull_gap(*x, *y, smallest_height(glyphs));
    auto chain = show_chain(page, a, b);
    if (!gap || chain.empty()) return std::nullopt;
    return std::make_pair(*gap, std::move(chain));
}

EventIds prove_empty_fragment(const evidence::Page& page, const Glyphs& left, const Glyphs& right) {
    if (left.empty() || right.empty() || !page.graphics_blockers.empty()) return {};
    const evidence::Glyph& a = left.back();
    const evidence::Glyph& b = right.front();
    if (b.ordinal != a.ordinal + 1 || a.invocation != b.invocation) return {};
    // The left walk starts at its last glyph and the right walk at its first, so both move away
    // from the boundary.
    const auto l_edge = edge(run_of(left), static_cast<std::int64_t>(left.size()) - 1, -1);
    const auto r_edge = edge(run_of(right), 0, +1);
    if (!l_edge || l_edge->empty() || !r_edge || r_edge->empty()) return {};
    const bool l_empty = empty_space(*l_edge->back());
    const bool r_empty = empty_space(*r_edge->back());
    // Both blank is no link; both painted is the font-transition case.
    if (l_empty == r_empty) return {};
    // Exactly one side is painted here, so there is no pair of outlines to measure and only this
    // one hull is checked.
    const evidence::Glyph& painted_glyph = l_empty ? *r_edge->back() : *l_edge->back();
    Run inspected = *l_edge;
    inspected.insert(inspected.end(), r_edge->begin(), r_edge->end());
    if (!safe_glyphs(a, b, inspected) || !safe_hull(painted_glyph)) return {};
    return show_chain(page, a, b);
}

// Predicts b's origin from a's origin, advance and spacings, and accepts the gap only if the
// prediction holds. One of the two link proofs must then succeed as well.
std::optional<WordSpacing> prove_word_spacing(const evidence::Page& page, const Glyphs& left,
                                              const Glyphs& right) {
    const auto& policy = leafmill::pdf::GEOMETRY_POLICY;
    if (left.empty() || right.empty() || !page.graphics_blockers.empty()) return std::nullopt;
    const evidence::Glyph& a = left.back();
    const evidence::Glyph& b = right.front();
    // PDF applies word spacing only to the single-byte code 32, so text that merely decodes to a
    // space does not qualify.
    if (a.text != " " || a.charcode != 32 || a.encoded_hex != "20" || a.byte_end - a.byte_start != 1 ||
        !empty_space(a))
        return std::nullopt;
    if (!a.position_event || !b.position_event) return std::nullopt;
    const std::int64_t ia = *a.position_event, ib = *b.position_event;
    if (!(0 <= ia && ia <= ib && ib < static_cast<std::int64_t>(page.positioning.size()))) return std::nullopt;
    const auto& first = page.positioning[static_cast<std::size_t>(ia)];
    const auto& last = page.positioning[static_cast<std::size_t>(ib)];
    if (first.object != last.object || first.object == 0) return std::nullopt;
    // Within one show both glyphs must sit in the same string, because an adjustment between array
    // strings could also make the gap.
    if (ia == ib && (a.operand != b.operand || a.byte_end != b.byte_start)) return std::nullopt;
    const double h = std::min(height(a), height(b));
    const double gap = b.bbox.at(0) - a.bbox.at(2);
    if (first.size <= 0 || first.scale <= 0 || first.word_gap <= 0) return std::nullopt;
    // Converts spacings to page units. A horizontal scale of 24 at size 12 gives factor 2, so a
    // word gap of 1.5 becomes 3.
    const double factor = a.matrix.at(0) / first.size;
    const double character_spacing = first.char_gap * factor;
    const double word_spacing = first.word_gap * factor;
    if (h <= 0) return std::nullopt;
    if (!(0 < gap && gap <= policy.native_gap_height * h)) return std::nullopt;
    if (std::fabs(character_spacing) > policy.join_gap_height * h) return std::nullopt;
    const double advance = a.advance * a.matrix.at(0);
    // With origin 100, advance 0.25, scale 24, no character spacing and word spacing 3, the
    // expected origin is 100 + 6 + 0 + 3 = 109.
    const double expected = ((a.matrix.at(4) + advance) + character_spacing) + word_spacing;
    const double actual = b.matrix.at(4);
    const double tolerance = std::min(4 * std::max(ulp32(expected), ulp32(actual)), 0.0001 * h);
    // The finiteness test is needed because a NaN would make the tolerance comparison false and
    // slip through.
    if (!std::isfinite(expected) || std::fabs(actual - expected) > tolerance) return std::nullopt;
    // The proof between two painted glyphs is tried first because it also yields a measured gap;
    // the fallback leaves the gap absent.
    if (auto proof = prove(page, left, right)) return WordSpacing{proof->first, std::move(proof->second), word_spacing};
    auto chain = prove_empty_fragment(page, left, right);
    if (chain.empty()) return std::nullopt;
    return WordSpacing{std::nullopt, std::move(chain), word_spacing};
}

EventIds prove_internal_space(const evidence::Page& page, const Glyphs& glyphs, std::size_t index) {
    // at() raises std::out_of_range when the pair runs past the fragment, unless the first glyph
    // is already known to be blank, in which case prove_internal raises it.
    if (!empty_space(glyphs.at(index)) && !empty_space(glyphs.at(index + 1))) return {};
    return prove_internal(page, run_of(glyphs), index);
}

EventIds prove_internal_painted(const evidence::Page& page, const Glyphs& glyphs, std::size_t index) {
    // The bound keeps operator[] inside the vector; for an index too near the end, the at() calls
    // in prove_internal raise the exception.
    for (std::size_t i = index; i < std::min(glyphs.size(), index + 2); ++i) {
        const auto& o = glyphs[i].outline;
        if (!o || std::find(PAINTED.begin(), PAINTED.end(), o->status) == PAINTED.end()) return {};
    }
    return prove_internal(page, run_of(glyphs), index);
}

}  // namespace glyphyard::font_transition
