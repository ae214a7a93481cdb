#pragma once
// The reference reader's reader of one page: turns the analysed layout of
// an interpreted page into the first revision's page record, proving that
// every rendered glyph stands exactly once in the layout, and classifies the
// page. It interprets nothing itself; apart from resolving the page's
// rotation it uses only what the interpretation produced.
//
// Lives for one page; `read` is called once.
#include "app/leafmill/pdf/document_ir.h"
#include "app/leafmill/pdf/extraction.h"
#include "app/leafmill/pdf/layout_analysis.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace leafmill::pdf {

class PageReader {
public:
    // `device` is the page's aggregator, borrowed; its budget is the parse's.
    PageReader(GuardedAggregator& device, PdfSourceLocator locator);

    // The line of a text line (from its children) or of one character (as
    // its only child). Charges one layout node per child; MALFORMED_PDF at
    // `locator` for a glyph met twice, UNSUPPORTED_PDF for a child that is
    // neither a character nor an annotation. A character without glyph
    // facts raises std::out_of_range.
    std::shared_ptr<const PdfLine> line(const LayoutItem& item, const PdfSourceLocator& locator,
                                        std::int64_t ordinal);
    // Records the text blocks and image placements of the item's subtree,
    // depth first.
    void walk(const LayoutItem& item, const PdfSourceLocator& locator);
    // Walks the layout page, checks glyph completeness, classifies the page
    // and builds its record.
    std::shared_ptr<const PdfPage> read(const PdfPageObject& page, const LayoutPageRoot& layout, bool warnings);

    GuardedAggregator& device;
    Budget& budget;
    PdfSourceLocator locator;
    std::vector<std::shared_ptr<const PdfTextBlock>> blocks;
    std::vector<std::shared_ptr<const PdfImage>> images;
    std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
    std::set<std::int64_t> seen;
    bool usable_text = false;
};

}  // namespace leafmill::pdf
