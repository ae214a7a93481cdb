#pragma once
// Small revision-4 documents for the collector bridges: each page a list of
// lines, each line one block of upright one-byte glyphs (one per character,
// 50 wide and 100 high, touching) drawn by one string operand, grouped by
// the native grouping so that ids and glyph ordinals are the real ones.
#include <memory>
#include <string>
#include <vector>

#include "app/leafmill/pdf/mupdf_adapter.h"

namespace glyphyard::testing {

namespace pdf = leafmill::pdf;

inline std::vector<pdf::NativeGlyph> line_glyphs(const std::vector<std::u32string>& lines) {
    std::vector<pdf::NativeGlyph> out;
    for (std::size_t l = 0; l < lines.size(); ++l)
        for (std::size_t i = 0; i < lines[l].size(); ++i) {
            pdf::NativeGlyph g;
            g.ordinal = static_cast<std::int64_t>(out.size());
            g.invocation = {static_cast<std::int64_t>(l)};
            g.byte_start = static_cast<std::int64_t>(i);
            g.byte_end = g.byte_start + 1;
            g.encoded = "a";
            g.text = std::u32string(1, lines[l][i]);
            g.mapping = "to_unicode";
            g.resource_path = {0};
            g.resource_name = U"F1";
            g.font_object = 5;
            g.font_name = U"Helvetica";
            g.nominal_size = 100;
            const double x = 50.0 * static_cast<double>(i), y = 700.0 - 200.0 * static_cast<double>(l);
            g.matrix = {100, 0, 0, 100, x, y};
            g.bbox = {x, y, x + 50, y + 100};
            out.push_back(g);
        }
    return out;
}

inline std::shared_ptr<const pdf::PdfPageV4> page_of(std::int64_t ordinal, const std::vector<pdf::NativeGlyph>& glyphs) {
    const pdf::PdfSourceLocator at(ordinal, 3 + ordinal);
    auto blocks = pdf::_group(glyphs, at);
    const pdf::BBox media(0, 0, 612, 792);
    return std::make_shared<const pdf::PdfPageV4>(
        at.identity("page"), at, ordinal, media, media, media, 0, std::move(blocks),
        std::vector<std::shared_ptr<const pdf::PdfImage>>{},
        pdf::PageProvenanceV4("text", static_cast<std::int64_t>(glyphs.size()), 0, "text_layer_only"),
        std::vector<std::shared_ptr<const pdf::PdfDiagnostic>>{
            std::make_shared<const pdf::PdfDiagnostic>(pdf::Code::READING_ORDER_UNVERIFIED, at)});
}

inline std::shared_ptr<const pdf::PdfPageV4> page_of(std::int64_t ordinal, const std::vector<std::u32string>& lines) {
    return page_of(ordinal, line_glyphs(lines));
}

inline std::shared_ptr<const pdf::PdfDocumentIRV4> document_of(
    const std::vector<std::shared_ptr<const pdf::PdfPageV4>>& pages) {
    std::vector<std::shared_ptr<const pdf::PdfDiagnostic>> diagnostics;
    for (const auto& page : pages) diagnostics.insert(diagnostics.end(), page->diagnostics.begin(), page->diagnostics.end());
    return std::make_shared<const pdf::PdfDocumentIRV4>(pdf::PdfSource("a.pdf", 100), pages, "text_based",
                                                        "text_layer_only", std::move(diagnostics));
}

inline std::shared_ptr<const pdf::PdfDocumentIRV4> document_of(const std::vector<std::vector<std::u32string>>& pages) {
    std::vector<std::shared_ptr<const pdf::PdfPageV4>> out;
    std::vector<std::shared_ptr<const pdf::PdfDiagnostic>> diagnostics;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        out.push_back(page_of(static_cast<std::int64_t>(i), pages[i]));
        diagnostics.insert(diagnostics.end(), out.back()->diagnostics.begin(), out.back()->diagnostics.end());
    }
    return std::make_shared<const pdf::PdfDocumentIRV4>(pdf::PdfSource("a.pdf", 100), std::move(out), "text_based",
                                                        "text_layer_only", std::move(diagnostics));
}

}  // namespace glyphyard::testing
