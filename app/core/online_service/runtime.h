#pragma once
// The online-service runtime: the one object of a worker process that owns
// the account backend client, the live backend clients, the key-store
// credential store and the signed-in account's tokens. It executes every
// allowed action by name (`execute`); credentials never leave it.
//
// Threads: the dispatcher builds it, asks for the ready payload, runs the two
// sign-in cancellations and finally `shutdown`; each lane thread calls
// `execute` for one command at a time. The account state (token, profile,
// entitlements, config) changes only on the control lane; `_lock` guards the
// live-session table; the two cancel locks guard only their attempt fields.
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/comm/live_backend_client.h"
#include "app/comm/live_backend_results.h"
#include "app/comm/userbackend/api_client.h"
#include "app/comm/userbackend/frontend_config.h"
#include "app/comm/userbackend/token_store.h"
#include "app/core/online_service/email_login_ops.h"
#include "app/core/online_service/lane_runtime.h"
#include "app/core/online_service/oauth_login_ops.h"
#include "app/core/online_service/worker.h"

namespace tarvo::core::online_service {

using comm::userbackend::FrontendConfig;
using comm::userbackend::StoredToken;

// Refresh the access token from this long before its expiry.
inline constexpr double TOKEN_REFRESH_LEEWAY_SECONDS = 300.0;
// Remembered sign-in cancellations that arrived before their attempt.
inline constexpr std::size_t MAX_EARLY_CANCELS = 16;
inline constexpr const char* START_PROTOCOL = "durable-start-v2";
inline constexpr const char* END_PROTOCOL = "durable-end-v2";
inline constexpr const char* A1_DISPLAY_STATE_MODE = "materialized-full-state-v1";

// Live-backend time-outs (connect, read), per use; each request ends after
// their sum at most, inside the console's time limit of its operation.
inline const comm::LiveTimeout HEALTH_TIMEOUT{0.75, 0.75};
inline const comm::LiveTimeout START_TIMEOUT{3.0, 10.0};
inline const comm::LiveTimeout PUSH_TIMEOUT{2.0, 3.0};
inline const comm::LiveTimeout END_TIMEOUT{2.0, 5.0};

// The 20 configuration fields that may cross the process boundary, in order.
const std::vector<std::string>& published_config_names();

// One started live session. Holds the controller token and the session
// nonce: never copied into a reply, a log line or an error.
struct LiveRecord {
    comm::StartLiveSessionResult result;
    QString base_url;
    std::shared_ptr<comm::LiveBackendClient> push_client;
    int active_pushes = 0;  // guarded by the runtime's _lock
    bool closing = false;   // guarded by the runtime's _lock; final once true
    QString intent_id;
};
using LiveRecordPtr = std::shared_ptr<LiveRecord>;

// The profile mapping's first five keys, from a "/me" answer.
utils::Json _profile_from_payload(const utils::Json& payload);
// {"login_method", "login_hint"} of a token (or none).
utils::Json login_fields(const std::optional<StoredToken>& token);
// Feature key -> enabled, from a "/me/entitlements" answer; never fails.
utils::Json _parse_entitlements(const utils::Json& payload);

// The sign-in steps that talk to the outside authentication service. They
// are not part of this system; a runtime built without them refuses those
// sign-ins with the flow's own error kind.
struct SignInFlows {
    // The WeChat QR sign-in in its web-view process: a token, or none when
    // the user cancelled in the web view; WeChatLoginCancelled once the
    // event is set.
    std::function<std::optional<StoredToken>(const FrontendConfig&, const QString& device_id, const CancelEventPtr&)>
        wechat_webview;
    // The Google/Apple browser sign-in (OAuthLoginError, OAuthLoginCancelled).
    std::function<StoredToken(const FrontendConfig&, const QString& provider, const QString& device_id,
                              const CancelEventPtr&)>
        oauth_browser;
    // Makes the runtime's one e-mail flow on first use.
    std::function<std::shared_ptr<EmailLoginFlow>()> email_flow;
};

// The flows a runtime gets when it is given none: empty until the sign-in
// flows register theirs at start-up. Thread-safe.
void register_sign_in_flows(SignInFlows flows);
SignInFlows registered_sign_in_flows();

class OnlineServiceRuntime : public WorkerRuntime {
public:
    // Builds config, store and client from the console's mapping (unknown
    // keys and "wechat_app_secret" dropped), then restores the saved login.
    explicit OnlineServiceRuntime(const utils::Json& config_payload = utils::Json(),
                                  std::optional<SignInFlows> flows = std::nullopt);
    ~OnlineServiceRuntime() override;

    Json ready_payload() override;
    Json execute(const std::string& action, const Json& payload) override;
    void shutdown() override;
    Json cancel_wechat_login(const Json& payload) override;
    Json cancel_oauth_login(const Json& payload) override;

    // Diagnostics without secrets.
    Json stability_snapshot();
    // The read-only view the quota and wallet lanes get.
    LaneRuntime lane_runtime();

    // --- account state (control lane only) ---
    FrontendConfig config;
    std::unique_ptr<comm::userbackend::TokenStore> store;
    std::unique_ptr<comm::userbackend::ApiClient> client;
    std::optional<StoredToken> token;
    std::optional<Json> profile;
    std::optional<Json> entitlements;
    std::optional<QString> device_id;

    Json _public_config_payload() const;
    void _write_snapshot();
    QString _get_device_id();

    // Saved login and token refresh.
    void _load_saved_auth();
    bool _is_authenticated() const;
    bool _maybe_refresh_token(double leeway_seconds = TOKEN_REFRESH_LEEWAY_SECONDS);
    bool _apply_refresh_payload(const Json& payload);
    Json _set_profile(const Json& payload);
    void _clear_auth();

    // Public configuration.
    Json _refresh_public_config();

    // Shared sign-in tail.
    Json _complete_explicit_login(StoredToken token_in, const std::optional<QStringList>& intents,
                                  const std::optional<QString>& login_method = std::nullopt);
    CancelEventPtr _begin_wechat_attempt(const QString& attempt_id);
    void _end_wechat_attempt(const QString& attempt_id);
    std::shared_ptr<EmailLoginFlow> _email_login_flow();

    // Live records.
    void _install_live_record(const QString& handle, LiveRecordPtr record);
    LiveRecordPtr _live_record(const Json& session_handle);
    void _drop_live_handle(const QString& handle);
    static void _close_push_client(const LiveRecordPtr& record);
    std::vector<QString> _live_handles();

    // Live start, ownership and end.
    struct StartProgress {
        QString stage = QStringLiteral("prepare");
        QString intent_id;
    };
    Json _live_start(const Json& payload, StartProgress& progress);
    void _annotate_start_refusal(StartProgress& progress);
    void _assert_start_owner(const Json& intent);
    static void _validate_end_receipt(const Json& result, const QString& session_id);

    // Operations, by action name ("op_" + action).
    Json op_bootstrap(const Json& payload);
    Json op_fetch_public_config(const Json& payload);
    Json op_login_with_wechat(const Json& payload);
    Json op_email_login_send_code(const Json& payload);
    Json op_email_login_verify(const Json& payload);
    Json op_login_with_oauth(const Json& payload);
    Json op_refresh_profile(const Json& payload);
    Json op_update_profile(const Json& payload);
    Json op_logout(const Json& payload);
    Json op_delete_account(const Json& payload);
    Json op_get_account_settings(const Json& payload);
    Json op_get_entitlements(const Json& payload);
    Json op_refresh_entitlements(const Json& payload);
    Json op_ensure_live_channel(const Json& payload);
    Json op_get_active_toc_session(const Json& payload);
    Json op_open_toc_session(const Json& payload);
    Json op_close_active_toc_session(const Json& payload);
    Json op_exact_toc_target(const Json& payload);
    Json op_live_health(const Json& payload);
    Json op_live_start(const Json& payload);
    Json op_live_start_cancel(const Json& payload);
    Json op_live_end(const Json& payload);
    Json op_live_push(const Json& payload);
    Json op_beta_quota(const Json& payload);
    Json op_capture_upload_tick(const Json& payload);

    using Handler = Json (OnlineServiceRuntime::*)(const Json&);
    // Every "op_" operation by its action name (25 rows).
    static const std::vector<std::pair<std::string, Handler>>& action_table();

    bool _public_config_fetched = false;

private:
    QStringList _capture_logout_intents(const Json& payload);
    void _set_token(std::optional<StoredToken> next);

    SignInFlows _flows;
    std::shared_ptr<EmailLoginFlow> _email_flow;

    std::recursive_mutex _lock;
    std::vector<std::pair<QString, LiveRecordPtr>> _live_sessions;  // insertion order

    std::mutex _wechat_cancel_lock;
    std::optional<std::pair<QString, CancelEventPtr>> _wechat_attempt;
    std::set<QString> _wechat_cancelled_early;
    std::mutex _oauth_cancel_lock;
    std::optional<std::pair<QString, CancelEventPtr>> _oauth_attempt;
    std::set<QString> _oauth_cancelled_early;

    // The side lanes read the token from other threads: every write of the
    // record and every lane read take this lock, for a consistent copy.
    mutable std::mutex _token_read_lock;
};

// Payload helpers shared by the operation files.
namespace payload_values {
// The value as text: missing, null, false, 0 or empty gives the empty text.
QString text(const Json& payload, const char* key);
// The value of a key, or null.
Json value(const Json& payload, const char* key);
}  // namespace payload_values

}  // namespace tarvo::core::online_service
