// The end of a show that the metering service or a push answer reports as
// ended for the beta quota or the billing limit: one reconcile per live
// session, the choice of the end reason and the clean local end.
#include <QTimer>

#include "app/core/live/live_session_controller.h"
#include "app/core/live/live_session_controller_private.h"
#include "app/core/online_service/beta_quota.h"
#include "app/core/online_service/models.h"
#include "app/core/user_session.h"
#include "app/i18n/i18n.h"

namespace tarvo::core::live {

using i18n::tr;

namespace detail {

QString beta_quota_end_reason() { return QString::fromLatin1(online_service::BETA_QUOTA_END_REASON); }

// Gives nullopt for a value that coerce_end_reason does not accept, so callers can fall back to
// another source.
std::optional<QString> coerced_end_reason(const utils::Json& value) {
    const std::optional<std::string> reason = online_service::coerce_end_reason(value);
    if (!reason) return std::nullopt;
    return utils::from_utf8(*reason);
}

}  // namespace detail

// Filters a report that the show has ended and starts one reconcile. It does not end the session
// itself: it leaves a hint about the reason for _beta_quota_end_reason.
void LiveSessionController::handle_beta_quota_session_end(const QString& live_session_id, BetaQuotaEndArgs args) {
    const SessionInfo info = _session_info;
    if (!args.ended || _state != LiveSessionState::LIVE || !info || live_session_id.isEmpty()) return;
    // A late report about an earlier session must not touch the one that is live now.
    if (info->live_session_id() != live_session_id) return;
    // insert reports false for an id already present, so repeated reports stop here. The test
    // comes after the filters, so a rejected report does not use up the single reconcile.
    if (!_beta_quota_reconciled.insert(live_session_id).second) return;
    const std::optional<QString> intent_id =
        _start_intent ? std::optional<QString>(detail::text_form(detail::entry(*_start_intent, "intent_id")))
                      : std::nullopt;
    // A recognised reason wins. Without one, a requested end is taken as a quota end; if no end
    // was requested, no hint is stored.
    std::optional<QString> reason = detail::coerced_end_reason(utils::to_json(args.end_reason));
    if (!reason && args.end_requested) reason = QString::fromLatin1(online_service::BETA_QUOTA_END_REASON);
    // The intent id is stored with the reason, so the hint cannot be applied to a different start.
    if (intent_id && !intent_id->isEmpty() && reason)
        _beta_quota_end_hint = {{"intent_id", utils::to_utf8(*intent_id)}, {"end_reason", utils::to_utf8(*reason)}};
    _emit_log(QStringLiteral("meter reports ") + live_session_id +
              QStringLiteral(" ended; reconciling original start intent"));
    _reconcile_original_control();
}

// Returns the reason for a payload that is ENDED or EXPIRED: first the payload's own, then the
// hint if the intent ids match. nullopt means that no such reason is known.
std::optional<QString> LiveSessionController::_beta_quota_end_reason(const utils::Json& payload) {
    const QString disposition = detail::text_form(detail::entry(payload, "disposition"));
    if (disposition != QLatin1String("ENDED") && disposition != QLatin1String("EXPIRED")) return std::nullopt;
    if (std::optional<QString> own = detail::coerced_end_reason(detail::entry(payload, "end_reason"))) return own;
    if (_beta_quota_end_hint.is_object() &&
        detail::entry(_beta_quota_end_hint, "intent_id") == detail::entry(payload, "intent_id")) {
        const utils::Json& hinted = detail::entry(_beta_quota_end_hint, "end_reason");
        if (hinted.is_string()) return utils::json_text(hinted);
    }
    return std::nullopt;
}

void LiveSessionController::_finish_beta_quota_end(FinishBetaQuotaEndArgs args) {
    // Copied before the session is dropped, so the settling below still has the intent whatever
    // the drop does to the member.
    const std::optional<utils::Json> intent = _start_intent;
    _beta_quota_end_hint = nullptr;
    _recovering_control = false;
    _drop_session_on_server_verdict(args.disposition, args.observation);
    // Without a handle nothing is settled, so the intent is not stopped here either.
    if (args.settle_handle && !args.settle_handle->isEmpty())
        _settle_beta_quota_ended_intent(
            intent, *args.settle_handle,
            {.reason = args.billing ? QStringLiteral("billing_overdraft_limit")
                                    : QString::fromLatin1(online_service::BETA_QUOTA_END_REASON)});
    // The state is idle before the signals go out, so their receivers see the show as ended.
    _set_state(LiveSessionState::IDLE);
    if (args.billing) {
        _emit_log(QStringLiteral("live subtitle ended by server: billing limit"));
        emit liveStatusChanged(tr("欠费已达上限，联机字幕已结束；本地字幕不受影响"), QStringLiteral("warning"));
        emit billingStopped();
    } else {
        _emit_log(QStringLiteral("live subtitle ended by server: beta quota exhausted"));
        emit liveStatusChanged(tr("公测时长已用完，联机字幕已结束；本地字幕不受影响"), QStringLiteral("warning"));
        emit betaQuotaExhausted();
    }
}

// Stops the intent and releases the handle in two separate try blocks, so a failure to save the
// stop does not prevent the release. Neither failure reaches the caller.
void LiveSessionController::_settle_beta_quota_ended_intent(const std::optional<utils::Json>& intent,
                                                            const QString& handle, SettleArgs args) {
    UserSession* session = _session.data();
    if (!session) return;
    const QString reason =
        args.reason.isEmpty() ? QString::fromLatin1(online_service::BETA_QUOTA_END_REASON) : args.reason;
    if (intent && utils::json_truthy(*intent)) {
        // The next start must never reuse the ended intent.
        try {
            // No remote cancel is requested, because end_live_session below ends the session by
            // its handle.
            session->stop_live_start_intent(*intent, false);
        } catch (...) {
            qCCritical(lcLiveSession).noquote()
                << "Could not persist the ended start intent" << detail::error_message(std::current_exception());
        }
    }
    try {
        // The answer is not used: the local end does not depend on it, and an exception here is
        // just logged.
        session->end_live_session([](const utils::Json&) {}, [](std::exception_ptr) {}, handle, reason);
    } catch (...) {
        qCDebug(lcLiveSession).noquote() << "beta quota handle release could not be queued"
                                         << detail::error_message(std::current_exception());
    }
}

}  // namespace tarvo::core::live
