#pragma once
// Structure-row rules shared by the tagged-structure route and the PDF
// worker's page acceptance: the ownership class of a structure run, the
// white-space, combining-mark and span-kind tests of a text, the visual-row
// test and grouping of spans, and the structure units of a page.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::pdf {
struct PdfSpan;
struct PdfPageV4;
}  // namespace leafmill::pdf

namespace leafmill::pdf::structure_rows {

// The four glyph ownership classes.
inline constexpr std::string_view P_OWNED = "p_owned";
inline constexpr std::string_view ARTIFACT = "artifact";
inline constexpr std::string_view UNOWNED_WHITESPACE = "unowned_whitespace";
inline constexpr std::string_view UNCLASSIFIED = "unclassified";

// The fixed class of a run: "p_owned" for a run without issues inside a
// paragraph, "artifact" for an artifact run whose other issues only say it
// has no owner, otherwise none.
std::optional<std::string> run_class(const std::vector<std::string>& issues, std::optional<std::int64_t> paragraph);

// Every character is Unicode white space (an empty text is white).
bool white(std::u32string_view text);

// ---- span kinds, visual rows and structure units ----

// Run issues that leave an artifact run its class.
inline const std::set<std::string> NEUTRAL_ARTIFACT = {"artifact", "untagged", "missing_structure_owner"};

// The three kinds of span text.
inline constexpr std::string_view GROUPING = "grouping";
inline constexpr std::string_view WHITESPACE = "whitespace";
inline constexpr std::string_view MARKS = "marks";

// General category Mn or Me (a spacing mark, Mc, is no combining mark).
bool mark(char32_t ch);

// "grouping" when some character is neither white space nor a combining
// mark, else "whitespace" when all are white (the empty text too), else
// "marks".
std::string_view span_kind(std::u32string_view text);

// The two spans sit on one visual row: both have a box and an origin, the
// smaller height h is positive, the baselines differ by at most 0.15 h, the
// boxes overlap vertically by at least 0.8 h and the larger height is at most
// 2 h (the defaults of the geometry policy).
bool same_row(const PdfSpan& a, const PdfSpan& b);

// The visual rows of `spans`, as runs of positions in order. A grouping
// span joins the open row when it is on one row with every grouping span
// already there; the other kinds join whatever row is open. `charge`, when
// given, is called once for every grouping span tested, with its number of
// tests; what it throws leaves unchanged.
std::vector<std::vector<std::int64_t>> rows(const std::vector<std::shared_ptr<const PdfSpan>>& spans,
                                            const std::function<void(std::int64_t)>& charge = {});

// What the units read of one structure run of a page.
struct Run {
    std::optional<std::int64_t> mcid;
    std::int64_t start = 0, end = 0;
    std::optional<std::int64_t> paragraph;
    std::vector<std::string> issues;
};

// The `order` of the page-content reference claiming (page object, MCID),
// or none.
using ReferenceOrder = std::function<std::optional<std::int64_t>(std::int64_t page_object, std::int64_t mcid)>;

// Sorts after every real reference order and node position.
inline constexpr std::int64_t UNKNOWN_ORDER = std::int64_t{1} << 40;

// Glyph ordinal -> (reference order, ordinal) for every glyph of an owned run
// with an MCID; a later run replaces an earlier one's keys.
std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> structure_key(std::int64_t page_object,
                                                                           const std::vector<Run>& runs,
                                                                           const ReferenceOrder& references);

// The spans of one paragraph of a page, in structure order, with the white
// spans adopted between two consecutive ones, and their visual rows.
struct Unit {
    std::int64_t paragraph = 0;
    std::vector<std::shared_ptr<const PdfSpan>> spans;
    std::vector<std::vector<std::int64_t>> rows;
    bool operator==(const Unit& o) const;
};

// The page's structure units, ordered by the paragraphs' positions in the
// node order (unknown ones last, in page order). std::out_of_range when an
// owned run has no MCID, which a sound structure record never has.
std::vector<Unit> units(const PdfPageV4& page, std::int64_t page_object, const std::vector<Run>& runs,
                        const ReferenceOrder& references, const std::map<std::int64_t, std::int64_t>& node_order);

}  // namespace leafmill::pdf::structure_rows
