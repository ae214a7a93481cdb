#pragma once
// The per-installation device identifier: "tarvo-desktop-v1-" and 32 hex
// digits of a random UUID, made once and kept in "device_id.json" in the
// configuration folder, shared by both programs. Not secret, not derived
// from the machine. Never empty; a file that cannot be written only costs
// the stability of the value.
#include <QString>
#include <optional>

#include "app/utils/json_bridge.h"

namespace tarvo::comm::userbackend {

inline constexpr int DEVICE_ID_SCHEMA = 1;
inline constexpr const char* DEVICE_ID_FILE_NAME = "device_id.json";
inline constexpr const char* DEVICE_ID_PREFIX = "tarvo-desktop-v1-";
inline constexpr int MAX_DEVICE_ID_LEN = 128;

QString get_or_create_device_id(const std::optional<QString>& path = std::nullopt);
QString _resolve_device_id_path(const std::optional<QString>& explicit_path = std::nullopt);
QString _new_device_id();
bool _is_valid_device_id(const utils::Json& value);

}  // namespace tarvo::comm::userbackend
