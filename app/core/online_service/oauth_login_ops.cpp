/*
 * Runs one browser sign-in and lets a cancel reach it by attempt id, from another thread if need
 * be. The two sides meet in _oauth_attempt and _oauth_cancelled_early, both under
 * _oauth_cancel_lock: the sign-in registers a shared cancel event, and a cancel either sets that
 * event or leaves its id for a sign-in that has not registered yet.
 */
#include "app/core/online_service/oauth_login_ops.h"

#include "app/core/online_service/runtime.h"
#include "app/core/online_service/runtime_private.h"

namespace tarvo::core::online_service {

Json OnlineServiceRuntime::cancel_oauth_login(const Json& payload) {
    const QString id = payload_values::text(payload, "attempt_id");
    std::lock_guard guard(_oauth_cancel_lock);
    // Unlike WeChat, the empty id cancels only an attempt registered under it.
    if (_oauth_attempt && _oauth_attempt->first == id) {
        _oauth_attempt->second->set();
        return Json{{"cancelled", true}};
    }
    if (id.isEmpty()) return Json{{"cancelled", false}};
    // Ids whose login never starts would pile up, so a full set is emptied whole before the new id
    // goes in.
    if (_oauth_cancelled_early.size() >= MAX_EARLY_CANCELS) _oauth_cancelled_early.clear();
    _oauth_cancelled_early.insert(id);
    return Json{{"cancelled", false}};
}

Json OnlineServiceRuntime::op_login_with_oauth(const Json& payload) {
    const QString attempt_id = payload_values::text(payload, "attempt_id");
    auto event = std::make_shared<CancelEvent>();
    {
        std::lock_guard guard(_oauth_cancel_lock);
        // Taking the early cancel and registering the event share one lock, so no cancel can fall
        // between the two.
        if (_oauth_cancelled_early.erase(attempt_id)) event->set();
        _oauth_attempt = std::make_pair(attempt_id, event);
    }
    struct EndAttempt {
        OnlineServiceRuntime* self;
        QString id;
        ~EndAttempt() {
            std::lock_guard guard(self->_oauth_cancel_lock);
            // A newer attempt may have taken the slot meanwhile; the id test leaves its
            // registration in place.
            if (self->_oauth_attempt && self->_oauth_attempt->first == id) self->_oauth_attempt.reset();
        }
    } end_attempt{this, attempt_id};
    if (event->is_set()) throw OAuthLoginCancelled();
    const Json published = _refresh_public_config();
    const QStringList intents = _capture_logout_intents(payload);
    const QString provider = payload_values::text(payload, "provider");
    if (!_flows.oauth_browser) throw OAuthLoginError("disabled", "Browser sign-in is not available in this build");
    StoredToken signed_in = _flows.oauth_browser(config, provider, _get_device_id(), event);
    // A cancel that arrived while the browser answered drops the token.
    if (event->is_set()) throw OAuthLoginCancelled();
    const Json installed = _complete_explicit_login(std::move(signed_in), intents);
    return Json{{"profile", installed}, {"public_config", published}};
}

}  // namespace tarvo::core::online_service
