// The search driver: candidates, ranking and the ambiguity test.
#include "app/leafmill/docx/structure_search/engine.h"

#include "app/leafmill/numeric.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

namespace leafmill::docx::structure_search {

namespace {

// Drives the search: it extracts the facts, pairs speaker programs with stage-direction
// combinations, compiles and scores each distinct profile up to a limit, and ranks those that
// passed. The best one becomes the proposal unless a rival that reads the markers differently has
// nearly as much support. A supplied baseline is scored first and competes on equal terms.
// Cancellation is polled between the steps and leaves by exception, so no partial result is
// returned.
bool nested(const std::set<LocatedSpan>& a, const std::set<LocatedSpan>& b) {
    return std::includes(b.begin(), b.end(), a.begin(), a.end()) || std::includes(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

SearchResult search(const DocumentIR& document, const std::optional<v11::ImportProfile>& baseline,
                    const SearchOptions& options) {
    const SearchPolicy& policy = options.policy ? *options.policy : POLICY;
    const auto check_cancelled = [&] {
        if (options.is_cancelled && options.is_cancelled()) throw SearchCancelled();
    };

    check_cancelled();
    const std::vector<Fact> facts = _facts(document, options.include_tables, policy);
    check_cancelled();
    const auto fact_count = static_cast<std::int64_t>(facts.size());

    std::unordered_set<std::u32string> labels;
    for (const auto& f : facts) {
        if (f.whole) labels.insert(f.whole->label);
        if (f.paragraph_marker) labels.insert(f.paragraph_marker->label);
        if (f.head) labels.insert(f.head->label);
        for (const auto& m : f.lines) labels.insert(m.label);
    }
    // Too many distinct labels end the search before anything is scored; the result has no
    // proposal and its limited flag set.
    if (static_cast<std::int64_t>(labels.size()) > policy.max_label_buckets) {
        return SearchResult{std::nullopt, false, true, 0, 0, fact_count, {}, {}};
    }

    auto [programs, limited] = _programs(facts, policy);
    const auto [atoms, stage_limited] = _stage_atoms(facts, policy);
    // Tries no stage rule, each atom alone, then all of them together if there are at least two.
    // Three atoms give 1 + 3 + 1 = 5 combinations per program.
    std::vector<std::vector<Json>> stages = {{}};
    for (const auto& atom : atoms) stages.push_back({atom});
    if (atoms.size() >= 2) stages.push_back(atoms);

    std::vector<Evaluation> results;
    std::set<std::string> evaluated;
    if (baseline) {
        // Recording the signature first keeps a generated twin from being scored again. Being
        // first in results also lets the baseline win rank ties, since the sort below is stable.
        evaluated.insert(_signature(*baseline));
        results.push_back(_evaluate(*baseline, _baseline_program(*baseline), facts, policy));
    }
    bool stopped = false;
    for (const auto& program : programs) {
        for (const auto& stage : stages) {
            check_cancelled();
            // Counts scored profiles, the baseline included; combinations that fail to compile or
            // repeat a signature use up none of the limit.
            if (static_cast<std::int64_t>(results.size()) >= policy.max_candidates) {
                limited = true;
                stopped = true;
                break;
            }
            std::optional<v11::ImportProfile> profile;
            try {
                profile = _compile(program, stage, document);
            } catch (const std::invalid_argument&) {
                continue;  // this combination is no candidate
            }
            if (!evaluated.insert(_signature(*profile)).second) continue;
            results.push_back(_evaluate(*profile, program, facts, policy));
        }
        if (stopped) break;
    }

    // These pointers refer into results, which must neither grow nor be moved until the proposal
    // and ambiguity test are done.
    std::vector<const Evaluation*> supported;
    for (const auto& e : results) {
        if (e.passed) supported.push_back(&e);
    }
    std::stable_sort(supported.begin(), supported.end(),
                     [](const Evaluation* a, const Evaluation* b) { return a->rank() > b->rank(); });
    std::optional<v11::ImportProfile> proposal;
    if (!supported.empty()) proposal = supported.front()->profile;
    bool ambiguous = false;
    if (supported.size() >= 2 && policy.ambiguity_margin_denominator > 0) {
        const Evaluation& winner = *supported.front();
        // Rounded up: 45 facts with a denominator of 10 give a margin of 5, so a rival 4
        // paragraphs behind makes the result ambiguous and one 5 behind does not.
        const std::int64_t margin = ceil_quotient(fact_count, policy.ambiguity_margin_denominator);
        for (std::size_t k = 1; k < supported.size(); ++k) {
            const Evaluation& other = *supported[k];
            // If one marker set contains the other, the two readings do not conflict, so such a
            // rival cannot cause ambiguity.
            if (nested(winner.markers, other.markers)) continue;
            if (static_cast<std::int64_t>(winner.support.size()) - static_cast<std::int64_t>(other.support.size()) <
                margin) {
                ambiguous = true;
                proposal.reset();
                break;
            }
        }
    }

    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& p : programs) listed.emplace_back(p.placement, p.scope);
    const auto supported_count = static_cast<std::int64_t>(supported.size());
    const auto candidate_count = static_cast<std::int64_t>(results.size());
    return SearchResult{std::move(proposal), ambiguous,       limited || stage_limited, candidate_count,
                        supported_count,     fact_count,      std::move(listed),        std::move(results)};
}

}  // namespace leafmill::docx::structure_search
