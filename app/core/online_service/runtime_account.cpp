// Account operations, audience ticket sessions and the WeChat sign-in with
// the sign-in tail every method shares.
#include "app/core/online_service/runtime.h"

#include <filesystem>

#include "app/comm/userbackend/public_config_cache.h"
#include "app/core/online_service/runtime_private.h"

namespace tarvo::core::online_service {

using comm::userbackend::ApiClient;
using comm::userbackend::ApiError;
using comm::userbackend::AuthRequiredError;
using comm::userbackend::BackendError;
using comm::userbackend::TokenStoreError;

namespace {

// A missing key and an explicit null both give no value, while an empty string stays a present,
// empty text. A non-string such as a number goes through identifier_text instead of failing.
std::optional<QString> optional_text(const Json& payload, const char* key) {
    const Json v = payload_values::value(payload, key);
    if (v.is_null()) return std::nullopt;
    return v.is_string() ? utils::from_utf8(v.get<std::string>()) : utils::identifier_text(v);
}

// A payload key the client method does not take fails before any request.
void refuse_unknown_keys(const Json& payload, std::initializer_list<const char*> known, const char* method) {
    for (auto it = payload.begin(); it != payload.end(); ++it) {
        bool found = false;
        for (const char* k : known) found = found || it.key() == k;
        if (!found) throw std::invalid_argument(std::string(method) + "() got an unexpected keyword argument '" + it.key() + "'");
    }
}

}  // namespace

// ---- account ----

Json OnlineServiceRuntime::op_refresh_profile(const Json&) {
    // The token refresh sits inside the try as well, so a 401 or 403 that escapes from it is
    // handled like one from get_me.
    try {
        _maybe_refresh_token();
        return _set_profile(client->get_me());
    } catch (const BackendError& error) {
        // Only 401 and 403 count as rejected credentials. Another status, such as 503, is rethrown
        // unchanged and the saved login stays in place.
        if (error.status_code() != 401 && error.status_code() != 403) throw;
        try {
            // A failed cleanup of either type caught below is only logged, so the caller still
            // learns that sign-in is required.
            _clear_auth();
        } catch (const TokenStoreError& cleanup) {
            qCWarning(lcOnlineRuntime).noquote()
                << QStringLiteral("Rejected account credentials still need cleanup: %1").arg(describe(cleanup));
        } catch (const std::filesystem::filesystem_error& cleanup) {
            qCWarning(lcOnlineRuntime).noquote()
                << QStringLiteral("Rejected account credentials still need cleanup: %1").arg(describe(cleanup));
        }
        // The inner handlers have finished by now, so current_exception() is the backend's
        // rejection again, not a cleanup error, and it travels along as the cause.
        throw AuthRequiredError(error.status_code(), error.code(), error.message(), std::nullopt,
                                std::current_exception());
    }
}

Json OnlineServiceRuntime::op_update_profile(const Json& payload) {
    _maybe_refresh_token();
    const Json answer = client->update_profile(optional_text(payload, "nickname"), optional_text(payload, "avatar_url"),
                                               optional_text(payload, "email"));
    // The update's own answer becomes the profile, so no second get_me request is made.
    return _set_profile(answer);
}

Json OnlineServiceRuntime::op_get_account_settings(const Json&) {
    _maybe_refresh_token();
    return client->get_account_settings();
}

Json OnlineServiceRuntime::op_get_entitlements(const Json&) {
    _maybe_refresh_token();
    // Hands back the raw answer and leaves the entitlements member alone; op_refresh_entitlements
    // is the one that parses and stores it.
    return client->get_entitlements();
}

Json OnlineServiceRuntime::op_refresh_entitlements(const Json&) {
    _maybe_refresh_token();
    // The member is assigned only after the request and the parse have finished, so a failed
    // request keeps the previous entitlements.
    entitlements = _parse_entitlements(client->get_entitlements());
    return *entitlements;
}

Json OnlineServiceRuntime::op_logout(const Json&) {
    // The durable intent comes first, so a restart never restores this login.
    try {
        comm::userbackend::record_logout_intent(
            comm::userbackend::logout_marker_path(config.api_base_url, config.token_store_path));
    } catch (const TokenStoreError&) {
        // Without a recorded intent the backend logout is skipped: the local login is cleared and
        // the marker error goes to the caller.
        _clear_auth();
        throw;
    }
    std::exception_ptr other;
    try {
        client->logout();
    } catch (const ApiError& error) {
        qCWarning(lcOnlineRuntime).noquote()
            << QStringLiteral("Backend logout failed; local credentials will still be cleared");
        (void)error;
    } catch (...) {
        // Held back rather than thrown at once, so that _clear_auth runs first; the error is
        // rethrown after it.
        other = std::current_exception();
    }
    _clear_auth();
    if (other) std::rethrow_exception(other);
    return Json{{"logged_out", true}};
}

Json OnlineServiceRuntime::op_delete_account(const Json&) {
    // The backend goes first: if the deletion throws, the local login is kept, unlike op_logout,
    // which clears it even when the backend call fails.
    client->delete_account();
    _clear_auth();
    return Json{{"deleted", true}};
}

// ---- audience channel and ticket sessions ----

Json OnlineServiceRuntime::op_ensure_live_channel(const Json& payload) {
    _maybe_refresh_token();
    // The device always comes from the worker.
    if (payload.contains("device_id"))
        throw std::invalid_argument("ensure_live_channel() got multiple values for keyword argument 'device_id'");
    refuse_unknown_keys(payload,
                        {"channel_name", "available_languages", "default_language", "title", "script_fingerprint",
                         "script_id", "qr_source", "generate_qr_asset"},
                        "ensure_live_channel");
    ApiClient::LiveChannelArgs args;
    args.device_id = _get_device_id();
    // channel_name and qr_source are assigned only when their key is present, which leaves the
    // defaults of LiveChannelArgs in force otherwise. An explicit null does override them, with no
    // value.
    if (payload.contains("channel_name")) args.channel_name = optional_text(payload, "channel_name");
    if (payload.contains("available_languages")) {
        const Json langs = payload_values::value(payload, "available_languages");
        if (!langs.is_null()) {
            QStringList list;
            // A bare value counts as a list of one, so "en" becomes ["en"]. An empty array still
            // sets an empty list, whereas null leaves the field untouched.
            for (const Json& l : langs.is_array() ? langs : Json::array({langs}))
                list << (l.is_string() ? utils::from_utf8(l.get<std::string>()) : utils::identifier_text(l));
            args.available_languages = list;
        }
    }
    args.default_language = optional_text(payload, "default_language");
    args.title = optional_text(payload, "title");
    args.script_fingerprint = optional_text(payload, "script_fingerprint");
    args.script_id = optional_text(payload, "script_id");
    if (payload.contains("qr_source")) args.qr_source = optional_text(payload, "qr_source");
    args.generate_qr_asset = utils::json_truthy(payload_values::value(payload, "generate_qr_asset"));
    return client->ensure_live_channel(args);
}

Json OnlineServiceRuntime::op_get_active_toc_session(const Json& payload) {
    _maybe_refresh_token();
    return client->get_active_toc_session(payload_values::text(payload, "entry_code"));
}

Json OnlineServiceRuntime::op_open_toc_session(const Json& payload) {
    _maybe_refresh_token();
    refuse_unknown_keys(payload, {"entry_code", "conflict_policy", "linked_live_session_id", "toc_stub_summary"},
                        "open_toc_session");
    // Three cases: a missing key means reuse_active, an explicit null passes no policy, and a
    // given text is passed as it is.
    std::optional<QString> policy = QStringLiteral("reuse_active");
    if (payload.contains("conflict_policy")) policy = optional_text(payload, "conflict_policy");
    const Json summary = payload_values::value(payload, "toc_stub_summary");
    return client->open_toc_session(optional_text(payload, "entry_code"), policy,
                                    optional_text(payload, "linked_live_session_id"),
                                    summary.is_null() ? std::nullopt : std::optional<Json>(summary));
}

Json OnlineServiceRuntime::op_close_active_toc_session(const Json& payload) {
    _maybe_refresh_token();
    refuse_unknown_keys(payload, {"entry_code", "reason"}, "close_active_toc_session");
    // A missing or null reason falls back to operator_ended below; an empty string counts as given
    // and is passed on empty.
    const auto reason = optional_text(payload, "reason");
    client->close_active_toc_session(optional_text(payload, "entry_code"),
                                     reason ? *reason : QStringLiteral("operator_ended"));
}

Json OnlineServiceRuntime::op_exact_toc_target(const Json& payload) {
    Json request = payload;
    for (const char* key : {"owner_id", "api_origin"})
        if (!request.contains(key)) throw std::out_of_range(std::string("KeyError: '") + key + "'");
    // Both values are copied out before the erase. The keys have to go because the
    // refuse_unknown_keys call further down does not list them.
    const Json owner = request["owner_id"];
    const Json origin = request["api_origin"];
    request.erase("owner_id");
    request.erase("api_origin");
    const QString token_owner = token && token->user_id ? *token->user_id : QString();
    const Json profile_owner = profile && profile->is_object() ? payload_values::value(*profile, "user_id") : Json();
    const QString configured = normalized_origin(config.api_base_url);
    // The owner must equal the user id of both the profile and the token, and the origin must
    // match the configured one. With owner "u1", profile "u1" and token "u2" the request is
    // refused. The truthiness test matters when nobody is signed in: token_owner is then empty,
    // and an empty owner could otherwise match it.
    const bool refused = !utils::json_truthy(owner) || owner != profile_owner || owner != Json(utils::to_utf8(token_owner)) ||
                         origin != Json(utils::to_utf8(configured));
    if (refused) throw ApiError("Original ToC close account is no longer current");
    // Runs after the ownership check, so a refused request causes no backend traffic.
    _maybe_refresh_token();
    refuse_unknown_keys(request, {"entry_code", "expected_toc_session_id", "close", "reason"}, "exact_toc_target");
    const auto reason = optional_text(request, "reason");
    return client->exact_toc_target(optional_text(request, "entry_code"), optional_text(request, "expected_toc_session_id"),
                                    utils::json_truthy(payload_values::value(request, "close")),
                                    reason ? *reason : QStringLiteral("operator_ended"));
}

// ---- WeChat sign-in and the shared completion ----

QStringList OnlineServiceRuntime::_capture_logout_intents(const Json& payload) {
    // A list in the payload wins; only a missing or null one makes the code read the pending
    // markers. Any other value that is not an array yields an empty list.
    const Json given = payload_values::value(payload, "logout_intents");
    if (given.is_null())
        return comm::userbackend::pending_logout_intents(
            comm::userbackend::logout_marker_path(config.api_base_url, config.token_store_path));
    QStringList intents;
    if (given.is_array())
        for (const Json& name : given) intents << utils::identifier_text(name);
    return intents;
}

Json OnlineServiceRuntime::_complete_explicit_login(StoredToken token_in, const std::optional<QStringList>& intents,
                                                    const std::optional<QString>& login_method) {
    // An empty method leaves the one already in the token.
    if (login_method && !login_method->isEmpty()) token_in.login_method = *login_method;
    // Persisted before it is installed; the profile is the first request
    // that carries the new token.
    store->save(token_in, true, intents);
    // If the save above throws, the runtime and the client keep their previous token. If get_me
    // below throws, the new token is already saved and installed.
    _set_token(token_in);
    client->set_access_token(token->access_token);
    return _set_profile(client->get_me());
}

CancelEventPtr OnlineServiceRuntime::_begin_wechat_attempt(const QString& attempt_id) {
    auto event = std::make_shared<CancelEvent>();
    std::lock_guard guard(_wechat_cancel_lock);
    // Consumes a cancellation that came first. If "a7" was cancelled before it began, its id is
    // erased here and the attempt starts with its event already set. Taking the same lock as
    // cancel_wechat_login leaves no gap between the two in which a cancellation could be lost.
    if (!attempt_id.isEmpty() && _wechat_cancelled_early.erase(attempt_id)) event->set();
    _wechat_attempt = std::make_pair(attempt_id, event);
    return event;
}

void OnlineServiceRuntime::_end_wechat_attempt(const QString& attempt_id) {
    std::lock_guard guard(_wechat_cancel_lock);
    // The id is compared so that ending one attempt does not remove a different one that has since
    // replaced it.
    if (_wechat_attempt && _wechat_attempt->first == attempt_id) _wechat_attempt.reset();
}

Json OnlineServiceRuntime::cancel_wechat_login(const Json& payload) {
    const QString id = payload_values::text(payload, "attempt_id");
    std::lock_guard guard(_wechat_cancel_lock);
    // An empty id cancels whichever attempt is current; a given id must match it.
    if (_wechat_attempt && (id.isEmpty() || id == _wechat_attempt->first)) {
        _wechat_attempt->second->set();
        return Json{{"cancelled", true}};
    }
    if (id.isEmpty()) return Json{{"cancelled", false}};
    // The whole set is dropped once it holds 16 ids, not just the oldest, so earlier cancellations
    // still waiting for their attempt are forgotten.
    if (_wechat_cancelled_early.size() >= MAX_EARLY_CANCELS) _wechat_cancelled_early.clear();
    _wechat_cancelled_early.insert(id);
    // False means that no running attempt was hit, even though the id is now remembered for
    // _begin_wechat_attempt.
    return Json{{"cancelled", false}};
}

Json OnlineServiceRuntime::op_login_with_wechat(const Json& payload) {
    // Taken before the attempt begins, so an intent recorded while the sign-in is open is not in
    // the list passed to the save.
    const QStringList intents = _capture_logout_intents(payload);
    const QString attempt_id = payload_values::text(payload, "attempt_id");
    const CancelEventPtr event = _begin_wechat_attempt(attempt_id);
    // Ends the attempt on every way out, including a throw from the configuration refresh below,
    // which lies outside the try.
    struct EndAttempt {
        OnlineServiceRuntime* self;
        QString id;
        ~EndAttempt() { self->_end_wechat_attempt(id); }
    } end_attempt{this, attempt_id};
    const Json published = _refresh_public_config();
    try {
        if (!_flows.wechat_webview) throw WeChatLoginError("WeChat sign-in is not available in this build");
        std::optional<StoredToken> signed_in = _flows.wechat_webview(config, _get_device_id(), event);
        // No token means the user cancelled in the web view; it is turned into the same exception
        // type as a cancellation through the event.
        if (!signed_in) throw WeChatLoginCancelled("用户取消登录");
        const Json installed = _complete_explicit_login(*signed_in, intents, QString::fromLatin1(LOGIN_METHOD_WECHAT));
        return Json{{"profile", installed}, {"public_config", published}};
    } catch (...) {
        // A failure to clear the cache is swallowed, so the final throw still passes on the
        // sign-in error itself.
        try {
            comm::userbackend::clear_public_config_cache();
        } catch (...) {
        }
        throw;
    }
}

}  // namespace tarvo::core::online_service
