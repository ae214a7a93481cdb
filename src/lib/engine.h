#pragma once
// Internal state of a handle and of one page run.
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "src/lib/inkwalker.h"
#include "src/lib/packet_reader.h"

namespace inkwalker {

struct GlyphMetrics {
    float w = 0, vx = 0, vy = 0, vw = 0;
};

struct CodeSpaceRange {
    std::uint32_t width, low, high;
};

struct RegisteredFont {
    std::vector<CodeSpaceRange> ranges;
    std::unordered_map<std::uint32_t, GlyphMetrics> metrics;
    // Keyed by code << 3 | width: a code read from one byte and the same
    // value read from two bytes are different entries.
    std::unordered_map<std::uint64_t, std::uint32_t> code_map;
    GlyphMetrics defaults;
    std::uint32_t mode = 0;
    float descent = 0;
    bool vertical = false;

    const GlyphMetrics& metrics_of(std::uint32_t selector) const;
    const std::uint32_t* lookup(std::uint32_t code, std::uint32_t width) const;
};

struct FontBinding {
    std::uint32_t font_index, binding;
};

struct XObjectEntry {
    std::uint32_t kind;  // 0 form, 1 image
    std::uint32_t scope_index = 0;
    Matrix matrix{};
    std::uint32_t width = 0, height = 0, image_id = 0;
};

struct GraphicsStateEntry {
    bool sets_font;
    std::uint32_t resource;
};

struct PropertyListEntry {
    std::uint32_t property_class, mcid_plus_one, flags;
};

struct ResourceScope {
    std::string content;
    std::unordered_map<std::string, FontBinding> fonts;
    std::unordered_map<std::string, XObjectEntry> xobjects;
    std::unordered_map<std::string, GraphicsStateEntry> graphics_states;
    std::unordered_map<std::string, std::uint32_t> color_spaces;
    std::unordered_map<std::string, PropertyListEntry> property_lists;
    bool marked_content_admitted = false;
};

// Work counter limit of one page run.
inline constexpr std::uint64_t OPERATION_LIMIT = 100000000;
inline constexpr std::size_t FONT_COUNT_LIMIT = 65536;

}  // namespace inkwalker

struct inkwalker::Engine {
    std::vector<RegisteredFont> fonts;
    std::string error;
    std::vector<Event> events;
    std::vector<PositionEvent> positions;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now();
    std::uint64_t operations = 0;
    std::uint64_t glyph_limit = 30000;
    std::uint64_t event_limit = 130000;
    std::uint64_t glyph_count = 0;
    EngineCancelCallback cancel = nullptr;
    void* cancel_context = nullptr;
    std::uint64_t trace_limit = 0;
    std::uint32_t text_objects = 0;
    // The trace limit in force for the page being run.
    std::uint64_t page_trace_limit = 0;

    // Fails "timeout" past the deadline, "cancelled_or_budget" when the
    // callback asks to stop.
    void check_deadline() const;
};

namespace inkwalker {

// Registers one font packet (appends to engine.fonts) and returns its index.
std::uint32_t register_font(Engine& engine, const std::uint8_t* packet, std::size_t size);

// Parses the scopes and page matrix of a page packet.
struct PagePacket {
    Matrix page_matrix{};
    std::vector<ResourceScope> scopes;
};
PagePacket parse_page_packet(const std::uint8_t* packet, std::size_t size);

// Runs scope 0 of a parsed page.
void run_page(Engine& engine, const PagePacket& page);

}  // namespace inkwalker
