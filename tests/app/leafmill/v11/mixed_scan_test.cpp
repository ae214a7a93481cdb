/*
 * Checks what scan reports for a UTF-32 text: events with their positions and depths, the colons
 * and brackets outside any nesting, and the reason given when it stops. A scan comes back as one
 * value, so the tests compare it whole or fold its events into tuples. Budgets are tried at the
 * limit and one past it, and a counting callback shows how often a caller can interrupt.
 */
#include "app/leafmill/v11/mixed_scan.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace leafmill::v11::mixed_scan;

namespace {

// Folds an event into kind, start and depth, and checks that it spans exactly one unit, so the
// expected lists can leave out the end.
std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> marks(const Scan& s) {
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> out;
    for (const Event& e : s.events) {
        EXPECT_EQ(e.end, e.start + 1);
        out.emplace_back(e.kind, e.start, e.depth);
    }
    return out;
}

using Marks = std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>;

}  // namespace

TEST(MixedScan, EmptyTextAndUnitBudget) {
    int calls = 0;
    const Scan empty = scan(U"", default_limits(), [&] { ++calls; });
    EXPECT_EQ(empty, (Scan{{}, {}, {}, std::nullopt, std::nullopt}));
    EXPECT_EQ(calls, 1);
    calls = 0;
    // One unit past the budget is refused up front: the callback never runs and no partial result
    // comes back.
    const Scan over = scan(std::u32string(8193, U'a'), default_limits(), [&] { ++calls; });
    EXPECT_EQ(over, (Scan{{}, {}, {}, "unit_budget", std::nullopt}));
    EXPECT_EQ(calls, 0);
    // One call at the start and one more per 256 units: 8192 units give 32 + 1 = 33.
    const Scan exact = scan(std::u32string(8192, U'a'), default_limits(), [&] { ++calls; });
    EXPECT_FALSE(exact.reason);
    EXPECT_EQ(calls, 8192 / 256 + 1);
}

TEST(MixedScan, EventsDepthsAndTopLevel) {
    // Positions count from A at 0. The quote closer carries the depth inside its quote, 2, while
    // the bracket closer carries the depth outside, 0.
    const Scan s = scan(U"A: (b: “c: d”)");
    EXPECT_EQ(marks(s), (Marks{{"top_colon", 1, 0},
                               {"bracket_open", 3, 0},
                               {"bracket_colon", 5, 1},
                               {"quote_open", 7, 1},
                               {"quoted_colon", 9, 2},
                               {"quote_close", 12, 2},
                               {"bracket_close", 13, 0}}));
    EXPECT_EQ(s.top_colons, std::vector<std::int64_t>{1});
    // The pair is half-open: the bracket closes at 13, so the end is 14.
    EXPECT_EQ(s.top_brackets, (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 14}}));
    EXPECT_FALSE(s.reason);
    const Scan q = scan(U"“a: b”");
    EXPECT_EQ(marks(q), (Marks{{"quote_open", 0, 0}, {"quoted_colon", 2, 1}, {"quote_close", 5, 1}}));
    EXPECT_TRUE(q.top_colons.empty());
    EXPECT_EQ(marks(scan(U"a\r\nb")), (Marks{{"line_break", 1, 0}, {"line_break", 2, 0}}));
    EXPECT_TRUE(scan(U"“a\nb”").events.size() == 2);
}

TEST(MixedScan, Reasons) {
    struct Case {
        const char* name;
        std::u32string text;
        std::optional<std::string> reason;
        std::optional<std::int64_t> incomplete;
        std::size_t events;
    };
    // A start is expected only where the text ends with something open, and it is the outermost
    // opener: in the second case the bracket at 0, though the unclosed quote gives the reason.
    const Case cases[] = {
        {"stray closer", U"a) b", "unbalanced_bracket", std::nullopt, 0},
        {"open at end", U"(a “b) c", "unbalanced_quote", 0, 2},
        {"stray quote closer", U"x ” y", "unbalanced_quote", std::nullopt, 0},
        {"escape in curly quote", U"“a\\” b”", std::nullopt, std::nullopt, 2},
        {"straight inside curly", U"“\"hi\"”", std::nullopt, std::nullopt, 2},
        {"wrong closer inside quote", U"“a」", "unbalanced_quote", std::nullopt, 1},
        {"apostrophe", U"don't", std::nullopt, std::nullopt, 0},
        {"leading single quote", U"'twas", "unsupported_single_quote", std::nullopt, 0},
        {"trailing single quote", U"it'", "unsupported_single_quote", std::nullopt, 0},
        {"spaced single quote", U"rock 'n' roll", "unsupported_single_quote", std::nullopt, 0},
        {"single quote in a quote", U"“'x'”", std::nullopt, std::nullopt, 2},
        {"bracket open at end", U"[a", "unbalanced_bracket", 0, 1},
        {"mismatched bracket", U"(a]", "unbalanced_bracket", std::nullopt, 1},
    };
    for (const Case& c : cases) {
        const Scan s = scan(c.text);
        EXPECT_EQ(s.reason, c.reason) << c.name;
        EXPECT_EQ(s.incomplete_start, c.incomplete) << c.name;
        EXPECT_EQ(s.events.size(), c.events) << c.name;
    }
}

TEST(MixedScan, NestingAndEventBudgets) {
    EXPECT_FALSE(scan(std::u32string(32, U'(') + std::u32string(32, U')')).reason);
    // The 33rd opener is still recorded, at depth 32, before the scan stops.
    const Scan deep = scan(std::u32string(33, U'('));
    EXPECT_EQ(deep.reason, "nesting_budget");
    ASSERT_EQ(deep.events.size(), 33u);
    EXPECT_EQ(deep.events.back().depth, 32);
    EXPECT_FALSE(deep.incomplete_start);
    // Brackets and quotes share one nesting count: 1 + 32 makes 33.
    const Scan quotes = scan(U"(" + std::u32string(32, U'“'));
    EXPECT_EQ(quotes.reason, "nesting_budget");

    // 4097 units stay within the unit budget, so the event budget decides, and it drops the events
    // found so far.
    const Scan many = scan(std::u32string(4097, U':'));
    EXPECT_EQ(many, (Scan{{}, {}, {}, "event_budget", std::nullopt}));
    const Scan full = scan(std::u32string(4096, U':'));
    EXPECT_FALSE(full.reason);
    EXPECT_EQ(full.events.size(), 4096u);
    EXPECT_EQ(full.top_colons.size(), 4096u);
    Limits small;
    small.unit_events = 2;
    EXPECT_EQ(scan(U":::", small).reason, "event_budget");
    EXPECT_FALSE(scan(U"::", small).reason);
}

TEST(MixedScan, CheckErrorsReachTheCaller) {
    int calls = 0;
    // 300 / 256 + 1 gives two calls; the second throws and ends the scan there.
    auto stop_second = [&] {
        if (++calls == 2) throw std::runtime_error("stop");
    };
    EXPECT_THROW(scan(std::u32string(300, U'a'), default_limits(), stop_second), std::runtime_error);
    EXPECT_EQ(calls, 2);
}
