/*
 * Matches one line of text by narrowing spans of code-point offsets and giving up with an absent
 * result when a required part is empty. The two speaker matchers first build a view with the
 * bracketed parts removed, search that view, and map positions back to the source line through its
 * index list. The other matchers work on the line directly. The overlap test runs the prefix
 * matcher itself on sample lines, so it follows any change there. The glyph tables are built at
 * start-up in order of definition, since later ones are computed from earlier ones.
 */
#include "app/leafmill/grammar.h"

#include "app/leafmill/errors.h"

#include <algorithm>
#include <stdexcept>

namespace leafmill {

// Trimming uses is_horizontal_whitespace in the header, not this set, so the two lists must be
// changed together.
const std::set<char32_t> HORIZONTAL_WHITESPACE = {U'\u0020', U'\u3000', U'\u0009', U'\u00A0'};

// OPENERS and CLOSERS repeat the bracket glyphs of this table by side, and is_colon repeats the
// colons; a new glyph has to be added there as well.
const std::vector<std::pair<PunctuationClass, std::vector<char32_t>>> PUNCTUATION_GLYPHS = {
    {"COLON", {U'\u003A', U'\uFF1A'}},
    {"PAREN", {U'\u0028', U'\u0029', U'\uFF08', U'\uFF09'}},
    {"BRACKET", {U'\u005B', U'\u005D', U'\uFF3B', U'\uFF3D', U'\u3010', U'\u3011'}},
    {"BRACE", {U'\u007B', U'\u007D', U'\uFF5B', U'\uFF5D'}},
    {"DASH", {U'\u002D', U'\u2013', U'\u2014'}},
};

// The returned reference points into the constant table and stays valid. "WHITESPACE" and "NONE"
// are separators without a row here, so match_prefix handles them before it calls this.
const std::vector<char32_t>& punctuation_glyphs(const std::string& punctuation_class) {
    for (const auto& [name, glyphs] : PUNCTUATION_GLYPHS) {
        if (name == punctuation_class) return glyphs;
    }
    throw KeyError(punctuation_class);
}

namespace {
std::set<char32_t> all_glyphs(std::initializer_list<std::string> classes) {
    std::set<char32_t> out;
    for (const auto& c : classes) {
        const auto& glyphs = punctuation_glyphs(c);
        out.insert(glyphs.begin(), glyphs.end());
    }
    return out;
}
std::map<char32_t, StageDelimiterClass> invert(const std::map<StageDelimiterClass, std::set<char32_t>>& table) {
    std::map<char32_t, StageDelimiterClass> out;
    for (const auto& [cls, glyphs] : table) {
        // emplace would keep the first class of a repeated glyph, but no glyph is listed under two
        // classes.
        for (char32_t g : glyphs) out.emplace(g, cls);
    }
    return out;
}
}  // namespace

// This must stay below PUNCTUATION_GLYPHS, which all_glyphs reads during start-up; OPENER_CLASS
// and CLOSER_CLASS likewise must follow the tables they invert.
const std::set<char32_t> FORMAT_GLYPHS = all_glyphs({"COLON", "PAREN", "BRACKET", "BRACE", "DASH"});
const std::map<StageDelimiterClass, std::set<char32_t>> OPENERS = {
    {"PAREN", {U'\u0028', U'\uFF08'}},
    {"BRACKET", {U'\u005B', U'\uFF3B', U'\u3010'}},
    {"BRACE", {U'\u007B', U'\uFF5B'}},
};
const std::map<StageDelimiterClass, std::set<char32_t>> CLOSERS = {
    {"PAREN", {U'\u0029', U'\uFF09'}},
    {"BRACKET", {U'\u005D', U'\uFF3D', U'\u3011'}},
    {"BRACE", {U'\u007D', U'\uFF5D'}},
};
const std::set<char32_t> WRAPPER_GLYPHS = all_glyphs({"PAREN", "BRACKET", "BRACE"});
const std::map<char32_t, StageDelimiterClass> OPENER_CLASS = invert(OPENERS);
const std::map<char32_t, StageDelimiterClass> CLOSER_CLASS = invert(CLOSERS);
const std::map<PrefixSeparator, std::u32string> SEPARATOR_REPRESENTATIVES = {
    {"COLON", U":"}, {"DASH", U"\u2014"}, {"WHITESPACE", U" "}, {"NONE", U""}};

namespace {
std::int64_t length(std::u32string_view text) { return static_cast<std::int64_t>(text.size()); }

char32_t at(std::u32string_view text, std::int64_t i) {
    // Negative offsets are refused here and offsets past the end by at(), so a bad span throws
    // instead of reading outside the text.
    if (i < 0) throw std::out_of_range("text offset out of range");
    return text.at(static_cast<std::size_t>(i));
}

bool is_colon(char32_t cp) { return cp == U'\u003A' || cp == U'\uFF1A'; }

bool contains(const std::vector<char32_t>& glyphs, char32_t cp) {
    return std::find(glyphs.begin(), glyphs.end(), cp) != glyphs.end();
}

// Only equal ends count as empty, so callers must pass spans whose start does not exceed their
// end.
bool span_empty(const TextSpan& s) { return s.start == s.end; }

bool starts_with_at(const std::u32string& text, std::int64_t pos, std::int64_t end, const std::u32string& part) {
    // The part must fit before end, not merely before the end of the text, so trailing white space
    // that was trimmed off cannot complete a match.
    if (end - pos < length(part)) return false;
    return text.compare(static_cast<std::size_t>(pos), part.size(), part) == 0;
}
}  // namespace

TextSpan trim_horizontal_span(std::u32string_view text, std::int64_t start, std::optional<std::int64_t> end) {
    // The front is trimmed first. Text of only white space moves start up to stop, and the result
    // is an empty span at the end: two spaces give {2, 2}.
    std::int64_t stop = end ? *end : length(text);
    while (start < stop && is_horizontal_whitespace(at(text, start))) ++start;
    while (stop > start && is_horizontal_whitespace(at(text, stop - 1))) --stop;
    return TextSpan{start, stop};
}

std::u32string trim_horizontal_value(const std::u32string& value) {
    return span_text(value, trim_horizontal_span(value));
}

std::u32string span_text(const std::u32string& text, const TextSpan& span) {
    // An empty or reversed span yields empty text, which also keeps a negative length out of
    // substr.
    if (span.end <= span.start) return {};
    return text.substr(static_cast<std::size_t>(span.start), static_cast<std::size_t>(span.end - span.start));
}

std::vector<TextSpan> BracketAwareTextView::source_segments(const TextSpan& span) const {
    if (!(0 <= span.start && span.start <= span.end &&
          span.end <= static_cast<std::int64_t>(source_indexes.size()))) {
        throw std::invalid_argument("matching-view span is out of range");
    }
    std::vector<TextSpan> out;
    if (span.start == span.end) return out;
    // Neighbouring view characters that were also neighbours in the source are merged into one
    // segment. For "AB(x)C" the view is "ABC" with indexes 0, 1, 5, so the span {0, 3} gives {0,
    // 2} and {5, 6}.
    TextSpan current{source_indexes[span.start], source_indexes[span.start] + 1};
    for (std::int64_t i = span.start + 1; i < span.end; ++i) {
        const std::int64_t index = source_indexes[i];
        if (index == current.end) {
            ++current.end;
        } else {
            out.push_back(current);
            current = TextSpan{index, index + 1};
        }
    }
    out.push_back(current);
    return out;
}

// Copies only characters outside all brackets and records where each came from, so text and
// source_indexes have equal length. Unbalanced brackets make the whole line unreadable and give no
// view. "Ann (low [x])" gives the text "Ann " and one annotation span, {4, 13}.
std::optional<BracketAwareTextView> bracket_aware_speaker_view(const std::u32string& text) {
    std::vector<const StageDelimiterClass*> stack;
    std::int64_t annotation_start = 0;
    BracketAwareTextView view;
    for (std::int64_t i = 0; i < length(text); ++i) {
        const char32_t cp = text[i];
        if (auto opener = OPENER_CLASS.find(cp); opener != OPENER_CLASS.end()) {
            // Only the outermost opener sets the start, so nested brackets belong to a single
            // annotation.
            if (stack.empty()) annotation_start = i;
            stack.push_back(&opener->second);
        } else if (auto closer = CLOSER_CLASS.find(cp); closer != CLOSER_CLASS.end()) {
            // Classes are compared, not glyphs: a full-width opener may be closed by an ASCII
            // closer of the same class, while "(a]" fails.
            if (stack.empty() || *stack.back() != closer->second) return std::nullopt;
            stack.pop_back();
            if (stack.empty()) view.annotation_spans.push_back(TextSpan{annotation_start, i + 1});
        } else if (stack.empty()) {
            view.text.push_back(cp);
            view.source_indexes.push_back(i);
        }
    }
    if (!stack.empty()) return std::nullopt;
    return view;
}

std::optional<SpeakerLabelMatch> match_speaker_label(const std::u32string& text) {
    const auto view = bracket_aware_speaker_view(text);
    if (!view) return std::nullopt;
    const TextSpan base_span = trim_horizontal_span(view->text);
    // A line made up only of bracketed text has no label left and does not match.
    if (span_empty(base_span)) return std::nullopt;
    const TextSpan raw_header = trim_horizontal_span(text);
    // The header keeps its brackets and the base label drops them. "A(x)B" has the header "A(x)B",
    // the base label "AB" and the segments {0, 1} and {4, 5}.
    return SpeakerLabelMatch{raw_header, span_text(text, raw_header), span_text(view->text, base_span),
                             view->source_segments(base_span)};
}

std::optional<SpeakerInlineMatch> match_speaker_inline_colon(const std::u32string& text) {
    const auto view = bracket_aware_speaker_view(text);
    if (!view) return std::nullopt;
    const std::u32string& vt = view->text;
    const TextSpan whole = trim_horizontal_span(vt);
    std::int64_t colon = -1;
    // Searching the view skips colons inside brackets. In "Ann (re: x): hi" the view is "Ann :
    // hi", and its colon at 4 maps back to source offset 11.
    for (std::int64_t i = whole.start; i < whole.end; ++i) {
        if (is_colon(vt[i])) {
            colon = i;
            break;
        }
    }
    if (colon < 0) return std::nullopt;
    const TextSpan label_span = trim_horizontal_span(vt, whole.start, colon);
    const TextSpan body_span = trim_horizontal_span(vt, colon + 1, whole.end);
    // Both sides need text outside brackets, so "Ann: (low)" is not a match.
    if (span_empty(label_span) || span_empty(body_span)) return std::nullopt;
    const std::int64_t separator_start = view->source_indexes[colon];
    const TextSpan source_whole = trim_horizontal_span(text);
    // From here spans are taken on the source line, so the header and body spans still cover their
    // annotations, whereas base_label and body_text come from the view. For "Ann: (low) hi" the
    // body span covers "(low) hi" and body_text is "hi".
    const TextSpan raw_header = trim_horizontal_span(text, source_whole.start, separator_start);
    const TextSpan body = trim_horizontal_span(text, separator_start + 1, source_whole.end);
    return SpeakerInlineMatch{raw_header,
                              span_text(text, raw_header),
                              span_text(vt, label_span),
                              view->source_segments(label_span),
                              TextSpan{separator_start, separator_start + 1},
                              body,
                              span_text(vt, body_span)};
}

std::optional<InlineMatch> match_inline_colon(const std::u32string& text) {
    const TextSpan whole = trim_horizontal_span(text);
    if (span_empty(whole)) return std::nullopt;
    std::int64_t colon = -1;
    // This search ignores brackets: the first colon splits the line even inside a pair, so "Ann
    // (re: x): hi" is split at offset 7.
    for (std::int64_t i = whole.start; i < whole.end; ++i) {
        if (is_colon(text[i])) {
            colon = i;
            break;
        }
    }
    if (colon < 0) return std::nullopt;
    const TextSpan label = trim_horizontal_span(text, whole.start, colon);
    const TextSpan body = trim_horizontal_span(text, colon + 1, whole.end);
    if (span_empty(label) || span_empty(body)) return std::nullopt;
    return InlineMatch{label, TextSpan{colon, colon + 1}, body};
}

std::optional<DelimiterMatch> match_whole_delimiter(const std::u32string& text,
                                                    const StageDelimiterClass& punctuation_class) {
    const TextSpan whole = trim_horizontal_span(text);
    // The opener and the closer need one code point each. This test comes before the class lookup,
    // so a shorter line returns no match even for an unknown class.
    if (whole.end - whole.start < 2) return std::nullopt;
    const auto opener_it = OPENERS.find(punctuation_class);
    if (opener_it == OPENERS.end()) throw KeyError(punctuation_class);
    const std::set<char32_t>& openers = opener_it->second;
    const std::set<char32_t>& closers = CLOSERS.at(punctuation_class);
    if (!openers.count(text[whole.start]) || !closers.count(text[whole.end - 1])) return std::nullopt;
    int depth = 0;
    for (std::int64_t i = whole.start; i < whole.end; ++i) {
        const char32_t cp = text[i];
        if (openers.count(cp)) {
            ++depth;
        } else if (closers.count(cp)) {
            --depth;
            // The first opener must be closed by the last character. "(a (b))" passes, but "(a)
            // (b)" returns to depth zero at offset 2 and is refused.
            if (depth == 0 && i != whole.end - 1) return std::nullopt;
        } else if (WRAPPER_GLYPHS.count(cp)) {
            return std::nullopt;
        }
    }
    // Catches lines such as "((a)", whose ends look right but leave an opener unclosed.
    if (depth != 0) return std::nullopt;
    const TextSpan content = trim_horizontal_span(text, whole.start + 1, whole.end - 1);
    if (span_empty(content)) return std::nullopt;
    return DelimiterMatch{whole, content};
}

std::optional<DelimiterMatch> match_custom_delimiter(const std::u32string& text, const std::u32string& opening,
                                                     const std::u32string& closing) {
    const TextSpan whole = trim_horizontal_span(text);
    // At least one code point must remain between the delimiters, which also stops them from
    // sharing characters: "||" does not match an opening and closing "|".
    if (whole.end - whole.start <= length(opening) + length(closing)) return std::nullopt;
    if (!starts_with_at(text, whole.start, whole.end, opening)) return std::nullopt;
    if (!starts_with_at(text, whole.end - length(closing), whole.end, closing)) return std::nullopt;
    // The content is not searched for further delimiters, so with "*" on both sides "*a* b *c*"
    // matches as a whole with the content "a* b *c".
    const TextSpan content =
        trim_horizontal_span(text, whole.start + length(opening), whole.end - length(closing));
    if (span_empty(content)) return std::nullopt;
    return DelimiterMatch{whole, content};
}

std::optional<PrefixMatch> match_prefix(const std::u32string& text, const std::vector<std::u32string>& values,
                                        const PrefixSeparator& separator) {
    const TextSpan whole = trim_horizontal_span(text);
    // Every value is tried, so the result does not depend on the order of the list. With
    // "WHITESPACE" and the values "Act" and "Act One", the line "Act One rain" matches both, and
    // the longer value wins with the content "rain".
    std::optional<PrefixMatch> best;
    for (const auto& value : values) {
        if (!starts_with_at(text, whole.start, whole.end, value)) continue;
        const std::int64_t value_end = whole.start + length(value);
        std::int64_t cursor = value_end;
        TextSpan separator_span{cursor, cursor};
        // With "NONE" the separator is an empty span right after the value, and no word boundary
        // is required: "Act" matches "Actor" with the content "or".
        if (separator != "NONE") {
            while (cursor < whole.end && is_horizontal_whitespace(text[cursor])) ++cursor;
            if (separator == "WHITESPACE") {
                // At least one white-space character must follow the value.
                if (cursor == value_end) continue;
                separator_span = TextSpan{value_end, cursor};
            } else {
                const auto& glyphs = punctuation_glyphs(separator);
                if (cursor >= whole.end || !contains(glyphs, text[cursor])) continue;
                // White space may surround the glyph, but the separator span covers only the
                // glyph.
                separator_span = TextSpan{cursor, cursor + 1};
                ++cursor;
                while (cursor < whole.end && is_horizontal_whitespace(text[cursor])) ++cursor;
            }
        }
        const TextSpan content = trim_horizontal_span(text, cursor, whole.end);
        if (span_empty(content)) continue;
        // Longest value first, then the smaller text.
        if (!best || value.size() > best->value.size() ||
            (value.size() == best->value.size() && value < best->value)) {
            best = PrefixMatch{value, separator_span, content};
        }
    }
    return best;
}

// Tells whether some sample line is accepted by both rules. Samples are built from the values of
// both sides, because a longer value on one side may begin with a shorter one on the other: "A"
// with "NONE" and "AB" with "COLON" meet on "AB:x". An empty list on either side gives false.
bool prefix_domains_overlap(const std::vector<std::u32string>& left_values, const PrefixSeparator& left_separator,
                            const std::vector<std::u32string>& right_values,
                            const PrefixSeparator& right_separator) {
    std::set<std::u32string> probes;
    auto add = [&](const std::vector<std::u32string>& values, const PrefixSeparator& separator) {
        for (const auto& value : values) {
            const auto it = SEPARATOR_REPRESENTATIVES.find(separator);
            if (it == SEPARATOR_REPRESENTATIVES.end()) throw KeyError(separator);
            probes.insert(value + it->second + U"x");
            // The added space reveals overlaps the tight form misses. For "Act" with "COLON" and
            // with "WHITESPACE", only "Act :x" is read by both, the second taking ":x" as its
            // content.
            probes.insert(value + U" " + it->second + U"x");
        }
    };
    add(left_values, left_separator);
    add(right_values, right_separator);
    for (const auto& probe : probes) {
        if (match_prefix(probe, left_values, left_separator) && match_prefix(probe, right_values, right_separator)) {
            return true;
        }
    }
    return false;
}

namespace {
// The numbers count up from S_SPAN, so inserting a name in the middle changes the salts after it.
enum Salt : std::size_t { S_SPAN = 0x53101, S_INLINE, S_DELIM, S_PREFIX, S_VIEW, S_LABEL, S_SPEAKER_INLINE };
}
// Each overload passes on the same fields that its type's defaulted operator== compares, so equal
// values supply equal input to the hash.
std::size_t hash_value(const TextSpan& v) { return hash_fields(S_SPAN, v.start, v.end); }
std::size_t hash_value(const InlineMatch& v) { return hash_fields(S_INLINE, v.label, v.separator, v.body); }
std::size_t hash_value(const DelimiterMatch& v) { return hash_fields(S_DELIM, v.wrapper, v.content); }
std::size_t hash_value(const PrefixMatch& v) { return hash_fields(S_PREFIX, v.value, v.separator, v.content); }
std::size_t hash_value(const BracketAwareTextView& v) {
    return hash_fields(S_VIEW, v.text, v.source_indexes, v.annotation_spans);
}
std::size_t hash_value(const SpeakerLabelMatch& v) {
    return hash_fields(S_LABEL, v.raw_header, v.raw_header_text, v.base_label, v.base_segments);
}
std::size_t hash_value(const SpeakerInlineMatch& v) {
    return hash_fields(S_SPEAKER_INLINE, v.raw_header, v.raw_header_text, v.base_label, v.base_segments,
                       v.separator, v.body, v.body_text);
}

}  // namespace leafmill
