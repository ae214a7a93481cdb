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

#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "app/glyphyard/evidence.h"
#include "app/glyphyard/object_access.h"
#include "app/glyphyard/structure_records.h"

namespace leafmill::pdf {
struct PdfPageV4;
struct PdfPageObject;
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

// Table and list structure above a paragraph.
inline const std::set<std::string> CONTAINERS = {"Table", "THead", "TBody", "TFoot", "TR", "TH",
                                                 "TD",    "L",     "LI",    "Lbl",   "LBody"};
// Page facts that block acceptance.
inline const std::set<std::string> PAGE_BLOCKERS = {
    "unclosed_text_clip", "compatibility_section", "shading_on_page",     "path_object_interleaving",
    "unterminated_clip",  "image_on_page",         "inline_image_on_page", "opaque_operator"};
inline const std::set<std::string> MARKER_BLOCKERS = {"marked_content_unclosed", "marked_content_unmodeled"};

// The work budget of one page ran out. Only the evaluation catches it.
class Exhausted : public std::exception {
public:
    const char* what() const noexcept override { return "structure acceptance budget exhausted"; }
};

// Read access to the structure audit for the stages.
struct AuditView {
    std::map<std::int64_t, std::shared_ptr<const StructureNode>> nodes;
    std::map<std::int64_t, std::int64_t> node_order;
    // (page object, MCID) -> reference, page-content references only; a
    // later one replaces an earlier one.
    std::map<std::pair<std::int64_t, std::int64_t>, std::shared_ptr<const StructureReference>> references;

    static AuditView of(const std::vector<std::shared_ptr<const StructureNode>>& nodes,
                        const std::vector<std::shared_ptr<const StructureReference>>& references);
};

using Box = std::vector<double>;
// One annotation: its rectangle (min x, min y, max x, max y), or absent when
// it cannot be read.
using Annotation = std::optional<Box>;

// The page's annotations; one absent entry when the annotation entry is not
// an array or reading it fails on a malformed object. Cancellation passes.
std::vector<Annotation> annotation_rects(const leafmill::pdf::PdfPageObject& page,
                                         const object_access::Resolver& resolver,
                                         const std::function<void()>& check);

// Maximal runs of consecutive indices whose class is `wanted`, ascending.
Ranges ranges(const std::vector<std::string>& classes, std::string_view wanted);

// Closed rectangles intersect; touching edges count.
bool meets(const Box& a, const Box& b);

// The state of one page's evaluation; made and dropped by one evaluation.
struct Evaluation {
    Evaluation(const evidence::Page& evidence, const leafmill::pdf::PdfPageV4& page, const StructurePage& record,
               const AuditView& audit, const std::vector<Annotation>& annotations, std::function<void()> check);
    const evidence::Page& evidence;
    const leafmill::pdf::PdfPageV4& page;
    const StructurePage& record;
    const AuditView& audit;
    const std::vector<Annotation>& annotations;
    std::function<void()> check;
    std::int64_t steps = 0;
    std::set<std::string> reasons;
    const std::vector<evidence::Glyph>& glyphs;
    std::vector<bool> artifact_run;
    std::map<std::int64_t, std::int64_t> owner;
    std::vector<std::string> classes;
    std::vector<std::int64_t> body;

    // Calls `check`, then charges `n` steps; Exhausted past PAGE_STEPS.
    void tick(std::int64_t n = 1);
    void partition();
    void structure_and_integrity();
    void page_operations();
    void annotation_checks();
};

// Re-checks, in the parent process, the acceptance records of one parse
// against the document's pages, the structure pages and the certificate
// digests, one element of each per page. The first broken rule throws
// std::invalid_argument with its fixed text ("acceptance ranges", ...).
void validate_records(const std::vector<std::shared_ptr<const leafmill::pdf::PdfPageV4>>& document_pages,
                      const std::vector<std::shared_ptr<const StructurePage>>& structure_pages,
                      const std::vector<std::shared_ptr<const StructureAcceptancePage>>& records,
                      const std::vector<std::string>& digests, const std::vector<std::string>& evidence_digests);

}  // namespace glyphyard::structure_acceptance
