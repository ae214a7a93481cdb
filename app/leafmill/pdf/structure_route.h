#pragma once
// The route decision for one parsed PDF and one import profile: prepare the
// recognition source from the document's tagged structure ("structure"), or
// leave it to the line route ("line") with the reason why.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/leafmill/pdf/analysis.h"

namespace leafmill::v11 {
struct PreparedSource;
}

namespace leafmill::pdf::structure_route {

// Switches the structure route on when its value is exactly "1".
inline constexpr std::string_view SWITCH = "ZYL_PDF_STRUCTURE_UNITS";
// Path of the structure-route report file.
inline constexpr std::string_view REPORT = "ZYL_PDF_STRUCTURE_UNITS_REPORT";

struct RouteDecision {
    std::string route;                   // "structure" or "line"
    std::optional<std::string> reason = std::nullopt;  // route "line": why
    std::vector<std::string> acceptance = {};          // reason "acceptance": distinct codes, sorted
    std::optional<std::string> view = std::nullopt;    // reason "view": the view's rejection
    std::int64_t units = 0;
    std::int64_t blank_units = 0;
    std::int64_t rows = 0;
    std::int64_t soft = 0;
    std::int64_t hard = 0;
    std::vector<std::int64_t> unresolved = {};
    friend bool operator==(const RouteDecision&, const RouteDecision&) = default;
};

// Read from the environment at every call.
bool switch_on();
// Inline speakers without continuation, stage directions by delimiter or
// prefix, cues by prefix, and no scene headings.
bool in_subset(const v11::ImportProfile& profile);

// The decision and, for route "structure", the prepared source. Fails with
// std::logic_error when an available structure was refused but the parse
// carried no acceptance records, and with std::runtime_error "structure
// view coverage invariant violated" (the preparation's std::invalid_argument
// nested inside) when the source cannot be prepared from the view; other
// errors pass unchanged.
std::pair<RouteDecision, std::shared_ptr<const v11::PreparedSource>> resolve(PdfSourceAnalysis& analysis,
                                                                           const v11::ImportProfile& profile);

}  // namespace leafmill::pdf::structure_route
