// Refusals counted by cause, and joins taken back after segmentation: the
// split of finished units at separate-line header rows and styled rows, and
// the records and counts brought in line with it.
#include "app/leafmill/pdf/geometric_units.h"

#include <algorithm>

namespace leafmill::pdf::geometric_units {

// Counts the refusal and hands the cause back, so a caller can count and return in one expression.
Cause Segmenter::fail(const Cause& cause) {
    ++breaks[cause];
    return cause;
}

// Brings counts and records in line with the joins that withdraw_exception took back. Records
// carry page and ordinal rather than pointers, so matching goes by those four numbers.
void Segmenter::withdraw(const std::vector<WithdrawnJoin>& withdrawn) {
    if (withdrawn.empty()) return;
    std::set<std::array<std::int64_t, 4>> keys;
    for (const auto& w : withdrawn) keys.insert({w.a->page, w.a->ordinal, w.b->page, w.b->ordinal});
    const auto kept = [&keys](const std::vector<Json>& records) {
        std::vector<Json> out;
        for (const auto& record : records)
            if (!keys.count(ends(record))) out.push_back(record);
        return out;
    };
    near = kept(near);
    continuations = kept(continuations);
    for (const auto& w : withdrawn) {
        const bool cross = w.a->page != w.b->page;
        // A style withdrawal changes the count alone; a header withdrawal also gets a record, like
        // a header break found in the row loop.
        if (w.kind == "style") {
            ++breaks[cross ? "page_style" : "style"];
            continue;
        }
        Json record = Json::object();
        record["a"] = address(pages, *w.a);
        record["b"] = address(pages, *w.b);
        record["cause"] = "header";
        if (cross) record["crossPage"] = true;
        ++breaks[cross ? "page_header" : "header"];
        header_breaks.push_back(std::move(record));
    }
    // New records were appended at the end, so reading order has to be restored. The key is the
    // page and ordinal of the second row: a new break at page 2, row 1 moves ahead of an older one
    // at page 3, row 0.
    std::stable_sort(header_breaks.begin(), header_breaks.end(), [](const Json& x, const Json& y) {
        const auto ex = ends(x), ey = ends(y);
        return std::pair{ex[2], ex[3]} < std::pair{ey[2], ey[3]};
    });
}

// Splits each unit on both sides of a header or styled row and reports every join it undoes. Units
// that need no split are passed on as the same objects, and unit order is kept.
std::pair<std::vector<UnitPtr>, std::vector<WithdrawnJoin>>
withdraw_exception(const std::vector<UnitPtr>& units, const SeparateHeaders& separate, GeometryBudget& budget,
                   const std::optional<std::pair<const Row*, const Row*>>& exempt) {
    const Rules& rules = *separate.rules;
    std::vector<UnitPtr> out;
    std::vector<WithdrawnJoin> withdrawn;
    for (const auto& unit : units) {
        const auto& rows = unit->rows;
        if (rows.size() < 2) {
            out.push_back(unit);
            continue;
        }
        std::int64_t cost = 0;
        for (const auto& row : rows) cost += static_cast<std::int64_t>(row->text.size()) + 1;
        budget.charge(cost);
        // One entry per row, with the header test first: a styled header row stops as a header.
        std::vector<std::optional<Cause>> stops;
        for (const auto& row : rows)
            stops.push_back(separate.header_row(*row) ? std::optional<Cause>("header") : rules.style_cause(*row));
        if (std::none_of(stops.begin(), stops.end(), [](const auto& s) { return s.has_value(); })) {
            out.push_back(unit);
            continue;
        }
        std::u32string joined;
        for (const auto& row : rows) joined += row->text;
        // A unit the profile classifies as a whole keeps every join.
        if (rules.classification_cause(joined) == std::optional<std::string>("classification")) {
            out.push_back(unit);
            continue;
        }
        std::vector<std::vector<RowPtr>> pieces{{rows.front()}};
        std::vector<Cause> causes{unit->start_cause};
        for (std::size_t i = 1; i < rows.size(); ++i) {
            const RowPtr &a = rows[i - 1], &b = rows[i];
            const bool exempted = exempt && exempt->first == a.get() && exempt->second == b.get();
            // Either neighbour being a stop cuts the pair. Rows A, H, B, C with H a header become
            // A, then H, then B and C, with two joins withdrawn.
            if ((stops[i] || stops[i - 1]) && !exempted) {
                const std::string kind = (stops[i] == "header" || stops[i - 1] == "header") ? "header" : "style";
                withdrawn.push_back({a, b, kind});
                // The prefix marks a cut between pages, so a header cut there starts its piece
                // with "page_header". The first piece keeps the start cause of the old unit.
                causes.push_back(a->page != b->page ? "page_" + kind : kind);
                pieces.push_back({b});
            } else {
                pieces.back().push_back(b);
            }
        }
        // Pieces carry over rows and cause; the remaining unit state starts afresh.
        for (std::size_t k = 0; k < pieces.size(); ++k)
            out.push_back(std::make_shared<UnitState>(std::move(pieces[k]), causes[k], false, std::nullopt, Head{}));
    }
    return {std::move(out), std::move(withdrawn)};
}

}  // namespace leafmill::pdf::geometric_units
