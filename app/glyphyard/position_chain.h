#pragma once
// The position-chain proof: glyph b was drawn straight after glyph a by an
// unbroken chain of text operators, and the binary32 operations it and the
// other proofs compare exactly against the interpreter's numbers.
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "app/glyphyard/evidence.h"

namespace glyphyard::position_chain {

// x rounded to the nearest binary32 value (ties to even), widened back; a
// magnitude beyond the binary32 range gives an infinity of its sign.
double f32(double x);
// Matrix m moved by x along its own x axis.
std::vector<double> shifted_x(const std::vector<double>& m, double x);
// The device-space origin of text matrix m under ctm, rounded as the
// interpreter rounds it: only the second product, the sum and the
// translated sum are rounded, in that order.
std::pair<double, double> origin(const std::vector<double>& m, const std::vector<double>& ctm);

// Checks a page's position trace whole before any of its evidence is used.
// Returns when the trace is sound; the first broken rule throws
// std::invalid_argument carrying only that rule's fixed message ("position
// identity", "glyph show range", ...). `check` runs before each event's and
// each glyph's rules (never for an empty trace) and what it throws passes
// through unchanged.
inline constexpr std::size_t MAX_POSITION_EVENTS = 100000;
void validate_positions(const evidence::Page& page, const std::function<void()>& check = {});

// The ids of the chain's events in trace order, or empty when not proven.
std::vector<std::int64_t> prove_chain(const evidence::Page* page, const evidence::Glyph& a,
                                      const evidence::Glyph& b);

}  // namespace glyphyard::position_chain
