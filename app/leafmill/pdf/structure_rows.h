#pragma once
// Structure-row rules shared by the tagged-structure route and the PDF
// worker's page acceptance: the ownership class of a structure run and the
// white-space test of a text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace leafmill::pdf::structure_rows
