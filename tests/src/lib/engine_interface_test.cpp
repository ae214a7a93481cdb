// The C interface of the interpreter: handle, error text, trace limit, record sizes.
#include <gtest/gtest.h>

#include <cstddef>

#include "src/inkwalker_packets.h"

namespace inkwalker_test {
namespace {

// Readers that go by byte position depend on these numbers, so moving a field breaks them. They
// fit together: `matrix` at 188 takes six floats and ends at 212, where `bbox` starts, and four
// more floats lead to `advance` at 228. The last four bytes, from 232, bring the record to 236.
TEST(EngineInterface, RecordSizesAndTraceRevisionAreTheContract) {
    EXPECT_EQ(inkwalker::event_size(), 236u);
    EXPECT_EQ(inkwalker::position_event_size(), 208u);
    EXPECT_EQ(inkwalker::position_trace_version(), 5u);
    EXPECT_EQ(offsetof(Event, path), 56u);
    EXPECT_EQ(offsetof(Event, size), 184u);
    EXPECT_EQ(offsetof(Event, matrix), 188u);
    EXPECT_EQ(offsetof(Event, bbox), 212u);
    EXPECT_EQ(offsetof(Event, advance), 228u);
    EXPECT_EQ(offsetof(Event, trace_id), 232u);
    EXPECT_EQ(offsetof(PositionEvent, params), 36u);
    EXPECT_EQ(offsetof(PositionEvent, ctm), 156u);
    EXPECT_EQ(offsetof(PositionEvent, size), 180u);
    EXPECT_EQ(offsetof(PositionEvent, resource), 204u);
}

TEST(EngineInterface, FreshHandleHasAnEmptyNonNullErrorAndEmptyArrays) {
    Handle h;
    // Starts at a value that is not a valid answer, so a call that fails to write the length is
    // noticed.
    std::size_t n = 99;
    const std::uint8_t* p = inkwalker::engine_error(h.get(), &n);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_NE(inkwalker::engine_events(h.get(), &n), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_NE(inkwalker::engine_positions(h.get(), &n), nullptr);
    EXPECT_EQ(n, 0u);
    // Freeing a null handle must be harmless.
    inkwalker::engine_free(nullptr);
}

TEST(EngineInterface, SuccessKeepsTheReasonOfTheLastFailure) {
    Handle h;
    // The length is given because the literal contains zero bytes. The packet is just the mode
    // word, 7, which is refused.
    EXPECT_EQ(h.font(std::string("\x07\0\0\0", 4)), -1);
    EXPECT_EQ(h.error(), "font_encoding_mode");
    // The refused packet used up no index, so the first good font is still 0.
    EXPECT_EQ(h.font(FontSpec{}), 0);
    EXPECT_EQ(h.error(), "font_encoding_mode");
    EXPECT_EQ(h.font(FontSpec{}), 1);
}

TEST(EngineInterface, TraceLimitAboveTheMaximumChangesNothing) {
    Handle h;
    h.font(FontSpec{});
    EXPECT_EQ(inkwalker::engine_trace_config(h.get(), 100000), 0);
    EXPECT_EQ(h.content("1 0 obj"), -1);  // leaves a reason behind
    EXPECT_EQ(inkwalker::engine_trace_config(h.get(), 100001), -1);
    // A refused limit is reported by the return value alone; the text is still that of the failed
    // page.
    EXPECT_EQ(h.error(), "object_stream_marker_in_content");
    // The earlier limit (100000) is still in force: the page is traced.
    ASSERT_EQ(h.content("BT ET"), 0);
    // One record for each of the two operators.
    EXPECT_EQ(h.positions().size(), 2u);
}

TEST(EngineInterface, TraceOffMeansNoRecordsAndNoTraceIds) {
    Handle h;
    h.font(FontSpec{});
    inkwalker::engine_trace_config(h.get(), 10);
    ASSERT_EQ(h.content("BT /F1 10 Tf (A) Tj ET"), 1);
    // Ids count records from 0: BT is 0, Tf is 1, so the glyph shown by Tj points to 2, and ET
    // makes four records.
    EXPECT_EQ(h.events()[0].trace_id, 2u);
    EXPECT_EQ(h.positions().size(), 4u);
    inkwalker::engine_trace_config(h.get(), 0);
    ASSERT_EQ(h.content("BT /F1 10 Tf (A) Tj ET"), 1);
    // All bits set stands for "no record", as 0 is a valid id.
    EXPECT_EQ(h.events()[0].trace_id, 0xFFFFFFFFu);
    EXPECT_TRUE(h.positions().empty());
}

TEST(EngineInterface, EmptyPageAndFailedPageThenAGoodOne) {
    Handle h;
    h.font(FontSpec{});
    EXPECT_EQ(h.content(""), 0);
    EXPECT_TRUE(h.events().empty());
    // Glyphs before the failure stay in the array of the failed page ...
    EXPECT_EQ(h.content("BT /F1 10 Tf (AB) Tj foo"), -1);
    EXPECT_EQ(h.error(), "unsupported_operator:foo");
    // A and B were emitted before the unknown operator, so the array is filled although the page
    // returned -1.
    EXPECT_EQ(h.events().size(), 2u);
    // ... and the next page starts empty again.
    EXPECT_EQ(h.content("BT /F1 10 Tf (C) Tj"), 1);
    ASSERT_EQ(h.events().size(), 1u);
    EXPECT_EQ(h.events()[0].code, static_cast<std::uint32_t>('C'));
}

TEST(EngineInterface, FontCountLimit) {
    Handle h;
    const std::string packet = FontSpec{}.packet();
    // Indices 0 to 65535 are handed out in order; the font after them is refused.
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(h.font(packet), i);
    EXPECT_EQ(h.font(packet), -1);
    EXPECT_EQ(h.error(), "font_count_limit");
    // The last font is still bound and usable.
    ScopeSpec s;
    s.content = "BT /F 10 Tf (A) Tj";
    s.fonts.push_back({"F", 65535, 1});
    EXPECT_EQ(h.page({s}), 1);
}

TEST(EngineInterface, HandlesAreIndependent) {
    // Only `a` gets a font. The failure of `b` shows that fonts are not shared, and the empty text
    // of `a` that errors are not either.
    Handle a, b;
    a.font(FontSpec{});
    EXPECT_EQ(b.content("BT /F1 10 Tf (A) Tj"), -1);
    EXPECT_EQ(b.error(), "font_index");
    EXPECT_EQ(a.content("BT /F1 10 Tf (A) Tj"), 1);
    EXPECT_EQ(a.error(), "");
}

}  // namespace
}  // namespace inkwalker_test
