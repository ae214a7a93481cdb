/*
 * Checks how a TLS context is built from the shipped root list, and that an unusable list costs
 * one pair of warnings but still yields a context. The locator is shared state, so the test that
 * replaces it restores it afterwards.
 */
#include "app/core/tls.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace tarvo::core::tls {
namespace {

std::string missing_bundle() { return "/nonexistent/roots.pem"; }
std::string no_bundle() { return {}; }

// Restoring in a destructor also covers a failed ASSERT, which returns from the test early.
struct LocatorReset {
    ~LocatorReset() { set_bundle_locator(nullptr); }
};

TEST(VerifiedTlsContext, ShippedListLoadsWithoutWarnings) {
    testing::LogCapture log;
    const std::shared_ptr<TlsContext> context = verified_ssl_context();
    ASSERT_TRUE(context);
    EXPECT_GT(context->anchor_count(), 10);
    EXPECT_EQ(log.count_containing(QStringLiteral("app.core.tls")), 0);
}

TEST(VerifiedTlsContext, MissingListWarnsOnceAndKeepsTheSystemStore) {
    LocatorReset reset;
    // One locator names a file that does not exist, the other gives no path; both must end in the
    // same two log lines.
    for (BundleLocator locator : {&missing_bundle, &no_bundle}) {
        testing::LogCapture log;
        set_bundle_locator(locator);
        const std::shared_ptr<TlsContext> context = verified_ssl_context();
        ASSERT_TRUE(context);
        EXPECT_EQ(log.count_containing(QStringLiteral("bundle unavailable")), 1);
        EXPECT_EQ(log.count_containing(QStringLiteral("using the system store only")), 1);
        EXPECT_EQ(log.count_containing(QStringLiteral("skipped")), 0);
    }
}

TEST(VerifiedTlsContext, EachCallBuildsItsOwnContext) {
    const auto first = verified_ssl_context();
    const auto second = verified_ssl_context();
    EXPECT_NE(first.get(), second.get());
    // The native handles are compared too, since two wrappers could still share one underlying
    // context.
    EXPECT_NE(first->native(), second->native());
}

}  // namespace
}  // namespace tarvo::core::tls
