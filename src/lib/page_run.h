#pragma once
// State of one page run and of each scope run inside it, shared by the
// operator loop, text showing, inline images and the position trace.
#include <cstdint>
#include <string_view>
#include <vector>

#include "src/lib/engine.h"
#include "src/scanner/content_reader.h"
#include "src/scanner/inline_image.h"

namespace inkwalker {

inline constexpr Matrix IDENTITY{1, 0, 0, 1, 0, 0};
// Deepest form nesting, most operands, saved graphics states and open
// marked-content or compatibility sections.
inline constexpr std::size_t FORM_DEPTH_LIMIT = 32;
inline constexpr std::size_t OPERAND_STACK_LIMIT = 64;
inline constexpr std::size_t GRAPHICS_DEPTH_LIMIT = 64;
inline constexpr std::int32_t SECTION_DEPTH_LIMIT = 64;
inline constexpr std::uint64_t PATH_CONSTRUCTION_LIMIT = 100000;
// How often the run asks the clock and the cancel callback.
inline constexpr std::uint64_t CHECK_EVERY_OPERATIONS = 2048;
inline constexpr std::uint64_t CHECK_EVERY_EVENTS = 1024;

struct GraphicsState {
    std::uint32_t font_set = 0;
    std::uint32_t font_index = 0;
    std::uint32_t binding = 0;
    Matrix ctm = IDENTITY;
    float size = 0.0f;
    float scale = 1.0f;
    float char_gap = 0.0f;
    float word_gap = 0.0f;
    float leading = 0.0f;
    float rise = 0.0f;
    std::uint32_t render = 0;
};

struct PageRun {
    Engine& engine;
    const std::vector<ResourceScope>& scopes;
    std::vector<std::uint32_t> path;    // form ordinals of the enclosing Do, outermost first
    std::vector<std::uint32_t> active;  // scopes whose run is in progress
};

// M x N: apply M, then N.
Matrix multiply(const Matrix& m, const Matrix& n);
// Box of the rectangle (x0,y0)-(x1,y1) under m, NaN coordinates ignored.
void unit_square_box(const Matrix& m, float out[4]);

// Appends an event under the page's event and glyph limits.
void push_event(Engine& engine, const Event& event);

void run_content_scope(PageRun& run, std::uint32_t scope_index, GraphicsState state, Matrix& text_matrix,
                       Matrix& line_matrix);

// Text showing: glyph events for one string, moving the text matrix.
void show_string(PageRun& run, const GraphicsState& state, Matrix& text_matrix, std::string_view bytes,
                 std::uint32_t scope, std::uint32_t show, std::uint32_t operand, std::uint32_t op,
                 std::uint32_t trace_id);
void show_text_array(PageRun& run, const GraphicsState& state, Matrix& text_matrix, const Object& array,
                     std::uint32_t scope, std::uint32_t show, std::uint32_t trace_id);

// Position trace of one operator.
struct TraceContext {
    std::uint32_t scope_index;
    const ResourceScope& scope;
    const GraphicsState& state;
    const Matrix& text_matrix;
    const Matrix& line_matrix;
    std::uint32_t text_object;
    bool in_text;
    std::int32_t marked_depth;
};
std::uint32_t record_position(PageRun& run, const TraceContext& context, std::uint32_t op_id,
                              std::string_view name, const std::vector<Object>& operands);
void complete_position(PageRun& run, std::uint32_t id, std::int32_t marked_depth, const Matrix& text_matrix,
                       const Matrix& line_matrix);

}  // namespace inkwalker
