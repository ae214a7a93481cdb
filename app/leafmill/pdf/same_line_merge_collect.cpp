// The entry of the same-line merge: the evidence of a whole document.
#include "app/leafmill/pdf/same_line_merge.h"

namespace leafmill::pdf::same_line_merge {

// Runs the merge over a whole document and returns its groups as evidence, leaving the pages
// themselves unchanged. Spacing samples and gutters from the base assessment are first sorted by
// page; then each page gets its own state, and its candidate groups are formed and guarded one at
// a time.
MergeEvidence collect(const std::shared_ptr<const PdfDocumentIRV4>& document, const GeometryAssessment& base,
                      std::function<std::shared_ptr<const GeometricRows>()> geometric) {
    // Shared by all pages, so the geometric rows are computed at most once, and only if some
    // boundary asks for them.
    Raw raw(std::move(geometric));
    std::map<std::int64_t, std::vector<SpacingSample>> samples;
    for (const auto& s : base.spacing_samples) samples[s.page_index].push_back(s);
    std::map<std::int64_t, std::vector<ColumnGutter>> gutters;
    for (const auto& g : base.column_gutters) gutters[g.page_index].push_back(g);
    // Pages without entries get an empty list rather than a failed lookup.
    const auto of = [](const auto& grouped, std::int64_t page) {
        const auto found = grouped.find(page);
        return found == grouped.end() ? typename std::decay_t<decltype(grouped)>::mapped_type{} : found->second;
    };

    std::vector<MergeGroup> groups;
    for (const auto& page : document->pages) {
        Page state = page_state(page, of(samples, page->ordinal), of(gutters, page->ordinal));
        // Each candidate group is guarded before the next one is formed.
        CandidateGroups candidates(state, raw);
        while (auto group = candidates.next()) {
            auto guarded = guarded_groups(state, raw, group->members, group->candidates);
            groups.insert(groups.end(), std::make_move_iterator(guarded.begin()),
                          std::make_move_iterator(guarded.end()));
        }
    }
    std::optional<std::string> unavailable;
    // Read after the page loop, because only then is it known whether the rows were requested.
    // Rows that were never needed are not reported as unavailable.
    if (raw.done && !raw.rows) unavailable = std::string(GEOMETRIC_ROWS_BUDGET);
    return MergeEvidence{document, POLICY.revision, std::move(groups), unavailable};
}

}  // namespace leafmill::pdf::same_line_merge
