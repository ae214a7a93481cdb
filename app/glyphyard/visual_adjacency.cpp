/*
 * Tests whether neighbouring glyphs from two text objects have outlines that stand clear of each
 * other although their boxes overlap, and measures what that would settle on a page. inspect takes
 * one pair through a chain of checks and returns at the first failure with its name; later checks
 * rely on what earlier ones ruled out. audit runs it on the unresolved overlaps of a layout and
 * adds up statuses, blockers and the lines that would be cleared. The outcome is evidence only:
 * the layout is not changed, and even a separated pair comes back with blockers.
 */
#include "app/glyphyard/visual_adjacency.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "app/glyphyard/overlap_policy.h"

namespace glyphyard::visual_adjacency {

namespace {

constexpr std::int64_t OP_UNCLASSIFIED = 0, OP_TJ_STRING = 7, OP_TJ_ARRAY = 8, OP_SAVE = 18, OP_RESTORE = 19,
                       OP_GS = 22;
// Inclusive: events 64 places apart still pass, 65 do not. It also limits the list of operators in
// between to 63.
constexpr std::int64_t EVENT_DISTANCE = 64;

// The tuple refers to the glyph's fields without copying them, so use it only while the glyph
// lives.
auto source_state(const evidence::Glyph& g) {
    return std::tie(g.invocation, g.resource_path, g.resource_name, g.font_object, g.font_generation,
                    g.nominal_size, g.style, g.render, g.wmode);
}

// Accepts an outline only with finite boxes, a positive glyph id, a known mapping and a page box
// that follows from the em box.
bool valid_outline(const evidence::Glyph& g, const outline_evidence::Outline& o) {
    if (o.em_bounds.size() != 4 || o.page_bounds.size() != 4) return false;
    for (double v : o.em_bounds)
        if (!std::isfinite(v)) return false;
    for (double v : o.page_bounds)
        if (!std::isfinite(v)) return false;
    if (!o.gid || *o.gid <= 0 || o.program_sha256.empty() ||
        (o.mapping != "explicit_identity" && o.mapping != "cid_to_gid_stream"))
        return false;
    const auto& m = g.matrix;
    const auto& e = o.em_bounds;
    // Uses only the scale entries, which is enough because inspect has already refused matrices
    // with m[1] or m[2] set. A scale of 10 and an offset of 100 turn 0.25 to 0.5 into 102.5 to
    // 105.
    const double x0 = m[0] * e[0], y0 = m[3] * e[1], x1 = m[0] * e[2], y1 = m[3] * e[3];
    const std::vector<double> recomputed = {x0 + m[4], y0 + m[5], x1 + m[4], y1 + m[5]};
    // The comparison is exact, so the order of multiplying and adding above matters; a regrouped
    // sum may round differently and fail.
    return recomputed == o.page_bounds && e[0] < e[2] && e[1] < e[3];
}

}  // namespace

Pair inspect(const evidence::Page& page, const evidence::Glyph& a, const evidence::Glyph& b) {
    using overlap_policy::ulp32;
    auto status = [&](const char* s) { return Pair{a.id, b.id, s, std::nullopt, false, {}, {}}; };
    if (b.ordinal != a.ordinal + 1) return status("source_order");
    if (source_state(a) != source_state(b)) return status("different_source_state");
    // Looking at a is enough, as the state just compared includes wmode and render.
    if (a.wmode != 0 || a.render != 0) return status("non_fill_render");
    const auto& am = a.matrix;
    const auto& bm = b.matrix;
    // Compares the first four entries only; the offsets in 4 and 5 are expected to differ.
    if (!std::equal(am.begin(), am.begin() + 4, bm.begin())) return status("different_transform");
    if (am[0] <= 0 || am[3] <= 0 || am[1] != 0 || am[2] != 0) return status("unsupported_direction");
    if (bm[4] <= am[4] || a.advance <= 0 || b.advance <= 0) return status("nonpositive_progress");
    const double h = std::min(a.bbox[3] - a.bbox[1], b.bbox[3] - b.bbox[1]);
    const double width = std::min(a.bbox[2] - a.bbox[0], b.bbox[2] - b.bbox[0]);
    if (h <= 0 || width <= 0) return status("degenerate_geometry");
    // The rounding allowance grows with the coordinates but is capped by the smaller height: for a
    // height of 10 it is at most 0.001.
    const double tol = std::min(4 * std::max(ulp32(am[5]), ulp32(bm[5])), 0.0001 * h);
    if (std::fabs(am[5] - bm[5]) > tol) return status("different_baseline");
    // b must start at least half the narrower width after a: 3 units for a width of 6.
    if (bm[4] - am[4] < 0.5 * width) return status("insufficient_progress");
    if (!a.position_event || !b.position_event) return status("missing_positions");
    const std::int64_t ia = *a.position_event, ib = *b.position_event;
    const auto n = static_cast<std::int64_t>(page.positioning.size());
    // Also proves both indexes valid before they are used on positioning.
    if (!(0 <= ia && ia < ib && ib < n && ib - ia <= EVENT_DISTANCE)) return status("event_distance");
    const auto& x = page.positioning[static_cast<std::size_t>(ia)];
    const auto& y = page.positioning[static_cast<std::size_t>(ib)];
    if (x.object == y.object) return status("same_text_object");
    const auto shows = [](std::int64_t op) { return op == OP_TJ_STRING || op == OP_TJ_ARRAY; };
    if (!shows(x.op) || !shows(y.op) || x.active == 0 || y.active == 0) return status("unsupported_show");
    // a must be the last glyph of its event and b the first of its own: an event with first glyph
    // 10 and 4 glyphs needs ordinal 13 for a.
    if (a.ordinal != x.first_glyph + x.glyph_count - 1 || b.ordinal != y.first_glyph)
        return status("nonterminal_glyph");
    if (!a.outline || !b.outline || a.outline->status != "control_hull" || b.outline->status != "control_hull")
        return status("outline_unavailable");
    const auto& left = *a.outline;
    const auto& right = *b.outline;
    if (left.program_sha256 != right.program_sha256) return status("different_program");
    if (!valid_outline(a, left) || !valid_outline(b, right)) return status("invalid_outline");

    // Measured between outlines, from the right edge of a to the left edge of b; negative when
    // they overlap.
    const double gap = right.page_bounds[0] - left.page_bounds[2];
    const double tolerance = std::min(4 * std::max(ulp32(left.page_bounds[2]), ulp32(right.page_bounds[0])),
                                      0.0001 * h);
    const double overlap = a.bbox[2] - b.bbox[0];
    // The boxes must overlap, but by no more than a tenth of the narrower width: up to 0.6 for a
    // width of 6.
    const bool within = 0 < overlap && overlap <= 0.1 * width;
    if (gap <= tolerance) return Pair{a.id, b.id, "hulls_not_separated", gap, within, {}, {}};

    std::vector<std::int64_t> ops;
    for (std::int64_t i = ia + 1; i < ib; ++i) ops.push_back(page.positioning[static_cast<std::size_t>(i)].op);
    const auto has = [&](std::int64_t op) { return std::find(ops.begin(), ops.end(), op) != ops.end(); };
    // These two are present from the start, so no separated pair is returned without a blocker.
    std::vector<std::string> blockers = {"cross_object_ownership_unproven", "visibility_state_unproven"};
    if (has(OP_GS)) blockers.push_back("extgstate_between");
    if (has(OP_UNCLASSIFIED)) blockers.push_back("opaque_operator_between");
    if (has(OP_SAVE) || has(OP_RESTORE)) blockers.push_back("graphics_stack_between");
    if (!within) blockers.push_back("existing_width_bound");
    return Pair{a.id, b.id, "separated_hulls_hypothesis", gap, within, std::move(ops), std::move(blockers)};
}

}  // namespace glyphyard::visual_adjacency

namespace glyphyard::visual_adjacency {

namespace {

// Searches the list from the front, which keeps the keys in the order they first appeared.
void count(Counts& counts, const std::string& key) {
    for (auto& [k, n] : counts)
        if (k == key) {
            ++n;
            return;
        }
    counts.emplace_back(key, 1);
}

}  // namespace

Audit audit(const evidence::Page& page, const layout_candidates::Layout& layout, const std::function<void()>& check) {
    // If two glyphs share an id, the later one wins. The pointers lead into page.glyphs.
    std::map<std::string, const evidence::Glyph*> by_id;
    for (const auto& g : page.glyphs) by_id[g.id] = &g;
    Audit out;
    for (const auto& g : page.glyphs) {
        if (check) check();
        count(out.outline_status, g.outline ? g.outline->status : "not_collected");
    }
    for (const auto& line : layout.lines) {
        // Only lines whose sole complaint is the overlap can be cleared. The test for empty
        // reasons is needed because all_of is true for an empty list.
        bool possible = line.status == "unresolved" && !line.reasons.empty() &&
                        std::all_of(line.reasons.begin(), line.reasons.end(),
                                    [](const std::string& r) { return r == "overlap_unresolved"; });
        bool seen = false;
        for (const auto& overlap : line.overlaps) {
            if (check) check();
            if (overlap.basis != "unresolved") continue;
            seen = true;
            // at() throws std::out_of_range when an overlap names a glyph that is not on the page.
            const Pair pair = inspect(page, *by_id.at(overlap.left), *by_id.at(overlap.right));
            count(out.pair_status, pair.status);
            for (const auto& b : pair.blockers) count(out.blockers, b);
            const bool hypothesis = pair.status == "separated_hulls_hypothesis";
            // A good pair is counted twice in pair_status, under its own status and under this
            // key, so the totals can exceed the number of pairs. One pair that fails rules out its
            // whole line.
            if (hypothesis && pair.within_existing_width_bound)
                count(out.pair_status, "within_existing_bound");
            else
                possible = false;
            if (out.examples.size() < MAX_EXAMPLES && hypothesis) out.examples.push_back(pair);
        }
        // Without seen, a line with no unresolved overlap at all would count as cleared.
        if (possible && seen) {
            ++out.counterfactual_lines;
            out.counterfactual_glyphs += static_cast<std::int64_t>(line.glyph_ids.size());
        }
    }
    return out;
}

}  // namespace glyphyard::visual_adjacency
