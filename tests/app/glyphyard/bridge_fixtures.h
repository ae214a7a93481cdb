/*
 * Builds small PDF documents in memory from plain strings, so that tests need no PDF file. Text
 * lines become positioned glyphs, the glyphs are grouped into blocks and wrapped as a page, and
 * pages are gathered into a document. Each later stage can also be entered directly, with glyphs
 * or pages the caller has prepared. Diagnostics are raised per page and repeated at document
 * level, sharing the same objects.
 */
#pragma once
// Small revision-4 documents for the collector bridges: each page a list of
// lines, each line one block of upright one-byte glyphs (one per character,
// 50 wide and 100 high, touching) drawn by one string operand, grouped by
// the native grouping so that ids and glyph ordinals are the real ones.
#include <memory>
#include <string>
#include <vector>

#include "app/leafmill/pdf/mupdf_adapter.h"
#include "tests/app/leafmill/pdf/native_glyph_fixture.h"

namespace glyphyard::testing {

namespace pdf = leafmill::pdf;

// For the lines "ab" and "c" this gives a at (0, 700), b at (50, 700) and c at (0, 500), with
// glyph ordinals 0, 1 and 2. The ordinal runs on over the whole page, while the last two arguments
// restart as line number and position in the line. An empty line draws nothing but still takes up
// its 200 units of height.
inline std::vector<pdf::NativeGlyph> line_glyphs(const std::vector<std::u32string>& lines) {
    std::vector<pdf::NativeGlyph> out;
    for (std::size_t l = 0; l < lines.size(); ++l)
        for (std::size_t i = 0; i < lines[l].size(); ++i) {
            const double x = 50.0 * static_cast<double>(i), y = 700.0 - 200.0 * static_cast<double>(l);
            out.push_back(leafmill::testing::native_glyph(static_cast<std::int64_t>(out.size()), x, y, lines[l][i],
                                                          static_cast<std::int64_t>(l), static_cast<std::int64_t>(i)));
        }
    return out;
}

inline std::shared_ptr<const pdf::PdfPageV4> page_of(std::int64_t ordinal, const std::vector<pdf::NativeGlyph>& glyphs) {
    const pdf::PdfSourceLocator at(ordinal, 3 + ordinal);
    // Grouping uses the same locator as the page, so block ids and page id agree on the ordinal.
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

// Takes the pages as they are, so the caller must have given them ordinals that match their order.
inline std::shared_ptr<const pdf::PdfDocumentIRV4> document_of(
    const std::vector<std::shared_ptr<const pdf::PdfPageV4>>& pages) {
    std::vector<std::shared_ptr<const pdf::PdfDiagnostic>> diagnostics;
    // The page diagnostics are appended in page order, one per page for pages made by `page_of`.
    for (const auto& page : pages) diagnostics.insert(diagnostics.end(), page->diagnostics.begin(), page->diagnostics.end());
    return std::make_shared<const pdf::PdfDocumentIRV4>(pdf::PdfSource("a.pdf", 100), pages, "text_based",
                                                        "text_layer_only", std::move(diagnostics));
}

inline std::shared_ptr<const pdf::PdfDocumentIRV4> document_of(const std::vector<std::vector<std::u32string>>& pages) {
    std::vector<std::shared_ptr<const pdf::PdfPageV4>> out;
    std::vector<std::shared_ptr<const pdf::PdfDiagnostic>> diagnostics;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // The ordinal comes from the position in the list, so the first page is 0.
        out.push_back(page_of(static_cast<std::int64_t>(i), pages[i]));
        diagnostics.insert(diagnostics.end(), out.back()->diagnostics.begin(), out.back()->diagnostics.end());
    }
    return std::make_shared<const pdf::PdfDocumentIRV4>(pdf::PdfSource("a.pdf", 100), std::move(out), "text_based",
                                                        "text_layer_only", std::move(diagnostics));
}

}  // namespace glyphyard::testing
