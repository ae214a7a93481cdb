#pragma once
// The host's linear-sum assignment: an exact shortest-augmenting-path
// (Hungarian) solver for rectangular matrices. Linking this module registers
// it as the engine's routine.
#include "app/leafmill/linear_sum_assignment.h"

#include <vector>

namespace importhost {

// Minimal total cost; rows ascend in the answer. Exact for integer-valued
// costs up to 2^52 in magnitude (all potentials stay integers); ties go to
// the lowest column index at each step, so equal inputs give equal answers.
leafmill::Assignment solve_linear_sum_assignment(const std::vector<std::vector<double>>& cost);

// Registers the solver with the engine; also done when the program starts.
void register_linear_sum_assignment();

}  // namespace importhost
