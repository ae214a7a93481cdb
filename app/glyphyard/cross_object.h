#pragma once
// Two glyphs that two text objects draw still form one visually continuous
// run: same opaque fill under one clip that holds both with room to spare,
// and nothing between their shows but the end of one text object, the start
// of the next and operators that only set state.
#include <cstdint>
#include <vector>

#include "app/glyphyard/evidence.h"

namespace glyphyard::cross_object {

// The ids of the proving position events in trace order, or empty.
std::vector<std::int64_t> prove_opaque_chain(const evidence::Page* page, const evidence::Glyph& a,
                                             const evidence::Glyph& b, bool require_existing_width);
// The form the overlap classification uses: the existing width bound holds.
std::vector<std::int64_t> prove(const evidence::Page* page, const evidence::Glyph& a, const evidence::Glyph& b);

}  // namespace glyphyard::cross_object
