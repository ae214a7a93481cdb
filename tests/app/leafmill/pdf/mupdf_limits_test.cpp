/*
 * Tests the limits on a MuPDF run, the error that reports a breach and the budget that enforces
 * them. Named fields or a struct of values are validated into limits, options join these with a
 * cancellation callback, and a budget built from the options counts glyphs and images as they are
 * reported. Time is driven by a fake clock, so deadlines are tested without waiting. Most outcomes
 * are compared as short strings that hold the error code and the name of the breached limit.
 */
#include "app/leafmill/pdf/mupdf_limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/leafmill/errors.h"

namespace leafmill::pdf {
namespace {

// Turns an outcome into text: empty for success, the code alone or "code:limit" for a process
// error, and "invalid:" with the message for a refused argument. KeyError is not translated here,
// so unknown names are tested with EXPECT_THROW instead.
std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const MuPdfProcessError& e) {
        return e.code() + (e.limit() ? ":" + *e.limit() : "");
    } catch (const std::invalid_argument& e) {
        return std::string("invalid:") + e.what();
    }
    return "";
}

const std::string BAD = "invalid:MuPDF limits must be finite positive numbers";

TEST(MuPdfLimits, DefaultsAndFieldOrder) {
    MuPdfLimits limits;
    const auto& names = MuPdfLimits::field_names();
    ASSERT_EQ(names.size(), 13u);
    EXPECT_EQ(names.front(), "max_file_bytes");
    EXPECT_EQ(names[7], "max_worker_memory_bytes");
    EXPECT_EQ(names.back(), "timeout_seconds");
    // Listed in the order of the field names, since the loop pairs them by index. The timeout is
    // the one real number among integers.
    const std::vector<LimitDetails::Number> expected = {
        std::int64_t{33554432}, std::int64_t{1000},      std::int64_t{30000},     std::int64_t{2000000},
        std::int64_t{4000000},  std::int64_t{10000},     std::int64_t{100000},    std::int64_t{805306368},
        std::int64_t{402653184}, std::int64_t{67108864}, std::int64_t{67108864},  std::int64_t{8388608},
        60.0};
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(limits.get(names[i]), expected[i]) << names[i];
    MuPdfOptions options;
    EXPECT_EQ(options.limits, limits);
    EXPECT_FALSE(options.is_cancelled);
    EXPECT_FALSE(options.structure_acceptance);
    EXPECT_THROW(limits.get("max_object_visits"), KeyError);
}

TEST(MuPdfLimits, ValidationOfNamedValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, LimitValue>> fields;
        std::string expected;
    };
    // An integer limit refuses a real even when it is whole, as with 1000.0, while the timeout
    // takes an integer too. Booleans are refused for both, so true does not pass as 1.
    const std::vector<Case> cases = {
        {"empty takes defaults", {}, ""},
        {"pages 0", {{"max_pages", std::int64_t{0}}}, BAD},
        {"pages -1", {{"max_pages", std::int64_t{-1}}}, BAD},
        {"pages as whole real", {{"max_pages", 1000.0}}, BAD},
        {"pages as boolean", {{"max_pages", true}}, BAD},
        {"timeout 0", {{"timeout_seconds", 0.0}}, BAD},
        {"timeout -1", {{"timeout_seconds", std::int64_t{-1}}}, BAD},
        {"timeout NaN", {{"timeout_seconds", nan}}, BAD},
        {"timeout infinite", {{"timeout_seconds", inf}}, BAD},
        {"timeout boolean", {{"timeout_seconds", true}}, BAD},
        {"timeout integer 30", {{"timeout_seconds", std::int64_t{30}}}, ""},
        {"memory 1", {{"max_worker_memory_bytes", std::int64_t{1}}}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure([&] { MuPdfLimits::from_fields(c.fields); }), c.expected) << c.name;
    EXPECT_EQ(MuPdfLimits::from_fields({{"timeout_seconds", std::int64_t{30}}}).timeout_seconds(), 30.0);
    EXPECT_THROW(MuPdfLimits::from_fields({{"max_object_visits", std::int64_t{5}}}), KeyError);
    // Limits built from the struct go through the same validation as named fields.
    MuPdfLimitValues v;
    v.max_wire_page_bytes = 0;
    EXPECT_EQ(failure([&] { MuPdfLimits l(v); }), BAD);
}

TEST(MuPdfProcessError, CodesAndMessage) {
    MuPdfProcessError e("RESOURCE_LIMIT", "max_total_glyphs");
    EXPECT_STREQ(e.what(), "MuPDF ingestion failed: RESOURCE_LIMIT.");
    EXPECT_EQ(e.limit(), "max_total_glyphs");
    EXPECT_EQ(MuPdfProcessError::CODES.size(), 9u);
    // Codes are matched exactly, including their case.
    EXPECT_EQ(failure([] { MuPdfProcessError("resource_limit"); }), "invalid:unknown MuPDF process error");
    EXPECT_EQ(failure([] { MuPdfProcessError("PARSER_WARNING"); }), "invalid:unknown MuPDF process error");
}

// The returned function reads this object through its address, so the clock must outlive the
// budget and must not be moved; changing now is seen at the next check.
struct FakeClock {
    double now = 100.0;
    MuPdfBudget::Clock clock() {
        return [this] { return now; };
    }
};

MuPdfOptions with(std::function<bool()> cancelled, MuPdfLimitValues values = {}) {
    MuPdfOptions o{MuPdfLimits(values), std::move(cancelled)};
    return o;
}

TEST(MuPdfBudget, DeadlineAndCancellation) {
    FakeClock clock;
    // The budget takes its start time here, at 100, so the default 60 seconds run out at 160.
    MuPdfBudget budget(MuPdfOptions{}, clock.clock());
    clock.now = 100.0 + 59.999;
    EXPECT_EQ(failure([&] { budget.check(); }), "");
    clock.now = 160.0;  // exactly the limit: expired
    EXPECT_EQ(failure([&] { budget.check(); }), "TIMEOUT");

    bool cancel = false;
    FakeClock c2;
    MuPdfBudget polled(with([&] { return cancel; }), c2.clock());
    EXPECT_EQ(failure([&] { polled.check(); }), "");
    c2.now = 1000;
    EXPECT_EQ(failure([&] { polled.check(); }), "TIMEOUT");  // a false answer lets the deadline test run
    cancel = true;
    EXPECT_EQ(failure([&] { polled.check(); }), "CANCELLED");  // cancellation wins over the deadline
    // Cancellation also comes before an observed value over its limit.
    EXPECT_EQ(failure([&] { polled.limit("max_pages", 5000); }), "CANCELLED");
}

TEST(MuPdfBudget, NamedLimits) {
    MuPdfBudget budget(MuPdfOptions{});
    // A limit is the largest value allowed: 1000 pages pass and 1001 fail.
    EXPECT_EQ(failure([&] { budget.limit("max_pages", 1000); }), "");
    EXPECT_EQ(failure([&] { budget.limit("max_pages", 1001); }), "RESOURCE_LIMIT:max_pages");
    EXPECT_THROW(budget.limit("max_object_visits", 1), KeyError);
}

TEST(MuPdfBudget, GlyphsImagesAndPages) {
    MuPdfLimitValues v;
    v.max_text_codepoints = 10;
    v.max_page_glyphs = 3;
    MuPdfBudget budget(with({}, v));
    // Three glyphs of three code points bring the page to its limit of 3 glyphs and the text to 9
    // of 10 code points.
    for (int i = 0; i < 3; ++i) budget.glyph(3);
    EXPECT_EQ(budget.codepoints, 9);
    // The fourth glyph is over the page and the code points: the page is tested first.
    EXPECT_EQ(failure([&] { budget.glyph(2); }), "RESOURCE_LIMIT:max_page_glyphs");
    // The refused glyph was counted before it was tested, so the page stands at 4.
    EXPECT_EQ(budget.page_glyphs, 4);
    EXPECT_EQ(failure([&] { budget.glyph(0); }), "RESOURCE_LIMIT:max_page_glyphs");  // a breach stays
    budget.page();
    EXPECT_EQ(budget.page_glyphs, 0);
    EXPECT_EQ(budget.total_glyphs, 5);  // a zero-count glyph still counts
    // This glyph adds no code points and is the first on its page, yet it fails: the refused
    // glyph(2) had already taken the text from 9 to 11, over the limit of 10.
    EXPECT_EQ(failure([&] { budget.glyph(0); }), "RESOURCE_LIMIT:max_text_codepoints");

    MuPdfLimitValues iv;
    iv.max_page_images = 2;
    iv.max_total_images = 3;
    MuPdfBudget images(with({}, iv));
    images.image();
    images.image();
    EXPECT_EQ(failure([&] { images.image(); }), "RESOURCE_LIMIT:max_page_images");
    // The refused third image stays in the total, so the new page starts with 3 of 3 and its first
    // image is the fourth.
    images.page();
    EXPECT_EQ(failure([&] { images.image(); }), "RESOURCE_LIMIT:max_total_images");
}

TEST(MuPdfBudget, PageAfterDeadlineKeepsCounters) {
    FakeClock clock;
    MuPdfBudget budget(MuPdfOptions{}, clock.clock());
    budget.glyph(1);
    clock.now += 61;
    // The deadline is tested before the page counters are reset, so a late call leaves the one
    // glyph in place.
    EXPECT_EQ(failure([&] { budget.page(); }), "TIMEOUT");
    EXPECT_EQ(budget.page_glyphs, 1);
}

TEST(MuPdfBudget, CallbackErrorPassesUnchanged) {
    // What the callback throws reaches the caller as it is, not turned into a process error.
    MuPdfBudget budget(with([]() -> bool { throw std::runtime_error("callback"); }));
    EXPECT_THROW(budget.check(), std::runtime_error);
}

}  // namespace
}  // namespace leafmill::pdf
