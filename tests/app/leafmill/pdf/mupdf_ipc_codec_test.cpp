/*
 * Pins the one-line JSON form in which PDF records are encoded and read back. The tests fix the
 * exact text the encoder writes, the looser forms the decoder also takes, and the inputs each side
 * refuses. Records are built in memory or by the worker fixture, then encoded, decoded and
 * compared by value; pointers are compared where decoding has to yield shared objects. Two helpers
 * carry the decoding side: one reduces a decode to an error code, the other casts the result to an
 * expected record type.
 */
#include "app/leafmill/pdf/mupdf_ipc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/fuzz_seeds.h"
#include "tests/app/leafmill/pdf/worker_fixture.h"

namespace leafmill::pdf {
namespace {

using testing::worker_document;
using testing::worker_font;
using testing::worker_page;

// "" when the text decodes, else the failure's code.
std::string decoded(std::string_view text) {
    // Only MuPdfProcessError is turned into a code. Another exception type escapes and fails the
    // calling test, so malformed text has to surface as this one type.
    try {
        decode_record(text);
    } catch (const MuPdfProcessError& e) {
        // A malformed record must not be reported as an exceeded limit, so the limit has to be
        // unset on every decode failure.
        EXPECT_FALSE(e.limit());
        return e.code();
    }
    return "";
}

// std::get throws if the text decoded to something other than a record, such as a plain number. A
// record of the wrong type gives a null pointer and a recorded failure, but does not stop the
// test.
template <class T>
std::shared_ptr<const T> decoded_as(std::string_view text) {
    GraphValue v = decode_record(text);
    auto r = std::dynamic_pointer_cast<const T>(std::get<std::shared_ptr<const Record>>(v.value));
    EXPECT_TRUE(r);
    return r;
}

TEST(IpcCodec, BoxWireForm) {
    auto box = std::make_shared<const BBox>(0.0, 0.0, 612.0, 792.0);
    // Whole floats keep their ".0" on the wire, and the record ends in one newline.
    EXPECT_EQ(encode_record(GraphValue(box)), "{\"t\":\"BBox\",\"v\":[0.0,0.0,612.0,792.0]}\n");
    // The decoder is looser than the encoder: integers are taken for float fields, the two keys
    // may come in either order, and spaces may follow the object.
    EXPECT_EQ(*decoded_as<BBox>("{\"t\":\"BBox\",\"v\":[0,0,612,792]}"), *box);
    EXPECT_EQ(*decoded_as<BBox>("{\"v\":[0,0,612,792],\"t\":\"BBox\"}  \n"), *box);
}

// The expected texts are the shortest digits that read back as the same double. The notation
// switches at both ends: 1e15 is written out in full while 1e16 takes an exponent, and 0.0001 is
// written out while 1e-05 takes one, with at least two exponent digits.
TEST(IpcCodec, FloatText) {
    const std::vector<std::pair<double, std::string>> cases = {
        {612.0, "612.0"},  {0.0001, "0.0001"}, {-0.0, "-0.0"},     {1e-05, "1e-05"},
        {1.5e16, "1.5e+16"}, {1e16, "1e+16"},  {1e15, "1000000000000000.0"}, {0.1, "0.1"},
        {123.456, "123.456"}, {1.0 / 3, "0.3333333333333333"}, {5e-324, "5e-324"}, {1e308, "1e+308"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(ipc_float_text(value), text) << text;
}

TEST(IpcCodec, StringsAreAscii) {
    EXPECT_EQ(ipc_string("\xC3\xA9"), "\"\\u00e9\"");
    // A character above U+FFFF becomes a surrogate pair. For U+1D11E, subtracting 0x10000 leaves
    // 0xD11E; its high bits 0x34 give d834 and its low ten bits 0x11e give dd1e.
    EXPECT_EQ(ipc_string("\xF0\x9D\x84\x9E"), "\"\\ud834\\udd1e\"");
    // Controls with a short JSON escape use it; the others take the four-digit form. 0x7F is
    // escaped too, although it is ASCII.
    EXPECT_EQ(ipc_string("a\"\\\b\f\n\r\t\x01\x7F"), "\"a\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u007f\"");
    auto source = std::make_shared<const PdfSource>("sc\xC3\xA9ne.pdf", 3);
    EXPECT_EQ(decoded_as<PdfSource>(encode_record(GraphValue(source)))->basename, "sc\xC3\xA9ne.pdf");
}

TEST(IpcCodec, PageRoundTripSharesFontsByReference) {
    // Spans of a second font show the numbering of full fonts.
    auto page = worker_page(0, true);
    std::string text = encode_page(page);
    EXPECT_EQ(text.back(), '\n');
    // The only newline is the final one, so a record always fills exactly one line here.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    // The first use of a font is written in full and later uses refer to it by number. This page
    // has one distinct font, so reference 0 occurs and reference 1 does not.
    EXPECT_NE(text.find("{\"f\":0}"), std::string::npos);
    EXPECT_EQ(text.find("{\"f\":1}"), std::string::npos);
    auto back = decoded_as<PdfPageV4>(text);
    EXPECT_EQ(*back, *page);
    EXPECT_NO_THROW(validate_page(*back));
    // One full font per distinct font, in order of appearance.
    auto line = page->blocks[0]->lines[0];
    auto span1 = std::static_pointer_cast<const PdfSpanV4>(line->spans[1]);
    // Records are held through pointers to const, so the span is copied by value, altered, and put
    // into a rebuilt line.
    PdfSpanV4 other = *span1;
    other.source_font = worker_font("F2");
    auto changed = std::make_shared<const PdfLine>(line->id, line->source_locator, line->ordinal, line->bbox,
                                                   line->writing_mode, line->text,
                                                   std::vector<std::shared_ptr<const PdfSpan>>{
                                                       line->spans[0], std::make_shared<const PdfSpanV4>(other)});
    std::string two = encode_record(GraphValue(changed));
    // With two different fonts each used once, both are written in full and no reference appears.
    EXPECT_EQ(two.find("{\"f\""), std::string::npos);
    auto spans = decoded_as<PdfLine>(two)->spans;
    EXPECT_EQ(std::static_pointer_cast<const PdfSpanV4>(spans[1])->source_font->name, "F2");
    // Decoded equal fonts are one object.
    auto b = back->blocks[0];
    auto s0 = std::static_pointer_cast<const PdfSpanV4>(b->lines[0]->spans[0]);
    auto s1 = std::static_pointer_cast<const PdfSpanV4>(b->lines[1]->spans[0]);
    EXPECT_EQ(s0->source_font.get(), s1->source_font.get());
    // The usability value is also shared: the decoded span points to the very object that
    // font_style_usability returns for the same two flags.
    EXPECT_EQ(s0->font_style_usable.get(), font_style_usability(false, false).get());
}

TEST(IpcCodec, HeaderRoundTrip) {
    // The document has no pages while the header says 3. The codec carries the count as given and
    // does not compare the two.
    auto doc = worker_document(std::vector<std::shared_ptr<const PdfPageV4>>{});
    auto header = std::make_shared<const ResultHeader>(5, 3, doc);
    auto back = decoded_as<ResultHeader>(encode_record(GraphValue(header)));
    EXPECT_EQ(back->page_count, 3);
    EXPECT_EQ(*back->document, *doc);
}

TEST(IpcCodec, WriterRefusals) {
    auto nan = std::make_shared<const BBox>(std::nan(""), 0, 1, 1);
    EXPECT_THROW(encode_record(GraphValue(nan)), std::invalid_argument);
    // The first revision's span has no wire form.
    PdfSpan span("s", PdfSourceLocator(0, 1), U"a", 0, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                 std::nullopt, {0}, "native_text");
    // The encoder goes by the object's real type: a PdfSpanV4 held through a PdfSpan pointer
    // encodes in the font test above, while a plain PdfSpan is refused.
    EXPECT_THROW(encode_record(GraphValue(std::make_shared<const PdfSpan>(span))), IpcUnsupportedType);
    EXPECT_THROW(encode_record(GraphValue(SetValue{})), IpcUnsupportedType);
}

TEST(IpcCodec, ReaderRefusals) {
    const std::string usability_tf = R"({"t":"FontStyleUsability","v":[true,false]})";
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // An empty expected code means the text is accepted. The two large integers are 2^64 and 2^63,
    // the latter one more than int64 can hold. A font reference fails when no full font came
    // before it in the record. With a repeated key the earlier value is ignored, even where it
    // would fail alone.
    const std::vector<Case> cases = {
        {"true for a float", R"({"t":"BBox","v":[true,0,1,1]})", "WORKER_PROTOCOL"},
        {"page index as real", R"({"t":"PdfSourceLocator","v":[1.0,2,[]]})", "WORKER_PROTOCOL"},
        {"page index as boolean", R"({"t":"PdfSourceLocator","v":[true,2,[]]})", "WORKER_PROTOCOL"},
        {"locator", R"({"t":"PdfSourceLocator","v":[1,2,[0,3]]})", ""},
        {"integer beyond 64 bits", R"({"t":"PdfSourceLocator","v":[18446744073709551616,2,[]]})", "WORKER_PROTOCOL"},
        {"integer beyond int64", R"({"t":"PdfSourceLocator","v":[9223372036854775808,2,[]]})", "WORKER_PROTOCOL"},
        {"extra key", R"({"t":"Point","v":[1,2],"x":1})", "WORKER_PROTOCOL"},
        {"untagged", R"({"x":1})", "WORKER_PROTOCOL"},
        {"empty object", R"({})", "WORKER_PROTOCOL"},
        {"one value too many", R"({"t":"Point","v":[1,2,3]})", "WORKER_PROTOCOL"},
        {"one value too few", R"({"t":"Point","v":[1]})", "WORKER_PROTOCOL"},
        {"v an object", R"({"t":"Point","v":{"x":1}})", "WORKER_PROTOCOL"},
        {"revision-1 span", R"({"t":"PdfSpan","v":[]})", "WORKER_PROTOCOL"},
        {"name in other case", R"({"t":"bbox","v":[0,0,1,1]})", "WORKER_PROTOCOL"},
        {"usability true false", usability_tf, "WORKER_PROTOCOL"},
        {"diagnostic code", R"({"t":"PdfDiagnostic","v":["TIMEOUT",null,"error",null]})", ""},
        {"code in lower case", R"({"t":"PdfDiagnostic","v":["timeout",null,"error",null]})", "WORKER_PROTOCOL"},
        {"severity outside", R"({"t":"PdfDiagnostic","v":["TIMEOUT",null,"fatal",null]})", "WORKER_PROTOCOL"},
        {"limit max integer", R"({"t":"LimitDetails","v":["x",5,5.5]})", ""},
        {"limit max boolean", R"({"t":"LimitDetails","v":["x",true,5]})", "WORKER_PROTOCOL"},
        {"bytes", R"({"b":"00FF"})", ""},
        {"bytes spaced", R"({"b":" 00 ff "})", ""},
        {"bytes odd", R"({"b":"0"})", "WORKER_PROTOCOL"},
        {"bytes not hex", R"({"b":"0g"})", "WORKER_PROTOCOL"},
        {"bytes number", R"({"b":12})", "WORKER_PROTOCOL"},
        {"font ref first", R"({"f":0})", "WORKER_PROTOCOL"},
        {"font ref true", R"({"f":true})", "WORKER_PROTOCOL"},
        {"trailing text", R"({"t":"Point","v":[1,2]} x)", "WORKER_PROTOCOL"},
        {"trailing space", "{\"t\":\"Point\",\"v\":[1,2]}  \n", ""},
        {"repeated key, last counts", R"({"t":"Point","v":[1],"v":[1,2]})", ""},
        {"plain number", "12", ""},
        {"NaN token", R"({"t":"Point","v":[NaN,2]})", "WORKER_PROTOCOL"},
        {"raw control in string", "{\"t\":\"PdfSource\",\"v\":[\"a\x01\",1,\"application/pdf\"]}", "WORKER_PROTOCOL"},
        {"matrix of five", R"({"t":"PdfSpanV4","v":["s",{"t":"PdfSourceLocator","v":[0,1,[]]},"a",0,1,null,null,[1,0,0,1,0],null,null,[0],"native_text",null,0,null]})",
         "WORKER_PROTOCOL"},
        {"ranges of three", R"([[1,2,3]])", ""},  // a plain array reads; callers refuse it
        {"not json", "{", "WORKER_PROTOCOL"},
        {"empty", "", "WORKER_PROTOCOL"},
        {"deep arrays", std::string(100000, '[') + std::string(100000, ']'), "WORKER_PROTOCOL"},
    };
    for (const auto& c : cases) {
        // The size test keeps out the deeply nested case, which is 200000 bytes long.
        if (c.text.size() < 4096) fuzz_seeds::keep("mupdf_record", c.text);
        EXPECT_EQ(decoded(c.text), c.expected) << c.name;
    }
    fuzz_seeds::keep("mupdf_record", encode_page(worker_page(1, true)));
    auto bytes = decode_record(R"({"b":" 00 ff "})");
    // The length is given explicitly because the literal begins with a NUL, which would otherwise
    // end the string at once.
    EXPECT_EQ(std::get<BytesValue>(bytes.value).bytes, std::string("\x00\xff", 2));
    EXPECT_EQ(encode_record(GraphValue(BytesValue{std::string("\x00\xff", 2)})), "{\"b\":\"00ff\"}\n");
    auto limit = decoded_as<LimitDetails>(R"({"t":"LimitDetails","v":["x",5,5.5]})");
    EXPECT_EQ(limit->maximum, LimitDetails::Number(std::int64_t{5}));
    EXPECT_EQ(limit->observed, LimitDetails::Number(5.5));
}

TEST(IpcCodec, LiteralsKeepTheirKind) {
    auto doc = worker_document(std::vector<std::shared_ptr<const PdfPageV4>>{});
    std::string text = encode_record(GraphValue(std::make_shared<const ResultHeader>(5, 1, doc)));
    // Establishes that the first field is the 5, so the search for "[5," below finds that field
    // and not a later one.
    ASSERT_EQ(text.rfind("{\"t\":\"_ResultHeader\",\"v\":[5,", 0), 0u);
    for (const char* protocol : {"5.0", "\"5\"", "true", "6"}) {
        std::string changed = text;
        // Only the digit is replaced. A real, a string, a boolean and a different integer must all
        // fail, so neither an equal value of another kind nor another number passes.
        changed.replace(changed.find("[5,") + 1, 1, protocol);
        EXPECT_EQ(decoded(changed), "WORKER_PROTOCOL") << protocol;
    }
    EXPECT_EQ(decoded(text), "");
}

TEST(IpcCodec, NegativeZeroSurvives) {
    auto p = decoded_as<Point>(encode_record(GraphValue(std::make_shared<const Point>(-0.0, 1))));
    // -0.0 == 0.0 is true, so only the sign bit shows whether the sign was kept.
    EXPECT_TRUE(std::signbit(p->x));
    EXPECT_EQ(decoded(R"({"t":"PdfSourceLocator","v":[-0.0,1,[]]})"), "WORKER_PROTOCOL");
}

}  // namespace
}  // namespace leafmill::pdf
