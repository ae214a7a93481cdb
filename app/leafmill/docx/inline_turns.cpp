/*
 * Splits paragraph text at line feeds, tests each line for a label and colon, and moves the spans
 * of accepted matches from line to paragraph coordinates. turn_span is a separate helper that
 * trims a range in those same coordinates.
 */
#include "app/leafmill/docx/inline_turns.h"

#include "app/leafmill/text.h"

#include <algorithm>

namespace leafmill::docx {

namespace {

constexpr std::u32string_view TURN_TERMINALS = U".!?;\u3002\uFF01\uFF1F\uFF1B";

TextSpan shifted(const TextSpan& span, std::int64_t by) { return {span.start + by, span.end + by}; }

// 1 to 40 code points, a letter, no terminal mark at the end.
bool turn_label_acceptable(std::u32string_view label) {
    // The empty check must come first, because back() below needs at least one character.
    if (label.empty() || label.size() > 40) return false;
    if (std::none_of(label.begin(), label.end(), [](char32_t c) { return text::is_letter(c); })) return false;
    return TURN_TERMINALS.find(label.back()) == std::u32string_view::npos;
}

}  // namespace

std::vector<InlineTurnMarker> inline_turn_markers(const IRParagraph& paragraph) {
    std::vector<InlineTurnMarker> markers;
    if (paragraph.numbering) return markers;
    const std::u32string text = text::to_u32(paragraph.text);
    std::int64_t offset = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t feed = text.find(U'\n', from);
        const std::size_t to = feed == std::u32string::npos ? text.size() : feed;
        const std::u32string line = text.substr(from, to - from);
        auto match = match_speaker_inline_colon(line);
        if (match && turn_label_acceptable(match->base_label) && !match->body_text.starts_with(U"//")) {
            // Spans come back relative to the line. In "A: x\nB: y" the second line starts at 5,
            // so a position of 0 in it becomes 5.
            match->raw_header = shifted(match->raw_header, offset);
            for (auto& segment : match->base_segments) segment = shifted(segment, offset);
            match->separator = shifted(match->separator, offset);
            match->body = shifted(match->body, offset);
            markers.push_back(InlineTurnMarker{offset, std::move(*match)});
        }
        // The extra 1 stands for the line feed, which is not part of the line.
        offset += static_cast<std::int64_t>(line.size()) + 1;
        if (feed == std::u32string::npos) break;
        from = feed + 1;
    }
    return markers;
}

TextSpan turn_span(std::u32string_view text, std::int64_t start, std::int64_t end) {
    const auto trimmed = [&](std::int64_t i) {
        // at() throws std::out_of_range when the given range leaves the text.
        const char32_t c = text.at(static_cast<std::size_t>(i));
        return c == U'\n' || is_horizontal_whitespace(c);
    };
    while (start < end && trimmed(start)) ++start;
    while (end > start && trimmed(end - 1)) --end;
    return {start, end};
}

std::size_t hash_value(const InlineTurnMarker& m) { return hash_fields(0x4954ULL, m.line_start, m.match); }

}  // namespace leafmill::docx
