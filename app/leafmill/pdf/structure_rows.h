#pragma once
// Structure-row rules shared by the tagged-structure route and the PDF
// worker's page acceptance: the ownership class of a structure run, the
// white-space test of a text, the kinds of span text and the grouping of
// spans into visual rows.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace leafmill::pdf {
struct PdfSpan;
}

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

// --- Span kinds and visual rows -------------------------------------------

// The three kinds of span text.
inline constexpr std::string_view GROUPING = "grouping";
inline constexpr std::string_view WHITESPACE = "whitespace";
inline constexpr std::string_view MARKS = "marks";

// A combining mark: general category Mn or Me (Mc does not count).
bool mark(char32_t ch);
// "grouping" when some character is neither white space nor a combining
// mark; "whitespace" when all are white space (the empty text too);
// otherwise "marks".
std::string_view span_kind(std::u32string_view text);
// The spans sit on one visual row: both boxed and with an origin, the
// smaller height positive, baselines, vertical overlap and heights within
// the geometry policy's same-row limits.
bool same_row(const PdfSpan& a, const PdfSpan& b);
// The visual rows of the spans, as runs of consecutive positions in the
// order they were opened. A grouping span joins the open row only when it
// passes same_row with every grouping span of it; other spans join the open
// row untested. `charge`, when given, receives once per tested grouping span
// the number of same_row tests made for it, and may throw to stop.
std::vector<std::vector<std::size_t>> rows(const std::vector<std::shared_ptr<const PdfSpan>>& spans,
                                           const std::function<void(std::int64_t)>& charge = nullptr);

}  // namespace leafmill::pdf::structure_rows
