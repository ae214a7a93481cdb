#include "app/core/user_session.h"

#include <atomic>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QPointer>
#include <QTimer>

namespace tarvo::core {

Q_LOGGING_CATEGORY(lcUserSession, "app.core.user_session")

UserSession::UserSession() : QObject(nullptr), _billing_state(new BillingState(this)) {}

UserSession::~UserSession() = default;

bool UserSession::is_authenticated() const {
    QMutexLocker guard(&_lock);
    return _authenticated;
}

std::optional<UserProfile> UserSession::current_profile() const {
    QMutexLocker guard(&_lock);
    return _profile;
}

void UserSession::set_account_channel(std::shared_ptr<AccountChannel> channel) { _channel = std::move(channel); }

void UserSession::bootstrap(AuthenticatedCallback on_authenticated, LoginRequiredCallback on_login_required,
                            NetworkErrorCallback on_network_error) {
    auto fail = [this, on_network_error](const QString& error) {
        emit auth_error(error);
        if (on_network_error) on_network_error(error);
    };
    auto reply = [this, on_authenticated, on_login_required](const AccountRefreshAnswer& answer) {
        _apply_refresh_answer(answer, on_authenticated, on_login_required);
    };
    if (!_channel) {
        // No worker to ask: the request fails later, as an unreachable one would.
        QTimer::singleShot(0, this, [fail] { fail(QStringLiteral("Online Service unavailable")); });
        return;
    }
    _channel->refresh_account(reply, fail);
}

comm::userbackend::FrontendConfig UserSession::config() const {
    QMutexLocker guard(&_lock);
    return _config;
}

void UserSession::fetch_public_config(std::function<void()> on_success, std::function<void(const QString&)> on_error,
                                      bool force_refresh) {
    QPointer<UserSession> self(this);
    auto fail = [self, on_error](const QString& error) {
        if (!self) return;
        if (on_error)
            on_error(error);
        else
            qCWarning(lcUserSession).noquote() << QStringLiteral("public config failed: %1").arg(error);
    };
    auto reply = [self, on_success, fail](const utils::Json& payload) {
        if (!self) return;
        if (!payload.is_object()) {
            qCWarning(lcUserSession).noquote() << QStringLiteral("Online Service returned invalid public config");
            fail(QStringLiteral("Online Service returned invalid public config"));
            return;
        }
        {
            QMutexLocker guard(&self->_lock);
            self->_config.apply_public_config(payload, true);
        }
        if (on_success) on_success();
    };
    if (!_channel) {
        QTimer::singleShot(0, this, [fail] { fail(QStringLiteral("Online Service unavailable")); });
        return;
    }
    // Channels may answer at once; the callbacks still run from the event loop.
    _channel->fetch_public_config(
        force_refresh,
        [this, reply](const utils::Json& payload) { QTimer::singleShot(0, this, [reply, payload] { reply(payload); }); },
        [this, fail](const QString& error) { QTimer::singleShot(0, this, [fail, error] { fail(error); }); });
}

void UserSession::_apply_refresh_answer(const AccountRefreshAnswer& answer,
                                        const AuthenticatedCallback& on_authenticated,
                                        const LoginRequiredCallback& on_login_required) {
    if (answer.status == QLatin1String("authenticated") && answer.profile) {
        {
            QMutexLocker guard(&_lock);
            _profile = answer.profile;
            _authenticated = true;
        }
        emit profile_changed(*answer.profile);
        emit logged_in(*answer.profile);
        if (on_authenticated) on_authenticated(*answer.profile);
        return;
    }
    const QString reason = answer.reason.value_or(QStringLiteral("no_token"));
    _clear_local_session(QStringLiteral("token_invalid"));
    if (on_login_required) on_login_required(reason);
}

void UserSession::_clear_local_session(const QString& reason) {
    bool was_signed_in = false;
    {
        QMutexLocker guard(&_lock);
        was_signed_in = _authenticated || _profile.has_value();
        _authenticated = false;
        _profile.reset();
    }
    qCInfo(lcUserSession).noquote() << QStringLiteral("local session cleared: %1").arg(reason);
    // Only a session that existed ends with a sign-out.
    if (was_signed_in) emit logged_out();
}

void UserSession::reset_for_tests() {
    QMutexLocker guard(&_lock);
    _authenticated = false;
    _profile.reset();
    _channel.reset();
}

namespace {
std::atomic<UserSession*> g_session{nullptr};
}  // namespace

UserSession* get_user_session() {
    static QMutex creation;
    QMutexLocker guard(&creation);
    if (!g_session.load()) g_session.store(new UserSession());
    return g_session.load();
}

UserSession* existing_user_session() { return g_session.load(); }

}  // namespace tarvo::core
