/*
 * Converts between UTF-8 bytes and code points, refusing malformed input as a whole instead of
 * replacing it. Decoding and validation share walk, which handles ASCII itself and passes longer
 * sequences to utf8_sequence_length; they differ only in the sink and the surrogate rule.
 */
#include "app/utils/utf8.h"

namespace tarvo::utils {

// Needs at least one readable byte at s. cp may be written even when 0 is returned, so use it only
// after a non-zero result. For E2 82 AC it grows from 0x2 to 0x82 to 0x20AC.
std::size_t utf8_sequence_length(const unsigned char* s, std::size_t left, bool allow_surrogates, char32_t& cp) {
    const unsigned char c = s[0];
    std::size_t len;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // Must precede the loop, which would otherwise read past the end of a truncated sequence.
    if (len > left) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((s[k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[k] & 0x3F);
    }
    // Refuses overlong forms: C0 AF would give 0x2F, which fits in one byte.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return 0;
    if (cp > 0x10FFFF || (!allow_surrogates && cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

namespace {

// Walks the code points of `bytes`, handing each to `sink`; false at the
// first malformed sequence.
template <typename Sink>
bool walk(std::string_view bytes, bool allow_surrogates, Sink&& sink) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            sink(c);
            ++i;
            continue;
        }
        char32_t cp;
        const std::size_t len = utf8_sequence_length(s + i, n - i, allow_surrogates, cp);
        // The sink has already received the code points before the fault; decode drops them by
        // returning nullopt.
        if (len == 0) return false;
        sink(cp);
        i += len;
    }
    return true;
}

std::optional<std::u32string> decode(std::string_view bytes, bool allow_surrogates) {
    std::u32string out;
    out.reserve(bytes.size());
    if (!walk(bytes, allow_surrogates, [&out](char32_t cp) { out.push_back(cp); })) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::u32string> decode_utf8(std::string_view bytes) { return decode(bytes, false); }

std::optional<std::u32string> decode_utf8_with_surrogates(std::string_view bytes) { return decode(bytes, true); }

bool is_valid_utf8(std::string_view bytes) {
    return walk(bytes, false, [](char32_t) {});
}

std::optional<std::string> encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t cp : text) {
        // This check establishes what append_code_point requires of its caller.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        append_code_point(out, cp);
    }
    return out;
}

}  // namespace tarvo::utils
