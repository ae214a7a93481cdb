// Span kinds and the grouping of spans into visual rows.
#include "app/leafmill/pdf/structure_rows.h"

#include "app/leafmill/pdf/document_ir.h"
#include "app/leafmill/pdf/geometry_policy.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/unicode.h"

#include <algorithm>
#include <cmath>

namespace leafmill::pdf::structure_rows {

namespace {
constexpr GeometryPolicy P{};
}

bool mark(char32_t ch) {
    const std::string cat = text::general_category(ch);
    return cat == "Mn" || cat == "Me";
}

// Stops at the first character that is neither white space nor a mark, so one letter among marks
// is enough for "grouping".
std::string_view span_kind(std::u32string_view value) {
    bool all_white = true;
    for (const char32_t c : value) {
        if (v11::WHITE_SPACE.count(c)) continue;
        if (!mark(c)) return GROUPING;
        all_white = false;
    }
    return all_white ? WHITESPACE : MARKS;
}

// Limits scale with the smaller height. Boxes spanning 100 to 110 and 104 to 116 have heights 10
// and 12 and overlap by 6, so that overlap must reach vertical_overlap times 10.
bool same_row(const PdfSpan& a, const PdfSpan& b) {
    if (!a.bbox || !b.bbox || !a.origin || !b.origin) return false;
    const double ha = a.bbox->y1 - a.bbox->y0, hb = b.bbox->y1 - b.bbox->y0;
    const double h = std::min(ha, hb);
    if (!(h > 0)) return false;
    if (std::abs(a.origin->y - b.origin->y) > P.baseline_height * h) return false;
    if (std::min(a.bbox->y1, b.bbox->y1) - std::max(a.bbox->y0, b.bbox->y0) < P.vertical_overlap * h) return false;
    return std::max(ha, hb) <= P.height_ratio * h;
}

std::vector<std::vector<std::size_t>> rows(const std::vector<std::shared_ptr<const PdfSpan>>& spans,
                                           const std::function<void(std::int64_t)>& charge) {
    std::vector<std::vector<std::size_t>> out;
    // Holds white-space and mark spans seen before any row exists; they become the start of the
    // first row.
    std::vector<std::size_t> pending;
    // Grouping spans of the last row only, so earlier rows are never reopened.
    std::vector<const PdfSpan*> open_grouping;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const PdfSpan& span = *spans[i];
        if (span_kind(span.text) != GROUPING) {
            (out.empty() ? pending : out.back()).push_back(i);
            continue;
        }
        bool joins = false;
        if (!out.empty()) {
            std::int64_t tests = 0;
            joins = true;
            // Testing against every member, not just the latest, stops a row from drifting step by
            // step down a slanted run of spans.
            for (const PdfSpan* g : open_grouping) {
                ++tests;
                if (!same_row(*g, span)) {
                    joins = false;
                    break;
                }
            }
            // The failed test is counted too. The first grouping span has no open row and is not
            // charged.
            if (charge) charge(tests);
        }
        if (joins) {
            out.back().push_back(i);
            open_grouping.push_back(&span);
        } else {
            pending.push_back(i);
            out.push_back(std::move(pending));
            pending.clear();
            open_grouping = {&span};
        }
    }
    // Reached with content only when no grouping span occurred, so all spans form one row; empty
    // input gives no rows.
    if (!pending.empty()) out.push_back(std::move(pending));
    return out;
}

}  // namespace leafmill::pdf::structure_rows
