// Line states and segments: every line cut at each boundary of both routes,
// each non-white piece carrying the state of each route.
#include "app/leafmill/bilingual/pdf_compare.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/unicode.h"

#include <algorithm>

namespace leafmill::bilingual::pdf_compare {

// Faults instead of guessing: a gap, a layout entry or a missing role stops the comparison with
// the route and place in the message. What the returned State carries depends on the kind. A
// header has its role and its occurrence as owner, dialogue has all fields that its entry and run
// supply, and the remaining kinds have only block and side, so later tests on role, hint or unit
// find nothing there.
State _state(std::string_view name, const Facts& res, const Entry* entry, const Run* run, const std::string& where) {
    const std::string route(name);
    if (entry == nullptr) throw ComparatorFault(route + " leaves " + where + " uncovered");
    const std::string& kind = entry->kind;
    if (kind == "layout") throw ComparatorFault(route + " counts layout at " + where);
    if (kind == "header") {
        const std::string* role = entry->occurrence ? res.roles.find(*entry->occurrence) : nullptr;
        if (role == nullptr) throw ComparatorFault(route + " has a header without an occurrence at " + where);
        return State{kind, *role, entry->occurrence, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    }
    // A header needs no run; every other kind takes its side from one.
    if (run == nullptr) throw ComparatorFault(route + " has payload without a side at " + where);
    if (kind == "dialogue") {
        // The role comes from the owner of the run, not from the entry's occurrence as for a
        // header. A unit is required because segments pairs the units of both routes for dialogue.
        const std::string* role = run->owner ? res.roles.find(*run->owner) : nullptr;
        if (role == nullptr || !run->unit)
            throw ComparatorFault(route + " has dialogue without a role or unit at " + where);
        return State{kind, *role, run->owner, entry->block, run->side, run->hint, run->unit};
    }
    return State{kind, std::nullopt, std::nullopt, entry->block, run->side, std::nullopt, std::nullopt};
}

// x is the line route's state and y the paragraph route's, and the order of the tests decides the
// name. Text comes first, so line text against a paragraph header is gain_para and not
// header_change. Header against dialogue is header_change, dialogue against a stage direction is
// type_conflict, and two headers or two dialogues are compared by role alone, whatever their
// owners.
std::string _primary(const State& x, const State& y) {
    if (x.kind == "text" && y.kind == "text") return "equal";
    if (x.kind == "text") return "gain_para";
    if (y.kind == "text") return "gain_line";
    if ((x.kind == "header" || y.kind == "header") && x.kind != y.kind) return "header_change";
    if (x.kind != y.kind) return "type_conflict";
    if ((x.kind == "header" || x.kind == "dialogue") && x.role != y.role) return "role_conflict";
    // Two stage directions are equal whatever their blocks or sides.
    return "equal";
}

bool _letter(char32_t c) { return text::is_letter(c); }

namespace {

// 0, the length and every boundary of the given intervals inside the text,
// ascending and distinct.
template <class A, class B>
void add_cuts(std::vector<std::int64_t>& cuts, const std::vector<A>& entries, const std::vector<B>& runs) {
    // Ends are added raw, repeated or out of range; order_cuts has to run before they can serve as
    // pieces.
    for (const auto& entry : entries) {
        cuts.push_back(entry.start);
        cuts.push_back(entry.end);
    }
    for (const auto& run : runs) {
        cuts.push_back(run.start);
        cuts.push_back(run.end);
    }
}

void order_cuts(std::vector<std::int64_t>& cuts, std::int64_t length) {
    std::erase_if(cuts, [length](std::int64_t c) { return c < 0 || c > length; });
    // std::unique drops only neighbouring equals, so the sort must come first. With length 10, the
    // cuts 0, 10, 4, 12, 4 become 0, 4, 10.
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
}

bool white(char32_t c) { return v11::WHITE_SPACE.count(c) != 0; }

}  // namespace

// Between two neighbouring cuts neither route has a boundary, so one lookup at the start of a
// piece speaks for the whole of it. A piece yields one segment, or possibly several when its side
// changes. A null work means no budget; a fault, an exceeded budget or a throwing checkpoint ends
// the call without a partial result.
std::vector<Segment> segments(const Lines& lines, const Facts& line, const Facts& para, const Checkpoint& checkpoint,
                              Work* work) {
    std::vector<Segment> result;
    PageMap pages;
    for (const Line& each : lines) pages[each.id] = each.page;
    Ticker tick(checkpoint, std::move(pages));
    std::vector<std::int64_t> positions;
    for (const Line& each : lines) {
        // Counted before the empty test, so a long stretch of empty lines still reaches the
        // checkpoint.
        tick(each.id);
        const std::u32string& text = each.text;
        if (text.empty()) continue;
        const auto length = static_cast<std::int64_t>(text.size());
        std::vector<std::int64_t> cuts{0, length};
        const std::vector<Entry>& line_entries = line.entries_of(each.id);
        const std::vector<Run>& line_runs = line.runs_of(each.id);
        const std::vector<Entry>& para_entries = para.entries_of(each.id);
        const std::vector<Run>& para_runs = para.runs_of(each.id);
        add_cuts(cuts, line_entries, line_runs);
        add_cuts(cuts, para_entries, para_runs);
        Cursor<Entry> x_entry = _cursor(line_entries);
        Cursor<Run> x_run = _cursor(line_runs);
        Cursor<Entry> y_entry = _cursor(para_entries);
        Cursor<Run> y_run = _cursor(para_runs);
        order_cuts(cuts, length);
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            const std::int64_t p = cuts[i];
            const std::int64_t q = cuts[i + 1];
            positions.clear();
            for (std::int64_t k = p; k < q; ++k) {
                if (!white(text[static_cast<std::size_t>(k)])) positions.push_back(k);
            }
            // White space needs no entry in either route.
            if (positions.empty()) continue;
            const std::string where = each.id + ":" + std::to_string(p);
            // The line route first: when both fail, its fault is the one raised.
            const Entry* xe = x_entry(p);
            const Run* xr = x_run(p);
            State x = _state(LINE, line, xe, xr, where);
            const Entry* ye = y_entry(p);
            const Run* yr = y_run(p);
            State y = _state(PARA, para, ye, yr, where);
            std::string primary = _primary(x, y);
            // False as soon as one route gives no side, as with a header.
            const bool side_changed = x.side && y.side && *x.side != *y.side;
            std::optional<TurnPair> turn;
            std::optional<UnitPair> unit;
            bool hint = false;
            if (x.kind == "dialogue" && y.kind == "dialogue") {
                // Kept even where the roles conflict, whereas a hint difference counts only on
                // pieces that are otherwise equal.
                turn = TurnPair{x.owner, y.owner};
                unit = UnitPair{x.unit, y.unit};
                hint = primary == "equal" && x.hint != y.hint;
            }
            // Parts: all positions, or, across a side change, maximal runs of
            // letters and of non-letters so that punctuation is counted apart.
            std::vector<std::pair<std::size_t, std::size_t>> parts;  // [begin, end) into positions
            if (!side_changed) {
                parts.emplace_back(0, positions.size());
            } else {
                for (std::size_t k = 0; k < positions.size(); ++k) {
                    const bool letter = _letter(text[static_cast<std::size_t>(positions[k])]);
                    // White space is absent from positions, so it does not break a part: "ab cd"
                    // stays one part, while "ab, c" with positions 0, 1, 2, 4 gives [0, 2), [2, 3)
                    // and [3, 4).
                    if (!parts.empty() &&
                        _letter(text[static_cast<std::size_t>(positions[parts.back().second - 1])]) == letter) {
                        parts.back().second = k + 1;
                    } else {
                        parts.emplace_back(k, k + 1);
                    }
                }
            }
            for (const auto& [begin, end] : parts) {
                // Charged before the segment is stored, so an exceeded budget throws before the
                // result grows.
                if (work != nullptr) work->charge(SEGMENT_BYTES);
                std::int64_t letters = 0;
                for (std::size_t k = begin; k < end; ++k) {
                    if (_letter(text[static_cast<std::size_t>(positions[k])])) ++letters;
                }
                // Both positions are inclusive, and the count leaves out white space: for "a b"
                // they are 0 and 2 with a count of 2.
                result.push_back(Segment{each.page, each.id, positions[begin], positions[end - 1],
                                         static_cast<std::int64_t>(end - begin), letters, primary, x, y, side_changed,
                                         hint, turn, unit});
            }
        }
    }
    return result;
}

}  // namespace leafmill::bilingual::pdf_compare
