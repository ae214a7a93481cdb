#pragma once
// Records of the graphics-state replay: the fill colour, the fact of one
// extended-graphics-state resource and the snapshot under which one glyph
// is painted. Their field names and value forms enter the page evidence
// digest, so they stay fixed. Kept apart from graphics_state.h so that the
// evidence records can hold them.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace glyphyard::graphics_state {

// A parameter value: a real for ca and CA, a name's text for BM and SMask,
// a truth value for AIS, TK, OP and op, the integer 0 or 1 for OPM.
using Value = std::variant<bool, std::int64_t, double, std::string>;
using Parameters = std::vector<std::pair<std::string, Value>>;

// The fill colour: a tag ("gray", "rgb", "cmyk", "solid" or "unknown")
// followed by up to five numbers.
struct Fill {
    std::string tag;
    std::vector<double> values;
    bool operator==(const Fill&) const = default;
};

// The fact of one ExtGState entry of a resource dictionary.
struct Resource {
    std::int64_t id = 0;
    std::int64_t scope = 0;
    std::string name;
    std::optional<std::int64_t> object;
    Parameters values;                  // ascending key order
    std::vector<std::string> unknown;   // ascending, or ("dictionary_limit",)
    std::vector<std::string> stroke;    // stroke-only keys, or ("unresolved",)
    bool operator==(const Resource&) const = default;
};

// The graphics state in force when one glyph is painted.
struct Graphics {
    bool known = false;
    std::string clip_kind;  // "rect", "empty" or "unknown"
    std::vector<double> clip;
    Fill fill;
    Parameters parameters;  // the nine parameters, ascending by name
    std::vector<std::string> unknown;
    std::optional<std::int64_t> clip_event;
    std::optional<std::int64_t> gs_event;
    std::int64_t depth = 0;
    bool pending_clip = false;
    bool operator==(const Graphics&) const = default;
};

// The nine modelled parameters with their initial values, in this order:
// ca, CA, BM, SMask, AIS, TK, OP, op, OPM.
extern const Parameters DEFAULTS;
// The keys that only affect stroking, ascending.
extern const std::vector<std::string> STROKE_ONLY;
// Revision of the stroke facts (STROKE_ONLY and Resource::stroke).
inline constexpr std::int64_t STROKE_FACTS = 1;

}  // namespace glyphyard::graphics_state
