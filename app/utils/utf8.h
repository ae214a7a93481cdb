#pragma once
// Strict UTF-8 decoding shared by the console and the import engine:
// overlong forms, surrogates and values above U+10FFFF are refused.
// Qt-free so both libraries build it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::utils {

// The code points of well-formed UTF-8; none for any malformed input.
std::optional<std::u32string> decode_utf8(std::string_view bytes);
// The same, except that an encoded surrogate (three bytes, as CESU-8 writes
// each half) decodes to that surrogate code point.
std::optional<std::u32string> decode_utf8_with_surrogates(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Length of the well-formed sequence at `s` whose lead byte is 0x80 or
// above, with `left` bytes available, its code point in `cp`; 0 when it is
// malformed.
std::size_t utf8_sequence_length(const unsigned char* s, std::size_t left, bool allow_surrogates, char32_t& cp);
inline std::size_t utf8_sequence_length(const unsigned char* s, std::size_t left) {
    char32_t cp;
    return utf8_sequence_length(s, left, false, cp);
}
// Appends the UTF-8 of one Unicode scalar value (not a surrogate, at most
// U+10FFFF: the caller has checked).
inline void append_code_point(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}
// UTF-8 of code points; none when one is a surrogate or above U+10FFFF.
std::optional<std::string> encode_utf8(std::u32string_view text);

}  // namespace tarvo::utils
