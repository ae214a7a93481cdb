// Font packets: layout, limits and every refusal, seen through engine_font
// and through the glyphs the registered tables give.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/inkwalker_packets.h"

namespace inkwalker_test {
namespace {

// A fresh Handle for each call keeps an earlier refusal or an already registered font out of the
// next case. A non-negative return is the font's index, so it maps to "ok"; otherwise the handle's
// error text is the outcome.
std::string font_outcome(const std::string& packet) {
    Handle h;
    return h.font(packet) >= 0 ? "ok" : h.error();
}

// The fixed part is seven 4-byte fields and then the metrics count, so that count sits at offset
// 28. With no metrics the code count is at 32 and, with no codes, the range count is at 36; the
// refusal cases below overwrite these offsets. A metrics entry takes 20 bytes, a code or range
// entry 12.
std::string with_counts(std::uint32_t mode, std::uint32_t metrics, std::uint32_t codes, std::uint32_t ranges) {
    Bytes b;
    b.u32(mode).u32(0).f32(0).f32(0).f32(0).f32(0).f32(0).u32(metrics);
    for (std::uint32_t i = 0; i < metrics; ++i) b.u32(i).f32(1).f32(2).f32(3).f32(4);
    b.u32(codes);
    for (std::uint32_t i = 0; i < codes; ++i) b.u32(1).u32(i).u32(i);
    b.u32(ranges);
    for (std::uint32_t i = 0; i < ranges; ++i) b.u32(1).u32(0).u32(255);
    return b.data;
}

TEST(FontPacket, SmallestPacketRegistersEmptyTables) {
    const std::string packet = with_counts(0, 0, 0, 0);
    // Ten 4-byte fields remain when the three tables are empty: seven header fields and three
    // counts.
    ASSERT_EQ(packet.size(), 40u);
    EXPECT_EQ(font_outcome(packet), "ok");
}

TEST(FontPacket, Refusals) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The counts are zero, so the byte offsets patched below stay fixed at 8, 20, 28, 32 and 36.
    // Adding an entry here would shift the later ones.
    auto base = [] { return with_counts(1, 0, 0, 0); };
    struct Case {
        const char* name;
        std::string packet;
        const char* reason;
    };
    std::string descent_nan = base();
    // Offset 8 is the first float, right after the two integers. memcpy puts the exact NaN bits
    // into the packet without any alignment demand.
    std::memcpy(&descent_nan[8], &nan, 4);
    std::string default_inf = base();
    std::memcpy(&default_inf[20], &inf, 4);
    FontSpec bad_metric;
    bad_metric.metrics.push_back({3, 500, 0, nan, 0});
    FontSpec width0, width5, low_above_high, low_equal_high, range_width0;
    width0.codes.push_back({0, 1, 1});
    width5.codes.push_back({5, 1, 1});
    low_above_high.ranges.push_back({1, 9, 8});
    // Low equal to high is a range holding one code and must pass, while 9 to 8 holds none and
    // must not.
    low_equal_high.ranges.push_back({1, 8, 8});
    range_width0.ranges.push_back({0, 0, 1});
    // Strings with zero bytes carry an explicit length, since a plain literal would end at the
    // first zero. The cases also fix the order of checks: four bytes with mode 3 report the mode,
    // not the truncation, so the mode is judged before the next field is read. In the same way
    // 200001, stored low byte first as 41 0d 03 00, gives the limit error although no entry
    // follows, so a count is checked before its entries.
    const std::vector<Case> cases = {
        {"three bytes", std::string("\x01\0\0", 3), "packet_truncated"},
        {"mode 1, four bytes", std::string("\x01\0\0\0", 4), "packet_truncated"},
        {"mode 3, four bytes", std::string("\x03\0\0\0", 4), "font_encoding_mode"},
        {"mode 7, four bytes", std::string("\x07\0\0\0", 4), "font_encoding_mode"},
        {"mode 2 only header", std::string("\x02\0\0\0\0\0\0\0\0\0\0", 11), "packet_truncated"},
        {"NaN descent", descent_nan, "nonfinite_packet"},
        {"infinite default metric", default_inf, "nonfinite_packet"},
        {"NaN in a metrics entry", bad_metric.packet(), "nonfinite_packet"},
        {"code width 0", width0.packet(), "cmap_width"},
        {"code width 5", width5.packet(), "cmap_width"},
        {"range low above high", low_above_high.packet(), "codespace_range"},
        {"range width 0", range_width0.packet(), "codespace_range"},
        {"range low equal high", low_equal_high.packet(), "ok"},
        {"one trailing byte", base() + "x", "packet_trailing"},
        {"cut inside an entry", with_counts(1, 2, 0, 0).substr(0, 32 + 20 + 7), "packet_truncated"},
        {"metrics 200001", with_counts(1, 0, 0, 0).replace(28, 4, std::string("\x41\x0d\x03\x00", 4)),
         "font_metrics_limit"},
        {"cmap 200001", with_counts(1, 0, 0, 0).replace(32, 4, std::string("\x41\x0d\x03\x00", 4)),
         "font_cmap_limit"},
        {"codespace 1025", with_counts(1, 0, 0, 0).replace(36, 4, std::string("\x01\x04\x00\x00", 4)),
         "codespace_limit"},
        {"codespace 1024", with_counts(1, 0, 0, 1024), "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(font_outcome(c.packet), c.reason) << c.name;
}

TEST(FontPacket, CountLimitsAreInclusive) {
    // 200000 entries pass here and 200001 is refused above, so together the two tests pin the
    // exact edge.
    EXPECT_EQ(font_outcome(with_counts(0, 200000, 0, 0)), "ok");
    EXPECT_EQ(font_outcome(with_counts(0, 0, 200000, 0)), "ok");
}

TEST(FontPacket, OversizedPacketIsRefusedUnread) {
    // Not a valid packet at all: the size alone decides.
    std::string huge(67108865, '\x09');
    // 67108865 is 64 MiB plus one byte. Had the content been looked at first, the outcome would
    // have been an error about the packet's fields.
    EXPECT_EQ(font_outcome(huge), "font_packet_limit");
}

TEST(FontPacket, LaterEntriesReplaceEarlierOnes) {
    FontSpec spec;
    spec.mode = 0;
    spec.metrics = {{5, 100, 0, 0, 0}, {5, 300, 0, 0, 0}};
    // The third entry has the same numeric code 0x41 but width 2, so it does not replace the
    // one-byte entries; the width is part of the key.
    spec.codes = {{1, 0x41, 4}, {1, 0x41, 5}, {2, 0x0041, 9}};
    Handle h;
    ASSERT_EQ(h.font(spec), 0);
    ASSERT_EQ(h.content("BT /F1 10 Tf (A) Tj <0041> Tj"), 2) << h.error();
    // (A): one byte 0x41 -> the second entry (5), whose metric is the second (300).
    EXPECT_EQ(h.events()[0].cid, 5u);
    // Metrics are in thousandths, so 300 gives 0.3; the replaced first entry would have given 0.1.
    EXPECT_FLOAT_EQ(h.events()[0].advance, 0.3f);
    // Without code-space ranges, the one-byte entry 0x00 misses, then (0x0041, 2) hits.
    EXPECT_EQ(h.events()[1].cid, 9u);
    EXPECT_EQ(h.events()[1].end, 2u);
    // Selector 9 has no metrics: the defaults apply.
    EXPECT_FLOAT_EQ(h.events()[1].advance, 0.5f);
}

TEST(FontPacket, FailedRegistrationAppendsNothing) {
    Handle h;
    ASSERT_EQ(h.font(FontSpec{}), 0);
    // The extra byte is found only after a complete, valid packet, the latest point at which a
    // refusal can come. The next font still gets index 1, so the failed attempt used up no index
    // and the indexes that pages hold stay correct.
    EXPECT_EQ(h.font(FontSpec{}.packet() + "!"), -1);
    EXPECT_EQ(h.font(FontSpec{}), 1);
}

}  // namespace
}  // namespace inkwalker_test
