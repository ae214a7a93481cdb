// Facts of a separate speaker-name track: found, measured and tested.
#include "app/leafmill/pdf/geometric_separate.h"
#include "app/leafmill/numeric.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace leafmill::pdf::geometric_separate {

using geometric_rows::G;
using geometric_rows::Row;

namespace {

std::int64_t count(std::size_t n) { return static_cast<std::int64_t>(n); }

}  // namespace

// With five units and cuts at 2 and 4 the result is 0, 0, 2, 2, 4: a unit without a cut takes over
// the start of the unit before it. Unit 0 starts a sequence with or without a cut.
std::vector<std::int64_t> SeparateFacts::sequences() const {
    std::vector<std::int64_t> out;
    out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(units, 0)));
    for (std::int64_t n = 0; n < units; ++n) out.push_back(n == 0 || cuts.count(n) ? n : out.back());
    return out;
}

// The ordered object writes members in the order they are set here, so moving a statement changes
// the output. The facts about units and cuts appear just for an accepted track.
nlohmann::ordered_json SeparateFacts::report() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    auto put = [&](const char* key, const auto& value) {
        if (value) out[key] = *value;
    };
    out["headerKeys"] = keys;
    out["headerUnits"] = header_units;
    put("nameTrack", candidate);
    put("support", support);
    out["accepted"] = accepted();
    put("bodyTrack", body_track);
    nlohmann::ordered_json measured = nlohmann::ordered_json::object();
    // The visit stores the value under its own type, so counts are written as whole numbers and
    // purity as a real.
    for (const auto& [name, value] : tests)
        std::visit([&, name = name](const auto& v) { measured[name] = v; }, value);
    out["tests"] = std::move(measured);
    put("failed", failed);
    if (accepted()) {
        out["eligibleUnits"] = count(eligible.size());
        out["offTrackNames"] = off_track_names;
        // Two cuts make three sequences; a document without units has none.
        out["sequences"] = units == 0 ? 0 : count(cuts.size()) + 1;
        std::map<std::string, std::int64_t> by_cause;
        for (const auto& [n, cause] : cuts) ++by_cause[cause];
        nlohmann::ordered_json counted = nlohmann::ordered_json::object();
        for (const auto& [cause, number] : by_cause) counted[cause] = number;
        out["sequenceCuts"] = std::move(counted);
    }
    return out;
}

// Each test records its measure before judging it, so the report also shows the value that failed.
// The first failure returns at once, leaving track, eligible and cuts empty. The order matters
// beyond the report, as later tests use the track keys and the body track found by earlier ones.
SeparateFacts separate_facts(const GeometricRows& rows, const GeometricUnits& units, const GeometricUnits& evidence,
                             const SeparateHeaders& separate, GeometryBudget& budget) {
    const double t = G.name_track_tolerance;
    SeparateFacts facts{count(separate.keys.size())};
    facts.units = count(units.units.size());
    auto fail = [&](const char* reason) {
        facts.failed = reason;
        return facts;
    };
    auto within = [&](const Row& row, double p) { return std::abs(row.x0 - p) <= t; };

    budget.charge(count(evidence.units.size()));
    std::vector<std::pair<const Row*, std::u32string>> header;
    for (const auto& unit : evidence.units) {
        // A unit counts as a separate header when it consists of a single row that the header rule
        // accepts.
        if (unit.size() != 1 || !separate.header_row(*unit.front())) continue;
        auto key = separate.key(unit.front()->text);
        if (!key || !separate.keys.count(*key))
            throw std::logic_error("a separate header row carries no kept key");
        header.emplace_back(unit.front().get(), std::move(*key));
    }
    facts.header_units = count(header.size());
    // Returning here also protects the search below, which reads the first and last edge.
    if (header.empty()) {
        facts.tests.emplace_back("keys", std::int64_t{0});
        return fail("keys");
    }

    std::vector<double> edges;
    for (const auto& [row, key] : header) edges.push_back(row->x0);
    std::sort(edges.begin(), edges.end());
    // Candidate positions are whole numbers covering the left edges plus the tolerance. If the
    // tolerance were 2, edges from 100.4 to 250 would give 98 to 252.
    const auto low = static_cast<std::int64_t>(std::floor(edges.front() - t));
    const auto high = static_cast<std::int64_t>(std::ceil(edges.back() + t));
    budget.charge(count(edges.size()) + high - low + 1);
    // Counts the left edges from p - t to p + t, both ends included, as the difference of two
    // positions in the sorted list.
    auto support = [&](double p) {
        const auto upper = std::upper_bound(edges.begin(), edges.end(), p + t);
        const auto lower = std::lower_bound(edges.begin(), edges.end(), p - t);
        return count(static_cast<std::size_t>(upper - edges.begin())) -
               count(static_cast<std::size_t>(lower - edges.begin()));
    };
    std::vector<std::int64_t> supports;
    for (auto p = low; p <= high; ++p) supports.push_back(support(static_cast<double>(p)));
    // Neighbouring positions often share the best support, so the middle of the first such run is
    // taken. A run from 100 to 104 gives 102, and one from 100 to 103 gives 101. floor rounds down
    // for negative positions too, where integer division would round towards zero.
    const auto best = *std::max_element(supports.begin(), supports.end());
    std::size_t first = 0;
    while (supports[first] != best) ++first;
    std::size_t last = first;
    while (last + 1 < supports.size() && supports[last + 1] == best) ++last;
    const auto sum = (low + static_cast<std::int64_t>(first)) + (low + static_cast<std::int64_t>(last));
    const std::int64_t x = static_cast<std::int64_t>(std::floor(static_cast<double>(sum) / 2.0));
    const auto xd = static_cast<double>(x);
    // Recorded before the tests so that a rejected track still reports where it was looked for;
    // track itself is set after the last test.
    facts.candidate = x;

    std::vector<const std::pair<const Row*, std::u32string>*> on;
    for (const auto& pair : header)
        if (within(*pair.first, xd)) on.push_back(&pair);
    facts.support = count(on.size());

    // A key has to stand on the track at least twice to become a track key, so a name met there
    // once neither supports the track nor counts as one of its names later.
    std::map<std::u32string, std::int64_t> key_counts;
    for (const auto* pair : on) ++key_counts[pair->second];
    std::set<std::u32string> track_keys;
    for (const auto& [key, n] : key_counts)
        if (n >= 2) track_keys.insert(key);
    facts.tests.emplace_back("keys", count(track_keys.size()));
    if (count(track_keys.size()) < G.name_track_min_keys) return fail("keys");

    std::set<std::int64_t> pages;
    for (const auto* pair : on) pages.insert(pair->first->page);
    facts.tests.emplace_back("pages", count(pages.size()));
    if (count(pages.size()) < G.name_track_min_pages) return fail("pages");

    // Looks for the strongest support elsewhere. At more than twice the tolerance from x the two
    // windows share no edge, so the track's own names cannot appear as their own rival. Reaching
    // the limit exactly already fails.
    std::int64_t rival = 0;
    for (std::size_t i = 0; i < supports.size(); ++i) {
        const auto p = low + static_cast<std::int64_t>(i);
        if (std::abs(static_cast<double>(p - x)) > 2 * t) rival = std::max(rival, supports[i]);
    }
    facts.tests.emplace_back("competing", rival);
    if (static_cast<double>(rival) >= G.name_track_competing * static_cast<double>(on.size()))
        return fail("competing");

    std::set<const Row*> header_rows;
    for (const auto& [row, key] : header) header_rows.insert(row);
    std::vector<const Row*> starts;
    for (const auto& unit : evidence.units) starts.push_back(unit.front().get());
    const auto n_rules = count(separate.rules->rules.size());
    std::int64_t steps = 0;
    // The cost of running the rules is estimated from text length and number of rules, and charged
    // before any rule runs.
    for (const auto* row : starts) steps += count(row->text.size()) * (n_rules + 1) + 1;
    budget.charge(steps);
    // Rows claimed by a classification or style rule count neither as body text nor in the purity
    // test.
    std::set<const Row*> matched;
    for (const auto* row : starts)
        if (separate.rules->classification_cause(row->text) || separate.rules->style_cause(*row)) matched.insert(row);
    std::vector<const Row*> plain;
    for (const auto* row : starts)
        if (!header_rows.count(row) && !matched.count(row)) plain.push_back(row);
    facts.tests.emplace_back("body", count(plain.size()));
    if (plain.empty()) return fail("body");

    std::map<std::int64_t, std::int64_t> rounded;
    for (const auto* row : plain) ++rounded[static_cast<std::int64_t>(round_half_even(row->x0, 0))];
    // The map runs from left to right and a later value must have strictly more rows to win, so on
    // a tie the leftmost position becomes the body track.
    std::int64_t body = rounded.begin()->first;
    std::int64_t most = 0;
    for (const auto& [value, n] : rounded) {
        if (n > most) {
            most = n;
            body = value;
        }
    }
    facts.body_track = body;

    const auto separation = std::abs(x - body);
    facts.tests.emplace_back("separation", separation);
    if (!(static_cast<double>(separation) > G.name_track_separation)) return fail("separation");

    // Purity is the share of names among the unmatched unit starts on the track: 19 names in 20
    // starts give 0.95. The report gets the value rounded to four places, while the limit is
    // compared with the unrounded one.
    std::int64_t on_starts = 0;
    std::int64_t on_headers = 0;
    for (const auto* row : starts) {
        if (!within(*row, xd) || matched.count(row)) continue;
        ++on_starts;
        if (header_rows.count(row)) ++on_headers;
    }
    const double purity = static_cast<double>(on_headers) / static_cast<double>(on_starts);
    facts.tests.emplace_back("purity", round_half_even(purity, 4));
    if (purity < G.name_track_purity) return fail("purity");

    std::int64_t conflicting = 0;
    const auto bd = static_cast<double>(body);
    for (const auto& [row, key] : header) {
        if (within(*row, xd)) continue;
        // A name off the track conflicts if its key is a track key, or if it stands away from the
        // body track as well. An unfamiliar key at the body edge is tolerated, as it may be
        // ordinary text.
        if (track_keys.count(key) || std::abs(row->x0 - bd) > t) ++conflicting;
    }
    facts.tests.emplace_back("conflict", conflicting);
    if (static_cast<double>(conflicting) > G.name_track_conflict * static_cast<double>(on.size()))
        return fail("conflict");

    // From here on accepted() is true. The indexes gathered below refer to units, not to the
    // evidence that the tests used.
    facts.track = x;
    budget.charge(count(units.units.size()));
    std::set<std::int64_t> off_track;
    for (std::size_t n = 0; n < units.units.size(); ++n) {
        const auto& unit = units.units[n];
        if (unit.size() != 1 || !separate.header_row(*unit.front())) continue;
        const auto key = separate.key(unit.front()->text);
        if (within(*unit.front(), xd))
            facts.eligible.insert(static_cast<std::int64_t>(n));
        else if (key && track_keys.count(*key))
            off_track.insert(static_cast<std::int64_t>(n));
    }
    facts.off_track_names = count(off_track.size());
    // Comes last because the off-track units are themselves an input to the cuts.
    facts.cuts = _cuts(rows, units, off_track, separate, budget);
    return facts;
}

}  // namespace leafmill::pdf::geometric_separate
