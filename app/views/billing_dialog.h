#pragma once
// The checkout hand-off shared by every purchase entry: the web checkout
// page opened in the system browser, and the sentence that reports it. The
// address may carry a one-time sign-in code after "#": it is never logged,
// and Qt's own messages have it replaced while the browser is asked.
// Beside it the wallet balance line and the non-modal live-minutes wallet
// window, which only renders the shared billing state and asks the session
// for the list of charges.
#include <QDialog>
#include <QMetaObject>
#include <QtGlobal>
#include <QString>
#include <array>
#include <functional>
#include <optional>

#include "app/core/billing_state.h"
#include "app/i18n/localized_text.h"
#include "app/utils/json_bridge.h"

class QLabel;
class QPushButton;
class QTimer;

namespace tarvo::core {
class UserSession;
}

namespace tarvo::views {

// "unavailable" at once without a billing state (no completion); otherwise
// the billing state's outcome. The completion gets none when no address
// remained, else whether the browser opened it; it may run before this
// returns.
QString open_checkout_page(core::BillingState* state, std::function<void(std::optional<bool> opened)> on_done);

// The sentence for an opened page, or for one the browser could not open.
i18n::LocalizedText checkout_opened_text(std::optional<bool> opened);

// Opens one address; the fragment is kept out of Qt's messages meanwhile.
bool _open_url(const QString& address);

// Scoped filter over Qt's process-wide message handler: while it lives,
// every occurrence of `secret` in any Qt message becomes "<redacted>", and
// the result goes to the handler it replaced (standard error without one).
// Guards nest and must end in reverse order; leaving restores the handler
// in place before.
class _redacted_qt_messages {
public:
    explicit _redacted_qt_messages(const QString& secret);
    ~_redacted_qt_messages();
    _redacted_qt_messages(const _redacted_qt_messages&) = delete;
    _redacted_qt_messages& operator=(const _redacted_qt_messages&) = delete;

private:
    static void _handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    const QString _secret;
    const _redacted_qt_messages* const _outer;
    QtMessageHandler _replaced = nullptr;
};

// Test support: the browser call, replaced by tests (none: the system's).
void set_url_opener_for_tests(std::function<bool(const QString& address)> opener);

// The wallet balance as one line; none when no balance may be shown (no
// view, no wallet, no access), and callers then hide the line. A balance
// kept from an earlier read carries the local time of that read.
std::optional<i18n::LocalizedText> wallet_balance_text(const std::optional<core::WalletView>& view);

// The live-minutes wallet window: balance, server notices, the latest
// charges and the hand-off to the web checkout page. Deletes itself when
// closed; closes itself when the signed-in account changes or signs out.
// Replies are matched to their request by number and account scope, and
// nothing arriving after closing touches it.
class BillingDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int REFRESH_INTERVAL_MS = 60000;
    // Charges shown from the head of the server's list.
    static constexpr int USAGE_LINES = 5;
    static constexpr int SESSION_ID_SHOWN = 12;

    BillingDialog(QWidget* parent, core::UserSession* session);

    static i18n::LocalizedText _default_hint();
    bool _alive() const;
    bool _current(int request) const;

    void account_changed();
    void _entry_changed();
    void _checkout_pending_changed(bool pending);
    void open_purchase();
    void _checkout_done(std::optional<bool> opened);
    void refresh();
    void _wallet_changed(const core::WalletView& view);
    void _render(const core::WalletView& view);
    void _statements(int request, const std::optional<utils::Json>& value);

    core::UserSession* session;
    core::BillingState* state;
    core::AccountScope scope;
    bool active = true;
    int sequence = 0;
    QLabel* balance = nullptr;
    QLabel* notice = nullptr;
    QLabel* usage = nullptr;
    QLabel* hint = nullptr;
    QPushButton* refresh_button = nullptr;
    QPushButton* purchase_button = nullptr;
    QTimer* timer = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::array<QMetaObject::Connection, 6> _subscriptions;
};

// Opens, or shows and raises, the one wallet window of `parent`; does
// nothing without a billing state, a visible purchase entry or a signed-in
// account.
void show_billing_window(QWidget* parent, core::UserSession* session);
// The open wallet window of `parent`, if any.
BillingDialog* billing_window_of(QWidget* parent);

}  // namespace tarvo::views
