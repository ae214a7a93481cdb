// The reading-order walk over the page's structure units, the direction
// test of body glyphs, and the glyph footprint check that follows it.
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "app/glyphyard/structure_acceptance.h"
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/text.h"

namespace glyphyard::structure_acceptance {

namespace rows = leafmill::pdf::structure_rows;
using leafmill::pdf::PdfSpan;
using SpanPtr = std::shared_ptr<const PdfSpan>;

namespace {

bool white_text(const evidence::Glyph& g) { return rows::white(leafmill::text::to_u32(g.text)); }

// Every character a combining mark; only asked of a text that is not white.
bool mark_text(const evidence::Glyph& g) {
    const std::u32string text = leafmill::text::to_u32(g.text);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char32_t c) { return rows::mark(c); });
}

bool grouping(const PdfSpan& span) { return rows::span_kind(span.text) == "grouping"; }

}  // namespace

// Walks the units in order and fills row_of, cluster and cluster_index on the way. The footprint
// check at the end reads all three, so it has to come after the walk.
void Evaluation::rows_order_footprints() {
    std::vector<rows::Run> runs;
    runs.reserve(record.runs.size());
    for (const auto& r : record.runs) runs.push_back({r->mcid, r->start, r->end, r->paragraph, r->issues});
    const auto& refs = audit.references;
    const rows::ReferenceOrder order = [&refs](std::int64_t page_object, std::int64_t mcid) {
        const auto found = refs.find({page_object, mcid});
        // A marked-content id that the audit has no reference for yields an empty order rather
        // than an error.
        return found == refs.end() ? std::optional<std::int64_t>() : std::optional<std::int64_t>(found->second->order);
    };
    units = rows::units(page, record.page_object, runs, order, audit.node_order);
    cluster.clear();
    cluster_index.clear();
    row_of.clear();
    auto glyph_at = [&](std::int64_t o) -> const evidence::Glyph& { return glyphs.at(static_cast<std::size_t>(o)); };
    // The pen position is the horizontal translation of the span's first glyph; a span without
    // glyphs throws here.
    auto pen_of = [&](const PdfSpan& span) { return glyph_at(span.glyph_ordinals.at(0)).matrix.at(4); };

    // The grouping spans of the last row of the latest unit that ended with
    // some, and the first of them.
    std::optional<std::pair<std::vector<SpanPtr>, SpanPtr>> previous_last;
    for (std::size_t u = 0; u < units.size(); ++u) {
        const auto& unit = units[u];
        // Lives as long as the unit, so a mark at the start of a span or row can still attach to
        // the last base before it.
        const evidence::Glyph* base = nullptr;
        SpanPtr reference;
        // Numbering restarts with each unit, so two indexes can be compared only when the glyphs
        // share a unit.
        std::int64_t clusters = 0;
        for (std::size_t r = 0; r < unit.rows.size(); ++r) {
            std::optional<double> pen;
            std::vector<SpanPtr> row_grouping;
            for (auto index : unit.rows[r]) {
                const SpanPtr& span = unit.spans.at(static_cast<std::size_t>(index));
                if (grouping(*span)) row_grouping.push_back(span);
                for (auto o : span->glyph_ordinals) {
                    tick();
                    // Recorded before the white and mark tests, so that marks have a row as well
                    // when the footprint check looks them up.
                    row_of[o] = {static_cast<std::int64_t>(u), static_cast<std::int64_t>(r)};
                    const evidence::Glyph& g = glyph_at(o);
                    if (white_text(g)) continue;
                    if (mark_text(g)) {
                        bool attached = false;
                        if (base) {
                            const double tolerance = GEOMETRY.join_gap_height * (base->bbox.at(3) - base->bbox.at(1));
                            // The mark must reach the base's horizontal extent widened by the
                            // tolerance. With a base from 10 to 16 and a tolerance of 1, a mark
                            // from 16.5 to 18 attaches, as 17 >= 16.5; one from 17.5 to 19 does
                            // not, as 17 < 17.5.
                            attached = std::min(g.bbox.at(2), base->bbox.at(2) + tolerance) >=
                                       std::max(g.bbox.at(0), base->bbox.at(0) - tolerance);
                        }
                        if (attached) {
                            cluster[o] = base->ordinal;
                        } else {
                            reasons.insert("detached_mark");
                            // A detached mark is its own cluster but gets no cluster index, so the
                            // footprint check cannot treat it as the neighbour of a base.
                            cluster[o] = o;
                        }
                        continue;
                    }
                    // Pens may stand still but not go back within a row: 10, 14, 12 is a conflict
                    // at 12. Marks left the loop earlier and do not move the pen.
                    if (pen && g.matrix.at(4) < *pen) reasons.insert("reading_order_conflict");
                    pen = g.matrix.at(4);
                    base = &g;
                    cluster[o] = o;
                    cluster_index[o] = clusters++;
                }
            }
            // A row without grouping spans is passed over, and the next row that has some is
            // compared with the one before it.
            if (row_grouping.empty()) continue;
            const SpanPtr& first = row_grouping.front();
            // Row to row: each row lies strictly below the one before.
            if (reference && !(centre(*first) < centre(*reference))) reasons.insert("reading_order_conflict");
            reference = first;
            // Unit to unit: further along the same visual row, or further down.
            if (r == 0 && previous_last) {
                const auto& [last_row, last_reference] = *previous_last;
                const bool one_row = std::all_of(last_row.begin(), last_row.end(),
                                                 [&](const SpanPtr& g) { return rows::same_row(*g, *first); });
                // Every grouping span of the earlier row must share the new span's row. If so the
                // pens decide, otherwise the centre has to be lower.
                if (one_row) {
                    if (pen_of(*first) < pen_of(*last_row.back())) reasons.insert("reading_order_conflict");
                } else if (!(centre(*first) < centre(*last_reference))) {
                    reasons.insert("reading_order_conflict");
                }
            }
        }
        if (reference && !unit.rows.empty()) {
            std::vector<SpanPtr> last;
            for (auto index : unit.rows.back()) {
                const SpanPtr& span = unit.spans.at(static_cast<std::size_t>(index));
                if (grouping(*span)) last.push_back(span);
            }
            if (!last.empty()) {
                // Taken before the vector is moved from, since its first element could not be read
                // afterwards.
                SpanPtr head = last.front();
                previous_last.emplace(std::move(last), std::move(head));
            }
        }
    }

    // Body glyphs are set horizontally, upright and without shear.
    for (auto o : body) {
        tick();
        const evidence::Glyph& g = glyph_at(o);
        const double a = g.matrix.at(0), b = g.matrix.at(1), c = g.matrix.at(2), d = g.matrix.at(3);
        // The matrix entries are compared exactly; even a tiny rotation term in b is enough for
        // the reason.
        if (g.wmode != 0 || b != 0 || a <= 0 || d <= 0) reasons.insert("unsupported_direction");
        if (c != 0) reasons.insert("sheared_glyph");
    }
    footprints();
}

// Puts the visible owned and artifact glyphs into a grid of cells, so that only glyphs sharing a
// cell are compared, and passes overlapping pairs with a body glyph to footprint.
void Evaluation::footprints() {
    std::vector<std::int64_t> candidates;
    for (std::size_t o = 0; o < glyphs.size(); ++o)
        if ((classes.at(o) == rows::P_OWNED || classes.at(o) == rows::ARTIFACT) && !white_text(glyphs[o]))
            candidates.push_back(static_cast<std::int64_t>(o));
    const std::unordered_set<std::int64_t> in_body(body.begin(), body.end());

    // Cells keep the order in which they were first filled. Cell numbers are
    // held as doubles so that far-off boxes cannot overflow an integer.
    std::map<std::pair<double, double>, std::size_t> cell_at;
    std::vector<std::vector<std::int64_t>> grid;
    std::int64_t cells = 0;
    for (auto o : candidates) {
        const auto& box = glyphs[static_cast<std::size_t>(o)].bbox;
        if (box.size() != 4 || !std::all_of(box.begin(), box.end(), [](double v) { return std::isfinite(v); }))
            throw std::logic_error("glyph box of the evidence is not four finite numbers");
        // Both end cells are included. If a cell were 10 wide, a box from 5 to 25 would span cells
        // 0 to 2, which is three columns.
        const double x0 = std::floor(box[0] / GRID_CELL), x1 = std::floor(box[2] / GRID_CELL);
        const double y0 = std::floor(box[1] / GRID_CELL), y1 = std::floor(box[3] / GRID_CELL);
        // An inverted box can come out with no columns or lines; it then enters no cell but still
        // costs one step.
        const double nx = std::max(x1 - x0 + 1, 0.0), ny = std::max(y1 - y0 + 1, 0.0);
        // Kept as a double until it is capped, because converting a value beyond the integer's
        // range is undefined.
        const double area = nx * ny;
        // Anything past both limits stops the page either way.
        const std::int64_t covered =
            area > static_cast<double>(PAGE_STEPS + GRID_CELLS) ? PAGE_STEPS + GRID_CELLS + 1
                                                                 : static_cast<std::int64_t>(area);
        // The cost is charged and the cell limit tested before any cell is filled, so a huge box
        // stops the page without first using the memory.
        tick(std::max<std::int64_t>(covered, 1));
        cells += covered;
        if (cells > GRID_CELLS) throw Exhausted();
        const auto columns = static_cast<std::int64_t>(nx), lines = static_cast<std::int64_t>(ny);
        for (std::int64_t i = 0; i < columns; ++i)
            for (std::int64_t j = 0; j < lines; ++j) {
                // The size of the grid before growth is the index of the element appended next, so
                // the append must follow directly whenever the key is new.
                const auto [at, fresh] = cell_at.emplace(std::make_pair(x0 + i, y0 + j), grid.size());
                if (fresh) grid.emplace_back();
                // Glyphs are entered one at a time, so a repeat could only be the last entry of
                // the list.
                auto& list = grid[at->second];
                // Far from the origin neighbouring cell numbers can coincide.
                if (list.empty() || list.back() != o) list.push_back(o);
            }
    }

    std::unordered_set<std::uint64_t> seen;
    for (const auto& list : grid)
        for (std::size_t i = 0; i < list.size(); ++i)
            for (std::size_t j = i + 1; j < list.size(); ++j) {
                tick();
                const std::int64_t x = std::min(list[i], list[j]), y = std::max(list[i], list[j]);
                // Glyphs that share several cells meet several times; the packed key lets a pair
                // through once. The smaller ordinal fills the upper half, so 1 and 2 give
                // 4294967298. Both ordinals must fit in 32 bits.
                if (!seen.insert((static_cast<std::uint64_t>(x) << 32) | static_cast<std::uint64_t>(y)).second)
                    continue;
                if (!in_body.count(x) && !in_body.count(y)) continue;
                const auto& gx = glyphs[static_cast<std::size_t>(x)];
                const auto& gy = glyphs[static_cast<std::size_t>(y)];
                if (!overlaps(gx.bbox, gy.bbox)) continue;
                footprint(x, y, gx, gy);
            }
}

// Sorts one overlapping pair into at most one reason. The tests run from the broadest cause to the
// narrowest: artifact, paragraph, cluster, row neighbourhood, then spacing.
void Evaluation::footprint(std::int64_t x, std::int64_t y, const evidence::Glyph& gx, const evidence::Glyph& gy) {
    if (classes.at(static_cast<std::size_t>(x)) == rows::ARTIFACT ||
        classes.at(static_cast<std::size_t>(y)) == rows::ARTIFACT) {
        reasons.insert("artifact_collision");
        return;
    }
    auto lookup = [](const auto& map, std::int64_t key) {
        const auto found = map.find(key);
        return found == map.end() ? std::optional<typename std::decay_t<decltype(map)>::mapped_type>()
                                  : std::optional(found->second);
    };
    if (lookup(owner, x) != lookup(owner, y)) {
        reasons.insert("paragraph_collision");
        return;
    }
    const auto cx = lookup(cluster, x), cy = lookup(cluster, y);
    // The first operand matters: two glyphs without a cluster would otherwise compare equal and be
    // excused.
    if (cx && cx == cy) return;  // a mark over its own base, or two marks of one base
    // Looked up through the cluster's base, so an attached mark takes the position of the glyph it
    // sits on.
    const auto ix = cx ? lookup(cluster_index, *cx) : std::nullopt;
    const auto iy = cy ? lookup(cluster_index, *cy) : std::nullopt;
    const auto rx = lookup(row_of, x), ry = lookup(row_of, y);
    // Only direct neighbours in one row may touch: indexes 4 and 5 go on to the spacing test, 4
    // and 6 are an overlap.
    if (!(ix && iy && std::llabs(*ix - *iy) == 1 && rx == ry && rx)) {
        reasons.insert("glyph_overlap");
        return;
    }
    // Ordered by place in the row, not by ordinal, so that the gap and the pen advance have the
    // right sign.
    const evidence::Glyph& earlier = *ix < *iy ? gx : gy;
    const evidence::Glyph& later = *ix < *iy ? gy : gx;
    const double width = std::min(earlier.bbox[2] - earlier.bbox[0], later.bbox[2] - later.bbox[0]);
    const double height = std::min(earlier.bbox[3] - earlier.bbox[1], later.bbox[3] - later.bbox[1]);
    const double gap = later.bbox[0] - earlier.bbox[2];
    // The gap is negative when the boxes overlap: 10 to 16 followed by 15 to 21 gives -1. That is
    // tolerated up to a share of the smaller height, provided that the pen also advances by a
    // share of the narrower width.
    const bool spaced = width > 0 && gap >= -NATIVE.spacing_overlap_em * height &&
                        later.matrix.at(4) - earlier.matrix.at(4) >= NATIVE.min_forward_width_fraction * width;
    if (!spaced) reasons.insert("overprint");
}

}  // namespace glyphyard::structure_acceptance
