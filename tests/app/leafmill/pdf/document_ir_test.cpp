/*
 * Checks the basic PDF records: how ids come from locators, how spans tile a line's text, which
 * defaults the constructors supply, and how records compare and hash by value. Construction
 * accepts out-of-range numbers; range checks sit in separate functions such as _box, so a test can
 * build a bad record and then pass it to validation. The field view turns a record into generic
 * values without losing text that is not valid Unicode.
 */
#include "app/leafmill/pdf/document_ir.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/text.h"

namespace leafmill::pdf {
namespace {

TEST(PdfModelBase, LayoutSeparatorSpanAndTiledLine) {
    PdfSourceLocator line_at(0, 3, {0, 0});
    PdfSpan native(line_at.child(0).identity("span"), line_at.child(0), U"ab", 0, 2, BBox(0, 0, 10, 10), Point(0, 2),
                   Matrix{10, 0, 0, 10, 0, 2}, std::string("Times"), 10.0, {0, 1}, "native_text");
    // The separator has text but nothing drawn, so box, origin, matrix, font and size stay empty
    // and it claims no glyph. Its range 2 to 3 follows directly on 0 to 2, and together they cover
    // the three characters of the line.
    PdfSpan separator(line_at.child(1).identity("span"), line_at.child(1), U"\n", 2, 3, std::nullopt, std::nullopt,
                      std::nullopt, std::nullopt, std::nullopt, {}, "layout_separator");
    PdfLine line(line_at.identity("line"), line_at, 0, BBox(0, 0, 10, 10), "horizontal", U"ab\n",
                 {std::make_shared<const PdfSpan>(native), std::make_shared<const PdfSpan>(separator)});
    EXPECT_EQ(line.id, "pdf:line:0:0.0");
    EXPECT_EQ(line.spans[1]->id, "pdf:span:0:0.0.1");
    EXPECT_EQ(line.spans.back()->text_end, static_cast<std::int64_t>(line.text.size()));
    EXPECT_EQ(separator.bbox, std::nullopt);
    EXPECT_TRUE(separator.glyph_ordinals.empty());
    // Equal records of the same kind hash alike; a different field differs.
    PdfSpan copy = separator;
    EXPECT_TRUE(copy == separator);
    EXPECT_EQ(copy.hash(), separator.hash());
    copy.text_end = 4;
    EXPECT_FALSE(copy == separator);
}

TEST(PdfModelBase, BuildingChecksNothing) {
    BBox reversed(5, 0, 1, 1);
    EXPECT_EQ(reversed.x0, 5);
    // Here x runs from 5 down to 1 and is refused, while a box of zero size passes.
    EXPECT_THROW(_box(reversed), PdfValidationError);
    EXPECT_NO_THROW(_box(BBox(0, 0, 0, 0)));
    PdfImage image("x", PdfSourceLocator(-1, -1), BBox(), -3, 0, std::nullopt);
    EXPECT_EQ(image.pixel_width, -3);
}

TEST(PdfModelBase, Defaults) {
    PdfSource source("a.pdf", 10);
    EXPECT_EQ(source.media_type, "application/pdf");
    PageProvenance provenance("text", 2, 0, "text_layer_only");
    EXPECT_EQ(provenance.method, "native_text");
    EXPECT_EQ(provenance.grouping, std::string(OBJECT_PARSER_IMPORT_NAME) + "_geometry");
    // The suffix _geometry has nine characters, so the import name must have eight.
    EXPECT_EQ(provenance.grouping.size(), 17u);
    ParserDescriptor reference;
    EXPECT_EQ(reference.name.size(), 12u);
    EXPECT_EQ(reference.name.rfind("zyl-", 0), 0u);
    EXPECT_EQ(reference.version, "0.1.0");
    EXPECT_EQ(reference.fidelity_profile, "pdf-neutral-v0");
    EXPECT_EQ(reference.dependency, std::string(OBJECT_PARSER_PACKAGE) + "==20260107");
    EXPECT_EQ(reference, ParserDescriptor());

    PdfDocumentIR a(source, {}, "no_text", "no_extractable_text", {});
    PdfDocumentIR b(source, {}, "no_text", "no_extractable_text", {});
    EXPECT_EQ(a.ir_version, "0");
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(a.parser, b.parser);  // one shared descriptor
    EXPECT_EQ(*a.parser, reference);
    b.kind = "text_based";
    EXPECT_FALSE(a == b);
}

TEST(PdfModelBase, RecordsServeAsKeysByValue) {
    std::unordered_set<std::shared_ptr<const Record>, RecordPtrHash, RecordPtrEqual> keys;
    // 0.0 and -0.0 count as equal and so must hash alike; the two boxes give one key, the point
    // another and the two equal sources a third.
    keys.insert(std::make_shared<const BBox>(0.0, 1, 2, 3));
    keys.insert(std::make_shared<const BBox>(-0.0, 1, 2, 3));
    keys.insert(std::make_shared<const Point>(0.0, 1));
    keys.insert(std::make_shared<const PdfSource>("a.pdf", 1));
    keys.insert(std::make_shared<const PdfSource>("a.pdf", 1));
    EXPECT_EQ(keys.size(), 3u);
}

TEST(PdfModelBase, FieldViewKeepsLoneSurrogates) {
    // Validation must be able to see a lone surrogate, so the field view
    // carries it instead of failing on it.
    const std::u32string text{U'a', 0xD83D, U'\U0001F600', 0xDC00};
    // 0xD83D stands before a complete code point and 0xDC00 at the end, so neither has a partner,
    // and both must survive the round trip.
    PdfLine line("l", PdfSourceLocator(0, 1, {0, 0}), 0, BBox(), "horizontal", text, {});
    auto fields = line.fields();
    ASSERT_EQ(fields[5].kind(), ValueKind::text);
    EXPECT_EQ(leafmill::text::to_u32_with_surrogates(std::get<std::string>(fields[5].value)), text);
    PdfLine beyond("l", PdfSourceLocator(0, 1), 0, BBox(), "horizontal", std::u32string(1, char32_t(0x110000)), {});
    PdfLine beyond_other = beyond;
    // Two different values above 0x10FFFF must not compare equal, as they would if both were
    // replaced by one substitute character.
    beyond_other.text[0] = 0x110001;
    EXPECT_FALSE(beyond == beyond_other);
    EXPECT_TRUE(beyond == PdfLine(beyond));
    EXPECT_EQ(std::get<std::string>(PdfLine("l", PdfSourceLocator(0, 1), 0, BBox(), "horizontal", U"d\u00e9j\u00e0", {})
                                        .fields()[5]
                                        .value),
              "d\u00e9j\u00e0");
}

}  // namespace
}  // namespace leafmill::pdf
