#pragma once
// The Latin character set of simple fonts: one row per glyph with its code in
// each of the four base encodings (StandardEncoding, MacRomanEncoding,
// WinAnsiEncoding, PDFDocEncoding), absent where an encoding lacks it.
// StandardEncoding and PDFDocEncoding are written out here; the Windows and
// Mac Roman columns come from ICU's code pages named through Debian's aglfn
// list, restricted to the glyphs of the other columns.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace leafmill::pdf {

struct LatinRow {
    std::string glyph;
    std::optional<int> std_code, mac_code, win_code, pdf_code;
};

inline constexpr std::array<std::string_view, 4> BASE_ENCODING_NAMES = {
    "StandardEncoding", "MacRomanEncoding", "WinAnsiEncoding", "PDFDocEncoding"};

// Built once on first use; rows ordered by glyph name.
const std::vector<LatinRow>& latin_character_set();

}  // namespace leafmill::pdf
