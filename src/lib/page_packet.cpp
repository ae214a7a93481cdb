// Page packets: the page matrix and the flattened resource scopes.
#include "src/lib/engine.h"
#include "src/scanner/failure.h"

namespace inkwalker {

namespace {

// Upper bounds for the counts read below. A count equal to its limit passes; one above it fails
// before the loop that would use it starts.
constexpr std::uint32_t RESOURCE_SCOPE_LIMIT = 100000;
constexpr std::uint32_t FONT_BINDINGS_LIMIT = 65536;
constexpr std::uint32_t XOBJECT_LIMIT = 100000;
constexpr std::uint32_t GS_LIMIT = 65536;
constexpr std::uint32_t COLOR_RESOURCE_LIMIT = 65536;
constexpr std::uint32_t PROPERTY_RESOURCE_LIMIT = 65536;

// Fields carry no tags, so the order of reads is the packet format: content, fonts, xobjects,
// graphics states, color spaces, the marked-content switch, property lists. Moving one read shifts
// the meaning of all that follow. When a name occurs twice in a table, the later entry replaces
// the earlier.
ResourceScope read_scope(PacketReader& in) {
    ResourceScope scope;
    scope.content = in.blob();
    const auto fonts = in.count(FONT_BINDINGS_LIMIT, "font_bindings_limit");
    for (std::uint32_t i = 0; i < fonts; ++i) {
        auto name = in.blob();
        FontBinding binding{};
        binding.font_index = in.u32();
        binding.binding = in.u32();
        scope.fonts[std::move(name)] = binding;
    }
    const auto xobjects = in.count(XOBJECT_LIMIT, "xobject_limit");
    for (std::uint32_t i = 0; i < xobjects; ++i) {
        auto name = in.blob();
        XObjectEntry entry{};
        entry.kind = in.u32();
        // The kind decides the record's length: seven more four-byte fields for kind 0, three for
        // kind 1. An unknown kind has to fail, since the next record's start could not be found.
        if (entry.kind == 0) {
            entry.scope_index = in.u32();
            entry.matrix = in.matrix();
        } else if (entry.kind == 1) {
            entry.width = in.u32();
            entry.height = in.u32();
            entry.image_id = in.u32();
        } else {
            fail("xobject_type");
        }
        scope.xobjects[std::move(name)] = entry;
    }
    const auto states = in.count(GS_LIMIT, "gs_limit");
    for (std::uint32_t i = 0; i < states; ++i) {
        auto name = in.blob();
        GraphicsStateEntry entry{};
        entry.sets_font = in.u32() != 0;
        entry.resource = in.u32();
        scope.graphics_states[std::move(name)] = entry;
    }
    const auto spaces = in.count(COLOR_RESOURCE_LIMIT, "color_resource_limit");
    for (std::uint32_t i = 0; i < spaces; ++i) {
        auto name = in.blob();
        const auto components = in.u32();
        // Zero is accepted too; the position trace records the same 0 for a name missing from this
        // table.
        if (components != 0 && components != 1 && components != 3 && components != 4) fail("color_components");
        scope.color_spaces[std::move(name)] = components;
    }
    // Only the exact value 1 admits marked content, whereas any nonzero value sets sets_font
    // above.
    scope.marked_content_admitted = in.u32() == 1;
    const auto properties = in.count(PROPERTY_RESOURCE_LIMIT, "property_resource_limit");
    for (std::uint32_t i = 0; i < properties; ++i) {
        auto name = in.blob();
        PropertyListEntry entry{};
        entry.property_class = in.u32();
        entry.mcid_plus_one = in.u32();
        entry.flags = in.u32();
        scope.property_lists[std::move(name)] = entry;
    }
    return scope;
}

}  // namespace

// Scopes keep their packet order, so the first one read has index 0. The end check comes after the
// last scope, when leftover bytes show that the packet and these reads disagree on the layout.
PagePacket parse_page_packet(const std::uint8_t* packet, std::size_t size) {
    PacketReader in(packet, size);
    PagePacket page;
    page.page_matrix = in.matrix();
    const auto scopes = in.count(RESOURCE_SCOPE_LIMIT, "resource_scope_limit");
    for (std::uint32_t i = 0; i < scopes; ++i) page.scopes.push_back(read_scope(in));
    in.expect_end();
    return page;
}

}  // namespace inkwalker
