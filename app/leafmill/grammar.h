#pragma once
// One grammar for reading a single line of script text: a speaker label,
// a label with an inline colon and a body, a wholly delimited line, a line
// opened by a value prefix. Every position is a code-point offset into the
// line the caller passed in. Non-matches are absent results, never errors.
#include "app/leafmill/hash.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill {

// Closed string enumerations, held as their texts.
using PunctuationClass = std::string;     // "COLON", "PAREN", "BRACKET", "BRACE", "DASH"
using StageDelimiterClass = std::string;  // "PAREN", "BRACKET", "BRACE"
using PrefixSeparator = std::string;      // "COLON", "DASH", "WHITESPACE", "NONE"

// Exactly U+0020, U+3000, U+0009 and U+00A0: the only code points the
// grammar trims.
extern const std::set<char32_t> HORIZONTAL_WHITESPACE;
inline bool is_horizontal_whitespace(char32_t cp) {
    return cp == U' ' || cp == U'\t' || cp == U'\u00A0' || cp == U'\u3000';
}

// Class -> its glyphs, classes and glyphs in their fixed order.
extern const std::vector<std::pair<PunctuationClass, std::vector<char32_t>>> PUNCTUATION_GLYPHS;
// The glyphs of one class; KeyError for a class outside the table.
const std::vector<char32_t>& punctuation_glyphs(const std::string& punctuation_class);
extern const std::set<char32_t> FORMAT_GLYPHS;
extern const std::map<StageDelimiterClass, std::set<char32_t>> OPENERS;
extern const std::map<StageDelimiterClass, std::set<char32_t>> CLOSERS;
extern const std::set<char32_t> WRAPPER_GLYPHS;
extern const std::map<char32_t, StageDelimiterClass> OPENER_CLASS;
extern const std::map<char32_t, StageDelimiterClass> CLOSER_CLASS;
// Representative glyph of each prefix separator, for the overlap probes.
extern const std::map<PrefixSeparator, std::u32string> SEPARATOR_REPRESENTATIVES;

struct TextSpan {
    std::int64_t start;
    std::int64_t end;
    friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

struct InlineMatch {
    TextSpan label;
    TextSpan separator;
    TextSpan body;
    friend bool operator==(const InlineMatch&, const InlineMatch&) = default;
};

struct DelimiterMatch {
    TextSpan wrapper;
    TextSpan content;
    friend bool operator==(const DelimiterMatch&, const DelimiterMatch&) = default;
};

struct PrefixMatch {
    std::u32string value;
    TextSpan separator;
    TextSpan content;
    friend bool operator==(const PrefixMatch&, const PrefixMatch&) = default;
};

struct BracketAwareTextView {
    std::u32string text;
    std::vector<std::int64_t> source_indexes;
    std::vector<TextSpan> annotation_spans = {};
    // Source spans behind a span of the view text; std::invalid_argument
    // "matching-view span is out of range" for a span outside the view.
    std::vector<TextSpan> source_segments(const TextSpan& span) const;
    friend bool operator==(const BracketAwareTextView&, const BracketAwareTextView&) = default;
};

struct SpeakerLabelMatch {
    TextSpan raw_header;
    std::u32string raw_header_text;
    std::u32string base_label;
    std::vector<TextSpan> base_segments;
    friend bool operator==(const SpeakerLabelMatch&, const SpeakerLabelMatch&) = default;
};

struct SpeakerInlineMatch {
    TextSpan raw_header;
    std::u32string raw_header_text;
    std::u32string base_label;
    std::vector<TextSpan> base_segments;
    TextSpan separator;
    TextSpan body;
    std::u32string body_text;
    friend bool operator==(const SpeakerInlineMatch&, const SpeakerInlineMatch&) = default;
};

// Narrows [start, end) (end absent: the text's length) so that it neither
// begins nor ends with horizontal white space. An end past the text fails
// with std::out_of_range once a scan reaches it.
TextSpan trim_horizontal_span(std::u32string_view text, std::int64_t start = 0,
                              std::optional<std::int64_t> end = std::nullopt);
std::u32string trim_horizontal_value(const std::u32string& value);
// The substring a span covers.
std::u32string span_text(const std::u32string& text, const TextSpan& span);

std::optional<BracketAwareTextView> bracket_aware_speaker_view(const std::u32string& text);

std::optional<SpeakerLabelMatch> match_speaker_label(const std::u32string& text);
std::optional<SpeakerInlineMatch> match_speaker_inline_colon(const std::u32string& text);
std::optional<InlineMatch> match_inline_colon(const std::u32string& text);

// KeyError for a class outside StageDelimiterClass (once the trimmed text
// holds two code points).
std::optional<DelimiterMatch> match_whole_delimiter(const std::u32string& text,
                                                    const StageDelimiterClass& punctuation_class);
std::optional<DelimiterMatch> match_custom_delimiter(const std::u32string& text, const std::u32string& opening,
                                                     const std::u32string& closing);

std::optional<PrefixMatch> match_prefix(const std::u32string& text, const std::vector<std::u32string>& values,
                                        const PrefixSeparator& separator);
bool prefix_domains_overlap(const std::vector<std::u32string>& left_values, const PrefixSeparator& left_separator,
                            const std::vector<std::u32string>& right_values,
                            const PrefixSeparator& right_separator);

std::size_t hash_value(const TextSpan&);
std::size_t hash_value(const InlineMatch&);
std::size_t hash_value(const DelimiterMatch&);
std::size_t hash_value(const PrefixMatch&);
std::size_t hash_value(const BracketAwareTextView&);
std::size_t hash_value(const SpeakerLabelMatch&);
std::size_t hash_value(const SpeakerInlineMatch&);

}  // namespace leafmill

LEAFMILL_STD_HASH(leafmill::TextSpan)
LEAFMILL_STD_HASH(leafmill::InlineMatch)
LEAFMILL_STD_HASH(leafmill::DelimiterMatch)
LEAFMILL_STD_HASH(leafmill::PrefixMatch)
LEAFMILL_STD_HASH(leafmill::BracketAwareTextView)
LEAFMILL_STD_HASH(leafmill::SpeakerLabelMatch)
LEAFMILL_STD_HASH(leafmill::SpeakerInlineMatch)
