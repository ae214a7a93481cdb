#pragma once
// The show-operation chains and glyph-run primitives that the proofs of
// font_transition share. Only that module and its tests include this.
#include <cstdint>
#include <optional>
#include <vector>

#include "app/glyphyard/evidence.h"
#include "app/glyphyard/font_transition.h"

namespace glyphyard::font_transition::internal {

using Run = std::vector<const evidence::Glyph*>;

// The ids of the events from the show that drew a to the show that drew b,
// or empty when the chain is not proven.
EventIds show_chain(const evidence::Page& page, const evidence::Glyph& a, const evidence::Glyph& b);
// For two shows of one text object with only font changes between them.
EventIds same_object_chain(const std::vector<evidence::Position>& chain, const evidence::Glyph& a,
                           const evidence::Glyph& b);

// The facing painted glyph of a run, past at most four white-space glyphs
// with empty outlines; null when there is none.
const evidence::Glyph* facing(const Run& glyphs, bool reverse);
// The run is upright, horizontal, on a's baseline and painted as an opaque
// solid fill under a's clip, with b to the right of a. `glyphs` not empty.
bool safe_glyphs(const evidence::Glyph& a, const evidence::Glyph& b, const Run& glyphs);
// The outline bounds are reliable and lie strictly inside the glyph's clip.
// std::logic_error without an outline or graphics state.
bool safe_hull(const evidence::Glyph& g);
// The proven gap between x's and y's outlines, or absent.
std::optional<double> hull_gap(const evidence::Glyph& x, const evidence::Glyph& y, double h);

// An empty-outline glyph whose text is horizontal white space only.
bool empty_space(const evidence::Glyph& g);
// The empty spaces walked from glyphs[start] by step, then the first painted
// glyph; absent on an unusable outline, a glyph neither painted nor empty
// space, or a fifth glyph that is not painted.
std::optional<Run> edge(const Run& glyphs, std::int64_t start, std::int64_t step);

EventIds prove_internal(const evidence::Page& page, const Run& glyphs, std::size_t index);

Run run_of(const Glyphs& glyphs);

}  // namespace glyphyard::font_transition::internal
