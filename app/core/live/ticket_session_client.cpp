/*
 * Keeps a local view of the ticket session that the server holds for an audience channel, and
 * sends the requests that read, open or close it. Reading and opening first obtain the channel's
 * entry code and share one pair of answer handlers, which end in _apply_active or _fail; closing
 * works from a captured target and needs no entry code step. Each request raises _generation, and
 * its handlers check their own number through _current before they touch shared state, so an
 * overtaken answer changes nothing. Results go out through stateChanged and statusChanged.
 */
#include "app/core/live/ticket_session_client.h"

#include <QLoggingCategory>

#include "app/core/live/live_session_controller.h"
#include "app/core/user_session.h"
#include "app/i18n/i18n.h"
#include "app/utils/unicode_text.h"

namespace tarvo::core::live {

namespace {

// A missing key, a value of another type and text made of spaces alone all read as empty, so
// callers need only test isEmpty. A numeric id such as 17 therefore counts as no id.
QString text_member(const utils::Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return utils::strip(utils::from_utf8(it->get<std::string>()));
}

}  // namespace

QString active_toc_session_id(const utils::Json& answer) {
    if (!answer.is_object()) return {};
    const auto nested = answer.find("toc_session");
    // A "toc_session" key wins even when its value is null: the record is then no object and the
    // result is empty, without falling back to the outer answer.
    const utils::Json& record = nested != answer.end() ? *nested : answer;
    if (!record.is_object()) return {};
    QString id = text_member(record, "toc_session_id");
    if (id.isEmpty()) id = text_member(record, "id");
    const QString status = text_member(record, "status").toLower();
    // A record without a readable status is accepted, so only an explicit other status rules it
    // out. For example {"id": "t1", "status": "Open"} gives "t1", while the status "closed" gives
    // an empty id.
    if (!status.isEmpty() && status != QLatin1String("active") && status != QLatin1String("open")) return {};
    return id;
}

// Relies on active_toc_session_id for the decision, so id and record agree: a non-empty id also
// proves that the answer is an object and that the record chosen here is the one the id came from.
utils::Json active_toc_session_record(const utils::Json& answer) {
    if (active_toc_session_id(answer).isEmpty()) return utils::Json::object();
    const auto nested = answer.find("toc_session");
    return nested != answer.end() ? *nested : answer;
}

TicketSessionClient::TicketSessionClient(UserSession* session, QObject* parent)
    : QObject(parent), _session(session) {}

TicketSessionClient::~TicketSessionClient() = default;

void TicketSessionClient::set_script_info_provider(ScriptInfoProvider provider) {
    _script_info_provider = std::move(provider);
}

// The member is written before the signal goes out, so a slot that calls state() sees the new
// value. Repeating the current state emits nothing.
void TicketSessionClient::_set_state(TicketServerState state) {
    if (state == _state) return;
    _state = state;
    emit stateChanged(state);
}

// The session id, record and account scope last seen are left in place, so a close target can
// still be captured after a failed request.
void TicketSessionClient::_fail(const std::exception_ptr& error) {
    _set_state(TicketServerState::UNKNOWN);
    const QString text = error_text(error);
    // Without an error of its own the audience channel gave no entry code.
    emit statusChanged(text.isEmpty() ? i18n::tr("生成观众入口失败，无法发放票根。").content() : text,
                       QStringLiteral("error"));
}

// Callers must raise _generation first, because the number read here decides whether the channel's
// answer still counts. With a cached code `next` runs at once, before this function returns;
// otherwise it runs from the channel's answer handler.
void TicketSessionClient::_with_entry_code(Continue next) {
    if (!_entry_code.isEmpty()) {
        next(_entry_code);
        return;
    }
    std::optional<LiveScriptInfo> info;
    try {
        // A provider that is unset, throws or has no script does not stop the request; it goes out
        // with the default fields of LiveChannelRequest.
        if (_script_info_provider) info = _script_info_provider();
    } catch (...) {
        info.reset();
    }
    LiveChannelRequest request;
    if (info) {
        request.available_languages = info->available_languages();
        request.default_language = info->default_language();
        request.title = info->title();
        request.script_id = info->script_id();
        request.script_fingerprint = info->script_fingerprint();
    }
    const quint64 generation = _generation;
    QPointer<TicketSessionClient> self = this;
    _session->ensure_live_channel(
        [self, generation, next](const utils::Json& payload) {
            // `next` uses the client without a check of its own, so this test must come before it.
            // If a read took number 4 and an open then took 5, the answer for 4 ends here.
            if (!self || !self->_current(generation)) return;
            const QString code = text_member(payload, "entry_code");
            if (code.isEmpty()) {
                self->_fail({});
                return;
            }
            self->_entry_code = code;
            self->_entry_url = text_member(payload, "entry_url");
            next(code);
        },
        [self, generation](std::exception_ptr error) {
            if (self && self->_current(generation)) self->_fail(error);
        },
        request);
}

void TicketSessionClient::synchronize() {
    if (_stopped || !_session) return;
    if (!_session->is_authenticated()) {
        _set_state(TicketServerState::UNKNOWN);
        return;
    }
    const quint64 generation = ++_generation;
    _set_state(TicketServerState::SYNCING);
    QPointer<TicketSessionClient> self = this;
    // The scope is taken before the request leaves, so an answer is stored under the account that
    // asked, even if the session's account changes meanwhile.
    const AccountScope scope = _session->account_scope();
    _with_entry_code([self, generation, scope](const QString& entry_code) {
        auto [on_answer, on_error] = self->_active_session_handlers(generation, scope);
        self->_session->get_active_toc_session(on_answer, on_error, entry_code);
    });
}

TicketSessionClient::AnswerHandlers TicketSessionClient::_active_session_handlers(quint64 generation,
                                                                                  const AccountScope& scope) {
    QPointer<TicketSessionClient> self = this;
    UserSession::ResultHandler on_answer = [self, generation, scope](const utils::Json& answer) {
        if (!self || !self->_current(generation)) return;
        // Stored before _apply_active emits its signals, so a slot that captures a close target
        // gets the new id together with its matching scope.
        self->_toc_scope = scope;
        self->_apply_active(answer);
    };
    UserSession::ErrorHandler on_error = [self, generation](std::exception_ptr error) {
        if (self && self->_current(generation)) self->_fail(error);
    };
    return {std::move(on_answer), std::move(on_error)};
}

void TicketSessionClient::_apply_active(const utils::Json& answer) {
    _toc_session_id = active_toc_session_id(answer);
    _active_session = active_toc_session_record(answer);
    _set_state(_toc_session_id.isEmpty() ? TicketServerState::INACTIVE : TicketServerState::ACTIVE);
    // The state line tells which; the detail line returns to its own text.
    emit statusChanged(i18n::tr("从服务器读取票根发放状态").content(), QStringLiteral("muted"));
}

std::optional<TicketCloseTarget> TicketSessionClient::capture_close_target() const {
    // All three parts are needed to name one batch for one account; with any of them missing,
    // close() passes an empty target and close_ticketing returns without a request.
    if (_toc_session_id.isEmpty() || _entry_code.isEmpty() || !_toc_scope) return std::nullopt;
    return TicketCloseTarget{_entry_code, _toc_session_id, *_toc_scope};
}

void TicketSessionClient::open_ticketing(const QString& title, const QString& conflict_policy) {
    if (_stopped || !_session) return;
    const quint64 generation = ++_generation;
    _set_state(TicketServerState::OPENING);
    QPointer<TicketSessionClient> self = this;
    const AccountScope scope = _session->account_scope();
    const utils::Json summary = {{"title", utils::to_json(title)}};
    const QString policy = conflict_policy.isEmpty() ? QStringLiteral("reuse_active") : conflict_policy;
    _with_entry_code([self, generation, scope, summary, policy](const QString& entry_code) {
        auto [on_answer, on_error] = self->_active_session_handlers(generation, scope);
        self->_session->open_toc_session(on_answer, on_error, entry_code, policy, std::nullopt, summary);
    });
}

void TicketSessionClient::close_ticketing(const std::optional<TicketCloseTarget>& target, const QString& reason) {
    // This test comes before _generation is raised, so a call without a usable target does not
    // invalidate a request already on its way.
    if (_stopped || !_session || !target || target->toc_session_id.isEmpty() || target->entry_code.isEmpty()) return;
    const quint64 generation = ++_generation;
    _set_state(TicketServerState::CLOSING);
    QPointer<TicketSessionClient> self = this;
    const QString closed = target->toc_session_id;
    _session->exact_toc_target(
        target->entry_code, target->toc_session_id, target->scope,
        [self, generation, closed](const utils::Json&) {
            if (!self || !self->_current(generation)) return;
            // The target may be older than the session now known. If "a" was closed while "b" is
            // held, "b" stays and the state returns to ACTIVE rather than INACTIVE.
            if (self->_toc_session_id == closed) {
                self->_toc_session_id.clear();
                self->_active_session = utils::Json::object();
            }
            self->_set_state(self->_toc_session_id.isEmpty() ? TicketServerState::INACTIVE : TicketServerState::ACTIVE);
            emit self->statusChanged(i18n::tr("已关闭进行中的票根发放。").content(), QStringLiteral("muted"));
        },
        [self, generation](std::exception_ptr error) {
            if (self && self->_current(generation)) self->_fail(error);
        },
        true, reason);
}

// Requests are not cancelled; their handlers still run but fail the _current test. Nothing resets
// _stopped, so later requests return at once.
void TicketSessionClient::stop() {
    _stopped = true;
    ++_generation;
}

}  // namespace tarvo::core::live
