// Colour-space components and marked-content property lists as the scope
// packets read them, over objects of a built file. A dictionary without an
// MCID carries no flag; a name or number where a list should be carries 4.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "app/glyphyard/marked_content.h"
#include "app/glyphyard/object_access.h"
#include "app/glyphyard/solid_color.h"
#include "app/leafmill/pdf/extraction.h"
#include "tests/app/leafmill/pdf/pdf_builder.h"

namespace glyphyard {
namespace {

using namespace leafmill::pdf;

// The braces build the string from four characters, so zero bytes are kept, which a C string would
// cut off.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A profile header of `size` bytes for `space` with one tag.
std::string profile(const char* space, std::uint32_t size = 200, std::uint32_t tag_offset = 144) {
    std::string d(size, '\0');
    d.replace(0, 4, be32(size));
    d.replace(16, 4, space);
    d.replace(36, 4, "acsp");
    d.replace(128, 4, be32(1));
    d.replace(132, 4, "desc");
    // The single tag entry fills bytes 132 to 143, so the default offset of 144 is the first byte
    // after the table.
    d.replace(136, 4, be32(tag_offset));
    // With length 8 the default tag ends at 152 of 200 bytes, while an offset of 196 would end it
    // at 204, past the profile.
    d.replace(140, 4, be32(8));
    return d;
}

// The parser is built over _bytes and the budget, and the document over the parser and the budget.
// The members are declared in that order so that they are destroyed in reverse, the document
// first. A test calls open before it uses resolver() or check, since both dereference pointers
// that are null until then.
class Objects : public ::testing::Test {
protected:
    // Object 1 is the catalog; the rest are the test's, in order.
    void open(const std::vector<std::string>& bodies, const std::vector<std::pair<std::string, std::string>>& streams) {
        // The builder numbers objects as they are added, so bodies start at 2 and streams follow
        // the last body. A test that adds a body shifts the number of each stream after it.
        leafmill::testing::PdfBuilder b;
        b.add("<< /Type /Catalog >>");
        for (const auto& body : bodies) b.add(body);
        for (const auto& [entries, data] : streams) b.add_stream(entries, data);
        _bytes = b.build(1);
        _budget = std::make_unique<Budget>(ParseOptions{});
        _parser = std::make_unique<GuardedParser>(_bytes, *_budget);
        _doc = std::make_unique<GuardedDocument>(*_parser, *_budget);
    }
    Object ref(int n) { return Ref{n, 0}; }
    object_access::Resolver resolver() { return object_access::resolver_of(*_doc); }
    std::function<void()> check = [this] { _budget->check(); };
    std::string _bytes;
    std::unique_ptr<Budget> _budget;
    std::unique_ptr<GuardedParser> _parser;
    std::unique_ptr<GuardedDocument> _doc;
};

TEST_F(Objects, ColourComponents) {
    // Seven bodies take numbers 2 to 8, so the five streams are 9 to 13 in the order given, which
    // is what the ICCBased arrays refer to.
    open({"/DeviceRGB", "/Pattern", "[/ICCBased 9 0 R]", "[/ICCBased 10 0 R]", "[/ICCBased 11 0 R]",
          "[/ICCBased 12 0 R]", "[/ICCBased 13 0 R]"},
         {{"/N 3", profile("RGB ")},
          {"/N 1 /Range [0 1]", profile("GRAY")},
          {"/N 3", profile("GRAY")},                     // header disagrees with N
          {"/N 4 /Range [0 1 0 1 0 1 0 2]", profile("CMYK")},  // a range other than 0..1
          {"/N 3", profile("RGB ", 200, 196)}});         // tag past the end
    struct Case {
        int object;
        std::int64_t components;
    };
    for (const Case& c : {Case{2, 3}, Case{3, 0}, Case{4, 3}, Case{5, 1}, Case{6, 0}, Case{7, 0}, Case{8, 0}})
        EXPECT_EQ(solid_color::components(ref(c.object), resolver(), check), c.components) << c.object;
    EXPECT_EQ(solid_color::components(Name{"DeviceCMYK"}, resolver(), check), 4);
    EXPECT_EQ(solid_color::components(Name{"DeviceGray"}, resolver(), check), 1);
    // The file ends at object 13, so this reference leads nowhere. It counts as no usable colour
    // space and gives 0, not an error.
    EXPECT_EQ(solid_color::components(ref(99), resolver(), check), 0);
}

TEST_F(Objects, CancellationPassesThroughTheColourReader) {
    open({"/DeviceRGB"}, {});
    // Unreadable spaces give 0, but a cancellation must not be taken for one of them: object 2
    // would give 3 if the check let it through.
    const std::function<void()> cancelled = [] { fail(Code::CANCELLED); };
    EXPECT_THROW(solid_color::components(ref(2), resolver(), cancelled), PdfIngestionError);
}

TEST_F(Objects, MarkedContentKindsAndIds) {
    // The dictionary under test is object 2. O1 points to object 3 as its /OC value, and L1 is
    // itself a reference to object 4, so both indirect forms are covered.
    open({"<< /P1 << /MCID 0 >> /A1 << /Type /Pagination >> /O1 << /OC 3 0 R >> /L1 4 0 R /N1 7 >>", "<< >>",
          "<< /Type /Layer /MCID 16777215 /Alt (x) >>"},
         {});
    const auto [safe, kinds] = marked_content::properties(ref(2), resolver(), check);
    // The whole dictionary is reported as not safe, yet the kinds of all five names still come
    // back; callers get both results together.
    EXPECT_FALSE(safe);
    const std::map<std::string, int> expected_kinds = {
        {"A1", 2}, {"L1", 0}, {"N1", 0}, {"O1", 0}, {"P1", 1}};
    EXPECT_EQ(kinds, expected_kinds);
    const auto ids = marked_content::structure_properties(ref(2), resolver(), check);
    // P1 has MCID 0 and reads 1 in the first place, while A1 and O1 have no MCID and read 0, so a
    // real id of 0 stays apart from none. L1 does have an MCID, but its first number is 0 and its
    // flag is 5.
    const std::map<std::string, std::pair<std::int64_t, std::int64_t>> expected_ids = {
        {"A1", {0, 0}}, {"L1", {0, 5}}, {"N1", {0, 4}}, {"O1", {0, 0}}, {"P1", {1, 0}}};
    EXPECT_EQ(ids, expected_ids);
    const auto [empty_safe, none] = marked_content::properties(ref(3), resolver(), check);
    EXPECT_TRUE(empty_safe);
    EXPECT_TRUE(none.empty());
    // A number in place of the dictionary is answered with false and does not throw, in contrast
    // to the empty dictionary above, which is safe.
    const auto [number_safe, nothing] = marked_content::properties(Object(std::int64_t{5}), resolver(), check);
    EXPECT_FALSE(number_safe);
}

}  // namespace
}  // namespace glyphyard
