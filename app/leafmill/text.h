#pragma once
// Text primitives of the import engine. Every offset and length that a
// record or message carries counts Unicode code points, so code that indexes
// characters works on std::u32string; UTF-8 std::string is used only at
// input, output and storage. Character classes follow one Unicode database
// (ICU's) for the whole engine.
#include <cstdint>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>

namespace leafmill::text {

// Raised for bytes that are not well-formed UTF-8 and for code points that
// cannot be encoded (surrogates, values above U+10FFFF).
class EncodingError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

std::u32string to_u32(std::string_view utf8);
// Never throws: encoded surrogates (CESU-8 halves) become their code points;
// none for any other malformed input.
std::optional<std::u32string> to_u32_with_surrogates(std::string_view utf8);
std::string to_utf8(std::u32string_view text);
std::string to_utf8(char32_t cp);
bool is_valid_utf8(std::string_view bytes);
// The bytes as UTF-8, each byte that starts no valid sequence replaced by
// U+FFFD.
std::string utf8_with_replacement(std::string_view bytes);
std::size_t code_point_length(std::string_view utf8);

// Unicode normalisation forms.
std::u32string nfc(std::u32string_view text);
std::u32string nfkc(std::u32string_view text);
std::u32string nfd(std::u32string_view text);
std::u32string nfkd(std::u32string_view text);
std::string nfc(std::string_view utf8);
std::string nfkc(std::string_view utf8);

// Two-letter general category, e.g. "Lu", "Zs", "Cn".
std::string general_category(char32_t cp);
// Lu, Ll, Lt, Lm or Lo.
bool is_letter(char32_t cp);
// Numeric_Type Decimal or Digit.
bool is_digit(char32_t cp);
// Numeric_Type Decimal only.
bool is_decimal(char32_t cp);
// Numeric_Type Decimal, Digit or Numeric.
bool is_numeric(char32_t cp);
// General category Zs, or bidirectional class WS, B or S (the set a plain
// "strip" removes).
bool is_whitespace(char32_t cp);
bool is_lowercase(char32_t cp);  // Lowercase property
bool is_uppercase(char32_t cp);  // Uppercase property
bool is_punctuation(char32_t cp);  // general category P*
bool is_symbol(char32_t cp);  // general category S*
bool is_mark(char32_t cp);  // general category M*
// Canonical combining class (0 for starters).
int combining_class(char32_t cp);
// Unicode script code as ISO 15924 short name, e.g. "Han", "Latn".
std::string script_code(char32_t cp);
bool is_han(char32_t cp);
// Character name from the database; empty when it has none.
std::string char_name(char32_t cp);
// Bidirectional class short name, e.g. "L", "WS", "B".
std::string bidi_class(char32_t cp);

// Full (context-free) case mappings.
std::u32string to_lower(std::u32string_view text);
std::u32string to_upper(std::u32string_view text);
std::u32string case_fold(std::u32string_view text);

// Leading and trailing is_whitespace removed.
std::u32string strip(std::u32string_view text);
std::u32string lstrip(std::u32string_view text);
std::u32string rstrip(std::u32string_view text);
std::string strip(std::string_view utf8);
bool is_blank(std::u32string_view text);  // empty or only is_whitespace
bool is_blank(std::string_view utf8);

// Canonical text of the engine: every CR LF and then every lone CR turned
// into LF, then NFC. A text is canonical when it equals this form.
std::u32string canonical_text(std::u32string_view text);
std::string canonical_text(std::string_view utf8);

}  // namespace leafmill::text
