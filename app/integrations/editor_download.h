#pragma once
// Which page the console opens to download the companion editor: this run's
// public-configuration value, else the cached answer's, each only when the
// download allow-list accepts it, else the built-in page. Never fails.
#include <QString>
#include <functional>
#include <optional>

#include "app/utils/json_bridge.h"

namespace tarvo::comm::userbackend {
struct FrontendConfig;
}

namespace tarvo::integrations {

inline constexpr const char* SOURCE_SESSION = "public_config";
inline constexpr const char* SOURCE_CACHE = "public_config_cache";
inline constexpr const char* SOURCE_FALLBACK = "fallback";
inline constexpr const char* EDITOR_DOWNLOAD_FALLBACK_URL = "https://www.pelsa.app/technology";

struct EditorDownloadLink {
    QString url;
    QString source;
    bool operator==(const EditorDownloadLink&) const = default;
};

using PublicConfigCacheReader = std::function<std::optional<utils::Json>()>;

EditorDownloadLink resolve_editor_download_url(const comm::userbackend::FrontendConfig* session_config = nullptr,
                                               const PublicConfigCacheReader& cache_reader = {});

}  // namespace tarvo::integrations
