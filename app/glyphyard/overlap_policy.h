#pragma once
// Whether two consecutive glyphs overlap and on what ground, and the binary32
// spacing from which every geometric tolerance of the glyph proofs is made.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/glyphyard/evidence.h"

namespace glyphyard::overlap_policy {

// The spacing of binary32 values in the binade of |x|, as a binary64 value:
// 2^-149 for zero and magnitudes below 2^-125, 2^-24 for NaN and infinity.
double ulp32(double x);

// The verdict on two consecutive glyphs.
struct Overlap {
    std::string left;
    std::string right;
    double gap = 0.0;
    // "nonoverlap", "unresolved", "binary32_roundoff",
    // "continuous_text_spacing", "position_chain_spacing" or
    // "cross_object_opaque_fill".
    std::string basis;
    double allowance = 0.0;
    std::vector<std::int64_t> position_events;
    bool operator==(const Overlap&) const = default;
};

// Classifies glyphs `a` and `b` (a the earlier); `page` is handed to the
// position-chain and cross-object proofs. A pair that cannot be justified is
// "unresolved"; the call fails only on malformed records or a failing proof.
Overlap classify(const evidence::Glyph& a, const evidence::Glyph& b, const evidence::Page* page = nullptr);

}  // namespace glyphyard::overlap_policy
