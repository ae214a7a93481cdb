#include "app/leafmill/pdf/geometric_report.h"

#include <algorithm>
#include <stdexcept>

namespace leafmill::pdf::geometric_report {

namespace {

using geometric_rows::Row;

std::int64_t at_or_zero(const std::map<std::string, std::int64_t>& counts, const std::string& key) {
    const auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
}

Json array_of(const std::vector<Json>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item);
    return out;
}

Json counts_of(const std::map<std::string, std::int64_t>& counts) {
    Json out = Json::object();
    for (const auto& [key, n] : counts) out[key] = n;
    return out;
}

}  // namespace

Json _geometry(GeometricAnalysis& analysis, const GeometricDecision& decision, const v11::ImportProfile& profile) {
    if (!decision.units || !decision.view) throw std::logic_error("geometry section without units or view");
    const auto& rows = analysis.geometric_rows();
    const auto& units = *decision.units;
    const auto& view = *decision.view;

    std::vector<const Row*> all_rows;
    for (const auto& page : rows.pages)
        for (const auto& row : page->rows) all_rows.push_back(row.get());
    const geometric_units::Rules rules(profile, std::make_shared<const geometric_units::StyledRows>(units.marks));
    const auto& separate = units.separate;

    Json marginal = Json::array();
    std::map<std::string, std::int64_t> by_cause;
    std::int64_t kept_rows = 0;
    for (const Row* row : all_rows) {
        if (!row->kept.empty()) ++kept_rows;
        for (const auto& cause : row->kept) ++by_cause[cause];
        if (!row->marginal) continue;
        // Asked in order, stopping at the first answer.
        const bool grammar = (separate ? separate->cause(row->text) : geometric_units::header_cause(row->text)) ||
                             rules.classification_cause(row->text) || rules.style_cause(*row);
        if (grammar) marginal.push_back(geometric_units::address(rows.pages, *row));
    }
    std::map<std::string, std::int64_t> pages_by_cause;
    for (const auto& [page, cause] : rows.kept_pages) ++pages_by_cause[cause];
    std::int64_t whitespace = 0, lf = 0;
    for (const auto& page : rows.pages) {
        whitespace += static_cast<std::int64_t>(page->whitespace_lines.size());
        lf += static_cast<std::int64_t>(page->lf_lines.size());
    }
    std::int64_t multi = 0;
    for (const auto& unit : units.units)
        if (unit.size() >= 2) ++multi;

    Json section = Json::object();
    section["rows"] = {{"bodyRows", view.body_rows},
                       {"units", static_cast<std::int64_t>(units.units.size())},
                       {"multiRowUnits", multi},
                       {"whitespaceOnlyLines", whitespace},
                       {"nativeLfLines", rows.native_lf_lines},
                       {"nativeLfBreaks", at_or_zero(units.breaks, "native_lf") + at_or_zero(units.breaks, "page_native_lf")}};
    section["kept"] = {{"rowsByCause", counts_of(by_cause)},
                       {"rows", kept_rows},
                       {"pagesByCause", counts_of(pages_by_cause)},
                       {"nativeLfLines", lf},
                       {"grammarMarginalRows", std::move(marginal)},
                       {"emittedLines", static_cast<std::int64_t>(view.kept_lines.size())}};
    section["allowance"] = {{"overlappingPairs", rows.allowance.overlapping_pairs},
                            {"perPairCandidates", rows.allowance.per_pair_candidates},
                            {"admittedPairs", rows.allowance.admitted_pairs},
                            {"recoveredRows", rows.allowance.recovered_rows}};
    section["joins"] = units.joins;
    section["breaksByCause"] = counts_of(units.breaks);
    section["pageContinuations"] = static_cast<std::int64_t>(units.page_continuations.size());
    section["indentBreaks"] = at_or_zero(units.breaks, "indent") + at_or_zero(units.breaks, "page_indent");
    section["referencePitch"] = units.reference_pitch ? Json(*units.reference_pitch) : Json(nullptr);
    section["marginSources"] = counts_of(units.margin_sources);
    section["headerBreaks"] = array_of(units.header_breaks);
    if (separate) {
        section["unanchoredHeaders"] = nullptr;
        section["anchoredBases"] = nullptr;
        section["unresolvedUnits"] = nullptr;
    } else {
        section["unanchoredHeaders"] = array_of(units.unanchored_headers);
        section["anchoredBases"] = units.anchored_bases;
        Json unresolved = Json::array();
        // std::set iterates ascending.
        for (const auto index : decision.unresolved) {
            if (index < 0 || index >= static_cast<std::int64_t>(units.units.size()))
                throw std::out_of_range("unresolved unit outside the units: " + std::to_string(index));
            const auto& unit = units.units[static_cast<std::size_t>(index)];
            if (unit.empty()) throw std::logic_error("empty geometric unit");
            unresolved.push_back(geometric_units::address(rows.pages, *unit.front()));
        }
        section["unresolvedUnits"] = std::move(unresolved);
    }
    section["nearJoins"] = array_of(units.near_joins);
    section["pageContinuationList"] = array_of(units.page_continuations);
    section["steps"] = {{"rows", rows.steps}, {"units", units.steps}};
    return section;
}

std::pair<RowIds, std::vector<std::string>> _unit_ids(GeometricAnalysis& analysis, const GeometricDecision& decision) {
    if (!decision.units || !decision.view) throw std::logic_error("unit ids without units or view");
    const auto& units = *decision.units;
    const auto& view = *decision.view;
    if (units.units.size() != view.units.size() || units.units.size() != units.start_causes.size())
        throw std::logic_error("units, view units and start causes differ in number");
    const std::int64_t base = analysis.geometric_base_index();
    RowIds ids;
    std::vector<std::string> indent;
    for (std::size_t i = 0; i < units.units.size(); ++i) {
        const std::string id = std::to_string(base + view.units[i].first);
        for (const auto& row : units.units[i]) ids[row.get()] = id;
        if (units.start_causes[i] == "indent" || units.start_causes[i] == "page_indent") indent.push_back(id);
    }
    return {std::move(ids), std::move(indent)};
}

Ranges _dialogue_ranges(const v11::Recognition& recognition) {
    std::set<std::string> dialogue;
    for (const auto& block : recognition.blocks())
        if (block.type == "dialogue") dialogue.insert(block.id);
    Ranges out;
    for (const auto& entry : recognition.projection->ledger)
        if (entry.disposition == "payload" && entry.block && dialogue.count(*entry.block))
            out[entry.source].emplace_back(entry.start, entry.end);
    return out;
}

std::int64_t _outside(std::int64_t low, std::int64_t high,
                      const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges) {
    std::int64_t covered = 0;
    for (const auto& [start, end] : ranges) covered += std::max<std::int64_t>(0, std::min(high, end) - std::max(low, start));
    return (high - low) - covered;
}

std::int64_t _indent_not_in_dialogue(GeometricAnalysis& analysis, const GeometricDecision& decision,
                                     const v11::ImportProfile&, const v11::Recognition& recognition,
                                     const v11::PreparedSource& source, bool) {
    const auto indent = _unit_ids(analysis, decision).second;
    const Ranges ranges = _dialogue_ranges(recognition);
    std::unordered_map<std::string, const v11::Unit*> units;
    for (const auto& unit : source.units) units.emplace(unit.id, &unit);
    static const std::vector<std::pair<std::int64_t, std::int64_t>> none;
    std::int64_t total = 0;
    for (const auto& id : indent) {
        const auto it = units.find(id);
        if (it == units.end()) throw std::out_of_range("indentation unit missing from the prepared source: " + id);
        for (const auto& slice : it->second->view.slices) {
            const auto at = ranges.find(slice.source);
            total += _outside(slice.start, slice.end, at == ranges.end() ? none : at->second);
        }
    }
    return total;
}

}  // namespace leafmill::pdf::geometric_report
