#pragma once
// Label-colon turns packed into one Word paragraph, one per visual line,
// found line by line and given in paragraph-text coordinates (code points).
// Deciding whether a paragraph really packs turns is left to the callers.
#include "app/leafmill/docx/document_ir.h"
#include "app/leafmill/grammar.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace leafmill::docx {

struct InlineTurnMarker {
    std::int64_t line_start;
    SpeakerInlineMatch match;  // spans shifted by line_start; texts as the line matched
    friend bool operator==(const InlineTurnMarker&, const InlineTurnMarker&) = default;
};

// Every line of the paragraph that opens with a qualifying label and colon,
// in line order; empty for a numbered or bulleted paragraph.
std::vector<InlineTurnMarker> inline_turn_markers(const IRParagraph& paragraph);

// [start, end) narrowed past horizontal white space and line feeds; a range
// of only those becomes (end, end); start >= end comes back unchanged.
TextSpan turn_span(std::u32string_view text, std::int64_t start, std::int64_t end);

std::size_t hash_value(const InlineTurnMarker&);

}  // namespace leafmill::docx

LEAFMILL_STD_HASH(leafmill::docx::InlineTurnMarker)
