// Page and row building: every page's native spans in drawing order,
// grouped into visual rows.
#include "app/leafmill/pdf/geometric_rows.h"

#include "app/leafmill/pdf/structure_rows.h"

#include <algorithm>

namespace leafmill::pdf::geometric_rows {

namespace {

using structure_rows::span_kind;

// The ordinals are not assumed to be sorted: {7, 5, 6} gives 5.
std::int64_t first_glyph(const PdfSpan& span) {
    const auto& g = span.glyph_ordinals;
    return g.empty() ? NO_GLYPH : *std::min_element(g.begin(), g.end());
}

// Needs at least one span, because the fallback reads spans.front(), and needs `lines` to run
// parallel to `spans`.
RowPtr make_row(std::int64_t page, std::int64_t ordinal, std::vector<std::shared_ptr<const PdfSpan>> spans,
                std::vector<std::string> lines) {
    auto row = std::make_shared<Row>(page, ordinal, std::move(spans), std::move(lines));
    std::vector<const PdfSpan*> grouping;
    for (const auto& s : row->spans)
        if (s->bbox && span_kind(s->text) == structure_rows::GROUPING) grouping.push_back(s.get());
    if (grouping.empty()) {
        // Without a box on the first span the row keeps its zero box, and centre and height come
        // out as 0.
        if (const auto& first = row->spans.front()->bbox) {
            row->x0 = first->x0;
            row->y0 = first->y0;
            row->x1 = first->x1;
            row->y1 = first->y1;
        }
        row->centre = (row->y0 + row->y1) / 2;
        row->h = row->y1 - row->y0;
        row->kept.insert("no_grouping_span");
    } else {
        // `any` separates the first box from the zeros the row starts with; without it a row
        // beginning at x 72 would get x0 = 0.
        bool any = false;
        for (const auto& s : row->spans) {
            if (!s->bbox) continue;
            const BBox& b = *s->bbox;
            row->x0 = any ? std::min(row->x0, b.x0) : b.x0;
            row->y0 = any ? std::min(row->y0, b.y0) : b.y0;
            row->x1 = any ? std::max(row->x1, b.x1) : b.x1;
            row->y1 = any ? std::max(row->y1, b.y1) : b.y1;
            any = true;
        }
        // Marks and white space widen the box, not the height.
        const BBox& ref = *grouping.front()->bbox;
        // The first grouping span in row order sets both values: with y from 100 to 112 the centre
        // is 106 and h is 12, even if a mark reaching up to 96 makes y0 96.
        row->centre = (ref.y0 + ref.y1) / 2;
        row->h = ref.y1 - ref.y0;
    }
    // Spans without a box still add their text, although they had no part in the geometry.
    for (const auto& s : row->spans) row->text += s->text;
    return row;
}

}  // namespace

// Each page goes through three steps: its lines are split into items and white-space lines, the
// items are put in drawing order, and structure_rows::rows groups them into index lists from which
// the rows are made.
std::pair<std::vector<PagePtr>, std::int64_t> build_pages(const PdfDocumentIRV4& document, GeometryBudget& budget,
                                                          const Exemptions* exempt) {
    std::vector<PagePtr> pages;
    std::int64_t native_lf_lines = 0;
    for (const auto& pdf_page : document.pages) {
        std::vector<std::pair<std::shared_ptr<const PdfSpan>, std::string>> items;
        std::vector<std::string> whitespace, merged, lf_lines;
        std::vector<std::int64_t> lf_ordinals;
        std::map<std::string, std::array<std::int64_t, 3>> address;
        std::map<std::string, std::shared_ptr<const PdfLine>> lines;
        for (const auto& block : pdf_page->blocks) {
            for (const auto& line : block->lines) {
                budget.charge(static_cast<std::int64_t>(line->spans.size()) + 1);
                address[line->id] = {pdf_page->ordinal, block->ordinal, line->ordinal};
                lines[line->id] = line;
                std::vector<std::shared_ptr<const PdfSpan>> natives;
                for (const auto& s : line->spans)
                    if (s->provenance == "native_text" && !s->text.empty()) natives.push_back(s);
                // The emptiness test is needed because all_of is true for an empty range. A line
                // without native spans is therefore not white space; it takes the next branch and
                // adds no items.
                const bool whitespace_only =
                    !natives.empty() && std::all_of(natives.begin(), natives.end(), [](const auto& s) {
                        return span_kind(s->text) == structure_rows::WHITESPACE;
                    });
                if (!whitespace_only || (exempt && exempt->whitespace.count(line->id))) {
                    if (whitespace_only) merged.push_back(line->id);
                    // The line id travels with the span, since sorting may mix the spans of
                    // different lines.
                    for (const auto& s : natives) items.emplace_back(s, line->id);
                    continue;
                }
                whitespace.push_back(line->id);
                // An exempted line has already left the loop body, so a run with exemptions can
                // count fewer line feeds; analyse takes the count from its run without them.
                const bool lf = std::any_of(natives.begin(), natives.end(), [](const auto& s) {
                    return s->text.find(U'\n') != std::u32string::npos;
                });
                if (!lf) continue;
                ++native_lf_lines;
                lf_lines.push_back(line->id);
                // A line whose spans carry no glyph ordinals is counted but adds no ordinal, so
                // lf_ordinals can be shorter than lf_lines and the two must not be paired by
                // index.
                std::optional<std::int64_t> least;
                for (const auto& s : natives)
                    for (const auto g : s->glyph_ordinals) least = least ? std::min(*least, g) : g;
                if (least) lf_ordinals.push_back(*least);
            }
        }
        // The sort is stable so that spans with equal keys, such as all those without glyph
        // ordinals, keep their document order.
        std::stable_sort(items.begin(), items.end(),
                         [](const auto& a, const auto& b) { return first_glyph(*a.first) < first_glyph(*b.first); });
        std::vector<std::shared_ptr<const PdfSpan>> spans;
        std::vector<std::string> span_lines;
        for (auto& [s, id] : items) {
            spans.push_back(s);
            span_lines.push_back(id);
        }
        std::vector<RowPtr> rows;
        // The indices address `spans` and `span_lines` alike, so both must stay parallel and in
        // place until this loop ends; `spans` is moved into the page only afterwards. The callback
        // passes the cost of grouping on to the budget.
        for (const auto& indices :
             structure_rows::rows(spans, [&budget](std::int64_t n) { budget.charge(n); })) {
            std::vector<std::shared_ptr<const PdfSpan>> row_spans;
            std::vector<std::string> row_lines;
            for (const auto i : indices) {
                row_spans.push_back(spans[i]);
                row_lines.push_back(span_lines[i]);
            }
            // The size before the push is the row's own position, so ordinals run from 0 without
            // holes.
            auto row = make_row(pdf_page->ordinal, static_cast<std::int64_t>(rows.size()), std::move(row_spans),
                                std::move(row_lines));
            // Reads row->lines because row_lines has been moved from by now.
            if (!merged.empty())
                for (const auto& id : row->lines)
                    if (std::find(merged.begin(), merged.end(), id) != merged.end()) row->whitespace_lines.insert(id);
            rows.push_back(std::move(row));
        }
        std::vector<BBox> images;
        for (const auto& image : pdf_page->images) images.push_back(image->bbox);
        const BBox& box = pdf_page->bbox;
        auto page = std::make_shared<Page>(pdf_page->ordinal, std::pair{box.x1 - box.x0, box.y1 - box.y0},
                                           std::move(rows), std::move(spans), std::move(images),
                                           std::move(whitespace), std::move(lf_lines), std::move(lf_ordinals),
                                           std::move(address), std::move(lines));
        page->merged_whitespace = std::move(merged);
        pages.push_back(std::move(page));
    }
    return {std::move(pages), native_lf_lines};
}

}  // namespace leafmill::pdf::geometric_rows
