// The privacy page: session value, cached answer, then the built-in page,
// each through the download allow-list; none when nothing is acceptable.
#include "app/integrations/privacy_policy.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/comm/userbackend/frontend_config.h"
#include "app/core/user_session.h"
#include "tests/support/log_capture.h"

namespace tarvo::integrations {
namespace {

using comm::userbackend::FrontendConfig;
using Json = nlohmann::ordered_json;

// The counter is dereferenced without a check, so it must not be null, and it must outlive the
// reader. The payload is copied into the reader.
PublicConfigCacheReader cache_with(std::optional<Json> payload, int* calls) {
    return [payload, calls] {
        ++*calls;
        return payload;
    };
}

TEST(PrivacyPolicyUrl, SessionThenCacheThenFallback) {
    const QString built_in = QString::fromLatin1(PRIVACY_POLICY_FALLBACK_URL);
    const Json allowed_cache{{"privacy_policy_url", " https://pelsa.cn/privacy-cn "}};
    struct Row {
        const char* name;
        std::optional<QString> session;
        std::optional<Json> cache;
        // Without a value the built-in page applies. An empty text switches the fallback off, and
        // another address has to pass the allow-list itself, or the result is none.
        std::optional<QString> fallback;  // argument
        std::optional<QString> expected;
        bool cache_read;
        // Counts the "is not allowed" messages: one for a refused session or cache value, zero for
        // a refused fallback argument.
        int warnings;
    };
    // A refused session value ends the search before the cache, as in the third row, where the
    // cache holds a good address but the built-in page is expected. In the last row port 8443 is
    // refused and the fallback is empty, so there is no address left to return, and the cache
    // still stays unread.
    const Row rows[] = {
        {"session trimmed", QStringLiteral("  https://www.pelsa.app/p  "), allowed_cache, std::nullopt,
         QStringLiteral("https://www.pelsa.app/p"), false, 0},
        {"blank session reads cache", QStringLiteral("  "), allowed_cache, std::nullopt,
         QStringLiteral("https://pelsa.cn/privacy-cn"), true, 0},
        {"refused session skips cache", QStringLiteral("https://evil.example/p"), allowed_cache, std::nullopt, built_in,
         false, 1},
        {"refused cache value", std::nullopt, Json{{"privacy_policy_url", "http://www.pelsa.app/p"}}, std::nullopt,
         built_in, true, 1},
        {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt, built_in, true, 0},
        {"empty fallback means none", std::nullopt, std::nullopt, QString(), std::nullopt, true, 0},
        {"fallback off the list", std::nullopt, std::nullopt, QStringLiteral("https://evil.example/p"), std::nullopt,
         true, 0},
        {"port 443 allowed", std::nullopt, Json{{"privacy_policy_url", "https://www.pelsa.app:443/p"}}, std::nullopt,
         QStringLiteral("https://www.pelsa.app:443/p"), true, 0},
        {"other port refused", QStringLiteral("https://www.pelsa.app:8443/p"), std::nullopt, QString(), std::nullopt,
         false, 1},
    };
    for (const Row& row : rows) {
        // A new capture for each row keeps the warnings of earlier rows out of this row's count.
        testing::LogCapture log;
        FrontendConfig config;
        config.privacy_policy_url = row.session;
        int calls = 0;
        EXPECT_EQ(resolve_privacy_policy_url(&config, cache_with(row.cache, &calls), row.fallback), row.expected)
            << row.name;
        EXPECT_EQ(calls > 0, row.cache_read) << row.name;
        EXPECT_EQ(log.count_containing(QStringLiteral("is not allowed")), row.warnings) << row.name;
    }
}

TEST(PrivacyPolicyUrl, RejectedValueNamesItsSource) {
    testing::LogCapture log;
    FrontendConfig config;
    config.privacy_policy_url = QStringLiteral("https://evil.example/p");
    int calls = 0;
    resolve_privacy_policy_url(&config, cache_with(std::nullopt, &calls));
    // The message has to name public_config as the source, so that a refused session value can be
    // told apart in the log from a refused cached one.
    EXPECT_EQ(log.count_containing(
                  QStringLiteral("Privacy policy URL from public_config is not allowed (https://evil.example/p); using the fallback")),
              1);
}

TEST(PrivacyPolicyUrl, FailingCacheReaderCountsAsEmpty) {
    testing::LogCapture log;
    // Without a config the cache is next in line, and its reader throws. The failure is logged
    // once and the search goes on to the built-in page.
    const std::optional<QString> url = resolve_privacy_policy_url(
        nullptr, [] () -> std::optional<Json> { throw std::runtime_error("disk gone"); });
    EXPECT_EQ(url, QString::fromLatin1(PRIVACY_POLICY_FALLBACK_URL));
    EXPECT_EQ(log.count_containing(QStringLiteral("Reading the public-config cache for the privacy policy failed")), 1);
}

// The address in the record equals the built-in page, so the result alone could not tell the
// session value from the fallback. The call count does: reaching the fallback with no session
// value would have read the cache first.
TEST(PrivacyPolicyUrl, RecordWithTheAddressInHandNeverReadsTheCache) {
    FrontendConfig record;
    record.privacy_policy_url = QString::fromLatin1(PRIVACY_POLICY_FALLBACK_URL);
    int calls = 0;
    EXPECT_EQ(resolve_privacy_policy_url(&record, cache_with(Json{{"privacy_policy_url", "https://pelsa.cn/x"}}, &calls)),
              QString::fromLatin1(PRIVACY_POLICY_FALLBACK_URL));
    EXPECT_EQ(calls, 0);
}

TEST(CurrentSessionConfig, ReadsWithoutCreatingASession) {
    // An earlier test in the same process may already have created the session, so the pointer is
    // compared with its state on entry rather than with null.
    core::UserSession* before = core::existing_user_session();
    const std::optional<FrontendConfig> config = current_session_config();
    EXPECT_EQ(core::existing_user_session(), before);
    // Without a session there is no config, rather than one filled with defaults.
    EXPECT_EQ(config.has_value(), before != nullptr);
    // This call may create the session, so it has to come after the checks above; made earlier, it
    // would hide a current_session_config() that creates one itself.
    core::UserSession* session = core::get_user_session();
    EXPECT_EQ(core::existing_user_session(), session);
    EXPECT_TRUE(current_session_config().has_value());
}

}  // namespace
}  // namespace tarvo::integrations
