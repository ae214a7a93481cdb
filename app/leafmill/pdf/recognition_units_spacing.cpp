// Span eligibility and the spacing samples of a page.
#include "app/leafmill/pdf/recognition_units.h"

#include "app/leafmill/text.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace leafmill::pdf::recognition {
namespace {

// One character whose class is in RIGHT_TO_LEFT is enough, so a span that mixes both directions
// counts as right to left. Empty text gives false.
bool right_to_left(const std::u32string& text) {
    for (char32_t cp : text) {
        const std::string cls = text::bidi_class(cp);
        if (std::find(RIGHT_TO_LEFT.begin(), RIGHT_TO_LEFT.end(), cls) != RIGHT_TO_LEFT.end()) return true;
    }
    return false;
}

}  // namespace

// The first failing check names the reason, and nullopt means that the span may be used. The
// presence checks have to come before the matrix and origin are dereferenced, and collect_spacing
// in turn dereferences each box on the strength of a nullopt from here.
std::optional<std::string> native_reason(const PdfSpan& span, const GeometryPolicy& policy) {
    if (const auto* v4 = dynamic_cast<const PdfSpanV4*>(&span); v4 && v4->native_writing_mode != 0)
        return "unsupported_direction";
    if (!span.bbox || !span.origin || !span.matrix || span.glyph_ordinals.empty() ||
        span.text.find(U'\uFFFD') != std::u32string::npos)
        return "unavailable_source";
    const auto [a, b, c, d, e, f] = *span.matrix;
    for (double v : {a, b, c, d, e, f, span.origin->x, span.origin->y})
        if (!std::isfinite(v)) return "unsupported_direction";
    // A positive determinant refuses mirrored glyphs: (1, 0, 0, -1) gives -1 and is rejected
    // although its a is positive.
    if (a <= 0 || a * d - b * c <= 0) return "unsupported_direction";
    // The tilt of the baseline vector (a, b) counts the same in both directions; a = 1 and b =
    // 0.01 give about 0.57 degrees.
    if (std::abs(std::atan2(b, a) * (180.0 / std::numbers::pi)) > policy.direction_degrees)
        return "unsupported_direction";
    if (right_to_left(span.text)) return "unsupported_direction";
    if (height(*span.bbox) <= 0 || span.bbox->x1 <= span.bbox->x0) return "unavailable_source";
    // Ordinals may skip but must rise strictly: 4, 5, 7 passes, while 4, 4 or 5, 4 is ambiguous.
    for (std::size_t k = 1; k < span.glyph_ordinals.size(); ++k)
        if (span.glyph_ordinals[k] <= span.glyph_ordinals[k - 1]) return "ambiguous_row";
    return std::nullopt;
}

// A line is accepted or dropped as a whole, and an accepted one offers each neighbouring pair of
// its native spans to observe_pair.
std::vector<SpacingSample> collect_spacing(const PdfPageV4& page, const GeometryPolicy& policy) {
    std::vector<std::shared_ptr<const PdfLine>> lines;
    for (const auto& block : page.blocks) lines.insert(lines.end(), block->lines.begin(), block->lines.end());
    // The query covers the lines of every block, so a line is also compared with those outside its
    // own block.
    const VerticalOverlapQuery overlaps_other_line = y_overlap_query(lines);
    std::vector<SpacingSample> samples;
    for (const auto& line : lines) {
        if (line->writing_mode != "horizontal") continue;
        std::vector<std::shared_ptr<const PdfSpan>> native;
        for (const auto& span : line->spans)
            if (span->provenance == "native_text") native.push_back(span);
        if (native.empty() || static_cast<std::int64_t>(native.size()) > policy.max_native_spans_per_line) continue;
        // This has to precede the loop below, which dereferences each span's box.
        if (std::any_of(native.begin(), native.end(), [&](const auto& s) { return native_reason(*s, policy).has_value(); }))
            continue;
        std::vector<BBox> boxes;
        for (const auto& s : native) boxes.push_back(*s->bbox);
        const BBox box = union_of(boxes);
        if (overlaps_other_line(box, line->id)) continue;
        if (std::any_of(page.images.begin(), page.images.end(), [&](const auto& image) { return intersects(box, image->bbox); }))
            continue;
        std::vector<Fragment> pieces;
        for (const auto& s : native) pieces.push_back(span_geometry(s, line->id, box));
        if (!same_rows(pieces) || !unique_nonadjacent(pieces)) continue;
        bool eligible = true;
        for (std::size_t k = 1; k < native.size() && eligible; ++k) {
            const PdfSpan& a = *native[k - 1];
            const PdfSpan& b = *native[k];
            geometry_assert(a.bbox && b.bbox);
            const double h = std::min(height(*a.bbox), height(*b.bbox));
            // The gap is negative when the boxes overlap. With heights 10 and 12, h is 10; a
            // ending at x 100 and b starting at 103 give a gap of 3, which passes if
            // native_gap_height is at least 0.3.
            const double gap = b.bbox->x0 - a.bbox->x1;
            if (!forward_pair(a, b)) eligible = false;
            else if (gap > policy.native_gap_height * h) eligible = false;
            else if (gap < -touching_tolerance(h) && !observable_overlap(a, b)) eligible = false;
        }
        if (!eligible) continue;
        // Sampling waits until every pair has passed, so a bad last pair leaves no samples from
        // the line's earlier ones.
        for (std::size_t k = 1; k < native.size(); ++k) {
            auto sample = observe_pair(*native[k - 1], *native[k], page.ordinal, line->id);
            if (!sample) continue;
            samples.push_back(std::move(*sample));
            // Going over the limit discards the samples of the whole page instead of keeping a
            // truncated set; exactly the limit is still accepted.
            if (static_cast<std::int64_t>(samples.size()) > policy.max_spacing_samples_per_page) return {};
        }
    }
    return samples;
}

}  // namespace leafmill::pdf::recognition
