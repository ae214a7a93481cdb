#pragma once
// One bounded pass over the text of one unit that reports its quotation,
// bracket, colon and line-break structure: each mark with its position and
// nesting depth, the top-level colons and bracket spans, and the reason when
// the structure cannot be used. Decides nothing about segmentation. Pure: no
// state, no output, no log. Nested in its own namespace, since the names of
// its records are common ones.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::v11::mixed_scan {

inline constexpr std::string_view REVISION = "pdf-mixed-structure-shadow-v10";

// (opener, closer) in table order.
extern const std::vector<std::pair<char32_t, char32_t>> QUOTES;
extern const std::vector<std::pair<char32_t, char32_t>> BRACKETS;

struct Limits {
    std::int64_t units = 100000;          // callers: units one caller may scan for one source
    std::int64_t codepoints = 2000000;    // callers: total code points per source
    std::int64_t unit_codepoints = 8192;  // the longest text scanned
    std::int64_t unit_events = 4096;      // the most events one scan reports
    std::int64_t depth = 32;              // the most quotes and brackets open at once
    friend bool operator==(const Limits&, const Limits&) = default;
};

struct Event {
    std::string kind;
    std::int64_t start;
    std::int64_t end;  // start + 1
    std::int64_t depth;
    friend bool operator==(const Event&, const Event&) = default;
};

struct Scan {
    std::vector<Event> events;
    std::vector<std::int64_t> top_colons;
    std::vector<std::pair<std::int64_t, std::int64_t>> top_brackets;  // half-open spans
    std::optional<std::string> reason;
    std::optional<std::int64_t> incomplete_start = std::nullopt;
    friend bool operator==(const Scan&, const Scan&) = default;
};

// The cooperative cancellation point: called every 256 code points and once
// at the end; whatever it throws ends the scan and reaches the caller.
using Check = std::function<void()>;

const Limits& default_limits();

Scan scan(std::u32string_view text, const Limits& limits = default_limits(), const Check& check = {});

}  // namespace leafmill::v11::mixed_scan
