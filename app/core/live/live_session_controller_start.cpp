// Live start: the two request operations, one attempt, the failure funnel
// with capped, jittered back-off, attempt epochs, and the start request with
// its acceptance and failure rules.
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <random>

#include "app/comm/live_backend_errors.h"
#include "app/comm/userbackend/api_client.h"
#include "app/core/billing_contract.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/live_session_controller_private.h"
#include "app/core/online_service/errors.h"
#include "app/core/online_service/models.h"
#include "app/core/player.h"
#include "app/core/user_session.h"
#include "app/i18n/i18n.h"
#include "app/utils/rounding.h"
#include "app/utils/unicode_text.h"

namespace tarvo::core::live {

using i18n::tr;
using online_service::error_as;

namespace {

// Delay before jitter, indexed by the retry number minus one. Retry 1 waits 1000 ms, retry 5 waits
// 30000 ms, and later retries stay on that last step. _start_retry_delay_ms clamps its index to 4,
// so a change in the number of steps must be made there too.
constexpr long long START_RETRY_STEPS_MS[] = {1000, 2000, 5000, 10000, 30000};
// Floor applied after jitter, so that a large downward swing cannot bring the delay near zero or
// below it. With a jitter of -0.9 the first step would be 100 ms and is raised to 250 ms.
constexpr long long START_RETRY_MIN_MS = 250;

}  // namespace

// ---- requests ----

void LiveSessionController::start_performance(StartPerformanceArgs args) {
    if (!args.remote_subtitle && !args.ticket_claim) {
        _emit_log(QStringLiteral("start performance: local-only, no remote session requested"));
        return;
    }
    // Remote subtitles take the ticket request along with them: start() stores the ticket mode,
    // and the ticket session is opened only once _on_start_accepted sees the live session
    // accepted. The code after this block therefore handles tickets without subtitles.
    if (args.remote_subtitle) {
        // An accepted combined start sets the ticket state itself, so it is refused here while a
        // ticket session is opening, open or closing.
        if (args.ticket_claim && _toc_state != TocSessionState::IDLE) {
            _emit_log(QStringLiteral("combined start ignored: ticket lifecycle is already active"));
            return;
        }
        start({.session_type = QStringLiteral("production"),
               .ticket_claim_mode = args.ticket_claim ? QStringLiteral("open") : QStringLiteral("none"),
               .ticket_conflict_policy = args.ticket_conflict_policy});
        return;
    }
    if (_toc_state != TocSessionState::IDLE) {
        _emit_log(QStringLiteral("ticket start ignored: toc=") + state_value(_toc_state));
        return;
    }
    if (const std::optional<QString> refusal = start_refusal()) {
        _emit_log(QStringLiteral("ticket start refused by start gate"));
        emit tocStatusChanged(*refusal, QStringLiteral("error"));
        return;
    }
    if (!_session || !_session->is_authenticated()) {
        emit tocStatusChanged(tr("尚未登录，无法打开发放票根。"), QStringLiteral("error"));
        return;
    }
    const std::optional<LiveScriptInfo> info = _resolve_script_info();
    if (!info || info->script_id().isEmpty()) {
        emit tocStatusChanged(tr("未加载剧本（缺少 script_id），无法发放票根。"), QStringLiteral("error"));
        return;
    }
    // Taken now rather than when the channel is ready, so a delayed opening still sends the script
    // that was loaded when the operator asked.
    const utils::Json snapshot = _script_snapshot();
    _last_ticket_conflict_policy = _normalize_conflict_policy(args.ticket_conflict_policy);
    // Set before any asynchronous work. A second ticket start is then refused by the IDLE check
    // above, and the callback below can tell whether this opening still stands.
    _set_toc_state(TocSessionState::OPENING);
    QPointer<LiveSessionController> self(this);
    // The two defaulted parameters let one lambda serve both as the channel's on_ready callback,
    // which passes two strings, and as a plain call when the entry code is already there.
    auto open = [self, snapshot](const QString& = QString(), const QString& = QString()) {
        // The opening may have been abandoned meanwhile (an account change).
        if (self && self->_toc_state == TocSessionState::OPENING) self->_open_toc_only(snapshot);
    };
    if (!_entry_code.isEmpty()) {
        open();
        return;
    }
    // Without an entry code the opening waits for the channel. A failure here ends the ticket
    // start at once: no pending record exists yet, so there is nothing for the ticket retry timer
    // to repeat. The live start differs, as it retries a failed channel.
    ensure_channel({.on_ready = open, .on_error = [self](Error) {
                        if (!self) return;
                        self->_set_toc_state(TocSessionState::IDLE);
                        emit self->tocStatusChanged(tr("生成观众入口失败，无法发放票根。"), QStringLiteral("error"));
                    }});
}

void LiveSessionController::start(StartArgs args) {
    // Every field reset below belongs to the running session, so a start while connecting or live
    // must leave before reaching them.
    if (_state != LiveSessionState::IDLE) {
        _emit_log(QStringLiteral("start ignored: live=") + state_value(_state));
        return;
    }
    if (const std::optional<QString> refusal = start_refusal()) {
        _emit_log(QStringLiteral("start refused by start gate"));
        emit liveStatusChanged(*refusal, QStringLiteral("error"));
        return;
    }
    const auto [session_type, ticket_claim_mode] =
        _normalize_start_options({.session_type = args.session_type, .ticket_claim_mode = args.ticket_claim_mode});
    const std::optional<LiveScriptInfo> info = _resolve_script_info();
    if (!info || info->script_id().isEmpty()) {
        emit liveStatusChanged(tr("未加载剧本（缺少 script_id），无法联机起播。"), QStringLiteral("error"));
        _emit_log(QStringLiteral("start blocked: missing script_id (online_script_id)"));
        return;
    }
    // A fresh start drops the stored intent. Retries enter through _begin_start_attempt, which
    // leaves it in place, so they send the same intent again instead of asking for a new one.
    _start_intent.reset();
    _recovering_control = false;
    control_disposition = QStringLiteral("PENDING");
    control_observation = nullptr;
    _producer_state.reset();
    _producer_binding.reset();
    _producer_mode = QStringLiteral("legacy");
    _producer_languages.clear();
    _last_unmasked_display.reset();
    // The options are kept in members because later attempts run from the retry timer, where the
    // arguments of this call no longer exist.
    _last_session_type = session_type;
    _last_ticket_claim_mode = ticket_claim_mode;
    _last_ticket_conflict_policy = _normalize_conflict_policy(args.ticket_conflict_policy);
    // Makes replies to any earlier start obsolete. The epoch moves once per start, not once per
    // retry, so all retries of this start share it.
    _advance_live_attempt();
    _start_retry_attempt = 0;
    _start_attempt_inflight = false;
    _auto_reconnect_enabled = true;
    // _begin_start_attempt returns without doing anything unless the state is CONNECTING,
    // reconnecting is enabled and no attempt is in flight, so these assignments must come before
    // the call.
    _set_state(LiveSessionState::CONNECTING);
    _begin_start_attempt();
}

QString LiveSessionController::_normalize_conflict_policy(const QString& policy) {
    // Surrounding space and letter case are ignored, so " Close_And_Create " is accepted as
    // close_and_create. Empty or unknown text falls back to reuse_active, the choice that does not
    // close a session already running.
    const QString text = utils::strip(policy).toLower();
    if (text == QLatin1String("close_and_create") || text == QLatin1String("reuse_active") ||
        text == QLatin1String("fail_if_active"))
        return text;
    return QStringLiteral("reuse_active");
}

// ---- attempts ----

void LiveSessionController::_begin_start_attempt() {
    // Runs before _entry_code is read below, since that value decides whether a channel has to be
    // created first.
    _refresh_entry_scope();
    // An attempt that was not triggered by the timer would otherwise be followed by a second one
    // when the timer fires.
    _start_retry_timer->stop();
    // The in-flight flag allows one attempt at a time. It is released by _fail_start, by an
    // accepted reply or by a failed reply that is still current.
    if (_state != LiveSessionState::CONNECTING || !_auto_reconnect_enabled || _start_attempt_inflight) return;
    const long long attempt_epoch = _live_attempt_epoch;
    _start_attempt_inflight = true;
    // Waiting cannot sign the user in, so this ends the start without a retry. _fail_start also
    // releases the in-flight flag set just above.
    if (!_session || !_session->is_authenticated()) {
        _fail_start(tr("尚未登录，无法联机起播。"), {.retry = false});
        return;
    }
    if (_entry_code.isEmpty()) {
        QPointer<LiveSessionController> self(this);
        // Tests the guarded pointer first, then epoch and state. Both callbacks may therefore use
        // self once this returns true, and a channel that becomes ready after the start was ended
        // or replaced has no effect.
        auto still_current = [self, attempt_epoch] {
            return self && self->_is_current_live_attempt(attempt_epoch, {.state = LiveSessionState::CONNECTING});
        };
        ensure_channel({.on_ready =
                            [self, still_current, attempt_epoch](const QString&, const QString&) {
                                if (!still_current()) return;
                                self->_request_live_token_then_start(attempt_epoch);
                            },
                        .on_error =
                            [self, still_current](Error exc) {
                                if (!still_current()) return;
                                // The server's own rejection takes precedence. A true result means
                                // it has been dealt with, so the generic retry must not run as
                                // well.
                                if (self->_accept_server_rejection(exc)) return;
                                self->_fail_start(tr("生成观众入口失败，后台将重试。"), {.retry = true});
                            }});
        return;
    }
    _request_live_token_then_start(attempt_epoch);
}

void LiveSessionController::_retry_pending_start() {
    // The timer can still fire after the start has ended or reconnecting was switched off; it is
    // stopped here so that it does not keep firing.
    if (_state != LiveSessionState::CONNECTING || !_auto_reconnect_enabled) {
        _start_retry_timer->stop();
        return;
    }
    _begin_start_attempt();
}

void LiveSessionController::_fail_start(const QString& message, FailStartArgs args) {
    // Only a connecting start can fail. A late report after the session went live, or after an
    // earlier final failure, must not pull the state back to IDLE or schedule a retry.
    if (_state != LiveSessionState::CONNECTING) return;
    _start_attempt_inflight = false;
    _emit_log(message);
    // Final failure: reconnecting is disabled before the state changes, and the controller returns
    // to IDLE, from where start() is accepted again.
    if (!args.retry || !_auto_reconnect_enabled) {
        _auto_reconnect_enabled = false;
        _start_retry_timer->stop();
        _set_state(LiveSessionState::IDLE);
        emit liveStatusChanged(message, QStringLiteral("error"));
        return;
    }
    // Retryable failure: the state stays CONNECTING and only the counter and timer change. The
    // first failure gives retry 1 with a base of 1000 ms; if jitter makes that 1100 ms, the
    // operator reads "1.1" seconds and the timer uses the same value.
    _start_retry_attempt += 1;
    const int delay = _start_retry_delay_ms(_start_retry_attempt);
    emit liveStatusChanged(
        detail::tr_values("联机暂不可用，将持续后台恢复（第 {v0} 次，约 {v1:.1f} 秒后重试）；现场字幕不受影响。",
                          {{QStringLiteral("v0"), _start_retry_attempt},
                           {QStringLiteral("v1"), static_cast<double>(delay) / 1000.0}}),
        QStringLiteral("pending"));
    _start_retry_timer->setInterval(delay);
    _start_retry_timer->start();
}

int LiveSessionController::_start_retry_delay_ms(long long attempt) {
    // Maps the attempt to a table index from 0 to 4: attempts 0 and 1 give 0, attempt 3 gives 2
    // (5000 ms), attempt 9 gives 4.
    const long long index = std::min<long long>(std::max<long long>(1, attempt) - 1, 4);
    const double base = static_cast<double>(START_RETRY_STEPS_MS[index]);
    // Used as a fraction in spite of its name: 0.2 on a 5000 ms step gives a delay between 4000
    // and 6000 ms.
    const double p = _start_retry_jitter_pct;
    // Seeded once per thread and then reused, so successive delays come from one random sequence.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    // Zero or less turns jitter off. The check also keeps the distribution valid, since its lower
    // bound must not exceed its upper bound.
    const double jitter = p > 0.0 ? std::uniform_real_distribution<double>(-p, p)(generator) : 0.0;
    return static_cast<int>(std::max<long long>(START_RETRY_MIN_MS, utils::round_half_even(base * (1.0 + jitter))));
}

long long LiveSessionController::_advance_live_attempt() {
    _live_attempt_epoch += 1;
    return _live_attempt_epoch;
}

bool LiveSessionController::_is_current_live_attempt(long long attempt_epoch, AttemptCheck check) const {
    // The epoch alone decides when the check names no state; otherwise the current state must
    // match too.
    if (attempt_epoch != _live_attempt_epoch) return false;
    return !check.state || _state == *check.state;
}

void LiveSessionController::_cleanup_obsolete_start(const online_service::OnlineLiveSessionInfo& result) {
    // A late reply may describe the very session that is now held, for example when a repeated
    // intent returns the same one. Ending it would stop the running show.
    if (_session_info && _session_info->session_handle() == result.session_handle()) return;
    _emit_log(QStringLiteral("obsolete start cleaned up: live_session_id=") + result.live_session_id());
    if (!_session) return;
    // Best effort: the result is ignored through empty callbacks, and an exception is only logged,
    // because a leftover session must not disturb the start that replaced it.
    try {
        _session->end_live_session([](const utils::Json&) {}, [](std::exception_ptr) {}, result.session_handle(),
                                   QStringLiteral("obsolete_start"));
    } catch (...) {
        qCDebug(lcLiveSession).noquote() << "obsolete live start cleanup could not be queued"
                                         << detail::error_message(std::current_exception());
    }
}

// ---- the start request ----

void LiveSessionController::_request_live_token_then_start(long long attempt_epoch) {
    // Remembered with the request so that _on_start_failed can tell whether a lapsed sign-in
    // concerns the account still in use.
    const AccountScope request_scope = _current_account_scope();
    _emit_log(QStringLiteral("requesting isolated LiveBackend session... session_type=") + _last_session_type +
              QStringLiteral(" ticket_claim_mode=") + _last_ticket_claim_mode);
    const utils::Json snapshot = _script_snapshot();
    // Copied because the member can be changed by a later start before the reply arrives.
    const QString sent_ticket_mode = _last_ticket_claim_mode;
    std::optional<utils::Json> display_config;
    // The display configuration is optional. A provider that throws, returns nothing or returns an
    // empty value leaves the field unset, and the start goes on without it.
    if (_display_config_provider) {
        try {
            std::optional<utils::Json> config = _display_config_provider();
            if (config && utils::json_truthy(*config)) display_config = std::move(config);
        } catch (...) {
            qCCritical(lcLiveSession).noquote()
                << QStringLiteral("display_config_provider 异常") << detail::error_message(std::current_exception());
        }
    }
    UserSession* session = _session.data();
    if (!session) {
        _fail_start(tr("起播失败，后台将重试。"), {.retry = true});
        return;
    }
    QPointer<LiveSessionController> self(this);
    auto on_ok = [self, attempt_epoch, snapshot, sent_ticket_mode](const online_service::OnlineLiveSessionInfo& info) {
        if (self) self->_on_start_accepted(attempt_epoch, info, snapshot, sent_ticket_mode);
    };
    auto on_err = [self, attempt_epoch, request_scope](std::exception_ptr exc) {
        if (self) self->_on_start_failed(attempt_epoch, request_scope, exc);
    };
    LiveStartRequest request;
    // Empty on the first attempt of a fresh start; on a retry it carries the intent saved from the
    // previous call.
    request.intent = _start_intent;
    request.recovery_only = _recovering_control;
    request.live_base_url = _live_base_url;
    request.entry_code = _entry_code;
    request.current_script_snapshot = snapshot;
    request.mode =
        _last_session_type == QLatin1String("test") ? QStringLiteral("subtitle_test") : QStringLiteral("production");
    request.session_type = _last_session_type;
    request.ticket_claim_mode = _last_ticket_claim_mode;
    request.display_config = display_config;
    request.replace_existing = true;
    std::optional<utils::Json> intent = session->start_live_session(on_ok, on_err, request);
    // Kept for the next attempt. When the call returns none, the earlier intent stays, so a retry
    // does not lose it.
    if (intent) _start_intent = std::move(intent);
}

void LiveSessionController::_on_start_accepted(long long attempt_epoch,
                                               const online_service::OnlineLiveSessionInfo& info,
                                               const utils::Json& snapshot, const QString& sent_ticket_mode) {
    // The server has already created this session, so a reply that comes too late must end it
    // there; simply ignoring it would leave it running with no owner here.
    if (!_is_current_live_attempt(attempt_epoch, {.state = LiveSessionState::CONNECTING})) {
        _cleanup_obsolete_start(info);
        return;
    }
    const utils::Json& raw = info.raw();
    _start_attempt_inflight = false;
    const utils::Json& saved_state = detail::entry(raw, "producer_state");
    _producer_state = saved_state.is_null() ? std::nullopt : std::optional<utils::Json>(saved_state);
    const utils::Json& parameters_value = detail::entry(raw, "start_intent_parameters");
    // A missing or malformed parameter block becomes an empty object for the lookups below, while
    // parameters_value still shows whether real parameters were returned.
    const utils::Json parameters = parameters_value.is_object() ? parameters_value : utils::Json::object();
    const utils::Json& context = detail::entry(parameters, "current_script_snapshot");
    _producer_context = context.is_null() ? std::nullopt : std::optional<utils::Json>(context);
    // The display mode comes from the intent parameters first, then from the returned
    // display_config, and is "legacy" if neither names one.
    QString mode;
    if (const utils::Json& value = detail::entry(parameters, "display_state_mode"); !value.is_null())
        mode = detail::text_form(value);
    if (mode.isEmpty()) {
        const utils::Json& config = detail::entry(raw, "display_config");
        if (const utils::Json& value = detail::entry(config, "display_state_mode"); !value.is_null())
            mode = detail::text_form(value);
    }
    _producer_mode = mode.isEmpty() ? QStringLiteral("legacy") : mode;
    const utils::Json& intent_id = detail::entry(raw, "intent_id");
    _producer_binding =
        std::make_pair(intent_id.is_null() ? std::nullopt : std::optional<QString>(detail::text_form(intent_id)),
                       info.live_session_id());
    _producer_languages = info.available_languages();
    _session_info = info;
    control_disposition = QStringLiteral("CURRENT");
    control_observation = detail::entry(raw, "control_observation");
    // _revision is the last number used and _next_revision the one to send next. A reply of 7
    // gives 6 and 7; a reply of 0 gives 0 and 1, so neither falls below its floor.
    _revision = std::max<long long>(0, info.next_revision() - 1);
    _next_revision = std::max<long long>(1, info.next_revision());
    _start_retry_timer->stop();
    _start_retry_attempt = 0;
    _last_cue_announced = false;
    // Goes live only after session info, producer fields and revisions are filled in, so that code
    // reacting to the change or to sessionStarted finds them complete.
    _set_state(LiveSessionState::LIVE);
    emit sessionStarted(info);
    _emit_log(QStringLiteral("start ok: live_session_id=") + info.live_session_id());

    QString accepted_ticket_mode = sent_ticket_mode;
    utils::Json accepted_snapshot = snapshot;
    if (parameters_value.is_object()) {
        // A replayed intent's journaled parameters win over this request.
        accepted_ticket_mode = detail::text_form(detail::entry(parameters, "ticket_claim_mode"));
        accepted_snapshot = detail::entry(parameters, "current_script_snapshot");
        _last_session_type = detail::text_form(detail::entry(parameters, "session_type"));
        _last_ticket_claim_mode = accepted_ticket_mode;
    }
    // The accepted mode decides, not the requested one. If a replayed intent was journaled without
    // tickets, the ticket state is cleared even though this request asked for "open".
    if (accepted_ticket_mode == QLatin1String("open")) {
        _open_toc_session_after_live_start(info, accepted_snapshot);
    } else {
        _clear_toc_open_retry_state();
        _set_toc_state(TocSessionState::IDLE);
    }

    const std::optional<utils::Json> pending = std::move(_resume_pending_after_restart);
    // Moving from an optional leaves it engaged with a moved-from value, so it needs an explicit
    // reset or the next accepted start would take it for pending work.
    _resume_pending_after_restart.reset();
    const models::CuePtr current_cue = detail::current_cue_of(_player.data());
    // Exactly one source restores the display, in falling priority: the player's current cue, the
    // producer state returned by the server, the display saved before a restart, and last a bare
    // blackout.
    if (current_cue) {
        _on_player_cue_changed(current_cue);
    } else if (_producer_state) {
        const utils::Json state = *_producer_state;
        _queue_display_state({.cue_id = detail::text_form(detail::entry(state, "cue_id")),
                              .cue_index = _coerce_int(detail::entry(state, "cue_index")),
                              .display_texts = detail::texts_of_states(state),
                              .resolved_state = state});
    } else if (pending) {
        // The last unmasked display is preferred to the saved one when it has content.
        const utils::Json source =
            _last_unmasked_display && utils::json_truthy(*_last_unmasked_display) ? *_last_unmasked_display : *pending;
        const utils::Json& texts = detail::entry(source, "display_texts");
        const utils::Json& color = detail::entry(source, "text_color");
        _queue_display_state(
            {.cue_id = detail::text_form(detail::entry(source, "cue_id")),
             .cue_index = _coerce_int(detail::entry(source, "cue_index")),
             .display_texts = utils::json_truthy(texts) ? texts : utils::Json::object(),
             .text_color = color.is_string() ? std::optional<QString>(utils::json_text(color)) : std::nullopt});
    } else if (_blackout_active) {
        _push_blackout_state();
    }
}

void LiveSessionController::_on_start_failed(long long attempt_epoch, const AccountScope& request_scope,
                                             const Error& exc) {
    const auto* auth = error_as<comm::userbackend::AuthRequiredError>(exc);
    // An owner-required error shares the type but is not a lapsed sign-in, so it goes on to the
    // rejection and disposition checks below.
    const bool auth_failure = auth && auth->code() != QStringLiteral("LIVE_START_OWNER_REQUIRED");
    if (!_is_current_live_attempt(attempt_epoch, {.state = LiveSessionState::CONNECTING})) {
        // A lapsed sign-in still ends a start connecting under the same account.
        if (auth_failure && _state == LiveSessionState::CONNECTING && request_scope == _current_account_scope()) {
            // The attempt now connecting uses the same lapsed sign-in. Moving the epoch makes its
            // outstanding replies obsolete, and a success among them goes to cleanup.
            _advance_live_attempt();
            _fail_start(tr("登录已失效，请重新登录。"), {.retry = false});
        }
        return;
    }
    _start_attempt_inflight = false;
    if (auth_failure) {
        const std::optional<Rejection> rejection = detail::error_rejection(exc);
        // A rejection that states whether it is retryable supplies its own text for the operator.
        // startRejected follows _fail_start, so listeners see the controller already out of
        // CONNECTING.
        const bool structured = rejection && rejection->retryable.has_value();
        _fail_start(structured ? rejection_text(*rejection) : QString(tr("登录已失效，请重新登录。")),
                    {.retry = false});
        if (structured) emit startRejected(*rejection);
        return;
    }
    // From here the order runs from specific to general. Each handler that recognises the error
    // returns, and only an error that none of them claims reaches the timed retry at the end.
    if (_accept_server_rejection(exc)) return;
    // Repeating the request would not cure a malformed exchange, so protocol errors end the start,
    // as does an account without the feature below.
    if (error_as<comm::LiveBackendProtocolError>(exc)) {
        _emit_log(QStringLiteral("live start protocol error: ") + detail::error_message(exc));
        _fail_start(tr("联机字幕服务暂不可用，请稍后重试或联系我们。"), {.retry = false});
        return;
    }
    if (_is_account_not_enabled(exc)) {
        _emit_log(QStringLiteral("account not enabled: ") + _format_error(exc));
        _fail_start(tr("此账号未开通联机字幕，无法起播。请在账号权益中开通“联机字幕”后再开启联机。"), {.retry = false});
        return;
    }
    if (_accept_control_disposition(exc)) return;
    _emit_log(QStringLiteral("live start failed: ") + _format_error(exc));
    _fail_start(tr("起播失败，后台将重试。"), {.retry = true});
}

}  // namespace tarvo::core::live
