/*
 * Decides for each recognition unit whether its text is wholly bold or italic, then finds the
 * wholly styled units that also read as speech. whole_unit_font_coverage comes first: it follows a
 * unit's mapping back to the source spans, sorts what it finds into negative, unknown and neutral
 * evidence, and reduces that to one decision. font_conflicts takes those records and looks further
 * at units decided "match". FontStageAudit::decisions merges both results into one list. The steps
 * are tied together by unit index, so the coverage handed to font_conflicts must hold a record for
 * each of its units.
 */
#include "app/leafmill/pdf/font_evidence.h"

#include "app/leafmill/errors.h"
#include "app/leafmill/grammar.h"
#include "app/leafmill/pdf/format_policy.h"
#include "app/leafmill/text.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace leafmill::pdf {

namespace {

// Blank means space or tab here, which is narrower than the whitespace test used for `meaningful`
// below. A no-break space, for instance, still counts as content.
bool blank_char(char32_t c) { return c == U' ' || c == U'\t'; }

bool any_unblank(std::u32string_view text) {
    return std::any_of(text.begin(), text.end(), [](char32_t c) { return !blank_char(c); });
}

}  // namespace

std::vector<FontCoverage> whole_unit_font_coverage(const PdfDocumentIRV4& document,
                                                   const std::vector<PdfRecognitionUnit>& units,
                                                   const std::string& property_name,
                                                   const std::optional<std::set<std::string>>& synthetic,
                                                   bool sources) {
    bool italic = property_name == "italic";
    std::set<std::string> proved;
    if (italic) {
        // A given set is used even when it is empty, which then means that no span is proved
        // synthetic. Collection runs only when the argument is absent.
        if (synthetic) proved = *synthetic;
        else
            for (auto& [id, proof] : collect_synthetic_italics(document, units)) proved.insert(id);
    }
    // The pointers are borrowed from the document, which must outlive this map. If a span id
    // occurs twice, the later span wins.
    std::unordered_map<std::string, const PdfSpan*> spans;
    for (const auto& page : document.pages)
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines)
                for (const auto& span : line->spans) spans[span->id] = span.get();
    const std::u32string& terminal_marks = format_policy::POLICY.terminal_punctuation;

    std::vector<FontCoverage> out;
    out.reserve(units.size());
    for (const auto& unit : units) {
        const std::u32string& text = unit.matching_text;
        bool content = false;
        std::vector<PdfSourceSegment> unknown, negative, neutral;
        // Trailing blanks go first so that a closing mark followed by spaces still counts as
        // terminal. For "Exit?! " the length is 7, `end` becomes 6 and `terminal` 4, so the
        // closing run is [4, 6).
        auto end = static_cast<std::int64_t>(text.size());
        while (end > 0 && blank_char(text[end - 1])) --end;
        std::int64_t terminal = end;
        while (terminal > 0 && terminal_marks.find(text[terminal - 1]) != std::u32string::npos) --terminal;
        bool meaningful = std::any_of(text.begin(), text.end(), [](char32_t c) {
            return !text::is_whitespace(c) && !text::is_punctuation(c);
        });

        for (const auto& entry : unit.mapping) {
            // Blank source pieces are passed over before the span lookup, so an unstyled space
            // between two bold words does not count against the unit. A unit made of nothing else
            // keeps `content` false and ends as "no_match".
            if (!any_unblank(text::to_u32(entry.source.text))) continue;
            content = true;
            auto found = spans.find(entry.source.span_id);
            if (found == spans.end()) throw KeyError(entry.source.span_id);
            std::optional<bool> value;
            // Style facts are read only from a span whose type is exactly PdfSpanV4. Other spans
            // leave `value` unset and count as unknown, as do spans whose style flag is not usable
            // or that have no source font.
            if (typeid(*found->second) == typeid(PdfSpanV4)) {
                const auto& span = static_cast<const PdfSpanV4&>(*found->second);
                bool usable = property_name == "bold"     ? span.font_style_usable->bold
                              : property_name == "italic" ? span.font_style_usable->italic
                                                          : throw KeyError(property_name);
                if (usable && span.source_font) value = italic ? span.source_font->style->italic : span.source_font->style->bold;
                // A synthetic proof turns a known "not italic" into italic. An unset value does
                // not equal false, so unknown evidence stays unknown even for a proved span.
                if (italic && value == false && proved.count(span.id)) value = true;
            }
            if (!value) {
                unknown.push_back(entry.source);
                continue;
            }
            // Styled text is recorded nowhere, because a match is reached by the absence of
            // negative and unknown evidence.
            if (*value) continue;
            // The piece before the terminal run first, then the piece inside it.
            std::pair<std::int64_t, std::int64_t> pieces[2] = {{entry.start, std::min(entry.end, terminal)},
                                                               {std::max(entry.start, terminal), entry.end}};
            // Take "Exit." with `terminal` 4 and `end` 5. An unstyled entry [4, 5) has an empty
            // first piece, so [4, 5) is chosen and is neutral. An unstyled entry [0, 5) yields [0,
            // 4) and is negative.
            std::optional<std::pair<std::int64_t, std::int64_t>> chosen;
            for (const auto& [lo, hi] : pieces)
                if (lo < hi && any_unblank(std::u32string_view(text).substr(lo, hi - lo))) {
                    chosen = {lo, hi};
                    break;
                }
            if (!chosen) continue;
            auto [lo, hi] = *chosen;
            auto& list = lo >= terminal && terminal < end ? neutral : negative;
            // With `sources` false the lists are still filled, using the whole entry instead of
            // the narrowed range, because the decision below depends on whether they are empty.
            if (sources) {
                auto narrowed = unit.map_range(lo, hi);
                list.insert(list.end(), narrowed.begin(), narrowed.end());
            } else {
                list.push_back(entry.source);
            }
        }

        CoverageDecision decision;
        // Negative evidence outranks unknown evidence, since one unstyled piece settles the
        // question whatever the rest may be. Neutral marks play no part. A unit such as "..." has
        // content but nothing meaningful, so it cannot match.
        if (!content || !negative.empty()) decision = "no_match";
        else if (!unknown.empty()) decision = "indeterminate";
        else decision = meaningful ? "match" : "no_match";
        FontCoverage record{unit.index, decision, content, {}, {}, {}};
        if (sources) {
            record.negative_sources = std::move(negative);
            record.unknown_sources = std::move(unknown);
            record.neutral_terminal_sources = std::move(neutral);
        }
        out.push_back(std::move(record));
    }
    return out;
}

std::vector<FontConflict> font_conflicts(const std::vector<PdfRecognitionUnit>& units, bool inline_layout,
                                         const std::function<bool(const std::u32string&)>& cue_matches,
                                         const std::vector<FontCoverage>& coverage,
                                         const RoleCompetitors& competitors) {
    std::unordered_map<std::int64_t, CoverageDecision> decisions;
    for (const auto& entry : coverage) decisions[entry.unit_index] = entry.decision;
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> proofs;
    for (const auto& [index, witnesses] : competitors.proofs) proofs[index] = witnesses;

    std::vector<FontConflict> out;
    for (const auto& unit : units) {
        auto decision = decisions.find(unit.index);
        if (decision == decisions.end()) throw KeyError(std::to_string(unit.index));
        if (decision->second != "match") continue;
        std::vector<ConflictKind> kinds;
        if (cue_matches(unit.matching_text)) kinds.emplace_back("cue");
        std::optional<std::int64_t> following;
        if (inline_layout) {
            // Inline layouts take label evidence from the unit's own text. Other layouts rely on
            // the competitor results, where an overflow unit counts as a conflict even without a
            // proof.
            if (match_speaker_inline_colon(unit.matching_text)) kinds.emplace_back("inline_colon");
        } else if (proofs.count(unit.index) || competitors.overflow_units.count(unit.index)) {
            kinds.emplace_back("separate_following");
            following = unit.following;
        }
        if (kinds.empty()) continue;
        auto proof = proofs.find(unit.index);
        // Witnesses are attached whenever the unit has a proof entry, even if the kinds hold only
        // "cue" or "inline_colon".
        out.push_back(FontConflict{unit.index, std::move(kinds), following,
                                   proof == proofs.end() ? std::vector<std::int64_t>{} : proof->second});
    }
    return out;
}

std::vector<std::pair<std::int64_t, FontStageDecision>> FontStageAudit::decisions() const {
    std::vector<std::pair<std::int64_t, FontStageDecision>> out;
    std::unordered_map<std::int64_t, std::size_t> at;
    // Overwrites in place when the index is already listed, which keeps its first position.
    // Coverage 3 "match", 5 "no_match" followed by a conflict on 3 gives 3 "conflict", 5
    // "no_match".
    auto put = [&](std::int64_t index, const FontStageDecision& decision) {
        auto found = at.find(index);
        if (found != at.end()) {
            out[found->second].second = decision;
            return;
        }
        at.emplace(index, out.size());
        out.emplace_back(index, decision);
    };
    for (const auto& entry : coverage) put(entry.unit_index, entry.decision);
    for (const auto& conflict : conflicts) put(conflict.unit_index, "conflict");
    return out;
}

}  // namespace leafmill::pdf
