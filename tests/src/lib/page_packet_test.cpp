// Page packets and the page run: limits, refusals, deadline and cancellation.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <limits>

#include "src/inkwalker_packets.h"

namespace inkwalker_test {
namespace {

// One font is registered first, so a packet that binds font 0 refers to something that exists. The
// fresh handle keeps the cases independent of each other.
std::string page_outcome(const std::string& packet, double seconds = 10.0) {
    Handle h;
    h.font(FontSpec{});
    return h.page(packet, seconds) >= 0 ? "ok" : h.error();
}

TEST(PagePacket, TimeLimitMustBePositiveAndFinite) {
    const std::string packet = page_packet({ScopeSpec{}});
    // NaN needs its own case because comparisons such as seconds <= 0 are false for it. Infinity
    // is positive, so a sign check alone would accept it.
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(page_outcome(packet, bad), "page_packet_limit") << bad;
    }
    EXPECT_EQ(page_outcome(packet, 7200.0), "ok");
    EXPECT_EQ(page_outcome(packet, 1e-3), "ok");
}

TEST(PagePacket, SizeLimitComesBeforeReading) {
    // 256 MiB passes the size check (and then fails as a packet); one byte more is refused unread.
    std::string packet(268435456, '\0');
    // Read as a packet, the zeros give a 24-byte matrix and a scope count of 0, and the rest is
    // left over. That is why the error is about trailing bytes and not about the size.
    EXPECT_EQ(page_outcome(packet), "packet_trailing");
    packet.push_back('\0');
    EXPECT_EQ(page_outcome(packet), "page_packet_limit");
}

// Counts its calls and asks to stop at the first one, so the counter tells whether the run went on
// polling after the request.
int32_t cancel_now(void* calls) {
    ++*static_cast<int*>(calls);
    return 1;
}

// The counter holds the number of polls that may still pass. With 1, the first poll brings it to 0
// and goes on, and the second brings it to -1 and cancels.
int32_t cancel_after(void* left) {
    return --*static_cast<int*>(left) < 0 ? 1 : 0;
}

TEST(PagePacket, CancelCallbackStopsBeforeParsing) {
    Handle h;
    int calls = 0;
    // Not even a valid packet: cancellation comes first.
    EXPECT_EQ(h.page("junk", 10.0, 10, 10, cancel_now, &calls), -1);
    EXPECT_EQ(h.error(), "cancelled_or_budget");
    EXPECT_EQ(calls, 1);
    // A cancelled run leaves the handle usable: the next page on it succeeds.
    EXPECT_EQ(h.page(page_packet({ScopeSpec{}})), 0);
}

TEST(PagePacket, CancelCallbackIsPolledDuringTheRun) {
    Handle h;
    std::string content;
    // The pairs are balanced so that 10000 operations never go deeper than one level; 5000 q alone
    // would hit the depth limit first.
    for (int i = 0; i < 5000; ++i) content += "q Q ";
    ScopeSpec s;
    s.content = content;
    // Before parsing once, then every 2048 operations.
    int left = 1;
    EXPECT_EQ(h.page(page_packet({s}), 10.0, 10, 10, cancel_after, &left), -1);
    EXPECT_EQ(h.error(), "cancelled_or_budget");
    left = 100;
    EXPECT_EQ(h.page(page_packet({s}), 10.0, 10, 10, cancel_after, &left), 0);
    // 10000 / 2048 is 4 in whole numbers, for the polls at 2048, 4096, 6144 and 8192. With the
    // polls before and after the run that makes six, so 94 are left. A change to the polling
    // interval must change this number.
    EXPECT_EQ(left, 100 - 1 - 4 - 1);  // before, 10000 operations / 2048, after
}

// The increment comes after the comparison, so only the first call sleeps. Its 20 ms are well past
// the 5 ms limit used below, which makes the timeout independent of how fast the machine is.
int32_t sleep_once(void* calls) {
    if ((*static_cast<int*>(calls))++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}

TEST(PagePacket, DeadlinePassedDuringTheRunIsATimeout) {
    std::string content;
    // 6000 operations are enough to reach the check at 2048; a shorter page could finish without
    // that check.
    for (int i = 0; i < 3000; ++i) content += "q Q ";
    ScopeSpec s;
    s.content = content;
    Handle h;
    int calls = 0;
    // The first check passes and then sleeps past the deadline; the check at operation 2048 times out.
    EXPECT_EQ(h.page(page_packet({s}), 0.005, 10, 10, sleep_once, &calls), -1);
    EXPECT_EQ(h.error(), "timeout");
    // The callback is not called a second time: at operation 2048 the deadline is looked at before
    // the callback is asked, so a late run ends as a timeout and not as a cancellation.
    EXPECT_EQ(calls, 1);
}

TEST(PagePacket, ScopeCountsAndEntryChecks) {
    // Applies the edit to one empty scope and packs it as a page, so a case differs from a valid
    // packet only in what the edit adds.
    auto with = [](auto edit) {
        ScopeSpec s;
        edit(s);
        return page_packet({s});
    };
    Bytes no_scopes;
    no_scopes.matrix(IDENTITY).u32(0);
    Bytes too_many;
    too_many.matrix(IDENTITY).u32(100001);
    const std::string nan_form = with([](ScopeSpec& s) {
        // The NaN is in the fourth of the six matrix values, so a check of the first value alone
        // would miss it.
        s.xobjects.push_back({"X", 0, 0, {1, 0, 0, std::numeric_limits<float>::quiet_NaN(), 0, 0}});
    });
    std::string kind2 = with([](ScopeSpec& s) { s.xobjects.push_back({"X", 1, 0, IDENTITY, 1, 1, 1}); });
    // Turn the image kind 1 into 2 in place: name blob "X" starts after content (4) and counts.
    const auto kind_at = 24 + 4 + 4 + 4 + 4 + 4 + 1;
    // Integers are stored low byte first, so changing this one byte turns the 1 into a 2.
    kind2[kind_at] = 2;
    struct Case {
        const char* name;
        std::string packet;
        const char* reason;
    };
    // The limit cases carry too large a count or length and nothing behind it. They must report
    // the limit and not a truncation, because a size has to be refused before anything is read or
    // reserved for it. The blob length 134217729 is 128 MiB plus one, while 100 is a legal length
    // that the packet cannot fill.
    const std::vector<Case> cases = {
        {"no scope at all", no_scopes.data, "scope_index"},
        {"100001 scopes", too_many.data, "resource_scope_limit"},
        {"truncated page matrix", std::string(20, '\0'), "packet_truncated"},
        {"xobject of kind 2", kind2, "xobject_type"},
        {"NaN in a form matrix", nan_form, "nonfinite_packet"},
        {"colour space of 2", with([](ScopeSpec& s) { s.colors.push_back({"C", 2}); }), "color_components"},
        {"colour space of 5", with([](ScopeSpec& s) { s.colors.push_back({"C", 5}); }), "color_components"},
        {"colour spaces of 0, 1, 3, 4", with([](ScopeSpec& s) {
             // The names differ (C0, C1, C3, C4) because a repeated name would replace the earlier
             // entry.
             for (std::uint32_t n : {0u, 1u, 3u, 4u}) s.colors.push_back({"C" + std::to_string(n), n});
         }),
         "ok"},
        {"trailing byte", page_packet({ScopeSpec{}}) + "x", "packet_trailing"},
        {"blob above 128 MiB", Bytes().matrix(IDENTITY).u32(1).u32(134217729).data, "packet_limit"},
        {"blob longer than the packet", Bytes().matrix(IDENTITY).u32(1).u32(100).data, "packet_truncated"},
    };
    for (const auto& c : cases) EXPECT_EQ(page_outcome(c.packet), c.reason) << c.name;
}

TEST(PagePacket, MapLimits) {
    struct Case {
        std::size_t offset_after_content;  // which count to overwrite
        const char* reason;
    };
    // content blob (4 bytes, empty), then the counts in order; admission flag between colours and properties.
    auto packet_with = [](int which, std::uint32_t value) {
        // Writes one scope up to its last count and no entries at all. The chosen count gets the
        // value and the others stay 0, so the reader gets as far as the count under test.
        Bytes b;
        b.matrix(IDENTITY).u32(1).u32(0);
        const std::uint32_t counts[5] = {0, 0, 0, 0, 0};
        for (int i = 0; i < 5; ++i) {
            // The flag stands before the fifth count, so without it the property count would be
            // read from the wrong place.
            if (i == 4) b.u32(1);
            b.u32(i == which ? value : counts[i]);
        }
        return b.data;
    };
    const char* reasons[5] = {"font_bindings_limit", "xobject_limit", "gs_limit", "color_resource_limit",
                              "property_resource_limit"};
    const std::uint32_t limits[5] = {65536, 100000, 65536, 65536, 65536};
    for (int i = 0; i < 5; ++i) {
        // One above the limit must name the table concerned, which ties each error text to its
        // position in the packet.
        EXPECT_EQ(page_outcome(packet_with(i, limits[i] + 1)), reasons[i]) << i;
        // At the limit the count is accepted and the entries are then missing.
        EXPECT_EQ(page_outcome(packet_with(i, limits[i])), "packet_truncated") << i;
    }
}

TEST(PagePacket, HundredThousandScopesAreAccepted) {
    Bytes b;
    b.matrix(IDENTITY).u32(100000);
    // Cuts off the 24-byte matrix and the 4-byte scope count, which leaves the bytes of a single
    // empty scope. These can be repeated behind a header that announces 100000 of them.
    const std::string empty = page_packet({ScopeSpec{}}).substr(28);
    for (int i = 0; i < 100000; ++i) b.data += empty;
    EXPECT_EQ(page_outcome(b.data), "ok");
}

TEST(PagePacket, RepeatedNamesKeepTheLaterEntry) {
    Handle h;
    h.font(FontSpec{});
    h.font(FontSpec{});
    // Both indexes, 0 and 1, refer to registered fonts, so the outcome depends only on which entry
    // the name F keeps.
    ScopeSpec s;
    s.content = "BT /F 10 Tf (A) Tj";
    s.fonts = {{"F", 0, 1}, {"F", 1, 2}};
    ASSERT_EQ(h.page({s}), 1);
    EXPECT_EQ(h.events()[0].binding, 2u);
}

TEST(PagePacket, PageMatrixIsTheInitialCtm) {
    Handle h;
    ScopeSpec s;
    s.content = "/Im Do";
    s.xobjects.push_back({"Im", 1, 0, IDENTITY, 3, 4, 99});
    // The matrix scales by 2 and 3 and moves by (10, 20), so the image's unit square becomes the
    // box from (10, 20) to (12, 23).
    ASSERT_EQ(h.page({s}, {2, 0, 0, 3, 10, 20}), 1);
    const Event e = h.events()[0];
    EXPECT_EQ(e.kind, 1u);
    EXPECT_EQ(e.binding, 99u);
    EXPECT_EQ(e.code, 3u);
    EXPECT_EQ(e.cid, 4u);
    EXPECT_FLOAT_EQ(e.bbox[0], 10);
    EXPECT_FLOAT_EQ(e.bbox[1], 20);
    EXPECT_FLOAT_EQ(e.bbox[2], 12);
    EXPECT_FLOAT_EQ(e.bbox[3], 23);
}

}  // namespace
}  // namespace inkwalker_test
