/*
 * Decides whether a passage of text satisfies a styling rule, and finds the speaker headers that
 * open it or sit inside it. rule_matches routes a rule to the test for its kind, while the header
 * finders return Header records whose offsets index the text they were given. The finders build a
 * bracket-aware view, pick the base label in it and use its source indexes to carry positions back
 * to that text. A single line is often viewed by itself, so its offsets must be shifted by the
 * line's start before they are returned. No state survives a call.
 */
#include "app/leafmill/v11/matching.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/unicode.h"

#include <algorithm>
#include <set>

namespace leafmill::v11 {

namespace {

using i64 = std::int64_t;

i64 len(std::u32string_view s) { return static_cast<i64>(s.size()); }

// True for an empty string as well, so callers can use it to ask whether any body is left.
bool blank(std::u32string_view s) {
    return std::all_of(s.begin(), s.end(), [](char32_t c) { return is_hws(c); });
}

bool starts_with(std::u32string_view s, std::u32string_view part) {
    return s.size() >= part.size() && s.compare(0, part.size(), part) == 0;
}

bool ends_with(std::u32string_view s, std::u32string_view part) {
    return s.size() >= part.size() && s.compare(s.size() - part.size(), part.size(), part) == 0;
}

bool has_letter(std::u32string_view s) {
    return std::any_of(s.begin(), s.end(), [](char32_t c) { return letter(c); });
}

// An empty or reversed range gives an empty string. The start must not lie past the end of the
// text, since substr throws there.
std::u32string slice(std::u32string_view s, i64 start, i64 end) {
    if (end <= start) return {};
    return std::u32string(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

bool is_colon(char32_t c) { return COLON.count(c) > 0; }

}  // namespace

// Tries the values in turn on the trimmed text; a value that fails any step gives way to the next.
// A match needs the value, its separator and then something visible, so with COLON the value
// "NOTE" accepts "NOTE: x" but not "NOTE:".
bool prefix_matches(std::u32string_view text, const std::vector<std::string>& values, const std::string& separator) {
    const std::u32string u = trim_hws(text);
    for (const auto& value_utf8 : values) {
        const std::u32string value = leafmill::text::to_u32(value_utf8);
        if (!starts_with(u, value)) continue;
        std::size_t p = value.size();
        if (separator == "NONE") {
            // A value ending in a letter or number is only the start of a longer word
            // when the text runs straight on with one; CJK needs no word breaks.
            if (p < u.size() && !value.empty()) {
                // With the value "Scene", the text "Scenery" is turned down here because "e" and
                // "r" are both non-CJK letters, while "Scene 2" goes on.
                const char32_t last = value.back();
                const char32_t next = u[p];
                if (letter_or_number(last) && letter_or_number(next) && !cjk(last) && !cjk(next)) continue;
            }
        } else if (separator == "WHITESPACE") {
            // At least one horizontal space must follow the value directly.
            if (p == u.size() || !is_hws(u[p])) continue;
            while (p < u.size() && is_hws(u[p])) ++p;
        } else if (separator == "DASH" || separator == "COLON") {
            while (p < u.size() && is_hws(u[p])) ++p;
            // Spaces before the glyph are optional, and exactly one glyph is consumed. A second
            // one counts as body text.
            const std::set<char32_t>& glyphs = separator == "COLON" ? COLON : DASH;
            if (p == u.size() || !glyphs.count(u[p])) continue;
            ++p;
        } else {
            // An unknown separator name matches nothing.
            continue;
        }
        if (!blank(std::u32string_view(u).substr(p))) return true;
    }
    return false;
}

// Matches text enclosed by the two literal strings with something visible between them. An empty
// opening or closing never matches.
bool custom_delimiter_matches(std::u32string_view text, std::string_view opening_utf8, std::string_view closing_utf8) {
    const std::u32string u = trim_hws(text);
    const std::u32string opening = leafmill::text::to_u32(opening_utf8);
    const std::u32string closing = leafmill::text::to_u32(closing_utf8);
    // The strict size test keeps the opening and closing from sharing characters: with "**" on
    // both sides, "***" has 3 code points against a required minimum of 5.
    if (opening.empty() || closing.empty() || u.size() <= opening.size() + closing.size()) return false;
    if (!starts_with(u, opening) || !ends_with(u, closing)) return false;
    return !blank(std::u32string_view(u).substr(opening.size(), u.size() - opening.size() - closing.size()));
}

// Accepts text wrapped as a whole in one bracket pair of an allowed class, or else in one of the
// custom pairs. Failing the bracket test does not end the search; the custom pairs are still
// tried.
bool delimiter_matches(std::u32string_view text, const std::vector<DelimiterClass>& classes,
                       const std::vector<DelimiterPair>& custom) {
    const std::u32string u = trim_hws(text);
    const std::size_t n = u.size();
    // Three code points are the least that can hold two brackets and some content.
    if (n >= 3) {
        const auto open = OPEN_CLASS.find(u.front());
        const auto close = CLOSE_CLASS.find(u.back());
        if (open != OPEN_CLASS.end() && std::find(classes.begin(), classes.end(), open->second) != classes.end() &&
            close != CLOSE_CLASS.end() && close->second == open->second) {
            const std::string& cls = open->second;
            int depth = 0;
            bool balanced = true;
            // Depth may return to zero only at the last character, which proves that the first and
            // last brackets belong together. "(a(b)c)" passes, while "(a)(b)" reaches zero at
            // index 2 of 6 characters and fails.
            for (std::size_t i = 0; i < n && balanced; ++i) {
                const char32_t c = u[i];
                if (!BRACKETS.count(c)) continue;
                if (const auto o = OPEN_CLASS.find(c); o != OPEN_CLASS.end() && o->second == cls) {
                    ++depth;
                } else if (const auto k = CLOSE_CLASS.find(c); k != CLOSE_CLASS.end() && k->second == cls) {
                    --depth;
                } else {
                    // A bracket of another class anywhere inside rejects the text, even if it is
                    // itself properly paired.
                    balanced = false;
                    break;
                }
                if (depth < 0 || (depth == 0 && i != n - 1)) balanced = false;
            }
            if (balanced && depth == 0 && !blank(std::u32string_view(u).substr(1, n - 2))) return true;
        }
    }
    for (const auto& pair : custom) {
        if (custom_delimiter_matches(text, pair.open, pair.close)) return true;
    }
    return false;
}

// Any name other than "bold" or "italic" reads the underline state.
std::optional<bool> FormatState::state_for(std::string_view name) const {
    if (name == "bold") return bold;
    if (name == "italic") return italic;
    return underline;
}

// Prefix and delimiter rules look at the text alone; word-style and style rules depend on the
// facts supplied with it. A missing paragraph style id fails a word-style rule.
bool rule_matches(const Rule& rule, std::u32string_view text, const RuleFacts& facts) {
    if (const auto* prefix = std::get_if<Prefix>(&rule)) return prefix_matches(text, prefix->values, prefix->separator);
    if (const auto* delimiter = std::get_if<Delimiter>(&rule)) {
        return delimiter_matches(text, delimiter->delimiters, delimiter->custom_delimiters);
    }
    if (const auto* word = std::get_if<WordStyle>(&rule)) {
        return facts.paragraph_style_id &&
               std::find(word->style_ids.begin(), word->style_ids.end(), *facts.paragraph_style_id) !=
                   word->style_ids.end();
    }
    const auto* style = std::get_if<StyleRule>(&rule);
    if (!style) return false;
    // A PDF style settles the answer for the whole text, and per-character formatting is then not
    // consulted. Comparing the optional with true makes an unset state fail like false.
    if (facts.pdf_style) return facts.pdf_style->state_for(style->style) == true;
    bool any = false;
    for (char32_t c : text) any = any || !WHITE_SPACE.count(c);
    // Formatting must hold one entry per code point, or indexes into the two would not correspond.
    // Text with only white space has nothing to judge and fails.
    if (!any || facts.formatting.size() != text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // White space is exempt, so an unstyled gap between two bold words does not break a bold
        // match.
        if (WHITE_SPACE.count(text[i])) continue;
        if (facts.formatting[i].state_for(style->style) != true) return false;
    }
    return true;
}

std::pair<i64, i64> _trim_range(std::u32string_view text, i64 start, i64 end) {
    const TextSpan span = trim_horizontal_span(text, start, end);
    return {span.start, span.end};
}

// Turns the source range [start, end) into the label text the view shows for it, plus the source
// segments behind that text. Returns an empty pair when the view has nothing there or only
// horizontal space.
std::pair<std::u32string, std::vector<TextSpan>> _base(const BracketAwareTextView& view, i64 start, i64 end) {
    const auto& idx = view.source_indexes;
    // Binary search relies on source_indexes being in ascending order. With indexes {0, 1, 7} and
    // the range [1, 7), first is position 1 and last is position 2, so one view character is
    // taken.
    const auto first = std::lower_bound(idx.begin(), idx.end(), start);
    const auto last = std::lower_bound(first, idx.end(), end);
    if (first == last) return {};
    const auto [low, high] = _trim_range(view.text, first - idx.begin(), last - idx.begin());
    if (low == high) return {};
    return {slice(view.text, low, high), view.source_segments(TextSpan{low, high})};
}

// Reads "label: body" from [start, end) of the text. The first colon the view shows splits the
// two. The observed label is cut from the source, whereas the base comes from the view, so they
// may differ where the view leaves characters out.
std::optional<Header> _inline(std::u32string_view text, i64 start, i64 end, bool next_marker) {
    const auto view = bracket_aware_speaker_view(slice(text, start, end));
    if (!view) return std::nullopt;
    const std::u32string& vt = view->text;
    const auto colon_it = std::find_if(vt.begin(), vt.end(), is_colon);
    if (colon_it == vt.end()) return std::nullopt;
    const i64 colon_index = colon_it - vt.begin();
    // The view was built from the slice, so its source indexes count from the slice's beginning;
    // adding start makes them offsets into the whole text.
    const i64 colon_offset = start + view->source_indexes[static_cast<std::size_t>(colon_index)];
    const auto [label_start, label_end] = _trim_range(text, start, colon_offset);
    const auto [base_start, base_end] = _trim_range(vt, 0, colon_index);
    const std::u32string base = slice(vt, base_start, base_end);
    const std::u32string body = trim_hws(std::u32string_view(vt).substr(static_cast<std::size_t>(colon_index + 1)));
    if (base.empty() || base.find(U'\n') != std::u32string::npos || !has_letter(base) || body.empty() ||
        starts_with(body, U"//")) {
        return std::nullopt;
    }
    // When every line is a candidate, ordinary prose with a colon is a real risk, so long labels
    // and labels ending in a terminal mark are refused.
    if (next_marker && (base.size() > 40 || TERMINAL_MARKS.count(base.back()))) return std::nullopt;
    i64 body_start = colon_offset + 1;
    while (body_start < end && is_hws(text[static_cast<std::size_t>(body_start)])) ++body_start;
    // These segments are also relative to the slice: with start 10, {0, 3} becomes {10, 13}.
    std::vector<TextSpan> segments = view->source_segments(TextSpan{base_start, base_end});
    for (auto& s : segments) s = TextSpan{s.start + start, s.end + start};
    return Header{slice(text, label_start, label_end), base, label_start, label_end, body_start, std::move(segments)};
}

namespace {
// Lines split at U+000A only; empty pieces count. Pairs of (offset, length).
std::vector<std::pair<i64, i64>> lines_of(std::u32string_view text) {
    std::vector<std::pair<i64, i64>> out;
    i64 offset = 0;
    for (;;) {
        const auto brk = text.find(U'\n', static_cast<std::size_t>(offset));
        // The piece after the last newline is always added, even when empty: "a\n" gives (0, 1)
        // and (2, 0), and empty text gives (0, 0).
        if (brk == std::u32string_view::npos) {
            out.emplace_back(offset, len(text) - offset);
            return out;
        }
        out.emplace_back(offset, static_cast<i64>(brk) - offset);
        offset = static_cast<i64>(brk) + 1;
    }
}

// Moves the label range and base segments but leaves body_start as it was; the caller has to set
// that in the coordinates of the full text.
Header shifted(Header h, i64 offset) {
    h.start += offset;
    h.end += offset;
    for (auto& s : h.base_segments) s = TextSpan{s.start + offset, s.end + offset};
    return h;
}
}  // namespace

std::vector<Header> inline_headers(std::u32string_view text, const Continuation& continuation, bool numbered) {
    std::vector<Header> out;
    // Outside "next_marker" the text is taken as one unit with at most one header, whose body may
    // run over several lines. The numbered flag has no effect on this path.
    if (continuation != "next_marker") {
        if (auto h = _inline(text, 0, len(text), false)) out.push_back(std::move(*h));
        return out;
    }
    if (numbered) return out;
    for (const auto& [offset, length] : lines_of(text)) {
        if (auto h = _inline(text, offset, offset + length, true)) out.push_back(std::move(*h));
    }
    return out;
}

// Treats the entire trimmed text as a label whose body lies elsewhere, hence no body_start. It
// sets no limit on length, case or punctuation; line_head adds those for its own use.
std::optional<Header> separate_header(std::u32string_view text) {
    const auto view = bracket_aware_speaker_view(std::u32string(text));
    if (!view) return std::nullopt;
    const auto [start, end] = _trim_range(text, 0, len(text));
    auto [base, segments] = _base(*view, start, end);
    if (base.empty() || base.find(U'\n') != std::u32string::npos) return std::nullopt;
    // A base made up of white space and U+FEFF alone would be an invisible label.
    if (std::all_of(base.begin(), base.end(), [](char32_t c) { return WHITE_SPACE.count(c) || c == U'\uFEFF'; })) {
        return std::nullopt;
    }
    return Header{slice(text, start, end), std::move(base), start, end, std::nullopt, std::move(segments)};
}

// Accepts a one-line text that is a label followed by a colon and nothing more. The header's range
// stops before the colon, so "ANNA:" yields 0 to 4.
std::optional<Header> separate_colon_header(std::u32string_view text) {
    const auto view = bracket_aware_speaker_view(std::u32string(text));
    if (!view) return std::nullopt;
    if (std::any_of(text.begin(), text.end(), [](char32_t c) { return LINE_TERMINATORS.count(c) > 0; })) {
        return std::nullopt;
    }
    const auto colon_it = std::find_if(view->text.begin(), view->text.end(), is_colon);
    if (colon_it == view->text.end()) return std::nullopt;
    const i64 offset = view->source_indexes[static_cast<std::size_t>(colon_it - view->text.begin())];
    // Checks the source rather than the view, so anything after the colon other than horizontal
    // space rejects the text, even if the view leaves it out.
    if (!trim_hws(text.substr(static_cast<std::size_t>(offset + 1))).empty()) return std::nullopt;
    const auto [start, end] = _trim_range(text, 0, offset);
    auto [base, segments] = _base(*view, start, end);
    if (base.empty() || base.size() > 40 || !has_letter(base) || TERMINAL_MARKS.count(base.back())) {
        return std::nullopt;
    }
    return Header{slice(text, start, end), std::move(base), start, end, std::nullopt, std::move(segments)};
}

// Takes the first non-blank line as a label without a colon. With no punctuation to rely on, it
// demands a short line holding a letter but no lowercase, colon or slash; scripts without case can
// pass.
std::optional<Header> line_head(std::u32string_view text, bool numbered) {
    if (numbered) return std::nullopt;
    const auto lines = lines_of(text);
    const auto head_line = std::find_if(lines.begin(), lines.end(), [&](const auto& line) {
        return !trim_hws(text.substr(static_cast<std::size_t>(line.first), static_cast<std::size_t>(line.second))).empty();
    });
    if (head_line == lines.end()) return std::nullopt;
    const auto [offset, length] = *head_line;
    const auto head = separate_header(text.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
    if (!head) return std::nullopt;
    const std::u32string& base = head->base;
    if (base.empty() || base.size() > 40 || !has_letter(base)) return std::nullopt;
    for (char32_t c : base) {
        if (leafmill::text::is_lowercase(c) || is_colon(c) || c == U'/') return std::nullopt;
    }
    if (TERMINAL_MARKS.count(base.back())) return std::nullopt;
    // The edge is the line's newline or the end of the text. "ANNA\nHello" has edge 4 and
    // body_start 5; "ANNA" alone is a header without a body; "ANNA\n" is refused because nothing
    // follows the break.
    const i64 edge = offset + length;
    const bool embedded = edge < len(text);
    if (embedded && blank(text.substr(static_cast<std::size_t>(edge + 1)))) return std::nullopt;
    Header out = shifted(*head, offset);
    out.body_start = embedded ? std::optional<i64>(edge + 1) : std::nullopt;
    out.embedded = embedded;
    return out;
}

// _role_head tries boundaries in this order, whatever order a role name lists them in, and the
// first one that fits is recorded in the header.
const std::vector<Boundary> BOUNDARY_MATCH_ORDER = {"colon", "annotation", "line_end", "format_change",
                                                    "case_change"};

namespace {

// Finds only an annotation that begins exactly at the position. The pointer refers into the view
// and is valid no longer than the view's spans.
const TextSpan* annotation_at(const BracketAwareTextView& view, i64 position) {
    for (const auto& span : view.annotation_spans) {
        if (span.start == position) return &span;
    }
    return nullptr;
}

i64 skip_hws(std::u32string_view text, i64 position, i64 limit) {
    while (position < limit && is_hws(text[static_cast<std::size_t>(position)])) ++position;
    return position;
}

// Finds where the body starts when the label fills its line: the first line below with a visible
// character, past its leading spaces. For "ANNA\n\n  Hi" with line_end 4 the result is 8. If
// nothing visible follows, it is the text's length.
i64 line_end_body_start(std::u32string_view text, i64 line_end) {
    const i64 total = len(text);
    i64 body = std::min(line_end + 1, total);
    // The line list is built once from the first value of body, so the changes to body inside the
    // loop do not affect it. Each blank line moves body on by its length plus the newline, capped
    // at the text's end.
    for (const auto& [offset, length] : lines_of(text.substr(static_cast<std::size_t>(body)))) {
        const auto line = text.substr(static_cast<std::size_t>(body), static_cast<std::size_t>(length));
        if (std::any_of(line.begin(), line.end(), [](char32_t c) { return !WHITE_SPACE.count(c); })) {
            return skip_hws(text, body, total);
        }
        body = std::min(body + length + 1, total);
    }
    return total;
}

// Characters whose lower and upper forms are the same, such as digits and CJK, have no case and
// are ignored by the caller.
bool cased(char32_t c) {
    const std::u32string one(1, c);
    return leafmill::text::to_lower(one) != leafmill::text::to_upper(one);
}

// True when every cased character of the label is uppercase and the next word contains a lowercase
// letter. "ANNA Hello" qualifies through the "e"; "ANNA HELLO there" does not, as only the word
// right after the label is read.
bool case_changes(std::u32string_view text, std::u32string_view label, i64 following, i64 line_end) {
    bool any_cased = false;
    for (char32_t c : label) {
        if (!cased(c)) continue;
        any_cased = true;
        if (!leafmill::text::is_uppercase(c)) return false;
    }
    if (!any_cased) return false;
    for (i64 i = following; i < line_end && !WHITE_SPACE.count(text[static_cast<std::size_t>(i)]); ++i) {
        if (leafmill::text::is_lowercase(text[static_cast<std::size_t>(i)])) return true;
    }
    return false;
}

// True when the label has one uniform bold and italic state and the character at following differs
// in either. Underline is not compared. The caller must ensure one formatting entry per code point
// and a following position inside the text.
bool format_changes(std::u32string_view text, const std::vector<FormatState>& formatting, i64 label_anchor,
                    i64 label_end, i64 following) {
    std::set<std::pair<std::optional<bool>, std::optional<bool>>> states;
    for (i64 i = label_anchor; i < label_end; ++i) {
        if (WHITE_SPACE.count(text[static_cast<std::size_t>(i)])) continue;
        const auto& f = formatting[static_cast<std::size_t>(i)];
        states.emplace(f.bold, f.italic);
    }
    if (states.size() != 1) return false;
    const auto& [bold, italic] = *states.begin();
    // An unknown state cannot prove a change.
    if (!bold || !italic) return false;
    const FormatState& after = formatting[static_cast<std::size_t>(following)];
    return after.known() && (after.bold != bold || after.italic != italic);
}

}  // namespace

// Looks for one of the role names at the anchor and for a boundary that separates it from its
// body. The view's indexes and annotation spans must already be offsets into the full text.
// Returns the first label and boundary that fit.
std::optional<Header> _role_head(std::u32string_view text, i64 anchor, i64 line_end, bool line_start,
                                 const std::vector<RoleName>& names, const BracketAwareTextView& view,
                                 const std::vector<FormatState>& formatting) {
    i64 label_anchor = anchor;
    bool leading_annotations = false;
    // Annotations before the name are stepped over for matching, yet the header still starts at
    // the anchor and so includes them.
    while (const TextSpan* span = annotation_at(view, label_anchor)) {
        leading_annotations = true;
        label_anchor = skip_hws(text, span->end, line_end);
    }
    std::vector<std::pair<std::u32string, const RoleName*>> ordered;
    for (const auto& name : names) ordered.emplace_back(leafmill::text::to_u32(name.label), &name);
    // Longer labels go first so that "ANNA MARIA" is not cut short by "ANNA". Equal labels keep
    // the order of the names list.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        if (a.first.size() != b.first.size()) return a.first.size() > b.first.size();
        return a.first < b.first;
    });
    for (const auto& [label, name] : ordered) {
        // Keeps a label from running over the line's end and into the next line.
        if (label_anchor + len(label) > line_end) continue;
        if (text.compare(static_cast<std::size_t>(label_anchor), label.size(), label) != 0) continue;
        const i64 label_end = label_anchor + len(label);
        i64 header_end = label_end;
        bool annotations = leading_annotations;
        i64 following = skip_hws(text, header_end, line_end);
        // Annotations after the name extend the header, but trailing spaces do not: header_end
        // stops at the last annotation while following moves on to the next visible character.
        while (const TextSpan* span = annotation_at(view, following)) {
            annotations = true;
            header_end = span->end;
            following = skip_hws(text, header_end, line_end);
        }
        // A letter or number directly after the label suggests a longer word, so only a change of
        // format can still mark the boundary there.
        const bool glued = label_end < line_end && letter_or_number(text[static_cast<std::size_t>(label_end)]);
        const bool has_following = following < line_end;
        for (const auto& boundary : BOUNDARY_MATCH_ORDER) {
            if (std::find(name->boundaries.begin(), name->boundaries.end(), boundary) == name->boundaries.end()) continue;
            // These two boundaries are weak evidence in mid-line, so they count only for the
            // line's first anchor.
            if (!line_start && (boundary == "case_change" || boundary == "line_end")) continue;
            if (glued && boundary != "format_change") continue;
            std::optional<i64> body_start;
            if (boundary == "colon") {
                // In "ANNA: Hi" following is 4, the colon, and body_start becomes 6.
                if (has_following && is_colon(text[static_cast<std::size_t>(following)])) {
                    body_start = skip_hws(text, following + 1, line_end);
                }
            } else if (boundary == "annotation") {
                if (annotations && has_following && !is_colon(text[static_cast<std::size_t>(following)])) {
                    body_start = following;
                }
            } else if (boundary == "line_end") {
                if (following == line_end) body_start = line_end_body_start(text, line_end);
            } else if (boundary == "case_change") {
                if (!annotations && has_following && case_changes(text, label, following, line_end)) {
                    body_start = following;
                }
            } else if (boundary == "format_change") {
                if (!annotations && has_following && formatting.size() == text.size() &&
                    format_changes(text, formatting, label_anchor, label_end, following)) {
                    body_start = following;
                }
            }
            // A boundary that does not fit leads on to the next one, and after the last to the
            // next shorter or later label.
            if (!body_start) continue;
            auto [base, segments] = _base(view, anchor, header_end);
            return Header{slice(text, anchor, header_end), std::move(base), anchor, header_end, body_start,
                          std::move(segments), boundary, false};
        }
    }
    return std::nullopt;
}

// Searches each line for role names and returns the headers in text order without overlaps.
// Numbered text yields none.
std::vector<Header> role_name_heads(std::u32string_view text, const std::vector<RoleName>& names, bool numbered,
                                    const std::vector<FormatState>& formatting) {
    std::vector<Header> out;
    if (numbered) return out;
    for (const auto& [line_offset, length] : lines_of(text)) {
        const auto local_view = bracket_aware_speaker_view(slice(text, line_offset, line_offset + length));
        if (!local_view) continue;
        BracketAwareTextView view{local_view->text, local_view->source_indexes, local_view->annotation_spans};
        // The view was made from one line, so its indexes and spans are moved to full-text offsets
        // before _role_head compares them with anchors. The view's own text stays as it is, since
        // it is addressed by view position.
        for (auto& i : view.source_indexes) i += line_offset;
        for (auto& s : view.annotation_spans) s = TextSpan{s.start + line_offset, s.end + line_offset};
        const i64 line_end = line_offset + length;
        const i64 first = skip_hws(text, line_offset, line_end);
        std::set<i64> anchors;
        if (first < line_end) anchors.insert(first);
        std::optional<bool> previous_script;
        // A new speaker may also begin where the script switches between CJK and other letters:
        // "ANNA 你好" gets anchors 0 and 5. Non-letters are skipped without resetting the script,
        // and characters outside the view create no anchor.
        for (const i64 index : view.source_indexes) {
            const char32_t c = text[static_cast<std::size_t>(index)];
            if (!letter(c)) continue;
            const bool script = cjk(c);
            if (previous_script && *previous_script != script) anchors.insert(index);
            previous_script = script;
        }
        i64 covered_until = line_offset;
        for (const i64 anchor : anchors) {
            // The set yields anchors in ascending order, so comparing with the end of the last
            // header is enough to skip those that fall inside it.
            if (anchor < covered_until) continue;
            if (auto h = _role_head(text, anchor, line_end, anchor == first, names, view, formatting)) {
                covered_until = h->end;
                out.push_back(std::move(*h));
            }
        }
    }
    return out;
}

// Any field hashed here must also take part in equality, or equal values could get different
// hashes.
std::size_t hash_value(const FormatState& v) { return hash_fields(0x54108, v.bold, v.italic, v.underline); }
std::size_t hash_value(const RuleFacts& v) {
    return hash_fields(0x54109, v.paragraph_style_id, v.formatting, v.pdf_style);
}
std::size_t hash_value(const Header& v) {
    return hash_fields(0x5410A, v.observed_label, v.base, v.start, v.end, v.body_start, v.base_segments, v.boundary,
                       v.embedded);
}

}  // namespace leafmill::v11
