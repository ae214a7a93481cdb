#pragma once
// Speaker labels standing alone on the first line of a paragraph, written
// without lower-case letters, with the speech on the following lines (or in
// the next paragraph). Offsets count code points of the paragraph text.
#include "app/leafmill/docx/document_ir.h"
#include "app/leafmill/grammar.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace leafmill::docx {

struct LineHeadMarker {
    SpeakerLabelMatch match;     // spans shifted into paragraph coordinates
    std::optional<TextSpan> body;  // the trimmed rest after the first line break
    friend bool operator==(const LineHeadMarker&, const LineHeadMarker&) = default;
};

std::optional<LineHeadMarker> line_head_candidate(const IRParagraph& paragraph);

// Paragraph id -> marker, in the order of the paragraphs; a label alone in its
// paragraph is kept only when speech follows and the label recurs or also
// heads a multi-line paragraph of the run.
std::vector<std::pair<std::string, LineHeadMarker>> line_head_markers(const std::vector<const IRParagraph*>& sequence);

}  // namespace leafmill::docx
