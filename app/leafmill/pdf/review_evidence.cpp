/*
 * Records ranges of text offsets per span and tells whether given segments fit inside them, with
 * the span key keeping equal offsets of different spans apart.
 */
#include "app/leafmill/pdf/review_evidence.h"

#include <algorithm>

namespace leafmill::pdf {

SpanKey _key(const PdfSourceSegment& segment) {
    return SpanKey{segment.page_index, segment.block_id, segment.line_id, segment.span_id};
}

void Ranges::add(const std::vector<PdfSourceSegment>& segments) {
    for (const auto& s : segments) values[_key(s)].emplace_back(s.text_start, s.text_end);
}

bool Ranges::covers(const std::vector<PdfSourceSegment>& segments) const {
    if (segments.empty()) return false;
    return std::all_of(segments.begin(), segments.end(), [&](const PdfSourceSegment& s) {
        auto it = values.find(_key(s));
        if (it == values.end()) return false;
        // Touching ranges do not combine: with 0-5 and 5-9 recorded, 1-4 is covered but 3-7 is
        // not.
        return std::any_of(it->second.begin(), it->second.end(),
                           [&](const auto& r) { return r.first <= s.text_start && s.text_end <= r.second; });
    });
}

}  // namespace leafmill::pdf
