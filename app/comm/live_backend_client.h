#pragma once
// The synchronous client of the live backend. It holds no credential: each
// operation is given the token it sends, in its one request only. Every
// failure is a LiveBackendError (or std::invalid_argument for a local
// argument check, before anything is sent). No lock is taken; a call blocks
// its thread for the request, retries and waits included.
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/comm/http_session.h"
#include "app/comm/live_backend_errors.h"
#include "app/comm/live_backend_results.h"
#include "app/utils/json_bridge.h"

namespace tarvo::comm {

// Connect and read time-outs, and the bound of the whole request (retries
// and their waits included), which defaults to one connect plus one read
// time-out: a server that sends a byte now and then cannot keep a request
// running past it.
struct LiveTimeout {
    double connect_seconds = 5.0;
    double read_seconds = 15.0;
    double total_seconds = 20.0;
    LiveTimeout() = default;
    LiveTimeout(double both) : connect_seconds(both), read_seconds(both), total_seconds(2 * both) {}  // NOLINT: a number means both
    LiveTimeout(double connect, double read) : connect_seconds(connect), read_seconds(read), total_seconds(connect + read) {}
    LiveTimeout(double connect, double read, double total)
        : connect_seconds(connect), read_seconds(read), total_seconds(total) {}
};

class LiveBackendClient {
public:
    explicit LiveBackendClient(const QString& base_url = QString::fromLatin1(DEFAULT_LIVE_BACKEND_BASE_URL),
                               std::shared_ptr<HttpSession> session = nullptr, LiveTimeout timeout = {},
                               bool retry_post_requests = true);
    ~LiveBackendClient();
    LiveBackendClient(const LiveBackendClient&) = delete;
    LiveBackendClient& operator=(const LiveBackendClient&) = delete;

    const QString& base_url() const { return _base_url; }
    const LiveTimeout& timeout() const { return _timeout; }
    const std::shared_ptr<HttpSession>& session() const { return _session; }
    void update_base_url(const QString& base_url);
    // Closes the session only when the client created it; harmless twice.
    void close();

    utils::Json healthz();
    utils::Json readyz();

    // The session protocol.
    utils::Json start_capabilities(const QString& live_access_token);
    // `record` is one row of the start-intent journal (intent_id, entry_code,
    // owner_id, live_origin, parameters).
    utils::Json register_start_intent(const utils::Json& record, const QString& live_access_token,
                                      const QString& device_id);
    utils::Json recover_start_intent(const QString& intent_id, const QString& live_access_token);
    utils::Json cancel_start_intent(const utils::Json& record, const QString& live_access_token);
    utils::Json end_start_intent(const utils::Json& record, const QString& live_access_token);

    struct StartSessionArgs {
        QString entry_code;
        QString device_id;
        QString live_access_token;
        std::optional<utils::Json> current_script_snapshot;
        QString mode = QStringLiteral("manual");
        std::optional<QString> session_type;
        std::optional<QString> ticket_claim_mode;
        std::optional<utils::Json> display_config;
        bool replace_existing = true;
    };
    StartLiveSessionResult start_session(const StartSessionArgs& args);

    struct PushArgs {
        QString live_session_id;
        QString controller_token;
        std::int64_t revision = 0;
        QString cue_id;
        std::int64_t cue_index = 0;
        utils::Json display_texts = utils::Json::object();  // language code -> text
        std::optional<utils::Json> materialized_state;
        std::optional<std::int64_t> client_time_ms;
        std::optional<QString> text_color;
    };
    PushDisplayStateResult push_display_state(const PushArgs& args);

    EndLiveSessionResult end_session(const QString& live_session_id, const QString& controller_token,
                                     const QString& reason = QStringLiteral("operator_ended"),
                                     std::optional<std::int64_t> client_time_ms = std::nullopt);
    utils::Json end_session_v2(const QString& live_session_id, const QString& controller_token, const QString& reason);

    // The request step: an empty or none token sends no Authorization. The
    // result is the decoded JSON, the body as a JSON string when it is not
    // JSON (and JSON is not required), or null for an empty body.
    utils::Json _request(const std::string& method, const QString& path,
                         const std::optional<QString>& bearer_token = std::nullopt,
                         const std::optional<utils::Json>& json_body = std::nullopt, bool require_json = false);

    [[noreturn]] static void _raise_for_status(int status_code, const std::optional<QString>& reason,
                                               const std::optional<utils::Json>& payload);
    static std::shared_ptr<HttpSession> _create_session(bool retry_post_requests = true);
    static QString _normalize_base_url(const QString& base_url);
    static QString _require_text(const std::optional<QString>& value, const char* name);
    // Language code -> trimmed text, first position of a code kept.
    static utils::Json _normalize_display_texts(const utils::Json& display_texts);

private:
    QString _base_url;
    LiveTimeout _timeout;
    std::shared_ptr<HttpSession> _session;
    bool _owns_session = false;
};

}  // namespace tarvo::comm
