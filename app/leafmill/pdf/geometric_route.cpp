// The geometric route decision and the forced header re-segmentation.
#include "app/leafmill/pdf/geometric_route.h"
#include "app/leafmill/v11/source.h"

#include <cstdlib>
#include <exception>

namespace leafmill::pdf::geometric_route {

// Runs over whatever document() returns at the call and dereferences it unchecked, as rejection
// does, so an implementation that keeps these defaults must hand back a non-null document.
GeometricView GeometricAnalysis::build_view(const GeometricRows& rows, const GeometricUnits& units) {
    return geometric_view::build_view(*document(), rows, units);
}

std::optional<std::string> GeometricAnalysis::rejection(const GeometricView& view) {
    return geometric_view::rejection(*document(), view);
}


using geometric_rows::G;

// The match is exact, including case: a value such as "In-Page" turns the route off just as an
// unset variable does.
std::optional<Condition> switch_value() {
    const char* value = std::getenv(std::string(SWITCH).c_str());
    if (!value) return std::nullopt;
    for (const auto condition : CONDITIONS)
        if (condition == value) return Condition(condition);
    return std::nullopt;
}

// Each loop stops at the first rule outside the subset, so empty stage direction and cue lists
// pass.
bool geometric_subset(const v11::ImportProfile& profile) {
    if (const auto* inline_speaker = std::get_if<v11::Inline>(&profile.speaker)) {
        if (inline_speaker->continuation != "none") return false;
    } else if (!std::holds_alternative<v11::Separate>(profile.speaker)) {
        return false;
    }
    for (const auto& rule : profile.stage_direction)
        if (std::holds_alternative<v11::WordStyle>(rule)) return false;
    for (const auto& rule : profile.cue)
        if (!std::holds_alternative<v11::Prefix>(rule)) return false;
    return profile.scene_heading.empty();
}

// Judges the units against in-page evidence: in-page units are their own evidence, others are
// segmented again first. With a units budget of 100, 30 steps in the units and 25 in the second
// pass, the facts test may spend 45.
SeparateFacts _track(GeometricAnalysis& analysis, const v11::ImportProfile& profile, const GeometricUnits& units) {
    if (!units.separate) throw std::logic_error("name-track test of units without separate headers");
    const auto& rows = analysis.geometric_rows();
    std::int64_t spent = units.steps;
    std::optional<GeometricUnits> resegmented;
    if (units.condition != "in-page") {
        const auto styles = analysis.line_styles(profile, true);
        resegmented = geometric_units::segment(rows, profile, "in-page", G.units_budget - spent, nullptr,
                                               styles ? &*styles : nullptr);
        spent += resegmented->steps;
    }
    // Only the evidence changes here; the rows, the units and their separate headers stay those of
    // the original segmentation.
    const GeometricUnits& evidence = resegmented ? *resegmented : units;
    GeometryBudget budget{G.units_budget - spent};
    return geometric_separate::separate_facts(rows, units, evidence, *units.separate, budget);
}

// Runs the checks in a fixed order and stops at the first refusal, which carries everything
// recorded so far and a null source. A refusal for "no_units" or "view" therefore still holds the
// units and view, while "profile_outside_subset" holds neither.
Resolved resolve_state(GeometricAnalysis& analysis, const v11::ImportProfile& profile,
                       std::pair<StructureState, std::vector<std::string>> structure) {
    const auto condition = analysis.geometric_units();
    if (!condition) throw std::logic_error("geometric route decision with the route off");
    GeometricDecision decision{"line", *condition};
    decision.structure = std::move(structure.first);
    decision.structure_reasons = std::move(structure.second);
    // Moves the decision out, so the result must be returned at once and the decision not touched
    // afterwards.
    auto refuse = [&](const char* reason) {
        decision.reason = reason;
        return Resolved{std::move(decision), nullptr};
    };

    if (!geometric_subset(profile)) return refuse("profile_outside_subset");
    const auto& [units, view] = analysis.geometric_segmentation(profile);
    decision.units = units;
    decision.view = view;
    if (units.units.empty()) return refuse("no_units");
    if (analysis.rejection(view)) return refuse("view");

    std::optional<SeparateFacts> facts;
    if (units.separate) {
        facts = _track(analysis, profile, units);
        if (!facts->accepted()) {
            // Kept on the refusal too, so a reader of the decision can see the facts that failed.
            decision.separate = facts;
            return refuse("no_name_track");
        }
    }
    const auto& uncertified = analysis.line_uncertified(profile, true);
    std::set<std::int64_t> unresolved;
    // Headers count as unresolved this way only without separate facts; units with ambiguous
    // styles are added in both cases.
    if (!facts) unresolved = geometric_units::unresolved_headers(units, uncertified);
    unresolved.insert(units.style_ambiguous.begin(), units.style_ambiguous.end());

    std::shared_ptr<const v11::PreparedSource> source;
    try {
        v11::GeometricOptions options;
        options.unresolved = unresolved;
        options.whole = uncertified;
        if (facts) {
            options.sequences = facts->sequences();
            options.separate_headers = facts->eligible;
        }
        options.styles = units.styles;
        source = v11::prepare_geometric_source(analysis.document(), profile, view, analysis.geometric_base_index(),
                                               *condition, options);
    } catch (const std::invalid_argument&) {
        std::throw_with_nested(std::runtime_error("geometric view coverage invariant violated"));
    }
    decision.route = "geometry";
    // Moved only after the source is prepared, because the options above are filled from both
    // values.
    decision.unresolved = std::move(unresolved);
    decision.separate = std::move(facts);
    return {std::move(decision), std::move(source)};
}

std::pair<std::optional<std::string>, std::shared_ptr<const v11::PreparedSource>>
flip(GeometricAnalysis& analysis, const v11::ImportProfile& profile, const Condition& condition, const Flip& force,
     GeometryBudget& budget, const std::function<GeometricUnits()>& in_page) {
    const auto& rows = analysis.geometric_rows();
    const auto styles = analysis.line_styles(profile, true);
    const LineStyles* styled = styles ? &*styles : nullptr;

    // Passes on only what remains of the shared budget: with a limit of 100 and 40 steps spent,
    // this pass gets 60. Its steps are charged before the next pass computes its own allowance.
    const auto units = geometric_units::segment(rows, profile, condition, budget.limit - budget.steps, &force, styled);
    budget.charge(units.steps);
    std::optional<GeometricUnits> evidence;
    if (condition == "cross-page") {
        // A seam inside one page also exists in the in-page reading, so the evidence must be
        // segmented with the same force. For a seam between pages the caller's unforced
        // segmentation serves, and its steps are not charged here. Both ends of the seam must be
        // non-null.
        if (force.a->page == force.b->page) {
            evidence = geometric_units::segment(rows, profile, "in-page", budget.limit - budget.steps, &force, styled);
            budget.charge(evidence->steps);
        } else {
            evidence = in_page();
        }
    }
    if (units.units.empty()) return {"no_units", nullptr};
    const auto view = analysis.build_view(rows, units);
    if (analysis.rejection(view)) return {"view", nullptr};

    // Reached only once the units and view have passed, so those refusals come back even for units
    // without separate headers.
    if (!units.separate) throw std::logic_error("forced reading of units without separate headers");
    const auto facts =
        geometric_separate::separate_facts(rows, units, evidence ? *evidence : units, *units.separate, budget);
    if (!facts.accepted()) return {"no_name_track", nullptr};

    v11::GeometricOptions options;
    // Separate facts are always present here, so only ambiguous styles are unresolved, matching
    // the separate case in resolve_state.
    options.unresolved = units.style_ambiguous;
    options.whole = analysis.line_uncertified(profile, true);
    options.sequences = facts.sequences();
    options.separate_headers = facts.eligible;
    options.styles = units.styles;
    return {std::nullopt, v11::prepare_geometric_source(analysis.document(), profile, view,
                                                        analysis.geometric_base_index(), condition, options)};
}

}  // namespace leafmill::pdf::geometric_route
