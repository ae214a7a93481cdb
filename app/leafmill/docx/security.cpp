/*
 * Enforces the resource ceilings of a parse. A Budget checks its limits once at construction, then
 * starts its clock; the parsing code must keep calling check and limit, since nothing here
 * interrupts work by itself. Violations are reported through fail with a code, whereas bad
 * configuration raises standard exceptions.
 */
#include "app/leafmill/docx/security.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

namespace leafmill::docx {

namespace {
// The finiteness test matters for the floating-point limits: a comparison with NaN is false and
// nothing finite exceeds infinity, so either value would switch its ceiling off.
void require_positive(const char* name, double value) {
    if (!std::isfinite(value) || value <= 0) {
        throw std::invalid_argument(std::string(name) + " must be finite and positive");
    }
}
}  // namespace

void ParserLimits::validate() const {
    require_positive("max_file_bytes", static_cast<double>(max_file_bytes));
    require_positive("max_entries", static_cast<double>(max_entries));
    require_positive("max_total_bytes", static_cast<double>(max_total_bytes));
    require_positive("max_entry_bytes", static_cast<double>(max_entry_bytes));
    require_positive("max_compression_ratio", max_compression_ratio);
    require_positive("max_xml_part_bytes", static_cast<double>(max_xml_part_bytes));
    require_positive("max_xml_elements", static_cast<double>(max_xml_elements));
    require_positive("max_xml_depth", static_cast<double>(max_xml_depth));
    require_positive("timeout_seconds", timeout_seconds);
}

Number ParserLimits::get(std::string_view name) const {
    if (name == "max_file_bytes") return max_file_bytes;
    if (name == "max_entries") return max_entries;
    if (name == "max_total_bytes") return max_total_bytes;
    if (name == "max_entry_bytes") return max_entry_bytes;
    if (name == "max_compression_ratio") return max_compression_ratio;
    if (name == "max_xml_part_bytes") return max_xml_part_bytes;
    if (name == "max_xml_elements") return max_xml_elements;
    if (name == "max_xml_depth") return max_xml_depth;
    if (name == "timeout_seconds") return timeout_seconds;
    throw std::out_of_range("unknown parser limit: " + std::string(name));
}

// The steady clock has an arbitrary epoch, so only differences between two readings mean anything.
// Wall-clock changes don't affect them.
double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Budget::Budget(ParseOptions options) : _options(std::move(options)), _started(0) {
    _options.limits.validate();
    _started = monotonic_seconds();
}

void Budget::check() const {
    // The callback is optional, and calling an empty std::function would throw
    // std::bad_function_call.
    if (_options.is_cancelled && _options.is_cancelled()) {
        fail(Code::CANCELLED, "DOCX ingestion was cancelled.");
    }
    if (monotonic_seconds() - _started > _options.limits.timeout_seconds) {
        fail(Code::TIMEOUT, "DOCX ingestion exceeded its cooperative time budget.");
    }
}

void Budget::limit(std::string_view name, Number observed, std::optional<std::string> part) const {
    const Number maximum = _options.limits.get(name);
    bool over = false;
    // Two integers are compared exactly, because double cannot tell 9007199254740993 from
    // 9007199254740992. Equality passes: with the default max_entries 2048 entries are accepted
    // and 2049 fail. A misspelt name surfaces as std::out_of_range from get.
    if (std::holds_alternative<std::int64_t>(observed) && std::holds_alternative<std::int64_t>(maximum)) {
        over = std::get<std::int64_t>(observed) > std::get<std::int64_t>(maximum);
    } else {
        over = number_value(observed) > number_value(maximum);
    }
    if (over) {
        fail(Code::RESOURCE_LIMIT, "DOCX ingestion resource limit exceeded.",
             {.part = std::move(part),
              .details = DiagnosticDetails{.limit_name = std::string(name), .limit = maximum, .observed = observed}});
    }
}

}  // namespace leafmill::docx
