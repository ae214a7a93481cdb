/*
 * Checks how many components a colour space is given, where 0 means that it is not accepted, and
 * that a cancellation gets out of the reader. The helper profile makes bytes that pass, a case
 * then alters one field or size, and icc wraps the result in an ICCBased array with its stream.
 * References go through an ObjectStore, whose resolver is handed to components. The second test
 * first counts the calls of the check and then cancels at each of them in turn.
 */
#include "app/glyphyard/solid_color.h"

#include <gtest/gtest.h>

#include <functional>

#include "pdf_object_fixtures.h"

namespace glyphyard::solid_color {
namespace {

using namespace glyphyard::testing;
using leafmill::pdf::Stream;

// Big-endian: i = 0 shifts by 24 and writes the top byte, i = 3 shifts by 0 and writes the lowest.
void put32(std::string& d, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

// A profile of `size` bytes with a sound header and `tags` tags of length 4
// right after the tag table.
std::string profile(std::size_t size = 200, const char* space = "RGB ", std::uint32_t tags = 1) {
    std::string d(size, '\0');
    put32(d, 0, static_cast<std::uint32_t>(size));
    d.replace(16, 4, space);
    d.replace(36, 4, "acsp");
    // Bytes 128 to 131 hold the tag count. In a profile of 131 bytes the last of them falls on the
    // string's terminator, which may only be written with zero, so that size has to go with 0
    // tags.
    put32(d, 128, tags);
    // An entry is written only if it fits. With size 140 and one tag the entry would end at 144,
    // so the count says 1 and the table is cut short.
    for (std::uint32_t i = 0; i < tags && 132 + 12 * (i + 1) <= size; ++i) {
        // All tags share the same four bytes after the table: three tags put them at 132 + 36 =
        // 168, which ends at 172 of the default 200.
        put32(d, 132 + 12 * i + 4, 132 + 12 * tags);
        put32(d, 132 + 12 * i + 8, 4);
    }
    return d;
}

struct Failing final : Stream {
    using Stream::Stream;
    // Stands for data that cannot be decompressed; the case that uses it expects 0, so the
    // decoding error must stay inside the reader.
    void decode() override { throw leafmill::pdf::FlateError("invalid stored block lengths"); }
};

Object icc(std::string data, Dict entries = {{"N", 3}}) {
    return arr({name("ICCBased"), std::make_shared<Stream>(std::make_shared<Dict>(std::move(entries)), std::move(data))});
}

TEST(SolidColor, ComponentCounts) {
    ObjectStore store;
    // N stays 3 beside the Range, so a refusal in these cases can come only from the Range.
    const auto range = [](std::initializer_list<Object> items) { return Dict{{"N", 3}, {"Range", arr(items)}}; };
    std::string big_size = profile();
    put32(big_size, 0, 201);
    std::string small_size = profile();
    put32(small_size, 0, 199);
    std::string into_table = profile();
    // The table of one tag covers bytes 132 to 143, so offset 140 points into the entry itself.
    put32(into_table, 132 + 4, 140);
    std::string to_the_end = profile();
    // The tag starts at 144, and 144 + 56 = 200 is exactly the size: the end is exclusive. The
    // profile past_the_end has length 57 and so ends at 201.
    put32(to_the_end, 132 + 8, 200 - 144);
    std::string empty_tag = profile();
    put32(empty_tag, 132 + 8, 0);
    std::string past_the_end = profile();
    put32(past_the_end, 132 + 8, 200 - 143);
    const struct {
        const char* name;
        Object space;
        int count;
    } cases[] = {
        {"DeviceRGB", name("DeviceRGB"), 3},
        {"DeviceGray by reference", store.put(5, name("DeviceGray")), 1},
        {"DeviceCMYK", name("DeviceCMYK"), 4},
        {"abbreviation RGB", name("RGB"), 0},
        {"abbreviation G", name("G"), 0},
        {"Pattern", name("Pattern"), 0},
        {"Lab", name("Lab"), 0},
        {"one-element array", arr({name("DeviceRGB")}), 0},
        {"ICCBased by reference", arr({store.put(6, name("ICCBased")), icc(profile()).as_array()->at(1)}), 0},
        {"sound RGB profile", icc(profile()), 3},
        {"stream by reference", arr({name("ICCBased"), store.put(7, icc(profile()).as_array()->at(1))}), 3},
        {"N 4 for an RGB profile", icc(profile(), {{"N", 4}}), 0},
        {"CMYK profile", icc(profile(200, "CMYK"), {{"N", 4}}), 4},
        {"gray profile", icc(profile(200, "GRAY"), {{"N", 1}}), 1},
        {"N 2", icc(profile(), {{"N", 2}}), 0},
        {"N 3.0", icc(profile(), {{"N", 3.0}}), 0},
        {"N missing", icc(profile(), {}), 0},
        {"N by reference", icc(profile(), {{"N", store.put(8, 3)}}), 3},
        {"Range written out", icc(profile(), range({0, 1, 0, 1, 0, 1})), 3},
        {"Range as reals", icc(profile(), range({0.0, 1.0, 0.0, 1.0, 0.0, 1.0})), 3},
        {"Range of Lab", icc(profile(), range({0, 100, -128, 127, -128, 127})), 0},
        {"Range too short", icc(profile(), range({0, 1, 0, 1})), 0},
        {"Range with a reference", icc(profile(), range({0, store.put(9, 1), 0, 1, 0, 1})), 0},
        {"131 bytes", icc(profile(131, "RGB ", 0)), 0},
        {"132 bytes, no tags", icc(profile(132, "RGB ", 0)), 3},
        {"4 MiB and one byte", icc(profile(MAX_PROFILE_BYTES + 1, "RGB ", 0)), 0},
        {"4 MiB", icc(profile(MAX_PROFILE_BYTES, "RGB ", 0)), 3},
        {"size field one larger", icc(big_size), 0},
        {"size field one smaller", icc(small_size), 0},
        {"no acsp", icc([] { auto d = profile(); d[36] = 'x'; return d; }()), 0},
        {"128 tags", icc(profile(132 + 12 * 128 + 4, "RGB ", 128)), 3},
        {"129 tags", icc(profile(132 + 12 * 129 + 4, "RGB ", 129)), 0},
        {"tag table past the size", icc(profile(140, "RGB ", 1)), 0},
        {"tag into the table", icc(into_table), 0},
        {"tag to the last byte", icc(to_the_end), 3},
        {"tag of length 0", icc(empty_tag), 3},
        {"tag past the end", icc(past_the_end), 0},
        {"corrupt Flate data",
         arr({name("ICCBased"), std::make_shared<Failing>(std::make_shared<Dict>(Dict{{"N", 3}}), std::string())}), 0},
        {"object not found", arr({name("ICCBased"), ref(404)}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The check is left empty here, so the reader has to work without one.
        EXPECT_EQ(components(c.space, store.resolver(), {}), c.count);
    }
    store.broken = {50};
    EXPECT_EQ(components(arr({name("ICCBased"), ref(50)}), store.resolver(), {}), 0) << "parser error";
}

TEST(SolidColor, CancellationAtEachStep) {
    ObjectStore store;
    const Object space = icc(profile(200, "RGB ", 3));
    int calls = 0;
    // The counting run fixes how many calls there are; the loop below relies on it to reach each
    // of the five.
    EXPECT_EQ(components(space, store.resolver(), [&] { ++calls; }), 3);
    EXPECT_EQ(calls, 2 + 3) << "start, after decoding, and before each tag";
    for (int at = 1; at <= calls; ++at) {
        int n = 0;
        // The space is built afresh for each round, so no round starts from a stream that an
        // earlier one has already read.
        EXPECT_THROW(components(icc(profile(200, "RGB ", 3)), store.resolver(),
                                [&] {
                                    if (++n == at) leafmill::pdf::fail(leafmill::pdf::Code::CANCELLED);
                                }),
                     leafmill::pdf::PdfIngestionError)
            << at;
    }
}

}  // namespace
}  // namespace glyphyard::solid_color
