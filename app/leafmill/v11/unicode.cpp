/*
 * Defines the engine's character tables and the tests and trims built on them. The tables are
 * filled during static initialization in the order they are written, so a table derived from
 * another, such as EDGE_SPACE or BRACKETS, has to stay below its sources. The tests on a text go
 * through one length check and then call the code-point form, so both forms answer alike.
 * roster_name combines the canonical form, the edge table and the line-terminator table to decide
 * whether a name can be used.
 */
#include "app/leafmill/v11/unicode.h"

#include "app/leafmill/text.h"

#include <stdexcept>

namespace leafmill::v11 {

namespace {
// Both ends of a run are included: {0x0009, 0x000D} adds five code points, and a single character
// is written as a run with equal ends.
std::set<char32_t> with_runs(std::initializer_list<std::pair<char32_t, char32_t>> runs) {
    std::set<char32_t> out;
    for (const auto& [first, last] : runs) {
        for (char32_t c = first; c <= last; ++c) out.insert(c);
    }
    return out;
}
std::set<char32_t> keys(const std::map<char32_t, std::string>& a, const std::map<char32_t, std::string>& b) {
    std::set<char32_t> out;
    for (const auto& [k, v] : a) out.insert(k);
    for (const auto& [k, v] : b) out.insert(k);
    return out;
}
std::set<char32_t> plus(std::set<char32_t> base, char32_t extra) {
    base.insert(extra);
    return base;
}
bool in_ranges(const std::vector<std::pair<char32_t, char32_t>>& ranges, char32_t c) {
    for (const auto& [first, last] : ranges) {
        if (first <= c && c <= last) return true;
    }
    return false;
}
// Size is counted in code points, so an empty text and a letter followed by a separate combining
// mark are both refused.
char32_t single(std::u32string_view character) {
    if (character.size() != 1) throw std::invalid_argument("expected exactly one character");
    return character[0];
}
// The second loop stops at the start found by the first, so a text made up only of members gives
// an empty string and the length never goes below zero.
template <class Pred>
std::u32string trim_by(std::u32string_view text, Pred member) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && member(text[start])) ++start;
    while (end > start && member(text[end - 1])) --end;
    return std::u32string(text.substr(start, end - start));
}
}  // namespace

const std::set<char32_t> HWS = {U'\u0009', U'\u0020', U'\u00A0', U'\u3000'};
const std::set<char32_t> LINE_TERMINATORS = {U'\u000A', U'\u000B', U'\u000C', U'\u000D',
                                             U'\u0085', U'\u2028', U'\u2029'};
const std::set<char32_t> WHITE_SPACE =
    with_runs({{0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
               {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}});
// U+FEFF is not in WHITE_SPACE, so it is added here to be stripped from the edges of a name.
const std::set<char32_t> EDGE_SPACE = plus(WHITE_SPACE, U'\uFEFF');
const std::set<char32_t> BIDI_CONTROLS =
    with_runs({{0x061C, 0x061C}, {0x200E, 0x200F}, {0x202A, 0x202E}, {0x2066, 0x2069}});
// Kept as ranges and scanned in turn, since the last run alone spans 4096 code points. Several
// entries also appear in BIDI_CONTROLS, so a character can belong to both.
const std::vector<std::pair<char32_t, char32_t>> IGNORABLE_RANGES = {
    {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};
const std::set<char32_t> COLON = {U'\u003A', U'\uFF1A'};
const std::set<char32_t> DASH = {U'\u002D', U'\u2013', U'\u2014'};
// ASCII and fullwidth forms share a class, and U+3010 counts as BRACKET. Each opening character
// here has its closing partner under the same class in CLOSE_CLASS; keep the two maps in step.
const std::map<char32_t, std::string> OPEN_CLASS = {
    {U'\u0028', "PAREN"}, {U'\uFF08', "PAREN"}, {U'\u005B', "BRACKET"}, {U'\uFF3B', "BRACKET"},
    {U'\u3010', "BRACKET"}, {U'\u007B', "BRACE"}, {U'\uFF5B', "BRACE"},
};
const std::map<char32_t, std::string> CLOSE_CLASS = {
    {U'\u0029', "PAREN"}, {U'\uFF09', "PAREN"}, {U'\u005D', "BRACKET"}, {U'\uFF3D', "BRACKET"},
    {U'\u3011', "BRACKET"}, {U'\u007D', "BRACE"}, {U'\uFF5D', "BRACE"},
};
const std::set<char32_t> BRACKETS = keys(OPEN_CLASS, CLOSE_CLASS);
const std::set<char32_t> TERMINAL_MARKS = {U'\u0021', U'\u002E', U'\u003B', U'\u003F',
                                           U'\u3002', U'\uFF01', U'\uFF1B', U'\uFF1F'};

namespace {
// Kana and Hangul syllables are covered as well as ideographs, while U+3000 and the punctuation
// just after it fall outside.
const std::vector<std::pair<char32_t, char32_t>> CJK_RANGES = {
    {0x3040, 0x30FF}, {0x3400, 0x9FFF}, {0xAC00, 0xD7AF}, {0xF900, 0xFAFF}, {0x20000, 0x323AF},
};
}  // namespace

// The first character of the general category is its major class, so ideographs, being "Lo", are
// letters too, while combining marks are not.
bool letter(char32_t c) { return text::general_category(c)[0] == 'L'; }
bool letter_or_number(char32_t c) {
    const char major = text::general_category(c)[0];
    return major == 'L' || major == 'N';
}
bool cjk(char32_t c) { return in_ranges(CJK_RANGES, c); }
bool default_ignorable(char32_t c) { return in_ranges(IGNORABLE_RANGES, c); }
bool letter(std::u32string_view character) { return letter(single(character)); }
bool letter_or_number(std::u32string_view character) { return letter_or_number(single(character)); }
bool cjk(std::u32string_view character) { return cjk(single(character)); }
bool default_ignorable(std::u32string_view character) { return default_ignorable(single(character)); }

// The engine has one canonical form; the profile side names it too.
std::u32string canonical_text(std::u32string_view text) { return leafmill::text::canonical_text(text); }

std::u32string trim_hws(std::u32string_view text) {
    const TextSpan span = trim_horizontal_span(text);
    return std::u32string(text.substr(static_cast<std::size_t>(span.start), static_cast<std::size_t>(span.end - span.start)));
}

// Trimming comes before the terminator check, so line breaks at the edges are dropped and only
// inner ones make the name unusable: "\r\nANNA \n" gives "ANNA", but "ANNA\nBEN" gives nothing. A
// name that is empty after trimming, or that holds a surrogate, is refused as well.
std::optional<std::u32string> roster_name(std::u32string_view value) {
    const std::u32string canonical = canonical_text(value);
    std::u32string name = trim_by(canonical, [](char32_t c) { return EDGE_SPACE.count(c) > 0; });
    if (name.empty()) return std::nullopt;
    for (char32_t c : name) {
        if (LINE_TERMINATORS.count(c) || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    }
    return name;
}

}  // namespace leafmill::v11
