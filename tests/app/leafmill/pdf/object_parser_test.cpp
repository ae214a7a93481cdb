// The object parser on its own: tokens, objects, streams, and the document's
// cross-reference reading, without a budget.
#include "app/leafmill/pdf/object_parser.h"
#include "app/leafmill/pdf/pdf_document.h"

#include <gtest/gtest.h>

#include "tests/app/leafmill/pdf/pdf_builder.h"

namespace leafmill::pdf {
namespace {

using testing::PdfBuilder;

// Feeds short texts and small built files to the object parser and checks the objects, streams or
// exception types that come out. `all_objects` reads until the parser signals the end of input,
// and `one` narrows that to texts holding a single object; other parser errors pass through both,
// which the tests of malformed input rely on. The document tests stack a `Document` on a parser on
// a `ByteReader` and, except where opening itself must fail, call `open` before they look anything
// up. File, parser and document are declared in that order, so each is destroyed before what it
// was built on.
std::vector<Object> all_objects(std::string_view text) {
    ObjectParser p(std::make_unique<ByteReader>(text));
    p.seek(0);
    std::vector<Object> out;
    try {
        for (;;) out.push_back(p.nextobject().second);
    } catch (const PdfEndOfInput&) {
    }
    return out;
}

// The size check does not stop the test, so an empty result needs its own answer; calling `front`
// on it would be undefined.
Object one(std::string_view text) {
    auto all = all_objects(text);
    EXPECT_EQ(all.size(), 1u) << text;
    return all.empty() ? Object() : all.front();
}

// Some rows pin less obvious rules: a lone hex digit is padded with 0, so <4> is byte 0x40; \101
// is octal for "A"; a backslash before a line end drops both; and "1.2.3", which is no number,
// comes back as a keyword.
TEST(ObjectParser, ScalarTokens) {
    struct Case {
        const char* text;
        Object expected;
    } cases[] = {
        {"42", std::int64_t{42}},
        {"-17", std::int64_t{-17}},
        {"+5", std::int64_t{5}},
        {"3.5", 3.5},
        {"-.25", -0.25},
        {"4.", 4.0},
        {"99999999999999999999", 1e20},  // too long for an integer
        {"true", true},
        {"false", false},
        {"null", Null{}},
        {"/Name", Name{"Name"}},
        {"/A#20B", Name{"A B"}},
        {"/", Name{""}},
        {"(a\\(b\\)c)", String{"a(b)c"}},
        {"(x(nested)y)", String{"x(nested)y"}},
        {"(\\101\\n\\\\)", String{"A\n\\"}},
        {"(line\\\ncontinued)", String{"linecontinued"}},
        {"<48 65 6c>", String{"Hel"}},
        {"<4>", String{"\x40"}},
        {"obj", Keyword{"obj"}},
        {"1.2.3", Keyword{"1.2.3"}},
    };
    for (const auto& c : cases) {
        const Object got = one(c.text);
        // Reals are compared with a small tolerance. Other kinds must match exactly.
        if (c.expected.is_real()) {
            ASSERT_TRUE(got.is_real()) << c.text;
            EXPECT_DOUBLE_EQ(got.as_number(), c.expected.as_number()) << c.text;
        } else {
            EXPECT_TRUE(got.value == c.expected.value) << c.text;
        }
    }
}

TEST(ObjectParser, ContainersReferencesAndComments) {
    // The six tokens in Kids must become two references. The comment runs only to the line end, so
    // the Inner entry after it still belongs to the dictionary.
    const Object o = one("<< /Kids [1 0 R 2 0 R] /Count 2 % comment\n /Inner << /X [ (s) <<>> ] >> >>");
    ASSERT_TRUE(o.is_dict());
    const Dict& d = *o.as_dict();
    const Array& kids = *dict_get(d, "Kids").as_array();
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[1].as_ref(), (Ref{2, 0}));
    EXPECT_EQ(dict_get(d, "Count").as_int(), 2);
    const Array& x = *dict_get(*dict_get(d, "Inner").as_dict(), "X").as_array();
    EXPECT_EQ(x[0].as_string().bytes, "s");
    EXPECT_TRUE(x[1].as_dict()->empty());
}

TEST(ObjectParser, MalformedSyntaxRaisesParserErrors) {
    // The texts are a stray closer, a key without a value, a key that is no name, a bad hex digit,
    // an R without its two numbers, and a lone ">".
    for (const char* text : {"]", "<< /A >>", "<< 1 2 >>", "<zz>", "R", ">"}) {
        EXPECT_THROW(all_objects(text), PdfParserError) << text;
    }
    // Calls the parser directly, because `all_objects` would take the end of input inside the
    // string for a normal finish.
    ObjectParser p(std::make_unique<ByteReader>("(unterminated"));
    EXPECT_THROW(p.nextobject(), PdfEndOfInput);
}

TEST(ObjectParser, DeepNestingIsRefusedBeforeItExhaustsTheStack) {
    // The limit lies between the two inputs: 200 nested arrays parse, while 100000 open brackets
    // are refused with an error that a caller can catch.
    EXPECT_THROW(all_objects(std::string(100000, '[')), PdfNestingError);
    EXPECT_NO_THROW(all_objects(std::string(200, '[') + std::string(200, ']')));
}

TEST(ObjectParser, StreamsTakeTheirDeclaredLengthOrRunToTheKeyword) {
    // Right length; a wrong one; none at all.
    for (const char* text : {"<< /Length 5 >>\nstream\nab\ncd\nendstream", "<< /Length 99 >>\nstream\nab\ncd\nendstream",
                             "<< /Length 2 >>\nstream\nab\ncd\nendstream", "<< >>\nstream\r\nab\ncd\r\nendstream"}) {
        const Object o = one(text);
        ASSERT_TRUE(o.is_stream()) << text;
        EXPECT_EQ(o.as_stream()->get_data(), "ab\ncd") << text;
    }
    // The length is right here, but endstream never comes, so a matching length alone is not
    // enough. The next line puts a number where the stream's dictionary should be.
    EXPECT_THROW(all_objects("<< /Length 3 >>\nstream\nabc"), PdfSyntaxError);
    EXPECT_THROW(all_objects("5 stream\nabc endstream"), PdfSyntaxError);
}

TEST(ObjectParser, PlainStreamsRefuseFilters) {
    const Object o = one("<< /Filter /FlateDecode /Length 1 >>\nstream\nx\nendstream");
    // The parse itself accepts the filter; the refusal comes only when the data is asked for.
    EXPECT_THROW(o.as_stream()->get_data(), PdfNotImplementedError);
}

TEST(ObjectParser, ContentParserReadsStreamsInOrderAndInlineImages) {
    // The first stream ends in "cm" and the second begins with "Q". They must come out as two
    // operators, so a token may not run on from one stream into the next.
    auto s1 = std::make_shared<Stream>(std::make_shared<Dict>(), std::string("q 1 0 0 1 0 0 cm"));
    auto s2 = std::make_shared<Stream>(std::make_shared<Dict>(), std::string("Q BI /W 2 /H 1 ID \x01\x02 EI /F1 Tf"));
    ContentParser p({s1, s2});
    std::vector<std::string> ops;
    Object inline_image;
    try {
        for (;;) {
            Object o = p.nextobject().second;
            if (o.is_keyword()) ops.push_back(o.as_keyword().text);
            if (o.is_stream()) inline_image = o;
        }
    } catch (const PdfEndOfInput&) {
    }
    // BI and ID are used up in building the inline image, which arrives as a stream with its own
    // dictionary, while EI still comes out as a keyword. Numbers and names are not collected.
    EXPECT_EQ(ops, (std::vector<std::string>{"q", "cm", "Q", "EI", "Tf"}));
    ASSERT_TRUE(inline_image.is_stream());
    EXPECT_EQ(inline_image.as_stream()->get_data(), "\x01\x02");
    EXPECT_EQ(inline_image.as_stream()->get("W").as_int(), 2);
    EXPECT_THROW(ContentParser({}), PdfEndOfInput);
}

TEST(PdfDocument, ReadsTablesAndFollowsReferences) {
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R /Chain 3 0 R >>");
    b.add("<< /Type /Pages /Kids [] /Count 0 >>");
    // Object 3 is nothing but a reference to object 4, so resolving Chain takes two steps before
    // it reaches the string.
    b.add("4 0 R");
    b.add("(end)");
    const std::string file = b.build(1);
    ObjectParser parser(std::make_unique<ByteReader>(file));
    Document doc(parser);
    doc.open();
    ASSERT_TRUE(doc.catalog());
    EXPECT_EQ(doc.resolve(dict_get(*doc.catalog(), "Chain")).as_string().bytes, "end");
    // A missing object resolves to null, while asking for it by number throws.
    EXPECT_TRUE(doc.resolve(Ref{99, 0}).is_null());
    EXPECT_THROW(doc.getobj(99), PdfObjectNotFound);
}

TEST(PdfDocument, ReferenceLoopsEndInANestingError) {
    PdfBuilder b;
    b.add("<< /Type /Catalog /Loop 2 0 R >>");
    // Object 2 refers to itself, so following it would never end without a limit on the steps.
    b.add("2 0 R");
    const std::string file = b.build(1);
    ObjectParser parser(std::make_unique<ByteReader>(file));
    Document doc(parser, DocumentOptions{"", false, false});
    doc.open();
    EXPECT_THROW(doc.resolve(dict_get(*doc.catalog(), "Loop")), PdfNestingError);
}

TEST(PdfDocument, IndirectStreamLengthIsResolvedThroughTheDocument) {
    PdfBuilder b;
    b.add("<< /Type /Catalog /S 2 0 R >>");
    // The length stands in object 3, further on in the file, so the parser can learn it only by
    // asking the document.
    b.add("<< /Length 3 0 R >>\nstream\nhello\nendstream");
    b.add("5");
    const std::string file = b.build(1);
    ObjectParser parser(std::make_unique<ByteReader>(file));
    Document doc(parser);
    doc.open();
    EXPECT_EQ(doc.getobj(2).as_stream()->get_data(), "hello");
}

TEST(PdfDocument, ObjectHeaderMustMatch) {
    PdfBuilder b;
    b.add("<< /Type /Catalog >>");
    std::string file = b.build(1);
    // The new header is as long as the old one, so the offsets still hold: the table leads to the
    // right place for object 1, but the object there calls itself 7.
    file.replace(file.find("1 0 obj"), 7, "7 0 obj");
    ObjectParser parser(std::make_unique<ByteReader>(file));
    Document doc(parser);
    EXPECT_THROW(doc.open(), PdfSyntaxError);
}

TEST(PdfDocument, TruncatedFilesRaiseParserErrors) {
    const std::string file = testing::simple_pdf(2);
    const auto xref = file.find("xref\n");
    for (std::size_t cut : {xref + 20, xref + 5, std::size_t{30}}) {
        // Puts the startxref tail back after each cut, so the parser still finds an offset to
        // follow. It then meets a table cut short, one with nothing after its keyword, or no table
        // at all.
        std::string damaged = file.substr(0, cut) + file.substr(file.find("startxref"));
        ObjectParser parser(std::make_unique<ByteReader>(damaged));
        Document doc(parser);
        EXPECT_THROW(doc.open(), PdfParserError) << cut;
    }
}

TEST(PdfDocument, EncryptionGoesToThePasswordHook) {
    PdfBuilder b;
    b.add("<< /Type /Catalog >>");
    b.add("<< /Filter /Standard /V 1 >>");
    const std::string file = b.build(1, "/Encrypt 2 0 R");
    ObjectParser parser(std::make_unique<ByteReader>(file));
    Document doc(parser);
    // A plain `Document` cannot decrypt, so it gives up in `open` before any object can be read.
    EXPECT_THROW(doc.open(), PdfNotImplementedError);
}

}  // namespace
}  // namespace leafmill::pdf
