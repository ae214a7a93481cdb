#pragma once
// Glyph names as the font layer reads them.
#include <string_view>
#include <string>

namespace glyphyard::font_compat {

// The one-character text of a glyph name: U+FFFD for an empty name; else the
// object parser's glyph-name text, or for a name "a" followed by two or
// three digits the character of that number (1 to 65535); anything else,
// and any result that is not exactly one character or is a surrogate, U+FFFD.
std::u32string glyph_unicode(std::string_view name);

}  // namespace glyphyard::font_compat
