/*
 * Replays the positioning events of a page to find the graphics state under which each glyph was
 * shown, and judges whether that state paints a visible, opaque fill. resource_fact() turns a
 * resource dictionary into facts; replay() checks facts and events, then walks the events in order
 * with a current State and a save stack, copying a snapshot to the glyphs that each text event
 * covers. attach() stores the outcome on a copy of the page, and validate() repeats the replay and
 * demands the same outcome. Malformed traces throw, while content outside the model makes state
 * unknown or adds a blocker.
 */
#include "app/glyphyard/graphics_state.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace glyphyard::graphics_state {

// Serves both as the starting state and as the reference for default_parameters().
// State::parameter() finds only the names listed here, so a name that resource_fact() puts into
// `values` must have an entry or applying the resource throws.
const Parameters DEFAULTS = {
    {"ca", 1.0}, {"CA", 1.0}, {"BM", std::string("Normal")}, {"SMask", std::string("None")}, {"AIS", false},
    {"TK", true}, {"OP", false}, {"op", false}, {"OPM", std::int64_t{0}},
};

// Must stay sorted, because is_stroke_only() uses a binary search on it.
const std::vector<std::string> STROKE_ONLY = {"D", "FL", "LC", "LJ", "LW", "ML", "SA"};

namespace {

// Operator ids of the position trace.
constexpr std::int64_t OP_UNCLASSIFIED = 0, OP_BT = 1, OP_ET = 2, OP_TJ_STRING = 7, OP_DOUBLE_QUOTE = 10,
                       OP_SAVE = 18, OP_RESTORE = 19, OP_DO = 21, OP_GS = 22, OP_RG = 23, OP_G = 24, OP_K = 25,
                       OP_RE = 29, OP_MOVE = 30, OP_CLOSE = 35, OP_CLIP = 36, OP_CLIP_EVEN_ODD = 37,
                       OP_END_PATH = 38, OP_PAINT = 39, OP_SHADING = 41, OP_STROKE_COLOR = 42,
                       OP_MARKED = 43, OP_COMPAT = 44, OP_INLINE_IMAGE = 45, OP_INTENT = 46, OP_CS = 47,
                       OP_SC = 48;

void run(const Check& check) {
    if (check) check();
}

bool is_stroke_only(const std::string& key) {
    return std::binary_search(STROKE_ONLY.begin(), STROKE_ONLY.end(), key);
}

// Returns the first argument unless the second is strictly larger, so ties keep the first, and so
// does a comparison with NaN. first_min() follows the same rule.
double first_max(double a, double b) { return b > a ? b : a; }
double first_min(double a, double b) { return b < a ? b : a; }

// Gives lists of unknown names one form, so that two states with the same names compare equal
// whatever order the names came in.
std::vector<std::string> sorted_unique(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// The replay's working state: the current state and the copies on the
// save stack.
struct State {
    Parameters parameters = DEFAULTS;  // in the order of DEFAULTS
    std::vector<double> clip;
    // One of "rect", "empty" or "unknown". `clip` holds a box only for "rect" and is cleared for
    // the other two.
    std::string clip_kind;
    Fill fill{"gray", {0.0}};
    // How many components the next OP_SC event must bring; 1 matches the initial gray fill, and 0
    // means that no usable count is known.
    std::int64_t color_components = 1;
    std::vector<std::string> unknown;
    std::optional<std::int64_t> clip_event;
    std::optional<std::int64_t> gs_event;

    Value& parameter(const std::string& name) {
        for (auto& [key, value] : parameters)
            if (key == name) return value;
        throw std::invalid_argument("unknown graphics parameter: " + name);
    }
};

// The parameters are sorted by name in a copy, which leaves the order in the working state alone.
// Saved states are not part of a snapshot; only their number is, as `depth`.
Graphics snapshot(const State& state, std::size_t depth, bool pending) {
    Parameters parameters = state.parameters;
    std::sort(parameters.begin(), parameters.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    Graphics g;
    // Unknown parameter names and an unknown fill both clear `known`. An unknown clip does not;
    // usable_state() tests the clip kind separately.
    g.known = state.unknown.empty() && !(state.fill.tag == "unknown" && state.fill.values.empty());
    g.clip_kind = state.clip_kind;
    g.clip = state.clip;
    g.fill = state.fill;
    g.parameters = std::move(parameters);
    g.unknown = state.unknown;
    g.clip_event = state.clip_event;
    g.gs_event = state.gs_event;
    g.depth = static_cast<std::int64_t>(depth);
    g.pending_clip = pending;
    return g;
}

const Fill UNKNOWN_FILL{"unknown", {}};

// False for NaN as well, since both comparisons fail, so a NaN component leads to an unknown fill.
bool in_unit(double v) { return 0 <= v && v <= 1; }

// An integer value of a marked-content parameter; a non-finite one has none.
bool whole(double v) {
    if (!std::isfinite(v)) throw std::domain_error("marked content parameter is not finite");
    return std::floor(v) == v;
}

// Setting a parameter makes it known again, and names the resource could not read become unknown.
// If the state has unknown BM and Font, and the resource sets BM but cannot read TR, then Font and
// TR are unknown afterwards. Names the resource does not mention keep their values.
void apply_resource(State& state, const Resource& r, std::int64_t event) {
    for (const auto& [name, value] : r.values) state.parameter(name) = value;
    std::map<std::string, Value> values(r.values.begin(), r.values.end());
    std::set<std::string> cleared;
    for (const auto& [name, value] : values) cleared.insert(name);
    // A dictionary that sets only the stroking overprint sets the fill's too.
    if (values.count("OP") && !values.count("op")) {
        state.parameter("op") = values.at("OP");
        cleared.insert("op");
    }
    std::vector<std::string> unknown;
    for (const auto& name : state.unknown)
        if (!cleared.count(name)) unknown.push_back(name);
    unknown.insert(unknown.end(), r.unknown.begin(), r.unknown.end());
    state.unknown = sorted_unique(std::move(unknown));
    state.gs_event = event;
}

// Python-like equality of parameter values: truth values and numbers
// compare by number, texts only with texts.
bool value_equal(const Value& a, const Value& b) {
    // Gives the number behind a truth value, integer or real, and nothing for a text. So true
    // equals 1 and 1.0, while a number never equals a text.
    auto number = [](const Value& v) -> std::optional<double> {
        if (auto p = std::get_if<bool>(&v)) return *p ? 1.0 : 0.0;
        if (auto p = std::get_if<std::int64_t>(&v)) return static_cast<double>(*p);
        if (auto p = std::get_if<double>(&v)) return *p;
        return std::nullopt;
    };
    auto x = number(a), y = number(b);
    if (x && y) return *x == *y;
    if (x || y) return false;
    return std::get<std::string>(a) == std::get<std::string>(b);
}

bool default_parameters(const Parameters& parameters) {
    std::map<std::string, Value> mapping;
    for (const auto& [name, value] : parameters) mapping.insert_or_assign(name, value);
    // Equal sizes together with finding each default by name rule out extra names. The lookup goes
    // by name because snapshots hold the parameters sorted, unlike DEFAULTS.
    if (mapping.size() != DEFAULTS.size()) return false;
    for (const auto& [name, value] : DEFAULTS) {
        auto it = mapping.find(name);
        if (it == mapping.end() || !value_equal(it->second, value)) return false;
    }
    return true;
}

// Smallest and largest of the first `count` numbers; an empty range is a
// malformed fill.
double smallest(const std::vector<double>& v, std::size_t from, std::size_t count) {
    if (v.size() <= from) throw std::invalid_argument("fill without components");
    // The end is clamped to the vector, so a caller may pass the full size as `count` while
    // skipping the first entry: with four values, from 1 and count 4, entries 1 to 3 are searched.
    auto end = v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), from + count));
    return *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(from), end);
}
double largest(const std::vector<double>& v, std::size_t from, std::size_t count) {
    if (v.size() <= from) throw std::invalid_argument("fill without components");
    auto end = v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), from + count));
    return *std::max_element(v.begin() + static_cast<std::ptrdiff_t>(from), end);
}

// Demands a state with nothing left open: all known, no clip waiting, a rectangular clip, and
// default parameters, which include full opacity, the Normal blend mode and no soft mask.
bool usable_state(const Graphics& g) {
    return g.known && !g.pending_clip && g.clip_kind == "rect" && default_parameters(g.parameters);
}

}  // namespace

// Sorts each dictionary entry into one of three lists: `values` if type and range fit, `stroke`
// for names that concern only stroking, `unknown` otherwise. A `ca` of integer 1 becomes the real
// 1.0, while a `ca` of 1.5 is listed as unknown. apply_resource() uses `values` and `unknown` but
// not `stroke`.
Resource resource_fact(std::int64_t rid, std::int64_t scope, const std::string& name, const HostObject& ref,
                       const Check& check) {
    Resource fact;
    fact.id = rid;
    fact.scope = scope;
    fact.name = name;
    fact.object = ref.objid();
    if (!std::holds_alternative<HostObject::Dictionary>(ref.resolve1())) fact.stroke = {"unresolved"};
    HostObject::Entries source = ref.dict_value();
    // Above the limit no entry is read. The one marker in `unknown` makes any state that the
    // resource is applied to unknown.
    if (source.size() > RESOURCE_ENTRY_LIMIT) {
        fact.unknown = {"dictionary_limit"};
        return fact;
    }
    // Sorting by key makes the three lists independent of the order in which the dictionary
    // delivers its entries; the stable sort keeps entries with equal keys in their given order.
    std::stable_sort(source.begin(), source.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, raw] : source) {
        run(check);
        if (key == "Type") continue;
        HostObject::Direct value = raw->resolve1();
        const auto* integer = std::get_if<std::int64_t>(&value);
        const auto* real = std::get_if<double>(&value);
        if ((key == "ca" || key == "CA") && (integer || real)) {
            double v = integer ? static_cast<double>(*integer) : *real;
            if (std::isfinite(v) && 0 <= v && v <= 1) {
                fact.values.emplace_back(key, v);
                continue;
            }
        }
        // Only a plain name is accepted. An array of blend modes or a soft-mask dictionary falls
        // through to `unknown`.
        if (key == "BM" || key == "SMask") {
            if (const auto* n = std::get_if<HostObject::Name>(&value)) {
                fact.values.emplace_back(key, n->text);
                continue;
            }
        }
        if (key == "AIS" || key == "TK" || key == "OP" || key == "op") {
            if (const auto* b = std::get_if<bool>(&value)) {
                fact.values.emplace_back(key, *b);
                continue;
            }
        }
        if (key == "OPM" && integer && (*integer == 0 || *integer == 1)) {
            fact.values.emplace_back(key, *integer);
            continue;
        }
        if (is_stroke_only(key))
            fact.stroke.push_back(key);
        else
            fact.unknown.push_back(key);
    }
    return fact;
}

// Maps all four corners and takes the extremes, because a rotation can turn any corner into the
// new lower left one. The box {0, 0, 2, 1} under the matrix {0, 1, -1, 0, 0, 0} becomes {-1, 0, 0,
// 2}. Under a skew the result is the enclosing box, not the exact shape.
Box box_transform(const Box& box, const Matrix& m) {
    if (box.size() != 4 || m.size() != 6) throw std::invalid_argument("box_transform needs a box and a matrix");
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
    const double corners[4][2] = {{box[0], box[1]}, {box[0], box[3]}, {box[2], box[1]}, {box[2], box[3]}};
    double xs[4], ys[4];
    for (int i = 0; i < 4; ++i) {
        const double x = corners[i][0], y = corners[i][1];
        const double ax = a * x, cy = c * y, bx = b * x, dy = d * y;
        // Keep this grouping of the sum. Floating-point addition is not associative, so another
        // order can change the last bits, and validate() compares the resulting clips exactly.
        xs[i] = (ax + cy) + e;
        ys[i] = (bx + dy) + f;
    }
    return {*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), *std::max_element(xs, xs + 4),
            *std::max_element(ys, ys + 4)};
}

Box intersection(const Box& a, const Box& b) {
    Box out = {first_max(a.at(0), b.at(0)), first_max(a.at(1), b.at(1)), first_min(a.at(2), b.at(2)),
               first_min(a.at(3), b.at(3))};
    // Boxes that merely touch have no common area: {0, 0, 1, 1} and {1, 0, 2, 1} meet at x = 1 and
    // give the empty box. An empty box passed in makes at() throw, so callers test for it first.
    if (out[0] < out[2] && out[1] < out[3]) return out;
    return {};
}

Matrix page_matrix(const evidence::Page& page) {
    const double x0 = evidence::real(page.media_box.at(0)), y0 = evidence::real(page.media_box.at(1));
    const double x1 = evidence::real(page.media_box.at(2)), y1 = evidence::real(page.media_box.at(3));
    // Brings negative and large rotations into 0 to 359: -90 becomes 270 and 450 becomes 90. Each
    // matrix also shifts the rotated media box so that its lower left corner lands at the origin;
    // for 90 degrees the point (x1, y0) maps to (0, 0).
    switch (((page.rotation % 360) + 360) % 360) {
    case 0: return {1, 0, 0, 1, -x0, -y0};
    case 90: return {0, -1, 1, 0, -y0, x1};
    case 180: return {-1, 0, 0, -1, x1, y1};
    case 270: return {0, 1, -1, 0, y1, -x0};
    default: throw GraphicsStateError("unsupported page rotation");
    }
}

Box initial_clip(const evidence::Page& page) {
    auto reals = [](const std::vector<evidence::Number>& v) {
        Box out;
        for (const auto& n : v) out.push_back(evidence::real(n));
        return out;
    };
    // Both boxes are still in unrotated page coordinates here, so they are intersected before the
    // page matrix is applied.
    Box box = intersection(reals(page.media_box), reals(page.crop_box));
    if (box.empty()) return {};
    return box_transform(box, page_matrix(page));
}

// Runs in three stages: it checks the shape of resources and events, gives up on pages with forms
// or XObjects, then walks the events. The checks come first, so a malformed trace throws even on a
// page that would be given up. The outcome holds one slot per glyph in each case.
Replay replay(const evidence::Page& page, const Check& check) {
    const auto& resources = page.graphics_resources;
    const auto& events = page.positioning;
    for (std::size_t i = 0; i < resources.size(); ++i) {
        run(check);
        const Resource& r = resources[i];
        // Events refer to resources by position, so each id must equal its index in the list.
        if (r.id != static_cast<std::int64_t>(i) || r.scope < 0 || r.values.size() > 64 || r.unknown.size() > 64)
            throw GraphicsStateError("graphics resource shape");
    }
    for (const auto& p : events) {
        run(check);
        // A resource must be present on graphics-state events, in range and of the same scope, and
        // absent on all others. The walk below relies on this when it dereferences `p.resource`
        // without a test.
        if (p.op == OP_GS) {
            if (!p.resource || *p.resource < 0 || *p.resource >= static_cast<std::int64_t>(resources.size()) ||
                resources[static_cast<std::size_t>(*p.resource)].scope != p.scope)
                throw GraphicsStateError("graphics resource binding");
        } else if (p.resource) {
            throw GraphicsStateError("unexpected graphics resource");
        }
    }
    for (const auto& p : events) {
        // One event in a nested scope, or one OP_DO, is enough to leave each glyph without a
        // snapshot and to return a single blocker.
        if (p.scope != 0 || p.op == OP_DO)
            return {std::vector<std::optional<Graphics>>(page.glyphs.size()), {"form_or_xobject_unmodeled"}};
    }

    State state;
    state.clip = initial_clip(page);
    state.clip_kind = state.clip.empty() ? "empty" : "rect";
    std::vector<State> stack;
    // Describes the path under construction: `path` is the box of a lone rectangle, `path_count`
    // the number of construction events. Like `pending` and `text_clip`, these lie outside State,
    // so a save or restore does not touch them.
    std::vector<double> path;
    std::int64_t path_count = 0;
    bool path_unknown = false, pending = false, text_clip = false;
    std::int64_t marked_depth = 0;
    std::set<std::string> blockers;
    std::vector<std::optional<Graphics>> output(page.glyphs.size());

    for (const auto& p : events) {
        run(check);
        const std::int64_t op = p.op;
        // Between the first path event and the one that ends the path, only path, clip and paint
        // events may occur. With a rectangle, then a text event, then a clip and its end, the path
        // counts as unknown and so does the resulting clip.
        if ((path_count != 0 || pending) && !(op >= OP_RE && op <= OP_PAINT)) {
            path_unknown = true;
            blockers.insert("path_object_interleaving");
        }
        if (op >= OP_TJ_STRING && op <= OP_DOUBLE_QUOTE) {
            // One snapshot serves all glyphs of the event, since the state cannot change within
            // it. A glyph number outside the page makes at() throw, and a glyph covered by two
            // events is refused.
            const Graphics snap = snapshot(state, stack.size(), pending);
            for (std::int64_t n = p.first_glyph; n < p.first_glyph + p.glyph_count; ++n) {
                auto& slot = output.at(static_cast<std::size_t>(n));
                if (slot) throw GraphicsStateError("duplicate graphics glyph");
                slot = snap;
            }
            // Text rendering modes from 4 up add the glyph shapes to the clip. PDF applies that at
            // the end of the text object, so it is only noted here.
            if (p.render >= 4) text_clip = true;
        } else if (op == OP_BT) {
            if (text_clip) blockers.insert("unclosed_text_clip");
            text_clip = false;
        } else if (op == OP_ET && text_clip) {
            // The clip now follows glyph outlines, which a box cannot describe, so it becomes
            // unknown. A later rectangle does not make it known again; restoring a saved state
            // does.
            state.clip_kind = "unknown";
            state.clip.clear();
            state.clip_event = p.id;
            text_clip = false;
        } else if (op == OP_SAVE) {
            // Tested before the push, so the stack never grows beyond the limit.
            if (stack.size() >= STACK_LIMIT) throw GraphicsStateError("graphics stack limit");
            stack.push_back(state);
        } else if (op == OP_RESTORE) {
            if (stack.empty()) throw GraphicsStateError("graphics stack underflow");
            state = std::move(stack.back());
            stack.pop_back();
        } else if (op == OP_GS) {
            apply_resource(state, resources[static_cast<std::size_t>(*p.resource)], p.id);
        } else if (op == OP_RG || op == OP_G || op == OP_K) {
            const std::size_t n = op == OP_RG ? 3 : op == OP_G ? 1 : 4;
            // The count is recorded even if the values turn out to be out of range, so a later
            // OP_SC event with the same number of components can still give a known fill.
            state.color_components = static_cast<std::int64_t>(n);
            std::vector<double> values(p.params.begin(), p.params.begin() + static_cast<std::ptrdiff_t>(n));
            if (std::all_of(values.begin(), values.end(), in_unit))
                state.fill = Fill{op == OP_RG ? "rgb" : op == OP_G ? "gray" : "cmyk", std::move(values)};
            else
                state.fill = UNKNOWN_FILL;
        } else if (op == OP_CS) {
            const double components = p.params.at(0);
            // Counts other than 1, 3 and 4 are stored as 0, which keeps the fill unknown through
            // later OP_SC events. Even a usable count leaves the fill unknown until such an event
            // brings the values.
            state.color_components =
                components == 1 || components == 3 || components == 4 ? static_cast<std::int64_t>(components) : 0;
            state.fill = UNKNOWN_FILL;
        } else if (op == OP_SC) {
            const std::int64_t n = state.color_components;
            std::vector<double> values(p.params.begin() + 1, p.params.begin() + 1 + n);
            // The first parameter repeats the component count and must agree with the remembered
            // one. After an OP_CS with 3, the parameters {3, 0.2, 0.4, 0.6} give a "solid" fill.
            if (n != 0 && p.params.at(0) == static_cast<double>(n) &&
                std::all_of(values.begin(), values.end(), in_unit)) {
                // The count is stored in front of the components, where opaque_solid_fill() reads
                // it to choose its test.
                values.insert(values.begin(), static_cast<double>(n));
                state.fill = Fill{"solid", std::move(values)};
            } else {
                state.fill = UNKNOWN_FILL;
            }
        } else if (op == OP_STROKE_COLOR) {
            state.fill = UNKNOWN_FILL;
            // With the count at 0, an OP_SC event cannot make the fill known until another colour
            // event or a restore brings back a usable count.
            state.color_components = 0;
        } else if (op == OP_INTENT) {
            auto unknown = state.unknown;
            // No resource can clear this name, since DEFAULTS has no such parameter; it lasts
            // until a restore brings back a state without it.
            unknown.push_back("rendering_intent");
            state.unknown = sorted_unique(std::move(unknown));
        } else if (op == OP_RE) {
            const double x = p.params.at(0), y = p.params.at(1), w = p.params.at(2), h = p.params.at(3);
            const auto& m = p.ctm;
            ++path_count;
            // Only a lone rectangle under a matrix that keeps it axis-aligned
            // stays a known box.
            if (path_count != 1 || !((m.at(1) == 0 && m.at(2) == 0) || (m.at(0) == 0 && m.at(3) == 0)))
                path_unknown = true;
            else
                path = box_transform({x, y, x + w, y + h}, m);
        } else if (op >= OP_MOVE && op <= OP_CLOSE) {
            path_unknown = true;
            ++path_count;
        } else if (op == OP_CLIP || op == OP_CLIP_EVEN_ODD) {
            // Only noted here: the clip takes effect when the path ends or is painted, as PDF
            // prescribes, and glyphs shown before that carry `pending_clip`.
            pending = true;
        } else if (op == OP_END_PATH || op == OP_PAINT) {
            if (pending) {
                // The unknown path is tested first, because its count and box say nothing
                // reliable. A missing or flat rectangle then clips everything away. Otherwise the
                // clip narrows: {0, 0, 600, 800} with the path {100, 100, 700, 200} gives {100,
                // 100, 600, 200}.
                if (path_unknown) {
                    state.clip_kind = "unknown";
                    state.clip.clear();
                } else if (path_count == 0 || path.empty() || path[0] >= path[2] || path[1] >= path[3]) {
                    state.clip_kind = "empty";
                    state.clip.clear();
                } else if (state.clip_kind == "rect") {
                    state.clip = intersection(state.clip, path);
                    state.clip_kind = state.clip.empty() ? "empty" : "rect";
                }
                // An unknown or empty clip cannot be narrowed into a known one.
                state.clip_event = p.id;
            }
            if (op == OP_PAINT) blockers.insert("vector_paint_on_page");
            path.clear();
            path_count = 0;
            path_unknown = false;
            pending = false;
        } else if (op == OP_MARKED) {
            if (p.params.size() != 6) throw std::invalid_argument("marked-content event without six parameters");
            const double kind = p.params[0], neutral = p.params[1], before = p.params[2], after = p.params[3],
                         mcid = p.params[4], flags = p.params[5];
            std::optional<int> delta;
            // Kind 1 opens a level, kind 2 closes one and kind 3 leaves the depth as it is; any
            // other kind has no delta and is refused.
            if (kind == 1.0) delta = 1;
            else if (kind == 2.0) delta = -1;
            else if (kind == 3.0) delta = 0;
            // Throws instead of returning, so each test may rely on those before it; `*delta` is
            // read only once it is known to be set.
            const auto fail = [] { throw GraphicsStateError("marked content trace"); };
            if (!delta) fail();
            if (neutral != 0 && neutral != 1) fail();
            if (!whole(mcid)) fail();
            if (mcid < 0 || mcid > 16777215) fail();
            if (!whole(flags)) fail();
            if (flags < 0 || flags > 7) fail();
            if (kind == 2 && (mcid != 0 || flags != 0)) fail();
            // The event carries its own depth before and after, and both must fit the running
            // count. At depth 1, an opening event has to state 1 and 2.
            if (before != static_cast<double>(marked_depth)) fail();
            if (after != before + *delta) fail();
            if (after < 0 || after > 64) fail();
            // A marked-content event may neither move the text position nor show glyphs, so one
            // that claims to do so is refused.
            if (p.before != p.after || p.line_before != p.line_after || p.glyph_count != 0) fail();
            marked_depth = static_cast<std::int64_t>(after);
            if (neutral == 0) blockers.insert("marked_content_unmodeled");
        } else if (op == OP_UNCLASSIFIED) {
            blockers.insert("opaque_operator");
        } else if (op == OP_SHADING) {
            blockers.insert("shading_on_page");
        } else if (op == OP_COMPAT) {
            blockers.insert("compatibility_section");
        } else if (op == OP_INLINE_IMAGE) {
            blockers.insert("inline_image_on_page");
        }
    }
    // Whatever is still open at the end becomes a blocker rather than an error, whereas a glyph
    // that no text event covered throws below.
    if (marked_depth != 0) blockers.insert("marked_content_unclosed");
    if (pending) blockers.insert("unterminated_clip");
    if (text_clip) blockers.insert("unclosed_text_clip");
    if (!page.images.empty()) blockers.insert("image_on_page");
    for (const auto& slot : output)
        if (!slot) throw GraphicsStateError("missing graphics glyph");
    return {std::move(output), std::vector<std::string>(blockers.begin(), blockers.end())};
}

evidence::Page attach(const evidence::Page& page, const Check& check) {
    Replay r = replay(page, check);
    evidence::Page out = page;
    // The glyphs are rebuilt one by one, so graphics they held before are replaced. If replay()
    // gave up on the page, they end up without any.
    out.glyphs.clear();
    const std::size_t n = std::min(page.glyphs.size(), r.snapshots.size());
    for (std::size_t i = 0; i < n; ++i) {
        evidence::Glyph g = page.glyphs[i];
        g.graphics = r.snapshots[i];
        out.glyphs.push_back(std::move(g));
    }
    out.graphics_blockers = std::move(r.blockers);
    return out;
}

void validate(const evidence::Page& page, const Check& check) {
    // Without events there is nothing to replay, so the page is accepted only if it carries no
    // snapshots, resources or blockers at all.
    if (page.positioning.empty()) {
        const bool attached = std::any_of(page.glyphs.begin(), page.glyphs.end(),
                                          [](const evidence::Glyph& g) { return g.graphics.has_value(); });
        if (attached || !page.graphics_resources.empty() || !page.graphics_blockers.empty())
            throw GraphicsStateError("unbound graphics evidence");
        return;
    }
    Replay r = replay(page, check);
    // A plain comparison of the lists is enough, because replay() takes its blockers from a set
    // and returns them sorted.
    if (r.blockers != page.graphics_blockers) throw GraphicsStateError("graphics page barriers");
    const std::size_t n = std::min(page.glyphs.size(), r.snapshots.size());
    for (std::size_t i = 0; i < n; ++i) {
        run(check);
        if (page.glyphs[i].graphics != r.snapshots[i]) throw GraphicsStateError("graphics replay mismatch");
    }
}

bool opaque_fill(const std::optional<Graphics>& g) {
    if (!g || !usable_state(*g)) return false;
    const Fill& fill = g->fill;
    // White counts as not visible: gray 1 fails and gray 0.9 passes. For rgb, one component below
    // 1 is enough; for cmyk, one component above 0, so {0, 0, 0, 0} fails.
    if (fill.tag == "gray") return fill.values.at(0) < 1;
    if (fill.tag == "rgb") return smallest(fill.values, 0, 3) < 1;
    if (fill.tag == "cmyk") return largest(fill.values, 0, 4) > 0;
    return false;
}

bool opaque_solid_fill(const std::optional<Graphics>& g) {
    if (opaque_fill(g)) return true;
    if (!g || !usable_state(*g) || g->fill.tag != "solid") return false;
    const auto& values = g->fill.values;
    const double count = values.at(0);
    // Searches from index 1 to step over the stored count. {3, 1, 1, 0.5} passes because 0.5 is
    // below 1, although the leading 3 is no colour value; with four components some ink above 0 is
    // needed.
    if (count == 1 || count == 3) return smallest(values, 1, values.size()) < 1;
    if (count == 4) return largest(values, 1, values.size()) > 0;
    return false;
}

}  // namespace glyphyard::graphics_state
