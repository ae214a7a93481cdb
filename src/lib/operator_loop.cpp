// The operator loop of one resource scope: operands, graphics state, forms,
// images, marked content and the text operators.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "src/lib/page_run.h"
#include "src/scanner/failure.h"

namespace inkwalker {

namespace {

// One value for each way of handling an operator, not for each operator: those that differ in name
// or trace id alone share a case in execute.
enum class Op : std::uint8_t {
    Paint, Path, Nothing, Cm, Save, Restore, Numbers, Dash, Name, Color, Gs, Do, BI,
    BMC, BDC, EMC, MP, DP, BX, EX, BT, ET, Tc, Tw, TL, Ts, Tz, Tr, Td, TD, TStar, Tm, Tf,
    Tj, Quote, DoubleQuote, TJ,
};

constexpr int ANY = -1;

// The trace_id here is the fixed operation id handed to record_position. It is not
// ScopeRun::trace_id, which holds what record_position returned.
struct OperatorInfo {
    std::string_view name;
    Op op;
    int arity;
    std::uint32_t trace_id;
};

// Arity is the exact operand count that execute demands before it runs a case. A name missing from
// the table is refused by the loop unless it stands between BX and EX.
constexpr std::array<OperatorInfo, 73> OPERATORS{{
    {"b", Op::Paint, 0, 39}, {"B", Op::Paint, 0, 39}, {"b*", Op::Paint, 0, 39}, {"B*", Op::Paint, 0, 39},
    {"f", Op::Paint, 0, 39}, {"F", Op::Paint, 0, 39}, {"f*", Op::Paint, 0, 39}, {"s", Op::Paint, 0, 39},
    {"S", Op::Paint, 0, 39}, {"n", Op::Paint, 0, 38},
    {"m", Op::Path, 2, 30}, {"l", Op::Path, 2, 31}, {"c", Op::Path, 6, 32}, {"v", Op::Path, 4, 33},
    {"y", Op::Path, 4, 34}, {"re", Op::Path, 4, 29}, {"h", Op::Path, 0, 35},
    {"W", Op::Nothing, 0, 36}, {"W*", Op::Nothing, 0, 37},
    {"cm", Op::Cm, 6, 20}, {"q", Op::Save, 0, 18}, {"Q", Op::Restore, 0, 19},
    {"w", Op::Numbers, 1, 40}, {"J", Op::Numbers, 1, 40}, {"j", Op::Numbers, 1, 40}, {"M", Op::Numbers, 1, 40},
    {"i", Op::Numbers, 1, 40}, {"g", Op::Numbers, 1, 24}, {"G", Op::Numbers, 1, 27},
    {"rg", Op::Numbers, 3, 23}, {"RG", Op::Numbers, 3, 26}, {"k", Op::Numbers, 4, 25}, {"K", Op::Numbers, 4, 28},
    {"d", Op::Dash, 2, 40},
    {"cs", Op::Name, 1, 47}, {"CS", Op::Name, 1, 42}, {"ri", Op::Name, 1, 46}, {"sh", Op::Name, 1, 41},
    {"sc", Op::Color, ANY, 48}, {"scn", Op::Color, ANY, 48}, {"SC", Op::Color, ANY, 42},
    {"SCN", Op::Color, ANY, 42},
    {"gs", Op::Gs, 1, 22}, {"Do", Op::Do, 1, 21}, {"BI", Op::BI, 0, 45},
    {"BMC", Op::BMC, 1, 43}, {"BDC", Op::BDC, 2, 43}, {"EMC", Op::EMC, 0, 43}, {"MP", Op::MP, 1, 43},
    {"DP", Op::DP, 2, 43}, {"BX", Op::BX, 0, 44}, {"EX", Op::EX, 0, 44},
    {"BT", Op::BT, 0, 1}, {"ET", Op::ET, 0, 2},
    {"Tc", Op::Tc, 1, 11}, {"Tw", Op::Tw, 1, 12}, {"TL", Op::TL, 1, 16}, {"Ts", Op::Ts, 1, 15},
    {"Tz", Op::Tz, 1, 14}, {"Tr", Op::Tr, 1, 17}, {"Td", Op::Td, 2, 4}, {"TD", Op::TD, 2, 5},
    {"T*", Op::TStar, 0, 6}, {"Tm", Op::Tm, 6, 3}, {"Tf", Op::Tf, 2, 13}, {"Tj", Op::Tj, 1, 7},
    {"'", Op::Quote, 1, 9}, {"\"", Op::DoubleQuote, 3, 10}, {"TJ", Op::TJ, 1, 8},
}};

const OperatorInfo* find_operator(std::string_view name) {
    for (const auto& info : OPERATORS) {
        if (info.name == name) return &info;
    }
    return nullptr;
}

// Invalid UTF-8 becomes U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    while (i < bytes.size()) {
        const std::uint8_t b = at(i);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        int need = 0;
        // The narrower bounds for the second byte shut out overlong forms (after E0 and F0),
        // surrogates (after ED) and values above U+10FFFF (after F4).
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        std::size_t j = i + 1;
        // A byte that cannot start a sequence leaves `need` at 0 and is replaced on its own.
        bool ok = need > 0;
        for (int k = 0; ok && k < need; ++k, ++j) {
            if (j >= bytes.size()) { ok = false; break; }
            const std::uint8_t c = at(j);
            const std::uint8_t l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
            if (c < l || c > h) { ok = false; break; }
        }
        if (ok) {
            out.append(bytes.substr(i, j - i));
        } else {
            out.append("\xEF\xBF\xBD");
            if (j == i) j = i + 1;
        }
        // After a broken sequence, reading resumes at the byte that broke it: E2 82 41 gives one
        // U+FFFD and then "A".
        i = std::max(j, i + 1);
    }
    return out;
}

float number_operand(const Object& object) {
    const auto value = number_value(object);
    if (!value) fail("number_expected");
    return *value;
}

void require_name(const Object& object) {
    if (!object.is(Object::Kind::Name)) fail("name_expected");
}

// One run of one scope's content. The graphics state is the run's own copy, while the text
// matrices refer to variables of the caller and so outlive the run. The saved stack and the
// counters start afresh, so a form cannot pop a state its caller saved, and show numbers and form
// ordinals begin at 0 in each run.
struct ScopeRun {
    PageRun& run;
    std::uint32_t scope_index;
    const ResourceScope& scope;
    GraphicsState state;
    Matrix& text_matrix;
    Matrix& line_matrix;
    std::vector<Object> operands;
    std::vector<GraphicsState> saved;
    std::uint32_t form_ordinal = 0;
    std::uint32_t shows = 0;
    std::uint32_t text_object = 0;
    bool in_text = false;
    std::uint64_t path_ops = 0;
    std::int32_t marked = 0;
    std::int32_t compat = 0;
    std::uint32_t trace_id = INKWALKER_NONE;

    void execute(const OperatorInfo& info, ContentReader& reader);
    // Checks the operand types and drops the values, for operators whose numbers do not affect the
    // recorded events.
    void numbers() {
        for (const auto& o : operands) number_operand(o);
    }
    // Equals move_line(0, -leading): with an identity line matrix and a leading of 12, the
    // vertical offset becomes -12.
    void next_line() {
        line_matrix[4] += -state.leading * line_matrix[2];
        line_matrix[5] += -state.leading * line_matrix[3];
        text_matrix = line_matrix;
    }
    // The offset is scaled by the line matrix, not added raw: with [2 0 0 2 10 20], a move by (5,
    // -3) gives the origin (20, 14). Both matrices end up equal, so the next string starts at the
    // new line's beginning.
    void move_line(float tx, float ty) {
        const float e = tx * line_matrix[0] + ty * line_matrix[2];
        const float f = tx * line_matrix[1] + ty * line_matrix[3];
        line_matrix[4] += e;
        line_matrix[5] += f;
        text_matrix = line_matrix;
    }
    // The result refers into the operand, so it is valid until the loop clears the operands after
    // execute.
    const std::string& string_operand(const Object& o) {
        if (!o.is(Object::Kind::String)) fail("string_expected");
        return o.bytes;
    }
    void invoke(const XObjectEntry& entry);
    void image_event(const XObjectEntry& entry);
    void inline_image(ContentReader& reader);
};

void ScopeRun::image_event(const XObjectEntry& entry) {
    Event event{};
    event.kind = INKWALKER_EVENT_IMAGE;
    event.binding = entry.image_id;
    event.scope = scope_index;
    event.code = entry.width;
    event.cid = entry.height;
    event.depth = static_cast<std::uint32_t>(run.path.size());
    // event.path has INKWALKER_PATH_DEPTH slots, so FORM_DEPTH_LIMIT, which bounds run.path in
    // run_content_scope, must not exceed it.
    std::copy(run.path.begin(), run.path.end(), event.path);
    std::copy(state.ctm.begin(), state.ctm.end(), event.matrix);
    unit_square_box(state.ctm, event.bbox);
    push_event(run.engine, event);
}

// Runs a form with a copy of the state, so its colour, font or matrix changes end with it. The
// text matrices are copied back afterwards, so text positioning done in the form carries over to
// the caller.
void ScopeRun::invoke(const XObjectEntry& entry) {
    GraphicsState child = state;
    child.ctm = multiply(entry.matrix, state.ctm);
    Matrix child_text = text_matrix;
    Matrix child_line = line_matrix;
    // The ordinal is on the path while the form runs, so the events inside it carry it. It is
    // raised afterwards: the first form of a scope is 0, the second 1.
    run.path.push_back(form_ordinal);
    run_content_scope(run, entry.scope_index, child, child_text, child_line);
    ++form_ordinal;
    text_matrix = child_text;
    line_matrix = child_line;
    run.path.pop_back();
}

// Width or height of an inline image's event: the first entry with a whole
// value from 1 to 1,000,000.
std::uint32_t inline_extent(const std::vector<Object>& dict, std::string_view full, std::string_view abbreviation) {
    for (std::size_t i = 0; i + 1 < dict.size(); i += 2) {
        if (!dict[i].is_name(full) && !dict[i].is_name(abbreviation)) continue;
        const float value = number_operand(dict[i + 1]);
        // An unusable number does not end the search: Width 0 followed by W 20 gives 20. A value
        // that is not a number fails at once in number_operand.
        if (value >= 1.0f && value <= 1000000.0f && std::floor(value) == value) {
            return static_cast<std::uint32_t>(value);
        }
    }
    fail("inline_dimensions");
}

void ScopeRun::inline_image(ContentReader& reader) {
    // The dictionary follows BI in the content, so it comes from the reader and not from the
    // operands, and BI itself takes none.
    const auto dict = read_inline_image(reader);
    Event event{};
    event.kind = INKWALKER_EVENT_IMAGE;
    event.scope = scope_index;
    event.code = inline_extent(dict, "Width", "W");
    event.cid = inline_extent(dict, "Height", "H");
    std::copy(state.ctm.begin(), state.ctm.end(), event.matrix);
    unit_square_box(state.ctm, event.bbox);
    push_event(run.engine, event);
}

void ScopeRun::execute(const OperatorInfo& info, ContentReader& reader) {
    if (info.arity != ANY && operands.size() != static_cast<std::size_t>(info.arity)) {
        // The reason names the operator and the count found, such as "arity:cm:5".
        fail("arity:" + std::string(info.name) + ":" + std::to_string(operands.size()));
    }
    switch (info.op) {
        case Op::Paint:
            // The count covers one path: painting, or ending it with n, starts it again from 0.
            // The loop compares it with its limit after each operator.
            path_ops = 0;
            break;
        case Op::Path:
            numbers();
            ++path_ops;
            break;
        case Op::Nothing:
            break;
        case Op::Cm: {
            Matrix m{};
            for (int i = 0; i < 6; ++i) m[i] = number_operand(operands[i]);
            // The new matrix goes on the left, so it applies to coordinates before the
            // transformation already in force.
            state.ctm = multiply(m, state.ctm);
            break;
        }
        case Op::Save:
            if (saved.size() >= GRAPHICS_DEPTH_LIMIT) fail("graphics_depth");
            // The text and line matrices are not part of the saved state, so q and Q leave the
            // text position alone.
            saved.push_back(state);
            break;
        case Op::Restore:
            if (saved.empty()) fail("graphics_underflow");
            state = saved.back();
            saved.pop_back();
            break;
        case Op::Numbers:
            numbers();
            break;
        case Op::Dash:
            if (!operands[0].is(Object::Kind::Array)) fail("dash_array");
            for (const auto& o : operands[0].items) number_operand(o);
            number_operand(operands[1]);
            break;
        case Op::Name:
            require_name(operands[0]);
            break;
        case Op::Color:
            if (operands.size() > 32) fail("color_operands");
            for (const auto& o : operands) {
                // Names are allowed among the numbers, since a pattern colour space takes a
                // pattern name as operand.
                if (!o.is(Object::Kind::Name)) number_operand(o);
            }
            break;
        case Op::Gs: {
            require_name(operands[0]);
            const auto it = scope.graphics_states.find(operands[0].bytes);
            if (it == scope.graphics_states.end()) fail("gs_resource");
            // The resource is looked up and checked, but nothing from it is applied to the state.
            // One that sets a font is refused, because the glyphs after it would otherwise be
            // measured with the wrong font.
            if (it->second.sets_font) fail("ExtGState_Font_unsupported");
            break;
        }
        case Op::Do: {
            require_name(operands[0]);
            const auto it = scope.xobjects.find(operands[0].bytes);
            if (it == scope.xobjects.end()) fail("xobject_resource");
            if (it->second.kind == 1) {
                image_event(it->second);
            } else {
                invoke(it->second);
            }
            break;
        }
        case Op::BI:
            inline_image(reader);
            break;
        case Op::BMC:
            require_name(operands[0]);
            ++marked;
            break;
        case Op::BDC:
            require_name(operands[0]);
            if (!operands[1].is(Object::Kind::Name) && !operands[1].is(Object::Kind::Dictionary)) {
                fail("marked_properties");
            }
            ++marked;
            break;
        case Op::EMC:
            if (marked == 0) fail("marked_underflow");
            --marked;
            break;
        case Op::MP:
        case Op::DP:
            require_name(operands[0]);
            break;
        case Op::BX:
            // While this count is above 0, the loop skips operators it does not know instead of
            // failing.
            ++compat;
            break;
        case Op::EX:
            if (compat == 0) fail("compatibility_underflow");
            --compat;
            break;
        case Op::BT:
            // The counter belongs to the engine and runs across all scopes of the page, so numbers
            // start at 1 and 0 means no BT has run in this scope yet.
            text_object = ++run.engine.text_objects;
            in_text = true;
            text_matrix = IDENTITY;
            line_matrix = IDENTITY;
            break;
        case Op::ET:
            in_text = false;
            break;
        case Op::Tc:
            state.char_gap = number_operand(operands[0]);
            break;
        case Op::Tw:
            state.word_gap = number_operand(operands[0]);
            break;
        case Op::TL:
            state.leading = number_operand(operands[0]);
            break;
        case Op::Ts:
            state.rise = number_operand(operands[0]);
            break;
        case Op::Tz:
            // The operand is a percentage: 50 gives a scale of 0.5.
            state.scale = number_operand(operands[0]) / 100.0f;
            break;
        case Op::Tr: {
            const float v = number_operand(operands[0]);
            // Written as a negated range so that NaN is refused too; the floor test refuses
            // fractions such as 2.5.
            if (!(v >= 0.0f && v <= 7.0f) || std::floor(v) != v) fail("text_render_mode");
            state.render = static_cast<std::uint32_t>(v);
            break;
        }
        case Op::Td:
            move_line(number_operand(operands[0]), number_operand(operands[1]));
            break;
        case Op::TD: {
            const float tx = number_operand(operands[0]);
            const float ty = number_operand(operands[1]);
            // "0 -14 TD" moves down by 14 and sets the leading to 14, so a following T* moves down
            // by another 14.
            state.leading = -ty;
            move_line(tx, ty);
            break;
        }
        case Op::TStar:
            next_line();
            break;
        case Op::Tm: {
            Matrix m{};
            for (int i = 0; i < 6; ++i) m[i] = number_operand(operands[i]);
            // The operands replace both matrices; they are not multiplied into them as cm does
            // with the ctm.
            text_matrix = m;
            line_matrix = m;
            break;
        }
        case Op::Tf: {
            require_name(operands[0]);
            const float size = number_operand(operands[1]);
            const auto it = scope.fonts.find(operands[0].bytes);
            if (it == scope.fonts.end()) fail("font_resource");
            // Refused when the font is selected, not when it is listed, so a page that holds such
            // a font without using it still runs.
            if (it->second.font_index == INKWALKER_UNSUPPORTED_FONT) fail("unsupported_font");
            state.font_set = 1;
            state.font_index = it->second.font_index;
            state.binding = it->second.binding;
            state.size = size;
            break;
        }
        case Op::Tj:
            // The last two numbers are the operand index and the operator code stored in the
            // event. The show number is raised after the call, so the first string shown in a
            // scope is 0.
            show_string(run, state, text_matrix, string_operand(operands[0]), scope_index, shows, 0, 0, trace_id);
            ++shows;
            break;
        case Op::Quote:
            next_line();
            show_string(run, state, text_matrix, string_operand(operands[0]), scope_index, shows, 0, 2, trace_id);
            ++shows;
            break;
        case Op::DoubleQuote: {
            const float aw = number_operand(operands[0]);
            const float ac = number_operand(operands[1]);
            // Both gaps are set before the string is shown, so they apply to it, and they stay in
            // force for later strings.
            state.word_gap = aw;
            state.char_gap = ac;
            next_line();
            show_string(run, state, text_matrix, string_operand(operands[2]), scope_index, shows, 0, 3, trace_id);
            ++shows;
            break;
        }
        case Op::TJ:
            show_text_array(run, state, text_matrix, operands[0], scope_index, shows, trace_id);
            // The whole array counts as one show; its strings differ by their operand index.
            ++shows;
            break;
    }
}

}  // namespace

// The result applies m first and then n. A move by (5, 0) followed by a scale of 2 gives an offset
// of 10; with the arguments swapped it would be 5.
Matrix multiply(const Matrix& m, const Matrix& n) {
    return {m[0] * n[0] + m[1] * n[2],        m[0] * n[1] + m[1] * n[3],
            m[2] * n[0] + m[3] * n[2],        m[2] * n[1] + m[3] * n[3],
            m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

void unit_square_box(const Matrix& m, float out[4]) {
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    // All four corners are needed because a rotation changes which of them is outermost: the
    // quarter turn [0 1 -1 0 0 0] gives the box -1, 0, 0, 1.
    for (const auto& [u, v] : std::array<std::pair<float, float>, 4>{{{0, 0}, {1, 0}, {0, 1}, {1, 1}}}) {
        const float x = m[0] * u + m[2] * v + m[4];
        const float y = m[1] * u + m[3] * v + m[5];
        // NaN is left out of the comparisons. If all corners are NaN, the bounds stay infinite and
        // push_event refuses the event.
        if (!std::isnan(x)) {
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
        }
        if (!std::isnan(y)) {
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    }
    out[0] = x0;
    out[1] = y0;
    out[2] = x1;
    out[3] = y1;
}

// Appends one record after all checks have passed, so a refused event is not stored or counted.
// Images count against the event limit alone, glyphs against both limits, and the two share one
// failure reason.
void push_event(Engine& engine, const Event& event) {
    if (engine.events.size() >= engine.event_limit) fail("page_event_limit");
    if (event.kind == INKWALKER_EVENT_GLYPH && engine.glyph_count >= engine.glyph_limit) fail("page_event_limit");
    bool finite = std::isfinite(event.size) && std::isfinite(event.advance);
    for (float v : event.matrix) finite = finite && std::isfinite(v);
    for (float v : event.bbox) finite = finite && std::isfinite(v);
    if (!finite) fail("nonfinite_geometry");
    engine.events.push_back(event);
    if (event.kind == INKWALKER_EVENT_GLYPH) ++engine.glyph_count;
}

// Reads one scope's content object by object, gathering operands until an operator comes and then
// executing it. The state arrives by value and the text matrices by reference, which is what lets
// invoke keep the one and hand back the other.
void run_content_scope(PageRun& run, std::uint32_t scope_index, GraphicsState state, Matrix& text_matrix,
                       Matrix& line_matrix) {
    if (run.path.size() > FORM_DEPTH_LIMIT) fail("form_depth_or_cycle");
    // `active` lists the scopes being run, outermost first, so a form that reaches itself directly
    // or through others is refused. Drawing the same form twice in a row is fine, since its index
    // is popped at the end.
    if (std::find(run.active.begin(), run.active.end(), scope_index) != run.active.end()) {
        fail("form_depth_or_cycle");
    }
    run.active.push_back(scope_index);
    if (scope_index >= run.scopes.size()) fail("scope_index");
    const ResourceScope& scope = run.scopes[scope_index];
    ContentReader reader(reinterpret_cast<const std::uint8_t*>(scope.content.data()), scope.content.size());
    ScopeRun s{run, scope_index, scope, state, text_matrix, line_matrix, {}, {}};
    Engine& engine = run.engine;
    const bool tracing = engine.page_trace_limit > 0;
    while (true) {
        // Operands count as well as operators, and forms add to the same counter, so the limit
        // holds for the page as a whole. The deadline is polled at intervals to keep the clock and
        // the callback out of most steps.
        ++engine.operations;
        if (engine.operations % CHECK_EVERY_OPERATIONS == 0) engine.check_deadline();
        if (engine.operations > OPERATION_LIMIT) fail("operation_limit");
        reader.reset_object_count();
        reader.skip_space();
        if (reader.at_end()) break;
        Object object = reader.read_object(0);
        if (!object.is(Object::Kind::Operator)) {
            s.operands.push_back(std::move(object));
            if (s.operands.size() > OPERAND_STACK_LIMIT) fail("operand_stack_limit");
            continue;
        }
        const OperatorInfo* info = find_operator(object.bytes);
        // Reset for each operator so that glyphs do not point at an earlier position record when
        // tracing is off.
        s.trace_id = INKWALKER_NONE;
        if (tracing) {
            const TraceContext context{scope_index, scope,         s.state,  s.text_matrix,
                                       s.line_matrix, s.text_object, s.in_text, s.marked};
            // Taken before execute, so it sees the matrices as the operator found them;
            // complete_position gets them again afterwards. An unknown operator is recorded with
            // operation id 0.
            s.trace_id = record_position(run, context, info != nullptr ? info->trace_id : 0, object.bytes,
                                         s.operands);
        }
        if (info != nullptr) {
            s.execute(*info, reader);
        } else if (s.compat == 0) {
            fail("unsupported_operator:" + utf8_lossy(object.bytes));
        }
        // Checked once here instead of in each case, after the operator has changed the counts; an
        // operator raises them by one at most.
        if (s.path_ops > PATH_CONSTRUCTION_LIMIT || s.marked > SECTION_DEPTH_LIMIT || s.compat > SECTION_DEPTH_LIMIT) {
            fail("structure_limit");
        }
        if (tracing) complete_position(run, s.trace_id, s.marked, s.text_matrix, s.line_matrix);
        // Also drops the operands of an operator skipped inside BX and EX, which would otherwise
        // break the arity check of the next one.
        s.operands.clear();
    }
    // Operands left with no operator after them are an error; a q, BT or BMC left open is not.
    if (!s.operands.empty()) fail("dangling_operands");
    run.active.pop_back();
}

// Starts at scope 0 with the page matrix as the first ctm, so event coordinates come out in the
// space that matrix maps to. A packet with no scopes fails with "scope_index".
void run_page(Engine& engine, const PagePacket& page) {
    PageRun run{engine, page.scopes, {}, {}};
    GraphicsState state;
    state.ctm = page.page_matrix;
    Matrix text_matrix = IDENTITY;
    Matrix line_matrix = IDENTITY;
    run_content_scope(run, 0, state, text_matrix, line_matrix);
}

}  // namespace inkwalker
