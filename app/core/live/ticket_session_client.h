#pragma once
// Audience ticket issuing of the internal edition, over the account
// session's ticket-session operations: the audience channel of the open
// script, its active ticket session, a new one opened and exactly that one
// closed. It presents the server's state as a `TicketServerState` with the
// short-lived request states in between, and a status line. Only the
// internal edition creates it. GUI thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "app/core/billing_state.h"
#include "app/core/ticket_state.h"
#include "app/utils/json_bridge.h"

namespace tarvo::core {
class UserSession;
}

namespace tarvo::core::live {

class LiveScriptInfo;

// Exactly the batch an end would close, taken when the operator asks.
struct TicketCloseTarget {
    QString entry_code;
    QString toc_session_id;
    AccountScope scope;
};

class TicketSessionClient : public QObject {
    Q_OBJECT
public:
    using ScriptInfoProvider = std::function<std::optional<LiveScriptInfo>()>;

    explicit TicketSessionClient(UserSession* session, QObject* parent = nullptr);
    ~TicketSessionClient() override;

    void set_script_info_provider(ScriptInfoProvider provider);
    TicketServerState state() const { return _state; }
    // The ticket session last seen active; empty when none.
    const QString& toc_session_id() const { return _toc_session_id; }

    // The ticket session last seen active as the server describes it; an
    // empty object when none.
    const utils::Json& active_session() const { return _active_session; }
    // The batch an end would close now; none when nothing is known active.
    std::optional<TicketCloseTarget> capture_close_target() const;
    // The audience entry of the channel, empty until it is known.
    const QString& entry_code() const { return _entry_code; }
    const QString& entry_url() const { return _entry_url; }

    // Reads the active ticket session of the open script's audience channel.
    void synchronize();
    // Opens a new batch under `title`; `conflict_policy` says what happens to
    // one that is already active.
    void open_ticketing(const QString& title, const QString& conflict_policy = QStringLiteral("reuse_active"));
    void open(const QString& title) { open_ticketing(title); }
    // Closes exactly `target`, under the account that saw it.
    void close_ticketing(const std::optional<TicketCloseTarget>& target,
                         const QString& reason = QStringLiteral("operator_ended"));
    void close(const QString& reason = QStringLiteral("operator_ended")) {
        close_ticketing(capture_close_target(), reason);
    }
    // At exit: answers still on their way are dropped.
    void stop();

signals:
    void stateChanged(tarvo::core::TicketServerState state);
    void statusChanged(const QString& text, const QString& level);

private:
    using Continue = std::function<void(const QString& entry_code)>;
    void _with_entry_code(Continue next);
    // Handlers for reading or opening the active session: only the newest
    // request's answer counts, and it is kept under the account it asked for.
    using AnswerHandlers =
        std::pair<std::function<void(const utils::Json&)>, std::function<void(std::exception_ptr)>>;
    AnswerHandlers _active_session_handlers(quint64 generation, const AccountScope& scope);
    void _apply_active(const utils::Json& answer);
    void _fail(const std::exception_ptr& error);
    void _set_state(TicketServerState state);
    bool _current(quint64 generation) const { return !_stopped && generation == _generation; }

    QPointer<UserSession> _session;
    ScriptInfoProvider _script_info_provider;
    TicketServerState _state = TicketServerState::UNKNOWN;
    QString _entry_code;
    QString _entry_url;
    QString _toc_session_id;
    utils::Json _active_session = utils::Json::object();
    std::optional<AccountScope> _toc_scope;
    quint64 _generation = 0;
    bool _stopped = false;
};

// The active ticket session's identifier in a backend answer ("toc_session"
// object or the answer itself, "toc_session_id" or "id"), empty when the
// answer names none or one that is not active.
QString active_toc_session_id(const utils::Json& answer);
// The record of that active ticket session; an empty object when the answer
// names none.
utils::Json active_toc_session_record(const utils::Json& answer);

}  // namespace tarvo::core::live
