#pragma once
// Names shared by everything that touches a capture root: the console's
// session writer and cleanup, and the online worker's upload lane. Qt-free,
// since the worker is built without Qt.
#include <filesystem>
#include <set>
#include <string>

namespace tarvo::core::cue_capture {

inline constexpr const char* UPLOAD_ROOT_DIR_NAME = "cue_capture_upload";
inline constexpr const char* SESSION_FILE = "session.json";
inline constexpr const char* EVENTS_FILE = "events.jsonl";
inline constexpr const char* PURGING_FILE = "purging";
inline constexpr const char* STATUS_FILE = "upload_status.json";
inline constexpr const char* DELETING_PREFIX = ".del-";
inline constexpr const char* SESSION_DIR_PATTERN = "^[0-9a-f]{32}$";
inline constexpr const char* TIER_CUE_IDS = "cue_ids";
inline constexpr const char* UPLOAD_STATE_PENDING = "pending";
const std::set<std::string>& local_only_fields();

// True for exactly 32 characters, each 0-9 or a-f.
bool is_session_dir_name(const std::string& name);

// A symbolic link or a directory junction; the final component is examined
// without being followed. A path that cannot be examined raises
// std::filesystem::filesystem_error.
bool is_link(const std::filesystem::path& path);

// Reads an open descriptor to its end (or past `limit` bytes) into `out`,
// retrying interrupted reads; 0, or the errno of the failed read. The
// descriptor stays open.
int read_descriptor(int fd, std::string& out, std::size_t limit = std::string::npos);

}  // namespace tarvo::core::cue_capture
