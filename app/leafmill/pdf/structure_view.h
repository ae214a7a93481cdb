#pragma once
// Records of the tagged-structure view: the units an accepted tagged PDF is
// cut into, each with its text, the spans it came from, its visual rows and
// the labelled boundary between every two consecutive rows. Plain immutable
// values; they check nothing when built. Offsets count code points.
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/structure_rows.h"
#include "app/leafmill/regex.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace leafmill::pdf {

namespace structure_view {
// Combined revision of unit cutting, structure acceptance and view construction.
inline constexpr std::string_view POLICY = "pdf-structure-units-v1+acceptance-v1+view-v1";
}  // namespace structure_view

using Rejection = std::string;  // "unsupported_seam", "native_lf_in_layout"
using Seam = std::string;       // "source_whitespace", "wide_script", "dash"
// Page index, block ordinal, line ordinal, span index in its line, character index in the span.
using Address = std::array<std::int64_t, 5>;

struct Boundary {
    std::int64_t offset;  // where the later row starts in the unit's text
    std::string kind;     // "soft" or "hard"
    Seam seam;
    Address left;
    Address right;
    friend bool operator==(const Boundary&, const Boundary&) = default;
};

// The text of one span of the document model, addressed in its line.
struct Slice {
    std::string line_id;
    std::int64_t start;
    std::int64_t end;
    std::string block_id;
    std::string span_id;
    friend bool operator==(const Slice&, const Slice&) = default;
};

struct ViewUnit {
    std::int64_t position;
    std::int64_t page_index;
    std::int64_t paragraph;
    std::u32string text;
    std::vector<Slice> slices;
    std::vector<Slice> hidden;
    std::vector<std::int64_t> row_starts;
    std::vector<BBox> row_boxes;
    std::vector<Boundary> boundaries;
    // Every character white space; an empty text is blank.
    bool blank() const;
    friend bool operator==(const ViewUnit&, const ViewUnit&) = default;
};

struct StructureView {
    std::vector<ViewUnit> units;
    std::vector<std::string> whitespace_lines;
    std::optional<Rejection> rejection = std::nullopt;
    std::int64_t unit_boundaries = 0;
    std::optional<std::map<std::int64_t, double>> margins = std::nullopt;
    friend bool operator==(const StructureView&, const StructureView&) = default;
};

}  // namespace leafmill::pdf

// ---- seams, acceptance gate, view construction and unit analyses ----

namespace leafmill::v11 {
struct ImportProfile;
}

namespace leafmill::pdf::structure_view {

// The first word of a text: the longest run, anchored at the start, of
// characters other than tab, space, no-break space and ideographic space.
// Use with `match`.
const Regex& WORD();
// Counted as a dash beside general category Pd: U+00AD SOFT HYPHEN.
inline const std::set<char32_t> DASHES = {U'\u00AD'};

// What the view reads of the structure audit: the leafmill side cannot see
// the runtime's records, so the runtime hands these facts over.
struct AuditedReference {
    std::int64_t page_object = 0;
    std::optional<std::int64_t> stream_object;
    std::int64_t mcid = 0;
    std::int64_t order = 0;
    friend bool operator==(const AuditedReference&, const AuditedReference&) = default;
};
struct AuditedPage {
    std::int64_t page_object = 0;
    std::vector<structure_rows::Run> runs;
};
struct AuditedStructure {
    std::string status;  // "absent", "available" or "invalid"
    std::vector<AuditedReference> references;
    std::vector<std::int64_t> nodes;  // node object numbers in depth-first order
    std::vector<AuditedPage> pages;
};
// What the gate and the route read of one page acceptance record.
struct PageVerdict {
    std::string verdict;  // "accepted" or "rejected"
    std::vector<std::string> reasons;
    friend bool operator==(const PageVerdict&, const PageVerdict&) = default;
};

// The kind of joint between the last character before a join and the first
// after it: white space on either side wins, then a wide-script character
// on either side, then a dash (Pd or soft hyphen) before the join; else none.
std::optional<Seam> seam_class(char32_t last, char32_t first);

// The smallest box covering several boxes is the document model's `_union`.

// The tagged structure may be used: present, "available", one record per
// structure page, and every page accepted.
bool accepted(const AuditedStructure* structure, const std::vector<PageVerdict>* records);

// Span id -> (line id, block ordinal, line ordinal, span index in its line).
using Where = std::unordered_map<std::string, std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>>;

// "soft" when the earlier row `a` ended so close to its track's right margin
// that the first word of the later row (`b`, `btext`) would not have fitted
// behind it; "hard" otherwise, and whenever the margin is unknown.
std::string _label(const BBox& a, const BBox& b, std::u32string_view btext,
                   const std::optional<std::map<std::int64_t, double>>& margins);
// The address of the last character of the row's last non-empty span
// (`last`) or of the first character of its first one. std::logic_error
// for a row without a non-empty span; std::out_of_range for a span that
// `where` does not hold.
Address _address(std::int64_t page_index, const Where& where, const structure_rows::Unit& unit,
                 const std::vector<std::int64_t>& row, bool last);

// The structure view of an accepted tagged document, or a refused view.
// std::invalid_argument when the document and the structure differ in page
// count (after every line-feed test of their common pages).
StructureView build_view(const PdfDocumentIRV4& document, const AuditedStructure& structure);

// A first-row speaker header: its label key and the lines carrying the label.
using FirstRowHeader = std::pair<std::u32string, std::set<std::string>>;

bool grouping(std::u32string_view text);
std::int64_t first_row_end(const ViewUnit& unit);
std::optional<FirstRowHeader> first_row_header(const ViewUnit& unit);
// Label keys of the first-row headers of non-blank units that are not first on their page.
std::set<std::u32string> anchored_bases(const StructureView& view);
// The unit at `index` may continue the last row of the previous page.
bool continues_previous_page(const StructureView& view, std::size_t index);
// First units of a page whose header is not anchored elsewhere and which
// continue the previous page or touch an uncertified line.
std::set<std::int64_t> unanchored_units(const StructureView& view, const std::set<std::string>& uncertified);
// Units where a row after a hard break opens like a speech, stage direction or cue.
std::set<std::int64_t> competing_units(const StructureView& view, const v11::ImportProfile& profile);
std::set<std::int64_t> unresolved_units(const StructureView& view, const v11::ImportProfile& profile,
                                        const std::set<std::string>& uncertified = {});

}  // namespace leafmill::pdf::structure_view
