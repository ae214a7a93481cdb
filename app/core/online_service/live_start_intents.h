#pragma once
// The crash-safe journal of live-start intents ("live-start-intents.sqlite3"),
// shared by the console and the online-service worker. One row per attempt
// to take a show online; no credential is ever written to it.
//
// Every call opens its own connection, runs one short transaction with a
// full sync and closes the connection, so a change is on disk when the call
// returns and the caller may report it to the other process at once. The
// object itself holds only two fixed values and may be used from any thread.
//
// Errors: std::invalid_argument for refused requests (messages below),
// persistence::SqliteError for lock, disk and damaged-file failures,
// StartIntentRecordError for a row whose JSON columns cannot be read, and
// std::runtime_error when the folder cannot be created.
#include <QString>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/comm/userbackend/frontend_config.h"
#include "app/utils/json_bridge.h"

namespace tarvo::core::online_service {

inline constexpr const char* START_INTENTS_FILE_NAME = "live-start-intents.sqlite3";
inline constexpr const char* CONTROLLER_LIFETIME_PROTOCOL = "deliberate-takeover-v1";
// A statement waits this long for a lock held by the other process.
inline constexpr int START_INTENTS_BUSY_TIMEOUT_MS = 5000;

// Registration markers of the `submitted` column.
inline constexpr int INTENT_NOT_SUBMITTED = 0;
inline constexpr int INTENT_SUBMITTED = 1;          // the backend acknowledged the registration
inline constexpr int INTENT_SUBMISSION_MARKED = 2;  // written before the registration request

// A stored row whose JSON columns are not what the journal writes.
class StartIntentRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Columns that `update` may change; an empty member leaves its column alone
// (0 and the empty text are written).
struct StartIntentChange {
    std::optional<QString> state{};
    std::optional<int> submitted{};
    std::optional<QString> device_id{};
    std::optional<QString> live_session_id{};
    std::optional<int> cleanup_completed{};
};

// Text form of an origin with surrounding white space and every trailing
// "/" removed: how account and live backend origins are compared.
QString normalized_origin(const QString& origin);

class LiveStartIntents {
public:
    // `token_store_path`: the configured legacy token file; when set, the
    // journal lives in its folder, otherwise in the online data folder
    // beside the account snapshots. Touches no file.
    LiveStartIntents(const std::optional<QString>& token_store_path, const QString& api_base_url);
    // The same, from the endpoint configuration's `token_store_path` and
    // `api_base_url`; callers build one per operation from their config.
    explicit LiveStartIntents(const comm::userbackend::FrontendConfig& config);

    const QString& path() const { return _path; }
    const QString& api_origin() const { return _api_origin; }

    // The newest open ("pending"/"active") intent of this owner, API origin
    // and live origin, or a new "pending" one; none when nothing is open and
    // `allow_create` is false. An empty owner is refused before any file
    // access.
    std::optional<utils::Json> begin(const QString& owner_id, const QString& live_origin, const QString& entry_code,
                                     const utils::Json& parameters, bool allow_create = true) const;
    // The intent of that id, whatever its API origin; none when unknown.
    std::optional<utils::Json> get(const QString& intent_id) const;
    // Writes the given columns and answers the stored record. A terminal
    // intent never goes back to "pending" or "active"; a device binding
    // never changes to another device.
    utils::Json update(const QString& intent_id, const StartIntentChange& change) const;
    // The "stopped" intents of this owner at this API origin.
    std::vector<utils::Json> stopped(const QString& owner_id) const;
    // Stores the display producer state of the exact active intent/session.
    void save_producer(const QString& intent_id, const QString& live_session_id, const utils::Json& state) const;

private:
    QString _path;
    QString _api_origin;
};

// The journal's folder when no token store path is configured.
QString default_start_intents_folder(const QString& api_base_url);

}  // namespace tarvo::core::online_service
