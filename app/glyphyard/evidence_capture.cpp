/*
 * Builds one page of evidence from a page's native glyphs, boxes, images and positioning data.
 * capture first checks that the per-glyph lists have equal lengths, then turns each native glyph
 * into a Glyph through glyph_of, with text made UTF-8 and raw bytes made hex. Page facts and
 * images follow, and the filled page goes through position validation before graphics state is
 * attached. A failed check throws, so the caller gets a whole page or none.
 */
#include <stdexcept>

#include "app/glyphyard/evidence.h"
#include "app/glyphyard/graphics_state.h"
#include "app/glyphyard/position_chain.h"
#include "app/leafmill/pdf/mupdf_native.h"
#include "app/leafmill/pdf/record_fields.h"

namespace glyphyard::evidence {

namespace {

// Writes two lowercase digits a byte, high half first: the bytes 0x0A 0xFF give 0aff. The loop
// variable is unsigned because a signed char above 0x7F would shift to a negative index into HEX.
std::string hex(std::string_view bytes) {
    static const char* const HEX = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += HEX[c >> 4];
        out += HEX[c & 15];
    }
    return out;
}

// Model text keeps a lone surrogate in its own byte form, so the digest
// refuses it instead of a silent replacement.
std::string utf8(const std::u32string& text) { return leafmill::pdf::record_fields::text(text); }

// A real is cut toward zero, so 90.0 and 90.7 both give 90.
std::int64_t integer(const Number& n) {
    if (const auto* i = std::get_if<std::int64_t>(&n)) return *i;
    return static_cast<std::int64_t>(std::get<double>(n));
}

Glyph glyph_of(const leafmill::pdf::NativeGlyph& g, std::string_view document_sha, std::int64_t index,
               std::int64_t ordinal, std::int64_t position, const std::optional<outline_evidence::Outline>& outline) {
    Glyph out;
    out.id = glyph_id(document_sha, index, ordinal);
    out.ordinal = ordinal;
    out.invocation = g.invocation;
    out.show = g.show;
    out.operand = g.operand;
    out.byte_start = g.byte_start;
    out.byte_end = g.byte_end;
    out.encoded_hex = hex(g.encoded);
    out.charcode = g.charcode;
    out.cid = g.cid;
    out.gid = g.gid;
    out.text = utf8(g.text);
    out.mapping = g.mapping;
    out.resource_path = g.resource_path;
    out.resource_name = utf8(g.resource_name);
    out.font_object = g.font_object;
    out.font_generation = g.font_generation;
    out.font_name = utf8(g.font_name);
    out.nominal_size = g.nominal_size;
    out.matrix.assign(g.matrix.begin(), g.matrix.end());
    out.bbox.assign(g.bbox.begin(), g.bbox.end());
    out.ink_bbox.assign(g.ink_bbox.begin(), g.ink_bbox.end());
    out.advance = g.advance;
    out.wmode = g.wmode;
    out.render = g.render;
    out.operator_name = g.op;
    if (g.style) out.style = Style{g.style->bold, g.style->italic, g.style->basis};
    out.position_event = position;
    out.outline = outline;
    return out;
}

}  // namespace

Page capture(std::string_view document_sha, std::int64_t index, const PageFacts& page, const std::vector<Number>& box,
             const std::vector<leafmill::pdf::NativeGlyph>& glyphs, const std::vector<ImagePaint>& images,
             const std::function<void()>& check, const std::vector<Position>& positioning,
             const std::vector<std::int64_t>& glyph_positions,
             const std::vector<std::optional<outline_evidence::Outline>>& outlines,
             const std::vector<graphics_state::Resource>& graphics_resources) {
    // glyph_positions and outlines are read with the glyph's own index below, so a shorter list
    // would be read past its end.
    if (glyph_positions.size() != glyphs.size()) throw std::invalid_argument("position glyph coverage");
    if (outlines.size() != glyphs.size()) throw std::invalid_argument("outline glyph coverage");
    Page out;
    out.glyphs.reserve(glyphs.size());
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const auto ordinal = static_cast<std::int64_t>(i);
        // The callback runs before each glyph, so one that throws ends a long page early and the
        // half-built page is dropped.
        if (check) check();
        // Ordinals must run 0, 1, 2 and so on without gaps, since the ordinal goes into the glyph
        // id and matches the index into the parallel lists.
        if (glyphs[i].ordinal != ordinal) throw std::invalid_argument("evidence source order");
        out.glyphs.push_back(glyph_of(glyphs[i], document_sha, index, ordinal, glyph_positions[i], outlines[i]));
    }
    if (!page.object_number) throw std::logic_error("");
    out.version = std::string(VERSION);
    out.document_sha256 = std::string(document_sha);
    out.index = index;
    out.page_object = page.object_number;
    out.media_box = page.media_box;
    out.crop_box = page.crop_box;
    out.bbox = box;
    out.rotation = integer(page.rotation);
    out.images.reserve(images.size());
    for (const auto& image : images) {
        Image paint;
        paint.bbox = image.bbox;
        // A missing dimension becomes 0: a size list holding only 640 gives the pair 640, 0.
        paint.pixels = {image.size.size() > 0 ? image.size[0] : 0, image.size.size() > 1 ? image.size[1] : 0};
        paint.object_number = image.object_number;
        out.images.push_back(std::move(paint));
    }
    out.positioning = positioning;
    out.graphics_resources = graphics_resources;
    // Calling an empty std::function throws std::bad_function_call, so a caller that passes no
    // check gets this no-op in its place.
    const auto no_check = [] {};
    position_chain::validate_positions(out, check ? check : std::function<void()>(no_check));
    return graphics_state::attach(out, check ? graphics_state::Check(check) : graphics_state::Check(no_check));
}

}  // namespace glyphyard::evidence
