/*
 * Builds a plan for a one-line unit whose shape can be read from its punctuation. plan_unit first
 * turns units away by role, profile and line breaks, then scans the text and works from the quote,
 * bracket and colon positions found. Shapes are tried in a fixed order: whole quotation, leading
 * media tag, then speaker head with stage brackets. Head finders may run on a tail of the text, so
 * their offsets are moved back to unit positions before they enter a plan. A unit that fits no
 * shape gets no plan.
 */
#include "app/leafmill/text.h"
#include "app/leafmill/v11/mixed_policy.h"
#include "app/leafmill/v11/unicode.h"

#include <algorithm>

namespace leafmill::v11 {

namespace {

bool is_square_opener(char32_t c) { return c == U'[' || c == U'［' || c == U'【'; }
bool is_opener(char32_t c) {
    return is_square_opener(c) || c == U'(' || c == U'（' || c == U'{' || c == U'｛';
}
bool is_break(char32_t c) { return c == U'\r' || c == U'\n' || c == U'\u2028' || c == U'\u2029'; }

const Rule& square_rule() {
    static const Rule rule = Delimiter{{"BRACKET"}, {}};
    return rule;
}
bool square_segment(std::u32string_view text) { return rule_matches(square_rule(), text); }

// The underscore matters: it keeps "quote_open" and "quote_close" and leaves out "quoted_colon".
bool is_quote(const mixed_scan::Event& e) { return e.kind.rfind("quote_", 0) == 0; }

// A quotation mark opening or closing in [from, to).
bool quote_in(const std::vector<mixed_scan::Event>& quotes, std::int64_t from, std::int64_t to) {
    // Events are one code point wide, so testing the start is enough; a mark exactly at `to` does
    // not count.
    return std::any_of(quotes.begin(), quotes.end(),
                       [&](const mixed_scan::Event& e) { return from <= e.start && e.start < to; });
}

// The stage-only search runs only when the inline finder reports nothing, so an inline head takes
// precedence.
std::vector<Header> head_of(std::u32string_view text) {
    auto heads = inline_headers(text, "none");
    if (heads.empty()) heads = stage_only_header(text);
    return heads;
}

Plan quoted(const Unit& unit, const char* reason) {
    Plan plan{unit.id, reason};
    plan.force_text = true;
    return plan;
}

}  // namespace

// The label, base and boundary stay as they are; only positions move, including those of the base
// segments, which would otherwise still point into the tail.
Header shifted(const Header& head, std::int64_t offset) {
    Header out = head;
    out.start += offset;
    out.end += offset;
    if (out.body_start) *out.body_start += offset;
    for (auto& segment : out.base_segments) {
        segment.start += offset;
        segment.end += offset;
    }
    return out;
}

// Needs exactly one top-level colon, a label containing a letter, and a remainder that the
// square-bracket rule accepts. In "ANNA: [leaves]" the colon is at 4, the blank is skipped, and
// body_start becomes 6.
std::vector<Header> stage_only_header(std::u32string_view text) {
    const auto facts = mixed_scan::scan(text);
    if (facts.reason || facts.top_colons.size() != 1) return {};
    const auto colon = static_cast<std::size_t>(facts.top_colons.front());
    auto head = separate_header(text.substr(0, colon));
    std::size_t start = colon + 1;
    while (start < text.size() && is_hws(text[start])) ++start;
    if (!head || std::none_of(head->base.begin(), head->base.end(), [](char32_t c) { return text::is_letter(c); }) ||
        !square_segment(text.substr(start)))
        return {};
    head->body_start = static_cast<std::int64_t>(start);
    return {*head};
}

std::optional<Plan> plan_unit(const Unit& unit, const ImportProfile& profile, std::string_view role,
                              const mixed_scan::Limits& limits, const mixed_scan::Check& check) {
    if (role != "ordinary") return std::nullopt;
    const auto* layout = std::get_if<Inline>(&profile.speaker);
    if (!layout || layout->continuation != "none") return std::nullopt;
    for (const auto& rule : profile.stage_direction)
        if (std::holds_alternative<StyleRule>(rule)) return std::nullopt;
    const std::u32string_view text = unit.text;
    // Tested on the text itself because the scan reports no line-break event inside a quotation.
    if (std::any_of(text.begin(), text.end(), is_break)) return std::nullopt;
    const auto facts = mixed_scan::scan(text, limits, check);
    if (facts.reason) return std::nullopt;

    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t low = 0;
    while (low < length && is_hws(text[static_cast<std::size_t>(low)])) ++low;
    std::int64_t high = length;
    while (high > low && is_hws(text[static_cast<std::size_t>(high - 1)])) --high;
    const auto at = [&](std::int64_t i) { return text[static_cast<std::size_t>(i)]; };

    std::vector<mixed_scan::Event> quotes;
    for (const auto& e : facts.events)
        if (is_quote(e)) quotes.push_back(e);
    // The scan gives an opening mark the depth before it and a closing mark the depth including
    // it, so an outer pair reads 0 and 1. Counting openers at depth 0 rejects a unit such as “A”
    // and “B”, which starts and ends with marks but holds two quotations.
    if (!quotes.empty() && quotes.front().start == low && quotes.front().depth == 0 && quotes.back().end == high &&
        quotes.back().depth == 1 &&
        std::count_if(quotes.begin(), quotes.end(),
                      [](const auto& e) { return e.kind == "quote_open" && e.depth == 0; }) == 1)
        return quoted(unit, "whole_quotation");

    // Stays empty unless a top-level square bracket opens at the first non-blank code point; later
    // brackets are handled as stages below.
    std::optional<Span> first;
    if (low < length && is_square_opener(at(low)))
        for (const auto& span : facts.top_brackets)
            if (span.first == low) {
                first = span;
                break;
            }
    std::int64_t suffix = 0;
    if (first) {
        suffix = first->second;
        while (suffix < high && is_hws(at(suffix))) ++suffix;
        // Takes the text between the brackets: for "[SMS] Hi" the span is (0, 5), the tag is "SMS"
        // and suffix is 6. The tag sets are compared exactly, so case and inner blanks count.
        const std::u32string tag(text.substr(static_cast<std::size_t>(first->first + 1),
                                             static_cast<std::size_t>(first->second - first->first - 2)));
        // A leading bracket must be followed by a blank and then by more text. This also
        // guarantees that suffix is a valid index below.
        if (suffix == first->second || suffix == high) return std::nullopt;
        if (TEXT_TAGS.count(tag)) return quoted(unit, "explicit_written_media");
        if (AUDIO_TAGS.count(tag)) {
            const auto heads = inline_headers(text.substr(static_cast<std::size_t>(suffix)), "none");
            // The size test comes first because heads.front() needs an element. Quote positions
            // are relative to the unit, while the head's end is relative to the tail, hence the
            // added suffix.
            if (heads.size() != 1 || facts.top_colons.size() != 1 ||
                quote_in(quotes, suffix, suffix + heads.front().end))
                return quoted(unit, "audio_without_speaker");
            // Searched again over the full text so that the plan's heads carry unit offsets and
            // take in the tag; if this search does not give exactly one head, the unit falls back
            // to quoted text.
            auto full = inline_headers(text, "none");
            if (full.size() == 1) {
                Plan plan{unit.id, "explicit_recorded_speaker"};
                plan.heads = std::move(full);
                return plan;
            }
            return quoted(unit, "audio_without_speaker");
        }
    }

    const bool bracket_rule = std::any_of(profile.stage_direction.begin(), profile.stage_direction.end(), [](const Rule& r) {
        const auto* d = std::get_if<Delimiter>(&r);
        return d && std::find(d->delimiters.begin(), d->delimiters.end(), "BRACKET") != d->delimiters.end();
    });
    // Colons inside brackets or quotations are not in top_colons, so "[Note: quiet] ANNA: Go"
    // still counts as one.
    if (!bracket_rule || facts.top_colons.size() != 1) return std::nullopt;
    auto heads = head_of(text);
    std::vector<Span> stages;
    if (first) {
        // A second opener straight after the leading bracket, as in "[a] [b] ANNA: Go", leaves the
        // unit without a plan.
        if (is_opener(at(suffix))) return std::nullopt;
        if (!square_segment(text.substr(static_cast<std::size_t>(first->first),
                                        static_cast<std::size_t>(first->second - first->first))))
            return std::nullopt;
        const auto tail = head_of(text.substr(static_cast<std::size_t>(suffix)));
        if (tail.size() != 1 || quote_in(quotes, suffix, suffix + tail.front().end)) return std::nullopt;
        // Replaces the head found in the full text by the one found after the bracket, so the
        // leading stage is not part of the speaker head.
        heads = {shifted(tail.front(), suffix)};
        stages.push_back(*first);
    }
    if (heads.size() != 1 || !heads.front().body_start) return std::nullopt;
    const Header& head = heads.front();
    if (quote_in(quotes, head.start, head.end)) return std::nullopt;
    const std::int64_t body = *head.body_start;
    // Only square brackets in the body that stand alone between blanks or at its edges are cut
    // out; one attached to a word, as in "wait[ing]", stays in the speech. In "[Pause] ANNA: Go.
    // [exits]" the candidate spans are (0, 7) and (18, 25). The leading span was added earlier and
    // spans come in text order, so stages stay ascending.
    for (const auto& [lo, hi] : facts.top_brackets) {
        if (lo < body || !is_square_opener(at(lo))) continue;
        if (!(lo == body || is_hws(at(lo - 1)))) continue;
        if (!(hi == high || (hi < length && is_hws(at(hi))))) continue;
        if (!square_segment(text.substr(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo)))) continue;
        stages.emplace_back(lo, hi);
    }
    // A plain speaker head without a stage needs no plan.
    if (stages.empty()) return std::nullopt;
    Plan plan{unit.id, "closed_stage_segments"};
    plan.heads = std::move(heads);
    plan.stages = std::move(stages);
    return plan;
}

}  // namespace leafmill::v11
