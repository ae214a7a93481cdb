#pragma once
// The import engine's one definition of which characters are white space,
// line terminators, colons, dashes, brackets and sentence-ending marks, and
// of the canonical form of a text. Fixed tables, never a locale's notion.
#include "app/leafmill/grammar.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::v11 {

extern const std::set<char32_t> HWS;
extern const std::set<char32_t> LINE_TERMINATORS;
extern const std::set<char32_t> WHITE_SPACE;
extern const std::set<char32_t> EDGE_SPACE;
extern const std::set<char32_t> BIDI_CONTROLS;
extern const std::vector<std::pair<char32_t, char32_t>> IGNORABLE_RANGES;
extern const std::set<char32_t> COLON;
extern const std::set<char32_t> DASH;
extern const std::map<char32_t, std::string> OPEN_CLASS;
extern const std::map<char32_t, std::string> CLOSE_CLASS;
extern const std::set<char32_t> BRACKETS;
extern const std::set<char32_t> TERMINAL_MARKS;

// HWS holds the grammar's horizontal white space; one test serves both.
inline bool is_hws(char32_t c) { return is_horizontal_whitespace(c); }

bool letter(char32_t c);
bool letter_or_number(char32_t c);
bool cjk(char32_t c);
bool default_ignorable(char32_t c);
// The same tests on a text that must hold exactly one code point
// (std::invalid_argument otherwise).
bool letter(std::u32string_view character);
bool letter_or_number(std::u32string_view character);
bool cjk(std::u32string_view character);
bool default_ignorable(std::u32string_view character);

// CR LF and lone CR become LF, then NFC.
std::u32string canonical_text(std::u32string_view text);
std::u32string trim_hws(std::u32string_view text);
// Canonical display name of a roster character, or absent when unusable.
std::optional<std::u32string> roster_name(std::u32string_view value);

}  // namespace leafmill::v11
