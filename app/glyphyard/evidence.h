#pragma once
// The glyph evidence of one page: its position trace, glyphs, image paints
// and graphics-state facts. Records are plain values, set whole when built
// and compared field by field; a changed record is a copy with fields
// replaced.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "app/glyphyard/graphics_state_records.h"
#include "app/glyphyard/outline_evidence.h"

namespace glyphyard::evidence {

inline constexpr std::string_view VERSION = "pdf-glyph-evidence-experiment-4";

using Vector6 = std::vector<double>;

// One event of the page's position trace, in trace order.
struct Position {
    std::int64_t id = 0;
    std::int64_t op = 0;
    std::int64_t scope = 0;
    std::int64_t object = 0;
    std::int64_t active = 0;
    std::int64_t binding = 0;
    std::int64_t render = 0;
    std::int64_t first_glyph = 0;
    std::int64_t glyph_count = 0;
    Vector6 params = Vector6(6, 0.0);
    Vector6 before = Vector6(6, 0.0);
    Vector6 after = Vector6(6, 0.0);
    Vector6 line_before = Vector6(6, 0.0);
    Vector6 line_after = Vector6(6, 0.0);
    Vector6 ctm = Vector6(6, 0.0);
    double size = 0.0;
    double scale = 0.0;
    double char_gap = 0.0;
    double word_gap = 0.0;
    double leading = 0.0;
    double rise = 0.0;
    std::optional<std::int64_t> resource;
    bool operator==(const Position&) const = default;
};

// (bold, italic, basis): bold and italic are absent when unknown.
using Style = std::tuple<std::optional<bool>, std::optional<bool>, std::string>;

// One painted glyph.
struct Glyph {
    std::string id;
    std::int64_t ordinal = 0;
    std::vector<std::int64_t> invocation;
    std::int64_t show = 0;
    std::int64_t operand = 0;
    std::int64_t byte_start = 0;
    std::int64_t byte_end = 0;
    std::string encoded_hex;
    std::int64_t charcode = 0;
    std::int64_t cid = 0;
    std::int64_t gid = -1;
    std::string text;  // UTF-8
    std::string mapping;
    std::vector<std::int64_t> resource_path;
    std::string resource_name;
    std::optional<std::int64_t> font_object;
    std::int64_t font_generation = 0;
    std::string font_name;
    double nominal_size = 0.0;
    Vector6 matrix = Vector6(6, 0.0);
    std::vector<double> bbox = std::vector<double>(4, 0.0);
    std::vector<double> ink_bbox;
    double advance = 0.0;
    std::int64_t wmode = 0;
    std::int64_t render = 0;
    std::string operator_name;  // "Tj", "TJ", "'" or "\""; named `operator` in the evidence
    Style style;
    std::optional<std::int64_t> position_event;
    std::optional<outline_evidence::Outline> outline;
    std::optional<graphics_state::Graphics> graphics;
    bool operator==(const Glyph&) const = default;
};

// One painted image.
struct Image {
    std::vector<double> bbox = std::vector<double>(4, 0.0);
    std::pair<std::int64_t, std::int64_t> pixels{0, 0};
    std::optional<std::int64_t> object_number;
    bool operator==(const Image&) const = default;
};

// A number as the object parser gave it: an integer stays an integer.
using Number = std::variant<std::int64_t, double>;
inline double real(const Number& n) {
    return std::holds_alternative<std::int64_t>(n) ? static_cast<double>(std::get<std::int64_t>(n))
                                                   : std::get<double>(n);
}

// The evidence of one page.
struct Page {
    std::string version{VERSION};
    std::string document_sha256;
    std::int64_t index = 0;
    std::optional<std::int64_t> page_object;
    std::vector<Number> media_box;
    std::vector<Number> crop_box;
    std::vector<Number> bbox;
    std::int64_t rotation = 0;
    std::string coordinate_system = "normalized_page_y_up";
    std::vector<Glyph> glyphs;
    std::vector<Image> images;
    std::vector<Position> positioning;
    std::vector<graphics_state::Resource> graphics_resources;
    std::vector<std::string> graphics_blockers;
    bool operator==(const Page&) const = default;
};

}  // namespace glyphyard::evidence
