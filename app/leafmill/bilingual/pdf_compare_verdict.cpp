// The verdict on a comparison: keep line units, switch to paragraph units,
// or ask the user. Exact integer arithmetic throughout; products are taken
// wide so that no count can overflow them.
#include "app/leafmill/bilingual/pdf_compare.h"

#include <algorithm>

namespace leafmill::bilingual::pdf_compare {

namespace {

using Wide = __int128;

Wide magnitude(Wide value) { return value < 0 ? -value : value; }

const std::string LINE_NAME(LINE);
const std::string PARA_NAME(PARA);

}  // namespace

// A strict comparison of count / total with permille / 1000, without division. At 30 permille of
// 1000, a count of 30 is not over and 31 is. With a total of 0 a positive count is over.
bool over(std::int64_t count, std::int64_t permille, std::int64_t total) {
    return Wide(count) * 1000 > Wide(permille) * total;
}

// A share exactly on a bound falls in the higher band: with p9 at 950, 190 of 200 is ok. A total
// of 0 would also give ok, so classify deals with an empty text first.
std::string _coverage(std::int64_t attributed, std::int64_t total, const Parameters& p) {
    if (Wide(attributed) * 1000 < Wide(p.p1) * total) return "not_good";
    if (Wide(attributed) * 1000 < Wide(p.p9) * total) return "low";
    return "ok";
}

Counter<std::string> risk_values(const Comparison& comparison) {
    const Counter<std::string>& counts = comparison.counts;
    Counter<std::string> values;
    values["conflict"] = counts.count("role_conflict") + counts.count("type_conflict");
    values["side"] = counts.count("side_letter");
    values["header_change"] = counts.count("header_change");
    values["turn"] = counts.count("turn_union");
    values["unit"] = counts.count("unit_merge");
    values["hint"] = counts.count("hint_diff");
    return values;
}

// Adds up what the leading route gains under roles the other route does not have at all. With
// gains of 40 for a role known to both and 5 for one the other route lacks, the result is 5.
std::int64_t new_role_gain(const Comparison& comparison) {
    const std::string& other = comparison.lead == PARA_NAME ? LINE_NAME : PARA_NAME;
    const Counter<std::string>& known = comparison.role_cp.at(other);
    std::int64_t sum = 0;
    for (const auto& [role, count] : comparison.gain_roles.at(comparison.lead)) {
        if (!known.contains(role)) sum += count;
    }
    return sum;
}

// Decides whether the gain outweighs the failed checks. The conditions are joint, and a failed
// new_role check rules it out whatever the size of the gain.
bool _clear_gain(const std::vector<Check>& failed, std::int64_t forward, std::int64_t reverse, std::int64_t n,
                 const Coverage& coverage, const RouteSpeeches* speeches, const Parameters& p) {
    if (std::find(failed.begin(), failed.end(), Check{"new_role", "file"}) != failed.end()) return false;
    if ((Wide(forward) - reverse) * 1000 < Wide(p.p12) * n) return false;
    if (Wide(reverse) * 1000 > Wide(p.p13) * n) return false;
    if (coverage.at(PARA_NAME) != std::optional<std::string>("ok")) return false;
    // Two separate files have no speech balance to compare.
    if (speeches == nullptr) return true;
    const SpeechCounts& para = speeches->at(PARA_NAME);
    const SpeechCounts& line = speeches->at(LINE_NAME);
    const Wide s = para.at("source").at("speeches");
    const Wide t = para.at("target").at("speeches");
    const Wide s_line = line.at("source").at("speeches");
    const Wide t_line = line.at("target").at("speeches");
    // With 50 and 48 speeches the first test below is 2000 <= p14 * 50, which holds from p14 = 40.
    // Against 50 and 40 in the line route, 2 * 50 <= 10 * 50 holds as well. A line route without
    // speeches makes both sides of that last test 0 and passes it.
    const Wide top = std::max(s, t);
    const Wide top_line = std::max(s_line, t_line);
    // The paragraph route's imbalance between the languages, relative to its
    // larger side, is small and no worse than the line route's.
    return top > 0 && 1000 * magnitude(s - t) <= Wide(p.p14) * top &&
           magnitude(s - t) * top_line <= magnitude(s_line - t_line) * top;
}

// The reasons to keep lines are settled first, then the failed checks are gathered, and only then
// does the paragraph route win or the choice stay open. A divergent verdict carries no selection,
// only its failed checks and the coverage.
Verdict classify(const Comparison* comparison, std::int64_t attributed_line, std::int64_t total,
                 const RouteSpeeches* speeches, const Parameters& parameters) {
    const Parameters& p = parameters;
    const std::string line_selection = LINE_NAME;
    if (comparison == nullptr) {
        if (total == 0) return Verdict{"empty", std::nullopt, line_selection, std::nullopt, {}};
        Coverage coverage;
        coverage[LINE_NAME] = _coverage(attributed_line, total, p);
        coverage[PARA_NAME] = std::nullopt;
        return Verdict{"line_only", std::nullopt, line_selection, std::move(coverage), {}};
    }
    const std::int64_t n = comparison->counts.count("total");
    if (n == 0) return Verdict{"empty", std::nullopt, line_selection, std::nullopt, {}};
    Coverage coverage;
    coverage[LINE_NAME] = _coverage(comparison->attributed.at(LINE_NAME), n, p);
    coverage[PARA_NAME] = _coverage(comparison->attributed.at(PARA_NAME), n, p);
    const bool para_lead = comparison->lead == PARA_NAME;
    const std::int64_t forward = comparison->counts.count(para_lead ? "gain_para" : "gain_line");
    const std::int64_t reverse = comparison->counts.count(para_lead ? "gain_line" : "gain_para");
    if (comparison->lead == LINE_NAME) return Verdict{"keep_line", "lead_line", line_selection, coverage, {}};
    // With p3 at 25, n at 1000, forward 30 and reverse 10, 20000 < 25000 keeps the lines.
    if ((Wide(forward) - reverse) * 1000 < Wide(p.p3) * n)
        return Verdict{"keep_line", "no_net_gain", line_selection, coverage, {}};

    auto fails = [&p](std::int64_t x, std::int64_t permille, std::int64_t d) {
        // Both limits must be passed, so a high share of a tiny count does not fail: with p2 at
        // 20, 15 of 100 is accepted.
        return x > p.p2 && over(x, permille, d);
    };
    std::vector<Check> failed;
    // p5 caps the reverse gain in absolute terms, so in a long text a large loss fails even at a
    // small share.
    if (reverse > p.p2 && (over(reverse, p.p4, n) || reverse > p.p5)) failed.emplace_back("reverse", "file");
    const Counter<std::string> values = risk_values(*comparison);
    for (std::string_view risk : RISKS) {
        const std::string key(risk);
        if (fails(values.count(key), p.p6, n)) failed.emplace_back(key, "file");
        for (std::string_view side_name : SIDES) {
            const std::string side(side_name);
            const Counter<std::string>& counted = comparison->sides.at(side);
            const std::int64_t side_total = counted.at("total");
            if (side_total >= p.p10 && fails(counted.at(key), p.p6, side_total)) failed.emplace_back(key, side);
        }
        if (const Peak* peak = comparison->peaks.find(key); peak != nullptr && fails(peak->value, p.p7, peak->total))
            failed.emplace_back(key, "window");
    }
    // Measured against the gain, not the whole text: 20 out of a gain of 100 is 200 permille,
    // however large n is.
    if (fails(new_role_gain(*comparison), p.p8, forward)) failed.emplace_back("new_role", "file");

    if (failed.empty()) return Verdict{"one_sided", std::nullopt, PARA_NAME, coverage, {}};
    if (_clear_gain(failed, forward, reverse, n, coverage, speeches, p))
        return Verdict{"clear_gain", std::nullopt, PARA_NAME, coverage, std::move(failed)};
    return Verdict{"divergent", std::nullopt, std::nullopt, coverage, std::move(failed)};
}

}  // namespace leafmill::bilingual::pdf_compare
