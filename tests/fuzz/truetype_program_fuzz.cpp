// An embedded TrueType program through the outline reader's gate and its
// symbolic cmap, then the bounds of its first glyphs. Only the reader's two failures may end a read; a reader
// that stands has offsets inside its glyf table.
#include "app/glyphyard/outline_evidence.h"
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace glyphyard::outline_evidence;
    auto program = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
    try {
        Reader reader(program);
        if (reader.offsets.empty() || reader.offsets.back() > reader.glyf.size()) __builtin_trap();
        std::int64_t points = 0;
        reader.charge = [&](std::int64_t n) {
            points += n;
            if (points > 1000000) throw Unsupported("document_point_limit");
        };
        const std::int64_t glyphs = static_cast<std::int64_t>(reader.offsets.size()) - 1;
        for (std::int64_t gid = 0; gid <= std::min<std::int64_t>(glyphs, 64); ++gid) {
            const GlyphBounds b = reader.bounds(gid);
            const bool hull = b.status == "control_hull" || b.status == "composite_control_hull";
            if (hull != b.bounds.has_value()) __builtin_trap();
            if (hull && ((*b.bounds)[0] > (*b.bounds)[2] || (*b.bounds)[1] > (*b.bounds)[3])) __builtin_trap();
        }
        try {
            if (reader.symbolic_map().size() != 256) __builtin_trap();
        } catch (const Unsupported&) {
        } catch (const MalformedData&) {
        }
    } catch (const Unsupported&) {
    } catch (const MalformedData&) {
    }
    return 0;
}
