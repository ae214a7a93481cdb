#pragma once
// Tolerances and limits of the same-line merge, which joins PDF fragments
// that the base line geometry left apart into one visual line.
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/geometric_rows.h"
#include "app/leafmill/pdf/geometry_spacing.h"
#include "app/leafmill/pdf/recognition_units.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace leafmill::pdf {

struct MergePolicy {
    std::string revision = "pdf-same-line-merge-v1";
    double baseline_height = 0.15;
    double vertical_overlap = 0.8;
    double height_ratio = 1.25;
    double size_tolerance_pt = 0.01;
    double shear_tolerance = 0.05;
    double max_gap_em = 1.5;
    double whitespace_slack_height = 0.1;
    double separator_gap_em = 0.15;
    double guard_gap_em = 0.5;
    double neighbour_min_height = 0.5;
    double neighbour_max_height = 2.5;
    double neighbour_baseline_height = 0.15;
    double channel_core = 0.6;
    std::int64_t justified_boundaries = 3;
    double word_gap_em = 0.15;
    double justified_ratio = 1.15;
    std::int64_t label_max_chars = 30;
    std::int64_t label_max_words = 3;
    std::vector<std::string> label_ends = {":", "\xEF\xBC\x9A", "."};
    double overprint_width = 0.5;
    friend bool operator==(const MergePolicy&, const MergePolicy&) = default;
};

namespace same_line_merge {
// The one policy of the merge; nothing builds another.
inline const MergePolicy POLICY{};
}  // namespace same_line_merge

// Merge records: the page state, candidates, channels and the evidence of a
// document, with the group builder, row checks, row repair and finishing
// step that make and apply them.

namespace same_line_merge {

// Declared with the geometric rows.
using geometric_rows::Exemptions;
using geometric_rows::GeometricRows;

// Why a boundary may join spans that touch or overlap, or whose right span
// starts with a combining mark.
inline constexpr std::string_view NEGATIVE_TOLERANCE = "tolerance";
inline constexpr std::string_view NEGATIVE_NUMERIC_TOUCH = "numeric_touch";
inline constexpr std::string_view NEGATIVE_AFFINE_ROW = "affine_row";
inline constexpr std::string_view NEGATIVE_LOCAL_SPACING = "local_spacing";
inline constexpr std::string_view NEGATIVE_ALLOWANCE = "allowance";
inline constexpr std::string_view NEGATIVE_MARK = "mark";
inline constexpr std::array<std::string_view, 6> NEGATIVE_BRANCHES = {
    NEGATIVE_TOLERANCE, NEGATIVE_NUMERIC_TOUCH, NEGATIVE_AFFINE_ROW,
    NEGATIVE_LOCAL_SPACING, NEGATIVE_ALLOWANCE, NEGATIVE_MARK};

// The test that kept an accepted boundary from joining two columns.
inline constexpr std::string_view GUARD_BELOW = "below_guard";
inline constexpr std::string_view GUARD_CHANNEL = "channel";
inline constexpr std::string_view GUARD_JUSTIFIED_CHANNEL = "justified_channel";
inline constexpr std::string_view GUARD_LABEL_CHANNEL = "label_channel";
inline constexpr std::array<std::string_view, 4> GUARDS = {GUARD_BELOW, GUARD_CHANNEL, GUARD_JUSTIFIED_CHANNEL,
                                                          GUARD_LABEL_CHANNEL};

// How the fonts of a candidate's two spans agree; a pair with none is never
// a candidate.
inline constexpr std::string_view FONT_SAME_RESOURCE = "same_resource";
inline constexpr std::string_view FONT_KNOWN_EQUAL = "known_equal";
inline constexpr std::string_view FONT_NAME_WITH_UNKNOWN = "name_with_unknown";
inline constexpr std::array<std::string_view, 3> FONT_CLASSES = {FONT_SAME_RESOURCE, FONT_KNOWN_EQUAL,
                                                                FONT_NAME_WITH_UNKNOWN};

// Kinds of a page's lines.
inline constexpr std::string_view LINE_CONTENT = "content";
inline constexpr std::string_view LINE_WHITESPACE = "whitespace";
inline constexpr std::string_view LINE_OTHER = "other";

inline constexpr std::string_view GEOMETRIC_ROWS_BUDGET = "geometric_rows_budget";

// Every White_Space character, the set stripped from the ends of line, span
// and label texts.
const std::u32string& space();
// A leading subset tag of a font name (no flags); italic and bold font
// names, both matched case-insensitively anywhere in the name.
inline constexpr std::string_view SUBSET_TAG = "^[A-Z]{6}\\+";
inline constexpr std::string_view ITALIC_NAME = "italic|oblique";
inline constexpr std::string_view BOLD_NAME = "bold";

// The font-resource identity of a span: (object number, generation) for an
// indirect font, else (resource scope, resource name).
using FontResourceId = geometric_rows::FontResourceId;

// A content span of a page as the channel sees it.
struct ContentSpan {
    double baseline, x0, x1;
    std::string span_id;
    auto operator<=>(const ContentSpan&) const = default;
};

// The working state of one page; the caches are filled once, on first need.
struct Page {
    std::shared_ptr<const PdfPageV4> page;
    std::vector<std::shared_ptr<const PdfLine>> lines;  // every line of every block, block order
    std::vector<std::string> kinds;                     // LINE_CONTENT, LINE_WHITESPACE or LINE_OTHER
    std::vector<bool> eligible;
    std::vector<SpacingSample> samples;
    std::vector<ColumnGutter> gutters;
    std::vector<std::pair<double, std::int64_t>> by_y0;  // (line box y0, line index), ascending
    double tallest = 0;                                   // largest line box height
    std::optional<std::vector<ContentSpan>> content_spans = std::nullopt;
    std::optional<std::vector<double>> baselines = std::nullopt;
    std::optional<std::unordered_map<std::string, std::int64_t>> order = std::nullopt;
    std::optional<std::vector<std::shared_ptr<const PdfSpan>>> drawn = std::nullopt;
};

// One admissible boundary between the last content span of one line and the
// first content span of another line of the same page.
struct Candidate {
    std::int64_t left;  // indexes into Page::lines
    std::int64_t right;
    std::vector<std::int64_t> whitespace;  // the whitespace-only lines in the gap
    std::shared_ptr<const PdfSpan> a;      // left span
    std::shared_ptr<const PdfSpan> b;      // right span
    double gap;                            // b box x0 - a box x1; negative for an overlap
    double em;                             // rendered size of a, > 0
    double height;                         // smaller span box height, > 0
    double overlap;                        // vertical overlap of the two span boxes
    std::string font_class;
    std::optional<std::string> negative;
    std::vector<std::string> proof_keys;
    double gap_em() const { return gap / em; }
};

// The rows next to a candidate gap: text of a neighbouring row crossing the
// middle of the gap shows the gap is no column channel.
struct Channel {
    std::optional<double> above;
    std::optional<double> below;
    std::vector<std::string> spans;
    bool holds() const { return !spans.empty(); }
    friend bool operator==(const Channel&, const Channel&) = default;
};

// The account of one accepted boundary.
struct BoundaryRecord {
    std::string revision;
    std::int64_t page_index;
    std::vector<std::string> group;
    std::string left_line;
    std::string right_line;
    std::vector<std::string> whitespace_lines;
    std::string left_span;
    std::string right_span;
    std::int64_t left_glyph;
    std::int64_t right_glyph;
    double gap;
    double em;
    double height;
    std::pair<double, double> baselines;
    double overlap;
    std::pair<double, double> heights;
    std::pair<std::optional<FontResourceId>, std::optional<FontResourceId>> fonts;
    std::optional<std::string> font_name;
    std::string font_class;
    double size;
    std::pair<double, double> shears;
    std::string guard;
    std::vector<std::pair<std::string, std::string>> justified;
    std::optional<Channel> channel;
    bool label;
    std::int64_t gutters_checked;
    std::optional<std::string> negative;
    std::vector<std::string> proof_keys;
    std::vector<std::string> replaced;

    using Key = std::tuple<std::int64_t, std::string, std::string, std::int64_t, std::int64_t>;
    Key key() const { return {page_index, left_span, right_span, left_glyph, right_glyph}; }
    // left_line, the whitespace lines, right_line.
    std::vector<std::string> chain() const;
    friend bool operator==(const BoundaryRecord&, const BoundaryRecord&) = default;
};

// Lines merged into one visual line of a page, left to right.
struct MergeGroup {
    std::int64_t page_index;
    std::vector<std::string> lines;
    std::vector<BoundaryRecord> boundaries;
    bool recovered;  // the lines pass the row checks; only such groups are applied
    friend bool operator==(const MergeGroup&, const MergeGroup&) = default;
};

// The merge evidence of one document, bound to that very document object
// and to the policy revision.
struct MergeEvidence {
    std::shared_ptr<const PdfDocumentIRV4> document;
    std::string revision;
    std::vector<MergeGroup> groups;
    std::optional<std::string> unavailable = std::nullopt;  // GEOMETRIC_ROWS_BUDGET

    std::vector<MergeGroup> recovered() const;
    std::vector<BoundaryRecord> records() const;
    Exemptions exemptions() const;
    // std::invalid_argument "same-line merge evidence source/generation
    // mismatch" unless `document` is the evidence's own object and the
    // revision is the current one.
    void check(const std::shared_ptr<const PdfDocumentIRV4>& document) const;
};

// The document's geometric rows, computed at most once per collection and
// only when a decision needs them; a budget overrun leaves them absent.
struct Raw {
    explicit Raw(std::function<std::shared_ptr<const GeometricRows>()> compute) : compute(std::move(compute)) {}
    std::function<std::shared_ptr<const GeometricRows>()> compute;
    bool done = false;
    std::shared_ptr<const GeometricRows> rows;
    std::map<std::int64_t, std::vector<std::pair<double, double>>> common;

    std::shared_ptr<const GeometricRows> get();
    std::vector<std::pair<double, double>> common_gutters(std::int64_t page);
};

// Whether the lines of one group, laid side by side, form a row the base row
// geometry accepts: native spans within the per-line and per-row limits,
// one visual row, a unique left-to-right order and unbroken drawing order
// from each line to the next.
bool row_checks(const std::vector<std::shared_ptr<const PdfLine>>& lines);

// The record of one accepted boundary of a group.
BoundaryRecord record(const Page& state, const std::vector<std::string>& group, const Candidate& c,
                      std::string_view guard, const std::optional<Channel>& channel, bool label,
                      std::int64_t checked, const std::vector<std::pair<std::string, std::string>>& word_keys);

// The merge groups of one candidate group: every boundary guarded, the run
// cut at vetoed and unproven ones, pieces meeting an image dropped.
std::vector<MergeGroup> guarded_groups(Page& state, Raw& raw, const std::vector<std::int64_t>& members,
                                       const std::vector<Candidate>& candidates);

// The evidence's verdict on one boundary of a row: true proven, false
// refused, nullopt unknown.
using CoveredFn = std::function<std::optional<bool>(std::int64_t page, const recognition::Fragment& left,
                                                    const recognition::Fragment& right)>;

// Whether a row the base geometry left ambiguous is one visual row after all,
// with the evidence deciding the boundaries it knows.
bool recoverable(const PdfPageV4& page, const recognition::PageRows& rows, const BBox& box,
                 const std::vector<recognition::Fragment>& members, const std::vector<SpacingSample>& samples,
                 const CoveredFn& covered);

// The row-repair hook of the geometry assessment: it clears "ambiguous_row"
// from the rows whose proven joins make them recoverable and adds their
// (page ordinal, line id) pairs to `recovered`, which must outlive the hook.
using RowRepair = RowRepairHook;
using RecoveredLines = std::set<std::pair<std::int64_t, std::string>>;
RowRepair row_repair(const MergeEvidence& evidence, const GeometryAssessment& base, RecoveredLines& recovered);

// The final assessment of a repaired document: combined revision, proven
// boundaries as gap evidence of the merged units, and locations that stay
// stable across the merge (fresh ones counted from `recovered_base`).
GeometryAssessment finish(const GeometryAssessment& result, const MergeEvidence& evidence,
                          const RecoveredLines& recovered, const GeometryAssessment& pre_merge,
                          const std::function<std::int64_t()>& recovered_base);

// The line ids of each page's recovered groups.
std::map<std::int64_t, std::set<std::string>> recovered_lines(const MergeEvidence& evidence);

// --- Merge evidence: line classification, span evidence, candidates, ----
// --- channels and vetoes, and the collection of a document ----------------

// The line's spans of provenance "native_text", in line order.
std::vector<std::shared_ptr<const PdfSpan>> natives(const PdfLine& line);
// Every character is White_Space; true for the empty text.
bool white(std::u32string_view text);
// LINE_CONTENT, LINE_WHITESPACE or LINE_OTHER.
std::string_view kind(const PdfLine& line);
// The native spans whose text is neither empty nor white.
std::vector<std::shared_ptr<const PdfSpan>> content(const PdfLine& line);
// Native, horizontal, left-to-right text with a sound box, origin, matrix
// and glyph ordinals. Throws for a matrix that does not hold six numbers.
bool native_text(const PdfSpan& span);
// The line may take part in a merge at all.
bool eligible(const PdfLine& line);
// The working state of one page with the page's own samples and gutters.
Page page_state(std::shared_ptr<const PdfPageV4> page, std::vector<SpacingSample> samples,
                std::vector<ColumnGutter> gutters);

// The font name without its subset tag; absent when nothing remains.
std::optional<std::string> font_name(const PdfSpan& span);
// The style evidence of a revision-4 span whose basis is known.
std::shared_ptr<const FontStyleEvidence> style(const PdfSpan& span);
// FONT_SAME_RESOURCE, FONT_KNOWN_EQUAL, FONT_NAME_WITH_UNKNOWN, or absent
// when the fonts do not match.
std::optional<std::string> font_class(const PdfSpan& a, const PdfSpan& b);
// |d| of the matrix when positive and finite.
std::optional<double> rendered_size(const PdfSpan& span);
// c / d of the matrix (0 when d is 0); the span must have a matrix.
double shear(const PdfSpan& span);
// The first character after leading white space is of category Mn or Me.
bool starts_with_mark(const PdfSpan& span);

// The page's drawn spans in drawing order and their positions by id,
// computed once per page state.
std::pair<const std::vector<std::shared_ptr<const PdfSpan>>&, const std::unordered_map<std::string, std::int64_t>&>
drawing_order(Page& state);
// The span ids proving that b is a run of marks drawn directly after the
// one-glyph base a it sits on: (base, mark) or (base, mark, span drawn
// before the base); absent when not proven.
std::optional<std::vector<std::string>> mark_branch(Page& state, const PdfSpan& a, const PdfSpan& b);

// The decision on one pair of lines of a page: a candidate with its
// evidence, or absent. May compute the page's drawing order and, through
// `raw`, the geometric rows.
std::optional<Candidate> boundary(Page& state, Raw& raw, std::int64_t left, std::int64_t right,
                                  const std::vector<std::int64_t>& whitespace);

// Runs of eligible lines (with the whitespace-only lines between them) whose
// neighbouring pairs the boundary decision admits, in line order.
struct CandidateGroup {
    std::vector<std::int64_t> members;
    std::vector<Candidate> candidates;  // never empty
};
// Produced one at a time: the next group is formed only when asked for.
class CandidateGroups {
public:
    CandidateGroups(Page& state, Raw& raw) : _state(state), _raw(raw) {}
    std::optional<CandidateGroup> next();

private:
    Page& _state;
    Raw& _raw;
    std::size_t _i = 0;
};

// A short speaker label: 1 to label_max_chars code points, at most
// label_max_words words, ending with one of label_ends, after trimming.
bool label(std::u32string_view text);
// The spans of the nearest content rows above and below that cross the core
// of the candidate's gap. Fills the page's content-span cache once.
Channel channel(Page& state, const Candidate& c);
// Whether the gap lies on a column gutter of the page, and how many gutters
// were compared. May compute the geometric rows through `raw`.
std::pair<bool, std::int64_t> vetoed(Page& state, Raw& raw, const Candidate& c);

// The same-line merge evidence of a document. The rows callable runs at most
// once, only when a joint decision needs the geometric rows; a budget overrun
// there is reported in `unavailable`, every other error propagates.
// `base` is the document's geometry assessment: its spacing samples and
// column gutters go to the pages they name.
MergeEvidence collect(const std::shared_ptr<const PdfDocumentIRV4>& document, const GeometryAssessment& base,
                      std::function<std::shared_ptr<const GeometricRows>()> geometric);

}  // namespace same_line_merge
}  // namespace leafmill::pdf
