// The controller's small shared operations: state setters, log and error
// lines, timer stop, option normalisation, tolerant integers, error text and
// the display texts of a cue.

#include <QTimer>
#include <QVariant>
#include <cmath>
#include <typeinfo>

#include "app/core/live/live_session_controller.h"
#include "app/core/live/live_session_controller_private.h"
#include "app/core/player.h"
#include "app/utils/error_names.h"
#include "app/utils/error_names.h"
#include "app/utils/unicode_text.h"

namespace tarvo::core::live {

// Gives the controller's other source files their common ground. The state setters ignore an
// unchanged value and otherwise store it, signal it and log it, in that order. Errors become text
// through the detail functions, which accept a null exception pointer. Cues from the player's
// signal and from an explicit push both go to _on_player_cue_changed, and _display_texts_from_cue
// turns a cue into one text per script language.
Q_LOGGING_CATEGORY(lcLiveSession, "app.core.live.live_session_controller")

namespace detail {

namespace {

}  // namespace

QString error_message(const std::exception_ptr& error) {
    if (!error) return QStringLiteral("no error");
    return utils::exception_message(error);
}

models::CuePtr current_cue_of(QObject* player) {
    if (!player) return nullptr;
    // A SubtitlePlayer is asked directly. Any other object is read through its property, and one
    // without that property gives a null cue.
    if (auto* subtitle_player = qobject_cast<SubtitlePlayer*>(player)) return subtitle_player->current_cue();
    return player->property("current_cue").value<models::CuePtr>();
}

QString error_type_name(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined, so it is answered before the try block.
    if (!error) return QStringLiteral("Error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromStdString(utils::error_type_name(e));
    } catch (...) {
        return QStringLiteral("Error");
    }
}

}  // namespace detail

void LiveSessionController::_set_state(LiveSessionState state) {
    if (state == _state) return;
    // Stored before the signals, so slots see the new state. If a slot changes the state again,
    // that inner change is signalled and logged before the outer log line.
    _state = state;
    emit stateChanged(state);
    emit activityChanged();
    _emit_log(QStringLiteral("state -> ") + state_value(state));
}

void LiveSessionController::_set_toc_state(TocSessionState state) {
    if (state == _toc_state) return;
    _toc_state = state;
    emit tocStateChanged(state);
    emit activityChanged();
    _emit_log(QStringLiteral("toc state -> ") + state_value(state));
}

// Covers the member timers only; a call already queued with QTimer::singleShot still runs.
void LiveSessionController::_stop_all_timers() {
    _retry_timer->stop();
    _toc_open_retry_timer->stop();
    _start_retry_timer->stop();
}

void LiveSessionController::_emit_log(const QString& message) {
    emit log(message);
    qCInfo(lcLiveSession).noquote() << QStringLiteral("LiveSession: %1").arg(message);
}

void LiveSessionController::_emit_error(const QString& message) {
    emit errorOccurred(message);
    qCWarning(lcLiveSession).noquote() << QStringLiteral("LiveSession error: %1").arg(message);
}

// The session type decides first: " Subtitle_Test " is stripped and lowered and gives test with
// none, whatever claim mode was asked for. An absent or unknown type counts as production.
std::pair<QString, QString> LiveSessionController::_normalize_start_options(StartOptionsArgs args) {
    const QString session_type = utils::strip(args.session_type.value_or(QString())).toLower();
    if (session_type == QLatin1String("testing") || session_type == QLatin1String("subtitle_test") ||
        session_type == QLatin1String("test"))
        return {QStringLiteral("test"), QStringLiteral("none")};
    QString mode = utils::strip(args.ticket_claim_mode.value_or(QString())).toLower();
    static const QStringList modes{QStringLiteral("open"), QStringLiteral("none"), QStringLiteral("closed"),
                                   QStringLiteral("not_open"), QStringLiteral("paused")};
    // An unknown or missing mode becomes none, so a misspelt one does not open claiming.
    if (!modes.contains(mode)) mode = QStringLiteral("none");
    return {QStringLiteral("production"), mode};
}

long long LiveSessionController::_coerce_int(const utils::Json& value, long long default_value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<unsigned long long>();
        return number > static_cast<unsigned long long>(LLONG_MAX) ? default_value : static_cast<long long>(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Converting NaN, infinity or a number beyond the range of long long is undefined. The
        // bound lies just below that range, so the cast that follows is defined; 2.9 gives 2 and
        // -2.9 gives -2.
        if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return default_value;
        return static_cast<long long>(std::trunc(number));
    }
    if (value.is_string()) {
        bool ok = false;
        // The whole stripped text must be an integer: " 42 " gives 42, while "4.5" gives the
        // default.
        const long long number = utils::strip(utils::from_utf8(value.get<std::string>())).toLongLong(&ok);
        return ok ? number : default_value;
    }
    return default_value;
}

QString LiveSessionController::_format_error(const Error& exc) {
    return detail::error_type_name(exc) + QStringLiteral(": ") + detail::error_message(exc);
}

utils::Json LiveSessionController::_display_texts_from_cue(const models::CuePtr& cue) {
    const std::optional<LiveScriptInfo> info = _resolve_script_info();
    QStringList languages = info ? info->available_languages() : QStringList();
    const QString default_language = info && info->default_language() && !info->default_language()->isEmpty()
                                         ? *info->default_language()
                                         : QStringLiteral("zh-CN");
    // The default language is used only when the script lists none, so there is at least one key
    // in the result.
    if (languages.isEmpty()) languages = {default_language};
    const QString source = cue ? utils::strip(cue->line) : QString();
    utils::Json texts = utils::Json::object();
    for (qsizetype position = 0; position < languages.size(); ++position) {
        const QString& code = languages[position];
        QString value;
        if (cue) {
            if (const std::optional<QString> translated = cue->translation.get(code)) value = utils::strip(*translated);
        }
        // Only the first language falls back to the original line. For zh-CN and en, a cue without
        // translations puts its line under zh-CN and "" under en. A null cue gives "" for every
        // language.
        if (value.isEmpty() && position == 0) value = source;
        texts[utils::to_utf8(code)] = utils::to_utf8(value);
    }
    return texts;
}

void LiveSessionController::_push_current_player_cue() {
    // Without a player or a current cue nothing is pushed; this does not send a blank.
    if (models::CuePtr cue = detail::current_cue_of(_player.data())) _on_player_cue_changed(cue);
}

void LiveSessionController::_on_player_cue_signal(tarvo::models::CuePtr cue) { _on_player_cue_changed(cue); }

}  // namespace tarvo::core::live
