#pragma once
// The live-subtitle cell of the performance page: the switch that asks for
// online surtitles to start or end, and what the live session is doing. A
// passive view: every input is stored and the whole cell is recomputed from
// all stored inputs; the switch and the buttons only emit requests, and the
// console answers with `apply_state`. Quota rows and banner for shows
// metered against the public-beta allowance, wallet rows for billed shows.
#include <QFrame>
#include <QString>
#include <optional>
#include <tuple>

#include "app/core/billing_state.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/online_service/beta_quota.h"
#include "app/i18n/localized_text.h"

class QLabel;
class QPushButton;
class QShowEvent;

namespace tarvo::core::live {
class BetaQuotaMonitor;
class LiveSessionController;
}

namespace tarvo::ui::ui_main_console_full {
class ToggleSwitch;
}

namespace tarvo::views {

class LiveSubtitleControlCell : public QFrame {
    Q_OBJECT
public:
    using LiveSessionState = core::live::LiveSessionState;
    using IdleStatus = std::tuple<i18n::TextValue, QString, bool>;  // text, level, switch enabled

    explicit LiveSubtitleControlCell(QWidget* parent = nullptr);

    // ---- session state, access and script ----
    void set_script_available(bool available);
    void set_access_state(bool authenticated, std::optional<bool> entitlement_available);
    void apply_state(LiveSessionState state);
    LiveSessionState state() const { return _state; }
    void set_status_text(const i18n::TextValue& text, const QString& level = QStringLiteral("muted"));

    // ---- quota rows ----
    void set_beta_quota(bool enabled, const std::optional<core::online_service::BetaQuotaSnapshot>& snapshot);
    void set_beta_quota_notice(const std::optional<i18n::TextValue>& text);
    void set_beta_quota_start_checking(bool checking);
    bool beta_quota_blocks_start() const;

    // ---- billing, wallet, purchase, notices and rejection action ----
    void set_admission_authority(const std::optional<QString>& authority);
    void set_session_billing(const std::optional<QString>& mode);
    const std::optional<QString>& session_billing() const { return _session_billing; }
    void set_wallet(const std::optional<core::WalletView>& view, const std::optional<QString>& live_session_id);
    void set_purchase_available(bool available);
    void set_purchase_pending(bool pending);
    void show_status(const i18n::TextValue& text, const QString& level = QStringLiteral("muted"));
    void set_server_notice(const std::optional<QString>& text);
    void set_rejection_action(const std::optional<QString>& action);

    // Read-only views of the stored inputs, for the console and tests.
    const QString& admission_authority() const { return _admission_authority; }
    const std::optional<QString>& rejection_action() const { return _rejection_action; }
    const QString& server_notice() const { return _server_notice; }
    bool quota_enabled() const { return _quota_enabled; }
    const std::optional<i18n::TextValue>& beta_quota_notice() const { return _quota_notice; }
    bool beta_quota_start_checking() const { return _quota_start_checking; }

    // The hooks of the projection.
    void _on_toggled(bool checked);
    void _refresh_action_button();
    IdleStatus _apply_quota_to_idle(IdleStatus idle);
    void _refresh_quota_widgets();
    void _refresh_billing_widgets();
    void _refresh_unknown_billing_widgets();
    void _show_banner(const i18n::TextValue& text, const QString& level);
    void _hide_banner();

    QLabel* quota_banner = nullptr;
    QLabel* title_label = nullptr;
    QLabel* status_label = nullptr;
    QLabel* quota_label = nullptr;
    QPushButton* purchase_button = nullptr;
    QPushButton* action_button = nullptr;
    ui::ui_main_console_full::ToggleSwitch* toggle = nullptr;

signals:
    void startRequested();
    void stopRequested();
    void purchaseRequested();
    void actionRequested(const QString& action);
    void panelShown();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _build_ui();
    void _set_quota_line_level(const QString& level);

    LiveSessionState _state = LiveSessionState::IDLE;
    bool _script_available = false;
    bool _authenticated = false;
    std::optional<bool> _entitlement_available;
    bool _syncing_toggle = false;
    QString _server_notice;
    std::optional<QString> _rejection_action;
    std::optional<QString> _session_billing;
    QString _admission_authority = QStringLiteral("client_beta_quota");
    std::optional<core::WalletView> _wallet;
    std::optional<QString> _wallet_session_id;
    bool _purchase_available = false;
    bool _quota_enabled = false;
    std::optional<core::online_service::BetaQuotaSnapshot> _quota_snapshot;
    std::optional<i18n::TextValue> _quota_notice;  // none: no notice
    bool _quota_start_checking = false;
};

// Ties the quota monitor and the controller to the cell, once. With the
// monitor's feature off nothing is connected and the quota rows stay away.
void bind_beta_quota(LiveSubtitleControlCell* cell, core::live::BetaQuotaMonitor* monitor,
                     core::live::LiveSessionController* controller);

}  // namespace tarvo::views
