/*
 * Compares the assignment solver with an exhaustive search on small random matrices, then pins a
 * few fixed shapes and the inputs it must reject. The random costs are whole numbers, so their
 * totals are exact in double and can be compared with EXPECT_EQ. The fixed cases reach the solver
 * either directly or through the leafmill entry point, which must already be registered when the
 * test runs.
 */
#include "host/linear_sum_assignment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>
#include <set>

namespace {

// Least total over every way to give each of the fewer side's lines a distinct partner.
double brute_force(const std::vector<std::vector<double>>& cost) {
    const std::size_t rows = cost.size();
    const std::size_t cols = rows ? cost[0].size() : 0;
    if (rows == 0 || cols == 0) return 0.0;
    const bool wide = rows <= cols;
    const std::size_t few = wide ? rows : cols;
    const std::size_t many = wide ? cols : rows;
    // Ordering the longer side and reading its first few entries covers each choice of partners,
    // repeating it (many - few)! times, which leaves a minimum unchanged. A 2x4 matrix walks 24
    // orders for 12 distinct choices.
    std::vector<std::size_t> perm(many);
    // next_permutation returns false on wrapping round to ascending order, so the walk must start
    // there to visit all orders.
    std::iota(perm.begin(), perm.end(), 0);
    double best = std::numeric_limits<double>::infinity();
    do {
        double total = 0;
        for (std::size_t k = 0; k < few; ++k) total += wide ? cost[k][perm[k]] : cost[perm[k]][k];
        best = std::min(best, total);
    } while (std::next_permutation(perm.begin(), perm.end()));
    return best;
}

}  // namespace

TEST(HostLinearSumAssignment, MatchesBruteForceOnSmallMatrices) {
    std::mt19937 rng(20261219);
    std::uniform_int_distribution<int> value(-9, 9);
    for (std::size_t rows = 0; rows <= 5; ++rows) {
        for (std::size_t cols = 0; cols <= 5; ++cols) {
            for (int trial = 0; trial < 40; ++trial) {
                std::vector<std::vector<double>> cost(rows, std::vector<double>(cols));
                for (auto& row : cost) {
                    for (auto& v : row) v = value(rng);
                }
                const auto a = importhost::solve_linear_sum_assignment(cost);
                const std::size_t expected = rows == 0 || cols == 0 ? 0 : std::min(rows, cols);
                // Sizes and bounds are asserted rather than expected because the loop below
                // indexes with them.
                ASSERT_EQ(a.rows.size(), expected);
                ASSERT_EQ(a.cols.size(), expected);
                ASSERT_TRUE(std::is_sorted(a.rows.begin(), a.rows.end()));
                EXPECT_EQ(std::set<std::size_t>(a.rows.begin(), a.rows.end()).size(), expected);
                EXPECT_EQ(std::set<std::size_t>(a.cols.begin(), a.cols.end()).size(), expected);
                double total = 0;
                for (std::size_t k = 0; k < a.rows.size(); ++k) {
                    ASSERT_LT(a.rows[k], rows);
                    ASSERT_LT(a.cols[k], cols);
                    total += cost[a.rows[k]][a.cols[k]];
                }
                EXPECT_EQ(total, brute_force(cost)) << rows << "x" << cols << " trial " << trial;
                // The same input gives the same answer.
                EXPECT_EQ(importhost::solve_linear_sum_assignment(cost), a);
            }
        }
    }
}

TEST(HostLinearSumAssignment, TiesAndShapes) {
    // All ties: the lowest columns in order.
    const auto flat = importhost::solve_linear_sum_assignment({{0, 0, 0}, {0, 0, 0}});
    EXPECT_EQ(flat.rows, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(flat.cols.size(), 2u);
    // Tall matrix: each column once, listed by ascending row.
    const auto tall = importhost::solve_linear_sum_assignment({{5, 1}, {1, 5}, {9, 9}});
    // Rows 0 and 1 take their 1s for a total of 2, leaving the row of 9s without a partner.
    EXPECT_EQ(tall.rows, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(tall.cols, (std::vector<std::size_t>{1, 0}));
    EXPECT_THROW(importhost::solve_linear_sum_assignment({{1, 2}, {3}}), std::invalid_argument);
}

TEST(HostLinearSumAssignment, RegisteredWithTheEngineOnStart) {
    // Maximising counts through negated costs, as the engine does.
    const auto a = leafmill::linear_sum_assignment({{-3, -1}, {-2, -4}});
    // The diagonal costs -7 against -3 for the other pairing, a count of 7 against 3.
    EXPECT_EQ(a.cols, (std::vector<std::size_t>{0, 1}));
    EXPECT_THROW(leafmill::linear_sum_assignment({{1.0, std::numeric_limits<double>::quiet_NaN()}}),
                 std::invalid_argument);
}
