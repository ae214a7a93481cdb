#pragma once
// The guard around the diagnostic reports of the PDF reviews: a failing
// report becomes a small error record and one warning, never a failed import.
#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace leafmill::pdf::diagnostic_capture {

using Json = nlohmann::ordered_json;

// The module logger; the review session writes its own persistence warning
// on it too.
inline constexpr std::string_view logger = "app.leafmill.pdf.diagnostic_capture";

// A stable, unqualified name per class of error, from the system's own error
// types down to the standard ones; never the compiler's type name.
std::string error_type(const std::exception& error);

// {"status": "recorded", "report": ...} or, when `build` fails with an
// ordinary error, {"status": "diagnostic_error", "error_type": ...} and one
// warning naming the type only. Cancellation passes through unlogged.
Json capture_diagnostic(const std::function<Json()>& build);

}  // namespace leafmill::pdf::diagnostic_capture
