#pragma once
// Rectangular linear-sum assignment, which the host supplies: the engine
// declares the routine here and the host registers its implementation at
// start-up. Until one is registered, a call throws std::logic_error.
#include <cstddef>
#include <functional>
#include <vector>

namespace leafmill {

// Each row or each column, whichever are fewer, assigned exactly once, with
// minimal total cost. rows[k] is assigned cols[k]; rows ascend.
struct Assignment {
    std::vector<std::size_t> rows;
    std::vector<std::size_t> cols;
    friend bool operator==(const Assignment&, const Assignment&) = default;
};

// cost: a rectangular matrix, row by row; every row has the same length.
using LinearSumAssignment = std::function<Assignment(const std::vector<std::vector<double>>& cost)>;

// The registered routine's answer. std::invalid_argument for a ragged or
// non-finite matrix; errors of the routine reach the caller unchanged.
Assignment linear_sum_assignment(const std::vector<std::vector<double>>& cost);

// Replaces the registered routine (an empty one unregisters); returns the earlier one.
LinearSumAssignment register_linear_sum_assignment(LinearSumAssignment routine);

}  // namespace leafmill
