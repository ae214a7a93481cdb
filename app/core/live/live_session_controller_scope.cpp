// Account scope, entry scope and the script snapshot: the audience entry
// belongs to the account that obtained it and is forgotten when it changes.
#include <QTimer>

#include "app/core/live/live_session_controller.h"
#include "app/core/live/live_session_controller_private.h"
#include "app/core/online_service/models.h"
#include "app/core/user_session.h"

namespace tarvo::core::live {

namespace {

// Keeps the audience entry in step with the account and gathers script details for the server.
// _refresh_entry_scope reads the present scope, compares it with _entry_scope and, on a
// difference, clears the entry, the ticket state and a start still without session info. Failures
// while reading the account or the script are logged and become empty results. An epoch may be a
// number or text; text that is no integer throws, and _current_account_scope turns that into the
// empty scope.
template <typename T>
long long scope_epoch(const T& value) {
    if constexpr (std::is_integral_v<T>) {
        return static_cast<long long>(value);
    } else {
        bool ok = false;
        const long long epoch = detail::as_text(value).trimmed().toLongLong(&ok);
        if (!ok) throw std::invalid_argument("account epoch is not an integer");
        return epoch;
    }
}

}  // namespace

// No provider and a provider that throws both give none, so callers have one case to handle.
std::optional<LiveScriptInfo> LiveSessionController::_resolve_script_info() {
    if (!_script_info_provider) return std::nullopt;
    try {
        return _script_info_provider();
    } catch (...) {
        qCCritical(lcLiveSession).noquote()
            << QStringLiteral("script_info_provider 异常") << detail::error_message(std::current_exception());
        return std::nullopt;
    }
}

AccountScope LiveSessionController::_current_account_scope() {
    UserSession* session = _session.data();
    if (!session) return {};
    try {
        const auto scope = session->account_scope();
        const auto& [origin, user_id, epoch] = scope;
        return AccountScope{detail::as_text(origin), detail::as_text(user_id), scope_epoch(epoch)};
    } catch (...) {
        qCCritical(lcLiveSession).noquote()
            << "live controller could not read account scope" << detail::error_message(std::current_exception());
        // An unreadable scope equals that of no session, so _refresh_entry_scope treats it as a
        // change if an account was known before.
        return {};
    }
}

AccountScope LiveSessionController::_refresh_entry_scope() {
    const AccountScope current = _current_account_scope();
    if (current == _entry_scope) return current;
    // Noted before the fields are cleared, since the signal at the end depends on it.
    const bool had_entry = !_entry_code.isEmpty() || !_entry_url.isEmpty();
    // Stored before any signal goes out: a slot that calls back into this method finds equal
    // scopes and returns at once.
    _entry_scope = current;
    control_observation = nullptr;
    // With session info present the disposition still describes that session and is kept.
    if (!_session_info) control_disposition = QStringLiteral("NONE");
    _ensure_generation += 1;
    _entry_code.clear();
    _entry_url.clear();
    _clear_toc_open_retry_state();
    _toc_session_id.clear();
    _ticket_end_entry_code.clear();
    _ticket_end_in_progress = false;
    if (_toc_state != TocSessionState::IDLE) _set_toc_state(TocSessionState::IDLE);
    if (_state == LiveSessionState::CONNECTING && !_session_info) {
        // A start the server has not accepted belongs to the old account.
        (void)_stop_original_start();
        _advance_live_attempt();
        _auto_reconnect_enabled = false;
        _start_attempt_inflight = false;
        _start_retry_timer->stop();
        _set_state(LiveSessionState::IDLE);
    }
    // Sent last, when all fields are reset, and only if there was an entry to withdraw.
    if (had_entry) emit entryReady(QString(), QString());
    return current;
}

void LiveSessionController::_on_account_changed() { _refresh_entry_scope(); }

utils::Json LiveSessionController::_script_snapshot() {
    const std::optional<LiveScriptInfo> info = _resolve_script_info();
    // Without script info the snapshot has no keys at all; with it all four are set, and an empty
    // title gets a placeholder.
    if (!info) return utils::Json::object();
    utils::Json snapshot = utils::Json::object();
    snapshot["title"] = utils::to_json(info->title().isEmpty() ? QStringLiteral("未命名剧本") : info->title());
    snapshot["script_id"] = utils::to_json(info->script_id());
    snapshot["script_fingerprint"] = utils::to_json(info->script_fingerprint());
    snapshot["available_languages"] = utils::to_json(info->available_languages());
    return snapshot;
}

}  // namespace tarvo::core::live
