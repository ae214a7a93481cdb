/*
 * Checks how projections are validated against a source: one that leaves text unaccounted for is
 * refused, and a recorded one is accepted again for the same partner objects but not for equal
 * copies. The helpers build a one-paragraph source and two projections of it, and the validator's
 * exception is turned into a word that tests can compare. The later tests cover the walk that
 * tells frozen object graphs from mutable ones, first on single values and then on whole sources.
 */
#include "app/leafmill/v11/verification.h"

#include <gtest/gtest.h>

#include "tests/app/leafmill/pdf_fixture.h"

namespace leafmill::v11 {
namespace {

// Inventory and context come in as shared pointers, so a test can build two sources over the very
// same parts or over equal but separate ones. The document pointer stays null.
std::shared_ptr<const PreparedSource> word_source(std::shared_ptr<const SourceInventory> inventory,
                                                  std::shared_ptr<const SourceContext> context) {
    return std::make_shared<const PreparedSource>(DocxDocumentPtr(), std::move(context), std::move(inventory),
                                                  std::vector<Unit>{}, ImportProfile{"docx", Separate{}});
}

std::shared_ptr<const SourceContext> context() {
    return std::make_shared<const SourceContext>(
        SourceContext{leafmill::SourceFormat::docx, "tok", "reader", "1", "full", "docx-recognition-v11", std::nullopt});
}

std::shared_ptr<const SourceInventory> inventory() {
    return std::make_shared<const SourceInventory>("docx",
                                                   std::vector<SourceText>{SourceText("p", {SourceSpan(U"Hi")})});
}

// The range 0 to 2 covers both characters of "Hi", and the block and the ledger entry name the
// same range, so the whole paragraph is accounted for.
std::shared_ptr<const Projection> conserving() {
    return std::make_shared<const Projection>(std::vector<RecognizedBlock>{RecognizedBlock("b", "text", U"Hi", {{"p", 0, 2}})},
                                              std::vector<LedgerEntry>{LedgerEntry("p", 0, 2, "payload", "b")});
}

// Loses the paragraph's second character.
std::shared_ptr<const Projection> lossy() {
    return std::make_shared<const Projection>(std::vector<RecognizedBlock>{RecognizedBlock("b", "text", U"H", {{"p", 0, 1}})},
                                              std::vector<LedgerEntry>{LedgerEntry("p", 0, 1, "payload", "b")});
}

// The message is compared in full, so an invalid_argument thrown for another reason shows up as
// "other error" instead of passing for a refusal. Exceptions of other types escape and fail the
// test.
const char* outcome(const PreparedSource& source, const std::shared_ptr<const Projection>& projection) {
    try {
        validate_projection(source, projection);
        return "accepted";
    } catch (const std::invalid_argument& e) {
        return std::string(e.what()) == "recognition violates source conservation" ? "refused" : "other error";
    }
}

TEST(VerificationTest, ConservingProjectionsAreCheckedOnceAndRemembered) {
    auto source = word_source(inventory(), context());
    auto projection = conserving();
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(outcome(*source, projection), "accepted") << i;
    // A projection that loses text is refused every time and never remembered.
    auto lost = lossy();
    for (int i = 0; i < 2; ++i) EXPECT_STREQ(outcome(*source, lost), "refused") << i;
}

TEST(VerificationTest, RememberedProjectionsStandForTheSamePartnerObjects) {
    auto shared_inventory = inventory();
    auto shared_context = context();
    auto source = word_source(shared_inventory, shared_context);
    auto twin = word_source(shared_inventory, shared_context);       // same parts, another source
    auto lookalike = word_source(inventory(), shared_context);      // equal inventory, another object
    auto lost = lossy();
    // Putting the lossy projection on record by hand makes the source of a later answer visible: a
    // fresh check would refuse it, so "accepted" can only come from the record.
    remember_projection(*source, lost);
    // On record without a check: the immutability walk decides, not conservation.
    EXPECT_STREQ(outcome(*source, lost), "accepted");
    // The twin is a different source object, yet it is accepted because its inventory and context
    // are the same objects.
    EXPECT_STREQ(outcome(*twin, lost), "accepted");
    EXPECT_STREQ(outcome(*lookalike, lost), "refused");
    // The failed check recorded nothing, so the entry for the first partners stands.
    EXPECT_STREQ(outcome(*source, lost), "accepted");
}

TEST(VerificationTest, RegistriesAreProcessWideAndDistinct) {
    // Addresses are compared, not contents, so an accessor that built a new registry per call
    // would fail here.
    EXPECT_EQ(&candidate_verdicts(), &candidate_verdicts());
    EXPECT_EQ(&roster_verdicts(), &roster_verdicts());
    EXPECT_NE(&candidate_verdicts(), &roster_verdicts());
}

TEST(VerificationTest, ShapeTablesReadTheirRecords) {
    EXPECT_EQ(LEDGER_SHAPES().size(), 11u);
    auto projection = conserving();
    EXPECT_TRUE(deeply_frozen(GraphValue(projection), LEDGER_SHAPES()));
    EXPECT_FALSE(immutable_facts(GraphValue(projection)));  // ledger records are no facts
    EXPECT_TRUE(immutable_facts(GraphValue(projection), {&LEDGER_SHAPES()}));
    EXPECT_TRUE(immutable_facts(GraphValue(testing::sample_document())));
    // The list is held through a pointer to a non-const vector, so its contents could still
    // change, and the tuple around it fails with it.
    auto list = std::make_shared<std::vector<GraphValue>>(std::vector<GraphValue>{GraphValue(1)});
    EXPECT_FALSE(immutable_facts(make_tuple({GraphValue(list)})));
    EXPECT_TRUE(immutable_facts(make_tuple({GraphValue(CodeValue{"pdf_limit"}), GraphValue("x")})));
}

TEST(VerificationTest, ImmutableSourceJudgesEachSourceOnce) {
    using namespace pdf;
    auto document = testing::sample_document();
    // Only the document varies between the sources made here; the inventory is empty.
    auto make = [](PdfDocumentPtr doc) {
        auto inventory = std::make_shared<const SourceInventory>("pdf", std::vector<SourceText>{});
        return std::make_shared<const PreparedSource>(doc, context(), inventory, std::vector<Unit>{},
                                                      ImportProfile{"pdf", Separate{}});
    };
    auto good = make(document);
    EXPECT_TRUE(immutable_source(good));
    EXPECT_TRUE(immutable_source(good));

    // A revision-1 span inside a revision-4 line is a record type without a reader.
    const auto& page = *document->pages[0];
    const auto& line = *page.blocks[0]->lines[0];
    // Copying into a plain PdfSpan keeps just that type's own part, whatever derived type the
    // original element had.
    std::vector<std::shared_ptr<const PdfSpan>> spans{std::make_shared<const PdfSpan>(*line.spans[0])};
    auto odd_line = std::make_shared<const PdfLine>(line.id, line.source_locator, line.ordinal, line.bbox,
                                                    line.writing_mode, line.text, spans);
    // The records are const, so the swapped span cannot be put in place. The line, block and page
    // around it are rebuilt instead, with the sample's other values carried over.
    auto block = std::make_shared<const PdfTextBlock>(page.blocks[0]->id, page.blocks[0]->source_locator, 0,
                                                      page.blocks[0]->bbox,
                                                      std::vector<std::shared_ptr<const PdfLine>>{odd_line});
    auto odd_page = std::make_shared<const PdfPageV4>(page.id, page.source_locator, page.ordinal, page.media_box,
                                                      page.crop_box, page.bbox, page.rotation,
                                                      std::vector<std::shared_ptr<const PdfTextBlock>>{block},
                                                      page.images, page.provenance, page.diagnostics);
    auto odd_document = testing::make_document({odd_page});
    auto odd = make(odd_document);
    EXPECT_FALSE(immutable_source(odd));
    // Asking again must give the same negative answer, just as the good source answers true twice.
    EXPECT_FALSE(immutable_source(odd));
}

}  // namespace
}  // namespace leafmill::v11
