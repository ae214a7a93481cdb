/*
 * Checks a set of limits once, when it is built, then measures a running parse against them. A
 * table of names and member pointers drives validation, lookup by name and comparison, with the
 * timeout handled apart because it is a real number. Named values are laid over the defaults and
 * pass through the same constructor as a ready struct. The budget raises its counters first and
 * then asks limit(), which looks for cancellation and timeout before it compares, so those two
 * errors win over a breached cap.
 */
#include "app/leafmill/pdf/mupdf_limits.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/leafmill/errors.h"

namespace leafmill::pdf {

namespace {

constexpr const char* LIMITS_TEXT = "MuPDF limits must be finite positive numbers";

using IntField = std::int64_t MuPdfLimitValues::*;

// The twelve integer caps in declaration order; the timeout is the last field.
constexpr std::array<std::pair<std::string_view, IntField>, MUPDF_LIMIT_COUNT - 1> INT_FIELDS = {{
    {"max_file_bytes", &MuPdfLimitValues::max_file_bytes},
    {"max_pages", &MuPdfLimitValues::max_pages},
    {"max_page_glyphs", &MuPdfLimitValues::max_page_glyphs},
    {"max_total_glyphs", &MuPdfLimitValues::max_total_glyphs},
    {"max_text_codepoints", &MuPdfLimitValues::max_text_codepoints},
    {"max_page_images", &MuPdfLimitValues::max_page_images},
    {"max_total_images", &MuPdfLimitValues::max_total_images},
    {"max_worker_memory_bytes", &MuPdfLimitValues::max_worker_memory_bytes},
    {"max_result_bytes", &MuPdfLimitValues::max_result_bytes},
    {"max_page_result_bytes", &MuPdfLimitValues::max_page_result_bytes},
    {"max_wire_result_bytes", &MuPdfLimitValues::max_wire_result_bytes},
    {"max_wire_page_bytes", &MuPdfLimitValues::max_wire_page_bytes},
}};
constexpr std::string_view TIMEOUT_FIELD = "timeout_seconds";

}  // namespace

MuPdfLimits::MuPdfLimits(Values values) : _v(values) {
    for (const auto& [name, field] : INT_FIELDS)
        if (_v.*field <= 0) throw std::invalid_argument(LIMITS_TEXT);
    // NaN and infinity are refused here, so a deadline can be reached and operator== never has to
    // compare NaN.
    if (!std::isfinite(_v.timeout_seconds) || _v.timeout_seconds <= 0) throw std::invalid_argument(LIMITS_TEXT);
}

MuPdfLimits MuPdfLimits::from_fields(const std::vector<std::pair<std::string, LimitValue>>& fields) {
    // Starts from the defaults. Pairs are applied in order, so a repeated name keeps its last
    // value.
    Values v;
    for (const auto& field : fields) {
        const std::string& name = field.first;
        const LimitValue& value = field.second;
        if (name == TIMEOUT_FIELD) {
            if (const auto* i = std::get_if<std::int64_t>(&value))
                v.timeout_seconds = static_cast<double>(*i);
            else if (const auto* d = std::get_if<double>(&value))
                v.timeout_seconds = *d;
            else
                throw std::invalid_argument(LIMITS_TEXT);
            continue;
        }
        auto it = std::find_if(INT_FIELDS.begin(), INT_FIELDS.end(), [&](const auto& f) { return f.first == name; });
        if (it == INT_FIELDS.end()) throw KeyError(name);
        const auto* i = std::get_if<std::int64_t>(&value);
        if (!i) throw std::invalid_argument(LIMITS_TEXT);  // a boolean or a real, even a whole one
        v.*(it->second) = *i;
    }
    // The loop checks only names and types; ranges are left to the constructor, so {"max_pages",
    // 0} is refused here.
    return MuPdfLimits(v);
}

const std::array<std::string_view, MUPDF_LIMIT_COUNT>& MuPdfLimits::field_names() {
    static const std::array<std::string_view, MUPDF_LIMIT_COUNT> names = [] {
        std::array<std::string_view, MUPDF_LIMIT_COUNT> out{};
        for (std::size_t i = 0; i < INT_FIELDS.size(); ++i) out[i] = INT_FIELDS[i].first;
        out[MUPDF_LIMIT_COUNT - 1] = TIMEOUT_FIELD;
        return out;
    }();
    return names;
}

bool MuPdfLimits::is_field(std::string_view name) {
    const auto& names = field_names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

LimitDetails::Number MuPdfLimits::get(std::string_view name) const {
    if (name == TIMEOUT_FIELD) return _v.timeout_seconds;
    for (const auto& [field, member] : INT_FIELDS)
        if (field == name) return _v.*member;
    throw KeyError(std::string(name));
}

bool MuPdfLimits::operator==(const MuPdfLimits& o) const {
    for (const auto& [name, field] : INT_FIELDS)
        if (_v.*field != o._v.*field) return false;
    return _v.timeout_seconds == o._v.timeout_seconds;
}

const std::array<std::string_view, 9> MuPdfProcessError::CODES = {
    "INVALID_INPUT", "DEPENDENCY_UNAVAILABLE", "RESOURCE_LIMIT", "CANCELLED",      "WORKER_FAILED",
    "ISOLATION_UNAVAILABLE", "TIMEOUT",     "NATIVE_ERROR",   "WORKER_PROTOCOL",
};

bool MuPdfProcessError::is_code(std::string_view code) {
    return std::find(CODES.begin(), CODES.end(), code) != CODES.end();
}

MuPdfProcessError::MuPdfProcessError(std::string code, std::optional<std::string> limit)
    : _code(std::move(code)), _limit(std::move(limit)) {
    if (!is_code(_code)) throw std::invalid_argument("unknown MuPDF process error");
    _what = "MuPDF ingestion failed: " + _code + ".";
}

// Members are initialised in declaration order, so `started` reads the clock parameter before
// `_clock`, declared last, moves from it.
MuPdfBudget::MuPdfBudget(MuPdfOptions options, Clock clock)
    : options(std::move(options)), started(clock()), _clock(std::move(clock)) {}

void MuPdfBudget::check() const {
    if (options.is_cancelled && options.is_cancelled()) throw MuPdfProcessError("CANCELLED");
    // Reaching the limit already counts: with 60.0 seconds, an elapsed time of exactly 60.0 fails.
    if (_clock() - started >= options.limits.timeout_seconds()) throw MuPdfProcessError("TIMEOUT");
}

void MuPdfBudget::limit(std::string_view name, std::int64_t observed) const {
    check();
    LimitDetails::Number maximum = options.limits.get(name);
    bool over = std::visit([&](auto m) { return static_cast<double>(observed) > static_cast<double>(m); }, maximum);
    // Integer caps are compared again as integers, replacing the result above, because a double
    // cannot tell 9007199254740993 from 9007199254740992. A count equal to its cap passes: 1000
    // pages are fine under a cap of 1000.
    if (const auto* m = std::get_if<std::int64_t>(&maximum)) over = observed > *m;
    if (over) throw MuPdfProcessError("RESOURCE_LIMIT", std::string(name));
}

void MuPdfBudget::page() {
    check();
    page_glyphs = 0;
    page_images = 0;
}

void MuPdfBudget::glyph(std::int64_t count) {
    // The three counters rise before the first test, so they stay consistent when a test throws.
    // With a page cap of 30000 the 30001st glyph fails; if several caps are breached at once, the
    // error names the first one tested.
    page_glyphs += 1;
    total_glyphs += 1;
    codepoints += count;
    limit("max_page_glyphs", page_glyphs);
    limit("max_total_glyphs", total_glyphs);
    limit("max_text_codepoints", codepoints);
}

void MuPdfBudget::image() {
    page_images += 1;
    total_images += 1;
    limit("max_page_images", page_images);
    limit("max_total_images", total_images);
}

}  // namespace leafmill::pdf
