// The editor download link: session value, cached answer, built-in page.
#include "app/integrations/editor_download.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/comm/userbackend/frontend_config.h"
#include "app/comm/userbackend/public_config_cache.h"
#include "tests/support/log_capture.h"

namespace tarvo::integrations {
namespace {

using comm::userbackend::FrontendConfig;
using Json = nlohmann::ordered_json;

// The reader owns a copy of the payload but keeps only a bare pointer to the counter, so the
// counter has to outlive the reader. With a null pointer the calls go uncounted.
PublicConfigCacheReader cache_with(std::optional<Json> payload, int* calls = nullptr) {
    return [payload, calls] {
        if (calls) ++*calls;
        return payload;
    };
}

// A row gives one session value and one cached answer, and expects the link together with the name
// of the source it came from. The order is session, cache, built-in page.
TEST(EditorDownloadLink, SessionThenCacheThenFallback) {
    const QString fallback = QString::fromLatin1(EDITOR_DOWNLOAD_FALLBACK_URL);
    // The spaces around the address are deliberate: the second row expects it without them, so
    // cached text is trimmed just like the session value.
    const Json allowed_cache{{"editor_download_url", " https://download.pelsa.app/editor "}};
    struct Row {
        const char* name;
        std::optional<QString> session;
        std::optional<Json> cache;
        EditorDownloadLink expected;
        bool cache_read;
    };
    // A session value that is not blank settles the matter. If it is refused, the built-in page
    // follows at once, even though an acceptable cached link is at hand; a blank one counts as
    // absent and lets the cache answer. The address checks turn down plain http, a user name in
    // the address and port 8443. Port 443 passes and stays in the resulting text.
    const Row rows[] = {
        {"session value trimmed", QStringLiteral("  https://www.pelsa.app/get  "), allowed_cache,
         {QStringLiteral("https://www.pelsa.app/get"), QStringLiteral("public_config")}, false},
        {"blank session reads cache", QStringLiteral("   "), allowed_cache,
         {QStringLiteral("https://download.pelsa.app/editor"), QStringLiteral("public_config_cache")}, true},
        {"refused session skips cache", QStringLiteral("https://evil.example/x"), allowed_cache, {fallback, QStringLiteral("fallback")}, false},
        {"nothing anywhere", std::nullopt, std::nullopt, {fallback, QStringLiteral("fallback")}, true},
        {"http refused", std::nullopt, Json{{"editor_download_url", "http://www.pelsa.app/x"}}, {fallback, QStringLiteral("fallback")}, true},
        {"port refused", std::nullopt, Json{{"editor_download_url", "https://www.pelsa.app:8443/x"}}, {fallback, QStringLiteral("fallback")}, true},
        {"user refused", std::nullopt, Json{{"editor_download_url", "https://u:p@www.pelsa.app/x"}}, {fallback, QStringLiteral("fallback")}, true},
        {"port 443 allowed", std::nullopt, Json{{"editor_download_url", "https://www.pelsa.app:443/x"}},
         {QStringLiteral("https://www.pelsa.app:443/x"), QStringLiteral("public_config_cache")}, true},
    };
    for (const Row& row : rows) {
        testing::LogCapture log;
        FrontendConfig config;
        config.editor_download_url = row.session;
        // The counter starts at zero for each row, because the check below asks whether the reader
        // ran in this row.
        int calls = 0;
        EXPECT_EQ(resolve_editor_download_url(&config, cache_with(row.cache, &calls)), row.expected) << row.name;
        EXPECT_EQ(calls > 0, row.cache_read) << row.name;
    }
    testing::LogCapture log;
    // The wording is checked apart from the table. The message has to quote the refused address
    // and the fallback that replaces it, and appear exactly once.
    FrontendConfig refused;
    refused.editor_download_url = QStringLiteral("https://evil.example/x");
    resolve_editor_download_url(&refused, cache_with(std::nullopt));
    EXPECT_EQ(log.count_containing(QStringLiteral("Tarvo Editor download link from public_config is not allowed "
                                                  "(https://evil.example/x); using fallback ") + fallback), 1);
    // A missing config and a reader that throws both count as having no value: the exception stays
    // inside the resolver and the built-in page comes back.
    EXPECT_EQ(resolve_editor_download_url(nullptr, []() -> std::optional<Json> { throw std::runtime_error("disk"); }),
              (EditorDownloadLink{fallback, QStringLiteral("fallback")}));
    // The capture also covers the refused link above, so a count of one shows that a refusal is
    // not logged as a missing server value.
    EXPECT_EQ(log.count_containing(QStringLiteral("no server value; using fallback")), 1);
}

TEST(PublicConfigCache, ReadsOnlyAFreshRecordOfSchemaOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("public_config_cache.json"));
    // Seconds since the epoch with a fraction; dividing by 1000.0 rather than 1000 avoids integer
    // division. The rows derive their cached_at from this one reading.
    const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    struct Row {
        const char* name;
        QByteArray content;
        bool hit;
    };
    // The fresh record is 10 seconds old. The stale one is 2592001 seconds old, which is 30 days
    // and one second, and must lie beyond the default lifetime. A time 100 seconds ahead is
    // refused too, so a negative age does not pass as fresh. The payload {1} becomes a JSON array,
    // where an object is required. The 100000 nested brackets must end in an empty result, not in
    // a crash or an exception.
    const Row rows[] = {
        {"fresh", QByteArray::fromStdString(Json{{"schema", 1}, {"cached_at", now - 10}, {"payload", {{"a", 1}}}}.dump()), true},
        {"stale", QByteArray::fromStdString(Json{{"schema", 1}, {"cached_at", now - 2592001}, {"payload", {{"a", 1}}}}.dump()), false},
        {"future", QByteArray::fromStdString(Json{{"schema", 1}, {"cached_at", now + 100}, {"payload", {{"a", 1}}}}.dump()), false},
        {"schema 2", QByteArray::fromStdString(Json{{"schema", 2}, {"cached_at", now}, {"payload", {{"a", 1}}}}.dump()), false},
        {"payload list", QByteArray::fromStdString(Json{{"schema", 1}, {"cached_at", now}, {"payload", {1}}}.dump()), false},
        {"not json", "{", false},
        {"nested past the limit", QByteArray(100000, '[') + QByteArray(100000, ']'), false},
    };
    for (const Row& row : rows) {
        QFile f(path);
        // All rows share one path, so the file is truncated to keep the end of a longer earlier
        // record from trailing a shorter one.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(row.content);
        // Closing writes out what QFile still buffers; the reader opens the path on its own and
        // could otherwise see an incomplete file.
        f.close();
        EXPECT_EQ(comm::userbackend::read_public_config_cache(comm::userbackend::DEFAULT_CACHE_TTL_SECONDS, path).has_value(),
                  row.hit) << row.name;
    }
    // A file that does not exist is an ordinary miss, not an error.
    EXPECT_FALSE(comm::userbackend::read_public_config_cache(10, dir.filePath(QStringLiteral("none.json"))));
}

TEST(FrontendConfig, AppliesThePublicLinkFields) {
    FrontendConfig config;
    // The returned names, compared in order, include fields the payload lacks and the one with the
    // wrong type, not just the link that was accepted.
    EXPECT_EQ(config.apply_public_config(Json{{"editor_download_url", " https://x/ "}, {"privacy_policy_url", 5}}),
              (QStringList{QStringLiteral("privacy_policy_url"), QStringLiteral("email_login_enabled"),
                           QStringLiteral("google_login_enabled"), QStringLiteral("apple_login_enabled"),
                           QStringLiteral("oauth_login_bridge_url"), QStringLiteral("live_beta_open"),
                           QStringLiteral("billing_entry_enabled"), QStringLiteral("billing_checkout_url"),
                           QStringLiteral("billing_checkout_handoff_enabled"), QStringLiteral("live_service_open"),
                           QStringLiteral("live_service_notice"), QStringLiteral("live_admission_authority"),
                           QStringLiteral("editor_download_url")}));
    EXPECT_EQ(config.editor_download_url, QStringLiteral("https://x/"));
    // A number in a text field leaves the field without a value instead of being turned into "5".
    EXPECT_FALSE(config.privacy_policy_url);
    config.apply_public_config(Json{{"editor_download_url", "https://y/"}}, false);
    EXPECT_EQ(config.editor_download_url, QStringLiteral("https://x/"));  // kept without overwrite
    // The top level must be an object. An array is a caller's error and throws, unlike a bad
    // single field.
    EXPECT_THROW(config.apply_public_config(Json::array()), std::invalid_argument);
}

}  // namespace
}  // namespace tarvo::integrations
