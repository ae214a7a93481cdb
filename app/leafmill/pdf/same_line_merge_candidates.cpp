// Candidate groups of a page and the decision on each pair of lines, with
// the drawing-order proof of combining-mark fragments.
#include "app/leafmill/pdf/same_line_merge.h"

#include "app/leafmill/pdf/structure_rows.h"
#include "app/leafmill/v11/joins.h"

#include <algorithm>
#include <cmath>

namespace leafmill::pdf::same_line_merge {

namespace {

using geometric_rows::G;

// Turns a page's lines into runs of neighbours that may be one broken line. CandidateGroups::next
// walks the lines in page order and asks boundary about each adjacent pair, stepping over
// whitespace lines; the first refusal ends the run. boundary compares the last content span on the
// left with the first on the right, and an overlap or a leading combining mark needs extra proof,
// which mark_branch takes from the drawing order. That order is cached in the page state, and the
// geometric rows are requested as the last resort for an overlap.
bool in_space(char32_t c) { return space().find(c) != std::u32string::npos; }

// Trims blanks from the chosen ends. Blank-only text gives an empty string, so callers test for
// empty before reading front() or back().
std::u32string strip_space(std::u32string_view s, bool left, bool right) {
    std::size_t b = 0, e = s.size();
    if (left)
        while (b < e && in_space(s[b])) ++b;
    if (right)
        while (e > b && in_space(s[e - 1])) --e;
    return std::u32string(s.substr(b, e - b));
}

bool is_marks(const std::u32string& text) { return structure_rows::span_kind(text) == structure_rows::MARKS; }

// Both least and most dereference the iterator directly, so the vector must not be empty; callers
// test the glyph ordinals first.
std::int64_t least(const std::vector<std::int64_t>& v) { return *std::min_element(v.begin(), v.end()); }
std::int64_t most(const std::vector<std::int64_t>& v) { return *std::max_element(v.begin(), v.end()); }

}  // namespace

// Builds the page's non-empty spans in drawing order, with a map from span id to position, and
// caches both. The returned pair holds references into the state, so they are valid only while the
// state lives and its cache is not replaced.
std::pair<const std::vector<std::shared_ptr<const PdfSpan>>&, const std::unordered_map<std::string, std::int64_t>&>
drawing_order(Page& state) {
    if (!state.drawn || !state.order) {
        if (state.lines.size() != state.kinds.size()) throw std::logic_error("page state lines and kinds differ");
        std::vector<std::shared_ptr<const PdfSpan>> drawn;
        for (std::size_t i = 0; i < state.lines.size(); ++i) {
            if (state.kinds[i] == LINE_WHITESPACE) continue;
            for (const auto& s : natives(*state.lines[i]))
                if (!s->text.empty()) drawn.push_back(s);
        }
        // A span's lowest glyph ordinal is its place in the drawing order. The sort is stable so
        // that spans with equal keys, such as those without glyphs, keep their line order.
        const auto key = [](const PdfSpan& s) {
            return s.glyph_ordinals.empty() ? geometric_rows::NO_GLYPH : least(s.glyph_ordinals);
        };
        std::stable_sort(drawn.begin(), drawn.end(), [&](const auto& a, const auto& b) { return key(*a) < key(*b); });
        std::unordered_map<std::string, std::int64_t> order;
        for (std::size_t i = 0; i < drawn.size(); ++i) order[drawn[i]->id] = static_cast<std::int64_t>(i);
        state.drawn = std::move(drawn);
        state.order = std::move(order);
    }
    return {*state.drawn, *state.order};
}

// Proves that b is a combining mark drawn directly onto a, and returns the span ids that serve as
// proof. It returns nothing when any step fails, which makes boundary refuse the pair.
std::optional<std::vector<std::string>> mark_branch(Page& state, const PdfSpan& a, const PdfSpan& b) {
    if (!is_marks(b.text)) return std::nullopt;
    const auto [drawn, order] = drawing_order(state);
    const auto found = order.find(b.id);
    // Position 0 has no span drawn before it, and the lookup of i - 1 below would underflow.
    if (found == order.end() || found->second == 0) return std::nullopt;
    const auto i = static_cast<std::size_t>(found->second);
    const PdfSpan& base = *drawn[i - 1];
    if (base.id != a.id) return std::nullopt;
    // The base must be a single non-mark glyph with the mark following at once: a base with glyph
    // 41 accepts a mark starting at 42 but not at 43.
    if (is_marks(base.text) || base.glyph_ordinals.size() != 1 || b.glyph_ordinals.empty() ||
        least(b.glyph_ordinals) != base.glyph_ordinals[0] + 1 || !base.bbox || !b.bbox)
        return std::nullopt;
    // The mark need not lie inside the base; it may miss it sideways by up to w, which grows with
    // the base's height.
    const double w = G.mark_widen_height * recognition::height(*base.bbox);
    if (!(b.bbox->x0 <= base.bbox->x1 + w && b.bbox->x1 >= base.bbox->x0 - w)) return std::nullopt;
    std::vector<std::string> keys = {base.id, b.id};
    // Looks one span further back, since the base may itself repeat a letter already drawn. With
    // the earlier span at x 8 to 13 and the base at 10 to 14, shared is 3; at an overprint_width
    // of 0.5 the limit is 2, so the pair is refused.
    if (i >= 2) {
        const PdfSpan& before = *drawn[i - 2];
        const std::u32string base_text = strip_space(base.text, true, true);
        const std::u32string before_text = strip_space(before.text, false, true);
        if (before.bbox && !base_text.empty() && !before_text.empty() && before_text.back() == base_text.front()) {
            const double shared =
                std::min(before.bbox->x1, base.bbox->x1) - std::max(before.bbox->x0, base.bbox->x0);
            // A second drawing of the same letter over the one before it.
            if (shared > POLICY.overprint_width * (base.bbox->x1 - base.bbox->x0)) return std::nullopt;
        }
        keys.push_back(before.id);
    }
    return keys;
}

// Decides whether lines left and right join, given the indices of the whitespace lines between
// them. Every test must pass, and the first failure returns nothing. Tests on the two spans come
// first; the scan over other lines runs only for pairs that survive them.
std::optional<Candidate> boundary(Page& state, Raw& raw, std::int64_t left, std::int64_t right,
                                  const std::vector<std::int64_t>& whitespace) {
    const auto line = [&](std::int64_t k) -> const PdfLine& { return *state.lines.at(static_cast<std::size_t>(k)); };
    for (const auto k : whitespace)
        if (line(k).text.find(U'\n') != std::u32string::npos) return std::nullopt;
    const PdfLine &L = line(left), &R = line(right);
    const auto lc = content(L), rc = content(R);
    geometry_assert(!lc.empty() && !rc.empty());
    const auto& a = lc.back();
    const auto& b = rc.front();
    geometry_assert(a->bbox && a->origin && a->matrix && b->bbox && b->origin && b->matrix);
    const BBox &ab = *a->bbox, &bb = *b->bbox;
    const double ha = recognition::height(ab), hb = recognition::height(bb);
    // Later tolerances scale with the smaller of the two heights, so a large neighbour cannot
    // loosen them. It has to be positive before the ratio tests mean anything.
    const double h = std::min(ha, hb);
    const double overlap = std::min(ab.y1, bb.y1) - std::max(ab.y0, bb.y0);
    if (h <= 0) return std::nullopt;
    if (std::max(ha, hb) > POLICY.height_ratio * h) return std::nullopt;
    if (std::abs(a->origin->y - b->origin->y) > POLICY.baseline_height * h) return std::nullopt;
    if (overlap < POLICY.vertical_overlap * h) return std::nullopt;
    const auto font = font_class(*a, *b);
    if (!font) return std::nullopt;
    const auto em = rendered_size(*a), other = rendered_size(*b);
    if (!em || !other || std::abs(*em - *other) > POLICY.size_tolerance_pt) return std::nullopt;
    if (std::abs(shear(*a) - shear(*b)) > POLICY.shear_tolerance) return std::nullopt;
    if (b->origin->x <= a->origin->x) return std::nullopt;
    // All glyphs of b must be drawn after all those of a; being further right is not enough.
    if (b->glyph_ordinals.empty() || a->glyph_ordinals.empty() ||
        least(b->glyph_ordinals) <= most(a->glyph_ordinals))
        return std::nullopt;

    // Positive for free space, negative for overlap: a right edge of 100 with a left edge of 103
    // gives 3, with 98.5 it gives -1.5.
    const double gap = bb.x0 - ab.x1;
    std::optional<std::string> branch;
    std::vector<std::string> proof;
    // Tested before the sign of the gap, so a right side that starts with a mark needs the
    // drawing-order proof even when the gap is positive.
    if (starts_with_mark(*b)) {
        auto found = mark_branch(state, *a, *b);
        if (!found) return std::nullopt;
        branch = std::string(NEGATIVE_MARK);
        proof = std::move(*found);
    } else if (gap < 0 && -gap <= G.in_row_overlap_height * h) {
        branch = std::string(NEGATIVE_TOLERANCE);
        proof = {a->id, b->id};
    } else if (gap < 0) {
        // For overlaps beyond the tolerance, spacing samples are consulted first. Missing
        // evidence, or evidence of a proven boundary, falls through to the pairs admitted by the
        // geometric rows, and if those are unavailable the pair is refused.
        const auto evidence = negative_gap_evidence(*a, *b, state.samples, {L.id, R.id});
        if (evidence && evidence->kind != GAP_PROVEN_BOUNDARY) {
            branch = evidence->kind;
            proof = {a->id, b->id};
            for (const auto& w : evidence->witnesses) proof.insert(proof.end(), {w.line_id, w.left_id, w.right_id});
        } else {
            const auto rows = raw.get();
            if (!rows || !rows->admitted_pairs.count({a->id, b->id})) return std::nullopt;
            branch = std::string(NEGATIVE_ALLOWANCE);
            proof = {a->id, b->id};
        }
    }
    if (gap > POLICY.max_gap_em * *em) return std::nullopt;

    const double y0 = std::min(ab.y0, bb.y0), y1 = std::max(ab.y1, bb.y1);
    // Each whitespace line must sit inside the gap, give or take this slack, or it does not belong
    // between the two spans.
    const double slack = POLICY.whitespace_slack_height * h;
    for (const auto k : whitespace) {
        const BBox& w = line(k).bbox;
        if (!(w.x0 >= ab.x1 - slack && w.x1 <= bb.x0 + slack && w.y0 >= y0 - slack && w.y1 <= y1 + slack))
            return std::nullopt;
    }

    if (gap > 0) {
        const BBox strip(ab.x1, y0, bb.x0, y1);
        // Needs by_y0 in ascending order. The index -1 sorts before real entries with the same y,
        // so a line starting exactly at y1 falls outside the range.
        const auto lower = [&](double y) {
            return std::lower_bound(state.by_y0.begin(), state.by_y0.end(), std::pair<double, std::int64_t>{y, -1});
        };
        // Starts state.tallest before y0 to catch lines that begin earlier but still reach into
        // the strip; this relies on no line being taller than that.
        const auto low = lower(y0 - state.tallest), high = lower(y1);
        for (auto it = low; it < high; ++it) {
            const std::int64_t k = it->second;
            if (k == left || k == right || std::find(whitespace.begin(), whitespace.end(), k) != whitespace.end())
                continue;
            if (recognition::intersects(strip, line(k).bbox)) return std::nullopt;
        }
    }

    // A wide gap needs an explanation: a whitespace line, a blank at the joint, or a wide script
    // on either side. With em 10 and a separator_gap_em of 0.2, an unexplained gap of 2 or more is
    // refused.
    const bool spaced = !whitespace.empty() || (!L.text.empty() && in_space(L.text.back())) ||
                        (!R.text.empty() && in_space(R.text.front()));
    const std::u32string tail = strip_space(L.text, false, true), head = strip_space(R.text, true, false);
    const bool wide = (!tail.empty() && v11::wide_script(tail.back())) || (!head.empty() && v11::wide_script(head.front()));
    if (!spaced && !wide && gap >= POLICY.separator_gap_em * *em) return std::nullopt;

    return Candidate{left, right, whitespace, a, b, gap, *em, h, overlap, *font, branch, proof};
}

// Returns the next run with at least one accepted boundary, or nothing at the end of the page. The
// position is kept in _i, so each call resumes where the last one stopped.
std::optional<CandidateGroup> CandidateGroups::next() {
    const std::size_t n = _state.lines.size();
    while (_i < n) {
        if (!_state.eligible[_i]) {
            ++_i;
            continue;
        }
        CandidateGroup group{{static_cast<std::int64_t>(_i)}, {}};
        std::size_t current = _i;
        while (true) {
            std::size_t j = current + 1;
            std::vector<std::int64_t> whitespace;
            while (j < n && _state.kinds[j] == LINE_WHITESPACE) whitespace.push_back(static_cast<std::int64_t>(j++));
            if (j >= n || !_state.eligible[j]) break;
            // Compares with the last accepted line, not the first of the group, so a run grows
            // link by link.
            auto c = boundary(_state, _raw, static_cast<std::int64_t>(current), static_cast<std::int64_t>(j),
                              whitespace);
            if (!c) break;
            group.candidates.push_back(std::move(*c));
            // Whitespace lines join the members only once the boundary after them is accepted;
            // those trailing a run stay out.
            group.members.insert(group.members.end(), whitespace.begin(), whitespace.end());
            group.members.push_back(static_cast<std::int64_t>(j));
            current = j;
        }
        if (group.candidates.empty()) {
            ++_i;
            continue;
        }
        // Resumes after the last member. For lines A, blank, B, C where A-B passes and B-C fails,
        // the group is 0, 1, 2 and C can still start its own group.
        _i = current + 1;
        return group;
    }
    return std::nullopt;
}

}  // namespace leafmill::pdf::same_line_merge
