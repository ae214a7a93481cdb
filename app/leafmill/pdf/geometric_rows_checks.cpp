// The checks inside one row: marks on their bases, pen order, seams,
// gutters, images in gaps, and overlapping pairs with their allowance
// witnesses from other rows.
#include "app/leafmill/pdf/geometric_rows.h"

#include "app/leafmill/pdf/structure_rows.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/joins.h"

#include <algorithm>

namespace leafmill::pdf::geometric_rows {

namespace {

using structure_rows::span_kind;

// Tests both sources, so a character counts as white if either the horizontal set or the general
// white-space test accepts it.
bool white_char(char32_t c) { return hws_chars().find(c) != std::u32string::npos || text::is_whitespace(c); }

double box_height(const BBox& b) { return b.y1 - b.y0; }

}  // namespace

// The tests run from cheap to specific and the first failure ends them. A positive overlap with h
// = 0 is refused by the height limit, so it does not reach the division at the end.
std::optional<std::pair<WitnessKey, double>> allowance_pair(const PdfSpan& a, const PdfSpan& b, double h) {
    if (a.glyph_ordinals.size() != 1 || b.glyph_ordinals.size() != 1) return std::nullopt;
    // Only direct succession in drawing order counts: ordinals 17 and 18 qualify, 17 and 19 or 18
    // and 17 do not.
    if (b.glyph_ordinals[0] != a.glyph_ordinals[0] + 1) return std::nullopt;
    geometry_assert(a.bbox && b.bbox);
    const BBox &ab = *a.bbox, &bb = *b.bbox;
    // Both edges of b must lie further right, which rules out a glyph drawn again in the same
    // place or inside the other's box.
    if (!(bb.x0 > ab.x0 && bb.x1 > ab.x1)) return std::nullopt;
    const double overlap = ab.x1 - bb.x0;
    const double narrower = std::min(ab.x1 - ab.x0, bb.x1 - bb.x0);
    // Both limits apply: with h = 10 and widths 6 and 4 they are 4.0 and 2.0, so an overlap of 1.5
    // passes and 2.5 fails.
    if (overlap > G.allowance_overlap_height * h || overlap > G.allowance_overlap_narrower_width * narrower)
        return std::nullopt;
    if (!a.origin || !b.origin) return std::nullopt;
    // The pen must have moved on by at least half of a's box width, 3 for a box 6 wide.
    if (b.origin->x - a.origin->x < G.allowance_min_advance_width * (ab.x1 - ab.x0)) return std::nullopt;
    if (!a.matrix || !b.matrix) return std::nullopt;
    const Matrix &am = *a.matrix, &bm = *b.matrix;
    // The four linear entries must be exactly equal; the last two hold the position, which differs
    // between neighbouring glyphs.
    if (!std::equal(am.begin(), am.begin() + 4, bm.begin())) return std::nullopt;
    WitnessKey key{font_resource(a), font_resource(b), a.font_size, b.font_size, {am[0], am[1], am[2], am[3]}};
    return std::pair{std::move(key), overlap / h};
}

// `index_of` must map every mark span of the row to its position in `order`; at() throws for one
// that is missing.
void row_marks(Row& row, const std::vector<std::shared_ptr<const PdfSpan>>& order,
               const std::map<const PdfSpan*, std::size_t>& index_of) {
    for (const auto& mark : row.spans) {
        if (span_kind(mark->text) != structure_rows::MARKS) continue;
        const std::size_t i = index_of.at(mark.get());
        // The base is the predecessor in the page's order, not in the row's. A mark that comes
        // first on the page has none and counts as detached.
        const PdfSpan* base = i > 0 ? order[i - 1].get() : nullptr;
        // A mark that follows another mark is not attached either, because its base may not itself
        // be a mark.
        bool attached = base && span_kind(base->text) != structure_rows::MARKS && base->glyph_ordinals.size() == 1 &&
                        !mark->glyph_ordinals.empty() &&
                        *std::min_element(mark->glyph_ordinals.begin(), mark->glyph_ordinals.end()) ==
                            base->glyph_ordinals[0] + 1 &&
                        mark->bbox && base->bbox;
        if (attached) {
            // With a base 10 high, w is 1: over a base from x 50 to 56 the mark's box must reach
            // into 49 to 57.
            const double w = G.mark_widen_height * box_height(*base->bbox);
            attached = mark->bbox->x0 <= base->bbox->x1 + w && mark->bbox->x1 >= base->bbox->x0 - w;
        }
        if (!attached) row.kept.insert("detached_mark");
    }
}

// Here a is the left span and b the right one, and both must have a box.
bool seam_whitespace(const PdfSpan& a, const PdfSpan& b, double h,
                     const std::vector<std::shared_ptr<const PdfSpan>>& whitespace) {
    const bool between = std::any_of(whitespace.begin(), whitespace.end(), [&](const auto& w) {
        // The white space must fit the gap, with a tenth of h to spare on each side: for h = 10
        // and a gap from 100 to 120 its box must lie within 99 to 121.
        return w->bbox && w->bbox->x0 >= a.bbox->x1 - 0.1 * h && w->bbox->x1 <= b.bbox->x0 + 0.1 * h;
    });
    const bool edge = (!a.text.empty() && white_char(a.text.back())) || (!b.text.empty() && white_char(b.text.front()));
    // Text made of white space alone can strip to nothing, hence the emptiness tests before back()
    // and front().
    const std::u32string tail = text::rstrip(a.text), head = text::lstrip(b.text);
    const bool wide = (!tail.empty() && v11::wide_script(tail.back())) || (!head.empty() && v11::wide_script(head.front()));
    return between || edge || wide;
}

// Works in two passes. The first walks every row, marks what the row shows by itself and collects
// the overlapping pairs; the second judges those pairs, which has to wait because the witnesses
// come from other rows, also on later pages. `pairs` and `keys` stay parallel, and `exempted`
// holds indices into them.
AllowanceCounts in_row_checks(const std::vector<PagePtr>& pages, const WitnessTest& witness_ok,
                              GeometryBudget& budget, const Exemptions* exempt, std::set<SpanPair>* admitted_pairs) {
    struct Entry {
        Row* row;
        std::optional<std::pair<WitnessKey, double>> answer;
    };
    std::vector<Entry> pairs;
    std::vector<SpanPair> keys;
    static const std::map<SpanPair, bool> none;
    const auto& proven = exempt ? exempt->pairs : none;
    std::set<std::size_t> exempted;

    for (const auto& page : pages) {
        std::map<const PdfSpan*, std::size_t> index_of;
        for (std::size_t i = 0; i < page->spans.size(); ++i) index_of[page->spans[i].get()] = i;
        for (const auto& row_ptr : page->rows) {
            Row& row = *row_ptr;
            // A row of 5 spans on a page with 2 images costs 15 steps; the added 1 keeps rows on
            // pages without images from being free.
            budget.charge(static_cast<std::int64_t>(row.spans.size()) *
                          (static_cast<std::int64_t>(page->images.size()) + 1));
            row_marks(row, page->spans, index_of);
            std::vector<const PdfSpan*> grouping;
            std::vector<std::shared_ptr<const PdfSpan>> whitespace;
            for (const auto& s : row.spans) {
                if (!s->bbox) continue;
                const auto kind = span_kind(s->text);
                if (kind == structure_rows::GROUPING) grouping.push_back(s.get());
                else if (kind == structure_rows::WHITESPACE) whitespace.push_back(s);
            }
            // This runs on the row order, before the sort by left edge below, which could hide a
            // backward step of the pen.
            for (std::size_t k = 1; k < grouping.size(); ++k) {
                const PdfSpan &a = *grouping[k - 1], &b = *grouping[k];
                if (!a.origin || !b.origin) continue;
                if (b.origin->x < a.origin->x - G.pen_order_tolerance_pt) {
                    row.kept.insert("pen_order");
                    break;
                }
            }
            std::vector<const PdfSpan*> ordered = grouping;
            std::stable_sort(ordered.begin(), ordered.end(),
                             [](const PdfSpan* a, const PdfSpan* b) { return a->bbox->x0 < b->bbox->x0; });
            for (std::size_t k = 1; k < ordered.size(); ++k) {
                const PdfSpan &a = *ordered[k - 1], &b = *ordered[k];
                // The smaller box sets the scale: heights 12 and 8 give h = 8, so an overlap above
                // 0.8 makes an overlapping pair.
                const double h = std::min(box_height(*a.bbox), box_height(*b.bbox));
                const double gap = b.bbox->x0 - a.bbox->x1;
                const auto found = proven.find({a.id, b.id});
                // Three states: absent when the pair is no merged joint, otherwise the stored
                // flag. Either flag waives the seam and gutter causes, but only true exempts an
                // overlap.
                const std::optional<bool> proof =
                    found == proven.end() ? std::nullopt : std::optional<bool>(found->second);
                if (gap < -G.in_row_overlap_height * h) {
                    // Must precede the push, while the size still equals the index the new entry
                    // will get.
                    if (proof == true) exempted.insert(pairs.size());
                    pairs.push_back({&row, allowance_pair(a, b, h)});
                    keys.emplace_back(a.id, b.id);
                    continue;
                }
                if (gap > P.join_gap_height * h && !proof) {
                    budget.charge(static_cast<std::int64_t>(whitespace.size()));
                    if (!seam_whitespace(a, b, h, whitespace)) row.kept.insert("row_seam");
                }
                if (gap > P.native_gap_height * h) {
                    if (!proof) row.kept.insert("gutter");
                    // Recorded for proven pairs too, although they get no "gutter" cause.
                    row.gutters.emplace_back(a.bbox->x1, b.bbox->x0);
                }
                // The image must reach into the gap somewhere within the row's full height. A
                // proven joint does not waive this cause.
                if (gap > 0 && std::any_of(page->images.begin(), page->images.end(), [&](const BBox& im) {
                        return meets(im, a.bbox->x1, b.bbox->x0, row.y0, row.y1);
                    }))
                    row.kept.insert("image_in_row");
            }
        }
    }

    // Both counts include exempted pairs, so they do not depend on what is admitted later.
    const auto candidates = static_cast<std::int64_t>(
        std::count_if(pairs.begin(), pairs.end(), [](const Entry& e) { return e.answer.has_value(); }));
    const auto overlapping = static_cast<std::int64_t>(pairs.size());
    // Without a witness test nothing can be admitted, so every pair not exempted marks its row and
    // the admitted count is 0.
    if (!witness_ok) {
        for (std::size_t i = 0; i < pairs.size(); ++i)
            if (!exempted.count(i)) pairs[i].row->kept.insert("overprint");
        return {overlapping, candidates, 0};
    }

    // One pair without an answer bars its whole row from being a witness, even for that row's
    // other pairs.
    std::set<RowKey> failing;
    for (const auto& e : pairs)
        if (!e.answer) failing.insert(e.row->key());
    std::map<WitnessKey, std::vector<std::pair<double, RowKey>>> witnesses;
    for (const auto& e : pairs) {
        if (!e.answer || failing.count(e.row->key()) || !witness_ok(e.row->key())) continue;
        witnesses[e.answer->first].emplace_back(e.answer->second, e.row->key());
    }
    // Sorting orders by overlap first, so `values` is ascending as the binary search needs, and a
    // position in it names the same witness in `list`.
    std::map<WitnessKey, std::vector<double>> overlaps;
    for (auto& [key, list] : witnesses) {
        std::sort(list.begin(), list.end());
        auto& values = overlaps[key];
        for (const auto& [v, k] : list) values.push_back(v);
    }

    std::int64_t admitted = 0;
    const double w = G.allowance_evidence_window_height;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (exempted.count(i)) continue;
        Row& row = *pairs[i].row;
        bool allowed = false;
        if (const auto& answer = pairs[i].answer; answer && witnesses.count(answer->first)) {
            const double r = answer->second;
            const auto& values = overlaps.at(answer->first);
            const auto& list = witnesses.at(answer->first);
            // For r = 0.15 and w = 0.05 this finds the witnesses from about 0.10 to 0.20; the loop
            // then applies the exact limit.
            const auto low = std::lower_bound(values.begin(), values.end(), r - w - SLACK) - values.begin();
            const auto high = std::upper_bound(values.begin(), values.end(), r + w + SLACK) - values.begin();
            // A window of 8 witnesses costs 9 steps, an empty one 1.
            budget.charge(1 + high - low);
            std::int64_t found = 0;
            std::set<RowKey> rows;
            for (auto pos = low; pos < high; ++pos) {
                const auto& [v, key] = list[static_cast<std::size_t>(pos)];
                // A row cannot vouch for its own overlap, so its entries are skipped.
                if (key == row.key() || std::abs(v - r) > w) continue;
                ++found;
                rows.insert(key);
            }
            // Both counts must be met: 6 witnesses from 3 rows are enough, 6 from 2 rows are not.
            allowed = found >= G.allowance_evidence_pairs &&
                      static_cast<std::int64_t>(rows.size()) >= G.allowance_evidence_rows;
        }
        if (allowed) {
            ++admitted;
            ++row.allowance_pairs;
            if (admitted_pairs) admitted_pairs->insert(keys[i]);
        } else {
            // One refused pair keeps the whole row, even if its other pairs were admitted and
            // counted.
            row.kept.insert("overprint");
        }
    }
    return {overlapping, candidates, admitted};
}

}  // namespace leafmill::pdf::geometric_rows
