#pragma once
// Resource ceilings, options and the cooperative budget of one Word parse.
#include "app/leafmill/docx/diagnostics.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace leafmill::docx {

// Each ceiling is exceeded only by a strictly greater measurement, which ends
// the parse with RESOURCE_LIMIT naming the field.
struct ParserLimits {
    std::int64_t max_file_bytes = 33554432;  // input length
    std::int64_t max_entries = 2048;  // ZIP directory entries
    std::int64_t max_total_bytes = 134217728;  // sum of declared uncompressed sizes
    std::int64_t max_entry_bytes = 33554432;  // declared and read size of one entry
    double max_compression_ratio = 200.0;  // uncompressed / max(compressed, 1)
    std::int64_t max_xml_part_bytes = 16777216;  // one XML part
    std::int64_t max_xml_elements = 500000;  // elements opened in one part
    std::int64_t max_xml_depth = 128;  // depth of the element just opened, root 1
    double timeout_seconds = 30.0;  // since the budget was created

    // Throws std::invalid_argument "<field> must be finite and positive" for
    // the first field, in declaration order, that is not.
    void validate() const;
    // The value of the field called `name`; std::out_of_range for other names.
    Number get(std::string_view name) const;

    bool operator==(const ParserLimits&) const = default;
};

struct ParseOptions {
    ParserLimits limits = {};
    std::function<bool()> is_cancelled = {};
};

class Budget {
public:
    // Validates the limits (std::invalid_argument) and starts the clock.
    explicit Budget(ParseOptions options = {});

    // Cancellation first (CANCELLED), then the time budget (TIMEOUT).
    void check() const;
    // RESOURCE_LIMIT when `observed` is strictly above the named ceiling.
    void limit(std::string_view name, Number observed, std::optional<std::string> part = std::nullopt) const;

    const ParseOptions& options() const { return _options; }
    double started() const { return _started; }

private:
    ParseOptions _options;
    double _started;
};

// Seconds on the monotonic clock.
double monotonic_seconds();

}  // namespace leafmill::docx
