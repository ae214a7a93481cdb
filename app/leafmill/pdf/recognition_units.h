#pragma once
// Recognition units: the visual text lines of a PDF, each with the exact
// source text it shows and the mapping from its text back into the source
// lines, and the geometry assessment that holds them. Plain immutable values;
// a changed record is a copy with some fields replaced. Offsets count code
// points.
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/geometry_policy.h"
#include "app/leafmill/pdf/geometry_spacing.h"
#include "app/leafmill/pdf/layout_transfer.h"
#include "app/leafmill/pdf/layout_template.h"
#include "app/leafmill/pdf/margin_regions.h"
#include "app/leafmill/source_provenance.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace leafmill::pdf {

// Input the geometry assessment cannot accept; an invalid-value error.
class PdfRecognitionInputError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The reasons a geometry issue may give, and nothing else.
inline constexpr std::array<std::string_view, 8> REASONS = {
    "unsupported_direction", "unavailable_source", "ambiguous_row", "ambiguous_region_order",
    "unproven_adjacency",    "enumeration_limit",  "isolated_margin", "page_mark"};

// Page position, block in page, line in block, span in line.
using Enumeration = std::array<std::int64_t, 4>;

// One piece of a unit's matching text and the segment whose whole text it is.
struct ViewSlice {
    std::int64_t start;
    std::int64_t end;
    PdfSourceSegment source;
    friend bool operator==(const ViewSlice&, const ViewSlice&) = default;
};

// One span of the source as entered in the assessment's ledger.
struct SourceSlice {
    PdfSourceSegment source;
    Enumeration enumeration;
    std::string disposition;  // "matching", "layout_terminal_lf", "layout_join_lf", "unclassified"
    std::optional<std::int64_t> unit_index;
    friend bool operator==(const SourceSlice&, const SourceSlice&) = default;
};

struct GeometryIssue {
    std::int64_t page_index;
    std::string reason;
    std::vector<std::string> line_ids;
    BBox bbox;
    friend bool operator==(const GeometryIssue&, const GeometryIssue&) = default;
};

struct PdfRecognitionUnit {
    std::int64_t index;  // position in the assessment; also names units in role observations
    std::int64_t page_index = 0;
    std::int64_t region_index = 0;
    std::int64_t line_index = 0;
    std::int64_t chain_index = 0;
    std::string policy_revision = {};
    BBox bbox = {};
    double baseline = 0;
    std::u32string matching_text = {};
    std::vector<PdfSourceSegment> source_slices = {};
    std::vector<Enumeration> original_enumeration = {};
    std::vector<Enumeration> visual_enumeration = {};
    std::vector<ViewSlice> mapping = {};
    std::vector<PdfSourceSegment> layout_separators = {};  // line-feed separators, not in matching_text
    std::optional<std::int64_t> following = std::nullopt;  // the unit proven to continue this one
    std::vector<GapEvidence> gap_evidence = {};              // the proofs of the joins inside the unit
    bool independent_witness = true;
    std::optional<std::int64_t> location_index = std::nullopt;

    // location_index when present, else index.
    std::int64_t location() const { return location_index.value_or(index); }
    // The source pieces that show matching_text[start, end), each segment
    // narrowed to its overlap, in text order. "unit view range is out of
    // bounds" unless 0 <= start <= end <= length of matching_text.
    std::vector<PdfSourceSegment> map_range(std::int64_t start, std::int64_t end) const;
    friend bool operator==(const PdfRecognitionUnit&, const PdfRecognitionUnit&) = default;
};

struct ColumnGutter {
    std::int64_t page_index;
    double x0, x1, y0, y1;
    friend bool operator==(const ColumnGutter&, const ColumnGutter&) = default;
};

// The assessment of one document with the evidence its units rest on.
struct GeometryAssessment {
    std::string policy_revision;
    std::vector<PdfRecognitionUnit> units;
    std::vector<SourceSlice> ledger = {};
    std::vector<GeometryIssue> issues = {};
    std::vector<std::int64_t> unavailable_pages = {};
    std::vector<std::pair<std::int64_t, std::string>> unavailable_images = {};
    std::int64_t source_line_count = 0;
    std::vector<PdfDiagnostic> source_diagnostics = {};
    std::vector<SpacingSample> spacing_samples = {};
    std::vector<IndentedFlow> layout_evidence = {};
    std::vector<MarginIsolation> margin_evidence = {};
    std::vector<TransferredFlow> transfer_evidence = {};
    std::vector<TemplateFlow> template_evidence = {};
    std::vector<PageLink> page_links = {};
    std::vector<std::string> page_mark_line_ids = {};
    std::vector<std::int64_t> indented_unit_indices = {};
    std::vector<std::int64_t> wide_left_unit_indices = {};
    std::vector<ColumnGutter> column_gutters = {};
    friend bool operator==(const GeometryAssessment&, const GeometryAssessment&) = default;
};

// The geometry the recognition units are built with: box operations, line
// fragments, column tracks, bands and gutters. Pure functions over immutable
// records; the operations that take a policy read GEOMETRY_POLICY unless
// given another.
namespace recognition {

double height(const BBox& box);
// Smallest box holding every box; the list must not be empty.
BBox union_of(const std::vector<BBox>& boxes);
// Strictly positive overlaps: boxes sharing only an edge do not overlap.
bool overlap_x(const BBox& a, const BBox& b);
bool overlap_y(const BBox& a, const BBox& b);
bool intersects(const BBox& a, const BBox& b);
// Finite, with x0 <= x1 and y0 <= y1.
bool valid_box(const BBox& box);

// One piece of a PDF line taking part in rows.
struct Fragment {
    std::vector<std::int64_t> entries;  // ledger positions of its segments, in text order
    BBox box;
    std::optional<double> baseline;
    std::vector<std::shared_ptr<const PdfSpan>> native;  // in line order; none for a line without native text
    std::vector<std::string> line_ids;                   // at least one
    std::optional<std::string> reason = std::nullopt;
    friend bool operator==(const Fragment& a, const Fragment& b);
};

// The bidirectional classes that make a span right-to-left, explicit
// directional controls of either direction included.
inline constexpr std::array<std::string_view, 12> RIGHT_TO_LEFT = {"AL",  "AN",  "R",   "LRE", "LRO", "RLE",
                                                                   "RLO", "PDF", "LRI", "RLI", "FSI", "PDI"};

// Why a native span cannot take part in row building ("unsupported_direction",
// "unavailable_source" or "ambiguous_row"), or nullopt when it can.
std::optional<std::string> native_reason(const PdfSpan& span, const GeometryPolicy& policy = GEOMETRY_POLICY);

// The spacing samples of a page: every observable pair of neighbouring
// native spans on its clean horizontal lines. A doubtful line gives none;
// a page with more than max_spacing_samples_per_page gives none at all.
std::vector<SpacingSample> collect_spacing(const PdfPageV4& page, const GeometryPolicy& policy = GEOMETRY_POLICY);

// The fragment of one native span: its box (the fallback when it has none),
// its origin's y as baseline, no ledger entries and no reason.
Fragment span_geometry(const std::shared_ptr<const PdfSpan>& span, const std::string& line_id, const BBox& fallback);

// The fragments stand on one visual row: baselines close, boxes overlapping
// vertically by a good share, heights comparable, every tolerance scaled by
// the shorter fragment of each comparison. Fewer than two always do.
bool same_rows(const std::vector<Fragment>& fragments);

// The gap from a to the next fragment b is a join within `limit` times the
// smaller height, or an overlap that negative_gap_evidence proves.
bool gap_allowed(const Fragment& a, const Fragment& b, double limit, const std::vector<SpacingSample>& samples,
                 const std::vector<std::string>& excluded);

// For pieces in left-to-right order, no piece reaches beyond the touching
// tolerance into a piece two or more places away.
bool unique_nonadjacent(const std::vector<Fragment>& pieces);

// A row that failed a row check is still one continuous run of text: its
// spans stand on one row, run left to right in one unbroken glyph sequence,
// and its members (by left edge) touch or overlap.
bool continuous_failed_row(const std::vector<Fragment>& members);

// Fragments grouped by vertical overlap, each group ascending, groups in the
// order of their smallest position.
std::vector<std::vector<std::size_t>> components(const std::vector<Fragment>& fragments);

// Positions, ascending, of the fragments written along the vertical axis
// that stand apart from the page's other text: nothing else shares their
// vertical extent, or all of it lies on one side beyond a clear gap that no
// image crosses.
std::vector<std::size_t> isolated_vertical_fragments(const PdfPageV4& page, const std::vector<Fragment>& fragments,
                                                     const GeometryPolicy& policy = GEOMETRY_POLICY);

// The margin-label candidates of one page, at most one per side, in
// fragment order. Proves nothing alone: observations on other pages must
// confirm them.
std::vector<MarginObservation> margin_observations(const PdfPageV4& page, const std::vector<Fragment>& fragments,
                                                   const GeometryPolicy& policy = GEOMETRY_POLICY);

// One visual row: the union of its members' boxes, the members by left
// edge, and the reason its order or geometry is unproven (none when clean).
struct Row {
    BBox box;
    std::vector<Fragment> members;
    std::optional<std::string> reason;
    friend bool operator==(const Row&, const Row&) = default;
};

// The rows prepared for one page.
struct PageRows {
    std::vector<Row> rows;  // top first
    std::vector<GeometryIssue> issues;
    std::vector<BBox> isolated_footprints;
    std::vector<BBox> bands;
    LayoutPage layout;
    std::vector<ColumnGutter> gutters = {};
};

// The visual rows of a page, with isolated vertical text and the page's
// certified margin labels set aside (each recorded as an issue), every
// unproven row given its reason, the column bands and gutters, and the
// page's layout with its locally certified flows.
PageRows prepare_page_rows(const PdfPageV4& page, const std::vector<Fragment>& fragments,
                           const std::vector<SpacingSample>& samples, const std::vector<MarginIsolation>& margins);

// The recognition units of one page, in row order top first.
struct PageUnits {
    std::vector<PdfRecognitionUnit> units;
    std::vector<GeometryIssue> issues;  // the prepared issues, then those found here
    std::vector<IndentedFlow> flows;    // the page's local flows
    std::vector<std::optional<PdfRecognitionUnit>> row_units;  // per sorted row; absent for an issue row
};

// Turns the prepared rows of a page into units: rows with a reason, page
// marks and uncertified rows inside a column band become issues; every
// other row becomes a unit that takes its segments in the ledger. Proven
// successions link units into chains, and each break is an
// "unproven_adjacency" issue. `certified_elsewhere` holds the row positions
// of the flows carried to this page from other pages and templates; a
// present `track_witness_line_ids` limits which pairs may witness a track.
PageUnits page_units(const PdfPageV4& page, PageRows& prepared, std::vector<SourceSlice>& ledger,
                     std::int64_t first_index, const std::vector<SpacingSample>& samples,
                     const std::vector<std::vector<std::int64_t>>& certified_elsewhere,
                     const std::set<std::int64_t>& marks = {},
                     const std::optional<std::set<std::string>>& track_witness_line_ids = std::nullopt);

// The assessment's check of one PDF line: its spans' texts joined make its
// text, and its box is valid; otherwise PdfRecognitionInputError
// "invalid PDF line".
void check_line_text(const PdfLine& line);

// Units of a page that start at the indent anchor of one of the page's
// flows, and units that start at a left anchor yet run into the body, each
// ascending without repeats; no unit is in both.
struct AnchoredUnits {
    std::vector<std::int64_t> indented;
    std::vector<std::int64_t> wide_left;
};
AnchoredUnits anchored_units(const std::vector<std::optional<PdfRecognitionUnit>>& row_units,
                             const std::vector<std::pair<double, double>>& anchors);

// Two boxes lie on one column track: they overlap horizontally, their left
// edges agree within the track tolerance of the shorter height, and their
// vertical gap is within the track gap of the taller height. Symmetric.
bool track_link(const BBox& a, const BBox& b, const GeometryPolicy& policy = GEOMETRY_POLICY);

// Every pair (i, j), i > j, of positions whose boxes pass track_link, found
// by a sweep over the boxes sorted by bottom edge; in ascending order of the
// sweeping position, pairs found from both boxes' sweeps come twice.
std::vector<std::pair<std::size_t, std::size_t>> track_links(const std::vector<BBox>& boxes,
                                                             const GeometryPolicy& policy = GEOMETRY_POLICY);

// The step from unit a to unit b is backed by enough pairs (c, d) of units
// independent of both that start on the same two left edges, c on a's and d
// on b's.
bool track_witnessed(const PdfRecognitionUnit& a, const PdfRecognitionUnit& b,
                     const std::vector<std::pair<PdfRecognitionUnit, PdfRecognitionUnit>>& pairs,
                     const GeometryPolicy& policy = GEOMETRY_POLICY);

// For every pair of column tracks standing side by side over a common
// vertical stretch, the box enclosing both.
std::vector<BBox> column_bands(const std::vector<Fragment>& fragments, const GeometryPolicy& policy = GEOMETRY_POLICY);
// For the same pairs, the clear strip between the two tracks over the
// stretch they share, when there is one.
std::vector<ColumnGutter> column_gutters(std::int64_t page_index, const std::vector<Fragment>& fragments,
                                         const GeometryPolicy& policy = GEOMETRY_POLICY);

}  // namespace recognition

}  // namespace leafmill::pdf

// Line fragments, source segments and the vertical overlap index.
namespace leafmill::pdf::recognition {

// The source segment of a whole span as the ledger records it: the span's
// identities, offsets and text copied as they stand, its box and origin
// flattened, precision "span" when it has a box. Checks nothing.
PdfSourceSegment segment(const PdfPageV4& page, const PdfTextBlock& block, const PdfLine& line, const PdfSpan& span);

// The fragment of one span standing for `entries`: its box (the fallback
// when it has none), its origin's y as baseline, and the span's own
// eligibility reason.
Fragment span_fragment(const std::shared_ptr<const PdfSpan>& span, std::vector<std::int64_t> entries,
                       const std::string& line_id, const BBox& fallback);

// The fragments of one PDF line; `indexes` holds the ledger position of each
// of its spans, in order. A horizontal line gives exactly one fragment, with
// the reason it cannot be used when a span or a row check fails; any other
// line gives one fragment per native span. A line without native text, with
// more native spans than the policy allows or, when not horizontal, with a
// separator other than its terminal line feed gives one fragment for the
// whole line. Every position of `indexes` lands in exactly one fragment.
std::vector<Fragment> line_fragments(const PdfLine& line, const std::vector<std::int64_t>& indexes,
                                     const std::vector<SourceSlice>& ledger,
                                     const std::vector<SpacingSample>& samples = {});

// Whether a line of a page other than the named one overlaps a box
// vertically (strictly): one bisection over the lines sorted by bottom edge
// and a prefix summary of their top edges. Lines without positive height
// are left out.
class VerticalOverlapQuery {
public:
    bool operator()(const BBox& box, const std::string& line_id) const;

private:
    friend VerticalOverlapQuery y_overlap_query(const std::vector<std::shared_ptr<const PdfLine>>& lines);
    struct Summary {
        double top;                // greatest top edge so far
        std::size_t top_position;  // in _ids, of the first line reaching it; npos before any
        double second;             // greatest top edge of a line with another id
    };
    std::vector<std::string> _ids;
    std::vector<double> _starts;
    std::vector<Summary> _maxima;
};

VerticalOverlapQuery y_overlap_query(const std::vector<std::shared_ptr<const PdfLine>>& lines);

// By value, as equality compares: the spans' contents, not their addresses.
std::size_t hash_value(const Fragment& fragment);

}  // namespace leafmill::pdf::recognition

LEAFMILL_STD_HASH(leafmill::pdf::recognition::Fragment)

// The geometry assessment of a whole document.
namespace leafmill::pdf {

// Called once for each prepared page, just before its units are built, with
// the page's prepared rows; returns the rows to build the units from, one
// for each given row, in the same order.
using RowRepairHook = std::function<recognition::PageRows(const PdfPageV4&, const recognition::PageRows&)>;

// Assesses a revision-4 document that has passed validation: checks its
// pages, images, lines and spans (PdfRecognitionInputError "invalid PDF
// page", "invalid image footprint", "invalid PDF line", "invalid PDF
// span/source mapping"), enters every span into the ledger, sets aside pages
// over the enumeration limits with an "enumeration_limit" issue, certifies
// margin labels, flows and page links across the document and builds the
// units page by page. Errors of the steps and of the hook pass unchanged.
GeometryAssessment assess_geometry(const PdfDocumentIRV4& document, const RowRepairHook& row_repair = nullptr);

// The public entry: validates the document, turning a failed validation
// into PdfRecognitionInputError with the validation's message (the
// validation's error nested as its cause), then assesses it.
GeometryAssessment assess_pdf_geometry(const PdfDocumentIRV4& document);

}  // namespace leafmill::pdf
