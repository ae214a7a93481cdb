#include "app/glyphyard/font_compat.h"

#include <stdexcept>

#include "app/leafmill/pdf/glyph_names.h"

namespace glyphyard::font_compat {

std::u32string glyph_unicode(std::string_view name) {
    const std::u32string replacement(1, U'\uFFFD');
    if (name.empty()) return replacement;
    std::u32string text;
    try {
        text = leafmill::pdf::glyph_name_text(name);
    } catch (const std::out_of_range&) {
        const auto digits = name.substr(1);
        const bool numbered = name[0] == 'a' && (digits.size() == 2 || digits.size() == 3) &&
                              digits.find_first_not_of("0123456789") == std::string_view::npos;
        if (!numbered) return replacement;
        const unsigned long v = std::stoul(std::string(digits));
        if (v < 1 || v > 65535) return replacement;
        text = std::u32string(1, static_cast<char32_t>(v));
    }
    if (text.size() != 1 || (text[0] >= 0xD800 && text[0] <= 0xDFFF)) return replacement;
    return text;
}

}  // namespace glyphyard::font_compat
