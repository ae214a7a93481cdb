/*
 * Executes online-service actions by name and owns the login state they share: token, profile,
 * entitlements, configuration, token store and backend client. The constructor filters the
 * configuration, creates store and client and loads the saved login; execute then sends an action
 * to run_billing or through action_table to a member. A token change has to reach the member, the
 * store and the client, and _apply_refresh_payload and _clear_auth each update all three. Lanes
 * see the token only through the callbacks from lane_runtime, under _token_read_lock. shutdown
 * ends the live sessions before it closes the client.
 */
#include "app/core/online_service/runtime.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <filesystem>
#include <map>

#include "app/comm/userbackend/device_id.h"
#include "app/comm/userbackend/public_config_cache.h"
#include "app/core/online_service/beta_quota.h"
#include "app/core/online_service/billing.h"
#include "app/core/online_service/capture_upload.h"
#include "app/core/online_service/live_start_intents.h"
#include "app/core/online_service/runtime_private.h"
#include "app/core/online_service/snapshot.h"

Q_LOGGING_CATEGORY(lcOnlineRuntime, "app.core.online_service.runtime")

namespace tarvo::core::online_service {

using comm::userbackend::ApiClient;
using comm::userbackend::ApiError;
using comm::userbackend::AuthRequiredError;
using comm::userbackend::BackendError;
using comm::userbackend::TokenStore;
using comm::userbackend::TokenStoreError;

namespace payload_values {

// Null stands both for a missing key and for a payload that is not an object, so callers can test
// the result without checking the payload first.
Json value(const Json& payload, const char* key) {
    if (!payload.is_object()) return Json();
    auto it = payload.find(key);
    return it == payload.end() ? Json() : *it;
}

// A missing, null or otherwise false-like value gives a null QString, so callers need only
// isEmpty().
QString text(const Json& payload, const char* key) {
    const Json v = value(payload, key);
    if (!utils::json_truthy(v)) return QString();
    return utils::identifier_text(v);
}

}  // namespace payload_values


// Wall-clock seconds with the milliseconds as fraction: 1700000000500 ms gives 1700000000.5. Token
// times are stored in this unit.
double now_seconds() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

QString describe(const std::exception& error) { return QString::fromUtf8(error.what()); }

// The allow-list for _public_config_payload: a configuration field reaches the published payload
// only if it is named here, spelled as in FrontendConfig::to_fields.
const std::vector<std::string>& published_config_names() {
    static const std::vector<std::string> names = {
        "wechat_app_id",          "cloudbase_env_id",
        "cloudbase_auth_access_key", "cloudbase_auth_provider_id",
        "cloudbase_auth_region",  "google_login_enabled",
        "apple_login_enabled",    "oauth_login_bridge_url",
        "cloudbase_auth_signin_url", "cloudbase_auth_provider_token_url",
        "privacy_policy_url",     "email_login_enabled",
        "live_beta_open",         "editor_download_url",
        "billing_entry_enabled",  "billing_checkout_url",
        "billing_checkout_handoff_enabled", "live_service_open",
        "live_service_notice",    "live_admission_authority",
    };
    return names;
}

// ---- profile helpers ----

Json _profile_from_payload(const Json& payload) {
    if (!payload.is_object()) throw std::invalid_argument("profile payload must be a mapping");
    Json profile = Json::object();
    const Json user_id = payload_values::value(payload, "user_id");
    // Always stored as a string, empty when the id is missing, because _set_profile reads it back
    // with get<std::string>() and a null would throw there.
    profile["user_id"] = utils::json_truthy(user_id) ? utils::to_utf8(utils::identifier_text(user_id)) : std::string();
    profile["nickname"] = payload_values::value(payload, "nickname");
    profile["avatar_url"] = payload_values::value(payload, "avatar_url");
    profile["email"] = payload_values::value(payload, "email");
    const Json status = payload_values::value(payload, "status");
    profile["status"] = utils::json_truthy(status) ? utils::to_utf8(utils::identifier_text(status)) : std::string("active");
    return profile;
}

// The token's login method decides the fields. No token, no method or an unknown one counts as
// WeChat, and only an email login carries a hint. The token is dereferenced in the email branch
// because a non-empty method proves that it exists.
Json login_fields(const std::optional<StoredToken>& token) {
    const QString method = token && token->login_method ? *token->login_method : QString();
    Json fields = Json::object();
    if (method == QLatin1String(LOGIN_METHOD_EMAIL)) {
        fields["login_method"] = LOGIN_METHOD_EMAIL;
        fields["login_hint"] = utils::to_json(token->login_hint);
    } else if (method == QLatin1String("google") || method == QLatin1String("apple")) {
        fields["login_method"] = utils::to_utf8(method);
        fields["login_hint"] = nullptr;
    } else {
        fields["login_method"] = LOGIN_METHOD_WECHAT;
        fields["login_hint"] = nullptr;
    }
    return fields;
}

// Malformed parts are skipped rather than refused: features [{"key": " live ", "enabled": true},
// {"enabled": true}] gives {"live": true}. Keys are trimmed, and when one appears twice the later
// entry wins.
Json _parse_entitlements(const Json& payload) {
    Json result = Json::object();
    if (!payload.is_object()) return result;
    auto features = payload.find("features");
    if (features == payload.end() || !features->is_array()) return result;
    for (const Json& item : *features) {
        if (!item.is_object()) continue;
        const Json key_value = payload_values::value(item, "key");
        const QString key = utils::json_truthy(key_value) ? utils::identifier_text(key_value).trimmed() : QString();
        if (key.isEmpty()) continue;
        result[utils::to_utf8(key)] = utils::json_truthy(payload_values::value(item, "enabled"));
    }
    return result;
}

// ---- construction, dispatch, lifecycle ----

namespace {
std::mutex sign_in_flows_lock;
SignInFlows& sign_in_flows_slot() {
    // Created on first use, so registering works even during static initialization in another
    // file. Callers must hold sign_in_flows_lock.
    static SignInFlows flows;
    return flows;
}
}  // namespace

void register_sign_in_flows(SignInFlows flows) {
    std::lock_guard guard(sign_in_flows_lock);
    sign_in_flows_slot() = std::move(flows);
}

// Returns a copy made under the lock, so a later registration does not change a runtime that
// already exists.
SignInFlows registered_sign_in_flows() {
    std::lock_guard guard(sign_in_flows_lock);
    return sign_in_flows_slot();
}

// Flows passed in take the place of the registered ones. Configuration entries are kept only when
// their key is a known field and not a secret one, so unknown keys are dropped without an error.
OnlineServiceRuntime::OnlineServiceRuntime(const Json& config_payload, std::optional<SignInFlows> flows)
    : _flows(flows ? std::move(*flows) : registered_sign_in_flows()) {
    Json kept = Json::object();
    if (config_payload.is_object()) {
        const auto& names = FrontendConfig::field_names();
        for (auto it = config_payload.begin(); it != config_payload.end(); ++it) {
            const auto& secrets = FrontendConfig::secret_field_names();
            if (std::find(secrets.begin(), secrets.end(), it.key()) != secrets.end()) continue;
            if (std::find(names.begin(), names.end(), it.key()) != names.end()) kept[it.key()] = it.value();
        }
    }
    config = FrontendConfig::from_worker_fields(kept);
    // Cleared again after parsing, so no value that from_worker_fields may have set itself remains
    // in config.
    config.wechat_app_secret.reset();
    store = std::make_unique<TokenStore>(config.api_base_url, config.token_store_path);
    client = std::make_unique<ApiClient>(config);
    // Comes last because it reads through store, sets the token on client and writes a snapshot
    // with the address from config.
    _load_saved_auth();
}

OnlineServiceRuntime::~OnlineServiceRuntime() = default;

const std::vector<std::pair<std::string, OnlineServiceRuntime::Handler>>& OnlineServiceRuntime::action_table() {
    using R = OnlineServiceRuntime;
    // Billing actions have no row because execute hands them to run_billing first. The two cancel
    // actions have none either, so execute throws for them. A new action needs a row here besides
    // its place in a protocol action set.
    static const std::vector<std::pair<std::string, Handler>> table = {
        {"bootstrap", &R::op_bootstrap},
        {"fetch_public_config", &R::op_fetch_public_config},
        {"login_with_wechat", &R::op_login_with_wechat},
        {"email_login_send_code", &R::op_email_login_send_code},
        {"email_login_verify", &R::op_email_login_verify},
        {"login_with_oauth", &R::op_login_with_oauth},
        {"refresh_profile", &R::op_refresh_profile},
        {"update_profile", &R::op_update_profile},
        {"logout", &R::op_logout},
        {"delete_account", &R::op_delete_account},
        {"get_account_settings", &R::op_get_account_settings},
        {"get_entitlements", &R::op_get_entitlements},
        {"refresh_entitlements", &R::op_refresh_entitlements},
        {"ensure_live_channel", &R::op_ensure_live_channel},
        {"get_active_toc_session", &R::op_get_active_toc_session},
        {"open_toc_session", &R::op_open_toc_session},
        {"close_active_toc_session", &R::op_close_active_toc_session},
        {"exact_toc_target", &R::op_exact_toc_target},
        {"live_health", &R::op_live_health},
        {"live_start", &R::op_live_start},
        {"live_start_cancel", &R::op_live_start_cancel},
        {"live_end", &R::op_live_end},
        {"live_push", &R::op_live_push},
        {"beta_quota", &R::op_beta_quota},
        {"capture_upload_tick", &R::op_capture_upload_tick},
    };
    return table;
}

Json OnlineServiceRuntime::execute(const std::string& action, const Json& payload) {
    if (BILLING_ACTIONS().count(action)) return run_billing(lane_runtime(), action, payload);
    for (const auto& [name, handler] : action_table()) {
        if (name != action) continue;
        // Each operation gets a copy of its own to change freely.
        const Json copy = payload.is_object() ? payload : Json::object();
        return (this->*handler)(copy);
    }
    throw std::invalid_argument("unsupported Online Service action: " + action);
}

Json OnlineServiceRuntime::ready_payload() {
    Json ready = Json::object();
    ready["authenticated"] = _is_authenticated();
    ready["profile"] = profile && profile->is_object() && !profile->empty() ? *profile : Json();
    ready["public_config"] = _public_config_payload();
    return ready;
}

// Each published name is present, with null for a field the configuration lacks, so the receiver
// gets the same set of keys each time.
Json OnlineServiceRuntime::_public_config_payload() const {
    const Json fields = config.to_fields();
    Json published = Json::object();
    for (const std::string& name : published_config_names()) {
        auto it = fields.find(name);
        published[name] = it == fields.end() ? Json() : *it;
    }
    return published;
}

// Called after each change of login state. A file system error is only logged, because the
// snapshot is a by-product and must not undo a login or logout that has already happened.
void OnlineServiceRuntime::_write_snapshot() {
    try {
        write_auth_snapshot(config.api_base_url, _is_authenticated(), profile);
    } catch (const std::filesystem::filesystem_error& error) {
        qCDebug(lcOnlineRuntime).noquote() << QStringLiteral("Could not write public auth snapshot: %1").arg(describe(error));
    }
}

QString OnlineServiceRuntime::_get_device_id() {
    // Asked for on first need and then kept; an empty id counts as not yet known and is asked for
    // again.
    if (!device_id || device_id->isEmpty()) device_id = comm::userbackend::get_or_create_device_id();
    return *device_id;
}

LaneRuntime OnlineServiceRuntime::lane_runtime() {
    LaneRuntime lanes;
    // The callbacks capture this, so the runtime must outlive every LaneRuntime it hands out.
    // Token text and expiry are copied under one lock, so a lane never gets the text of one token
    // with the expiry of another.
    lanes.token = [this]() -> std::optional<LaneToken> {
        std::lock_guard guard(_token_read_lock);
        if (!token) return std::nullopt;
        return LaneToken{utils::to_utf8(token->access_token), token->is_expired(0.0)};
    };
    lanes.api_base_url = [this] { return utils::to_utf8(config.api_base_url); };
    return lanes;
}

// Changes only the member. Callers must update client and store themselves, as _load_saved_auth
// and _clear_auth do.
void OnlineServiceRuntime::_set_token(std::optional<StoredToken> next) {
    std::lock_guard guard(_token_read_lock);
    token = std::move(next);
}

// Turns a saved token into a confirmed login. It refreshes an expiring token first, then asks the
// backend who the user is; if that is rejected, it refreshes once and asks once more. The answer
// is "authenticated" with the profile, or "login_required" with "no_token" when nothing was saved
// and "token_invalid" when the backend did not accept the login.
Json OnlineServiceRuntime::op_bootstrap(const Json&) {
    if (!_is_authenticated()) return Json{{"status", "login_required"}, {"reason", "no_token"}};
    _maybe_refresh_token();
    const Json token_invalid{{"status", "login_required"}, {"reason", "token_invalid"}};
    Json me;
    try {
        // Only AuthRequiredError leads to clearing the login. Any other exception from get_me
        // leaves this method with the saved token intact, so a later bootstrap can try again.
        me = client->get_me();
    } catch (const AuthRequiredError&) {
        if (!token || !token->refresh_token || token->refresh_token->isEmpty()) {
            _clear_auth();
            return token_invalid;
        }
        const Json answer = client->refresh_access_token(token->refresh_token, _get_device_id());
        if (!_apply_refresh_payload(answer)) {
            _clear_auth();
            return token_invalid;
        }
        // A second rejection is final: the token is new, so another refresh would only repeat the
        // same round.
        try {
            me = client->get_me();
        } catch (const AuthRequiredError&) {
            _clear_auth();
            return token_invalid;
        }
    }
    const Json installed = _set_profile(me);
    // Starts stopped in an earlier run of this account are cleaned up now.
    const LiveStartIntents journal(config);
    const Json owner = payload_values::value(installed, "user_id");
    // Runs after _set_profile because the journal is searched by the confirmed user id, empty if
    // the backend gave none.
    for (const Json& intent : journal.stopped(utils::json_truthy(owner) ? utils::identifier_text(owner) : QString())) {
        try {
            op_live_start_cancel(Json{{"intent_id", payload_values::value(intent, "intent_id")}});
        } catch (const std::exception& error) {
            qCInfo(lcOnlineRuntime).noquote()
                << QStringLiteral("Original start cancellation remains pending: %1").arg(describe(error));
            // The first failure ends the cleanup for this run, but bootstrap still reports the
            // user as authenticated.
            break;
        }
    }
    return Json{{"status", "authenticated"}, {"profile", installed}};
}

// Each live end has its own try block, so one failing session does not keep the others from being
// ended or the client from being closed.
void OnlineServiceRuntime::shutdown() {
    for (const QString& handle : _live_handles()) {
        try {
            op_live_end(Json{{"session_handle", utils::to_utf8(handle)}, {"reason", "app_closing"}});
        } catch (const std::exception& error) {
            qCDebug(lcOnlineRuntime).noquote()
                << QStringLiteral("Best-effort live end failed during child shutdown: %1").arg(describe(error));
        }
    }
    try {
        client->close();
    } catch (...) {
    }
}

Json OnlineServiceRuntime::op_beta_quota(const Json& payload) { return run_beta_quota(lane_runtime(), payload); }

Json OnlineServiceRuntime::op_capture_upload_tick(const Json& payload) {
    return run_capture_upload_tick(lane_runtime(), payload);
}

// ---- saved login and token refresh ----

void OnlineServiceRuntime::_load_saved_auth() {
    // Stays empty when the store cannot be read, so the runtime starts signed out instead of
    // failing to construct.
    std::optional<StoredToken> saved;
    try {
        saved = store->load();
    } catch (const TokenStoreError& error) {
        qCWarning(lcOnlineRuntime).noquote() << QStringLiteral("Online Service could not read keyring: %1").arg(describe(error));
    } catch (const std::filesystem::filesystem_error& error) {
        qCWarning(lcOnlineRuntime).noquote() << QStringLiteral("Online Service could not read keyring: %1").arg(describe(error));
    }
    if (saved) {
        _set_token(saved);
        client->set_access_token(token->access_token);
        if (token->user_id && !token->user_id->isEmpty()) {
            Json provisional = Json::object();
            provisional["user_id"] = utils::to_utf8(*token->user_id);
            provisional["nickname"] = utils::to_json(token->nickname);
            provisional["avatar_url"] = nullptr;
            provisional["email"] = nullptr;
            provisional["status"] = "active";
            provisional.update(login_fields(token));
            profile = provisional;
        }
    }
    // Written even without a saved login, so that a snapshot left by an earlier run does not go on
    // showing a user as signed in.
    _write_snapshot();
}

bool OnlineServiceRuntime::_is_authenticated() const { return token && !token->access_token.isEmpty(); }

// True means a new token is in place. False covers both a token that needs no refresh and one that
// cannot be refreshed, so it is not a sign of failure. Exceptions from the refresh request pass
// through.
bool OnlineServiceRuntime::_maybe_refresh_token(double leeway_seconds) {
    if (!token || token->access_token.isEmpty() || !token->is_expired(leeway_seconds)) return false;
    if (!token->refresh_token || token->refresh_token->isEmpty()) return false;
    const Json answer = client->refresh_access_token(token->refresh_token, _get_device_id());
    return _apply_refresh_payload(answer);
}

// Needs an existing token, which it updates in place, so login method and hint survive the
// refresh. An answer without an access token changes nothing and returns false.
bool OnlineServiceRuntime::_apply_refresh_payload(const Json& payload) {
    if (!payload.is_object() || !token) return false;
    const Json access = payload_values::value(payload, "access_token");
    if (!utils::json_truthy(access)) return false;
    const Json expires_in = payload_values::value(payload, "expires_in");
    const Json refresh = payload_values::value(payload, "refresh_token");
    {
        std::lock_guard guard(_token_read_lock);
        token->access_token = utils::identifier_text(access);
        // An answer may leave out the refresh token; the old one is then kept, as an empty value
        // would make the next refresh impossible.
        if (refresh.is_string() && !refresh.get_ref<const std::string&>().empty())
            token->refresh_token = utils::from_utf8(refresh.get<std::string>());
        // The backend gives a duration and the token stores a moment: 7200 received at
        // 1700000000.5 is stored as 1700007200.5. Without a number the old expiry stays.
        if (expires_in.is_number()) token->expires_at = now_seconds() + expires_in.get<double>();
        token->saved_at = now_seconds();
    }
    try {
        store->save(*token);
    } catch (const TokenStoreError& error) {
        // Logged only, because the session can go on with the token in memory and the client still
        // has to receive it below.
        qCWarning(lcOnlineRuntime).noquote() << QStringLiteral("Could not persist refreshed token: %1").arg(describe(error));
    }
    client->set_access_token(token->access_token);
    return true;
}

// Installs the profile in memory, copies id and nickname into the token for the provisional
// profile of the next start, saves the token and renews the snapshot. It throws before changing
// anything when the payload is not an object.
Json OnlineServiceRuntime::_set_profile(const Json& payload) {
    Json next = _profile_from_payload(payload);
    next.update(login_fields(token));
    profile = next;
    if (token) {
        {
            // The inner scope releases the lock before the save, so lanes asking for the token do
            // not wait for the store.
            std::lock_guard guard(_token_read_lock);
            token->user_id = utils::from_utf8(next["user_id"].get<std::string>());
            const Json& nickname = next["nickname"];
            token->nickname = nickname.is_null() ? std::nullopt
                                                 : std::optional<QString>(nickname.is_string()
                                                                              ? utils::from_utf8(nickname.get<std::string>())
                                                                              : utils::identifier_text(nickname));
        }
        try {
            store->save(*token);
        } catch (const TokenStoreError& error) {
            qCWarning(lcOnlineRuntime).noquote() << QStringLiteral("Could not persist account metadata: %1").arg(describe(error));
        }
    }
    _write_snapshot();
    return *profile;
}

// Memory and client are cleared before the store, so the process is signed out even when the store
// fails. In that case the snapshot is still written and the exception passed on, which tells the
// caller that the saved token may remain.
void OnlineServiceRuntime::_clear_auth() {
    _set_token(std::nullopt);
    profile.reset();
    entitlements.reset();
    client->set_access_token(std::nullopt);
    try {
        store->clear();
    } catch (...) {
        _write_snapshot();
        throw;
    }
    _write_snapshot();
}

// ---- public configuration ----

Json OnlineServiceRuntime::_refresh_public_config() {
    // Tries the cached answer first and asks the backend only when there is none, it does not
    // apply or required fields are still missing. Problems with the cache are never fatal; a
    // failed, malformed or incomplete backend answer throws WeChatLoginError.
    std::optional<Json> cached;
    try {
        cached = comm::userbackend::read_public_config_cache();
    } catch (const std::exception& error) {
        qCDebug(lcOnlineRuntime).noquote() << QStringLiteral("Ignoring invalid public-config cache: %1").arg(describe(error));
    }
    if (cached && utils::json_truthy(*cached)) {
        bool applied = true;
        try {
            config.apply_public_config(*cached, true);
        } catch (const std::invalid_argument&) {
            applied = false;
        } catch (const Json::type_error&) {
            applied = false;
        }
        if (applied && config.missing_public_config_fields().isEmpty()) return _public_config_payload();
    }
    Json answer;
    try {
        answer = client->get_public_config();
    } catch (const ApiError& error) {
        throw WeChatLoginError(std::string("无法从后端获取登录配置 (/public-config)：") + error.what(),
                               std::current_exception());
    }
    try {
        config.apply_public_config(answer, true);
    } catch (const std::invalid_argument& error) {
        throw WeChatLoginError(std::string("/public-config 返回格式异常：") + error.what(), std::current_exception());
    } catch (const Json::type_error& error) {
        throw WeChatLoginError(std::string("/public-config 返回格式异常：") + error.what(), std::current_exception());
    }
    const QStringList missing = config.missing_public_config_fields();
    // Checked before the cache is written, so an incomplete answer never replaces a cached one.
    if (!missing.isEmpty())
        throw WeChatLoginError("后端 /public-config 缺少必需字段：" + utils::to_utf8(missing.join(QStringLiteral(", "))));
    // Tells op_fetch_public_config that the backend answered. It is set before the cache write
    // because a failed write does not make the answer less fresh.
    _public_config_fetched = true;
    try {
        comm::userbackend::write_public_config_cache(answer);
    } catch (const std::exception& error) {
        qCDebug(lcOnlineRuntime).noquote() << QStringLiteral("Could not persist public-config cache: %1").arg(describe(error));
    }
    return _public_config_payload();
}

// With force_refresh the backend is asked first. If that fails or the answer is incomplete, the
// call falls through to the normal path, which prefers the cache, and "fresh" tells the caller
// which source was used.
Json OnlineServiceRuntime::op_fetch_public_config(const Json& payload) {
    if (utils::json_truthy(payload_values::value(payload, "force_refresh"))) {
        try {
            const Json answer = client->get_public_config();
            config.apply_public_config(answer, true);
            if (config.missing_public_config_fields().isEmpty()) {
                comm::userbackend::write_public_config_cache(answer);
                return Json{{"public_config", _public_config_payload()}, {"fresh", true}};
            }
        } catch (const ApiError&) {
            qCInfo(lcOnlineRuntime) << "Fresh /public-config unavailable; using the cached copy";
        } catch (const std::invalid_argument&) {
            qCInfo(lcOnlineRuntime) << "Fresh /public-config unavailable; using the cached copy";
        } catch (const Json::type_error&) {
            qCInfo(lcOnlineRuntime) << "Fresh /public-config unavailable; using the cached copy";
        }
    }
    // The flag may still be true from an earlier call; without this reset a cached answer would be
    // reported as fresh.
    _public_config_fetched = false;
    const Json published = _refresh_public_config();
    return Json{{"public_config", published}, {"fresh", _public_config_fetched}};
}

}  // namespace tarvo::core::online_service
