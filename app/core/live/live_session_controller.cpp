// Construction, settings, queries, providers, the start gate and the player
// binding of the live session controller.
#include "app/core/live/live_session_controller.h"

#include <QTimer>
#include <climits>

#include "app/comm/live_backend_errors.h"
#include "app/core/live/live_session_controller_private.h"
#include "app/core/online_service/models.h"
#include "app/core/user_session.h"
#include "app/utils/unicode_text.h"

namespace tarvo::core::live {

namespace {

// A setting that does not parse as its number keeps its default.
long long env_integer(const char* name, long long fallback) {
    if (!qEnvironmentVariableIsSet(name)) return fallback;
    bool ok = false;
    // The text is trimmed first, so " 3000 " reads as 3000; a variable set to an empty string
    // fails to parse and yields the fallback.
    const long long value = qEnvironmentVariable(name).trimmed().toLongLong(&ok);
    return ok ? value : fallback;
}

double env_decimal(const char* name, double fallback) {
    if (!qEnvironmentVariableIsSet(name)) return fallback;
    bool ok = false;
    const double value = qEnvironmentVariable(name).trimmed().toDouble(&ok);
    return ok ? value : fallback;
}

// Clamping comes before the narrowing cast: a setting of 3000000000 becomes 2147483647 instead of
// wrapping to a negative interval.
int timer_interval(long long ms) { return static_cast<int>(std::clamp<long long>(ms, INT_MIN, INT_MAX)); }

}  // namespace

QString state_value(LiveSessionState state) {
    switch (state) {
        case LiveSessionState::IDLE:
            return QStringLiteral("idle");
        case LiveSessionState::CONNECTING:
            return QStringLiteral("connecting");
        case LiveSessionState::LIVE:
            return QStringLiteral("live");
        case LiveSessionState::ENDING:
            return QStringLiteral("ending");
    }
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new state is added without a case.
    return QStringLiteral("idle");
}

QString state_value(TocSessionState state) {
    switch (state) {
        case TocSessionState::IDLE:
            return QStringLiteral("idle");
        case TocSessionState::OPENING:
            return QStringLiteral("opening");
        case TocSessionState::OPEN:
            return QStringLiteral("open");
        case TocSessionState::CLOSING:
            return QStringLiteral("closing");
    }
    return QStringLiteral("idle");
}

const std::set<QString>& LiveSessionController::account_not_enabled_codes() {
    static const std::set<QString> codes{QStringLiteral("LIVE_START_V2_NOT_ENABLED"), QStringLiteral("NOT_ENTITLED")};
    return codes;
}

LiveSessionController::LiveSessionController(Options options) : QObject(options.parent) {
    _session = options.session ? options.session : get_user_session();
    // A non-empty option wins over the environment variable, which wins over the built-in default.
    // An empty option counts as absent.
    if (options.live_base_url && !options.live_base_url->isEmpty())
        _live_base_url = *options.live_base_url;
    else if (qEnvironmentVariableIsSet("TARVO_LIVE_BACKEND_BASE_URL"))
        _live_base_url = qEnvironmentVariable("TARVO_LIVE_BACKEND_BASE_URL");
    else
        _live_base_url = QString::fromLatin1(comm::DEFAULT_LIVE_BACKEND_BASE_URL);
    _entry_scope = _current_account_scope();

    _retry_timer = new QTimer(this);
    _retry_timer->setInterval(timer_interval(env_integer("TARVO_LIVE_RETRY_MS", 3000)));
    // One firing makes one flush; another try needs the timer to be started again.
    _retry_timer->setSingleShot(true);
    connect(_retry_timer, &QTimer::timeout, this, [this] { _flush_latest_pending_state(); });

    // The lower bound keeps at least one attempt, so a setting of 0 or -3 becomes 1.
    _toc_open_max_attempts =
        static_cast<int>(std::clamp<long long>(env_integer("TARVO_TOC_OPEN_RETRY_ATTEMPTS", 6), 1, INT_MAX));
    _toc_open_retry_timer = new QTimer(this);
    // Left repeating, unlike the other two timers, so once started it fires at each interval until
    // it is stopped.
    _toc_open_retry_timer->setInterval(timer_interval(env_integer("TARVO_TOC_OPEN_RETRY_MS", 5000)));
    connect(_toc_open_retry_timer, &QTimer::timeout, this, [this] { _retry_pending_toc_open(); });

    // The value is a fraction held between 0 and 0.5: 0.2 stays 0.2, while 15 becomes 0.5. The
    // argument order matters for "nan", which parses as a number: std::min then returns 0.5, so no
    // NaN gets into the field.
    _start_retry_jitter_pct = std::max(0.0, std::min(0.5, env_decimal("TARVO_LIVE_START_RETRY_JITTER_PCT", 0.15)));
    _start_retry_timer = new QTimer(this);
    _start_retry_timer->setSingleShot(true);
    connect(_start_retry_timer, &QTimer::timeout, this, [this] { _retry_pending_start(); });

    // Bound last, so that a session signal can reach its handler only once the timers exist.
    _bind_session_signals();
}

LiveSessionController::~LiveSessionController() = default;

void LiveSessionController::_bind_session_signals() {
    UserSession* session = _session.data();
    // The controller can be built without a session. Nothing is bound then, and _send_request
    // reports the missing session as the failure of each request.
    if (!session) return;
    connect(session, &UserSession::remote_end_status_changed, this,
            [this](const QString& intent_id, bool completed) { _on_remote_end_status(intent_id, completed); });
    // A failed connect gives a false connection handle. It is only logged, and construction goes
    // on without that signal.
    if (!connect(session, &UserSession::online_service_failed, this,
                 [this](const QString& reason) { _on_online_service_failed(reason); }))
        qCDebug(lcLiveSession).noquote() << "Could not bind Online Service failure signal";
    if (!connect(session, &UserSession::online_availability_changed, this,
                 [this](bool available) { _on_online_availability_changed(available); }))
        qCDebug(lcLiveSession).noquote() << "Could not bind Online Service availability signal";
    // Login, logout and a profile change share one handler, because each can alter the account
    // scope.
    auto account_changed = [this] { _on_account_changed(); };
    if (!connect(session, &UserSession::logged_out, this, account_changed))
        qCDebug(lcLiveSession).noquote() << "Could not bind live controller account signal";
    if (!connect(session, &UserSession::logged_in, this, account_changed))
        qCDebug(lcLiveSession).noquote() << "Could not bind live controller account signal";
    if (!connect(session, &UserSession::profile_changed, this, account_changed))
        qCDebug(lcLiveSession).noquote() << "Could not bind live controller account signal";
    // Tied to the controller: a destroyed controller stops blocking.
    QPointer<LiveSessionController> self(this);
    session->add_account_change_guard(this, [self] { return self && self->_blocks_account_change(); });
}

// ---- queries ----

bool LiveSessionController::is_active() const {
    // Either session is enough: with the live session idle and the ticket session open, the
    // controller is still active.
    return _state != LiveSessionState::IDLE || _toc_state != TocSessionState::IDLE;
}

bool LiveSessionController::is_busy() const {
    // Covers only the states in transition. A live session with an open ticket session is active
    // but not busy.
    return _state == LiveSessionState::CONNECTING || _state == LiveSessionState::ENDING ||
           _toc_state == TocSessionState::OPENING || _toc_state == TocSessionState::CLOSING;
}

QString LiveSessionController::entry_code() {
    // The scope check may emit entryReady, so slots on that signal can run before this getter
    // returns.
    _refresh_entry_scope();
    return _entry_code;
}

QString LiveSessionController::entry_url() {
    _refresh_entry_scope();
    return _entry_url;
}

// Connecting, opening, ending and closing count as well, so the account stays blocked until both
// sessions are back to IDLE.
bool LiveSessionController::_blocks_account_change() const { return is_active(); }

// ---- settings and injections ----

void LiveSessionController::set_script_info_provider(ScriptInfoProvider provider) {
    _script_info_provider = std::move(provider);
}

void LiveSessionController::set_display_config_provider(DisplayConfigProvider provider) {
    _display_config_provider = std::move(provider);
}

void LiveSessionController::set_cue_color_provider(CueColorProvider provider) {
    _cue_color_provider = std::move(provider);
}

// An empty function removes the gate, and start_refusal then refuses nothing.
void LiveSessionController::set_start_gate(StartGate gate) { _start_gate = std::move(gate); }

std::optional<QString> LiveSessionController::start_refusal() {
    if (!_start_gate) return std::nullopt;
    std::optional<QString> refusal;
    try {
        refusal = _start_gate();
    } catch (...) {
        // A broken gate never blocks going online.
        qCCritical(lcLiveSession).noquote()
            << "start gate failed; not gating:" << detail::error_message(std::current_exception());
        return std::nullopt;
    }
    // An empty text counts as no refusal, so a returned value always carries a message.
    if (!refusal || refusal->isEmpty()) return std::nullopt;
    return refusal;
}

void LiveSessionController::set_live_base_url(const QString& base_url) {
    const QString trimmed = utils::strip(base_url);
    // A blank address is ignored and the current one stays, so this call cannot clear it.
    if (!trimmed.isEmpty()) _live_base_url = trimmed;
}

std::optional<QString> LiveSessionController::_resolve_cue_color(const models::CuePtr& cue) {
    // No provider, a null cue, a provider that throws and a blank colour all end in nullopt. The
    // caller therefore gets either a usable text or nothing, and no exception from the provider.
    if (!_cue_color_provider || !cue) return std::nullopt;
    std::optional<QString> color;
    try {
        color = _cue_color_provider(cue);
    } catch (...) {
        qCDebug(lcLiveSession).noquote() << QStringLiteral("cue_color_provider 异常")
                                         << detail::error_message(std::current_exception());
        return std::nullopt;
    }
    const QString text = color ? utils::strip(*color) : QString();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// ---- player binding ----

void LiveSessionController::attach_player(QObject* player) {
    // Binding the same player again would otherwise drop and remake the connection and log it
    // anew.
    if (player && player == _player.data()) return;
    // Runs before the null check, so attaching null simply unbinds. It also means that a failed
    // bind below leaves no player attached, not the previous one.
    detach_player();
    if (!player) return;
    // Any object that carries the signal is accepted; the controller only listens.
    const int index = player->metaObject()->indexOfSignal("cueChanged(tarvo::models::CuePtr)");
    QMetaObject::Connection connection;
    if (index >= 0) {
        // The player's type is known only as QObject, so the connection is made by signature text.
        // That text must stay the same as the one looked up above and fit the slot's parameter, or
        // binding fails at run time and not at compile time.
        connection = connect(player, SIGNAL(cueChanged(tarvo::models::CuePtr)), this,
                             SLOT(_on_player_cue_signal(tarvo::models::CuePtr)));
    }
    if (!connection) {
        _emit_log(QStringLiteral("player bind failed: ") +
                  QStringLiteral("TypeError: %1 has no signal cueChanged")
                      .arg(QString::fromLatin1(player->metaObject()->className())));
        return;
    }
    // Both fields are set only after the connection succeeded, so a non-null _player means that
    // its cues were bound.
    _player_connection = connection;
    _player = player;
    _emit_log(QStringLiteral("player cueChanged bound: 翻页将自动推送 display-state"));
}

void LiveSessionController::detach_player() {
    // _player also turns null by itself when the player is destroyed. Qt has dropped the
    // connection by then, so only the stored handle needs resetting.
    if (!_player) {
        _player_connection = {};
        _player.clear();
        return;
    }
    // Disconnecting by handle removes just this connection and leaves others between the two
    // objects in place.
    disconnect(_player_connection);
    _player_connection = {};
    _player.clear();
}

}  // namespace tarvo::core::live
