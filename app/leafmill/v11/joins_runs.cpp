/*
 * Turns routed language ranges of a text into trimmed runs with the layout between them, and
 * decides whether intake units may form one group. bilingual_runs checks the routes while merging
 * neighbours of one side, then trims each group, then takes as layout whatever the runs leave
 * over. bilingual_group works apart from it, on facts about the units alone.
 */
#include "app/leafmill/v11/joins.h"

#include "app/leafmill/v11/unicode.h"

#include <set>
#include <stdexcept>

namespace leafmill::v11 {

namespace {

const char* const OUT_OF_ORDER = "language routes are unordered, overlapping or out of range";
const char* const UNCOVERED = "language routes leave non-whitespace text uncovered";

// Gaps between routes and the tail after the last one both pass through here, so only white space
// can lie outside the routes.
void require_blank(std::u32string_view text, std::int64_t from, std::int64_t to) {
    for (std::int64_t i = from; i < to; ++i)
        if (!WHITE_SPACE.count(text[static_cast<std::size_t>(i)])) throw std::invalid_argument(UNCOVERED);
}

}  // namespace

IntakeRuns bilingual_runs(std::u32string_view text, const std::vector<LanguageRun>& routes) {
    const auto length = static_cast<std::int64_t>(text.size());
    std::vector<LanguageRun> groups;
    std::int64_t previous = 0;
    for (const auto& route : routes) {
        if (!(0 <= route.start && route.start < route.end && route.end <= length && route.start >= previous))
            throw std::invalid_argument(OUT_OF_ORDER);
        require_blank(text, previous, route.start);
        // Neighbours of one side fuse across the white space between them: source [0,2) and source
        // [4,6) become [0,6), so characters 2 and 3 stay inside the run and are not layout.
        if (!groups.empty() && groups.back().side == route.side) {
            groups.back().end = route.end;
        } else {
            groups.push_back(route);
        }
        previous = route.end;
    }
    require_blank(text, previous, length);

    IntakeRuns out;
    for (const auto& group : groups) {
        std::int64_t start = group.start;
        std::int64_t end = group.end;
        while (start < end && is_hws(text[static_cast<std::size_t>(start)])) ++start;
        while (end > start && is_hws(text[static_cast<std::size_t>(end - 1)])) --end;
        // A group of nothing but horizontal space is dropped, and its text falls to the layout
        // below.
        if (start < end) out.runs.push_back({start, end, group.side});
    }
    std::int64_t last = 0;
    for (const auto& run : out.runs) {
        if (last < run.start) out.layout.emplace_back(last, run.start);
        last = run.end;
    }
    if (last < length) out.layout.emplace_back(last, length);
    return out;
}

GroupDecision bilingual_group(const std::vector<IntakeJoinFacts>& units) {
    // An unset character counts as a value of its own, so a mix of set and unset is refused.
    std::set<std::optional<std::string>> characters;
    for (const auto& unit : units) characters.insert(unit.character);
    if (characters.size() > 1) return GroupDecision{false, "character"};
    std::optional<std::u32string> hints[2];
    const char* const sides[2] = {"source", "target"};
    for (int k = 0; k < 2; ++k) {
        std::set<std::optional<std::u32string>> seen;
        for (const auto& unit : units) {
            if (unit.side != sides[k]) continue;
            seen.insert(unit.hint ? std::optional<std::u32string>(canonical_text(*unit.hint)) : std::nullopt);
        }
        // Within one side a missing hint conflicts with a present one, but the two sides may
        // differ.
        if (seen.size() > 1) return GroupDecision{false, "hint"};
        if (seen.size() == 1) hints[k] = *seen.begin();
    }
    return GroupDecision{true, std::nullopt, hints[0], hints[1]};
}

std::size_t hash_value(const LanguageRun& r) { return hash_fields(0x4c52554eULL, r.start, r.end, r.side); }
std::size_t hash_value(const IntakeJoinFacts& r) {
    return hash_fields(0x494a4654ULL, r.side, r.character, r.hint);
}

}  // namespace leafmill::v11
