#pragma once
// The one place that says what kind of build is running. Features that a
// build may or may not offer ask these switches where they are used.
#include <QString>

namespace tarvo::i18n {
class LocalizedText;
}

namespace tarvo::edition {

inline constexpr const char* INTERNAL = "internal";
inline constexpr const char* RELEASE = "release";
inline constexpr const char* BUILD_EDITION = RELEASE;

inline constexpr const char* STAGE_OFF = "off";
inline constexpr const char* STAGE_COLLECT = "collect";
inline constexpr const char* STAGE_UPLOAD = "upload";
inline constexpr const char* CUE_CAPTURE_STAGE = STAGE_COLLECT;

inline constexpr const char* DIRECT = "direct";
inline constexpr const char* MAS = "mas";
inline constexpr const char* CHANNEL_PLIST_KEY = "TarvoDistributionChannel";
inline constexpr const char* UPDATE_TARGET_WEBSITE = "website";
inline constexpr const char* UPDATE_TARGET_APP_STORE = "app_store";

inline constexpr const char* ENV_EDITION = "TARVO_EDITION";
inline constexpr const char* ENV_CAPTURE_STAGE = "TARVO_CAPTURE_STAGE";
inline constexpr const char* ENV_CHANNEL = "TARVO_CHANNEL";
inline constexpr const char* ENV_SANDBOX = "APP_SANDBOX_CONTAINER_ID";

// The maker's web address as it stands in the two closed-beta notices.
inline constexpr const char* MAKER_WEBSITE_HOST = "www.pelsa.app";

QString current_edition();
bool is_release_edition();
bool ticketing_enabled();
bool ai_tracking_enabled();
bool full_cue_timing_capture_enabled();
QString cue_capture_stage();
bool cue_capture_offered();
bool cue_capture_default_on();
bool cue_capture_upload_enabled();

QString distribution_channel();
bool is_mas();
bool is_sandboxed();
bool self_update_enabled();
QString update_check_target();
bool editor_download_offer_enabled();
bool online_service_in_process();
bool webview_login_in_process();
bool beta_wording_visible();
bool preview_features_visible();
bool apple_login_required_with_third_party();

i18n::LocalizedText ticket_beta_notice();
i18n::LocalizedText ai_subtitle_beta_notice();

// The rules behind the switches, for a given build constant, so an internal
// build's behaviour is checkable from this release build.
QString edition_for_build(const QString& build_edition);
QString capture_stage_for_build(const QString& build_edition);
QString channel_for_build(const QString& build_edition, const QString& info_plist_path);

// Trimmed and lower-cased; an unset variable is the empty text.
QString normalized_env(const char* name);

// Info.plist of the bundle the executable lives in ("…/Contents/MacOS/x"),
// or empty; empty too in a development run.
QString bundle_info_plist(const QString& executable_path);
// The path rule alone, without the packaged-run test.
QString bundle_info_plist_of(const QString& executable_path);

// "direct", "mas" or empty from the channel key of an Info.plist (XML or
// binary); memoised per path, at most four paths.
QString plist_channel(const QString& path);
void clear_plist_memo_for_tests();

}  // namespace tarvo::edition
