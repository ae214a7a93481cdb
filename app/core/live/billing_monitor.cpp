/*
 * Keeps wallet data current for a bound show and re-emits wallet changes, filtered by account.
 * bind records the show and the account that owns it at that moment; the timer and the wallet
 * signal then work only through that pair. Once the owner no longer matches, polling reads nothing
 * and listeners receive a default WalletView.
 */
#include "app/core/live/billing_monitor.h"

#include "app/core/online_service/billing.h"

namespace tarvo::core::live {

BillingMonitor::BillingMonitor(BillingState* billing_state, QObject* parent)
    : QObject(parent), _state(billing_state), _timer(new QTimer(this)) {
    _timer->setInterval(LIVE_INTERVAL_MS);
    connect(_timer, &QTimer::timeout, this, &BillingMonitor::_poll);
    if (_state) connect(_state, &BillingState::walletChanged, this, &BillingMonitor::_on_wallet);
}

void BillingMonitor::bind(const QString& live_session_id) {
    // An empty id still starts the timer and emits one view, but _poll then reads nothing and
    // later wallet changes are not forwarded.
    _live_session_id = live_session_id.isEmpty() ? std::nullopt : std::optional<QString>(live_session_id);
    _owner = _state ? std::optional<AttributionOwner>(_state->owner()) : std::nullopt;
    _timer->start();  // restarts the full period
    _poll();
    emit walletChanged(_view());
}

void BillingMonitor::unbind() {
    _live_session_id.reset();
    _owner.reset();
    _timer->stop();
}

bool BillingMonitor::_owner_current() const { return _state && _owner && *_owner == _state->owner(); }

WalletView BillingMonitor::_view() const { return _owner_current() ? _state->wallet() : WalletView{}; }

void BillingMonitor::_poll() {
    if (_live_session_id && _owner_current()) _state->refresh_wallet(QStringLiteral("live"));
}

void BillingMonitor::_on_wallet(const WalletView&) {
    if (_live_session_id) emit walletChanged(_view());
}

std::optional<online_service::BillingSnapshot> BillingMonitor::snapshot() const {
    return _view().snapshot(_live_session_id);
}

}  // namespace tarvo::core::live
