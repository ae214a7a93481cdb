#pragma once
// Caps of one PDF parse, the options a caller hands in (caps plus a
// cancellation callback), and the budget that one parse charges its work to.
// A breach ends the parse with a PdfIngestionError: CANCELLED, TIMEOUT or
// RESOURCE_LIMIT, carrying the budget's current page locator.
#include "app/leafmill/pdf/diagnostics.h"
#include "app/leafmill/pdf/source_locator.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace leafmill::pdf {

// A limit value as a caller may give it; only the kinds a field admits pass
// validation (an integer for the caps, an integer or a real for the timeout).
using LimitValue = std::variant<bool, std::int64_t, double>;

// The fields of ParserLimits, each with its default.
struct ParserLimitValues {
    std::int64_t max_file_bytes = 33554432;
    std::int64_t max_pages = 1000;
    std::int64_t max_object_visits = 100000;
    std::int64_t max_stream_bytes = 16777216;
    std::int64_t max_decoded_bytes = 134217728;
    std::int64_t max_page_glyphs = 30000;
    std::int64_t max_total_glyphs = 2000000;
    std::int64_t max_text_codepoints = 4000000;
    std::int64_t max_layout_nodes = 100000;
    std::int64_t max_figure_depth = 32;
    double timeout_seconds = 30.0;
};

class ParserLimits {
public:
    using Values = ParserLimitValues;

    // Validates in field order; the first field that is not finite and
    // positive raises std::invalid_argument
    // ("<field> must be a finite positive integer|number").
    explicit ParserLimits(Values values = {});
    // A copy with the named fields replaced, validated again; a value of the
    // wrong kind (a boolean anywhere, a real for a cap) is refused like a
    // non-positive one. An unknown name raises KeyError.
    ParserLimits replaced(std::initializer_list<std::pair<std::string_view, LimitValue>> fields) const;

    const Values& values() const { return _v; }
    std::int64_t max_file_bytes() const { return _v.max_file_bytes; }
    std::int64_t max_pages() const { return _v.max_pages; }
    std::int64_t max_object_visits() const { return _v.max_object_visits; }
    std::int64_t max_stream_bytes() const { return _v.max_stream_bytes; }
    std::int64_t max_decoded_bytes() const { return _v.max_decoded_bytes; }
    std::int64_t max_page_glyphs() const { return _v.max_page_glyphs; }
    std::int64_t max_total_glyphs() const { return _v.max_total_glyphs; }
    std::int64_t max_text_codepoints() const { return _v.max_text_codepoints; }
    std::int64_t max_layout_nodes() const { return _v.max_layout_nodes; }
    std::int64_t max_figure_depth() const { return _v.max_figure_depth; }
    double timeout_seconds() const { return _v.timeout_seconds; }

    // The field of that name; KeyError for any other name.
    LimitDetails::Number get(std::string_view name) const;

    bool operator==(const ParserLimits& o) const;

private:
    Values _v;
};

struct ParseOptions {
    ParserLimits limits{};
    // Polled at every budget check; answering true cancels the parse.
    std::function<bool()> is_cancelled{};
};

// The account of one parse. Belongs to the one task that runs the parse;
// never shared, never reused.
class Budget {
public:
    explicit Budget(ParseOptions options);

    ParseOptions options;
    double started;  // monotonic seconds at construction
    std::optional<PdfSourceLocator> locator;
    std::int64_t object_visits = 0;
    std::int64_t decoded_bytes = 0;
    std::int64_t total_glyphs = 0;
    std::int64_t text_codepoints = 0;
    std::int64_t page_glyphs = 0;
    std::int64_t layout_nodes = 0;
    std::int64_t warnings = 0;  // parser warnings absorbed; no cap

    // Cancellation first, then the deadline (elapsed time strictly above
    // timeout_seconds).
    void check() const;
    // check(), then RESOURCE_LIMIT when `observed` is strictly above the
    // named cap. The caller has already raised its counter.
    void limit(std::string_view name, LimitDetails::Number observed) const;
    // One more layout node of the current page.
    void node();
};

// Monotonic seconds.
double monotonic_seconds();

}  // namespace leafmill::pdf
