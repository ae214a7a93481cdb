/*
 * Checks a parse's limits and measures its running work against them. One ordered table of names
 * and member pointers drives validation, replacement and lookup, so errors are reported in table
 * order. A Budget starts its clock when constructed. The parse raises a counter and passes it to
 * limit(), which polls for cancellation and the deadline before it compares the counter with the
 * named cap.
 */
#include "app/leafmill/pdf/security.h"

#include "app/leafmill/errors.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>

namespace leafmill::pdf {

namespace {

// Pairs a public name with the member it stands for, so that loops can treat the integer caps
// alike. The timeout is a double and cannot share the pointer type, hence the null case.
struct Field {
    std::string_view name;
    std::int64_t ParserLimits::Values::*cap;  // null for the timeout
};

// The order decides which field an error names. A new cap must be listed here as well, or it will
// be neither validated, nor found by name, nor compared.
constexpr Field FIELDS[] = {
    {"max_file_bytes", &ParserLimits::Values::max_file_bytes},
    {"max_pages", &ParserLimits::Values::max_pages},
    {"max_object_visits", &ParserLimits::Values::max_object_visits},
    {"max_stream_bytes", &ParserLimits::Values::max_stream_bytes},
    {"max_decoded_bytes", &ParserLimits::Values::max_decoded_bytes},
    {"max_page_glyphs", &ParserLimits::Values::max_page_glyphs},
    {"max_total_glyphs", &ParserLimits::Values::max_total_glyphs},
    {"max_text_codepoints", &ParserLimits::Values::max_text_codepoints},
    {"max_layout_nodes", &ParserLimits::Values::max_layout_nodes},
    {"max_figure_depth", &ParserLimits::Values::max_figure_depth},
    {"timeout_seconds", nullptr},
};

[[noreturn]] void refuse(std::string_view name, bool integer) {
    throw std::invalid_argument(std::string(name) + " must be a finite positive " + (integer ? "integer" : "number"));
}

}  // namespace

ParserLimits::ParserLimits(Values values) : _v(values) {
    for (const auto& f : FIELDS) {
        if (f.cap) {
            // Zero is refused too, so it cannot be used to mean "no limit".
            if (_v.*f.cap <= 0) refuse(f.name, true);
        } else if (!std::isfinite(_v.timeout_seconds) || !(_v.timeout_seconds > 0)) {
            refuse(f.name, false);
        }
    }
}

// Works in three passes: apply the values, reject unknown names, then report a bad value. If a
// name is given twice the last usable value is stored, but a wrong kind in either place still
// refuses the call.
ParserLimits ParserLimits::replaced(std::initializer_list<std::pair<std::string_view, LimitValue>> fields) const {
    Values v = _v;
    // Kinds are checked in field order too, so the first bad field is named.
    const Field* first_bad = nullptr;
    for (const auto& f : FIELDS) {
        for (const auto& [name, value] : fields) {
            if (name != f.name) continue;
            if (f.cap) {
                if (const auto* i = std::get_if<std::int64_t>(&value)) v.*f.cap = *i;
                else if (!first_bad) first_bad = &f;
            } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
                // A whole number is a valid timeout and is widened; a boolean is not.
                v.timeout_seconds = static_cast<double>(*i);
            } else if (const auto* d = std::get_if<double>(&value)) {
                v.timeout_seconds = *d;
            } else if (!first_bad) {
                first_bad = &f;
            }
        }
    }
    // An unknown name takes precedence over a bad value elsewhere in the list.
    for (const auto& [name, value] : fields) {
        bool known = false;
        for (const auto& f : FIELDS) known = known || f.name == name;
        if (!known) throw KeyError(std::string(name));
    }
    if (first_bad) {
        // An earlier field with a bad value of the right kind is named first.
        for (const auto& f : FIELDS) {
            if (&f == first_bad) break;
            if (f.cap ? v.*f.cap <= 0 : !(std::isfinite(v.timeout_seconds) && v.timeout_seconds > 0))
                refuse(f.name, f.cap != nullptr);
        }
        refuse(first_bad->name, first_bad->cap != nullptr);
    }
    return ParserLimits(v);
}

// The result keeps the field's kind, an integer for a cap and a double for the timeout, which
// Budget::limit uses to choose its comparison.
LimitDetails::Number ParserLimits::get(std::string_view name) const {
    for (const auto& f : FIELDS) {
        if (f.name != name) continue;
        if (f.cap) return _v.*f.cap;
        return _v.timeout_seconds;
    }
    throw KeyError(std::string(name));
}

bool ParserLimits::operator==(const ParserLimits& o) const {
    for (const auto& f : FIELDS)
        if (f.cap && _v.*f.cap != o._v.*f.cap) return false;
    return _v.timeout_seconds == o._v.timeout_seconds;
}

// Steady time does not jump when the system clock is set. Only the difference between two readings
// has a meaning.
double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The clock starts here, so time between construction and the first check counts against the
// timeout.
Budget::Budget(ParseOptions options) : options(std::move(options)), started(monotonic_seconds()) {}

void Budget::check() const {
    // An empty callback means the parse cannot be cancelled; calling it untested would throw.
    if (options.is_cancelled && options.is_cancelled()) fail(Code::CANCELLED, locator);
    if (monotonic_seconds() - started > options.limits.timeout_seconds()) fail(Code::TIMEOUT, locator);
}

void Budget::limit(std::string_view name, LimitDetails::Number observed) const {
    check();
    const LimitDetails::Number maximum = options.limits.get(name);
    auto as_double = [](const LimitDetails::Number& n) {
        return std::visit([](auto v) { return static_cast<double>(v); }, n);
    };
    // Two integers are compared as integers, because a double cannot hold every whole number above
    // 2^53. Mixed kinds fall back to doubles.
    bool above;
    if (std::holds_alternative<std::int64_t>(maximum) && std::holds_alternative<std::int64_t>(observed))
        above = std::get<std::int64_t>(observed) > std::get<std::int64_t>(maximum);
    else
        above = as_double(observed) > as_double(maximum);
    if (above) fail(Code::RESOURCE_LIMIT, locator, LimitDetails(std::string(name), maximum, observed));
}

void Budget::node() {
    // Counted before the test, so with a cap of 100000 the 100000th node passes and the next one
    // fails.
    ++layout_nodes;
    limit("max_layout_nodes", layout_nodes);
}

}  // namespace leafmill::pdf
