/*
 * Turns per-unit italic font coverage into a single all-or-nothing suggestion. Units whose
 * coverage matches become the targets, and the result is none when there are too few of them or
 * when font_conflicts reports anything. Speaker layout is read from the detection result first,
 * because it decides whether role competitors are collected.
 */
#include "app/leafmill/pdf/stage_suggestion.h"

#include "app/leafmill/pdf/font_evidence.h"
#include "app/leafmill/pdf/role_observations.h"

#include <variant>

namespace leafmill::pdf {

std::optional<nlohmann::ordered_json> italic_stage_suggestion(const PdfDocumentIRV4& document,
                                                              const std::vector<PdfRecognitionUnit>& units,
                                                              const std::set<std::string>& synthetic,
                                                              const PdfProfileDetectionResult* detection) {
    // Stays false when detection is null or not a match, so such scripts take the competitor path.
    bool inline_layout = false;
    if (detection)
        if (const auto* matched = std::get_if<MatchedProfile<v11::ImportProfile>>(detection))
            inline_layout = std::holds_alternative<v11::Inline>(matched->proposal.speaker);
    auto coverage = whole_unit_font_coverage(document, units, "italic", synthetic, false);
    // A set, so a unit with several matching entries counts once towards ITALIC_LINE_MIN and
    // lineCount.
    std::set<std::int64_t> targets;
    for (const auto& entry : coverage)
        if (entry.decision == "match") targets.insert(entry.unit_index);
    // Collected before the count test, so one or two targets still pay for it.
    RoleCompetitors competitors;
    if (!targets.empty() && !inline_layout) competitors = collect_role_competitors(units, targets);
    if (static_cast<std::int64_t>(targets.size()) < ITALIC_LINE_MIN) return std::nullopt;
    auto never = [](const std::u32string&) { return false; };
    if (!font_conflicts(units, inline_layout, never, coverage, competitors).empty()) return std::nullopt;
    nlohmann::ordered_json suggestion;
    suggestion["rule"] = {{"kind", "text_style"}, {"style", "italic"}};
    suggestion["lineCount"] = static_cast<std::int64_t>(targets.size());
    return suggestion;
}

}  // namespace leafmill::pdf
