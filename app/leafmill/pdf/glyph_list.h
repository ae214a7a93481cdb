#pragma once
// The standard glyph list lookup: a glyph name to its Unicode text by the
// Adobe Glyph List and its naming rules (a suffix after the first period is
// dropped, components joined by underscores map one by one, uniXXXX and
// uXXXX[XX] name code points). The list is Debian's aglfn glyphlist.txt,
// read once on first use.
#include <filesystem>
#include <string>
#include <string_view>

namespace leafmill::pdf {

enum class GlyphLookup { found, not_found, bad_value };

struct GlyphText {
    GlyphLookup status = GlyphLookup::not_found;
    std::u32string text;  // one or more characters when found
};

GlyphText glyph_name_to_unicode(std::string_view name);

// Where the installed list is read from.
std::filesystem::path glyph_list_path();

}  // namespace leafmill::pdf
