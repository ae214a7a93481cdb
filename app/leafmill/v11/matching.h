#pragma once
// Matching side of the version-11 import profile: tests of the optional-role
// rules against a unit text, and the finders of speaker headers for each
// speaker layout. Offsets are code points into the text passed in.
#include "app/leafmill/grammar.h"
#include "app/leafmill/v11/model.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::v11 {

bool prefix_matches(std::u32string_view text, const std::vector<std::string>& values, const std::string& separator);
// Rule values (prefixes, delimiter texts) come as the profile records hold them: UTF-8.
bool custom_delimiter_matches(std::u32string_view text, std::string_view opening, std::string_view closing);
bool delimiter_matches(std::u32string_view text, const std::vector<DelimiterClass>& classes,
                       const std::vector<DelimiterPair>& custom = {});

// Bold, italic and underline of a piece of text; absent: the source gives
// no decision.
struct FormatState {
    std::optional<bool> bold = std::nullopt;
    std::optional<bool> italic = std::nullopt;
    std::optional<bool> underline = std::nullopt;
    // "bold", "italic"; any other name reads underline.
    std::optional<bool> state_for(std::string_view name) const;
    bool known() const { return bold.has_value() && italic.has_value(); }
    friend bool operator==(const FormatState&, const FormatState&) = default;
};

// Formatting facts of one unit against which rules are tested.
struct RuleFacts {
    std::optional<std::string> paragraph_style_id = std::nullopt;
    std::vector<FormatState> formatting = {};  // one per code point of the unit text (Word)
    std::optional<FormatState> pdf_style = std::nullopt;  // whole-unit style (PDF)
    friend bool operator==(const RuleFacts&, const RuleFacts&) = default;
};

bool rule_matches(const Rule& rule, std::u32string_view text, const RuleFacts& facts = {});

// One speaker header found in a unit text.
struct Header {
    std::u32string observed_label;
    std::u32string base;
    std::int64_t start;
    std::int64_t end;
    std::optional<std::int64_t> body_start;
    std::vector<TextSpan> base_segments;
    std::optional<Boundary> boundary = std::nullopt;
    bool embedded = false;
    friend bool operator==(const Header&, const Header&) = default;
};

std::pair<std::int64_t, std::int64_t> _trim_range(std::u32string_view text, std::int64_t start, std::int64_t end);
std::pair<std::u32string, std::vector<TextSpan>> _base(const BracketAwareTextView& view, std::int64_t start,
                                                      std::int64_t end);

std::optional<Header> _inline(std::u32string_view text, std::int64_t start, std::int64_t end, bool next_marker);
std::vector<Header> inline_headers(std::u32string_view text, const Continuation& continuation, bool numbered = false);
std::optional<Header> separate_header(std::u32string_view text);
std::optional<Header> separate_colon_header(std::u32string_view text);
std::optional<Header> line_head(std::u32string_view text, bool numbered = false);

// Order in which a role name's boundaries are tried.
extern const std::vector<Boundary> BOUNDARY_MATCH_ORDER;

std::optional<Header> _role_head(std::u32string_view text, std::int64_t anchor, std::int64_t line_end,
                                 bool line_start, const std::vector<RoleName>& names,
                                 const BracketAwareTextView& view, const std::vector<FormatState>& formatting);
std::vector<Header> role_name_heads(std::u32string_view text, const std::vector<RoleName>& names,
                                    bool numbered = false, const std::vector<FormatState>& formatting = {});

std::size_t hash_value(const FormatState&);
std::size_t hash_value(const RuleFacts&);
std::size_t hash_value(const Header&);

}  // namespace leafmill::v11

LEAFMILL_STD_HASH(leafmill::v11::FormatState)
LEAFMILL_STD_HASH(leafmill::v11::RuleFacts)
LEAFMILL_STD_HASH(leafmill::v11::Header)
