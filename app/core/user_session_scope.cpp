// Account scope, show guards, the two mirror primitives and the start-up
// restore of a stored sign-in.
#include <QMutexLocker>

#include "app/core/user_session.h"
#include "app/core/user_session_private.h"

namespace tarvo::core {

using namespace user_session_detail;
using utils::Json;

namespace {
// Cuts each slash at the end, not just one: "host//" and "host" give the same origin, so the
// spelling of the address does not make two scopes differ.
QString trimmed_origin(const QString& address) {
    QString text = address.trimmed();
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    return text;
}
}  // namespace

// Stored with `weak` false, so account_change_blocked() never drops the entry, although its owner
// is null.
void UserSession::add_account_change_guard(std::function<bool()> guard) {
    _account_change_guards.push_back(GuardEntry{false, nullptr, std::move(guard)});
}

// A null owner passed here makes the entry count as closed: the next check drops it without
// calling the guard.
void UserSession::add_account_change_guard(QObject* owner, std::function<bool()> guard) {
    // A closed console window must not keep the account locked.
    _account_change_guards.push_back(GuardEntry{true, owner, std::move(guard)});
}

// Asks the guards in order until one answers yes; the later ones are kept but not called. A guard
// that throws counts as a yes, so a failing guard cannot let the account change during a show.
bool UserSession::account_change_blocked() {
    bool blocked = false;
    std::vector<GuardEntry> survivors;
    // Iterate a copy: a guard may register another one.
    const std::vector<GuardEntry> guards = _account_change_guards;
    for (const GuardEntry& entry : guards) {
        if (entry.weak && !entry.owner) continue;
        // Kept before the guard is called, so one that throws, or that comes after a yes, stays
        // registered.
        survivors.push_back(entry);
        if (blocked || !entry.guard) continue;
        try {
            blocked = entry.guard();
        } catch (const std::exception& error) {
            qCWarning(lcUserSession).noquote()
                << QStringLiteral("Account change guard failed; treating the show as active") << error.what();
            blocked = true;
        } catch (...) {
            qCWarning(lcUserSession).noquote()
                << QStringLiteral("Account change guard failed; treating the show as active");
            blocked = true;
        }
    }
    _account_change_guards = std::move(survivors);
    return blocked;
}

// True means the caller must stop. The refusal is then already reported, either to the handler or,
// when there is none, through auth_error, but not through both.
bool UserSession::_refuse_account_change(const ErrorHandler& on_error) {
    if (!account_change_blocked()) return false;
    const AccountChangeBlockedError error("A show is in progress; sign-out and account switching are disabled.");
    if (on_error)
        on_error(std::make_exception_ptr(error));
    else
        emit auth_error(QString::fromUtf8(error.what()));
    return true;
}

// Address, user id and epoch are read under one lock, so they belong to the same moment. The epoch
// makes a scope taken before a sign-out differ from one taken after it, even when the same user
// signs in again.
AccountScope UserSession::account_scope() const {
    QMutexLocker guard(&_state_lock);
    return AccountScope{trimmed_origin(_config.api_base_url), _profile ? _profile->user_id : QString(), _account_epoch};
}

std::optional<UserProfile> UserSession::_set_profile(const Json& payload) {
    if (!payload.is_object()) return std::nullopt;
    // Built before the lock is taken: if this throws, the stored state is unchanged, and the lock
    // covers just the two assignments.
    UserProfile profile = UserProfile::from_response(payload);
    {
        QMutexLocker guard(&_state_lock);
        _authenticated = true;
        _profile = profile;
    }
    return profile;
}

void UserSession::_clear_local_session(bool emit_signal) {
    {
        QMutexLocker guard(&_state_lock);
        // Raised under the same lock as the resets, so account_scope() cannot pair the new epoch
        // with the old profile.
        ++_account_epoch;
        _authenticated = false;
        _profile.reset();
        _entitlements.reset();
    }
    // The lock is released by now, so slots called directly from the signals below may read the
    // session's state.
    if (!emit_signal) return;
    emit entitlements_changed(Json::object());
    emit logged_out();
}

// Submits the stored sign-in for checking and returns; the answer ends in one of the handlers, and
// the signals are sent before the caller's handler runs.
void UserSession::bootstrap(ProfileHandler on_authenticated, std::function<void(const QString&)> on_login_required,
                            ErrorHandler on_network_error) {
    const AccountScope scope = account_scope();
    // The answer may arrive after the session is destroyed; both handlers then find a null pointer
    // and do nothing.
    QPointer<UserSession> self(this);
    auto ok = [self, on_authenticated, on_login_required](const Json& result) {
        if (!self) return;
        const Json answer = result.is_object() ? result : Json::object();
        const Json status = member(answer, "status");
        // Whatever is not exactly the string "authenticated" leads to the sign-in path, including
        // an answer that is not an object.
        if (!(status.is_string() && status.get<std::string>() == "authenticated")) {
            const Json reason_value = member(answer, "reason");
            QString reason = utils::json_truthy(reason_value) ? utils::identifier_text(reason_value) : QString();
            if (reason.isEmpty()) reason = QStringLiteral("no_token");
            // The worker has already dropped the credential it held.
            if (reason == QLatin1String("token_invalid")) self->_clear_local_session(true);
            if (on_login_required) on_login_required(reason);
            return;
        }
        const std::optional<UserProfile> profile = self->_set_profile(member(answer, "profile"));
        if (!profile) return;
        emit self->profile_changed(*profile);
        emit self->logged_in(*profile);
        self->refresh_entitlements();
        if (on_authenticated) on_authenticated(*profile);
    };
    auto err = [self, on_network_error](std::exception_ptr error) {
        if (!self) return;
        emit self->auth_error(error_text(error));
        if (on_network_error) on_network_error(error);
    };
    _submit(QStringLiteral("bootstrap"), Json::object(), ok, err);
    // After the submission, so that a worker started by it counts.
    _account_refresh_generation = _host_generation();
    // Read before the submission, so it names the account state from which the request was made.
    _account_refresh_scope = scope;
}

}  // namespace tarvo::core
