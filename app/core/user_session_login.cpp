// Explicit sign-in: WeChat QR code, e-mailed code, Google or Apple in the
// browser, and the cancellation of a pending WeChat or browser sign-in.
#include <QUuid>

#include "app/comm/userbackend/token_store.h"
#include "app/core/user_session.h"
#include "app/core/user_session_private.h"

namespace tarvo::core {

using namespace user_session_detail;
using utils::Json;

namespace {
// Runs the explicit sign-in methods through one common path that decides whether an answer may
// still change the account. Each attempt moves the account epoch, and its answer is applied only
// if the epoch is unchanged and no logout blocks it; a success then updates the profile, signals
// it and refreshes entitlements. WeChat and browser attempts also carry a fresh identifier, kept
// so that a later cancel call can name the attempt. Sending an e-mail code is separate and leaves
// the epoch alone.
QString new_attempt_id() { return QUuid::createUuid().toString(QUuid::Id128); }
}  // namespace

void UserSession::login_with_wechat(ProfileHandler on_success, ErrorHandler on_error) {
    // Stored first: a refused call has still replaced the identifier.
    _wechat_attempt_id = new_attempt_id();
    _explicit_login(QStringLiteral("login_with_wechat"), Json{{"attempt_id", utils::to_utf8(*_wechat_attempt_id)}},
                    std::move(on_success), std::move(on_error), WECHAT_LOGIN_TIMEOUT);
}

void UserSession::login_with_oauth(const QString& provider, ProfileHandler on_success, ErrorHandler on_error) {
    _oauth_attempt_id = new_attempt_id();
    _explicit_login(QStringLiteral("login_with_oauth"),
                    Json{{"provider", utils::to_utf8(provider)}, {"attempt_id", utils::to_utf8(*_oauth_attempt_id)}},
                    std::move(on_success), std::move(on_error), OAUTH_LOGIN_TIMEOUT);
}

// Completes the sign-in begun by send_email_login_code, using its challenge. No attempt identifier
// is stored, so neither cancel method applies to it.
void UserSession::login_with_email(const QString& challenge_id, const QString& code, ProfileHandler on_success,
                                   ErrorHandler on_error) {
    _explicit_login(QStringLiteral("email_login_verify"),
                    Json{{"challenge_id", utils::to_utf8(challenge_id)}, {"code", utils::to_utf8(code)}},
                    std::move(on_success), std::move(on_error), EMAIL_VERIFY_TIMEOUT);
}

// Refused early for a signed-in user who may not change account now, so no code is mailed for a
// login that would be turned down.
void UserSession::send_email_login_code(const QString& email, ResultHandler on_success, ErrorHandler on_error) {
    if (is_authenticated() && _refuse_account_change(on_error)) return;
    _submit(
        QStringLiteral("email_login_send_code"), Json{{"email", utils::to_utf8(email)}},
        [on_success](const Json& answer) {
            if (on_success) on_success(answer.is_object() ? answer : Json::object());
        },
        on_error, EMAIL_CODE_TIMEOUT);
}

namespace {
// True means a cancel was submitted, not that it succeeded; a failure is only logged. The
// identifier is kept afterwards, so a repeated call sends the cancel again. Without an identifier
// nothing is sent and the result is false.
bool submit_cancel(UserSession* session, const std::optional<QString>& attempt_id, const QString& action,
                   const QString& warning) {
    if (!attempt_id || attempt_id->isEmpty()) return false;
    session->_submit(
        action, Json{{"attempt_id", utils::to_utf8(*attempt_id)}}, [](const Json&) {},
        [warning](std::exception_ptr error) {
            qCWarning(lcUserSession).noquote() << warning.arg(error_text(error));
        },
        UserSession::LOGIN_CANCEL_TIMEOUT);
    return true;
}
}  // namespace

bool UserSession::cancel_wechat_login() {
    return submit_cancel(this, _wechat_attempt_id, QStringLiteral("cancel_wechat_login"),
                         QStringLiteral("Cancelling the WeChat QR login failed: %1"));
}

bool UserSession::cancel_oauth_login() {
    return submit_cancel(this, _oauth_attempt_id, QStringLiteral("cancel_oauth_login"),
                         QStringLiteral("Cancelling browser login failed: %1"));
}

// The refusal check comes before the epoch moves, so a refused call does not invalidate requests
// already running for the current account.
void UserSession::_explicit_login(const QString& action, const Json& request, ProfileHandler on_success,
                                  ErrorHandler on_error, double timeout) {
    // Someone who is not signed in may sign in while a show runs.
    if (is_authenticated() && _refuse_account_change(on_error)) return;
    // From here every account-scoped answer still outstanding belongs to an
    // old scope, and any earlier sign-in still pending is superseded.
    qint64 epoch = 0;
    {
        QMutexLocker guard(&_state_lock);
        // Suppose the epoch is 4: this attempt holds 5. If a second attempt moves it to 6 before
        // the first answer arrives, 5 no longer matches and the first is reported as superseded.
        epoch = ++_account_epoch;
    }
    QStringList intents;
    try {
        // Read before the in-flight count is raised, so the early return on a store error has
        // nothing to undo.
        intents = comm::userbackend::pending_logout_intents(_logout_marker);
    } catch (const comm::userbackend::TokenStoreError&) {
        if (on_error) on_error(std::current_exception());
        return;
    }
    // The flag is shared by the copies of settle held in both handlers, so the in-flight count
    // drops at most once per attempt.
    auto settled = std::make_shared<bool>(false);
    QPointer<UserSession> self(this);
    auto settle = [self, settled] {
        if (*settled) return;
        *settled = true;
        if (self) --self->_explicit_logins_in_flight;
    };
    auto login_ok = [self, settle, epoch, on_success, on_error](const Json& answer) {
        settle();
        if (!self) return;
        // An inner lambda, so that its early returns leave only this block and the refresh
        // bookkeeping after it still runs for a superseded or invalid answer.
        [&] {
            if (epoch != self->_account_epoch || comm::userbackend::restore_is_blocked(self->_logout_marker)) {
                if (on_error)
                    on_error(std::make_exception_ptr(
                        comm::userbackend::TokenStoreError("Login was superseded by an account change")));
                return;
            }
            const Json mapping = answer.is_object() ? answer : Json::object();
            self->_apply_public_config(member(mapping, "public_config"));
            const std::optional<UserProfile> profile = self->_set_profile(member(mapping, "profile"));
            if (!profile) {
                if (on_error) on_error(invalid_value(QStringLiteral("登录服务返回的用户资料无效")));
                return;
            }
            // Cleared before the signals, so slots already see that no logout is requested.
            self->_logout_requested = false;
            emit self->profile_changed(*profile);
            emit self->logged_in(*profile);
            self->refresh_entitlements();
            if (on_success) on_success(*profile);
        }();
        // Checked again because a slot or on_success may have destroyed the session.
        if (!self) return;
        // This sign-in already refreshed the account: no start-up refresh for it.
        if (self->_account_refresh_generation && self->is_authenticated()) {
            self->_account_refresh_generation = self->_host_generation();
            self->_account_refresh_scope = self->account_scope();
        }
    };
    auto login_err = [self, settle, on_error](std::exception_ptr error) {
        settle();
        try {
            if (on_error) on_error(error);
        } catch (...) {
            // A throwing handler must not cost the account its confirmation, so the refresh runs
            // here too before the exception continues.
            if (self && self->_host_is_available()) self->_refresh_account_if_stale();
            throw;
        }
        // The epoch moved, so a still signed-in account is confirmed again.
        if (self && self->_host_is_available()) self->_refresh_account_if_stale();
    };
    // Raised before submitting, so settle cannot lower the count before it has gone up.
    ++_explicit_logins_in_flight;
    Json payload = request;
    // Passes the logouts still pending locally along with the sign-in request.
    payload["logout_intents"] = utils::to_json(intents);
    _submit(action, payload, login_ok, login_err, timeout);
}

}  // namespace tarvo::core
