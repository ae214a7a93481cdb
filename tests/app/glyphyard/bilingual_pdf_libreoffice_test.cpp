// A two-language scene written by LibreOffice, read by the PDF side, made
// into one unit per visual line, recognised, and taken in by the PDF
// bilingual intake with the PDF language router.
#include <gtest/gtest.h>

#include "app/leafmill/source_provenance.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/bilingual_pdf.h"
#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/roster.h"
#include "tests/app/glyphyard/parsed_document.h"
#include "tests/app/leafmill/pdf/libreoffice_convert.h"

namespace leafmill::v11 {
namespace {

using Strings = std::vector<std::string>;

// One unit per line of the document, each line's spans its slices, chained
// within a page.
pdf::GeometryAssessment line_units(const pdf::PdfDocumentIRV4& document) {
    // The geometry is built by hand so that a unit is exactly one visual line. It is filled in two
    // places, the units themselves and a ledger of the slices they use.
    pdf::GeometryAssessment geometry{"pdf-geometry-9", {}};
    // The index runs on across pages. With three lines on the first page, the second page starts
    // at unit 3, and a unit's index stays equal to its position in `geometry.units`.
    std::int64_t index = 0;
    for (std::size_t p = 0; p < document.pages.size(); ++p) {
        const auto& page = *document.pages[p];
        // The blocks of a page are flattened first, because a line has to know whether another one
        // follows it on the page, even when that one lies in the next block.
        std::vector<std::pair<const pdf::PdfTextBlock*, const pdf::PdfLine*>> lines;
        for (const auto& block : page.blocks)
            for (const auto& line : block->lines) lines.emplace_back(block.get(), line.get());
        for (std::size_t j = 0; j < lines.size(); ++j) {
            const auto& [block, line] = lines[j];
            pdf::PdfRecognitionUnit u{index};
            u.page_index = static_cast<std::int64_t>(p);
            u.matching_text = line->text;
            // The second number is the line's place in the flattened page, not within its block,
            // so two lines of one page never share an enumeration.
            u.original_enumeration = {{static_cast<std::int64_t>(p), static_cast<std::int64_t>(j), 0, 0}};
            for (const auto& span : line->spans) {
                // A span without text would give an empty slice, so it adds nothing to the mapping
                // or the ledger.
                if (span->text_start >= span->text_end) continue;
                auto segment = pdf_segment(document, static_cast<std::int64_t>(p), block->id, line->id, span->id,
                                           span->text_start, span->text_end);
                // The matching text is the line's text unchanged, so the span's offsets serve as
                // the view's offsets too. The same segment goes into the mapping, the source
                // slices and the ledger.
                u.mapping.push_back(pdf::ViewSlice{span->text_start, span->text_end, segment});
                u.source_slices.push_back(segment);
                geometry.ledger.push_back(pdf::SourceSlice{segment, u.original_enumeration[0], "matching", index});
            }
            u.bbox = line->bbox;
            // For a page of three lines with units 0, 1 and 2, this links 0 to 1 and 1 to 2. The
            // last line gets no link, so no chain crosses a page break.
            if (j + 1 < lines.size()) u.following = index + 1;
            geometry.units.push_back(u);
            ++index;
        }
    }
    return geometry;
}

TEST(BilingualPdfLibreOffice, OneFileScriptBecomesPerSideSpeechUnits) {
    const auto converted = testing::libreoffice_pdf_of(
        "HAMLET\nTo be, or not to be. 生存还是毁灭。\nOPHELIA\nGood my lord. 殿下。\nHAMLET\nGo.\nOPHELIA\nStay.\n");
    // An empty result means the conversion did not produce a PDF, and the test is then skipped,
    // not failed.
    if (converted.pdf.empty()) GTEST_SKIP() << converted.error;
    const PdfDocumentPtr document = glyphyard::testing::parsed_document(converted.pdf);
    PrepareOptions options{"tok"};
    options.geometry = line_units(*document);
    const auto source = prepare_source(document, ImportProfile{"pdf", Separate{}}, options);

    auto set = extract_candidates(source);
    std::vector<DraftCharacter> characters;
    std::vector<DraftDisposition> dispositions;
    // Each candidate is accepted as a character under its own label, so recognition depends on the
    // document and not on a hand-written cast.
    for (const auto& c : set->candidates) {
        characters.push_back({text::to_utf8(c.label_key), c.label_key, {}, c.id});
        dispositions.push_back({c.id, "character", text::to_utf8(c.label_key)});
    }
    const Recognition recognition = recognize(source, build_roster(source, set, characters, dispositions));

    PdfLanguageRouter router(recognition, "fr", "zh");
    PdfIntakeOptions routing;
    routing.route = router.route_function();
    routing.side_scripts = std::map<Side, std::string>{{"source", "alpha"}, {"target", "cjk"}};
    // The same label maps to a different character id on each side, which is how the expected
    // units tell Hamlet from 哈姆雷特.
    const auto intake = pdf_intake(source, recognition, {{U"HAMLET", "Hamlet"}, {U"OPHELIA", "Ophélie"}},
                                   {{U"HAMLET", "哈姆雷特"}, {U"OPHELIA", "奥菲莉亚"}}, routing);
    Strings units;
    for (const auto& u : intake->units) units.push_back(u.side + "|" + u.character_id + "|" + u.coarse.text);
    // Four speeches give six units, since the two mixed lines are each split into a source and a
    // target piece while "Go." and "Stay." exist on the source side alone.
    EXPECT_EQ(units, (Strings{"source|Hamlet|To be, or not to be.", "target|哈姆雷特|生存还是毁灭。",
                              "source|Ophélie|Good my lord.", "target|奥菲莉亚|殿下。", "source|Hamlet|Go.",
                              "source|Ophélie|Stay."}));
    // The same file as the target file of a pair: one piece per block.
    PdfIntakeOptions fixed;
    // With a fixed side no route is set, so a mixed line stays whole and the four speeches give
    // four units.
    fixed.fixed_side = "target";
    const auto paired = pdf_intake(source, recognition, {}, {{U"HAMLET", "哈姆雷特"}, {U"OPHELIA", "奥菲莉亚"}}, fixed);
    ASSERT_EQ(paired->units.size(), 4u);
    // Plain text writes no space before a wide-script character.
    EXPECT_EQ(paired->units[0].coarse.text, "To be, or not to be.生存还是毁灭。");
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a prefix test.
    EXPECT_EQ(paired->units[0].coarse.paragraph.rfind("target:", 0), 0u);
}

}  // namespace
}  // namespace leafmill::v11
