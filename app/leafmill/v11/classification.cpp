/*
 * Walks the units in order and settles each on one role: blank, excluded and unresolved units are
 * decided first, and the rest by which rule lists of the profile claim them. A second pass over
 * font evidence, competing speakers and retained label keys can only turn that outcome into
 * "ambiguous". Plans of the mixed evidence come last and overwrite whatever the walk decided.
 */
#include "app/leafmill/v11/classification.h"

#include "app/leafmill/v11/labels.h"
#include "app/leafmill/v11/matching.h"
#include "app/leafmill/v11/mixed_policy.h"
#include "app/leafmill/v11/unicode.h"

#include <algorithm>
#include <map>

namespace leafmill::v11 {

namespace {

bool any_matches(const std::vector<Rule>& rules, const Unit& unit) {
    return std::any_of(rules.begin(), rules.end(), [&](const Rule& r) { return rule_matches(r, unit.text, unit.facts); });
}

// Evidence is either an inline header found in the text or a whole unit that, trimmed of
// horizontal white space, has one of `keys` as its label key.
bool speaker_evidence(const Unit& unit, const std::set<std::u32string>& keys) {
    return !inline_headers(unit.text, "none").empty() || keys.count(label_key(trim_hws(unit.text))) > 0;
}

}  // namespace

std::vector<std::pair<std::string, UnitRole>> classify_units(const PreparedSource& source,
                                                             const std::set<std::u32string>& retained_keys) {
    const ImportProfile& profile = source.profile;
    // Holds unit indexes, not ids; it is compared with `unit.pdf->index` below.
    std::set<std::int64_t> competitors(source.competitors.overflow_units.begin(),
                                       source.competitors.overflow_units.end());
    for (const auto& proof : source.competitors.proofs) competitors.insert(proof.first);

    // Points into `profile.stage_direction`, so the rules are not copied and the source must
    // outlive the walk.
    std::vector<const StyleRule*> font_rules;
    for (const auto& rule : profile.stage_direction) {
        if (const auto* s = std::get_if<StyleRule>(&rule)) font_rules.push_back(s);
    }
    const auto* speaker_style = std::get_if<SpeakerStyle>(&profile.speaker);

    std::vector<std::pair<std::string, UnitRole>> result;
    // Index of each id in `result`, so that a later role replaces the earlier one in place and the
    // unit order survives the plan overrides.
    std::map<std::string, std::size_t> position;
    auto set_role = [&](const std::string& id, UnitRole role) {
        const auto it = position.find(id);
        if (it == position.end()) {
            position.emplace(id, result.size());
            result.emplace_back(id, std::move(role));
        } else {
            result[it->second].second = std::move(role);
        }
    };

    for (const Unit& unit : source.units) {
        // The order of these three exits matters: a blank unit that is also excluded is reported
        // as blank.
        if (unit.blank()) {
            set_role(unit.id, profile.source_format == "docx" || unit.structure ? "blank" : "ordinary");
            continue;
        }
        if (unit.excluded) {
            set_role(unit.id, "excluded");
            continue;
        }
        if (unit.unresolved) {
            set_role(unit.id, "unresolved");
            continue;
        }
        // Each list adds at most one role, so two matching stage rules are no conflict, while a
        // stage rule and a cue rule together are.
        std::vector<std::string> roles;
        if (any_matches(profile.stage_direction, unit)) roles.push_back("stage");
        if (any_matches(profile.scene_heading, unit)) roles.push_back("heading");
        if (any_matches(profile.cue, unit)) roles.push_back("cue");

        bool ambiguity = roles.size() >= 2;
        // One claim on a paragraph that carries a speaker style is contradictory; with no claim
        // the unit stays ordinary.
        if (roles.size() == 1 && speaker_style && unit.facts.paragraph_style_id &&
            std::find(speaker_style->speaker_style_ids.begin(), speaker_style->speaker_style_ids.end(),
                      *unit.facts.paragraph_style_id) != speaker_style->speaker_style_ids.end()) {
            ambiguity = true;
        }
        auto matching_fonts = [&] {
            return std::any_of(font_rules.begin(), font_rules.end(),
                               [&](const StyleRule* r) { return rule_matches(*r, unit.text, unit.facts); });
        };
        if (unit.pdf) {
            const bool fonts = matching_fonts();
            const bool explicit_stage = std::any_of(
                profile.stage_direction.begin(), profile.stage_direction.end(), [&](const Rule& r) {
                    return !std::holds_alternative<StyleRule>(r) && rule_matches(r, unit.text, unit.facts);
                });
            const bool unknown = unit.facts.pdf_style &&
                                 std::any_of(font_rules.begin(), font_rules.end(), [&](const StyleRule* r) {
                                     return !unit.facts.pdf_style->state_for(r->style).has_value();
                                 });
            // A font rule that could not be decided counts only when no stage rule matched. It
            // also overrides other claims: a unit matched as a heading alone becomes "ambiguous",
            // not "heading".
            if (unknown && !explicit_stage && !fonts) ambiguity = true;
            if (fonts) {
                // For a unit among the nomination's original units, only retained keys that were
                // also originally reported compete. `narrowed` is declared here because
                // `competing_keys` may point to it until the test below.
                std::set<std::u32string> narrowed;
                const std::set<std::u32string>* competing_keys = &retained_keys;
                if (source.nomination && source.nomination->original_units.count(unit.id)) {
                    for (const auto& key : retained_keys) {
                        if (source.nomination->original_reported_keys.count(key)) narrowed.insert(key);
                    }
                    competing_keys = &narrowed;
                }
                if (competitors.count(unit.pdf->index) || speaker_evidence(unit, *competing_keys)) ambiguity = true;
            }
        } else if (unit.structure && unit.facts.pdf_style) {
            if (matching_fonts() && speaker_evidence(unit, retained_keys)) ambiguity = true;
        }
        if (ambiguity) set_role(unit.id, "ambiguous");
        else if (roles.size() == 1) set_role(unit.id, roles.front());
        else set_role(unit.id, "ordinary");
    }

    // Must precede the overrides, since a failure here stops plans not bound to this source from
    // changing roles.
    validate_mixed(source);
    if (const auto* mixed = source.mixed.get()) {
        for (const Plan& plan : mixed->plans) {
            if (plan.force_ordinary) set_role(plan.unit_id, "ordinary");
            // Applied second, so a plan with both flags set ends as "quoted_text".
            if (plan.force_text) set_role(plan.unit_id, "quoted_text");
        }
    }
    return result;
}

}  // namespace leafmill::v11
