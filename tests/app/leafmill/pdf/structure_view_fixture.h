/*
 * Builds a document and the audited structure that belongs to it from nested lists of spans, so
 * that both agree on glyph ordinals, MCIDs and page keys. One pass over pages, lines and spans
 * feeds both sides: ordinals and MCIDs restart on each page, while the reference order runs on
 * through the document. Page and document status are then derived from the texts. A second helper
 * wraps plain strings as unowned lines and hands back just the document.
 */
#pragma once
// Small tagged documents for the structure view and route: every line of a
// page stands on its own baseline, every span is one marked-content run of
// its paragraph (or of none), and the audited structure refers to the runs
// in page order.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/structure_view.h"
#include "app/leafmill/text.h"

namespace leafmill::testing {

struct TaggedSpan {
    std::string text;
    double x0, x1;
    std::int64_t paragraph = 0;  // 0: no owner; -1: an artifact run
    std::string provenance = "native_text";
};
using TaggedLine = std::vector<TaggedSpan>;
using TaggedPage = std::vector<TaggedLine>;  // one block per page

// `structure.pages` has one entry for each page of `document`, in the same order. A test that
// needs a mismatch changes the structure afterwards.
struct TaggedDocument {
    std::shared_ptr<const pdf::PdfDocumentIRV4> document;
    pdf::structure_view::AuditedStructure structure;
};

inline TaggedDocument tagged_document(const std::vector<TaggedPage>& pages) {
    using namespace pdf;
    TaggedDocument out;
    out.structure.status = "available";
    std::set<std::int64_t> paragraphs;
    std::int64_t order = 0;
    std::vector<std::shared_ptr<const PdfPageV4>> built_pages;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const auto index = static_cast<std::int64_t>(p);
        PdfSourceLocator root(index, index + 10);
        auto font = std::make_shared<const FontResource>(std::vector<std::int64_t>{index + 10}, "F1", 5, 0, "Times",
                                                         12.0);
        // The audited page is keyed 100 + index, apart from the index + 10 of the locator. The
        // references below must use this same key, or the runs of the page would not find their
        // order.
        structure_view::AuditedPage audited{100 + index, {}};
        auto bl = root.child(0);
        std::vector<std::shared_ptr<const PdfLine>> lines;
        std::int64_t glyph = 0, mcid = 0;
        for (std::size_t li = 0; li < pages[p].size(); ++li) {
            auto ll = bl.child(static_cast<std::int64_t>(li));
            const double y0 = 700 - 20.0 * static_cast<double>(li);
            std::u32string line_text;
            std::vector<std::shared_ptr<const PdfSpan>> spans;
            std::optional<BBox> line_box;
            for (std::size_t si = 0; si < pages[p][li].size(); ++si) {
                const TaggedSpan& s = pages[p][li][si];
                auto sl = ll.child(static_cast<std::int64_t>(si));
                const auto t = text::to_u32(s.text);
                std::vector<std::int64_t> ordinals;
                // Taken before the loop, which leaves `glyph` one past the last ordinal. After
                // three glyphs, "ab" gets ordinals 3 and 4 and the half-open run 3..5. Code points
                // are counted, not bytes.
                const std::int64_t start = glyph;
                for (std::size_t g = 0; g < t.size(); ++g) ordinals.push_back(glyph++);
                // Empty text has no glyphs and so gets no run, but its span still goes on the
                // line.
                if (!t.empty()) {
                    // Owned runs are the ones that take an MCID and a reference. `mcid` advances
                    // after both uses, so the run and its reference carry the same number.
                    if (s.paragraph > 0) {
                        audited.runs.push_back({mcid, start, glyph, s.paragraph, {}});
                        out.structure.references.push_back({100 + index, std::nullopt, mcid, order++});
                        paragraphs.insert(s.paragraph);
                        ++mcid;
                    } else if (s.paragraph < 0) {
                        audited.runs.push_back({std::nullopt, start, glyph, std::nullopt, {"artifact", "untagged"}});
                    } else {
                        audited.runs.push_back(
                            {std::nullopt, start, glyph, std::nullopt, {"missing_structure_owner", "untagged"}});
                    }
                }
                const BBox box(s.x0, y0, s.x1, y0 + 10);
                line_box = line_box ? _union({*line_box, box}) : box;
                // Offsets count from the start of the line and are read before this text is
                // appended: "ab" and "cd" get 0..2 and 2..4.
                const auto begin = static_cast<std::int64_t>(line_text.size());
                PdfSpan base(sl.identity("span"), sl, t, begin, begin + static_cast<std::int64_t>(t.size()), box,
                             Point(s.x0, y0 + 2), Matrix{1, 0, 0, 1, s.x0, y0 + 2}, std::string("Times"), 12.0,
                             ordinals, s.provenance);
                line_text += t;
                spans.push_back(std::make_shared<const PdfSpanV4>(std::move(base), font, 0));
            }
            lines.push_back(std::make_shared<const PdfLine>(ll.identity("line"), ll, static_cast<std::int64_t>(li),
                                                            line_box.value_or(BBox(0, y0, 100, y0 + 10)),
                                                            "horizontal", line_text, spans));
        }
        std::vector<BBox> boxes;
        for (const auto& line : lines) boxes.push_back(line->bbox);
        std::vector<std::shared_ptr<const PdfTextBlock>> blocks;
        // An empty page gets no block, which also keeps _union from being called without boxes.
        if (!lines.empty())
            blocks.push_back(std::make_shared<const PdfTextBlock>(bl.identity("block"), bl, 0, _union(boxes), lines));
        // White text has glyphs but is not extractable text: a page holding a single space is
        // classed "text" with the status "no_extractable_text".
        bool has_text = false;
        for (const auto& line : lines) has_text = has_text || !text::strip(line->text).empty();
        std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
        if (glyph) diagnostics.push_back(std::make_shared<const PdfDiagnostic>(Code::READING_ORDER_UNVERIFIED, root));
        built_pages.push_back(std::make_shared<const PdfPageV4>(
            root.identity("page"), root, index, BBox(0, 0, 600, 800), BBox(0, 0, 600, 800), BBox(0, 0, 600, 800), 0,
            blocks, std::vector<std::shared_ptr<const PdfImage>>{},
            PageProvenanceV4(glyph ? "text" : "no_text", glyph, 0, has_text ? "text_layer_only" : "no_extractable_text"),
            diagnostics));
        out.structure.pages.push_back(std::move(audited));
    }
    // The set drops repeats and runs in ascending order, so nodes follow the paragraph numbers and
    // not their first appearance: a page with paragraph 2 before 1 still lists 1 first.
    out.structure.nodes.assign(paragraphs.begin(), paragraphs.end());
    std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
    // Both flags stay true when there are no pages. `all_none` is asked first below, so such a
    // document is "no_extractable_text"; a mix of the two page states gives "partial".
    bool all_text = true, all_none = true;
    for (const auto& p : built_pages) {
        diagnostics.insert(diagnostics.end(), p->diagnostics.begin(), p->diagnostics.end());
        all_text = all_text && p->provenance.extraction_status == "text_layer_only";
        all_none = all_none && p->provenance.extraction_status == "no_extractable_text";
    }
    out.document = std::make_shared<const PdfDocumentIRV4>(PdfSource("tagged.pdf", 1234), std::move(built_pages),
                                                          "text_based", all_none ? "no_extractable_text" : all_text ? "text_layer_only" : "partial",
                                                          std::move(diagnostics));
    return out;
}

// One page on which every text is a line of its own, from x 72 and six
// points a byte wide, owned by no paragraph.
inline std::shared_ptr<const pdf::PdfDocumentIRV4> lines_page(const std::vector<std::string>& texts) {
    TaggedPage page;
    // "abcd" gets a box from 72 to 96. A character of several bytes widens its box by several
    // steps.
    for (const auto& text : texts) page.push_back({{text, 72, 72 + 6.0 * static_cast<double>(text.size()), 0}});
    return tagged_document({page}).document;
}

}  // namespace leafmill::testing
