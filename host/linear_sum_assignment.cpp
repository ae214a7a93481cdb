/*
 * Solves the assignment problem by adding one row at a time along a cheapest augmenting path,
 * while row and column potentials carry the costs already paid. The public function checks the
 * matrix shape, solves directly when there are at least as many columns as rows, and otherwise
 * solves the transpose and converts the answer back.
 */
#include "host/linear_sum_assignment.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace importhost {

namespace {

// n rows, m columns, n <= m: every row is assigned. Returns the column of each row.
std::vector<std::size_t> solve_wide(const std::vector<std::vector<double>>& a, std::size_t n, std::size_t m) {
    const double inf = std::numeric_limits<double>::infinity();
    // 1-based potentials; p[j] is the row (1-based) holding column j, 0 when free.
    std::vector<double> u(n + 1, 0.0);
    std::vector<double> v(m + 1, 0.0);
    std::vector<std::size_t> p(m + 1, 0);
    // way[j] is the column visited just before j on the cheapest path found so far.
    std::vector<std::size_t> way(m + 1, 0);
    for (std::size_t i = 1; i <= n; ++i) {
        // Column 0 is virtual and holds the row being added, so the search and the walk back need
        // no special first step.
        p[0] = i;
        std::size_t j0 = 0;
        std::vector<double> minv(m + 1, inf);
        std::vector<char> used(m + 1, 0);
        do {
            used[j0] = 1;
            const std::size_t i0 = p[j0];
            double delta = inf;
            std::size_t j1 = 0;
            for (std::size_t j = 1; j <= m; ++j) {
                if (used[j]) continue;
                const double cur = a[i0 - 1][j - 1] - u[i0] - v[j];
                if (cur < minv[j]) {
                    minv[j] = cur;
                    way[j] = j0;
                }
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            // With n <= m a free column remains, so this is reached when no unvisited column has a
            // cost below infinity, as with infinite or NaN entries.
            if (j1 == 0) throw std::logic_error("linear sum assignment: no augmenting path");
            // Shifting by delta brings the reduced cost of the next column to zero and keeps the
            // matched pairs at zero.
            for (std::size_t j = 0; j <= m; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        // Walks back to column 0, each column taking its predecessor's row. For costs
        // {{1,2},{1,3}}, row 1 first holds column 1; adding row 2 moves row 1 to column 2, for a
        // total of 3 instead of 4.
        do {
            const std::size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    std::vector<std::size_t> col_of(n, 0);
    for (std::size_t j = 1; j <= m; ++j) {
        if (p[j] != 0) col_of[p[j] - 1] = j - 1;
    }
    return col_of;
}

}  // namespace

leafmill::Assignment solve_linear_sum_assignment(const std::vector<std::vector<double>>& cost) {
    leafmill::Assignment out;
    const std::size_t rows = cost.size();
    const std::size_t cols = rows == 0 ? 0 : cost.front().size();
    for (const auto& row : cost) {
        if (row.size() != cols) throw std::invalid_argument("linear sum assignment: ragged cost matrix");
    }
    if (rows == 0 || cols == 0) return out;
    if (rows <= cols) {
        const auto col_of = solve_wide(cost, rows, cols);
        for (std::size_t i = 0; i < rows; ++i) {
            out.rows.push_back(i);
            out.cols.push_back(col_of[i]);
        }
        return out;
    }
    // More rows than columns: solve the transpose, then list by row.
    std::vector<std::vector<double>> t(cols, std::vector<double>(rows));
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < cols; ++j) t[j][i] = cost[i][j];
    }
    const auto row_of = solve_wide(t, cols, rows);
    std::vector<std::pair<std::size_t, std::size_t>> cells;
    for (std::size_t j = 0; j < cols; ++j) cells.emplace_back(row_of[j], j);
    // row_of is indexed by column, so the pairs are sorted to make the rows ascend.
    std::sort(cells.begin(), cells.end());
    for (const auto& [i, j] : cells) {
        out.rows.push_back(i);
        out.cols.push_back(j);
    }
    return out;
}

void register_linear_sum_assignment() { leafmill::register_linear_sum_assignment(&solve_linear_sum_assignment); }

namespace {
// The host's routines are in place before any request is served.
const bool registered = (register_linear_sum_assignment(), true);
}  // namespace

}  // namespace importhost
