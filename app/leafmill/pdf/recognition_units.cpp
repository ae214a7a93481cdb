/*
 * Maps a stretch of a unit's text back to the source segments that show it, cutting each segment
 * down to its overlap.
 */
#include "app/leafmill/pdf/recognition_units.h"

#include "app/leafmill/text.h"

#include <algorithm>

namespace leafmill::pdf {

std::vector<PdfSourceSegment> PdfRecognitionUnit::map_range(std::int64_t start, std::int64_t end) const {
    if (!(0 <= start && start <= end && end <= static_cast<std::int64_t>(matching_text.size())))
        throw std::invalid_argument("unit view range is out of bounds");
    std::vector<PdfSourceSegment> out;
    for (const auto& e : mapping) {
        std::int64_t lo = std::max(start, e.start);
        std::int64_t hi = std::min(end, e.end);
        // Entries that merely touch the range are skipped, so an empty range gives no pieces.
        if (lo >= hi) continue;
        std::int64_t offset = lo - e.start;
        PdfSourceSegment piece = e.source;
        // An entry at 10 to 20 whose source starts at 100, asked for 12 to 15, gives source 102 to
        // 105.
        piece.text_start = e.source.text_start + offset;
        piece.text_end = e.source.text_start + hi - e.start;
        // A mapping entry longer than its segment's text yields only the
        // characters present.
        const std::u32string text = text::to_u32(e.source.text);
        // Without the cap, substr would throw for an offset past the text.
        const auto from = std::min(static_cast<std::size_t>(offset), text.size());
        piece.text = text::to_utf8(std::u32string_view(text).substr(from, static_cast<std::size_t>(hi - lo)));
        out.push_back(std::move(piece));
    }
    return out;
}

}  // namespace leafmill::pdf
