// Role-matching records, settled pairs and the interleaved single-file matching.
#include "app/leafmill/docx/role_matching.h"

#include "app/leafmill/hash.h"
#include "app/leafmill/linear_sum_assignment.h"
#include "app/leafmill/numeric.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace leafmill::docx::role_matching {

const MatchingPolicy POLICY{};
const InterleavedPolicy INTERLEAVED{};

std::size_t hash_value(const AliasSuggestion& v) { return hash_fields(0xa11a5, v.label, v.canonical, v.reason); }
std::size_t hash_value(const RolePair& v) { return hash_fields(0x9a12, v.source, v.target, v.aligned, v.score); }
std::size_t hash_value(const Turn& v) { return hash_fields(0x7e2b, v.side, v.role, v.mass); }

// ---- turns -----------------------------------------------------------------------------------

std::vector<Turn> _turns(const std::vector<Unit>& units) {
    // Merges neighbouring units of the same side and role and adds up their masses: source A 3,
    // source A 4, target B 5 becomes A 7, B 5. Two adjacent turns therefore differ in side or
    // role.
    std::vector<Turn> out;
    for (const auto& [side, label, mass] : units) {
        if (!out.empty() && out.back().side == side && out.back().role == label) {
            out.back().mass += mass;
        } else {
            out.push_back(Turn{side, label, mass});
        }
    }
    return out;
}

// Marks turns with no neighbour of their own side, index for index with turns. The ends of the
// list count as a change of side. For source A, source B, target X, only X is alone.
std::vector<bool> _alone(const std::vector<Turn>& turns) {
    std::vector<bool> out;
    for (std::size_t i = 0; i < turns.size(); ++i) {
        const bool before = i == 0 || turns[i - 1].side != turns[i].side;
        const bool after = i + 1 == turns.size() || turns[i + 1].side != turns[i].side;
        out.push_back(before && after);
    }
    return out;
}

// Pearson correlation of the logarithms of paired masses. A steady length ratio becomes a constant
// shift under the logarithm, so 10 to 20, 20 to 40 and 40 to 80 give 1. Masses have to be positive
// for the logarithm to be finite.
std::optional<double> _length_agreement(const std::vector<std::pair<std::int64_t, std::int64_t>>& pairs,
                                        std::int64_t minimum) {
    // The separate test for an empty list is needed because minimum may be zero and pairs[0] is
    // read below.
    if (static_cast<std::int64_t>(pairs.size()) < minimum || pairs.empty()) return std::nullopt;
    const auto all_equal = [&](auto member) {
        return std::all_of(pairs.begin(), pairs.end(), [&](const auto& p) { return member(p) == member(pairs[0]); });
    };
    // If one side is constant its variance is zero and the final division would have no meaning,
    // so there is no result.
    if (all_equal([](const auto& p) { return p.first; }) || all_equal([](const auto& p) { return p.second; })) {
        return std::nullopt;
    }
    const auto n = static_cast<double>(pairs.size());
    std::vector<double> xs;
    std::vector<double> ys;
    for (const auto& [a, b] : pairs) {
        xs.push_back(std::log(static_cast<double>(a)));
        ys.push_back(std::log(static_cast<double>(b)));
    }
    double mx = 0;
    double my = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        mx += xs[i];
        my += ys[i];
    }
    mx /= n;
    my /= n;
    double sxy = 0;
    double sxx = 0;
    double syy = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        sxy += (xs[i] - mx) * (ys[i] - my);
        sxx += (xs[i] - mx) * (xs[i] - mx);
        syy += (ys[i] - my) * (ys[i] - my);
    }
    return sxy / std::sqrt(sxx * syy);
}

// Finds the one-to-one mapping of rows to columns with the highest total count. With A-X 5, A-Y 4
// and B-X 4 it takes A-Y and B-X for 8, where starting from the largest cell would stop at 5. The
// labels in rows and in cols must each be distinct.
std::pair<std::map<Label, Label>, std::int64_t> _assignment(const Cells& counts, const std::vector<Label>& rows,
                                                           const std::vector<Label>& cols) {
    std::map<Label, std::size_t> row_at;
    std::map<Label, std::size_t> col_at;
    for (std::size_t i = 0; i < rows.size(); ++i) row_at.emplace(rows[i], i);
    for (std::size_t j = 0; j < cols.size(); ++j) col_at.emplace(cols[j], j);
    std::vector<std::vector<double>> matrix(rows.size(), std::vector<double>(cols.size(), 0.0));
    bool kept = false;
    for (const auto& [cell, n] : counts) {
        const auto r = row_at.find(cell.first);
        const auto c = col_at.find(cell.second);
        if (r == row_at.end() || c == col_at.end()) continue;
        // The value is set, not added, so counts must hold each cell once, as Counter ensures.
        // Cells whose label is in neither list were skipped above.
        matrix[r->second][c->second] = static_cast<double>(n);
        kept = true;
    }
    if (!kept) return {{}, 0};
    // The solver minimises cost, so counts are negated on the way in and turned back when they are
    // read below.
    for (auto& row : matrix) {
        for (auto& v : row) v = -v;
    }
    const Assignment a = linear_sum_assignment(matrix);
    if (a.rows.size() != a.cols.size()) throw std::logic_error("linear sum assignment: rows and columns differ in number");
    std::map<Label, Label> mapping;
    double total = 0;
    for (std::size_t k = 0; k < a.rows.size(); ++k) {
        const double count = -matrix.at(a.rows[k]).at(a.cols[k]);
        total += count;
        // The solver may also pair labels that have no count in common, just to complete the
        // assignment. Those add nothing to the total and must not appear in the mapping.
        if (count > 0) mapping[rows[a.rows[k]]] = cols[a.cols[k]];
    }
    return {mapping, static_cast<std::int64_t>(total)};
}

// ---- settled pairs ------------------------------------------------------------------------

std::pair<std::vector<RolePair>, std::set<Label>> identity_pairs(const std::set<Label>& source_roles,
                                                                  const std::set<Label>& target_roles,
                                                                  const std::set<std::pair<Label, Label>>& explicit_) {
    // Settles what needs no statistics. Labels present on both sides pair with themselves, and
    // explicit relations are accepted only when they are one-to-one. The second result holds
    // labels whose relations are ambiguous and which later stages must leave alone.
    std::set<Label> identical;
    for (const auto& l : source_roles) {
        if (target_roles.count(l) > 0) identical.insert(l);
    }
    std::vector<RolePair> pairs;
    // The score 2.0 lies above the ratios computed in match_single_file, which cannot exceed 1.
    for (const auto& l : identical) pairs.push_back(RolePair{l, l, 0, 2.0});
    std::set<std::pair<Label, Label>> relations;
    for (const auto& r : explicit_) {
        if (r.first == r.second && identical.count(r.first) > 0) continue;
        relations.insert(r);
    }
    std::map<Label, std::set<Label>> by_source;
    std::map<Label, std::set<Label>> by_target;
    for (const auto& [a, b] : relations) {
        by_source[a].insert(b);
        by_target[b].insert(a);
    }
    std::set<Label> blocked;
    for (const auto& [a, b] : relations) {
        const auto& targets = by_source.at(a);
        const auto& sources = by_target.at(b);
        // From A-X, B-Y and B-Z, only A-X becomes a pair, while B, Y and Z are blocked. A label
        // that already pairs with itself is not blocked, but its partner in such a relation is.
        if (targets.size() == 1 && sources.size() == 1 && identical.count(a) == 0 && identical.count(b) == 0) {
            pairs.push_back(RolePair{a, b, 0, 2.0});
        } else {
            if (identical.count(a) == 0) blocked.insert(a);
            if (identical.count(b) == 0) blocked.insert(b);
        }
    }
    return {pairs, blocked};
}

// ---- single-file matching -------------------------------------------------------------------

namespace {

// Sorting by source and target makes the output order independent of the stage that produced a
// pair.
std::vector<RolePair> done(std::vector<RolePair> pairs) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const RolePair& a, const RolePair& b) {
        return std::tie(a.source, a.target) < std::tie(b.source, b.target);
    });
    return pairs;
}

// The evidence for one source label: the proposed target, how often the two met as isolated
// neighbours, and how many such meetings the source label had in all. count / total later becomes
// the score.
struct Reading {
    Label target;
    std::int64_t count;
    std::int64_t total;
};
// Source label -> reading, in the order of the counts.
using Readings = std::vector<std::pair<Label, Reading>>;

// What one reading direction yields. explained is the total of the best one-to-one assignment, and
// unexplained is what remains of the isolated meetings. length is empty when the masses allow no
// correlation.
struct Direction {
    std::optional<double> length;
    std::int64_t explained = 0;
    std::int64_t unexplained = 0;
    Readings readings;
};

// Count cells in order of first counting.
struct Counter {
    Cells cells;
    std::map<std::pair<Label, Label>, std::size_t> index;
    void add(const Label& a, const Label& b) {
        const auto key = std::make_pair(a, b);
        auto it = index.find(key);
        if (it == index.end()) {
            it = index.emplace(key, cells.size()).first;
            cells.emplace_back(key, 0);
        }
        ++cells[it->second].second;
    }
    // An uncounted cell reads as zero and is not inserted, so a lookup leaves the order of the
    // cells unchanged.
    std::int64_t at(const std::pair<Label, Label>& key) const {
        const auto it = index.find(key);
        return it == index.end() ? 0 : cells[it->second].second;
    }
};

// Replaces the reading of a known label in place, so its position stays, or appends a new one.
void set_reading(Readings& readings, const Label& a, Reading r) {
    for (auto& [label, value] : readings) {
        if (label == a) {
            value = std::move(r);
            return;
        }
    }
    readings.emplace_back(a, std::move(r));
}

}  // namespace

// Starts from the settled pairs and adds to them by one of two routes. If too few source turns
// stand alone, the pairs from aligned are filtered and used. Otherwise each source turn is
// compared with the target turn after it and the one before it, and a direction is chosen by
// agreement, then by length correlation, then by how well the counts fit a one-to-one mapping. If
// no test decides, the settled pairs are all that is returned.
std::vector<RolePair> match_single_file(const std::set<Label>& source_roles, const std::set<Label>& target_roles,
                                        const std::set<std::pair<Label, Label>>& explicit_,
                                        const std::optional<std::vector<Unit>>& units, const AlignedPairs& aligned,
                                        const InterleavedPolicy& policy) {
    const auto [fixed, blocked] = identity_pairs(source_roles, target_roles, explicit_);
    // blocked mixes source and target labels, so a blocked label is withheld on both sides. Only
    // what remains free may gain a new pair below.
    std::set<Label> used_source = blocked;
    std::set<Label> used_target = blocked;
    for (const auto& p : fixed) {
        used_source.insert(p.source);
        used_target.insert(p.target);
    }
    std::set<Label> free_source;
    std::set<Label> free_target;
    for (const auto& l : source_roles) {
        if (used_source.count(l) == 0) free_source.insert(l);
    }
    for (const auto& l : target_roles) {
        if (used_target.count(l) == 0) free_target.insert(l);
    }

    if (!units) return done(fixed);

    const std::vector<Turn> turns = _turns(*units);
    const std::vector<bool> alone = _alone(turns);
    std::vector<std::size_t> sources;
    for (std::size_t i = 0; i < turns.size(); ++i) {
        if (turns[i].side == "source") sources.push_back(i);
    }
    std::size_t isolated = 0;
    for (const auto i : sources) isolated += alone[i] ? 1 : 0;
    // The test for an empty list is needed, since 0 < 0 would be false and the interleaved route
    // would run without source turns. aligned is called only inside this branch, so its work is
    // skipped otherwise.
    if (sources.empty() ||
        static_cast<double>(isolated) < policy.interleaved * static_cast<double>(sources.size())) {
        std::vector<RolePair> out = fixed;
        for (const auto& p : aligned()) {
            if (free_source.count(p.source) > 0 && free_target.count(p.target) > 0) out.push_back(p);
        }
        return done(std::move(out));
    }

    std::set<Label> row_set;
    std::set<Label> col_set;
    // Settled and blocked roles are included on purpose of the counts: they take part in the
    // assignment and the totals, and are filtered out only when readings are made.
    for (const auto& t : turns) (t.side == "source" ? row_set : col_set).insert(t.role);
    const std::vector<Label> rows(row_set.begin(), row_set.end());
    const std::vector<Label> cols(col_set.begin(), col_set.end());

    // step is +1 for the target that follows a source turn and -1 for the one before it. For
    // source A, target X, source B, target Y, +1 meets A-X and B-Y, while -1 meets only B-X.
    const auto read = [&](std::int64_t step) {
        Counter neighbours;
        Counter counts;
        std::vector<std::pair<std::int64_t, std::int64_t>> masses;
        for (const auto i : sources) {
            const auto j = static_cast<std::int64_t>(i) + step;
            if (j < 0 || j >= static_cast<std::int64_t>(turns.size())) continue;
            const auto& tj = turns[static_cast<std::size_t>(j)];
            if (tj.side != "target") continue;
            neighbours.add(turns[i].role, tj.role);
            // neighbours takes every source turn with a target next to it, whereas counts and
            // masses take only pairs in which both turns are alone, where the partner is less
            // ambiguous.
            if (alone[i] && alone[static_cast<std::size_t>(j)]) {
                counts.add(turns[i].role, tj.role);
                masses.emplace_back(turns[i].mass, tj.mass);
            }
        }
        Direction d;
        d.length = _length_agreement(masses, policy.length_pairs);
        d.explained = _assignment(counts.cells, rows, cols).second;
        std::int64_t sum = 0;
        std::map<Label, std::int64_t> row_total;
        std::map<Label, std::int64_t> col_total;
        std::map<Label, std::int64_t> row_all;
        std::map<Label, std::int64_t> col_all;
        for (const auto& [cell, n] : counts.cells) {
            sum += n;
            row_total[cell.first] += n;
            col_total[cell.second] += n;
        }
        for (const auto& [cell, n] : neighbours.cells) {
            row_all[cell.first] += n;
            col_all[cell.second] += n;
        }
        d.unexplained = sum - d.explained;
        const double share = policy.share;
        for (const auto& [cell, n] : counts.cells) {
            const auto& [a, b] = cell;
            if (free_source.count(a) == 0 || free_target.count(b) == 0) continue;
            const auto all = static_cast<double>(neighbours.at(cell));
            const auto count = static_cast<double>(n);
            // The pair needs more than the given share of both its row and its column, among
            // isolated meetings and among all of them. At a share of 0.5, 3 of 4 passes and 2 of 4
            // does not, because the comparison is strict.
            if (count > share * static_cast<double>(row_total[a]) && count > share * static_cast<double>(col_total[b]) &&
                all > share * static_cast<double>(row_all[a]) && all > share * static_cast<double>(col_all[b])) {
                set_reading(d.readings, a, Reading{b, n, row_total[a]});
            }
        }
        return d;
    };
    const Direction next = read(+1);
    const Direction prev = read(-1);

    std::optional<Readings> chosen;
    {
        // Agreement: the union, when the two directions never contradict each other.
        Readings united = prev.readings;
        // Two things break agreement: one source label read with different targets in the two
        // directions, or two source labels claiming the same target. Where both directions name
        // the same pair, the reading from next replaces the one from prev.
        bool consistent = true;
        for (const auto& [a, r] : next.readings) {
            for (const auto& [pa, pr] : prev.readings) {
                if (pa == a && pr.target != r.target) consistent = false;
            }
            set_reading(united, a, r);
        }
        std::set<Label> targets;
        for (const auto& [a, r] : united) {
            if (!targets.insert(r.target).second) consistent = false;
        }
        // Two empty sets of readings also agree. chosen is then set but empty, the tests below are
        // skipped, and no pair is added.
        if (consistent) chosen = united;
    }
    const std::pair<const Direction*, const Direction*> orders[] = {{&next, &prev}, {&prev, &next}};
    if (!chosen) {
        for (const auto& [d, o] : orders) {
            // Written as a negated >= so that a correlation that is not a number is rejected as
            // well.
            if (!d->length || !(*d->length >= policy.length_r)) continue;
            // Being good is not enough, the direction must also beat the other by the gap. With
            // length_r 0.5 and length_gap 0.2, 0.75 leads against 0.5. If the other direction has
            // no correlation, 0.7 is required instead.
            const bool leads = o->length ? (*d->length - *o->length >= policy.length_gap)
                                         : (*d->length >= policy.length_r + policy.length_gap);
            if (leads) {
                chosen = d->readings;
                break;
            }
        }
    }
    if (!chosen) {
        for (const auto& [d, o] : orders) {
            // Prefers the direction that leaves far fewer meetings unexplained. With a factor of
            // 2, a slack of 3 and 1 unexplained here, the other direction needs at least 5.
            // Requiring one explained meeting keeps a direction without any counts from winning.
            if (d->explained >= 1 && static_cast<double>(o->unexplained) >=
                                         policy.order_factor * static_cast<double>(d->unexplained) +
                                             static_cast<double>(policy.order_slack)) {
                chosen = d->readings;
                break;
            }
        }
    }
    std::vector<RolePair> out = fixed;
    if (chosen) {
        for (const auto& [a, r] : *chosen) {
            // The score is the share of the source label's isolated meetings that went to this
            // target, for example 2 of 3 gives 0.6667. total includes count, which is at least 1,
            // so the division is defined.
            out.push_back(RolePair{a, r.target, r.count,
                                   round_half_even(static_cast<double>(r.count) / static_cast<double>(r.total), 4)});
        }
    }
    return done(std::move(out));
}

}  // namespace leafmill::docx::role_matching
