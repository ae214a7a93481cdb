#pragma once
// Geometric rows: the spans of every page of a revision-4 document grouped
// into visual rows, every row that stays out of speaker segmentation marked
// with its kept causes, every page that stays out whole with its page cause,
// and all of that work counted against one step budget.
//
// Pages and rows are mutable records compared by identity: they are held by
// shared pointer, allocated once and never copied, and maps and sets of rows
// are keyed by the pointer. One analysis owns its budget, pages and rows; only
// the policies and constants below are shared.
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/geometry_policy.h"
#include "app/leafmill/pdf/recognition_units.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace leafmill::pdf::geometric_rows {

// Why a row stays out of segmentation, in declared order.
inline constexpr std::array<std::string_view, 15> KEPT_CAUSES = {
    "no_grouping_span", "detached_mark", "pen_order", "overprint", "row_seam",
    "gutter",           "image_in_row",  "page_mark", "running_row", "direction",
    "unmapped",         "fragment",      "overlap",   "shared_line", "kept_page"};
// Why a whole page stays out, in the order the kept-page step tries them.
inline constexpr std::array<std::string_view, 4> KEPT_PAGE_CAUSES = {"no_core", "common_gutter",
                                                                     "reading_order_conflict", "full_page_image"};
using KeptCause = std::string;
using KeptPageCause = std::string;

// (page ordinal, row ordinal): one row of one run of row building.
using RowKey = std::pair<std::int64_t, std::int64_t>;
// (left span id, right span id).
using SpanPair = std::pair<std::string, std::string>;

struct GeometricPolicy {
    std::string_view revision = "pdf-geometric-units-v1r8";
    double in_row_overlap_height = 0.1;
    double allowance_overlap_height = 0.4;
    double allowance_overlap_narrower_width = 0.5;
    double allowance_min_advance_width = 0.5;
    std::int64_t allowance_evidence_pairs = 6;
    std::int64_t allowance_evidence_rows = 3;
    double allowance_evidence_window_height = 0.05;
    double mark_widen_height = 0.1;
    double pen_order_tolerance_pt = 0.001;
    double narrow_row_heights = 3.0;
    double recurrence_tolerance_height = 0.15;
    std::int64_t recurrence_other_pages = 3;
    double page_size_variation = 0.01;
    std::int64_t page_mark_other_pages = 3;
    double pitch_factor = 1.3;
    std::int64_t pitch_min_pairs = 20;
    double pitch_fallback_heights = 2.0;
    double indent_char_widths = 1.0;
    double cross_page_track_height = 0.15;
    double track_margin_percentile = 0.95;
    std::int64_t track_margin_min_rows = 20;
    double track_measure_fraction = 0.9;
    double name_track_tolerance = 3.0;
    std::int64_t name_track_min_keys = 2;
    std::int64_t name_track_min_pages = 2;
    double name_track_competing = 0.5;
    double name_track_separation = 10.0;
    double name_track_purity = 2.0 / 3.0;
    double name_track_conflict = 0.1;
    std::int64_t rows_budget = 17'100'000;
    std::int64_t units_budget = 59'900'000;
    std::int64_t review_budget = 408'000'000;
    friend constexpr bool operator==(const GeometricPolicy&, const GeometricPolicy&) = default;
};

// The one policy of the geometric rows.
inline constexpr GeometricPolicy G{};
// The geometry policy the in-row checks and the direction test read.
inline constexpr GeometryPolicy P{};
// Added on both sides of the binary-search windows, so that values apart by
// rounding alone are still found; the final comparisons use none.
inline constexpr double SLACK = 1e-09;
// Sort key of a span without glyph ordinals: after every drawn glyph.
inline constexpr std::int64_t NO_GLYPH = std::int64_t{1} << 40;
// The classes that make a span right-to-left text.
inline constexpr const auto& RIGHT_TO_LEFT = recognition::RIGHT_TO_LEFT;
// The horizontal white space, as one text of characters to strip.
const std::u32string& hws_chars();

// The work limit of one analysis was passed.
class GeometryBudgetExceeded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Counts the steps of one analysis. The count is never rolled back: after
// the exception `steps` includes the charge that passed the limit, and every
// later charge, even of 0, raises again.
struct GeometryBudget {
    std::int64_t limit;
    std::int64_t steps = 0;
    // Adds `count`; raises GeometryBudgetExceeded "geometric work above
    // <limit> steps" once steps > limit. Reaching the limit is allowed.
    void charge(std::int64_t count);
};

// The joints of the lines the same-line merge joined, and the white-space
// lines between them.
struct Exemptions {
    // (left id, right id) → accepted with a negative gap; only true proves an
    // overlapping pair.
    std::map<SpanPair, bool> pairs = {};
    std::set<std::string> whitespace = {};
    friend bool operator==(const Exemptions&, const Exemptions&) = default;
};

// The identity of the font resource a revision-4 span was drawn with: an
// indirect font (object number, generation) or a scoped one (scope, name).
// The two shapes never compare equal.
using FontResourceId = std::variant<std::pair<std::int64_t, std::int64_t>,
                                    std::pair<std::vector<std::int64_t>, std::string>>;

// Groups overlapping span pairs of one kind: the font resources and sizes of
// both spans and the linear part of the left span's matrix.
struct WitnessKey {
    std::optional<FontResourceId> left_font;
    std::optional<FontResourceId> right_font;
    std::optional<double> left_size;
    std::optional<double> right_size;
    std::array<double, 4> linear;
    friend bool operator==(const WitnessKey&, const WitnessKey&) = default;
    friend auto operator<=>(const WitnessKey&, const WitnessKey&) = default;
};

// One visual row. Never copied: compared and hashed by its address.
struct Row {
    Row(std::int64_t page, std::int64_t ordinal, std::vector<std::shared_ptr<const PdfSpan>> spans,
        std::vector<std::string> lines)
        : page(page), ordinal(ordinal), spans(std::move(spans)), lines(std::move(lines)) {}
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;

    std::int64_t page;
    std::int64_t ordinal;
    std::vector<std::shared_ptr<const PdfSpan>> spans;  // revision-4 spans, in row order
    std::vector<std::string> lines;                     // per span, its line's id
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
    double centre = 0.0;
    double h = 0.0;
    std::u32string text = {};
    std::set<KeptCause> kept = {};  // empty: a body row
    std::optional<std::string> marginal = std::nullopt;  // "page_mark" or "running_row"
    bool narrow = false;
    bool recurring = false;
    std::vector<std::pair<double, double>> gutters = {};  // (left span x1, right span x0)
    std::int64_t allowance_pairs = 0;
    std::set<std::string> whitespace_lines = {};

    RowKey key() const { return {page, ordinal}; }
    // Every glyph ordinal of every span, in row order; nothing sorted or dropped.
    std::vector<std::int64_t> ordinals() const;
};
using RowPtr = std::shared_ptr<Row>;

// One page of one run of row building. Never copied.
struct Page {
    Page(std::int64_t ordinal, std::pair<double, double> size, std::vector<RowPtr> rows,
         std::vector<std::shared_ptr<const PdfSpan>> spans, std::vector<BBox> images,
         std::vector<std::string> whitespace_lines, std::vector<std::string> lf_lines,
         std::vector<std::int64_t> lf_ordinals, std::map<std::string, std::array<std::int64_t, 3>> line_address,
         std::map<std::string, std::shared_ptr<const PdfLine>> lines)
        : ordinal(ordinal), size(size), rows(std::move(rows)), spans(std::move(spans)), images(std::move(images)),
          whitespace_lines(std::move(whitespace_lines)), lf_lines(std::move(lf_lines)),
          lf_ordinals(std::move(lf_ordinals)), line_address(std::move(line_address)), lines(std::move(lines)) {}
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    std::int64_t ordinal;
    std::pair<double, double> size;  // (width, height) of the page box
    std::vector<RowPtr> rows;
    std::vector<std::shared_ptr<const PdfSpan>> spans;
    std::vector<BBox> images;
    std::vector<std::string> whitespace_lines;
    std::vector<std::string> lf_lines;
    std::vector<std::int64_t> lf_ordinals;
    std::map<std::string, std::array<std::int64_t, 3>> line_address;  // (page, block, line) ordinals
    std::map<std::string, std::shared_ptr<const PdfLine>> lines;
    std::optional<std::pair<double, double>> core = std::nullopt;  // (largest, smallest) core centre
    std::vector<std::string> merged_whitespace = {};
};
using PagePtr = std::shared_ptr<Page>;

struct AllowanceCounts {
    std::int64_t overlapping_pairs;
    std::int64_t per_pair_candidates;
    std::int64_t admitted_pairs;
    std::int64_t recovered_rows = 0;
    friend bool operator==(const AllowanceCounts&, const AllowanceCounts&) = default;
};

// The result of one analysis: the declared run's pages with the control
// run's kept causes beside them.
struct GeometricRows {
    std::vector<PagePtr> pages;
    std::int64_t native_lf_lines;
    AllowanceCounts allowance;
    std::map<std::int64_t, KeptPageCause> kept_pages;  // page index → cause
    std::map<RowKey, std::set<KeptCause>> control_kept;
    std::int64_t steps = 0;
    std::set<SpanPair> admitted_pairs = {};

    // The rows without kept causes, page by page, row by row; a new list
    // on every call.
    std::vector<RowPtr> body() const;
};

// --- Predicates -----------------------------------------------------------

// The box and the rectangle share an area of positive width and height.
bool meets(const BBox& box, double x0, double x1, double y0, double y1);
bool meets(const Row& row, double x0, double x1, double y0, double y1);
// The boxes overlap with positive area; touching edges do not.
bool overlaps_box(const Row& a, const Row& b);
// Width and height each within G.page_size_variation of the larger value.
bool same_size(const std::pair<double, double>& a, const std::pair<double, double>& b);
// The span is upright, unmirrored, horizontal left-to-right text of `line`.
bool direction_ok(const PdfSpan& span, const PdfLine& line);
// Absent for spans of other revisions than 4.
std::optional<FontResourceId> font_resource(const PdfSpan& span);
// A line-feed line of the page began after a's last glyph and before b's
// first glyph in drawing order.
bool lf_between(const Page& page, const Row& a, const Row& b);

// --- Row building and in-row checks ----------------------------------------

// The pages of the document with their rows, and the number of lines whose
// native text holds a line feed. Rows come from grouping each page's native
// spans in drawing order; white-space-only lines stay out unless `exempt`
// names them. Charges every line's spans plus one and the grouping tests.
std::pair<std::vector<PagePtr>, std::int64_t> build_pages(const PdfDocumentIRV4& document, GeometryBudget& budget,
                                                          const Exemptions* exempt = nullptr);

// Overlapping pairs of one kind, and the pair's overlap in heights; absent
// when the pair does not look like two glyphs drawn one after the other
// with the font's own allowance. Both spans must have a box.
std::optional<std::pair<WitnessKey, double>> allowance_pair(const PdfSpan& a, const PdfSpan& b, double h);

// "detached_mark" when a mark span of the row does not sit on the one-glyph
// base drawn directly before it on the page.
void row_marks(Row& row, const std::vector<std::shared_ptr<const PdfSpan>>& order,
               const std::map<const PdfSpan*, std::size_t>& index_of);
// A white-space span in the gap, white space at the seam or a wide-script
// character beside it justifies a gap between a and b.
bool seam_whitespace(const PdfSpan& a, const PdfSpan& b, double h,
                     const std::vector<std::shared_ptr<const PdfSpan>>& whitespace);

using WitnessTest = std::function<bool(const RowKey&)>;
// The checks inside every row: pen order, seams, gutters, images in gaps and
// overlapping pairs. Without a witness test every unproven overlap is an
// "overprint"; with one, overlaps of a kind that enough other accepted rows
// show at nearly the same size are admitted.
AllowanceCounts in_row_checks(const std::vector<PagePtr>& pages, const WitnessTest& witness_ok,
                              GeometryBudget& budget, const Exemptions* exempt = nullptr,
                              std::set<SpanPair>* admitted_pairs = nullptr);

// --- Analysis ----------------------------------------------------------------

// In-row checks, page marks and running rows, other kept rows, the closure
// and kept pages, in this fixed order; each adds causes and removes none.
std::pair<AllowanceCounts, std::map<std::int64_t, KeptPageCause>>
rows_pipeline(const std::vector<PagePtr>& pages, const WitnessTest& witness_ok, GeometryBudget& budget,
              const Exemptions* exempt = nullptr, std::set<SpanPair>* admitted_pairs = nullptr);

// The geometric rows of a document under one budget of `limit` steps
// (G.rows_budget when absent): a control run without exemptions, then the
// declared run with `exempt` and the allowance witnesses of the control run.
// GeometryBudgetExceeded passes out to the caller.
GeometricRows analyse(const PdfDocumentIRV4& document, std::optional<std::int64_t> limit = std::nullopt,
                      const Exemptions* exempt = nullptr);

// --- Marking steps of the row pipeline ------------------------------------

// Page marks and running rows: sets every row's `narrow` and `recurring`,
// every page's `core`, marks the marginal rows and returns the indices (in
// `pages`) of the pages that have rows but no core.
std::set<std::int64_t> marginal_rows(const std::vector<PagePtr>& pages, GeometryBudget& budget);

// The occurrences (page index, row) of one normalised text.
using Occurrence = std::pair<std::int64_t, RowPtr>;
// For each occurrence, whether the same text lies at the same height on at
// least G.recurrence_other_pages other same-size pages that `accept` admits.
std::vector<bool> recurrences(const std::vector<PagePtr>& pages, const std::vector<Occurrence>& occurrences,
                              GeometryBudget& budget,
                              const std::function<bool(std::int64_t, const Row&)>& accept);

// The row text with white space stripped and every run of decimal digits
// turned into one "#".
std::u32string normalised_text(const std::u32string& text);

// "direction", "unmapped", "fragment" and "overlap".
void other_kept_rows(const std::vector<PagePtr>& pages, GeometryBudget& budget);
// "shared_line" for every row linked to a kept row through shared line ids.
void closure(const std::vector<PagePtr>& pages, GeometryBudget& budget);

// The cause of every kept page by page index; every row of such a page gets
// "kept_page".
std::map<std::int64_t, KeptPageCause> kept_pages(const std::vector<PagePtr>& pages,
                                                 const std::set<std::int64_t>& no_core, GeometryBudget& budget);
// One image box of the page holds every row of its core band.
bool full_page_image(const Page& page);

}  // namespace leafmill::pdf::geometric_rows
