// What else the page paints: the visibility of body glyphs under their
// graphics state, and vector paint kept apart from them.
#include <cmath>

#include "app/glyphyard/graphics_state.h"
#include "app/glyphyard/overlap_policy.h"
#include "app/glyphyard/structure_acceptance.h"

namespace glyphyard::structure_acceptance {

namespace {

// A glyph that touches or nearly touches the clip edge is not proven visible.
constexpr double CLIP_ULPS = 4;
constexpr double CLIP_FLOOR = 1e-05;

constexpr std::int64_t OP_RECT = 29;
constexpr std::int64_t OP_PATH_FIRST = 30, OP_PATH_LAST = 35;
constexpr std::int64_t OP_END_PATH = 38;
constexpr std::int64_t OP_PAINT = 39;
constexpr std::int64_t OP_LINE_PARAMETER = 40;

}  // namespace

// Adds a rejection reason for each way a body glyph fails to be proven visible. One glyph can add
// several, because apart from missing graphics state no failure ends its tests.
void Evaluation::visibility() {
    for (auto o : body) {
        tick();
        const evidence::Glyph& g = glyphs.at(static_cast<std::size_t>(o));
        if (g.render != 0) reasons.insert("render_mode");
        const auto& s = g.graphics;
        // The null test has to come first, since the clip and fill tests below read through s. A
        // clip still pending counts as unknown state, and the glyph then skips those tests.
        if (!s || !s->known || s->pending_clip) {
            reasons.insert("graphics_unknown");
            continue;
        }
        const auto& box = g.bbox;
        // The size test guards the four direct indexes into clip further down; a clip that is not
        // a rectangle cannot be compared edge by edge.
        if (s->clip_kind != "rect" || s->clip.size() != 4) {
            reasons.insert("clip_not_proven");
        } else {
            const auto& clip = s->clip;
            double largest = 0;
            for (double v : box) largest = std::max(largest, overlap_policy::ulp32(v));
            for (double v : clip) largest = std::max(largest, overlap_policy::ulp32(v));
            // The tolerance follows the coarsest coordinate of either box but keeps a floor. If
            // the largest spacing is 1e-06, four times that is 4e-06 and the floor of 1e-05 wins;
            // at 1e-05 the product 4e-05 wins.
            const double tol = std::max(CLIP_ULPS * largest, CLIP_FLOOR);
            // The comparisons are strict on all four sides. With a clip starting at 0 and a
            // tolerance of 1e-05, a left edge at 0.00001 fails and one at 0.001 passes. A NaN edge
            // compares false and so fails too.
            const bool inside = box.at(0) > clip[0] + tol && box.at(1) > clip[1] + tol && box.at(2) < clip[2] - tol &&
                                box.at(3) < clip[3] - tol;
            if (!inside) reasons.insert("clip_not_proven");
        }
        if (!graphics_state::opaque_solid_fill(s)) reasons.insert("fill_not_proven");
    }
}

void Evaluation::page_operations() {
    const auto& facts = evidence.graphics_blockers;
    if (std::any_of(facts.begin(), facts.end(), [](const std::string& f) { return PAGE_BLOCKERS.count(f); }))
        reasons.insert("page_operation_blocked");
}

// Replays the page's events in order, collecting rectangles into a path until it is ended or
// painted, and tests each painted rectangle against every body glyph box.
void Evaluation::paint() {
    const auto& events = evidence.positioning;
    auto any_op = [&](std::int64_t op) {
        return std::any_of(events.begin(), events.end(), [op](const evidence::Position& p) { return p.op == op; });
    };
    if (!any_op(OP_PAINT)) return;  // no path painted: line and stroke state do not matter
    // The position of the event is not considered: a line parameter set after the last paint still
    // adds the reason.
    if (any_op(OP_LINE_PARAMETER)) reasons.insert("line_width_unknown");
    const auto& resources = evidence.graphics_resources;
    if (std::any_of(resources.begin(), resources.end(),
                    [](const graphics_state::Resource& r) { return !r.stroke.empty() || !r.unknown.empty(); }))
        reasons.insert("stroke_state_unknown");

    std::vector<Box> boxes;
    for (auto o : body) boxes.push_back(glyphs.at(static_cast<std::size_t>(o)).bbox);
    std::vector<Box> path;
    // Stays set until the current path finishes, so one segment of unknown extent spoils the
    // rectangles collected with it.
    bool unknown = false;
    for (const auto& p : events) {
        tick();
        if (p.op == OP_RECT) {
            // Width and height become a far corner: x 10, y 20, w 30, h 5 gives the box 10, 20,
            // 40, 25 before the transformation is applied.
            const double x = p.params.at(0), y = p.params.at(1), w = p.params.at(2), h = p.params.at(3);
            if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) ||
                !axis_aligned(p.ctm))
                unknown = true;
            else
                path.push_back(graphics_state::box_transform({x, y, x + w, y + h}, p.ctm));
        } else if (p.op >= OP_PATH_FIRST && p.op <= OP_PATH_LAST) {
            unknown = true;
        } else if (p.op == OP_END_PATH || p.op == OP_PAINT) {
            if (p.op == OP_PAINT) {
                if (unknown || path.empty() || !axis_aligned(p.ctm)) {
                    reasons.insert("paint_extent_unknown");
                } else {
                    // Half the diagonal of a unit square under the painting transformation.
                    const double m = (std::sqrt(2.0) / 2) * std::max({std::fabs(p.ctm[0]), std::fabs(p.ctm[1]),
                                                                      std::fabs(p.ctm[2]), std::fabs(p.ctm[3])});
                    for (const auto& r : path) {
                        // The margin widens the rectangle on every side. When the largest matrix
                        // entry is 2, m is about 1.414, and a side running from 10 to 20 is tested
                        // as 8.586 to 21.414.
                        const Box envelope{r[0] - m, r[1] - m, r[2] + m, r[3] + m};
                        for (const auto& box : boxes) {
                            tick();
                            if (meets(box, envelope)) {
                                reasons.insert("paint_not_separated");
                                break;
                            }
                        }
                    }
                }
            }
            // Both events finish the path. An end without paint drops its rectangles untested, and
            // without this reset they would be charged to the next paint.
            path.clear();
            unknown = false;
        }
    }
}

}  // namespace glyphyard::structure_acceptance
