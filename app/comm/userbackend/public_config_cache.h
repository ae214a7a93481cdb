#pragma once
// The on-disk copy of the last "/public-config" answer (the worker writes
// it): {"schema": 1, "cached_at": seconds, "payload": {...}}. Reading never
// changes the file; a damaged, foreign, stale or future-stamped copy is none.
#include <QString>
#include <optional>

#include "app/utils/json_bridge.h"

namespace tarvo::comm::userbackend {

inline constexpr double DEFAULT_CACHE_TTL_SECONDS = 2592000.0;  // 30 days

QString _resolve_cache_path(const std::optional<QString>& explicit_path = std::nullopt);
std::optional<utils::Json> read_public_config_cache(double ttl_seconds = DEFAULT_CACHE_TTL_SECONDS,
                                                    const std::optional<QString>& path = std::nullopt);
// Stores a non-empty JSON object through a ".tmp" sibling renamed over the
// file; an I/O failure is only logged. Anything else writes nothing.
void write_public_config_cache(const utils::Json& payload, const std::optional<QString>& path = std::nullopt);
// Deletes the file; a missing file is fine, another failure is logged.
void clear_public_config_cache(const std::optional<QString>& path = std::nullopt);

}  // namespace tarvo::comm::userbackend
