#pragma once
// The console's single account session: the mirrored sign-in state and the
// start-up restore of a stored sign-in. The account requests themselves run
// in the online-service worker; the session reaches it through an account
// channel that the worker's supervisor attaches. Without a channel every
// request fails as if the worker were unreachable.
#include <QMutex>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/comm/userbackend/frontend_config.h"
#include "app/core/billing_state.h"
#include "app/utils/json_bridge.h"

namespace tarvo::core {

class UserProfile {
public:
    QString user_id;
    std::optional<QString> nickname;
    std::optional<QString> avatar_url;
    std::optional<QString> email;
    QString status = QStringLiteral("active");
    QString login_method = QStringLiteral("wechat");
    std::optional<QString> login_hint;
    friend bool operator==(const UserProfile&, const UserProfile&) = default;
};

// The answer of the start-up account refresh ("/me").
struct AccountRefreshAnswer {
    QString status;                 // "authenticated" or another status
    std::optional<UserProfile> profile;
    std::optional<QString> reason;  // why a sign-in is required
};

// Where account requests go. `reply` and `fail` are called on the GUI thread.
class AccountChannel {
public:
    virtual ~AccountChannel() = default;
    virtual void refresh_account(std::function<void(const AccountRefreshAnswer&)> reply,
                                 std::function<void(const QString& error)> fail) = 0;
    // The "/public-config" answer; a channel without it fails the request.
    virtual void fetch_public_config(bool force_refresh, std::function<void(const utils::Json& payload)> reply,
                                     std::function<void(const QString& error)> fail) {
        (void)force_refresh;
        (void)reply;
        fail(QStringLiteral("Online Service unavailable"));
    }
};

class UserSession : public QObject {
    Q_OBJECT
public:
    UserSession();
    ~UserSession() override;

    bool is_authenticated() const;
    std::optional<UserProfile> current_profile() const;
    BillingState* billing_state() const { return _billing_state; }

    using AuthenticatedCallback = std::function<void(const UserProfile&)>;
    using LoginRequiredCallback = std::function<void(const QString& reason)>;
    using NetworkErrorCallback = std::function<void(const QString& error)>;
    // Submits the start-up refresh and returns at once; exactly one callback
    // runs later on the GUI thread. Empty callbacks are skipped.
    void bootstrap(AuthenticatedCallback on_authenticated = {}, LoginRequiredCallback on_login_required = {},
                   NetworkErrorCallback on_network_error = {});

    void set_account_channel(std::shared_ptr<AccountChannel> channel);

    // The public configuration applied so far (a copy).
    comm::userbackend::FrontendConfig config() const;
    // Submits the public-configuration fetch and returns at once; on success
    // the fetched public fields are applied, then `on_success` runs; on
    // failure `on_error` runs (without one the failure is logged). Callbacks
    // run once, on the GUI thread.
    void fetch_public_config(std::function<void()> on_success = {},
                             std::function<void(const QString& error)> on_error = {}, bool force_refresh = false);
    // Test support: forgets the signed-in state without signals.
    void reset_for_tests();

signals:
    void logged_in(const tarvo::core::UserProfile& profile);
    void logged_out();
    void profile_changed(const tarvo::core::UserProfile& profile);
    void auth_error(const QString& error);

private:
    void _apply_refresh_answer(const AccountRefreshAnswer& answer, const AuthenticatedCallback& on_authenticated,
                               const LoginRequiredCallback& on_login_required);
    void _clear_local_session(const QString& reason);

    mutable QMutex _lock;
    bool _authenticated = false;
    std::optional<UserProfile> _profile;
    BillingState* _billing_state = nullptr;
    std::shared_ptr<AccountChannel> _channel;
    comm::userbackend::FrontendConfig _config;
};

// The process's session, created on first use; never null.
UserSession* get_user_session();
// The process's session when one was created, else null; creates nothing.
UserSession* existing_user_session();

}  // namespace tarvo::core
