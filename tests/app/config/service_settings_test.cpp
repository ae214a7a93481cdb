/*
 * Checks the built-in announcement and update settings: the shared records returned by the
 * getters, separately constructed defaults, and providers called at the moment of use. The
 * language and the source of shipped entries are process-wide, so the last test changes them while
 * it holds one record and expects that record to follow.
 */
#include "app/config/announcement_settings.h"
#include "app/config/update_settings.h"

#include "app/i18n/i18n.h"

#include <gtest/gtest.h>

using namespace tarvo::config;

TEST(ServiceSettingsTest, ShippedRecordsAreSharedAndDiffersOnlyWhereNamed) {
    // Comparing addresses proves that each getter returns the same object on every call, not an
    // equal copy.
    EXPECT_EQ(&get_announcement_settings(), &get_announcement_settings());
    EXPECT_EQ(&get_update_settings(), &get_update_settings());
    const UpdateCheckSettings defaults;
    EXPECT_TRUE(defaults.manifest_url.isEmpty());
    EXPECT_TRUE(defaults.download_page_url.isEmpty());
    const auto& shipped = get_update_settings();
    EXPECT_TRUE(shipped.manifest_url.endsWith("/api/user/update/check"));
    EXPECT_TRUE(shipped.manifest_url.startsWith("https://"));
    EXPECT_TRUE(get_announcement_settings().endpoint_url.startsWith(shipped.manifest_url.section('/', 0, 2)));
    EXPECT_EQ(shipped.allowed_download_hosts, defaults.allowed_download_hosts);
    EXPECT_FALSE(shipped.in_app_install_enabled.has_value());
    EXPECT_EQ(shipped.retry_delays_seconds, (std::vector<double>{60.0, 300.0, 900.0}));
    EXPECT_EQ(shipped.mock_response["download_url"].get<std::string>(), shipped.download_page_url.toStdString());
}

TEST(ServiceSettingsTest, CannedManifestsAreSeparateCopies) {
    UpdateCheckSettings a;
    // Changes the JSON inside one record; a shared document would show 9.9.9 in b too.
    a.mock_response["latest_version"] = "9.9.9";
    UpdateCheckSettings b;
    EXPECT_EQ(b.mock_response["latest_version"], "1.1.0");
    EXPECT_EQ(b.mock_response["release_notes"].size(), 2u);
}

TEST(ServiceSettingsTest, ProvidersAreReadAtUse) {
    const auto& shipped = get_announcement_settings();
    tarvo::i18n::set_current_language_for_tests("en");
    EXPECT_EQ(shipped.language_provider(), "en");
    tarvo::i18n::set_current_language_for_tests("zh");
    EXPECT_EQ(shipped.current_version_provider(), "1.0.9");
    EXPECT_EQ(shipped.edition_provider(), "release");
    EXPECT_EQ(shipped.clock().offsetFromUtc(), 0);
    EXPECT_TRUE(AnnouncementSettings{}.built_in_entries_provider().empty());
    AnnouncementSettings::set_shipped_entries_source([] {
        return AnnouncementEntries{nlohmann::ordered_json{{"id", "cue-capture-default-on-1"}}};
    });
    ASSERT_EQ(shipped.built_in_entries_provider().size(), 1u);
    // An empty function removes the source, so its entry does not leak into later tests.
    AnnouncementSettings::set_shipped_entries_source({});
    EXPECT_TRUE(shipped.built_in_entries_provider().empty());
    EXPECT_EQ(shipped.cache_ttl_seconds, 21600.0);
    EXPECT_EQ(shipped.max_document_bytes, 262144);
}
