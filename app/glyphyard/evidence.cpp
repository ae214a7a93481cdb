/*
 * Builds glyph ids and ties lines of text back to the glyphs that drew them. legacy_mapping
 * gathers each line's glyphs by ordinal, checks their joined text against the line, and uses
 * slices to locate every glyph in it. Coverage of the page is judged only after the last line, so
 * a failure yields no partial result.
 */
#include "app/glyphyard/evidence.h"

#include <stdexcept>

#include "app/leafmill/pdf/document_ir.h"
#include "app/leafmill/text.h"

namespace glyphyard::evidence {

std::string glyph_id(std::string_view document_sha256, std::int64_t index, std::int64_t ordinal) {
    std::string id(document_sha256);
    id += ":p";
    id += std::to_string(index);
    id += ":g";
    id += std::to_string(ordinal);
    return id;
}

std::vector<Slice> slices(const std::vector<const Glyph*>& glyphs) {
    std::vector<Slice> out;
    out.reserve(glyphs.size());
    std::int64_t offset = 0;
    for (const Glyph* g : glyphs) {
        // Offsets count code points, not UTF-8 bytes: the texts "fi" and "é" (one code point) give
        // 0 to 2 and 2 to 3. An empty text gives a slice whose start equals its end.
        const auto n = static_cast<std::int64_t>(leafmill::text::code_point_length(g->text));
        out.push_back(Slice{g->id, offset, offset + n});
        offset += n;
    }
    return out;
}

std::vector<Slice> slices(const std::vector<Glyph>& glyphs) {
    std::vector<const Glyph*> refs;
    refs.reserve(glyphs.size());
    for (const auto& g : glyphs) refs.push_back(&g);
    return slices(refs);
}

std::vector<LegacyLine> legacy_mapping(const Page& page,
                                       const std::vector<std::shared_ptr<const leafmill::pdf::PdfTextBlock>>& blocks) {
    std::vector<LegacyLine> out;
    std::vector<std::int64_t> seen;
    seen.reserve(page.glyphs.size());
    for (const auto& block : blocks) {
        for (const auto& line : block->lines) {
            std::vector<const Glyph*> glyphs;
            for (const auto& span : line->spans)
                for (std::int64_t ordinal : span->glyph_ordinals) {
                    // Tested while still signed, because a negative ordinal would turn into a huge
                    // index in the cast below.
                    if (ordinal < 0 || ordinal >= static_cast<std::int64_t>(page.glyphs.size()))
                        throw std::out_of_range("glyph ordinal out of range");
                    glyphs.push_back(&page.glyphs[static_cast<std::size_t>(ordinal)]);
                }
            std::string joined;
            for (const Glyph* g : glyphs) joined += g->text;
            // Compared as code points, so a line text holding a lone surrogate
            // never matches.
            if (leafmill::text::to_u32(joined) != line->text) throw std::invalid_argument("legacy text mismatch");
            LegacyLine mapped{line->id, {}, std::move(joined), slices(glyphs)};
            mapped.glyph_ids.reserve(glyphs.size());
            for (const Glyph* g : glyphs) {
                // The glyph's stored ordinal is kept, not the index used to fetch it, so the
                // coverage test depends on both agreeing.
                seen.push_back(g->ordinal);
                mapped.glyph_ids.push_back(g->id);
            }
            out.push_back(std::move(mapped));
        }
    }
    // Equal sizes alone would let a duplicate hide a gap: on three glyphs, 0, 1, 1 fails at
    // position 2.
    bool covered = seen.size() == page.glyphs.size();
    for (std::size_t i = 0; covered && i < seen.size(); ++i) covered = seen[i] == static_cast<std::int64_t>(i);
    if (!covered) throw std::invalid_argument("legacy coverage");
    return out;
}

}  // namespace glyphyard::evidence
