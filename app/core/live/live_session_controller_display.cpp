// Display state publishing and blackout: every cue switch becomes a
// revisioned display state; at most one push is in flight and the newest
// state waits in one slot (latest wins).
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include "app/core/live/live_session_controller.h"
#include "app/core/live/live_session_controller_private.h"
#include "app/core/live/materialized_display.h"
#include "app/core/online_service/models.h"
#include "app/core/player.h"
#include "app/core/user_session.h"
#include "app/utils/unicode_text.h"

namespace tarvo::core::live {

namespace {

// Compared with _producer_mode to decide whether a cue passes through the stored producer state or
// is sent as plain texts.
const QString MATERIALIZED_MODE = QString::fromLatin1(A1);

// Returns the keys of a language-to-text object. Anything but an object gives an empty list, which
// callers treat as "no languages known".
QStringList language_codes(const utils::Json& mapping) {
    QStringList codes;
    if (!mapping.is_object()) return codes;
    for (auto it = mapping.begin(); it != mapping.end(); ++it) codes << utils::from_utf8(it.key());
    return codes;
}

}  // namespace

// Turns a cue into a queued display state when live, or into a producer update while recovering.
// _push_blackout_state also calls it to send the current cue again. Exceptions end here in the
// log, so a failed push cannot disturb the caller that switched the cue.
void LiveSessionController::_on_player_cue_changed(const models::CuePtr& cue) {
    if (!cue) return;
    try {
        // Recovery is limited to the materialized mode with a binding, because only then is there
        // a producer state that can be journaled while no push is possible.
        const bool recovering = _state == LiveSessionState::CONNECTING && _producer_mode == MATERIALIZED_MODE &&
                                _producer_binding.has_value();
        if (_state != LiveSessionState::LIVE && !recovering) return;
        // -1 means that the position is unknown, which also rules out the last-cue signal below.
        int current_index = -1;
        int total = 0;
        if (QObject* player = _player.data()) {
            if (auto* subtitle_player = qobject_cast<SubtitlePlayer*>(player)) {
                current_index = subtitle_player->current_index();
                total = subtitle_player->total_cues();
            } else {
                // A player of another class is read through its Qt properties. A missing property
                // gives an invalid QVariant, which leaves the index at -1 and the total at 0.
                const QVariant index = player->property("current_index");
                const QVariant count = player->property("total_cues");
                current_index = index.isValid() ? index.toInt() : -1;
                total = count.isValid() ? count.toInt() : 0;
            }
        }
        const utils::Json texts = _display_texts_from_cue(cue);
        const QString cue_id = QString::number(cue->id);
        // The player counts from 0 and the pushed index from 1: index 4 is sent as 5, and an
        // unknown position as 1.
        const long long cue_index = current_index >= 0 ? current_index + 1 : 1;
        if (recovering) {
            // Nothing is pushed while the session is regained; the producer
            // state and its journal copy keep advancing.
            _materialize_producer(cue_id, cue_index, texts, _resolve_cue_color(cue));
        } else if (!texts.empty()) {
            _queue_display_state({.cue_id = cue_id,
                                  .cue_index = cue_index,
                                  .display_texts = texts,
                                  .text_color = _resolve_cue_color(cue)});
        } else {
            _emit_log(QStringLiteral("cue ") + cue_id + QStringLiteral(" 在所选语言下无可显示文本，跳过推送"));
        }
        // With 10 cues this fires at index 9. The flag keeps it from firing again when the last
        // cue is shown twice or re-sent by a blackout change. It does not depend on whether texts
        // were pushed.
        if (total > 0 && current_index >= 0 && current_index >= total - 1 && !_last_cue_announced) {
            _last_cue_announced = true;
            emit lastCueReached();
        }
    } catch (...) {
        qCCritical(lcLiveSession).noquote() << QStringLiteral("联机推流回调异常已被吞掉（现场字幕不受影响）")
                                            << detail::error_message(std::current_exception());
    }
}

// Builds one revisioned state, puts it in the waiting slot and tries to send it. Masking for a
// blackout happens here, so callers pass the real texts and need not look at the flag.
void LiveSessionController::_queue_display_state(QueueArgs args) {
    if (!_session_info) return;
    utils::Json record = utils::Json::object();
    record["cue_id"] = utils::to_utf8(args.cue_id);
    record["cue_index"] = args.cue_index;
    record["display_texts"] = args.display_texts;
    record["text_color"] = utils::to_json(args.text_color);
    // Stored before any masking, so that lifting a blackout can bring these texts back when
    // neither a current cue nor a producer state exists.
    _last_unmasked_display = record;

    utils::Json display_texts = args.display_texts;
    std::optional<QString> text_color = args.text_color;
    std::optional<utils::Json> materialized;
    if (_producer_mode == MATERIALIZED_MODE) {
        // The producer is advanced with the real texts and the mask is laid over the returned
        // copy. Projecting before this call would journal the blank state and lose the text to
        // restore.
        utils::Json state = _materialize_producer(args.cue_id, args.cue_index, args.display_texts, args.text_color,
                                                  args.resolved_state);
        if (_blackout_active) state = blackout_projection(state);
        display_texts = detail::texts_of_states(state);
        materialized = std::move(state);
    } else if (_blackout_active) {
        // Each language gets an explicit empty string instead of being left out: texts for "zh-CN"
        // and "en" become two empty entries. The configured languages come first, and the keys of
        // this cue's texts serve when there are none.
        const QStringList languages =
            _producer_languages.isEmpty() ? language_codes(args.display_texts) : _producer_languages;
        display_texts = utils::Json::object();
        for (const QString& language : languages) display_texts[utils::to_utf8(language)] = "";
        text_color.reset();
    }
    // Taken when the state is queued, not when it is sent. If 5 is in flight and 6 is replaced by
    // 7, the server receives 5 and then 7, so revisions rise but may have gaps.
    const long long revision = _allocate_revision();
    utils::Json pending = utils::Json::object();
    pending["revision"] = revision;
    pending["cue_id"] = utils::to_utf8(args.cue_id);
    pending["cue_index"] = args.cue_index;
    pending["display_texts"] = display_texts;
    pending["materialized_state"] = materialized ? *materialized : utils::Json();
    pending["text_color"] = utils::to_json(text_color);
    // The handle and the attempt epoch travel with the state, so _is_current_push can later tell
    // whether an answer still belongs to this session and attempt.
    pending["session_handle"] = utils::to_utf8(_session_info->session_handle());
    pending["live_attempt_epoch"] = _live_attempt_epoch;
    _latest_pending_state = std::move(pending);
    _flush_latest_pending_state();
}

// Produces the next producer state, journals it when a binding exists, and keeps it as the base
// for the next cue. It throws on a script mismatch before anything is changed.
utils::Json LiveSessionController::_materialize_producer(const QString& cue_id, long long cue_index,
                                                         const utils::Json& display_texts,
                                                         const std::optional<QString>& text_color,
                                                         const std::optional<utils::Json>& resolved_state) {
    const std::optional<LiveScriptInfo> info = _resolve_script_info();
    // The languages come from the producer first, then from the script, and last from the texts of
    // this cue.
    QStringList languages = _producer_languages;
    if (languages.isEmpty() && info && !info->available_languages().isEmpty()) languages = info->available_languages();
    if (languages.isEmpty()) languages = language_codes(display_texts);
    // A context made for one script must not receive the cues of another. The exception is caught
    // in _on_player_cue_changed or set_blackout, so that cue is not pushed.
    if (_producer_context && utils::json_truthy(*_producer_context) &&
        detail::entry(*_producer_context, "script_id") != detail::entry(_script_snapshot(), "script_id"))
        throw std::runtime_error("Producer document differs from original live context");
    utils::Json state;
    // A resolved state is taken as it is. The blackout path uses this to send the stored state
    // again without deriving a new one from it.
    if (resolved_state && utils::json_truthy(*resolved_state))
        state = *resolved_state;
    else
        state = materialize(_producer_state.value_or(utils::Json()), languages, display_texts, utils::to_json(cue_id),
                            utils::Json(cue_index), text_color);
    // Saved before the member is assigned: if saving throws, memory still holds the previous state
    // and does not run ahead of the journal.
    if (_producer_binding && _producer_binding->first && !_producer_binding->first->isEmpty() && _session)
        _session->save_live_producer_state(*_producer_binding->first, _producer_binding->second, state);
    _producer_state = state;
    return state;
}

// Sends the waiting state if the session is live and no push is in flight. When it returns early
// the slot keeps its content, so calling it again later is enough to send it.
void LiveSessionController::_flush_latest_pending_state() {
    if (!_session_info || _cloud_push_inflight || !_latest_pending_state || _latest_pending_state->empty() ||
        _state != LiveSessionState::LIVE)
        return;
    // A copy, because a newer cue may replace the slot while this push is under way, and the
    // callbacks must compare against what was really sent.
    const utils::Json pending = *_latest_pending_state;
    // Set before the request goes out, so a callback that runs during the send can clear it
    // without being overwritten afterwards.
    _cloud_push_inflight = true;
    LiveDisplayPush push;
    push.session_handle = detail::text_form(detail::entry(pending, "session_handle"));
    push.revision = _coerce_int(detail::entry(pending, "revision"));
    push.cue_id = utils::from_utf8(detail::entry(pending, "cue_id").get<std::string>());
    push.cue_index = _coerce_int(detail::entry(pending, "cue_index"));
    const utils::Json& texts = detail::entry(pending, "display_texts");
    // A text that is not a string is sent as a null QString, so its language stays in the push.
    if (texts.is_object())
        for (auto it = texts.begin(); it != texts.end(); ++it)
            push.display_texts.set(utils::from_utf8(it.key()),
                                   it.value().is_string() ? utils::json_text(it.value()) : QString());
    if (const utils::Json& state = detail::entry(pending, "materialized_state"); !state.is_null())
        push.materialized_state = state;
    if (const utils::Json& color = detail::entry(pending, "text_color"); color.is_string())
        push.text_color = utils::json_text(color);

    QPointer<LiveSessionController> self(this);
    auto on_success = [self, pending](const utils::Json&) {
        // A stale answer leaves even the in-flight flag alone, because that flag may by now belong
        // to a push of a newer attempt.
        if (!self || !self->_is_current_push(pending)) return;
        self->_cloud_push_inflight = false;
        self->control_disposition = QStringLiteral("CURRENT");
        const long long revision = _coerce_int(detail::entry(pending, "revision"));
        self->_revision = std::max(self->_revision, revision);
        // If 7 is confirmed while the slot still holds 7, the slot is emptied. If it already holds
        // 8, it stays and the flush below sends it.
        if (self->_latest_pending_state &&
            _coerce_int(detail::entry(*self->_latest_pending_state, "revision"), -1) <= revision)
            self->_latest_pending_state.reset();
        self->_emit_log(QStringLiteral("push ok: revision=") + QString::number(revision));
        self->_flush_latest_pending_state();
    };
    auto on_error = [self, pending](std::exception_ptr exc) {
        if (!self || !self->_is_current_push(pending)) return;
        self->_cloud_push_inflight = false;
        self->control_disposition = QStringLiteral("UNKNOWN");
        // The two handlers are asked in turn, and the first that returns true takes over the
        // failure. Otherwise the slot is kept and the timer is started for a retry.
        if (self->_handle_stale_revision(exc, pending)) return;
        if (self->_handle_session_expired(exc, pending)) return;
        self->_emit_log(QStringLiteral("push failed, latest state kept pending: ") + _format_error(exc));
        self->_retry_timer->start();
    };
    _send_request(on_error, [&](UserSession& session) { session.push_live_display_state(on_success, on_error, push); });
}

// Returns a number above both the last confirmed revision and those already given out. With
// _next_revision 4 and _revision 9 it returns 10 and stores 11 as the next.
long long LiveSessionController::_allocate_revision() {
    const long long revision = std::max(_next_revision, _revision + 1);
    _next_revision = revision + 1;
    return revision;
}

// An answer counts if the controller is still live, in the same attempt and on the same session
// handle. Ending advances the epoch, which makes the answers of earlier pushes stale.
bool LiveSessionController::_is_current_push(const utils::Json& pending) const {
    if (_state != LiveSessionState::LIVE || !_session_info) return false;
    if (_coerce_int(detail::entry(pending, "live_attempt_epoch"), -1) != _live_attempt_epoch) return false;
    return detail::text_form(detail::entry(pending, "session_handle")) == _session_info->session_handle();
}

// ---- blackout ----

void LiveSessionController::set_blackout(bool enabled) {
    // Outside LIVE the change is just remembered; the next state that is queued reads the flag and
    // is masked accordingly.
    if (enabled == _blackout_active) return;
    _blackout_active = enabled;
    if (_state != LiveSessionState::LIVE) return;
    try {
        _push_blackout_state();
    } catch (...) {
        qCCritical(lcLiveSession).noquote() << QStringLiteral("联机遮蔽同步异常（现场字幕不受影响）")
                                            << detail::error_message(std::current_exception());
    }
}

// Sends the screen content again after a blackout change. It takes the first source available: the
// current cue, the producer state, the last unmasked record, or blank texts.
void LiveSessionController::_push_blackout_state() {
    const models::CuePtr current_cue = detail::current_cue_of(_player.data());
    if (current_cue) {
        _on_player_cue_changed(current_cue);
        return;
    }
    if (_producer_state) {
        const utils::Json state = *_producer_state;
        _queue_display_state({.cue_id = detail::text_form(detail::entry(state, "cue_id")),
                              .cue_index = _coerce_int(detail::entry(state, "cue_index")),
                              .display_texts = detail::texts_of_states(state),
                              .resolved_state = state});
        return;
    }
    if (_last_unmasked_display) {
        // A copy, because _queue_display_state replaces the member, while color and texts refer
        // into this object.
        const utils::Json record = *_last_unmasked_display;
        const utils::Json& color = detail::entry(record, "text_color");
        const utils::Json& texts = detail::entry(record, "display_texts");
        _queue_display_state(
            {.cue_id = utils::json_text(detail::entry(record, "cue_id")),
             .cue_index = _coerce_int(detail::entry(record, "cue_index")),
             .display_texts = texts.is_object() ? texts : utils::Json::object(),
             .text_color = color.is_string() ? std::optional<QString>(utils::json_text(color)) : std::nullopt});
        return;
    }
    // No content is known at this point, so lifting a blackout has nothing to restore. Switching
    // one on still has to blank the screen.
    if (!_blackout_active) return;
    QStringList languages = _producer_languages;
    if (languages.isEmpty()) {
        if (const std::optional<LiveScriptInfo> info = _resolve_script_info()) languages = info->available_languages();
    }
    // At least one language is needed, since an empty text object would carry no blank entry at
    // all.
    if (languages.isEmpty()) languages = {QStringLiteral("zh-CN")};
    utils::Json texts = utils::Json::object();
    for (const QString& language : languages) texts[utils::to_utf8(language)] = "";
    // Index 0 lies below the indexes of real cues, which start at 1.
    _queue_display_state({.cue_id = QStringLiteral("blackout"), .cue_index = 0, .display_texts = texts});
}

}  // namespace tarvo::core::live
