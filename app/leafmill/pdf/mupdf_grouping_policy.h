#pragma once
// The limits by which the native glyph grouping joins consecutive glyphs
// into lines. A name ending in _em is a multiple of the smaller glyph box
// height of the pair compared; min_forward_width_fraction is a fraction of
// the narrower glyph box width. The shared instance is constant; variants
// are built by name through with().
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace leafmill::pdf {

struct GroupingPolicy {
    std::string_view revision = "mupdf_source_sequential_2";
    // Baselines (origin y) of joined glyphs differ by at most this times h.
    double baseline_em = 0.01;
    // The gap from one glyph box to the next is at most this times h.
    double gap_em = 0.5;
    // Overlapping boxes overlap by at most this times h.
    double spacing_overlap_em = 0.1;
    // Overlapping glyphs advance their origin by at least this much of the
    // narrower width.
    double min_forward_width_fraction = 0.5;
    // A horizontal glyph leans at most this many degrees.
    double direction_degrees = 1.0;

    // The defaults with the named numeric fields replaced; std::out_of_range
    // for a name that is no numeric field.
    static GroupingPolicy with(std::initializer_list<std::pair<std::string_view, double>> fields);
    constexpr bool operator==(const GroupingPolicy&) const = default;
};

// The one grouping policy of the native reader.
inline constexpr GroupingPolicy POLICY{};

}  // namespace leafmill::pdf
