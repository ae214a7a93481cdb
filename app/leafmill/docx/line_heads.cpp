/*
 * Finds speaker labels that fill the first line of a paragraph. line_head_candidate judges one
 * paragraph on its own, taking the label from match_speaker_label and screening it with
 * head_label_acceptable. line_head_markers then runs over a whole sequence and uses what it
 * learned from all candidates to decide which bare labels to keep. Offsets are shifted from the
 * cut-out line back into the full paragraph text before they leave.
 */
#include "app/leafmill/docx/line_heads.h"

#include "app/leafmill/docx/inline_turns.h"
#include "app/leafmill/text.h"

#include <algorithm>
#include <map>
#include <set>

namespace leafmill::docx {

namespace {

constexpr std::u32string_view HEAD_TERMINALS = U".!?;\u3002\uFF01\uFF1F\uFF1B";
constexpr std::u32string_view HEAD_FORBIDDEN = U"\n:\uFF1A/";

// Accepts 1 to 40 code points with at least one letter and no lower-case one. Terminal marks count
// only at the end, so "DR. 2" passes and "STOP!" does not, while the forbidden marks are refused
// at any position.
bool head_label_acceptable(const std::u32string& label) {
    if (label.empty() || label.size() > 40) return false;
    if (std::none_of(label.begin(), label.end(), [](char32_t c) { return text::is_letter(c); })) return false;
    if (std::any_of(label.begin(), label.end(), [](char32_t c) { return text::is_lowercase(c); })) return false;
    if (std::any_of(label.begin(), label.end(),
                    [](char32_t c) { return HEAD_FORBIDDEN.find(c) != std::u32string_view::npos; })) {
        return false;
    }
    return HEAD_TERMINALS.find(label.back()) == std::u32string_view::npos;
}

}  // namespace

std::optional<LineHeadMarker> line_head_candidate(const IRParagraph& paragraph) {
    if (paragraph.numbering || paragraph.is_blank) return std::nullopt;
    const std::u32string text = text::to_u32(paragraph.text);
    const auto length = static_cast<std::int64_t>(text.size());
    const std::int64_t start = turn_span(text, 0, length).start;
    const std::size_t feed = text.find(U'\n', static_cast<std::size_t>(start));
    // -1 means that the paragraph has no line feed after its first text, so it has no body.
    const std::int64_t end = feed == std::u32string::npos ? -1 : static_cast<std::int64_t>(feed);
    const std::u32string first = text.substr(static_cast<std::size_t>(start),
                                             static_cast<std::size_t>((end < 0 ? length : end) - start));
    auto match = match_speaker_label(first);
    if (!match || !head_label_acceptable(match->base_label)) return std::nullopt;
    // The match was made on the cut-out line, so its spans count from start. With start 2, a
    // header at 0..4 becomes 2..6, and the base segments need the same shift.
    match->raw_header = {match->raw_header.start + start, match->raw_header.end + start};
    for (auto& s : match->base_segments) s = {s.start + start, s.end + start};
    std::optional<TextSpan> body;
    if (end >= 0) {
        body = turn_span(text, end + 1, length);
        // A line feed followed by an empty span rejects the paragraph outright; it is not treated
        // as a label standing alone.
        if (body->start == body->end) return std::nullopt;
    }
    return LineHeadMarker{std::move(*match), body};
}

std::vector<std::pair<std::string, LineHeadMarker>> line_head_markers(const std::vector<const IRParagraph*>& sequence) {
    std::vector<const IRParagraph*> nonblank;
    for (const IRParagraph* p : sequence) {
        if (!p->is_blank) nonblank.push_back(p);
    }
    // Stays index for index with nonblank, empty slots included, because the second pass pairs the
    // two by position.
    std::vector<std::optional<LineHeadMarker>> raw;
    raw.reserve(nonblank.size());
    std::map<std::u32string, int> counts;
    std::set<std::u32string> embedded;
    for (const IRParagraph* p : nonblank) {
        raw.push_back(line_head_candidate(*p));
        if (!raw.back()) continue;
        ++counts[raw.back()->match.base_label];
        if (raw.back()->body) embedded.insert(raw.back()->match.base_label);
    }
    // Needs a second pass, since a label's count may only reach 2 further down. Of three non-blank
    // paragraphs where the first and third are the bare label ANNA, the first is kept and the
    // third dropped, as nothing follows it.
    std::vector<std::pair<std::string, LineHeadMarker>> out;
    for (std::size_t i = 0; i < nonblank.size(); ++i) {
        if (!raw[i]) continue;
        const auto& label = raw[i]->match.base_label;
        const bool keep = raw[i]->body ||
                          (i + 1 < nonblank.size() && (counts[label] >= 2 || embedded.count(label) > 0));
        if (keep) out.emplace_back(nonblank[i]->id, *raw[i]);
    }
    return out;
}

}  // namespace leafmill::docx
