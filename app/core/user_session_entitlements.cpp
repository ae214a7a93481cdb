// Feature entitlements of the signed-in account, its live channel and the
// audience ticket sessions.
#include <QMutexLocker>

#include "app/core/user_session.h"
#include "app/core/user_session_private.h"

namespace tarvo::core {

using namespace user_session_detail;
using utils::Json;

// Keeps the account's feature flags and forwards channel and ticket session requests to the worker
// through _submit. A refresh replaces the cached map under the state lock and then announces it;
// the entitlement queries read only that cache and never wait for the worker. Ticket session calls
// go through a shared gate that refuses them when nobody is signed in, and the exact-target call
// first checks that the account scope has not changed. Results and failures come back through the
// handlers, and a refusal calls the error handler before the method returns.
Json UserSession::_parse_entitlements(const Json& payload) {
    Json map = Json::object();
    const Json features = member(payload, "features");
    if (!features.is_array()) return map;
    for (const Json& element : features) {
        if (!element.is_object()) continue;
        // Keys that are not strings are converted to text, while falsy ones such as null or an
        // empty string become empty and are skipped below.
        const Json key_value = member(element, "key");
        QString key = utils::json_truthy(key_value) ? (key_value.is_string() ? utils::from_utf8(key_value.get<std::string>())
                                                                 : utils::identifier_text(key_value))
                                       : QString();
        key = key.trimmed();
        if (key.isEmpty()) continue;
        // A repeated key overwrites the earlier one. With "a" enabled, then " a " disabled,
        // trimming makes them the same key and the map ends as {"a": false}.
        map[utils::to_utf8(key)] = utils::json_truthy(member(element, "enabled"));
    }
    return map;
}

// Hands out a copy taken under the lock, so the caller can keep reading it while a refresh
// replaces the cache. No value means no entitlements are held, which differs from an empty map.
std::optional<Json> UserSession::current_entitlements() const {
    QMutexLocker guard(&_state_lock);
    return _entitlements;
}

// The default answers two cases: no map is held yet, or the map lacks this key. A key that is
// present with a false value returns false whatever the default is.
bool UserSession::has_entitlement(const QString& feature_key, bool default_value) const {
    QMutexLocker guard(&_state_lock);
    if (!_entitlements) return default_value;
    const auto it = _entitlements->find(utils::to_utf8(feature_key));
    if (it == _entitlements->end()) return default_value;
    return utils::json_truthy(*it);
}

bool UserSession::can_use_live_subtitle() const { return has_entitlement(QString::fromLatin1(FEATURE_LIVE_SUBTITLE)); }

bool UserSession::can_issue_tickets() const { return has_entitlement(QString::fromLatin1(FEATURE_TICKET_ISSUE)); }

// Passes the worker's answer straight to the caller. Unlike refresh_entitlements it neither checks
// the sign-in nor updates the cache or emits the change signal.
void UserSession::get_entitlements(ResultHandler on_success, ErrorHandler on_error) {
    _submit(QStringLiteral("get_entitlements"), Json::object(), std::move(on_success), std::move(on_error));
}

// The method that fetches and caches the map; a successful sign-in calls it without handlers. If
// the session object is destroyed before the answer, neither handler is called.
void UserSession::refresh_entitlements(ResultHandler on_success, ErrorHandler on_error) {
    if (!is_authenticated()) {
        if (on_error) on_error(_auth_required());
        return;
    }
    QPointer<UserSession> self(this);
    _submit(
        QStringLiteral("refresh_entitlements"), Json::object(),
        [self, on_success](const Json& result) {
            if (!self) return;
            // An answer that is not an object is stored as an empty map, so has_entitlement then
            // falls back to its default for every key.
            const Json map = result.is_object() ? result : Json::object();
            {
                // The lock covers only the assignment. The signal and handler run after its
                // release, because a slot may well call has_entitlement, which takes the same
                // lock.
                QMutexLocker guard(&self->_state_lock);
                self->_entitlements = map;
            }
            emit self->entitlements_changed(map);
            if (on_success) on_success(map);
        },
        [self, on_error](std::exception_ptr error) {
            // Failures pass through the account's common error handling, which receives the
            // caller's handler, instead of going to it directly.
            if (self) self->_authenticated_error(error, on_error);
        });
}

void UserSession::ensure_live_channel(ResultHandler on_success, ErrorHandler on_error,
                                      const LiveChannelRequest& request) {
    if (!is_authenticated()) {
        if (on_error) on_error(_auth_required());
        return;
    }
    // The payload is built in full before submitting. An unset language list is sent as an empty
    // list.
    const Json payload{
        {"channel_name", utils::to_utf8(request.channel_name)},
        {"available_languages", utils::to_json(request.available_languages.value_or(QStringList()))},
        {"default_language", utils::to_json(request.default_language)},
        {"title", utils::to_json(request.title)},
        {"script_fingerprint", utils::to_json(request.script_fingerprint)},
        {"script_id", utils::to_json(request.script_id)},
        {"qr_source", utils::to_utf8(request.qr_source)},
        {"generate_qr_asset", request.generate_qr_asset},
    };
    _submit(QStringLiteral("ensure_live_channel"), payload, std::move(on_success), std::move(on_error));
}

// Common gate for the ticket session calls. When signed out, nothing is submitted and on_error
// runs synchronously, so callers must be ready for it before this call returns.
void UserSession::_auth_operation(const QString& action, const Json& payload, ResultHandler on_success,
                                  ErrorHandler on_error) {
    if (!is_authenticated()) {
        if (on_error) on_error(_auth_required());
        return;
    }
    _submit(action, payload, std::move(on_success), std::move(on_error));
}

void UserSession::get_active_toc_session(ResultHandler on_success, ErrorHandler on_error, const QString& entry_code) {
    _auth_operation(QStringLiteral("get_active_toc_session"), Json{{"entry_code", utils::to_utf8(entry_code)}},
                    std::move(on_success), std::move(on_error));
}

// The linked live session and the summary are optional; a missing summary is sent as an explicit
// null, so the member is present in each request.
void UserSession::open_toc_session(ResultHandler on_success, ErrorHandler on_error, const QString& entry_code,
                                   const QString& conflict_policy, std::optional<QString> linked_live_session_id,
                                   std::optional<Json> toc_stub_summary) {
    const Json payload{
        {"entry_code", utils::to_utf8(entry_code)},
        {"conflict_policy", utils::to_utf8(conflict_policy)},
        {"linked_live_session_id", utils::to_json(linked_live_session_id)},
        {"toc_stub_summary", toc_stub_summary.value_or(Json(nullptr))},
    };
    _auth_operation(QStringLiteral("open_toc_session"), payload, std::move(on_success), std::move(on_error));
}

void UserSession::close_active_toc_session(ResultHandler on_success, ErrorHandler on_error, const QString& entry_code,
                                           const QString& reason) {
    _auth_operation(QStringLiteral("close_active_toc_session"),
                    Json{{"entry_code", utils::to_utf8(entry_code)}, {"reason", utils::to_utf8(reason)}},
                    std::move(on_success), std::move(on_error));
}

// Acts on one particular ticket session instead of whichever is active. The scope is compared
// first and the sign-in checked afterwards by _auth_operation, so a signed-out caller with a
// matching scope still gets the authentication error.
void UserSession::exact_toc_target(const QString& entry_code, const QString& expected_toc_session_id,
                                   const AccountScope& owner_scope, ResultHandler on_success, ErrorHandler on_error,
                                   bool close, const QString& reason) {
    // A ticket session confirmed under one account is never touched under
    // another one, nor under a later sign-in of the same account.
    if (!(owner_scope == account_scope())) {
        if (on_error) on_error(invalid_value(QStringLiteral("Original ToC close account is no longer current")));
        return;
    }
    // Owner, origin and the expected session id travel with the request, so it names exactly which
    // session and account it was meant for even if things change after the local check.
    const Json payload{
        {"entry_code", utils::to_utf8(entry_code)},
        {"expected_toc_session_id", utils::to_utf8(expected_toc_session_id)},
        {"owner_id", utils::to_utf8(owner_scope.user_id)},
        {"api_origin", utils::to_utf8(owner_scope.origin)},
        {"close", close},
        {"reason", utils::to_utf8(reason)},
    };
    _auth_operation(QStringLiteral("exact_toc_target"), payload, std::move(on_success), std::move(on_error));
}

}  // namespace tarvo::core
