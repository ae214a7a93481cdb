// Inline images: dictionary, separator, data extent by filter, closing EI,
// and the image event.
#include <gtest/gtest.h>
#include <zlib.h>

#include "src/inkwalker_packets.h"

namespace inkwalker_test {
namespace {

// Makes zlib streams for the flate cases, with the exact length that the closing EI has to follow.
std::string deflate_bytes(const std::string& plain) {
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::string out(size, '\0');
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a string.
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
                        static_cast<uLong>(plain.size()), 9),
              Z_OK);
    // compress2 has replaced size, the worst-case bound, with the real length. Without the cut,
    // leftover zero bytes would stand between the stream and the EI after it.
    out.resize(size);
    return out;
}

// Two by two gray pixels of 8 bits take 4 bytes, so after the single space behind ID the data is
// "EI Q". The next EI closes the image, and q Q are ordinary operators again.
TEST(InlineImage, UnfilteredDataIsReadByItsLength) {
    Handle h;
    // The data holds "EI" and operator-like bytes: its extent comes from the dictionary alone.
    ASSERT_EQ(h.page({text_scope("2 0 0 3 10 20 cm BI /W 2 /H 2 /BPC 8 /CS /G ID EI Q EI q Q")}), 1) << h.error();
    const Event e = h.events()[0];
    // The image is the only thing in this content that makes an event, so kind 1 stands for an
    // image.
    EXPECT_EQ(e.kind, 1u);
    EXPECT_EQ(e.binding, 0u);
    EXPECT_EQ(e.code, 2u);
    EXPECT_EQ(e.cid, 2u);
    EXPECT_EQ(e.depth, 0u);
    EXPECT_FLOAT_EQ(e.matrix[0], 2);
    // The matrix maps the unit square, so the right edge is 10 + 2 = 12 and the top edge 20 + 3 =
    // 23.
    EXPECT_FLOAT_EQ(e.bbox[2], 12);
    EXPECT_FLOAT_EQ(e.bbox[3], 23);
}

TEST(InlineImage, InsideAFormTheEventCarriesNoPath) {
    Handle h;
    ScopeSpec page;
    page.content = "/Fm Do";
    page.xobjects.push_back({"Fm", 0, 1});
    ScopeSpec form;
    // A mask needs no /BPC: one pixel is one bit, rounded up to the single byte 0x80.
    form.content = "BI /W 1 /H 1 /IM true ID \x80 EI";
    ASSERT_EQ(h.page({page, form}), 1) << h.error();
    EXPECT_EQ(h.events()[0].depth, 0u);
    EXPECT_EQ(h.events()[0].path[0], 0u);
    // Scope 1 is the form's place in the list given to page, so the event still tells where the
    // image was drawn though its path is empty.
    EXPECT_EQ(h.events()[0].scope, 1u);
}

// A flate stream marks its own end, so its output need not match W and H: "abcd" and the six bytes
// "x EI y" both pass as 2 by 2. A85 data ends at its ~> mark, which must lie within 1048576 bytes:
// 1048574 z plus the mark fit, one more z does not. The errors inline_dimension, for unfiltered
// data, and inline_dimensions, for flate, are two different strings.
TEST(InlineImage, Outcomes) {
    // The content is a std::string because deflated data may hold a zero byte, which would end a C
    // string early.
    struct Case {
        std::string name;
        std::string content;
        std::string outcome;
    };
    const std::string z4 = deflate_bytes("abcd");
    // One byte over 1 MiB once decoded, yet small when compressed, so the limit it meets is the
    // one on output.
    const std::string bomb = deflate_bytes(std::string(1048577, '\0'));
    // Exactly 1 MiB decoded, the largest output that passes.
    const std::string just = deflate_bytes(std::string(1048576, '\0'));
    // Unfiltered sizes follow from the dictionary: a 3-pixel mask is 3 bits, so one byte; 1 by 2
    // RGB pixels at 8 bits are 6 bytes; one CMYK pixel at 16 bits is 8. The width
    // 9999999999999999999 still fits an unsigned 64-bit number and fails only when multiplied,
    // while 99999999999999999999 does not fit at all.
    const std::vector<Case> cases = {
        {"mask of 3 pixels", "BI /W 3 /H 1 /BPC 1 /IM true ID x EI", "ok"},
        {"full names", "BI /Width 1 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB ID abcdef EI", "ok"},
        {"16 bits CMYK", "BI /W 1 /H 1 /BPC 16 /CS /CMYK ID abcdefgh EI", "ok"},
        {"bpc 3", "BI /W 1 /H 1 /BPC 3 /CS /G ID x EI", "inline_dimension"},
        {"no bpc, no mask", "BI /W 2 /H 2 ID xxxx EI", "inline_dimension"},
        {"mask false needs bpc", "BI /W 2 /H 2 /IM false ID xxxx EI", "inline_dimension"},
        {"width 0", "BI /W 0 /H 2 /BPC 8 /CS /G ID x EI", "inline_dimension"},
        {"width 2.5 unfiltered", "BI /W 2.5 /H 2 /BPC 8 /CS /G ID x EI", "inline_dimension"},
        {"width -2", "BI /W -2 /H 2 /BPC 8 /CS /G ID x EI", "inline_dimension"},
        {"width above 64 bits", "BI /W 99999999999999999999 /H 1 /BPC 8 /CS /G ID x EI", "inline_dimension"},
        {"overflowing size", "BI /W 9999999999999999999 /H 9 /BPC 16 /CS /CMYK ID x EI", "inline_size_overflow"},
        {"indexed", "BI /W 1 /H 1 /BPC 8 /CS /Indexed ID x EI", "inline_colorspace_unsupported"},
        {"colour space array", "BI /W 1 /H 1 /BPC 8 /CS [/G] ID x EI", "inline_colorspace_unsupported"},
        {"no colour space", "BI /W 1 /H 1 /BPC 8 ID x EI", "inline_colorspace_unsupported"},
        {"3 MiB of RGB", "BI /W 1024 /H 1024 /BPC 8 /CS /RGB ID x EI", "inline_data_length"},
        {"past the end", "BI /W 10 /H 1 /BPC 8 /CS /G ID abc", "inline_data_length"},
        {"CR LF separator", "BI /W 2 /H 1 /BPC 8 /CS /G ID\r\nab EI", "ok"},
        {"no separator", "BI /W 1 /H 1 /BPC 8 /CS /G ID/x EI", "inline_ID_separator"},
        {"IDx is no ID", "BI /W 1 /H 1 /BPC 8 /CS /G IDx x EI", "truncated_object"},
        {"ID at the end", "BI /W 1 /H 1 /BPC 8 /CS /G ID", "inline_ID_separator"},
        {"EI right after data", "BI /W 1 /H 1 /BPC 8 /CS /G ID xEI", "inline_separator_missing"},
        {"EIx", "BI /W 1 /H 1 /BPC 8 /CS /G ID x EIx", "inline_EI_boundary"},
        {"EI then delimiter", "BI /W 1 /H 1 /BPC 8 /CS /G ID x EI[]pop", "unsupported_operator:pop"},
        {"no EI", "BI /W 1 /H 1 /BPC 8 /CS /G ID x  E", "inline_EI_missing"},
        {"white space limit", "BI /W 1 /H 1 /BPC 8 /CS /G ID x" + std::string(1048577, ' ') + "EI",
         "inline_separator_limit"},
        {"white space at the limit", "BI /W 1 /H 1 /BPC 8 /CS /G ID x" + std::string(1048576, ' ') + "EI", "ok"},
        {"two filters", "BI /W 1 /H 1 /F [/Fl /A85] ID x EI", "inline_multiple_filters_unsupported"},
        {"empty filter array", "BI /W 1 /H 1 /F [] ID x EI", "inline_multiple_filters_unsupported"},
        {"DCT", "BI /W 1 /H 1 /F /DCT ID x EI", "inline_filter_unsupported"},
        {"filter not a name", "BI /W 1 /H 1 /F 1 ID x EI", "inline_filter_unsupported"},
        {"flate in an array", "BI /W 2 /H 2 /F [/Fl] ID " + z4 + " EI", "ok"},
        {"flate, full name", "BI /W 2 /H 2 /Filter /FlateDecode ID " + z4 + " EI", "ok"},
        {"flate data with EI inside is skipped whole", "BI /W 2 /H 2 /F /Fl ID " + deflate_bytes("x EI y") + " EI",
         "ok"},
        {"flate cut short", "BI /W 2 /H 2 /F /Fl ID " + z4.substr(0, z4.size() - 3), "inline_flate_truncated_or_invalid"},
        {"flate garbage", "BI /W 2 /H 2 /F /Fl ID garbage EI", "inline_flate_truncated_or_invalid"},
        {"flate bomb", "BI /W 2 /H 2 /F /Fl ID " + bomb + " EI", "inline_decoded_limit"},
        {"flate at the output limit", "BI /W 2 /H 2 /F /Fl ID " + just + " EI", "ok"},
        {"flate with W 0", "BI /W 0 /H 2 /F /Fl ID " + z4 + " EI", "inline_dimensions"},
        {"flate with W 2.5 only", "BI /W 2.5 /H 2 /F /Fl ID " + z4 + " EI", "inline_dimensions"},
        {"flate, first usable W counts", "BI /W 0 /W 3 /H 2 /F /Fl ID " + z4 + " EI", "ok"},
        {"flate, W not a number", "BI /W /x /H 2 /F /Fl ID " + z4 + " EI", "number_expected"},
        {"flate, W above a million", "BI /W 1000001 /H 2 /F /Fl ID " + z4 + " EI", "inline_dimensions"},
        {"A85", "BI /W 1 /H 1 /F /A85 ID 9jqo^~> EI", "ok"},
        {"A85 terminator missing", "BI /W 1 /H 1 /F /ASCII85Decode ID 9jqo^ EI", "inline_A85_terminator_or_limit"},
        {"A85 terminator beyond the window",
         "BI /W 1 /H 1 /F /A85 ID " + std::string(1048575, 'z') + "~> EI", "inline_A85_terminator_or_limit"},
        {"A85 terminator at the window's end", "BI /W 1 /H 1 /F /A85 ID " + std::string(1048574, 'z') + "~> EI", "ok"},
        {"odd dictionary", "BI /W 2 /H ID x EI", "inline_odd_dictionary"},
        {"key not a name", "BI 1 2 ID x EI", "inline_dictionary_key"},
        {"dictionary limit", "BI " + [] {
             std::string d;
             // The same key is repeated 65 times, so the limit counts the entries read and not the
             // distinct keys.
             for (int i = 0; i < 65; ++i) d += "/K 1 ";
             return d;
         }() + "ID x EI",
         "inline_dictionary_limit"},
        {"dictionary scanner failure", "BI /W (x ID", "unclosed_string"},
        {"dictionary runs out", "BI /W 1", "truncated_object"},
        {"BI takes no operands", "1 BI /W 1 ID x EI", "arity:BI:1"},
        {"EI at the very end", "BI /W 1 /H 1 /BPC 8 /CS /G ID x EI", "ok"},
    };
    // The name is printed on failure, since some contents are binary or more than a megabyte long.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.content), c.outcome) << c.name;
}

TEST(InlineImage, TracedAsOneOperator) {
    Handle h;
    // Tracing has to be on before the content runs, because positions() is read from that run.
    inkwalker::engine_trace_config(h.get(), 10);
    ASSERT_EQ(h.content("BI /W 1 /H 1 /BPC 8 /CS /G ID x EI q"), 1);
    // One position belongs to the whole image and one to the q after it; ID and EI get none of
    // their own.
    ASSERT_EQ(h.positions().size(), 2u);
    EXPECT_EQ(h.positions()[0].op, 45u);
    EXPECT_EQ(h.positions()[1].op, 18u);
}

}  // namespace
}  // namespace inkwalker_test
