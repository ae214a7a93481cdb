// The audience channel: the entry code and address of the open script,
// ensured on the account backend through the facade.
#include <QPointer>
#include <stdexcept>

#include "app/core/live/live_session_controller.h"
#include "app/core/live/live_session_controller_private.h"
#include "app/core/online_service/models.h"
#include "app/core/user_session.h"

namespace tarvo::core::live {

// Asks the backend for the entry of the open script and answers through args. Without an
// authenticated session, on_error runs before this method returns. An answer that has become stale
// runs neither callback, so a caller must not wait for one after an account change.
void LiveSessionController::ensure_channel(EnsureChannelArgs args) {
    const AccountScope request_scope = _refresh_entry_scope();
    UserSession* session = _session.data();
    if (!session || !session->is_authenticated()) {
        if (args.on_error) args.on_error(std::make_exception_ptr(std::runtime_error("not authenticated")));
        return;
    }
    const std::optional<LiveScriptInfo> info = _resolve_script_info();
    // Read after the scope refresh, so a change of generation made by that refresh does not make
    // this request stale at once.
    const long long request_generation = _ensure_generation;
    _emit_log(QStringLiteral("ensuring live_channel on UserBackend..."));

    // The answer may arrive after the controller is destroyed. The QPointer is null by then, and
    // `current` tests it before it touches any member.
    QPointer<LiveSessionController> self(this);
    // An answer is stale when the account changed since the request.
    auto current = [self, request_generation, request_scope] {
        return self && request_generation == self->_ensure_generation &&
               request_scope == self->_current_account_scope();
    };
    // The payload is applied first, so on_ready receives the new members. It also runs when the
    // code is empty, a case in which entryReady is not emitted.
    auto on_success = [self, current, on_ready = args.on_ready](const utils::Json& payload) {
        if (!current()) return;
        self->_apply_live_channel_payload(payload);
        if (on_ready) on_ready(self->_entry_code, self->_entry_url);
    };
    auto on_failure = [self, current, on_error = args.on_error](std::exception_ptr error) {
        if (!current()) return;
        self->_emit_log(QStringLiteral("ensure failed: ") + _format_error(error));
        if (on_error) on_error(error);
    };

    LiveChannelRequest request;
    // A variable that is set but empty still counts as set, so it replaces the default name with
    // an empty one.
    request.channel_name = qEnvironmentVariableIsSet("TARVO_LIVE_CHANNEL_NAME")
                               ? qEnvironmentVariable("TARVO_LIVE_CHANNEL_NAME")
                               : QStringLiteral("默认观众入口");
    // Without script info these fields keep the defaults of LiveChannelRequest, and the title
    // below takes its fallback.
    if (info) {
        request.available_languages = info->available_languages();
        request.default_language = info->default_language();
        request.script_fingerprint = info->script_fingerprint();
        if (!info->script_id().isEmpty()) request.script_id = info->script_id();
    }
    request.title = info && !info->title().isEmpty() ? info->title() : QStringLiteral("未命名剧本");
    request.generate_qr_asset = false;
    session->ensure_live_channel(on_success, on_failure, request);
}

void LiveSessionController::_apply_live_channel_payload(const utils::Json& payload) {
    // Both members are overwritten together, so an earlier code does not survive an answer whose
    // code is empty.
    std::tie(_entry_code, _entry_url) = detail::channel_entry(payload);
    if (!_entry_code.isEmpty()) emit entryReady(_entry_code, _entry_url);
    _emit_log(QStringLiteral("ensure ok: entry_code=") + _entry_code + QStringLiteral(" entry_url=") + _entry_url);
}

}  // namespace tarvo::core::live
