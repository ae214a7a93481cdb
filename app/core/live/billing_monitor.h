#pragma once
// Keeps the wallet fresh while a show runs under formal metering ("shadow"
// or "enforced") and hands every new view to the live controls. It decides
// nothing: admission and charging are the server's. Every read goes through
// the one shared billing state, so it shares that state's read in flight and
// its back-off; a show started under one account never shows another
// account's wallet. GUI thread only.
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

#include "app/core/billing_state.h"

namespace tarvo::core::live {

class BillingMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr int LIVE_INTERVAL_MS = 60000;

    explicit BillingMonitor(BillingState* billing_state, QObject* parent = nullptr);

    const std::optional<QString>& live_session_id() const { return _live_session_id; }
    bool polling() const { return _timer->isActive(); }
    // Binds the running show and the account that owns it now: one read at
    // once, one a minute after, and the current view emitted. Any value binds.
    void bind(const QString& live_session_id);
    // Forgets the show and the account; emits nothing.
    void unbind();
    // The wallet summary as seen for the bound show, from the published view.
    std::optional<online_service::BillingSnapshot> snapshot() const;

signals:
    void walletChanged(const tarvo::core::WalletView& view);

private:
    bool _owner_current() const;
    WalletView _view() const;
    void _poll();
    void _on_wallet(const WalletView& view);

    BillingState* _state;
    std::optional<QString> _live_session_id;
    std::optional<AttributionOwner> _owner;
    QTimer* _timer;
};

}  // namespace tarvo::core::live
