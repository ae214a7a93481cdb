// Parse limits, options and the budget's charging operations.
#include "app/leafmill/pdf/security.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "app/leafmill/errors.h"

namespace leafmill::pdf {
namespace {

// Runs the builder and turns its outcome into text: the message of a std::invalid_argument, or the
// word "accepted" if it returns. That lets one table hold both rejected and accepted input. An
// exception not derived from std::invalid_argument leaves the helper uncaught.
std::string refusal(const std::function<void()>& build) {
    try {
        build();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "accepted";
}

// Hands the caught error back by value, so a test can look at its code and diagnostics after the
// throwing call has ended. Exceptions of other types pass through to the test.
template <class F>
PdfIngestionError ingestion_error(F&& f) {
    try {
        f();
    } catch (const PdfIngestionError& e) {
        return e;
    }
    // FAIL() needs a function that returns void, so the failure is recorded without stopping and a
    // placeholder error is returned for the caller to go on with.
    ADD_FAILURE() << "no ingestion error";
    return PdfIngestionError(PdfDiagnostic(Code::INVALID_INPUT));
}

TEST(ParserLimits, DefaultsAreValid) {
    const ParserLimits l;
    // The byte caps are whole powers of two: 33554432 is 32 MiB, 16777216 is 16 MiB and 134217728
    // is 128 MiB.
    EXPECT_EQ(l.max_file_bytes(), 33554432);
    EXPECT_EQ(l.max_pages(), 1000);
    EXPECT_EQ(l.max_object_visits(), 100000);
    EXPECT_EQ(l.max_stream_bytes(), 16777216);
    EXPECT_EQ(l.max_decoded_bytes(), 134217728);
    EXPECT_EQ(l.max_page_glyphs(), 30000);
    EXPECT_EQ(l.max_total_glyphs(), 2000000);
    EXPECT_EQ(l.max_text_codepoints(), 4000000);
    EXPECT_EQ(l.max_layout_nodes(), 100000);
    EXPECT_EQ(l.max_figure_depth(), 32);
    EXPECT_EQ(l.timeout_seconds(), 30.0);
    const ParseOptions o;
    EXPECT_TRUE(o.limits == l);
    // An unset callback converts to false.
    EXPECT_FALSE(o.is_cancelled);
}

TEST(ParserLimits, ValidationNamesTheFirstBadFieldAndItsKind) {
    const ParserLimits base;
    const double inf = std::numeric_limits<double>::infinity();
    // Each construction is wrapped in a function so that it runs inside refusal's try block, not
    // while the table is being filled.
    struct Case {
        const char* name;
        std::function<void()> build;
        const char* expected;
    } cases[] = {
        {"zero pages", [&] { base.replaced({{"max_pages", std::int64_t{0}}}); }, "max_pages must be a finite positive integer"},
        {"negative pages", [&] { base.replaced({{"max_pages", std::int64_t{-3}}}); }, "max_pages must be a finite positive integer"},
        {"boolean pages", [&] { base.replaced({{"max_pages", true}}); }, "max_pages must be a finite positive integer"},
        {"real pages", [&] { base.replaced({{"max_pages", 5.0}}); }, "max_pages must be a finite positive integer"},
        {"whole timeout", [&] { base.replaced({{"timeout_seconds", std::int64_t{5}}}); }, "accepted"},
        {"half timeout", [&] { base.replaced({{"timeout_seconds", 0.5}}); }, "accepted"},
        {"zero timeout", [&] { base.replaced({{"timeout_seconds", 0.0}}); }, "timeout_seconds must be a finite positive number"},
        {"negative timeout", [&] { base.replaced({{"timeout_seconds", -1.0}}); }, "timeout_seconds must be a finite positive number"},
        {"infinite timeout", [&] { base.replaced({{"timeout_seconds", inf}}); }, "timeout_seconds must be a finite positive number"},
        {"NaN timeout", [&] { base.replaced({{"timeout_seconds", std::nan("")}}); }, "timeout_seconds must be a finite positive number"},
        {"boolean timeout", [&] { base.replaced({{"timeout_seconds", true}}); }, "timeout_seconds must be a finite positive number"},
        {"first of several", [&] { base.replaced({{"max_figure_depth", std::int64_t{0}}, {"max_pages", std::int64_t{0}}}); },
         "max_pages must be a finite positive integer"},
        {"kind after value", [&] { base.replaced({{"max_stream_bytes", 2.0}, {"max_pages", std::int64_t{0}}}); },
         "max_pages must be a finite positive integer"},
        {"values record", [] { ParserLimits::Values v; v.max_layout_nodes = 0; ParserLimits{v}; },
         "max_layout_nodes must be a finite positive integer"},
    };
    // Fields are checked in a fixed order, not the order written in the list: "first of several"
    // gives max_figure_depth first, yet max_pages is named. A wrong kind has no priority over a
    // bad value in an earlier field either. Integer fields reject true and 5.0, while the timeout
    // takes the integer 5.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.build), c.expected) << c.name;
    // An unknown field name raises KeyError, not a validation message, so it stands outside the
    // table.
    EXPECT_THROW(base.replaced({{"max_apples", std::int64_t{1}}}), KeyError);
    EXPECT_EQ(base.replaced({{"max_pages", std::int64_t{7}}}).max_pages(), 7);
    // replaced() returns a changed copy and leaves its receiver alone.
    EXPECT_EQ(base.max_pages(), 1000);
}

TEST(Budget, LimitPassesAtTheCapAndFailsAboveIt) {
    Budget b{ParseOptions{}};
    // The cap itself is allowed: 1000 passes and 1001 is the first count refused.
    EXPECT_NO_THROW(b.limit("max_pages", std::int64_t{1000}));
    const auto e = ingestion_error([&] { b.limit("max_pages", std::int64_t{1001}); });
    EXPECT_EQ(e.code(), Code::RESOURCE_LIMIT);
    // Stops the test here if the list is empty, because the lines below index element 0.
    ASSERT_EQ(e.diagnostics().size(), 1u);
    EXPECT_EQ(e.diagnostics()[0].severity, "error");
    EXPECT_FALSE(e.diagnostics()[0].source_locator);
    // The details hold the limit's name, the cap and the amount asked for, in that order.
    EXPECT_EQ(e.diagnostics()[0].details, LimitDetails("max_pages", std::int64_t{1000}, std::int64_t{1001}));
    EXPECT_STREQ(e.what(), "PDF ingestion exceeded a configured resource limit.");
    EXPECT_THROW(b.limit("max_apples", std::int64_t{1}), KeyError);
}

TEST(Budget, NodeCountsLayoutNodesUpToTheCap) {
    Budget b{ParseOptions{}};
    for (int i = 0; i < 100000; ++i) b.node();
    const auto e = ingestion_error([&] { b.node(); });
    EXPECT_EQ(e.code(), Code::RESOURCE_LIMIT);
    EXPECT_EQ(e.diagnostics()[0].details, LimitDetails("max_layout_nodes", std::int64_t{100000}, std::int64_t{100001}));
    // The counter goes up before the cap is checked, so the refused node stays counted.
    EXPECT_EQ(b.layout_nodes, 100001);
}

TEST(Budget, CancellationWinsOverDeadlineAndCap) {
    int calls = 0;
    ParseOptions o{ParserLimits().replaced({{"timeout_seconds", 1e-9}}), [&] { ++calls; return true; }};
    Budget b(o);
    // The sleep outlasts the timeout of one nanosecond, so every call below has both an expired
    // deadline and a cancelling callback to choose from.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(ingestion_error([&] { b.check(); }).code(), Code::CANCELLED);
    EXPECT_EQ(ingestion_error([&] { b.limit("max_pages", std::int64_t{1}); }).code(), Code::CANCELLED);
    EXPECT_EQ(ingestion_error([&] { b.limit("max_pages", std::int64_t{5000}); }).code(), Code::CANCELLED);
    EXPECT_EQ(ingestion_error([&] { b.node(); }).code(), Code::CANCELLED);
    // Each of the four calls polled the callback exactly once, including the limit() call whose
    // count was within the cap.
    EXPECT_EQ(calls, 4);
}

TEST(Budget, DeadlineWinsOverTheCapAndCarriesTheLocator) {
    Budget b{ParseOptions{ParserLimits().replaced({{"timeout_seconds", 0.2}}), [] { return false; }}};
    EXPECT_NO_THROW(b.check());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // The locator is set after construction and read when the error is raised, so it must be kept
    // up to date as parsing moves on.
    b.locator = PdfSourceLocator(3, 40);
    const auto e = ingestion_error([&] { b.limit("max_pages", std::int64_t{5000}); });
    EXPECT_EQ(e.code(), Code::TIMEOUT);
    EXPECT_EQ(e.diagnostics()[0].source_locator, PdfSourceLocator(3, 40));
    // Limit details belong to cap failures; a timeout has none, even though 5000 is also over the
    // cap of 1000.
    EXPECT_FALSE(e.diagnostics()[0].details);
}

TEST(Budget, CallbackErrorsPassThrough) {
    Budget b{ParseOptions{ParserLimits(), [] () -> bool { throw std::runtime_error("callback broke"); }}};
    // The budget does not turn a callback's own exception into a cancellation.
    EXPECT_THROW(b.check(), std::runtime_error);
}

TEST(Budget, WithoutCallbackNeverCancelled) {
    Budget b{ParseOptions{}};
    for (int i = 0; i < 1000; ++i) b.check();
    b.locator = PdfSourceLocator(1, 9);
    // 33 is one above the default depth of 32, so the cap is what fails here, and the error
    // carries the locator set just before.
    const auto e = ingestion_error([&] { b.limit("max_figure_depth", std::int64_t{33}); });
    EXPECT_EQ(e.code(), Code::RESOURCE_LIMIT);
    EXPECT_EQ(e.diagnostics()[0].source_locator, PdfSourceLocator(1, 9));
}

}  // namespace
}  // namespace leafmill::pdf
