#pragma once
// The catalogue read switch: whether the read layer reads the catalogue
// first (default) or the manifests alone. The environment variable decides
// when set; otherwise the "catalog_read" boolean of feature_flags.json in
// the configuration folder; otherwise on. Worked out afresh at every call.
#include <QString>
#include <optional>

namespace tarvo::persistence {

inline constexpr const char* ENV_CATALOG_READ = "TARVO_CATALOG_READ";
inline constexpr const char* FEATURE_CATALOG_READ = "catalog_read";

bool catalog_read_enabled();
// Stores the switch, keeping every other key of the file. Throws on failure.
void set_catalog_read_enabled(bool enabled);

QString catalog_flags_path();

}  // namespace tarvo::persistence
