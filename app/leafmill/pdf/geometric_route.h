#pragma once
// The geometric route: whether a PDF script is recognised from the line
// geometry of its pages or left to the line route, and the same checks
// repeated with one seam forced the other way for the route's report.
// Refusals are decisions with a reason, never errors.
#include "app/leafmill/pdf/geometric_separate.h"
#include "app/leafmill/pdf/geometric_styles.h"
#include "app/leafmill/pdf/geometric_units.h"
#include "app/leafmill/pdf/geometric_view.h"
#include "app/leafmill/v11/model.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::v11 {
struct PreparedSource;
}

namespace leafmill::pdf::geometric_route {

using geometric_rows::GeometricRows;
using geometric_rows::GeometryBudget;
using geometric_separate::SeparateFacts;
using geometric_styles::LineStyles;
using geometric_units::Flip;
using geometric_units::GeometricUnits;
using pdf::Condition;

inline constexpr std::string_view SWITCH = "ZYL_PDF_GEOMETRIC_UNITS";
inline constexpr std::string_view REPORT = "ZYL_PDF_GEOMETRIC_UNITS_REPORT";
inline constexpr std::array<std::string_view, 2> CONDITIONS = {"in-page", "cross-page"};
// Structure-route reasons that mean the structure cannot be used at all.
inline const std::set<std::string> UNAVAILABLE = {"structure_absent", "profile_outside_subset", "structure_invalid"};

// "not_evaluated", "structure", "unavailable" or "rejected".
using StructureState = std::string;

// What the geometric route reads of the per-document source analysis. The
// analysis (a higher module) implements it; the segmentation and the view
// are cached there per profile.
class GeometricAnalysis {
public:
    virtual ~GeometricAnalysis() = default;
    // The condition, or no value when the geometric route is off.
    virtual std::optional<Condition> geometric_units() const = 0;
    virtual std::shared_ptr<const PdfDocumentIRV4> document() const = 0;
    virtual const GeometricRows& geometric_rows() = 0;
    virtual std::int64_t geometric_base_index() = 0;
    // Segmented under the analysis's condition with the profile's merged
    // line styles and the default limit, with its view.
    virtual const std::pair<GeometricUnits, GeometricView>& geometric_segmentation(const v11::ImportProfile& profile) = 0;
    virtual const std::set<std::string>& line_uncertified(const v11::ImportProfile& profile, bool merged) = 0;
    virtual std::optional<LineStyles> line_styles(const v11::ImportProfile& profile, bool merged) = 0;
    // The view of units over the analysis's rows, and why a view may not be
    // used ("native_lf_in_layout"): by default the geometric view module's,
    // over document().
    virtual GeometricView build_view(const GeometricRows& rows, const GeometricUnits& units);
    virtual std::optional<std::string> rejection(const GeometricView& view);
};

struct GeometricDecision {
    std::string route;  // "geometry", "structure" or "line"
    Condition condition;
    std::optional<std::string> reason = std::nullopt;
    StructureState structure = "not_evaluated";
    std::vector<std::string> structure_reasons = {};
    std::optional<GeometricUnits> units = std::nullopt;
    std::optional<GeometricView> view = std::nullopt;
    std::set<std::int64_t> unresolved = {};
    std::optional<SeparateFacts> separate = std::nullopt;
    friend bool operator==(const GeometricDecision&, const GeometricDecision&) = default;
};

// The condition the environment switches on, read at every call.
std::optional<Condition> switch_value();
// Inline speakers without continuation or separate speakers; stage
// directions by delimiter, prefix or text style; cues by prefix; no scene
// headings.
bool geometric_subset(const v11::ImportProfile& profile);

// The standing of the structure route from its decision (any record with
// `route`, `reason`, `acceptance` and `view`).
template <class Decision>
std::pair<StructureState, std::vector<std::string>> structure_state(const Decision* decision) {
    if (!decision || decision->reason == std::optional<std::string>("switch_off")) return {"not_evaluated", {}};
    if (decision->route == "structure") return {"structure", {}};
    if (!decision->reason) throw std::logic_error("a line decision of the structure route carries no reason");
    if (UNAVAILABLE.count(*decision->reason)) return {"unavailable", {*decision->reason}};
    if (*decision->reason == "acceptance") {
        std::vector<std::string> reasons{"acceptance"};
        reasons.insert(reasons.end(), decision->acceptance.begin(), decision->acceptance.end());
        return {"rejected", reasons};
    }
    std::vector<std::string> reasons{"view"};
    if (decision->view && !decision->view->empty()) reasons.push_back(*decision->view);
    return {"rejected", reasons};
}

using Resolved = std::pair<GeometricDecision, std::shared_ptr<const v11::PreparedSource>>;

// The decision under a structure state already read; see `resolve`.
Resolved resolve_state(GeometricAnalysis& analysis, const v11::ImportProfile& profile,
                       std::pair<StructureState, std::vector<std::string>> structure);

// The geometric decision for one profile and, for route "geometry", the
// prepared source. std::runtime_error "geometric view coverage invariant
// violated" (the std::invalid_argument nested) when the source cannot be
// prepared from the view; GeometryBudgetExceeded passes out.
template <class Decision>
Resolved resolve(GeometricAnalysis& analysis, const v11::ImportProfile& profile, const Decision* structure) {
    return resolve_state(analysis, profile, structure_state(structure));
}

// The name-track test of the units on in-page evidence, within what the
// segmentation left of the units budget.
SeparateFacts _track(GeometricAnalysis& analysis, const v11::ImportProfile& profile, const GeometricUnits& units);

// The route's checks with the seam `force` read the other way: a refusal
// ("no_units", "view", "no_name_track") or the prepared source. Charges
// `budget`; `in_page` gives the unforced in-page segmentation.
std::pair<std::optional<std::string>, std::shared_ptr<const v11::PreparedSource>>
flip(GeometricAnalysis& analysis, const v11::ImportProfile& profile, const Condition& condition, const Flip& force,
     GeometryBudget& budget, const std::function<GeometricUnits()>& in_page);

}  // namespace leafmill::pdf::geometric_route
