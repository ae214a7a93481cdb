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
#include <unordered_map>
#include <utility>

#include "app/glyphyard/evidence.h"
#include "app/glyphyard/object_access.h"
#include "app/glyphyard/structure_records.h"
#include "app/leafmill/pdf/geometry_policy.h"
#include "app/leafmill/pdf/mupdf_grouping_policy.h"
#include "app/leafmill/pdf/structure_rows.h"

namespace leafmill::pdf {
struct PdfPageV4;
struct PdfPageObject;
struct PdfSpan;
}

namespace glyphyard::structure_acceptance {

inline constexpr std::string_view POLICY = STRUCTURE_ACCEPTANCE_POLICY;
inline constexpr std::int64_t PAGE_STEPS = 4000000;
inline constexpr std::int64_t GRID_CELLS = 500000;
// Side of the square cells of the glyph footprint grid, in page units.
inline constexpr double GRID_CELL = 24.0;
// Ancestors walked above each owned paragraph, the paragraph included.
inline constexpr int ANCESTOR_LIMIT = 256;
// Mark attachment reads join_gap_height; footprints read the grouping
// tolerances of the native reader.
inline constexpr const leafmill::pdf::GeometryPolicy& GEOMETRY = leafmill::pdf::GEOMETRY_POLICY;
inline constexpr const leafmill::pdf::GroupingPolicy& NATIVE = leafmill::pdf::POLICY;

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
    // Value equality: the records are compared, not their addresses.
    bool operator==(const AuditView& o) const;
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
// The boxes share an area: strictly positive width and height in common.
bool overlaps(const Box& a, const Box& b);
// Vertical centre of a span's box; std::logic_error for a span without one.
double centre(const leafmill::pdf::PdfSpan& span);
// Six finite entries mapping axis-parallel boxes to axis-parallel boxes (no
// rotation but quarter turns, no shear) with a non-zero determinant.
bool axis_aligned(const std::vector<double>& m);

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
    // Set by the reading-order walk, read by the footprints.
    std::vector<leafmill::pdf::structure_rows::Unit> units;
    std::unordered_map<std::int64_t, std::int64_t> cluster;        // glyph -> the ordinal naming its cluster
    std::unordered_map<std::int64_t, std::int64_t> cluster_index;  // base glyph -> its cluster's place in its unit
    std::unordered_map<std::int64_t, std::pair<std::int64_t, std::int64_t>> row_of;  // glyph -> (unit, row)

    // Calls `check`, then charges `n` steps; Exhausted past PAGE_STEPS.
    void tick(std::int64_t n = 1);
    // Classes every glyph; the other stages need it done.
    void partition();
    // The stages in their fixed order; those after the span mapping only
    // when the page has body glyphs.
    void run();
    void structure_and_integrity();
    void mapping_and_partition();
    void rows_order_footprints();
    void footprints();
    void footprint(std::int64_t x, std::int64_t y, const evidence::Glyph& gx, const evidence::Glyph& gy);
    void visibility();
    void page_operations();
    void paint();
    void annotation_checks();
};

// The acceptance record of one page, with both digests left empty for the
// worker to fill. A used-up budget is a rejection with "budget_exhausted";
// whatever `check` throws, and broken invariants, pass out and no record is
// made.
std::shared_ptr<const StructureAcceptancePage> evaluate(const evidence::Page& evidence,
                                                        const leafmill::pdf::PdfPageV4& page,
                                                        const StructurePage& record, const AuditView& audit,
                                                        const std::vector<Annotation>& annotations,
                                                        const std::function<void()>& check);

// Re-checks, in the parent process, the acceptance records of one parse
// against the document's pages, the structure pages and the certificate
// digests, one element of each per page. The first broken rule throws
// std::invalid_argument with its fixed text ("acceptance ranges", ...).
void validate_records(const std::vector<std::shared_ptr<const leafmill::pdf::PdfPageV4>>& document_pages,
                      const std::vector<std::shared_ptr<const StructurePage>>& structure_pages,
                      const std::vector<std::shared_ptr<const StructureAcceptancePage>>& records,
                      const std::vector<std::string>& digests, const std::vector<std::string>& evidence_digests);

}  // namespace glyphyard::structure_acceptance
