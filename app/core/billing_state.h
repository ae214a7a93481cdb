#pragma once
// The console's one record of what it may show about the metered online
// service, with three meanings kept apart, each from its own source:
// - the purchase entry, from a public configuration fetched fresh from the
//   server, valid for 12 hours; cached copies never renew it;
// - the wallet, from wallet summary reads of the signed-in account;
// - each show's metering attribution, from live start and recovery results.
// Local rules win: the app-store build never has a purchase entry, and the
// billing environment overrides count only where the address policy allows.
//
// GUI thread only. The account session facade creates the one instance and
// reaches the online service for it through the request paths it wires into
// `AccountSessionPort`; every callback comes back on the GUI thread, possibly
// before the request call returns. Nothing is locked.
#include <QObject>
#include <QString>
#include <QTimer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/billing_contract.h"
#include "app/core/online_service/billing.h"
#include "app/utils/json_bridge.h"

namespace tarvo::core {

inline constexpr double ENTRY_TTL_SECONDS = 43200;       // a fresh purchase entry stays valid 12 hours
inline constexpr int PUBLIC_CONFIG_REFRESH_MS = 1800000;  // forced refresh every 30 minutes
inline constexpr int EXPIRY_CHECK_MS = 60000;             // entry-expiry check every minute
inline constexpr double WALLET_INFLIGHT_GIVE_UP_SECONDS = 15.0;
// Longest wait for a one-time checkout sign-in code before the plain address
// opens; the facade uses it (in seconds) as the time limit of its request.
inline constexpr int CHECKOUT_HANDOFF_WAIT_MS = 5000;

inline constexpr const char* CHECKOUT_UNAVAILABLE = "unavailable";
inline constexpr const char* CHECKOUT_PENDING = "pending";
inline constexpr const char* CHECKOUT_STARTED = "started";

// The account scope the facade reports: the account backend address, the
// signed-in user's id and the facade's account epoch. The empty scope stands
// for one that cannot be read.
struct AccountScope {
    QString origin;
    QString user_id;
    qint64 epoch = 0;
    AttributionOwner owner() const { return {origin, user_id}; }
    bool operator==(const AccountScope& other) const = default;
};

using JsonCallback = std::function<void(const utils::Json& value)>;
using ErrorCallback = std::function<void(const std::exception_ptr& error)>;

// What online session admission (the billing state and the quota monitor)
// asks of the account session facade, which wires its own members in. A
// missing request path counts as a facade without that member; the facade
// calls exactly one of the two callbacks of a request, once, on the GUI
// thread, possibly before the request call returns.
struct AccountSessionPort {
    // Emits logged_in, logged_out and profile_changed; each one present is
    // connected to the account-change handler.
    QObject* account_signals = nullptr;
    std::function<bool()> is_authenticated;
    // May throw; a failure counts as the empty scope.
    std::function<AccountScope()> account_scope;
    // A public-configuration fetch; the facade hands the answer to
    // apply_public_config itself.
    std::function<void(ErrorCallback on_error, bool force_refresh)> fetch_public_config;
    // A wallet read: the action ("billing_summary") and its parameters.
    std::function<void(const QString& action, const utils::Json& payload, JsonCallback on_success,
                       ErrorCallback on_error)>
        billing_request;
    // A one-time checkout sign-in code (the decoded hand-off reply).
    std::function<void(JsonCallback on_success, ErrorCallback on_error)> checkout_handoff_request;
    // The live-minute quota, for the running show when an id is given. Its
    // answer is not filtered by account: the caller filters by its scope.
    std::function<void(JsonCallback on_success, ErrorCallback on_error, const std::optional<QString>& live_session_id)>
        beta_quota;
};

// What the client may show about the wallet now; every reader shares it.
// "present" always has a payload and its time; "none" and "forbidden" never
// do; any other state keeps those of the view it replaced.
struct WalletView {
    std::optional<QString> state;         // a wallet outcome; none before the first read
    std::optional<utils::Json> payload;   // the last valid wallet summary
    std::optional<double> fetched_at;     // wall-clock seconds of that summary
    NoticeList notices;                   // of the last reply

    // An earlier balance kept while the wallet cannot be read.
    bool stale() const;
    // The kept summary as seen for a show; none without one or when it no
    // longer validates. Worked out on every call.
    std::optional<online_service::BillingSnapshot> snapshot(
        const std::optional<QString>& live_session_id = std::nullopt) const;
    bool operator==(const WalletView& other) const = default;
};

// Connects each of the facade's account signals (logged_in, logged_out,
// profile_changed) that `source` has to the receiver's argument-less slot
// `slot_signature` (for example "_on_account_changed()"); missing ones are skipped.
void connect_account_signals(QObject* source, QObject* receiver, const char* slot_signature);

// Seconds as a floating-point number.
using SecondsClock = std::function<double()>;
double system_wall_seconds();
double system_monotonic_seconds();

class BillingState : public QObject {
    Q_OBJECT
public:
    // `clock` is the wall clock of every validity and fetch time; the
    // checkout wait reads the monotonic clock directly. Fetches nothing and
    // emits nothing.
    explicit BillingState(AccountSessionPort session, SecondsClock clock = {}, QObject* parent = nullptr);
    // A state without a facade: nobody is ever signed in and nothing is fetched.
    explicit BillingState(QObject* parent = nullptr);
    ~BillingState() override;

    // Takes a public configuration (the "public_config" member of the
    // facade's answer); only a fresh mapping changes anything.
    void apply_public_config(const utils::Json& payload, bool fresh);
    // Never in the app-store build; an entry override decides where allowed;
    // otherwise the server's flag while its answer is at most 12 hours old.
    bool entry_visible();
    // The checkout address to open now, validated on every call; none
    // while the entry is hidden or no allowed address is known.
    std::optional<QString> checkout_url();
    // Whether opening the checkout page first asks for a sign-in code;
    // never without a visible entry.
    bool checkout_handoff_enabled();
    bool checkout_pending() const { return _checkout_pending != nullptr; }

    // Settles the address to open and hands it to `on_ready` exactly once
    // (possibly before returning) for the outcome CHECKOUT_STARTED; for
    // CHECKOUT_PENDING and CHECKOUT_UNAVAILABLE `on_ready` is never called.
    using ReadyCallback = std::function<void(const std::optional<QString>& url)>;
    QString request_checkout(ReadyCallback on_ready);

    // Announces a purchase entry that expired; run every minute.
    void check_entry_expiry();
    // Asks the facade for a forced public-configuration fetch; never throws.
    void refresh_public_config(const QString& reason = QString());

    // The view for the signed-in account now: empty for another account.
    WalletView wallet();
    // Reads the wallet once; false when nobody is signed in or a read issued
    // less than 15 s ago is still awaited (its answer serves every caller).
    // The answer arrives as walletChanged.
    bool refresh_wallet(const QString& reason = QString());

    // The signed-in account (backend address, user id) reads belong to.
    AttributionOwner owner();
    // The show's metering mode for the signed-in account: beta_quota,
    // shadow, enforced or unknown; the first valid one is kept for the
    // object's life.
    QString confirm_session(const QString& live_session_id, const utils::Json& raw);

    // Per-show metering attribution.
    SessionAttribution attribution;

    // Tests drive the monotonic clock of the in-flight and checkout waits.
    void set_monotonic_clock_for_tests(SecondsClock clock) { _monotonic = std::move(clock); }

signals:
    void entryChanged();
    void walletChanged(const tarvo::core::WalletView& view);
    void checkoutPendingChanged(bool pending);

private slots:
    void _handle_account_signal();

private:
    struct PendingCheckout;

    bool _server_entry_fresh();
    void _emit_entry();
    void _finish_checkout(quint64 seq, const std::optional<utils::Json>& value);
    AccountScope _scope();
    bool _signed_in();
    void _on_account_changed();
    bool _reset_if_scope_changed();
    void _on_wallet(quint64 seq, const AccountScope& scope, const std::optional<utils::Json>& value,
                    const std::exception_ptr& error);

    AccountSessionPort _session;
    SecondsClock _clock;
    SecondsClock _monotonic;
    bool _entry_enabled = false;
    std::optional<QString> _checkout_raw;
    bool _handoff_enabled = false;
    quint64 _checkout_seq = 0;
    std::unique_ptr<PendingCheckout> _checkout_pending;
    std::optional<double> _entry_fetched_at;
    std::pair<bool, std::optional<QString>> _entry_visible_last{false, std::nullopt};
    WalletView _wallet;
    AccountScope _wallet_scope;
    quint64 _wallet_seq = 0;
    std::optional<double> _wallet_inflight_since;
    QTimer* _refresh_timer = nullptr;
    QTimer* _expiry_timer = nullptr;
};

}  // namespace tarvo::core

Q_DECLARE_METATYPE(tarvo::core::WalletView)
