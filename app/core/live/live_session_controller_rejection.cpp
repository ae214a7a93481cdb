// Server rejections and control dispositions: failures of a start that are
// decisions of the server rather than accidents.
#include <QTimer>

#include "app/comm/live_backend_errors.h"
#include "app/comm/userbackend/api_client.h"
#include "app/core/billing_contract.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/live_session_controller_private.h"
#include "app/core/online_service/errors.h"
#include "app/core/online_service/models.h"
#include "app/core/user_session.h"
#include "app/i18n/i18n.h"

namespace tarvo::core::live {

using i18n::tr;
using online_service::error_as;

namespace {

// Sorts failed starts into final refusals by the server and outcomes of the control session.
// _accept_server_rejection passes over disposition errors and takes only rejections marked as not
// retryable; _accept_control_disposition looks first at the error code, then at the disposition in
// the payload. Both return true once the error is dealt with, and false leaves it to the caller.
// The detail functions give both a common view of the code, body and rejection of unrelated error
// types, and _drop_session_on_server_verdict clears what belongs to a session that is over.
const QString BILLING_END_REASON = QStringLiteral("billing_overdraft_limit");

}  // namespace

namespace detail {

// The first matching type answers, even when its own code is absent; later types are not tried
// then.
std::optional<QString> error_code(const std::exception_ptr& exc) {
    if (const auto* e = error_as<comm::LiveBackendHTTPError>(exc)) return e->code();
    if (const auto* e = error_as<comm::userbackend::BackendError>(exc)) return e->code();
    if (const auto* e = error_as<online_service::LiveControlDispositionError>(exc)) return utils::from_utf8(e->code());
    if (const auto* e = error_as<online_service::ErrorFields>(exc)) {
        // This code is raw JSON, so anything but a string counts as no code.
        const utils::Json code = e->code_field();
        if (code.is_string()) return utils::json_text(code);
    }
    return std::nullopt;
}

// An error without a body gives null, which detail::entry accepts, so callers can look up keys
// without checking first.
utils::Json error_payload(const std::exception_ptr& exc) {
    if (const auto* e = error_as<comm::LiveBackendHTTPError>(exc)) return e->payload().value_or(utils::Json());
    if (const auto* e = error_as<comm::userbackend::BackendError>(exc)) return e->payload().value_or(utils::Json());
    if (const auto* e = error_as<online_service::LiveControlDispositionError>(exc)) return e->payload();
    if (const auto* e = error_as<online_service::ErrorFields>(exc)) return e->payload_field();
    return utils::Json();
}

std::optional<Rejection> error_rejection(const std::exception_ptr& exc) {
    if (std::optional<Rejection> rejection = rejection_from_exception(exc)) return rejection;
    // The backend errors carry their body without the billing contract's
    // payload interface; the body is read the same way.
    return rejection_from_payload(error_payload(exc));
}

}  // namespace detail

namespace {

// rejection_text falls back to a general sentence and so is never empty. Callers ask here first
// when they have a more fitting sentence of their own.
bool has_text_or_notices(const Rejection& rejection) {
    return !rejection.notices.empty() || (rejection.message && !rejection.message->isEmpty());
}

}  // namespace

QString rejection_text(const Rejection& rejection) {
    QString text = rejection.display_text(i18n::current_language()).value_or(QString());
    // The fallback comes before the contact sentence, so a rejection that carries only an action
    // still gets a full text.
    if (text.isEmpty()) text = tr("联机字幕暂不能开启。");
    // The contact sentence names the support web site.
    if (rejection.action && *rejection.action == QLatin1String(ACTION_CONTACT_SUPPORT))
        text += QStringLiteral(" ") + QString(tr("如需帮助，请访问 www.pelsa.app 联系我们。"));
    return text;
}

bool LiveSessionController::_accept_server_rejection(const Error& exc) {
    if (error_as<online_service::LiveControlDispositionError>(exc)) return false;
    const std::optional<Rejection> rejection = detail::error_rejection(exc);
    // Only an explicit false counts as final. A rejection that says nothing about retrying is
    // treated like a retryable one and returns false here.
    if (!rejection || rejection->retryable != std::optional<bool>(false)) return false;
    _emit_log(QStringLiteral("live start rejected by server: code=") + rejection->code.value_or(QStringLiteral("-")) +
              QStringLiteral(" action=") + rejection->action.value_or(QStringLiteral("-")));
    _auto_reconnect_enabled = false;
    const utils::Json payload = detail::error_payload(exc);
    const QString evidence = detail::text_form(detail::entry(payload, "intent_refusal"));
    // "never_sent" hands the intent to the user session and forgets it. "intent_refused" forgets
    // it only when _stop_original_start returns true. With any other evidence the intent is kept.
    if (_start_intent && evidence == QLatin1String("never_sent")) {
        if (_session) {
            try {
                _session->reject_live_start_intent(*_start_intent);
            } catch (...) {
                qCCritical(lcLiveSession).noquote() << "Could not hand over the refused start intent"
                                                    << detail::error_message(std::current_exception());
            }
        }
        // Cleared even when the handover threw; that failure is logged and does not hold up the
        // rejection.
        _start_intent.reset();
    } else if (_start_intent && evidence == QLatin1String("intent_refused")) {
        if (_stop_original_start({.cancel_remote = true})) _start_intent.reset();
    }
    // The start is failed before the signal goes out, so listeners of startRejected run after the
    // controller has dealt with the failure.
    _fail_start(rejection_text(*rejection), {.retry = false});
    emit startRejected(*rejection);
    return true;
}

bool LiveSessionController::_accept_control_disposition(const Error& exc) {
    const std::optional<QString> code = detail::error_code(exc);
    // Checked before the error type, so these codes are final whichever kind of error carries
    // them, and no intent is compared.
    if (code && (*code == QLatin1String("ORG_SUSPENDED") || *code == QLatin1String("LIVE_BALANCE_INSUFFICIENT"))) {
        _auto_reconnect_enabled = false;
        _fail_start(tr("余额不足或账户受限，暂不能开启联机字幕"), {.retry = false});
        return true;
    }
    const auto* disposition_error = error_as<online_service::LiveControlDispositionError>(exc);
    if (!disposition_error) {
        // These codes matter only for errors without a disposition; a disposition error is judged
        // by its payload instead.
        if (code && (*code == QLatin1String("CONTROLLER_POLICY_REQUIRED") ||
                     *code == QLatin1String("LIVE_START_OWNER_REQUIRED"))) {
            _fail_start(tr("原控制会话不可恢复，请核对账号或更新服务后重新操作。"), {.retry = false});
            return true;
        }
        return false;
    }
    const utils::Json payload = disposition_error->payload();
    // Returning true uses up the error without touching the current start. When there is no start
    // intent, nothing is compared and the outcome applies.
    if (_start_intent && detail::text_form(detail::entry(payload, "intent_id")) !=
                             detail::text_form(detail::entry(*_start_intent, "intent_id")))
        return true;  // another intent's outcome: dropped
    const QString disposition = detail::text_form(detail::entry(payload, "disposition"));
    static const QStringList terminal{QStringLiteral("SUPERSEDED"), QStringLiteral("MISSING_CONTEXT"),
                                      QStringLiteral("CANCELLED"),  QStringLiteral("EXPIRED"),
                                      QStringLiteral("ENDED"),      QStringLiteral("STOPPED"),
                                      QStringLiteral("UNSUPPORTED")};
    // A missing or unlisted disposition is no verdict, so the session stays as it is and the
    // caller decides.
    if (!terminal.contains(disposition)) return false;
    const std::optional<QString> end_reason = _beta_quota_end_reason(payload);
    // Quota and billing ends take their own finishing path instead of the general drop below. Only
    // the billing case also emits the rejection, and only when it has a text, notices or an action
    // to offer.
    if (end_reason && (*end_reason == detail::beta_quota_end_reason() || *end_reason == BILLING_END_REASON)) {
        const bool billing = *end_reason == BILLING_END_REASON;
        _finish_beta_quota_end(
            {.disposition = disposition, .observation = detail::entry(payload, "observation"), .billing = billing});
        if (billing) {
            const std::optional<Rejection> rejection = rejection_from_error(detail::entry(payload, "error"));
            if (rejection && (has_text_or_notices(*rejection) || rejection->action)) emit startRejected(*rejection);
        }
        return true;
    }
    // The session is dropped before the state changes, so slots on stateChanged already find it
    // gone.
    _drop_session_on_server_verdict(disposition, detail::entry(payload, "observation"));
    _set_state(LiveSessionState::IDLE);
    const std::optional<Rejection> rejection = rejection_from_error(detail::entry(payload, "error"));
    QString reason;
    // The server's own words win; otherwise the sentence depends on whether control was superseded
    // or ended in another way.
    if (rejection && has_text_or_notices(*rejection)) reason = rejection_text(*rejection);
    if (reason.isEmpty())
        reason = disposition == QLatin1String("SUPERSEDED")
                     ? QString(tr("控制权已被其他设备接管；如需恢复控制，请明确接管。"))
                     : QString(tr("原控制会话已结束或不可恢复，请重新确认开启联机。"));
    emit liveStatusChanged(reason, QStringLiteral("warning"));
    // The text has already gone out as a status, so the signal follows only when there is an
    // action to offer.
    if (rejection && rejection->action) emit startRejected(*rejection);
    return true;
}

bool LiveSessionController::_is_account_not_enabled(const Error& exc) {
    const auto* e = error_as<comm::LiveBackendHTTPError>(exc);
    // Only a backend HTTP error that carries a code can match; other errors give false.
    return e && e->code() && account_not_enabled_codes().count(*e->code()) > 0;
}

// Leaves _state and _start_intent alone and emits no state signal itself, so the caller sets the
// state afterwards. Stopping both timers and switching reconnect off keeps a pending retry, or the
// return of the online service, from bringing the session back.
void LiveSessionController::_drop_session_on_server_verdict(const QString& disposition,
                                                            const utils::Json& observation) {
    control_disposition = disposition;
    control_observation = observation;
    _advance_live_attempt();
    _auto_reconnect_enabled = false;
    _start_attempt_inflight = false;
    _cloud_push_inflight = false;
    _session_info.reset();
    _latest_pending_state.reset();
    _resume_pending_after_restart.reset();
    _producer_binding.reset();
    _start_retry_timer->stop();
    _retry_timer->stop();
}

}  // namespace tarvo::core::live
