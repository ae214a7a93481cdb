/*
 * Keeps the console's view of the signed-in account and forwards operations to a worker host that
 * answers through callbacks. The account state is seeded from a stored snapshot and later replaced
 * by the worker's ready payload, unless a sign-out is pending, which is completed first. Requests
 * sent through _submit remember the account scope, so that an answer meant for an earlier account
 * is dropped. Other components reach the session through a port of closures that tolerates either
 * side going away. The signed-in flag and profile are read under _state_lock, the single instance
 * under a lock of its own.
 */
#include "app/core/user_session.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>

#include "app/comm/userbackend/api_client.h"
#include "app/comm/userbackend/token_store.h"
#include "app/core/online_service/errors.h"
#include "app/core/online_service/host.h"
#include "app/core/online_service/snapshot.h"
#include "app/core/user_session_private.h"
#include "app/utils/clock.h"

namespace tarvo::core {

Q_LOGGING_CATEGORY(lcUserSession, "app.core.user_session")

using namespace user_session_detail;
using utils::Json;

namespace user_session_detail {

Json member(const Json& value, const char* key) {
    // A payload that is no object and a key that is missing both give null, so callers need not
    // test the shape first.
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? Json(nullptr) : *it;
}

std::exception_ptr invalid_value(const QString& message) {
    return std::make_exception_ptr(std::invalid_argument(message.toStdString()));
}

}  // namespace user_session_detail

QString error_text(const std::exception_ptr& error) {
    // A null pointer gives empty text, so callers may pass an error they have not checked.
    return error ? QString::fromStdString(online_service::error_text(error)) : QString();
}

Json superseded_result() { return Json{{"superseded", true}}; }

UserProfile UserProfile::from_response(const Json& payload) {
    UserProfile profile;
    const Json user_id = member(payload, "user_id");
    // A missing id arrives as null and becomes empty text, not the text of a null.
    profile.user_id = utils::json_truthy(user_id) ? utils::identifier_text(user_id) : QString();
    // Null or missing stays absent, but an empty string is kept as a present, empty value. A value
    // of another type is turned into text instead of being rejected.
    auto optional_text = [&](const char* key) -> std::optional<QString> {
        const Json value = member(payload, key);
        if (value.is_null()) return std::nullopt;
        return value.is_string() ? utils::from_utf8(value.get<std::string>()) : utils::identifier_text(value);
    };
    profile.nickname = optional_text("nickname");
    profile.avatar_url = optional_text("avatar_url");
    profile.email = optional_text("email");
    const Json status = member(payload, "status");
    profile.status = utils::json_truthy(status) ? utils::identifier_text(status) : QStringLiteral("active");
    const Json method = member(payload, "login_method");
    // The default stands unless the payload holds one of three exact texts; "Email" or a number
    // still gives "wechat".
    profile.login_method = QStringLiteral("wechat");
    if (method.is_string()) {
        const std::string& text = method.get_ref<const std::string&>();
        if (text == "email" || text == "google" || text == "apple") profile.login_method = QString::fromStdString(text);
    }
    const Json hint = member(payload, "login_hint");
    if (hint.is_string()) profile.login_hint = utils::from_utf8(hint.get<std::string>());
    return profile;
}

const QStringList& UserSession::ACCOUNT_SCOPED_ACTIONS() {
    // _submit looks actions up here. An action that is not listed has its answer delivered
    // whichever account is current by then, so an action whose answer belongs to one account must
    // be added.
    static const QStringList actions = {
        QStringLiteral("bootstrap"),          QStringLiteral("logout"),
        QStringLiteral("refresh_profile"),    QStringLiteral("update_profile"),
        QStringLiteral("delete_account"),     QStringLiteral("get_account_settings"),
        QStringLiteral("get_entitlements"),   QStringLiteral("refresh_entitlements"),
        QStringLiteral("ensure_live_channel"), QStringLiteral("get_active_toc_session"),
        QStringLiteral("open_toc_session"),   QStringLiteral("close_active_toc_session"),
        QStringLiteral("exact_toc_target"),
    };
    return actions;
}

// The order of construction matters: the billing state reads the account
// scope of fields set before it, and the worker starts only once every
// signal is connected and all state exists.
UserSession::UserSession(std::optional<comm::userbackend::FrontendConfig> config, Host* host) : QObject(nullptr) {
    _config = config ? std::move(*config) : comm::userbackend::FrontendConfig::from_env();
    _config.wechat_app_secret.reset();  // the console never keeps the application secret

    // The marker path depends on both the service address and the token store, so the
    // configuration must be settled before this line.
    _logout_marker = comm::userbackend::logout_marker_path(_config.api_base_url, _config.token_store_path);
    _logout_requested = comm::userbackend::restore_is_blocked(_logout_marker);

    const std::optional<online_service::AuthSnapshot> snapshot =
        online_service::read_auth_snapshot(_config.api_base_url);
    // While a sign-out is pending the snapshot is not applied, so the account being signed out
    // does not reappear. The flag stays set until the worker is ready, where _on_host_ready
    // completes the sign-out.
    if (snapshot && !_logout_requested) {
        _authenticated = snapshot->authenticated;
        if (snapshot->profile && snapshot->profile->is_object() && utils::json_truthy(member(*snapshot->profile, "user_id")))
            _profile = UserProfile::from_response(*snapshot->profile);
    }

    // A host made here is a child of this session, is started at the end of the constructor and is
    // shut down by the destructor. One passed in is not started here, and the destructor leaves it
    // alone unless this session is its parent.
    const bool own_host = host == nullptr;
    // Each worker start takes the configuration as it stands then.
    _host = own_host ? new Host([this] { return _config.to_worker_fields(); }, this, /*autostart=*/false) : host;
    connect(_host, &Host::ready, this, [this](const Json& payload) { _on_host_ready(payload); });
    connect(_host, &Host::processFailed, this, [this](const QString& reason) { _on_host_failed(reason); });
    connect(_host, &Host::availabilityChanged, this, &UserSession::online_availability_changed);

    _end_recovery_timer = new QTimer(this);
    _end_recovery_timer->setInterval(END_RECOVERY_INTERVAL_MS);
    _end_recovery_timer->setSingleShot(false);
    connect(_end_recovery_timer, &QTimer::timeout, this, [this] {
        // No error may leave a timer slot.
        try {
            reconcile_stopped_live_intents();
        } catch (const std::exception& error) {
            qCInfo(lcUserSession).noquote() << QStringLiteral("Pending end journal is unavailable") << error.what();
        }
    });
    // The timeout is delivered by the event loop, so the slot does not run at this point, before
    // the members set below exist.
    _end_recovery_timer->start();

    _billing_state = new BillingState(admission_port(), {}, this);

    // Nanoseconds to seconds: 2500000000 becomes 2.5.
    _monotonic = [] { return static_cast<double>(utils::monotonic_ns()) / 1e9; };
    _pending_retirements = _load_pending_retirements();

    if (own_host) {
        // A failed start must not fail the construction: the session stays usable, and an
        // exception from a later submit reaches the request's error handler through _submit.
        try {
            _host->start();
        } catch (const std::exception& error) {
            qCCritical(lcUserSession).noquote()
                << QStringLiteral("Online Service could not be started; staying offline") << error.what();
        }
    }
}

UserSession::~UserSession() {
    // While every member still exists: a supervisor that goes with us fails
    // its pending operations now, not halfway through our destruction.
    if (_host && _host->parent() == this) _host->shutdown(0.0);
}

namespace {
// Read and written under instance_lock(). No function here deletes the object it points to.
UserSession* g_instance = nullptr;
// Recursive, so that existing_user_session(), if called on the same thread while instance() is
// still constructing, returns null instead of deadlocking.
QRecursiveMutex& instance_lock() {
    static QRecursiveMutex lock;
    return lock;
}
}  // namespace

UserSession* UserSession::instance(std::optional<comm::userbackend::FrontendConfig> config) {
    QMutexLocker guard(&instance_lock());
    // The configuration counts only for the call that creates the session; later calls get the
    // existing one and their argument is ignored.
    if (!g_instance) g_instance = new UserSession(std::move(config));
    return g_instance;
}

UserSession* UserSession::_replace_instance_for_tests(UserSession* session) {
    QMutexLocker guard(&instance_lock());
    // The former session is handed back undeleted, so the caller decides its fate. Passing null
    // makes the next instance() call build a new one.
    return std::exchange(g_instance, session);
}

UserSession* get_user_session() { return UserSession::instance(); }

// Unlike instance(), this does not create a session, so callers must expect null.
UserSession* existing_user_session() {
    QMutexLocker guard(&instance_lock());
    return g_instance;
}

bool UserSession::is_authenticated() const {
    QMutexLocker guard(&_state_lock);
    return _authenticated;
}

// Returns a copy made under the lock, so the caller may keep using it while the profile is
// replaced.
std::optional<UserProfile> UserSession::current_profile() const {
    QMutexLocker guard(&_state_lock);
    return _profile;
}

void UserSession::shutdown_online_service() {
    // The end of a show that is still online at exit was just handed to the
    // worker; stopping the worker at once kills that request, and the
    // audience keeps the last cue until a later start recovers the end.
    // So its answer is waited for, bounded, before the worker stops.
    QElapsedTimer waited;
    waited.start();
    // Waiting ends when no end is in flight, when the worker is no longer available, or when the
    // limit has passed. This loop holds its thread, so poll_once must pick up the answers; the
    // count is checked again after it, to skip a pointless sleep once the last one has arrived.
    while (_live_ends_in_flight > 0 && _host->is_available() && waited.elapsed() < LIVE_END_EXIT_WAIT_MS) {
        _host->poll_once();
        if (_live_ends_in_flight > 0) QThread::msleep(5);
    }
    _host->shutdown();
}

AccountSessionPort UserSession::admission_port() {
    // The closures test this pointer on each call, so a port may outlive the session: it then
    // reports signed out and an empty scope.
    const QPointer<UserSession> self(this);
    const auto gone = [] { return std::make_exception_ptr(std::runtime_error("the account session is gone")); };
    // The port belongs to its holder (the billing state, the quota monitor);
    // an answer that arrives after the holder dropped it reaches nobody.
    const auto holder = std::make_shared<int>(0);
    const std::weak_ptr<int> alive = holder;
    const auto handler = [alive](ErrorCallback on_error) {
        return [alive, on_error](std::exception_ptr error) {
            if (!alive.expired() && on_error) on_error(error);
        };
    };
    const auto answer = [alive](JsonCallback on_success) {
        return [alive, on_success](const Json& value) {
            if (!alive.expired() && on_success) on_success(value);
        };
    };
    AccountSessionPort port;
    port.account_signals = this;
    port.is_authenticated = [self] { return self && self->is_authenticated(); };
    port.account_scope = [self] { return self ? self->account_scope() : AccountScope{}; };
    // With the session gone this returns without calling back, whereas the three requests below
    // throw to their caller at once.
    port.fetch_public_config = [self, holder, handler](ErrorCallback on_error, bool force_refresh) {
        if (self) self->fetch_public_config({}, handler(std::move(on_error)), force_refresh);
    };
    port.billing_request = [self, holder, handler, answer, gone](const QString& action, const Json& payload,
                                                                 JsonCallback on_success, ErrorCallback on_error) {
        if (!self) std::rethrow_exception(gone());
        self->billing_request(action, payload, answer(std::move(on_success)), handler(std::move(on_error)));
    };
    port.checkout_handoff_request = [self, holder, handler, answer, gone](JsonCallback on_success,
                                                                          ErrorCallback on_error) {
        if (!self) std::rethrow_exception(gone());
        self->checkout_handoff_request(answer(std::move(on_success)), handler(std::move(on_error)));
    };
    port.beta_quota = [self, holder, handler, answer, gone](JsonCallback on_success, ErrorCallback on_error,
                                                            const std::optional<QString>& live_session_id) {
        if (!self) std::rethrow_exception(gone());
        self->beta_quota(answer(std::move(on_success)), handler(std::move(on_error)),
                         live_session_id ? Json(utils::to_utf8(*live_session_id)) : Json(nullptr));
    };
    return port;
}

void UserSession::_default_error(std::exception_ptr error) {
    qCWarning(lcUserSession).noquote() << QStringLiteral("Online operation failed: %1").arg(error_text(error));
}


// ---- routing ----

void UserSession::_submit(const QString& action, const Json& payload, ResultHandler ok, ErrorHandler err,
                          std::optional<double> timeout) {
    // The scope is taken now and compared when the answer comes. If a request leaves under account
    // A and B is current at the answer, the scopes differ and neither handler runs, so callers
    // must not count on one of them being called for a scoped action.
    const bool scoped = ACCOUNT_SCOPED_ACTIONS().contains(action);
    const AccountScope scope = account_scope();
    QPointer<UserSession> self(this);
    // An answer for an account that is no longer current is dropped silently.
    auto current = [self, scoped, scope] { return !scoped || (self && self->account_scope() == scope); };
    auto deliver_ok = [current, ok = std::move(ok)](const Json& value) {
        if (!current()) return;
        if (ok) ok(value);
    };
    auto deliver_err = [current, err](std::exception_ptr error) {
        if (!current()) return;
        if (err) err(error);
    };
    try {
        // A time-out of 0.0 is passed on as absent, just like none given. The wrappers are not
        // moved, since the catch below still needs deliver_err.
        _host->submit(action, payload, deliver_ok, deliver_err, timeout && *timeout != 0.0 ? timeout : std::nullopt);
    } catch (const std::exception& error) {
        qCCritical(lcUserSession).noquote() << QStringLiteral("Online Service submit failed: %1").arg(action)
                                            << error.what();
        // Here the error handler runs before _submit returns, so callers must have their own state
        // ready before they submit.
        deliver_err(std::make_exception_ptr(online_service::OnlineServiceUnavailable(
            QStringLiteral("在线服务暂不可用: %1").arg(QString::fromUtf8(error.what())).toStdString())));
    }
}

bool UserSession::_host_is_available() const { return _host && _host->is_available(); }

// Without a host the generation reads 0.
int UserSession::_host_generation() const { return _host ? static_cast<int>(_host->generation()) : 0; }

void UserSession::_on_host_ready(const Json& payload) {
    // A malformed payload leaves the account state as it was.
    if (!payload.is_object()) return;
    // Applied ahead of the sign-out branch, which returns early, so the configuration is taken
    // over in either case.
    _apply_public_config(member(payload, "public_config"));
    if (_logout_requested) {
        // A sign-out that a restart interrupted is completed first.
        QPointer<UserSession> self(this);
        // The payload's account state is not adopted on this path, since it may describe the
        // account being signed out. "logout" is a scoped action, so neither handler runs if the
        // account changes before the answer.
        _submit(
            QStringLiteral("logout"), Json::object(),
            [self](const Json&) {
                if (self) self->_finish_logout({});
            },
            [self](std::exception_ptr error) {
                if (!self) return;
                self->_fail_logout(error, [](std::exception_ptr e) {
                    qCWarning(lcUserSession).noquote()
                        << QStringLiteral("重启后补偿 logout 失败: %1").arg(error_text(e));
                });
            });
        return;
    }
    const Json profile = member(payload, "profile");
    {
        // The block ends the lock before _refresh_account_if_stale, which takes it again through
        // is_authenticated.
        QMutexLocker guard(&_state_lock);
        _authenticated = utils::json_truthy(member(payload, "authenticated"));
        // A profile with a user id replaces the old one. Signed in without such a profile, the old
        // one is kept; signed out without one, it is cleared.
        if (profile.is_object() && utils::json_truthy(member(profile, "user_id")))
            _profile = UserProfile::from_response(profile);
        else if (!_authenticated)
            _profile.reset();
    }
    _refresh_account_if_stale();
}

void UserSession::_refresh_account_if_stale() {
    const std::optional<int> refreshed = _account_refresh_generation;
    const int generation = _host_generation();
    // Without a recorded refresh there is nothing that could be stale.
    if (!refreshed) return;
    // Both must match. With generation 1 recorded, a worker now at 2 goes on to the refresh even
    // for the same account, and so does a changed scope within one generation.
    if (*refreshed == generation && _account_refresh_scope == account_scope()) return;
    // A login in flight or a pending sign-out is about to change the account, and without a
    // signed-in account there is nothing to refresh.
    if (_logout_requested || _explicit_logins_in_flight != 0 || !is_authenticated()) return;
    qCInfo(lcUserSession).noquote()
        << QStringLiteral("Online Service generation %1 is ready; refreshing the account").arg(generation);
    bootstrap();
}

// Only announces the failure; the signed-in flag and the profile keep their values.
void UserSession::_on_host_failed(const QString& reason) { emit online_service_failed(reason); }

void UserSession::_apply_public_config(const Json& payload) {
    if (!payload.is_object()) return;
    try {
        // An exception is logged and does not end the method, so the fields read directly below
        // are still applied and the signal is still emitted.
        _config.apply_public_config(payload, true);
    } catch (const std::exception& error) {
        qCWarning(lcUserSession).noquote() << QStringLiteral("Online Service returned invalid public config")
                                           << error.what();
    }
    // Not covered by the configuration's own reader; white space counts as content.
    auto direct_text = [&](const char* key) -> std::optional<QString> {
        const Json value = member(payload, key);
        // A missing, empty or non-string value keeps the setting in force, so a partial payload
        // cannot blank it.
        if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
        return utils::from_utf8(value.get<std::string>());
    };
    if (auto region = direct_text("cloudbase_auth_region")) _config.cloudbase_auth_region = *region;
    if (auto signin = direct_text("cloudbase_auth_signin_url")) _config.cloudbase_auth_signin_url = *signin;
    if (auto token_url = direct_text("cloudbase_auth_provider_token_url"))
        _config.cloudbase_auth_provider_token_url = *token_url;
    // Emitted for each payload that is an object, even if no value changed.
    emit public_config_applied();
}

std::exception_ptr UserSession::_auth_required() {
    // Returned rather than thrown, ready for an error callback. It is the type that makes
    // _authenticated_error clear the local session.
    return std::make_exception_ptr(
        comm::userbackend::AuthRequiredError(401, QStringLiteral("AUTH_REQUIRED"), QStringLiteral("Not logged in.")));
}

void UserSession::_authenticated_error(std::exception_ptr error, const ErrorHandler& callback) {
    // The clearing comes first, so the callback runs after it. Errors of other types leave the
    // local session alone.
    if (error_as<comm::userbackend::AuthRequiredError>(error)) _clear_local_session(true);
    if (callback)
        callback(error);
    else
        _default_error(error);
}

}  // namespace tarvo::core
