// Public configuration, profile reads and updates, the durable sign-out
// and account deletion.
#include "app/comm/userbackend/token_store.h"
#include "app/core/user_session.h"
#include "app/core/user_session_private.h"

namespace tarvo::core {

using namespace user_session_detail;
using utils::Json;

// Needs no sign-in, so it also works before any account is known. Without an error handler a
// failure is only logged and no signal is raised.
void UserSession::fetch_public_config(DoneHandler on_success, ErrorHandler on_error, bool force_refresh) {
    const Json payload = force_refresh ? Json{{"force_refresh", true}} : Json::object();
    ErrorHandler route = on_error ? std::move(on_error) : ErrorHandler([](std::exception_ptr error) {
        qCWarning(lcUserSession).noquote() << QStringLiteral("public config failed: %1").arg(error_text(error));
    });
    // The QPointer turns null when the facade is destroyed, so a late answer is dropped before it
    // touches a member.
    QPointer<UserSession> self(this);
    _submit(
        QStringLiteral("fetch_public_config"), payload,
        [self, on_success](const Json& result) {
            if (!self) return;
            // An answer that is not an object is replaced by an empty one, so both lookups below
            // work on an object.
            const Json mapping = result.is_object() ? result : Json::object();
            const Json config = member(mapping, "public_config");
            self->_apply_public_config(config);
            // Only a fresh copy may change the purchase entry.
            const Json fresh = member(mapping, "fresh");
            // Only a JSON boolean true counts as fresh; the number 1 or the string "true" does
            // not. The type test comes first because get<bool>() throws on another type.
            self->_billing_state->apply_public_config(config, fresh.is_boolean() && fresh.get<bool>());
            if (on_success) on_success();
        },
        route);
}

namespace {
// The success handler of the two profile operations.
UserSession::ResultHandler profile_answer(QPointer<UserSession> self, UserSession::ProfileHandler on_success) {
    return [self, on_success](const Json& result) {
        if (!self) return;
        // The mirror is updated before anyone is told. When _set_profile yields no profile,
        // neither the signal nor the callback follows.
        const std::optional<UserProfile> profile = self->_set_profile(result);
        if (!profile) return;
        emit self->profile_changed(*profile);
        // Uses the local copy, so the callback gets this answer's profile even if a slot of the
        // signal changed the session.
        if (on_success) on_success(*profile);
    };
}
}  // namespace

void UserSession::refresh_profile(ProfileHandler on_success, ErrorHandler on_error) {
    // Refused synchronously, before anything is submitted; without an error handler the refusal is
    // silent.
    if (!is_authenticated()) {
        if (on_error) on_error(_auth_required());
        return;
    }
    QPointer<UserSession> self(this);
    _submit(QStringLiteral("refresh_profile"), Json::object(), profile_answer(self, std::move(on_success)),
            [self, on_error](std::exception_ptr error) {
                // Worker errors pass through _authenticated_error, which receives the caller's
                // handler, instead of going to that handler directly.
                if (self) self->_authenticated_error(error, on_error);
            });
}

void UserSession::update_profile(std::optional<QString> nickname, std::optional<QString> avatar_url,
                                 std::optional<QString> email, ProfileHandler on_success, ErrorHandler on_error) {
    if (!is_authenticated()) {
        if (on_error) on_error(_auth_required());
        return;
    }
    // All three keys are sent on every update, including those whose argument was left out.
    const Json payload{{"nickname", utils::to_json(nickname)},
                       {"avatar_url", utils::to_json(avatar_url)},
                       {"email", utils::to_json(email)}};
    QPointer<UserSession> self(this);
    _submit(QStringLiteral("update_profile"), payload, profile_answer(self, std::move(on_success)),
            [self, on_error](std::exception_ptr error) {
                if (self) self->_authenticated_error(error, on_error);
            });
}

// Local first and durable: the views hear of the sign-out and an intent is
// on disk before the worker is asked; whichever worker confirms completes it.
void UserSession::logout(DoneHandler on_done, ErrorHandler on_error) {
    // Checked before any state changes, so a refusal during a running show leaves the session and
    // the sign-out flags as they were.
    if (_refuse_account_change(on_error)) return;
    _logout_requested = true;
    _clear_local_session(true);
    // Tells _finish_logout and _fail_logout that the sign-out was already announced; they then
    // clear again without a second signal.
    _logout_signal_emitted = true;
    // A token store failure is logged and the worker is still asked, so the sign-out then rests on
    // the in-memory flag alone.
    try {
        comm::userbackend::record_logout_intent(_logout_marker);
    } catch (const comm::userbackend::TokenStoreError& error) {
        qCWarning(lcUserSession).noquote()
            << QStringLiteral("Could not persist GUI logout intent: %1").arg(QString::fromUtf8(error.what()));
    }
    QPointer<UserSession> self(this);
    _submit(
        QStringLiteral("logout"), Json::object(),
        [self, on_done](const Json&) {
            if (self) self->_finish_logout(on_done);
        },
        [self, on_error](std::exception_ptr error) {
            if (self) self->_fail_logout(error, on_error);
        });
}

void UserSession::_finish_logout(const DoneHandler& on_done) {
    _logout_requested = false;
    // Reads the flag before the next line resets it: after logout() it is true, so this clears
    // silently; if it is false, the signal goes out here.
    _clear_local_session(!_logout_signal_emitted);
    _logout_signal_emitted = false;
    if (on_done) on_done();
}

void UserSession::_fail_logout(std::exception_ptr error, const ErrorHandler& on_error) {
    // The sign-out stays requested: the next ready worker completes it.
    _clear_local_session(!_logout_signal_emitted);
    // Stays set so that a later completion through _finish_logout does not announce the same
    // sign-out twice.
    _logout_signal_emitted = true;
    // The error goes either to the callback or to the auth_error signal, not to both.
    if (on_error)
        on_error(error);
    else
        emit auth_error(error_text(error));
}

// Unlike logout(), this keeps the local session until the worker confirms, so a failed deletion
// leaves the user signed in.
void UserSession::delete_account(DoneHandler on_done, ErrorHandler on_error) {
    if (!is_authenticated()) {
        if (on_error) on_error(_auth_required());
        return;
    }
    if (_refuse_account_change(on_error)) return;
    QPointer<UserSession> self(this);
    _submit(
        QStringLiteral("delete_account"), Json::object(),
        [self, on_done](const Json&) {
            if (!self) return;
            self->_clear_local_session(true);
            if (on_done) on_done();
        },
        on_error ? on_error : ErrorHandler(&UserSession::_default_error));
}

// Has no sign-in check of its own and passes both callbacks on unwrapped; no member is touched
// when the answer arrives.
void UserSession::get_account_settings(ResultHandler on_success, ErrorHandler on_error) {
    _submit(QStringLiteral("get_account_settings"), Json::object(), std::move(on_success), std::move(on_error));
}

}  // namespace tarvo::core
