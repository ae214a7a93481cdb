#pragma once
// The error mapping of the PDF import routes: every failure of a route
// becomes one error body with a fixed code, and only a failure no rule
// recognises is logged, once, as an incident.
#include "sheetgate/session_table.h"

#include <exception>
#include <functional>
#include <optional>
#include <string_view>

namespace sheetgate {

struct ErrorAnswer {
    Json body;
    std::optional<std::string> incident_id;
};

using LogIncident = std::function<std::string(const std::exception_ptr&, std::string_view code, std::string_view message)>;

// The review protocol's errors keep their own body; the extraction
// worker's codes are found along the chain of nested causes.
ErrorAnswer map_error(const std::exception_ptr& failure, const LogIncident& log_incident);

}  // namespace sheetgate
