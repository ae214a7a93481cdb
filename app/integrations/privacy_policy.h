#pragma once
// Which privacy-policy page the console opens: this run's public
// configuration value, else the cached answer's, each only when the download
// allow-list accepts it, else the built-in page (itself checked). None when
// no acceptable page exists. Never fails, never goes to the network.
#include <QString>
#include <optional>

#include "app/integrations/editor_download.h"

namespace tarvo::comm::userbackend {
struct FrontendConfig;
}

namespace tarvo::integrations {

inline constexpr const char* PRIVACY_POLICY_FALLBACK_URL = "https://www.pelsa.app/privacy";

// `fallback` unset means PRIVACY_POLICY_FALLBACK_URL; the empty text means
// no fallback at all.
std::optional<QString> resolve_privacy_policy_url(const comm::userbackend::FrontendConfig* session_config = nullptr,
                                                  const PublicConfigCacheReader& cache_reader = {},
                                                  const std::optional<QString>& fallback = std::nullopt);

// The running session's configuration, or none when no session exists yet
// (none is created here).
std::optional<comm::userbackend::FrontendConfig> current_session_config();

}  // namespace tarvo::integrations
