// The proposal step: one group of consecutive lines is joined and scanned
// once, so that a bracketed stage direction may run on over up to four
// lines; each line then gets its own plan, in its own offsets.
#include "app/leafmill/pdf/mixed_style_call.h"

#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/unicode.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace leafmill::pdf::mixed_style {

namespace {

// A bracket pair may touch this many lines at most.
constexpr std::ptrdiff_t MAX_BRACKET_ROWS = 4;

// The size of a u32string counts code points, the unit in which slices, headers and bracket spans
// are measured here.
std::int64_t length_of(const Unit& unit) { return static_cast<std::int64_t>(unit.text.size()); }

// Facts of the visible characters of joined[from, to) (or of the given positions).
struct Tally {
    // Each flag latches once set and blank characters are left out by the callers, so the three
    // together tell whether a stretch is uniform or mixed.
    bool styled = false, plain = false, unknown = false;
    void add(Fact fact) {
        styled = styled || fact == Fact::styled;
        plain = plain || fact == Fact::plain;
        unknown = unknown || fact == Fact::unknown;
    }
};

}  // namespace

// Each check drops either the whole group, one bracket or one line, records why and goes on with
// the rest. Nothing enters result before the last step, so a line that fails any check has no plan
// from this call.
void Call::propose(const Reported& group) {
    // Starting at -1 offsets the separator counted after the last line: lines of 10 and 5
    // characters give -1 + 11 + 6 = 16. An empty group stays at -1 and is turned away below.
    std::int64_t joined_length = -1;
    for (const Unit* unit : group) joined_length += length_of(*unit) + 1;
    if (group.empty() || joined_length > limits.unit_codepoints) {
        record("block.chain_budget", group);
        return;
    }
    record("scanned", group);

    std::u32string joined;
    joined.reserve(static_cast<std::size_t>(joined_length));
    std::vector<std::int64_t> offsets;
    offsets.reserve(group.size());
    for (const Unit* unit : group) {
        if (!offsets.empty()) joined.push_back(U' ');
        offsets.push_back(static_cast<std::int64_t>(joined.size()));
        joined += unit->text;
    }

    const auto scan = v11::mixed_scan::scan(joined, limits, check);
    // A scan that stopped early but names where the unfinished part starts is still usable up to
    // that point; any other reason rejects the group.
    if (scan.reason && !scan.incomplete_start) {
        record("block.scan." + *scan.reason, group);
        return;
    }
    if (scan.top_brackets.empty()) record("no_top_level_brackets", group);
    // Brackets and lines count only if they end at or before this position, which is the full
    // length after a complete scan.
    const std::int64_t proved_end = scan.incomplete_start.value_or(joined_length);

    // Positions no slice covers, the joining spaces among them, stay unknown.
    std::vector<Fact> formatting(joined.size(), Fact::unknown);
    for (std::size_t i = 0; i < group.size(); ++i) {
        const Unit& unit = *group[i];
        if (!unit.pdf) throw v11::InvariantError();
        const std::int64_t o = offsets[i];
        for (const auto& slice : unit.pdf->mapping) {
            const Fact fact = value(slice.source.span_id);
            // Clamping keeps a slice within its own line, so its fact can't spill onto the
            // separator or a neighbouring line.
            const auto from = std::clamp<std::int64_t>(slice.start, 0, length_of(unit));
            const auto to = std::clamp<std::int64_t>(slice.end, from, length_of(unit));
            std::fill(formatting.begin() + o + from, formatting.begin() + o + to, fact);
        }
    }
    const auto visible = [&](std::int64_t at) { return !v11::is_hws(joined[static_cast<std::size_t>(at)]); };

    std::vector<std::vector<v11::Span>> ranges(group.size());
    for (const auto& [lo, hi] : scan.top_brackets) {
        tick();
        if (hi > proved_end) continue;
        // Finds the rows [first, end) the bracket touches. Lines of 10, 5 and 8 characters start
        // at 0, 11 and 17; a bracket at [8, 14) gives first 0 and end 2.
        const auto first = std::max<std::ptrdiff_t>(
            std::upper_bound(offsets.begin(), offsets.end(), lo) - offsets.begin() - 1, 0);
        const auto end = std::lower_bound(offsets.begin(), offsets.end(), hi) - offsets.begin();
        const Reported touched(group.begin() + first, group.begin() + end);
        if (end - first > MAX_BRACKET_ROWS) {
            record("block.bracket_row_limit", touched);
            continue;
        }
        if (std::none_of(joined.begin() + lo, joined.begin() + hi, [](char32_t c) { return v11::letter(c); })) {
            record("bracket_without_letters", touched);
            continue;
        }
        Tally inside;
        for (std::int64_t at = lo; at < hi; ++at)
            if (visible(at)) inside.add(formatting[static_cast<std::size_t>(at)]);
        // One visible character that is plain or unproven rejects the bracket, and unknown is the
        // reason reported when both occur.
        if (inside.plain || inside.unknown) {
            record(inside.unknown ? "block.inside_style_unknown" : "block.inside_style_not_positive", touched);
            continue;
        }
        bool overlap = false;
        for (auto k = first; k < end && !overlap; ++k) {
            const Unit& unit = *group[static_cast<std::size_t>(k)];
            const std::int64_t o = offsets[static_cast<std::size_t>(k)];
            for (const auto& head : heads_of(unit)) {
                const std::int64_t start = o + head.start;
                // A header without a body start reaches to the end of its line, so any bracket
                // from the header onward overlaps it.
                const std::int64_t stop = o + head.body_start.value_or(length_of(unit));
                if (lo < stop && hi > start) {
                    overlap = true;
                    break;
                }
            }
        }
        if (overlap) {
            record("block.header_overlap", touched);
            continue;
        }
        for (auto k = first; k < end; ++k) {
            const auto index = static_cast<std::size_t>(k);
            const std::int64_t o = offsets[index];
            // Cuts the joined range down to this line's own offsets: with starts 0 and 11, [8, 14)
            // becomes [8, 10) in the first line of 10 and [0, 3) in the second.
            ranges[index].emplace_back(std::max<std::int64_t>(0, lo - o),
                                       std::min(length_of(*group[index]), hi - o));
        }
    }

    for (std::size_t i = 0; i < group.size(); ++i) {
        tick();
        const Unit& unit = *group[i];
        const std::int64_t o = offsets[i];
        // A line running past the proven end is refused even if it holds a good bracket, since its
        // remainder was not fully scanned.
        if (o + length_of(unit) > proved_end) {
            record("block.incomplete_suffix." + scan.reason.value_or(""), {&unit});
            continue;
        }
        auto& selected = ranges[i];
        if (selected.empty()) continue;
        if (role(unit) != "ordinary") {
            record("whole_unit_role", {&unit});
            continue;
        }
        std::vector<bool> inside(unit.text.size(), false);
        for (const auto& [start, stop] : selected)
            std::fill(inside.begin() + start, inside.begin() + stop, true);
        Tally outside;
        bool any = false;
        for (std::int64_t at = 0; at < length_of(unit); ++at) {
            if (inside[static_cast<std::size_t>(at)] || !visible(o + at)) continue;
            any = true;
            outside.add(formatting[static_cast<std::size_t>(o + at)]);
        }
        // Nothing visible remains outside the brackets, so there is no dialogue to cut the stage
        // direction from.
        if (!any) {
            record("whole_unit_style", {&unit});
            continue;
        }
        // The cut needs contrast: the rest of the line must be proven plain, or the style would
        // not set the brackets apart.
        if (outside.styled || outside.unknown) {
            record(outside.unknown ? "block.outside_style_unknown" : "block.outside_style_positive", {&unit});
            continue;
        }
        Plan plan{unit.id, "styled_stage_segments"};
        plan.stages = std::move(selected);
        result.insert_or_assign(unit.id, std::move(plan));
        record("proposed", {&unit});
    }
}

}  // namespace leafmill::pdf::mixed_style
