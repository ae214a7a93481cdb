#pragma once
// Small evidence pages for the glyph proofs: upright 12-point glyphs on the
// baseline y = 700 of a letter-size page, painted black, and position
// events in the page's own content with an identity transformation.
#include <cstdint>
#include <string>
#include <vector>

#include "app/glyphyard/evidence.h"
#include "app/glyphyard/graphics_state.h"

namespace glyphyard::testing {

using evidence::Glyph;
using evidence::Page;
using evidence::Position;

inline const std::vector<double> IDENTITY = {1, 0, 0, 1, 0, 0};

inline std::vector<double> text_matrix(double x, double y = 700) { return {1, 0, 0, 1, x, y}; }

// An event in the text state of the first text object.
inline Position event(std::int64_t op, std::int64_t object = 1, std::int64_t active = 1) {
    Position p;
    p.op = op;
    p.object = object;
    p.active = active;
    p.binding = 1;
    p.before = p.after = text_matrix(100);
    p.line_before = p.line_after = text_matrix(100);
    p.ctm = IDENTITY;
    p.size = 12;
    p.scale = 100;
    return p;
}

// A show of `count` glyphs from `first`, moving the text matrix from x0 to x1.
inline Position show(std::int64_t op, std::int64_t first, std::int64_t count, double x0, double x1,
                     std::int64_t object = 1) {
    Position p = event(op, object, 1);
    p.first_glyph = first;
    p.glyph_count = count;
    p.before = text_matrix(x0);
    p.after = text_matrix(x1);
    return p;
}

// Outline bounds mapped by the glyph's matrix exactly as the proofs map them.
// A malformed box (not four numbers) maps to nothing: the proofs must refuse it.
inline std::vector<double> mapped(const std::vector<double>& m, const std::vector<double>& em) {
    if (em.size() != 4) return {};
    const double x0 = m[0] * em[0], y0 = m[3] * em[1], x1 = m[0] * em[2], y1 = m[3] * em[3];
    return {x0 + m[4], y0 + m[5], x1 + m[4], y1 + m[5]};
}

inline outline_evidence::Outline hull(const std::vector<double>& matrix, const std::string& status = "control_hull",
                                      std::vector<double> em = {0.05, -0.1, 0.45, 0.7}) {
    outline_evidence::Outline o;
    o.status = status;
    o.program_sha256 = std::string(64, 'a');
    o.gid = 5;
    o.mapping = "explicit_identity";
    if (status == "control_hull" || status == "composite_control_hull") {
        o.em_bounds = em;
        o.page_bounds = mapped(matrix, em);
    }
    return o;
}

// A painted glyph of width `width` whose box starts at its origin x.
inline Glyph glyph(std::int64_t ordinal, double x, double width = 6, std::string text = "a") {
    Glyph g;
    g.id = "g" + std::to_string(ordinal);
    g.ordinal = ordinal;
    g.invocation = {0};
    g.show = ordinal;
    g.operand = 0;
    g.byte_start = 0;
    g.byte_end = 1;
    g.encoded_hex = "61";
    g.charcode = 0x61;
    g.text = std::move(text);
    g.resource_path = {0};
    g.resource_name = "F1";
    g.font_object = 7;
    g.font_name = "Serif";
    g.nominal_size = 12;
    g.matrix = {12, 0, 0, 12, x, 700};
    g.bbox = {x, 697, x + width, 709};
    g.advance = width / 12;
    g.operator_name = "Tj";
    g.position_event = std::nullopt;
    g.outline = hull(g.matrix);
    return g;
}

// A white-space glyph with an empty outline.
inline Glyph space(std::int64_t ordinal, double x, double width = 3, std::string text = " ") {
    Glyph g = glyph(ordinal, x, width, std::move(text));
    g.encoded_hex = "20";
    g.charcode = 32;
    g.outline = hull(g.matrix, "empty_outline");
    return g;
}

inline Page page_of(std::vector<Glyph> glyphs, std::vector<Position> events) {
    Page page;
    page.document_sha256 = std::string(64, '0');
    page.media_box = {std::int64_t{0}, std::int64_t{0}, std::int64_t{612}, std::int64_t{792}};
    page.crop_box = page.media_box;
    page.bbox = {std::int64_t{0}, std::int64_t{0}, 612.0, 792.0};
    for (std::size_t i = 0; i < events.size(); ++i) events[i].id = static_cast<std::int64_t>(i);
    page.glyphs = std::move(glyphs);
    page.positioning = std::move(events);
    return page;
}

// The page with its graphics facts attached.
inline Page attached(const Page& page) { return graphics_state::attach(page, [] {}); }

}  // namespace glyphyard::testing
