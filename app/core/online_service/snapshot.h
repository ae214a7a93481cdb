#pragma once
// The non-secret account snapshot: the signed-in flag and the public profile
// the worker leaves on disk, so the console can show them at start-up before
// the worker is ready. Never tokens or keys.
#include <QString>
#include <filesystem>
#include <optional>

#include "app/utils/json_bridge.h"

namespace tarvo::core::online_service {

// Largest snapshot file the reader takes; a bigger one counts as unusable.
inline constexpr std::size_t MAX_SNAPSHOT_FILE_BYTES = 1024 * 1024;

struct AuthSnapshot {
    bool authenticated = false;
    std::optional<utils::Json> profile;  // a mapping, or none
};

// <home>/Library/Application Support/Tarvo/online/account-<16 hex>.json,
// the hex being the start of SHA-256 of the address as given. Pure.
std::filesystem::path _snapshot_path(const QString& base_url);

// Writes the snapshot atomically. Throws std::filesystem::filesystem_error
// when the folder, the write or the replace fails, and the JSON library's
// error for a profile that cannot be encoded (nothing is touched then).
void write_auth_snapshot(const QString& base_url, bool authenticated, const std::optional<utils::Json>& profile);

// The stored record, or none when there is no usable snapshot; never fails.
std::optional<AuthSnapshot> read_auth_snapshot(const QString& base_url);

// The parse step of the reader, on bytes already read (fuzzed).
std::optional<AuthSnapshot> parse_auth_snapshot(std::string_view bytes);

}  // namespace tarvo::core::online_service
