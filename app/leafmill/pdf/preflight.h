#pragma once
// The cost preflight: before a full import, open a PDF under lowered probe
// limits, count its pages, scan the content of at most five sample pages for
// operators and answer proceed, confirm or reject, with reasons and the time
// limit recommended for the full parse.
#include "app/leafmill/pdf/diagnostics.h"
#include "app/leafmill/pdf/security.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace leafmill::pdf {

// Preflight reasons.
inline constexpr std::string_view LARGE_FILE = "LARGE_FILE";
inline constexpr std::string_view MANY_PAGES = "MANY_PAGES";
inline constexpr std::string_view COMPLEX_CONTENT = "COMPLEX_CONTENT";
inline constexpr std::string_view INSPECTION_INCOMPLETE = "INSPECTION_INCOMPLETE";
// The order in which a result lists its reasons.
inline constexpr std::array<std::string_view, 4> REASON_ORDER = {LARGE_FILE, MANY_PAGES, COMPLEX_CONTENT,
                                                                 INSPECTION_INCOMPLETE};

// Inputs of this size or more are "LARGE_FILE"; documents of this many pages
// or more are "MANY_PAGES".
inline constexpr std::int64_t LARGE_FILE_BYTES = 10485760;
inline constexpr std::int64_t MANY_PAGES_COUNT = 300;
inline constexpr std::size_t MAX_SAMPLED_PAGES = 5;
// A page reaching this many operators is complex enough to stop the scan.
inline constexpr std::int64_t COMPLEX_PAGE_OPERATORS = 5000;
// One inspection reads at most this many content tokens in all.
inline constexpr std::int64_t MAX_INSPECTION_TOKENS = 100000;
inline constexpr std::int64_t PROCEED_TIMEOUT_SECONDS = 30;
inline constexpr std::int64_t CONFIRM_TIMEOUT_SECONDS = 180;

struct PdfPreflightResult {
    std::int64_t file_bytes = 0;
    std::optional<std::int64_t> page_count;
    std::vector<std::int64_t> sampled_page_indices;
    std::int64_t sampled_operators = 0;
    std::int64_t max_sampled_page_operators = 0;
    std::vector<std::string> reasons;
    std::string decision;           // "proceed", "confirm", "reject"
    std::string inspection_status;  // "sampled", "incomplete", "rejected"
    std::optional<Code> failure_code;
    std::optional<std::int64_t> recommended_timeout_seconds;
    std::string version = "0";
    std::string policy_version = "pdf-cost-v0";
    bool operator==(const PdfPreflightResult&) const = default;
};

// The probe limits: the caller's, with five caps lowered.
ParserLimits probe_limits(const ParserLimits& caller);

// Judges `data` (the whole file). Rejections come back as results; a
// cancellation, an INVALID_INPUT refusal and errors outside the parser's
// own kinds leave as errors. The thread's active budget is restored on
// every way out.
PdfPreflightResult preflight_pdf(std::string_view data, const std::optional<ParseOptions>& options = std::nullopt);

}  // namespace leafmill::pdf
