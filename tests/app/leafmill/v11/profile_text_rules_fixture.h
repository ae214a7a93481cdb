/*
 * Supplies the character predicates, the trimming and the two matchers for profile text, and hands
 * them over as one table. install() fills a ProfileTextRules with free functions and lambdas that
 * capture nothing, then passes it to set_profile_text_rules, so a test that relies on these rules
 * has to call it first. Both matchers trim the text they are given but compare the profile's
 * values and delimiters as they stand.
 */
#pragma once
// Test stand-in for the grammar's profile text rules (character sets,
// trimming and the two matchers), written from their published definitions,
// until the grammar module registers its own.
#include "app/leafmill/text.h"
#include "app/leafmill/v11/validation.h"

#include <set>

namespace profile_rules_fixture {

// Line breaks are not in this set, so trim() stops at them and the matchers count them as content.
inline bool hws(char32_t c) { return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x3000; }

inline std::u32string trim(std::u32string_view t) {
    std::size_t a = 0, b = t.size();
    while (a < b && hws(t[a])) ++a;
    while (b > a && hws(t[b - 1])) --b;
    return std::u32string(t.substr(a, b - a));
}

inline bool cjk(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x323AF);
}

inline bool letter_or_number(char32_t c) {
    const std::string gc = leafmill::text::general_category(c);
    return !gc.empty() && (gc[0] == 'L' || gc[0] == 'N');
}

// Tries the values in turn and returns on the first that fits; a value that fails any test only
// moves on to the next one.
inline bool prefix_matches(const std::u32string& text, const std::vector<std::u32string>& values,
                           const std::string& separator) {
    const std::u32string u = trim(text);
    for (const auto& v : values) {
        if (v.empty() || u.compare(0, v.size(), v) != 0) continue;
        std::size_t p = v.size();
        if (separator == "NONE") {
            // Without a separator a value must not end inside a word: "HAM" fails on "HAMLET"
            // because M and L are both letters. A CJK character on either side lifts this test.
            if (p < u.size() && letter_or_number(v.back()) && letter_or_number(u[p]) && !cjk(v.back()) && !cjk(u[p])) {
                continue;
            }
        } else if (separator == "WHITESPACE") {
            if (p == u.size() || !hws(u[p])) continue;
            while (p < u.size() && hws(u[p])) ++p;
        } else if (separator == "COLON" || separator == "DASH") {
            while (p < u.size() && hws(u[p])) ++p;
            const std::u32string glyphs = separator == "COLON" ? U":\uFF1A" : U"-\u2013\u2014";
            // Space before the glyph has been skipped, so "Note : x" matches "Note" with COLON. A
            // text that ends before a glyph does not.
            if (p == u.size() || glyphs.find(u[p]) == std::u32string::npos) continue;
            ++p;
        } else {
            continue;
        }
        // Something other than horizontal space must follow, so "Note:" alone is no match.
        for (std::size_t i = p; i < u.size(); ++i) {
            if (!hws(u[i])) return true;
        }
    }
    return false;
}

inline bool custom_delimiter_matches(const std::u32string& text, const std::u32string& open, const std::u32string& close) {
    const std::u32string u = trim(text);
    // Keeps the two delimiters from overlapping and the subtractions below from wrapping: "()" has
    // size 2, not more than 1 + 1, and is refused.
    if (open.empty() || close.empty() || u.size() <= open.size() + close.size()) return false;
    if (u.compare(0, open.size(), open) != 0 || u.compare(u.size() - close.size(), close.size(), close) != 0) {
        return false;
    }
    // Blank content does not count, so "( )" passes the size test and still returns false.
    for (std::size_t i = open.size(); i < u.size() - close.size(); ++i) {
        if (!hws(u[i])) return true;
    }
    return false;
}

inline void install() {
    using leafmill::v11::ProfileTextRules;
    ProfileTextRules r;
    r.trim_hws = trim;
    // Wider than hws(): it also takes line breaks and the typographic spaces.
    r.white_space = [](char32_t c) {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
               (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    };
    r.bidi_control = [](char32_t c) {
        return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    };
    r.colon = [](char32_t c) { return c == U':' || c == 0xFF1A; };
    r.dash = [](char32_t c) { return c == U'-' || c == 0x2013 || c == 0x2014; };
    r.bracket = [](char32_t c) { return std::u32string(U"()\uFF08\uFF09[]\uFF3B\uFF3D\u3010\u3011{}\uFF5B\uFF5D").find(c) != std::u32string::npos; };
    r.letter = [](char32_t c) { return leafmill::text::is_letter(c); };
    r.default_ignorable = [](char32_t c) {
        static const std::pair<char32_t, char32_t> ranges[] = {
            {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
            {0x180B, 0x180F}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
            {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
            {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}};
        // Both ends of a range belong to it.
        for (const auto& [a, b] : ranges) {
            if (c >= a && c <= b) return true;
        }
        return false;
    };
    r.prefix_matches = prefix_matches;
    r.custom_delimiter_matches = custom_delimiter_matches;
    leafmill::v11::set_profile_text_rules(std::move(r));
}

}  // namespace profile_rules_fixture
