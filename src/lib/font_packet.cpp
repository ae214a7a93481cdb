// Font registration: the whole packet is checked before anything is kept.
#include <cmath>
#include <cstring>

#include "src/lib/engine.h"
#include "src/scanner/failure.h"

namespace inkwalker {

namespace {

constexpr std::size_t FONT_PACKET_LIMIT = 67108864;
constexpr std::uint32_t FONT_METRICS_LIMIT = 200000;
constexpr std::uint32_t FONT_CMAP_LIMIT = 200000;
constexpr std::uint32_t CODESPACE_LIMIT = 1024;

// Widths 1 to 4 fit in the low three bits: code 65 gives 521 for one byte and 522 for two.
// Widening before the shift keeps the top bits of a 32-bit code.
std::uint64_t code_key(std::uint32_t code, std::uint32_t width) {
    return static_cast<std::uint64_t>(code) << 3 | width;
}

}  // namespace

const GlyphMetrics& RegisteredFont::metrics_of(std::uint32_t selector) const {
    const auto it = metrics.find(selector);
    return it == metrics.end() ? defaults : it->second;
}

// Returns a pointer so that a code mapped to selector 0 differs from an unmapped code, which gives
// null.
const std::uint32_t* RegisteredFont::lookup(std::uint32_t code, std::uint32_t width) const {
    const auto it = code_map.find(code_key(code, width));
    return it == code_map.end() ? nullptr : &it->second;
}

// Fills a local font and appends it as the last step, so a failing packet leaves engine.fonts and
// the indexes already handed out unchanged.
std::uint32_t register_font(Engine& engine, const std::uint8_t* packet, std::size_t size) {
    if (size > FONT_PACKET_LIMIT) fail("font_packet_limit");
    if (size <= 3) fail("packet_truncated");
    PacketReader in(packet, size);
    RegisteredFont font;
    font.mode = in.u32();
    // The mode is judged before the 12-byte check, so a packet of 4 to 11 bytes with a bad mode
    // reports the mode, not truncation.
    if (font.mode > 2) fail("font_encoding_mode");
    if (size < 12) fail("packet_truncated");
    font.vertical = in.u32() != 0;
    font.descent = in.f32();
    // Braces guarantee left-to-right evaluation, so the reads follow the field order w, vx, vy,
    // vw.
    font.defaults = {in.f32(), in.f32(), in.f32(), in.f32()};
    const std::uint32_t metrics = in.count(FONT_METRICS_LIMIT, "font_metrics_limit");
    for (std::uint32_t i = 0; i < metrics; ++i) {
        const std::uint32_t selector = in.u32();
        GlyphMetrics m;
        m.w = in.f32();
        m.vx = in.f32();
        m.vy = in.f32();
        m.vw = in.f32();
        // A repeated selector overwrites the earlier metrics; repeated codes below behave the same
        // way.
        font.metrics[selector] = m;
    }
    const std::uint32_t codes = in.count(FONT_CMAP_LIMIT, "font_cmap_limit");
    for (std::uint32_t i = 0; i < codes; ++i) {
        const std::uint32_t width = in.u32();
        const std::uint32_t code = in.u32();
        const std::uint32_t selector = in.u32();
        if (width < 1 || width > 4) fail("cmap_width");
        font.code_map[code_key(code, width)] = selector;
    }
    const std::uint32_t ranges = in.count(CODESPACE_LIMIT, "codespace_limit");
    for (std::uint32_t i = 0; i < ranges; ++i) {
        CodeSpaceRange range{};
        range.width = in.u32();
        range.low = in.u32();
        range.high = in.u32();
        if (range.width < 1 || range.width > 4 || range.low > range.high) fail("codespace_range");
        font.ranges.push_back(range);
    }
    in.expect_end();
    if (engine.fonts.size() >= FONT_COUNT_LIMIT) fail("font_count_limit");
    engine.fonts.push_back(std::move(font));
    return static_cast<std::uint32_t>(engine.fonts.size() - 1);
}

}  // namespace inkwalker
