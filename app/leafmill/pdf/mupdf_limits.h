#pragma once
// Limits, options, budget and errors of one isolated PDF parse, shared by
// the calling process and the extraction worker. Each side of the process
// boundary keeps budgets of its own; nothing here is shared between them but
// the limits' values, which travel in the worker's request.
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/leafmill/pdf/diagnostics.h"
#include "app/leafmill/pdf/security.h"

namespace leafmill::pdf {

// Revision of this set of limits and defaults; no record or file carries it.
inline constexpr std::string_view LIMITS_REVISION = "pdf-mupdf-limits-2";

struct MuPdfLimitValues {
    std::int64_t max_file_bytes = 33554432;         // refused before the worker starts
    std::int64_t max_pages = 1000;
    std::int64_t max_page_glyphs = 30000;
    std::int64_t max_total_glyphs = 2000000;
    std::int64_t max_text_codepoints = 4000000;
    std::int64_t max_page_images = 10000;
    std::int64_t max_total_images = 100000;
    std::int64_t max_worker_memory_bytes = 805306368;  // the worker is capped and watched at this
    std::int64_t max_result_bytes = 402653184;         // inflated payload of all frames of one budget
    std::int64_t max_page_result_bytes = 67108864;     // inflated payload of one frame
    std::int64_t max_wire_result_bytes = 67108864;     // stored bytes of all frames of one budget
    std::int64_t max_wire_page_bytes = 8388608;        // stored payload of one frame
    double timeout_seconds = 60.0;                     // counted by each budget from its creation
};

inline constexpr std::size_t MUPDF_LIMIT_COUNT = 13;

// Immutable. Every value must be finite and above 0; a caps field takes an
// integer only, the timeout an integer or a real, and no field a boolean.
class MuPdfLimits {
public:
    using Values = MuPdfLimitValues;
    // std::invalid_argument "MuPDF limits must be finite positive numbers"
    // for the first field that fails.
    explicit MuPdfLimits(Values values = {});
    // Built from named values (a request's "limits" object); a missing
    // field takes its default, an unknown name raises KeyError.
    static MuPdfLimits from_fields(const std::vector<std::pair<std::string, LimitValue>>& fields);
    // The field names in declaration order.
    static const std::array<std::string_view, MUPDF_LIMIT_COUNT>& field_names();
    static bool is_field(std::string_view name);

    const Values& values() const { return _v; }
    // The field of that name; KeyError for any other name.
    LimitDetails::Number get(std::string_view name) const;
    std::int64_t max_file_bytes() const { return _v.max_file_bytes; }
    std::int64_t max_pages() const { return _v.max_pages; }
    std::int64_t max_worker_memory_bytes() const { return _v.max_worker_memory_bytes; }
    double timeout_seconds() const { return _v.timeout_seconds; }
    bool operator==(const MuPdfLimits& o) const;

private:
    Values _v;
};

struct MuPdfOptions {
    MuPdfLimits limits{};
    // Polled at every budget check of the calling side; true stops the parse.
    std::function<bool()> is_cancelled{};
    bool structure_acceptance = false;
};

// The error of an isolated parse: one code of a closed set and, for a
// breached limit, the limit's field name (never part of the message).
class MuPdfProcessError : public std::exception {
public:
    static const std::array<std::string_view, 9> CODES;
    static bool is_code(std::string_view code);
    // std::invalid_argument "unknown MuPDF process error" outside CODES.
    explicit MuPdfProcessError(std::string code, std::optional<std::string> limit = std::nullopt);
    const std::string& code() const { return _code; }
    const std::optional<std::string>& limit() const { return _limit; }
    const char* what() const noexcept override { return _what.c_str(); }

private:
    std::string _code;
    std::optional<std::string> _limit;
    std::string _what;
};

// The charge sheet of one parse on one side of the process boundary. Not
// locked: it belongs to the thread that runs the parse. A failure leaves the
// counters as they were raised, so a breached counter fails again.
class MuPdfBudget {
public:
    using Clock = std::function<double()>;  // monotonic seconds
    explicit MuPdfBudget(MuPdfOptions options, Clock clock = monotonic_seconds);

    MuPdfOptions options;
    double started;
    std::int64_t total_glyphs = 0;
    std::int64_t page_glyphs = 0;
    std::int64_t codepoints = 0;
    std::int64_t total_images = 0;
    std::int64_t page_images = 0;
    // Set up and kept by the frame layer only; none until its first frame.
    std::optional<std::int64_t> ipc_raw;
    std::optional<std::int64_t> ipc_wire;

    // CANCELLED when the callback answers true, then TIMEOUT once the
    // elapsed time reaches timeout_seconds. An error from the callback
    // passes unchanged.
    void check() const;
    // check(), then RESOURCE_LIMIT naming `name` when `observed` is above it;
    // an unknown name raises KeyError.
    void limit(std::string_view name, std::int64_t observed) const;
    // check(), then a new page: the per-page counters return to 0.
    void page();
    // One glyph adding `count` code points.
    void glyph(std::int64_t count);
    // One image item.
    void image();
    // A callback that runs check(), for stages that poll.
    std::function<void()> checker() const {
        return [this] { check(); };
    }

private:
    Clock _clock;
};

}  // namespace leafmill::pdf
