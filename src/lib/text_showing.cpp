// Text showing: codes decoded through the selected font become glyph events,
// and the text matrix advances as the text model prescribes.
#include <algorithm>
#include <cmath>

#include "src/lib/page_run.h"
#include "src/scanner/failure.h"

namespace inkwalker {

namespace {

// One decoded code: length is the number of bytes consumed, and raw keeps the bytes as read even
// where code and cid are set to 0.
struct Code {
    std::uint32_t length, code, cid, raw;
};

std::uint32_t big_endian(std::string_view bytes, std::size_t at, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return v;
}

// Modes 1 and 2 are fixed-width codes whose value is also the cid. Other modes try one to four
// bytes against the font's table. The result always consumes at least one byte, which lets the
// loop in show_string end.
Code decode(const RegisteredFont& font, std::string_view bytes, std::size_t at) {
    const std::size_t left = bytes.size() - at;
    if (font.mode == 1 || font.mode == 2) {
        const std::size_t n = font.mode;
        if (left >= n) {
            const auto v = big_endian(bytes, at, n);
            return {static_cast<std::uint32_t>(n), v, v, v};
        }
        // An odd byte at the end of a two-byte string becomes code 0 and cid 0, with the byte kept
        // in raw.
        return {1, 0, 0, big_endian(bytes, at, 1)};
    }
    for (std::uint32_t k = 1; k <= 4 && k <= left; ++k) {
        const auto c = big_endian(bytes, at, k);
        const std::uint32_t* hit = font.lookup(c, k);
        // Without code space ranges the shortest mapped prefix wins, so a mapped one-byte code
        // hides any longer code that starts with it.
        if (font.ranges.empty()) {
            if (hit != nullptr) return {k, c, *hit, c};
            continue;
        }
        const bool in_range = std::any_of(font.ranges.begin(), font.ranges.end(), [&](const CodeSpaceRange& r) {
            return r.width == k && r.low <= c && c <= r.high;
        });
        if (!in_range) continue;
        // With ranges, the first width whose range holds the code settles it. An unmapped code
        // then fails; no longer width is tried.
        if (hit == nullptr) fail("unmapped_encoding");
        return {k, c, *hit, c};
    }
    fail("unmapped_encoding");
}

const RegisteredFont& selected_font(const Engine& engine, const GraphicsState& state) {
    if (state.font_index >= engine.fonts.size()) fail("font_index");
    return engine.fonts[state.font_index];
}

}  // namespace

// Emits one event for each code and leaves tm after the last glyph, so consecutive calls continue
// the line. The font check precedes the empty check, so even an empty string needs a selected
// font.
void show_string(PageRun& run, const GraphicsState& state, Matrix& tm, std::string_view bytes, std::uint32_t scope,
                 std::uint32_t show, std::uint32_t operand, std::uint32_t op, std::uint32_t trace_id) {
    if (state.font_set == 0) fail("missing_font");
    if (bytes.empty()) return;
    Engine& engine = run.engine;
    const Matrix& ctm = state.ctm;
    // The glyph matrix's two rows, once per string.
    const float r1x = state.size * state.scale * tm[0];
    const float r1y = state.size * state.scale * tm[1];
    const float r2x = state.size * tm[2];
    const float r2y = state.size * tm[3];
    // Only the linear part of tm goes in. The loop changes just tm[4] and tm[5], so both rows hold
    // for the whole string.
    const float row1[2] = {ctm[0] * r1x + ctm[2] * r1y, ctm[1] * r1x + ctm[3] * r1y};
    const float row2[2] = {ctm[0] * r2x + ctm[2] * r2y, ctm[1] * r2x + ctm[3] * r2y};
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (engine.events.size() % CHECK_EVERY_EVENTS == 0) engine.check_deadline();
        const RegisteredFont& font = selected_font(engine, state);
        const Code code = decode(font, bytes, at);
        const GlyphMetrics& m = font.metrics_of(code.cid);
        float ox, oy, u, bx0, bx1, by0, by1;
        if (!font.vertical) {
            ox = 0.0f;
            oy = state.rise;
            u = m.w / 1000.0f;
            bx0 = 0.0f;
            bx1 = u;
            // Horizontal boxes are one em tall from the descent: a descent of -200 gives -0.2 to
            // 0.8.
            by0 = font.descent / 1000.0f;
            by1 = by0 + 1.0f;
        } else {
            // In vertical writing the metrics' vx and vy shift the glyph origin away from the text
            // position, and the box is one em square, centred across the line and hanging below
            // the origin.
            ox = -m.vx / 1000.0f * state.size * state.scale;
            oy = state.rise - m.vy / 1000.0f * state.size;
            u = m.vw / 1000.0f;
            bx0 = -0.5f;
            bx1 = 0.5f;
            by0 = -1.0f;
            by1 = 0.0f;
        }
        // The offset passes through tm and then ctm. This is done for each glyph because the
        // advance below moves tm.
        const float px = tm[0] * ox + tm[2] * oy + tm[4];
        const float py = tm[1] * ox + tm[3] * oy + tm[5];
        const float origin_x = ctm[0] * px + ctm[2] * py + ctm[4];
        const float origin_y = ctm[1] * px + ctm[3] * py + ctm[5];

        Event event{};
        event.kind = INKWALKER_EVENT_GLYPH;
        event.binding = state.binding;
        event.scope = scope;
        event.show = show;
        event.operand = operand;
        event.start = static_cast<std::uint32_t>(at);
        event.end = static_cast<std::uint32_t>(at + code.length);
        event.code = code.code;
        event.cid = code.cid;
        event.raw = code.raw;
        event.op = op;
        event.render = state.render;
        event.vertical = font.vertical ? 1 : 0;
        event.depth = static_cast<std::uint32_t>(run.path.size());
        std::copy(run.path.begin(), run.path.end(), event.path);
        event.size = state.size;
        event.matrix[0] = row1[0];
        event.matrix[1] = row1[1];
        event.matrix[2] = row2[0];
        event.matrix[3] = row2[1];
        event.matrix[4] = origin_x;
        event.matrix[5] = origin_y;
        // The box covers all four corners, since rotation or skew can make any of them extreme.
        // NaN coordinates are skipped; if an axis has no usable value, its bounds stay at
        // +infinity and -infinity.
        float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        for (const float bx : {bx0, bx1}) {
            for (const float by : {by0, by1}) {
                const float x = origin_x + bx * row1[0] + by * row2[0];
                const float y = origin_y + bx * row1[1] + by * row2[1];
                if (!std::isnan(x)) {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                }
                if (!std::isnan(y)) {
                    y0 = std::min(y0, y);
                    y1 = std::max(y1, y);
                }
            }
        }
        event.bbox[0] = x0;
        event.bbox[1] = y0;
        event.bbox[2] = x1;
        event.bbox[3] = y1;
        event.advance = u;
        event.trace_id = trace_id;
        push_event(engine, event);

        float s = u * state.size + state.char_gap;
        // Word gap applies only to a one-byte code 32, not to a two-byte code of the same value.
        if (code.length == 1 && code.code == 32) s += state.word_gap;
        if (!font.vertical) {
            // Horizontal advances include the scale, vertical ones do not. With w 500, size 12,
            // char_gap 1 and scale 1, s is 0.5 * 12 + 1 = 7, and an identity tm moves 7 along x.
            tm[4] += s * state.scale * tm[0];
            tm[5] += s * state.scale * tm[1];
        } else {
            tm[4] += s * tm[2];
            tm[5] += s * tm[3];
        }
        at += code.length;
    }
}

void show_text_array(PageRun& run, const GraphicsState& state, Matrix& tm, const Object& array, std::uint32_t scope,
                     std::uint32_t show, std::uint32_t trace_id) {
    if (!array.is(Object::Kind::Array)) fail("TJ_array");
    // Checked here as well because an array of numbers alone never reaches show_string.
    if (state.font_set == 0) fail("missing_font");
    const RegisteredFont& font = selected_font(run.engine, state);
    const bool vertical = font.vertical;
    std::uint32_t index = 0;
    for (const Object& element : array.items) {
        if (element.is(Object::Kind::String)) {
            show_string(run, state, tm, element.bytes, scope, show, index, 1, trace_id);
            // Counts strings only, so (A) 120 (B) gives operands 0 and 1. An empty string emits
            // nothing but still takes an index.
            ++index;
        } else if (element.is(Object::Kind::Number)) {
            const auto n = number_value(element);
            if (!n) fail("number_expected");
            // Positive numbers move back against the writing direction: 120 at size 10 gives d =
            // -1.2. Gaps are not added, and scale again applies only to horizontal fonts.
            const float d = -*n / 1000.0f * state.size;
            if (!vertical) {
                tm[4] += d * state.scale * tm[0];
                tm[5] += d * state.scale * tm[1];
            } else {
                tm[4] += d * tm[2];
                tm[5] += d * tm[3];
            }
        } else {
            fail("number_expected");
        }
    }
}

}  // namespace inkwalker
