/*
 * Turns plain descriptions of fonts and pages into the byte packets the interpreter reads, and
 * runs them through an engine. The spec types hold the fields, a byte buffer appends them in a
 * fixed order, and the handle passes the result on and copies events, positions and error text
 * back out. Pages name fonts by index, so a font has to be registered before a page that uses it
 * runs. The writers check nothing, which lets a test build packets the engine must refuse.
 */
#pragma once
// Builders of font and page packets, and a handle wrapper, for the tests of
// libinkwalker (all driven through its C interface).
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "src/lib/inkwalker.h"

namespace inkwalker_test {

using inkwalker::Event;
using inkwalker::PositionEvent;
using Matrix = std::array<float, 6>;
// The first four values are the linear part, the last two the translation.
inline constexpr Matrix IDENTITY{1, 0, 0, 1, 0, 0};

// The writers return the buffer itself so calls can be chained. Fields carry no tag, so the order
// of calls is the packet's layout.
struct Bytes {
    std::string data;
    Bytes& u32(std::uint32_t v) {
        // Low byte first on any host: 0x01020304 is stored as 04 03 02 01.
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    Bytes& f32(float v) {
        std::uint32_t bits;
        // Copies the bit pattern, since a pointer cast would break the aliasing rules. 1.0f is
        // 0x3F800000 and is stored as 00 00 80 3F.
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    Bytes& matrix(const Matrix& m) {
        for (float v : m) f32(v);
        return *this;
    }
    Bytes& blob(std::string_view b) {
        // The length in bytes comes first, so a blob may contain zero bytes. No padding follows,
        // and later fields may be unaligned: "F1" becomes 02 00 00 00 46 31.
        u32(static_cast<std::uint32_t>(b.size()));
        data.append(b);
        return *this;
    }
};

struct Metric {
    std::uint32_t selector;
    float w, vx, vy, vw;
};
struct CodeEntry {
    std::uint32_t width, code, selector;
};
struct Range {
    std::uint32_t width, low, high;
};

// Left as it is, this describes a one-byte font with empty lists, which is enough for the tests
// that only need some valid font.
struct FontSpec {
    std::uint32_t mode = 1;
    std::uint32_t vertical = 0;
    float descent = -200;
    std::array<float, 4> defaults{500, 0, 880, -1000};
    std::vector<Metric> metrics;
    std::vector<CodeEntry> codes;
    std::vector<Range> ranges;

    // Writes three header words, the four defaults, then three lists, each led by its count. With
    // empty lists that is 12 + 16 + 12 = 40 bytes.
    std::string packet() const {
        Bytes b;
        b.u32(mode).u32(vertical).f32(descent);
        for (float v : defaults) b.f32(v);
        b.u32(static_cast<std::uint32_t>(metrics.size()));
        for (const auto& m : metrics) b.u32(m.selector).f32(m.w).f32(m.vx).f32(m.vy).f32(m.vw);
        b.u32(static_cast<std::uint32_t>(codes.size()));
        for (const auto& c : codes) b.u32(c.width).u32(c.code).u32(c.selector);
        b.u32(static_cast<std::uint32_t>(ranges.size()));
        for (const auto& r : ranges) b.u32(r.width).u32(r.low).u32(r.high);
        return b.data;
    }
};

struct FontBinding {
    std::string name;
    // `font_index` is the number that registering the font returned, starting at 0 in each engine.
    std::uint32_t font_index, binding;
};
// Which fields reach the packet depends on `kind`; values set for the other kind are dropped
// silently.
struct XObject {
    std::string name;
    std::uint32_t kind;  // 0 form, 1 image
    std::uint32_t scope_index = 0;
    Matrix matrix = IDENTITY;
    std::uint32_t width = 0, height = 0, image_id = 0;
};
struct GraphicsStateEntry {
    std::string name;
    std::uint32_t sets_font, resource;
};
struct ColorSpace {
    std::string name;
    std::uint32_t components;
};
struct PropertyList {
    std::string name;
    std::uint32_t property_class, mcid_plus_one, flags;
};

struct ScopeSpec {
    std::string content;
    std::vector<FontBinding> fonts;
    std::vector<XObject> xobjects;
    std::vector<GraphicsStateEntry> states;
    std::vector<ColorSpace> colors;
    std::uint32_t admitted = 1;
    std::vector<PropertyList> properties;

    // Appends to the caller's buffer without a total length, so a reader finds the next scope only
    // by walking these lists in this order.
    void write(Bytes& b) const {
        b.blob(content);
        b.u32(static_cast<std::uint32_t>(fonts.size()));
        for (const auto& f : fonts) b.blob(f.name).u32(f.font_index).u32(f.binding);
        b.u32(static_cast<std::uint32_t>(xobjects.size()));
        for (const auto& x : xobjects) {
            b.blob(x.name).u32(x.kind);
            // A form adds 4 + 24 = 28 bytes, an image 12. Any kind other than 0 is written in the
            // image layout.
            if (x.kind == 0) {
                b.u32(x.scope_index).matrix(x.matrix);
            } else {
                b.u32(x.width).u32(x.height).u32(x.image_id);
            }
        }
        b.u32(static_cast<std::uint32_t>(states.size()));
        for (const auto& g : states) b.blob(g.name).u32(g.sets_font).u32(g.resource);
        b.u32(static_cast<std::uint32_t>(colors.size()));
        for (const auto& c : colors) b.blob(c.name).u32(c.components);
        b.u32(admitted);
        b.u32(static_cast<std::uint32_t>(properties.size()));
        for (const auto& p : properties) b.blob(p.name).u32(p.property_class).u32(p.mcid_plus_one).u32(p.flags);
    }
};

inline std::string page_packet(const std::vector<ScopeSpec>& scopes, const Matrix& page = IDENTITY) {
    Bytes b;
    // The page matrix and the scope count form a head of 24 + 4 = 28 bytes; the scopes follow in
    // vector order.
    b.matrix(page).u32(static_cast<std::uint32_t>(scopes.size()));
    for (const auto& s : scopes) s.write(b);
    return b.data;
}

// A scope with the font binding /F1 -> font 0, binding 7.
inline ScopeSpec text_scope(std::string content) {
    ScopeSpec s;
    s.content = std::move(content);
    // The index is not checked here. On a handle without a font the failure comes when the page
    // runs and shows text.
    s.fonts.push_back({"F1", 0, 7});
    return s;
}

// Sole owner of one engine. Copying is deleted because two copies would free the same engine.
class Handle {
public:
    Handle() : _engine(inkwalker::engine_new()) {}
    ~Handle() { inkwalker::engine_free(_engine); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    inkwalker::Engine* get() const { return _engine; }

    int font(const std::string& packet) {
        // Passed as pointer and size, so zero bytes inside the packet do not cut it short. Gives
        // the new font's index, or -1 with the reason in error().
        return inkwalker::engine_font(_engine, reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size());
    }
    int font(const FontSpec& spec) { return font(spec.packet()); }

    int page(const std::string& packet, double seconds = 10.0, std::uint32_t glyphs = 30000,
             std::uint32_t events = 130000, inkwalker::EngineCancelCallback cancel = nullptr,
             void* context = nullptr) {
        // Gives -1 on failure, otherwise the number of glyph events: 1 for a page showing (A), 0
        // for an empty one.
        return inkwalker::engine_page(_engine, reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size(),
                                      seconds, glyphs, events, cancel, context);
    }
    int page(const std::vector<ScopeSpec>& scopes, const Matrix& matrix = IDENTITY) {
        return page(page_packet(scopes, matrix));
    }
    // Runs one page whose only scope holds `content` and binds /F1.
    int content(std::string content) { return page({text_scope(std::move(content))}); }

    std::string error() const {
        std::size_t n = 0;
        const std::uint8_t* p = inkwalker::engine_error(_engine, &n);
        // Built from the length the engine reports, without relying on a closing zero byte.
        return std::string(reinterpret_cast<const char*>(p), n);
    }
    std::vector<Event> events() const {
        std::size_t n = 0;
        const Event* p = inkwalker::engine_events(_engine, &n);
        // A copy, because the next page run starts the engine's array afresh.
        return std::vector<Event>(p, p + n);
    }
    std::vector<PositionEvent> positions() const {
        std::size_t n = 0;
        const PositionEvent* p = inkwalker::engine_positions(_engine, &n);
        return std::vector<PositionEvent>(p, p + n);
    }

private:
    inkwalker::Engine* _engine;
};

// The reason a content stream fails with, or "ok" (a one-byte font is registered).
inline std::string outcome(const std::string& content, std::uint32_t trace = 0) {
    // A new engine per call, since error text outlives later successes and could otherwise come
    // from an earlier stream.
    Handle h;
    h.font(FontSpec{});
    inkwalker::engine_trace_config(h.get(), trace);
    // Zero counts as success too: a valid stream may show no glyphs.
    return h.content(content) >= 0 ? "ok" : h.error();
}

}  // namespace inkwalker_test
