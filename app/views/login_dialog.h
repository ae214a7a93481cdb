#pragma once
// The console's one blocking sign-in window: WeChat QR sign-in (finished in
// the system browser), an e-mailed one-time code typed into the window, and
// Google or Apple in the system browser, as the public configuration allows.
// It reaches the network only through the account session facade; the
// outcome is the dialog result and `logged_in_profile`.
//
// Also the memory of the method that last succeeded ("wechat" or "email"
// under "account/last_login_method") and the rule that picks the method
// shown first.
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/user_session.h"
#include "app/i18n/localized_text.h"
#include "app/views/fluent_dialog_base.h"

class QAbstractButton;
class QCloseEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;
class QStackedWidget;
class QTimer;
class QWidget;
class CaptionLabel;

namespace tarvo::ui::native {
class PushButton;
class PrimaryPushButton;
class SegmentedWidget;
}  // namespace tarvo::ui::native

namespace tarvo::views {

class PrivacyPolicyLink;

inline constexpr const char* METHOD_WECHAT = "wechat";
inline constexpr const char* METHOD_EMAIL = "email";
inline constexpr const char* LAST_METHOD_KEY = "account/last_login_method";
inline constexpr int WECHAT_CANCEL_FALLBACK_MS = 8000;
// The e-mail code client's limits the window mirrors in its controls.
inline constexpr int MAX_EMAIL_LENGTH = 254;
inline constexpr int RESEND_INTERVAL_SECONDS = 60;

// Matched against trimmed field texts; compiled once.
const QRegularExpression& EMAIL_SHAPE();
const QRegularExpression& CODE_SHAPE();

// The remembered method, or none; `store` null means the program's settings.
std::optional<QString> last_login_method(QSettings* store = nullptr);
// Writes "wechat" or "email" and syncs; anything else is ignored. Never fails.
void remember_login_method(const QString& method, QSettings* store = nullptr);
// The method shown first: memory, else WeChat for Chinese, else e-mail.
QString default_login_method(bool email_enabled, const QString& language, QSettings* store = nullptr);

struct LoginDialogOptions {
    core::UserSession* session = nullptr;  // null: the process's facade
    QString reason;
    bool allow_cancel = true;
    QSettings* preferences = nullptr;  // not owned; null: the program's settings
};

// Registers the window as the shell's `login` maker.
void install_login_window();
// Runs a fresh window modally; true when it was accepted.
bool run_login_window(QWidget* parent, core::UserSession* session);

class LoginDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    explicit LoginDialog(QWidget* parent = nullptr, const LoginDialogOptions& options = {});
    ~LoginDialog() override;

    std::optional<core::UserProfile> logged_in_profile() const { return _profile; }
    QString current_mode() const { return _mode; }
    void reject() override;

    // ---- construction, configuration ----
    bool _config_complete() const;
    void _kick_public_config_fetch();
    void _build_ui();
    ui::native::SegmentedWidget* _build_mode_switch();
    QWidget* _build_wechat_page();
    QWidget* _build_email_page();
    bool _email_available() const;
    void _apply_email_availability();
    void _on_mode_clicked(const QString& method);
    void _set_mode(const QString& method);
    void _sync_mode_switch();
    void _refresh_status();
    bool _email_config_ready() const;
    void _refresh_email_controls();

    // ---- e-mail code ----
    void _set_email_status(const i18n::TextValue& text, const QString& level = QStringLiteral("muted"));
    void _on_email_text_changed();
    void _start_resend_countdown(long long seconds);
    void _on_resend_tick();
    void _on_send_code_clicked();
    void _on_send_code_answer(const utils::Json& result);
    void _on_send_code_error(std::exception_ptr error);
    void _on_email_login_clicked();
    void _on_email_login_error(std::exception_ptr error);
    static i18n::LocalizedText _format_email_error(const std::exception_ptr& error);

    // ---- waits, cancellation, result ----
    void _on_cancel_clicked();
    void _start_wechat_wait();
    void _finish_wechat_wait();
    void _request_wechat_cancel(bool close_after);
    void _on_wechat_cancel_fallback();
    void _on_wechat_login_cancelled();
    void _begin_login();
    void _end_login();
    void _on_login_clicked();
    void _finish_login(const core::UserProfile& profile, const QString& method);
    void _on_login_success(const core::UserProfile& profile);
    void _on_login_error(std::exception_ptr error);
    void _refresh_oauth_controls();
    void _on_oauth_login_clicked(const QString& provider);
    void _on_oauth_login_success(const core::UserProfile& profile);
    void _request_oauth_cancel(bool close_after);
    void _finish_oauth_wait();
    void _on_oauth_login_error(std::exception_ptr error);
    static i18n::LocalizedText _format_error(const std::exception_ptr& error);

    // State (see the constructor for the first values).
    core::UserSession* _session = nullptr;
    QString _reason;
    bool _allow_cancel = true;
    QSettings* _preferences = nullptr;
    std::optional<core::UserProfile> _profile;
    bool _in_progress = false;
    bool _wechat_waiting = false;
    bool _wechat_cancel_requested = false;
    bool _close_after_cancel = false;
    bool _oauth_waiting = false;
    bool _oauth_cancel_requested = false;
    bool _oauth_close_after_cancel = false;
    QTimer* _cancel_fallback = nullptr;
    QString _mode = QString::fromLatin1(METHOD_WECHAT);
    bool _mode_chosen_by_user = false;
    std::optional<QString> _email_challenge_id;
    bool _email_sending = false;
    long long _resend_remaining = 0;
    QTimer* _resend_timer = nullptr;
    bool _config_ready = false;
    std::optional<QString> _config_error;

    // Widgets.
    ui::native::SegmentedWidget* _mode_switch = nullptr;
    CaptionLabel* _reason_label = nullptr;
    QStackedWidget* _pages = nullptr;
    QWidget* _provider_box = nullptr;
    ui::native::PrimaryPushButton* _login_btn = nullptr;
    QWidget* _oauth_box = nullptr;
    std::vector<std::pair<QString, QAbstractButton*>> _oauth_buttons;  // map order: google, apple
    QLabel* _status_label = nullptr;
    QLabel* _oauth_status = nullptr;
    PrivacyPolicyLink* _privacy_link = nullptr;
    ui::native::PushButton* _cancel_btn = nullptr;
    ui::native::PrimaryPushButton* _email_login_btn = nullptr;
    QLineEdit* _email_edit = nullptr;
    QLineEdit* _code_edit = nullptr;
    ui::native::PushButton* _send_code_btn = nullptr;
    CaptionLabel* _email_status = nullptr;
    QLabel* _email_signup_hint = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QAbstractButton* _oauth_button(const QString& provider) const;
};

}  // namespace tarvo::views
