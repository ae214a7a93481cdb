// Checks and summaries of the document assessment.
#include "app/leafmill/pdf/recognition_units.h"

#include <algorithm>
#include <cmath>

namespace leafmill::pdf::recognition {

// Spans are joined without separators, so any blank between words must itself be in a span. A line
// without spans passes only if its text is empty.
void check_line_text(const PdfLine& line) {
    std::u32string joined;
    for (const auto& span : line.spans) joined += span->text;
    if (joined != line.text || !valid_box(line.bbox)) throw PdfRecognitionInputError("invalid PDF line");
}

// The indented test runs first and wins, so one row unit enters at most one of the two lists.
// Empty rows are skipped.
AnchoredUnits anchored_units(const std::vector<std::optional<PdfRecognitionUnit>>& row_units,
                             const std::vector<std::pair<double, double>>& anchors) {
    const GeometryPolicy& P = GEOMETRY_POLICY;
    AnchoredUnits out;
    for (const auto& unit : row_units) {
        if (!unit) continue;
        const BBox& box = unit->bbox;
        const double h = box.y1 - box.y0;
        const double tolerance = P.track_tolerance_height * h;
        const bool indented = std::any_of(anchors.begin(), anchors.end(), [&](const auto& a) {
            return std::abs(box.x0 - a.second) <= tolerance;
        });
        if (indented) {
            out.indented.push_back(unit->index);
            continue;
        }
        // Both conditions must hold for the same anchor. For anchor (50, 70), the left edge must
        // lie within tolerance of 50 and the width must exceed 20 plus the extension scaled by the
        // unit's height.
        const bool wide_left = std::any_of(anchors.begin(), anchors.end(), [&](const auto& a) {
            return std::abs(box.x0 - a.first) <= tolerance &&
                   box.x1 - box.x0 > (a.second - a.first) + P.flow_left_extension_height * h;
        });
        if (wide_left) out.wide_left.push_back(unit->index);
    }
    // Callers get ascending indices without repeats, whatever the order of the rows.
    for (auto* list : {&out.indented, &out.wide_left}) {
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    return out;
}

}  // namespace leafmill::pdf::recognition
