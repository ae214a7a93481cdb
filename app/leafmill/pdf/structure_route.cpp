/*
 * Decides whether a PDF is prepared from its tagged structure or left to the line route. resolve
 * runs a chain of gates, and the first that fails returns its reason with a null source. Past the
 * gates it computes the unresolved units, prepares the source with them and tallies the view. The
 * unresolved set goes both into the source and into the decision.
 */
#include "app/leafmill/pdf/structure_route.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <set>
#include <stdexcept>
#include <variant>

#include "app/leafmill/v11/source.h"

namespace leafmill::pdf::structure_route {

namespace {

RouteDecision line(std::string reason) { return RouteDecision{"line", std::move(reason)}; }

}  // namespace

bool switch_on() {
    const char* value = std::getenv(std::string(SWITCH).c_str());
    return value && std::string_view(value) == "1";
}

// Empty rule lists pass, so a profile with inline speakers and no other rules is in the subset.
bool in_subset(const v11::ImportProfile& profile) {
    const auto* inline_layout = std::get_if<v11::Inline>(&profile.speaker);
    if (!inline_layout || inline_layout->continuation != "none") return false;
    for (const auto& rule : profile.stage_direction)
        if (!std::holds_alternative<v11::Delimiter>(rule) && !std::holds_alternative<v11::Prefix>(rule)) return false;
    for (const auto& rule : profile.cue)
        if (!std::holds_alternative<v11::Prefix>(rule)) return false;
    return profile.scene_heading.empty();
}

std::pair<RouteDecision, std::shared_ptr<const v11::PreparedSource>> resolve(PdfSourceAnalysis& analysis,
                                                                           const v11::ImportProfile& profile) {
    // The order fixes which reason is reported when several apply, and the profile is checked
    // before the certificates are requested.
    if (!analysis.structure_units()) return {line("switch_off"), nullptr};
    if (!in_subset(profile)) return {line("profile_outside_subset"), nullptr};
    const StructureCertificates* bundle = analysis.certificates();
    // Null when there is no bundle or the bundle has no structure; both end as "structure_absent".
    const structure_view::AuditedStructure* structure =
        bundle && bundle->structure ? &*bundle->structure : nullptr;
    const std::vector<structure_view::PageVerdict>* records =
        bundle && bundle->acceptance ? &*bundle->acceptance : nullptr;
    if (!structure || structure->status == "absent") return {line("structure_absent"), nullptr};
    if (structure->status != "available") return {line("structure_invalid"), nullptr};
    if (!structure_view::accepted(structure, records)) {
        // The session asks for acceptance records whenever the route is on.
        if (!records) throw std::logic_error("");
        // Pages can share a reason, so the set keeps each code once.
        std::set<std::string> codes;
        for (const auto& record : *records) codes.insert(record.reasons.begin(), record.reasons.end());
        RouteDecision decision = line("acceptance");
        decision.acceptance.assign(codes.begin(), codes.end());  // std::string order is code-point order for UTF-8
        return {std::move(decision), nullptr};
    }
    const StructureView& view = analysis.structure_view();
    if (view.rejection) {
        RouteDecision decision = line("view");
        decision.view = view.rejection;
        return {std::move(decision), nullptr};
    }
    const std::set<std::string> uncertified = analysis.line_uncertified(profile, false);
    const std::set<std::int64_t> unresolved = structure_view::unresolved_units(view, profile, uncertified);
    std::shared_ptr<const v11::PreparedSource> source;
    try {
        source = v11::prepare_structure_source(analysis.document(), profile, view, unresolved,
                                               analysis.structure_base_index(),
                                               v11::StructureOptions{std::nullopt, uncertified});
    } catch (const std::invalid_argument&) {
        // Only invalid_argument is translated, with the original nested inside for the caller to
        // unwrap.
        std::throw_with_nested(std::runtime_error("structure view coverage invariant violated"));
    }
    RouteDecision decision{"structure"};
    // Boundaries of blank units still count as soft or hard, but their rows do not. A unit of
    // three rows adds 1 to units and 3 to rows.
    for (const auto& unit : view.units) {
        for (const auto& boundary : unit.boundaries) {
            if (boundary.kind == "soft") ++decision.soft;
            if (boundary.kind == "hard") ++decision.hard;
        }
        if (unit.blank()) {
            ++decision.blank_units;
        } else {
            ++decision.units;
            decision.rows += static_cast<std::int64_t>(unit.row_starts.size());
        }
    }
    decision.unresolved.assign(unresolved.begin(), unresolved.end());
    return {std::move(decision), std::move(source)};
}

}  // namespace leafmill::pdf::structure_route
