/*
 * Checks how a Word or PDF document becomes a prepared source: an ordered list of units with their
 * text, a view back into the document and facts for the rules, plus a context and an inventory.
 * The first tests build these records by hand and pin down what their constructors refuse. Later
 * ones prepare Word paragraphs, or take a PDF through line units, a structure view or a geometric
 * view. For a PDF the test supplies the finished layout analysis itself, so what is tested is its
 * conversion into units and the checks on it.
 */
#include "app/leafmill/v11/source.h"

#include "app/leafmill/v11/pdf_line_services.h"
#include "app/leafmill/v11/validation.h"

#include <gtest/gtest.h>

#include "tests/app/leafmill/pdf_fixture.h"

namespace leafmill::v11 {
namespace {

using pdf::BBox;
using Ranges = std::vector<SourceRange>;
using Ints = std::vector<std::int64_t>;

// Turns the outcome of a call into text, so that a table can hold accepted and refused cases side
// by side. Only std::invalid_argument is caught. Other types, such as std::logic_error or
// std::out_of_range, pass through, and the tests that expect those use EXPECT_THROW instead.
template <class F>
std::string message_of(F&& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no error)";
}

// The length is tested first because the next two conditions index into the token. Position 14
// holds the version digit, and position 19 the variant, which is one of 8, 9, a or b in a version
// 4 UUID. Upper-case hex digits are refused.
bool uuid_v4(const std::string& token) {
    if (token.size() != 36 || token[14] != '4' || std::string("89ab").find(token[19]) == std::string::npos) return false;
    for (std::size_t i = 0; i < token.size(); ++i) {
        // With 36 characters in groups of 8, 4, 4, 4 and 12, the dashes fall on these four
        // positions. A dash elsewhere fails just as a missing one does.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (token[i] == '-')) return false;
        if (!dash && std::string("0123456789abcdef").find(token[i]) == std::string::npos) return false;
    }
    return true;
}

// ---- records -------------------------------------------------------------------------

Unit bare(std::u32string text) { return Unit("u", std::move(text), 0, 0, UnitView("u", {}), RuleFacts{}); }

TEST(PreparedSourceRecordsTest, BlankFollowsWhiteSpaceOnly) {
    struct Case {
        std::u32string text;
        bool blank;
    };
    // The tab, the no-break space and the ideographic space have the Unicode White_Space property.
    // The zero width space U+200B and the byte order mark U+FEFF do not, so a unit that holds one
    // of them is not blank even though nothing is visible.
    const Case cases[] = {{U"", true}, {U"\t\u00a0\u3000", true}, {U"\u200b", false}, {U"\ufeff", false},
                          {U" \u2003a\n", false}};
    for (const auto& c : cases) EXPECT_EQ(bare(c.text).blank(), c.blank) << text::to_utf8(c.text);
    // The text is replaced after construction to show that blank() follows the current text and
    // does not keep an answer from the constructor.
    Unit changed = bare(U" ");
    changed.text = std::u32string(1, U'x');
    EXPECT_FALSE(changed.blank());
}

// A unit takes its ordinal from whichever part it has: the paragraph, the PDF line unit or the
// structure unit. A unit with none of them reports 0. Numbering exists for Word paragraphs alone
// in these cases, so both PDF kinds answer false.
TEST(PreparedSourceRecordsTest, NumberedAndOrdinalByKindOfUnit) {
    docx::IRParagraph paragraph{};
    paragraph.ordinal = 7;
    Unit word = bare(U"a");
    word.paragraph = std::make_shared<const docx::IRParagraph>(paragraph);
    EXPECT_FALSE(word.numbered());
    EXPECT_EQ(word.ordinal(), 7);
    // make_shared copied the paragraph above, so changing the local one does not reach the unit.
    // It has to be wrapped and assigned again for the numbering to be seen.
    paragraph.numbering = docx::IRNumberingRef{};
    word.paragraph = std::make_shared<const docx::IRParagraph>(paragraph);
    EXPECT_TRUE(word.numbered());

    Unit line = bare(U"a");
    // The two values differ so that the test can tell them apart: 4 is the unit's index, and
    // ordinal() must give the second field, 3.
    line.pdf = pdf::PdfRecognitionUnit{4, 3};
    EXPECT_EQ(line.ordinal(), 3);
    EXPECT_FALSE(line.numbered());
    Unit mapped = bare(U"a");
    mapped.structure = std::make_shared<const StructureUnit>(1, 2, std::vector<BBox>{BBox()}, Ints{0}, Ints{});
    EXPECT_EQ(mapped.ordinal(), 2);
    EXPECT_FALSE(mapped.numbered());
    EXPECT_EQ(bare(U"a").ordinal(), 0);
}

// Fills in just the arguments that the record tests vary. The document, context and inventory stay
// null, which is enough for the constructor's check of structure against route and for reading the
// style coverage.
PreparedSource source_with(bool structure, std::optional<std::string> route, StyleCoverage coverage = {}) {
    return PreparedSource(DocxDocumentPtr(), nullptr, nullptr, {}, ImportProfile{"docx", Separate{}}, std::nullopt,
                          nullptr, std::move(coverage), {}, {}, {}, std::nullopt, nullptr, structure,
                          std::move(route));
}

TEST(PreparedSourceRecordsTest, OnlyAMappedViewNamesItsRoute) {
    const std::string refused = "a mapped view names its route, and only a mapped view does";
    EXPECT_EQ(message_of([] { source_with(true, "structure"); }), "(no error)");
    EXPECT_EQ(message_of([] { source_with(true, "geometric"); }), "(no error)");
    EXPECT_EQ(message_of([] { source_with(false, std::nullopt); }), "(no error)");
    EXPECT_EQ(message_of([] { source_with(true, std::nullopt); }), refused);
    EXPECT_EQ(message_of([] { source_with(false, "geometric"); }), refused);
    PreparedSource word = source_with(false, std::nullopt);
    // Copies an unmapped source field by field and adds a route, which shows that the rule also
    // holds when a source is rebuilt from the parts of a valid one.
    EXPECT_EQ(message_of([&] {
                  PreparedSource(word.document, word.context, word.inventory, word.units, word.profile, word.geometry,
                                 word.validation_marker, word.coverage, word.competitors, word.uncertified_lines,
                                 word.withdrawn_units, word.nomination, word.mixed, word.structure, "geometric");
              }),
              refused);
    EXPECT_EQ(word.competitors, (pdf::RoleCompetitors{{}, {}}));
}

// The coverage is a list and may name a style twice. The lookup stops at the first entry of that
// name, so the decision for unit 9 in the second bold entry is not merged in. The comparison
// respects case, and an unlisted style gives an empty map just as a listed style without decisions
// does.
TEST(PreparedSourceRecordsTest, StyleDecisionsOfTheFirstEntryNamedExactly) {
    PreparedSource source = source_with(false, std::nullopt,
                                        {{"bold", {{0, "match"}, {2, "no_match"}}}, {"italic", {}}, {"bold", {{9, "match"}}}});
    EXPECT_EQ(source.style_decisions("bold"), (std::map<std::int64_t, std::string>{{0, "match"}, {2, "no_match"}}));
    EXPECT_TRUE(source.style_decisions("italic").empty());
    EXPECT_TRUE(source.style_decisions("underline").empty());
    EXPECT_TRUE(source.style_decisions("Bold").empty());
}

docx::IRParagraph paragraph(std::string id, std::int64_t ordinal, std::string text,
                            std::optional<std::string> style = std::nullopt) {
    docx::IRParagraph p{};
    p.id = std::move(id);
    p.ordinal = ordinal;
    p.text = std::move(text);
    if (style) p.paragraph_style = docx::IRStyleRef{*style};
    return p;
}

DocxDocumentPtr word_document(std::vector<docx::IRParagraph> blocks, std::string ir_version = "0") {
    docx::DocumentIR document{docx::IRSource{"play.docx", 10}, std::move(blocks), {}};
    document.ir_version = std::move(ir_version);
    return std::make_shared<const docx::DocumentIR>(std::move(document));
}

// Style A is used by two paragraphs but listed once, and the paragraph without a style adds
// nothing. A PDF has no paragraph styles, so its context carries the format alone.
TEST(PreparedSourceRecordsTest, ValidationContextOfEachDocumentKind) {
    auto styled = word_document({paragraph("a", 0, "x", "A"), paragraph("b", 1, "x", "B"), paragraph("c", 2, "x", "A"),
                                 paragraph("d", 3, "x")});
    EXPECT_EQ(validation_context(styled), (ValidationContext{"docx", {"A", "B"}}));
    EXPECT_EQ(validation_context(word_document({paragraph("a", 0, "x")})), (ValidationContext{"docx", {}}));
    EXPECT_EQ(validation_context(PdfDocumentPtr(testing::sample_document())), (ValidationContext{"pdf", {}}));
}

TEST(StructureUnitTest, ChecksRunInOrder) {
    // Gives n default rectangles. The tests care about how many rows a unit has, not where they
    // lie.
    auto rows = [](std::size_t n) { return std::vector<BBox>(n, BBox()); };
    struct Case {
        const char* name;
        std::function<void()> build;
        const char* message;
    };
    // A range from 10 to 12 has three indexes and so needs three rows and three starts. A last
    // index one below the first, as in 5 and 4, is an empty range and fits zero rows. Row pages
    // must begin at the unit's own page, have one entry per row and not go back: for page 3 with
    // three rows, 3 3 4 is accepted, while 3 4 3 and 3 3 are not. Starts must begin at 0 and
    // strictly rise, but may be left out when there is no last index.
    const Case cases[] = {
        {"layout unit", [&] { StructureUnit(std::nullopt, 0, {}, {0}, {}); }, "(no error)"},
        {"layout with last index", [&] { StructureUnit(std::nullopt, 0, {}, {0}, {}, {}, 3); },
         "a layout unit has no index range and no rows"},
        {"layout with a row", [&] { StructureUnit(std::nullopt, 0, rows(1), {0}, {}); },
         "a layout unit has no index range and no rows"},
        {"G unit", [&] { StructureUnit(10, 0, rows(3), {0, 2, 4}, {}, {}, 12); }, "(no error)"},
        {"G unit short of starts", [&] { StructureUnit(10, 0, rows(3), {0, 2}, {}, {}, 12); },
         "a G unit has one index and one rectangle per row"},
        {"empty G unit", [&] { StructureUnit(5, 0, {}, {}, {}, {}, 4); }, "(no error)"},
        {"pages move forward", [&] { StructureUnit(1, 3, rows(3), {0, 1, 2}, {}, {}, std::nullopt, {3, 3, 4}); },
         "(no error)"},
        {"pages move back", [&] { StructureUnit(1, 3, rows(3), {0, 1, 2}, {}, {}, std::nullopt, {3, 4, 3}); },
         "row pages do not follow the unit's rows"},
        {"pages start elsewhere", [&] { StructureUnit(1, 3, rows(3), {0, 1, 2}, {}, {}, std::nullopt, {4, 4, 4}); },
         "row pages do not follow the unit's rows"},
        {"too few pages", [&] { StructureUnit(1, 3, rows(3), {0, 1, 2}, {}, {}, std::nullopt, {3, 3}); },
         "row pages do not follow the unit's rows"},
        {"slice pages", [&] { StructureUnit(1, 0, rows(1), {0}, {}, {{"b", "s"}, {"b", "t"}, {"b", "u"}}, std::nullopt, {}, {0, 0}); },
         "slice pages do not follow the unit's slices"},
        {"starts rise", [&] { StructureUnit(1, 0, rows(3), {0, 5, 9}, {}); }, "(no error)"},
        {"starts repeat", [&] { StructureUnit(1, 0, rows(3), {0, 5, 5}, {}); }, "row starts do not begin at 0 and increase"},
        {"starts after 0", [&] { StructureUnit(1, 0, rows(2), {1, 5}, {}); }, "row starts do not begin at 0 and increase"},
        {"no starts", [&] { StructureUnit(1, 0, rows(2), {}, {}); }, "(no error)"},
        {"earlier check wins",
         [&] { StructureUnit(1, 3, rows(3), {0, 0, 0}, {}, {{"b", "s"}}, std::nullopt, {4, 4, 4}, {0, 0}); },
         "row pages do not follow the unit's rows"},
    };
    // The last case breaks three rules at once, with repeated starts, row pages on page 4 and too
    // many slice pages. Just the first failing check is reported, so moving the checks in the
    // constructor would change this message.
    for (const auto& c : cases) EXPECT_EQ(message_of(c.build), c.message) << c.name;
}

// With a last index the unit stands for each index of its range, so 10 and 12 give three. Without
// one it stands for its single index, whatever its number of rows.
TEST(StructureUnitTest, IndexesAndPages) {
    StructureUnit g(10, 0, std::vector<BBox>(3), {0, 2, 4}, {}, {}, 12, {0, 0, 1});
    EXPECT_EQ(g.indexes(), (Ints{10, 11, 12}));
    EXPECT_EQ(g.row_page(2), 1);
    EXPECT_TRUE(StructureUnit(5, 0, {}, {}, {}, {}, 4).indexes().empty());
    StructureUnit single(7, 4, std::vector<BBox>(3), {0, 1, 2}, {}, {{"b", "s"}, {"b", "t"}});
    EXPECT_EQ(single.indexes(), (Ints{7}));
    // No row or slice pages were given here, so both lookups fall back to the unit's own page, 4.
    // The unit above lists its row pages, and its third row gives 1.
    EXPECT_EQ(single.row_page(2), 4);
    EXPECT_EQ(single.slice_page(1), 4);
    // A layout unit has no index to report, so asking for one is an error of the calling code and
    // not an empty answer.
    EXPECT_THROW(StructureUnit(std::nullopt, 0, {}, {0}, {}).indexes(), std::logic_error);
}

// ---- Word sources -----------------------------------------------------------------------

docx::IRRun run(std::int64_t start, std::int64_t end, std::optional<bool> bold, std::optional<bool> italic) {
    // The range is half open and counts within the paragraph's text. An empty optional means that
    // the run does not say whether it is bold or italic, which must stay distinct from false.
    docx::IRRun r{};
    r.text_start = start;
    r.text_end = end;
    r.effective_bold = bold;
    r.effective_italic = italic;
    return r;
}

const ImportProfile WORD_PROFILE{"docx", Separate{}};

TEST(WordPreparationTest, OneUnitPerParagraphWithFactsViewAndInventory) {
    auto overlapping = paragraph("p1", 0, "ABCDE", "Speech");
    // Position 2 belongs to both runs. The later run replaces the whole state there and does not
    // merge with the earlier one, so positions 0 and 1 are bold while 2 to 4 are italic with bold
    // set to false.
    overlapping.runs = {run(0, 3, true, std::nullopt), run(2, 5, false, true)};
    auto gapped = paragraph("p2", 1, "abcde");
    // Position 2 lies between the runs. It still gets an entry, with nothing set, so that the
    // formatting stays aligned with the text, one state per character.
    gapped.runs = {run(0, 2, true, true), run(3, 5, true, true)};
    auto blank = paragraph("p3", 2, "");
    auto cell = paragraph("p4", 3, "c\u00e9ll");
    cell.table_context = docx::IRTableContext{{docx::IRTableCoordinate{0, 0, 0, {}}}, 0};
    auto after = paragraph("p5", 4, "after");
    auto document = word_document({overlapping, gapped, blank, cell, after});

    auto source = prepare_source(document, WORD_PROFILE, PrepareOptions{"tok"});
    ASSERT_EQ(source->units.size(), 5u);
    const Unit& first = source->units[0];
    EXPECT_EQ(first.facts.paragraph_style_id, "Speech");
    const FormatState bold{true, std::nullopt, std::nullopt}, italic{false, true, std::nullopt}, none{};
    EXPECT_EQ(first.facts.formatting, (std::vector<FormatState>{bold, bold, italic, italic, italic}));
    const FormatState both{true, true, std::nullopt};
    EXPECT_EQ(source->units[1].facts.formatting, (std::vector<FormatState>{both, both, none, both, both}));
    EXPECT_EQ(source->units[1].facts.paragraph_style_id, std::nullopt);
    EXPECT_EQ(first.view, UnitView("p1", {{"p1", 0, 5}}));
    // The unit points into the document's own block list and holds no copy, which is why the
    // addresses are equal.
    EXPECT_EQ(first.paragraph.get(), &document->blocks[0]);
    EXPECT_EQ(source->units[3].view, UnitView("p4", {{"p4", 0, 4}}));  // code points, not bytes

    // A blank paragraph is kept as a unit so that the order matches the document. It has no
    // formatting entries, its slice runs from 0 to 0, and its inventory entry still has one span.
    const Unit& empty = source->units[2];
    EXPECT_TRUE(empty.blank());
    EXPECT_TRUE(empty.facts.formatting.empty());
    EXPECT_EQ(empty.view, UnitView("p3", {{"p3", 0, 0}}));
    EXPECT_EQ(source->inventory->sources[2], SourceText("p3", {SourceSpan(U"")}));
    EXPECT_EQ(source->inventory->source_format, "docx");

    Ints sequences, orders;
    for (const auto& u : source->units) {
        sequences.push_back(u.sequence);
        orders.push_back(u.order);
        EXPECT_FALSE(u.excluded);
    }
    // The sequence changes where the text enters the table cell and again where it leaves it,
    // which gives 1 for the cell and 2 for the paragraph after it. The blank paragraph does not
    // break the sequence, and order goes on counting through all five.
    EXPECT_EQ(sequences, (Ints{0, 0, 0, 1, 2}));
    EXPECT_EQ(orders, (Ints{0, 1, 2, 3, 4}));

    // Leaving tables out marks the cell as excluded but does not remove it. Sequences and
    // inventory must stay the same, so that switching the option does not renumber units or change
    // the recorded text.
    auto excluded = prepare_source(document, WORD_PROFILE, PrepareOptions{"tok", false});
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(excluded->units[i].excluded, i == 3);
        EXPECT_EQ(excluded->units[i].sequence, sequences[i]);
    }
    EXPECT_EQ(*excluded->inventory, *source->inventory);

    // The context is compared in full because ids are derived from its tokens, so a change in one
    // field changes those ids. A Word source has no geometry policy.
    EXPECT_EQ(*source->context, (SourceContext{leafmill::SourceFormat::docx, "tok", "zyl-ooxml", "0.2.1",
                                               "docx-neutral-v0-effective-format-1", "docx-recognition-v11",
                                               std::nullopt}));
    EXPECT_FALSE(source->structure);
    EXPECT_TRUE(source->coverage.empty());
    EXPECT_EQ(source->validation_marker, nullptr);
}

TEST(WordPreparationTest, TokensAndIgnoredPdfOptions) {
    auto document = word_document({paragraph("p", 0, "x")});
    auto a = prepare_source(document, WORD_PROFILE);
    auto b = prepare_source(document, WORD_PROFILE, PrepareOptions{""});
    EXPECT_TRUE(uuid_v4(a->context->source_token)) << a->context->source_token;
    EXPECT_TRUE(uuid_v4(b->context->source_token)) << b->context->source_token;
    // Preparing the same document twice without a token of its own gives two different ones, so
    // ids derived from the context are not shared between the two sources. A caller that needs
    // stable ids must pass a token.
    EXPECT_NE(a->context->source_token, b->context->source_token);
    // A token made of spaces is kept as it is and not trimmed. The geometry and the generation
    // apply to PDFs, and a Word source must drop them without an error, leaving neither in the
    // source nor in its policy.
    PrepareOptions blanks{"  "};
    blanks.geometry = pdf::GeometryAssessment{"pdf-geometry-9", {}};
    blanks.generation = "gen";
    auto c = prepare_source(document, WORD_PROFILE, blanks);
    EXPECT_EQ(c->context->source_token, "  ");
    EXPECT_EQ(c->context->geometry_policy, std::nullopt);
    EXPECT_EQ(c->geometry, std::nullopt);
}

TEST(WordPreparationTest, ProfileIsCheckedBeforeTheGeneration) {
    const std::string refused = "source profile is not canonical or source-compatible";
    auto current = word_document({paragraph("p", 0, "x")});
    auto later = word_document({paragraph("p", 0, "x")}, "1");
    // Accepted by validation but rebuilt with its delimiter classes in the canonical order.
    std::vector<std::string> reversed(DELIMITER_ORDER.rbegin(), DELIMITER_ORDER.rend());
    ImportProfile reordered{"docx", Separate{}, {Rule{Delimiter{reversed, {}}}}};
    // Shows first that validation accepts the reordered profile. The refusal on the next line can
    // then come only from its not being in the canonical form, since preparation compares it with
    // the rebuilt one and does not repair it.
    ASSERT_TRUE(validate_profile(to_dict(reordered), validation_context(current)).profile.has_value());
    EXPECT_EQ(message_of([&] { prepare_source(current, reordered); }), refused);
    EXPECT_EQ(message_of([&] { prepare_source(current, ImportProfile{"pdf", Separate{}}); }), refused);
    // Both the profile and the document generation are wrong here, and the profile is reported.
    // With a fitting profile the same document is refused for its generation.
    EXPECT_EQ(message_of([&] { prepare_source(later, ImportProfile{"pdf", Separate{}}); }), refused);
    EXPECT_EQ(message_of([&] { prepare_source(later, WORD_PROFILE); }), "unsupported DOCX source generation");
}

// ---- PDF documents ---------------------------------------------------------------------

// A page whose spans are native text, or layout separators when their text
// starts with "~" (the marker is dropped). Such pages do not pass the model
// validation, so tests that use them hold a marker that already vouches for
// the document.
std::shared_ptr<const pdf::PdfPageV4> page_of(std::int64_t index,
                                              const std::vector<std::vector<std::vector<std::string>>>& blocks) {
    using namespace pdf;
    // Starts from the fixture's page and rebuilds it from the inside out, since spans, lines,
    // blocks and pages are held as const objects. Ids, locators and boxes are carried over, so the
    // id helpers below still find the parts.
    auto page = testing::make_page(index, blocks);
    std::vector<std::shared_ptr<const PdfTextBlock>> out_blocks;
    for (const auto& block : page->blocks) {
        std::vector<std::shared_ptr<const PdfLine>> lines;
        for (const auto& line : block->lines) {
            std::vector<std::shared_ptr<const PdfSpan>> spans;
            std::u32string text;
            std::int64_t offset = 0;
            for (const auto& span : line->spans) {
                // The cast is unchecked and relies on make_page creating PdfSpanV4 objects. The
                // source font is read from that type and passed on to the rebuilt span.
                const auto& v4 = static_cast<const PdfSpanV4&>(*span);
                std::u32string t = span->text;
                std::string provenance = "native_text";
                if (!t.empty() && t[0] == U'~') {
                    t.erase(0, 1);
                    provenance = "layout_separator";
                }
                // Offsets are counted again because dropping the marker shortens the text. A line
                // made of a space, a marked double line break and a space becomes four characters
                // long, with spans at 0 to 1, 1 to 3 and 3 to 4.
                PdfSpan base(span->id, span->source_locator, t, offset, offset + static_cast<std::int64_t>(t.size()),
                             span->bbox, span->origin, span->matrix, span->font_name, span->font_size,
                             span->glyph_ordinals, provenance);
                offset += static_cast<std::int64_t>(t.size());
                text += t;
                spans.push_back(std::make_shared<const PdfSpanV4>(std::move(base), v4.source_font, 0));
            }
            lines.push_back(std::make_shared<const PdfLine>(line->id, line->source_locator, line->ordinal, line->bbox,
                                                            line->writing_mode, text, spans));
        }
        out_blocks.push_back(std::make_shared<const PdfTextBlock>(block->id, block->source_locator, block->ordinal,
                                                                  block->bbox, lines));
    }
    return std::make_shared<const PdfPageV4>(page->id, page->source_locator, page->ordinal, page->media_box,
                                             page->crop_box, page->bbox, page->rotation, out_blocks, page->images,
                                             page->provenance, page->diagnostics);
}

std::string line_id(int page, int block, int line) {
    return "pdf:line:" + std::to_string(page) + ":" + std::to_string(block) + "." + std::to_string(line);
}
std::string block_id(int page, int block) { return "pdf:block:" + std::to_string(page) + ":" + std::to_string(block); }
std::string span_id(int page, int block, int line, int span) {
    return "pdf:span:" + std::to_string(page) + ":" + std::to_string(block) + "." + std::to_string(line) + "." +
           std::to_string(span);
}

const ImportProfile PDF_PROFILE{"pdf", Separate{}};

// ---- PDF line units -------------------------------------------------------------------

// No geometry assessment is registered while a test runs: every test passes its own.
struct FakeServices {
    // Registering returns the services that were in place before. They are kept and put back by
    // the destructor, so they are restored even when a failed ASSERT leaves the test early.
    // Declare this object before the first preparation in a test.
    PdfLineServices saved = register_pdf_line_services(PdfLineServices{nullptr});
    ~FakeServices() { register_pdf_line_services(saved); }
};

class PdfLinePreparationTest : public ::testing::Test {
protected:
    // Page 0: L0 "Exit." / L1 "HAMLET: " + "Hi" / L2 "Alone" in block 0; L3 "Bye" in block 1.
    // L0 and L3 are set in a known italic font, L1 in a known bold one, L2 in
    // a font of unknown style.
    PdfDocumentPtr document = testing::make_document({styled_page()});

    static std::shared_ptr<const pdf::PdfPageV4> styled_page() {
        using namespace pdf;
        auto page = testing::make_page(0, {{{"Exit."}, {"HAMLET: ", "Hi"}, {"Alone"}}, {{"Bye"}}});
        // Builds a font with stated style evidence. The object number also forms the resource
        // name, so the two fonts, 6 and 7, stay distinct.
        auto font = [](std::int64_t object, bool bold, bool italic) {
            return std::make_shared<const FontResource>(std::vector<std::int64_t>{10}, "F" + std::to_string(object),
                                                        object, 0, "Times", 12.0,
                                                        std::make_shared<const FontStyleEvidence>(bold, italic, "standard14"));
        };
        auto italic = font(6, false, true), bold = font(7, true, false);
        std::vector<std::shared_ptr<const PdfTextBlock>> blocks;
        for (const auto& block : page->blocks) {
            std::vector<std::shared_ptr<const PdfLine>> lines;
            for (const auto& line : block->lines) {
                std::vector<std::shared_ptr<const PdfSpan>> spans;
                for (const auto& span : line->spans) {
                    const auto& v4 = static_cast<const PdfSpanV4&>(*span);
                    std::u32string t = line->text;
                    // Spans of this line are reused as the fixture made them, without a font of
                    // known style. This is what later gives indeterminate rather than no_match.
                    if (t == U"Alone") {
                        spans.push_back(span);
                        continue;
                    }
                    auto chosen = t.rfind(U"HAMLET", 0) == 0 ? bold : italic;
                    // Copies the basic part of the span and attaches the chosen font, together
                    // with the mark that both its bold and its italic evidence may be used. The
                    // text and offsets do not change, so the segments below still fit.
                    spans.push_back(std::make_shared<const PdfSpanV4>(static_cast<const PdfSpan&>(v4), chosen, 0,
                                                                      font_style_usability(true, true)));
                }
                lines.push_back(std::make_shared<const PdfLine>(line->id, line->source_locator, line->ordinal,
                                                                line->bbox, line->writing_mode, line->text, spans));
            }
            blocks.push_back(std::make_shared<const PdfTextBlock>(block->id, block->source_locator, block->ordinal,
                                                                  block->bbox, lines));
        }
        return std::make_shared<const PdfPageV4>(page->id, page->source_locator, page->ordinal, page->media_box,
                                                 page->crop_box, page->bbox, page->rotation, blocks, page->images,
                                                 page->provenance, page->diagnostics);
    }

    // The range counts within the line, not within the span. In the line "HAMLET: Hi" the second
    // span is therefore addressed as 8 to 10.
    PdfSourceSegment segment(int block, int line, int span, std::int64_t start, std::int64_t end) const {
        return pdf_segment(*document, 0, block_id(0, block), line_id(0, block, line), span_id(0, block, line, span),
                           start, end);
    }

    // Joins the pieces into one matching text and maps each part of it back to its source. Offsets
    // count code points, so each piece is converted from UTF-8 before it is measured: "HAMLET: "
    // and "Hi" map to 0 to 8 and 8 to 10. following is the index of the next unit in the same
    // chain, or empty at the end of one.
    pdf::PdfRecognitionUnit unit(std::int64_t index, std::vector<PdfSourceSegment> pieces,
                                 std::optional<std::int64_t> following) const {
        pdf::PdfRecognitionUnit u{index};
        std::int64_t offset = 0;
        for (auto& piece : pieces) {
            auto text = text::to_u32(piece.text);
            u.matching_text += text;
            std::int64_t end = offset + static_cast<std::int64_t>(text.size());
            u.mapping.push_back(pdf::ViewSlice{offset, end, piece});
            u.source_slices.push_back(piece);
            offset = end;
        }
        u.following = following;
        return u;
    }

    // Units 0, 1 and 2 form a chain and unit 3 stands alone. With withdraw_second, unit 1 covers 8
    // of the 10 characters of its line. A line that is covered in part cannot be certified, so the
    // preparation withdraws that unit.
    pdf::GeometryAssessment chain(bool withdraw_second) const {
        auto second = withdraw_second ? std::vector<PdfSourceSegment>{segment(0, 1, 0, 0, 8)}
                                      : std::vector<PdfSourceSegment>{segment(0, 1, 0, 0, 8), segment(0, 1, 1, 8, 10)};
        return pdf::GeometryAssessment{"pdf-geometry-9",
                                       {unit(0, {segment(0, 0, 0, 0, 5)}, 1), unit(1, second, 2),
                                        unit(2, {segment(0, 2, 0, 0, 5)}, std::nullopt),
                                        unit(3, {segment(1, 0, 0, 0, 3)}, std::nullopt)}};
    }
};

// The form validation rebuilds, so that the preparation accepts it.
ImportProfile canonical(const ImportProfile& profile) {
    // The profile is validated in its dictionary form, and the rebuilt result is what gets used.
    // If validation fails, the failure is recorded and the profile is returned unchanged, so that
    // the test can go on to show its other results.
    auto result = validate_profile(to_dict(profile), ValidationContext{"pdf"});
    EXPECT_TRUE(result.profile.has_value()) << to_dict(profile).dump();
    return result.profile.value_or(profile);
}

Ints sequences_of(const PreparedSource& source) {
    Ints out;
    for (const auto& u : source.units) out.push_back(u.sequence);
    return out;
}

TEST_F(PdfLinePreparationTest, ChainsGiveSequencesAndWithdrawnUnitsBreakThem) {
    FakeServices services;
    PrepareOptions options{"tok"};
    options.geometry = chain(false);
    auto source = prepare_source(document, PDF_PROFILE, options);
    // The chain of units 0 to 2 shares sequence 0, and unit 3 starts the next.
    EXPECT_EQ(sequences_of(*source), (Ints{0, 0, 0, 1}));
    // The view keeps one slice per source piece, even though the two are adjacent in the same
    // line, so that each can still be traced to its own span.
    EXPECT_EQ(source->units[1].view, UnitView("1", {{line_id(0, 0, 1), 0, 8}, {line_id(0, 0, 1), 8, 10}}));
    EXPECT_EQ(source->units[1].text, U"HAMLET: Hi");
    EXPECT_EQ(source->units[1].order, 1);
    EXPECT_EQ(source->units[1].pdf->index, 1);
    // Both styles are listed even when the profile has no style rule, each without decisions. The
    // style fact is present as well, with nothing set.
    EXPECT_EQ(source->coverage, (StyleCoverage{{"bold", {}}, {"italic", {}}}));
    EXPECT_EQ(source->units[0].facts, (RuleFacts{std::nullopt, {}, FormatState{}}));
    EXPECT_EQ(source->competitors, pdf::RoleCompetitors{});
    EXPECT_EQ(source->context->geometry_policy, "pdf-geometry-9+pdf-presentation-v1");
    EXPECT_EQ(source->context->recognition_semantics, "pdf-recognition-v11");
    EXPECT_EQ(source->inventory->sources.size(), 4u);
    ASSERT_NE(source->validation_marker, nullptr);
    // Asking for the document's marker again returns the same object, so the result of a
    // validation is shared by the sources prepared from that document.
    EXPECT_EQ(source->validation_marker, retain_pdf_source(document));

    options.geometry = chain(true);
    options.generation = "merge-7";
    auto withdrawn = prepare_source(document, PDF_PROFILE, options);
    // Units 0, 2 and 3 remain. Unit 1 linked 0 to 2, and with it gone the chain falls into two, so
    // each remaining unit gets its own sequence. The line of the withdrawn unit is reported as
    // uncertified.
    EXPECT_EQ(sequences_of(*withdrawn), (Ints{0, 1, 2}));
    EXPECT_EQ(withdrawn->withdrawn_units, (std::vector<std::string>{"1"}));
    EXPECT_EQ(withdrawn->uncertified_lines, (std::vector<std::string>{line_id(0, 0, 1)}));
    EXPECT_EQ(withdrawn->context->geometry_policy, "pdf-geometry-9+merge-7+pdf-presentation-v1");
    // Both sources keep the one marker of their document.
    EXPECT_EQ(withdrawn->validation_marker, source->validation_marker);
}

TEST_F(PdfLinePreparationTest, StyleRulesGiveCoverageStatesAndCompetitorTargets) {
    FakeServices services;
    ImportProfile italic = canonical(ImportProfile{"pdf", Separate{}, {Rule{StyleRule{"italic"}}}, {},
                                                   {Rule{Prefix{{"SFX"}, "COLON"}}}});
    PrepareOptions options{"tok"};
    options.geometry = chain(true);  // unit 1 is withdrawn
    auto source = prepare_source(document, italic, options);
    // Decisions are keyed by the unit's index in the assessment and include the withdrawn unit 1,
    // which is set in a font known not to be italic. The list of units is shorter, so units[1]
    // below is the unit with index 2.
    EXPECT_EQ(source->coverage, (StyleCoverage{{"bold", {}},
                                               {"italic", {{0, "match"}, {1, "no_match"}, {2, "indeterminate"},
                                                           {3, "match"}}}}));
    // The profile asks about italic alone, so bold stays unset even though the font's evidence
    // covers it.
    EXPECT_EQ(source->units[0].facts.pdf_style, (FormatState{std::nullopt, true, std::nullopt}));
    EXPECT_EQ(source->units[1].facts.pdf_style, (FormatState{}));  // unit 2: unknown style
    // The competitors are collected over all units, with the matching units as targets.
    auto cue = [&](const std::u32string& text) { return rule_matches(italic.cue.at(0), text); };
    // The targets are the indexes of the two units that match italic, 0 and 3. The expected value
    // is computed from the full assessment, not from the units that were kept.
    EXPECT_EQ(source->competitors, pdf::collect_role_competitors(options.geometry->units, std::set<std::int64_t>{0, 3}, cue));

    // A withdrawn unit whose whole text is bold is still covered and a target.
    ImportProfile bold = canonical(ImportProfile{"pdf", Separate{}, {Rule{StyleRule{"bold"}}}});
    auto bolded = prepare_source(document, bold, options);
    EXPECT_EQ(bolded->style_decisions("bold"),
              (std::map<std::int64_t, std::string>{{0, "no_match"}, {1, "match"}, {2, "indeterminate"}, {3, "no_match"}}));
    EXPECT_EQ(bolded->units[0].facts.pdf_style, (FormatState{false, std::nullopt, std::nullopt}));
}

TEST_F(PdfLinePreparationTest, EveryUnitWithdrawnLeavesEveryLineUncertified) {
    FakeServices services;
    PrepareOptions options{"tok"};
    options.include_tables = false;  // no meaning for a PDF
    // The one unit covers 4 of the 5 characters of "Exit." and is withdrawn. The other three lines
    // belong to no unit at all, and they are reported in the same list, in document order.
    pdf::GeometryAssessment partial{"pdf-geometry-9", {unit(0, {segment(0, 0, 0, 0, 4)}, std::nullopt)}};
    options.geometry = partial;
    auto source = prepare_source(document, PDF_PROFILE, options);
    EXPECT_TRUE(source->units.empty());
    EXPECT_EQ(source->withdrawn_units, (std::vector<std::string>{"0"}));
    EXPECT_EQ(source->uncertified_lines,
              (std::vector<std::string>{line_id(0, 0, 0), line_id(0, 0, 1), line_id(0, 0, 2), line_id(0, 1, 0)}));
}

TEST_F(PdfLinePreparationTest, RefusesBadRangesAndMissingAssessment) {
    FakeServices services;
    PrepareOptions options{"tok"};
    auto broken = chain(false);
    // A broken range is refused with an error, unlike a line that is merely covered in part, whose
    // unit is withdrawn while the preparation goes on.
    broken.units[3].mapping[0].source.text_end = 0;  // an empty slice
    options.geometry = broken;
    EXPECT_EQ(message_of([&] { prepare_source(document, PDF_PROFILE, options); }), "unit source range is invalid");
    // With no assessment passed in and none registered, the preparation has no way to get units
    // and raises std::logic_error. The next call has the same gap but also a Word profile, and the
    // profile error shows that the profile is checked before the geometry is needed.
    options.geometry.reset();
    EXPECT_THROW(prepare_source(document, PDF_PROFILE, options), std::logic_error);
    EXPECT_EQ(message_of([&] { prepare_source(document, WORD_PROFILE, options); }),
              "source profile is not canonical or source-compatible");
}

// ---- mapped views ------------------------------------------------------------------------

pdf::Slice slice(int block, int line, int span, std::int64_t start, std::int64_t end) {
    return pdf::Slice{line_id(0, block, line), start, end, block_id(0, block), span_id(0, block, line, span)};
}

class MappedViewTest : public ::testing::Test {
protected:
    // Block 0: L0 "Enter HAMLET" ("Enter ", "HAMLET"), L1 "Speak" ; block 1: L2 " " + "~\n\n" + " ", L3 "12".
    PdfDocumentPtr document = testing::make_document(
        {page_of(0, {{{"Enter ", "HAMLET"}, {"Speak"}}, {{" ", "~\n\n", " "}, {"12"}}})});
    std::shared_ptr<PdfSourceValidation> marker = retain_pdf_source(document);

    // The marker must be set before a test prepares a source, as preparation would otherwise
    // validate the hand-made page. It works through the document, since each preparation finds the
    // same marker again.
    MappedViewTest() { marker->set_state(true); }

    // Builds a unit on page 0 with one default rectangle per row. row_starts is copied and not
    // moved, because the argument after it still reads its size.
    pdf::ViewUnit view_unit(std::int64_t position, std::vector<pdf::Slice> slices, std::u32string text,
                            Ints row_starts, std::vector<pdf::Boundary> boundaries = {}) const {
        return pdf::ViewUnit{position, 0, 0, std::move(text), std::move(slices), {}, row_starts,
                             std::vector<BBox>(row_starts.size()), std::move(boundaries)};
    }
};

TEST_F(MappedViewTest, StructureRouteUnitsWhitespaceLinesAndContext) {
    pdf::Boundary hard{6, "hard", "source_whitespace", {}, {}};
    pdf::Boundary soft{12, "soft", "source_whitespace", {}, {}};
    // The view's position 0 joins two spans of one line into two rows, starting at 0 and 6. The
    // last argument names the line that holds white space alone, which belongs to no unit of the
    // view but must still be accounted for.
    pdf::StructureView view{{view_unit(0, {slice(0, 0, 0, 0, 6), slice(0, 0, 1, 6, 12)}, U"Enter HAMLET", {0, 6}, {hard}),
                             view_unit(1, {slice(0, 1, 0, 0, 5)}, U"Speak", {0}, {}),
                             view_unit(2, {slice(1, 1, 0, 0, 2)}, U"12", {0}, {soft})},
                            {line_id(0, 1, 0)}};
    StructureOptions options{"tok", {line_id(0, 0, 0), line_id(0, 1, 1)}};
    // The set of unresolved units holds positions in the view, while the next argument, 5, shifts
    // the indexes. Position 1 therefore marks the unit whose id is 6.
    auto source = prepare_structure_source(document, PDF_PROFILE, view, {1, 8}, 5, options);
    ASSERT_EQ(source->units.size(), 4u);
    std::vector<std::string> ids;
    for (const auto& u : source->units) ids.push_back(u.id);
    // Units of the view come first and are numbered from 5. White-space lines follow with ids of
    // their own, w0 and up, while their order goes on from the last unit, which gives 8. Each unit
    // has its own sequence on this route.
    EXPECT_EQ(ids, (std::vector<std::string>{"5", "6", "7", "w0"}));
    EXPECT_EQ(sequences_of(*source), (Ints{0, 1, 2, 3}));
    EXPECT_EQ(source->units[3].order, 8);
    EXPECT_EQ(source->units[1].unresolved, true);
    EXPECT_EQ(source->units[0].unresolved, false);

    const StructureUnit& first = *source->units[0].structure;
    EXPECT_EQ(first.index, 5);
    // Just the hard boundary is carried over. The unit for "12" has a soft one, and its list stays
    // empty.
    EXPECT_EQ(first.hard, (Ints{6}));
    EXPECT_EQ(first.spans, (std::vector<std::pair<std::string, std::string>>{{block_id(0, 0), span_id(0, 0, 0, 0)},
                                                                            {block_id(0, 0), span_id(0, 0, 0, 1)}}));
    EXPECT_EQ(first.whole_lines, (std::vector<WholeLine>{{0, 12, U"Enter HAMLET"}}));  // one triple for both slices
    EXPECT_TRUE(source->units[2].structure->hard.empty());
    EXPECT_TRUE(source->units[2].structure->whole_lines.empty());  // digits only: not whole

    const Unit& white = source->units[3];
    EXPECT_EQ(white.text, U"  ");
    // The line has four characters, with the separator at 1 to 3. Only native text enters the
    // unit, as the slices 0 to 1 and 3 to 4, and the separator range is recorded apart so that the
    // whole line stays accounted for.
    EXPECT_EQ(white.view, UnitView("w0", {{line_id(0, 1, 0), 0, 1}, {line_id(0, 1, 0), 3, 4}}, {{line_id(0, 1, 0), 1, 3}}));
    EXPECT_EQ(*white.structure, StructureUnit(std::nullopt, 0, {}, {0}, {}));
    EXPECT_TRUE(white.blank());

    EXPECT_TRUE(source->uncertified_lines.empty());
    EXPECT_EQ(source->unit_route, "structure");
    EXPECT_EQ(source->context->geometry_policy, "pdf-structure-units-v1+acceptance-v1+view-v1");
    EXPECT_EQ(source->validation_marker, marker);
}

TEST(WhitespaceLineTest, SeparatorOnlyAndEmptyLines) {
    // Block 0: L0 "Hi"; block 1: L1 "~\n" + "~\t" (separators only); L2 "~" and "" are empty spans.
    PdfDocumentPtr document =
        testing::make_document({page_of(0, {{{"Hi"}}, {{"~\n", "~\t"}, {"~", "~"}}})});
    // This test has no fixture, so it must mark its document as validated itself before preparing
    // it.
    auto marker = retain_pdf_source(document);
    marker->set_state(true);
    pdf::ViewUnit hi{0, 0, 0, U"Hi", {pdf::Slice{line_id(0, 0, 0), 0, 2, block_id(0, 0), span_id(0, 0, 0, 0)}}, {}, {0},
                     {BBox()}, {}};
    pdf::StructureView view{{hi}, {line_id(0, 1, 0), line_id(0, 1, 1)}};
    auto source = prepare_structure_source(document, PDF_PROFILE, view, {}, 0);
    ASSERT_EQ(source->units.size(), 3u);
    const Unit& separators = source->units[1];
    EXPECT_EQ(separators.text, U"");
    EXPECT_TRUE(separators.blank());
    // Both spans are separators, so the view has no text slices and keeps the two ranges in its
    // separator list.
    EXPECT_EQ(separators.view, UnitView("w0", {}, {{line_id(0, 1, 0), 0, 1}, {line_id(0, 1, 0), 1, 2}}));
    // A line without any characters still gets its unit, w1, with neither slices nor separators,
    // and is not marked as unresolved.
    EXPECT_EQ(source->units[2].view, UnitView("w1", {}));
    EXPECT_FALSE(source->units[2].unresolved);
}

TEST_F(MappedViewTest, StructureRouteRefusesPartlyCoveredLines) {
    // The slice covers 6 of the 12 characters of its line. The line-unit route would withdraw such
    // a unit, but here the whole preparation is refused.
    pdf::StructureView partial{{view_unit(0, {slice(0, 0, 0, 0, 6)}, U"Enter ", {0})}, {}};
    EXPECT_EQ(message_of([&] { prepare_structure_source(document, PDF_PROFILE, partial, {}, 0); }),
              "structure view does not cover its lines");
    // An empty range from 2 to 2 also leaves its line uncovered, yet the range is reported, so
    // ranges are checked before coverage.
    pdf::StructureView empty_slice{{view_unit(0, {slice(0, 1, 0, 2, 2)}, U"", {0})}, {}};
    EXPECT_EQ(message_of([&] { prepare_structure_source(document, PDF_PROFILE, empty_slice, {}, 0); }),
              "unit source range is invalid");
    // An empty view is accepted. Coverage is demanded of the lines that a view uses, and the four
    // unused ones are listed as uncertified. An unknown id among the white-space lines is an error
    // in itself.
    auto none = prepare_structure_source(document, PDF_PROFILE, pdf::StructureView{{}, {}}, {}, 0);
    EXPECT_TRUE(none->units.empty());
    EXPECT_EQ(none->uncertified_lines.size(), 4u);
    EXPECT_THROW(prepare_structure_source(document, PDF_PROFILE, pdf::StructureView{{}, {"nope"}}, {}, 0), KeyError);
    EXPECT_EQ(message_of([&] { prepare_structure_source(document, WORD_PROFILE, partial, {}, 0); }),
              "source profile is not canonical or source-compatible");
}

pdf::GeometricViewUnit geometric_unit(std::int64_t first, std::int64_t last, std::vector<pdf::Slice> slices,
                                      std::u32string text, Ints row_starts) {
    // Puts every row and every slice on page 0, with one page entry for each, as the page checks
    // require equal counts.
    Ints rows(row_starts.size(), 0);
    return pdf::GeometricViewUnit{first, last, 0, rows, std::move(text), slices, Ints(slices.size(), 0), {},
                                  row_starts, std::vector<BBox>(row_starts.size())};
}

TEST_F(MappedViewTest, GeometricRouteUnitsOptionsAndPolicy) {
    // Indexes in the view are relative: the first unit stands for 3 to 4 and the second for 5. The
    // value 7 is where the numbering of white-space lines starts. The last field holds the rows
    // that were kept without becoming units, here the line "12".
    pdf::GeometricView view{{geometric_unit(3, 4, {slice(0, 0, 0, 0, 6), slice(0, 0, 1, 6, 12)}, U"Enter HAMLET", {0, 6}),
                             geometric_unit(5, 5, {slice(0, 1, 0, 0, 5)}, U"Speak", {0})},
                            {line_id(0, 1, 0)},
                            {},
                            7,
                            {{line_id(0, 1, 1)}}};
    // The options are keyed by position in the view, not by index, so entry 1 means the unit with
    // the text "Speak". The set of separate headers is present but empty, which states that no
    // unit has one. Leaving it out leaves the matter open, as the defaults below show.
    GeometricOptions options;
    options.unresolved = {1};
    options.sequences = Ints{4, 9};
    options.separate_headers = std::set<std::int64_t>{};
    options.styles = std::map<std::int64_t, FormatState>{{1, FormatState{true, false, std::nullopt}}};
    // The offset 40 is added to each index, which gives 43 to 44 for the first unit and 47 for the
    // white-space line.
    auto source = prepare_geometric_source(document, PDF_PROFILE, view, 40, "cross-page", options);
    ASSERT_EQ(source->units.size(), 3u);
    const Unit& first = source->units[0];
    EXPECT_EQ(first.id, "43");
    EXPECT_EQ(first.order, 43);
    EXPECT_EQ(first.sequence, 4);
    EXPECT_EQ(first.structure->index, 43);
    EXPECT_EQ(first.structure->last_index, 44);
    EXPECT_EQ(first.structure->separate_header, false);
    EXPECT_EQ(first.facts, RuleFacts{});
    EXPECT_EQ(source->units[1].facts.pdf_style, (FormatState{true, false, std::nullopt}));
    EXPECT_TRUE(source->units[1].unresolved);
    EXPECT_EQ(source->units[2].id, "w0");
    // The given sequences cover just the units of the view. The white-space line takes its place
    // in the list, 2, and does not continue from 9.
    EXPECT_EQ(source->units[2].sequence, 2);
    EXPECT_EQ(source->units[2].order, 47);
    EXPECT_TRUE(uuid_v4(source->context->source_token));
    // The policy names the mode that was passed in. Preparing the same view as in-page would
    // therefore give a different context, and with it different ids.
    EXPECT_EQ(source->context->geometry_policy, "pdf-geometric-units-v1r8-cross-page+view-v1+pdf-same-line-merge-v1");
    EXPECT_EQ(source->unit_route, "geometric");
    EXPECT_EQ(source->kept_rows, view.kept_rows);
    // The line of the kept row is in no unit and is not white space, so it is uncertified even
    // though its row is recorded.
    EXPECT_EQ(source->uncertified_lines, (std::vector<std::string>{line_id(0, 1, 1)}));

    auto defaults = prepare_geometric_source(document, PDF_PROFILE, view, 40, "in-page");
    EXPECT_EQ(defaults->units[1].sequence, 1);
    EXPECT_EQ(defaults->units[0].structure->separate_header, std::nullopt);
    EXPECT_FALSE(defaults->units[1].unresolved);

    // One sequence for two units is refused rather than filled up with defaults.
    options.sequences = Ints{4};
    EXPECT_THROW(prepare_geometric_source(document, PDF_PROFILE, view, 40, "in-page", options), std::out_of_range);
    pdf::GeometricView partial{{geometric_unit(0, 0, {slice(0, 1, 0, 0, 4)}, U"Spea", {0})}, {}, {}, 1};
    EXPECT_EQ(message_of([&] { prepare_geometric_source(document, PDF_PROFILE, partial, 0, "in-page"); }),
              "geometric view does not cover its lines");
}

TEST_F(MappedViewTest, PageChecksOfAGeometricItem) {
    // The two lines are placed on pages 0 and 1. The line pointers are null because these checks
    // work with page numbers and offsets alone.
    LineMap lines{{line_id(0, 0, 0), {0, nullptr}}, {line_id(0, 0, 1), {1, nullptr}}};
    auto item = [](std::vector<pdf::Slice> slices, Ints slice_pages, Ints row_starts, Ints row_pages, std::u32string text) {
        return pdf::GeometricViewUnit{0, 0, 0, row_pages, std::move(text), slices, slice_pages, {}, row_starts,
                                      std::vector<BBox>(row_starts.size())};
    };
    struct Case {
        const char* name;
        pdf::GeometricViewUnit unit;
        const char* message;
    };
    // In the accepted case the first slice fills 0 to 3 on page 0 and the second 3 to 5 on page 1,
    // which matches rows that start at 0 and 3. A slice of 4 characters crosses the row start at 3
    // and is refused. An empty slice at 3 in a text of 3 characters lies past the last row's
    // content, so it belongs to no row.
    const Case cases[] = {
        {"fits", item({slice(0, 0, 0, 0, 3), slice(0, 1, 0, 0, 2)}, {0, 1}, {0, 3}, {0, 1}, U"abcde"), "(no error)"},
        {"wrong line page", item({slice(0, 0, 0, 0, 3)}, {1}, {0}, {1}, U"abc"), "a slice's page is not its line's page"},
        {"across rows", item({slice(0, 0, 0, 0, 4)}, {0}, {0, 3}, {0, 0}, U"abcde"),
         "a slice does not lie in exactly one row"},
        {"empty slice at the end", item({slice(0, 0, 0, 0, 3), slice(0, 0, 0, 3, 3)}, {0, 0}, {0}, {0}, U"abc"),
         "a slice does not lie in exactly one row"},
        {"row on another page", item({slice(0, 0, 0, 0, 3)}, {0}, {0}, {1}, U"abc"), "a slice's page is not its row's page"},
        {"fewer slice pages", item({slice(0, 0, 0, 0, 1), slice(0, 0, 0, 1, 2)}, {0}, {0}, {0}, U"ab"),
         "slices and slice pages differ in number"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of([&] { _check_pages(c.unit, lines); }), c.message) << c.name;
}

TEST_F(MappedViewTest, WholeTextsAndRanges) {
    // "12." contains no letter and is left out, while a Chinese character counts as one. The id Z
    // is not in the inventory and is passed over without an error.
    SourceInventory inventory("pdf", {SourceText("A", {SourceSpan(U"Ab")}), SourceText("B", {SourceSpan(U"12.")}),
                                      SourceText("C", {SourceSpan(U"\u4e2d")})});
    auto texts = _whole_texts(inventory, {"A", "B", "C", "Z"});
    EXPECT_EQ(texts, (std::vector<std::pair<std::string, std::u32string>>{{"A", U"Ab"}, {"C", U"\u4e2d"}}));
    auto s = [](const char* line, std::int64_t start, std::int64_t end) { return pdf::Slice{line, start, end, "b", "s"}; };
    EXPECT_TRUE(_whole_ranges({s("A", 0, 2)}, {}).empty());
    // Neighbouring slices of the same line are joined into one range, and without any whole texts
    // there is nothing to report.
    EXPECT_EQ(_whole_ranges({s("A", 0, 1), s("A", 1, 2)}, texts), (std::vector<WholeLine>{{0, 2, U"Ab"}}));
    // Line B puts three characters between the two halves of A, which then lie at 0 to 1 and 4 to
    // 5 of the unit. The halves are reported separately, each with the full text of the line.
    EXPECT_EQ(_whole_ranges({s("A", 0, 1), s("B", 0, 3), s("A", 1, 2)}, texts),
              (std::vector<WholeLine>{{0, 1, U"Ab"}, {4, 5, U"Ab"}}));
}

TEST_F(MappedViewTest, StructureSegmentsMapUnitRangesToSpans) {
    pdf::StructureView view{{view_unit(0, {slice(0, 0, 0, 0, 6), slice(0, 0, 1, 6, 12)}, U"Enter HAMLET", {0}),
                             view_unit(1, {slice(0, 1, 0, 0, 5)}, U"Speak", {0}), view_unit(2, {slice(1, 1, 0, 0, 2)}, U"12", {0})},
                            {line_id(0, 1, 0)}};
    auto source = prepare_structure_source(document, PDF_PROFILE, view, {}, 0);
    const Unit& unit = source->units[0];
    // The requested range counts in the unit's text and is cut where the spans meet. In "Enter
    // HAMLET" the characters 4 to 8 are "r HA", and the first span ends at 6, which gives "r " and
    // "HA". The offsets in the result count within the line.
    auto segments = structure_segments(*document, unit, 4, 8);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].text, "r ");
    EXPECT_EQ(segments[0].span_id, span_id(0, 0, 0, 0));
    EXPECT_EQ(segments[1].text, "HA");
    EXPECT_EQ(segments[1].text_start, 6);
    EXPECT_EQ(segments[1].text_end, 8);
    // An empty range at the very end is allowed and gives no segments. An end of 13 goes past the
    // 12 characters, and a start after the end is refused with the same message.
    EXPECT_TRUE(structure_segments(*document, unit, 12, 12).empty());
    EXPECT_EQ(message_of([&] { structure_segments(*document, unit, 0, 13); }), "unit view range is out of bounds");
    EXPECT_EQ(message_of([&] { structure_segments(*document, unit, 3, 2); }), "unit view range is out of bounds");
    // A unit without a structure part has no slices to map, which is reported as misuse and not as
    // a bad range.
    EXPECT_THROW(structure_segments(*document, bare(U"x"), 0, 1), std::logic_error);
}

}  // namespace
}  // namespace leafmill::v11
