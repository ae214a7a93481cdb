/*
 * Reads bold and italic evidence straight from the bytes of an embedded font, and keeps capped
 * counters for page preparation. The font reader walks the table directory once, keeps views of
 * two tables, checks their sizes and only then reads the style bits. Structural damage gives up
 * the whole answer, while contradictory style bits clear just the bold or italic value concerned.
 */
#include "app/glyphyard/hardening.h"

#include "app/leafmill/pdf/diagnostics.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>

namespace glyphyard::hardening {
namespace {

// Big-endian and without a bounds check, so callers must have proved that both bytes exist.
std::uint32_t u16(std::string_view d, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) << 8) |
           static_cast<unsigned char>(d[at + 1]);
}
std::uint64_t u32(std::string_view d, std::size_t at) { return (static_cast<std::uint64_t>(u16(d, at)) << 16) | u16(d, at + 2); }

// Published sizes of the OS/2 table by version.
constexpr std::array<std::size_t, 6> OS2_MINIMUM = {78, 86, 96, 96, 96, 100};
constexpr std::size_t HEAD_MINIMUM = 54;

}  // namespace

leafmill::pdf::FontStyleEvidence sfnt_style(std::string_view data) {
    using leafmill::pdf::FontStyleEvidence;
    const FontStyleEvidence unknown;
    if (data.size() < 12) return unknown;
    const std::string_view tag = data.substr(0, 4);
    if (tag != std::string_view("\x00\x01\x00\x00", 4) && tag != "OTTO" && tag != "true") return unknown;
    const std::uint64_t count = u16(data, 4);
    // Covers every directory record read below: 10 tables need 12 + 160 = 172 bytes.
    if (12 + 16 * count > data.size()) return unknown;
    std::optional<std::string_view> head, os2;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t at = static_cast<std::size_t>(12 + 16 * i);
        const std::string_view t = data.substr(at, 4);
        const std::uint64_t start = u32(data, at + 8);
        const std::uint64_t size = u32(data, at + 12);
        // Both operands are 32-bit values held in 64 bits, so the sum cannot wrap past the size
        // test.
        if (start + size > data.size() || t == "fvar") return unknown;
        std::optional<std::string_view>* slot = t == "head" ? &head : t == "OS/2" ? &os2 : nullptr;
        if (!slot) continue;
        if (*slot) return unknown;
        *slot = data.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(size));
    }
    if (!head && !os2) return unknown;
    if (head && (head->size() < HEAD_MINIMUM || u32(*head, 0) != 0x00010000 || u32(*head, 12) != 0x5F0F3CF5))
        return unknown;
    std::uint32_t version = 0;
    if (os2) {
        // Must precede the version read; 78 bytes also cover the selection field at offset 62.
        if (os2->size() < OS2_MINIMUM[0]) return unknown;
        version = u16(*os2, 0);
        if (version > 5 || os2->size() < OS2_MINIMUM[version]) return unknown;
    }
    const std::uint32_t mac = head ? u16(*head, 44) : 0;
    const std::uint32_t selection = os2 ? u16(*os2, 62) : 0;
    std::optional<bool> bold = os2 ? (selection & 32) != 0 : (mac & 1) != 0;
    std::optional<bool> italic = os2 ? (selection & 1) != 0 : (mac & 2) != 0;
    // With selection 32 and mac 0, bold becomes absent but italic stays false.
    if (head && os2) {
        if (*bold != ((mac & 1) != 0)) bold.reset();
        if (*italic != ((mac & 2) != 0)) italic.reset();
    }
    // Bit 64 means regular, so selection 96 clears bold even when both tables agree on it.
    if (os2 && (selection & 64)) {
        if (selection & 32) bold.reset();
        if (selection & 1) italic.reset();
    }
    // The oblique bit, defined from version 4, turns a known false into true but never revives a
    // cleared value.
    if (italic && os2 && version >= 4 && (selection & 512)) italic = true;
    return FontStyleEvidence(bold, italic, "embedded_font_program");
}

void PreparationBudget::add(const std::string& field, std::int64_t amount, std::int64_t maximum) {
    _budget.check();
    std::int64_t* counter = field == "scopes" ? &scopes : field == "bindings" ? &bindings
                           : field == "packet_bytes"                        ? &packet_bytes
                                                                            : nullptr;
    if (!counter) throw std::out_of_range("preparation counter " + field);
    // Reaching the maximum exactly is allowed: packet_bytes starts at 28, so adding 72 passes a
    // maximum of 100 and 73 does not.
    const std::int64_t next = *counter + amount;
    if (next > maximum) leafmill::pdf::fail(leafmill::pdf::Code::RESOURCE_LIMIT, _budget.locator);
    *counter = next;
}

}  // namespace glyphyard::hardening
