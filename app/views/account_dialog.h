#pragma once
// The account window: profile, sign-in method, status, the public-beta live
// minutes when metering is configured, the live-minutes wallet line while
// the purchase entry is open, and refresh, sign-out and account deletion.
// It owns no online state: it renders the session's profile and the shared
// billing state and follows their signals; every operation goes through the
// session and reports in the one hint line with a fixed sentence.
#include <QLoggingCategory>
#include <QMessageBox>
#include <QString>
#include <array>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "app/core/billing_state.h"
#include "app/core/user_session.h"
#include "app/i18n/localized_text.h"
#include "app/views/fluent_dialog_base.h"

class QFormLayout;
class QLabel;
class QPushButton;
class BodyLabel;
class CaptionLabel;

namespace tarvo::ui::native {
class PushButton;
class PrimaryPushButton;
}  // namespace tarvo::ui::native

namespace tarvo::core::online_service {
struct BetaQuotaSnapshot;
}

namespace tarvo::views {

class PrivacyPolicyLink;

Q_DECLARE_LOGGING_CATEGORY(lcAccountDialog)

// Text colour of the quota value by warning level; "none" has no entry
// and so no colour.
inline constexpr std::array<std::pair<const char*, const char*>, 3> QUOTA_COLORS{
    {{"warn", "#B45309"}, {"critical", "#B42318"}, {"exhausted", "#B42318"}}};
// The level's entry in QUOTA_COLORS, or empty.
QString _quota_color(const QString& warn_level);

// The sentence of a failed operation of this window: the show sentence for
// a refused account change, else the account error sentence.
i18n::LocalizedText _format_error(const std::exception_ptr& error);

class AccountDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    // `meter_base_url` overrides the configured metering address; an empty
    // result after normalising turns the quota row off.
    explicit AccountDialog(QWidget* parent = nullptr, core::UserSession* session = nullptr,
                           std::optional<QString> meter_base_url = std::nullopt);

    // The standard question boxes, replaced by tests.
    struct Dialogs {
        std::function<QMessageBox::StandardButton(QWidget*, const QString& title, const QString& text)> question;
        std::function<QMessageBox::StandardButton(QWidget*, const QString& title, const QString& text)> warning;
        // Sets `ok` false when the user cancels.
        std::function<QString(QWidget*, const QString& title, const QString& label, bool* ok)> get_text;
    } dialogs;

    void _build_ui();
    void _render_profile(const std::optional<core::UserProfile>& profile);
    static i18n::LocalizedText _render_login_method(const core::UserProfile& profile);
    static i18n::TextValue _render_status(const QString& status);
    void _set_actions_enabled(bool enabled);
    void _on_session_logged_out();
    bool _entry_visible() const;
    void _on_billing_entry_changed();
    void _render_wallet(const core::WalletView& view);

    void _refresh_quota();
    void _on_quota_answer(int request, const core::AccountScope& scope, const std::optional<utils::Json>& value,
                          std::exception_ptr error);
    void _render_quota(const core::online_service::BetaQuotaSnapshot& snapshot);
    void _set_quota_text(const i18n::TextValue& text, const QString& color = QString());
    bool _show_running();
    void _on_refresh_clicked();
    void _on_logout_clicked();
    void _on_delete_clicked();

    core::UserSession* _session = nullptr;
    core::BillingState* _billing_state = nullptr;
    bool _quota_enabled = false;
    int _quota_seq = 0;
    bool _quota_retried = false;

    QFormLayout* _form = nullptr;
    BodyLabel* _username_value = nullptr;
    BodyLabel* _email_value = nullptr;
    BodyLabel* _login_method_value = nullptr;
    BodyLabel* _status_value = nullptr;
    BodyLabel* _quota_value = nullptr;
    CaptionLabel* _wallet_caption = nullptr;
    BodyLabel* _wallet_value = nullptr;
    ui::native::PushButton* _billing_button = nullptr;
    QLabel* _hint = nullptr;
    PrivacyPolicyLink* _privacy_link = nullptr;
    ui::native::PushButton* _refresh_btn = nullptr;
    ui::native::PushButton* _delete_btn = nullptr;
    ui::native::PushButton* _close_btn = nullptr;
    ui::native::PrimaryPushButton* _logout_btn = nullptr;
};

// Makes the main window's account entry open this window.
void register_account_window();

}  // namespace tarvo::views
