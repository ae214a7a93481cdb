/*
 * Turns lists of strings into a PDF document and a matching geometry assessment, so that tests can
 * place lines exactly without parsing a real PDF. The pages and the document are built first; a
 * second walk over the finished document then reads back its block, line and span ids, because
 * each unit's source segment has to name them. One global line index ties the results together: it
 * numbers the units, links them and fills the ledger.
 */
#pragma once
// PDF scripts of one-span lines laid out like typeset pages: a unit per line,
// baselines 12 apart, lines 10 high, left edges at 72 unless a line starts
// with "(" (stage lines stand indented at 100).
#include "app/leafmill/pdf/recognition_units.h"
#include "app/leafmill/source_provenance.h"

#include <set>
#include <string>
#include <vector>

#include "tests/app/leafmill/pdf_fixture.h"

namespace continuation_fixture {

using namespace leafmill;

struct Script {
    PdfDocumentPtr document;
    pdf::GeometryAssessment geometry{"pdf-geometry-9", {}};
};

// `breaks`: global line indices whose unit names no following unit (the last
// line of every page never does).
inline Script script(const std::vector<std::vector<std::string>>& pages, const std::set<std::size_t>& breaks = {},
                     std::vector<std::shared_ptr<const pdf::PdfImage>> first_page_images = {}) {
    Script out;
    std::vector<std::shared_ptr<const pdf::PdfPageV4>> made;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        std::vector<std::vector<std::string>> block;
        for (const auto& l : pages[p]) block.push_back({l});
        made.push_back(leafmill::testing::make_page(static_cast<std::int64_t>(p), {block}, true,
                                                    p == 0 ? first_page_images : std::vector<std::shared_ptr<const pdf::PdfImage>>{}));
    }
    out.document = leafmill::testing::make_document(made);
    // Not reset between pages: with pages of three and two lines, the first line of the second
    // page is 3, and `breaks` counts the same way.
    std::int64_t index = 0;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const auto& page = *out.document->pages[p];
        const auto& block = *page.blocks[0];
        for (std::size_t j = 0; j < block.lines.size(); ++j) {
            const auto& line = *block.lines[j];
            // One segment can stand for the whole line because the line holds a single span; it
            // runs from 0 to the length of the text.
            auto segment = pdf_segment(*out.document, static_cast<std::int64_t>(p), block.id, line.id,
                                       line.spans[0]->id, 0, static_cast<std::int64_t>(line.text.size()));
            pdf::PdfRecognitionUnit u{index};
            u.page_index = static_cast<std::int64_t>(p);
            u.matching_text = line.text;
            u.mapping.push_back(pdf::ViewSlice{0, static_cast<std::int64_t>(line.text.size()), segment});
            u.source_slices.push_back(segment);
            u.original_enumeration = {{static_cast<std::int64_t>(p), static_cast<std::int64_t>(j), 0, 0}};
            // For j = 2 this gives 700 - 24 = 676, and a box from 674 to 684.
            u.baseline = 700.0 - 12.0 * static_cast<double>(j);
            const double x0 = !line.text.empty() && line.text[0] == U'(' ? 100.0 : 72.0;
            u.bbox = pdf::BBox(x0, u.baseline - 2, 300, u.baseline + 8);
            if (j + 1 < block.lines.size() && !breaks.count(static_cast<std::size_t>(index))) u.following = index + 1;
            out.geometry.units.push_back(u);
            out.geometry.ledger.push_back(pdf::SourceSlice{segment, u.original_enumeration[0], "matching", index});
            ++index;
        }
    }
    return out;
}

}  // namespace continuation_fixture
