// The one entry of the geometric rows: a control run and a declared run of
// row building and the marking pipeline, under one budget.
#include "app/leafmill/pdf/geometric_rows.h"

namespace leafmill::pdf::geometric_rows {

std::pair<AllowanceCounts, std::map<std::int64_t, KeptPageCause>>
rows_pipeline(const std::vector<PagePtr>& pages, const WitnessTest& witness_ok, GeometryBudget& budget,
              const Exemptions* exempt, std::set<SpanPair>* admitted_pairs) {
    const AllowanceCounts allowance = in_row_checks(pages, witness_ok, budget, exempt, admitted_pairs);
    const auto no_core = marginal_rows(pages, budget);
    other_kept_rows(pages, budget);
    closure(pages, budget);
    return {allowance, kept_pages(pages, no_core, budget)};
}

GeometricRows analyse(const PdfDocumentIRV4& document, std::optional<std::int64_t> limit, const Exemptions* exempt) {
    GeometryBudget budget{limit.value_or(G.rows_budget)};

    auto [control, native_lf_lines] = build_pages(document, budget);
    rows_pipeline(control, nullptr, budget);
    std::map<RowKey, std::set<KeptCause>> control_kept;
    for (const auto& page : control)
        for (const auto& row : page->rows) control_kept[row->key()] = row->kept;
    control.clear();

    auto declared = build_pages(document, budget, exempt).first;
    const std::set<KeptCause> only_overprint = {"overprint"};
    std::set<SpanPair> admitted_pairs;
    // Only a row that the control run kept for overprinting alone lends
    // witnesses: any other cause says its overlaps prove nothing.
    const WitnessTest witness_ok = [&](const RowKey& key) {
        const auto found = control_kept.find(key);
        return found != control_kept.end() && found->second == only_overprint;
    };
    const auto [allowance, causes] = rows_pipeline(declared, witness_ok, budget, exempt, &admitted_pairs);

    std::int64_t recovered = 0;
    for (const auto& page : declared)
        for (const auto& row : page->rows) {
            if (!row->kept.empty()) continue;
            const auto found = control_kept.find(row->key());
            if (found != control_kept.end() && !found->second.empty()) ++recovered;
        }

    return GeometricRows{std::move(declared),
                         native_lf_lines,
                         AllowanceCounts{allowance.overlapping_pairs, allowance.per_pair_candidates,
                                         allowance.admitted_pairs, recovered},
                         causes,
                         std::move(control_kept),
                         budget.steps,
                         std::move(admitted_pairs)};
}

}  // namespace leafmill::pdf::geometric_rows
