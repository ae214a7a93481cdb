#pragma once
// The anonymous upload of finished cue-timing capture sessions, run on the
// worker's "online-capture" lane: one session per tick at most, signed and
// gzip-compressed, with the channel's whole state (backoff, pause, revoked
// key, per-session failure counts) in upload_status.json in the capture
// root, so a restarted worker goes on where it stopped. Nothing reaches the
// user; every failure is one information line naming only an error kind or
// an HTTP status, never a path, an upload id or a key.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/comm/side_lane_http.h"
#include "app/core/online_service/lane_runtime.h"
#include "app/core/online_service/protocol.h"
#include "app/utils/json_bridge.h"

namespace tarvo::core::online_service {

using Json = utils::Json;

// CAPTURE_UPLOAD_ACTION ("capture_upload_tick") and CAPTURE_LANE_NAME
// ("online-capture") come with the boundary's protocol.

// ---- the request ----
inline constexpr const char* CAPTURE_PATH = "/capture/cue-timing/v1";
inline constexpr const char* CAPTURE_API_BASE_URL_ENV = "TARVO_CAPTURE_API_BASE_URL";
// Names this signature scheme and its version; the capture service checks
// signatures with the same label.
inline constexpr const char* SIGNING_PREFIX = "tarvo-capture-v1";
// Largest uncompressed body (also the cap of an events.jsonl read).
inline constexpr std::size_t MAX_RAW_BYTES = 16777216;
// Largest compressed body.
inline constexpr std::size_t MAX_GZIP_BYTES = 2097152;

std::string signing_text(const std::string& key_id, std::int64_t timestamp, const std::string& upload_id,
                         const std::string& body_sha256);
// HMAC-SHA256 with the key's UTF-8 bytes, URL-safe Base64 without "=".
std::string sign(const std::string& key, const std::string& text);
// The nine request headers, in their order.
comm::side_lane_http::Headers request_headers(const std::string& key_id, const std::string& key,
                                              std::int64_t timestamp, const std::string& upload_id,
                                              const std::string& body_sha256);
// gzip of the manifest line (local-only fields removed) and the events
// bytes; none when a size limit is exceeded. Throws std::invalid_argument
// for a manifest that cannot be serialised (non-finite number, bad UTF-8).
std::optional<std::string> build_payload(const Json& session, const std::string& events);
// The full upload address, or none when no safe address is configured. The
// environment override counts only when `build_edition` is the internal one.
std::optional<std::string> capture_upload_url(const LaneRuntime& runtime, const std::string& build_edition);
std::optional<std::string> capture_upload_url(const LaneRuntime& runtime);

// The signing-key component `tarvo_capture_key`, supplied apart from the
// program. A loader gives its values by name (KEY_ID, KEY), or none when the
// component is absent or fails to load. The default looks for the shared
// library libtarvo_capture_key.so beside the program, with the C strings
// KEY_ID and KEY; once loaded it stays loaded, a failure is retried on the
// next tick.
using CaptureKeyComponent = std::map<std::string, Json>;
using CaptureKeyLoader = std::function<std::optional<CaptureKeyComponent>()>;
void set_capture_key_loader(CaptureKeyLoader loader);  // an empty loader restores the default
std::optional<std::pair<std::string, std::string>> _load_key();

// ---- state and pending sessions ----
inline constexpr std::size_t MAX_SESSION_FILE_BYTES = 1048576;

std::optional<std::filesystem::path> _upload_root(const Json& payload);
Json _time_value(const Json& value);
// Always the five keys, field by field from the file where usable.
Json _read_status(const std::filesystem::path& root);
void _write_status(const std::filesystem::path& root, const Json& status);
// Session folder name -> modification time (infinity when unreadable).
// Throws std::filesystem::filesystem_error when the root cannot be listed.
std::map<std::string, double> _session_dirs(const std::filesystem::path& root);
// At most limit + 1 bytes; throws std::filesystem::filesystem_error.
std::string _read_limited(const std::filesystem::path& path, std::size_t limit);
std::optional<Json> _load_pending_session(const std::filesystem::path& path);
bool _remove_session(const std::filesystem::path& path);
void _count_failure(Json& status, const std::string& name);
void _discard(Json& status, const std::filesystem::path& path);

// ---- exchange and tick ----
inline constexpr std::size_t MAX_RESPONSE_BYTES = 65536;
inline constexpr double PAUSE_SECONDS = 604800;
inline constexpr int BACKOFF_MAX_HOURS = 24;
inline constexpr double CAPTURE_CONNECT_TIMEOUT_SECONDS = 5;
inline constexpr double CAPTURE_READ_TIMEOUT_SECONDS = 15;
inline constexpr double CAPTURE_WRITE_TIMEOUT_SECONDS = 15;

struct Reply {
    std::optional<long> status_code;
    std::optional<std::string> code;
    std::optional<std::string> upload_id;
    std::optional<double> server_time;
    std::optional<std::int64_t> retry_after;
};

using CaptureTransport = std::function<comm::side_lane_http::Response(const comm::side_lane_http::Request&,
                                                                       const comm::side_lane_http::ChunkReader&)>;
using CaptureClock = std::function<double()>;
using CaptureCredentials = std::pair<std::string, std::string>;  // key id, key

// Never throws: {"status": outcome word}.
Json run_capture_upload_tick(const LaneRuntime& runtime, const Json& payload,
                             const CaptureTransport& client_factory = {}, const CaptureClock& clock = {});
std::string _tick(const LaneRuntime& runtime, const Json& payload, const CaptureTransport& client_factory,
                  const CaptureClock& clock);
std::optional<std::string> _waiting(const Json& status, const std::string& key_id, double now);
std::string _upload_next(const std::filesystem::path& root, Json& status, const std::map<std::string, double>& sessions,
                         const CaptureCredentials& credentials, const std::string& url,
                         const CaptureTransport& client_factory, const CaptureClock& clock);
std::optional<Reply> _exchange(const std::filesystem::path& root, const std::filesystem::path& path,
                                const CaptureCredentials& credentials, const std::string& upload_id,
                                const std::string& body, const std::string& url,
                                const CaptureTransport& client_factory, const CaptureClock& clock);
Reply _post(const std::string& url, const comm::side_lane_http::Headers& headers, const std::string& body,
             const CaptureTransport& client_factory, double now);
Reply _parse_reply(std::optional<long> status_code, const std::optional<std::string>& retry_after,
                    const std::string& raw, double now);
std::string _settle(Json& status, const std::filesystem::path& path, const std::string& upload_id,
                    const std::string& key_id, const Reply& reply, double now);

}  // namespace tarvo::core::online_service
