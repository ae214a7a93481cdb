/*
 * Finds the cheapest one-to-one pairing in a cost matrix by trying permutations, and makes that
 * solver the registered one for as long as a guard object lives. The guard's member initialiser
 * registers the solver and keeps what was registered before, and its destructor registers that
 * again. Guards must therefore end in reverse order of creation, as nested scopes do.
 */
#pragma once
// The host supplies linear-sum assignment; engine tests register an
// exhaustive one of their own for their small matrices, and put back
// whatever was registered before.
#include "app/leafmill/linear_sum_assignment.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace assignment_fixture {

inline leafmill::Assignment brute_force(const std::vector<std::vector<double>>& cost) {
    leafmill::Assignment best;
    const std::size_t rows = cost.size();
    const std::size_t cols = rows ? cost[0].size() : 0;
    if (rows == 0 || cols == 0) return best;
    const bool wide = rows <= cols;
    const std::size_t few = wide ? rows : cols;
    // The longer side is permuted and its first `few` entries are used: a 2 by 3 matrix tries 6
    // orders of the columns and reads two from each.
    std::vector<std::size_t> perm(wide ? cols : rows);
    std::iota(perm.begin(), perm.end(), 0);
    double least = std::numeric_limits<double>::infinity();
    do {
        double total = 0;
        for (std::size_t k = 0; k < few; ++k) total += wide ? cost[k][perm[k]] : cost[perm[k]][k];
        if (total < least) {
            least = total;
            std::vector<std::pair<std::size_t, std::size_t>> cells;
            for (std::size_t k = 0; k < few; ++k) cells.emplace_back(wide ? k : perm[k], wide ? perm[k] : k);
            // With more rows than columns the cells come out in column order, so {2, 0, 1} over
            // two columns gives (2,0), (0,1); sorting puts the rows in ascending order.
            std::sort(cells.begin(), cells.end());
            best = {};
            for (const auto& [r, c] : cells) {
                best.rows.push_back(r);
                best.cols.push_back(c);
            }
        }
    } while (std::next_permutation(perm.begin(), perm.end()));
    return best;
}

struct BruteForceAssignment {
    leafmill::LinearSumAssignment earlier = leafmill::register_linear_sum_assignment(&brute_force);
    ~BruteForceAssignment() { leafmill::register_linear_sum_assignment(earlier); }
};

}  // namespace assignment_fixture
