#pragma once
// Page acceptance of a tagged PDF's structure: its constants, and the
// parent's re-check of the acceptance records read back from a parse.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/glyphyard/structure_records.h"

namespace leafmill::pdf {
struct PdfPageV4;
}

namespace glyphyard::structure_acceptance {

inline constexpr std::string_view POLICY = STRUCTURE_ACCEPTANCE_POLICY;
inline constexpr std::int64_t PAGE_STEPS = 4000000;
inline constexpr std::int64_t GRID_CELLS = 500000;

inline constexpr std::array<std::string_view, 4> CLASSES = {"p_owned", "artifact", "unowned_whitespace",
                                                            "unclassified"};

// The only reason codes a record may carry, in the order a record lists them.
inline constexpr std::array<std::string_view, 32> REASONS = {
    "structure_absent",     "structure_invalid",      "ownership_incomplete",   "artifact_not_neutral",
    "form_scope",           "replacement_text",       "unsupported_container",  "marker_blocked",
    "unmapped_glyph",       "mixed_owner_span",       "mixed_artifact_line",    "layout_separator_in_paragraph",
    "reading_order_conflict", "detached_mark",        "unsupported_direction",  "sheared_glyph",
    "overprint",            "glyph_overlap",          "paragraph_collision",    "artifact_collision",
    "render_mode",          "graphics_unknown",       "clip_not_proven",        "fill_not_proven",
    "page_operation_blocked", "line_width_unknown",   "stroke_state_unknown",   "paint_extent_unknown",
    "paint_not_separated",  "annotation_unknown",     "annotation_overlaps_text", "budget_exhausted"};

// Each code's place in REASONS.
const std::map<std::string, std::size_t>& RANK();

// Re-checks, in the parent process, the acceptance records of one parse
// against the document's pages, the structure pages and the certificate
// digests, one element of each per page. The first broken rule throws
// std::invalid_argument with its fixed text ("acceptance ranges", ...).
void validate_records(const std::vector<std::shared_ptr<const leafmill::pdf::PdfPageV4>>& document_pages,
                      const std::vector<std::shared_ptr<const StructurePage>>& structure_pages,
                      const std::vector<std::shared_ptr<const StructureAcceptancePage>>& records,
                      const std::vector<std::string>& digests, const std::vector<std::string>& evidence_digests);

}  // namespace glyphyard::structure_acceptance
