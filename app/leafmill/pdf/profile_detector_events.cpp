/*
 * Turns recognition units into events, each pairing a label with its body, for two layouts. The
 * inline reader takes both from one unit split at a colon; the separate reader takes a label alone
 * on its unit and gathers the body along the `following` links. The separate reader passes over
 * any unit that the inline pattern matches, so no unit opens an event in both. Both refuse a label
 * that is too long or lies in the band at a page edge.
 */
#include <map>
#include <set>

#include "app/leafmill/pdf/profile_detector.h"
#include "app/leafmill/text.h"

namespace leafmill::pdf {

namespace {

bool ascii_or_wide_digit(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'\uff10' && c <= U'\uff19'); }
bool colon(char32_t c) { return c == U':' || c == U'\uff1a'; }
bool pattern_space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\u00a0' || c == U'\u3000'; }
bool dash(char32_t c) { return c == U'-' || c == U'\u2013' || c == U'\u2014'; }

// Two digits at `at`.
bool two_digits(std::u32string_view text, std::size_t at) {
    return at + 1 < text.size() && ascii_or_wide_digit(text[at]) && ascii_or_wide_digit(text[at + 1]);
}

}  // namespace

// Counts non-white code points, so the line feeds that join a body add nothing: "ab c" and "d" on
// two lines give 4.
std::int64_t _length(std::u32string_view text) {
    std::int64_t n = 0;
    for (char32_t c : text)
        if (!text::is_whitespace(c)) ++n;
    return n;
}

bool _single_line(std::u32string_view text) {
    return !text.empty() && text.find(U'\n') == std::u32string_view::npos &&
           text.find(U'\r') == std::u32string_view::npos;
}

// A page from 0 to 800 with a fraction of 0.075 has bands of 60, so a unit must lie strictly
// between 60 and 740.
bool _inside_page(const PdfRecognitionUnit& unit, const PdfDocumentIRV4& document, const PdfHeuristicPolicy& policy) {
    const BBox& page = document.pages.at(static_cast<std::size_t>(unit.page_index))->bbox;
    const double margin = (page.y1 - page.y0) * policy.page_edge_fraction;
    return unit.bbox.y0 > page.y0 + margin && unit.bbox.y1 < page.y1 - margin;
}

bool _body_support(std::u32string_view label, std::u32string_view body, const PdfHeuristicPolicy& policy) {
    if (!_single_line(body)) return false;
    const std::int64_t length = _length(body);
    // Both limits must hold: a label of length 4 needs 16 from the fixed minimum, as 3.0 * 4 is
    // only 12, while a label of length 8 needs 24.
    return length >= policy.min_body_codepoints &&
           static_cast<double>(length) >= policy.min_body_label_ratio * static_cast<double>(_length(label));
}

bool _timestamp(std::u32string_view text) {
    std::size_t i = 0;
    while (i < text.size() && pattern_space(text[i])) ++i;
    // One or two digits; the colon must follow directly, so try both widths.
    for (std::size_t width : {std::size_t{2}, std::size_t{1}}) {
        bool digits = i + width <= text.size();
        for (std::size_t k = 0; digits && k < width; ++k) digits = ascii_or_wide_digit(text[i + k]);
        const std::size_t at = i + width;
        // "9:30" and "12:30 start" match. "123:45" does not, because neither width ends at the
        // colon, and "1:2" lacks the second digit. Whatever follows the two digits is ignored.
        if (digits && at < text.size() && colon(text[at]) && two_digits(text, at + 1)) return true;
    }
    return false;
}

bool _unsupported_boundary(std::u32string_view text, const PdfHeuristicPolicy& policy) {
    // The shortest label group: the first full stop after which the rest
    // matches. The group may not hold CR, LF or a colon.
    for (std::size_t stop = 1; stop < text.size(); ++stop) {
        // As `stop` moves one code point at a time, this covers everything before it, so a colon
        // or line break ends the search for good.
        const char32_t before = text[stop - 1];
        if (before == U'\r' || before == U'\n' || colon(before)) return false;
        if (text[stop] != U'.') continue;
        std::size_t i = stop + 1;
        while (i < text.size() && pattern_space(text[i])) ++i;
        if (i >= text.size() || !dash(text[i])) continue;
        ++i;
        while (i < text.size() && pattern_space(text[i])) ++i;
        if (i >= text.size() || text::is_whitespace(text[i])) continue;
        // "Dr. Ann. - Hi" passes over the stop at 2, which no dash follows, and matches at 7. A
        // label over the limit is final here, since later stops only make it longer.
        return static_cast<std::int64_t>(stop) <= policy.max_label_codepoints;
    }
    return false;
}

std::vector<Event> _inline_events(const std::vector<PdfRecognitionUnit>& units, const PdfDocumentIRV4& document,
                                   const PdfHeuristicPolicy& policy) {
    std::vector<Event> events;
    for (const auto& unit : units) {
        const std::u32string& text = unit.matching_text;
        if (!_single_line(text) || !_inside_page(unit, document, policy) || _timestamp(text)) continue;
        const auto match = match_speaker_inline_colon(text);
        if (!match || static_cast<std::int64_t>(match->base_label.size()) > policy.max_label_codepoints) continue;
        const auto start = static_cast<std::size_t>(match->body.start);
        const auto end = static_cast<std::size_t>(match->body.end);
        // A body range outside the text becomes empty and is dropped by the next check; substr
        // would throw on a start past the end.
        std::u32string body = start <= end && end <= text.size() ? text.substr(start, end - start) : std::u32string();
        if (!_single_line(body) || _length(body) == 0) continue;
        events.push_back({unit, match->base_label, std::move(body), {unit.index}, unit.bbox.x0,
                          unit.bbox.y1 - unit.bbox.y0});
    }
    return events;
}

std::vector<Event> _separate_events(const std::vector<PdfRecognitionUnit>& units, const PdfDocumentIRV4& document,
                                     const PdfHeuristicPolicy& policy) {
    std::vector<std::pair<std::int64_t, std::u32string>> candidates;
    std::map<std::u32string, std::int64_t> counts;
    for (const auto& unit : units) {
        const std::u32string& text = unit.matching_text;
        if (!_single_line(text) || !_inside_page(unit, document, policy)) continue;
        if (match_speaker_inline_colon(text)) continue;
        const auto match = match_speaker_label(text);
        if (!match || static_cast<std::int64_t>(match->base_label.size()) > policy.max_label_codepoints) continue;
        candidates.emplace_back(unit.index, match->base_label);
        ++counts[match->base_label];
    }
    std::vector<std::pair<std::int64_t, std::u32string>> labels;
    // Only labels seen often enough become headers. A rarer one, say three times with a minimum of
    // 4, stays ordinary text and can be part of another label's body.
    std::set<std::int64_t> headers;
    for (auto& [index, label] : candidates)
        if (counts[label] >= policy.min_bodies_per_label) {
            headers.insert(index);
            labels.emplace_back(index, std::move(label));
        }
    // Indexes serve as positions, so `units` must be the full list in index order.
    auto at = [&](std::int64_t i) -> const PdfRecognitionUnit& { return units.at(static_cast<std::size_t>(i)); };
    auto wrapped = [](const std::u32string& text) {
        for (const auto& cls : WRAPPERS)
            if (match_whole_delimiter(text, cls)) return true;
        return false;
    };
    std::vector<Event> events;
    for (const auto& [index, label] : labels) {
        const PdfRecognitionUnit& header = at(index);
        const auto next = header.following;
        if (!next || headers.count(*next)) continue;
        if (match_speaker_inline_colon(at(*next).matching_text)) continue;
        std::vector<std::int64_t> body_indexes;
        std::vector<std::u32string> payloads;
        std::set<std::int64_t> seen;  // a cyclic chain stops where it returns
        std::optional<std::int64_t> current = next;
        // Header 5 linked to 6, 7 and then header 8 takes units 6 and 7 as its body.
        while (current && !headers.count(*current) && seen.insert(*current).second) {
            const std::u32string& text = at(*current).matching_text;
            // An unsuitable line ends the body but keeps what was gathered before it.
            if (!_single_line(text) || match_speaker_inline_colon(text) || wrapped(text) || _length(text) == 0) break;
            body_indexes.push_back(*current);
            payloads.push_back(text);
            current = at(*current).following;
        }
        if (body_indexes.empty()) continue;
        std::u32string body;
        for (std::size_t k = 0; k < payloads.size(); ++k) {
            if (k) body += U'\n';
            body += payloads[k];
        }
        const PdfRecognitionUnit& first = at(body_indexes.front());
        // The event carries the header as its unit, but the left edge and height of the first body
        // unit.
        events.push_back({header, label, std::move(body), std::move(body_indexes), first.bbox.x0,
                          first.bbox.y1 - first.bbox.y0});
    }
    return events;
}

}  // namespace leafmill::pdf
