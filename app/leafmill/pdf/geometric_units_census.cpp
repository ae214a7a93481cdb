// Separate-header census: speaker names that head at least two body rows.
#include "app/leafmill/pdf/geometric_units.h"
#include "app/leafmill/v11/labels.h"
#include "app/leafmill/v11/matching.h"

namespace leafmill::pdf::geometric_units {

// Counts how often each speaker name stands as a separate header in the body and accepts only
// names that head two rows or more. separate_headers first collects the key of each candidate row,
// then fills keys and rows, so the first row of a name is accepted along with its repeats. cause
// answers by text and header_row by row address, so the rows must outlive the census.
std::optional<std::u32string> SeparateHeaders::key(const std::u32string& text) const {
    if (rules->classification_cause(text)) return std::nullopt;
    const auto header = v11::separate_header(text);
    if (!header) return std::nullopt;
    return v11::label_facts(header->observed_label).base_key;
}

std::optional<std::string> SeparateHeaders::cause(const std::u32string& text) const {
    const auto found = key(text);
    if (found && keys.count(*found)) return "header";
    return std::nullopt;
}

bool SeparateHeaders::header_row(const Row& row) const { return rows.count(&row) > 0; }

SeparateHeaders separate_headers(const GeometricRows& rows, std::shared_ptr<const Rules> rules,
                                 GeometryBudget& budget) {
    // key reads only the rules, so an object with no keys can serve before the count is done.
    const SeparateHeaders provisional{rules, {}};
    const auto n = static_cast<std::int64_t>(rules->rules.size());
    std::map<std::u32string, std::int64_t> counts;
    std::vector<std::pair<const Row*, std::u32string>> found;
    for (const auto& row : rows.body()) {
        budget.charge(static_cast<std::int64_t>(row->text.size()) * (n + 2) + 1);
        if (rules->style_cause(*row)) continue;
        auto key = provisional.key(row->text);
        if (!key) continue;
        ++counts[*key];
        found.emplace_back(row.get(), std::move(*key));
    }
    SeparateHeaders census{std::move(rules), {}};
    for (const auto& [key, count] : counts)
        if (count >= 2) census.keys.insert(key);
    for (const auto& [row, key] : found)
        if (census.keys.count(key)) census.rows.insert(row);
    return census;
}

// With a census, only membership by address counts: a copy of a header row is not recognised.
std::optional<std::string> body_header(const Row& row, const SeparateHeaders* separate) {
    if (!separate) return header_cause(row.text);
    if (separate->header_row(row)) return "header";
    return std::nullopt;
}

}  // namespace leafmill::pdf::geometric_units
