/*
 * Holds the step counter, the record accessors and the small tests that row building and the
 * marking steps share. The predicates answer from their arguments and the shared policies, and
 * change no row or page. Ordinals feed the line-feed test, and the rectangle test on rows also
 * serves the row-against-row one. Where a span lacks the matrix or origin that the direction test
 * needs, the answer is false and not an exception.
 */
#include "app/leafmill/pdf/geometric_rows.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/unicode.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace leafmill::pdf::geometric_rows {

// Built on the first call and handed out by reference, so later calls share one string.
const std::u32string& hws_chars() {
    static const std::u32string chars(v11::HWS.begin(), v11::HWS.end());
    return chars;
}

void GeometryBudget::charge(std::int64_t count) {
    steps += count;
    if (steps > limit) throw GeometryBudgetExceeded("geometric work above " + std::to_string(limit) + " steps");
}

std::vector<std::int64_t> Row::ordinals() const {
    std::vector<std::int64_t> out;
    for (const auto& span : spans) out.insert(out.end(), span->glyph_ordinals.begin(), span->glyph_ordinals.end());
    return out;
}

std::vector<RowPtr> GeometricRows::body() const {
    std::vector<RowPtr> out;
    for (const auto& page : pages)
        for (const auto& row : page->rows)
            if (row->kept.empty()) out.push_back(row);
    return out;
}

bool meets(const BBox& box, double x0, double x1, double y0, double y1) {
    // Both comparisons are strict, so a box ending at x 10 does not meet a rectangle starting at
    // 10, and a rectangle with x0 above x1 meets nothing.
    return std::min(box.x1, x1) > std::max(box.x0, x0) && std::min(box.y1, y1) > std::max(box.y0, y0);
}

bool meets(const Row& row, double x0, double x1, double y0, double y1) {
    return std::min(row.x1, x1) > std::max(row.x0, x0) && std::min(row.y1, y1) > std::max(row.y0, y0);
}

bool overlaps_box(const Row& a, const Row& b) { return meets(a, b.x0, b.x1, b.y0, b.y1); }

bool same_size(const std::pair<double, double>& a, const std::pair<double, double>& b) {
    const double t = G.page_size_variation;
    // Scaling by the larger value makes the test symmetric: widths 600 and 606 differ by 6 and may
    // differ by 6.06, while 600 and 607 fail with 7 against 6.07.
    if (std::abs(a.first - b.first) > t * std::max(a.first, b.first)) return false;
    return std::abs(a.second - b.second) <= t * std::max(a.second, b.second);
}

bool direction_ok(const PdfSpan& span, const PdfLine& line) {
    if (line.writing_mode != "horizontal") return false;
    if (const auto* v4 = dynamic_cast<const PdfSpanV4*>(&span); v4 && v4->native_writing_mode != 0) return false;
    if (!span.matrix || !span.origin) return false;
    const auto& [a, b, c, d, e, f] = *span.matrix;
    // This has to come before the comparisons below: a NaN makes each of them false, so such a
    // span would otherwise pass.
    for (const double v : {a, b, c, d, e, f, span.origin->x, span.origin->y})
        if (!std::isfinite(v)) return false;
    if (a <= 0) return false;
    // A negative determinant means a mirrored glyph: a = 10, d = -10 with b = c = 0 gives -100.
    if (a * d - b * c <= 0) return false;
    if (std::abs(std::atan2(b, a) * 180.0 / std::numbers::pi) > P.direction_degrees) return false;
    for (const char32_t ch : span.text) {
        const std::string cls = text::bidi_class(ch);
        if (std::find(RIGHT_TO_LEFT.begin(), RIGHT_TO_LEFT.end(), cls) != RIGHT_TO_LEFT.end()) return false;
    }
    return true;
}

std::optional<FontResourceId> font_resource(const PdfSpan& span) {
    const auto* v4 = dynamic_cast<const PdfSpanV4*>(&span);
    if (!v4) return std::nullopt;
    const FontResource& f = *v4->source_font;
    if (f.object_number > 0) return FontResourceId{std::pair{f.object_number, f.generation}};
    return FontResourceId{std::pair{f.scope, f.name}};
}

bool lf_between(const Page& page, const Row& a, const Row& b) {
    if (page.lf_ordinals.empty()) return false;
    const auto ao = a.ordinals(), bo = b.ordinals();
    // An empty side leaves its end open: -1 lies below ordinals counted from 0, and NO_GLYPH above
    // the drawn ones. With a ending at 5 and b starting at 9, a line feed at 7 counts, but one at
    // 5 or 9 does not. If b was drawn before a, the range is empty and the answer false.
    const std::int64_t last = ao.empty() ? -1 : *std::max_element(ao.begin(), ao.end());
    const std::int64_t first = bo.empty() ? NO_GLYPH : *std::min_element(bo.begin(), bo.end());
    return std::any_of(page.lf_ordinals.begin(), page.lf_ordinals.end(),
                       [&](std::int64_t o) { return last < o && o < first; });
}

}  // namespace leafmill::pdf::geometric_rows
