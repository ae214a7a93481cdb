/*
 * Wraps ICU so that the engine can decode, classify, normalise and case-map text one code point at
 * a time. UTF-8 enters through to_u32 and leaves through to_utf8, and both throw EncodingError
 * instead of passing bad data on. The string overloads that take UTF-8 decode, call their
 * code-point twin and encode the result again. Normalisation and case mapping also pass through
 * ICU's UTF-16 strings by way of to_icu and from_icu. No state is kept here between calls.
 */
#include "app/leafmill/text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/unistr.h>

#include <memory>

#include "app/utils/utf8.h"

namespace leafmill::text {

namespace {

// A code point above U+FFFF takes two UTF-16 units, so the result can be longer than the input:
// U+1F600 becomes D83D DE00.
icu::UnicodeString to_icu(std::u32string_view text) {
    icu::UnicodeString out;
    for (const char32_t cp : text) out.append(static_cast<UChar32>(cp));
    return out;
}

std::u32string from_icu(const icu::UnicodeString& s) {
    std::u32string out;
    // length() counts UTF-16 units, which is an upper bound for the number of code points.
    out.reserve(static_cast<std::size_t>(s.length()));
    for (int32_t i = 0; i < s.length();) {
        const UChar32 cp = s.char32At(i);
        out.push_back(static_cast<char32_t>(cp));
        // Steps over both units of a surrogate pair; a step of one would read the second half
        // again as a character of its own.
        i += U16_LENGTH(cp);
    }
    return out;
}

// The caller picks the form by passing ICU's getter. The instance belongs to ICU and must not be
// deleted. Failures surface as std::runtime_error, not as EncodingError, because they concern the
// library and not the text.
std::u32string normalize(std::u32string_view text, const icu::Normalizer2* (*get)(UErrorCode&)) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* norm = get(status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normaliser unavailable");
    icu::UnicodeString result = norm->normalize(to_icu(text), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalisation failed");
    return from_icu(result);
}

// fn edits the ICU string in place and may change its length, so offsets into the input need not
// fit the result: upper-casing U+00DF gives "SS".
template <typename Fn>
std::u32string map_case(std::u32string_view text, Fn fn) {
    icu::UnicodeString s = to_icu(text);
    fn(s);
    return from_icu(s);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return tarvo::utils::is_valid_utf8(bytes); }

std::string utf8_with_replacement(std::string_view bytes) {
    // Well-formed input, the empty string included, is returned as it is without the piecewise
    // scan.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        bool done = false;
        // Tries the shortest piece first, so a valid piece is a single character of one to four
        // bytes. The bound on i + len keeps a sequence cut off at the end from being read past the
        // input.
        for (std::size_t len = 1; len <= 4 && i + len <= bytes.size() && !done; ++len) {
            const std::string_view piece = bytes.substr(i, len);
            if (is_valid_utf8(piece)) {
                out += piece;
                i += len;
                done = true;
            }
        }
        if (!done) {
            // Only one byte is given up, and the scan resumes at the next. The bytes E2 82 41
            // therefore give two U+FFFD and then "A".
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::u32string to_u32(std::string_view utf8) {
    auto decoded = tarvo::utils::decode_utf8(utf8);
    if (!decoded) throw EncodingError("malformed UTF-8");
    return std::move(*decoded);
}

std::optional<std::u32string> to_u32_with_surrogates(std::string_view utf8) {
    return tarvo::utils::decode_utf8_with_surrogates(utf8);
}

// The view covers the parameter itself, which lives until the inner call has returned its own
// string.
std::string to_utf8(char32_t cp) { return to_utf8(std::u32string_view(&cp, 1)); }

std::string to_utf8(std::u32string_view text) {
    auto out = tarvo::utils::encode_utf8(text);
    if (!out) throw EncodingError("code point cannot be encoded in UTF-8");
    return *out;
}

// Decodes the whole text to count it, so the cost grows with the length and malformed bytes throw
// EncodingError.
std::size_t code_point_length(std::string_view utf8) { return to_u32(utf8).size(); }

std::u32string nfc(std::u32string_view t) { return normalize(t, &icu::Normalizer2::getNFCInstance); }
std::u32string nfkc(std::u32string_view t) { return normalize(t, &icu::Normalizer2::getNFKCInstance); }
std::u32string nfd(std::u32string_view t) { return normalize(t, &icu::Normalizer2::getNFDInstance); }
std::u32string nfkd(std::u32string_view t) { return normalize(t, &icu::Normalizer2::getNFKDInstance); }
std::string nfc(std::string_view utf8) { return to_utf8(nfc(to_u32(utf8))); }
std::string nfkc(std::string_view utf8) { return to_utf8(nfkc(to_u32(utf8))); }

std::string general_category(char32_t cp) {
    const int8_t gc = u_charType(static_cast<UChar32>(cp));
    const char* name = u_getPropertyValueName(UCHAR_GENERAL_CATEGORY, gc, U_SHORT_PROPERTY_NAME);
    return name ? name : "Cn";
}

bool is_letter(char32_t cp) {
    const int32_t mask = U_MASK(u_charType(static_cast<UChar32>(cp)));
    return (mask & (U_GC_LU_MASK | U_GC_LL_MASK | U_GC_LT_MASK | U_GC_LM_MASK | U_GC_LO_MASK)) != 0;
}

// Wider than is_decimal: superscript two (U+00B2) is a digit but not a decimal, while one half
// (U+00BD) passes only is_numeric.
bool is_digit(char32_t cp) {
    const int32_t nt = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE);
    return nt == U_NT_DECIMAL || nt == U_NT_DIGIT;
}

bool is_decimal(char32_t cp) {
    return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE) == U_NT_DECIMAL;
}

bool is_numeric(char32_t cp) {
    const int32_t nt = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE);
    return nt == U_NT_DECIMAL || nt == U_NT_DIGIT || nt == U_NT_NUMERIC;
}

bool is_whitespace(char32_t cp) {
    const auto c = static_cast<UChar32>(cp);
    // Needed beside the bidirectional test: the no-break space U+00A0 is Zs but has class CS. Tab
    // and line feed are the reverse case, control characters accepted through classes S and B.
    if (u_charType(c) == U_SPACE_SEPARATOR) return true;
    const UCharDirection dir = u_charDirection(c);
    return dir == U_WHITE_SPACE_NEUTRAL || dir == U_BLOCK_SEPARATOR || dir == U_SEGMENT_SEPARATOR;
}

// Reads the property, not category Ll, so U+00AA counts as lowercase although its category is Lo.
bool is_lowercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE); }
bool is_uppercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE); }

bool is_punctuation(char32_t cp) { return (U_MASK(u_charType(static_cast<UChar32>(cp))) & U_GC_P_MASK) != 0; }
bool is_symbol(char32_t cp) { return (U_MASK(u_charType(static_cast<UChar32>(cp))) & U_GC_S_MASK) != 0; }
bool is_mark(char32_t cp) { return (U_MASK(u_charType(static_cast<UChar32>(cp))) & U_GC_M_MASK) != 0; }
int combining_class(char32_t cp) { return u_getCombiningClass(static_cast<UChar32>(cp)); }

std::string script_code(char32_t cp) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode code = uscript_getScript(static_cast<UChar32>(cp), &status);
    // A failed lookup yields the code for an unknown script, so callers get four letters and no
    // exception.
    if (U_FAILURE(status)) return "Zzzz";
    const char* name = uscript_getShortName(code);
    return name ? name : "Zzzz";
}

bool is_han(char32_t cp) {
    UErrorCode status = U_ZERO_ERROR;
    return uscript_getScript(static_cast<UChar32>(cp), &status) == USCRIPT_HAN && U_SUCCESS(status);
}

std::string char_name(char32_t cp) {
    char buf[256];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = u_charName(static_cast<UChar32>(cp), U_UNICODE_CHAR_NAME, buf, sizeof buf, &status);
    // Control characters such as U+000A have no name of this kind and give an empty string; so
    // does a name that would not fit the buffer.
    if (U_FAILURE(status) || len <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(len));
}

std::string bidi_class(char32_t cp) {
    const UCharDirection dir = u_charDirection(static_cast<UChar32>(cp));
    const char* name = u_getPropertyValueName(UCHAR_BIDI_CLASS, dir, U_SHORT_PROPERTY_NAME);
    return name ? name : "L";
}

std::u32string to_lower(std::u32string_view t) {
    // The root locale keeps the result independent of the machine's settings; under a Turkish
    // locale "I" would become a dotless i.
    return map_case(t, [](icu::UnicodeString& s) { s.toLower(icu::Locale::getRoot()); });
}
std::u32string to_upper(std::u32string_view t) {
    return map_case(t, [](icu::UnicodeString& s) { s.toUpper(icu::Locale::getRoot()); });
}
std::u32string case_fold(std::u32string_view t) {
    return map_case(t, [](icu::UnicodeString& s) { s.foldCase(U_FOLD_CASE_DEFAULT); });
}

std::u32string lstrip(std::u32string_view t) {
    std::size_t b = 0;
    while (b < t.size() && is_whitespace(t[b])) ++b;
    return std::u32string(t.substr(b));
}
std::u32string rstrip(std::u32string_view t) {
    // e is one past the last character kept, so text made only of whitespace ends at 0 and yields
    // an empty string.
    std::size_t e = t.size();
    while (e > 0 && is_whitespace(t[e - 1])) --e;
    return std::u32string(t.substr(0, e));
}
std::u32string strip(std::u32string_view t) { return lstrip(rstrip(t)); }
std::string strip(std::string_view utf8) { return to_utf8(strip(to_u32(utf8))); }
bool is_blank(std::u32string_view t) {
    for (const char32_t cp : t) {
        if (!is_whitespace(cp)) return false;
    }
    return true;
}

bool is_blank(std::string_view utf8) { return is_blank(std::u32string_view(to_u32(utf8))); }

std::u32string canonical_text(std::u32string_view t) {
    std::u32string lf;
    lf.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == U'\r') {
            lf += U'\n';
            // Skips the LF of a CR LF pair, so the pair yields one LF. In CR CR LF the first CR
            // stands alone and the result is two LFs.
            if (i + 1 < t.size() && t[i + 1] == U'\n') ++i;
        } else {
            lf += t[i];
        }
    }
    return nfc(lf);
}

std::string canonical_text(std::string_view utf8) { return to_utf8(canonical_text(std::u32string_view(to_u32(utf8)))); }

}  // namespace leafmill::text
