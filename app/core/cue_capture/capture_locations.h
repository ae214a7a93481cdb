#pragma once
// Where capture data lives, the per-installation capture key and the keyed
// script key, and the module's problem logging, which in this tier names
// only an error's type (an error's text can quote a path).
#include <QLoggingCategory>
#include <QString>
#include <exception>
#include <filesystem>
#include <string>

#include "app/utils/error_names.h"

namespace tarvo::core::cue_capture {

Q_DECLARE_LOGGING_CATEGORY(lcCueTimingCapture)

inline constexpr const char* CAPTURE_DIR_NAME = "cue_timing_sessions";
inline constexpr const char* INSTALL_KEY_FILE = "cue_capture_install.key";
inline constexpr std::size_t INSTALL_KEY_BYTES = 32;
inline constexpr std::size_t SCRIPT_KEY_BYTES = 16;
inline constexpr int POLL_INTERVAL_MS = 500;
inline constexpr const char* WITHDRAWN = "withdrawn";
inline constexpr const char* ONLINE_STARTED = "online_started";

// Paths only; nothing is created.
std::filesystem::path capture_root();
std::filesystem::path upload_root();
std::filesystem::path install_key_path();

// The 32-byte key, read or created atomically (exclusive temporary, hard
// link, re-read on a race, atomic replace of a damaged file). File-system
// errors raise std::filesystem::filesystem_error.
std::string install_key(const std::filesystem::path& path);

// 22 URL-safe base64 characters of HMAC-SHA-256(key, uuid), first 16 bytes.
std::string script_key(const std::filesystem::path& key_path, const QString& doc_uuid);

// One warning "<message>: <type name>" (or the error's text with detail).
void log_problem(bool detail, const QString& message, const std::exception& error);

// The type name of the error being handled ("filesystem_error").
using utils::current_exception_type_name;

// Lower-case hex of `bytes` fresh bytes from the system's secure source.
std::string random_hex(std::size_t bytes);
std::string random_bytes(std::size_t bytes);

// Nearest multiple of 10^-places, an exact tie going to the even digit.
double round_places(double value, int places);

// Names the calling thread for the OS and for the runtime log.
void name_current_thread(const char* name);

}  // namespace tarvo::core::cue_capture
