#pragma once
// Proofs that the fragment collector asks before it joins neighbouring runs
// of glyphs: across a change of font, across a blank fragment, at the word
// spacing after a space, and across a small overlap inside one fragment.
// Each is a pure function of the page evidence; an unproven case is simply
// no result.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/glyphyard/evidence.h"

namespace glyphyard::font_transition {

// Outline statuses of a painted glyph.
inline constexpr std::array<std::string_view, 2> PAINTED = {"control_hull", "composite_control_hull"};

using Glyphs = std::vector<evidence::Glyph>;
using EventIds = std::vector<std::int64_t>;

// Font-transition proof: the gap between the facing glyphs' outlines and the
// position events from the last glyph of `left` to the first of `right`.
std::optional<std::pair<double, EventIds>> prove(const evidence::Page& page, const Glyphs& left,
                                                 const Glyphs& right);

// One of the two runs is a blank fragment of one to four empty spaces and
// the other reaches a painted glyph: the show chain between the boundary
// glyphs, or empty.
EventIds prove_empty_fragment(const evidence::Page& page, const Glyphs& left, const Glyphs& right);

struct WordSpacing {
    std::optional<double> gap;  // the font-transition gap; absent for an empty-fragment link
    EventIds events;
    double word_spacing = 0.0;  // in page units along x
};

// The gap after a plain space is the word spacing of its show, and the runs
// are linked by the font-transition or the empty-fragment proof.
std::optional<WordSpacing> prove_word_spacing(const evidence::Page& page, const Glyphs& left, const Glyphs& right);

// A small overlap between glyphs[index] and glyphs[index + 1] of one fragment,
// across an internal space or between two painted glyphs. The caller keeps
// index + 1 inside the fragment; beyond it std::out_of_range.
EventIds prove_internal_space(const evidence::Page& page, const Glyphs& glyphs, std::size_t index);
EventIds prove_internal_painted(const evidence::Page& page, const Glyphs& glyphs, std::size_t index);

}  // namespace glyphyard::font_transition
