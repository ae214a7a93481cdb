// The lazy geometric rows of one collection and the exemptions the evidence
// hands to the geometric rows.
#include "app/leafmill/pdf/same_line_merge.h"

namespace leafmill::pdf::same_line_merge {

std::shared_ptr<const GeometricRows> Raw::get() {
    if (done) return rows;
    // Attempted once: a failure is never retried.
    done = true;
    try {
        rows = compute();
    } catch (const geometric_rows::GeometryBudgetExceeded&) {
        rows = nullptr;
    }
    if (!rows) return rows;
    for (const auto& page : rows->pages) {
        const auto cause = rows->kept_pages.find(page->ordinal);
        if (cause == rows->kept_pages.end() || cause->second != "common_gutter") continue;
        std::vector<std::pair<std::int64_t, std::pair<double, double>>> entries;
        for (const auto& row : page->rows)
            for (const auto& gutter : row->gutters) entries.emplace_back(row->ordinal, gutter);
        // A gutter is common when a gutter of another row overlaps it with
        // positive width; two gutters of one row never confirm each other.
        std::vector<std::pair<double, double>> kept;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& [row, g] = entries[i];
            for (std::size_t j = 0; j < entries.size(); ++j) {
                const auto& [other_row, o] = entries[j];
                if (j == i || other_row == row) continue;
                if (std::min(g.second, o.second) > std::max(g.first, o.first)) {
                    kept.push_back(g);
                    break;
                }
            }
        }
        common[page->ordinal] = std::move(kept);
    }
    return rows;
}

std::vector<std::pair<double, double>> Raw::common_gutters(std::int64_t page) {
    get();
    const auto found = common.find(page);
    return found == common.end() ? std::vector<std::pair<double, double>>{} : found->second;
}

Exemptions MergeEvidence::exemptions() const {
    Exemptions out;
    for (const MergeGroup& group : groups) {
        if (!group.recovered) continue;
        for (const BoundaryRecord& r : group.boundaries) {
            out.pairs[{r.left_span, r.right_span}] = r.negative.has_value();
            out.whitespace.insert(r.whitespace_lines.begin(), r.whitespace_lines.end());
        }
    }
    return out;
}

}  // namespace leafmill::pdf::same_line_merge
