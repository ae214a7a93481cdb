// Anchored, unanchored, competing and unresolved units of a structure view.
#include "app/leafmill/pdf/structure_view.h"

#include <stdexcept>
#include <variant>

#include "app/leafmill/v11/labels.h"
#include "app/leafmill/v11/matching.h"
#include "app/leafmill/v11/model.h"

namespace leafmill::pdf::structure_view {

// Picks out the units of a finished view whose division into speeches is open to doubt.
// `unresolved_units` joins two independent results: `competing_units` looks at rows after hard
// breaks, while `unanchored_units` looks at headers in first rows. The latter collects label keys
// through `anchored_bases` first and then asks `continues_previous_page` about the headers left
// over. Results are unit positions, and the view itself is not changed.
bool grouping(std::u32string_view text) { return structure_rows::span_kind(text) == structure_rows::GROUPING; }

// A unit with one row or none has no second start, so the whole text counts as its first row.
std::int64_t first_row_end(const ViewUnit& unit) {
    return unit.row_starts.size() >= 2 ? unit.row_starts[1] : static_cast<std::int64_t>(unit.text.size());
}

std::optional<FirstRowHeader> first_row_header(const ViewUnit& unit) {
    const auto headers = v11::inline_headers(unit.text, "none");
    if (headers.empty()) return std::nullopt;
    const v11::Header& header = headers.front();
    // The header must be complete within the first row; a body starting exactly at the row's end
    // still qualifies.
    if (!header.body_start || *header.body_start > first_row_end(unit)) return std::nullopt;
    std::set<std::string> lines;
    std::int64_t begin = 0;
    for (const auto& slice : unit.slices) {
        const std::int64_t end = begin + (slice.end - slice.start);
        // Keeps slices that overlap the range from the header's start to its body. With slices of
        // 4 and 6 characters, start 0 and body start 4, only the first slice counts. The running
        // offset relies on slice lengths adding up to the unit's text.
        if (begin < *header.body_start && end > header.start) lines.insert(slice.line_id);
        begin = end;
    }
    return FirstRowHeader{v11::label_key(header.base), std::move(lines)};
}

std::set<std::u32string> anchored_bases(const StructureView& view) {
    std::set<std::u32string> keys;
    std::optional<std::int64_t> page;
    for (const auto& unit : view.units) {
        const bool first = unit.page_index != page;
        // Updated before the skip below, so a blank unit at the top of a page uses up the first
        // place and the next unit can already anchor a label.
        page = unit.page_index;
        if (first || unit.blank()) continue;
        if (auto header = first_row_header(unit)) keys.insert(std::move(header->first));
    }
    return keys;
}

bool continues_previous_page(const StructureView& view, std::size_t index) {
    if (index == 0 || !view.margins) return false;
    const ViewUnit& unit = view.units.at(index);
    const ViewUnit& previous = view.units.at(index - 1);
    // The previous unit has to lie on the directly preceding page, which also makes this unit the
    // first on its own. A page without units in between breaks the link.
    if (previous.blank() || previous.page_index != unit.page_index - 1) return false;
    const std::u32string first = unit.text.substr(0, static_cast<std::size_t>(first_row_end(unit)));
    // Treats the page break like a row break: "soft" means the first word here would not have
    // fitted behind the previous page's last row. Both units need at least one row box;
    // `unanchored_units` asks only about units that are not blank.
    return _label(previous.row_boxes.back(), unit.row_boxes.front(), first, view.margins) == "soft";
}

std::set<std::int64_t> unanchored_units(const StructureView& view, const std::set<std::string>& uncertified) {
    const auto anchored = anchored_bases(view);
    std::set<std::int64_t> out;
    for (std::size_t i = 0; i < view.units.size(); ++i) {
        const ViewUnit& unit = view.units[i];
        if (unit.blank()) continue;
        const auto header = first_row_header(unit);
        // A later unit on a page finds its own key in `anchored` and drops out here, so only the
        // first units of pages get past this line.
        if (!header || anchored.count(header->first)) continue;
        bool touches = false;
        for (const auto& line : header->second) touches = touches || uncertified.count(line) != 0;
        if (continues_previous_page(view, i) || touches) out.insert(unit.position);
    }
    return out;
}

std::set<std::int64_t> competing_units(const StructureView& view, const v11::ImportProfile& profile) {
    // Only the rules that can be judged on the text alone.
    std::vector<const v11::Rule*> rules;
    // Style rules are left out because the rules are matched below with an empty `RuleFacts`. The
    // stored pointers refer into `profile`.
    for (const auto* list : {&profile.stage_direction, &profile.cue})
        for (const auto& rule : *list)
            if (!std::holds_alternative<v11::StyleRule>(rule)) rules.push_back(&rule);
    std::set<std::int64_t> out;
    for (const auto& unit : view.units) {
        std::vector<std::int64_t> ends;
        for (std::size_t r = 1; r < unit.row_starts.size(); ++r) ends.push_back(unit.row_starts[r]);
        ends.push_back(static_cast<std::int64_t>(unit.text.size()));
        // Pairs each boundary with the end of the row it opens. Row starts 0, 5, 8 and a text of
        // 12 give ends 5, 8, 12, then 8 and 12, matching the boundaries at 5 and 8. The text size
        // was just added, so there is an element to erase.
        ends.erase(ends.begin());  // the end of the first row is never paired
        if (ends.size() != unit.boundaries.size())
            throw std::logic_error("structure unit has " + std::to_string(unit.boundaries.size()) +
                                   " boundaries for " + std::to_string(unit.row_starts.size()) + " rows");
        for (std::size_t i = 0; i < ends.size(); ++i) {
            const Boundary& boundary = unit.boundaries[i];
            // A soft break is ordinary line wrapping, so a row behind it is not tested as a new
            // opening.
            if (boundary.kind != "hard") continue;
            const auto begin = static_cast<std::size_t>(boundary.offset);
            const std::u32string row = unit.text.substr(begin, static_cast<std::size_t>(ends[i]) - begin);
            bool competes = !v11::inline_headers(row, "none").empty();
            for (std::size_t k = 0; !competes && k < rules.size(); ++k)
                competes = v11::rule_matches(*rules[k], row, v11::RuleFacts{});
            if (competes) {
                out.insert(unit.position);
                break;
            }
        }
    }
    return out;
}

std::set<std::int64_t> unresolved_units(const StructureView& view, const v11::ImportProfile& profile,
                                        const std::set<std::string>& uncertified) {
    auto out = competing_units(view, profile);
    const auto unanchored = unanchored_units(view, uncertified);
    // Inserting into a set keeps a unit found by both checks only once.
    out.insert(unanchored.begin(), unanchored.end());
    return out;
}

}  // namespace leafmill::pdf::structure_view
