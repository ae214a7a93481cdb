#pragma once
// The console's one account object. It keeps only non-sensitive mirrors of
// the account (signed-in flag, public profile, entitlements, publishable
// configuration) and hands everything that needs the network, the key store
// or a credential to the online-service worker, as a named worker action
// submitted to the supervisor (OnlineServiceHost).
//
// Every operation runs on the GUI thread, never waits for the worker and
// reports through at most one of its two callbacks, on the GUI thread:
// synchronously when the facade or the supervisor refuses it, later for a
// worker answer, a time-out or a worker failure, and not at all when an
// account-scoped answer arrives after the account changed.
//
// Errors reach callbacks as std::exception_ptr; `error_text` renders one.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/comm/userbackend/frontend_config.h"
#include "app/core/billing_state.h"
#include "app/utils/json_bridge.h"
#include "app/utils/ordered_map.h"

namespace tarvo::core::online_service {
class OnlineServiceHost;
class OnlineLiveSessionInfo;
}  // namespace tarvo::core::online_service

namespace tarvo::core {

inline constexpr const char* FEATURE_LIVE_SUBTITLE = "live_subtitle";
inline constexpr const char* FEATURE_TICKET_ISSUE = "ticket_issue";

// The public account profile mirrored in the console.
class UserProfile {
public:
    QString user_id;
    std::optional<QString> nickname;
    std::optional<QString> avatar_url;
    std::optional<QString> email;
    QString status = QStringLiteral("active");
    QString login_method = QStringLiteral("wechat");
    std::optional<QString> login_hint;
    friend bool operator==(const UserProfile&, const UserProfile&) = default;

    // From an answer or snapshot mapping; never fails for missing keys.
    // The caller checks that `payload` is an object.
    static UserProfile from_response(const utils::Json& payload);
};

// Sign-out, deletion or an account switch refused while a show runs.
class AccountChangeBlockedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The account scope (AccountScope, declared with the billing state that
// reads it): account backend base address (trimmed, no trailing "/"), the
// signed-in user id (or empty) and the account epoch. Results, back-offs
// and ticket targets are tied to it.

// The text of an error as its type renders it; empty for no error.
QString error_text(const std::exception_ptr& error);

// The mapping {"superseded": true} that replaces an answer belonging to an
// account or request that is no longer current; callers ignore it.
utils::Json superseded_result();

// What `ensure_live_channel` asks for; unset members are sent as null.
struct LiveChannelRequest {
    QString channel_name = QStringLiteral("默认观众入口");
    std::optional<QStringList> available_languages;
    std::optional<QString> default_language;
    std::optional<QString> title;
    std::optional<QString> script_fingerprint;
    std::optional<QString> script_id;
    QString qr_source = QStringLiteral("default");
    bool generate_qr_asset = false;
};

// The arguments of a live start; they make up the journaled start parameters.
struct LiveStartRequest {
    QString live_base_url;
    QString entry_code;
    std::optional<utils::Json> current_script_snapshot;
    QString mode;
    QString session_type;
    QString ticket_claim_mode;
    std::optional<utils::Json> display_config;
    bool replace_existing = true;
    // A record returned by an earlier start; only its "intent_id" is read.
    std::optional<utils::Json> intent;
    // Forbids creating a new intent.
    bool recovery_only = false;
};

// One display state for the live backend.
struct LiveDisplayPush {
    QString session_handle;
    qint64 revision = 0;
    QString cue_id;
    qint64 cue_index = 0;
    utils::OrderedMap<QString, QString> display_texts;
    std::optional<utils::Json> materialized_state;
    std::optional<QString> text_color;
};

class UserSession : public QObject {
    Q_OBJECT
public:
    using Host = online_service::OnlineServiceHost;
    using ResultHandler = std::function<void(const utils::Json& value)>;
    using ErrorHandler = std::function<void(std::exception_ptr error)>;
    using ProfileHandler = std::function<void(const UserProfile& profile)>;
    using DoneHandler = std::function<void()>;
    using LiveSessionHandler = std::function<void(const online_service::OnlineLiveSessionInfo& info)>;

    static constexpr int BILLING_BACKOFF_MIN_SECONDS = 60;
    static constexpr int BILLING_BACKOFF_MAX_SECONDS = 3600;
    static constexpr int END_RECOVERY_INTERVAL_MS = 5000;
    // Time limits (seconds) of the actions that carry their own.
    static constexpr double WECHAT_LOGIN_TIMEOUT = 195.0;
    static constexpr double OAUTH_LOGIN_TIMEOUT = 195.0;
    static constexpr double EMAIL_CODE_TIMEOUT = 40.0;
    static constexpr double EMAIL_VERIFY_TIMEOUT = 75.0;
    static constexpr double LOGIN_CANCEL_TIMEOUT = 5.0;
    static constexpr double LIVE_START_TIMEOUT = 45.0;
    static constexpr double LIVE_PUSH_TIMEOUT = 7.0;
    static constexpr double LIVE_END_TIMEOUT = 15.0;
    // Longest wait at exit for live ends already handed to the worker.
    static constexpr int LIVE_END_EXIT_WAIT_MS = 3000;
    static constexpr double LIVE_START_CANCEL_TIMEOUT = 15.0;
    static constexpr double BILLING_READ_TIMEOUT = 8.0;

    // The actions whose outcome is dropped when the account scope changed
    // between submission and delivery.
    static const QStringList& ACCOUNT_SCOPED_ACTIONS();

    // `config` defaults to the one built from the environment; a supplied
    // `host` is used as it is and not started here.
    explicit UserSession(std::optional<comm::userbackend::FrontendConfig> config = std::nullopt,
                         Host* host = nullptr);
    ~UserSession() override;

    // The single facade, created by the first call; a later configuration
    // is ignored.
    static UserSession* instance(std::optional<comm::userbackend::FrontendConfig> config = std::nullopt);

    // ---- accessors (no side effects) ----
    comm::userbackend::FrontendConfig& config() { return _config; }
    const comm::userbackend::FrontendConfig& config() const { return _config; }
    BillingState* billing_state() const { return _billing_state; }
    // The request paths online admission (the billing state, the quota
    // monitor) uses; once the facade is gone they answer as signed out and a
    // request throws.
    AccountSessionPort admission_port();
    Host* online_host() const { return _host; }
    bool is_authenticated() const;
    std::optional<UserProfile> current_profile() const;
    // Stops the worker at application exit; the facade stays usable. Live
    // ends still on their way are given up to LIVE_END_EXIT_WAIT_MS first.
    void shutdown_online_service();
    static void _default_error(std::exception_ptr error);

    // ---- routing ----
    void _submit(const QString& action, const utils::Json& payload, ResultHandler ok, ErrorHandler err,
                 std::optional<double> timeout = std::nullopt);
    bool _host_is_available() const;
    int _host_generation() const;
    void _refresh_account_if_stale();
    void _apply_public_config(const utils::Json& payload);
    static std::exception_ptr _auth_required();
    void _authenticated_error(std::exception_ptr error, const ErrorHandler& callback);

    // ---- account scope, change guards, start-up restore ----
    // A guard answers whether a show is in progress. One tied to `owner`
    // stops counting, and leaves the list, once the owner is destroyed;
    // one without an owner stays for the life of the facade.
    void add_account_change_guard(std::function<bool()> guard);
    void add_account_change_guard(QObject* owner, std::function<bool()> guard);
    bool account_change_blocked();
    bool _refuse_account_change(const ErrorHandler& on_error);
    AccountScope account_scope() const;
    std::optional<UserProfile> _set_profile(const utils::Json& payload);
    void _clear_local_session(bool emit_signal);
    void bootstrap(ProfileHandler on_authenticated = {}, std::function<void(const QString& reason)> on_login_required = {},
                   ErrorHandler on_network_error = {});

    // ---- sign-in ----
    void login_with_wechat(ProfileHandler on_success, ErrorHandler on_error);
    bool cancel_wechat_login();
    void send_email_login_code(const QString& email, ResultHandler on_success, ErrorHandler on_error);
    void login_with_email(const QString& challenge_id, const QString& code, ProfileHandler on_success,
                          ErrorHandler on_error);
    void login_with_oauth(const QString& provider, ProfileHandler on_success, ErrorHandler on_error);
    bool cancel_oauth_login();
    void _explicit_login(const QString& action, const utils::Json& request, ProfileHandler on_success,
                         ErrorHandler on_error, double timeout);

    // ---- profile, public configuration, sign-out, deletion ----
    void fetch_public_config(DoneHandler on_success = {}, ErrorHandler on_error = {}, bool force_refresh = false);
    void refresh_profile(ProfileHandler on_success = {}, ErrorHandler on_error = {});
    void update_profile(std::optional<QString> nickname = std::nullopt, std::optional<QString> avatar_url = std::nullopt,
                        std::optional<QString> email = std::nullopt, ProfileHandler on_success = {},
                        ErrorHandler on_error = {});
    void logout(DoneHandler on_done = {}, ErrorHandler on_error = {});
    void delete_account(DoneHandler on_done = {}, ErrorHandler on_error = {});
    void get_account_settings(ResultHandler on_success, ErrorHandler on_error);
    void _finish_logout(const DoneHandler& on_done);
    void _fail_logout(std::exception_ptr error, const ErrorHandler& on_error);

    // ---- entitlements, live channel, ticket sessions ----
    void get_entitlements(ResultHandler on_success, ErrorHandler on_error);
    static utils::Json _parse_entitlements(const utils::Json& payload);
    std::optional<utils::Json> current_entitlements() const;
    bool has_entitlement(const QString& feature_key, bool default_value = false) const;
    bool can_use_live_subtitle() const;
    bool can_issue_tickets() const;
    void refresh_entitlements(ResultHandler on_success = {}, ErrorHandler on_error = {});
    void ensure_live_channel(ResultHandler on_success, ErrorHandler on_error, const LiveChannelRequest& request = {});
    void get_active_toc_session(ResultHandler on_success, ErrorHandler on_error, const QString& entry_code);
    void open_toc_session(ResultHandler on_success, ErrorHandler on_error, const QString& entry_code,
                          const QString& conflict_policy = QStringLiteral("reuse_active"),
                          std::optional<QString> linked_live_session_id = std::nullopt,
                          std::optional<utils::Json> toc_stub_summary = std::nullopt);
    void close_active_toc_session(ResultHandler on_success, ErrorHandler on_error, const QString& entry_code,
                                  const QString& reason = QStringLiteral("operator_ended"));
    void exact_toc_target(const QString& entry_code, const QString& expected_toc_session_id,
                          const AccountScope& owner_scope, ResultHandler on_success, ErrorHandler on_error,
                          bool close = false, const QString& reason = QStringLiteral("operator_ended"));
    void _auth_operation(const QString& action, const utils::Json& payload, ResultHandler on_success,
                         ErrorHandler on_error);

    // ---- live session start, pushes, end ----
    // Journals the start intent, then submits the start. Returns the
    // journal record, or none when the start ended before submission
    // (after `on_error` ran).
    std::optional<utils::Json> start_live_session(LiveSessionHandler on_success, ErrorHandler on_error,
                                                  const LiveStartRequest& request);
    // Synchronous; throws the journal's error.
    void save_live_producer_state(const QString& intent_id, const QString& live_session_id, const utils::Json& state);
    void push_live_display_state(ResultHandler on_success, ErrorHandler on_error, const LiveDisplayPush& push);
    void end_live_session(ResultHandler on_success, ErrorHandler on_error, const QString& session_handle,
                          const QString& reason);
    void live_health(const QString& live_base_url, ResultHandler on_success, ErrorHandler on_error);

    // ---- start-intent stop, refusal, reconciliation ----
    // Journal errors reach the caller.
    void stop_live_start_intent(const utils::Json& intent, bool cancel_remote = true);
    // True when the retirement reached the journal, false when it was queued.
    bool reject_live_start_intent(const utils::Json& intent);
    void reconcile_stopped_live_intents();
    QString _pending_retirements_path() const;
    utils::OrderedMap<QString, QString> _load_pending_retirements() const;
    void _save_pending_retirements();
    void _retire_intent(const QString& intent_id);
    void _retry_pending_retirements(const QString& owner_id);
    void _notify_remote_end(const QString& intent_id, const AccountScope& scope, const utils::Json& value);

    // ---- quota, wallet reads, checkout hand-off ----
    void beta_quota(ResultHandler on_success, ErrorHandler on_error, const utils::Json& live_session_id = nullptr);
    // Throws std::invalid_argument "unknown billing action" for anything but
    // the two wallet reads.
    void billing_request(const QString& action, const utils::Json& payload, ResultHandler on_success,
                         ErrorHandler on_error);
    void checkout_handoff_request(ResultHandler on_success, ErrorHandler on_error);

    // The monotonic clock of the back-offs (seconds); tests may replace it.
    std::function<double()> _monotonic;

    // Test support: makes `session` (not owned; none clears it) the
    // process's facade and returns the previous one.
    static UserSession* _replace_instance_for_tests(UserSession* session);

signals:
    void logged_in(const tarvo::core::UserProfile& profile);
    void logged_out();
    void profile_changed(const tarvo::core::UserProfile& profile);
    void auth_error(const QString& error);
    void entitlements_changed(const tarvo::utils::Json& entitlements);
    void online_availability_changed(bool available);
    void online_service_failed(const QString& reason);
    void public_config_applied();
    void remote_end_status_changed(const QString& intent_id, bool complete);

private:
    void _on_host_ready(const utils::Json& payload);
    void _on_host_failed(const QString& reason);

    struct GuardEntry {
        bool weak = false;
        QPointer<QObject> owner;
        std::function<bool()> guard;
    };

    comm::userbackend::FrontendConfig _config;
    std::optional<UserProfile> _profile;
    std::optional<utils::Json> _entitlements;
    bool _authenticated = false;
    mutable QRecursiveMutex _state_lock;
    qint64 _account_epoch = 0;
    QString _logout_marker;
    bool _logout_requested = false;
    bool _logout_signal_emitted = false;
    std::vector<GuardEntry> _account_change_guards;
    std::optional<int> _account_refresh_generation;
    std::optional<AccountScope> _account_refresh_scope;
    int _explicit_logins_in_flight = 0;
    int _live_ends_in_flight = 0;
    Host* _host = nullptr;
    std::set<QString> _end_recovery_inflight;
    std::set<QString> _end_recovery_watched;
    QTimer* _end_recovery_timer = nullptr;
    BillingState* _billing_state = nullptr;
    double _billing_backoff_until = 0.0;
    int _billing_backoff_attempt = 0;
    AccountScope _billing_backoff_scope;
    std::pair<AccountScope, double> _handoff_backoff;
    utils::OrderedMap<QString, QString> _pending_retirements;
    std::optional<QString> _wechat_attempt_id;
    std::optional<QString> _oauth_attempt_id;
};

// The process's facade, created on first use; never null.
UserSession* get_user_session();
// The process's facade when one was created, else null; creates nothing.
UserSession* existing_user_session();

}  // namespace tarvo::core
