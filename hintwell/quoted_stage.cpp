// Planning of stage-direction units whose narration holds closed quotations:
// the narration stays stage direction, each quotation becomes plain text.
#include "hintwell/advisory.h"

#include "app/leafmill/v11/matching.h"

#include <variant>

namespace hintwell {

namespace {

// A unit with more quotations than this is blocked as a whole; the surplus is not cut off.
constexpr std::size_t MAX_QUOTE_PARTS = 4;

bool native_break(char32_t c) { return c == U'\n' || c == U'\r' || c == U'\u2028' || c == U'\u2029'; }

}  // namespace

// The result has three forms: an empty pair when this planning does not apply to the unit, a
// reason alone when the unit is blocked, and a plan alone on success. Callers must keep the first
// two apart.
std::pair<std::optional<Plan>, std::optional<std::string>> quoted_stage(const Unit& unit,
                                                                        const PreparedSource& source,
                                                                        std::string_view role, const Limits& limits,
                                                                        const Check& check) {
    using leafmill::v11::Inline;
    using leafmill::v11::Prefix;
    using leafmill::v11::StyleRule;
    using Result = std::pair<std::optional<Plan>, std::optional<std::string>>;
    const auto& profile = source.profile;

    if (role != "stage") return {};
    const auto* layout = std::get_if<Inline>(&profile.speaker);
    if (!layout || layout->continuation != "none") return {};
    // A single style rule blocks the unit even if a prefix rule would match, so this test comes
    // before the prefix search.
    for (const auto& rule : profile.stage_direction)
        if (std::holds_alternative<StyleRule>(rule)) return Result{std::nullopt, "font_rule_barrier"};
    bool prefixed = false;
    for (const auto& rule : profile.stage_direction) {
        if (std::holds_alternative<Prefix>(rule) && leafmill::v11::rule_matches(rule, unit.text, unit.facts)) {
            prefixed = true;
            break;
        }
    }
    if (!prefixed) return {};
    for (const char32_t c : unit.text)
        if (native_break(c)) return Result{std::nullopt, "native_line_break"};

    const auto scan = leafmill::v11::mixed_scan::scan(unit.text, limits, check);
    if (scan.reason && !scan.reason->empty()) return Result{std::nullopt, *scan.reason};

    std::vector<leafmill::v11::Span> quotes;
    std::optional<std::int64_t> pending;
    for (const auto& event : scan.events) {
        // An outermost quotation opens at depth 0 and closes at depth 1, so quotations nested
        // inside it add no span of their own. The span runs from the start of the opening event to
        // the end of the closing one. An opening that is never closed adds nothing.
        if (event.kind == "quote_open" && event.depth == 0) {
            pending = event.start;
        } else if (event.kind == "quote_close" && event.depth == 1 && pending) {
            quotes.emplace_back(*pending, event.end);
            pending.reset();
        }
    }
    // Without a closed quotation there is nothing to split; the unit is blocked only if the scan
    // found a top-level colon.
    if (quotes.empty()) {
        if (!scan.top_colons.empty()) return Result{std::nullopt, "no_closed_quote_boundary"};
        return {};
    }
    if (quotes.size() > MAX_QUOTE_PARTS) return Result{std::nullopt, "too_many_quote_parts"};

    // Stages are what the quotations leave over. With length 30 and quotations (5, 10) and (10,
    // 18), they are (0, 5) and (18, 30); touching quotations leave no empty stage between them.
    std::vector<leafmill::v11::Span> stages;
    std::int64_t cursor = 0;
    for (const auto& [lo, hi] : quotes) {
        if (cursor < lo) stages.emplace_back(cursor, lo);
        cursor = hi;
    }
    const auto length = static_cast<std::int64_t>(unit.text.size());
    if (cursor < length) stages.emplace_back(cursor, length);

    Plan plan{unit.id, "stage_quotation"};
    plan.heads = std::vector<leafmill::v11::Header>{};
    plan.stages = std::move(stages);
    plan.texts = std::move(quotes);
    plan.force_ordinary = true;
    return Result{std::move(plan), std::nullopt};
}

}  // namespace hintwell
