#pragma once
// Glyph names to text, as the object parser reads them: the Adobe glyph
// list (installed by the Debian package aglfn), then the uniXXXX and
// uXXXX[XX] forms. A suffix after the first period is dropped and
// underscore-joined components each give their text.
#include <map>
#include <string>
#include <string_view>

namespace leafmill::pdf {

inline constexpr const char* GLYPH_LIST_PATH = "/usr/share/aglfn/glyphlist.txt";

// How a lookup ended: a text, a name the list and forms do not know, or a
// uni/u form that names no Unicode scalar value (a surrogate, above U+10FFFF).
enum class GlyphLookup { found, not_found, bad_value };

struct GlyphText {
    GlyphLookup status = GlyphLookup::not_found;
    std::u32string text;  // one or more characters when found
};

// std::runtime_error when the glyph list cannot be read.
GlyphText glyph_name_lookup(std::string_view name);

// The text of a glyph name; std::out_of_range for a name that gives none.
// std::runtime_error when the glyph list cannot be read.
std::u32string glyph_name_text(std::string_view name);

// The text of every code of a base encoding ("StandardEncoding",
// "WinAnsiEncoding" or "MacRomanEncoding"); empty for any other name.
std::map<int, std::u32string> base_encoding(std::string_view name);

}  // namespace leafmill::pdf
